/*
 * Plays a shake made of a single sine wave that dies away linearly, and turns shake values into a
 * matrix. Load reads duration, amplitude and frequency, Start sets the clock running, and Evaluate
 * advances it and stops by itself at the end. Evaluate fills value 5 alone, which ApplyToMatrix
 * reads as a turn in degrees about the base's at axis. ApplyToMatrix still handles all twelve
 * values and keeps no state.
 */
#include "game/enemies/quake_updater.h"

#include <algorithm>
#include <cmath>

#include "core/math/math.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kQuakeLog = "quake";
constexpr float kTwoPi = 6.28318530718f;
constexpr float kMinScale = 0.01f;

float ColumnLength(const CKMatrix* b, int column) {
  const float* r = &b->right.x;
  const float* u = &b->up.x;
  const float* a = &b->at.x;
  return std::sqrt(r[column] * r[column] + u[column] * u[column] + a[column] * a[column]);
}
}  // namespace

std::int32_t CKQuakeCpntUpdater::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fAmplitude) || !stream->ReadValue(&m_fFrequency)) {
    PC_LOG(Warn, kQuakeLog, "quake updater: the stream ends in its record (offset %d)", stream->Tell());
    // The reads go straight into the members, so a failure part way can leave new values beside
    // old ones. The duration is zeroed in that case.
    m_fDuration = 0.0f;
    return 0;
  }
  // Negative and NaN durations both become 0. Evaluate then stops on its first step, for any step
  // that is not negative, before it divides by the duration.
  if (!(m_fDuration > 0.0f)) m_fDuration = 0.0f;
  return 1;
}

std::int32_t CKQuakeCpntUpdater::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel) {
    m_u8Playing = 0;
    m_fElapsed = 0.0f;
  }
  return 1;
}

std::int32_t CKQuakeCpntUpdater::Reset(std::uint32_t mode) {
  // A reset in another mode leaves a running shake alone.
  if (mode == kModeLevel) Stop();
  return 1;
}

void CKQuakeCpntUpdater::Start() {
  if (!HasDescription()) return;
  m_u8Playing = 1;
  m_fElapsed = 0.0f;
}

void CKQuakeCpntUpdater::Stop() {
  if (!HasDescription()) return;
  m_u8Playing = 0;
  m_fElapsed = 0.0f;
}

void CKQuakeCpntUpdater::Evaluate(float* outValues, float step, float factor) {
  std::fill(outValues, outValues + kQuakeValueCount, 0.0f);
  if (!HasDescription() || !m_u8Playing) return;
  m_fElapsed += step;
  // Reaching the duration exactly already ends the shake, and the values stay at the zeros written
  // above.
  if (m_fElapsed >= m_fDuration) {
    Stop();
    return;
  }
  const float envelope = 1.0f - m_fElapsed / m_fDuration;
  // With duration 2, amplitude 4, frequency 1 and elapsed 0.25, the envelope is 0.875 and the sine
  // is 1, so the value is 3.5 times the factor. The envelope nears 0 at the end, so stopping
  // causes no jump.
  outValues[5] = m_fAmplitude * envelope * std::sin(kTwoPi * m_fFrequency * m_fElapsed) * factor;
}

void CKQuakeCpntUpdater::ApplyToMatrix(const float* v, CKMatrix* out, const CKMatrix* base) {
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  // Without a base the world axes and column lengths of 1 apply.
  const CKMatrix* b = base ? base : &identity;
  CKVector3 offset(0.0f, 0.0f, 0.0f);
  if (v[0] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->right), v[0]);
  if (v[1] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->up), v[1]);
  if (v[2] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->at), v[2]);

  CKMatrix work;
  MatrixSetIdentity(&work);
  if (v[3] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->right), v[3]);
  if (v[4] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->up), v[4]);
  if (v[5] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->at), v[5]);
  // One non-zero value is enough to scale all three rows; a value of 0 then contributes just its
  // column length.
  if (v[6] != 0.0f || v[7] != 0.0f || v[8] != 0.0f) {
    const float sx = std::max(1.0f + v[6], kMinScale) * ColumnLength(b, 0);
    const float sy = std::max(1.0f + v[7], kMinScale) * ColumnLength(b, 1);
    const float sz = std::max(1.0f + v[8], kMinScale) * ColumnLength(b, 2);
    Vec3Scale(CKVector3::From(&work.right), sx);
    Vec3Scale(CKVector3::From(&work.up), sy);
    Vec3Scale(CKVector3::From(&work.at), sz);
  }
  if (v[9] != 0.0f) AddScaledVector3(CKVector3::From(&work.right), CKVector3::From(&b->at), v[9]);
  if (v[10] != 0.0f) AddScaledVector3(CKVector3::From(&work.up), CKVector3::From(&b->at), v[10]);
  if (v[11] != 0.0f) AddScaledVector3(CKVector3::From(&work.at), CKVector3::From(&b->at), v[11]);
  // The base has been read for the last time here, so `out` may be the same matrix.
  MatrixSetIdentity(out);
  out->PostTransform(&work);
  SetMatrixPos(out, &offset);
}
