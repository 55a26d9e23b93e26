/*
 * Plays a sound on one of two paths: a DirectSound buffer duplicated from its wave, or a software
 * voice of the output's streamer. Setters store a value and raise a change flag, and
 * AudVoiceCommit, run at creation and on each post-update of the type, pushes the flagged values
 * to the path in use. Play, loop and position also go to a software voice at once, without waiting
 * for the commit. The second half is a codec that keeps a wave's samples either in a memory wave
 * or in a static buffer, the two forms AudVoiceAttachWave can use. The voice type and the codec
 * both hang on the DirectSound output type, so that must exist before either is registered.
 */
#include "audio/aud/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/aud/axes.h"
#include "audio/aud/class_makers.h"
#include "audio/aud/memory.h"
#include "audio/aud/output.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "core/math/math_convert.h"
#include "platform/os/log.h"
#include "platform/sound/dsound.h"

using namespace dsound;

const AudGuid kAudVoiceTypeId{0xBA40A87E, 0x606C, 0x4CA2, {0x95, 0xCC, 0x0B, 0x61, 0x41, 0xEB, 0xC7, 0xBC}};

namespace {

constexpr std::uint32_t kVoiceTypeHint = kAudHintObject | kAudModuleVoices;
constexpr const char* kVoiceLog = "audio";

const GUID kVoiceZoomFxSet = {0xCD5368E0, 0x3450, 0x11D3, {0x8B, 0x6E, 0x00, 0x10, 0x5A, 0x9B, 0x7B, 0xBC}};
// VoiceSendReverb picks one of the three source sets below by the output's reverb kind.
const GUID kVoiceI3DL2SourceSet = {0xDA0F0521, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
const GUID kVoiceEax1SourceSet = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kVoiceEax2SourceSet = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

// Parameter indices of the type's tables (the voice class's order).
enum : std::uint32_t {
  // The order is the index into both parameter tables, so entries cannot be moved or inserted
  // alone. kIs2D is last because it can only be read: indices 0 to 27 have setters, 0 to 28 have
  // getters.
  kConeOrientation, kInsideAngle, kOutsideAngle, kConeOutsideVolume, kZoomMacro, kBoxMin, kBoxMax, kZoomOrientation,
  kZoomFront, kZoomTop, kDirect, kObstruction, kObstructionRatio, kOcclusion, kOcclusionRatio, kReverbRecord,
  kPosition, kVelocity, kMinDistance, kMaxDistance, kFrequency, kVolume, kPlay, kPlayPosition, kLoop, kWave, kPan,
  kReverbMix, kIs2D
};

// VoiceSoftware voice set indices.
enum : std::uint32_t { kSoftPosition = 1, kSoftVelocity = 2, kSoftMin = 3, kSoftMax = 4, kSoftFrequency = 5,
                       kSoftVolume = 6, kSoftPlayPosition = 8, kSoftLoop = 9, kSoftPan = 11, kSoftSend = 12 };

AudType g_VoiceType{};
bool g_bVoiceTypeMade = false;
bool g_bVoiceClassMade = false;

AudVoice* VoiceBody(AudInstance* instance) { return static_cast<AudVoice*>(instance->m_pBody); }
// The path is settled when the voice is made and stays the same until it is destroyed, so callers
// may test it at any point between.
bool VoiceSoftware(const AudVoice* v) { return v->m_pSoftware != nullptr; }
// Loaded afresh on each call, as the flags are an atomic of the output; a caller that needs one
// consistent view keeps the result in a local.
std::uint32_t VoiceOutputFlags(const AudVoice* v) { return v->m_pOutput->m_Flags.load(); }

// The codec's per-wave area.
struct VoiceWaveStore {
  // A successful wave init fills either this or m_Buffer, not both; a null here is how the rest of
  // the code recognises a wave held in a device buffer.
  AudWave* m_pMemory;           // software mixing: the samples in a memory wave
  AudBufferInterfaces m_Buffer; // otherwise a static buffer
  // Stays 0 for a wave held in memory.
  std::uint32_t m_u32With3D;
};
AudCodec g_VoiceCodec{};
bool g_bVoiceCodecMade = false;
// Valid only for a wave of this codec, since the cast trusts the size set in m_u32WaveExtra. Test
// with VoiceIsCodecWave first when the wave comes from a caller.
VoiceWaveStore* VoiceStoreOf(AudWave* wave) { return static_cast<VoiceWaveStore*>(wave->m_pCodecExtra); }
bool VoiceIsCodecWave(const AudWave* wave) { return g_bVoiceCodecMade && wave != nullptr && wave->m_pCodec == &g_VoiceCodec; }

// Whether the attached wave's buffer has 3D: a positional wave.
bool VoiceHas3D(const AudVoice* v) {
  if (v->m_pWave == nullptr) return false;
  // A wave in a device buffer answers by how that buffer was created, not by its own positional
  // flag; a wave held in memory falls through to the flag.
  if (VoiceIsCodecWave(v->m_pWave) && VoiceStoreOf(v->m_pWave)->m_pMemory == nullptr) return VoiceStoreOf(v->m_pWave)->m_u32With3D != 0;
  return (v->m_pWave->m_u32Flags & kAudWavePositional) != 0;
}

std::uint32_t VoiceFrameBytes(const AudWave* wave) {
  // 16-bit stereo gives 16 / 8 * 2 = 4 bytes. The result is 0 without a wave, so callers check it
  // before dividing.
  return wave == nullptr ? 0 : wave->m_Stored.m_u8Bits / 8u * wave->m_Stored.m_u8Channels;
}


// Hands over the address of the value, so T has to be the exact type the software voice expects
// for that index; the loop setter names its type for this reason.
template <class T>
void VoiceSoftSetValue(AudVoice* v, std::uint32_t index, T value) {
  AudSoftwareVoiceSet(v->m_pSoftware, index, &value);
}

AudInstance* VoiceInitVoice(AudInstance* instance, AudInstance* parent, void* settingsMemory, AudAllocator allocator,
                       void* allocatorData) {
  // Missing settings count as 1, the same value VoiceDefaultSettings writes.
  const std::uint32_t settings = settingsMemory != nullptr ? AudParameterRead<std::uint32_t>(settingsMemory) : 1;
  // The body is built in place in memory the instance already owns, so it is not freed separately.
  AudVoice* const v = new (instance->m_pBody) AudVoice{};
  v->m_pOutputInstance = parent;
  v->m_pOutput = static_cast<AudOutputBody*>(parent->m_pBody);
  const std::uint32_t outputFlags = VoiceOutputFlags(v);
  const bool reverb = (outputFlags & kAudOutputReverbKinds) != 0;
  v->m_u32Flags = (settings & 0x3) | 0xE4 | kAudVoiceZoomFxChanged | (reverb ? kAudVoiceReverbChanged : 0);
  // A placeholder: the commit after a wave is attached replaces it with the wave's rate, unless a
  // frequency was set in between.
  v->m_fFrequency = 44100.0f;
  v->m_fVolume = 1.0f;
  v->m_fDistanceGain = 1.0f;
  v->m_fDoppler = 1.0f;
  v->m_Reverb.flRoomRolloffFactor = 10.0f;
  if (reverb) {
    v->m_Reverb.flDecayTime = 1.49f;
    v->m_Reverb.flDecayHFRatio = 0.83f;
    v->m_Reverb.lReflections = -2602;
    v->m_Reverb.flReflectionsDelay = 0.007f;
    v->m_Reverb.lReverb = 200;
    v->m_Reverb.flReverbDelay = 0.011f;
    v->m_Reverb.flDiffusion = 100.0f;
    v->m_Reverb.flDensity = 100.0f;
    v->m_Reverb.flHFReference = 5000.0f;
  }
  v->m_fObstructionRatio = 0.25f;
  v->m_fOcclusionRatio = 0.25f;
  v->m_fMinDistance = 1.0f;
  v->m_3D.dwSize = sizeof(DS3DBUFFER);
  v->m_3D.dwInsideConeAngle = 360;
  v->m_3D.dwOutsideConeAngle = 360;
  v->m_3D.vConeOrientation = D3DVECTOR{0.0f, 0.0f, 1.0f};
  // The same spacing the kMaxDistance setter keeps: 10000 * (1 - 0.0001) = 9999. The minimum
  // distance callers set and read is m_fMinDistance, not this one.
  v->m_3D.flMinDistance = 9999.0f;
  v->m_3D.flMaxDistance = 10000.0f;
  v->m_3D.dwMode = (settings & kAudVoiceHeadRelative) ? DS3DMODE_HEADRELATIVE : DS3DMODE_NORMAL;
  v->m_ZoomFx.m_Front = AudVector{0.0f, 0.0f, 1.0f};
  v->m_ZoomFx.m_Top = AudVector{0.0f, 1.0f, 0.0f};
  // A streamer on the output means software mixing, and this is the only place where the path is
  // chosen.
  if (v->m_pOutput->m_pStreamer != nullptr) {
    v->m_pSoftware = AudSoftwareVoiceCreate(v->m_pOutput->m_pStreamer, 0, allocator, allocatorData);
    if (v->m_pSoftware == nullptr) {
      PC_LOG(Error, kVoiceLog, "voice: its software voice was not made");
      // Null reports that the instance could not be initialised; no wave or buffer has been taken
      // by then.
      return nullptr;
    }
  }
  AudVoiceCommit(instance);
  return instance;
}

void VoiceDestroyVoice(AudInstance* instance, AudAllocator allocator, void* allocatorData) {
  AudVoice* const v = VoiceBody(instance);
  // Detaching comes first because it stops the sound and clears the wave of the software voice,
  // which must still exist for that.
  AudVoiceAttachWave(instance, nullptr);
  if (v->m_pSoftware != nullptr) AudDestroyInstance(v->m_pSoftware, allocator, allocatorData);
  v->m_pSoftware = nullptr;
}

AudInstance* VoicePostUpdateVoice(AudInstance* instance) {
  AudVoiceCommit(instance);
  return instance;
}

void VoiceDefaultSettings(void*, void* settings) { AudParameterWrite<std::uint32_t>(settings, 1); }

AudInstance* VoiceSetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVoiceSet(instance, index, value);
  return instance;
}

// Reads back stored values and undoes the unit changes and mirroring of AudVoiceSet, so a caller
// gets its own units. An unknown index returns null and leaves the value untouched.
AudInstance* VoiceGetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVoice* const v = VoiceBody(instance);
  switch (index) {
    case kConeOrientation: AudParameterWrite(value, AudVectorFromDs(v->m_3D.vConeOrientation)); break;
    case kInsideAngle: AudParameterWrite<std::uint32_t>(value, v->m_3D.dwInsideConeAngle); break;
    case kOutsideAngle: AudParameterWrite<std::uint32_t>(value, v->m_3D.dwOutsideConeAngle); break;
    case kConeOutsideVolume:
      // Turns hundredths of a decibel back into a linear factor: -2000 * 0.0005 = -1, and 10 to
      // the -1 is 0.1.
      AudParameterWrite(value, std::pow(10.0f, static_cast<float>(v->m_3D.lConeOutsideVolume) * 0.0005f));
      break;
    // Stored as a whole number of hundredths, so a value set with finer steps comes back rounded
    // to 0.01.
    case kZoomMacro: AudParameterWrite(value, static_cast<float>(v->m_ZoomFx.m_i32Macro) * 0.01f); break;
    case kBoxMin: AudParameterWrite(value, AudMirrorX(v->m_ZoomFx.m_BoxMin)); break;
    case kBoxMax: AudParameterWrite(value, AudMirrorX(v->m_ZoomFx.m_BoxMax)); break;
    case kZoomOrientation: {
      AudOrientation o{};
      o.m_Up = AudMirrorX(v->m_ZoomFx.m_Top);
      o.m_At = AudMirrorX(v->m_ZoomFx.m_Front);
      AudParameterWrite(value, o);
      break;
    }
    case kZoomFront: AudParameterWrite(value, AudMirrorX(v->m_ZoomFx.m_Front)); break;
    case kZoomTop: AudParameterWrite(value, AudMirrorX(v->m_ZoomFx.m_Top)); break;
    case kDirect: AudParameterWrite(value, v->m_i32Direct); break;
    case kObstruction: AudParameterWrite(value, v->m_i32Obstruction); break;
    case kObstructionRatio: AudParameterWrite(value, v->m_fObstructionRatio); break;
    case kOcclusion: AudParameterWrite(value, v->m_i32Occlusion); break;
    case kOcclusionRatio: AudParameterWrite(value, v->m_fOcclusionRatio); break;
    case kReverbRecord: AudParameterWrite(value, v->m_Reverb); break;
    case kPosition: AudParameterWrite(value, AudVectorFromDs(v->m_3D.vPosition)); break;
    case kVelocity: AudParameterWrite(value, AudVectorFromDs(v->m_3D.vVelocity)); break;
    // The voice's own minimum; m_3D.flMinDistance holds a value derived from the maximum.
    case kMinDistance: AudParameterWrite(value, v->m_fMinDistance); break;
    case kMaxDistance: AudParameterWrite(value, v->m_3D.flMaxDistance); break;
    case kFrequency: AudParameterWrite(value, v->m_fFrequency); break;
    case kVolume: AudParameterWrite(value, v->m_fVolume); break;
    case kPlay: AudParameterWrite<std::uint32_t>(value, AudVoiceIsPlaying(instance) ? 1 : 0); break;
    // The position found by the last commit. AudVoiceGetPosition asks the playing voice instead.
    case kPlayPosition: AudParameterWrite(value, v->m_u32Position); break;
    case kLoop: AudParameterWrite<std::uint32_t>(value, (v->m_u32Flags & kAudVoiceLoop) ? 1 : 0); break;
    case kWave: AudParameterWrite(value, v->m_pWave); break;
    case kPan: AudParameterWrite(value, v->m_fPan); break;
    case kReverbMix: AudParameterWrite(value, AudVoiceGetReverbMix(instance)); break;
    // Without a wave the answer is 0, so 0 does not by itself mean the voice is 3D.
    case kIs2D: AudParameterWrite<std::uint32_t>(value, v->m_pWave != nullptr && !VoiceHas3D(v) ? 1 : 0); break;
    default: return nullptr;
  }
  return instance;
}

