#pragma once
// Videos of the game file: CKVideo (abstract) and WIN32_CKVideo, its only
// concrete class, play one video file each through the video library
// (platform/video/bink.h): full screen as a grid of 256 x 256 tiles or one
// raster, into a texture on level geometry (flag 0x40), or behind the loading
// screen (flag 0x4000). CKVideoSegment is a frame range of a video with a
// jump-back point and an end behaviour.
//
// Threads: everything runs on the main thread except a loading-screen video,
// which the loading thread steps (CVideoManager::StepLoadingVideo) under the
// device lock; that video touches no list, sound nor game manager.

#include <cstdint>

#include "core/objects/object.h"
#include "core/runtime/unique_id.h"
#include "input_logic/event_list.h"

namespace bink {
struct BINK;
}
class CKClock;
class CKVideoSegment;
struct GfxRaster;
struct GfxTexture;

// Bits of CKVideo::m_u32Flags ("data": from the game file; the rest run time).
inline constexpr std::uint32_t kVideoPlaying = 0x1;
inline constexpr std::uint32_t kVideoPaused = 0x2;
inline constexpr std::uint32_t kVideoPrepared = 0x4;
inline constexpr std::uint32_t kVideoKeep3D = 0x10;            // data
inline constexpr std::uint32_t kVideoKeep2D = 0x20;            // data
inline constexpr std::uint32_t kVideoToTexture = 0x40;         // data
inline constexpr std::uint32_t kVideoOneRaster = 0x100;
inline constexpr std::uint32_t kVideoSoundOnly = 0x200;        // 1 x 1 pixels
inline constexpr std::uint32_t kVideoLoops = 0x400;            // data
inline constexpr std::uint32_t kVideoKeepAspect = 0x800;       // data
inline constexpr std::uint32_t kVideoKeepSounds = 0x1000;      // data: no sound track, game sounds run
inline constexpr std::uint32_t kVideoFinished = 0x2000;
inline constexpr std::uint32_t kVideoLoadingScreen = 0x4000;
inline constexpr std::uint32_t kVideoNoSoundTracks = 0x20000;  // data
inline constexpr std::uint32_t kVideoMuteMaster = 0x40000;     // data
inline constexpr std::uint32_t kVideoPausesGame = 0x100000;    // data or a video sequence
inline constexpr std::uint32_t kVideoAlpha = 0x200000;         // data
inline constexpr std::uint32_t kVideoLinearFilter = 0x400000;  // data
inline constexpr std::uint32_t kVideoFitHeight = 0x800000;     // data, with kVideoKeepAspect
// Bits a game-file load clears.
inline constexpr std::uint32_t kVideoRuntimeFlags = kVideoPlaying | kVideoPaused | kVideoPrepared |
                                                    kVideoLoadingScreen | kVideoPausesGame;

// Bits of CKVideo::m_u32State (all run time).
inline constexpr std::uint32_t kVideoStateSuspended = 0x1;
inline constexpr std::uint32_t kVideoStateReopenRequested = 0x2;
inline constexpr std::uint32_t kVideoStateNoFrameYet = 0x4;
inline constexpr std::uint32_t kVideoStateFrameDue = 0x8;
inline constexpr std::uint32_t kVideoStateSeekPending = 0x10;
inline constexpr std::uint32_t kVideoStateSettling = 0x20;
inline constexpr std::uint32_t kVideoStateKeep2D = 0x40;
inline constexpr std::uint32_t kVideoStateKeep3D = 0x80;
inline constexpr std::uint32_t kVideoStateSought = 0x100;

// Messages a video answers and sends to the game manager (payload: the video).
inline constexpr std::uint16_t kMsgVideoPlay = 0x2501;
inline constexpr std::uint16_t kMsgVideoStop = 0x2502;
inline constexpr std::uint16_t kMsgVideoSeek = 0x2504;

// Request id of a main-thread reopen.
inline constexpr std::int32_t kVideoReopenRequestId = 200;
// Reopen tries of a loading-screen video, 200 ms apart on the loading
// thread: about two seconds, or until the loading screen ends.
inline constexpr std::uint32_t kVideoLoadingReopenTries = 10;

