/*
 * Connects the game loop to the audio engine: it brings the engine, the output, the effect voices
 * and the music and speech streams up and down, and passes frame, pause, level and sector events
 * on to them. Init builds from the engine upwards and Shutdown takes the parts down with the
 * engine last. In a frame, PreUpdate opens an engine frame, Update settles the pause state and
 * runs voices and streams, and PostUpdate closes the engine frame. The output instance may be
 * null, in which case calls to the engine output are skipped and the game runs silent.
 * WaitForStreams blocks its caller and keeps the engine, files and window messages moving
 * meanwhile.
 */
#include "audio/sound_manager.h"

#include "audio/aud/engine.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/aud/stream_host.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "core/runtime/clock.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/runtime/request_queue.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/memory.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/sound/dsound.h"

namespace {

constexpr const char* kManagerLog = "sound";
constexpr std::int32_t kRequestFileSystem = 200;
constexpr std::uint32_t kRequestPriority = 2;

// The engine passes one more word than the game's allocators take; these adapters drop it.
void* SoundAlloc(std::size_t size, std::uint32_t) { return AllocMemory(size); }
void SoundFree(void* memory) { FreeMemory(memory); }
void* SoundCalloc(std::size_t count, std::size_t size, std::uint32_t) { return AllocZeroedMemory(count, size); }
void* SoundRealloc(void* memory, std::size_t size, std::uint32_t) { return ReallocMemory(memory, size); }

// The engine's memory, handed over as allocate, free, allocate zeroed, reallocate.
GfxMemoryFunctions SoundMemoryFunctions() {
  GfxMemoryFunctions functions{};
  functions.m_pfnAlloc = SoundAlloc;
  functions.m_pfnFree = SoundFree;
  functions.m_pfnCalloc = SoundCalloc;
  functions.m_pfnRealloc = SoundRealloc;
  return functions;
}

CKRequestQueue* ManagerRequests() { return g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr; }
bool ManagerHasModalRequest() {
  CKRequestQueue* queue = ManagerRequests();
  return queue && queue->HasModalRequest();
}

// Non-zero for an id other than the file system request, or once the file system is no longer
// faulted.
std::int32_t FaultedFileSystemDone(void*, std::int32_t id, std::int32_t) {
  return id != kRequestFileSystem || !IsFileSystemFaulted();
}

// What StreamWaitDone needs to repeat the test of a running WaitForStreams. It lives on that
// method's stack, so no queued request may outlast the call.
struct StreamWaitRequest {
  CKStreamManager* m_pStreams;
  std::uint32_t m_u32Test;
  CKClock* m_pFrame;
};
std::int32_t StreamWaitDone(void* user, std::int32_t id, std::int32_t) {
  const auto* wait = static_cast<const StreamWaitRequest*>(user);
  return id != kRequestFileSystem || wait->m_pStreams->TestGroups(wait->m_u32Test, wait->m_pFrame);
}

// Null until the yellow pages, the game loop and its game clock all exist, so callers must accept
// a null clock.
CKClock* ManagerGameFrame() {
  CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  return loop && loop->m_pGameClock ? loop->m_pGameClock->GetClock() : nullptr;
}

float ManagerClamp01(float value) {
  // The negated test is what catches NaN: every comparison with NaN is false, so a plain value < 0
  // would let it through to the last line, which would return it unchanged.
  if (!(value >= 0.0f)) return 0.0f;  // NaN counts as silence
  return value > 1.0f ? 1.0f : value;
}

}  // namespace

// ---- output ---------------------------------------------------------------------------------------

bool CKSoundOutput::EffectList::Reserve(std::uint32_t capacity) {
  // The list never shrinks here. Pointer and capacity change only once the reallocation has
  // succeeded, and new entries are not initialised: the loader writes each one before it raises
  // the count.
  if (capacity <= m_u32Capacity) return true;
  void* grown = ReallocMemory(m_ppData, sizeof(CKSoundOutputEffect*) * capacity);
  if (!grown) return false;
  m_ppData = static_cast<CKSoundOutputEffect**>(grown);
  m_u32Capacity = capacity;
  return true;
}