AudParameterEntry g_aVoiceSet[28];
AudParameterEntry g_aVoiceGet[29];

// Pairs the id at each place of the class's tables with one shared handler, so the class must list
// its parameters in the order of the index enum above.
void VoiceFillTables(AudInterfaceClass* interfaceClass) {
  for (std::uint32_t i = 0; i < 28; ++i)
    g_aVoiceSet[i] = AudParameterEntry{interfaceClass->m_pSetTable[i], VoiceSetHandler};
  for (std::uint32_t i = 0; i < 29; ++i)
    g_aVoiceGet[i] = AudParameterEntry{interfaceClass->m_pGetTable[i], VoiceGetHandler};
}

// The software 3D computation for the buffer path.
void VoiceCompute3D(AudVoice* v, float out[6]) {
  // Uses m_fMinDistance because the device record's minimum is kept just under the maximum and
  // would give almost no attenuation range.
  const AudSource3D source{AudVectorFromDs(v->m_3D.vPosition), AudVectorFromDs(v->m_3D.vVelocity), v->m_fMinDistance,
                           v->m_3D.flMaxDistance};
  AudListenerCompute3D(static_cast<const AudListenerBody*>(v->m_pOutput->m_pListener->m_pBody), &source, out,
                       v->m_pOutput->m_i32SpeakerMode);
}

