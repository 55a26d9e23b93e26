/*
 * Builds a pull-driven chain of stream nodes: a source takes blocks from a stream reader, and a
 * splitter divides each block among its sub-stream outputs. A consumer pulls through a port, which
 * calls the upstream node's pull function. Each buffer carries a release record that hands it back
 * the same way, so data flows down and releases flow up. Commands only record a wish and link the
 * node under its parent; the node's pre-update then moves its state. AudStreamChainRegister must
 * succeed before nodes of these types can be made, and AudStreamConnect joins two nodes through
 * their class bindings.
 */
#include "audio/aud/stream_chain.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "audio/aud/memory.h"
#include "platform/os/log.h"

// AudStreamChainRegister looks this id up under the root type to decide whether the chain is
// already registered, and AudStreamChainUnregister finds the type to destroy by the same id.
const AudGuid kAudStreamSourceTypeId{0xAEE9415B, 0x116E, 0x4574, {0xBC, 0xCD, 0x23, 0xE7, 0x31, 0xE0, 0x5C, 0xC6}};
const AudGuid kAudStreamSplitterTypeId{0x1CA0BC2F, 0xA438, 0x461E, {0xB8, 0x6F, 0xE9, 0x34, 0x8C, 0x94, 0x9E, 0x4B}};

namespace {

// ---- ChainParameter ids --------------------------------------------------------------------------

const AudGuid kNodeClassId{0x9347B0DD, 0xF26E, 0x40BA, {0x87, 0x8B, 0x7E, 0xCD, 0x63, 0xA0, 0x30, 0x9D}};
const AudGuid kSetCommand{0x529307C9, 0xFF22, 0x4BBE, {0xB0, 0x92, 0x2E, 0x8C, 0x10, 0x7A, 0x91, 0x57}};
const AudGuid kSetConnect{0xA35774AE, 0x4D48, 0x4594, {0xA5, 0x6D, 0xA7, 0xDE, 0xA9, 0xB7, 0xEE, 0x49}};
const AudGuid kSetFlush{0x75979B67, 0xBD1C, 0x4DC4, {0xBF, 0x4F, 0xBD, 0x00, 0x8A, 0xFB, 0xD1, 0xAB}};
const AudGuid kGetState{0xE7AB3C4D, 0x4F7E, 0x402C, {0xAB, 0xC4, 0x56, 0x25, 0x9B, 0x74, 0x43, 0x83}};
const AudGuid kGetPort{0x8D164F4B, 0xD7C8, 0x48FB, {0x9E, 0x71, 0x80, 0xFD, 0xD8, 0xDE, 0xE9, 0x07}};

const AudGuid kVoiceClassId{0xBDB77FE6, 0xBF2F, 0x4964, {0xB2, 0x92, 0x38, 0xD2, 0x9C, 0xC3, 0x73, 0x34}};
const AudGuid kSetFrequency{0x305D7374, 0x1F3C, 0x435A, {0x95, 0xC2, 0xEE, 0x1F, 0x1C, 0xCF, 0x91, 0x10}};
const AudGuid kSetGains{0x29D08174, 0xED1F, 0x4991, {0x89, 0x1E, 0x34, 0x5A, 0x07, 0x3A, 0x22, 0x08}};
const AudGuid kGetFrequency{0x52250F90, 0x09BB, 0x40C4, {0xBB, 0xB2, 0x85, 0x2C, 0xF8, 0xFD, 0x09, 0x94}};
const AudGuid kGetVoicePosition{0xC6E03CAB, 0xF62E, 0x4D8B, {0x8C, 0xBD, 0xEE, 0x7C, 0xCD, 0xFF, 0xB0, 0xCD}};

const AudGuid kDecoderClassId{0xAB505CC9, 0x14A0, 0x4FE2, {0x94, 0x52, 0xDB, 0x11, 0x43, 0x31, 0x20, 0x00}};
const AudGuid kGetInputFormat{0x4132B19B, 0x533D, 0x43D3, {0xB2, 0x9C, 0x91, 0xA4, 0x38, 0xD9, 0xF8, 0x91}};
const AudGuid kGetOutputFormat{0x5F2C86AF, 0x49B9, 0x427E, {0xBD, 0x8A, 0xD6, 0x44, 0x52, 0x25, 0x15, 0xA5}};

const AudGuid kSourceClassId{0x2D2C990F, 0x083A, 0x4F3B, {0xA2, 0xE8, 0x05, 0xD3, 0xF3, 0x00, 0x82, 0x06}};
const AudGuid kSourceSetPosition{0x3D23255E, 0x2D66, 0x441F, {0xBC, 0x4C, 0x54, 0x16, 0x85, 0x49, 0x9A, 0x58}};
const AudGuid kSetLoop{0x7C839741, 0x3391, 0x41CE, {0xAB, 0x84, 0x02, 0x7D, 0xC9, 0x6D, 0x52, 0xD0}};
const AudGuid kSourceGetPosition{0x441D82F5, 0x86CA, 0x485D, {0x84, 0xA6, 0xEB, 0x57, 0xCA, 0xD6, 0x4B, 0x9B}};
const AudGuid kGetLoop{0x822E06F1, 0xE5B2, 0x4C3E, {0xAD, 0x4C, 0x9C, 0x79, 0xA6, 0xC6, 0x93, 0x9F}};
const AudGuid kGetHeader{0x4312D242, 0x793A, 0x4B79, {0x98, 0xCE, 0xD0, 0xA8, 0x1D, 0x64, 0x40, 0x29}};

// One row of a class's parameter list: which parameter, and which kind of value it carries. The
// same rows later build both the class descriptors and the type entries, so the two cannot drift
// apart in id or value type.
struct ChainParameter {
  const AudGuid* m_pId;
  const AudGuid* m_pValueType;
};

// Row order matters: MakeClass keeps it in the class descriptors, and AudStreamChainRegister pairs
// handlers with rows by index. The richer classes below repeat these rows, so a type that lists
// them once can answer both the node class and its own class.
const ChainParameter kNodeSet[3] = {{&kSetCommand, &kAudValueUInt32}, {&kSetConnect, &kAudValuePointer},
                               {&kSetFlush, &kAudValueBoolean}};
const ChainParameter kNodeGet[2] = {{&kGetState, &kAudValueUInt32}, {&kGetPort, &kAudValuePointer}};
const ChainParameter kStreamVoiceSet[5] = {{&kSetFrequency, &kAudValueUInt32}, {&kSetGains, &kAudValuePointer}, kNodeSet[0],
                                kNodeSet[1], kNodeSet[2]};
const ChainParameter kStreamVoiceGet[4] = {{&kGetFrequency, &kAudValueUInt32}, {&kGetVoicePosition, &kAudValuePointer}, kNodeGet[0],
                                kNodeGet[1]};
const ChainParameter kDecoderGet[4] = {{&kGetInputFormat, &kAudValuePointer}, {&kGetOutputFormat, &kAudValuePointer},
                                  kNodeGet[0], kNodeGet[1]};
// The handlers in AudStreamChainRegister are matched to these rows by position, so inserting or
// moving a row means changing the assignments to g_aSourceSet as well.
const ChainParameter kSourceSet[5] = {{&kSourceSetPosition, &kAudValuePointer}, {&kSetLoop, &kAudValueBoolean}, kNodeSet[0],
                                 kNodeSet[1], kNodeSet[2]};
const ChainParameter kSourceGet[5] = {{&kSourceGetPosition, &kAudValuePointer}, {&kGetLoop, &kAudValueUInt32},
                                 {&kGetHeader, &kAudValuePointer}, kNodeGet[0], kNodeGet[1]};

// Static home of one interface class and the descriptors built for it. Five per direction is the
// largest count passed to MakeClass, by the source class, so a longer parameter table needs larger
// arrays. m_bMade tells whether m_Class is currently built.
struct ClassStorage {
  AudInterfaceClass m_Class;
  AudParameterDescriptor m_aSet[5];
  AudParameterDescriptor m_aGet[5];
  bool m_bMade;
};
ClassStorage g_NodeClass{}, g_VoiceClass{}, g_DecoderClass{}, g_SourceClass{};

// Installed as the destroy hook of each finished class. It finds the storage by the address of its
// class and clears the flag, so the next accessor call builds the class again instead of returning
// a dead one.
void ForgetChainClass(AudInterfaceClass* made) {
  for (ClassStorage* storage : {&g_NodeClass, &g_VoiceClass, &g_DecoderClass, &g_SourceClass})
    if (&storage->m_Class == made) storage->m_bMade = false;
}

// Returns the class already in the storage, or builds it there from the two parameter tables. A
// null answer leaves m_bMade clear, so a later call can try again.
AudInterfaceClass* MakeClass(ClassStorage& storage, const AudGuid& id, const ChainParameter* set, std::uint32_t setCount,
                             const ChainParameter* get, std::uint32_t getCount) {
  if (storage.m_bMade) return &storage.m_Class;
  AudInterfaceClass* const made = AudInitClass(&storage.m_Class);
  if (made == nullptr) return nullptr;
  storage.m_bMade = true;
  AudSetIdentity(&made->m_Identity, &id, nullptr);
  for (std::uint32_t i = 0; i < setCount; ++i)
    storage.m_aSet[i] = AudParameterDescriptor{{set[i].m_pId, nullptr, 0}, {set[i].m_pValueType, 1}};
  for (std::uint32_t i = 0; i < getCount; ++i)
    storage.m_aGet[i] = AudParameterDescriptor{{get[i].m_pId, nullptr, 0}, {get[i].m_pValueType, 1}};
  if (AudSetClassParameters(made, storage.m_aSet, setCount, storage.m_aGet, getCount) == nullptr) {
    // The destroy hook is not assigned until the parameters are in place, so this path has to
    // clear the flag itself.
    AudReleaseClass(made);
    storage.m_bMade = false;
    return nullptr;
  }
  made->m_pfnDestroy = ForgetChainClass;
  return made;
}

AudParameterEntry ChainEntry(const ChainParameter& parameter, AudParameterHandler handler) {
  return AudParameterEntry{{{parameter.m_pId, nullptr, 0}, {parameter.m_pValueType, 1}}, handler};
}

// Copies the bytes rather than casting the pointer, so the value needs no particular alignment or
// declared type. At least four readable bytes must stand behind the pointer.
std::uint32_t U32(const void* value) {
  std::uint32_t out;
  std::memcpy(&out, value, sizeof out);
  return out;
}
void PutU32(void* out, std::uint32_t value) { std::memcpy(out, &value, sizeof value); }
// Writes the pointer itself, not what it points at, so the destination must have room for a full
// pointer.
void PutPointer(void* out, const void* value) { std::memcpy(out, &value, sizeof value); }

// Default pull of a port that no provider has taken over. It lets a consumer pull from an
// unconnected port and get the same null answer as from a node with no data.
AudStreamBuffer* PullNone(AudInstance*, void*) { return nullptr; }

// ---- Shared node handlers ----------------------------------------------------------------------

AudInstance* SetCommandHandler(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamNodeSetCommand(instance, U32(value));
  return instance;
}
AudInstance* GetStateHandler(AudInstance* instance, std::uint32_t, void* out) {
  PutU32(out, AudStreamNodeOf(instance)->m_u32State);
  return instance;
}
// Hands out the address of the node's own input port. AudStreamConnect passes it to the upstream
// node, which fills the port in place, so the address is valid only as long as this instance's
// body.
AudInstance* GetPortHandler(AudInstance* instance, std::uint32_t, void* out) {
  PutPointer(out, &AudStreamNodeOf(instance)->m_Input);
  return instance;
}

// ---- Stream source ------------------------------------------------------------------------------

AudStreamSourceBody* Source(AudInstance* instance) { return static_cast<AudStreamSourceBody*>(instance->m_pBody); }

// Runs when a consumer gives back a buffer from SourcePull. The ring pops its oldest record
// whatever buffer is passed, so buffers must come back in the order they were pulled.
void SourceRelease(AudStreamBuffer* buffer, void* data) {
  auto* const instance = static_cast<AudInstance*>(data);
  AudStreamSourceBody* const body = Source(instance);
  // The stop is requested when the final buffer comes back, not when it is handed out, so the node
  // keeps its state until the consumer is done with the data. The next pre-update completes the
  // stop.
  if ((buffer->m_u32Flags & kAudBufferLast) != 0) {
    buffer->m_u32Flags &= ~kAudBufferLast;
    AudStreamNodeSetCommand(instance, kAudCommandStop);
  }
  AudStreamReaderReleaseBlock(&body->m_Reader, buffer->m_pData);
  AudBufferRingPop(&body->m_Ring);
}

// Turns a segment pointer into its index in the header's segment table. The pointer must lie in
// that table; null gives 0, the same answer as the first segment.
std::uint32_t SegmentIndex(const AudStreamReader* reader, const AudStreamSegment* segment) {
  return segment != nullptr ? static_cast<std::uint32_t>(segment - reader->m_pHeader->m_pSegments) : 0;
}

// Pairs the next block of the reader with a ring record and labels it with its segment and sample
// position. Null means that the ring is full or that no block is ready, and the consumer may
// simply ask again later.
AudStreamBuffer* SourcePull(AudInstance* provider, void*) {
  AudStreamSourceBody* const body = Source(provider);
  // Tested before a block is taken, so a block never leaves the reader without a record to carry
  // it. It also guarantees that AudBufferRingTake below cannot answer null.
  if (body->m_Ring.m_u8Count >= body->m_Ring.m_u8Size) return nullptr;
  AudBlockDescriptor* descriptor = nullptr;
  std::uint8_t* const block = AudStreamReaderTakeBlock(&body->m_Reader, &descriptor);
  if (block == nullptr) return nullptr;
  AudStreamBuffer* const record = AudBufferRingTake(&body->m_Ring);
  record->m_pData = block;
  AudStreamPosition* const position = record->m_pPosition;
  // With the index kind the selector holds a number, not an address: segment 2 is stored as the
  // pointer value 2. SourceSetPosition decodes it the same way, so a reported position can be
  // passed back as a request.
  position->m_pSelector =
      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(SegmentIndex(&body->m_Reader, descriptor->m_pSegment)));
  position->m_u32Kind = kAudSelectIndex;
  position->m_u32Unit = kAudUnitSamples;
  position->m_u32Position = AudStreamBlockPosition(&body->m_Reader, descriptor, 0);
  // Marks the final buffer of a stream that does not loop, for SourceRelease to act on. The record
  // comes from AudBufferRingTake with this flag cleared, so a mark from an earlier use cannot
  // linger.
  if (body->m_Reader.m_u32BlocksToDeliver == 0 && (body->m_Reader.m_u32Flags & kAudReaderLooping) == 0)
    record->m_u32Flags |= kAudBufferLast;
  return record;
}

