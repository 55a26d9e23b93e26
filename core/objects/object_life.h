/*
 * Separates level objects that get frame updates from those that do not, and carries level events
 * to both. The service holds a chain of bundles, and a bundle links its objects through their own
 * m_pNext, so an object can hang in one list at a time. A hook's state should be changed through
 * SetObjectAwake with its bundle passed in, which keeps flag and list in step.
 */
#pragma once
// The object life service: bundles of level objects, one per group, each with
// an awake list sorted by update key (highest first) and a sleeping list.
// Main thread only.

#include <cstdint>

#include "core/objects/manager.h"
#include "core/objects/updatable.h"

class CKBundle : public CKUpdatable {
  K_CLASS(CKBundle, CKUpdatable, kFamilyLogic, 3)
 public:
  void Add(CKLifeObject* object);
  void Remove(CKLifeObject* object);
  // Call this before kLifeAsleep changes, because the old flag tells which list the object is in.
  void SetAwake(CKLifeObject* object, bool awake);
  std::int32_t AttachGroup(CKGroup* group);
  void WakeAll();
  void SleepAll();

  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void OnAfterRestart() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  CKBundle* m_pNext = nullptr;                       // next bundle of the service's list
  // Copied from the group by AttachGroup, and saved and loaded with the bundle.
  std::uint32_t m_u32UpdateKey = kDefaultUpdateKey;
  CKGroup* m_pGroup = nullptr;                       // the group that owns the bundle
  CKLifeObject* m_pAwake = nullptr;                  // sorted by key, highest first
  // Unsorted; Add and SetAwake put an object at the front.
  CKLifeObject* m_pSleeping = nullptr;

 private:
  template <class Fn>
  void Visit(Fn fn);
  void InsertAwake(CKLifeObject* object);
  static bool Unlink(CKLifeObject** head, CKLifeObject* object);
};

class CKServiceLife : public CKService {
  K_CLASS(CKServiceLife, CKService, kFamilyService, 1)
 public:
  // SetObjectAwake calls Wake or Sleep only in kPhaseRunning; in the other two phases it changes
  // list and flag alone.
  enum : std::uint32_t { kPhaseRunning = 0, kPhasePaused = 1, kPhaseStopped = 2 };

  CKServiceLife();
  ~CKServiceLife() override;

  void SetObjectAwake(CKLifeObject* object, bool awake, CKBundle* bundle);

  std::int32_t Init() override;
  void OnStart() override;
  void OnRestart() override;
  void OnAfterRestart() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Lets go of the chain without destroying the bundles.
  void ReleaseData() override { m_pBundles = nullptr; }

  CKBundle* m_pBundles = nullptr;
  std::uint32_t m_u32Phase = kPhaseStopped;

 private:
  template <class Fn>
  void ForEachBundle(Fn fn);
};

// A root group that accepts whatever hook it is offered.
class CKGrpStorage : public CKHookGroup {
  K_CLASS(CKGrpStorage, CKHookGroup, kFamilyGroup, 8)
 public:
  bool IsRoot() override { return true; }
  bool AcceptsHook(CKObject* object) override { (void)object; return true; }
  std::int32_t GroupQueryState() override { return 1; }
  // Names CKGroup's Reset directly, so a Reset defined in CKHookGroup would be passed over.
  std::int32_t Reset(std::uint32_t mode) override { return CKGroup::Reset(mode); }
};
