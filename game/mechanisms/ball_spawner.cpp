/*
 * Hands out balls from a fixed pool through spawner objects that run a small animation-driven
 * cycle. Update drives it: from empty, a ball is taken from the component, parked hidden and shown
 * during reload; then the spawner idles until a launched volume hits it and the price is paid,
 * opens, ejects and lets the ball go. The flags, m_eAnim and m_pParked together hold the state:
 * the next refill waits until m_pParked is null again and the empty animation runs. The component
 * owns the array of ball references and does the searching, recycling and effects, while the
 * spawner decides when. The spawners alive are chained in a global list that serves to number and
 * count them.
 */
#include "game/mechanisms/ball_spawner.h"

#include <cstring>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_manager.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "input_logic/bind_request.h"
#include "input_logic/counter.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/hero_ball.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "gfx/world/anim.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kSpawnerLog = "balls";
CKHkHeroBallSpawner* g_pFirstSpawner = nullptr;  // every spawner alive, newest first

// Reaches exactly 1.0 at a draw of 32767, so a chance of 1.0 tested with <= succeeds at every such
// draw.
float SpawnerRandom01() { return static_cast<float>(RandomInt()) / 32767.0f; }

// A node counts as drawn when its frame stamp equals the renderer's current one; null or a node
// that is not a leaf counts as not drawn.
bool SpawnerNodeDrawn(const CKBase* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) &&
         static_cast<const CSGLeaf*>(node)->GetFrameStamp() == GetRenderFrameStamp();
}

