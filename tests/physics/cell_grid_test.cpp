// Walkability grids: cell lookup, packing, costs, free cells and points,
// lines, corridors, smoothing and marking, on small grids drawn as text
// (row z = 0 first; '.' kind 0, '#' a wall, 'o' an obstacle).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "physics/navigation/cell_grid.h"
#include "tests/support/navigation_writer.h"

namespace {

// One grid that the tests refill through Draw. Cells are one unit wide and start at the origin, so
// cell (x, z) covers x to x + 1 and z to z + 1.
struct GridTest : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    // The cell size and the cost table live outside the grid and outlast a test: one test ends
    // with a size of 1e-6, another with a different mover's costs. Setting both here keeps the
    // tests independent of their order.
    SetCellSize(1.0f);
    SetCellCostsForMover(2);  // kind 0 passable, as the fixtures draw it
  }
  void TearDown() override {
    // The grid is a member, destroyed only after TearDown returns, so its cells are given back
    // here while the engine is still up.
    m_Grid.ReleaseCells();
    ShutdownEngineCore();
  }

  bool Load(const kwn::Bytes& bytes) {
    // The block is given a pointer into this copy, so the copy is declared first and outlives both
    // the block and the stream.
    kwn::Bytes data = bytes;
    CKMemoryBlock block;
    block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    if (!in.Open(&block, 0, 0)) return false;
    const bool loaded = m_Grid.Load(&in);
    in.Close();
    return loaded;
  }
  void Draw(const std::vector<std::string>& rows, float y = 0.0f) {
    kwn::KwnBytes out;
    kwn::WriteGrid(out, kwn::GridFromText({0.0f, y, 0.0f}, 1.0f, 2.0f, rows));
    ASSERT_TRUE(Load(out.Take()));
  }
  // Shows obstacle bits only: a wall is kind 7, without bit 8, and comes out as '.'. GetCell
  // applies the current mask, so after SetMask(true) obstacles would vanish from the picture too.
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows;
    for (std::uint32_t z = 0; z < m_Grid.m_u8Height; ++z) {
      std::string row;
      for (std::uint32_t x = 0; x < m_Grid.m_u8Width; ++x) row += (m_Grid.GetCell(x, z) & 8) ? 'o' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  // Takes z before y, unlike CKVector3: P(1.2f, 1.7f, 3.0f) has z = 1.7 and height 3.
  static CKVector3 P(float x, float z, float y = 0.0f) { return CKVector3{x, y, z}; }

  CKCellGrid m_Grid;
};

TEST_F(GridTest, CellOfFoldsTheFarEdgesAndClampsPointsOutside) {
  // Four columns by three rows, so the far edges are x = 4 and z = 3. Rounding down alone would
  // give column 4 there, one past the last. Points outside are clamped on each axis by itself:
  // (-5, 9) becomes cell (0, 2).
  Draw({"....", "....", "...."});
  struct Case {
    CKVector3 p;
    int x, z;
  } const cases[] = {
      {P(0.0f, 0.0f), 0, 0}, {P(3.99f, 2.5f), 3, 2}, {P(4.0f, 1.5f), 3, 1},  // far x edge
      {P(1.5f, 3.0f), 1, 2},                                                 // far z edge
      {P(-5.0f, 9.0f), 0, 2}, {P(40.0f, -0.5f), 3, 0},                       // outside: clamped
  };
  for (const Case& c : cases) {
    const CKCell cell = m_Grid.CellOf(c.p);
    EXPECT_EQ(cell.x, c.x) << c.p.x << ", " << c.p.z;
    EXPECT_EQ(cell.z, c.z) << c.p.x << ", " << c.p.z;
  }
  const CKVector3 centre = m_Grid.CellCentre(3, 2);
  EXPECT_FLOAT_EQ(centre.x, 3.5f);
  EXPECT_FLOAT_EQ(centre.y, 0.01f);
  EXPECT_FLOAT_EQ(centre.z, 2.5f);
}

