/*
 * Tests reading and writing images as stream chunks. The helpers build the bytes of a struct chunk
 * by hand, with four 32-bit fields, then rows, then palette, so a test can store strides and sizes
 * that a written image would not have. ReadImage opens such bytes and starts at the struct chunk,
 * whereas the round trip first finds the image chunk that encloses it. The failure tests expect a
 * null image, a recorded error and no large allocation made on the word of bad fields.
 */
#include <gtest/gtest.h>

#include "chunk_test_bytes.h"
#include "gfx/core/chunk.h"
#include "gfx/core/stream.h"
#include "image_test_support.h"

namespace {

using chunktest::Bytes;
using chunktest::PutChunk;
using chunktest::PutHeader;
using chunktest::PutU32;
using imagetest::Colour;
using imagetest::ColourAt;
using imagetest::Entry;

using ImageStreamTest = imagetest::ImageFixture;

// The struct chunk of an image chunk: header fields, rows as given, palette.
Bytes ImageStruct(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t stride,
                  const Bytes& rows, const Bytes& palette) {
  // Nothing is checked against the fields: rows and palette are appended as given, so callers can
  // make chunks whose sizes disagree.
  Bytes payload;
  for (const std::int32_t field : {width, height, depth, stride}) PutU32(payload, static_cast<std::uint32_t>(field));
  payload.insert(payload.end(), rows.begin(), rows.end());
  payload.insert(payload.end(), palette.begin(), palette.end());
  Bytes chunk;
  return PutChunk(chunk, kGfxChunkStruct, payload);
}

Bytes Palette(std::int32_t entries) {
  Bytes palette;
  // Entry i holds i, i + 1, i + 2 and i + 3, wrapped at 256. Entry 255 is therefore 255, 0, 1, 2,
  // and an offset of even one byte shows in a comparison.
  for (std::int32_t i = 0; i < entries; ++i)
    for (std::uint8_t c = 0; c < 4; ++c) palette.push_back(static_cast<std::uint8_t>(i + c));
  return palette;
}

GfxImage* ReadImage(Bytes& bytes, std::uint32_t* left = nullptr) {
  GfxStream* stream = chunktest::OpenRead(bytes);
  GfxImage* image = GfxImageStreamRead(stream);
  // The unread byte count must be taken before the close, while the stream can still be asked.
  if (left != nullptr) *left = stream->m_Memory.m_u32Size - stream->m_Memory.m_u32Position;
  GfxStreamClose(stream, nullptr);
  return image;
}

TEST_F(ImageStreamTest, ReadsAPalettisedImage) {
  // 3 x 2, 8 bits: rows of 3 index bytes padded to 4, then 256 entries.
  Bytes bytes = ImageStruct(3, 2, 8, 4, {1, 2, 3, 0, 4, 5, 6, 0}, Palette(256));
  // This extra byte stands for whatever follows the chunk; a reader that goes too far would
  // consume it.
  bytes.push_back(0xEE);
  std::uint32_t left = 0;
  GfxImage* image = Keep(ReadImage(bytes, &left));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->m_i32Width, 3);
  EXPECT_EQ(image->m_i32Height, 2);
  EXPECT_EQ(image->m_i32Depth, 8);
  EXPECT_EQ(image->m_i32Stride, 4);
  // The whole flag word is compared, so a gamma flag set by the reader would fail too.
  EXPECT_EQ(image->m_i32Flags, kGfxImageOwnsPixels);
  EXPECT_EQ(*imagetest::At(image, 2, 1), 6);
  EXPECT_EQ(Entry(image, 255), (Colour{255, 0, 1, 2}));
  EXPECT_EQ(left, 1u) << "the struct chunk is consumed, what follows is not";
}

