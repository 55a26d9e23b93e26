/*
 * Plays sounds on a limited set of engine channels. CKSound::Play takes a CKSoundVoice from the
 * voice manager, and the voice runs its own states of fades, playing and waiting between loops.
 * Each manager Update steps the voices, releases those finished earlier, ranks the rest by
 * distance to the listener and marks the best as audible. A marked voice takes a channel in its
 * next step, while the others keep counting time silently so they can join at the right place.
 * m_fRemaining carries the position between the two cases, and engine parameters go out last, once
 * places, volumes and ranks are settled.
 */
#include "audio/sound.h"

#include <cmath>

#include "audio/aud/voice.h"
#include "audio/aud/wave_dictionary.h"
#include "audio/sound_axes.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/runtime/random.h"
#include "core/world/sector.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kSoundsLog = "sound";
constexpr float kVoiceDefaultStep = 1.0f / 60.0f;
constexpr float kSoundPi = 3.14159265358979f;

// The unscaled frame step; 1/60 s when the frame has none.
float VoiceFrameStep(CKClock* frame) {
  const float step = frame ? frame->GetStep(1) : 0.0f;
  return step != 0.0f ? step : kVoiceDefaultStep;
}

CKVector3 VoiceDifference(const CKVector3& a, const CKVector3& b) { return CKVector3(a.x - b.x, a.y - b.y, a.z - b.z); }

}  // namespace

CKSoundManager* GetSoundManager() { return g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr; }

// Null while the yellow pages or the sound manager are absent, so a sound can be loaded or
// released without any audio.
CKSoundVoiceManager* GetVoiceManager() {
  CKSoundManager* manager = GetSoundManager();
  return manager ? manager->GetVoiceManager() : nullptr;
}

// ---- sound ----------------------------------------------------------------------------------------

void CKSound::ReleaseData() {
  // ReleaseVoice unlinks the voice from m_pVoices, so taking the head again and again empties the
  // list.
  CKSoundVoiceManager* voices = GetVoiceManager();
  if (!voices) return;
  // Voices name their sound: none may outlive it.
  while (m_pVoices) voices->ReleaseVoice(m_pVoices);
  // StopSector and StopMusic read through each registered pointer, so the sound must leave the
  // array before it goes away.
  voices->Unregister(this);
}

// Returns 0 for the two messages it acts on and 1 for others. The stop message lets the sound's
// fade-out run.
std::int32_t CKSound::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == 0x100) {
    Play(0.0f);
    return 0;
  }
  if (messageId == 0x101) {
    Stop(false);
    return 0;
  }
  return 1;
}

// Reads in the fixed order of the record and returns 0 when it is cut off. The six leading floats
// wait in a local array until the whole record is read, but flags, position and the later members
// are written as they come, so a failed load can leave those changed.
std::int32_t CKSound::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  const std::int32_t start = stream->Tell();
  bool ok = stream->ReadObjectRef(&m_pWave) > 0;
  float fields[6];
  for (float& f : fields) ok = ok && stream->ReadValue(&f);
  ok = ok && stream->ReadValue(&m_u32Flags) && stream->ReadValue(&m_u32MaxVoices) && stream->ReadValue(&m_u32StealMode);
  // The flag decides the layout: an attached sound stores a node reference, others store three
  // floats. The zero position of an attached sound is an offset in the node's space, so it sits on
  // the node's origin.
  if (ok && (m_u32Flags & kFlagAttached)) {
    ok = stream->ReadObjectRef(&m_pAttached) > 0;
    m_Position = CKVector3(0.0f, 0.0f, 0.0f);
  } else if (ok) {
    ok = stream->ReadValue(&m_Position.x) && stream->ReadValue(&m_Position.y) && stream->ReadValue(&m_Position.z);
  }
  ok = ok && stream->ReadValue(&m_fMinDistance) && stream->ReadValue(&m_fMaxDistance) && stream->ReadValue(&m_fLoopDelay);
  for (float& f : m_afBox) ok = ok && stream->ReadValue(&f);
  ok = ok && stream->ReadValue(&m_u32Sector) && stream->ReadValue(&m_u32Reserved);
  if (!ok) {
    PC_LOG(Warn, kSoundsLog, "sound record at offset %d is cut off", start);
    return 0;
  }
  m_fVolume = fields[0];
  m_fPitch = fields[1];
  m_fPitchSpread = fields[2];
  m_fPan = fields[3];
  m_fFadeIn = fields[4];
  m_fFadeOut = fields[5];
  return 1;
}

std::int32_t CKSound::AfterLoad(std::uint32_t mode) {
  // For a non-positional sound the pan point replaces the position just read, which is why this
  // follows Load.
  if (m_u32Flags & kFlagNonPositional) ComputePanPoint();
  if (mode == kModeLevel)
    if (CKSoundVoiceManager* voices = GetVoiceManager()) voices->Register(this);
  return 1;
}

