// The screen effects: the filter and the 2D flash on their billboards, the HDR glow's blends and
// stack, the blur, distortion and lens-flare takeovers of their single passes, and slow motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/filter.h"
#include "fx/flash.h"
#include "fx/fx_service.h"
#include "fx/hdr.h"
#include "fx/screen_passes.h"
#include "fx/time_scaling.h"
#include "game/mechanisms/marker_beacon.h"
#include "gfx/core/texture.h"
#include "render/distortion_screen_fx.h"
#include "render/sg_node.h"
#include "render/lens_flare_fx.h"
#include "render/post_rendering_fx.h"
#include "tests/support/byte_stream.h"
#include "tests/support/fx_table.h"
#include "tests/support/gfx_engine_scope.h"
#include "ui2d/object_2d.h"

namespace {

using playcore_test::FxTable;

// The level's passes, as the core manager's first objects of their types.
class ScreenFxCore : public CKCoreManager {
  K_CLASS(ScreenFxCore, CKCoreManager, kFamilyLogic, 731)
 public:
  // Answers from the three pointers below without searching a registry. A pass that is not set,
  // like an unknown type, gives null.
  CKObject* FindFirstObjectOfType(TypeId typeId) override {
    if (typeId == CPostRenderingFx::kTypeId) return m_pPost;
    if (typeId == CDistortionScreenFx::kTypeId) return m_pDistortion;
    if (typeId == CLensFlareFx::kTypeId) return m_pFlare;
    return nullptr;
  }
  CKObject* m_pPost = nullptr;
  CKObject* m_pDistortion = nullptr;
  CKObject* m_pFlare = nullptr;
};

class ScreenFxOwner : public CKObject {
  K_CLASS(ScreenFxOwner, CKObject, kFamilyLogic, 732)
};

struct ScreenFxClock : CKClock {
  // Scaled step on channel 0, unscaled on channel 1.
  void Set(float scaled, float unscaled) {
    Run();
    m_afStep[0] = scaled;
    m_afStep[1] = unscaled;
    m_afStep[2] = unscaled;
  }
};

class ScreenFx : public ::testing::Test {
 protected:
  void SetUp() override {
    // Yellow pages that already exist are reused. Otherwise the fixture owns a new set, and the
    // global pointer must be valid from here on because the next lines read through it.
    if (g_pYellowPages == nullptr) m_pPages = std::make_unique<CKYellowPages>();
    // The former service and core manager are kept for TearDown. The replacements are members of
    // the fixture, so the global pages must not point at them once a test is over.
    m_pFormerFx = g_pYellowPages->m_pSrvFx;
    m_pFormerCore = g_pYellowPages->m_pCoreManager;
    g_pYellowPages->m_pSrvFx = &m_Service;
    g_pYellowPages->m_pCoreManager = &m_Core;
    m_Core.m_pPost = &m_Post;
    m_Core.m_pDistortion = &m_Distortion;
    m_Core.m_pFlare = &m_Flare;
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvFx = m_pFormerFx;
    g_pYellowPages->m_pCoreManager = m_pFormerCore;
  }
  // The table written and read back by the service.
  void Load() { ASSERT_TRUE(m_Table.LoadInto(&m_Service)); }
  void Frame(CKNodeFx* node, float seconds) {
    // Both channels get the same step, as if no time scaling were in force. The slow-motion tests
    // use their own helper, where the two differ.
    m_Clock.Set(seconds, seconds);
    node->Update(&m_Clock);
  }

  // The quads' paths and the scene nodes need the engine's modules.
  playcore_test::GfxEngineScope m_Engine;
  // Declared ahead of the service, core and passes, so it is destroyed after them.
  std::unique_ptr<CKYellowPages> m_pPages;
  CKService* m_pFormerFx = nullptr;
  CKCoreManager* m_pFormerCore = nullptr;
  CKSrvFx m_Service;
  ScreenFxCore m_Core;
  CPostRenderingFx m_Post;
  CDistortionScreenFx m_Distortion;
  CLensFlareFx m_Flare;
  FxTable m_Table;
  ScreenFxClock m_Clock;
};

void SetBytes(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

// The colour word carries alpha in its top byte and red in its lowest. Red 255, green 128, blue 0,
// alpha 200 is 0xC80080FF, and the shift gives 0xC8, which is 200.
std::uint8_t QuadAlpha(const CBillboard2d& billboard) { return static_cast<std::uint8_t>(billboard.m_Quad.GetColour() >> 24); }

// ---------------------------------------------------------------- filter

class Filter : public ScreenFx {
 protected:
  void SetUp() override {
    ScreenFx::SetUp();
    // Both nodes go into the table before Load reads it into the service. Their order matters,
    // since the tests expect m_First to be taken while it is free.
    for (CKFilterNode2dFx* node : {&m_First, &m_Second}) {
      m_Table.Add(CKFilterNode2dFx::kTypeId, 2, node);
    }
    Load();
    m_First.SetSceneObject(&m_FirstBoard);
    m_Second.SetSceneObject(&m_SecondBoard);
    m_Data.m_u8EventKey = 2;
    m_Data.m_u8QuadMode = 2;
  }
  // The payload is the address of a float for a fade-out and null for messages that carry no
  // value. The answer is 0 for a handled message and 1 for an id the data does not know.
  std::int32_t Send(std::uint16_t id, float* payload = nullptr) { return m_Data.HandleMessage(id, payload); }

  CKFilterNode2dFx m_First, m_Second;
  CBillboard2d m_FirstBoard, m_SecondBoard;
  CKFilterFxData m_Data;
  ScreenFxOwner m_Other;
};

// The speed is a fraction of 255 units a second, measured along the straight line between the two
// colours: 0.0625 * 255 = 15.9375. Red covers 30/50 of that and green 40/50, so they arrive
// together.
TEST_F(Filter, StartCoversTheScreenAndTheColourStepsAlongTheRgbaLineTruncatedThenLandsExactly) {
  SetBytes(m_Data.m_au8Start, 0, 0, 0, 10);
  SetBytes(m_Data.m_au8Target, 30, 40, 0, 10);  // 50 units away
  m_Data.m_fSpeed = 0.0625f;                   // 15.9375 units a second
  EXPECT_EQ(Send(CKFilterFxData::kMsgStart), 0);
  ASSERT_EQ(m_Data.GetHeldNode(), &m_First);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kHeld);
  // Centre at one half with a size of one in both directions covers the whole screen.
  EXPECT_FLOAT_EQ(m_FirstBoard.m_afPosition[0], 0.5f);
  EXPECT_FLOAT_EQ(m_FirstBoard.m_afPosition[1], 0.5f);
  EXPECT_FLOAT_EQ(m_FirstBoard.m_Quad.m_afSize[0], 1.0f);
  EXPECT_FLOAT_EQ(m_FirstBoard.m_Quad.m_afSize[1], 1.0f);
  EXPECT_EQ(m_FirstBoard.m_Quad.m_u8WidthFlag, 1);
  EXPECT_EQ(m_FirstBoard.m_Quad.m_u8BlendMode, 2);
  EXPECT_EQ(m_FirstBoard.m_Quad.GetColour(), 0x0A000000u);
  Frame(&m_First, 1.0f);  // exact (9.5625, 12.75), shown truncated
  const FxColourFade& fade = m_First.GetFade();
  EXPECT_FLOAT_EQ(fade.m_afExact[0], 9.5625f);
  EXPECT_EQ(fade.m_au8Current[0], 9);
  EXPECT_EQ(fade.m_au8Current[1], 12);
  EXPECT_EQ(fade.m_au8Current[3], 10);
  // The step continues from the exact values and not from the shown bytes. Adding 4.78125 and
  // 6.375 to 9 and 12 would show 13 and 18, where 14 and 19 are expected.
  Frame(&m_First, 0.5f);  // along the same line: (14.34375, 19.125)
  EXPECT_EQ(fade.m_au8Current[0], 14);
  EXPECT_EQ(fade.m_au8Current[1], 19);
  // About 26 units are left, while ten seconds would cover 159, so the fade has to clamp.
  Frame(&m_First, 10.0f);  // a step beyond the target lands on it
  EXPECT_TRUE(fade.AtTarget());
  EXPECT_EQ(m_FirstBoard.m_Quad.GetColour(), 0x0A00281Eu);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kHeld) << "a held filter stays on its target";
}

