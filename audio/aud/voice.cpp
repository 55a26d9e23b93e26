#include "audio/aud/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/aud/class_makers.h"
#include "audio/aud/memory.h"
#include "audio/aud/output.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "core/math_convert.h"
#include "platform/os/log.h"
#include "platform/sound/dsound.h"

using namespace dsound;

const AudGuid kAudVoiceTypeId{0xBA40A87E, 0x606C, 0x4CA2, {0x95, 0xCC, 0x0B, 0x61, 0x41, 0xEB, 0xC7, 0xBC}};

namespace {

constexpr std::uint32_t kVoiceHint = kAudHintObject | kAudModuleVoices;
constexpr const char* kLog = "audio";

const GUID kZoomFxSet = {0xCD5368E0, 0x3450, 0x11D3, {0x8B, 0x6E, 0x00, 0x10, 0x5A, 0x9B, 0x7B, 0xBC}};
const GUID kI3DL2SourceSet = {0xDA0F0521, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
const GUID kEax1SourceSet = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kEax2SourceSet = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

// Parameter indices of the type's tables (the voice class's order).
enum : std::uint32_t {
  kConeOrientation, kInsideAngle, kOutsideAngle, kConeOutsideVolume, kZoomMacro, kBoxMin, kBoxMax, kZoomOrientation,
  kZoomFront, kZoomTop, kDirect, kObstruction, kObstructionRatio, kOcclusion, kOcclusionRatio, kReverbRecord,
  kPosition, kVelocity, kMinDistance, kMaxDistance, kFrequency, kVolume, kPlay, kPlayPosition, kLoop, kWave, kPan,
  kReverbMix, kIs2D
};

// Software voice set indices.
enum : std::uint32_t { kSoftPosition = 1, kSoftVelocity = 2, kSoftMin = 3, kSoftMax = 4, kSoftFrequency = 5,
                       kSoftVolume = 6, kSoftPlayPosition = 8, kSoftLoop = 9, kSoftPan = 11, kSoftSend = 12 };

AudType g_Type{};
bool g_bTypeMade = false;
bool g_bClassMade = false;

AudVoice* Body(AudInstance* instance) { return static_cast<AudVoice*>(instance->m_pBody); }
bool Software(const AudVoice* v) { return v->m_pSoftware != nullptr; }
std::uint32_t OutputFlags(const AudVoice* v) { return v->m_pOutput->m_Flags.load(); }

// The codec's per-wave area.
struct WaveStore {
  AudWave* m_pMemory;           // software mixing: the samples in a memory wave
  AudBufferInterfaces m_Buffer; // otherwise a static buffer
  std::uint32_t m_u32With3D;
};
AudCodec g_Codec{};
bool g_bCodecMade = false;
WaveStore* StoreOf(AudWave* wave) { return static_cast<WaveStore*>(wave->m_pCodecExtra); }
bool IsCodecWave(const AudWave* wave) { return g_bCodecMade && wave != nullptr && wave->m_pCodec == &g_Codec; }

// Whether the attached wave's buffer has 3D: a positional wave.
bool Has3D(const AudVoice* v) {
  if (v->m_pWave == nullptr) return false;
  if (IsCodecWave(v->m_pWave) && StoreOf(v->m_pWave)->m_pMemory == nullptr) return StoreOf(v->m_pWave)->m_u32With3D != 0;
  return (v->m_pWave->m_u32Flags & kAudWavePositional) != 0;
}

std::uint32_t FrameBytes(const AudWave* wave) {
  return wave == nullptr ? 0 : wave->m_Stored.m_u8Bits / 8u * wave->m_Stored.m_u8Channels;
}

AudVector Negated(const AudVector& v) { return AudVector{-v.m_fX, v.m_fY, v.m_fZ}; }
D3DVECTOR ToDs(const AudVector& v) { return D3DVECTOR{-v.m_fX, v.m_fY, v.m_fZ}; }
AudVector FromDs(const D3DVECTOR& v) { return AudVector{-v.x, v.y, v.z}; }

template <class T>
T Read(const void* value) {
  T t;
  std::memcpy(&t, value, sizeof(T));
  return t;
}
template <class T>
void Write(void* value, const T& t) {
  std::memcpy(value, &t, sizeof(T));
}

template <class T>
void SoftSetValue(AudVoice* v, std::uint32_t index, T value) {
  AudSoftwareVoiceSet(v->m_pSoftware, index, &value);
}

AudInstance* InitVoice(AudInstance* instance, AudInstance* parent, void* settingsMemory, AudAllocator allocator,
                       void* allocatorData) {
  const std::uint32_t settings = settingsMemory != nullptr ? Read<std::uint32_t>(settingsMemory) : 1;
  AudVoice* const v = new (instance->m_pBody) AudVoice{};
  v->m_pOutputInstance = parent;
  v->m_pOutput = static_cast<AudOutputBody*>(parent->m_pBody);
  const std::uint32_t outputFlags = OutputFlags(v);
  const bool reverb = (outputFlags & kAudOutputReverbKinds) != 0;
  v->m_u32Flags = (settings & 0x3) | 0xE4 | kAudVoiceZoomFxChanged | (reverb ? kAudVoiceReverbChanged : 0);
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
  v->m_3D.flMinDistance = 9999.0f;
  v->m_3D.flMaxDistance = 10000.0f;
  v->m_3D.dwMode = (settings & kAudVoiceHeadRelative) ? DS3DMODE_HEADRELATIVE : DS3DMODE_NORMAL;
  v->m_ZoomFx.m_Front = AudVector{0.0f, 0.0f, 1.0f};
  v->m_ZoomFx.m_Top = AudVector{0.0f, 1.0f, 0.0f};
  if (v->m_pOutput->m_pStreamer != nullptr) {
    v->m_pSoftware = AudSoftwareVoiceCreate(v->m_pOutput->m_pStreamer, 0, allocator, allocatorData);
    if (v->m_pSoftware == nullptr) {
      PC_LOG(Error, kLog, "voice: its software voice was not made");
      return nullptr;
    }
  }
  AudVoiceCommit(instance);
  return instance;
}

void DestroyVoice(AudInstance* instance, AudAllocator allocator, void* allocatorData) {
  AudVoice* const v = Body(instance);
  AudVoiceAttachWave(instance, nullptr);
  if (v->m_pSoftware != nullptr) AudDestroyInstance(v->m_pSoftware, allocator, allocatorData);
  v->m_pSoftware = nullptr;
}

AudInstance* PostUpdateVoice(AudInstance* instance) {
  AudVoiceCommit(instance);
  return instance;
}

void DefaultSettings(void*, void* settings) { Write<std::uint32_t>(settings, 1); }

AudInstance* SetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVoiceSet(instance, index, value);
  return instance;
}

AudInstance* GetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVoice* const v = Body(instance);
  switch (index) {
    case kConeOrientation: Write(value, FromDs(v->m_3D.vConeOrientation)); break;
    case kInsideAngle: Write<std::uint32_t>(value, v->m_3D.dwInsideConeAngle); break;
    case kOutsideAngle: Write<std::uint32_t>(value, v->m_3D.dwOutsideConeAngle); break;
    case kConeOutsideVolume:
      Write(value, std::pow(10.0f, static_cast<float>(v->m_3D.lConeOutsideVolume) * 0.0005f));
      break;
    case kZoomMacro: Write(value, static_cast<float>(v->m_ZoomFx.m_i32Macro) * 0.01f); break;
    case kBoxMin: Write(value, Negated(v->m_ZoomFx.m_BoxMin)); break;
    case kBoxMax: Write(value, Negated(v->m_ZoomFx.m_BoxMax)); break;
    case kZoomOrientation: {
      AudOrientation o{};
      o.m_Up = Negated(v->m_ZoomFx.m_Top);
      o.m_At = Negated(v->m_ZoomFx.m_Front);
      Write(value, o);
      break;
    }
    case kZoomFront: Write(value, Negated(v->m_ZoomFx.m_Front)); break;
    case kZoomTop: Write(value, Negated(v->m_ZoomFx.m_Top)); break;
    case kDirect: Write(value, v->m_i32Direct); break;
    case kObstruction: Write(value, v->m_i32Obstruction); break;
    case kObstructionRatio: Write(value, v->m_fObstructionRatio); break;
    case kOcclusion: Write(value, v->m_i32Occlusion); break;
    case kOcclusionRatio: Write(value, v->m_fOcclusionRatio); break;
    case kReverbRecord: Write(value, v->m_Reverb); break;
    case kPosition: Write(value, FromDs(v->m_3D.vPosition)); break;
    case kVelocity: Write(value, FromDs(v->m_3D.vVelocity)); break;
    case kMinDistance: Write(value, v->m_fMinDistance); break;
    case kMaxDistance: Write(value, v->m_3D.flMaxDistance); break;
    case kFrequency: Write(value, v->m_fFrequency); break;
    case kVolume: Write(value, v->m_fVolume); break;
    case kPlay: Write<std::uint32_t>(value, AudVoiceIsPlaying(instance) ? 1 : 0); break;
    case kPlayPosition: Write(value, v->m_u32Position); break;
    case kLoop: Write<std::uint32_t>(value, (v->m_u32Flags & kAudVoiceLoop) ? 1 : 0); break;
    case kWave: Write(value, v->m_pWave); break;
    case kPan: Write(value, v->m_fPan); break;
    case kReverbMix: Write(value, AudVoiceGetReverbMix(instance)); break;
    case kIs2D: Write<std::uint32_t>(value, v->m_pWave != nullptr && !Has3D(v) ? 1 : 0); break;
    default: return nullptr;
  }
  return instance;
}

