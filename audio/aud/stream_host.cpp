/*
 * Plays streamed audio files through hosts, where a host owns a chain of nodes running from a file
 * source through an optional splitter and decoders to a voice for each sub-stream. Setters copy a
 * request into the host's command record and raise a flag. A later step of the state machine opens
 * the source, plans and builds the chain, and then passes pending commands on to the nodes. Hosts
 * sit in one global list that an update thread, or a stepped output, walks under a single
 * semaphore; a host with a new play leaves that list for the main tree until its stream has been
 * built or has failed. Registration must come before creating hosts, and hosts must be gone before
 * unregistration.
 */
#include "audio/aud/stream_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/aud/class_makers.h"
#include "audio/aud/compressed_decoder.h"
#include "audio/aud/memory.h"
#include "audio/aud/output.h"
#include "audio/aud/stream_voice.h"
#include "audio/aud/sync.h"
#include "audio/aud/voice.h"
#include "gfx/core/fs.h"
#include "platform/os/log.h"
#include "platform/sound/dsound_test.h"
#include "platform/os/thread.h"

const AudGuid kAudStreamHostTypeId{0xBFA372E2, 0x46FE, 0x4238, {0x8A, 0xF5, 0xF4, 0xD2, 0x4C, 0x02, 0x34, 0x1C}};

namespace {

// Serves both as the update thread's sleep and as the divisor that places passes in AudStreamStep,
// so real-time and stepped playback keep the same rhythm.
constexpr std::uint32_t kUpdatePeriodMs = 17;
// A step waits at most this long for the stream files' reads in flight.
constexpr std::chrono::milliseconds kStepReadBound{5000};
// Size of the type arrays that callers of CollectTypes put on the stack; further matching types
// are left out without a message.
constexpr std::uint32_t kMaxTypes = 32;
// Limits the recursion of SearchPath and sizes the arrays of a Plan, so a chain has at most four
// decoders between the stream and its voice.
constexpr std::uint32_t kMaxPathDepth = 4;
constexpr std::uint32_t kChainFlagNoPrecision = 0x1;
// The bit that AudSetVoiceRates tests; without it the voices get the stream's rate unrounded.
constexpr std::uint32_t kChainFlagRound = 0x2;

// State common to all hosts. The list, the count and the hosts' own streams are guarded by m_List,
// while the stop and suspend words are atomics because the update thread reads them without the
// semaphore.
struct HostShared {
  // Head of a circular list: it is empty when the head links to itself, which is why the walks
  // compare against the head's address and not against null.
  AudLink m_Hosts;
  AudSemaphore m_List;
  // Created with a count of zero, so AudStreamHostUnregister blocks on it until the update thread
  // has finished.
  AudSemaphore m_End;
  std::atomic<std::uint32_t> m_Stop;
  std::atomic<std::uint32_t> m_Suspended;
  std::uint32_t m_u32Count;
  AudThread m_Thread;
  // Set as the last step of registration. While it is false the semaphores may not exist, so
  // AudStreamStep runs no pass and AudStreamHostUnregister skips the thread.
  bool m_bOpen;
};
HostShared g_HostShared{};

AudStreamNode* Node(AudInstance* instance) { return AudStreamNodeOf(instance); }
// Valid for links in a host's m_Nodes and m_Voices. The links in g_HostShared.m_Hosts lie inside
// AudStreamHostBody instead, so they need a different container and go through m_pSelf.
AudInstance* InstanceOf(AudLink* link) { return AUD_CONTAINER(AudStreamNode, m_HostLink, link)->m_pInstance; }

// Whether this thread holds the list semaphore (it is not reentrant).
thread_local bool t_bListHeld = false;

// The semaphore holds a single count, so a second Lock on the same thread would wait for itself
// forever. Code that may be reached either way checks t_bListHeld first, as HostPostUpdate does.
void Lock() {
  AudSemaphoreTake(&g_HostShared.m_List);
  t_bListHeld = true;
}
void Unlock() {
  // Cleared before the give, so the flag is true only while this thread really holds the
  // semaphore.
  t_bListHeld = false;
  AudSemaphoreGive(&g_HostShared.m_List);
}

AudStreamHostBody* HostBody(AudInstance* instance) { return static_cast<AudStreamHostBody*>(instance->m_pBody); }

// The record may be null for a type that carries no type data. CollectTypes tests for that, and
// the later callers pass types that came through it.
const AudStreamCapabilities* Capabilities(const AudType* type) {
  return static_cast<const AudStreamCapabilities*>(type->m_pTypeData);
}

// Types implementing a class whose capability record is of `kind`.
std::uint32_t CollectTypes(AudInterfaceClass* interfaceClass, std::uint32_t kind, AudType** out) {
  // The visitor has no captures so that it can be passed as a plain function pointer; its inputs
  // and the running count travel through this record instead.
  struct Collect {
    AudInterfaceClass* m_pClass;
    std::uint32_t m_u32Kind;
    AudType** m_ppOut;
    std::uint32_t m_u32Count;
  } collect{interfaceClass, kind, out, 0};
  AudWalkTypes(
      AudRootType(), nullptr,
      [](AudType* type, void* data) {
        auto* const c = static_cast<Collect*>(data);
        const AudStreamCapabilities* const caps = Capabilities(type);
        // The null tests come before the kind is read, since the walk meets types with no
        // interface or no capability record. The count test keeps writes inside the caller's array
        // of kMaxTypes.
        if (type->m_pInterface != nullptr && caps != nullptr && caps->m_u32Kind == c->m_u32Kind &&
            AudTypeImplements(c->m_pClass, type) && c->m_u32Count < kMaxTypes)
          c->m_ppOut[c->m_u32Count++] = type;
        return false;
      },
      &collect, true);
  return collect.m_u32Count;
}

// The meaning of m_pList depends on the kind of type. Voices list single ranges, decoders list
// pairs (input, then output) with m_u32Count counting pairs, and sources list file extensions, for
// which this cast would be wrong.
const AudFormatRange* Ranges(const AudStreamCapabilities* caps) {
  return static_cast<const AudFormatRange*>(caps->m_pList);
}

// A format a range describes, at `rate`.
AudFormat FormatFromRange(const AudFormatRange& range, std::uint32_t rate) {
  AudFormat format{};
  AudFormatFromRange(&range, &format, true);
  // Set after the fill so that the caller's rate replaces whatever the range supplied. Planning
  // therefore carries the sub-stream's rate unchanged through each stage.
  format.m_u32Rate = rate;
  return format;
}

// Of the flag bits only the unsigned one takes part, so two formats that differ in another flag
// still count as the same.
bool SameFormat(const AudFormat& a, const AudFormat& b) {
  return AudSameId(a.m_pId, b.m_pId) && a.m_u8Bits == b.m_u8Bits && a.m_u8Channels == b.m_u8Channels &&
         a.m_u32Rate == b.m_u32Rate && (a.m_u8Flags & kAudFormatUnsigned) == (b.m_u8Flags & kAudFormatUnsigned);
}

// One sub-stream's planned chain: decoders from the upstream end, then the voice.
struct Plan {
  // Null until a voice has been found; both planning passes use this to tell which sub-streams are
  // still open.
  AudType* m_pVoice;
  AudType* m_apDecoders[kMaxPathDepth];
  // With two decoders, entry 0 is the stream's format, entry 1 lies between the decoders and entry
  // 2 enters the voice. Hence one entry more than there are decoders.
  AudFormat m_aFormats[kMaxPathDepth + 1];  // the format entering each decoder, then the voice's
  // Zero means that the voice takes the stream's format directly.
  std::uint32_t m_u32Decoders;
};

// Searches depth first for decoders that turn `current` into `target`. Each level writes its own
// slot of the plan and the next candidate overwrites it, so the plan holds a usable path only when
// the result is true. If decoder A takes the stream but its output misses the target, the search
// goes one level down with that output; if B then reaches the target, the plan holds A, B, a count
// of 2 and the target in m_aFormats[2].
bool SearchPath(AudStreamHost* host, std::uint32_t sub, AudType* const* decoders, std::uint32_t decoderCount,
                const AudFormat& current, const AudFormat& target, Plan* plan, std::uint32_t depth) {
  // The deepest level that works is 3, which writes m_aFormats[4], the last entry of the array.
  if (depth >= kMaxPathDepth) return false;
  for (std::uint32_t i = 0; i < decoderCount; ++i) {
    AudType* const decoder = decoders[i];
    bool used = false;
    // A type may appear once in a path. Without this, two decoders that undo each other's
    // conversion could fill the path to its depth limit to no purpose.
    for (std::uint32_t d = 0; d < depth; ++d) used = used || plan->m_apDecoders[d] == decoder;
    if (used) continue;
    const AudStreamCapabilities* const caps = Capabilities(decoder);
    plan->m_apDecoders[depth] = decoder;
    plan->m_aFormats[depth] = current;
    // Such a decoder is tried only as the final stage, straight from `current` to `target`,
    // because it names no output format from which the search could continue.
    if (caps->m_u32Count == 0) {
      // A decoder that declares nothing answers by trying.
      AudInstance* const trial = AudStreamCreateNode(decoder, &current, &target, sub, host);
      if (trial != nullptr) {
        // The trial instance only answers whether creation works. It is never linked into the
        // host; AudBuildStreamChain creates the real node from the finished plan.
        AudDestroyInstance(trial, host->m_pfnAllocator, host->m_pAllocatorData);
        plan->m_u32Decoders = depth + 1;
        plan->m_aFormats[depth + 1] = target;
        return true;
      }
      continue;
    }
    const AudFormatRange* const pairs = Ranges(caps);
    for (std::uint32_t p = 0; p < caps->m_u32Count; ++p) {
      // Entry 2p of the list is the input range and entry 2p + 1 the output range of the same
      // conversion.
      if (!AudRangeAccepts(&pairs[2 * p], &current)) continue;
      const AudFormat output = FormatFromRange(pairs[2 * p + 1], current.m_u32Rate);
      // Matching the filled-in output is enough, and so is an output range wide enough to cover
      // the target. In both cases the plan records the target, which is what the decoder will be
      // asked to produce.
      if (SameFormat(output, target) || AudRangeAccepts(&pairs[2 * p + 1], &target)) {
        plan->m_u32Decoders = depth + 1;
        plan->m_aFormats[depth + 1] = target;
        return true;
      }
      // The output of this stage becomes the input of the next. On failure the loop goes on with
      // the decoder's next pair, reusing the slots below this depth.
      if (SearchPath(host, sub, decoders, decoderCount, output, target, plan, depth + 1)) return true;
    }
  }
  return false;
}

// Keeps the voice list in ascending sub-stream order, because ForEachVoice and AudStreamHostNode
// treat a voice's place in the list as its sub-stream number. The index is parked in
// m_u32Transitions for the comparison, and AudBuildStreamChain puts 1 there once the chain is
// complete.
void LinkVoice(AudStreamHost* host, AudInstance* voice, std::uint32_t sub) {
  AudStreamNode* const node = Node(voice);
  node->m_u32Transitions = sub;  // holds the index while the list is built
  AudLink* at = &host->m_Voices;
  for (AudLink* link = host->m_Voices.m_pNext; link != &host->m_Voices; link = link->m_pNext) {
    // The walk remembers the last voice whose index is not greater. With 0 and 2 in the list,
    // sub-stream 1 goes in after 0; with an empty list the voice goes straight after the head.
    if (AUD_CONTAINER(AudStreamNode, m_HostLink, link)->m_u32Transitions <= sub) at = link;
  }
  AudLinkInsertAfter(at, &node->m_HostLink);
}

// Runs on whichever thread changes a node's state, which for an opening source can be the file
// toolkit's completion thread. It therefore touches nothing but atomics of the host and takes no
// semaphore.
void NodeStateCallback(AudInstance* instance, void* data) {
  auto* const host = static_cast<AudStreamHost*>(data);
  if (Node(instance)->m_u32State == kAudNodeFailed) host->m_FailedNodes.fetch_add(1, std::memory_order_acq_rel);
  const AudGuid* const id = instance->m_pType->m_Identity.m_pId;
  // The release pairs with the acquire loads in Advance and SourceState: a thread that reads zero
  // also sees what the source wrote before the callback, including its state and header.
  if (id != nullptr && AudCompareGuid(id, &kAudStreamSourceTypeId) == 0) host->m_Busy.store(0, std::memory_order_release);
}

}  // namespace


