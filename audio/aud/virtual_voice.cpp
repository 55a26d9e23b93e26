/*
 * Lets more voices play than there are real voices, by lending the real ones to the voices ranked
 * most audible. A virtual voice stores its own parameters, and the set handler also passes most of
 * them on while a real voice is lent. Playing voices sit in a list of g_VirtualHead sorted from
 * least to most audible, the others in an idle list. The pre-update step re-sorts a voice, and
 * AudAssignRealVoices walks the list to take real voices back and lend them out. Voices without
 * one move on by the clock that AudVirtualVoiceClockTick advances.
 */
#include "audio/aud/virtual_voice.h"

#include <cstring>
#include <new>

#include "audio/aud/class_makers.h"
#include "audio/aud/clock.h"
#include "audio/aud/format.h"
#include "audio/aud/memory.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/wave.h"
#include "core/math/math_convert.h"
#include "platform/os/log.h"

const AudGuid kAudVirtualVoiceTypeId{0x31103D6C, 0x684A, 0x4F16, {0x98, 0xBC, 0x3D, 0x66, 0x52, 0x58, 0x78, 0xFA}};

namespace {

constexpr std::uint32_t kVirtualTypeHint = kAudHintObject | kAudModuleGraph;

// Real voice parameters (the voice class).
enum : std::uint32_t { kRealPosition, kRealVelocity, kRealMin, kRealMax, kRealFrequency, kRealVolume, kRealPlay,
                       // The order is tied to VirtualSetHandler, which subtracts 2 from a virtual
                       // index to get the real one: volume is 7 there and 5 here.
                       kRealPlayPosition, kRealLoop, kRealWave, kRealPan, kRealReverb, kRealSetCount };
constexpr std::uint32_t kVirtualRealGetCount = 13;

AudVirtualVoiceList g_VirtualHead{};
float g_fVirtualRolloff = 10.0f;
AudType g_VirtualType{};
bool g_bVirtualTypeMade = false;

AudVirtualVoice* VirtualBody(AudInstance* instance) { return static_cast<AudVirtualVoice*>(instance->m_pBody); }

void VirtualRealSet(AudHandle* real, std::uint32_t index, AudValue value) {
  AudSetParameterValue(real, index, kRealSetCount, value);
}
AudValue VirtualFloatValue(float f) {
  AudValue v{};
  v.m_f32 = f;
  return v;
}
AudValue VirtualU32Value(std::uint32_t u) {
  AudValue v{};
  v.m_u32 = u;
  return v;
}

// A voice without a wave is placed as not positional.
bool VirtualPositional(const AudVirtualVoice* v) { return v->m_pWave != nullptr && (v->m_pWave->m_u32Flags & kAudWavePositional); }

// Ranks a voice by how well it is heard, blended with its priority. Zero volume returns 0 before
// the blend, so priority cannot lift a silent voice. For volume 1, distances 1 to 11, rolloff 10
// and a listener 6 away, r is 10 and x is 5, giving 5 / 60 or about 0.083. Priority and weight of
// 0.5 turn that into about 0.29.
float VirtualAudibility(const AudVirtualVoice* v) {
  if (!(v->m_fVolume > 0.0f)) return 0.0f;
  float a = 0.0f;
  {
    if (!VirtualPositional(v)) {
      a = 1.0f;
    } else {
      const float dx = v->m_Position.m_fX - g_VirtualHead.m_Listener.m_fX;
      const float dy = v->m_Position.m_fY - g_VirtualHead.m_Listener.m_fY;
      const float dz = v->m_Position.m_fZ - g_VirtualHead.m_Listener.m_fZ;
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (v->m_fMaxDistance * v->m_fMaxDistance > d2) {
        const float d = AudTableSqrt(d2);
        if (d < v->m_fMinDistance) {
          a = 1.0f;
        } else {
          const float r = v->m_fMaxDistance - v->m_fMinDistance;
          const float x = d - v->m_fMinDistance;
          a = v->m_fVolume * (r - x) / (r + g_fVirtualRolloff * x);
          // The negated test also turns a NaN, as from 0 / 0 when both distances are equal, into
          // 0.
          if (!(a > 0.0f)) a = 0.0f;
        }
      }
    }
  }
  return a * (1.0f - v->m_fPriorityWeight) + v->m_fPriority * v->m_fPriorityWeight;
}

// The list head is no voice and has no audibility to read, so the caller gives it a value that
// ends its search: 2 going forward, -1 going back. That works as long as audibility stays between
// the two.
float VirtualAudibilityOf(AudLink* link, float atHead) {
  return link == &g_VirtualHead.m_Audible ? atHead : AUD_CONTAINER(AudVirtualVoice, m_Link, link)->m_fAudibility;
}

void VirtualDrop(AudVirtualVoice* v) { v->m_pReal = nullptr; }

// The settings are masked so that they cannot set the playing, audible or looping flags. The voice
// joins the idle list at once, because starting and destroying both unlink it from whichever list
// holds it.
AudInstance* VirtualInitVoice(AudInstance* instance, AudInstance*, void* settingsMemory, AudAllocator, void*) {
  const std::uint32_t settings = settingsMemory != nullptr ? AudParameterRead<std::uint32_t>(settingsMemory) : 0;
  AudVirtualVoice* const v = new (instance->m_pBody) AudVirtualVoice{};
  v->m_u32Flags = settings & (kAudVirtualUntracked | kAudVirtualStopOnLoss);
  v->m_fFrequency = 22050.0f;
  v->m_fVolume = 1.0f;
  v->m_fMinDistance = 1.0f;
  v->m_fMaxDistance = 10000.0f;
  v->m_fPriority = 0.5f;
  v->m_fPriorityWeight = 0.5f;
  AudLinkInsertAfter(&g_VirtualHead.m_Idle, &v->m_Link);
  return instance;
}

void VirtualDestroyVoice(AudInstance* instance, AudAllocator, void*) {
  AudVirtualVoice* const v = VirtualBody(instance);
  AudVirtualVoiceStop(v);
  // Stopping puts an active voice on the idle list, so it still has to be unlinked here.
  AudLinkRemove(&v->m_Link);
}

// A real voice that reports it is no longer playing has ended by itself, so the virtual one stops
// too. Otherwise the voice is ranked again, which is how a new position or volume changes its
// place in the list.
AudInstance* VirtualPreUpdateVoice(AudInstance* instance) {
  AudVirtualVoice* const v = VirtualBody(instance);
  if (v->m_u32Flags & kAudVirtualPlaying) {
    std::int32_t ok = 0;
    if (v->m_pReal != nullptr && AudGetParameterValue(v->m_pReal, kRealPlay, kVirtualRealGetCount, &ok).m_u32 == 0)
      AudVirtualVoiceStop(v);
    else
      AudVirtualVoiceDispatch(v, 2);
  }
  v->m_u32FrameMark = 0;
  return instance;
}

void VirtualDefaultSettings(void*, void* settings) { AudParameterWrite<std::uint32_t>(settings, 0); }

// Stores the value first, so that VirtualLend can hand it to a real voice later, then forwards it
// if one is lent now. Priority and its weight have no real counterpart and stay here. An unknown
// index returns null.
AudInstance* VirtualSetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVirtualVoice* const v = VirtualBody(instance);
  AudHandle* const real = v->m_pReal;
  switch (index) {
    case 0: v->m_fPriority = AudParameterRead<float>(value); return instance;
    case 1: v->m_fPriorityWeight = AudParameterRead<float>(value); return instance;
    case 2: v->m_Position = AudParameterRead<AudVector>(value); break;
    case 3: v->m_Velocity = AudParameterRead<AudVector>(value); break;
    case 4: v->m_fMinDistance = AudParameterRead<float>(value); break;
    case 5: v->m_fMaxDistance = AudParameterRead<float>(value); break;
    case 6: v->m_fFrequency = AudParameterRead<float>(value); break;
    case 7: v->m_fVolume = AudParameterRead<float>(value); break;
    case 8:
      if (AudParameterRead<std::uint32_t>(value) != 0) {
        AudVirtualVoiceStart(v);
        // VirtualAdvance counts from this stamp; an old one would make the voice skip ahead.
        v->m_u32TimeStamp = g_VirtualHead.m_u32Clock;
      } else {
        AudVirtualVoiceStop(v);
      }
      return instance;
    case 9: v->m_u32PlayPosition = AudParameterRead<std::uint32_t>(value); break;
    case 10:
      if (AudParameterRead<std::uint32_t>(value) != 0)
        v->m_u32Flags |= kAudVirtualLooping;
      else
        v->m_u32Flags &= ~kAudVirtualLooping;
      break;
    case 11:
      // Here value is the wave pointer itself, not the address of one. A new wave also resets the
      // stored frequency to its rate, so a custom frequency must be set after the wave.
      v->m_pWave = static_cast<AudWave*>(value);
      if (v->m_pWave != nullptr) v->m_fFrequency = static_cast<float>(v->m_pWave->m_Stored.m_u32Rate);
      if (real != nullptr) AudSetParameterPointer(real, kRealWave, kRealSetCount, value);
      return instance;
    case 12: v->m_fPan = AudParameterRead<float>(value); break;
    case 13: v->m_fReverbMix = AudParameterRead<float>(value); break;
    default: return nullptr;
  }
  if (real == nullptr) return instance;
  if (index == 2 || index == 3)
    AudSetParameter(real, index - 2, kRealSetCount, value);
  else
    VirtualRealSet(real, index - 2, AudParameterRead<AudValue>(value));
  return instance;
}

