/*
 * Mixes software voices into period-sized blocks for a sound-device output, as an instance type
 * with parameter handlers. Registration must come first, because creation finds the type by its
 * id. InitStreamer finds or makes the output, allocates the buffers and becomes the output's
 * stream client; the output then calls AudBufferStreamerPeriod with the body as its user pointer.
 * Voice mixing and the instance's pre-update share the voice lock, so they never overlap. On
 * destruction the client is detached before the voices and buffers it uses are released.
 */
#include "audio/aud/buffer_streamer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/aud/class_makers.h"
#include "audio/aud/format.h"
#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"
#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "platform/os/log.h"

const AudGuid kAudBufferStreamerTypeId{0x52F6E329, 0x8ED6, 0x49FA, {0x86, 0x99, 0x1F, 0x3B, 0x2A, 0x90, 0xA4, 0x7A}};

namespace {

constexpr std::uint32_t kStreamerHint = kAudHintObject | kAudModuleOutputs;

AudBufferStreamer* StreamerBody(AudInstance* instance) { return static_cast<AudBufferStreamer*>(instance->m_pBody); }

// Search state carried through the void pointer of AudForEachInstance; m_pFound still null after
// the walk means that no instance of the type exists.
struct StreamerFirstOfType {
  AudType* m_pType;
  AudInstance* m_pFound;
};

// The callback has no way to stop the walk, so the m_pFound test keeps the first match. Type
// pointers are compared exactly, so an instance of a derived type does not count.
void StreamerFindFirst(AudInstance* instance, void* data) {
  auto* search = static_cast<StreamerFirstOfType*>(data);
  if (!search->m_pFound && instance->m_pType == search->m_pType) search->m_pFound = instance;
}

AudInstance* InitStreamer(AudInstance* instance, AudInstance*, void* settingsMemory, AudAllocator allocator,
                          void* allocatorData) {
  const auto& s = *static_cast<const AudBufferStreamerSettings*>(settingsMemory);
  // Value-initialisation leaves the lock and the block empty, and the failure path relies on that
  // to tell which of them were made.
  AudBufferStreamer* const body = new (instance->m_pBody) AudBufferStreamer{};
  body->m_u32First = s.m_u32First;
  body->m_fVolume = 1.0f;
  body->m_i32SpeakerMode = 1;
  AudLinkInit(&body->m_Voices);
  AudInstance* output = s.m_pOutput;
  // An output given by the caller or found by the walk is shared. Only one created here gets the
  // ownership flag, and only that one is destroyed with the streamer.
  if (!output) {
    AudType* const type = AudDirectSoundOutputType();
    if (!type) return nullptr;
    StreamerFirstOfType search{type, nullptr};
    AudForEachInstance(StreamerFindFirst, &search);
    output = search.m_pFound;
    if (!output) {
      const AudInstanceRequest request{type, nullptr, 0, nullptr, allocator, allocatorData};
      output = AudCreateInstance(&request);
      if (!output) return nullptr;
      body->m_u32Flags |= kAudStreamerOwnsOutput;
    }
  }
  body->m_pOutput = output;
  // The output's body is read as an AudOutputBody without a check, so an output passed in the
  // settings must have that body. The period is sized at the device's rate.
  body->m_u32SampleRate = static_cast<const AudOutputBody*>(output->m_pBody)->m_u32SampleRate;
  const std::uint32_t bytes = AudStreamerPeriodBytes(s.m_u32PeriodMs, body->m_u32SampleRate);
  bool ok = bytes != 0;
  if (!ok) PC_LOG(Error, "audio", "streamer: a period of %u ms at %u Hz", s.m_u32PeriodMs, body->m_u32SampleRate);
  if (ok) {
    // send out | main out | main mix (32-bit) | send mix (32-bit)
    body->m_pBlock = static_cast<std::uint8_t*>(AudAllocZeroed(6, bytes, kStreamerHint));
    ok = body->m_pBlock != nullptr;
  }
  if (ok) {
    // At 20 ms and 48000 Hz, bytes is 3840, or 960 frames. The main output then starts at 3840,
    // the main mix at 7680 and the send mix at 15360, and the block ends at 23040. A mix takes two
    // parts because its samples are twice as wide.
    body->m_u32FramesPerPeriod = bytes / 4;
    body->m_pMainOut = body->m_pBlock + bytes;
    body->m_u32MixBytes = 2 * bytes;
    body->m_pMainMix = reinterpret_cast<std::int32_t*>(body->m_pBlock + 2 * bytes);
    body->m_pSendMix = reinterpret_cast<std::int32_t*>(body->m_pBlock + 4 * bytes);
    // The order here is main, then send, the reverse of their order in the block. The record
    // points into the body, so the body must not move while it is a client.
    body->m_apBuffers[0] = body->m_pMainOut;
    body->m_apBuffers[1] = body->m_pBlock;
    body->m_Record = AudStreamBuffers{2, body->m_apBuffers};
    ok = AudSemaphoreCreate(&body->m_VoiceLock, 1, 1) != 0;
  }
  // Becoming the client is the last step: the output's thread may ask for a period from then on,
  // and that needs the buffers, the record and the lock.
  if (ok) {
    const AudStreamClient client{AudBufferStreamerPeriod, body, bytes};
    ok = AudOutputSetStreamClient(output, &client) != 0;
  }
  // Undoes whatever was reached. No client needs detaching, since setting it is the last step that
  // can fail, and a shared output is left alone.
  if (!ok) {
    if (body->m_VoiceLock) AudSemaphoreClose(&body->m_VoiceLock);
    if (body->m_pBlock) AudFree(body->m_pBlock);
    body->m_pBlock = nullptr;
    if (body->m_u32Flags & kAudStreamerOwnsOutput) AudDestroyInstance(output, allocator, allocatorData);
    return nullptr;
  }
  return instance;
}

// Detaching comes before the releases because the period function uses the voices, the block and
// the lock.
void DestroyStreamer(AudInstance* instance, AudAllocator allocator, void* allocatorData) {
  AudBufferStreamer* const body = StreamerBody(instance);
  // Only the output's current client stops its stream.
  auto* output = static_cast<AudOutputBody*>(body->m_pOutput->m_pBody);
  if (output->m_Client.m_pUser == body) AudOutputSetStreamClient(body->m_pOutput, nullptr);
  AudSoftwareVoiceReleaseAll(body);
  AudFree(body->m_pBlock);
  body->m_pBlock = nullptr;
  if (body->m_u32Flags & kAudStreamerOwnsOutput) AudDestroyInstance(body->m_pOutput, allocator, allocatorData);
  AudSemaphoreClose(&body->m_VoiceLock);
}

// Holds the lock across the whole base update, so the output thread cannot mix meanwhile; a long
// update therefore delays the current period.
AudInstance* PreUpdateStreamer(AudInstance* instance) {
  AudBufferStreamer* const body = StreamerBody(instance);
  AudSemaphoreTake(&body->m_VoiceLock);
  AudInstance* const result = AudInstancePreUpdate(instance, true);
  AudSemaphoreGive(&body->m_VoiceLock);
  return result;
}

void StreamerDefaultSettings(void*, void* settingsMemory) {
  *static_cast<AudBufferStreamerSettings*>(settingsMemory) = AudBufferStreamerSettings{nullptr, 48, 48000, 20};
}

// ---- Parameters ----------------------------------------------------------------

void* StreamerPointerAt(void* value) {
  // The value is the address of a pointer, not the pointer itself. Copying its bytes puts no
  // alignment demand on the caller's memory.
  void* pointer = nullptr;
  std::memcpy(&pointer, value, sizeof(pointer));
  return pointer;
}

// Set and get handlers receive the address of a raw value whose type is the one named in the
// matching entry of the register function; the size copied here must agree with it.
AudInstance* StreamerSetVolume(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(&StreamerBody(instance)->m_fVolume, value, sizeof(float));
  return instance;
}
AudInstance* StreamerSetListener(AudInstance* instance, std::uint32_t, void* value) {
  StreamerBody(instance)->m_pListener = static_cast<AudInstance*>(StreamerPointerAt(value));
  return instance;
}
// Accepts the call and does nothing. It also serves the preset getter, where the caller's memory
// keeps what it held before.
AudInstance* StreamerIgnore(AudInstance* instance, std::uint32_t, void*) { return instance; }
AudInstance* StreamerSetSpeakers(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(&StreamerBody(instance)->m_i32SpeakerMode, value, sizeof(std::int32_t));
  return instance;
}
// The list is passed on without the streamer, so its effect is not confined to this instance.
AudInstance* StreamerSetHandles(AudInstance* instance, std::uint32_t, void* value) {
  AudSetActiveHandles(static_cast<const AudHandleList*>(StreamerPointerAt(value)));
  return instance;
}
AudInstance* StreamerGetVolume(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &StreamerBody(instance)->m_fVolume, sizeof(float));
  return instance;
}
AudInstance* StreamerGetListener(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &StreamerBody(instance)->m_pListener, sizeof(void*));
  return instance;
}
AudInstance* StreamerGetSpeakers(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &StreamerBody(instance)->m_i32SpeakerMode, sizeof(std::int32_t));
  return instance;
}
AudInstance* StreamerGetIdleHandle(AudInstance* instance, std::uint32_t, void* value) {
  AudHandle* const handle = AudFirstIdleHandle();
  std::memcpy(value, &handle, sizeof(handle));
  return instance;
}

