/*
 * Loads vehicle parts, a filter and two reports from a stream, and serves the reports' runtime
 * data. The loaders do their work only in level mode, answer 1 in other modes and hand a bad
 * record to px_load::Fail. Loaders with arrays release them before refilling, so a reload starts
 * empty. The constraint report takes only settings from the stream and exposes its records as
 * contacts and ring-ordered groups, while the parameter report keeps time-weighted averages over a
 * ring of samples.
 */
#include "physics/bodies/px_parts.h"
#include <cstring>

#include "core/io/stream.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

// `count` raw 4-byte values, checked against the stream first.
template <class Count>
bool ReadTable(CKStream* stream, Count count, CKPxArray<std::uint32_t>* table, const char* what) {
  // Checking the count before Resize keeps a corrupt count from asking for memory that the stream
  // could never fill.
  if (!px_load::CountFits(stream, count, 4, what) || !table->Resize(count)) return false;
  // Counting restarts at zero so that the loop ends at exactly `count`. The increment happens
  // before the read's result is known, so a failed element is counted too; the callers release the
  // table on failure.
  table->m_u32Count = 0;
  for (Count i = 0; i < count; ++i)
    if (!stream->ReadValue(&table->m_pData[table->m_u32Count++])) return false;
  return true;
}

bool ReadRefs(CKStream* stream, std::uint16_t count, CKPxArray<CKObject*>* refs, const char* what) {
  if (!px_load::CountFits(stream, count, 4, what) || !refs->Resize(count)) return false;
  refs->m_u32Count = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Starting from null means that a reference the read leaves untouched is stored as null, and
    // later entries keep their positions.
    CKObject* object = nullptr;
    stream->ReadObjectRef(&object);
    refs->m_pData[refs->m_u32Count++] = object;
  }
  return true;
}

}  // namespace

// ---- vehicle parts ----------------------------------------------------------------------------

std::int32_t CKPxAxleShaft::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The 20 bytes are a 4-byte reference, a 12-byte vector and a 4-byte value. This one check
  // covers the three reads below, which don't test their results.
  if (!LoadLinks(stream) || !px_load::CountFits(stream, 1, 20, "axle shaft"))
    return px_load::Fail(stream, "axle shaft record cut off");
  stream->ReadObjectRef(&m_pObject);
  px_load::ReadVector(stream, &m_vVector);
  stream->ReadValue(&m_fValue);
  return 1;
}

void CKPxBrake::ReleaseData() {
  m_Table.Release();
  m_Objects.Release();
}

std::int32_t CKPxBrake::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint16_t n = 0, m = 0;
  m_u8State = 0;
  m_u32State = 0;
  // The chain follows the record's field order and stops at the first failure. Each count must be
  // read just before the table it sizes, and a reference read passes only when it returns 4.
  if (!LoadLinks(stream) || !stream->ReadValue(&m_u8Byte) || stream->ReadObjectRef(&m_pObject) != 4 ||
      !stream->ReadValue(&n) || !ReadTable(stream, n, &m_Table, "brake table") || !stream->ReadValue(&m_fFirst) ||
      !stream->ReadValue(&m) || !ReadRefs(stream, m, &m_Objects, "brake references") ||
      !stream->ReadValue(&m_fLast)) {
    ReleaseData();
    return px_load::Fail(stream, "brake record");
  }
  return 1;
}

void CKPxMotor::ReleaseData() {
  m_Curve.Release();
  for (CKPxArray<std::uint32_t>& curve : m_aCurves) curve.Release();
  m_TableL.Release();
  m_TableP.Release();
  m_Objects.Release();
}