// ---- Chain building -------------------------------------------------------------------------------

AudInstance* AudStreamCreateNode(AudType* type, const AudFormat* input, const AudFormat* output,
                                 std::uint32_t subStream, AudStreamHost* host) {
  // The settings below read the header, so decoders can be created only after Advance has stored
  // it in the host, and only for a sub-stream the header contains.
  if (type == nullptr || host == nullptr || host->m_pHeader == nullptr || subStream >= host->m_pHeader->m_u32SubStreamCount)
    return nullptr;
  // A type may extend the base settings with fields of its own. Taking the larger size leaves room
  // for those and for the base fields written here.
  const std::size_t size = std::max<std::size_t>(type->m_u16SettingsSize, sizeof(AudStreamDecoderSettings));
  auto* const settings = static_cast<AudStreamDecoderSettings*>(AudAllocZeroed(1, size, kAudHintTemporary | kAudModuleStreams));
  if (settings == nullptr) return nullptr;
  // Defaults are filled in first so that the host's values below win over them.
  if (type->m_pfnDefaultSettings != nullptr) type->m_pfnDefaultSettings(nullptr, settings);
  settings->m_Node.m_pStateCallback = &host->m_NodeCallback;
  settings->m_pHeader = host->m_pHeader;
  settings->m_pInput = input;
  settings->m_pOutput = output;
  settings->m_u32BufferSize = host->m_pHeader->m_pSubStreams[subStream].m_u32BytesPerBlock;
  // The count was chosen by AudCreateStreamSource, which therefore has to run before any decoder
  // is made.
  settings->m_u32BufferCount = host->m_u32BufferCount;
  // The node gets no parent here. HostPostUpdateLocked places it under the host once the stream
  // has been built.
  const AudInstanceRequest request{type, nullptr, 4, settings, host->m_pfnAllocator, host->m_pAllocatorData};
  AudInstance* const instance = AudCreateInstance(&request);
  // The settings are released whether or not the instance was created, so the record serves for
  // the duration of the creation call alone.
  AudFree(settings);
  return instance;
}

// Chooses a source type by the request's open kind (1 by file extension, 2 by key, 3 by the fixed
// source type id), creates it and stores it in the host. Returns 0 when nothing fits or creation
// fails, leaving the host without a source; Advance then ends the stream.
std::int32_t AudCreateStreamSource(AudStreamHost* host, const AudStreamPlayRequest* request) {
  AudType* types[kMaxTypes];
  const std::uint32_t count = CollectTypes(AudStreamSourceClass(), kAudCapabilitySource, types);
  AudType* chosen = nullptr;
  if (request->m_u32OpenKind == 1) {
    const char* const extension = AudFileExtension(request->m_pFileName);
    // A result equal to the name's own start is treated like a missing extension.
    if (extension == nullptr || extension == request->m_pFileName) return 0;
    for (std::uint32_t i = 0; i < count && chosen == nullptr; ++i) {
      const AudStreamCapabilities* const caps = Capabilities(types[i]);
      const auto* const extensions = static_cast<const char* const*>(caps->m_pList);
      for (std::uint32_t e = 0; e < caps->m_u32Count && chosen == nullptr; ++e) {
        const std::size_t length = std::strlen(extensions[e]);
        bool equal = true;
        for (std::size_t c = 0; c < length && equal; ++c) {
          const char a = extension[c], b = extensions[e][c];
          // Setting bit 0x20 folds ASCII letter case: 'W' is 0x57 and becomes 0x77, the code of
          // 'w'. The separate zero test stops at the end of a short extension, since a terminator
          // with that bit set would equal a space.
          equal = a != '\0' && (a | 0x20) == (b | 0x20);
        }
        if (equal) chosen = types[i];
      }
    }
  } else if (request->m_u32OpenKind == 2) {
    for (std::uint32_t i = 0; i < count && chosen == nullptr; ++i) {
      const AudStreamCapabilities* const caps = Capabilities(types[i]);
      for (std::uint32_t k = 0; k < caps->m_u32KeyCount && chosen == nullptr; ++k)
        if (caps->m_ppKeys[k] == request->m_pKey) chosen = types[i];
    }
  } else if (request->m_u32OpenKind == 3) {
    // This kind looks at no capability list and goes straight to the type registered under the
    // source id.
    chosen = AudFindTypeById(AudRootType(), &kAudStreamSourceTypeId, nullptr);
  }
  // Also reached for an open kind other than 1, 2 or 3.
  if (chosen == nullptr) return 0;
  const std::size_t size = std::max<std::size_t>(chosen->m_u16SettingsSize, sizeof(AudStreamSourceSettings));
  auto* const settings = static_cast<AudStreamSourceSettings*>(AudAllocZeroed(1, size, kAudHintTemporary | kAudModuleStreams));
  if (settings == nullptr) return 0;
  if (chosen->m_pfnDefaultSettings != nullptr) chosen->m_pfnDefaultSettings(nullptr, settings);
  settings->m_Node.m_i32FirstCount = 0;
  settings->m_Node.m_i32SecondCount = 1;
  // Has to be in the settings before creation, because the source's state change is what clears
  // m_Busy and so lets Advance leave the opening state.
  settings->m_Node.m_pStateCallback = &host->m_NodeCallback;
  AudStreamOpenParams& open = settings->m_Open;
  open.m_pFileName = request->m_pFileName;
  open.m_u32OpenKind = request->m_u32OpenKind;
  open.m_pKey = request->m_pKey;
  open.m_pWantedId = request->m_pWantedId;
  open.m_pWantedName = request->m_pWantedName;
  open.m_u32BlocksPerRead = request->m_u32BlocksPerRead;
  open.m_u32ReadAreaSize = request->m_u32ReadAreaSize;
  // A request of zero means two buffers. The chosen number is kept in the host, since it also
  // becomes the decoders' buffer count, the splitter's slot count and the voices' segment count.
  host->m_u32BufferCount = request->m_u32BufferCount != 0 ? request->m_u32BufferCount : 2;
  // Realignment, when requested, covers as many blocks as there are buffers.
  open.m_u32RealignBlocks = request->m_u32Realign != 0 ? host->m_u32BufferCount : 0;
  const AudInstanceRequest create{chosen, nullptr, 0, settings, host->m_pfnAllocator, host->m_pAllocatorData};
  AudInstance* const source = AudCreateInstance(&create);
  AudFree(settings);
  if (source == nullptr) return 0;
  host->m_pSource = source;
  // Later nodes are also inserted right after the head, so m_Nodes runs from the newest node back
  // to the source, which stays last.
  AudLinkInsertAfter(&host->m_Nodes, &Node(source)->m_HostLink);
  return 1;
}

