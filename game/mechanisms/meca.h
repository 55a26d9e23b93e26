#pragma once
// CKHkMeca: the mechanism hook, the base of the sports events and of the
// chariot. Stand-in until the mechanism framework is built: it keeps what its
// subclasses take from it (docs/events.md):
// - Activate and Deactivate join and leave the active-mechanism list, one list
//   for the process (the mechanism group's list comes with the framework); the
//   list holds kActiveCapacity hooks and refuses the next with a log;
// - OnCommand: command 1 toggles the mechanism;
// - the release slot, Release, leaves the list; the destructor does too, so the
//   list never keeps a hook that has gone.
// CKHkMecaLinked is the linked mechanism's class, of which other mechanisms keep
// two operations in their own slots: Release and the empty Update. Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

class CKHkMeca : public CKHook {
  K_KIND(CKHkMeca, CKHook, MakeTypeId(kFamilyHook, 54))
 public:
  static_assert(kTypeId == 3458);
  static constexpr std::uint32_t kActiveCapacity = 299;
  static constexpr std::uint32_t kCommandToggle = 1;

  CKHkMeca() = default;
  ~CKHkMeca() override;

  // Joins the active list (once; refused, logged, when it is full).
  void Activate() override;
  // Leaves the active list (nothing when not on it).
  void Deactivate() override;
  // 0 for command 1 (Deactivate when active, else Activate); 1 for any other command.
  virtual std::int32_t OnCommand(std::uint32_t command);
  // The mechanism's release: it leaves the active list.
  virtual void Release();
  // The hook's reset; answers 1.
  std::int32_t Reset(std::uint32_t mode) override;

  bool IsActive() const;
  static std::uint32_t GetActiveCount();
  // Null at or beyond the count.
  static CKHkMeca* GetActive(std::uint32_t index);
};

class CKHkMecaLinked {
 public:
  // The release slot of a mechanism: it leaves the active list.
  static void Release(CKHkMeca* meca);
  // The per-frame update of a mechanism that moves nothing.
  static void Update(CKHkMeca* meca, CKClock* frame) {
    (void)meca;
    (void)frame;
  }
};

// The mechanisms' Save: writes nothing and answers 1.
std::int32_t SaveNothingReturnTrue(CKObject* object, CKStream* stream, std::uint32_t mode);

// Removes `item` from the first `*count` entries by moving the last entry into its place;
// false when absent.
bool RemoveFromPtrArray(void** entries, std::uint32_t* count, const void* item);
