#pragma once
// Speech sequences. A CKSekens is an ordered list of elements: blocks
// (CKSekensBlock, one spoken line with its subtitle) and markers
// (CKSekensMarker, passed over and marked visited). All lines of a level and
// language lie in one stream file; each block plays it from its own stream
// marker. The speech service CKSrvSekensor lets one sequence speak at a time,
// queues or refuses the others, lets a pending interrupt sequence speak
// between them, keeps silences and repeat delays, ducks the music while a
// sequence speaks and shows the subtitles. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"
#include "core/runtime/unique_id.h"
#include "input_logic/event_list.h"

class CKClock;
class CKLocText;
class CKStreamObject;
class CKStreamWave;
class CKSrvSekensor;

// What times a sequence from outside (a video in a cinematic): whether it
// plays, and its current time in seconds.
class CKSekensTimeSource {
 public:
  virtual ~CKSekensTimeSource() = default;
  virtual bool IsPlaying() = 0;
  virtual float GetCurrentTime() = 0;
};

class CKSekensElement : public CKObject {
  K_KIND(CKSekensElement, CKObject, MakeTypeId(kFamilyLogic, 406))
 public:
  // Mode 0: f32 duration, an object reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  virtual bool IsCutPoint() = 0;
  virtual void Notify(std::uint32_t first, std::uint32_t second) {
    (void)first;
    (void)second;
  }
  virtual bool IsLine() = 0;
  virtual CKLocText* GetText() = 0;

  float m_fDuration = 0.0f;  // negative: lasts until a skip request
  std::uint8_t m_u8Visited = 0;
  CKObject* m_pObject = nullptr;
};

class CKSekensBlock : public CKSekensElement {
  K_CLASS(CKSekensBlock, CKSekensElement, kFamilyLogic, 407)
 public:
  // Mode 0 adds: text reference, f32, byte cut point, byte line.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsCutPoint() override { return m_u8CutPoint != 0; }
  bool IsLine() override { return m_u8Line != 0; }
  CKLocText* GetText() override { return m_pText; }

  CKLocText* m_pText = nullptr;
  float m_fRemaining = 0.0f;
  std::uint8_t m_u8CutPoint = 0;
  std::uint8_t m_u8Line = 0;
};

class CKSekensMarker : public CKSekensElement {
  K_CLASS(CKSekensMarker, CKSekensElement, kFamilyLogic, 408)
 public:
  bool IsCutPoint() override { return true; }
  bool IsLine() override { return false; }
  CKLocText* GetText() override { return nullptr; }
};

class CKSekens : public CKObject {
  K_CLASS(CKSekens, CKObject, kFamilyLogic, 61)
 public:
  enum : std::uint32_t {
    kFlagStreamStarted = 1u << 0,
    kFlagStreamRunning = 1u << 1,
    kFlagSkippable = 1u << 2,
    kFlagTimedOutside = 1u << 3,
    kFlagBlocLaunched = 1u << 4,
    kFlagSubtitlesFollow = 1u << 5,
    kFlagCuttable = 1u << 6,
    kFlagPlayOnce = 1u << 7,
    kFlagSeen = 1u << 8,  // has played (the game sequence's heard bit)
    kFlagInterrupt = 1u << 9,
    kFlagEndForced = 1u << 10,
    kFlagPlayTimeSeen = 1u << 11,
  };
  static constexpr std::uint16_t kMsgLaunch = 0x2701;
  static constexpr std::uint16_t kMsgStop = 0x2702;
  static constexpr std::uint32_t kConditionCurrent = 4;
  // Waits of a line on its stream, in seconds.
  static constexpr float kStreamWait = 3.0f;
  enum : std::uint8_t { kStateIdle = 0, kStateFileSystem = 2, kStateSpeaking = 3 };
  enum : std::uint32_t { kAnswerContinue = 0, kAnswerElementDone = 1, kAnswerDone = 2 };

  CKSekens();
  ~CKSekens() override;
  // Mode 0: elements, subtitle key, four flag bytes, indices, events, choice
  // mode, speaker. Mode 2: the localisation record, then the marker base.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void ReleaseData() override;