// With equal colours the fade is at its target from the start. Whether the filter then ends
// depends on the one-shot flag alone, and the two halves of the test differ in that flag.
TEST_F(Filter, EqualColoursStopAOneShotFilterAtOnceAndKeepAHeldOneUntilItsStop) {
  SetBytes(m_Data.m_au8Start, 200, 0, 0, 128);
  SetBytes(m_Data.m_au8Target, 200, 0, 0, 128);
  m_Data.m_u8Flags = CKFilterFxData::kOneShot;
  Send(CKFilterFxData::kMsgStart);
  // The data holds no pointer to a one-shot node, yet the node's state is held. The state
  // therefore does not tell whether some data is going to stop it.
  EXPECT_EQ(m_Data.GetHeldNode(), nullptr) << "a one-shot filter is not held";
  EXPECT_EQ(m_First.GetState(), FxNodeState::kHeld) << "a 2D node reserves itself while it runs";
  Frame(&m_First, 0.016f);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kFree);

  m_Data.m_u8Flags = 0;
  Send(CKFilterFxData::kMsgStart);
  // A whole second of updates at the target must not free a node that was started without the
  // flag.
  for (int i = 0; i < 10; ++i) Frame(&m_First, 0.1f);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kHeld);
  EXPECT_EQ(Send(CKFilterFxData::kMsgStop), 0);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kFree);
  EXPECT_EQ(m_Data.GetHeldNode(), nullptr);
}

TEST_F(Filter, ASecondStartRestartsFromTheStartColourWithAFreshNode) {
  SetBytes(m_Data.m_au8Start, 0, 0, 0, 255);
  SetBytes(m_Data.m_au8Target, 255, 0, 0, 255);
  m_Data.m_fSpeed = 0.5f;
  Send(CKFilterFxData::kMsgStart);
  Frame(&m_First, 1.0f);
  // Half of 255 in one second puts red at 127, well away from the start colour, so the 0 checked
  // after the restart cannot be left over from the first run.
  EXPECT_GT(m_First.GetFade().m_au8Current[0], 100);
  Send(CKFilterFxData::kMsgStart);
  EXPECT_EQ(m_Data.GetHeldNode(), &m_First) << "given back, then taken again as the first free node";
  EXPECT_EQ(m_First.GetFade().m_au8Current[0], 0);
  // The second node was free throughout. If the restart took a node before giving the old one
  // back, this one would be in use.
  EXPECT_EQ(m_Second.GetState(), FxNodeState::kFree);
}

// Start and target are equal, so the colour fade moves nothing and the alpha shows the fade-out by
// itself. From 200 over 2 s it falls 100 a second: 150 after 0.5 s, 50 after 1.5 s, 0 after 2 s.
TEST_F(Filter, AFadeOutLowersTheAlphaOverItsTimeAndZeroOrLessStopsAtOnce) {
  SetBytes(m_Data.m_au8Start, 10, 20, 30, 200);
  SetBytes(m_Data.m_au8Target, 10, 20, 30, 200);
  Send(CKFilterFxData::kMsgStart);
  float seconds = 2.0f;
  EXPECT_EQ(Send(CKFilterFxData::kMsgFadeOut, &seconds), 0);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kRunning) << "given back, still fading";
  EXPECT_EQ(m_Data.GetHeldNode(), &m_First) << "the data keeps its pointer";
  Frame(&m_First, 0.5f);
  EXPECT_EQ(QuadAlpha(m_FirstBoard), 150);
  Frame(&m_First, 1.0f);
  EXPECT_EQ(QuadAlpha(m_FirstBoard), 50);
  Frame(&m_First, 0.5f);
  EXPECT_EQ(QuadAlpha(m_FirstBoard), 0);
  EXPECT_TRUE(m_First.IsIdle());

  // A time of zero or less has no rate to divide by. The node must be free as soon as the message
  // returns, with no update in between.
  for (float at : {0.0f, -1.0f}) {
    Send(CKFilterFxData::kMsgStart);
    ASSERT_EQ(m_First.GetState(), FxNodeState::kHeld);
    seconds = at;
    Send(CKFilterFxData::kMsgFadeOut, &seconds);
    EXPECT_EQ(m_First.GetState(), FxNodeState::kFree) << at;
  }
}

// After a fade-out the data still points at a node it no longer owns. Its stop must therefore
// compare the node's owner with itself before acting.
TEST_F(Filter, AStopAfterAFadeOutLeavesTheNodeAloneOnceAnotherHolderTookIt) {
  Send(CKFilterFxData::kMsgStart);
  float seconds = 1.0f;
  Send(CKFilterFxData::kMsgFadeOut, &seconds);
  // Another holder takes the released node while it fades.
  m_First.m_u8Flags = CKNodeFx::kFlagTaken;
  // Flag and owner are set by hand to stand for a second effect that has claimed the node.
  m_First.SetOwner(&m_Other);
  // The message counts as handled although it changes nothing: the node stays held and keeps its
  // new owner.
  EXPECT_EQ(Send(CKFilterFxData::kMsgStop), 0);
  EXPECT_EQ(m_First.GetState(), FxNodeState::kHeld);
  EXPECT_EQ(m_First.GetOwner(), &m_Other);
  EXPECT_EQ(Send(0x1B02), 1);
}

