// The event side panels: their records, the names from the competitor table, the text scales,
// the gauges of both sides, the score and multiplier texts, the oscillating names and the held
// textures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "ui2d/flash_elements.h"
#include "ui2d/gfx2d_scene.h"
#include "ui2d/text_2d.h"

namespace {

// Replaces the team question with a plain flag, so one test can see the names both outside and
// inside a competition team without building a real team.
class PanelManager : public CKZqGameManager {
 public:
  bool m_bCompetition = false;
  bool IsCompetitionTeam() override { return m_bCompetition; }
};

// The position is the competitor number the tests refer to: 0 is "Ana", 2 is "Cy" and 4 is "Ed".
// The names all differ, so a wrong index shows up in the text.
constexpr const char* kNames[] = {"Ana", "Bo", "Cy", "Di", "Ed", "Flo"};

// A scene node with two textured quads (x = 10 + vertex index before a gauge moves them).
struct GaugeNode {
  GaugeNode() {
    for (auto& quad : m_Quads) {
      quad = std::make_unique<CGeometry>();
      GfxGeometry* geometry = GfxGeometryCreate(4, 2, kGfxGeometryPositions | kGfxGeometryTextured);
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[0], 0, 1, 2);
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[1], 0, 2, 3);
      GfxMaterial* material = GfxMaterialCreate();
      for (int t = 0; t < 2; ++t) GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
      // The creator gives up its own hold once the triangles have the material. The geometry is
      // treated the same way below, and X() still reads it afterwards through the quad's atomic.
      GfxMaterialDestroy(material);
      for (int i = 0; i < 4; ++i) geometry->m_pMorphTargets[0].m_pVerts[i] = {10.0f + i, 0.0f, 0.0f};
      quad->m_pAtomic = GfxAtomicCreate();
      GfxAtomicSetGeometry(quad->m_pAtomic, geometry, 0);
      GfxGeometryDestroy(geometry);
    }
    // The node is given the first quad only; the second hangs on it through m_pExtraRef. A gauge's
    // bar 1 is reached over this link, so without it the checks on quad 1 would find unmoved
    // vertices.
    m_Quads[0]->m_pExtraRef = m_Quads[1].get();
    m_Node.SetRenderables(m_Quads[0].get());
  }
  // m_Quads owns the quads and the node merely points at them, so the node lets go before the
  // members are destroyed.
  ~GaugeNode() { m_Node.SetRenderables(nullptr); }
  float X(int quad, int vertex) { return m_Quads[quad]->GetGfxGeometry()->m_pMorphTargets[0].m_pVerts[vertex].x; }

  std::unique_ptr<CGeometry> m_Quads[2];
  CNode m_Node;
};

// A flash text with one string, so what it shows can be read back.
struct ShownText {
  ShownText() {
    m_pString = Gfx2dObjectAlloc();
    Gfx2dObjectInit(m_pString, kGfx2dObjectString);
    m_Text.AddString(m_pString);
  }
  // The text lets go of its string first, and the string is freed after that. In the other order
  // the text would release its data while holding a freed string.
  ~ShownText() {
    m_Text.ReleaseData();
    Gfx2dObjectDestroyData(m_pString);
    Gfx2dObjectFree(m_pString);
  }
  std::string Get() const {
    std::string out;
    // Each UTF-16 unit is cut down to a char, which is enough for the ASCII texts used here. A
    // null text reads back as an empty string.
    for (const char16_t* c = Gfx2dStringGetText(m_pString); c && *c; ++c) out += static_cast<char>(*c);
    return out;
  }
  Gfx2dObject* m_pString;
  CKFlashText m_Text;
};

std::string Shown(const CText2d& text) {
  std::string out;
  for (const char16_t* c = text.GetText(); c && *c; ++c) out += static_cast<char>(*c);
  return out;
}

