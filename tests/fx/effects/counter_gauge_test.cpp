// The counter gauge: the data's value rules and messages, the node it holds through the effect
// service, the fades, the pop and its clamp, records cut short, and an ambush zone's timer
// display.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/counter_gauge.h"
#include "fx/fx_service.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/mechanisms/counter_display.h"
#include "input_logic/counter.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/support/fx_table.h"

namespace {

struct GaugeClock : CKClock {
  explicit GaugeClock(float step) {
    Run();
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
};

class CounterGauge : public fxtest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    m_pPie = GeometryWithAtomic();
    m_pBack = GeometryWithAtomic();
    m_pPie->m_pExtraRef = m_pBack;
    m_pBranch = Make<CNode>();
    m_pBranch->SetRenderables(m_pPie);
    m_pNode = Make<CKCounterNodeFx>();
    m_pNode->m_pGaugeBranch = m_pBranch;
    m_Data.m_fMaximum = 10.0f;
    m_Data.m_fValue = 10.0f;
    m_Data.m_fFadeInTime = 1.0f;
    m_Data.m_fFadeOutTime = 1.0f;
    m_Data.m_ColourCurve.AddKey(0.0f, 0x800000FFu);  // r 255, alpha 0x80 at an empty gauge
    m_Data.m_ColourCurve.AddKey(1.0f, 0xFF00FF00u);  // g 255, opaque at a full one
    m_pFormerFx = g_pYellowPages->m_pSrvFx;
    g_pYellowPages->m_pSrvFx = &m_Service;
    m_Table.Add(CKCounterNodeFx::kTypeId, 0, m_pNode);
    ASSERT_TRUE(m_Table.LoadInto(&m_Service));
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvFx = m_pFormerFx;
    m_pBranch->SetRenderables(nullptr);
    if (CSGBranch* parent = m_pBranch->GetParent()) parent->RemoveChild(m_pBranch);
    EffectTest::TearDown();
  }
  void Run(std::uint32_t frames, float step = 0.25f) {
    GaugeClock clock(step);
    for (std::uint32_t i = 0; i < frames; ++i) m_pNode->Update(&clock);
  }
  std::uint32_t Alpha(const CGeometry* geometry) const { return geometry->GetColour() >> 24; }

  CGeometry* m_pPie = nullptr;
  CGeometry* m_pBack = nullptr;
  CNode* m_pBranch = nullptr;
  CKCounterNodeFx* m_pNode = nullptr;
  CKCounterFxData m_Data;
  CKSrvFx m_Service;
  CKService* m_pFormerFx = nullptr;
  playcore_test::FxTable m_Table;
};

TEST_F(CounterGauge, SetValueClampsAndTheFractionIsNeverANumberOutOfRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float m_fMaximum, m_fSet, m_fValue, m_fFraction;
  } rows[] = {
      {10.0f, 0.0f, 0.0f, 0.0f},  {10.0f, 10.0f, 10.0f, 1.0f}, {10.0f, -3.0f, 0.0f, 0.0f},
      {10.0f, 25.0f, 10.0f, 1.0f}, {10.0f, 2.5f, 2.5f, 0.25f},  {0.0f, 4.0f, 0.0f, 0.0f},
      {-2.0f, 4.0f, -2.0f, 0.0f},  // a maximum below 0 wins over 0
      {10.0f, nan, 0.0f, 0.0f},
  };
  for (const Row& r : rows) {
    m_Data.m_fMaximum = r.m_fMaximum;
    m_Data.SetValue(r.m_fSet);
    EXPECT_FLOAT_EQ(m_Data.m_fValue, r.m_fValue) << "max " << r.m_fMaximum << " set " << r.m_fSet;
    EXPECT_FLOAT_EQ(m_Data.GetFraction(), r.m_fFraction) << "max " << r.m_fMaximum << " set " << r.m_fSet;
  }
  // Without a node, add and subtract change nothing and pop nothing.
  m_Data.m_fMaximum = 10.0f;
  m_Data.SetValue(5.0f);
  m_Data.AddValue(2.0f);
  m_Data.SubtractValue(4.0f);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 5.0f);
  float amount = 3.0f;
  EXPECT_EQ(m_Data.HandleMessage(CKCounterFxData::kMsgAdd, &amount), 0);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 5.0f);
  EXPECT_EQ(m_Data.HandleMessage(CKCounterFxData::kMsgSetValue, &amount), 0);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 3.0f);
  EXPECT_EQ(m_Data.HandleMessage(0x1B07, nullptr), 1);
}