TEST_F(Filter, ATexturedFilterShowsItsPictureOnARebuiltBrushAndDropsItAtItsStop) {
  GfxTexture* picture = GfxTextureCreate(nullptr);
  ASSERT_NE(picture, nullptr);
  m_Data.m_pTexture = picture;
  Send(CKFilterFxData::kMsgStart);
  ASSERT_NE(m_FirstBoard.m_Quad.m_pBrush, nullptr);
  EXPECT_EQ(m_FirstBoard.m_Quad.GetTexture(), picture);
  // The stop has to take the picture off the quad, because the board outlives the texture that is
  // released below.
  Send(CKFilterFxData::kMsgStop);
  EXPECT_EQ(m_FirstBoard.m_Quad.GetTexture(), nullptr);
  // Cleared before the release, so the data is not left pointing at a texture the test has given
  // up.
  m_Data.m_pTexture = nullptr;
  GfxTextureRelease(picture);
}

// The target colour comes before the start colour in the record. The bytes run from 1 to 8, so
// target[3] is 4 and start[0] is 5, and swapped fields would show.
TEST_F(Filter, TheRecordReadsInItsOrderAndACutRecordFails) {
  kwn::KwnBytes record;
  record.U32(0).U8(2).F32(0.25f).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U8(7).U8(8).ShortString("").U8(0xFF).U8(3).F32(
      9.0f);
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(record.Data(), nullptr));
  CKFilterFxData data;
  ASSERT_EQ(data.Load(&stream.m_Stream, kModeLevel), 1);
  EXPECT_EQ(data.m_u8EventKey, 2);
  EXPECT_FLOAT_EQ(data.m_fSpeed, 0.25f);
  EXPECT_EQ(data.m_au8Target[3], 4);
  EXPECT_EQ(data.m_au8Start[0], 5);
  // The record holds 0xFF here, so the check also proves that the other seven bits are dropped.
  EXPECT_EQ(data.m_u8Flags, CKFilterFxData::kOneShot) << "bit 0 of the byte";
  EXPECT_EQ(data.m_u8QuadMode, 3);
  EXPECT_FLOAT_EQ(data.m_fSpare, 9.0f);
  kwn::Bytes cut = record.Data();
  // One byte of the last float remains. The fields before it still read in full, so the failure
  // must come from the end of the record.
  cut.resize(cut.size() - 3);
  playcore_test::ByteStream short_stream;
  ASSERT_TRUE(short_stream.Open(cut, nullptr));
  EXPECT_EQ(data.Load(&short_stream.m_Stream, kModeLevel), 0);
}

// ---------------------------------------------------------------- flash

class Flash : public ScreenFx {
 protected:
  void SetUp() override {
    ScreenFx::SetUp();
    // A single node is registered, so a test must stop the flash or let it end before it can play
    // it afresh.
    m_Table.Add(CKFlashNode2dFx::kTypeId, 0, &m_Node);
    Load();
    m_Node.SetSceneObject(&m_Board);
    m_Node.AfterLoad(kModeLevel);
    SetBytes(m_Data.m_au8Colour, 255, 128, 0, 200);
    // Size and position are both 2 s away from their targets: 0.2 at 0.1 a second, and 0.6 at 0.3
    // a second.
    m_Data.m_afStartSize[0] = m_Data.m_afStartSize[1] = 0.2f;
    m_Data.m_afTargetSize[0] = m_Data.m_afTargetSize[1] = 0.4f;
    m_Data.m_afSizeRates[0] = m_Data.m_afSizeRates[1] = 0.1f;
    m_Data.m_afStartPosition[0] = 0.2f, m_Data.m_afStartPosition[1] = 0.5f;
    m_Data.m_afTargetPosition[0] = 0.8f, m_Data.m_afTargetPosition[1] = 0.5f;
    m_Data.m_fPositionSpeed = 0.3f;
  }
  void Play() { ASSERT_EQ(m_Data.HandleMessage(CKFlashFxData::kMsgStart, nullptr), 0); }

  CKFlashNode2dFx m_Node;
  CBillboard2d m_Board;
  CKFlashFxData m_Data;
};

// The set-up gives no fade-in, hold or fade-out time, so the first update finds no phase to run
// and frees the node.
TEST_F(Flash, WithoutAnyPhaseItStopsAtItsFirstUpdate) {
  Play();
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kHeld);
  Frame(&m_Node, 0.016f);
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kFree);
  EXPECT_NE(m_Board.m_Quad.m_pBrush, nullptr) << "the brush is rebuilt";
  EXPECT_EQ(m_Board.m_Quad.GetTexture(), nullptr);
}

// Each mask has one bit per phase: 0x1 fade-in, 0x2 hold, 0x4 fade-out. Size, position and
// rotation get a different bit each, so any movement in the wrong phase shows up in one of the
// checks.
TEST_F(Flash, FadesInHoldsAndFadesOutMovingOnlyInTheMaskedPhases) {
  m_Data.m_fFadeIn = 1.0f;
  m_Data.m_fFadeInSpeed = 400.0f;  // the 200 alpha units in half a second
  m_Data.m_fHoldTime = 0.5f;
  m_Data.m_fFadeOut = 1.0f;
  m_Data.m_fFadeOutSpeed = 400.0f;
  m_Data.m_u8SizeMask = 0x1;      // grows only while fading in
  m_Data.m_u8PositionMask = 0x2;  // moves only while held
  m_Data.m_u8RotationMask = 0x4;  // turns only while fading out
  m_Data.m_fRotationSpeed = 90.0f;
  Play();
  // A quarter of a second adds 400 * 0.25 = 100 to the alpha and 0.1 * 0.25 = 0.025 to the size.
  // The position is masked out in this phase.
  Frame(&m_Node, 0.25f);
  EXPECT_EQ(m_Node.GetPhase(), 0);
  EXPECT_EQ(m_Node.GetFade().m_au8Current[3], 100);
  EXPECT_EQ(QuadAlpha(m_Board), 100);
  EXPECT_FLOAT_EQ(m_Node.GetSize()[0], 0.225f);
  EXPECT_FLOAT_EQ(m_Node.GetPosition()[0], 0.2f);
  EXPECT_FLOAT_EQ(m_Board.m_Quad.m_afSize[0], 0.225f);
  Frame(&m_Node, 0.25f);
  EXPECT_EQ(m_Node.GetPhase(), 1) << "full alpha: the hold";
  EXPECT_EQ(m_Board.m_Quad.GetColour(), 0xC80080FFu) << "the data colour";
  Frame(&m_Node, 0.25f);
  EXPECT_FLOAT_EQ(m_Node.GetSize()[0], 0.25f) << "no growth while held";
  EXPECT_NEAR(m_Node.GetPosition()[0], 0.275f, 1e-6f);
  Frame(&m_Node, 0.25f);
  // Two frames fill the 0.5 s hold and this third one must find the fade-out phase. The rotation
  // is still 0 afterwards, so the frame that changes phase does not turn the flash yet.
  Frame(&m_Node, 0.25f);
  EXPECT_EQ(m_Node.GetPhase(), 2) << "the hold time passed";
  EXPECT_FLOAT_EQ(m_Node.GetRotation(), 0.0f);
  // 90 degrees a second for 0.25 s gives 22.5, while the alpha drops from 200 to 100.
  Frame(&m_Node, 0.25f);
  EXPECT_FLOAT_EQ(m_Node.GetRotation(), 22.5f);
  EXPECT_EQ(QuadAlpha(m_Board), 100);
  Frame(&m_Node, 0.25f);
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kFree);
  // The frame that frees the node still writes its last rotation to the board: 22.5 + 22.5.
  EXPECT_FLOAT_EQ(m_Board.m_fRotation, 45.0f);
}