// Returns 1 whether or not a voice was started, so the result says nothing about success;
// IsPlaying does.
std::int32_t CKSound::Play(float offset) {
  CKSoundManager* manager = GetSoundManager();
  CKSoundVoiceManager* voices = manager ? manager->GetVoiceManager() : nullptr;
  if (!voices) return 1;
  if ((m_u32Flags & kFlagMusic) && manager->GetStreamManager()->m_bMusicCut) return 1;
  if (!m_pWave || !m_pWave->m_pEngineWave) return 1;
  const bool several = (m_u32Flags & kFlagSeveralVoices) != 0;
  // A single-voice sound, and a looping one, restart rather than overlap.
  if ((!several || Loops()) && m_pVoices) Stop(true);
  if (several) {
    // Finished voices still count here until the manager's next Update releases them. At the
    // limit, mode 1 cuts the list head, which is the newest voice, mode 2 fades it out, and other
    // modes refuse the new one. A stopped voice stays linked for now, so the list can briefly be
    // longer than the limit.
    std::uint32_t count = 0;
    for (CKSoundVoice* v = m_pVoices; v; v = v->m_pNextOfSound) ++count;
    if (count >= m_u32MaxVoices) {
      if (m_u32StealMode == 1)
        m_pVoices->Stop(true);
      else if (m_u32StealMode == 2)
        m_pVoices->Stop(false);
      else
        return 1;
    }
  }
  CKSoundVoice* voice = voices->NewVoice();
  if (!voice) return 1;
  voice->Start(this, offset);
  return 1;
}

// Stopping changes the voices' states and leaves the list intact, so the walk can follow the
// links. The manager's Update releases them later.
std::int32_t CKSound::Stop(bool immediate) {
  if (!m_pWave || !m_pVoices) return 1;
  for (CKSoundVoice* v = m_pVoices; v; v = v->m_pNextOfSound) v->Stop(immediate);
  return 1;
}

// A finished voice can stay in the list until the next Update, so a non-empty list is not enough.
// Voices fading out or waiting between loops still count as playing.
bool CKSound::IsPlaying() const {
  for (CKSoundVoice* v = m_pVoices; v; v = v->m_pNextOfSound)
    if (v->m_u8State != CKSoundVoice::kFinished) return true;
  return false;
}

// The negated comparison also turns NaN into 0. A voice in kPlaying picks up the new volume at its
// next step; one still fading in keeps its old target until the fade ends.
void CKSound::SetVolume(float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;
  m_fVolume = volume > 1.0f ? 1.0f : volume;
}

void CKSound::SetPan(float pan) {
  if (!(pan >= -1.0f)) pan = -1.0f;
  m_fPan = pan > 1.0f ? 1.0f : pan;
  ComputePanPoint();
}

// A non-positional sound keeps its pan point in m_Position, so a new position is ignored. For an
// attached sound the value is an offset from the node.
void CKSound::SetPosition(const CKVector3& position) {
  if (!(m_u32Flags & kFlagNonPositional)) m_Position = position;
}

// Either way the pan returns to 0 and m_Position becomes (0, 0, 10), so a position set before this
// call is lost.
void CKSound::SetNonPositional(bool nonPositional) {
  m_u32Flags = nonPositional ? (m_u32Flags | kFlagNonPositional) : (m_u32Flags & ~kFlagNonPositional);
  m_fPan = 0.0f;
  ComputePanPoint();
}

// Null detaches the sound and leaves m_Position as it is. Attaching clears it, since from then on
// it is read in the node's space.
std::int32_t CKSound::AttachTo(CSGMovable* node) {
  if (node) {
    m_u32Flags |= kFlagAttached;
    m_pAttached = node;
    m_Position = CKVector3(0.0f, 0.0f, 0.0f);
  } else {
    m_u32Flags &= ~kFlagAttached;
    m_pAttached = nullptr;
  }
  return 1;
}

// The two setters keep the minimum at or below the maximum by clamping against the other value.
// With a range of 1 to 10, SetMinDistance(20) gives 10, so to move the whole range up, set the
// maximum first.
void CKSound::SetMinDistance(float distance) { m_fMinDistance = distance > m_fMaxDistance ? m_fMaxDistance : distance; }

void CKSound::SetMaxDistance(float distance) { m_fMaxDistance = distance < m_fMinDistance ? m_fMinDistance : distance; }

// Index 0 is the voice started last; an index past the end gives null.
CKSoundVoice* CKSound::GetVoice(std::uint32_t index) const {
  CKSoundVoice* v = m_pVoices;
  for (; v && index > 0; --index) v = v->m_pNextOfSound;
  return v;
}

// Pan -1 is 10 units along +x, 0 along +z, +1 along -x.
void CKSound::ComputePanPoint() {
  // The pan covers half a circle: 0.5 gives 1.5 * pi / 2, or 135 degrees, and so about (-7.07, 0,
  // 7.07). The radius stays 10, so panning does not change the distance.
  const float angle = (m_fPan + 1.0f) * kSoundPi / 2.0f;
  m_Position = CKVector3(10.0f * std::cos(angle), 0.0f, 10.0f * std::sin(angle));
}

// ---- voice ----------------------------------------------------------------------------------------

float CKSoundVoice::Duration() const { return m_pSound && m_pSound->m_pWave ? m_pSound->m_pWave->m_fDuration : 0.0f; }

// Returns 0 when there is no wave, so code that divides by the rate must test it first.
float CKSoundVoice::SampleRate() const {
  return m_pSound && m_pSound->m_pWave ? static_cast<float>(m_pSound->m_pWave->m_u16SampleRate) : 0.0f;
}

