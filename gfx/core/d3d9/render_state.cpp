/*
 * Filters the engine's render, texture-stage and sampler state changes so that repeated values do
 * not reach the device. Setters compare with an engine-side mirror or cache and send the gathered
 * draw before a change, since it belongs to the old state. Render and stage states wait in dirty
 * lists until GfxD3D9FlushRenderStates, whereas textures, sampler states and the material go to
 * the device at once. Getters answer from the mirror or the caches, not from the device. A new
 * device needs the defaults set first; the restore function sends the mirror again after the
 * device has lost its state.
 */
#include "gfx/core/d3d9/render_state.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/pending_draw.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// These are array sizes, so the valid indices end one below them: render states at 209, stage
// states at 32, sampler states at 13. The setters ignore anything beyond.
constexpr std::uint32_t kRenderStates = 210;
constexpr std::uint32_t kStages = 8;
constexpr std::uint32_t kStageStates = 33;
constexpr std::uint32_t kSamplerStates = 14;
// Marks a shadow whose device value is unknown. It is also a possible state value, so ResetCaches
// starts the states that need 0xFFFFFFFF at 0 instead.
constexpr std::uint32_t kUnsetValue = 0xFFFFFFFFu;

// The wanted value, and whether the state is already in the dirty list. The flag keeps a state
// from being listed twice, so a list with one entry per state cannot overflow.
struct CachedValue {
  std::uint32_t m_u32Value;
  std::uint32_t m_u32Dirty;
};

// A stage state is listed as a pair because the flush needs both numbers for the device call.
struct StageDirty {
  std::uint32_t m_u32Stage;
  std::uint32_t m_u32State;
};

// What the engine last asked for on one texture stage.
struct StageRecord {
  GfxRaster* m_pRaster;
  std::uint32_t m_u32AddressU;
  std::uint32_t m_u32AddressV;
  std::uint32_t m_u32Filter;
  std::uint32_t m_u32BorderColour;
  std::uint32_t m_u32MaxAnisotropy;
};

// What the material was last built from, compared with memcmp. The members are 4-byte values
// without padding between them; a member that brought padding in could make equal inputs compare
// as different.
struct MaterialInputs {
  float m_fDiffuse;
  float m_fAmbient;
  std::uint32_t m_u32Colour;
  std::uint32_t m_u32Flags;  // & (modulate | prelit)
  float m_afLight[3];
};

// Holds three layers: the wanted values with their dirty lists, shadows of what the device was
// last sent, and the mirror of engine state. ResetCaches clears the first two and the material but
// leaves the mirror alone, which is what lets GfxD3D9RestoreRenderStates rebuild the rest from it.
struct RenderStateCache {
  CachedValue m_aRenderStates[kRenderStates];
  std::uint32_t m_aRenderStateDevice[kRenderStates];
  std::uint32_t m_aRenderStateDirty[kRenderStates];
  std::uint32_t m_u32NumRenderStateDirty;

  CachedValue m_aStageStates[kStages * kStageStates];
  std::uint32_t m_aStageStateDevice[kStages * kStageStates];
  StageDirty m_aStageStateDirty[kStages * kStageStates];
  std::uint32_t m_u32NumStageStateDirty;

  std::uint32_t m_aSamplerStates[kStages * kSamplerStates];

  // Engine-state mirror.
  StageRecord m_aStages[kStages];
  std::int32_t m_i32ZTest;
  std::int32_t m_i32ZWrite;
  std::uint32_t m_u32ShadeMode;
  std::uint32_t m_u32SrcBlend;
  std::uint32_t m_u32DestBlend;
  std::int32_t m_i32VertexAlpha;
  std::int32_t m_i32TextureAlpha;
  std::int32_t m_i32AlphaTestWanted;
  std::uint32_t m_u32AlphaFunction;
  std::int32_t m_i32FogEnable;
  std::uint32_t m_u32FogType;
  float m_fFogDensity;
  std::uint32_t m_u32FogColour;
  std::uint32_t m_u32CullMode;
  std::int32_t m_i32StencilEnable;
  std::uint32_t m_u32StencilFail;
  std::uint32_t m_u32StencilZFail;
  std::uint32_t m_u32StencilPass;
  std::uint32_t m_u32StencilFunction;
  std::uint32_t m_u32StencilRef;
  std::uint32_t m_u32StencilMask;
  std::uint32_t m_u32StencilWriteMask;

  D3DMATERIAL9 m_Material;
  MaterialInputs m_MaterialInputs;
  bool m_bMaterialValid;
};

// Starts as zeros, which reads as a device holding 0 in each state. ResetCaches has to run before
// comparisons with the shadows mean anything.
RenderStateCache g_cache;

struct FilterPair {
  D3DTEXTUREFILTERTYPE m_MinMag;
  D3DTEXTUREFILTERTYPE m_Mip;
};

// Indexed by the engine's filter mode: 1 is point and 2 linear, both without mips, and 6 is linear
// with linear mips. Modes are range-checked before they are stored, so the lookups need no check
// of their own.
constexpr FilterPair kFilters[kGfxD3D9FilterModeCount] = {
    {D3DTEXF_NONE, D3DTEXF_NONE},          {D3DTEXF_POINT, D3DTEXF_NONE},         {D3DTEXF_LINEAR, D3DTEXF_NONE},
    {D3DTEXF_POINT, D3DTEXF_POINT},        {D3DTEXF_LINEAR, D3DTEXF_POINT},       {D3DTEXF_POINT, D3DTEXF_LINEAR},
    {D3DTEXF_LINEAR, D3DTEXF_LINEAR},      {D3DTEXF_ANISOTROPIC, D3DTEXF_NONE},   {D3DTEXF_ANISOTROPIC, D3DTEXF_NONE},
    {D3DTEXF_ANISOTROPIC, D3DTEXF_NONE},   {D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},  {D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},
    {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}, {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
};

// Engine fog type -> D3DFOGMODE.
constexpr std::uint32_t kFogModes[4] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};

constexpr std::uint32_t kFilterModeLinear = 2;
constexpr std::uint32_t kFilterModeNearest = 1;
constexpr std::uint32_t kAddressWrap = 1;

IDirect3DDevice9* CacheDevice() { return g_GfxD3D9Driver.m_pDevice; }
const D3DCAPS9& CacheCaps() { return g_GfxD3D9Driver.m_Caps; }

