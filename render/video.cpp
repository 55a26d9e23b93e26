/*
 * Plays Bink videos, either full screen as textured quads or into a level texture, and runs frame
 * ranges of them as segments. Play and StartAt open the file, make the rasters and queue a seek to
 * the start frame. After that PreUpdate ends, reopens, seeks or decodes, Update copies the decoded
 * frame into the rasters and advances, and Render draws. Seeks only set state bits and a target
 * for the next PreUpdate. Stop frees the rasters, closes the handle and lets FinishStop undo what
 * StartAt did to the game's sounds. The handle can be null while a file waits to be reopened, so
 * these steps test it.
 */
#include "render/video.h"

#include <cstdio>
#include <cstring>

#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/sound_manager.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/runtime/clock.h"
#include "core/runtime/error.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/game/loc_manager.h"
#include "core/runtime/request_queue.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "input_logic/bind_request.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/video/bink.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/texture_dictionary.h"
#include "render/video_manager.h"
#include "render/viewport.h"

using namespace bink;

namespace {

constexpr const char* kVideoLog = "video";
// Trigger conditions ask videos for this value id: the current frame.
constexpr std::uint32_t kConditionCurrentFrame = 5;
// Copy flags: 32-bit copy with the "copy all" hint; settling adds the key-frame hint.
constexpr std::uint32_t kCopyFlags = 0x80003;
// CopyFrame uses these while the settling bit is set, which is the first few updates after a start
// or a seek.
constexpr std::uint32_t kCopyFlagsSettling = 0x80080003;

CVideoManager* Videos() { return g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr; }

// The yellow pages hold the manager as a plain CKObject, so its kind is checked before the cast;
// an object of another kind counts as no manager.
CKGameManager* VideoGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager) : nullptr;
}

void SendToGameManager(std::uint16_t id, CKVideo* video) {
  if (CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr) manager->HandleMessage(id, video);
}

CKSrvCinematic* VideoCinematic() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCinematic : nullptr;
  return service && service->IsKindOf(CKSrvCinematic::kTypeId) ? static_cast<CKSrvCinematic*>(service) : nullptr;
}

bool InModalFrame() {
  return g_pYellowPages && g_pYellowPages->m_pGameLoop && g_pYellowPages->m_pGameLoop->m_bInModalFrame != 0;
}

// The renderer's viewport is preferred; the one on the yellow pages serves when there is no
// renderer or it has no viewport. The result can still be null.
CKViewport* VideoViewport() {
  CRenderer* renderer = GetRenderer();
  if (renderer && renderer->GetViewport()) return renderer->GetViewport();
  return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
}

GfxRaster* FrameBufferRaster() {
  CKViewport* viewport = VideoViewport();
  GfxCamera* camera = viewport ? viewport->GetMainCamera() : nullptr;
  return camera ? camera->m_pFrameBuffer : nullptr;
}

// A power of two has one bit set, which value - 1 lacks: 256 & 255 is 0, while 640 & 639 is 512.
// Zero passes as well, because 0 & 0xFFFFFFFF is 0.
bool IsPowerOfTwoOrZero(std::uint32_t value) { return (value & (value - 1)) == 0; }

// Bytes per pixel and the copy's surface type of a video raster's format.
std::uint32_t RasterPixelSize(const GfxRaster* raster) { return raster->m_i32Depth == 16 ? 2u : 4u; }
// The raster stores its format bits shifted down by 8, so a stored 2 becomes 0x200 and selects
// 565. Formats without a case are copied as 32-bit pixels. The surface must agree with the
// raster's pixel size, or Bink would write rows of the wrong length.
std::uint32_t RasterSurface(const GfxRaster* raster) {
  switch ((static_cast<std::uint32_t>(raster->m_u8Format) << 8) & 0xF00) {
    case 0x100: return BINK_SURFACE_5551;
    case 0x200: return BINK_SURFACE_565;
    case 0x300: return BINK_SURFACE_4444;
    case 0xA00: return BINK_SURFACE_555;
    default: return BINK_SURFACE_32;
  }
}

// The user data is the bare CKVideo pointer that ScheduleReopen posted. The destructor and
// ReleaseData therefore cancel the request, or it could be run on a video that no longer exists.
std::int32_t ReopenRequestCallback(void* userData, std::int32_t id, std::int32_t value) {
  (void)id;
  (void)value;
  return static_cast<CKVideo*>(userData)->TryReopen() ? 1 : 0;
}

// A loading-screen video stops retrying once the loading screen was asked to end.
bool LoadingScreenEnding() {
  CKViewport* viewport = VideoViewport();
  return viewport && viewport->IsLoadingStopRequested();
}

}  // namespace


// ---- CKVideo: objects and records ------------------------------------------------------------------

CKVideo::CKVideo() = default;

// The pending reopen is cancelled first, since the queue holds a pointer to this object. The rest
// repeats the release of handle and rasters directly, without touching the target texture.
CKVideo::~CKVideo() {
  CancelReopen();
  // The game file's objects go without ReleaseData when the program ends.
  if (m_hBink) BinkClose(m_hBink);
  m_hBink = nullptr;
  if (m_ppRasters) {
    for (std::uint32_t i = 0; i < m_u32RasterCount; ++i)
      if (m_ppRasters[i]) GfxRasterDestroy(m_ppRasters[i]);
    FreeMemory(m_ppRasters);
  }
  m_ppRasters = nullptr;
  if (m_pTextureOwnRaster) GfxRasterDestroy(m_pTextureOwnRaster);
  m_pTextureOwnRaster = nullptr;
}

void CKVideo::OnUnload() { m_pTargetTexture = nullptr; }

void CKVideo::ReleaseData() {
  CancelReopen();
  // The rasters leave the target texture before it is released: a texture
  // destroys the raster it holds.
  if (m_ppRasters) DestroyRasters();
  if ((m_u32Flags & kVideoToTexture) && m_pTargetTexture) GfxTextureRelease(m_pTargetTexture);
  m_pTargetTexture = nullptr;
  Close();
}

// Answers 0 for a message it handled and 1 for one it did not, which includes a seek without a
// payload. The seek payload points to a 32-bit frame number; on a video that is not playing the
// seek becomes a start at that frame.
std::int32_t CKVideo::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgVideoPlay: Play(1, nullptr); return 0;
    case kMsgVideoStop: Stop(); return 0;
    case kMsgVideoSeek: {
      if (!payload) return 1;
      const auto frame = static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(payload));
      if (IsPlaying())
        SeekToKeyFrame(frame);
      else
        Play(frame, nullptr);
      return 0;
    }
    default: return 1;
  }
}

std::int32_t CKVideo::Reset(std::uint32_t mode) {
  if (mode == kModeLevel || mode == kModeGameFile) AddToSaveList(this);
  return 1;
}

std::int32_t CKVideo::Load(CKStream* stream, std::uint32_t mode) {
  // The fields are read into locals and stored only when the whole record has been read, so a
  // truncated one leaves the video as it was.
  if (mode == kModeGameFile) {
    std::uint32_t flags = 0, alpha = 255;
    std::int16_t length = 0;
    float aspect = 0.0f;
    if (!stream->ReadValue(&flags) || !stream->ReadValue(&length)) {
      PC_LOG(Error, kVideoLog, "video record: truncated at offset %d", stream->Tell());
      return 0;
    }
    // The length is signed in the record, so negative values are refused before the cast. The
    // limit leaves one byte of the zero-filled buffer for the terminator.
    if (length < 0 || static_cast<std::uint32_t>(length) > kMaxNameLength) {
      PC_LOG(Error, kVideoLog, "video record: name of %d characters (at most %u) at offset %d", length,
             kMaxNameLength, stream->Tell());
      return 0;
    }
    char name[kMaxNameLength + 1] = {};
    if (stream->Read(name, length) != length || !stream->ReadValue(&alpha) || !stream->ReadValue(&aspect)) {
      PC_LOG(Error, kVideoLog, "video record: truncated at offset %d", stream->Tell());
      return 0;
    }
    std::memcpy(m_szName, name, sizeof m_szName);
    // Bits that describe a running video are dropped from the stored flags; a record cannot load a
    // video as already playing or prepared.
    m_u32Flags = flags & ~kVideoRuntimeFlags;
    m_u32Alpha = alpha;
    m_fDisplayAspect = aspect;
    // An open handle and its rasters belong to the file named before this record, so they go; the
    // next Prepare opens the new name.
    if (m_hBink) BinkClose(m_hBink);
    m_hBink = nullptr;
    if (m_ppRasters) DestroyRasters();
    m_u32State &= ~kVideoStateReopenRequested;
    return 1;
  }
  if (mode == kModeLevel) {
    if (m_EndEvents.Load(stream, mode) != 1) return 0;
    stream->ReadTextureRef(&m_pTargetTexture, false);
    if (m_pTargetTexture) GfxTextureAddRef(m_pTargetTexture);
  }
  return 1;
}

