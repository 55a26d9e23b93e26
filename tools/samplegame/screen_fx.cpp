#include "tools/samplegame/screen_fx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gfx/core/stream.h"
#include "gfx/core/surface_properties.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "render/screen_fx.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/screen_fx_writers.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

// The renderer's record inside the graphics manager's: two references and
// the horizon colour, the level value and the flags, then the count.
constexpr std::size_t kRendererCountOffset = 20;

kwn::Bytes EffectHeadRecord(std::uint32_t renderFlags = 0) { return kwn::KwnBytes().NullRef().NullRef().U32(renderFlags).Take(); }

// The graphics manager's record after the renderer's list: the texture
// registry's entry count, then its entries.
std::size_t RegistryCountOffset(const kwn::Bytes& record) {
  std::uint32_t count = 0;
  std::memcpy(&count, record.data() + kRendererCountOffset, 4);
  return kRendererCountOffset + 4 + static_cast<std::size_t>(count) * 4;
}

// Adds a registry entry without a raster (made in the level's dictionary, so
// the name resolves), wrapped and linearly filtered.
bool AddRegistryTexture(kwn::LevelFile& level, const char* name) {
  kwn::ClassEntry& graphic = level.Class(kFamilyManager, kGraphicManagerClass);
  if (graphic.m_InstanceData.empty() || graphic.m_InstanceData[0].size() < kRendererCountOffset + 4) return false;
  kwn::Bytes& record = graphic.m_InstanceData[0];
  const std::size_t at = RegistryCountOffset(record);
  if (record.size() < at + 4) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, record.data() + at, 4);
  ++count;
  std::memcpy(record.data() + at, &count, 4);
  const std::string text = name;
  kwn::KwnBytes entry;
  entry.U16(static_cast<std::uint16_t>(text.size())).Raw(text.data(), text.size());
  entry.U8(0).U32(0).U32(0).U32(0).U32(0).U32(1).U32(2);
  const kwn::Bytes bytes = entry.Take();
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin(), bytes.end());
  return true;
}

constexpr std::uint32_t kRefractionPass = 16;
constexpr std::uint32_t kGlassRings = 8;      // latitude bands of a ball
constexpr std::uint32_t kGlassSegments = 12;  // longitude segments
// A faint blue tint: the refraction multiplies the copy by these colours.
constexpr GfxRGBA kGlassTint = {225, 235, 255, 255};

std::int32_t GlassAppend(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// A ball of kGlassRadius about its node: positions, outward normals, prelit
// colours and texture coordinates, one material.
GfxGeometry* GlassBall(GfxMaterial* material) {
  const std::uint32_t columns = kGlassSegments + 1, rows = kGlassRings + 1;
  GfxGeometry* g = GfxGeometryCreate(static_cast<std::int32_t>(columns * rows),
                                     static_cast<std::int32_t>(2 * kGlassSegments * kGlassRings),
                                     kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                         kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const float pi = 3.14159265f;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const float theta = pi * static_cast<float>(r) / static_cast<float>(kGlassRings);
    for (std::uint32_t c = 0; c < columns; ++c) {
      const float phi = 2.0f * pi * static_cast<float>(c) / static_cast<float>(kGlassSegments);
      const GfxV3d n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      const std::uint32_t v = r * columns + c;
      target->m_pVerts[v] = GfxV3d{n.x * kGlassRadius, n.y * kGlassRadius, n.z * kGlassRadius};
      target->m_pNormals[v] = n;
      g->m_pPreLitColours[v] = kGlassTint;
      g->m_pTexCoords[0][v] = GfxTexCoords{static_cast<float>(c) / kGlassSegments, static_cast<float>(r) / kGlassRings};
    }
  }
  std::uint32_t t = 0;
  for (std::uint32_t r = 0; r < kGlassRings; ++r) {
    for (std::uint32_t c = 0; c < kGlassSegments; ++c) {
      const auto a = static_cast<std::uint16_t>(r * columns + c), b = static_cast<std::uint16_t>(a + 1);
      const auto d = static_cast<std::uint16_t>(a + columns), e = static_cast<std::uint16_t>(d + 1);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, d, b);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], b, d, e);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  }
  return g;
}

// The ball's atomic chunk (0x14); empty when the engine could not write it.
kwn::Bytes GlassAtomicChunk() {
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return {};
  GfxGeometry* geometry = GlassBall(material);
  GfxMaterialDestroy(material);
  if (geometry == nullptr) return {};
  GfxMorphTargetCalcBoundingSphere(GfxGeometryGetMorphTarget(geometry, 0));
  kwn::Bytes chunk;
  GfxAtomic* atomic = GfxGeometryUnlock(geometry) != nullptr ? GfxAtomicCreate() : nullptr;
  if (atomic != nullptr) {
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxStreamCallbacks callbacks{};
    callbacks.m_pfnWrite = &GlassAppend;
    callbacks.m_pUserData = &chunk;
    GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
    const bool ok = stream != nullptr && GfxAtomicStreamWriteSingle(atomic, stream) != nullptr;
    if (stream != nullptr) GfxStreamClose(stream, nullptr);
    if (!ok) chunk.clear();
    GfxAtomicDestroy(atomic);
  }
  GfxGeometryDestroy(geometry);
  return chunk;
}