// The reader reports here once opening has succeeded or failed. Until then the ring has size zero
// and the node stays unready; afterwards the commit applies the latest command and tells the state
// callback, on failure too.
void SourceStatus(AudStreamReader* reader, std::int32_t status, void* data) {
  auto* const instance = static_cast<AudInstance*>(data);
  AudStreamSourceBody* const body = Source(instance);
  if (status != kAudStreamReady) {
    body->m_Node.m_u32State = kAudNodeFailed;
  } else {
    // One release record serves every buffer of this source, since the buffer itself is passed to
    // SourceRelease and the instance is all it needs besides. It lives in the body, so buffers
    // must not outlive the instance.
    body->m_Release = AudStreamRelease{SourceRelease, instance};
    for (std::uint32_t i = 0; i < reader->m_u32BlockCount; ++i) {
      reader->m_pPositions[i] = AudStreamPosition{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
      reader->m_pBuffers[i] =
          AudStreamBuffer{0, nullptr, reader->m_pHeader->m_u32BlockSize, &reader->m_pPositions[i], &body->m_Release};
    }
    // The ring gets as many records as the reader has blocks, each with its own position entry, so
    // positions of buffers still in flight are not overwritten by later pulls.
    AudBufferRingInit(&body->m_Ring, reader->m_pBuffers, reader->m_u32BlockCount);
  }
  AudStreamNodeCommit(instance);
}

// Moves the state towards the current command and keeps the reader supplied. It does nothing until
// the reader is ready, and nothing after a failure or a close.
AudInstance* SourcePreUpdate(AudInstance* instance) {
  AudStreamSourceBody* const body = Source(instance);
  AudStreamNode& node = body->m_Node;
  AudStreamReader* const reader = &body->m_Reader;
  if (node.m_u32State == kAudNodeFailed || (reader->m_u32Flags & kAudReaderReady) == 0 ||
      (reader->m_u32Flags & kAudReaderClosed) != 0)
    return instance;
  // Finishing a stop unlinks the node from its parent. The early return also means that a stopped
  // source neither reads ahead nor pumps its reader.
  if (node.m_u32Command == kAudCommandStop) {
    if (node.m_u32State != kAudNodeStopped) AudStreamNodeFinish(instance);
    return instance;
  }
  if (node.m_u32Command == kAudCommandPlay) {
    // A starved node already counts as playing, so it is not finished again. The state is then
    // recomputed from the reader on each update: Starved turns back into Playing by itself once
    // the reader has blocks.
    if (node.m_u32State != kAudNodePlaying && node.m_u32State != kAudNodeStarved) AudStreamNodeFinish(instance);
    node.m_u32State = AudStreamReaderEmpty(reader) ? kAudNodeStarved : kAudNodePlaying;
  }
  if (node.m_u32Command == kAudCommandPlay || node.m_u32Command == kAudCommandPrepare) {
    const std::int32_t answer = AudStreamReaderReadAhead(reader);
    // Either answer completes a pending prepare, and 4 also ends playback. For example, a node in
    // Preparing under a Prepare command becomes Prepared on 3 or 4, while a node under a Play
    // command becomes Stopped on 4 and keeps playing on 3.
    if (answer == 3 || answer == 4) {
      if (node.m_u32State == kAudNodePreparing) AudStreamNodeFinish(instance);
      if (answer == 4 && node.m_u32Command == kAudCommandPlay) {
        // Written directly instead of through AudStreamNodeSetCommand, which would enter Stopping
        // and link the node again. This way Finish reaches Stopped and unlinks the node within the
        // same update.
        node.m_u32Command = kAudCommandStop;
        AudStreamNodeFinish(instance);
      }
    }
  }
  AudStreamReaderPump(reader);
  return instance;
}

// Converts a position in samples or seconds to a byte offset, chooses the segment and seeks the
// reader there. It needs a header with at least one sub-stream, because the first sub-stream
// supplies the frame size and rate for the conversion.
AudInstance* SourceSetPosition(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamSourceBody* const body = Source(instance);
  AudStreamReader* const reader = &body->m_Reader;
  const auto* const request = static_cast<const AudStreamPositionRequest*>(value);
  if (request == nullptr || request->m_pPosition == nullptr || reader->m_pHeader == nullptr ||
      reader->m_pHeader->m_u32SubStreamCount == 0)
    return nullptr;
  if (request->m_u32Flush != 0) AudStreamReaderFlush(reader);
  const AudStreamPosition& position = *request->m_pPosition;
  const AudSubStream* const sub = &reader->m_pHeader->m_pSubStreams[0];
  const std::uint32_t perFrame = sub->m_u32SamplesPerFrame;
  if (perFrame == 0 || sub->m_u16FrameSize == 0) return nullptr;
  std::uint64_t samples = position.m_u32Position;
  // For seconds the 32-bit position field holds the bits of a float. 1.5 seconds at 44100 Hz give
  // 66150 samples; with 1152 samples per frame that rounds up to 58 frames, or 66816 samples.
  // Negative times are clamped to the start.
  if (position.m_u32Unit == kAudUnitSeconds) {
    float seconds;
    std::memcpy(&seconds, &position.m_u32Position, sizeof seconds);
    const double exact = std::max(0.0, static_cast<double>(seconds) * sub->m_pFormat->m_u32Rate);
    samples = static_cast<std::uint64_t>(std::llround(exact));
    samples = (samples + perFrame - 1) / perFrame * perFrame;
  }
  // The division drops a partial frame, so a position given in samples rounds down, while seconds
  // were already rounded up above. The frame size counts one channel: 58 frames of 4 bytes in
  // stereo give 58 * 2 * 4 = 464 bytes. The sum is done in 64 bits so that an offset too large for
  // the reader is refused, not wrapped.
  const std::uint64_t bytes = (samples / perFrame) * AudSubStreamChannels(sub) * sub->m_u16FrameSize;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  switch (position.m_u32Kind) {
    case kAudSelectName:
      AudStreamReaderSelectSegmentByName(reader, static_cast<const char*>(position.m_pSelector));
      break;
    case kAudSelectGuid:
      AudStreamReaderSelectSegmentById(reader, static_cast<const AudGuid*>(position.m_pSelector));
      break;
    case kAudSelectIndex: {
      const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(position.m_pSelector));
      // An index past the table leaves the reader's next segment as it was, and the seek below
      // still takes place.
      if (index < reader->m_pHeader->m_u32SegmentCount) reader->m_pNextSegment = &reader->m_pHeader->m_pSegments[index];
      break;
    }
    default:
      break;
  }
  return AudStreamReaderSeek(reader, 0, static_cast<std::uint32_t>(bytes)) ? instance : nullptr;
}

