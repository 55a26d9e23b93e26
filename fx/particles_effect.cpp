/*
 * Turns placement, target and stop messages into runs of pooled particle emitter nodes. The data
 * object stores what a run needs, then either fires a free node that ends by its own countdown or
 * holds one until it is told to stop. The node's Start reads those parameters back, so the data
 * must be filled and set on the node before Start is called. Update counts the remaining life down
 * and can copy the placement again. Stop cuts the link to the data and parks the emitter under
 * sector 0's root for the next run.
 */
#include "fx/particles_effect.h"

#include <cstring>
#include <vector>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/geometry.h"
#include "render/node_fx.h"
#include "render/viewport.h"

namespace {

constexpr const char* kParticlesFxLog = "fx";
// Start sets both bits when it switches emission on directly; Stop clears only the emit bit and
// leaves the active one as it is.
constexpr std::uint32_t kParticlesFxEmitBits = kPrtEmitterActive | kPrtEmitterEmit;  // 0x0A
constexpr std::uint32_t kParticlesFxHidden = kSGFlagFrozen;
constexpr std::uint32_t kParticlesFxScreenLayer = 0x20000;
// This mask covers both patterns below. Clearing it first lets a geometry change from 0x0F to 0x11
// without leftovers; or-ing alone would give 0x1F.
constexpr std::uint32_t kParticlesFxLowBits = 0x1F;
constexpr std::uint32_t kParticlesFxWorldBits = 0x0F;
constexpr std::uint32_t kParticlesFxScreenBits = 0x11;

// Finds the standard property through the emitter class's property table, which gives its offset
// in the record. Null when the emitter, its class or the table is missing; Start then takes a
// particle life of 0.
PrtStdEmitter* ParticlesFxStandard(const CParticlesNodeFx* node) {
  PrtEmitter* emitter = node->GetEmitter();
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  return PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropStandard));
}

// Null and objects that are no branch both give null, so callers need a single test.
CSGBranch* ParticlesFxBranch(CKObject* object) {
  return object != nullptr && object->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(object) : nullptr;
}

// Moves the node under `parent` (nothing more when it is null).
void ParticlesFxReparent(CParticlesNodeFx* node, CSGBranch* parent) {
  // The old parent lets go first, so that the node is not listed under two branches.
  if (CSGBranch* old = node->GetParent()) old->RemoveChild(node);
  if (parent != nullptr) parent->AddChild(node);
}

CSGBranch* ParticlesFxSector0Root() {
  return g_pYellowPages != nullptr ? ParticlesFxBranch(g_pYellowPages->m_pSector0Root) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- data

CKParticlesEffectFxData::~CKParticlesEffectFxData() {
  // ReleaseData nulls the pointer after destroying the matrix, so it goes back once whether or not
  // that ran before.
  if (m_pPlacement != nullptr) CKMatrix::Destroy(m_pPlacement);
}

std::uint32_t CKParticlesEffectFxData::GetNodeType() { return CKParticlesEffectNodeFx::kTypeId; }

std::int32_t CKParticlesEffectFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  // Must read in the order Save writes: four bytes of life time, then one of options. A cut in the
  // first value skips the second.
  if (!stream->ReadValue(&m_fLifeTime) || !stream->ReadValue(&m_u8Options)) {
    PC_LOG(Error, kParticlesFxLog, "particles effect record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKParticlesEffectFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode == 0) {
    stream->WriteValue(m_fLifeTime);
    stream->WriteValue(m_u8Options);
  }
  return 1;
}

// Rebuilds the state that is not in the record. A matrix from an earlier load is reused, and
// failing to get one is no error: Start and Update both test the placement for null.
std::int32_t CKParticlesEffectFxData::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  m_pCurrentNode = nullptr;
  m_Position = CKVector3(0, 0, 0);
  if (m_pPlacement == nullptr) m_pPlacement = CKMatrix::Create();
  if (m_pPlacement != nullptr) {
    MatrixSetIdentity(m_pPlacement);
    m_pPlacement->type = kGfxMatrixIdentityType;
  }
  return 1;
}

void CKParticlesEffectFxData::ReleaseData() {
  if (m_pPlacement != nullptr) CKMatrix::Destroy(m_pPlacement);
  m_pPlacement = nullptr;
  m_pCurrentNode = nullptr;
  m_pTarget = nullptr;
  CKFxData::ReleaseData();
}

void CKParticlesEffectFxData::SetPlacement(const CKMatrix& matrix) {
  if (m_pPlacement == nullptr) m_pPlacement = CKMatrix::Create();
  if (m_pPlacement != nullptr) *m_pPlacement = matrix;
}

