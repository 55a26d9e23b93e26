/*
 * Plays one sub-stream of a stream through an engine voice that loops over a ring of equal
 * segments, each holding one block. Every post-update runs four steps in a fixed order under the
 * software mixer's lock, when there is one: follow the play cursor, act on the node's command,
 * complete the pending write, then pull blocks from the node's input and write them behind the
 * cursor. The steps share the body's counters: the segment last seen under the cursor, how many
 * segments are filled from there, and the segment holding the stream's last block. When data runs
 * out the ring gets silence and the node is marked starved until the ring is full again. Creation,
 * parameter handlers and type registration follow, and registration must succeed before voices can
 * be made.
 */
#include "audio/aud/stream_voice.h"

#include <algorithm>
#include <cstring>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/memory.h"
#include "audio/aud/output.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/sync.h"
#include "audio/aud/voice.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "platform/os/log.h"

const AudGuid kAudStreamVoiceTypeId{0x97EF880B, 0xF418, 0x44F5, {0x8D, 0x75, 0x16, 0x22, 0x8B, 0x45, 0xD4, 0x81}};

namespace {

constexpr std::uint32_t kStreamVoiceHint = kAudHintObject | kAudModuleStreams;
constexpr std::uint32_t kMaxRanges = 8;

AudType g_StreamVoiceType{};
// Guards g_StreamVoiceType: the type's storage is static, so this flag alone tells whether it
// currently holds a live type.
bool g_bStreamVoiceMade = false;
AudFormatRange g_aStreamVoiceRanges[kMaxRanges];
// The range count stays 0 until AudStreamVoiceRegister copies the codec's ranges into
// g_aStreamVoiceRanges.
AudStreamCapabilities g_StreamVoiceCapabilities{kAudCapabilityVoice, g_aStreamVoiceRanges, 0, 32, 0, nullptr, 0};
AudParameterEntry g_aStreamVoiceSet[5];
AudParameterEntry g_aStreamVoiceGet[4];

AudStreamVoiceBody* StreamVoiceBodyOf(AudInstance* instance) { return static_cast<AudStreamVoiceBody*>(instance->m_pBody); }

// Parameter values arrive as untyped pointers, so the word is copied out bytewise; this needs no
// particular alignment or type behind the pointer.
std::uint32_t ReadWord(const void* value) {
  std::uint32_t out;
  std::memcpy(&out, value, sizeof out);
  return out;
}

// The engine voice is made in the body's own area; giving it back only marks
// the area as dead. What the engine voice makes with the same allocator (its
// software voice) comes from the heap.
constexpr std::uint8_t kVoiceAreaTaken = 0x2;
// A null memory asks for an allocation, anything else is a release. The first request gets the
// body's area, or null if it is too large; while the area is taken, further requests go to the
// heap. The taken bit lives in m_u8Flags beside the write-pending bit, so code changing one must
// preserve the other.
void* VoiceAreaAllocator(void* memory, std::size_t size, void* data) {
  auto* const body = static_cast<AudStreamVoiceBody*>(data);
  if (memory == nullptr) {
    if ((body->m_u8Flags & kVoiceAreaTaken) != 0) return AudAlloc(size, kStreamVoiceHint);
    if (size > sizeof(body->m_aVoiceArea)) return nullptr;
    body->m_u8Flags |= kVoiceAreaTaken;
    return body->m_aVoiceArea;
  }
  if (memory != body->m_aVoiceArea) {
    AudFree(memory);
    return nullptr;
  }
  std::memset(body->m_aVoiceArea, 0xCD, sizeof(body->m_aVoiceArea));
  body->m_u8Flags &= static_cast<std::uint8_t>(~kVoiceAreaTaken);
  return nullptr;
}

// The voice's play position in frames of the ring, as read now.
std::uint32_t CursorFrames(AudStreamVoiceBody* body) {
  AudVoiceCommit(body->m_pVoice);
  return AudVoiceBody(body->m_pVoice)->m_u32Position;
}

// The software mixer reads the ring and the voice's values under its streamer's
// lock: the update takes it around everything that writes them.
AudSemaphore* MixerLock(AudStreamVoiceBody* body) {
  // Answers null when the output has no software streamer; callers then run without a lock.
  AudInstance* const streamer = AudVoiceBody(body->m_pVoice)->m_pOutput->m_pStreamer;
  return streamer != nullptr ? &static_cast<AudBufferStreamer*>(streamer->m_pBody)->m_VoiceLock : nullptr;
}

// The filled count includes the segment under the cursor, so a full ring of 2 segments has one
// playing and one waiting.
bool RingFull(const AudStreamVoiceBody* body) { return body->m_u32Filled >= body->m_u32SegmentCount; }
// Any index at or above the segment count means that no end has been seen. Resets store twice the
// count, so with 2 segments the value 4 reads as unknown.
bool EndKnown(const AudStreamVoiceBody* body) { return body->m_u32EndSegment < body->m_u32SegmentCount; }

// Hands a buffer back to whoever supplied it through its own release record. The body's silence is
// never handed back, and a null buffer is accepted, so callers need not check. The buffer must not
// be used afterwards.
void ReleaseBuffer(AudStreamVoiceBody* body, AudStreamBuffer* buffer) {
  if (buffer == nullptr || buffer == &body->m_Silence || buffer->m_pRelease == nullptr) return;
  buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData);
}

