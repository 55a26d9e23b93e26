/*
 * Ties a level's material record to the graphics engine material it describes and runs the effect
 * its kind number selects. Load reads the record, finds the engine material through the geometry
 * and stores a back pointer in it; AfterLoad then swaps a kind the renderer cannot draw for a
 * simpler one. While drawing, SetupAtomic picks the render path, GetWorkBuffer lends vertex memory
 * to the refraction kinds and UpdateUVAnimation moves the texture matrices of kinds 5 and 6. The
 * kind bits in m_u32Flags decide how m_Effect is read, so ReleaseData must run while flags and
 * effect data still agree. Kinds 7 and 8 share one companion object and a use count across all
 * materials.
 */
#include "render/material.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/clock.h"
#include "core/math/math.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "gfx/core/engine.h"
#include "gfx/core/im3d.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/refraction_render.h"
#include "render/shader_manager.h"

namespace {

constexpr const char* kMaterialLog = "material";

// Offset of the extension in every graphics-engine material; -1 until attached.
std::int32_t g_i32MaterialExtensionOffset = -1;

// The refraction companion of the kind 7 and 8 materials. Atomic: a streamed
// sector's release (the streaming thread) clears it when its node goes while
// the main thread's drawing reads it.
std::atomic<CKBase*> g_pRefractionCompanion{nullptr};
// Uses of the companion still outstanding: Load stores the total found in the record and every
// released kind 7 or 8 material takes one off. The companion pointer is cleared when the last use
// goes.
std::atomic<std::uint32_t> g_u32RefractionUses{0};

// What an unsupported kind becomes: 10 tries 11, 11 tries 0, the others stay.
constexpr std::uint32_t kMaterialFallbacks[kMaterialKindCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 0};

using MaterialKindSwitch = void (*)(CMaterial* material, std::uint32_t toKind);
// Indexed [from][to]. The constructor fills in three pairs; an empty entry means AfterLoad leaves
// the kind as it is.
MaterialKindSwitch g_apfnKindSwitch[kMaterialKindCount][kMaterialKindCount] = {};

// Bits of coordinate set s start at bit 12 + 7 x s.
constexpr std::uint32_t kMaterialUVSetShift[2] = {12, 19};
constexpr std::uint32_t kMaterialUVTypeMask = 0x7;
// The V flag of each pair is the next bit up, so code takes it as the U mask shifted left by one.
// Type in bits 0-2, animated U and V in 3 and 4, stepped U and V in 5 and 6 fill the seven bits
// one set occupies.
constexpr std::uint32_t kMaterialUVAnimatedU = 0x8;
constexpr std::uint32_t kMaterialUVSteppedU = 0x20;

// AttachPlugin registers it for two of the three callbacks, so the slot holds null unless a
// CMaterial has claimed the engine material.
void* MaterialExtensionClear(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<CMaterial*>(object, offset) = nullptr;
  return object;
}

// A copied engine material names the same CMaterial as its source; the pointer carries no
// ownership.
void* MaterialExtensionCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  *GfxPluginData<CMaterial*>(destination, offset) = *GfxPluginData<CMaterial*>(const_cast<void*>(source), offset);
  return destination;
}

void MaterialSetExtension(GfxMaterial* material, CMaterial* owner) {
  if (material != nullptr && g_i32MaterialExtensionOffset >= 0)
    *GfxPluginData<CMaterial*>(material, g_i32MaterialExtensionOffset) = owner;
}

bool MaterialIsEnvMapKind(std::uint32_t kind) { return kind == 2 || kind == 3; }

void MaterialReleaseTexture(GfxTexture** texture) {
  if (*texture != nullptr) GfxTextureRelease(*texture);
  *texture = nullptr;
}

// The set's defaults for its animation type; only the set's data change.
void MaterialDefaultUVSet(UVAnimationSet* set, std::uint32_t type) {
  *set = UVAnimationSet{};
  switch (type) {
    // Type 2 is the frame grid. It has no scroll pause, so m_fPauseU holds the scale, and
    // StepUVAnimationSet uses m_fTimerU and m_fPauseV as its running scroll offsets.
    case 2:
      set->m_u16Columns = 1;
      set->m_u16Rows = 1;
      set->m_fPeriod = 1.0f;
      set->m_fPauseU = 1.0f;  // scale
      break;
    case 3:
      set->m_fRateU = 0.1f;  // amplitude
      set->m_fRateV = 1.0f;  // speed
      break;
    case 4:
      set->m_fRateU = 0.1f;
      set->m_fRateV = 1.0f;
      set->m_fPauseU = 0.1f;  // amplitude V
      set->m_fPauseV = 1.0f;  // speed V
      set->m_u8WaveByte = 1;
      break;
    default:
      break;
  }
}

