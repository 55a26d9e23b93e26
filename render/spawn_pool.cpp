/*
 * Lets many placed copies draw on a few shake slots and animation instances, handed out
 * round-robin and never given back, so several nodes can hold the same index. The first request
 * for a running slot or an instance in a frame does the work and stamps it; later requests with
 * the same stamp reuse the result. Level data arrives through Load, and AfterLoad then fills in
 * what the stream does not carry: inverse fade ranges and the controllers' animation. The manager
 * keeps the movers' directions up to date and passes sector starts and level ends down through the
 * pools to their slots. Counts are raised while records are being built, so that an aborted load
 * can still be freed.
 */
#include "render/spawn_pool.h"

#include <cstring>
#include <memory>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "game/enemies/quake_cpnt.h"
#include "gfx/core/frame.h"
#include "gfx/world/hanim.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/renderer.h"

namespace {

constexpr const char* kSpawnLog = "spawn";
// Turns a RandomInt draw into a fraction of a duration: 16384 gives about 0.5 and 32767 about 1,
// so the very end of a shake or animation can be drawn.
constexpr float kRandomScale = 1.0f / 32767.0f;
// Beyond this |y| a direction is too close to the orientation hint (the Y axis).
constexpr float kVerticalLimit = 0.95f;
// The type word of a reset slot's identity matrix.
constexpr std::uint32_t kSlotIdentityType = 0x20003;

// AllocMemory hands out raw memory, so the records are constructed here; their null pointers are
// what the cleanup loops test for. A count of 0 still allocates one record, which keeps null as
// the sign of a failed allocation only.
template <class T>
T* AllocSpawnRecords(std::uint32_t count) {
  auto* records = static_cast<T*>(AllocMemory(sizeof(T) * (count > 0 ? count : 1)));
  if (records) std::uninitialized_default_construct_n(records, count > 0 ? count : 1);
  return records;
}

// Reads a u32 count of references and the references, each checked for its
// kind, into the pointer array (capacity at least 1).
bool ReadRefArray(CKStream* stream, CKPtrArray* array, TypeId kind, const char* what) {
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
    PC_LOG(Warn, kSpawnLog, "%s: bad count (offset %d)", what, stream->Tell());
    return false;
  }
  ReleasePtrArray(array);
  if (!ResizePtrArray(array, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKBase* object = nullptr;
    KwnObjectRef raw = kKwnNullRef;
    if (stream->ReadObjectRef(&object, kind, &raw) < 4) {
      PC_LOG(Warn, kSpawnLog, "%s: the stream ends in the references (offset %d)", what, stream->Tell());
      // Only the entries before this one were filled; the shorter count keeps readers away from
      // the rest.
      array->m_u32Count = i;
      return false;
    }
    array->m_ppData[i] = object;
  }
  array->m_u32Count = count;
  return true;
}

CKClock* GameClockRecord() {
  CKGameClock* clock = GetGameClock();
  return clock ? clock->GetClock() : nullptr;
}

}  // namespace

CSpawnManager* GetSpawnManager() {
  CRenderer* renderer = GetRenderer();
  return renderer ? renderer->GetSpawnManager() : nullptr;
}

// ---------------------------------------------------------------------------
// CKSpawnPoolParams

CKSpawnPoolParams::~CKSpawnPoolParams() { FreeSlots(); }

// Destroys matrices only below m_u32Count, so whoever fills the slots must raise the count as soon
// as a matrix is stored, or that matrix would never return to its pool. Updaters are references to
// other objects and are not destroyed. Flags and the linked object stay.
void CKSpawnPoolParams::FreeSlots() {
  if (!m_pSlots) return;
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_pSlots[i].m_pMatrix) CKMatrix::Destroy(m_pSlots[i].m_pMatrix);
  FreeMemory(m_pSlots);
  m_pSlots = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
  m_u32ActiveCount = 0;
  m_u32NextSlot = 0;
}

void CKSpawnPoolParams::ReleaseData() { FreeSlots(); }

