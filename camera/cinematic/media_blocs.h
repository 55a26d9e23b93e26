#pragma once
// The blocs that play media in a scene: a sound of the scene's sound list, a
// row of videos with speech timed by the video, a 2D picture that fades and
// glides, a flash screen that speaks and waits for its keys, and a speech
// sequence played to its end.
//
// Records after the bloc record:
// - sound: i32 index in the scene's sound list (-1 none); f32 volume; f32 pitch;
// - video: u32 count N; N video references; N i32 speech indexes (-1 none);
//   N u8 skippable; f32 fade time; screen colour effect reference;
// - picture: picture reference; RGBA bytes; f32 height, width, fade time,
//   hold time, glide time, start x, start y, end x, end y; u8 start, peak and
//   end alpha;
// - flash screen: u8 state; speech reference; screen reference; start
//   message; next element; end message; close element;
// - speech: speech reference.

#include <cstdint>
#include <vector>

#include "audio/sekens.h"
#include "camera/cinematic/cinematic_bloc.h"

class CBillboard2d;
class CColorizedScreenFx;
class CKFlashMessageOut;
class CKFlashUI;
class CKSekens;
class CKSound;
class CKVideo;

class CKPlaySoundCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKPlaySoundCinematicBloc, CKCinematicBloc, kFamilyCinematic, 28)
 public:
  static constexpr std::uint32_t kLoop = 1u << 7;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  // The common finish, then the sound stopped (also after a stop).
  void Finish() override;

  std::int32_t m_i32Sound = -1;
  float m_fVolume = 1.0f;
  float m_fPitch = 1.0f;
  CKSound* m_pSound = nullptr;  // run-time: the sound played
};

class CKPlayVideoCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKPlayVideoCinematicBloc, CKCinematicBloc, kFamilyCinematic, 34)
 public:
  ~CKPlayVideoCinematicBloc() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;
  void Stop() override;
  void OnSceneStop() override;

  // The current video is over (or skipped): the next one, or the end of the row.
  void NextVideo();
  // The video now playing, null when none.
  CKVideo* GetPlayingVideo() const;
  bool IsPlayingSkippable() const;

  std::vector<CKVideo*> m_Videos;
  std::vector<std::int32_t> m_Speeches;
  std::vector<std::uint8_t> m_Skippable;
  float m_fFadeTime = 0.0f;
  CColorizedScreenFx* m_pFade = nullptr;
  std::int32_t m_i32Current = -1;
  std::int32_t m_i32Subtitle = -1;
  CKSekens* m_pVideoSpeech = nullptr;  // run-time: the sequence of the current video

 private:
  // Times a speech sequence by the playing video.
  class VideoTime : public CKSekensTimeSource {
   public:
    bool IsPlaying() override;
    float GetCurrentTime() override;
    CKVideo* m_pVideo = nullptr;
  };

  void EndSpeech();
  void Fade();
  void RefreshSubtitle();
  void StopPlayingVideo();
  void TellPictures(bool videoPlays);
  void LeaveService();

  VideoTime m_Time;
};

class CKDisplayPictureCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKDisplayPictureCinematicBloc, CKCinematicBloc, kFamilyCinematic, 22)
 public:
  static constexpr std::uint32_t kFadingDown = 1u << 7;
  static constexpr std::uint32_t kHolding = 1u << 8;
  static constexpr std::uint32_t kGlide = 1u << 9;
  static constexpr std::uint32_t kHideAtEnd = 1u << 10;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Stop() override;
  void OnSceneStop() override;
  // A video of the scene starts or stops playing: the picture is hidden
  // (alpha 0) meanwhile.
  void SetVideoPlaying(bool playing);

  CBillboard2d* m_pPicture = nullptr;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
  float m_fHeight = 0.0f;
  float m_fWidth = 0.0f;
  float m_fFadeTime = 0.0f;
  float m_fHoldTime = 0.0f;
  float m_fGlideTime = 0.0f;
  float m_afStart[2] = {};
  float m_afEnd[2] = {};
  std::uint8_t m_u8StartAlpha = 0;
  std::uint8_t m_u8PeakAlpha = 255;
  std::uint8_t m_u8EndAlpha = 0;
  // Run-time.
  float m_fHeld = 0.0f;
  float m_afGlideSpeed[2] = {};
  float m_afPoint[2] = {};
  std::uint8_t m_au8Current[4] = {};
  std::uint8_t m_au8Target[4] = {};
  float m_afCurrent[4] = {};
  float m_fColourSpeed = 0.0f;
  std::uint8_t m_u8VideoPlays = 0;

 private:
  bool FadeStep(float step);
  bool GlideStep(float step);
  void ShowColour();
  void RemovePicture();
};

class CKFlashUICinematicBloc : public CKCinematicBloc {
  K_CLASS(CKFlashUICinematicBloc, CKCinematicBloc, kFamilyCinematic, 35)
 public:
  enum : std::uint8_t { kWaiting = 0, kSpeaking = 1, kClosing = 2 };
  static constexpr std::uint32_t kMapWasEnabled = 1u << 9;
  static constexpr std::uint32_t kLaunchPending = 1u << 10;
  static constexpr std::uint32_t kSubtitled = 1u << 11;
  static constexpr std::uint32_t kScreenSubtitled = 1u << 5;  // on the screen's flags
  static constexpr std::uint32_t kSpeechFromBloc = 0x10;      // on the speech's flags

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Stop() override;
  void OnSceneStop() override;
  void Pause() override;
  void Resume() override;
  // Stops the screen and gives input map 1 back its state, unless (not
  // forced) another running flash-screen bloc uses the same screen.
  void Close(bool forced);

  std::uint8_t m_u8State = kWaiting;
  CKSekens* m_pSequence = nullptr;
  CKFlashUI* m_pScreen = nullptr;
  CKFlashMessageOut* m_pStartMessage = nullptr;
  CKObject* m_pNext = nullptr;
  CKFlashMessageOut* m_pEndMessage = nullptr;
  CKObject* m_pClose = nullptr;

 private:
  void RefreshScreenSubtitles();
};

class CKSekensorCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKSekensorCinematicBloc, CKCinematicBloc, kFamilyCinematic, 20)
 public:
  static constexpr std::uint32_t kAccepted = 1u << 7;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Stop() override;
  void OnSceneStop() override;

  CKSekens* m_pSequence = nullptr;

 private:
  void Launch();
};

// Registers the camera, animation and media blocs.
void RegisterCameraMediaBlocs();