AudInstance* VirtualGetHandler(AudInstance* instance, std::uint32_t index, void* value) {
  AudVirtualVoice* const v = VirtualBody(instance);
  switch (index) {
    case 0: AudParameterWrite(value, v->m_fPriority); break;
    case 1: AudParameterWrite(value, v->m_fPriorityWeight); break;
    case 2: AudParameterWrite(value, v->m_Position); break;
    case 3: AudParameterWrite(value, v->m_Velocity); break;
    case 4: AudParameterWrite(value, v->m_fMinDistance); break;
    case 5: AudParameterWrite(value, v->m_fMaxDistance); break;
    case 6: AudParameterWrite(value, v->m_fFrequency); break;
    case 7: AudParameterWrite(value, v->m_fVolume); break;
    case 8: AudParameterWrite<std::uint32_t>(value, (v->m_u32Flags & kAudVirtualPlaying) ? 1 : 0); break;
    case 9:
      // While a real voice plays, it knows the position, and the stored copy is brought up to date
      // from it.
      if (v->m_pReal != nullptr && (v->m_u32Flags & kAudVirtualPlaying))
        v->m_u32PlayPosition = AudGetParameterValue(v->m_pReal, kRealPlayPosition, kVirtualRealGetCount, nullptr).m_u32;
      AudParameterWrite(value, v->m_u32PlayPosition);
      break;
    case 10: AudParameterWrite<std::uint32_t>(value, (v->m_u32Flags & kAudVirtualLooping) ? 1 : 0); break;
    case 11: AudParameterWrite(value, v->m_pWave); break;
    case 12: AudParameterWrite(value, v->m_fPan); break;
    // Get indices part from set indices here: 13 reads as 0, and the reverb mix that is set at 13
    // is read at 14.
    case 13: AudParameterWrite<std::uint32_t>(value, 0); break;
    case 14: AudParameterWrite(value, v->m_fReverbMix); break;
    default: return nullptr;
  }
  return instance;
}

