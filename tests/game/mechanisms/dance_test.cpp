// The dance spot over a loaded two-leader hero team: its record, taking the dancer, the presses
// and combos, the arrows sent from a chart, the clips, colours and play lists it draws, the stop
// rule and the cinematic hiding, with recording rhythm panels, input blocks and video.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/srv_music.h"
#include "audio/stream_manager.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/input_icon.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "game/mechanisms/dance.h"
#include "game/mechanisms/mechanism_classes.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/video/bink.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "render/video.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using herotest::HeroFixture;
using herotest::TestClock;

// A rhythm panel that records what the mechanism asks of it; its intro ends when the test says.
template <class Base, std::uint32_t Id>
class DanceTestPanel : public Base {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return Id; }
  void DeletingDestructor(std::uint32_t) override {}
  // Only messages are kept, with their first value as the message number; other operations are
  // ignored.
  void Note(const char* operation, float a, float, float) override {
    if (std::string(operation) == "message") m_Sent.push_back(static_cast<int>(a));
  }
  void SetElementText(std::uint32_t element, const char* text) override {
    if (element == CKZqDDRPanel::kElementCounterText) m_Counter = text;
  }
  // Always reports a fixed place on the screen, so code that asks for the target gets an answer
  // without a real panel layout.
  bool TargetScreenPosition(float* out) override {
    out[0] = 0.25f;
    out[1] = 0.5f;
    return true;
  }
  void TargetPosition(float* out) override { out[0] = out[1] = 0.0f; }
  CKInputIconNodeFx* FindIcon(std::int32_t, std::uint8_t) override { return nullptr; }
  // Past the intro: the mechanism begins.
  void EndIntro() {
    // The flag is up for a single Advance of zero seconds: the panel sees the end of the intro,
    // but no time passes for its arrows. Clearing it afterwards keeps a later Advance from seeing
    // the end again.
    this->m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 1;
    this->Advance(0.0f);
    this->m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 0;
  }
  std::vector<int> m_Sent;
  std::string m_Counter;
};
using DanceLeft = DanceTestPanel<CKZqInGameDDRLeftInterface, 3124>;
using DanceRight = DanceTestPanel<CKZqInGameDDRRightInterface, 3125>;

// One dance input: pressed in the frames the test says; it knows whether it runs and whose it is.
class DanceKey : public CKInputBlockSequential {
  K_CLASS(DanceKey, CKInputBlockSequential, kFamilyLogic, 3126)
 public:
  void Start() override { m_bRunning = true; }
  void Stop() override { m_bRunning = false; }
  void Update(float) override {}
  // Stays true until the test clears it, unlike a real sequence, so Press has to release the keys
  // itself.
  bool HasSucceeded() override { return m_bPressed; }
  void SetFirstPlayer(bool first) override { m_bFirstPlayer = first; }
  bool m_bPressed = false;
  bool m_bRunning = false;
  bool m_bFirstPlayer = false;
};

// A video of `frames` frames that plays without a file.
class DanceVideo : public CKVideo {
  K_CLASS(DanceVideo, CKVideo, kFamilyGraphics, 2133)
 public:
  DanceVideo() {
    // A clip is 50 frames long, so 150 frames are exactly the three clips a dance needs: the miss
    // clips 0 and 1 and one dance clip.
    m_Bink.Frames = 150;
    m_Bink.FrameRate = 25;
    // The handle points at the object's own member, not at an opened file. The destructor clears
    // it so that the base class finds no handle to close.
    m_hBink = &m_Bink;
  }
  ~DanceVideo() override { m_hBink = nullptr; }
  std::int32_t Play(std::int32_t frame, CKVideoSegment*) override {
    m_u32Flags |= kVideoPlaying;
    m_Bink.FrameNum = static_cast<std::uint32_t>(frame);
    return 1;
  }
  void Stop() override { m_u32Flags &= ~kVideoPlaying; }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
  // The seek asked for, then the video plays on from it.
  std::int32_t TakeSeek() {
    // Reads the request and clears it, so each seek is seen once. -1 means that none was asked
    // for, and then the frame number stays as it is.
    const std::int32_t target = m_i32SeekTarget;
    m_u32State &= ~kVideoStateSeekPending;
    m_i32SeekTarget = -1;
    if (target >= 0) m_Bink.FrameNum = static_cast<std::uint32_t>(target);
    return target;
  }
  bink::BINK m_Bink;
};

// The game manager with the action states the test sets.
class DanceGame : public CKZqGameManager {
 public:
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    // Actions and players outside the table read as not pressed instead of reaching past the
    // array.
    return action < 32 && player < 2 ? m_au8Actions[player][action] : 0;
  }
  std::uint8_t m_au8Actions[2][32] = {};
};

// The mechanism with its music and sounds in the test's hands.
class TestDance : public CKHkZqDDR {
 public:
  // The play time is written even without a list; only the returned track depends on there being
  // one.
  CKBase* HeardTrack(const CKMusicPlayList* list, float* playTime) const override {
    *playTime = m_fPlayTime;
    return list != nullptr ? m_pHeard : nullptr;
  }
  // The overridden method is const, which is why the list of sounds it adds to is mutable.
  void PlaySound(std::uint32_t index) const override { m_Sounds.push_back(index); }
  CKBase* m_pHeard = nullptr;
  float m_fPlayTime = 0.0f;
  mutable std::vector<std::uint32_t> m_Sounds;
};