// Drops the old slots first and leaves the count at 0: the caller raises it slot by slot. The
// capacity is 1 even for an empty pool, matching the single record allocated.
bool CKSpawnPoolParams::AllocateSlots(std::uint32_t count) {
  FreeSlots();
  m_pSlots = AllocSpawnRecords<SpawnShakeSlot>(count);
  if (!m_pSlots) return false;
  m_u32Capacity = count > 0 ? count : 1;
  return true;
}

// Only the linked object and the updaters are reset; slot matrices, stamps and the active count
// keep their values. ResetAll is the call that puts the matrices to rest.
std::int32_t CKSpawnPoolParams::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  AddToSaveList(this);
  if (m_pLinked) m_pLinked->Reset(kModeLevel);
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_pSlots[i].m_pUpdater) m_pSlots[i].m_pUpdater->Reset(kModeLevel);
  return 1;
}

// The order of the fields must match Load. Matrices and stamps are per-frame state and are rebuilt
// by Load instead of being written.
std::int32_t CKSpawnPoolParams::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pLinked);
  stream->WriteValue(m_u32Flags);
  stream->WriteValue(m_u32Count);
  for (std::uint32_t i = 0; i < m_u32Count; ++i) stream->WriteObjectRef(m_pSlots[i].m_pUpdater);
  return 1;
}

std::int32_t CKSpawnPoolParams::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  if (stream->ReadObjectRef(&m_pLinked) < 4 || !stream->ReadValue(&m_u32Flags) ||
      !stream->ReadCount(&count, sizeof(KwnObjectRef))) {
    PC_LOG(Warn, kSpawnLog, "shake pool: bad record head (offset %d)", stream->Tell());
    return 0;
  }
  if (!AllocateSlots(count)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SpawnShakeSlot& slot = m_pSlots[i];
    slot.m_pMatrix = CKMatrix::Create();
    slot.m_u16Stamp = kSpawnStampNone;
    // Counted before the checks below, so that FreeSlots also covers this slot when the load stops
    // here. With 5 slots and a stream that ends at the third updater, the count is 3 and three
    // matrices go back.
    m_u32Count = i + 1;
    if (!slot.m_pMatrix) {
      PC_LOG(Error, kSpawnLog, "shake pool: the matrix pool is exhausted at slot %u", i);
      return 0;
    }
    if (stream->ReadObjectRef(&slot.m_pUpdater) < 4) {
      PC_LOG(Warn, kSpawnLog, "shake pool: the stream ends in the updaters (offset %d)", stream->Tell());
      return 0;
    }
  }
  m_u32Count = count;
  m_u32NextSlot = 0;
  // Every slot takes part in the rotation until Start finds the pool shared and narrows it to one.
  m_u32ActiveCount = count;
  return 1;
}