// Without a fade-in the start message does not set the data's colour. The board shows whatever the
// node's fade last held until the first update enters the hold phase.
TEST_F(Flash, WithoutAFadeInItStartsAtItsLastColourAndShowsTheDataColourInTheHold) {
  m_Data.m_fHoldTime = 1.0f;
  Play();
  const std::uint32_t before = m_Board.m_Quad.GetColour();
  EXPECT_EQ(before, m_Node.GetFade().CurrentWord()) << "the node's own colour from its last use";
  Frame(&m_Node, 0.1f);
  EXPECT_EQ(m_Node.GetPhase(), 1);
  EXPECT_EQ(m_Board.m_Quad.GetColour(), 0xC80080FFu);
}

// The sign of a size rate comes from the data and is not turned towards the target. The position
// speed works differently: it leads to the target and ends there.
TEST_F(Flash, ASizeRatePointingAwayNeverArrivesAndThePositionStopsOnItsTarget) {
  m_Data.m_fHoldTime = 10.0f;
  m_Data.m_u8SizeMask = m_Data.m_u8PositionMask = 0x2;
  m_Data.m_afSizeRates[0] = -0.1f;  // shrinking away from the larger target
  m_Data.m_afSizeRates[1] = 0.1f;
  Play();
  // Four seconds in all. The size runs from 0.2 down by 0.4 to -0.2 with no limit at zero, and the
  // position, which needs 2 s, stays at 0.8 for the rest.
  for (int i = 0; i < 40; ++i) Frame(&m_Node, 0.1f);
  EXPECT_NEAR(m_Node.GetSize()[0], 0.2f - 0.4f, 1e-5f) << "still changing";
  EXPECT_FLOAT_EQ(m_Node.GetPosition()[0], 0.8f) << "reached, not overshot";
  EXPECT_FLOAT_EQ(m_Board.m_afPosition[0], 0.8f);
  // A size within the snap distance takes the target.
  m_Data.m_afSizeRates[0] = 0.1f;
  // At 0.1 a second a frame of 1 ms moves the size by just 0.0001, to 0.3991. Reading exactly 0.4
  // after it proves the snap and not the movement.
  m_Data.m_afStartSize[0] = m_Data.m_afStartSize[1] = 0.399f;
  m_Node.Stop();
  Play();
  Frame(&m_Node, 0.001f);
  EXPECT_FLOAT_EQ(m_Node.GetSize()[0], 0.4f);
}

// The same offset on start and target keeps the path's length and direction, so the jitter shifts
// the flash without changing its travel time.
TEST_F(Flash, OneJitterDrawMovesTheStartAndTheTargetAlike) {
  m_Data.m_afJitter[0] = 0.1f;
  m_Data.m_afJitter[1] = 0.2f;
  // The draws are not seeded here, so the checks compare values with each other and with the
  // jitter limit. Several runs cover more than one draw.
  for (int run = 0; run < 4; ++run) {
    Play();
    const float dx = m_Node.GetPosition()[0] - m_Data.m_afStartPosition[0];
    const float dy = m_Node.GetPosition()[1] - m_Data.m_afStartPosition[1];
    EXPECT_NEAR(m_Node.GetTargetPosition()[0] - m_Data.m_afTargetPosition[0], dx, 1e-6f);
    EXPECT_NEAR(m_Node.GetTargetPosition()[1] - m_Data.m_afTargetPosition[1], dy, 1e-6f);
    EXPECT_NEAR(dy, 2.0f * dx, 1e-6f) << "one r for both components";
    EXPECT_LE(std::fabs(dx), 0.1f + 1e-6f);
    m_Node.Stop();
  }
}

// ---------------------------------------------------------------- HDR

class Hdr : public ScreenFx {
 protected:
  void SetUp() override {
    ScreenFx::SetUp();
    m_Table.AddStandalone(&m_Node);
    Load();
    m_Node.SetSets(&m_StackSet, &m_DefaultSet);
    m_Node.AfterLoad(kModeLevel);
    Set(m_DefaultSet, 255, 255, 255, 255, 0.0f);
    Set(m_StackSet, 255, 255, 255, 255, 0.0f);
    // The distance lies in the colour's alpha byte alone. That byte is separate from m_fAlpha,
    // which holds the intensity.
    Set(m_TargetA, 255, 255, 255, 0, 2.0f);  // 255 colour units and 2 intensity away
    m_TargetA.m_u32BlendIndex = 2;
    Set(m_TargetB, 0, 0, 255, 255, 1.0f);
    m_A.m_pTarget = &m_TargetA;
    m_B.m_pTarget = &m_TargetB;
  }
  static void Set(CHDRData& set, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, float intensity) {
    SetBytes(set.m_au8Colour, r, g, b, a);
    set.m_fAlpha = intensity;
  }
  // The payload points at this function's own parameter, so it is valid just for the duration of
  // the call.
  std::int32_t Send(CKHDRFxData& data, std::uint16_t id, float time) { return data.HandleMessage(id, &time); }

  CKHDRNodeFx m_Node;
  CHDRData m_StackSet, m_DefaultSet, m_TargetA, m_TargetB;
  CKHDRFxData m_A, m_B;
};