// Squared, to spare the root: the limit of 25 in the refill step of Update stands for 5 units.
float SpawnerDistance2(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Null before the game manager exists or when the object there has another type, so callers must
// test the result.
CKZqGameManager* SpawnerManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKGrpHero* SpawnerTeam() {
  CKZqGameManager* manager = SpawnerManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// Sector 0's scene root: where the volume of a switched-off spawner goes.
CSGBranch* SpawnerSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// The player an input icon shows (-1: none, or no icon).
std::int32_t SpawnerIconPlayer(const CKNodeFx* icon) {
  return icon && icon->IsKindOf(CKInputIconNodeFx::kTypeId) ? static_cast<const CKInputIconNodeFx*>(icon)->m_i32PlayerOverride
                                                              : -1;
}

// Leaves *out untouched when it answers false.
bool SpawnerWorldMatrix(CKObject* node, CKMatrix* out) {
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return false;
  const CKMatrix* m = static_cast<CSGMovable*>(node)->GetWorldMatrix();
  if (m == nullptr) return false;
  *out = *m;
  return true;
}

void SpawnerColliding(CKBoundingVolume* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (volume == nullptr || collision == nullptr) return;
  if (on) {
    collision->ActivateCollidingVolume(volume);
  } else {
    collision->DeactivateCollidingVolume(volume);
  }
}

}  // namespace

// ---- the component -------------------------------------------------------------------------------------------------

CKHeroBallSpawnerCpnt::~CKHeroBallSpawnerCpnt() { ReleaseData(); }

// Frees the array of references, not the balls themselves. The count goes to 0 with it, so the
// loops over m_ppBalls do nothing afterwards.
void CKHeroBallSpawnerCpnt::ReleaseData() {
  Clear();
  delete[] m_ppBalls;
  m_ppBalls = nullptr;
  m_u8BallCount = 0;
}

// Reads the record in kModeLevel and answers 1 without reading in other modes. An earlier array is
// released first, so a second load does not leak it.
std::int32_t CKHeroBallSpawnerCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Error, kSpawnerLog, "ball spawner component: record ends before its ball count");
    return 0;
  }
  // Each ball is a 4-byte reference: a count running past the stream is refused before allocating.
  if (stream->GetSize() >= 0 && stream->Tell() + 4 * static_cast<std::int32_t>(count) > stream->GetSize()) {
    PC_LOG(Error, kSpawnerLog, "ball spawner component: %u balls run past the record", count);
    return 0;
  }
  // The trailing () sets the entries to null, so a record that breaks off half-way leaves nulls,
  // which the loops skip. At least one entry is allocated even for a count of 0.
  m_ppBalls = new CKHkHeroBall*[count > 0 ? count : 1]();
  m_u8BallCount = count;
  bool ok = true;
  // The loop stops at the first reference that reports fewer than 4 bytes, and the && chain after
  // it then reads nothing more.
  for (std::uint8_t i = 0; i < count && ok; ++i) ok = stream->ReadObjectRef(&m_ppBalls[i]) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pSpawnEffect) >= 4 && stream->ReadObjectRef(&m_pPointEffect) >= 4 &&
       stream->ReadObjectRef(&m_pIconData) >= 4 && stream->ReadObjectRef(&m_pValue) >= 4;
  m_u8HiddenThisFrame = 0;
  if (!ok) {
    PC_LOG(Error, kSpawnerLog, "ball spawner component: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Works once, then does nothing until a spawner's Update clears m_u8HiddenThisFrame. When spawners
// share a component, a second one restarting in the same pass therefore does not hide the balls
// again.
void CKHeroBallSpawnerCpnt::HideAll() {
  if (m_u8HiddenThisFrame) return;
  for (int i = m_u8BallCount - 1; i >= 0; --i) {
    if (CKHkHeroBall* ball = m_ppBalls[i]) {
      ball->SetHidden(true);
      ball->SetParked(false);
    }
  }
  m_u8HiddenThisFrame = 1;
}

// Takes the free ball with the highest index and returns it parked, or null when all are in play.
// It comes back without kFlagTakeable; the spawner sets that flag when it releases the ball or
// finds it gone from its spot.
CKHkHeroBall* CKHeroBallSpawnerCpnt::SpawnBall(const CKVector3& position, float lifeTime, float startRadius,
                                               float endRadius, float fullRadius, bool firstTouch) {
  for (int i = m_u8BallCount - 1; i >= 0; --i) {
    CKHkHeroBall* ball = m_ppBalls[i];
    if (ball == nullptr || (ball->m_u32Flags & CKHkHeroBall::kFlagInPlay)) continue;
    ball->SetLifeTime(lifeTime);
    ball->m_fStartRadius = startRadius;
    ball->m_fEndRadius = endRadius;
    ball->m_fFullRadius = fullRadius;
    ball->m_u32Flags = firstTouch ? (ball->m_u32Flags | CKHkHeroBall::kFlagFirstTouch)
                                  : (ball->m_u32Flags & ~CKHkHeroBall::kFlagFirstTouch);
    ball->Respawn(&position);
    ball->SetParked(true);
    ball->m_u32Flags &= ~CKHkHeroBall::kFlagTakeable;
    return ball;
  }
  return nullptr;
}

// Uses the same test as SpawnBall, so true means a SpawnBall call right after it finds a ball.
bool CKHeroBallSpawnerCpnt::HasFreeBall() const {
  for (std::uint8_t i = 0; i < m_u8BallCount; ++i)
    if (m_ppBalls[i] && !(m_ppBalls[i]->m_u32Flags & CKHkHeroBall::kFlagInPlay)) return true;
  return false;
}

// Bursts the ball in play that will be missed least and answers whether it did. The weight is the
// squared distance, quartered for a touched ball and again for a drawn one. At 30 units the weight
// is 900: drawn gives 225 and the ball may go, drawn and touched gives 56.25 and it stays.
bool CKHeroBallSpawnerCpnt::RecycleFarthest(float x, float y, float z) {
  const CKVector3 point{x, y, z};
  CKHkHeroBall* best = nullptr;
  float bestWeight = 0.0f;
  for (int i = m_u8BallCount - 1; i >= 0; --i) {
    CKHkHeroBall* ball = m_ppBalls[i];
    if (ball == nullptr || !(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay)) continue;
    float weight = SpawnerDistance2(ball->m_vPosition, point);
    if (ball->m_u32Flags & CKHkHeroBall::kFlagTouched) weight *= 0.25f;
    // Weight 0 can't pass the limit of 100 below, so a ball waiting in a spawner is not taken away
    // from it.
    if (ball->m_u32Flags & CKHkHeroBall::kFlagParked) weight = 0.0f;
    if (SpawnerNodeDrawn(ball->m_pNode)) weight *= 0.25f;
    if (best == nullptr || weight > bestWeight) {
      best = ball;
      bestWeight = weight;
    }
  }
  // For an untouched ball out of view the limit means more than 10 units, for a touched or drawn
  // one more than 20, for one that is both more than 40.
  if (best == nullptr || !(bestWeight > 100.0f)) return false;
  best->Burst(nullptr, true);
  return true;
}

// Moves the effect by writing the position alone, so its orientation stays. Emission is switched
// on last, when the new place is set.
void CKHeroBallSpawnerCpnt::PlaceSpawnEffect(float x, float y, float z) {
  if (m_pSpawnEffect == nullptr || !m_pSpawnEffect->IsKindOf(CParticlesNodeFx::kTypeId)) return;
  auto* effect = static_cast<CParticlesNodeFx*>(m_pSpawnEffect);
  const CKVector3 at{x, y, z};
  effect->SetFrozen(false);
  if (CKMatrix* m = effect->GetModellingMatrix()) {
    m->pos = GfxV3d{at.x, at.y, at.z};
    effect->SetMatrix(m);
  }
  effect->SetEmitting(true);
}

// The point goes to two places: the particle node, if there is one, and m_avPoints. The array
// drops points beyond kMostPoints, while the node is still given them.
void CKHeroBallSpawnerCpnt::AddPoint(float x, float y, float z) {
  const CKVector3 point{x, y, z};
  if (m_pPointEffect && m_pPointEffect->IsKindOf(CParticlesNodeFx::kTypeId)) {
    // The particle node draws the queued points at its next update (and sets its changed bit).
    static_cast<CParticlesNodeFx*>(m_pPointEffect)->AddEmitPoint(&point);
  }
  if (m_u32Points >= kMostPoints) return;
  m_avPoints[m_u32Points++] = point;
}

// The owner passed here must also be the one passed to StopAndRelease, as the spawner does with
// itself. Null when there is no effect service or no icon data.
CKNodeFx* CKHeroBallSpawnerCpnt::TakeIcon(CKObject* owner) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || m_pIconData == nullptr || !m_pIconData->IsKindOf(CKFxData::kTypeId)) return nullptr;
  return fx->TakeFree(static_cast<CKFxData*>(m_pIconData), owner);
}

std::int32_t CKHeroBallSpawnerCpnt::GetValue() const {
  if (m_pValue == nullptr) return 0;
  return m_pValue->IsKindOf(CKIntegerCounter::kTypeId) ? static_cast<const CKIntegerCounter*>(m_pValue)->GetValue() : 0;
}

