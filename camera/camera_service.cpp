/*
 * Chooses, blends and shows the game camera. Each running frame Update refreshes the target point,
 * lets TestSectors look for the sector that holds it, and makes a pending camera current through
 * SwitchCamera. The camera's answer goes into m_Desired, is smoothed and limited there, and
 * ShowView copies it to the m_vShown fields and the viewport node. m_Embedded keeps the view of
 * the frame before for velocities. Choosing and switching are separate steps: requests fill
 * m_pPendingCamera and the requested duration and type, and SwitchCamera uses them up. Load has to
 * come before OnReset, which picks the first target and camera from the loaded sector lists.
 */
#include "camera/camera_service.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "camera/camera_base.h"
#include "camera/camera_fog_datas.h"
#include "camera/camera_sector.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

using camera::Add;
using camera::Cross;
using camera::Dot;
using camera::kNearVertical;
using camera::Flat;
using camera::Scale;
using camera::Sub;
using camera::Unit;

using camera::GameManager;
using camera::MovableOf;

namespace {

// The reciprocal of 150, which turns the sum over the sample ring into a mean. It has to change
// together with kFrameSamples.
constexpr float kAverageFactor = 0.006666667f;
// Used when the clock gives no usable step and there is no earlier average to keep.
constexpr float kDefaultFrameTime = 0.02f;

// An exact comparison without tolerance. The frame builders use it to notice a view without
// direction and then keep their old axes.
bool IsZero(const CKVector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Null without yellow pages or a game clock, so callers need a fallback time or step.
const CKClockBase* GameClock() {
  const CKGameClock* clock = g_pYellowPages ? g_pYellowPages->m_pGameClock : nullptr;
  return clock ? clock->GetClock() : nullptr;
}

// Stops at the first failed read, with the entries before it already overwritten; the caller then
// gives up the whole record.
bool ReadFloatArray(CKStream* stream, float* out, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (!stream->ReadValue(&out[i])) return false;
  return true;
}

bool ReadVectors(CKStream* stream, CKVector3* out, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (!stream->ReadValue(&out[i].x) || !stream->ReadValue(&out[i].y) || !stream->ReadValue(&out[i].z)) return false;
  return true;
}

// The plane through `point` with the unit normal of edge x axis, turned to face away from `at`.
void SetPlane(const CKVector3& edge, const CKVector3& axis, const CKVector3& point, const CKVector3& at,
              CKVector3* normal, float* distance) {
  // The order of the cross product does not matter for the result, because the next line settles
  // the sign.
  CKVector3 n = Unit(Cross(edge, axis));
  // With the normal facing away from the view direction, points inside the view get a negative
  // distance. IsSphereVisible and GetSphereFrustumMask rely on that sign.
  if (Dot(n, at) > 0.0f) n = Scale(n, -1.0f);
  *normal = n;
  *distance = -Dot(n, point);
}

}  // namespace

CKSrvCamera::CKSrvCamera() {
  m_u32UpdateKey = kUpdateKey;
  m_EyeGround.m_Filter = CKCollisionFilter{1, 8};
  m_EyeGroundClamp.m_Filter = CKCollisionFilter{1, 8};
  // Publishes the service for Get; a service built later takes the place of an earlier one.
  if (g_pYellowPages) g_pYellowPages->m_pSrvCamera = this;
}

CKSrvCamera::~CKSrvCamera() {
  ReleaseData();
  // Only its own entry is cleared, so destroying an old service does not unregister a newer one.
  if (g_pYellowPages && g_pYellowPages->m_pSrvCamera == this) g_pYellowPages->m_pSrvCamera = nullptr;
}

CKSrvCamera* CKSrvCamera::Get() {
  if (!g_pYellowPages || !g_pYellowPages->m_pSrvCamera) return nullptr;
  CKService* service = g_pYellowPages->m_pSrvCamera;
  // The yellow pages hold a plain CKService pointer, so the kind is checked before the cast; a
  // service of another kind gives null.
  return service->IsKindOf(CKSrvCamera::kTypeId) ? static_cast<CKSrvCamera*>(service) : nullptr;
}

// ---- object and service operations ---------------------------------------------------------------------------------

void CKSrvCamera::ReleaseData() {
  m_pStartTarget = nullptr;
  m_pFirstCamera = nullptr;
  m_SectorLists.clear();
  // The rows hold raw data pointers and have no destructor, so the blocks are freed by hand before
  // clear() drops the rows.
  for (CKRefArrayRow& row : m_ShakeRows) FreeCountedArray(&row);
  m_ShakeRows.clear();
  m_u32SectorMode = m_u32PreviousMode = 0;
  // Everything below points into the level's tables, which go with its data: the
  // service keeps no pointer into a level that is unloaded or was refused.
  m_pPendingCamera = m_pCurrentCamera = m_pPreviousCamera = nullptr;
  m_pCurrentSector = nullptr;
  m_pTargetNode = m_pLookNode = nullptr;
  m_u8LookReturning = 0;
  m_pViewVolume = m_pEyeVolume = nullptr;
  m_RunningQuakes.clear();
  // Cleared together with the list, because ShowView takes its quake path from this flag alone.
  m_u32Flags &= ~kFlagQuakes;
  std::fill(std::begin(m_apOwners), std::end(m_apOwners), nullptr);
  // With no owner left, TestSectors is free to choose cameras by sector again.
  m_u32OwnerCount = 0;
  ClearBeaconAim();
}

// Drops the target or look node when that object goes away. Without a target FindSector gives null
// and UpdateTargetPoint falls back to the origin until a new target is set.
void CKSrvCamera::ReleaseObject(const CKObject* object) {
  if (object == nullptr) return;
  if (m_pTargetNode == object) m_pTargetNode = nullptr;
  if (m_pLookNode == object) {
    m_pLookNode = nullptr;
    m_u8LookReturning = 0;
  }
}

// Answers 0 for a message it knows, even when the payload is null or refused, and 1 for the rest.
std::int32_t CKSrvCamera::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgContacts: {
      m_u32Flags |= kFlagCollisionPush;
      // The push starts from zero with each contact message, so it sums the contacts of one
      // message and does not build up over several.
      m_vCollisionPush = CKVector3(0.0f, 0.0f, 0.0f);
      CKBase* eye = m_pEyeVolume;
      for (const CKContactReport* r = static_cast<const CKContactReport*>(payload); r && eye; r = r->m_pNext) {
        CKBoundingVolume* first = r->GetFirstVolume();
        CKBoundingVolume* second = r->GetSecondVolume();
        // Only contacts that involve the eye volume and carry contact data count.
        if ((first != eye && second != eye) || !r->HasContactData()) continue;
        const CKBoundingVolume* other = first == eye ? second : first;
        if (!other || (other->m_u16VolumeWord & 0x1000) == 0 || !r->HasContactFlags(2)) continue;
        // A contact without a usable normal pushes along +z, so its depth still counts.
        const CKVector3 normal = r->HasContactFlags(4) && r->GetNormal() ? *r->GetNormal() : CKVector3(0.0f, 0.0f, 1.0f);
        // The sign makes the push independent of which volume the report names first. With normal
        // (0, 1, 0) and depth 0.2 the eye as first volume adds (0, -0.2, 0), as second (0, 0.2,
        // 0).
        const float depth = first == eye ? -r->GetDepth() : r->GetDepth();
        m_vCollisionPush = Add(m_vCollisionPush, Scale(normal, depth));
      }
      return 0;
    }
    case kMsgZoomPreset: {
      // A null payload becomes the first index past the table and so takes the refusing branch
      // below; the old preset stays.
      const std::uint32_t index = payload ? *static_cast<const std::uint32_t*>(payload) : kZoomPresets;
      if (index < kZoomPresets)
        m_u32ZoomPreset = index;
      else
        PC_LOG(Warn, kCameraLog, "zoom preset %u refused: the table has %u", index, kZoomPresets);
      return 0;
    }
    case kMsgZoom:
      // Uses the preset chosen last, so a preset message has to arrive before the zoom it is meant
      // for.
      if (payload) StartZoom(*static_cast<const float*>(payload), m_u32ZoomPreset);
      return 0;
    case kMsgStopQuakes:
      StopQuakes();
      return 0;
    default:
      return 1;
  }
}

