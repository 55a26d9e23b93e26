/*
 * Reads a drop's entries from a level record and turns an entry into spawn requests. CKBonusData
 * keeps the entry block, and the star and cone rules keep the numbers that shape a placement. A
 * rule's Generate draws a count through BonusEntryCount, works out a landing point around the
 * target for each bonus and passes it to EmitBonus, which hands it to the timed queue. Both rules
 * count down, so the request with index 0 goes out last and carries the last mark.
 */
#include "game/mechanisms/bonus_data.h"

#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/srv_bonus.h"
#include "platform/os/log.h"

namespace {

constexpr float kBonusDataTwoPi = 6.2831855f;
constexpr float kBonusDataHalfPi = 1.5707964f;
constexpr float kBonusDataDegToRad = 0.017453290f;
constexpr float kBonusDataRandomScale = 1.0f / 32767.0f;

// Draws of 0..32767 map to 0..1 with the upper end included, so a random distance can reach its
// maximum.
float BonusRandomFraction() { return static_cast<float>(RandomInt()) * kBonusDataRandomScale; }

// The unit vector of the heading: (-sin a, 0, cos a).
CKVector3 BonusHeading(float angle) { return CKVector3{-std::sin(angle), 0.0f, std::cos(angle)}; }

void EmitBonus(CKSrvTimedQueue* queue, std::uint32_t key, const CKVector3& origin, float landingX, float landingZ,
               float verticalSpeed, bool immediate, bool last) {
  // The vector mixes two units: x and z are the offset from origin to landing point, y is the
  // vertical speed. Origin (1, 0, 2), landing (4, 6) and speed 5 give (3, 5, 4).
  const CKVector3 vector{landingX - origin.x, verticalSpeed, landingZ - origin.z};
  if (immediate)
    queue->OnRequestDue(key, origin, vector, last);
  else
    queue->AddRequest(key, origin, vector);
}

// Stops at the first failed read; the fields before it already hold their new values.
bool ReadBonusFloats(CKStream* stream, float* const* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!stream->ReadValue(fields[i])) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- drop description

CKBonusData::~CKBonusData() { ReleaseData(); }

// Pointer and count are reset together, so the count never promises entries that are gone.
void CKBonusData::ReleaseData() {
  FreeMemory(m_pEntries);
  m_pEntries = nullptr;
  m_u8EntryCount = 0;
}

bool CKBonusData::SetEntries(const CKBonusEntry* entries, std::uint8_t count) {
  // The old block is freed before the copy, so the source must not be this object's own entries.
  // If the allocation then fails, the drop is left empty.
  ReleaseData();
  if (count == 0) return true;
  auto* block = static_cast<CKBonusEntry*>(AllocMemory(sizeof(CKBonusEntry) * count));
  if (block == nullptr) return false;
  for (std::uint8_t i = 0; i < count; ++i) block[i] = entries[i];
  m_pEntries = block;
  m_u8EntryCount = count;
  return true;
}

std::int32_t CKBonusData::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  ReleaseData();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kBonusLog, "bonus data: record ends before its entry count");
    return 0;
  }
  constexpr std::int32_t kEntryBytes = 16;
  // The 5 extra bytes are the f32 interval and the u8 flags, so 3 entries need 53 bytes. The loop
  // below does not test its reads and relies on this check.
  if (stream->GetRemaining() < count * kEntryBytes + 5) {
    PC_LOG(Warn, kBonusLog, "bonus data: %u entries do not fit in the record at offset %d", count, stream->Tell());
    return 0;
  }
  if (count > 0) {
    auto* entries = static_cast<CKBonusEntry*>(AllocMemory(sizeof(CKBonusEntry) * count));
    if (entries == nullptr) {
      PC_LOG(Warn, kBonusLog, "bonus data: no memory for %u entries", count);
      return 0;
    }
    // The entry read first is stored last: processing from the last stored runs in stream order.
    for (std::uint8_t i = 0; i < count; ++i) {
      std::uint32_t words[4] = {};
      stream->ReadWords(words, 4);
      entries[count - 1 - i] = CKBonusEntry{words[0], words[1], words[2], words[3]};
    }
    m_pEntries = entries;
    m_u8EntryCount = count;
  }
  // A failure here also drops the entries already stored, so a failed load leaves none behind.
  if (!stream->ReadValue(&m_fInterval) || !stream->ReadValue(&m_u8Flags)) {
    ReleaseData();
    return 0;
  }
  return 1;
}

std::uint32_t BonusEntryCount(const CKBonusEntry& entry, std::int32_t r) {
  std::uint32_t count = entry.m_u32MinCount;
  if (entry.m_u32MaxCount > entry.m_u32MinCount) {
    // With minimum 2 and maximum 5 the span is 3: r = 0 gives 2, and r = 32767 gives 2 + 2 = 4, so
    // the maximum itself is not reached. The 64-bit product keeps a large span from overflowing.
    const std::uint64_t span = entry.m_u32MaxCount - entry.m_u32MinCount;
    count += static_cast<std::uint32_t>(static_cast<std::uint64_t>(r & 0x7FFF) * span / 32768u);
  }
  if (count > kMaxBonusesPerEntry) {
    PC_LOG(Warn, kBonusLog, "bonus data: key %u asks %u bonuses, clamped to %u", entry.m_u32Key, count,
           kMaxBonusesPerEntry);
    count = kMaxBonusesPerEntry;
  }
  return count;
}