// The record is both input and output: the caller sets the kind to say how the segment should be
// named, and the rest is filled in. It reports the block the reader counts as completed, not the
// one most recently pulled.
AudInstance* SourceGetPosition(AudInstance* instance, std::uint32_t, void* out) {
  AudStreamReader* const reader = &Source(instance)->m_Reader;
  auto* const position = static_cast<AudStreamPosition*>(out);
  if (reader->m_pHeader == nullptr || reader->m_pDescriptors == nullptr) return nullptr;
  const AudBlockDescriptor completed = AudStreamReaderCompletedBlock(reader);
  const AudBlockDescriptor* const descriptor = &completed;
  // Before any block has completed there is no segment in the descriptor, so the reader's current
  // segment is named instead and the position below is reported as 0.
  const AudStreamSegment* const segment = descriptor->m_pSegment != nullptr ? descriptor->m_pSegment : reader->m_pCurrentSegment;
  if (position->m_u32Kind == kAudSelectName && segment != nullptr) {
    position->m_pSelector = segment->m_Identity.m_pName;
  } else if (position->m_u32Kind == kAudSelectGuid && segment != nullptr) {
    position->m_pSelector = segment->m_Identity.m_pId;
  } else {
    // Reached for the index kind, and also when a name or id was asked for but no segment is
    // known. The kind is rewritten, so callers must read it back before interpreting the selector.
    position->m_pSelector = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(SegmentIndex(reader, segment)));
    position->m_u32Kind = kAudSelectIndex;
  }
  position->m_u32Unit = kAudUnitSamples;
  position->m_u32Position = descriptor->m_pSegment != nullptr ? AudStreamBlockPosition(reader, descriptor, 0) : 0;
  return instance;
}