bool CKSpawnPoolParams::SetUpdaters(CKQuakeCpntUpdater* const* updaters, std::uint32_t count) {
  if (!AllocateSlots(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    m_pSlots[i].m_pMatrix = CKMatrix::Create();
    m_pSlots[i].m_pUpdater = updaters[i];
    // As in Load, the count goes up before the matrix is checked, so a failed call leaves nothing
    // that FreeSlots would miss.
    m_u32Count = i + 1;
    if (!m_pSlots[i].m_pMatrix) return false;
  }
  m_u32ActiveCount = count;
  return true;
}

// With three active slots the answers run 0, 1, 2, 0 and so on. An empty pool answers 0, which is
// no valid slot there; Start, GetMatrix and IsSlotPlaying check the index against the slot count
// themselves.
std::uint32_t CKSpawnPoolParams::AcquireSlot() {
  if ((m_u32Flags & (kShakeLooping | kShakeShared)) == (kShakeLooping | kShakeShared)) return 0;
  if (m_u32NextSlot >= m_u32ActiveCount) m_u32NextSlot = 0;
  return m_u32NextSlot++;
}

// A negative slot starts every active slot without a random phase; an index starts that slot
// alone. In a shared pool slot 0 is started in either case, whatever index was asked for.
void CKSpawnPoolParams::Start(std::int32_t slot) {
  if (m_u32Count == 0) return;
  if (m_u32Flags & kShakeShared) {
    // From here on AcquireSlot can only answer 0, also for a shared pool that does not loop. The
    // other slots stay allocated and come back into use if Start runs after the shared flag is
    // cleared.
    m_u32ActiveCount = 1;
    if (m_pSlots[0].m_pMatrix) MatrixSetIdentity(m_pSlots[0].m_pMatrix);
    if (m_pSlots[0].m_pUpdater) m_pSlots[0].m_pUpdater->Start();
  } else {
    m_u32ActiveCount = m_u32Count;
  }
  if (slot < 0) {
    for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i)
      if (m_pSlots[i].m_pUpdater) m_pSlots[i].m_pUpdater->Start();
    return;
  }
  if (static_cast<std::uint32_t>(slot) >= m_u32Count) return;
  CKQuakeCpntUpdater* updater = m_pSlots[slot].m_pUpdater;
  if (!updater) return;
  updater->Start();
  // A shared looping slot gets no random phase: its users read one matrix, so there is nothing to
  // set apart.
  if ((m_u32Flags & (kShakeLooping | kShakeShared)) == kShakeLooping) {
    // A looping shake begins at a random phase, so that copies do not sway in step.
    float values[kQuakeValueCount];
    // Called only to move the updater forward; the values are thrown away. A draw of 16384 on a
    // shake of 2 seconds puts it about 1 second in.
    updater->Evaluate(values, static_cast<float>(RandomInt()) * kRandomScale * updater->GetDuration(), 1.0f);
    // A phase drawn at the very end stops the shake: a looping slot starts again.
    if (!updater->IsPlaying()) updater->Start();
  }
}

// Stamps are left alone, so a slot already evaluated this frame answers the identity matrix until
// the next frame. With its updater stopped, a later Evaluate gives identity as well until Start is
// called.
void CKSpawnPoolParams::ResetAll() {
  for (std::uint32_t i = 0; i < m_u32ActiveCount && i < m_u32Count; ++i) {
    if (m_pSlots[i].m_pMatrix) {
      MatrixSetIdentity(m_pSlots[i].m_pMatrix);
      // Written after MatrixSetIdentity so that this type word is the one that stays.
      m_pSlots[i].m_pMatrix->type = kSlotIdentityType;
    }
    if (m_pSlots[i].m_pUpdater) m_pSlots[i].m_pUpdater->Stop();
  }
}

bool CKSpawnPoolParams::IsSlotPlaying(std::uint32_t slot) const {
  return slot < m_u32Count && m_pSlots[slot].m_pUpdater && m_pSlots[slot].m_pUpdater->IsPlaying();
}

// The first caller in a frame decides the direction: nodes that share the slot and ask later in
// the same frame get the matrix bent for that first caller, whatever direction they pass. The
// pointer stays owned by the pool and is valid until the slots are freed.
const CKMatrix* CKSpawnPoolParams::GetMatrix(std::uint32_t slot, const CKVector3* direction, bool useDirection,
                                             CKClock* clock) {
  if (slot >= m_u32Count) return nullptr;
  if (m_pSlots[slot].m_u16Stamp != GetRenderFrameStamp()) Evaluate(slot, clock, direction, useDirection);
  return m_pSlots[slot].m_pMatrix;
}

