/*
 * Fires particle bursts from one scene node, with emitter settings that can differ per burst.
 * CaptureDefaults has to run before the first Emit, because Emit begins by writing the saved
 * settings back into the emitter. From there a node with a point list gets the position at once,
 * while for another node the burst goes on a linked queue that Advance empties by one burst a
 * frame. Queue entries are borrowed from a size pool and are given back by Advance or DropQueued.
 */
#include "fx/particles_cpnt.h"

#include "core/io/stream.h"
#include "core/runtime/shared_vectors.h"
#include "core/runtime/size_pool.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/os/log.h"
#include "render/node_fx.h"

namespace {

constexpr const char* kParticlesCpntLog = "fx";
constexpr std::uint32_t kParticlesCpntEmitBits = kPrtEmitterActive | kPrtEmitterEmit;  // 0x0A
constexpr std::uint32_t kParticlesCpntHidden = kSGFlagFrozen;

// The smallest size pool whose elements hold a T.
template <class T>
constexpr std::uint32_t ParticlesCpntPoolFor() {
  // Takes the first pool that fits, so the result is the smallest only while the pools are ordered
  // by rising element size. When none fits it returns kSizePoolCount, which the static_assert in
  // Emit turns into a build error.
  for (std::uint32_t pool = 0; pool < kSizePoolCount; ++pool)
    if (SizePoolElementSize(pool) >= sizeof(T)) return pool;
  return kSizePoolCount;
}
constexpr std::uint32_t kParticlesBurstPool = ParticlesCpntPoolFor<ParticleBurst>();

// Finds a property record through the offset table of the emitter's class, so an emitter without a
// class or table yields null. Callers must test the result before use.
template <class T>
T* ParticlesCpntRecord(PrtEmitter* emitter, std::int32_t id) {
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

PrtStdEmitter* ParticlesCpntStandard(const CParticlesNodeFx* node) {
  return node != nullptr ? ParticlesCpntRecord<PrtStdEmitter>(node->GetEmitter(), kPrtEmitterPropStandard) : nullptr;
}
PrtSizeProperty* ParticlesCpntSizes(const CParticlesNodeFx* node) {
  return node != nullptr ? ParticlesCpntRecord<PrtSizeProperty>(node->GetEmitter(), kPrtEmitterPropSize) : nullptr;
}

void ParticlesCpntCopy(GfxV3d* to, const CKVector3& from) { *to = GfxV3d{from.x, from.y, from.z}; }
CKVector3 ParticlesCpntVector(const GfxV3d& from) { return CKVector3(from.x, from.y, from.z); }

// The node's frame matrix takes the position; it is no longer the identity.
void ParticlesCpntMoveFrame(CParticlesNodeFx* node, const CKVector3& position) {
  CKMatrix* matrix = node->GetModellingMatrix();
  if (matrix == nullptr) return;
  SetMatrixPos(matrix, &position);
  // With the identity bit left set, code that trusts the flag could skip the matrix and lose the
  // new position.
  matrix->type &= ~kGfxMatrixIdentity;
  // The matrix was changed in place, behind the frame's back, so the frame has to be told to
  // update what it derives from it.
  MarkFrameDirty(node->GetFrame());
}

}  // namespace

CKParticlesCpnt::~CKParticlesCpnt() { DropQueued(); }

std::int32_t CKParticlesCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (stream->ReadObjectRef(&m_pNode) == 0) {
    PC_LOG(Error, kParticlesCpntLog, "particle component record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

// Without a standard property nothing is captured and the earlier saved values stay.
void CKParticlesCpnt::CaptureDefaults() {
  const PrtStdEmitter* standard = ParticlesCpntStandard(m_pNode);
  if (standard == nullptr) return;
  Defaults& d = m_Defaults;
  d.m_u32EmissionCount = static_cast<std::uint32_t>(standard->m_i32PerEmission);
  d.m_u32EmissionBias = static_cast<std::uint32_t>(standard->m_i32PerEmissionBias);
  d.m_EmitterSize = ParticlesCpntVector(standard->m_BoxHalfSize);
  d.m_Direction = ParticlesCpntVector(standard->m_Direction);
  d.m_DirectionBias = ParticlesCpntVector(standard->m_DirectionBias);
  d.m_fSpeed = standard->m_fSpeed;
  d.m_fSpeedBias = standard->m_fSpeedBias;
  if (const PrtSizeProperty* sizes = ParticlesCpntSizes(m_pNode)) {
    for (int i = 0; i < 2; ++i) {
      d.m_afStartSize[i] = sizes->m_afStart[i];
      d.m_afEndSize[i] = sizes->m_afEnd[i];
      d.m_afStartBias[i] = sizes->m_afStartBias[i];
      d.m_afEndBias[i] = sizes->m_afEndBias[i];
    }
  } else {
    // Without a size property there is a single particle size. It is kept in the start size, where
    // RestoreDefaults looks for it in the same case; end sizes and biases are not touched.
    d.m_afStartSize[0] = standard->m_afSize[0];
    d.m_afStartSize[1] = standard->m_afSize[1];
  }
  d.m_Force = ParticlesCpntVector(standard->m_Force);
}

// Mirrors CaptureDefaults field by field: a setting added to one needs adding to the other, or an
// override of it would carry over into later bursts.
void CKParticlesCpnt::RestoreDefaults() {
  PrtStdEmitter* standard = ParticlesCpntStandard(m_pNode);
  if (standard == nullptr) return;
  const Defaults& d = m_Defaults;
  standard->m_i32PerEmission = static_cast<std::int32_t>(d.m_u32EmissionCount);
  standard->m_i32PerEmissionBias = static_cast<std::int32_t>(d.m_u32EmissionBias);
  ParticlesCpntCopy(&standard->m_BoxHalfSize, d.m_EmitterSize);
  ParticlesCpntCopy(&standard->m_Direction, d.m_Direction);
  ParticlesCpntCopy(&standard->m_DirectionBias, d.m_DirectionBias);
  standard->m_fSpeed = d.m_fSpeed;
  standard->m_fSpeedBias = d.m_fSpeedBias;
  if (PrtSizeProperty* sizes = ParticlesCpntSizes(m_pNode)) {
    for (int i = 0; i < 2; ++i) {
      sizes->m_afStart[i] = d.m_afStartSize[i];
      sizes->m_afEnd[i] = d.m_afEndSize[i];
      sizes->m_afStartBias[i] = d.m_afStartBias[i];
      sizes->m_afEndBias[i] = d.m_afEndBias[i];
    }
    // The sizes were written directly into the record, so the radius is worked out again from
    // them.
    m_pNode->ComputeEmitterRadius();
  } else {
    m_pNode->SetParticleSize(d.m_afStartSize[0], d.m_afStartSize[1]);
  }
  ParticlesCpntCopy(&standard->m_Force, d.m_Force);
}

// Fields whose bit is clear keep what the emitter holds. Flags 0x21, for example, change the
// emission count and the speed and nothing else.
void CKParticlesCpnt::ApplyOverrides(const ParticleOverrides* overrides) {
  PrtStdEmitter* standard = ParticlesCpntStandard(m_pNode);
  if (overrides == nullptr || standard == nullptr) return;
  const ParticleOverrides& o = *overrides;
  const std::uint32_t flags = o.m_u32Flags;
  if ((flags & kOverrideEmissionCount) != 0) standard->m_i32PerEmission = static_cast<std::int32_t>(o.m_u32EmissionCount);
  if ((flags & kOverrideEmissionBias) != 0)
    standard->m_i32PerEmissionBias = static_cast<std::int32_t>(o.m_u32EmissionBias);
  if ((flags & kOverrideEmitterSize) != 0) ParticlesCpntCopy(&standard->m_BoxHalfSize, o.m_EmitterSize);
  if ((flags & kOverrideDirection) != 0) ParticlesCpntCopy(&standard->m_Direction, o.m_Direction);
  if ((flags & kOverrideDirectionBias) != 0) ParticlesCpntCopy(&standard->m_DirectionBias, o.m_DirectionBias);
  if ((flags & kOverrideSpeed) != 0) standard->m_fSpeed = o.m_fSpeed;
  if ((flags & kOverrideSpeedBias) != 0) standard->m_fSpeedBias = o.m_fSpeedBias;
  // One bit covers all eight size values, so a caller who sets it must fill them all; those left
  // out are written as 0. Without a size property just the start width and height count.
  if ((flags & kOverrideSizes) != 0) {
    if (PrtSizeProperty* sizes = ParticlesCpntSizes(m_pNode)) {
      sizes->m_afStart[0] = o.m_fStartWidth;
      sizes->m_afStart[1] = o.m_fStartHeight;
      sizes->m_afStartBias[0] = o.m_fStartWidthBias;
      sizes->m_afStartBias[1] = o.m_fStartHeightBias;
      sizes->m_afEnd[0] = o.m_fEndWidth;
      sizes->m_afEnd[1] = o.m_fEndHeight;
      sizes->m_afEndBias[0] = o.m_fEndWidthBias;
      sizes->m_afEndBias[1] = o.m_fEndHeightBias;
      m_pNode->ComputeEmitterRadius();
    } else {
      m_pNode->SetParticleSize(o.m_fStartWidth, o.m_fStartHeight);
    }
  }
  if ((flags & kOverrideForce) != 0) ParticlesCpntCopy(&standard->m_Force, o.m_Force);
}

void CKParticlesCpnt::Emit(const CKVector3& position, const CKVector3* direction,
                           const ParticleOverrides* overrides) {
  // Undoes the overrides of an earlier burst, so that this one starts from the level's settings.
  RestoreDefaults();
  if (m_pNode != nullptr && m_pNode->GetPointList() != nullptr) {
    ApplyOverrides(overrides);
    // Emission is switched on in both the node and its emitter, and the hidden flag goes, but just
    // when the node is not emitting yet.
    if ((m_pNode->GetFlags() & kParticlesEmitting) == 0) {
      m_pNode->SetFlags((m_pNode->GetFlags() & ~kParticlesCpntHidden) | kParticlesEmitting);
      if (PrtEmitter* emitter = m_pNode->GetEmitter()) emitter->m_u32Flags |= kParticlesCpntEmitBits;
    }
    // Refused past 64 points a frame (or past what the point list holds).
    m_pNode->AddEmitPoint(&position, direction);
    // The points are world positions: the node's frame sits at the origin.
    ParticlesCpntMoveFrame(m_pNode, CKVector3(0, 0, 0));
    return;
  }
  static_assert(kParticlesBurstPool < kSizePoolCount, "no size pool holds a burst");
  auto* burst = static_cast<ParticleBurst*>(g_SizePools[kParticlesBurstPool].Take());
  // The burst is dropped when the pool has nothing to give; the queue stays as it was.
  if (burst == nullptr) {
    PC_LOG(Error, kParticlesCpntLog, "no memory for a particle burst");
    return;
  }
  // No constructor runs on the pool's memory, so all four fields must be assigned here.
  burst->m_Position = position;
  // A missing direction is stored as zero, which PlaceEmitter reads as "keep the present
  // orientation".
  burst->m_Direction = direction != nullptr ? *direction : CKVector3(0, 0, 0);
  // The pointer is kept, not the contents, so the record must outlive the wait in the queue. On
  // the point-list path it is read during the call.
  burst->m_pOverrides = overrides;
  burst->m_pNext = m_pQueue;
  m_pQueue = burst;
}

void CKParticlesCpnt::Advance(float frameLength) {
  (void)frameLength;
  // Without a node the queue is left as it is; its bursts wait for a node or for DropQueued.
  if (m_pNode == nullptr) return;
  const bool points = m_pNode->GetPointList() != nullptr;
  if (points) m_pNode->SetFlags(m_pNode->GetFlags() | kParticlesEmptyBudget);
  ParticleBurst* head = m_pQueue;
  const PrtEmitter* emitter = m_pNode->GetEmitter();
  const bool live = emitter != nullptr && emitter->m_i32NumParticles > 0;
  // A node without a point list is hidden once no particle lives and no burst waits. After the
  // last burst it therefore stays visible until its particle count falls to 0.
  const bool hide = !points && !live && head == nullptr;
  m_pNode->SetFlags(hide ? (m_pNode->GetFlags() | kParticlesCpntHidden) : (m_pNode->GetFlags() & ~kParticlesCpntHidden));
  if (head == nullptr) return;
  // One burst is used per frame, from the front: bursts queued as A, B, C are placed as C, B, A
  // over three frames. The settings go in before PlaceEmitter switches emission on.
  ApplyOverrides(head->m_pOverrides);
  PlaceEmitter(m_pNode, head->m_Position, &head->m_Direction);
  // The link is read and the burst unhooked before it goes back, since its memory belongs to the
  // pool after Give.
  m_pQueue = head->m_pNext;
  g_SizePools[kParticlesBurstPool].Give(head);
}

void CKParticlesCpnt::DropQueued() {
  // Bounded by the pool: every burst in the queue was taken once.
  while (m_pQueue != nullptr) {
    // Read before Give, for after it the burst may no longer be touched.
    ParticleBurst* next = m_pQueue->m_pNext;
    g_SizePools[kParticlesBurstPool].Give(m_pQueue);
    m_pQueue = next;
  }
}

std::uint32_t CKParticlesCpnt::QueuedCount() const {
  std::uint32_t count = 0;
  for (const ParticleBurst* burst = m_pQueue; burst != nullptr; burst = burst->m_pNext) ++count;
  return count;
}

void CKParticlesCpnt::PlaceEmitter(CParticlesNodeFx* node, const CKVector3& position, const CKVector3* direction) {
  if (node == nullptr) return;
  ParticlesCpntMoveFrame(node, position);
  // A zero vector has no direction to turn to, so the node keeps its orientation.
  if (direction != nullptr && (direction->x != 0.0f || direction->y != 0.0f || direction->z != 0.0f)) {
    const CKVector3 up(0, 1, 0);
    // A direction such as (0,-1,0) lies along the up axis and leaves the sideways axis undefined.
    // If the first attempt is refused, the x axis serves as the second reference; no direction is
    // parallel to both.
    if (!node->OrientAtUp(direction, &up)) {
      const CKVector3 right(1, 0, 0);
      node->OrientAtUp(direction, &right);
    }
  }
  // The one-shot flag is set again with each placement, together with the emitting flag, and the
  // emitter's own bits follow.
  node->SetFlags(node->GetFlags() | kParticlesOneShot | kParticlesEmitting);
  if (PrtEmitter* emitter = node->GetEmitter()) emitter->m_u32Flags |= kParticlesCpntEmitBits;
}