// Reads the fields in record order, which differs by type because the types reuse the same members
// for different values. The && chain stops at the first failed read. Types 5 to 7 have no fields
// and succeed at once.
bool MaterialReadUVSetFields(CKStream* stream, UVAnimationSet* set, std::uint32_t type) {
  switch (type) {
    case 0:
    case 1:
      return stream->ReadValue(&set->m_fRateU) && stream->ReadValue(&set->m_fRateV) &&
             stream->ReadValue(&set->m_au8Steps[0]) && stream->ReadValue(&set->m_au8Steps[1]) &&
             stream->ReadValue(&set->m_fPauseU) && stream->ReadValue(&set->m_fPauseV);
    case 2:
      return stream->ReadValue(&set->m_fRateU) && stream->ReadValue(&set->m_fRateV) &&
             stream->ReadValue(&set->m_u16Columns) && stream->ReadValue(&set->m_u16Rows) &&
             stream->ReadValue(&set->m_fPeriod) && stream->ReadValue(&set->m_fPauseU);
    case 3:
      return stream->ReadValue(&set->m_fRateU) && stream->ReadValue(&set->m_fRateV);
    case 4:
      return stream->ReadValue(&set->m_fRateU) && stream->ReadValue(&set->m_fRateV) &&
             stream->ReadValue(&set->m_fPauseU) && stream->ReadValue(&set->m_fPauseV) &&
             stream->ReadValue(&set->m_u8WaveByte);
    default:
      return true;
  }
}

// One axis of a scroll. axis 0 is U, 1 is V.
void MaterialStepScrollAxis(UVAnimationSet* set, std::uint32_t axis, bool stepped, float dt, float* value) {
  const float rate = axis == 0 ? set->m_fRateU : set->m_fRateV;
  const std::uint8_t steps = set->m_au8Steps[axis];
  // A stepped axis without steps runs as not stepped: its boundary would divide by 0.
  if (!stepped || steps == 0) {
    *value = WrapUVOffset(*value + rate * dt);
    return;
  }
  float& timer = axis == 0 ? set->m_fTimerU : set->m_fTimerV;
  const float pause = axis == 0 ? set->m_fPauseU : set->m_fPauseV;
  std::uint8_t& counter = set->m_au8Counter[axis];
  std::uint8_t& pausing = set->m_au8Pausing[axis];
  // The frame that finds the timer used up clears the pause and picks the next stop, but does not
  // move. With a pause of 0.5 and dt 0.2 the timer goes 0.3, 0.1, -0.1, the fourth frame ends the
  // pause and the fifth moves again.
  if (pausing != 0) {
    if (timer > 0.0f) {
      timer -= dt;
    } else {
      pausing = 0;
      counter = counter < steps ? static_cast<std::uint8_t>(counter + 1) : 1;
    }
    return;
  }
  *value += rate * dt;
  // The end of the range is tested before the boundary: with counter equal to steps the boundary
  // is also 1, and the axis must restart at 0 rather than rest at 1. Counter 0 is left out because
  // it marks a cycle that has just restarted.
  if (counter != 0 && *value >= 1.0f) {
    counter = 0;
    pausing = 1;
    *value = 0.0f;
    timer = pause;
    return;
  }
  // The next stop is counter / steps. With 4 steps and a positive rate the axis rests at 0.25, 0.5
  // and 0.75, then reaches 1, which becomes 0 with a pause there. Setting the value to the
  // boundary itself keeps overshoot from adding up.
  const float boundary = static_cast<float>(counter) / static_cast<float>(steps);
  if (*value >= boundary) {
    pausing = 1;
    timer = pause;
    *value = boundary;
  }
  *value = WrapUVOffset(*value);
}

}  // namespace

// Brings an offset into -1 to 1, both ends included, keeping its sign: 2.5 gives 0.5, -2.5 gives
// -0.5, and 2 gives 1 rather than 0. Infinities and NaN become 0, so one bad step cannot stay in
// an offset that is carried from frame to frame.
float WrapUVOffset(float value) {
  if (!std::isfinite(value)) return 0.0f;
  // The whole steps of 1 that the add and subtract loops would take, taken at once.
  double v = value;
  if (v > 1.0) v -= std::ceil(v - 1.0);
  else if (v < -1.0) v += std::ceil(-1.0 - v);
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  return static_cast<float>(v);
}

