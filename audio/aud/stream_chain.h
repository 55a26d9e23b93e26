#pragma once
// Stream chains: a stream source that reads a ".rws" file, a splitter when the
// stream has more than one sub-stream, decoders where a sub-stream's format
// needs one, and one voice per sub-stream, all instances of the audio engine
// under one stream host.
//
// Every node's body begins with AudStreamNode. A consumer pulls buffers from
// its input port in order and releases each through its release record when
// it is done with it, in the order pulled. Node commands: 1 stop, 2 play,
// 3 prepare; states are AudStreamNodeState.
//
// Threads: nodes are updated from the stream update thread (or the audio
// frame while a stream starts) under the host's list semaphore; the source's
// reader is filled by the sector reader's completions under its own lock.
// Buffer records and the splitter's masks have no lock of their own.

#include <cstdint>

#include "audio/aud/format.h"
#include "audio/aud/object_model.h"
#include "audio/aud/stream_reader.h"

struct AudStreamHost;

enum AudStreamNodeState : std::uint32_t {
  kAudNodeFailed = 1,
  kAudNodeOpening = 2,
  kAudNodeStopped = 3,
  kAudNodePreparing = 4,
  kAudNodePrepared = 5,
  kAudNodePlaying = 6,
  kAudNodeStarved = 7,  // playing with nothing buffered
  kAudNodeStopping = 8,
};
inline constexpr std::uint32_t kAudCommandStop = 1;
inline constexpr std::uint32_t kAudCommandPlay = 2;
inline constexpr std::uint32_t kAudCommandPrepare = 3;

using AudStreamPullFunction = AudStreamBuffer* (*)(AudInstance* provider, void* word);

struct AudStreamPort {
  AudInstance* m_pProvider;
  AudStreamPullFunction m_pfnPull;
  void* m_pWord;  // the provider's output index, or the provider itself
};

struct AudStateCallback {
  void (*m_pfnCall)(AudInstance* instance, void* data);
  void* m_pData;
};

struct AudStreamNode {
  AudBinding* m_pNodeBinding;  // the type's binding to the node class
  AudLink m_HostLink;          // in the host's node or voice list
  AudInstance* m_pInstance;    // the node's own instance, for the host's lists
  std::int32_t m_i32FirstCount;
  AudStreamPort m_Input;
  std::int32_t m_i32SecondCount;
  std::uint32_t m_u32Command;
  std::uint32_t m_u32Transitions;
  std::uint32_t m_u32State;  // AudStreamNodeState
  const AudStateCallback* m_pStateCallback;
};

// The head of every node type's settings.
struct AudStreamNodeSettings {
  std::int32_t m_i32FirstCount;
  std::int32_t m_i32SecondCount;
  const AudStateCallback* m_pStateCallback;
  AudAllocator m_pfnBindingAllocator;
  void* m_pBindingAllocatorData;
};

// Settings of voice types: the chain builder fills them for each sub-stream.
struct AudStreamVoiceSettings {
  AudStreamNodeSettings m_Node;
  std::uint32_t m_u32SegmentCount;  // ring segments (the host's buffer count)
  const AudSubStream* m_pSubStream;  // format and block geometry (a decoder's output when one feeds it)
  AudStreamHost* m_pHost;
  std::uint32_t m_u32CreationFlags;
};

// Settings of decoder types (AudStreamCreateNode fills them).
struct AudStreamDecoderSettings {
  AudStreamNodeSettings m_Node;
  const AudStreamHeader* m_pHeader;
  const AudFormat* m_pInput;
  const AudFormat* m_pOutput;
  std::uint32_t m_u32BufferSize;
  std::uint32_t m_u32BufferCount;
};

struct AudStreamSourceSettings {
  AudStreamNodeSettings m_Node;
  AudStreamOpenParams m_Open;  // the status callback and its data are the source's own
};

struct AudStreamSplitterSettings {
  AudStreamNodeSettings m_Node;
  const AudStreamHeader* m_pHeader;
  std::uint32_t m_u32SlotCount;
};

