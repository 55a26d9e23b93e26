#pragma once
// Music and speech streams. CKStreamManager (owned by the sound manager) keeps
// the named CKStreamGroup objects of the game file; each group has a fixed
// number of CKStreamPlayer objects, each driving one audio-engine stream.
// A CKStreamObject (level or game-file object) names a CKStreamWave (the
// ".rws" file) and carries fades, loop flag and volume; playing it attaches it
// to a group, whose free player opens, plays, pauses, suspends and closes it
// and sends group volume x object volume ramp.
//
// Main thread only. The engine stream's parameter calls take the stream
// host's own lock.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/objects/object.h"
#include "core/world/ramp.h"
#include "core/runtime/unique_id.h"

class CKClock;
class CKSoundManager;
class CKStreamGroup;
class CKStreamManager;
class CKStreamObject;
class CKStreamWave;
struct AudInstance;

// Engine stream states as a player sees them.
enum : std::uint32_t {
  kEngineOpening = 2,
  kEngineStopped = 3,
  kEnginePausing = 4,
  kEnginePaused = 5,
  kEnginePlaying = 6,
  kEngineStarved = 7,
  kEngineStopping = 8,
  kEngineNoMedia = 9,
};

// The audio engine's stream as a player drives it. The real one is a stream
// host under the sound output; tests hand in a scripted one.
class CKEngineStream {
 public:
  virtual ~CKEngineStream() = default;
  virtual std::uint32_t GetState() = 0;  // kEngine*
  // Asks for the file as the stream's source; false when it cannot be asked for.
  virtual bool Open(const char* path) = 0;
  virtual void Close() = 0;
  // 1 stop, 2 play, 3 pause.
  virtual void SetCommand(std::uint32_t command) = 0;
  virtual void SetLoop(bool loop) = 0;
  // Every channel of every sub-stream.
  virtual void SetVolume(float volume) = 0;
  virtual float GetRate() = 0;
  virtual void SetRate(float rate) = 0;
  virtual void Seek(std::int32_t marker, float time) = 0;
  // The start of the segment whose GUID has the id's 16 bytes.
  virtual void SeekSegment(const CKUniqueId& id) = 0;
  // Marker -1 and time 0 while nothing runs.
  virtual void GetPosition(std::int32_t* marker, float* time) = 0;
  // True when the file asked for by Open ended the stream before it ran (a
  // missing or unreadable file, no decoder for its data).
  virtual bool OpenFailed() { return false; }
};
using CKEngineStreamFactory = CKEngineStream* (*)(void* data);

class CKStreamPlayer {
 public:
  enum : std::uint8_t {
    kNoMedia = 0,
    kOpening = 1,
    kMediaStopped = 2,
    kPlaying = 3,
    kPaused = 4,
    kSuspended = 5,
    kError = 6,
    kStateCount = 7,
    kNoState = 255,
  };
  enum : std::uint32_t { kObjPlay = 0, kObjNoMedia = 1, kObjStopped = 2, kObjPause = 3, kObjSuspended = 4 };
  // Command stack entries.
  enum : std::uint32_t { kStackPlay = 0, kStackNone = 1, kStackPause = 2 };
  // Engine stream commands.
  enum : std::uint32_t { kStreamStop = 1, kStreamPlay = 2, kStreamPause = 3 };

  CKStreamPlayer(CKStreamGroup* group, CKEngineStream* stream);
  ~CKStreamPlayer();
  CKStreamPlayer(const CKStreamPlayer&) = delete;
  CKStreamPlayer& operator=(const CKStreamPlayer&) = delete;

  void Update(CKClock* frame);
  bool IsSettled();
  void GetPosition(std::int32_t* marker, float* time);
  // Pushes `entry` unless it is already on top.
  void PushCommand(std::uint32_t entry);
  void PopCommand();
  void RemovePause();
  std::uint32_t TopCommand() const;
  // Takes the object (resume position cleared) and pushes "play".
  void Take(CKStreamObject* object);
  // The object goes away: forgotten, and the stack back to "none".
  void Drop();

  std::uint8_t GetState() const { return m_u8State; }
  std::uint32_t GetCommand() const { return m_u32Command; }
  std::uint32_t GetEngineState() const { return m_pStream ? m_pStream->GetState() : kEngineNoMedia; }
  CKStreamObject* GetObject() const { return m_pObject; }
  CKEngineStream* GetStream() const { return m_pStream; }
  float GetLastVolume() const { return m_fLastVolume; }
  static const char* StateName(std::uint8_t state);
  static const char* CommandName(std::uint32_t command);
  static const char* EngineStateName(std::uint32_t state);

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