AudParameterEntry g_aSet[28];
AudParameterEntry g_aGet[29];

void FillTables(AudInterfaceClass* interfaceClass) {
  for (std::uint32_t i = 0; i < 28; ++i)
    g_aSet[i] = AudParameterEntry{interfaceClass->m_pSetTable[i], SetHandler};
  for (std::uint32_t i = 0; i < 29; ++i)
    g_aGet[i] = AudParameterEntry{interfaceClass->m_pGetTable[i], GetHandler};
}

// The software 3D computation for the buffer path.
void Compute3D(AudVoice* v, float out[6]) {
  const AudSource3D source{FromDs(v->m_3D.vPosition), FromDs(v->m_3D.vVelocity), v->m_fMinDistance,
                           v->m_3D.flMaxDistance};
  AudListenerCompute3D(static_cast<const AudListenerBody*>(v->m_pOutput->m_pListener->m_pBody), &source, out,
                       v->m_pOutput->m_i32SpeakerMode);
}

void SendReverb(AudVoice* v) {
  IKsPropertySet* const set = v->m_Buffer.m_pPropertySet;
  if (set == nullptr) return;
  const AudI3DL2Reverb& r = v->m_Reverb;
  switch (OutputFlags(v) & kAudOutputReverbKinds) {
    case kAudOutputI3DL2: {
      struct {
        LONG direct, directHF, room, roomHF;
        float roomRolloff;
        LONG obstruction;
        float obstructionRatio;
        LONG occlusion;
        float occlusionRatio;
      } record{v->m_i32Direct, 0, r.lRoom, r.lRoomHF, r.flRoomRolloffFactor, v->m_i32Obstruction,
               v->m_fObstructionRatio, v->m_i32Occlusion, v->m_fOcclusionRatio};
      static_assert(sizeof(record) == 36);
      set->Set(kI3DL2SourceSet, 0, nullptr, 0, &record, sizeof(record));
      break;
    }
    case kAudOutputEax1: {
      float mix = std::pow(10.0f, static_cast<float>(r.lRoom) * 0.0005f);
      set->Set(kEax1SourceSet, 0, nullptr, 0, &mix, sizeof(mix));
      break;
    }
    case kAudOutputEax2: {
      struct {
        LONG direct, directHF, room, roomHF;
        float roomRolloff;
        LONG obstruction;
        float obstructionRatio;
        LONG occlusion;
        float occlusionRatio, occlusionRoomRatio;
        LONG outsideVolumeHF;
        float airAbsorption;
        DWORD flags;
      } record{v->m_i32Direct, 0, r.lRoom, r.lRoomHF, r.flRoomRolloffFactor, v->m_i32Obstruction,
               v->m_fObstructionRatio, v->m_i32Occlusion, v->m_fOcclusionRatio, 0.5f, r.lRoomHF, 1.0f, 1};
      static_assert(sizeof(record) == 52);
      set->Set(kEax2SourceSet, 1, nullptr, 0, &record, sizeof(record));
      break;
    }
    default: break;
  }
}

}  // namespace

