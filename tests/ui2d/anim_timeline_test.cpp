// Timelines and keyframe lists: stepping both ways, going to frames, seeking
// by time, committing, interpolation and the reads that must fail.

#include <gtest/gtest.h>

#include <vector>

#include "gfx/core/stream.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_anim_timeline.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"

namespace ui2dtest {
namespace {

// Checks how keyframe sets reach the objects of a seven-child scene. The fixture writes scene and
// animation bytes, reads them back through streams, then drives the timeline by step, frame or
// time. Changes travel in two stages: a timeline call records a set in the actors' states, and
// Gfx2dAnimActorsUpdate commits what was recorded to the scene objects, so a test has to update
// before it can see a new position. The scene is created first and destroyed last, because the
// actors are built from it and point at its objects.
constexpr std::int32_t kActors = 7;

class TimelineTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Open(200, 100);
    ui2dw::SceneObject root;
    ui2dw::SceneObject pick;
    pick.m_u32Type = 3;
    pick.m_Path = ui2dw::RectPathChunk(0, 0, 1, 1);
    for (std::int32_t i = 0; i < kActors; ++i) {
      // Depth equals the index, which the show test relies on: its change gives actor 2 depth 2,
      // the value that actor already has.
      pick.m_i32Depth = i;
      root.m_Children.push_back(pick);
    }
    GfxStream* stream = ReadStream(ui2dw::SceneBody(root, {}), false);
    m_pScene = Gfx2dSceneStreamRead(stream);
    CloseStream(stream);
    ASSERT_NE(m_pScene, nullptr);
    ASSERT_NE(Gfx2dAnimActorsCreate(&m_Actors, m_pScene), nullptr);
    Gfx2dAnimTimelineInit(&m_Timeline);
  }
  // Goes in the reverse order of SetUp, so the scene outlives the actors that refer to its
  // objects.
  void TearDown() override {
    Gfx2dAnimTimelineDestroy(&m_Timeline);
    Gfx2dAnimActorsDestroy(&m_Actors);
    Gfx2dSceneDestroy(m_pScene);
    Ui2dTest::TearDown();
  }
  // Destroys whatever the timeline held before reading, so one test can load several lists in
  // turn. The stream is closed whether or not the read succeeds.
  bool Read(const std::vector<ui2dw::KeyframeSet>& sets) {
    Gfx2dAnimTimelineDestroy(&m_Timeline);
    GfxStream* stream = ReadStream(ui2dw::AnimationBody(sets), false);
    const bool ok = Gfx2dAnimTimelineStreamRead(&m_Timeline, stream) != nullptr;
    CloseStream(stream);
    return ok;
  }
  // Set i, at time i / 10, moves actor i to x = i + 1.
  void ReadSevenSets() {
    std::vector<ui2dw::KeyframeSet> sets;
    for (std::int32_t i = 0; i < kActors; ++i) {
      ui2dw::Change c;
      c.m_u32Flags = kGfx2dChangeMatrix;
      c.m_u32Actor = static_cast<std::uint32_t>(i);
      // x = i + 1 gives each actor its own target from 1 to 7, distinct from the starting 0 and
      // from the parked -1.
      c.m_afPlace[0] = static_cast<float>(i + 1);
      sets.push_back({static_cast<float>(i) / 10.0f, 0, {c}});
    }
    ASSERT_TRUE(Read(sets));
    // Reset and one step leave the timeline on set 0 with its change recorded but not committed;
    // each caller starts from there.
    Gfx2dAnimTimelineReset(&m_Timeline, &m_Actors);
    Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, 1);
  }
  float X(std::int32_t actor) { return m_Actors.m_ppObjects[actor]->m_Local.pos.x; }
  // Writes the objects directly, bypassing the timeline. Without it, an actor moved by an earlier
  // update would still sit at i + 1 and be counted again by Moved().
  void ParkAll() {
    for (std::int32_t i = 0; i < kActors; ++i) m_Actors.m_ppObjects[i]->m_Local.pos.x = -1.0f;
  }
  // The actors the last update moved: x = i + 1; -1 for the others.
  std::vector<std::int32_t> Moved() {
    std::vector<std::int32_t> moved;
    // Exact float comparison works here because small whole numbers have exact float values.
    for (std::int32_t i = 0; i < kActors; ++i)
      if (X(i) == static_cast<float>(i + 1)) moved.push_back(i);
    return moved;
  }

  Gfx2dObject* m_pScene = nullptr;
  // Value-initialised, since gtest calls TearDown even when SetUp stops at a failed ASSERT, and
  // the destroy calls then need defined contents.
  Gfx2dAnimActors m_Actors{};
  Gfx2dAnimTimeline m_Timeline{};
};

