#pragma once
// The buffer streaming output: a software mixing output that registers itself
// as the stream client of the sound-device output and, every period of the
// output's thread, mixes its software voices into two 32-bit mix buffers
// (main and send) and hands them on as two 16-bit stereo buffers.
//
// The voice list and each voice's mixing state are shared between the output
// thread and the main thread, guarded by the streamer's semaphore.

#include <cstdint>

#include "audio/aud/link.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/aud/sync.h"

extern const AudGuid kAudBufferStreamerTypeId;

struct AudBufferStreamerSettings {
  AudInstance* m_pOutput;  // null: the first sound-device output, or a new one
  std::uint32_t m_u32First;
  std::uint32_t m_u32SampleRate;  // replaced by the output's rate
  std::uint32_t m_u32PeriodMs;
};

inline constexpr std::uint32_t kAudStreamerOwnsOutput = 0x1;

struct AudBufferStreamer {
  std::uint32_t m_u32First;
  AudSemaphore m_VoiceLock;
  float m_fVolume;
  AudInstance* m_pListener;
  std::int32_t m_i32SpeakerMode;
  AudInstance* m_pOutput;
  std::uint32_t m_u32SampleRate;
  AudLink m_Voices;
  std::uint32_t m_u32Flags;
  std::uint32_t m_u32FramesPerPeriod;
  std::uint8_t* m_pMainOut;
  std::uint8_t* m_pBlock;  // the send output buffer, first in the block
  std::uint32_t m_u32MixBytes;
  std::int32_t* m_pMainMix;
  std::int32_t* m_pSendMix;
  void* m_apBuffers[2];  // main, send
  AudStreamBuffers m_Record;
};

// Bytes of one period: 16-bit stereo, raised to a multiple of 4; 0 for a rate or period of 0.
std::uint32_t AudStreamerPeriodBytes(std::uint32_t periodMs, std::uint32_t rate);

// The streamer type under the root type with its interface class; 0 on failure.
AudType* AudBufferStreamerRegister();
std::int32_t AudBufferStreamerUnregister();  // 0 when the class could not be released (the type is kept)

AudInstance* AudBufferStreamerCreate(const AudBufferStreamerSettings* settings, std::uint32_t instanceFlags,
                                     AudAllocator allocator, void* allocatorData);

// One period: mixes the voices and answers the main and send buffers.
const AudStreamBuffers* AudBufferStreamerPeriod(void* body);

void AudBufferStreamerSetVolume(AudInstance* streamer, float volume);
void AudBufferStreamerSetListener(AudInstance* streamer, AudInstance* listener);
void AudBufferStreamerSetSpeakerMode(AudInstance* streamer, std::int32_t mode);