struct EventSidePanels : ::testing::Test {
  void SetUp() override {
    m_Manager.m_ppCompetitorNames = kNames;
    m_Manager.m_u32CompetitorNameCount = 6;
    // The two panels have different types, and a braced list in a range-for needs one common type,
    // hence the casts to the shared base.
    for (CKZqInGameZendraSide* panel : {static_cast<CKZqInGameZendraSide*>(&m_Left), static_cast<CKZqInGameZendraSide*>(&m_Right)})
      panel->m_pOwner = &m_Manager;
    // Pairs 1 and 2 are name texts on both panels. Pair 0 stays empty here because the gauge test
    // puts a scene node there.
    for (int pair : {1, 2}) {
      m_Left.m_aPairs[pair].m_pSecond = &m_LeftNames[pair];
      m_Right.m_aPairs[pair].m_pSecond = &m_RightNames[pair];
    }
    // On the left panel pairs 0 and 3 are the gauge nodes, so the third name text comes at pair 4.
    m_Left.m_aPairs[4].m_pSecond = &m_LeftNames[3];
  }
  void TearDown() override {
    // kNames is a constant array that the manager did not allocate, so the pointer is taken back
    // before the manager is destroyed.
    m_Manager.m_ppCompetitorNames = nullptr;
    m_Left.m_Elements2d.Free();
  }

  // Declared before the panels and therefore destroyed after them, since their m_pOwner points
  // here.
  PanelManager m_Manager;
  CKZqInGameZendraLeft m_Left;
  CKZqInGameZendraRight m_Right;
  CText2d m_LeftNames[4];  // 1, 2 and 3 used
  CText2d m_RightNames[3];
};

TEST_F(EventSidePanels, IdentityAndLists) {
  struct Case {
    CKZqInGameZendraSide* panel;
    TypeId type;
    const char* name;
    std::uint32_t pairs;
    std::uint8_t incoming, flash;
  };
  const Case cases[] = {{&m_Left, 28876, "Zendra Gauche", 5, 10, 14}, {&m_Right, 28940, "Zendra Droit", 3, 8, 11}};
  for (const Case& c : cases) {
    for (const TypeId type : {c.type, 4428u, 29452u, 12u}) EXPECT_TRUE(c.panel->IsKindOf(type)) << c.name << " " << type;
    EXPECT_STREQ(c.panel->GetName(), c.name);
    EXPECT_EQ(c.panel->GetScreenId(), 0);
    EXPECT_EQ(c.panel->GetPairCount(), c.pairs);
    EXPECT_EQ(c.panel->GetIncomingCount(), c.incoming);
    EXPECT_EQ(c.panel->GetFlashElementCount(), c.flash);
  }
}

TEST_F(EventSidePanels, OwnFieldsLoadInEveryModeWithTheSideAndACutRecordFails) {
  // Writes one gauge as four consecutive floats. With base 10 the panel must read width 10, second
  // value 11 and origin 13, so swapped fields give a visibly wrong number.
  auto gauge = [](kwn::KwnBytes& out, float base) { out.F32(base).F32(base + 1).F32(base + 2).F32(base + 3); };
  kwn::KwnBytes left;
  gauge(left, 10);
  gauge(left, 20);
  // The left record runs two gauges, a scale, two gauges, a scale and then the texture names. A
  // scale read at the wrong place would shift the gauges after it.
  left.F32(1.5f);
  gauge(left, 30);
  gauge(left, 40);
  left.F32(0.75f);
  for (int i = 0; i < 4; ++i) left.U16(0);  // four empty texture names
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(left.Take(), nullptr));
  ASSERT_EQ(m_Left.Load(&in.m_Stream, 1), 1) << "mode 1: no screen record before the fields";
  // Nothing left over means the load consumed exactly these fields, which would not hold if it
  // expected a screen record as well.
  EXPECT_EQ(in.m_Stream.GetRemaining(), 0);
  for (int k = 0; k < 4; ++k) {
    const game::CKGaugeRecord& g = m_Left.m_aGauges[k];
    EXPECT_FLOAT_EQ(g.m_fWidth, 10.0f * (k + 1)) << k;
    EXPECT_FLOAT_EQ(g.m_fValue1, 10.0f * (k + 1) + 1) << "kept as loaded";
    EXPECT_FLOAT_EQ(g.m_fOrigin, 10.0f * (k + 1) + 3) << k;
    EXPECT_EQ(g.m_u8Side, 0) << "the left panel's bars grow from the origin";
  }
  EXPECT_FLOAT_EQ(m_Left.m_afTextScales[0], 1.5f);
  EXPECT_FLOAT_EQ(m_Left.m_afTextScales[1], 0.75f);

  kwn::KwnBytes right;
  gauge(right, 50);
  gauge(right, 60);
  // The right record is shorter: two gauges, one scale and two texture names.
  right.F32(2.0f).U16(0).U16(0);
  playcore_test::ByteStream rin;
  ASSERT_TRUE(rin.Open(right.Take(), nullptr));
  ASSERT_EQ(m_Right.Load(&rin.m_Stream, 2), 1);
  EXPECT_EQ(rin.m_Stream.GetRemaining(), 0);
  EXPECT_FLOAT_EQ(m_Right.m_aGauges[1].m_fWidth, 60.0f);
  EXPECT_EQ(m_Right.m_aGauges[0].m_u8Side, 1);
  EXPECT_EQ(m_Right.m_aGauges[1].m_u8Side, 1);
  EXPECT_FLOAT_EQ(m_Right.m_afTextScales[0], 2.0f);

  kwn::KwnBytes cut;
  gauge(cut, 1);
  gauge(cut, 2);
  cut.F32(1.0f).U16(0);  // one texture name of two
  playcore_test::ByteStream cin;
  ASSERT_TRUE(cin.Open(cut.Take(), nullptr));
  EXPECT_EQ(m_Right.Load(&cin.m_Stream, 1), 0);
}

