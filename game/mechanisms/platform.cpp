/*
 * Moves a platform along a straight segment or a curve, with easing and waits at the ends, and
 * tilts it under the heroes standing on it. m_fDistance is the state that drives the movement:
 * TravelPoint turns it into a point, and Update joins that with facing and tilt into the node's
 * matrix, which the collision objects follow. Messages and Toggle change the mode, distance and
 * flags; in mode 0 the platform does not travel but still tilts. The path-grid mark must come off
 * before the platform moves and go back on after it, because Mark remembers a single box.
 */
#include "game/mechanisms/platform.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/curve.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kPlatformLog = "meca";
// Degrees per radian (180 / pi): angles go to RotateAxisAngle and are compared with
// m_fMaxWalkableTilt in degrees.
constexpr float kPlatformDegrees = 57.29577951308232f;

CKQuaternion PlatformIdentity() {
  CKQuaternion q;
  q.x = q.y = q.z = 0.0f;
  q.w = 1.0f;
  return q;
}

// The node's world matrix brought up to date (null without a node).
const CKMatrix* PlatformWorld(CSGMovable* node) {
  if (node == nullptr) return nullptr;
  if (GfxFrame* frame = node->GetFrame()) GfxFrameGetWorldMatrix(frame);
  return node->GetWorldMatrix();
}

float PlatformDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkPlatform::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode == kModeLevel) {
    std::uint8_t count = 0;
    bool ok = stream->ReadValue(&count);
    // The count is checked at four bytes a reference before the vector is sized: 10 objects need
    // 40 bytes left in the record.
    if (ok && static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) {
      PC_LOG(Error, kPlatformLog, "platform: %u collision objects do not fit the record at %d", count, stream->Tell());
      return 0;
    }
    m_Collision.assign(ok ? count : 0, nullptr);
    for (CKCollisionObject*& object : m_Collision) ok = ok && stream->ReadObjectRef(&object) >= 4;
    // A null entry switches nothing: it is dropped, the first ground staying first when present.
    ok = ok && stream->ReadObjectRef(&m_pCurve) >= 4;
    // The order of this table is the order of the record. Save lists the same members in the same
    // order, so both must change together, and m_fUnused has to stay to keep the later fields in
    // place.
    float* values[] = {&m_fMaxWalkableTilt, &m_fForwardSpeed, &m_fWaitTime,     &m_fStartEasing,  &m_fInitialPosition,
                       &m_fTiltGain[0],     &m_fTiltGain[1],  &m_fTiltResponse, &m_fTiltLimit[0], &m_fTiltLimit[1],
                       &m_fFacingResponse,  &m_fUnused,       &m_fLength,       &m_fHalfLength,   &m_fHalfWidth,
                       &m_fEndEasing,       &m_fBackwardSpeed, &m_fAlternatePosition};
    for (float* value : values) ok = ok && stream->ReadValue(value);
    ok = ok && stream->ReadValue(&m_u32SoundId);
    for (CKVector3* v : {&m_vOffset, &m_vStart, &m_vTravel})
      ok = ok && stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
    ok = ok && stream->ReadValue(&m_qInitial.x) && stream->ReadValue(&m_qInitial.y) &&
         stream->ReadValue(&m_qInitial.z) && stream->ReadValue(&m_qInitial.w) &&
         stream->ReadObjectRef(&m_pSounds) >= 4 && m_EndList.Load(stream, mode) == 1 &&
         m_StartList.Load(stream, mode) == 1;
    if (!ok) {
      PC_LOG(Error, kPlatformLog, "platform: record ends early at %d", stream->Tell());
      return 0;
    }
  }
  // ResetPlatform sets the distance but leaves m_vPosition at zero, so a PlaceAt has to follow it.
  ResetPlatform();
  // A platform that does not move would otherwise stand at the origin: it starts where it is.
  PlaceAt(m_fDistance, false);
  return 1;
}