// Calls fn for the sectors of all modes, not just the current one. A sector listed under two modes
// is called twice. fn is a plain function pointer, so a lambda passed here cannot capture and gets
// its data through argument.
void CKSrvCamera::ForEachSector(void (*fn)(CKCameraSector*, std::uint32_t), std::uint32_t argument) {
  for (const std::vector<CKCameraSector*>& list : m_SectorLists)
    for (CKCameraSector* sector : list)
      if (sector) fn(sector, argument);
}

void CKSrvCamera::ResetCameraChain(std::uint32_t mode) {
  // A chain that loops back is walked once.
  std::vector<CKCameraBase*> seen;
  for (CKCameraBase* camera = m_pFirstCamera; camera; camera = camera->m_pNextCamera) {
    // The test comes before Reset, so no camera is reset twice: a chain A, B, C, B resets A, B and
    // C and then stops.
    if (std::find(seen.begin(), seen.end(), camera) != seen.end()) {
      PC_LOG(Warn, kCameraLog, "the camera chain loops back: it is walked once");
      break;
    }
    seen.push_back(camera);
    camera->Reset(mode);
  }
}

// A level reset registers the service for saving and resets cameras and sectors with mode 0. Modes
// 4 to 6 reach the sectors alone and are passed on unchanged. Other modes do nothing, and the
// answer is 1 in each case.
std::int32_t CKSrvCamera::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) {
    if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
    ResetCameraChain(0);
    ForEachSector([](CKCameraSector* s, std::uint32_t m) { s->Reset(m); }, 0);
  } else if (mode >= 4 && mode <= 6) {
    ForEachSector([](CKCameraSector* s, std::uint32_t m) { s->Reset(m); }, mode);
  }
  return 1;
}

bool CKSrvCamera::ReadRecord(CKStream* stream) {
  // A result below 4 counts as a failed reference read, here and in the rest of the record. The
  // order of the reads is the record layout and must not change.
  if (stream->ReadObjectRef(&m_pFirstCamera) < 4) return false;
  std::uint32_t modes = 0;
  if (!stream->ReadCount(&modes, sizeof(std::uint32_t))) return false;
  m_SectorLists.assign(modes, {});
  for (std::vector<CKCameraSector*>& list : m_SectorLists) {
    std::uint32_t count = 0;
    if (!stream->ReadCount(&count, sizeof(std::uint32_t))) return false;
    // The list gets its full size before the loop, so the slots do not move while references are
    // read into them.
    list.assign(count, nullptr);
    for (CKCameraSector*& sector : list)
      if (stream->ReadObjectRef(&sector) < 4) return false;
  }
  if (stream->ReadObjectRef(&m_pStartTarget) < 4) return false;
  if (!ReadVectors(stream, m_avDampingPresets, kSpringPresets) ||
      !ReadVectors(stream, m_avStiffnessPresets, kSpringPresets) ||
      !ReadFloatArray(stream, &m_aafLookPresets[0][0], 5 * kLookPresets))
    return false;
  if (stream->ReadObjectRef(&m_pViewVolume) < 4 || stream->ReadObjectRef(&m_pEyeVolume) < 4) return false;
  if (!stream->ReadValue(&m_u32KeepInView) || !stream->ReadValue(&m_u32SpareWord)) return false;
  if (!ReadFloatArray(stream, &m_afTransitionPresets[0][0], kTransitionPresets * 3) ||
      !ReadFloatArray(stream, &m_afPathPresets[0][0], kPathPresets * 3) ||
      !ReadFloatArray(stream, &m_afZoomPresets[0][0], kZoomPresets * 3))
    return false;
  for (CKCameraCollisionProfile& p : m_aCollisionProfiles)
    if (!stream->ReadValue(&p.m_fRadius) || !stream->ReadValue(&p.m_fHeightOffset) ||
        !stream->ReadValue(&p.m_fHeight) || !stream->ReadValue(&p.m_fStiffness))
      return false;
  // The second damping value stands before the first in the record.
  if (!stream->ReadValue(&m_fCollisionDampingSecond) || !stream->ReadValue(&m_fCollisionDampingFirst) ||
      !stream->ReadValue(&m_fPitchTurnRate))
    return false;
  std::uint32_t rows = 0;
  // Each row holds at least its key and its count.
  if (!stream->ReadCount(&rows, 2 * sizeof(std::uint32_t))) return false;
  m_ShakeRows.reserve(std::max<std::uint32_t>(rows, 1));
  for (std::uint32_t i = 0; i < rows; ++i) {
    CKRefArrayRow row;
    InitRefArrayRow(&row);
    std::uint32_t count = 0;
    if (stream->ReadObjectRef(&row.m_pKey) < 4 || !stream->ReadCount(&count, sizeof(std::uint32_t))) return false;
    // On failure the row still has no block, so returning before it is stored in m_ShakeRows loses
    // nothing. A count of 0 reserves 5 entries, while the row's own count stays 0.
    if (!ReservePtrArray(&row, count)) return false;
    // Stored before its updaters are read: if one of the reads below fails, ReleaseData finds the
    // row and frees its block.
    m_ShakeRows.push_back(row);
    for (std::uint32_t k = 0; k < count; ++k) {
      CKObject* updater = nullptr;
      if (stream->ReadObjectRef(&updater) < 4) return false;
      m_ShakeRows.back().m_ppData[k] = updater;
      // The count grows with each stored reference, so it never covers an entry that has not been
      // written.
      m_ShakeRows.back().m_u32Count = k + 1;
    }
  }
  return stream->ReadValue(&m_fCutAngle) && stream->ReadValue(&m_fRestrictedNear) &&
         stream->ReadValue(&m_fRestrictedFar);
}

// Reads the record in level mode and answers 1 without doing anything in other modes. Returns 0
// when the record is cut off.
std::int32_t CKSrvCamera::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Frees the shake blocks of an earlier level first; ReadRecord appends rows and would keep the
  // old ones in the list.
  ReleaseData();
  if (!ReadRecord(stream)) {
    PC_LOG(Warn, kCameraLog, "camera service record cut off at offset %d", stream->Tell());
    // Drops the references read so far, so a cut-off record leaves no half-filled sector lists or
    // rows behind.
    ReleaseData();
    return 0;
  }
  m_fEyeVolumeRadius = m_pEyeVolume ? m_pEyeVolume->m_fRadius : 0.0f;
  m_pTargetNode = m_pStartTarget;
  return 1;
}

std::int32_t CKSrvCamera::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // This also clears the target that Load has set. No sector can be found until OnReset or
  // ApplyTarget sets a target again.
  ResetState();
  ResetContacts();
  // Has to follow ResetState: it looks at the flags and copies m_Desired.m_vTarget, which
  // ResetState has just put back.
  ResetMotion();
  m_u32SectorMode = m_u32PreviousMode = 0;
  return 1;
}

void CKSrvCamera::OnPlayStart(std::uint32_t flag) {
  ForEachSector([](CKCameraSector* s, std::uint32_t f) { s->OnPlayStart(f); }, flag);
}

bool CKSrvCamera::OnStop() {
  // The camera is stopped but stays in m_pCurrentCamera until ResetState clears it at the next
  // start.
  if (m_pCurrentCamera) m_pCurrentCamera->Stop();
  StopQuakes();
  // The target and the look node are the level's nodes: the next start (OnReset) sets them
  // again, and until then nothing may reach a node the level is about to free.
  m_pTargetNode = m_pLookNode = nullptr;
  m_u8LookReturning = 0;
  return true;
}

void CKSrvCamera::Pause() {
  if (m_pCurrentCamera) m_pCurrentCamera->Pause();
}

void CKSrvCamera::Resume() {
  if (m_pCurrentCamera) m_pCurrentCamera->Resume();
}

// Advances the camera only while the clock is running, so in other clock modes the shown view,
// sector timer and blends stand still.
void CKSrvCamera::Update(CKClock* frame) {
  if (frame && frame->GetMode() == kClockRunning) Update(frame->GetStep(1));
}

void CKSrvCamera::OnOwnerDeactivated(std::uint32_t sector) {
  (void)sector;
  ClearBeaconAim();
  m_u8BeaconSkip = 1;
  // The running shakes are let go without stopping their updaters.
  m_RunningQuakes.clear();
  m_u32Flags &= ~kFlagQuakes;
}

std::int32_t CKSrvCamera::Init() {
  m_pViewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  m_pViewportNode = m_pViewport ? m_pViewport->GetCameraNode() : nullptr;
  // Empties the lists, so Init has to run before Load fills them.
  m_SectorLists.clear();
  m_u32SectorMode = m_u32PreviousMode = 0;
  return 1;
}

