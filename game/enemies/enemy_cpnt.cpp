/*
 * Reads the enemies' tuning and sector references from the level stream and owns the tables
 * allocated for them. Loading does its work in kModeLevel only and answers 1 at once in other
 * modes. The order of the reads is the record format, so reads must not be moved even where the
 * members are declared in another order. The two classes that own memory release the old contents
 * before loading and again on failure, which lets a component be loaded repeatedly.
 */
#include "game/enemies/enemy_cpnt.h"

#include <cstring>
#include <new>

#include "audio/sekens.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/runtime/memory.h"
#include "fx/fx_node.h"
#include "game/enemies/projectile.h"
#include "game/mechanisms/bonus_data.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kEnemyCpntLog = "enemies";

// Zero and negative results of ReadObjectRef both count as failure. The template lets every field
// keep its own pointer type.
template <class T>
bool ReadTypedRef(CKStream* stream, T** field) {
  return stream->ReadObjectRef(field) > 0;
}

// Stops at the first failed read, and fields before it keep their new values. The order of the
// pointer array is the order in the stream.
bool ReadFloats(CKStream* stream, float* const* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!stream->ReadValue(fields[i])) return false;
  }
  return true;
}


}  // namespace

// ---- CKEnemyCpnt ---------------------------------------------------------------------------------

std::int32_t CKEnemyCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream == nullptr) return 0;
  // The short circuit keeps the movement record from being read when the word before it is already
  // missing.
  if (!stream->ReadValue(&m_u32FirstWord) || m_Move.Load(stream, mode) == 0) {
    PC_LOG(Error, kEnemyCpntLog, "enemy component: the record is cut short");
    return 0;
  }
  return 1;
}

// ---- CKZqEnemyCpnt -------------------------------------------------------------------------------

CKZqEnemyCpnt::~CKZqEnemyCpnt() { ReleaseData(); }

// The attacks are freed without running destructors, which is enough because they hold plain
// values and a launcher they do not own. Capacity goes back to 1 although the pointer is null, so
// only the count tells whether an entry may be read.
void CKZqEnemyCpnt::ReleaseData() {
  FreeMemory(m_pAttacks);
  m_pAttacks = nullptr;
  m_u32AttackCapacity = 1;
  m_u32AttackCount = 0;
}

bool CKZqEnemyCpnt::SetAttacks(const CKEnemyAttack* attacks, std::uint32_t count) {
  // The old table goes before the new one is copied, so the source must not point into this
  // component's own table.
  ReleaseData();
  if (count == 0) return true;
  void* block = AllocMemory(sizeof(CKEnemyAttack) * count);
  if (block == nullptr) return false;
  m_pAttacks = static_cast<CKEnemyAttack*>(block);
  // AllocMemory returns raw storage, so each entry is constructed in place.
  for (std::uint32_t i = 0; i < count; ++i) new (&m_pAttacks[i]) CKEnemyAttack(attacks[i]);
  m_u32AttackCapacity = count;
  m_u32AttackCount = count;
  return true;
}

bool CKZqEnemyCpnt::InBand(std::uint8_t band, float distance) const {
  if (band >= kBands) return false;
  const float low = band == 0 ? 0.0f : m_afAttackRanges[band - 1];
  // Both ends are open. With ranges 2, 5 and 9, a distance of 3 lies in band 1, while exactly 2
  // lies in neither band 0 nor band 1.
  return distance > low && distance < m_afAttackRanges[band];
}