std::int32_t CKHkPlatform::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKHook::Save(stream, mode) != 1) return 0;
  bool ok = stream->WriteValue(static_cast<std::uint8_t>(m_Collision.size()));
  for (CKCollisionObject* object : m_Collision) ok = ok && stream->WriteObjectRef(object) >= 4;
  ok = ok && stream->WriteObjectRef(m_pCurve) >= 4;
  const float values[] = {m_fMaxWalkableTilt, m_fForwardSpeed, m_fWaitTime,     m_fStartEasing,  m_fInitialPosition,
                          m_fTiltGain[0],     m_fTiltGain[1],  m_fTiltResponse, m_fTiltLimit[0], m_fTiltLimit[1],
                          m_fFacingResponse,  m_fUnused,       m_fLength,       m_fHalfLength,   m_fHalfWidth,
                          m_fEndEasing,       m_fBackwardSpeed, m_fAlternatePosition};
  for (float value : values) ok = ok && stream->WriteValue(value);
  ok = ok && stream->WriteValue(m_u32SoundId);
  for (const CKVector3* v : {&m_vOffset, &m_vStart, &m_vTravel})
    ok = ok && stream->WriteValue(v->x) && stream->WriteValue(v->y) && stream->WriteValue(v->z);
  ok = ok && stream->WriteValue(m_qInitial.x) && stream->WriteValue(m_qInitial.y) && stream->WriteValue(m_qInitial.z) &&
       stream->WriteValue(m_qInitial.w) && stream->WriteObjectRef(m_pSounds) >= 4;
  return ok ? 1 : 0;
}

std::int32_t CKHkPlatform::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKLifeObject::AfterLoad(mode);
  if (mode == kModeLevel) {
    // The probe and its filter are set up here for SnapToGround, and the contact starts out with
    // no ground.
    m_Probe.m_fNearHeight = 1.0f;
    m_Probe.m_fFarHeight = 0.5f;
    m_Probe.m_Filter.m_u32Include = 1;
    m_Probe.m_Filter.m_u32Exclude = 8;
    m_Contact.Reset();
    m_Contact.m_u32State = kGroundNone;
  }
  return result;
}

std::int32_t CKHkPlatform::Reset(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::Reset(mode);
  // Modes 4 to 6 stop at the platform itself; the others pass the reset on to the sounds, the
  // collision objects and the curve it refers to.
  if (mode >= 4 && mode <= 6) return result;
  if (m_pSounds) m_pSounds->Reset(mode);
  for (CKCollisionObject* object : m_Collision)
    if (object) object->Reset(mode);
  if (m_pCurve) m_pCurve->Reset(mode);
  return result;
}

void CKHkPlatform::Clear() {
  CKHkMeca::Clear();
  m_Collision.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back too.
  m_Collision.shrink_to_fit();
}

// ---- messages, conditions, toggle ------------------------------------------------------------------------------------

std::int32_t CKHkPlatform::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgReset:
      ResetPlatform();
      PlaceAt(m_fDistance, true);
      if (GetMode() != 0) StartSounds(false);
      return 0;
    case kMsgToStart:
      PlaceAt(0.0f, true);
      // The mode is untouched, so a moving platform rests here for m_fWaitTime before Update
      // carries it on.
      m_fWait = m_fWaitTime;
      return 0;
    case kMsgToEnd:
      PlaceAt(m_fLength, true);
      m_fWait = m_fWaitTime;
      return 0;
    case kMsgToInitial:
      PlaceAt(m_fLength * m_fInitialPosition, true);
      return 0;
    case kMsgStop:
      // A platform already standing answers 1 and does not play the stop sound again.
      if (GetMode() == 0) return 1;
      SetMode(0);
      StopSound();
      return 0;
    case kMsgResume: {
      // Read before SetMode, because the sounds depend on the change: moving to standing plays the
      // stop sound, standing to moving the start sounds, and no change plays neither. The distance
      // is kept, so the platform goes on from where it is.
      const bool wasMoving = GetMode() != 0;
      m_fWait = 0.0f;
      m_u32Flags &= ~kBackwards;
      SetMode((m_u32Flags >> kInitialModeShift) & 7u);
      if (wasMoving && GetMode() == 0) StopSound();
      if (!wasMoving && GetMode() != 0) StartSounds(false);
      return 0;
    }
    // The modes take effect in ReachStart and ReachEnd: 1 jumps from the end back to the start, 2
    // turns at both ends, 3 stops at the end, 4 runs back and stops at the start, 5 goes to the
    // end, returns and stops at the start.
    case kMsgLoop:
      StartMoving(false, 1);
      return 0;
    case kMsgBackAndForth:
      StartMoving(false, 2);
      return 0;
    case kMsgOneWay:
      StartMoving(false, 3);
      return 0;
    case kMsgBackAndStop:
      StartMoving(true, 4);
      return 0;
    case kMsgThereAndBack:
      StartMoving(false, 5);
      return 0;
    case kMsgMarkOn:
      if (!(m_u32Flags & kMarking)) {
        // Mark returns at once without kMarking, so the flag is set before marking here and
        // cleared only after unmarking in the next case.
        m_u32Flags |= kMarking;
        Mark(true);
      }
      return 0;
    case kMsgMarkOff:
      if (m_u32Flags & kMarking) {
        Mark(false);
        m_u32Flags &= ~kMarking;
      }
      return 0;
    case kMsgOtherEnd:
      // Obeyed only at an end. With a length of 10, distance 0 leaves forwards in mode 3 and
      // distance 10 leaves backwards in mode 4; at 4 the message changes nothing, though it still
      // answers 0.
      if (m_fDistance <= 0.0f || m_fDistance >= m_fLength) {
        const bool backwards = m_fDistance > 0.0f;
        m_fWait = 0.0f;
        m_u32Flags = backwards ? (m_u32Flags | kBackwards) : (m_u32Flags & ~kBackwards);
        StartSounds(true);
        SetMode(backwards ? 4 : 3);
      }
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