// The ring starts over at segment 0: nothing filled, nothing remembered.
void ResetRing(AudStreamVoiceBody* body) {
  body->m_u32Filled = 0;
  body->m_u32Remembered = 0;
  body->m_u32LastSegment = 0;
  body->m_u32EndSegment = 2 * body->m_u32SegmentCount;
  // Zero frames marks a segment as silence, so a fresh ring counts as wholly silent for RingSilent
  // and FollowCursor.
  for (std::uint32_t s = 0; s < body->m_u32SegmentCount; ++s)
    body->m_pSegments[s] = AudStreamSegmentEntry{{nullptr, kAudSelectIndex, 0, kAudUnitSamples}, 0};
}

// Called from FollowCursor, this takes effect in the same update, because RunCommand runs next;
// called from StreamVoiceFill, it is acted on one update later.
void ReportEnd(AudStreamVoiceBody* body) {
  // The end goes upward as this node stopping: the host then sees it stopped.
  body->m_Node.m_u32Command = kAudCommandStop;
  if (body->m_Node.m_u32State != kAudNodeStopped) body->m_Node.m_u32State = kAudNodeStopping;
}

// Pause (remembering the position), start from the remembered position, or reset.
void StreamVoiceControl(AudStreamVoiceBody* body, std::uint32_t control) {
  switch (control) {
    case kAudStreamVoiceReset:
      body->m_u32Remembered = 0;
      body->m_u32LastSegment = 0;
      break;
    case kAudStreamVoiceStart:
      AudVoiceSetPosition(body->m_pVoice, body->m_u32Remembered);
      AudVoicePlay(body->m_pVoice, true);
      break;
    case kAudStreamVoicePause:
      // The position is read before the voice is stopped, and kAudStreamVoiceStart later resumes
      // from it.
      body->m_u32Remembered = CursorFrames(body);
      AudVoicePlay(body->m_pVoice, false);
      break;
    default:
      break;
  }
}

// Forgets everything buffered. Without release, a write in progress stays pending and the voice
// keeps its play state; with it, the pending buffer goes back to its owner and a playing voice is
// paused as starved, so RunCommand restarts it once the ring is full.
void StreamVoiceFlush(AudStreamVoiceBody* body, bool release) {
  body->m_u32EndSegment = 2 * body->m_u32SegmentCount;
  if (release) {
    ReleaseBuffer(body, body->m_pWriting);
    body->m_pWriting = nullptr;
    body->m_u8Flags &= static_cast<std::uint8_t>(~kAudStreamVoiceWritePending);
    if (AudVoiceIsPlaying(body->m_pVoice)) {
      StreamVoiceControl(body, kAudStreamVoiceReset);
      StreamVoiceControl(body, kAudStreamVoicePause);
      body->m_Node.m_u32State = kAudNodeStarved;
    }
  }
  body->m_u32Filled = 0;
  // Cleared after the pause above, which has just stored the cursor: the restart must begin at
  // segment 0, where refilling begins.
  body->m_u32Remembered = 0;
  body->m_u32LastSegment = 0;
}

// Silence written straight after the stream's data (the stream starving, or
// ending) would step from the data's last frame to zero, heard as a click: the
// segment's first frames fade that frame out over one gain ramp, the same ramp
// that fades a voice stopped from outside. The samples are patched where the
// mixer reads them (the ring's memory wave), so this runs under the mixer's lock.
void FadeIntoSilence(AudStreamVoiceBody* body, std::uint32_t segment) {
  const std::uint32_t n = body->m_u32SegmentCount;
  // Adding n before subtracting keeps the unsigned value from wrapping: for segment 0 of 2 the
  // previous one is (0 + 2 - 1) % 2 = 1.
  const std::uint32_t previous = (segment + n - 1) % n;
  // A previous segment that was silence already ended at zero, so there is no step to smooth.
  if (body->m_pSegments[previous].m_u32Frames == 0) return;
  AudWave* const memory = AudVoiceMemoryWave(body->m_pWave);
  std::int16_t* const samples = memory != nullptr ? AudMemoryWaveSamples(memory) : nullptr;
  if (samples == nullptr) return;  // a device buffer: the device plays what it was given
  const std::uint32_t channels = body->m_u8Channels;
  const std::uint32_t fpb = body->m_u32FramesPerBlock;
  // Points at the last interleaved frame of the previous segment. With 100 frames per block and 2
  // channels, segment 1 gives (1 * 100 + 99) * 2 = sample 398.
  const std::int16_t* const last = samples + (std::size_t{previous} * fpb + fpb - 1) * channels;
  std::int16_t* const fade = samples + std::size_t{segment} * fpb * channels;
  constexpr std::int32_t kUnit = 255 * 256;
  AudGainRamp ramp{0, kUnit, kUnit, 0, 0};
  AudGainRampSet(&ramp, 0, 0);
  // Stops at the segment's end even if the ramp is longer, so the fade never touches the next
  // segment.
  for (std::uint32_t f = 0; f < fpb && ramp.m_u32Frames > 0; ++f, --ramp.m_u32Frames) {
    // Both channels follow the left gain. At half gain, 32640 of 65280, a last sample of 10000
    // becomes 5000. Even -32768 times the full 65280 still fits in 32 bits, so the product needs
    // no wider type.
    for (std::uint32_t c = 0; c < channels; ++c)
      fade[f * channels + c] = static_cast<std::int16_t>(std::int32_t{last[c]} * ramp.m_i32Left / kUnit);
    ramp.m_i32Left += ramp.m_i32LeftStep;
  }
}

