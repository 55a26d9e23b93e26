/*
 * Builds the level data for a set of scene effects: smoke, a water pane with glints, a ribbon
 * trail, clouds, two fog boxes and a halo. AddSampleNodeEffects drives the work in two stages.
 * First the pictures and atomics are made with engine objects inside WriteWithGraphicsEngine and
 * streamed into byte chunks, which wait in one global struct. Then the chunks are moved out and
 * wrapped in material, geometry and node records. The sector's effect nodes are chained from last
 * to first, because a record must name its next sibling when it is written. The other public
 * functions build single pictures, atomics, nodes or meshes in the same formats for other callers.
 */
#include "tools/samplegame/node_effects.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/core/image.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/clouds_node_fx.h"
#include "render/fog_box_node_fx.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/trail_node_fx.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// PictureEntry writes this value twice, in the two address mode fields of a picture entry.
constexpr std::uint32_t kFxAddressClamp = 3;
inline constexpr const char* kHaloPicture = "fxhalo";
inline constexpr const char* kGlintPicture = "fxglint";
inline constexpr const char* kDustPicture = "fxdust";
inline constexpr const char* kCloudPicture = "fxcloud";

// Render flags of the particle geometries: the pass the data chooses (bits
// 0-4; the main stage's blended passes) and the blend mode (bits 8-9).
constexpr std::uint32_t kFxAlphaBlend = 13 | 1u << kGeometryBlendShift;
constexpr std::uint32_t kFxAddBlend = 14 | 2u << kGeometryBlendShift;
// Geometries drawn in a pass of their own choosing (translucent, sorted).
constexpr std::uint32_t kFxTranslucentPass = 12 | 1u << kGeometryBlendShift | kGeometryTranslucent;
// The glints are drawn after the translucent water under them.
constexpr std::uint32_t kFxGlintPass = 13;

// The smoke stands on the ground at the right of the view (the camera's +x
// is screen left); the water pane lies on the ground at the front.
constexpr float kSmokeAt[3] = {-2.1f, -2.8f, 7.0f};
// Centre and half size are shared by the water quad, the glint positions and the glints' bounding
// sphere, so the three move together. The pane spans x 0.3 to 2.3 and z 2.9 to 4.3.
constexpr float kWaterCentre[3] = {1.3f, -2.76f, 3.6f};
constexpr float kWaterHalf[2] = {1.0f, 0.7f};
// GlintPositions lays these out as 6 columns by 4 rows and divides by 5 and 3 to get its range.
// Another count needs those divisors changed too, or the rows no longer span the pane evenly. The
// number is also the tank's capacity.
constexpr std::uint32_t kGlints = 24;
// The ribbon has two edges with one vertex per point, so kTrailVertices must stay twice this. Both
// numbers go into the trail node records, and the ribbon mesh is built from the vertex count.
constexpr std::uint32_t kTrailPoints = 8;
constexpr std::uint32_t kTrailVertices = 16;
// SampleCloudSettings asks for 12 banks of at most 4 + 1 puffs, which is 60, so 64 leaves a little
// room. Raise this when the banks or puffs grow.
constexpr std::uint32_t kCloudCapacity = 64;
// The next sibling's reference in a node record: after the matrix, the
// parent, the flags and the bone.
constexpr std::size_t kNodeNextSiblingAt = 64 + 4 + 4 + 1;

// The index is the instance's place in the particle geometry class. Callers take the class's
// current size as the index before they append the record it names.
KwnObjectRef ParticleGeometryRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilyGeometry, kParticleGeometryClass, index);
}
KwnObjectRef PlainNodeRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, index); }
KwnObjectRef HotSpotRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, index); }