std::int32_t CKPxMotor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  m_u8State = 2;
  m_u8State2 = 0;
  m_au32State[0] = m_au32State[1] = 0;
  std::uint8_t k = 0;
  std::uint16_t l = 0, p = 0, q = 0;
  // One count sizes the first curve and the three further ones. With k = 5 each of the four holds
  // five values, 80 bytes in all; with k = 0 the further three are not read.
  bool ok = LoadLinks(stream) && stream->ReadValue(&m_u8First) && stream->ReadObjectRef(&m_pObject) == 4 &&
            stream->ReadValue(&m_u8Second) && stream->ReadValue(&k) && ReadTable(stream, k, &m_Curve, "motor curve") &&
            stream->ReadValue(&m_fCurveValue);
  // The three further curves exist only for K > 0.
  for (CKPxArray<std::uint32_t>& curve : m_aCurves)
    ok = ok && (k == 0 || ReadTable(stream, k, &curve, "motor curve"));
  // Leading with `ok` keeps later steps from reading once an earlier one has failed, so counts are
  // never taken from a misplaced stream position.
  ok = ok && stream->ReadValue(&l) && ReadTable(stream, l, &m_TableL, "motor table") &&
       stream->ReadValue(&m_afValues[0]) && stream->ReadValue(&m_afValues[1]) && stream->ReadValue(&p) &&
       ReadTable(stream, p, &m_TableP, "motor table") && stream->ReadValue(&m_u16Value);
  for (float& value : m_afFloats) ok = ok && stream->ReadValue(&value);
  ok = ok && stream->ReadValue(&q) && ReadRefs(stream, q, &m_Objects, "motor references") &&
       stream->ReadValue(&m_fLast);
  if (!ok) {
    ReleaseData();
    return px_load::Fail(stream, "motor record");
  }
  return 1;
}

// ---- filter -----------------------------------------------------------------------------------

void CKPxFilter::ReleaseData() {
  for (CKMatrix*& matrix : m_apMatrices) {
    if (matrix) CKMatrix::Destroy(matrix);
    // Clearing the pointer makes a second release harmless and lets Load create the matrix again.
    matrix = nullptr;
  }
}

std::int32_t CKPxFilter::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The sum is 301 bytes: one byte, two vectors each followed by two 4-byte values, four 64-byte
  // matrices and a 4-byte reference.
  if (!px_load::CountFits(stream, 1, 1 + 12 + 8 + 12 + 8 + 4 * 64 + 4, "physics filter"))
    return px_load::Fail(stream, "physics filter record cut off");
  // Matrices from an earlier load are reused; only the absent ones are created.
  for (CKMatrix*& matrix : m_apMatrices)
    if (!matrix && !(matrix = CKMatrix::Create())) return px_load::Fail(stream, "physics filter: no matrix");
  stream->ReadValue(&m_u8Byte);
  px_load::ReadVector(stream, &m_vFirst);
  stream->ReadValue(&m_afFirst[0]);
  stream->ReadValue(&m_afFirst[1]);
  px_load::ReadVector(stream, &m_vSecond);
  stream->ReadValue(&m_afSecond[0]);
  stream->ReadValue(&m_afSecond[1]);
  m_apMatrices[0]->Load(stream);
  m_apMatrices[1]->Load(stream);
  // The node reference sits between the second and third matrices in the record, so this read
  // can't be moved.
  stream->ReadObjectRef(&m_pNode);
  m_apMatrices[2]->Load(stream);
  m_apMatrices[3]->Load(stream);
  return 1;
}

void CKPxFilter::GetDesc(CKPxFilterDesc* out) const {
  out->m_u8Byte = m_u8Byte;
  out->m_vFirst = m_vFirst;
  out->m_afFirst[0] = m_afFirst[0];
  out->m_afFirst[1] = m_afFirst[1];
  out->m_vSecond = m_vSecond;
  out->m_afSecond[0] = m_afSecond[0];
  out->m_afSecond[1] = m_afSecond[1];
  // Without a matrix, as after ReleaseData, the description's own matrix stays unchanged.
  if (m_apMatrices[0]) CopyMatrix(&out->m_First, m_apMatrices[0]);
  if (m_apMatrices[1]) CopyMatrix(&out->m_Second, m_apMatrices[1]);
}