AudInstance* SourceSetLoop(AudInstance* instance, std::uint32_t, void* value) {
  AudStreamReaderSetLooping(&Source(instance)->m_Reader, U32(value) != 0);
  return instance;
}
// Answers the masked flag bit, not a normalised 1, so callers should test it against zero.
AudInstance* SourceGetLoop(AudInstance* instance, std::uint32_t, void* out) {
  PutU32(out, Source(instance)->m_Reader.m_u32Flags & kAudReaderLooping);
  return instance;
}
// The header belongs to the reader and the caller must not free it. It can be null while the
// stream is still opening.
AudInstance* SourceGetHeader(AudInstance* instance, std::uint32_t, void* out) {
  PutPointer(out, Source(instance)->m_Reader.m_pHeader);
  return instance;
}
AudInstance* SourceSetFlush(AudInstance* instance, std::uint32_t, void* value) {
  if (U32(value) != 0) AudStreamReaderFlush(&Source(instance)->m_Reader);
  return instance;
}
// Connecting resets the whole port first, so the pull function and word must be written after it;
// in the other order the port would be left with PullNone.
AudInstance* SourceSetConnect(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const connection = static_cast<const AudStreamConnection*>(value);
  if (connection == nullptr || connection->m_pPort == nullptr) return nullptr;
  AudStreamNodeConnect(instance, connection->m_u32Output, connection->m_pPort);
  connection->m_pPort->m_pfnPull = SourcePull;
  connection->m_pPort->m_pWord = instance;
  return instance;
}

// Prepares the node, then opens the reader, then obtains the source binding. Each failure undoes
// the steps before it in reverse order, so a null answer leaves neither an open reader nor a held
// node binding.
AudInstance* SourceInit(AudInstance* instance, AudInstance*, void* settings, AudAllocator, void*) {
  const auto* const source = static_cast<const AudStreamSourceSettings*>(settings);
  AudStreamSourceBody* const body = Source(instance);
  // A local copy lets the status callback and its data be replaced while the caller's settings
  // stay untouched.
  AudStreamOpenParams open = source->m_Open;
  open.m_pfnStatus = SourceStatus;
  open.m_pStatusData = instance;
  // An empty ring has count 0 and size 0, which SourcePull sees as full, so pulls answer null
  // until SourceStatus sets up the records.
  body->m_Ring = AudBufferRing{};
  // An idle node stays out of its parent's list of children; the first command links it in.
  AudLinkRemove(&instance->m_Sibling);
  // The node fields must be set before the reader opens, because the open is given SourceStatus,
  // which reads the node's command, state and callback.
  if (AudStreamNodeInit(instance, &source->m_Node, instance->m_pType) == nullptr) return nullptr;
  if (!AudStreamReaderOpen(&body->m_Reader, &open)) {
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  body->m_pSourceBinding = AudGetBinding(AudStreamSourceClass(), instance->m_pType, nullptr, nullptr);
  if (body->m_pSourceBinding == nullptr) {
    AudStreamReaderClose(&body->m_Reader);
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  return instance;
}

// Takes things down in the reverse order of SourceInit, with the reader flushed before anything
// else is released.
void SourceDestroy(AudInstance* instance, AudAllocator, void*) {
  AudStreamSourceBody* const body = Source(instance);
  AudStreamReaderFlush(&body->m_Reader);
  if (body->m_pSourceBinding != nullptr) AudReleaseBinding(body->m_pSourceBinding);
  body->m_pSourceBinding = nullptr;
  AudStreamReaderClose(&body->m_Reader);
  AudStreamNodeRelease(instance);
}

void SourceDefaults(void*, void* settings) {
  auto* const source = static_cast<AudStreamSourceSettings*>(settings);
  *source = AudStreamSourceSettings{};
  // A negative count asks for the default, which AudStreamNodeInit replaces with 1.
  source->m_Node.m_i32FirstCount = -1;
  source->m_Node.m_i32SecondCount = -1;
}

const char* const kSourceExtensions[] = {"rws"};
const AudStreamCapabilities kSourceCapabilities{kAudCapabilitySource, kSourceExtensions, 1, 0, 0, nullptr, 0};

AudParameterEntry g_aSourceSet[5];
AudParameterEntry g_aSourceGet[5];

// ---- Splitter -------------------------------------------------------------------------------------

AudStreamSplitterBody* Splitter(AudInstance* instance) { return static_cast<AudStreamSplitterBody*>(instance->m_pBody); }

// Serves one output with its part of the next upstream block. Each output walks the slots with its
// own cursor, and the first to reach an empty slot pulls the upstream buffer that all outputs then
// share. No sample data is copied.
AudStreamBuffer* SplitterPull(AudInstance* provider, void* word) {
  AudStreamSplitterBody* const body = Splitter(provider);
  const auto output = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word));
  if (body->m_Node.m_u32State == kAudNodeStopped || output >= body->m_u32SubStreams) return nullptr;
  const std::uint32_t slot = body->m_pNextServe[output];
  if (body->m_ppHeld[slot] == nullptr) {
    AudStreamBuffer* const upstream = AudStreamPull(&body->m_Node.m_Input);
    if (upstream == nullptr) {
      // SplitterPreUpdate reads this flag to enter or leave the Starved state. The output's cursor
      // has not moved, so the next pull tries the same slot again.
      body->m_u32Starved = 1;
      return nullptr;
    }
    body->m_ppHeld[slot] = upstream;
    // Each bit stands for an output that has not yet released the slot. Bits above the last output
    // are set as well, but SplitterRelease masks them off.
    body->m_pMasks[slot] = 0xFFFFFFFFu;
    body->m_u32Starved = 0;
  }
  // A clear bit means that this output has already released the slot while another still needs it.
  // With 3 slots, an output that has released slots 0 to 2 comes round to slot 0 and gets null
  // until the slower outputs release it.
  if ((body->m_pMasks[slot] & (1u << output)) == 0) return nullptr;
  const AudStreamBuffer* const upstream = body->m_ppHeld[slot];
  const AudSubStream& sub = body->m_Header.m_pSubStreams[output];
  // Records are grouped by output: with 3 slots, output 1 and slot 2 use record 1 * 3 + 2 = 5. The
  // release pointer was set in SplitterInit and must be left alone here. Position and data still
  // refer to the upstream buffer, so they are valid only while the slot is held.
  AudStreamBuffer* const buffer = &body->m_pOutputs[std::size_t{output} * body->m_u32SlotCount + slot];
  buffer->m_u32Flags = upstream->m_u32Flags;
  buffer->m_pPosition = upstream->m_pPosition;
  buffer->m_u32Size = sub.m_u32BytesPerBlock;
  buffer->m_pData = upstream->m_pData + sub.m_u32BlockOffset;
  body->m_pNextServe[output] = (slot + 1) % body->m_u32SlotCount;
  return buffer;
}