// The entry keeps the addresses of both ids, so they must outlive the table; passing a temporary
// would leave it dangling.
AudParameterEntry StreamerEntry(const AudGuid& id, const AudGuid& valueType, AudParameterHandler handler) {
  return AudParameterEntry{{{&id, nullptr, 0}, {&valueType, 1}}, handler};
}


// Filled during registration. The lengths 6 and 5 are repeated in the AudSetTypeParameters call
// and must change together with it.
AudParameterEntry g_aStreamerSet[6];
AudParameterEntry g_aStreamerGet[5];

// The type is looked up on every use and not cached, so no stale pointer remains after
// unregistration.
AudType* StreamerFindType() { return AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr); }

}  // namespace

// Widened before multiplying, because at 48000 Hz a 32-bit product would wrap from 22370 ms on.
// For 5 ms at 44100 Hz the result is 882, raised to 884, which is 221 whole frames.
std::uint32_t AudStreamerPeriodBytes(std::uint32_t periodMs, std::uint32_t rate) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(periodMs) * rate * 4 / 1000;
  const std::uint64_t rounded = AudRoundUp(bytes, 4);
  // The limit keeps the offsets of 2 and 4 times bytes in InitStreamer within 32 bits. A larger
  // size becomes 0, which InitStreamer treats as failure.
  return rounded <= 0x0FFFFFFFu ? static_cast<std::uint32_t>(rounded) : 0;
}

