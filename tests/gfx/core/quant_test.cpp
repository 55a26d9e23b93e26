/*
 * Checks the colour quantiser along its whole path, from added images to a palette and from there
 * to pixel indices. A test builds a small image, feeds it to the quantiser, asks for a palette of
 * limited size and then maps an image onto it through Map. The fixture's quantiser carries the
 * gathered colours from call to call, so images are added before the palette is made, and the
 * palette is made before mapping. The cases cover exact entries, averaging, cutting into boxes,
 * palettised input, unseen colours and an empty quantiser.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "gfx/core/detail/image_module.h"
#include "gfx/core/quant.h"
#include "image_test_support.h"

namespace {

using imagetest::Colour;
using imagetest::ColourAt;
using imagetest::SetColour;

struct QuantiserTest : imagetest::ImageFixture {
  void SetUp() override {
    imagetest::ImageFixture::SetUp();
    ASSERT_TRUE(GfxQuantiserOpen(&m_Quantiser));
  }
  void TearDown() override {
    // Closed before the base fixture goes down, in the reverse order of SetUp.
    GfxQuantiserClose(&m_Quantiser);
    imagetest::ImageFixture::TearDown();
  }
  // A one-row 32-bit image of the colours.
  GfxImage* Row(const std::vector<Colour>& colours) {
    GfxImage* image = Make(static_cast<std::int32_t>(colours.size()), 1, 32);
    for (std::size_t i = 0; i < colours.size(); ++i) SetColour(image, static_cast<std::int32_t>(i), 0, colours[i]);
    return image;
  }
  std::vector<std::uint8_t> Map(const GfxImage* image) {
    // The fill value 0xEE is 238, above the palette sizes used here, so a pixel that the mapping
    // leaves unwritten fails the range checks. Passing the image width as the stride packs the
    // rows without gaps.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(image->m_i32Width * image->m_i32Height), 0xEE);
    EXPECT_NE(GfxQuantiserMapImage(indices.data(), image->m_i32Width, 8, 0, &m_Quantiser, image), nullptr);
    return indices;
  }
  GfxQuantiser m_Quantiser{};
};

Colour PaletteEntry(const std::vector<std::uint8_t>& palette, std::size_t index) {
  // An entry takes four bytes, so index 2 reads bytes 8 to 11. The index is not checked here; the
  // caller must keep it inside the palette.
  return {palette[4 * index], palette[4 * index + 1], palette[4 * index + 2], palette[4 * index + 3]};
}

TEST_F(QuantiserTest, FewColoursEachGetTheirOwnEntry) {
  // Ten colours that differ in their top six bits (low two bits zero).
  std::vector<Colour> colours;
  // The factors keep the channels within a byte: the last colour, i = 9, is 216, 180, 36 with
  // alpha 255.
  for (std::uint8_t i = 0; i < 10; ++i)
    colours.push_back({static_cast<std::uint8_t>(i * 24), static_cast<std::uint8_t>(252 - i * 8),
                       static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(i % 2 ? 255 : 128)});
  GfxImage* image = Row(colours);
  ASSERT_NE(GfxQuantiserAddImage(&m_Quantiser, image, 1.0f), nullptr);
  // Room for 16 entries, filled with 0xAB so that the zeros expected in entries 10 to 15 must have
  // been written by the palette call.
  std::vector<std::uint8_t> palette(64, 0xAB);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 16, &m_Quantiser), 10);
  const std::vector<std::uint8_t> indices = Map(image);
  // Ten distinct indices that are all below 10 mean that the colours and the entries match one to
  // one.
  EXPECT_EQ(std::set<std::uint8_t>(indices.begin(), indices.end()).size(), 10u) << "one index per colour";
  for (std::size_t i = 0; i < colours.size(); ++i) {
    ASSERT_LT(indices[i], 10);
    EXPECT_EQ(PaletteEntry(palette, indices[i]), colours[i]) << "colour " << i;
  }
  for (std::size_t i = 10; i < 16; ++i) EXPECT_EQ(PaletteEntry(palette, i), (Colour{0, 0, 0, 0})) << i;
}

TEST_F(QuantiserTest, LowBitsAverageInsideALeaf) {
  // Both colours share one leaf: the entry is their mean.
  GfxImage* image = Row({{0, 0, 0, 255}, {3, 3, 3, 255}});
  // 0 and 3 agree in their top six bits, which is why they land in one leaf. Their mean of 1.5 is
  // stored as 1.
  GfxQuantiserAddImage(&m_Quantiser, image, 1.0f);
  std::vector<std::uint8_t> palette(4 * 16);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 16, &m_Quantiser), 1);
  EXPECT_EQ(PaletteEntry(palette, 0), (Colour{1, 1, 1, 255}));
  EXPECT_EQ(Map(image), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(QuantiserTest, MoreLeavesThanEntriesAreCutIntoBoxes) {
  // Two clusters of eight colours each, one dark and one bright.
  std::vector<Colour> colours;
  for (std::uint8_t i = 0; i < 8; ++i) {
    colours.push_back({static_cast<std::uint8_t>(4 * i), 8, 16, 255});
    // Pushed in turn with the dark colour, so even positions are dark and odd ones bright. The
    // loop that sorts the indices below relies on this.
    colours.push_back({static_cast<std::uint8_t>(220 + 4 * i), 240, 200, 255});
  }
  GfxImage* image = Row(colours);
  GfxQuantiserAddImage(&m_Quantiser, image, 1.0f);
  std::vector<std::uint8_t> palette(4 * 4);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 4, &m_Quantiser), 4);
  const std::vector<std::uint8_t> indices = Map(image);
  std::set<std::uint8_t> dark, bright;
  for (std::size_t i = 0; i < colours.size(); ++i) (i % 2 == 0 ? dark : bright).insert(indices[i]);
  for (const std::uint8_t index : dark) {
    EXPECT_EQ(bright.count(index), 0u) << "clusters never share an entry";
    // First channels run from 0 to 28 in the dark cluster and from 220 to 248 in the bright one.
    // An average within one cluster stays in its range, while a mix of both would fall between the
    // limits.
    EXPECT_LT(PaletteEntry(palette, index)[0], 32);
  }
  for (const std::uint8_t index : bright) EXPECT_GE(PaletteEntry(palette, index)[0], 220);
  for (const std::uint8_t index : indices) EXPECT_LT(index, 4);
}

TEST_F(QuantiserTest, OneEntryIsTheMeanOfEverything) {
  // Unlike 0 and 3, the values 0 and 8 differ in their top six bits and make two leaves. A palette
  // of one entry has to join them, giving 4.
  GfxImage* image = Row({{0, 0, 0, 255}, {8, 8, 8, 255}});
  GfxQuantiserAddImage(&m_Quantiser, image, 1.0f);
  std::vector<std::uint8_t> palette(4);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 1, &m_Quantiser), 1);
  EXPECT_EQ(PaletteEntry(palette, 0), (Colour{4, 4, 4, 255}));
  EXPECT_EQ(Map(image), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(QuantiserTest, PalettisedImagesAddTheirEntries) {
  GfxImage* indexed = Make(3, 1, 4);
  imagetest::SetEntry(indexed, 2, {40, 80, 120, 255});
  imagetest::SetEntry(indexed, 5, {200, 100, 0, 255});
  *imagetest::At(indexed, 0, 0) = 2;
  *imagetest::At(indexed, 1, 0) = 5;
  *imagetest::At(indexed, 2, 0) = 0xF5;  // masked into the palette: entry 5
  ASSERT_NE(GfxQuantiserAddImage(&m_Quantiser, indexed, 1.0f), nullptr);
  // The 16-bit image is accepted without an error, but the palette below still has two entries.
  EXPECT_NE(GfxQuantiserAddImage(&m_Quantiser, Make(2, 2, 16), 1.0f), nullptr) << "adds nothing";
  std::vector<std::uint8_t> palette(4 * 16);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 16, &m_Quantiser), 2);
  const std::vector<std::uint8_t> indices = Map(indexed);
  EXPECT_EQ(PaletteEntry(palette, indices[0]), (Colour{40, 80, 120, 255}));
  EXPECT_EQ(PaletteEntry(palette, indices[1]), (Colour{200, 100, 0, 255}));
  EXPECT_EQ(indices[2], indices[1]);
}

TEST_F(QuantiserTest, ColoursNeverAddedStillMapToAnEntry) {
  GfxQuantiserAddImage(&m_Quantiser, Row({{0, 0, 0, 255}, {255, 255, 255, 255}}), 1.0f);
  std::vector<std::uint8_t> palette(4 * 2);
  ASSERT_EQ(GfxQuantiserMakePalette(palette.data(), 2, &m_Quantiser), 2);
  const std::vector<std::uint8_t> indices = Map(Row({{250, 250, 250, 255}, {10, 0, 0, 255}, {0, 0, 0, 0}}));
  for (const std::uint8_t index : indices) EXPECT_LT(index, 2);
  // 250 was not added and goes to the white entry. For the other two pixels just the index range
  // is checked.
  EXPECT_EQ(PaletteEntry(palette, indices[0]), (Colour{255, 255, 255, 255}));
}

TEST_F(QuantiserTest, NothingAddedGivesNoEntries) {
  std::vector<std::uint8_t> palette(4 * 16, 0x55);
  EXPECT_EQ(GfxQuantiserMakePalette(palette.data(), 16, &m_Quantiser), 0);
  EXPECT_EQ(palette, std::vector<std::uint8_t>(4 * 16, 0)) << "the palette is cleared";
  EXPECT_EQ(gfx::detail::QuantiserModuleOpenCount(), 1) << "the module opened with the engine";
}

}  // namespace
