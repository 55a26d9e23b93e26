/*
 * Gives all cameras their shared base: reading and writing the camera record, and correcting a
 * wanted eye position against walls and ground. The two eye steps run in a fixed order, walls
 * first and ground second, and both edit the eye in place. What they must remember between frames
 * (smoothing, collision push, last ground contact, flags) lives in the camera service, so it
 * outlasts a change of camera, and without that service the eye is left as it is. Cylinder sweeps
 * and edge crossings go through a replaceable query object, while rays and ground probes ask the
 * collision service directly.
 */
#include "camera/camera_base.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_fog_datas.h"
#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/eye_ground.h"
#include "camera/detail/vec.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/viewport.h"

using camera::Add;
using camera::Dot;
using camera::HorizontalDistance;
using camera::Scale;
using camera::Sub;
using camera::CastRay;
using camera::HitNormal;
using camera::IsDynamic;
using camera::IsUnderside;
using camera::MinimumHeight;
using camera::UpRow;

namespace {

constexpr float kCosOneDegree = 0.9998477f;
constexpr std::uint32_t kMatrixTypeFlags = 0x20003;
// Eye adjustment: beyond these distances from the pivot the eye counts as far or high.
constexpr float kFarDistance = 20.0f;
// The smoothed eye is set onto its goal within 0.2 of it; 0.04 is 0.2 squared, so the distance can
// be compared without a square root.
constexpr float kSnapAxis = 0.2f;
constexpr float kSnapSquared = 0.04f;
constexpr float kMaxSmoothDistance = 10000.0f;
constexpr float kEdgeLift = 0.02f;
// Collision filters: first sweep, final sweep (0x288 while a look node is set or returning), edge queries, rays.
constexpr CKCollisionFilter kNearFilter{1, 0x80};
constexpr CKCollisionFilter kFarLookFilter{1, 0x288};
constexpr CKCollisionFilter kRayFilter{1, 0x80};

CKCameraBase::ActionState g_pfnActionState = nullptr;

CKCameraCollisionQueries g_BuiltInQueries;
CKCameraCollisionQueries* g_pQueries = &g_BuiltInQueries;

// Goes through Get() so that a replaced query object also serves these sweeps. The hit is cleared
// first, so its correction is zero if the query writes none.
std::int32_t Sweep(const CKVector3& from, const CKVector3& to, const CKCameraCollisionProfile& profile,
                   const CKCollisionFilter& filter, CKCameraSweepHit* hit) {
  CKCollisionRay ray;
  ray.m_vOrigin = from;
  ray.m_vMotion = Sub(to, from);
  *hit = CKCameraSweepHit{};
  return CKCameraCollisionQueries::Get()->SweepCylinder(ray, profile.m_fRadius, profile.m_fHeight, hit, filter);
}

}  // namespace

namespace camera {

bool IsUnderside(const CKCollisionObject* mesh) { return mesh && (mesh->m_u16Flags & kCollisionUnderside) != 0; }

// The mesh's own height (water) under which the eye never goes; false when it has none.
bool MinimumHeight(const CGround* ground, float* height) {
  if (!ground || (ground->m_u16Flags & kCollisionWater) == 0) return false;
  *height = ground->m_fWaterHeight;
  return true;
}

bool IsDynamic(const CGround* ground) { return ground && ground->GetClassId() == CDynamicGround::kClassId; }

// The ground must not be null: the callers here test IsDynamic first, which is false for null.
// Without a matrix the world's up axis answers.
CKVector3 UpRow(const CGround* ground) {
  const CKMatrix* m = ground->GetMatrix();
  return m ? *CKVector3::From(&m->up) : CKVector3(0.0f, 1.0f, 0.0f);
}

// The unit normal of a ray hit's triangle, in world space.
CKVector3 HitNormal(const CKRayHit& hit) {
  CKVector3 n(0.0f, 1.0f, 0.0f);
  // A hit without a mesh or with a triangle index outside the mesh yields straight up, so callers
  // get a usable direction to push the eye along.
  if (!hit.m_pMesh || hit.m_i32Triangle < 0 || hit.m_i32Triangle >= hit.m_pMesh->GetTriangleCount()) return n;
  hit.m_pMesh->GetTriangleNormal(hit.m_i32Triangle, &n);
  if (const CKMatrix* m = hit.m_pMesh->GetMatrix()) m->TransformVectors(&n, &n, 1);
  return camera::Unit(n);
}

// The hit point is the start plus the motion times the fraction: from (0,0,0) to (0,0,10) with
// fraction 0.25 it is (0,0,2.5). On false `point` is not written. A null filter selects
// kRayFilter.
bool CastRay(const CKVector3& from, const CKVector3& to, CKRayHit* hit, CKVector3* point,
             const CKCollisionFilter* filter) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return false;
  CKCollisionRay ray;
  ray.m_vOrigin = from;
  ray.m_vMotion = Sub(to, from);
  hit->Reset();
  if (!collision->RayCast(&ray, hit, 1, false, filter ? filter : &kRayFilter)) return false;
  *point = Add(from, Scale(ray.m_vMotion, hit->m_fFraction));
  return true;
}

}  // namespace camera

