// CParticleGeometry: a geometry holding a particle tank read with its record,
// or an atomic with particle emitters whose tank the emitters make.
#include <cmath>
#include <cstring>

#include "core/math/math.h"
#include "core/io/stream.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/render_pass.h"
#include "render/renderer.h"

namespace {

constexpr const char* kParticleGeometryLog = "geometry";

// Bits of a tank's m_u32UpdateFlags. ReadTank raises the first on a new tank before filling its
// arrays; the second goes up whenever blend factors are written into a tank's info.
constexpr std::uint32_t kParticleTankDataChanged = 0x800000;
constexpr std::uint32_t kParticleTankBlendGiven = 0x10000000;
// Draw sets the first value while the particles render and the second when they are done.
constexpr std::uint32_t kParticleCullNone = 1;
constexpr std::uint32_t kParticleCullBack = 2;

// Bytes per particle of the arrays of flag bits 0-8, in bit order.
constexpr std::uint32_t kParticleArrayBytes[9] = {12, 4, 8, 64, 12, 4, 16, 16, 32};
// The nine flag bits that name a per-particle array; the bits above them name single settings of
// the whole tank.
constexpr std::uint32_t kParticleArrayBits = 0x1FF;

// The emitter list's tank record (property 6), or null.
PrtTankRecord* ParticleEmitterTankRecord(GfxAtomic* atomic) {
  // The record's place depends on the emitter class, so its offset comes from the class's property
  // table. An atomic without emitters, a list without a class and a class without a table all
  // answer null.
  PrtEmitter* list = atomic != nullptr ? PrtAtomicGetEmitters(atomic) : nullptr;
  if (list == nullptr) return nullptr;
  const PrtPropertyTable* table = list->m_pClass != nullptr ? list->m_pClass->m_pTable : nullptr;
  return table != nullptr ? PrtRecord<PrtTankRecord>(list, PrtPropertyOffset(table, kPrtEmitterPropTank)) : nullptr;
}

bool ParticleIsTank(const GfxAtomic* atomic) { return atomic != nullptr && GfxParticleTankAtomicHasTank(atomic) != 0; }

}  // namespace

// The qualified call releases the atomic under this class's lock, before the base destructor
// starts.
CParticleGeometry::~CParticleGeometry() { CParticleGeometry::ReleaseData(); }

void CParticleGeometry::ReleaseData() {
  // Held until the function returns, so the atomic is destroyed while the lock is still taken.
  CKUpdateAndExtractLock lock;
  CGeometry::ReleaseData();
}

std::int32_t CParticleGeometry::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // One lock covers the whole load, including the emitter run in GetGfxGeometry and the filling of
  // the tank in ReadTank.
  CKUpdateAndExtractLock lock;
  if (!LoadGeometryRecord(stream)) return 0;
  if (!stream->ReadValue(&m_u32ParticleFlags)) {
    PC_LOG(Error, kParticleGeometryLog, "particle geometry record cut off before its data flags (offset %d)",
           stream->Tell());
    return 0;
  }
  if ((m_u32RenderFlags & kGeometryNoAtomic) == 0) {
    // The atomic came with the record: an emitter atomic gets its tank now.
    GetGfxGeometry();
    // The load succeeds even when no tank came out of the emitters. GetGfxGeometry tries again on
    // a later call while the record's tank is null.
    return 1;
  }
  return ReadTank(stream);
}