void CKPxFilter::SetDesc(const CKPxFilterDesc* in) {
  m_u8Byte = in->m_u8Byte;
  m_vFirst = in->m_vFirst;
  m_afFirst[0] = in->m_afFirst[0];
  m_afFirst[1] = in->m_afFirst[1];
  m_vSecond = in->m_vSecond;
  m_afSecond[0] = in->m_afSecond[0];
  m_afSecond[1] = in->m_afSecond[1];
  if (m_apMatrices[0]) CopyMatrix(m_apMatrices[0], &in->m_First);
  if (m_apMatrices[1]) CopyMatrix(m_apMatrices[1], &in->m_Second);
  // This must follow the copies above, because the node's matrix is built from the newly set
  // second matrix.
  if (m_pNode && m_apMatrices[3] && m_apMatrices[1]) {
    CKMatrix matrix;
    matrix.Multiply(m_apMatrices[3], m_apMatrices[1]);
    m_pNode->SetMatrix(&matrix);
  }
}

// ---- reports ----------------------------------------------------------------------------------

void CKPxConstraintReport::ReleaseData() {
  m_Constraints.Release();
  for (CKPxArray<CKPxReportRecord>& slot : m_aSlots) slot.Release();
  m_u16RecordCount = 0;
}

std::int32_t CKPxConstraintReport::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u16Setting) || !stream->ReadValue(&m_au16Settings[0]) ||
      !stream->ReadValue(&m_au16Settings[1]))
    return px_load::Fail(stream, "constraint report record cut off");
  // Releasing after the settings are read means that a cut-off record leaves the old records in
  // place, though settings already read have been overwritten.
  ReleaseData();
  bool ok = m_Constraints.Resize(1);
  for (CKPxArray<CKPxReportRecord>& slot : m_aSlots) ok = ok && slot.Resize(1);
  m_au16Runtime[0] = m_au16Runtime[1] = m_au16Runtime[2] = 0;
  return ok ? 1 : px_load::Fail(stream, "constraint report: no memory");
}

CKPxContactRecord PxReadContact(const CKPxReportRecord& record) {
  static_assert(sizeof(CKPxContactRecord) <= sizeof(CKPxReportRecord));
  CKPxContactRecord contact;
  // The offsets 0, 16 and 32 must match those in PxWriteContact. Copying bytes avoids any
  // alignment demand on the raw record.
  std::memcpy(&contact.m_vPoint, record.m_au8Bytes, sizeof(CKVector3));
  std::memcpy(&contact.m_pOther, record.m_au8Bytes + 16, sizeof(contact.m_pOther));
  std::memcpy(&contact.m_vOtherPoint, record.m_au8Bytes + 32, sizeof(CKVector3));
  return contact;
}

void PxWriteContact(CKPxReportRecord* record, const CKPxContactRecord& contact) {
  // Zeroing first gives the gaps between the fields, such as bytes 12 to 15, a defined value.
  std::memset(record->m_au8Bytes, 0, sizeof(record->m_au8Bytes));
  std::memcpy(record->m_au8Bytes, &contact.m_vPoint, sizeof(CKVector3));
  std::memcpy(record->m_au8Bytes + 16, &contact.m_pOther, sizeof(contact.m_pOther));
  std::memcpy(record->m_au8Bytes + 32, &contact.m_vOtherPoint, sizeof(CKVector3));
}

std::uint32_t CKPxConstraintReport::GetContactCount() const {
  const std::uint32_t listed = m_Constraints.m_pData != nullptr ? m_Constraints.m_u32Count : 0;
  // The smaller count wins, so an index below the result stays inside the list: 5 recorded with 3
  // listed gives 3.
  return m_u16RecordCount < listed ? m_u16RecordCount : listed;
}

CKPxContactRecord CKPxConstraintReport::GetContact(std::uint32_t index) const {
  return index < GetContactCount() ? PxReadContact(m_Constraints.m_pData[index]) : CKPxContactRecord{};
}

std::uint32_t CKPxConstraintReport::GetGroupCount() const {
  const std::uint32_t size = m_au16Settings[0] < kSlotLists ? m_au16Settings[0] : kSlotLists;
  if (size == 0) return 0;
  const std::uint32_t first = m_au16Runtime[2] % size;
  const std::uint32_t end = m_au16Runtime[1] % size;
  // Adding the size keeps the unsigned subtraction from wrapping. With size 4, first 3 and end 1
  // the result is (1 + 4 - 3) % 4 = 2. Equal positions mean no groups, so at most size - 1 are
  // reported.
  return (end + size - first) % size;
}