// Moves the updater on by one clock step and builds the slot's matrix from it. Calling it twice in
// a frame would advance the shake twice, which is why GetMatrix tests the stamp first.
void CKSpawnPoolParams::Evaluate(std::uint32_t slot, CKClock* clock, const CKVector3* direction, bool useDirection) {
  if (slot >= m_u32Count || !m_pSlots[slot].m_pMatrix) return;
  if (!clock) clock = GameClockRecord();
  // While the clock is not running the matrix keeps its last pose, so a paused shake freezes
  // instead of snapping back to rest.
  if (!clock || clock->GetMode() != kClockRunning) return;
  SpawnShakeSlot& record = m_pSlots[slot];
  MatrixSetIdentity(record.m_pMatrix);
  CKQuakeCpntUpdater* updater = record.m_pUpdater;
  // An idle slot leaves as identity without a stamp. It is evaluated again at the next request, so
  // a shake started later in the same frame still shows in that frame.
  if (!updater || !updater->IsPlaying()) return;
  float values[kQuakeValueCount];
  updater->Evaluate(values, clock->GetStep(1), 1.0f);
  // The values of the finishing step are still applied below; the restarted shake shows from the
  // next evaluation.
  if (!updater->IsPlaying() && (m_u32Flags & kShakeLooping)) updater->Start();

  CKMatrix base;
  const CKMatrix* basePtr = nullptr;
  // A zero direction, as a mover has on its first update, cannot be normalised into an axis, so
  // the shake is then applied without a base.
  if (useDirection && direction && (direction->x != 0.0f || direction->y != 0.0f || direction->z != 0.0f)) {
    CKVector3 at = *direction;
    NormalizeVector3(&at);
    // An axis nearly parallel to the Y hint leaves no usable right vector. A direction of (0, 2,
    // 0) normalises to (0, 1, 0), is over the limit and becomes (1, 0, 0); (3, 0, 4) becomes (0.6,
    // 0, 0.8) and is kept.
    if (at.y > kVerticalLimit || at.y < -kVerticalLimit) at = CKVector3(1.0f, 0.0f, 0.0f);
    MatrixSetIdentity(&base);
    const CKVector3 hint(0.0f, 1.0f, 0.0f);
    if (base.SetOrientationAtRight(&at, &hint)) basePtr = &base;
  }
  CKQuakeCpntUpdater::ApplyToMatrix(values, record.m_pMatrix, basePtr);
  record.m_u16Stamp = GetRenderFrameStamp();
}

// ---------------------------------------------------------------------------
// CSpawnPoolRenderParam

std::int32_t CSpawnPoolRenderParam::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }

// The inverse range is not written; AfterLoad derives it again from these two values.
std::int32_t CSpawnPoolRenderParam::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_fFadeStart);
  stream->WriteValue(m_fCullDistance);
  return 1;
}

std::int32_t CSpawnPoolRenderParam::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fFadeStart) || !stream->ReadValue(&m_fCullDistance)) {
    PC_LOG(Warn, kSpawnLog, "fade range: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

// Must run after either distance changes, as Set does. Distances of 10 and 20 units are stored as
// 100 and 400, giving 1 / 300. Equal values give 0 instead of a division by zero.
std::int32_t CSpawnPoolRenderParam::AfterLoad(std::uint32_t mode) {
  (void)mode;
  const float range = m_fCullDistance - m_fFadeStart;
  m_fInverseRange = range != 0.0f ? 1.0f / range : 0.0f;
  return 1;
}

// ---------------------------------------------------------------------------
// CKSpawnPool

CKSpawnPool::~CKSpawnPool() {
  FreeInstances();
  ReleasePtrArray(&m_ShakePools);
  ReleasePtrArray(&m_FadeRanges);
}

// Each skeleton is destroyed along one path only: through its hierarchy when that has a parent
// frame, otherwise through the root frame under the update lock. Controllers are references and
// are left alone.
void CKSpawnPool::FreeInstances() {
  if (!m_pInstances) return;
  for (std::uint32_t i = 0; i < m_u32InstanceCount; ++i) {
    SpawnInstance& instance = m_pInstances[i];
    if (instance.m_pHierarchy && instance.m_pHierarchy->m_pParentFrame) {
      CAnimatedNode::DestroyHierarchyFrame(instance.m_pHierarchy);
    } else if (instance.m_pRootFrame) {
      // A skeleton without an animation hierarchy.
      CKUpdateAndExtractLock lock;
      GfxFrameDestroyHierarchy(instance.m_pRootFrame);
    }
  }
  FreeMemory(m_pInstances);
  m_pInstances = nullptr;
  m_u32InstanceCount = 0;
  m_u32NextInstance = 0;
}

void CKSpawnPool::ReleaseData() {
  FreeInstances();
  ReleasePtrArray(&m_ShakePools);
  ReleasePtrArray(&m_FadeRanges);
}

// The shake pools and fade ranges receive every mode and decide for themselves; the save list, the
// template and the instance controllers are touched in level mode only.
std::int32_t CKSpawnPool::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) AddToSaveList(this);
  for (std::uint32_t i = 0; i < m_ShakePools.m_u32Count; ++i)
    if (auto* pool = static_cast<CKSpawnPoolParams*>(m_ShakePools.m_ppData[i])) pool->Reset(mode);
  for (std::uint32_t i = 0; i < m_FadeRanges.m_u32Count; ++i)
    if (auto* fade = static_cast<CSpawnPoolRenderParam*>(m_FadeRanges.m_ppData[i])) fade->Reset(mode);
  if (mode == kModeLevel) {
    if (m_pTemplate) m_pTemplate->Reset(mode);
    for (std::uint32_t i = 1; i < m_u32InstanceCount; ++i)
      if (m_pInstances[i].m_pController) m_pInstances[i].m_pController->Reset(mode);
  }
  return 1;
}