// Table fog is chosen only when the device offers W-based fog as well; otherwise the fog mode goes
// to the vertex side.
bool HasTableFog() {
  return (CacheCaps().RasterCaps & D3DPRASTERCAPS_FOGTABLE) && (CacheCaps().RasterCaps & D3DPRASTERCAPS_WFOG);
}

// Gives the wanted value, which the device may not have received yet.
std::uint32_t CachedRenderState(D3DRENDERSTATETYPE state) { return g_cache.m_aRenderStates[state].m_u32Value; }

void SetRs(D3DRENDERSTATETYPE state, std::uint32_t value) { GfxSetRenderStateCached(state, value); }
void SetTss(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE state, std::uint32_t value) {
  GfxSetTextureStageStateCached(stage, state, value);
}

// Writes the two alpha states after one of the alpha flags changed; they are
// written only when the other flag is off (otherwise blending stays on).
void AlphaFlagChanged(std::int32_t flag, std::int32_t otherFlag) {
  if (otherFlag) return;
  SetRs(D3DRS_ALPHABLENDENABLE, flag ? 1 : 0);
  // Alpha testing follows blending: it is on only while an alpha flag is set and the alpha
  // function is something other than ALWAYS.
  SetRs(D3DRS_ALPHATESTENABLE, flag ? static_cast<std::uint32_t>(g_cache.m_i32AlphaTestWanted) : 0);
}

void SetTextureAlpha(std::int32_t flag) {
  if (g_cache.m_i32TextureAlpha == flag) return;
  GfxSendPendingDraw();  // before the mirror changes: the gathered draw reads it
  g_cache.m_i32TextureAlpha = flag;
  AlphaFlagChanged(flag, g_cache.m_i32VertexAlpha);
}

// Only the value sent depends on the device's fog support. The mirror keeps the engine's request,
// so reading the state back gives what was set.
void SendFogEnable(std::int32_t flag) {
  const bool canFog = (CacheCaps().RasterCaps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE)) != 0;
  SetRs(D3DRS_FOGENABLE, flag && canFog ? 1 : 0);
}