// The filter flag came with the game file's record and the texture with the level's, so the two
// can be brought together only here.
std::int32_t CKVideo::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  m_pCurrentSegment = nullptr;
  if ((m_u32Flags & kVideoToTexture) && m_pTargetTexture) {
    SetTextureFiltering((m_u32Flags & kVideoLinearFilter) != 0);
    GfxTextureSetAddressingU(m_pTargetTexture, kGfxTextureAddressWrap);
    GfxTextureSetAddressingV(m_pTargetTexture, kGfxTextureAddressWrap);
  }
  return 1;
}

// Answers 0 when the request was bound and 1 when it is not for this video. The getter is bound,
// not a value, so the condition reads the frame at the time it asks.
std::int32_t CKVideo::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionCurrentFrame) return 1;
  request->BindIntGetter(this, static_cast<CKIntGetter>(&CKVideo::GetCurrentFrameGetter));
  return 0;
}

std::int32_t CKVideo::SetUniqueId(const CKUniqueId* id) {
  if (id) m_UniqueId = *id;
  return 0;
}

std::int32_t CKVideo::GetCurrentFrameGetter(std::uint32_t argument) {
  (void)argument;
  return GetCurrentFrame();
}

// ---- CKVideo: values ----------------------------------------------------------------------------

std::int32_t CKVideo::GetCurrentFrame() const {
  // A pending seek answers with its target, because the handle still stands at the old frame until
  // PreUpdate has carried the seek out. A video that is closed or not playing answers 0, which is
  // no Bink frame, as those count from 1.
  if (!m_hBink || !IsPlaying()) return 0;
  if (m_u32State & kVideoStateSeekPending) return m_i32SeekTarget;
  return static_cast<std::int32_t>(m_hBink->FrameNum);
}

// -1 means that no file is open.
std::int32_t CKVideo::GetFrameCount() const { return m_hBink ? static_cast<std::int32_t>(m_hBink->Frames) : -1; }

float CKVideo::GetFrameRate() const {
  // Bink gives the rate as a fraction: 30000 over 1001 gives about 29.97 frames a second. A zero
  // divisor answers 0, which GetCurrentTime takes as no time known.
  if (!m_hBink || m_hBink->FrameRateDiv == 0) return 0.0f;
  return static_cast<float>(m_hBink->FrameRate) / static_cast<float>(m_hBink->FrameRateDiv);
}

float CKVideo::GetCurrentTime() const {
  const float rate = GetFrameRate();
  return rate > 0.0f ? static_cast<float>(m_hBink->FrameNum) / rate : 0.0f;
}

void CKVideo::SetAlpha(std::uint32_t alpha) {
  m_u32Alpha = alpha;
  // Blending is chosen by this index alone: at 255 SetQuadRenderStates draws the quad opaque, at
  // any lower alpha it blends with what is behind.
  m_u32BlendIndex = alpha != 255 ? 1 : 0;
}

// Asks for exactly this frame and leaves the remembered frame alone, unlike SeekToKeyFrame. A
// second seek before the next PreUpdate simply replaces the target.
void CKVideo::SeekToFrame(std::int32_t frame) {
  m_u32State |= kVideoStateSeekPending | kVideoStateSettling;
  m_u8SettleCount = 0;
  m_i32SeekTarget = frame;
}

// Seeks to the key frame closest to the one asked for, which Bink can reach without decoding the
// frames between. The remembered frame keeps the number asked for, since that is where TryReopen
// resumes after a read error. Without a handle the frame itself becomes the target.
void CKVideo::SeekToKeyFrame(std::int32_t frame) {
  m_u32State |= kVideoStateSeekPending | kVideoStateSettling;
  m_u8SettleCount = 0;
  m_i32RememberedFrame = frame;
  m_i32SeekTarget = m_hBink ? static_cast<std::int32_t>(
                                  BinkGetKeyFrame(m_hBink, static_cast<std::uint32_t>(frame), BINK_KEY_CLOSEST))
                            : frame;
}

// The outgoing segment is marked done even when it is the one being set again, so
// CKVideoSegment::Play clears its idle mark after this call. A null segment only detaches the
// current one, and the video plays on without a seek.
void CKVideo::SetSegment(CKVideoSegment* segment) {
  if (m_pCurrentSegment) m_pCurrentSegment->MarkDone();
  m_pCurrentSegment = segment;
  if (segment) SeekToKeyFrame(static_cast<std::int32_t>(segment->GetFirstFrame()));
}

// The flag is kept even when there is no target texture yet; AfterLoad applies it once the level
// has supplied one.
void CKVideo::SetTextureFiltering(bool linear) {
  m_u32Flags = linear ? (m_u32Flags | kVideoLinearFilter) : (m_u32Flags & ~kVideoLinearFilter);
  if ((m_u32Flags & kVideoToTexture) && m_pTargetTexture)
    GfxTextureSetFilterMode(m_pTargetTexture, linear ? kGfxTextureFilterLinear : kGfxTextureFilterNearest);
}

// ---- CKVideo: opening ---------------------------------------------------------------------------

void CKVideo::SelectSoundTracks(std::uint32_t openFlags) {
  // Bink takes the track choice at the next open, so OpenFile calls this just before BinkOpen.
  // Track 0 is opened together with the language's track, which is language + 1: language 2 opens
  // tracks 0 and 3. A negative language falls back to track 1. Otherwise the choice is cleared to
  // no tracks, so that one left from another video does not carry over.
  if ((openFlags & BINK_OPEN_SOUND_TRACKS) && !(m_u32Flags & kVideoKeepSounds)) {
    CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
    const std::int32_t language = loc ? loc->GetAudioLanguage() : -1;
    const std::uint32_t tracks[2] = {0, language < 0 ? 1u : static_cast<std::uint32_t>(language) + 1};
    BinkSetSoundTrack(2, tracks);
  } else {
    BinkSetSoundTrack(0, nullptr);
  }
}

// Leaves m_hBink null on failure; callers test the handle, as there is no return value. It does
// not close a handle that is already open, so callers come here only without one.
void CKVideo::OpenFile() {
  CKFileManager* files = g_pYellowPages ? g_pYellowPages->m_pFileManager : nullptr;
  char path[CKFileManager::kMaxPath];
  const int written = std::snprintf(path, sizeof path, "%s%s", files ? files->GetDataRoot() : "", m_szName);
  // snprintf returns the length it needed, so a value of sizeof path or more means the path was
  // cut; a cut path could name another file and is not opened.
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) {
    PC_LOG(Error, kVideoLog, "video '%s': the path under the data root is too long", m_szName);
    m_hBink = nullptr;
    return;
  }
  std::uint32_t openFlags = 0x204000;
  if (m_u32Flags & (kVideoLoadingScreen | kVideoNoSoundTracks))
    openFlags = 0x2000;
  else if (m_u32Flags & kVideoAlpha)
    openFlags = 0x304000;
  SelectSoundTracks(openFlags);
  m_hBink = BinkOpen(path, openFlags);
}