AudParameterEntry g_aVirtualSet[14];
AudParameterEntry g_aVirtualGet[15];

// The frames of the voice's wave; 0 without one.
std::uint32_t VirtualWaveFrames(const AudVirtualVoice* v) {
  if (v->m_pWave == nullptr) return 0;
  return AudFormatFrames(&v->m_pWave->m_Source, v->m_pWave->m_Source.m_u32Size);
}

// Gives a real voice every stored parameter and starts it.
void VirtualLend(AudVirtualVoice* v, AudHandle* real) {
  v->m_pReal = real;
  AudSetParameterPointer(real, kRealWave, kRealSetCount, v->m_pWave);
  VirtualRealSet(real, kRealFrequency, VirtualFloatValue(v->m_fFrequency));
  VirtualRealSet(real, kRealVolume, VirtualFloatValue(v->m_fVolume));
  VirtualRealSet(real, kRealLoop, VirtualU32Value((v->m_u32Flags & kAudVirtualLooping) ? 1 : 0));
  if (!(v->m_u32Flags & kAudVirtualUntracked)) VirtualRealSet(real, kRealPlayPosition, VirtualU32Value(v->m_u32PlayPosition));
  VirtualRealSet(real, kRealPan, VirtualFloatValue(v->m_fPan));
  AudSetParameter(real, kRealPosition, kRealSetCount, &v->m_Position);
  AudSetParameter(real, kRealVelocity, kRealSetCount, &v->m_Velocity);
  VirtualRealSet(real, kRealMin, VirtualFloatValue(v->m_fMinDistance));
  VirtualRealSet(real, kRealMax, VirtualFloatValue(v->m_fMaxDistance));
  VirtualRealSet(real, kRealReverb, VirtualFloatValue(v->m_fReverbMix));
  // Play comes last, so the real voice starts with its wave, position and levels in place.
  VirtualRealSet(real, kRealPlay, VirtualU32Value(1));
}