std::int32_t CKHkPlatform::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  CKBoolGetter getter = nullptr;
  switch (request->m_u32ConditionId) {
    case kCondAtStart: getter = static_cast<CKBoolGetter>(&CKHkPlatform::AtStart); break;
    case kCondAtEnd: getter = static_cast<CKBoolGetter>(&CKHkPlatform::AtEnd); break;
    case kCondTravelling: getter = static_cast<CKBoolGetter>(&CKHkPlatform::IsTravelling); break;
    case kCondForwards: getter = static_cast<CKBoolGetter>(&CKHkPlatform::IsTravellingForwards); break;
    case kCondBackwards: getter = static_cast<CKBoolGetter>(&CKHkPlatform::IsTravellingBackwards); break;
    default: return 1;
  }
  request->BindBoolGetter(this, getter);
  return 0;
}

void CKHkPlatform::Toggle(bool on) {
  // The flags hold two setups, the initial one and the toggled one, each with a three-bit mode and
  // a marking bit. Each has its own position as well.
  SetMode((m_u32Flags >> (on ? kToggleModeShift : kInitialModeShift)) & 7u);
  const bool marking = (m_u32Flags & (on ? kToggleMarking : kInitialMarking)) != 0;
  m_u32Flags = marking ? (m_u32Flags | kMarking) : (m_u32Flags & ~kMarking);
  PlaceAt(m_fLength * (on ? m_fAlternatePosition : m_fInitialPosition), false);
}

void CKHkPlatform::OnPlayStart(std::uint32_t flag) {
  // The unmark must come before ResetPlatform, which forgets the marked node and clears kMarked;
  // after that Mark(false) would do nothing and the box would stay in the grid.
  if (flag != 0 && !(m_u32Flags & kLifeOwnerOff)) Mark(false);
  ResetPlatform();
  PlaceAt(m_fDistance, false);
}

// ---- placement ---------------------------------------------------------------------------------------------------------

CSGMovable* CKHkPlatform::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

void CKHkPlatform::ResetPlatform() {
  // The initial position is a fraction of the length: 0.25 of a length of 20 starts at distance 5.
  m_fDistance = m_fLength * m_fInitialPosition;
  m_fWait = 0.0f;
  m_vMarkedCentre = CKVector3{0.0f, 0.0f, 0.0f};
  m_u16MarkedNode = 0xFFFF;
  m_u32Flags &= ~(kBackwards | kMarked);
  SetMode((m_u32Flags >> kInitialModeShift) & 7u);
  m_u32Flags = (m_u32Flags & kInitialMarking) ? (m_u32Flags | kMarking) : (m_u32Flags & ~kMarking);
  m_qTilt = PlatformIdentity();
  m_qOrientation = m_qInitial;
  m_vPosition = CKVector3{0.0f, 0.0f, 0.0f};
}