// Plans first and creates afterwards: direct voices, then paths through decoders, then the rate
// limits, and at last the nodes from the source downwards. On failure it returns 0 and leaves what
// it had linked in the host's lists, so the caller has to destroy the chain, as Advance does
// through EndStream.
std::int32_t AudBuildStreamChain(AudStreamHost* host) {
  const AudStreamHeader* const header = host->m_pHeader;
  if (header == nullptr || host->m_pSource == nullptr) return 0;
  const std::uint32_t subCount = header->m_u32SubStreamCount;
  // A host can play one stream after another, so the values derived from the previous chain are
  // reset.
  host->m_u32ChainFlags = 0;
  host->m_u32LargestRate = 0;
  host->m_u32RatePrecision = 32;
  // The upper limit is the size of the plans array below.
  if (subCount == 0 || subCount > 31) {
    PC_LOG(Warn, "audio", "stream chain: %u sub-streams (1 to 31)", subCount);
    return 0;
  }
  // Zeroed so that a null m_pVoice marks a sub-stream that has no plan yet.
  Plan plans[31] = {};
  AudType* voices[kMaxTypes];
  AudType* decoders[kMaxTypes];
  std::uint32_t voiceCount = CollectTypes(AudStreamVoiceClass(), kAudCapabilityVoice, voices);
  const std::uint32_t decoderCount = CollectTypes(AudStreamDecoderClass(), kAudCapabilityDecoder, decoders);
  // Voices by increasing priority (stable, so equal priorities keep their order).
  std::stable_sort(voices, voices + voiceCount, [](AudType* a, AudType* b) {
    return Capabilities(a)->m_u32Priority < Capabilities(b)->m_u32Priority;
  });
  // First pass: a voice that accepts the stored format needs no decoder. Voices are tried by
  // ascending priority value, and the first match ends the search for that sub-stream.
  for (std::uint32_t s = 0; s < subCount; ++s) {
    const AudFormat& format = *header->m_pSubStreams[s].m_pFormat;
    for (std::uint32_t v = 0; v < voiceCount && plans[s].m_pVoice == nullptr; ++v) {
      const AudStreamCapabilities* const caps = Capabilities(voices[v]);
      for (std::uint32_t r = 0; r < caps->m_u32Count; ++r)
        if (AudRangeAccepts(&Ranges(caps)[r], &format)) {
          plans[s].m_pVoice = voices[v];
          plans[s].m_aFormats[0] = format;
          break;
        }
    }
  }
  // Second pass, for the sub-streams no voice accepts as stored. The ranges of a voice are used up
  // before the next voice is tried, so a preferred voice reached through several decoders wins
  // over a later voice reached through one.
  for (std::uint32_t s = 0; s < subCount; ++s) {
    if (plans[s].m_pVoice != nullptr) continue;
    const AudFormat& format = *header->m_pSubStreams[s].m_pFormat;
    for (std::uint32_t v = 0; v < voiceCount && plans[s].m_pVoice == nullptr; ++v) {
      const AudStreamCapabilities* const caps = Capabilities(voices[v]);
      for (std::uint32_t r = 0; r < caps->m_u32Count && plans[s].m_pVoice == nullptr; ++r) {
        const AudFormat target = FormatFromRange(Ranges(caps)[r], format.m_u32Rate);
        if (SearchPath(host, s, decoders, decoderCount, format, target, &plans[s], 0)) plans[s].m_pVoice = voices[v];
      }
    }
    // One sub-stream without a voice fails the whole stream. No chain node has been created at
    // this point, apart from the source.
    if (plans[s].m_pVoice == nullptr) {
      PC_LOG(Warn, "audio", "stream chain: no voice plays sub-stream %u", s);
      return 0;
    }
  }
  // Rate precision and the largest rate, from the most recently planned voice back.
  std::uint32_t precision = 0xFFFFFFFFu;
  std::uint32_t largest = 0;
  for (std::uint32_t i = subCount; i-- > 0;) {
    const std::uint32_t word = Capabilities(plans[i].m_pVoice)->m_u32RatePrecision;
    const std::uint32_t rate = header->m_pSubStreams[i].m_pFormat->m_u32Rate;
    // A precision of zero leaves the voice out of both the minimum and the largest rate, and
    // AudSetVoiceRates skips it as well.
    if (word == 0) {
      host->m_u32ChainFlags |= kChainFlagNoPrecision;
      continue;
    }
    precision = std::min(precision, word);
    // The loop runs from the last sub-stream to the first. For rates 48000 and 24000 it sees 24000
    // first, then the larger 48000, and sets both flags; for 24000 and 48000 it sets neither here.
    if (largest != 0 && rate > largest) host->m_u32ChainFlags |= kChainFlagNoPrecision | kChainFlagRound;
    largest = std::max(largest, rate);
  }
  // If no voice gave a precision this remains 0xFFFFFFFF, which the test for less than 32 in
  // AudSetVoiceRates treats as no rounding.
  host->m_u32RatePrecision = precision;
  host->m_u32LargestRate = largest;

  AudInstance* splitter = nullptr;
  // A single sub-stream connects straight to the source; from two upwards a splitter gives each
  // sub-stream an output of its own.
  if (subCount >= 2) {
    AudType* const type = AudFindTypeById(AudRootType(), &kAudStreamSplitterTypeId, nullptr);
    AudStreamSplitterSettings settings{};
    settings.m_Node = AudStreamNodeSettings{1, 1, &host->m_NodeCallback, nullptr, nullptr};
    settings.m_pHeader = header;
    settings.m_u32SlotCount = host->m_u32BufferCount;
    const AudInstanceRequest request{type, nullptr, 4, &settings, host->m_pfnAllocator, host->m_pAllocatorData};
    splitter = type != nullptr ? AudCreateInstance(&request) : nullptr;
    if (splitter == nullptr) return 0;
    // Linked before it is connected, so that a failed connection still leaves the node where
    // AudDestroyStreamChain finds it. Decoders and voices follow the same order.
    AudLinkInsertAfter(&host->m_Nodes, &Node(splitter)->m_HostLink);
    if (!AudStreamConnect(host->m_pSource, 0, splitter)) return 0;
  }
  for (std::uint32_t s = 0; s < subCount; ++s) {
    const Plan& plan = plans[s];
    // The first node of a sub-stream hangs on splitter output s, or on output 0 of the source when
    // there is no splitter. Behind a decoder the output is again 0.
    AudInstance* upstream = splitter != nullptr ? splitter : host->m_pSource;
    std::uint32_t output = splitter != nullptr ? s : 0;
    for (std::uint32_t d = 0; d < plan.m_u32Decoders; ++d) {
      AudInstance* const decoder =
          AudStreamCreateNode(plan.m_apDecoders[d], &plan.m_aFormats[d], &plan.m_aFormats[d + 1], s, host);
      if (decoder == nullptr) return 0;
      AudLinkInsertAfter(&host->m_Nodes, &Node(decoder)->m_HostLink);
      if (!AudStreamConnect(upstream, output, decoder)) return 0;
      upstream = decoder;
      output = 0;
    }
    // A decoder feeding the voice replaces the sub-stream's format for its creation.
    AudSubStream sub = header->m_pSubStreams[s];
    AudFormat decoded = plan.m_aFormats[plan.m_u32Decoders];
    if (plan.m_u32Decoders != 0) sub.m_pFormat = &decoded;
    AudStreamVoiceSettings settings{};
    settings.m_Node = AudStreamNodeSettings{1, 1, &host->m_NodeCallback, nullptr, nullptr};
    settings.m_u32SegmentCount = host->m_u32BufferCount;
    settings.m_pSubStream = &sub;
    settings.m_pHost = host;
    const std::size_t size = std::max<std::size_t>(plan.m_pVoice->m_u16SettingsSize, sizeof settings);
    auto* const record = static_cast<AudStreamVoiceSettings*>(AudAllocZeroed(1, size, kAudHintTemporary | kAudModuleStreams));
    if (record == nullptr) return 0;
    if (plan.m_pVoice->m_pfnDefaultSettings != nullptr) plan.m_pVoice->m_pfnDefaultSettings(nullptr, record);
    // Copies the complete base record over the defaults, including the fields left at zero above.
    // Defaults survive only in the part of the record beyond the base settings.
    std::memcpy(record, &settings, sizeof settings);
    // Unlike the other nodes, a voice is created with the output as its parent;
    // HostPostUpdateLocked moves it under the host afterwards.
    const AudInstanceRequest request{plan.m_pVoice, host->m_pOutput, 4, record, host->m_pfnAllocator,
                                     host->m_pAllocatorData};
    AudInstance* const voice = AudCreateInstance(&request);
    AudFree(record);
    if (voice == nullptr) return 0;
    LinkVoice(host, voice, s);
    if (!AudStreamConnect(upstream, output, voice)) return 0;
  }
  // The indices were needed for sorting alone, so the borrowed field gets its working value here.
  for (AudLink* link = host->m_Voices.m_pNext; link != &host->m_Voices; link = link->m_pNext)
    AUD_CONTAINER(AudStreamNode, m_HostLink, link)->m_u32Transitions = 1;
  return 1;
}