// Moves the matrix without touching its rotation. The identity mark has to go, since code relying
// on it could ignore the new offset. The position is stored even when no matrix can be created.
void CKParticlesEffectFxData::SetPlacementPosition(const CKVector3& position) {
  m_Position = position;
  if (m_pPlacement == nullptr) m_pPlacement = CKMatrix::Create();
  if (m_pPlacement == nullptr) return;
  SetMatrixPos(m_pPlacement, &position);
  m_pPlacement->type &= ~kGfxMatrixIdentity;
}

// Gets a node in one of two ways. Holding leaves the choice to the service's TakeFree, with this
// data as both arguments; firing searches the node table itself and leaves the node untaken, so it
// is free again once idle. Null when the service is absent or no node is free.
CKParticlesEffectNodeFx* CKParticlesEffectFxData::Request(bool hold) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr) return nullptr;
  if (hold) return static_cast<CKParticlesEffectNodeFx*>(fx->TakeFree(this, this));
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(GetNodeType(), &count, GetEventKey());
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    // An idle node may still be taken: its holder has not given it back yet, so it must be passed
    // over.
    if (node == nullptr || !node->IsIdle() || node->IsTaken()) continue;
    // Data and owner come before Start, which reads the data at once and stops the node again if
    // there is none.
    node->SetData(this);
    node->SetOwner(this);
    node->Start();
    return static_cast<CKParticlesEffectNodeFx*>(node);
  }
  return nullptr;
}

CKParticlesEffectNodeFx* CKParticlesEffectFxData::Fire() { return Request(false); }

// Keeps at most one current node per data. Calling it again while that node runs returns the same
// node without a restart, so only what Update reads afresh can change the running effect.
CKParticlesEffectNodeFx* CKParticlesEffectFxData::Hold() {
  if (m_pCurrentNode != nullptr) {
    // A node this data still holds: while it runs it follows the placement (no second node);
    // once its effect ended by itself it goes back before another is taken. A node freed
    // meanwhile (a restart) is no longer this data's.
    if (m_pCurrentNode->IsTaken() && m_pCurrentNode->GetOwner() == this) {
      if (!m_pCurrentNode->IsIdle()) return m_pCurrentNode;
      m_pCurrentNode->Release(this);
    }
    m_pCurrentNode = nullptr;
  }
  m_pCurrentNode = Request(true);
  return m_pCurrentNode;
}

// Stores the placement before requesting a node, because Start copies it. The mask picks the way
// to run: options 0x14 & 0x0C leave 0x04, so a node is fired; 0x10 leaves 0, so one is held.
void CKParticlesEffectFxData::Place(const CKMatrix& placement) {
  m_Position = CKVector3(placement.pos.x, placement.pos.y, placement.pos.z);
  CKMatrix matrix = placement;
  matrix.type &= ~kGfxMatrixIdentity;
  SetPlacement(matrix);
  if ((m_u8Options & (kParticlesFxTimed | kParticlesFxOneLife)) != 0)
    Fire();
  else
    Hold();
}

// The target is stored first because Start hangs the emitter on it. A held node that is still
// running keeps its parent, as Hold does not start it again.
void CKParticlesEffectFxData::Target(CKObject* target) {
  m_pTarget = target;
  if ((m_u8Options & (kParticlesFxTimed | kParticlesFxOneLife)) != 0)
    Fire();
  else
    Hold();
}

std::int32_t CKParticlesEffectFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  // The base class sees each message first, and its answer is merged into the result of the
  // messages handled here.
  const std::int32_t base = CKFxData::HandleMessage(messageId, payload);
  switch (messageId) {
    case kMsgPlace: {
      // No placement object: nothing; any other object than a marker beacon places nothing.
      CKMatrix placement;
      if (FxPayloadObject(payload) != nullptr && FxPlacementFromPayload(payload, &placement)) Place(placement);
      return CombineMessageResults(base, 0);
    }
    case kMsgTarget: {
      CKBase* object = FxPayloadObject(payload);
      // The payload only promises a CKBase, so the type is checked before the cast.
      if (object != nullptr && object->IsKindOf(CKObject::kTypeId)) Target(static_cast<CKObject*>(object));
      return CombineMessageResults(base, 0);
    }
    case kMsgStop:
      // Reaches the held node alone; fired nodes are not tracked and run out by themselves.
      // Dropping the pointer makes the next Hold take a node anew.
      if (m_pCurrentNode != nullptr) {
        m_pCurrentNode->StopAndRelease(this);
        m_pCurrentNode = nullptr;
      }
      return CombineMessageResults(base, 0);
    default:
      return base;
  }
}

