#pragma once
// The sample's hammer throw in level 1: the hammer hook (family 2 class 142) at event index 5, a
// free camera of its own (family 7 class 1, far clip 150) whose eye and look-at point the hook sets,
// and the two input blocks it reads through the input-block service's roots:
//   8  action: Space (pad A) held (the jump's take-off block);
//   9  power: a tap of Up (pressed and let go), game action kHammerPowerAction.
// The throwing circle is at kHammerThrow; the throw goes along minus x, the foul line 2 ahead of the
// thrower, the landing field from 27.8 ahead. Its nodes are hammer_props.h's boxes; the two button
// prompts are input icons of the effect service, the landing's and the short throw's effects its
// explosions (without parts: nothing shows); a sound list of six tones. Every competitor throws with
// the heroes' hammer animation set; the landing launches the level's camera shake; the power effect
// is a particle node of puffs. The props are plain boxes without animation sets: their part is
// skipped.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHammerEventIndex = 5;
constexpr std::uint32_t kHammerHookClass = 142;  // family 2: CKHkZendraGameHammer
constexpr std::uint32_t kHammerPowerAction = 12;  // Up
constexpr std::uint32_t kHammerPowerRoot = 9;
inline constexpr float kHammerFarClip = 150.0f;
constexpr std::uint32_t kExplosionNodeClass = 105, kExplosionDataClass = 106;  // family 12
// The explosion nodes of the effect service's table: the landing starts two at once, and each is
// handed back as soon as it is set off.
constexpr std::uint32_t kHammerExplosionNodes = 2;
inline constexpr float kHammerThrow[3] = {-300.0f, 0.5f, 6.0f};  // far from the level's other views

// The hammer hook; awake in bundle 0 after the camera beacon, before the jump.
inline KwnObjectRef HammerHookRef() { return MakeKwnObjectRef(kFamilyHook, kHammerHookClass, 0); }
// The hook's record and the event's points targets for the three stages.
void AddSampleHammer(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The hook's free camera, appended to the free cameras after the hero sequence's, the thrower's
// animation set after the level's other dictionaries and the power effect's particle node (after
// AddSampleHammerPowerDrawables); false (reported on stderr) without the hook's record.
bool AddSampleHammerCamera(kwn::LevelFile& level);
// The power effect's emitter geometry, with the level's other drawables; false (reported on stderr)
// when it could not be written.
bool AddSampleHammerPowerDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The hook's sound list (after AddSampleSounds): the window loop, swing, release, flight loop,
// display and landing.
void AddSampleHammerSounds(kwn::LevelFile& level);
// The power block, placed at root 9 of the input-block service's root list.
void AddSampleHammerBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);

}  // namespace sample
