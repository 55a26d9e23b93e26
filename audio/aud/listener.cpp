/*
 * Keeps the listener's state in the body of an object-model instance and turns that state plus a
 * source into gain, Doppler and direction values. Opening registers a type under the root with an
 * initialiser and two parameter tables. From then on the set handlers write a field and raise its
 * change flag, while the get handlers only copy out. The 3D computation reads the body directly
 * and neither looks at nor clears the flags. The type is looked up by its GUID each time, so
 * opening, closing and creating share no cached pointer.
 */
#include "audio/aud/listener.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/aud/class_makers.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"

const AudGuid kAudListenerTypeId{0x5F84D81F, 0x02EF, 0x4B39, {0x92, 0x3D, 0x7C, 0x9D, 0x4E, 0xB2, 0x29, 0x23}};

namespace {

// The speed of sound in metres per second.
constexpr float kSpeedOfSound = 340.0f;

// The cast is unchecked, so the instance must be of the listener type.
AudListenerBody* Body(AudInstance* instance) { return static_cast<AudListenerBody*>(instance->m_pBody); }

// Operand order fixes the sign: up (0,1,0) x at (0,0,1) gives (1,0,0), and swapping the two would
// give (-1,0,0) and exchange left and right.
AudVector Cross(const AudVector& a, const AudVector& b) {
  return AudVector{a.m_fY * b.m_fZ - a.m_fZ * b.m_fY, a.m_fZ * b.m_fX - a.m_fX * b.m_fZ,
                   a.m_fX * b.m_fY - a.m_fY * b.m_fX};
}
AudVector Sub(const AudVector& a, const AudVector& b) {
  return AudVector{a.m_fX - b.m_fX, a.m_fY - b.m_fY, a.m_fZ - b.m_fZ};
}
float Dot(const AudVector& a, const AudVector& b) { return a.m_fX * b.m_fX + a.m_fY * b.m_fY + a.m_fZ * b.m_fZ; }
float Length(const AudVector& a) { return std::sqrt(Dot(a, a)); }

// The product is not normalised, so right has unit length only when up and at are unit vectors at
// right angles to each other.
void Reorient(AudListenerBody* body) { body->m_Right = Cross(body->m_Up, body->m_At); }

AudInstance* InitListener(AudInstance* instance, AudInstance*, void*, AudAllocator, void*) {
  AudListenerBody* const body = Body(instance);
  body->m_Position = AudVector{0.0f, 0.0f, 0.0f};
  body->m_Velocity = AudVector{0.0f, 0.0f, 0.0f};
  body->m_Up = AudVector{0.0f, 1.0f, 0.0f};
  body->m_At = AudVector{0.0f, 0.0f, 1.0f};
  // Written out rather than computed, but equal to up x at for the two vectors above.
  body->m_Right = AudVector{1.0f, 0.0f, 0.0f};
  body->m_fRolloffFactor = 10.0f;
  body->m_fDopplerFactor = 1.0f;
  body->m_fDistanceFactor = 1.0f;
  // 0x7B holds every change flag except kAudListenerAt (0x4), so those fields count as changed
  // before any set handler runs.
  body->m_u32Changes = kAudListenerInitialChanges;
  return instance;
}

// Set handlers: vectors and the orientation arrive as pointers to their
// records, floats as a pointer to the float.
template <AudVector AudListenerBody::*Field, std::uint32_t Flag, bool Turns>
AudInstance* SetVector(AudInstance* instance, std::uint32_t, void* value) {
  // The value must point to at least 12 readable bytes. One template serves four parameters: Field
  // picks the member, Flag its change bit.
  AudListenerBody* const body = Body(instance);
  std::memcpy(&(body->*Field), value, sizeof(AudVector));
  // Only up and at pass Turns as true. When they are set one after the other, right is for a
  // moment the product of the new one and the old other one.
  if (Turns) Reorient(body);
  body->m_u32Changes |= Flag;
  return instance;
}
template <float AudListenerBody::*Field, std::uint32_t Flag>
AudInstance* SetFloat(AudInstance* instance, std::uint32_t, void* value) {
  AudListenerBody* const body = Body(instance);
  std::memcpy(&(body->*Field), value, sizeof(float));
  body->m_u32Changes |= Flag;
  return instance;
}
// Takes right from the caller's record as it stands instead of deriving it, so the caller answers
// for it matching up x at. Right has no change flag of its own; the at and up flags cover it.
AudInstance* SetOrientation(AudInstance* instance, std::uint32_t, void* value) {
  AudOrientation orientation;
  std::memcpy(&orientation, value, sizeof(orientation));
  AudListenerBody* const body = Body(instance);
  body->m_Up = orientation.m_Up;
  body->m_At = orientation.m_At;
  body->m_Right = orientation.m_Right;
  body->m_u32Changes |= kAudListenerAt | kAudListenerUp;
  return instance;
}

template <AudVector AudListenerBody::*Field>
AudInstance* GetVector(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &(Body(instance)->*Field), sizeof(AudVector));
  return instance;
}
template <float AudListenerBody::*Field>
AudInstance* GetFloat(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &(Body(instance)->*Field), sizeof(float));
  return instance;
}
// The destination must have room for 48 bytes. The padding floats are written as 0, so the whole
// record is overwritten.
AudInstance* GetOrientation(AudInstance* instance, std::uint32_t, void* value) {
  const AudListenerBody* const body = Body(instance);
  const AudOrientation orientation{body->m_Right, 0.0f, body->m_Up, 0.0f, body->m_At, 0.0f};
  std::memcpy(value, &orientation, sizeof(orientation));
  return instance;
}