// ---- state resets --------------------------------------------------------------------------------------------------

void CKSrvCamera::ResetState() {
  // Puts back the running state only. What the record supplied (sector lists, start target,
  // volumes, presets) is left alone, since OnReset calls this and then chooses from it.
  m_u32Flags = 0;
  m_pPendingCamera = m_pCurrentCamera = m_pPreviousCamera = nullptr;
  m_pCurrentSector = nullptr;
  m_pTargetNode = nullptr;
  m_pLookNode = nullptr;
  m_vLookPoint = CKVector3(0.0f, 0.0f, 0.0f);
  m_u8LookReturning = m_u8LookHeld = 0;
  m_fTransitionDuration = m_fTransitionElapsed = m_fRequestedDuration = 0.0f;
  m_u8RequestedType = m_u8TransitionType = 0;
  m_u8Retarget = m_u8ConstrainedLink = 0;
  m_Desired = CKCameraView{};
  m_Embedded = CKCameraView{};
  m_TransitionStart = CKCameraView{};
  m_vShownEye = m_vShownTarget = CKVector3(0.0f, 0.0f, 0.0f);
  m_vShownRight = CKVector3(1.0f, 0.0f, 0.0f);
  m_vShownUp = CKVector3(0.0f, 1.0f, 0.0f);
  m_vShownAt = CKVector3(0.0f, 0.0f, 1.0f);
  // In degrees; ComputeFrustum converts it to radians.
  m_fShownFieldOfView = 70.0f;
  m_fShownFar = 100.0f;
  m_vGroundPlaneNormal = CKVector3(0.0f, 1.0f, 0.0f);
  m_u8HoldEnabled = 1;
  m_u8HoldActive = 0;
  m_vHeldDirection = m_vHeldPosition = CKVector3(0.0f, 0.0f, 0.0f);
  m_fHoldAngle = 0.0f;
  ClearBeaconAim();
  m_u8BeaconSkip = 0;
  m_RunningQuakes.clear();
  m_Zoom = CKSmoothApproach{};
  m_PlaneSpring = CKSpringState{};
  m_fLookTimeLeft = m_fLookTimeTotal = 0.0f;
  m_fStartDistance = m_fTurnAngle = 0.0f;
  m_u8EyeDone = m_u8TurnDone = 0;
  m_u32FirstEyeStep = 0;
  m_vControlDirection = CKVector3(0.0f, 0.0f, 1.0f);
  ResetFrameAverage();
  // The slots themselves are not cleared. AddRequester and RemoveRequester look only at entries
  // below the count, so the old pointers are not used.
  m_u32OwnerCount = 0;
}

void CKSrvCamera::ResetMotion() {
  // During a transition the ground plane request and its spring survive this reset, so a camera
  // switch does not interrupt them. A pending rechoose drops them even then.
  if ((m_u32Flags & kFlagTransition) == 0 || (m_u32Flags & kFlagRechoose)) {
    m_u32Flags &= ~(kFlagGroundPlaneRequest | kFlagSecondReference);
    m_PlaneSpring = CKSpringState{};
  }
  m_u32Flags &= ~kFlagGroundBlend;
  m_ClearanceSpring = CKSpringState{};
  m_vTargetSpringVelocity = m_vEyeSpringVelocity = CKVector3(0.0f, 0.0f, 0.0f);
  m_vPreviousSmoothedTarget = m_Desired.m_vTarget;
  m_ConstrainedSpring = CKSpringState{};
}

void CKSrvCamera::UpdateTargetPoint() {
  CSGMovable* node = MovableOf(m_pTargetNode);
  if (!node) {
    // Without a movable target both points are the origin.
    m_vTargetPoint = CKVector3(0.0f, 0.0f, 0.0f);
    m_vSectorTestPoint = m_vTargetPoint;
    return;
  }
  if ((m_u32Flags & kFlagKeepTargetMatrix) == 0 && node->GetFrame()) {
    node->UpdateWorldMatrix();
    GfxFrameGetWorldMatrix(node->GetFrame());
  }
  // When the node gives no position, the point of the frame before stays in use.
  if (const CKVector3* p = node->GetWorldPosition()) m_vTargetPoint = *p;
  // A separate copy, because ConstrainTargetToPlane later gets the address of m_vTargetPoint.
  // Sector tests and ClampEyeToGround go on using the node's own position.
  m_vSectorTestPoint = m_vTargetPoint;
}

void CKSrvCamera::ResetFrameAverage() {
  const CKClockBase* clock = GameClock();
  float step = clock ? clock->GetStep(1) : 0.0f;
  if (!std::isfinite(step) || !(step > 0.0f)) {
    // A paused or missing clock must not wipe out a good average, so an existing one is kept.
    if (m_fFrameAverage > 0.0f) return;
    step = kDefaultFrameTime;
  }
  // The whole ring is filled, so the average starts at the real step instead of climbing from
  // zero. A step of 0.02 gives a sum of 3 over 150 samples and an average of 0.02.
  for (float& sample : m_afFrameSamples) sample = step;
  m_u32FrameIndex = 0;
  m_fFrameSum = step * static_cast<float>(kFrameSamples);
  m_fFrameAverage = m_fFrameSum * kAverageFactor;
}

float CKSrvCamera::AverageFrameTime(float step) {
  // An unusable or negative step counts as 0; one NaN in the ring would spoil the average until it
  // was overwritten.
  if (!std::isfinite(step) || step < 0.0f) step = 0.0f;
  m_afFrameSamples[m_u32FrameIndex] = step;
  m_u32FrameIndex = m_u32FrameIndex + 1 == kFrameSamples ? 0 : m_u32FrameIndex + 1;
  // Summed afresh: a running sum drifts, and 150 zero steps must give exactly 0.
  double sum = 0.0;
  for (const float sample : m_afFrameSamples) sum += sample;
  m_fFrameSum = static_cast<float>(sum);
  m_fFrameAverage = m_fFrameSum * kAverageFactor;
  return m_fFrameAverage;
}

// ---- level start ---------------------------------------------------------------------------------------------------

const CKVector3* CKSrvCamera::StartArgument() const {
  // Null tells the camera that there is no given start point. While a look node is active or being
  // left, the shown eye is passed instead of the stored point.
  if ((m_u32Flags & kFlagStartPoint) == 0) return nullptr;
  return (m_pLookNode || m_u8LookReturning) ? &m_vShownEye : &m_vStartPoint;
}

void CKSrvCamera::OnReset() {
  // Clears the flags, cameras and target first; the spawn point and start target below then set
  // them anew.
  ResetState();
  ResetContacts();
  ResetMotion();
  CKGameManager* manager = GameManager();
  CKGameSpawnPoint* spawn = manager ? manager->GetGameStructureState() : nullptr;
  if (spawn) {
    m_pTargetNode = spawn->GetCameraTarget();
    CKVector3 beacon;
    if (spawn->HasBeacon() && spawn->GetPosition(&beacon)) {
      m_vStartPoint = beacon;
      m_vUnsmoothedEye = beacon;
      m_u32Flags |= kFlagStartPoint;
    } else {
      m_u32Flags &= ~kFlagStartPoint;
    }
  }
  // The record's start target serves when there is no spawn point or it names no target.
  if (!m_pTargetNode) m_pTargetNode = m_pStartTarget;
  // FindSector tests m_vSectorTestPoint, so the point has to be fresh before the search.
  UpdateTargetPoint();
  // A negative timer means that no sector lifetime is running.
  m_fSectorTimer = -1.0f;
  if (m_u32OwnerCount == 0) {
    if (CKCameraSector* sector = FindSector(true, nullptr)) {
      m_fSectorTimer = sector->m_fLifetime;
      // m_pCurrentSector stays null here. The first TestSectors therefore still treats the sector
      // as new and fires its enter events, even when it gives the same camera again.
      m_pCurrentCamera = sector->ChooseCamera();
      LogChoice(sector, m_pCurrentCamera);
    }
  }
  if (m_pCurrentCamera) {
    // The argument depends on kFlagStartPoint, so the flag is cleared only after the camera has
    // started.
    m_pCurrentCamera->Start(StartArgument());
    m_u32Flags &= ~kFlagStartPoint;
    m_Embedded.m_vEye = m_pCurrentCamera->m_vEye;
    m_Embedded.m_vTarget = m_pCurrentCamera->m_vLookAt;
    m_Embedded.m_fFieldOfView = m_pCurrentCamera->m_fFieldOfView;
    m_Embedded.m_fFar = m_pCurrentCamera->m_fFarClip;
    UpdateLastViewFrame(&m_Embedded);
  }
  // Both views start out equal, so the first frame does not measure a jump as velocity.
  m_Desired = m_Embedded;
  m_Desired.m_fRoll = 0.0f;
  UpdateDesiredFrame(&m_Desired);
  m_vPreviousSmoothedTarget = m_Desired.m_vTarget;
  m_vUnsmoothedEye = m_Desired.m_vEye;
  m_vUnsmoothedTarget = m_Desired.m_vTarget;
  m_vControlDirection = m_Desired.m_vForward;
  ShowView();
  PlaceVolumes();
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    if (m_pViewVolume) collision->ActivateVolume(m_pViewVolume);
    if (m_pEyeVolume) collision->ActivateVolume(m_pEyeVolume);
  }
  WriteRendererFog();
  m_u32Flags |= kFlagResetDone;
  m_u32Flags &= ~kFlagBlendRequested;
}

