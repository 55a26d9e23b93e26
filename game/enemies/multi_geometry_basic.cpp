/*
 * Keeps one shape, a box, a sphere or a gate, and moves it between memory and a level stream. The
 * low two bits of the kind byte select the form and thereby which values follow it in the record,
 * so Load and Save must agree on order and types. The setters fill the same kind and shape
 * directly, and Reset registers the object for saving.
 */
#include "game/enemies/multi_geometry_basic.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

constexpr char kGeometryLog[] = "logic";

// Stops at the first failed read, leaving the values before it filled in.
bool ReadFloats(CKStream* stream, float* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!stream->ReadValue(&values[i])) return false;
  return true;
}

bool WriteFloats(CKStream* stream, const float* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!stream->WriteValue(values[i])) return false;
  return true;
}

}  // namespace

std::int32_t CMultiGeometryBasic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t kind = 0;
  // The record is read into locals and copied to the members only when complete, so a cut-off
  // stream leaves the old shape untouched.
  Shape shape{};
  bool ok = stream->ReadValue(&kind);
  if (ok) {
    // Only the low two bits choose the form, but the whole byte is stored and written back by
    // Save. The fourth form has no further data.
    switch (kind & 3u) {
      case kBox:
        ok = ReadFloats(stream, shape.m_Box.m_afMax, 3) && ReadFloats(stream, shape.m_Box.m_afMin, 3);
        break;
      case kSphere:
        ok = ReadFloats(stream, shape.m_Sphere.m_afCentre, 3) && stream->ReadValue(&shape.m_Sphere.m_fRadius) &&
             stream->ReadValue(&shape.m_Sphere.m_fRadiusSquared);
        break;
      case kGate:
        ok = ReadFloats(stream, shape.m_Gate.m_afCentre, 3) && stream->ReadValue(&shape.m_Gate.m_fExtent1) &&
             stream->ReadValue(&shape.m_Gate.m_fExtent2) && stream->ReadValue(&shape.m_Gate.m_u8Facing);
        break;
      default:
        break;
    }
  }
  if (!ok) {
    PC_LOG(Warn, kGeometryLog, "shape record cut off at offset %d", stream->Tell());
    return 0;
  }
  // An unknown facing is reported but still loaded, since the rest of the record is intact.
  if ((kind & 3u) == kGate && shape.m_Gate.m_u8Facing > kMaxFacing)
    PC_LOG(Warn, kGeometryLog, "gate facing %u names no axis: the gate is never crossed",
           static_cast<unsigned>(shape.m_Gate.m_u8Facing));
  m_u8Kind = kind;
  m_Shape = shape;
  return 1;
}

std::int32_t CMultiGeometryBasic::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  bool ok = stream->WriteValue(m_u8Kind);
  switch (GetForm()) {
    case kBox:
      // Maximum before minimum, as Load reads them. Once a write has failed, the && chain skips
      // the remaining ones.
      ok = ok && WriteFloats(stream, m_Shape.m_Box.m_afMax, 3) && WriteFloats(stream, m_Shape.m_Box.m_afMin, 3);
      break;
    case kSphere:
      ok = ok && WriteFloats(stream, m_Shape.m_Sphere.m_afCentre, 3) &&
           stream->WriteValue(m_Shape.m_Sphere.m_fRadius) && stream->WriteValue(m_Shape.m_Sphere.m_fRadiusSquared);
      break;
    case kGate:
      ok = ok && WriteFloats(stream, m_Shape.m_Gate.m_afCentre, 3) && stream->WriteValue(m_Shape.m_Gate.m_fExtent1) &&
           stream->WriteValue(m_Shape.m_Gate.m_fExtent2) && stream->WriteValue(m_Shape.m_Gate.m_u8Facing);
      break;
    default:
      break;
  }
  if (!ok) PC_LOG(Warn, kGeometryLog, "shape record could not be written whole");
  return 1;
}

std::int32_t CMultiGeometryBasic::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}

void CMultiGeometryBasic::SetBox(const float max[3], const float min[3]) {
  m_u8Kind = kBox;
  for (int i = 0; i < 3; ++i) {
    m_Shape.m_Box.m_afMax[i] = max[i];
    m_Shape.m_Box.m_afMin[i] = min[i];
  }
}

// The squared radius is stored as given, not computed, so the caller must keep it in step with the
// radius.
void CMultiGeometryBasic::SetSphere(const float centre[3], float radius, float radiusSquared) {
  m_u8Kind = kSphere;
  for (int i = 0; i < 3; ++i) m_Shape.m_Sphere.m_afCentre[i] = centre[i];
  m_Shape.m_Sphere.m_fRadius = radius;
  m_Shape.m_Sphere.m_fRadiusSquared = radiusSquared;
}

void CMultiGeometryBasic::SetGate(const float centre[3], float extent1, float extent2, std::uint8_t facing) {
  m_u8Kind = kGate;
  // Clears the whole shape first, so no values of an earlier form remain beside the gate's.
  m_Shape = Shape{};
  for (int i = 0; i < 3; ++i) m_Shape.m_Gate.m_afCentre[i] = centre[i];
  m_Shape.m_Gate.m_fExtent1 = extent1;
  m_Shape.m_Gate.m_fExtent2 = extent2;
  m_Shape.m_Gate.m_u8Facing = facing;
}