// Returns the k-th voice, which is that of sub-stream k, or null when k is past the end. It counts
// the list, then walks from the nearer end: with 5 voices, k = 1 takes one step from the front and
// k = 3 takes one step from the back.
AudInstance* AudStreamHostNode(AudStreamHost* host, std::uint32_t k) {
  std::uint32_t count = 0;
  for (AudLink* link = host->m_Voices.m_pNext; link != &host->m_Voices; link = link->m_pNext) ++count;
  if (k >= count) return nullptr;
  AudLink* link;
  if (k < count / 2) {
    link = host->m_Voices.m_pNext;
    for (std::uint32_t i = 0; i < k; ++i) link = link->m_pNext;
  } else {
    link = host->m_Voices.m_pPrev;
    for (std::uint32_t i = count - 1; i > k; --i) link = link->m_pPrev;
  }
  return InstanceOf(link);
}

namespace {

// The successor is read before the call because the function may unlink and destroy the voice, as
// AudDestroyStreamChain does. The index passed along equals the sub-stream number thanks to the
// ordering kept by LinkVoice.
template <class Function>
void ForEachVoice(AudStreamHost* host, Function function) {
  std::uint32_t index = 0;
  for (AudLink* link = host->m_Voices.m_pNext; link != &host->m_Voices;) {
    AudLink* const next = link->m_pNext;
    function(InstanceOf(link), index++);
    link = next;
  }
}

// Visits decoders and the splitter from the newest back, then the source, and the voices last.
// Commands and flushes reach the nodes in this order.
template <class Function>
void ForEachNode(AudStreamHost* host, Function function) {
  for (AudLink* link = host->m_Nodes.m_pNext; link != &host->m_Nodes;) {
    AudLink* const next = link->m_pNext;
    function(InstanceOf(link));
    link = next;
  }
  ForEachVoice(host, [&](AudInstance* voice, std::uint32_t) { function(voice); });
}

// Looks the binding up for the call and releases it again. A voice type without that binding is
// passed over silently, so callers get no sign that a value was not delivered.
void SetOnVoice(AudInstance* voice, std::uint32_t index, void* value) {
  AudBinding* const binding = AudGetBinding(AudStreamVoiceClass(), voice->m_pType, nullptr, nullptr);
  if (binding == nullptr) return;
  AudBindingSet(voice, binding, index, value);
  AudReleaseBinding(binding);
}

// Uses the binding stored in the node itself, so it works for source, splitter, decoder and voice
// alike.
void SendToNode(AudInstance* node, std::uint32_t index, std::uint32_t value) {
  AudBindingSetValue(node, Node(node)->m_pNodeBinding, index, AudValue{.m_u32 = value});
}

}  // namespace

// Gives each voice its sub-stream's own rate, rounded down when kChainFlagRound is set. Called
// once by Advance, after the chain and its precision values exist.
void AudSetVoiceRates(AudStreamHost* host, std::uint32_t flags) {
  const AudStreamHeader* const header = host->m_pHeader;
  ForEachVoice(host, [&](AudInstance* voice, std::uint32_t index) {
    if (index >= header->m_u32SubStreamCount || Capabilities(voice->m_pType)->m_u32RatePrecision == 0) return;
    std::uint32_t rate = header->m_pSubStreams[index].m_pFormat->m_u32Rate;
    const std::uint32_t p = host->m_u32RatePrecision;
    // The step is a divisor below, so zero is replaced by 1.
    const std::uint32_t q = host->m_u32RateStep != 0 ? host->m_u32RateStep : 1;
    // A precision of 32 or more would make the shift undefined, and it also stands for no
    // rounding.
    if ((flags & kChainFlagRound) != 0 && p < 32) {
      const std::uint32_t k = (rate == host->m_u32LargestRate && host->m_u32LargestRate != 0) ? 1 : 2;
      // Scales the rate up, cuts it to a multiple of the step and scales it back. With precision
      // 4, k = 2 and step 3, a rate of 1000 becomes 4000, then 3999, then 999. With the step of 1
      // set by HostInit the rate returns unchanged, provided the shifted value fits in 32 bits.
      // The test p >= k keeps the shift count from wrapping below zero.
      if (p >= k) rate = (q * ((rate << (p - k)) / q)) >> (p - k);
    }
    AudValue value{.m_u32 = rate};
    SetOnVoice(voice, kAudStreamVoiceSetFrequency, &value);
  });
}

// Also works on a host with no chain, where the lists are empty and the source is null;
// StateMachineStep relies on this when it accepts a first play.
void AudDestroyStreamChain(AudStreamHost* host) {
  // Voices first (the downstream ends), then decoders and the splitter, the source last.
  ForEachVoice(host, [&](AudInstance* voice, std::uint32_t) {
    // The link lies inside the node, so it has to leave the list before the node is destroyed.
    AudLinkRemove(&Node(voice)->m_HostLink);
    AudDestroyInstance(voice, host->m_pfnAllocator, host->m_pAllocatorData);
  });
  for (AudLink* link = host->m_Nodes.m_pNext; link != &host->m_Nodes;) {
    AudLink* const next = link->m_pNext;
    AudInstance* const node = InstanceOf(link);
    // The source shares the m_Nodes list with the others and is passed over here, to be destroyed
    // after the nodes it feeds.
    if (node != host->m_pSource) {
      AudLinkRemove(link);
      AudDestroyInstance(node, host->m_pfnAllocator, host->m_pAllocatorData);
    }
    link = next;
  }
  if (host->m_pSource != nullptr) {
    AudLinkRemove(&Node(host->m_pSource)->m_HostLink);
    AudDestroyInstance(host->m_pSource, host->m_pfnAllocator, host->m_pAllocatorData);
  }
  host->m_pSource = nullptr;
  // The header belongs to the source's reader, so the pointer may not outlive the source.
  host->m_pHeader = nullptr;
  host->m_NodeCount.store(0, std::memory_order_release);
}

// ---- The host type ------------------------------------------------------------------------------------