class CKVideo : public CKObject {
  K_KIND(CKVideo, CKObject, MakeTypeId(kFamilyGraphics, 40))
 public:
  static constexpr std::uint32_t kTileSize = 256;
  static constexpr std::uint32_t kMaxNameLength = 259;

  CKVideo();
  ~CKVideo() override;

  void OnUnload() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 1: u32 flags, short string name, u32 alpha, f32 display aspect.
  // Mode 0: the end-event list, then a texture reference. 0 on a bad record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  CKUniqueId* GetUniqueId() override { return &m_UniqueId; }
  std::int32_t SetUniqueId(const CKUniqueId* id) override;

  virtual std::int32_t Unnamed() { return 1; }
  virtual std::int32_t Prepare();
  virtual void Close();
  virtual std::int32_t Reopen();
  virtual std::int32_t Play(std::int32_t frame, CKVideoSegment* segment);
  virtual void PreUpdate(CKClock* frame);
  virtual bool Update(CKClock* frame);
  virtual std::uint32_t CopyFrame(std::uint32_t firstTile);
  virtual void DecodeFrame();
  virtual void Stop();
  virtual void Pause();
  virtual void Resume();
  virtual void Render(void* unused);
  virtual GfxRaster* CreateRaster(std::uint32_t width, std::uint32_t height, std::int32_t depth) = 0;
  virtual void CreateRasters();
  virtual void DestroyRasters();
  virtual void OnReopened() {}
  virtual void DrawTile(GfxRaster* raster, std::uint32_t index, float x, float y, float sx, float sy, float w, float h,
                        std::uint32_t alpha, bool fullWidth, bool partialColumn, bool partialRow);
  virtual void OpenFile();
  virtual std::int32_t StartAt(std::int32_t frame);

  std::int32_t GetCurrentFrame() const;
  std::int32_t GetFrameCount() const;
  float GetFrameRate() const;
  float GetCurrentTime() const;
  static float GetFixedStep() { return 0.02f; }
  void SetAlpha(std::uint32_t alpha);
  void SeekToFrame(std::int32_t frame);
  void SeekToKeyFrame(std::int32_t frame);
  void SetSegment(CKVideoSegment* segment);
  void SetTextureFiltering(bool linear);
  void ReopenForLanguage();
  void SelectSoundTracks(std::uint32_t openFlags);
  // Placement on the viewport's frame buffer, or on a W x H screen.
  void ComputePlacement();
  void ComputePlacementFor(float W, float H);
  bool ScheduleReopen();
  bool TryReopen();
  // The loading thread, once per loading step: a loading video whose file did
  // not open tries again, at most every kVideoReopenRequestId ms and
  // kVideoLoadingReopenTries times, and starts when it opens. No thread ever
  // waits for these tries, so the loading screen draws from its first step.
  void StepLoadingReopen();
  // Drops a reopen request still queued for this video (its data is released
  // or it is destroyed): the queue never calls it again.
  void CancelReopen();
  void CheckEnd(bool* copy, bool* advance);
  void DrawFullScreen();
  void DrawTiles();
  void SetQuadRenderStates();
  void CloseHandle();
  // Steps 5 to 8 of a stop: sounds back, end events, the game manager told.
  void FinishStop();
  bool CopyTile(std::uint32_t index, std::uint32_t copyFlags);
  static std::uint32_t RoundUpToPowerOfTwo(std::uint32_t value);

  // The integer getter bound to trigger conditions.
  std::int32_t GetCurrentFrameGetter(std::uint32_t argument);

