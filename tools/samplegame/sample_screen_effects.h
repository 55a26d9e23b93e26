#pragma once
// Level 1's screen effects, each switched by its effect data:
// - play start (the game manager's on-level-start list) sends the lens-flare data 0x1B00 (the
//   flare shows whenever the camera faces its source, high in the north) and the flash data
//   0x1B00 (the level's picture pops up over the view, grows, drifts up and turns, then fades);
// - a detector box over the damaging patch (hero_contacts.h) sends a red one-shot filter that
//   fades out;
// - a detector box over the pool (hero_grounds.h) starts the blur data on the way in (the view
//   blurs under water) and stops it on the way out;
// - reaching sector 1 pushes an HDR request (the glow brightens over a second); sector 0's
//   activation pops it;
// - a detector box at the glass balls' corner (screen_fx.h) starts the distortion data;
// - the detection box (detect.h) also sends the time-scaling data: 0.3 for one second.
// The data and their nodes are the only instances of their classes (index 0); the filter and
// flash nodes each carry a whole-screen billboard of their own, shown on the 2D back layer
// while they run.

#include <bit>
#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/sample_ids.h"

namespace kwn {
struct FxServiceRecord;
}

namespace sample {

// Family 12: the effect data and node classes.
constexpr std::uint32_t kBlurFxDataClass = 10, kBlurNodeFxClass = 12;
constexpr std::uint32_t kHdrFxDataClass = 60, kHdrNodeFxClass = 62;
constexpr std::uint32_t kFlashFxDataClass = 92, kFlashNodeFxClass = 87;
constexpr std::uint32_t kFilterFxDataClass = 104, kFilterNodeFxClass = 103;
constexpr std::uint32_t kTimeScalingFxDataClass = 153, kTimeScalingNodeFxClass = 159;
constexpr std::uint32_t kLensFlareFxDataClass = 212, kLensFlareNodeFxClass = 220;
constexpr std::uint32_t kDistortionFxDataClass = 229, kDistortionNodeFxClass = 227;
// Family 13: the screen passes' parameter objects.
constexpr std::uint32_t kDistortionScreenDataClass = 50, kLensFlareDescriptionClass = 150;

constexpr std::uint16_t kMsgScreenFxStart = 0x1B00, kMsgScreenFxStop = 0x1B01;
constexpr std::uint16_t kMsgScreenFxPush = 0x1B03, kMsgScreenFxPop = 0x1B04;

// The triggers (domain 4): play start, the patch, the pool's way in and out, sector 1's push,
// sector 0's pop, the glass balls' corner. They follow the floor mechanisms' stones'.
constexpr std::uint32_t kScreenFxTrigger = kFloorMecaTrigger + kFloorMecaTriggerCount;
constexpr std::uint32_t kScreenFxTriggerCount = 7;
// What they add to the trigger service's totals: actions (with the detection's time scaling on
// the detection's own entering trigger) and event-list references.
constexpr std::uint32_t kScreenFxActions = 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1;
constexpr std::uint32_t kScreenFxReferences = kScreenFxTriggerCount;

// The slow motion: this scale for this many seconds, stopped at the end.
constexpr float kSlowMotionScale = 0.3f, kSlowMotionSeconds = 1.0f;
// The HDR push's and pop's times (seconds, sent as the message's f32 payload).
constexpr float kHdrPushSeconds = 1.0f, kHdrPopSeconds = 1.0f;
// The lens flare's source: high in the north, over the west floor.
constexpr float kLensFlareSource[3] = {-20.0f, 10.0f, 32.0f};
// The filter: red, from alpha 150 to 0 at 150 units a second.
constexpr std::uint8_t kPatchFilterStart[4] = {255, 0, 0, 150};
constexpr float kPatchFilterSpeed = 1.0f / 255.0f * 150.0f;
// The flash's picture (the level's own) and times.
constexpr const char* kFlashPicture = "sample";
constexpr float kFlashFadeSpeed = 510.0f, kFlashHoldSeconds = 1.0f;
// The detector boxes (x, z from, x, z to): the damaging patch with the half metre round it where
// a hero touching it stands, the pool, the glass balls' corner of the hole.
constexpr float kPatchFxBox[4] = {-57.5f, 13.5f, -52.5f, 15.5f};
constexpr float kPoolFxBox[4] = {-30.0f, 12.0f, -24.0f, 17.0f};
constexpr float kGlassFxBox[4] = {-1.2f, 0.8f, 0.3f, 3.2f};

inline KwnObjectRef ScreenFxData(std::uint32_t classId) { return Logic(classId, 0); }
inline KwnObjectRef TimeScalingDataRef() { return ScreenFxData(kTimeScalingFxDataClass); }
inline std::uint32_t ScreenFxSeconds(float seconds) { return std::bit_cast<std::uint32_t>(seconds); }

// The data, their nodes and the passes' parameter objects (after the level's textures and
// screen effects); the filter's and the flash's nodes carry the billboards given
// (AppendScreenBillboard, sample_2d.h).
bool AddSampleScreenFxData(kwn::LevelFile& level, KwnObjectRef filterBoard, KwnObjectRef flashBoard);
// The nodes' table entries (the HDR and time-scaling nodes as standalone nodes).
void AddSampleScreenFxEntries(kwn::FxServiceRecord* service);
// The detector boxes (run by sector 0's sector detector), the triggers, play start's event in
// the game manager's record and the sectors' activation events. False (reported) when the
// triggers do not start at kScreenFxTrigger.
bool AddSampleScreenFxTriggers(kwn::LevelFile& level);

}  // namespace sample