TEST_F(EventSidePanels, NamesComeFromTheCompetitorTable) {
  // A first argument of 1 is the update on entering the panel, and 0 is an ordinary frame. The
  // scales and the choice of the shown player depend on this difference.
  m_Left.OnUpdate(1, 0);
  m_Right.OnUpdate(1, 0);
  EXPECT_EQ(Shown(m_LeftNames[1]), "Ana") << "outside a competition team: competitor 0 on the left";
  EXPECT_EQ(Shown(m_LeftNames[2]), "Ana");
  EXPECT_EQ(Shown(m_LeftNames[3]), "Ana");
  EXPECT_EQ(Shown(m_RightNames[1]), "Bo") << "and competitor 1 on the right";

  m_Manager.m_bCompetition = true;
  // The hero numbers index the same table: 4 gives "Ed" for the left panel and 2 gives "Cy" for
  // the right one.
  m_Manager.m_u8HeroPlayer1 = 4;
  m_Manager.m_u8HeroPlayer2 = 2;
  m_Left.OnUpdate(0, 0);
  m_Right.OnUpdate(0, 0);
  EXPECT_EQ(Shown(m_LeftNames[1]), "Ed");
  EXPECT_EQ(Shown(m_RightNames[2]), "Cy");
  EXPECT_EQ(Shown(m_LeftNames[3]), "Ana") << "the shown player is chosen on entering, not every frame";

  m_Left.ShowPlayerGauge(0.0f, 0.0f, 0);
  EXPECT_EQ(Shown(m_LeftNames[3]), "Ana") << "changed on the next frame";
  m_Left.OnUpdate(0, 0);
  EXPECT_EQ(Shown(m_LeftNames[3]), "Cy") << "first = 0: the second player's name";
  m_Left.ShowPlayerGauge(0.0f, 0.0f, 1);
  m_Left.OnUpdate(0, 0);
  EXPECT_EQ(Shown(m_LeftNames[3]), "Ed");

  // The table has 6 entries, so 11 must not be looked up. "Cy" is still there from the earlier
  // update.
  m_Manager.m_u8HeroPlayer2 = 11;  // beyond the table: the text is left as it is
  m_Right.OnUpdate(0, 0);
  EXPECT_EQ(Shown(m_RightNames[1]), "Cy");
}

TEST_F(EventSidePanels, TextScalesGoToTheTwoDElementElseToTheText) {
  ASSERT_TRUE(m_Left.m_Elements2d.Allocate(2, 0));
  m_Left.m_Elements2d[0].m_pObject = &m_LeftNames[1];
  m_Left.m_Elements2d[1].m_pObject = &m_LeftNames[2];  // not a scaled text
  // Scale 0 belongs to name text 1 and scale 1 to name text 3. Text 1 has an element in the list
  // and text 3 has none, so one update covers both destinations.
  m_Left.m_afTextScales[0] = 1.5f;
  m_Left.m_afTextScales[1] = 0.5f;
  m_Left.OnUpdate(1, 0);
  EXPECT_FLOAT_EQ(m_Left.m_Elements2d[0].m_fBaseScale, 1.5f);
  EXPECT_FLOAT_EQ(m_LeftNames[1].m_afScale[0], 1.0f) << "the element takes it";
  EXPECT_FLOAT_EQ(m_LeftNames[3].m_afScale[0], 0.5f) << "name text 3 has no element";
  EXPECT_FLOAT_EQ(m_LeftNames[3].m_afScale[1], 0.5f);
  EXPECT_FLOAT_EQ(m_Left.m_Elements2d[1].m_fBaseScale, 1.0f);
  // Set back by hand so that an ordinary frame applying 0.5 again would be noticed.
  m_LeftNames[3].m_afScale[0] = 1.0f;
  m_Left.OnUpdate(0, 0);
  EXPECT_FLOAT_EQ(m_LeftNames[3].m_afScale[0], 1.0f) << "only on entering";
}