// Checks the header against the stream, makes the tank, fills its arrays and constant settings,
// then gives it texture and blending. The order of reads is the record's order and cannot change.
std::int32_t CParticleGeometry::ReadTank(CKStream* stream) {
  const std::int32_t tankAt = stream->Tell();
  std::uint32_t header[3] = {0, 0, 0};  // data format, live count, capacity
  GfxSphere sphere{};
  // ReadWords answers bytes, so three whole words are 12.
  if (stream->ReadWords(header, 3) != 12 || !stream->ReadValue(&sphere.m_Center.x) ||
      !stream->ReadValue(&sphere.m_Center.y) || !stream->ReadValue(&sphere.m_Center.z) ||
      !stream->ReadValue(&sphere.m_fRadius)) {
    PC_LOG(Error, kParticleGeometryLog, "particle tank at offset %d cut off", tankAt);
    return 0;
  }
  const std::uint32_t capacity = header[2];
  // Every array the flags name must fit in what the stream holds.
  std::uint64_t arrayBytes = 0;
  // With bits 0 and 2 set a particle takes 12 + 8 = 20 bytes, so 100 particles need 2000. The sum
  // is 64-bit because all nine arrays take 168 bytes a particle, which would wrap 32 bits beyond
  // some 25.5 million particles.
  for (std::uint32_t bit = 0; bit < 9; ++bit)
    if ((m_u32ParticleFlags & (1u << bit)) != 0) arrayBytes += static_cast<std::uint64_t>(capacity) * kParticleArrayBytes[bit];
  // The upper limit keeps the capacity positive when it is cast to the signed count that
  // GfxParticleTankCreate takes. An empty tank is refused too.
  if (capacity == 0 || capacity > 0x7FFFFFFFu ||
      arrayBytes > static_cast<std::uint64_t>(stream->GetRemaining())) {
    PC_LOG(Error, kParticleGeometryLog, "particle tank at offset %d: capacity %u does not fit the record", tankAt,
           capacity);
    return 0;
  }
  GfxAtomic* tank = GfxParticleTankCreate(static_cast<std::int32_t>(capacity), header[0], 0);
  if (tank == nullptr) {
    PC_LOG(Error, kParticleGeometryLog, "particle tank at offset %d: no tank of %u particles", tankAt, capacity);
    return 0;
  }
  // The geometry owns the tank from here on, before its arrays are read, so ReleaseData still
  // finds it when the record turns out to be cut short.
  m_pAtomic = tank;
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  info->m_u32UpdateFlags |= kParticleTankDataChanged;
  // A live count above the capacity is clamped.
  GfxParticleTankSetCount(tank, static_cast<std::int32_t>(header[1] > capacity ? capacity : header[1]));
  // The record's sphere serves as both local and world sphere, as in GetWorldBoundingSphere.
  // Clearing the two dirty bits marks both as current, so they are not taken for stale and worked
  // out again.
  tank->m_BoundingSphere = sphere;
  tank->m_WorldBoundingSphere = sphere;
  tank->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  tank->m_Object.m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(tank->m_Object.m_Header.m_u8PrivateFlags & ~kGfxAtomicPrivateWorldBoundDirty);

  // The first short read turns this false and stops the later reads, but control still reaches the
  // unlock below.
  bool complete = true;
  for (std::uint32_t bit = 0; bit < 9 && complete; ++bit) {
    if ((m_u32ParticleFlags & (1u << bit)) == 0) continue;
    const std::uint32_t elementBytes = kParticleArrayBytes[bit];
    GfxPTankLockStruct lock{nullptr, 0};
    const bool locked = GfxParticleTankLock(tank, &lock, 1u << bit, kGfxPTankLockWrite) != 0 && lock.m_pData != nullptr;
    if (!locked) {
      // An array the tank lacks is read into nothing: the record stays in step.
      complete = stream->Skip(static_cast<std::int32_t>(capacity * elementBytes));
      continue;
    }
    // The full element is read from the stream but no more than one stride is stored. With a
    // stride of 8 and a 12-byte element, 8 bytes are kept, so the write does not run into the next
    // particle's slot.
    const std::uint32_t copy = lock.m_i32Stride > 0 && static_cast<std::uint32_t>(lock.m_i32Stride) < elementBytes
                                   ? static_cast<std::uint32_t>(lock.m_i32Stride)
                                   : elementBytes;
    // Large enough for the biggest entry of kParticleArrayBytes, 64; a larger entry there needs a
    // larger buffer here.
    std::uint8_t element[64];
    // The record holds an element for the whole capacity, not just for the live particles.
    for (std::uint32_t i = 0; i < capacity && complete; ++i) {
      complete = stream->Read(element, static_cast<std::int32_t>(elementBytes)) == static_cast<std::int32_t>(elementBytes);
      if (complete) std::memcpy(lock.m_pData + static_cast<std::size_t>(i) * static_cast<std::size_t>(lock.m_i32Stride), element, copy);
    }
  }
  // The constant settings, where the tank keeps them: the first is the
  // constant size, the second the constant rotation, the third the corner
  // colours, the texture window the corner texture coordinates.
  auto readInto = [&](void* field, std::int32_t bytes) {
    // Does nothing after a failed read, so the first failure sticks and the calls below need no
    // test of their own.
    if (complete) complete = stream->Read(field, bytes) == bytes;
  };
  if ((m_u32ParticleFlags & 0x200) != 0) readInto(info->m_afSize, 8);
  if ((m_u32ParticleFlags & 0x400) != 0) readInto(&info->m_Colour, 4);
  if ((m_u32ParticleFlags & 0x800) != 0 && complete) complete = static_cast<CKMatrix*>(&info->m_Matrix)->Load(stream);
  if ((m_u32ParticleFlags & 0x1000) != 0) readInto(&info->m_fRotate, 4);
  if ((m_u32ParticleFlags & 0x2000) != 0) readInto(info->m_aVtxColour, 16);
  if ((m_u32ParticleFlags & 0x4000) != 0) readInto(info->m_afVtxTexCoords, 16);
  // Both texture window bits fill the same field, the one above just its first 16 bytes. With both
  // set, 48 bytes leave the stream and the second read replaces the first.
  if ((m_u32ParticleFlags & 0x8000) != 0) readInto(info->m_afVtxTexCoords, 32);
  // One unlock ends the locks of all arrays. It comes before the test of complete so that a record
  // cut short does not leave the tank locked.
  if ((m_u32ParticleFlags & kParticleArrayBits) != 0) UnlockTank();
  if (!complete) {
    PC_LOG(Error, kParticleGeometryLog, "particle tank at offset %d: its data are cut off", tankAt);
    return 0;
  }
  GfxTexture* texture = nullptr;
  // Read even when the tank has no material to take the texture, so that the stream ends up past
  // the record.
  stream->ReadTextureRef(&texture, false);
  if (tank->m_pGeometry != nullptr && tank->m_pGeometry->m_MatList.m_i32NumMaterials > 0)
    GfxMaterialSetTexture(GfxMaterialListGet(&tank->m_pGeometry->m_MatList, 0), texture);
  SetTankBlending(tank);
  return 1;
}