// Sets one of the two fog modes and turns the other off, so that fog is not applied twice. The
// type indexes a four-entry table, so callers must keep it within 0 to 3.
void SendFogType(std::uint32_t engineType) {
  const std::uint32_t mode = kFogModes[engineType];
  if (HasTableFog()) {
    SetRs(D3DRS_FOGTABLEMODE, mode);
    SetRs(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  } else {
    SetRs(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    SetRs(D3DRS_FOGVERTEXMODE, mode);
  }
}

// Direct3D writes depth only while ZENABLE is on, so writing without testing keeps it on and
// compares with ALWAYS. Test 0 and write 1 give ZENABLE 1, ZFUNC ALWAYS and ZWRITEENABLE 1.
void SendDepth() {
  SetRs(D3DRS_ZWRITEENABLE, g_cache.m_i32ZWrite ? 1 : 0);
  SetRs(D3DRS_ZFUNC, g_cache.m_i32ZTest ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
  SetRs(D3DRS_ZENABLE, g_cache.m_i32ZTest || g_cache.m_i32ZWrite ? 1 : 0);
}

// Sends a stage's filter pair; the magnification filter is anisotropic only
// where the device can magnify that way.
void SendStageFilter(std::uint32_t stage, std::uint32_t mode) {
  // The minification filter takes the table value as it is. Only magnification falls back to
  // linear, so mode 12 may end up as anisotropic, linear, linear.
  const FilterPair& pair = kFilters[mode];
  D3DTEXTUREFILTERTYPE mag = pair.m_MinMag;
  if (mag == D3DTEXF_ANISOTROPIC && !(CacheCaps().TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC))
    mag = D3DTEXF_LINEAR;
  GfxD3D9SetSamplerState(stage, D3DSAMP_MINFILTER, pair.m_MinMag);
  GfxD3D9SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
  GfxD3D9SetSamplerState(stage, D3DSAMP_MIPFILTER, pair.m_Mip);
}

// Sends the mirror without comparing against it. The public setters would skip a value the engine
// has not changed, even though the device no longer has it.
void SendStencil() {
  SetRs(D3DRS_STENCILENABLE, g_cache.m_i32StencilEnable ? 1 : 0);
  SetRs(D3DRS_STENCILFAIL, g_cache.m_u32StencilFail);
  SetRs(D3DRS_STENCILZFAIL, g_cache.m_u32StencilZFail);
  SetRs(D3DRS_STENCILPASS, g_cache.m_u32StencilPass);
  SetRs(D3DRS_STENCILFUNC, g_cache.m_u32StencilFunction);
  SetRs(D3DRS_STENCILREF, g_cache.m_u32StencilRef);
  SetRs(D3DRS_STENCILMASK, g_cache.m_u32StencilMask);
  SetRs(D3DRS_STENCILWRITEMASK, g_cache.m_u32StencilWriteMask);
}

// Shadows unset except the four states the device starts with at 0; caches
// equal to the shadows, nothing dirty; sampler shadow unset; no material.
void ResetCaches() {
  for (std::uint32_t i = 0; i < kRenderStates; ++i) g_cache.m_aRenderStateDevice[i] = kUnsetValue;
  // The ambient colour and both stencil masks are later set to 0xFFFFFFFF, which equals the unset
  // marker. Starting them at 0 makes that first write count as a change.
  for (D3DRENDERSTATETYPE state : {D3DRS_FOGCOLOR, D3DRS_AMBIENT, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK})
    g_cache.m_aRenderStateDevice[state] = 0;
  for (std::uint32_t i = 0; i < kRenderStates; ++i) g_cache.m_aRenderStates[i] = {g_cache.m_aRenderStateDevice[i], 0};
  // The dirty flags were cleared just above, and the count must go to 0 with them. A flag without
  // a list entry would keep that state from ever being flushed.
  g_cache.m_u32NumRenderStateDirty = 0;
  for (std::uint32_t i = 0; i < kStages * kStageStates; ++i) {
    g_cache.m_aStageStateDevice[i] = kUnsetValue;
    g_cache.m_aStageStates[i] = {kUnsetValue, 0};
  }
  g_cache.m_u32NumStageStateDirty = 0;
  for (std::uint32_t& value : g_cache.m_aSamplerStates) value = kUnsetValue;
  std::memset(&g_cache.m_Material, 0, sizeof(g_cache.m_Material));
  std::memset(&g_cache.m_MaterialInputs, 0, sizeof(g_cache.m_MaterialInputs));
  // Makes GfxD3D9SetMaterialLighting build the material again, even if its next inputs equal the
  // last ones.
  g_cache.m_bMaterialValid = false;
}

// The stage-0 operations and the remaining fixed states of a fresh device.
void SendFixedStates() {
  // SELECTARG2 with the diffuse colour as argument 2 outputs the vertex colour alone, which suits
  // a stage 0 without a texture.
  SetTss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  SetTss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  SetTss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  SetTss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  SetRs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  SetRs(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
  SetRs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  SetRs(D3DRS_DITHERENABLE, CacheCaps().RasterCaps & D3DPRASTERCAPS_DITHER ? 1 : 0);
  SetRs(D3DRS_SPECULARENABLE, 0);
  SetRs(D3DRS_LOCALVIEWER, 0);
  // White ambient light leaves the ambient term equal to the material's ambient colour.
  SetRs(D3DRS_AMBIENT, 0xFFFFFFFFu);
  SetRs(D3DRS_NORMALIZENORMALS, 0);
}

// Sends one stage's sampler settings and unbinds its texture, so rasters have to be bound again
// afterwards. With the old pointer left in m_pRaster, GfxD3D9SetTextureRaster would take the next
// bind of that raster for no change.
void SendStageRecord(std::uint32_t stage) {
  const StageRecord& record = g_cache.m_aStages[stage];
  GfxSendPendingDraw();
  if (IDirect3DDevice9* device = CacheDevice()) device->SetTexture(stage, nullptr);
  g_cache.m_aStages[stage].m_pRaster = nullptr;
  SendStageFilter(stage, record.m_u32Filter);
  GfxD3D9SetSamplerState(stage, D3DSAMP_ADDRESSU, record.m_u32AddressU);
  GfxD3D9SetSamplerState(stage, D3DSAMP_ADDRESSV, record.m_u32AddressV);
  GfxD3D9SetSamplerState(stage, D3DSAMP_BORDERCOLOR, record.m_u32BorderColour);
  GfxD3D9SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, record.m_u32MaxAnisotropy);
  // Direct3D stops blending at the first disabled stage, so these stay out until someone sets them
  // up. Stage 0 gets its operations from SendFixedStates.
  if (stage > 0) {
    SetTss(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    SetTss(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
}

// Modes 1 to 4 go to the device unchanged, as the Direct3D values for wrap, mirror, clamp and
// border.
bool ValidAddress(std::intptr_t value) { return value >= 1 && value <= 4; }

// Writes the stage record as well as the sampler state, because GfxD3D9GetRenderState and
// SendStageRecord read the record.
void SetAddressU(std::uint32_t stage, std::uint32_t mode) {
  StageRecord& record = g_cache.m_aStages[stage];
  if (record.m_u32AddressU == mode) return;
  GfxSendPendingDraw();
  record.m_u32AddressU = mode;
  GfxD3D9SetSamplerState(stage, D3DSAMP_ADDRESSU, mode);
}

void SetAddressV(std::uint32_t stage, std::uint32_t mode) {
  StageRecord& record = g_cache.m_aStages[stage];
  if (record.m_u32AddressV == mode) return;
  GfxSendPendingDraw();
  record.m_u32AddressV = mode;
  GfxD3D9SetSamplerState(stage, D3DSAMP_ADDRESSV, mode);
}

// Common path of the setters whose engine value is also the Direct3D value. The order matters: the
// gathered draw goes out while both the mirror and the cache still hold the old value.
void SetMirrored(std::uint32_t& mirror, std::uint32_t value, D3DRENDERSTATETYPE state) {
  if (mirror == value) return;
  GfxSendPendingDraw();
  mirror = value;
  SetRs(state, value);
}

}  // namespace

// Records a wanted value, which the device gets at the next GfxD3D9FlushRenderStates. Callers such
// as GfxD3D9SetCullMode already hold the device lock, so the guard has to be re-entrant on one
// thread.
void GfxSetRenderStateCached(D3DRENDERSTATETYPE state, std::uint32_t value) {
  GfxD3D9DeviceLockGuard lock;
  if (state >= kRenderStates) return;
  CachedValue& slot = g_cache.m_aRenderStates[state];
  if (slot.m_u32Value == value) return;
  GfxSendPendingDraw();
  slot.m_u32Value = value;
  // A listed state needs no second entry, because the flush reads the slot's latest value: after
  // writes of 2 and then 3, only 3 is sent.
  if (slot.m_u32Dirty) return;
  slot.m_u32Dirty = 1;
  g_cache.m_aRenderStateDirty[g_cache.m_u32NumRenderStateDirty++] = state;
}

void GfxGetRenderStateCached(D3DRENDERSTATETYPE state, std::uint32_t* out) {
  GfxD3D9DeviceLockGuard lock;
  // A reader sees the state after the gathered draw (which may owe a state back).
  GfxSendPendingDraw();
  if (out == nullptr) return;
  *out = state < kRenderStates ? g_cache.m_aRenderStates[state].m_u32Value : 0;
}

void GfxSetTextureStageStateCached(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE state, std::uint32_t value) {
  GfxD3D9DeviceLockGuard lock;
  if (stage >= kStages || state >= kStageStates) return;
  // Each stage has a row of 33 states: stage 2, state 4 is slot 2 * 33 + 4 = 70.
  CachedValue& slot = g_cache.m_aStageStates[stage * kStageStates + state];
  if (slot.m_u32Value == value) return;
  GfxSendPendingDraw();
  slot.m_u32Value = value;
  if (slot.m_u32Dirty) return;
  slot.m_u32Dirty = 1;
  g_cache.m_aStageStateDirty[g_cache.m_u32NumStageStateDirty++] = {stage, state};
}

// Reports the wanted value, flushed or not, and 0 for a stage or state out of range.
void GfxGetTextureStageStateCached(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE state, std::uint32_t* out) {
  GfxD3D9DeviceLockGuard lock;
  if (out == nullptr) return;
  *out = stage < kStages && state < kStageStates ? g_cache.m_aStageStates[stage * kStageStates + state].m_u32Value
                                                 : 0;
}

// Sampler states go to the device at once, unlike render and stage states. That is why they need a
// single shadow and no dirty list.
void GfxD3D9SetSamplerState(std::uint32_t sampler, D3DSAMPLERSTATETYPE state, std::uint32_t value) {
  GfxD3D9DeviceLockGuard lock;
  if (sampler >= kStages || state >= kSamplerStates) return;
  std::uint32_t& shadow = g_cache.m_aSamplerStates[sampler * kSamplerStates + state];
  if (shadow == value) return;
  GfxSendPendingDraw();
  shadow = value;
  if (IDirect3DDevice9* device = CacheDevice()) device->SetSamplerState(sampler, state, value);
}

// Sends the listed changes to the device and has to run before a draw that depends on them. Render
// states go first, then stage states, each list in the order in which its states first changed.
void GfxD3D9FlushRenderStates() {
  GfxD3D9DeviceLockGuard lock;
  // A draw follows: a gathered draw goes first.
  GfxSendPendingDraw();
  IDirect3DDevice9* device = CacheDevice();
  for (std::uint32_t i = 0; i < g_cache.m_u32NumRenderStateDirty; ++i) {
    const std::uint32_t state = g_cache.m_aRenderStateDirty[i];
    CachedValue& slot = g_cache.m_aRenderStates[state];
    slot.m_u32Dirty = 0;
    // A state that was changed and changed back is still listed but needs no device call: 1 to 0
    // to 1 ends equal to the shadow.
    if (slot.m_u32Value == g_cache.m_aRenderStateDevice[state]) continue;
    g_cache.m_aRenderStateDevice[state] = slot.m_u32Value;
    if (device) device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), slot.m_u32Value);
  }
  g_cache.m_u32NumRenderStateDirty = 0;
  for (std::uint32_t i = 0; i < g_cache.m_u32NumStageStateDirty; ++i) {
    const StageDirty dirty = g_cache.m_aStageStateDirty[i];
    const std::uint32_t index = dirty.m_u32Stage * kStageStates + dirty.m_u32State;
    CachedValue& slot = g_cache.m_aStageStates[index];
    slot.m_u32Dirty = 0;
    if (slot.m_u32Value == g_cache.m_aStageStateDevice[index]) continue;
    g_cache.m_aStageStateDevice[index] = slot.m_u32Value;
    if (device)
      device->SetTextureStageState(dirty.m_u32Stage, static_cast<D3DTEXTURESTAGESTATETYPE>(dirty.m_u32State),
                                   slot.m_u32Value);
  }
  g_cache.m_u32NumStageStateDirty = 0;
}

// Routes an engine state number to its setter. Returns 1 when the value is accepted, even if
// nothing changed, and 0 for an unknown state or a value that fails its range check.
std::int32_t GfxD3D9SetRenderState(std::int32_t state, std::intptr_t value) {
  GfxD3D9DeviceLockGuard lock;
  // Wide enough for the numeric states. The raster and fog density cases carry a pointer and use
  // the full-width value instead.
  const auto u = static_cast<std::uint32_t>(value);
  switch (state) {
    case kGfxRenderStateTextureRaster:
      GfxD3D9SetTextureRaster(reinterpret_cast<GfxRaster*>(value), 0);
      return 1;
    case kGfxRenderStateTextureAddress:
      if (!ValidAddress(value)) return 0;
      SetAddressU(0, u);
      SetAddressV(0, u);
      return 1;
    case kGfxRenderStateTextureAddressU:
      if (!ValidAddress(value)) return 0;
      SetAddressU(0, u);
      return 1;
    case kGfxRenderStateTextureAddressV:
      if (!ValidAddress(value)) return 0;
      SetAddressV(0, u);
      return 1;
    // Nothing is stored or sent for perspective correction; the result only says whether it was
    // requested on.
    case kGfxRenderStateTexturePerspective: return value != 0 ? 1 : 0;
    case kGfxRenderStateZTestEnable: GfxD3D9SetDepthTest(value != 0); return 1;
    case kGfxRenderStateShadeMode: GfxD3D9SetShadeMode(u); return 1;
    case kGfxRenderStateZWriteEnable: GfxD3D9SetDepthWrite(value != 0); return 1;
    case kGfxRenderStateTextureFilter:
      if (value < 0 || value >= kGfxD3D9FilterModeCount) return 0;
      GfxD3D9SetTextureFilter(u);
      return 1;
    case kGfxRenderStateSrcBlend: GfxD3D9SetSrcBlend(u); return 1;
    case kGfxRenderStateDestBlend: GfxD3D9SetDestBlend(u); return 1;
    case kGfxRenderStateVertexAlphaEnable: GfxD3D9SetAlphaBlendEnable(value != 0); return 1;
    case kGfxRenderStateBorderColor: {
      StageRecord& record = g_cache.m_aStages[0];
      if (record.m_u32BorderColour != u) {
        GfxSendPendingDraw();
        record.m_u32BorderColour = u;
        GfxD3D9SetSamplerState(0, D3DSAMP_BORDERCOLOR, u);
      }
      return 1;
    }
    case kGfxRenderStateFogEnable: {
      const std::int32_t flag = value != 0;
      if (g_cache.m_i32FogEnable != flag) {
        GfxSendPendingDraw();
        g_cache.m_i32FogEnable = flag;
        SendFogEnable(flag);
      }
      return 1;
    }
    case kGfxRenderStateFogColor: SetMirrored(g_cache.m_u32FogColour, u, D3DRS_FOGCOLOR); return 1;
    case kGfxRenderStateFogType:
      // Keeps the index inside the four entries of kFogModes, both now and when a restore sends
      // the mirror again.
      if (value < 0 || value > 3) return 0;
      if (g_cache.m_u32FogType != u) {
        GfxSendPendingDraw();
        g_cache.m_u32FogType = u;
        SendFogType(u);
      }
      return 1;
    case kGfxRenderStateFogDensity: {
      // The value is the address of a float, not the float itself. It is read during the call and
      // the address is not kept.
      const auto* density = reinterpret_cast<const float*>(value);
      if (density == nullptr) return 0;
      // Bits are compared rather than floats because the device takes the float's bit pattern as
      // its state value. A NaN then equals itself and is not sent again on each call.
      if (std::bit_cast<std::uint32_t>(g_cache.m_fFogDensity) != std::bit_cast<std::uint32_t>(*density)) {
        GfxSendPendingDraw();
        g_cache.m_fFogDensity = *density;
        SetRs(D3DRS_FOGDENSITY, std::bit_cast<std::uint32_t>(*density));
      }
      return 1;
    }
    case kGfxRenderStateCullMode: GfxD3D9SetCullMode(u); return 1;
    case kGfxRenderStateStencilEnable: GfxD3D9SetStencilEnable(value != 0); return 1;
    case kGfxRenderStateStencilFail: GfxD3D9SetStencilFail(u); return 1;
    case kGfxRenderStateStencilZFail: GfxD3D9SetStencilZFail(u); return 1;
    case kGfxRenderStateStencilPass: GfxD3D9SetStencilPass(u); return 1;
    case kGfxRenderStateStencilFunction: GfxD3D9SetStencilFunction(u); return 1;
    case kGfxRenderStateStencilFunctionRef: GfxD3D9SetStencilRef(u); return 1;
    case kGfxRenderStateStencilFunctionMask: GfxD3D9SetStencilMask(u); return 1;
    case kGfxRenderStateStencilFunctionWriteMask: GfxD3D9SetStencilWriteMask(u); return 1;
    case kGfxRenderStateAlphaTestFunction:
      if (g_cache.m_u32AlphaFunction != u) GfxSendPendingDraw();
      g_cache.m_u32AlphaFunction = u;
      SetRs(D3DRS_ALPHAFUNC, u);
      // ALWAYS passes each pixel, so the test can stay off. The wish is stored even while blending
      // is off, and AlphaFlagChanged applies it once an alpha flag comes on.
      g_cache.m_i32AlphaTestWanted = u != D3DCMP_ALWAYS;
      if (CachedRenderState(D3DRS_ALPHABLENDENABLE) == 1)
        SetRs(D3DRS_ALPHATESTENABLE, static_cast<std::uint32_t>(g_cache.m_i32AlphaTestWanted));
      return 1;
    case kGfxRenderStateAlphaTestFunctionRef: SetRs(D3DRS_ALPHAREF, u); return 1;
    default: return 0;
  }
}

// Writes a pointer for the raster, a float for the fog density and a 32-bit word for the others,
// so out must point to the matching type. Returns 0 for a state it does not know.
std::int32_t GfxD3D9GetRenderState(std::int32_t state, void* out) {
  GfxD3D9DeviceLockGuard lock;
  // A reader sees the state after the gathered draw (which may owe a state back).
  GfxSendPendingDraw();
  if (out == nullptr) return 0;
  auto* word = static_cast<std::int32_t*>(out);
  const StageRecord& stage0 = g_cache.m_aStages[0];
  const auto put = [word](std::uint32_t value) {
    *word = static_cast<std::int32_t>(value);
    return 1;
  };
  switch (state) {
    case kGfxRenderStateTextureRaster: *static_cast<GfxRaster**>(out) = stage0.m_pRaster; return 1;
    case kGfxRenderStateTextureAddress:
      // One value cannot describe two modes, so with U on wrap and V on clamp the query reports 0
      // and fails.
      if (stage0.m_u32AddressU != stage0.m_u32AddressV) {
        *word = 0;
        return 0;
      }
      return put(stage0.m_u32AddressU);
    case kGfxRenderStateTextureAddressU: return put(stage0.m_u32AddressU);
    case kGfxRenderStateTextureAddressV: return put(stage0.m_u32AddressV);
    case kGfxRenderStateZTestEnable: return put(static_cast<std::uint32_t>(g_cache.m_i32ZTest));
    case kGfxRenderStateShadeMode: return put(g_cache.m_u32ShadeMode);
    case kGfxRenderStateZWriteEnable: return put(static_cast<std::uint32_t>(g_cache.m_i32ZWrite));
    case kGfxRenderStateTextureFilter: return put(stage0.m_u32Filter);
    case kGfxRenderStateSrcBlend: return put(g_cache.m_u32SrcBlend);
    case kGfxRenderStateDestBlend: return put(g_cache.m_u32DestBlend);
    case kGfxRenderStateVertexAlphaEnable: return put(static_cast<std::uint32_t>(g_cache.m_i32VertexAlpha));
    case kGfxRenderStateBorderColor: return put(stage0.m_u32BorderColour);
    case kGfxRenderStateFogEnable: return put(static_cast<std::uint32_t>(g_cache.m_i32FogEnable));
    case kGfxRenderStateFogColor: return put(g_cache.m_u32FogColour);
    case kGfxRenderStateFogType: return put(g_cache.m_u32FogType);
    case kGfxRenderStateFogDensity: *static_cast<float*>(out) = g_cache.m_fFogDensity; return 1;
    case kGfxRenderStateCullMode: return put(g_cache.m_u32CullMode);
    case kGfxRenderStateStencilEnable: return put(static_cast<std::uint32_t>(g_cache.m_i32StencilEnable));
    case kGfxRenderStateStencilFail: return put(g_cache.m_u32StencilFail);
    case kGfxRenderStateStencilZFail: return put(g_cache.m_u32StencilZFail);
    case kGfxRenderStateStencilPass: return put(g_cache.m_u32StencilPass);
    case kGfxRenderStateStencilFunction: return put(g_cache.m_u32StencilFunction);
    case kGfxRenderStateStencilFunctionRef: return put(g_cache.m_u32StencilRef);
    case kGfxRenderStateStencilFunctionMask: return put(g_cache.m_u32StencilMask);
    case kGfxRenderStateStencilFunctionWriteMask: return put(g_cache.m_u32StencilWriteMask);
    case kGfxRenderStateAlphaTestFunction: return put(g_cache.m_u32AlphaFunction);
    // The alpha reference has no mirror field; the render state cache is its only record.
    case kGfxRenderStateAlphaTestFunctionRef: return put(CachedRenderState(D3DRS_ALPHAREF));
    default: return 0;
  }
}

void GfxD3D9SetTextureRaster(GfxRaster* raster, std::uint32_t stage) {
  GfxD3D9DeviceLockGuard lock;
  if (stage >= kStages) return;
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // Comes before the same-raster test, so a change in the bound raster's own alpha flag is still
  // noticed. Only stage 0 decides on blending.
  if (stage == 0) SetTextureAlpha(extension && extension->m_u8HasAlpha ? 1 : 0);
  StageRecord& record = g_cache.m_aStages[stage];
  if (record.m_pRaster == raster) return;
  GfxSendPendingDraw();
  record.m_pRaster = raster;
  IDirect3DDevice9* device = CacheDevice();
  if (device == nullptr) return;
  // Without an extension there is no device texture to bind, so the stage is emptied.
  if (extension == nullptr) {
    device->SetTexture(stage, nullptr);
    return;
  }
  // The cast needs a texture object behind the raster; a bare surface cannot be bound to a stage.
  device->SetTexture(stage, static_cast<IDirect3DBaseTexture9*>(extension->m_pNative));
  // Selects the device palette whose entries GfxD3D9RasterUnlockPalette sends under the same
  // index.
  if (extension->m_pPalette) device->SetCurrentTexturePalette(extension->m_pPalette->m_u32Index);
}

// Applies a texture's packed sampling word and then binds its raster. A null texture unbinds the
// stage but keeps its filter and address settings.
void GfxD3D9SetTexture(const GfxD3D9TextureBinding* texture, std::uint32_t stage) {
  GfxD3D9DeviceLockGuard lock;
  if (stage >= kStages) return;
  StageRecord& record = g_cache.m_aStages[stage];
  if (texture == nullptr) {
    if (stage == 0 && g_cache.m_i32TextureAlpha) SetTextureAlpha(0);
    if (record.m_pRaster) {
      GfxSendPendingDraw();
      record.m_pRaster = nullptr;
      if (IDirect3DDevice9* device = CacheDevice()) device->SetTexture(stage, nullptr);
    }
    return;
  }
  // Each address mode is a 4-bit field. A field of 0, or one above 4, is not a valid mode and
  // leaves the stage's current mode in place.
  const std::uint32_t word = texture->m_u32FilterAddressing;
  const std::uint32_t addressU = (word >> kGfxTextureAddressUShift) & 0xF;
  const std::uint32_t addressV = (word >> kGfxTextureAddressVShift) & 0xF;
  if (ValidAddress(addressU)) SetAddressU(stage, addressU);
  if (ValidAddress(addressV)) SetAddressV(stage, addressV);
  const std::uint32_t filter = word & kGfxTextureFilterMask;
  if (filter < kGfxD3D9FilterModeCount && filter != record.m_u32Filter) {
    GfxSendPendingDraw();
    record.m_u32Filter = filter;
    SendStageFilter(stage, filter);
  }
  GfxD3D9SetTextureRaster(texture->m_pRaster, stage);
}

GfxRaster* GfxD3D9GetStageRaster(std::uint32_t stage) {
  GfxD3D9DeviceLockGuard lock;
  return stage < kStages ? g_cache.m_aStages[stage].m_pRaster : nullptr;
}

// Picks the stage 0 blend from what is bound: texture times vertex colour with a raster, vertex
// colour alone without one. It therefore has to run after the texture has been set.
void GfxD3D9SetImmediateStageZero() {
  if (GfxD3D9GetStageRaster(0) != nullptr) {
    GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  } else {
    // SELECTARG2 ignores argument 1, so the first arguments may keep their old values here.
    GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  }
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

void GfxD3D9SetAlphaBlendEnable(std::int32_t flag) {
  GfxD3D9DeviceLockGuard lock;
  // Reduced to 0 or 1 so that two different non-zero values count as the same flag.
  flag = flag != 0;
  if (g_cache.m_i32VertexAlpha == flag) return;
  GfxSendPendingDraw();  // before the mirror changes: the gathered draw reads it
  g_cache.m_i32VertexAlpha = flag;
  AlphaFlagChanged(flag, g_cache.m_i32TextureAlpha);
}

// Reports the vertex alpha request only. Blending may also be on because the texture on stage 0
// has alpha.
std::int32_t GfxD3D9GetAlphaBlendEnable() {
  GfxD3D9DeviceLockGuard lock;
  return g_cache.m_i32VertexAlpha;
}

void GfxD3D9SetSrcBlend(std::uint32_t mode) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32SrcBlend, mode, D3DRS_SRCBLEND);
}

void GfxD3D9SetDestBlend(std::uint32_t mode) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32DestBlend, mode, D3DRS_DESTBLEND);
}