// Rates are distance over time: 255 units in 1 s is 1.0 as a fraction of 255, and 2 intensity in 1
// s is 2.0. After half a second the alpha byte is 127.5, cut to 127.
TEST_F(Hdr, ARequestBlendsTheDefaultSetOverItsTimeAndShowsItThroughThePostRendering) {
  EXPECT_EQ(Send(m_A, CKHDRFxData::kMsgRequest, 1.0f), 0);
  EXPECT_FALSE(m_Node.IsIdle());
  EXPECT_FLOAT_EQ(m_Node.GetDefaultColourRate(), 1.0f) << "255 units over a second, a fraction of 255";
  EXPECT_FLOAT_EQ(m_Node.GetDefaultIntensityRate(), 2.0f);
  EXPECT_EQ(m_DefaultSet.m_u32BlendIndex, 2u) << "the word at once";
  Frame(&m_Node, 0.5f);
  EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 1.0f);
  EXPECT_EQ(m_DefaultSet.m_au8Colour[3], 127);
  EXPECT_NE(m_Post.m_u32RenderFlags & kPostRenderingHdr, 0u);
  EXPECT_EQ(m_Post.m_pActiveHdr, &m_DefaultSet);
  // The blend has now run 1.1 s in total, past its end, so both values must stop on the target and
  // the rate must go back to 0.
  Frame(&m_Node, 0.6f);
  EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 2.0f) << "not beyond the target";
  EXPECT_EQ(m_DefaultSet.m_au8Colour[3], 0);
  EXPECT_FLOAT_EQ(m_Node.GetDefaultIntensityRate(), 0.0f) << "finished";
  EXPECT_EQ(m_A.HandleMessage(0x1B02, nullptr), 1);
}

// A rate worked out as distance over zero would be infinite, or not a number when the distance is
// zero too. Such times therefore have to set the values directly and leave the rate at 0.
TEST_F(Hdr, ATimeOfZeroOrLessIsImmediateEverywhereAndNeverANumberThatIsNot) {
  for (float time : {0.0f, -1.0f}) {
    // The previous round ended with the second target's values in the default set, so each round
    // puts the white, zero-intensity start back.
    Set(m_DefaultSet, 255, 255, 255, 255, 0.0f);
    Send(m_A, CKHDRFxData::kMsgRequest, time);
    EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 2.0f) << time;
    EXPECT_EQ(m_DefaultSet.m_au8Colour[3], 0) << time;
    Send(m_B, CKHDRFxData::kMsgPush, time);
    EXPECT_FLOAT_EQ(m_StackSet.m_fAlpha, 1.0f) << time;
    EXPECT_EQ(m_StackSet.m_au8Colour[0], 0) << time;
    Send(m_B, CKHDRFxData::kMsgPop, time);
    EXPECT_TRUE(m_Node.GetStack().empty());
    // Popping the last entry hands the stack set's values to the default set, so the default's
    // intensity is 1 here and not the 2 it had from the request.
    EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 1.0f) << "the stack set's values at once";
    EXPECT_EQ(m_DefaultSet.m_au8Colour[0], 0);
    Frame(&m_Node, 0.1f);
    EXPECT_FALSE(std::isnan(m_DefaultSet.m_fAlpha));
    EXPECT_FLOAT_EQ(m_Node.GetDefaultColourRate(), 0.0f);
  }
}

// The stack counts pushes and not distinct data. Two pushes of the same data need two pops before
// the default set shows again.
TEST_F(Hdr, TheSameDataStackedTwiceLeavesTwoEntriesAndEachPopRemovesOne) {
  Send(m_B, CKHDRFxData::kMsgPush, 1.0f);
  Send(m_B, CKHDRFxData::kMsgPush, 1.0f);
  ASSERT_EQ(m_Node.GetStack().size(), 2u);
  EXPECT_FLOAT_EQ(m_Node.GetStackIntensityRate(), 1.0f);
  // Two seconds for a blend of one, so the stack set has surely arrived and must not have gone
  // past its target.
  for (int i = 0; i < 20; ++i) Frame(&m_Node, 0.1f);
  EXPECT_FLOAT_EQ(m_StackSet.m_fAlpha, 1.0f);
  EXPECT_EQ(m_StackSet.m_au8Colour[1], 0);
  EXPECT_EQ(m_Post.m_pActiveHdr, &m_StackSet) << "entries on the stack: the stack set shows";
  Send(m_B, CKHDRFxData::kMsgPop, 1.0f);
  EXPECT_EQ(m_Node.GetStack().size(), 1u);
  // This data was not pushed, so its pop must leave the entry of the other data in place.
  Send(m_A, CKHDRFxData::kMsgPop, 1.0f);  // not on the stack: nothing
  EXPECT_EQ(m_Node.GetStack().size(), 1u);
  Send(m_B, CKHDRFxData::kMsgPop, 1.0f);
  EXPECT_TRUE(m_Node.GetStack().empty());
  // Without a plain request the default set blends back to white and 0, where it already is.
  Frame(&m_Node, 0.1f);
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_EQ(m_Post.m_u32RenderFlags & kPostRenderingHdr, 0u);
}

// The fade-out value is a rate in intensity per second, not a time. Zero or less clears the stack
// and the bound data but leaves the default set, and with it the glow, as it is.
TEST_F(Hdr, AFadeOutOfZeroOrLessKeepsTheDefaultSetAndAPositiveOneEndsTheGlow) {
  Send(m_A, CKHDRFxData::kMsgRequest, 0.0f);
  Send(m_B, CKHDRFxData::kMsgPush, 0.0f);
  for (float value : {0.0f, -2.0f}) {
    Send(m_A, CKHDRFxData::kMsgFadeOut, value);
    EXPECT_TRUE(m_Node.GetStack().empty()) << value;
    EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 2.0f) << value;
    EXPECT_EQ(m_Node.GetData(), nullptr);
    Frame(&m_Node, 0.5f);
    EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 2.0f) << value;
    EXPECT_FALSE(m_Node.IsIdle());
    // Pushes a new entry so that the next round, and the positive fade-out after the loop, have
    // something on the stack to drop.
    Send(m_B, CKHDRFxData::kMsgPush, 0.0f);
  }
  // With an entry and a rate above 0 the default set takes the stack set, then falls to 0.
  Send(m_A, CKHDRFxData::kMsgFadeOut, 4.0f);
  EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 1.0f);
  Frame(&m_Node, 0.1f);
  EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 0.6f);
  Frame(&m_Node, 0.5f);
  EXPECT_TRUE(m_Node.IsIdle()) << "white and 0: the glow is off";
  EXPECT_EQ(m_Post.m_u32RenderFlags & kPostRenderingHdr, 0u);
}

TEST_F(Hdr, AServicePhaseStopsTheGlowAndPutsTheDefaultIntensityToZero) {
  Send(m_A, CKHDRFxData::kMsgRequest, 0.0f);
  Send(m_B, CKHDRFxData::kMsgPush, 0.0f);
  Frame(&m_Node, 0.1f);
  // Asserted first, since the check for a cleared flag at the end would prove nothing if the flag
  // had not been set.
  ASSERT_NE(m_Post.m_u32RenderFlags & kPostRenderingHdr, 0u);
  m_Node.StopOnPhase();
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_TRUE(m_Node.GetStack().empty());
  EXPECT_EQ(m_Node.GetData(), nullptr);
  EXPECT_FLOAT_EQ(m_DefaultSet.m_fAlpha, 0.0f);
  EXPECT_EQ(m_Post.m_u32RenderFlags & kPostRenderingHdr, 0u);
}

// ---------------------------------------------------------------- records