namespace {

// Condenses the voices' states into one status number, judged against the current command. Stop
// gives 3 once the voices have stopped, otherwise 8. Play gives 7 as soon as one voice starves, 3
// if they have stopped, otherwise 6. Other commands give 5 once they are prepared, otherwise 4.
// Before the stream runs the answer is 2.
std::uint32_t NodeAggregate(AudStreamHost* host) {
  if (host->m_u32State < kAudStreamRunning) return 2;
  // The voices decide: a splitter never settles at prepared (it stays
  // preparing under command 3), so counting it would never report 5.
  bool all3 = true, all5 = true, any7 = false;
  ForEachVoice(host, [&](AudInstance* node, std::uint32_t) {
    const std::uint32_t state = Node(node)->m_u32State;
    all3 = all3 && state == kAudNodeStopped;
    all5 = all5 && state == kAudNodePrepared;
    any7 = any7 || state == kAudNodeStarved;
  });
  switch (host->m_u32Command) {
    case kAudCommandStop:
      return all3 ? 3 : 8;
    case kAudCommandPlay:
      return any7 ? 7 : all3 ? 3 : 6;
    default:
      return all5 ? 5 : 4;
  }
}

// The source's node state as this thread may read it. While the source opens,
// the file toolkit's completion thread commits that state (the open's status)
// and then clears the busy word with release order: until the word reads clear,
// the state is the opening one the node was made with, and is not read.
std::uint32_t SourceState(AudStreamHost* host) {
  if (host->m_pSource == nullptr || host->m_u32State < kAudStreamOpening || host->m_u32State > kAudStreamRunning) return 0;
  if (host->m_u32State == kAudStreamOpening && host->m_Busy.load(std::memory_order_acquire) != 0) return kAudNodeOpening;
  return Node(host->m_pSource)->m_u32State;
}

// Recomputes the three numbers that the GetStatus getters return. The host's number is derived
// from the other two, so they are written first.
void RefreshStatus(AudStreamHost* host) {
  AudStreamStatus& status = host->m_Status;
  const std::uint32_t sourceState = SourceState(host);
  status.m_u32Source = sourceState;
  status.m_u32Node = NodeAggregate(host);
  if (host->m_u32State <= kAudStreamBuilding) {
    status.m_u32Host = kAudHostStarting;
  } else if (host->m_u32State == kAudStreamEnded) {
    status.m_u32Host = kAudHostEnded;
  } else if (host->m_u32Command == kAudCommandStop) {
    // A stop is complete only when the source and the voices have both stopped; until then the
    // status stays at 8.
    status.m_u32Host = sourceState == kAudNodeStopped && status.m_u32Node == 3 ? 3 : 8;
  } else if (host->m_u32Command == kAudCommandPlay) {
    status.m_u32Host = status.m_u32Node;
  } else {
    status.m_u32Host =
        (sourceState == kAudNodePrepared || sourceState == kAudNodeStopped) && status.m_u32Node == 5 ? 5 : 4;
  }
}

// Leaves the host idle but reusable: the next play request moves it from the ended state back to
// requested.
void EndStream(AudStreamHost* host) {
  AudDestroyStreamChain(host);
  host->m_u32State = kAudStreamEnded;
}

// Makes at most one transition per call. Returning with the state unchanged means that the host is
// waiting, and that is what ends the loop in StateMachineStep.
void Advance(AudStreamHostBody* body) {
  AudStreamHost* const host = &body->m_Stream;
  switch (host->m_u32State) {
    case kAudStreamRequested:
      if (body->m_Commands.m_pPlay == nullptr) return EndStream(host);
      host->m_Abort.store(0, std::memory_order_release);
      // Raised before the source exists. If it were set after creation, an open that completed in
      // between would have its clear overwritten, and the host would wait forever.
      host->m_Busy.store(1, std::memory_order_release);
      // The new nodes have received no command, so the host starts from stop. A pending play
      // command then differs from it and gets sent.
      host->m_u32Command = kAudCommandStop;
      if (!AudCreateStreamSource(host, body->m_Commands.m_pPlay)) {
        // No source exists to clear the word, and StateMachineStep accepts a new play only while
        // it is zero.
        host->m_Busy.store(0, std::memory_order_release);
        return EndStream(host);
      }
      host->m_u32State = kAudStreamOpening;
      return;
    case kAudStreamOpening: {
      if (host->m_Abort.load(std::memory_order_acquire) != 0) return EndStream(host);
      // Until this reads zero the source's state and header still belong to the completion thread,
      // so they are examined only below this line.
      if (host->m_Busy.load(std::memory_order_acquire) != 0) return;
      AudStreamSourceBody* const source = static_cast<AudStreamSourceBody*>(host->m_pSource->m_pBody);
      if (source->m_Node.m_u32State == kAudNodeFailed || source->m_Reader.m_pHeader == nullptr) return EndStream(host);
      // Borrowed, not copied: it stays valid as long as the source does.
      host->m_pHeader = source->m_Reader.m_pHeader;
      if (!AudBuildStreamChain(host)) return EndStream(host);
      host->m_u32State = kAudStreamBuilding;
      return;
    }
    case kAudStreamBuilding: {
      if (host->m_Abort.load(std::memory_order_acquire) != 0) return EndStream(host);
      if (host->m_Busy.load(std::memory_order_acquire) != 0) return;
      // The table is sized by the header's sub-streams and channels, so it can be set up only now.
      // A count of zero means that it did not fit, and the stream is given up.
      const std::uint32_t count = AudInitGainTable(body->m_Commands.m_aGains, kAudGainCapacity, host->m_pHeader);
      body->m_Commands.m_u32GainCount = count;
      if (count == 0) {
        PC_LOG(Warn, "audio", "stream host: the stream needs more than %u gain entries", kAudGainCapacity);
        return EndStream(host);
      }
      AudSetVoiceRates(host, host->m_u32ChainFlags);
      host->m_u32State = kAudStreamRunning;
      return;
    }
    default:
      return EndStream(host);
  }
}

// Applies pending commands in a fixed order. Play is handled first because it replaces the chain;
// the rest wait, flags still set, until the stream runs. Position, rate, gains and loop come
// before the transport command, so a stream starts with them in place.
void StateMachineStep(AudStreamHostBody* body) {
  AudStreamHost* const host = &body->m_Stream;
  AudStreamCommands& commands = body->m_Commands;
  // While a source is still opening, the request stays flagged and is taken by a later step, so a
  // source is not torn down under its own open.
  if ((commands.m_u32Flags & kAudCommandsPlay) != 0 && host->m_Busy.load(std::memory_order_acquire) == 0) {
    commands.m_u32Flags &= ~kAudCommandsPlay;
    AudDestroyStreamChain(host);
    host->m_u32State = kAudStreamRequested;
  }
  // Goes through as many states as possible in one step. After a play request the first round
  // creates the source; the second usually finds it still opening, changes nothing and leaves the
  // loop.
  while (host->m_u32State <= kAudStreamBuilding) {
    const std::uint32_t before = host->m_u32State;
    Advance(body);
    if (host->m_u32State == before) break;
  }
  if (host->m_u32State != kAudStreamRunning) return;
  if ((commands.m_u32Flags & kAudCommandsReposition) != 0) {
    commands.m_u32Flags &= ~kAudCommandsReposition;
    AudStreamPositionRequest request = commands.m_pPosition != nullptr ? *commands.m_pPosition : AudStreamPositionRequest{};
    // While the stream is stopped a flush goes out only if asked for. Under another command the
    // setting is sent even when it is zero.
    if (request.m_u32Flush != 0 || host->m_u32Command != kAudCommandStop)
      ForEachNode(host, [&](AudInstance* node) { SendToNode(node, kAudNodeSetFlush, request.m_u32Flush); });
    // Sends the current command again after the flush setting, so that the nodes resume what they
    // were doing from the new position.
    ForEachNode(host, [&](AudInstance* node) { SendToNode(node, kAudNodeSetCommand, host->m_u32Command); });
    body->m_PositionRequest.m_u32Flush = 0;
    // The nodes have been told about the flush already, so the source receives the position alone.
    // The stored request was cleared just above for the same reason.
    request.m_u32Flush = 0;
    AudStreamSourceBody* const source = static_cast<AudStreamSourceBody*>(host->m_pSource->m_pBody);
    AudBindingSet(host->m_pSource, source->m_pSourceBinding, 0, &request);
  }
  if ((commands.m_u32Flags & kAudCommandsRate) != 0) {
    commands.m_u32Flags &= ~kAudCommandsRate;
    host->m_fRate = commands.m_fRate;
    ForEachVoice(host, [&](AudInstance* voice, std::uint32_t index) {
      if (index >= host->m_pHeader->m_u32SubStreamCount) return;
      // The factor applies to the stream's own rate and not to the last one set, so factors do not
      // accumulate. For 44100 Hz, 1.5 gives 66150 both times it is sent. The cast drops any
      // fraction.
      AudValue value{.m_u32 = static_cast<std::uint32_t>(
                         static_cast<std::int32_t>(host->m_pHeader->m_pSubStreams[index].m_pFormat->m_u32Rate * host->m_fRate))};
      SetOnVoice(voice, kAudStreamVoiceSetFrequency, &value);
    });
  }
  if ((commands.m_u32Flags & kAudCommandsGains) != 0) {
    commands.m_u32Flags &= ~kAudCommandsGains;
    for (std::uint32_t i = 0; i < commands.m_u32GainCount; ++i) {
      AudGainEntry& entry = commands.m_aGains[i];
      if ((entry.m_u32SubStream & kAudGainChanged) == 0) continue;
      // The change mark shares a word with the sub-stream index. It must be removed before the
      // word is used as an index, and removing it also keeps the entry from being sent again.
      entry.m_u32SubStream &= ~kAudGainChanged;
      AudInstance* const voice = AudStreamHostNode(host, entry.m_u32SubStream);
      AudStreamGain gain{entry.m_u32Channel, entry.m_u32Speaker, entry.m_fGain};
      if (voice != nullptr) SetOnVoice(voice, kAudStreamVoiceSetGains, &gain);
    }
  }
  if ((commands.m_u32Flags & kAudCommandsLoop) != 0) {
    commands.m_u32Flags &= ~kAudCommandsLoop;
    AudStreamSourceBody* const source = static_cast<AudStreamSourceBody*>(host->m_pSource->m_pBody);
    AudValue value{.m_u32 = commands.m_u32Loop};
    AudBindingSet(host->m_pSource, source->m_pSourceBinding, 1, &value);
  }
  if ((commands.m_u32Flags & kAudCommandsCommand) != 0) {
    commands.m_u32Flags &= ~kAudCommandsCommand;
    // Repeating the current command does nothing, so the nodes see actual changes only.
    if (commands.m_u32Command != host->m_u32Command) {
      std::uint32_t count = 0;
      ForEachNode(host, [&](AudInstance* node) {
        SendToNode(node, kAudNodeSetCommand, commands.m_u32Command);
        ++count;
      });
      // The number of nodes told to play, voices and source included; it is stored on a play and
      // reset to zero when the chain is destroyed.
      if (commands.m_u32Command == kAudCommandPlay) host->m_NodeCount.store(count, std::memory_order_release);
      host->m_u32Command = commands.m_u32Command;
    }
  }
}

void HostPostUpdateLocked(AudInstance* instance);

// Who owns a host: the update thread's pass, under the list semaphore, while
// the host is in the list; the frame (the main thread's tree update) while a
// play has moved it into the main tree. The step that builds its stream and
// moves it back into the list shares the host's state and the list with the
// pass: it runs under the semaphore, taken here when the caller (the frame)
// does not hold it already (the pass and AudStreamHostUpdate do).
AudInstance* HostPostUpdate(AudInstance* instance) {
  const bool take = !t_bListHeld;
  if (take) Lock();
  HostPostUpdateLocked(instance);
  if (take) Unlock();
  return instance;
}

// Does one step for a host and, when a play had moved it into the main tree, hands it back to the
// update thread. The list semaphore must be held, as both the state and the list change here.
void HostPostUpdateLocked(AudInstance* instance) {
  AudStreamHostBody* const body = HostBody(instance);
  StateMachineStep(body);
  RefreshStatus(&body->m_Stream);
  // A play that failed passes this test too. Its chain is already gone, so the loop moves nothing,
  // and the host still returns to the list.
  if ((body->m_u32Flags & kAudHostInMainTree) != 0 && body->m_Stream.m_u32State > kAudStreamBuilding) {
    // The stream runs: its nodes go under the host, are updated once, and the
    // host returns to the update thread's list.
    ForEachNode(&body->m_Stream, [&](AudInstance* node) {
      // A node can be among another parent's children, as voices start under the output, so it is
      // taken out of that list before the parent pointer changes.
      AudLinkRemove(&node->m_Sibling);
      node->m_pParent = instance;
      AudLinkInsertAfter(&instance->m_Children, &node->m_Sibling);
    });
    AudInstancePreUpdate(instance, true);
    AudInstancePostUpdate(instance, true);
    AudLinkRemove(&instance->m_Sibling);
    AudLinkInsertAfter(&g_HostShared.m_Hosts, &body->m_HostLink);
    body->m_u32Flags &= ~kAudHostInMainTree;
  }
}

// Prepares an idle host. It is taken out of its parent's children, because the update thread's
// list drives it from here on, and the parent is remembered as the output under which voices are
// created.
AudInstance* HostInit(AudInstance* instance, AudInstance* parent, void*, AudAllocator allocator, void* data) {
  AudStreamHostBody* const body = HostBody(instance);
  AudLinkRemove(&instance->m_Sibling);
  body->m_u32Flags = 0;
  body->m_pSelf = instance;
  AudStreamHost* const host = &body->m_Stream;
  host->m_Abort.store(0);
  host->m_Busy.store(0);
  host->m_NodeCount.store(0);
  host->m_FailedNodes.store(0);
  AudStreamCommandsReset(&body->m_Commands);
  AudLinkInit(&host->m_Nodes);
  AudLinkInit(&host->m_Voices);
  // The ended state makes StateMachineStep do nothing until a play arrives.
  host->m_u32State = kAudStreamEnded;
  host->m_u32Command = kAudCommandStop;
  host->m_fRate = 1.0f;
  host->m_u32RatePrecision = 32;
  host->m_u32RateStep = 1;
  // Nodes are given a pointer to this member and not a copy, so it has to stay in place for as
  // long as they exist.
  host->m_NodeCallback = AudStateCallback{NodeStateCallback, host};
  host->m_pfnAllocator = allocator;
  host->m_pAllocatorData = data;
  host->m_pOutput = parent;
  // Fills in the status so that a getter called before the first pass finds sensible values.
  RefreshStatus(host);
  AudLinkInit(&body->m_HostLink);
  Lock();
  // Comes last, because the update thread can step the host as soon as it is in the list and the
  // semaphore is free.
  AudLinkInsertAfter(&g_HostShared.m_Hosts, &body->m_HostLink);
  ++g_HostShared.m_u32Count;
  Unlock();
  return instance;
}

void HostDestroy(AudInstance* instance, AudAllocator, void*) {
  AudStreamHostBody* const body = HostBody(instance);
  // Destroying under the semaphore keeps a running pass from meeting a half-destroyed chain. The
  // caller must not hold the semaphore already.
  Lock();
  --g_HostShared.m_u32Count;
  AudDestroyStreamChain(&body->m_Stream);
  AudLinkRemove(&body->m_HostLink);
  Unlock();
}

// ---- Parameters ---------------------------------------------------------------------------------------

std::uint32_t ReadU32(const void* value) {
  // Copying bytes makes no demand on the alignment or declared type of the caller's value.
  std::uint32_t out;
  std::memcpy(&out, value, sizeof out);
  return out;
}

// Stores a position for a later step to apply. The request, the position and a name or GUID
// selector are copied into the body, and the pointers are redirected to those copies, because the
// caller's memory may be gone by then. An index selector carries its number in the pointer itself
// and needs no copy.
AudInstance* SetPosition(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const request = static_cast<const AudStreamPositionRequest*>(value);
  if (request == nullptr || request->m_pPosition == nullptr) return nullptr;
  AudStreamHostBody* const body = HostBody(instance);
  Lock();
  body->m_Position = *request->m_pPosition;
  if (body->m_Position.m_u32Kind == kAudSelectName && body->m_Position.m_pSelector != nullptr) {
    std::strncpy(body->m_szSelectorName, static_cast<const char*>(body->m_Position.m_pSelector),
                 kAudStreamHostNameCapacity - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand
    // and longer names are cut.
    body->m_szSelectorName[kAudStreamHostNameCapacity - 1] = '\0';
    body->m_Position.m_pSelector = body->m_szSelectorName;
  } else if (body->m_Position.m_u32Kind == kAudSelectGuid && body->m_Position.m_pSelector != nullptr) {
    std::memcpy(&body->m_SelectorGuid, body->m_Position.m_pSelector, sizeof(AudGuid));
    body->m_Position.m_pSelector = &body->m_SelectorGuid;
  }
  body->m_PositionRequest = AudStreamPositionRequest{&body->m_Position, request->m_u32Flush};
  AudStreamCommandsReposition(&body->m_Commands, &body->m_PositionRequest);
  Unlock();
  return instance;
}

AudInstance* SetLoop(AudInstance* instance, std::uint32_t, void* value) {
  Lock();
  // Reduces any nonzero value to 1 before it is recorded; the source hears of it in the next step
  // of a running stream.
  AudStreamCommandsSetLoop(&HostBody(instance)->m_Commands, ReadU32(value) != 0 ? 1 : 0);
  Unlock();
  return instance;
}

// Records a play request and moves the host from the update thread's list to the main tree, so
// that the frame does the opening and building. A missing request or file name is refused before
// anything changes.
AudInstance* SetPlay(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const request = static_cast<const AudStreamPlayRequest*>(value);
  if (request == nullptr || request->m_pFileName == nullptr) return nullptr;
  AudStreamHostBody* const body = HostBody(instance);
  Lock();
  // The names are copied too: the stream opens later than this call.
  body->m_Play = *request;
  std::strncpy(body->m_szFileName, request->m_pFileName, kAudStreamNameCapacity - 1);
  body->m_szFileName[kAudStreamNameCapacity - 1] = '\0';
  body->m_Play.m_pFileName = body->m_szFileName;
  // The optional fields came over with the structure copy. Null ones stay null, and the others are
  // redirected to copies inside the body.
  if (request->m_pWantedName != nullptr) {
    std::strncpy(body->m_szWantedName, request->m_pWantedName, kAudStreamHostNameCapacity - 1);
    body->m_szWantedName[kAudStreamHostNameCapacity - 1] = '\0';
    body->m_Play.m_pWantedName = body->m_szWantedName;
  }
  if (request->m_pWantedId != nullptr) {
    body->m_WantedId = *request->m_pWantedId;
    body->m_Play.m_pWantedId = &body->m_WantedId;
  }
  if (request->m_pFormat != nullptr) {
    body->m_PlayFormat = *request->m_pFormat;
    body->m_Play.m_pFormat = &body->m_PlayFormat;
  }
  AudStreamCommandsPlay(&body->m_Commands, &body->m_Play);
  // List removal, flag and tree insertion happen under one hold of the semaphore, so a pass cannot
  // step the host halfway through the move.
  AudLinkRemove(&body->m_HostLink);
  body->m_u32Flags |= kAudHostInMainTree;
  if (AudInstance* const root = AudRootInstance()) {
    AudLinkRemove(&instance->m_Sibling);
    AudLinkInsertAfter(&root->m_Children, &instance->m_Sibling);
  }
  Unlock();
  return instance;
}

AudInstance* SetCommand(AudInstance* instance, std::uint32_t, void* value) {
  Lock();
  // Only records the command. StateMachineStep sends it to the nodes, and not before the stream
  // runs.
  AudStreamCommandsSetCommand(&HostBody(instance)->m_Commands, ReadU32(value));
  Unlock();
  return instance;
}

AudInstance* SetGains(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const request = static_cast<const AudStreamGainRequest*>(value);
  if (request == nullptr) return nullptr;
  Lock();
  AudStreamCommandsSetGain(&HostBody(instance)->m_Commands, request->m_i32SubStream, request->m_i32Output,
                           request->m_i32Speaker, request->m_fGain);
  Unlock();
  return instance;
}

AudInstance* SetRate(AudInstance* instance, std::uint32_t, void* value) {
  float factor;
  std::memcpy(&factor, value, sizeof factor);
  Lock();
  // Nothing sets the refusing option bit: every factor is taken.
  const std::int32_t taken = AudStreamCommandsSetRate(&HostBody(instance)->m_Commands, factor, 0);
  Unlock();
  return taken ? instance : nullptr;
}

// The playing position, what is heard now: the first voice's, in the first
// sub-stream's samples. The source's position is that of the block read last,
// ahead of the voices by the reader's and (for a compressed sub-stream) the
// decoder's read-ahead. False when the chain has no voice.
bool PlayingPosition(AudStreamHost* host, AudStreamPosition* position) {
  AudInstance* first = nullptr;
  ForEachVoice(host, [&](AudInstance* voice, std::uint32_t index) {
    if (index == 0) first = voice;
  });
  if (first == nullptr || host->m_pHeader == nullptr) return false;
  AudBinding* const binding = AudGetBinding(AudStreamVoiceClass(), first->m_pType, nullptr, nullptr);
  if (binding == nullptr) return false;
  const AudStreamPosition* playing = nullptr;
  AudBindingGet(first, binding, kAudStreamVoiceGetPosition, &playing);
  AudReleaseBinding(binding);
  if (playing == nullptr) return false;
  // The voice reports its segment as a number stored in the selector pointer, so the value is
  // converted back and not dereferenced.
  const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(playing->m_pSelector));
  const AudStreamSegment* const segment =
      index < host->m_pHeader->m_u32SegmentCount ? &host->m_pHeader->m_pSegments[index] : nullptr;
  // On entry the caller's m_u32Kind says how the segment should be named. If the index lies
  // outside the header's table, or another kind was given, the answer falls back to the index and
  // the kind is rewritten to say so.
  if (position->m_u32Kind == kAudSelectName && segment != nullptr) {
    position->m_pSelector = segment->m_Identity.m_pName;
  } else if (position->m_u32Kind == kAudSelectGuid && segment != nullptr) {
    position->m_pSelector = segment->m_Identity.m_pId;
  } else {
    position->m_pSelector = playing->m_pSelector;
    position->m_u32Kind = kAudSelectIndex;
  }
  position->m_u32Unit = kAudUnitSamples;
  position->m_u32Position = playing->m_u32Position;
  return true;
}

AudInstance* GetPosition(AudInstance* instance, std::uint32_t, void* out) {
  auto* const position = static_cast<AudStreamPosition*>(out);
  AudStreamHost* const host = &HostBody(instance)->m_Stream;
  Lock();
  // Without a running stream or a voice position the result is a null selector and position 0, and
  // the call still returns the instance. The caller's kind and unit are left alone in that case.
  if (host->m_u32State != kAudStreamRunning || !PlayingPosition(host, position)) {
    position->m_pSelector = nullptr;
    position->m_u32Position = 0;
  }
  Unlock();
  return instance;
}

// One getter per status field, chosen by the member pointer. It returns what the last
// RefreshStatus stored, so a change in a node shows up only after the host's next step.
template <std::uint32_t AudStreamStatus::*Field>
AudInstance* GetStatus(AudInstance* instance, std::uint32_t, void* out) {
  Lock();
  const std::uint32_t value = HostBody(instance)->m_Stream.m_Status.*Field;
  Unlock();
  std::memcpy(out, &value, sizeof value);
  return instance;
}

AudInstance* GetGains(AudInstance* instance, std::uint32_t, void* out) {
  // Hands out the address of the host's live gain table, not a copy. Only an address is computed,
  // so no semaphore is needed.
  AudGainEntry* const entries = HostBody(instance)->m_Commands.m_aGains;
  std::memcpy(out, &entries, sizeof entries);
  return instance;
}

AudInstance* GetRate(AudInstance* instance, std::uint32_t, void* out) {
  Lock();
  // The factor last applied by a step, so a value just passed to SetRate does not show up here
  // until the stream has taken it.
  const float rate = HostBody(instance)->m_Stream.m_fRate;
  Unlock();
  std::memcpy(out, &rate, sizeof rate);
  return instance;
}

AudInstance* GetSegmentCount(AudInstance* instance, std::uint32_t, void* out) {
  Lock();
  const AudStreamHeader* const header = HostBody(instance)->m_Stream.m_pHeader;
  // The header exists from the end of the open until the chain is destroyed; outside that time the
  // count is zero.
  const std::uint32_t count = header != nullptr ? header->m_u32SegmentCount : 0;
  Unlock();
  std::memcpy(out, &count, sizeof count);
  return instance;
}

// The lookup is both question and answer. Whatever way the segment was named, the result is
// rewritten as an index with the table to use it on, and the length is added in the unit the
// caller asked for.
AudInstance* GetSegment(AudInstance* instance, std::uint32_t, void* out) {
  auto* const lookup = static_cast<AudStreamSegmentLookup*>(out);
  Lock();
  const AudStreamHeader* const header = HostBody(instance)->m_Stream.m_pHeader;
  std::int32_t index = -1;
  if (header != nullptr) {
    if (lookup->m_u32Kind == kAudSelectName) index = AudStreamFindSegmentByName(header, static_cast<const char*>(lookup->m_pSelector));
    else if (lookup->m_u32Kind == kAudSelectGuid) index = AudStreamFindSegmentById(header, static_cast<const AudGuid*>(lookup->m_pSelector));
    else if (lookup->m_u32Kind == kAudSelectIndex) {
      const auto wanted = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lookup->m_pSelector));
      if (wanted < header->m_u32SegmentCount) index = static_cast<std::int32_t>(wanted);
    }
  }
  // Without a header the index is still -1, so the first test keeps the second from touching a
  // null pointer. A kind of 0 tells the caller that nothing was found.
  if (index < 0 || header->m_u32SubStreamCount == 0) {
    lookup->m_u32Kind = 0;
  } else {
    const AudSubStream& sub = header->m_pSubStreams[0];
    const AudStreamSegment& segment = header->m_pSegments[index];
    const std::uint64_t blocks = segment.m_u32DataSize / header->m_u32BlockSize;
    // With 81920 data bytes in blocks of 8192 there are 10 blocks. If a block holds 4096 bytes of
    // this sub-stream in 2-byte frames of one sample, that makes 20480 samples. Without the
    // all-channels flag the two channels share them, leaving 10240 each, or 0.32 seconds at 32000
    // Hz. A partial block at the end is not counted.
    std::uint64_t samples = blocks * (sub.m_u32BytesPerBlock / sub.m_u16FrameSize) * sub.m_u32SamplesPerFrame;
    if ((sub.m_pFormat->m_u8Flags & kAudFormatBlockAllChannels) == 0) samples /= sub.m_pFormat->m_u8Channels;
    lookup->m_pSelector = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(index));
    lookup->m_u32Kind = kAudSelectIndex;
    lookup->m_fLength = lookup->m_u32Unit == kAudUnitSeconds
                            ? static_cast<float>(static_cast<double>(samples) / sub.m_pFormat->m_u32Rate)
                            : static_cast<float>(samples);
    lookup->m_pTable = header->m_pSegments;
  }
  Unlock();
  return instance;
}

