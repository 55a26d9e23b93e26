/*
 * Reads curve and parameter records from a stream and evaluates the curves on request. The sine
 * curve keeps its running state with the caller, so one component can serve several uses at once,
 * each begun with Start and advanced by Evaluate. The key curve owns a block of keys that SetKeys
 * replaces as a whole, and Evaluate picks linear or spline interpolation by the stored mode. The
 * impulsion component only stores what it reads.
 */
#include "game/enemies/curve_cpnts.h"

#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kCurveLog = "curve";
constexpr float kTwoPi = 6.28318530718f;
constexpr std::uint32_t kKeyGrowStep = 20;

}  // namespace

// ---- CKSinCurve2DCpnt ----------------------------------------------------------------------------------------------

std::int32_t CKSinCurve2DCpnt::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fFrequency) || !stream->ReadValue(&m_fAmplitude)) {
    PC_LOG(Warn, kCurveLog, "sine curve: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  // The key curves check their counts against the stream before they allocate.
  if (!m_FrequencyEnvelope.LoadBlock(stream) || !m_AmplitudeEnvelope.LoadBlock(stream)) {
    PC_LOG(Warn, kCurveLog, "sine curve: bad envelope (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

void CKSinCurve2DCpnt::Start(CKSinCurveState* state) { *state = CKSinCurveState{1, 0.0f, 0.0f, 0.0f}; }

void CKSinCurve2DCpnt::Stop(CKSinCurveState* state) { *state = CKSinCurveState{}; }

float CKSinCurve2DCpnt::Evaluate(float dt, CKSinCurveState* state) const {
  // A state that was never started is not running and holds 0, so evaluating it is harmless and
  // answers 0.
  if (!state->m_u8Running) return state->m_fValue;
  state->m_fTime += dt;
  // A duration that is not positive ends at once (u below would divide by it).
  if (!(m_fDuration > 0.0f) || state->m_fTime >= m_fDuration) {
    // The negated test also sends a duration that is not a number here, so the division below only
    // sees positive durations.
    Stop(state);
    return 0.0f;
  }
  const float u = state->m_fTime / m_fDuration;
  // The phase is summed step by step, so a change in the frequency envelope bends the wave without
  // a jump. At 2 cycles per second, an envelope of 1 and a step of 0.125 seconds, it grows by a
  // quarter turn.
  state->m_fPhase += m_FrequencyEnvelope.Evaluate(u) * m_fFrequency * dt * kTwoPi;
  state->m_fValue = std::sin(state->m_fPhase) * m_AmplitudeEnvelope.Evaluate(u) * m_fAmplitude;
  return state->m_fValue;
}

// ---- CKCurve2DCpnt -------------------------------------------------------------------------------------------------

CKCurve2DCpnt::~CKCurve2DCpnt() { FreeKeys(); }

void CKCurve2DCpnt::ReleaseData() { FreeKeys(); }

void CKCurve2DCpnt::FreeKeys() {
  FreeMemory(m_pKeys);
  // Resetting the fields lets the destructor run after ReleaseData without freeing the same block
  // twice.
  m_pKeys = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

bool CKCurve2DCpnt::SetKeys(std::uint32_t interpolation, const Key* keys, std::uint32_t count) {
  Key* copy = nullptr;
  // The capacity is rounded up to a multiple of 20: 20 keys give 20, 21 give 40, and none give no
  // block.
  const std::uint32_t capacity = count == 0 ? 0 : (count + kKeyGrowStep - 1) / kKeyGrowStep * kKeyGrowStep;
  if (capacity > 0) {
    copy = static_cast<Key*>(AllocMemory(sizeof(Key) * capacity));
    if (copy == nullptr) return false;
    std::memcpy(copy, keys, sizeof(Key) * count);
  }
  // The old block goes only after the copy is complete, so a failed allocation leaves the curve as
  // it was, and the caller may even pass this curve's own keys.
  FreeKeys();
  m_u32Interpolation = interpolation;
  m_pKeys = copy;
  m_u32Capacity = capacity;
  m_u32Count = count;
  return true;
}

std::int32_t CKCurve2DCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t interpolation = 0, count = 0;
  if (!stream->ReadValue(&interpolation) || !stream->ReadCount(&count, sizeof(Key))) {
    PC_LOG(Warn, kCurveLog, "curve: bad record head (offset %d)", stream->Tell());
    return 0;
  }
  // The keys are read into a temporary block, so a short read cannot damage the ones in use;
  // SetKeys then makes its own copy.
  Key* keys = count > 0 ? static_cast<Key*>(AllocMemory(sizeof(Key) * count)) : nullptr;
  if (count > 0 && keys == nullptr) {
    PC_LOG(Error, kCurveLog, "curve: no memory for %u keys", count);
    return 0;
  }
  // Two plain floats a key, little-endian on disk as in memory.
  const auto bytes = static_cast<std::int32_t>(sizeof(Key) * count);
  const bool read = count == 0 || stream->Read(keys, bytes) == bytes;
  const bool kept = read && SetKeys(interpolation, keys, count);
  // The temporary block is freed before the results are tested, so both failure returns below
  // leave nothing behind.
  FreeMemory(keys);
  if (!read) {
    PC_LOG(Warn, kCurveLog, "curve: the stream ends in its %u keys (offset %d)", count, stream->Tell());
    return 0;
  }
  if (!kept) {
    PC_LOG(Error, kCurveLog, "curve: no memory for %u keys", count);
    return 0;
  }
  return 1;
}

float CKCurve2DCpnt::Evaluate(float x) const {
  switch (m_u32Interpolation) {
    case kLinear:
      return EvaluateLinear(x);
    case kSpline:
      return EvaluateSpline(x);
    default:
      return 0.0f;
  }
}

float CKCurve2DCpnt::EvaluateLinear(float x) const {
  // A single key skips the loop and answers its own y for every x.
  if (m_u32Count == 0) return 0.0f;
  for (std::uint32_t k = 1; k < m_u32Count; ++k) {
    const Key& a = m_pKeys[k - 1];
    const Key& b = m_pKeys[k];
    if (!(x <= b.x)) continue;
    const float dx = b.x - a.x;
    if (dx == 0.0f) return b.y;  // a step: the later key holds
    // With keys (0, 0) and (2, 10), an x of 0.5 gives t 0.25 and answers 2.5. An x of -1 gives t
    // -0.5 and extrapolates to -5.
    const float t = (x - a.x) / dx;
    return t * b.y + (1.0f - t) * a.y;
  }
  return m_pKeys[m_u32Count - 1].y;
}

float CKCurve2DCpnt::EvaluateSpline(float x) const {
  if (m_u32Count == 0) return 0.0f;
  if (m_u32Count == 1) return m_pKeys[0].y;
  // Two keys use the linear rule for all x, so they extrapolate before the first key and hold
  // after the last, where a longer spline answers 0.
  if (m_u32Count == 2) return EvaluateLinear(x);
  for (std::uint32_t i = 0; i + 1 < m_u32Count; ++i) {
    const Key& p1 = m_pKeys[i];
    const Key& p2 = m_pKeys[i + 1];
    if (!(p1.x <= x && x <= p2.x)) continue;
    const float dx = p2.x - p1.x;
    if (dx == 0.0f) return p2.y;
    // Past either end the missing key is the near key mirrored through its neighbour.
    const float y0 = i > 0 ? m_pKeys[i - 1].y : 2.0f * p1.y - p2.y;
    // In a last segment from y 4 to y 6, the mirrored key has y 8, which continues the slope past
    // the end.
    const float y3 = i + 2 < m_u32Count ? m_pKeys[i + 2].y : 2.0f * p2.y - p1.y;
    const float t = (x - p1.x) / dx;
    const float t2 = t * t, t3 = t2 * t;
    // Only the y of the outer keys counts, not their distance in x. Halfway along, the two near
    // keys weigh 0.5625 each and the outer two -0.0625 each; the weights add up to 1.
    return 0.5f * ((3.0f * t3 - 5.0f * t2 + 2.0f) * p1.y + (-t3 + 2.0f * t2 - t) * y0 +
                   (-3.0f * t3 + 4.0f * t2 + t) * p2.y + (t3 - t2) * y3);
  }
  return 0.0f;
}

// ---- CKImpulsionCpnt -----------------------------------------------------------------------------------------------

std::int32_t CKImpulsionCpnt::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  float values[6];
  std::uint8_t flag = 0;
  bool ok = true;
  // After the first failed read the remaining ones are skipped. The values wait in locals until
  // the byte is read too, so a short record changes no field.
  for (float& v : values) ok = ok && stream->ReadValue(&v);
  if (!ok || !stream->ReadValue(&flag)) {
    PC_LOG(Warn, kCurveLog, "impulsion: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  std::memcpy(m_afValues, values, sizeof(values));
  m_u8Flag = flag;
  return 1;
}
