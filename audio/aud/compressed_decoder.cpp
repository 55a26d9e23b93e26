/*
 * Decodes compressed stream buffers pulled from an input port into a ring of 16-bit PCM buffers
 * that a consumer pulls in turn. DecoderInit opens the platform decoder and lays out the ring; the
 * update decodes ahead and completes pending state changes, while the pull fills one record and
 * hands it on. Both take input through DecoderFeedOne, and the consumer's release call puts a
 * record back into the ring. Marks tied to a running count of output frames carry source positions
 * across the decoder's backlog, and a flush resets marks, count and end flags together.
 */
#include "audio/aud/compressed_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audio/aud/memory.h"
#include "platform/os/log.h"
#include "platform/sound/compressed.h"

const AudGuid kAudCompressedDecoderTypeId{0xAC69FFA8, 0xCA9D, 0x4888, {0x93, 0xE8, 0x06, 0x29, 0xC6, 0xF6, 0xDA, 0xA5}};

namespace {

constexpr std::uint32_t kDecoderTypeModule = 0x80B;
constexpr std::uint32_t kDecoderBufferModule = 0x80F;
constexpr std::uint32_t kDecoderDefaultBufferSize = 1024;
constexpr std::uint32_t kDecoderDefaultBufferCount = 4;

const AudStreamCapabilities kDecoderCapabilities{kAudCapabilityDecoder, nullptr, 0, 0, 0, nullptr, 0};

// Filled at registration by pairing the decoder class's descriptors with the handlers below.
AudParameterEntry g_aDecoderSet[3];
AudParameterEntry g_aDecoderGet[4];

AudCompressedDecoderBody* DecoderBody(AudInstance* instance) { return static_cast<AudCompressedDecoderBody*>(instance->m_pBody); }

std::string DecoderGuidText(const AudGuid* id) {
  if (id == nullptr) return "(none)";
  // The text is 38 characters with its braces, so 40 bytes hold it and the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id->m_u32Data1, id->m_u16Data2,
                id->m_u16Data3, id->m_au8Data4[0], id->m_au8Data4[1], id->m_au8Data4[2], id->m_au8Data4[3],
                id->m_au8Data4[4], id->m_au8Data4[5], id->m_au8Data4[6], id->m_au8Data4[7]);
  return text;
}

// Serves as the allocator when the settings name none.
void* DecoderHeapAllocate(std::size_t size, void*) { return AudAllocZeroed(1, size, kAudHintObject | kDecoderBufferModule); }
void DecoderHeapFree(void* memory, void*) { AudFree(memory); }
const AudDecoderAllocator kDecoderHeap{DecoderHeapAllocate, DecoderHeapFree, nullptr};

// Two bytes a sample holds because DecoderOpenPlatformDecoder refuses any output but 16-bit;
// stereo gives 4 bytes a frame.
std::uint32_t DecoderOutputFrameBytes(const AudCompressedDecoderBody* body) { return 2u * body->m_Output.m_u8Channels; }

// ---- Output ring ---------------------------------------------------------------------------------------

void DecoderRelease(AudStreamBuffer*, void* data) { AudBufferRingPop(&DecoderBody(static_cast<AudInstance*>(data))->m_Ring); }

// Gives back the record being filled, which was taken last and never handed out.
void DecoderDropOutputCursor(AudCompressedDecoderBody* body) {
  // Lowering the count undoes the take. A pop would be wrong here, as it is the way a consumer's
  // release gives back a record that was handed out.
  if (body->m_OutputCursor.m_pItem != nullptr && body->m_Ring.m_u8Count != 0) --body->m_Ring.m_u8Count;
  body->m_OutputCursor = AudTransferCursor{};
}

void DecoderReleaseInputCursor(AudCompressedDecoderBody* body) {
  // The cursor is cleared before the callback runs, so a nested call finds nothing to release
  // twice. A buffer without a release record is simply forgotten.
  AudStreamBuffer* const buffer = body->m_InputCursor.m_pItem;
  body->m_InputCursor = AudTransferCursor{};
  if (buffer != nullptr && buffer->m_pRelease != nullptr) buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData);
}

// ---- Decoding --------------------------------------------------------------------------------------------

