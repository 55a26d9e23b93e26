#pragma once
// Matrix module: creation from the matrix pool, product, inverse,
// orthonormalisation, measures and the combine operations.
//
// Operations that take a combine mode answer null (and record 0x80000003)
// for a mode other than 0, 1 or 2, leaving the matrix unchanged.

#include <cstdint>

#include "gfx/core/math_types.h"

// dst = a x b: writes the twelve floats of dst only (not the type word or
// the pads). dst must be neither a nor b.
using GfxMatrixMultiplyFn = void (*)(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b);

GfxMatrix* GfxMatrixCreate();
std::int32_t GfxMatrixDestroy(GfxMatrix* m);

// Identity shortcut: an operand whose type word carries 0x20000 is copied
// whole. Otherwise dst = a x b with type word a.type & b.type. dst must be
// neither a nor b.
GfxMatrix* GfxMatrixMultiply(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b);
std::int32_t GfxMatrixSetMultiplyFunction(GfxMatrixMultiplyFn fn);  // null: the portable product
void GfxMatrixMultiplyGeneric(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b);

// Measures normality, orthogonality and identity against tolerances
// {normal, orthogonal, identity} (null: the module's 0.01 each).
GfxMatrix* GfxMatrixUpdateFlags(GfxMatrix* m, const float* tolerances);
// Clears 0x20003 after a caller wrote the rows directly.
GfxMatrix* GfxMatrixMarkChanged(GfxMatrix* m);
GfxMatrix* GfxMatrixOrthoNormalize(GfxMatrix* dst, const GfxMatrix* src);  // dst may be src

// Answers m in every case, also after an invalid combine mode was recorded.
GfxMatrix* GfxMatrixRotate(GfxMatrix* m, const GfxV3d* axis, float degrees, std::int32_t combine);
GfxMatrix* GfxMatrixRotateUnitAxis(GfxMatrix* m, const GfxV3d* unitAxis, float oneMinusCos, float sin,
                                   std::int32_t combine);

// dst must not be src. A singular 3 x 3 part whose determinant is exactly +0.0
// leaves the adjugate unscaled.
GfxMatrix* GfxMatrixInvert(GfxMatrix* dst, const GfxMatrix* src);
GfxMatrix* GfxMatrixInvertGeneral(GfxMatrix* dst, const GfxMatrix* src);

GfxMatrix* GfxMatrixScale(GfxMatrix* m, const GfxV3d* s, std::int32_t combine);
GfxMatrix* GfxMatrixTranslate(GfxMatrix* m, const GfxV3d* t, std::int32_t combine);
GfxMatrix* GfxMatrixTransform(GfxMatrix* m, const GfxMatrix* t, std::int32_t combine);

float GfxMatrixDeterminant(const GfxMatrix* m);
float GfxMatrixOrthogonalityError(const GfxMatrix* m);
float GfxMatrixNormalityError(const GfxMatrix* m);
float GfxMatrixIdentityError(const GfxMatrix* m);

// Module life: open creates the pool and installs the portable product (null
// when the pool cannot be created); close destroys the pool. Opens nest.
void* GfxMatrixOpen();
void GfxMatrixClose();
// The same with the engine registry's open and close signature.
void* GfxMatrixModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* GfxMatrixModuleClose(void* object, std::int32_t offset, std::int32_t size);