// Gives the path's point without m_vOffset and, when asked, the unit direction of travel. A curve
// is handed the distance itself. On a straight path m_vTravel is the whole displacement, scaled by
// d / m_fLength: distance 5 of 20 with a travel of (20, 0, 0) lies 5 along x from m_vStart.
CKVector3 CKHkPlatform::TravelPoint(float d, CKVector3* direction) {
  if ((m_u32Flags & kFollowCurve) && m_pCurve) {
    CKVector3 point{0.0f, 0.0f, 0.0f}, tangent{0.0f, 0.0f, 1.0f};
    m_pCurve->GetPositionAt(&point, d, &tangent);
    NormalizeVector3(&tangent);
    if (direction) *direction = tangent;
    return point;
  }
  if (direction) {
    *direction = m_vTravel;
    NormalizeVector3(direction);
  }
  // Written as a negated comparison so that a zero, negative or NaN length answers the start point
  // instead of dividing.
  if (!(m_fLength > 0.0f)) return m_vStart;
  const float f = d / m_fLength;
  return CKVector3{m_vStart.x + f * m_vTravel.x, m_vStart.y + f * m_vTravel.y, m_vStart.z + f * m_vTravel.z};
}

// Expects a unit vector, since its components are read as cosines and sines. The clamps keep a
// value such as 1.0000001, left by rounding, from turning acos or asin into NaN.
CKQuaternion CKHkPlatform::FacingRotation(const CKVector3& v) const {
  CKQuaternion q = PlatformIdentity();
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  if (m_u32Flags & kFace3D) {
    // The heading is flattened and normalized apart from the pitch: on a slope v.z alone is
    // shorter than the cosine of the yaw.
    CKVector3 h{v.x, 0.0f, v.z};
    NormalizeVector3(&h);
    const CKVector3 side{h.z, 0.0f, -h.x};
    // The pitch comes from the height part: a v.y of 0.5 gives -30 degrees.
    q.RotateAxisAngle(&side, std::asin(std::clamp(-v.y, -1.0f, 1.0f)) * kPlatformDegrees);
    float yaw = std::acos(std::clamp(h.z, -1.0f, 1.0f)) * kPlatformDegrees;
    if (h.x < 0.0f) yaw = -yaw;
    q.RotateAxisAngle(&up, yaw);
  } else {
    // acos gives only 0 to 180 degrees, so the sign is taken from x: (1, 0, 0) yields 90 and (-1,
    // 0, 0) yields -90.
    float yaw = std::acos(std::clamp(v.z, -1.0f, 1.0f)) * kPlatformDegrees;
    if (v.x < 0.0f) yaw = -yaw;
    q.RotateAxisAngle(&up, yaw);
  }
  return q;
}

// Changes the stored position and facing only; the node moves at the next SetNodeMatrix. With
// `remark` the box is cleared while the old one is still remembered, then set around the new
// position. The facing is taken at once here, where Update eases towards it.
void CKHkPlatform::PlaceAt(float distance, bool remark) {
  if (remark) Mark(false);
  m_fDistance = distance;
  CKVector3 direction{0.0f, 0.0f, 1.0f};
  const CKVector3 point = TravelPoint(distance, &direction);
  m_vPosition = CKVector3{point.x + m_vOffset.x, point.y + m_vOffset.y, point.z + m_vOffset.z};
  if (m_u32Flags & kFaceTravel) {
    // Flattened so that a sloping path does not pitch the platform, then normalized again because
    // FacingRotation needs unit length.
    if (!(m_u32Flags & kFace3D)) direction.y = 0.0f;
    NormalizeVector3(&direction);
    m_qOrientation = FacingRotation(direction);
  }
  if (remark) Mark(true);
}

void CKHkPlatform::SetNodeMatrix() {
  CSGMovable* node = Node();
  if (node == nullptr) return;
  CKQuaternion q;
  // Tilt and facing are kept as separate quaternions so that each can ease at its own rate; they
  // are joined only here.
  q.Multiply(&m_qTilt, &m_qOrientation);
  q.Normalize();
  CKMatrix m;
  MatrixSetIdentity(&m);
  q.ToMatrixUnit(&m);
  SetMatrixPos(&m, &m_vPosition);
  node->SetMatrix(&m);
  // Its grounds follow the node's world matrix.
  (void)PlatformWorld(node);
}

void CKHkPlatform::SetAllActive(bool on) {
  for (CKCollisionObject* object : m_Collision)
    if (object) object->SetActive(on);
}

// ---- sounds ----------------------------------------------------------------------------------------------------------

