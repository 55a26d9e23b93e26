/*
 * Turns sine curve channels into twelve shake values and those values into a matrix. The
 * description holds the duration and channels and is not changed by playing, while each updater
 * owns the clock, the playing flag and one curve state per channel. The updater's Evaluate calls
 * the description's, which advances that clock and stops the updater when time is up. The states
 * are sized from the channel count, so they are made in AfterLoad or SetParameters, and Start has
 * to run before values other than zero appear.
 */
#include "game/enemies/quake_cpnt.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kQuakeLog = "quake";
// Keeps a scale value of -1 or lower from flattening or mirroring an axis.
constexpr float kMinScale = 0.01f;

// Memory comes back raw, so the records are constructed here to get their default values. They are
// later released with FreeMemory alone, so T must not need a destructor call. Null is passed on
// for the caller to handle.
template <class T>
T* AllocRecords(std::uint32_t capacity) {
  auto* records = static_cast<T*>(AllocMemory(sizeof(T) * capacity));
  if (records) std::uninitialized_default_construct_n(records, capacity);
  return records;
}

float ColumnLength(const CKMatrix* b, int column) {
  const float* r = &b->right.x;
  const float* u = &b->up.x;
  const float* a = &b->at.x;
  return std::sqrt(r[column] * r[column] + u[column] * u[column] + a[column] * a[column]);
}

// The amplitude of value k's group: offsets, rotations, scale parts, skews.
float AmplitudeOf(const CKQuakeChannel& channel, std::uint32_t k) {
  // Values come in groups of three: k = 7 gives 2, the scale group.
  switch (k / 3) {
    case 0:
      return channel.m_fOffsetAmplitude;
    case 1:
      return channel.m_fRotationAmplitude;
    case 2:
      return channel.m_fScaleAmplitude;
    default:
      return channel.m_fSkewAmplitude;
  }
}

}  // namespace

// ---- CKQuakeCpnt ---------------------------------------------------------------------------------------------------

CKQuakeCpnt::~CKQuakeCpnt() { FreeChannels(); }

void CKQuakeCpnt::FreeChannels() {
  FreeMemory(m_pChannels);
  m_pChannels = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

bool CKQuakeCpnt::SetChannels(float duration, const CKQuakeChannel* channels, std::uint32_t count) {
  // A count of 0 still gets one record, so a null table always means that the allocation failed.
  const std::uint32_t capacity = std::max<std::uint32_t>(count, 1);
  CKQuakeChannel* table = AllocRecords<CKQuakeChannel>(capacity);
  if (table == nullptr) return false;
  // Copied before the old table is freed, so `channels` may point into that table, and running out
  // of memory leaves the old description whole.
  std::copy_n(channels, count, table);
  FreeChannels();
  m_fDuration = duration;
  m_pChannels = table;
  m_u32Capacity = capacity;
  m_u32Count = count;
  return true;
}

std::int32_t CKQuakeCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  float duration = 0.0f;
  std::uint32_t count = 0;
  // The record size lets ReadCount refuse a count that the rest of the stream cannot hold, before
  // anything is allocated for it.
  if (!stream->ReadValue(&duration) || !stream->ReadCount(&count, kChannelRecordSize)) {
    PC_LOG(Warn, kQuakeLog, "quake: bad record head (offset %d)", stream->Tell());
    return 0;
  }
  const std::uint32_t capacity = std::max<std::uint32_t>(count, 1);
  CKQuakeChannel* table = AllocRecords<CKQuakeChannel>(capacity);
  if (table == nullptr) {
    PC_LOG(Error, kQuakeLog, "quake: no memory for %u channels", count);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKQuakeChannel& c = table[i];
    if (stream->ReadObjectRef(&c.m_pCurve) < 4 || !stream->ReadValue(&c.m_u32Mask) ||
        !stream->ReadValue(&c.m_fOffsetAmplitude) || !stream->ReadValue(&c.m_fRotationAmplitude) ||
        !stream->ReadValue(&c.m_fScaleAmplitude) || !stream->ReadValue(&c.m_fSkewAmplitude)) {
      PC_LOG(Warn, kQuakeLog, "quake: the stream ends in channel %u of %u (offset %d)", i, count, stream->Tell());
      // Only the local table is dropped. The members are replaced after the last channel has been
      // read, so a record cut short leaves the previous description in place.
      FreeMemory(table);
      return 0;
    }
  }
  FreeChannels();
  m_fDuration = duration;
  m_pChannels = table;
  m_u32Capacity = capacity;
  m_u32Count = count;
  return 1;
}