TEST_F(EventSidePanels, GaugesGrowFromTheOriginOnTheLeftAndShrinkTowardTheRightEnd) {
  playcore_test::GfxEngineScope gfx;
  GaugeNode a, b, right;
  m_Left.m_aPairs[0].m_pSecond = &a.m_Node;
  m_Left.m_aPairs[3].m_pSecond = &b.m_Node;
  m_Right.m_aPairs[0].m_pSecond = &right.m_Node;
  // The initialisers give the width first, the origin fourth and the side last. A left bar's end
  // is the origin plus width times ratio: 5 + 100 * 0 = 5 for bar 0, and 0 + 50 * 0.5 = 25 for bar
  // 1.
  m_Left.m_aGauges[0] = {100.0f, 0.0f, 0.0f, 5.0f, 0};
  m_Left.m_aGauges[1] = {50.0f, 0.0f, 0.0f, 0.0f, 0};
  m_Left.m_aGauges[2] = {10.0f, 0.0f, 0.0f, 0.0f, 0};
  m_Left.m_aGauges[3] = {20.0f, 0.0f, 0.0f, 0.0f, 0};
  m_Right.m_aGauges[0] = {100.0f, 0.0f, 0.0f, 5.0f, 1};
  m_Right.m_aGauges[1] = {100.0f, 0.0f, 0.0f, 0.0f, 1};

  m_Left.SetGauge(0.0f, 0.5f);
  EXPECT_FLOAT_EQ(a.X(0, 1), 5.0f) << "ratio 0: the bar ends at its origin";
  EXPECT_FLOAT_EQ(a.X(0, 2), 0.0f);
  EXPECT_FLOAT_EQ(a.X(1, 1), 25.0f) << "bar 1 with G1";
  // 11 is the starting x of vertex 1, that is 10 + 1, so SetGauge has not reached the second node.
  EXPECT_FLOAT_EQ(b.X(0, 1), 11.0f) << "node B untouched";

  m_Left.SetPlayerGauge(1.0f, 0.25f);
  // Width times ratio again: 10 * 1 = 10 for the first bar and 20 * 0.25 = 5 for the second.
  EXPECT_FLOAT_EQ(b.X(0, 2), 10.0f) << "node B's bars with G2 and G3";
  EXPECT_FLOAT_EQ(b.X(1, 2), 5.0f);

  m_Right.SetGauge(1.0f, 0.25f);
  // Side 1 measures backwards from the right end, so the left edge goes to -(100 * 1) = -100, and
  // with a quarter to -(100 * 0.25) = -25.
  EXPECT_FLOAT_EQ(right.X(0, 0), -100.0f) << "full: the whole width left of the right end";
  EXPECT_FLOAT_EQ(right.X(0, 1), 11.0f) << "side 1 moves vertices 0 and 3 only";
  EXPECT_FLOAT_EQ(right.X(1, 3), -25.0f) << "a quarter: the bar shrinks toward the right end";

  // These last calls have no expectation of their own: the test passes when a pair holding a text,
  // or nothing at all, is passed over without a crash.
  m_Right.m_aPairs[0].m_pSecond = &m_RightNames[1];  // not a node: skipped
  m_Right.SetGauge(0.0f, 0.0f);
  m_Right.m_aPairs[0].m_pSecond = nullptr;
  m_Right.SetGauge(0.0f, 0.0f);
}