// Ignores which buffer is passed and releases the slot at this output's release cursor, so every
// output must release in the order it pulled. With two outputs the mask goes from 0xFFFFFFFF to
// 0xFFFFFFFE to 0xFFFFFFFC, whose low two bits are zero, and the upstream buffer is returned.
void SplitterRelease(AudStreamBuffer*, void* data) {
  const auto* const id = static_cast<const AudStreamSplitterBody::Output*>(data);
  AudStreamSplitterBody* const body = Splitter(id->m_pInstance);
  const std::uint32_t output = id->m_u32Index;
  const std::uint32_t slot = body->m_pNextRelease[output];
  body->m_pMasks[slot] &= ~(1u << output);
  // The upstream buffer goes back once every output has released it.
  if ((body->m_pMasks[slot] & ((1u << body->m_u32SubStreams) - 1)) == 0 && body->m_ppHeld[slot] != nullptr) {
    AudStreamBuffer* const upstream = body->m_ppHeld[slot];
    // The slot is emptied before the upstream handler runs, so the splitter holds no reference to
    // a buffer that is already on its way back.
    body->m_ppHeld[slot] = nullptr;
    body->m_pMasks[slot] = 0;
    upstream->m_pRelease->m_pfnRelease(upstream, upstream->m_pRelease->m_pData);
  }
  body->m_pNextRelease[output] = (slot + 1) % body->m_u32SlotCount;
}

// Returns every held upstream buffer whether or not the outputs have released it, then restarts
// all cursors at slot 0. Buffers handed out earlier point into the returned blocks, so outputs
// must stop using them.
void SplitterFlushAll(AudStreamSplitterBody* body) {
  for (std::uint32_t slot = 0; slot < body->m_u32SlotCount; ++slot) {
    AudStreamBuffer* const upstream = body->m_ppHeld[slot];
    body->m_ppHeld[slot] = nullptr;
    body->m_pMasks[slot] = 0;
    if (upstream != nullptr) upstream->m_pRelease->m_pfnRelease(upstream, upstream->m_pRelease->m_pData);
  }
  for (std::uint32_t output = 0; output < body->m_u32SubStreams; ++output)
    body->m_pNextServe[output] = body->m_pNextRelease[output] = 0;
}

// Follows the command and the starved flag; it pulls nothing itself, since data moves only when an
// output asks. A node that has never been committed is left alone.
AudInstance* SplitterPreUpdate(AudInstance* instance) {
  AudStreamSplitterBody* const body = Splitter(instance);
  AudStreamNode& node = body->m_Node;
  if (node.m_u32Transitions == 0) return instance;
  const std::uint32_t command = node.m_u32Command;
  switch (node.m_u32State) {
    case kAudNodeStopped:
      if (command == kAudCommandPlay || command == kAudCommandPrepare) node.m_u32State = kAudNodePreparing;
      break;
    case kAudNodePreparing:
    case kAudNodePrepared:
    case kAudNodePlaying:
      // Starvation is tested before the command, so a node that ran dry reports Starved first and
      // reacts to its command on a later update.
      if (body->m_u32Starved != 0) node.m_u32State = kAudNodeStarved;
      else if (command == kAudCommandPrepare) node.m_u32State = kAudNodePreparing;
      else if (command == kAudCommandStop) node.m_u32State = kAudNodeStopped;
      break;
    case kAudNodeStarved:
      // The flag is cleared by a successful SplitterPull, so the return to Playing waits until an
      // output has actually obtained data.
      if (body->m_u32Starved == 0 && command == kAudCommandPlay) node.m_u32State = kAudNodePlaying;
      else if (command == kAudCommandPrepare) node.m_u32State = kAudNodePreparing;
      else if (command == kAudCommandStop) node.m_u32State = kAudNodeStopped;
      break;
    case kAudNodeStopping:
      node.m_u32State = kAudNodeStopped;
      break;
    default:
      break;
  }
  return instance;
}

AudInstance* SplitterSetConnect(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const connection = static_cast<const AudStreamConnection*>(value);
  if (connection == nullptr || connection->m_pPort == nullptr) return nullptr;
  AudStreamNodeConnect(instance, connection->m_u32Output, connection->m_pPort);
  connection->m_pPort->m_pfnPull = SplitterPull;
  // The word carries the output number that SplitterPull decodes. Its range is not tested here; a
  // number beyond the last sub-stream makes each pull answer null.
  connection->m_pPort->m_pWord = reinterpret_cast<void*>(static_cast<std::uintptr_t>(connection->m_u32Output));
  return instance;
}
AudInstance* SplitterSetFlush(AudInstance* instance, std::uint32_t, void* value) {
  if (U32(value) != 0) SplitterFlushAll(Splitter(instance));
  return instance;
}

// Sets up one slot table shared by all outputs, plus a serve and a release cursor for each output.
// The settings are checked before the instance is changed.
AudInstance* SplitterInit(AudInstance* instance, AudInstance*, void* settings, AudAllocator, void*) {
  const auto* const splitter = static_cast<const AudStreamSplitterSettings*>(settings);
  AudStreamSplitterBody* const body = Splitter(instance);
  if (splitter == nullptr || splitter->m_pHeader == nullptr || splitter->m_u32SlotCount == 0) return nullptr;
  const std::uint32_t e = splitter->m_u32SlotCount;
  const std::uint32_t d = splitter->m_pHeader->m_u32SubStreamCount;
  // The output masks are 32-bit with (1 << d) - 1 covering every output.
  if (d == 0 || d > 31) {
    PC_LOG(Warn, "audio", "splitter: %u sub-streams (at most 31)", d);
    return nullptr;
  }
  AudLinkRemove(&instance->m_Sibling);
  if (AudStreamNodeInit(instance, &splitter->m_Node, instance->m_pType) == nullptr) return nullptr;
  // Copies the header record itself; memory it points to stays with its owner and must remain
  // valid while the splitter pulls.
  body->m_Header = *splitter->m_pHeader;
  body->m_u32SlotCount = e;
  body->m_u32SubStreams = d;
  // All tables share one allocation, so there is a single failure to handle and a single pointer
  // to free. With 4 slots and 2 sub-streams it holds 8 output buffers, 4 held pointers, 2
  // releases, 2 output ids, 4 masks and 2 cursors of each kind.
  const std::size_t bytes = e * (sizeof(std::uint32_t) + sizeof(AudStreamBuffer*)) + d * 2 * sizeof(std::uint32_t) +
                            std::size_t{d} * e * sizeof(AudStreamBuffer) + d * sizeof(AudStreamRelease) +
                            d * sizeof(AudStreamSplitterBody::Output);
  // Pointers first, then the 32-bit words, so every part keeps its alignment.
  auto* const block = static_cast<std::uint8_t*>(AudAllocZeroed(1, bytes, kAudHintObject | kAudModuleGraph));
  if (block == nullptr) {
    AudStreamNodeRelease(instance);
    return nullptr;
  }
  body->m_pBlock = block;
  // The order and sizes of these steps must match the sum above; a new table has to be added in
  // both places. Zeroed memory already means empty slots, clear masks and cursors at slot 0.
  std::uint8_t* at = block;
  body->m_pOutputs = reinterpret_cast<AudStreamBuffer*>(at);
  at += std::size_t{d} * e * sizeof(AudStreamBuffer);
  body->m_ppHeld = reinterpret_cast<AudStreamBuffer**>(at);
  at += e * sizeof(AudStreamBuffer*);
  body->m_pReleases = reinterpret_cast<AudStreamRelease*>(at);
  at += d * sizeof(AudStreamRelease);
  body->m_pOutputIds = reinterpret_cast<AudStreamSplitterBody::Output*>(at);
  at += d * sizeof(AudStreamSplitterBody::Output);
  body->m_pMasks = reinterpret_cast<std::uint32_t*>(at);
  at += e * sizeof(std::uint32_t);
  body->m_pNextServe = reinterpret_cast<std::uint32_t*>(at);
  at += d * sizeof(std::uint32_t);
  body->m_pNextRelease = reinterpret_cast<std::uint32_t*>(at);
  // SplitterRelease receives only the pointer stored in the release record, so each output needs
  // its own id entry to be told apart. All slots of one output share that output's record.
  for (std::uint32_t output = 0; output < d; ++output) {
    body->m_pOutputIds[output] = {instance, output};
    body->m_pReleases[output] = AudStreamRelease{SplitterRelease, &body->m_pOutputIds[output]};
    for (std::uint32_t slot = 0; slot < e; ++slot)
      body->m_pOutputs[std::size_t{output} * e + slot].m_pRelease = &body->m_pReleases[output];
  }
  body->m_u32Starved = 0;
  // No stream has to be opened here, so the node leaves Opening at once. The command is still
  // Stop, which makes the state Stopped, and the transition count of 1 lets SplitterPreUpdate act.
  AudStreamNodeCommit(instance);
  return instance;
}

