// The rhythm panels against a recording dance mechanism: the start and the intro's repeats,
// notes travelling both ways, the ring of ten slots, hits, late notes and the due note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/flow/hud_panels.h"
#include "game/mechanisms/dance.h"
#include "ui2d/flash_elements.h"

namespace {

template <class Base, std::uint32_t Id>
class DancePanel : public Base {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return Id; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float a, float, float) override {
    if (std::string(operation) == "message") m_Sent.push_back(static_cast<int>(a));
  }
  void SetElementText(std::uint32_t element, const char* text) override { m_Texts.push_back({element, text}); }
  bool TargetScreenPosition(float* out) override {
    out[0] = 0.25f;
    out[1] = 0.75f;
    return m_bTargetAnswers;
  }
  void TargetPosition(float* out) override {
    out[0] = 100.0f;
    out[1] = 50.0f;
  }
  CKInputIconNodeFx* FindIcon(std::int32_t, std::uint8_t) override {
    for (CKInputIconNodeFx& icon : m_aIcons)
      if ((icon.m_u8Flags & CKNodeFx::kFlagTaken) == 0) return &icon;
    return nullptr;
  }
  std::vector<int> m_Sent;
  std::vector<std::pair<std::uint32_t, std::string>> m_Texts;
  bool m_bTargetAnswers = false;
  CKInputIconNodeFx m_aIcons[3];
};

// The dance mechanism with its panel calls counted (its own work needs a level).
class RecordingDance : public CKHkZqDDR {
 public:
  void Begin() override { ++m_u32Begun; }
  void AwardCombo() override { ++m_u32CombosAwarded; }
  void SetMarkerOffset(float x, float y) override {
    m_afMarker[0] = x;
    m_afMarker[1] = y;
  }
  std::uint32_t m_u32Begun = 0;
  std::uint32_t m_u32CombosAwarded = 0;
};

using Left = DancePanel<CKZqInGameDDRLeftInterface, 3024>;
using Right = DancePanel<CKZqInGameDDRRightInterface, 3025>;

struct HudDdr : ::testing::Test {
  void SetUp() override {
    m_Dance.m_fArrowTravel = 40.0f;
    m_Dance.m_fLateTolerance = 0.5f;
    m_Dance.m_apSpare[0] = &m_aNoteData[0];
    m_Dance.m_apSpare[1] = &m_aNoteData[1];
    for (CKZqDDRPanel* panel : {static_cast<CKZqDDRPanel*>(&m_Left), static_cast<CKZqDDRPanel*>(&m_Right)}) {
      panel->SetNoteDuration(2.0f);
      panel->m_aGroups[0].m_u32Count = panel->m_aGroups[1].m_u32Count = 1;
      panel->m_apFlash[CKZqDDRPanel::kElementTarget] = &m_Spot;
    }
  }
  // Started and past the intro.
  void Run(CKZqDDRPanel& panel) {
    panel.Start(&m_Dance);
    panel.m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 1;
    panel.Advance(0.0f);
    panel.m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 0;
  }

  RecordingDance m_Dance;
  CKInputIconFxData m_aNoteData[2];
  CFlashHotSpot m_Spot;
  Left m_Left;
  Right m_Right;
};

TEST_F(HudDdr, StartSendsTheIntroAgainEveryOneAndAHalfSecondsUntilTheDanceBegins) {
  m_Left.Start(&m_Dance);
  EXPECT_EQ(m_Left.m_Sent, (std::vector<int>{CKZqDDRPanel::kElementIntro, CKZqDDRPanel::kElementStarted}));
  ASSERT_EQ(m_Left.m_Texts.size(), 1u);
  EXPECT_EQ(m_Left.m_Texts[0].second, "0");
  m_Left.m_Sent.clear();
  for (int f = 0; f < 30; ++f) m_Left.Advance(0.125f);  // 3.75 s
  EXPECT_EQ(m_Left.m_Sent, (std::vector<int>{CKZqDDRPanel::kElementIntro, CKZqDDRPanel::kElementIntro}));
  EXPECT_TRUE(m_Left.IsWaiting());
  EXPECT_EQ(m_Dance.m_afMarker[0], -1.0f) << "no target position yet";
  // Start again while waiting is ignored.
  m_Left.Start(&m_Dance);
  EXPECT_EQ(m_Left.m_Sent.size(), 2u);
  // The target answering at the next repeat begins the dance.
  m_Left.m_bTargetAnswers = true;
  for (int f = 0; f < 15 && m_Left.IsWaiting(); ++f) m_Left.Advance(0.125f);
  EXPECT_TRUE(m_Left.IsRunning());
  EXPECT_EQ(m_Dance.m_u32Begun, 1u);
  EXPECT_FLOAT_EQ(m_Dance.m_afMarker[1], 0.75f);
  // The clip's end of the intro begins it at once.
  m_Right.Start(&m_Dance);
  m_Right.m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 1;
  m_Right.Advance(0.01f);
  EXPECT_TRUE(m_Right.IsRunning());
  EXPECT_EQ(m_Dance.m_u32Begun, 2u);
}

