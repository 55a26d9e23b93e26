/*
 * Publishes the network service in the directory when built; when destroyed, it frees both lists'
 * data and clears the directory entry only if that entry still points to this object.
 */
#include "physics/navigation/srv_network.h"

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"

CKSrvNetwork::CKSrvNetwork() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvNetwork = this;
}

CKSrvNetwork::~CKSrvNetwork() {
  for (CKNetworkList* list : {&m_First, &m_Second}) {
    FreeMemory(list->m_pData);
    list->m_pData = nullptr;
    list->m_u32Count = 0;
  }
  if (g_pYellowPages && g_pYellowPages->m_pSrvNetwork == this) g_pYellowPages->m_pSrvNetwork = nullptr;
}

void RegisterNetworkClasses() { RegisterClass<CKSrvNetwork>(1, "CKSrvNetwork"); }
