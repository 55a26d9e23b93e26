/*
 * Implements the voices that a buffer streamer mixes in software, and registers their type with
 * the engine. Setters, play and attach leave values, states and change flags in the voice body.
 * The pre-update then applies them in a fixed order: new wave, step, 3D factors, gains and ramps,
 * and last the change of state. Init and destroy link a voice into and out of its streamer's list.
 * A streamer that goes first nulls m_pStreamer in its voices, which pre-update, attach and destroy
 * test before touching it. The buffer streamer type must exist before registration, and
 * registration must precede creation.
 */
#include "audio/aud/software_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/class_makers.h"
#include "audio/aud/memory.h"
#include "audio/aud/wave.h"
#include "core/math/math_convert.h"
#include "platform/os/log.h"

const AudGuid kAudSoftwareVoiceTypeId{0x85510C74, 0x6396, 0x476B, {0x8D, 0x9E, 0x8E, 0x07, 0xAF, 0x50, 0xDE, 0x74}};

namespace {

constexpr std::uint32_t kSoftTypeHint = kAudHintObject | kAudModuleVoices;

AudType g_SoftType{};
bool g_bSoftTypeMade = false;
// Kept apart from the type flag, since the type can go away with its parent while the class still
// waits for AudSoftwareVoiceUnregister to release it.
bool g_bSoftClassMade = false;

AudSoftwareVoice* SoftBody(AudInstance* instance) { return static_cast<AudSoftwareVoice*>(instance->m_pBody); }

bool SoftPositional(const AudWave* wave) { return wave != nullptr && (wave->m_u32Flags & kAudWavePositional) != 0; }

// The parent is the streamer instance given to AudSoftwareVoiceCreate. Its sample rate serves as
// the frequency until a wave brings its own. The body memory exists already, so the voice is
// constructed in place.
AudInstance* SoftInitVoice(AudInstance* instance, AudInstance* parent, void*, AudAllocator, void*) {
  auto* const streamer = static_cast<AudBufferStreamer*>(parent->m_pBody);
  AudSoftwareVoice* const v = new (instance->m_pBody) AudSoftwareVoice{};
  v->m_State.store(kAudVoiceStopped);
  v->m_fFrequency = static_cast<float>(streamer->m_u32SampleRate);
  v->m_fPitch = 1.0f;
  v->m_fVolume = 1.0f;
  v->m_fSend = 1.0f;
  v->m_fDistanceGain = 1.0f;
  v->m_fMinDistance = 1.0f;
  v->m_fMaxDistance = 10000.0f;
  v->m_i32Left = v->m_i32Right = v->m_i32Send = 255;
  v->m_pScratch = reinterpret_cast<std::int16_t*>(streamer->m_pBlock);
  v->m_pStreamer = streamer;
  // Linking comes last: once in the list the voice can be met by the mixer, so its fields must
  // hold their start values by then.
  AudSemaphoreTake(&streamer->m_VoiceLock);
  AudLinkInsertAfter(&streamer->m_Voices, &v->m_Link);
  AudSemaphoreGive(&streamer->m_VoiceLock);
  return instance;
}

void SoftDestroyVoice(AudInstance* instance, AudAllocator, void*) {
  AudSoftwareVoice* const v = SoftBody(instance);
  if (v->m_pStreamer == nullptr) return;  // its streamer went first and let it go
  AudSemaphoreTake(&v->m_pStreamer->m_VoiceLock);
  AudLinkRemove(&v->m_Link);
  AudSemaphoreGive(&v->m_pStreamer->m_VoiceLock);
  // Attach takes the same semaphore itself, so it is called only after the semaphore has been
  // given back.
  AudSoftwareVoiceAttachWave(instance, nullptr);
  v->m_pScratch = nullptr;
}

// Step 2 of the pre-update: the wave attached since the last one takes effect.
void SoftTakeNewWave(AudSoftwareVoice* v) {
  std::uint32_t flags = v->m_Flags.load(std::memory_order_relaxed);
  AudWave* const wave = v->m_pWave;
  if (wave != nullptr) {
    const AudFormat& stored = wave->m_Stored;
    // AudSoftwareVoiceAttachWave lets through only 16-bit mono or stereo, so a frame is 2 or 4
    // bytes and the division below is never by zero. 176400 bytes of stereo give 176400 / 4 =
    // 44100 frames.
    const std::uint32_t frameBytes = stored.m_u8Bits / 8u * stored.m_u8Channels;
    if (!(flags & kAudSoftPositionSet)) v->m_Position64.store(0, std::memory_order_relaxed);
    // A loop start meant for the new wave has to be set after this pre-update, as an earlier one
    // is overwritten here.
    v->m_LoopStart.store(0, std::memory_order_relaxed);
    v->m_u32End = stored.m_u32Size / frameBytes;
    v->m_pSource = AudMemoryWaveSamples(wave);
    v->m_u8Channels = stored.m_u8Channels;
    // Attach lowers kAudSoftStep, so finding it raised means a frequency was set after the attach,
    // and that one wins over the wave's rate. Otherwise the wave's rate is taken and the flag
    // raised, so that the step follows in the same pre-update.
    if (!(flags & kAudSoftStep)) {
      v->m_fFrequency = static_cast<float>(stored.m_u32Rate);
      v->m_Flags.fetch_or(kAudSoftStep, std::memory_order_relaxed);
    }
  }
  v->m_Flags.fetch_and(~kAudSoftNewWave, std::memory_order_relaxed);
}

// Stages feed later ones: a new wave raises the step flag, the 3D stage raises the gains flag, and
// a start aims its ramps at the finished gains. In another order a change would arrive one
// pre-update late, or a start would ramp toward old gains.
AudInstance* SoftPreUpdateVoice(AudInstance* instance) {
  AudSoftwareVoice* const v = SoftBody(instance);
  if (v->m_pStreamer == nullptr) return instance;
  if (v->m_Flags.load(std::memory_order_relaxed) == 0 && v->m_State.load(std::memory_order_relaxed) == kAudVoiceStopped)
    return instance;
  if (v->m_Flags.load(std::memory_order_relaxed) & kAudSoftNewWave) SoftTakeNewWave(v);
  if (v->m_Flags.load(std::memory_order_relaxed) & kAudSoftStep) {
    AudSoftwareVoiceComputeStep(v);
    v->m_Flags.fetch_and(~kAudSoftStep, std::memory_order_relaxed);
  }
  // The gains include the streamer's volume, so recomputing them here picks up a change of that
  // volume even when the gains flag is down.
  if (v->m_Flags.load(std::memory_order_relaxed) & kAudSoftPanSet) AudSoftwareVoiceComputeGains(v);
  AudBufferStreamer* const streamer = v->m_pStreamer;
  // These factors are computed afresh each time, which is why the setters of position, velocity
  // and distances raise no flag. The result also replaces a pan set by hand.
  if (v->m_pWave != nullptr && streamer->m_pListener != nullptr && SoftPositional(v->m_pWave)) {
    const AudSource3D source{v->m_Position, v->m_Velocity, v->m_fMinDistance, v->m_fMaxDistance};
    float out[6] = {};
    AudListenerCompute3D(static_cast<const AudListenerBody*>(streamer->m_pListener->m_pBody), &source, out,
                         streamer->m_i32SpeakerMode);
    v->m_fDistanceGain = out[kAud3DGain];
    v->m_fPitch = out[kAud3DDoppler];
    // Maps 0..1 onto -1..1: 0.75 becomes a pan of 0.5.
    v->m_fPan = 2.0f * out[kAud3DLeftRight] - 1.0f;
    AudSoftwareVoiceComputeStep(v);
    v->m_Flags.fetch_or(kAudSoftGains, std::memory_order_relaxed);
  }
  if (v->m_Flags.load(std::memory_order_relaxed) & kAudSoftGains) {
    AudSoftwareVoiceComputeGains(v);
    v->m_Flags.fetch_and(~kAudSoftGains, std::memory_order_relaxed);
  }
  const std::uint32_t state = v->m_State.load(std::memory_order_relaxed);
  if (state == kAudVoiceStarting) {
    // The step and gains of this pre-update stay; the factors wait for the next.
    v->m_fPitch = 1.0f;
    v->m_fDistanceGain = 1.0f;
    // AudGainRampSet works from the ramp's current values, so zeroing them first makes the voice
    // rise from silence: a left gain of 255 gives 255 * 256 / 64 = 1020 per frame.
    AudGainRampReset(&v->m_Ramp);
    AudGainRampReset(&v->m_SendRamp);
    AudGainRampSet(&v->m_Ramp, v->m_i32Left, v->m_i32Right);
    AudGainRampSet(&v->m_SendRamp, v->m_i32Send, v->m_i32Send);
    v->m_State.store(kAudVoicePlaying, std::memory_order_relaxed);
  } else if (state == kAudVoiceStopping) {
    v->m_State.store(kAudVoiceStopped, std::memory_order_relaxed);
    // A stop rewinds to the first frame, unless a position was set since the last pre-update; that
    // one is kept for the next start.
    if (!(v->m_Flags.load(std::memory_order_relaxed) & kAudSoftPositionSet))
      v->m_Position64.store(0, std::memory_order_relaxed);
  }
  // Lowered last, because both the new-wave stage and the stop stage test it.
  v->m_Flags.fetch_and(~kAudSoftPositionSet, std::memory_order_relaxed);
  return instance;
}

// ---- Parameters ----------------------------------------------------------------

AudInstance* SoftSetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudSoftwareVoiceSet(instance, index, value);
  return instance;
}