AudInstance* GetChannels(AudInstance* instance, std::uint32_t, void* out) {
  auto* const query = static_cast<AudStreamChannelQuery*>(out);
  Lock();
  const AudStreamHeader* const header = HostBody(instance)->m_Stream.m_pHeader;
  // No header, or a sub-stream number past the end, gives zero channels.
  query->m_u32Channels = header != nullptr && query->m_u32SubStream < header->m_u32SubStreamCount
                             ? AudSubStreamChannels(&header->m_pSubStreams[query->m_u32SubStream])
                             : 0;
  Unlock();
  return instance;
}

// Both tables are filled by AudStreamHostRegister, which pairs the interface class's parameter at
// an index with the handler at the same index.
AudParameterEntry g_aHostSet[6];
AudParameterEntry g_aHostGet[9];

// The update thread: a pass every 17 ms until the stop flag is seen. While an
// output is stepped by the game's frames the steps run the passes
// (AudStreamStep).
AudSemaphore* UpdateThread(void*) {
  while (g_HostShared.m_Stop.load(std::memory_order_acquire) == 0) {
    // A suspended thread keeps polling and just skips the pass, so clearing the flag is all it
    // takes to resume.
    if (g_HostShared.m_Suspended.load(std::memory_order_acquire) == 0 && !AudAnyOutputStepped())
      AudStreamUpdatePass();
    // The sleep follows the pass, so the real period is this time plus what the pass took.
    os::Sleep(kUpdatePeriodMs);
  }
  return &g_HostShared.m_End;
}

}  // namespace

