/*
 * Creates one service for each usable class of the service family and forwards engine events to
 * those in the active list. Two collections are kept: the table m_ppServices, filled by Init and
 * destroyed by Shutdown, and the list m_pActive, linked through the services' own m_pNext.
 * Creating a service does not make it active; it gets events only after AppendToList has linked
 * it, which Load does from level data.
 */
#include "core/objects/class_registry.h"
#include "core/objects/app_shell.h"
#include "core/objects/manager.h"

template <class Fn>
void CKServiceManager::ForEachActive(Fn fn) {
  // Services are called in the order they were appended. The link is read after fn returns, so a
  // service must stay alive and linked during its own call.
  for (CKService* service = m_pActive; service; service = service->m_pNext) fn(service);
}

std::int32_t CKServiceManager::Init(CKAppParams* params) {
  (void)params;
  const CKClassRegistry* registry = GetClassRegistry();
  if (!registry) return 0;
  m_u32HighestId = registry->GetMaxClassId(kFamilyService);
  // Class 0 is the abstract CKService.
  std::uint32_t count = 0;
  // Counted first so that the table can be allocated once. Ids without a type name are gaps and
  // take no slot.
  for (std::uint32_t id = 1; id <= m_u32HighestId; ++id)
    if (registry->GetTypeName(kFamilyService, id)) ++count;
  m_u32Count = 0;
  // Having no service classes counts as success and leaves the table unallocated.
  if (count == 0) return 1;
  m_ppServices = static_cast<CKService**>(AllocZeroedMemory(count, sizeof(CKService*)));
  if (!m_ppServices) return 0;
  // Slots are filled without gaps. If ids 1, 2 and 4 have names but 2 cannot be created, the table
  // has three slots, holds 1 and 4, and m_u32Count ends at 2.
  for (std::uint32_t id = 1; id <= m_u32HighestId && m_u32Count < count; ++id) {
    if (!registry->GetTypeName(kFamilyService, id)) continue;
    CKBase* object = CreateObjectByClass(kFamilyService, id);
    if (!object || !object->IsKindOf(CKService::kTypeId)) {
      DestroyObject(object);
      continue;
    }
    auto* service = static_cast<CKService*>(object);
    service->Init();
    m_ppServices[m_u32Count++] = service;
  }
  return 1;
}

void CKServiceManager::Shutdown() {
  // Runs in creation order, lowest class id first, and destroys each service right after its
  // Shutdown. A later service's Shutdown must therefore not use an earlier service.
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    m_ppServices[i]->Shutdown();
    DestroyObject(m_ppServices[i]);
  }
  FreeMemory(m_ppServices);
  m_ppServices = nullptr;
  m_u32Count = 0;
  // The list runs through the service objects themselves, so it cannot outlive them.
  m_pActive = nullptr;
}

void CKServiceManager::AppendToList(CKService* service) {
  if (!service) return;
  // A repeated entry would make the list a cycle; since every append checks the whole
  // list, the list stays acyclic and the walk ends.
  CKService** link = &m_pActive;
  while (*link) {
    if (*link == service) return;
    link = &(*link)->m_pNext;
  }
  service->m_pNext = nullptr;
  *link = service;
}

std::int32_t CKServiceManager::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave) ForEachActive([](CKService* s) { s->Reset(kModeLevelSave); });
  return 1;
}

// Searches by class id because gaps make table positions differ from ids. Services that are not in
// the active list are found too.
CKService* CKServiceManager::FindService(std::uint32_t classId) const {
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppServices[i]->GetClassId() == classId) return m_ppServices[i];
  return nullptr;
}

void CKServiceManager::OnPlayStart(std::uint32_t flag) { ForEachActive([flag](CKService* s) { s->OnPlayStart(flag); }); }
void CKServiceManager::OnStart() { ForEachActive([](CKService* s) { s->OnStart(); }); }
void CKServiceManager::OnRestart() { ForEachActive([](CKService* s) { s->OnRestart(); }); }
void CKServiceManager::OnBeforeRestart() { ForEachActive([](CKService* s) { s->OnBeforeRestart(); }); }
void CKServiceManager::OnAfterRestart() { ForEachActive([](CKService* s) { s->OnAfterRestart(); }); }
void CKServiceManager::OnBeforeStop() { ForEachActive([](CKService* s) { s->OnBeforeStop(); }); }
// The services' own answers are dropped, so none of them can hold up the stop.
bool CKServiceManager::OnStop() {
  ForEachActive([](CKService* s) { s->OnStop(); });
  return true;
}
void CKServiceManager::Pause() { ForEachActive([](CKService* s) { s->Pause(); }); }
void CKServiceManager::Resume() { ForEachActive([](CKService* s) { s->Resume(); }); }
void CKServiceManager::Update(CKClock* frame) { ForEachActive([frame](CKService* s) { s->Update(frame); }); }
void CKServiceManager::OnSectorLoaded(std::uint32_t sector) {
  ForEachActive([sector](CKService* s) { s->OnSectorLoaded(sector); });
}
void CKServiceManager::OnOwnerActivated(std::uint32_t sector) {
  ForEachActive([sector](CKService* s) { s->OnOwnerActivated(sector); });
}
void CKServiceManager::OnOwnerDeactivated(std::uint32_t sector) {
  ForEachActive([sector](CKService* s) { s->OnOwnerDeactivated(sector); });
}
void CKServiceManager::OnSectorUnloaded(std::uint32_t sector) {
  ForEachActive([sector](CKService* s) { s->OnSectorUnloaded(sector); });
}
void CKServiceManager::OnReset() { ForEachActive([](CKService* s) { s->OnReset(); }); }
