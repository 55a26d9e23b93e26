// CParticlesNodeFx: the scene node that drives a particle emitter.
#include <cmath>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/geometry.h"
#include "render/node_fx.h"
#include "render/renderer.h"

namespace {

constexpr const char* kParticlesLog = "effects";
constexpr float kParticlesUnboundedRadius = 100000.0f;
// AfterLoad and SetEmitting(true) set both bits together. Switching off at run time clears the
// emit bit alone, so particles already out keep being updated until Update finds none left.
constexpr std::uint32_t kEmitterActiveAndEmit = kPrtEmitterActive | kPrtEmitterEmit;

// Gives null when the emitter, its class or the class's property table is missing, so callers can
// pass m_pEmitter unchecked and test just the result.
template <class T>
T* EmitterRecord(PrtEmitter* emitter, std::int32_t id) {
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

// Points the point list holds, from its record's size in the table.
std::int32_t PointListCapacity(PrtEmitter* emitter) {
  // No null checks here: callers must already hold a point list, which EmitterRecord hands out
  // after checking the same class and table pointers.
  const PrtPropertyTable* table = emitter->m_pClass->m_pTable;
  const std::int32_t index = PrtPropertyIndex(table, kPrtPropPointList);
  return index < 0 ? 0 : PrtAdvancedCapacity(kPrtPropPointList, table->m_pi32AlignedSizes[index]);
}

// Farthest distance from the centre of a w x h quad to its corner, so the value holds for any
// rotation of the particle: 3 x 4 gives 2.5.
float HalfDiagonal(float w, float h) { return 0.5f * std::sqrt(w * w + h * h); }

}  // namespace

// Drops the pointers without freeing anything, because AfterLoad merely borrowed them from the
// node's atomic.
void CParticlesNodeFx::ReleaseData() {
  m_pEmitter = nullptr;
  m_pPointList = nullptr;
  CNode::ReleaseData();
}

std::int32_t CParticlesNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKSceneNodeFx::Load(stream, mode)) return 0;
  // The read order must match Save: budget, rate, inheritance, four excluded bone numbers, extra
  // radius. A short read fails the load, but fields read before the cut keep their new values.
  if (!stream->ReadValue(&m_u8Budget) || !stream->ReadValue(&m_u8Rate) || !stream->ReadValue(&m_fInheritance) ||
      stream->Read(m_au8Excluded, 4) != 4 || !stream->ReadValue(&m_fExtraRadius)) {
    PC_LOG(Error, kParticlesLog, "particle node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // Neither value is in the record, so the movement history starts at the origin and at rest.
  m_PreviousPosition = CKVector3(0, 0, 0);
  m_Velocity = CKVector3(0, 0, 0);
  return 1;
}

std::int32_t CParticlesNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKSceneNodeFx::Save(stream, mode);
  stream->WriteValue(m_u8Budget);
  stream->WriteValue(m_u8Rate);
  stream->WriteValue(m_fInheritance);
  stream->Write(m_au8Excluded, 4);
  stream->WriteValue(m_fExtraRadius);
  // Makes the next Update that has points treat the budget as new and raise the emit bit again on
  // an emitting node.
  m_u32Flags |= kParticlesBudgetChanged;
  return 1;
}