TEST_F(GridTest, PackingMaskAndCosts) {
  Draw({"...", "..."});  // six cells, three bytes
  // Two cells share a byte, numbered row by row: cell (x, z) has index z * 3 + x, so (2, 1) is
  // index 5 and falls in byte 5 / 2 = 2.
  m_Grid.SetCell(0, 0, 5);
  m_Grid.SetCell(1, 0, 3);
  m_Grid.SetCell(2, 1, 127);  // the wall cost is stored as the wall kind
  EXPECT_EQ(m_Grid.m_pCells[0], 0x53) << "index 0 in the high nibble, index 1 in the low";
  EXPECT_EQ(m_Grid.m_pCells[2], 0x07) << "index 5, odd: the low nibble of byte 2";
  EXPECT_EQ(m_Grid.GetCell(2, 1), 7);
  EXPECT_TRUE(m_Grid.IsCellBlocked(2, 1));

  // An obstacle on kind 1 walks with mask 247 and blocks with 255.
  m_Grid.SetCell(0, 1, 1);
  // An obstacle is bit 8 added to the kind, 1 + 8 = 9, so the kind beneath survives. Mask 247
  // drops the bit and gives cost 1; mask 255 keeps it and gives cost 255.
  m_Grid.SetCellObstacle(0, 1, true);
  m_Grid.SetMask(true);
  EXPECT_EQ(m_Grid.GetCell(0, 1), 1);
  EXPECT_EQ(m_Grid.GetCost(0, 1), 1);
  m_Grid.SetMask(false);
  EXPECT_EQ(m_Grid.GetCell(0, 1), 9);
  EXPECT_EQ(m_Grid.GetCost(0, 1), 255);
  m_Grid.SetCellObstacle(0, 1, false);
  EXPECT_EQ(m_Grid.GetCell(0, 1), 1);

  // Each row holds a mover kind and the costs expected for cell kinds 0, 4 and 5. The rows share
  // one table, so their order is part of the test: with mover 0 ahead of mover 4, kind 5 would
  // still cost the 127 that mover 2 left.
  struct Case {
    std::uint32_t kind;
    std::uint8_t e0, e4, e5;
  } const movers[] = {{1, 127, 1, 127}, {2, 1, 127, 127}, {4, 1, 127, 1}, {7, 1, 127, 1}, {0, 1, 127, 1}};
  for (const Case& c : movers) {  // 7 and 0 keep what kind 4 set
    SetCellCostsForMover(c.kind);
    EXPECT_EQ(CellCostTable[0], c.e0) << "kind " << c.kind;
    EXPECT_EQ(CellCostTable[4], c.e4) << "kind " << c.kind;
    EXPECT_EQ(CellCostTable[5], c.e5) << "kind " << c.kind;
  }
  EXPECT_EQ(CellCostTable[6], 6);
  EXPECT_TRUE(IsBlockedCellCost(127));
  EXPECT_TRUE(IsBlockedCellCost(255));
  EXPECT_FALSE(IsBlockedCellCost(126));
}

TEST_F(GridTest, RecordsBeyondTheLimitsFailTheLoad) {
  kwn::KwnBytes big;
  kwn::GridRecord record;
  // 101 by 100 is 10,100 cells, just over the limit. The box maximum matches that count at cell
  // size 1.
  record.max = {101.0f, 1.0f, 100.0f};
  record.width = 101;
  record.height = 100;
  kwn::WriteGrid(big, record);
  EXPECT_FALSE(Load(big.Take())) << "more than 10,000 cells";

  kwn::KwnBytes cut;
  kwn::WriteGrid(cut, kwn::GridFromText({0, 0, 0}, 1.0f, 1.0f, {"...", "...", "..."}));
  kwn::Bytes bytes = cut.Take();
  ASSERT_EQ(bytes.size(), 26u + 5u) << "nine cells take five bytes";
  bytes.pop_back();
  EXPECT_FALSE(Load(bytes)) << "cell bytes cut off";
  // A failed load leaves a null cell pointer rather than a partly filled grid.
  EXPECT_EQ(m_Grid.m_pCells, nullptr);
}

