#pragma once
// AudVoice: the playing voice of the sound-device output, a child instance of
// the output that plays one wave with a frequency, a volume, a pan, 3D
// parameters, a reverb send and ZoomFX box properties. Setters store values
// and raise change flags; the output's post-update commits them once per
// engine frame. When the output mixes in software (it runs a buffer streamer)
// the voice forwards everything to a software voice of the streamer;
// otherwise it plays a duplicate of its wave's sound-device buffer.
//
// Also here: the sound-device buffer codec, through which waves keep their
// samples either in a memory wave (software mixing) or in a static buffer.
//
// Main thread only (the software voice it drives guards what it shares).

#include <cstdint>

#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"
#include "audio/aud/sound_services.h"
#include "platform/sound/dsound_types.h"

struct AudOutputBody;
struct AudWave;

extern const AudGuid kAudVoiceTypeId;

// Settings word.
inline constexpr std::uint32_t kAudVoiceZoomFx = 0x1;
inline constexpr std::uint32_t kAudVoiceHeadRelative = 0x2;

// Voice flags.
inline constexpr std::uint32_t kAudVoice3DChanged = 0x4;
inline constexpr std::uint32_t kAudVoiceZoomFxChanged = 0x8;
inline constexpr std::uint32_t kAudVoiceReverbChanged = 0x10;
inline constexpr std::uint32_t kAudVoiceFrequencyChanged = 0x20;
inline constexpr std::uint32_t kAudVoiceVolumeChanged = 0x40;
inline constexpr std::uint32_t kAudVoicePanChanged = 0x80;
inline constexpr std::uint32_t kAudVoiceStateRequest = 0x100;
inline constexpr std::uint32_t kAudVoicePlayRequest = 0x200;
inline constexpr std::uint32_t kAudVoicePositionChanged = 0x400;
inline constexpr std::uint32_t kAudVoiceLoop = 0x800;
inline constexpr std::uint32_t kAudVoiceNewWave = 0x1000;

// The ZoomFX buffer properties as the property set takes them (52 bytes).
struct AudZoomFx {
  AudVector m_BoxMin;
  AudVector m_BoxMax;
  AudVector m_Front;
  AudVector m_Top;
  std::int32_t m_i32Macro;
};
static_assert(sizeof(AudZoomFx) == 52);

struct AudVoice {
  std::uint32_t m_u32Flags;
  float m_fFrequency;
  float m_fVolume;
  float m_fPan;
  float m_fDistanceGain;  // the volume factor: the software 3D gain
  float m_fDoppler;       // the pan factor: the software 3D Doppler ratio
  AudI3DL2Reverb m_Reverb;  // room is the reverb send in millibels
  std::int32_t m_i32Direct;
  std::int32_t m_i32Obstruction;
  float m_fObstructionRatio;
  std::int32_t m_i32Occlusion;
  float m_fOcclusionRatio;
  AudWave* m_pWave;
  std::uint32_t m_u32Position;       // samples, as last read
  std::uint32_t m_u32BytePosition;   // in the buffer
  std::uint32_t m_u32RequestedBytes;
  AudInstance* m_pOutputInstance;
  AudOutputBody* m_pOutput;
  float m_fMinDistance;
  dsound::DS3DBUFFER m_3D;  // positions, velocities and orientations with x negated
  AudBufferInterfaces m_Buffer;
  AudZoomFx m_ZoomFx;
  AudInstance* m_pSoftware;  // with software mixing
};

// The type under the output type, bound to the voice class; 0 on failure.
std::int32_t AudVoiceRegister();
std::int32_t AudVoiceUnregister();
AudType* AudVoiceType();

// A voice of the output; settings null: the default word (1).
AudInstance* AudVoiceCreate(AudInstance* output, const std::uint32_t* settings, std::uint32_t instanceFlags,
                            AudAllocator allocator, void* allocatorData);
AudVoice* AudVoiceBody(AudInstance* voice);

void AudVoicePlay(AudInstance* voice, bool play);
bool AudVoiceIsPlaying(AudInstance* voice);
void AudVoiceSetPosition(AudInstance* voice, std::uint32_t samples);
void AudVoiceSetLoop(AudInstance* voice, bool loop);
void AudVoiceAttachWave(AudInstance* voice, AudWave* wave);
void AudVoiceSetReverbMix(AudInstance* voice, float mix);
float AudVoiceGetReverbMix(AudInstance* voice);
// Sets by the type's table index (the voice class's order); the value as a handler receives it.
void AudVoiceSet(AudInstance* voice, std::uint32_t index, const void* value);
// The post-update: sends every change to the buffer or the software voice.
void AudVoiceCommit(AudInstance* voice);

// -10000 below 0.00001 (and for NaN), else trunc(2000 log10 x), at most 0.
std::int32_t AudLinearToMillibels(float x);

// The sound-device buffer codec under the output type.
std::int32_t AudVoiceCodecRegister();
std::int32_t AudVoiceCodecUnregister();
AudCodec* AudVoiceCodec();
// The memory wave behind a wave of this codec (software mixing), the wave
// itself for a memory-codec wave, else null.
AudWave* AudVoiceMemoryWave(AudWave* wave);

// Set-table indices the game's sound layer uses (AudVoiceSet).
inline constexpr std::uint32_t kAudVoiceSetPosition = 16;
inline constexpr std::uint32_t kAudVoiceSetVelocity = 17;
inline constexpr std::uint32_t kAudVoiceSetMinDistance = 18;
inline constexpr std::uint32_t kAudVoiceSetMaxDistance = 19;
inline constexpr std::uint32_t kAudVoiceSetFrequency = 20;
inline constexpr std::uint32_t kAudVoiceSetVolume = 21;
// The play position in samples as the voice plays now.
std::uint32_t AudVoiceGetPosition(AudInstance* voice);