// Writes a buffer (or the silence) into one segment and notes it there; the
// write completes in a later update.
bool WriteInto(AudStreamVoiceBody* body, AudStreamBuffer* buffer, std::uint32_t segment) {
  // Offsets and sizes count bytes of the sub-stream's format, not of the stored PCM; a longer
  // buffer is cut to one block so that it cannot run into the next segment.
  const std::uint32_t bytes = std::min(buffer->m_u32Size, body->m_u32BlockBytes);
  if (AudWaveWrite(body->m_pWave, segment * body->m_u32BlockBytes, buffer->m_pData, bytes) == 0) {
    PC_LOG(Warn, "audio", "stream voice: a block was not written");
    return false;
  }
  AudStreamSegmentEntry& entry = body->m_pSegments[segment];
  if (buffer == &body->m_Silence) {
    // Patched in after the write, since the zeros would otherwise overwrite the fade.
    FadeIntoSilence(body, segment);
    entry.m_u32Frames = 0;
  } else {
    // Copied by value because the buffer is released once the write completes, while the cursor
    // reaches this segment later.
    entry.m_Position = *buffer->m_pPosition;
    // At least 1, because 0 frames would make FollowCursor take real data for silence.
    entry.m_u32Frames = std::max<std::uint32_t>(AudFormatFrames(&body->m_pWave->m_Source, bytes), 1);
  }
  // CompleteWrite uses this to name the end segment if the buffer turns out to be the stream's
  // last.
  body->m_u32LastWritten = segment;
  body->m_pWriting = buffer;
  body->m_u8Flags |= kAudStreamVoiceWritePending;
  return true;
}

// Step 1: what the cursor passed since the last update.
void FollowCursor(AudStreamVoiceBody* body) {
  const std::uint32_t n = body->m_u32SegmentCount;
  const std::uint32_t fpb = body->m_u32FramesPerBlock;
  // Example with 4 segments of 100 frames: position 250 gives segment 2 and frame 50 within it.
  const std::uint32_t position = CursorFrames(body) % body->m_u32RingFrames;
  const std::uint32_t c = position / fpb;
  const std::uint32_t d = position % fpb;
  const std::uint32_t last = body->m_u32LastSegment;
  // Segments left behind since the last update, allowing for one wrap: from 3 to 0 in a ring of 4
  // gives 0 + 4 - 3 = 1. A full lap between two updates looks like no movement, so updates must
  // come more often than the ring's length.
  const std::uint32_t played = c >= last ? c - last : c + n - last;
  // The cursor left more segments than were filled, so it now stands in stale data.
  const bool overrun = played > body->m_u32Filled;
  const AudStreamSegmentEntry& entry = body->m_pSegments[overrun ? 0 : c];
  body->m_Position = entry.m_Position;
  // The reported position is the block's start plus the frames played in it; within silence it
  // does not advance.
  if (entry.m_u32Frames != 0) body->m_Position.m_u32Position += d;
  // The last segment moves forward by as much as this shrinks, so their sum modulo n still names
  // the segment a pending write went to.
  body->m_u32Filled = overrun ? 0 : body->m_u32Filled - played;

  // Segments passed whole are last .. c - 1; the current one counts once the
  // cursor stands on its last frame.
  bool end = false;
  bool silent = false;
  for (std::uint32_t k = 0; k <= played; ++k) {
    const std::uint32_t s = (last + k) % n;
    // With 100 frames per block, the current segment counts as whole once d is 99.
    const bool whole = k < played || d + 1 >= fpb;
    if (EndKnown(body) && s == body->m_u32EndSegment && whole) end = true;
    silent = silent || body->m_pSegments[s].m_u32Frames == 0;
  }
  body->m_u32LastSegment = c;
  if (end) {
    ReportEnd(body);
    // After the end, only silence is still being written; dropping it leaves no write for
    // CompleteWrite to count as filled.
    if (body->m_pWriting == &body->m_Silence) {
      body->m_pWriting = nullptr;
      body->m_u8Flags &= static_cast<std::uint8_t>(~kAudStreamVoiceWritePending);
    }
    return;
  }
  // Once the end is known, the silence behind it is expected and is not starvation.
  if (EndKnown(body) || (!silent && !overrun)) return;
  // Starved: the voice waits until the ring is full again.
  AudVoicePlay(body->m_pVoice, false);
  body->m_Node.m_u32State = kAudNodeStarved;
  if (overrun) {
    // The cursor ran past everything written: the ring starts over where it stands.
    body->m_u32Filled = 0;
    if ((body->m_u8Flags & kAudStreamVoiceWritePending) != 0) {
      // The waiting block was aimed at a segment the cursor has already passed, so it is written
      // again where the cursor stands. Silence is not worth rewriting, and a block that cannot be
      // written is released.
      if (body->m_pWriting == &body->m_Silence || !WriteInto(body, body->m_pWriting, c)) {
        ReleaseBuffer(body, body->m_pWriting);
        body->m_pWriting = nullptr;
        body->m_u8Flags &= static_cast<std::uint8_t>(~kAudStreamVoiceWritePending);
      }
    }
  } else {
    // The silence is skipped: the voice restarts at the first written segment after it.
    while (body->m_u32Filled > 0 && body->m_pSegments[body->m_u32LastSegment].m_u32Frames == 0) {
      // With segment 1 silent, segment 2 written and 2 filled, this moves to segment 2 with 1
      // filled. The next write target, their sum, stays segment 3.
      body->m_u32LastSegment = (body->m_u32LastSegment + 1) % n;
      --body->m_u32Filled;
    }
  }
  body->m_u32Remembered = body->m_u32LastSegment * fpb;
}