// The source properties the I3DL2 set takes and the EAX 2 set starts with.
struct VoiceReverbSource {
  // Passed to the property set as raw bytes, so the order and the 4-byte fields are fixed: nine of
  // them make the 36 bytes asserted below.
  LONG direct, directHF, room, roomHF;
  float roomRolloff;
  LONG obstruction;
  float obstructionRatio;
  LONG occlusion;
  float occlusionRatio;
};
static_assert(sizeof(VoiceReverbSource) == 36);

struct VoiceEax2Source {
  // The shared block has to stay first; four more 4-byte fields bring the record to 52 bytes.
  VoiceReverbSource common;
  float occlusionRoomRatio;
  LONG outsideVolumeHF;
  float airAbsorption;
  DWORD flags;
};
static_assert(sizeof(VoiceEax2Source) == 52);

void VoiceSendReverb(AudVoice* v) {
  IKsPropertySet* const set = v->m_Buffer.m_pPropertySet;
  // Buffers made for an output without a reverb kind carry no property set, and then there is
  // nothing to send.
  if (set == nullptr) return;
  const AudI3DL2Reverb& r = v->m_Reverb;
  VoiceReverbSource source{v->m_i32Direct,       0, r.lRoom, r.lRoomHF, r.flRoomRolloffFactor, v->m_i32Obstruction,
                           v->m_fObstructionRatio, v->m_i32Occlusion, v->m_fOcclusionRatio};
  switch (VoiceOutputFlags(v) & kAudOutputReverbKinds) {
    case kAudOutputI3DL2: set->Set(kVoiceI3DL2SourceSet, 0, nullptr, 0, &source, sizeof(source)); break;
    case kAudOutputEax1: {
      // This set takes one linear mix instead of a record, so the room level is converted: -1000
      // gives 10 to the -0.5, about 0.316.
      float mix = std::pow(10.0f, static_cast<float>(r.lRoom) * 0.0005f);
      set->Set(kVoiceEax1SourceSet, 0, nullptr, 0, &mix, sizeof(mix));
      break;
    }
    case kAudOutputEax2: {
      VoiceEax2Source record{source, 0.5f, r.lRoomHF, 1.0f, 1};
      set->Set(kVoiceEax2SourceSet, 1, nullptr, 0, &record, sizeof(record));
      break;
    }
    default: break;
  }
}

}  // namespace

std::int32_t AudLinearToMillibels(float x) {
  // Written as a negated comparison so that a NaN also ends at silence. The limit meets the
  // formula exactly: 2000 * log10(0.00001) = -10000, so the curve has no jump there.
  if (!(x >= 0.00001f)) return -10000;
  // 0.5 gives 2000 * -0.301 = -602. Factors above 1 would come out positive and are held at 0,
  // because a DirectSound buffer can only be attenuated.
  return std::min(FloatToInt32(2000.0f * std::log10(x)), 0);
}

AudVoice* AudVoiceBody(AudInstance* voice) { return VoiceBody(voice); }