// ---- the spawner -------------------------------------------------------------------------------------------------

CKHkHeroBallSpawner::CKHkHeroBallSpawner() {
  // Linked in at the head, so the spawners behind this one are the older ones; Number relies on
  // that.
  m_pNextSpawner = g_pFirstSpawner;
  g_pFirstSpawner = this;
}

// The number is a position, not a fixed identity: of three spawners alive the oldest is 0 and the
// newest 2, and destroying the oldest moves the others down by one.
std::uint32_t CKHkHeroBallSpawner::Number() const {
  std::uint32_t older = 0;
  for (const CKHkHeroBallSpawner* spawner = m_pNextSpawner; spawner != nullptr; spawner = spawner->m_pNextSpawner) ++older;
  return older;
}

std::uint32_t CKHkHeroBallSpawner::Count() {
  std::uint32_t count = 0;
  for (const CKHkHeroBallSpawner* spawner = g_pFirstSpawner; spawner != nullptr; spawner = spawner->m_pNextSpawner) ++count;
  return count;
}

CKHkHeroBallSpawner::~CKHkHeroBallSpawner() {
  // Walks the links rather than the nodes, so removing the head needs no special case. Without the
  // unlinking, Number and Count would run through freed memory.
  for (CKHkHeroBallSpawner** link = &g_pFirstSpawner; *link != nullptr; link = &(*link)->m_pNextSpawner)
    if (*link == this) {
      *link = m_pNextSpawner;
      break;
    }
  delete[] m_ppHotSpots;
  m_ppHotSpots = nullptr;
}

// The count is cleared along with the array because SpawnNextBall and Update index the array by
// it. The hot spots themselves are not deleted.
void CKHkHeroBallSpawner::ReleaseData() {
  CKHkMeca::ReleaseData();
  delete[] m_ppHotSpots;
  m_ppHotSpots = nullptr;
  m_u8HotSpotCount = 0;
}

// The references and event lists are read in kModeLevel only, the tuning values after them in
// every mode. The read order is the record's order and must not change.
std::int32_t CKHkHeroBallSpawner::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  bool ok = true;
  if (mode == kModeLevel) {
    delete[] m_ppHotSpots;
    m_ppHotSpots = nullptr;
    ok = stream->ReadValue(&m_u8HotSpotCount);
    // Checked before allocating: 10 hot spots need 40 bytes left in the stream. A negative size
    // skips the check.
    if (ok && stream->GetSize() >= 0 && stream->Tell() + 4 * static_cast<std::int32_t>(m_u8HotSpotCount) > stream->GetSize()) {
      PC_LOG(Error, kSpawnerLog, "ball spawner: %u hot spots run past the record", m_u8HotSpotCount);
      // The old array is already gone, so the count must not stay behind.
      m_u8HotSpotCount = 0;
      return 0;
    }
    if (ok) m_ppHotSpots = new CSGHotSpot*[m_u8HotSpotCount > 0 ? m_u8HotSpotCount : 1]();
    for (std::uint8_t i = 0; ok && i < m_u8HotSpotCount; ++i) ok = stream->ReadObjectRef(&m_ppHotSpots[i]) >= 4;
    ok = ok && stream->ReadObjectRef(&m_pMesh) >= 4 && stream->ReadObjectRef(&m_pCpnt) >= 4 &&
         stream->ReadObjectRef(&m_pAnims) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
         stream->ReadObjectRef(&m_pVolume) >= 4 && stream->ReadObjectRef(&m_pSekens) >= 4;
    for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
    if (ok && m_u8HotSpotCount == 0) PC_LOG(Warn, kSpawnerLog, "ball spawner: no hot spot; it spawns no ball");
  }
  // The && chain stops at the first failed read, so the values after it keep what they had before.
  ok = ok && stream->ReadValue(&m_fAutoInterval) && stream->ReadValue(&m_fAutoChance) &&
       stream->ReadValue(&m_fBallLife) && stream->ReadValue(&m_fBallStart) && stream->ReadValue(&m_fBallEnd) &&
       stream->ReadValue(&m_fBallFull) && stream->ReadValue(&m_fIdleTime) && stream->ReadValue(&m_fReleaseMoment) &&
       stream->ReadValue(&m_fPointHeight) && stream->ReadValue(&m_u8Price);
  if (!ok) {
    PC_LOG(Error, kSpawnerLog, "ball spawner: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Answers 0 for a message it handles and 1 for an unknown one. The id alone fixes the payload's
// type and the casts are unchecked, so a sender must pass the matching one.
std::int32_t CKHkHeroBallSpawner::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    // The aim point lies m_fUpOffset along the node's own up axis, so it tilts with the node.
    case 0x400:
      if (payload) {
        const CKVector3 at = vec3::Add(NodePosition(), vec3::Scale(NodeUp(), m_fUpOffset));
        static_cast<CKBallAimQuery*>(payload)->m_vPoint = at;
      }
      return 0;
    case 0x402:
      if (payload) *static_cast<std::uint8_t*>(payload) = (m_u32Flags & kFlagEnabled) ? 1 : 0;
      return 0;
    case 0x403:
      if (payload) *static_cast<std::uint8_t*>(payload) = 1;
      return 0;
    // Gives the point of the volume's sphere that faces the asker: with the centre at the origin,
    // radius 2 and the asker at (10, 0, 0) it is (2, 0, 0). Without a volume the radius is 0 and
    // the node's position is the answer.
    case 0x404:
      if (payload) {
        auto* record = static_cast<CKBallAimPoint*>(payload);
        CKVector3 centre = NodePosition();
        if (m_pVolume) {
          if (const CKVector3* world = m_pVolume->GetWorldPosition()) centre = *world;
        }
        CKVector3 toward = record->m_pAsker ? vec3::Sub(record->m_pAsker->m_vPosition, centre) : CKVector3{};
        NormalizeVector3(&toward);
        record->m_vPosition = vec3::Add(centre, vec3::Scale(toward, m_pVolume ? m_pVolume->m_fRadius : 0.0f));
      }
      return 0;
    // Sets the flag and nothing more; the refill step of the next Update brings the ball.
    case 0x996:
      m_u32Flags |= kFlagEnabled;
      return 0;
    // Acts on the change only, so a repeated message does nothing. An idle spawner ejects at once,
    // while one that is reloading finds the cleared flag at the end of that animation.
    // m_fIdleTimer is left alone, so a running countdown still ends in the kListPlayStopped event.
    case 0x997:
      if (m_u32Flags & kFlagEnabled) {
        m_u32Flags &= ~kFlagEnabled;
        if (m_eAnim == kAnimIdle) StartAnim(kAnimEject, 0.0f);
        if (m_pParked) m_pParked->Burst(nullptr, false);
        m_pParked = nullptr;
        // A ball bursts once: the parked one is in the list too.
        for (std::uint8_t i = 0; i < m_u8Listed; ++i)
          if (m_apListed[i] && (m_apListed[i]->m_u32Flags & CKHkHeroBall::kFlagInPlay)) m_apListed[i]->Burst(nullptr, false);
        m_u8Listed = 0;
        m_u8Touched = 0;
      }
      return 0;
    // Copies 4 bytes whatever the payload's type or alignment, so it must have room for them; 0
    // without a component.
    case 0x2666:
      if (payload) {
        const std::int32_t value = m_pCpnt ? m_pCpnt->GetValue() : 0;
        std::memcpy(payload, &value, sizeof value);
      }
      return 0;
    default:
      return 1;
  }
}

