// The sound-activator panel: its record and identity, the sequence (32 symbols kept, a step beyond
// the last), the carousel's pictures around the shown step, the scroll through every step, the
// layout table, the prompt messages, and the activator overlay's anchors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/flow/sound_activator_panel.h"
#include "gfx/core/texture.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"

namespace {

// Texture names "s0".."s4" resolve to five textures; the order asked is noted.
class SymbolTextures : public CKReferenceReader {
 public:
  // Five separate textures let the tests tell by pointer which symbol received which one.
  SymbolTextures() {
    for (GfxTexture*& t : m_apTextures) t = GfxTextureCreate(nullptr);
  }
  // Gives back the reference held from creation; references added for a loaded panel are that
  // panel's to release.
  ~SymbolTextures() {
    for (GfxTexture* t : m_apTextures) GfxTextureRelease(t);
  }
  CKBase* ResolveObjectRef(KwnObjectRef, const CKUniqueId*) override { return nullptr; }
  // The digit after the first letter picks the texture, so only "s0" to "s4" are valid names here.
  // With `keep` the caller gets a reference of its own, which it must release.
  GfxTexture* ResolveTextureRef(const char* name, bool keep) override {
    m_Asked.push_back(name);
    GfxTexture* t = m_apTextures[name[1] - '0'];
    return keep ? GfxTextureAddRef(t) : t;
  }
  GfxTexture* m_apTextures[5] = {};
  std::vector<std::string> m_Asked;
};

// Builds a panel record in reading order: six tuning floats, the done alpha, three speeds, one
// more byte and then the texture names. The names run downwards from "s4", so a count of 5 ends at
// "s0" and a count of 3 stops at "s2", which makes a record that is too short.
kwn::Bytes ActivatorFields(int textures) {
  kwn::KwnBytes b;
  for (float f : {0.5f, 0.8f, 1.0f, 10.0f, 2.0f, 3.0f}) b.F32(f);
  b.U8(100);
  b.F32(100.0f).F32(50.0f).F32(200.0f).U8(7);
  for (int i = 0; i < textures; ++i) b.ShortString("s" + std::to_string(4 - i));
  return b.Take();
}

struct SoundActivatorPanel : ::testing::Test {
  // Wires eleven hot spots to eleven pictures, each spot holding a single target. The panel moves
  // a picture through that target's offset and fades it through the top byte of its colour; the
  // low bytes 102030 are there to show whether a fade disturbs them.
  void SetUp() override {
    m_Panel.m_Tuning = {0.5f, 0.8f, 1.0f, 10.0f, 2.0f, 3.0f, 100};
    m_Panel.m_fResetSpeed = 100.0f;
    m_Panel.m_fStepSpeed = 50.0f;
    m_Panel.m_fShowSpeed = 200.0f;
    for (std::uint32_t e = 0; e < 11; ++e) {
      m_Spots[e].m_Targets2d.push_back(FlashTarget2d{&m_Pictures[e], {0.0f, 0.0f}, 0});
      m_Panel.m_aPairs[e] = CKMenuRefPair{&m_Spots[e], &m_Pictures[e]};
      m_Pictures[e].m_Quad.m_u32Colour = 0xFF102030u;
    }
  }
  bool Shown(std::uint32_t e) const { return m_Pictures[e].IsShown(); }
  // Takes the expected place from the panel's own function, so a comparison with it tells whether
  // the layout was applied for that offset. The numbers themselves are checked in the layout table
  // test.
  float PlaceOfOffset(std::uint32_t e, float offset) const {
    return CKZqInGameSoundActivator::PlaceOf(e, offset, m_Panel.m_Tuning).m_fX;
  }
  float X(std::uint32_t e) const { return m_Spots[e].m_Targets2d[0].m_afOffset[0]; }
  std::uint8_t Alpha(std::uint32_t e) const { return static_cast<std::uint8_t>(m_Pictures[e].m_Quad.m_u32Colour >> 24); }
  // Fills 40 symbols with 0 to 4 repeating, so each one has a texture; `count` must not go above
  // 40.
  void Sequence(std::uint32_t count) {
    std::uint8_t symbols[40];
    for (std::uint32_t i = 0; i < 40; ++i) symbols[i] = static_cast<std::uint8_t>(i % 5);
    m_Panel.SetSequence(symbols, count);
  }