// Write callback of the custom stream: it appends the bytes to the vector behind userData and
// reports 1. The vector must therefore outlive the stream.
std::int32_t NodeFxAppend(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// Runs one engine write function against a stream that collects into memory. The stream is closed
// before the local vector is returned, so the callback's pointer to it is not used afterwards. An
// empty result means failure, and callers test for that.
kwn::Bytes NodeFxChunk(const std::function<bool(GfxStream*)>& write) {
  kwn::Bytes bytes;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &NodeFxAppend;
  callbacks.m_pUserData = &bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  if (stream == nullptr) return {};
  const bool ok = write(stream);
  GfxStreamClose(stream, nullptr);
  // A write that fails halfway may have left bytes behind. They are dropped so that a partial
  // chunk can't be taken for a good one.
  return ok ? bytes : kwn::Bytes{};
}

// ---- pictures -------------------------------------------------------------------------------------

using NodeFxPixel = void (*)(int x, int y, std::uint8_t* rgba);

// Squared linear falloff: 1 at distance 0, 0.25 at 0.5 and 0 from 1 outwards. The test for f <= 0
// comes before the squaring, as otherwise the value would rise again past 1, with distance 2
// giving 1.
float FxFalloff(float distance) {
  const float f = 1.0f - distance;
  return f <= 0.0f ? 0.0f : f * f;
}

// A soft white disc.
void HaloPixel(int x, int y, std::uint8_t* p) {
  // The centre 15.5 lies between the middle pixels of the 32-pixel picture, which keeps the disc
  // symmetrical. At the border the distance is about 0.97 and the alpha rounds down to 0, so the
  // clamped edge is clear. The colour stays white even there, so filtering brings in no dark rim.
  const float dx = (static_cast<float>(x) - 15.5f) / 16.0f, dy = (static_cast<float>(y) - 15.5f) / 16.0f;
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(255.0f * FxFalloff(std::sqrt(dx * dx + dy * dy)));
}

// A four-pointed star over a small core: its turn shows the view angle.
void GlintPixel(int x, int y, std::uint8_t* p) {
  const float dx = std::fabs(static_cast<float>(x) - 15.5f) / 16.0f,
              dy = std::fabs(static_cast<float>(y) - 15.5f) / 16.0f;
  const float core = FxFalloff(1.3f * std::sqrt(dx * dx + dy * dy));
  // Each ray is the product of a wide falloff along one axis and a narrow one across it. The
  // factor 8 ends the narrow one at 1/8, or two pixels from the middle, so a ray is four pixels
  // wide.
  const float rays = FxFalloff(dx) * FxFalloff(8.0f * dy) + FxFalloff(dy) * FxFalloff(8.0f * dx);
  // Near the middle the core gives about 0.89 and the rays about 1.06, so the sum has to be capped
  // at 1. Without the cap, 255 times the sum would not fit the byte it is cast to.
  const float a = std::fmin(1.0f, core + rays);
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(255.0f * a);
}

// Four frames of 16 x 16 in 2 columns and 2 rows: a speck that grows and shrinks.
void DustPixel(int x, int y, std::uint8_t* p) {
  // Frames are numbered along the rows, so pixel (20, 3) belongs to frame 1. The rectangles in
  // DustSpec list the quarters in this same order.
  const int frame = (y / 16) * 2 + (x / 16);
  // The radii are 0.35, 0.55, 0.75 and, for frame 3, 0.55 again, so playing 0 to 3 in a loop grows
  // and shrinks without a jump. The largest stays below the 0.94 at a frame's edge, which keeps
  // neighbouring frames from bleeding into each other.
  const float radius = 0.35f + 0.2f * static_cast<float>(frame == 3 ? 1 : frame);
  const float dx = (static_cast<float>(x % 16) - 7.5f) / 8.0f, dy = (static_cast<float>(y % 16) - 7.5f) / 8.0f;
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(255.0f * FxFalloff(std::sqrt(dx * dx + dy * dy) / radius));
}

// Four puffs, one a quarter, each a little differently lumped.
void CloudPixel(int x, int y, std::uint8_t* p) {
  const int quarter = (y / 16) * 2 + (x / 16);
  const float dx = (static_cast<float>(x % 16) - 7.5f) / 8.0f, dy = (static_cast<float>(y % 16) - 7.5f) / 8.0f;
  // The sine gives the outline three lobes, and the quarter's number shifts their phase so the
  // four puffs differ. The radius stays between 0.68 and 0.92, so the alpha reaches 0 before the
  // quarter's border.
  const float lump = 0.8f + 0.12f * std::sin(3.0f * std::atan2(dy, dx) + static_cast<float>(quarter));
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(230.0f * FxFalloff(std::sqrt(dx * dx + dy * dy) / lump));
}

// An entry of the level's own picture list: name, address modes, image chunk.
// ---- atomics --------------------------------------------------------------------------------------

template <class T>
T* EmitterProperty(PrtEmitter* emitter, std::int32_t id) {
  // Finds a property inside the emitter's memory by looking up its offset in the class's property
  // table. The class must have its table before this is called, and T must match the size
  // registered for the id.
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

// The smoke: grey puffs rising slowly from a patch of ground, growing and
// fading as they go.
PrtEmitter* SmokeEmitter(PrtEmitterClass* emitterClass, PrtParticleClass* particleClass, GfxTexture* texture,
                         const SmokeShape& shape) {
  PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
  if (emitter == nullptr) return nullptr;
  // The particle class is put into the emitter by plain assignment, so the emitter's share of the
  // reference count has to be added by hand.
  ++particleClass->m_i32RefCount;
  emitter->m_pParticleClass = particleClass;
  emitter->m_i32ParticlesPerBatch = 32;
  PrtStdEmitter* s = EmitterProperty<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 3517;
  s->m_i32MaxParticles = shape.m_i32MaxParticles;
  s->m_Force = GfxV3d{0.05f, 0.12f, 0.0f};
  s->m_BoxCentre = GfxV3d{0.0f, shape.m_fBirthHeight, 0.0f};
  s->m_BoxHalfSize = GfxV3d{0.15f, 0.0f, 0.15f};
  s->m_fGap = 1.0f / 12.0f;
  s->m_i32PerEmission = shape.m_i32PerEmission;
  s->m_fSpeed = shape.m_fSpeed;
  s->m_fSpeedBias = 0.15f;
  s->m_fLife = shape.m_fLife;
  s->m_fLifeBias = shape.m_fLifeBias;
  s->m_Direction = GfxV3d{0.0f, 1.0f, 0.0f};
  s->m_DirectionBias = GfxV3d{shape.m_fSpread, shape.m_fSpreadUp, shape.m_fSpread};
  const float window[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  std::memcpy(s->m_afTexCoords, window, sizeof window);
  s->m_pTexture = texture;
  auto* colour = EmitterProperty<PrtColourProperty>(emitter, kPrtEmitterPropColour);
  std::memcpy(colour->m_afStart, shape.m_afStartColour, sizeof shape.m_afStartColour);
  std::memcpy(colour->m_afStartBias, shape.m_afStartColourLow, sizeof shape.m_afStartColourLow);
  std::memcpy(colour->m_afEnd, shape.m_afEndColour, sizeof shape.m_afEndColour);
  std::memcpy(colour->m_afEndBias, shape.m_afEndColourLow, sizeof shape.m_afEndColourLow);
  *EmitterProperty<PrtSizeProperty>(emitter, kPrtEmitterPropSize) =
      PrtSizeProperty{{shape.m_fStartSize, shape.m_fStartSize}, {0.08f, 0.08f}, {shape.m_fEndSize, shape.m_fEndSize}, {0.2f, 0.2f}};
  PrtTankRecord* tank = EmitterProperty<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;  // source alpha
  tank->m_i32DstBlend = 6;  // its inverse
  // The point list is written empty: its node fills it while it runs.
  if (auto* list = EmitterProperty<PrtPointList>(emitter, kPrtPropPointList)) list->m_i32NumPoints = 0;
  return emitter;
}

// One unseen, degenerate triangle: an emitter atomic carries a geometry.
GfxGeometry* PlaceholderGeometry(GfxMaterial* material) {
  // The geometry is returned still open for editing. SmokeAtomicChunk unlocks it before giving it
  // to the atomic.
  GfxGeometry* g = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int v = 0; v < 3; ++v) target->m_pVerts[v] = GfxV3d{0.0f, 0.0f, 0.0f};
  GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
  GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], material);
  return g;
}

}  // namespace