void CKSoundOutput::EffectList::Free() {
  FreeMemory(m_ppData);
  m_ppData = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

void CKSoundOutput::SetVolume(float volume) {
  // The clamped value is kept even without an output, so GetVolume and OnReset still have it.
  m_fVolume = ManagerClamp01(volume);
  if (m_pInstance) AudOutputSetVolume(m_pInstance, m_fVolume);
}

void CKSoundOutput::SetSpeakerMode(std::uint32_t mode) {
  if (!m_pInstance) return;
  // The user-settings value 0..5 is the output's mode 1..6.
  const std::int32_t outputMode = static_cast<std::int32_t>(mode <= 5 ? mode + 1 : 1);
  AudOutputSetSpeakerMode(m_pInstance, outputMode);
  auto* body = static_cast<AudOutputBody*>(m_pInstance->m_pBody);
  if (body->m_pDevice) body->m_pDevice->SetSpeakerConfig(AudSpeakerConfigFromMode(outputMode));
}

std::uint32_t CKSoundOutput::GetSpeakerMode() const {
  // Without an open device the answer is fixed at 1, mono. Otherwise this undoes the shift of
  // SetSpeakerMode: setting 4 is stored as output mode 5 and read back as 4, while output mode 1
  // and unknown modes give 0, stereo.
  if (!m_pInstance || !static_cast<AudOutputBody*>(m_pInstance->m_pBody)->m_pDevice) return 1;
  const std::int32_t mode = AudOutputGetSpeakerMode(m_pInstance);
  return mode >= 2 && mode <= 6 ? static_cast<std::uint32_t>(mode - 1) : 0;
}

void CKSoundOutput::ApplyEffect(CKSoundOutputEffect* effect) {
  if (!effect || !effect->m_pReverb) return;
  if (m_pInstance) {
    // The record is copied by value, so the output does not depend on the effect afterwards. The
    // copy comes before the flag that announces it.
    auto* body = static_cast<AudOutputBody*>(m_pInstance->m_pBody);
    body->m_Preset = *effect->m_pReverb;
    body->m_Flags.fetch_or(kAudOutputPresetChanged);
  }
  m_pCurrentEffect = effect;
}

namespace {
// The three volume factors (music, second, effects) of the game file or the localisation.
bool ManagerLoadFactors(CKStream* stream, float (&factors)[3], const char* where) {
  // Reading stops at the first missing value; factors read before it keep their new values
  // although the load reports failure.
  for (float& factor : factors)
    if (!stream->ReadValue(&factor)) {
      PC_LOG(Warn, kManagerLog, "%s: sound volume factors cut off", where);
      return false;
    }
  return true;
}

bool ManagerLoadEffectList(CKStream* stream, CKSoundOutput::EffectList* list, const char* which) {
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kManagerLog, "sound output record: bad %s effect count", which);
    return false;
  }
  // One entry more than the count is asked for, so an empty list needs a capacity of 1, which Init
  // has already reserved; 3 effects on that list reserve 4.
  if (count + 1 > list->m_u32Capacity && !list->Reserve(count + 1)) {
    PC_LOG(Warn, kManagerLog, "sound output record: no memory for %u effects", count);
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    // The result of the reference read is not checked, so the entry starts as null; ResetEffects
    // and OnStop skip null entries.
    list->m_ppData[i] = nullptr;
    stream->ReadObjectRef(&list->m_ppData[i]);
  }
  list->m_u32Count = count;
  return true;
}
}  // namespace

bool CKSoundOutput::LoadLevelRecord(CKStream* stream) {
  // The second list follows the first in the stream, so it is not read when the first fails.
  return ManagerLoadEffectList(stream, &m_Effects, "first") && ManagerLoadEffectList(stream, &m_SecondEffects, "second");
}

void CKSoundOutput::EmptyEffectLists() {
  // Only the counts drop: the arrays stay allocated for the next level, and the effects they named
  // are not destroyed here.
  m_Effects.m_u32Count = 0;
  m_SecondEffects.m_u32Count = 0;
}

void CKSoundOutput::ResetEffects(std::uint32_t mode) {
  for (EffectList* list : {&m_Effects, &m_SecondEffects})
    for (std::uint32_t i = 0; i < list->m_u32Count; ++i)
      if (list->m_ppData[i]) list->m_ppData[i]->Reset(mode);
}

// ---- manager --------------------------------------------------------------------------------------

CKSoundManager::~CKSoundManager() {
  // Either part can exist alone: an Init that fails at the file systems leaves a started engine
  // and no voice manager. Shutdown clears both, so after an explicit one nothing runs here.
  if (m_pVoices || m_bEngineStarted) Shutdown();
}