// ---- the frame -----------------------------------------------------------------------------------------------------

void CKSrvCamera::Update(float step) {
  SetViewContinuous(true);
  // Moves last frame's raised mark to its "before" flag; the next line then clears the mark for
  // this frame.
  m_u32Flags = (m_u32Flags & ~kFlagEyeRaisedBefore) | ((m_u32Flags & kFlagEyeRaised) ? kFlagEyeRaisedBefore : 0);
  m_u32Flags &= ~(kFlagEyeOnGround | kFlagEyeRaised | kFlagHandMoved);
  // The camera and its smoothing run on the averaged time. The look point and the sector timer get
  // the raw step.
  const float dt = AverageFrameTime(step);
  UpdateTargetPoint();
  UpdateLookPoint(step);
  TestSectors(step);
  // Remembered now, because SwitchCamera clears the pending pointer and the velocity step below
  // needs to know.
  const bool switched = m_pPendingCamera != nullptr;
  if (switched) SwitchCamera(dt);
  if (!m_pCurrentCamera) {
    // The mode change counts as seen even without a camera.
    m_u32PreviousMode = m_u32SectorMode;
    return;
  }
  ConstrainTargetToPlane(dt, &m_vTargetPoint);
  if (m_u32Flags & kFlagTransition) m_u32Flags |= kFlagViewJump;
  m_pCurrentCamera->Update(dt);
  ReadCameraView(m_pCurrentSector, m_pCurrentCamera);
  // Kept before smoothing: the eye volume, the ground clamp and the control direction use the view
  // as the camera gave it.
  m_vUnsmoothedEye = m_Desired.m_vEye;
  m_vUnsmoothedTarget = m_Desired.m_vTarget;
  UpdateBeaconAim(dt, true);
  const std::uint32_t cameraFlags = m_pCurrentCamera->m_u32Flags;
  // A camera's own look smoothing wins over the constrained flag, which otherwise brings in set 2.
  if (cameraFlags & CKCameraBase::kFlagSmoothLook)
    SmoothTarget(m_pCurrentCamera->m_u8LookSmoothingSet, dt);
  else if (cameraFlags & CKCameraBase::kFlagConstrained)
    SmoothTarget(2, dt);
  if (cameraFlags & CKCameraBase::kFlagSmoothEye) {
    SmoothEye(m_pCurrentCamera->m_u8EyeSmoothingSet, dt);
    ClampEyeToGround(&m_Desired.m_vEye, m_Embedded.m_vEye, m_vUnsmoothedEye, m_vSectorTestPoint, dt);
    // Smoothing and clamping have moved the eye, so the axes are built again.
    UpdateDesiredFrame(&m_Desired);
  }
  if (cameraFlags & CKCameraBase::kFlagConstrained) {
    CKVector3 point;
    ConstrainedViewPoint(&point);
    UpdateConstrainedView(LookPresetIndex(), point, dt);
  }
  // A zero average keeps the velocities.
  if (!switched && dt > 0.0f) {
    const float inv = 1.0f / dt;
    m_vEyeVelocity = Scale(Sub(m_Desired.m_vEye, m_Embedded.m_vEye), inv);
    m_vTargetVelocity = Scale(Sub(m_Desired.m_vTarget, m_Embedded.m_vTarget), inv);
    const CKVector3 turn = Cross(m_Embedded.m_vForward, m_Desired.m_vForward);
    const float len = std::sqrt(Dot(turn, turn));
    // The cross product of two unit vectors is as long as the sine of their angle, so this gives
    // the turn axis scaled by angle per time. A turn of 0.1 radians in 0.02 gives a length of 5.
    // The limit of 1 keeps rounding from making asin return NaN.
    if (len > 0.0f) m_vTurnVelocity = Scale(turn, std::asin(std::min(len, 1.0f)) * inv / len);
  }
  // Stored before the pitch limit, transition, quakes and zoom run, so the next frame compares the
  // camera's own views without those steps.
  m_Embedded.m_vEye = m_Desired.m_vEye;
  m_Embedded.m_vTarget = m_Desired.m_vTarget;
  m_Embedded.m_fFieldOfView = m_Desired.m_fFieldOfView;
  m_Embedded.m_fFar = m_Desired.m_fFar;
  UpdateLastViewFrame(&m_Embedded);
  LimitPitch(dt);
  UpdateTransition(dt);
  ApplyQuakes(dt);
  UpdateZoom(dt);
  CheckControlHold();
  if (!m_u8HoldActive) {
    const bool unsmoothed = (m_u32Flags & kFlagPitchLimit) == 0 && m_pCurrentCamera->UsesUnsmoothedControlDirection() &&
                            (m_u8Aiming || m_u8BeaconReturning);
    const CKVector3 direction = Unit(Sub(m_vUnsmoothedTarget, m_vUnsmoothedEye));
    // A zero direction, where unsmoothed eye and target coincide, falls back to the view's forward
    // axis. While a hold is active the control direction is not touched at all.
    m_vControlDirection = unsmoothed && !IsZero(direction) ? direction : m_Desired.m_vForward;
  }
  ShowView();
  PlaceVolumes();
  // A collision push reported since the last frame becomes the contact flag and is then cleared,
  // so the contact ends unless a new message reports it.
  m_u32Flags = (m_u32Flags & ~kFlagEyeContact) | ((m_u32Flags & kFlagCollisionPush) ? kFlagEyeContact : 0);
  m_u32Flags &= ~kFlagCollisionPush;
  // The beacons count for one frame and have to be added again for the next.
  m_ActiveBeacons.Clear();
  WriteRendererFog();
  if (CKGameManager* manager = GameManager(); manager && manager->GetCurrentHeroNode() == m_pTargetNode) {
    if (const CKVector3* hero = manager->GetCurrentHeroPosition()) m_vHeldPosition = *hero;
  }
  // Must come last: SectorQualifies is stricter while the two modes differ, so a mode change
  // affects the sector search of one frame.
  m_u32PreviousMode = m_u32SectorMode;
}

