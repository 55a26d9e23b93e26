/*
 * Decides whether a camera sector applies and which of its cameras it offers. IsActive and
 * Contains answer for state and place, while ChooseCamera walks the cameras and ranks them through
 * PickByDistance and PickByAngle, which read the test point and the shown view from the camera
 * service. Messages, commands and play start set or clear the active bit, and Leave clears it for
 * one-shot and timed sectors. The three functions at the end handle a plain array of pointers and
 * do not touch the sector.
 */
#include "camera/camera_sector.h"

#include <cfloat>
#include <cmath>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/vec.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/forward_pass.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "core/world/level.h"
#include "platform/os/log.h"
#include "render/lens_flare_fx.h"

namespace {

// Cosine thresholds of angle codes 1 to 10.
constexpr float kAngleThresholds[CKCameraSector::kAngleCodeCount] = {
    0.0f, -2.0f, 0.0f, 0.17364818f, 0.34202015f, 0.5f, 0.64278764f, 0.76604444f, 0.8660254f, 0.9396926f, 0.9848077f};

// Answers false while the yellow pages or the game loop do not exist.
bool ResetPending() {
  const CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  return loop && loop->m_bResetPending;
}

}  // namespace

CKCameraSector::~CKCameraSector() { ReleaseData(); }

void CKCameraSector::ReleaseData() {
  CKForwardPass pass(ReleaseDataPass(), this);
  pass.Follow(m_pLinked, "linked object", [&] { m_pLinked->ReleaseData(); });
  m_pLinked = nullptr;
  // Only the list is given up; the cameras are referred to and are not released here.
  m_Cameras.clear();
  m_Cameras.shrink_to_fit();
}

std::int32_t CKCameraSector::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == kMsgActivate) {
    m_u8Flags |= kActive;
    return 0;
  }
  if (messageId == kMsgDeactivate) {
    m_u8Flags &= static_cast<std::uint8_t>(~kActive);
    return 0;
  }
  return 1;
}

std::int32_t CKCameraSector::Reset(std::uint32_t mode) {
  if (mode != 0) return 1;
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  // A link that the pass does not follow is dropped, so nothing uses it afterwards.
  if (!pass.Follow(m_pLinked, "linked object", [&] { m_pLinked->Reset(0); })) m_pLinked = nullptr;
  return 1;
}

std::int32_t CKCameraSector::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u8Flags);
  // The corners go out as max, then min, the order in which Load reads them.
  for (const float f : {m_Box.max.x, m_Box.max.y, m_Box.max.z, m_Box.min.x, m_Box.min.y, m_Box.min.z})
    stream->WriteValue(f);
  stream->WriteValue(static_cast<std::uint32_t>(m_Cameras.size()));
  for (const CKCameraBase* camera : m_Cameras) stream->WriteObjectRef(camera);
  stream->WriteValue(m_u32ReservedWord);
  stream->WriteValue(m_u32EnterTransition);
  stream->WriteValue(m_u32LeaveTransition);
  stream->WriteObjectRef(m_pLinked);
  for (const std::uint8_t b : {m_u8Reserved, m_u8DistanceRule, m_u8AngleCode, m_u8SwitchFlags}) stream->WriteValue(b);
  stream->WriteValue(m_u32LevelSector);
  m_EndEvents.Save(stream, mode);
  m_EnterEvents.Save(stream, mode);
  stream->WriteValue(m_fLifetime);
  return 1;
}

