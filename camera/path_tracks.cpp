/*
 * Moves a camera's eye along a curve, either at a set speed or so that it follows a target, and
 * picks the point it looks at. The eye's place is kept as a curve parameter that runs from 0 to
 * the curve's length. Start places the eye and clears the motion state, and Update advances from
 * that state. In the passive track an update steps the smoothed values, places the look-at, moves
 * the eye parameter, and then sets the eye height and the aim shift; this order matters, as later
 * steps read what earlier ones wrote.
 */
#include "camera/path_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/camera_service.h"
#include "camera/curve.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

using camera::Add;
using camera::Dot;
using camera::Flat;
using camera::Scale;
using camera::Sub;
using camera::Unit;

using camera::Raised;
using camera::TargetPoint;
using camera::kWorldUp;

namespace {

// Project tests one point more than this, because both ends of the curve are included.
constexpr std::uint32_t kProjectSamples = 64;

CKSrvCamera* Service() { return CKSrvCamera::Get(); }

// The parameter of the curve point nearest to `point`: the sampled spline's own
// answer, else the nearest of equally spaced samples.
float Project(CKCurve* curve, const CKVector3& point) {
  if (curve->IsKindOf(CKSpline4L::kTypeId)) return static_cast<CKSpline4L*>(curve)->ProjectOnPath(point, true);
  const float length = curve->GetLength();
  // The negative distance marks that nothing has been sampled yet, so the first sample is taken
  // however far it is. On a tie the earlier sample stays.
  float best = 0.0f, bestSquared = -1.0f;
  for (std::uint32_t i = 0; i <= kProjectSamples; ++i) {
    // A curve of length 128 is sampled every 2 units; the answer is one of these points and is not
    // refined between them.
    const float x = length * static_cast<float>(i) / kProjectSamples;
    const CKVector3 d = Sub(curve->GetPoint(x), point);
    const float squared = Dot(d, d);
    if (bestSquared < 0.0f || squared < bestSquared) {
      bestSquared = squared;
      best = x;
    }
  }
  return best;
}

// Wraps x into [0, length); a curve of length 0 answers 0.
float Wrap(float x, float length) {
  // The negated test also catches a NaN length.
  if (!(length > 0.0f)) return 0.0f;
  // fmod keeps the sign of x: with length 10, x = -3 gives -3, which the next line turns into 7.
  float w = std::fmod(x, length);
  if (w < 0.0f) w += length;
  // A tiny negative remainder plus length can round up to length itself, which lies outside the
  // range.
  return w >= length ? 0.0f : w;
}

// Returns the failure result of Load, so a reader can log and fail in one statement.
std::int32_t Cut(CKStream* stream, const char* track) {
  PC_LOG(Warn, kCameraLog, "%s record cut off at offset %d", track, stream->Tell());
  return 0;
}

}  // namespace

// ---- path track --------------------------------------------------------------------------------------------------

void CKCameraPathTrack::ReleaseData() { std::vector<RollKey>().swap(m_RollKeys); }

std::int32_t CKCameraPathTrack::Reset(std::uint32_t mode) {
  CKCameraBase::Reset(mode);
  if (m_pCurve) m_pCurve->Reset(mode);
  return 1;
}

std::int32_t CKCameraPathTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  // The fields come in the order Save writes them; the two must change together.
  if (stream->ReadObjectRef(&m_pCurve) < 4 || !camera::ReadFields(stream, &m_fPosition, &m_fSpeed, &m_fLookHeight))
    return Cut(stream, "path camera");
  if (!camera::ReadCountedElements(stream, &m_RollKeys)) {
    // A list cut off midway is emptied, so GetRoll answers 0 instead of blending partial keys.
    m_RollKeys.clear();
    return Cut(stream, "path camera");
  }
  if (!camera::ReadFields(stream, &m_vLookOffset.x, &m_vLookOffset.y, &m_vLookOffset.z, &m_u8Mode))
    return Cut(stream, "path camera");
  // Checked only after the whole record is read, so a wrong object costs the curve but not the
  // stream position. Start and Update do nothing while the curve is null.
  if (m_pCurve && !m_pCurve->IsKindOf(CKCurve::kTypeId)) {
    PC_LOG(Warn, kCameraLog, "path camera: its curve reference is no curve; the camera stays");
    m_pCurve = nullptr;
  }
  return 1;
}