// Answers 0 when the getter was bound and 1 when the request is refused: a flag other than 0, no
// request or another condition.
std::int32_t CKHkHeroBallSpawner::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId != kConditionTouched) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkHeroBallSpawner::AnyBallTouched));
  return 0;
}

// The result depends on the two option flags, not on the previous state: Toggle(true) without
// kFlagOnEnables leaves the spawner disabled, and Toggle(false) with kFlagOffKeeps leaves it
// enabled. Unlike message 0x997 it bursts no balls.
void CKHkHeroBallSpawner::Toggle(bool on) {
  const bool enabled = (m_u32Flags & (on ? kFlagOnEnables : kFlagOffKeeps)) != 0;
  m_u32Flags = enabled ? (m_u32Flags | kFlagEnabled) : (m_u32Flags & ~kFlagEnabled);
}

void CKHkHeroBallSpawner::ClaimForPlayer(std::uint8_t player) {
  CKZqGameManager* manager = SpawnerManager();
  if (manager == nullptr) return;
  manager->ClaimHero(this, 0, player);
  CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  // Entry 2 receives the price, hence the test for more than two variables.
  const std::uint32_t* indices = manager->GetTextVariableCount() > 2 ? manager->GetTextVariables() : nullptr;
  if (loc && indices) loc->SetVariable(static_cast<std::int32_t>(indices[2]), m_u8Price);
}

void CKHkHeroBallSpawner::AttachSounds() {
  if (m_pSounds == nullptr || m_pNode == nullptr) return;
  for (std::uint32_t i = 0; i < 4; ++i)
    if (CKSound* sound = m_pSounds->GetSound(i); sound && m_pNode->IsKindOf(CSGMovable::kTypeId))
      sound->AttachTo(static_cast<CSGMovable*>(m_pNode));
}

// unlessPlaying stops a sound from starting over while it still runs, as when refused contacts
// follow each other from frame to frame.
void CKHkHeroBallSpawner::PlaySound(std::uint32_t index, bool unlessPlaying) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr || (unlessPlaying && sound->IsPlaying())) return;
  sound->Play(0.0f);
}

// Falls back to the world origin when the node is missing, is not movable or has no world
// position.
CKVector3 CKHkHeroBallSpawner::NodePosition() const {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKVector3* at = static_cast<const CSGMovable*>(m_pNode)->GetWorldPosition()) return *at;
  return CKVector3{0.0f, 0.0f, 0.0f};
}

CKVector3 CKHkHeroBallSpawner::NodeUp() const {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<const CSGMovable*>(m_pNode)->GetWorldMatrix())
      return CKVector3{m->up.x, m->up.y, m->up.z};
  return CKVector3{0.0f, 1.0f, 0.0f};
}

// ---- animations ---------------------------------------------------------------------------------------------------

GfxAnimation* CKHkHeroBallSpawner::AnimOf(Anim anim) const {
  if (m_pAnims == nullptr) return nullptr;
  const std::uint32_t columns = m_pAnims->GetColumns();
  // The table is addressed by row and column, and the division below needs at least one column.
  // With 3 columns, animation 4 is row 1, column 1.
  if (columns == 0) return nullptr;
  return m_pAnims->GetAnimation(anim / columns, anim % columns);
}