void CKQuakeCpnt::Evaluate(float* out, float dt, CKQuakeCpntUpdater* updater) const {
  // Cleared first, so the early returns below leave zeros and the channels can simply add.
  std::fill(out, out + kQuakeValueCount, 0.0f);
  if (!updater->m_u8Playing) return;
  updater->m_fElapsed += dt;
  // Time advances before the test: with duration 1 and dt 0.25, three steps give values and the
  // fourth stops the shake.
  if (!(m_fDuration > 0.0f) || updater->m_fElapsed >= m_fDuration) {
    updater->Stop();
    return;
  }
  // The states were sized when the updater was set up. SetChannels can since have made the table
  // longer, and a failed allocation leaves no states at all, so both limits are needed.
  for (std::uint32_t i = 0; i < m_u32Count && i < updater->m_u32StateCount; ++i) {
    const CKQuakeChannel& channel = m_pChannels[i];
    if (channel.m_pCurve == nullptr) continue;
    // The curve gets dt and keeps its progress in the state, so calling SetElapsed on the updater
    // moves the end of the shake but not the curves.
    const float v = channel.m_pCurve->Evaluate(dt, &updater->m_pStates[i]);
    // A mask of 0x21 sets bits 0 and 5: v times the offset amplitude goes to value 0, and v times
    // the rotation amplitude to value 5. Bits above 11 have no effect.
    for (std::uint32_t k = 0; k < kQuakeValueCount; ++k)
      if (channel.m_u32Mask & (1u << k)) out[k] += v * AmplitudeOf(channel, k);
  }
}

// ---- CKQuakeCpntUpdater --------------------------------------------------------------------------------------------

CKQuakeCpntUpdater::~CKQuakeCpntUpdater() { FreeStates(); }

void CKQuakeCpntUpdater::FreeStates() {
  FreeMemory(m_pStates);
  m_pStates = nullptr;
  m_u32StateCapacity = 0;
  m_u32StateCount = 0;
}

void CKQuakeCpntUpdater::MakeStates() {
  // Also zeroes the counts, so if the allocation below fails, loops over the states do nothing.
  FreeStates();
  const std::uint32_t channels = m_pParameters ? m_pParameters->GetChannelCount() : 0;
  const std::uint32_t count = std::max<std::uint32_t>(channels, 1);
  m_pStates = AllocRecords<CKSinCurveState>(count);
  if (m_pStates == nullptr) {
    PC_LOG(Error, kQuakeLog, "quake updater: no memory for %u curve states", count);
    return;
  }
  m_u32StateCapacity = count;
  m_u32StateCount = count;
}

std::int32_t CKQuakeCpntUpdater::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pParameters) < 4) {
    PC_LOG(Warn, kQuakeLog, "quake updater: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKQuakeCpntUpdater::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel) {
    m_u8Playing = 0;
    m_fElapsed = 0.0f;
    // Waits until loading is done, because the channel count is read from the description and Load
    // has only stored the reference to it.
    MakeStates();
  }
  return 1;
}

void CKQuakeCpntUpdater::SetParameters(CKQuakeCpnt* parameters) {
  m_pParameters = parameters;
  // The flag is cleared directly, without Stop, since the old states are thrown away. The new ones
  // are idle until Start.
  m_u8Playing = 0;
  m_fElapsed = 0.0f;
  MakeStates();
}

