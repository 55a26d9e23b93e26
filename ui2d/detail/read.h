#pragma once
// Little-endian words of the 2D chunks.

#include <cstdint>

struct GfxStream;

bool Gfx2dReadU32(GfxStream* stream, std::uint32_t* out);
bool Gfx2dReadF32(GfxStream* stream, float* out);