struct DanceWorld : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // A fixed seed makes the random picks of clips, colours and play lists the same in each run.
    SeedRandom(7);
    g_pYellowPages->m_pGameManager = &m_Game;
    // Three heroes, of whom the first two are leaders. The tests only ever see hero 0 or 1 as the
    // dancer.
    MakeTeam(0, 3, {true, true, false});
    StartAll();
    m_pTeam->SetCurrentIndex(0);
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Player;
    m_Game.m_apHudPanels[CKHkZqDDR::kLeftPanelEntry] = &m_Left;
    m_Game.m_apHudPanels[CKHkZqDDR::kRightPanelEntry] = &m_Right;
    kwn::KwnBytes roots;
    // 54 root references, all null except the last four: entries 50 to 53 are the keys for
    // directions 0 to 3.
    roots.U32(0).U32(0).U32(54);
    for (std::uint32_t n = 0; n < 54; ++n) {
      if (n >= 50)
        roots.Ref(m_Refs.Name(&m_aKeys[n - 50]));
      else
        roots.NullRef();
    }
    roots.F32(2.0f);
    ASSERT_EQ(LoadFrom(m_Input, roots.Take()), 1);
    g_pYellowPages->m_pSrvInput = &m_Input;

    // Two play lists, three colours, a 150-frame video, one chart of the track `m_Music`.
    m_pScreen = std::make_unique<CNode>();
    m_Dance.m_pScreen = m_pScreen.get();
    m_Dance.m_PlayLists = {&m_aLists[0], &m_aLists[1]};
    m_Dance.m_Colours = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    m_Dance.m_pVideo = &m_Video;
    for (std::uint32_t k = 0; k < 4; ++k) m_Dance.m_apSpare[k] = &m_aNoteData[k];
    m_Dance.m_fLateTolerance = 1.0f;  // an arrow is dropped 2 travel times after it was sent
    // The limits for ratings 0 to 3, as distances from the mark in parts of the travel time. The
    // charts travel for 1 s, so here they can be read as seconds too.
    m_Dance.m_afThresholds[0] = 0.1f;
    m_Dance.m_afThresholds[1] = 0.2f;
    m_Dance.m_afThresholds[2] = 0.3f;
    m_Dance.m_afThresholds[3] = 0.4f;
    m_Dance.m_fClipChangeInterval = 1.0f;
    m_Dance.m_fMissClipInterval = 2.0f;
    m_aTexts[0].SetText(u"perfect");
    m_aTexts[4].SetText(u"miss");
    CKDanceChart chart;
    chart.m_pMusic = &m_Music;
    chart.m_fTravelTime = 1.0f;
    // Six steps. Direction 7 is none of the four keys, so step 4 can never become an arrow. Each
    // step is sent one travel time before its time in the music, so step 0 goes out at 1.0.
    chart.m_Directions = {0, 1, 2, 3, 7, 1};
    chart.m_Times = {2.0f, 3.0f, 3.2f, 5.0f, 6.0f, 7.0f};
    m_Dance.m_Charts.push_back(chart);
    m_Dance.m_pHeard = &m_Music;
    // The data has to be complete by now, as AfterLoad, the sector and OnStart follow one another
    // as in a loaded level. OnStart also registers the mechanism with the game manager.
    ASSERT_EQ(m_Dance.AfterLoad(kModeLevel), 1);
    m_Dance.OnOwnerActivated(0);  // its sector is in
    m_Dance.OnStart();
    // Taken after the start, so the tests measure only what the dance pays.
    m_i32Money = m_Player.m_i32Money;
  }
  void TearDown() override {
    // The mechanism lets go first, while all it points at still exists. The screen node has to go
    // before the base class's TearDown, and the manager's tables are emptied because they point at
    // members of this fixture.
    m_Dance.Clear();
    m_pScreen.reset();
    g_pYellowPages->m_pSrvInput = nullptr;
    for (CKBase*& group : m_Game.m_apGroups) group = nullptr;
    for (CKBase*& panel : m_Game.m_apHudPanels) panel = nullptr;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
    m_Game.m_pDanceMechanism = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }
  // Time and step move on together, and only the mechanism is updated. Tests that need an arrow of
  // a certain age advance the panel themselves.
  void Frame(int frames = 1, float step = 0.02f) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      m_Dance.Update(&m_Clock);
    }
  }
  // Enabled, a dancer taken and the bound panel's intro over: the dance runs its chart.
  CKZqDDRPanel& Dance() {
    // Enabling alone takes no dancer; that happens in the next update.
    m_Dance.HandleMessage(CKHkZqDDR::kMsgEnable, nullptr);
    Frame();
    EXPECT_TRUE(m_Dance.IsWaiting());
    // Hero 0 is the current one, so the dancer is hero 1 and the right panel is bound. The left
    // panel's intro has no part in this.
    DanceRight& panel = m_Right;
    panel.EndIntro();
    EXPECT_TRUE(m_Dance.IsDancing());
    Frame();  // the heard track's chart starts
    EXPECT_EQ(m_Dance.m_i16CurrentChart, 0);
    return panel;
  }
  void Press(std::initializer_list<int> directions) {
    // Leftover presses are cleared first, so exactly the given directions count. JudgePresses is
    // called directly, without a frame, so neither the music nor the chart moves on, and the
    // release afterwards keeps the next Frame from judging the same press again.
    for (DanceKey& key : m_aKeys) key.m_bPressed = false;
    for (int d : directions) m_aKeys[d].m_bPressed = true;
    m_Dance.JudgePresses();
    for (DanceKey& key : m_aKeys) key.m_bPressed = false;
  }

  DanceGame m_Game;
  CKZqPlayer m_Player;
  DanceLeft m_Left;
  DanceRight m_Right;
  CKSrvInput m_Input;
  DanceKey m_aKeys[4];
  // A pointer, because members are destroyed only after TearDown, which would be too late for this
  // node.
  std::unique_ptr<CNode> m_pScreen;  // its frame after the graphics engine
  DanceVideo m_Video;
  CKMusicPlayList m_aLists[2];
  CKStreamObject m_Music, m_Uncharted;
  CKInputIconFxData m_aNoteData[4];
  // One text for each of the ratings 0 to 4.
  CKLocText m_aTexts[5];
  TestDance m_Dance;
  TestClock m_Clock;
  float m_fTime = 0.0f;
  std::int32_t m_i32Money = 0;  // the player's money before the test
};