// What a type accepts (its type data): the chain builder reads it.
struct AudStreamCapabilities {
  std::uint32_t m_u32Kind;  // kAudCapability*
  // Sources: extensions (const char*); voices: accepted ranges; decoders:
  // (input, output) range pairs, 2 x m_u32Count entries.
  const void* m_pList;
  std::uint32_t m_u32Count;
  std::uint32_t m_u32RatePrecision;  // voices only; 0 none
  std::uint32_t m_u32Priority;
  const void* const* m_ppKeys;  // sources: keys for open kind 2
  std::uint32_t m_u32KeyCount;
};
inline constexpr std::uint32_t kAudCapabilityVoice = 1;
inline constexpr std::uint32_t kAudCapabilityDecoder = 2;
inline constexpr std::uint32_t kAudCapabilitySource = 3;

// ---- Node operations ------------------------------------------------------------------

AudStreamNode* AudStreamNodeOf(AudInstance* instance);
AudInstance* AudStreamNodeInit(AudInstance* instance, const AudStreamNodeSettings* settings, AudType* type);
void AudStreamNodeCommit(AudInstance* instance);
void AudStreamNodeSetCommand(AudInstance* instance, std::uint32_t command);
void AudStreamNodeFinish(AudInstance* instance);
void AudStreamNodeConnect(AudInstance* instance, std::uint32_t index, AudStreamPort* port);
void AudStreamNodeRelease(AudInstance* instance);
std::int32_t AudStreamConnect(AudInstance* upstream, std::uint32_t output, AudInstance* downstream);
AudStreamBuffer* AudStreamPull(AudStreamPort* port);

// Parameter calls through a binding (the index is the class's).
AudInstance* AudBindingSet(AudInstance* instance, const AudBinding* binding, std::uint32_t index, void* value);
AudInstance* AudBindingGet(AudInstance* instance, const AudBinding* binding, std::uint32_t index, void* out);
AudInstance* AudBindingSetValue(AudInstance* instance, const AudBinding* binding, std::uint32_t index, AudValue value);
AudValue AudBindingGetValue(AudInstance* instance, const AudBinding* binding, std::uint32_t index);

// Node class indices.
inline constexpr std::uint32_t kAudNodeSetCommand = 0;
inline constexpr std::uint32_t kAudNodeSetConnect = 1;
inline constexpr std::uint32_t kAudNodeSetFlush = 2;
inline constexpr std::uint32_t kAudNodeGetState = 0;
inline constexpr std::uint32_t kAudNodeGetPort = 1;
// Stream voice class indices.
inline constexpr std::uint32_t kAudStreamVoiceSetFrequency = 0;
inline constexpr std::uint32_t kAudStreamVoiceSetGains = 1;
inline constexpr std::uint32_t kAudStreamVoiceGetPosition = 1;

// The record of a connect parameter.
struct AudStreamConnection {
  std::uint32_t m_u32Output;
  AudStreamPort* m_pPort;
};

// The record of the source's position parameter.
struct AudStreamPositionRequest {
  const AudStreamPosition* m_pPosition;
  std::uint32_t m_u32Flush;
};

// A gain entry as the voices receive it.
struct AudStreamGain {
  std::uint32_t m_u32SubStream;
  std::uint32_t m_u32Channel;
  float m_fGain;
};

// ---- Buffer ring ---------------------------------------------------------------------

struct AudBufferRing {
  std::uint8_t m_u8Read;
  std::uint8_t m_u8Count;
  std::uint8_t m_u8Unused;
  std::uint8_t m_u8Size;
  AudStreamBuffer* m_pRecords;
};
void AudBufferRingInit(AudBufferRing* ring, AudStreamBuffer* records, std::uint32_t count);
AudStreamBuffer* AudBufferRingTake(AudBufferRing* ring);
void AudBufferRingPop(AudBufferRing* ring);

// ---- Interface classes and types ------------------------------------------------------------