// Makes the video ready but leaves it paused; StartAt lets it run once the rasters exist. It
// returns 1 at once when already prepared, and uses a handle that TryReopen or StepLoadingReopen
// has opened meanwhile instead of opening another.
std::int32_t CKVideo::Prepare() {
  if (m_u32Flags & kVideoPrepared) return 1;
  if (!m_hBink) {
    OpenFile();
    if (!m_hBink) {
      PC_LOG(Warn, kVideoLog, "video '%s' did not open (%s): reopening", m_szName, BinkGetError());
      ScheduleReopen();
      if (!m_hBink) return 0;
    }
  }
  BinkPause(m_hBink, 1);
  // A picture of one pixel marks a file that carries only sound; CreateRasters and the drawing
  // then skip it.
  if (m_hBink->Width == 1 && m_hBink->Height == 1) m_u32Flags |= kVideoSoundOnly;
  CVideoManager* videos = Videos();
  const float speech = videos ? videos->GetSpeechVolume() : 1.0f;
  const float music = videos ? videos->GetMusicVolume() : 1.0f;
  CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  const std::int32_t language = loc ? loc->GetAudioLanguage() : -1;
  const std::uint32_t speechTrack = language < 0 ? 1u : static_cast<std::uint32_t>(language) + 1;
  // Bink's full volume is 65536, so a speech volume of 0.5 becomes 32768. Speech goes to the
  // language's track and music to track 0, the same numbering that SelectSoundTracks opens.
  BinkSetVolume(m_hBink, speechTrack, static_cast<std::int32_t>(speech * 1.0f * 65536.0f));
  BinkSetVolume(m_hBink, 0, static_cast<std::int32_t>(music * 1.0f * 65536.0f));
  m_u32Flags |= kVideoPrepared;
  // The scale depends on the file's width and height, which are known only now that it is open.
  ComputePlacement();
  return 1;
}

void CKVideo::CloseHandle() {
  if (m_hBink) BinkClose(m_hBink);
  m_hBink = nullptr;
}

void CKVideo::Close() {
  // A handle reopened after a failed start is closed too, prepared or not.
  CloseHandle();
  // With the prepared flag gone the next Prepare sets volumes and placement again for the new
  // handle.
  m_u32Flags &= ~kVideoPrepared;
}

std::int32_t CKVideo::Reopen() {
  Close();
  return Prepare();
}

// Arranges for later tries and opens nothing itself. Loading-screen videos count down their own
// tries in StepLoadingReopen; other videos post a request to the queue.
bool CKVideo::ScheduleReopen() {
  if (m_u32Flags & kVideoLoadingScreen) {
    // The loading thread tries again between its frames (StepLoadingReopen),
    // for about two seconds or until the loading screen ends: an unreadable
    // file holds neither the load nor the loading screen.
    if (m_u32LoadingTriesLeft == 0) {
      // A next-try time of 0 lets the first StepLoadingReopen try at once. The counter is refilled
      // only when it is 0, so a failure during a running series does not extend it.
      m_u32LoadingTriesLeft = kVideoLoadingReopenTries;
      m_i64NextLoadingTry = 0;
    }
    return true;
  }
  CKRequestQueue* queue = g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr;
  // One request of this id is queued at a time: when another video's holds
  // the queue, a playing video asks again on its next frame rather than stay
  // closed for good (one that does not play opens its file at its next start).
  if (queue && queue->Post(kVideoReopenRequestId, 2, this, &ReopenRequestCallback, 0) == RequestPostResult::Dropped &&
      IsPlaying())
    m_u32State |= kVideoStateReopenRequested;
  return true;
}

void CKVideo::CancelReopen() {
  if (CKRequestQueue* queue = g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr)
    queue->Cancel(kVideoReopenRequestId, this);
}

// Opens the file again and goes back to the remembered frame, or to frame 1 when there is none. It
// answers false while the file still does not open.
bool CKVideo::TryReopen() {
  if (m_hBink) return true;  // opened meanwhile (a new start)
  OpenFile();
  if (!m_hBink) {
    BinkGetError();
    return false;
  }
  BinkGoto(m_hBink, static_cast<std::uint32_t>(m_i32RememberedFrame > 0 ? m_i32RememberedFrame : 1), 0);
  // PreUpdate set the suspended bit when it closed the handle; clearing it lets Update place and
  // copy frames again.
  m_u32State &= ~kVideoStateSuspended;
  OnReopened();
  return true;
}

// Makes one try when its time has come, and does nothing when no tries are left or the video
// already plays. The time of the next try is set before opening, so a failure does not lead to a
// try on each call.
void CKVideo::StepLoadingReopen() {
  if (m_u32LoadingTriesLeft == 0 || IsPlaying()) return;
  const std::int64_t now = os::QueryPerformanceCounter();
  if (now < m_i64NextLoadingTry) return;
  // Dropping the remaining tries here ends the series for good, so the video cannot start after
  // the loading screen has been asked to go.
  if (LoadingScreenEnding()) {
    m_u32LoadingTriesLeft = 0;
    return;
  }
  --m_u32LoadingTriesLeft;
  m_i64NextLoadingTry = now + os::QueryPerformanceFrequency() * kVideoReopenRequestId / 1000;
  if (!m_hBink) OpenFile();
  if (!m_hBink) {
    BinkGetError();
    if (m_u32LoadingTriesLeft == 0)
      PC_LOG(Warn, kVideoLog, "loading video '%s' could not be opened again; it stays closed", m_szName);
    return;
  }
  m_u32LoadingTriesLeft = 0;
  // StartAt finds the handle already open, so its Prepare does not open the file again.
  StartAt(m_i32RememberedFrame > 0 ? m_i32RememberedFrame : 1);
}

void CKVideo::ReopenForLanguage() {
  // Sound tracks are fixed when the file is opened, so a new language needs a reopen. Videos that
  // are not open, carry at most one track or play without sound tracks have nothing to change.
  if (!(m_u32Flags & kVideoPrepared) || (m_u32Flags & (kVideoLoadingScreen | kVideoNoSoundTracks)) || !m_hBink ||
      m_hBink->NumTracks <= 1)
    return;
  // The frame and the playing state are read before Stop, which closes the handle and clears the
  // playing flag.
  const auto frame = static_cast<std::int32_t>(m_hBink->FrameNum);
  const bool wasPlaying = IsPlaying();
  Stop();
  Reopen();
  if (wasPlaying) {
    Play(1, nullptr);
    SeekToKeyFrame(frame);
  }
}

// ---- CKVideo: play ------------------------------------------------------------------------------

std::int32_t CKVideo::StartAt(std::int32_t frame) {
  // Starting a playing video succeeds without any change: it neither seeks nor sends the play
  // message again.
  if (IsPlaying()) return 1;
  CVideoManager* videos = Videos();
  if (!(m_u32Flags & kVideoLoadingScreen) && videos) {
    // A video that leaves the game's sounds running (no sound track of its own, a screen in
    // the scene) leaves the music playing too; every other video cuts it.
    if (!(m_u32Flags & kVideoKeepSounds)) {
      // The game's sounds are silenced before the file is opened. When Prepare then fails, this
      // method returns with them still silenced, and Play calls FinishStop to bring them back.
      videos->PauseGameSounds();
      videos->CutMusic();
    }
    if (m_u32Flags & kVideoMuteMaster) videos->MuteMaster();
  }
  // Stored before Prepare, because a failed open schedules a reopen that resumes at this frame.
  m_i32RememberedFrame = frame;
  const std::int32_t result = Prepare();
  // Sent before the result is tested, so a start at frame 1 that fails still announces itself, and
  // the stop message from FinishStop has its counterpart. A start at a later frame sends no play
  // message.
  if (frame == 1 && !(m_u32Flags & kVideoLoadingScreen)) SendToGameManager(kMsgVideoPlay, this);
  if (result != 1) return result;
  CreateRasters();
  if (!(m_u32Flags & kVideoLoadingScreen) && videos) videos->AddPlaying(this);
  m_u32Flags = (m_u32Flags | kVideoPlaying) & ~(kVideoFinished | kVideoPaused);
  // Clears what an earlier run left behind. This has to come before SeekToKeyFrame below, since it
  // also drops the pending-seek bit and resets the target to -1.
  m_u32State &= ~(kVideoStateSuspended | kVideoStateFrameDue | kVideoStateSeekPending | kVideoStateKeep2D |
                  kVideoStateKeep3D | kVideoStateSought);
  // DrawFullScreen draws nothing while the no-frame bit is set, so the empty rasters do not show
  // before Update has handled the first frame.
  m_u32State |= kVideoStateNoFrameYet | kVideoStateSettling;
  m_i32SeekTarget = -1;
  m_u8SettleCount = 0;
  m_u32BlendIndex = m_u32Alpha != 255 ? 1 : 0;
  SeekToKeyFrame(frame);
  m_i32StartFrame = frame;
  // Prepare left the handle paused; the video's clock starts only now that rasters and seek are in
  // place.
  BinkPause(m_hBink, 0);
  return result;
}

