// The material-effect passes: each mesh of an effects pipeline drawn by its
// material's effect, with fixed-function stages (one or two passes) or the
// plugin's pixel shaders, and the per-frame bump vertices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/float_convert.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/detail/mateffect_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

using namespace d3d9;

// Looks entries up by their kind, not their position, because the environment data is in entry 0
// for one material type and entry 1 for another. The pointer leads into the material's own data.
// Null means no effect data or no entry of that kind.
const GfxMaterialEffect* MatFxFindSlot(const GfxMaterial* material, std::uint32_t kind) {
  const GfxMaterialEffectsData* data = GfxMaterialEffectsGetData(material);
  if (data == nullptr) return nullptr;
  for (const GfxMaterialEffect& effect : data->m_Effects)
    if (effect.m_u32Kind == kind) return &effect;
  return nullptr;
}

// Goes through the cached setters, as the other stage helpers do, so the shadow copy agrees with
// what was requested.
void MatFxColourOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2) {
  GfxSetTextureStageStateCached(stage, D3DTSS_COLOROP, op);
  GfxSetTextureStageStateCached(stage, D3DTSS_COLORARG1, arg1);
  GfxSetTextureStageStateCached(stage, D3DTSS_COLORARG2, arg2);
}

void MatFxAlphaOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2) {
  GfxSetTextureStageStateCached(stage, D3DTSS_ALPHAOP, op);
  GfxSetTextureStageStateCached(stage, D3DTSS_ALPHAARG1, arg1);
  GfxSetTextureStageStateCached(stage, D3DTSS_ALPHAARG2, arg2);
}

// Gives colour and alpha the same operation. Where alpha must be treated differently, callers use
// the two separate helpers or override one half afterwards.
void MatFxStageOps(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2) {
  MatFxColourOp(stage, op, arg1, arg2);
  MatFxAlphaOp(stage, op, arg1, arg2);
}