// Held buffers go back through release records owned by the upstream node, so that node must still
// exist at this point. The flush reads the slot tables and therefore has to come before the block
// is freed.
void SplitterDestroy(AudInstance* instance, AudAllocator, void*) {
  AudStreamSplitterBody* const body = Splitter(instance);
  if (body->m_pBlock != nullptr) {
    SplitterFlushAll(body);
    AudFree(body->m_pBlock);
  }
  body->m_pBlock = nullptr;
  AudStreamNodeRelease(instance);
}

void SplitterDefaults(void*, void* settings) {
  auto* const splitter = static_cast<AudStreamSplitterSettings*>(settings);
  *splitter = AudStreamSplitterSettings{};
  splitter->m_Node.m_i32FirstCount = 1;
  splitter->m_Node.m_i32SecondCount = 1;
}

AudParameterEntry g_aSplitterSet[3];
AudParameterEntry g_aSplitterGet[2];

// Creates a type under the root with its id and memory layout. The caller still has to add
// callbacks and parameters; if the layout is refused the type is destroyed, so the answer is a
// type ready for those steps or null.
AudType* MakeType(const AudGuid& id, std::size_t bodySize, std::size_t bodyAlignment, std::size_t settingsSize) {
  AudType* const type = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleStreams);
  if (type == nullptr) return nullptr;
  AudSetIdentity(&type->m_Identity, &id, nullptr);
  if (AudSetTypeLayout(type, bodySize, bodyAlignment, settingsSize) == nullptr) {
    AudDestroyType(type);
    return nullptr;
  }
  return type;
}

}  // namespace

// ---- Node operations ------------------------------------------------------------------------------

AudStreamNode* AudStreamNodeOf(AudInstance* instance) { return static_cast<AudStreamNode*>(instance->m_pBody); }

// Fills the node part at the start of the instance's body. AudStreamNodeOf casts the body pointer
// directly, so every body used with these functions must begin with its AudStreamNode.
AudInstance* AudStreamNodeInit(AudInstance* instance, const AudStreamNodeSettings* settings, AudType* type) {
  AudStreamNode* const node = AudStreamNodeOf(instance);
  // Only negative counts are replaced by 1; an explicit 0 is kept.
  node->m_i32FirstCount = settings->m_i32FirstCount < 0 ? 1 : settings->m_i32FirstCount;
  node->m_i32SecondCount = settings->m_i32SecondCount < 0 ? 1 : settings->m_i32SecondCount;
  node->m_Input = AudStreamPort{nullptr, PullNone, nullptr};
  node->m_u32Command = kAudCommandStop;
  node->m_u32Transitions = 0;
  node->m_u32State = kAudNodeOpening;
  // The pointer is kept and read at each commit, so the callback record must live as long as the
  // node.
  node->m_pStateCallback = settings->m_pStateCallback;
  AudLinkInit(&node->m_HostLink);
  node->m_pInstance = instance;
  node->m_pNodeBinding = AudGetBinding(AudStreamNodeClass(), type, settings->m_pfnBindingAllocator,
                                       settings->m_pBindingAllocatorData);
  return node->m_pNodeBinding != nullptr ? instance : nullptr;
}

// Ends the opening phase. Commands given meanwhile have only been recorded, so the state is taken
// from the latest one: a Play sent while opening leads straight to Playing here. A failed node
// stays Failed but is still counted and reported.
void AudStreamNodeCommit(AudInstance* instance) {
  AudStreamNode* const node = AudStreamNodeOf(instance);
  if (node->m_u32State != kAudNodeFailed) {
    if (node->m_u32Command == kAudCommandStop) node->m_u32State = kAudNodeStopped;
    else if (node->m_u32Command == kAudCommandPlay) node->m_u32State = kAudNodePlaying;
    else if (node->m_u32Command == kAudCommandPrepare) node->m_u32State = kAudNodePreparing;
  }
  ++node->m_u32Transitions;
  if (node->m_pStateCallback != nullptr && node->m_pStateCallback->m_pfnCall != nullptr)
    node->m_pStateCallback->m_pfnCall(instance, node->m_pStateCallback->m_pData);
}

// Records the command and marks the transition, which the node's pre-update completes later. Play
// sets no interim state; the node keeps its present one until that update.
void AudStreamNodeSetCommand(AudInstance* instance, std::uint32_t command) {
  AudStreamNode* const node = AudStreamNodeOf(instance);
  if (command == kAudCommandStop && node->m_u32State != kAudNodeStopped) node->m_u32State = kAudNodeStopping;
  if (command == kAudCommandPrepare && node->m_u32State != kAudNodePrepared) node->m_u32State = kAudNodePreparing;
  node->m_u32Command = command;
  // Linked (again) at the front of its parent's children so that the parent's
  // updates reach it; nodes made without a parent hang under the root.
  AudInstance* const parent = instance->m_pParent != nullptr ? instance->m_pParent : AudRootInstance();
  // Without a parent or a root instance the command is stored, but the node is not linked for
  // updates.
  if (parent == nullptr) return;
  // Removed first so that repeated commands do not insert the same link twice.
  AudLinkRemove(&instance->m_Sibling);
  AudLinkInsertAfter(&parent->m_Children, &instance->m_Sibling);
}

// Completes the transition asked for by the current command. A finished stop also unlinks the
// instance, so parent updates pass it by until the next AudStreamNodeSetCommand.
void AudStreamNodeFinish(AudInstance* instance) {
  AudStreamNode* const node = AudStreamNodeOf(instance);
  switch (node->m_u32Command) {
    case kAudCommandStop:
      AudLinkRemove(&instance->m_Sibling);
      node->m_u32State = kAudNodeStopped;
      break;
    case kAudCommandPlay:
      node->m_u32State = kAudNodePlaying;
      break;
    case kAudCommandPrepare:
      node->m_u32State = kAudNodePrepared;
      break;
    default:
      break;
  }
}