std::int32_t CKVideo::Play(std::int32_t frame, CKVideoSegment* segment) {
  CVideoManager* videos = Videos();
  if (!IsPlaying() && !(m_u32Flags & kVideoToTexture)) {
    if (CKSrvCinematic* cinematic = VideoCinematic()) cinematic->ClearVideoSequence();
    // One full-screen video at a time. Each stop leaves the list, so the
    // bound only guards against a video that would not.
    if (videos) {
      // A full-screen start clears other full-screen videos first. Videos into a texture and
      // videos already playing skip this, so they can run beside one.
      for (std::uint32_t guard = videos->GetPlaying().Count(); guard > 0 && videos->IsFullScreenVideoPlaying(); --guard)
        videos->StopFirstFullScreenVideo();
    }
  }
  // Kept in a local because FinishStop clears the flag, and the failure path below still needs to
  // know that the game was paused here.
  const bool pausesGame = (m_u32Flags & kVideoPausesGame) != 0;
  if (pausesGame)
    if (CKGameManager* game = VideoGameManager()) game->PauseGame();
  m_pCurrentSegment = segment;
  // A segment's own first frame replaces the frame passed in.
  if (segment) frame = static_cast<std::int32_t>(segment->GetFirstFrame());
  const std::int32_t result = StartAt(frame);
  if (result != 1) {
    // A failed start is wound up like a stop: game sounds return, end events fire and the game
    // manager gets its stop message, so that game code waiting for the end goes on.
    FinishStop();
    if (pausesGame)
      if (CKGameManager* game = VideoGameManager()) game->ResumeGame();
  }
  if (!(m_u32Flags & kVideoLoadingScreen) && IsPlaying()) {
    // The first frame is sought and decoded now instead of on the next frame. With the pausing
    // flag masked, this extra call makes no skip test and sends the cinematic service no frame
    // notice; the flag is put back afterwards.
    const std::uint32_t kept = m_u32Flags & kVideoPausesGame;
    m_u32Flags &= ~kVideoPausesGame;
    PreUpdate(nullptr);
    m_u32Flags |= kept;
  }
  return result;
}

// Steps a playing video that is missing from the video manager's list. A listed one is left alone
// here, as a second PreUpdate and Update in the same frame would decode and advance it twice.
void CKVideo::PrepareFrame(CKClock* frame) {
  if (!IsPlaying() || (m_u32Flags & kVideoLoadingScreen)) return;
  const CVideoManager* manager = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
  if (manager && manager->IsListedPlaying(this)) return;
  PreUpdate(frame);
  Update(frame);
}

void CKVideo::PreUpdate(CKClock* frame) {
  (void)frame;
  // Only a video that pauses the game is ended here; for the others Render calls Stop once they
  // have finished. Inside a modal frame the test waits.
  if ((m_u32Flags & kVideoPausesGame) && !InModalFrame() && IsPlaying()) {
    CKSrvCinematic* cinematic = VideoCinematic();
    if ((cinematic && cinematic->TestVideoSkip(this)) || (m_u32Flags & kVideoFinished)) {
      // The game resumes before Stop, whose FinishStop clears the pausing flag. The return matters
      // because Stop has closed the handle and freed the rasters.
      if (CKGameManager* game = VideoGameManager()) game->ResumeGame();
      if (cinematic) cinematic->OnVideoEnded(this);
      Pause();
      Stop();
      return;
    }
    if (cinematic) cinematic->OnVideoFrame(this);
  }
  // The loading thread draws a loading-screen video itself: it asks nothing
  // of the renderer's frame, which the level load writes meanwhile.
  if (!(m_u32Flags & kVideoLoadingScreen)) {
    if (CRenderer* renderer = GetRenderer()) {
      // While the video plays, the renderer is told to leave out its 2D and 3D passes unless a
      // keep flag of the record or a keep bit of the present run says otherwise.
      if (!(m_u32Flags & kVideoKeep2D) && !(m_u32State & kVideoStateKeep2D)) renderer->m_u32Flags |= CRenderer::kSkip2D;
      if (!(m_u32Flags & kVideoKeep3D) && !(m_u32State & kVideoStateKeep3D)) renderer->m_u32Flags |= CRenderer::kSkip3D;
    }
  }
  if (m_u32State & kVideoStateReopenRequested) {
    m_u32State = (m_u32State & ~kVideoStateReopenRequested) | kVideoStateSuspended;
    // The frame is read before CloseHandle, as GetCurrentFrame answers 0 without a handle. When an
    // earlier attempt already closed it, the remembered frame stands. ScheduleReopen may set the
    // request bit again, which brings the next PreUpdate back here.
    if (m_hBink) m_i32RememberedFrame = GetCurrentFrame();
    CloseHandle();
    ScheduleReopen();
    return;
  }
  if (!m_hBink) return;
  if (m_u32State & kVideoStateSeekPending) {
    // Bink counts frames from 1, so a target of 0 or below becomes 1.
    BinkGoto(m_hBink, static_cast<std::uint32_t>(m_i32SeekTarget > 0 ? m_i32SeekTarget : 1), 0);
    m_u32State = (m_u32State & ~kVideoStateSeekPending) | kVideoStateSought;
    m_u8SettleCount = 0;
    m_i32SeekTarget = -1;
  }
  // BinkWait answers 0 when the next frame is due. The frame is decoded here and the due bit tells
  // Update to copy it; a frame that is not due leaves the rasters as they are.
  if (BinkWait(m_hBink) == 0) {
    m_u32State |= kVideoStateFrameDue;
    DecodeFrame();
  } else {
    m_u32State &= ~kVideoStateFrameDue;
  }
}

// Answers true when the video was running in this call, and false while it is paused, suspended or
// without a file.
bool CKVideo::Update(CKClock* frame) {
  if (m_u32State & kVideoStateSuspended) {
    if (!m_hBink) return false;
  } else {
    ComputePlacement();
  }
  if (!(m_u32Flags & kVideoLoadingScreen)) {
    if (frame && frame->GetMode() == kClockSuspended) {
      // The suspended bit records that this pause was made for the stopped clock. A video that was
      // already paused does not get the bit, so it stays paused when the clock runs again.
      if (!(m_u32Flags & kVideoPaused)) {
        Pause();
        m_u32State |= kVideoStateSuspended;
      }
      return false;
    }
    if (m_u32State & kVideoStateSuspended) {
      m_u32State &= ~kVideoStateSuspended;
      if (m_u32Flags & kVideoPaused) Resume();
    }
  }
  if ((m_u32Flags & kVideoPaused) || !m_hBink) return false;
  if (m_u32State & kVideoStateFrameDue) {
    // Late frames are decoded, not copied; a damaged clock cannot make this
    // loop run past one pass over the whole video.
    const std::uint32_t passLimit = m_hBink->Frames + 1;
    for (std::uint32_t pass = 0; pass < passLimit; ++pass) {
      bool ended = false;
      if (m_pCurrentSegment) {
        // Asked before CheckFrame, because CheckFrame may queue a seek and GetCurrentFrame would
        // then answer with the target instead of the frame reached. At a jump the loop ends
        // without copying or advancing, and the next PreUpdate seeks.
        const bool atJump = m_pCurrentSegment->IsAtJump();
        ended = m_pCurrentSegment->CheckFrame();
        m_u32Flags = ended ? (m_u32Flags | kVideoFinished) : (m_u32Flags & ~kVideoFinished);
        if (atJump) break;
      }
      // PreUpdate decoded the first pass's frame. Later passes run only after a skipped frame, so
      // with two late frames passes 0 and 1 decode without a copy and pass 2 copies.
      if (pass > 0) DecodeFrame();
      m_u32State &= ~kVideoStateNoFrameYet;
      bool copy = false, advance = false;
      CheckEnd(&copy, &advance);
      const bool skip = BinkShouldSkip(m_hBink) == 1;
      if (!skip && copy) CopyFrame(0);
      // A frame that ends a segment is still copied but not passed, and after a read error the
      // handle is about to be closed, so neither goes on to the next frame.
      if (!advance || (m_u32State & kVideoStateReopenRequested) || ended) break;
      BinkNextFrame(m_hBink);
      if (!skip) break;
    }
  }
  if (m_u32State & kVideoStateSettling) {
    // The count goes from 0 to 4 over four updates and the fifth clears the bit, so five updates
    // copy with the settling flags. Each seek sets the count back to 0.
    if (m_u8SettleCount <= 3)
      ++m_u8SettleCount;
    else
      m_u32State &= ~kVideoStateSettling;
  }
  return true;
}

