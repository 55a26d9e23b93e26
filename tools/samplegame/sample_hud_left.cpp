#include "tools/samplegame/sample_hud_left.h"

#include <iterator>

#include "tools/samplegame/sample_hud_clips.h"

namespace sample {
namespace {

constexpr std::uint32_t kPairs = 18, kIncoming = 14, kElements = 26, kTextures = 14;
constexpr std::uint32_t kGroupAnchors[6] = {5, 5, 1, 1, 1, 1};

void Gauge(kwn::KwnBytes& out, float width, float height) { out.F32(width).F32(height).F32(0.0f).F32(0.0f); }

}  // namespace

kwn::Bytes SampleHudLeftRecord(const HudScreenParts& parts) {
  kwn::KwnBytes record;
  HudPanelScreenRecord(record, parts, kPairs,
                       std::vector<std::uint32_t>(std::begin(kGroupAnchors), std::end(kGroupAnchors)), kIncoming,
                       kElements);
  // The panel: element spacing, current-element gap, current and normal scales, ramp rate, then
  // the bar layouts and scales of the two progress displays, and the health textures (none).
  record.F32(0.07f).F32(0.015f).F32(1.3f).F32(1.0f).F32(2.0f);
  Gauge(record, 0.3f, 0.04f);
  Gauge(record, 0.3f, 0.04f);
  record.F32(1.0f).F32(1.0f);
  Gauge(record, 0.3f, 0.04f);
  Gauge(record, 0.3f, 0.04f);
  record.F32(1.0f);
  Gauge(record, 0.2f, 0.03f);
  Gauge(record, 0.2f, 0.03f);
  record.F32(1.0f).F32(1.0f);
  for (std::uint32_t t = 0; t < kTextures; ++t) record.ShortString(t < parts.textures.size() ? parts.textures[t] : "");
  return record.Take();
}

void AddSampleHudLeft(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  level.Class(kFamilyLogic, kHudLeftClass) = kwn::Created(1, 1, {SampleHudLeftRecord({})});
  manager.m_HudPanels[1] = MakeKwnObjectRef(kFamilyLogic, kHudLeftClass, 0);
}

}  // namespace sample