// The smoke's emitter atomic: standard properties, colour, size and tank, and the point list
// when the shape asks for one.
kwn::Bytes SmokeAtomicChunk(const SmokeShape& shape) {
  const bool points = shape.m_i32Points > 0;
  // Ids and sizes pair up by position, and each size must hold the property struct that
  // SmokeEmitter writes there. The sixth entry, the point list, is a header plus 24 bytes a point.
  // It is used only when the shape has points, since the table is otherwise created with a count
  // of 5.
  const std::int32_t emitterIds[6] = {0, 1, 2, 5, 6, kPrtPropPointList};
  const std::int32_t emitterSizes[6] = {40, 172, 64, 32, 52, kPrtPointListHeader + 24 * shape.m_i32Points};
  const std::int32_t particleIds[5] = {0, 1, 2, 5, 6}, particleSizes[5] = {16, 12, 32, 24, 12};
  PrtPropertyTable* et = PrtPropertyTableCreate(points ? 6 : 5, emitterIds, emitterSizes);
  PrtPropertyTable* pt = PrtPropertyTableCreate(5, particleIds, particleSizes);
  // Each creation depends on the ones before, so a particle class that is not null proves that
  // both tables and the emitter class exist too. That one test guards the whole block below.
  PrtEmitterClass* emitterClass = et != nullptr && pt != nullptr ? PrtEmitterClassCreate() : nullptr;
  PrtParticleClass* particleClass = emitterClass != nullptr ? PrtParticleClassCreate() : nullptr;
  kwn::Bytes chunk;
  if (particleClass != nullptr) {
    // The two property layouts, with and without the point list, get different emitter class ids.
    emitterClass->m_u32Id = points ? 0x10026 : 0x20026;  // the shape in bits 16-23
    particleClass->m_u32Id = 0x20026;
    // The tables are attached before SmokeEmitter runs, because EmitterProperty reads its offsets
    // through the class's table.
    PrtClassSetPropertyTable(emitterClass, et);
    PrtClassSetPropertyTable(particleClass, pt);
    PrtGetEmitterClassSetupCallback()(emitterClass);
    PrtGetParticleClassSetupCallback()(particleClass);
    GfxTexture* texture = GfxTextureCreate(nullptr);
    GfxMaterial* material = GfxMaterialCreate();
    if (texture != nullptr) GfxTextureSetName(texture, shape.m_pPicture != nullptr ? shape.m_pPicture : kHaloPicture);
    GfxGeometry* geometry = material != nullptr ? PlaceholderGeometry(material) : nullptr;
    // The pointers form a chain in which a failed step leaves the later ones null. The chunk then
    // stays empty, and the cleanup below frees whatever was made.
    GfxAtomic* atomic = geometry != nullptr && GfxGeometryUnlock(geometry) != nullptr ? GfxAtomicCreate() : nullptr;
    PrtEmitter* emitter = atomic != nullptr ? SmokeEmitter(emitterClass, particleClass, texture, shape) : nullptr;
    if (emitter != nullptr) {
      GfxAtomicSetGeometry(atomic, geometry, 0);
      PrtAtomicAddEmitter(atomic, emitter);
      chunk =
          NodeFxChunk([atomic](GfxStream* stream) { return GfxAtomicStreamWriteSingle(atomic, stream) != nullptr; });
    }
    // The atomic goes first, since it and its emitter point at the geometry, the texture and the
    // classes. The property tables go last, after the classes that use them.
    if (atomic != nullptr) GfxAtomicDestroy(atomic);
    if (geometry != nullptr) GfxGeometryDestroy(geometry);
    if (material != nullptr) GfxMaterialDestroy(material);
    if (texture != nullptr) GfxTextureRelease(texture);
  }
  if (emitterClass != nullptr) PrtEmitterClassDestroy(emitterClass);
  if (particleClass != nullptr) PrtParticleClassDestroy(particleClass);
  if (et != nullptr) PrtPropertyTableDestroy(et);
  if (pt != nullptr) PrtPropertyTableDestroy(pt);
  return chunk;
}

// An atomic of prelit vertices of one colour and the triangles.
kwn::Bytes MeshAtomicChunk(const std::vector<GfxV3d>& vertices, const GfxRGBA& colour,
                           const std::vector<std::array<std::uint16_t, 3>>& triangles) {
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return {};
  const auto count = static_cast<std::int32_t>(vertices.size());
  // Triangles index their vertices with 16 bits, so a mesh can address at most 65536 vertices.
  GfxGeometry* g = GfxGeometryCreate(count, static_cast<std::int32_t>(triangles.size()),
                                     kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour);
  kwn::Bytes chunk;
  if (g != nullptr) {
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    for (std::int32_t v = 0; v < count; ++v) {
      target->m_pVerts[v] = vertices[static_cast<std::size_t>(v)];
      g->m_pPreLitColours[v] = colour;
    }
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], triangles[t][0], triangles[t][1], triangles[t][2]);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t], material);
    }
    // The sphere is worked out after the positions are filled in. For the trail's ribbon, whose
    // vertices all start at the origin, it is just a point there.
    GfxMorphTargetCalcBoundingSphere(target);
    GfxAtomic* atomic = GfxGeometryUnlock(g) != nullptr ? GfxAtomicCreate() : nullptr;
    if (atomic != nullptr) {
      GfxAtomicSetGeometry(atomic, g, 0);
      chunk =
          NodeFxChunk([atomic](GfxStream* stream) { return GfxAtomicStreamWriteSingle(atomic, stream) != nullptr; });
      GfxAtomicDestroy(atomic);
    }
    GfxGeometryDestroy(g);
  }
  GfxMaterialDestroy(material);
  return chunk;
}

namespace {

// The water pane: a flat quad facing up, translucent blue.
kwn::Bytes WaterAtomicChunk() {
  // The vertices hold world positions, since the water node stands at the origin with no rotation.
  // Both triangles are wound so that their right-hand normal points along +y.
  const float x = kWaterCentre[0], y = kWaterCentre[1], z = kWaterCentre[2];
  const float hx = kWaterHalf[0], hz = kWaterHalf[1];
  return MeshAtomicChunk({{x - hx, y, z - hz}, {x + hx, y, z - hz}, {x + hx, y, z + hz}, {x - hx, y, z + hz}},
                         GfxRGBA{70, 130, 210, 255}, {{0, 2, 1}, {0, 3, 2}});
}

// The trail's ribbon: edge A's vertices first, then edge B's; each step
// between two samples a quad seen from both sides. Its vertices are the
// trail's to write.
kwn::Bytes TrailAtomicChunk() {
  constexpr std::uint32_t kHalf = kTrailVertices / 2;
  std::vector<GfxV3d> vertices(kTrailVertices, GfxV3d{0.0f, 0.0f, 0.0f});
  std::vector<std::array<std::uint16_t, 3>> triangles;
  // With 8 vertices an edge this makes 7 steps of 4 triangles, 28 in all. Step 0 gives (0, 8, 1)
  // and (1, 8, 9), then the same two with reversed winding for the other side. The test on k + 1
  // keeps the last step within the edge.
  for (std::uint32_t k = 0; k + 1 < kHalf; ++k) {
    const auto a0 = static_cast<std::uint16_t>(k), a1 = static_cast<std::uint16_t>(k + 1);
    const auto b0 = static_cast<std::uint16_t>(kHalf + k), b1 = static_cast<std::uint16_t>(kHalf + k + 1);
    triangles.push_back({a0, b0, a1});
    triangles.push_back({a1, b0, b1});
    triangles.push_back({a0, a1, b0});
    triangles.push_back({a1, b1, b0});
  }
  return MeshAtomicChunk(vertices, GfxRGBA{255, 255, 255, 255}, triangles);
}

struct NodeFxChunks {
  std::vector<kwn::Bytes> m_Pictures;
  kwn::Bytes m_Smoke;
  kwn::Bytes m_Water;
  kwn::Bytes m_Trail;
};
// Carries the chunks out of WriteNodeFxChunks, whose return value serves only as a success mark.
// AddSampleNodeEffects moves the contents out and then resets it.
NodeFxChunks g_NodeFxChunks;

}  // namespace

