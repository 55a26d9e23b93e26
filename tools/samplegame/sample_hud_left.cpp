#include "tools/samplegame/sample_hud_left.h"

namespace sample {
namespace {

constexpr std::uint32_t kPairs = 18, kIncoming = 14, kElements = 26, kTextures = 14;
constexpr std::uint32_t kGroupAnchors[6] = {5, 5, 1, 1, 1, 1};

void Gauge(kwn::KwnBytes& out, float width, float height) { out.F32(width).F32(height).F32(0.0f).F32(0.0f); }

}  // namespace

void AddSampleHudLeft(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  kwn::KwnBytes record;
  // The screen record: owner, clip, no value pairs, empty display pairs, no 3D or 2D elements
  // nor timed effects, the anchor groups (no target, their run-time anchors), no incoming
  // messages or flash elements, no video cues, flags, no widgets.
  record.NullRef().NullRef().U32(0);
  for (std::uint32_t i = 0; i < 2 * kPairs; ++i) record.NullRef();
  record.U32(0).U32(0).U32(0);
  for (const std::uint32_t anchors : kGroupAnchors) record.NullRef().U32(0).U32(anchors).U32(0);
  for (std::uint32_t i = 0; i < kIncoming + kElements; ++i) record.NullRef();
  record.U32(0).U32(0).U32(0);
  // The panel: element spacing, current-element gap, current and normal scales, ramp rate, then
  // the bar layouts and scales of the two progress displays, and the health textures (none).
  record.F32(0.06f).F32(0.01f).F32(1.3f).F32(1.0f).F32(2.0f);
  Gauge(record, 0.3f, 0.04f);
  Gauge(record, 0.3f, 0.04f);
  record.F32(1.0f).F32(1.0f);
  Gauge(record, 0.3f, 0.04f);
  Gauge(record, 0.3f, 0.04f);
  record.F32(1.0f);
  Gauge(record, 0.2f, 0.03f);
  Gauge(record, 0.2f, 0.03f);
  record.F32(1.0f).F32(1.0f);
  for (std::uint32_t t = 0; t < kTextures; ++t) record.ShortString("");
  level.Class(kFamilyLogic, kHudLeftClass) = kwn::Created(1, 1, {record.Take()});
  manager.m_HudPanels[1] = MakeKwnObjectRef(kFamilyLogic, kHudLeftClass, 0);
}

}  // namespace sample
