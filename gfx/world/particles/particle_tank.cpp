/*
 * Keeps a block of per-particle arrays on an atomic, so that a whole set of particles is drawn as
 * one object. Creation settles the data flags, lays out the block, builds a geometry with one
 * material and replaces the atomic's render callback. Callers lock an array by its data type,
 * write, unlock and set the live count. Write locks collect update flags, unlocking publishes
 * them, and the next render that has particles passes them to the instance step, clears them and
 * draws. The plugin must be attached first, because its atomic offset is how a tank is found.
 */
#include "gfx/world/particles/particle_tank.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/memory.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/world/geometry.h"
#include "platform/d3d9/d3d9_types.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kPTankLogCategory = "gfx.ptank";

// Engine render-state ids read at creation (source blend, destination blend,
// vertex alpha).
constexpr std::int32_t kPTankStateSrcBlend = 10;
constexpr std::int32_t kPTankStateDstBlend = 11;
constexpr std::int32_t kPTankStateVertexAlpha = 12;

// GfxParticleTankLock looks types up through this mask, so a kind whose flag lay outside it could
// not be locked.
constexpr std::uint32_t kPTankPerParticleMask = 0x1FF;

// Per data index: the flag bit and bytes per particle.
struct PTankKind {
  std::uint32_t m_u32Flag;
  std::int32_t m_i32Size;
};
// The row order must follow the data index numbers, because the same index picks the entry in a
// tank's m_aFormat. It also fixes the order of the fields in the structure layout.
constexpr PTankKind kPTankKinds[kGfxPTankIndexCount] = {
    {kGfxPTankPosition, 12},      {kGfxPTankMatrix, 64},        {kGfxPTankNormal, 12},
    {kGfxPTankSize, 8},           {kGfxPTankColour, 4},         {kGfxPTankVtxColour, 16},
    {kGfxPTank2DRotate, 4},       {kGfxPTankVtx2TexCoords, 16}, {kGfxPTankVtxTexCoords, 32},
};

// Plugin statics; the tank extension offset is -1 until attached.
std::int32_t g_i32PTankAtomicOffset = -1;
// Stays 0 until the engine opens or a caller sets it, and 0 rules out point sprites in
// PTankD3D9SetUp.
float g_fPTankMaxPointSize = 0.0f;  // read by the draw step too
std::int32_t g_i32PTankPerVertexPointSize = 0;

// Most bytes a tank vertex can take: position, normal, colour and texture
// coordinates (quads are written four vertices a particle).
constexpr std::int64_t kPTankLargestVertex = 12 + 12 + 4 + 8;

// Does not test the offset, so callers must know that the plugin is attached.
GfxParticleTankInfo** PTankSlot(const GfxAtomic* atomic) {
  return GfxPluginData<GfxParticleTankInfo*>(const_cast<GfxAtomic*>(atomic), g_i32PTankAtomicOffset);
}

// Compares the whole value, so zero or a mix of two flags gives -1.
std::int32_t PTankIndexOfType(std::uint32_t dataType) {
  for (std::int32_t index = 0; index < kGfxPTankIndexCount; ++index) {
    if (kPTankKinds[index].m_u32Flag == dataType) return index;
  }
  return -1;
}

void* PTankEngineOpen(void* object, std::int32_t, std::int32_t) {
  const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps();
  // Without caps the earlier values stay in force.
  if (caps != nullptr) {
    g_fPTankMaxPointSize = caps->MaxPointSize;
    g_i32PTankPerVertexPointSize = (caps->FVFCaps & d3d9::D3DFVFCAPS_PSIZE) != 0 ? 1 : 0;
  }
  return object;
}

void* PTankEngineClose(void* object, std::int32_t, std::int32_t) {
  // The indices are not tied to one tank, and PTankFree leaves them alone, so they are released
  // with the engine.
  GfxParticleTankD3D9ReleaseIndices();
  return object;
}

void PTankFree(GfxParticleTankInfo* tank, GfxAtomic* atomic) {
  // A tank whose creation failed half way may have no geometry, no material or no data block,
  // hence the tests.
  if (atomic->m_pGeometry != nullptr) {
    GfxGeometry* geometry = atomic->m_pGeometry;
    if (geometry->m_MatList.m_i32NumMaterials > 0) {
      GfxMaterialSetTexture(geometry->m_MatList.m_ppMaterials[0], nullptr);
    }
  }
  // Frees the address that was allocated; the array pointers in m_aFormat may start up to 15 bytes
  // further on.
  if (tank->m_pRawData != nullptr) GfxFree(tank->m_pRawData);
  GfxFree(tank);
}