// Both reaches and the filter must be set before the call. The result goes to m_Contact; without a
// collision service the previous contact stays there.
void CKCameraGroundQuery::Probe(const CKVector3& point) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return;
  CKGroundProbe probe;
  probe.m_fNearHeight = m_fFirstReach;
  probe.m_fFarHeight = m_fSecondReach;
  probe.m_Filter = m_Filter;
  collision->FindGround(&probe, &m_Contact, &point, 1);
}

namespace camera {

bool FindEyeUnderUnderside(const CKGroundContact& contact, const CKVector3& eye, float w,
                           const CKCollisionFilter& filter, const CKVector3& from, CKGroundContact* under,
                           CKVector3* point) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return false;
  CKVector3 p;
  contact.GetWorldPoint(&p);
  CKGroundProbe probe;
  probe.m_fNearHeight = 0.1f * w;
  probe.m_fFarHeight = w;
  probe.m_Filter = filter;
  // A dynamic ground can be tilted, so the start is moved down along its own up row from the
  // contact; for other grounds it is straight below, at the eye's x and z.
  const CKVector3 start = IsDynamic(contact.m_pGround) ? Sub(p, Scale(UpRow(contact.m_pGround), w + 0.01f))
                                                      : CKVector3(eye.x, p.y - (w + 0.01f), eye.z);
  collision->FindGround(&probe, under, &start, 1);
  if (!under->IsFound() || !IsUnderside(under->m_pGround)) return false;
  under->GetWorldPoint(point);
  point->y -= w + 0.01f;
  // Refuses a place lower than `from`, which is the look-at in KeepEyeAboveGroundWith, when the
  // underside was reported at or below the probe.
  if (under->m_u32State == kGroundAtOrBelow && point->y < from.y) return false;
  CKRayHit hit;
  CKVector3 at;
  // The place counts only when nothing blocks the straight line to it from `from`.
  return !CastRay(from, *point, &hit, &at);
}

}  // namespace camera

// ---- collision queries -------------------------------------------------------------------------------------------

std::int32_t CKCameraCollisionQueries::SweepCylinder(const CKCollisionRay& ray, float radius, float height,
                                                     CKCameraSweepHit* hit, const CKCollisionFilter& filter) {
  *hit = CKCameraSweepHit{};
  CKSrvCollision* const collision = CKSrvCollision::Get();
  // Without a collision service the way counts as free, so the caller keeps its end point
  // uncorrected.
  if (!collision) return kSweepFree;
  CKSweepHit result;
  const std::int32_t answer = collision->SweepCylinder(&ray, radius, height, &result, nullptr, &filter, true);
  if (answer != kSweepFree) {
    hit->m_vCorrection = result.m_vCorrection;
    hit->m_fEdgeHeight = result.m_fContactHeight;
  }
  return answer;
}

bool CKCameraCollisionQueries::FindEdgeCrossing(const CKCollisionRay& ray, float height, CKCameraEdgeHit* hit,
                                                const CKCollisionFilter& filter) {
  *hit = CKCameraEdgeHit{};
  CKSrvCollision* const collision = CKSrvCollision::Get();
  if (!collision) return false;
  CKEdgeHit edge;
  // On false the hit keeps its cleared state, with fraction 2.0 lying outside the ray's 0 to 1.
  if (!collision->FindEdgeCrossing(&ray, height, &edge, false, &filter, true)) return false;
  hit->m_fFraction = edge.m_fFraction;
  hit->m_fHeightAboveEdge = edge.m_fAboveBottom;
  hit->m_fNormalX = edge.m_vNormal.x;
  hit->m_fNormalZ = edge.m_vNormal.z;
  hit->m_u8Flags = (edge.m_u8Flags & CKEdgeHit::kExtent) != 0 ? 1 : 0;
  return true;
}

CKCameraCollisionQueries* CKCameraCollisionQueries::Get() { return g_pQueries; }
// Only the pointer is stored, so the object must stay alive until another one, or null, is set.
void CKCameraCollisionQueries::Set(CKCameraCollisionQueries* queries) {
  g_pQueries = queries ? queries : &g_BuiltInQueries;
}