// Binds the node to its atomic's first emitter and brings both into step. With a point list, the
// budget read by Load is replaced, either by 0 or by the emitter's own point count; without one,
// the loaded value stays.
std::int32_t CParticlesNodeFx::AfterLoad(std::uint32_t mode) {
  CKSceneNodeFx::AfterLoad(mode);
  GfxAtomic* atomic = FirstAtomic();
  m_pEmitter = atomic != nullptr ? PrtAtomicGetEmitters(atomic) : nullptr;
  m_pPointList = EmitterRecord<PrtPointList>(m_pEmitter, kPrtPropPointList);
  if (m_pPointList != nullptr) {
    if ((m_u32Flags & kParticlesEmptyBudget) != 0) {
      m_u8Budget = 0;
      m_u32Flags |= kParticlesBudgetChanged;
    } else {
      const std::int32_t points = m_pPointList->m_i32NumPoints;
      // The budget is one byte, so the count is clamped before the cast: 300 points become 255
      // instead of wrapping to 44, and a negative count becomes 0.
      m_u8Budget = static_cast<std::uint8_t>(points < 0 ? 0 : points > 255 ? 255 : points);
    }
  }
  // Update advances such a node only while Render draws it, so it starts with a huge sphere rather
  // than one that might keep it from being drawn.
  if (atomic != nullptr && (m_u32Flags & kParticlesAlwaysAdvance) == 0)
    atomic->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, kParticlesUnboundedRadius};
  if (m_pEmitter != nullptr) {
    // The node's flag decides here: whatever active and emit bits the emitter came with are
    // overwritten.
    if ((m_u32Flags & kParticlesEmitting) != 0)
      m_pEmitter->m_u32Flags |= kEmitterActiveAndEmit;
    else
      m_pEmitter->m_u32Flags &= ~kEmitterActiveAndEmit;
  }
  if (m_pPointList != nullptr) m_u32Flags |= kParticlesBudgetChanged;
  return 1;
}

// A true result also proves m_pEmitter is not null; Step and the end of Update rely on that.
bool CParticlesNodeFx::HasLiveParticles() const { return m_pEmitter != nullptr && m_pEmitter->m_i32NumParticles > 0; }

void CParticlesNodeFx::AddExtraRadius() {
  if (GfxAtomic* atomic = FirstAtomic()) atomic->m_BoundingSphere.m_fRadius += m_fExtraRadius;
}

// Ends the effect at once by stopping emission and ageing the live particles past their end.
// Without live particles it returns before touching the flags, so an emitting node goes on
// emitting.
void CParticlesNodeFx::Step() {
  if (!HasLiveParticles()) return;
  m_u32Flags &= ~kParticlesEmitting;
  // Must be cleared before the long update below, which would otherwise have emission time to fill
  // with new particles.
  m_pEmitter->m_u32Flags &= ~kPrtEmitterEmit;
  // With a life of 2 and a bias of 0.5 the step is 5. An emitter without the standard record gets
  // a step of 0.
  const PrtStdEmitter* standard = EmitterRecord<PrtStdEmitter>(m_pEmitter, kPrtEmitterPropStandard);
  // Twice the longest life: every live particle ends at the next update.
  PrtUpdateRecord update{standard != nullptr ? 2.0f * (standard->m_fLife + standard->m_fLifeBias) : 0.0f};
  PrtAtomicUpdateEmitters(FirstAtomic(), &update);
  AddExtraRadius();
}

void CParticlesNodeFx::SetEmitting(bool on) {
  // The node's flag is kept even without an emitter; AfterLoad copies it over once one is bound.
  m_u32Flags = on ? (m_u32Flags | kParticlesEmitting) : (m_u32Flags & ~kParticlesEmitting);
  if (m_pEmitter == nullptr) return;
  if (on)
    m_pEmitter->m_u32Flags |= kEmitterActiveAndEmit;
  else
    m_pEmitter->m_u32Flags &= ~kPrtEmitterEmit;
}

// Writes the size to the standard record and, where there is one, to the particle tank. Without a
// standard record nothing changes, not even the tank or the radius.
void CParticlesNodeFx::SetParticleSize(float width, float height) {
  PrtStdEmitter* standard = EmitterRecord<PrtStdEmitter>(m_pEmitter, kPrtEmitterPropStandard);
  if (standard == nullptr) return;
  standard->m_afSize[0] = width;
  standard->m_afSize[1] = height;
  const PrtTankRecord* record = EmitterRecord<PrtTankRecord>(m_pEmitter, kPrtEmitterPropTank);
  if (record != nullptr && record->m_pTank != nullptr) {
    if (GfxParticleTankInfo* info = GfxParticleTankGetData(record->m_pTank)) {
      info->m_afSize[0] = width;
      info->m_afSize[1] = height;
      info->m_u32UpdateFlags |= 0x4000;
    }
  }
  // Has to come last, since the radius may be taken from the tank size written just above.
  ComputeEmitterRadius();
}