std::int32_t AudLinearToMillibels(float x) {
  if (!(x >= 0.00001f)) return -10000;
  return std::min(FloatToInt32(2000.0f * std::log10(x)), 0);
}

AudVoice* AudVoiceBody(AudInstance* voice) { return Body(voice); }

void AudVoiceCommit(AudInstance* instance) {
  AudVoice* const v = Body(instance);
  std::uint32_t& f = v->m_u32Flags;
  const std::uint32_t outputFlags = OutputFlags(v);
  if (v->m_pWave == nullptr) {
    v->m_u32Position = 0;
    f &= ~(0xFCu | kAudVoiceStateRequest | kAudVoicePositionChanged);
    return;
  }
  const bool software = Software(v);
  const bool with3D = Has3D(v);
  if (with3D && v->m_pOutput->m_pListener != nullptr) {
    if (software) {
      if (f & kAudVoice3DChanged) {
        SoftSetValue(v, kSoftMin, v->m_fMinDistance);
        SoftSetValue(v, kSoftMax, v->m_3D.flMaxDistance);
        SoftSetValue(v, kSoftPosition, FromDs(v->m_3D.vPosition));
        SoftSetValue(v, kSoftVelocity, FromDs(v->m_3D.vVelocity));
        f &= ~kAudVoice3DChanged;
      }
    } else {
      float out[6] = {};
      Compute3D(v, out);
      // A new wave takes the gain at once; later ones move halfway each frame.
      if (f & kAudVoiceNewWave)
        v->m_fDistanceGain = out[kAud3DGain];
      else
        v->m_fDistanceGain += (out[kAud3DGain] - v->m_fDistanceGain) * 0.5f;
      f |= kAudVoiceVolumeChanged;
      if (outputFlags & kAudOutputSoftware3D) {
        v->m_fDoppler = out[kAud3DDoppler];
        f |= kAudVoiceFrequencyChanged;
        if (v->m_Buffer.m_pBuffer != nullptr)
          v->m_Buffer.m_pBuffer->SetPan(FloatToInt32((2.0f * out[kAud3DLeftRight] - 1.0f) * 5000.0f));
      } else if (f & kAudVoice3DChanged) {
        if (v->m_Buffer.m_p3DBuffer != nullptr) v->m_Buffer.m_p3DBuffer->SetAllParameters(&v->m_3D, DS3D_IMMEDIATE);
        f &= ~kAudVoice3DChanged;
      }
    }
  }
  if (f & kAudVoiceNewWave) {
    if (!(f & kAudVoiceFrequencyChanged)) {
      v->m_fFrequency = static_cast<float>(v->m_pWave->m_Stored.m_u32Rate);
      f |= kAudVoiceFrequencyChanged;
    }
    f &= ~kAudVoiceNewWave;
  }
  if ((outputFlags & kAudOutputReverbKinds) && (f & kAudVoiceZoomFxChanged) && (f & kAudVoiceZoomFx)) {
    if (v->m_Buffer.m_pPropertySet != nullptr)
      v->m_Buffer.m_pPropertySet->Set(kZoomFxSet, 0, nullptr, 0, &v->m_ZoomFx, sizeof(v->m_ZoomFx));
    f &= ~kAudVoiceZoomFxChanged;
  }
  if (f & kAudVoiceFrequencyChanged) {
    if (software)
      SoftSetValue(v, kSoftFrequency, v->m_fFrequency);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetFrequency(static_cast<DWORD>(FloatToInt32(v->m_fFrequency * v->m_fDoppler)));
    f &= ~kAudVoiceFrequencyChanged;
  }
  if (f & kAudVoiceVolumeChanged) {
    if (software)
      SoftSetValue(v, kSoftVolume, v->m_fVolume);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetVolume(AudLinearToMillibels(v->m_pOutput->m_fVolume * v->m_fDistanceGain * v->m_fVolume));
    f &= ~kAudVoiceVolumeChanged;
  }
  if ((f & kAudVoicePanChanged) && !with3D) {
    if (software)
      SoftSetValue(v, kSoftPan, v->m_fPan);
    else if (v->m_Buffer.m_pBuffer != nullptr)
      v->m_Buffer.m_pBuffer->SetPan(FloatToInt32(v->m_fPan * 5000.0f));
    f &= ~kAudVoicePanChanged;
  }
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
        buffer->Play(0, 0, (f & kAudVoiceLoop) ? DSBPLAY_LOOPING : 0);
        v->m_u32RequestedBytes = 0;
      }
      f &= ~kAudVoiceStateRequest;
    }
    if (f & kAudVoicePositionChanged) {
      buffer->SetCurrentPosition(v->m_u32RequestedBytes);
      f &= ~kAudVoicePositionChanged;
    }
    if (!AudBufferIsPlaying(&v->m_Buffer)) {
      v->m_u32BytePosition = v->m_u32RequestedBytes;
    } else {
      DWORD play = 0, write = 0;
      if (SUCCEEDED(buffer->GetCurrentPosition(&play, &write))) v->m_u32BytePosition = play;
    }
    const std::uint32_t frame = FrameBytes(v->m_pWave);
    v->m_u32Position = frame != 0 ? v->m_u32BytePosition / frame : 0;
  }
  if ((f & kAudVoiceReverbChanged) && v->m_Buffer.m_pPropertySet != nullptr) {
    SendReverb(v);
    f &= ~kAudVoiceReverbChanged;
  }
}