// Each kind's full record loads; the same record one byte short fails its load.
TEST(ScreenFxRecords, EachDataRecordLoadsWholeAndFailsWhenCut) {
  // This test does not use the fixture, so it brings up the engine itself, before the data objects
  // are made.
  playcore_test::GfxEngineScope engine;
  // Every record begins with a 32-bit word and the event key. The 3 is checked after each load,
  // which shows that the shared head is read.
  const auto head = [] { return kwn::KwnBytes().U32(0x12345678u).U8(3); };
  struct Case {
    const char* what;
    std::unique_ptr<CKFxData> data;
    kwn::Bytes record;
  };
  std::vector<Case> cases;
  {
    kwn::KwnBytes r = head();
    for (int i = 0; i < 5; ++i) r.F32(1.0f);
    for (int i = 0; i < 10; ++i) r.F32(0.5f);
    r.ShortString("").U8(255).U8(255).U8(255).U8(255).U8(1).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).U8(1).U8(2).U8(4);
    r.F32(0.0f).F32(0.0f);
    cases.push_back({"flash", std::make_unique<CKFlashFxData>(), r.Data()});
  }
  cases.push_back({"hdr", std::make_unique<CKHDRFxData>(), head().NullRef().F32(2.0f).Data()});
  cases.push_back({"blur", std::make_unique<CKBlurFxData>(),
                   head().NullRef().U8(1).U8(2).F32(1.0f).F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f).Data()});
  cases.push_back({"distortion", std::make_unique<CKDistortionFxData>(), head().NullRef().Data()});
  cases.push_back({"lens flare", std::make_unique<CKLensFlareFxData>(), head().NullRef().Data()});
  // The duration stands before the flags and the key count here. In the blur record above it
  // follows them.
  cases.push_back({"time scaling", std::make_unique<CKTimeScalingFxData>(),
                   head().F32(1.0f).U8(1).U8(2).F32(0.0f).F32(0.3f).F32(1.0f).F32(1.0f).Data()});
  for (Case& c : cases) {
    playcore_test::ByteStream whole;
    ASSERT_TRUE(whole.Open(c.record, nullptr));
    EXPECT_EQ(c.data->Load(&whole.m_Stream, kModeLevel), 1) << c.what;
    EXPECT_EQ(c.data->m_u8EventKey, 3) << c.what;
    // The read position must equal the record's size. A load that skipped a trailing field would
    // still answer 1 and be caught by this check alone.
    EXPECT_EQ(whole.m_Stream.Tell(), static_cast<std::int32_t>(c.record.size())) << c.what << ": read to its end";
    kwn::Bytes cut = c.record;
    // Removing a single byte spoils just the last field, so even the final read has to report its
    // failure.
    cut.pop_back();
    playcore_test::ByteStream shorter;
    ASSERT_TRUE(shorter.Open(cut, nullptr));
    EXPECT_EQ(c.data->Load(&shorter.m_Stream, kModeLevel), 0) << c.what;
  }
  // The blur's keys and the time scaling's curve as read.
  auto* blur = static_cast<CKBlurFxData*>(cases[2].data.get());
  playcore_test::ByteStream again;
  ASSERT_TRUE(again.Open(cases[2].record, nullptr));
  ASSERT_EQ(blur->Load(&again.m_Stream, kModeLevel), 1);
  ASSERT_EQ(blur->m_Keys.size(), 2u);
  EXPECT_FLOAT_EQ(blur->m_fDuration, 1.0f);
  EXPECT_FLOAT_EQ(blur->EvaluateAmount(0.5f), 0.5f);
  EXPECT_TRUE(blur->IsAnimated());
}

// ---------------------------------------------------------------- single passes

class Passes : public ScreenFx {
 protected:
  void SetUp() override {
    ScreenFx::SetUp();
    // Two nodes of each kind are needed, because the first stays held by its data while the second
    // takes over the pass.
    m_Table.Add(CKBlurNodeFx::kTypeId, 0, &m_BlurNodes[0]).Add(CKBlurNodeFx::kTypeId, 0, &m_BlurNodes[1]);
    m_Table.Add(CKDistortionNodeFx::kTypeId, 0, &m_DistortionNodes[0])
        .Add(CKDistortionNodeFx::kTypeId, 0, &m_DistortionNodes[1]);
    m_Table.Add(CKLensFlareNodeFx::kTypeId, 0, &m_FlareNodes[0]).Add(CKLensFlareNodeFx::kTypeId, 0, &m_FlareNodes[1]);
    Load();
  }
  CKBlurNodeFx m_BlurNodes[2];
  CKDistortionNodeFx m_DistortionNodes[2];
  CKLensFlareNodeFx m_FlareNodes[2];
};

// A node knows that it is still the shown one by comparing its parameters with the pass's active
// ones. The flag belongs to the pass, so a node that lost the comparison must not clear it.
TEST_F(Passes, ASecondBlurTakesThePassAndTheFirstStopsWithoutSwitchingItOff) {
  CBlurData first, second;
  CKBlurFxData a, b;
  a.m_pParameters = &first;
  b.m_pParameters = &second;
  EXPECT_EQ(a.HandleMessage(CKBlurFxData::kMsgStart, nullptr), 0);
  EXPECT_EQ(a.GetHeldNode(), &m_BlurNodes[0]);
  EXPECT_EQ(m_Post.m_pActiveBlur, &first);
  EXPECT_NE(m_Post.m_u32RenderFlags & kScreenFxActive, 0u);
  b.HandleMessage(CKBlurFxData::kMsgStart, nullptr);
  Frame(&m_BlurNodes[0], 0.1f);
  EXPECT_EQ(m_BlurNodes[0].GetState(), FxNodeState::kHeldStopped) << "stopped, still held by its data";
  EXPECT_NE(m_Post.m_u32RenderFlags & kScreenFxActive, 0u);
  EXPECT_EQ(m_Post.m_pActiveBlur, &second);
  // Ten seconds pass without an end, because this blur is not animated and has no running time.
  for (int i = 0; i < 10; ++i) Frame(&m_BlurNodes[1], 1.0f);
  EXPECT_EQ(m_BlurNodes[1].GetState(), FxNodeState::kHeld) << "not animated: until its stop";
  EXPECT_EQ(a.HandleMessage(CKBlurFxData::kMsgStop, nullptr), 0);
  EXPECT_EQ(m_BlurNodes[0].GetState(), FxNodeState::kFree);
  EXPECT_NE(m_Post.m_u32RenderFlags & kScreenFxActive, 0u) << "the first gives back without touching the pass";
  EXPECT_EQ(b.HandleMessage(CKBlurFxData::kMsgStop, nullptr), 0);
  EXPECT_EQ(m_Post.m_u32RenderFlags & kScreenFxActive, 0u);
  EXPECT_EQ(b.HandleMessage(CKBlurFxData::kMsgNothing, nullptr), 0);
  EXPECT_EQ(b.HandleMessage(0x1B02, nullptr), 1);
}