// Get and set indexes agree up to 11. At 12 the get side has an extra value, whether a
// non-positional wave is attached, so the send level is set at 12 but read at 13. An unknown index
// writes nothing and returns null.
AudInstance* SoftGetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudSoftwareVoice* const v = SoftBody(instance);
  switch (index) {
    case 0: AudParameterWrite(value, v->m_LoopStart.load(std::memory_order_relaxed)); break;
    case 1: AudParameterWrite(value, v->m_Position); break;
    case 2: AudParameterWrite(value, v->m_Velocity); break;
    case 3: AudParameterWrite(value, v->m_fMinDistance); break;
    case 4: AudParameterWrite(value, v->m_fMaxDistance); break;
    case 5: AudParameterWrite(value, v->m_fFrequency); break;
    case 6: AudParameterWrite(value, v->m_fVolume); break;
    // A voice that still waits for its pre-update counts as playing, so this reads 1 straight
    // after a play and 0 straight after a stop.
    case 7: {
      const std::uint32_t state = v->m_State.load(std::memory_order_relaxed);
      AudParameterWrite<std::uint32_t>(value, state == kAudVoiceStarting || state == kAudVoicePlaying ? 1 : 0);
      break;
    }
    case 8: AudParameterWrite(value, AudSoftwareVoiceGetPosition(instance)); break;
    case 9: AudParameterWrite<std::uint32_t>(value, (v->m_Flags.load(std::memory_order_relaxed) & kAudSoftLooping) ? 1 : 0); break;
    case 10: AudParameterWrite(value, v->m_pWave); break;
    case 11: AudParameterWrite(value, v->m_fPan); break;
    case 12: AudParameterWrite<std::uint32_t>(value, v->m_pWave != nullptr && !SoftPositional(v->m_pWave) ? 1 : 0); break;
    case 13: AudParameterWrite(value, v->m_fSend); break;
    default: return nullptr;
  }
  return instance;
}