std::int32_t CKCameraPathTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  stream->WriteObjectRef(m_pCurve);
  for (const float f : {m_fPosition, m_fSpeed, m_fLookHeight}) stream->WriteValue(f);
  // The cast fixes the count at 32 bits, whatever the width of size_t.
  stream->WriteValue(static_cast<std::uint32_t>(m_RollKeys.size()));
  for (const RollKey& k : m_RollKeys) {
    stream->WriteValue(k.m_fTime);
    stream->WriteValue(k.m_fRoll);
  }
  for (const float f : {m_vLookOffset.x, m_vLookOffset.y, m_vLookOffset.z}) stream->WriteValue(f);
  stream->WriteValue(m_u8Mode);
  return 1;
}

void CKCameraPathTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  if (!m_pCurve) return;
  m_fPosition = 0.0f;
  m_fElapsed = 0.0f;
  // A step of zero time places the eye and the look-at without moving along the curve.
  Update(0.0f);
}

void CKCameraPathTrack::Update(float dt) {
  if (!m_pCurve) return;
  m_fElapsed += dt;
  m_fPosition += m_fSpeed * dt;
  const float length = m_pCurve->GetLength();
  // With length 10, a position of 10.5 becomes 0.5 when looping and 10 otherwise.
  if (m_u8Mode & kLoop)
    m_fPosition = Wrap(m_fPosition, length);
  else
    m_fPosition = std::min(m_fPosition, length);
  CKVector3 tangent(0.0f, 0.0f, 1.0f);
  m_pCurve->GetPositionAt(&m_vEye, m_fPosition, &tangent);
  // m_vLookOffset changes its meaning with the look mode: unused in 0, a world point in 1, an
  // offset from the eye along the world axes in 2, and an offset in the curve's own frame in 3.
  // The look height counts only in modes 0 and 1.
  switch (m_u8Mode & kLookModeMask) {
    case 0:
      m_vLookAt = Raised(TargetPoint(), m_fLookHeight);
      break;
    case 1:
      m_vLookAt = Raised(m_vLookOffset, m_fLookHeight);
      break;
    case 2:
      m_vLookAt = Add(m_vEye, m_vLookOffset);
      break;
    default: {
      // The axes are built from the tangent, so the offset turns with the curve: (0, 0, 5) looks
      // at the point five times the at axis away from the eye.
      CKMatrix m;
      MatrixSetIdentity(&m);
      m.SetOrientationRight(&tangent, &kWorldUp);
      const CKVector3& right = *CKVector3::From(&m.right);
      const CKVector3& up = *CKVector3::From(&m.up);
      const CKVector3& at = *CKVector3::From(&m.at);
      m_vLookAt = Add(m_vEye, Add(Add(Scale(right, m_vLookOffset.x), Scale(up, m_vLookOffset.y)),
                                  Scale(at, m_vLookOffset.z)));
      break;
    }
  }
}

bool CKCameraPathTrack::IsAtEnd() {
  // The exact comparison works because Update's min stores the length itself once the end is
  // passed.
  return (m_u8Mode & kLoop) == 0 && m_pCurve && m_fPosition == m_pCurve->GetLength();
}

// Blends linearly between the two keys around the elapsed time and holds the end values outside
// them, so the keys must be sorted by time. The time is the one Start zeroes; a loop of the
// position does not restart it.
float CKCameraPathTrack::GetRoll() {
  if (m_RollKeys.empty()) return 0.0f;
  if (m_fElapsed <= m_RollKeys.front().m_fTime) return m_RollKeys.front().m_fRoll;
  for (std::size_t i = 1; i < m_RollKeys.size(); ++i) {
    const RollKey& a = m_RollKeys[i - 1];
    const RollKey& b = m_RollKeys[i];
    if (m_fElapsed > b.m_fTime) continue;
    const float span = b.m_fTime - a.m_fTime;
    if (!(span > 0.0f)) return a.m_fRoll;
    // With keys (1, 10) and (3, 30), time 1.5 gives 10 + 20 * 0.5 / 2 = 15.
    return a.m_fRoll + (b.m_fRoll - a.m_fRoll) * (m_fElapsed - a.m_fTime) / span;
  }
  return m_RollKeys.back().m_fRoll;
}

// ---- passive path track ------------------------------------------------------------------------------------------