// Looks for the sector that holds the target and, when it is a new one, makes its camera pending.
// It does not switch cameras itself.
void CKSrvCamera::TestSectors(float step) {
  CKCameraSector* found = nullptr;
  if (m_u32OwnerCount == 0) {
    // A sector with lifetime 0 never enters this branch and has no time limit.
    if (m_pCurrentSector && m_fSectorTimer > 0.0f) {
      m_fSectorTimer -= step;
      if (m_fSectorTimer < 0.0f) {
        m_fSectorTimer = -1.0f;
        m_pCurrentSector->Leave();
      }
    }
    // Unlike the search at level start, this one also accepts sectors without cameras, which
    // matter for kKeep below.
    found = FindSector(false, nullptr);
  } else {
    // While someone owns the camera no sector is current. Once the last owner lets go, the sector
    // around the target counts as newly entered.
    m_pCurrentSector = nullptr;
  }
  // When the target stands in no sector, the last sector and camera stay in force.
  if (!found || found == m_pCurrentSector) return;
  m_fSectorTimer = found->m_fLifetime;
  if (m_pCurrentSector) m_pCurrentSector->Leave();
  CKCameraBase* camera = found->ChooseCamera();
  if (!camera && !m_pCurrentSector) {
    // Hand over to the next qualifying sector with cameras; a sector met twice ends the search.
    std::vector<const CKCameraSector*> tried{found};
    const CKCameraSector* excluded = found;
    while (CKCameraSector* next = FindSector(true, excluded)) {
      if (std::find(tried.begin(), tried.end(), next) != tried.end()) break;
      tried.push_back(next);
      excluded = next;
      if ((camera = next->ChooseCamera()) != nullptr) {
        found = next;
        break;
      }
    }
  }
  CKCameraSector* before = m_pCurrentSector;
  // Two sectors that share a camera pass it on without a transition; only the current sector
  // changes.
  if (camera && camera == m_pCurrentCamera) {
    m_pCurrentSector = found;
  } else if (camera) {
    // The sector being left can impose its own transition type. It has to be read before
    // m_pCurrentSector is replaced below.
    const bool leaveType = m_pCurrentSector && (m_pCurrentSector->m_u8SwitchFlags & CKCameraSector::kLeaveTypeOverride);
    const std::uint8_t type =
        static_cast<std::uint8_t>(leaveType ? m_pCurrentSector->m_u32LeaveTransition : found->m_u32EnterTransition);
    m_pPendingCamera = camera;
    // After ApplyTarget the duration and type it asked for stand, and the sector supplies the
    // camera alone.
    if ((m_u32Flags & kFlagRechoose) == 0) {
      m_fRequestedDuration = 1.0f;
      m_u8RequestedType = type;
      m_u32Flags |= kFlagBlendRequested;
    }
    m_pCurrentSector = found;
    LogChoice(found, camera);
  } else if (found->m_u8Flags & CKCameraSector::kKeep) {
    m_pCurrentSector = found;
  }
  if (m_pCurrentSector && m_pCurrentSector != before) m_pCurrentSector->Enter();
}

void CKSrvCamera::SwitchCamera(float dt) {
  // Both states are read before the code below overwrites them; the constrained link depends on
  // the transition that was running until now.
  const bool transitionRan = (m_u32Flags & kFlagTransition) != 0;
  const bool linkedBefore = m_u8ConstrainedLink != 0;
  CKCameraBase* leaving = m_pCurrentCamera;
  CKCameraBase* camera = m_pPendingCamera;
  // The exit transition of the camera being left overrides the type the sector or requester asked
  // for.
  if (leaving && leaving->m_u8HasExitTransition) m_u8RequestedType = static_cast<std::uint8_t>(leaving->m_u32ExitTransition);
  // With a current sector its kAngleCut flag decides. The cut test wanted by a requester counts
  // when no sector is current.
  const bool cutTest = m_pCurrentSector ? (m_pCurrentSector->m_u8SwitchFlags & CKCameraSector::kAngleCut) != 0
                                        : (m_u32Flags & kFlagBlendRequested) != 0;
  if (cutTest) {
    const CKVector3 a = Unit(Flat(Sub(camera->m_vLookAt, camera->m_vEye)));
    const CKVector3 b = Unit(Flat(m_vShownAt));
    // Rounding can lift the product of two unit vectors slightly above 1, for which acos gives
    // NaN.
    const float c = std::clamp(Dot(a, b), -1.0f, 1.0f);
    // Too large a turn is cut instead of blended. At right angles the product is 0 and the angle
    // 1.571, so a limit of 1.0 makes it a cut, while a limit of 2.0 lets it blend.
    if (std::acos(c) > m_fCutAngle) m_u8RequestedType = kTransitionCut;
  }
  m_u32Flags &= ~kFlagBlendRequested;
  m_fTransitionElapsed = 0.0f;
  m_fTransitionDuration = m_u8RequestedType == kTransitionCut ? 0.0f : m_fRequestedDuration;
  m_fRequestedDuration = 0.0f;
  m_u8TransitionType = m_u8RequestedType;
  m_u8RequestedType = 0;
  // The blend starts from what was last shown, not from the old camera's own view, so a switch in
  // the middle of a transition does not jump.
  m_TransitionStart.m_vEye = m_vShownEye;
  m_TransitionStart.m_vTarget = m_vShownTarget;
  m_TransitionStart.m_fFieldOfView = m_fShownFieldOfView;
  m_TransitionStart.m_fFar = m_fShownFar;
  m_TransitionStart.m_fRoll = m_Desired.m_fRoll;
  CKMatrix shown;
  MatrixSetIdentity(&shown);
  shown.right = {m_vShownRight.x, m_vShownRight.y, m_vShownRight.z};
  shown.up = {m_vShownUp.x, m_vShownUp.y, m_vShownUp.z};
  shown.at = {m_vShownAt.x, m_vShownAt.y, m_vShownAt.z};
  m_qTransitionStart.SetFromMatrix(&shown);
  m_qTransitionStart.Normalize();
  if (leaving) leaving->Stop();
  m_u8ConstrainedLink = 0;
  // Two constrained cameras are linked only when the target did not change and no unlinked
  // transition was still running.
  if (!m_u8Retarget && leaving && (leaving->m_u32Flags & CKCameraBase::kFlagConstrained) &&
      (camera->m_u32Flags & CKCameraBase::kFlagConstrained) && !(transitionRan && !linkedBefore))
    m_u8ConstrainedLink = 1;
  m_u32Flags |= kFlagTransition;
  // ResetMotion below runs after kFlagRechoose is cleared and would spare the plane request, so
  // the request and its spring are dropped here.
  if (m_u32Flags & kFlagRechoose) {
    m_u32Flags &= ~kFlagGroundPlaneRequest;
    m_PlaneSpring = CKSpringState{};
  }
  SetViewContinuous(false);
  m_u32Flags &= ~(kFlagRechoose | kFlagTimedBlend);
  m_pPreviousCamera = leaving;
  m_pCurrentCamera = camera;
  m_pPendingCamera = nullptr;
  // Comes before Start, so a camera that asks for the target point while starting gets the
  // constrained one.
  ConstrainTargetToPlane(dt, &m_vTargetPoint);
  camera->Start(StartArgument());
  const bool wallTest = !m_pCurrentSector || (m_pCurrentSector->m_u8SwitchFlags & CKCameraSector::kNoWallTest) == 0;
  // Tests the straight way from the shown eye to the new eye, which is known only after Start. If
  // something blocks it, the duration becomes 0 so that the view does not travel through a wall.
  // Owned cameras and sectors with kNoWallTest skip the test.
  if (m_fTransitionDuration != 0.0f && m_u32OwnerCount == 0 && wallTest) {
    if (CKSrvCollision* collision = CKSrvCollision::Get()) {
      CKCollisionRay ray;
      ray.m_vOrigin = m_vShownEye;
      ray.m_vMotion = Sub(camera->m_vEye, m_vShownEye);
      CKRayHit hit;
      const CKCollisionFilter filter{1, 0x88};
      if (collision->RayCast(&ray, &hit, 1, false, &filter)) m_fTransitionDuration = 0.0f;
    }
  }
  m_u32Flags &= ~kFlagStartPoint;
  ReadCameraView(m_pCurrentSector, camera);
  UpdateBeaconAim(dt, false);
  // Last frame's view becomes the new camera's view, so the distance between the two cameras does
  // not enter the next velocities.
  m_Embedded = m_Desired;
  UpdateLastViewFrame(&m_Embedded);
  m_vUnsmoothedEye = m_Desired.m_vEye;
  m_vUnsmoothedTarget = m_Desired.m_vTarget;
  PrepareFreeTransition(transitionRan);
  PrepareFogBlend(transitionRan);
  ResetContacts();
  // Takes m_Desired.m_vTarget as the previous smoothed target, so it has to follow ReadCameraView.
  ResetMotion();
  HoldControlDirection();
}

void CKSrvCamera::ReadCameraView(const CKCameraSector* sector, CKCameraBase* camera) {
  m_Desired.m_vEye = camera->m_vEye;
  m_Desired.m_vTarget = camera->m_vLookAt;
  m_Desired.m_fFar = camera->m_fFarClip;
  m_Desired.m_fFieldOfView = camera->m_fFieldOfView;
  float far = 0.0f;
  // A far distance from the sector's linked object wins over the camera's own.
  if (sector && sector->GetLinkedFarDistance(&far)) m_Desired.m_fFar = far;
  if (camera->m_fRollSwingAmplitude != 0.0f) {
    const CKClockBase* clock = GameClock();
    const float time = clock ? clock->GetTotal(0) : 0.0f;
    // The swing starts at its full amplitude: 0.1 at time 0, and -0.1 once time multiplied by
    // speed reaches pi. Without a clock the time is 0 and the roll stays at the amplitude.
    m_Desired.m_fRoll = camera->m_fRollSwingAmplitude * std::cos(time * camera->m_fRollSwingSpeed);
  } else {
    m_Desired.m_fRoll = camera->GetRoll();
  }
  UpdateDesiredFrame(&m_Desired);
}

