/*
 * Turns the object being drawn into a shader descriptor and the constants that belong to it. The
 * begin callback works out the features, stores the world matrix, writes the transform to c0-c3
 * and the lights from c4, trims the descriptor to the register limit and uploads. For each mesh
 * the material callback then fetches the shader and uploads material, fog and morph constants, and
 * the mesh callback sets texture stage 0 and draws. They share g_Shader, so begin, or the constant
 * store followed by set-current, must come before the meshes, and two objects cannot be
 * interleaved.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/lights.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "platform/d3d9/d3d9.h"

namespace {

using namespace d3d9;

constexpr std::uint32_t kMaxRegisters = 256;
constexpr std::uint32_t kMaxLightsPerKind = 15;

// Row-vector 4x4 matrices, as Direct3D keeps them.
struct Mat4 {
  float m[4][4];
};

Mat4 Identity() {
  Mat4 r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0f;
  return r;
}

// With row vectors the left matrix acts first: Multiply(world, view) takes a point through world,
// then through view.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// The fourth column is written here as 0, 0, 0, 1, which is the form InvertAffine requires.
Mat4 FromGfx(const GfxMatrix& g) {
  Mat4 r{};
  const GfxV3d* rows[4] = {&g.right, &g.up, &g.at, &g.pos};
  for (int i = 0; i < 4; ++i) {
    r.m[i][0] = rows[i]->x;
    r.m[i][1] = rows[i]->y;
    r.m[i][2] = rows[i]->z;
    r.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
  return r;
}

Mat4 FromD3D(const D3DMATRIX& d) {
  Mat4 r{};
  std::memcpy(r.m, d.m, sizeof(r.m));
  return r;
}

// General inverse of an affine row-vector matrix (fourth column 0, 0, 0, 1).
Mat4 InvertAffine(const Mat4& a) {
  const float (*m)[4] = a.m;
  const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat4 r = Identity();
  // A matrix flattened on one axis has determinant 0. It yields the identity, so the division
  // below never sees 0 and no infinity or NaN determinant spreads into the constants.
  if (det == 0.0f || !std::isfinite(det)) return r;
  const float inv = 1.0f / det;
  r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  // The translation is the position taken through the inverted 3x3 part and negated. With scale 2
  // and position x = 6 the inverse has scale 0.5 and translation -3, so world x = 10 gives 2.
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = -(m[3][0] * r.m[0][j] + m[3][1] * r.m[1][j] + m[3][2] * r.m[2][j]);
  return r;
}

// Transposed rotation, translation -(position . axis) per axis.
Mat4 InvertOrthonormal(const Mat4& a) {
  // Valid only for unit, perpendicular axes: for an axis scaled by 2 the transpose would keep the
  // 2 where the inverse needs 0.5.
  Mat4 r = Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = -(a.m[3][0] * a.m[j][0] + a.m[3][1] * a.m[j][1] + a.m[3][2] * a.m[j][2]);
  return r;
}

// m_pWorld is null or points at m_WorldCopy, and m_World holds the same matrix in 4x4 form, the
// identity for null. m_Inverse means something only while m_bInverseValid is set.
// GfxD3D9SetShaderWorldMatrix changes them together to keep this so.
struct ShaderState {
  // A copy of the object's world matrix (null: world space), so that the
  // state never points into a frame destroyed after the draw.
  const GfxMatrix* m_pWorld;
  GfxMatrix m_WorldCopy;
  Mat4 m_World;
  bool m_bInverseValid;
  Mat4 m_Inverse;
  // The object being drawn.
  GfxVertexShaderDescriptor m_u32Descriptor;
  // Register n starts at float 4 * n. c0-c3 hold the transform and c4 the ambient light;
  // directional, point and spot lights follow in that order.
  float m_afConstants[kMaxRegisters * 4];
  std::uint32_t m_u32Registers;  // written by the begin callback
  float m_fAmbient;  // coefficients already applied to the light constants
  float m_fDiffuse;
};
ShaderState g_Shader = {nullptr, {}, Identity(), false, Identity(), 0, {}, 0, 1.0f, 1.0f};

// World space counts as orthonormal, so a false result also guarantees that m_pWorld is not null;
// GfxD3D9OrthoWorldTimesMatrixConstants dereferences it on that ground.
bool WorldOrthonormal() {
  return g_Shader.m_pWorld == nullptr || (g_Shader.m_pWorld->type & kGfxMatrixOrthonormal) == kGfxMatrixOrthonormal;
}

void UploadConstants(std::uint32_t first, const float* data, std::uint32_t count) {
  if (count == 0) return;
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  if (device != nullptr) device->SetVertexShaderConstantF(first, data, count);
}

std::uint32_t ObjectFlags(void* object, std::int32_t type) {
  if (type == kGfxD3D9ObjectWorldSector) {
    GfxWorld* world = GfxWorldGetCurrent();
    return world != nullptr ? world->m_u32Flags : 0;
  }
  return static_cast<GfxAtomic*>(object)->m_pGeometry->m_u32Flags;
}

bool AxisOutOfUnit(const GfxMatrix* m) {
  for (const GfxV3d* axis : {&m->right, &m->up, &m->at}) {
    // This is the squared length, so the limits allow axes from about 0.95 to 1.05 long: a scale
    // of 1.04 gives 1.08 and passes, 1.06 gives 1.12 and does not.
    const float length = axis->x * axis->x + axis->y * axis->y + axis->z * axis->z;
    if (length < 0.9f || length > 1.1f) return true;
  }
  return false;
}

void Put(float* at, float x, float y, float z, float w) {
  at[0] = x;
  at[1] = y;
  at[2] = z;
  at[3] = w;
}

}  // namespace

void GfxD3D9SetShaderWorldMatrix(const GfxMatrix* matrix) {
  if (matrix != nullptr) g_Shader.m_WorldCopy = *matrix;
  g_Shader.m_pWorld = matrix != nullptr ? &g_Shader.m_WorldCopy : nullptr;
  g_Shader.m_World = matrix != nullptr ? FromGfx(*matrix) : Identity();
  // The inverse is only marked stale here; objects that need no object-space light or eye never
  // pay for it.
  g_Shader.m_bInverseValid = false;
}

void GfxD3D9GetTransformConstants(float out[16]) {
  D3DMATRIX view{}, projection{};
  GfxD3D9GetTransform(D3DTS_VIEW, &view);
  GfxD3D9GetTransform(D3DTS_PROJECTION, &projection);
  Mat4 all = Multiply(FromD3D(view), FromD3D(projection));
  if (g_Shader.m_pWorld != nullptr) all = Multiply(g_Shader.m_World, all);
  // Register i receives column i of the product, so the dp4 of a position with c0 to c3 gives
  // clip-space x, y, z and w.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = all.m[j][i];
}

void GfxD3D9GetInverseWorldMatrix(float out[16]) {
  // Computed on the first request after a world matrix change and reused by the later ones, since
  // each light may ask for it several times. The cheaper inverses are chosen by the matrix's type
  // flags, so those flags must match its contents.
  if (!g_Shader.m_bInverseValid) {
    const GfxMatrix* world = g_Shader.m_pWorld;
    if (world == nullptr || (world->type & kGfxMatrixIdentity) != 0) {
      g_Shader.m_Inverse = Identity();
    } else if (WorldOrthonormal()) {
      g_Shader.m_Inverse = InvertOrthonormal(g_Shader.m_World);
    } else {
      g_Shader.m_Inverse = InvertAffine(g_Shader.m_World);
    }
    g_Shader.m_bInverseValid = true;
  }
  std::memcpy(out, g_Shader.m_Inverse.m, sizeof(g_Shader.m_Inverse.m));
}

void GfxD3D9PointToObjectSpace(const GfxV3d* p, GfxV3d* out) {
  float inv[16];
  GfxD3D9GetInverseWorldMatrix(inv);
  *out = GfxV3d{p->x * inv[0] + p->y * inv[4] + p->z * inv[8] + inv[12],
                p->x * inv[1] + p->y * inv[5] + p->z * inv[9] + inv[13],
                p->x * inv[2] + p->y * inv[6] + p->z * inv[10] + inv[14]};
}

void GfxD3D9DirectionToObjectSpace(const GfxV3d* d, GfxV3d* out) {
  float inv[16];
  GfxD3D9GetInverseWorldMatrix(inv);
  // The translation in inv[12] to inv[14] is left out, because a direction does not move with the
  // object.
  GfxV3d v{d->x * inv[0] + d->y * inv[4] + d->z * inv[8], d->x * inv[1] + d->y * inv[5] + d->z * inv[9],
           d->x * inv[2] + d->y * inv[6] + d->z * inv[10]};
  if (!WorldOrthonormal()) {
    // A scaled world: the direction keeps unit length in object space.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.0f) v = GfxV3d{v.x / length, v.y / length, v.z / length};
  }
  *out = v;
}

void GfxD3D9RadiusToObjectSpace(float radius, float* out) {
  if (WorldOrthonormal()) {
    *out = radius;
    return;
  }
  float inv[16];
  GfxD3D9GetInverseWorldMatrix(inv);
  // k is 1 / sqrt(3), which makes (k, k, k) a unit vector along the diagonal. Its length after the
  // inverse is the scale applied to the radius: in a world scaled by 2 it is 0.5, so radius 10
  // becomes 5. A non-uniform scale is reduced to this single factor, so the light's reach stays a
  // sphere in object space.
  const float k = 0.57735026f;
  const float x = k * (inv[0] + inv[4] + inv[8]), y = k * (inv[1] + inv[5] + inv[9]), z = k * (inv[2] + inv[6] + inv[10]);
  *out = radius * std::sqrt(x * x + y * y + z * z);
}

void GfxD3D9VertexShaderDescriptorCallback(void* object, std::int32_t type, GfxVertexShaderDescriptor* descriptor) {
  GfxVertexShaderDescriptor d = 0;
  std::uint32_t flags = 0;
  if (type == kGfxD3D9ObjectWorldSector) {
    GfxWorld* world = GfxWorldGetCurrent();
    flags = world != nullptr ? world->m_u32Flags : 0;
    // The two-set flag is tested first, so a world that carries both flags gets two texture sets.
    if ((flags & kGfxGeometryTextured2) != 0) {
      d |= 2u << 12;
    } else if ((flags & kGfxGeometryTextured) != 0) {
      d |= 1u << 12;
    }
    if ((flags & kGfxGeometryPrelit) != 0) d |= kGfxVsPrelit;
    if ((flags & kGfxGeometryNormals) != 0) d |= kGfxVsNormals;
  } else {
    auto* atomic = static_cast<GfxAtomic*>(object);
    const GfxGeometry* g = atomic->m_pGeometry;
    flags = g->m_u32Flags;
    // No morph bit: the atomic instancing writes the interpolated positions
    // and normals into the one position stream, and declares no second one
    // for the shader to blend (blending would scale the mesh by t).
    d |= static_cast<std::uint32_t>(std::clamp(g->m_i32NumTexCoordSets, 0, 8)) << 12;
    if ((flags & kGfxGeometryPrelit) != 0) d |= kGfxVsPrelit;
    if ((flags & kGfxGeometryNormals) != 0) {
      d |= kGfxVsNormals;
      const GfxFrame* frame = GfxAtomicGetFrame(atomic);
      const GfxMatrix* world = frame != nullptr ? GfxFrameGetWorldMatrix(const_cast<GfxFrame*>(frame)) : nullptr;
      const bool scaled = world != nullptr && (world->type & (kGfxMatrixNormal | kGfxMatrixIdentity)) == 0 &&
                          AxisOutOfUnit(world);
      // A scaled world matrix makes transformed normals longer or shorter than 1, so the shader
      // has to renormalise them. Matrices flagged normal or identity skip the measuring of the
      // axes.
      if ((GfxGeometryGetUsageFlags(g) & kGfxGeometryLockAll) != 0 || scaled) d |= kGfxVsNormalise;
    }
  }
  if ((flags & kGfxGeometryModulateMaterialColour) != 0) d |= kGfxVsMaterialColour;
  std::uint32_t fogOn = 0;
  GfxGetRenderStateCached(D3DRS_FOGENABLE, &fogOn);
  if (fogOn != 0) {
    std::uint32_t fogType = 0;
    GfxD3D9GetRenderState(kGfxRenderStateFogType, &fogType);
    // The range test protects the neighbouring field: a fog type of 4 shifted by 24 would set bit
    // 26, the lowest bit of the texture-generation kind.
    if (fogType >= 1 && fogType <= 3) d |= GfxVsFog(fogType);
  }
  *descriptor = d;
}

float* GfxD3D9VertexShaderLightingCallback(void* object, std::int32_t type, float* constants,
                                           GfxVertexShaderDescriptor* descriptor) {
  *descriptor &= ~0xFFFu;
  const std::uint32_t flags = ObjectFlags(object, type);
  float* ambient = constants;
  // c4 starts black and the ambient lights are added into its x, y and z without clamping. w is 0
  // with prelit colours and 1 without.
  Put(ambient, 0.0f, 0.0f, 0.0f, (flags & kGfxGeometryPrelit) != 0 ? 0.0f : 1.0f);
  GfxWorld* world = GfxWorldGetCurrent();
  // c4 counts even when the object is unlit. The returned pointer is one past the last register
  // written, and the begin callback turns it into the register count.
  if ((flags & kGfxGeometryLight) == 0 || world == nullptr) return constants + 4;

  const bool atomic = type != kGfxD3D9ObjectWorldSector;
  const bool normals = (flags & kGfxGeometryNormals) != 0;
  const std::uint8_t mask = atomic ? kGfxLightLightAtomics : kGfxLightLightWorld;
  GfxLight* directional[kMaxLightsPerKind];
  GfxLight* points[kMaxLightsPerKind];
  GfxLight* spots[kMaxLightsPerKind];
  std::uint32_t D = 0, P = 0, S = 0;
  bool found = false;
  // The list is circular with its head inside the world, so reaching the head again ends the walk;
  // an empty list ends at once.
  for (GfxLink* link = world->m_GlobalLights.m_pNext; link != &world->m_GlobalLights; link = link->m_pNext) {
    GfxLight* light = GfxLightFromWorldLink(link);
    if ((GfxLightGetFlags(light) & mask) == 0) continue;
    if (GfxLightGetType(light) == kGfxLightDirectional) {
      // An atomic without normals takes ambient lights only; its local lights are left out below
      // as well. Directional lights after the fifteenth are ignored, because the descriptor has
      // four bits for the count.
      if ((atomic && !normals) || D == kMaxLightsPerKind) continue;
      directional[D++] = light;
      found = true;
    } else if (GfxLightGetType(light) == kGfxLightAmbient) {
      const GfxLightColour* c = GfxLightGetColour(light);
      ambient[0] += c->red;
      ambient[1] += c->green;
      ambient[2] += c->blue;
      found = true;
    }
  }
  // Lights without a frame are turned away here, which lets the position step below read the
  // frame's matrix without a check. A sixteenth light of a kind is dropped, as its array and its
  // descriptor field are both full.
  auto takeLocal = [&](GfxLight* light) {
    // A light without reach lights nothing, as on the fixed-function path.
    if (GfxLightGetRadius(light) <= 0.0f || GfxLightGetFrame(light) == nullptr) return;
    const std::int32_t kind = GfxLightGetType(light);
    if (kind == kGfxLightPoint && P < kMaxLightsPerKind) {
      points[P++] = light;
      found = true;
    } else if ((kind == kGfxLightSpot || kind == kGfxLightSoftSpot) && S < kMaxLightsPerKind) {
      spots[S++] = light;
      found = true;
    }
  };
  if (atomic && normals) {
    // The local lights of the sectors the atomic lies in, each taken once.
    GfxD3D9ForLocalLightsReaching(
        static_cast<GfxAtomic*>(object), mask,
        [](GfxLight* light, void* take) { (*static_cast<decltype(takeLocal)*>(take))(light); }, &takeLocal);
  } else if (!atomic) {
    // The new stamp marks the lights already looked at in this call, so a light linked to the
    // sector twice is taken once.
    const std::uint16_t frame = GfxLightNextLightFrame();
    auto* sector = static_cast<GfxWorldSector*>(object);
    for (GfxLink* link = sector->m_LightLinks.m_pNext; link != &sector->m_LightLinks; link = link->m_pNext) {
      GfxLight* light = reinterpret_cast<GfxLightSectorLink*>(link)->m_pLight;
      if (light->m_u16LightFrame == frame || (GfxLightGetFlags(light) & mask) == 0) continue;
      light->m_u16LightFrame = frame;
      takeLocal(light);
    }
  }
  if (!found) return constants + 4;

  float* at = constants + 4;
  auto colour = [&](GfxLight* light) {
    const GfxLightColour* c = GfxLightGetColour(light);
    Put(at, c->red, c->green, c->blue, 0.0f);
    at += 4;
  };
  auto position = [&](GfxLight* light) {
    GfxV3d p{};
    GfxD3D9PointToObjectSpace(&GfxFrameGetWorldMatrix(GfxLightGetFrame(light))->pos, &p);
    Put(at, p.x, p.y, p.z, 0.0f);
    at += 4;
  };
  auto direction = [&](GfxLight* light) {
    // A light without a frame keeps this +z direction, which is then not taken through the inverse
    // world matrix.
    GfxV3d d{0.0f, 0.0f, 1.0f};
    if (GfxFrame* frame = GfxLightGetFrame(light)) GfxD3D9DirectionToObjectSpace(&GfxFrameGetWorldMatrix(frame)->at, &d);
    Put(at, d.x, d.y, d.z, 0.0f);
    at += 4;
  };
  auto radii = [&](GfxLight* const* lights, std::uint32_t first, std::uint32_t count) {
    // Up to four reciprocal radii share one register, and slots without a light hold 0. Two lights
    // with object-space radii 10 and 20 give (0.1, 0.05, 0, 0).
    for (std::uint32_t j = 0; j < 4; ++j) {
      float value = 0.0f;
      if (j < count) {
        float radius = 0.0f;
        GfxD3D9RadiusToObjectSpace(GfxLightGetRadius(lights[first + j]), &radius);
        value = radius > 0.0f ? 1.0f / radius : 0.0f;
      }
      at[j] = value;
    }
    at += 4;
  };
  for (std::uint32_t i = 0; i < D; ++i) {
    direction(directional[i]);
    colour(directional[i]);
  }
  // Each group of up to four points is one radii register followed by a position and a colour per
  // light. Five points take 1 + 8 registers for the first group and 1 + 2 for the second, 12 in
  // all. GfxD3D9VertexShaderScaleLightConstants walks the same layout, so both must change
  // together.
  for (std::uint32_t first = 0; first < P; first += 4) {
    const std::uint32_t n = std::min(4u, P - first);
    radii(points, first, n);
    for (std::uint32_t j = 0; j < n; ++j) {
      position(points[first + j]);
      colour(points[first + j]);
    }
  }
  for (std::uint32_t first = 0; first < S; first += 4) {
    const std::uint32_t n = std::min(4u, S - first);
    radii(spots, first, n);
    for (std::uint32_t j = 0; j < n; ++j) {
      GfxLight* light = spots[first + j];
      position(light);
      direction(light);
      const float cosine = std::cos(GfxLightGetConeAngle(light));
      // a and b form the ramp a * x + b over the cosine x between the cone axis and the direction
      // to the vertex. The steep default rises from 0 to 1 within about 0.001 past the cone edge.
      float a = 999.99994f, b = -cosine * 999.99994f;
      if (GfxLightGetType(light) != kGfxLightSpot && cosine < 0.999f) {
        // The soft cone rises from 0 at the edge to 1 on the axis: a half-angle of 60 degrees has
        // cosine 0.5, so a = 2 and b = -1. Cosines of 0.999 and above keep the steep ramp, which
        // avoids dividing by a value close to 0.
        a = 1.0f / (1.0f - cosine);
        b = -cosine / (1.0f - cosine);
      }
      Put(at, a, b, 0.5f, 0.0f);
      at += 4;
      colour(light);
    }
  }
  *descriptor |= D | P << 4 | S << 8;
  return at;
}

GfxVertexShaderDescriptor GfxD3D9VertexShaderReduceDescriptor(GfxVertexShaderDescriptor d, std::uint32_t limit) {
  const std::uint32_t usable = std::min(limit, kMaxRegisters);
  // Each pass takes away one light or the fog, so the loop ends; with none of them left it stops
  // even if the count is still too high. Subtracting 1 from a count field known to be non-zero
  // cannot borrow from the field above it.
  while (GfxVertexShaderDescriptorRegisterCount(d) + 10 > usable) {
    if (GfxVsSpotCount(d) != 0) {
      d -= 1u << 8;
    } else if (GfxVsPointCount(d) != 0) {
      d -= 1u << 4;
    } else if (GfxVsDirectionalCount(d) != 0) {
      d -= 1u;
    } else if (GfxVsFogMode(d) != 0) {
      d &= ~(3u << 24);
    } else {
      break;
    }
  }
  return d;
}

void GfxD3D9VertexShaderBeginCallback(GfxPipelineNode* /*node*/, void* object, std::int32_t type,
                                      void* /*arguments*/) {
  ShaderState& s = g_Shader;
  // This overwrites the whole descriptor, so it runs before the lighting callback, which replaces
  // only the twelve light-count bits.
  GfxD3D9VertexShaderDescriptorCallback(object, type, &s.m_u32Descriptor);
  const GfxMatrix* world = nullptr;
  if (type != kGfxD3D9ObjectWorldSector) {
    GfxFrame* frame = GfxAtomicGetFrame(static_cast<GfxAtomic*>(object));
    world = frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
  }
  // The transform, the light positions and directions, and the radii all depend on this matrix, so
  // it is set before any of them is computed.
  GfxD3D9SetShaderWorldMatrix(world);
  GfxD3D9GetTransformConstants(s.m_afConstants);
  const float* end = GfxD3D9VertexShaderLightingCallback(object, type, s.m_afConstants + 16, &s.m_u32Descriptor);
  // Trimming after the constants are written needs no repacking: spots lie last and are dropped
  // first, then points, each from the end, so the lights that remain keep their registers.
  s.m_u32Descriptor = GfxD3D9VertexShaderReduceDescriptor(s.m_u32Descriptor, GfxD3D9VertexShaderGetTarget().m_u32Limit);
  // For one directional light the end lies 28 floats in (16 transform, 4 ambient, 8 light), which
  // gives 7 registers, c0 to c6.
  s.m_u32Registers = static_cast<std::uint32_t>(end - s.m_afConstants) / 4;
  // The light constants have just been rebuilt without any material coefficient, so the record of
  // what has been applied starts again at 1.
  s.m_fAmbient = 1.0f;
  s.m_fDiffuse = 1.0f;
  UploadConstants(0, s.m_afConstants, s.m_u32Registers);
}