void CKCameraBase::SetActionSource(ActionState source) { g_pfnActionState = source; }
std::uint8_t CKCameraBase::GetCameraAction(std::uint32_t position) {
  return g_pfnActionState ? g_pfnActionState(position) : 0;
}

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKCameraBase::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes read nothing and still report success. In level mode the reads must keep the order
  // of the writes in Save, since the record carries no field names.
  if (mode != kModeLevel) return 1;
  const auto cut = [stream]() {
    PC_LOG(Warn, kCameraLog, "camera record cut off at offset %d", stream->Tell());
    return 0;
  };
  // The chain stops at the first failed read. Fields read before that keep their new values
  // although the load reports 0.
  if (!stream->ReadValue(&m_u32Flags) || !stream->ReadValue(&m_u8EyeSmoothingSet) ||
      !stream->ReadValue(&m_u8LookSmoothingSet) || !stream->ReadValue(&m_u8LookHeightIndex) ||
      !stream->ReadValue(&m_fFarClip) || !stream->ReadValue(&m_fFieldOfView) || !stream->ReadValue(&m_vEye.x) ||
      !stream->ReadValue(&m_vEye.y) || !stream->ReadValue(&m_vEye.z) || !stream->ReadValue(&m_vLookAt.x) ||
      !stream->ReadValue(&m_vLookAt.y) || !stream->ReadValue(&m_vLookAt.z))
    return cut();
  // A reference whose read returns less than 4 counts as cut off, just like a failed value.
  if (stream->ReadObjectRef(&m_pNextCamera) < 4 || !stream->ReadValue(&m_u8CollisionProfile) ||
      stream->ReadObjectRef(&m_pFogDatas) < 4 || !stream->ReadValue(&m_u8HasExitTransition) ||
      !stream->ReadValue(&m_u32ExitTransition) || !stream->ReadValue(&m_fRollSwingAmplitude) ||
      !stream->ReadValue(&m_fRollSwingSpeed) || !stream->ReadValue(&m_u8LineOfSight))
    return cut();
  // The count itself is already out of range: with 13 entries, 12 is kept and 13 becomes 0. This
  // keeps later table lookups in bounds.
  const auto checkIndex = [](std::uint8_t* index, std::uint8_t count, const char* what) {
    if (*index < count) return;
    PC_LOG(Warn, kCameraLog, "camera %s %u is past the table of %u; entry 0 is used", what, *index, count);
    *index = 0;
  };
  checkIndex(&m_u8EyeSmoothingSet, kSmoothingSetCount, "eye smoothing set");
  checkIndex(&m_u8LookSmoothingSet, kSmoothingSetCount, "look smoothing set");
  checkIndex(&m_u8LookHeightIndex, kLookHeightCount, "look height index");
  checkIndex(&m_u8CollisionProfile, kCollisionProfileCount, "collision profile");
  if (!m_pFogDatas) PC_LOG(Info, kCameraLog, "camera without fog data: the service's defaults answer");
  return 1;
}

std::int32_t CKCameraBase::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32Flags);
  stream->WriteValue(m_u8EyeSmoothingSet);
  stream->WriteValue(m_u8LookSmoothingSet);
  stream->WriteValue(m_u8LookHeightIndex);
  stream->WriteValue(m_fFarClip);
  stream->WriteValue(m_fFieldOfView);
  // Eye first, then look-at, x to z each, as Load expects them.
  for (const float f : {m_vEye.x, m_vEye.y, m_vEye.z, m_vLookAt.x, m_vLookAt.y, m_vLookAt.z}) stream->WriteValue(f);
  stream->WriteObjectRef(m_pNextCamera);
  stream->WriteValue(m_u8CollisionProfile);
  stream->WriteObjectRef(m_pFogDatas);
  stream->WriteValue(m_u8HasExitTransition);
  stream->WriteValue(m_u32ExitTransition);
  stream->WriteValue(m_fRollSwingAmplitude);
  stream->WriteValue(m_fRollSwingSpeed);
  stream->WriteValue(m_u8LineOfSight);
  return 1;
}

std::int32_t CKCameraBase::Reset(std::uint32_t mode) {
  // Only a level reset registers the camera for saving, and only when a saving manager exists; the
  // fog data below is reset in all modes.
  if (mode == kModeLevel && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  if (m_pFogDatas) m_pFogDatas->Reset(mode);
  return 1;
}

std::int32_t CKCameraBase::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // 1 means the request was not taken; 0 means condition 0 was bound to IsCurrentCamera.
  if (flag != 0 || request->m_u32ConditionId != 0) return 1;
  request->BindGetter(this, static_cast<CKBoolArgGetter>(&CKCameraBase::IsCurrentCamera), CKBindRequest::kValueBool);
  return 0;
}

bool CKCameraBase::IsCurrentCamera(std::uint32_t argument) {
  (void)argument;
  const CKSrvCamera* service = CKSrvCamera::Get();
  return service && service->m_pCurrentCamera == this;
}

const CKCameraFogDatas& CKCameraBase::GetFogDatas() const {
  return m_pFogDatas ? *m_pFogDatas : CKCameraFogDatas::Defaults();
}

void CKCameraBase::GetCollisionDamping(float* a, float* b) {
  const CKSrvCamera* service = CKSrvCamera::Get();
  *a = service ? service->m_fCollisionDampingFirst : 0.0f;
  *b = service ? service->m_fCollisionDampingSecond : 0.0f;
}

std::uint8_t CKCameraBase::GetLookHeightIndex() const {
  const CKSrvCamera* service = CKSrvCamera::Get();
  // A beacon index outside 0 to 9, negative ones included, falls back to the camera's own index,
  // so the result stays within the table.
  if (service && service->m_i32BeaconLookHeightIndex >= 0 && service->m_i32BeaconLookHeightIndex < kLookHeightCount)
    return static_cast<std::uint8_t>(service->m_i32BeaconLookHeightIndex);
  return m_u8LookHeightIndex;
}

// At distance 1 with the default 70 degrees the half height is tan(35°), about 0.70, and with an
// aspect of 4/3 the half width is about 0.93. The eye code uses that half width as the room to
// keep around the eye.
void CKCameraBase::GetViewHalfSize(float distance, float* halfHeight, float* halfWidth) const {
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  const float aspect = viewport && viewport->GetWidthOverHeight() > 0.0f ? viewport->GetWidthOverHeight() : 4.0f / 3.0f;
  *halfHeight = std::tan(m_fFieldOfView * camera::kDegreesToRadians * 0.5f) * distance;
  *halfWidth = *halfHeight * aspect;
}

