#pragma once
// CKStreamManager: the music and speech streams of the sound manager.
// Stand-in until the streams are built: the music-cut flag, no stream groups,
// no players, and every wait test passing at once.

#include <cstdint>

class CKClock;

class CKStreamManager {
 public:
  // Tests of the sound manager's wait: 0 every player idle, 1 paused or idle, 2 stopped.
  bool TestGroups(std::uint32_t test, CKClock* frame) const {
    (void)test;
    (void)frame;
    return true;
  }
  // The stream players of every group, taken from the sound output's voices.
  std::uint32_t GetPlayerCount() const { return 0; }
  // The base volume of the named group; 1.0 while no such group exists.
  float GetGroupVolume(const char* name) const {
    (void)name;
    return 1.0f;
  }
  void SetGroupVolume(const char* name, float volume) {
    (void)name;
    (void)volume;
  }
  void Update(CKClock* frame) { (void)frame; }
  void PauseAll() {}
  void ResumeAll() {}
  void Clear() {}

  bool m_bMusicCut = false;
};