AudStreamHostBody* AudStreamHostOf(AudInstance* host) { return HostBody(host); }

// Steps the hosts in the list under one hold of the semaphore. HostPostUpdate, reached through the
// post-update, sees t_bListHeld and does not take it again. The calling thread must not hold the
// semaphore beforehand.
void AudStreamUpdatePass() {
  Lock();
  for (AudLink* link = g_HostShared.m_Hosts.m_pNext; link != &g_HostShared.m_Hosts;) {
    AudLink* const next = link->m_pNext;
    AudInstance* const host = AUD_CONTAINER(AudStreamHostBody, m_HostLink, link)->m_pSelf;
    AudInstancePreUpdate(host, false);
    AudInstancePostUpdate(host, false);
    link = next;
  }
  Unlock();
}

namespace {

// Waits for the stream files' reads in flight (the platform's file worker and
// the toolkit's completion thread serve them in real time), as with a disk that
// keeps up; false when one is still out after the bound (logged).
bool LetReadsLand() {
  // The steady clock keeps the bound unaffected by changes to the system time.
  const auto bound = std::chrono::steady_clock::now() + kStepReadBound;
  while (GfxFsOffFrameBusy()) {
    if (std::chrono::steady_clock::now() >= bound) {
      PC_LOG(Warn, "audio", "stream reads still in flight after %lld ms: the step goes on without them",
             static_cast<long long>(kStepReadBound.count()));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace

void AudStreamStep(AudInstance* output, std::uint32_t milliseconds) {
  // A thread that already holds the list semaphore would block on itself in AudStreamUpdatePass
  // below.
  if (!AudOutputIsStepped(output) || t_bListHeld) return;
  auto* const body = static_cast<AudOutputBody*>(output->m_pBody);
  const std::uint32_t rate = dsound::GetDeviceRate(body->m_pDevice);
  const std::uint32_t period = dsound::GetDevicePeriodFrames(body->m_pDevice);
  // A period of zero would keep the inner while loop running forever, as the frames due would
  // never fall behind.
  if (rate == 0 || period == 0) return;
  // Millisecond by millisecond, what real time would do: the device takes each
  // whole period as it falls due, the output thread refills every 10 ms and the
  // update thread passes every 17 ms, the reads it asked for landed by then.
  for (std::uint32_t step = 0; step < milliseconds; ++step) {
    // The count is kept in the output's body across calls, so a step of 16 and one of 17
    // milliseconds give the same sequence as a single step of 33.
    const std::uint64_t now = ++body->m_u64SteppedMs;
    // Computed from the total time, so rounding does not add up. At 44100 Hz with a period of 512
    // frames, 485 are due after 11 ms and 529 after 12, so the first period is taken at
    // millisecond 12.
    const std::uint64_t due = now * rate / 1000;
    // A loop and not a single test, because one millisecond can hold several short periods.
    while (due >= body->m_u64SteppedFrames + period) {
      dsound::Advance(body->m_pDevice, period);
      body->m_u64SteppedFrames += period;
    }
    // Within one millisecond the device consumes first, then the output refills, then the streams
    // update. Where refill and pass coincide, as at 170 ms, the refill still goes first.
    if (now % kAudOutputRefillMs == 0) AudOutputRefill(body);
    if (now % kUpdatePeriodMs == 0 && g_HostShared.m_bOpen &&
        g_HostShared.m_Suspended.load(std::memory_order_acquire) == 0) {
      LetReadsLand();
      // The reads the pass asks for land after it, however fast the disk: a
      // read landing inside the pass (the game thread held up between the
      // source's update and the voice's) would hand its blocks to the voice a
      // pass early. Nothing in a pass waits for a completion.
      GfxFsLock();
      AudStreamUpdatePass();
      GfxFsUnlock();
    }
  }
}

void AudStreamUpdateThreadSuspend(bool suspend) {
  // Honoured by the update thread and by AudStreamStep alike. Since the semaphore is taken below,
  // this may not be called by a thread that holds it.
  g_HostShared.m_Suspended.store(suspend ? 1 : 0, std::memory_order_release);
  // A pass already under way finishes before this returns.
  Lock();
  Unlock();
}

// Steps one host on the calling thread, whether it sits in the list or in the main tree. The
// semaphore is taken here, and HostPostUpdate notices that and leaves it alone.
AudInstance* AudStreamHostUpdate(AudInstance* host) {
  Lock();
  AudInstancePreUpdate(host, true);
  AudInstance* const result = HostPostUpdate(host);
  Unlock();
  return result;
}

// False between a play request and the step that finishes building the stream or gives it up,
// because the host is in the main tree during that time.
bool AudStreamHostInList(const AudInstance* host) {
  Lock();
  bool found = false;
  for (AudLink* link = g_HostShared.m_Hosts.m_pNext; link != &g_HostShared.m_Hosts && !found; link = link->m_pNext)
    found = AUD_CONTAINER(AudStreamHostBody, m_HostLink, link)->m_pSelf == host;
  Unlock();
  return found;
}

bool AudStreamHostPlayPending(AudInstance* host) {
  Lock();
  // Stays set until a step accepts the play, which can take several steps while an earlier open is
  // still under way.
  const bool pending = (HostBody(host)->m_Commands.m_u32Flags & kAudCommandsPlay) != 0;
  Unlock();
  return pending;
}

std::uint32_t AudStreamHostSampleRate(AudInstance* host) {
  Lock();
  const AudStreamHost* const stream = &HostBody(host)->m_Stream;
  std::uint32_t rate = 0;
  // The rate is that of the first sub-stream as stored in the file, without the factor from
  // SetRate; it is zero while no stream runs.
  if (stream->m_u32State == kAudStreamRunning && stream->m_pHeader != nullptr &&
      stream->m_pHeader->m_u32SubStreamCount > 0 && stream->m_pHeader->m_pSubStreams[0].m_pFormat != nullptr)
    rate = stream->m_pHeader->m_pSubStreams[0].m_pFormat->m_u32Rate;
  Unlock();
  return rate;
}

AudInstance* AudStreamHostCreate(AudInstance* parent, void* settings, std::uint32_t flags, AudAllocator allocator,
                                 void* data) {
  AudType* const type = AudFindTypeById(AudRootType(), &kAudStreamHostTypeId, nullptr);
  // Null here means that AudStreamHostRegister has not succeeded yet.
  if (type == nullptr) return nullptr;
  const AudInstanceRequest request{type, parent, flags, settings, allocator, data};
  return AudCreateInstance(&request);
}

AudType* AudStreamHostRegister() {
  // Calling it again is harmless: the second call finds the type by its id and starts no second
  // thread.
  if (AudType* const existing = AudFindTypeById(AudRootType(), &kAudStreamHostTypeId, nullptr)) return existing;
  AudInterfaceClass* const interfaceClass = AudMakeStreamHostClass();
  // The interface class and the chain's node types are required. The compressed decoder and the
  // voice type below are optional, and failing to register them costs only a warning.
  if (interfaceClass == nullptr || !AudStreamChainRegister()) return nullptr;
  if (!AudCompressedDecoderRegister()) PC_LOG(Warn, "audio", "stream host: the compressed decoder type was not registered");
  // Streams play through the sound-device output's voices when it exists.
  if (AudVoiceCodec() != nullptr && AudVoiceType() != nullptr && !AudStreamVoiceRegister())
    PC_LOG(Warn, "audio", "stream host: the stream voice type was not registered");
  // Hosts are placed below the sound-device output type if it exists, otherwise below the root.
  AudType* parent = AudFindTypeById(AudRootType(), &kAudDirectSoundOutputTypeId, nullptr);
  if (parent == nullptr) parent = AudRootType();
  AudType* const type = AudCreateType(parent, 4 | 8, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleStreams);
  if (type == nullptr) return nullptr;
  AudSetIdentity(&type->m_Identity, &kAudStreamHostTypeId, nullptr);
  type->m_pfnInstanceInit = HostInit;
  type->m_pfnInstanceDestroy = HostDestroy;
  type->m_pfnPostUpdate = HostPostUpdate;
  // The order is the contract here: position i must match entry i of the interface class's set and
  // get tables, as callers address parameters by that index.
  const AudParameterHandler sets[6] = {SetPosition, SetLoop, SetPlay, SetCommand, SetGains, SetRate};
  const AudParameterHandler gets[9] = {GetPosition,
                                       GetStatus<&AudStreamStatus::m_u32Host>,
                                       GetStatus<&AudStreamStatus::m_u32Source>,
                                       GetStatus<&AudStreamStatus::m_u32Node>,
                                       GetGains,
                                       GetRate,
                                       GetSegmentCount,
                                       GetSegment,
                                       GetChannels};
  for (std::uint32_t i = 0; i < 6; ++i)
    g_aHostSet[i] = AudParameterEntry{interfaceClass->m_pSetTable[i], sets[i]};
  for (std::uint32_t i = 0; i < 9; ++i)
    g_aHostGet[i] = AudParameterEntry{interfaceClass->m_pGetTable[i], gets[i]};
  if (AudSetTypeBody<AudStreamHostBody>(type, 0) == nullptr || AudSetTypeParameters(type, g_aHostSet, 6, g_aHostGet, 9) == nullptr ||
      AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    return nullptr;
  }
  // The shared state must be complete before the thread starts, since its first pass may begin at
  // once.
  AudLinkInit(&g_HostShared.m_Hosts);
  g_HostShared.m_u32Count = 0;
  g_HostShared.m_Stop.store(0);
  g_HostShared.m_Suspended.store(0);
  // The list semaphore starts free and the end semaphore starts taken. The second is not created
  // if the first fails, so at most the list semaphore has to be closed below.
  if (!AudSemaphoreCreate(&g_HostShared.m_List, 1, 1) || !AudSemaphoreCreate(&g_HostShared.m_End, 0, 1)) {
    if (g_HostShared.m_List != nullptr) AudSemaphoreClose(&g_HostShared.m_List);
    AudDestroyType(type);
    return nullptr;
  }
  AudThreadInit(&g_HostShared.m_Thread, UpdateThread, os::THREAD_PRIORITY_HIGHEST, 0);
  if (AudThreadStart(&g_HostShared.m_Thread, nullptr) == nullptr) {
    AudSemaphoreClose(&g_HostShared.m_End);
    AudSemaphoreClose(&g_HostShared.m_List);
    AudDestroyType(type);
    return nullptr;
  }
  g_HostShared.m_bOpen = true;
  return type;
}

// Shuts down in dependency order: the thread first, then the semaphores it uses, then the types.
// Hosts have to be destroyed earlier, because HostDestroy takes the list semaphore that is closed
// here.
std::int32_t AudStreamHostUnregister() {
  AudType* const type = AudFindTypeById(AudRootType(), &kAudStreamHostTypeId, nullptr);
  if (g_HostShared.m_bOpen) {
    // The thread sees this at the top of its loop, so the wait below can last one sleep and the
    // pass under way.
    g_HostShared.m_Stop.store(1, std::memory_order_release);
    AudSemaphoreTake(&g_HostShared.m_End);
    AudThreadJoin(&g_HostShared.m_Thread);
    AudSemaphoreClose(&g_HostShared.m_End);
    AudSemaphoreClose(&g_HostShared.m_List);
    g_HostShared.m_bOpen = false;
  }
  // The types go in the reverse order of their registration, so the chain's types are the last to
  // leave.
  if (type != nullptr) AudDestroyType(type);
  AudStreamVoiceUnregister();
  AudCompressedDecoderUnregister();
  AudStreamChainUnregister();
  return 1;
}