// Expects setFlags already shifted down so that the set's type is in bits 0-2. Types 0 and 1 build
// on what the matrix holds from the last step, so it must persist between calls; types 2 to 4 work
// out the values they write from t, type 2 adding scroll offsets kept in the set.
void StepUVAnimationSet(UVAnimationSet* set, std::uint32_t setFlags, CKMatrix* matrix, float dt, float t) {
  const bool animated[2] = {(setFlags & kMaterialUVAnimatedU) != 0, (setFlags & (kMaterialUVAnimatedU << 1)) != 0};
  const bool stepped[2] = {(setFlags & kMaterialUVSteppedU) != 0, (setFlags & (kMaterialUVSteppedU << 1)) != 0};
  switch (setFlags & kMaterialUVTypeMask) {
    case 0: {
      float u = matrix->pos.x;
      float v = matrix->pos.y;
      if (animated[0]) MaterialStepScrollAxis(set, 0, stepped[0], dt, &u);
      if (animated[1]) MaterialStepScrollAxis(set, 1, stepped[1], dt, &v);
      matrix->pos = {u, v, 0.0f};
      // The matrix now carries an offset, so it may no longer be marked as identity.
      matrix->type &= ~kGfxMatrixIdentity;
      break;
    }
    case 1: {
      // Each step turns the matrix a little further by rate times dt, so the angle lives in the
      // matrix alone.
      if (animated[0]) {
        const CKVector3 axis(1.0f, 0.0f, 0.0f);
        matrix->RotateKeepPosition(&axis, set->m_fRateU * dt);
      }
      if (animated[1]) {
        const CKVector3 axis(0.0f, 1.0f, 0.0f);
        matrix->RotateKeepPosition(&axis, set->m_fRateV * dt);
      }
      break;
    }
    case 2: {
      const std::uint32_t columns = set->m_u16Columns;
      const std::uint32_t rows = set->m_u16Rows;
      if (columns == 0 || rows == 0) break;
      // Two 16-bit counts multiply without overflowing 32 bits.
      const std::uint32_t frames = columns * rows;
      std::uint32_t frame = 0;
      // A period of 0 or less shows the first frame.
      if (set->m_fPeriod > 0.0f && std::isfinite(t)) {
        const double cycles = static_cast<double>(t) / set->m_fPeriod;
        // With 4 columns, 2 rows, a period of 2 and t = 3.25, cycles is 1.625 and the fraction
        // 0.625, which gives frame 5: column 1, row 1, so u = 0.25 and v = 0.5. Frames run along a
        // row first, then to the next row.
        const double fraction = cycles - std::floor(cycles);
        frame = static_cast<std::uint32_t>(fraction * frames);
        // The fraction can round up to exactly 1, for instance for a tiny negative t, which would
        // give a frame past the last one.
        if (frame >= frames) frame = frames - 1;
      }
      float u = static_cast<float>(frame % columns) / static_cast<float>(columns);
      float v = static_cast<float>(frame / columns) / static_cast<float>(rows);
      if (animated[0]) {
        // The scroll total is kept in the set because the matrix is rebuilt from the frame number
        // on every call and cannot carry it over.
        set->m_fTimerU += set->m_fRateU * dt;
        u = WrapUVOffset(u + set->m_fTimerU);
      }
      if (animated[1]) {
        set->m_fPauseV += set->m_fRateV * dt;
        v = WrapUVOffset(v + set->m_fPauseV);
      }
      const float scale = set->m_fPauseU;
      matrix->right = {scale, 0.0f, 0.0f};
      matrix->up = {0.0f, scale, 0.0f};
      matrix->at = {0.0f, 0.0f, 0.0f};
      matrix->pos = {u, v, 0.0f};
      matrix->type = kGfxMatrixOrthogonal;
      break;
    }
    case 3:
      // A shear: U shifts in proportion to V by an amount that swings between -m_fRateU and
      // m_fRateU. The up axis then leans away from right, so the orthonormal mark has to go along
      // with the identity one.
      matrix->up = {set->m_fRateU * std::sin(t * set->m_fRateV), 1.0f, 0.0f};
      matrix->type &= ~(kGfxMatrixIdentity | kGfxMatrixOrthonormal);
      break;
    case 4:
      // Sine on U and cosine on V trace an ellipse when both speeds match. At t = 0 the offset is
      // (0, m_fPauseU), which is (0, 0.1) with the defaults.
      matrix->pos = {set->m_fRateU * std::sin(t * set->m_fRateV), set->m_fPauseU * std::cos(t * set->m_fPauseV), 0.0f};
      matrix->type &= ~kGfxMatrixIdentity;
      break;
    default:
      break;
  }
}

CMaterial::CMaterial() {
  std::memset(&m_Effect, 0, sizeof m_Effect);
  // Every construction writes the same three entries, so the table is ready before any material
  // can reach AfterLoad.
  g_apfnKindSwitch[10][11] = SwitchKeepTexture;
  g_apfnKindSwitch[10][0] = SwitchToPlain;
  g_apfnKindSwitch[11][0] = SwitchToPlain;
}