// ---- the record ---------------------------------------------------------------------------------------

kwn::Bytes DanceRecordBytes(herotest::Refs& refs, CKBase* screen, CKBase* list, CKBase* video, CKBase* music,
                            CKBase* noteData, std::uint32_t steps, std::size_t cut = 0) {
  kwn::KwnBytes b;
  b.Append(kwn::HookRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  // The screen, then two lists with a byte count in front of each: one play list and two colours.
  b.Ref(refs.Name(screen)).U8(1).Ref(refs.Name(list)).U8(2).U32(0xFF102030u).U32(0x80405060u);
  b.Ref(refs.Name(video)).U8(3);
  // Nine floats for three vectors: the screen scale (2, 1.5, 1), the base of side 1 (-4, 1, 3) and
  // that of side 0 (4, 1, 3). Side 1 comes first in the record.
  b.F32(2.0f).F32(1.5f).F32(1.0f).F32(-4.0f).F32(1.0f).F32(3.0f).F32(4.0f).F32(1.0f).F32(3.0f);
  b.F32(0.4f).F32(0.5f);
  // One chart, with its travel time and its step count. The count is whatever the caller passes,
  // while the two loops below write two steps in any case, so a large `steps` makes a record that
  // promises more than it holds.
  b.U8(1).Ref(refs.Name(music)).NullRef().NullRef().F32(1.25f).U32(steps);
  // All directions come first, then all times; they are not stored in pairs.
  for (std::uint32_t s = 0; s < 2; ++s) b.U8(static_cast<std::uint8_t>(s + 2));
  for (std::uint32_t s = 0; s < 2; ++s) b.F32(1.0f + static_cast<float>(s));
  b.NullRef().F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(0.5f).F32(2.0f).NullRef();
  b.Ref(refs.Name(noteData)).NullRef().NullRef().NullRef();
  kwn::Bytes bytes = b.Take();
  // Cut from the end, so the fields before the cut stay intact.
  if (cut > 0) bytes.resize(bytes.size() - cut);
  return bytes;
}

TEST_F(DanceWorld, TheRecordLoadsFieldByFieldAndACutOrOverlongRecordFails) {
  CKHkZqDDR dance;
  CKInputIconFxData note;
  ASSERT_EQ(LoadFrom(dance, DanceRecordBytes(m_Refs, m_pScreen.get(), &m_aLists[0], &m_Video, &m_Music, &note, 2)), 1);
  EXPECT_EQ(dance.m_pScreen, m_pScreen.get());
  ASSERT_EQ(dance.m_PlayLists.size(), 1u);
  EXPECT_EQ(dance.m_PlayLists[0], &m_aLists[0]);
  EXPECT_EQ(dance.m_Colours, (std::vector<std::uint32_t>{0xFF102030u, 0x80405060u}));
  EXPECT_EQ(dance.m_pVideo, &m_Video);
  EXPECT_EQ(dance.m_u8ClipCount, 3);
  EXPECT_FLOAT_EQ(dance.m_vScreenScale.y, 1.5f);
  EXPECT_FLOAT_EQ(dance.m_vSide1Base.x, -4.0f);
  EXPECT_FLOAT_EQ(dance.m_vSide0Base.x, 4.0f);
  EXPECT_FLOAT_EQ(dance.m_fArrowTravel, 0.4f);
  EXPECT_FLOAT_EQ(dance.m_fLateTolerance, 0.5f);
  ASSERT_EQ(dance.m_Charts.size(), 1u);
  EXPECT_EQ(dance.m_Charts[0].m_pMusic, &m_Music);
  EXPECT_FLOAT_EQ(dance.m_Charts[0].m_fTravelTime, 1.25f);
  EXPECT_EQ(dance.m_Charts[0].m_Directions, (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(dance.m_Charts[0].m_Times, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_FLOAT_EQ(dance.m_afThresholds[3], 0.4f);
  EXPECT_FLOAT_EQ(dance.m_fClipChangeInterval, 0.5f);
  EXPECT_FLOAT_EQ(dance.m_fMissClipInterval, 2.0f);
  EXPECT_EQ(dance.GetNoteData(0), &note) << "spare reference 0 is direction 0's note data";
  EXPECT_EQ(dance.GetNoteData(1), nullptr);
  EXPECT_EQ(dance.GetNoteData(4), nullptr);

  // Three missing bytes only damage the last spare reference, long after the chart was read, so an
  // empty chart list proves that the load threw away what it already had. In the other record
  // 0x40000000 steps of five bytes don't even fit into 32 bits, so the size check must not wrap.
  CKHkZqDDR cut, overlong;
  EXPECT_EQ(LoadFrom(cut, DanceRecordBytes(m_Refs, m_pScreen.get(), &m_aLists[0], &m_Video, &m_Music, &note, 2, 3)), 0);
  EXPECT_TRUE(cut.m_Charts.empty()) << "a failed load keeps nothing";
  // A step count the stream cannot hold (five bytes a step) fails before anything is allocated.
  EXPECT_EQ(LoadFrom(overlong, DanceRecordBytes(m_Refs, m_pScreen.get(), &m_aLists[0], &m_Video, &m_Music, &note,
                                                0x40000000u)),
            0);
}

// ---- taking the dancer --------------------------------------------------------------------------------

TEST_F(DanceWorld, TheDancerIsTheHeroOppositeTheCurrentOneOnThatSidesPanel) {
  struct Row {
    std::int8_t m_i8Current;
    std::uint8_t m_u8Dancer;
    bool m_bLeft;
  } rows[] = {{0, 1, false}, {1, 0, true}};
  // Both rows use the same mechanism, so the second also proves that letting the dancer go left
  // nothing behind.
  for (const Row& r : rows) {
    m_pTeam->SetCurrentIndex(r.m_i8Current);
    m_Dance.HandleMessage(CKHkZqDDR::kMsgEnable, nullptr);
    Frame();
    ASSERT_TRUE(m_Dance.IsWaiting()) << "current " << int(r.m_i8Current);
    EXPECT_EQ(m_Dance.GetDancer(), m_Heroes[r.m_u8Dancer]);
    EXPECT_EQ(m_Heroes[r.m_u8Dancer]->GetAttachedObject(), &m_Dance);
    EXPECT_EQ(m_Left.IsWaiting(), r.m_bLeft);
    EXPECT_EQ(m_Right.IsWaiting(), !r.m_bLeft);
    for (const DanceKey& key : m_aKeys) {
      EXPECT_TRUE(key.m_bRunning);
      // The dancer on the left belongs to the first player and the one on the right to the second,
      // so the left flag serves as the expected value for both.
      EXPECT_EQ(key.m_bFirstPlayer, r.m_bLeft) << "the blocks read the dancer's player";
    }
    EXPECT_TRUE(m_Video.IsPlaying());
    // Clips 0 and 1 are for misses. With 150 frames that leaves clip 2, whose first frame is 2 *
    // 50 + 1 = 101; the frames count from 1.
    EXPECT_GE(m_Dance.m_u8ClipIndex, 2);
    EXPECT_EQ(m_Video.TakeSeek(), m_Dance.m_u8ClipIndex * 50 + 1);
    EXPECT_FALSE(m_pScreen->IsFrozen());
    // Has to undo the whole take: the hero is released, the panel and the keys stop, and the
    // screen is hidden again.
    m_Dance.HandleMessage(CKHkZqDDR::kMsgLetGo, nullptr);
    EXPECT_FALSE(m_Dance.IsWaiting());
    EXPECT_EQ(m_Heroes[r.m_u8Dancer]->GetAttachedObject(), nullptr);
    EXPECT_FALSE(m_Left.IsWaiting() || m_Right.IsWaiting());
    EXPECT_FALSE(m_aKeys[0].m_bRunning);
    EXPECT_TRUE(m_pScreen->IsFrozen());
  }
}

TEST_F(DanceWorld, DataThatCannotDanceOrOneLeaderTakesNoDancer) {
  DanceVideo shortVideo;
  // One frame short of three clips: 149 / 50 rounds down to 2, which leaves the two miss clips and
  // nothing to dance to.
  shortVideo.m_Bink.Frames = 149;
  struct Row {
    const char* m_pName;
    std::function<void()> m_Break;
  } rows[] = {
      {"no play list", [&] { m_Dance.m_PlayLists.clear(); }},
      {"no colour", [&] { m_Dance.m_Colours.clear(); }},
      {"no video", [&] { m_Dance.m_pVideo = nullptr; }},
      {"two clips", [&] { m_Dance.m_pVideo = &shortVideo; }},
      {"no right panel", [&] { m_Game.m_apHudPanels[CKHkZqDDR::kRightPanelEntry] = nullptr; }},
      {"one leader", [&] { m_pTeam->m_u8LeaderCount = 1; }},
  };
  // Each row breaks one condition, and the rest is put back at the end of the pass. No frame runs
  // between that repair and the next row's break, so a mechanism that is still enabled never sees
  // a complete setup.
  for (const Row& r : rows) {
    const auto lists = m_Dance.m_PlayLists;
    const auto colours = m_Dance.m_Colours;
    r.m_Break();
    m_Dance.HandleMessage(CKHkZqDDR::kMsgEnable, nullptr);
    Frame(2);
    EXPECT_FALSE(m_Dance.IsWaiting()) << r.m_pName;
    EXPECT_EQ(m_Dance.GetDancer(), nullptr) << r.m_pName;
    EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr) << r.m_pName;
    m_Dance.m_PlayLists = lists;
    m_Dance.m_Colours = colours;
    m_Dance.m_pVideo = &m_Video;
    m_Game.m_apHudPanels[CKHkZqDDR::kRightPanelEntry] = &m_Right;
    m_pTeam->m_u8LeaderCount = 2;
  }
}

// ---- presses and combos -------------------------------------------------------------------------------

TEST_F(DanceWorld, CombosPayNTimesRootNAndAnEmptyComboPaysNothing) {
  // The pay is n * sqrt(n) with the fraction dropped, not rounded: 2 hits give 2.83 and pay 2, 3
  // give 5.20 and pay 5, 10 give 31.62 and pay 31.
  const std::pair<std::uint32_t, std::int32_t> rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 8}, {5, 11}, {10, 31}};
  for (const auto& [hits, paid] : rows) {
    const std::int32_t before = m_Player.m_i32Money;
    m_Dance.m_u32Combo = hits;
    m_Dance.CloseCombo();
    EXPECT_EQ(m_Player.m_i32Money - before, paid) << hits << " hits";
    EXPECT_EQ(m_Dance.m_u32Combo, 0u);
  }
}

TEST_F(DanceWorld, PressesAreJudgedAgainstTheDueArrowOfTheBoundPanel) {
  CKZqDDRPanel& panel = Dance();
  // No rating texts here, so the presses also have to work without them.
  m_Dance.m_pRatingTexts = nullptr;
  // With no wait between miss clips, the first wrong press can change the clip at once.
  m_Dance.m_fMissClipInterval = 0.0f;
  // A press with no arrow on the panel is wrong: the combo closes with the miss sound.
  m_Dance.m_u32Combo = 2;
  m_Dance.m_Sounds.clear();
  Press({0});
  EXPECT_EQ(m_Dance.m_u32Combo, 0u);
  // Two hits are worth 2.83, paid as 2.
  EXPECT_EQ(m_Player.m_i32Money - m_i32Money, 2);
  EXPECT_EQ(m_Dance.m_Sounds, (std::vector<std::uint32_t>{CKHkZqDDR::kSoundMiss}));
  EXPECT_EQ(m_Dance.m_u8ClipIndex, 1) << "side 0's miss clip";

  // Arrow of direction 2 at its mark (age = travel time): the right press is a hit.
  panel.AddNote(2);
  // One second is the full travel time, so the arrow is exactly on its mark and the distance is 0.
  panel.Advance(1.0f);
  m_Dance.m_Sounds.clear();
  Press({2});
  EXPECT_EQ(m_Dance.m_u32Combo, 1u);
  EXPECT_EQ(m_Right.m_Counter, "1");
  // -1 is the answer when no arrow is due.
  EXPECT_EQ(panel.GetDueNoteAge(), -1.0f) << "the hit removed the arrow";
  EXPECT_EQ(m_Dance.m_Sounds, (std::vector<std::uint32_t>{CKHkZqDDR::kSoundHit}));

  // The right direction together with another one is a miss; the arrow stays.
  panel.AddNote(1);
  // Again exactly on the mark, so only the second key can be the reason for the miss.
  panel.Advance(1.0f);
  Press({1, 3});
  EXPECT_EQ(m_Dance.m_u32Combo, 0u);
  EXPECT_EQ(m_Player.m_i32Money - m_i32Money, 3) << "combos of two and one paid 2 and 1";
  EXPECT_GE(panel.GetDueNoteAge(), 0.0f);
  // The arrow is now 2.5 s old, past the limit of 2 s (the travel time of 1 plus the tolerance of
  // 1).
  panel.Advance(1.5f);  // late: dropped with AwardCombo
  EXPECT_LT(panel.GetDueNoteAge(), 0.0f);

  // Outside threshold 3 (0.4 of the travel): rating 4's text and a miss; the arrow then scrolls
  // past and the panel's late drop closes the (empty) combo with sound 2.
  CKLocTextAccessor single;
  m_Dance.m_pRatingTexts = &single;
  panel.AddNote(0);
  // Half a second before the mark is a distance of 0.5, outside the widest limit of 0.4.
  panel.Advance(0.5f);
  m_Dance.m_Sounds.clear();
  Press({0});
  EXPECT_EQ(m_Dance.m_Sounds, (std::vector<std::uint32_t>{CKHkZqDDR::kSoundMiss}));
  EXPECT_GE(panel.GetDueNoteAge(), 0.0f);
  // 0.5 + 1.6 = 2.1 s, just past the limit of 2 s, so the panel drops the arrow on its own.
  panel.Advance(1.6f);
  EXPECT_EQ(m_Dance.m_Sounds, (std::vector<std::uint32_t>{CKHkZqDDR::kSoundMiss, CKHkZqDDR::kSoundLate}));
  EXPECT_EQ(m_Player.m_i32Money - m_i32Money, 3) << "the empty combo paid nothing";
}

TEST_F(DanceWorld, RatingsFollowTheFourThresholds) {
  CKZqDDRPanel& panel = Dance();
  // Ages giving d = |T - t| of 0.05, 0.15, 0.25, 0.35 (hits, ratings 0-3) and 0.45 (rating 4).
  const std::pair<float, std::uint32_t> rows[] = {{0.95f, 1}, {1.15f, 2}, {0.75f, 3}, {1.35f, 4}, {0.55f, 0}};
  // The rows switch between early (0.95, 0.75, 0.55) and late (1.15, 1.35) presses, so a rating
  // must depend on the distance alone and not on its sign. The combo grows by one with each hit
  // and falls to 0 on the last row.
  for (const auto& [age, combo] : rows) {
    panel.AddNote(3);
    panel.Advance(age);
    Press({3});
    EXPECT_EQ(m_Dance.m_u32Combo, combo) << "age " << age;
    // A missed arrow stays on the panel. Two more seconds make it 2.55 s old and clear it away.
    if (combo == 0) panel.Advance(2.0f);
  }
}

// ---- the chart ----------------------------------------------------------------------------------------

TEST_F(DanceWorld, ArrowsGoOneTravelTimeAheadAndAStepWhoseSuccessorIsDueIsSkipped) {
  CKZqDDRPanel& panel = Dance();
  std::vector<int> kinds;
  // Runs one frame at the given music time. The panel's next free slot is noted first: if it has
  // moved on afterwards, an arrow was sent, and its direction is read from the slot it went into.
  auto step = [&](float music) {
    m_Dance.m_fPlayTime = music;
    const std::int16_t due = static_cast<std::int16_t>(panel.m_u8NextSlot);
    Frame();
    if (panel.m_u8NextSlot != due) kinds.push_back(panel.m_au8Kinds[due]);
  };
  // Step 0 has the time 2.0 and travels for 1.0.
  step(0.9f);   // step 0 is due at 1.0
  EXPECT_TRUE(kinds.empty());
  step(1.05f);  // step 0 sent
  // Steps 1 and 2 (sends at 2.0 and 2.2) both passed in one frame: only step 2 reaches the panel.
  step(2.3f);
  // The same time once more. Whichever of the two frames sent step 2, it may show up only once in
  // the result.
  step(2.3f);
  // No play time (the track's sound not playing): nothing is due.
  step(std::numeric_limits<float>::quiet_NaN());
  // Step 3 was due at 5.0 - 1.0 = 4.0.
  step(4.5f);  // step 3
  step(5.5f);  // step 4 has direction 7: skipped
  step(6.5f);  // step 5
  step(9.0f);  // past the chart's end
  // The directions of steps 0, 2, 3 and 5. Step 1 was overtaken by step 2, and step 4 has no valid
  // direction.
  EXPECT_EQ(kinds, (std::vector<int>{0, 2, 3, 1}));
  // The index passes over skipped steps as well, so it ends at 6, the length of the chart,
  // although only four arrows went out.
  EXPECT_EQ(m_Dance.m_i32ArrowIndex, 6);
}

TEST_F(DanceWorld, AnUnchartedTrackStartsAnotherPlayListNeverTheSameOne) {
  Dance();
  // With two lists the other one is the only choice; with three the pick is free between two, and
  // the trials check that the current list never comes up.
  for (const std::size_t count : {2u, 3u}) {
    CKMusicPlayList third;
    m_Dance.m_PlayLists = {&m_aLists[0], &m_aLists[1]};
    if (count == 3) m_Dance.m_PlayLists.push_back(&third);
    for (int trial = 0; trial < 40; ++trial) {
      // Back to the charted track first, so each trial starts from a running chart and sees the
      // change to an uncharted one.
      m_Dance.m_pHeard = &m_Music;
      Frame();
      ASSERT_EQ(m_Dance.m_i16CurrentChart, 0);
      const std::uint8_t before = m_Dance.m_u8PlayListIndex;
      m_Dance.m_pHeard = &m_Uncharted;  // a track without a chart
      Frame();
      EXPECT_NE(m_Dance.m_u8PlayListIndex, before) << count << " lists, trial " << trial;
      EXPECT_LT(m_Dance.m_u8PlayListIndex, count);
      // -1 stands for no chart.
      EXPECT_EQ(m_Dance.m_i16CurrentChart, -1);
    }
  }
  // `third` ended with the loop body, so the table must not keep pointing at it.
  m_Dance.m_PlayLists = {&m_aLists[0], &m_aLists[1]};
}

// ---- clips and colours --------------------------------------------------------------------------------

TEST_F(DanceWorld, ClipsColoursAndMissClipsAreDrawnWithinTheirRules) {
  Dance();
  // Throws away the seek left by the start of the dance, so the loop sees only its own.
  m_Video.TakeSeek();
  // Five clips of 50 frames: 0 and 1 for misses, 2 to 4 for dancing.
  m_Dance.m_u8ClipCount = 5;
  m_Video.m_Bink.Frames = 250;
  std::vector<int> clips(5, 0);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint8_t colour = m_Dance.m_u8ColourIndex;
    // Clip i covers the frames i * 50 + 1 to i * 50 + 50, so this is its last one.
    m_Video.m_Bink.FrameNum = m_Dance.m_u8ClipIndex * 50u + 50u;  // the clip played out
    m_Dance.UpdateClip(0.02f);
    ++clips[m_Dance.m_u8ClipIndex];
    EXPECT_EQ(m_Video.TakeSeek(), m_Dance.m_u8ClipIndex * 50 + 1);
    EXPECT_NE(m_Dance.m_u8ColourIndex, colour) << "trial " << trial;
  }
  EXPECT_EQ(clips[0] + clips[1], 0) << "time never picks a miss clip";
  // The product is above 0 only if each of the three clips came up at least once in the 200 draws.
  EXPECT_GT(clips[2] * clips[3] * clips[4], 0) << "every dance clip comes";

  // One colour stays.
  m_Dance.m_Colours = {0xFF00FF00u};
  m_Dance.m_u8ColourIndex = 0;
  m_Dance.PickColour();
  EXPECT_EQ(m_Dance.m_u8ColourIndex, 0);
  m_Dance.m_Colours = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};

  // Miss clips at most once a miss interval (2 s); a hit does not cut a miss clip short.
  m_Dance.m_fMissTimer = 2.0f;
  // true reports a miss and false a hit. The miss timer already stands at the 2 s interval, so the
  // miss clip may start.
  m_Dance.ReactToPress(true);
  EXPECT_EQ(m_Dance.m_u8ClipIndex, 1);
  // Back on a dance clip, so another miss clip would be visible in the index.
  m_Dance.m_u8ClipIndex = 3;
  m_Dance.UpdateClip(1.0f);
  m_Dance.ReactToPress(true);
  EXPECT_EQ(m_Dance.m_u8ClipIndex, 3) << "1 s after the last miss clip";
  // The second full second brings the timer to exactly 2, and reaching the interval is enough.
  m_Dance.UpdateClip(1.0f);
  m_Dance.ReactToPress(true);
  EXPECT_EQ(m_Dance.m_u8ClipIndex, 1);
  // The clip timer is far past its interval of 1 s, so only the running miss clip can be what
  // stops the change.
  m_Dance.m_fClipTimer = 5.0f;
  m_Dance.ReactToPress(false);
  EXPECT_EQ(m_Dance.m_u8ClipIndex, 1);
  // A hit changes a dance clip only once the clip interval has passed.
  m_Dance.m_u8ClipIndex = 2;
  // Half of the 1 s interval, so the hit may not change the clip yet; the pending seek was taken
  // first so that -1 means no new one.
  m_Dance.m_fClipTimer = 0.5f;
  m_Video.TakeSeek();
  m_Dance.ReactToPress(false);
  EXPECT_EQ(m_Video.TakeSeek(), -1);
  m_Dance.m_fClipTimer = 1.0f;
  m_Dance.ReactToPress(false);
  // Only the lower bound is checked, as a new pick may be any of the dance clips.
  EXPECT_GE(m_Dance.m_u8ClipIndex, 2);
  EXPECT_EQ(m_Video.TakeSeek(), m_Dance.m_u8ClipIndex * 50 + 1);
  EXPECT_EQ(m_Dance.m_fClipTimer, 0.0f);
}