void CKQuakeCpntUpdater::Start() {
  if (m_pParameters == nullptr) return;
  m_u8Playing = 1;
  // Calling Start during a shake restarts it from the beginning, curves included.
  m_fElapsed = 0.0f;
  for (std::uint32_t i = 0; i < m_u32StateCount; ++i) CKSinCurve2DCpnt::Start(&m_pStates[i]);
}

void CKQuakeCpntUpdater::Stop() {
  if (m_pParameters == nullptr) return;
  m_u8Playing = 0;
  m_fElapsed = 0.0f;
  for (std::uint32_t i = 0; i < m_u32StateCount; ++i) CKSinCurve2DCpnt::Stop(&m_pStates[i]);
}

void CKQuakeCpntUpdater::Evaluate(float* outValues, float dt, float factor) {
  if (m_pParameters == nullptr) {
    std::fill(outValues, outValues + kQuakeValueCount, 0.0f);
    return;
  }
  m_pParameters->Evaluate(outValues, dt, this);
  // The factor scales the strength only. The clock has already moved by the full dt.
  for (std::uint32_t k = 0; k < kQuakeValueCount; ++k) outValues[k] *= factor;
}

// The base lends its axes and column lengths, but its own rotation and position do not enter the
// result. `out` is first written after the last read of the base, so both may be the same matrix.
void CKQuakeCpntUpdater::ApplyToMatrix(const float* v, CKMatrix* out, const CKMatrix* base) {
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  const CKMatrix* b = base ? base : &identity;
  CKVector3 offset(0.0f, 0.0f, 0.0f);
  // Base axes are used at their own length: with a right axis of length 2, a value of 0.5 shifts
  // by 1.
  if (v[0] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->right), v[0]);
  if (v[1] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->up), v[1]);
  if (v[2] != 0.0f) AddScaledVector3(&offset, CKVector3::From(&b->at), v[2]);

  CKMatrix work;
  MatrixSetIdentity(&work);
  // The turns build on each other in the order right, up, at. Changing the order changes the
  // result when more than one is set.
  if (v[3] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->right), v[3]);
  if (v[4] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->up), v[4]);
  if (v[5] != 0.0f) work.RotateKeepPosition(CKVector3::From(&b->at), v[5]);
  if (v[6] != 0.0f || v[7] != 0.0f || v[8] != 0.0f) {
    // With a column length of 1, a value of 0.2 scales by 1.2, and -1.5 is held at 0.01.
    const float sx = std::max(1.0f + v[6], kMinScale) * ColumnLength(b, 0);
    const float sy = std::max(1.0f + v[7], kMinScale) * ColumnLength(b, 1);
    const float sz = std::max(1.0f + v[8], kMinScale) * ColumnLength(b, 2);
    Vec3Scale(CKVector3::From(&work.right), sx);
    Vec3Scale(CKVector3::From(&work.up), sy);
    Vec3Scale(CKVector3::From(&work.at), sz);
  }
  // Skews follow the scaling, so the amount added is not itself scaled.
  if (v[9] != 0.0f) AddScaledVector3(CKVector3::From(&work.right), CKVector3::From(&b->at), v[9]);
  if (v[10] != 0.0f) AddScaledVector3(CKVector3::From(&work.up), CKVector3::From(&b->at), v[10]);
  if (v[11] != 0.0f) AddScaledVector3(CKVector3::From(&work.at), CKVector3::From(&b->at), v[11]);
  MatrixSetIdentity(out);
  out->PostTransform(&work);
  // The position goes in last, after the transform, so the offset is neither turned nor scaled.
  SetMatrixPos(out, &offset);
}

void CKQuakeCpntUpdater::ApplyToNode(const float* values, CSGMovable* node, const CKMatrix* base) {
  if (node == nullptr) return;
  CKMatrix local;
  ApplyToMatrix(values, &local, base);
  node->SetMatrix(&local);
}