// Value types of the two tables, in the class's order.
const AudGuid* const kSetTypes[13] = {&kAudValueInt32,   &kAudValueBytes12, &kAudValueBytes12, &kAudValueFloat32,
                                      &kAudValueFloat32, &kAudValueFloat32, &kAudValueFloat32, &kAudValueBoolean,
                                      &kAudValueUInt32,  &kAudValueBoolean, &kAudValuePointer, &kAudValueFloat32,
                                      &kAudValueFloat32};
// Each entry has to name the type that the same case of SoftGetHandler writes.
const AudGuid* const kGetTypes[14] = {&kAudValueInt32,   &kAudValueBytes12, &kAudValueBytes12, &kAudValueFloat32,
                                      &kAudValueFloat32, &kAudValueFloat32, &kAudValueFloat32, &kAudValueBoolean,
                                      &kAudValueUInt32,  &kAudValueBoolean, &kAudValuePointer, &kAudValueFloat32,
                                      &kAudValueBoolean, &kAudValueFloat32};
AudParameterEntry g_aSoftSet[13];
AudParameterEntry g_aSoftGet[14];

// The entries carry the class's own parameter ids, so the binding matches them one to one.
bool SoftFillTables(AudInterfaceClass* interfaceClass) {
  // Ids and value types are paired by index alone, so the class's tables must keep the order of
  // the two type arrays.
  for (std::uint32_t i = 0; i < 13; ++i)
    g_aSoftSet[i] = AudParameterEntry{{{interfaceClass->m_pSetTable[i].m_Identity.m_pId, nullptr, 0}, {kSetTypes[i], 1}},
                                  SoftSetHandler};
  for (std::uint32_t i = 0; i < 14; ++i)
    g_aSoftGet[i] = AudParameterEntry{{{interfaceClass->m_pGetTable[i].m_Identity.m_pId, nullptr, 0}, {kGetTypes[i], 1}},
                                  SoftGetHandler};
  return true;
}

