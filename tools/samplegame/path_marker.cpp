/*
 * Writes a small prelit box as an atomic stream while the writer's graphics engine runs, then adds
 * it to the level as an extra drawable shown by a new plain scene node. The node is linked into
 * sector 0's child list, and its record is appended to the plain nodes. Its index is fixed by
 * kSamplePathFigure, so the plain nodes before it must already be in the level, and no others.
 */
#include "tools/samplegame/path_marker.h"

#include <cstdio>

#include "game/flow/sample_path.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr float kMarkerHalf = 0.08f;
constexpr std::uint32_t kMarkerPass = 5;  // opaque

// Keeps the box's bytes after the engine has stopped; the writer's own result is only tested for
// being empty.
kwn::Bytes g_MarkerBox;

// A pink box round the node's origin, its faces shaded by their facing.
kwn::Bytes WriteMarkerBox() {
  g_MarkerBox = AtomicStream([](GfxMaterial* material) {
    const float shade[6] = {0.8f, 1.0f, 0.9f, 0.75f, 1.0f, 0.6f};
    GfxRGBA colours[6];
    // Shades stay at or below 1 so that the products fit a byte; the last face's 0.6 gives 153,
    // 42, 120.
    for (int f = 0; f < 6; ++f)
      colours[f] = GfxRGBA{static_cast<std::uint8_t>(255 * shade[f]), static_cast<std::uint8_t>(70 * shade[f]),
                           static_cast<std::uint8_t>(200 * shade[f]), 255};
    return PrelitBox(material, GfxV3d{kMarkerHalf, kMarkerHalf, kMarkerHalf}, 0.0f, colours);
  });
  return g_MarkerBox;
}

}  // namespace

bool AddSamplePathMarkerFigure(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("path marker", AttachSkinnedWriterPlugins, WriteMarkerBox).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the path marker's box could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  if (nodes.m_InstanceData.size() != kSamplePathFigure) {
    std::fprintf(stderr, "samplegame: the path marker's figure is to be plain node %u, not %zu\n", kSamplePathFigure,
                 nodes.m_InstanceData.size());
    return false;
  }
  const KwnObjectRef figure = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, kSamplePathFigure);
  // Returns the node that used to follow the zone node. It becomes the new record's next sibling,
  // which keeps the rest of the list attached.
  const KwnObjectRef after = InsertAfterZoneNode(level, figure);
  const std::uint32_t geometry = AddStreamDrawable(drawables, kMarkerPass, g_MarkerBox);

  // The node at the path's start: matrix, parent (sector 0's root), flags, no bone, next sibling, no
  // children, its geometry, culling distance.
  const CKVector3 start = SamplePathStart();
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(start.x).F32(start.y).F32(start.z).U32(0);
  node.Ref(SectorRootRef(0)).U32(0).U8(255).Ref(after).NullRef();
  node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
  // The class entry is replaced as a whole, so the existing records are copied first and keep
  // their indices.
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  records.push_back(node.Take());
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

}  // namespace sample
