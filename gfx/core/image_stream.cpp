// The image chunk (type 0x18). Its payload is one struct chunk:
//
//   offset  size                 field
//   0       4                    width (int32)
//   4       4                    height (int32)
//   8       4                    depth in bits (int32)
//   12      4                    stored stride in bytes (int32)
//   16      height * stride      rows, top first
//   then    4 * 2^depth          palette R, G, B, A (depth 8 or less)
//
// Every field is checked before anything is allocated: the rows and palette
// must fit in the struct chunk's payload, and the payload in what the stream
// holds (when the stream can tell).

#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/detail/chunk_internal.h"
#include "gfx/core/image.h"
#include "gfx/core/stream.h"

namespace {

constexpr std::uint32_t kHeaderBytes = 16;
constexpr std::uint32_t kChunkHeaderBytes = 12;

std::int64_t PaletteBytes(std::int32_t depth) { return depth <= 8 ? std::int64_t{4} << depth : 0; }

// Bytes of the struct chunk's payload for this image; -1 when too large.
std::int64_t StructPayload(const GfxImage* image) {
  const std::int64_t bytes = kHeaderBytes + static_cast<std::int64_t>(image->m_i32Height) * image->m_i32Stride +
                             PaletteBytes(image->m_i32Depth);
  return bytes + kChunkHeaderBytes <= 0x7FFFFFFF ? bytes : -1;
}

// The largest width and height an image chunk may describe.
constexpr std::int32_t kMaxImageSide = 4096;

bool ReadBytes(GfxStream* stream, void* destination, std::uint32_t bytes) {
  return bytes == 0 || GfxStreamReadArray(stream, destination, bytes) != nullptr;
}

struct StoredHeader {
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  std::int32_t m_i32Depth;
  std::int32_t m_i32Stride;
};

// Refuses stored values that cannot describe an image held in a payload of
// this size.
bool HeaderFits(const StoredHeader& header, std::uint32_t payload) {
  using gfx::detail::ChunkFail;
  const std::int32_t depth = header.m_i32Depth;
  if (depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    ChunkFail(kGfxErrorImageFormat, "image chunk: depth %d is not an image depth", depth);
    return false;
  }
  // A stored row may be shorter than the image's (the rest of the row stays
  // zero) or longer (the rest is skipped); the stored rows must lie within the
  // chunk, and the image, allocated before its rows are read, is bounded.
  if (header.m_i32Width < 1 || header.m_i32Height < 1 || header.m_i32Width > kMaxImageSide ||
      header.m_i32Height > kMaxImageSide || header.m_i32Stride < 0 || GfxImageStrideFor(header.m_i32Width, depth) < 0) {
    ChunkFail(kGfxErrorShortRead, "image chunk: size %d x %d with stride %d is not an image", header.m_i32Width,
              header.m_i32Height, header.m_i32Stride);
    return false;
  }
  const std::uint64_t needed = kHeaderBytes +
                               static_cast<std::uint64_t>(header.m_i32Height) *
                                   static_cast<std::uint64_t>(header.m_i32Stride) +
                               static_cast<std::uint64_t>(PaletteBytes(depth));
  if (needed > payload) {
    ChunkFail(kGfxErrorShortRead, "image chunk: %d rows of %d bytes and the palette need %llu bytes, the chunk has %u",
              header.m_i32Height, header.m_i32Stride, static_cast<unsigned long long>(needed), payload);
    return false;
  }
  return true;
}

bool ReadRows(GfxStream* stream, GfxImage* image, std::int32_t storedStride) {
  const auto height = static_cast<std::uint32_t>(image->m_i32Height);
  const auto stride = static_cast<std::uint32_t>(image->m_i32Stride);
  const auto stored = static_cast<std::uint32_t>(storedStride);
  if (stored == stride) return ReadBytes(stream, image->m_pPixels, height * stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * stride;
    if (stored < stride) {
      // A shorter stored row leaves the rest of the image's row zero rather
      // than whatever the block held.
      if (!ReadBytes(stream, row, stored)) return false;
      std::memset(row + stored, 0, stride - stored);
    } else if (!ReadBytes(stream, row, stride) || GfxStreamSkip(stream, stored - stride) == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

GfxImage* GfxImageStreamRead(GfxStream* stream) {
  using gfx::detail::ChunkFail;
  if (stream == nullptr) return nullptr;
  std::uint32_t payload = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &payload, nullptr)) {
    ChunkFail(kGfxErrorShortRead, "image chunk: no struct chunk");
    return nullptr;
  }
  if (payload < kHeaderBytes || !gfx::detail::ChunkStreamHolds(stream, payload)) {
    ChunkFail(kGfxErrorShortRead, "image chunk: struct payload of %u bytes is not there", payload);
    return nullptr;
  }
  std::uint8_t raw[kHeaderBytes];
  if (!ReadBytes(stream, raw, kHeaderBytes)) return nullptr;
  StoredHeader header{};
  std::memcpy(&header, raw, sizeof header);
  if (!HeaderFits(header, payload)) return nullptr;

  GfxImage* image = GfxImageCreate(header.m_i32Width, header.m_i32Height, header.m_i32Depth);
  if (image == nullptr) return nullptr;
  if (GfxImageAllocatePixels(image) == nullptr) {
    GfxImageDestroy(image);
    return nullptr;
  }
  const auto paletteBytes = static_cast<std::uint32_t>(PaletteBytes(image->m_i32Depth));
  const std::uint32_t consumed =
      kHeaderBytes + static_cast<std::uint32_t>(header.m_i32Height) * static_cast<std::uint32_t>(header.m_i32Stride) +
      paletteBytes;
  if (!ReadRows(stream, image, header.m_i32Stride) || !ReadBytes(stream, image->m_pPalette, paletteBytes) ||
      (payload > consumed && GfxStreamSkip(stream, payload - consumed) == nullptr)) {
    ChunkFail(kGfxErrorShortRead, "image chunk: %d x %d x %d image cut short", header.m_i32Width,
              header.m_i32Height, header.m_i32Depth);
    GfxImageDestroy(image);
    return nullptr;
  }
  return image;
}

std::int32_t GfxImageStreamGetSize(const GfxImage* image) {
  if (image == nullptr || image->m_pPixels == nullptr) return -1;
  const std::int64_t payload = StructPayload(image);
  return payload < 0 ? -1 : static_cast<std::int32_t>(payload + kChunkHeaderBytes);
}

const GfxImage* GfxImageStreamWrite(const GfxImage* image, GfxStream* stream) {
  if (image == nullptr || stream == nullptr || image->m_pPixels == nullptr ||
      (image->m_i32Depth <= 8 && image->m_pPalette == nullptr) || image->m_i32Height < 0 || image->m_i32Stride < 0) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNullArgument);
    return nullptr;
  }
  const std::int32_t size = GfxImageStreamGetSize(image);
  if (size < 0) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNullArgument);
    return nullptr;
  }
  const std::int32_t header[4] = {image->m_i32Width, image->m_i32Height, image->m_i32Depth, image->m_i32Stride};
  const auto rows = static_cast<std::uint32_t>(image->m_i32Height) * static_cast<std::uint32_t>(image->m_i32Stride);
  const auto paletteBytes = static_cast<std::uint32_t>(PaletteBytes(image->m_i32Depth));
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkImage, static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, static_cast<std::uint32_t>(size) - kChunkHeaderBytes,
                                kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteInt32Array(stream, header, sizeof header) == nullptr ||
      (rows > 0 && GfxStreamWrite(stream, image->m_pPixels, rows) == nullptr) ||
      (paletteBytes > 0 && GfxStreamWrite(stream, image->m_pPalette, paletteBytes) == nullptr))
    return nullptr;
  return image;
}