std::int32_t g_aSoftSqrtTable[256];
bool g_bSoftSqrtTableMade = false;

// Entries 0..127 serve even exponents (y from 1 to below 2), entries 128..255 odd ones (y from 2
// to below 4). Each holds the root's fraction in steps of 1/128, rounded down: entry 128 is
// floor(0.41421 * 128) = 53. The largest is 127, so an entry fits the top seven mantissa bits.
void SoftMakeSqrtTable() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    const double y = i < 128 ? 1.0 + i / 128.0 : 2.0 * (1.0 + (i - 128) / 128.0);
    g_aSoftSqrtTable[i] = static_cast<std::int32_t>(std::floor((std::sqrt(y) - 1.0) * 128.0));
  }
  g_bSoftSqrtTableMade = true;
}

}  // namespace

// Halves the exponent and looks up the mantissa. For 0.5 the exponent is -1, which is odd, so
// entry 128 gives 53 and the result is 0.5 * (1 + 53 / 128) = 0.70703. The sign bit is ignored.
// The first call builds the table.
float AudTableSqrt(float x) {
  if (!g_bSoftSqrtTableMade) SoftMakeSqrtTable();
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  if ((bits & 0x7FFFFFFFu) == 0) return 0.0f;
  const std::int32_t e = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127;
  const std::uint32_t m = bits & 0x7FFFFF;
  const std::uint32_t i = (e & 1) ? (m >> 16) + 128 : m >> 16;
  // The shift rounds down, so -3 becomes -2; the factor of two left over by an odd exponent is
  // already in the table's upper half.
  const std::uint32_t exponent = static_cast<std::uint32_t>((e >> 1) + 127) & 0xFF;
  const std::uint32_t result = exponent << 23 | static_cast<std::uint32_t>(g_aSoftSqrtTable[i]) << 16;
  float out;
  std::memcpy(&out, &result, sizeof(out));
  return out;
}

// Shares the coarseness of AudTableSqrt and can come out about one percent short. The vector (3,
// 4, 0) sums to 25 and gives exactly 5.
void AudVectorLength(float* out, const AudVector* v) {
  const float sum = v->m_fX * v->m_fX + v->m_fY * v->m_fY + v->m_fZ * v->m_fZ;
  *out = sum == 0.0f ? 0.0f : AudTableSqrt(sum);
}

// Plans the way from the current values to the targets, which are first scaled by 256: from 0 to
// 180 is 46080 / 64 = 720 per frame. The division drops its remainder, so a ramp can end up to
// 63/256 of a unit off, and a smaller gap on both sides starts no ramp.
void AudGainRampSet(AudGainRamp* ramp, std::int32_t left, std::int32_t right) {
  const std::int64_t l = (std::int64_t{left} * 256 - ramp->m_i32Left) / kAudGainRampFrames;
  const std::int64_t r = (std::int64_t{right} * 256 - ramp->m_i32Right) / kAudGainRampFrames;
  ramp->m_i32LeftStep = static_cast<std::int32_t>(l);
  ramp->m_i32RightStep = static_cast<std::int32_t>(r);
  ramp->m_u32Frames = (l != 0 || r != 0) ? kAudGainRampFrames : 0;
}

void AudGainRampReset(AudGainRamp* ramp) { *ramp = AudGainRamp{}; }

void AudSoftwareVoiceReleaseAll(AudBufferStreamer* streamer) {
  AudSemaphoreTake(&streamer->m_VoiceLock);
  while (!AudLinkEmpty(&streamer->m_Voices)) {
    // The head is looked up anew each round because it is unlinked at once. The link sits inside
    // the voice, so the macro steps back from it to the voice.
    AudSoftwareVoice* const v = AUD_CONTAINER(AudSoftwareVoice, m_Link, streamer->m_Voices.m_pNext);
    AudLinkRemove(&v->m_Link);
    v->m_pStreamer = nullptr;
    v->m_pScratch = nullptr;
    v->m_State.store(kAudVoiceStopped, std::memory_order_relaxed);
  }
  AudSemaphoreGive(&streamer->m_VoiceLock);
}