  bool IsPlaying() const { return (m_u32Flags & kVideoPlaying) != 0; }
  // The per-frame preparation a menu manager asks of the video it holds, before the frame is
  // drawn: the video renders its current frames (decodes the due frame and copies it into its
  // rasters, as the video manager's tick and update do). A video in the manager's playing list
  // has been stepped this frame already, and a loading-screen video belongs to the loading
  // thread: neither is stepped a second time.
  void PrepareFrame(CKClock* frame);
  bink::BINK* GetHandle() const { return m_hBink; }
  const char* GetName() const { return m_szName; }

  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32State = 0;
  char m_szName[kMaxNameLength + 1] = {};
  bink::BINK* m_hBink = nullptr;
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  float m_fOffsetX = 0.0f;
  float m_fOffsetY = 0.0f;
  std::uint32_t m_u32Alpha = 255;
  GfxTexture* m_pTargetTexture = nullptr;  // one reference held (flag 0x40)
  GfxRaster** m_ppRasters = nullptr;       // one, or the tile grid row by row
  std::uint32_t m_u32RasterCount = 0;
  std::uint32_t m_u32TileSize = kTileSize;
  std::uint32_t m_u32TilesAcross = 0;
  std::uint32_t m_u32TilesDown = 0;
  std::uint32_t m_u32PartialColumnRasterWidth = 0;
  std::uint32_t m_u32PartialRowRasterHeight = 0;
  std::uint32_t m_u32PartialColumnWidth = 0;
  std::uint32_t m_u32PartialRowHeight = 0;
  CKEventList m_EndEvents;
  CKUniqueId m_UniqueId;
  float m_fDisplayAspect = 0.75f;  // height / width on screen
  std::int32_t m_i32RememberedFrame = 1;
  std::int32_t m_i32SeekTarget = -1;
  std::uint8_t m_u8SettleCount = 0;
  std::int32_t m_i32StartFrame = 1;
  CKVideoSegment* m_pCurrentSegment = nullptr;
  std::uint32_t m_u32BlendIndex = 0;  // 0 opaque, 1 alpha
  GfxRaster* m_pTextureOwnRaster = nullptr;  // the target texture's raster while the video's replaces it
  // Loading video whose file did not open: tries left and the counter value of
  // the next (set by the starting thread before the loading thread starts,
  // then the loading thread's alone).
  std::uint32_t m_u32LoadingTriesLeft = 0;
  std::int64_t m_i64NextLoadingTry = 0;
};

class WIN32_CKVideo : public CKVideo {
  K_CLASS(WIN32_CKVideo, CKVideo, kFamilyGraphics, 41)
 public:
  void ReleaseData() override;
  std::int32_t Prepare() override;
  void Render(void* unused) override;
  GfxRaster* CreateRaster(std::uint32_t width, std::uint32_t height, std::int32_t depth) override;
  virtual std::int32_t Restart() { return StartAt(1); }
  // The tile quad straight through the device; nothing calls it.
  virtual void DrawTileDirect(GfxRaster* raster, std::uint32_t index, float x, float y, float sx, float sy, float w,
                              float h, std::uint32_t alpha, bool fullWidth, bool partialColumn, bool partialRow);
};

class CKVideoSegment : public CKObject {
  K_CLASS(CKVideoSegment, CKObject, kFamilyGraphics, 54)
 public:
  // End modes.
  static constexpr std::uint32_t kEndPause = 0;
  static constexpr std::uint32_t kEndStop = 1;
  static constexpr std::uint32_t kEndLoop = 2;
  static constexpr std::uint32_t kEndDefault = 3;  // Play's mode: the default end mode

  // Mode 0: u32 first, jump, loop and end frames, the video, u32 default end mode.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // 1 when the video started (or took the segment); 0 when the segment runs already.
  std::int32_t Play(std::uint32_t mode);
  void MarkDone() { m_u32Idle = 1; }
  void Finish();
  bool IsAtJump() const;
  bool CheckFrame();

  std::uint32_t GetFirstFrame() const { return m_u32FirstFrame; }
  std::uint32_t GetJumpFrame() const { return m_u32JumpFrame; }
  std::uint32_t GetLoopFrame() const { return m_u32LoopFrame; }
  std::uint32_t GetEndFrame() const { return m_u32EndFrame; }

  std::uint32_t m_u32FirstFrame = 0;
  std::uint32_t m_u32JumpFrame = 0;
  std::uint32_t m_u32LoopFrame = 0;
  std::uint32_t m_u32EndFrame = 0;
  std::uint32_t m_u32EndMode = 0;
  std::uint32_t m_u32DefaultEndMode = 0;
  std::uint32_t m_u32Idle = 1;
  CKVideo* m_pVideo = nullptr;
};