void DecoderNoteErrors(AudCompressedDecoderBody* body) {
  // The decoder's error count is compared with the last one seen. The warning appears once per
  // instance, since a flush does not clear its flag.
  const std::uint32_t errors = body->m_pDecoder->Errors();
  if (errors == body->m_u32Errors) return;
  body->m_u32Errors = errors;
  if ((body->m_u32Flags & kAudDecoderErrorsLogged) == 0) {
    body->m_u32Flags |= kAudDecoderErrorsLogged;
    PC_LOG(Warn, "audio", "compressed decoder: frames of a %s sub-stream did not decode; silence in their place",
           DecoderGuidText(body->m_Input.m_pId).c_str());
  }
}

void DecoderAddMark(AudCompressedDecoderBody* body, const AudStreamPosition& position) {
  // Computes the output frame at which the coming buffer's audio begins: with 3000 frames taken
  // and 500 pending, it starts at 3500. This is right only if the buffer has not been fed yet.
  const std::uint64_t start = body->m_u64Taken + body->m_pDecoder->Pending();
  AudCompressedDecoderBody::Mark* const marks = body->m_aMarks;
  if (body->m_u32MarkCount != 0) {
    AudCompressedDecoderBody::Mark& newest = marks[(body->m_u32MarkRead + body->m_u32MarkCount - 1) % kAudDecoderMarks];
    if (newest.m_u64Start == start) {  // the buffer before it gave no frames
      newest.m_u32Position = position.m_u32Position;
      newest.m_pSelector = position.m_pSelector;
      return;
    }
  }
  if (body->m_u32MarkCount == kAudDecoderMarks) {  // the oldest goes; a position may then be off
    body->m_u32MarkRead = (body->m_u32MarkRead + 1) % kAudDecoderMarks;
    --body->m_u32MarkCount;
  }
  marks[(body->m_u32MarkRead + body->m_u32MarkCount) % kAudDecoderMarks] = {position.m_u32Position, start, position.m_pSelector};
  ++body->m_u32MarkCount;
}

// Pulls one input buffer and feeds it whole; its last-buffer flag drains the
// decoder. False when no buffer came (or the input has ended).
bool DecoderFeedOne(AudCompressedDecoderBody* body) {
  // After the last buffer the input port is not pulled again until DecoderFlush clears the flag.
  if ((body->m_u32Flags & kAudDecoderInputEnded) != 0) return false;
  AudStreamBuffer* const buffer = AudStreamPull(&body->m_Node.m_Input);
  if (buffer == nullptr) return false;
  body->m_InputCursor = AudTransferCursor{buffer->m_pData, 0, buffer->m_u32Size, buffer};
  const bool last = (buffer->m_u32Flags & kAudBufferLast) != 0;
  // Only positions counted in samples can be carried forward. The mark must precede Feed, which
  // changes the pending count it is computed from.
  if (buffer->m_pPosition != nullptr && buffer->m_pPosition->m_u32Unit == kAudUnitSamples)
    DecoderAddMark(body, *buffer->m_pPosition);
  // A buffer without data is not fed, but it may still carry the last-buffer flag handled below.
  if (buffer->m_pData != nullptr && buffer->m_u32Size != 0) body->m_pDecoder->Feed(buffer->m_pData, buffer->m_u32Size);
  body->m_InputCursor.m_u32Offset = buffer->m_u32Size;
  if (last) {
    body->m_pDecoder->Drain();
    body->m_u32Flags |= kAudDecoderInputEnded;
  }
  // The buffer goes back to its owner here, so nothing after this line may read it.
  DecoderReleaseInputCursor(body);
  DecoderNoteErrors(body);
  // True means that a buffer was consumed, not that frames came out; the callers loop for that
  // reason.
  return true;
}

// Frames decoded and waiting, enough for the whole ring.
bool DecoderBuffered(const AudCompressedDecoderBody* body) {
  // With the default 4 buffers of 1024 bytes in stereo, a buffer holds 256 frames and decoding
  // ahead stops at 1024 pending frames.
  return body->m_pDecoder->Pending() >= std::uint64_t{body->m_u32OutputSamplesPerBuffer} * body->m_u32BufferCount;
}