// Resets the port to this provider with a pull that yields nothing. The connect handlers of source
// and splitter call it first and then install their own pull function.
void AudStreamNodeConnect(AudInstance* instance, std::uint32_t index, AudStreamPort* port) {
  *port = AudStreamPort{instance, PullNone, reinterpret_cast<void*>(static_cast<std::uintptr_t>(index))};
}

void AudStreamNodeRelease(AudInstance* instance) {
  AudStreamNode* const node = AudStreamNodeOf(instance);
  if (node->m_pNodeBinding != nullptr) AudReleaseBinding(node->m_pNodeBinding);
  node->m_pNodeBinding = nullptr;
}

// Asks the downstream node for its input port and gives that port to the upstream node, using only
// the shared node class, so neither side's type needs to be known. The connection record lives on
// the stack, so a connect handler must take what it needs during the call. Answers 1 when
// connected, 0 when either side refuses.
std::int32_t AudStreamConnect(AudInstance* upstream, std::uint32_t output, AudInstance* downstream) {
  AudStreamPort* port = nullptr;
  const AudBinding* const down = AudStreamNodeOf(downstream)->m_pNodeBinding;
  if (AudBindingGet(downstream, down, kAudNodeGetPort, &port) == nullptr || port == nullptr) return 0;
  AudStreamConnection connection{output, port};
  return AudBindingSet(upstream, AudStreamNodeOf(upstream)->m_pNodeBinding, kAudNodeSetConnect, &connection) != nullptr;
}

AudStreamBuffer* AudStreamPull(AudStreamPort* port) {
  if (port == nullptr || port->m_pfnPull == nullptr) return nullptr;
  return port->m_pfnPull(port->m_pProvider, port->m_pWord);
}

// The index counts the class's parameters; the slot translates it to the handler and the index
// used by the instance's type. Null means a missing argument, an index out of range or a refusal
// by the handler.
AudInstance* AudBindingSet(AudInstance* instance, const AudBinding* binding, std::uint32_t index, void* value) {
  if (instance == nullptr || binding == nullptr || index >= binding->m_pClass->m_u16SetCount) return nullptr;
  const AudBindingSlot& slot = binding->m_pSetSlots[index];
  return slot.m_pfnHandler(instance, slot.m_u16Index, value);
}

AudInstance* AudBindingGet(AudInstance* instance, const AudBinding* binding, std::uint32_t index, void* out) {
  if (instance == nullptr || binding == nullptr || index >= binding->m_pClass->m_u16GetCount) return nullptr;
  const AudBindingSlot& slot = binding->m_pGetSlots[index];
  return slot.m_pfnHandler(instance, slot.m_u16Index, out);
}

// Passes the address of a local copy, which suits handlers that read a plain number through U32.
// Parameters whose handler expects a record, such as a connection or a position request, need
// AudBindingSet with the record's own address.
AudInstance* AudBindingSetValue(AudInstance* instance, const AudBinding* binding, std::uint32_t index, AudValue value) {
  return AudBindingSet(instance, binding, index, &value);
}

AudValue AudBindingGetValue(AudInstance* instance, const AudBinding* binding, std::uint32_t index) {
  // Zeroed first, so a refused get answers zero; callers who must tell that from a real zero
  // should use AudBindingGet.
  AudValue value{};
  AudBindingGet(instance, binding, index, &value);
  return value;
}

// ---- Buffer ring ------------------------------------------------------------------------------------

void AudBufferRingInit(AudBufferRing* ring, AudStreamBuffer* records, std::uint32_t count) {
  *ring = AudBufferRing{0, 0, 0, static_cast<std::uint8_t>(count), records};
}

// Claims the record after the newest one in use, or answers null when all are taken. With size 4,
// read 3 and count 2, the claimed index is (3 + 2) % 4 = 1. Only the last-buffer flag is cleared;
// the caller sets the data and position.
AudStreamBuffer* AudBufferRingTake(AudBufferRing* ring) {
  if (ring->m_u8Count >= ring->m_u8Size) return nullptr;
  AudStreamBuffer* const record = &ring->m_pRecords[(ring->m_u8Read + ring->m_u8Count) % ring->m_u8Size];
  ++ring->m_u8Count;
  record->m_u32Flags &= ~kAudBufferLast;
  return record;
}

// Frees the oldest record in use. An empty ring is left unchanged, and the size test keeps the
// modulo from dividing by zero.
void AudBufferRingPop(AudBufferRing* ring) {
  if (ring->m_u8Count == 0 || ring->m_u8Size == 0) return;
  ring->m_u8Read = static_cast<std::uint8_t>((ring->m_u8Read + 1) % ring->m_u8Size);
  --ring->m_u8Count;
}

// ---- Classes and types ------------------------------------------------------------------------------

AudInterfaceClass* AudStreamNodeClass() {
  return g_NodeClass.m_bMade ? &g_NodeClass.m_Class : MakeClass(g_NodeClass, kNodeClassId, kNodeSet, 3, kNodeGet, 2);
}
AudInterfaceClass* AudStreamVoiceClass() {
  return g_VoiceClass.m_bMade ? &g_VoiceClass.m_Class : MakeClass(g_VoiceClass, kVoiceClassId, kStreamVoiceSet, 5, kStreamVoiceGet, 4);
}
AudInterfaceClass* AudStreamDecoderClass() {
  return g_DecoderClass.m_bMade ? &g_DecoderClass.m_Class
                                : MakeClass(g_DecoderClass, kDecoderClassId, kNodeSet, 3, kDecoderGet, 4);
}
AudInterfaceClass* AudStreamSourceClass() {
  return g_SourceClass.m_bMade ? &g_SourceClass.m_Class
                               : MakeClass(g_SourceClass, kSourceClassId, kSourceSet, 5, kSourceGet, 5);
}