// Decides what to do with the decoded frame. On the last frame of a video that does not loop it is
// neither copied nor passed, so the picture before it stays in the rasters. A read error asks for
// a reopen but still lets this frame be copied.
void CKVideo::CheckEnd(bool* copy, bool* advance) {
  *copy = *advance = true;
  if (m_hBink->FrameNum == m_hBink->Frames && !(m_u32Flags & kVideoLoops)) {
    m_u32Flags |= kVideoFinished;
    *copy = *advance = false;
    return;
  }
  if (m_hBink->ReadError != 0) m_u32State |= kVideoStateReopenRequested;
}

void CKVideo::DecodeFrame() {
  if (m_hBink) BinkDoFrame(m_hBink);
}

void CKVideo::Stop() {
  // A video that is not playing returns here, so the end events and the stop message do not fire
  // twice for one run.
  if (!IsPlaying()) return;
  if (m_pCurrentSegment) {
    m_pCurrentSegment->MarkDone();
    m_pCurrentSegment = nullptr;
  }
  CVideoManager* videos = Videos();
  if (!(m_u32Flags & kVideoLoadingScreen) && videos) videos->RemovePlaying(this);
  // The playing flag goes before FinishStop, so game code reached from the end events finds the
  // video stopped and its handle closed.
  m_u32Flags &= ~kVideoPlaying;
  DestroyRasters();
  if (m_hBink) BinkPause(m_hBink, 1);
  Close();
  FinishStop();
}

// Shared by Stop and by a failed Play. It reverses StartAt's effects on sounds, music and master
// volume, then fires the end events and tells the game manager. A loading-screen video touched
// none of these and only has its flags cleared.
void CKVideo::FinishStop() {
  if (!(m_u32Flags & kVideoLoadingScreen)) {
    if (CVideoManager* videos = Videos()) {
      if (!(m_u32Flags & kVideoKeepSounds)) {
        videos->ResumeGameSounds();
        videos->ReleaseMusic();
      }
      videos->RestoreMaster();
    }
    m_EndEvents.Fire(this);
  }
  m_u32Flags &= ~(kVideoPaused | kVideoFinished);
  if (!(m_u32Flags & kVideoLoadingScreen)) SendToGameManager(kMsgVideoStop, this);
  m_u32Flags &= ~kVideoPausesGame;
}

void CKVideo::Pause() {
  m_u32Flags |= kVideoPaused;
  if (m_hBink) BinkPause(m_hBink, 1);
}

void CKVideo::Resume() {
  m_u32Flags &= ~kVideoPaused;
  if (m_hBink) BinkPause(m_hBink, 0);
}

void CKVideo::Render(void* unused) { (void)unused; }

// ---- CKVideo: rasters and copies --------------------------------------------------------------------

std::uint32_t CKVideo::RoundUpToPowerOfTwo(std::uint32_t value) {
  // 0, 1 and 2 come back unchanged; 3 becomes 4 and 200 becomes 256. Zero has to stay zero,
  // because it means there is no partial column or row. The bound in the loop stops the shift
  // before it would drop the top bit and run for ever.
  if (value <= 2) return value;
  std::uint32_t power = 4;
  while (power < value && power < 0x80000000u) power <<= 1;
  return power;
}

void CKVideo::CreateRasters() {
  // Files without a picture get no rasters. The picture size is read from the open handle, so
  // Prepare has to come first.
  if ((m_u32Flags & kVideoSoundOnly) || !m_hBink) return;
  if (m_ppRasters) DestroyRasters();
  const GfxRaster* frameBuffer = FrameBufferRaster();
  const std::int32_t depth = frameBuffer ? frameBuffer->m_i32Depth : 0;
  m_u32Flags &= ~kVideoOneRaster;
  m_u32TileSize = kTileSize;
  const std::uint32_t width = m_hBink->Width, height = m_hBink->Height;
  CKGraphic* graphic = g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr;
  const bool anySize = graphic && (graphic->GetOptions() & kGraphicOptionAnySize) != 0;
  if ((anySize && IsPowerOfTwoOrZero(width) && IsPowerOfTwoOrZero(height)) || (m_u32Flags & kVideoToTexture)) {
    // The array is zeroed, so a raster that could not be made is a null entry, which copying,
    // drawing and destroying each test for.
    m_ppRasters = static_cast<GfxRaster**>(AllocZeroedMemory(1, sizeof(GfxRaster*)));
    if (!m_ppRasters) return;
    m_u32RasterCount = 1;
    m_ppRasters[0] = CreateRaster(width, height, depth);
    m_u32TilesAcross = m_u32TilesDown = 1;
    m_u32PartialColumnWidth = m_u32PartialRowHeight = 0;
    m_u32PartialColumnRasterWidth = m_u32PartialRowRasterHeight = 0;
    m_u32Flags |= kVideoOneRaster;
    if ((m_u32Flags & kVideoToTexture) && m_pTargetTexture && m_ppRasters[0]) {
      // The texture's own raster is set aside, not destroyed, while the video's takes its place.
      // DestroyRasters puts it back when the video stops.
      m_pTextureOwnRaster = GfxTextureGetRaster(m_pTargetTexture);
      GfxTextureSetRaster(m_pTargetTexture, m_ppRasters[0]);
    }
    return;
  }
  // The picture is cut into square tiles plus a narrower last column and a lower last row. With
  // tiles of 256, a 640 by 480 video would have 2 full columns and 1 full row, a partial column
  // 128 wide and a partial row 224 high in rasters of 256: 6 rasters in all.
  m_u32PartialColumnWidth = width % kTileSize;
  m_u32PartialRowHeight = height % kTileSize;
  m_u32PartialColumnRasterWidth = RoundUpToPowerOfTwo(m_u32PartialColumnWidth);
  m_u32PartialRowRasterHeight = RoundUpToPowerOfTwo(m_u32PartialRowHeight);
  m_u32TilesAcross = width / kTileSize;
  m_u32TilesDown = height / kTileSize;
  const std::uint32_t count = ((height + kTileSize - 1) / kTileSize) * ((width + kTileSize - 1) / kTileSize);
  m_ppRasters = static_cast<GfxRaster**>(AllocZeroedMemory(count ? count : 1, sizeof(GfxRaster*)));
  if (!m_ppRasters) return;
  m_u32RasterCount = count;
  std::uint32_t next = 0;
  // Rasters are added row by row with the partial column at each row's end. CopyTile works out a
  // tile's place from its index, and DrawTiles walks in the same order, so the three must change
  // together.
  auto add = [&](std::uint32_t w, std::uint32_t h) {
    if (next < count) m_ppRasters[next++] = CreateRaster(w, h, depth);
  };
  for (std::uint32_t row = 0; row < m_u32TilesDown; ++row) {
    for (std::uint32_t column = 0; column < m_u32TilesAcross; ++column) add(kTileSize, kTileSize);
    if (m_u32PartialColumnWidth) add(m_u32PartialColumnRasterWidth, kTileSize);
  }
  if (m_u32PartialRowHeight) {
    for (std::uint32_t column = 0; column < m_u32TilesAcross; ++column) add(kTileSize, m_u32PartialRowRasterHeight);
    if (m_u32PartialColumnWidth) add(m_u32PartialColumnRasterWidth, m_u32PartialRowRasterHeight);
  }
}

