/*
 * Plays camera shakes by starting an idle updater from the row that belongs to a key and adding
 * the output of the running updaters to the service's desired view. A launcher supplies the key
 * and a weight that falls with distance; the hook starts its launcher's shake on a message or on
 * updates while it runs. Requests end in StartQuake, which has no effect when no updater in the
 * row is idle. kFlagQuakes marks that there are runs, so ApplyQuakes and StopQuakes can return
 * early. A run holds plain pointers, so its updater and launcher must outlive it.
 */
#include "camera/quake_camera_launcher.h"

#include <algorithm>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/quake_cpnt.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

using camera::Add;
using camera::Scale;

namespace {

void RegisterForSave(CKObject* object) {
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(object, 0);
}

}  // namespace

// ---- the launcher --------------------------------------------------------------------------------------------------

std::int32_t CKQuakeCameraLauncher::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  RegisterForSave(this);
  if (m_pSourceNode) m_pSourceNode->Reset(0);
  return 1;
}

std::int32_t CKQuakeCameraLauncher::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pKey) < 4 || stream->ReadObjectRef(&m_pSourceNode) < 4 ||
      !stream->ReadValue(&m_fInnerRadius) || !stream->ReadValue(&m_fOuterRadius) ||
      !stream->ReadValue(&m_u8FullIntensity)) {
    PC_LOG(Warn, kCameraLog, "camera shake launcher record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKQuakeCameraLauncher::AfterLoad(std::uint32_t mode) {
  (void)mode;
  const CKSrvCamera* service = CKSrvCamera::Get();
  // Storing the row spares Launch a search, but the service's rows must be filled by this time.
  m_u32Row = service ? service->FindQuakeRow(m_pKey) : 0;
  return 1;
}

bool CKQuakeCameraLauncher::Launch() {
  CKSrvCamera* service = CKSrvCamera::Get();
  // The null launcher is what makes ApplyQuakes use a weight of 1.
  return m_pKey && service && service->StartQuake(m_u32Row, nullptr);
}

float CKQuakeCameraLauncher::GetIntensity() const {
  if (m_u8FullIntensity) return 1.0f;
  const CSGMovable* node = camera::MovableOf(m_pSourceNode);
  const CKVector3* source = node ? node->GetWorldPosition() : nullptr;
  const CKSrvCamera* service = CKSrvCamera::Get();
  // Without a source position or a current camera there is no distance to measure, so the shake
  // keeps its full weight.
  if (!source || !service || !service->m_pCurrentCamera) return 1.0f;
  const float d = camera::Length(camera::Sub(*source, service->m_pCurrentCamera->m_vEye));
  if (d < m_fInnerRadius) return 1.0f;
  if (d > m_fOuterRadius) return 0.0f;
  // Equal radii: the distance equals both, full intensity.
  if (m_fOuterRadius <= m_fInnerRadius) return 1.0f;
  // With radii 10 and 30, a distance of 15 gives 15 / 20 = 0.75.
  return (m_fOuterRadius - d) / (m_fOuterRadius - m_fInnerRadius);
}

// ---- the launch hook -----------------------------------------------------------------------------------------------

std::int32_t CKHkLaunchQuakeCamera::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId != kMsgLaunch) return 1;
  // The message counts as handled even if no shake could be started.
  if (CKSrvCamera* service = CKSrvCamera::Get()) service->StartQuakeByKey(m_pLauncher);
  return 0;
}

std::int32_t CKHkLaunchQuakeCamera::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  RegisterForSave(this);
  if (m_pLauncher) m_pLauncher->Reset(0);
  return 1;
}

std::int32_t CKHkLaunchQuakeCamera::Save(CKStream* stream, std::uint32_t mode) {
  // The base record is written in every mode and comes first; Load follows the same order.
  CKHook::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pLauncher);
  stream->WriteValue(m_u8Repeat);
  return 1;
}