  bool IsIdle();
  bool IsCurrent();
  void SetExternalTime(bool on);
  // The video that times the sequence (null: none).
  void SyncToVideo(CKSekensTimeSource* source) { m_pTimeSource = source; }
  bool CanBeCutNow();
  CKLocText* GetCurrentText();
  bool HasSpeech() const { return m_u8HasSpeech != 0; }
  // The advance by an outside time; with `refresh` the subtitle follows.
  void AdvanceTo(float time, bool refresh);

  std::uint32_t GetElementCount() const { return m_u32ElementCount; }
  CKSekensElement* GetElement(std::uint32_t i) const { return i < m_u32ElementCount ? m_ppElements[i] : nullptr; }
  std::int32_t GetCurrentIndex() const { return m_i32Current; }
  std::uint8_t GetState() const { return m_u8State; }
  CKStreamObject* GetStream() const { return m_pStream; }
  float GetStartOffset(std::uint32_t i) const;
  float GetVolume(std::uint32_t i) const;
  std::uint32_t GetMarkerOffset(std::uint32_t i) const;

  // Run by the service.
  bool Start(CKSrvSekensor* service, CKClock* frame);
  void End(CKSrvSekensor* service);
  std::uint32_t Advance(CKSrvSekensor* service, CKClock* frame, bool skip);
  void StartNext(CKSrvSekensor* service, CKClock* frame);
  void ShowSubtitle(bool show);
  void RefreshSubtitle(CKSrvSekensor* service);

  CKEventList m_EndEvents;
  CKEventList m_StartEvents;
  std::uint32_t m_u32Flags = kFlagSubtitlesFollow;
  CKUniqueId m_SpeakerId;
  std::int32_t m_i32Current = -1;
  std::uint32_t m_u32SubtitleKey = 0;
  // Localisation record.
  float* m_pStartOffsets = nullptr;
  std::uint8_t m_u8LocCount = 0;
  std::uint8_t m_u8HasSpeech = 0;
  float* m_pVolumes = nullptr;
  std::uint8_t* m_pMarkerOffsets = nullptr;
  CKStreamObject* m_pStream = nullptr;  // owned
  float m_fElementStart = 0.0f;
  std::uint8_t m_u8State = kStateIdle;
  CKSekensElement** m_ppElements = nullptr;
  std::uint32_t m_u32ElementCount = 0;
  std::uint32_t m_u32RepeatIndex = 0;
  std::uint32_t m_u32SilenceIndex = 0;
  float m_fNextAllowed = -1.0f;
  std::uint32_t m_u32ChoiceMode = 0;
  std::uint32_t* m_pPool = nullptr;
  std::uint32_t m_u32PoolCount = 0;
  std::uint32_t m_u32PoolCapacity = 0;
  std::uint32_t m_u32MarkerBase = 0;
  std::uint32_t m_u32FrameCounter = 0;
  float m_fEndTime = 0.0f;
  CKSekensTimeSource* m_pTimeSource = nullptr;

 private:
  void StartElement(CKSrvSekensor* service, std::uint32_t index, bool reset, float now);
  // The next block from `from` (markers on the way marked visited); -1 past the end.
  std::int32_t NextBlock(std::int32_t from, bool markVisited);
  bool LineFollows(std::int32_t index);
  void ClearVisited();
  void FreeLocalisation();
  void AdvanceByTime(float time, bool refresh, CKSrvSekensor* service);
};

// A component that launches the sequences of its array by index.
class CKSekensLauncherCpnt : public CKObject {
  K_CLASS(CKSekensLauncherCpnt, CKObject, kFamilyComponent, 53)
 public:
  ~CKSekensLauncherCpnt() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  bool Launch(std::uint32_t index);
  bool IsIdle(std::uint32_t index);
  bool IsBusy(std::uint32_t index);
  bool IsCurrent(std::uint32_t index);
  bool Stop(std::uint32_t index, bool atOnce);
  bool HasSekens(std::uint32_t index) const { return Get(index) != nullptr; }
  std::int32_t GetPosition(std::uint32_t index);
  bool CanBeCutNow(std::uint32_t index);
  CKSekens* Get(std::uint32_t index) const { return index < m_u32Count ? m_ppSekens[index] : nullptr; }