void* PTankAtomicDestruct(void* object, std::int32_t offset, std::int32_t) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxParticleTankInfo** slot = GfxPluginData<GfxParticleTankInfo*>(object, offset);
  // The slot is null on atomics that are not tanks. On a failed GfxParticleTankCreate this is also
  // where the tank is freed.
  if (*slot != nullptr) {
    PTankFree(*slot, atomic);
    *slot = nullptr;
  }
  return object;
}

void* PTankAtomicConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxParticleTankInfo*>(object, offset) = nullptr;
  return object;
}

GfxAtomic* PTankRenderCallback(GfxAtomic* atomic) {
  GfxParticleTankInfo* tank = *PTankSlot(atomic);
  // Leaving early keeps the update flags, so data written while the tank was empty still reaches
  // the instance step later.
  if (tank == nullptr || tank->m_i32PCount <= 0) return atomic;
  const std::int32_t count = tank->m_i32PCount <= tank->m_i32MaxPCount ? tank->m_i32PCount : tank->m_i32MaxPCount;
  if (tank->m_Platform.m_pfnInstance != nullptr) {
    tank->m_Platform.m_pfnInstance(atomic, tank, count, tank->m_u32UpdateFlags);
  }
  // Cleared after the instance step has received them, so the same change is not passed again on
  // the next draw.
  tank->m_u32UpdateFlags = 0;
  if (tank->m_Platform.m_pfnRender != nullptr) tank->m_Platform.m_pfnRender(atomic, tank, count);
  return atomic;
}

// Which flags a point-sprite tank may hold beyond sizes.
constexpr std::uint32_t kPTankPointSpriteFlags = kGfxPTankPosition | kGfxPTankColour | kGfxPTankNormal |
                                                 kGfxPTankConstVtx2TexCoords | kGfxPTankUseCenter |
                                                 kGfxPTankArray | kGfxPTankStructure;

// Chooses between point sprites and quads, then gives the atomic its geometry and material.
// Returns 1 on success, 0 otherwise; the caller cleans up by destroying the atomic.
std::int32_t PTankD3D9SetUp(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t, std::uint32_t dataFlags,
                            std::uint32_t platformFlags) {
  std::uint32_t geometryFlags = kGfxGeometryPositions;
  if ((dataFlags & kGfxPTankNormal) != 0) {
    geometryFlags |= kGfxGeometryNormals | kGfxGeometryLight | kGfxGeometryModulateMaterialColour;
  }
  if ((dataFlags & (kGfxPTankColour | kGfxPTankVtxColour | kGfxPTankConstVtxColour)) != 0) {
    geometryFlags |= kGfxGeometryPrelit;
  }
  // What remains are the flags a point sprite cannot serve. Position with colour leaves 0 and
  // fits; adding sizes leaves just the size flag, which fits if the device takes a point size per
  // vertex; adding a rotation does not fit.
  const std::uint32_t others = dataFlags & ~kPTankPointSpriteFlags;
  const bool spriteFlagsFit =
      others == 0 || (others == kGfxPTankSize && g_i32PTankPerVertexPointSize != 0);
  tank->m_i32UsePointSprites =
      ((platformFlags & kGfxPTankPlatformPointSprites) != 0 && g_fPTankMaxPointSize > 1.0f && spriteFlagsFit) ? 1 : 0;
  // Quads need texture coordinates and shared indices for the full capacity. This flag must be
  // settled by now, as it selects the path.
  if (tank->m_i32UsePointSprites == 0) {
    geometryFlags |= kGfxGeometryTextured;
    if (!GfxParticleTankD3D9EnsureIndices(tank->m_i32MaxPCount)) return 0;
  }

  GfxGeometry* geometry = GfxGeometryCreateBounded(1.0f);
  if (geometry == nullptr) return 0;
  geometry->m_u32Flags = geometryFlags;
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) {
    GfxGeometryDestroy(geometry);
    return 0;
  }
  material->m_SurfaceProps = GfxSurfaceProperties{0.3f, 1.0f, 1.0f};
  // The bounded geometry has no triangles: a scratch triangle takes the index
  // so the material still lands in the geometry's material list.
  GfxTriangle scratch{};
  const bool placed = GfxGeometrySetTriangleMaterial(geometry, &scratch, material) != nullptr;
  // Drops the reference from creation; once placed, the material is kept by the geometry's list.
  GfxMaterialDestroy(material);
  if (placed) GfxAtomicSetGeometry(atomic, geometry, 0);
  // Runs in both cases: after success the atomic keeps the geometry, after failure this lets it
  // go.
  GfxGeometryDestroy(geometry);
  if (!placed) return 0;
  tank->m_Colour = GfxRGBA{0, 0, 0, 255};
  // Set last, so a failed setup leaves both pointers null, which PTankRenderCallback tolerates.
  tank->m_Platform.m_pfnInstance = GfxParticleTankD3D9Instance;
  tank->m_Platform.m_pfnRender = GfxParticleTankD3D9Render;
  return 1;
}