// The position of the next frame taken out, with its segment.
void DecoderPositionNow(AudCompressedDecoderBody* body, AudStreamPosition* out) {
  // Drops marks until the oldest one left is the last that has begun. With marks at 0, 1152 and
  // 2304 and 1500 frames taken, the mark at 1152 is used, 348 frames into its buffer.
  const std::uint64_t at = body->m_u64Taken;
  while (body->m_u32MarkCount >= 2 &&
         body->m_aMarks[(body->m_u32MarkRead + 1) % kAudDecoderMarks].m_u64Start <= at) {
    body->m_u32MarkRead = (body->m_u32MarkRead + 1) % kAudDecoderMarks;
    --body->m_u32MarkCount;
  }
  // Without a mark the position is 0 and the selector keeps its old value.
  if (body->m_u32MarkCount == 0) {
    out->m_u32Position = 0;
    return;
  }
  const AudCompressedDecoderBody::Mark& mark = body->m_aMarks[body->m_u32MarkRead];
  // A mark that starts after the current frame gives 0 instead of wrapping. The distance is then
  // converted to the input rate: 348 output frames at 44100 Hz are 174 input samples at 22050 Hz.
  const std::uint64_t since = at > mark.m_u64Start ? at - mark.m_u64Start : 0;
  const std::uint64_t input = since * body->m_Input.m_u32Rate / std::max<std::uint32_t>(body->m_Output.m_u32Rate, 1);
  out->m_pSelector = mark.m_pSelector;
  out->m_u32Position = static_cast<std::uint32_t>(mark.m_u32Position + input);
}

// ---- Node handlers --------------------------------------------------------------------------------------

std::uint32_t DecoderU32(const void* value) {
  std::uint32_t out;
  std::memcpy(&out, value, sizeof out);
  return out;
}

AudInstance* DecoderSetCommand(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamNodeSetCommand(instance, DecoderU32(value));
  return instance;
}

AudInstance* DecoderSetConnect(AudInstance* instance, std::uint32_t, void* value) {
  // The value is the connection itself, whereas the getters below write a pointer through theirs.
  const auto* const connection = static_cast<const AudStreamConnection*>(value);
  if (connection == nullptr || connection->m_pPort == nullptr) return nullptr;
  AudStreamNodeConnect(instance, connection->m_u32Output, connection->m_pPort);
  // Set after the node has connected, so that a pull through this port reaches
  // AudCompressedDecoderPull with this instance.
  connection->m_pPort->m_pfnPull = AudCompressedDecoderPull;
  connection->m_pPort->m_pWord = instance;
  return instance;
}

// Returns to the state before any input. Marks and the taken count must be reset together, as mark
// starts are measured on that count. Buffers already with the consumer are not touched; they come
// back through DecoderRelease.
void DecoderFlush(AudCompressedDecoderBody* body) {
  DecoderReleaseInputCursor(body);
  DecoderDropOutputCursor(body);
  if (body->m_pDecoder != nullptr) body->m_pDecoder->Flush();
  body->m_u32Flags &= ~(kAudDecoderInputEnded | kAudDecoderOutputEnded);
  body->m_u32MarkRead = 0;
  body->m_u32MarkCount = 0;
  body->m_u64Taken = 0;
}

// A value of 0 is accepted and flushes nothing.
AudInstance* DecoderSetFlush(AudInstance* instance, std::uint32_t, void* value) {
  if (DecoderU32(value) != 0) DecoderFlush(DecoderBody(instance));
  return instance;
}

// Writes the address of a field in the body, not a copy, so the caller sees later changes and must
// not use it after the instance is gone.
AudInstance* DecoderPutPointer(void* out, const void* value, AudInstance* instance) {
  std::memcpy(out, &value, sizeof value);
  return instance;
}
AudInstance* DecoderGetInput(AudInstance* instance, std::uint32_t, void* out) {
  return DecoderPutPointer(out, &DecoderBody(instance)->m_Input, instance);
}
AudInstance* DecoderGetOutput(AudInstance* instance, std::uint32_t, void* out) {
  return DecoderPutPointer(out, &DecoderBody(instance)->m_Output, instance);
}
AudInstance* DecoderGetState(AudInstance* instance, std::uint32_t, void* out) {
  std::memcpy(out, &DecoderBody(instance)->m_Node.m_u32State, sizeof(std::uint32_t));
  return instance;
}
AudInstance* DecoderGetPort(AudInstance* instance, std::uint32_t, void* out) {
  return DecoderPutPointer(out, &DecoderBody(instance)->m_Node.m_Input, instance);
}

// ---- Creation -------------------------------------------------------------------------------------------