bool AttachGlassPlugins() { return GfxWorldPluginAttach() != 0; }

// A glass geometry: no parent or light set, the late pass, no next, its
// material, no companion, white, the atomic, with the scene's fog.
kwn::Bytes GlassGeometryRecord(KwnObjectRef material, const kwn::Bytes& atomic) {
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(kRefractionPass);
  out.NullRef().Ref(material).NullRef().U32(0xFFFFFFFFu);
  out.U8(1).Append(atomic).U8(1);
  return out.Take();
}

// Kind 7 (bends the scene behind) or 8 (and adds an overlay texture): the
// geometry, the flags, no companion, two materials use the screen copy, the
// strength; kind 8 its coefficient and overlay; the distance.
kwn::Bytes GlassMaterialRecord(KwnObjectRef geometry, std::uint32_t kind) {
  kwn::KwnBytes out;
  out.Ref(geometry).U32(kind << 3).NullRef().U32(2).F32(0.25f);
  if (kind == 8) out.F32(0.5f).ShortString(kSampleTextureName);
  out.F32(50.0f);
  return out.Take();
}

// A scene node at the point: identity rotation, parent, flags, no bone,
// next sibling, no children, its geometry, culling distance.
kwn::Bytes GlassNodeRecord(const float* at, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  out.Ref(SceneRootRef()).U32(0).U8(255).Ref(next).NullRef();
  out.Ref(geometry).F32(1.0f);
  return out.Take();
}

// The scene root's record: matrix (64 bytes), parent, flags, bone, next
// sibling, then its first child.
constexpr std::size_t kBranchFirstChildOffset = 64 + 4 + 4 + 1 + 4;

}  // namespace

bool AddSampleScreenEffects(kwn::LevelFile& level) {
  // The colour fade keeps running while the game is paused: the level's fade in from black goes
  // on under the explanation screen, which opens (and pauses the game) as the level starts.
  level.Class(kFamilyGraphics, kColourFxClass) = kwn::Created(1, 1, {EffectHeadRecord(CColorizedScreenFx::kKeepRunning)});
  level.Class(kFamilyGraphics, kDistortionFxClass) = kwn::Created(1, 1, {EffectHeadRecord()});
  level.Class(kFamilyGraphics, kLensFlareFxClass) = kwn::Created(1, 1, {EffectHeadRecord()});
  return AppendGraphicRenderables(level, {ColourFxRef(), DistortionFxRef(), LensFlareFxRef()});
}

bool AddSampleRefraction(kwn::LevelFile& level, LevelDrawables* drawables) {
  const kwn::Bytes atomic = WriteWithGraphicsEngine("glass", AttachGlassPlugins, GlassAtomicChunk);
  kwn::ClassEntry& roots = level.Class(kFamilySceneNode, kRootNodeClass);
  if (atomic.empty() || drawables == nullptr || roots.m_InstanceData.empty() ||
      roots.m_InstanceData[0].size() < kBranchFirstChildOffset + 4 ||
      !AddRegistryTexture(level, kScreenTextureName)) {
    std::fprintf(stderr, "samplegame: the refraction could not be written\n");
    return false;
  }
  // The capture and the post-rendering chain that keeps it updated.
  const KwnObjectRef capture = MakeKwnObjectRef(kFamilyGraphics, kPBufferClass, 0);
  const KwnObjectRef post = MakeKwnObjectRef(kFamilyGraphics, kPostRenderingClass, 0);
  constexpr std::uint32_t kKeepUpdating = 0x400;
  level.Class(kFamilyGraphics, kPBufferClass) = kwn::Created(1, 1, {PBufferRecord(kScreenTextureName)});
  level.Class(kFamilyGraphics, kPostRenderingClass) =
      kwn::Created(1, 1, {PostRenderingRecord(capture, DistortionFxRef(), 1, kKeepUpdating)});
  if (!AppendGraphicRenderables(level, {post})) return false;

  // The balls' geometries and materials among the drawables; their nodes
  // before the scene root's first child.
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, roots.m_InstanceData[0].data() + kBranchFirstChildOffset, 4);
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  std::vector<kwn::Bytes> nodeRecords = nodes.m_InstanceData;
  const auto firstNode = static_cast<std::uint32_t>(nodeRecords.size());
  for (std::uint32_t b = 0; b < 2; ++b) {
    const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    drawables->m_Geometries.push_back(GlassGeometryRecord(SampleExtraMaterialRef(material), atomic));
    drawables->m_Materials.push_back(GlassMaterialRecord(SampleExtraGeometryRef(geometry), b == 0 ? 7 : 8));
    const KwnObjectRef after = b == 0 ? MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, firstNode + 1) : next;
    nodeRecords.push_back(GlassNodeRecord(kGlassCentres[b], after, SampleExtraGeometryRef(geometry)));
  }
  const auto count = static_cast<std::uint16_t>(nodeRecords.size());
  nodes = kwn::Created(count, count, nodeRecords);
  AddSceneRootChild(level, MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, firstNode));
  return true;
}

}  // namespace sample
