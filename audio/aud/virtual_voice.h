#pragma once
// Virtual voices (engine module 12): one per playing sound, whether or not it
// owns a real voice of the output. A virtual voice keeps every parameter of
// its sound and forwards each change to its real voice while it has one.
// Playing voices stay in the audible list, least audible first; the frame
// begin (AudAssignRealVoices) walks it once per engine frame, takes real
// voices from the least audible voices beyond the output's count, lends them
// to the others with every stored parameter, and moves the play position of
// voices without one on by the virtual clock.
//
// Main thread only; no lock.

#include <cstdint>

#include "audio/aud/link.h"
#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"

struct AudWave;

extern const AudGuid kAudVirtualVoiceTypeId;

// Flags.
inline constexpr std::uint32_t kAudVirtualAudible = 0x1;
inline constexpr std::uint32_t kAudVirtualPlaying = 0x2;
inline constexpr std::uint32_t kAudVirtualLooping = 0x4;
inline constexpr std::uint32_t kAudVirtualUntracked = 0x8;    // without a real voice it restarts from its start
inline constexpr std::uint32_t kAudVirtualStopOnLoss = 0x10;  // stopped instead of losing its real voice

struct AudVirtualVoice {
  AudLink m_Link;  // in the audible or the idle list
  AudHandle* m_pReal;
  std::uint32_t m_u32Flags;
  std::uint32_t m_u32Weight;  // 1 from start to stop
  float m_fFrequency;
  float m_fVolume;
  float m_fPan;
  std::uint32_t m_u32PlayPosition;   // samples
  std::uint32_t m_u32StartPosition;
  AudWave* m_pWave;
  std::uint32_t m_u32TimeStamp;  // the virtual clock when the position was last brought up to date
  AudVector m_Position;
  AudVector m_Velocity;
  float m_fMinDistance;
  float m_fMaxDistance;
  float m_fPriority;
  float m_fPriorityWeight;
  float m_fAudibility;
  std::uint32_t m_u32FrameMark;
  float m_fReverbMix;
};

struct AudVirtualVoiceList {
  AudLink m_Audible;  // ascending audibility: the least audible first
  AudLink m_Idle;
  std::uint32_t m_u32Open;
  std::uint32_t m_u32Unused;
  // The output whose voices are lent and how many it has. No operation of the
  // engine sets them: until something does, frames lend no real voices.
  AudHandle* m_pOutput;
  std::uint32_t m_u32RealVoices;
  std::uint32_t m_u32Playing;
  std::uint32_t m_u32PlayingWeight;
  AudVector m_Listener;
  std::uint32_t m_u32Clock;  // milliseconds
  std::uint64_t m_u64LastReading;  // engine clock, all 64 bits
};

// Module 12: the lists, the type and its class.
std::int32_t AudVirtualVoicesOpen();
void AudVirtualVoicesClose();

AudVirtualVoiceList* AudVirtualVoiceHead();
float& AudVirtualVoiceRolloff();  // k, 10.0 at the start
AudType* AudVirtualVoiceType();
AudVirtualVoice* AudVirtualVoiceBody(AudInstance* voice);

void AudVirtualVoiceClockTick();
void AudVirtualVoiceStart(AudVirtualVoice* voice);
void AudVirtualVoiceStop(AudVirtualVoice* voice);
void AudVirtualVoicePlace(AudVirtualVoice* voice);
// 0 start, 1 stop, 2 re-place (only in the audible list).
void AudVirtualVoiceDispatch(AudVirtualVoice* voice, std::uint32_t action);

// The frame begin's lending pass.
void AudAssignRealVoices();
