#pragma once
// The stream voice: the last node of a stream chain, which plays a
// sub-stream's PCM through one looping engine voice (AudVoice). The voice's
// wave is a ring of equal segments, one upstream buffer (or silence) each;
// the play cursor tells which segments were played and may be refilled. The
// node reports the playing position, starvation (state 7: the voice pauses
// until the ring is full again) and the end of the data.
//
// The engine voice and its wave live inside the body: the voice is made in
// the body's own area (never freed on its own) and the wave in caller
// storage. The voice is this node's child, so the node's post-update commits
// it on the stream update thread.
//
// Threads: the stream update thread (or the audio frame while the stream
// starts) under the host's list semaphore.

#include <cstdint>

#include "audio/aud/stream_chain.h"
#include "audio/aud/wave.h"

extern const AudGuid kAudStreamVoiceTypeId;

// One ring segment: the position of the buffer written there and its frame
// count, 0 for silence.
struct AudStreamSegmentEntry {
  AudStreamPosition m_Position;
  std::uint32_t m_u32Frames;
};

inline constexpr std::size_t kAudStreamVoiceWaveExtra = 64;  // room for the voice codec's per-wave area
inline constexpr std::size_t kAudStreamVoiceVoiceArea = 768;  // room for the engine voice instance
static_assert(alignof(AudWave) <= 8);

struct AudStreamVoiceBody {
  AudStreamNode m_Node;
  AudBinding* m_pVoiceBinding;  // the type's binding to the stream voice class
  alignas(8) unsigned char m_aVoiceArea[kAudStreamVoiceVoiceArea];
  alignas(AudWave) unsigned char m_aWaveArea[sizeof(AudWave) + kAudStreamVoiceWaveExtra];
  AudInstance* m_pVoice;  // the engine voice, inside m_aVoiceArea
  AudWave* m_pWave;       // inside m_aWaveArea
  AudStreamPosition m_Position;  // the current playing position
  AudStreamSegmentEntry* m_pSegments;
  std::uint32_t m_u32BlockBytes;
  std::uint32_t m_u32FramesPerBlock;
  std::uint32_t m_u32RingFrames;
  std::uint32_t m_u32Filled;
  std::uint32_t m_u32SegmentCount;
  AudStreamBuffer* m_pWriting;  // the buffer whose write is pending, or null
  std::uint32_t m_u32LastWritten;
  AudStreamBuffer m_Silence;  // a zeroed block
  AudStreamPosition m_SilencePosition;
  std::uint32_t m_u32Remembered;  // the play position kept over a pause
  std::uint32_t m_u32LastSegment;  // the cursor's segment at the last update
  void* m_pRing;  // the segment table and the silent block
  std::uint32_t m_u32EndSegment;  // 2 x segments until the end of the data was written
  std::uint8_t m_u8Channels;
  std::uint8_t m_u8Flags;  // kAudStreamVoiceWritePending; 0x2 while the engine voice holds its area
};
inline constexpr std::uint8_t kAudStreamVoiceWritePending = 0x1;

// Registers the type under the sound-device output type (which must exist),
// bound to the node and stream voice classes; 0 on failure.
std::int32_t AudStreamVoiceRegister();
void AudStreamVoiceUnregister();
AudType* AudStreamVoiceType();

AudStreamVoiceBody* AudStreamVoiceOf(AudInstance* voice);

// Voice control: 0 reset (position and last segment cleared), 1 start from the
// remembered position, 2 pause (the position remembered).
void AudStreamVoicePlay(AudInstance* voice, std::uint32_t control);
inline constexpr std::uint32_t kAudStreamVoiceReset = 0;
inline constexpr std::uint32_t kAudStreamVoiceStart = 1;
inline constexpr std::uint32_t kAudStreamVoicePause = 2;

// Applies one gain entry {sub-stream, channel, gain} to a voice's volume V and
// pan P (-1 left .. 1 right). Only channels 0 and 1 apply; a stereo voice takes
// only the entry whose sub-stream field equals its channel. With the current
// left and right gains L = V (1 - P) or V, R = V or V (1 + P), the entry
// replaces L (mono channel 0, stereo sub-stream field 0) or R; then
// V = max(L, R) and P = (R - L) / V, both 0 when V is at most 0.00001.
// False when the entry does not apply (nothing changes).
bool AudStreamVoiceApplyGain(float* volume, float* pan, std::uint32_t channels, const AudStreamGain& entry);