std::int32_t CKZqEnemyCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  // The base record comes first in the stream. This call also refuses a null stream, so the reads
  // below need no test of their own.
  if (CKEnemyCpnt::Load(stream, mode) == 0) return 0;

  // Empties the attack table and yields the 0 that Load returns. Plain fields read before the
  // failure keep their new values.
  const auto fail = [this](const char* what) {
    PC_LOG(Error, kEnemyCpntLog, "enemy parameters: %s", what);
    ReleaseData();
    return 0;
  };
  bool ok = stream->ReadValue(&m_u32Kind) && stream->ReadValue(&m_u32WeaponVariant);
  // The two run-up particle values come before the hit points in the stream, although the class
  // declares them after the guard points.
  float* const timing[] = {&m_fDecisionPeriod, &m_fVoicePitchMin, &m_fVoicePitchMax, &m_fRunUpParticleRatio,
                           &m_fRunUpParticlePeriod};
  ok = ok && ReadFloats(stream, timing, std::size(timing)) && stream->ReadValue(&m_u32HitPoints);
  float* const stun[] = {&m_fDizzyDuration, &m_fStunThreshold, &m_fKnockBackFactor};
  ok = ok && ReadFloats(stream, stun, std::size(stun)) && stream->ReadValue(&m_u32GuardPoints);
  float* const bands[] = {&m_afAttackRanges[0],      &m_afAttackRanges[1],      &m_afAttackRanges[2],
                          &m_afApproachDistances[0], &m_afApproachDistances[1], &m_afApproachDistances[2],
                          &m_fAttackCooldown};
  ok = ok && ReadFloats(stream, bands, std::size(bands));
  if (!ok) return fail("the record is cut short before the attacks");

  std::uint32_t count = 0;
  // 45 bytes per attack are 1 for the band, 12 for cooldown, id and animation, 24 for the curve, 4
  // for the launcher reference and 4 for the launch speed. The count is checked before it sizes an
  // allocation.
  if (!stream->ReadCount(&count, CKEnemyAttack::kRecordBytes)) return fail("the attack count does not fit the record");
  if (count > 0) {
    void* block = AllocMemory(sizeof(CKEnemyAttack) * count);
    if (block == nullptr) return fail("no memory for the attacks");
    m_pAttacks = static_cast<CKEnemyAttack*>(block);
    m_u32AttackCapacity = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      CKEnemyAttack* attack = new (&m_pAttacks[i]) CKEnemyAttack();
      CKEnemySpeedCurve& curve = attack->m_DashCurve;
      float* const curveFields[] = {&curve.m_fAccelerateTime, &curve.m_fHoldTime,     &curve.m_fDecelerateTime,
                                    &curve.m_fStartSpeed,     &curve.m_fAcceleration, &curve.m_fDeceleration};
      const bool read = stream->ReadValue(&attack->m_u8Band) && stream->ReadValue(&attack->m_fCooldown) &&
                        stream->ReadValue(&attack->m_i32DefinitionId) && stream->ReadValue(&attack->m_u32Animation) &&
                        ReadFloats(stream, curveFields, std::size(curveFields)) &&
                        ReadTypedRef(stream, &attack->m_pLauncher) && stream->ReadValue(&attack->m_fLaunchSpeed);
      m_u32AttackCount = i + 1;
      if (!read) return fail("an attack is cut short");
      // An attack with a bad band stays in the table, so the attacks after it keep the index they
      // have in the record.
      if (!IsChoosable(*attack)) {
        PC_LOG(Warn, kEnemyCpntLog, "enemy parameters: attack %u has band %u (0 to 2); it is never chosen", i,
               static_cast<unsigned>(attack->m_u8Band));
      }
    }
  }

  ok = ReadTypedRef(stream, &m_pHitFx) && ReadTypedRef(stream, &m_pSecondHitFx) &&
       ReadTypedRef(stream, &m_pLandingFx) && ReadTypedRef(stream, &m_pGuardBreakFx) &&
       ReadTypedRef(stream, &m_pDeathFx);
  // The array size is fixed by the constant. One pointer too many does not compile, but one too
  // few leaves a null at the end that ReadFloats would pass to the stream, so change the list and
  // the constant together.
  float* const motion[kMotionFloats] = {
      &m_fArcHeight,           &m_fArcForward,           &m_fArcDuration,         &m_fThrownFlightSpeed,
      &m_fSlideSpeed,          &m_fSlideDeceleration,    &m_afDroppedValues[0],   &m_afDroppedValues[1],
      &m_afDroppedValues[2],   &m_fFallHeight,           &m_fFallDescentSpeed,    &m_afJumpShape[0],
      &m_afJumpShape[1],       &m_afJumpShape[2],        &m_fJumpNearDistance,    &m_fJumpFarDistance,
      &m_fJumpNearSpeedFactor, &m_SideStep1.m_fAccelerateTime, &m_SideStep1.m_fHoldTime,
      &m_SideStep1.m_fDecelerateTime};
  float* const sideSteps[kSideStepFloats] = {
      &m_SideStep1.m_fStartSpeed,     &m_SideStep1.m_fAcceleration, &m_SideStep1.m_fDeceleration,
      &m_SideStep2.m_fAccelerateTime, &m_SideStep2.m_fHoldTime,     &m_SideStep2.m_fDecelerateTime,
      &m_SideStep2.m_fStartSpeed,     &m_SideStep2.m_fAcceleration, &m_SideStep2.m_fDeceleration};
  ok = ok && ReadFloats(stream, motion, kMotionFloats) && ReadFloats(stream, sideSteps, kSideStepFloats);
  ok = ok && ReadTypedRef(stream, &m_pBonus) && ReadTypedRef(stream, &m_pSpeech);
  if (!ok) return fail("the record is cut short after the attacks");
  return 1;
}

