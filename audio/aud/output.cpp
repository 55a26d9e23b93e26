/*
 * Drives sound output through DirectSound as a registered type of the object model. A create
 * settles hardware against software mixing, opens the device, probes for a reverb and keeps one
 * buffer; setters then mostly record state and raise flag bits, which the post-update turns into
 * device calls. Streaming is a second path: a client callback fills a looping buffer of two
 * blocks, refilled by a thread of its own or stepped from outside, with an optional software
 * reverb mixed in. The atomic flags word links the paths. A stream must be stopped, its thread
 * joined, before its buffer, ring or effect is released.
 */
#include "audio/aud/output.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "audio/aud/axes.h"
#include "audio/aud/buffer_streamer.h"
#include "audio/aud/class_makers.h"
#include "audio/aud/format.h"
#include "audio/aud/listener.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"
#include "audio/aud/voice.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"

using namespace dsound;

const AudGuid kAudDirectSoundOutputTypeId{0x260DBB3A, 0x5005, 0x482E, {0xA0, 0xD7, 0x99, 0x48, 0xB3, 0x40, 0xE3, 0x3C}};

// Both room levels are in millibels, so -10000 is -100 dB: the default reverb is practically
// silent. That makes it harmless to send while probing a device.
const AudI3DL2Reverb kAudDefaultReverbPreset{-10000, -10000, 0.0f, 1.49f, 0.83f, -2602, 0.007f,
                                             200,    0.011f, 100.0f, 100.0f, 5000.0f};