TEST_F(DanceWorld, AColourReplacesTheScreensWordAndItsTranslucencyFollowsTheAlpha) {
  CGeometry geometry;
  m_pScreen->SetRenderables(&geometry);
  // Colour i of the table; the draw never repeats the last one, so set the last one first.
  m_Dance.m_Colours = {0x80112233u, 0xFF445566u};
  m_Dance.m_u8ColourIndex = 1;
  // With two colours and no repeats the draw has just one choice, so the three picks below go 0,
  // 1, 0 whatever the random numbers are.
  m_Dance.PickColour();
  EXPECT_EQ(geometry.GetColour(), 0x80112233u);
  // Alpha 0x80 is below full, so the geometry has to become translucent; 0xFF on the next pick
  // must take the flag off again.
  EXPECT_NE(geometry.m_u32RenderFlags & kGeometryTranslucent, 0u);
  m_Dance.PickColour();
  EXPECT_EQ(geometry.GetColour(), 0xFF445566u);
  EXPECT_EQ(geometry.m_u32RenderFlags & kGeometryTranslucent, 0u);
  // Forced blending keeps the alpha only for a material of an effect kind; without one it stays.
  geometry.m_u32RenderFlags |= kGeometryForcedBlend;
  m_Dance.PickColour();
  EXPECT_EQ(geometry.GetColour(), 0x80112233u);
  // The geometry is on this stack frame, while the screen lives on until TearDown.
  m_pScreen->SetRenderables(nullptr);
}

