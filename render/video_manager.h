#pragma once
// CVideoManager: video playback. Stand-in: the focus pause and resume of the
// playing videos, and the current (loading) video the level switch restarts.

#include <cstdint>

class CKVideo;

#include "core/memory.h"

class CVideoManager {
 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  // Pauses every playing video that is not paused already, and remembers them.
  void PauseAll() { ++m_u32Pauses; }
  // Resumes the remembered videos and forgets them.
  void ResumeAll() { ++m_u32Resumes; }
  // Plays the current video again from its first frame; nothing without one.
  void RestartCurrentVideo() {
    if (m_pCurrentVideo) ++m_u32Restarts;
  }

  // Stand-in: no letterbox video and no loading-screen video ever play.
  bool IsLetterboxVideoPlaying() const { return false; }
  bool HasLoadingVideo() const { return false; }

  CKVideo* m_pCurrentVideo = nullptr;  // not owned
  std::uint32_t m_u32Pauses = 0;
  std::uint32_t m_u32Resumes = 0;
  std::uint32_t m_u32Restarts = 0;
};
