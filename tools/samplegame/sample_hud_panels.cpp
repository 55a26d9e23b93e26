#include "tools/samplegame/sample_hud_panels.h"

#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_event_hud.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/structure.h"

namespace sample {
namespace {

// The screen record of a HUD panel without a clip (one run-time anchor in each group).
void PanelScreenRecord(kwn::KwnBytes& record, std::uint32_t pairs, std::uint32_t groups, std::uint32_t incoming,
                       std::uint32_t elements) {
  HudPanelScreenRecord(record, HudScreenParts{}, pairs, std::vector<std::uint32_t>(groups, 1), incoming, elements);
}

}  // namespace

void HudPanelScreenRecord(kwn::KwnBytes& record, const HudScreenParts& parts, std::uint32_t pairs,
                          const std::vector<std::uint32_t>& groupAnchors, std::uint32_t incoming,
                          std::uint32_t elements) {
  record.NullRef().Ref(parts.clip).U32(0);
  for (std::uint32_t i = pairs; i-- > 0;) {
    const bool named = i < parts.pairs.size();
    record.Ref(named ? parts.pairs[i].first : kKwnNullRef).Ref(named ? parts.pairs[i].second : kKwnNullRef);
  }
  record.U32(0).U32(0).U32(0);
  for (const std::uint32_t anchors : groupAnchors) record.NullRef().U32(0).U32(anchors).U32(0);
  for (std::uint32_t i = 0; i < incoming; ++i) record.NullRef();
  for (std::uint32_t i = 0; i < elements; ++i) record.Ref(i < parts.elements.size() ? parts.elements[i] : kKwnNullRef);
  record.U32(0).U32(0).U32(0);
}


kwn::Bytes SampleHudRightRecord(const HudScreenParts& parts, KwnObjectRef coins) {
  kwn::KwnBytes right;
  HudPanelScreenRecord(right, parts, 2, {1, 1}, 8, 16);
  // Layouts G1 and G2 (width, height, origin, second value), the progress and icon scales, two
  // textures (none), the coin emitter, coin kind 0, the thresholds and rewards.
  for (int g = 0; g < 2; ++g) right.F32(0.3f).F32(0.04f).F32(0.0f).F32(0.0f);
  right.F32(1.0f).F32(1.0f);
  right.ShortString("").ShortString("");
  right.Ref(coins).U32(0);
  for (const std::int32_t threshold : kComboThresholds) right.U32(static_cast<std::uint32_t>(threshold));
  for (const std::int32_t reward : kComboRewards) right.U32(static_cast<std::uint32_t>(reward));
  return right.Take();
}

kwn::Bytes SampleHudHolaRecord(const HudScreenParts& parts, const std::vector<KwnObjectRef> (&edges)[4]) {
  kwn::KwnBytes hola;
  HudPanelScreenRecord(hola, parts, 0, {}, 6, 1);
  // Side limits (16:9 top/bottom, sides; other shapes top/bottom, sides), tilt range, sway
  // speed; the five patterns {rise rate, fall rate, launch interval, most launches}; each edge's
  // pictures, the textures (none without pictures), no stage sounds.
  hola.U8(4).U8(3).U8(3).U8(2).F32(15.0f).F32(0.5f);
  for (int p = 0; p < 5; ++p) hola.F32(3.0f).F32(2.0f).F32(0.2f).U32(static_cast<std::uint32_t>(4 + 2 * p));
  bool pictures = false;
  for (const std::vector<KwnObjectRef>& edge : edges) {
    hola.U32(static_cast<std::uint32_t>(edge.size()));
    for (const KwnObjectRef picture : edge) hola.Ref(picture);
    pictures = pictures || !edge.empty();
  }
  if (pictures)
    hola.U32(2).ShortString("hud_wave0").ShortString("hud_wave1");
  else
    hola.U32(0);
  hola.NullRef();
  return hola.Take();
}

kwn::Bytes SampleHudCenterRecord(const HudScreenParts& parts, const std::vector<KwnObjectRef>& indicators) {
  kwn::KwnBytes center;
  HudPanelScreenRecord(center, parts, 2, {}, 8, 11);
  // Radius, fade, inset and pointer factors; marker alpha, delay and height; message time; the
  // four indicators and the two team textures (team 1's first).
  center.F32(0.9f).F32(0.2f).F32(0.1f).F32(0.08f).U8(160).F32(0.5f).F32(0.4f).F32(2.5f);
  for (std::size_t i = 0; i < 4; ++i) center.Ref(i < indicators.size() ? indicators[i] : kKwnNullRef);
  if (indicators.empty())
    center.ShortString("").ShortString("");
  else
    center.ShortString("hud_team1").ShortString("hud_team0");
  return center.Take();
}

std::vector<std::u16string> HudBankTexts(std::uint32_t language) {
  if (language == 1)
    return {u"Oiseaux lib\u00E9r\u00E9s", u"Objectif", u"Seconde jauge", u"Seconde jauge pleine",
            u"Sant\u00E9 en hausse", u"Sant\u00E9 au plus haut", u"Progression", u"Progression compl\u00E8te"};
  return {u"Birds freed", u"Objective", u"Second gauge", u"Second gauge full",
          u"Health up", u"Health at its best", u"Progress", u"Progress complete"};
}

std::uint32_t HudBankTextIndex() { return kFrontEndTextIndex + kFrontEndTextCount + kEventStageTexts; }

kwn::Bytes HudTextBankRecord() {
  // The bank is the level's menu text table too: the record details' total is its entry 17, the
  // series progress's outcomes its entries 25-27 (ahead, behind, level), the pause menus'
  // questions its entries 31 (quit to the main menu) and 34 (on to the series), the texts of a lost
  // first, second and third stage its entries 21-23, the notice after a post card's purchase its
  // entry 28 and the question before a video is skipped its entry 29; the entries between are none.
  constexpr std::uint32_t kTotalEntry = 17, kLostFirstEntry = 21, kLostLastEntry = 23, kAheadEntry = 25,
                          kLevelEntry = 27, kSaveNoticeEntry = 28, kSkipEntry = 29, kPauseQuitEntry = 31,
                          kSeriesEntry = 34;
  kwn::KwnBytes out;
  out.U32(kSeriesEntry + 1);
  for (std::uint32_t e = 0; e < kHudBankEntries; ++e)
    out.IdRef(SampleTextId(e < kHudBankFirstText ? kTitleTextIndex : HudBankTextIndex() + e - kHudBankFirstText));
  for (std::uint32_t e = kHudBankEntries; e <= kSeriesEntry; ++e) {
    if (e == kTotalEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextTotal));
    else if (e >= kAheadEntry && e <= kLevelEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextAhead + (e - kAheadEntry)));
    else if (e == kPauseQuitEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextPauseQuitQuestion));
    else if (e == kSeriesEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextSeriesQuestion));
    else if (e == kSaveNoticeEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextSaveNotice));
    else if (e == kSkipEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextSkipQuestion));
    else if (e >= kLostFirstEntry && e <= kLostLastEntry)
      out.IdRef(SampleTextId(kFrontEndTextIndex + kTextLostStage1 + e - kLostFirstEntry));
    else
      out.NullRef();
  }
  return out.Take();
}

void AddSampleHudPanels(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  manager.m_TextBank = HudTextBankRef();
  level.Class(kFamilyLogic, kHudRightClass) = kwn::Created(1, 1, {SampleHudRightRecord({})});
  manager.m_HudPanels[2] = MakeKwnObjectRef(kFamilyLogic, kHudRightClass, 0);
  level.Class(kFamilyLogic, kHudCenterClass) = kwn::Created(1, 1, {SampleHudCenterRecord({})});
  manager.m_HudPanels[0] = MakeKwnObjectRef(kFamilyLogic, kHudCenterClass, 0);

  const std::vector<KwnObjectRef> noPictures[4];
  level.Class(kFamilyLogic, kHudHolaClass) = kwn::Created(1, 1, {SampleHudHolaRecord({}, noPictures)});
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
