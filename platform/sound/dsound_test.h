#pragma once
// Backend choice and test hooks of the sound device.
//
// Backends, chosen per device at creation from a table:
//   capture  PLAYCORE_AUDIO_CAPTURE=<file.wav> is set: the output is kept and
//            written as a 16-bit WAV file when the device goes; no thread.
//   sdl      the platform runs its SDL backend and an SDL audio device opens.
//   null     otherwise: the output is rendered and discarded.
// Capture and null have no thread: they advance when a test calls Advance,
// and, when they follow the counter (always in a program run), whenever the
// device is asked for a cursor, by the frames the high-resolution counter
// says have passed (tests inject it with os::SetCounterForTest).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound/dsound_types.h"

namespace dsound {

class IDirectSound8;

enum class SoundBackend { Automatic, Capture, Sdl, Null };

struct TestBackendOptions {
  SoundBackend backend = SoundBackend::Automatic;
  // Capture and null: advance from the high-resolution counter on cursor queries.
  bool followCounter = false;
  // Capture: where the WAV goes when the device is released (empty: kept in memory only).
  std::string capturePath;
  // The hardware paths: caps report this many free hardware buffers (mixing and
  // 3D) and every property set answers support 3 and records its Set calls.
  std::uint32_t hardwareBuffers = 0;
  bool propertySets = false;
  // The primary buffer refuses these sample sizes in SetFormat (DSERR_BADFORMAT).
  bool refuse16BitPrimary = false;
  bool refuse8BitPrimary = false;
};

// Devices created from now on use these options (process-wide); a default
// record restores the automatic choice.
void SetTestBackendOptions(const TestBackendOptions& options);

// The calling thread may open the SDL output although it is not the platform
// thread: a plug-in whose own copy of this layer never started a platform, on
// the thread its host calls it on (the host's window thread).
void AllowOutputOnThisThread();

// The backend a device runs on now (an SDL device whose card was removed runs on null).
SoundBackend GetDeviceBackend(IDirectSound8* device);

// Output frames of one device period (the write cursor leads the play cursor by it).
std::uint32_t GetDevicePeriodFrames(IDirectSound8* device);

// The output's rate (frames a second).
std::uint32_t GetDeviceRate(IDirectSound8* device);

// Capture and null: from now on only Advance moves the output on; cursor reads
// no longer catch up with the counter (the audio engine steps such a device by
// the game's frames on the frame clock). False for another backend, which
// keeps real time.
bool StepByHand(IDirectSound8* device);

// Capture and null: renders `frames` output frames now. False for another backend.
bool Advance(IDirectSound8* device, std::uint32_t frames);

// Capture: the interleaved 16-bit stereo frames rendered so far.
std::vector<std::int16_t> GetCapturedSamples(IDirectSound8* device);

// One property-set Set call as the test option records it.
struct PropertyRecord {
  GUID set;
  ULONG id;
  std::vector<std::uint8_t> data;
};
// The Set calls recorded on any property set of this device since the last take.
std::vector<PropertyRecord> TakePropertyRecords(IDirectSound8* device);

}  // namespace dsound
