#pragma once
// The update-model bases: every level object shares one contract for the
// play-state notifications, the per-frame Update, life state and ownership.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/objects/object.h"

class CKClock;
class CKBundle;
class CKHook;

class CKUpdatable : public CKObject {
  K_KIND(CKUpdatable, CKObject, 1022)
 public:
  CKUpdatable();
  ~CKUpdatable() override;
  // Updatables alive now. Every list the update model walks (bundles, their
  // objects, group children and members) links updatables, each at most once,
  // so no sound list is longer: walks stop there (CKWalkBound).
  static std::uint32_t GetLiveCount();

  virtual void OnStart() = 0;
  virtual void OnRestart() {}
  virtual void OnBeforeRestart() {}
  virtual void OnAfterRestart() {}
  virtual void OnBeforeStop() {}
  // CKGameLoop answers the result of its final modal frame; everyone else answers true.
  virtual bool OnStop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Update(CKClock* frame) = 0;
  virtual void OnSectorLoaded(std::uint32_t sector) { (void)sector; }
  virtual void OnOwnerActivated(std::uint32_t sector) { (void)sector; }
  virtual void OnOwnerDeactivated(std::uint32_t sector) { (void)sector; }
  virtual void OnSectorUnloaded(std::uint32_t sector) { (void)sector; }
};

// Life-state flag bits of CKLifeObject::m_u32Flags.
enum : std::uint32_t {
  kLifeAsleep = 1u << 0,
  kLifeFrozen = 1u << 1,
  kLifeOwnerOff = 1u << 2,
  kGroupRefusesNew = 1u << 3,   // groups: accepts no new member
  kGroupKeepsMembers = 1u << 4, // groups: never lets a member go
  kLifeStateMask = kLifeAsleep | kLifeFrozen | kLifeOwnerOff,
};

constexpr std::uint32_t kDefaultUpdateKey = INT_MAX;

// Counts the steps of one list walk. Cycles in level data are cut when a
// level or sector loads; a list linked into a cycle later still ends its walk
// after as many steps as there are updatables (logged once per walk).
class CKWalkBound {
 public:
  CKWalkBound() : m_u32Left(CKUpdatable::GetLiveCount()) {}
  bool Step() {
    if (m_u32Left > 0) {
      --m_u32Left;
      return true;
    }
    ReportCut();
    return false;
  }

 private:
  void ReportCut();
  std::uint32_t m_u32Left;
  bool m_bReported = false;
};

// Cuts every cycle and repeat in the lists of the given objects' bundles,
// services, group children and members, logging each cut: the loader runs it
// over its tables after each level or sector load.
void CutLoadedListCycles(CKObject* const* objects, std::size_t count);

class CKLifeObject : public CKUpdatable {
  K_KIND(CKLifeObject, CKUpdatable, 766)
 public:
  CKLifeObject() = default;

  // The notifications hooks and groups need do nothing by default.
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;

  virtual void Wake() {}
  virtual void Sleep() {}
  virtual std::int32_t QueryState() = 0;
  virtual void Activate() {}
  virtual void Deactivate() {}
  virtual void Freeze() {}
  virtual void Unfreeze() {}

  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  CKLifeObject* m_pNext = nullptr;                 // next object of its bundle's list
  std::uint32_t m_u32UpdateKey = kDefaultUpdateKey;  // higher keys update first
  std::uint32_t m_u32Flags = 0;                    // kLife* bits; higher bits belong to subclasses
  std::uint32_t m_u32Owner = 0;                    // the sector that owns the object
};

class CKHook : public CKLifeObject {
  K_KIND(CKHook, CKLifeObject, 2)
 public:
  std::int32_t QueryState() override { return -1; }

  virtual CKObject* GetComponent(TypeId typeId) { (void)typeId; return nullptr; }
  // Called by the loading manager once per hook, after the AfterLoad pass of the level or
  // sector file that made it, with the hook's scene node: a hook sets up what it attaches to
  // its node (its sounds, for one). Nothing by default.
  virtual void SetUpNode(CKObject* node) { (void)node; }
  virtual void ReservedB(void* argument) { (void)argument; }
  // Writes the blend driver and its count when the scene node carries one.
  virtual void GetBlendDrivers(void** outDriver, std::uint32_t* outCount);

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKHook* m_pNextHook = nullptr;      // link of the group's member list
  CKObject* m_pLinked = nullptr;      // a loaded object reference
  CKObject* m_pNode = nullptr;        // the hook's scene node
};

class CKGroup : public CKLifeObject {
  K_KIND(CKGroup, CKLifeObject, 4)
 public:
  // The life-object query answers -1 for groups; the group query is a separate operation.
  std::int32_t QueryState() override { return -1; }

  virtual CKHook** GetMemberListAddress() = 0;
  virtual CKHook* GetMemberListHead() = 0;
  virtual std::int32_t GroupQueryState() = 0;
  virtual bool AcceptsMember(CKObject* object) = 0;
  virtual bool AcceptsHook(CKObject* object) { (void)object; return true; }
  // A fight zone's squad registers and unregisters through these (nothing elsewhere).
  virtual void RegisterSquad(void* squad) { (void)squad; }
  virtual void UnregisterSquad(void* squad) { (void)squad; }
  virtual bool IsRoot() = 0;
  virtual bool CheckPair(void* first, void* second) { (void)first; (void)second; return true; }
  virtual bool Check(void* argument) { (void)argument; return true; }
  virtual void AddMember(CKHook* hook) = 0;
  virtual void RemoveMember(CKHook* hook) = 0;
  virtual void OnMemberAdded(CKHook* hook) = 0;
  virtual void OnMemberRemoved(CKHook* hook) = 0;

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  CKGroup* m_pNextSibling = nullptr;
  CKGroup* m_pFirstChild = nullptr;
  CKGroup* m_pParent = nullptr;
  CKObject* m_pLinked = nullptr;  // a second linked object from the level data
  CKBundle* m_pBundle = nullptr;
};

class CKHookGroup : public CKGroup {
  K_KIND(CKHookGroup, CKGroup, 382)
 public:
  CKHook** GetMemberListAddress() override { return &m_pMembers; }
  CKHook* GetMemberListHead() override { return m_pMembers; }
  bool AcceptsMember(CKObject* object) override;
  void AddMember(CKHook* hook) override;
  void RemoveMember(CKHook* hook) override;
  void OnMemberAdded(CKHook* hook) override { (void)hook; }
  void OnMemberRemoved(CKHook* hook) override { (void)hook; }
  virtual std::int32_t Inquire() { return 0; }

  CKHook* m_pMembers = nullptr;  // linked through each hook's m_pNextHook
};

class CKGroupRoot : public CKHookGroup {
  K_CLASS(CKGroupRoot, CKHookGroup, kFamilyGroup, 1)
 public:
  bool IsRoot() override { return true; }
  bool AcceptsHook(CKObject* object) override { (void)object; return false; }
  std::int32_t GroupQueryState() override { return -1; }
  std::int32_t Reset(std::uint32_t mode) override;
};

class CKComponent : public CKObject {
  K_KIND(CKComponent, CKObject, 6)
};

class CKAccessor : public CKObject {
  K_KIND(CKAccessor, CKObject, 7628)
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 119; }
  std::int32_t Reset(std::uint32_t mode) override;
  // Get and set of the accessed object.
  virtual CKObject* OperationA() const = 0;
  virtual void OperationB(CKObject* object) = 0;
};
