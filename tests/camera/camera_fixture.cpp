#include <gtest/gtest.h>

#include "tests/camera/camera_fixture.h"

#include <cmath>

#include "core/io/stream_memory.h"

namespace camera_test {

std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& bytes, const std::vector<CKBase*>& refs) {
  collision_world::IndexRefs reader;
  reader.m_Objects = refs;
  kwn::Bytes data = bytes;
  CKMemoryBlock block;
  block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
  CKMemoryStream in;
  in.SetAccessMode(kAccessRead);
  if (!in.Open(&block, 0, 0)) return 0;
  in.SetReferenceHooks(&reader, nullptr);
  const std::int32_t result = object->Load(&in, kModeLevel);
  in.Close();
  return result;
}

kwn::Bytes SampledSplineRecord(float length, const std::vector<CKVector3>& samples) {
  kwn::KwnBytes out;
  out.U8(1).F32(length).F32(0.0f).U8(0).U32(0).U32(static_cast<std::uint32_t>(samples.size()));
  for (const CKVector3& p : samples) out.F32(p.x).F32(p.y).F32(p.z);
  return out.Take();
}

::testing::AssertionResult Near(const CKVector3& got, const CKVector3& want, float tol) {
  if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol && std::fabs(got.z - want.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << "), expected ("
                                       << want.x << ", " << want.y << ", " << want.z << ")";
}

}  // namespace camera_test