// Turns the blend mode of the render flags into the tank's own settings. Mode 2 gives vertex alpha
// 1, source 5 and destination 2; mode 0 gives vertex alpha 0, source 2 and destination 1. The mode
// is a two-bit field, so it stays within the four table rows.
void CParticleGeometry::SetTankBlending(GfxAtomic* tank) {
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  if (info == nullptr) return;
  const std::uint32_t mode = GetBlendMode();
  info->m_i32VertexAlpha = mode != 0 ? 1 : 0;
  info->m_i32SrcBlend = kGeometryBlendFactors[mode][0];
  info->m_i32DstBlend = kGeometryBlendFactors[mode][1];
  info->m_u32UpdateFlags |= kParticleTankBlendGiven;
}

void CParticleGeometry::Draw(CKClock* clock) {
  (void)clock;
  if (m_pAtomic == nullptr) return;
  const std::uint32_t fog = BeginFog();
  // Particles are drawn from both sides. Afterwards the state is set to back culling outright, not
  // to a saved value as with fog, so callers get back culling whatever was set before.
  RenderPassSetState(kGfxRenderStateCullMode, kParticleCullNone);
  if (m_pAtomic->m_pfnRender != nullptr) m_pAtomic->m_pfnRender(m_pAtomic);
  RenderPassSetState(kGfxRenderStateCullMode, kParticleCullBack);
  EndFog(fog);
}