TEST_F(Passes, AnAnimatedBlurKeepsTheLastKeysAmountUntilItsDurationIsOver) {
  CBlurData parameters;
  CKBlurFxData blur;
  blur.m_pParameters = &parameters;
  blur.m_u8Flags = CKBlurFxData::kAnimated;
  blur.m_fDuration = 2.0f;
  blur.m_Keys = {{0.0f, 0.0f}, {1.0f, 0.8f}};
  blur.HandleMessage(CKBlurFxData::kMsgStart, nullptr);
  CKBlurNodeFx& node = m_BlurNodes[0];
  Frame(&node, 0.5f);
  EXPECT_FLOAT_EQ(parameters.m_fAlpha, 0.4f);
  Frame(&node, 1.0f);
  EXPECT_FLOAT_EQ(parameters.m_fAlpha, 0.8f) << "past the curve: its last amount";
  Frame(&node, 0.5f);
  EXPECT_TRUE(node.IsIdle());
  EXPECT_EQ(m_Post.m_u32RenderFlags & kScreenFxActive, 0u);
  // Animated without a key: the amount stays.
  blur.m_Keys.clear();
  parameters.m_fAlpha = 0.3f;
  blur.HandleMessage(CKBlurFxData::kMsgStart, nullptr);
  ASSERT_NE(blur.GetHeldNode(), nullptr);
  // Five seconds is beyond the 2 s duration. Without keys the blur neither changes its amount nor
  // ends by itself.
  Frame(blur.GetHeldNode(), 5.0f);
  EXPECT_FLOAT_EQ(parameters.m_fAlpha, 0.3f);
  EXPECT_FALSE(blur.GetHeldNode()->IsIdle());
}

// Takeover is judged by the parameters shown and not by the data that started them. The data a and
// same share one set, so starting the second does not stop the first node.
TEST_F(Passes, DistortionsTakeOverTheScreenAndOnlyTheShownOneSwitchesItOff) {
  CDistortionScreenData one, two;
  CKDistortionFxData a, b, same;
  a.m_pScreenData = &one;
  b.m_pScreenData = &two;
  same.m_pScreenData = &one;
  EXPECT_EQ(a.HandleMessage(CKDistortionFxData::kMsgStart, nullptr), 0);
  EXPECT_TRUE(m_Distortion.IsActive());
  EXPECT_EQ(m_Distortion.m_pData, &one);
  same.HandleMessage(CKDistortionFxData::kMsgStart, nullptr);
  Frame(&m_DistortionNodes[0], 0.1f);
  EXPECT_FALSE(m_DistortionNodes[0].IsIdle()) << "the same parameters still show";
  m_DistortionNodes[1].Stop();
  b.HandleMessage(CKDistortionFxData::kMsgStart, nullptr);
  EXPECT_EQ(m_Distortion.m_pData, &two);
  Frame(&m_DistortionNodes[0], 0.1f);
  EXPECT_TRUE(m_DistortionNodes[0].IsIdle());
  EXPECT_TRUE(m_Distortion.IsActive()) << "the first stops without touching the screen";
  // Focus only for the holder.
  CSGMovable focus;
  ScreenFxOwner holder;
  // The holder does not own the node yet, so the call must leave the screen's attached node alone.
  m_DistortionNodes[1].SetFocus(&focus, &holder);
  EXPECT_EQ(m_Distortion.m_pAttachedNode, nullptr);
  // The node must be both taken and owned by the holder before its focus is accepted and passed on
  // to the screen.
  m_DistortionNodes[1].SetTaken();
  m_DistortionNodes[1].SetOwner(&holder);
  m_DistortionNodes[1].SetFocus(&focus, &holder);
  EXPECT_EQ(m_Distortion.m_pAttachedNode, &focus);
  EXPECT_EQ(m_DistortionNodes[1].GetFocus(), &focus);
  // 0x1B03 stops the screen whoever started it; the node follows at its update.
  EXPECT_EQ(a.HandleMessage(CKDistortionFxData::kMsgStopScreen, nullptr), 0);
  EXPECT_FALSE(m_Distortion.IsActive());
  Frame(&m_DistortionNodes[1], 0.1f);
  EXPECT_TRUE(m_DistortionNodes[1].IsIdle());
}

// A start with a placement has to write the light source into the description before it takes a
// node, so the pass starts with the new position.
TEST_F(Passes, ASecondLensFlareTakesOverAndThePlacementMovesTheSourceFirst) {
  CLensFlareData first, second;
  CKLensFlareFxData a, b;
  a.m_pDescription = &first;
  b.m_pDescription = &second;
  EXPECT_EQ(a.HandleMessage(CKLensFlareFxData::kMsgStop, nullptr), 0) << "no node: nothing";
  EXPECT_EQ(a.HandleMessage(CKLensFlareFxData::kMsgStart, nullptr), 0);
  EXPECT_TRUE(m_Flare.IsActive());
  EXPECT_EQ(m_Flare.m_pData, &first);
  // A null placement is allowed: the flare starts and its description keeps the source it has.
  EXPECT_EQ(b.HandleMessage(CKLensFlareFxData::kMsgStartAt, nullptr), 0) << "no placement: the source stays";
  EXPECT_EQ(b.GetCurrentNode(), &m_FlareNodes[1]);
  Frame(&m_FlareNodes[0], 0.1f);
  EXPECT_TRUE(m_FlareNodes[0].IsIdle());
  EXPECT_TRUE(m_Flare.IsActive());
  EXPECT_EQ(m_Flare.m_pData, &second);
  b.HandleMessage(CKLensFlareFxData::kMsgStop, nullptr);
  EXPECT_FALSE(m_Flare.IsActive());
  EXPECT_EQ(b.GetCurrentNode(), nullptr);
  // A marker beacon's position becomes the source before the node is taken.
  CKMarkerBeacon beacon;
  beacon.m_afPosition[0] = 4.0f, beacon.m_afPosition[1] = 5.0f, beacon.m_afPosition[2] = 6.0f;
  // The payload is the address of a base pointer, not the object itself, so the beacon is passed
  // through one more level.
  CKBase* parameter = &beacon;
  EXPECT_EQ(b.HandleMessage(CKLensFlareFxData::kMsgStartAt, &parameter), 0);
  EXPECT_FLOAT_EQ(second.m_afSource[0], 4.0f);
  EXPECT_FLOAT_EQ(second.m_afSource[2], 6.0f);
  EXPECT_TRUE(m_Flare.IsActive());
  EXPECT_EQ(b.GetCurrentNode(), &m_FlareNodes[1]) << "the first node stays with its data, stopped";
  EXPECT_EQ(m_FlareNodes[0].GetState(), FxNodeState::kHeldStopped);
  EXPECT_EQ(a.HandleMessage(0x1B02, nullptr), 1);
}

