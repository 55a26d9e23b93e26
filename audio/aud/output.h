#pragma once
// The audio engine's sound-device output: opens the device, chooses between
// hardware and software mixing and 3D, owns the primary buffer's 3D listener,
// probes and drives a hardware reverb, keeps the output volume and speaker
// mode, and runs a looping streaming buffer fed by a client (the buffer
// streamer) on an output thread.
//
// Everything but the output thread runs on the main thread. The thread
// touches only the streaming buffer, the wet ring and the client callback.

#include <atomic>
#include <cstdint>

#include "audio/aud/sound_services.h"
#include "audio/aud/sync.h"

struct AudGuid;
struct AudHandle;
struct AudInstance;
struct AudType;

namespace dsound {
class IDirectSound8;
}

extern const AudGuid kAudDirectSoundOutputTypeId;
// The output's parameter ids; the buffer streamer answers the same ones.
extern const AudGuid kAudOutputSetVolumeId, kAudOutputSetListenerId, kAudOutputSetPresetId,
    kAudOutputSetSpeakersId, kAudOutputSetClientId, kAudOutputSetHandlesId;
extern const AudGuid kAudOutputGetVolumeId, kAudOutputGetListenerId, kAudOutputGetPresetId,
    kAudOutputGetSpeakersId, kAudOutputGetHandleId;

struct AudOutputSettings {
  dsound::HWND m_pWindow;         // null: the foreground window
  const dsound::GUID* m_pDevice;  // null: the default device
  std::uint32_t m_u32SoftwareMixing;
  std::uint32_t m_u32HardwareCapable;
  std::uint32_t m_u32Software3D;
  std::uint32_t m_u32SampleRate;
  std::uint8_t m_u8Bits;
  std::uint8_t m_u8Unused;
  std::uint16_t m_u16VoiceCount;
  std::uint32_t m_u32StreamLatency;  // milliseconds
  std::uint32_t m_u32NormalCooperation;
  std::uint32_t m_u32FixedStereo;
};

// Output flags.
inline constexpr std::uint32_t kAudOutputI3DL2 = 0x1;
inline constexpr std::uint32_t kAudOutputEax1 = 0x2;
inline constexpr std::uint32_t kAudOutputEax2 = 0x4;
inline constexpr std::uint32_t kAudOutputReverbKinds = 0x7;
inline constexpr std::uint32_t kAudOutputSoftwareEffects = 0x8;
inline constexpr std::uint32_t kAudOutputZoomFx = 0x10;
inline constexpr std::uint32_t kAudOutputSoftwareMixing = 0x20;
inline constexpr std::uint32_t kAudOutputSoftware3D = 0x40;
inline constexpr std::uint32_t kAudOutputPresetChanged = 0x80;
inline constexpr std::uint32_t kAudOutputSpeakersChanged = 0x100;
inline constexpr std::uint32_t kAudOutputStopRequest = 0x200;
inline constexpr std::uint32_t kAudOutputNormalCooperation = 0x400;

// What a stream client hands the output each period: the dry buffer first,
// then (with software effects) the send buffer for the reverb.
struct AudStreamBuffers {
  std::uint32_t m_u32Count;
  void** m_ppBuffers;
};
using AudStreamCallback = const AudStreamBuffers* (*)(void* user);
struct AudStreamClient {
  AudStreamCallback m_pfnCallback;
  void* m_pUser;
  std::uint32_t m_u32BlockBytes;
};

struct AudOutputBody {
  std::uint16_t m_u16VoiceCount;
  std::uint16_t m_u16Bits;
  std::uint32_t m_u32SampleRate;
  dsound::HWND m_pWindow;
  float m_fVolume;
  float m_fSecondVolume;
  AudInstance* m_pListener;
  AudI3DL2Reverb m_Preset;
  dsound::IDirectSound8* m_pDevice;
  dsound::IDirectSoundBuffer* m_pPrimary;
  AudListenerInterfaces m_Listener3D;
  std::int32_t m_i32SpeakerMode;
  std::atomic<std::uint32_t> m_Flags;  // the output thread reads the stop request and software effects
  std::uint32_t m_u32CooperativeCounter;
  AudStreamClient m_Client;
  AudBufferInterfaces m_Stream;
  AudEffect m_Effect;
  bool m_bHasEffect;
  std::uint32_t m_u32WriteCursor;
  std::uint32_t m_u32BufferBytes;
  AudThread m_Thread;
  AudSemaphore m_StopSemaphore;
  std::uint8_t* m_pRing;
  std::uint32_t m_u32RingWrite;
  std::uint32_t m_u32RingBytes;
  AudBufferInterfaces m_Kept;
  AudInstance* m_pStreamer;
  bool m_bNoWindow;  // the settings named no window
  bool m_bHoldsFormatPool;  // counted among the outputs that keep the media-format pool open
  // Stepped by the game's frames (AudOutputStep): no output thread runs.
  bool m_bStepped;
  std::uint64_t m_u64SteppedMs;      // the time stepped so far
  std::uint64_t m_u64SteppedFrames;  // the device frames rendered in it
};

// The output type under the root type, bound to the output class; 0 on failure.
std::int32_t AudDirectSoundOutputRegister();
void AudDirectSoundOutputUnregister();
AudType* AudDirectSoundOutputType();

void AudOutputSetVolume(AudInstance* output, float volume);
void AudOutputSetListener(AudInstance* output, AudInstance* listener);
void AudOutputSetSpeakerMode(AudInstance* output, std::int32_t mode);
std::int32_t AudOutputGetSpeakerMode(AudInstance* output);
// Starts the streaming buffer and its thread for the client, or stops them (null).
// 0 when the start fails (nothing is left running).
std::int32_t AudOutputSetStreamClient(AudInstance* output, const AudStreamClient* client);

// Stops the output thread and waits for it; the streaming buffer stays, and
// AudOutputRefill (or the buffer streamer's period) drives it by hand.
void AudOutputStopThread(AudOutputBody* body);

// One refill pass of the output thread: fills every block between the write
// cursor and the block being played. The thread runs it every 10 ms.
void AudOutputRefill(AudOutputBody* body);
inline constexpr std::uint32_t kAudOutputRefillMs = 10;

// On the platform's frame clock (os::FrameClockMilliseconds, read when the
// streaming buffer starts) an output whose device has no sound card behind it
// (null or capture) is stepped by the game's frames instead of running on real
// time: no output thread runs, the device renders only what the steps make
// due, and the stream update thread leaves its passes to the steps
// (AudStreamStep), so a run repeats exactly whatever the machine's load. A
// sound card keeps real time.
bool AudOutputIsStepped(const AudInstance* output);
// True while some output is stepped.
bool AudAnyOutputStepped();

// One output sample from a dry and a wet sample: clamped to -32767..32767.
std::int16_t AudMixDryWet(std::int32_t dry, std::int32_t wet);

// Speaker modes and the device's configuration.
std::int32_t AudSpeakerModeFromConfig(std::uint32_t config);
std::uint32_t AudSpeakerConfigFromMode(std::int32_t mode);

// The engine's active handle list: handles given to the output or the streamer.
struct AudHandleList {
  AudHandle** m_ppHandles;
  std::uint32_t m_u32Count;
};
void AudSetActiveHandles(const AudHandleList* list);
AudHandle* AudFirstIdleHandle();

extern const AudI3DL2Reverb kAudDefaultReverbPreset;
