#pragma once
// The video-library-shaped API the engine plays its videos through: open a
// file, wait for the next frame's time, decode it, copy rectangles of it into
// memory the caller hands in, step, seek to key frames, pause, and play the
// file's sound tracks on a DirectSound-shaped device. Decoding runs on FFmpeg
// (or the synthetic backend of bink_test.h); nothing here carries its types.
//
// Frames are numbered 1 to Frames. The handle's FrameNum is the frame the next
// BinkDoFrame decodes; BinkNextFrame after the last frame goes back to frame 1.
// A frame index built at open (one demuxing pass) gives the exact frame count
// and the key frames; BinkGoto seeks to the key frame at or before the target
// and decodes forward, so the next BinkDoFrame shows exactly that frame.
//
// Timing follows the platform's monotonic counter (os::QueryPerformanceCounter,
// injectable in tests): the frame at FrameNum is due FrameRateDiv / FrameRate
// seconds after the one before it, counted from the open or the last BinkGoto
// or wrap, with paused time left out.
//
// Sound: the tracks are chosen by index among the file's audio streams. Each
// plays through a looping streaming buffer on the sound system's device, fed
// (resampled to the device's format) by one feeder thread per handle.
//
// Threading: one handle is driven by one thread at a time; the feeder shares
// its state with the calls under one lock and never holds it longer than one
// refill. The process-wide settings (memory, sound system, track choice) may be
// set from any thread.

#include <cstdint>

namespace dsound {
class IDirectSound8;
}
extern "C" {
typedef struct InstallerWindow InstallerWindow;
}