std::int32_t CKCameraSector::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Returns 0, so `return cut()` both logs and fails the load. Fields read before the cut keep
  // their new values.
  const auto cut = [stream]() {
    PC_LOG(Warn, kCameraLog, "camera sector record cut off at offset %d", stream->Tell());
    return 0;
  };
  std::uint32_t count = 0;
  if (!stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&m_Box.max.x) || !stream->ReadValue(&m_Box.max.y) ||
      !stream->ReadValue(&m_Box.max.z) || !stream->ReadValue(&m_Box.min.x) || !stream->ReadValue(&m_Box.min.y) ||
      !stream->ReadValue(&m_Box.min.z) || !stream->ReadCount(&count, sizeof(std::uint32_t)))
    return cut();
  // The slots start as null, so a list cut short holds nulls after its last good entry, and
  // ChooseCamera skips those.
  m_Cameras.assign(count, nullptr);
  for (CKCameraBase*& camera : m_Cameras)
    if (stream->ReadObjectRef(&camera) < 4) return cut();
  if (!stream->ReadValue(&m_u32ReservedWord) || !stream->ReadValue(&m_u32EnterTransition) ||
      !stream->ReadValue(&m_u32LeaveTransition) || stream->ReadObjectRef(&m_pLinked) < 4 ||
      !stream->ReadValue(&m_u8Reserved) || !stream->ReadValue(&m_u8DistanceRule) ||
      !stream->ReadValue(&m_u8AngleCode) || !stream->ReadValue(&m_u8SwitchFlags) ||
      !stream->ReadValue(&m_u32LevelSector))
    return cut();
  if (m_EndEvents.Load(stream, mode) != 1 || m_EnterEvents.Load(stream, mode) != 1) return cut();
  if (!stream->ReadValue(&m_fLifetime)) return cut();
  return 1;
}

void CKCameraSector::OnPlayStart(std::uint32_t flag) {
  if (flag != 0) return;
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kActive) | ((m_u8Flags & kInitiallyActive) ? kActive : 0));
}

std::int32_t CKCameraSector::ExecuteCommand(void* command) {
  if (!command) return 1;
  // The second 32-bit word selects: 0 switches on, 1 switches off, others are ignored.
  const std::uint32_t word = static_cast<const std::uint32_t*>(command)[1];
  if (word == 0) m_u8Flags |= kActive;
  if (word == 1) m_u8Flags &= static_cast<std::uint8_t>(~kActive);
  return 1;
}

bool CKCameraSector::IsActive() const {
  if ((m_u8Flags & kActive) == 0) return false;
  // Level sector 0 ties the camera sector to no part of the level. Any other number needs a level
  // whose current sector is the same.
  if (m_u32LevelSector == 0) return true;
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  return level && level->GetCurrentSector() == static_cast<std::int32_t>(m_u32LevelSector);
}

bool CKCameraSector::Contains(const CKVector3& p) const {
  if (!m_Box.Contains(&p)) return false;
  // The radius comes from the x extent alone: x from 0 to 8 gives 4. The box test above still
  // bounds the other shapes, and it is what limits a cylinder's height.
  const float r = (m_Box.max.x - m_Box.min.x) * 0.5f;
  const CKVector3 c((m_Box.max.x + m_Box.min.x) * 0.5f, (m_Box.max.y + m_Box.min.y) * 0.5f,
                    (m_Box.max.z + m_Box.min.z) * 0.5f);
  switch (GetShape()) {
    case kShapeBox:
      return true;
    case kShapeCylinder:
      return (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z) <= r * r;
    case kShapeSphere: {
      const CKVector3 d = camera::Sub(c, p);
      return camera::Dot(d, d) <= r * r;
    }
    default:
      return false;
  }
}

bool CKCameraSector::PickByDistance(const CKCameraBase* camera, float* best) const {
  const CKSrvCamera* service = CKSrvCamera::Get();
  if (!service || m_u8DistanceRule == 0 || m_u8DistanceRule > 4) return false;
  // Rules 1 and 2 measure from the test point, 3 and 4 from the shown eye. The odd rules prefer
  // the nearest camera, the even ones the farthest.
  const CKVector3& reference = m_u8DistanceRule <= 2 ? service->m_vSectorTestPoint : service->m_vShownEye;
  CKVector3 d = camera::Sub(camera->m_vEye, reference);
  if ((m_u8Flags & kIn3D) == 0) d.y = 0.0f;
  const float squared = camera::Dot(d, d);
  const bool nearest = m_u8DistanceRule == 1 || m_u8DistanceRule == 3;
  // -1 marks that no camera has been taken yet, which no squared distance can equal. Equal
  // distances keep the earlier camera.
  if (*best != -1.0f && !(nearest ? squared < *best : squared > *best)) return false;
  *best = squared;
  return true;
}