void CKHkPlatform::PlaySound(std::uint32_t index, bool loop) {
  if (m_u32Flags & kLifeOwnerOff) return;
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  // Update asks for the tilt sound on every frame in which the tilt changes; without this test it
  // would start over each time.
  if (loop && sound->IsPlaying()) return;
  sound->Play(0.0f);
}

void CKHkPlatform::StopLoop(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr)
    if (sound->IsPlaying()) sound->Stop(false);
}

void CKHkPlatform::StartSounds(bool travelAlways) {
  (void)travelAlways;
  PlaySound(kSoundStart, false);
  PlaySound(kSoundTravel, true);
}

void CKHkPlatform::StopSound() {
  PlaySound(kSoundStop, false);
  StopLoop(kSoundTravel);
}

void CKHkPlatform::StartMoving(bool backwards, std::uint32_t mode) {
  // Read before SetMode: a platform already in motion changes mode and direction without playing
  // the start sounds again. Any wait is cut short and the distance is kept.
  const bool wasStopped = GetMode() == 0;
  m_fWait = 0.0f;
  m_u32Flags = backwards ? (m_u32Flags | kBackwards) : (m_u32Flags & ~kBackwards);
  SetMode(mode);
  if (wasStopped) StartSounds(false);
}

// ---- footprint -------------------------------------------------------------------------------------------------------

void CKHkPlatform::Mark(bool on) {
  if (!(m_u32Flags & kMarking)) return;
  // Asking for the state already held does nothing, so a set and a clear stay paired. Update
  // relies on this: while the platform waits, its closing Mark(true) leaves the existing box
  // alone.
  if (((m_u32Flags & kMarked) != 0) == on) return;
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (on) {
    m_vMarkedCentre = m_vPosition;
    m_u16MarkedNode = CKPFPosition::kNoNode;
    CKPFPosition position;
    position.m_vPoint = m_vPosition;
    if (service && service->LocateNode(&position) && position.m_u16Node < service->GetNodeCount()) {
      m_u16MarkedNode = position.m_u16Node;
      CSGMovable* node = Node();
      const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
      const CKVector3 at = m ? CKVector3{m->at.x, m->at.y, m->at.z} : CKVector3{0.0f, 0.0f, 1.0f};
      const CKVector3 right = m ? CKVector3{m->right.x, m->right.y, m->right.z} : CKVector3{1.0f, 0.0f, 0.0f};
      // The box is the axis-aligned bounds of the four corners of the turned rectangle. With half
      // length 4 and half width 2, facing z, it reaches 2 either way in x and 4 in z; turned by 90
      // degrees it reaches 4 in x and 2 in z.
      float minX = m_vPosition.x, maxX = m_vPosition.x, minZ = m_vPosition.z, maxZ = m_vPosition.z;
      for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f}) {
          const float x = m_vPosition.x + a * at.x * m_fHalfLength + b * right.x * m_fHalfWidth;
          const float z = m_vPosition.z + a * at.z * m_fHalfLength + b * right.z * m_fHalfWidth;
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minZ = std::min(minZ, z);
          maxZ = std::max(maxZ, z);
        }
      m_vMarkedMin = CKVector3{minX, m_vPosition.y, minZ};
      m_vMarkedMax = CKVector3{maxX, m_vPosition.y, maxZ};
    }
  }
  // The unmark clears the box the mark set, in the node it was set in.
  if (service && m_u16MarkedNode != CKPFPosition::kNoNode) {
    // With kMarkEveryNode the service gets the box along with the node that was found; otherwise
    // only that node's own grid changes.
    if (m_u32Flags & kMarkEveryNode)
      service->MarkBox(m_u16MarkedNode, m_vMarkedMin, m_vMarkedMax, on);
    else if (CKPFGraphNode* node = service->GetNode(m_u16MarkedNode))
      node->m_Grid.MarkBox(m_vMarkedMin, m_vMarkedMax, on);
  }
  // Set even when no node held the point: m_u16MarkedNode is then kNoNode, and the matching unmark
  // touches no grid.
  m_u32Flags = on ? (m_u32Flags | kMarked) : (m_u32Flags & ~kMarked);
}

// ---- life cycle --------------------------------------------------------------------------------------------------------

void CKHkPlatform::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  // The node's matrix is written before marking, because Mark takes the directions of the
  // footprint from the node.
  SetNodeMatrix();
  Mark(true);
  if (CKCollisionObject* ground = FirstGround()) ground->m_u16Flags2 &= static_cast<std::uint16_t>(~kGroundTooSteep);
  StopLoop(kSoundTilt);
  StopLoop(kSoundTravel);
}