// The grid's box must hold no more cells of the level's size than the grid has: a tiny size would
// make every line walked across the grid take millions of steps.
TEST_F(GridTest, ACellSizeTooSmallForTheBoxIsRefused) {
  kwn::KwnBytes out;
  kwn::WriteGrid(out, kwn::GridFromText({0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, {"....", "....", "...."}));
  const kwn::Bytes grid = out.Take();
  // The box is 4 by 3. At 0.8, 4 / 0.8 is 5, one more than the four columns, and the grid still
  // loads; at 0.5 it is 8 and the load is refused. A larger size needs fewer cells and passes.
  struct Case {
    float size;
    bool loads;
  } const cases[] = {{1.0f, true}, {2.0f, true}, {0.8f, true} /* within the far edge's cell */, {0.5f, false},
                     {1e-6f, false}};
  for (const Case& c : cases) {
    SetCellSize(c.size);
    EXPECT_EQ(Load(grid), c.loads) << c.size;
    // A refusal also has to drop the grid of the case before: 0.8 loads, and the 0.5 case then
    // expects null.
    EXPECT_EQ(m_Grid.m_pCells != nullptr, c.loads) << c.size;
  }
}

// Ends far off the grid: the walk is clipped to the grid, its row found where the line enters it
// (a float walk from far away drifts off the line or never arrives), and the answers are those of
// the cells the line crosses.
TEST_F(GridTest, LinesAndCorridorsFromFarOffAnswerTheCellsTheyCross) {
  Draw({"......", "..#...", "......"});
  // The wall is cell (2, 1). The slope's row follows from its near end: z is 1.8 at x = 5.5 and
  // falls 0.1 per cell, so it is 1.5 at x = 2.5, inside the wall; from 2.9 it is 2.6, one row past
  // it. An int32 ends near 2.1e9, so 3e9 has no cell number.
  struct Case {
    const char* name;
    CKVector3 a, b;
    bool clear;
  } const cases[] = {
      {"along x from far west", P(-1e8f, 1.5f), P(5.5f, 1.5f), false},
      {"beside the wall from far west", P(-1e8f, 0.5f), P(5.5f, 0.5f), true},
      {"across, both ends beyond the int32 range", P(-3e9f, 1.5f), P(3e9f, 1.5f), false},
      // The line through (2.5, 1.5) climbing 1 in 10 from a start 1e8 cells west.
      {"a slope from far west", P(-1e8f, 1.5f - 1e7f - 0.25f), P(5.5f, 1.8f), false},
      {"the slope a row higher misses the wall", P(-1e8f, 2.6f - 1e7f - 0.25f), P(5.5f, 2.9f), true},
      {"along z from far south", P(2.5f, -1e8f), P(2.5f, 2.5f), false},
      {"wholly beyond the grid", P(1e8f, 1.5f), P(3e9f, 1.5f), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_Grid.IsLineClear(c.a, c.b, CKCellGrid::kModeBlocked), c.clear) << c.name;
    EXPECT_EQ(m_Grid.IsLineClear(c.b, c.a, CKCellGrid::kModeBlocked), c.clear) << c.name << ", reversed";
    EXPECT_EQ(m_Grid.IsCorridorClear(c.a, c.b, 0.1f, CKCellGrid::kModeBlocked), c.clear) << c.name << ", corridor";
    EXPECT_EQ(m_Grid.IsCorridorClear(c.b, c.a, 0.1f, CKCellGrid::kModeBlocked), c.clear)
        << c.name << ", corridor reversed";
  }
}

TEST_F(GridTest, NearestFreeCell) {
  // A free cell answers with its centre at height 0.01; a search from a blocked cell keeps the
  // point's own height, such as 0.4. From (2.9, 2.5) the centre at x = 3.5 is 0.6 away and beats
  // the one at 1.5, which is 1.4 away.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    CKVector3 point;
    bool found;
    CKVector3 expected;
  } const cases[] = {
      {"free cell", {".....", ".....", "..#..", ".....", "....."}, P(1.2f, 1.7f, 3.0f), true, P(1.5f, 1.5f, 0.01f)},
      {"blocked cell", {".....", ".....", "..#..", ".....", "....."}, P(2.9f, 2.5f, 0.4f), true, P(3.5f, 2.5f, 0.4f)},
      {"tie keeps the first in ring order",
       {".....", ".....", "..#..", ".....", "....."},
       P(2.5f, 2.5f, 0.01f),
       true,
       P(2.5f, 1.5f, 0.01f)},
      {"second ring", {"..#..", ".###.", "#####", ".###.", "....."}, P(2.5f, 2.5f), true, P(2.5f, 4.5f)},
      {"all blocked", {"###", "###"}, P(1.5f, 0.5f), false, P(0, 0)},
  };
  for (const Case& c : cases) {
    Draw(c.rows);
    CKVector3 out{9, 9, 9};
    ASSERT_EQ(m_Grid.FindNearestFreeCell(c.point, &out), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_FLOAT_EQ(out.x, c.expected.x) << c.name;
    EXPECT_FLOAT_EQ(out.y, c.expected.y) << c.name;
    EXPECT_FLOAT_EQ(out.z, c.expected.z) << c.name;
  }
}

TEST_F(GridTest, NearestFreePointKeepsTheRadiusFromBlockedCells) {
  // The radius is 0.3 and cell (1, 1) ends at 2. A blocked neighbour in x pushes the point back to
  // 2 - 0.3 - 0.001 = 1.699. A blocked diagonal pushes it away from the corner (2, 2) until it is
  // 0.301 off, which is 0.212836 on each axis.
  struct Case {
    const char* name;
    CKVector3 point;
    std::vector<std::string> rows;
    CKVector3 expected;
  } const cases[] = {
      {"inside the core", P(1.5f, 1.4f), {"...", "...", "..."}, P(1.5f, 1.4f, 0.01f)},
      {"blocked x neighbour", P(1.95f, 1.5f), {"...", "..#", "..."}, P(1.699f, 1.5f, 0.01f)},
      {"free x neighbour", P(1.95f, 1.5f), {"...", "...", "..."}, P(1.95f, 1.5f, 0.01f)},
      {"blocked diagonal", P(1.95f, 1.95f), {"...", "...", "..#"}, P(1.787164f, 1.787164f, 0.01f)},
  };
  for (const Case& c : cases) {
    Draw(c.rows);
    CKVector3 out;
    ASSERT_TRUE(m_Grid.FindNearestFreePoint(c.point, &out, 0.3f)) << c.name;
    EXPECT_NEAR(out.x, c.expected.x, 1e-4f) << c.name;
    EXPECT_NEAR(out.y, c.expected.y, 1e-4f) << c.name;
    EXPECT_NEAR(out.z, c.expected.z, 1e-4f) << c.name;
  }
}

TEST_F(GridTest, LinesWalkTheCellsTheyCross) {
  // In the two cases with the wall at (0, 1) the line climbs 1 in 3. From (0.2, 0.8) it reaches z
  // = 1 at x = 0.8, still in column 0, and so crosses the wall; from (0.2, 0.5) it gets there at x
  // = 1.7, past it.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    CKVector3 a, b;
    bool clear;
  } const cases[] = {
      {"through a wall", {"......", "..#...", "......"}, P(0.5f, 0.5f), P(5.5f, 2.5f), false},
      {"beside it", {"......", "..#...", "......"}, P(0.5f, 2.5f), P(5.5f, 2.5f), true},
      {"along z", {"......", "..#...", "......"}, P(2.5f, 0.2f), P(2.6f, 2.5f), false},
      {"inside one blocked cell", {"......", "..#...", "......"}, P(2.2f, 1.2f), P(2.8f, 1.9f), true},
      {"the cell passed as the row changes", {"....", "#...", "...."}, P(0.2f, 0.8f), P(3.8f, 2.0f), false},
      {"a row lower", {"....", "#...", "...."}, P(0.2f, 0.5f), P(3.8f, 1.7f), true},
      {"cells outside never fail", {"...", "...", "..."}, P(-3.0f, 1.5f), P(5.0f, 1.5f), true},
  };
  for (const Case& c : cases) {
    Draw(c.rows);
    EXPECT_EQ(m_Grid.IsLineClear(c.a, c.b, CKCellGrid::kModeBlocked), c.clear) << c.name;
    EXPECT_EQ(m_Grid.IsLineClear(c.b, c.a, CKCellGrid::kModeBlocked), c.clear) << c.name << ", reversed";
  }
  // Strict mode fails on any cost but 1.
  Draw({"..2.", "....", "...."});
  EXPECT_TRUE(m_Grid.IsLineClear(P(0.5f, 0.5f), P(3.5f, 0.5f), CKCellGrid::kModeBlocked));
  EXPECT_FALSE(m_Grid.IsLineClear(P(0.5f, 0.5f), P(3.5f, 0.5f), CKCellGrid::kModeStrict));
  EXPECT_TRUE(m_Grid.IsLineClear(P(0.5f, 0.5f), P(3.5f, 0.5f), 2)) << "other modes test nothing";
}

