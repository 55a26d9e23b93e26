// Level 1's ground plan: no two areas of the layout table share ground.
#include <gtest/gtest.h>

#include <cstddef>

#include "tools/samplegame/sample_layout.h"

namespace {

TEST(SampleLayout, NoTwoAreasOverlap) {
  const auto& areas = sample::kSampleLayout;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    // Corners must run low to high with some width, so a swapped or empty area fails here under
    // its own name.
    EXPECT_LT(areas[i].m_fX0, areas[i].m_fX1) << areas[i].m_pName;
    EXPECT_LT(areas[i].m_fZ0, areas[i].m_fZ1) << areas[i].m_pName;
    // Starting at i + 1 takes each pair once and never sets an area against itself.
    for (std::size_t j = i + 1; j < areas.size(); ++j)
      EXPECT_FALSE(sample::SampleAreasOverlap(areas[i], areas[j])) << areas[i].m_pName << " / " << areas[j].m_pName;
  }
}

TEST(SampleLayout, TheOverlapTestAllowsSharedSidesOnly) {
  // The first two meet along x = 2; the third reaches 0.1 into a on both axes.
  const sample::SampleArea a{"a", 0, 0, 2, 2}, beside{"beside", 2, 0, 4, 2}, into{"into", 1.9f, 1.9f, 3, 3};
  EXPECT_FALSE(sample::SampleAreasOverlap(a, beside));
  EXPECT_TRUE(sample::SampleAreasOverlap(a, into));
  EXPECT_TRUE(sample::SampleAreasOverlap(into, a));
}

}  // namespace
