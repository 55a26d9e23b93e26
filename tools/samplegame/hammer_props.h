#pragma once
// The hammer's props in level 1: boxes on plain nodes of their own in sector 0's child list, round
// the throw position, out of sight of the level's other cameras. The hook's six nodes (the hammer,
// the landing marker, the two distance displays, the window indicator and its hand; the indicator's
// two start hidden) come first, then the scenery: the throwing circle, the foul line and the
// landing field. Box stand-ins until the event's own figures exist.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/character.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHammerFirstPropNode = 18;
constexpr std::uint32_t kHammerPropNodes = 9;  // the hook's six, then circle, foul line, field
constexpr std::uint32_t kHammerPropHiddenFlag = 0x4;  // frozen: neither updated nor drawn

// The plain node of the hook's node slot (0-3 and 6-7), else null.
inline KwnObjectRef HammerHookNodeRef(std::uint32_t slot) {
  if (slot < 4) return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, kHammerFirstPropNode + slot);
  if (slot == 6 || slot == 7) return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, kHammerFirstPropNode + slot - 2);
  return kKwnNullRef;
}
inline KwnObjectRef HammerPropNodeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, kHammerFirstPropNode + i);
}

// Adds the boxes to `drawables` (before AddSampleGeometries writes them) and their nodes after sector
// 0's zone node. False (reported on stderr) when the boxes could not be written, the level has no
// scene yet or the first node would not be plain node kHammerFirstPropNode.
bool AddSampleHammerProps(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