const AudGuid kSetPosition{0x4AF771E8, 0xD1B9, 0x4E3A, {0x95, 0xFB, 0x87, 0x26, 0x6C, 0x61, 0x50, 0xCD}};
const AudGuid kSetVelocity{0x79A9835C, 0x8D5D, 0x47A3, {0x98, 0x3C, 0xEE, 0x09, 0xDA, 0x38, 0xC2, 0x75}};
const AudGuid kSetOrientation{0xDD5CF3F9, 0x9DD5, 0x48E9, {0x88, 0x0D, 0x07, 0xB2, 0xC9, 0xC5, 0xD0, 0x57}};
const AudGuid kSetUp{0xD5F11407, 0x4E7E, 0x4322, {0xBB, 0x17, 0x40, 0x37, 0xFB, 0xC1, 0x74, 0x3B}};
const AudGuid kSetAt{0x01F7B058, 0x04A0, 0x4201, {0x9A, 0xB5, 0x1E, 0xED, 0x6D, 0x48, 0x3E, 0x3E}};
const AudGuid kSetDoppler{0x4EDAB42F, 0xCCF5, 0x4539, {0x95, 0xCD, 0x54, 0x7E, 0x13, 0x24, 0x12, 0xBE}};
const AudGuid kSetDistance{0xFE2F807F, 0x3DAF, 0x4A90, {0x85, 0xA3, 0x36, 0x4D, 0x7D, 0x00, 0xDC, 0x4C}};
const AudGuid kSetRolloff{0x57674FA8, 0x6D69, 0x4333, {0xBA, 0x2B, 0xF5, 0xCF, 0x9E, 0x5E, 0x54, 0x8F}};
const AudGuid kGetPosition{0xD407C0B4, 0x1784, 0x4F55, {0x8D, 0xBD, 0x71, 0xCC, 0x84, 0x2F, 0xDD, 0x53}};
const AudGuid kGetVelocity{0xC60F2888, 0x94B8, 0x43EC, {0xAD, 0x99, 0x46, 0x22, 0x49, 0x58, 0xA1, 0xB6}};
const AudGuid kGetOrientation{0x5B2E5671, 0x1DA3, 0x4E66, {0xA1, 0xF5, 0x36, 0xD9, 0x30, 0x1E, 0x60, 0x61}};
const AudGuid kGetUp{0x023AF853, 0xC395, 0x45B6, {0xB3, 0x6A, 0xC9, 0xF7, 0xBE, 0xFA, 0xAF, 0x77}};
const AudGuid kGetAt{0x8076E921, 0x8060, 0x45BC, {0x8D, 0xE6, 0x45, 0x48, 0xFF, 0xFB, 0x39, 0x2B}};
const AudGuid kGetRight{0x531112B2, 0x5F0A, 0x4D0B, {0xB6, 0xC5, 0x61, 0x12, 0xFA, 0x26, 0xAC, 0x00}};
const AudGuid kGetDoppler{0xAC3ACD41, 0xDD01, 0x4F82, {0xA9, 0xEF, 0x10, 0xA8, 0xE2, 0x32, 0x99, 0x5D}};
const AudGuid kGetDistance{0xA2CF6B85, 0xF92C, 0x4180, {0x88, 0x64, 0xBB, 0x4B, 0x23, 0xC5, 0x0F, 0x65}};
const AudGuid kGetRolloff{0xFA669EFC, 0xEFD0, 0x459F, {0x86, 0x6B, 0xEF, 0x8C, 0xAA, 0xCA, 0xD6, 0xD3}};

// The entry keeps the addresses of both GUIDs, so they must outlive the tables; a temporary passed
// here would leave a dangling pointer.
AudParameterEntry Entry(const AudGuid& id, const AudGuid& valueType, AudParameterHandler handler) {
  return AudParameterEntry{{{&id, nullptr, 0}, {&valueType, 1}}, handler};
}