const CKPxArray<CKPxReportRecord>* CKPxConstraintReport::GetGroup(std::uint32_t index) const {
  // This test also rejects a ring size of zero, for which the count is 0, before the modulo below.
  // In the example of size 4 and first 3, index 1 gives slot 0.
  if (index >= GetGroupCount()) return nullptr;
  const std::uint32_t size = m_au16Settings[0] < kSlotLists ? m_au16Settings[0] : kSlotLists;
  return &m_aSlots[(m_au16Runtime[2] % size + index) % size];
}

// Empties the lists but keeps their storage. The ring positions stay as they are, so GetGroupCount
// is unaffected.
void CKPxConstraintReport::Clear() {
  m_u16RecordCount = 0;
  m_Constraints.m_u32Count = 0;
  for (CKPxArray<CKPxReportRecord>& slot : m_aSlots) slot.m_u32Count = 0;
}

void CKPxParameterReport::ReleaseData() { m_Samples.Release(); }

std::int32_t CKPxParameterReport::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u16RingSize)) return px_load::Fail(stream, "parameter report record cut off");
  ReleaseData();
  ClearSampling();
  return 1;
}

// Stored samples remain in the array but no longer count: the total time is zero and new samples
// overwrite them from slot 0.
void CKPxParameterReport::ClearSampling() {
  for (CKVector3& average : m_avAverages) average = CKVector3{0.0f, 0.0f, 0.0f};
  m_fTotalTime = 0.0f;
  m_u16Newest = m_u16Oldest = 0;
}

void CKPxParameterReport::TakeSample(const CKPxParameterSample& sample) {
  if (m_u16RingSize == 0) return;
  // The write index never passes the sample count.
  std::uint32_t index = m_u16Newest;
  if (index > m_Samples.m_u32Count) index = m_Samples.m_u32Count;
  if (index < m_Samples.m_u32Count) {
    m_Samples.m_pData[index] = sample;
  } else {
    CKPxParameterSample* slot = m_Samples.Grow();
    // A failed Grow drops the sample and leaves the averages and the write index as they were.
    if (!slot) return;
    *slot = sample;
  }
  // AddSample weighs the sample at this index, so it must be stored before the call.
  m_u16Newest = static_cast<std::uint16_t>(index);
  std::uint32_t next = index + 1;
  if (next >= m_u16RingSize) next = 0;
  AddSample(static_cast<std::uint16_t>(next));
}

void CKPxParameterReport::AddSample(std::uint16_t next) {
  CKVector3 sums[7];
  // Average times total time restores the weighted sums, so one sample can be swapped without
  // rescanning the ring. Samples 1 and 3 of 0.1 s each average 2, a sum of 0.4; dropping 1 and
  // adding 4 gives 0.7 over 0.2 s, or 3.5.
  for (int i = 0; i < 7; ++i) ScaleVector3(&sums[i], &m_avAverages[i], m_fTotalTime);
  const auto weigh = [&](const CKPxParameterSample& sample, float sign) {
    for (int i = 0; i < 7; ++i) AddScaledVector3(&sums[i], &sample.m_avQuantities[i], sign * sample.m_fTimeStep);
    m_fTotalTime += sign * sample.m_fTimeStep;
  };
  // Only samples that exist are read.
  if (next == m_u16Oldest && m_u16Oldest < m_Samples.m_u32Count) {
    // The oldest sample leaves when the next write would land on it. With ring size 3, filling
    // slot 2 makes next 0, so sample 0 is taken out and the averages cover slots 1 and 2.
    weigh(m_Samples.m_pData[m_u16Oldest], -1.0f);
    m_u16Oldest = static_cast<std::uint16_t>(m_u16Oldest + 1u >= m_u16RingSize ? 0u : m_u16Oldest + 1u);
  }
  if (m_u16Newest < m_Samples.m_u32Count) weigh(m_Samples.m_pData[m_u16Newest], 1.0f);
  m_u16Newest = next;
  for (int i = 0; i < 7; ++i) m_avAverages[i] = sums[i];
  // A zero total time leaves the plain sums in place instead of dividing by zero.
  if (m_fTotalTime != 0.0f)
    for (CKVector3& average : m_avAverages) average.DivideBy(m_fTotalTime);
}
