/*
 * Drives a prop's scene node by rebuilding its pose on each update from a base matrix plus a
 * stored distance and angle. Update runs at most one motion that places the node (slide before
 * pivot), remembers the position, runs at most one motion that turns it, puts the position back
 * and applies the scale. Messages flip bits of the mode word and re-base the motion they start.
 * Slide and pivot share the distance and the curve time, while spin, facing and turning share the
 * angle, so starting one motion switches off its rivals. AfterLoad must run before any motion,
 * since it fills the base matrix and both axes.
 */
#include "game/mechanisms/dynamic_object.h"

#include <algorithm>
#include <cmath>

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/curve_cpnts.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kDynamicLog = "meca";
constexpr float kDynamicPi = 3.14159265358979f;
constexpr float kDynamicTwoPi = 2.0f * kDynamicPi;
constexpr float kDynamicHalfPi = 0.5f * kDynamicPi;
// Degrees in one radian: multiplying gives degrees for Rotate, dividing turns a commanded angle
// into radians.
constexpr float kDynamicDegrees = 57.29578f;
constexpr std::uint8_t kDynamicHeroTeamGroup = 1;
const CKVector3 kDynamicUp{0.0f, 1.0f, 0.0f};
meca::LogNumberCount g_DynamicLogCount;

// Into [-pi, pi] in one step (never a loop over turns).
float DynamicWrapPi(float angle) { return std::remainder(angle, kDynamicTwoPi); }

float DynamicDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Adds b scaled by s. A negative s steps backwards, which UpdatePivot uses to take out the part of
// a vector along the axis.
CKVector3 DynamicAdd(const CKVector3& a, const CKVector3& b, float s) {
  return CKVector3{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}

// A missing curve reads as 0, so a curve-driven spin or pivot without its curve stays at angle 0.
float DynamicCurveValue(const CKCurve2DCpnt* curve, float t) { return curve ? curve->Evaluate(t) : 0.0f; }

// Looked up afresh on each call, so no hero pointer is kept between updates. Null when the
// manager, the team or the hero is missing; the type checks come before the casts.
CKHkHero* DynamicCurrentHero() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* team = static_cast<CKGameManager*>(object)->m_apGroups[kDynamicHeroTeamGroup];
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team)->GetCurrentHero() : nullptr;
}

}  // namespace

// Masks the code to its low three bits, so callers can pass the mode word merely shifted, with
// higher bits still set. Code 0 falls to the default, X; 7 repeats the Y of 1.
CKVector3 CKHkDynamicObject::AxisOfCode(std::uint32_t code) {
  // One over the square root of 2 and of 3, so the diagonal axes have unit length like the others.
  constexpr float h = 0.7071068f;
  constexpr float t = 0.5773505f;
  switch (code & kAxisMask) {
    case 1:
    case 7:
      return CKVector3{0.0f, 1.0f, 0.0f};
    case 2:
      return CKVector3{0.0f, 0.0f, 1.0f};
    case 3:
      return CKVector3{h, h, 0.0f};
    case 4:
      return CKVector3{0.0f, h, h};
    case 5:
      return CKVector3{h, 0.0f, h};
    case 6:
      return CKVector3{t, t, t};
    default:
      return CKVector3{1.0f, 0.0f, 0.0f};
  }
}

// ---- node access -----------------------------------------------------------------------------

CSGMovable* CKHkDynamicObject::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

CKMatrix* CKHkDynamicObject::LocalMatrix() const {
  CSGMovable* node = Node();
  return node ? node->GetModellingMatrix() : nullptr;
}

// Without a movable node the base position stands in, so the motion code still has a point to work
// from.
CKVector3 CKHkDynamicObject::LocalPosition() const {
  const CKMatrix* m = LocalMatrix();
  return m ? *CKVector3::From(&m->pos) : *CKVector3::From(&m_Base.pos);
}

void CKHkDynamicObject::SetLocalPosition(const CKVector3& p) {
  if (CSGMovable* node = Node()) game::PlaceNode(node, p);
}

