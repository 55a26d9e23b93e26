#pragma once
// Level 1's level group and weather: a CKGrpLevelManager (the game manager's
// group slot 4) in a bundle of its own at the end of the bundle list, holding
// the weather centre over the existing cloud layer, with preset 0 clear (no
// clouds: the level's look unchanged, which the twister pushes) and preset 1
// storm (heavy grey clouds, for those who push it). The centre names no sky
// domes or third node yet. Nothing here draws on the shared random numbers
// while the level starts or while preset 0 is in force: the cloud layer stays
// hidden and untouched until a storm is pushed.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kLevelManagerGroupClass = 89;  // family 4: CKGrpLevelManager
constexpr std::uint32_t kWeatherCentreClass = 234;     // family 2: CKHkWeatherCenter
constexpr std::uint32_t kWeatherPresetClass = 39;      // family 6: CKWeatherPreset
constexpr std::uint8_t kWeatherClearPreset = 0, kWeatherStormPreset = 1;

inline KwnObjectRef LevelManagerGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kLevelManagerGroupClass, 0); }
inline KwnObjectRef WeatherCentreRef() { return MakeKwnObjectRef(kFamilyHook, kWeatherCentreClass, 0); }

// The group, its bundle, the centre and its presets; names the group in the
// game manager's record (written again). False (reported on stderr) when the
// level has no bundle list to join.
bool AddSampleWeather(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