// ---------------------------------------------------------------- node

std::int32_t CKParticlesEffectNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  if (stream->ReadObjectRef(&m_pEmitter) == 0) {
    PC_LOG(Error, kParticlesFxLog, "particles effect node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKParticlesEffectNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == 0) stream->WriteObjectRef(m_pEmitter);
  return 1;
}

std::int32_t CKParticlesEffectNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  if (m_pEmitter != nullptr) m_pEmitter->Reset(mode);
  return 1;
}

std::int32_t CKParticlesEffectNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_u8Follow = 0;
  return 1;
}

void CKParticlesEffectNodeFx::ReleaseData() {
  m_pData = nullptr;
  m_pEmitter = nullptr;
  m_pAttachParent = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKParticlesEffectNodeFx::SetData(CKFxData* data) {
  // Data of another class becomes null, which makes Start end in Stop.
  m_pData = data != nullptr && data->IsKindOf(CKParticlesEffectFxData::kTypeId)
                ? static_cast<CKParticlesEffectFxData*>(data)
                : nullptr;
}

// Sets the emitter up in a fixed order: parent, render space, matrix, screen scale, emission, and
// the hidden flag last, so that it is not shown half prepared. Without an emitter or data it ends
// in Stop.
void CKParticlesEffectNodeFx::Start() {
  CKNode3dFx::Start();
  m_pAttachParent = nullptr;
  CKParticlesEffectFxData* data = Data();
  const bool screen = data != nullptr && data->IsScreenSpace();
  if (m_pEmitter == nullptr) {
    Stop();
    return;
  }
  // The emitter is reused, so the bone flags of its last run are replaced by a default. Only an
  // animated target takes them from the options: 0x11 there sets kParticlesFromBones and clears
  // kParticlesRandomBones.
  m_pEmitter->SetFlags((m_pEmitter->GetFlags() & ~kParticlesFromBones) | kParticlesRandomBones);
  if (data == nullptr) {
    Stop();
    return;
  }
  const std::uint8_t options = data->GetOptions();
  // Hung on the target.
  if ((options & kParticlesFxAttach) != 0) {
    if (CSGBranch* target = ParticlesFxBranch(data->GetTarget())) {
      ParticlesFxReparent(m_pEmitter, target);
      m_pAttachParent = target;
      if (target->IsKindOf(CAnimatedNode::kTypeId)) {
        std::uint32_t flags = m_pEmitter->GetFlags() & ~(kParticlesFromBones | kParticlesRandomBones);
        if ((options & kParticlesFxBoneBit16) != 0) flags |= kParticlesFromBones;
        if ((options & kParticlesFxBoneBit17) != 0) flags |= kParticlesRandomBones;
        m_pEmitter->SetFlags(flags);
      }
    }
  }
  // World or screen space on every geometry (a chain from the data: each once).
  std::vector<const CGeometry*> seen;
  for (CGeometry* geometry = m_pEmitter->GetRenderables() != nullptr &&
                                     m_pEmitter->GetRenderables()->IsKindOf(CGeometry::kTypeId)
                                 ? static_cast<CGeometry*>(m_pEmitter->GetRenderables())
                                 : nullptr;
       geometry != nullptr; geometry = geometry->GetNextInNode()) {
    // Stops at the first geometry met twice; a chain that leads back into itself would otherwise
    // never end.
    bool again = false;
    for (const CGeometry* s : seen) again = again || s == geometry;
    if (again) break;
    seen.push_back(geometry);
    const std::uint32_t before = geometry->m_u32RenderFlags;
    const std::uint32_t layered =
        screen ? (before | kParticlesFxScreenLayer) : (before & ~kParticlesFxScreenLayer);
    // The pass is chosen again only if the layer bit really changed.
    if (layered != before) {
      geometry->m_u32RenderFlags = layered;
      geometry->SelectPass();
    }
    // Written after SelectPass so that these low bits replace whatever it left there. Low bits of
    // 0x15 become 0x11 in screen space and 0x0F in world space.
    geometry->m_u32RenderFlags = (geometry->m_u32RenderFlags & ~kParticlesFxLowBits) |
                                 (screen ? kParticlesFxScreenBits : kParticlesFxWorldBits) | kGeometryPassFixed;
  }
  m_pEmitter->SetCullingDisabled(screen ? 1 : 0);
  // Comes after the attachment, so in screen space the second root takes the emitter even from a
  // target.
  if (screen && g_pYellowPages != nullptr) {
    if (CSGBranch* root = ParticlesFxBranch(g_pYellowPages->m_pSceneRoot2)) ParticlesFxReparent(m_pEmitter, root);
  }
  // The placement.
  if (const CKMatrix* placement = data->GetPlacement()) m_pEmitter->SetMatrix(placement);
  if (screen) {
    const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
    const float widthOverHeight = viewport != nullptr ? viewport->GetWidthOverHeight() : 0.0f;
    // Narrows x by the aspect ratio, after SetMatrix because it works on the matrix just set. A
    // 16:9 viewport gives 1 / 1.778, about 0.56. With no viewport or a ratio of 0 the scale is
    // left alone, which also avoids dividing by zero.
    if (widthOverHeight > 0.0f) m_pEmitter->ScaleXYZ(1.0f / widthOverHeight, 1.0f, 1.0f);
  }
  // The emission.
  if ((options & kParticlesFxOneLife) != 0) {
    m_pEmitter->SetFlags(m_pEmitter->GetFlags() | kParticlesOneShot);
    m_pEmitter->SetEmitting(true);
    const PrtStdEmitter* standard = ParticlesFxStandard(m_pEmitter);
    // The countdown is the life plus the whole bias: 2.0 and 0.5 give 2.5. This branch wins when
    // both limits are set, so the data's life time is then not read.
    m_fRemainingLife = standard != nullptr ? standard->m_fLife + standard->m_fLifeBias : 0.0f;
  } else {
    m_pEmitter->SetFlags(m_pEmitter->GetFlags() | kParticlesEmitting);
    if (PrtEmitter* emitter = m_pEmitter->GetEmitter()) emitter->m_u32Flags |= kParticlesFxEmitBits;
    // Without the timed option the old countdown value stays, which does no harm as Update then
    // ignores it.
    if ((options & kParticlesFxTimed) != 0) m_fRemainingLife = data->GetLifeTime();
  }
  m_pEmitter->SetFlags(m_pEmitter->GetFlags() & ~kParticlesFxHidden);
}

// Counts down in every run but acts on it only for timed and one-life effects. The test is strict:
// with 0.03 left and steps of 0.02 the node goes on at 0.01 and stops at -0.01.
void CKParticlesEffectNodeFx::Update(CKClock* frame) {
  m_fRemainingLife -= CKSceneNodeFx::ScaledStep(frame);
  CKParticlesEffectFxData* data = Data();
  if (m_u8Follow != 0 && m_pEmitter != nullptr && data != nullptr && data->GetPlacement() != nullptr)
    m_pEmitter->SetMatrix(data->GetPlacement());
  const std::uint8_t options = data != nullptr ? data->GetOptions() : 0;
  if ((options & (kParticlesFxTimed | kParticlesFxOneLife)) != 0 && m_fRemainingLife < 0.0f) Stop();
}

// Ends emission and makes the emitter ready for reuse. It works without data, so Start can call it
// on its early exits.
void CKParticlesEffectNodeFx::Stop() {
  CKNode3dFx::Stop();
  m_pData = nullptr;
  // Lets Update copy the placement in later runs; only AfterLoad clears it.
  m_u8Follow = 1;
  m_pAttachParent = nullptr;
  if (m_pEmitter == nullptr) return;
  // Takes the emitter off its target or the screen root. If sector 0 has no root it is left
  // without a parent.
  ParticlesFxReparent(m_pEmitter, ParticlesFxSector0Root());
  m_pEmitter->SetFlags(m_pEmitter->GetFlags() & ~(kParticlesEmitting | kParticlesFromBones));
  PrtEmitter* emitter = m_pEmitter->GetEmitter();
  if (emitter != nullptr) emitter->m_u32Flags &= ~kPrtEmitterEmit;
  m_pEmitter->SetIdentity();
  // Hidden at once only when no particles are left. With 12 still alive the emitter stays unfrozen
  // so they can finish.
  if (emitter == nullptr || emitter->m_i32NumParticles <= 0)
    m_pEmitter->SetFlags(m_pEmitter->GetFlags() | kParticlesFxHidden);
}

// Looks at the target's sector, not the emitter's. Idle nodes, effects without the attach option
// and targets that are no leaf, and so have no sector index to compare, are left running.
void CKParticlesEffectNodeFx::OnOwnerDeactivated(std::uint32_t sector) {
  const CKParticlesEffectFxData* data = Data();
  if (IsIdle() || data == nullptr || (data->GetOptions() & kParticlesFxAttach) == 0) return;
  CKObject* target = data->GetTarget();
  if (target == nullptr || !target->IsKindOf(CSGLeaf::kTypeId)) return;
  if (static_cast<CSGLeaf*>(target)->GetSectorIndex() == static_cast<std::int32_t>(sector)) Stop();
}