// Draws a 32 x 32 picture by calling the pixel function for each pixel and wraps the streamed
// image as a picture entry. The pixel functions here have the size 32 built in, so it can't change
// alone. Returns empty on failure.
kwn::Bytes PictureEntry(const char* name, std::uint32_t address, void (*pixel)(int x, int y, std::uint8_t* rgba)) {
  constexpr int kSize = 32;
  GfxImage* image = GfxImageCreate(kSize, kSize, 32);
  if (image == nullptr) return {};
  kwn::Bytes chunk;
  if (GfxImageAllocatePixels(image) != nullptr) {
    // Rows are reached through the image's stride rather than 32 * 4 bytes, as the engine may pad
    // them.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        pixel(x, y,
              image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + static_cast<std::size_t>(x) * 4);
    chunk = NodeFxChunk([image](GfxStream* stream) { return GfxImageStreamWrite(image, stream) != nullptr; });
  }
  GfxImageDestroy(image);
  if (chunk.empty()) return {};
  // The field is cleared and at most 31 characters are copied, so a longer name is cut and the
  // last byte stays zero.
  char field[32] = {};
  std::strncpy(field, name, sizeof field - 1);
  kwn::KwnBytes out;
  // The entry is a 32-byte name, a zero word and the address mode twice, 44 bytes in total,
  // followed by the image chunk.
  out.Raw(field, sizeof field).U32(0).U32(address).U32(address).Append(chunk);
  return out.Take();
}

// Attach step handed to WriteWithGraphicsEngine. It stops at the first plugin that fails and then
// reports false.
bool AttachNodeFxWriterPlugins() {
  return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && PrtStandardPluginAttach() &&
         PrtAdvancedPluginAttach();
}

namespace {

// Write step handed to WriteWithGraphicsEngine. The results go into g_NodeFxChunks, and the
// returned byte only marks success: empty means that at least one picture or atomic could not be
// made.
kwn::Bytes WriteNodeFxChunks() {
  NodeFxChunks& c = g_NodeFxChunks;
  c = NodeFxChunks{};
  c.m_Pictures = {
      PictureEntry(kHaloPicture, kFxAddressClamp, HaloPixel), PictureEntry(kGlintPicture, kFxAddressClamp, GlintPixel),
      PictureEntry(kDustPicture, kFxAddressClamp, DustPixel), PictureEntry(kCloudPicture, kFxAddressClamp, CloudPixel)};
  c.m_Smoke = SmokeAtomicChunk();
  c.m_Water = WaterAtomicChunk();
  c.m_Trail = TrailAtomicChunk();
  bool ok = !c.m_Smoke.empty() && !c.m_Water.empty() && !c.m_Trail.empty();
  for (const kwn::Bytes& picture : c.m_Pictures) ok = ok && !picture.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// ---- records --------------------------------------------------------------------------------------

struct FxPlace {
  // Three axis rows and a position, in the order FxMatrix writes them.
  float m_afRight[3];
  float m_afUp[3];
  float m_afAt[3];
  float m_afPos[3];
};
constexpr FxPlace FxAt(float x, float y, float z) { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z}}; }

// Each row is written as three floats and a zero word, 16 bytes, so the matrix takes 64 bytes.
// kNodeNextSiblingAt counts on that size.
kwn::KwnBytes& FxMatrix(kwn::KwnBytes& out, const FxPlace& p) {
  for (const float* row : {p.m_afRight, p.m_afUp, p.m_afAt, p.m_afPos}) out.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
  return out;
}

// A renderable node's record: matrix, parent, flags, no bone, next sibling,
// no child, its renderable, culling distance.
kwn::KwnBytes FxNodeHead(const FxPlace& place, KwnObjectRef parent, std::uint32_t flags, KwnObjectRef next,
                         KwnObjectRef renderable) {
  // The 64-byte matrix, the parent, the flags and the bone byte put the next sibling at offset 73,
  // the place kNodeNextSiblingAt names. A change to this order has to be made there as well.
  kwn::KwnBytes out;
  FxMatrix(out, place).Ref(parent).U32(flags).U8(255).Ref(next).NullRef();
  out.Ref(renderable).F32(1.0f);
  return out;
}

// A geometry's head: no parent, no light set, the render flags; no next
// renderable, the material, no companion, white.
kwn::KwnBytes FxGeometryHead(std::uint32_t renderFlags, KwnObjectRef material) {
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(renderFlags).NullRef().Ref(material).NullRef().U32(0xFFFFFFFFu);
  return out;
}

// Describes one particle tank for TankGeometryRecord. FxTank fills the part the tanks have in
// common, and the glints add positions, a size and a sphere of their own.
struct FxTankSpec {
  std::uint32_t m_u32Format = 0;  // the tank's arrays
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Blend = 0;  // render flags: the blend mode
  const char* m_pTexture = "";
  // May hold at most m_u32Capacity entries: the record states this vector's size as the live count
  // but stores exactly capacity positions.
  std::vector<GfxV3d> m_Positions;   // stored, and live, when given
  float m_afSize[2] = {0.0f, 0.0f};  // stored as the constant size when not 0
  GfxSphere m_Sphere{{0.0f, 0.0f, 0.0f}, 1.0f};
};