void CKCameraBase::BuildLookAtMatrix(const CKVector3* point, const CKVector3* upHint, CKMatrix* matrix) {
  const CKVector3 position = *CKVector3::From(&matrix->pos);
  CKVector3 at = Sub(*point, position);
  if (Dot(at, at) == 0.0f) return;
  at = camera::Unit(at);
  // Only the sign of the hint's y survives the normalising: 0.3 gives (0,1,0) and -2 gives
  // (0,-1,0).
  CKVector3 up = camera::Unit(CKVector3(0.0f, upHint->y, 0.0f));
  CKVector3 right;
  // Close to vertical, up × at shrinks towards zero and its direction becomes unstable. The other
  // branch therefore derives the up row from the matrix's present right row, which must be valid
  // on entry.
  if (std::fabs(Dot(up, at)) < kCosOneDegree) {
    right = camera::Unit(camera::Cross(up, at));
    up = camera::Cross(at, right);
  } else {
    up = camera::Unit(camera::Cross(at, *CKVector3::From(&matrix->right)));
    right = camera::Cross(up, at);
  }
  SetMatrixRight(matrix, &right);
  SetMatrixUp(matrix, &up);
  MatrixSetAt(matrix, &at);
  matrix->type &= ~kMatrixTypeFlags;
}

// ---- eye against walls -------------------------------------------------------------------------------------------

void CKCameraBase::AdjustEye(float dt, const CKVector3* target, CKVector3* eye) {
  const CKSrvCamera* service = CKSrvCamera::Get();
  EyeRules rules;
  // Changes just the filter of the sweeps from the pivot; the sweep from last frame's eye keeps
  // kNearFilter.
  if (service && (service->m_pLookNode != nullptr || service->m_u8LookReturning != 0)) rules.m_FarFilter = kFarLookFilter;
  AdjustEyeWith(rules, dt, target, eye);
}