void GfxD3D9SetTextureFilter(std::uint32_t mode) {
  GfxD3D9DeviceLockGuard lock;
  if (mode >= kGfxD3D9FilterModeCount) return;
  StageRecord& record = g_cache.m_aStages[0];
  // Choosing a filter puts stage 0 back to an anisotropy of 1. This stands before the equality
  // test, so it also happens when the mode stays the same.
  if (record.m_u32MaxAnisotropy > 1) {
    GfxSendPendingDraw();
    record.m_u32MaxAnisotropy = 1;
    GfxD3D9SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1);
  }
  if (record.m_u32Filter == mode) return;
  GfxSendPendingDraw();
  record.m_u32Filter = mode;
  const FilterPair& pair = kFilters[mode];
  GfxD3D9SetSamplerState(0, D3DSAMP_MINFILTER, pair.m_MinMag);
  GfxD3D9SetSamplerState(0, D3DSAMP_MAGFILTER, pair.m_MinMag);
  GfxD3D9SetSamplerState(0, D3DSAMP_MIPFILTER, pair.m_Mip);
}

void GfxD3D9SetDepthTest(std::int32_t flag) {
  GfxD3D9DeviceLockGuard lock;
  flag = flag != 0;
  if (g_cache.m_i32ZTest == flag) return;
  GfxSendPendingDraw();
  g_cache.m_i32ZTest = flag;
  SetRs(D3DRS_ZFUNC, flag ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
  // With depth writes on, ZENABLE is already on and must stay on; the ALWAYS comparison is then
  // what switches the test off.
  if (!g_cache.m_i32ZWrite) SetRs(D3DRS_ZENABLE, flag ? 1 : 0);
}

void GfxD3D9SetDepthWrite(std::int32_t flag) {
  GfxD3D9DeviceLockGuard lock;
  flag = flag != 0;
  if (g_cache.m_i32ZWrite == flag) return;
  GfxSendPendingDraw();
  g_cache.m_i32ZWrite = flag;
  SetRs(D3DRS_ZWRITEENABLE, flag ? 1 : 0);
  // With testing on, ZENABLE stays as it is. It goes off here only when neither testing nor
  // writing is wanted.
  if (!g_cache.m_i32ZTest) SetRs(D3DRS_ZENABLE, flag ? 1 : 0);
}

void GfxD3D9SetShadeMode(std::uint32_t mode) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32ShadeMode, mode, D3DRS_SHADEMODE);
}