AudInterfaceClass* AudStreamNodeClass();
AudInterfaceClass* AudStreamVoiceClass();
AudInterfaceClass* AudStreamDecoderClass();
AudInterfaceClass* AudStreamSourceClass();
extern const AudGuid kAudStreamSourceTypeId;
extern const AudGuid kAudStreamSplitterTypeId;

// Makes the four classes and registers the source and splitter types (under
// the root type); 0 on failure. Unregistering destroys the types and classes.
std::int32_t AudStreamChainRegister();
void AudStreamChainUnregister();

// Source and splitter bodies, for the host and the tests.
struct AudStreamSourceBody {
  AudStreamNode m_Node;
  AudBinding* m_pSourceBinding;
  AudStreamReader m_Reader;
  AudBufferRing m_Ring;
  AudStreamRelease m_Release;
  std::uint32_t m_u32NextSegment;
};

struct AudStreamSplitterBody {
  AudStreamNode m_Node;
  AudStreamHeader m_Header;  // a copy of the fixed part
  std::uint32_t m_u32SlotCount;
  std::uint32_t m_u32SubStreams;
  std::uint32_t* m_pMasks;  // per slot: outputs still to serve
  AudStreamBuffer** m_ppHeld;  // per slot: the upstream buffer
  std::uint32_t* m_pNextServe;  // per output
  std::uint32_t* m_pNextRelease;
  AudStreamBuffer* m_pOutputs;  // per output and slot
  AudStreamRelease* m_pReleases;  // per output
  struct Output {
    AudInstance* m_pInstance;
    std::uint32_t m_u32Index;
  }* m_pOutputIds;
  std::uint32_t m_u32Starved;
  void* m_pBlock;
};

// ---- Stream commands (the host's record) ------------------------------------------------

inline constexpr std::uint32_t kAudGainCapacity = 192;
inline constexpr std::uint32_t kAudGainChanged = 0x80000000u;

struct AudGainEntry {
  std::uint32_t m_u32SubStream;  // bit 31: changed
  std::uint32_t m_u32Channel;
  std::uint32_t m_u32Speaker;  // 0-3
  float m_fGain;
};

struct AudStreamPlayRequest;

struct AudStreamCommands {
  std::uint32_t m_u32Flags;  // kAudCommand* bits
  std::uint32_t m_u32Command;
  const AudStreamPlayRequest* m_pPlay;
  const AudStreamPositionRequest* m_pPosition;
  float m_fRate;
  std::uint32_t m_u32Loop;
  std::uint32_t m_u32GainCount;
  AudGainEntry m_aGains[kAudGainCapacity];
};
inline constexpr std::uint32_t kAudCommandsPlay = 1u << 2;
inline constexpr std::uint32_t kAudCommandsReposition = 1u << 3;
inline constexpr std::uint32_t kAudCommandsGains = 1u << 4;
inline constexpr std::uint32_t kAudCommandsRate = 1u << 5;
inline constexpr std::uint32_t kAudCommandsLoop = 1u << 6;
inline constexpr std::uint32_t kAudCommandsCommand = 1u << 7;

void AudStreamCommandsReset(AudStreamCommands* commands);
void AudStreamCommandsPlay(AudStreamCommands* commands, const AudStreamPlayRequest* request);
void AudStreamCommandsReposition(AudStreamCommands* commands, const AudStreamPositionRequest* request);
std::int32_t AudStreamCommandsSetRate(AudStreamCommands* commands, float factor, std::uint32_t options);
void AudStreamCommandsSetGain(AudStreamCommands* commands, std::int32_t subStream, std::int32_t channel,
                              std::int32_t speaker, float gain);
void AudStreamCommandsSetLoop(AudStreamCommands* commands, std::uint32_t value);
void AudStreamCommandsSetCommand(AudStreamCommands* commands, std::uint32_t value);

// Four entries {sub-stream, channel, speaker 0..3, 1.0} per channel of every
// sub-stream; 0 when they do not fit `capacity` or there are no sub-streams.
std::uint32_t AudInitGainTable(AudGainEntry* table, std::uint32_t capacity, const AudStreamHeader* header);