namespace {

constexpr std::uint32_t kOutputHint = kAudHintObject | kAudModuleOutputs;

AudOutputBody* OutputBody(AudInstance* instance) { return static_cast<AudOutputBody*>(instance->m_pBody); }

// The EAX 2.0 listener record as the property set takes it (56 bytes).
struct OutputEax2Listener {
  LONG m_lRoom;
  LONG m_lRoomHF;
  float m_fRoomRolloff;
  float m_fDecayTime;
  float m_fDecayHFRatio;
  LONG m_lReflections;
  float m_fReflectionsDelay;
  LONG m_lReverb;
  float m_fReverbDelay;
  DWORD m_u32Environment;
  float m_fEnvironmentSize;
  float m_fEnvironmentDiffusion;
  float m_fAirAbsorptionHF;
  DWORD m_u32Flags;
};
// The record goes to the driver as raw bytes with its size, so the 14 fields of 4 bytes must stay
// in this order without padding: 14 * 4 = 56.
static_assert(sizeof(OutputEax2Listener) == 56);

// Most fields carry over unchanged. The environment number has no counterpart in the preset and
// comes from AudChooseEaxEnvironment; diffusion turns from percent into a fraction, so 100 becomes
// 1.0.
OutputEax2Listener OutputEax2FromPreset(const AudI3DL2Reverb& preset) {
  AudEaxReverb eax{};
  AudChooseEaxEnvironment(&preset, &eax);
  return OutputEax2Listener{preset.lRoom,          preset.lRoomHF,      preset.flRoomRolloffFactor,
                      preset.flDecayTime,    preset.flDecayHFRatio, preset.lReflections,
                      preset.flReflectionsDelay, preset.lReverb,  preset.flReverbDelay,
                      eax.m_u32Environment,  preset.flDensity * 0.01f, preset.flDiffusion * 0.01f,
                      -5.0f,                 0};
}

// Sends a preset through a property set in the record of the reverb kind.
bool OutputSendPreset(IKsPropertySet* set, std::uint32_t kind, const AudI3DL2Reverb& preset) {
  if (!set) return false;
  // Set takes a non-const pointer to its data, hence a copy instead of a cast on the caller's
  // preset.
  AudI3DL2Reverb copy = preset;
  switch (kind) {
    case kAudOutputI3DL2:
      return SUCCEEDED(set->Set(DSPROPSETID_I3DL2_ListenerProperties, 0, nullptr, 0, &copy, sizeof(copy)));
    case kAudOutputEax1: {
      AudEaxReverb eax{};
      AudChooseEaxEnvironment(&preset, &eax);
      return SUCCEEDED(set->Set(DSPROPSETID_EAX_ReverbProperties, 0, nullptr, 0, &eax, sizeof(eax)));
    }
    case kAudOutputEax2: {
      OutputEax2Listener eax = OutputEax2FromPreset(preset);
      return SUCCEEDED(set->Set(DSPROPSETID_EAX20_ListenerProperties, 1, nullptr, 0, &eax, sizeof(eax)));
    }
    default:
      return false;
  }
}

// The first property set that supports get and set and accepts the default preset.
std::uint32_t OutputProbeReverb(IKsPropertySet* set) {
  if (!set) return 0;
  struct Probe {
    const GUID* m_pSet;
    ULONG m_u32Property;
    std::uint32_t m_u32Kind;
  };
  static const Probe kProbes[] = {{&DSPROPSETID_I3DL2_ListenerProperties, 0, kAudOutputI3DL2},
                                  {&DSPROPSETID_EAX20_ListenerProperties, 1, kAudOutputEax2},
                                  {&DSPROPSETID_EAX_ReverbProperties, 0, kAudOutputEax1}};
  constexpr ULONG kBoth = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  for (const Probe& probe : kProbes) {
    ULONG support = 0;
    // Claiming support is not enough: a set must report both get and set, and must then also take
    // a real record below. On success the default preset stays in effect on the device.
    if (FAILED(set->QuerySupport(*probe.m_pSet, probe.m_u32Property, &support)) || (support & kBoth) != kBoth)
      continue;
    if (OutputSendPreset(set, probe.m_u32Kind, kAudDefaultReverbPreset)) return probe.m_u32Kind;
  }
  return 0;
}

// A 3D buffer with volume control and its property set, in hardware unless
// software mixing is on; a refused hardware buffer is retried in software.
bool OutputCreateVoiceBuffer(IDirectSound8* device, std::uint32_t flags, std::uint32_t rate, std::uint32_t bits,
                       bool with3D, AudBufferInterfaces* out) {
  // One channel and a tenth of a second of sound: 48000 Hz at 16 bits gives 48000 * 16 / 8 / 10 =
  // 9600 bytes. The floor of 4 keeps very low rates from asking for an empty buffer.
  const AudFormat format =
      AudPcmFormatOf(rate, static_cast<std::uint8_t>(bits), 1, std::max<std::uint32_t>(rate * bits / 8 / 10, 4));
  std::uint32_t caps = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
  // At the normal cooperative level another application may take the focus; global focus keeps the
  // buffer audible then.
  if (flags & kAudOutputNormalCooperation) caps |= DSBCAPS_GLOBALFOCUS;
  if (!(flags & kAudOutputSoftwareMixing) &&
      AudCreateSecondaryBuffer(device, &format, with3D, 1, caps | DSBCAPS_LOCHARDWARE, out))
    return true;
  return AudCreateSecondaryBuffer(device, &format, with3D, 1, caps | DSBCAPS_LOCSOFTWARE, out) != 0;
}

// Counts the outputs whose stream runs without a thread. AudOutputSetStreamClient adds one when it
// sets m_bStepped and OutputReleaseStreaming takes it off under the same flag, so a repeated
// release cannot count twice.
std::atomic<std::uint32_t> g_SteppedOutputs{0};

// Also undoes a half-built stream: each resource is tested before release and its field reset
// after, so it may run after a failure at any step of AudOutputSetStreamClient or twice in a row.
// The refill thread must have ended first, because AudOutputRefill uses the buffer, effect and
// ring freed here.
void OutputReleaseStreaming(AudOutputBody* body) {
  if (body->m_bStepped) g_SteppedOutputs.fetch_sub(1, std::memory_order_acq_rel);
  body->m_bStepped = false;
  if (body->m_bHasEffect) AudEffectRelease(&body->m_Effect);
  body->m_bHasEffect = false;
  if (body->m_Stream.m_pBuffer) body->m_Stream.m_pBuffer->Stop();
  AudReleaseBufferInterfaces(&body->m_Stream);
  if (body->m_pRing) AudFree(body->m_pRing);
  body->m_pRing = nullptr;
  body->m_u32RingBytes = 0;
  body->m_u32RingWrite = 0;
  if (body->m_StopSemaphore) AudSemaphoreClose(&body->m_StopSemaphore);
  body->m_Client = AudStreamClient{};
  body->m_u32WriteCursor = 0;
  body->m_u32BufferBytes = 0;
}

// Polls until a stop is requested, so a stop can wait for one refill and one sleep. The acquire
// load pairs with the release in AudOutputStopThread. The result is the semaphore which that
// method takes before it joins the thread.
AudSemaphore* OutputThreadMain(void* argument) {
  auto* body = static_cast<AudOutputBody*>(argument);
  while (!(body->m_Flags.load(std::memory_order_acquire) & kAudOutputStopRequest)) {
    AudOutputRefill(body);
    os::Sleep(kAudOutputRefillMs);
  }
  return &body->m_StopSemaphore;
}

void OutputStopStreaming(AudOutputBody* body) {
  // The buffer is made before the thread is started, so without a buffer there is no thread to
  // stop and just the client is forgotten.
  if (body->m_Stream.m_pBuffer == nullptr) {
    body->m_Client = AudStreamClient{};
    return;
  }
  AudOutputStopThread(body);
  OutputReleaseStreaming(body);
}

// The software effect takes precedence, since an output can hold a reverb bit and the
// software-effects bit together, for example with normal cooperation on a device that passed the
// probe. Otherwise the preset goes through the kept buffer's property set, which is why that
// buffer lives as long as the output.
void OutputSendPresetNow(AudOutputBody* body) {
  const std::uint32_t flags = body->m_Flags.load();
  if (flags & kAudOutputSoftwareEffects) {
    if (body->m_bHasEffect) AudSetI3DL2Reverb(body->m_Effect.m_pObject, &body->m_Preset);
  } else if (flags & kAudOutputReverbKinds) {
    OutputSendPreset(body->m_Kept.m_pPropertySet, flags & kAudOutputReverbKinds, body->m_Preset);
  }
}

// The media-format pool is open while any output instance lives.
std::uint32_t g_u32PoolHolders = 0;

// The first holder opens the pool; if that fails the count stays 0 and the next output tries
// again. The flag in the body lets OutputReleaseFormatPool run more than once for an output while
// giving up one hold. The count has no lock, so creates and destroys must not overlap between
// threads.
bool OutputHoldFormatPool(AudOutputBody* body) {
  if (g_u32PoolHolders == 0 && AudWaveFormatPoolOpen() == 0) return false;
  ++g_u32PoolHolders;
  body->m_bHoldsFormatPool = true;
  return true;
}

void OutputReleaseFormatPool(AudOutputBody* body) {
  if (!body->m_bHoldsFormatPool) return;
  body->m_bHoldsFormatPool = false;
  if (--g_u32PoolHolders == 0) AudWaveFormatPoolClose();
}

// Serves both the normal destroy and creates that failed after the device opened, so each field
// may still be null. The stream goes first because its thread touches the buffer, and the device
// goes after the buffers and listener made from it.
void OutputReleaseAll(AudInstance* instance) {
  AudOutputBody* const body = OutputBody(instance);
  OutputStopStreaming(body);
  body->m_pListener = nullptr;
  if (body->m_pStreamer) {
    AudInstance* const streamer = body->m_pStreamer;
    // The field is cleared before the destroy, so a setter of this output called meanwhile does
    // not reach the dying streamer.
    body->m_pStreamer = nullptr;
    AudDestroyInstance(streamer, nullptr, nullptr);
  }
  if (body->m_Listener3D.m_pPropertySet) body->m_Listener3D.m_pPropertySet->Release();
  if (body->m_Listener3D.m_pListener) body->m_Listener3D.m_pListener->Release();
  body->m_Listener3D = AudListenerInterfaces{};
  if (body->m_pPrimary) body->m_pPrimary->Release();
  body->m_pPrimary = nullptr;
  AudReleaseBufferInterfaces(&body->m_Kept);
  if (body->m_pDevice) body->m_pDevice->Release();
  body->m_pDevice = nullptr;
  OutputReleaseFormatPool(body);
}

// Returns null on failure, after giving back what it acquired. The flags are gathered in a local
// and stored once the probes have settled them; later steps add bits to the stored word, so the
// local is out of date from then on.
AudInstance* OutputInit(AudInstance* instance, AudInstance*, void* settingsMemory, AudAllocator, void*) {
  const AudOutputSettings& s = *static_cast<const AudOutputSettings*>(settingsMemory);
  AudOutputBody* const body = new (instance->m_pBody) AudOutputBody{};
  body->m_u16VoiceCount = s.m_u16VoiceCount;
  body->m_pWindow = s.m_pWindow;
  body->m_bNoWindow = s.m_pWindow == nullptr;
  body->m_fVolume = 1.0f;
  body->m_fSecondVolume = 1.0f;
  body->m_i32SpeakerMode = 1;
  if (!OutputHoldFormatPool(body)) {
    PC_LOG(Error, "audio", "output: the media-format pool did not open");
    return nullptr;
  }

  // The flag rules.
  std::uint32_t softwareMixing = s.m_u32SoftwareMixing;
  std::uint32_t software3D = s.m_u32Software3D;
  // With hardware capability asked for, software mixing and software 3D come as a pair: mixing 0
  // with 3D 1 becomes 1 and 1, and so does mixing 1 with 3D 0. Without it the two settings stay
  // independent.
  if (s.m_u32HardwareCapable && software3D && !softwareMixing) softwareMixing = 1;
  if (s.m_u32HardwareCapable && softwareMixing && !software3D) software3D = 1;
  std::uint32_t flags = 0;
  // Normal cooperation forces software mixing. It brings software 3D along just when mixing was
  // still off; a mixing request that was already set keeps its own 3D choice.
  if (s.m_u32NormalCooperation) {
    if (!softwareMixing) {
      softwareMixing = 1;
      software3D = 1;
    }
    flags |= kAudOutputSoftwareMixing;
  } else if (softwareMixing) {
    flags |= kAudOutputSoftwareMixing;
  }
  if (software3D) flags |= kAudOutputSoftware3D;
  if (s.m_u32NormalCooperation) flags |= kAudOutputNormalCooperation;

  if (FAILED(DirectSoundCreate8(s.m_pDevice, &body->m_pDevice, nullptr)) || !body->m_pDevice) {
    body->m_pDevice = nullptr;
    PC_LOG(Error, "audio", "output: the sound device did not open");
    OutputReleaseFormatPool(body);
    return nullptr;
  }
  const bool normal = (flags & kAudOutputNormalCooperation) != 0;
  // DirectSound allows a change of the primary format from the priority level up, so the level
  // must be set before AudSetPrimaryFormat. The normal level skips that call and keeps the
  // settings' rate and sample size.
  body->m_pDevice->SetCooperativeLevel(s.m_pWindow, normal ? DSSCL_NORMAL : DSSCL_PRIORITY);

  std::uint32_t rate = s.m_u32SampleRate;
  std::uint32_t bits = s.m_u8Bits;
  if (!normal) {
    std::uint32_t channels = 2;
    if (!AudSetPrimaryFormat(body->m_pDevice, &channels, &rate, &bits, 0, nullptr)) {
      // The call gets pointers to both values and may have changed them before failing, so the
      // requested ones are put back.
      rate = s.m_u32SampleRate;
      bits = s.m_u8Bits;
    }
  }
  // Buffer sizes and stream latency are computed from these two values, so a zero is refused here.
  // From this point the device is open and a failure has to go through OutputReleaseAll.
  if (rate == 0 || bits == 0) {
    PC_LOG(Error, "audio", "output: a sample rate or sample size of 0");
    OutputReleaseAll(instance);
    return nullptr;
  }
  body->m_u32SampleRate = rate;
  body->m_u16Bits = static_cast<std::uint16_t>(bits);

  // A device with no free hardware 3D buffer drops to software mixing. Software 3D is not switched
  // on here, so DirectSound still does the positioning and the 3D listener is still created below.
  if (!(flags & kAudOutputSoftwareMixing)) {
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    if (FAILED(body->m_pDevice->GetCaps(&caps)) || caps.dwFreeHw3DAllBuffers == 0) flags |= kAudOutputSoftwareMixing;
  }

  AudBufferInterfaces probe{};
  // The probe is 3D even when software 3D is on, because the reverb property sets are reached
  // through a 3D buffer.
  if (!OutputCreateVoiceBuffer(body->m_pDevice, flags, rate, bits, true, &probe)) {
    PC_LOG(Error, "audio", "output: the probe buffer was refused");
    OutputReleaseAll(instance);
    return nullptr;
  }
  if (s.m_u32HardwareCapable) flags |= OutputProbeReverb(probe.m_pPropertySet);
  // Hardware mixing is kept only with a device reverb. When hardware capability was not asked for,
  // no reverb is probed, so that case ends up here in software mixing too, though without the
  // software effects below.
  if (!(flags & (kAudOutputReverbKinds | kAudOutputSoftwareMixing))) flags |= kAudOutputSoftwareMixing;
  // Released before the kept buffer is made, so a scarce hardware buffer is free again for it.
  AudReleaseBufferInterfaces(&probe);

  body->m_Flags.store(flags);
  if (!OutputCreateVoiceBuffer(body->m_pDevice, flags, rate, bits, !(flags & kAudOutputSoftware3D), &body->m_Kept)) {
    PC_LOG(Error, "audio", "output: the kept buffer was refused");
    OutputReleaseAll(instance);
    return nullptr;
  }
  if (s.m_u32HardwareCapable && (flags & kAudOutputSoftwareMixing)) {
    // The bit goes up before the streamer exists, so a stream client set during its creation
    // already gets the effect path. The streamer receives half the latency as its last value: 160
    // gives 80.
    body->m_Flags.fetch_or(kAudOutputSoftwareEffects);
    const AudBufferStreamerSettings streamer{instance, s.m_u32StreamLatency, rate, s.m_u32StreamLatency / 2};
    body->m_pStreamer = AudBufferStreamerCreate(&streamer, 0, nullptr, nullptr);
    if (!body->m_pStreamer) {
      PC_LOG(Error, "audio", "output: the software streamer did not start");
      OutputReleaseAll(instance);
      return nullptr;
    }
  }

  if (!(body->m_Flags.load() & kAudOutputSoftware3D)) {
    IDirectSoundBuffer* primary = AudCreatePrimaryBuffer(body->m_pDevice, 1);
    const bool ok = primary && AudQueryListenerInterfaces(primary, &body->m_Listener3D);
    // The queried listener interfaces hold their own references, so the primary buffer can be let
    // go whether or not the query worked.
    if (primary) primary->Release();
    if (!ok) {
      PC_LOG(Error, "audio", "output: the 3D listener is missing");
      OutputReleaseAll(instance);
      return nullptr;
    }
    IDirectSound3DListener* listener = body->m_Listener3D.m_pListener;
    // Start from a still listener that looks along +z with +y up; immediate mode applies the
    // values without a later commit.
    listener->SetDopplerFactor(1.0f, DS3D_IMMEDIATE);
    listener->SetVelocity(0.0f, 0.0f, 0.0f, DS3D_IMMEDIATE);
    listener->SetOrientation(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, DS3D_IMMEDIATE);
    if (AudSupportsZoomFx(&body->m_Kept)) body->m_Flags.fetch_or(kAudOutputZoomFx);
  }

  // Comes after the streamer is made so that it receives the volume as well.
  AudOutputSetVolume(instance, 1.0f);
  body->m_i32SpeakerMode = s.m_u32FixedStereo ? 1 : AudOutputGetSpeakerMode(instance);
  if (body->m_Flags.load() & kAudOutputReverbKinds) {
    body->m_Preset = kAudDefaultReverbPreset;
    // Nothing is sent yet: the flag makes the first OutputPostUpdate deliver the preset.
    body->m_Flags.fetch_or(kAudOutputPresetChanged);
  }
  return instance;
}

void OutputDestroy(AudInstance* instance, AudAllocator, void*) { OutputReleaseAll(instance); }

// Brings the device up to date with what the setters recorded. It works from one snapshot of the
// flags, so a bit raised after the load waits for the next update.
AudInstance* OutputPostUpdate(AudInstance* instance) {
  AudOutputBody* const body = OutputBody(instance);
  AudInstancePostUpdate(instance, true);
  const std::uint32_t flags = body->m_Flags.load();
  if (body->m_pListener) {
    AudListenerBody* const listener = static_cast<AudListenerBody*>(body->m_pListener->m_pBody);
    IDirectSound3DListener* const ds = body->m_Listener3D.m_pListener;
    if ((flags & kAudOutputSoftware3D) || !ds) {
      listener->m_u32Changes = 0;  // voices read the listener themselves
    } else {
      // A reference into the listener's body, so the assignment of 0 at the end marks the changes
      // as delivered.
      std::uint32_t& changes = listener->m_u32Changes;
      if (changes & kAudListenerDoppler) ds->SetDopplerFactor(listener->m_fDopplerFactor, DS3D_IMMEDIATE);
      if (changes & kAudListenerDistanceFactor) ds->SetDistanceFactor(listener->m_fDistanceFactor, DS3D_IMMEDIATE);
      if (changes & kAudListenerRolloff) ds->SetRolloffFactor(listener->m_fRolloffFactor, DS3D_IMMEDIATE);
      // DirectSound takes front and up in one call, so a change to either sends both.
      if (changes & (kAudListenerAt | kAudListenerUp)) {
        const D3DVECTOR at = AudVectorToDs(listener->m_At);
        const D3DVECTOR up = AudVectorToDs(listener->m_Up);
        ds->SetOrientation(at.x, at.y, at.z, up.x, up.y, up.z, DS3D_IMMEDIATE);
      }
      if (changes & kAudListenerPosition) {
        const D3DVECTOR p = AudVectorToDs(listener->m_Position);
        ds->SetPosition(p.x, p.y, p.z, DS3D_IMMEDIATE);
      }
      if (changes & kAudListenerVelocity) {
        const D3DVECTOR v = AudVectorToDs(listener->m_Velocity);
        ds->SetVelocity(v.x, v.y, v.z, DS3D_IMMEDIATE);
      }
      changes = 0;
    }
  }
  if (body->m_bNoWindow && !(flags & kAudOutputNormalCooperation)) {
    // Without a window of our own the device follows the foreground window,
    // which may change: the level is asserted again now and then.
    if (body->m_u32CooperativeCounter % 30 == 0) body->m_pDevice->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
    // Tested before it is incremented, so the level is asserted on the 1st, 31st and 61st update
    // and so on.
    ++body->m_u32CooperativeCounter;
  }
  // With neither a device reverb nor software effects the bit stays set, as there is nowhere to
  // send the preset.
  if ((flags & kAudOutputPresetChanged) && (flags & (kAudOutputReverbKinds | kAudOutputSoftwareEffects))) {
    OutputSendPresetNow(body);
    body->m_Flags.fetch_and(~kAudOutputPresetChanged);
  }
  if (flags & kAudOutputSpeakersChanged) {
    body->m_pDevice->SetSpeakerConfig(AudSpeakerConfigFromMode(body->m_i32SpeakerMode));
    body->m_Flags.fetch_and(~kAudOutputSpeakersChanged);
  }
  return instance;
}

// Fills in defaults by asking the default device, which is opened just for this call. If it does
// not open, the voice count is 0 and the other defaults stand.
void OutputDefaultSettings(void*, void* settingsMemory) {
  AudOutputSettings& s = *static_cast<AudOutputSettings*>(settingsMemory);
  s = AudOutputSettings{};
  s.m_u32HardwareCapable = 1;
  s.m_u32SampleRate = 48000;
  s.m_u8Bits = 16;
  s.m_u32StreamLatency = 160;
  s.m_u32FixedStereo = 1;
  IDirectSound8* device = nullptr;
  if (FAILED(DirectSoundCreate8(nullptr, &device, nullptr)) || !device) {
    s.m_u16VoiceCount = 0;
    return;
  }
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  device->GetCaps(&caps);
  if (caps.dwFreeHwMixingAllBuffers > 0)
    s.m_u32SampleRate = std::clamp(s.m_u32SampleRate, caps.dwMinSecondarySampleRate, caps.dwMaxSecondarySampleRate);
  // The fallback goes from hardware 3D buffers, to hardware mixing with software 3D, to 32 voices
  // done wholly in software. The flags set along the way match the source of the count.
  std::uint32_t count;
  if (caps.dwFreeHw3DStaticBuffers > 0) {
    count = caps.dwFreeHw3DStaticBuffers;
  } else if (caps.dwFreeHwMixingStaticBuffers > 0) {
    count = caps.dwFreeHwMixingStaticBuffers;
    s.m_u32Software3D = 1;
  } else {
    count = 32;
    s.m_u32SoftwareMixing = 1;
    s.m_u32Software3D = 1;
  }
  // The cap is applied before the narrowing to 16 bits, so a driver that reports a huge count
  // cannot wrap: 65536 becomes 128, not 0.
  s.m_u16VoiceCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 128));
  device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  // The probe's answer is not kept: the create probes again on its own buffer.
  AudBufferInterfaces test{};
  if (OutputCreateVoiceBuffer(device, s.m_u32SoftwareMixing ? kAudOutputSoftwareMixing : 0, s.m_u32SampleRate, s.m_u8Bits,
                        true, &test)) {
    OutputProbeReverb(test.m_pPropertySet);
    AudReleaseBufferInterfaces(&test);
  }
  device->Release();
}