std::int32_t CKSoundManager::Init(CKAppParams* params) {
  (void)params;
  if (g_pYellowPages) g_pYellowPages->m_pSoundManager = this;
  // The engine is started once, however often Init runs. A failed start does not fail Init: the
  // output type stays null below and the game goes on without sound.
  if (!m_bEngineStarted) {
    const GfxMemoryFunctions memory = SoundMemoryFunctions();
    if (AudEngineStart(&memory, 1) != 0) {
      m_bEngineStarted = true;
      if (AudRegisterCoreClasses() == 0 || AudRegisterBuiltinTypes() == 0)
        PC_LOG(Warn, kManagerLog, "the audio engine's classes did not register");
      // Music and speech play through stream hosts under the output.
      else if (AudStreamHostRegister() == nullptr)
        PC_LOG(Warn, kManagerLog, "the audio engine's stream host did not register; no music or speech");
    } else {
      PC_LOG(Warn, kManagerLog, "the audio engine did not start");
    }
  }
  // Of all the steps here only this one fails Init; engine and output problems are just logged.
  if (!OpenFileSystems()) return 0;

  AudOutputSettings settings{};
  AudType* type = m_bEngineStarted ? AudDirectSoundOutputType() : nullptr;
  if (type && type->m_pfnDefaultSettings) type->m_pfnDefaultSettings(nullptr, &settings);
  // When the defaults report no hardware support, or no defaults were filled in, mixing and 3D are
  // done in software.
  if (settings.m_u32HardwareCapable == 0) {
    settings.m_u32SoftwareMixing = 1;
    settings.m_u32Software3D = 1;
    settings.m_u32HardwareCapable = 1;
  }
  m_Output.m_pInstance = type ? CreateOutputInstance(&settings) : nullptr;
  if (!m_Output.m_pInstance) {
    PC_LOG(Warn, kManagerLog, "the audio output did not start; the game runs without sound");
    ShowNoSoundCardBox();
  }
  m_Output.m_u16VoiceCount = settings.m_u16VoiceCount;
  m_Output.m_Effects.Reserve(1);
  m_Output.m_SecondEffects.Reserve(1);
  m_Output.m_pCurrentEffect = nullptr;

  if (!m_pVoices) m_pVoices = new CKSoundVoiceManager(this);
  // The listener needs the output made just above. The engine's own listener is attached only if
  // both it and the output exist.
  if (m_pVoices && m_pVoices->m_pListener) m_pVoices->m_pListener->m_pOutput = m_Output.m_pInstance;
  if (m_pVoices && m_pVoices->m_pListener && m_Output.m_pInstance && m_pVoices->m_pListener->m_pEngineListener)
    AudOutputSetListener(m_Output.m_pInstance, m_pVoices->m_pListener->m_pEngineListener);
  m_Streams.SetOwner(this);
  // Comes after the output and its voice count are set, since the number of effect channels is
  // worked out from them.
  RebuildVoiceChannels();

  m_bPausedForRequest = 0;
  m_bRequestPosted = 0;
  m_bWaitingForStreams = 0;
  m_bMasterMuted = 0;
  return 1;
}

AudInstance* CKSoundManager::CreateOutputInstance(AudOutputSettings* settings) {
  const AudInstanceRequest request{AudDirectSoundOutputType(), nullptr, 0, settings, nullptr, nullptr};
  return AudCreateInstance(&request);
}

void CKSoundManager::ShowNoSoundCardBox() {
  os::MessageBox(
      "No sound card decteted.\n\nPlease check if sound card is installed on your PC or if drivers are installed.",
      "Sound card required :", os::MB_OK);
}

void CKSoundManager::Shutdown() {
  m_Streams.Clear();
  if (m_pVoices) {
    // The output lets go of the listener before the voice manager, through which the listener is
    // reached, is deleted.
    if (m_Output.m_pInstance) AudOutputSetListener(m_Output.m_pInstance, nullptr);
    delete m_pVoices;
    m_pVoices = nullptr;
  }
  if (m_Output.m_pInstance) AudDestroyInstance(m_Output.m_pInstance, nullptr, nullptr);
  m_Output.m_pInstance = nullptr;
  m_Output.m_Effects.Free();
  m_Output.m_SecondEffects.Free();
  m_Output.m_pCurrentEffect = nullptr;
  // The output instance is already gone here, and the types are unregistered while the engine
  // still runs, in the reverse order of their registration in Init.
  if (m_bEngineStarted) {
    AudStreamHostUnregister();
    AudUnregisterBuiltinTypes();
    AudEngineStop();
  }
  m_bEngineStarted = false;
  // Another manager may have registered itself since; its entry is left alone.
  if (g_pYellowPages && g_pYellowPages->m_pSoundManager == this) g_pYellowPages->m_pSoundManager = nullptr;
}

