#pragma once
// Converters from the engine's in-memory vertex arrays to the element types of
// a Direct3D 9 vertex declaration, and back.
//
// Writers take (declaration type, destination of the first vertex's element,
// source, vertex count, stride in bytes between vertices) and return the
// element size of the type. A count of 0 writes nothing. Types above DEC3N
// (14) are written by no converter; their size is reported as 0.
//
// Sources: vectors 3 floats per vertex, texture coordinates 2 floats, weights
// 4 floats, bone indices and colours 4 bytes, compressed normals 4 signed
// bytes (x, y, z, pad) scaled by 1/128.
//
// Integer types store the nearest integer (ties to even) of the scaled value.
// Values outside the stored field keep their low bits; NaN, infinities and
// values beyond the int32 range store the low bits of 0x80000000, so every
// input has a defined result.

#include <cstdint>

inline constexpr std::uint32_t kGfxD3D9DeclTypeLast = 14;

std::uint32_t GfxD3D9DeclTypeSize(std::uint32_t type);

std::uint32_t GfxD3D9WriteVectors(std::uint32_t type, void* dest, const float* source, std::uint32_t count,
                                  std::uint32_t stride);
// Writes start + t x (end - start); normalised types blend the two scaled
// values instead: (1 - t) x scaled start + t x scaled end.
std::uint32_t GfxD3D9WriteInterpolatedVectors(std::uint32_t type, void* dest, const float* start,
                                              const float* end, float t, std::uint32_t count,
                                              std::uint32_t stride);
std::uint32_t GfxD3D9WriteCompressedVectors(std::uint32_t type, void* dest, const std::int8_t* source,
                                            std::uint32_t count, std::uint32_t stride);
std::uint32_t GfxD3D9WriteTexCoords(std::uint32_t type, void* dest, const float* source, std::uint32_t count,
                                    std::uint32_t stride);
// Always D3DCOLOR: A << 24 | R << 16 | G << 8 | B from source bytes R, G, B, A.
// Returns 1 when some alpha is below 255, else 0.
std::uint32_t GfxD3D9WriteColours(void* dest, const std::uint8_t* source, std::uint32_t count,
                                  std::uint32_t stride);
// The stored weights sum exactly to the type's maximum (255, 32767, 65535 or
// 511 for the normalised types); the float types store the weights as they are.
std::uint32_t GfxD3D9WriteWeights(std::uint32_t type, void* dest, const float* weights, std::uint32_t count,
                                  std::uint32_t stride);
// Each index goes through remap (256 entries). Only D3DCOLOR, UBYTE4, SHORT2
// and SHORT4 are written; D3DCOLOR puts indices 0..3 in its R, G, B, A bytes.
std::uint32_t GfxD3D9WriteBoneIndices(std::uint32_t type, void* dest, const std::uint8_t* indices,
                                      const std::uint8_t* remap, std::uint32_t count, std::uint32_t stride);

// Decode one element; missing components and types above 14 give zeros.
void GfxD3D9ReadVector(std::uint32_t type, float* out3, const void* element);
void GfxD3D9ReadTexCoord(std::uint32_t type, float* out2, const void* element);

// Lowest and highest of all u and v values (both 0 for no coordinates).
void GfxTexCoordBounds(const float* coords, std::uint32_t count, float* lowest, float* highest);
// The most compact type that holds every coordinate, given the device's
// D3DDTCAPS_* declaration-type caps.
std::uint32_t GfxD3D9BestTexCoordTypeForCaps(const float* coords, std::uint32_t count, std::uint32_t declCaps);
// As above with the caps of the current device.
std::uint32_t GfxD3D9BestTexCoordType(const float* coords, std::uint32_t count);
