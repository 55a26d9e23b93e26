#include "tools/samplegame/hammer_props.h"

#include <cstdio>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_hammer.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kHammerPropPass = 5;  // opaque

// One box: where it stands (relative to the throw position, before the layout moves it), its half
// extents, its lift and its colour.
struct HammerPropBox {
  float m_afAt[3];
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};

// In node order: the hook's nodes (hammer, marker, the two displays, the window indicator and its
// hand), then the circle, the foul line and the landing field (scenery the hook does not move).
constexpr HammerPropBox kHammerPropBoxes[kHammerPropNodes] = {
    {{0.0f, 0.6f, 0.0f}, {0.15f, 0.15f, 0.15f}, 0.0f, {60, 60, 70}},       // hammer
    {{-30.0f, 5.5f, 0.0f}, {0.08f, 3.0f, 0.08f}, -2.5f, {250, 220, 40}},   // landing marker: a post down to the ground
    {{-31.0f, 0.0f, 2.0f}, {0.08f, 0.9f, 1.4f}, 0.9f, {40, 90, 220}},      // display A
    {{-34.0f, 0.0f, -3.0f}, {0.08f, 0.9f, 1.4f}, 0.9f, {220, 50, 50}},     // display B
    {{-2.2f, 0.2f, 0.0f}, {0.5f, 0.03f, 0.03f}, 0.0f, {60, 230, 60}},      // window indicator
    {{-2.3f, 0.2f, 0.0f}, {0.5f, 0.03f, 0.03f}, 0.0f, {250, 250, 250}},    // its hand
    {{0.0f, 0.0f, 0.0f}, {1.25f, 0.01f, 1.25f}, -0.01f, {180, 180, 170}},   // circle
    {{-2.0f, 0.0f, 0.0f}, {0.04f, 0.012f, 1.6f}, -0.01f, {255, 255, 255}},  // foul line
    {{-69.8f, 0.0f, 0.0f}, {42.0f, 0.01f, 4.0f}, -0.015f, {110, 170, 90}},  // landing field, 27.8 to 111.8 ahead
};

kwn::Bytes g_HammerPropStreams[kHammerPropNodes];

kwn::Bytes WriteHammerPropBoxes() {
  for (std::uint32_t i = 0; i < kHammerPropNodes; ++i) {
    const HammerPropBox& box = kHammerPropBoxes[i];
    g_HammerPropStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_HammerPropStreams[i].empty()) return {};
  }
  return g_HammerPropStreams[0];
}

}  // namespace

bool AddSampleHammerProps(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written =
      !WriteWithGraphicsEngine("hammer props", AttachSkinnedWriterPlugins, WriteHammerPropBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the hammer's props could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  if (nodes.m_InstanceData.size() != kHammerFirstPropNode) {
    std::fprintf(stderr, "samplegame: the hammer's props are to start at plain node %u, not %zu\n",
                 kHammerFirstPropNode, nodes.m_InstanceData.size());
    return false;
  }
  const KwnObjectRef after = InsertAfterZoneNode(level, HammerPropNodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  for (std::uint32_t i = 0; i < kHammerPropNodes; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kHammerPropPass, g_HammerPropStreams[i]);

    // Matrix, parent (sector 0's root), flags (the window indicator's two start hidden: the hook
    // shows them while the release window is open), no bone, next sibling, no children, its
    // geometry, culling distance.
    const HammerPropBox& prop = kHammerPropBoxes[i];
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(kHammerThrow[0] + prop.m_afAt[0]).F32(kHammerThrow[1] + prop.m_afAt[1]).F32(kHammerThrow[2] + prop.m_afAt[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(i == 4 || i == 5 ? kHammerPropHiddenFlag : 0u).U8(255);
    node.Ref(i + 1 < kHammerPropNodes ? HammerPropNodeRef(i + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

}  // namespace sample