// ---- stopping -----------------------------------------------------------------------------------------

TEST_F(DanceWorld, DisabledDuringADanceItGoesOnUntilTheDancersPlayerMoves) {
  Dance();
  m_Dance.HandleMessage(CKHkZqDDR::kMsgDisable, nullptr);
  Frame(5);
  EXPECT_TRUE(m_Dance.IsDancing()) << "the player controls the other hero";
  // Control alone isn't enough to end the dance; the player also has to use a move action with the
  // dancer.
  m_pTeam->SetCurrentIndex(1);  // the player takes the dancer back
  Frame(5);
  EXPECT_TRUE(m_Dance.IsDancing()) << "no move action yet";
  // The action is set for the slot of the dancer's own player, as the other player's input must
  // not count.
  m_Game.m_au8Actions[m_Heroes[1]->GetLeaderPlayerSlot()][12] = 255;
  Frame();
  EXPECT_FALSE(m_Dance.IsDancing());
  EXPECT_EQ(m_Dance.GetDancer(), nullptr);
  EXPECT_FALSE(m_Video.IsPlaying()) << "a disabled mechanism stops its video";
  EXPECT_FALSE(m_Right.IsRunning());
}

TEST_F(DanceWorld, LosingTheSecondLeaderStopsAndDisables) {
  Dance();
  m_Dance.m_u32Combo = 3;
  m_pTeam->m_u8LeaderCount = 1;
  Frame();
  EXPECT_FALSE(m_Dance.IsDancing());
  EXPECT_FALSE(m_Dance.IsEnabled());
  // Three open hits are worth 5.20, paid as 5.
  EXPECT_EQ(m_Player.m_i32Money - m_i32Money, 5) << "the stop pays the open combo";
  m_pTeam->m_u8LeaderCount = 2;
}