void CKSoundManager::OnUnload() { m_Streams.Clear(); }

// The level's bank and effects go with the level: nothing may keep naming them.
void CKSoundManager::ReleaseData() {
  if (m_pVoices) {
    // The voices stop before the ambient array is freed. Clearing m_pAmbient afterwards matters
    // because Reset calls through it whenever it is not null.
    m_pVoices->StopAll();
    m_pVoices->FreeAmbientArray();
    m_pVoices->m_pAmbient = nullptr;
  }
  m_Output.EmptyEffectLists();
  m_Output.m_pCurrentEffect = nullptr;
}

std::int32_t CKSoundManager::Reset(std::uint32_t mode) {
  m_Output.ResetEffects(mode);
  m_Streams.ResetObjects(mode);
  if (mode == kModeLevel) {
    if (m_pVoices && m_pVoices->m_pAmbient) m_pVoices->m_pAmbient->Reset(0);
    if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  }
  return 1;
}

std::int32_t CKSoundManager::Load(CKStream* stream, std::uint32_t mode) {
  // Each mode reads its own record in file order, and the first part that fails ends the load with
  // 0. Modes not listed read nothing and count as success.
  switch (mode) {
    case kModeGameFile:
      return ManagerLoadFactors(stream, m_afGameFactors, "game file") && m_Streams.LoadGameRecord(stream) ? 1 : 0;
    case kModeGlobalLoc:
      return ManagerLoadFactors(stream, m_afLocFactors, "localisation") ? 1 : 0;
    case kModeLevel:
      if (!m_Output.LoadLevelRecord(stream)) return 0;
      if (m_pVoices && !m_pVoices->LoadLevelRecord(stream)) return 0;
      return 1;
    default:
      return 1;
  }
}

void CKSoundManager::OnStart() {
  m_bPausedForRequest = 0;
  m_bRequestPosted = 0;
  m_bPaused = 0;
  m_bWaitingForStreams = 0;
  m_Streams.ResetGroupVolumes();
}

void CKSoundManager::ResumeCheck() {
  // Does the release half of Update's request handling for restart and stop: once the modal
  // request has gone, its hold is dropped, and the voices resume only if neither Pause nor
  // PauseSounds still holds them.
  if (!m_bWaitingForStreams && m_bPausedForRequest && !ManagerHasModalRequest()) {
    m_bPausedForRequest = 0;
    if (!VoicesHeldBesides(0)) ResumeVoices();
  }
}

void CKSoundManager::OnRestart() {
  ResumeCheck();
  if (m_pVoices) m_pVoices->Restart();
  WaitForStreams(0);
  m_bPaused = 0;
}

bool CKSoundManager::OnStop() {
  ResumeCheck();
  // Entry 0, the level's default reverb, is put back as the level stops. The output keeps its own
  // copy of the preset, so clearing the current effect next does not undo this.
  if (m_Output.m_Effects.m_u32Count > 0 && m_Output.m_Effects.m_ppData[0])
    m_Output.ApplyEffect(m_Output.m_Effects.m_ppData[0]);
  m_Output.m_pCurrentEffect = nullptr;
  if (m_pVoices) m_pVoices->StopAll();
  WaitForStreams(0);
  return true;
}

// Voices are held by three sources: Pause, a modal request and PauseSounds.
// They are paused when the first source takes them and resumed when the last lets go.
bool CKSoundManager::VoicesHeldBesides(std::uint32_t) const { return AreVoicesHeld(); }

void CKSoundManager::PauseVoices() {
  if (m_pVoices) m_pVoices->PauseAll();
}

void CKSoundManager::ResumeVoices() {
  if (m_pVoices) m_pVoices->ResumeAll();
}

void CKSoundManager::Pause() {
  if (m_bPaused) return;
  // Must be read before m_bPaused is set: AreVoicesHeld counts that flag too, so afterwards it
  // would always be true and the voices would never be paused.
  const bool held = AreVoicesHeld();
  m_bPaused = 1;
  if (!held) PauseVoices();
  m_Streams.PauseAll();
  // Does not return until the streams are paused or idle, or the wait gives up.
  WaitForStreams(1);
}