TEST_F(HudDdr, NotesTravelTowardTheTargetFromEitherSide) {
  Run(m_Left);
  Run(m_Right);
  for (CKZqDDRPanel* panel : {static_cast<CKZqDDRPanel*>(&m_Left), static_cast<CKZqDDRPanel*>(&m_Right)}) {
    panel->AddNote(1);
    panel->Advance(0.5f);
    panel->AddNote(0);
    panel->Advance(0.5f);
    panel->AddNote(1);
    panel->Advance(0.5f);
  }
  // Ages 1.5, 1.0, 0.5 of 2 s over 40 units toward x = 100.
  const float left[3] = {100.0f + 10.0f, 100.0f + 20.0f, 100.0f + 30.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(m_Left.m_aIcons[i].GetPosition().x, left[i]) << i;
    EXPECT_FLOAT_EQ(m_Right.m_aIcons[i].GetPosition().x, 200.0f - left[i]) << i;
    EXPECT_FLOAT_EQ(m_Left.m_aIcons[i].GetPosition().y, 50.0f);
  }
  EXPECT_EQ(m_Left.GetDueNoteKind(), 1);
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), 1.5f);
  EXPECT_EQ(m_aNoteData[1].m_u8Screen, 1) << "the notes travel at screen positions";
  // A hit empties the due note and gives its icon back.
  m_Left.NoteHit();
  EXPECT_EQ(m_Left.GetDueNoteKind(), 0);
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), 1.0f);
  EXPECT_EQ(m_Left.m_aIcons[0].m_u8Flags & CKNodeFx::kFlagTaken, 0);
  EXPECT_NE(m_Left.m_apAnchors[CKZqDDRPanel::kGroupHits], nullptr);
}

TEST_F(HudDdr, WithoutNotesOrBeyondTheKindsNothingIsDue) {
  Run(m_Left);
  EXPECT_EQ(m_Left.GetDueNoteKind(), 0);
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), -1.0f);
  m_Left.AddNote(2);  // the mechanism has note data for directions 0 and 1 only
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), -1.0f);
  m_Left.NoteHit();  // no note is due: only the hit effect
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), -1.0f);
  // Four notes for three icons: the fourth travels without one.
  for (int n = 0; n < 4; ++n) m_Left.AddNote(0);
  EXPECT_EQ(m_Left.m_apEffects[3], nullptr);
  m_Left.Advance(0.1f);
  EXPECT_FLOAT_EQ(m_Left.m_afAges[3], 0.1f);
}

TEST_F(HudDdr, AnEleventhNoteTakesTheOldestSlot) {
  Run(m_Left);
  for (int n = 0; n < 10; ++n) {
    m_Left.AddNote(static_cast<std::uint8_t>(n % 2));
    m_Left.Advance(0.1f);
  }
  EXPECT_EQ(m_Left.m_u8NextSlot, 0);
  m_Left.AddNote(1);
  EXPECT_EQ(m_Left.m_au8Kinds[0], 1);
  EXPECT_FLOAT_EQ(m_Left.m_afAges[0], 0.0f);
  EXPECT_EQ(m_Left.m_u8NextSlot, 1);
}

TEST_F(HudDdr, OnlyTheDueNoteClosesACombo) {
  // Left: late beyond (0.5 + 1) x 2 = 3 s; right: beyond 0.5 + 2 = 2.5 s.
  const struct {
    CKZqDDRPanel* panel;
    float late;
  } cases[] = {{&m_Left, 3.0f}, {&m_Right, 2.5f}};
  for (const auto& c : cases) {
    m_Dance.m_u32CombosAwarded = 0;
    Run(*c.panel);
    c.panel->AddNote(0);
    c.panel->Advance(0.25f);
    c.panel->AddNote(1);
    // Up to the limit the due note stays and keeps moving past the target.
    c.panel->Advance(c.late - 0.25f);
    EXPECT_EQ(m_Dance.m_u32CombosAwarded, 0u);
    EXPECT_FLOAT_EQ(c.panel->GetDueNoteAge(), c.late);
    c.panel->Advance(0.125f);
    EXPECT_EQ(m_Dance.m_u32CombosAwarded, 1u);
    EXPECT_EQ(c.panel->GetDueNoteKind(), 1);
    c.panel->Stop();
  }
  // A late note that is not due waits in its slot, unmoved, until it is.
  Run(m_Left);
  m_Left.AddNote(0);
  m_Left.AddNote(1);
  m_Left.m_afAges[1] = 5.0f;  // slot 1 far beyond, slot 0 (due) in time
  const float before = m_Left.m_aIcons[1].GetPosition().x;
  m_Left.Advance(0.1f);
  EXPECT_EQ(m_Dance.m_u32CombosAwarded, 1u);
  EXPECT_FLOAT_EQ(m_Left.m_aIcons[1].GetPosition().x, before);
  EXPECT_GE(m_Left.m_afAges[1], 5.1f - 1e-5f);
  m_Left.NoteHit();
  m_Left.Advance(0.1f);
  EXPECT_EQ(m_Dance.m_u32CombosAwarded, 2u);
  EXPECT_FLOAT_EQ(m_Left.GetDueNoteAge(), -1.0f);
}

}  // namespace