std::int32_t CKCameraPassivePathTrack::HandleMessage(std::uint16_t messageId, void* payload) {
  // The ids come in pairs, one pair for each smoothed value. 0x603 has offset 3, so k is 1, the
  // look height, and the odd offset makes it a goal.
  if (messageId < kMsgFirstGlide || messageId > kMsgLastGlide) return 1;
  const std::uint32_t k = (messageId - kMsgFirstGlide) / 2;
  if (!payload) return 0;
  if (((messageId - kMsgFirstGlide) & 1) == 0) {
    std::uint32_t index = 0;
    std::memcpy(&index, payload, sizeof index);
    // The index is checked here because the goal branch uses it on the preset table without
    // another check.
    if (index >= CKSrvCamera::kPathPresets) {
      PC_LOG(Warn, kCameraLog, "passive path camera: path speed preset %u refused (%u presets)", index,
             CKSrvCamera::kPathPresets);
      return 0;
    }
    // Only the choice is stored; a glide already under way keeps its rates until the next goal
    // message.
    m_au32Presets[k] = index;
    return 0;
  }
  float goal = 0.0f;
  std::memcpy(&goal, payload, sizeof goal);
  const CKSrvCamera* service = Service();
  const float* preset = service ? service->m_afPathPresets[m_au32Presets[k]] : nullptr;
  // The value itself is left alone, so the glide sets out from where the value is now, starting at
  // rest.
  CKSmoothApproach& s = m_aSmoothed[k];
  s.m_fAcceleration = preset ? preset[0] : 0.0f;
  s.m_fMaxSpeed = preset ? preset[1] : 0.0f;
  s.m_fDeceleration = preset ? preset[2] : 0.0f;
  s.m_fSpeed = 0.0f;
  s.m_fTarget = goal;
  return 0;
}

std::int32_t CKCameraPassivePathTrack::Reset(std::uint32_t mode) {
  CKCameraBase::Reset(mode);
  if (m_pEyePath) m_pEyePath->Reset(mode);
  if (m_pLookPath) m_pLookPath->Reset(mode);
  return 1;
}

std::int32_t CKCameraPassivePathTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  if (stream->ReadObjectRef(&m_pEyePath) < 4 || stream->ReadObjectRef(&m_pLookPath) < 4 ||
      !camera::ReadFields(stream, &m_afFields[0], &m_afFields[1], &m_afFields[2], &m_afFields[3],
                          &m_fMinDistanceSquared, &m_fStiffness, &m_fDamping, &m_fSpeedLimit, &m_fEyeHeightRange,
                          &m_fAimGain, &m_fAimRate, &m_fRollField, &m_u16Flags, &m_fFollowSpeed))
    return Cut(stream, "passive path camera");
  // Loops over the addresses of the members so that either can be cleared in place. Without an eye
  // path the eye does not move; without a look path the track looks at the target itself.
  for (CKCurve** curve : {&m_pEyePath, &m_pLookPath})
    if (*curve && !(*curve)->IsKindOf(CKCurve::kTypeId)) {
      PC_LOG(Warn, kCameraLog, "passive path camera: a path reference is no curve; it is ignored");
      *curve = nullptr;
    }
  // Modes 5 to 7 are let through: Start handles them like 3 and 4, Update like 0 to 2.
  if (GetMode() > 4) PC_LOG(Warn, kCameraLog, "passive path camera: mode %u is none of 0-4", GetMode());
  return 1;
}

std::int32_t CKCameraPassivePathTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  stream->WriteObjectRef(m_pEyePath);
  stream->WriteObjectRef(m_pLookPath);
  for (const float f : {m_afFields[0], m_afFields[1], m_afFields[2], m_afFields[3], m_fMinDistanceSquared,
                        m_fStiffness, m_fDamping, m_fSpeedLimit, m_fEyeHeightRange, m_fAimGain, m_fAimRate,
                        m_fRollField})
    stream->WriteValue(f);
  stream->WriteValue(m_u16Flags);
  stream->WriteValue(m_fFollowSpeed);
  return 1;
}

std::int32_t CKCameraPassivePathTrack::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // The preset choices are not part of the record, so they go back to preset 0 here.
  for (std::uint32_t& p : m_au32Presets) p = 0;
  return 1;
}

bool CKCameraPassivePathTrack::KeepOnPath(float* parameter) const {
  const float length = m_pEyePath->GetLength();
  if (IsClosed()) {
    *parameter = Wrap(*parameter, length);
    return false;
  }
  // std::clamp needs a low bound no higher than the high one, so a negative length is raised to 0.
  const float limited = std::clamp(*parameter, 0.0f, std::max(length, 0.0f));
  // With length 10, a parameter of 12 is cut to 10 and counts as stopped, and so does 10 itself.
  const bool stopped = limited != *parameter || limited == length;
  *parameter = limited;
  return stopped;
}