// ---- Parameters ----------------------------------------------------------------

void* OutputPointerAt(void* value) {
  void* pointer = nullptr;
  std::memcpy(&pointer, value, sizeof(pointer));
  return pointer;
}

// The handlers from here on share one contract: value points at the slot to read or write, the
// instance comes back on success and null means the parameter was refused.
AudInstance* OutputSetVolume(AudInstance* instance, std::uint32_t, void* value) {
  float volume;
  std::memcpy(&volume, value, sizeof(volume));
  AudOutputSetVolume(instance, volume);
  return instance;
}
AudInstance* OutputSetListener(AudInstance* instance, std::uint32_t, void* value) {
  AudOutputSetListener(instance, static_cast<AudInstance*>(OutputPointerAt(value)));
  return instance;
}
// The preset is copied, so the caller's record may go away afterwards. It reaches the reverb at
// the next OutputPostUpdate.
AudInstance* OutputSetPreset(AudInstance* instance, std::uint32_t, void* value) {
  const void* preset = OutputPointerAt(value);
  if (!preset) return nullptr;
  std::memcpy(&OutputBody(instance)->m_Preset, preset, sizeof(AudI3DL2Reverb));
  OutputBody(instance)->m_Flags.fetch_or(kAudOutputPresetChanged);
  return instance;
}
AudInstance* OutputSetSpeakers(AudInstance* instance, std::uint32_t, void* value) {
  std::int32_t mode;
  std::memcpy(&mode, value, sizeof(mode));
  AudOutputSetSpeakerMode(instance, mode);
  return instance;
}
// A null client pointer is valid and stops the stream; null is returned when a given client could
// not be started.
AudInstance* OutputSetClient(AudInstance* instance, std::uint32_t, void* value) {
  return AudOutputSetStreamClient(instance, static_cast<const AudStreamClient*>(OutputPointerAt(value))) ? instance
                                                                                                    : nullptr;
}
// The instance plays no part: the list of active handles is shared by all outputs.
AudInstance* OutputSetHandles(AudInstance* instance, std::uint32_t, void* value) {
  AudSetActiveHandles(static_cast<const AudHandleList*>(OutputPointerAt(value)));
  return instance;
}
AudInstance* OutputGetVolume(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &OutputBody(instance)->m_fVolume, sizeof(float));
  return instance;
}
AudInstance* OutputGetListener(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(value, &OutputBody(instance)->m_pListener, sizeof(void*));
  return instance;
}
// Here the slot is an input: it holds the address of the caller's record, and the preset is copied
// there.
AudInstance* OutputGetPreset(AudInstance* instance, std::uint32_t, void* value) {
  void* destination = OutputPointerAt(value);
  if (!destination) return nullptr;
  std::memcpy(destination, &OutputBody(instance)->m_Preset, sizeof(AudI3DL2Reverb));
  return instance;
}
// Asks the device and not the body, so a mode just set shows up after the post-update has applied
// it.
AudInstance* OutputGetSpeakers(AudInstance* instance, std::uint32_t, void* value) {
  const std::int32_t mode = AudOutputGetSpeakerMode(instance);
  std::memcpy(value, &mode, sizeof(mode));
  return instance;
}
AudInstance* OutputGetIdleHandle(AudInstance* instance, std::uint32_t, void* value) {
  AudHandle* const handle = AudFirstIdleHandle();
  std::memcpy(value, &handle, sizeof(handle));
  return instance;
}