// Step 2: the node command.
void RunCommand(AudInstance* instance, AudStreamVoiceBody* body) {
  AudStreamNode& node = body->m_Node;
  const bool playing = AudVoiceIsPlaying(body->m_pVoice);
  switch (node.m_u32Command) {
    case kAudCommandStop:
      if (node.m_u32State == kAudNodeStopped) return;
      if (node.m_u32State == kAudNodeStopping && playing) StreamVoiceControl(body, kAudStreamVoicePause);
      // Only a stream that reached its last block loses its ring. Otherwise the filled segments
      // and the remembered position stay, so a later play command can resume.
      if (EndKnown(body)) {
        ReleaseBuffer(body, body->m_pWriting);
        body->m_pWriting = nullptr;
        body->m_u8Flags &= static_cast<std::uint8_t>(~kAudStreamVoiceWritePending);
        ResetRing(body);
      }
      AudStreamNodeFinish(instance);
      if (node.m_pStateCallback != nullptr && node.m_pStateCallback->m_pfnCall != nullptr)
        node.m_pStateCallback->m_pfnCall(instance, node.m_pStateCallback->m_pData);
      return;
    case kAudCommandPlay:
    case kAudCommandPrepare:
      break;
    default:
      return;
  }
  const std::uint32_t command = node.m_u32Command;
  // Play starts at once if the ring is full, for instance after a prepare command; otherwise the
  // node prepares, and this test runs again each update until it is.
  if (command == kAudCommandPlay && node.m_u32State != kAudNodePlaying && node.m_u32State != kAudNodeStarved) {
    if (RingFull(body)) {
      if (!playing) StreamVoiceControl(body, kAudStreamVoiceStart);
      AudStreamNodeFinish(instance);
      return;
    }
    node.m_u32State = kAudNodePreparing;
  }
  if (node.m_u32State == kAudNodePreparing) {
    // The voice must stand still while the ring is prepared, or the cursor would eat the segments
    // being filled.
    if (AudVoiceIsPlaying(body->m_pVoice)) StreamVoiceControl(body, kAudStreamVoicePause);
    if (command == kAudCommandPrepare && RingFull(body) && !AudVoiceIsPlaying(body->m_pVoice))
      AudStreamNodeFinish(instance);
  } else if (node.m_u32State == kAudNodeStarved && RingFull(body)) {
    if (command == kAudCommandPrepare) {
      // A starved voice asked only to prepare stays silent; the next update finds it preparing
      // with a full ring and finishes the command.
      node.m_u32State = kAudNodePreparing;
    } else {
      // Restarted where the ring was refilled from.
      AudVoiceSetPosition(body->m_pVoice, body->m_u32Remembered);
      AudVoicePlay(body->m_pVoice, true);
      node.m_u32State = kAudNodePlaying;
    }
  }
}

