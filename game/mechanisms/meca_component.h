#pragma once
// The mechanism components: per-frame work that the level's mechanism group
// drives in place of the object-life service (meca_group.h).
// - CKMecaBaseCpnt (family 6, class 40, type 2566, abstract): no field; five
//   operations of its own, empty here: OnAfterLoad (from AfterLoad, whatever the
//   mode), Clear (from ReleaseData), OnGroupStart and OnGroupStop (the group's
//   play start and stop) and UpdateFromGroup (once a frame, from the group's
//   Update). Reset, Save and Load answer 1 and touch no stream.
// - CKMecaCpnt (class 43, type 2758, "CKMecaCpnt"): one object reference, its
//   target, read in every mode; it does nothing per frame.
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

class CKClock;

class CKMecaBaseCpnt : public CKComponent {
  K_KIND(CKMecaBaseCpnt, CKComponent, MakeTypeId(kFamilyComponent, 40))
 public:
  static_assert(kTypeId == 2566);

  virtual void OnAfterLoad() {}
  virtual void Clear() {}
  virtual void OnGroupStart() {}
  virtual void OnGroupStop() {}
  virtual void UpdateFromGroup(CKClock* frame) { (void)frame; }

  // The component's release: its Clear.
  void ReleaseData() override { Clear(); }
  // OnAfterLoad whatever the mode; 1.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
};

class CKMecaCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKMecaCpnt, CKMecaBaseCpnt, kFamilyComponent, 43)
 public:
  static_assert(kTypeId == 2758);

  // In every mode: the target reference (4 bytes, left null by a stream without a
  // reference reader). 0, logged, for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKObject* m_pTarget = nullptr;
};
