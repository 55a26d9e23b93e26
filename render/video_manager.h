#pragma once
// CVideoManager: video playback. Stand-in: the focus pause and resume of the
// playing videos, and the current (loading) video the level switch restarts.

#include <cstdint>

class CKVideo;

class CVideoManager {
 public:
  // Pauses every playing video that is not paused already, and remembers them.
  void PauseAll() { ++m_u32Pauses; }
  // Resumes the remembered videos and forgets them.
  void ResumeAll() { ++m_u32Resumes; }
  // Plays the current video again from its first frame; nothing without one.
  void RestartCurrentVideo() {
    if (m_pCurrentVideo) ++m_u32Restarts;
  }

  CKVideo* m_pCurrentVideo = nullptr;  // not owned
  std::uint32_t m_u32Pauses = 0;
  std::uint32_t m_u32Resumes = 0;
  std::uint32_t m_u32Restarts = 0;
};
