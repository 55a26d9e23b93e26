#pragma once
// Software voices: the playing voices of the buffer streamer. Each holds one
// wave kept in memory (16-bit samples, mono or interleaved stereo), a play
// position and a resampling step in 32.32 fixed point, and three 8-bit-scaled
// gains (left, right, reverb send) with 64-frame ramps.
//
// Setters only store values and raise change flags; the pre-update, run once
// per engine frame under the streamer's semaphore, turns them into the step,
// the gains and the ramps that the output thread's mixing (mix.h) reads.
//
// Threads: the mixer reads a voice under the streamer's semaphore, which the
// pre-update, init, destroy and attach also take. Loop start, the loop flag,
// the play position and the state are written by their setters without it:
// those fields are atomics, seen by the mixer at its next period.

#include <atomic>
#include <cstdint>

#include "audio/aud/link.h"
#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"

struct AudBufferStreamer;
struct AudWave;

extern const AudGuid kAudSoftwareVoiceTypeId;

// A gain ramp: values are gains x 256, applied while frames are left. Every
// change of gain goes over one ramp of kAudGainRampFrames frames.
inline constexpr std::uint32_t kAudGainRampFrames = 64;
struct AudGainRamp {
  std::uint32_t m_u32Frames;
  std::int32_t m_i32Left;
  std::int32_t m_i32Right;
  std::int32_t m_i32LeftStep;
  std::int32_t m_i32RightStep;
};

// States.
inline constexpr std::uint32_t kAudVoiceStopping = 1;
inline constexpr std::uint32_t kAudVoiceStarting = 2;
inline constexpr std::uint32_t kAudVoiceStopped = 3;
inline constexpr std::uint32_t kAudVoicePlaying = 4;

// Change flags.
inline constexpr std::uint32_t kAudSoftNewWave = 0x1;
inline constexpr std::uint32_t kAudSoftPanSet = 0x2;   // once raised the gains follow every pre-update
inline constexpr std::uint32_t kAudSoftStep = 0x4;
inline constexpr std::uint32_t kAudSoftLooping = 0x8;
inline constexpr std::uint32_t kAudSoftGains = 0x10;
inline constexpr std::uint32_t kAudSoftPositionSet = 0x20;
// Mixer-owned: the voice was added to the last period's mix (a stop from
// outside then fades it out rather than cutting it off).
inline constexpr std::uint32_t kAudSoftSounding = 0x40;

inline constexpr std::uint64_t kAudStepOne = std::uint64_t{1} << 32;

struct AudSoftwareVoice {
  std::atomic<std::uint32_t> m_State;
  std::atomic<std::int32_t> m_LoopStart;  // frames
  std::uint32_t m_u32End;                 // frames of the attached wave
  float m_fFrequency;
  float m_fPitch;         // the Doppler ratio of the 3D computation
  float m_fVolume;
  float m_fSend;
  float m_fDistanceGain;  // the gain of the 3D computation
  float m_fPan;           // stored as given; the gains use it clamped to -1..1
  AudVector m_Position;
  AudVector m_Velocity;
  float m_fMinDistance;
  float m_fMaxDistance;
  std::int32_t m_i32Left;   // steady gains: 255 stands for a unit product
  std::int32_t m_i32Right;
  std::int32_t m_i32Send;
  const std::int16_t* m_pSource;
  std::int16_t* m_pScratch;  // the streamer's send output buffer
  std::uint64_t m_u64Step;   // 32.32 source frames per output frame
  std::atomic<std::uint64_t> m_Position64;  // 32.32 source frames
  AudWave* m_pWave;
  AudBufferStreamer* m_pStreamer;
  AudGainRamp m_Ramp;      // left and right
  AudGainRamp m_SendRamp;  // the send level on both sides
  std::atomic<std::uint32_t> m_Flags;
  AudLink m_Link;  // in the streamer's voice list
  std::uint8_t m_u8Channels;
};

// The type under the buffer streamer's type, bound to the software voice class.
AudType* AudSoftwareVoiceRegister();
std::int32_t AudSoftwareVoiceUnregister();  // 0 when the class could not be released

AudInstance* AudSoftwareVoiceCreate(AudInstance* streamer, std::uint32_t instanceFlags, AudAllocator allocator,
                                    void* allocatorData);
AudSoftwareVoice* AudSoftwareVoiceBody(AudInstance* voice);
std::uint32_t AudSoftwareVoicePlay(AudInstance* voice, std::uint32_t play);  // the new state
std::uint32_t AudSoftwareVoiceGetPosition(AudInstance* voice);
void AudSoftwareVoiceAttachWave(AudInstance* voice, AudWave* wave);
// Set parameters by the type's table index (0 loop start .. 12 reverb send).
void AudSoftwareVoiceSet(AudInstance* voice, std::uint32_t index, const void* value);

// A streamer's destroy lets its remaining voices go: they leave its list and
// from then on do nothing until they are destroyed.
void AudSoftwareVoiceReleaseAll(AudBufferStreamer* streamer);

void AudSoftwareVoiceComputeStep(AudSoftwareVoice* voice);
void AudSoftwareVoiceComputeGains(AudSoftwareVoice* voice);

// The table square root: 7 mantissa bits from a 256-entry table; 0 gives 0.
float AudTableSqrt(float x);
void AudVectorLength(float* out, const AudVector* v);

void AudGainRampSet(AudGainRamp* ramp, std::int32_t left, std::int32_t right);
void AudGainRampReset(AudGainRamp* ramp);