// The order of the steps matters. The 3D step comes first since it raises the volume flag that a
// later step consumes, and the new-wave flag is cleared only after both the gain and the frequency
// have looked at it.
void AudVoiceCommit(AudInstance* instance) {
  AudVoice* const v = VoiceBody(instance);
  std::uint32_t& f = v->m_u32Flags;
  const std::uint32_t outputFlags = VoiceOutputFlags(v);
  // With no wave there is no sound to control, so a pending play or position request is dropped
  // here, not kept for the next wave. Attach the wave before asking it to play.
  if (v->m_pWave == nullptr) {
    v->m_u32Position = 0;
    f &= ~(0xFCu | kAudVoiceStateRequest | kAudVoicePositionChanged);
    return;
  }
  const bool software = VoiceSoftware(v);
  const bool with3D = VoiceHas3D(v);
  if (with3D && v->m_pOutput->m_pListener != nullptr) {
    if (software) {
      // The software voice receives the raw source values and no gain, so they are sent only after
      // a change.
      if (f & kAudVoice3DChanged) {
        VoiceSoftSetValue(v, kSoftMin, v->m_fMinDistance);
        VoiceSoftSetValue(v, kSoftMax, v->m_3D.flMaxDistance);
        VoiceSoftSetValue(v, kSoftPosition, AudVectorFromDs(v->m_3D.vPosition));
        VoiceSoftSetValue(v, kSoftVelocity, AudVectorFromDs(v->m_3D.vVelocity));
        f &= ~kAudVoice3DChanged;
      }
    } else {
      // Computed on every commit, even for a source that did not change, because the result also
      // depends on the listener.
      float out[6] = {};
      VoiceCompute3D(v, out);
      // A new wave takes the gain at once; later ones move halfway each frame.
      if (f & kAudVoiceNewWave)
        v->m_fDistanceGain = out[kAud3DGain];
      else
        v->m_fDistanceGain += (out[kAud3DGain] - v->m_fDistanceGain) * 0.5f;
      // Raised on every pass because the gain may still be moving towards its target.
      f |= kAudVoiceVolumeChanged;
      if (outputFlags & kAudOutputSoftware3D) {
        v->m_fDoppler = out[kAud3DDoppler];
        f |= kAudVoiceFrequencyChanged;
        if (v->m_Buffer.m_pBuffer != nullptr)
          v->m_Buffer.m_pBuffer->SetPan(FloatToInt32((2.0f * out[kAud3DLeftRight] - 1.0f) * 5000.0f));
      } else if (f & kAudVoice3DChanged) {
        // Sends the whole record in one call, and DS3D_IMMEDIATE applies it without waiting for a
        // deferred-settings commit on the listener.
        if (v->m_Buffer.m_p3DBuffer != nullptr) v->m_Buffer.m_p3DBuffer->SetAllParameters(&v->m_3D, DS3D_IMMEDIATE);
        f &= ~kAudVoice3DChanged;
      }
    }
  }
  if (f & kAudVoiceNewWave) {
    // The flag is up here only if a frequency was set after the attach, and that choice wins.
    // Otherwise a wave stored at 22050 Hz plays at 22050.
    if (!(f & kAudVoiceFrequencyChanged)) {
      v->m_fFrequency = static_cast<float>(v->m_pWave->m_Stored.m_u32Rate);
      f |= kAudVoiceFrequencyChanged;
    }
    f &= ~kAudVoiceNewWave;
  }
  if ((outputFlags & kAudOutputReverbKinds) && (f & kAudVoiceZoomFxChanged) && (f & kAudVoiceZoomFx)) {
    if (v->m_Buffer.m_pPropertySet != nullptr)
      v->m_Buffer.m_pPropertySet->Set(kVoiceZoomFxSet, 0, nullptr, 0, &v->m_ZoomFx, sizeof(v->m_ZoomFx));
    f &= ~kAudVoiceZoomFxChanged;
  }
  if (f & kAudVoiceFrequencyChanged) {
    if (software)
      VoiceSoftSetValue(v, kSoftFrequency, v->m_fFrequency);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetFrequency(static_cast<DWORD>(FloatToInt32(v->m_fFrequency * v->m_fDoppler)));
    f &= ~kAudVoiceFrequencyChanged;
  }
  // On a buffer the three factors are multiplied before conversion: output 0.5, distance gain 0.5
  // and voice volume 1.0 give 0.25, which is -1204. The software voice gets the voice's own volume
  // alone.
  if (f & kAudVoiceVolumeChanged) {
    if (software)
      VoiceSoftSetValue(v, kSoftVolume, v->m_fVolume);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetVolume(AudLinearToMillibels(v->m_pOutput->m_fVolume * v->m_fDistanceGain * v->m_fVolume));
    f &= ~kAudVoiceVolumeChanged;
  }
  // A buffer with 3D is created without pan control, so the change stays pending while such a wave
  // is attached and is applied once a wave without 3D takes its place. A pan of 1.0 becomes 5000,
  // half of DirectSound's range.
  if ((f & kAudVoicePanChanged) && !with3D) {
    if (software)
      VoiceSoftSetValue(v, kSoftPan, v->m_fPan);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetPan(FloatToInt32(v->m_fPan * 5000.0f));
    f &= ~kAudVoicePanChanged;
  }
  // Play and position requests reached the software voice in their setters, so their flags are
  // simply dropped and the buffer steps below are skipped.
  if (software) {
    v->m_u32Position = AudSoftwareVoiceGetPosition(v->m_pSoftware);
    f &= ~(kAudVoiceReverbChanged | kAudVoiceStateRequest | kAudVoicePositionChanged);
    return;
  }
  IDirectSoundBuffer* const buffer = v->m_Buffer.m_pBuffer;
  if (buffer != nullptr) {
    if (f & kAudVoiceStateRequest) {
      if (AudBufferIsPlaying(&v->m_Buffer)) buffer->Stop();
      buffer->SetCurrentPosition(v->m_u32RequestedBytes);
      if (f & kAudVoicePlayRequest) {
        // A buffer learns its loop mode only from this call, so a change made during playback
        // counts from the next start.
        buffer->Play(0, 0, (f & kAudVoiceLoop) ? DSBPLAY_LOOPING : 0);
        v->m_u32RequestedBytes = 0;
      }
      f &= ~kAudVoiceStateRequest;
    }
    if (f & kAudVoicePositionChanged) {
      buffer->SetCurrentPosition(v->m_u32RequestedBytes);
      f &= ~kAudVoicePositionChanged;
    }
    // A stopped buffer reports the requested offset, a playing one its play cursor. If the cursor
    // cannot be read, the previous value stands.
    if (!AudBufferIsPlaying(&v->m_Buffer)) {
      v->m_u32BytePosition = v->m_u32RequestedBytes;
    } else {
      DWORD play = 0, write = 0;
      if (SUCCEEDED(buffer->GetCurrentPosition(&play, &write))) v->m_u32BytePosition = play;
    }
    const std::uint32_t frame = VoiceFrameBytes(v->m_pWave);
    // The device counts bytes and callers count samples: 8000 bytes of 16-bit stereo are 8000 / 4
    // = 2000.
    v->m_u32Position = frame != 0 ? v->m_u32BytePosition / frame : 0;
  }
  // The change stays pending while the buffer has no property set.
  if ((f & kAudVoiceReverbChanged) && v->m_Buffer.m_pPropertySet != nullptr) {
    VoiceSendReverb(v);
    f &= ~kAudVoiceReverbChanged;
  }
}

