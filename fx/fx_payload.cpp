/*
 * Turns a message payload into the object it names and, when that is a marker beacon, into a
 * placement matrix: rotation from its four values, then its position. The type test comes before
 * the cast, and a failed one warns only the first time.
 */
#include "fx/fx_payload.h"

#include <cstring>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "game/mechanisms/marker_beacon.h"
#include "platform/os/log.h"

namespace {

bool g_bFxPlacementLogged = false;

// Compared with the squared length, so it stands for a length of 1e-6.
constexpr float kFxQuaternionMinLength = 1e-12f;

}  // namespace

CKBase* FxPayloadObject(void* payload) {
  return payload != nullptr ? *static_cast<CKBase**>(payload) : nullptr;
}

bool FxPlacementFromPayload(void* payload, CKMatrix* out) {
  CKBase* object = FxPayloadObject(payload);
  if (object == nullptr || !object->IsKindOf(CKMarkerBeacon::kTypeId)) {
    if (!g_bFxPlacementLogged) {
      g_bFxPlacementLogged = true;
      PC_LOG(Warn, "fx", "effect placement: the object given is no marker beacon; nothing placed");
    }
    return false;
  }
  const auto* beacon = static_cast<const CKMarkerBeacon*>(object);
  CKQuaternion rotation;
  float values[4];
  // Copies the bits as they are; an assignment from integers would convert the numbers instead.
  std::memcpy(values, beacon->m_au32Values, sizeof(values));
  rotation.x = values[0];
  rotation.y = values[1];
  rotation.z = values[2];
  rotation.w = values[3];
  const float length = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                       rotation.w * rotation.w;
  if (!(length > kFxQuaternionMinLength)) {  // also NaN
    rotation.x = rotation.y = rotation.z = 0.0f;
    rotation.w = 1.0f;
  }
  rotation.ToMatrix(out);
  const CKVector3 position = beacon->GetPosition();
  SetMatrixPos(out, &position);
  return true;
}