void AudVoicePlay(AudInstance* instance, bool play) {
  AudVoice* const v = Body(instance);
  if (play)
    v->m_u32Flags |= kAudVoicePlayRequest;
  else
    v->m_u32Flags &= ~kAudVoicePlayRequest;
  v->m_u32Flags |= kAudVoiceStateRequest;
  if (Software(v)) AudSoftwareVoicePlay(v->m_pSoftware, play ? 1 : 0);
}

bool AudVoiceIsPlaying(AudInstance* instance) {
  AudVoice* const v = Body(instance);
  if (v->m_u32Flags & kAudVoiceStateRequest) return (v->m_u32Flags & kAudVoicePlayRequest) != 0;
  if (v->m_pWave == nullptr) return false;
  if (Software(v)) {
    const std::uint32_t state = AudSoftwareVoiceBody(v->m_pSoftware)->m_State.load(std::memory_order_relaxed);
    return state == kAudVoicePlaying || state == kAudVoiceStarting;
  }
  return AudBufferIsPlaying(&v->m_Buffer) != 0;
}

void AudVoiceSetPosition(AudInstance* instance, std::uint32_t samples) {
  AudVoice* const v = Body(instance);
  // A position past the wave's end, or one whose byte offset overflows, stands at the end.
  const std::uint32_t frame = FrameBytes(v->m_pWave);
  const std::uint32_t frames = frame != 0 ? v->m_pWave->m_Stored.m_u32Size / frame : 0;
  samples = std::min(samples, frames);
  v->m_u32RequestedBytes = samples * frame;
  v->m_u32Flags |= kAudVoicePositionChanged;
  if (Software(v)) SoftSetValue(v, kSoftPlayPosition, samples);
}