// The voice may come from the free list with values of an earlier sound, so its state is set again
// before it is linked at the head of the sound's list. It is silent at first: the next Update
// ranks it and the one after gives it a channel.
void CKSoundVoice::Start(CKSound* sound, float offset) {
  m_Position = CKVector3(0.0f, 0.0f, 0.0f);
  m_Velocity = CKVector3(0.0f, 0.0f, 0.0f);
  m_Ramp = CKRamp{0.0f, 0.0f, 0.0f};
  m_pChannel = nullptr;
  m_u8Flags = 0;
  m_pSound = sound;
  m_pNextOfSound = sound->m_pVoices;
  sound->m_pVoices = this;
  m_u8State = kNoState;
  m_u8StateCount = 5;
  // A 3 s wave started at offset 1 leaves 2 s, and TakeChannel turns that back into a start
  // position. When the sound starts with its delay, kLoopWait overwrites this value and the wave
  // later plays from its beginning.
  m_fRemaining = Duration() - offset;
  std::uint8_t first;
  if ((sound->m_u32Flags & CKSound::kFlagStartWithDelay) && sound->m_fLoopDelay != 0.0f)
    first = kLoopWait;
  else
    first = sound->m_fFadeIn == 0.0f ? kPlaying : kFadeIn;
  SetState(first, nullptr);
  PickFrequency();
}

// Shifts the pitch by a random part of the spread and turns it into a frequency. With pitch 1,
// spread 0.1, a random value of 0 and a 22050 Hz wave, the result is 1.1 * 22050 = 24255 Hz. The
// limits are 100 and 100000 Hz, and NaN ends at 100. It runs again after each loop wait, so those
// passes vary.
void CKSoundVoice::PickFrequency() {
  float f = m_pSound->m_fPitch;
  if (m_pSound->m_fPitchSpread != 0.0f) {
    const int r = RandomInt();
    f = m_pSound->m_fPitch + m_pSound->m_fPitchSpread * (1.0f - static_cast<float>(r) * 2.0f / 32767.0f);
  }
  f *= SampleRate();
  if (!(f > 100.0f)) f = 100.0f;
  if (f >= 100000.0f) f = 100000.0f;
  m_fFrequency = f;
}

void CKSoundVoice::Stop(bool immediate) {
  // Without a fade-out time the sound ends at once, which also keeps kFadeOut from dividing by
  // zero.
  if (immediate || m_pSound->m_fFadeOut == 0.0f) {
    SetState(kFinished, nullptr);
  } else if (m_u8State != kFinished) {
    SetState(kFadeOut, nullptr);
    m_u8Flags |= kStopRequested;
  }
}

void CKSoundVoice::SetState(std::uint8_t state, CKClock* frame) {
  (void)frame;
  const std::uint8_t from = m_u8State;
  m_u8State = state;
  Enter(state, from);
}

void CKSoundVoice::Enter(std::uint8_t state, std::uint8_t from) {
  switch (state) {
    case kFadeIn:
      // Places the voice without computing a velocity. Start leaves m_Position at the origin, so
      // without this the first real step would take the jump from there as movement and give a
      // huge velocity.
      UpdatePlace(0.0f);
      m_Ramp.m_fTarget = m_pSound->m_fVolume;
      // The ramp covers the gap in m_fFadeIn seconds: from 0 to 0.8 in 2 s is 0.4 per second. The
      // time is not zero here, because callers go straight to kPlaying in that case.
      m_Ramp.m_fRate = std::fabs(m_Ramp.m_fValue - m_Ramp.m_fTarget) / m_pSound->m_fFadeIn;
      break;
    case kPlaying:
      UpdatePlace(0.0f);
      m_Ramp.m_fTarget = m_Ramp.m_fValue = m_pSound->m_fVolume;
      break;
    case kFadeOut:
      // A second stop request during the fade keeps the first rate; computing it again from the
      // lower value would make the fade longer.
      if (from != kFadeOut) {
        m_Ramp.m_fTarget = 0.0f;
        m_Ramp.m_fRate = std::fabs(m_Ramp.m_fValue) / m_pSound->m_fFadeOut;
      }
      break;
    case kLoopWait:
      // In this state m_fRemaining counts the delay, not the wave.
      m_fRemaining = m_pSound->m_fLoopDelay;
      break;
    case kFinished:
      // The channel is freed at once, but the voice stays in its lists until a later Update
      // releases it.
      if (CKSoundVoiceManager* voices = GetVoiceManager()) voices->GiveUpChannel(this);
      break;
    default:
      break;
  }
}