TEST_F(TimelineTest, ApplyingRecordsAndOnlyAnUpdateCommits) {
  ReadSevenSets();
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 0);
  EXPECT_EQ(Gfx2dAnimTimelineGetNextFrame(&m_Timeline), 1);
  // Set 0 asks for x = 1, yet the object stays at 0 and only the pending flag shows the change.
  EXPECT_EQ(X(0), 0.0f);
  EXPECT_EQ(m_Actors.m_pStates[0].m_u32MatrixPending, 1u);
  EXPECT_TRUE(Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors));
  EXPECT_EQ(X(0), 1.0f);
  EXPECT_NE(m_Actors.m_ppObjects[0]->m_u32Flags & kGfx2dObjectMatrixChanged, 0u);
  EXPECT_EQ(m_Actors.m_pStates[0].m_u32Dirty, 0u);
}

TEST_F(TimelineTest, SeekingPastTheEndStopsAtTheLastSetAndAppliesEverySet) {
  ReadSevenSets();
  ParkAll();
  Gfx2dAnimTimelineSetTime(&m_Timeline, &m_Actors, 5.0f);
  // The request for 5.0 is cut to the last set's time, 6 / 10. The next frame is then 7, one past
  // the last index.
  EXPECT_FLOAT_EQ(Gfx2dAnimTimelineGetTime(&m_Timeline), 0.6f);
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 6);
  EXPECT_EQ(Gfx2dAnimTimelineGetNextFrame(&m_Timeline), 7);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  // Actor 0 is listed too: its change was recorded by ReadSevenSets and was still uncommitted when
  // ParkAll ran.
  EXPECT_EQ(Moved(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
  // And back by time: between sets 2 and 3.
  Gfx2dAnimTimelineSetTime(&m_Timeline, &m_Actors, 0.25f);
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 2);
  EXPECT_EQ(Gfx2dAnimTimelineGetNextFrame(&m_Timeline), 3);
  EXPECT_FLOAT_EQ(Gfx2dAnimTimelineGetTime(&m_Timeline), 0.25f);
}

TEST_F(TimelineTest, GoingBackToFrameZeroResetsAndReappliesTheFirstSetOnly) {
  ReadSevenSets();
  Gfx2dAnimTimelineGoToFrame(&m_Timeline, &m_Actors, 5);
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 5);
  // Commits sets 0 to 5 before parking, so what moves afterwards comes from the jump to frame 0.
  // Undoing the sets one by one would have moved actors 1 to 5 as well.
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  ParkAll();
  Gfx2dAnimTimelineGoToFrame(&m_Timeline, &m_Actors, 0);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_EQ(Moved(), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 0);
  Gfx2dAnimTimelineGoToFrame(&m_Timeline, &m_Actors, 99);  // past the end: the final set
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 6);
}

TEST_F(TimelineTest, SteppingBackTwoFromSetThreeAppliesThreeAndTwo) {
  ReadSevenSets();
  Gfx2dAnimTimelineGoToFrame(&m_Timeline, &m_Actors, 3);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  ParkAll();
  // A backward step applies the set it leaves: 3, then 2. The current frame ends at 1, while the
  // time is 0.2, that of set 2, the last one applied.
  EXPECT_EQ(Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, -2), 2);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_EQ(Moved(), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), 1);
  EXPECT_EQ(Gfx2dAnimTimelineGetNextFrame(&m_Timeline), 2);
  EXPECT_FLOAT_EQ(Gfx2dAnimTimelineGetTime(&m_Timeline), 0.2f);
  // Only sets 1 and 0 remain, so the return value is the 2 steps taken, not the 5 asked for.
  EXPECT_EQ(Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, -5), 2);  // stops before the first
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), -1);
}

TEST_F(TimelineTest, ShowChangesHideAndReSortOnlyWhenTheDepthDiffers) {
  ui2dw::Change hide;
  hide.m_u32Flags = kGfx2dChangeShow;
  hide.m_u32Actor = 2;
  hide.m_u32Visible = 0;
  hide.m_i32Depth = 2;  // unchanged
  ui2dw::Change deeper = hide;
  deeper.m_u32Actor = 3;
  deeper.m_u32Visible = 1;
  // Actor 3 was read with depth 3, so 40 is a real change and raises the scene's resort flag,
  // which hiding actor 2 left at 0.
  deeper.m_i32Depth = 40;
  ASSERT_TRUE(Read({{0.0f, 0, {hide}}, {1.0f, 0, {deeper}}}));
  Gfx2dAnimTimelineReset(&m_Timeline, &m_Actors);
  Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, 1);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_FALSE(Gfx2dObjectIsVisible(m_Actors.m_ppObjects[2]));
  EXPECT_EQ(m_pScene->m_Scene.m_u32Resort, 0u);
  Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, 1);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_EQ(m_Actors.m_ppObjects[3]->m_i32Depth, 40);
  EXPECT_EQ(m_pScene->m_Scene.m_u32Resort, 1u);
}