TEST_F(GridTest, CorridorsTestTheirCornersAndBothEdges) {
  Draw({"......", "..#...", "......", "......"});
  // The edges run one radius to either side: 2.5 - 0.5 = 2.0 still belongs to row 2, while 2.5 -
  // 0.8 = 1.7 is in the wall's row.
  EXPECT_TRUE(m_Grid.IsCorridorClear(P(0.5f, 2.5f), P(5.5f, 2.5f), 0.5f, 0));
  EXPECT_FALSE(m_Grid.IsCorridorClear(P(0.5f, 2.5f), P(5.5f, 2.5f), 0.8f, 0)) << "the - edge reaches row 1";
  EXPECT_TRUE(m_Grid.IsCorridorClear(P(2.1f, 1.1f), P(2.9f, 1.9f), 0.8f, 0)) << "inside one blocked cell";

  // A diagonal corridor of radius 0.3 from (0.5, 0.5) to (4.5, 4.5): the
  // cells each edge passes between its samples decide.
  struct Case {
    int x, z;
    bool clear;
  } const cases[] = {{2, 3, false}, {3, 2, false}, {0, 1, false}, {1, 0, false}, {4, 4, false},
                     {1, 3, true},  {4, 2, true},  {0, 4, true},  {5, 5, true}};
  // Each case puts one wall into an open grid. The edges lie 0.212 off the diagonal on each axis,
  // so one follows z = x + 0.424: it enters row 3 at x = 2.576, inside cell (2, 3), and misses (1,
  // 3). Cell (4, 4) holds the end and counts; (5, 5) lies past it.
  for (const Case& c : cases) {
    std::vector<std::string> rows(6, "......");
    rows[c.z][c.x] = '#';
    Draw(rows);
    EXPECT_EQ(m_Grid.IsCorridorClear(P(0.5f, 0.5f), P(4.5f, 4.5f), 0.3f, 0), c.clear) << c.x << ", " << c.z;
    EXPECT_EQ(m_Grid.IsCorridorClear(P(4.5f, 4.5f), P(0.5f, 0.5f), 0.3f, 0), c.clear) << c.x << ", " << c.z
                                                                                         << ", reversed";
  }
}

