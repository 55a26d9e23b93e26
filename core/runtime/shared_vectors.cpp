/*
 * Defines the shared constant vectors and the component-wise helpers, plus small routines for
 * stream reads, save registration and frame dirty marking. The vector helpers dereference their
 * pointers unchecked, while the stream reader and the frame marker return early on null.
 */
#include "core/runtime/shared_vectors.h"

#include <cfloat>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "gfx/core/frame.h"

using Make3 = CKVector3;

const CKVector3 VectorUnitX = Make3(1, 0, 0), VectorUnitY = Make3(0, 1, 0), VectorUnitZ = Make3(0, 0, 1);
const CKVector3 VectorNegUnitX = Make3(-1, 0, 0), VectorNegUnitY = Make3(0, -1, 0), VectorNegUnitZ = Make3(0, 0, -1);
const CKVector3 VectorOne = Make3(1, 1, 1), VectorZero = Make3(0, 0, 0);
const CKVector3 VectorMaxNegative = Make3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
const CKVector3 VectorMaxPositive = Make3(FLT_MAX, FLT_MAX, FLT_MAX);
const CKVector2 Vector2UnitX = {1, 0}, Vector2UnitY = {0, 1}, Vector2One = {1, 1}, Vector2Zero = {0, 0};
const CKVector2 Vector2NegUnitX = {-1, 0}, Vector2NegUnitY = {0, -1};
const CKVector2 Vector2MaxNegative = {-FLT_MAX, -FLT_MAX}, Vector2MaxPositive = {FLT_MAX, FLT_MAX};

void SubtractVector2(CKVector2* out, const CKVector2* a, const CKVector2* b) {
  out->x = a->x - b->x;
  out->y = a->y - b->y;
}

void CopyVector2(CKVector2* destination, const CKVector2* source) { *destination = *source; }

float DotVector3(const CKVector3* a, const CKVector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Each component is read before it is written, so out may be the same vector as a or b.
void AddVector3(CKVector3* out, const CKVector3* a, const CKVector3* b) {
  out->x = a->x + b->x;
  out->y = a->y + b->y;
  out->z = a->z + b->z;
}

CKVector3* SubtractVector3(CKVector3* a, const CKVector3* b) {
  a->x -= b->x;
  a->y -= b->y;
  a->z -= b->z;
  return a;
}

float LengthSquaredVector3(const CKVector3* v) { return DotVector3(v, v); }

std::int32_t ReadU16Array(CKStream* stream, std::uint16_t* destination, std::int32_t n) {
  // The upper bound keeps n * 2 inside a signed 32-bit count: 0x3FFFFFFF * 2 is 0x7FFFFFFE.
  if (!stream || !destination || n <= 0 || n > 0x3FFFFFFF) return 0;
  return stream->Read(destination, n * 2);
}

std::int32_t ResetRegisteringForSave(CKObject* object, std::uint32_t mode) {
  // Both paths answer 1, so the result does not tell a caller whether the object was registered.
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  RegisterObjectForSave(object);
  return 1;
}

void MarkFrameDirty(GfxFrame* frame) {
  if (!frame) return;
  // The frame's own bits are set even when no root is found; a frame that is its own root collects
  // both sets, since the flags are only ORed in.
  if (GfxFrame* root = GfxFrameGetRoot(frame)) root->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyDirty;
  frame->m_Header.m_u8PrivateFlags |= kGfxFrameMatrixDirty | kGfxFrameObjectsDirty;
}
