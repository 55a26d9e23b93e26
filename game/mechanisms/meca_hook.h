#pragma once
// The mechanism hooks: every level mechanism (bars, bridges, doors, platforms,
// mirrors, crumbly zones, hero balls, the sports events...) derives from
// CKHkMeca.
// - CKHkMeca (family 2, class 54, type 3458, abstract): while active a
//   mechanism is listed in the active list of the game manager's mechanism
//   group (slot 2, a CKGrpMeca): Activate adds it, Deactivate removes it. Without
//   a game manager, a mechanism group or its active list (before the group's
//   AfterLoad, after its release) they do nothing (debug log). Command {1, v}
//   calls Toggle(v == 1) and answers 1; any other command answers 0. Nine
//   operations of its own, in this order: Toggle, Clear, TintNode,
//   MecaQueryState, GetTargetPriority, GetTargetVolume, GetGroundCount,
//   GetGround, GetSubObject. Its release (ReleaseData) is its Clear; Save writes
//   nothing; Update does nothing. A mechanism that goes while still listed
//   leaves the list.
// - CKHkMecaLinked (class 243, type 15554, abstract): a mechanism with one
//   linked object, read after the hook's record in mode 0. On restart (owner on)
//   and on every activation it clears the linked object's entered, inside and
//   left bits, when that object is a detector (CKDetectorBase); any other object
//   is left as it is.
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CKCollisionObject;
class CKGrpMeca;
class CKOBB;

class CKHkMeca : public CKHook {
  K_KIND(CKHkMeca, CKHook, MakeTypeId(kFamilyHook, 54))
 public:
  static_assert(kTypeId == 3458);
  static constexpr std::uint32_t kCommandToggle = 1;
  // Geometry colours of TintNode (0xAARRGGBB): opaque white for 0.0, opaque red otherwise.
  static constexpr std::uint32_t kTintNone = 0xFFFFFFFFu;
  static constexpr std::uint32_t kTintMarked = 0xFFFF0000u;

  CKHkMeca() = default;
  // Leaves the mechanism group's active list when still listed there.
  ~CKHkMeca() override;

  // ---- the mechanism's own operations, in this order ----
  // Switches the mechanism on or off; nothing here.
  virtual void Toggle(bool on) { (void)on; }
  // The class's clear (from ReleaseData); nothing here.
  virtual void Clear() {}
  // Colours every geometry of the CNode tree under `node` opaque white (value 0.0) or
  // opaque red (any other value), through the children of branches.
  virtual void TintNode(CKBase* node, float value);
  // A yes/no query about the mechanism's state, whose meaning a derived class gives; false
  // here. (Not the life-object query QueryState, which hooks answer with -1.)
  virtual bool MecaQueryState() { return false; }
  // How much the mechanism interests `requester` at `position` as a target; 0, none.
  virtual std::int32_t GetTargetPriority(CKObject* requester, const CKVector3& position) {
    (void)requester;
    (void)position;
    return 0;
  }
  // A target fills the oriented box it is aimed at and answers true; false here.
  virtual bool GetTargetVolume(CKOBB* box) {
    (void)box;
    return false;
  }
  // The collision grounds that belong to the mechanism: none here.
  virtual std::int32_t GetGroundCount() { return 0; }
  virtual CKCollisionObject* GetGround(std::int32_t index) {
    (void)index;
    return nullptr;
  }
  // One object of the derived mechanism's own; null here.
  virtual CKObject* GetSubObject() { return nullptr; }

  // ---- inherited operations ----
  // The mechanism's release: its Clear.
  void ReleaseData() override { Clear(); }
  // The hook reset; 1.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // The command record {u32 command, u32 value}: see OnCommand.
  std::int32_t ExecuteCommand(void* command) override { return OnCommand(command); }
  void Update(CKClock* frame) override { (void)frame; }
  // Joins the mechanism group's active list (once).
  void Activate() override;
  // Leaves it (nothing when not listed).
  void Deactivate() override;

  // Command 1 calls Toggle(value == 1) and answers 1; any other command (or none) answers 0.
  std::int32_t OnCommand(const void* command);

  // The game manager's mechanism group when it has its active list, else null (logged at
  // debug level with `what`, when given).
  static CKGrpMeca* GetMechanismGroup(const char* what = nullptr);
};

class CKHkMecaLinked : public CKHkMeca {
  K_KIND(CKHkMecaLinked, CKHkMeca, MakeTypeId(kFamilyHook, 243))
 public:
  static_assert(kTypeId == 15554);
  // The linked object's state bits cleared: entered, inside, left.
  static constexpr std::uint32_t kLinkedStateMask = 0xE;

  // The hook's record, then in mode 0 the linked object's reference. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The restart: ResetLinked.
  void OnRestart() override { ResetLinked(); }
  // With the owner on: the linked object's state bits cleared.
  void ResetLinked();
  // Joins the active list, then clears the linked object's state bits (owner on or off).
  void Activate() override;

  CKObject* m_pLinkedObject = nullptr;

 private:
  void ClearLinkedState();
};