// Queues a point for the next emitter update. It refuses a null point and stops at the queue limit
// or the room in the emitter's record, whichever is lower. The point list is tested first because
// PointListCapacity needs its emitter.
bool CParticlesNodeFx::AddEmitPoint(const CKVector3* point, const CKVector3* direction) {
  if (m_pPointList == nullptr || point == nullptr || m_u8QueuedPoints >= kParticlesMaxQueuedPoints ||
      m_u8QueuedPoints >= PointListCapacity(m_pEmitter))
    return false;
  // Positions are packed x, y, z, so with two points queued the third starts at float 6.
  float* to = m_pPointList->m_pfPositions + 3 * m_u8QueuedPoints;
  to[0] = point->x;
  to[1] = point->y;
  to[2] = point->z;
  // Directions are optional on both sides; when one is missing, the slot keeps the direction it
  // already had.
  if (direction != nullptr && m_pPointList->m_pfDirections != nullptr) {
    float* dir = m_pPointList->m_pfDirections + 3 * m_u8QueuedPoints;
    dir[0] = direction->x;
    dir[1] = direction->y;
    dir[2] = direction->z;
  }
  ++m_u8QueuedPoints;
  // The queue takes over the budget: after an update has reset the queue, the first new point
  // makes the budget 1, whatever it was before.
  m_u8Budget = m_u8QueuedPoints;
  m_u32Flags |= kParticlesBudgetChanged;
  return true;
}

// Finds the half diagonal of the largest particle, which AddExtraRadius adds to the bounding
// sphere. Size keys take precedence, then the start and end sizes, then the tank; with none of
// them the radius stays 0.
void CParticlesNodeFx::ComputeEmitterRadius() {
  m_fExtraRadius = 0.0f;
  if (m_pEmitter == nullptr) return;
  const PrtSizeProperty* size = EmitterRecord<PrtSizeProperty>(m_pEmitter, kPrtEmitterPropSize);
  // Reads size without a check, so both callers test it for null first.
  auto standardSize = [size] {
    return std::fmax(HalfDiagonal(size->m_afStart[0], size->m_afStart[1]),
                     HalfDiagonal(size->m_afEnd[0], size->m_afEnd[1]));
  };
  if (const PrtKeyRecord* keys = EmitterRecord<PrtKeyRecord>(m_pEmitter, kPrtPropSizeKeys);
      keys != nullptr && keys->m_pfKeys != nullptr) {
    // With keys present the start and end sizes still count: a start of 3 x 4 gives 2.5, and a key
    // of 6 x 8 raises the result to 5.
    float radius = size != nullptr ? standardSize() : 0.0f;
    const auto* key = reinterpret_cast<const PrtSizeKey*>(keys->m_pfKeys);
    for (std::int32_t i = 0; i < keys->m_i32NumKeys; ++i)
      radius = std::fmax(radius, HalfDiagonal(key[i].m_afSize[0], key[i].m_afSize[1]));
    m_fExtraRadius = radius;
  } else if (size != nullptr) {
    m_fExtraRadius = standardSize();
  } else if (const PrtTankRecord* record = EmitterRecord<PrtTankRecord>(m_pEmitter, kPrtEmitterPropTank);
             record != nullptr && record->m_pTank != nullptr) {
    if (const GfxParticleTankInfo* info = GfxParticleTankGetData(record->m_pTank))
      m_fExtraRadius = HalfDiagonal(info->m_afSize[0], info->m_afSize[1]);
  }
}

