#pragma once
// Level 1's pylons (game/flow/sample_pylons.h places and plays them): two
// stone-grey pylons on sector 0's floor, a shorter and a taller, with a
// detector box between them whose trigger sends the sample hook
// kMsgSamplePylonArc; an electric-arc node (a ribbon of 10 segments and a
// branch of 4 on its own mesh, its picture a strip of two frames, "pylonarc"),
// lightning nodes playing a jagged bolt mesh (the pylons' bolt under its own
// event key, one under each of the hero sequence's three keys and two for the heroes'
// parry lines), and a
// quad node drawing one particle of its tank with the glow's picture
// ("pylonglow") over the red corner's light.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/courtyard_fight.h"

namespace kwn {
struct FxServiceRecord;
}

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kPylonArcDataClass = 93;         // family 12: CKElectricArcFxData
constexpr std::uint32_t kPylonArcNodeClass = 89;         // family 12: CKElectricArcNodeFx
constexpr std::uint32_t kPylonLightningDataClass = 102;  // family 12: CKLightningObjectFxData
constexpr std::uint32_t kPylonLightningNodeClass = 101;  // family 12: CKLightningObjectNodeFx
constexpr std::uint32_t kPylonQuadDataClass = 95;        // family 12: CKQuadFxData
constexpr std::uint32_t kPylonQuadNodeClass = 94;        // family 12: CKQuadNodeFx
// The trigger (domain 4) the detector box between the pylons fires: the one after the courtyard
// fight's four.
constexpr std::uint32_t kPylonTrigger = kCourtyardFightTrigger + 4;
// The arc's ribbon and branch segments and its picture's frames.
constexpr std::uint8_t kPylonArcSegments = 10;
constexpr std::uint8_t kPylonArcBranchSegments = 4;
constexpr std::uint8_t kPylonArcFrames = 2;
// The arc's lifetime (s), the bolt's time and length.
constexpr float kPylonArcLife = 1.6f;
constexpr float kPylonBoltSeconds = 0.7f;
constexpr float kPylonBoltLength = 2.2f;
// The heroes' parry lines: a short bolt under its own event key, played by two lightning nodes
// (a parry starts two lines); the data is the level's fifth lightning data (after the hero
// sequence's three and the pylons' bolt), which the heroes' records name.
constexpr std::uint8_t kSampleParryLineKey = 12;
constexpr std::uint32_t kParryLineDataIndex = 4;
constexpr float kParryLineSeconds = 0.4f;
inline KwnObjectRef ParryLineDataRef() {
  return MakeKwnObjectRef(kFamilyLogic, kPylonLightningDataClass, kParryLineDataIndex);
}
// The detector box between the pylons: its half extents over the floor.
constexpr float kPylonBoxHalf[3] = {0.6f, 1.5f, 0.7f};

// The pylons' boxes, the arc's and the bolts' meshes, the glow's tank and the
// pictures among the level's extra drawables (before AddSampleGeometries).
// False (reported) when the graphics engine could not write them.
bool AddSamplePylonDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The pylons' nodes in sector 0, the effects' data and nodes, the detector
// and its trigger (after every other trigger). False (reported) without the drawables.
bool AddSamplePylons(kwn::LevelFile& level);
// Adds the arc, lightning and quad nodes to the effect service's record
// (nothing before AddSamplePylons placed them).
void AddSamplePylonFxEntries(kwn::FxServiceRecord* service);

}  // namespace sample