CMaterial::~CMaterial() { CMaterial::ReleaseData(); }

// Until this succeeds, FromGfxMaterial answers null and MaterialSetExtension does nothing.
bool CMaterial::AttachPlugin() {
  g_i32MaterialExtensionOffset =
      GfxMaterialRegisterPlugin(static_cast<std::int32_t>(sizeof(CMaterial*)), kMaterialPluginId,
                                MaterialExtensionClear, MaterialExtensionClear, MaterialExtensionCopy);
  return g_i32MaterialExtensionOffset >= 0;
}

CMaterial* CMaterial::FromGfxMaterial(const GfxMaterial* material) {
  if (material == nullptr || g_i32MaterialExtensionOffset < 0) return nullptr;
  return *GfxPluginData<CMaterial*>(const_cast<GfxMaterial*>(material), g_i32MaterialExtensionOffset);
}

CKBase* CMaterial::GetRefractionCompanion() { return g_pRefractionCompanion.load(); }
std::uint32_t CMaterial::GetRefractionUses() { return g_u32RefractionUses.load(); }

// The exchange hands the old pointer to one caller only, so two threads dropping at once log it
// once. The use count is left as it is.
void CMaterial::DropRefractionCompanion(const char* reason) {
  CKBase* companion = g_pRefractionCompanion.exchange(nullptr);
  if (companion == nullptr) return;
  PC_LOG(Error, kMaterialLog, "glass companion node %p dropped: %s", static_cast<void*>(companion), reason);
}

// Clears the companion only if it is still this node, so one stored meanwhile by a later load
// survives. The comparison overwrites its expected value on failure, hence the local copy.
void CMaterial::ForgetRefractionCompanion(const CKBase* node) {
  CKBase* expected = const_cast<CKBase*>(node);
  g_pRefractionCompanion.compare_exchange_strong(expected, nullptr);
}

// Frees what the current kind owns, so it needs the flags, m_Effect and m_pMaterial still intact.
// ReleaseData calls it only while the graphics engine is running.
void CMaterial::ReleaseEffectData() {
  const std::uint32_t kind = GetKind();
  if (kind == 5 || kind == 6) {
    if ((m_u32Flags & kMaterialMatricesNotOwned) == 0 && m_pMaterial != nullptr) {
      GfxMatrix* first = nullptr;
      GfxMatrix* second = nullptr;
      if (GfxMaterialEffectsGetTransforms(m_pMaterial, &first, &second) != nullptr) {
        CKMatrix::Destroy(static_cast<CKMatrix*>(first));
        if (kind == 6) CKMatrix::Destroy(static_cast<CKMatrix*>(second));
        // The effect must let go of the destroyed matrices. Kind 5 owns just the first one, so a
        // second that was found there is handed back unchanged.
        GfxMaterialEffectsSetTransforms(m_pMaterial, nullptr, kind == 6 ? nullptr : second);
      }
    }
  } else if (kind == 8) {
    MaterialReleaseTexture(&m_Effect.m_Refraction.m_pOverlay);
  } else if (kind == 10 || kind == 11) {
    MaterialReleaseTexture(&m_Effect.m_Shader.m_pTexture);
  }
  if (kind == 7 || kind == 8) {
    // With a count of 3, the first two releases only count down; the third finds 1, clears the
    // companion and leaves 0. The test against 0 keeps the unsigned count from wrapping.
    if (g_u32RefractionUses == 1) g_pRefractionCompanion = nullptr;
    if (g_u32RefractionUses > 0) --g_u32RefractionUses;
  }
}

void CMaterial::ReleaseWorkBuffers() {
  const std::uint32_t kind = GetKind();
  // Other kinds keep different data in m_Effect, so these pointers mean something for kinds 7 and
  // 8 alone.
  if (kind != 7 && kind != 8) return;
  auto& refraction = m_Effect.m_Refraction;
  if (refraction.m_pVertexWork != nullptr) FreeMemory(refraction.m_pVertexWork);
  if (refraction.m_pSecondWork != nullptr) FreeMemory(refraction.m_pSecondWork);
  refraction.m_pVertexWork = nullptr;
  refraction.m_pSecondWork = nullptr;
  refraction.m_u32WorkVertices = 0;
}

