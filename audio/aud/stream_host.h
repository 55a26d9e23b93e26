#pragma once
// The stream host: one instance per playing stream. It creates the stream
// source from a play request, has the chain built (source, splitter,
// decoders, one voice per sub-stream), sends commands, positions, loop, rate
// factor and gains to the nodes and reports the stream's state.
//
// Hosts are updated every 17 ms by the stream update thread, except between a
// play and the moment their stream runs: then they hang under the root
// instance and the audio frame updates them on the main thread.
//
// Threads: the host list and every host's state are guarded by the list
// semaphore, which every parameter handler and the update pass take. Nodes
// report from the sector reader's completions through the node-state callback,
// which touches only the atomic words.

#include <atomic>
#include <cstdint>

#include "audio/aud/stream_chain.h"

extern const AudGuid kAudStreamHostTypeId;

// What a play asks for (the host keeps a copy, names included).
struct AudStreamPlayRequest {
  const char* m_pFileName;
  std::uint32_t m_u32OpenKind;  // 1 by name, 2 by key, 3 the stream source type
  const void* m_pKey;
  const AudGuid* m_pWantedId;
  const char* m_pWantedName;
  std::uint32_t m_u32ReadAreaSize;
  std::uint32_t m_u32BlocksPerRead;
  std::uint32_t m_u32BufferCount;
  std::uint32_t m_u32Realign;  // nonzero: a realignment ring of the buffer count
  const AudFormat* m_pFormat;  // may be null
};

// Host states (status record, first word).
inline constexpr std::uint32_t kAudHostStarting = 2;
inline constexpr std::uint32_t kAudHostEnded = 9;

// Stream states.
enum AudStreamState : std::uint32_t {
  kAudStreamRequested = 2,
  kAudStreamOpening = 3,
  kAudStreamBuilding = 4,
  kAudStreamRunning = 5,
  kAudStreamEnded = 6,
};

struct AudStreamStatus {
  std::uint32_t m_u32Host;
  std::uint32_t m_u32Source;
  std::uint32_t m_u32Node;
};

inline constexpr std::size_t kAudStreamHostNameCapacity = 128;

struct AudStreamHostBody;

// The stream record the chain builder and the host share.
struct AudStreamHost {
  std::atomic<std::uint32_t> m_Abort;
  std::atomic<std::uint32_t> m_Busy;  // while the source opens
  std::uint32_t m_u32State;           // AudStreamState
  const AudStreamHeader* m_pHeader;
  AudInstance* m_pSource;
  AudLink m_Nodes;   // splitter and decoders (AudStreamNode::m_HostLink)
  AudLink m_Voices;  // in sub-stream order
  AudStateCallback m_NodeCallback;
  std::atomic<std::uint32_t> m_FailedNodes;
  float m_fRate;
  std::uint32_t m_u32Command;
  std::atomic<std::uint32_t> m_NodeCount;
  std::uint32_t m_u32RatePrecision;
  std::uint32_t m_u32LargestRate;
  std::uint32_t m_u32RateStep;
  std::uint32_t m_u32ChainFlags;
  std::uint32_t m_u32BufferCount;
  AudInstance* m_pOutput;  // parent of the voices
  AudAllocator m_pfnAllocator;
  void* m_pAllocatorData;
  AudStreamStatus m_Status;
};

// A segment lookup (get parameter 7).
struct AudStreamSegmentLookup {
  const void* m_pSelector;
  std::uint32_t m_u32Kind;  // 0 when nothing was found
  float m_fLength;          // seconds for unit 1, else samples
  std::uint32_t m_u32Unit;
  const AudStreamSegment* m_pTable;
};

// Get parameter 8.
struct AudStreamChannelQuery {
  std::uint32_t m_u32Reserved;
  std::uint32_t m_u32SubStream;
  std::uint32_t m_u32Channels;
};

// The gain record of set parameter 4.
struct AudStreamGainRequest {
  std::int32_t m_i32SubStream;  // -1 any
  std::int32_t m_i32Output;     // channel of the sub-stream, -1 any
  std::int32_t m_i32Speaker;    // 0-3, -1 any
  float m_fGain;
};