// Takes the real voice back, keeping where it stood (or the start, untracked).
void VirtualReclaim(AudVirtualVoice* v) {
  // The position is read before the real voice is stopped and loses its wave. Unlike a stop, this
  // leaves the voice in the audible list and playing, with a fresh stamp so that VirtualAdvance
  // counts from this moment.
  AudHandle* const real = v->m_pReal;
  v->m_u32PlayPosition = (v->m_u32Flags & kAudVirtualUntracked)
                             ? v->m_u32StartPosition
                             : AudGetParameterValue(real, kRealPlayPosition, kVirtualRealGetCount, nullptr).m_u32;
  VirtualRealSet(real, kRealPlay, VirtualU32Value(0));
  AudSetParameterPointer(real, kRealWave, kRealSetCount, nullptr);
  v->m_u32TimeStamp = g_VirtualHead.m_u32Clock;
  VirtualDrop(v);
}

// Moves a voice without a real voice on by the virtual clock.
void VirtualAdvance(AudVirtualVoice* v) {
  // Milliseconds times frequency times 0.001 gives frames: 500 ms at 22050 add 11025. A looping
  // wave of 10000 frames then wraps from 11025 to 1025. The unsigned clock difference stays right
  // when the clock wraps past its 32 bits.
  const std::uint32_t n = VirtualWaveFrames(v);
  const float elapsed = static_cast<float>(static_cast<double>(g_VirtualHead.m_u32Clock - v->m_u32TimeStamp) *
                                           v->m_fFrequency * 0.001);
  v->m_u32PlayPosition += static_cast<std::uint32_t>(FloatToInt32(elapsed));
  v->m_u32TimeStamp = g_VirtualHead.m_u32Clock;
  if (v->m_u32PlayPosition < n) return;
  if (n != 0 && (v->m_u32Flags & kAudVirtualLooping)) {
    v->m_u32PlayPosition %= n;
    return;
  }
  // Past the end, or a wave without frames that no subtraction would ever bring back.
  AudVirtualVoiceStop(v);
  VirtualDrop(v);
}

}  // namespace

AudVirtualVoiceList* AudVirtualVoiceHead() { return &g_VirtualHead; }
float& AudVirtualVoiceRolloff() { return g_fVirtualRolloff; }
AudType* AudVirtualVoiceType() { return g_bVirtualTypeMade ? &g_VirtualType : nullptr; }
AudVirtualVoice* AudVirtualVoiceBody(AudInstance* voice) { return VirtualBody(voice); }

// Adds the time since the last reading to the virtual clock in milliseconds: 160000 ticks at
// 10000000 per second add 16. The first call counts from the reading taken in
// AudVirtualVoicesOpen.
void AudVirtualVoiceClockTick() {
  const std::uint64_t now = AudClockNow();
  const std::uint64_t ticks = now - g_VirtualHead.m_u64LastReading;
  const float ms = static_cast<float>(static_cast<double>(ticks) / AudClockFrequency() * 1000.0);
  g_VirtualHead.m_u32Clock += static_cast<std::uint32_t>(FloatToInt32(ms));
  g_VirtualHead.m_u64LastReading = now;
}