// dt 0: the position only (a state entered); otherwise position and velocity.
void CKSoundVoice::UpdatePlace(float dt) {
  CKSoundVoiceManager* voices = GetVoiceManager();
  CKSoundListener* listener = voices ? voices->m_pListener : nullptr;
  const CKVector3 previous = m_Position;
  const CKSound* sound = m_pSound;
  // Attachment is tested first and wins over the non-positional flag. A non-positional sound keeps
  // its pan point in the listener's space, so it moves and turns with the listener; without a
  // matrix the point is used as it stands.
  if ((sound->m_u32Flags & CKSound::kFlagAttached) && sound->m_pAttached) {
    sound->m_pAttached->GetWorldMatrix()->TransformPoints(&m_Position, &sound->m_Position, 1);
  } else if (sound->m_u32Flags & CKSound::kFlagNonPositional) {
    const CKMatrix* matrix = listener ? listener->GetMatrix() : nullptr;
    if (matrix)
      matrix->TransformPoints(&m_Position, &sound->m_Position, 1);
    else
      m_Position = sound->m_Position;
  } else {
    m_Position = sound->m_Position;
  }
  if (dt == 0.0f) return;
  // With the listener's own velocity the sound has no movement relative to it, so its pitch does
  // not shift. Other sounds take theirs from the distance moved: 0.5 units in 1/60 s is 30 units
  // per second, times the scale.
  if ((sound->m_u32Flags & CKSound::kFlagNonPositional) && listener) {
    m_Velocity = listener->m_Velocity;
  } else {
    const float scale = voices ? voices->m_fVelocityScale : 1.0f;
    const CKVector3 moved = VoiceDifference(m_Position, previous);
    m_Velocity = CKVector3(moved.x * scale / dt, moved.y * scale / dt, moved.z * scale / dt);
  }
}

void CKSoundVoice::CommonUpdate(CKClock* frame, float dt) {
  (void)frame;
  UpdatePlace(dt);
  m_Ramp.Step(dt);
  CKSoundVoiceManager* voices = GetVoiceManager();
  // The flag comes from the ranking of the previous Update. With a channel the engine keeps the
  // time, so m_fRemaining is not counted down here.
  if (m_u8Flags & kAudible) {
    if (!m_pChannel && voices) voices->TakeChannel(this);
    return;
  }
  if (m_pChannel && voices) voices->GiveUpChannel(this);
  // A silent voice counts its own time, so it can later join in at the right place. The count
  // stops at 0, and a looping sound starts it over.
  m_fRemaining -= dt;
  if (m_fRemaining < 0.0f) m_fRemaining = 0.0f;
  if (m_fRemaining == 0.0f && m_pSound->Loops()) m_fRemaining = Duration();
}

void CKSoundVoice::UpdateState(CKClock* frame) {
  const float dt = VoiceFrameStep(frame);
  CKSoundVoiceManager* voices = GetVoiceManager();
  const CKSound* sound = m_pSound;
  switch (m_u8State) {
    case kFadeIn:
      CommonUpdate(frame, dt);
      if (m_Ramp.m_fValue == m_Ramp.m_fTarget) SetState(kPlaying, frame);
      break;
    case kPlaying: {
      // Copying the volume at each step makes SetVolume heard on voices already playing.
      m_Ramp.m_fTarget = m_Ramp.m_fValue = sound->m_fVolume;
      CommonUpdate(frame, dt);
      // While a channel is held m_fRemaining is normally 0, so the engine has to say whether the
      // wave ended. The voice's own count decides when there is no channel.
      const bool finished = m_pChannel ? !AudVoiceIsPlaying(m_pChannel->m_pVoice) : m_fRemaining == 0.0f;
      if (finished) {
        if (!sound->Loops()) {
          SetState(kFinished, frame);
        } else {
          // The order matters: GiveUpChannel writes the wave's remaining time to m_fRemaining, and
          // entering kLoopWait must then replace it with the delay.
          if (voices) voices->GiveUpChannel(this);
          SetState(kLoopWait, frame);
        }
        break;
      }
      if (sound->Loops() || sound->m_fFadeOut == 0.0f) break;
      // Finds how far the wave has played, from the engine if a channel is held, so the fade ends
      // with the wave. A 10 s wave with a 2 s fade-out starts fading once more than 8 s have
      // played.
      float played = Duration() - m_fRemaining;
      if (m_pChannel && SampleRate() > 0.0f)
        played = static_cast<float>(AudVoiceGetPosition(m_pChannel->m_pVoice)) / SampleRate();
      if (played > Duration() - sound->m_fFadeOut) SetState(kFadeOut, frame);
      break;
    }
    case kFadeOut:
      CommonUpdate(frame, dt);
      if (m_Ramp.m_fValue != m_Ramp.m_fTarget) break;
      // kStopRequested ends a looping sound here; without it the sound would go into another pass.
      if (!sound->Loops() || (m_u8Flags & kStopRequested))
        SetState(kFinished, frame);
      else if (sound->m_fLoopDelay == 0.0f)
        SetState(sound->m_fFadeIn == 0.0f ? kPlaying : kFadeIn, frame);
      else {
        if (voices) voices->GiveUpChannel(this);
        SetState(kLoopWait, frame);
      }
      break;
    case kLoopWait:
      m_fRemaining -= dt;
      if (m_fRemaining < 0.0f) m_fRemaining = 0.0f;
      if (m_fRemaining > 0.0f) break;
      m_fRemaining = Duration();
      // The ramp must be at 0 before the state changes, because entering kFadeIn computes its rate
      // from the current value.
      m_Ramp.m_fTarget = m_Ramp.m_fValue = 0.0f;
      PickFrequency();
      SetState(sound->m_fFadeIn == 0.0f ? kPlaying : kFadeIn, frame);
      break;
    default:
      break;
  }
}

// ---- voice manager --------------------------------------------------------------------------------