void CKSrvCamera::UpdateDesiredFrame(CKCameraView* view) {
  const CKVector3 f = Unit(Sub(view->m_vTarget, view->m_vEye));
  // Eye and target coincide, so there is no direction and the old axes stay valid.
  if (IsZero(f)) return;
  view->m_vForward = f;
  // The level right axis shrinks to nothing as the view turns vertical, so steep views use the x
  // and y parts instead. Forward (0, 0, 1) gives right (1, 0, 0) and up (0, 1, 0); straight up
  // also gives right (1, 0, 0).
  view->m_vRight = std::fabs(f.y) < kNearVertical ? Unit(CKVector3(f.z, 0.0f, -f.x)) : Unit(CKVector3(f.y, -f.x, 0.0f));
  view->m_vUp = Cross(f, view->m_vRight);
}

// Builds the axes like UpdateDesiredFrame except near the vertical, where it goes on from the
// right axis already in the view. That axis must therefore still be the one of the frame before.
void CKSrvCamera::UpdateLastViewFrame(CKCameraView* view) {
  const CKVector3 f = Unit(Sub(view->m_vTarget, view->m_vEye));
  if (IsZero(f)) return;
  view->m_vForward = f;
  if (std::fabs(f.y) < kNearVertical) {
    view->m_vRight = Unit(CKVector3(f.z, 0.0f, -f.x));
    view->m_vUp = Cross(f, view->m_vRight);
  } else {
    // Near vertical: the previous right axis keeps the frame continuous.
    view->m_vUp = Unit(Cross(f, view->m_vRight));
    // The old right axis need not be at right angles to the new forward axis, so it is rebuilt
    // from up and forward once up is known.
    view->m_vRight = Cross(view->m_vUp, f);
  }
}

void CKSrvCamera::ShowView() {
  m_vShownEye = m_Desired.m_vEye;
  m_vShownTarget = m_Desired.m_vTarget;
  m_vShownRight = m_Desired.m_vRight;
  m_vShownUp = m_Desired.m_vUp;
  m_vShownAt = m_Desired.m_vForward;
  m_fShownFieldOfView = m_Desired.m_fFieldOfView;
  m_fShownFar = m_Desired.m_fFar;
  m_avPlacementPoints[0] = m_vShownEye;
  // Looked up again on each call, so a replaced viewport is picked up; without one in the yellow
  // pages the last one stays.
  if (g_pYellowPages && g_pYellowPages->m_pViewport) m_pViewport = g_pYellowPages->m_pViewport;
  m_pViewportNode = m_pViewport ? m_pViewport->GetCameraNode() : nullptr;
  if (CSGMovable* node = m_pViewportNode) {
    CKMatrix matrix;
    MatrixSetIdentity(&matrix);
    // During quakes the node takes the shown axes directly. Otherwise the matrix carries just the
    // position, and LookAt sets the orientation from the target.
    if (m_u32Flags & kFlagQuakes) {
      matrix.right = {m_vShownRight.x, m_vShownRight.y, m_vShownRight.z};
      matrix.up = {m_vShownUp.x, m_vShownUp.y, m_vShownUp.z};
      matrix.at = {m_vShownAt.x, m_vShownAt.y, m_vShownAt.z};
    }
    SetMatrixPos(&matrix, &m_vShownEye);
    node->SetMatrix(&matrix);
    if ((m_u32Flags & kFlagQuakes) == 0) node->LookAt(&m_vShownTarget, &m_vShownUp);
    m_pViewport->SetFieldOfView(m_fShownFieldOfView, 0, true, true);
    m_pViewport->SetClipPlanes(m_fShownFar, true, 0.01f, 0);
    // Roll is applied last, because setting the orientation afterwards would undo it. The shown
    // axes stay without roll, while m_avNodeFrame below is read back from the node with it.
    if (m_Desired.m_fRoll != 0.0f) node->Rotate(&m_vShownAt, m_Desired.m_fRoll);
    if (const CKMatrix* m = node->GetModellingMatrix()) {
      m_avNodeFrame[0] = CKVector3(m->right.x, m->right.y, m->right.z);
      m_avNodeFrame[1] = CKVector3(m->up.x, m->up.y, m->up.z);
      m_avNodeFrame[2] = CKVector3(m->at.x, m->at.y, m->at.z);
    }
  }
  // Works from the shown eye, axes, field of view and far distance, so it has to come after they
  // are copied.
  ComputeFrustum();
}

void CKSrvCamera::PlaceVolumes() {
  const auto place = [](CKBoundingVolume* volume, const CKVector3& p) {
    if (!volume || !volume->GetModellingMatrix()) return;
    // Starts from the volume's own matrix and replaces the position alone, so its orientation is
    // kept.
    CKMatrix matrix = *volume->GetModellingMatrix();
    SetMatrixPos(&matrix, &p);
    volume->SetMatrix(&matrix);
  };
  // Moved ahead by half its radius: a radius of 4 puts the centre 2 units in front of the eye.
  if (m_pViewVolume) place(m_pViewVolume, Add(m_vShownEye, Scale(m_vShownAt, 0.5f * m_pViewVolume->m_fRadius)));
  // Follows the eye before smoothing, so contacts are reported for the place the camera asks for.
  place(m_pEyeVolume, m_vUnsmoothedEye);
}

void CKSrvCamera::WriteRendererFog() {
  CRenderer* renderer = GetRenderer();
  if (!renderer) return;
  const CKCameraFogAnswer fog = GetFog();
  renderer->m_CameraFog.m_fMainFogStart = fog.m_fMainFogStart;
  renderer->m_CameraFog.m_fMainFogDensity = fog.m_fMainFogDensity;
  renderer->m_CameraFog.m_fBackgroundFogStart = fog.m_fBackgroundFogStart;
  renderer->m_CameraFog.m_fBackgroundFarShare = fog.m_fBackgroundFarShare;
  renderer->m_CameraFog.m_fBackgroundFogDensity = fog.m_fBackgroundFogDensity;
}

void CKSrvCamera::LogChoice(const CKCameraSector* sector, const CKCameraBase* camera) const {
  if (!camera) return;
  static constexpr const char* kNames[] = {nullptr,
                                           "CKCamera",
                                           "CKCameraRigidTrack",
                                           nullptr,
                                           "CKCameraPathTrack",
                                           nullptr,
                                           "CKCameraFixTrack",
                                           "CKCameraAxisTrack",
                                           "CKCameraSpyTrack",
                                           nullptr,
                                           "CKCameraPassivePathTrack",
                                           "CKCameraBalistTrack",
                                           "CKCameraClassicTrack2",
                                           nullptr,
                                           nullptr,
                                           "CKCameraFirstPersonTrack"};
  const std::uint32_t id = camera->GetClassId();
  // The table is indexed by class id. An id at an empty entry, such as 3, or past the end is
  // logged as a number.
  const char* name = id < std::size(kNames) ? kNames[id] : nullptr;
  if (name)
    PC_LOG(Debug, kCameraLog, "sector %d camera %s", SectorIndex(sector), name);
  else
    PC_LOG(Debug, kCameraLog, "sector %d camera of class %u", SectorIndex(sector), id);
}

// ---- sectors and targets -------------------------------------------------------------------------------------------

std::int32_t CKSrvCamera::SectorIndex(const CKCameraSector* sector) const {
  if (m_u32SectorMode >= m_SectorLists.size()) return -1;
  const std::vector<CKCameraSector*>& list = m_SectorLists[m_u32SectorMode];
  const auto it = std::find(list.begin(), list.end(), sector);
  return it == list.end() ? -1 : static_cast<std::int32_t>(it - list.begin());
}

// Returns the first match in list order, so the order decides between overlapping sectors. Null
// without a target or when the mode has no list.
CKCameraSector* CKSrvCamera::FindSector(bool needCameras, const CKCameraSector* excluding) {
  if (!m_pTargetNode || m_u32SectorMode >= m_SectorLists.size()) return nullptr;
  for (CKCameraSector* sector : m_SectorLists[m_u32SectorMode]) {
    if (!sector || sector == excluding || !sector->IsActive() || (needCameras && !sector->HasCameras())) continue;
    if (sector->Contains(m_vSectorTestPoint) && SectorQualifies(sector)) return sector;
  }
  return nullptr;
}