// Step 3: a finished write.
void CompleteWrite(AudStreamVoiceBody* body) {
  // A nonzero answer from AudWaveService means the write is still going on; it is asked again next
  // update.
  if ((body->m_u8Flags & kAudStreamVoiceWritePending) == 0 || AudWaveService(body->m_pWave) != 0) return;
  AudStreamBuffer* const buffer = body->m_pWriting;
  if (buffer != nullptr) {
    // The end becomes known only when the last block is really in the ring; from then on
    // StreamVoiceFill writes silence instead of pulling.
    if ((buffer->m_u32Flags & kAudBufferLast) != 0) body->m_u32EndSegment = body->m_u32LastWritten;
    ++body->m_u32Filled;
    ReleaseBuffer(body, buffer);
  }
  body->m_pWriting = nullptr;
  body->m_u8Flags &= static_cast<std::uint8_t>(~kAudStreamVoiceWritePending);
}

// Played segments keep their frame count until overwritten, so this is true only once silence has
// replaced all data, or just after ResetRing.
bool RingSilent(const AudStreamVoiceBody* body) {
  for (std::uint32_t s = 0; s < body->m_u32SegmentCount; ++s)
    if (body->m_pSegments[s].m_u32Frames != 0) return false;
  return true;
}

// Step 4: filling the ring behind the cursor.
void StreamVoiceFill(AudStreamVoiceBody* body) {
  const std::uint32_t n = body->m_u32SegmentCount;
  while (body->m_u32Filled < n && body->m_pWriting == nullptr) {
    AudStreamBuffer* buffer = nullptr;
    if (EndKnown(body)) {
      buffer = &body->m_Silence;
    } else {
      buffer = AudStreamPull(&body->m_Node.m_Input);
      if (buffer != nullptr && (buffer->m_u32Flags & kAudBufferDiscontinuity) != 0) {
        // A marker with no data left in the ring ends the voice; with data still there, the marker
        // is simply dropped and pulling goes on.
        if (RingSilent(body)) ReportEnd(body);
        ReleaseBuffer(body, buffer);
        continue;
      }
      if (buffer == nullptr) {
        const std::uint32_t state = body->m_Node.m_u32State;
        // A voice that is not yet running waits for real data. Writing silence here would fill the
        // ring and start the voice with nothing to play.
        if (state == kAudNodePreparing || state == kAudNodeStarved) return;
        buffer = &body->m_Silence;
      }
    }
    // The first free segment follows the filled ones: with 2 segments, the cursor in segment 1 and
    // 1 filled, it is (1 + 1) % 2 = 0.
    if (!WriteInto(body, buffer, (body->m_u32Filled + body->m_u32LastSegment) % n)) {
      // A block that could not be written is lost, and the next update tries with the next one.
      ReleaseBuffer(body, buffer);
      return;
    }
  }
}

AudInstance* StreamVoicePostUpdate(AudInstance* instance) {
  AudStreamVoiceBody* const body = StreamVoiceBodyOf(instance);
  AudSemaphore* const lock = MixerLock(body);
  if (lock != nullptr) AudSemaphoreTake(lock);
  if (AudVoiceIsPlaying(body->m_pVoice)) FollowCursor(body);
  RunCommand(instance, body);
  // While stopped, a pending write stays pending and nothing is pulled from the input.
  if (body->m_Node.m_u32State != kAudNodeStopped) {
    CompleteWrite(body);
    StreamVoiceFill(body);
  }
  AudInstancePostUpdate(instance, true);
  if (lock != nullptr) AudSemaphoreGive(lock);
  return instance;
}

// ---- Creation ----------------------------------------------------------------------------

void DestroyParts(AudStreamVoiceBody* body) {
  if (body->m_pVoice != nullptr) {
    AudVoiceAttachWave(body->m_pVoice, nullptr);
    AudDestroyInstance(body->m_pVoice, VoiceAreaAllocator, body);
  }
  body->m_pVoice = nullptr;
  if (body->m_pWave != nullptr) AudWaveDestroy(body->m_pWave);
  body->m_pWave = nullptr;
  AudFree(body->m_pRing);
  body->m_pRing = nullptr;
  if (body->m_pVoiceBinding != nullptr) AudReleaseBinding(body->m_pVoiceBinding);
  body->m_pVoiceBinding = nullptr;
}