CKSoundVoiceManager::CKSoundVoiceManager(CKSoundManager* owner) : m_pOwner(owner) {
  m_pListener = new CKSoundListener();
  m_ppRegistered = static_cast<CKSound**>(AllocMemory(sizeof(CKSound*) * kRegisteredGrowth));
  if (m_ppRegistered) m_u32RegisteredCapacity = kRegisteredGrowth;
  m_pReadBuffer = static_cast<unsigned char*>(AllocMemory(kReadBufferBytes));
  // Rounds up to the next multiple of 64: 0x1010 becomes 0x1040. This can skip up to 63 bytes, so
  // kReadBufferBytes must exceed the scratch size by at least that much.
  if (m_pReadBuffer) {
    // The wave-dictionary reader's scratch: 64 KB from the first 64-byte boundary.
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m_pReadBuffer) + 63u) & ~std::uintptr_t{63};
    unsigned char* scratch = reinterpret_cast<unsigned char*>(at);
    for (std::uint32_t i = 0; i < kReadScratchBytes; ++i) scratch[i] = 0;
    AudWaveDictionarySetScratch(scratch, kReadScratchBytes);
  }
  for (std::uint32_t i = 0; i < kStartVoices; ++i) {
    auto* voice = new (AllocMemory(sizeof(CKSoundVoice))) CKSoundVoice();
    if (!voice) break;
    voice->m_pNextListed = m_pFree;
    m_pFree = voice;
  }
}

CKSoundVoiceManager::~CKSoundVoiceManager() {
  // Voices go first, while their channels still exist to be given back. StopAll moves them to the
  // free list, and the loop below destroys them.
  StopAll();
  RebuildChannels(nullptr, 0);
  for (CKSoundVoice* list : {m_pFree, m_pActive}) {
    while (list) {
      CKSoundVoice* next = list->m_pNextListed;
      list->~CKSoundVoice();
      FreeMemory(list);
      list = next;
    }
  }
  m_pFree = m_pActive = nullptr;
  FreeMemory(m_ppRegistered);
  FreeAmbientArray();
  delete m_pListener;
  m_pListener = nullptr;
  // The wave reader must let go of the scratch before the buffer that holds it is freed.
  if (m_pReadBuffer) AudWaveDictionarySetScratch(nullptr, 0);
  FreeMemory(m_pReadBuffer);
}

bool CKSoundVoiceManager::LoadLevelRecord(CKStream* stream) {
  if (m_pListener && !m_pListener->LoadLevelRecord(stream)) return false;
  if (!stream->ReadValue(&m_fVelocityScale)) {
    PC_LOG(Warn, kSoundsLog, "voice manager record: velocity scale cut off");
    return false;
  }
  stream->ReadObjectRef(&m_pAmbient);
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kSoundsLog, "voice manager record: bad ambient reference count");
    return false;
  }
  // A second level load would otherwise lose the earlier array, and with a count of 0 the old
  // references must go too.
  FreeAmbientArray();
  if (count > 0) {
    m_ppAmbientRefs = static_cast<CKBase**>(AllocZeroedMemory(count, sizeof(CKBase*)));
    if (!m_ppAmbientRefs) return false;
    m_u32AmbientRefCount = count;
    stream->ReadObjectRefs(m_ppAmbientRefs, static_cast<std::int32_t>(count));
  }
  return true;
}

void CKSoundVoiceManager::FreeAmbientArray() {
  FreeMemory(m_ppAmbientRefs);
  m_ppAmbientRefs = nullptr;
  m_u32AmbientRefCount = 0;
}

// Takes a free voice or allocates one; null when memory runs out. The voice is already in the
// active list but has no sound, and Update reads the sound of active voices unchecked, so the
// caller must Start it before the next Update.
CKSoundVoice* CKSoundVoiceManager::NewVoice() {
  CKSoundVoice* voice = m_pFree;
  if (voice) {
    m_pFree = voice->m_pNextListed;
  } else {
    void* memory = AllocMemory(sizeof(CKSoundVoice));
    if (!memory) return nullptr;
    voice = new (memory) CKSoundVoice();
  }
  voice->m_pNextListed = m_pActive;
  m_pActive = voice;
  ++m_u32ActiveCount;
  return voice;
}

// A sound already listed is skipped, so loading twice does no harm. If the array cannot grow, the
// sound stays unlisted: Play still works, but the sector and music functions pass it over.
void CKSoundVoiceManager::Register(CKSound* sound) {
  for (std::uint32_t i = 0; i < m_u32RegisteredCount; ++i)
    if (m_ppRegistered[i] == sound) return;
  if (m_u32RegisteredCount == m_u32RegisteredCapacity) {
    const std::uint32_t capacity = m_u32RegisteredCapacity + kRegisteredGrowth;
    void* grown = ReallocMemory(m_ppRegistered, sizeof(CKSound*) * capacity);
    if (!grown) return;
    m_ppRegistered = static_cast<CKSound**>(grown);
    m_u32RegisteredCapacity = capacity;
  }
  m_ppRegistered[m_u32RegisteredCount++] = sound;
}

void CKSoundVoiceManager::Unregister(CKSound* sound) {
  for (std::uint32_t i = 0; i < m_u32RegisteredCount; ++i) {
    if (m_ppRegistered[i] != sound) continue;
    // The last entry fills the gap, so the array keeps no order.
    m_ppRegistered[i] = m_ppRegistered[--m_u32RegisteredCount];
    return;
  }
}