TEST_F(GridTest, SmoothPathDropsTurnsTheMoverCanCut) {
  Draw({"...", "...", "..."});
  // The result is the number of turns written to out, in walking order from the start; 0 means the
  // mover can go straight to the end.
  const CKCell two[] = {{1, 0}, {0, 0}};  // goal first
  CKCell out[8];
  EXPECT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(1.5f, 0.5f), 0.3f, two, 0, out), 0);
  EXPECT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(1.5f, 0.5f), 0.3f, two, 1, out), 0);
  EXPECT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(1.5f, 0.5f), 0.3f, two, 2, out), 0) << "start sees the end";
  Draw({"...", "#..", "..."});
  // From z = 0.5 a radius of 0.6 reaches 1.1, into the wall at (0, 1), so neither cell is dropped
  // and the path comes back turned round.
  ASSERT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(1.5f, 0.5f), 0.6f, two, 2, out), 2) << "a wide mover hits the wall";
  EXPECT_EQ(out[0].x, 0);
  EXPECT_EQ(out[1].x, 1);

  // A staircase from (0, 0) to (2, 2).
  const CKCell stairs[] = {{2, 2}, {2, 1}, {1, 1}, {1, 0}, {0, 0}};
  Draw({"...", "...", "..."});
  EXPECT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(2.5f, 2.5f), 0.1f, stairs, 5, out), 0) << "the diagonal is free";
  Draw({"...", "#..", "..."});
  // The corridor's edge cuts the corner of the wall at (0, 1). From the centre of (1, 0) the goal
  // is in clear view, so the later turns go.
  ASSERT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(2.5f, 2.5f), 0.1f, stairs, 5, out), 1)
      << "the wall keeps the first turn";
  EXPECT_EQ(out[0].x, 1);
  EXPECT_EQ(out[0].z, 0);

  // An L: the corner stays when the wall hides the goal.
  const CKCell ell[] = {{2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}};
  Draw({"...", "##.", "..."});
  // Row 0 is open as far as (2, 0), which drops (1, 0), and from (2, 0) column 2 is open down to
  // the goal.
  ASSERT_EQ(m_Grid.SmoothPath(P(0.5f, 0.5f), P(2.5f, 2.5f), 0.1f, ell, 5, out), 1);
  EXPECT_EQ(out[0].x, 2);
  EXPECT_EQ(out[0].z, 0);
}