void GfxD3D9SetCullMode(std::uint32_t mode) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32CullMode, mode, D3DRS_CULLMODE);
}

// Switches stencilling without touching the operations, reference or masks. Those keep their
// values while it is off and apply again when it comes back on.
void GfxD3D9SetStencilEnable(std::int32_t flag) {
  GfxD3D9DeviceLockGuard lock;
  flag = flag != 0;
  if (g_cache.m_i32StencilEnable == flag) return;
  GfxSendPendingDraw();
  g_cache.m_i32StencilEnable = flag;
  SetRs(D3DRS_STENCILENABLE, static_cast<std::uint32_t>(flag));
}

// The operation is already a Direct3D value; it is neither translated nor range-checked.
void GfxD3D9SetStencilFail(std::uint32_t operation) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilFail, operation, D3DRS_STENCILFAIL);
}

void GfxD3D9SetStencilZFail(std::uint32_t operation) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilZFail, operation, D3DRS_STENCILZFAIL);
}

void GfxD3D9SetStencilPass(std::uint32_t operation) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilPass, operation, D3DRS_STENCILPASS);
}

void GfxD3D9SetStencilFunction(std::uint32_t function) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilFunction, function, D3DRS_STENCILFUNC);
}

void GfxD3D9SetStencilRef(std::uint32_t value) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilRef, value, D3DRS_STENCILREF);
}

