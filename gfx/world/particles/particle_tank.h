#pragma once
// Particle tanks: an atomic that carries per-particle arrays (positions,
// colours, sizes, matrices, ...) in place of a mesh. The tank record hangs off
// the atomic through a pointer-sized atomic extension and is owned by the
// atomic: the extension destructor frees the data block and the record. The
// owner locks arrays for writing, fills them, unlocks and sets m_i32NumParticles
// each frame. Not thread-safe.

#include <cstdint>

#include "gfx/core/math_types.h"
#include "gfx/world/atomic.h"
#include "gfx/world/material.h"

inline constexpr std::int32_t kGfxPluginParticleTank = 0x12F;
inline constexpr std::uint32_t kGfxParticleTankHint = 0x3012F;
inline constexpr std::uint32_t kGfxParticleTankStructureHint = 0x30000;

// Data flags: one bit per per-particle array (0x1..0x100) or constant.
inline constexpr std::uint32_t kGfxPTankPosition = 0x1;
inline constexpr std::uint32_t kGfxPTankColour = 0x2;
inline constexpr std::uint32_t kGfxPTankSize = 0x4;
inline constexpr std::uint32_t kGfxPTankMatrix = 0x8;
inline constexpr std::uint32_t kGfxPTankNormal = 0x10;
inline constexpr std::uint32_t kGfxPTank2DRotate = 0x20;
inline constexpr std::uint32_t kGfxPTankVtxColour = 0x40;
inline constexpr std::uint32_t kGfxPTankVtx2TexCoords = 0x80;
inline constexpr std::uint32_t kGfxPTankVtxTexCoords = 0x100;
inline constexpr std::uint32_t kGfxPTankConstMatrix = 0x8000;
inline constexpr std::uint32_t kGfxPTankConst2DRotate = 0x20000;
inline constexpr std::uint32_t kGfxPTankConstVtxColour = 0x40000;
inline constexpr std::uint32_t kGfxPTankConstVtx2TexCoords = 0x80000;
inline constexpr std::uint32_t kGfxPTankConstVtxTexCoords = 0x100000;
inline constexpr std::uint32_t kGfxPTankUseCenter = 0x1000000;
inline constexpr std::uint32_t kGfxPTankArray = 0x10000000;
inline constexpr std::uint32_t kGfxPTankStructure = 0x20000000;

// Lock flags.
inline constexpr std::uint32_t kGfxPTankLockWrite = 0x40000000;
inline constexpr std::uint32_t kGfxPTankLockRead = 0x80000000;

// Platform flags.
inline constexpr std::uint32_t kGfxPTankPlatformPointSprites = 0x1;

// Index of each per-particle data kind in the format; also the order of the
// arrays in the data block and of the fields in a structure record.
enum GfxParticleTankInfoIndex : std::int32_t {
  kGfxPTankIndexPosition = 0,
  kGfxPTankIndexMatrix,
  kGfxPTankIndexNormal,
  kGfxPTankIndexSize,
  kGfxPTankIndexColour,
  kGfxPTankIndexVtxColour,
  kGfxPTankIndex2DRotate,
  kGfxPTankIndexVtx2TexCoords,
  kGfxPTankIndexVtxTexCoords,
  kGfxPTankIndexCount
};

struct GfxPTankLockStruct {
  std::uint8_t* m_pData;
  std::int32_t m_i32Stride;
};

struct GfxPTankFormatDescriptor {
  std::int32_t m_i32NumArrays;
  std::int32_t m_i32StructStride;  // 0 in array layout
  std::uint32_t m_u32DataFlags;
};

struct GfxParticleTankInfo;
using GfxPTankCreateFunction = std::int32_t (*)(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t maxParticles,
                                                std::uint32_t dataFlags, std::uint32_t platformFlags);
using GfxPTankInstanceFunction = std::int32_t (*)(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count,
                                                  std::uint32_t updateFlags);
using GfxPTankRenderFunction = std::int32_t (*)(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count);

struct GfxPTankPlatformFunctions {
  GfxPTankCreateFunction m_pfnDataCreate;  // none on this platform
  GfxPTankCreateFunction m_pfnSetUp;       // must answer 1
  GfxPTankInstanceFunction m_pfnInstance;
  GfxPTankRenderFunction m_pfnRender;
};