void CKHkPlatform::Activate() {
  CKHkMeca::Activate();
  m_fTiltAngle[0] = m_fTiltAngle[1] = 0.0f;
  SetAllActive(true);
  SetNodeMatrix();
  Mark(true);
  // Update works this bit out again from the real lean; until then the ground counts as walkable.
  if (CKCollisionObject* ground = FirstGround()) ground->m_u16Flags2 &= static_cast<std::uint16_t>(~kGroundTooSteep);
}

void CKHkPlatform::Deactivate() {
  CKHkMeca::Deactivate();
  SetAllActive(false);
  StopLoop(kSoundTilt);
  StopLoop(kSoundTravel);
  Mark(false);
}

void CKHkPlatform::SetUpNode(CKObject* node) {
  // A node of another kind, or none, falls back to the platform's own node. Sounds missing from
  // the dictionary are passed over.
  CSGMovable* movable = node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : Node();
  for (std::uint32_t index : {kSoundTravel, kSoundStop, kSoundStart, kSoundTilt})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->AttachTo(movable);
}

// ---- update ------------------------------------------------------------------------------------------------------------

void CKHkPlatform::ReachStart() {
  m_fDistance = 0.0f;
  StopSound();
  // Fired before the mode is read, so if an event changes the mode during the call, the switch
  // below acts on the new one. ReachEnd keeps the same order.
  m_StartList.Fire(this);
  switch (GetMode()) {
    case 2:
      m_u32Flags &= ~kBackwards;
      m_fWait = m_fWaitTime;
      break;
    case 4:
    case 5:
      SetMode(0);
      break;
    default:
      break;
  }
}

void CKHkPlatform::ReachEnd() {
  m_fDistance = m_fLength;
  m_EndList.Fire(this);
  switch (GetMode()) {
    case 1:
      // The loop restarts from the beginning of the path, resting there for m_fWaitTime.
      m_fDistance = 0.0f;
      m_u32Flags &= ~kBackwards;
      m_fWait = m_fWaitTime;
      break;
    case 2:
    case 5:
      StopSound();
      m_u32Flags |= kBackwards;
      m_fWait = m_fWaitTime;
      break;
    case 3:
      StopSound();
      SetMode(0);
      break;
    default:
      break;
  }
}

void CKHkPlatform::SnapToGround() {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return;
  // The platform's own grounds are out of the search.
  std::vector<bool> active(m_Collision.size(), false);
  for (std::size_t i = 0; i < m_Collision.size(); ++i)
    if (m_Collision[i]) {
      // The earlier state is remembered per object, because some may already be inactive and must
      // not come back active after the search.
      active[i] = (m_Collision[i]->m_u16Flags & kCollisionActive) != 0;
      m_Collision[i]->SetActive(false);
    }
  collision->FindGround(&m_Probe, &m_Contact, &m_vPosition, 1);
  // A dynamic ground is not accepted. When no ground qualifies, the height from the path stands.
  if ((m_Contact.m_u32State == kGroundAtOrBelow || m_Contact.m_u32State == kGroundNear) && m_Contact.m_pGround &&
      !m_Contact.m_pGround->IsKindOf(CDynamicGround::kTypeId)) {
    CKVector3 point;
    m_Contact.GetWorldPoint(&point);
    float height = point.y;
    // Over water the higher of bed and surface counts: a bed at 2 under water at 3.5 puts the
    // platform at 3.5.
    if (m_Contact.m_pGround->m_u16Flags & kCollisionWater) height = std::max(height, m_Contact.m_pGround->m_fWaterHeight);
    m_vPosition.y = height;
  }
  for (std::size_t i = 0; i < m_Collision.size(); ++i)
    if (m_Collision[i]) m_Collision[i]->SetActive(active[i]);
}