 private:
  std::uint32_t DecideCommand() const;
  std::uint8_t UpdateState(CKClock* frame, std::uint32_t engine);
  void Enter(std::uint8_t state, std::uint8_t from);
  void ApplyVolume();
  void Apply();
  void Release();
  bool StartsAllowed(CKClock* frame) const;

  CKStreamGroup* m_pGroup;
  CKEngineStream* m_pStream;  // owned
  CKStreamObject* m_pObject = nullptr;
  std::uint32_t m_u32Command = kObjNoMedia;
  std::uint8_t m_u8State = kNoMedia;
  float m_fLastVolume = -1.0f;
  CKPtrList m_Commands;
  std::uint32_t m_u32StoppedSeen = 0;
  std::uint32_t m_u32StarvedSeen = 0;
  float m_fResumeTime = 0.0f;
  std::int32_t m_i32ResumeMarker = 0;
  bool m_bOpenFailed = false;
  float m_fSentVolume = 0.0f;
};

class CKStreamGroup {
 public:
  static constexpr std::int32_t kNameLength = 259;

  CKStreamGroup(CKStreamManager* owner, const char* name, std::uint32_t players);
  virtual ~CKStreamGroup();
  CKStreamGroup(const CKStreamGroup&) = delete;
  CKStreamGroup& operator=(const CKStreamGroup&) = delete;
  // Name (i16 length + characters; negative fails, longer than 259 is cut),
  // base volume, duck level, unduck time, duck time.
  virtual std::int32_t Load(CKStream* stream);
  virtual std::int32_t Save(CKStream* stream);

  void Update(CKClock* frame);
  // 0 every player without object; 1 without object or settled; 2 every engine
  // stream without media; other values pass.
  bool Test(std::uint32_t test);
  void SetVolume(float volume);
  void Duck(bool restart);
  void Unduck();
  // Outside the running mode only; rebuilds the sound effects' channels.
  void SetPlayerCount(std::uint32_t count);
  std::uint32_t GetPlayerCount() const { return m_Players.m_u32Count; }
  CKStreamPlayer* GetPlayer(std::uint32_t i) const {
    return i < m_Players.m_u32Count ? static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]) : nullptr;
  }
  void Attach(CKStreamObject* object);
  void Detach(CKStreamObject* object);
  // Removes the object from the attached list and clears its player and group.
  void Forget(CKStreamObject* object);
  // An object that is destroyed leaves the list and every player.
  void Drop(CKStreamObject* object);
  // Pauses or resumes every attached object.
  void PauseAttached(bool pause);
  float GetVolume() const { return m_Ramp.m_fValue; }
  float GetBaseVolume() const { return m_fBaseVolume; }
  const char* GetName() const { return m_szName; }
  bool IsAttached(CKStreamObject* object) const;
  // The player that holds the object (whether or not the object knows it yet).
  CKStreamPlayer* FindPlayer(CKStreamObject* object) const;
  CKStreamManager* GetOwner() const { return m_pOwner; }

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  char m_szName[kNameLength + 1] = {};
  float m_fBaseVolume = 1.0f;
  CKRamp m_Ramp{1.0f, 0.0f, 1.0f};
  float m_fUnduckTime = 0.8f;
  float m_fDuckTime = 0.8f;
  float m_fDuckLevel = 0.8f;

 private:
  void Offer(CKStreamObject* object);
  void DestroyPlayers();
  void MakePlayers(std::uint32_t count);

  CKStreamManager* m_pOwner;
  CKPtrArray m_Players;
  CKPtrList m_Attached;
};

class CKStreamManager {
 public:
  CKStreamManager() = default;
  ~CKStreamManager();
  CKStreamManager(const CKStreamManager&) = delete;
  CKStreamManager& operator=(const CKStreamManager&) = delete;

  // u32 n, n references (stream objects and waves), u32 g, g group records.
  std::int32_t LoadGameRecord(CKStream* stream);
  CKStreamGroup* FindOrCreateGroup(const char* name, std::uint32_t players);
  CKStreamGroup* FindGroup(const char* name) const;
  void Update(CKClock* frame);
  bool TestGroups(std::uint32_t test, CKClock* frame);
  void PauseAll();
  void ResumeAll();
  // Stops the music sounds and sets the music-cut flag.
  void CutMusic();
  void ClearMusicCut() { m_bMusicCut = 0; }
  bool IsMusicCut() const { return m_bMusicCut != 0; }
  void ResetGroupVolumes();
  void ResetObjects(std::uint32_t mode);
  // Deletes every group and empties both lists.
  void Clear();