// Keeps the audible list in rising order and moves a voice just when a neighbour is out of order,
// so equal voices do not swap. In a list of 0.2, 0.5 and 0.9, a rise from 0.5 to 0.95 passes 0.9,
// stops at the head's 2 and lands last.
void AudVirtualVoicePlace(AudVirtualVoice* v) {
  v->m_fAudibility = VirtualAudibility(v);
  const float a = v->m_fAudibility;
  AudLink* const head = &g_VirtualHead.m_Audible;
  if (v->m_u32Flags & kAudVirtualAudible) {
    // Forward past every lower member, or back past every higher one.
    AudLink* next = v->m_Link.m_pNext;
    AudLink* prev = v->m_Link.m_pPrev;
    if (VirtualAudibilityOf(next, 2.0f) < a) {
      while (VirtualAudibilityOf(next, 2.0f) < a) next = next->m_pNext;
      AudLinkRemove(&v->m_Link);
      AudLinkInsertBefore(next, &v->m_Link);
    } else if (VirtualAudibilityOf(prev, -1.0f) > a) {
      while (VirtualAudibilityOf(prev, -1.0f) > a) prev = prev->m_pPrev;
      AudLinkRemove(&v->m_Link);
      AudLinkInsertAfter(prev, &v->m_Link);
    }
  } else {
    // The voice leaves the idle list and goes behind those of equal audibility, which puts it
    // nearer the end that gets real voices.
    AudLinkRemove(&v->m_Link);
    AudLink* at = head->m_pNext;
    while (at != head && VirtualAudibilityOf(at, 2.0f) <= a) at = at->m_pNext;
    AudLinkInsertBefore(at, &v->m_Link);
  }
  v->m_u32Flags |= kAudVirtualAudible;
}

// An active voice is stopped first; otherwise it would be counted twice. The weight of 1 matches
// the amount added to the total, which a stop subtracts again.
void AudVirtualVoiceStart(AudVirtualVoice* v) {
  if (v->m_u32Flags & kAudVirtualAudible) AudVirtualVoiceStop(v);
  AudVirtualVoicePlace(v);
  v->m_u32Weight = 1;
  v->m_u32Flags |= kAudVirtualPlaying;
  v->m_u32StartPosition = 0;
  ++g_VirtualHead.m_u32Playing;
  ++g_VirtualHead.m_u32PlayingWeight;
}

// Does nothing for a voice that is not in the audible list, so repeated stops leave the counters
// right. A lent real voice is silenced and loses its wave before it is let go.
void AudVirtualVoiceStop(AudVirtualVoice* v) {
  if (!(v->m_u32Flags & kAudVirtualAudible)) return;
  AudLinkRemove(&v->m_Link);
  if (AudHandle* const real = v->m_pReal) {
    std::int32_t ok = 0;
    if (AudGetParameterValue(real, kRealPlay, kVirtualRealGetCount, &ok).m_u32 != 0) VirtualRealSet(real, kRealPlay, VirtualU32Value(0));
    AudSetParameterPointer(real, kRealWave, kRealSetCount, nullptr);
    VirtualDrop(v);
  }
  AudLinkInsertAfter(&g_VirtualHead.m_Idle, &v->m_Link);
  --g_VirtualHead.m_u32Playing;
  // The weight must leave the total before it is zeroed below.
  g_VirtualHead.m_u32PlayingWeight -= v->m_u32Weight;
  v->m_u32PlayPosition = v->m_u32StartPosition;
  v->m_u32Flags &= ~(kAudVirtualAudible | kAudVirtualPlaying);
  v->m_fAudibility = 0.0f;
  v->m_u32Weight = 0;
}

void AudVirtualVoiceDispatch(AudVirtualVoice* v, std::uint32_t action) {
  switch (action) {
    case 0: AudVirtualVoiceStart(v); break;
    case 1: AudVirtualVoiceStop(v); break;
    case 2:
      // Placing an inactive voice would put it in the audible list without counting it.
      if (v->m_u32Flags & kAudVirtualAudible) AudVirtualVoicePlace(v);
      break;
    default: break;
  }
}