// Needs a voice that still has its streamer. 44100 Hz on a 48000 Hz streamer gives 0xEB333333, and
// clearing the low 16 bits leaves 0xEB330000, a fraction in steps of 1/65536. A streamer rate of 0
// gives a step of 0.
void AudSoftwareVoiceComputeStep(AudSoftwareVoice* v) {
  const std::int32_t n = FloatToInt32(v->m_fPitch * v->m_fFrequency);
  const std::uint32_t rate = v->m_pStreamer->m_u32SampleRate;
  const std::uint64_t step = rate != 0 ? (std::uint64_t{static_cast<std::uint32_t>(n)} << 32) / rate : 0;
  v->m_u64Step = step & ~std::uint64_t{0xFFFF};
}

void AudSoftwareVoiceComputeGains(AudSoftwareVoice* v) {
  const float g = v->m_pStreamer->m_fVolume * v->m_fDistanceGain * v->m_fVolume;
  // Pans outside -1..1 would take the root of a negative number: the gains use it clamped.
  const float pan = std::clamp(v->m_fPan, -1.0f, 1.0f);
  // Roots of d and 1 - d keep the summed power of both sides about level across the pan. In the
  // centre d is 0.5, so a product of 1 gives 0.70703 * 255, or 180, on each side; a pan of 1 gives
  // 0 and 255.
  const float d = pan * 0.5f + 0.5f;
  const float sa = AudTableSqrt(1.0f - d);
  const float sb = AudTableSqrt(d);
  v->m_i32Left = FloatToInt32(sa * g * 255.0f);
  v->m_i32Right = FloatToInt32(sb * g * 255.0f);
  v->m_i32Send = FloatToInt32(v->m_fSend * 255.0f);
  AudGainRampSet(&v->m_Ramp, v->m_i32Left, v->m_i32Right);
  AudGainRampSet(&v->m_SendRamp, v->m_i32Send, v->m_i32Send);
}

AudSoftwareVoice* AudSoftwareVoiceBody(AudInstance* voice) { return SoftBody(voice); }

// The request waits for the next pre-update. Playing a voice that already plays keeps its position
// but ramps it up from silence again.
std::uint32_t AudSoftwareVoicePlay(AudInstance* voice, std::uint32_t play) {
  const std::uint32_t state = play != 0 ? kAudVoiceStarting : kAudVoiceStopping;
  SoftBody(voice)->m_State.store(state, std::memory_order_relaxed);
  return state;
}

std::uint32_t AudSoftwareVoiceGetPosition(AudInstance* voice) {
  return static_cast<std::uint32_t>(SoftBody(voice)->m_Position64.load(std::memory_order_relaxed) >> 32);
}

// A refused wave leaves the previous one attached. Null detaches, and a voice without a streamer
// just drops its wave.
void AudSoftwareVoiceAttachWave(AudInstance* voice, AudWave* wave) {
  AudSoftwareVoice* const v = SoftBody(voice);
  if (v->m_pStreamer == nullptr) {
    v->m_pWave = nullptr;
    return;
  }
  if (wave != nullptr) {
    const AudFormat& stored = wave->m_Stored;
    if (stored.m_u8Bits != 16 || (stored.m_u8Channels != 1 && stored.m_u8Channels != 2) ||
        AudMemoryWaveSamples(wave) == nullptr) {
      PC_LOG(Error, "audio", "software voice: a wave of %u bits, %u channels is not attached", stored.m_u8Bits,
             stored.m_u8Channels);
      return;
    }
  }
  AudSemaphoreTake(&v->m_pStreamer->m_VoiceLock);
  v->m_pWave = wave;
  // Forgets a frequency set before the attach, so that SoftTakeNewWave can tell it from one set
  // afterwards.
  v->m_Flags.fetch_and(~kAudSoftStep, std::memory_order_relaxed);
  v->m_Flags.fetch_or(kAudSoftNewWave, std::memory_order_relaxed);
  AudSemaphoreGive(&v->m_pStreamer->m_VoiceLock);
}