// ---------------------------------------------------------------- star

std::int32_t CKBonusConfigTypeStar::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // The array order is the record order; the fields must not be rearranged.
  float* const floats[] = {&m_fVerticalSpeed, &m_fFirstRadius, &m_fSecondRadius};
  if (!stream->ReadValue(&m_u32Word) || !ReadBonusFloats(stream, floats, 3) || !stream->ReadValue(&m_u8Arms) ||
      !stream->ReadValue(&m_fLateralWidth)) {
    PC_LOG(Warn, kBonusLog, "star placement: record too short at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKBonusConfigTypeStar::Generate(CKSrvTimedQueue* queue, const CKBonusEntry& entry, const CKVector3& origin,
                                     const CKVector3& direction, const CKVector3& target, bool immediate,
                                     bool random) {
  // The draw is taken even when the entry ends up with no bonuses.
  const std::uint32_t count = BonusEntryCount(entry, RandomInt());
  const std::uint32_t arms = m_u8Arms == 0 ? 1u : m_u8Arms;
  const float step = kBonusDataTwoPi / static_cast<float>(arms);
  if (count == 0) return;
  // BonusHeading points along +Z at angle 0, so an angle measured from +X needs a quarter turn
  // taken off: 0 becomes -pi/2, whose heading is (1, 0, 0).
  const float base = AngleXZFromX(&direction) - kBonusDataHalfPi;
  std::uint32_t place = 0;
  std::uint32_t previousArm = arms;  // none yet
  // The arm is floor(k x arms / count). With 7 bonuses on 3 arms, k = 6 and 5 go to arm 2, 4 and 3
  // to arm 1, and 2, 1 and 0 to arm 0.
  for (std::uint32_t k = count; k-- > 0;) {
    // The bonuses of one arm come one after the other, the highest arm first.
    const auto arm = static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) * arms / count);
    place = arm == previousArm ? place + 1 : 0;
    previousArm = arm;
    const CKVector3 d = BonusHeading(base + static_cast<float>(arm) * step);
    const float spread = m_fSecondRadius - m_fFirstRadius;
    // Random distances stay between the two radii. Otherwise the difference is a step that carries
    // on outward: radii 2 and 3 place an arm's bonuses at 2, 3, 4 and so on.
    const float distance = random ? m_fFirstRadius + BonusRandomFraction() * spread
                                  : m_fFirstRadius + static_cast<float>(place) * spread;
    // Runs from +half the lateral width at draw 0 to -half at 32767, and applies without random
    // placement too.
    const float jitter = (1.0f - static_cast<float>(RandomInt()) * 2.0f * kBonusDataRandomScale) * m_fLateralWidth * 0.5f;
    // The perpendicular of d is (d.z, 0, -d.x).
    const float x = target.x + d.x * distance + d.z * jitter;
    const float z = target.z + d.z * distance - d.x * jitter;
    EmitBonus(queue, entry.m_u32Key, origin, x, z, m_fVerticalSpeed, immediate, k == 0);
  }
}

// ---------------------------------------------------------------- cone

std::int32_t CKBonusConfigTypeCone::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  float* const floats[] = {&m_fVerticalSpeed, &m_fMinDistance, &m_fMaxDistance, &m_fAngle};
  if (!stream->ReadValue(&m_u32Word) || !ReadBonusFloats(stream, floats, 4)) {
    PC_LOG(Warn, kBonusLog, "cone placement: record too short at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKBonusConfigTypeCone::Generate(CKSrvTimedQueue* queue, const CKBonusEntry& entry, const CKVector3& origin,
                                     const CKVector3& direction, const CKVector3& target, bool immediate,
                                     bool random) {
  const std::uint32_t count = BonusEntryCount(entry, RandomInt());
  if (count == 0) return;
  const float step = m_fAngle / static_cast<float>(count);
  const float base = AngleXZFromX(&direction) - kBonusDataHalfPi;
  for (std::uint32_t k = count; k-- > 0;) {
    // With a cone angle of 0 the vector is used as passed, not normalized here, so its XZ length
    // scales the distance.
    CKVector3 d = direction;
    if (m_fAngle != 0.0f) {
      // An angle of 90 with 3 bonuses gives slices of 30 degrees starting at 15, -15 and -45. The
      // random part moves a bonus within its own slice, so the fan stays evenly filled.
      float offset = static_cast<float>(k) * step - m_fAngle * 0.5f;
      if (random) offset += BonusRandomFraction() * step;
      d = BonusHeading(base + offset * kBonusDataDegToRad);
    }
    // The distance is drawn at random whether or not `random` is set.
    const float distance = m_fMinDistance + BonusRandomFraction() * (m_fMaxDistance - m_fMinDistance);
    EmitBonus(queue, entry.m_u32Key, origin, target.x + d.x * distance, target.z + d.z * distance, m_fVerticalSpeed,
              immediate, k == 0);
  }
}
