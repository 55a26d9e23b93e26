/*
 * Drives the game's videos as a group: Tick, Update and Draw each pass their step on to the videos
 * in the playing list through ForEachPlaying. The loading-screen video is kept apart in an atomic
 * pointer and gets all its steps in one go from StepLoadingVideo. AddPlaying and RemovePlaying
 * test the video's playing bit, so a video must be listed before that bit is set and unlisted
 * before it is cleared. Game sounds and music are held by nesting counts, so overlapping videos
 * pause and release them once.
 */
#include "render/video_manager.h"

#include "audio/sound_manager.h"
#include "core/runtime/error.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "platform/video/bink.h"
#include "render/video.h"

namespace {

constexpr const char* kVideoManagerLog = "video";
constexpr std::uint32_t kLevelRenderFlagVideo = 0x100;

// Null while there are no yellow pages or no sound manager; callers then leave the sound alone or
// answer a volume of 1.
CKSoundManager* VideoSound() { return g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr; }

// Init hands this pair to the video library, so its blocks come from and go back to the game's own
// allocator; change both or neither.
void* VideoAllocate(std::uint32_t bytes) { return AllocMemory(bytes); }
void VideoFree(void* block) { FreeMemory(block); }

}  // namespace

CVideoManager::CVideoManager() {
  if (g_pYellowPages) g_pYellowPages->m_pVideoManager = this;
}

CVideoManager::~CVideoManager() {
  // The slot is emptied only when it still points here, so a manager registered later keeps its
  // place.
  if (g_pYellowPages && g_pYellowPages->m_pVideoManager == this) g_pYellowPages->m_pVideoManager = nullptr;
  FreeVideos();
  FreeMemory(m_ppSuspended);
  m_ppSuspended = nullptr;
  m_Playing.Clear();
}

// Frees the array alone, not the videos it points to. The count drops to 0 with it, which keeps
// GetVideo and ReopenVideos off the null array.
void CVideoManager::FreeVideos() {
  FreeMemory(m_ppVideos);
  m_ppVideos = nullptr;
  m_u32VideoCount = 0;
}

void CVideoManager::Init() {
  bink::BinkSetMemory(&VideoAllocate, &VideoFree);
  FreeVideos();
  m_pLoadingVideo.store(nullptr);
  m_afValues[0] = m_afValues[1] = 0.5f;
}

void CVideoManager::OnUnload() {
  m_pLevelObject = nullptr;
  FreeVideos();
}

void CVideoManager::ReleaseData() {
  CKRenderable::ReleaseData();
  m_pLevelObject = nullptr;
}

std::int32_t CVideoManager::Load(CKStream* stream, std::uint32_t mode) {
  LoadBase(stream, mode);
  if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pLevelObject);
  } else if (mode == kModeGameFile) {
    std::uint32_t count = 0;
    // A refused count ends the load before FreeVideos, so the earlier list is still whole.
    if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
      PC_LOG(Error, kVideoManagerLog, "video manager record: bad video count at offset %d", stream->Tell());
      return 0;
    }
    FreeVideos();
    if (count) {
      m_ppVideos = static_cast<CKVideo**>(AllocZeroedMemory(count, sizeof(CKVideo*)));
      if (!m_ppVideos) return 0;
      // Set only once the array exists, so the count never promises entries that were not
      // allocated.
      m_u32VideoCount = count;
      // Each reference is resolved on its own: a wrong kind leaves a null entry.
      for (std::uint32_t i = 0; i < count; ++i) stream->ReadObjectRef(&m_ppVideos[i]);
    }
    if (!stream->ReadValue(&m_afValues[0]) || !stream->ReadValue(&m_afValues[1])) {
      PC_LOG(Error, kVideoManagerLog, "video manager record: truncated at offset %d", stream->Tell());
      return 0;
    }
  }
  return 1;
}

// Up to 16 videos are copied to the stack; 17 or more take a heap block, and when that fails no
// video is called this time. The copy holds bare pointers, so a call may stop a listed video but
// must not destroy one.
template <class Fn>
void CVideoManager::ForEachPlaying(Fn fn) {
  // A copy: a video's call may stop it (or another) and so edit the list.
  CKVideo* local[16];
  const std::uint32_t count = m_Playing.Count();
  if (count == 0) return;
  CKVideo** videos = count <= 16 ? local : static_cast<CKVideo**>(AllocMemory(count * sizeof(CKVideo*)));
  if (!videos) return;
  std::uint32_t n = 0;
  for (CKPtrListNode* node = m_Playing.m_pHead; node && n < count; node = node->m_pNext)
    videos[n++] = static_cast<CKVideo*>(node->m_pValue);
  // The playing bit is read again just before each call: with A, B and C listed and A stopping B,
  // only A and C are called.
  for (std::uint32_t i = 0; i < n; ++i)
    if (videos[i]->IsPlaying()) fn(videos[i]);
  if (videos != local) FreeMemory(videos);
}