void CKHkDynamicObject::TakeMatrix(const CKMatrix& m) {
  if (CSGMovable* node = Node()) node->SetMatrix(&m);
}

// ---- record ----------------------------------------------------------------------------------

std::int32_t CKHkDynamicObject::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const auto f = [&](float* v) { return stream->ReadValue(v); };
  const auto v3 = [&](CKVector3* v) { return f(&v->x) && f(&v->y) && f(&v->z); };
  // The order is the record's layout and must not change. The chain stops at the first read that
  // fails; an object reference fails when its result is below 4.
  bool ok = f(&m_fFaceTurnSpeed) && f(&m_fMaxTurn) && f(&m_fFaceDistance) && stream->ReadValue(&m_u32Mode) &&
            stream->ReadObjectRef(&m_pSlideCurve) >= 4 && v3(&m_SlideDirection) && f(&m_fSlideSpeed) &&
            f(&m_fSlideLength) && f(&m_fSlideCurveLength) && stream->ReadObjectRef(&m_pSpinCurve) >= 4 &&
            f(&m_fSpinSpeed) && f(&m_fSpinCurveLength) && stream->ReadObjectRef(&m_pPivotCurve) >= 4 &&
            v3(&m_PivotPoint) && v3(&m_PivotAxis) && f(&m_fPivotSpeed) && f(&m_fPivotCurveLength) &&
            stream->ReadObjectRef(&m_pTurnCurve) >= 4 && f(&m_fTurnSpeed) && f(&m_fPause) &&
            stream->ReadObjectRef(&m_pSpareA) >= 4 && f(&m_fScale) && m_Rest.Load(stream) &&
            m_SecondRest.Load(stream) && stream->ReadObjectRef(&m_pSpareB) >= 4 &&
            m_TurnEndEvents.Load(stream, mode) == 1 && m_PauseEndEvents.Load(stream, mode) == 1;
  // Messages change m_u32Mode during play; this copy lets OnRestart and Deactivate bring back the
  // starting motions.
  m_u32InitialMode = m_u32Mode;
  m_LogNumber.Take(g_DynamicLogCount);
  if (ok) return 1;
  PC_LOG(Error, kDynamicLog, "dynamic %u: record ends early at %d", m_LogNumber.Get(), stream->Tell());
  return 0;
}

std::int32_t CKHkDynamicObject::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  // Writes nothing to the stream and reports success.
  return 1;
}

std::int32_t CKHkDynamicObject::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

std::int32_t CKHkDynamicObject::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  m_Base = m_Rest;
  ComputeSpinAxis();
  // The pivot axis read from the record is replaced here by the one coded in the mode word: a word
  // of 0x200 shifted by 9 gives code 1, the Y axis. kPivotLocalAxis turns it by the rest matrix;
  // otherwise it is used as it stands.
  const CKVector3 axis = AxisOfCode(m_u32Mode >> kPivotAxisShift);
  if (m_u32Mode & kPivotLocalAxis)
    m_Rest.TransformVectors(&m_PivotAxis, &axis, 1);
  else
    m_PivotAxis = axis;
  return 1;
}

// Takes the code from bits 6 to 8 and turns the axis by the rest matrix, whichever matrix is the
// base at the time.
void CKHkDynamicObject::ComputeSpinAxis() {
  const CKVector3 axis = AxisOfCode(m_u32Mode >> kSpinAxisShift);
  m_Rest.TransformVectors(&m_SpinAxis, &axis, 1);
}

// ---- life ------------------------------------------------------------------------------------

void CKHkDynamicObject::ResetMotion() {
  // Clears the progress of the motions but leaves the angle, the angle offset and the pause timer
  // to the callers, which differ in what they keep.
  m_fDistance = 0.0f;
  m_fCurveTime = 0.0f;
  m_fSpinCurveTime = 0.0f;
  m_fTarget = 0.0f;
  m_i8Direction = 1;
  ComputeSpinAxis();
}