// ---- CKEnemySectorCpnt ---------------------------------------------------------------------------

CKEnemySectorCpnt::~CKEnemySectorCpnt() { ReleaseData(); }

void CKEnemySectorCpnt::ReleaseData() {
  for (std::uint32_t i = 0; i < kLists; ++i) {
    // Only the arrays are freed, not the objects they point to. Lists that were never read are
    // still null at this point.
    FreeMemory(m_apLists[i]);
    m_apLists[i] = nullptr;
    m_au8Counts[i] = 0;
  }
  m_pReference = nullptr;
}

std::int32_t CKEnemySectorCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  if (stream == nullptr) return 0;
  const auto fail = [this](const char* what) {
    PC_LOG(Error, kEnemyCpntLog, "enemy sector component: %s", what);
    ReleaseData();
    return 0;
  };
  // Lists read under one count: A three lists, B one, C one, D one; E two after the reference.
  const auto readLists = [&](std::uint32_t first, std::uint32_t lists) {
    std::uint8_t count = 0;
    // The number of lists goes along with the count because one count governs them all: a count of
    // 5 for three lists means 15 references.
    if (!ReadRefCount(stream, &count, lists)) return false;
    for (std::uint32_t l = first; l < first + lists; ++l) {
      // Allocated even when empty; at least one slot so that the pointer is never null.
      const std::size_t slots = count == 0 ? 1 : count;
      auto* array = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * slots));
      if (array == nullptr) return false;
      std::memset(array, 0, sizeof(CKObject*) * slots);
      // The array is stored in the component before its references are read, so a record that ends
      // inside it is still freed by ReleaseData. The zero fill leaves unread slots null.
      m_apLists[l] = array;
      m_au8Counts[l] = count;
      for (std::uint32_t i = 0; i < count; ++i) {
        CKBase* object = nullptr;
        if (stream->ReadObjectRef(&object) <= 0) return false;
        array[i] = static_cast<CKObject*>(object);
      }
    }
    return true;
  };
  if (!readLists(0, 3) || !readLists(3, 1) || !readLists(4, 1) || !readLists(5, 1))
    return fail("a list does not fit the record");
  CKBase* reference = nullptr;
  if (stream->ReadObjectRef(&reference) <= 0) return fail("the record is cut short");
  m_pReference = static_cast<CKObject*>(reference);
  if (!readLists(6, 2)) return fail("a list does not fit the record");
  return 1;
}