TEST_F(CounterGauge, TheDataHoldsItsNodeAndAddsSubtractsWithPops) {
  ASSERT_EQ(m_Data.AcquireNode(), 1);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  EXPECT_TRUE(m_pNode->IsTaken());
  EXPECT_EQ(m_pNode->GetOwner(), &m_Data);
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeIn);
  EXPECT_EQ(m_pBranch->GetParent(), g_pYellowPages->m_pSector0Root);
  // No second free node.
  CKCounterFxData other;
  EXPECT_EQ(other.AcquireNode(), 0);
  EXPECT_EQ(other.GetNode(), nullptr);
  m_Data.SetValue(5.0f);
  m_Data.AddValue(20.0f);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 10.0f);
  EXPECT_TRUE(m_pNode->IsPopping());
  m_Data.SubtractValue(20.0f);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 0.0f);
  // 0x1B06 refills only while a node is held.
  EXPECT_EQ(m_Data.HandleMessage(CKCounterFxData::kMsgRefill, nullptr), 0);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 10.0f);
  // The colour follows the fraction: full is green and opaque, empty red (the geometry's
  // colour keeps red in its first byte, as the drawn material colour reads it).
  Run(1);
  EXPECT_EQ(m_pPie->GetColour() & 0x00FFFFFFu, 0x0000FF00u);
  m_Data.SetValue(0.0f);
  Run(1);
  EXPECT_EQ(m_pPie->GetColour() & 0x00FFFFFFu, 0x000000FFu);
}

TEST_F(CounterGauge, FadesInHoldsAndFadesOutThenGivesTheNodeBack) {
  ASSERT_EQ(m_Data.AcquireNode(), 1);
  Run(1);
  EXPECT_EQ(m_pNode->GetAlpha(), 0);
  Run(2);
  EXPECT_EQ(m_pNode->GetAlpha(), 127);  // 0.5 s of 1 s, truncated
  EXPECT_EQ(Alpha(m_pBack), 127u);
  Run(3);
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kSteady);
  EXPECT_EQ(m_pNode->GetAlpha(), 255);
  EXPECT_FALSE(m_pBranch->GetFlags() & kSGFlagFrozen);
  m_Data.ReleaseNode();
  EXPECT_EQ(m_Data.GetNode(), nullptr);
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeOut);
  Run(2);
  EXPECT_EQ(m_pNode->GetAlpha(), 191);  // 255 - 63.75, truncated
  EXPECT_TRUE(m_pNode->IsTaken()) << "still fading";
  Run(3);
  EXPECT_EQ(m_pNode->GetAlpha(), 0);
  EXPECT_FALSE(m_pNode->IsTaken());
  EXPECT_TRUE(m_pNode->IsIdle());
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kNoState);
  EXPECT_EQ(m_pBranch->GetParent(), nullptr);
  // The node is free again.
  EXPECT_EQ(m_Data.AcquireNode(), 1);
}

TEST_F(CounterGauge, ZeroFadeTimesEndOnTheNextUpdate) {
  m_Data.m_fFadeInTime = 0.0f;
  m_Data.m_fFadeOutTime = 0.0f;
  ASSERT_EQ(m_Data.AcquireNode(), 1);
  Run(1);
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kSteady);
  EXPECT_EQ(m_pNode->GetAlpha(), 255);
  m_Data.ReleaseNode();
  Run(1);
  EXPECT_TRUE(m_pNode->IsIdle());
  EXPECT_FALSE(m_pNode->IsTaken());
}