TEST_F(GridTest, MarkingBoxesAndDiscs) {
  Draw({"....", "....", "....", "...."});
  // Both this maximum and the next box's lie on a cell boundary, but 4.0 is the grid's own far
  // edge and folds into cell 3, where 2.0 ends the marking at cell 1.
  EXPECT_TRUE(m_Grid.MarkBox(P(1.0f, 1.0f), P(4.0f, 4.0f, 1.0f), true));
  EXPECT_EQ(Picture(), (std::vector<std::string>{"....", ".ooo", ".ooo", ".ooo"})) << "the maximum marks the last cell";
  Draw({"....", "....", "....", "...."});
  m_Grid.MarkBox(P(1.0f, 1.0f), P(2.0f, 2.0f, 1.0f), true);
  EXPECT_EQ(Picture(), (std::vector<std::string>{"....", ".o..", "....", "...."}))
      << "a maximum on a cell boundary stops before it";
  m_Grid.MarkBox(P(0.5f, 0.5f), P(2.01f, 2.01f, 1.0f), false);
  EXPECT_EQ(Picture(), (std::vector<std::string>{"....", "....", "....", "...."})) << "cleared again";

  Draw({"....", "....", "....", "...."});
  m_Grid.MarkBox(P(3.0f, 3.0f), P(1.0f, 1.0f), true);
  EXPECT_EQ(Picture(), (std::vector<std::string>{"....", "....", "....", "...."})) << "a reversed box";
  m_Grid.MarkBox(P(10.0f, 10.0f), P(12.0f, 12.0f, 1.0f), true);
  EXPECT_EQ(Picture(), (std::vector<std::string>{"....", "....", "....", "...o"})) << "wholly outside: clamped";

  for (const bool rasterised : {false, true}) {
    Draw({".....", ".....", ".....", ".....", "....."});
    EXPECT_TRUE(m_Grid.MarkDisc(P(2.5f, 2.5f, 0.5f), 1.0f, true, rasterised));
    EXPECT_EQ(Picture(), (std::vector<std::string>{".....", ".ooo.", ".ooo.", ".ooo.", "....."})) << rasterised;
    EXPECT_FALSE(m_Grid.MarkDisc(P(9.0f, 2.5f, 0.5f), 1.0f, true, rasterised)) << "a disc beside the grid";
  }
  Draw({".......", ".......", ".......", ".......", ".......", ".......", "......."});
  // A cell counts by its nearest point, not its centre: (2, 1) has its corner (3, 2) only 1.58
  // from the middle and is marked, while (1, 1) comes no nearer than 2.12 and is left out.
  m_Grid.MarkDisc(P(3.5f, 3.5f, 0.5f), 2.0f, true);
  EXPECT_EQ(Picture(), (std::vector<std::string>{".......", "..ooo..", ".ooooo.", ".ooooo.", ".ooooo.", "..ooo..",
                                                 "......."}))
      << "scan: the squares within the radius";
  Draw({".......", ".......", ".......", ".......", ".......", ".......", "......."});
  m_Grid.MarkDisc(P(3.5f, 3.5f, 0.5f), 2.0f, true, true);
  EXPECT_EQ(Picture(), (std::vector<std::string>{".......", ".ooooo.", ".ooooo.", ".ooooo.", ".ooooo.", ".ooooo.",
                                                 "......."}))
      << "rasterised: the midpoint circle of radius 2 reaches its diagonal";
}

}  // namespace
