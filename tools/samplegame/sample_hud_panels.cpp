#include "tools/samplegame/sample_hud_panels.h"

namespace sample {
namespace {

// The screen record of a HUD panel without a clip: owner, clip, no value pairs, empty display
// pairs, no 3D or 2D elements nor timed effects, the anchor groups (no target, one run-time
// anchor each), no incoming messages or flash elements, no video cues, flags, no widgets.
void PanelScreenRecord(kwn::KwnBytes& record, std::uint32_t pairs, std::uint32_t groups, std::uint32_t incoming,
                       std::uint32_t elements) {
  record.NullRef().NullRef().U32(0);
  for (std::uint32_t i = 0; i < 2 * pairs; ++i) record.NullRef();
  record.U32(0).U32(0).U32(0);
  for (std::uint32_t g = 0; g < groups; ++g) record.NullRef().U32(0).U32(1).U32(0);
  for (std::uint32_t i = 0; i < incoming + elements; ++i) record.NullRef();
  record.U32(0).U32(0).U32(0);
}

}  // namespace

void AddSampleHudPanels(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  kwn::KwnBytes right;
  PanelScreenRecord(right, 2, 2, 8, 16);
  // Layouts G1 and G2 (width, height, origin, second value), the progress and icon scales, two
  // textures (none), no coin emitter, coin kind 0, the thresholds and rewards.
  for (int g = 0; g < 2; ++g) right.F32(0.3f).F32(0.04f).F32(0.0f).F32(0.0f);
  right.F32(1.0f).F32(1.0f);
  right.ShortString("").ShortString("");
  right.NullRef().U32(0);
  for (const std::int32_t threshold : kComboThresholds) right.U32(static_cast<std::uint32_t>(threshold));
  for (const std::int32_t reward : kComboRewards) right.U32(static_cast<std::uint32_t>(reward));
  level.Class(kFamilyLogic, kHudRightClass) = kwn::Created(1, 1, {right.Take()});
  manager.m_HudPanels[2] = MakeKwnObjectRef(kFamilyLogic, kHudRightClass, 0);

  kwn::KwnBytes center;
  PanelScreenRecord(center, 2, 0, 8, 11);
  // Radius, fade, inset and pointer factors; marker alpha, delay and height; message time; the
  // four indicators (none) and the two team textures (none).
  center.F32(0.9f).F32(0.2f).F32(0.1f).F32(0.08f).U8(160).F32(0.5f).F32(0.4f).F32(2.5f);
  for (int i = 0; i < 4; ++i) center.NullRef();
  center.ShortString("").ShortString("");
  level.Class(kFamilyLogic, kHudCenterClass) = kwn::Created(1, 1, {center.Take()});
  manager.m_HudPanels[0] = MakeKwnObjectRef(kFamilyLogic, kHudCenterClass, 0);

  kwn::KwnBytes hola;
  PanelScreenRecord(hola, 0, 0, 6, 1);
  // Side limits (16:9 top/bottom, sides; other shapes top/bottom, sides), tilt range, sway
  // speed; the five patterns {rise rate, fall rate, launch interval, most launches}; no pictures
  // on the four edges yet, no textures, no stage sounds.
  hola.U8(4).U8(3).U8(3).U8(2).F32(15.0f).F32(0.5f);
  for (int p = 0; p < 5; ++p) hola.F32(3.0f).F32(2.0f).F32(0.2f).U32(static_cast<std::uint32_t>(4 + 2 * p));
  for (int side = 0; side < 4; ++side) hola.U32(0);
  hola.U32(0).NullRef();
  level.Class(kFamilyLogic, kHudHolaClass) = kwn::Created(1, 1, {hola.Take()});
  manager.m_HudPanels[10] = MakeKwnObjectRef(kFamilyLogic, kHudHolaClass, 0);

  // The rhythm panels: the screen record only (no dance mechanism in the level yet).
  const struct {
    std::uint32_t classId, incoming, entry;
  } rhythm[2] = {{kHudRhythmLeftClass, 8, 11}, {kHudRhythmRightClass, 7, 12}};
  for (const auto& panel : rhythm) {
    kwn::KwnBytes record;
    PanelScreenRecord(record, 5, 2, panel.incoming, 10);
    level.Class(kFamilyLogic, panel.classId) = kwn::Created(1, 1, {record.Take()});
    manager.m_HudPanels[panel.entry] = MakeKwnObjectRef(kFamilyLogic, panel.classId, 0);
  }
}

}  // namespace sample