// Answers null on failure with everything made so far undone. Nothing is held until
// AudStreamNodeInit succeeds; after that each failing path must call DestroyParts and
// AudStreamNodeRelease.
AudInstance* StreamVoiceInit(AudInstance* instance, AudInstance* parent, void* settingsMemory, AudAllocator, void*) {
  const auto* const settings = static_cast<const AudStreamVoiceSettings*>(settingsMemory);
  AudStreamVoiceBody* const body = StreamVoiceBodyOf(instance);
  if (settings == nullptr || settings->m_pSubStream == nullptr || settings->m_pSubStream->m_pFormat == nullptr) return nullptr;
  if (parent == nullptr || parent->m_pType != AudDirectSoundOutputType()) {
    PC_LOG(Warn, "audio", "stream voice: made outside a sound-device output");
    return nullptr;
  }
  const AudSubStream& sub = *settings->m_pSubStream;
  const AudFormat& format = *sub.m_pFormat;
  const std::uint32_t n = settings->m_u32SegmentCount != 0 ? settings->m_u32SegmentCount : 2;
  const std::uint32_t blockBytes = sub.m_u32BytesPerBlock;
  const std::uint32_t framesPerBlock = AudFormatFrames(&format, blockBytes);
  // The product is taken in 64 bits so that it cannot wrap before the test: 255 segments of
  // 8421504 bytes just pass, one byte more per block is refused.
  if (blockBytes == 0 || framesPerBlock == 0 || n > 255 || (format.m_u8Channels != 1 && format.m_u8Channels != 2) ||
      std::uint64_t{n} * blockBytes > 0x7FFFFFFFu) {
    PC_LOG(Warn, "audio", "stream voice: %u segments of %u bytes cannot be played", n, blockBytes);
    return nullptr;
  }
  AudCodec* const codec = AudVoiceCodec();
  AudType* const voiceType = AudVoiceType();
  // The wave and the voice are built in fixed areas inside the body, so their sizes, known only at
  // run time, are checked before anything is made.
  if (codec == nullptr || voiceType == nullptr || codec->m_u32WaveExtra > kAudStreamVoiceWaveExtra ||
      AudInstanceSize(voiceType, 0) > sizeof(body->m_aVoiceArea)) {
    PC_LOG(Error, "audio", "stream voice: the engine voice does not fit");
    return nullptr;
  }
  if (AudStreamNodeInit(instance, &settings->m_Node, instance->m_pType) == nullptr) return nullptr;
  body->m_pVoiceBinding = AudGetBinding(AudStreamVoiceClass(), instance->m_pType, settings->m_Node.m_pfnBindingAllocator,
                                        settings->m_Node.m_pBindingAllocatorData);
  body->m_u32BlockBytes = blockBytes;
  body->m_u32SegmentCount = n;
  body->m_u32FramesPerBlock = framesPerBlock;
  body->m_u32RingFrames = framesPerBlock * n;
  body->m_u8Channels = format.m_u8Channels;
  const std::size_t tableBytes = sizeof(AudStreamSegmentEntry) * n;
  // One zeroed allocation holds the segment table followed by one block of silence.
  body->m_pRing = AudAllocZeroed(1, tableBytes + blockBytes, kStreamVoiceHint);
  if (body->m_pVoiceBinding == nullptr || body->m_pRing == nullptr) {
    DestroyParts(body);
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  body->m_pSegments = static_cast<AudStreamSegmentEntry*>(body->m_pRing);
  body->m_SilencePosition = AudStreamPosition{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
  body->m_Silence = AudStreamBuffer{0, static_cast<std::uint8_t*>(body->m_pRing) + tableBytes, blockBytes,
                                    &body->m_SilencePosition, nullptr};
  body->m_Position = body->m_SilencePosition;
  ResetRing(body);

  // The wave keeps 16-bit PCM; its data arrives in the sub-stream's format.
  AudFormat stored{};
  stored.m_pId = &kAudFormatPcm;
  stored.m_u8Bits = 16;
  stored.m_u8Channels = format.m_u8Channels;
  stored.m_u32Rate = format.m_u32Rate;
  stored.m_u8StoredFlags = 1;  // no guard frame: the ring loops onto itself
  AudFormat source = format;
  source.m_u32Size = n * blockBytes;
  source.m_u8StoredFlags = 1;
  // The copied format shares its extra data with the sub-stream's format, so the wave must not
  // free it.
  source.m_u8Flags |= kAudFormatExtraNotOwned;
  const std::uint32_t waveFlags = ((settings->m_u32CreationFlags & 1) != 0 ? kAudWavePositional : 0) | kAudWaveFlag3;
  body->m_pWave = AudWaveCreate(codec, parent, &source, &stored, waveFlags, reinterpret_cast<AudWave*>(body->m_aWaveArea),
                                nullptr);
  if (body->m_pWave != nullptr) AudWaveDictionaryRemoveWaveEverywhere(body->m_pWave);
  const AudInstanceRequest request{voiceType, parent, 0, nullptr, VoiceAreaAllocator, body};
  body->m_pVoice = body->m_pWave != nullptr ? AudCreateInstance(&request) : nullptr;
  if (body->m_pVoice == nullptr) {
    PC_LOG(Warn, "audio", "stream voice: its wave or engine voice was not made");
    DestroyParts(body);
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  // The engine voice answers to this node: the node's updates commit it.
  AudLinkRemove(&body->m_pVoice->m_Sibling);
  body->m_pVoice->m_pParent = instance;
  AudLinkInsertAfter(&instance->m_Children, &body->m_pVoice->m_Sibling);
  AudVoiceAttachWave(body->m_pVoice, body->m_pWave);
  // Looping over the whole wave is what makes it a ring: after the last segment the cursor returns
  // to segment 0.
  AudVoiceSetLoop(body->m_pVoice, true);
  // The output's default preset without its high-frequency room cut and with a steep room roll-off.
  AudI3DL2Reverb reverb = kAudDefaultReverbPreset;
  reverb.lRoomHF = 0;
  reverb.flRoomRolloffFactor = 10.0f;
  AudVoiceBody(body->m_pVoice)->m_Reverb = reverb;
  // The flag marks the reverb as changed, so that committing the voice picks it up.
  AudVoiceBody(body->m_pVoice)->m_u32Flags |= kAudVoiceReverbChanged;
  AudStreamNodeCommit(instance);
  return instance;
}

void StreamVoiceDestroy(AudInstance* instance, AudAllocator, void*) {
  AudStreamVoiceBody* const body = StreamVoiceBodyOf(instance);
  if (body->m_pVoice != nullptr) {
    AudSemaphore* const lock = MixerLock(body);
    if (lock != nullptr) AudSemaphoreTake(lock);
    // Gives a pending buffer back to its owner while the voice still exists, since the lock itself
    // is found through the voice.
    StreamVoiceFlush(body, true);
    if (AudVoiceIsPlaying(body->m_pVoice)) AudVoicePlay(body->m_pVoice, false);
    if (lock != nullptr) AudSemaphoreGive(lock);
  }
  DestroyParts(body);  // the wave's detach takes the mixer's lock itself
  AudStreamNodeRelease(instance);
}

void StreamVoiceDefaults(void*, void* settingsMemory) {
  auto* const settings = static_cast<AudStreamVoiceSettings*>(settingsMemory);
  *settings = AudStreamVoiceSettings{};
  // Two is the smallest useful ring: one segment plays while the other is written. StreamVoiceInit
  // also takes 0 as 2.
  settings->m_u32SegmentCount = 2;
}

// ---- Parameters ------------------------------------------------------------------------------

AudInstance* StreamVoiceSetFrequency(AudInstance* instance, std::uint32_t, void* value) {
  AudVoice* const voice = AudVoiceBody(StreamVoiceBodyOf(instance)->m_pVoice);
  voice->m_fFrequency = static_cast<float>(ReadWord(value));
  voice->m_u32Flags |= kAudVoiceFrequencyChanged;
  return instance;
}

// Each entry sets one side only, so a stereo balance takes two calls. An entry that does not apply
// to this voice is ignored without an error.
AudInstance* StreamVoiceSetGains(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const entry = static_cast<const AudStreamGain*>(value);
  if (entry == nullptr) return nullptr;
  AudStreamVoiceBody* const body = StreamVoiceBodyOf(instance);
  AudVoice* const voice = AudVoiceBody(body->m_pVoice);
  if (AudStreamVoiceApplyGain(&voice->m_fVolume, &voice->m_fPan, body->m_u8Channels, *entry))
    voice->m_u32Flags |= kAudVoiceVolumeChanged | kAudVoicePanChanged;
  return instance;
}

AudInstance* StreamVoiceSetCommand(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamNodeSetCommand(instance, ReadWord(value));
  return instance;
}

AudInstance* StreamVoiceSetConnect(AudInstance* instance, std::uint32_t, void*) { return instance; }  // nothing downstream

// A nonzero value also releases the pending buffer and pauses a playing voice.
AudInstance* StreamVoiceSetFlush(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamVoiceBody* const body = StreamVoiceBodyOf(instance);
  AudSemaphore* const lock = MixerLock(body);
  if (lock != nullptr) AudSemaphoreTake(lock);
  StreamVoiceFlush(body, ReadWord(value) != 0);
  if (lock != nullptr) AudSemaphoreGive(lock);
  return instance;
}

AudInstance* StreamVoiceGetFrequency(AudInstance* instance, std::uint32_t, void* out) {
  const auto frequency = static_cast<std::uint32_t>(AudVoiceBody(StreamVoiceBodyOf(instance)->m_pVoice)->m_fFrequency);
  std::memcpy(out, &frequency, sizeof frequency);
  return instance;
}

// Hands out a pointer to the body's live position, not a copy: its contents change with later
// updates and it ends with the instance.
AudInstance* StreamVoiceGetPosition(AudInstance* instance, std::uint32_t, void* out) {
  const AudStreamPosition* const position = &StreamVoiceBodyOf(instance)->m_Position;
  std::memcpy(out, &position, sizeof position);
  return instance;
}

AudInstance* StreamVoiceGetState(AudInstance* instance, std::uint32_t, void* out) {
  std::memcpy(out, &StreamVoiceBodyOf(instance)->m_Node.m_u32State, sizeof(std::uint32_t));
  return instance;
}

AudInstance* StreamVoiceGetPort(AudInstance* instance, std::uint32_t, void* out) {
  AudStreamPort* const port = &StreamVoiceBodyOf(instance)->m_Node.m_Input;
  std::memcpy(out, &port, sizeof port);
  return instance;
}

}  // namespace

AudStreamVoiceBody* AudStreamVoiceOf(AudInstance* voice) { return StreamVoiceBodyOf(voice); }

void AudStreamVoicePlay(AudInstance* voice, std::uint32_t control) { StreamVoiceControl(StreamVoiceBodyOf(voice), control); }

// Answers 1 when the type exists, also on repeated calls, and 0 when a type, codec or class it
// builds on is not there yet or a step fails.
std::int32_t AudStreamVoiceRegister() {
  if (g_bStreamVoiceMade) return 1;
  AudType* const parent = AudDirectSoundOutputType();
  AudCodec* const codec = AudVoiceCodec();
  AudInterfaceClass* const voiceClass = AudStreamVoiceClass();
  AudInterfaceClass* const nodeClass = AudStreamNodeClass();
  if (parent == nullptr || codec == nullptr || voiceClass == nullptr || nodeClass == nullptr) return 0;
  // What the voice accepts is what the sound-device buffer codec keeps.
  const std::uint32_t count = std::min(codec->m_u32RangeCount, kMaxRanges);
  // At most 8 ranges fit the static table; further codec ranges are not announced.
  for (std::uint32_t i = 0; i < count; ++i) g_aStreamVoiceRanges[i] = *codec->m_ppRanges[i];
  g_StreamVoiceCapabilities.m_u32Count = count;
  AudType* const type = AudCreateType(parent, 4 | 8, &g_StreamVoiceType, nullptr, nullptr, kStreamVoiceHint);
  if (type == nullptr) return 0;
  g_bStreamVoiceMade = true;
  AudSetIdentity(&type->m_Identity, &kAudStreamVoiceTypeId, nullptr);
  type->m_pfnInstanceInit = StreamVoiceInit;
  type->m_pfnInstanceDestroy = StreamVoiceDestroy;
  type->m_pfnPostUpdate = StreamVoicePostUpdate;
  type->m_pfnDefaultSettings = StreamVoiceDefaults;
  // Clearing the flag here covers every way the type can be destroyed, so registration can be
  // tried again afterwards.
  type->m_pfnTypeDestroy = [](AudType*) { g_bStreamVoiceMade = false; };
  type->m_pTypeData = &g_StreamVoiceCapabilities;
  const AudParameterHandler sets[5] = {StreamVoiceSetFrequency, StreamVoiceSetGains, StreamVoiceSetCommand, StreamVoiceSetConnect, StreamVoiceSetFlush};
  const AudParameterHandler gets[4] = {StreamVoiceGetFrequency, StreamVoiceGetPosition, StreamVoiceGetState, StreamVoiceGetPort};
  // Handlers are paired with the class's parameters by index, so the order of sets and gets must
  // match the class's tables.
  for (std::uint32_t i = 0; i < 5; ++i) g_aStreamVoiceSet[i] = AudParameterEntry{voiceClass->m_pSetTable[i], sets[i]};
  for (std::uint32_t i = 0; i < 4; ++i) g_aStreamVoiceGet[i] = AudParameterEntry{voiceClass->m_pGetTable[i], gets[i]};
  if (AudSetTypeLayout(type, sizeof(AudStreamVoiceBody), 8, sizeof(AudStreamVoiceSettings)) == nullptr ||
      AudSetTypeParameters(type, g_aStreamVoiceSet, 5, g_aStreamVoiceGet, 4) == nullptr ||
      AudBindInterface(type, voiceClass) == nullptr) {
    AudDestroyType(type);
    return 0;
  }
  return 1;
}

void AudStreamVoiceUnregister() {
  if (g_bStreamVoiceMade) AudDestroyType(&g_StreamVoiceType);
}

AudType* AudStreamVoiceType() { return g_bStreamVoiceMade ? &g_StreamVoiceType : nullptr; }

// Volume and pan are turned into left and right gains, one side is replaced, and the pair is
// turned back. With volume 1 and pan 0.5 the gains are 0.5 and 1; setting left to 0.25 gives
// volume 1 and pan 0.75. False means that nothing was changed.
bool AudStreamVoiceApplyGain(float* volume, float* pan, std::uint32_t channels, const AudStreamGain& entry) {
  if (entry.m_u32Channel > 1) return false;
  // In a stereo voice sub-stream 0 feeds the left and 1 the right, so crossed entries are refused.
  // A mono voice ignores the sub-stream and lets the channel choose the side.
  if (channels == 2 && entry.m_u32SubStream != entry.m_u32Channel) return false;
  const float v = *volume;
  const float p = *pan;
  float left = p >= 0.0f ? v * (1.0f - p) : v;
  float right = p >= 0.0f ? v : v * (1.0f + p);
  const bool isLeft = channels == 2 ? entry.m_u32SubStream == 0 : entry.m_u32Channel == 0;
  (isLeft ? left : right) = entry.m_fGain;
  const float larger = std::max(left, right);
  // Avoids dividing by zero when both sides are silent; the pan returns to the centre, so the
  // earlier balance is not kept.
  if (larger <= 0.00001f) {
    *volume = 0.0f;
    *pan = 0.0f;
  } else {
    *volume = larger;
    *pan = (right - left) / larger;
  }
  return true;
}