void CParticleGeometry::SelectPass() {
  const std::uint32_t mode = GetBlendMode();
  // In layer 0 additive particles (index 7) get pass 14 and the others (index 6) pass 13. In
  // layers 1 and 2 both indices name the same pass, 21 and 4. A fixed pass is left as it was
  // loaded.
  if ((m_u32RenderFlags & kGeometryPassFixed) == 0) SetPassFromTable(mode == 2 ? 7 : 6);
  if (m_pAtomic == nullptr) return;
  if (PrtAtomicGetEmitters(m_pAtomic) != nullptr) {
    // With this bit clear, GetWorldBoundingSphere goes through CGeometry, which follows the node's
    // frame.
    m_u32RenderFlags &= ~kGeometryOwnSphere;
    PrtTankRecord* record = ParticleEmitterTankRecord(m_pAtomic);
    if (record == nullptr) return;
    // The record takes the factors even when the emitters have not made a tank yet; a tank that
    // exists gets its own copy as well.
    record->m_i32SrcBlend = kGeometryBlendFactors[mode][0];
    record->m_i32DstBlend = kGeometryBlendFactors[mode][1];
    if (GfxParticleTankInfo* info = record->m_pTank ? GfxParticleTankGetData(record->m_pTank) : nullptr) {
      info->m_i32SrcBlend = record->m_i32SrcBlend;
      info->m_i32DstBlend = record->m_i32DstBlend;
      info->m_u32UpdateFlags |= kParticleTankBlendGiven;
    }
  } else if (ParticleIsTank(m_pAtomic)) {
    // A loaded tank's sphere is used as it stands, with no transform by the node.
    m_u32RenderFlags |= kGeometryOwnSphere;
    SetTankBlending(m_pAtomic);
  }
}

// Particles report themselves translucent at full alpha without an alpha test, even in blend mode
// 0; just the blend mode depends on the flags.
void CParticleGeometry::GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                         std::uint32_t* blendMode) {
  *translucent = 1;
  *alpha = 255;
  *alphaTest = 0;
  *blendMode = GetBlendMode();
}

const GfxSphere* CParticleGeometry::GetWorldBoundingSphere(CSGMovable* node) {
  if (m_pAtomic == nullptr) return nullptr;
  if ((m_u32RenderFlags & kGeometryOwnSphere) == 0) return CGeometry::GetWorldBoundingSphere(node);
  // Copied on each call, so a sphere that RecomputeBounds has renewed is picked up at once. The
  // node is not consulted on this path.
  m_pAtomic->m_WorldBoundingSphere = m_pAtomic->m_BoundingSphere;
  m_pAtomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  m_pAtomic->m_Object.m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(m_pAtomic->m_Object.m_Header.m_u8PrivateFlags & ~kGfxAtomicPrivateWorldBoundDirty);
  return &m_pAtomic->m_WorldBoundingSphere;
}