void CKHkDynamicObject::OnStart() {
  ResetMotion();
  m_fPauseTimer = 0.0f;
  // Replaces the copy made by Load, so a restart returns to the mode in force when play started.
  m_u32InitialMode = m_u32Mode;
}

// Puts the motions and the mode word back and moves the node to m_Base. The base itself stays, so
// one chosen by a command or a message outlives the restart; Rewind is what returns it to the rest
// matrix.
void CKHkDynamicObject::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  m_fAngle = 0.0f;
  ResetMotion();
  m_fPauseTimer = 0.0f;
  m_u32Mode = m_u32InitialMode;
  TakeMatrix(m_Base);
}

// Resets the base and the offset as well as the motion, but does not touch the node, which follows
// at the next Activate or Update.
void CKHkDynamicObject::Rewind() {
  m_fAngle = 0.0f;
  m_fAngleOffset = 0.0f;
  ResetMotion();
  m_Base = m_Rest;
}

void CKHkDynamicObject::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  Rewind();
}

void CKHkDynamicObject::Activate() { TakeMatrix(m_Base); }

// The node goes back to its rest pose while m_Base is kept, so a later Activate restores the base
// pose.
void CKHkDynamicObject::Deactivate() {
  TakeMatrix(m_Rest);
  m_u32Mode = m_u32InitialMode;
}

// The second word of the command picks the base: zero for the rest matrix, anything else for the
// second one. The node is not moved here. A null command is accepted and changes nothing.
std::int32_t CKHkDynamicObject::ExecuteCommand(void* command) {
  if (command == nullptr) return 1;
  const auto* record = static_cast<const std::uint32_t*>(command);
  ResetMotion();
  if (record[1] != 0) {
    m_Base = m_SecondRest;
    // The heading difference between the two rest poses. A turn-to adds it and GetAngleDegrees
    // subtracts it: with an offset of 30 degrees, a command of 90 turns to 120 and reads back as
    // 90.
    m_fAngleOffset = AngleXZFromX(CKVector3::From(&m_SecondRest.at)) - AngleXZFromX(CKVector3::From(&m_Rest.at));
  } else {
    m_Base = m_Rest;
    m_fAngleOffset = 0.0f;
  }
  return 1;
}

std::int32_t CKHkDynamicObject::GetAngleDegrees(std::uint32_t argument) {
  (void)argument;
  // Rounds to the nearest degree instead of cutting off, so 89.6 reads as 90.
  return static_cast<std::int32_t>(std::lround((m_fAngle - m_fAngleOffset) * kDynamicDegrees));
}

// Binds the getter rather than a value, so the condition reads the angle at the time it asks.
// Returns 0 when it has bound the request, 1 when the request is not for this object.
std::int32_t CKHkDynamicObject::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != kConditionAngle) return 1;
  request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkDynamicObject::GetAngleDegrees));
  return 0;
}

// ---- messages --------------------------------------------------------------------------------

void CKHkDynamicObject::TakeBaseFromNode() {
  // Takes the node's orientation but keeps the base position, because a running slide or pivot
  // measures from it; taking the node's position would add the distance already covered a second
  // time. The angle restarts at 0 since the new base already contains the old turn.
  const CKVector3 position = *CKVector3::From(&m_Base.pos);
  if (const CKMatrix* local = LocalMatrix()) m_Base = *local;
  SetMatrixPos(&m_Base, &position);
  m_fAngle = 0.0f;
  m_fSpinCurveTime = 0.0f;
  m_fTarget = 0.0f;
}