// Runs at the end of creation and overwrites the tank-wide values, so callers set their own
// afterwards.
void PTankSetConstants(GfxParticleTankInfo* tank) {
  tank->m_afCenter[0] = 0.0f;
  tank->m_afCenter[1] = 0.0f;
  tank->m_afSize[0] = 1.0f;
  tank->m_afSize[1] = 1.0f;
  tank->m_fRotate = 0.0f;
  tank->m_Colour = GfxRGBA{0, 0, 0, 255};
  for (GfxRGBA& colour : tank->m_aVtxColour) colour = GfxRGBA{0, 0, 0, 255};
  // Pairs of u and v for the four corners, in the order (0,0), (0,1), (1,1), (1,0).
  const float corners[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
  for (int i = 0; i < 8; ++i) tank->m_afVtxTexCoords[i] = corners[i];
  GfxMatrixSetIdentityRows(&tank->m_Matrix);
  tank->m_Matrix.type = kGfxMatrixIdentityType;
}

// Lays out the data block; false when the block would not fit 32-bit sizes
// or memory runs out.
bool PTankAllocateData(GfxParticleTankInfo* tank) {
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  const bool structure = (flags & kGfxPTankStructure) != 0;
  // Summed in 64 bits so that the product with the capacity can be checked before it is narrowed.
  std::int64_t perParticle = 0;
  std::int32_t arrays = 0;
  for (const PTankKind& kind : kPTankKinds) {
    if ((flags & kind.m_u32Flag) == 0) continue;
    perParticle += kind.m_i32Size;
    ++arrays;
  }
  // The present sizes are multiples of four, so this changes nothing until a kind with an odd size
  // is added.
  if (structure && (flags & kGfxPTankMatrix) != 0) perParticle = (perParticle + 3) & ~std::int64_t{3};
  const std::int64_t total = perParticle * tank->m_i32MaxPCount;
  // The 16 bytes kept back are the alignment slack added in the allocation.
  if (total > std::numeric_limits<std::int32_t>::max() - 16) {
    PC_LOG(Warn, kPTankLogCategory, "particle tank of %d particles is too large", tank->m_i32MaxPCount);
    return false;
  }
  void* raw = GfxMalloc(static_cast<std::size_t>(total) + 16,
                        structure ? kGfxParticleTankStructureHint : kGfxParticleTankHint);
  if (raw == nullptr) return false;
  tank->m_pRawData = raw;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
  // Moves up to the next 16-byte boundary. An address ending in 5 moves by 11; an aligned one
  // gives 16, which the outer mask turns into 0.
  auto* base = static_cast<std::uint8_t*>(raw) + ((16 - (address & 15)) & 15);
  // Take position, size and colour for 100 particles. As a structure they start at 0, 12 and 20,
  // with a stride of 24. As arrays they start at 0, 1200 and 2000, with strides 12, 8 and 4. Both
  // take 2400 bytes. If both layout flags are set, the structure wins.
  std::int64_t offset = 0;
  for (std::int32_t index = 0; index < kGfxPTankIndexCount; ++index) {
    GfxPTankLockStruct& entry = tank->m_aFormat[index];
    if ((flags & kPTankKinds[index].m_u32Flag) == 0) {
      // Absent kinds get a null pointer and stride 0, so they cannot be mistaken for data.
      entry = GfxPTankLockStruct{nullptr, 0};
      continue;
    }
    entry.m_pData = base + offset;
    if (structure) {
      entry.m_i32Stride = static_cast<std::int32_t>(perParticle);
      offset += kPTankKinds[index].m_i32Size;
    } else {
      entry.m_i32Stride = kPTankKinds[index].m_i32Size;
      offset += static_cast<std::int64_t>(kPTankKinds[index].m_i32Size) * tank->m_i32MaxPCount;
    }
  }
  tank->m_FormatDesc.m_i32NumArrays = arrays;
  tank->m_FormatDesc.m_i32StructStride = structure ? static_cast<std::int32_t>(perParticle) : 0;
  return true;
}

// Gives 0 when the engine has no globals or no getter.
std::int32_t PTankReadEngineState(std::int32_t state) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  std::int32_t value = 0;
  if (globals != nullptr && globals->m_Device.m_pfnGetRenderState != nullptr) {
    globals->m_Device.m_pfnGetRenderState(state, &value);
  }
  return value;
}

}  // namespace