// The state and the spawner's own clock are set even if the animation or the node is missing, so
// the cycle in Update also runs without them.
void CKHkHeroBallSpawner::StartAnim(Anim anim, float time) {
  m_eAnim = anim;
  m_fAnimTime = time;
  GfxAnimation* animation = AnimOf(anim);
  if (animation && m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId))
    static_cast<CAnimatedNode*>(m_pNode)->PlayAnimation(animation, time);
}

// Looks ahead by dt, so it has to be asked before AdvanceAnim. The node answers if it is playing
// this animation, otherwise the spawner's clock does: at 0.98 of a 1.0 second animation, a step of
// 0.033 gives 1.013 and counts as ending.
bool CKHkHeroBallSpawner::AnimEnding(float dt) const {
  GfxAnimation* animation = AnimOf(m_eAnim);
  if (animation == nullptr) return true;  // a missing animation ends at once
  if (m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId)) {
    auto* node = static_cast<const CAnimatedNode*>(m_pNode);
    if (node->GetAnimation() == animation) return node->IsAnimationEnding(dt);
  }
  return m_fAnimTime + dt >= animation->m_fDuration;
}

// The spawner's clock runs in any case; the node is moved on only if it really plays the current
// animation.
void CKHkHeroBallSpawner::AdvanceAnim(float dt) {
  m_fAnimTime += dt;
  GfxAnimation* animation = AnimOf(m_eAnim);
  if (animation && m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId)) {
    auto* node = static_cast<CAnimatedNode*>(m_pNode);
    if (node->GetAnimation() == animation) node->AdvanceAnimationTime(dt);
  }
}

float CKHkHeroBallSpawner::AnimTime() const { return m_fAnimTime; }

// ---- life cycle ---------------------------------------------------------------------------------------------------

void CKHkHeroBallSpawner::OnStart() {
  m_u8Listed = 0;
  m_pIcon = nullptr;
  SpawnerColliding(m_pVolume, false);
}

void CKHkHeroBallSpawner::OnRestart() {
  m_u8Listed = 0;
  // With its owner switched off the spawner forgets its listed balls and stays as it is otherwise.
  if (m_u32Flags & kLifeOwnerOff) return;
  if (m_pCpnt) m_pCpnt->HideAll();
  m_fAutoTimer = 0.0f;
  m_pParked = nullptr;
  m_u8Listed = 0;
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(false);
  GfxAnimation* empty = AnimOf(kAnimEmpty);
  // Starts at a random point of the empty animation, so that several spawners do not move in step.
  // A draw of 0.25 on a 2 second animation starts it at 0.5.
  StartAnim(kAnimEmpty, empty ? SpawnerRandom01() * empty->m_fDuration : 0.0f);
  // Open although empty: contacts and auto release also ask for m_pParked, so the flag has no
  // effect until a ball is placed.
  m_u32Flags |= kFlagOpen;
  SpawnerColliding(m_pVolume, true);
}

void CKHkHeroBallSpawner::Activate() {
  CKHkMeca::Activate();
  m_fAutoTimer = 0.0f;
  if (m_pCpnt) m_pCpnt->HideAll();
  m_pParked = nullptr;
  m_u8Listed = 0;
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(false);
  // Hung under the node so that the volume follows it, after being taken from its present parent.
  // Deactivate does the reverse.
  if (m_pVolume) {
    if (m_pVolume->GetParent()) m_pVolume->GetParent()->RemoveChild(m_pVolume);
    if (m_pNode && m_pNode->IsKindOf(CSGBranch::kTypeId)) static_cast<CSGBranch*>(m_pNode)->AddChild(m_pVolume);
  }
  GfxAnimation* empty = AnimOf(kAnimEmpty);
  StartAnim(kAnimEmpty, empty ? SpawnerRandom01() * empty->m_fDuration : 0.0f);
  SpawnerColliding(m_pVolume, false);
  m_u32Flags &= ~kFlagOpen;
  if (m_pMesh) m_pMesh->SetActive(true);
  // Negative means no play is going on, so the next touched ball fires kListPlayStarted.
  m_fIdleTimer = -1.0f;
}

void CKHkHeroBallSpawner::Deactivate() {
  CKHkMeca::Deactivate();
  SpawnerColliding(m_pVolume, false);
  if (m_pVolume) {
    if (m_pVolume->GetParent()) m_pVolume->GetParent()->RemoveChild(m_pVolume);
    if (CSGBranch* root = SpawnerSceneRoot()) root->AddChild(m_pVolume);
  }
  if (m_pMesh) m_pMesh->SetActive(false);
  ReleaseIcon();
}

// Can be called without an icon, as Update does in each frame in which no hero qualifies.
void CKHkHeroBallSpawner::ReleaseIcon() {
  if (m_pIcon) m_pIcon->StopAndRelease(this);
  m_pIcon = nullptr;
}