void CKVideo::DestroyRasters() {
  if (m_u32Flags & kVideoSoundOnly) return;
  // The target texture gets its own raster back: it is the level's picture
  // when the video does not play.
  if ((m_u32Flags & kVideoToTexture) && m_pTargetTexture && m_ppRasters && m_u32RasterCount > 0 &&
      GfxTextureGetRaster(m_pTargetTexture) == m_ppRasters[0]) {
    // The swap comes before the loop that destroys the rasters, as the texture would otherwise be
    // left holding one already destroyed. A second call finds both pointers null and does nothing.
    GfxTextureSetRaster(m_pTargetTexture, m_pTextureOwnRaster);
  } else if (m_pTextureOwnRaster) {
    // The texture let go of the video's raster meanwhile (its owner released
    // it): nothing else holds its own raster any more.
    GfxRasterDestroy(m_pTextureOwnRaster);
  }
  m_pTextureOwnRaster = nullptr;
  if (m_ppRasters) {
    for (std::uint32_t i = 0; i < m_u32RasterCount; ++i)
      if (m_ppRasters[i]) GfxRasterDestroy(m_ppRasters[i]);
    FreeMemory(m_ppRasters);
  }
  m_ppRasters = nullptr;
  m_u32RasterCount = 0;
}

// Copies one tile's part of the decoded picture into its raster, and answers false when the raster
// is missing, cannot be locked or the copy fails.
bool CKVideo::CopyTile(std::uint32_t index, std::uint32_t copyFlags) {
  GfxRaster* raster = m_ppRasters[index];
  if (!raster) return false;
  std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite | 4);
  if (!pixels) {
    BinkGetError();
    return false;
  }
  const std::uint32_t pixelSize = RasterPixelSize(raster);
  // The locked pitch: a raster's rows may be longer than its width.
  const std::int32_t pitch =
      raster->m_i32Stride > 0 ? raster->m_i32Stride : raster->m_i32Width * static_cast<std::int32_t>(pixelSize);
  // The surface type in the caller's flags is replaced by the one of this raster, so one set of
  // copy flags serves 16-bit and 32-bit rasters.
  const std::uint32_t flags = (copyFlags & ~BINK_SURFACE_MASK) | RasterSurface(raster);
  std::int32_t result;
  if (m_u32Flags & kVideoOneRaster) {
    result = BinkCopyToBufferRect(m_hBink, pixels, pitch, static_cast<std::uint32_t>(raster->m_i32Height), 0, 0, 0, 0,
                                  static_cast<std::uint32_t>(raster->m_i32Width),
                                  static_cast<std::uint32_t>(raster->m_i32Height), flags);
  } else {
    const std::uint32_t columns = m_u32TilesAcross + (m_u32PartialColumnWidth ? 1 : 0);
    // With 3 columns, tile 5 is row 1, column 2, and its source rectangle starts at 2 tiles across
    // and 1 down. Edge tiles copy only the part the picture fills, although their rasters are
    // rounded up.
    const std::uint32_t row = index / columns, column = index % columns;
    const std::uint32_t width = column == m_u32TilesAcross ? m_u32PartialColumnWidth : kTileSize;
    const std::uint32_t height = row == m_u32TilesDown ? m_u32PartialRowHeight : kTileSize;
    result = BinkCopyToBufferRect(m_hBink, pixels, pitch, static_cast<std::uint32_t>(raster->m_i32Height), 0, 0,
                                  column * kTileSize, row * kTileSize, width, height, flags);
  }
  GfxRasterUnlock(raster);
  BinkGetError();
  return result == 0;
}

// Copies tiles from firstTile on and stops at the first that fails. The answer is that tile's
// index, or the raster count when the rest were copied. With one raster firstTile is ignored and
// the answer is 1 or 0.
std::uint32_t CKVideo::CopyFrame(std::uint32_t firstTile) {
  if (!m_hBink || !m_ppRasters || m_u32RasterCount == 0) return 0;
  const std::uint32_t copyFlags = (m_u32State & kVideoStateSettling) ? kCopyFlagsSettling : kCopyFlags;
  if (m_u32Flags & kVideoOneRaster) return CopyTile(0, copyFlags) ? 1 : 0;
  std::uint32_t index = firstTile;
  while (index < m_u32RasterCount && CopyTile(index, copyFlags)) ++index;
  return index;
}

// ---- CKVideo: placement and drawing -------------------------------------------------------------

void CKVideo::ComputePlacement() {
  const GfxRaster* frameBuffer = FrameBufferRaster();
  // Without a frame buffer the size is 0 by 0. The scales then come out as 0 outside the texture
  // case, until a later Update finds a screen.
  ComputePlacementFor(frameBuffer ? static_cast<float>(frameBuffer->m_i32Width) : 0.0f,
                      frameBuffer ? static_cast<float>(frameBuffer->m_i32Height) : 0.0f);
}

void CKVideo::ComputePlacementFor(float W, float H) {
  if (!m_hBink || m_hBink->Width == 0 || m_hBink->Height == 0) return;
  const float w = static_cast<float>(m_hBink->Width), h = static_cast<float>(m_hBink->Height);
  if (m_u32Flags & kVideoKeepAspect) {
    // The aspect is height over width, so the default 0.75 stands for 4:3.
    const float aspect = m_fDisplayAspect > 0.0f ? m_fDisplayAspect : 0.75f;
    // On a 1280 by 1024 screen H / W is 0.8, above 0.75: the picture is 1280 by 960 with 32 rows
    // free above and below. The test of W also guards the division.
    if (!(m_u32Flags & kVideoFitHeight) && W > 0.0f && H / W > aspect) {
      m_fScaleX = W / w;
      m_fScaleY = W * aspect / h;
      m_fOffsetX = 0.0f;
      m_fOffsetY = (H - W * aspect) * 0.5f;
    } else {
      // On a 1920 by 1080 screen the picture is 1440 wide and starts at x = 240. With the
      // fit-height flag a narrow screen comes here too: 1280 by 1024 gives about 1365 across and a
      // negative offset, so the sides are cut off.
      m_fScaleY = H / h;
      m_fScaleX = H / aspect / w;
      m_fOffsetY = 0.0f;
      m_fOffsetX = (W - H / aspect) * 0.5f;
    }
  } else if (m_u32Flags & kVideoToTexture) {
    m_fScaleX = m_fScaleY = 1.0f;
    m_fOffsetX = m_fOffsetY = 0.0f;
  } else {
    m_fScaleX = W / w;
    m_fScaleY = H / h;
    m_fOffsetX = m_fOffsetY = 0.0f;
  }
}

// Sets the states the tiles share, to be called once between PushRenderStates and PopRenderStates
// as DrawFullScreen does. The texture raster is cleared here because DrawTile binds its own.
void CKVideo::SetQuadRenderStates() {
  using namespace d3d9;
  RenderPassSetState(kGfxRenderStateZTestEnable, 0);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 0);
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals && globals->m_Device.m_pfnSetRenderState) globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, 0);
  RenderPassSetState(kGfxRenderStateTextureFilter, 2);
  RenderPassSetState(kGfxRenderStateTextureAddress, 3);
  RenderPassSetState(kGfxRenderStateShadeMode, 2);
  RenderPassSetState(kGfxRenderStateCullMode, 1);
  RenderPassSetState(kGfxRenderStateFogEnable, 0);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, 8);
  const bool alpha = m_u32BlendIndex != 0;
  RenderPassSetState(kGfxRenderStateSrcBlend, alpha ? 5 : 2);   // SRCALPHA : ONE
  RenderPassSetState(kGfxRenderStateDestBlend, alpha ? 6 : 1);  // INVSRCALPHA : ZERO
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, alpha ? 1 : 0);
  GfxD3D9SetAlphaBlendEnable(alpha ? 1 : 0);
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, alpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
  // The diffuse colour's alpha carries the video's fade, so it is the first alpha argument in both
  // cases: multiplied when blending, taken alone when opaque.
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

