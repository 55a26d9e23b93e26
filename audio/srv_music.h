#pragma once
// The level's music: play lists (CKMusicPlayList) of streamed tracks, each with
// a priority, a loop rule, a shuffle and a fade, and the music service
// (CKSrvMusic) that lets one list play at a time: a request of higher or equal
// priority takes over, a lower one is remembered, and a list pushed aside
// comes back when the one above it stops. Tracks play in the "Musics" stream
// group. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"

class CKClock;
class CKDetectorMusic;
class CKStreamObject;
class CKSrvMusic;

// One track of a list: its stream and a use count kept from the file.
class CKMusicTrack {
 public:
  virtual ~CKMusicTrack();
  // The time its stream reports; 0 while no player holds it.
  float GetPlayTime() const;
  // The track's stream, free to be opened ahead: when its player still holds
  // it (fading out, the track before the one heard in a two-track list), the
  // track changes over to a second stream object with the same settings, made
  // once, so that the next turn need not wait for the fade-out to end. Null
  // when both are held.
  CKStreamObject* TakeFreeStream();

  CKStreamObject* m_pStream = nullptr;  // the one the track plays
  std::uint32_t m_u32UseCount = 0;
  CKStreamObject* m_pOther = nullptr;   // the level's object or the copy, whichever m_pStream is not
  CKStreamObject* m_pCopy = nullptr;    // the copy the track made (its own)
};

class CKMusicPlayList : public CKObject {
  K_CLASS(CKMusicPlayList, CKObject, kFamilyLogic, 187)
 public:
  static constexpr std::uint8_t kNone = 255;
  static constexpr std::uint8_t kFlagLoop = 1;
  static constexpr std::uint8_t kFlagShuffle = 2;
  static constexpr std::uint16_t kMsgPlay = 0x100;
  static constexpr std::uint16_t kMsgStop = 0x101;
  // Under this many seconds left the next track is started ahead, paused.
  static constexpr float kPrepareAhead = 3.0f;

  ~CKMusicPlayList() override;
  // Mode 0: byte track count, that many {stream reference, u32}, u32, u32 stop
  // value, byte priority, byte loop start, byte flags, byte resumable.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;

  void Start();
  void StopCurrent(bool fade);
  void Resume();
  void Update(CKClock* frame);
  CKMusicTrack* GetTrack(std::uint32_t index) const { return index < m_u8TrackCount ? &m_pTracks[index] : nullptr; }
  // Builds the play order (shuffled with the engine generator when the flag says so).
  void BuildOrder();

  std::uint8_t GetPriority() const { return m_u8Priority; }
  std::uint8_t GetCurrentTrack() const { return m_u8CurrentTrack; }
  std::uint8_t GetPosition() const { return m_u8Position; }
  std::uint8_t GetOrder(std::uint32_t position) const { return position < m_u8TrackCount ? m_pOrder[position] : kNone; }
  CKStreamObject* GetPrepared() const { return m_pPrepared; }
  bool IsResumable() const { return m_u8Resumable != 0; }

  CKMusicTrack* m_pTracks = nullptr;
  std::uint8_t* m_pOrder = nullptr;
  std::uint32_t m_u32Value1 = 0;
  std::uint32_t m_u32StopValue = 0;
  std::uint8_t m_u8TrackCount = 0;
  std::uint8_t m_u8Position = kNone;
  std::uint8_t m_u8CurrentTrack = kNone;
  std::uint8_t m_u8Priority = 0;
  std::uint8_t m_u8LoopStart = 0;
  std::uint8_t m_u8Flags = 0;
  float m_fStartTime = 0.0f;  // game-clock seconds at which the current track started or resumed
  bool m_bTrackReported = false;  // the current track's stream has reported a playing position
  float m_fLastReported = 0.0f;   // the position it reported at the last frame
  std::uint8_t m_u8Resumable = 0;
  CKStreamObject* m_pPrepared = nullptr;

 private:
  void PlayPosition(std::uint8_t position, bool prepared);
  float Played(float reported, float duration);
  bool Loops() const { return (m_u8Flags & kFlagLoop) != 0; }
  void FreeTracks();
};

class CKSrvMusic : public CKService {
  K_CLASS(CKSrvMusic, CKService, kFamilyService, 20)
 public:
  static constexpr std::uint32_t kUpdateKey = 123;
  static constexpr std::uint16_t kMsgForget = 0x102;
  // Players of the "Musics" group: the track heard, the one fading out and the
  // one opened ahead. With two, a new list's first track waited for the track
  // opened ahead of the old list to be let go (three frames or more), which at
  // a low frame rate outlasted the old track's fade-out and left a silence.
  static constexpr std::uint32_t kMusicPlayers = 3;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvMusic();
  ~CKSrvMusic() override;
  // The directory's music service; null when there is none.
  static CKSrvMusic* Get();

  // Mode 0: u32 n, n play lists, byte priority levels, u32 m, m music
  // detectors. Mode 1: one byte.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Pause() override {}
  void Resume() override;
  void Update(CKClock* frame) override;

  void PlayPlayList(CKMusicPlayList* list, std::uint8_t clearFlag);
  void StopPlayList(CKMusicPlayList* list);
  void StopPriority(std::uint32_t level, std::uint8_t allBelow);
  void ClearRemembered();
  // Play list n; null when n is not below the count.
  CKMusicPlayList* GetPlayList(std::uint32_t n) const { return n < m_u32PlayListCount ? m_ppPlayLists[n] : nullptr; }
  bool IsMusicCut() const;
  void SetDetectorActed() { m_u8DetectorActed = 1; }
  bool HasDetectorActed() const { return m_u8DetectorActed != 0; }
  // The game clock's time, or the last frame's without a game clock.
  float Now() const;

  CKMusicPlayList* GetCurrent() const { return m_pCurrent; }
  CKMusicPlayList* GetPending() const { return m_pPending; }
  CKMusicPlayList* GetRemembered(std::uint32_t level) const {
    return level < m_u8Levels && m_ppRemembered ? m_ppRemembered[level] : nullptr;
  }
  std::uint8_t GetLevelCount() const { return m_u8Levels; }

  // Tests and tools that build a service by hand: lists, levels and detectors
  // as Load would leave them (the arrays are copied).
  bool Setup(CKMusicPlayList* const* lists, std::uint32_t count, std::uint8_t levels,
             CKDetectorMusic* const* detectors = nullptr, std::uint32_t detectorCount = 0);
  void SetReady() { m_u8Ready = 1; }

 private:
  void ResumeBelow(std::uint32_t level);
  void ForgetAll();
  bool AllocateRemembered();

  CKMusicPlayList** m_ppPlayLists = nullptr;
  std::uint32_t m_u32PlayListCount = 0;
  CKMusicPlayList* m_pCurrent = nullptr;
  CKMusicPlayList* m_pPending = nullptr;
  CKMusicPlayList** m_ppRemembered = nullptr;
  CKDetectorMusic** m_ppDetectors = nullptr;
  std::uint32_t m_u32DetectorCount = 0;
  std::uint8_t m_u8Levels = 0;
  std::uint8_t m_u8DetectorActed = 0;
  std::uint8_t m_u8Ready = 0;
  std::uint8_t m_u8GameByte = 0;
  float m_fLastFrameTime = 0.0f;
};