std::int32_t CKSpawnPool::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!ReadRefArray(stream, &m_ShakePools, CKSpawnPoolParams::kTypeId, "spawn pool shake pools") ||
      !ReadRefArray(stream, &m_FadeRanges, CSpawnPoolRenderParam::kTypeId, "spawn pool fade ranges"))
    return 0;
  std::uint32_t count = 0;
  // An instance record holds at least its present word, controller and time.
  if (!stream->ReadValue(&m_u32Flags) || stream->ReadObjectRef(&m_pTemplate) < 4 || !stream->ReadCount(&count, 12)) {
    PC_LOG(Warn, kSpawnLog, "spawn pool: bad flags, template or instance count (offset %d)", stream->Tell());
    return 0;
  }
  FreeInstances();
  m_pInstances = AllocSpawnRecords<SpawnInstance>(count);
  if (!m_pInstances) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SpawnInstance& instance = m_pInstances[i];
    // Raised before the skeleton is read, so that FreeInstances also destroys a skeleton whose
    // controller or time is then cut off. Pointers not yet read are null from the allocation and
    // are skipped.
    m_u32InstanceCount = i + 1;
    if (!CAnimatedNode::ReadSkeleton(stream, mode, &instance.m_pRootFrame, &instance.m_pHierarchy, nullptr) ||
        stream->ReadObjectRef(&instance.m_pController) < 4 || !stream->ReadValue(&instance.m_fTime)) {
      PC_LOG(Warn, kSpawnLog, "spawn pool: instance %u cut off or unreadable (offset %d)", i, stream->Tell());
      return 0;
    }
    instance.m_u16Stamp = 0;
  }
  m_u32InstanceCount = count;
  m_u32NextInstance = 0;
  return 1;
}

// Runs once the template is loaded, since the animation comes from it. Without a template the
// controllers are given a null animation.
std::int32_t CKSpawnPool::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  GfxAnimation* animation = m_pTemplate ? m_pTemplate->GetAnimation() : nullptr;
  for (std::uint32_t i = 0; i < m_u32InstanceCount; ++i)
    if (m_pInstances[i].m_pController) m_pInstances[i].m_pController->SetAnimation(animation, 0.0f);
  return 1;
}

