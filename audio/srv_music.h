#pragma once
// CKSrvMusic: the music service, as far as music detectors use it.
// Stand-in until the music service is built: play lists are handed in by the
// caller (no level record is read), and playing or stopping only records and
// logs the request; the service does not run its music detectors itself.
// Not registered. Main thread only.

#include <cstdint>

#include "core/manager.h"

// A play list as far as the stand-in service names one: its priority level.
class CKMusicPlayList : public CKObject {
  K_CLASS(CKMusicPlayList, CKObject, kFamilyLogic, 187)
 public:
  std::uint8_t m_u8Priority = 0;
};

class CKSrvMusic : public CKService {
  K_CLASS(CKSrvMusic, CKService, kFamilyService, 20)
 public:
  static constexpr std::uint32_t kUpdateKey = 123;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvMusic();
  ~CKSrvMusic() override;
  // The directory's music service; null when there is none.
  static CKSrvMusic* Get();

  // The caller keeps the array alive while the service uses it.
  void SetPlayLists(CKMusicPlayList** lists, std::uint32_t count) {
    m_ppPlayLists = lists;
    m_u32PlayListCount = count;
  }
  // Play list number n; null when n is not below the count.
  CKMusicPlayList* GetPlayList(std::uint32_t n) const { return n < m_u32PlayListCount ? m_ppPlayLists[n] : nullptr; }
  // Null and the current list are ignored; any other becomes current.
  void PlayPlayList(CKMusicPlayList* list, std::uint8_t clearFlag);
  // The current list stops when its priority is the level, or lies below it with the flag.
  void StopPriority(std::uint32_t level, std::uint8_t flag);
  void SetDetectorActed() { m_u8DetectorActed = 1; }
  void ClearDetectorActed() { m_u8DetectorActed = 0; }
  bool HasDetectorActed() const { return m_u8DetectorActed != 0; }

  CKMusicPlayList* GetCurrent() const { return m_pCurrent; }
  std::uint32_t GetPlayRequests() const { return m_u32Plays; }
  std::uint32_t GetStopRequests() const { return m_u32Stops; }

 private:
  CKMusicPlayList** m_ppPlayLists = nullptr;
  std::uint32_t m_u32PlayListCount = 0;
  CKMusicPlayList* m_pCurrent = nullptr;
  std::uint32_t m_u32Plays = 0;
  std::uint32_t m_u32Stops = 0;
  std::uint8_t m_u8DetectorActed = 0;
};