namespace {
// The corners of a tile quad, shared by both ways of drawing it.
struct TileQuad {
  float left, top, right, bottom, uMax, vMax, z, recipW;
  std::uint32_t colour;
};

TileQuad MakeTileQuad(const CKVideo& video, const GfxRaster* raster, std::uint32_t index, float x, float y, float sx,
                      float sy, float w, float h, std::uint32_t alpha, bool fullWidth, bool partialColumn,
                      bool partialRow) {
  TileQuad quad{};
  const float rasterWidth = static_cast<float>(raster->m_i32Width);
  const float rasterHeight = static_cast<float>(raster->m_i32Height);
  quad.uMax = quad.vMax = 1.0f;
  if (!(video.m_u32Flags & kVideoOneRaster)) {
    // An edge tile's raster is rounded up, so its texture range ends where the picture does. For
    // 100 pixels in a raster of 128 uMax is 0.78125.
    if (partialColumn) quad.uMax = static_cast<float>(video.m_u32PartialColumnWidth) / rasterWidth;
    if (partialRow) quad.vMax = static_cast<float>(video.m_u32PartialRowHeight) / rasterHeight;
  }
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  quad.z = globals ? globals->m_Device.m_fZBufferNear : 0.0f;
  CKViewport* viewport = VideoViewport();
  const GfxCamera* main = viewport ? viewport->GetMainCamera() : nullptr;
  quad.recipW = main && main->m_fNearPlane > 0.0f ? 1.0f / main->m_fNearPlane : 1.0f;
  quad.colour = (alpha << 24) | 0xFFFFFFu;
  quad.left = x;
  quad.top = y;
  // The width passed in is the raster's, so uMax brings the quad back to the picture: 128 *
  // 0.78125 is 100 pixels before scaling. The trims of vMax and uMax further down come after this
  // and change what is sampled, not the quad's size.
  quad.right = x + w * sx * quad.uMax;
  quad.bottom = y + h * sy * quad.vMax;
  const std::uint32_t columns = video.m_u32TilesAcross + (video.m_u32PartialColumnWidth ? 1 : 0);
  // Rows less one, times the columns: with 2 rows of 3, tiles 3 to 5 are the last row. A single
  // raster counts as 1 by 1, so its only tile is trimmed as well.
  const std::uint32_t lastRowStart = (video.m_u32TilesDown + (video.m_u32PartialRowHeight ? 1 : 0) - 1) * columns;
  // The last row keeps off the raster's bottom edge, which filtering would blend in.
  if (index >= lastRowStart && rasterHeight > 0.0f) quad.vMax -= 2.0f / rasterHeight;
  if (fullWidth && video.GetHandle() && rasterWidth > 0.0f)
    quad.uMax = static_cast<float>(video.GetHandle()->Width) / rasterWidth;
  return quad;
}
}  // namespace

// Draws one tile as a strip in the order top left, top right, bottom left, bottom right. A null
// raster draws nothing and leaves a gap.
void CKVideo::DrawTile(GfxRaster* raster, std::uint32_t index, float x, float y, float sx, float sy, float w, float h,
                       std::uint32_t alpha, bool fullWidth, bool partialColumn, bool partialRow) {
  if (!raster) return;
  CRenderer* renderer = GetRenderer();
  if (renderer) renderer->PushRenderStates();
  const TileQuad q = MakeTileQuad(*this, raster, index, x, y, sx, sy, w, h, alpha, fullWidth, partialColumn, partialRow);
  GfxIm2DVertex v[4] = {
      {q.left, q.top, q.z, q.recipW, q.colour, 0.0f, 0.0f},
      {q.right, q.top, q.z, q.recipW, q.colour, q.uMax, 0.0f},
      {q.left, q.bottom, q.z, q.recipW, q.colour, 0.0f, q.vMax},
      {q.right, q.bottom, q.z, q.recipW, q.colour, q.uMax, q.vMax},
  };
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals && globals->m_Device.m_pfnSetRenderState)
    globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(raster));
  std::uint16_t indices[4] = {0, 1, 2, 3};
  GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, v, 4, indices, 4);
  // The raster is unbound again, as DestroyRasters may free it before the next draw.
  if (globals && globals->m_Device.m_pfnSetRenderState)
    globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, 0);
  if (renderer) renderer->PopRenderStates();
}

void CKVideo::DrawTiles() {
  const float stepX = static_cast<float>(kTileSize) * m_fScaleX;
  const float stepY = static_cast<float>(kTileSize) * m_fScaleY;
  const float tile = static_cast<float>(kTileSize);
  std::uint32_t index = 0;
  float y = m_fOffsetY;
  // The index moves on even when it lies past the rasters, which keeps it in step with the tile's
  // position. Edge tiles pass their rounded raster size with a flag, and MakeTileQuad cuts them to
  // the picture.
  auto draw = [&](float x, float yy, float w, float h, bool column, bool row) {
    if (index < m_u32RasterCount)
      DrawTile(m_ppRasters[index], index, x, yy, m_fScaleX, m_fScaleY, w, h, m_u32Alpha, false, column, row);
    ++index;
  };
  for (std::uint32_t row = 0; row < m_u32TilesDown; ++row) {
    float x = m_fOffsetX;
    for (std::uint32_t column = 0; column < m_u32TilesAcross; ++column, x += stepX) draw(x, y, tile, tile, false, false);
    if (m_u32PartialColumnWidth) draw(x, y, static_cast<float>(m_u32PartialColumnRasterWidth), tile, true, false);
    y += stepY;
  }
  if (m_u32PartialRowHeight) {
    float x = m_fOffsetX;
    const float h = static_cast<float>(m_u32PartialRowRasterHeight);
    for (std::uint32_t column = 0; column < m_u32TilesAcross; ++column, x += stepX) draw(x, y, tile, h, false, true);
    if (m_u32PartialColumnWidth) draw(x, y, static_cast<float>(m_u32PartialColumnRasterWidth), h, true, true);
  }
}

void CKVideo::DrawFullScreen() {
  // A video into a texture is shown by the scene, and one without a frame or rasters has nothing
  // to show yet.
  if ((m_u32Flags & kVideoToTexture) || (m_u32State & kVideoStateNoFrameYet) || !m_ppRasters || m_u32RasterCount == 0)
    return;
  CRenderer* renderer = GetRenderer();
  if (renderer) renderer->PushRenderStates();
  SetQuadRenderStates();
  if (m_u32Flags & kVideoOneRaster) {
    GfxRaster* raster = m_ppRasters[0];
    if (raster)
      DrawTile(raster, 0, m_fOffsetX, m_fOffsetY, m_fScaleX, m_fScaleY, static_cast<float>(raster->m_i32Width),
               static_cast<float>(raster->m_i32Height), m_u32Alpha, false, false, false);
  } else {
    DrawTiles();
  }
  if (renderer) renderer->PopRenderStates();
}

// ---- WIN32_CKVideo ------------------------------------------------------------------------------

void WIN32_CKVideo::ReleaseData() {
  CKVideo::ReleaseData();
  DestroyRasters();
}

std::int32_t WIN32_CKVideo::Prepare() {
  if (!(m_u32Flags & kVideoPrepared)) {
    // The sound output's device; without a sound manager videos play silent.
    CKSoundManager* sound = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
    // Bink takes its sound system when a file is opened, so it has to be set before the base
    // method reaches OpenFile. A prepared video has its file open already and skips this.
    AudInstance* output = sound ? sound->GetOutput()->m_pInstance : nullptr;
    dsound::IDirectSound8* device =
        output && output->m_pBody ? static_cast<AudOutputBody*>(output->m_pBody)->m_pDevice : nullptr;
    if (device)
      BinkSetSoundSystem(&BinkOpenDirectSound, device);
    else
      BinkSetSoundSystem(nullptr, nullptr);
  }
  return CKVideo::Prepare();
}

void WIN32_CKVideo::Render(void* unused) {
  (void)unused;
  if (!(m_u32Flags & (kVideoToTexture | kVideoSoundOnly))) DrawFullScreen();
  // A finished video is stopped after its last picture has been drawn. One that pauses the game is
  // left to PreUpdate, which also resumes the game and tells the cinematic service.
  if ((m_u32Flags & kVideoFinished) && !(m_u32Flags & kVideoPausesGame)) Stop();
}

