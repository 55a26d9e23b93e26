#pragma once
// CKHkZqSoundActivator (family 2, class 124): a musical lock. The animated object plays a
// melody (notes with timings), shows it as symbols on the HUD and listens while the player
// reproduces it by striking enemies that carry the notes; the enemy group reports every hit to
// the activator registered for the hitting player, and the activator keeps only its own
// player's hits. A reproduced melody is played back; the next one follows until the rounds are
// done, and then the object vanishes in an explosion. A solved object played again gives a
// bonus. The musical fight drives the same object (it is told of right notes, wrong notes and
// completed melodies).
//
// Flags word: bit 3 running, 4 solved, 6 start animation, 7 restart requested, 8 success ending,
// 9 demonstration, 10 play-back, 11 ending, 12 note lock, 13 wrong note to recover, 14 start
// speech pending.
// Own animations: 0 rest, 1 start, 2 listening loop, 3 listening, 4 success end, 5 round end,
// 6 failure or reward end, 7 restart. Second node: 0 rest, 1 start and end, 2 progress idle,
// 3 success, 4 round, 5 restart.
// Sounds: note - 1 and note + 15 (variant), hit sounds 0..31, 32 start, 33 right note, 34 wrong
// note, 35 solved, 36 demonstration loop, 37 failure.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimatedNode;
class CKBindRequest;
class CKClock;
class CKCollisionObject;
class CKHkHero;
class CKHkZqSoundActivator;
class CKNodeFx;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CKZqInGameSoundActivator;
struct GfxAnimation;

// What the event driving a running activator hears.
class IKZqSoundActivatorOwner {
 public:
  virtual void OnCorrectNote(CKHkZqSoundActivator* activator) = 0;
  virtual void OnWrongNote(CKHkZqSoundActivator* activator) = 0;
  virtual void OnSequenceComplete(CKHkZqSoundActivator* activator) = 0;

 protected:
  ~IKZqSoundActivatorOwner() = default;
};

class CKHkZqSoundActivator : public CKHkMeca {
  K_CLASS(CKHkZqSoundActivator, CKHkMeca, kFamilyHook, 124)
 public:
  static_assert(kTypeId == 7938);
  static constexpr std::uint32_t kRunning = 1u << 3, kSolved = 1u << 4, kStartAnimation = 1u << 6,
                                 kRestartRequested = 1u << 7, kSuccessEnding = 1u << 8, kDemonstration = 1u << 9,
                                 kPlayback = 1u << 10, kEnding = 1u << 11, kNoteLock = 1u << 12,
                                 kRecovery = 1u << 13, kStartSpeechPending = 1u << 14;
  static constexpr std::uint8_t kMaxNotes = 32;
  static constexpr std::uint8_t kNoGroup = 0xFF;
  static constexpr std::uint8_t kNoPlayer = 255;
  static constexpr std::uint32_t kConditionRunning = 154;
  static constexpr std::uint16_t kMsgUse = 0x93F, kMsgStart = 0x996, kMsgStop = 0x997, kMsgSolve = 0x998,
                                 kMsgRestart = 0x999, kMsgSpeech = 0x99A, kMsgGiveUp = 0x99B, kMsgHint = 0x2666;
  enum : std::uint32_t { kSoundStart = 32, kSoundRight = 33, kSoundWrong = 34, kSoundSolved = 35,
                         kSoundDemonstration = 36, kSoundFailure = 37 };
  enum : std::uint32_t { kEventStarted = 0, kEventRestarted = 1, kEventReproduced = 2, kEventRest = 3,
                         kEventReward = 4, kEventCount = 5 };