  CKSekens** m_ppSekens = nullptr;
  std::uint32_t m_u32Count = 0;
};

class CKSrvSekensor : public CKService {
  K_CLASS(CKSrvSekensor, CKService, kFamilyService, 10)
 public:
  static constexpr std::uint32_t kUpdateKey = 180;
  static constexpr std::uint16_t kMsgStopNow = 0x0F08;
  static constexpr std::uint16_t kMsgStopAtCut = 0x0F09;
  static constexpr std::uint32_t kFlagSubtitles = 1u << 0;
  static constexpr std::uint32_t kFlagStopAtCut = 1u << 1;
  static constexpr float kStartSilence = 9999.99f;
  // Platform records of the engine; this program is entry 1.
  static constexpr std::uint32_t kPlatform = 1;
  static const char* PlatformName(std::uint32_t index);

  CKSrvSekensor();
  ~CKSrvSekensor() override;
  static CKSrvSekensor* Get();

  std::int32_t Init() override;
  void Shutdown() override;
  // Mode 0: the sequences; mode 1: the time table and the queue lifetimes;
  // mode 2: every sequence's localisation record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;

  bool Launch(CKSekens* sekens);
  bool Stop(CKSekens* sekens);
  bool RequestStop(CKSekens* sekens);
  CKSekens* GetSekens(std::uint32_t index) const { return index < m_u32Count ? m_ppSekens[index] : nullptr; }
  bool AddSekens(CKSekens* sekens);
  // Names the speech wave after the level's speech file; false (logged) when
  // the name does not fit.
  bool PrepareLevelStream();
  static bool BuildSpeechName(char* out, std::size_t capacity, std::int32_t level, std::int32_t language,
                              std::uint32_t platform = kPlatform);
  // Shows or hides the subtitles of the current and the pending sequence at once.
  void SetSubtitles(std::uint8_t on);
  bool AreSubtitlesOn() const { return (m_u32Flags & kFlagSubtitles) != 0; }
  bool IsPlaying();
  // Whether the current sequence's speaker is the one with this id.
  bool IsSpeakerTalking(const CKUniqueId& speaker) const;
  bool IsMusicCut() const;

  CKSekens* GetCurrent() const { return m_pCurrent; }
  CKSekens* GetQueued() const { return m_pQueued; }
  CKSekens* GetPending() const { return m_pPending; }
  CKStreamWave* GetWave() const { return m_pWave; }
  float GetTableEntry(std::uint32_t index) const { return index < m_u32TableCount ? m_pTable[index] : 0.0f; }
  float GetSilence() const { return m_fSilence; }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  void SetTimeTable(const float* table, std::uint32_t count, float cuttableLife, float otherLife);
  // The frame time Launch compares with (the last update's, or the game clock's).
  float Now() const;

  std::uint32_t m_u32Flags = 0;

 private:
  void EndCurrent();
  void EndPending();
  void Forget(CKSekens* sekens);
  void StopForMessage(bool atCutOnly);

  CKSekens** m_ppSekens = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Capacity = 0;
  std::int32_t m_i32CurrentIndex = -1;
  CKSekens* m_pCurrent = nullptr;
  CKSekens* m_pQueued = nullptr;
  CKSekens* m_pPending = nullptr;
  std::uint8_t m_u8PendingStarted = 0;
  float* m_pTable = nullptr;
  std::uint32_t m_u32TableCount = 0;
  float m_fCuttableLife = 0.0f;
  float m_fOtherLife = 0.0f;
  float m_fQueuedAt = 0.0f;
  float m_fSilence = kStartSilence;
  CKStreamWave* m_pWave = nullptr;  // owned
  CKClock* m_pFrame = nullptr;      // the frame of the running update
  float m_fLastFrameTime = 0.0f;
};