TEST_F(CounterGauge, StartingAgainGivesTheHeldNodeBackFirst) {
  ASSERT_EQ(m_Data.AcquireNode(), 1);
  Run(5);
  // 0x1B01 with no scene node: the value refilled, the held node fading out.
  m_Data.m_fValue = 2.0f;
  EXPECT_EQ(m_Data.HandleMessage(CKCounterFxData::kMsgStartOn, nullptr), 0);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 10.0f);
  EXPECT_EQ(m_Data.GetNode(), nullptr);
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeOut);
  Run(5);
  EXPECT_FALSE(m_pNode->IsTaken()) << "not taken for ever";
  // 0x1B01 with a scene node anchors the gauge there and takes the node again.
  CSGMovable* anchor = Make<CNode>();
  CKMatrix place = *anchor->GetModellingMatrix();
  place.pos = {3.0f, 1.0f, -2.0f};
  anchor->SetMatrix(&place);
  CKObject* parameter = anchor;
  m_Data.m_u8Flags = CKCounterFxData::kFlagFollow;
  m_Data.m_fHeightOffset = 0.5f;
  EXPECT_EQ(m_Data.HandleMessage(CKCounterFxData::kMsgStartOn, &parameter), 0);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  const CKMatrix* at = m_pBranch->GetModellingMatrix();
  EXPECT_FLOAT_EQ(at->pos.x, 3.0f);
  EXPECT_FLOAT_EQ(at->pos.y, 1.5f);
  EXPECT_FLOAT_EQ(at->pos.z, -2.0f);
}

TEST_F(CounterGauge, ThePopScaleIsClampedToZeroAndTen) {
  m_Data.m_fBaseScale = 2.0f;
  m_pNode->m_fPopDuration = 1.0f;
  CKCounterNodeFx::PopKey keys[2] = {{0.0f, 30.0f}, {1.0f, 30.0f}};
  m_pNode->m_pPopKeys = static_cast<CKCounterNodeFx::PopKey*>(std::malloc(sizeof(keys)));
  std::memcpy(m_pNode->m_pPopKeys, keys, sizeof(keys));
  m_pNode->m_u32PopKeyCount = 2;
  ASSERT_EQ(m_Data.AcquireNode(), 1);
  m_Data.Refresh();
  Run(1);
  EXPECT_FLOAT_EQ(m_pNode->GetScale(), 10.0f);
  m_pNode->m_pPopKeys[0].m_fOffset = m_pNode->m_pPopKeys[1].m_fOffset = -30.0f;
  Run(1);
  EXPECT_FLOAT_EQ(m_pNode->GetScale(), 0.0f);
  Run(3);  // the pop is over
  EXPECT_FALSE(m_pNode->IsPopping());
  EXPECT_FLOAT_EQ(m_pNode->GetScale(), 2.0f);
  // The pop curve: interpolated between keys, the last key's offset past them, 0 beyond 1.
  m_pNode->m_pPopKeys[0] = {0.0f, 0.0f};
  m_pNode->m_pPopKeys[1] = {0.5f, 4.0f};
  EXPECT_FLOAT_EQ(m_pNode->EvaluatePop(0.25f), 2.0f);
  EXPECT_FLOAT_EQ(m_pNode->EvaluatePop(0.75f), 4.0f);
  EXPECT_FLOAT_EQ(m_pNode->EvaluatePop(1.5f), 0.0f);
}

TEST_F(CounterGauge, RecordsCutShortOrWithTooManyPopKeysFail) {
  kwn::KwnBytes data;
  data.U32(CKFxData::kSaveMark).U8(0).NullRef().F32(1.0f).F32(2.0f).F32(3.0f).F32(8.0f).F32(0.5f).F32(0.5f);
  data.F32(1.0f).U32(1).U32(3).F32(0.0f).U32(0xFF0000FFu);  // the curve claims three keys, holds one
  CKCounterFxData cut;
  EXPECT_EQ(LoadRecord(&cut, data.Take()), 0);

  kwn::KwnBytes whole;
  whole.U32(CKFxData::kSaveMark).U8(0).NullRef().F32(1.0f).F32(2.0f).F32(3.0f).F32(8.0f).F32(0.5f).F32(0.5f);
  whole.F32(1.0f).U32(1).U32(1).F32(0.0f).U32(0xFF0000FFu).F32(1.5f).F32(2.0f).F32(20.0f).U8(1);
  CKCounterFxData loaded;
  ASSERT_EQ(LoadRecord(&loaded, whole.Take()), 1);
  EXPECT_FLOAT_EQ(loaded.m_fValue, 8.0f) << "starts full";
  EXPECT_FLOAT_EQ(loaded.m_fFarDistance, 20.0f);
  EXPECT_EQ(loaded.m_u8Flags, 1);

  kwn::KwnBytes node;
  node.NullRef().NullRef().NullRef().NullRef();  // scene object, branch, two particle nodes
  node.ShortString("").ShortString("");          // no textures
  node.U32(0x10000000u).F32(0.0f).F32(1.0f);      // a key count far beyond the record
  CKCounterNodeFx big;
  EXPECT_EQ(LoadRecord(&big, node.Take()), 0);
  EXPECT_EQ(big.m_pPopKeys, nullptr);
}