bool CVideoManager::IsListedPlaying(const CKVideo* video) const {
  for (const CKPtrListNode* node = m_Playing.m_pHead; node; node = node->m_pNext)
    if (node->m_pValue == video) return true;
  return false;
}

void CVideoManager::Tick(CKClock* clock) {
  ForEachPlaying([clock](CKVideo* video) { video->PreUpdate(clock); });
}

void CVideoManager::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                           float distanceSq) {
  (void)passes;
  (void)camera;
  (void)distanceCull;
  (void)distanceSq;
  ForEachPlaying([clock](CKVideo* video) { video->Update(clock); });
}

void CVideoManager::Draw(CKClock* clock) {
  (void)clock;
  ForEachPlaying([](CKVideo* video) { video->Render(nullptr); });
}

// An index in range can still give null, since a reference of the wrong kind leaves an empty entry
// at load.
CKVideo* CVideoManager::GetVideo(std::uint32_t index) const {
  return m_ppVideos && index < m_u32VideoCount ? m_ppVideos[index] : nullptr;
}

// A listed video without the texture flag counts as full screen whatever its other flags, even one
// with kVideoSoundOnly.
bool CVideoManager::IsFullScreenVideoPlaying() const {
  for (CKPtrListNode* node = m_Playing.m_pHead; node; node = node->m_pNext)
    if (!(static_cast<CKVideo*>(node->m_pValue)->m_u32Flags & kVideoToTexture)) return true;
  return false;
}

void CVideoManager::StopFirstFullScreenVideo() {
  for (CKPtrListNode* node = m_Playing.m_pHead; node; node = node->m_pNext) {
    auto* video = static_cast<CKVideo*>(node->m_pValue);
    if (!(video->m_u32Flags & kVideoToTexture)) {
      video->Stop();
      // Leaves at once, because Stop may have taken this node out of the list and its m_pNext can
      // no longer be followed.
      return;
    }
  }
}

void CVideoManager::PauseAll() {
  ForEachPlaying([](CKVideo* video) { video->Pause(); });
}

void CVideoManager::ResumeAll() {
  ForEachPlaying([](CKVideo* video) { video->Resume(); });
}

// The level object's flag is cleared even when no video was playing; the answer is null when there
// is no level object.
CKRenderable* CVideoManager::StopAll() {
  ForEachPlaying([](CKVideo* video) { video->Stop(); });
  if (m_pLevelObject) m_pLevelObject->m_u32RenderFlags &= ~kLevelRenderFlagVideo;
  return m_pLevelObject;
}

void CVideoManager::SuspendForDeactivation() {
  // The record starts over here, so ResumeAfterActivation has to run before the next suspension.
  m_u32SuspendedCount = 0;
  ForEachPlaying([this](CKVideo* video) {
    // A video that was paused already is not recorded, so regaining the focus does not start it
    // against the game's wish.
    if (video->m_u32Flags & kVideoPaused) return;
    // Room is made before the pause (16 entries, then 32, 64 and so on), so no video is paused
    // without being recorded for its resume.
    if (m_u32SuspendedCount == m_u32SuspendedCapacity) {
      const std::uint32_t capacity = m_u32SuspendedCapacity ? m_u32SuspendedCapacity * 2 : 16;
      auto* grown = static_cast<CKVideo**>(ReallocMemory(m_ppSuspended, capacity * sizeof(CKVideo*)));
      if (!grown) return;  // out of memory: this one keeps playing
      m_ppSuspended = grown;
      m_u32SuspendedCapacity = capacity;
    }
    video->Pause();
    m_ppSuspended[m_u32SuspendedCount++] = video;
  });
}

void CVideoManager::ResumeAfterActivation() {
  for (std::uint32_t i = 0; i < m_u32SuspendedCount; ++i) m_ppSuspended[i]->Resume();
  // A second activation in a row then resumes nothing.
  m_u32SuspendedCount = 0;
}