void CKHkPlatform::Tilt(const CKVector3& first, const CKVector3& second, CKQuaternion* target) {
  CKGrpHero* team = ZoneHeroTeam();
  CKCollisionObject* ground = FirstGround();
  if (team == nullptr || ground == nullptr) return;
  float sumA = 0.0f, sumB = 0.0f;
  bool counted = false;
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
    CKHkHero* hero = team->GetHero(i);
    if (hero == nullptr || ((m_u32Flags & kLeadersTilt) && !hero->IsLeader())) continue;
    // Only heroes held by the first ground count; those on the platform's other collision objects
    // add no weight.
    if (hero->GetSupportingObject() != ground || hero->IsOffGround()) continue;
    const CKVector3* p = hero->GetPosition();
    if (p == nullptr) continue;
    const CKVector3 o{p->x - m_vPosition.x, 0.0f, p->z - m_vPosition.z};
    float w = 1.0f;
    if (hero->HasPartialWeight()) {
      const float body = hero->GetBodyHeight();
      const float level = ground->IsKindOf(CGround::kTypeId) ? static_cast<CGround*>(ground)->m_fWaterHeight : 0.0f;
      // A body height not above 0 would divide by nothing: the hero weighs fully.
      w = body > 0.0f ? 0.95f * (1.0f - (level - p->y) / body) : 1.0f;
    }
    // Each hero adds its lever arm along both axes. With the default axes, a full weight at offset
    // (2, 0, 3) adds 3 to the first sum and -2 to the second. These are sums, not averages, so
    // more heroes on one side tilt it further.
    sumA += w * PlatformDot(o, first);
    sumB += w * -PlatformDot(o, second);
    counted = true;
  }
  // With nobody counted the target stays the identity that Update passed in, so the platform eases
  // back to level.
  if (!counted) return;
  m_fTiltAngle[0] = sumA * m_fTiltGain[0];
  m_fTiltAngle[1] = sumB * m_fTiltGain[1];
  // The limits apply to the rotation only; m_fTiltAngle keeps the full value. A limit must not be
  // negative, since std::clamp needs its low bound not above the high one.
  if (m_u32Flags & kTiltFirst)
    target->RotateAxisAngle(&second, std::clamp(m_fTiltAngle[0], -m_fTiltLimit[0], m_fTiltLimit[0]));
  if (m_u32Flags & kTiltSecond)
    target->RotateAxisAngle(&first, std::clamp(m_fTiltAngle[1], -m_fTiltLimit[1], m_fTiltLimit[1]));
}

void CKHkPlatform::TellFollowers() {
  CKGrpHero* team = ZoneHeroTeam();
  CKCollisionObject* ground = FirstGround();
  if (team == nullptr || ground == nullptr) return;
  CKHkHero** followers = team->GetFollowers();
  CKHkHero** leaders = team->GetLeaders();
  // Between the ends, followers standing on the platform are told to stay. At an end, each is told
  // it may follow once a path to the first leader is found.
  const bool between = m_fDistance > 0.0f && m_fDistance < m_fLength;
  for (std::uint8_t i = 0; followers && i < team->GetFollowerCount(); ++i) {
    CKHkHero* hero = followers[i];
    if (hero == nullptr || hero->GetSupportingObject() != ground) continue;
    if (between) {
      hero->HandleMessage(kHeroMsgStay, this);
      continue;
    }
    CKHkHero* leader = leaders && team->GetLeaderCount() > 0 ? leaders[0] : nullptr;
    CKSrvPathFinding* service = CKSrvPathFinding::Get();
    if (leader == nullptr || service == nullptr) continue;
    CKPFPosition* from = hero->GetPathPosition();
    CKPFPosition* to = leader->GetPathPosition();
    std::uint32_t count = 0;
    if (from && to && service->FindPathNow(*from, *to, *hero->GetPathMover(), &count))
      hero->HandleMessage(kHeroMsgMayFollow, this);
  }
}