// ---- the counter with display ----------------------------------------------------------------------------------

class CounterDisplay : public CounterGauge {
 protected:
  void SetUp() override {
    CounterGauge::SetUp();
    kwn::KwnBytes time;
    time.F32(10.0f).U32(0).U32(0).U32(0);  // 10 s, no loop limit, no events
    ASSERT_EQ(LoadRecord(&m_Time, time.Take()), 1);
    kwn::KwnBytes integer;
    integer.U32(2).U32(0).U32(8).U32(0).U32(0).U32(0).U32(0);  // start 2, 0 to 8
    ASSERT_EQ(LoadRecord(&m_Integer, integer.Take()), 1);
  }
  void Use(CKObject* counter, std::uint32_t kind) {
    m_Display.m_pCounter = counter;
    m_Display.m_u32CounterKind = kind;
    m_Display.m_pGauge = &m_Data;
    ASSERT_EQ(m_Display.AfterLoad(kModeLevel), 1);
    m_Display.OnStart();
  }
  void Frame() {
    GaugeClock clock(0.25f);
    m_Display.Update(&clock);
    m_pNode->Update(&clock);
  }
  CKTimeCounter m_Time;
  CKIntegerCounter m_Integer;
  CKHkCounterWithDisplay m_Display;
};

TEST_F(CounterDisplay, ATimeCounterRunsWhileShownAndNeverPops) {
  Use(&m_Time, CKHkCounterWithDisplay::kTimeCounter);
  EXPECT_FLOAT_EQ(m_Data.m_fMaximum, 10.0f) << "the gauge's maximum is the counter's target";
  EXPECT_EQ(m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr), 0);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  EXPECT_TRUE(m_Time.IsRunning());
  for (int i = 0; i < 4; ++i) {
    m_Time.Add(1.0f);
    Frame();
    EXPECT_FALSE(m_pNode->IsPopping());
  }
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 4.0f);
  EXPECT_FLOAT_EQ(m_Data.GetFraction(), 0.4f);
  // Showing again keeps the node; hiding gives it back and stops the counter.
  m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr);
  EXPECT_EQ(m_Data.GetNode(), m_pNode);
  EXPECT_EQ(m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgHide, nullptr), 0);
  EXPECT_EQ(m_Data.GetNode(), nullptr);
  EXPECT_FALSE(m_Time.IsRunning());
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeOut);
  m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgHide, nullptr);  // nothing held: nothing changes
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeOut);
  // A restart hides the gauge and stops the counter.
  m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr);
  for (int i = 0; i < 8; ++i) Frame();
  m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr);
  ASSERT_NE(m_Data.GetNode(), nullptr);
  m_Display.OnRestart();
  EXPECT_EQ(m_Data.GetNode(), nullptr);
  EXPECT_FALSE(m_Time.IsRunning());
  EXPECT_EQ(m_Display.ExecuteCommand(nullptr), 1);
  EXPECT_EQ(m_Display.BindCondition(nullptr, 0), 1);
  EXPECT_EQ(m_Display.HandleMessage(0x998, nullptr), 1);
}

TEST_F(CounterDisplay, AnIntegerCounterPopsOncePerChange) {
  Use(&m_Integer, CKHkCounterWithDisplay::kIntegerCounter);
  EXPECT_FLOAT_EQ(m_Data.m_fMaximum, 8.0f);
  m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  m_pNode->m_fPopDuration = 0.5f;
  // The last value is taken before the start's reset: the reset's move to the start value is a
  // change, shown once.
  Frame();
  EXPECT_TRUE(m_pNode->IsPopping());
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(m_pNode->IsPopping());
  m_Integer.Add(3);
  m_Display.Update(nullptr);
  EXPECT_TRUE(m_pNode->IsPopping());
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 5.0f);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(m_pNode->IsPopping()) << "one pop per change";
  m_Integer.Subtract(1);
  m_Display.Update(nullptr);
  EXPECT_TRUE(m_pNode->IsPopping());
  // On stop the node is given back.
  EXPECT_TRUE(m_Display.OnStop());
  EXPECT_EQ(m_Data.GetNode(), nullptr);
}