  std::uint32_t GetPlayerCount() const;
  std::uint32_t GetGroupCount() const { return m_Groups.m_u32Count; }
  CKStreamGroup* GetGroup(std::uint32_t i) const {
    return i < m_Groups.m_u32Count ? static_cast<CKStreamGroup*>(m_Groups.m_ppData[i]) : nullptr;
  }
  std::uint32_t GetObjectCount() const { return m_Objects.m_u32Count; }
  // The base volume of the named group; 1.0 while no such group exists.
  float GetGroupVolume(const char* name) const;
  void SetGroupVolume(const char* name, float volume);

  // The sound manager that owns this (its modal-request bytes and its output);
  // null in tests that run groups alone.
  void SetOwner(CKSoundManager* owner) { m_pOwner = owner; }
  CKSoundManager* GetOwner() const { return m_pOwner; }
  // Tests: engine streams come from `factory` (null restores the stream host).
  void SetStreamFactory(CKEngineStreamFactory factory, void* data) {
    m_pfnFactory = factory;
    m_pFactoryData = data;
  }
  CKEngineStream* CreateEngineStream();
  // The sound manager's modal-request state and its wait for the streams.
  bool IsPausedForRequest() const;
  bool IsRequestPosted() const;
  bool IsWaitingForStreams() const;
  void RebuildChannels();

  std::uint8_t m_bMusicCut = 0;

 private:
  CKPtrArray m_Groups;
  CKPtrArray m_Objects;
  CKSoundManager* m_pOwner = nullptr;
  CKEngineStreamFactory m_pfnFactory = nullptr;
  void* m_pFactoryData = nullptr;
};

// The unique id of a wave, when it has one, names the segment of its file that
// plays (the segment with that GUID); without one the file plays from its first.
class CKStreamWave : public CKObject {
  K_CLASS(CKStreamWave, CKObject, kFamilyLogic, 362)
 public:
  static constexpr std::size_t kPathSize = 260;

  // Mode 1: name (i16 length + characters), f32 duration.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  CKUniqueId* GetUniqueId() override { return &m_UniqueId; }
  std::int32_t SetUniqueId(const CKUniqueId* id) override;
  // The data root followed by the name; null (logged) when it does not fit.
  const char* GetPath();
  // False (logged, name unchanged) when the text does not fit.
  bool SetName(const char* text);
  const char* GetName() const { return m_szName; }

  float m_fDuration = 0.0f;
  char m_szName[kPathSize] = {};
  char m_szPath[kPathSize] = {};
  CKUniqueId m_UniqueId;
};

class CKStreamObject : public CKObject {
  K_CLASS(CKStreamObject, CKObject, kFamilyLogic, 361)
 public:
  CKStreamObject() = default;
  // Leaves its group: level data may go while a player still holds it.
  ~CKStreamObject() override;
  // Mode 0: wave reference, fade-in, fade-out, an unread float, rate factor,
  // loop flag (byte), volume.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;

  void Play(CKStreamGroup* group, bool fade);
  // 0 when not in a group.
  std::int32_t Stop(bool fade);
  void Pause();
  void Resume();
  void SetStartPosition(std::int32_t marker, float time) {
    m_i32StartMarker = marker;
    m_fStartTime = time;
  }
  void GetPosition(std::int32_t* marker, float* time);
  float GetDuration() const { return m_pWave ? m_pWave->m_fDuration : 0.0f; }
  bool IsStopped() const;
  // The volume ramp jumps to `volume` (and so does its target).
  void SetVolumeNow(float volume);
  // The player holding the object: its own, or the one that took it and is
  // still opening the file.
  CKStreamPlayer* GetHoldingPlayer() const;

  CKStreamWave* m_pWave = nullptr;
  CKStreamGroup* m_pGroup = nullptr;
  CKStreamPlayer* m_pPlayer = nullptr;
  float m_fFadeIn = 0.0f;
  float m_fFadeOut = 0.0f;
  float m_fUnread = 0.0f;  // kept for Save; the audio layer has no use for it
  float m_fRate = 1.0f;
  std::int32_t m_i32StartMarker = -1;
  float m_fStartTime = 0.0f;
  std::uint8_t m_u8Loop = 0;
  float m_fVolume = 1.0f;
  CKRamp m_Ramp{1.0f, 0.0f, 1.0f};
  std::uint8_t m_u8Paused = 0;
  // Handed over by the music service when a list stops with a fade.
  std::uint32_t m_u32StopValue = 0;
};
