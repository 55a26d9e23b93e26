#pragma once
// CVideoManager: the renderable that owns the game file's list of videos, the
// list of videos playing outside the loading screen (in start order) and the
// loading-screen video, and that the renderer, the graphics manager, the
// loading screen, the game manager and the window activation call on all
// videos at once. Created by the renderer at its initialisation.
//
// Threads: main thread, except StepLoadingVideo and StopLoadingVideo, which
// the loading thread calls; the loading-video pointer is atomic for them. The
// loading video (flag 0x4000) never enters the playing list.
//
// Load record: the renderable's base part; mode 0 one object reference (the
// level object); mode 1 u32 count N, N video references, f32, f32.

#include <atomic>
#include <cstdint>

#include "core/runtime/containers.h"
#include "render/renderable.h"

class CKVideo;

class CVideoManager : public CKRenderable {
  K_CLASS(CVideoManager, CKRenderable, kFamilyGraphics, 39)
 public:
  CVideoManager();
  ~CVideoManager() override;
  bool IsTableOwned() const override { return false; }

  void OnUnload() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;

  void Init();
  // Null out of range.
  CKVideo* GetVideo(std::uint32_t index) const;
  std::uint32_t GetVideoCount() const { return m_u32VideoCount; }
  bool IsFullScreenVideoPlaying() const;
  void StopFirstFullScreenVideo();
  void PauseAll();
  void ResumeAll();
  // Stops every playing video, clears bit 8 of the level object's render
  // flags and answers that object.
  CKRenderable* StopAll();
  void SuspendForDeactivation();
  void ResumeAfterActivation();
  void ReopenVideos(bool keep, std::uint32_t value);
  void AddPlaying(CKVideo* video);
  bool IsListedPlaying(const CKVideo* video) const;
  void RemovePlaying(CKVideo* video);
  void RestartCurrentVideo();
  void StepLoadingVideo(CKClock* frame);
  void StopLoadingVideo();
  bool IsLetterboxVideoPlaying() const;
  bool HasLoadingVideo() const { return m_pLoadingVideo.load() != nullptr; }
  void SetLoadingVideo(CKVideo* video) { m_pLoadingVideo.store(video); }
  CKVideo* GetLoadingVideo() const { return m_pLoadingVideo.load(); }

  // Sounds while videos play: one nesting count of game-sound pauses and one of
  // music cuts, both for the videos without flag 0x1000: the first one pauses or
  // cuts for all, and the last to stop lets go.
  void PauseGameSounds();
  void ResumeGameSounds();
  void CutMusic();
  void ReleaseMusic();
  void MuteMaster();
  void RestoreMaster();
  float GetSpeechVolume() const;
  float GetMusicVolume() const;

  const CKPtrList& GetPlaying() const { return m_Playing; }
  std::uint32_t GetSuspendedCount() const { return m_u32SuspendedCount; }
  std::uint32_t GetGameSoundPauses() const { return m_u32SoundPauses; }
  std::uint32_t GetMusicCuts() const { return m_u32MusicCuts; }

  CKVideo** m_ppVideos = nullptr;  // the game file's videos (the array is the manager's)
  std::uint32_t m_u32VideoCount = 0;
  CKPtrList m_Playing;
  std::atomic<CKVideo*> m_pLoadingVideo{nullptr};
  float m_afValues[2] = {0.5f, 0.5f};  // read from the game file, used by no operation
  CKRenderable* m_pLevelObject = nullptr;
  // Videos paused when the window lost the focus: grows as needed.
  CKVideo** m_ppSuspended = nullptr;
  std::uint32_t m_u32SuspendedCount = 0;
  std::uint32_t m_u32SuspendedCapacity = 0;
  std::uint32_t m_u32SoundPauses = 0;
  std::uint32_t m_u32MusicCuts = 0;

 private:
  // Calls `fn` on a copy of the playing list: a call may stop videos.
  template <class Fn>
  void ForEachPlaying(Fn fn);
  void FreeVideos();
};