namespace bink {

namespace detail {
struct VideoState;
}

// The open video. The engine reads these fields by name; the rest belongs to
// the library.
struct BINK {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t Frames = 0;        // frame count
  std::uint32_t FrameNum = 0;      // the frame the next BinkDoFrame decodes (1-based)
  std::uint32_t LastFrameNum = 0;  // the frame last decoded, 0 before the first
  std::uint32_t FrameRate = 0;     // frames per second = FrameRate / FrameRateDiv
  std::uint32_t FrameRateDiv = 1;
  std::uint32_t ReadError = 0;     // non-zero once reading or decoding failed: the caller reopens
  std::uint32_t OpenFlags = 0;
  std::uint32_t Paused = 0;
  std::uint32_t NumTracks = 0;     // audio streams in the file (the language tracks follow track 0)
  detail::VideoState* m_state = nullptr;
};
using HBINK = BINK*;

// Open flags.
constexpr std::uint32_t BINK_OPEN_PRELOAD = 0x2000;        // accepted; reading is on demand here
constexpr std::uint32_t BINK_OPEN_SOUND_TRACKS = 0x4000;   // play the tracks of BinkSetSoundTrack, else track 0
constexpr std::uint32_t BINK_OPEN_ALPHA = 0x100000;        // keep the file's alpha channel in copies
constexpr std::uint32_t BINK_OPEN_FRAME_INDEX = 0x200000;  // accepted; the frame index is always built

// Copy flags: the low four bits are the destination's pixel layout (the
// surface type); the others are accepted hints with no effect here (every copy
// writes the whole rectangle).
constexpr std::uint32_t BINK_SURFACE_MASK = 0xF;
constexpr std::uint32_t BINK_SURFACE_32 = 3;         // 32-bit B, G, R, A bytes (A8R8G8B8 / X8R8G8B8)
constexpr std::uint32_t BINK_SURFACE_565 = 10;       // 16-bit R5G6B5
constexpr std::uint32_t BINK_SURFACE_555 = 11;       // 16-bit X1R5G5B5
constexpr std::uint32_t BINK_SURFACE_5551 = 12;      // 16-bit A1R5G5B5
constexpr std::uint32_t BINK_SURFACE_4444 = 13;      // 16-bit A4R4G4B4
constexpr std::uint32_t BINK_COPY_ALL = 0x80000000u;  // hint: copy every pixel (always so here)

// BinkGetKeyFrame's modes.
constexpr std::int32_t BINK_KEY_PREVIOUS = 0;  // at or before the frame
constexpr std::int32_t BINK_KEY_NEXT = 1;      // at or after the frame (the last key frame when none)
constexpr std::int32_t BINK_KEY_CLOSEST = 2;   // the nearer of the two (the previous one on a tie)

// Memory for the library's own records; null pair restores the defaults.
using BinkAllocate = void* (*)(std::uint32_t bytes);
using BinkFree = void (*)(void* block);
void BinkSetMemory(BinkAllocate allocate, BinkFree release);

// The sound system: BinkOpenDirectSound with the device videos opened from now
// on play on (the caller keeps its reference). A null device makes the layer
// open its own device on the first video with sound, released with its last.
// A null opener turns the sound off for videos opened from now on (the start-up state).
using BinkSoundSystemOpen = std::int32_t (*)(std::uintptr_t parameter);
std::int32_t BinkOpenDirectSound(std::uintptr_t parameter);
std::int32_t BinkSetSoundSystem(BinkSoundSystemOpen open, dsound::IDirectSound8* device);

// The tracks the next opens with BINK_OPEN_SOUND_TRACKS play (track numbers
// index the file's audio streams; a number past them is silent). At most 8.
void BinkSetSoundTrack(std::uint32_t count, const std::uint32_t* tracks);

// Null on failure, with the reason in BinkGetError and the log.
HBINK BinkOpen(const char* name, std::uint32_t flags);
// Joins the feeder first, then frees everything. Null is ignored.
void BinkClose(HBINK bink);
// The last failure's text on this thread ("" when none).
const char* BinkGetError();

// 1 pauses the timing and the sound, 0 runs them. Answers the new state.
std::int32_t BinkPause(HBINK bink, std::int32_t pause);
// Volume 0..65536 (= 0..1, higher values clamp) of the playing track with that number.
void BinkSetVolume(HBINK bink, std::uint32_t trackNumber, std::int32_t volume);

// 0 when the frame at FrameNum is due (1 while paused or early).
std::int32_t BinkWait(HBINK bink);
// 1 when playback lags: the frame after FrameNum is due already.
std::int32_t BinkShouldSkip(HBINK bink);
// Decodes the frame at FrameNum. 0 on success; a failure sets ReadError.
std::int32_t BinkDoFrame(HBINK bink);
void BinkNextFrame(HBINK bink);
// A key frame for `frame` (clamped to 1..Frames) by the mode above.
std::uint32_t BinkGetKeyFrame(HBINK bink, std::uint32_t frame, std::int32_t mode);
// The next BinkDoFrame decodes `frame` (clamped to 1..Frames); its time is now.
void BinkGoto(HBINK bink, std::uint32_t frame, std::int32_t flags);

// Copies the rectangle (sourceX, sourceY, width, height) of the decoded frame
// to (destX, destY) of the destination, in the destination layout the copy
// flags name. The rectangle is clipped to the frame and to the destination
// (destPitch / pixel size columns, destHeight rows). 0 on success; non-zero
// when nothing is decoded, the layout is unknown or destPitch is smaller than
// one row of the rectangle.
std::int32_t BinkCopyToBufferRect(HBINK bink, void* dest, std::int32_t destPitch, std::uint32_t destHeight,
                                  std::uint32_t destX, std::uint32_t destY, std::uint32_t sourceX,
                                  std::uint32_t sourceY, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t flags);

// The whole decoded frame to (x, y) of the destination: BinkCopyToBufferRect
// of the full frame.
std::int32_t BinkCopyToBuffer(HBINK bink, void* dest, std::int32_t destPitch, std::uint32_t destHeight,
                              std::uint32_t x, std::uint32_t y, std::uint32_t flags);

// A buffer: 32-bit pixels shown in a window of the installer's plug-in
// convention (platform/installer/installer_plugin.h) through its present
// operation. The fields are what a caller reads; the pixels stay valid until
// BinkBufferClose and may be written between BinkBufferLock and
// BinkBufferUnlock. Driven by one thread at a time.
struct BINKBUFFER {
  void* Buffer = nullptr;          // the pixels, BufferPitch bytes a row
  std::int32_t BufferPitch = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t SurfaceType = BINK_SURFACE_32;  // the copy flags that fill this buffer
  std::uint32_t Locked = 0;
  InstallerWindow* Window = nullptr;
  std::uint32_t* m_pixels = nullptr;
};
using HBINKBUFFER = BINKBUFFER*;

struct BINKRECT {
  std::int32_t Left;
  std::int32_t Top;
  std::int32_t Width;
  std::int32_t Height;
};

// Null on failure (no window, a window record of another size, an empty or
// oversized picture). The flags are accepted and have no effect.
HBINKBUFFER BinkBufferOpen(InstallerWindow* window, std::uint32_t width, std::uint32_t height, std::uint32_t flags);
// Non-zero when the pixels may be written (0 when already locked).
std::int32_t BinkBufferLock(HBINKBUFFER buffer);
std::int32_t BinkBufferUnlock(HBINKBUFFER buffer);
// Presents the rectangles (clipped to the buffer) through the window's
// present operation. Answers the number presented.
std::int32_t BinkBufferBlit(HBINKBUFFER buffer, const BINKRECT* rects, std::uint32_t count);
void BinkBufferClose(HBINKBUFFER buffer);

}  // namespace bink