void CKHkHeroBallSpawner::SpawnNextBall() {
  if (m_u8HotSpotCount == 0 || m_ppHotSpots == nullptr || m_pCpnt == nullptr) return;
  // One hot spot is index 0 whatever the draw: it takes none, so a lone spawner leaves the
  // shared generator's sequence to everything else.
  const std::uint32_t index =
      m_u8HotSpotCount == 1 ? 0u : (static_cast<std::uint32_t>(RandomInt()) * m_u8HotSpotCount) >> 15;
  // For 3 hot spots a draw of 20000 gives 60000 >> 15 = 1, and the draw 32767 gives 2. The clamp
  // holds the index inside the array should a draw be larger.
  CSGHotSpot* spot = m_ppHotSpots[index < m_u8HotSpotCount ? index : m_u8HotSpotCount - 1];
  CKVector3 at = NodePosition();
  if (spot) spot->GetWorldPosition(&at);
  m_pParked = m_pCpnt->SpawnBall(at, m_fBallLife, m_fBallStart, m_fBallEnd, m_fBallFull,
                                 (m_u32Flags & kFlagFirstTouch) != 0);
  // With a full list the ball is still parked, but its touches are not counted.
  if (m_pParked == nullptr || m_u8Listed >= kMostListed) return;
  // Newest first: the entries move up one place from the end, so none is overwritten before it is
  // copied. The check above guarantees room for the last one.
  for (std::uint8_t i = m_u8Listed; i > 0; --i) m_apListed[i] = m_apListed[i - 1];
  m_apListed[0] = m_pParked;
  ++m_u8Listed;
}

// Sets the ball off along the node's forward axis, or world +z without a matrix. m_pParked is kept
// on purpose: Update clears it when the ball has left the spot or is out of play, and until then
// no new ball comes.
void CKHkHeroBallSpawner::Release() {
  if (m_pParked == nullptr) return;
  m_pParked->SetParked(false);
  m_pParked->m_u32Flags |= CKHkHeroBall::kFlagTakeable;
  CKVector3 forward{0.0f, 0.0f, 1.0f};
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<const CSGMovable*>(m_pNode)->GetWorldMatrix())
      forward = CKVector3{m->at.x, m->at.y, m->at.z};
  m_pParked->SetDirection(forward.x, forward.y, forward.z);
  m_pParked->SetSpeed(1.0f);
  ++m_u32Delivered;
  PC_LOG(Debug, kSpawnerLog, "spawner %u delivers ball %u", Number(), m_pParked->Number());
}

void CKHkHeroBallSpawner::HandleVolumeContacts() {
  if (m_pVolume == nullptr) return;
  for (CKContactReport* report = m_pVolume->m_pCollisionLink; report; report = report->m_pNext) {
    // The spawner's volume can be on either side of a report.
    CKBoundingVolume* other = report->GetFirstVolume() == m_pVolume ? report->GetSecondVolume() : report->GetFirstVolume();
    if (other == nullptr || !(other->m_u8VolumeFlags & CKHkHeroBall::kVolumeLaunched)) continue;
    // Tested for each report: the first paid contact clears kFlagOpen, so a second one in the same
    // frame is not charged.
    if (!(m_u32Flags & kFlagOpen) || m_pParked == nullptr) continue;
    CKBase* owner = other->m_pOwner;
    const bool hero = owner && owner->IsKindOf(CKHkHero::kTypeId);
    const std::uint32_t team = hero ? (static_cast<CKHkHero*>(owner)->GetTeamIndex() & 1u) : 0u;
    CKZqGameManager* manager = SpawnerManager();
    const CKVector3 at = NodePosition();
    // A price of 0 doesn't ask the manager at all; with a price and no manager the contact is
    // refused.
    const bool paid = m_u8Price == 0 || (manager && manager->SpendMoney(m_u8Price, 0, &at, 1));
    if (paid) {
      m_u32Flags &= ~kFlagOpen;
      GfxAnimation* open = AnimOf(kAnimOpen);
      if (open && m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId))
        static_cast<CAnimatedNode*>(m_pNode)->BlendToAnimation(open, 0, m_eAnim == kAnimIdle ? 0.1f : 0.3f, 0.0f);
      // Set by hand instead of through StartAnim, whose PlayAnimation would cut off the blend just
      // begun.
      m_eAnim = kAnimOpen;
      m_fAnimTime = 0.0f;
      m_pParked->SetNodeHidden(false);
      PlaySound(kSoundOpen);
      // Entries 0 and 1 are the accepted ones by team, 2 and 3 the refused ones; the & 1 above
      // keeps the index in that range.
      if (hero && m_pSekens) m_pSekens->Launch(team);
    } else {
      PlaySound(kSoundRefused, true);
      if (hero && m_pSekens) m_pSekens->Launch(team + 2);
    }
  }
}