// Grows both arrays together and fills the gap with null, so one sector index fits both. Setting
// sector 3 on an array of one entry adds nulls at 1, 2 and 3, then fills 3; sectors 1 and 2 stay
// without shakes or fade.
bool CKSpawnPool::SetSector(std::uint32_t sector, CKSpawnPoolParams* shakes, CSpawnPoolRenderParam* fade) {
  for (CKPtrArray* array : {&m_ShakePools, &m_FadeRanges}) {
    if (sector >= array->m_u32Capacity && !ResizePtrArray(array, sector + 1)) return false;
    while (array->m_u32Count <= sector) array->m_ppData[array->m_u32Count++] = nullptr;
  }
  m_ShakePools.m_ppData[sector] = shakes;
  m_FadeRanges.m_ppData[sector] = fade;
  return true;
}

// Copies the records but not what they point to: the skeletons now belong to this pool and are
// destroyed by FreeInstances, so the caller must not free them.
bool CKSpawnPool::SetInstances(const SpawnInstance* instances, std::uint32_t count) {
  FreeInstances();
  m_pInstances = AllocSpawnRecords<SpawnInstance>(count);
  if (!m_pInstances) return false;
  for (std::uint32_t i = 0; i < count; ++i) m_pInstances[i] = instances[i];
  m_u32InstanceCount = count;
  return true;
}

CKSpawnPoolParams* CKSpawnPool::GetShakePool(std::uint32_t sector) const {
  return sector < m_ShakePools.m_u32Count ? static_cast<CKSpawnPoolParams*>(m_ShakePools.m_ppData[sector]) : nullptr;
}

CSpawnPoolRenderParam* CKSpawnPool::GetFadeRange(std::uint32_t sector) const {
  return sector < m_FadeRanges.m_u32Count ? static_cast<CSpawnPoolRenderParam*>(m_FadeRanges.m_ppData[sector])
                                          : nullptr;
}

// There is no matching release. With three instances the fourth node gets index 0 again and,
// unless times are stored, draws a new time for it, so the first node's animation jumps along.
std::int32_t CKSpawnPool::AcquireInstance(CAnimatedNode* node) {
  (void)node;
  if (m_u32InstanceCount == 0) return -1;
  if (m_u32NextInstance >= m_u32InstanceCount) m_u32NextInstance = 0;
  SpawnInstance& instance = m_pInstances[m_u32NextInstance];
  if (!(m_u32Flags & kSpawnPoolStoredTime) && instance.m_pController) {
    const float t = static_cast<float>(RandomInt()) * kRandomScale * instance.m_pController->GetDuration();
    instance.m_fTime = t;
    instance.m_pController->SetTime(t);
  }
  return static_cast<std::int32_t>(m_u32NextInstance++);
}

void CKSpawnPool::UpdateInstance(CAnimatedNode* node, CRenderPass** passes, CKClock* clock, std::int32_t index,
                                 GfxCamera* camera, float* outSphere) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32InstanceCount || !node) return;
  SpawnInstance& instance = m_pInstances[index];
  // Attached at every call and before the stamp test, because a node that finds the instance
  // already posed still needs its hierarchy to be drawn.
  node->SetHierarchyAndController(instance.m_pHierarchy, instance.m_pController, 0, 0);
  const std::uint16_t stamp = GetRenderFrameStamp();
  if (instance.m_u16Stamp == stamp) {
    // Another node posed the instance this frame: only its sphere moves here.
    const CKVector3 centre(instance.m_afSphere[0], instance.m_afSphere[1], instance.m_afSphere[2]);
    CKVector3 world;
    float radius = 0.0f;
    CSGMovable::TransformSphereToWorld(node, &world, &radius, &centre, instance.m_afSphere[3]);
    outSphere[0] = world.x;
    outSphere[1] = world.y;
    outSphere[2] = world.z;
    outSphere[3] = radius;
    return;
  }
  // With a stopped or missing clock the time stands still, but the pose and sphere are still
  // computed below.
  if (clock && clock->GetMode() == kClockRunning) {
    instance.m_fTime += clock->GetStep(0);
    if (instance.m_pController) instance.m_pController->SetTime(instance.m_fTime);
  }
  // Fills both spheres: the local one is kept in the instance for later nodes of this frame, the
  // world one belongs to this node alone.
  node->UpdateAnimation(passes, clock, instance.m_afSphere, outSphere, camera);
  instance.m_u16Stamp = stamp;
}

