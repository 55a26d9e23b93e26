/*
 * Gives the level a weather centre with a clear and a storm preset, held by a level manager group
 * in a bundle of its own. The bundle is made first because the group's record names it and because
 * it is the step that can fail. The presets and the centre follow, and last the group goes into
 * the game manager's slot 4 and the level manager is written.
 */
#include "tools/samplegame/sample_weather.h"

#include <cstdio>
#include <cstring>

#include "core/objects/object.h"
#include "render/clouds_node_fx.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {
namespace {

constexpr std::uint32_t kWeatherGroupUpdateKey = 0x7FFFFFFFu;
constexpr std::uint8_t kWeatherHasClouds = 0x8;

KwnObjectRef WeatherPresetRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilyComponent, kWeatherPresetClass, index);
}

// Heavy, low, fast storm clouds: many banks of large puffs, dark grey.
CloudSettings WeatherStormClouds() {
  // Zeroed first because the whole struct is later copied byte for byte into the preset records,
  // including any field not set here.
  CloudSettings s{};
  s.m_fHeight = 7.0f;
  s.m_fHeightSpread = 1.0f;
  s.m_fPuffSizeBase = 4.0f;
  s.m_fPuffSizeScale = 1.5f;
  s.m_fPuffSpread = 2.5f;
  s.m_fPuffVerticalSpread = 0.6f;
  s.m_fSpeed = 4.0f;
  s.m_fDirection = 0.6f;
  s.m_u32Banks = 24;
  s.m_i32PuffsBase = 5;
  s.m_i32PuffsRange = 2;
  const std::uint8_t downwind[4] = {120, 120, 130, 235}, upwind[4] = {70, 70, 85, 220};
  std::memcpy(s.m_au8Downwind, downwind, 4);
  std::memcpy(s.m_au8Upwind, upwind, 4);
  return s;
}

// Cloud settings, colour B, colour A, flags, scroll speed (u, v).
kwn::Bytes WeatherPresetRecord(const CloudSettings& clouds, const std::uint8_t (&colourA)[4],
                               const std::uint8_t (&colourB)[4], std::uint8_t flags) {
  kwn::KwnBytes b;
  // The settings go out exactly as they lie in memory, so a change to the layout of CloudSettings
  // changes the record. Colour B is written before colour A, the reverse of the parameters.
  b.Raw(&clouds, sizeof clouds).Raw(colourB, 4).Raw(colourA, 4).U8(flags).F32(0.0f).F32(0.0f);
  return b.Take();
}

}  // namespace

bool AddSampleWeather(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  const KwnObjectRef bundle =
      AppendLastBundle(level, "the weather", kWeatherGroupUpdateKey, LevelManagerGroupRef(), WeatherCentreRef());
  // Leaves before the group, presets, centre or manager slot are touched.
  if (bundle == kKwnNullRef) return false;
  level.Class(kFamilyGroup, kLevelManagerGroupClass) = kwn::Created(
      1, 1, {kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef, WeatherCentreRef())});

  // Presets 0 (clear) and 1 (storm); instance 2 holds the values in force.
  const std::uint8_t white[4] = {255, 255, 255, 255}, stormA[4] = {90, 90, 105, 255}, stormB[4] = {70, 70, 85, 255};
  const CloudSettings storm = WeatherStormClouds();
  // Clear keeps the storm's cloud settings and differs in its white colours and its unset cloud
  // flag.
  const kwn::Bytes clear = WeatherPresetRecord(storm, white, white, 0);
  level.Class(kFamilyComponent, kWeatherPresetClass) =
      kwn::Created(3, 3, {clear, WeatherPresetRecord(storm, stormA, stormB, kWeatherHasClouds), clear});

  kwn::KwnBytes centre;
  centre.Append(kwn::HookRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  centre.NullRef().NullRef().NullRef().Ref(CloudsNodeRef());  // no domes or third node yet
  centre.U8(2).Ref(WeatherPresetRef(kWeatherClearPreset)).Ref(WeatherPresetRef(kWeatherStormPreset));
  // Instance 2 stands outside the counted list of two presets; it starts as a copy of clear,
  // matching the index written after it.
  centre.Ref(WeatherPresetRef(2)).U8(kWeatherClearPreset);
  level.Class(kFamilyHook, kWeatherCentreClass) = kwn::Created(1, 1, {centre.Take()});

  manager.m_Groups[4] = LevelManagerGroupRef();
  WriteSampleLevelManager(level);
  return true;
}

}  // namespace sample