// Lends a buffer of at least vertexCount vertices that the material keeps owning. A request for
// 300 allocates, a following 200 reuses it, and 500 replaces it without copying, so callers must
// fill it anew and drop older pointers after each call. The atomic is used for the log alone.
GfxIm3DVertex* CMaterial::GetWorkBuffer(const GfxAtomic* atomic, std::uint32_t vertexCount) {
  const std::uint32_t kind = GetKind();
  if (kind != 7 && kind != 8) {
    PC_LOG(Error, kMaterialLog, "a work buffer asked of a material of kind %u", kind);
    return nullptr;
  }
  auto& refraction = m_Effect.m_Refraction;
  if (refraction.m_pVertexWork != nullptr && refraction.m_u32WorkVertices >= vertexCount)
    return refraction.m_pVertexWork;
  // Geometries of one material may differ in size: the buffer grows to the
  // largest drawn, never writing past a smaller one made for another.
  auto* grown = static_cast<GfxIm3DVertex*>(AllocMemory(std::size_t{vertexCount} * sizeof(GfxIm3DVertex)));
  // The old buffer and its size are kept on failure, so smaller requests still succeed.
  if (grown == nullptr) {
    PC_LOG(Error, kMaterialLog, "no memory for a refraction work buffer of %u vertices (atomic %p)", vertexCount,
           static_cast<const void*>(atomic));
    return nullptr;
  }
  if (refraction.m_pVertexWork != nullptr) FreeMemory(refraction.m_pVertexWork);
  refraction.m_pVertexWork = grown;
  refraction.m_u32WorkVertices = vertexCount;
  return grown;
}

void CMaterial::ReleaseData() {
  // The work buffers are the engine arena's, not the graphics engine's.
  ReleaseWorkBuffers();
  // Once the graphics engine has stopped it has given back every material,
  // texture and matrix with it: only the pointers are forgotten.
  if (GfxEngineGetState() == kGfxEngineStateStarted) {
    ReleaseEffectData();
  } else {
    const std::uint32_t kind = GetKind();
    if ((kind == 7 || kind == 8) && g_u32RefractionUses > 0 && --g_u32RefractionUses == 0)
      g_pRefractionCompanion = nullptr;
    // Cleared here so that the block below does not touch an engine material that is already gone.
    // Texture pointers in m_Effect are forgotten by the memset, which has to follow the release
    // because the release reads them.
    m_pMaterial = nullptr;
  }
  std::memset(&m_Effect, 0, sizeof m_Effect);
  if (m_pMaterial != nullptr) {
    // Another CMaterial loaded over the same engine material has replaced the back pointer, and
    // its claim must stay.
    if (FromGfxMaterial(m_pMaterial) == this) MaterialSetExtension(m_pMaterial, nullptr);
    GfxMaterialDestroy(m_pMaterial);
    m_pMaterial = nullptr;
  }
  if (m_pSurfaceParticles != nullptr) {
    FreeMemory(m_pSurfaceParticles);
    m_pSurfaceParticles = nullptr;
  }
  // What is released is no longer described by the flags.
  m_u32Flags = 0;
}

std::int32_t CMaterial::Reset(std::uint32_t mode) {
  if (m_pSurfaceParticles != nullptr) {
    if (auto* source = static_cast<CKObject*>(m_pSurfaceParticles->m_pEmitterSource)) source->Reset(mode);
    if (auto* object = static_cast<CKObject*>(m_pSurfaceParticles->m_pParticleObject)) object->Reset(mode);
  }
  return 1;
}

// Defaults go in before the fields are read, so members the type's record does not carry have
// known values. A failed read ends the loop, and for kind 6 a failure in set 1 leaves set 0
// untouched.
bool CMaterial::ReadUVSets(CKStream* stream, std::uint32_t kind) {
  // From the last set to the first: kind 6 reads set 1, then set 0.
  for (std::int32_t s = kind == 6 ? 1 : 0; s >= 0; --s) {
    const std::uint32_t type = (m_u32Flags >> kMaterialUVSetShift[s]) & kMaterialUVTypeMask;
    UVAnimationSet* set = &m_Effect.m_UV.m_aSets[s];
    MaterialDefaultUVSet(set, type);
    if (!MaterialReadUVSetFields(stream, set, type)) return false;
  }
  return true;
}