// Only looping shakes start with the sector; the others wait for a Start of their own. A sector
// beyond the array has no pool and is passed over.
void CKSpawnPool::RestartSectorShakes(std::uint32_t sector) {
  CKSpawnPoolParams* pool = GetShakePool(sector);
  if (pool && (pool->GetFlags() & kShakeLooping)) pool->Start(-1);
}

void CKSpawnPool::ResetShakes() {
  for (std::uint32_t i = 0; i < m_ShakePools.m_u32Count; ++i)
    if (auto* pool = static_cast<CKSpawnPoolParams*>(m_ShakePools.m_ppData[i])) pool->ResetAll();
}

// ---------------------------------------------------------------------------
// CSpawnManager

CSpawnManager::~CSpawnManager() {
  FreePools();
  if (m_pMovers) FreeMemory(m_pMovers);
  ReleasePtrArray(&m_ShakePools);
  ReleasePtrArray(&m_ThirdList);
}

// Frees the array of pointers only; the pools are level objects that live on.
void CSpawnManager::FreePools() {
  if (m_ppPools) FreeMemory(m_ppPools);
  m_ppPools = nullptr;
  m_u32PoolCount = 0;
}

// The mover records and their capacity are kept for the next level, where Load reuses them if they
// are large enough. Shutdown is what frees them.
void CSpawnManager::ReleaseData() {
  CKRenderable::ReleaseData();
  FreePools();
  m_ShakePools.m_u32Count = 0;
  m_ThirdList.m_u32Count = 0;
  m_u32MoverCount = 0;
}

std::int32_t CSpawnManager::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

void CSpawnManager::Init() {
  ResizePtrArray(&m_ShakePools, 2);
  ResizePtrArray(&m_ThirdList, 2);
  if (!m_pMovers) {
    m_pMovers = AllocSpawnRecords<SpawnMover>(2);
    m_u32MoverCapacity = m_pMovers ? 2 : 0;
  }
}

void CSpawnManager::Shutdown() {
  if (m_pMovers) FreeMemory(m_pMovers);
  m_pMovers = nullptr;
  m_u32MoverCapacity = 0;
  m_u32MoverCount = 0;
}

std::int32_t CSpawnManager::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadBase(stream, mode)) return 0;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
    PC_LOG(Warn, kSpawnLog, "spawn manager: bad pool count (offset %d)", stream->Tell());
    return 0;
  }
  FreePools();
  m_ppPools = static_cast<CKSpawnPool**>(AllocMemory(sizeof(CKSpawnPool*) * (count > 0 ? count : 1)));
  if (!m_ppPools) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    m_ppPools[i] = nullptr;
    // The entry is nulled before it is counted, so GetPool never answers an uninitialised pointer
    // when the load stops here.
    m_u32PoolCount = i + 1;
    if (stream->ReadObjectRef(&m_ppPools[i]) < 4) return 0;
  }
  m_u32PoolCount = count;
  if (!ReadRefArray(stream, &m_ShakePools, CKSpawnPoolParams::kTypeId, "spawn manager shake pools") ||
      !ReadRefArray(stream, &m_ThirdList, 0, "spawn manager object list"))
    return 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
    PC_LOG(Warn, kSpawnLog, "spawn manager: bad mover count (offset %d)", stream->Tell());
    return 0;
  }
  // A smaller or equal list reuses the old array. A larger one replaces it without copying, since
  // all movers are read anew.
  if (count > m_u32MoverCapacity) {
    if (m_pMovers) FreeMemory(m_pMovers);
    m_u32MoverCapacity = 0;
    m_pMovers = AllocSpawnRecords<SpawnMover>(count);
    if (!m_pMovers) return 0;
    m_u32MoverCapacity = count;
  }
  m_u32MoverCount = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SpawnMover& mover = m_pMovers[i];
    mover = SpawnMover{};
    if (stream->ReadObjectRef(&mover.m_pNode) < 4) {
      PC_LOG(Warn, kSpawnLog, "spawn manager: the stream ends in the movers (offset %d)", stream->Tell());
      return 0;
    }
    // Counted only after its node was read, so a cut-off list keeps just the complete movers.
    m_u32MoverCount = i + 1;
  }
  m_u32RenderFlags |= kSpawnFirstMoverUpdate;
  return 1;
}