// The platform decoder for (input -> output), or null with the reason logged.
std::unique_ptr<sound::CompressedDecoder> DecoderOpenPlatformDecoder(const AudFormat& input, const AudFormat& output) {
  const std::string id = DecoderGuidText(input.m_pId);
  // Pull writes signed 16-bit samples straight into the ring buffers, so any other output format
  // is refused here.
  if (!AudSameId(output.m_pId, &kAudFormatPcm) || output.m_u8Bits != 16 || (output.m_u8Flags & kAudFormatUnsigned) != 0) {
    PC_LOG(Info, "audio", "compressed decoder: %s decodes only to signed 16-bit PCM", id.c_str());
    return nullptr;
  }
  // The media type's format block names the codec (its tag) and the bit rate.
  std::uint8_t block[kAudWaveFormatMaxBytes];
  if (AudWaveFormatBytes(&input, block) == 0) {
    PC_LOG(Info, "audio", "compressed decoder: format id %s has no media type", id.c_str());
    return nullptr;
  }
  // The format block is little-endian: bytes 0x61 0x01 give the tag 0x0161. The average byte rate
  // is at bytes 8 to 11.
  const auto tag = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  const std::uint32_t averageBytes =
      block[8] | block[9] << 8 | block[10] << 16 | static_cast<std::uint32_t>(block[11]) << 24;
  if (tag == 0) {
    PC_LOG(Warn, "audio", "compressed decoder: no codec is named for format id %s", id.c_str());
    return nullptr;
  }
  if (tag == 1) {  // plain PCM: a converter's business, not a codec's
    PC_LOG(Info, "audio", "compressed decoder: %s is not a compressed format", id.c_str());
    return nullptr;
  }
  sound::CompressedInput in;
  in.formatTag = tag;
  in.rate = input.m_u32Rate;
  in.channels = input.m_u8Channels;
  // The platform decoder wants bits per second, so 16000 bytes become 128000.
  in.bitRate = averageBytes * 8;
  if (input.m_pExtra != nullptr) {
    const auto* const extra = static_cast<const std::uint8_t*>(input.m_pExtra);
    // The extra data is copied, which lets DecoderInit drop the caller's pointer afterwards.
    in.extra.assign(extra, extra + input.m_u32ExtraSize);
  }
  std::string error;
  std::unique_ptr<sound::CompressedDecoder> decoder =
      sound::OpenCompressedDecoder(in, sound::PcmOutput{output.m_u32Rate, output.m_u8Channels}, &error);
  if (decoder == nullptr)
    PC_LOG(Warn, "audio", "compressed decoder: %s (%u Hz, %u channels) does not open: %s", id.c_str(), input.m_u32Rate,
           input.m_u8Channels, error.c_str());
  return decoder;
}

// Accepts a half-built body, as each part is checked and then cleared. The block goes back to the
// allocator stored in the body, so that must be set before the block is allocated. The node itself
// is left for the caller to release.
void DecoderFreeParts(AudCompressedDecoderBody* body) {
  if (body->m_pBlock != nullptr) body->m_Allocator.m_pfnFree(body->m_pBlock, body->m_Allocator.m_pData);
  body->m_pBlock = nullptr;
  delete body->m_pDecoder;
  body->m_pDecoder = nullptr;
  if (body->m_pDecoderBinding != nullptr) AudReleaseBinding(body->m_pDecoderBinding);
  body->m_pDecoderBinding = nullptr;
}