std::int32_t CKHkDynamicObject::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgTurnTo: {
      if ((m_u32Mode & kTurnTo) == 0 || payload == nullptr) return 0;
      const float v = *static_cast<const float*>(payload);
      // A NaN target would compare unequal to every angle, so the turn would go on without end; an
      // infinite one becomes NaN in the wrap.
      if (!std::isfinite(v)) {
        PC_LOG(Warn, kDynamicLog, "dynamic %u: turn to a non-finite angle ignored", m_LogNumber.Get());
        return 0;
      }
      m_fCurveTime = 0.0f;
      // Degrees come in, radians are kept: with no offset, 270 becomes -90 degrees.
      m_fTarget = DynamicWrapPi(v / kDynamicDegrees + m_fAngleOffset);
      // Moving the angle by a whole turn leaves the pose unchanged but lets the turn cross the
      // half-turn mark. From 170 to -170 degrees the angle becomes -190, and the turn covers 20
      // degrees instead of 340.
      if (m_fTarget < 0.0f && m_fAngle > kDynamicHalfPi) m_fAngle -= kDynamicTwoPi;
      if (m_fTarget > 0.0f && m_fAngle < -kDynamicHalfPi) m_fAngle += kDynamicTwoPi;
      // Taken after the shift above, because the turn curve blends from m_fStart to the target.
      m_fStart = m_fAngle;
      // UpdateTurnTo does nothing when angle and target are equal, so an arrival without any
      // movement has to be reported here.
      if (m_fTarget == m_fAngle) OnTurnEnd();
      return 0;
    }
    case kMsgTurnBy: {
      if ((m_u32Mode & kTurnTo) == 0 || payload == nullptr) return 0;
      const float v = *static_cast<const float*>(payload);
      if (!std::isfinite(v)) {
        PC_LOG(Warn, kDynamicLog, "dynamic %u: turn by a non-finite angle ignored", m_LogNumber.Get());
        return 0;
      }
      m_fCurveTime = 0.0f;
      // Without the turn curve the amount is added to the current angle and is not wrapped, so 720
      // makes two full turns.
      m_fTarget = v / kDynamicDegrees + ((m_u32Mode & kTurnCurve) ? 0.0f : m_fAngle);
      m_fStart = m_fAngle;
      // With no pause running the pause-end events fire at once. Otherwise UpdateTurnTo fires them
      // when the pause runs out, and the turn waits until then.
      if (m_fPauseTimer <= 0.0f) m_PauseEndEvents.Fire(this);
      return 0;
    }
    case kMsgStopAll:
      // Clears the six motion bits, 0 to 5. The axis codes and the curve and end options above
      // them stay for the next start message.
      m_u32Mode &= ~0x3Fu;
      return 1;
    case kMsgStartSlide:
      // A slide already running keeps its progress; going on would restart it from where the node
      // is now.
      if (m_u32Mode & kSlide) return 1;
      m_u32Mode = (m_u32Mode | kSlide) & ~(kPivot | kPivotTurns);
      {
        // The base moves to the node's present position, so the slide starts there at distance 0
        // without a jump.
        const CKVector3 p = LocalPosition();
        SetMatrixPos(&m_Base, &p);
      }
      m_fDistance = 0.0f;
      m_fCurveTime = 0.0f;
      return 1;
    case kMsgStartPivot:
      if (m_u32Mode & kPivot) return 1;
      m_u32Mode = (m_u32Mode | kPivot) & ~kSlide;
      {
        // As for the slide: the swing starts at angle 0 from where the node stands.
        const CKVector3 p = LocalPosition();
        SetMatrixPos(&m_Base, &p);
      }
      m_fDistance = 0.0f;
      m_fCurveTime = 0.0f;
      return 1;
    case kMsgStartSpin:
      if (m_u32Mode & kSpin) return 1;
      // The turning motions all write the same angle, and kPivotTurns orients the node by itself,
      // so the others are switched off.
      m_u32Mode = (m_u32Mode | kSpin) & ~(kFaceHero | kTurnTo | kPivotTurns);
      TakeBaseFromNode();
      return 1;
    case kMsgStartTurnTo:
      if (m_u32Mode & kTurnTo) return 1;
      m_u32Mode = (m_u32Mode | kTurnTo) & ~(kSpin | kFaceHero | kPivotTurns);
      TakeBaseFromNode();
      return 1;
    case kMsgStartFaceHero:
      if (m_u32Mode & kFaceHero) return 1;
      m_u32Mode = (m_u32Mode | kFaceHero) & ~(kSpin | kTurnTo | kPivotTurns);
      TakeBaseFromNode();
      return 1;
    case kMsgSlideOff:
      m_u32Mode &= ~kSlide;
      return 1;
    case kMsgPivotOff:
      m_u32Mode &= ~kPivot;
      return 1;
    case kMsgSpinOff:
      m_u32Mode &= ~kSpin;
      return 1;
    case kMsgTurnToOff:
      m_u32Mode &= ~kTurnTo;
      return 1;
    case kMsgFaceHeroOff:
      m_u32Mode &= ~kFaceHero;
      return 1;
    default:
      return 1;
  }
}