bool CSpawnManager::SetPools(CKSpawnPool* const* pools, std::uint32_t count) {
  FreePools();
  m_ppPools = static_cast<CKSpawnPool**>(AllocMemory(sizeof(CKSpawnPool*) * (count > 0 ? count : 1)));
  if (!m_ppPools) return false;
  for (std::uint32_t i = 0; i < count; ++i) m_ppPools[i] = pools[i];
  m_u32PoolCount = count;
  return true;
}

// Capacity runs 2, 4, 8 and so on. Growing moves the records and frees the old array, so pointers
// taken from GetMover before the call must not be used after it.
bool CSpawnManager::AddMover(CSGMovable* node) {
  if (m_u32MoverCount >= m_u32MoverCapacity) {
    const std::uint32_t capacity = m_u32MoverCapacity ? m_u32MoverCapacity * 2 : 2;
    SpawnMover* grown = AllocSpawnRecords<SpawnMover>(capacity);
    if (!grown) return false;
    for (std::uint32_t i = 0; i < m_u32MoverCount; ++i) grown[i] = m_pMovers[i];
    if (m_pMovers) FreeMemory(m_pMovers);
    m_pMovers = grown;
    m_u32MoverCapacity = capacity;
  }
  m_pMovers[m_u32MoverCount++] = SpawnMover{node, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  // The new mover has no last position yet. The mark covers the whole list, so the older movers
  // also lose their direction for one update.
  m_u32RenderFlags |= kSpawnFirstMoverUpdate;
  return true;
}

void CSpawnManager::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                           float distanceSq) {
  (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  UpdateMovers();
  // Cleared only after UpdateMovers has read it. A direct call to UpdateMovers leaves the mark
  // set, and the next update gives zero directions again.
  m_u32RenderFlags &= ~kSpawnFirstMoverUpdate;
}

// Without a renderer the answer is true.
bool CSpawnManager::IsEnabled() {
  const CRenderer* renderer = GetRenderer();
  return !(renderer && (renderer->m_u32Flags & CRenderer::kSkip3D));
}

// A mover that went from (1, 0, 1) to (4, 0, 5) moved by (3, 0, 4) and gets direction (0.6, 0,
// 0.8). On the first update there is no earlier position, and a difference would point from the
// origin to the mover, so the direction is zero and only the position is recorded.
void CSpawnManager::UpdateMovers() {
  const bool first = (m_u32RenderFlags & kSpawnFirstMoverUpdate) != 0;
  for (std::uint32_t i = 0; i < m_u32MoverCount; ++i) {
    SpawnMover& mover = m_pMovers[i];
    if (!mover.m_pNode) continue;
    const CKVector3 position = *mover.m_pNode->GetWorldPosition();
    if (first) {
      mover.m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
    } else {
      GetVector3Difference(&mover.m_vDirection, &position, &mover.m_vLastPosition);
      NormalizeVector3(&mover.m_vDirection);
    }
    mover.m_vLastPosition = position;
  }
}

// Every pool is asked, since each holds its own entry for the sector; pools without a looping
// shake there do nothing.
void CSpawnManager::OnSectorLoaded(std::uint32_t sector) {
  for (std::uint32_t i = 0; i < m_u32PoolCount; ++i)
    if (m_ppPools[i]) m_ppPools[i]->RestartSectorShakes(sector);
}

void CSpawnManager::ResetShakes() {
  for (std::uint32_t i = 0; i < m_u32PoolCount; ++i)
    if (m_ppPools[i]) m_ppPools[i]->ResetShakes();
}
