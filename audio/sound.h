#pragma once
// CKSound: one sound effect of a level (a wave, volume, pitch, a place, fades,
// a loop mode and an audibility box). Playing it makes a CKSoundVoice in the
// voice manager, which each frame runs every voice's states, culls and ranks
// the voices and gives its engine voices (CKSoundChannel) to the best ones.
// Voices without a channel keep running virtually and take one back when
// they rank high again.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/world/ramp.h"

struct AudInstance;
class CKClock;
class CKSoundChannel;
class CKSoundDictionaryID;
class CKSoundListener;
class CKSoundManager;
class CKSoundVoice;
class CKWave;
class CSGMovable;

class CKSound : public CKObject {
  K_CLASS(CKSound, CKObject, kFamilyLogic, 171)
 public:
  static constexpr std::uint32_t kFlagBox = 0x1;
  static constexpr std::uint32_t kFlagLoop = 0x2;
  static constexpr std::uint32_t kFlagNonPositional = 0x4;
  static constexpr std::uint32_t kFlagAmbient = 0x8;
  static constexpr std::uint32_t kFlagAttached = 0x10;
  static constexpr std::uint32_t kFlagSeveralVoices = 0x40;
  static constexpr std::uint32_t kFlagMusic = 0x80;
  static constexpr std::uint32_t kFlagStartWithDelay = 0x100;

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Offset in seconds into the wave. Answers 1, also when the play is refused.
  std::int32_t Play(float offset);
  std::int32_t Stop(bool immediate);
  bool IsPlaying() const;
  void SetLoop(bool loop) { m_u32Flags = loop ? (m_u32Flags | kFlagLoop) : (m_u32Flags & ~kFlagLoop); }
  void SetVolume(float volume);
  void SetPitch(float pitch) { m_fPitch = pitch; }
  void SetPan(float pan);
  void SetPosition(const CKVector3& position);
  void SetNonPositional(bool nonPositional);
  std::int32_t AttachTo(CSGMovable* node);
  void SetMinDistance(float distance);
  void SetMaxDistance(float distance);
  const CKVector3& GetPosition() const { return m_Position; }
  CKWave* GetWave() const { return m_pWave; }
  CKSoundVoice* GetVoice(std::uint32_t index) const;
  bool Loops() const { return (m_u32Flags & kFlagLoop) != 0; }
  bool LoopsAtOnce() const { return Loops() && m_fLoopDelay == 0.0f; }

  float m_fVolume = 1.0f;
  float m_fPitch = 1.0f;
  float m_fPitchSpread = 0.0f;
  float m_fPan = 0.0f;
  float m_fFadeIn = 0.0f;
  float m_fFadeOut = 0.0f;
  CSGMovable* m_pAttached = nullptr;
  CKVector3 m_Position{0.0f, 0.0f, 0.0f};
  float m_fMinDistance = 1.0f;
  float m_fMaxDistance = 100.0f;
  float m_fLoopDelay = 0.0f;
  float m_afBox[6] = {0, 0, 0, 0, 0, 0};  // max x, y, z, min x, y, z
  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32MaxVoices = 1;
  std::uint32_t m_u32StealMode = 0;  // 1 stop at once, 2 stop with fade-out, else refuse
  CKSoundVoice* m_pVoices = nullptr;  // newest first
  CKWave* m_pWave = nullptr;
  std::uint32_t m_u32Sector = 0;
  std::uint32_t m_u32Reserved = 0;

 private:
  void ComputePanPoint();
};

class CKSoundVoice {
 public:
  enum : std::uint8_t { kFadeIn = 0, kPlaying = 1, kFadeOut = 2, kLoopWait = 3, kFinished = 4, kNoState = 255 };
  enum : std::uint8_t { kAudible = 0x1, kPaused = 0x2, kFinishAtPause = 0x4, kStopRequested = 0x8 };

