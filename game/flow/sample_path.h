#pragma once
// The sample's path walk: the sample hook moves the level's marker (movable
// kSamplePathMarker) along the level's flagged path at 4 units a second with
// the game clock, lap after lap, so that the path's flags fire forward; the
// flags' triggers send the hook kMsgSamplePathFlag, which logs the flag
// ("path flag N", category logic, debug) and plays the blip.

#include <cstdint>

class CKClock;

inline constexpr std::uint32_t kSamplePathMarker = 2;  // index among the level's plain movables
// The marker's figure, a small drawn box that copies the marker's placement
// each frame: its index among the level's plain drawn nodes.
inline constexpr std::uint32_t kSamplePathFigure = 17;
inline constexpr float kSamplePathSpeed = 4.0f;        // units a second
inline constexpr std::uint16_t kMsgSamplePathFlag = 0x7F01;  // payload: the flag's index (i32)
// The flash banner's "pressed" event list reached the sample hook (no payload).
inline constexpr std::uint16_t kMsgSampleBannerPressed = 0x7F02;
// The intro's start-event bloc reached the sample hook (logged "intro event",
// category logic, info); the intro walk passed a flag of its path (payload:
// the flag's index, i32; logged "intro flag N").
inline constexpr std::uint16_t kMsgSampleIntroEvent = 0x7F03;
inline constexpr std::uint16_t kMsgSampleIntroFlag = 0x7F04;
// The camera beacon's aim lists reached the sample hook (payload: 0 aimed, 1
// left, i32; logged "beacon aimed" / "beacon left", category logic, info).
inline constexpr std::uint16_t kMsgSampleBeaconAim = 0x7F05;
// The courtyard door's end lists reached the sample hook (payload: 0 opened, 1
// closed, i32; logged "courtyard door opened" / "courtyard door closed", category
// logic, info).
inline constexpr std::uint16_t kMsgSampleCourtyardDoor = 0x7F06;
// The courtyard's fight zone started or was cleared (payload: 0 started, 1 cleared, i32;
// logged "courtyard fight started" / "courtyard fight cleared", category logic, info).
inline constexpr std::uint16_t kMsgSampleCourtyardFight = 0x7F07;
// A level area's trigger asks the sample hook to announce the area's owner sector to the level's
// objects (payload: the sector, i32), waking the hooks it owns that no sector load announces;
// once: the same sector again is ignored. Logged "sector N announced", category logic, info.
inline constexpr std::uint16_t kMsgSampleAnnounceSector = 0x7F08;

// One frame of the walk; nothing without the level's path and marker.
void SamplePathUpdate(CKClock* frame);
// Logs the flag and plays the level's blip.
void SamplePathFlag(std::int32_t flag);
