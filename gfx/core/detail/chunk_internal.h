#pragma once
// Shared by the chunk readers: bounds checks against what a stream still holds
// and the logged failure of a chunk read.

#include <cstdint>

struct GfxStream;

namespace gfx::detail {

// Bytes left in a stream whose length is known (memory streams opened for
// reading); false when the stream cannot tell.
bool ChunkStreamBytesLeft(const GfxStream* stream, std::uint32_t* left);
// False when the stream is known to hold fewer than bytes.
bool ChunkStreamHolds(const GfxStream* stream, std::uint32_t bytes);
// Records code in the engine's error record and logs what was wrong.
void ChunkFail(std::int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gfx::detail
