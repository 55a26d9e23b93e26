#pragma once
// Vector module: table square roots, lengths, normalisation and point and
// direction transforms through replaceable routines.
//
// The tables and routine pointers are written only by GfxVectorOpen/Close and
// by the device system at engine start, on the thread that starts the engine;
// everything else only reads them.

#include <cstdint>

#include "gfx/core/math_types.h"

// Point or direction transform routines: (dst, src, matrix) for one element,
// (dst, src, count, matrix) for a tightly packed array. dst may equal src.
using GfxV3dTransformFn = GfxV3d* (*)(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
using GfxV3dTransformArrayFn = GfxV3d* (*)(GfxV3d* dst, const GfxV3d* src, std::int32_t count,
                                           const GfxMatrix* m);

// Table square root and reciprocal square root: relative error below about
// 2^-13, exact at even powers of 4, 0 for +0.0. The sign bit is ignored; -0.0,
// denormals, infinities and NaNs give meaningless (but defined) values.
float GfxSqrt(float x);
float GfxInvSqrt(float x);

float GfxV3dLength(const GfxV3d* v);
// Answers the length; a zero vector gives the zero vector, 0 and error 25.
float GfxV3dNormalize(GfxV3d* dst, const GfxV3d* src);
float GfxV2dNormalize(float dst[2], const float src[2]);

GfxV3d* GfxV3dTransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxV3dTransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);
GfxV3d* GfxV3dTransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxV3dTransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);

// Null arguments install the portable routine for that slot. Answers 1.
std::int32_t GfxVectorSetTransformFunctions(GfxV3dTransformFn point, GfxV3dTransformArrayFn points,
                                            GfxV3dTransformFn vector, GfxV3dTransformArrayFn vectors);

void GfxVectorGetTransformFunctions(GfxV3dTransformFn* point, GfxV3dTransformArrayFn* points,
                                    GfxV3dTransformFn* vector, GfxV3dTransformArrayFn* vectors);

// Portable routines.
GfxV3d* GfxV3dTransformPointGeneric(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxV3dTransformPointsGeneric(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);
GfxV3d* GfxV3dTransformVectorGeneric(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxV3dTransformVectorsGeneric(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);

// Module life: open installs the portable transforms and builds the tables
// (null on failure, with 0x80000013 recorded); close frees them. Opens nest.
void* GfxVectorOpen();
void GfxVectorClose();
// The same with the engine registry's open and close signature.
void* GfxVectorModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* GfxVectorModuleClose(void* object, std::int32_t offset, std::int32_t size);