// Two flags describe the request: one says that a change is waiting, the other which way it goes.
// Calls made before the next commit overwrite each other, and the last one counts for a buffer.
void AudVoicePlay(AudInstance* instance, bool play) {
  AudVoice* const v = VoiceBody(instance);
  if (play)
    v->m_u32Flags |= kAudVoicePlayRequest;
  else
    v->m_u32Flags &= ~kAudVoicePlayRequest;
  v->m_u32Flags |= kAudVoiceStateRequest;
  if (VoiceSoftware(v)) AudSoftwareVoicePlay(v->m_pSoftware, play ? 1 : 0);
}

bool AudVoiceIsPlaying(AudInstance* instance) {
  AudVoice* const v = VoiceBody(instance);
  // A waiting request is answered before the device is asked, so a voice counts as playing right
  // after AudVoicePlay, and as stopped right after a stop.
  if (v->m_u32Flags & kAudVoiceStateRequest) return (v->m_u32Flags & kAudVoicePlayRequest) != 0;
  if (v->m_pWave == nullptr) return false;
  if (VoiceSoftware(v)) {
    // Read once into a local so that both comparisons see the same state. A voice that is still
    // starting counts as playing.
    const std::uint32_t state = AudSoftwareVoiceBody(v->m_pSoftware)->m_State.load(std::memory_order_relaxed);
    return state == kAudVoicePlaying || state == kAudVoiceStarting;
  }
  return AudBufferIsPlaying(&v->m_Buffer) != 0;
}

void AudVoiceSetPosition(AudInstance* instance, std::uint32_t samples) {
  AudVoice* const v = VoiceBody(instance);
  // A position past the wave's end, or one whose byte offset overflows, stands at the end.
  const std::uint32_t frame = VoiceFrameBytes(v->m_pWave);
  // Counted in frames and clamped before the multiplication, so the byte offset cannot wrap. A
  // 400-byte 16-bit stereo wave has 100 frames; a request for 250 becomes 100, or byte 400.
  // Without a wave the result is 0.
  const std::uint32_t frames = frame != 0 ? v->m_pWave->m_Stored.m_u32Size / frame : 0;
  samples = std::min(samples, frames);
  v->m_u32RequestedBytes = samples * frame;
  v->m_u32Flags |= kAudVoicePositionChanged;
  if (VoiceSoftware(v)) VoiceSoftSetValue(v, kSoftPlayPosition, samples);
}

// Takes effect at once on a software voice; for a buffer the flag is read when playback is next
// started.
void AudVoiceSetLoop(AudInstance* instance, bool loop) {
  AudVoice* const v = VoiceBody(instance);
  if (loop)
    v->m_u32Flags |= kAudVoiceLoop;
  else
    v->m_u32Flags &= ~kAudVoiceLoop;
  if (VoiceSoftware(v)) VoiceSoftSetValue<std::uint32_t>(v, kSoftLoop, loop ? 1 : 0);
}

// Swaps the wave, or detaches it when given null. The old wave is let go before the new one is
// checked, so a refused wave leaves the voice with none.
void AudVoiceAttachWave(AudInstance* instance, AudWave* wave) {
  AudVoice* const v = VoiceBody(instance);
  if (AudVoiceIsPlaying(instance)) {
    AudVoicePlay(instance, false);
    // Stopped directly, because this buffer is released a few lines below and the next commit will
    // no longer reach it. The stop request itself stays pending, so the new wave does not start by
    // itself.
    if (v->m_Buffer.m_pBuffer != nullptr) v->m_Buffer.m_pBuffer->Stop();
  }
  AudReleaseBufferInterfaces(&v->m_Buffer);
  v->m_fDistanceGain = 1.0f;
  v->m_fDoppler = 1.0f;
  v->m_pWave = nullptr;
  if (VoiceSoftware(v)) {
    AudWave* const memory = wave != nullptr ? AudVoiceMemoryWave(wave) : nullptr;
    if (wave != nullptr && memory == nullptr) {
      PC_LOG(Error, kVoiceLog, "voice: a wave without samples in memory is not attached");
      // The software voice must also let go of the old wave, or it would disagree with the empty
      // m_pWave.
      AudSoftwareVoiceAttachWave(v->m_pSoftware, nullptr);
      return;
    }
    AudSoftwareVoiceAttachWave(v->m_pSoftware, memory);
    // Keeps the caller's wave, not the memory wave behind it, so the getter returns what was set.
    v->m_pWave = wave;
  } else if (wave != nullptr) {
    if (!VoiceIsCodecWave(wave) || VoiceStoreOf(wave)->m_Buffer.m_pBuffer == nullptr) {
      PC_LOG(Error, kVoiceLog, "voice: a wave without a sound buffer is not attached");
      return;
    }
    const VoiceWaveStore* const store = VoiceStoreOf(wave);
    // A duplicate shares the samples of the original but has its own cursor, volume and frequency,
    // so one wave can sound on several voices at once. It asks for the same 3D and property-set
    // interfaces that the original has.
    const AudDuplicateRequest request{store->m_Buffer.m_pBuffer, static_cast<std::int32_t>(store->m_u32With3D),
                                      store->m_Buffer.m_pPropertySet != nullptr ? 1 : 0};
    if (!AudDuplicateBuffer(v->m_pOutput->m_pDevice, &request, &v->m_Buffer)) {
      PC_LOG(Error, kVoiceLog, "voice: the wave's buffer was not duplicated");
      return;
    }
    v->m_pWave = wave;
  }
  if (wave != nullptr) {
    v->m_u32Flags |= kAudVoiceNewWave;
    // Drops a frequency set before the attach so that the wave starts at its own rate. A caller
    // who wants another frequency has to set it after attaching.
    v->m_u32Flags &= ~kAudVoiceFrequencyChanged;
  }
}