bool CKSrvCamera::SectorQualifies(CKCameraSector* sector) {
  // The stricter rule below applies only while a mode change is fresh, that is until Update makes
  // both modes equal.
  if (m_u32SectorMode == m_u32PreviousMode || !m_pTargetNode) return true;
  if (sector->ChooseCamera()) return true;
  if (m_u32PreviousMode >= m_SectorLists.size()) return false;
  const std::vector<CKCameraSector*>& previous = m_SectorLists[m_u32PreviousMode];
  // A sector that gives no camera still qualifies if the old mode listed it too. After a change
  // from mode 0 to mode 1 it has to stand in both lists.
  return std::find(previous.begin(), previous.end(), sector) != previous.end();
}

CKCameraBase* CKSrvCamera::FindSectorCamera(bool chooseIfEmpty) {
  if (!m_pTargetNode || m_u32SectorMode >= m_SectorLists.size()) return nullptr;
  for (CKCameraSector* sector : m_SectorLists[m_u32SectorMode]) {
    if (!sector || !sector->IsActive() || !sector->Contains(m_vSectorTestPoint)) continue;
    if (CKCameraBase* camera = sector->ChooseCamera()) return camera;
    // With chooseIfEmpty a qualifying sector without a camera ends the search with null; otherwise
    // the search moves on to the next sector.
    if (chooseIfEmpty && SectorQualifies(sector)) return nullptr;
  }
  return nullptr;
}

void CKSrvCamera::ApplyTarget(CKObject* node, float duration, bool choose) {
  // Keeps SwitchCamera from linking two constrained cameras across a change of target.
  m_u8Retarget = 1;
  m_pTargetNode = node;
  if (choose) {
    // The camera is chosen at once only for an immediate change with nothing pending and no owner.
    // Otherwise the camera that is pending or running takes on the new target.
    if (!m_pPendingCamera && duration == 0.0f && m_u32OwnerCount == 0) {
      UpdateTargetPoint();
      // Each sector that gives no camera is left out of the next search; a
      // search that ends empty in another mode goes on in mode 0.
      const std::uint32_t mode = m_u32SectorMode;
      std::vector<const CKCameraSector*> tried;
      const CKCameraSector* excluded = nullptr;
      CKCameraSector* last = nullptr;
      CKCameraBase* camera = nullptr;
      for (;;) {
        CKCameraSector* sector = FindSector(true, excluded);
        if (!sector || std::find(tried.begin(), tried.end(), sector) != tried.end()) {
          // An empty or repeated search is tried once more in mode 0 and ends there, which keeps
          // the loop finite.
          if (m_u32SectorMode == 0) break;
          m_u32SectorMode = 0;
          excluded = nullptr;
          tried.clear();
          continue;
        }
        tried.push_back(sector);
        last = sector;
        if ((camera = sector->ChooseCamera()) != nullptr) break;
        excluded = sector;
      }
      // Mode 0 was only borrowed for the search, so the level's own mode is put back.
      m_u32SectorMode = mode;
      if (last && last != m_pCurrentSector) {
        if (m_pCurrentSector) m_pCurrentSector->Leave();
        last->Enter();
      }
      if (camera) {
        m_pCurrentSector = last;
        m_pCurrentCamera = camera;
      }
    }
    // Making the running camera pending lets SwitchCamera stop and start it again, so it starts on
    // the new target even when the camera itself does not change.
    m_pPendingCamera = m_pPendingCamera ? m_pPendingCamera : m_pCurrentCamera;
    m_fRequestedDuration = duration;
    m_u8RequestedType = 0;
    m_u32Flags |= kFlagBlendRequested;
    // Protects the duration and type set here: TestSectors and RequestCamera leave them alone
    // while this flag is set.
    m_u32Flags |= kFlagRechoose;
    m_u32Flags &= ~kFlagTimedBlend;
  } else if ((m_u32Flags & kFlagTransition) == 0) {
    m_TransitionStart.m_vEye = m_vShownEye;
    m_TransitionStart.m_vTarget = m_vShownTarget;
    m_TransitionStart.m_fFieldOfView = m_fShownFieldOfView;
    m_TransitionStart.m_fFar = m_fShownFar;
    CKMatrix shown;
    MatrixSetIdentity(&shown);
    shown.right = m_vShownRight;
    shown.up = m_vShownUp;
    shown.at = m_vShownAt;
    m_qTransitionStart.SetFromMatrix(&shown);
    m_qTransitionStart.Normalize();
    m_fTransitionDuration = duration;
    m_fTransitionElapsed = 0.0f;
    // Blends from the shown view without changing cameras. If a transition is already running, it
    // goes on and this branch is skipped.
    m_u32Flags |= kFlagTimedBlend;
  }
  m_u32Flags &= ~(kFlagGroundPlaneRequest | kFlagSecondReference);
  m_PlaneSpring = CKSpringState{};
}

float CKSrvCamera::GetViewDepth(const CKVector3& point, const CKVector3& direction) const {
  // Depth along the view axis of the point moved by direction, which is an offset and not a unit
  // vector. With the eye at the origin looking along +z, (1, 0, 5) moved by (0, 0, 2) gives 7;
  // anything behind the eye gives 0.
  const float depth = Dot(Sub(Add(point, direction), m_vShownEye), m_vShownAt);
  return depth > 0.0f ? depth : 0.0f;
}

// ---- owners --------------------------------------------------------------------------------------------------------

bool CKSrvCamera::AddRequester(CKObject* owner) {
  // An owner is entered once however often it asks, so a single RemoveRequester lets the camera
  // go.
  for (std::uint32_t i = 0; i < m_u32OwnerCount; ++i)
    if (m_apOwners[i] == owner) return true;
  if (m_u32OwnerCount == kMaxOwners) {
    PC_LOG(Warn, kCameraLog, "a fifth owner of the camera is refused: four hold it");
    return false;
  }
  m_apOwners[m_u32OwnerCount++] = owner;
  return true;
}

void CKSrvCamera::RemoveRequester(CKObject* owner) {
  for (std::uint32_t i = 0; i < m_u32OwnerCount; ++i) {
    if (m_apOwners[i] != owner) continue;
    // The last owner fills the gap, so the order is not kept: removing A from A, B, C leaves C, B.
    m_apOwners[i] = m_apOwners[--m_u32OwnerCount];
    m_apOwners[m_u32OwnerCount] = nullptr;
    return;
  }
}

void CKSrvCamera::RequestCamera(CKCameraBase* camera, float duration, std::uint8_t type, bool cutTest) {
  // The running camera is not made pending again, so asking for it does not restart it.
  if (camera != m_pCurrentCamera) m_pPendingCamera = camera;
  // A rechoose from ApplyTarget keeps its own duration and type; just the camera is taken from
  // this request.
  if (m_u32Flags & kFlagRechoose) return;
  m_fRequestedDuration = duration;
  m_u8RequestedType = type;
  if (cutTest)
    m_u32Flags |= kFlagBlendRequested;
  else
    m_u32Flags &= ~kFlagBlendRequested;
}

bool CKSrvCamera::RequestCameraSwitch(CKObject* owner, CKCameraBase* camera, float duration) {
  // A refused owner changes nothing, neither the pending camera nor the requested blend.
  if (!AddRequester(owner)) return false;
  RequestCamera(camera, duration, 0, true);
  return true;
}

// ---- view queries --------------------------------------------------------------------------------------------------

