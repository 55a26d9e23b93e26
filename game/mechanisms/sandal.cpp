/*
 * Runs a pool of thrown sandals that are purely visual. Launching fills the record just behind the
 * active ones, places and unfreezes its scene node, and picks a blend weight that stays fixed for
 * the whole flight. After that Step only advances the elapsed time and the pose, and the same
 * elapsed time decides the fade in UpdateNode and the end in IsFinished. Release and Remove freeze
 * the node again, so it waits frozen until the next launch.
 */
#include "game/mechanisms/sandal.h"

#include <algorithm>
#include <new>

#include "core/io/stream.h"
#include "core/math/math_convert.h"
#include "core/math/vec3_ops.h"
#include "game/common/node_alpha.h"
#include "gfx/world/anim.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kSandalLog = "projectiles";

GfxAnimation* SandalAnimation(const CAnimationDictionary* pair, std::uint32_t index) {
  return pair ? pair->GetAnimation(0, index) : nullptr;
}

// Every direct child of the node takes `alpha`.
void SandalChildrenAlpha(CAnimatedNode* node, std::uint8_t alpha) {
  // Records may hold a null node, so callers pass it without checking.
  if (node == nullptr) return;
  for (CSGLeaf* child = node->GetFirstChild(); child; child = child->GetNextSibling())
    game::SetNodeAlpha(child, alpha, false);
}

}  // namespace

std::int32_t CKSandal::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKProjectileType::Load(stream, mode) != 1) return 0;
  // Four bytes for each node plus the particle and animation references: a pool of 5 needs 4 x (5
  // + 2) = 28 bytes.
  const std::int64_t references = 4 * (static_cast<std::int64_t>(m_u8PoolSize) + 2);
  if (!stream->ReadValue(&m_fLifetime) || !stream->ReadValue(&m_fFadeTime) || stream->GetRemaining() < references) {
    PC_LOG(Warn, kSandalLog, "sandal: the record is cut off at offset %d", stream->Tell());
    // AllocatePool has not run yet, so a size of 0 keeps loops over the pool from expecting
    // records.
    m_u8PoolSize = 0;
    return 0;
  }
  stream->ReadObjectRef(&m_pReleaseParticles);
  if (!AllocatePool(sizeof(Record))) return 0;
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
    // The pool is sized in bytes, so each record is constructed in place before its node reference
    // is read into it.
    Record* record = new (EntryAt<Record>(i)) Record{nullptr, CKVector3{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f};
    stream->ReadObjectRef(&record->m_pNode);
    if (record->m_pNode) record->m_pNode->SetFrozen(true);
  }
  stream->ReadObjectRef(&m_pAnimations);
  return 1;
}

std::int32_t CKSandal::Reset(std::uint32_t mode) {
  const std::int32_t result = CKProjectileType::Reset(mode);
  if (m_pAnimations) m_pAnimations->Reset(mode);
  return result;
}

void CKSandal::Step(std::uint8_t index, float dt) {
  Record* record = EntryAt<Record>(index);
  if (record == nullptr) return;
  record->m_fElapsed += dt;
  GfxAnimation* forwards = SandalAnimation(m_pAnimations, 0);
  GfxAnimation* backwards = SandalAnimation(m_pAnimations, 1);
  float t = record->m_fElapsed;
  // Past the end of the forwards animation the last pose is held: with a duration of 1.2 s, an
  // elapsed 1.5 s still plays at 1.2. Both animations are sampled at this one time.
  if (forwards) t = std::min(t, forwards->m_fDuration);
  if (record->m_pNode) record->m_pNode->PlayBlend(forwards, backwards, t, t, record->m_fWeight);
}

std::uint8_t CKSandal::IsFinished(std::uint8_t index) {
  const Record* record = EntryAt<Record>(index);
  return record && record->m_fElapsed > m_fLifetime ? 1 : 0;
}