// The entry keeps the addresses of both GUIDs, so they must be objects with static lifetime, never
// temporaries.
AudParameterEntry OutputEntry(const AudGuid& id, const AudGuid& valueType, AudParameterHandler handler) {
  return AudParameterEntry{{{&id, nullptr, 0}, {&valueType, 1}}, handler};
}


// Rebuilt at every registration: resolving replaces the GUID references by this run's records.
AudParameterEntry g_aOutputSet[6];
AudParameterEntry g_aOutputGet[5];

// Refers to the caller's array without copying it, so the array must stay alive until
// AudSetActiveHandles replaces the list.
struct OutputActiveHandles {
  AudHandle** m_ppHandles = nullptr;
  std::uint32_t m_u32Count = 0;
} Outputg_Active;

}  // namespace

// AudDirectSoundOutputRegister pairs each of these ids with its value type and handler; the type
// in the table must match what the handler copies.
const AudGuid kAudOutputSetVolumeId{0xD54AC4A0, 0x5D8F, 0x4D3B, {0x90, 0x1E, 0x02, 0x1E, 0x8F, 0x5D, 0x05, 0x76}};
const AudGuid kAudOutputSetListenerId{0xE26C926F, 0x7D39, 0x4A83, {0x83, 0x0B, 0x74, 0x57, 0xF3, 0x11, 0x3D, 0x8B}};
const AudGuid kAudOutputSetPresetId{0x955A46C4, 0x6D1C, 0x436D, {0xAE, 0x39, 0x24, 0xD5, 0xE3, 0x97, 0xF3, 0xD9}};
const AudGuid kAudOutputSetSpeakersId{0x1E0342F6, 0x6F95, 0x438D, {0x8F, 0xCF, 0x1A, 0x80, 0xAD, 0x59, 0x56, 0xC8}};
const AudGuid kAudOutputSetClientId{0xEC1C3CF8, 0x7410, 0x4865, {0x8E, 0x3A, 0xC6, 0x1B, 0xC3, 0xB9, 0xE8, 0xA4}};
const AudGuid kAudOutputSetHandlesId{0xFC94F894, 0x672F, 0x4DB2, {0xA4, 0xB2, 0xBA, 0x8B, 0xE9, 0x5C, 0xAB, 0x59}};
const AudGuid kAudOutputGetVolumeId{0x0DA9CCD8, 0xB5A3, 0x4323, {0x91, 0x7E, 0x27, 0xA0, 0x2C, 0xD4, 0x2D, 0x07}};
const AudGuid kAudOutputGetListenerId{0x84448C49, 0x55E3, 0x44D5, {0x8C, 0xE8, 0x66, 0xFE, 0xFE, 0x43, 0x29, 0xBC}};
const AudGuid kAudOutputGetPresetId{0x64D0BEC0, 0x622C, 0x4FCA, {0x98, 0x62, 0x68, 0x2C, 0x9E, 0x38, 0x9D, 0x55}};
const AudGuid kAudOutputGetSpeakersId{0x99983CAB, 0x6F41, 0x475F, {0xAD, 0x4F, 0x82, 0xF5, 0x2C, 0xD1, 0x1A, 0xF1}};
const AudGuid kAudOutputGetHandleId{0x81F44747, 0xB3F3, 0x438F, {0x94, 0xE4, 0x7B, 0x90, 0x20, 0x23, 0x94, 0xD4}};