void CKSrvCamera::ComputeFrustum() {
  // Half the opening at distance 1. A field of view of 90 degrees gives 1, and with an aspect of
  // 0.75 the half width is 1 and the half height 0.75. A smaller aspect widens the view and leaves
  // its height alone.
  const float h = std::tan(m_fShownFieldOfView * camera::kDegreesToRadians * 0.5f);
  const float aspect = m_pViewport ? m_pViewport->GetRasterAspect() : 0.75f;
  const float halfHeight = h * 0.75f;
  const float halfWidth = h / (aspect * 1.3333334f);
  // The near plane lies at a thousandth of the far distance: 0.1 for a far distance of 100.
  const float near = m_fShownFar * 0.001f;
  const CKVector3& eye = m_vShownEye;
  const CKVector3& at = m_vShownAt;
  const CKVector3& up = m_Embedded.m_vUp;
  const CKVector3 nearCentre = Add(eye, Scale(at, near));
  // Normals point out of the view. With the eye at the origin, view along +z and far distance 100,
  // a point at z = 5 lies at -4.9 from the near plane and -95 from the far plane, both inside.
  m_aFrustumNormals[0] = Scale(at, -1.0f);
  m_afFrustumDistances[0] = -Dot(m_aFrustumNormals[0], nearCentre);
  m_aFrustumNormals[1] = at;
  m_afFrustumDistances[1] = -Dot(at, Add(eye, Scale(at, m_fShownFar)));
  const CKVector3 side = Scale(m_vShownRight, halfWidth * near);
  const CKVector3 top = Scale(up, halfHeight * near);
  // Each side plane passes through the eye and the middle of one near edge. The order is left,
  // right, top, bottom along the shown axes, and the mask bits follow these indices.
  SetPlane(Sub(Sub(nearCentre, side), eye), up, eye, at, &m_aFrustumNormals[2], &m_afFrustumDistances[2]);
  SetPlane(Sub(Add(nearCentre, side), eye), up, eye, at, &m_aFrustumNormals[3], &m_afFrustumDistances[3]);
  SetPlane(Sub(Add(nearCentre, top), eye), m_vShownRight, eye, at, &m_aFrustumNormals[4], &m_afFrustumDistances[4]);
  SetPlane(Sub(Sub(nearCentre, top), eye), m_vShownRight, eye, at, &m_aFrustumNormals[5], &m_afFrustumDistances[5]);
}

// Returns 0 when the sphere is wholly outside a tested plane, 1 when it crosses at least one, and
// 2 when it is inside them all. Planes 0 to last are tested, so last = 1 checks near and far only;
// larger values stop at 5.
std::int32_t CKSrvCamera::IsSphereVisible(const CKVector3& centre, float radius, std::uint32_t last) const {
  std::int32_t result = 2;
  for (std::int32_t i = static_cast<std::int32_t>(std::min<std::uint32_t>(last, 5)); i >= 0; --i) {
    const float distance = Dot(m_aFrustumNormals[i], centre) + m_afFrustumDistances[i];
    if (distance > radius) return 0;
    if (distance > -radius) result = 1;
  }
  return result;
}

// Bits 0 to 5 mark planes the sphere crosses or lies beyond, bits 6 to 11 those it lies wholly
// beyond. Crossing plane 2 gives 4, lying outside it gives 4 + 256 = 260, and 0 means fully
// inside.
std::uint32_t CKSrvCamera::GetSphereFrustumMask(float x, float y, float z, float radius) const {
  const CKVector3 p(x, y, z);
  std::uint32_t mask = 0;
  for (std::int32_t i = 5; i >= 0; --i) {
    float distance = Dot(m_aFrustumNormals[i], p) + m_afFrustumDistances[i];
    // Moves the near plane to m_fRestrictedNear without changing the stored one. With a far
    // distance of 100 and a restricted near of 2 this adds 1.9, so the plane lies at depth 2. The
    // next line shifts the far plane in the same way.
    if (i == 0) distance += m_fRestrictedNear - m_fShownFar * 0.001f;
    if (i == 1) distance += m_fShownFar - m_fRestrictedFar;
    if (distance > radius)
      mask |= (1u << i) | (1u << (i + 6));
    else if (distance > -radius)
      mask |= 1u << i;
  }
  return mask;
}

CKVector3 CKSrvCamera::GetFrustumPlaneDirection(std::uint32_t i) const {
  if (i >= kFrustumPlanes) return CKVector3(0.0f, 0.0f, 0.0f);
  // The top plane keeps its full normal; the others are flattened and brought back to unit length.
  // An index out of range gives the zero vector.
  if (i == 4) return m_aFrustumNormals[4];
  return Unit(Flat(m_aFrustumNormals[i]));
}

bool CKSrvCamera::IsPointHidden(const CKVector3& point) const {
  // Cameras without the line-of-sight setting never report a point as hidden, and neither does a
  // missing collision service.
  if (!m_pCurrentCamera || m_pCurrentCamera->m_u8LineOfSight == 0) return false;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return false;
  CKCollisionRay ray;
  ray.m_vOrigin = m_vShownEye;
  ray.m_vMotion = Sub(point, m_vShownEye);
  const CKCollisionFilter filter{1, (m_pLookNode || m_u8LookReturning) ? 640u : 384u};
  CKEdgeHit edge;
  // The ray spans the whole way to the point, so a fraction below 1 means that something lies in
  // front of it. The edge test can answer first and spare the ray cast.
  if (collision->FindEdgeCrossing(&ray, 0.0f, &edge, false, &filter, false) && edge.m_fFraction < 1.0f) return true;
  CKRayHit hit;
  return collision->RayCast(&ray, &hit, 1, false, &filter) && hit.m_fFraction < 1.0f;
}

CKCameraFogAnswer CKSrvCamera::GetFog() const {
  // These values stand when there is no camera and no transition.
  CKCameraFogAnswer answer{{255, 255, 255, 255}, 0.01f, 0.01f, {255, 255, 255, 255}, 0.01f, 100.0f, 100.0f};
  if (m_pCurrentCamera) {
    const CKCameraFogDatas& fog = m_pCurrentCamera->GetFogDatas();
    for (int i = 0; i < 4; ++i) {
      answer.m_au8MainColor[i] = fog.m_au8MainColor[i];
      answer.m_au8BackgroundColor[i] = fog.m_au8BackgroundColor[i];
    }
    answer.m_fMainFogStart = fog.m_fMainFogStart;
    answer.m_fMainFogDensity = fog.m_fMainFogDensity;
    answer.m_fBackgroundFogStart = fog.m_fBackgroundFogStart;
    answer.m_fBackgroundFarShare = fog.m_fBackgroundFarShare;
    answer.m_fBackgroundFogDensity = fog.m_fBackgroundFogDensity;
  }
  // During a transition the blended colours and ramps replace the camera's own values completely.
  if (m_u32Flags & kFlagTransition) {
    for (int i = 0; i < 4; ++i) {
      answer.m_au8MainColor[i] = m_aau8FogColors[0][i];
      answer.m_au8BackgroundColor[i] = m_aau8FogColors[1][i];
    }
    answer.m_fMainFogStart = m_aFogRamps[0].m_fValue;
    answer.m_fMainFogDensity = m_aFogRamps[1].m_fValue;
    answer.m_fBackgroundFogStart = m_aFogRamps[2].m_fValue;
    answer.m_fBackgroundFarShare = m_aFogRamps[3].m_fValue;
    answer.m_fBackgroundFogDensity = m_aFogRamps[4].m_fValue;
  }
  // The renderer divides by the far share.
  if (answer.m_fBackgroundFarShare == 0.0f) answer.m_fBackgroundFarShare = 100.0f;
  return answer;
}

// Writes four bytes, so out needs room for them.
void CKSrvCamera::GetMainFogColor(std::uint8_t* out) const {
  const CKCameraFogAnswer fog = GetFog();
  for (int i = 0; i < 4; ++i) out[i] = fog.m_au8MainColor[i];
}

void CKSrvCamera::GetFogParam(std::uint8_t* out) const {
  const CKCameraFogAnswer fog = GetFog();
  // This is the background colour, again four bytes.
  for (int i = 0; i < 4; ++i) out[i] = fog.m_au8BackgroundColor[i];
}

namespace camera {

// The origin also stands for a missing service, so callers cannot tell the two apart.
CKVector3 TargetPoint() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  return service ? service->m_vTargetPoint : CKVector3(0.0f, 0.0f, 0.0f);
}

// Null for a null node or one of another kind, so the result can be tested directly and the cast
// is made only after the kind check.
CSGMovable* MovableOf(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

const CSGMovable* MovableOf(const CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<const CSGMovable*>(node) : nullptr;
}

CKVector3 NodePosition(const CKObject* node, const CKVector3& fallback) {
  const CSGMovable* movable = MovableOf(node);
  const CKVector3* p = movable ? movable->GetWorldPosition() : nullptr;
  // The fallback covers a null node, a node that is not movable, and one that gives no position.
  return p ? *p : fallback;
}

// The yellow pages hold the manager as a plain object, so its kind is checked before the cast;
// callers must handle null.
CKGameManager* GameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager) : nullptr;
}

}  // namespace camera