void CKSandal::Release(std::uint8_t index) {
  Record* record = EntryAt<Record>(index);
  if (record == nullptr) return;
  if (record->m_pNode) record->m_pNode->SetFrozen(true);
  if ((m_u32Flags & kOptionReleaseParticles) && m_pReleaseParticles) {
    // The puff appears at the launch position, the only one the record stores. It has to come
    // before Remove, after which this index may belong to another sandal.
    m_pReleaseParticles->AddEmitPoint(&record->m_vPosition);
    m_pReleaseParticles->SetEmitting(true);
  }
  Remove(index);
}

void CKSandal::Remove(std::uint8_t index) {
  if (index >= m_u8ActiveCount) return;
  if (Record* record = EntryAt<Record>(index); record && record->m_pNode) record->m_pNode->SetFrozen(true);
  CKProjectileType::Remove(index);
}

std::uint8_t CKSandal::FadeAlpha(float elapsed) const {
  if (!(m_fLifetime - m_fFadeTime < elapsed)) return 255;
  // Without a fade time the division below would be by zero. The first test has already let this
  // through, so the lifetime is over and the answer is fully transparent.
  if (!(m_fFadeTime > 0.0f)) return 0;
  // Lifetime 4, fade time 2, elapsed 3.2: 0.8 / 2 x 255 gives about 102. Past the lifetime the
  // value turns negative and is clamped to 0.
  const float a = std::clamp((m_fLifetime - elapsed) / m_fFadeTime * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(FloatToInt32(a));
}

void CKSandal::UpdateNode(std::uint8_t index, float dt) {
  (void)dt;
  if (!(m_u32Flags & kOptionFade)) return;
  const Record* record = EntryAt<Record>(index);
  // Before the fade window the children keep the 255 that Launch gave them.
  if (record == nullptr || !(m_fLifetime - m_fFadeTime < record->m_fElapsed)) return;
  SandalChildrenAlpha(record->m_pNode, FadeAlpha(record->m_fElapsed));
}

bool CKSandal::Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                      const CKMatrix* orientation) {
  (void)speed;
  (void)orientation;
  if (TakeFreeEntry() == nullptr || shooter == nullptr || !shooter->IsKindOf(CKHook::kTypeId)) return false;
  Record* record = EntryAt<Record>(m_u8ActiveCount);
  CKVector3 at{0.0f, 0.0f, 1.0f};
  CKObject* shooterNode = static_cast<CKHook*>(shooter)->m_pNode;
  if (shooterNode && shooterNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<CSGMovable*>(shooterNode)->GetWorldMatrix()) at = CKVector3{m->at.x, m->at.y, m->at.z};
  // The throw against the facing, cut to -0.7..0.7 and mapped to 0..1: a dot product of 0.35 gives
  // (0.35 + 0.7) x 0.714 = 0.75, a sideways throw 0.5.
  const float e = std::clamp(vec3::Dot(at, direction), -kFacingLimit, kFacingLimit);
  record->m_fWeight = (e + kFacingLimit) * kBlendScale;
  record->m_vPosition = position;
  record->m_fElapsed = 0.0f;
  if (CAnimatedNode* node = record->m_pNode) {
    node->SetFrozen(false);
    if (CKMatrix* m = node->GetModellingMatrix()) {
      CKMatrix matrix;
      CopyMatrix(&matrix, m);
      SetMatrixPos(&matrix, &position);
      node->SetMatrix(&matrix);
    }
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    node->OrientAtUp(&at, &up);
    // A reused node can still carry the alpha and pose of its previous flight, so both are set
    // back to the start here.
    SandalChildrenAlpha(node, 255);
    node->PlayBlend(SandalAnimation(m_pAnimations, 0), SandalAnimation(m_pAnimations, 1), 0.0f, 0.0f, record->m_fWeight);
  }
  CountLaunch();
  return true;
}

bool CKSandal::LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                        void* fifth, void* sixth) {
  (void)position;
  (void)target;
  (void)horizontalSpeed;
  (void)shooter;
  (void)fifth;
  (void)sixth;
  // Launching at a target is not supported: nothing is touched and the caller is told no sandal
  // was thrown.
  return false;
}