// Repeated calls are harmless, since a type already found counts as success. A failure after the
// type exists destroys it, so no half-registered type is left to be found by the next call.
std::int32_t AudDirectSoundOutputRegister() {
  if (AudDirectSoundOutputType() != nullptr) return 1;
  AudInterfaceClass* const interfaceClass = AudMakeOutputClass();
  if (interfaceClass == nullptr) return 0;
  AudType* const type = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kOutputHint);
  if (type == nullptr) return 0;
  AudSetIdentity(&type->m_Identity, &kAudDirectSoundOutputTypeId, nullptr);
  type->m_pfnInstanceInit = OutputInit;
  type->m_pfnInstanceDestroy = OutputDestroy;
  type->m_pfnPostUpdate = OutputPostUpdate;
  type->m_pfnDefaultSettings = OutputDefaultSettings;
  g_aOutputSet[0] = OutputEntry(kAudOutputSetVolumeId, kAudValueFloat32, OutputSetVolume);
  g_aOutputSet[1] = OutputEntry(kAudOutputSetListenerId, kAudValuePointer, OutputSetListener);
  g_aOutputSet[2] = OutputEntry(kAudOutputSetPresetId, kAudValuePointer, OutputSetPreset);
  g_aOutputSet[3] = OutputEntry(kAudOutputSetSpeakersId, kAudValueInt32, OutputSetSpeakers);
  g_aOutputSet[4] = OutputEntry(kAudOutputSetClientId, kAudValuePointer, OutputSetClient);
  g_aOutputSet[5] = OutputEntry(kAudOutputSetHandlesId, kAudValuePointer, OutputSetHandles);
  g_aOutputGet[0] = OutputEntry(kAudOutputGetVolumeId, kAudValueFloat32, OutputGetVolume);
  g_aOutputGet[1] = OutputEntry(kAudOutputGetListenerId, kAudValuePointer, OutputGetListener);
  g_aOutputGet[2] = OutputEntry(kAudOutputGetPresetId, kAudValuePointer, OutputGetPreset);
  g_aOutputGet[3] = OutputEntry(kAudOutputGetSpeakersId, kAudValueInt32, OutputGetSpeakers);
  g_aOutputGet[4] = OutputEntry(kAudOutputGetHandleId, kAudValuePointer, OutputGetIdleHandle);
  // The counts 6 and 5 repeat the sizes of the two tables and must change with them.
  if (AudSetTypeBody<AudOutputBody>(type, sizeof(AudOutputSettings)) == nullptr ||
      AudSetTypeParameters(type, g_aOutputSet, 6, g_aOutputGet, 5) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    return 0;
  }
  return 1;
}