GfxGeometry* CParticleGeometry::GetGfxGeometry() {
  if (m_pAtomic == nullptr) return nullptr;
  if (ParticleIsTank(m_pAtomic)) return m_pAtomic->m_pGeometry;
  PrtTankRecord* record = ParticleEmitterTankRecord(m_pAtomic);
  if (record == nullptr) return nullptr;
  if (record->m_pTank == nullptr) {
    // The emitters run once to make their tank: no emission, no behaviour
    // but the tank's, and a frame of their own when the atomic has none.
    PrtEmitter* list = PrtAtomicGetEmitters(m_pAtomic);
    // Bits 3 to 6 are cleared and bit 1 is set for this one update: flags of 0x79 run as 0x03 and
    // are put back as 0x79.
    const std::uint32_t savedFlags = list->m_u32Flags;
    list->m_u32Flags = (savedFlags & ~0x78u) | 0x2u;
    GfxFrame* temporary = nullptr;
    if (GfxAtomicGetFrame(m_pAtomic) == nullptr) {
      temporary = GfxFrameCreate();
      if (temporary != nullptr) GfxAtomicSetFrame(m_pAtomic, temporary);
    }
    PrtUpdateRecord update{0.0f};
    PrtAtomicUpdateEmitters(m_pAtomic, &update);
    list->m_u32Flags = savedFlags;
    if (temporary != nullptr) {
      // Detached before it is destroyed, so the atomic keeps no pointer to a dead frame.
      GfxAtomicSetFrame(m_pAtomic, nullptr);
      GfxFrameDestroy(temporary);
    }
  }
  // Tested again because the update may have made no tank.
  return record->m_pTank != nullptr ? record->m_pTank->m_pGeometry : nullptr;
}

bool CParticleGeometry::IsDrawable() {
  if (m_pAtomic == nullptr) return false;
  // An atomic with emitters counts as drawable even while it has no particles.
  if (!ParticleIsTank(m_pAtomic)) return true;
  const GfxParticleTankInfo* info = GfxParticleTankGetData(m_pAtomic);
  return info != nullptr && info->m_i32PCount > 0;
}

void CParticleGeometry::UnlockTank() {
  if (ParticleIsTank(m_pAtomic)) GfxParticleTankUnlock(m_pAtomic);
}

void CParticleGeometry::RecomputeBounds() {
  if (!ParticleIsTank(m_pAtomic)) return;
  const GfxParticleTankInfo* info = GfxParticleTankGetData(m_pAtomic);
  // The smaller of the two counts bounds the reads below to the arrays' length.
  std::int32_t count = info->m_i32PCount < info->m_i32MaxPCount ? info->m_i32PCount : info->m_i32MaxPCount;
  GfxPTankLockStruct lock{nullptr, 0};
  if (count > 0 && (GfxParticleTankLock(m_pAtomic, &lock, kGfxPTankPosition, kGfxPTankLockRead) == 0 ||
                    lock.m_pData == nullptr))
    count = 0;
  if (count <= 0) {
    // No live particles, or a lock that fails, leaves a sphere of radius 0 at the origin.
    m_pAtomic->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, 0.0f};
    return;
  }
  auto position = [&](std::int32_t i) {
    GfxV3d p;
    std::memcpy(&p, lock.m_pData + static_cast<std::size_t>(i) * static_cast<std::size_t>(lock.m_i32Stride), sizeof p);
    return p;
  };
  // The box starts at the first particle rather than at zero, which would pull the origin into it.
  GfxV3d low = position(0);
  GfxV3d high = low;
  for (std::int32_t i = 1; i < count; ++i) {
    const GfxV3d p = position(i);
    low = {std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
    high = {std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
  }
  // The centre is the middle of the box, not the average position, so a dense cluster does not
  // shift it. A second pass then finds the farthest particle. For particles at x = 0 and x = 10
  // the centre is 5, the squared radius 25 and the final radius (5 + 1) x 1.1 = 6.6.
  const GfxV3d centre = {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
  float radiusSq = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxV3d p = position(i);
    const float x = p.x - centre.x, y = p.y - centre.y, z = p.z - centre.z;
    radiusSq = std::fmax(radiusSq, x * x + y * y + z * z);
  }
  // Only after the last call of position, which reads the locked array.
  GfxParticleTankUnlock(m_pAtomic);
  m_pAtomic->m_BoundingSphere = GfxSphere{centre, (std::sqrt(radiusSq) + 1.0f) * 1.1f};
  m_pAtomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
}