// Rebuilt at every open: resolving replaces the GUID references by this run's records.
AudParameterEntry g_aSet[8];
// One entry longer than the set table, because right can be read alone but set only through the
// whole orientation. Both sizes must agree with the counts handed over in AudListenerModuleOpen.
AudParameterEntry g_aGet[9];

void FillTables() {
  g_aSet[0] = Entry(kSetPosition, kAudValueBytes12, SetVector<&AudListenerBody::m_Position, kAudListenerPosition, false>);
  g_aSet[1] = Entry(kSetVelocity, kAudValueBytes12, SetVector<&AudListenerBody::m_Velocity, kAudListenerVelocity, false>);
  g_aSet[2] = Entry(kSetOrientation, kAudValuePointer, SetOrientation);
  g_aSet[3] = Entry(kSetUp, kAudValueBytes12, SetVector<&AudListenerBody::m_Up, kAudListenerUp, true>);
  g_aSet[4] = Entry(kSetAt, kAudValueBytes12, SetVector<&AudListenerBody::m_At, kAudListenerAt, true>);
  g_aSet[5] = Entry(kSetDoppler, kAudValueFloat32, SetFloat<&AudListenerBody::m_fDopplerFactor, kAudListenerDoppler>);
  g_aSet[6] = Entry(kSetDistance, kAudValueFloat32,
                    SetFloat<&AudListenerBody::m_fDistanceFactor, kAudListenerDistanceFactor>);
  g_aSet[7] = Entry(kSetRolloff, kAudValueFloat32, SetFloat<&AudListenerBody::m_fRolloffFactor, kAudListenerRolloff>);
  g_aGet[0] = Entry(kGetPosition, kAudValueBytes12, GetVector<&AudListenerBody::m_Position>);
  g_aGet[1] = Entry(kGetVelocity, kAudValueBytes12, GetVector<&AudListenerBody::m_Velocity>);
  g_aGet[2] = Entry(kGetOrientation, kAudValuePointer, GetOrientation);
  g_aGet[3] = Entry(kGetUp, kAudValueBytes12, GetVector<&AudListenerBody::m_Up>);
  g_aGet[4] = Entry(kGetAt, kAudValueBytes12, GetVector<&AudListenerBody::m_At>);
  g_aGet[5] = Entry(kGetRight, kAudValueBytes12, GetVector<&AudListenerBody::m_Right>);
  g_aGet[6] = Entry(kGetDoppler, kAudValueFloat32, GetFloat<&AudListenerBody::m_fDopplerFactor>);
  g_aGet[7] = Entry(kGetDistance, kAudValueFloat32, GetFloat<&AudListenerBody::m_fDistanceFactor>);
  g_aGet[8] = Entry(kGetRolloff, kAudValueFloat32, GetFloat<&AudListenerBody::m_fRolloffFactor>);
}

AudType* FindListenerType() { return AudFindTypeById(AudRootType(), &kAudListenerTypeId, nullptr); }

// B with its vertical component lifted to 7 inside -7..7, normalised; the
// listener's at vector for a zero offset.
AudVector Direction(const AudVector& offset, const AudVector& at) {
  // The at vector is returned unscaled, so a source exactly at the ear comes out as straight
  // ahead.
  if (offset.m_fX == 0.0f && offset.m_fY == 0.0f && offset.m_fZ == 0.0f) return at;
  AudVector d = offset;
  // The lift also keeps the length at 7 or more, so the divisions below cannot be by zero. An
  // offset of (24,0,0) becomes (24,7,0) with length 25, giving (0.96,0.28,0); (0,-3,0) becomes
  // (0,1,0).
  if (d.m_fY > -7.0f && d.m_fY < 7.0f) d.m_fY = 7.0f;
  const float length = Length(d);
  return AudVector{d.m_fX / length, d.m_fY / length, d.m_fZ / length};
}

// Needed because right and at may be longer than one, which would push the mapped dot products
// outside 0..1.
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

std::int32_t AudListenerModuleOpen() {
  // Opening twice succeeds without counting, so a single close ends the module for every opener.
  if (FindListenerType() != nullptr) return 1;
  AudInterfaceClass* const interfaceClass = AudMakeListenerClass();
  if (interfaceClass == nullptr) return 0;
  AudType* const type = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleHandles);
  if (type == nullptr) return 0;
  AudSetIdentity(&type->m_Identity, &kAudListenerTypeId, nullptr);
  type->m_pfnInstanceInit = InitListener;
  // Must come before AudSetTypeParameters, which is given these tables.
  FillTables();
  // The steps run in order and stop at the first failure; the partly built type is then destroyed,
  // so a later open does not find it and take it for a finished one.
  if (AudSetTypeBody<AudListenerBody>(type, 0) == nullptr || AudSetTypeParameters(type, g_aSet, 8, g_aGet, 9) == nullptr ||
      AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    return 0;
  }
  return 1;
}