// Fills the point list from the parent's bone positions and returns how many were written. Update
// calls it after checking that there is a point list and that the parent is a CAnimatedNode, which
// the cast depends on.
std::uint32_t CParticlesNodeFx::PlaceOnBones() {
  const auto* parent = static_cast<const CAnimatedNode*>(m_pParent);
  const std::int32_t boneCount = parent->GetBoneCount();
  const std::int32_t capacity = PointListCapacity(m_pEmitter);
  // The smallest of budget, bone count and list capacity wins: budget 10, 6 bones and room for 8
  // give 6 tries.
  std::int32_t count = m_u8Budget < boneCount ? m_u8Budget : boneCount;
  if (count > capacity) count = capacity;
  if (count < 0) count = 0;
  const std::int32_t wanted = count;
  std::int32_t written = 0;
  for (std::int32_t i = 0; i < wanted; ++i) {
    // Random picks scale the draw to the bone count, with 20 bones and a draw of 16384 giving bone
    // 10, and may repeat a bone. Otherwise the bones run downwards from wanted - 1, so 4 tries
    // visit 3, 2, 1, 0. The 64-bit product cannot overflow.
    const std::int32_t bone = (m_u32Flags & kParticlesRandomBones) != 0
                                  ? static_cast<std::int32_t>(static_cast<std::int64_t>(boneCount) * RandomInt() / 32768)
                                  : wanted - 1 - i;
    bool excluded = false;
    for (std::uint8_t skip : m_au8Excluded) excluded = excluded || skip == bone;
    const CKMatrix* matrix = excluded ? nullptr : parent->GetBoneMatrix(static_cast<std::uint8_t>(bone));
    if (matrix == nullptr) {
      // A skipped bone is not replaced by another one, so the count shrinks: 6 tries with 2
      // excluded bones leave 4 points.
      --count;
      continue;
    }
    // Advances just for bones that were used, which keeps the positions packed without gaps.
    float* to = m_pPointList->m_pfPositions + 3 * written++;
    to[0] = matrix->pos.x;
    to[1] = matrix->pos.y;
    to[2] = matrix->pos.z;
  }
  if (count != m_u8Budget) m_u32Flags |= kParticlesBudgetChanged;
  return static_cast<std::uint32_t>(count);
}

void CParticlesNodeFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                              std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  GfxAtomic* atomic = FirstAtomic();
  const float clockStep = ScaledStep(clock);
  const CKVector3 position = *GetWorldPosition();
  // 1. Inactive: nothing drawn, the children not visited.
  if (IsFrozen() || m_pEmitter == nullptr || atomic == nullptr || (m_pEmitter->m_u32Flags & kPrtEmitterActive) == 0 ||
      ((m_u32Flags & kParticlesEmitting) == 0 && !HasLiveParticles())) {
    if (m_pPointList != nullptr && (m_u32Flags & kParticlesEmptyBudget) != 0) {
      m_u8Budget = 0;
      m_u32Flags |= kParticlesBudgetChanged;
    }
    if ((m_u32Flags & kParticlesInherit) != 0) {
      // Movement is tracked while inactive too, so a node that wakes up does not inherit the whole
      // distance it travelled meanwhile. A zero step would divide by zero, hence the rest
      // velocity.
      if (clockStep != 0.0f) {
        GetVector3Difference(&m_Velocity, &position, &m_PreviousPosition);
        m_Velocity.DivideBy(clockStep);
      } else {
        m_Velocity = CKVector3(0, 0, 0);
      }
      m_PreviousPosition = position;
    }
    return;
  }
  // 2. The step.
  if ((m_u32Flags & kParticlesClockStep) != 0) {
    const std::uint32_t mode = ClockMode(clock);
    const bool runs = mode == kClockRunning ||
                      ((mode == kClockPaused || mode == kClockStopped) && (m_u32Flags & kParticlesAdvanceStopped) != 0);
    // Other clock modes give a step of 0. Without kParticlesClockStep, m_fStep keeps the value it
    // already had.
    m_fStep = runs ? clockStep : 0.0f;
  }
  // 3. Visibility: a node seen before advances only while drawn; one never
  // drawn is pre-warmed below.
  bool prewarm = false;
  bool drawnNow = false;
  // Emitters with a point list skip this test, and so advance unseen, unless their budget is
  // multiplied by the rate.
  if ((m_u32Flags & kParticlesAlwaysAdvance) == 0 &&
      (m_pPointList == nullptr || (m_u32Flags & kParticlesBudgetTimesRate) != 0)) {
    if (m_u16FrameStamp != 0) {
      // Drawn before the emitter update, so the frame shows the particles as the previous update
      // left them. If nothing was drawn the emitter stands still, and queued points and a pending
      // one-shot wait for a later call.
      if (Render(passes, clock, camera) == 0) {
        UpdateChildren(passes, clock, camera);
        return;
      }
      m_u16FrameStamp = GetRenderFrameStamp();
      drawnNow = true;
    } else {
      // Stamped although nothing is drawn yet, so that the pre-warm does not run again next time.
      m_u16FrameStamp = GetRenderFrameStamp();
      prewarm = true;
    }
  }
  PrtStdEmitter* standard = EmitterRecord<PrtStdEmitter>(m_pEmitter, kPrtEmitterPropStandard);
  // 4. Velocity inheritance; the emitter's own values come back after its update.
  bool inherited = false;
  GfxV3d savedForce{}, savedDirection{};
  float savedSpeed = 0.0f;
  if ((m_u32Flags & kParticlesInherit) != 0 && m_fStep != 0.0f && standard != nullptr) {
    savedForce = standard->m_Force;
    savedDirection = standard->m_Direction;
    savedSpeed = standard->m_fSpeed;
    inherited = true;
    CKVector3 v;
    GetVector3Difference(&v, &position, &m_PreviousPosition);
    v.DivideBy(m_fStep);
    CKVector3 dv;
    GetVector3Difference(&dv, &v, &m_Velocity);
    // Moving 2 units in a step of 0.5 gives v = 4; with an earlier velocity of 1 the change is 3,
    // and an inheritance of 0.5 adds 3 * 0.5 / 0.5 = 3 to the force.
    AddScaledVector3(CKVector3::From(&standard->m_Force), &dv, m_fInheritance / m_fStep);
    m_Velocity = v;
    m_PreviousPosition = position;
    CKVector3 worldInherited = v;
    Vec3Scale(&worldInherited, m_fInheritance);
    CKVector3 local;
    // The emission direction is in the node's own space, so the world velocity is rotated into it
    // before the two are added.
    GetWorldMatrix()->InverseRotateVectors(&local, &worldInherited, 1);
    // Direction and speed are joined into one vector, added to, and split again: (0, 1, 0) at
    // speed 3 plus (4, 0, 0) gives speed 5 and direction (0.8, 0.6, 0).
    CKVector3 sum(standard->m_Direction.x * standard->m_fSpeed, standard->m_Direction.y * standard->m_fSpeed,
                  standard->m_Direction.z * standard->m_fSpeed);
    AccumulateVector3(&sum, &local);
    const float speed = GetVector3Length(&sum);
    standard->m_fSpeed = speed;
    // A zero sum has no direction to normalise, so the old direction stays and the speed is 0.
    if (speed > 0.0f) {
      sum.DivideBy(speed);
      standard->m_Direction = sum;
    }
  }
  // 5. Emission points on the parent's bones.
  std::uint32_t count = m_u8Budget;
  if (m_pPointList != nullptr && (m_u32Flags & kParticlesFromBones) != 0 && m_pParent != nullptr &&
      m_pParent->IsKindOf(CAnimatedNode::kTypeId))
    count = PlaceOnBones();
  // 6. The point count and the particles per emission.
  if (m_pPointList != nullptr) {
    if (count != 0) {
      const bool changed = (m_u32Flags & kParticlesBudgetChanged) != 0;
      m_u32Flags &= ~kParticlesBudgetChanged;
      // Brings emission back after an empty budget had cleared the bit below; AddEmitPoint marks
      // the change that triggers it.
      if (changed && (m_u32Flags & kParticlesEmitting) != 0) m_pEmitter->m_u32Flags |= kPrtEmitterEmit;
      m_pPointList->m_i32NumPoints = static_cast<std::int32_t>(count);
      // A budget of 4 with a rate of 5 gives 20 particles per emission when multiplied, otherwise
      // 5.
      if (standard != nullptr)
        standard->m_i32PerEmission =
            static_cast<std::int32_t>((m_u32Flags & kParticlesBudgetTimesRate) != 0 ? count * m_u8Rate : m_u8Rate);
    } else {
      if (standard != nullptr) standard->m_i32PerEmission = 0;
      m_pPointList->m_i32NumPoints = 0;
      m_pEmitter->m_u32Flags &= ~kPrtEmitterEmit;
      // Particles still alive need the emitter update below even with no points. Without them the
      // call ends here, and the borrowed force, direction and speed must be put back first.
      if (!HasLiveParticles()) {
        if (inherited) {
          standard->m_Force = savedForce;
          standard->m_Direction = savedDirection;
          standard->m_fSpeed = savedSpeed;
        }
        UpdateChildren(passes, clock, camera);
        return;
      }
    }
  }
  // 7. The emitter update: the emission gap to pre-warm, then the step or the burst.
  if (prewarm && standard != nullptr) {
    PrtUpdateRecord warm{standard->m_fGap};
    PrtAtomicUpdateEmitters(atomic, &warm);
    AddExtraRadius();
  }
  if ((m_u32Flags & kParticlesOneShot) != 0 && standard != nullptr) {
    // Setting the next emission time to the step makes one emission fall due within this update.
    // The old time is restored afterwards, and both flags are cleared so that the burst does not
    // repeat.
    const float savedNext = standard->m_fNextEmitTime;
    standard->m_fNextEmitTime = m_fStep;
    PrtUpdateRecord burst{m_fStep};
    PrtAtomicUpdateEmitters(atomic, &burst);
    standard->m_fNextEmitTime = savedNext;
    m_u32Flags &= ~(kParticlesOneShot | kParticlesEmitting);
    m_pEmitter->m_u32Flags &= ~kPrtEmitterEmit;
  } else {
    PrtUpdateRecord update{m_fStep};
    PrtAtomicUpdateEmitters(atomic, &update);
  }
  AddExtraRadius();
  // The queued points went out with this update.
  m_u8QueuedPoints = 0;
  // Skipping this would pile the inherited velocity onto the emitter's own values on every call.
  if (inherited) {
    standard->m_Force = savedForce;
    standard->m_Direction = savedDirection;
    standard->m_fSpeed = savedSpeed;
  }
  // 8. Budget emptied; a switched-off emitter without particles goes inactive.
  if (m_pPointList != nullptr && (m_u32Flags & kParticlesEmptyBudget) != 0) {
    m_u8Budget = 0;
    m_u32Flags |= kParticlesBudgetChanged;
  }
  // With the active bit gone, the next Update takes the early return of step 1 until emission is
  // switched on again.
  if ((m_u32Flags & kParticlesEmitting) == 0 && !HasLiveParticles()) m_pEmitter->m_u32Flags &= ~kPrtEmitterActive;
  // 9. Submitted once per frame.
  if (HasLiveParticles() && !drawnNow) {
    if (Render(passes, clock, camera) == 1) m_u16FrameStamp = GetRenderFrameStamp();
  }
  UpdateChildren(passes, clock, camera);
}