void CKCameraPassivePathTrack::PlaceLookAt(const CKVector3& target) {
  CKVector3 point = target;
  const float lookHeight = m_aSmoothed[kLookHeightValue].m_fValue;
  const float ahead = m_aSmoothed[kLookAhead].m_fValue;
  // The look-ahead runs along the target node's at axis when there is no look path, and along the
  // curve when there is one. A node that is not movable has no matrix to read, so its look-ahead
  // is dropped.
  if (!m_pLookPath) {
    m_fLookParameter = 0.0f;
    const CKSrvCamera* service = Service();
    CKObject* node = service ? service->m_pTargetNode : nullptr;
    if (ahead != 0.0f && node && node->IsKindOf(CSGMovable::kTypeId)) {
      const GfxV3d& at = static_cast<const CSGMovable*>(node)->GetWorldMatrix()->at;
      point = Add(point, Scale(CKVector3(at.x, at.y, at.z), ahead));
    }
  } else {
    m_fLookParameter = Project(m_pLookPath, target) + ahead;
    point = m_pLookPath->GetPoint(m_fLookParameter);
  }
  m_vLookAt = Raised(point, lookHeight);
}

// Must run once after m_vEye is taken from the curve, because it reads the eye's y as the curve's
// height and then overwrites it.
void CKCameraPassivePathTrack::PlaceEyeHeight(const CKVector3& target) {
  const float curveHeight = m_vEye.y;
  const float wanted = target.y + m_aSmoothed[kEyeHeightValue].m_fValue;
  const float other = curveHeight + m_fEyeHeightRange;
  // The range may be negative, so min and max put the bounds in order. At curve height 3 with
  // range 2, a wanted height of 6 gives 5; with range -2 it gives 3. A range of 0 keeps the eye at
  // the curve's height.
  m_vEye.y = std::clamp(wanted, std::min(curveHeight, other), std::max(curveHeight, other));
}

void CKCameraPassivePathTrack::AimAhead(float dt) {
  if ((m_u16Flags & kAimAhead) == 0) return;
  CKMatrix m;
  MatrixSetIdentity(&m);
  SetMatrixPos(&m, &m_vEye);
  BuildLookAtMatrix(&m_vLookAt, &kWorldUp, &m);
  const CKVector3 right = *CKVector3::From(&m.right);
  float wanted = 0.0f;
  const CKSrvCamera* service = Service();
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (service && manager && manager->IsKindOf(CKGameManager::kTypeId)) {
    auto* game = static_cast<CKGameManager*>(manager);
    // Only the current hero has a wanted direction; for another target wanted stays 0 and the
    // offset runs back to the middle.
    if (service->m_pTargetNode && service->m_pTargetNode == game->GetCurrentHeroNode()) {
      const CKVector3* w = game->GetCurrentHeroWantedDirection();
      if (w) wanted = Dot(Unit(Flat(*w)), right) * m_fAimGain;
    }
  }
  const float step = m_fAimRate * dt;
  // Moves by at most one step and stops exactly on the wanted offset. At rate 0.3 and dt 0.1, an
  // offset of 0.05 on its way to 0.12 becomes 0.08.
  m_fAimOffset = m_fAimOffset < wanted ? std::min(m_fAimOffset + step, wanted) : std::max(m_fAimOffset - step, wanted);
  const CKVector3 d = Sub(m_vLookAt, m_vEye);
  float halfHeight = 0.0f, halfWidth = 0.0f;
  GetViewHalfSize(std::sqrt(Dot(d, d)), &halfHeight, &halfWidth);
  // The offset is a fraction of the view's full width at the look-at distance: 0.1 with a half
  // width of 5 shifts by 1 unit.
  const CKVector3 shift = Scale(right, 2.0f * m_fAimOffset * halfWidth);
  m_vLookAt = Add(m_vLookAt, shift);
  const CKVector3 moved = Add(m_vEye, shift);
  // The eye returns to the path at the point nearest to its shifted place, so the next Update
  // starts from this new parameter. The height set by PlaceEyeHeight is saved first, as the curve
  // point would replace it.
  m_fEyeParameter = Project(m_pEyePath, moved);
  const float height = m_vEye.y;
  m_vEye = m_pEyePath->GetPoint(m_fEyeParameter);
  m_vEye.y = height;
}