TEST_F(EventSidePanels, ScoreMultiplierAndClearTextOnEachPanel) {
  ShownText leftScore, leftMultiplier, rightScore, rightMultiplier;
  m_Left.m_apFlash[CKZqInGameZendraLeft::kElementScoreText] = &leftScore.m_Text;
  m_Left.m_apFlash[CKZqInGameZendraLeft::kElementMultiplierText] = &leftMultiplier.m_Text;
  m_Right.m_apFlash[CKZqInGameZendraRight::kElementScoreText] = &rightScore.m_Text;
  m_Right.m_apFlash[CKZqInGameZendraRight::kElementMultiplierText] = &rightMultiplier.m_Text;

  m_Left.SetScore(-12);
  m_Left.SetMultiplier(3);
  m_Right.SetText("4/9");
  m_Right.SetMultiplier(12);
  EXPECT_EQ(leftScore.Get(), "-12");
  EXPECT_EQ(leftMultiplier.Get(), "x 3");
  EXPECT_EQ(rightScore.Get(), "4/9");
  EXPECT_EQ(rightMultiplier.Get(), "x 12");

  // ClearText empties element 10 on either panel, but that slot holds a different text on each, so
  // the test checks both the emptied text and the one that must stay.
  m_Right.ClearText();
  EXPECT_EQ(rightMultiplier.Get(), "") << "element 10 of the right panel is its multiplier";
  EXPECT_EQ(rightScore.Get(), "4/9");
  m_Left.ClearText();
  EXPECT_EQ(leftScore.Get(), "") << "element 10 of the left panel is its score";
  EXPECT_EQ(leftMultiplier.Get(), "x 3");

  m_Left.m_apFlash[CKZqInGameZendraLeft::kElementScoreText] = &m_LeftNames[1];  // not a flash text
  m_Left.SetScore(5);
  m_Right.m_apFlash[CKZqInGameZendraRight::kElementScoreText] = nullptr;
  m_Right.SetScore(5);
}

TEST_F(EventSidePanels, ShownGaugesMakeTheirNameOscillateUntilHidden) {
  ASSERT_TRUE(m_Left.m_Elements2d.Allocate(3, 0));
  m_Left.m_Elements2d[0].m_pObject = &m_LeftNames[3];
  m_Left.m_Elements2d[1].m_pObject = &m_LeftNames[1];
  m_Left.m_Elements2d[2].m_pObject = &m_LeftNames[3];  // found first: the list is searched from its end
  CKMenuElement2d& name3 = m_Left.m_Elements2d[2];
  CKMenuElement2d& name1 = m_Left.m_Elements2d[1];

  m_Left.ShowPlayerGauge(0.0f, 0.0f, 1);
  EXPECT_EQ(name3.m_u8Oscillate, 1);
  EXPECT_EQ(m_Left.m_Elements2d[0].m_u8Oscillate, 0);
  EXPECT_EQ(name1.m_u8Oscillate, 0);
  // A time other than zero is written first, so that hiding the gauge can be seen to reset it
  // along with the flag.
  name3.m_fTime = 2.0f;
  m_Left.HidePlayerGauge();
  EXPECT_EQ(name3.m_u8Oscillate, 0);
  EXPECT_FLOAT_EQ(name3.m_fTime, 0.0f);

  m_Left.ShowGauge(0.0f, 0.0f);
  EXPECT_EQ(name1.m_u8Oscillate, 1);
  name1.m_fTime = 1.0f;
  m_Left.HideGauge();
  EXPECT_EQ(name1.m_u8Oscillate, 0);
  EXPECT_FLOAT_EQ(name1.m_fTime, 0.0f);

  // This panel has no element list and no flash elements, so both calls must cope with finding
  // nothing.
  m_Right.ShowGauge(0.0f, 0.0f);  // no 2D elements, no flash elements: nothing to do
  m_Right.HideGauge();
}

TEST_F(EventSidePanels, HeldTexturesAreReleasedWithThePanel) {
  playcore_test::GfxEngineScope gfx;
  GfxTexture* texture = GfxTextureCreate(nullptr);
  ASSERT_NE(texture, nullptr);
  // Creation gives one reference and the three held slots add one each, which makes 4. Releasing
  // both panels must take back exactly those three.
  m_Right.m_apTextures[1] = GfxTextureAddRef(texture);
  m_Left.m_apTextures[0] = GfxTextureAddRef(texture);
  m_Left.m_apTextures[3] = GfxTextureAddRef(texture);
  ASSERT_EQ(texture->m_i32RefCount, 4);
  m_Left.ReleaseData();
  m_Right.ReleaseData();
  EXPECT_EQ(texture->m_i32RefCount, 1);
  EXPECT_EQ(m_Left.m_apTextures[3], nullptr);
  // The slots were set to null by the first release, so a second one finds nothing to give back
  // and the test's own reference survives.
  m_Left.ReleaseData();
  EXPECT_EQ(texture->m_i32RefCount, 1) << "released once";
  GfxTextureRelease(texture);
}

}  // namespace