// Reads a level record in a fixed order; other modes read nothing and succeed. After the first
// failed read, complete turns false, the remaining reads are skipped and one error is logged at
// the end. The flags stay set on such a failure, so a later ReleaseData still frees what was taken
// so far.
std::int32_t CMaterial::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // A second load replaces what the first one held.
  ReleaseData();
  const std::int32_t recordAt = stream->Tell();
  CGeometry* geometry = nullptr;
  stream->ReadObjectRef(&geometry);
  if (!stream->ReadValue(&m_u32Flags)) {
    PC_LOG(Error, kMaterialLog, "material record at offset %d cut off before its flags", recordAt);
    m_u32Flags = 0;
    return 0;
  }
  const std::uint32_t kind = GetKind();
  // The kind indexes the fallback and switch tables. Zeroing the flags makes a later release treat
  // the material as kind 0, which owns no effect data.
  if (kind >= kMaterialKindCount) {
    PC_LOG(Error, kMaterialLog, "material record at offset %d: effect kind %u has no table row", recordAt, kind);
    m_u32Flags = 0;
    return 0;
  }
  GfxGeometry* gfxGeometry = geometry != nullptr ? geometry->GetGfxGeometry() : nullptr;
  // The first material of the geometry's list is the one described. Without it reading goes on to
  // the end of the record, and the load fails only there, so the stream is not left in the middle.
  if (gfxGeometry != nullptr && gfxGeometry->m_MatList.m_i32NumMaterials > 0)
    m_pMaterial = GfxMaterialListGet(&gfxGeometry->m_MatList, 0);
  if (m_pMaterial != nullptr) {
    MaterialSetExtension(m_pMaterial, this);
    GfxMaterialAddRef(m_pMaterial);
  }
  // Ownership passes to the effect, where ReleaseEffectData looks the matrices up again. If that
  // fails, loading continues without them and UpdateUVAnimation skips the missing matrix.
  if ((kind == 5 || kind == 6) && (m_u32Flags & kMaterialMatricesNotOwned) == 0 && m_pMaterial != nullptr) {
    CKMatrix* first = CKMatrix::Create();
    CKMatrix* second = kind == 6 ? CKMatrix::Create() : nullptr;
    if (first == nullptr || (kind == 6 && second == nullptr) ||
        GfxMaterialEffectsSetTransforms(m_pMaterial, first, second) == nullptr) {
      // Matrices the effect does not hold would be nobody's to destroy.
      PC_LOG(Warn, kMaterialLog, "material record at offset %d: no texture-coordinate transform to animate", recordAt);
      if (first != nullptr) CKMatrix::Destroy(first);
      if (second != nullptr) CKMatrix::Destroy(second);
    }
  }
  bool complete = true;
  if (kind == 7 || kind == 8) {
    CKBase* companion = nullptr;
    std::uint32_t uses = 0;
    stream->ReadObjectRef(&companion);
    complete = stream->ReadValue(&uses) && stream->ReadValue(&m_Effect.m_Refraction.m_fStrength);
    // Every such record carries the shared companion: the last one read wins.
    g_pRefractionCompanion = companion;
    // The record holds the whole count, so it replaces the old one instead of adding to it.
    g_u32RefractionUses = uses;
    if (complete && kind == 8) {
      complete = stream->ReadValue(&m_Effect.m_Refraction.m_fCoefficient);
      if (complete) stream->ReadTextureRef(&m_Effect.m_Refraction.m_pOverlay, true);
    }
  }
  if (complete && (m_u32Flags & kMaterialUVAnimation) != 0 && (kind == 5 || kind == 6))
    complete = ReadUVSets(stream, kind);
  // The alpha reference bytes are stored at full array length whatever the layer count says, so
  // all of them must be read to stay in step with the record.
  if (complete && kind == 9) {
    complete = stream->ReadValue(&m_Effect.m_Layers.m_u8Count) &&
               stream->Read(m_Effect.m_Layers.m_au8AlphaRefs, kMaterialMaxAlphaLayers) ==
                   static_cast<std::int32_t>(kMaterialMaxAlphaLayers);
    if (complete && m_Effect.m_Layers.m_u8Count > kMaterialMaxAlphaLayers) {
      PC_LOG(Error, kMaterialLog, "material record at offset %d: %u alpha layers, at most %u", recordAt,
             m_Effect.m_Layers.m_u8Count, kMaterialMaxAlphaLayers);
      m_Effect.m_Layers.m_u8Count = 0;
      return 0;
    }
  } else if (complete && kind == 10) {
    auto& shader = m_Effect.m_Shader;
    complete = stream->ReadValue(&shader.m_au8Bytes[2]) && stream->ReadValue(&shader.m_au8Bytes[0]) &&
               stream->ReadValue(&shader.m_au8Bytes[1]) && stream->ReadValue(&shader.m_au32Words[0]);
    if (complete) stream->ReadTextureRef(&shader.m_pTexture, true);
    complete = complete && stream->ReadValue(&shader.m_au32Words[1]);
  } else if (complete && kind == 11) {
    stream->ReadTextureRef(&m_Effect.m_Shader.m_pTexture, true);
  }
  if (complete && (m_u32Flags & kMaterialSurfaceParticles) != 0) {
    auto* particles = static_cast<MaterialSurfaceParticles*>(AllocMemory(sizeof(MaterialSurfaceParticles)));
    if (particles == nullptr) {
      PC_LOG(Error, kMaterialLog, "material record at offset %d: no memory for its surface particles", recordAt);
      return 0;
    }
    *particles = MaterialSurfaceParticles{this, nullptr, nullptr, 0, 0.0f, 0.0f, 0};
    // Stored before its fields are read, so that ReleaseData frees the block even when the record
    // ends inside it.
    m_pSurfaceParticles = particles;
    complete = stream->ReadValue(&particles->m_u32Mode) && stream->ReadValue(&particles->m_fNear) &&
               stream->ReadValue(&particles->m_fFar) && stream->ReadValue(&particles->m_u32Value);
    if (complete) {
      stream->ReadObjectRef(&particles->m_pEmitterSource);
      stream->ReadObjectRef(&particles->m_pParticleObject);
    }
  }
  complete = complete && stream->ReadValue(&m_fDistance);
  if (!complete) {
    PC_LOG(Error, kMaterialLog, "material record at offset %d cut off (kind %u)", recordAt, kind);
    return 0;
  }
  if (m_pMaterial == nullptr) {
    PC_LOG(Error, kMaterialLog, "material record at offset %d: its geometry gives no material", recordAt);
    return 0;
  }
  return 1;
}