  struct Melody {
    std::vector<std::uint8_t> notes;
    std::vector<float> times;
  };

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode 0: the record after the hook's. 0, logged, when cut short, when a melody is longer
  // than 32 notes; a melody count of 0 loads but never starts (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Clear() override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    m_u32Flags &= ~kSolved;
  }
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override { m_u32Flags = on ? (m_u32Flags | kSolved) : (m_u32Flags & ~kSolved); }

  // Started by the musical fight (with its hero) or by a hero's action (no fight).
  void Start(IKZqSoundActivatorOwner* musicalFight, CKHkHero* user);
  // A hit enemy's note group, whether it was hit with the variant, where, and by whom.
  void OnNoteHit(std::uint32_t note, bool variant, const CKVector3& position, CKObject* hitter);
  // (note i of the current melody - 1) / 4; kNoGroup past the melody or for a note of 0.
  std::uint8_t GetNoteGroup(std::uint32_t i) const;
  std::uint8_t GetLength() const;
  void ShowPrompt();
  void HidePrompt();
  void SetPromptSequence();
  void SetPromptStep(std::uint32_t step);
  bool IsPromptBusy();
  // The enemy group's slot of the user's player: filled (the previous occupant hiding its
  // prompt first) and cleared when it holds this object.
  void Register();
  void Unregister();
  bool IsRunning() const { return (m_u32Flags & kRunning) != 0; }
  bool IsPlayingBack() const { return (m_u32Flags & kPlayback) != 0; }
  bool IsRunningCondition() { return IsRunning(); }
  CKHkHero* GetUser() const { return m_pUser; }
  // The HUD slot the prompt and the enemy group's slot use: the user's leader player slot,
  // 1 for a follower user, -1 without a user (the default panel, enemy slot 0).
  std::int32_t PromptSlot() const;

  // Level data.
  CKObject* m_pSecondNode = nullptr;
  CKObject* m_pAnims = nullptr;
  CKObject* m_pSecondAnims = nullptr;
  CKCollisionObject* m_pCollision = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKObject* m_pExplosionData = nullptr;
  CKObject* m_pBonusData = nullptr;
  std::uint8_t m_u8MelodyCount = 0;
  std::uint8_t m_u8Rounds = 0;
  std::vector<Melody> m_Melodies;
  CKSekensLauncherCpnt* m_pRemarks = nullptr;
  float m_fListenLimit = 0.0f;
  float m_fActivationRadius = 0.0f;
  CKEventList m_aEvents[kEventCount];
  CKObject* m_pParticles = nullptr;
  CKObject* m_pIconData = nullptr;
  CKObject* m_pHintObject = nullptr;
  std::uint8_t m_u8StartSpeechFirst = 0;
  float m_fSolvedDelay = 0.0f;

  // Run-time state.
  std::uint32_t m_u32VariantBits = 0;
  std::uint8_t m_u8Melody = 0;
  std::uint8_t m_u8RoundsLeft = 0;
  std::uint8_t m_u8Hits = 0;
  float m_fListenTime = 0.0f;  // never counted down
  float m_fPlaybackTime = -1.0f;
  std::uint8_t m_u8PlaybackNote = 0;
  CKHkHero* m_pHitter = nullptr;
  CKNodeFx* m_pIcon = nullptr;
  CKHkHero* m_pUser = nullptr;
  IKZqSoundActivatorOwner* m_pMusicalFight = nullptr;
  std::uint8_t m_u8Penalty = 0;  // written by the musical fight at its start
  float m_fSolvedTimer = -1.0f;
  std::uint8_t m_u8Player = kNoPlayer;
  // What was played, for the log and the tests: sounds by index (last one and counts of the
  // fixed ones), remarks launched.
  std::int32_t m_i32LastSound = -1;
  std::uint32_t m_au32Sounds[6] = {};  // 32 to 37
  std::uint32_t m_u32WrongSounds = 0;
  std::int32_t m_i32LastRemark = -1;
  meca::LogNumber m_LogNumber;

 private:
  void ResetPhrase();
  void RunMelody(CKClock* frame, float dt);
  void StepListening(float dt);
  void WrongNoteRecovery();
  void Finish();
  void FindNearbyHero();
  void ReleaseIcon();
  void EnterEnding();
  void PlaySound(std::int32_t index, const CKVector3* at);
  void PlayNote(std::uint32_t i, const CKVector3* at);
  void Remark(std::int32_t index);
  bool RemarkIdle(std::int32_t index) const;
  void SetShown(bool shown);
  CKZqInGameSoundActivator* Panel() const;
  void OpenPanel(CKZqInGameSoundActivator* panel);
  CKVector3 NodePosition() const;
  // Animations of either node: with no node or no such animation they take no time.
  CAnimatedNode* AnimNode(bool second) const;
  GfxAnimation* Anim(bool second, std::uint32_t index) const;
  void Play(bool second, std::uint32_t index);
  void BlendTo(bool second, std::uint32_t index, float blend, float start);
  bool Ends(bool second, float dt) const;
  void Advance(bool second, float dt);
  bool IsPlaying(bool second, std::uint32_t index) const;
  std::int8_t m_ai8Anim[2] = {-1, -1};  // the animation each node last played
};
