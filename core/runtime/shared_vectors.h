#pragma once
// Shared constant vectors and the small vector helpers every subsystem uses.

#include <cstdint>

#include "core/math/math.h"

class CKStream;

extern const CKVector3 VectorUnitX, VectorUnitY, VectorUnitZ;
extern const CKVector3 VectorNegUnitX, VectorNegUnitY, VectorNegUnitZ;
extern const CKVector3 VectorOne, VectorZero;
// The corners of an empty box.
extern const CKVector3 VectorMaxNegative, VectorMaxPositive;
extern const CKVector2 Vector2UnitX, Vector2UnitY, Vector2One, Vector2Zero;
extern const CKVector2 Vector2NegUnitX, Vector2NegUnitY;
extern const CKVector2 Vector2MaxNegative, Vector2MaxPositive;

void SubtractVector2(CKVector2* out, const CKVector2* a, const CKVector2* b);  // out = a - b
void CopyVector2(CKVector2* destination, const CKVector2* source);
float DotVector3(const CKVector3* a, const CKVector3* b);
void AddVector3(CKVector3* out, const CKVector3* a, const CKVector3* b);  // out = a + b
CKVector3* SubtractVector3(CKVector3* a, const CKVector3* b);            // a -= b, answers a
float LengthSquaredVector3(const CKVector3* v);

// Reads n 16-bit values (2n bytes) through the stream; answers the bytes read.
std::int32_t ReadU16Array(CKStream* stream, std::uint16_t* destination, std::int32_t n);

// Marks a graphics-engine frame whose modelling matrix changed: the hierarchy bits of
// its root and its own matrix and objects bits. The frame is not put on the dirty list.
struct GfxFrame;
void MarkFrameDirty(GfxFrame* frame);

// Reset body shared by objects that take part in saves: modes 4-6 do nothing, other
// modes register the object with the saving manager. Answers 1.
class CKObject;
std::int32_t ResetRegisteringForSave(CKObject* object, std::uint32_t mode);
