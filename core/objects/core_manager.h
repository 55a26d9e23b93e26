#pragma once
// CKCoreManager: answers the loader's questions about the game's core objects,
// keeps the table of loaded objects by unique id, and freezes, wakes and moves
// hooks and groups. Main thread, and the streaming thread under the loader's lock.

#include <cstdint>

#include "core/objects/object.h"
#include "core/runtime/unique_id.h"

class CKGroup;
class CKGroupRoot;
class CKServiceLife;
class CKLifeObject;

class CKCoreManager : public CKObject {
  K_CLASS(CKCoreManager, CKObject, kFamilyLogic, 9)
 public:
  static constexpr std::uint32_t kBucketCount = 97;

  ~CKCoreManager() override;

  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsTableOwned() const override { return false; }
  void ReleaseData() override { m_pGroupRoot = nullptr; }
  virtual void OnSectorActivated(std::uint32_t sector) { (void)sector; }
  virtual void OnSectorDeactivated(std::uint32_t sector) { (void)sector; }
  virtual CKObject* FindFirstObjectOfType(TypeId typeId);

  bool InitTable();
  void ReleaseTable();
  void AddObject(CKObject* object);
  bool RemoveObject(CKObject* object);
  CKObject* FindObject(const CKUniqueId& id) const;
  std::uint32_t GetEntryCount() const { return m_u32Entries; }

  void SetHookFrozen(CKLifeObject* object, bool frozen);
  bool MoveToGroup(CKObject* object, CKGroup* newGroup, CKGroup* oldGroup);
  void SetAwake(CKLifeObject* object, bool awake);
  void SetAwakeWithBundleOf(CKLifeObject* object, bool awake, CKLifeObject* holder);

  void ReleaseTexts();
  void ReloadTexts(void* argument);
  void ChangeLanguage(void* argument, std::uint32_t language, void* secondArgument);

  CKGroupRoot* m_pGroupRoot = nullptr;     // read from the game file
  CKServiceLife* m_pServiceLife = nullptr; // read from the game file

 private:
  struct Node {
    CKUniqueId key;
    CKObject* object;
    Node* next;
  };
  static std::uint32_t BucketOf(const CKUniqueId& id);
  bool AcceptsAlongParents(CKGroup* group, CKObject* object);

  Node** m_ppBuckets = nullptr;
  std::uint32_t m_u32BucketCount = 0;
  std::uint32_t m_u32Entries = 0;
};