void CKSoundManager::Resume() {
  if (!m_bPaused) return;
  // Cleared before the test below, which would otherwise see this hold itself and leave the voices
  // paused.
  m_bPaused = 0;
  if (!AreVoicesHeld()) ResumeVoices();
  m_Streams.ResumeAll();
}

void CKSoundManager::PauseSounds() {
  // Only the step from 0 to 1 pauses. The other two holds are tested one by one because
  // AreVoicesHeld would already see the raised count.
  if (m_u32SoundPauses++ == 0 && !m_bPaused && !m_bPausedForRequest) PauseVoices();
}

void CKSoundManager::ResumeSounds() {
  // An unmatched call is ignored; the unsigned count would otherwise wrap. After two PauseSounds
  // the count goes 2, 1, 0, and only the second ResumeSounds can resume the voices.
  if (m_u32SoundPauses == 0) return;
  if (--m_u32SoundPauses == 0 && !AreVoicesHeld()) ResumeVoices();
}

void CKSoundManager::Update(CKClock* frame) {
  // A modal request takes its hold on the voices once and drops it once; the flag records which of
  // the two is due.
  if (m_bPausedForRequest) {
    if (!ManagerHasModalRequest()) {
      m_bPausedForRequest = 0;
      if (!AreVoicesHeld()) ResumeVoices();
    }
  } else if (!m_bWaitingForStreams && ManagerHasModalRequest()) {
    const bool held = AreVoicesHeld();
    m_bPausedForRequest = 1;
    if (!held) PauseVoices();
  }
  CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  const bool inModal = loop && loop->m_bInModalFrame;
  // Not posted from within a modal frame. Outside one it is posted on each update while the fault
  // lasts.
  if (!inModal && IsFileSystemFaulted()) {
    if (CKRequestQueue* queue = ManagerRequests())
      queue->Post(kRequestFileSystem, kRequestPriority, nullptr, FaultedFileSystemDone, 0);
  }
  if (m_pVoices) {
    // Groups made by the game file change the count without a rebuild of their own.
    const std::uint32_t players = m_Streams.GetPlayerCount();
    const std::uint32_t voices = m_Output.m_pInstance ? m_Output.m_u16VoiceCount : 0;
    // Players and effects share the output's voices: with 32 voices and 5 players the effects get
    // 27 channels. The comparison keeps the unsigned subtraction from wrapping when there are more
    // players than voices.
    if ((voices > players ? voices - players : 0) != m_pVoices->m_u32ChannelCount) RebuildVoiceChannels();
    m_pVoices->Update(frame);
  }
  m_Streams.Update(frame);
}

void CKSoundManager::OnSectorLoaded(std::uint32_t sector) {
  if (m_pVoices) m_pVoices->StartSector(sector);
}

void CKSoundManager::OnSectorUnloaded(std::uint32_t sector) {
  if (m_pVoices) m_pVoices->StopSector(sector);
}

void CKSoundManager::PreUpdate(CKClock*) {
  if (m_Output.m_pInstance) AudFrameBegin();
}

void CKSoundManager::PostUpdate(CKClock*) {
  // The check covers a call without an open frame, since only an open one may be ended here.
  if (m_Output.m_pInstance && AudFrameIsOpen()) AudFrameEnd();
  // On the frame clock without a sound card, the frame's time passes for the sound here.
  if (m_Output.m_pInstance) AudStreamStep(m_Output.m_pInstance, os::FrameClockMilliseconds());
}

void CKSoundManager::OnReset() {
  // Sets the present volumes again, which sends them once more to the engine output and the stream
  // groups.
  SetVolumes(m_Output.GetVolume(), m_Streams.GetGroupVolume("Musics"), m_Streams.GetGroupVolume("Speech"),
             m_fMasterVolume);
}

void CKSoundManager::SetMasterVolume(float volume) { m_fMasterVolume = ManagerClamp01(volume); }

void CKSoundManager::SetVolumes(float output, float music, float speech, float master) {
  m_Output.SetVolume(output);
  m_Streams.SetGroupVolume("Musics", music);
  m_Streams.SetGroupVolume("Speech", speech);
  SetMasterVolume(master);
}

