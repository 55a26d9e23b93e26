// The video API over the backend table: the handle, timing on the platform
// counter, the frame cache the copies read, and the sound system.

#include "platform/video/bink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/sound/dsound.h"
#include "platform/video/bink_test.h"
#include "platform/video/detail/feeder.h"
#include "platform/video/detail/source.h"

namespace bink {
namespace detail {

// The private half of a video, owned by the BINK record through m_state. The feeder is declared
// after the source it reads, so it is also destroyed first.
struct VideoState {
  std::unique_ptr<VideoSource> source;
  std::unique_ptr<SoundFeeder> feeder;
  bool ownDevice = false;  // the feeder plays on the layer's own device
  // Timing: frame `FrameNum` is due `played` frame times after `baseTicks`,
  // paused time excluded (while paused, `pausedAt` holds when it began).
  std::int64_t baseTicks = 0;
  // Counts frames since the timing base, not the position in the video: it keeps growing when
  // playback loops, and BinkGoto resets it.
  std::uint64_t played = 0;
  std::int64_t pausedAt = 0;
  // The decoded frame converted once to 32-bit pixels (width x 4 bytes a row).
  std::vector<std::uint8_t> pixels;
  // Compared with LastFrameNum to tell whether pixels is current, so several copies of one frame
  // convert it once.
  std::uint32_t convertedFrame = 0;  // 0: not converted yet
  bool errorLogged = false;
};

}  // namespace detail

namespace {

// Tried in this order. A backend that answers NotMine passes the name on; any other answer ends
// the search.
const detail::Backend kBackends[] = {
    {"synthetic", &detail::OpenSynthetic},
    {"ffmpeg", &detail::OpenFfmpeg},
};

constexpr std::size_t kMaxTracks = 8;

// Process-wide state shared by all videos; the mutex guards the other fields.
struct Settings {
  std::mutex mutex;
  BinkAllocate allocate = nullptr;
  BinkFree release = nullptr;
  dsound::IDirectSound8* device = nullptr;
  bool soundSystemSet = false;
  std::uint32_t trackCount = 0;
  std::uint32_t tracks[kMaxTracks] = {};
  // The layer's own device (no device given) and the videos using it.
  dsound::IDirectSound8* ownDevice = nullptr;
  // Counts the videos playing on ownDevice. The device is released when this returns to zero and
  // created again for a later video.
  std::uint32_t ownDeviceUsers = 0;
};

// Plain data with nothing to destroy: a plug-in's unload function may close
// videos after the static destructors ran.
static_assert(std::is_trivially_destructible_v<Settings>);
Settings& GetSettings() {
  static Settings settings;
  return settings;
}

// Plain storage: a thread-local with a destructor would keep a plug-in that
// links this layer from ever being unloaded.
thread_local char t_error[256];

// Stores the calling thread's error text without logging, for failures that could repeat with
// every frame. Text beyond 255 characters is cut.
void KeepError(const std::string& text) { std::snprintf(t_error, sizeof(t_error), "%s", text.c_str()); }

void SetError(const std::string& text) {
  KeepError(text);
  PC_LOG(Warn, "video", "%s", text.c_str());
}

std::int64_t Now() { return os::QueryPerformanceCounter(); }

// Counter ticks from the timing base to the due time of `frames` frame times.
std::int64_t FrameTicks(const BINK& bink, std::uint64_t frames) {
  // Multiplying before dividing avoids a rounding error that would grow with the frame count, and
  // 128 bits hold the product. At 30000/1001 and 10,000,000 ticks a second, 30 frames give
  // 10,010,000 ticks. A rate of 0 counts as 1 to avoid dividing by zero.
  const auto ticks = static_cast<unsigned __int128>(frames) * bink.FrameRateDiv *
                     static_cast<std::uint64_t>(os::QueryPerformanceFrequency()) / std::max(bink.FrameRate, 1u);
  // Half the maximum leaves room for the callers to add baseTicks without overflow.
  return static_cast<std::int64_t>(std::min<unsigned __int128>(ticks, INT64_MAX / 2));
}

// The timing clock: now, or the moment the pause began.
std::int64_t ClockTicks(const BINK& bink) { return bink.Paused ? bink.m_state->pausedAt : Now(); }

// Frames count from 1, so frame 1 is at 0.0 seconds; at 30000/1001, frame 31 is at 1.001.
double FrameSeconds(const BINK& bink, std::uint32_t frame) {
  return bink.FrameRate ? double(frame - 1) * bink.FrameRateDiv / bink.FrameRate : 0.0;
}

// Picks the device for a new video: none before a sound system is set, then the caller's, then the
// shared own one. Only the last is counted, and own tells the caller to balance it with
// ReleaseOwnDevice. The lock is held across creation, so two videos opening at once share one
// device.
dsound::IDirectSound8* AcquireDevice(bool* own) {
  Settings& settings = GetSettings();
  const std::lock_guard lock(settings.mutex);
  *own = false;
  if (!settings.soundSystemSet) return nullptr;
  if (settings.device) return settings.device;
  if (!settings.ownDevice) {
    if (dsound::FAILED(dsound::DirectSoundCreateWithoutWindow(&settings.ownDevice))) {
      PC_LOG(Warn, "video", "no sound device: videos play silent");
      settings.ownDevice = nullptr;
      return nullptr;
    }
    settings.ownDevice->SetCooperativeLevel(nullptr, dsound::DSSCL_PRIORITY);
  }
  ++settings.ownDeviceUsers;
  *own = true;
  return settings.ownDevice;
}

void ReleaseOwnDevice() {
  Settings& settings = GetSettings();
  const std::lock_guard lock(settings.mutex);
  if (settings.ownDeviceUsers > 0 && --settings.ownDeviceUsers == 0 && settings.ownDevice) {
    settings.ownDevice->Release();
    settings.ownDevice = nullptr;
  }
}

// The callback is copied under the lock but called outside it, so an allocator that calls back
// into this API does not deadlock. Null on failure, provided the callback reports it that way.
void* AllocateRecord() {
  Settings& settings = GetSettings();
  BinkAllocate allocate = nullptr;
  {
    const std::lock_guard lock(settings.mutex);
    allocate = settings.allocate;
  }
  return allocate ? allocate(sizeof(BINK)) : ::operator new(sizeof(BINK), std::nothrow);
}

void FreeRecord(void* record, BinkFree release) {
  if (release)
    release(record);
  else
    ::operator delete(record);
}

// Makes sure the decoded frame is converted; false when there is none.
bool Converted(BINK& bink) {
  detail::VideoState& state = *bink.m_state;
  // LastFrameNum is 0 before the first decode and after a failed one.
  if (bink.LastFrameNum == 0) return false;
  if (state.convertedFrame == bink.LastFrameNum) return true;
  state.pixels.resize(std::size_t{bink.Width} * bink.Height * 4);
  if (!state.source->Convert(state.pixels.data(), bink.Width * 4, (bink.OpenFlags & BINK_OPEN_ALPHA) != 0))
    return false;
  state.convertedFrame = bink.LastFrameNum;
  return true;
}

// Keeps the top bits of each channel; the bytes arrive as blue, green, red, alpha. In 565, red
// 255, green 128 and blue 0 give 31, 32 and 0, packed as 0xFC00.
std::uint16_t Pack16(const std::uint8_t* bgra, std::uint32_t layout) {
  const std::uint32_t b = bgra[0];
  const std::uint32_t g = bgra[1];
  const std::uint32_t r = bgra[2];
  const std::uint32_t a = bgra[3];
  switch (layout) {
    case BINK_SURFACE_565:
      return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    case BINK_SURFACE_555:
      // This layout has no alpha to carry, so the top bit is set and the pixel reads as opaque.
      return static_cast<std::uint16_t>(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    case BINK_SURFACE_5551:
      // One bit of alpha: 128 and above is opaque, 127 and below transparent.
      return static_cast<std::uint16_t>((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    default:  // BINK_SURFACE_4444
      return static_cast<std::uint16_t>((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
  }
}

// Zero marks an unknown layout. The copy rejects it before dividing by this size and before
// Pack16, whose default case would treat it as 4444.
std::uint32_t PixelBytes(std::uint32_t layout) {
  switch (layout) {
    case BINK_SURFACE_32:
      return 4;
    case BINK_SURFACE_565:
    case BINK_SURFACE_555:
    case BINK_SURFACE_5551:
    case BINK_SURFACE_4444:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void BinkSetMemory(BinkAllocate allocate, BinkFree release) {
  Settings& settings = GetSettings();
  const std::lock_guard lock(settings.mutex);
  if ((allocate == nullptr) != (release == nullptr)) return;  // a half pair would mix allocators
  settings.allocate = allocate;
  settings.release = release;
}

// Does nothing with its argument, as BinkSetSoundSystem stores the device itself.
std::int32_t BinkOpenDirectSound(std::uintptr_t) { return 1; }

// A null open function turns sound off for videos opened later; a null device with a valid
// function selects the layer's own device. The function runs with the settings lock held, so it
// must not call anything here that takes the same lock.
std::int32_t BinkSetSoundSystem(BinkSoundSystemOpen open, dsound::IDirectSound8* device) {
  Settings& settings = GetSettings();
  const std::lock_guard lock(settings.mutex);
  settings.soundSystemSet = open != nullptr;
  if (!open) {
    settings.device = nullptr;
    return 0;
  }
  settings.device = device;
  return open(reinterpret_cast<std::uintptr_t>(device));
}

// Replaces the list used by later opens with BINK_OPEN_SOUND_TRACKS. Entries past the eighth are
// dropped, and an empty list makes such videos silent.
void BinkSetSoundTrack(std::uint32_t count, const std::uint32_t* tracks) {
  Settings& settings = GetSettings();
  const std::lock_guard lock(settings.mutex);
  settings.trackCount = 0;
  if (!tracks) return;
  for (std::uint32_t i = 0; i < count && i < kMaxTracks; ++i) settings.tracks[settings.trackCount++] = tracks[i];
}

const char* BinkGetError() { return t_error; }

// Returns null with the error text set if the video cannot be opened. Missing sound is not an
// error: the video then runs without a feeder.
HBINK BinkOpen(const char* name, std::uint32_t flags) {
  t_error[0] = '\0';
  if (!name || !*name) {
    SetError("BinkOpen: no file name");
    return nullptr;
  }
  std::unique_ptr<detail::VideoSource> source;
  std::string error;
  detail::OpenResult result = detail::OpenResult::NotMine;
  for (const detail::Backend& backend : kBackends) {
    result = backend.open(name, flags, &source, &error);
    if (result != detail::OpenResult::NotMine) break;
  }
  if (result != detail::OpenResult::Opened) {
    SetError(error.empty() ? std::string(name) + ": cannot open" : error);
    return nullptr;
  }
  const detail::SourceInfo& info = source->Info();
  // Rejecting zero frames here lets later code clamp frame numbers to 1..Frames.
  if (info.frames == 0 || info.width == 0 || info.height == 0) {
    SetError(std::string(name) + ": no frames");
    return nullptr;
  }
  void* memory = AllocateRecord();
  if (!memory) {
    SetError("BinkOpen: out of memory");
    return nullptr;
  }
  // Built in place because the memory may come from the caller's allocator; BinkClose has to run
  // the destructor by hand for the same reason. The VideoState uses plain new.
  auto* bink = new (memory) BINK();
  bink->m_state = new detail::VideoState();
  bink->Width = info.width;
  bink->Height = info.height;
  bink->Frames = info.frames;
  bink->FrameNum = 1;
  bink->FrameRate = info.rate;
  bink->FrameRateDiv = info.rateDiv;
  bink->OpenFlags = flags;
  bink->NumTracks = info.audioTracks;
  bink->m_state->source = std::move(source);
  // With nothing played yet, frame 1 is due at once.
  bink->m_state->baseTicks = Now();

  std::vector<std::uint32_t> tracks;
  if (flags & BINK_OPEN_SOUND_TRACKS) {
    Settings& settings = GetSettings();
    const std::lock_guard lock(settings.mutex);
    tracks.assign(settings.tracks, settings.tracks + settings.trackCount);
  } else {
    // Without the flag, the track list set by BinkSetSoundTrack is ignored and track 0 plays.
    tracks.push_back(0);
  }
  if (!tracks.empty() && info.audioTracks > 0) {
    bool own = false;
    dsound::IDirectSound8* device = AcquireDevice(&own);
    if (device) {
      bink->m_state->feeder = detail::SoundFeeder::Start(device, *bink->m_state->source, tracks, false);
      bink->m_state->ownDevice = own && bink->m_state->feeder;
      // No feeder took the device, so its use count is given back here; BinkClose will not do it,
      // as ownDevice is false.
      if (own && !bink->m_state->feeder) ReleaseOwnDevice();
    }
  }
  PC_LOG(Info, "video", "opened %s: %ux%u, %u frames at %u/%u, %u audio tracks", name, bink->Width, bink->Height,
         bink->Frames, bink->FrameRate, bink->FrameRateDiv, bink->NumTracks);
  return bink;
}

void BinkClose(HBINK bink) {
  if (!bink) return;
  // The feeder goes first: its thread reads the source's file.
  const bool ownDevice = bink->m_state->ownDevice;
  bink->m_state->feeder.reset();
  if (ownDevice) ReleaseOwnDevice();
  delete bink->m_state;
  BinkFree release = nullptr;
  {
    Settings& settings = GetSettings();
    const std::lock_guard lock(settings.mutex);
    // The free function is looked up at close, so the pair given to BinkSetMemory must stay the
    // same while a video is open.
    release = settings.release;
  }
  bink->~BINK();
  FreeRecord(bink, release);
}

// Returns the resulting state. Repeating the current state changes nothing, so pausing twice does
// not move pausedAt.
std::int32_t BinkPause(HBINK bink, std::int32_t pause) {
  if (!bink) return 0;
  const bool paused = pause != 0;
  if (paused != (bink->Paused != 0)) {
    detail::VideoState& state = *bink->m_state;
    if (paused) {
      state.pausedAt = Now();
    } else {
      // Shifts the base by the length of the pause so that no frames appear late: base 1000,
      // paused at 5000 and resumed at 8000, gives 4000.
      state.baseTicks += Now() - state.pausedAt;
    }
    bink->Paused = paused ? 1 : 0;
    if (state.feeder) state.feeder->SetPaused(paused);
  }
  return static_cast<std::int32_t>(bink->Paused);
}

void BinkSetVolume(HBINK bink, std::uint32_t trackNumber, std::int32_t volume) {
  if (bink && bink->m_state->feeder) bink->m_state->feeder->SetVolume(trackNumber, volume);
}

// Returns 0 when the current frame is due and 1 while the caller should wait, which includes a
// paused or null video.
std::int32_t BinkWait(HBINK bink) {
  if (!bink || bink->Paused) return 1;
  const detail::VideoState& state = *bink->m_state;
  return Now() >= state.baseTicks + FrameTicks(*bink, state.played) ? 0 : 1;
}

std::int32_t BinkShouldSkip(HBINK bink) {
  if (!bink || bink->Paused) return 0;
  const detail::VideoState& state = *bink->m_state;
  // The frame is a full frame time late once its successor's due time has come.
  return Now() >= state.baseTicks + FrameTicks(*bink, state.played + 1) ? 1 : 0;
}

// Decodes FrameNum without advancing; BinkNextFrame does that.
std::int32_t BinkDoFrame(HBINK bink) {
  if (!bink) return -1;
  detail::VideoState& state = *bink->m_state;
  if (!state.source->Decode(bink->FrameNum)) {
    bink->ReadError = 1;
    // Leaves no frame to copy, so a later copy fails instead of showing an old picture as the new
    // one.
    bink->LastFrameNum = 0;
    state.convertedFrame = 0;
    KeepError("frame " + std::to_string(bink->FrameNum) + " cannot be decoded");
    // Logged once per video, while the error text is renewed for each failure.
    if (!state.errorLogged) PC_LOG(Warn, "video", "%s", t_error);
    state.errorLogged = true;
    return -1;
  }
  bink->LastFrameNum = bink->FrameNum;
  return 0;
}

void BinkNextFrame(HBINK bink) {
  if (!bink) return;
  detail::VideoState& state = *bink->m_state;
  // Grows across the wrap below as well. After 100 frames of a 100-frame video, FrameNum is 1 and
  // played is 100, so the loop continues on the same timeline without a new base.
  ++state.played;
  if (bink->FrameNum >= bink->Frames) {
    bink->FrameNum = 1;
    if (state.feeder) state.feeder->Seek(0.0);
  } else {
    ++bink->FrameNum;
  }
}

// Relies on the key list being sorted. With keys 1, 11 and 21, frame 17 lies between 11 and 21 and
// the nearest is 21; frame 16 is equally far from both and takes the earlier, 11. Past the last
// key, each mode gives that key.
std::uint32_t BinkGetKeyFrame(HBINK bink, std::uint32_t frame, std::int32_t mode) {
  if (!bink) return 0;
  const std::vector<std::uint32_t>& keys = bink->m_state->source->Info().keyFrames;
  frame = std::clamp(frame, 1u, bink->Frames);
  const auto next = std::lower_bound(keys.begin(), keys.end(), frame);
  if (next != keys.end() && *next == frame) return frame;
  const std::uint32_t previous = *(next - 1);  // key frame 1 is always there
  if (mode == BINK_KEY_PREVIOUS || next == keys.end()) return previous;
  if (mode == BINK_KEY_NEXT) return *next;
  return *next - frame < frame - previous ? *next : previous;
}

void BinkGoto(HBINK bink, std::uint32_t frame, std::int32_t) {
  if (!bink) return;
  detail::VideoState& state = *bink->m_state;
  bink->FrameNum = std::clamp(frame, 1u, bink->Frames);
  // Makes the target frame due at once. While paused the base becomes pausedAt, so resuming, which
  // adds the length of the pause, moves it to the moment of resuming.
  state.baseTicks = ClockTicks(*bink);
  state.played = 0;
  if (state.feeder) state.feeder->Seek(FrameSeconds(*bink, bink->FrameNum));
}

// Returns 0 even if clipping leaves nothing to copy; -1 means bad arguments, no decoded frame or a
// pitch that is too small.
std::int32_t BinkCopyToBufferRect(HBINK bink, void* dest, std::int32_t destPitch, std::uint32_t destHeight,
                                  std::uint32_t destX, std::uint32_t destY, std::uint32_t sourceX,
                                  std::uint32_t sourceY, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t flags) {
  if (!bink || !dest) return -1;
  const std::uint32_t layout = flags & BINK_SURFACE_MASK;
  const std::uint32_t pixelBytes = PixelBytes(layout);
  if (pixelBytes == 0) {
    KeepError("unknown copy layout " + std::to_string(layout));
    return -1;
  }
  if (!Converted(*bink)) {
    KeepError("no decoded frame to copy");
    return -1;
  }
  // Clip to the frame, then to the destination; all in 64 bits.
  const std::uint64_t columnsInDest = destPitch > 0 ? std::uint64_t(destPitch) / pixelBytes : 0;
  // Testing the start first keeps the unsigned subtraction from wrapping. In a 640-wide frame,
  // sourceX 600 and width 100 leave 40 columns.
  std::uint64_t w = sourceX < bink->Width ? std::min<std::uint64_t>(width, bink->Width - sourceX) : 0;
  std::uint64_t h = sourceY < bink->Height ? std::min<std::uint64_t>(height, bink->Height - sourceY) : 0;
  // The pitch must hold a row as clipped to the frame, before destX is considered; this also turns
  // away zero and negative pitches.
  if (destPitch <= 0 || std::uint64_t(destPitch) < w * pixelBytes) {
    KeepError("destination pitch " + std::to_string(destPitch) + " is smaller than a row");
    return -1;
  }
  // The pitch sets the right edge: 1280 bytes of 16-bit pixels are 640 columns, so destX 620
  // leaves room for 20.
  w = destX < columnsInDest ? std::min<std::uint64_t>(w, columnsInDest - destX) : 0;
  h = destY < destHeight ? std::min<std::uint64_t>(h, destHeight - destY) : 0;
  const std::uint8_t* source = bink->m_state->pixels.data();
  auto* out = static_cast<std::uint8_t*>(dest);
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint8_t* from = source + ((sourceY + row) * bink->Width + sourceX) * 4;
    std::uint8_t* to = out + (destY + row) * std::uint64_t(destPitch) + destX * pixelBytes;
    if (pixelBytes == 4) {
      std::memcpy(to, from, w * 4);
    } else {
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint16_t packed = Pack16(from + x * 4, layout);
        // memcpy, because the destination need not be aligned for 16-bit writes.
        std::memcpy(to + x * 2, &packed, 2);
      }
    }
  }
  return 0;
}

// Has the feeder refill at once instead of waiting for its thread; false if the video has no
// sound.
bool FeedSoundNowForTest(HBINK bink) {
  if (!bink || !bink->m_state->feeder) return false;
  bink->m_state->feeder->RefillNow();
  return true;
}

// Null if the video has no feeder; no reference is added here.
dsound::IDirectSound8* GetSoundDeviceForTest(HBINK bink) {
  return bink && bink->m_state->feeder ? bink->m_state->feeder->Device() : nullptr;
}

std::vector<std::uint32_t> GetPlayingTracksForTest(HBINK bink) {
  return bink && bink->m_state->feeder ? bink->m_state->feeder->PlayingTracks() : std::vector<std::uint32_t>{};
}

}  // namespace bink
