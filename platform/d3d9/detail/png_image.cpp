/*
 * Writes 32-bit ARGB pixels to PNG files and reads PNG files back into the same layout, using
 * libpng. Both directions check their arguments, open the file, create the libpng structures and
 * then go row by row through a byte buffer that reorders the channels. Errors inside libpng jump
 * back to the setjmp point of the running function, which frees the structures and returns false.
 * The file handle closes itself on every return, while the libpng structures must be destroyed by
 * hand on each path.
 */
#include "platform/d3d9/png_image.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/os/log.h"

namespace d3d9 {

namespace {

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool SavePng(const char* path, const std::uint32_t* pixels, int width, int height, int pitchBytes, bool withAlpha) {
  // The pitch is in bytes and may include padding: a row 10 pixels wide needs at least 40.
  if (!path || !pixels || width <= 0 || height <= 0 || pitchBytes < width * 4) return false;
  File file(std::fopen(path, "wb"));
  if (!file) {
    PC_LOG(Error, "d3d9", "cannot open %s for writing", path);
    return false;
  }
  // With no handlers given, libpng's default error handling applies, which jumps to the setjmp
  // point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const int channels = withAlpha ? 4 : 3;
  // Built before setjmp, so that a jump back does not skip its destructor.
  std::vector<png_byte> row(static_cast<std::size_t>(width) * channels);
  // Must come before the first libpng call that can fail, since an error needs a place to jump to.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    PC_LOG(Error, "d3d9", "cannot write PNG %s", path);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are addressed through bytes because the pitch need not be a whole number of pixels.
  const auto* base = reinterpret_cast<const std::uint8_t*>(pixels);
  for (int y = 0; y < height; ++y) {
    const auto* source = reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(y) * pitchBytes);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = source[x];
      png_byte* out = row.data() + static_cast<std::size_t>(x) * channels;
      // PNG stores bytes in the order R, G, B, A, and each cast keeps the low eight bits:
      // 0x80FF4000 gives FF, 40, 00 and, with alpha, 80.
      out[0] = static_cast<png_byte>(argb >> 16);
      out[1] = static_cast<png_byte>(argb >> 8);
      out[2] = static_cast<png_byte>(argb);
      if (withAlpha) out[3] = static_cast<png_byte>(argb >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// On success the pixels are packed without padding, width times height of them. The width and
// height are set only then, but a failure late in the file can leave pixels already changed.
bool LoadPng(const char* path, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  if (!path || !pixels || !width || !height) return false;
  File file(std::fopen(path, "rb"));
  if (!file) {
    PC_LOG(Warn, "d3d9", "cannot open %s", path);
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    PC_LOG(Error, "d3d9", "%s is not a PNG file", path);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  std::vector<png_byte> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    PC_LOG(Error, "d3d9", "corrupt PNG file %s", path);
    return false;
  }
  png_init_io(png, file.get());
  // The signature check consumed eight bytes, and libpng has to know or it would look for them
  // again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Golden images and screenshots stay far below this; it bounds what a bad file can ask for.
  if (w == 0 || h == 0 || w > 16384 || h > 16384) {
    png_destroy_read_struct(&png, &info, nullptr);
    PC_LOG(Error, "d3d9", "PNG %s has an unsupported size", path);
    return false;
  }
  // Together these transforms turn every PNG colour type into 8-bit R, G, B, A: palettes and low
  // bit depths are expanded, 16-bit samples cut to 8, grey is copied to three channels, and images
  // without alpha become opaque.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Brings the row size up to date with the transforms, which the check below depends on.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  row.resize(static_cast<std::size_t>(w) * 4);
  pixels->assign(static_cast<std::size_t>(w) * h, 0);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) {
      std::uint32_t* out = pixels->data() + static_cast<std::size_t>(y) * w;
      if (passes > 1) {
        for (png_uint_32 x = 0; x < w; ++x) {
          row[x * 4 + 0] = static_cast<png_byte>(out[x] >> 16);
          row[x * 4 + 1] = static_cast<png_byte>(out[x] >> 8);
          row[x * 4 + 2] = static_cast<png_byte>(out[x]);
          row[x * 4 + 3] = static_cast<png_byte>(out[x] >> 24);
        }
      }
      png_read_row(png, row.data(), nullptr);
      for (png_uint_32 x = 0; x < w; ++x) {
        const png_byte* p = row.data() + x * 4;
        out[x] = (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[0]) << 16) |
                 (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
      }
    }
  }
  // Reads the chunks after the image data; an error in them still fails the load.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace d3d9