AudInstance* DecoderInit(AudInstance* instance, AudInstance*, void* settingsMemory, AudAllocator, void*) {
  const auto* const settings = static_cast<const AudCompressedDecoderSettings*>(settingsMemory);
  if (settings == nullptr || settings->m_Decoder.m_pInput == nullptr || settings->m_Decoder.m_pOutput == nullptr)
    return nullptr;
  const AudStreamDecoderSettings& decoder = settings->m_Decoder;
  AudCompressedDecoderBody* const body = DecoderBody(instance);
  *body = AudCompressedDecoderBody{};
  AudLinkRemove(&instance->m_Sibling);
  // A failure up to this point returns directly; after it, AudStreamNodeRelease has to undo the
  // node.
  if (AudStreamNodeInit(instance, &decoder.m_Node, instance->m_pType) == nullptr) return nullptr;
  body->m_pDecoderBinding = AudGetBinding(AudStreamDecoderClass(), instance->m_pType, decoder.m_Node.m_pfnBindingAllocator,
                                          decoder.m_Node.m_pBindingAllocatorData);
  body->m_Input = *decoder.m_pInput;
  body->m_Output = *decoder.m_pOutput;
  const std::uint32_t frameBytes = AudFormatBlockBytes(&body->m_Input);
  std::unique_ptr<sound::CompressedDecoder> platform = DecoderOpenPlatformDecoder(body->m_Input, body->m_Output);
  const std::uint32_t count = decoder.m_u32BufferCount != 0 ? decoder.m_u32BufferCount : kDecoderDefaultBufferCount;
  const std::uint64_t asked = decoder.m_u32BufferSize != 0 ? decoder.m_u32BufferSize : kDecoderDefaultBufferSize;
  // Rounds up to whole input blocks: 1024 bytes asked with blocks of 417 gives 3 blocks, or 1251
  // bytes. A block size of 0 leaves the request as it is.
  const std::uint64_t rounded = frameBytes != 0 ? (asked + frameBytes - 1) / frameBytes * frameBytes : asked;
  // The count must fit the ring's 8-bit counter, a buffer may not exceed 16 MiB, and the size
  // asked for must hold at least one output frame, or Pull could never fill anything.
  if (body->m_pDecoderBinding == nullptr || platform == nullptr || count > 255 || rounded > 0x1000000u ||
      asked < DecoderOutputFrameBytes(body)) {
    if (platform != nullptr) PC_LOG(Warn, "audio", "compressed decoder: %u buffers of %llu bytes cannot be made", count,
                                     static_cast<unsigned long long>(rounded));
    DecoderFreeParts(body);
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  // The body outlives the settings, so its format copies must not keep pointers to the caller's
  // extra data.
  body->m_Input.m_pExtra = nullptr;
  body->m_Input.m_u32ExtraSize = 0;
  body->m_Output.m_pExtra = nullptr;
  body->m_Output.m_u32ExtraSize = 0;
  // Ownership passes to the body, and DecoderFreeParts deletes the decoder.
  body->m_pDecoder = platform.release();
  body->m_u32BufferSize = static_cast<std::uint32_t>(rounded);
  // Output buffers are as long as the size asked for (the voice's block), in
  // whole output frames: a buffer of the rounded size would be cut short there.
  body->m_u32OutputBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(asked, rounded));
  // Six channels take 12 bytes a frame, so 1024 bytes are cut to 1020, or 85 frames. Pull relies
  // on this length being a multiple of the frame size.
  body->m_u32OutputBytes -= body->m_u32OutputBytes % DecoderOutputFrameBytes(body);
  body->m_u32BufferCount = count;
  body->m_Allocator = settings->m_pAllocator != nullptr ? *settings->m_pAllocator : kDecoderHeap;
  body->m_u32SamplesPerBuffer =
      frameBytes != 0 ? body->m_u32BufferSize / frameBytes * AudFormatBlockSamples(&body->m_Input) : 0;
  body->m_u32OutputSamplesPerBuffer = body->m_u32OutputBytes / DecoderOutputFrameBytes(body);
  // One allocation holds all buffer records, then all positions, then the sample data, so a single
  // free releases everything.
  const std::size_t records = std::size_t{count} * (sizeof(AudStreamBuffer) + sizeof(AudStreamPosition));
  body->m_pBlock = body->m_Allocator.m_pfnAllocate(records + std::size_t{count} * body->m_u32BufferSize, body->m_Allocator.m_pData);
  if (body->m_pBlock == nullptr) {
    PC_LOG(Warn, "audio", "compressed decoder: no memory for %u buffers", count);
    DecoderFreeParts(body);
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  auto* const buffers = static_cast<AudStreamBuffer*>(body->m_pBlock);
  auto* const positions = reinterpret_cast<AudStreamPosition*>(buffers + count);
  auto* const data = reinterpret_cast<std::uint8_t*>(positions + count);
  // All records share this one release object, and the ring reaches them through the instance, so
  // the body must stay where it is while buffers are out.
  body->m_Release = AudStreamRelease{DecoderRelease, instance};
  for (std::uint32_t i = 0; i < count; ++i) {
    positions[i] = AudStreamPosition{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
    // Slots lie the rounded size apart, while each record states only the whole-frame length that
    // Pull fills.
    buffers[i] = AudStreamBuffer{0, data + std::size_t{i} * body->m_u32BufferSize, body->m_u32OutputBytes, &positions[i],
                                 &body->m_Release};
  }
  AudBufferRingInit(&body->m_Ring, buffers, count);
  // Comes last, once the decoder and the ring are ready for use.
  AudStreamNodeCommit(instance);
  return instance;
}

// The flush needs the decoder and the ring and may call back to the input's owner, so it runs
// before the parts are freed and the node is released.
void DecoderDestroy(AudInstance* instance, AudAllocator, void*) {
  AudCompressedDecoderBody* const body = DecoderBody(instance);
  DecoderFlush(body);
  DecoderFreeParts(body);
  AudStreamNodeRelease(instance);
}

void DecoderDefaults(void*, void* settingsMemory) {
  auto* const settings = static_cast<AudCompressedDecoderSettings*>(settingsMemory);
  *settings = AudCompressedDecoderSettings{};
  settings->m_Decoder.m_Node.m_i32FirstCount = 1;
  settings->m_Decoder.m_Node.m_i32SecondCount = 1;
  settings->m_Decoder.m_u32BufferSize = kDecoderDefaultBufferSize;
  settings->m_Decoder.m_u32BufferCount = kDecoderDefaultBufferCount;
}

}  // namespace

AudCompressedDecoderBody* AudCompressedDecoderOf(AudInstance* instance) { return DecoderBody(instance); }

AudInstance* AudCompressedDecoderUpdate(AudInstance* instance) {
  AudCompressedDecoderBody* const body = DecoderBody(instance);
  AudStreamNode& node = body->m_Node;
  if (node.m_u32State == kAudNodeFailed) return instance;
  // While stopped, nothing is decoded ahead; the update only completes a stop that is in progress.
  if (node.m_u32Command == kAudCommandStop) {
    if (node.m_u32State == kAudNodeStopping) AudStreamNodeFinish(instance);
    return instance;
  }
  // Decode ahead until the ring's worth of frames waits (or the input runs dry).
  while (!DecoderBuffered(body) && DecoderFeedOne(body)) {
  }
  // An ended input counts as ready even without frames, so an empty stream still gets past
  // preparing and can deliver its last buffer.
  const bool ready = body->m_pDecoder->Pending() != 0 || body->m_OutputCursor.m_pItem != nullptr ||
                     (body->m_u32Flags & kAudDecoderInputEnded) != 0;
  // Completes a prepare that is in progress, or a play command for a node that is not playing yet.
  if (ready && ((node.m_u32Command == kAudCommandPrepare && node.m_u32State == kAudNodePreparing) ||
                (node.m_u32Command == kAudCommandPlay && node.m_u32State != kAudNodePlaying)))
    AudStreamNodeFinish(instance);
  return instance;
}

AudStreamBuffer* AudCompressedDecoderPull(AudInstance* instance, void*) {
  AudCompressedDecoderBody* const body = DecoderBody(instance);
  // Once the last buffer has been handed out, pulls answer null until a flush.
  if (body->m_pDecoder == nullptr || (body->m_u32Flags & kAudDecoderOutputEnded) != 0) return nullptr;
  AudTransferCursor& out = body->m_OutputCursor;
  // A record left partly filled by an earlier call is continued. Otherwise a new one is taken, and
  // null here means that the ring has none to give until the consumer releases one.
  if (out.m_pItem == nullptr) {
    AudStreamBuffer* const record = AudBufferRingTake(&body->m_Ring);
    if (record == nullptr) return nullptr;
    out = AudTransferCursor{record->m_pData, 0, body->m_u32OutputBytes, record};
  }
  const std::uint32_t frameBytes = DecoderOutputFrameBytes(body);
  while (out.m_u32Offset < out.m_u32Length) {
    // Input is fed only when no decoded frames wait. If none comes, the loop ends and the cursor
    // keeps what was filled.
    if (body->m_pDecoder->Pending() == 0 && !DecoderFeedOne(body)) break;
    const std::uint32_t room = (out.m_u32Length - out.m_u32Offset) / frameBytes;
    const std::uint32_t wanted = std::min(room, body->m_pDecoder->Pending());
    // Room is at least one frame here, so 0 means that the buffer just fed gave no frames; the
    // loop feeds the next one.
    if (wanted == 0) continue;
    // Stamped before the first frame is taken out, because the position is derived from the taken
    // count that grows below.
    if (out.m_u32Offset == 0) DecoderPositionNow(body, out.m_pItem->m_pPosition);
    // The platform decoder copies no more than the room left; the rest stays pending.
    const std::uint32_t got = body->m_pDecoder->Pull(reinterpret_cast<std::int16_t*>(out.m_pData + out.m_u32Offset), wanted);
    // Advances by what was really delivered; if that is less than wanted, the loop goes round
    // again.
    out.m_u32Offset += got * frameBytes;
    body->m_u64Taken += got;
  }
  const bool ended = (body->m_u32Flags & kAudDecoderInputEnded) != 0 && body->m_pDecoder->Pending() == 0;
  // A partly filled buffer is held back while more input may come. With 400 of 1024 bytes filled,
  // the next call goes on at offset 400.
  if (out.m_u32Offset < out.m_u32Length && !ended) return nullptr;
  AudStreamBuffer* const buffer = out.m_pItem;
  // At the end of the stream the rest is filled with zeros, which is silence in signed samples,
  // and the buffer keeps its full length.
  if (out.m_u32Offset < out.m_u32Length) {
    // Nothing was filled: the end was learned only after the previous buffer had taken the final
    // frames. The whole buffer is then silence that carries the last flag, and it still needs a
    // position.
    if (out.m_u32Offset == 0) DecoderPositionNow(body, buffer->m_pPosition);
    std::memset(out.m_pData + out.m_u32Offset, 0, out.m_u32Length - out.m_u32Offset);
  }
  if (ended) {
    buffer->m_u32Flags |= kAudBufferLast;
    body->m_u32Flags |= kAudDecoderOutputEnded;
  }
  // The record now belongs to the consumer. Clearing the cursor makes the next call take a new one
  // and keeps a flush from taking this one back.
  out = AudTransferCursor{};
  return buffer;
}

// Succeeds at once when the type exists, and fails when the decoder class is not available.
std::int32_t AudCompressedDecoderRegister() {
  if (AudFindTypeById(AudRootType(), &kAudCompressedDecoderTypeId, nullptr) != nullptr) return 1;
  AudInterfaceClass* const decoderClass = AudStreamDecoderClass();
  if (decoderClass == nullptr) return 0;
  const AudParameterHandler sets[3] = {DecoderSetCommand, DecoderSetConnect, DecoderSetFlush};
  const AudParameterHandler gets[4] = {DecoderGetInput, DecoderGetOutput, DecoderGetState, DecoderGetPort};
  // Handlers are paired with the class's descriptors by index, so both arrays must follow the
  // order of the class tables.
  for (std::uint32_t i = 0; i < 3; ++i) g_aDecoderSet[i] = AudParameterEntry{decoderClass->m_pSetTable[i], sets[i]};
  for (std::uint32_t i = 0; i < 4; ++i) g_aDecoderGet[i] = AudParameterEntry{decoderClass->m_pGetTable[i], gets[i]};
  AudType* const type = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kAudHintObject | kDecoderTypeModule);
  if (type == nullptr) return 0;
  AudSetIdentity(&type->m_Identity, &kAudCompressedDecoderTypeId, nullptr);
  type->m_pfnInstanceInit = DecoderInit;
  type->m_pfnInstanceDestroy = DecoderDestroy;
  type->m_pfnPreUpdate = AudCompressedDecoderUpdate;
  type->m_pfnDefaultSettings = DecoderDefaults;
  type->m_pTypeData = const_cast<AudStreamCapabilities*>(&kDecoderCapabilities);
  // Destroying the type undoes any of the three steps that succeeded; the decoder class is not
  // released here.
  if (AudSetTypeBody<AudCompressedDecoderBody>(type, sizeof(AudCompressedDecoderSettings)) == nullptr ||
      AudSetTypeParameters(type, g_aDecoderSet, 3, g_aDecoderGet, 4) == nullptr || AudBindInterface(type, decoderClass) == nullptr) {
    AudDestroyType(type);
    return 0;
  }
  return 1;
}

// Does nothing when the type is not registered, so it may be called twice.
void AudCompressedDecoderUnregister() {
  if (AudType* const type = AudFindTypeById(AudRootType(), &kAudCompressedDecoderTypeId, nullptr)) AudDestroyType(type);
}