// Direct3D applies this mask to both the reference and the stored value before comparing them:
// with mask 0x0F, 0x13 and 0x23 count as equal.
void GfxD3D9SetStencilMask(std::uint32_t mask) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilMask, mask, D3DRS_STENCILMASK);
}

// Limits which stencil bits an operation may change; the comparison does not use it.
void GfxD3D9SetStencilWriteMask(std::uint32_t mask) {
  GfxD3D9DeviceLockGuard lock;
  SetMirrored(g_cache.m_u32StencilWriteMask, mask, D3DRS_STENCILWRITEMASK);
}

// GfxD3D9SetMaterialLighting copies red, green and blue into its inputs, so a change here takes
// effect at the next call of that function. It does not read the fourth value.
float GfxD3D9AmbientLightColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Builds a fixed-function material from the surface factors, the colour and the ambient light. The
// colour is four bytes in the order red, green, blue, alpha. When the inputs equal the last ones,
// it returns true without touching the device.
bool GfxD3D9SetMaterialLighting(const GfxSurfaceProperties* surface, const std::uint8_t* colour, std::uint32_t flags) {
  GfxD3D9DeviceLockGuard lock;
  if (surface == nullptr || colour == nullptr) return false;
  std::uint32_t colourWord;
  // Copying the bytes avoids reading a possibly unaligned byte pointer as a 32-bit word.
  std::memcpy(&colourWord, colour, sizeof(colourWord));
  // Only the two flags that affect the result are kept, so other flag bits do not force a rebuild.
  const MaterialInputs inputs = {surface->m_fDiffuse,
                                 surface->m_fAmbient,
                                 colourWord,
                                 flags & (kGfxMaterialModulate | kGfxGeometryPrelit),
                                 {GfxD3D9AmbientLightColour[0], GfxD3D9AmbientLightColour[1],
                                  GfxD3D9AmbientLightColour[2]}};
  if (g_cache.m_bMaterialValid && std::memcmp(&inputs, &g_cache.m_MaterialInputs, sizeof(inputs)) == 0) return true;
  GfxSendPendingDraw();
  g_cache.m_MaterialInputs = inputs;
  g_cache.m_bMaterialValid = true;

  const float* light = inputs.m_afLight;
  const bool prelit = (flags & kGfxGeometryPrelit) != 0;
  D3DMATERIAL9& m = g_cache.m_Material;
  std::memset(&m, 0, sizeof(m));
  const std::uint8_t r = colour[0], g = colour[1], b = colour[2], a = colour[3];
  // Opaque white multiplies each channel by 1, so this simpler branch gives the same material as
  // modulating would.
  if (!(flags & kGfxMaterialModulate) || colourWord == 0xFFFFFFFFu) {
    const float diffuse = surface->m_fDiffuse;
    m.Diffuse = {diffuse, diffuse, diffuse, 1.0f};
    SetRs(D3DRS_AMBIENT, 0xFFFFFFFFu);
    SetRs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    SetRs(D3DRS_COLORVERTEX, prelit ? 1 : 0);
    // Prelit vertex colours enter as emissive light, which Direct3D adds to the ambient and
    // diffuse terms.
    SetRs(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    const float k = surface->m_fAmbient;
    if (k == 1.0f)
      m.Ambient = {light[0], light[1], light[2], 1.0f};
    else
      m.Ambient = {light[0] * k, light[1] * k, light[2] * k, 1.0f};
  } else {
    // The colour bytes run to 255, so the division is folded into the factor: red 128 with diffuse
    // 0.5 gives 128 * 0.5 / 255, about 0.25.
    const float s = surface->m_fDiffuse / 255.0f;
    m.Diffuse = {r * s, g * s, b * s, a / 255.0f};
    const float k = surface->m_fAmbient / 255.0f;
    if (prelit) {
      // The vertex colour has to be scaled by the material colour, and Direct3D multiplies ambient
      // material by global ambient light. So the vertex colour serves as the ambient material and
      // the material colour as the light, while the real ambient light moves to the emissive
      // colour, which is added unscaled.
      SetRs(D3DRS_AMBIENT, D3DCOLOR_ARGB(a, r, g, b));
      SetRs(D3DRS_COLORVERTEX, 1);
      SetRs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
      SetRs(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
      m.Emissive = {r * light[0] * k, g * light[1] * k, b * light[2] * k, 1.0f};
    } else {
      // Without vertex colours the ambient light fits into the material's ambient colour, and
      // white global light leaves it unscaled.
      SetRs(D3DRS_AMBIENT, 0xFFFFFFFFu);
      SetRs(D3DRS_COLORVERTEX, 0);
      SetRs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
      SetRs(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
      m.Ambient = {r * light[0] * k, g * light[1] * k, b * light[2] * k, 1.0f};
    }
  }
  // Whichever branch ran, one of these two colours still has the memset's 0 as its alpha.
  m.Ambient.a = 1.0f;
  m.Emissive.a = 1.0f;
  m.Specular = {0.0f, 0.0f, 0.0f, 1.0f};
  m.Power = 0.0f;
  IDirect3DDevice9* device = CacheDevice();
  return device && SUCCEEDED(device->SetMaterial(&m));
}

// Puts the caches, the mirror and the device into the engine's starting state. The mirror is
// assigned directly, because the public setters would skip a value it already holds.
void GfxD3D9SetRenderStateDefaults() {
  GfxD3D9DeviceLockGuard lock;
  // Has to come first, so that the values below are compared with fresh shadows and not with what
  // was sent earlier.
  ResetCaches();
  g_cache.m_i32FogEnable = 0;
  g_cache.m_u32FogType = 1;
  g_cache.m_fFogDensity = 1.0f;
  g_cache.m_u32FogColour = 0;

  SetRs(D3DRS_FOGENABLE, 0);
  SendFogType(1);
  SetRs(D3DRS_FOGCOLOR, 0);
  SetRs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  SetRs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  SetRs(D3DRS_ZWRITEENABLE, 1);
  SetRs(D3DRS_ZENABLE, 1);
  g_cache.m_i32ZTest = 1;
  g_cache.m_i32ZWrite = 1;
  g_cache.m_u32ShadeMode = D3DSHADE_GOURAUD;
  g_cache.m_i32StencilEnable = 0;
  g_cache.m_u32StencilFail = D3DSTENCILOP_KEEP;
  g_cache.m_u32StencilZFail = D3DSTENCILOP_KEEP;
  g_cache.m_u32StencilPass = D3DSTENCILOP_KEEP;
  g_cache.m_u32StencilFunction = D3DCMP_ALWAYS;
  g_cache.m_u32StencilRef = 0;
  g_cache.m_u32StencilMask = 0xFFFFFFFFu;
  g_cache.m_u32StencilWriteMask = 0xFFFFFFFFu;
  SendStencil();

  const std::uint32_t filter =
      CacheCaps().TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR ? kFilterModeLinear : kFilterModeNearest;
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    // Each stage starts without a raster, with wrap addressing and an anisotropy of 1. The record
    // is filled first because SendStageRecord sends from it.
    g_cache.m_aStages[stage] = {nullptr, kAddressWrap, kAddressWrap, filter, 0xFF000000u, 1};
    SendStageRecord(stage);
  }

  g_cache.m_u32SrcBlend = D3DBLEND_SRCALPHA;
  g_cache.m_u32DestBlend = D3DBLEND_INVSRCALPHA;
  // GREATER with a reference of 0 drops only pixels whose alpha is 0. The test is wanted from the
  // start but stays off until an alpha flag turns blending on.
  g_cache.m_u32AlphaFunction = D3DCMP_GREATER;
  g_cache.m_i32AlphaTestWanted = 1;
  g_cache.m_i32VertexAlpha = 0;
  g_cache.m_i32TextureAlpha = 0;
  g_cache.m_u32CullMode = D3DCULL_CW;
  SetRs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  SetRs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  SetRs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  SetRs(D3DRS_ALPHAREF, 0);
  SetRs(D3DRS_ALPHABLENDENABLE, 0);
  SetRs(D3DRS_ALPHATESTENABLE, 0);
  SetRs(D3DRS_LIGHTING, 0);
  SetRs(D3DRS_CULLMODE, D3DCULL_CW);
  SendFixedStates();
  // The calls above only filled the dirty lists for render and stage states; this sends them.
  GfxD3D9FlushRenderStates();
}

// Sends the engine's state again from the mirror to a device that has lost it. Rasters are not
// bound again, since SendStageRecord empties the stages, so callers have to set their textures
// afterwards.
void GfxD3D9RestoreRenderStates() {
  GfxD3D9DeviceLockGuard lock;
  // These three have no mirror field and must be read before ResetCaches overwrites them. A fog
  // limit that was never set since the last reset comes back as the unset marker, which SetRs then
  // skips as unchanged.
  const std::uint32_t fogStart = CachedRenderState(D3DRS_FOGSTART);
  const std::uint32_t fogEnd = CachedRenderState(D3DRS_FOGEND);
  const std::uint32_t alphaRef = CachedRenderState(D3DRS_ALPHAREF);
  ResetCaches();

  SetRs(D3DRS_FOGDENSITY, std::bit_cast<std::uint32_t>(g_cache.m_fFogDensity));
  SendFogEnable(g_cache.m_i32FogEnable);
  // A type outside the table falls back to 1, linear fog, to keep the index valid.
  SendFogType(g_cache.m_u32FogType <= 3 ? g_cache.m_u32FogType : 1);
  SetRs(D3DRS_FOGSTART, fogStart);
  SetRs(D3DRS_FOGEND, fogEnd);
  SetRs(D3DRS_FOGCOLOR, g_cache.m_u32FogColour);
  SetRs(D3DRS_SHADEMODE, g_cache.m_u32ShadeMode);
  SendDepth();
  SendStencil();
  for (std::uint32_t stage = 0; stage < kStages; ++stage) SendStageRecord(stage);
  SetRs(D3DRS_SRCBLEND, g_cache.m_u32SrcBlend);
  SetRs(D3DRS_DESTBLEND, g_cache.m_u32DestBlend);
  SetRs(D3DRS_ALPHAFUNC, g_cache.m_u32AlphaFunction);
  SetRs(D3DRS_ALPHAREF, alphaRef);
  // No raster is bound any more, so vertex alpha alone decides on blending here. The next bind on
  // stage 0 sets this flag again if its raster has alpha.
  g_cache.m_i32TextureAlpha = 0;
  SetRs(D3DRS_ALPHABLENDENABLE, g_cache.m_i32VertexAlpha ? 1 : 0);
  SetRs(D3DRS_ALPHATESTENABLE,
        g_cache.m_i32VertexAlpha ? static_cast<std::uint32_t>(g_cache.m_i32AlphaTestWanted) : 0);
  SetRs(D3DRS_LIGHTING, 0);
  SetRs(D3DRS_CULLMODE, g_cache.m_u32CullMode);
  SendFixedStates();
  GfxD3D9FlushRenderStates();
}
