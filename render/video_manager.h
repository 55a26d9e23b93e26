#pragma once
// CVideoManager: video playback. Stand-in: the focus pause and resume of the
// playing videos.

#include <cstdint>

class CVideoManager {
 public:
  // Pauses every playing video that is not paused already, and remembers them.
  void PauseAll() { ++m_u32Pauses; }
  // Resumes the remembered videos and forgets them.
  void ResumeAll() { ++m_u32Resumes; }

  std::uint32_t m_u32Pauses = 0;
  std::uint32_t m_u32Resumes = 0;
};
