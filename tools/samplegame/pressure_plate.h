#pragma once
// Level 1's pressure plate: a flat stone plate on the hole's floor west of the content view, in
// view from the start. A hero activator (CKHkHeroActivator: hero 0, the current hero among
// the leading ones, at least one) watches a detector box over it; its true list shows the
// gauge of a counter with display (CKHkCounterWithDisplay) over a time counter of 10 s
// (0x996 through a trigger), its false list hides it (0x997). The gauge is a counter gauge
// (CKCounterFxData with one CKCounterNodeFx under its own event key): a pie and its back
// on a plain node above the plate.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/courtyard_fight.h"

namespace kwn {
struct FxServiceRecord;
}

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHeroActivatorClass = 104;  // family 2: CKHkHeroActivator
constexpr std::uint32_t kCounterDisplayClass = 126; // family 2: CKHkCounterWithDisplay
constexpr std::uint32_t kCounterFxDataClass = 355;  // family 12: CKCounterFxData
constexpr std::uint32_t kCounterNodeFxClass = 356;  // family 12: CKCounterNodeFx
constexpr std::uint8_t kPlateFxKey = 14;
// The plate's two triggers (show, hide) follow the courtyard fight's four.
constexpr std::uint32_t kPlateTrigger = kCourtyardFightTrigger + 5;  // after the pylons' (pylons.h)
// The plate's centre on the drawn ground of the hole, its half extents, the counter's seconds.
constexpr float kPlateAt[3] = {-2.5f, -2.8f, 7.0f};
constexpr float kPlateHalf[3] = {0.7f, 0.05f, 0.7f};
constexpr float kPlateSeconds = 10.0f;
constexpr float kPlateGaugeHeight = 2.6f;

inline KwnObjectRef PlateActivatorRef() { return MakeKwnObjectRef(kFamilyHook, kHeroActivatorClass, 0); }
inline KwnObjectRef PlateCounterDisplayRef() { return MakeKwnObjectRef(kFamilyHook, kCounterDisplayClass, 0); }
inline KwnObjectRef PlateGaugeNodeRef() { return MakeKwnObjectRef(kFamilyLogic, kCounterNodeFxClass, 0); }

// The plate's box, the pie (a fan) and its back (a quad) among the extra drawables (before
// AddSampleGeometries). False (reported) when the graphics engine could not write them.
bool AddSamplePlateDrawables(LevelDrawables* drawables);
// True once AddSamplePlateDrawables has written them.
bool SamplePlateDrawn();
// The plate's node and the gauge's branch (hidden until a node shows it) in sector 0's child
// list, the gauge's data and its node (before WriteSampleFxService).
bool AddSamplePlateNodes(kwn::LevelFile& level);
// The detector, the time counter (the counter service written again), the two triggers (after
// every other trigger) and the two hooks: the activator, then the
// counter with display, whose life link names `next`. False (reported) without the nodes.
bool AddSamplePlate(kwn::LevelFile& level, KwnObjectRef next);
// The gauge's node under the plate's event key (once the plate is drawn).
void AddSamplePlateFxEntries(kwn::FxServiceRecord* service);

}  // namespace sample
