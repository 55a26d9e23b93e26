#pragma once
// Managers (owned by the game loop, updated in three phases each frame),
// services (one instance per class, updated in the level's order) and the
// service manager that owns the services.

#include <climits>
#include <cstdint>

#include "core/objects/updatable.h"

struct CKAppParams;

class CKManager : public CKUpdatable {
  K_KIND(CKManager, CKUpdatable, 830)
 public:
  bool IsTableOwned() const override { return false; }

  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }

  virtual std::int32_t Init(CKAppParams* params) { (void)params; return 1; }
  virtual void Shutdown() {}
  virtual void PreUpdate(CKClock* frame) { (void)frame; }
  virtual void PostUpdate(CKClock* frame) { (void)frame; }
  virtual void OnReset() {}
  virtual void OnTextsLoaded(void* argument, std::uint32_t flag) { (void)argument; (void)flag; }
  virtual void OnTextsReleased() {}
  virtual void Reserved(void* argument) { (void)argument; }
};

class CKService : public CKUpdatable {
  K_KIND(CKService, CKUpdatable, 1)
 public:
  bool IsTableOwned() const override { return false; }

  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }

  virtual std::int32_t Init() { return 1; }
  virtual void Shutdown() {}
  virtual void OnReset() {}
  virtual void OnTextsLoaded(void* argument, std::uint32_t flag) { (void)argument; (void)flag; }
  virtual void OnTextsReleased() {}

  CKService* m_pNext = nullptr;                      // link of the service manager's active list
  std::uint32_t m_u32UpdateKey = kDefaultUpdateKey;
};

class CKServiceManager : public CKManager {
  K_CLASS(CKServiceManager, CKManager, kFamilyManager, 1)
 public:
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  CKService* FindService(std::uint32_t classId) const;

  // Appends a service to the end of the active list; null and repeated entries are skipped.
  void AppendToList(CKService* service);
  void ClearList() { m_pActive = nullptr; }

  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void OnBeforeRestart() override;
  void OnAfterRestart() override;
  void OnBeforeStop() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnSectorLoaded(std::uint32_t sector) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  void OnSectorUnloaded(std::uint32_t sector) override;
  void OnReset() override;

  // Every service in class-id order (for the text broadcasts).
  std::uint32_t GetInstanceCount() const { return m_u32Count; }
  CKService* GetInstance(std::uint32_t index) const { return index < m_u32Count ? m_ppServices[index] : nullptr; }
  CKService* GetActiveHead() const { return m_pActive; }

 private:
  template <class Fn>
  void ForEachActive(Fn fn);

  CKService* m_pActive = nullptr;      // head of the active list, in the level's order
  std::uint32_t m_u32HighestId = 0;    // highest class id of family 1
  CKService** m_ppServices = nullptr;  // every service instance, in class-id order
  std::uint32_t m_u32Count = 0;
};