TEST_F(DanceWorld, APlayingCinematicWithItsOptionBitHidesTheScreenAndArrows) {
  CKSrvCinematic cinematic;
  CKCinematicScene scene;
  cinematic.m_Scenes.push_back(&scene);
  CKZqDDRPanel& panel = Dance();
  Frame();
  CKInputIconNodeFx icon;
  // Put straight into the panel's effect table, so the test doesn't need an arrow from the chart.
  panel.m_apEffects[0] = &icon;
  scene.m_u16Flags = CKCinematicScene::kRunning;
  Frame();
  EXPECT_FALSE(m_pScreen->IsFrozen()) << "without the option bit nothing hides";
  // Hiding takes both the running flag and this option. Below, clearing only the running flag
  // shows everything again while the option stays set.
  scene.m_u16Options = CKCinematicScene::kStopsGame;
  Frame();
  EXPECT_TRUE(m_pScreen->IsFrozen());
  EXPECT_TRUE(icon.IsHiddenByOwner());
  scene.m_u16Flags = 0;
  Frame();
  EXPECT_FALSE(m_pScreen->IsFrozen());
  EXPECT_FALSE(icon.IsHiddenByOwner());
  // The icon and the scene are on this stack frame, so the panel and the service must forget them
  // before they go.
  panel.m_apEffects[0] = nullptr;
  cinematic.m_Scenes.clear();
}