struct GfxParticleTankInfo;
// Writes the four corner colours (A8R8G8B8) of a particle whose colour is
// rgba, in place of the plain per-particle colour of the quad writer.
using GfxPTankVertexColourCallback = void (*)(const GfxParticleTankInfo* tank, const std::uint8_t* rgba,
                                              std::uint32_t out[4]);

struct GfxParticleTankInfo {
  std::int32_t m_i32MaxPCount;
  std::int32_t m_i32PCount;  // particles to draw; 0..m_i32MaxPCount, set by the owner
  void* m_pRawData;          // the data block allocation; arrays start at its first 16-byte boundary
  GfxAtomicRenderCallback m_pfnDefaultRender;
  GfxPTankPlatformFunctions m_Platform;
  std::uint32_t m_u32UpdatePendingFlags;
  std::uint32_t m_u32UpdateFlags;  // ~0 after creation
  std::uint32_t m_u32PlatformFlags;
  GfxPTankLockStruct m_aFormat[kGfxPTankIndexCount];
  GfxPTankFormatDescriptor m_FormatDesc;
  std::int32_t m_i32SrcBlend;
  std::int32_t m_i32DstBlend;
  std::int32_t m_i32VertexAlpha;
  // Constants.
  float m_afCenter[2];
  float m_afSize[2];
  float m_fRotate;
  GfxRGBA m_Colour;
  GfxRGBA m_aVtxColour[4];
  float m_afVtxTexCoords[8];  // the first four are also (u0, v0, u1, v1)
  GfxMatrix m_Matrix;
  // Set by the platform set-up.
  std::int32_t m_i32UsePointSprites;
  // Null: quads take each particle's colour as it stands.
  GfxPTankVertexColourCallback m_pfnVertexColour;
};

std::int32_t GfxParticleTankPluginAttach();
// Null when an allocation or the platform set-up fails or maxParticles is
// not positive; the half-made atomic is destroyed.
GfxAtomic* GfxParticleTankCreate(std::int32_t maxParticles, std::uint32_t dataFlags, std::uint32_t platformFlags);
std::int32_t GfxParticleTankAtomicHasTank(const GfxAtomic* atomic);
GfxParticleTankInfo* GfxParticleTankGetData(const GfxAtomic* atomic);  // null without a tank
const GfxPTankFormatDescriptor* GfxParticleTankGetFormat(const GfxAtomic* atomic);
// dataType is one bit of 0x1..0x100. False with {null, 0} when the tank
// lacks it (or dataType is not exactly one such bit).
std::int32_t GfxParticleTankLock(GfxAtomic* atomic, GfxPTankLockStruct* out, std::uint32_t dataType,
                                 std::uint32_t lockFlags);
void GfxParticleTankUnlock(GfxAtomic* atomic);
// Particle count clamped to 0..maximum; answers the count stored.
std::int32_t GfxParticleTankSetCount(GfxAtomic* atomic, std::int32_t count);

// Flag normalisation used by create: with a matrix, position, size and 2D
// rotation are dropped; without matrix or position, position is added; without
// a layout bit, array layout is added.
std::uint32_t GfxParticleTankNormaliseFlags(std::uint32_t dataFlags);
// Bytes per particle of one data kind.
std::int32_t GfxParticleTankDataSize(std::int32_t index);

// Device point-sprite capabilities read at engine open; settable for tests
// and for devices opened without caps.
void GfxParticleTankSetPointSpriteCaps(float maxPointSize, std::int32_t perVertexSize);
float GfxParticleTankGetMaxPointSize();

// The Direct3D 9 steps (particle_tank_d3d9.cpp). Instance writes the tank's
// particles into one dynamic vertex-buffer lock; render draws them from it.
std::int32_t GfxParticleTankD3D9Instance(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count,
                                         std::uint32_t updateFlags);
std::int32_t GfxParticleTankD3D9Render(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count);
// The quad index buffer shared by every quad tank: grown to hold
// min(maxParticles, 16,383) quads; released at the engine plugin's close.
bool GfxParticleTankD3D9EnsureIndices(std::int32_t maxParticles);
void GfxParticleTankD3D9ReleaseIndices();
std::int32_t GfxParticleTankD3D9IndexCount();