void GfxD3D9VertexShaderEndCallback(void* /*object*/, std::int32_t /*type*/, void* /*arguments*/) {}

GfxVertexShaderDescriptor GfxD3D9VertexShaderCurrentDescriptor() { return g_Shader.m_u32Descriptor; }
float* GfxD3D9VertexShaderConstantStore() { return g_Shader.m_afConstants; }
void GfxD3D9VertexShaderSetCurrent(GfxVertexShaderDescriptor descriptor, std::uint32_t registerCount) {
  g_Shader.m_u32Descriptor = descriptor;
  // The clamp keeps later uploads inside m_afConstants, which holds 256 registers.
  g_Shader.m_u32Registers = std::min(registerCount, kMaxRegisters);
}
const float* GfxD3D9VertexShaderConstants(std::uint32_t* registerCount) {
  *registerCount = g_Shader.m_u32Registers;
  return g_Shader.m_afConstants;
}

void GfxD3D9VertexShaderScaleLightConstants(float* constants, GfxVertexShaderDescriptor d, float ambient,
                                            float diffuse) {
  // Multiplies the stored colours in place, so the factors are relative to what was applied
  // before. Only x, y and z change: the w of c4 is not a colour, and positions, directions, radii
  // and cone ramps must stay as they are.
  float* c = constants + 16;  // c4
  for (int i = 0; i < 3; ++i) c[i] *= ambient;
  auto scale = [&](std::uint32_t reg) {
    for (int i = 0; i < 3; ++i) constants[4 * reg + i] *= diffuse;
  };
  const std::uint32_t D = GfxVsDirectionalCount(d), P = GfxVsPointCount(d), S = GfxVsSpotCount(d);
  // A directional light is a direction and then a colour, so light 0 has its colour in c6 and
  // light 1 in c8.
  for (std::uint32_t i = 0; i < D; ++i) scale(5 + 2 * i + 1);
  // p is the radii register of the current group. With one directional light and five points it
  // starts at 7 and the colours are c9, c11, c13 and c15; the next group has p = 16 and its colour
  // in c18.
  std::uint32_t p = 5 + 2 * D;
  for (std::uint32_t first = 0; first < P; first += 4) {
    const std::uint32_t n = std::min(4u, P - first);
    for (std::uint32_t j = 0; j < n; ++j) scale(p + 2 * j + 2);
    p += 2 * n + 1;
  }
  for (std::uint32_t first = 0; first < S; first += 4) {
    const std::uint32_t n = std::min(4u, S - first);
    // A spot takes four registers (position, direction, cone ramp, colour), so its colour is the
    // fourth after the radii for the first light of a group and every fourth from there.
    for (std::uint32_t j = 0; j < n; ++j) scale(p + 4 * j + 4);
    p += 4 * n + 1;
  }
  // The transform in c0-c3 is unchanged, so the upload starts at c4. It covers the register count
  // recorded for the current object, not one derived from the descriptor passed in.
  if (g_Shader.m_u32Registers > 4) UploadConstants(4, constants + 16, g_Shader.m_u32Registers - 4);
}

