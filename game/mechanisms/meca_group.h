#pragma once
// The mechanism groups.
// - CKGrpMeca (family 4, class 11, type 708, abstract) and CKGrpZqMeca (class
//   33, type 2116, "CKGrpZqMeca"): the level's mechanism group, named by the
//   game manager (group slot 2). It holds
//   - the active list: 300 zeroed entries made at AfterLoad; the mechanisms
//     active now in the order they joined, ended by the first null entry, so at
//     most 299 (a further one is refused, logged); a hook is listed once, and a
//     removal closes the gap, keeping the order;
//   - the active count (added minus removed; set to 0 at each play start,
//     which leaves the entries as they are);
//   - its member components (CKMecaBaseCpnt): UpdateFromGroup once a frame in
//     array order (the count read again after each call), OnGroupStart and
//     OnGroupStop at play start and stop.
//   Update key 0x80000027. Record (mode 0): the group record, u16 component
//   count (checked against the stream), the component references; a null entry
//   or one that is not a mechanism component is dropped (logged). Other modes
//   read the group record only.
// - CKGrpMecaLast (class 98, type 6276, "CKGrpMecaLast"): a plain hook group
//   updated late (key 0x80000009).
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

// The mechanisms' log channel.
inline constexpr const char* kMecaLog = "meca";

class CKHkMeca;
class CKMecaBaseCpnt;

class CKGrpMeca : public CKHookGroup {
  K_KIND(CKGrpMeca, CKHookGroup, MakeTypeId(kFamilyGroup, 11))
 public:
  static_assert(kTypeId == 708);
  static constexpr std::uint32_t kUpdateKey = 0x80000027u;
  // The game manager's group slot of the level's mechanism group.
  static constexpr std::uint32_t kGameManagerSlot = 2;
  // Entries of the active list; the last hook is always followed by a null entry.
  static constexpr std::uint32_t kActiveSlots = 300;
  static constexpr std::uint32_t kActiveCapacity = kActiveSlots - 1;
  // Room of the component array of a record without components.
  static constexpr std::uint32_t kDefaultComponentCapacity = 10;

  CKGrpMeca();
  // Frees the active list and the component array; the game manager forgets the group.
  ~CKGrpMeca() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  // The group's release: no child group, no member, no active list.
  void ReleaseData() override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The life object's AfterLoad, then the empty active list.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Active count 0 (the entries stay), then every component's OnGroupStart.
  void OnStart() override;
  // Every component's OnGroupStop.
  bool OnStop() override;
  // Every component's UpdateFromGroup.
  void Update(CKClock* frame) override;

  // Lists `hook` at the end of the active list; nothing when it is listed already, or null, or
  // the group has no active list; false (logged) when the list is full.
  bool AddActive(CKHkMeca* hook);
  // Takes `hook` out of the active list, the later ones moving down one place; false when it
  // is not listed.
  bool RemoveActive(CKHkMeca* hook);
  // Entry i of the active list (null past the end of the list or without a list).
  CKHkMeca* GetActive(std::uint32_t index) const;
  // The hooks listed (walked to the first null entry).
  std::uint32_t CountListed() const;
  std::uint16_t GetActiveCount() const { return m_u16ActiveCount; }
  bool HasActiveList() const { return m_ppActive != nullptr; }

  std::uint32_t GetComponentCount() const { return m_u32ComponentCount; }
  CKMecaBaseCpnt* GetComponent(std::uint32_t index) const {
    return m_ppComponents && index < m_u32ComponentCount ? m_ppComponents[index] : nullptr;
  }

  CKHkMeca** m_ppActive = nullptr;  // kActiveSlots entries
  std::uint16_t m_u16ActiveCount = 0;
  CKMecaBaseCpnt** m_ppComponents = nullptr;
  std::uint32_t m_u32ComponentCapacity = kDefaultComponentCapacity;
  std::uint32_t m_u32ComponentCount = 0;

 private:
  void FreeComponents();
};

class CKGrpZqMeca : public CKGrpMeca {
  K_CLASS(CKGrpZqMeca, CKGrpMeca, kFamilyGroup, 33)
 public:
  static_assert(kTypeId == 2116);
};

class CKGrpMecaLast : public CKHookGroup {
  K_CLASS(CKGrpMecaLast, CKHookGroup, kFamilyGroup, 98)
 public:
  static_assert(kTypeId == 6276);
  static constexpr std::uint32_t kUpdateKey = 0x80000009u;

  CKGrpMecaLast() { m_u32UpdateKey = kUpdateKey; }
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
};
