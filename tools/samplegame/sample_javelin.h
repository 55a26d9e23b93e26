#pragma once
// The sample's javelin in level 1: the javelin hook (family 2 class 140) at event index 6, a
// free camera of its own (7/1, appended last; it keeps the points the event gives it), a javelin
// node (a plain node of its own without geometry, hidden until the event) and the input blocks it
// shares with the jump: root 28 (run: Left then Right) and root 8 (throw: Space or pad A held).
// The sequence blocks (roots 33-35) are not in the sample: the sequences end when the clock runs
// out. The runway runs along +x from the jump's start; the foul line stands 10 ahead.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kJavelinEventIndex = 6;
constexpr std::uint32_t kJavelinHookClass = 140;  // family 2: CKHkZendraGameJavelin
inline constexpr float kJavelinStart[3] = {-48.0f, 0.5f, 0.0f};
constexpr float kJavelinFoulDistance = 10.0f;

inline KwnObjectRef JavelinHookRef() { return MakeKwnObjectRef(kFamilyHook, kJavelinHookClass, 0); }
// The hook's record (awake before the jump hook) and the event's points and distance targets.
void AddSampleJavelin(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The javelin's node and camera, appended to the plain nodes (the node hung in sector 0's child
// list) and the free cameras, once the scene is complete; the hook's record is written again to
// name them.
bool AddSampleJavelinNode(kwn::LevelFile& level);

}  // namespace sample