// Starts from last frame's unsmoothed eye where a flag asks for it, applies the collision push,
// advances a running smoothing, sweeps from the old eye to the new, lowers the eye under edges,
// and finally sweeps from the pivot. A blocked final sweep does not move the eye itself: it sets a
// goal that the spring of the next call closes in on.
bool CKCameraBase::AdjustEyeWith(const EyeRules& rules, float dt, const CKVector3* target, CKVector3* eye) {
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return false;
  CKCameraWallSmoothing& ws = service->m_WallSmoothing;
  // The state is shared between cameras, so a camera that does not adjust its eye clears the bits;
  // otherwise the next adjusting camera would take over a stale push or smoothing.
  if ((m_u32Flags & kFlagAdjustEye) == 0) {
    service->m_u32Flags &= ~(CKSrvCamera::kFlagCollisionPush | CKSrvCamera::kFlagEyeContact);
    ws.m_u8Flags &= ~CKCameraWallSmoothing::kBits;
    return false;
  }
  const CKCameraCollisionProfile& profile = service->GetCollisionProfile(m_u8CollisionProfile);
  const bool loose = (m_u32Flags & kFlagLooseAdjust) != 0;
  const CKVector3 pivot(target->x, target->y + profile.m_fHeightOffset, target->z);
  const CKVector3 cameraPivot =
      rules.m_pCameraPoint
          ? CKVector3(rules.m_pCameraPoint->x, rules.m_pCameraPoint->y + profile.m_fHeightOffset, rules.m_pCameraPoint->z)
          : pivot;
  const CKVector3 unsmoothed = service->m_vUnsmoothedEye;

  // The eye was raised onto a ground above it last frame: start again from there.
  if ((service->m_u32Flags & CKSrvCamera::kFlagEyeRaised) && service->m_EyeGround.m_Contact.m_u32State == kGroundFar)
    *eye = unsmoothed;
  if (ws.m_u8Flags & CKCameraWallSmoothing::kEyeHeld) eye->y = unsmoothed.y;

  // The eye volume's contacts push the eye out: no motion into the push, and out by what exceeds half its radius.
  if (service->m_u32Flags & CKSrvCamera::kFlagCollisionPush) {
    const CKVector3 n = service->m_vCollisionPush;
    const float len = std::sqrt(Dot(n, n));
    // A push of zero length gives a zero direction, which avoids the division and makes the steps
    // below do nothing.
    const CKVector3 u = len > 0.0f ? Scale(n, 1.0f / len) : CKVector3(0.0f, 0.0f, 0.0f);
    CKVector3 d = Sub(*eye, unsmoothed);
    const float into = Dot(d, u);
    // With u (1,0,0) and a motion of (-0.3,0,0.1), full removal leaves (0,0,0.1), so the eye
    // slides along the wall. With a limit of 0.1 it leaves (-0.2,0,0.1).
    if (into < 0.0f) d = Add(d, Scale(u, rules.m_fPushRemoval < 0.0f ? -into : std::min(-into, rules.m_fPushRemoval)));
    *eye = Add(unsmoothed, d);
    // With a radius of 0.4 a push of length 0.3 moves the eye out by 0.1; pushes up to 0.2 add
    // nothing.
    const float excess = len - 0.5f * service->m_fEyeVolumeRadius;
    if (excess > 0.0f) *eye = Add(*eye, Scale(u, excess));
  }

  // Measured on the eye field, not on `eye`. AdjustAndKeepEye passes the field itself as `eye`,
  // and then the changes made above already count here.
  const bool far = HorizontalDistance(m_vEye, cameraPivot) > rules.m_fFarDistance;
  const bool high = rules.m_bHighCheck && m_vEye.y - cameraPivot.y > kFarDistance;

  bool snapped = false;
  // A loose camera runs the spring only while it is far or high; otherwise its eye follows at
  // once.
  if ((ws.m_u8Flags & CKCameraWallSmoothing::kRunning) && (!loose || far || high)) {
    const float vx = ws.m_fGoalX - ws.m_fSmoothedX, vz = ws.m_fGoalZ - ws.m_fSmoothedZ;
    const float current = std::sqrt(vx * vx + vz * vz);
    ws.m_fCurrentDistance = current;
    const float ux = current > 0.0f ? vx / current : 0.0f, uz = current > 0.0f ? vz / current : 0.0f;
    // A critically damped spring closes the distance to the goal distance.
    const float k = profile.m_fStiffness;
    const float damping = 2.0f * std::sqrt(std::max(k, 0.0f));
    // The speed is updated first and then moves the eye. With stiffness 25 the damping is 10; at 2
    // from the goal, goal distance 0, speed 0 and dt 0.02, the acceleration is -50, the speed -1
    // and the new distance 1.98, so the eye moves 0.02 towards the goal.
    const float acceleration = (ws.m_fGoalDistance - current) * k - damping * ws.m_fSpeed;
    ws.m_fSpeed += acceleration * dt;
    if (!far && rules.m_fSpeedLimit >= 0.0f)
      ws.m_fSpeed = std::clamp(ws.m_fSpeed, -rules.m_fSpeedLimit, rules.m_fSpeedLimit);
    // The lower bound of 0 keeps the eye from shooting past the goal when the speed or dt is
    // large.
    float next = std::clamp(current + ws.m_fSpeed * dt, 0.0f, kMaxSmoothDistance);
    if (ws.m_fSpeed == 0.0f && next - ws.m_fGoalDistance == 0.0f) next = ws.m_fGoalDistance;
    ws.m_fSmoothedX += ux * (current - next);
    ws.m_fSmoothedZ += uz * (current - next);
    ws.m_fCurrentDistance = next;
    const float gx = ws.m_fGoalX - ws.m_fSmoothedX, gz = ws.m_fGoalZ - ws.m_fSmoothedZ;
    // Offsets of 0.1 and 0.1 give 0.02 and snap; 0.19 and 0.19 pass the axis tests but give 0.0722
    // and do not.
    if (std::fabs(gx) <= kSnapAxis && std::fabs(gz) <= kSnapAxis && gx * gx + gz * gz <= kSnapSquared) {
      ws.m_fSmoothedX = ws.m_fGoalX;
      ws.m_fSmoothedZ = ws.m_fGoalZ;
      snapped = true;
    }
    // Only x and z are smoothed; the height stays as the steps above left it.
    eye->x = ws.m_fSmoothedX;
    eye->z = ws.m_fSmoothedZ;
    if (rules.m_bSmoothingJumps) service->SetViewContinuous(false);
  }

  // The profile's cylinder from last frame's eye to this one.
  if (!far && !snapped) {
    CKCameraSweepHit hit;
    if (Sweep(unsmoothed, *eye, profile, kNearFilter, &hit) == 0) {
      ws.m_u8Flags &= ~CKCameraWallSmoothing::kLastTouched;
    } else {
      *eye = Add(*eye, hit.m_vCorrection);
      ws.m_u8Flags |= CKCameraWallSmoothing::kLastTouched;
    }
    // Cleared here so that CorrectEyeForEdges must set it anew each frame. When this block is
    // skipped, the bit carries over.
    ws.m_u8Flags &= ~CKCameraWallSmoothing::kEyeHeld;
  }

  if (!loose) CorrectEyeForEdges(service, rules, pivot, cameraPivot, target, eye);

  // From the pivot to the eye: a wall between them starts the smoothing towards a free goal.
  CKCameraSweepHit hit;
  std::int32_t result = Sweep(pivot, *eye, profile, rules.m_FarFilter, &hit);
  if (result == kSweepFree && rules.m_bSecondSweep) {
    result = Sweep(pivot, *eye, profile, rules.m_CheckFilter, &hit);
    // An edge above the ground under the eye does not stop a camera that keeps above the ground.
    const CKGroundContact& ground = service->m_EyeGround.m_Contact;
    CKVector3 g;
    // IsFound must come before the comma expression, which fills g from the contact just before
    // g.y is read. The contact is the one left by the last ground step, since that step runs after
    // this one.
    if (result != kSweepFree && (service->m_u32Flags & CKSrvCamera::kFlagEyeOnGround) == 0 && ground.IsFound() &&
        (m_u32Flags & kFlagKeepAboveGround) && (ground.GetWorldPoint(&g), g.y < hit.m_fEdgeHeight))
      result = kSweepFree;
  }
  if (result == kSweepFree) {
    // A clear view ends the smoothing at once, and the eye stays where the steps above put it.
    ws.m_u8Flags &= ~CKCameraWallSmoothing::kRunning;
    return rules.m_bMidRay && !loose && PullEyeBeforeMesh(service, rules, pivot, eye);
  }
  const bool wasRunning = (ws.m_u8Flags & CKCameraWallSmoothing::kRunning) != 0;
  // A new smoothing starts at the present eye and at rest. One already running keeps its position
  // and speed, so a goal that moves each frame does not restart it; a loose camera does restart
  // each time unless it is far.
  if (!far && (!wasRunning || loose)) {
    ws.m_fSmoothedX = eye->x;
    ws.m_fSmoothedZ = eye->z;
    ws.m_fFreeDistance = rules.m_fFreeDistance >= 0.0f ? rules.m_fFreeDistance : HorizontalDistance(m_vEye, m_vLookAt);
    ws.m_fSpeed = 0.0f;
    ws.m_fCurrentDistance = 0.0f;
  }
  const CKVector3 corrected = Add(*eye, hit.m_vCorrection);
  const float dx = corrected.x - cameraPivot.x, dz = corrected.z - cameraPivot.z;
  const float len = std::sqrt(dx * dx + dz * dz);
  CKVector3 goal = corrected;
  // Pushes the corrected point out along its horizontal direction to the free distance: with the
  // pivot at (0,0), a point at (3,4) and a free distance of 10, the goal is (6,8). The height
  // stays that of the corrected point, and the test avoids dividing by zero right above the pivot.
  if (len > 0.0f) {
    goal.x = cameraPivot.x + dx / len * ws.m_fFreeDistance;
    goal.z = cameraPivot.z + dz / len * ws.m_fFreeDistance;
  }
  CKCameraSweepHit goalHit;
  // The stretched goal may itself lie in or behind a wall, so it is swept and corrected as well.
  if (Sweep(pivot, goal, profile, rules.m_FarFilter, &goalHit) != 0) goal = Add(goal, goalHit.m_vCorrection);
  ws.m_fGoalX = goal.x;
  ws.m_fGoalZ = goal.z;
  ws.m_u8Flags |= CKCameraWallSmoothing::kRunning;
  return false;
}