// In Direct3D a disabled colour operation ends the chain at that stage, so later stages have no
// effect either.
void MatFxDisableStage(std::uint32_t stage) {
  GfxSetTextureStageStateCached(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  GfxSetTextureStageStateCached(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// A texture without a raster is treated like no texture, and the stage is unbound. Otherwise the
// raster is bound together with the texture's own sampling settings.
void MatFxBindTexture(const GfxTexture* texture, std::uint32_t stage) {
  if (texture == nullptr || texture->m_pRaster == nullptr) {
    GfxD3D9SetTexture(nullptr, stage);
    return;
  }
  const GfxD3D9TextureBinding binding{texture->m_pRaster, texture->m_u32Sampling};
  GfxD3D9SetTexture(&binding, stage);
}

bool MatFxTextureHasAlpha(const GfxTexture* texture) { return texture != nullptr && GfxD3D9TextureHasAlpha(texture) != 0; }

// Without the frame-buffer alpha option there is a single combined shader. With it, the choice
// depends on whether the environment texture has alpha to read.
GfxMaterialEffectsShader MatFxBumpEnvShader(const GfxMaterialEffect& env, const GfxTexture* envTexture) {
  if (env.m_Env.m_u32FbAlpha == 0) return kGfxMatFxShaderBumpEnvMap;
  return MatFxTextureHasAlpha(envTexture) ? kGfxMatFxShaderBumpEnvMapFbAlpha : kGfxMatFxShaderBumpEnvMapFbAlphaNoAlpha;
}

// Fills constant register 0 with the coefficient in all four components, so a shader can scale
// colour and alpha by it alike.
void MatFxSetCoefficientConstant(float coefficient) {
  const float c0[4] = {coefficient, coefficient, coefficient, coefficient};
  GfxD3D9SetPixelShaderConstants(0, c0, 1);
}

// Sets the mesh's own vertex shader and draws. The instanced buffers must already be bound, which
// GfxMaterialEffectsRender does once per object.
void MatFxDrawInstanced(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh) {
  GfxD3D9SetVertexShader(mesh->m_pVertexShader);
  GfxD3D9DrawMesh(header, mesh);
}

// Render and stage states may still be waiting in the shadow copy, so they are flushed before the
// device is asked. A missing device, a failed call or a count other than 1 all mean no.
bool MatFxValidatesInOnePass() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9FlushRenderStates();
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  DWORD passes = 0;
  return device != nullptr && SUCCEEDED(device->ValidateDevice(&passes)) && passes == 1;
}

// Reads the shadow copy, not the device. The passes use it to save states they are about to
// change.
std::uint32_t MatFxRenderState(D3DRENDERSTATETYPE state) {
  std::uint32_t value = 0;
  GfxGetRenderStateCached(state, &value);
  return value;
}

void MatFxSetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) { GfxSetRenderStateCached(state, value); }

// Compares as booleans first, so the driver is called only when blending really changes.
void MatFxSetAlphaBlend(bool on) {
  if ((GfxD3D9GetAlphaBlendEnable() != 0) != on) GfxD3D9SetAlphaBlendEnable(on ? 1 : 0);
}

bool MatFxTextured(std::uint32_t flags) { return (flags & (kGfxGeometryTextured | kGfxGeometryTextured2)) != 0; }

// A missing matrix or one flagged as identity needs no transform, which lets callers leave the
// stage's transform flags disabled.
bool MatFxUsesTransform(const GfxMatrix* m) { return m != nullptr && (m->type & kGfxMatrixIdentity) == 0; }

void MatFxSetTextureTransform(std::uint32_t stage, const D3DMATRIX& m) {
  GfxD3D9SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
}

D3DMATRIX MatFxUvMatrix(const GfxMatrix& g) {
  D3DMATRIX m{};
  m.m[0][0] = g.right.x;
  m.m[0][1] = g.right.y;
  m.m[1][0] = g.up.x;
  m.m[1][1] = g.up.y;
  m.m[2][0] = g.pos.x;
  m.m[2][1] = g.pos.y;
  m.m[2][2] = 1.0f;
  return m;
}

void MatFxConvertPalettised(GfxTexture* texture) {
  if (texture == nullptr || texture->m_pRaster == nullptr) return;
  // The raster keeps the format's upper byte, so it is shifted back by 8 before the palette flags
  // are tested. The raster is converted in place, so later draws find it already converted.
  const std::int32_t format = static_cast<std::int32_t>(texture->m_pRaster->m_u8Format) << 8;
  if ((format & (GfxRasterFormatPal8 | GfxRasterFormatPal4)) != 0) GfxD3D9RasterConvertToTrueColour(texture->m_pRaster);
}

// Sets stage 1 to add the environment to the stage 0 colour while keeping stage 0's alpha. Returns
// whether the mesh may be drawn in one pass; on false the caller must undo stage 1 and use two
// passes.
bool MatFxSetUpEnvStageOne(std::uint32_t level, bool base, GfxMaterialEffectsDeviceFacts& facts) {
  MatFxAlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
  if (level != 255) {
    // The multiplication copies the level into all four bytes: 128 is 0x80 and gives 0x80808080.
    // Stage 1 then computes current colour plus environment times this factor.
    MatFxSetRenderState(D3DRS_TEXTUREFACTOR, level * 0x01010101u);
    GfxSetTextureStageStateCached(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
    GfxSetTextureStageStateCached(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
    GfxSetTextureStageStateCached(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxSetTextureStageStateCached(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    return true;
  }
  // At full strength no factor is needed and a plain add will do, which works on devices without
  // multiply-add.
  MatFxColourOp(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
  if (!facts.m_bEnvMapValidateOnce) return true;
  // The device is asked after stage 1 is complete, since it judges the states as they stand. The
  // answer is stored for GfxMaterialEffectsRenderEnvMap to read when it picks a path for later
  // meshes.
  facts.m_bSinglePassEnvMap = MatFxValidatesInOnePass();
  facts.m_bEnvMapValidateOnce = false;
  return facts.m_bSinglePassEnvMap || !base;
}

// Adds the environment over what is already in the frame buffer, weighted by the environment
// texture's alpha. The caller has set the environment texture and its coordinates on stage 0.
// Blend factors, lighting, depth writing and fog colour are restored afterwards, while blending is
// left off and stage 0 is left at texture times diffuse.
void MatFxDrawEnvLayer(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh, std::uint32_t level,
                       MatFxMeshDraw draw) {
  const std::uint32_t src = MatFxRenderState(D3DRS_SRCBLEND), dst = MatFxRenderState(D3DRS_DESTBLEND);
  const std::uint32_t lighting = MatFxRenderState(D3DRS_LIGHTING), zwrite = MatFxRenderState(D3DRS_ZWRITEENABLE);
  const std::uint32_t fog = MatFxRenderState(D3DRS_FOGENABLE), fogColour = MatFxRenderState(D3DRS_FOGCOLOR);
  MatFxSetAlphaBlend(true);
  MatFxSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  MatFxSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  if (level == 255) {
    MatFxStageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  } else {
    MatFxSetRenderState(D3DRS_TEXTUREFACTOR, level * 0x01010101u);
    // Below full strength the colour is scaled by the level: at level 128 a texel of 1.0 adds
    // about 0.5 times its alpha. The alpha itself is not scaled, or the level would count twice.
    MatFxColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
    MatFxAlphaOp(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  }
  // The layer takes its colour from the texture and the factor, so lighting would contribute
  // nothing.
  MatFxSetRenderState(D3DRS_LIGHTING, 0);
  MatFxSetRenderState(D3DRS_ZWRITEENABLE, 0);
  // Black fog makes a distant layer add nothing; the fog colour proper already came with the base
  // pass.
  if (fog != 0) MatFxSetRenderState(D3DRS_FOGCOLOR, 0);
  GfxD3D9SetPixelShader(nullptr);
  draw(header, mesh);
  if (fog != 0) MatFxSetRenderState(D3DRS_FOGCOLOR, fogColour);
  MatFxSetRenderState(D3DRS_ZWRITEENABLE, zwrite);
  MatFxSetRenderState(D3DRS_LIGHTING, lighting);
  MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  MatFxSetRenderState(D3DRS_SRCBLEND, src);
  MatFxSetRenderState(D3DRS_DESTBLEND, dst);
  MatFxSetAlphaBlend(false);
}

namespace {

GfxMaterialEffectsDeviceFacts& MatFxFacts() { return GfxMaterialEffectsDeviceFactsForPasses(); }

D3DMATRIX MatFxIdentity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// The engine matrix has four rows of three components. The missing last column is 0, 0, 0, 1, as
// suits Direct3D's row vectors with the translation in row 3.
D3DMATRIX MatFxFromGfx(const GfxMatrix& g) {
  D3DMATRIX m{};
  const GfxV3d* rows[4] = {&g.right, &g.up, &g.at, &g.pos};
  for (int i = 0; i < 4; ++i) {
    m.m[i][0] = rows[i]->x;
    m.m[i][1] = rows[i]->y;
    m.m[i][2] = rows[i]->z;
  }
  m.m[3][3] = 1.0f;
  return m;
}

// With row vectors the product applies a first and then b, so the argument order below matters.
D3DMATRIX MatFxMultiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Inverse of an affine matrix (last column 0, 0, 0, 1); identity when singular.
D3DMATRIX MatFxInverseAffine(const D3DMATRIX& m) {
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  // Cofactors of the first row, used both for the determinant and for the first column of the
  // inverse.
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  // A flattened or non-finite matrix has no usable inverse, and dividing by its determinant would
  // spread infinities into the texture coordinates.
  if (det == 0.0f || !std::isfinite(det)) return MatFxIdentity();
  const float s = 1.0f / det;
  D3DMATRIX r{};
  r.m[0][0] = A * s;
  r.m[1][0] = B * s;
  r.m[2][0] = C * s;
  r.m[0][1] = -(b * i - c * h) * s;
  r.m[1][1] = (a * i - c * g) * s;
  r.m[2][1] = -(a * h - b * g) * s;
  r.m[0][2] = (b * f - c * e) * s;
  r.m[1][2] = -(a * f - c * d) * s;
  r.m[2][2] = (a * e - b * d) * s;
  // The inverse translation is the negated position run through the inverted 3 by 3 part. For a
  // scale of 2 and position 4, 0, 0 the result has scale 0.5 and translation -2, 0, 0.
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = -(m.m[3][0] * r.m[0][j] + m.m[3][1] * r.m[1][j] + m.m[3][2] * r.m[2][j]);
  r.m[3][3] = 1.0f;
  return r;
}

// Returns null if there is no engine, no current camera or no frame on the camera, so callers need
// a single check.
const GfxMatrix* MatFxCameraWorldMatrix() {
  const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
  GfxFrame* frame = camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
  return frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
}

// Undoes generated coordinates and transforms. The default for a stage is the coordinate set with
// its own number.
void MatFxResetStageCoordinates(std::uint32_t stage) {
  GfxSetTextureStageStateCached(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  GfxSetTextureStageStateCached(stage, D3DTSS_TEXCOORDINDEX, stage);
}

struct MatFxV3 {
  float x, y, z;
};
MatFxV3 MatFxSub(const MatFxV3& a, const MatFxV3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float MatFxDot(const MatFxV3& a, const MatFxV3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
MatFxV3 MatFxCross(const MatFxV3& a, const MatFxV3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero or non-finite vector gives zero instead of a division by zero. The bump code relies on
// this: a zero tangent or light direction simply contributes no shift.
MatFxV3 MatFxNormalise(const MatFxV3& v) {
  const float length = std::sqrt(MatFxDot(v, v));
  return length > 0.0f && std::isfinite(length) ? MatFxV3{v.x / length, v.y / length, v.z / length} : MatFxV3{0, 0, 0};
}
// Includes the translation row, as positions need; MatFxDirection below leaves it out.
MatFxV3 MatFxPoint(const D3DMATRIX& m, const MatFxV3& p) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}
MatFxV3 MatFxDirection(const D3DMATRIX& m, const MatFxV3& p) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0], p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]};
}

// The first light hanging on the frame, or null.
const GfxLight* MatFxFirstLight(GfxFrame* frame) {
  // The list is circular and headed by the frame itself, so the walk ends on returning to the
  // head. An empty list ends at once.
  for (GfxLink* link = frame->m_Objects.m_pNext; link != &frame->m_Objects; link = link->m_pNext) {
    GfxFrameObject* object = GfxFrameObjectFromLink(link);
    if (object->m_Header.m_u8Type == kGfxObjectTypeLight) return reinterpret_cast<const GfxLight*>(object);
  }
  return nullptr;
}

// The locked bytes of one vertex buffer for reading.
struct MatFxLockedStream {
  IDirect3DVertexBuffer9* buffer = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // Unlocks on every way out of the caller, including its early returns. An object whose lock
  // failed holds no bytes and does nothing.
  ~MatFxLockedStream() {
    if (bytes != nullptr) buffer->Unlock();
  }
  // The members are set only after both calls succeed, so the destructor cannot unlock a buffer
  // that was not locked. The size is kept for the caller's bounds checks.
  bool Lock(IDirect3DVertexBuffer9* vb) {
    D3DVERTEXBUFFER_DESC desc{};
    void* data = nullptr;
    if (vb == nullptr || FAILED(vb->GetDesc(&desc)) || FAILED(vb->Lock(0, 0, &data, D3DLOCK_READONLY))) return false;
    buffer = vb;
    bytes = static_cast<const std::uint8_t*>(data);
    size = desc.Size;
    return true;
  }
};

}  // namespace

std::uint32_t GfxMaterialEffectsEnvMapLevel(float coefficient) {
  // Adding 0.5 rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128. Just the low byte is
  // kept, so the coefficient is expected to lie between 0 and 1.
  return static_cast<std::uint32_t>(FloatToInt32(coefficient * 255.0f + 0.5f)) & 0xFFu;
}

// Binds the environment texture and makes the stage generate its own coordinates from the view, so
// the mesh's UV sets are not used. The stage keeps these settings after the draw; callers must
// reset its transform flags and coordinate index.
void GfxMaterialEffectsSetEnvMapTransform(GfxTexture* envTexture, std::uint32_t stage, const GfxFrame* frame) {
  MatFxBindTexture(envTexture, stage);
  const GfxMatrix* camera = MatFxCameraWorldMatrix();
  const D3DMATRIX cameraMatrix = camera != nullptr ? MatFxFromGfx(*camera) : MatFxIdentity();
  D3DMATRIX m;
  if (envTexture != nullptr && envTexture->m_pRaster != nullptr && GfxD3D9RasterIsCubeMap(envTexture->m_pRaster)) {
    GfxSetTextureStageStateCached(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    GfxSetTextureStageStateCached(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    // The generated reflection vector is in camera space, and the camera's world matrix turns it
    // into the world direction a cube map is looked up by. Its x axis is flipped on the way in,
    // and the translation is cleared because a direction has no position.
    m = cameraMatrix;
    for (int j = 0; j < 3; ++j) m.m[0][j] = -m.m[0][j];
    m.m[3][0] = m.m[3][1] = m.m[3][2] = 0.0f;
  } else {
    GfxSetTextureStageStateCached(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GfxSetTextureStageStateCached(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    // Maps a normal from the range -1 to 1 onto the texture: u is 0.5x + 0.5 and v is 0.5 - 0.5y.
    // A normal facing the camera lands at 0.5, 0.5, and one pointing straight up at 0.5, 0. The
    // offsets sit in row 3 because the generated coordinate has three components.
    D3DMATRIX fixed{};
    fixed.m[0][0] = 0.5f;
    fixed.m[1][1] = -0.5f;
    fixed.m[2][2] = 1.0f;
    fixed.m[3][0] = 0.5f;
    fixed.m[3][1] = 0.5f;
    m = fixed;
    if (frame != nullptr) {
      // Takes the normal from camera space to world space and on into the frame's space, so
      // turning the frame turns the reflection. This must come before the mapping to 0 to 1, hence
      // the order of the product below.
      D3DMATRIX toFrame = MatFxMultiply(cameraMatrix, MatFxInverseAffine(MatFxFromGfx(*GfxFrameGetWorldMatrix(const_cast<GfxFrame*>(frame)))));
      for (int j = 0; j < 3; ++j) toFrame.m[0][j] = -toFrame.m[0][j];
      toFrame.m[3][0] = toFrame.m[3][1] = toFrame.m[3][2] = 0.0f;
      m = MatFxMultiply(toFrame, fixed);
    }
  }
  MatFxSetTextureTransform(stage, m);
}

// The plain draw: one pass with the base texture, moved by the UV matrix if the material's type is
// the UV transform. The environment and bump methods also fall back to it when their own effect
// has nothing to show.
void GfxMaterialEffectsRenderUVTransform(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                         std::uint32_t flags) {
  const GfxMaterial* material = mesh->m_pMaterial;
  bool transformed = false;
  if (MatFxTextured(flags)) {
    MatFxBindTexture(material->m_pTexture, 0);
    GfxMatrix* first = nullptr;
    if (GfxMaterialEffectsGetType(material) == kGfxMaterialEffectUvTransform &&
        GfxMaterialEffectsGetTransforms(material, &first, nullptr) != nullptr && MatFxUsesTransform(first)) {
      GfxSetTextureStageStateCached(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
      MatFxSetTextureTransform(0, MatFxUvMatrix(*first));
      transformed = true;
    }
    MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  } else {
    MatFxBindTexture(nullptr, 0);
    MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  }
  GfxD3D9SetPixelShader(nullptr);
  MatFxDrawInstanced(header, mesh);
  // The flag is cleared right after the draw, so the matrix does not reach the next mesh on this
  // stage.
  if (transformed) GfxSetTextureStageStateCached(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// Slot 0 means this method owns the whole mesh and must draw the base too, in one pass if
// possible. Another slot means the base is already in the frame buffer, as after a bump pass, and
// the environment layer alone is added.
void GfxMaterialEffectsRenderEnvMap(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    std::uint32_t flags, std::uint32_t slot, GfxTexture* baseTexture,
                                    GfxTexture* envTexture) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxMaterialEffect* effect = MatFxFindSlot(material, kGfxEffectKindEnvMap);
  const float coefficient = effect != nullptr ? effect->m_Env.m_fCoefficient : 0.0f;
  const std::uint32_t level = GfxMaterialEffectsEnvMapLevel(coefficient);
  // With no strength or no texture there is nothing to add. In slot 0 the mesh still has to
  // appear, so it gets the plain draw.
  if (level == 0 || envTexture == nullptr || effect == nullptr) {
    if (slot == 0) GfxMaterialEffectsRenderUVTransform(header, mesh, flags);
    return;
  }
  const GfxFrame* frame = effect->m_Env.m_pFrame;
  GfxMaterialEffectsDeviceFacts& facts = MatFxFacts();
  if (slot == 0) {
    GfxTexture* base = MatFxTextured(flags) ? baseTexture : nullptr;
    MatFxConvertPalettised(base);
    const bool fbAlpha = effect->m_Env.m_u32FbAlpha != 0;
    // A single pass blends base and environment together, so a translucent surface would fade its
    // reflection as well. Unless the material asks for frame-buffer alpha, one pass is therefore
    // tried only for a mesh with no alpha from vertices, material or base texture.
    const bool opaque = mesh->m_u32VertexAlpha == 0 && material->m_Colour.m_u8Alpha == 255 &&
                        (base == nullptr || !MatFxTextureHasAlpha(base));
    const bool envAlpha = MatFxTextureHasAlpha(envTexture);
    bool singlePass = false;
    if (fbAlpha || opaque) {
      // The texture stages used below for one pass ignore the environment's alpha, so a texture
      // with alpha needs the shader here or the separate blended layer.
      if (envAlpha && facts.m_bPixelShaders) {
        MatFxSetCoefficientConstant(coefficient);
        const std::uint32_t envStage = base != nullptr ? 1 : 0;
        if (base != nullptr) MatFxBindTexture(base, 0);
        GfxMaterialEffectsSetEnvMapTransform(envTexture, envStage, frame);
        GfxD3D9SetPixelShader(facts.m_pShaders[base != nullptr ? kGfxMatFxShaderEnvMap : kGfxMatFxShaderEnvMapNoBase]);
        MatFxDrawInstanced(header, mesh);
        GfxD3D9SetPixelShader(nullptr);
        // The shader path returns early, so it must clean up its stage itself.
        MatFxBindTexture(nullptr, envStage);
        MatFxResetStageCoordinates(envStage);
        return;
      }
      // One pass without shaders needs multiply-add, or full strength with a plain add. For that
      // add the set-up must be validated or still waiting for its check, except without a base,
      // where a single stage is enough.
      if (!envAlpha)
        singlePass = facts.m_bMultiplyAdd ||
                     (level == 255 && (base == nullptr || facts.m_bSinglePassEnvMap || facts.m_bEnvMapValidateOnce));
    }
    MatFxBindTexture(base, 0);
    if (base != nullptr) MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    else MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    GfxD3D9SetPixelShader(nullptr);
    // With no base texture, stage 0 is free to hold the environment and add it to the diffuse
    // colour, so stage 1 is not needed. Alpha still comes from diffuse through the stage set-up
    // above.
    if (singlePass && level == 255 && base == nullptr) {
      GfxMaterialEffectsSetEnvMapTransform(envTexture, 0, frame);
      MatFxColourOp(0, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      MatFxDrawInstanced(header, mesh);
      MatFxResetStageCoordinates(0);
      return;
    }
    if (singlePass) {
      GfxMaterialEffectsSetEnvMapTransform(envTexture, 1, frame);
      // A set-up the device refuses is not drawn as if it worked: the two
      // passes below draw this mesh instead.
      const bool oneDraw = MatFxSetUpEnvStageOne(level, base != nullptr, facts);
      if (oneDraw) MatFxDrawInstanced(header, mesh);
      // Stage 1 is cleared whether or not the mesh was drawn, because the two passes below expect
      // stage 0 to work alone.
      MatFxDisableStage(1);
      MatFxBindTexture(nullptr, 1);
      MatFxResetStageCoordinates(1);
      if (oneDraw) return;
    }
    MatFxDrawInstanced(header, mesh);  // the base pass
  }

  // The environment added over what is drawn.
  GfxMaterialEffectsSetEnvMapTransform(envTexture, 0, frame);
  MatFxDrawEnvLayer(header, mesh, level, MatFxDrawInstanced);
  // The layer left stage 0 generating coordinates; the next mesh expects its own first UV set.
  GfxSetTextureStageStateCached(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  GfxSetTextureStageStateCached(0, D3DTSS_TEXCOORDINDEX, 0);
}

// Reads the mesh back from its instanced buffers and writes position, normal, colour and two UV
// sets per vertex. The second set is the first shifted towards the light, which is what produces
// the relief. The target needs room for the mesh's vertex count. On false it may be partly written
// and must not be drawn.
bool GfxMaterialEffectsBuildBumpVertices(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                         void* vertices) {
  const std::uint32_t count = mesh->m_u32NumVertices;
  const GfxMaterialEffect* bump = MatFxFindSlot(mesh->m_pMaterial, kGfxEffectKindBumpMap);
  if (bump == nullptr || header->m_pVertexDeclaration == nullptr) return false;
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  UINT elementCount = MAXD3DDECLLENGTH + 1;
  if (FAILED(header->m_pVertexDeclaration->GetDeclaration(elements, &elementCount))) return false;
  const D3DVERTEXELEMENT9* position = nullptr;
  const D3DVERTEXELEMENT9* normal = nullptr;
  const D3DVERTEXELEMENT9* colour = nullptr;
  const D3DVERTEXELEMENT9* texCoord = nullptr;
  const D3DVERTEXELEMENT9* tangent = nullptr;
  // The declaration ends with a marker whose stream is 0xFF. Elements outside the first two
  // streams or with a non-zero usage index are passed over, so the first UV set and the main
  // colour are the ones found.
  for (UINT e = 0; e < elementCount && elements[e].Stream != 0xFF; ++e) {
    const D3DVERTEXELEMENT9& element = elements[e];
    if (element.Stream >= 2 || element.UsageIndex != 0) continue;
    switch (element.Usage) {
      case D3DDECLUSAGE_POSITION: position = &element; break;
      case D3DDECLUSAGE_NORMAL: normal = &element; break;
      case D3DDECLUSAGE_COLOR: colour = &element; break;
      case D3DDECLUSAGE_TEXCOORD: texCoord = &element; break;
      case D3DDECLUSAGE_TANGENT: tangent = &element; break;
      default: break;
    }
  }
  if (position == nullptr) return false;
  MatFxLockedStream streams[2];
  // A stream without a buffer is no failure here: elements in it read as missing. A buffer that
  // will not lock ends the build, and the destructors unlock the other one.
  for (int s = 0; s < 2; ++s)
    if (header->m_Streams[s].m_pVertexBuffer != nullptr && !streams[s].Lock(header->m_Streams[s].m_pVertexBuffer))
      return false;
  // Where vertex i of the mesh keeps an element; null outside its buffer.
  auto at = [&](const D3DVERTEXELEMENT9* element, std::uint32_t i) -> const std::uint8_t* {
    const GfxD3D9InstancedStream& stream = header->m_Streams[element->Stream];
    const MatFxLockedStream& locked = streams[element->Stream];
    if (locked.bytes == nullptr) return nullptr;
    // Computed in 64 bits so large indices cannot wrap round before the bounds check. With no
    // stream offset, base index 100, vertex 2, stride 32 and element offset 12, the result is 102
    // * 32 + 12 = 3276.
    const std::uint64_t offset = (header->m_u32UseOffsets != 0 ? stream.m_u32Offset : 0u) +
                                 (static_cast<std::uint64_t>(mesh->m_u32BaseIndex) + i) * stream.m_u32Stride +
                                 element->Offset;
    if (offset + GfxD3D9DeclTypeSize(element->Type) > locked.size) return nullptr;
    return locked.bytes + offset;
  };

  // The light point (or direction) in object space.
  D3DMATRIX world;
  GfxD3D9GetTransform(D3DTS_WORLD, &world);
  const D3DMATRIX toObject = MatFxInverseAffine(world);
  GfxFrame* lightFrame = bump->m_Bump.m_pFrame;
  // Without a frame of its own the bump is lit from the current camera.
  if (lightFrame == nullptr) {
    const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
    lightFrame = camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
  }
  bool directional = false;
  MatFxV3 light{0, 0, 0};
  if (lightFrame != nullptr) {
    const GfxMatrix* m = GfxFrameGetWorldMatrix(lightFrame);
    const GfxLight* first = MatFxFirstLight(lightFrame);
    const std::int32_t type = first != nullptr ? GfxLightGetType(first) : 0;
    // These light types shine along the frame's at axis, so the vector towards the light is that
    // axis negated. It is normalised after the transform because the world matrix may contain a
    // scale. A frame with no light on it counts as a point at the frame's position.
    if (type == kGfxLightDirectional || type == kGfxLightSpot || type == kGfxLightSoftSpot) {
      directional = true;
      light = MatFxNormalise(MatFxDirection(toObject, MatFxV3{-m->at.x, -m->at.y, -m->at.z}));
    } else {
      light = MatFxPoint(toObject, MatFxV3{m->pos.x, m->pos.y, m->pos.z});
    }
  }
  // Turns the bump strength into a distance in texture coordinates: factor 2 with an inverse width
  // of 1/256 allows a shift of up to 2/256.
  const float scale = bump->m_Bump.m_fFactor * bump->m_Bump.m_fInvBumpWidth;

  struct Source {
    MatFxV3 position, normal;
    float uv[2];
  };
  // Kept per thread so their memory is reused from mesh to mesh. Old contents remain after the
  // resize, so the loop below must assign every field of each entry.
  static thread_local std::vector<Source> sources;
  static thread_local std::vector<MatFxV3> tangents;
  static thread_local std::vector<std::uint8_t> haveTangent;
  sources.resize(count);
  auto* out = static_cast<std::uint8_t*>(vertices);
  for (std::uint32_t i = 0; i < count; ++i) {
    Source& v = sources[i];
    float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    const std::uint8_t* where = at(position, i);
    if (where == nullptr) return false;
    GfxD3D9ReadVector(position->Type, p, where);
    if (normal != nullptr && (where = at(normal, i)) != nullptr) GfxD3D9ReadVector(normal->Type, n, where);
    v.uv[0] = v.uv[1] = 0.0f;
    if (texCoord != nullptr && (where = at(texCoord, i)) != nullptr) GfxD3D9ReadTexCoord(texCoord->Type, v.uv, where);
    v.position = {p[0], p[1], p[2]};
    v.normal = {n[0], n[1], n[2]};
    // White is used where the mesh has no vertex colour, so the texture is drawn unchanged.
    std::uint32_t diffuse = 0xFFFFFFFFu;
    if (colour != nullptr && (where = at(colour, i)) != nullptr) std::memcpy(&diffuse, where, 4);
    // The byte layout is position at 0, normal at 12, colour at 24, first UV at 28 and second UV
    // at 36. It must agree with kGfxMatFxBumpFvf and the vertex size; the last field is filled at
    // the end.
    std::uint8_t* vertex = out + static_cast<std::size_t>(i) * kGfxMatFxBumpVertexSize;
    std::memcpy(vertex, p, 12);
    std::memcpy(vertex + 12, n, 12);
    std::memcpy(vertex + 24, &diffuse, 4);
    std::memcpy(vertex + 28, v.uv, 8);
  }

  // Tangents: the instance's, or derived once per vertex from the first
  // triangle that uses it.
  tangents.assign(count, MatFxV3{0, 0, 0});
  haveTangent.assign(count, 0);
  if (tangent != nullptr) {
    for (std::uint32_t i = 0; i < count; ++i) {
      float t[3] = {0, 0, 0};
      if (const std::uint8_t* where = at(tangent, i)) GfxD3D9ReadVector(tangent->Type, t, where);
      tangents[i] = MatFxNormalise(MatFxV3{t[0], t[1], t[2]});
    }
  } else {
    std::vector<std::uint16_t> indices;
    if (header->m_pIndexBuffer != nullptr) {
      D3DINDEXBUFFER_DESC desc{};
      void* data = nullptr;
      if (FAILED(header->m_pIndexBuffer->GetDesc(&desc)) ||
          FAILED(header->m_pIndexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY)))
        return false;
      const std::uint64_t first = mesh->m_u32StartIndex, total = mesh->m_u32NumIndices;
      // Indices are 16-bit, so the range is checked in bytes. A range outside the buffer leaves
      // the list empty, and the tangents then stay zero, giving no shift instead of a failed
      // build.
      if ((first + total) * 2 <= desc.Size) {
        indices.resize(total);
        std::memcpy(indices.data(), static_cast<const std::uint16_t*>(data) + first, total * 2);
      }
      header->m_pIndexBuffer->Unlock();
    } else {
      indices.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint16_t>(i);
    }
    const bool strip = header->m_u32PrimType == D3DPT_TRIANGLESTRIP;
    // A strip of 5 indices holds 3 triangles, each starting one index after the last; a list of 6
    // holds 2, each starting three later.
    const std::size_t triangles = strip ? (indices.size() >= 3 ? indices.size() - 2 : 0) : indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
      const std::size_t k = strip ? t : 3 * t;
      const std::uint32_t a = indices[k], b = indices[k + 1], c = indices[k + 2];
      // An index past the mesh's vertices names nothing to derive from.
      if (a >= count || b >= count || c >= count) continue;
      // Once all three corners have a tangent the triangle can add nothing, so its arithmetic is
      // skipped.
      if (haveTangent[a] && haveTangent[b] && haveTangent[c]) continue;
      const Source &va = sources[a], &vb = sources[b], &vc = sources[c];
      const MatFxV3 e1 = MatFxSub(vb.position, va.position), e2 = MatFxSub(vc.position, va.position);
      const float du1 = vb.uv[0] - va.uv[0], dv1 = vb.uv[1] - va.uv[1];
      const float du2 = vc.uv[0] - va.uv[0], dv2 = vc.uv[1] - va.uv[1];
      // Solves the two edges for the direction in which u grows. Edges 1, 0, 0 and 0, 1, 0 with UV
      // steps 1, 0 and 0, 1 give det 1 and tangent 1, 0, 0. A zero det means the UVs span no area,
      // so the tangent is zero. The reversed winding in strips does no harm, as it changes the
      // sign of both numerator and det.
      const float det = du1 * dv2 - du2 * dv1;
      const MatFxV3 t3 = det != 0.0f ? MatFxNormalise(MatFxV3{(e1.x * dv2 - e2.x * dv1) / det, (e1.y * dv2 - e2.y * dv1) / det,
                                               (e1.z * dv2 - e2.z * dv1) / det})
                                : MatFxV3{0, 0, 0};
      for (std::uint32_t v : {a, b, c}) {
        if (haveTangent[v]) continue;
        tangents[v] = t3;
        haveTangent[v] = 1;
      }
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const Source& v = sources[i];
    // A directional light has one vector for the whole mesh, while a point light needs a fresh
    // direction from each vertex.
    const MatFxV3 toLight = directional ? light : MatFxNormalise(MatFxSub(light, v.position));
    const MatFxV3& t = tangents[i];
    const MatFxV3 b = MatFxCross(t, v.normal);
    // The shift follows the light's part along the tangent and the bitangent. Light lying fully
    // along the tangent moves u by the full scale and v by 0; light straight along the normal
    // moves neither.
    const float uv1[2] = {v.uv[0] + scale * MatFxDot(toLight, t), v.uv[1] + scale * MatFxDot(toLight, b)};
    std::memcpy(out + static_cast<std::size_t>(i) * kGfxMatFxBumpVertexSize + 36, uv1, 8);
  }
  return true;
}

// Builds this frame's vertices in the dynamic buffer, draws them with the bump shaders or with two
// stage passes, then rebinds the mesh's own buffers. The vertices are rebuilt for each draw
// because the shift depends on the light and the object's position.
void GfxMaterialEffectsRenderBump(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, std::uint32_t flags,
                                  GfxTexture* baseTexture, GfxTexture* bumpTexture, GfxTexture* envTexture) {
  // A base texture with alpha can serve as its own height map. If there is neither, the mesh gets
  // the plain draw.
  GfxTexture* texture = bumpTexture != nullptr ? bumpTexture : (MatFxTextureHasAlpha(baseTexture) ? baseTexture : nullptr);
  if (texture == nullptr) {
    GfxMaterialEffectsRenderUVTransform(header, mesh, flags);
    return;
  }
  IDirect3DVertexBuffer9* ring = nullptr;
  void* memory = nullptr;
  std::uint32_t ringBase = 0;
  if (mesh->m_u32NumVertices == 0 ||
      !GfxD3D9DynamicVertexBufferLock(kGfxMatFxBumpVertexSize, mesh->m_u32NumVertices, &ring, &memory, &ringBase))
    return;  // nothing drawn this frame
  const bool built = GfxMaterialEffectsBuildBumpVertices(header, mesh, memory);
  // Unlocked before the result is looked at, so a failed build does not leave the ring locked.
  GfxD3D9VertexBufferUnlock(ring);
  if (!built) {
    PC_LOG(Debug, "gfx.mateffects", "bump vertices could not be read; mesh skipped");
    return;
  }
  // The mesh as it is drawn from the ring: its vertices start there.
  GfxD3D9InstancedMesh fromRing = *mesh;
  // The index buffer is still the mesh's own and its indices count from the mesh's first vertex,
  // so changing the base index is enough to point them at the ring.
  fromRing.m_u32BaseIndex = ringBase;
  MatFxBindTexture(texture, 0);
  GfxD3D9SetFvf(kGfxMatFxBumpFvf);
  GfxD3D9SetStreamSource(0, ring, 0, kGfxMatFxBumpVertexSize);
  // The ring's vertices are described by a fixed vertex format, so the mesh's vertex shader must
  // not stay set.
  GfxD3D9SetVertexShader(nullptr);
  GfxMaterialEffectsDeviceFacts& facts = MatFxFacts();
  const GfxMaterialEffect* env = MatFxFindSlot(mesh->m_pMaterial, kGfxEffectKindEnvMap);
  const float coefficient = env != nullptr ? env->m_Env.m_fCoefficient : 0.0f;
  if (facts.m_bPixelShaders) {
    const std::uint32_t blend = MatFxRenderState(D3DRS_ALPHABLENDENABLE), test = MatFxRenderState(D3DRS_ALPHATESTENABLE);
    MatFxSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    MatFxSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    // The same texture is bound twice, read at the original UVs on stage 0 and at the shifted ones
    // on stage 1, so the shader can compare the two heights.
    MatFxBindTexture(texture, 1);
    GfxSetTextureStageStateCached(1, D3DTSS_TEXCOORDINDEX, 1);
    GfxMaterialEffectsShader shader = kGfxMatFxShaderBump;
    // The environment joins this draw only if it would be visible; otherwise the plain bump shader
    // is used and stage 2 is left alone.
    const bool withEnv = envTexture != nullptr && env != nullptr && GfxMaterialEffectsEnvMapLevel(coefficient) > 0;
    if (withEnv) {
      MatFxSetCoefficientConstant(coefficient);
      GfxMaterialEffectsSetEnvMapTransform(envTexture, 2, env->m_Env.m_pFrame);
      shader = MatFxBumpEnvShader(*env, envTexture);
    }
    GfxD3D9SetPixelShader(facts.m_pShaders[shader]);
    GfxD3D9DrawMesh(header, &fromRing);
    GfxD3D9SetPixelShader(nullptr);
    MatFxSetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    MatFxSetRenderState(D3DRS_ALPHATESTENABLE, test);
    MatFxBindTexture(nullptr, 1);
    if (withEnv) {
      MatFxBindTexture(nullptr, 2);
      MatFxResetStageCoordinates(2);
    }
  } else {
    MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    const std::uint32_t src = MatFxRenderState(D3DRS_SRCBLEND), dst = MatFxRenderState(D3DRS_DESTBLEND);
    const std::uint32_t zwrite = MatFxRenderState(D3DRS_ZWRITEENABLE);
    MatFxSetAlphaBlend(true);
    MatFxSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    // The first pass writes colour times 1 minus the height at the original UVs. The second adds
    // colour times the height at the shifted UVs. With opaque diffuse and heights 0.6 and 0.8 the
    // sum is 0.4 + 0.8 = 1.2 times the colour, and equal heights give the colour unchanged.
    MatFxSetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    MatFxSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    GfxD3D9DrawMesh(header, &fromRing);
    MatFxSetRenderState(D3DRS_ALPHATESTENABLE, 1);
    MatFxSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    MatFxSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // The first pass has already written depth for these same vertices.
    MatFxSetRenderState(D3DRS_ZWRITEENABLE, 0);
    GfxSetTextureStageStateCached(0, D3DTSS_TEXCOORDINDEX, 1);
    GfxD3D9DrawMesh(header, &fromRing);
    GfxSetTextureStageStateCached(0, D3DTSS_TEXCOORDINDEX, 0);
    MatFxSetRenderState(D3DRS_ZWRITEENABLE, zwrite);
    MatFxSetAlphaBlend(false);
    MatFxSetRenderState(D3DRS_SRCBLEND, src);
    MatFxSetRenderState(D3DRS_DESTBLEND, dst);
  }
  // The ring replaced stream 0 and the vertex format, and both the environment layer below and the
  // next mesh draw from the instanced buffers.
  GfxD3D9SetInstancedBuffers(header);
  // With pixel shaders the environment was part of the bump draw. Without them it follows as a
  // separate layer, and slot 1 stops the base from being drawn again over the relief.
  if (!facts.m_bPixelShaders && envTexture != nullptr)
    GfxMaterialEffectsRenderEnvMap(header, mesh, flags, 1, baseTexture, envTexture);
}