void CKHkDynamicObject::OnTurnEnd() {
  PC_LOG(Info, kDynamicLog, "dynamic %u: turn ended", m_LogNumber.Get());
  m_TurnEndEvents.Fire(this);
  // fmod keeps the sign and drops whole turns: 450 degrees becomes 90. Setting the target to the
  // same value leaves no turn pending, and the pause then holds back the next one.
  m_fAngle = std::fmod(m_fAngle, kDynamicTwoPi);
  m_fTarget = m_fAngle;
  m_fPauseTimer = m_fPause;
}

// ---- update ----------------------------------------------------------------------------------

void CKHkDynamicObject::UpdateSlide(float dt) {
  // The node is placed from the base and the total distance, not moved step by step, so rounding
  // does not build up in its position.
  const CKVector3 base = *CKVector3::From(&m_Base.pos);
  const float s = static_cast<float>(m_i8Direction) * m_fSlideSpeed * dt + m_fDistance;
  if (s > 0.0f && s < m_fSlideLength) {
    m_fDistance = s;
    SetLocalPosition(DynamicAdd(base, m_SlideDirection, s));
    return;
  }
  const bool forward = m_i8Direction > 0;
  // The node is put exactly on the end it ran past. With length 5, distance 4.9 and a step of 0.2,
  // the sum 5.1 is outside and the node stops at 5.
  SetLocalPosition(forward ? DynamicAdd(base, m_SlideDirection, m_fSlideLength) : base);
  // Restart wins when both end options are set. With neither, the end distance is kept and later
  // updates land on the same end again.
  if (m_u32Mode & kSlideRestart) {
    m_fDistance = 0.0f;
    SetLocalPosition(base);
  } else if (m_u32Mode & kSlidePingPong) {
    m_fDistance = forward ? m_fSlideLength : 0.0f;
    m_i8Direction = static_cast<std::int8_t>(-m_i8Direction);
  } else {
    m_fDistance = forward ? m_fSlideLength : 0.0f;
  }
}

void CKHkDynamicObject::UpdateSlideCurve(float dt) {
  const CKVector3 base = *CKVector3::From(&m_Base.pos);
  const float t = static_cast<float>(m_i8Direction) * dt + m_fCurveTime;
  m_fCurveTime = t;
  if (m_pSlideCurve == nullptr) {
    SetLocalPosition(base);
    return;
  }
  // Reaching either end restarts the time, turns the direction round with the time held at that
  // end, or holds the time at the curve's length.
  if (!(t > 0.0f && t < m_fSlideCurveLength)) {
    if (m_u32Mode & kSlideRestart) {
      m_fCurveTime = 0.0f;
      m_fDistance = 0.0f;
      SetLocalPosition(base);
    } else if (m_u32Mode & kSlidePingPong) {
      const bool forward = m_i8Direction > 0;
      m_i8Direction = static_cast<std::int8_t>(-m_i8Direction);
      m_fCurveTime = forward ? m_fSlideCurveLength : 0.0f;
    } else {
      m_fCurveTime = m_fSlideCurveLength;
    }
  }
  // Runs after the end cases too, so the curve's value at the corrected time decides the final
  // place, even after a restart.
  m_fDistance = m_pSlideCurve->Evaluate(m_fCurveTime);
  SetLocalPosition(DynamicAdd(base, m_SlideDirection, m_fDistance));
}