bool CKCameraBase::PullEyeBeforeMesh(CKSrvCamera* service, const EyeRules& rules, const CKVector3& pivot,
                                     CKVector3* eye) {
  const CKVector3 test = service->m_vSectorTestPoint;
  // The ray starts above or below the pivot, at the height halfway to the sector test point: 1 and
  // 2 give 1.5.
  const CKVector3 from(pivot.x, 0.5f * (test.y + pivot.y), pivot.z);
  CKRayHit hit;
  CKVector3 h;
  if (!CastRay(from, *eye, &hit, &h, &rules.m_RayFilter)) return false;
  const CKGroundContact& ground = service->m_EyeGround.m_Contact;
  // g is the height of the ground contact, or the eye's own height when the contact has neither of
  // these two states.
  float g = eye->y;
  if (ground.m_u32State == kGroundAtOrBelow || ground.m_u32State == kGroundFar) {
    CKVector3 p;
    ground.GetWorldPoint(&p);
    g = p.y;
  }
  bool move;
  // An underside pulls the eye in unless it was hit above both the ground and the test point, or
  // is the very ground of the contact. Other meshes count only when hit at or above the height of
  // the eye or the pivot, so low obstacles are ignored.
  if (IsUnderside(hit.m_pMesh))
    move = !(h.y > g && h.y > test.y) && hit.m_pMesh != static_cast<const CKCollisionObject*>(ground.m_pGround);
  else
    move = h.y >= eye->y || h.y >= pivot.y;
  if (!move) return false;
  *eye = h;
  service->m_u32Flags |= CKSrvCamera::kFlagHoldViewJump | CKSrvCamera::kFlagEyeOnGround;
  return true;
}