// ---------------------------------------------------------------- time scaling

class TimeScaling : public ScreenFx {
 protected:
  void SetUp() override {
    ScreenFx::SetUp();
    m_Table.AddStandalone(&m_Node);
    Load();
    m_Node.AfterLoad(kModeLevel);
    m_Data.m_fDuration = 1.0f;
    m_Data.m_Keys = {{0.0f, 0.2f}, {1.0f, 1.0f}};
    // Starts with empty steps on every channel, so no test begins with time left in the clock.
    m_Clock.Set(0.0f, 0.0f);
  }
  // The node's frame: the scaled step is the unscaled one times the scale in force.
  void Unscaled(float seconds) {
    // The scale is read before the update, so the scaled step uses the scale left by the previous
    // frame.
    m_Clock.Set(seconds * m_GameClock.GetTimeScale(), seconds);
    m_Node.Update(&m_Clock);
  }
  // Nothing here passes this clock to the node, yet the node changes its scale. It must exist
  // before a test starts the node and as long as the node runs.
  CKGameClock m_GameClock;
  CKTimeScalingNodeFx m_Node;
  CKTimeScalingFxData m_Data;
};

// The scale is 0.2 + 0.8 * t in unscaled seconds, so 0.5 s gives 0.6. Had the node counted the
// scaled step, that frame would be 0.5 * 0.2 = 0.1 s and the scale 0.28.
TEST_F(TimeScaling, TheTwoKeyCurveRunsInUnscaledTimeAndTheFlagDecidesTheEnd) {
  for (std::uint8_t flags : {std::uint8_t{1}, std::uint8_t{0}}) {
    m_Data.m_u8Flags = flags;
    EXPECT_EQ(m_Data.HandleMessage(CKTimeScalingFxData::kMsgStart, nullptr), 0);
    // An update with no time in it evaluates the curve at its start and puts the first key's 0.2
    // in force.
    Unscaled(0.0f);
    EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 0.2f) << int(flags);
    Unscaled(0.5f);
    EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 0.6f) << int(flags);
    Unscaled(0.25f);
    EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 0.8f) << int(flags);
    // This frame reaches the 1 s duration. With the flag the node ends and restores 1. Without it
    // the node keeps running and the curve is not evaluated again, so 0.8 stays.
    Unscaled(0.25f);
    if (flags != 0) {
      EXPECT_TRUE(m_Node.IsIdle());
      EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 1.0f);
    } else {
      EXPECT_FALSE(m_Node.IsIdle());
      EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 0.8f) << "the last computed scale stays";
      // Unlike the other effects, this stop answers 1 even when it has acted, so callers cannot
      // read the answer as a sign that nothing happened.
      EXPECT_EQ(m_Data.HandleMessage(CKTimeScalingFxData::kMsgStop, nullptr), 1) << "it acts and answers 1";
      EXPECT_TRUE(m_Node.IsIdle());
      EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 1.0f);
    }
  }
}

// Outside its keys the curve means normal speed. At 0.75 the value is halfway from 0.5 to 0, which
// is 0.25. At 1.0 the last key's own 0 is not used and the scale is 1.
TEST_F(TimeScaling, KeysAfterZeroLeaveTheScaleAtOneUntilTheFirstKey) {
  m_Data.m_Keys = {{0.5f, 0.5f}, {1.0f, 0.0f}};
  EXPECT_FLOAT_EQ(m_Data.EvaluateScale(0.25f), 1.0f);
  EXPECT_FLOAT_EQ(m_Data.EvaluateScale(0.75f), 0.25f);
  EXPECT_FLOAT_EQ(m_Data.EvaluateScale(1.0f), 1.0f) << "from the last key on";
  m_Data.m_Keys.clear();
  EXPECT_FLOAT_EQ(m_Data.EvaluateScale(0.3f), 1.0f);
}

// The node has one binder at a time. Starting other data replaces curve and duration but keeps the
// elapsed time, and a stop counts just from the current binder.
TEST_F(TimeScaling, AnotherDataRebindsWithoutRestartingAndCannotStopIt) {
  CKTimeScalingFxData other;
  other.m_fDuration = 4.0f;
  other.m_Keys = {{0.0f, 0.5f}, {2.0f, 0.5f}};
  m_Data.HandleMessage(CKTimeScalingFxData::kMsgStart, nullptr);
  Unscaled(0.5f);
  EXPECT_EQ(other.HandleMessage(CKTimeScalingFxData::kMsgStop, nullptr), 1);
  EXPECT_FALSE(m_Node.IsIdle()) << "not the binding data";
  other.HandleMessage(CKTimeScalingFxData::kMsgStart, nullptr);
  EXPECT_FLOAT_EQ(m_Node.GetElapsed(), 0.5f) << "not restarted";
  EXPECT_EQ(m_Node.GetBinder(), &other);
  // The elapsed time reaches 1 s, which would have ended the first data. The new duration of 4 s
  // keeps the node running, and the new curve is flat at 0.5.
  Unscaled(0.5f);
  EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 0.5f) << "the new curve from the next update";
  // The first data lost the node to the other one, so its stop is ignored now.
  m_Data.HandleMessage(CKTimeScalingFxData::kMsgStop, nullptr);
  EXPECT_FALSE(m_Node.IsIdle());
  // The phase stop needs no binder and restores the normal scale.
  m_Node.StopOnPhase();
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 1.0f);
}

TEST_F(TimeScaling, WithoutANodeInTheLevelBothMessagesDoNothingAndACutCurveFailsItsLoad) {
  CKSrvFx empty;
  // A service without a table stands for a level that has no time-scaling node. The start then
  // answers 0 and the stop 1, the same as with a node.
  g_pYellowPages->m_pSrvFx = &empty;
  EXPECT_EQ(m_Data.HandleMessage(CKTimeScalingFxData::kMsgStart, nullptr), 0);
  EXPECT_EQ(m_Data.HandleMessage(CKTimeScalingFxData::kMsgStop, nullptr), 1);
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_FLOAT_EQ(m_GameClock.GetTimeScale(), 1.0f);
  // Points the pages back at the fixture's service before the local one goes out of scope.
  g_pYellowPages->m_pSrvFx = &m_Service;

  kwn::KwnBytes record;
  record.U32(0).U8(1).F32(1.0f).U8(1).U8(3).F32(0.0f).F32(0.3f).F32(1.0f).F32(1.0f);  // three keys named, two given
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(record.Data(), nullptr));
  CKTimeScalingFxData data;
  EXPECT_EQ(data.Load(&stream.m_Stream, kModeLevel), 0);
  // A failed load must leave no keys behind, not even the two that could be read, so a partial
  // curve cannot be used.
  EXPECT_TRUE(data.m_Keys.empty());
}

}  // namespace