void GfxD3D9VertexShaderSetMaterialColour(const GfxMaterial* material, const GfxVertexShaderRegisters* registers) {
  if (registers->m_u8MaterialColour == kGfxVsRegisterUnused) return;
  const GfxRGBA& c = material->m_Colour;
  // 1 / 255, which maps colour bytes to the range 0 to 1.
  const float k = 0.003921569f;
  const float colour[4] = {c.m_u8Red * k, c.m_u8Green * k, c.m_u8Blue * k, c.m_u8Alpha * k};
  UploadConstants(registers->m_u8MaterialColour, colour, 1);
}

void GfxD3D9VertexShaderSetFogConstants(GfxVertexShaderDescriptor d, const GfxVertexShaderRegisters* registers) {
  // A device that fogs by w computes the fog itself, so there is no constant to supply.
  if (registers->m_u8Fog == kGfxVsRegisterUnused || GfxD3D9VertexShaderGetTarget().m_bWFog) return;
  float fog[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (GfxVsFogMode(d) == 1) {
    const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
    const float far = camera != nullptr ? camera->m_fFarPlane : 1.0f;
    const float start = camera != nullptr ? camera->m_fFogPlane : 0.0f;
    const float span = far - start;
    if (span != 0.0f && std::isfinite(span)) {
      // The factor is fog[0] * distance + fog[1], 1 at the fog plane and 0 at the far plane. With
      // planes at 100 and 500 this gives -0.0025 and 1.25: distance 100 yields 1 and distance 500
      // yields 0.
      fog[0] = -1.0f / span;
      fog[1] = far / span;
    } else {
      // No fog range: everything beyond the fog distance is fogged whole,
      // everything before it clear, without dividing by zero.
      fog[0] = 0.0f;
      fog[1] = 1.0f;
    }
  } else {
    float density = 0.0f;
    GfxD3D9GetRenderState(kGfxRenderStateFogDensity, &density);
    // The factor equals 1 / ln 2, so 2 raised to a multiple of the product is e raised to the same
    // multiple of the plain density.
    fog[0] = density * 1.442695f;
  }
  UploadConstants(registers->m_u8Fog, fog, 1);
}


namespace {

Mat4 FromFloats(const float m[16]) {
  Mat4 r{};
  std::memcpy(r.m, m, sizeof(r.m));
  return r;
}

void TransposeOut(const Mat4& a, float out[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = a.m[j][i];
}

// The inverse of a frame's world matrix (identity for a singular one).
Mat4 InverseFrameMatrix(const GfxFrame* frame) {
  const Mat4 world = FromGfx(*GfxFrameGetWorldMatrix(const_cast<GfxFrame*>(frame)));
  return InvertAffine(world);
}

const GfxFrame* CurrentCameraFrame() {
  const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
  return camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
}

// Normals into texture space: x * 0.5 + 0.5, y * -0.5 + 0.5.
Mat4 EnvMapScaleOffset() {
  // The negative y scale flips the vertical axis: normal (1, 1) maps to (1, 0) and (-1, -1) to (0,
  // 1).
  Mat4 r = Identity();
  r.m[0][0] = 0.5f;
  r.m[1][1] = -0.5f;
  r.m[3][0] = 0.5f;
  r.m[3][1] = 0.5f;
  return r;
}

}  // namespace

void GfxD3D9WorldTimesMatrixConstants(float out[16], const float matrix[16]) {
  TransposeOut(Multiply(g_Shader.m_World, FromFloats(matrix)), out);
}

void GfxD3D9OrthoWorldTimesMatrixConstants(float out[16], const float matrix[16]) {
  Mat4 world = g_Shader.m_World;
  if (!WorldOrthonormal()) {
    // Works on a copy, so the stored world matrix keeps its scale for the transform and the other
    // constants.
    GfxMatrix ortho = *g_Shader.m_pWorld;
    GfxMatrixOrthoNormalize(&ortho, &ortho);
    world = FromGfx(ortho);
  }
  TransposeOut(Multiply(world, FromFloats(matrix)), out);
}

void GfxD3D9WorldViewTimesMatrixConstants(float out[16], const float matrix[16]) {
  D3DMATRIX view{};
  GfxD3D9GetTransform(D3DTS_VIEW, &view);
  TransposeOut(Multiply(Multiply(g_Shader.m_World, FromD3D(view)), FromFloats(matrix)), out);
}

void GfxD3D9WorldConstants(float out[16]) { TransposeOut(g_Shader.m_World, out); }

void GfxD3D9VertexShaderSetTextureMatrix(const GfxMatrix* matrix, const GfxVertexShaderRegisters* registers) {
  if (registers->m_u8TexGen == kGfxVsRegisterUnused) return;
  // One register per output coordinate: the first three components are the matrix column for x or
  // y, the fourth is the translation, which takes effect for inputs whose w is 1.
  const float rows[8] = {matrix->right.x, matrix->up.x, matrix->at.x, matrix->pos.x,
                         matrix->right.y, matrix->up.y, matrix->at.y, matrix->pos.y};
  UploadConstants(registers->m_u8TexGen, rows, 2);
}

void GfxD3D9VertexShaderSetEnvMapConstants(const GfxFrame* frame, GfxVertexShaderDescriptor descriptor,
                                           const GfxVertexShaderRegisters* registers) {
  if (registers->m_u8TexGen == kGfxVsRegisterUnused) return;
  const std::uint32_t kind = GfxVsTexGenKind(descriptor);
  const std::uint32_t base = registers->m_u8TexGen;
  float m[16];
  if (kind == 2 || kind == 3) {
    if (frame != nullptr) {
      // The product takes a world-space normal first into the frame's space and then into texture
      // space; the world rotation is put in front of it in the next call.
      const Mat4 toTexture = Multiply(InverseFrameMatrix(frame), EnvMapScaleOffset());
      GfxD3D9OrthoWorldTimesMatrixConstants(m, &toTexture.m[0][0]);
    } else {
      const Mat4 toTexture = EnvMapScaleOffset();
      GfxD3D9WorldViewTimesMatrixConstants(m, &toTexture.m[0][0]);
    }
    // The normal's w is 1: the offset comes in through w, not the
    // (position-dependent) translation.
    m[3] = 0.5f;
    m[7] = 0.5f;
    // Kind 3 starts two registers further on, as kind 11 does below. Two registers written at the
    // base by GfxD3D9VertexShaderSetTextureMatrix therefore survive.
    UploadConstants(kind == 2 ? base : base + 2, m, 2);
  } else if (kind == 10 || kind == 11) {
    // Without a current camera the eye stays at the object's origin.
    float c[16] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GfxFrame* camera = CurrentCameraFrame();
    if (camera != nullptr) {
      const GfxMatrix* cameraMatrix = GfxFrameGetWorldMatrix(const_cast<GfxFrame*>(camera));
      GfxV3d eye{};
      GfxD3D9PointToObjectSpace(&cameraMatrix->pos, &eye);
      Put(c, eye.x, eye.y, eye.z, 1.0f);
    }
    GfxD3D9WorldConstants(m);
    // Only three rows of the transposed world matrix follow the eye, because the fourth is 0, 0,
    // 0, 1. Together that makes the four registers uploaded.
    std::memcpy(c + 4, m, 12 * sizeof(float));
    UploadConstants(kind == 10 ? base : base + 2, c, 4);
  }
}

void GfxD3D9VertexShaderSetScaledViewConstants(const GfxFrame* frame, float scale,
                                               const GfxVertexShaderRegisters* registers) {
  if (registers->m_u8TexGen == kGfxVsRegisterUnused) return;
  if (frame == nullptr) frame = CurrentCameraFrame();
  // With neither a frame nor a current camera nothing is uploaded, and the registers keep their
  // earlier contents.
  if (frame == nullptr) return;
  const Mat4 inverse = InverseFrameMatrix(frame);
  float m[16];
  GfxD3D9WorldTimesMatrixConstants(m, &inverse.m[0][0]);
  // The first eight floats are the x and y rows of the transposed product. Their fourth components
  // hold the translation and are cleared afterwards, so only rotation and scale reach the shader.
  for (int i = 0; i < 8; ++i) m[i] *= scale;
  m[3] = 0.0f;
  m[7] = 0.0f;
  UploadConstants(registers->m_u8TexGen, m, 2);
}

d3d9::IDirect3DVertexShader9* GfxD3D9VertexShaderGetCallback(const GfxMaterial* /*material*/,
                                                             GfxVertexShaderDescriptor descriptor,
                                                             GfxVertexShaderRegisters* registers) {
  return GfxD3D9VertexShaderCacheGet(descriptor, registers);
}

void GfxD3D9VertexShaderMaterialCallback(GfxPipelineNode* /*node*/, GfxD3D9InstancedMesh* mesh, void* object,
                                         GfxVertexShaderDescriptor descriptor, GfxVertexShaderRegisters* registers) {
  ShaderState& s = g_Shader;
  const GfxMaterial* material = mesh->m_pMaterial;
  // This call also fills the registers, which the uploads below read to find their places.
  mesh->m_pVertexShader = GfxD3D9VertexShaderCacheGet(descriptor, registers);
  const GfxSurfaceProperties& surface = material->m_SurfaceProps;
  if (surface.m_fAmbient != s.m_fAmbient || surface.m_fDiffuse != s.m_fDiffuse) {
    const float a = s.m_fAmbient != 0.0f ? surface.m_fAmbient / s.m_fAmbient : surface.m_fAmbient;
    const float d = s.m_fDiffuse != 0.0f ? surface.m_fDiffuse / s.m_fDiffuse : surface.m_fDiffuse;
    GfxD3D9VertexShaderScaleLightConstants(s.m_afConstants, descriptor, a, d);
    s.m_fAmbient = surface.m_fAmbient;
    s.m_fDiffuse = surface.m_fDiffuse;
  }
  // These uploads come after the rescaling, which resends all the registers counted at begin,
  // including those of lights trimmed since, and could overwrite constants placed there earlier.
  GfxD3D9VertexShaderSetMaterialColour(material, registers);
  GfxD3D9VertexShaderSetFogConstants(descriptor, registers);
  // The descriptor callback above sets no morph bit, so this serves descriptors built elsewhere,
  // whose object must be an atomic.
  if (registers->m_u8Morph != kGfxVsRegisterUnused && object != nullptr) {
    const GfxInterpolator& interp = static_cast<GfxAtomic*>(object)->m_Interpolator;
    // The position along the interpolation as a fraction: position 0.25 with a reciprocal time of
    // 2 gives t = 0.5 and the weights 0.5 and 0.5.
    const float t = interp.m_fPosition * interp.m_fRecipTime;
    const float morph[4] = {t, 1.0f - t, 1.0f, 0.0f};
    UploadConstants(registers->m_u8Morph, morph, 1);
  }
  // With no pixel shader bound, the texture stage states that the mesh render callback sets decide
  // how texture and diffuse colour combine.
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9SetVertexShader(mesh->m_pVertexShader);
}

void GfxD3D9VertexShaderMeshRenderCallback(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                           const GfxVertexShaderRegisters* /*registers*/) {
  const GfxTexture* texture = mesh->m_pMaterial->m_pTexture;
  if (texture != nullptr) {
    const GfxD3D9TextureBinding binding{texture->m_pRaster, texture->m_u32Sampling};
    GfxD3D9SetTexture(&binding, 0);
    GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  } else {
    GfxD3D9SetTexture(nullptr, 0);
    // Without a texture there is nothing to modulate, so the stage passes its second argument, the
    // diffuse colour from the vertex shader, through unchanged.
    GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  }
  // Both branches read the second alpha argument, one to modulate and one to select, so it is set
  // once for the two.
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  GfxD3D9DrawMesh(header, mesh);
}