// With the pipeline switch on, the shader manager decides for every kind. Otherwise kinds 0 to 9
// count as supported, and 10 and 11 do not.
bool CMaterial::IsEffectKindSupported(std::uint32_t kind) {
  const CShaderManager* shaders = CShaderManager::Get();
  if (shaders != nullptr && shaders->IsPipelineSwitchOn()) return shaders->IsShaderLevelSupported(kind);
  return kind < 10;
}

// With the pipeline switch off, kind 10 tries 11, which is unsupported, and then settles on 0.
// Kinds that fall back to themselves would loop forever, so the number of tries is bounded and
// such a kind is returned even if unsupported.
std::uint32_t CMaterial::SelectFallbackKind(std::uint32_t kind) {
  std::uint32_t candidate = kMaterialFallbacks[kind % kMaterialKindCount];
  for (std::uint32_t tries = 1; tries < kMaterialKindCount && !IsEffectKindSupported(candidate); ++tries)
    candidate = kMaterialFallbacks[candidate];
  return candidate;
}

void CMaterial::SwitchKeepTexture(CMaterial* material, std::uint32_t toKind) {
  if ((material->m_u32Flags & kMaterialFellBack) == 0) return;
  // The kind 10 texture is the kind 11 texture: the effect data stay.
  material->m_u32Flags = (material->m_u32Flags & ~kMaterialKindMask) | (toKind << kMaterialKindShift);
}

// The texture must be released before the kind bits are cleared: ReleaseEffectData frees it for
// kinds 10 and 11 only and would pass over it once the kind is 0.
void CMaterial::SwitchToPlain(CMaterial* material, std::uint32_t toKind) {
  (void)toKind;
  if ((material->m_u32Flags & kMaterialFellBack) == 0) return;
  MaterialReleaseTexture(&material->m_Effect.m_Shader.m_pTexture);
  if (material->m_pMaterial != nullptr) material->m_pMaterial->m_SurfaceProps.m_fSpecular = 0.0f;
  material->m_u32Flags &= ~kMaterialKindMask;
}

std::int32_t CMaterial::AfterLoad(std::uint32_t mode) {
  // The surface-particle record's own after-load step does nothing.
  const std::uint32_t kind = GetKind();
  // The work buffers start again at the next draw (freed, should an earlier
  // draw have made them).
  ReleaseWorkBuffers();
  if (mode == kModeLevel && kind < kMaterialKindCount && !IsEffectKindSupported(kind)) {
    m_u32Flags |= kMaterialFellBack;
    const std::uint32_t chosen = SelectFallbackKind(kind);
    // An unsupported kind without an entry, such as 3, which falls back to itself, is marked as
    // fallen back but keeps its kind.
    if (MaterialKindSwitch change = g_apfnKindSwitch[kind][chosen]) change(this, chosen);
  }
  return 1;
}

std::int32_t CMaterial::SetTexture(GfxTexture* texture) {
  if (m_pMaterial != nullptr && m_pMaterial->m_pTexture != texture) GfxMaterialSetTexture(m_pMaterial, texture);
  return 1;
}

GfxTexture* CMaterial::GetEffectTexture() const {
  const std::uint32_t kind = GetKind();
  if (MaterialIsEnvMapKind(kind)) return m_pMaterial != nullptr ? GfxMaterialEffectsGetEnvMapTexture(m_pMaterial) : nullptr;
  // Only kind 8 has an overlay; the other kinds' data hold no texture there.
  return kind == 8 ? m_Effect.m_Refraction.m_pOverlay : nullptr;
}