// Looks for outline edges on the way from pivot to eye and back, with both rays raised by the
// view's half width at distance 1. Each crossing yields a lowered eye, and the lower of the two is
// taken; x and z never change.
void CKCameraBase::CorrectEyeForEdges(CKSrvCamera* service, const EyeRules& rules, const CKVector3& pivot,
                                      const CKVector3& cameraPivot, const CKVector3* target, CKVector3* eye) {
  float halfHeight = 0.0f, hw = 0.0f;
  GetViewHalfSize(1.0f, &halfHeight, &hw);
  const CKVector3 origin(pivot.x, pivot.y + hw, pivot.z);
  CKCameraCollisionQueries* queries = CKCameraCollisionQueries::Get();
  // The eye corrected for the crossing point C of a query: kept below the line
  // from O over the edge, never above the eye; false when the hit drops it.
  const auto correct = [&](const CKCollisionRay& ray, const CKCameraEdgeHit& hit, bool direct, CKVector3* out) {
    const CKVector3 c = Add(ray.m_vOrigin, Scale(ray.m_vMotion, hit.m_fFraction));
    // The edge's height is the crossing's height less its distance above the edge: 2.0 and 0.3
    // give 1.7, and 1.72 with the lift.
    const float qy = c.y - hit.m_fHeightAboveEdge + kEdgeLift;
    const float run = std::sqrt((c.x - origin.x) * (c.x - origin.x) + (c.z - origin.z) * (c.z - origin.z));
    *out = *eye;
    if (direct) {
      out->y = std::min(qy - hw, eye->y);
    } else {
      // Extends the slope from the raised origin over the edge out to the eye. With the pivot at
      // 1, hw 0.9, qy 2.9, the edge 2 away and the eye 4 away, this gives 1 + 1 × 4 / 2 = 3. The
      // next line keeps it at least at qy - hw (2.0 here) and at most at the eye's height.
      out->y = run > 0.0f ? cameraPivot.y + (qy - origin.y) * HorizontalDistance(cameraPivot, *eye) / run : qy - hw;
      out->y = std::min(std::max(out->y, qy - hw), eye->y);
    }
    // A correction that would put the eye at or below the target is dropped, and then kEyeHeld is
    // not set either.
    if ((hit.m_u8Flags & 1) && out->y <= target->y) {
      *out = *eye;
      return;
    }
    service->m_WallSmoothing.m_u8Flags |= CKCameraWallSmoothing::kEyeHeld;
  };
  CKCollisionRay out;
  out.m_vOrigin = origin;
  out.m_vMotion = Sub(*eye, pivot);
  CKCameraEdgeHit hit;
  if (!queries->FindEdgeCrossing(out, 0.0f, &hit, rules.m_CheckFilter)) return;
  // b starts as the uncorrected eye. Since a is never higher than that, a wins when the way back
  // crosses no edge.
  CKVector3 a, b = *eye;
  correct(out, hit, rules.m_bLookEdge, &a);
  CKCollisionRay back;
  back.m_vOrigin = CKVector3(eye->x, eye->y + hw, eye->z);
  back.m_vMotion = Sub(pivot, *eye);
  CKCameraEdgeHit backHit;
  if (queries->FindEdgeCrossing(back, 0.0f, &backHit, rules.m_CheckFilter)) correct(back, backHit, false, &b);
  *eye = b.y < a.y ? b : a;
}

// ---- eye above the ground ----------------------------------------------------------------------------------------

void CKCameraBase::KeepEyeAboveGround(const CKVector3* lookAt, CKVector3* eye) {
  KeepEyeAboveGroundWith(GroundRules{}, lookAt, eye);
}

