#pragma once
// Processor-specific math: feature queries, floating-point control and the
// x87 and SSE transform families, plus the choice among them that the device
// system makes at the end of the engine's start.
//
// Every family computes the portable formula in single precision; the SSE
// families sum in their own order (see math_cpu.cpp), so results may differ
// from the portable routines in the last bit.

#include <cstdint>

#include "gfx/core/math_types.h"

struct GfxCpuFeatures {
  std::int32_t sse = 0;
  std::int32_t sse2 = 0;
  std::int32_t amd3DNow = 0;
};

std::int32_t GfxCpuHasSse();
std::int32_t GfxCpuHasSse2();
std::int32_t GfxCpuHas3DNow();
GfxCpuFeatures GfxCpuDetectFeatures();

// x87 control word, kept per thread. On x86-64 float arithmetic runs in SSE
// registers, where the precision-control field has no effect; the word is
// tracked here so that save and restore behave as the engine expects without
// lowering the precision of long double code in the C library.
void GfxFpuSetSinglePrecision();    // saves the word, then precision 24 bits, exceptions masked
void GfxFpuRestore();               // loads the saved word
void GfxFpuForceSinglePrecision();  // the same change without saving
std::uint16_t GfxFpuGetControlWord();

// MXCSR flush-to-zero (bit 0x8000) of the calling thread.
void GfxSseSetFlushToZero(bool on);
bool GfxSseGetFlushToZero();

GfxV3d* GfxX87TransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxX87TransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);
GfxV3d* GfxX87TransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxX87TransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);

GfxV3d* GfxSseTransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxSseTransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);
GfxV3d* GfxSseTransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxSseTransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);

GfxV3d* GfxSse2TransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxSse2TransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);
GfxV3d* GfxSse2TransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m);
GfxV3d* GfxSse2TransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m);

void GfxX87MatrixMultiply(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b);

enum class GfxTransformFamily { Portable, X87, Sse, Sse2 };

// The family the choice rules give for these features.
GfxTransformFamily GfxMathChooseTransformFamily(const GfxCpuFeatures& features);
// End of the engine's start: single precision, flush-to-zero with SSE, the
// x87 product and the chosen transform family. Answers the family installed.
GfxTransformFamily GfxMathInstallProcessorRoutines(const GfxCpuFeatures& features);
// Device stop: restores the control word and, with SSE, clears flush-to-zero.
void GfxMathRestoreProcessorState(const GfxCpuFeatures& features);