FxTankSpec FxTank(std::uint32_t format, std::uint32_t capacity, std::uint32_t blend, const char* texture = "") {
  FxTankSpec spec;
  spec.m_u32Format = format;
  spec.m_u32Capacity = capacity;
  spec.m_u32Blend = blend;
  spec.m_pTexture = texture;
  return spec;
}

// A particle geometry whose record carries its tank.
kwn::Bytes TankGeometryRecord(const FxTankSpec& spec, KwnObjectRef material) {
  kwn::KwnBytes out = FxGeometryHead(kGeometryNoAtomic | spec.m_u32Blend, material);
  out.U8(0);  // drawn without the scene's fog
  const bool positions = !spec.m_Positions.empty();
  const bool size = spec.m_afSize[0] != 0.0f;
  // A textured tank is stored with its whole texture as the window.
  const bool window = (spec.m_u32Format & kGfxPTankConstVtx2TexCoords) != 0;
  // Tells which optional blocks follow. They come in the order positions, size, texture window,
  // and must match these bits. The glints have all three: 24 positions, one size and one window.
  out.U32((positions ? kGfxPTankPosition : 0u) | (size ? 0x200u : 0u) | (window ? 0x4000u : 0u));
  // Tanks without stored positions start with a live count of 0.
  out.U32(spec.m_u32Format).U32(positions ? static_cast<std::uint32_t>(spec.m_Positions.size()) : 0u);
  out.U32(spec.m_u32Capacity);
  out.F32(spec.m_Sphere.m_Center.x)
      .F32(spec.m_Sphere.m_Center.y)
      .F32(spec.m_Sphere.m_Center.z)
      .F32(spec.m_Sphere.m_fRadius);
  // The position block is as long as the capacity, not the live count, so unused places are filled
  // with zeros.
  for (std::uint32_t i = 0; positions && i < spec.m_u32Capacity; ++i) {
    const GfxV3d p = i < spec.m_Positions.size() ? spec.m_Positions[i] : GfxV3d{0.0f, 0.0f, 0.0f};
    out.F32(p.x).F32(p.y).F32(p.z);
  }
  if (size) out.F32(spec.m_afSize[0]).F32(spec.m_afSize[1]);
  if (window) out.F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f);
  out.ShortString(spec.m_pTexture);
  return out.Take();
}

// With flags of 0 there is nothing between the flags and the closing 50. AddExtraMesh and the
// water material put their extra data in that place.
kwn::Bytes PlainMaterialRecord(KwnObjectRef geometry) { return kwn::KwnBytes().Ref(geometry).U32(0).F32(50.0f).Take(); }

// The varying part of a fog box record. FogBoxRecord fixes the rest, such as the single placement,
// the mode and the blend.
struct FxFogSpec {
  FxPlace m_Placement;
  std::uint32_t m_u32Flags;
  std::uint32_t m_u32Particles;
  float m_afHalf[3];
  float m_fFramePeriod;
  std::vector<std::array<float, 4>> m_Rectangles;
  std::vector<std::uint8_t> m_Sequence;
  std::uint8_t m_u8Columns, m_u8Rows;
  std::vector<FogBoxKey> m_Keys;
  float m_fDrift, m_fDriftRandom;
  float m_fWidth, m_fHeight;
  const char* m_pTexture;
};

// A scattered (mode 0) fog box at one placement, alpha blended.
kwn::Bytes FogBoxRecord(const FxFogSpec& s, KwnObjectRef next, KwnObjectRef geometry) {
  // The node itself stays at the origin. The box's position comes from the placement matrix
  // written further down.
  kwn::KwnBytes out = FxNodeHead(FxAt(0, 0, 0), SectorRootRef(0), s.m_u32Flags, next, geometry);
  out.U8(1);  // fogged
  // P also sets the length of two blocks below: seven floats and one byte a particle, which for
  // the mist's 40 is 1120 and 40 bytes. The box's tank is created with the same number as its
  // capacity.
  const std::uint32_t P = s.m_u32Particles;
  out.U32(1).U32(1);  // active placements, placements
  FxMatrix(out, s.m_Placement);
  out.ShortString(s.m_pTexture).U8(0).U8(1).U8(1).U8(1).U8(1);  // mode 0, alpha blend, grid
  out.U32(P).U32(P).U32(0).F32(s.m_afHalf[0]).F32(s.m_afHalf[1]).F32(s.m_afHalf[2]).F32(s.m_fFramePeriod);
  // The count is of corners, two to a rectangle, so the dust's four rectangles are stored as 8.
  out.U32(static_cast<std::uint32_t>(2 * s.m_Rectangles.size()));
  for (const auto& r : s.m_Rectangles) out.F32(r[0]).F32(r[1]).F32(r[2]).F32(r[3]);
  // One sequence byte is written for each rectangle. A shorter sequence is padded with 0 and a
  // longer one is cut.
  for (std::size_t r = 0; r < s.m_Rectangles.size(); ++r) out.U8(r < s.m_Sequence.size() ? s.m_Sequence[r] : 0);
  out.U8(s.m_u8Columns).U8(s.m_u8Rows);
  out.U32(static_cast<std::uint32_t>(s.m_Keys.size())).U32(static_cast<std::uint32_t>(s.m_Keys.size()));
  for (const FogBoxKey& k : s.m_Keys) out.F32(k.m_fDuration).F32(k.m_fRandomness).Raw(k.m_au8A, 4).Raw(k.m_au8B, 4);
  // The particles are scattered through the box when the level loads.
  for (std::uint32_t p = 0; p < 7 * P; ++p) out.F32(0.0f);
  out.F32(s.m_fDrift).F32(s.m_fDriftRandom).F32(0).F32(0).F32(0).F32(0);  // drift, no spin or angle
  out.F32(0).U32(0).F32(0).F32(1.0f);                                     // jitter, reserved, roll, on-intensity
  out.F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);                   // ramp, side drift
  out.F32(s.m_fWidth).F32(s.m_fHeight).F32(0).F32(0).F32(0).U8(0);        // size, radius, no near fade
  for (std::uint32_t p = 0; p < P; ++p) out.U8(255);
  return out.Take();
}

