#pragma once
// The sample's javelin in level 1: the javelin hook (family 2 class 140) at event index 6, a
// free camera of its own (7/1, appended last; it keeps the points the event gives it), the input
// blocks it shares with the jump: root 28 (run: Left then Right) and root 8 (throw: Space or pad A
// held), their prompt icons (the run's row, Left and Right, and the throw's prompt) and the boxes
// it shows: the javelin (hidden until the event), the aim's dial and needle (shown during the
// aim), the runway, its foul line and the landing field with a line each 10 beyond the foul line.
// The rings and obstacles show in flight as particle puffs (gold and red) of point-list emitters;
// the run-up's dust, the aim's sparkle, the ring hit's burst and the landing markers are particle
// nodes too. The button sequences of hero groups 0-2 are roots 33-35: Up twice (each completed
// one raises the top speed; the clock ends them). The marker figure, a blue hero-shaped
// figure, waits beside the field and walks to the landing point. The runway runs along +x, far south of the other events; the foul line stands 10 ahead.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kJavelinEventIndex = 6;
constexpr std::uint32_t kJavelinHookClass = 140;  // family 2: CKHkZendraGameJavelin
inline constexpr float kJavelinStart[3] = {-200.0f, 0.5f, -300.0f};
constexpr float kJavelinFoulDistance = 10.0f;

constexpr std::uint32_t kJavelinSequenceRoots[3] = {33, 34, 35};

inline KwnObjectRef JavelinHookRef() { return MakeKwnObjectRef(kFamilyHook, kJavelinHookClass, 0); }
// The hook's record (awake before the jump hook) and the event's points and distance targets.
void AddSampleJavelin(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The boxes' geometries, added to `drawables` (before AddSampleGeometries writes them), then the
// emitters of the rings (gold) and obstacles (red): particle geometries whose point lists the
// event fills in flight; false (reported on stderr) when they could not be written.
bool AddSampleJavelinDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The javelin's nodes (the javelin, the dial, the needle, then the runway's boxes) and camera,
// appended to the plain nodes (hung in sector 0's child list) and the free cameras, once the scene
// is complete, and the rings' and obstacles' particle nodes, appended last to the particle nodes;
// the hook's record is written again to name them.
bool AddSampleJavelinNode(kwn::LevelFile& level);
// The thrower's animation set (an animation dictionary over the heroes' animations, appended to
// the dictionaries after every other event's), named for each competitor in the hook's record,
// and the event's sound list (tones: the sequences' loops, a completed sequence, the javelin
// taken, the run steps, the aim's loop, the release, a ring hit, the landing, a marker step).
void AddSampleJavelinAnimations(kwn::LevelFile& level);
// The marker figure: a hero-shaped skinned figure in blue (an animated node in blend mode, appended
// to the animated nodes and hung after the level's last figure, hidden until the event shows it), its
// body's material added to `drawables` (before AddSampleGeometries writes them). The hook's record
// names it, and AddSampleJavelinAnimations its set over the heroes' animations (waiting, the walk,
// an arm held up over the mark, both arms raised). False (on stderr) when it could not be written.
bool AddSampleJavelinMarker(kwn::LevelFile& level, LevelDrawables* drawables);
// The button sequences of hero groups 0-2 at their roots of the input-block service's root list.
void AddSampleJavelinBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The sequences' rows: an input icon data for each of a row's places (event key kJavelinIconKey;
// the hook sets their sizes) and the icon nodes that show them, appended after every other input
// icon node (before AddSampleJavelinNode, which writes the hook's record naming the data); the
// effect service lists the nodes under that key (WriteSampleFxService).
constexpr std::uint8_t kJavelinIconKey = 1;
constexpr std::uint32_t kJavelinRowIcons = 3;
void AddSampleJavelinIconNodes(kwn::LevelFile& level);
// The first of those icon nodes (in the input icon nodes) and their count: 0 before they are added.
std::uint32_t JavelinIconNodes(std::uint32_t* first);

}  // namespace sample