void CKHkDynamicObject::UpdatePivot(float dt) {
  float a = 0.0f;
  if (m_u32Mode & kPivotCurve) {
    m_fCurveTime += dt;
    // Subtracting the length carries the overshoot into the next round: with length 2, time 2.05
    // becomes 0.05.
    if (m_fCurveTime > m_fPivotCurveLength) m_fCurveTime -= m_fPivotCurveLength;
    a = DynamicCurveValue(m_pPivotCurve, m_fCurveTime);
  } else {
    a = m_fDistance + m_fPivotSpeed * dt;
  }
  // While the pivot runs, m_fDistance holds its total angle, applied afresh to the base position
  // below.
  m_fDistance = a;
  const CKVector3 base = *CKVector3::From(&m_Base.pos);
  CSGMovable* node = Node();
  if (node == nullptr) return;
  if (m_u32Mode & kPivotTurns) {
    CKVector3 toPivot{m_PivotPoint.x - base.x, m_PivotPoint.y - base.y, m_PivotPoint.z - base.z};
    // Takes out the part along the axis, so the node faces the axis squarely. From (3, 4, 0) with
    // a Y axis, 4 is removed and (3, 0, 0) is left.
    const float along = DynamicDot(toPivot, m_PivotAxis);
    toPivot = DynamicAdd(toPivot, m_PivotAxis, -along);
    NormalizeVector3(&toPivot);
    node->OrientAtUp(&toPivot, CKVector3::From(&m_Base.up));
    // Orientation and position must be back at angle 0 before RotateAround, which takes the whole
    // angle; on last update's pose the angles would add up.
    SetLocalPosition(base);
    node->RotateAround(&m_PivotPoint, &m_PivotAxis, a);
  } else {
    // Without kPivotTurns a scratch matrix is carried round the pivot and its position alone is
    // used, so the node's own axes stay as they are.
    CKMatrix m{};
    MatrixSetIdentity(&m);
    SetMatrixPos(&m, &base);
    m.RotateAboutPoint(&m_PivotPoint, &m_PivotAxis, a);
    SetLocalPosition(*CKVector3::From(&m.pos));
  }
}

// Rebuilds the pose from m_Base, position included, which is why Update saves the position
// beforehand and restores it afterwards.
void CKHkDynamicObject::TurnAboutUp() {
  CSGMovable* node = Node();
  if (node == nullptr) return;
  node->SetMatrix(&m_Base);
  node->Rotate(&kDynamicUp, m_fAngle * kDynamicDegrees);
}

void CKHkDynamicObject::UpdateFaceHero(float dt) {
  const CKHkHero* hero = DynamicCurrentHero();
  const CKVector3* heroPosition = hero ? hero->GetPosition() : nullptr;
  if (heroPosition == nullptr) return;
  const CKVector3 here = LocalPosition();
  CKVector3 d{heroPosition->x - here.x, 0.0f, heroPosition->z - here.z};
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  // Beyond the distance the last angle is held; the hero is not followed until back in range.
  if (length <= m_fFaceDistance) {
    if (length > 0.0f) d = CKVector3{d.x / length, 0.0f, d.z / length};
    // Rounding can push the product slightly past 1, where acos gives NaN.
    const float c = std::clamp(DynamicDot(d, *CKVector3::From(&m_Base.at)), -1.0f, 1.0f);
    float target = std::acos(c);
    // acos gives an angle without a side, so the base's right axis supplies the sign.
    if (DynamicDot(d, *CKVector3::From(&m_Base.right)) < 0.0f) target = -target;
    // Limits the turn to m_fMaxTurn radians either side of the base heading. The limit must not be
    // negative, as std::clamp needs its low bound below its high one.
    target = std::clamp(target, -m_fMaxTurn, m_fMaxTurn);
    if (target < 0.0f && m_fAngle > kDynamicHalfPi) m_fAngle -= kDynamicTwoPi;
    if (target > 0.0f && m_fAngle < -kDynamicHalfPi) m_fAngle += kDynamicTwoPi;
    const float step = m_fFaceTurnSpeed * dt;
    // Landing on the target when it is within one step keeps the node from swinging back and forth
    // across it.
    if (std::fabs(target - m_fAngle) <= step)
      m_fAngle = target;
    else
      m_fAngle += target > m_fAngle ? step : -step;
    m_fTarget = target;
  }
  TurnAboutUp();
}