void AudVoiceSetLoop(AudInstance* instance, bool loop) {
  AudVoice* const v = Body(instance);
  if (loop)
    v->m_u32Flags |= kAudVoiceLoop;
  else
    v->m_u32Flags &= ~kAudVoiceLoop;
  if (Software(v)) SoftSetValue<std::uint32_t>(v, kSoftLoop, loop ? 1 : 0);
}

void AudVoiceAttachWave(AudInstance* instance, AudWave* wave) {
  AudVoice* const v = Body(instance);
  if (AudVoiceIsPlaying(instance)) {
    AudVoicePlay(instance, false);
    if (v->m_Buffer.m_pBuffer != nullptr) v->m_Buffer.m_pBuffer->Stop();
  }
  AudReleaseBufferInterfaces(&v->m_Buffer);
  v->m_fDistanceGain = 1.0f;
  v->m_fDoppler = 1.0f;
  v->m_pWave = nullptr;
  if (Software(v)) {
    AudWave* const memory = wave != nullptr ? AudVoiceMemoryWave(wave) : nullptr;
    if (wave != nullptr && memory == nullptr) {
      PC_LOG(Error, kLog, "voice: a wave without samples in memory is not attached");
      AudSoftwareVoiceAttachWave(v->m_pSoftware, nullptr);
      return;
    }
    AudSoftwareVoiceAttachWave(v->m_pSoftware, memory);
    v->m_pWave = wave;
  } else if (wave != nullptr) {
    if (!IsCodecWave(wave) || StoreOf(wave)->m_Buffer.m_pBuffer == nullptr) {
      PC_LOG(Error, kLog, "voice: a wave without a sound buffer is not attached");
      return;
    }
    const WaveStore* const store = StoreOf(wave);
    const AudDuplicateRequest request{store->m_Buffer.m_pBuffer, static_cast<std::int32_t>(store->m_u32With3D),
                                      store->m_Buffer.m_pPropertySet != nullptr ? 1 : 0};
    if (!AudDuplicateBuffer(v->m_pOutput->m_pDevice, &request, &v->m_Buffer)) {
      PC_LOG(Error, kLog, "voice: the wave's buffer was not duplicated");
      return;
    }
    v->m_pWave = wave;
  }
  if (wave != nullptr) {
    v->m_u32Flags |= kAudVoiceNewWave;
    v->m_u32Flags &= ~kAudVoiceFrequencyChanged;
  }
}