void AudDirectSoundOutputUnregister() {
  if (AudType* const type = AudDirectSoundOutputType()) AudDestroyType(type);
}

// Searches below the root type on each call, and gives null before registration and after
// unregistering.
AudType* AudDirectSoundOutputType() { return AudFindTypeById(AudRootType(), &kAudDirectSoundOutputTypeId, nullptr); }

void AudOutputSetVolume(AudInstance* output, float volume) {
  AudOutputBody* const body = OutputBody(output);
  body->m_fVolume = volume;
  // Every voice sends its volume again at its next commit.
  for (AudLink* link = output->m_Children.m_pNext; link != &output->m_Children; link = link->m_pNext) {
    // The children form a ring through their sibling links with the parent's link as its head, so
    // the walk ends back at the head and an empty ring is not entered. The macro gets from the
    // link to the instance that contains it.
    AudInstance* const child = AUD_CONTAINER(AudInstance, m_Sibling, link);
    // Children of other types are skipped, because their bodies are not voice bodies.
    if (child->m_pType == AudVoiceType()) AudVoiceBody(child)->m_u32Flags |= kAudVoiceVolumeChanged;
  }
  if (body->m_pStreamer) AudBufferStreamerSetVolume(body->m_pStreamer, volume);
}

// Keeps the bare pointer, which OutputPostUpdate follows on each update: set null here before the
// listener is destroyed.
void AudOutputSetListener(AudInstance* output, AudInstance* listener) {
  AudOutputBody* const body = OutputBody(output);
  body->m_pListener = listener;
  if (body->m_pStreamer && (body->m_Flags.load() & kAudOutputSoftwareEffects))
    AudBufferStreamerSetListener(body->m_pStreamer, listener);
}

// The streamer hears of the mode at once, the device at the next OutputPostUpdate.
void AudOutputSetSpeakerMode(AudInstance* output, std::int32_t mode) {
  AudOutputBody* const body = OutputBody(output);
  body->m_i32SpeakerMode = mode;
  body->m_Flags.fetch_or(kAudOutputSpeakersChanged);
  if (body->m_pStreamer) AudBufferStreamerSetSpeakerMode(body->m_pStreamer, mode);
}