std::int32_t CKHkLaunchQuakeCamera::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pLauncher) < 4 || !stream->ReadValue(&m_u8Repeat)) {
    PC_LOG(Warn, kCameraLog, "camera shake hook record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkLaunchQuakeCamera::Update(CKClock* frame) {
  (void)frame;
  if (!m_u8Running) return;
  // Asks again on each update. Once the row has no idle updater this does nothing, which limits
  // how many shakes pile up.
  if (CKSrvCamera* service = CKSrvCamera::Get()) service->StartQuakeByKey(m_pLauncher);
}

// ---- the camera service's shakes -----------------------------------------------------------------------------------

std::uint32_t CKSrvCamera::FindQuakeRow(const CKObject* key) const {
  if (!key) return 0;
  // Searching from the back lets the last of several equal keys win, and counting down to 1 keeps
  // the unsigned index from wrapping below 0.
  for (std::size_t i = m_ShakeRows.size(); i > 0; --i)
    if (m_ShakeRows[i - 1].m_pKey == key) return static_cast<std::uint32_t>(i - 1);
  return 0;
}

bool CKSrvCamera::StartQuake(std::uint32_t row, CKQuakeCameraLauncher* launcher) {
  // Also covers an empty table, where even row 0, the answer for an unknown key, is out of range.
  if (row >= m_ShakeRows.size()) return false;
  const CKRefArrayRow& r = m_ShakeRows[row];
  for (std::uint32_t i = r.m_u32Count; i > 0; --i) {
    CKObject* object = static_cast<CKObject*>(r.m_ppData[i - 1]);
    if (!object || !object->IsKindOf(CKQuakeCpntUpdater::kTypeId)) continue;
    CKQuakeCpntUpdater* updater = static_cast<CKQuakeCpntUpdater*>(object);
    // Passing over busy updaters keeps one updater from serving two runs at once.
    if (updater->IsPlaying()) continue;
    RunQuake(updater, launcher);
    return true;
  }
  return false;
}

bool CKSrvCamera::StartQuakeByKey(CKQuakeCameraLauncher* launcher) {
  if (!launcher || !launcher->OperationA()) return false;
  // The first row with the key decides, even if it has no idle updater.
  for (std::size_t i = 0; i < m_ShakeRows.size(); ++i)
    if (m_ShakeRows[i].m_pKey == launcher->OperationA()) return StartQuake(static_cast<std::uint32_t>(i), launcher);
  return false;
}

void CKSrvCamera::RunQuake(CKQuakeCpntUpdater* updater, CKQuakeCameraLauncher* launcher) {
  m_u32Flags |= kFlagQuakes;
  // Inserting invalidates iterators, so a shake must not be started from inside a loop over this
  // list.
  m_RunningQuakes.insert(m_RunningQuakes.begin(), QuakeRun{updater, launcher});
  updater->Start();
}

void CKSrvCamera::StopQuakes() {
  if ((m_u32Flags & kFlagQuakes) == 0) return;
  for (const QuakeRun& run : m_RunningQuakes) run.m_pUpdater->Stop();
  m_RunningQuakes.clear();
  m_u32Flags &= ~kFlagQuakes;
}

void CKSrvCamera::ApplyQuakes(float dt) {
  if ((m_u32Flags & kFlagQuakes) == 0) return;
  // The first three sums are shifts along right, up and forward; the last three are turns about
  // the same axes.
  float sum[6] = {};
  for (auto it = m_RunningQuakes.begin(); it != m_RunningQuakes.end();) {
    // The weight is worked out anew on each call, so it follows the camera as it nears or leaves
    // the source.
    const float weight = it->m_pLauncher ? it->m_pLauncher->GetIntensity() : 1.0f;
    float values[kQuakeValueCount];
    it->m_pUpdater->Evaluate(values, dt, weight);
    for (int i = 0; i < 6; ++i) sum[i] += values[i];
    // A shake that has just ended still counts, since its values were added above. erase returns
    // the next run, so the loop itself does not advance.
    it = it->m_pUpdater->IsPlaying() ? it + 1 : m_RunningQuakes.erase(it);
  }
  // Eye and target get the same shift, so it does not turn the view. It is taken along the axes as
  // they are before the rotation below.
  const CKVector3 offset = Add(Add(Scale(m_Desired.m_vRight, sum[0]), Scale(m_Desired.m_vUp, sum[1])),
                               Scale(m_Desired.m_vForward, sum[2]));
  m_Desired.m_vEye = Add(m_Desired.m_vEye, offset);
  m_Desired.m_vTarget = Add(m_Desired.m_vTarget, offset);
  CKMatrix rotation;
  MatrixSetIdentity(&rotation);
  // About the view's own right, up and forward axes.
  const CKVector3 axes[3] = {m_Desired.m_vRight, m_Desired.m_vUp, m_Desired.m_vForward};
  for (int i = 0; i < 3; ++i)
    if (sum[3 + i] != 0.0f) rotation.RotateKeepPosition(&axes[i], sum[3 + i]);
  // The three axes turn by one common matrix, which keeps the angles between them.
  CKVector3 frame[3] = {m_Desired.m_vRight, m_Desired.m_vUp, m_Desired.m_vForward};
  rotation.TransformVectors(frame, frame, 3);
  m_Desired.m_vRight = frame[0];
  m_Desired.m_vUp = frame[1];
  m_Desired.m_vForward = frame[2];
  // Cleared only now, so the last shake's final values still reach the view.
  if (m_RunningQuakes.empty()) m_u32Flags &= ~kFlagQuakes;
}