void CKHkDynamicObject::UpdateTurnTo(float dt) {
  // The pause after a turn holds back the next one: its target may already be set, but the angle
  // stays until the timer runs out.
  if (m_fPauseTimer > 0.0f) {
    m_fPauseTimer -= dt;
    if (m_fPauseTimer <= 0.0f) {
      m_fPauseTimer = 0.0f;
      m_PauseEndEvents.Fire(this);
    }
  } else if (m_fTarget != m_fAngle) {
    if (m_u32Mode & kTurnCurve) {
      m_fCurveTime += dt;
      const std::uint32_t count = m_pTurnCurve ? m_pTurnCurve->GetCount() : 0;
      // The turn lasts until the x of the curve's last key. With no curve or no keys the end is 0,
      // so the turn finishes as soon as time passes.
      const float end = count ? m_pTurnCurve->GetKeys()[count - 1].x : 0.0f;
      if (m_fCurveTime > end) {
        m_fAngle = m_fTarget;
        OnTurnEnd();
      } else {
        // A curve value of 0 is the start and 1 the target: from 0.2 to 1.0, a value of 0.5 gives
        // 0.6.
        m_fAngle = m_fStart + DynamicCurveValue(m_pTurnCurve, m_fCurveTime) * (m_fTarget - m_fStart);
      }
    } else {
      const float step = m_fTurnSpeed * dt;
      if (std::fabs(m_fTarget - m_fAngle) <= step) {
        m_fAngle = m_fTarget;
        OnTurnEnd();
      } else {
        m_fAngle += m_fTarget > m_fAngle ? step : -step;
      }
    }
  }
  TurnAboutUp();
}

void CKHkDynamicObject::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (m_u32Mode & kSlide) {
    if (m_u32Mode & kSlideCurve)
      UpdateSlideCurve(dt);
    else
      UpdateSlide(dt);
  } else if (m_u32Mode & kPivot) {
    UpdatePivot(dt);
  }
  // The turning motions write the whole base matrix, position included, so the place set by slide
  // or pivot is kept here and restored below.
  const CKVector3 remembered = LocalPosition();
  bool turned = true;
  // One turning motion runs per update; if several bits are set, spin comes first, then facing the
  // hero, then turning to an angle.
  if (m_u32Mode & kSpin) {
    if (m_u32Mode & kSpinCurve) {
      m_fSpinCurveTime += dt;
      if (m_fSpinCurveTime > m_fSpinCurveLength) m_fSpinCurveTime = 0.0f;
      m_fAngle = DynamicCurveValue(m_pSpinCurve, m_fSpinCurveTime);
    } else {
      m_fAngle += m_fSpinSpeed * dt;
    }
    if (CSGMovable* node = Node()) {
      node->SetMatrix(&m_Base);
      node->Rotate(&m_SpinAxis, m_fAngle);
    }
  } else if (m_u32Mode & kFaceHero) {
    UpdateFaceHero(dt);
  } else if (m_u32Mode & kTurnTo) {
    UpdateTurnTo(dt);
  } else {
    turned = false;
  }
  if (turned) SetLocalPosition(remembered);
  if (CSGMovable* node = Node()) {
    // The scale goes on last, because the turning motions rebuild the axes from m_Base and would
    // wipe out an earlier one.
    CKMatrix m = *node->GetModellingMatrix();
    MatrixScaleAxes(&m, m_fScale, m_fScale, m_fScale);
    node->SetMatrix(&m);
  }
}