GfxRaster* WIN32_CKVideo::CreateRaster(std::uint32_t width, std::uint32_t height, std::int32_t depth) {
  const bool alpha = (m_u32Flags & kVideoAlpha) != 0;
  // The screen's own texture format: a 16-bit screen gets 16-bit rasters, and
  // the frames are copied into them in that format.
  std::int32_t format = static_cast<std::int32_t>(CTextureDictionary::ScreenRasterFormatForDepth(depth, alpha ? 1 : 0));
  // Frames are not copied into palettes; without a screen (or on a palette
  // screen) the video keeps 32-bit rasters.
  if (format != GfxRasterFormat4444 && format != GfxRasterFormat565 && format != GfxRasterFormat8888 &&
      format != GfxRasterFormat888)
    format = alpha ? GfxRasterFormat8888 : GfxRasterFormat888;
  const bool sixteen = format == GfxRasterFormat4444 || format == GfxRasterFormat565;
  // The driver makes the managed texture behind a texture raster.
  GfxRaster* raster = GfxRasterCreate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                      sixteen ? 16 : 32, format | GfxRasterTypeTexture);
  if (!raster) {
    PC_LOG(Warn, kVideoLog, "video '%s': no %ux%u raster", m_szName, width, height);
    return nullptr;
  }
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    const std::uint32_t rowBytes = width * (sixteen ? 2u : 4u);
    const std::int32_t pitch = raster->m_i32Stride > 0 ? raster->m_i32Stride : static_cast<std::int32_t>(rowBytes);
    // The raster is cleared row by row at its pitch, which may be longer than the row's bytes. The
    // copies fill only the picture's part of a rounded-up edge raster, so the margin would
    // otherwise keep whatever the memory held.
    for (std::uint32_t row = 0; row < height; ++row) std::memset(pixels + row * pitch, 0, rowBytes);
    if (alpha && width >= 2) {
      if (format == GfxRasterFormat4444) pixels[1] = pixels[3] = 0xA0;
      if (format == GfxRasterFormat8888) pixels[3] = pixels[7] = 0xAA;
    }
    GfxRasterUnlock(raster);
  }
  return raster;
}

// Draws a tile through the Direct3D device itself, with the same quad as DrawTile.
void WIN32_CKVideo::DrawTileDirect(GfxRaster* raster, std::uint32_t index, float x, float y, float sx, float sy,
                                   float w, float h, std::uint32_t alpha, bool fullWidth, bool partialColumn,
                                   bool partialRow) {
  d3d9::IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  if (!raster || !device) return;
  TileQuad q = MakeTileQuad(*this, raster, index, x, y, sx, sy, w, h, alpha, fullWidth, partialColumn, partialRow);
  if ((m_u32Flags & kVideoKeepAspect) && m_hBink) {
    // Centred in what the screen leaves over.
    const GfxRaster* frameBuffer = FrameBufferRaster();
    if (frameBuffer) {
      const float spareX = static_cast<float>(frameBuffer->m_i32Width) - m_hBink->Width * m_fScaleX;
      const float spareY = static_cast<float>(frameBuffer->m_i32Height) - m_hBink->Height * m_fScaleY;
      // The quad already contains the placement offset, so that is taken out and half of the spare
      // space put in. With 1920 across and a picture of 1440, the left edge moves to 240 whatever
      // the offset was.
      q.left += spareX * 0.5f - m_fOffsetX;
      q.right += spareX * 0.5f - m_fOffsetX;
      q.top += spareY * 0.5f - m_fOffsetY;
      q.bottom += spareY * 0.5f - m_fOffsetY;
    }
  }
  // Position with reciprocal w, diffuse, specular, one texture coordinate: 32 bytes.
  struct DirectVertex {
    float x, y, z, rhw;
    std::uint32_t diffuse, specular;
    float u, v;
  };
  static_assert(sizeof(DirectVertex) == 32, "the direct tile vertex is 32 bytes");
  const DirectVertex v[4] = {
      {q.left, q.top, q.z, q.recipW, q.colour, 0, 0.0f, 0.0f},
      {q.right, q.top, q.z, q.recipW, q.colour, 0, q.uMax, 0.0f},
      {q.left, q.bottom, q.z, q.recipW, q.colour, 0, 0.0f, q.vMax},
      {q.right, q.bottom, q.z, q.recipW, q.colour, 0, q.uMax, q.vMax},
  };
  GfxD3D9SetTextureRaster(raster, 0);
  device->SetVertexShader(nullptr);
  // The vertex format has to agree with DirectVertex in fields and order, since the device reads
  // the array by it alone.
  device->SetFVF(0x1C4);
  // Render states are cached by the driver code, so they are sent on before a draw call that goes
  // past it.
  GfxD3D9FlushRenderStates();
  device->DrawPrimitiveUP(d3d9::D3DPT_TRIANGLESTRIP, 2, v, sizeof(DirectVertex));
  GfxD3D9SetTextureRaster(nullptr, 0);
}

// ---- CKVideoSegment -----------------------------------------------------------------------------

std::int32_t CKVideoSegment::Load(CKStream* stream, std::uint32_t mode) {
  // The frames, video and default end mode come from the level record. In any mode the segment
  // ends up idle with the pause end mode, so a reload forgets a run in progress.
  std::int32_t result = 1;
  if (mode == kModeLevel) {
    if (!stream->ReadValue(&m_u32FirstFrame) || !stream->ReadValue(&m_u32JumpFrame) ||
        !stream->ReadValue(&m_u32LoopFrame) || !stream->ReadValue(&m_u32EndFrame)) {
      result = 0;
    } else {
      stream->ReadObjectRef(&m_pVideo);
      if (!stream->ReadValue(&m_u32DefaultEndMode)) result = 0;
    }
    if (!result) PC_LOG(Error, kVideoLog, "video segment record: truncated at offset %d", stream->Tell());
  }
  m_u32Idle = 1;
  m_u32EndMode = kEndPause;
  return result;
}

// Answers 0 when the segment already runs or has no video. The end mode holds for this run;
// kEndDefault takes the one from the record. A video that already plays is steered to the
// segment's first frame instead of being started again.
std::int32_t CKVideoSegment::Play(std::uint32_t mode) {
  if (!m_u32Idle) return 0;
  if (mode == kEndDefault) mode = m_u32DefaultEndMode;
  m_u32EndMode = mode;
  m_u32Idle = 0;
  if (!m_pVideo) {
    m_u32Idle = 1;
    return 0;
  }
  if (m_pVideo->IsPlaying()) {
    if (m_pVideo->m_u32Flags & kVideoPaused) m_pVideo->Resume();
    m_pVideo->SetSegment(this);
    m_u32Idle = 0;  // the video marked its previous segment done, which may have been this one
    return 1;
  }
  const std::int32_t result = m_pVideo->Play(static_cast<std::int32_t>(m_u32FirstFrame), this);
  if (result != 1) m_u32Idle = 1;
  return result;
}

// Pauses the video instead of stopping it, so its last picture stays on screen and another segment
// can carry on from the open file. An idle segment leaves the video alone.
void CKVideoSegment::Finish() {
  if (m_u32Idle) return;
  m_u32Idle = 1;
  if (m_pVideo) m_pVideo->Pause();
}

bool CKVideoSegment::IsAtJump() const {
  // Tests the two cases in which CheckFrame seeks back to the loop frame, so the conditions have
  // to stay alike in both. A loop frame equal to the jump frame switches the jump off.
  const auto current = static_cast<std::uint32_t>(m_pVideo->GetCurrentFrame());
  return (current == m_u32JumpFrame && m_u32LoopFrame != m_u32JumpFrame) ||
         (current == m_u32EndFrame && m_u32EndMode == kEndLoop);
}

// Called by the video's Update for the frame just reached, and answers true only at the end frame
// in stop mode. With a jump frame of 100 and a loop frame of 40, reaching 100 queues a seek to the
// key frame closest to 40.
bool CKVideoSegment::CheckFrame() {
  const auto current = static_cast<std::uint32_t>(m_pVideo->GetCurrentFrame());
  if (current == m_u32JumpFrame && m_u32LoopFrame != m_u32JumpFrame) {
    m_pVideo->SeekToKeyFrame(static_cast<std::int32_t>(m_u32LoopFrame));
    return false;
  }
  if (current == m_u32EndFrame) {
    switch (m_u32EndMode) {
      case kEndPause: Finish(); return false;
      case kEndStop: return true;
      case kEndLoop: m_pVideo->SeekToKeyFrame(static_cast<std::int32_t>(m_u32LoopFrame)); return false;
      default: return false;
    }
  }
  // Late frames can be passed over, so an exact match may be missed. Once the video is beyond the
  // later of the two frames it is sent back to it: at 125 with a jump of 100 and an end of 120 it
  // seeks to exactly 120, where the end test can match.
  const std::uint32_t last = m_u32JumpFrame > m_u32EndFrame ? m_u32JumpFrame : m_u32EndFrame;
  if (current > last) {
    m_pVideo->SeekToFrame(static_cast<std::int32_t>(last));
    m_u32Idle = 0;
  }
  return false;
}