TEST_F(TimelineTest, InterpolationMovesOnceAtTheFirstUpdateAfterASet) {
  ui2dw::Change from, to;
  from.m_u32Flags = to.m_u32Flags = kGfx2dChangeMatrix | kGfx2dChangeMultiply;
  to.m_afPlace[0] = 10.0f;
  to.m_afMultiply[3] = 0.0f;
  ASSERT_TRUE(Read({{0.0f, 0, {from}}, {1.0f, 0, {to}}}));
  Gfx2dAnimTimelineSetInterpolate(&m_Timeline, true);
  Gfx2dAnimTimelineReset(&m_Timeline, &m_Actors);
  Gfx2dAnimTimelineStep(&m_Timeline, &m_Actors, 1);
  // A quarter of the way from 0 to 10 gives x = 2.5, and alpha falls from 1 towards 0 to 0.75.
  Gfx2dAnimTimelineAddTime(&m_Timeline, &m_Actors, 0.25f);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_FLOAT_EQ(X(0), 2.5f);
  EXPECT_FLOAT_EQ(m_Actors.m_ppObjects[0]->m_afMultiply[3], 0.75f);
  // The time is now 0.5, where a fresh interpolation would give 5.0; the expected 2.5 pins down
  // that it runs once per set.
  Gfx2dAnimTimelineAddTime(&m_Timeline, &m_Actors, 0.25f);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_FLOAT_EQ(X(0), 2.5f);  // stays until the next set
  Gfx2dAnimTimelineAddTime(&m_Timeline, &m_Actors, 0.5f);
  Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors);
  EXPECT_FLOAT_EQ(X(0), 10.0f);
}

TEST_F(TimelineTest, TimelineWithoutSetsDoesNothing) {
  ASSERT_TRUE(Read({}));
  Gfx2dAnimTimelineReset(&m_Timeline, &m_Actors);
  Gfx2dAnimTimelineSetTime(&m_Timeline, &m_Actors, 1.0f);
  Gfx2dAnimTimelineGoToFrame(&m_Timeline, &m_Actors, 2);
  EXPECT_FALSE(Gfx2dAnimActorsUpdate(&m_Timeline, &m_Actors));
  // Current -1 with next 0 is also the position before the first set of a filled timeline.
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&m_Timeline), -1);
  EXPECT_EQ(Gfx2dAnimTimelineGetNextFrame(&m_Timeline), 0);
}

TEST_F(TimelineTest, BadListsFailTheirRead) {
  ui2dw::Change outside;
  outside.m_u32Flags = kGfx2dChangeShow;
  // Valid actor indices are 0 to 6, so 7 is the first one outside. The read still succeeds; only
  // the separate fit check, which is given the actor count, rejects it.
  outside.m_u32Actor = kActors;
  ASSERT_TRUE(Read({{0.0f, 0, {outside}}}));
  EXPECT_FALSE(Gfx2dAnimTimelineFitsActors(&m_Timeline, kActors));
  ui2dw::Change morph;
  morph.m_u32Flags = kGfx2dChangeMorph;
  // Morph indices are range-checked too: with seven actors, 100 is refused and 1 accepted.
  morph.m_au32Morph[1] = 100;
  ASSERT_TRUE(Read({{0.0f, 0, {morph}}}));
  EXPECT_FALSE(Gfx2dAnimTimelineFitsActors(&m_Timeline, kActors));
  morph.m_au32Morph[1] = 1;
  ASSERT_TRUE(Read({{0.0f, 0, {morph}}}));
  EXPECT_TRUE(Gfx2dAnimTimelineFitsActors(&m_Timeline, kActors));

  ui2dw::Change offset;
  offset.m_u32Flags = kGfx2dChangeOffset;
  ui2dw::Bytes cut = ui2dw::AnimationBody({{0.0f, 0, {offset}}});
  // Takes four bytes off the end, so the last change is incomplete and the read has to return
  // null.
  cut.resize(cut.size() - 4);
  ui2dw::Bytes huge = ui2dw::AnimationBody({{0.0f, 0, {offset}}});
  // Whichever byte of the count this is, the count becomes at least 255 while the body holds a
  // single change.
  huge[4 + 4 + 12 + 8] = 0xFF;  // the change count
  for (const ui2dw::Bytes& body : {cut, huge}) {
    Gfx2dAnimTimelineDestroy(&m_Timeline);
    GfxStream* stream = ReadStream(body, false);
    EXPECT_EQ(Gfx2dAnimTimelineStreamRead(&m_Timeline, stream), nullptr);
    CloseStream(stream);
  }
}

}  // namespace
}  // namespace ui2dtest