// Brings a request into a form the layout code can rely on: either a matrix or a position is
// present, and at least one layout flag is set.
std::uint32_t GfxParticleTankNormaliseFlags(std::uint32_t dataFlags) {
  std::uint32_t flags = dataFlags;
  // A per-particle datum wins over its constant twin.
  static constexpr std::uint32_t kTwins[][2] = {
      {kGfxPTankMatrix, kGfxPTankConstMatrix},
      {kGfxPTank2DRotate, kGfxPTankConst2DRotate},
      {kGfxPTankVtxColour, kGfxPTankConstVtxColour},
      {kGfxPTankVtx2TexCoords, kGfxPTankConstVtx2TexCoords},
      {kGfxPTankVtxTexCoords, kGfxPTankConstVtxTexCoords},
  };
  for (const auto& twin : kTwins) {
    if ((flags & twin[0]) != 0) flags &= ~twin[1];
  }
  // A matrix replaces position, size and rotation, so those arrays are dropped. Without a matrix,
  // position is added if the caller left it out.
  if ((flags & kGfxPTankMatrix) != 0) {
    flags &= ~(kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate);
  } else if ((flags & kGfxPTankPosition) == 0) {
    flags |= kGfxPTankPosition;
  }
  if ((flags & (kGfxPTankArray | kGfxPTankStructure)) == 0) flags |= kGfxPTankArray;
  return flags;
}

// Bytes per particle for a data index, or 0 when the index is out of range.
std::int32_t GfxParticleTankDataSize(std::int32_t index) {
  if (index < 0 || index >= kGfxPTankIndexCount) return 0;
  return kPTankKinds[index].m_i32Size;
}

// Affects tanks created afterwards, since the choice of point sprites is made once during setup.
// Opening the engine with caps available overwrites these values.
void GfxParticleTankSetPointSpriteCaps(float maxPointSize, std::int32_t perVertexSize) {
  g_fPTankMaxPointSize = maxPointSize;
  g_i32PTankPerVertexPointSize = perVertexSize != 0 ? 1 : 0;
}

std::int32_t GfxParticleTankPluginAttach() {
  if (GfxEngineRegisterPlugin(4, kGfxPluginParticleTank, PTankEngineOpen, PTankEngineClose) < 0) return 0;
  g_i32PTankAtomicOffset = GfxAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxParticleTankInfo*)),
                                                   kGfxPluginParticleTank, PTankAtomicConstruct,
                                                   PTankAtomicDestruct, nullptr);
  return g_i32PTankAtomicOffset >= 0 ? 1 : 0;
}