void AudVoiceSetReverbMix(AudInstance* instance, float mix) {
  AudVoice* const v = Body(instance);
  if (Software(v)) {
    SoftSetValue(v, kSoftSend, mix);
  } else if (OutputFlags(v) & kAudOutputReverbKinds) {
    v->m_Reverb.lRoom = AudLinearToMillibels(mix);
    v->m_u32Flags |= kAudVoiceReverbChanged;
  }
}

float AudVoiceGetReverbMix(AudInstance* instance) {
  AudVoice* const v = Body(instance);
  if (OutputFlags(v) & kAudOutputReverbKinds) return std::pow(10.0f, static_cast<float>(v->m_Reverb.lRoom) * 0.0005f);
  if (Software(v)) return AudSoftwareVoiceBody(v->m_pSoftware)->m_fSend;
  return 0.0f;
}

void AudVoiceSet(AudInstance* instance, std::uint32_t index, const void* value) {
  AudVoice* const v = Body(instance);
  std::uint32_t& f = v->m_u32Flags;
  switch (index) {
    case kConeOrientation: v->m_3D.vConeOrientation = ToDs(Read<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kInsideAngle: v->m_3D.dwInsideConeAngle = Read<std::uint32_t>(value); f |= kAudVoice3DChanged; break;
    case kOutsideAngle: v->m_3D.dwOutsideConeAngle = Read<std::uint32_t>(value); f |= kAudVoice3DChanged; break;
    case kConeOutsideVolume:
      v->m_3D.lConeOutsideVolume = AudLinearToMillibels(Read<float>(value));
      f |= kAudVoice3DChanged;
      break;
    case kZoomMacro:
      v->m_ZoomFx.m_i32Macro = FloatToInt32(Read<float>(value) * 100.0f);
      f |= kAudVoiceZoomFxChanged;
      break;
    case kBoxMin: v->m_ZoomFx.m_BoxMin = Negated(Read<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kBoxMax: v->m_ZoomFx.m_BoxMax = Negated(Read<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kZoomOrientation: {
      const AudOrientation o = Read<AudOrientation>(value);
      v->m_ZoomFx.m_Top = Negated(o.m_Up);
      v->m_ZoomFx.m_Front = Negated(o.m_At);
      f |= kAudVoiceZoomFxChanged;
      break;
    }
    case kZoomFront: v->m_ZoomFx.m_Front = Negated(Read<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kZoomTop: v->m_ZoomFx.m_Top = Negated(Read<AudVector>(value)); f |= kAudVoiceZoomFxChanged; break;
    case kDirect: v->m_i32Direct = Read<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kObstruction: v->m_i32Obstruction = Read<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kObstructionRatio: v->m_fObstructionRatio = Read<float>(value); f |= kAudVoiceReverbChanged; break;
    case kOcclusion: v->m_i32Occlusion = Read<std::int32_t>(value); f |= kAudVoiceReverbChanged; break;
    case kOcclusionRatio: v->m_fOcclusionRatio = Read<float>(value); f |= kAudVoiceReverbChanged; break;
    case kReverbRecord: v->m_Reverb = Read<AudI3DL2Reverb>(value); f |= kAudVoiceReverbChanged; break;
    case kPosition: v->m_3D.vPosition = ToDs(Read<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kVelocity: v->m_3D.vVelocity = ToDs(Read<AudVector>(value)); f |= kAudVoice3DChanged; break;
    case kMinDistance:
      v->m_fMinDistance = std::max(Read<float>(value), 0.00001f);
      f |= kAudVoice3DChanged;
      break;
    case kMaxDistance: {
      // The device's own attenuation stays inert: its minimum sits just below the maximum.
      const float m = Read<float>(value);
      v->m_3D.flMinDistance = m * (1.0f - 0.0001f);
      v->m_3D.flMaxDistance = m;
      f |= kAudVoice3DChanged;
      break;
    }
    case kFrequency: v->m_fFrequency = Read<float>(value); f |= kAudVoiceFrequencyChanged; break;
    case kVolume: v->m_fVolume = Read<float>(value); f |= kAudVoiceVolumeChanged; break;
    case kPlay: AudVoicePlay(instance, Read<std::uint32_t>(value) != 0); break;
    case kPlayPosition: AudVoiceSetPosition(instance, Read<std::uint32_t>(value)); break;
    case kLoop: AudVoiceSetLoop(instance, Read<std::uint32_t>(value) != 0); break;
    case kWave: AudVoiceAttachWave(instance, static_cast<AudWave*>(const_cast<void*>(value))); break;
    case kPan: v->m_fPan = Read<float>(value); f |= kAudVoicePanChanged; break;
    case kReverbMix: AudVoiceSetReverbMix(instance, Read<float>(value)); break;
    default: break;
  }
}

std::int32_t AudVoiceRegister() {
  if (g_bTypeMade) return 1;
  AudType* const parent = AudDirectSoundOutputType();
  if (parent == nullptr) return 0;
  AudType* const type = AudCreateType(parent, 4, &g_Type, nullptr, nullptr, kVoiceHint);
  if (type == nullptr) return 0;
  g_bTypeMade = true;
  AudSetIdentity(&type->m_Identity, &kAudVoiceTypeId, nullptr);
  type->m_pfnInstanceInit = InitVoice;
  type->m_pfnInstanceDestroy = DestroyVoice;
  type->m_pfnPostUpdate = PostUpdateVoice;
  type->m_pfnDefaultSettings = DefaultSettings;
  type->m_pfnTypeDestroy = [](AudType*) { g_bTypeMade = false; };
  AudInterfaceClass* const interfaceClass = AudMakeDirectSoundVoiceClass();
  g_bClassMade = interfaceClass != nullptr;
  if (interfaceClass != nullptr) FillTables(interfaceClass);
  if (interfaceClass == nullptr || AudSetTypeBody<AudVoice>(type, sizeof(std::uint32_t)) == nullptr ||
      AudSetTypeParameters(type, g_aSet, 28, g_aGet, 29) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    if (g_bClassMade) AudReleaseDirectSoundVoiceClass();
    g_bClassMade = false;
    return 0;
  }
  return 1;
}

std::int32_t AudVoiceUnregister() {
  if (g_bClassMade) {
    if (AudReleaseDirectSoundVoiceClass() == 0) return 0;
    g_bClassMade = false;
  }
  if (g_bTypeMade) AudDestroyType(&g_Type);
  return 1;
}

AudType* AudVoiceType() { return g_bTypeMade ? &g_Type : nullptr; }

AudInstance* AudVoiceCreate(AudInstance* output, const std::uint32_t* settings, std::uint32_t instanceFlags,
                            AudAllocator allocator, void* allocatorData) {
  if (!g_bTypeMade || output == nullptr) return nullptr;
  const AudInstanceRequest request{&g_Type, output, instanceFlags, const_cast<std::uint32_t*>(settings), allocator,
                                   allocatorData};
  return AudCreateInstance(&request);
}

// ---- The sound-device buffer codec ---------------------------------------------

namespace {

AudFormatRange g_Pcm16Mono = {&kAudFormatPcm, 16, 1, {}, 0, kAudRateUnlimited, 0};
AudFormatRange g_Pcm16Stereo = {&kAudFormatPcm, 16, 2, {}, 0, kAudRateUnlimited, 0};
AudFormatRange g_Pcm8Mono = {&kAudFormatPcm, 8, 1, {}, 0, kAudRateUnlimited, kAudRangeUnsigned};
AudFormatRange g_Pcm8Stereo = {&kAudFormatPcm, 8, 2, {}, 0, kAudRateUnlimited, kAudRangeUnsigned};
AudFormatRange* g_apRanges[4] = {&g_Pcm16Mono, &g_Pcm16Stereo, &g_Pcm8Mono, &g_Pcm8Stereo};

std::int32_t CodecWaveInit(AudWave* wave, AudInstance* output) {
  WaveStore* const store = StoreOf(wave);
  *store = WaveStore{};
  if (output == nullptr || output->m_pType != AudDirectSoundOutputType()) {
    PC_LOG(Error, kLog, "sound buffer codec: a wave without an output");
    return 0;
  }
  auto* const body = static_cast<AudOutputBody*>(output->m_pBody);
  const std::uint32_t flags = body->m_Flags.load();
  const bool positional = (wave->m_u32Flags & kAudWavePositional) != 0;
  if (flags & kAudOutputSoftwareEffects) {
    // The samples live in a memory wave of the software voices, in no dictionary.
    AudFormat stored = wave->m_Stored;
    stored.m_u8Bits = 16;
    stored.m_u8Flags = 0;
    stored.m_pExtra = nullptr;
    stored.m_u32ExtraSize = 0;
    store->m_pMemory = AudMemoryWaveCreate(body->m_pStreamer, &wave->m_Stored, &stored,
                                           positional ? kAudWavePositional : 0, nullptr, nullptr);
    if (store->m_pMemory == nullptr) return 0;
    AudWaveDictionaryRemoveWaveEverywhere(store->m_pMemory);
    return 1;
  }
  const bool hardware3D = !(flags & kAudOutputSoftware3D);
  std::uint32_t caps = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
  if (!positional || !hardware3D) caps |= DSBCAPS_CTRLPAN;
  const bool with3D = positional && hardware3D;
  caps |= (flags & kAudOutputSoftwareMixing) ? DSBCAPS_LOCSOFTWARE : DSBCAPS_LOCDEFER;
  if (flags & kAudOutputNormalCooperation) caps |= DSBCAPS_GLOBALFOCUS;
  store->m_u32With3D = with3D ? 1 : 0;
  const std::int32_t propertySet = (flags & kAudOutputReverbKinds) != 0 ? 1 : 0;
  if (!AudCreateSecondaryBuffer(body->m_pDevice, &wave->m_Stored, with3D ? 1 : 0, propertySet, caps, &store->m_Buffer)) {
    PC_LOG(Error, kLog, "sound buffer codec: the wave's buffer was refused");
    return 0;
  }
  return 1;
}

void CodecWaveDestroy(AudWave* wave) {
  WaveStore* const store = StoreOf(wave);
  if (store->m_pMemory != nullptr) AudWaveDestroy(store->m_pMemory);
  AudReleaseBufferInterfaces(&store->m_Buffer);
  *store = WaveStore{};
}

std::int32_t CodecWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes) {
  WaveStore* const store = StoreOf(wave);
  if (store->m_pMemory != nullptr) return AudWaveWrite(store->m_pMemory, offset, data, bytes);
  if (offset > wave->m_Stored.m_u32Size || bytes > wave->m_Stored.m_u32Size - offset) return 0;
  return AudBufferWrite(&store->m_Buffer, offset, bytes, data);
}

std::int32_t CodecRead(AudWave* wave, const AudFormat* request, std::uint32_t offset, void* destination) {
  WaveStore* const store = StoreOf(wave);
  if (store->m_pMemory != nullptr) {
    AudFormat wanted = wave->m_Stored;
    wanted.m_u32Size = request->m_u32Size;
    wanted.m_u8Flags |= kAudFormatExtraNotOwned;
    return AudWaveRead(store->m_pMemory, &wanted, offset, destination) != nullptr ? 1 : 0;
  }
  if (offset > wave->m_Stored.m_u32Size || request->m_u32Size > wave->m_Stored.m_u32Size - offset) return 0;
  return AudBufferRead(&store->m_Buffer, offset, request->m_u32Size, destination);
}

}  // namespace

std::int32_t AudVoiceCodecRegister() {
  if (g_bCodecMade) return 1;
  AudType* const owner = AudDirectSoundOutputType();
  if (owner == nullptr) return 0;
  AudCodec* const codec = AudCodecCreate(owner, &g_Codec);
  if (codec == nullptr) return 0;
  AudSetIdentity(&codec->m_Identity, &kAudReplacementCodecId, "sound buffer");
  codec->m_pfnWaveInit = CodecWaveInit;
  codec->m_pfnWaveDestroy = CodecWaveDestroy;
  codec->m_pfnWrite = CodecWrite;
  codec->m_pfnRead = CodecRead;
  codec->m_u32WaveExtra = sizeof(WaveStore);
  codec->m_pfnCodecDestroy = [](AudCodec*) { g_bCodecMade = false; };
  AudCodecAssignRanges(codec, g_apRanges, 4);
  g_bCodecMade = true;
  return 1;
}

std::int32_t AudVoiceCodecUnregister() {
  if (!g_bCodecMade) return 1;
  if (AudWaveDictionaryIsCodecUsed(&g_Codec)) return 0;
  AudCodecDestroy(&g_Codec);
  g_bCodecMade = false;
  return 1;
}

AudCodec* AudVoiceCodec() { return g_bCodecMade ? &g_Codec : nullptr; }

AudWave* AudVoiceMemoryWave(AudWave* wave) {
  if (wave == nullptr) return nullptr;
  if (IsCodecWave(wave)) return StoreOf(wave)->m_pMemory;
  return wave->m_pCodec == AudMemoryCodec() ? wave : nullptr;
}