void AudListenerModuleClose() {
  if (AudType* const type = FindListenerType()) AudDestroyType(type);
}

// Returns null until the module has been opened. The last two arguments are ignored; the flags go
// into the request.
AudInstance* AudListenerCreate(std::uint32_t flags, std::uint32_t, std::uint32_t) {
  AudType* const type = FindListenerType();
  if (type == nullptr) return nullptr;
  const AudInstanceRequest request{type, nullptr, flags, nullptr, nullptr, nullptr};
  return AudCreateInstance(&request);
}

// Both vectors are stored before right is derived, so no mixed old and new pair is used. `at` must
// not refer to the body's own m_Up, which is overwritten first.
void AudListenerTurn(AudListenerBody* body, const AudVector& up, const AudVector& at) {
  body->m_Up = up;
  body->m_At = at;
  Reorient(body);
  body->m_u32Changes |= kAudListenerUp | kAudListenerAt;
}

// Fills all six results on every call and changes neither the listener nor the source.
void AudListenerCompute3D(const AudListenerBody* listener, const AudSource3D* source, float out[6],
                          std::int32_t speakerMode) {
  const AudVector now = Sub(source->m_Position, listener->m_Position);
  // Both positions one second earlier at their current velocities.
  const AudVector before = Sub(Sub(source->m_Position, source->m_Velocity), Sub(listener->m_Position, listener->m_Velocity));
  const float d = Length(now);
  const float previous = Length(before);

  // A distance factor of 0 would divide by zero: no Doppler shift then.
  const float sound = kSpeedOfSound * listener->m_fDistanceFactor;
  // The change in distance over one second, positive when the source recedes. The limit is in
  // length units and is not scaled by the distance factor.
  const float delta = std::clamp(d - previous, -150.0f, 150.0f);
  // With both factors at 1, receding from 90 to 100 gives (340 - 10) / 340, about 0.97; the clamp
  // then holds the ratio between 190/340 and 490/340.
  out[kAud3DDoppler] = sound != 0.0f ? (sound - delta * listener->m_fDopplerFactor) / sound : 1.0f;

  const float minimum = source->m_fMinDistance;
  const float range = source->m_fMaxDistance - minimum;
  // Tested first, so a source beyond the maximum is silent even when the two distances are equal.
  // The next test keeps a range of 0 out of the division. The curve meets both ends: 1 at the
  // minimum, 0 at the maximum. With minimum 10, maximum 110 and rolloff 10, a distance of 60 gives
  // 50 / (500 + 100), about 0.083.
  if (d > source->m_fMaxDistance)
    out[kAud3DGain] = 0.0f;
  else if (d < minimum || range <= 0.0f)
    out[kAud3DGain] = 1.0f;  // equal distances: full gain up to the maximum
  else
    out[kAud3DGain] = (range - (d - minimum)) / ((d - minimum) * listener->m_fRolloffFactor + range);

  // The vertical lift affects only the direction; the distance used for gain and Doppler comes
  // from the plain offset.
  const AudVector direction = Direction(now, listener->m_At);
  const AudVector previousDirection = Direction(before, listener->m_At);
  // Maps a dot product of 1 to 0, 0 to 0.5 and -1 to 1. With right (1,0,0), the direction
  // (0.96,0.28,0) gives 0.5 - 0.48 = 0.02.
  out[kAud3DLeftRight] = Clamp01(0.5f - Dot(direction, listener->m_Right) * 0.5f);
  out[kAud3DFrontBack] = Clamp01(0.5f - Dot(direction, listener->m_At) * 0.5f);
  // The earlier values use today's right and at, so they reflect movement but not a turn of the
  // listener.
  out[kAud3DPreviousLeftRight] = Clamp01(0.5f - Dot(previousDirection, listener->m_Right) * 0.5f);
  out[kAud3DPreviousFrontBack] = Clamp01(0.5f - Dot(previousDirection, listener->m_At) * 0.5f);

  // Mono centres both left-right values; the front-back values stay as computed in every mode.
  if (speakerMode == 2) {
    out[kAud3DLeftRight] = 0.5f;
    out[kAud3DPreviousLeftRight] = 0.5f;
  } else if (speakerMode == 3) {
    // Halves the distance from the centre, so the result lies in 0.25..0.75; 0.02 becomes 0.26.
    out[kAud3DLeftRight] = (out[kAud3DLeftRight] - 0.5f) * 0.5f + 0.5f;
    out[kAud3DPreviousLeftRight] = (out[kAud3DPreviousLeftRight] - 0.5f) * 0.5f + 0.5f;
  }
}
