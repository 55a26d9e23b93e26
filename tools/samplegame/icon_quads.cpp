/*
 * Builds one textured quad in the graphics engine, keeps its serialized bytes, and stamps them
 * into a geometry record and a material record per icon. A later pass gives every input icon node
 * in the level a scene node that draws the quad of the same number. The two passes share
 * file-level state: the drawables pass sets the first geometry index and a success flag, and the
 * attach pass reads both, so the drawables pass has to run first.
 */
#include "tools/samplegame/icon_quads.h"

#include <cstdio>

#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "tests/support/team_writer.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_javelin.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// Translucent, unlit; the icon rewrites the pass bits as it attaches.
constexpr std::uint32_t kIconQuadRenderFlags = 19u;

// Carries the serialized quad out of the engine callback to the record loop, which copies it into
// each geometry record before it is cleared.
kwn::Bytes g_IconQuadChunk;
std::uint32_t g_iconQuadFirstGeometry = 0;
std::uint32_t g_iconQuadFirstMaterial = 0;
// Falls back to false at the start of each drawables pass, so a failed rerun cannot leave an
// earlier success standing.
bool g_iconQuadsDrawn = false;

// A white unit quad centred on the origin facing -z (seen from both sides), its texture
// coordinates (0, 0) at the top left.
GfxGeometry* IconQuadGeometry(GfxMaterial* material) {
  const GfxV3d corners[4] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
  return TwoSidedQuadGeometry(material, corners, GfxRGBA{255, 255, 255, 255}, 1.0f);
}

// The quad's atomic chunk: its material carries a texture-coordinate transform, drawn by the
// material-effects pipeline.
kwn::Bytes WriteIconQuad() {
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return {};
  const bool transform = GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform) != nullptr;
  GfxGeometry* geometry = transform ? IconQuadGeometry(material) : nullptr;
  // Released whether or not the geometry was made. The atomic is written after this, so the code
  // relies on the geometry keeping its own hold on the material.
  GfxMaterialDestroy(material);
  GfxAtomic* atomic = geometry != nullptr ? GfxAtomicCreate() : nullptr;
  kwn::Bytes chunk;
  if (atomic != nullptr) {
    GfxAtomicSetGeometry(atomic, geometry, 0);
    // Has to come before the capture below, which writes the atomic as it stands at that moment.
    GfxMaterialEffectsAtomicEnable(atomic, 1);
    chunk = teamw::Captured([atomic](GfxStream* stream) { return GfxAtomicStreamWriteSingle(atomic, stream) != nullptr; });
    GfxAtomicDestroy(atomic);
  }
  if (geometry != nullptr) GfxGeometryDestroy(geometry);
  g_IconQuadChunk = chunk;
  return chunk;
}

KwnObjectRef IconQuadNodeRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kQuadNodeClass, index); }

}  // namespace

std::uint32_t SampleIconQuadCount() { return kPromptIconNodes + kHudNoteIcons + kChariotIconNodes + kJavelinRowIcons; }

bool AddSampleIconQuadDrawables(LevelDrawables* drawables) {
  g_iconQuadsDrawn = false;
  const bool written =
      !WriteWithGraphicsEngine("input icon quads", AttachSkinnedWriterPlugins, WriteIconQuad).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the input icons' quads could not be written\n");
    return false;
  }
  // Both bases are taken before anything is appended. With 10 geometries and 7 materials already
  // present, quad 2 becomes geometry 12 and material 9.
  g_iconQuadFirstGeometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  g_iconQuadFirstMaterial = static_cast<std::uint32_t>(drawables->m_Materials.size());
  for (std::uint32_t i = 0; i < SampleIconQuadCount(); ++i) {
    const std::uint32_t geometry = g_iconQuadFirstGeometry + i;
    kwn::KwnBytes record;
    record.NullRef().NullRef().U32(kIconQuadRenderFlags);  // no parent, unlit
    // The geometry and its material name each other by index, so the two lists must grow in step,
    // one entry each per pass.
    record.NullRef().Ref(SampleExtraMaterialRef(g_iconQuadFirstMaterial + i)).NullRef().U32(0xFFFFFFFFu);
    record.U8(1).Append(g_IconQuadChunk).U8(0);
    drawables->m_Geometries.push_back(record.Take());
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
  }
  g_IconQuadChunk.clear();
  g_iconQuadsDrawn = true;
  return true;
}

bool AttachSampleIconQuads(kwn::LevelFile& level) {
  if (!g_iconQuadsDrawn) {
    std::fprintf(stderr, "samplegame: the input icons have no quads\n");
    return false;
  }
  const auto count =
      static_cast<std::uint32_t>(level.Class(kFamilyLogic, kInputIconNodeClass).m_InstanceData.size());
  // Checked before anything is appended, so a refusal adds no nodes. Fewer icons than quads is
  // accepted, and the surplus quads get no node.
  if (count > SampleIconQuadCount()) {
    std::fprintf(stderr, "samplegame: %u input icon nodes for %u quads\n", count, SampleIconQuadCount());
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    // Matrix, no parent (the icon attaches it), flags, no bone, no sibling, no children, the
    // quad, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0).F32(0).F32(0).U32(0);
    node.NullRef().U32(0).U8(255).NullRef().NullRef();
    node.Ref(SampleExtraGeometryRef(g_iconQuadFirstGeometry + i)).F32(1.0f);
    const std::uint32_t index = level.AppendCreated(kFamilySceneNode, kQuadNodeClass, node.Take());
    // Replaces the icon node's whole record with the reference to its quad node, using the index
    // the append returned because that class may already hold other nodes.
    level.Class(kFamilyLogic, kInputIconNodeClass).m_InstanceData[i] = kwn::KwnBytes().Ref(IconQuadNodeRef(index)).Take();
  }
  return true;
}

}  // namespace sample