TEST_F(CounterDisplay, ACounterNotOfItsKindsClassOrAnotherKindShowsNothing) {
  struct Row {
    CKObject* m_pCounter;
    std::uint32_t m_u32Kind;
  } rows[] = {{&m_Integer, 0}, {&m_Time, 1}, {&m_Time, 2}, {nullptr, 0}};
  for (const Row& r : rows) {
    Use(r.m_pCounter, r.m_u32Kind);
    EXPECT_FLOAT_EQ(m_Data.m_fMaximum, 0.0f);
    EXPECT_EQ(m_Display.HandleMessage(CKHkCounterWithDisplay::kMsgShow, nullptr), 0);
    EXPECT_EQ(m_Data.GetNode(), nullptr) << "kind " << r.m_u32Kind;
    EXPECT_FLOAT_EQ(m_Display.GetCounterValue(), 0.0f);
    EXPECT_FALSE(m_Time.IsRunning());
  }
}

// An ambush zone's timer display: the gauge follows the enemy that sprang the ambush, shows the
// ambush time's share of the duration while it runs (not while paused), and gives its node back
// when the time is up; an ambusher leaving gives it back too. A display reference of another
// class shows nothing.
TEST_F(CounterGauge, AnAmbushDrivesTheZonesTimerDisplay) {
  CKZqFightZoneCpnt cpnt;
  cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZoneAmbush;
  cpnt.m_pTimerDisplay = &m_Data;
  cpnt.m_fAmbushDuration = 2.0f;
  CKGrpZqEnemy group;
  group.m_pComponent = &cpnt;
  CKHkZqEnemy enemy;
  CNode* enemyNode = Make<CNode>();
  enemy.m_pNode = enemyNode;
  m_Data.m_fMaximum = 1.0f;
  m_Data.m_fValue = 1.0f;

  group.TriggerAmbush(&enemy);
  EXPECT_TRUE(group.IsAmbushTriggered());
  EXPECT_EQ(m_Data.GetNode(), m_pNode);
  EXPECT_EQ(m_Data.m_pAnchor, enemyNode);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 0.0f) << "no ambush time yet";
  GaugeClock frame(0.5f);
  group.Update(&frame);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 0.25f);
  group.m_u8AmbushPause = 1;
  group.Update(&frame);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 0.25f) << "paused";
  group.m_u8AmbushPause = 0;
  for (int i = 0; i < 3; ++i) group.Update(&frame);
  EXPECT_FLOAT_EQ(m_Data.m_fValue, 1.0f);
  EXPECT_EQ(m_Data.GetNode(), m_pNode);
  group.Update(&frame);
  EXPECT_EQ(m_Data.GetNode(), nullptr) << "the time is up";
  EXPECT_TRUE(group.IsZoneRunning());
  EXPECT_EQ(m_pNode->GetState(), CKCounterNodeFx::kFadeOut);
  Run(8);
  EXPECT_FALSE(m_pNode->IsTaken());

  // Sprung again (a node still held goes back first), then an ambusher leaves.
  CKGrpSquad ambushers;
  cpnt.m_pAmbushSquad = &ambushers;
  enemy.m_pSquad = &ambushers;
  group.m_u32ZoneFlags = 0;
  group.TriggerAmbush(&enemy);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  group.TriggerAmbush(&enemy);
  EXPECT_EQ(m_Data.GetNode(), nullptr) << "the one node is fading out: none free";
  Run(8);
  group.TriggerAmbush(&enemy);
  ASSERT_EQ(m_Data.GetNode(), m_pNode);
  cpnt.CountKill(&enemy);
  EXPECT_EQ(m_Data.GetNode(), nullptr);

  // Another class as the display: the timer runs, nothing is shown.
  CKIntegerCounter notAGauge;
  cpnt.m_pTimerDisplay = &notAGauge;
  EXPECT_EQ(cpnt.GetTimerDisplay(), nullptr);
  Run(8);
  group.m_u32ZoneFlags = 0;
  group.m_fAmbushTime = 0.0f;
  group.TriggerAmbush(&enemy);
  group.Update(&frame);
  EXPECT_FLOAT_EQ(group.m_fAmbushTime, 0.5f);
  EXPECT_EQ(m_Data.GetNode(), nullptr);
  EXPECT_FALSE(m_pNode->IsTaken());
}

}  // namespace