void CKHkPlatform::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  CSGMovable* node = Node();
  CKVector3 first{0.0f, 0.0f, 1.0f}, second{1.0f, 0.0f, 0.0f};
  if ((m_u32Flags & kOwnTiltAxes) && node) {
    const CKMatrix* m = PlatformWorld(node);
    first = CKVector3{m->at.x, m->at.y, m->at.z};
    second = CKVector3{m->right.x, m->right.y, m->right.z};
  }
  // Starts as the current facing, so when no new target is set the easing below leaves it where it
  // is.
  CKQuaternion targetOrientation = m_qOrientation;
  if (GetMode() != 0) {
    if (m_fWait > 0.0f) {
      // The step that ends the wait only starts the sounds; travel begins with the next update.
      m_fWait -= dt;
      if (m_fWait <= 0.0f) {
        m_fWait = 0.0f;
        StartSounds(false);
      }
    } else {
      Mark(false);
      float e = 1.0f;
      // Speed scales with the distance from the nearer end: 1 into a start easing of 4 runs at a
      // quarter. An easing of 0 skips its branch and so never divides.
      if (m_fDistance < m_fStartEasing)
        e = m_fDistance / m_fStartEasing;
      else if (m_fLength - m_fDistance < m_fEndEasing)
        e = (m_fLength - m_fDistance) / m_fEndEasing;
      // Without this floor the factor at distance 0 would be 0 and the platform could never leave
      // the start.
      e = std::max(e, kMinEasing);
      if (IsBackwards())
        m_fDistance -= e * dt * m_fBackwardSpeed;
      else
        m_fDistance += e * dt * m_fForwardSpeed;
      if (m_fDistance <= 0.0f) ReachStart();
      if (m_fDistance >= m_fLength) ReachEnd();
    }
    CKVector3 direction{0.0f, 0.0f, 1.0f};
    const CKVector3 point = TravelPoint(m_fDistance, &direction);
    m_vPosition = CKVector3{point.x + m_vOffset.x, point.y + m_vOffset.y, point.z + m_vOffset.z};
    if (m_u32Flags & kGroundSnap) SnapToGround();
    if (m_u32Flags & kFaceTravel) {
      if (!(m_u32Flags & kFace3D)) direction.y = 0.0f;
      NormalizeVector3(&direction);
      // The tilt axes follow the travel: direction (0, 0, 1) gives the side (1, 0, 0). A pitched
      // direction leaves the side shorter than 1, hence the extra normalization with kFace3D.
      first = direction;
      second = CKVector3{direction.z, 0.0f, -direction.x};
      if (m_u32Flags & kFace3D) NormalizeVector3(&second);
      targetOrientation = FacingRotation(direction);
    }
  }
  CKQuaternion targetTilt = PlatformIdentity();
  if (m_u32Flags & (kTiltFirst | kTiltSecond)) Tilt(first, second, &targetTilt);
  if (m_u32Flags & kTellFollowers) TellFollowers();

  const CKQuaternion before = m_qTilt;
  CKQuaternion tilt;
  // Each frame covers a share of the remaining turn: a step of 0.02 with a response of 5 covers a
  // tenth. The cap at 1 keeps a long frame from overshooting the target.
  tilt.Slerp(&m_qTilt, &targetTilt, std::min(1.0f, dt * m_fTiltResponse));
  tilt.Normalize();
  m_qTilt = tilt;
  const bool changed = std::fabs(tilt.x - before.x) > kTiltSoundChange || std::fabs(tilt.y - before.y) > kTiltSoundChange ||
                       std::fabs(tilt.z - before.z) > kTiltSoundChange || std::fabs(tilt.w - before.w) > kTiltSoundChange;
  if (changed)
    PlaySound(kSoundTilt, true);
  else
    StopLoop(kSoundTilt);
  if (m_u32Flags & kFaceTravel) {
    CKQuaternion facing;
    facing.Slerp(&m_qOrientation, &targetOrientation, std::min(1.0f, dt * m_fFacingResponse));
    facing.Normalize();
    m_qOrientation = facing;
  }
  SetNodeMatrix();
  if (CKCollisionObject* ground = FirstGround()) {
    const CKMatrix* world = PlatformWorld(node);
    // The y of the up axis is the cosine of the lean: 0.5 means 60 degrees. Without a node the
    // platform counts as level.
    const float upY = world ? std::clamp(world->up.y, -1.0f, 1.0f) : 1.0f;
    if (std::acos(upY) * kPlatformDegrees >= m_fMaxWalkableTilt)
      ground->m_u16Flags2 |= kGroundTooSteep;
    else
      ground->m_u16Flags2 &= static_cast<std::uint16_t>(~kGroundTooSteep);
  }
  for (CKCollisionObject* object : m_Collision) {
    // An object whose kCollisionMoved is already set is passed over, so it does not follow the
    // node again. Inactive objects get the bit but do not follow.
    if (object == nullptr || (object->m_u16Flags & kCollisionMoved)) continue;
    object->m_u16Flags |= kCollisionMoved;
    if (object->m_u16Flags & kCollisionActive) object->FollowNode();
  }
  // Last, because the box is measured from the position and the node as they now stand.
  Mark(true);
}