struct AudStreamHostBody {
  AudStreamPositionRequest m_PositionRequest;
  AudStreamPosition m_Position;
  char m_szSelectorName[kAudStreamHostNameCapacity];
  AudGuid m_SelectorGuid;
  AudStreamHost m_Stream;
  AudStreamCommands m_Commands;
  AudStreamPlayRequest m_Play;
  AudFormat m_PlayFormat;
  char m_szFileName[kAudStreamNameCapacity];
  char m_szWantedName[kAudStreamHostNameCapacity];
  AudGuid m_WantedId;
  std::uint32_t m_u32Flags;  // kAudHostInMainTree
  AudLink m_HostLink;        // in the host list
  AudInstance* m_pSelf;
};
inline constexpr std::uint32_t kAudHostInMainTree = 0x1;

// Registers the host type (under the sound-device output type when it exists)
// and starts the update thread; unregistering stops it and destroys the type.
AudType* AudStreamHostRegister();
std::int32_t AudStreamHostUnregister();
AudInstance* AudStreamHostCreate(AudInstance* parent, void* settings, std::uint32_t flags, AudAllocator allocator,
                                 void* data);
AudStreamHostBody* AudStreamHostOf(AudInstance* host);
// One pass of the update thread's loop: every host in the host list is pre-
// and post-updated under the list semaphore.
void AudStreamUpdatePass();
// Runs `milliseconds` of a stepped output's time (AudOutputIsStepped) on the
// calling thread, the game's: the device renders what falls due, the output's
// refills and the update thread's passes run at their periods, each pass once
// the stream files' reads in flight have landed. Nothing for an output on real
// time, or inside a pass.
void AudStreamStep(AudInstance* output, std::uint32_t milliseconds);
// While suspended the thread runs no passes (tests drive them by hand).
void AudStreamUpdateThreadSuspend(bool suspend);
// The host's post-update, which the audio frame runs while the host hangs
// under the root instance.
AudInstance* AudStreamHostUpdate(AudInstance* host);
bool AudStreamHostInList(const AudInstance* host);
// True while a play request waits for the host's next update: until then the
// host still reports the state of the stream before it.
bool AudStreamHostPlayPending(AudInstance* host);
// The sample rate of the stream's first sub-stream while it runs (positions in
// samples become seconds with it); 0 otherwise.
std::uint32_t AudStreamHostSampleRate(AudInstance* host);

// Host class indices.
inline constexpr std::uint32_t kAudHostSetPosition = 0;
inline constexpr std::uint32_t kAudHostSetLoop = 1;
inline constexpr std::uint32_t kAudHostSetPlay = 2;
inline constexpr std::uint32_t kAudHostSetCommand = 3;
inline constexpr std::uint32_t kAudHostSetGains = 4;
inline constexpr std::uint32_t kAudHostSetRate = 5;
inline constexpr std::uint32_t kAudHostGetPosition = 0;
inline constexpr std::uint32_t kAudHostGetState = 1;
inline constexpr std::uint32_t kAudHostGetSourceState = 2;
inline constexpr std::uint32_t kAudHostGetNodeState = 3;
inline constexpr std::uint32_t kAudHostGetGains = 4;
inline constexpr std::uint32_t kAudHostGetRate = 5;
inline constexpr std::uint32_t kAudHostGetSegmentCount = 6;
inline constexpr std::uint32_t kAudHostGetSegment = 7;
inline constexpr std::uint32_t kAudHostGetChannels = 8;

// Chain building (the host's state machine calls these).
std::int32_t AudCreateStreamSource(AudStreamHost* host, const AudStreamPlayRequest* request);
std::int32_t AudBuildStreamChain(AudStreamHost* host);
void AudSetVoiceRates(AudStreamHost* host, std::uint32_t flags);
AudInstance* AudStreamCreateNode(AudType* type, const AudFormat* input, const AudFormat* output,
                                 std::uint32_t subStream, AudStreamHost* host);
void AudDestroyStreamChain(AudStreamHost* host);
// Voice k of the stream (sub-stream order), walked from the nearer end of the list.
AudInstance* AudStreamHostNode(AudStreamHost* host, std::uint32_t k);