std::int32_t AudOutputGetSpeakerMode(AudInstance* output) {
  DWORD config = 0;
  IDirectSound8* const device = OutputBody(output)->m_pDevice;
  if (!device || FAILED(device->GetSpeakerConfig(&config))) return 1;
  return AudSpeakerModeFromConfig(config);
}

std::int32_t AudSpeakerModeFromConfig(std::uint32_t config) {
  // The macro strips the speaker geometry packed into the upper bits. Layouts without a mode of
  // their own, such as quad, read as 1, which AudSpeakerConfigFromMode turns into stereo.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_HEADPHONE: return 3;
    case DSSPEAKER_MONO: return 2;
    case DSSPEAKER_SURROUND: return 4;
    case DSSPEAKER_5POINT1: return 5;
    case DSSPEAKER_7POINT1: return 6;
    default: return 1;
  }
}

std::uint32_t AudSpeakerConfigFromMode(std::int32_t mode) {
  switch (mode) {
    case 2: return DSSPEAKER_MONO;
    case 3: return DSSPEAKER_HEADPHONE;
    case 4: return DSSPEAKER_SURROUND;
    case 5: return DSSPEAKER_5POINT1;
    case 6: return DSSPEAKER_7POINT1;
    default: return DSSPEAKER_STEREO;
  }
}

// The sum is formed in 32 bits and then limited, so loud passages clip instead of wrapping: 30000
// + 10000 gives 32767. The lower limit is -32767, so -32768 with a silent wet signal comes out one
// step higher.
std::int16_t AudMixDryWet(std::int32_t dry, std::int32_t wet) {
  return static_cast<std::int16_t>(std::clamp(dry + wet, -32767, 32767));
}

// The old stream is stopped before the new client is looked at, so a refused client leaves the
// output without a stream. Returns 1 on success or for a null client, 0 otherwise.
std::int32_t AudOutputSetStreamClient(AudInstance* output, const AudStreamClient* client) {
  AudOutputBody* const body = OutputBody(output);
  OutputStopStreaming(body);
  if (!client) return 1;
  const std::uint32_t block = client->m_u32BlockBytes;
  // The buffer holds two blocks, so the upper bound keeps 2 * block within a signed 32-bit range.
  if (block == 0 || !client->m_pfnCallback || block > 0x7FFFFFFFu / 2) {
    PC_LOG(Error, "audio", "output: a stream client with a block of %u bytes", block);
    return 0;
  }
  const std::uint32_t flags = body->m_Flags.load();
  const bool effects = (flags & kAudOutputSoftwareEffects) != 0;
  const std::uint32_t rate = body->m_u32SampleRate;
  const std::uint32_t bits = body->m_u16Bits;
  // The reverb wants about 160 ms of signal at once: shorter blocks gather in a ring first.
  const std::uint32_t latencyBytes = static_cast<std::uint32_t>(bits / 8 * rate * 0.16);
  if (effects && block < latencyBytes) {
    // Rounds to whole blocks above the latency, so a block never straddles the ring's end. At
    // 48000 Hz and 16 bits the latency is 15360 bytes; a block of 4096 gives (4096 + 15360) / 4096
    // = 4 blocks, or 16384 bytes. Zeroed memory makes the first pass mix in silence.
    body->m_u32RingBytes = block * ((block + latencyBytes) / block);
    body->m_pRing = static_cast<std::uint8_t*>(AudAllocZeroed(1, body->m_u32RingBytes, kOutputHint));
    if (!body->m_pRing) {
      OutputReleaseStreaming(body);
      return 0;
    }
  }
  const AudFormat format = AudPcmFormatOf(rate, static_cast<std::uint8_t>(bits), 2, 2 * block);
  std::uint32_t caps = DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE | DSBCAPS_GETCURRENTPOSITION2;
  if (flags & kAudOutputNormalCooperation) caps |= DSBCAPS_GLOBALFOCUS;
  bool ok = AudCreateSecondaryBuffer(body->m_pDevice, &format, 0, 0, caps, &body->m_Stream) != 0;
  if (ok && effects) {
    const AudFormat effectFormat = AudPcmFormatOf(rate, static_cast<std::uint8_t>(bits), 2, 0);
    body->m_bHasEffect = AudEffectCreate(GUID_DSFX_STANDARD_I3DL2REVERB, &effectFormat, &body->m_Effect) != nullptr;
    ok = body->m_bHasEffect;
  }
  if (ok) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    ok = SUCCEEDED(body->m_Stream.m_pBuffer->Lock(0, 2 * block, &first, &firstBytes, &second, &secondBytes, 0));
    if (ok) {
      // Silence is 0 for signed 16-bit samples but the midpoint 0x80 for unsigned 8-bit ones. The
      // lock covers the whole buffer from offset 0, so there is no second part to fill.
      std::memset(first, bits == 8 ? 0x80 : 0, firstBytes);
      ok = SUCCEEDED(body->m_Stream.m_pBuffer->Unlock(first, firstBytes, second, secondBytes));
    }
  }
  if (ok) ok = SUCCEEDED(body->m_Stream.m_pBuffer->SetCurrentPosition(0)) &&
               SUCCEEDED(body->m_Stream.m_pBuffer->Play(0, 0, DSBPLAY_LOOPING));
  if (ok) {
    // Client, size, cursor and semaphore must be in place before the thread starts, as
    // AudOutputRefill and the thread's end use them.
    body->m_Client = *client;
    body->m_u32BufferBytes = 2 * block;
    body->m_u32WriteCursor = 0;
    ok = AudSemaphoreCreate(&body->m_StopSemaphore, 0, 1) != 0;
  }
  // Under a frame clock, with a device that agrees to be stepped, no thread is started:
  // AudOutputRefill then has to be called from outside.
  if (ok && os::FrameClockMilliseconds() != 0 && dsound::StepByHand(body->m_pDevice)) {
    body->m_bStepped = true;
    body->m_u64SteppedMs = 0;
    body->m_u64SteppedFrames = 0;
    g_SteppedOutputs.fetch_add(1, std::memory_order_acq_rel);
  } else if (ok) {
    AudThreadInit(&body->m_Thread, OutputThreadMain, os::THREAD_PRIORITY_TIME_CRITICAL, 4096);
    ok = AudThreadStart(&body->m_Thread, body) != nullptr;
  }
  if (!ok) {
    PC_LOG(Error, "audio", "output: the streaming buffer did not start");
    OutputReleaseStreaming(body);
    return 0;
  }
  return 1;
}