void CKSoundManager::MuteMaster() {
  // A second mute must not save the 0 set by the first: with a volume of 0.8 muted twice, 0.8 is
  // still what RestoreMaster brings back.
  if (m_bMasterMuted) return;
  m_fSavedMasterVolume = m_fMasterVolume;
  m_fMasterVolume = 0.0f;
  m_bMasterMuted = 1;
}

void CKSoundManager::RestoreMaster() {
  if (!m_bMasterMuted) return;
  m_bMasterMuted = 0;
  SetMasterVolume(m_fSavedMasterVolume);
}

void CKSoundManager::CutMusic() {
  m_Streams.CutMusic();
  // Test 2: returns once the streams have stopped, or when the wait gives up.
  WaitForStreams(2);
}

void CKSoundManager::RebuildVoiceChannels() {
  if (!m_pVoices) return;
  const std::uint32_t players = m_Streams.GetPlayerCount();
  const std::uint32_t voices = m_Output.m_pInstance ? m_Output.m_u16VoiceCount : 0;
  m_pVoices->RebuildChannels(m_Output.m_pInstance, voices > players ? voices - players : 0);
}

// The master volume acts through this product: 0.5 with a game factor of 0.8 and a localisation
// factor of 1 gives 0.4. Music uses its group's volume in place of the master, so MuteMaster does
// not change the music gain.
float CKSoundManager::GetEffectsGain() const { return m_fMasterVolume * m_afGameFactors[2] * m_afLocFactors[2]; }

float CKSoundManager::GetMusicGain() const {
  return m_Streams.GetGroupVolume("Musics") * m_afGameFactors[0] * m_afLocFactors[0];
}

void CKSoundManager::WaitForStreams(std::uint32_t test) {
  // While this is set, ResumeCheck leaves the request hold alone and Update takes no new one, so a
  // request posted by the wait does not pause the voices.
  m_bWaitingForStreams = 1;
  CKClock* frame = ManagerGameFrame();
  float counter = 0.0f;
  std::uint32_t passes = 0;
  // The request posted below points at this record: it lives as long as the
  // wait, and a request still queued when the wait ends is withdrawn with it.
  StreamWaitRequest wait{&m_Streams, test, frame};
  for (;;) {
    if (m_Output.m_pInstance) {
      // Each pass completes one engine frame and leaves the frame state as it found it: an open
      // frame is ended and reopened, a closed one is opened and ended. PostUpdate therefore still
      // finds its frame open after a wait inside Update.
      if (AudFrameIsOpen()) {
        AudFrameEnd();
        AudFrameBegin();
      } else {
        AudFrameBegin();
        AudFrameEnd();
      }
    }
    SleepMilliseconds(10);
    // The step matches the sleep above, so stream time keeps up with the time spent waiting.
    if (m_Output.m_pInstance) AudStreamStep(m_Output.m_pInstance, 10);
    SyncFileSystem();
    PumpWindowMessages(1);
    // At 0.02 a pass the limit of 2.0 is reached after about 100 passes, roughly a second of
    // sleeping. Shorter waits post no request; longer ones post on every further pass.
    counter += 0.02f;
    if (counter > 2.0f) {
      m_bRequestPosted = 1;
      if (CKRequestQueue* queue = ManagerRequests())
        queue->Post(kRequestFileSystem, kRequestPriority, &wait, StreamWaitDone, 0);
      m_bRequestPosted = 0;
    }
    // Tested at the end of a pass, so even groups that already qualify cost one pass of at least
    // 10 ms.
    if (m_Streams.TestGroups(test, frame)) break;
    // Stream players that never settle must not hold the game for ever.
    if (++passes >= kWaitPassLimit) {
      PC_LOG(Warn, kManagerLog, "the stream players did not pass test %u after %u passes; no longer waiting", test,
             passes);
      break;
    }
  }
  // Reached by both ways out of the loop, whether or not a request was posted.
  if (CKRequestQueue* queue = ManagerRequests()) queue->Cancel(kRequestFileSystem, &wait);
  m_bWaitingForStreams = 0;
}

// Every machine has a device to open: without a sound card the device runs on
// the null output, so a headless machine never sees the "no sound card" box.
bool CheckSoundCard() {
  dsound::IDirectSound8* device = nullptr;
  if (dsound::FAILED(dsound::DirectSoundCreate8(nullptr, &device, nullptr)) || !device) return false;
  // The device was opened only to see whether it can be; the output opens its own.
  device->Release();
  return true;
}