// A wide, flat box from y -2.65 to -2.05, just above the ground the smoke stands on at -2.8. It
// has a single rectangle and leaves the flags and the frame period at zero, so its picture is not
// animated.
FxFogSpec MistSpec() {
  FxFogSpec s{};
  s.m_Placement = FxAt(0.0f, -2.35f, 5.6f);
  s.m_u32Particles = 40;
  s.m_afHalf[0] = 3.6f, s.m_afHalf[1] = 0.3f, s.m_afHalf[2] = 2.6f;
  s.m_Rectangles = {{0, 0, 1, 1}};
  s.m_Sequence = {0};
  s.m_u8Columns = s.m_u8Rows = 1;
  s.m_Keys = {{3.0f, 0.3f, {215, 225, 235, 70}, {190, 205, 225, 45}},
              {2.0f, 0.3f, {230, 235, 240, 85}, {200, 210, 230, 55}}};
  s.m_fDrift = 0.25f, s.m_fDriftRandom = 0.1f;
  s.m_fWidth = 1.9f, s.m_fHeight = 0.8f;
  s.m_pTexture = kHaloPicture;
  return s;
}

FxFogSpec DustSpec() {
  FxFogSpec s{};
  s.m_Placement = FxAt(-2.1f, 0.4f, 5.0f);
  s.m_u32Flags = kFogBoxAnimateFrames;
  s.m_u32Particles = 30;
  s.m_afHalf[0] = s.m_afHalf[1] = s.m_afHalf[2] = 0.9f;
  s.m_fFramePeriod = 0.2f;
  // The quarters follow the frame order of DustPixel. The rectangles, the sequence, the 2 x 2
  // columns and rows and the picture have to change together.
  s.m_Rectangles = {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}};
  s.m_Sequence = {0, 1, 2, 3};
  s.m_u8Columns = s.m_u8Rows = 2;
  s.m_Keys = {{1.5f, 0.2f, {235, 205, 150, 230}, {210, 175, 120, 180}},
              {1.0f, 0.2f, {250, 225, 170, 240}, {220, 190, 130, 200}}};
  s.m_fDrift = 0.45f, s.m_fDriftRandom = 0.2f;
  s.m_fWidth = s.m_fHeight = 0.16f;
  s.m_pTexture = kDustPicture;
  return s;
}

// The cloud layer: a dozen banks of three to five puffs drifting slowly
// high above the camera, white downwind, grey upwind.
CloudSettings SampleCloudSettings() {
  // AddSampleNodeEffects copies this struct byte for byte into the clouds node's record, so its
  // memory layout is part of the data format.
  CloudSettings s{};
  s.m_fHeight = 9.0f;
  s.m_fHeightSpread = 1.5f;
  s.m_fPuffSizeBase = 3.0f;
  s.m_fPuffSizeScale = 1.0f;
  s.m_fPuffSpread = 2.0f;
  s.m_fPuffVerticalSpread = 0.5f;
  s.m_fSpeed = 1.5f;
  s.m_fDirection = 0.6f;
  s.m_u32Banks = 12;
  s.m_i32PuffsBase = 4;
  s.m_i32PuffsRange = 1;
  const std::uint8_t downwind[4] = {250, 250, 255, 220}, upwind[4] = {150, 155, 170, 200};
  std::memcpy(s.m_au8Downwind, downwind, 4);
  std::memcpy(s.m_au8Upwind, upwind, 4);
  return s;
}

// The glints over the water: a loose grid across the pane, in the pane's
// (here the world's) space, a little above it.
std::vector<GfxV3d> GlintPositions() {
  std::vector<GfxV3d> points;
  for (std::uint32_t i = 0; i < kGlints; ++i) {
    // Both u and v run from -0.5 to 0.5. Point 0 has both at -0.5 and no wobble, which puts it at
    // (0.45, -2.72, 3.005).
    const float u = static_cast<float>(i % 6) / 5.0f - 0.5f, v = static_cast<float>(i / 6) / 3.0f - 0.5f;
    // The sine stands in for random scatter and gives the same points on each run. At most 0.08 is
    // added to offsets of up to 0.85 in x and 0.595 in z, so the points stay within the pane's
    // half sizes of 1.0 and 0.7.
    const float wobble = 0.08f * std::sin(static_cast<float>(7 * i));
    points.push_back(GfxV3d{kWaterCentre[0] + 1.7f * kWaterHalf[0] * u + wobble, kWaterCentre[1] + 0.04f,
                            kWaterCentre[2] + 1.7f * kWaterHalf[1] * v - wobble});
  }
  return points;
}

// The node after the zone node in sector 0's children.
KwnObjectRef ZoneNextSibling(const kwn::LevelFile& level) {
  const std::vector<kwn::ClassEntry>& nodes = level.m_Families[kFamilySceneNode];
  // A level without a zone node record yields a null reference, and the effects' chain then simply
  // ends after its last node.
  if (nodes.size() <= kZoneNodeClass || nodes[kZoneNodeClass].m_InstanceData.empty()) return kKwnNullRef;
  const kwn::Bytes& zone = nodes[kZoneNodeClass].m_InstanceData[0];
  if (zone.size() < kNodeNextSiblingAt + 4) return kKwnNullRef;
  KwnObjectRef next = kKwnNullRef;
  // Offset 73 is not aligned to four bytes, so the reference is copied out rather than read
  // through a pointer.
  std::memcpy(&next, zone.data() + kNodeNextSiblingAt, 4);
  return next;
}

}  // namespace

// Geometry and material name each other, so both indices are taken from the current list sizes
// before either record is added. Nothing else may be appended to these two lists in between.
KwnObjectRef AddEmitterGeometry(kwn::LevelFile& level, LevelDrawables* drawables, const kwn::Bytes& emitterAtomic) {
  const auto index =
      static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kParticleGeometryClass).m_InstanceData.size());
  const KwnObjectRef ref = ParticleGeometryRef(index);
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(PlainMaterialRecord(ref));
  kwn::KwnBytes geometry = FxGeometryHead(kFxAlphaBlend, SampleExtraMaterialRef(material));
  geometry.U8(1).Append(emitterAtomic).U8(1).U32(0);
  level.AppendCreated(kFamilyGeometry, kParticleGeometryClass, geometry.Take());
  return ref;
}