// Returns an atomic that owns its tank, or null when the plugin is not attached, the capacity is
// not positive or too large, or a step fails.
GfxAtomic* GfxParticleTankCreate(std::int32_t maxParticles, std::uint32_t dataFlags, std::uint32_t platformFlags) {
  if (g_i32PTankAtomicOffset < 0 || maxParticles <= 0) return nullptr;
  // The whole tank must fit one 32-bit vertex-buffer lock.
  if (std::int64_t{maxParticles} * 4 * kPTankLargestVertex > std::numeric_limits<std::uint32_t>::max()) {
    // The check counts four vertices of 36 bytes, 144 bytes a particle, whatever the format, so
    // the largest capacity accepted is 29,826,161.
    PC_LOG(Warn, kPTankLogCategory, "particle tank of %d particles is too large to draw", maxParticles);
    return nullptr;
  }
  const std::uint32_t flags = GfxParticleTankNormaliseFlags(dataFlags);
  GfxAtomic* atomic = GfxAtomicCreate();
  if (atomic == nullptr) return nullptr;
  auto* tank = static_cast<GfxParticleTankInfo*>(GfxMalloc(sizeof(GfxParticleTankInfo), kGfxParticleTankHint));
  if (tank == nullptr) {
    // The slot still holds the null from construction, so the destructor finds no tank to free.
    GfxAtomicDestroy(atomic);
    return nullptr;
  }
  *tank = GfxParticleTankInfo{};
  *PTankSlot(atomic) = tank;
  // Saved before the callback is replaced, as the atomic's own render function could not be
  // recovered afterwards.
  tank->m_pfnDefaultRender = atomic->m_pfnRender;
  atomic->m_pfnRender = PTankRenderCallback;
  tank->m_i32MaxPCount = maxParticles;
  tank->m_FormatDesc.m_u32DataFlags = flags;
  // With all bits set, the first instance step treats the whole tank as changed.
  tank->m_u32UpdateFlags = ~0u;
  tank->m_u32PlatformFlags = platformFlags;
  tank->m_Platform = GfxPTankPlatformFunctions{nullptr, PTankD3D9SetUp, nullptr, nullptr};
  // The data block comes first, then the setup. From here the slot owns the tank, so a failure
  // destroys just the atomic; freeing the tank as well would free it twice.
  if (!PTankAllocateData(tank) || tank->m_Platform.m_pfnSetUp(atomic, tank, maxParticles, flags, platformFlags) != 1) {
    GfxAtomicDestroy(atomic);
    return nullptr;
  }
  GfxGeometry* geometry = atomic->m_pGeometry;
  if (geometry != nullptr && geometry->m_MatList.m_i32NumMaterials > 0) {
    GfxMaterialSetTexture(geometry->m_MatList.m_ppMaterials[0], nullptr);
  }
  PTankSetConstants(tank);
  // The blend and vertex alpha states are taken as they stand at creation; later engine changes do
  // not alter these fields.
  tank->m_i32SrcBlend = PTankReadEngineState(kPTankStateSrcBlend);
  tank->m_i32DstBlend = PTankReadEngineState(kPTankStateDstBlend);
  tank->m_i32VertexAlpha = PTankReadEngineState(kPTankStateVertexAlpha);
  return atomic;
}

// The accessors below come through here, so a null atomic, a missing plugin and an atomic without
// a tank all end in null.
GfxParticleTankInfo* GfxParticleTankGetData(const GfxAtomic* atomic) {
  if (atomic == nullptr || g_i32PTankAtomicOffset < 0) return nullptr;
  return *PTankSlot(atomic);
}

std::int32_t GfxParticleTankAtomicHasTank(const GfxAtomic* atomic) {
  return GfxParticleTankGetData(atomic) != nullptr ? 1 : 0;
}

// The pointer leads into the tank and is valid as long as the atomic keeps it.
const GfxPTankFormatDescriptor* GfxParticleTankGetFormat(const GfxAtomic* atomic) {
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  return tank != nullptr ? &tank->m_FormatDesc : nullptr;
}

std::int32_t GfxParticleTankLock(GfxAtomic* atomic, GfxPTankLockStruct* out, std::uint32_t dataType,
                                 std::uint32_t lockFlags) {
  // The output is cleared before the other tests, so a refused lock leaves a null pointer and
  // stride 0.
  if (out == nullptr) return 0;
  *out = GfxPTankLockStruct{nullptr, 0};
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  const std::int32_t index = PTankIndexOfType(dataType & kPTankPerParticleMask);
  // The index is tested before it is used. Comparing the full value refuses a type with extra bits
  // that the mask hid, and the last test refuses kinds this tank does not store.
  if (tank == nullptr || index < 0 || dataType != kPTankKinds[index].m_u32Flag ||
      (tank->m_FormatDesc.m_u32DataFlags & dataType) == 0) {
    return 0;
  }
  *out = tank->m_aFormat[index];
  // Write locks add up here until the unlock; a lock without the write flag leaves no trace, so
  // writes made under it are not reported to the instance step.
  if ((lockFlags & kGfxPTankLockWrite) != 0) tank->m_u32UpdatePendingFlags |= dataType | lockFlags;
  return 1;
}

// Publishes what the write locks gathered, so one call can close several locks. Until then a
// render does not see those flags.
void GfxParticleTankUnlock(GfxAtomic* atomic) {
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  if (tank == nullptr) return;
  tank->m_u32UpdateFlags |= tank->m_u32UpdatePendingFlags;
  tank->m_u32UpdatePendingFlags = 0;
}

// Clamps to the range 0 to capacity and returns the count stored: with a capacity of 100, 150
// gives 100 and -5 gives 0. A count of 0 makes the render callback skip the tank.
std::int32_t GfxParticleTankSetCount(GfxAtomic* atomic, std::int32_t count) {
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  if (tank == nullptr) return 0;
  if (count < 0) count = 0;
  if (count > tank->m_i32MaxPCount) count = tank->m_i32MaxPCount;
  tank->m_i32PCount = count;
  return count;
}

float GfxParticleTankGetMaxPointSize() { return g_fPTankMaxPointSize; }
