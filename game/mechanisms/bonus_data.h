#pragma once
// Drop descriptions and their placement rules. A CKBonusData (a component of
// the dropping object) lists entries {bonus key, count range, placement rule};
// the bonus service (srv_bonus.h) turns each entry into spawn requests through
// the placement rule its index names in the service's list. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CKSrvTimedQueue;

// Counts drawn from one entry above this are clamped (logged): a pool holds a
// few dozen bonuses, and a corrupt count must not queue billions of requests.
constexpr std::uint32_t kMaxBonusesPerEntry = 256;

// One entry of a drop, four u32 in the level record. Processed last-stored first.
struct CKBonusEntry {
  std::uint32_t m_u32Key = 0;         // selects the bonus pool
  std::uint32_t m_u32MinCount = 0;
  std::uint32_t m_u32MaxCount = 0;    // exclusive, unless equal to the minimum
  std::uint32_t m_u32ConfigType = 0;  // index into the bonus service's placement rules
};

class CKBonusData : public CKComponent {
  K_CLASS(CKBonusData, CKComponent, kFamilyComponent, 26)
 public:
  static_assert(kTypeId == 1670);
  // Flags bits.
  static constexpr std::uint8_t kRandomOrder = 1u << 0;      // due times in random order
  static constexpr std::uint8_t kRandomPlacement = 1u << 1;  // the rules' random placement

  ~CKBonusData() override;
  // u8 N; N entries (u32 key, min, max, rule index), the first read stored
  // at index N - 1; f32 interval; u8 flags. Read in every mode; a reload
  // frees the earlier entries first. A short record fails the load (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // The object as a drop description, or null when it is none.
  static const CKBonusData* From(const CKObject* object) {
    return object && object->IsKindOf(kTypeId) ? static_cast<const CKBonusData*>(object) : nullptr;
  }
  // Entries in engine memory (tests and tools build drops directly); false without memory.
  bool SetEntries(const CKBonusEntry* entries, std::uint8_t count);

  CKBonusEntry* m_pEntries = nullptr;
  std::uint8_t m_u8EntryCount = 0;
  float m_fInterval = 0.0f;  // seconds between due times; 0 spawns at once
  std::uint8_t m_u8Flags = 0;
};

// The number of bonuses an entry drops for one random draw r (0..32767):
// min + floor(r x (max - min) / 32768). A maximum below the minimum gives the
// minimum; the result is clamped to kMaxBonusesPerEntry (logged).
std::uint32_t BonusEntryCount(const CKBonusEntry& entry, std::int32_t r);

class CKBonusConfigType : public CKObject {
  K_KIND(CKBonusConfigType, CKObject, 11404)
 public:
  // Creates the requests of one entry: at once through the queue's
  // OnRequestDue (the last one of the entry with last set) when `immediate`,
  // else appended with AddRequest. `random` is the drop's random placement.
  virtual void Generate(CKSrvTimedQueue* queue, const CKBonusEntry& entry, const CKVector3& origin,
                        const CKVector3& direction, const CKVector3& target, bool immediate, bool random) = 0;
  virtual bool IsStar() const = 0;

  std::uint32_t m_u32Word = 0;  // read first by every rule, unused by placement
};

// Arms spread evenly around the target, the bonuses of one arm at growing distances.
class CKBonusConfigTypeStar : public CKBonusConfigType {
  K_CLASS(CKBonusConfigTypeStar, CKBonusConfigType, kFamilyLogic, 190)
 public:
  static_assert(kTypeId == 12172);
  // u32 word; f32 vertical speed, first radius, second radius; u8 arms; f32 lateral width.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Generate(CKSrvTimedQueue* queue, const CKBonusEntry& entry, const CKVector3& origin, const CKVector3& direction,
                const CKVector3& target, bool immediate, bool random) override;
  bool IsStar() const override { return true; }

  float m_fVerticalSpeed = 0.0f;
  float m_fFirstRadius = 0.0f;
  float m_fSecondRadius = 0.0f;
  std::uint8_t m_u8Arms = 0;  // 0 counts as 1
  float m_fLateralWidth = 0.0f;
};

// A fan of directions about the reference direction, at random distances.
class CKBonusConfigTypeCone : public CKBonusConfigType {
  K_CLASS(CKBonusConfigTypeCone, CKBonusConfigType, kFamilyLogic, 180)
 public:
  static_assert(kTypeId == 11532);
  // u32 word; f32 vertical speed, minimum distance, maximum distance, cone angle (degrees).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Generate(CKSrvTimedQueue* queue, const CKBonusEntry& entry, const CKVector3& origin, const CKVector3& direction,
                const CKVector3& target, bool immediate, bool random) override;
  bool IsStar() const override { return false; }

  float m_fVerticalSpeed = 0.0f;
  float m_fMinDistance = 0.0f;
  float m_fMaxDistance = 0.0f;
  float m_fAngle = 0.0f;  // 0: every bonus along the direction vector itself
};