// Builds the four classes, then registers the source and splitter types. Answers 1 when both are
// in place, including on a repeated call, and 0 after undoing any type made in this call.
std::int32_t AudStreamChainRegister() {
  if (AudStreamNodeClass() == nullptr || AudStreamVoiceClass() == nullptr || AudStreamDecoderClass() == nullptr ||
      AudStreamSourceClass() == nullptr) {
    AudStreamChainUnregister();
    return 0;
  }
  // The source type alone can stand for both, because every later failure below destroys it again.
  if (AudFindTypeById(AudRootType(), &kAudStreamSourceTypeId, nullptr) != nullptr) return 1;
  g_aSourceSet[0] = ChainEntry(kSourceSet[0], SourceSetPosition);
  g_aSourceSet[1] = ChainEntry(kSourceSet[1], SourceSetLoop);
  g_aSourceSet[2] = ChainEntry(kSourceSet[2], SetCommandHandler);
  g_aSourceSet[3] = ChainEntry(kSourceSet[3], SourceSetConnect);
  g_aSourceSet[4] = ChainEntry(kSourceSet[4], SourceSetFlush);
  g_aSourceGet[0] = ChainEntry(kSourceGet[0], SourceGetPosition);
  g_aSourceGet[1] = ChainEntry(kSourceGet[1], SourceGetLoop);
  g_aSourceGet[2] = ChainEntry(kSourceGet[2], SourceGetHeader);
  g_aSourceGet[3] = ChainEntry(kSourceGet[3], GetStateHandler);
  g_aSourceGet[4] = ChainEntry(kSourceGet[4], GetPortHandler);
  AudType* const source =
      MakeType(kAudStreamSourceTypeId, sizeof(AudStreamSourceBody), alignof(AudStreamSourceBody), sizeof(AudStreamSourceSettings));
  if (source == nullptr) return 0;
  source->m_pfnInstanceInit = SourceInit;
  source->m_pfnInstanceDestroy = SourceDestroy;
  source->m_pfnPreUpdate = SourcePreUpdate;
  source->m_pfnDefaultSettings = SourceDefaults;
  source->m_pTypeData = const_cast<AudStreamCapabilities*>(&kSourceCapabilities);
  if (AudSetTypeParameters(source, g_aSourceSet, 5, g_aSourceGet, 5) == nullptr ||
      AudBindInterface(source, AudStreamSourceClass()) == nullptr) {
    AudDestroyType(source);
    return 0;
  }
  g_aSplitterSet[0] = ChainEntry(kNodeSet[0], SetCommandHandler);
  g_aSplitterSet[1] = ChainEntry(kNodeSet[1], SplitterSetConnect);
  g_aSplitterSet[2] = ChainEntry(kNodeSet[2], SplitterSetFlush);
  g_aSplitterGet[0] = ChainEntry(kNodeGet[0], GetStateHandler);
  g_aSplitterGet[1] = ChainEntry(kNodeGet[1], GetPortHandler);
  AudType* const splitter = MakeType(kAudStreamSplitterTypeId, sizeof(AudStreamSplitterBody),
                                     alignof(AudStreamSplitterBody), sizeof(AudStreamSplitterSettings));
  if (splitter == nullptr) {
    // Left registered, the source type would make the next call answer 1 with no splitter in
    // place.
    AudDestroyType(source);
    return 0;
  }
  splitter->m_pfnInstanceInit = SplitterInit;
  splitter->m_pfnInstanceDestroy = SplitterDestroy;
  splitter->m_pfnPreUpdate = SplitterPreUpdate;
  splitter->m_pfnDefaultSettings = SplitterDefaults;
  if (AudSetTypeParameters(splitter, g_aSplitterSet, 3, g_aSplitterGet, 2) == nullptr) {
    AudDestroyType(splitter);
    AudDestroyType(source);
    return 0;
  }
  return 1;
}

void AudStreamChainUnregister() {
  // Types go before the classes they are bound to. Looking them up by id, and testing m_bMade
  // below, lets this run after a registration that stopped halfway.
  for (const AudGuid* id : {&kAudStreamSplitterTypeId, &kAudStreamSourceTypeId})
    if (AudType* const type = AudFindTypeById(AudRootType(), id, nullptr)) AudDestroyType(type);
  for (ClassStorage* storage : {&g_SourceClass, &g_DecoderClass, &g_VoiceClass, &g_NodeClass})
    if (storage->m_bMade) AudReleaseClass(&storage->m_Class);
}

// ---- Stream commands -------------------------------------------------------------------------------

void AudStreamCommandsReset(AudStreamCommands* commands) {
  // Restores the defaults of a command set. The gain entries are not touched; AudInitGainTable
  // sets those.
  commands->m_u32Flags = 0;
  commands->m_u32Command = kAudCommandStop;
  commands->m_pPlay = nullptr;
  commands->m_pPosition = nullptr;
  commands->m_fRate = 1.0f;
  commands->m_u32Loop = 0;
}

// Resets position, rate, command and loop to their defaults, so it must be called before the
// setters whose values should go with the new play request. The request is kept by pointer and
// must outlive the use of the commands.
void AudStreamCommandsPlay(AudStreamCommands* commands, const AudStreamPlayRequest* request) {
  commands->m_u32Flags = (commands->m_u32Flags | kAudCommandsPlay) & ~kAudCommandsReposition;
  commands->m_pPlay = request;
  commands->m_pPosition = nullptr;
  commands->m_fRate = 1.0f;
  commands->m_u32Command = kAudCommandStop;
  commands->m_u32Loop = 0;
}

void AudStreamCommandsReposition(AudStreamCommands* commands, const AudStreamPositionRequest* request) {
  // Kept by pointer, so the request must stay valid until the commands have been used. A later
  // AudStreamCommandsPlay discards it.
  commands->m_pPosition = request;
  commands->m_u32Flags |= kAudCommandsReposition;
}

std::int32_t AudStreamCommandsSetRate(AudStreamCommands* commands, float factor, std::uint32_t options) {
  // With the lowest option bit set the change is refused, and neither the rate nor the flags are
  // altered.
  if ((options & 1) != 0) return 0;
  commands->m_fRate = factor;
  commands->m_u32Flags |= kAudCommandsRate;
  return 1;
}

// A negative selector matches everything in its dimension. Sub-stream -1, channel 0 and speaker 2
// therefore set that one pairing in each sub-stream of the table.
void AudStreamCommandsSetGain(AudStreamCommands* commands, std::int32_t subStream, std::int32_t channel,
                              std::int32_t speaker, float gain) {
  for (std::uint32_t i = 0; i < commands->m_u32GainCount; ++i) {
    AudGainEntry& entry = commands->m_aGains[i];
    // The changed mark shares this field with the sub-stream number, so it is stripped before
    // comparing; otherwise an entry changed earlier would no longer match.
    const std::uint32_t sub = entry.m_u32SubStream & ~kAudGainChanged;
    if ((subStream < 0 || sub == static_cast<std::uint32_t>(subStream)) &&
        (channel < 0 || entry.m_u32Channel == static_cast<std::uint32_t>(channel)) &&
        (speaker < 0 || entry.m_u32Speaker == static_cast<std::uint32_t>(speaker))) {
      entry.m_fGain = gain;
      entry.m_u32SubStream = sub | kAudGainChanged;
    }
  }
  // Set even when no entry matched; the mark on each entry tells which gains really changed.
  commands->m_u32Flags |= kAudCommandsGains;
}

void AudStreamCommandsSetLoop(AudStreamCommands* commands, std::uint32_t value) {
  commands->m_u32Loop = value;
  commands->m_u32Flags |= kAudCommandsLoop;
}

void AudStreamCommandsSetCommand(AudStreamCommands* commands, std::uint32_t value) {
  commands->m_u32Command = value;
  commands->m_u32Flags |= kAudCommandsCommand;
}

// Fills the table with unit gains, four speakers for each channel, ordered by sub-stream, channel
// and speaker. Two stereo sub-streams need 4 * 4 = 16 entries, and sub-stream 1, channel 0,
// speaker 2 lands at 4 * 2 + 2 = 10. Returns the number of entries written.
std::uint32_t AudInitGainTable(AudGainEntry* table, std::uint32_t capacity, const AudStreamHeader* header) {
  if (header == nullptr || header->m_u32SubStreamCount == 0) return 0;
  std::uint64_t channels = 0;
  for (std::uint32_t s = 0; s < header->m_u32SubStreamCount; ++s) channels += AudSubStreamChannels(&header->m_pSubStreams[s]);
  // A table that is too small is refused before anything is written, so the caller gets all
  // entries or none. The 64-bit channel sum keeps the product from wrapping.
  if (capacity < 4 * channels) return 0;
  std::uint32_t count = 0;
  for (std::uint32_t s = 0; s < header->m_u32SubStreamCount; ++s)
    for (std::uint32_t c = 0; c < AudSubStreamChannels(&header->m_pSubStreams[s]); ++c)
      for (std::uint32_t speaker = 0; speaker < 4; ++speaker) table[count++] = AudGainEntry{s, c, speaker, 1.0f};
  return count;
}