// Kinds 2 and 3 keep the coefficient in the engine's effect data, kind 8 in m_Effect; for other
// kinds the value is dropped. GetEnvMapCoefficient reads from the same places and answers 0
// elsewhere.
void CMaterial::SetEffectCoefficient(float value) {
  const std::uint32_t kind = GetKind();
  if (MaterialIsEnvMapKind(kind)) {
    if (m_pMaterial != nullptr) GfxMaterialEffectsSetEnvMapCoefficient(m_pMaterial, value);
  } else if (kind == 8) {
    m_Effect.m_Refraction.m_fCoefficient = value;
  }
}

float CMaterial::GetEnvMapCoefficient() const {
  const std::uint32_t kind = GetKind();
  if (MaterialIsEnvMapKind(kind)) return m_pMaterial != nullptr ? GfxMaterialEffectsGetEnvMapCoefficient(m_pMaterial) : 0.0f;
  return kind == 8 ? m_Effect.m_Refraction.m_fCoefficient : 0.0f;
}

void CMaterial::GetUVTransformMatrices(GfxMatrix** first, GfxMatrix** second) const {
  // Cleared first so that callers get null rather than leftovers when there is no engine material.
  if (first != nullptr) *first = nullptr;
  if (second != nullptr) *second = nullptr;
  if (m_pMaterial != nullptr) GfxMaterialEffectsGetTransforms(m_pMaterial, first, second);
}

GfxMatrix* CMaterial::GetUVTransformMatrix() const { return GetUVTransform(0); }
GfxMatrix* CMaterial::GetSecondUVTransformMatrix() const { return GetUVTransform(1); }

GfxMatrix* CMaterial::GetUVTransform(std::uint32_t index) const {
  GfxMatrix* matrices[2] = {nullptr, nullptr};
  GetUVTransformMatrices(&matrices[0], &matrices[1]);
  return index < 2 ? matrices[index] : nullptr;
}

void CMaterial::SetUVTransforms(GfxMatrix* first, GfxMatrix* second) {
  if (m_pMaterial != nullptr) GfxMaterialEffectsSetTransforms(m_pMaterial, first, second);
}

// Takes the leading bytes of m_Effect as a float without asking the kind, so the answer depends on
// which member comes first in that kind's data.
float CMaterial::GetStrength() const {
  float strength = 0.0f;
  std::memcpy(&strength, &m_Effect, sizeof strength);
  return strength;
}

void CMaterial::SetupAtomic(GfxAtomic* atomic, std::uint32_t kind) {
  if (atomic == nullptr) return;
  // A pipeline installed by the shader manager takes over completely, and the choices by kind
  // below do not apply.
  if (CShaderManager* shaders = CShaderManager::Get())
    if (shaders->InstallAtomicPipeline(atomic)) return;
  // Kinds up to 6 leave the atomic's render callback and pipeline as they are, and so do 10 and
  // 11, which match neither branch below.
  if (kind <= 6) return;
  if (kind == 7 || kind == 8) {
    atomic->m_pfnRender = RefractionRenderAtomic;
  } else if (kind == 9) {
    if (atomic->m_pGeometry != nullptr && GfxSkinGeometryGetSkin(atomic->m_pGeometry) != nullptr)
      GfxSkinAtomicSetType(atomic, 1);
    else
      atomic->m_pPipeline = nullptr;
    atomic->m_pfnRender = GfxAtomicDefaultRenderCallback;
  }
}

void CMaterial::UpdateUVAnimation(CKClock* clock) {
  // Nothing moves unless the clock is running, so scroll offsets, pause timers and angles hold
  // still while it is stopped.
  if (clock == nullptr || clock->GetMode() != kClockRunning || m_pMaterial == nullptr) return;
  const std::uint32_t kind = GetKind();
  if (kind != 5 && kind != 6) return;
  GfxMatrix* matrices[2] = {nullptr, nullptr};
  GetUVTransformMatrices(&matrices[0], &matrices[1]);
  const float dt = clock->GetFrameLength();
  const float t = clock->GetGameTime();
  for (std::uint32_t s = 0; s < (kind == 6 ? 2u : 1u); ++s) {
    // Kinds 5 and 6 with matrices not their own may have none.
    if (matrices[s] == nullptr) continue;
    // The shift brings the set's own seven bits to the bottom: for set 1, flag bit 22 becomes bit
    // 3, animated U. Higher bits remain but are masked out by the step.
    StepUVAnimationSet(&m_Effect.m_UV.m_aSets[s], m_u32Flags >> kMaterialUVSetShift[s], static_cast<CKMatrix*>(matrices[s]),
                       dt, t);
  }
}

void CMaterial::RunKindUpdate(CKClock* clock) {
  const std::uint32_t kind = GetKind();
  if (kind == 5 || kind == 6) UpdateUVAnimation(clock);
}