void CKHkHeroBallSpawner::Update(CKClock* frame) {
  // Without a clock the step is 0, and the timers and animations stand still.
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  // 1. The ball list.
  const std::uint8_t lastTouched = m_u8Touched;
  m_u8Touched = 0;
  std::uint8_t kept = 0;
  // Packs the list in place: kept never runs ahead of i, so no entry is lost before it is read,
  // and the order stays newest first.
  for (std::uint8_t i = 0; i < m_u8Listed; ++i) {
    CKHkHeroBall* ball = m_apListed[i];
    if (ball == nullptr || !(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay)) continue;
    if ((ball->m_u32Flags & CKHkHeroBall::kFlagTouched) && m_u8Touched < 255) ++m_u8Touched;
    m_apListed[kept++] = ball;
  }
  m_u8Listed = kept;
  // Play starts with the first touched ball and ends m_fIdleTime after the last. With 3 seconds, a
  // new touch after 2 puts the timer back to 0 without a second start event; after 3 untouched
  // seconds kListPlayStopped fires once and the timer turns negative.
  if (m_u8Touched != 0) {
    if (lastTouched == 0 && m_fIdleTimer < 0.0f) m_aLists[kListPlayStarted].Fire(this);
    m_fIdleTimer = 0.0f;
  } else if (m_fIdleTimer >= 0.0f) {
    m_fIdleTimer += dt;
    if (m_fIdleTimer >= m_fIdleTime) {
      m_fIdleTimer = -1.0f;
      m_aLists[kListPlayStopped].Fire(this);
    }
  }
  // 2. Contacts.
  HandleVolumeContacts();
  // 3. The parked ball.
  if (m_pParked) {
    if (m_pParked->m_u32Flags & CKHkHeroBall::kFlagInPlay) {
      CKMatrix m{};
      bool haveMatrix = false;
      if (m_u8HotSpotCount > 0 && m_ppHotSpots && m_ppHotSpots[0]) haveMatrix = m_ppHotSpots[0]->GetWorldMatrix(&m);
      // Without a hot spot matrix the ball is held where it already is, aligned with the world
      // axes.
      if (!haveMatrix) {
        const CKVector3 at = m_pParked->m_vPosition;
        m = CKMatrix{};
        m.right = GfxV3d{1.0f, 0.0f, 0.0f};
        m.up = GfxV3d{0.0f, 1.0f, 0.0f};
        m.at = GfxV3d{0.0f, 0.0f, 1.0f};
        m.pos = GfxV3d{at.x, at.y, at.z};
      }
      const CKVector3 spot{m.pos.x, m.pos.y, m.pos.z};
      if (m_pParked->m_u32Flags & CKHkHeroBall::kFlagParked) {
        // Written every frame while the ball is parked, so it follows a hot spot that moves.
        m_pParked->SetParkedMatrix(m);
        CKVector3 centre = NodePosition();
        if (m_pVolume)
          if (const CKVector3* world = m_pVolume->GetWorldPosition()) centre = *world;
        // Pulled about 1.73 units from the volume's centre, the ball counts as free: an offset of
        // (1, 1, 1) gives exactly 3 and releases it.
        if (SpawnerDistance2(centre, m_pParked->m_vPosition) >= 3.0f) Release();
      } else if (SpawnerDistance2(spot, m_pParked->m_vPosition) >= m_pParked->m_fRadius + 0.7f) {
        m_pParked->m_u32Flags |= CKHkHeroBall::kFlagTakeable;
        // Forgetting the ball is what allows the refill step to fetch the next one.
        m_pParked = nullptr;
      }
    } else {
      m_pParked = nullptr;
      // Outside idle the running animation goes on; a reload that ends without its ball reaches
      // idle and is sent to eject in step 7.
      if (m_eAnim == kAnimIdle) StartAnim(kAnimEject, 0.0f);
    }
  }
  // 4. The input icon: heroes facing the spawner near it are claimed for their players; the
  // icon shows the player of one of them.
  std::int32_t passed = -1;
  bool iconPassed = false;
  if (m_pParked && m_eAnim == kAnimIdle) {
    if (CKGrpHero* team = SpawnerTeam()) {
      CKHkHero** leaders = team->GetLeaders();
      const CKVector3 at = NodePosition();
      // The loop stops at the hero whose player the icon already shows, so the icon does not jump
      // between two heroes who both qualify. Otherwise the last one that qualifies gets it.
      const std::int32_t shown = SpawnerIconPlayer(m_pIcon);
      for (std::uint8_t i = 0; leaders && i < team->GetLeaderCount(); ++i) {
        CKHkHero* hero = leaders[i];
        const CKVector3* pos = hero ? hero->GetPosition() : nullptr;
        if (pos == nullptr || !SpawnerNodeDrawn(hero->m_pNode)) continue;
        const CKVector3 d = vec3::Sub(*pos, at);
        // The hero must be within about 2.45 units and look towards the spawner: d points from the
        // spawner to the hero, so facing it makes the dot product negative. With d = (0, 0, 2) and
        // facing (0, 0, -1) it is -2.
        if (SpawnerDistance2(*pos, at) >= 6.0f || vec3::Dot(d, *hero->GetFacingDirection()) >= 0.0f) continue;
        ClaimForPlayer(i);
        passed = i;
        if (i == shown) {
          iconPassed = true;
          break;
        }
      }
    }
  }
  if (passed >= 0) {
    if (m_pIcon == nullptr && m_pCpnt) {
      CKNodeFx* icon = m_pCpnt->TakeIcon(this);
      // An effect of another type is given back at once, because the later casts of m_pIcon are
      // unchecked.
      if (icon && !icon->IsKindOf(CKInputIconNodeFx::kTypeId)) {
        icon->StopAndRelease(this);
        icon = nullptr;
      }
      m_pIcon = icon;
      if (icon) {
        CKMatrix m{};
        // Placed once, when it is taken; later frames change the player and not the position.
        if (SpawnerWorldMatrix(m_pNode, &m)) static_cast<CKInputIconNodeFx*>(icon)->PlaceAtMatrix(m);
        static_cast<CKInputIconNodeFx*>(icon)->m_i32PlayerOverride = passed;
      }
    } else if (m_pIcon && !iconPassed) {
      static_cast<CKInputIconNodeFx*>(m_pIcon)->m_i32PlayerOverride = passed;
    }
  } else {
    ReleaseIcon();
  }
  // 5. Animation steps.
  if (m_eAnim == kAnimOpen) {
    if (AnimEnding(dt)) {
      // The ball itself stays parked through the eject animation and is let go at its end.
      StartAnim(kAnimEject, 0.0f);
      if (m_pParked && m_pCpnt) m_pCpnt->PlaceSpawnEffect(m_pParked->m_vPosition.x, m_pParked->m_vPosition.y, m_pParked->m_vPosition.z);
      PlaySound(kSoundEject);
    } else {
      AdvanceAnim(dt);
    }
  } else if (m_eAnim == kAnimEject && AnimEnding(dt)) {
    // The volume stops colliding until the refill step has placed another ball.
    SpawnerColliding(m_pVolume, false);
    m_aLists[kListEjected].Fire(this);
    StartAnim(kAnimEmpty, 0.0f);
    // A ball already pulled free in step 3 is no longer parked and must not be sent off a second
    // time.
    if (m_pParked && (m_pParked->m_u32Flags & CKHkHeroBall::kFlagParked)) Release();
  } else if (m_eAnim == kAnimReload && AnimTime() < m_fReleaseMoment && AnimTime() + dt >= m_fReleaseMoment) {
    // Entered in the one frame that crosses the moment: with the moment at 0.5, time 0.49 and a
    // step of 0.033 do. From here the ball can be seen and hit, before the reload has ended.
    if (m_pParked) m_pParked->SetNodeHidden(false);
    m_u32Flags |= kFlagOpen;
    AdvanceAnim(dt);
  } else if (m_eAnim == kAnimReload && AnimEnding(dt)) {
    if (m_u32Flags & kFlagEnabled) {
      // Done again here for a moment that was not crossed, such as 0 or one beyond the animation's
      // end.
      if (m_pParked) m_pParked->SetNodeHidden(false);
      m_u32Flags |= kFlagOpen;
      StartAnim(kAnimIdle, 0.0f);
    } else {
      StartAnim(kAnimEject, 0.0f);
    }
  } else {
    AdvanceAnim(dt);
  }
  // 6. Refill.
  if ((m_u32Flags & kFlagEnabled) && m_pParked == nullptr && m_eAnim == kAnimEmpty && m_pCpnt) {
    bool room = m_pCpnt->HasFreeBall();
    if (!room) {
      CKGrpHero* team = SpawnerTeam();
      CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
      const CKHkHero* first = leaders && team->GetLeaderCount() > 0 ? leaders[0] : nullptr;
      const CKVector3* pos = first ? first->GetPosition() : nullptr;
      const CKVector3 at = NodePosition();
      // A ball is taken from elsewhere only if the first leader is within 5 units, so a spawner
      // nobody is near does not burst balls in use.
      room = pos && SpawnerDistance2(*pos, at) <= 25.0f && m_pCpnt->RecycleFarthest(at.x, at.y, at.z);
    }
    if (room) {
      SpawnNextBall();
      // If no ball came, the state stays empty and the next Update tries again.
      if (m_pParked) {
        // Hidden until the release moment of the reload animation.
        m_pParked->SetNodeHidden(true);
        SpawnerColliding(m_pVolume, true);
        StartAnim(kAnimReload, 0.0f);
        PlaySound(kSoundReload);
      }
    }
  }
  // 7. The idle point.
  if (m_eAnim == kAnimIdle && m_pCpnt) {
    // The offset follows the node's up axis, the height is added in world y. For a node at the
    // origin lying with its up along x, offset 1 and height 0.5 give (1, 0.5, 0).
    const CKVector3 p = vec3::Add(vec3::Add(NodePosition(), vec3::Scale(NodeUp(), m_fUpOffset)),
                                  CKVector3{0.0f, m_fPointHeight, 0.0f});
    m_pCpnt->AddPoint(p.x, p.y, p.z);
    if (m_pParked == nullptr) StartAnim(kAnimEject, 0.0f);
  }
  // 8. Auto release.
  if (m_pParked && m_fAutoChance != 0.0f && (m_u32Flags & kFlagOpen)) {
    // The timer runs while an open spawner holds a ball, and a chance of 0 turns this off. With an
    // interval of 5 and a chance of 0.25 there is a draw about every 5 seconds and a free release
    // after some 20 on average.
    if (m_fAutoTimer < m_fAutoInterval) {
      m_fAutoTimer += dt;
    } else {
      if (SpawnerRandom01() <= m_fAutoChance) {
        StartAnim(kAnimEject, 0.0f);
        PlaySound(kSoundEject);
        // Closing stops a hit from being charged, and a further draw from being made, while this
        // ball is on its way out.
        m_u32Flags &= ~kFlagOpen;
      }
      m_fAutoTimer = 0.0f;
    }
  }
  // 9.
  if (m_pCpnt) {
    // From here HideAll works again and m_avPoints fills from the start.
    m_pCpnt->m_u8HiddenThisFrame = 0;
    m_pCpnt->m_u32Points = 0;
  }
}

void RegisterHeroBallClasses() {
  RegisterClass<CKHkHeroBall>(1, "CKHkHeroBall");
  RegisterClass<CKHeroBallSpawnerCpnt>(1, "CKHeroBallSpawnerCpnt");
  RegisterClass<CKHkHeroBallSpawner>(1, "CKHkHeroBallSpawner");
}