void CVideoManager::ReopenVideos(bool keep, std::uint32_t value) {
  (void)value;
  if (keep) return;
  // Goes through the game file's whole list, not just the playing videos.
  for (std::uint32_t i = 0; i < m_u32VideoCount; ++i)
    if (m_ppVideos[i]) m_ppVideos[i]->ReopenForLanguage();
}

void CVideoManager::AddPlaying(CKVideo* video) {
  if (!video || (video->m_u32Flags & kVideoPlaying)) return;
  // Walks to the tail to keep start order, which decides the order of drawing and which video
  // StopFirstFullScreenVideo finds.
  CKPtrListNode* last = m_Playing.m_pHead;
  while (last && last->m_pNext) last = last->m_pNext;
  m_Playing.InsertAfter(last, video);
}

void CVideoManager::RemovePlaying(CKVideo* video) {
  if (video && (video->m_u32Flags & kVideoPlaying)) m_Playing.Remove(video);
}

void CVideoManager::RestartCurrentVideo() {
  CKVideo* video = m_pLoadingVideo.load();
  if (!video) return;
  // Must be set before Play: this flag is what marks the video as one that stays out of the
  // playing list and the game's sounds.
  video->m_u32Flags |= kVideoLoadingScreen;
  video->Play(1, nullptr);
}

void CVideoManager::StepLoadingVideo(CKClock* frame) {
  CKVideo* video = m_pLoadingVideo.load();
  if (!video) return;
  // The reopen try comes first, so a video that starts in this step is also decoded and drawn in
  // it.
  video->StepLoadingReopen();
  if (!video->IsPlaying()) return;
  video->PreUpdate(frame);
  video->Update(frame);
  video->Render(nullptr);
}

void CVideoManager::StopLoadingVideo() {
  // Let go of a loading video that never started too: the renderer reads
  // "a loading video is set" as "the loading screen draws".
  CKVideo* video = m_pLoadingVideo.exchange(nullptr);
  if (!video) return;
  // Ends the reopen tries, so a file that never opened does not start a video later.
  video->m_u32LoadingTriesLeft = 0;
  if (video->IsPlaying()) video->Stop();
  // Cleared after Stop, which still has to see a loading video.
  video->m_u32Flags &= ~kVideoLoadingScreen;
}

bool CVideoManager::IsLetterboxVideoPlaying() const {
  for (CKPtrListNode* node = m_Playing.m_pHead; node; node = node->m_pNext)
    if (static_cast<CKVideo*>(node->m_pValue)->m_u32Flags & kVideoKeepAspect) return true;
  return false;
}

// With two videos the count goes 0, 1, 2 and back: the first call pauses, the second only counts,
// and the sounds return when the count falls from 1 to 0.
void CVideoManager::PauseGameSounds() {
  if (m_u32SoundPauses++ != 0) return;
  if (CKSoundManager* sound = VideoSound()) sound->PauseSounds();
}

void CVideoManager::ResumeGameSounds() {
  // The test for 0 keeps an unmatched call from wrapping the unsigned count.
  if (m_u32SoundPauses == 0 || --m_u32SoundPauses != 0) return;
  if (CKSoundManager* sound = VideoSound()) sound->ResumeSounds();
}

void CVideoManager::CutMusic() {
  if (m_u32MusicCuts++ != 0) return;
  if (CKSoundManager* sound = VideoSound()) sound->CutMusic();
}

void CVideoManager::ReleaseMusic() {
  if (m_u32MusicCuts == 0 || --m_u32MusicCuts != 0) return;
  // Only the stream manager's cut flag is lowered; nothing is restarted here.
  if (CKSoundManager* sound = VideoSound()) sound->GetStreamManager()->m_bMusicCut = false;
}

// Not counted, unlike the pauses and cuts: each call goes straight to the sound manager.
void CVideoManager::MuteMaster() {
  if (CKSoundManager* sound = VideoSound()) sound->MuteMaster();
}

void CVideoManager::RestoreMaster() {
  if (CKSoundManager* sound = VideoSound()) sound->RestoreMaster();
}

float CVideoManager::GetSpeechVolume() const {
  CKSoundManager* sound = VideoSound();
  return sound ? sound->GetCategoryVolume("Speech") : 1.0f;
}

float CVideoManager::GetMusicVolume() const {
  CKSoundManager* sound = VideoSound();
  return sound ? sound->GetCategoryVolume("Musics") : 1.0f;
}