void AudSoftwareVoiceSet(AudInstance* voice, std::uint32_t index, const void* value) {
  AudSoftwareVoice* const v = SoftBody(voice);
  switch (index) {
    case 0: v->m_LoopStart.store(AudParameterRead<std::int32_t>(value), std::memory_order_relaxed); break;
    case 1: v->m_Position = AudParameterRead<AudVector>(value); break;
    case 2: v->m_Velocity = AudParameterRead<AudVector>(value); break;
    case 3: v->m_fMinDistance = AudParameterRead<float>(value); break;
    case 4: v->m_fMaxDistance = AudParameterRead<float>(value); break;
    case 5:
      v->m_fFrequency = AudParameterRead<float>(value);
      v->m_Flags.fetch_or(kAudSoftStep, std::memory_order_relaxed);
      break;
    case 6:
      v->m_fVolume = AudParameterRead<float>(value);
      v->m_Flags.fetch_or(kAudSoftGains, std::memory_order_relaxed);
      break;
    case 7: AudSoftwareVoicePlay(voice, AudParameterRead<std::uint32_t>(value)); break;
    // Whole frames go in the upper 32 bits with a zero fraction. The flag shields the position
    // from the rewinds of a new wave or a stop in the next pre-update.
    case 8:
      v->m_Position64.store(std::uint64_t{AudParameterRead<std::uint32_t>(value)} << 32, std::memory_order_relaxed);
      v->m_Flags.fetch_or(kAudSoftPositionSet, std::memory_order_relaxed);
      break;
    case 9:
      if (AudParameterRead<std::uint32_t>(value) != 0)
        v->m_Flags.fetch_or(kAudSoftLooping, std::memory_order_relaxed);
      else
        v->m_Flags.fetch_and(~kAudSoftLooping, std::memory_order_relaxed);
      break;
    // Here the value is itself the wave pointer, not the address of one.
    case 10: AudSoftwareVoiceAttachWave(voice, static_cast<AudWave*>(const_cast<void*>(value))); break;
    case 11:
      v->m_fPan = AudParameterRead<float>(value);
      v->m_Flags.fetch_or(kAudSoftPanSet, std::memory_order_relaxed);
      break;
    case 12:
      v->m_fSend = AudParameterRead<float>(value);
      v->m_Flags.fetch_or(kAudSoftGains, std::memory_order_relaxed);
      break;
    default: break;
  }
}

AudType* AudSoftwareVoiceRegister() {
  if (g_bSoftTypeMade) return &g_SoftType;
  AudType* const parent = AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr);
  if (parent == nullptr) return nullptr;
  AudType* const type = AudCreateType(parent, 4 | 8, &g_SoftType, nullptr, nullptr, kSoftTypeHint);
  if (type == nullptr) return nullptr;
  // Set before the remaining steps, since only the destroy hook installed below lowers it again.
  g_bSoftTypeMade = true;
  AudSetIdentity(&type->m_Identity, &kAudSoftwareVoiceTypeId, nullptr);
  type->m_u16InstancesPerBlock = 8;
  type->m_pfnInstanceInit = SoftInitVoice;
  type->m_pfnPreUpdate = SoftPreUpdateVoice;
  type->m_pfnInstanceDestroy = SoftDestroyVoice;
  // The record is static: the engine's stop may destroy it with its parent.
  type->m_pfnTypeDestroy = [](AudType*) { g_bSoftTypeMade = false; };
  AudInterfaceClass* const interfaceClass = AudMakeSoftwareVoiceClass();
  if (interfaceClass != nullptr) g_bSoftClassMade = true;
  // The order counts: the tables copy their ids from the class, and the type needs its parameters
  // before it is bound.
  if (interfaceClass == nullptr || !SoftFillTables(interfaceClass) || AudSetTypeBody<AudSoftwareVoice>(type, 0) == nullptr ||
      AudSetTypeParameters(type, g_aSoftSet, 13, g_aSoftGet, 14) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    if (g_bSoftClassMade) AudReleaseSoftwareVoiceClass();
    g_bSoftClassMade = false;
    return nullptr;
  }
  return type;
}

// The class goes first. If its release is refused, the type stays registered and the call can be
// repeated.
std::int32_t AudSoftwareVoiceUnregister() {
  if (g_bSoftClassMade) {
    if (AudReleaseSoftwareVoiceClass() == 0) return 0;
    g_bSoftClassMade = false;
  }
  if (g_bSoftTypeMade) AudDestroyType(&g_SoftType);
  return 1;
}

AudInstance* AudSoftwareVoiceCreate(AudInstance* streamer, std::uint32_t instanceFlags, AudAllocator allocator,
                                    void* allocatorData) {
  if (!g_bSoftTypeMade || streamer == nullptr) return nullptr;
  const AudInstanceRequest request{&g_SoftType, streamer, instanceFlags, nullptr, allocator, allocatorData};
  return AudCreateInstance(&request);
}