// The software voice keeps the mix as a linear send; a device with reverb gets it as a room level,
// 0.5 becoming -602. On an output with neither the value is not kept.
void AudVoiceSetReverbMix(AudInstance* instance, float mix) {
  AudVoice* const v = VoiceBody(instance);
  if (VoiceSoftware(v)) {
    VoiceSoftSetValue(v, kSoftSend, mix);
  } else if (VoiceOutputFlags(v) & kAudOutputReverbKinds) {
    v->m_Reverb.lRoom = AudLinearToMillibels(mix);
    v->m_u32Flags |= kAudVoiceReverbChanged;
  }
}

float AudVoiceGetReverbMix(AudInstance* instance) {
  AudVoice* const v = VoiceBody(instance);
  if (VoiceOutputFlags(v) & kAudOutputReverbKinds) return std::pow(10.0f, static_cast<float>(v->m_Reverb.lRoom) * 0.0005f);
  if (VoiceSoftware(v)) return AudSoftwareVoiceBody(v->m_pSoftware)->m_fSend;
  return 0.0f;
}

// Plain values are stored with the flag that makes the next commit send them; play, position,
// loop, wave and reverb mix go to their own functions because they do more than store. An unknown
// index is ignored.
void AudVoiceSet(AudInstance* instance, std::uint32_t index, const void* value) {
  AudVoice* const v = VoiceBody(instance);
  std::uint32_t& f = v->m_u32Flags;
  switch (index) {
    case kConeOrientation: v->m_3D.vConeOrientation = AudVectorToDs(AudParameterRead<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kInsideAngle: v->m_3D.dwInsideConeAngle = AudParameterRead<std::uint32_t>(value); f |= kAudVoice3DChanged; break;
    case kOutsideAngle: v->m_3D.dwOutsideConeAngle = AudParameterRead<std::uint32_t>(value); f |= kAudVoice3DChanged; break;
    case kConeOutsideVolume:
      v->m_3D.lConeOutsideVolume = AudLinearToMillibels(AudParameterRead<float>(value));
      f |= kAudVoice3DChanged;
      break;
    case kZoomMacro:
      v->m_ZoomFx.m_i32Macro = FloatToInt32(AudParameterRead<float>(value) * 100.0f);
      f |= kAudVoiceZoomFxChanged;
      break;
    // The ZoomFX record holds vectors with x mirrored against the engine's. The getter mirrors
    // again, so both must change together.
    case kBoxMin: v->m_ZoomFx.m_BoxMin = AudMirrorX(AudParameterRead<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kBoxMax: v->m_ZoomFx.m_BoxMax = AudMirrorX(AudParameterRead<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kZoomOrientation: {
      const AudOrientation o = AudParameterRead<AudOrientation>(value);
      v->m_ZoomFx.m_Top = AudMirrorX(o.m_Up);
      v->m_ZoomFx.m_Front = AudMirrorX(o.m_At);
      f |= kAudVoiceZoomFxChanged;
      break;
    }
    case kZoomFront: v->m_ZoomFx.m_Front = AudMirrorX(AudParameterRead<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kZoomTop: v->m_ZoomFx.m_Top = AudMirrorX(AudParameterRead<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kDirect: v->m_i32Direct = AudParameterRead<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kObstruction: v->m_i32Obstruction = AudParameterRead<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kObstructionRatio: v->m_fObstructionRatio = AudParameterRead<float>(value); f |= kAudVoiceReverbChanged; break;
    case kOcclusion: v->m_i32Occlusion = AudParameterRead<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kOcclusionRatio: v->m_fOcclusionRatio = AudParameterRead<float>(value); f |= kAudVoiceReverbChanged; break;
    case kReverbRecord: v->m_Reverb = AudParameterRead<AudI3DL2Reverb>(value); f |= kAudVoiceReverbChanged; break;
    case kPosition: v->m_3D.vPosition = AudVectorToDs(AudParameterRead<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kVelocity: v->m_3D.vVelocity = AudVectorToDs(AudParameterRead<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kMinDistance:
      // Keeps the minimum distance above zero even when a caller passes 0 or a negative number.
      v->m_fMinDistance = std::max(AudParameterRead<float>(value), 0.00001f);
      f |= kAudVoice3DChanged;
      break;
    case kMaxDistance: {
      // The device's own attenuation stays inert: its minimum sits just below the maximum.
      const float m = AudParameterRead<float>(value);
      // A maximum of 100 gives a minimum of 99.99.
      v->m_3D.flMinDistance = m * (1.0f - 0.0001f);
      v->m_3D.flMaxDistance = m;
      f |= kAudVoice3DChanged;
      break;
    }
    case kFrequency: v->m_fFrequency = AudParameterRead<float>(value); f |= kAudVoiceFrequencyChanged; break;
    case kVolume: v->m_fVolume = AudParameterRead<float>(value); f |= kAudVoiceVolumeChanged; break;
    case kPlay: AudVoicePlay(instance, AudParameterRead<std::uint32_t>(value) != 0); break;
    case kPlayPosition: AudVoiceSetPosition(instance, AudParameterRead<std::uint32_t>(value)); break;
    case kLoop: AudVoiceSetLoop(instance, AudParameterRead<std::uint32_t>(value) != 0); break;
    // The value is the wave pointer itself, not the address of one as for the other entries, and
    // null detaches.
    case kWave: AudVoiceAttachWave(instance, static_cast<AudWave*>(const_cast<void*>(value))); break;
    case kPan: v->m_fPan = AudParameterRead<float>(value); f |= kAudVoicePanChanged; break;
    case kReverbMix: AudVoiceSetReverbMix(instance, AudParameterRead<float>(value)); break;
    default: break;
  }
}

// Repeated calls succeed without doing anything. A failure part way undoes the earlier steps, so
// registration can be tried again.
std::int32_t AudVoiceRegister() {
  if (g_bVoiceTypeMade) return 1;
  AudType* const parent = AudDirectSoundOutputType();
  if (parent == nullptr) return 0;
  AudType* const type = AudCreateType(parent, 4, &g_VoiceType, nullptr, nullptr, kVoiceTypeHint);
  if (type == nullptr) return 0;
  // Set before the remaining steps so that the type's destroy callback, which clears it, leaves
  // the right state when a later step fails.
  g_bVoiceTypeMade = true;
  AudSetIdentity(&type->m_Identity, &kAudVoiceTypeId, nullptr);
  type->m_pfnInstanceInit = VoiceInitVoice;
  type->m_pfnInstanceDestroy = VoiceDestroyVoice;
  type->m_pfnPostUpdate = VoicePostUpdateVoice;
  type->m_pfnDefaultSettings = VoiceDefaultSettings;
  // Keeps the flag right no matter who destroys the type, so AudVoiceType does not hand out a dead
  // one.
  type->m_pfnTypeDestroy = [](AudType*) { g_bVoiceTypeMade = false; };
  AudInterfaceClass* const interfaceClass = AudMakeDirectSoundVoiceClass();
  g_bVoiceClassMade = interfaceClass != nullptr;
  // The tables must be filled before AudSetTypeParameters receives them below.
  if (interfaceClass != nullptr) VoiceFillTables(interfaceClass);
  if (interfaceClass == nullptr || AudSetTypeBody<AudVoice>(type, sizeof(std::uint32_t)) == nullptr ||
      AudSetTypeParameters(type, g_aVoiceSet, 28, g_aVoiceGet, 29) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    // The type goes first because it may already be bound to the class that is released next.
    AudDestroyType(type);
    if (g_bVoiceClassMade) AudReleaseDirectSoundVoiceClass();
    g_bVoiceClassMade = false;
    return 0;
  }
  return 1;
}

std::int32_t AudVoiceUnregister() {
  if (g_bVoiceClassMade) {
    // If the class cannot be released, nothing has changed yet: the type stays registered and the
    // call may be repeated later.
    if (AudReleaseDirectSoundVoiceClass() == 0) return 0;
    g_bVoiceClassMade = false;
  }
  if (g_bVoiceTypeMade) AudDestroyType(&g_VoiceType);
  return 1;
}

AudType* AudVoiceType() { return g_bVoiceTypeMade ? &g_VoiceType : nullptr; }

AudInstance* AudVoiceCreate(AudInstance* output, const std::uint32_t* settings, std::uint32_t instanceFlags,
                            AudAllocator allocator, void* allocatorData) {
  // The output must be an instance of the DirectSound output type, since the init reads its body
  // as an output body.
  if (!g_bVoiceTypeMade || output == nullptr) return nullptr;
  const AudInstanceRequest request{&g_VoiceType, output, instanceFlags, const_cast<std::uint32_t*>(settings), allocator,
                                   allocatorData};
  return AudCreateInstance(&request);
}

// ---- The sound-device buffer codec ---------------------------------------------

namespace {

// The four PCM layouts accepted, at any rate. 8-bit samples are marked unsigned and 16-bit ones
// are not, as DirectSound expects.
AudFormatRange g_VoicePcm16Mono = {&kAudFormatPcm, 16, 1, {}, 0, kAudRateUnlimited, 0};
AudFormatRange g_VoicePcm16Stereo = {&kAudFormatPcm, 16, 2, {}, 0, kAudRateUnlimited, 0};
AudFormatRange g_VoicePcm8Mono = {&kAudFormatPcm, 8, 1, {}, 0, kAudRateUnlimited, kAudRangeUnsigned};
AudFormatRange g_VoicePcm8Stereo = {&kAudFormatPcm, 8, 2, {}, 0, kAudRateUnlimited, kAudRangeUnsigned};
AudFormatRange* g_aVoicepRanges[4] = {&g_VoicePcm16Mono, &g_VoicePcm16Stereo, &g_VoicePcm8Mono, &g_VoicePcm8Stereo};

std::int32_t VoiceCodecWaveInit(AudWave* wave, AudInstance* output) {
  VoiceWaveStore* const store = VoiceStoreOf(wave);
  *store = VoiceWaveStore{};
  // The output supplies the device or the streamer that will hold the samples, so a wave cannot be
  // made without one of exactly this type.
  if (output == nullptr || output->m_pType != AudDirectSoundOutputType()) {
    PC_LOG(Error, kVoiceLog, "sound buffer codec: a wave without an output");
    return 0;
  }
  auto* const body = static_cast<AudOutputBody*>(output->m_pBody);
  const std::uint32_t flags = body->m_Flags.load();
  const bool positional = (wave->m_u32Flags & kAudWavePositional) != 0;
  if (flags & kAudOutputSoftwareEffects) {
    // The samples live in a memory wave of the software voices, in no dictionary.
    AudFormat stored = wave->m_Stored;
    // The mixer's copy is 16-bit with no format flags, whatever the wave's own format is; 8-bit
    // unsigned data is therefore converted on the way in and back again in VoiceCodecRead.
    stored.m_u8Bits = 16;
    stored.m_u8Flags = 0;
    stored.m_pExtra = nullptr;
    stored.m_u32ExtraSize = 0;
    store->m_pMemory = AudMemoryWaveCreate(body->m_pStreamer, &wave->m_Stored, &stored,
                                           positional ? kAudWavePositional : 0, nullptr, nullptr);
    if (store->m_pMemory == nullptr) return 0;
    // The caller's wave is the one to be found by name. This copy belongs to the store and is
    // destroyed with it.
    AudWaveDictionaryRemoveWaveEverywhere(store->m_pMemory);
    return 1;
  }
  const bool hardware3D = !(flags & kAudOutputSoftware3D);
  // Frequency and volume control have to be asked for at creation, or the commit's calls on the
  // duplicates would fail.
  std::uint32_t caps = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
  // DirectSound does not allow pan control together with 3D control, so a buffer gets one or the
  // other.
  if (!positional || !hardware3D) caps |= DSBCAPS_CTRLPAN;
  const bool with3D = positional && hardware3D;
  // Without forced software mixing, the device decides where the buffer lives when it is played.
  caps |= (flags & kAudOutputSoftwareMixing) ? DSBCAPS_LOCSOFTWARE : DSBCAPS_LOCDEFER;
  // Keeps the sound audible while another application has the focus.
  if (flags & kAudOutputNormalCooperation) caps |= DSBCAPS_GLOBALFOCUS;
  store->m_u32With3D = with3D ? 1 : 0;
  // Voices send their reverb through this property set, so it is requested only on outputs with a
  // reverb kind.
  const std::int32_t propertySet = (flags & kAudOutputReverbKinds) != 0 ? 1 : 0;
  if (!AudCreateSecondaryBuffer(body->m_pDevice, &wave->m_Stored, with3D ? 1 : 0, propertySet, caps, &store->m_Buffer)) {
    PC_LOG(Error, kVoiceLog, "sound buffer codec: the wave's buffer was refused");
    return 0;
  }
  return 1;
}

void VoiceCodecWaveDestroy(AudWave* wave) {
  VoiceWaveStore* const store = VoiceStoreOf(wave);
  if (store->m_pMemory != nullptr) AudWaveDestroy(store->m_pMemory);
  AudReleaseBufferInterfaces(&store->m_Buffer);
  *store = VoiceWaveStore{};
}

std::int32_t VoiceCodecWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes) {
  VoiceWaveStore* const store = VoiceStoreOf(wave);
  if (store->m_pMemory != nullptr) return AudWaveWrite(store->m_pMemory, offset, data, bytes);
  // The second test subtracts instead of adding, since offset + bytes could wrap around. With a
  // size of 1000 and an offset of 900, 200 bytes are refused because only 100 remain.
  if (offset > wave->m_Stored.m_u32Size || bytes > wave->m_Stored.m_u32Size - offset) return 0;
  return AudBufferWrite(&store->m_Buffer, offset, bytes, data);
}

std::int32_t VoiceCodecRead(AudWave* wave, const AudFormat* request, std::uint32_t offset, void* destination) {
  VoiceWaveStore* const store = VoiceStoreOf(wave);
  if (store->m_pMemory != nullptr) {
    // Asks for the wave's own format so that the 16-bit copy is converted back; only the size
    // comes from the request.
    AudFormat wanted = wave->m_Stored;
    wanted.m_u32Size = request->m_u32Size;
    // The copied format borrows the wave's extra data, and this flag marks that it does not own
    // it.
    wanted.m_u8Flags |= kAudFormatExtraNotOwned;
    return AudWaveRead(store->m_pMemory, &wanted, offset, destination) != nullptr ? 1 : 0;
  }
  if (offset > wave->m_Stored.m_u32Size || request->m_u32Size > wave->m_Stored.m_u32Size - offset) return 0;
  return AudBufferRead(&store->m_Buffer, offset, request->m_u32Size, destination);
}

}  // namespace

// Needs the output type as its owner and returns 0 without it; a second call changes nothing and
// succeeds.
std::int32_t AudVoiceCodecRegister() {
  if (g_bVoiceCodecMade) return 1;
  AudType* const owner = AudDirectSoundOutputType();
  if (owner == nullptr) return 0;
  AudCodec* const codec = AudCodecCreate(owner, &g_VoiceCodec);
  if (codec == nullptr) return 0;
  AudSetIdentity(&codec->m_Identity, &kAudReplacementCodecId, "sound buffer");
  codec->m_pfnWaveInit = VoiceCodecWaveInit;
  codec->m_pfnWaveDestroy = VoiceCodecWaveDestroy;
  codec->m_pfnWrite = VoiceCodecWrite;
  codec->m_pfnRead = VoiceCodecRead;
  // Reserves the area that VoiceStoreOf casts to, so it must be set before any wave of this codec
  // is made.
  codec->m_u32WaveExtra = sizeof(VoiceWaveStore);
  codec->m_pfnCodecDestroy = [](AudCodec*) { g_bVoiceCodecMade = false; };
  AudCodecAssignRanges(codec, g_aVoicepRanges, 4);
  g_bVoiceCodecMade = true;
  return 1;
}

std::int32_t AudVoiceCodecUnregister() {
  if (!g_bVoiceCodecMade) return 1;
  // Waves point to this codec and are written, read and destroyed through its functions, so it
  // stays while a dictionary still has a wave that uses it.
  if (AudWaveDictionaryIsCodecUsed(&g_VoiceCodec)) return 0;
  AudCodecDestroy(&g_VoiceCodec);
  g_bVoiceCodecMade = false;
  return 1;
}

AudCodec* AudVoiceCodec() { return g_bVoiceCodecMade ? &g_VoiceCodec : nullptr; }

// Finds the samples a software voice can mix. A wave of this codec gives its inner memory wave,
// which is null when the samples sit in a device buffer; a memory wave gives itself; other codecs
// give null.
AudWave* AudVoiceMemoryWave(AudWave* wave) {
  if (wave == nullptr) return nullptr;
  if (VoiceIsCodecWave(wave)) return VoiceStoreOf(wave)->m_pMemory;
  return wave->m_pCodec == AudMemoryCodec() ? wave : nullptr;
}

// Callers pass the public constants to AudVoiceSet, which switches on the private enum, so a
// change of order in either must fail to build.
static_assert(kAudVoiceSetPosition == kPosition && kAudVoiceSetVelocity == kVelocity &&
              kAudVoiceSetMinDistance == kMinDistance && kAudVoiceSetMaxDistance == kMaxDistance &&
              kAudVoiceSetFrequency == kFrequency && kAudVoiceSetVolume == kVolume);

// Asks the voice itself, so the answer is current between commits. If the cursor cannot be read,
// the position of the last commit is returned.
std::uint32_t AudVoiceGetPosition(AudInstance* instance) {
  AudVoice* const v = VoiceBody(instance);
  if (v->m_pWave == nullptr) return 0;
  if (VoiceSoftware(v)) return AudSoftwareVoiceGetPosition(v->m_pSoftware);
  if (v->m_Buffer.m_pBuffer != nullptr) {
    DWORD play = 0, write = 0;
    const std::uint32_t frame = VoiceFrameBytes(v->m_pWave);
    if (frame != 0 && SUCCEEDED(v->m_Buffer.m_pBuffer->GetCurrentPosition(&play, &write))) return play / frame;
  }
  return v->m_u32Position;
}