  void Start(CKSound* sound, float offset);
  void Stop(bool immediate);
  void SetState(std::uint8_t state, CKClock* frame);
  void UpdateState(CKClock* frame);
  void PickFrequency();
  float Duration() const;
  float SampleRate() const;

  CKSoundVoice* m_pNext = nullptr;       // priority list
  CKSoundVoice* m_pNextListed = nullptr; // active or free list
  CKSoundVoice* m_pNextOfSound = nullptr;
  std::uint32_t m_u32Score = 0x7FFFFFFFu;
  CKSound* m_pSound = nullptr;
  CKVector3 m_Position{0.0f, 0.0f, 0.0f};
  CKVector3 m_Velocity{0.0f, 0.0f, 0.0f};
  CKSoundChannel* m_pChannel = nullptr;
  CKRamp m_Ramp{0.0f, 0.0f, 0.0f};
  float m_fRemaining = 0.0f;
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = 5;
  std::uint8_t m_u8Flags = 0;
  float m_fFrequency = 0.0f;

 private:
  void Enter(std::uint8_t state, std::uint8_t from);
  void CommonUpdate(CKClock* frame, float dt);
  void UpdatePlace(float dt);
};

class CKSoundChannel {
 public:
  std::uint32_t m_u32Reserved = 0;
  AudInstance* m_pVoice = nullptr;  // the engine voice, made without a wave
  CKSoundVoice* m_pBound = nullptr;
};

class CKSoundVoiceManager {
 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  explicit CKSoundVoiceManager(CKSoundManager* owner);
  ~CKSoundVoiceManager();

  void Update(CKClock* frame);
  // Listener record, velocity scale, ambient list and its reference array.
  bool LoadLevelRecord(CKStream* stream);
  CKSoundVoice* NewVoice();
  void Register(CKSound* sound);
  void Unregister(CKSound* sound);
  void PauseAll();
  void ResumeAll();
  void StopAll();
  void StartSector(std::uint32_t sector);
  void StopSector(std::uint32_t sector);
  void StopMusic();
  // All voices stopped, then the ambient sounds of the level's active sectors started.
  void Restart();
  void FreeAmbientArray();
  // Channels = output voices - stream players; rebuilt when that changes.
  void RebuildChannels(AudInstance* output, std::uint32_t count);

  void TakeChannel(CKSoundVoice* voice);
  void GiveUpChannel(CKSoundVoice* voice);
  void RefreshChannel(CKSoundChannel* channel);
  void ReleaseVoice(CKSoundVoice* voice);
  static std::uint32_t Score(float distance, bool holder);

  CKSoundManager* m_pOwner;
  CKSoundVoice* m_pPriority = nullptr;
  CKSoundChannel* m_pChannels = nullptr;
  std::uint32_t m_u32ChannelCount = 0;
  CKSoundListener* m_pListener = nullptr;
  float m_fVelocityScale = 1.0f;
  CKSound** m_ppRegistered = nullptr;
  std::uint32_t m_u32RegisteredCapacity = 0;
  std::uint32_t m_u32RegisteredCount = 0;
  CKSoundDictionaryID* m_pAmbient = nullptr;
  CKBase** m_ppAmbientRefs = nullptr;
  std::uint32_t m_u32AmbientRefCount = 0;
  unsigned char* m_pReadBuffer = nullptr;
  CKSoundVoice* m_pFree = nullptr;
  CKSoundVoice* m_pActive = nullptr;
  std::uint32_t m_u32ActiveCount = 0;
  std::uint32_t m_u32Rendered = 0;
  std::uint32_t m_u32Ranked = 0;

  static constexpr std::uint32_t kRegisteredGrowth = 100;
  static constexpr std::uint32_t kStartVoices = 40;
  static constexpr std::uint32_t kReadBufferBytes = 65600;
  static constexpr std::uint32_t kReadScratchBytes = 65536;
};

// The sound manager of the yellow pages, or null.
CKSoundManager* GetSoundManager();
CKSoundVoiceManager* GetVoiceManager();