void CKSoundVoiceManager::ReleaseVoice(CKSoundVoice* voice) {
  // Comes first because saving the position needs the voice's sound, which is cleared below.
  GiveUpChannel(voice);
  if (voice->m_pSound) {
    CKSoundVoice** link = &voice->m_pSound->m_pVoices;
    while (*link && *link != voice) link = &(*link)->m_pNextOfSound;
    if (*link) *link = voice->m_pNextOfSound;
  }
  // Out of the priority list too, so that nothing walks a released voice.
  for (CKSoundVoice** link = &m_pPriority; *link; link = &(*link)->m_pNext) {
    if (*link == voice) {
      *link = voice->m_pNext;
      break;
    }
  }
  // The active and free lists share m_pNextListed, so the voice must leave this one before it
  // joins the other.
  for (CKSoundVoice** link = &m_pActive; *link; link = &(*link)->m_pNextListed) {
    if (*link == voice) {
      *link = voice->m_pNextListed;
      --m_u32ActiveCount;
      break;
    }
  }
  voice->m_pSound = nullptr;
  voice->m_pNextOfSound = nullptr;
  voice->m_pNext = nullptr;
  voice->m_u8State = CKSoundVoice::kNoState;
  voice->m_pNextListed = m_pFree;
  m_pFree = voice;
}

