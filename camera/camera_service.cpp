#include "camera/camera_service.h"

#include "core/objects/yellow_pages.h"

CKSrvCamera* CKSrvCamera::Get() {
  if (!g_pYellowPages || !g_pYellowPages->m_pSrvCamera) return nullptr;
  CKService* service = g_pYellowPages->m_pSrvCamera;
  return service->IsKindOf(CKSrvCamera::kTypeId) ? static_cast<CKSrvCamera*>(service) : nullptr;
}