float CKCameraPassivePathTrack::ShiftedTarget() const {
  float q = Project(m_pEyePath, m_vLookAt);
  if (!IsClosed()) q = std::clamp(q, 0.0f, std::max(m_pEyePath->GetLength(), 0.0f));
  const float distance = m_aSmoothed[kDistanceValue].m_fValue;
  // With the look-at projected to 4 and a distance of 3, the goal is 7 when shifted forward and 1
  // otherwise. Start settles the flag.
  return (m_u16Flags & kShiftForward) ? q + distance : q - distance;
}

void CKCameraPassivePathTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  // Restarting from the loaded fields drops any glide a message had set up. It has to come before
  // PlaceLookAt, which reads these values.
  for (std::uint32_t k = 0; k < kSmoothedCount; ++k)
    m_aSmoothed[k] = CKSmoothApproach{0.0f, 0.0f, 0.0f, m_afFields[k], 0.0f, m_afFields[k], 0.0f};
  if (!m_pEyePath) return;
  const CKSrvCamera* service = Service();
  const CKVector3 target = TargetPoint();
  PlaceLookAt(target);
  const float length = m_pEyePath->GetLength();
  const bool hasPrevious = service && service->m_pPreviousCamera != nullptr;
  float p = 0.0f;
  switch (GetMode()) {
    case 0: {
      const CKVector3 a = m_pEyePath->GetPoint(0.0f), b = m_pEyePath->GetPoint(length);
      // Begins at the end that is horizontally nearer to the look-at; a tie goes to the curve's
      // start.
      p = camera::HorizontalDistance(b, m_vLookAt) < camera::HorizontalDistance(a, m_vLookAt) ? length : 0.0f;
      break;
    }
    case 1:
      p = Project(m_pEyePath, m_vLookAt);
      break;
    case 2:
      // With a previous camera, the path point nearest to the shown eye keeps the jump between the
      // two small.
      p = Project(m_pEyePath, hasPrevious ? service->m_vShownEye : m_vLookAt);
      if (IsClosed()) p = Wrap(p, length);
      break;
    default: {
      p = Project(m_pEyePath, m_vLookAt);
      bool forward = false, shift = true;
      // Choices 1 and 2 fix the side, 3 leaves out the shift at the start, and 0 picks the side
      // from the previous view.
      switch ((m_u16Flags >> kShiftChoiceShift) & 0x3) {
        case 1: forward = true; break;
        case 2: forward = false; break;
        case 3: shift = false; break;
        default:
          if (!hasPrevious) {
            forward = false;
          } else {
            const float shown = Project(m_pEyePath, service->m_vShownEye);
            // The eye goes to the side of the look-at where the shown eye was: with p = 4 and
            // shown = 9 it goes forward. When both coincide, a view along the tangent means the
            // eye was behind, so it goes backward.
            if (shown == p) {
              CKVector3 tangent(0.0f, 0.0f, 1.0f);
              m_pEyePath->GetPoint(p, &tangent);
              forward = Dot(tangent, service->m_vShownAt) <= 0.0f;
            } else {
              forward = p < shown;
            }
          }
          break;
      }
      m_u16Flags = static_cast<std::uint16_t>(forward ? (m_u16Flags | kShiftForward) : (m_u16Flags & ~kShiftForward));
      if (shift) p += forward ? m_afFields[kDistanceValue] : -m_afFields[kDistanceValue];
      if (IsClosed()) p = Wrap(p, length);
      break;
    }
  }
  m_fEyeParameter = p;
  m_vEye = m_pEyePath->GetPoint(p);
  m_fGap = 0.0f;
  m_fWantedGap = 0.0f;
  m_fGapSpeed = 0.0f;
  m_fAimOffset = 0.0f;
  m_fDirectionSign = 1.0f;
  PlaceEyeHeight(target);
  // The huge time step brings the aim offset to its wanted value at once instead of letting it
  // sweep in.
  AimAhead(1000.0f);
}