  // Declared first so that the graphics scope is set up before the panel and pictures and taken
  // down after them.
  playcore_test::GfxEngineScope m_Gfx;
  CKZqInGameSoundActivator m_Panel;
  CFlashHotSpot m_Spots[11];
  CBillboard2d m_Pictures[11];
};

TEST_F(SoundActivatorPanel, IdentityListsAndTheRecordReadInEveryModeSymbolFourFirst) {
  CKZqInGameSoundActivatorEOLeft left;
  CKZqInGameSoundActivatorEORight right;
  CKZqInGameActivatorInterface overlay;
  struct Case {
    CKMenu* m_pPanel;
    TypeId m_Type;
    const char* m_pszName;
  };
  const Case cases[] = {{&m_Panel, 23884, "Interface Activateur Sonore"},
                        {&left, 29580, "Interface Activateur Sonore EO Gauche"},
                        {&right, 29644, "Interface Activateur Sonore EO Droite"},
                        {&overlay, 16396, "InGame"}};
  for (const Case& c : cases) {
    // Each panel must answer its own type as well as the three base types they share.
    for (const TypeId type : {c.m_Type, 4428u, 29452u, 12u}) EXPECT_TRUE(c.m_pPanel->IsKindOf(type)) << c.m_pszName;
    EXPECT_STREQ(c.m_pPanel->GetName(), c.m_pszName);
  }
  EXPECT_TRUE(left.IsKindOf(23884)) << "the player panels are sound-activator panels";
  EXPECT_EQ(m_Panel.GetPairCount(), 12u);
  EXPECT_EQ(m_Panel.GetIncomingCount(), 8);
  EXPECT_EQ(m_Panel.GetFlashElementCount(), 4);
  EXPECT_TRUE(overlay.IsOverlay());
  EXPECT_EQ(overlay.GetAnchorGroupCount(), 4);
  EXPECT_EQ(overlay.GetAnchorCapacity(3), 12u);

  SymbolTextures textures;
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(ActivatorFields(5), &textures));
  CKZqInGameSoundActivator loaded;
  ASSERT_EQ(loaded.Load(&in.m_Stream, 2), 1) << "mode 2: no screen record before the fields";
  // Nothing may be left over, which shows that the reader took the whole record, including the
  // byte 7 that is not compared below.
  EXPECT_EQ(in.m_Stream.GetRemaining(), 0);
  EXPECT_EQ(loaded.m_Tuning.m_fSpacing, 10.0f);
  EXPECT_EQ(loaded.m_Tuning.m_u8DoneAlpha, 100);
  EXPECT_EQ(loaded.m_fResetSpeed, 100.0f);
  EXPECT_EQ(loaded.m_fShowSpeed, 200.0f);
  // The first name read belongs to symbol 4 and the last to symbol 0. As the record lists "s4"
  // first, symbol s ends up with texture s; a loader filling upwards would swap the ends.
  for (int s = 0; s < 5; ++s) EXPECT_EQ(loaded.m_apSymbolTextures[s], textures.m_apTextures[s]) << "symbol " << s;
  EXPECT_EQ(textures.m_Asked.front(), "s4");
  loaded.ReleaseData();
  EXPECT_EQ(loaded.m_apSymbolTextures[4], nullptr) << "released with the panel";

  playcore_test::ByteStream cut;
  ASSERT_TRUE(cut.Open(ActivatorFields(3), &textures));
  CKZqInGameSoundActivator shorter;
  EXPECT_EQ(shorter.Load(&cut.m_Stream, 1), 0) << "three texture names of five";
  // A failed load may already have taken references for the names it did read, so the panel is
  // released here too.
  shorter.ReleaseData();
}

// Both limits come from the sequence: 40 symbols are cut to 32, and a request for step 50 is then
// held to index 31. Asking for a step shows the panel and sets the step speed without setting the
// running flag.
TEST_F(SoundActivatorPanel, ASequenceKeepsItsFirst32SymbolsAndAStepBeyondScrollsToTheLast) {
  Sequence(40);
  EXPECT_EQ(m_Panel.m_u8Length, 32);
  EXPECT_EQ(m_Panel.m_au8Sequence[31], 31 % 5);
  m_Panel.SetSequenceStep(50);
  EXPECT_EQ(m_Panel.m_u8TargetStep, 31);
  EXPECT_EQ(m_Panel.m_fScrollSpeed, 50.0f);
  EXPECT_FALSE(m_Panel.m_u8Flags & CKZqInGameSoundActivator::kRunning);
  EXPECT_TRUE(m_Panel.m_u8Flags & CKZqInGameSoundActivator::kShown);
  m_Panel.SetSequenceStep(4);
  EXPECT_EQ(m_Panel.m_u8TargetStep, 4);
}

TEST_F(SoundActivatorPanel, StepZeroHidesTheFivePicturesToItsLeftAndSymbolsBeyondFourHaveNoPicture) {
  const std::uint8_t symbols[] = {0, 1, 7, 3};
  m_Panel.SetSequence(symbols, 4);
  // Picture 5 is the centre, so picture e shows step e - 5 while step 0 is shown. Pictures 0 to 4
  // would need negative steps and stay hidden.
  for (std::uint32_t e = 0; e < 5; ++e) EXPECT_FALSE(Shown(e)) << "picture " << e;
  EXPECT_TRUE(Shown(5)) << "the centre: step 0";
  EXPECT_TRUE(Shown(6));
  // Picture 7 stands for step 2, whose symbol is 7. It is hidden without closing the gap, so step
  // 3 still appears in picture 8.
  EXPECT_FALSE(Shown(7)) << "symbol 7 has no texture";
  EXPECT_TRUE(Shown(8));
  EXPECT_FALSE(Shown(9)) << "beyond the sequence";
}