// Nearer voices score higher, and a voice holding a channel gets a bonus so that channels do not
// change hands over small movements. At distance 10 a newcomer scores 107 and a holder 1088, so
// the newcomer must come within about 3 units to overtake it.
std::uint32_t CKSoundVoiceManager::Score(float distance, bool holder) {
  const double d2 = static_cast<double>(distance) * static_cast<double>(distance);
  const double bonus = holder ? 100000.0 : 0.0;
  // Closer than about 0.002 units the score no longer fits: the closest score highest.
  const double score = d2 > 0.0 ? (1000000.0 / d2 + bonus + 1000.0) * 1000.0 / 102000.0 : HUGE_VAL;
  // Also catches the infinite score of distance 0, which must not reach the conversion to an
  // integer.
  if (!(score < 4294967295.0)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(score);
}

void CKSoundVoiceManager::Update(CKClock* frame) {
  if (m_pListener) m_pListener->Update(frame);
  m_pPriority = nullptr;

  // Finished voices are collected first because ReleaseVoice changes m_pNextListed, which this
  // loop follows. The list borrows m_pNext, free for this use since the priority list was just
  // emptied.
  CKSoundVoice* finished = nullptr;
  for (CKSoundVoice* v = m_pActive; v; v = v->m_pNextListed) {
    if (v->m_u8State == CKSoundVoice::kFinished) {
      v->m_pNext = finished;
      finished = v;
    } else if (!(v->m_u8Flags & CKSoundVoice::kPaused)) {
      v->UpdateState(frame);
    }
  }
  while (finished) {
    CKSoundVoice* next = finished->m_pNext;
    finished->m_pNext = nullptr;
    ReleaseVoice(finished);
    finished = next;
  }

  const CKVector3 ear = m_pListener ? m_pListener->GetPosition() : CKVector3(0.0f, 0.0f, 0.0f);
  m_u32Ranked = 0;
  for (CKSoundVoice* v = m_pActive; v; v = v->m_pNextListed) {
    const CKSound* sound = v->m_pSound;
    const CKVector3 apart = VoiceDifference(v->m_Position, ear);
    const float d = std::sqrt(apart.x * apart.x + apart.y * apart.y + apart.z * apart.z);
    bool culled = d > sound->m_fMaxDistance;
    if (!culled && (sound->m_u32Flags & CKSound::kFlagBox)) {
      // The box holds the maximum x, y, z and then the minimum x, y, z. It is the listener, not
      // the sound, that must be inside it.
      const float* box = sound->m_afBox;
      culled = ear.x < box[3] || ear.x > box[0] || ear.z < box[5] || ear.z > box[2] || ear.y < box[4] || ear.y > box[1];
    }
    if (culled) {
      v->m_u8Flags &= ~CKSoundVoice::kAudible;
      GiveUpChannel(v);
      continue;
    }
    // A voice waiting between loops makes no sound, so it must not use up a rank.
    if (v->m_u8State == CKSoundVoice::kLoopWait) continue;
    v->m_u32Score = Score(d, v->m_pChannel != nullptr);
    // Inserts by falling score; on a tie the later voice goes in front.
    CKSoundVoice** link = &m_pPriority;
    while (*link && (*link)->m_u32Score > v->m_u32Score) link = &(*link)->m_pNext;
    v->m_pNext = *link;
    *link = v;
    ++m_u32Ranked;
  }

  std::uint32_t rank = 0;
  for (CKSoundVoice* v = m_pPriority; v; v = v->m_pNext, ++rank) {
    // Voices past the channel count give up their channels now, while the chosen ones take theirs
    // in the next Update, when those channels are free.
    if (rank < m_u32ChannelCount) {
      v->m_u8Flags |= CKSoundVoice::kAudible;
    } else {
      v->m_u8Flags &= ~CKSoundVoice::kAudible;
      GiveUpChannel(v);
    }
  }
  // Voices left out of the ranking (waiting between passes) are not audible either.
  for (CKSoundVoice* v = m_pActive; v; v = v->m_pNextListed)
    if (v->m_u8State == CKSoundVoice::kLoopWait) v->m_u8Flags &= ~CKSoundVoice::kAudible;

  m_u32Rendered = 0;
  for (std::uint32_t i = m_u32ChannelCount; i > 0; --i) {
    CKSoundChannel* channel = &m_pChannels[i - 1];
    if (!channel->m_pBound || (channel->m_pBound->m_u8Flags & CKSoundVoice::kPaused)) continue;
    RefreshChannel(channel);
    ++m_u32Rendered;
  }
  DebugPrintf("--Sons--");
  DebugPrintf("Playing: %d Culles: %d / %d Accumules: %d / %d Rendus : %d / %d", m_u32ActiveCount,
              m_u32ActiveCount - m_u32Ranked, m_u32ActiveCount, m_u32Ranked, m_u32ActiveCount, m_u32Rendered,
              m_u32ActiveCount);
}

void CKSoundVoiceManager::TakeChannel(CKSoundVoice* voice) {
  if (voice->m_pChannel) return;
  CKSoundChannel* channel = nullptr;
  for (std::uint32_t i = 0; i < m_u32ChannelCount && !channel; ++i)
    if (!m_pChannels[i].m_pBound && m_pChannels[i].m_pVoice) channel = &m_pChannels[i];
  // With no free channel the voice stays silent and tries again at its next audible step.
  if (!channel) return;
  CKSound* sound = voice->m_pSound;
  AudInstance* engine = channel->m_pVoice;
  AudVoiceAttachWave(engine, sound->m_pWave->m_pEngineWave);
  // Turns the remaining time into a start position: a 4 s wave at 22050 Hz with 3 s left starts at
  // sample 22050. m_fRemaining then goes to 0, since another value would make RefreshChannel seek
  // again.
  float played = voice->Duration() - voice->m_fRemaining;
  if (played < 0.0f) played = 0.0f;
  AudVoiceSetPosition(engine, static_cast<std::uint32_t>(played * voice->SampleRate()));
  voice->m_fRemaining = 0.0f;
  if (sound->LoopsAtOnce()) AudVoiceSetLoop(engine, true);
  const AudVector still{0.0f, 0.0f, 0.0f};
  AudVoiceSet(engine, kAudVoiceSetVelocity, &still);
  AudVoicePlay(engine, true);
  channel->m_pBound = voice;
  voice->m_pChannel = channel;
}

// Saves the engine's position as remaining time so the voice can go on silently or on another
// channel. The position must be read before the wave is detached. Does nothing for a voice without
// a channel.
void CKSoundVoiceManager::GiveUpChannel(CKSoundVoice* voice) {
  CKSoundChannel* channel = voice->m_pChannel;
  if (!channel) return;
  AudInstance* engine = channel->m_pVoice;
  AudVoicePlay(engine, false);
  const float rate = voice->SampleRate();
  const float played = rate > 0.0f ? static_cast<float>(AudVoiceGetPosition(engine)) / rate : 0.0f;
  voice->m_fRemaining = voice->Duration() - played;
  if (voice->m_fRemaining < 0.0f) voice->m_fRemaining = 0.0f;
  AudVoiceAttachWave(engine, nullptr);
  voice->m_pChannel = nullptr;
  channel->m_pBound = nullptr;
}

void CKSoundVoiceManager::RefreshChannel(CKSoundChannel* channel) {
  CKSoundVoice* voice = channel->m_pBound;
  const CKSound* sound = voice->m_pSound;
  AudInstance* engine = channel->m_pVoice;
  AudVoice* body = AudVoiceBody(engine);
  // A bound voice has time left here after PauseAll saved its position; the engine is moved back
  // to that place once, and then keeps the time itself.
  if (voice->m_fRemaining != 0.0f) {
    const float played = voice->Duration() - voice->m_fRemaining;
    AudVoiceSetPosition(engine, static_cast<std::uint32_t>((played > 0.0f ? played : 0.0f) * voice->SampleRate()));
    voice->m_fRemaining = 0.0f;
  }
  CKSoundManager* manager = m_pOwner;
  const float gain = manager ? ((sound->m_u32Flags & CKSound::kFlagMusic) ? manager->GetMusicGain() : manager->GetEffectsGain())
                             : 1.0f;
  float volume = gain * voice->m_Ramp.m_fValue;
  if (volume > 1.0f) volume = 1.0f;
  AudVoiceSet(engine, kAudVoiceSetVolume, &volume);
  const AudVector position = SoundToAudio(voice->m_Position);
  const AudVector velocity = SoundToAudio(voice->m_Velocity);
  AudVoiceSet(engine, kAudVoiceSetPosition, &position);
  AudVoiceSet(engine, kAudVoiceSetVelocity, &velocity);
  const bool loop = sound->LoopsAtOnce();
  if (((body->m_u32Flags & kAudVoiceLoop) != 0) != loop) AudVoiceSetLoop(engine, loop);
  if (body->m_fFrequency != voice->m_fFrequency) AudVoiceSet(engine, kAudVoiceSetFrequency, &voice->m_fFrequency);
  // Keeps the minimum distance above zero for the engine.
  const float minimum = sound->m_fMinDistance > 0.0f ? sound->m_fMinDistance : 0.00001f;
  AudVoiceSet(engine, kAudVoiceSetMinDistance, &minimum);
  AudVoiceSet(engine, kAudVoiceSetMaxDistance, &sound->m_fMaxDistance);
}

// Halts the engine voices, stores their positions and sets kPaused, which makes Update leave them
// alone. Voices marked kFinishAtPause end here instead.
void CKSoundVoiceManager::PauseAll() {
  for (std::uint32_t i = 0; i < m_u32ChannelCount; ++i)
    if (m_pChannels[i].m_pBound) AudVoicePlay(m_pChannels[i].m_pVoice, false);
  for (CKSoundVoice* v = m_pActive; v; v = v->m_pNextListed) {
    if (v->m_u8Flags & CKSoundVoice::kFinishAtPause) {
      v->SetState(CKSoundVoice::kFinished, nullptr);
      continue;
    }
    if (v->m_pChannel && v->SampleRate() > 0.0f) {
      v->m_fRemaining = v->Duration() - static_cast<float>(AudVoiceGetPosition(v->m_pChannel->m_pVoice)) / v->SampleRate();
      if (v->m_fRemaining < 0.0f) v->m_fRemaining = 0.0f;
    }
    v->m_u8Flags |= CKSoundVoice::kPaused;
  }
}

// Belongs after PauseAll. Without it the running voices have no kPaused flag, so they would be
// marked to finish at the next pause.
void CKSoundVoiceManager::ResumeAll() {
  for (std::uint32_t i = 0; i < m_u32ChannelCount; ++i)
    if (m_pChannels[i].m_pBound) AudVoicePlay(m_pChannels[i].m_pVoice, true);
  for (CKSoundVoice* v = m_pActive; v; v = v->m_pNextListed) {
    // Started while everything was paused (menu sounds): finished at the next pause.
    if (!(v->m_u8Flags & CKSoundVoice::kPaused)) v->m_u8Flags |= CKSoundVoice::kFinishAtPause;
    v->m_u8Flags &= ~CKSoundVoice::kPaused;
  }
}

// Releases the voices at once, without fades and without waiting for Update. The channels are
// given back first.
void CKSoundVoiceManager::StopAll() {
  for (std::uint32_t i = 0; i < m_u32ChannelCount; ++i)
    if (m_pChannels[i].m_pBound) GiveUpChannel(m_pChannels[i].m_pBound);
  m_pPriority = nullptr;
  while (m_pActive) ReleaseVoice(m_pActive);
}

void CKSoundVoiceManager::StartSector(std::uint32_t sector) {
  if (!m_pAmbient) return;
  for (std::uint32_t i = 0; i < m_pAmbient->GetCount(); ++i) {
    CKSound* sound = m_pAmbient->GetSound(i);
    if (!sound || !(sound->m_u32Flags & CKSound::kFlagAmbient) || sound->m_u32Sector != sector) continue;
    // The ambient list may name sounds that are not registered, and those are not played.
    bool registered = false;
    for (std::uint32_t j = 0; j < m_u32RegisteredCount && !registered; ++j) registered = m_ppRegistered[j] == sound;
    if (registered) sound->Play(0.0f);
  }
}

// Cuts each registered sound with this sector number without a fade, whether or not it is ambient.
void CKSoundVoiceManager::StopSector(std::uint32_t sector) {
  for (std::uint32_t i = 0; i < m_u32RegisteredCount; ++i)
    if (m_ppRegistered[i]->m_u32Sector == sector) m_ppRegistered[i]->Stop(true);
}

void CKSoundVoiceManager::StopMusic() {
  for (std::uint32_t i = 0; i < m_u32RegisteredCount; ++i)
    if (m_ppRegistered[i]->m_u32Flags & CKSound::kFlagMusic) m_ppRegistered[i]->Stop(true);
}

void CKSoundVoiceManager::Restart() {
  StopAll();
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  if (!level) return;
  CKSector* sector = level->NextActiveSector(nullptr);
  // The guard ends the walk after 64 sectors, even if the level keeps returning one.
  for (std::uint32_t guard = 0; sector && guard < 64; ++guard) {
    StartSector(static_cast<std::uint32_t>(sector->GetNumber()));
    sector = level->NextActiveSector(sector);
  }
}

// Voices holding a channel save their position first, so they can carry on with the new set. With
// a count of 0 or no output there are no channels, and voices just count their time.
void CKSoundVoiceManager::RebuildChannels(AudInstance* output, std::uint32_t count) {
  for (std::uint32_t i = 0; i < m_u32ChannelCount; ++i) {
    if (m_pChannels[i].m_pBound) GiveUpChannel(m_pChannels[i].m_pBound);
    if (m_pChannels[i].m_pVoice) AudDestroyInstance(m_pChannels[i].m_pVoice, nullptr, nullptr);
  }
  FreeMemory(m_pChannels);
  m_pChannels = nullptr;
  m_u32ChannelCount = 0;
  if (count == 0 || !output) return;
  m_pChannels = static_cast<CKSoundChannel*>(AllocMemory(sizeof(CKSoundChannel) * count));
  if (!m_pChannels) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    new (&m_pChannels[i]) CKSoundChannel();
    // A slot whose engine voice could not be created stays in the array; TakeChannel skips it.
    m_pChannels[i].m_pVoice = AudVoiceCreate(output, nullptr, 0, nullptr, nullptr);
  }
  m_u32ChannelCount = count;
}