// Advances a damped spring that pulls the gap toward the wanted one, updating the speed first and
// then the gap with the new speed. With stiffness 50, gap 2, wanted gap 0, no speed and dt 0.01,
// the acceleration is -100, the speed -1 and the new gap 1.99.
void CKCameraPassivePathTrack::RunGapSpring(float dt, float gap, float sign) {
  const float w = m_fWantedGap;
  const float g = gap;
  float s = m_fGapSpeed;
  float g2 = g;
  if (!(w == g && s == 0.0f)) {
    const float a = w == g ? -m_fDamping * s : m_fStiffness * (w - g) - m_fDamping * s;
    s = std::clamp(s + a * dt, -m_fSpeedLimit, m_fSpeedLimit);
    g2 = std::clamp(g + s * dt, 0.0f, 100000.0f);
    if (s == 0.0f && g2 - w == 0.0f) {
      g2 = w;
      s = 0.0f;
    }
  }
  // The eye travels as far as the gap shrank: from 2 to 1.99 with sign -1 the parameter changes by
  // -0.01.
  const float step = sign * (g - g2);
  float p = m_fEyeParameter + step;
  if (KeepOnPath(&p)) s = 0.0f;
  m_fEyeParameter = p;
  m_fGap = g2;
  // The speed belongs to one direction, so it is dropped when the goal changes sides, and also
  // when the step is negligible.
  if (sign != m_fDirectionSign || std::fabs(step) <= 0.00001f) s = 0.0f;
  m_fDirectionSign = sign;
  m_fGapSpeed = s;
}

void CKCameraPassivePathTrack::Update(float dt) {
  for (CKSmoothApproach& s : m_aSmoothed) s.Step(dt);
  if (!m_pEyePath) return;
  const CKVector3 target = TargetPoint();
  PlaceLookAt(target);
  const float length = m_pEyePath->GetLength();
  // As a reference to the member, p also shows the change that RunGapSpring makes.
  float& p = m_fEyeParameter;
  switch (GetMode()) {
    case 3:
    case 4: {
      float q = ShiftedTarget();
      if (GetMode() == 3) {
        // On a closed curve the eye takes the shorter way round.
        if (IsClosed() && std::fabs(p - q) > 0.5f * length) {
          // With length 10, p = 1 and q = 9, p becomes 11 and steps down toward 9; Wrap then
          // brings it back into range.
          if (p < q)
            p += length;
          else
            q += length;
        }
        const float step = m_fFollowSpeed * dt;
        p = p < q ? std::min(p + step, q) : std::max(p - step, q);
        if (IsClosed()) p = Wrap(p, length);
        m_fGapSpeed = 0.0f;
        break;
      }
      float gap = std::fabs(q - p), sign = q >= p ? 1.0f : -1.0f;
      if (IsClosed()) {
        // With length 10, p = 9 and q = 1, forward is 2 and backward 8, so the gap is 2 with sign
        // 1.
        const float forward = Wrap(q - p, length), backward = length - forward;
        gap = forward <= backward ? forward : backward;
        sign = forward <= backward ? 1.0f : -1.0f;
      }
      RunGapSpring(dt, gap, sign);
      break;
    }
    default: {
      const CKVector3 eye = m_pEyePath->GetPoint(p);
      const CKVector3 d = Sub(m_vLookAt, eye);
      const float squared = d.x * d.x + d.z * d.z + ((m_u16Flags & kDistance3D) ? d.y * d.y : 0.0f);
      const float distance = m_aSmoothed[kDistanceValue].m_fValue;
      CKVector3 e(0.0f, 0.0f, 0.0f);
      bool push = true;
      // Beyond the distance, e points to the look-at with the excess as its length: at 8 units
      // with distance 5, the factor 1 - 5/8 leaves 3. Inside the minimum the factor is negative
      // and e points away. The test for zero avoids a division by it.
      if (squared > distance * distance)
        e = Scale(d, 1.0f - distance / std::sqrt(squared));
      else if (squared < m_fMinDistanceSquared && squared > 0.0f)
        e = Scale(d, 1.0f - std::sqrt(m_fMinDistanceSquared / squared));
      else
        push = false;
      if (push) {
        CKVector3 tangent(0.0f, 0.0f, 1.0f);
        m_pEyePath->GetPoint(p, &tangent);
        // The eye can only follow the part of the push that lies along the path.
        const float along = Dot(e, tangent);
        RunGapSpring(dt, std::fabs(along), along < 0.0f ? -1.0f : 1.0f);
      } else if (m_fGapSpeed != 0.0f) {
        // Between the two distances nothing pushes, but leftover speed runs on through the spring
        // with the last gap and direction.
        RunGapSpring(dt, m_fGap, m_fDirectionSign);
      }
      break;
    }
  }
  m_vEye = m_pEyePath->GetPoint(p);
  PlaceEyeHeight(target);
  AimAhead(dt);
}
