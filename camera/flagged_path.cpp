/*
 * Moves a parameter along a referenced curve and fires the event lists of the flags it passes.
 * AdvanceTo fires and then evaluates, while SetParameter evaluates alone; both store the new
 * parameter through Evaluate. Evaluate takes position and tangent from the curve and derives the
 * up vector from the tangent and the interpolated roll keys. Roll keys hold flag indexes, so their
 * positions come from the flag array.
 */
#include "camera/flagged_path.h"

#include <cmath>

#include "camera/curve.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/vec.h"
#include "core/io/stream.h"
#include "input_logic/event_list.h"
#include "platform/os/log.h"

CKFlaggedPath::CKFlaggedPath() = default;
CKFlaggedPath::~CKFlaggedPath() = default;

void CKFlaggedPath::FreeFlags() {
  m_u32FlagCount = 0;
  m_Positions.clear();
  m_pEvents.reset();
}

void CKFlaggedPath::ReleaseData() { FreeFlags(); }

std::int32_t CKFlaggedPath::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes succeed without reading anything or changing the path.
  if (mode != kModeLevel) return 1;
  FreeFlags();
  m_RollKeys.clear();
  m_pCurve = nullptr;
  stream->ReadObjectRef(&m_pCurve);
  std::uint32_t flags = 0;
  if (!stream->ReadCount(&flags, sizeof(float)) || !stream->ReadValue(&m_fParameter) ||
      !camera::ReadElements(stream, flags, &m_Positions)) {
    PC_LOG(Warn, kCameraLog, "flagged path cut off at offset %d", stream->Tell());
    FreeFlags();
    return 0;
  }
  if (flags > 0) {
    m_pEvents = std::make_unique<CKEventList[]>(flags);
    for (std::uint32_t i = 0; i < flags; ++i) {
      if (m_pEvents[i].Load(stream, mode) != 1) {
        PC_LOG(Warn, kCameraLog, "flagged path: events of flag %u do not load (offset %d)", i, stream->Tell());
        FreeFlags();
        return 0;
      }
    }
  }
  // Set only once every event list has loaded, since AdvanceTo indexes the lists by this count.
  m_u32FlagCount = flags;
  std::vector<RollKey> keys;
  if (!camera::ReadCountedElements(stream, &keys)) {
    PC_LOG(Warn, kCameraLog, "flagged path: roll keys cut off at offset %d", stream->Tell());
    FreeFlags();
    return 0;
  }
  // The roll lookups index m_Positions unchecked, so bad indexes are dropped here; the load still
  // succeeds with the remaining keys.
  for (const RollKey& key : keys) {
    if (key.m_u32Flag < flags)
      m_RollKeys.push_back(key);
    else
      PC_LOG(Warn, kCameraLog, "flagged path: roll key names flag %u of %u; dropped", key.m_u32Flag, flags);
  }
  return 1;
}

std::int64_t CKFlaggedPath::LastFlagBelow(float p) const {
  std::int64_t last = -1;
  for (std::uint32_t i = 0; i < m_u32FlagCount; ++i)
    if (m_Positions[i] < p) last = i;
  return last;
}

// The range fired includes its lower end but not its upper end. With flags at 2, 5 and 8, moving
// from 2 to 5 fires the flag at 2, and moving from 8 to 2 fires those at 2 and 5. An unchanged
// parameter fires nothing.
void CKFlaggedPath::AdvanceTo(CKVector3* position, float q, CKVector3* tangent, CKVector3* up) {
  const std::int64_t a = LastFlagBelow(m_fParameter);
  const std::int64_t b = LastFlagBelow(q);
  const std::int64_t first = q > m_fParameter ? a + 1 : b + 1;
  const std::int64_t last = q > m_fParameter ? b : a;
  // Firing comes before Evaluate stores q, so GetParameter still answers the old value when the
  // first event list runs.
  for (std::int64_t i = first; i <= last; ++i) m_pEvents[static_cast<std::size_t>(i)].Fire(this);
  Evaluate(position, q, tangent, up);
}

void CKFlaggedPath::AdvanceTo(float q) {
  CKVector3 position;
  AdvanceTo(&position, q);
}

// Flags jumped over are not caught up later, because the next AdvanceTo starts from q.
void CKFlaggedPath::SetParameter(CKVector3* position, float q, CKVector3* tangent, CKVector3* up) {
  Evaluate(position, q, tangent, up);
}

void CKFlaggedPath::SetParameter(float q) {
  CKVector3 position;
  SetParameter(&position, q);
}

void CKFlaggedPath::Evaluate(CKVector3* position, float q, CKVector3* tangent, CKVector3* up) {
  m_fParameter = q;
  CKVector3 ownTangent;
  // The up vector needs a tangent, so a local one stands in when the caller wants only the up
  // vector.
  CKVector3* t = tangent != nullptr ? tangent : (up != nullptr ? &ownTangent : nullptr);
  if (m_pCurve != nullptr) {
    m_pCurve->GetPositionAt(position, q, t);
  } else {
    *position = CKVector3(0.0f, 0.0f, 0.0f);
    if (t) *t = CKVector3(0.0f, 0.0f, 0.0f);
  }
  if (up) *up = GetUpVector(*t, q);
}

// Mixes two perpendicular vectors of equal length: the vertical less its part along the tangent,
// and the horizontal side vector (-z, 0, x). A tangent of (0, 0, 1) with a roll of 90 degrees
// gives (-1, 0, 0).
CKVector3 CKFlaggedPath::GetUpVector(const CKVector3& tangent, float q) const {
  const float x = tangent.x, y = tangent.y, z = tangent.z;
  // Steeper than about 72 degrees, the horizontal part is short, so a fixed axis is answered and
  // the roll is ignored.
  if (std::fabs(y) > 0.95f) return CKVector3(0.0f, 0.0f, 1.0f);
  const float r = GetRollAt(q) * camera::kDegreesToRadians;
  const float c = std::cos(r), s = std::sin(r);
  CKVector3 up(c * (-x * y) + s * -z, c * (x * x + z * z), c * (-z * y) + s * x);
  return camera::Unit(up);
}

float CKFlaggedPath::GetRollAt(float q) const {
  if (m_RollKeys.empty()) return 0.0f;
  if (q == 0.0f) return m_Positions[m_RollKeys[0].m_u32Flag] == 0.0f ? m_RollKeys[0].m_fRoll : 0.0f;
  // The walk starts from an implied roll of 0 at position 0: keys of 10 degrees at 4 and 30 at 8
  // give 5 at q = 2 and 20 at q = 6.
  float prevPos = 0.0f, prevRoll = 0.0f;
  for (const RollKey& key : m_RollKeys) {
    const float pos = m_Positions[key.m_u32Flag];
    if (pos >= q) {
      // Two keys at one position: the later key's roll.
      if (pos == prevPos) return key.m_fRoll;
      return prevRoll + (q - prevPos) / (pos - prevPos) * (key.m_fRoll - prevRoll);
    }
    prevPos = pos;
    prevRoll = key.m_fRoll;
  }
  return prevRoll;
}

float CKFlaggedPath::GetStepRollAt(float q) const {
  if (m_RollKeys.empty()) return 0.0f;
  if (q == 0.0f) return m_Positions[m_RollKeys[0].m_u32Flag] == 0.0f ? m_RollKeys[0].m_fRoll : 0.0f;
  float roll = 0.0f;
  for (const RollKey& key : m_RollKeys) {
    // A key takes effect only past its own position, which is why q = 0 is handled separately
    // above.
    if (m_Positions[key.m_u32Flag] >= q) break;
    roll = key.m_fRoll;
  }
  return roll;
}