// Calling it again returns the type already there. The interface class is made first, so each
// later failure has to release it.
AudType* AudBufferStreamerRegister() {
  if (AudType* const existing = StreamerFindType()) return existing;
  AudInterfaceClass* const interfaceClass = AudMakeStreamerClass();
  if (interfaceClass == nullptr) return nullptr;
  AudType* const type = AudCreateType(AudRootType(), 4 | 8, nullptr, nullptr, nullptr, kStreamerHint);
  if (type == nullptr) {
    AudReleaseStreamerClass();
    return nullptr;
  }
  AudSetIdentity(&type->m_Identity, &kAudBufferStreamerTypeId, nullptr);
  type->m_pfnInstanceInit = InitStreamer;
  type->m_pfnInstanceDestroy = DestroyStreamer;
  type->m_pfnPreUpdate = PreUpdateStreamer;
  type->m_pfnDefaultSettings = StreamerDefaultSettings;
  g_aStreamerSet[0] = StreamerEntry(kAudOutputSetVolumeId, kAudValueFloat32, StreamerSetVolume);
  g_aStreamerSet[1] = StreamerEntry(kAudOutputSetListenerId, kAudValuePointer, StreamerSetListener);
  g_aStreamerSet[2] = StreamerEntry(kAudOutputSetPresetId, kAudValuePointer, StreamerIgnore);
  g_aStreamerSet[3] = StreamerEntry(kAudOutputSetSpeakersId, kAudValueInt32, StreamerSetSpeakers);
  g_aStreamerSet[4] = StreamerEntry(kAudOutputSetClientId, kAudValuePointer, StreamerIgnore);
  g_aStreamerSet[5] = StreamerEntry(kAudOutputSetHandlesId, kAudValuePointer, StreamerSetHandles);
  g_aStreamerGet[0] = StreamerEntry(kAudOutputGetVolumeId, kAudValueFloat32, StreamerGetVolume);
  g_aStreamerGet[1] = StreamerEntry(kAudOutputGetListenerId, kAudValuePointer, StreamerGetListener);
  g_aStreamerGet[2] = StreamerEntry(kAudOutputGetPresetId, kAudValuePointer, StreamerIgnore);
  g_aStreamerGet[3] = StreamerEntry(kAudOutputGetSpeakersId, kAudValueInt32, StreamerGetSpeakers);
  g_aStreamerGet[4] = StreamerEntry(kAudOutputGetHandleId, kAudValuePointer, StreamerGetIdleHandle);
  // If any of the three steps fails, the type goes first and then the class it may already be
  // bound to.
  if (AudSetTypeBody<AudBufferStreamer>(type, sizeof(AudBufferStreamerSettings)) == nullptr ||
      AudSetTypeParameters(type, g_aStreamerSet, 6, g_aStreamerGet, 5) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    AudReleaseStreamerClass();
    return nullptr;
  }
  return type;
}