bool CKCameraSector::PickByAngle(const CKCameraBase* camera, float* best) const {
  // Code 0 accepts every camera and leaves `best` alone, so with distance rule 0 the last camera
  // in the list wins.
  if (m_u8AngleCode == 0) return true;
  if (m_u8AngleCode >= kAngleCodeCount) {
    if (!m_bAngleCodeLogged)
      PC_LOG(Warn, kCameraLog, "camera sector angle code %u has no threshold: the sector gives no camera",
             static_cast<unsigned>(m_u8AngleCode));
    m_bAngleCodeLogged = true;
    return false;
  }
  const CKSrvCamera* service = CKSrvCamera::Get();
  const CKVector3 at = service ? service->m_vShownAt : CKVector3(0.0f, 0.0f, 1.0f);
  const CKVector3 view = camera::Sub(camera->m_vLookAt, camera->m_vEye);
  const float b = (m_u8Flags & kIn3D) ? camera::Dot(camera::Unit(view), at)
                                      : camera::Dot(camera::Unit(camera::Flat(view)), camera::Unit(camera::Flat(at)));
  // While a reset is pending the first camera measured passes whatever its angle.
  if (ResetPending() && *best == -FLT_MAX) {
    *best = b;
    return true;
  }
  // Code 5 has the threshold 0.5, so the camera must look within 60 degrees of the shown
  // direction. Code 1 has -2, below any cosine, which leaves only the comparison with the best.
  if (!(b > kAngleThresholds[m_u8AngleCode] && b > *best)) return false;
  *best = b;
  return true;
}

CKCameraBase* CKCameraSector::ChooseCamera() {
  CKSrvCamera* service = CKSrvCamera::Get();
  float bestDistance = -1.0f, bestAlignment = -FLT_MAX;
  CKCameraBase* result = nullptr;
  for (CKCameraBase* camera : m_Cameras) {
    if (!camera) continue;
    // Start runs before the picks read the camera's eye and look-at point. The current camera is
    // not started again.
    if (!service || camera != service->m_pCurrentCamera) camera->Start(service ? service->StartArgument() : nullptr);
    if (m_u8DistanceRule == 0) {
      if (PickByAngle(camera, &bestAlignment)) result = camera;
    } else if (PickByDistance(camera, &bestDistance)) {
      // With a distance rule the angle is only a pass or fail test, so each camera gets a fresh
      // score. A distance winner that fails it leaves no result until a later camera beats its
      // distance.
      float fresh = -FLT_MAX;
      result = PickByAngle(camera, &fresh) ? camera : nullptr;
    }
  }
  return result;
}

void CKCameraSector::Leave() {
  // Other sectors stay active and fire nothing when left.
  if ((m_u8Flags & kOneShot) == 0 && !(m_fLifetime > 0.0f)) return;
  m_EndEvents.Fire(this);
  m_u8Flags &= static_cast<std::uint8_t>(~kActive);
}

bool CKCameraSector::GetLinkedFarDistance(float* far) const {
  // The kind is checked before the cast, and on false `far` is not written.
  if (!m_pLinked || !m_pLinked->IsKindOf(CLensFlareFx::kTypeId)) return false;
  *far = static_cast<const CLensFlareFx*>(m_pLinked)->m_afScreen[0];
  return true;
}

CKRefArrayRow* InitRefArrayRow(CKRefArrayRow* row) {
  if (!row) return row;
  row->m_ppData = nullptr;
  row->m_u32Capacity = 1;
  row->m_u32Count = 0;
  return row;
}

void FreeCountedArray(CKRefArrayRow* row) {
  FreeMemory(row->m_ppData);
  row->m_ppData = nullptr;
  // The capacity keeps its old value, so m_ppData is what shows that the block is gone.
  row->m_u32Count = 0;
}

bool ReservePtrArray(CKRefArrayRow* row, std::uint32_t n) {
  // A request for 0 still gets a block of five places, although the capacity is recorded as 0.
  const std::uint32_t places = n == 0 ? 5 : n;
  void* block = ReallocMemory(row->m_ppData, places * sizeof(void*));
  // On failure the row's fields stay as they were.
  if (!block) return false;
  row->m_ppData = static_cast<void**>(block);
  row->m_u32Capacity = n;
  return true;
}