// The clock step flag is set in all these records, and the emitting flag only on request. The
// caller's flags are added to both.
kwn::Bytes ParticlesNodeRecord(const float (&at)[3], KwnObjectRef parent, bool emitting, KwnObjectRef next,
                               KwnObjectRef geometry, std::uint32_t flags, std::uint8_t rate) {
  kwn::KwnBytes node = FxNodeHead(FxAt(at[0], at[1], at[2]), parent,
                                  kParticlesClockStep | flags | (emitting ? kParticlesEmitting : 0u), next, geometry);
  node.U8(1).U8(0).U8(rate).F32(0.0f).U8(255).U8(255).U8(255).U8(255).F32(0.0f);
  return node.Take();
}

// Creates engine objects, like the other chunk builders. AddSampleNodeEffects runs those inside
// the WriteWithGraphicsEngine step.
kwn::Bytes TrailRibbonChunk() { return TrailAtomicChunk(); }

// A trail that is fed points: its two hot spot references are null, and the mode in the flags says
// so. The ribbon must have kTrailVertices vertices, as the mesh from TrailRibbonChunk does.
kwn::Bytes PointTrailNodeRecord(KwnObjectRef parent, KwnObjectRef next, KwnObjectRef ribbon, const std::uint8_t (&rgba)[4]) {
  kwn::KwnBytes trail = FxNodeHead(FxAt(0, 0, 0), parent, kTrailModePoints << kTrailModeShift, next, ribbon);
  trail.U8(0).U32(1).U8(0).U8(0).U8(rgba[0]).U8(rgba[1]).U8(rgba[2]).U8(rgba[3]);
  trail.NullRef().NullRef().U32(kTrailPoints).U32(kTrailVertices);
  return trail.Take();
}

// The new geometry's index is read before the material is written, because the material must name
// a geometry that is not in the list yet. The tail goes between the material's flags and its
// closing float, so it has to suit the flags given.
KwnObjectRef AddExtraMesh(LevelDrawables* drawables, const kwn::Bytes& atomic, bool translucent,
                          std::uint32_t materialFlags, const kwn::Bytes& materialTail) {
  const auto index = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const KwnObjectRef ref = SampleExtraGeometryRef(index);
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(
      kwn::KwnBytes().Ref(ref).U32(materialFlags).Append(materialTail).F32(50.0f).Take());
  kwn::KwnBytes out = FxGeometryHead(translucent ? kFxTranslucentPass : 0u, SampleExtraMaterialRef(material));
  out.U8(1).Append(atomic).U8(0);
  drawables->m_Geometries.push_back(out.Take());
  return ref;
}