TEST_F(DanceWorld, StartRegistersWithTheGameManagerAndRestartLetsTheDancerGo) {
  // Already done by OnStart in SetUp.
  EXPECT_EQ(m_Game.m_pDanceMechanism, &m_Dance);
  Dance();
  m_Dance.OnRestart();
  EXPECT_FALSE(m_Dance.IsDancing());
  // A restart also disables the mechanism, so it takes no new dancer until it is enabled again.
  EXPECT_FALSE(m_Dance.IsEnabled());
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
  EXPECT_TRUE(m_pScreen->IsFrozen());
  EXPECT_EQ(m_Dance.HandleMessage(0x123, nullptr), 1);
  // A restart while the dancer waits for the intro ends the whole take.
  m_Dance.HandleMessage(CKHkZqDDR::kMsgEnable, nullptr);
  Frame();
  ASSERT_TRUE(m_Dance.IsWaiting());
  // The intro hasn't ended, so no chart has started yet; the restart must still free the hero, the
  // panel and the keys.
  m_Dance.OnRestart();
  EXPECT_FALSE(m_Dance.IsWaiting());
  EXPECT_FALSE(m_Right.IsWaiting()) << "the panel no longer plays its intro";
  EXPECT_FALSE(m_aKeys[0].m_bRunning);
  EXPECT_EQ(m_Dance.GetDancer(), nullptr);
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
}

TEST(DanceRegistration, TheDanceSpotIsARegisteredMechanism) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  // Created by family and class number, the way an object is made without naming its C++ type.
  CKBase* object = registry->Create(kFamilyHook, 146);
  ASSERT_NE(object, nullptr);
  // The object must answer to each of these ids, not just to its own, so a wrong link in its chain
  // of base types fails here.
  for (TypeId kind : {TypeId{9346}, TypeId{3458}, TypeId{1022}, TypeId{766}, TypeId{12}, TypeId{2}})
    EXPECT_TRUE(object->IsKindOf(kind)) << kind;
  EXPECT_EQ(object->GetClassId(), 146u);
  // Goes back through the registry that created it, not through a plain delete.
  registry->Destroy(object);
}

}  // namespace
