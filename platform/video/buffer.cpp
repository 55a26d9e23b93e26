// Buffers shown in installer windows, and the whole-frame copy that fills them.

#include <algorithm>
#include <new>

#include "platform/installer/installer_plugin.h"
#include "platform/os/log.h"
#include "platform/video/bink.h"

namespace bink {
namespace {
// Manages a heap picture of 32-bit pixels and hands parts of it to an installer window's present
// callback. A caller opens a buffer, fills its pixels between lock and unlock, blits rectangles
// and closes it. The side limit keeps a row within 65536 bytes, so the pitch fits its signed
// field.
constexpr std::uint32_t kMaxSide = 16384;
}

std::int32_t BinkCopyToBuffer(HBINK bink, void* dest, std::int32_t destPitch, std::uint32_t destHeight,
                              std::uint32_t x, std::uint32_t y, std::uint32_t flags) {
  if (!bink) return -1;
  return BinkCopyToBufferRect(bink, dest, destPitch, destHeight, x, y, 0, 0, bink->Width, bink->Height, flags);
}

HBINKBUFFER BinkBufferOpen(InstallerWindow* window, std::uint32_t width, std::uint32_t height, std::uint32_t) {
  // The size is compared before present is read, so a record with another layout is refused
  // without relying on its later fields.
  if (!window || window->size != sizeof(InstallerWindow) || !window->present) {
    PC_LOG(Warn, "video", "BinkBufferOpen: no usable window");
    return nullptr;
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    PC_LOG(Warn, "video", "BinkBufferOpen: bad size %ux%u", width, height);
    return nullptr;
  }
  auto* buffer = new (std::nothrow) BINKBUFFER();
  // The trailing parentheses zero the pixels, so a blit before the first write shows no stray
  // memory.
  auto* pixels = new (std::nothrow) std::uint32_t[std::size_t{width} * height]();
  if (!buffer || !pixels) {
    delete buffer;
    delete[] pixels;
    return nullptr;
  }
  buffer->m_pixels = pixels;
  buffer->Buffer = pixels;
  buffer->BufferPitch = static_cast<std::int32_t>(width * 4);
  buffer->Width = width;
  buffer->Height = height;
  buffer->Window = window;
  return buffer;
}

std::int32_t BinkBufferLock(HBINKBUFFER buffer) {
  if (!buffer || buffer->Locked) return 0;
  buffer->Locked = 1;
  return 1;
}

std::int32_t BinkBufferUnlock(HBINKBUFFER buffer) {
  if (!buffer || !buffer->Locked) return 0;
  buffer->Locked = 0;
  return 1;
}

std::int32_t BinkBufferBlit(HBINKBUFFER buffer, const BINKRECT* rects, std::uint32_t count) {
  if (!buffer || !rects) return 0;
  std::int32_t presented = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int64_t left = std::max<std::int64_t>(rects[i].Left, 0);
    const std::int64_t top = std::max<std::int64_t>(rects[i].Top, 0);
    // The sums are 64-bit so that Left + Width cannot overflow. Left -10 with Width 50 gives
    // columns 0 to 40.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{rects[i].Left} + rects[i].Width, buffer->Width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rects[i].Top} + rects[i].Height, buffer->Height);
    if (right <= left || bottom <= top) continue;
    // The callback gets the start of the whole picture plus the rectangle, not a pointer to the
    // rectangle's first pixel.
    buffer->Window->present(buffer->Window, buffer->m_pixels, buffer->BufferPitch, static_cast<int>(left),
                            static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top));
    ++presented;
  }
  return presented;
}

void BinkBufferClose(HBINKBUFFER buffer) {
  if (!buffer) return;
  // The window is only borrowed and stays with the caller.
  delete[] buffer->m_pixels;
  delete buffer;
}

}  // namespace bink