// Walks from the least audible voice and treats the first ones, up to the excess weight, as beyond
// the supply. With a playing weight of 5 and 3 real voices, the first 2 go without. Taking back
// comes before lending in this order, so the louder voices ask the output after the quieter ones
// have been stopped. Without an output nothing happens.
void AudAssignRealVoices() {
  AudHandle* const output = g_VirtualHead.m_pOutput;
  if (output == nullptr) return;
  std::int32_t ok = 0;
  auto* const listener = static_cast<AudInstance*>(AudGetParameterValue(output, 1, 5, &ok).m_p);
  // If the output gives no listener, the previous position and rolloff stay in use.
  if (ok && listener != nullptr) {
    const auto* const body = static_cast<const AudListenerBody*>(listener->m_pBody);
    g_VirtualHead.m_Listener = body->m_Position;
    g_fVirtualRolloff = body->m_fRolloffFactor;
  }
  std::uint32_t passed = 0;
  AudLink* const head = &g_VirtualHead.m_Audible;
  for (AudLink* link = head->m_pNext; link != head;) {
    // Saved now, because a stop moves this link to the idle list.
    AudLink* const next = link->m_pNext;
    AudVirtualVoice* const v = AUD_CONTAINER(AudVirtualVoice, m_Link, link);
    // Computed per voice because a stop lowers the total; the stopped voice then has weight 0 and
    // adds nothing to passed. With 2 playing and 3 real voices the subtraction wraps, and the
    // signed comparison reads it as -1, so no voice is beyond.
    const std::uint32_t excess = g_VirtualHead.m_u32PlayingWeight - g_VirtualHead.m_u32RealVoices;
    const bool beyond = static_cast<std::int32_t>(passed) < static_cast<std::int32_t>(excess);
    if (beyond) {
      if (v->m_u32Flags & kAudVirtualStopOnLoss) {
        AudVirtualVoiceStop(v);
      } else if (v->m_pReal != nullptr) {
        VirtualReclaim(v);
      }
      // The flag is tested again because the stop above may have cleared it.
      if ((v->m_u32Flags & kAudVirtualAudible) && !(v->m_u32Flags & kAudVirtualUntracked)) VirtualAdvance(v);
    } else if (v->m_pReal == nullptr) {
      AudHandle* real = nullptr;
      std::int32_t answered = 0;
      const AudValue idle = AudGetParameterValue(output, 4, 5, &answered);
      // Null leaves the voice without a real one, and the next pass asks again.
      if (answered) real = static_cast<AudHandle*>(idle.m_p);
      if (real != nullptr) VirtualLend(v, real);
    }
    passed += v->m_u32Weight;
    link = next;
  }
}

// Starts from an empty state, so it must not run while voices are still linked. Returns 1 on
// success; a failure releases what was made and returns 0.
std::int32_t AudVirtualVoicesOpen() {
  g_VirtualHead = AudVirtualVoiceList{};
  AudLinkInit(&g_VirtualHead.m_Audible);
  AudLinkInit(&g_VirtualHead.m_Idle);
  g_VirtualHead.m_u64LastReading = AudClockNow();
  g_fVirtualRolloff = 10.0f;
  AudInterfaceClass* const interfaceClass = AudMakeVirtualVoiceClass();
  if (interfaceClass == nullptr) return 0;
  AudType* const type = AudCreateType(AudRootType(), 4, &g_VirtualType, nullptr, nullptr, kVirtualTypeHint);
  if (type == nullptr) {
    AudReleaseVirtualVoiceClass();
    return 0;
  }
  g_bVirtualTypeMade = true;
  AudSetIdentity(&type->m_Identity, &kAudVirtualVoiceTypeId, nullptr);
  type->m_pfnInstanceInit = VirtualInitVoice;
  type->m_pfnInstanceDestroy = VirtualDestroyVoice;
  type->m_pfnPreUpdate = VirtualPreUpdateVoice;
  type->m_pfnDefaultSettings = VirtualDefaultSettings;
  // Destroying the type by another route clears the flag too, so AudVirtualVoicesClose does not
  // destroy it twice.
  type->m_pfnTypeDestroy = [](AudType*) { g_bVirtualTypeMade = false; };
  // One handler serves the whole table and switches on the index, so the sizes 14 and 15 must
  // match its cases.
  for (std::uint32_t i = 0; i < 14; ++i) g_aVirtualSet[i] = AudParameterEntry{interfaceClass->m_pSetTable[i], VirtualSetHandler};
  for (std::uint32_t i = 0; i < 15; ++i) g_aVirtualGet[i] = AudParameterEntry{interfaceClass->m_pGetTable[i], VirtualGetHandler};
  if (AudSetTypeBody<AudVirtualVoice>(type, sizeof(std::uint32_t)) == nullptr ||
      AudSetTypeParameters(type, g_aVirtualSet, 14, g_aVirtualGet, 15) == nullptr || AudBindInterface(type, interfaceClass) == nullptr) {
    AudDestroyType(type);
    AudReleaseVirtualVoiceClass();
    return 0;
  }
  g_VirtualHead.m_u32Open = 1;
  return 1;
}

void AudVirtualVoicesClose() {
  // The type goes before the interface class it is bound to, as on the failure path of
  // AudVirtualVoicesOpen.
  if (g_bVirtualTypeMade) AudDestroyType(&g_VirtualType);
  AudReleaseVirtualVoiceClass();
  g_VirtualHead.m_u32Open = 0;
}