TEST_F(SoundActivatorPanel, AScrollOverSeveralStepsPassesThroughEachOneSpacingAtATime) {
  Sequence(10);
  m_Panel.SetSequenceStep(3);
  std::vector<int> steps;
  // The frame limit ends the loop if the scroll never arrives; the comparison of the steps then
  // fails instead of the test hanging.
  for (int f = 0; f < 200 && m_Panel.m_u8ShownStep != 3; ++f) {
    m_Panel.Scroll(0.1f);  // 5 units a frame, half a spacing
    EXPECT_LE(std::fabs(m_Panel.m_fOffset), 10.0f);
    // Only changes are noted. At 5 units a frame each step lasts two frames, so without this check
    // the list would hold repeats.
    if (steps.empty() || steps.back() != m_Panel.m_u8ShownStep) steps.push_back(m_Panel.m_u8ShownStep);
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(m_Panel.m_fOffset, 0.0f) << "at the target the offset is 0";
  EXPECT_TRUE(Shown(2)) << "step 3 at the centre: picture 2 shows step 0";
  EXPECT_FALSE(Shown(1));
  // Reaching the target and ceasing to scroll are separate: it takes one more call, with the
  // offset already 0, before the panel reports that it has stopped.
  m_Panel.Scroll(0.1f);
  EXPECT_FALSE(m_Panel.IsScrolling());
  // Back down, a whole spacing in one frame: still one step a frame.
  m_Panel.SetSequenceStep(0);
  // One second at speed 50 is 50 units, five spacings, yet the shown step goes from 3 to 2 only.
  m_Panel.Scroll(1.0f);
  EXPECT_EQ(m_Panel.m_u8ShownStep, 2);
  // A spacing of 0 jumps straight to the target.
  m_Panel.m_Tuning.m_fSpacing = 0.0f;
  m_Panel.Scroll(0.01f);
  EXPECT_EQ(m_Panel.m_u8ShownStep, 0);
}

// A wrong note mid-scroll sends the carousel back to the step it was leaving: it scrolls back
// and settles there instead of staying half-way.
TEST_F(SoundActivatorPanel, SentBackMidScrollItScrollsBackIntoPlace) {
  Sequence(5);
  m_Panel.SetSequenceStep(1);
  m_Panel.Scroll(0.1f);  // half a spacing towards step 1
  // Scrolling to a higher step moves the offset below 0: 0.1 s at speed 50 gives -5.
  ASSERT_EQ(m_Panel.m_fOffset, -5.0f);
  m_Panel.SetSequenceStep(0);
  // 0.06 s at speed 50 is 3 units, which brings the offset from -5 to -2.
  m_Panel.Scroll(0.06f);
  EXPECT_FLOAT_EQ(m_Panel.m_fOffset, -2.0f);
  EXPECT_FLOAT_EQ(X(5), PlaceOfOffset(5, -2.0f)) << "laid out on the way back";
  // The same 3 units would carry the offset from -2 to +1; it must stop at 0 and not run past the
  // resting place.
  m_Panel.Scroll(0.06f);
  EXPECT_EQ(m_Panel.m_fOffset, 0.0f);
  EXPECT_EQ(m_Panel.m_u8ShownStep, 0);
  EXPECT_FLOAT_EQ(X(5), PlaceOfOffset(5, 0.0f));
}

TEST_F(SoundActivatorPanel, TheLayoutFollowsItsTable) {
  const CKZqInGameSoundActivator::Tuning& t = m_Panel.m_Tuning;  // spacing 10, inner 2, outer 3
  struct Case {
    std::uint32_t m_u32E;
    float m_fOffset, m_fX, m_fScale;
    std::uint8_t m_u8Alpha;
  };
  // The centre to neighbour distance is spacing plus both gaps, 10 + 2 + 3 = 15; the next is 10 +
  // 2 further, at 27, and from there each picture adds 10. Between steps a picture is blended
  // between two resting places: half way from 27 to 15 is 21, with the scale half way from 0.5 to
  // 0.8, 0.65. The centre's alpha goes from 255 towards 100, and 177.5 is cut to 177.
  const Case cases[] = {
      // At rest: the centre at 0, its neighbours past both gaps, the ends faded out.
      {5, 0.0f, 0.0f, 1.0f, 255},       {6, 0.0f, 15.0f, 0.8f, 255},   {4, 0.0f, -15.0f, 0.8f, 100},
      {7, 0.0f, 27.0f, 0.5f, 255},      {3, 0.0f, -27.0f, 0.5f, 100},  {2, 0.0f, -37.0f, 0.5f, 100},
      {0, 0.0f, -57.0f, 0.5f, 0},       {10, 0.0f, 57.0f, 0.5f, 0},    {8, 0.0f, 37.0f, 0.5f, 255},
      // Half way towards the next step (offset -5): the centre fades towards the done alpha.
      {5, -5.0f, -7.5f, 0.9f, 177},     {6, -5.0f, 7.5f, 0.9f, 255},   {7, -5.0f, 21.0f, 0.65f, 255},
      {4, -5.0f, -21.0f, 0.65f, 100},
      // Half way back (offset +5).
      {5, 5.0f, 7.5f, 0.9f, 255},       {4, 5.0f, -7.5f, 0.9f, 100},   {3, 5.0f, -21.0f, 0.65f, 100},
      {6, 5.0f, 21.0f, 0.65f, 255},
  };
  for (const Case& c : cases) {
    const CKZqInGameSoundActivator::Placement p = CKZqInGameSoundActivator::PlaceOf(c.m_u32E, c.m_fOffset, t);
    EXPECT_FLOAT_EQ(p.m_fX, c.m_fX) << "picture " << c.m_u32E << " at " << c.m_fOffset;
    EXPECT_FLOAT_EQ(p.m_fScale, c.m_fScale) << "picture " << c.m_u32E << " at " << c.m_fOffset;
    EXPECT_EQ(p.m_u8Alpha, c.m_u8Alpha) << "picture " << c.m_u32E << " at " << c.m_fOffset;
  }
  m_Panel.m_fOffset = -5.0f;
  // Sets the offset directly and lays out once, so the written hot spot and colour can be compared
  // with the table without a scroll.
  m_Panel.Layout();
  EXPECT_FLOAT_EQ(X(5), -7.5f) << "the offset goes into the picture's hot spot";
  EXPECT_EQ(Alpha(5), 177);
  EXPECT_EQ(m_Pictures[5].m_Quad.m_u32Colour & 0xFFFFFFu, 0x102030u) << "only the alpha changes";
}

TEST_F(SoundActivatorPanel, ThePromptMessagesAndTheSequenceShownAndHidden) {
  Sequence(5);
  // A first argument of 1 marks the update on entering; the later updates pass 0 and leave the
  // sequence in place.
  m_Panel.OnUpdate(1, 0);
  EXPECT_EQ(m_Panel.m_u8Length, 0) << "entering clears the sequence";
  Sequence(5);
  m_Panel.m_au8Incoming[CKZqInGameSoundActivator::kIncomingPromptOpened] = 1;
  m_Panel.OnUpdate(0, 0);
  EXPECT_TRUE(m_Panel.IsPromptActive());
  // The opened byte is put back to 0 first, so the next update sees the closed message alone.
  m_Panel.m_au8Incoming[CKZqInGameSoundActivator::kIncomingPromptOpened] = 0;
  m_Panel.m_au8Incoming[CKZqInGameSoundActivator::kIncomingPromptClosed] = 1;
  m_Panel.OnUpdate(0, 0);
  EXPECT_FALSE(m_Panel.IsPromptActive());
  m_Panel.ShowSequence();
  EXPECT_TRUE(m_Panel.IsScrolling());
  // Showing the sequence scrolls at the show speed of 200, not at the 50 used for a change of
  // step.
  EXPECT_EQ(m_Panel.m_fScrollSpeed, 200.0f);
  m_Panel.HideSequence();
  EXPECT_FALSE(m_Panel.IsScrolling());
  // All eleven pictures are dimmed, including those that the five symbols never filled.
  for (std::uint32_t e = 0; e < 11; ++e) EXPECT_EQ(Alpha(e), 100) << "the done alpha on hiding";
}

TEST(ActivatorOverlay, ResetClearsEveryAnchorAndTheClearBytes) {
  CKZqInGameActivatorInterface overlay;
  // Serves only as a non-null address to put in the anchors, so that the reset has something to
  // clear in each slot.
  CKZqInGameActivatorInterface other;
  for (std::uint32_t g = 0; g < 4; ++g) {
    overlay.m_aGroups[g].m_u8Clear = 1;
    for (CKBase*& anchor : overlay.m_apAnchors[g]) anchor = &other;
  }
  overlay.ResetElements();
  for (std::uint32_t g = 0; g < 4; ++g) {
    EXPECT_EQ(overlay.m_aGroups[g].m_u8Clear, 0);
    for (CKBase* anchor : overlay.m_apAnchors[g]) EXPECT_EQ(anchor, nullptr);
  }
}

}  // namespace