// Does nothing for a stepped stream, which has no thread. The stop bit is cleared after the join:
// earlier, the thread could miss the request and run on; left set, the next thread would quit at
// once.
void AudOutputStopThread(AudOutputBody* body) {
  if (body->m_Thread.m_pHandle == nullptr) return;
  body->m_Flags.fetch_or(kAudOutputStopRequest, std::memory_order_release);
  AudSemaphoreTake(&body->m_StopSemaphore);
  AudThreadJoin(&body->m_Thread);
  body->m_Flags.fetch_and(~kAudOutputStopRequest, std::memory_order_release);
}

void AudOutputRefill(AudOutputBody* body) {
  IDirectSoundBuffer* const buffer = body->m_Stream.m_pBuffer;
  const std::uint32_t h = body->m_Client.m_u32BlockBytes;
  if (!buffer || h == 0) return;
  DWORD play = 0, write = 0;
  if (FAILED(buffer->GetCurrentPosition(&play, &write))) return;
  const bool effects = (body->m_Flags.load(std::memory_order_acquire) & kAudOutputSoftwareEffects) != 0;
  // Rounds the play position down to its block. With blocks of 4096, a position of 5000 gives
  // 4096: a write cursor at 0 then refills the first block and moves to 4096, where the loop ends.
  // The block being played is thus never written.
  const std::uint32_t playing = play / h * h;
  while (body->m_u32WriteCursor != playing) {
    const AudStreamBuffers* const buffers = body->m_Client.m_pfnCallback(body->m_Client.m_pUser);
    // With no data the cursor stays put, so the next refill asks again for the same block.
    if (!buffers || buffers->m_u32Count == 0) break;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (FAILED(buffer->Lock(body->m_u32WriteCursor, h, &first, &firstBytes, &second, &secondBytes, 0))) break;
    const auto* dry = static_cast<const std::uint8_t*>(buffers->m_ppBuffers[0]);
    // Maps an offset within the block to the locked memory, which DirectSound may hand out in two
    // parts when a range wraps.
    auto region = [&](std::uint32_t at) -> std::uint8_t* {
      return at < firstBytes ? static_cast<std::uint8_t*>(first) + at
                             : static_cast<std::uint8_t*>(second) + (at - firstBytes);
    };
    if (!effects || buffers->m_u32Count < 2 || !body->m_bHasEffect) {
      std::memcpy(first, dry, firstBytes);
      if (second && secondBytes) std::memcpy(second, dry + firstBytes, secondBytes);
    } else {
      auto* send = static_cast<std::uint8_t*>(buffers->m_ppBuffers[1]);
      const std::uint8_t* wet = send;
      if (body->m_pRing) {
        // The ring holds the processed wet signal of the previous pass at the
        // write offset: take it, then leave this block's send in its place.
        std::uint8_t* const slot = body->m_pRing + body->m_u32RingWrite;
        // Works on 16-bit samples; the test on at + 1 leaves out a last odd byte.
        for (std::uint32_t at = 0; at + 1 < h; at += 2) {
          std::int16_t d, w, in;
          std::memcpy(&d, dry + at, 2);
          std::memcpy(&w, slot + at, 2);
          std::memcpy(&in, send + at, 2);
          const std::int16_t mixed = AudMixDryWet(d, w);
          std::memcpy(region(at), &mixed, 2);
          std::memcpy(slot + at, &in, 2);
        }
        body->m_u32RingWrite += h;
        // The full ring is processed in place, and its result is mixed out during the next pass.
        // The wet signal therefore trails the dry one by one ring: 16384 bytes of 16-bit stereo at
        // 48000 Hz are about 85 ms.
        if (body->m_u32RingWrite >= body->m_u32RingBytes) {
          AudEffectProcess(&body->m_Effect, body->m_pRing, body->m_pRing, body->m_u32RingBytes);
          body->m_u32RingWrite = 0;
        }
      } else {
        // The block is long enough to process directly. This overwrites the client's send buffer,
        // and wet points at that same memory.
        AudEffectProcess(&body->m_Effect, send, send, h);
        for (std::uint32_t at = 0; at + 1 < h; at += 2) {
          std::int16_t d, w;
          std::memcpy(&d, dry + at, 2);
          std::memcpy(&w, wet + at, 2);
          const std::int16_t mixed = AudMixDryWet(d, w);
          std::memcpy(region(at), &mixed, 2);
        }
      }
    }
    buffer->Unlock(first, firstBytes, second, secondBytes);
    body->m_u32WriteCursor = (body->m_u32WriteCursor + h) % body->m_u32BufferBytes;
  }
}

bool AudOutputIsStepped(const AudInstance* output) {
  return output != nullptr && output->m_pBody != nullptr && static_cast<const AudOutputBody*>(output->m_pBody)->m_bStepped;
}

bool AudAnyOutputStepped() { return g_SteppedOutputs.load(std::memory_order_acquire) != 0; }

// The old array is read here one last time, so it must still be valid. A handle that is also in
// the new list is told as well, and a null list leaves none active.
void AudSetActiveHandles(const AudHandleList* list) {
  // The handles given up are told they are no longer active (their parameter 6).
  for (std::uint32_t i = 0; i < Outputg_Active.m_u32Count; ++i) {
    AudValue zero{};
    if (Outputg_Active.m_ppHandles[i]) AudSetParameterValue(Outputg_Active.m_ppHandles[i], 6, 1, zero);
  }
  Outputg_Active.m_ppHandles = list ? list->m_ppHandles : nullptr;
  Outputg_Active.m_u32Count = list ? list->m_u32Count : 0;
}

AudHandle* AudFirstIdleHandle() {
  for (std::uint32_t i = 0; i < Outputg_Active.m_u32Count; ++i) {
    AudHandle* const handle = Outputg_Active.m_ppHandles[i];
    std::int32_t ok = 0;
    // The handle counts as idle when the parameter reads 0 and the read itself succeeded; ok is
    // tested after the call has filled it. The first match in list order wins.
    if (handle && AudGetParameterValue(handle, 6, 1, &ok).m_u32 == 0 && ok) return handle;
  }
  return nullptr;
}