// Probes for ground around the eye and handles four outcomes: an underside to stay below, ground
// near or under the eye, ground far above it, and none at all, where the eye is pulled back by
// rays and edges. The contact stays in the service for the next wall step.
bool CKCameraBase::KeepEyeAboveGroundWith(const GroundRules& rules, const CKVector3* lookAt, CKVector3* eye) {
  if ((m_u32Flags & kFlagKeepAboveGround) == 0) return false;
  CKSrvCamera* service = CKSrvCamera::Get();
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!service || !collision) return false;
  std::uint32_t& flags = service->m_u32Flags;
  constexpr std::uint32_t kBoth = CKSrvCamera::kFlagEyeOnGround | CKSrvCamera::kFlagEyeRaised;
  float halfHeight = 0.0f, w = 0.0f;
  GetViewHalfSize(1.0f, &halfHeight, &w);
  float c = rules.m_bWideClearance ? std::max(GetGroundClearance() + 0.01f, w) : std::max(GetGroundClearance(), 0.01f);

  // The first eye ground query, from the eye when it went down, else from the eye field's height.
  CKCameraGroundQuery& query = service->m_EyeGround;
  const float d = eye->y - m_vEye.y;
  CKVector3 point = *eye;
  // An eye that sank from 5 to 4 with w 0.7 is probed from 4 with reaches 0 and 1.7; one that rose
  // from 5 to 5.5 is probed from 5 with reaches 0 and 1.2. If `eye` is the eye field itself, d is
  // 0 and the second case applies.
  if (d < -0.01f) {
    query.m_fFirstReach = std::max(d + w, 0.0f);
    query.m_fSecondReach = w - d;
  } else {
    point.y = m_vEye.y;
    query.m_fFirstReach = 0.0f;
    query.m_fSecondReach = d + w;
  }
  query.Probe(point);
  const CKGroundContact& contact = query.m_Contact;
  const std::uint32_t state = contact.m_u32State;
  if (state < kGroundNone) service->SetViewContinuous(true);

  if (state < kGroundNone && IsUnderside(contact.m_pGround)) {
    // An underside the eye stays below.
    if (state == kGroundAtOrBelow && std::fabs(eye->y - lookAt->y) <= contact.m_fDistance) {
      flags &= ~CKSrvCamera::kFlagEyeOnGround;
    } else {
      CKVector3 p;
      contact.GetWorldPoint(&p);
      eye->y = p.y - (w + 0.01f);
      flags |= CKSrvCamera::kFlagEyeOnGround;
    }
    flags &= ~CKSrvCamera::kFlagEyeRaised;
    return false;
  }
  if (state == kGroundAtOrBelow || state == kGroundNear) {
    CKVector3 p;
    contact.GetWorldPoint(&p);
    // An eye that an edge correction has just lowered gets the smallest clearance, so the full one
    // does not lift it back up.
    if (service->m_WallSmoothing.m_u8Flags & CKCameraWallSmoothing::kEyeHeld) c = 0.01f;
    float h = p.y + c;
    float minimum = 0.0f;
    // The clearance counts from the water when that is higher: ground at 1, water at 2 and c 0.3
    // ask for 2.3.
    if (MinimumHeight(contact.m_pGround, &minimum)) h = std::max(h, minimum + c);
    // A look-at deep under the ground (a hero in a pit): the eye climbs by half the look-at's depth.
    bool raised = false;
    if (rules.m_bLookAtBelow && lookAt->y < p.y - 0.5f) {
      CKVector3 n;
      contact.GetWorldNormal(&n);
      // With level ground at 4 and the look-at at 1, the depth is 3 and the wanted height becomes
      // 4 + 1.5 = 5.5.
      const float low = p.y - 0.5f * Dot(Sub(*lookAt, p), n);
      if (low > h) {
        h = low;
        raised = true;
      }
    }
    if (eye->y < h) {
      eye->y = h;
      flags |= kBoth;
    } else {
      flags &= ~kBoth;
    }
    // Tells whether the look-at rule set the wanted height, even if the eye was already above it.
    return raised;
  }
  if (state == kGroundFar) {
    CKVector3 p;
    contact.GetWorldPoint(&p);
    const bool dynamic = IsDynamic(contact.m_pGround);
    const auto putAbove = [&]() {
      if (dynamic)
        *eye = Add(p, Scale(UpRow(contact.m_pGround), c));
      else
        eye->y = p.y + c;
      float minimum = 0.0f;
      if (MinimumHeight(contact.m_pGround, &minimum)) eye->y = std::max(eye->y, minimum + c);
      flags |= kBoth;
    };
    // With the look-at at or above that ground the eye simply goes on top, unless the ground plane
    // request flag asks to try below first.
    if ((flags & CKSrvCamera::kFlagGroundPlaneRequest) == 0 && !(lookAt->y < p.y)) {
      putAbove();
      return false;
    }
    // Maybe an underside lies just below that ground: the eye may stay under it.
    CKGroundContact under;
    CKVector3 r;
    // The result goes into a separate contact because putAbove still needs the first one if no
    // place is found.
    if (!camera::FindEyeUnderUnderside(contact, *eye, w, query.m_Filter, *lookAt, &under, &r)) {
      putAbove();
      return false;
    }
    *eye = r;
    // The underside replaces the stored contact, so later readers see the surface the eye now
    // keeps to.
    query.m_Contact = under;
    flags &= ~CKSrvCamera::kFlagEyeRaised;
    flags |= CKSrvCamera::kFlagEyeOnGround;
    return false;
  }

  // No ground under the eye: pull it back towards the target.
  CKRayHit hit;
  CKVector3 at;
  const CKVector3 from = rules.m_pAimPoint ? *rules.m_pAimPoint
                                           : CKVector3(service->m_vTargetPoint.x, service->m_vTargetPoint.y + 0.1f,
                                                       service->m_vTargetPoint.z);
  CKCameraCollisionQueries* queries = CKCameraCollisionQueries::Get();
  // The eye stops at the first surface seen from the aim point, moved off it by the clearance
  // along its normal. Only when nothing is hit is the eye's own path from the eye field searched.
  if (CastRay(from, *eye, &hit, &at)) {
    *eye = Add(at, Scale(HitNormal(hit), c));
  } else {
    CKCollisionRay ray;
    ray.m_vOrigin = m_vEye;
    ray.m_vMotion = Sub(*eye, m_vEye);
    CKCameraEdgeHit edge;
    if (queries->FindEdgeCrossing(ray, 0.0f, &edge, rules.m_CheckFilter)) {
      const CKVector3 crossing = Add(ray.m_vOrigin, Scale(ray.m_vMotion, edge.m_fFraction));
      CKCollisionRay fromAim;
      CKCameraEdgeHit aimEdge;
      if (rules.m_pAimPoint) {
        fromAim.m_vOrigin = *rules.m_pAimPoint;
        fromAim.m_vMotion = Sub(*eye, *rules.m_pAimPoint);
      }
      // Crossed again on the way from the aim point: the eye stops on that crossing.
      if (rules.m_pAimPoint && queries->FindEdgeCrossing(fromAim, 0.0f, &aimEdge, rules.m_CheckFilter))
        *eye = Add(fromAim.m_vOrigin, Scale(fromAim.m_vMotion, aimEdge.m_fFraction));
      else
        *eye = Add(crossing, Scale(CKVector3(edge.m_fNormalX, 0.0f, edge.m_fNormalZ), 0.1f));
    } else if (CastRay(m_vEye, *eye, &hit, &at)) {
      *eye = Add(at, Scale(HitNormal(hit), c));
    }
  }
  flags |= kBoth;
  // The view is marked continuous here only for a camera that does not adjust its eye against
  // walls.
  service->SetViewContinuous((m_u32Flags & kFlagAdjustEye) == 0);
  return false;
}

// The ground step comes last, so its height wins over the wall step's. Both calls are virtual, so
// a track's own versions run here.
void CKCameraBase::AdjustAndKeepEye(float dt) {
  const CKSrvCamera* service = CKSrvCamera::Get();
  const CKVector3 target = service ? service->m_vTargetPoint : CKVector3(0.0f, 0.0f, 0.0f);
  AdjustEye(dt, &target, &m_vEye);
  KeepEyeAboveGround(&m_vLookAt, &m_vEye);
}