TEST_F(ImageStreamTest, StoredStridesOtherThanTheImagesAreReadRowByRow) {
  // 5 x 2 at 8 bits has a stride of 8. A stride of 5 fills the start of each
  // row (the rest zero); a stride of 10 is cut to 8 and the rest skipped.
  Bytes shorter = ImageStruct(5, 2, 8, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Palette(256));
  GfxImage* image = Keep(ReadImage(shorter));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*imagetest::At(image, 0, 1), 6);
  EXPECT_EQ(imagetest::At(image, 0, 0)[5], 0) << "row padding is zero";
  // The palette starts right after the 10 stored row bytes. A reader that took 8 bytes for each
  // row would find it 6 bytes too late.
  EXPECT_EQ(Entry(image, 1), (Colour{1, 2, 3, 4}));

  Bytes longer = ImageStruct(5, 2, 8, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                             Palette(256));
  image = Keep(ReadImage(longer));
  ASSERT_NE(image, nullptr);
  // Row 1 starts at stored byte 10, whose value is 11, so the 2 surplus bytes of row 0 were
  // skipped.
  EXPECT_EQ(*imagetest::At(image, 0, 1), 11);
  // The image's padding bytes take stored bytes where there are some: the row has 5 pixels, yet
  // byte 7 holds the stored 8.
  EXPECT_EQ(imagetest::At(image, 0, 0)[7], 8);
  EXPECT_EQ(Entry(image, 1), (Colour{1, 2, 3, 4}));

  // Stored rows shorter than a row's pixels: 4 x 2 at 32 bits with a stride of 8
  // gives two pixels of each row; the other two are zero.
  Bytes half = ImageStruct(4, 2, 32, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {});
  image = Keep(ReadImage(half));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->m_i32Stride, 16);
  EXPECT_EQ(Bytes(imagetest::At(image, 0, 0), imagetest::At(image, 0, 0) + 16),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(imagetest::At(image, 0, 1), imagetest::At(image, 0, 1) + 16),
            (Bytes{9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ImageStreamTest, WrittenImagesReadBackWithTheSameBytes) {
  for (const std::int32_t depth : {4, 8, 32}) {
    SCOPED_TRACE(depth);
    GfxImage* image = Make(3, 2, depth);
    for (std::int32_t i = 0; i < 2 * image->m_i32Stride; ++i) image->m_pPixels[i] = static_cast<std::uint8_t>(i * 7);
    if (image->m_pPalette != nullptr)
      for (std::int32_t i = 0; i < (4 << depth); ++i) image->m_pPalette[i] = static_cast<std::uint8_t>(i);
    const std::int32_t size = GfxImageStreamGetSize(image);
    // The size covers the struct chunk's 12-byte header, 16 bytes of fields, rows and palette. At
    // 8 bits that is 12 + 16 + 8 + 1024 = 1060.
    const std::int32_t expected = 12 + 16 + 2 * image->m_i32Stride + (depth <= 8 ? 4 << depth : 0);
    EXPECT_EQ(size, expected);

    GfxStream* out = chunktest::OpenWrite();
    ASSERT_EQ(GfxImageStreamWrite(image, out), image);
    Bytes written = chunktest::CloseWritten(out);
    // The further 12 bytes are the image chunk's own header, which the reported size leaves out.
    ASSERT_EQ(written.size(), 12u + static_cast<std::size_t>(size));

    GfxStream* in = chunktest::OpenRead(written);
    std::uint32_t payload = 0;
    // The search leaves the stream at the image chunk's payload, which is where GfxImageStreamRead
    // expects the struct chunk to begin.
    ASSERT_EQ(GfxStreamFindChunk(in, kGfxChunkImage, &payload, nullptr), 1);
    EXPECT_EQ(payload, static_cast<std::uint32_t>(size));
    GfxImage* read = Keep(GfxImageStreamRead(in));
    GfxStreamClose(in, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_i32Stride, image->m_i32Stride);
    EXPECT_EQ(Bytes(read->m_pPixels, read->m_pPixels + 2 * read->m_i32Stride),
              Bytes(image->m_pPixels, image->m_pPixels + 2 * image->m_i32Stride));
    if (depth <= 8) {
      EXPECT_EQ(Bytes(read->m_pPalette, read->m_pPalette + (4 << depth)),
                Bytes(image->m_pPalette, image->m_pPalette + (4 << depth)));
    }
  }
  GfxImage* empty = Keep(GfxImageCreate(2, 2, 32));
  GfxStream* out = chunktest::OpenWrite();
  EXPECT_EQ(GfxImageStreamWrite(empty, out), nullptr) << "no pixels to write";
  // The refusal must come before the first byte goes out, or a header without content would stay
  // in the stream.
  EXPECT_TRUE(chunktest::CloseWritten(out).empty());
}

TEST_F(ImageStreamTest, BadChunksFailTheReadWithTheErrorRecorded) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::int32_t error;
  };
  // These 8 bytes are exactly two rows of stride 4, enough for the 3 x 2 images at 8 bits below.
  const Bytes rows(8, 1);
  Bytes noStruct;
  PutChunk(noStruct, kGfxChunkString, {'a', 0, 0, 0});
  Bytes shortHeader;
  PutChunk(shortHeader, kGfxChunkStruct, {3, 0, 0, 0, 2, 0, 0, 0});
  Bytes oldVersion;
  PutChunk(oldVersion, kGfxChunkStruct, Bytes(16, 0), 0x310);
  Bytes claimsMore;
  PutHeader(claimsMore, kGfxChunkStruct, 0x7FFFFFF0u);
  // The fields describe a sound 4 x 4 image of 32 bits, so the header's claimed size is the thing
  // at fault: the stream ends right after them.
  PutU32(PutU32(PutU32(PutU32(claimsMore, 4), 4), 32), 16);
  Bytes cutRows = ImageStruct(3, 2, 8, 4, rows, Palette(256));
  // The cut takes the 1024 palette bytes and 6 of the 8 row bytes, so the data ends inside the
  // first row.
  cutRows.resize(cutRows.size() - 1030);
  Bytes cutPalette = ImageStruct(3, 2, 8, 4, rows, Palette(256));
  cutPalette.resize(cutPalette.size() - 1);
  // Several cases pass the simpler checks on purpose. With a stored stride of 0 the rows of the
  // 4097 cases fit any payload, so the size limit itself must refuse them. The width 0x0B000002
  // gives a stride of 0x2C000008, which still fits 32 bits, and its 16 stored row bytes are
  // present.
  const Case cases[] = {
      {"no struct chunk", noStruct, kGfxErrorEndOfData},
      {"empty stream", {}, kGfxErrorEndOfData},
      {"payload shorter than the fields", shortHeader, kGfxErrorShortRead},
      {"version outside the window", oldVersion, kGfxErrorChunkVersion},
      {"payload larger than the stream", claimsMore, kGfxErrorShortRead},
      {"rows cut short", cutRows, kGfxErrorShortRead},
      {"palette cut short", cutPalette, kGfxErrorShortRead},
      {"depth 0", ImageStruct(3, 2, 0, 4, rows, {}), kGfxErrorImageFormat},
      {"depth 2", ImageStruct(3, 2, 2, 4, rows, Palette(4)), kGfxErrorImageFormat},
      {"depth 7", ImageStruct(3, 2, 7, 4, rows, Palette(128)), kGfxErrorImageFormat},
      {"depth -32", ImageStruct(3, 2, -32, 4, rows, {}), kGfxErrorImageFormat},
      {"width 0", ImageStruct(0, 2, 32, 4, rows, {}), kGfxErrorShortRead},
      {"negative height", ImageStruct(3, -2, 32, 4, rows, {}), kGfxErrorShortRead},
      {"negative stride", ImageStruct(1, 1, 32, -4, rows, {}), kGfxErrorShortRead},
      {"width beyond a 32-bit stride", ImageStruct(0x7FFFFFFF, 1, 32, 4, rows, {}), kGfxErrorShortRead},
      {"rows beyond the payload", ImageStruct(2, 0x7FFFFFFF, 32, 8, rows, {}), kGfxErrorShortRead},
      // 0x10000 rows of 0x10000 bytes: the product wraps to 0 in 32 bits.
      {"rows wrapping 32 bits", ImageStruct(0x4000, 0x10000, 32, 0x10000, rows, {}), kGfxErrorShortRead},
      {"width above 4096", ImageStruct(4097, 1, 8, 0, rows, Palette(256)), kGfxErrorShortRead},
      {"height above 4096", ImageStruct(1, 4097, 8, 0, rows, Palette(256)), kGfxErrorShortRead},
      {"huge width over short stored rows", ImageStruct(0x0B000002, 2, 32, 8, Bytes(16, 1), {}), kGfxErrorShortRead},
      {"stored stride beyond the payload", ImageStruct(1, 1, 32, 0x7FFFFFFF, rows, {}), kGfxErrorShortRead},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    // The fixture's memory notes the size of each allocation, so the entries added from here on
    // belong to this case.
    const std::size_t allocations = gfxtest::Memory().m_Sizes.size();
    EXPECT_EQ(ReadImage(bytes), nullptr) << c.what;
    EXPECT_EQ(gfxtest::TakeError().m_i32Code, c.error) << c.what;
    for (std::size_t i = allocations; i < gfxtest::Memory().m_Sizes.size(); ++i)
      EXPECT_LT(gfxtest::Memory().m_Sizes[i], 1u << 20) << c.what << ": no block sized from the bad fields";
  }
}

TEST_F(ImageStreamTest, OutOfMemoryFailsTheRead) {
  Bytes bytes = ImageStruct(1, 1, 32, 4, {1, 2, 3, 4}, {});
  GfxStream* stream = chunktest::OpenRead(bytes);
  // The stream is opened before memory runs out, so the failure falls on the image reader and not
  // on the opening.
  gfxtest::Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxImageStreamRead(stream), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  GfxStreamClose(stream, nullptr);
  // The error is taken after the close, so closing the stream must not have cleared it.
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorOutOfMemory);
}

}  // namespace