std::int32_t AudBufferStreamerUnregister() {
  AudType* const owner = StreamerFindType();
  if (owner != nullptr && AudTypeFirstCodec(owner) != nullptr) {
    PC_LOG(Warn, "audio", "buffer streamer: the type still owns codecs; it is kept");
    return 0;  // the codecs go first (the memory codec's unregistration)
  }
  // A refused class release leaves the type in place, so a later call can try again. A type that
  // is already gone is no error.
  if (AudReleaseStreamerClass() == 0) return 0;
  if (AudType* const type = StreamerFindType()) AudDestroyType(type);
  return 1;
}

AudInstance* AudBufferStreamerCreate(const AudBufferStreamerSettings* settings, std::uint32_t instanceFlags,
                                     AudAllocator allocator, void* allocatorData) {
  AudType* const type = StreamerFindType();
  if (!type) return nullptr;
  // The cast only satisfies the request's field type; InitStreamer reads the settings as const.
  const AudInstanceRequest request{type, nullptr, instanceFlags, const_cast<AudBufferStreamerSettings*>(settings),
                                   allocator, allocatorData};
  return AudCreateInstance(&request);
}

const AudStreamBuffers* AudBufferStreamerPeriod(void* user) {
  auto* body = static_cast<AudBufferStreamer*>(user);
  // Voices add to the mixes instead of storing, so the sums of the last period have to be cleared
  // first.
  std::memset(body->m_pMainMix, 0, body->m_u32MixBytes);
  std::memset(body->m_pSendMix, 0, body->m_u32MixBytes);
  AudSemaphoreTake(&body->m_VoiceLock);
  // The software voices of the list resample into the send output buffer (free
  // until the saturation below) and add into the two mix buffers.
  AudMixVoices(body);
  AudSemaphoreGive(&body->m_VoiceLock);
  // Saturation works on the finished sums after the lock is given back, so a waiting pre-update is
  // held up only by the mixing. The second call overwrites what the voices left in the send buffer
  // as scratch.
  AudMixSaturate(body->m_pMainMix, reinterpret_cast<std::int16_t*>(body->m_pMainOut), body->m_u32FramesPerPeriod);
  AudMixSaturate(body->m_pSendMix, reinterpret_cast<std::int16_t*>(body->m_pBlock), body->m_u32FramesPerPeriod);
  // The record and its buffers belong to the body, and the next period overwrites their contents.
  return &body->m_Record;
}

// These setters store to the same fields as the parameter handlers; the instance must be a
// streamer, as its body is cast unchecked.
void AudBufferStreamerSetVolume(AudInstance* streamer, float volume) { StreamerBody(streamer)->m_fVolume = volume; }
void AudBufferStreamerSetListener(AudInstance* streamer, AudInstance* listener) {
  StreamerBody(streamer)->m_pListener = listener;
}
void AudBufferStreamerSetSpeakerMode(AudInstance* streamer, std::int32_t mode) {
  StreamerBody(streamer)->m_i32SpeakerMode = mode;
}