bool AddSampleNodeEffects(kwn::LevelFile& level, LevelDrawables* drawables) {
  // Nothing in the level or the drawables has been changed at this point, so a failure here leaves
  // both as they were.
  if (WriteWithGraphicsEngine("node effects", AttachNodeFxWriterPlugins, WriteNodeFxChunks).empty()) return false;
  const NodeFxChunks chunks = std::move(g_NodeFxChunks);
  // A moved-from struct has no guaranteed contents, so the global is reset explicitly.
  g_NodeFxChunks = NodeFxChunks{};
  drawables->m_Pictures.insert(drawables->m_Pictures.end(), chunks.m_Pictures.begin(),
                                     chunks.m_Pictures.end());
  const std::vector<kwn::ClassEntry>& sceneNodes = level.m_Families[kFamilySceneNode];
  // The trail and the halo hang on figure 0 and plain node 1, so they need two plain nodes in the
  // level. The count has to be taken here, because the water node appended below joins the same
  // class and would raise it.
  const bool figures = sceneNodes.size() > kSceneNodeClass && sceneNodes[kSceneNodeClass].m_InstanceData.size() >= 2;

  // Materials go with the level's extra drawables; particle geometries into their own class.
  auto material = [&](KwnObjectRef geometry, kwn::Bytes record = {}) {
    const auto index = static_cast<std::uint32_t>(drawables->m_Materials.size());
    // An empty record means that the caller wants the plain material pointing back at its
    // geometry.
    drawables->m_Materials.push_back(record.empty() ? PlainMaterialRecord(geometry) : std::move(record));
    return SampleExtraMaterialRef(index);
  };
  auto tankGeometry = [&](const FxTankSpec& spec) {
    const auto index =
        static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kParticleGeometryClass).m_InstanceData.size());
    // The reference names the record about to be appended. Making the material in between is
    // harmless, since that touches only the material list.
    const KwnObjectRef ref = ParticleGeometryRef(index);
    level.AppendCreated(kFamilyGeometry, kParticleGeometryClass, TankGeometryRecord(spec, material(ref)));
    return ref;
  };
  auto meshGeometry = [&](std::uint32_t renderFlags, const kwn::Bytes& atomic, const kwn::Bytes& materialRecord) {
    const auto index = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    const KwnObjectRef ref = SampleExtraGeometryRef(index);
    kwn::KwnBytes out = FxGeometryHead(renderFlags, material(ref, materialRecord));
    out.U8(1).Append(atomic).U8(0);
    drawables->m_Geometries.push_back(out.Take());
    return ref;
  };

  // The chain after the zone node, built back to front.
  KwnObjectRef next = ZoneNextSibling(level);

  // The water pane on a node of its own, its glints drawn by the renderer's surface-particle rendable.
  FxTankSpec glints = FxTank(kGfxPTankPosition | kGfxPTankConstVtx2TexCoords, kGlints, kFxAddBlend, kGlintPicture);
  glints.m_Positions = GlintPositions();
  glints.m_afSize[0] = glints.m_afSize[1] = 0.16f;
  // The pane's half diagonal is about 1.22, so a radius of 1.5 encloses the glints.
  glints.m_Sphere = GfxSphere{{kWaterCentre[0], kWaterCentre[1], kWaterCentre[2]}, 1.5f};
  const KwnObjectRef glintGeometry = tankGeometry(glints);
  // The water's material must name its own geometry before that exists, so the index is predicted
  // here. meshGeometry takes the same number as long as nothing is added to m_Geometries first.
  // The glint tank comes earlier because the material refers to it as well.
  const auto waterGeometryIndex = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  kwn::KwnBytes waterMaterial;
  waterMaterial.Ref(SampleExtraGeometryRef(waterGeometryIndex)).U32(kMaterialSurfaceParticles);
  waterMaterial.U32(kWaterFadeMode).F32(kWaterNear).F32(kWaterFar).U32(0).NullRef().Ref(glintGeometry).F32(50.0f);
  const KwnObjectRef water = meshGeometry(kFxTranslucentPass, chunks.m_Water, waterMaterial.Take());
  const auto waterNode = level.AppendCreated(kFamilySceneNode, kSceneNodeClass,
                                        FxNodeHead(FxAt(0, 0, 0), SectorRootRef(0), 0, next, water).Take());
  next = PlainNodeRef(waterNode);
  level.AppendCreated(kFamilyGraphics, kSurfaceParticlesClass,
                 kwn::KwnBytes().NullRef().NullRef().U32(kFxGlintPass).Ref(water).U32(0xC0FFFFFFu).Take());
  AppendGraphicRenderables(level, {SurfaceParticlesRef()});

  // The trail between two hot spots a little apart up figure 0's hand, waiting for game code.
  if (figures) {
    std::uint32_t spots[2];
    for (int s = 0; s < 2; ++s) {
      kwn::KwnBytes spot;
      spot.Ref(FigureRef(0)).U8(kFigureHandBone).F32(0.0f).F32(s == 0 ? 0.2f : 0.75f).F32(0.0f);
      spot.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
      // The index returned by the append is kept, as the class may already hold other hot spots.
      spots[s] = level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take());
    }
    const KwnObjectRef ribbon = meshGeometry(kFxTranslucentPass, chunks.m_Trail, {});
    kwn::KwnBytes trail =
        FxNodeHead(FxAt(0, 0, 0), SectorRootRef(0), kTrailModeHotSpots << kTrailModeShift, next, ribbon);
    trail.U8(0).U32(1).U8(0).U8(0).U8(255).U8(200).U8(90).U8(170);
    trail.Ref(HotSpotRef(spots[0])).Ref(HotSpotRef(spots[1])).U32(kTrailPoints).U32(kTrailVertices);
    // Assigning the class replaces whatever it held, unlike the appends used for plain nodes.
    // Without figures this block is skipped and next still names the water node, so the chain
    // stays whole.
    level.Class(kFamilySceneNode, kTrailNodeClass) = kwn::Created(1, 1, {trail.Take()});
    next = TrailNodeRef();
  }

  // The clouds, hidden until the weather shows them.
  const KwnObjectRef cloudTank =
      tankGeometry(FxTank(kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize | kGfxPTankVtx2TexCoords, kCloudCapacity,
                          kFxAlphaBlend, kCloudPicture));
  const CloudSettings clouds = SampleCloudSettings();
  kwn::KwnBytes cloudNode = FxNodeHead(FxAt(0, 0, 0), SectorRootRef(0), 0, next, cloudTank);
  // The tank is named twice, as the node's renderable in the head and again at the end of the
  // record.
  cloudNode.U8(0).F32(30.0f).F32(0.5f).Raw(&clouds, sizeof clouds).Ref(cloudTank);
  level.Class(kFamilySceneNode, kCloudsNodeClass) = kwn::Created(1, 1, {cloudNode.Take()});
  next = CloudsNodeRef();

  // The mist and the dust.
  const FxFogSpec boxes[2] = {MistSpec(), DustSpec()};
  std::vector<kwn::Bytes> fogRecords(2);
  // The test comes before the decrement, so b is 1 and then 0 and the unsigned counter stops in
  // time. The dust is linked to the clouds first and the mist then to the dust. Records are stored
  // by b so that they match FogBoxNodeRef(b).
  for (std::uint32_t b = 2; b-- > 0;) {
    const KwnObjectRef tank = tankGeometry(FxTank(kGfxPTankPosition | kGfxPTankColour | kGfxPTankConstVtx2TexCoords,
                                                  boxes[b].m_u32Particles, kFxAlphaBlend));
    fogRecords[b] = FogBoxRecord(boxes[b], next, tank);
    next = FogBoxNodeRef(b);
  }
  level.Class(kFamilySceneNode, kFogBoxNodeClass) = kwn::Created(2, 2, fogRecords);

  // The smoke: its emitter switched on by the record.
  const KwnObjectRef smokeRef = AddEmitterGeometry(level, drawables, chunks.m_Smoke);
  level.Class(kFamilySceneNode, kParticlesNodeClass) =
      kwn::Created(1, 1, {ParticlesNodeRecord(kSmokeAt, SectorRootRef(0), true, next, smokeRef)});
  // The last node made becomes the first in the chain. The order after the zone node is smoke,
  // mist, dust, clouds, trail if present, water, and then the sibling the zone node had before its
  // record is replaced below.
  next = SmokeNodeRef();

  // Sector 0's children: the zone node, then the effects.
  level.Class(kFamilySceneNode, kZoneNodeClass).m_InstanceData = {ZoneNodeRecord(next)};

  // The halo under the lamp, in front of its box: its first row turned
  // towards the camera and leaning, so the hand's sway changes the angle it
  // is seen under; its point follows the lamp (world points).
  if (figures) {
    const KwnObjectRef glowTank =
        tankGeometry(FxTank(kGfxPTankPosition | kGfxPTankConst2DRotate | kGfxPTankConstVtx2TexCoords, 1, kFxAddBlend));
    // The first row becomes (0.5, 0, -0.866) and the third (0.866, 0, 0.5). The square root keeps
    // both at length 1 and at right angles, so the matrix is a pure rotation about y.
    const float lean = 0.5f, facing = -std::sqrt(1.0f - lean * lean);
    const FxPlace turned{{lean, 0, facing}, {0, 1, 0}, {-facing, 0, lean}, {0, 0, -0.45f}};
    // The halo is a child of plain node 1 and not part of sector 0's chain, hence the null next
    // sibling.
    kwn::KwnBytes glow =
        FxNodeHead(turned, PlainNodeRef(1), kGlowViewDependent | kGlowRotationByAngle | kGlowWorldPoints | kGlowFlicker,
                   kKwnNullRef, glowTank);
    glow.U8(0).U32(1).F32(1.3f).U8(255).U8(225).U8(140).U8(190);
    glow.F32(0).F32(0).F32(0).ShortString(kGlintPicture);
    glow.F32(0.6f).F32(0.25f).F32(0.5f).U8(120).U8(60);
    level.Class(kFamilySceneNode, kGlowNodeClass) = kwn::Created(1, 1, {glow.Take()});
    // The parent reference in the halo's record links upwards only. This adds the link down from
    // the lamp.
    SetLampFirstChild(level, GlowNodeRef());
  }
  return true;
}

}  // namespace sample
