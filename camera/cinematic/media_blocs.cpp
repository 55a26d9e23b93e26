/*
 * Runs the media steps of a cinematic scene, each as a small state machine driven once per frame.
 * Activate resets the run-time state of an earlier run and starts or prepares the media; Update
 * leaves early when WatchSpeech answers false, otherwise moves the state on and calls Finish when
 * the media is over, except for a looping sound. Load and Save go past the base record only in
 * kModeLevel, and their field orders must stay identical. Blocs also affect each other: a video
 * bloc hides the active pictures of its scene, and flash blocs that share a screen leave its
 * closing to the last one. Managers and services are looked up at each use and may be null.
 */
#include "camera/cinematic/media_blocs.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/cinematic/camera_blocs.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/forward_pass.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "camera/cinematic/detail/bloc_records.h"
#include "core/runtime/clock.h"
#include "input_logic/input.h"
#include "platform/os/log.h"
#include "render/screen_fx.h"
#include "render/sg_movable.h"
#include "render/video.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

using cinematic::FrameLength;

namespace {

constexpr std::uint16_t kMsgSpeechStopNow = 0x0F08;

CManager2d* Manager2d() { return g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr; }

CKInput* Input() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }

bool SubtitlesOn() {
  CKSrvSekensor* speech = CKSrvSekensor::Get();
  return speech && speech->AreSubtitlesOn();
}

}  // namespace

// ---- play sound ----

std::int32_t CKPlaySoundCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // The members keep their defaults until their own read succeeds, so a cut record leaves the
  // later ones untouched.
  if (!stream->ReadValue(&m_i32Sound) || !stream->ReadValue(&m_fVolume) || !stream->ReadValue(&m_fPitch))
    return cinematic::RecordCut(stream, "sound");
  return 1;
}

std::int32_t CKPlaySoundCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_i32Sound);
  stream->WriteValue(m_fVolume);
  stream->WriteValue(m_fPitch);
  return 1;
}

void CKPlaySoundCinematicBloc::Activate() {
  BeginActivation();
  // Cleared before the lookup: Finish stops whatever m_pSound points to, and a failed lookup must
  // not leave it on the sound of an earlier run.
  m_pSound = nullptr;
  // The index is tested for sign before the cast, since -1 as an unsigned value would be
  // 4294967295. The list's type is tested too, because the scene holds it as a plain object.
  CKObject* list = m_pScene ? m_pScene->m_pSoundList : nullptr;
  if (m_i32Sound >= 0 && list && list->IsKindOf(CKSoundDictionaryID::kTypeId))
    m_pSound = static_cast<CKSoundDictionaryID*>(list)->GetSound(static_cast<std::uint32_t>(m_i32Sound));
  // Index -1, or an index without a sound: nothing to wait for.
  if (!m_pSound) {
    Finish();
    return;
  }
  // Without an actor, a hook or a movable node the sound still plays, just not attached to
  // anything.
  CKHook* hook = m_pActor ? m_pActor->m_pHook : nullptr;
  CKObject* node = hook ? hook->m_pNode : nullptr;
  if (node && node->IsKindOf(CSGMovable::kTypeId)) m_pSound->AttachTo(static_cast<CSGMovable*>(node));
  // Volume, pitch and loop are set again on each activation, before Play, so the sound starts with
  // this bloc's values.
  m_pSound->SetVolume(m_fVolume);
  m_pSound->SetPitch(m_fPitch);
  m_pSound->SetLoop((m_u32Flags & kLoop) != 0);
  m_pSound->Play(0.0f);
}

void CKPlaySoundCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  // A looping sound does not end the bloc from here; it runs until something else calls Finish.
  if (m_u32Flags & kLoop) return;
  if (!m_pSound || !m_pSound->IsPlaying()) Finish();
}

// m_pSound is null when Activate found no sound, so the early Finish there stops nothing.
void CKPlaySoundCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  if (m_pSound) m_pSound->Stop(true);
}

// ---- play video ----

bool CKPlayVideoCinematicBloc::VideoTime::IsPlaying() {
  return m_pVideo && (m_pVideo->m_u32Flags & kVideoPlaying) != 0;
}

float CKPlayVideoCinematicBloc::VideoTime::GetCurrentTime() { return m_pVideo ? m_pVideo->GetCurrentTime() : 0.0f; }

// The service can still point at this bloc, so the link is cut before the memory goes. The
// comparison keeps the entry of another video bloc intact.
CKPlayVideoCinematicBloc::~CKPlayVideoCinematicBloc() {
  CKSrvCinematic* service = CKSrvCinematic::Get();
  if (service && service->GetCurrentVideoSequence() == this) service->ClearVideoSequence();
}

std::int32_t CKPlayVideoCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  // Each video takes a reference, a speech index and a byte at least.
  if (!stream->ReadCount(&count, 4 + sizeof(std::int32_t) + 1)) return cinematic::RecordCut(stream, "video");
  // The three lists always get the same length, as one index, m_i32Current, is used for all of
  // them. The fill values mean no video, no speech and not skippable. With N = 2 the record holds
  // 2 references, then 2 speech indexes, then 2 bytes.
  m_Videos.assign(count, nullptr);
  m_Speeches.assign(count, -1);
  m_Skippable.assign(count, 0);
  for (CKVideo*& video : m_Videos)
    if (stream->ReadObjectRef(&video) < 4) return cinematic::RecordCut(stream, "video");
  for (std::int32_t& speech : m_Speeches)
    if (!stream->ReadValue(&speech)) return cinematic::RecordCut(stream, "video");
  for (std::uint8_t& skippable : m_Skippable)
    if (!stream->ReadValue(&skippable)) return cinematic::RecordCut(stream, "video");
  if (!stream->ReadValue(&m_fFadeTime) || stream->ReadObjectRef(&m_pFade) < 4) return cinematic::RecordCut(stream, "video");
  return 1;
}

std::int32_t CKPlayVideoCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  // Only the video count is written. m_Speeches and m_Skippable must have that same length, or
  // Load would read the following fields from the wrong place.
  stream->WriteValue(static_cast<std::uint32_t>(m_Videos.size()));
  for (const CKVideo* video : m_Videos) stream->WriteObjectRef(video);
  for (std::int32_t speech : m_Speeches) stream->WriteValue(speech);
  for (std::uint8_t skippable : m_Skippable) stream->WriteValue(skippable);
  stream->WriteValue(m_fFadeTime);
  stream->WriteObjectRef(m_pFade);
  return 1;
}

std::int32_t CKPlayVideoCinematicBloc::Reset(std::uint32_t mode) {
  CKCinematicBloc::Reset(mode);
  if (mode == kModeLevel) {
    for (CKVideo* video : m_Videos)
      if (video) video->Reset(mode);
    if (m_pFade) m_pFade->Reset(mode);
  }
  return 1;
}

// Emptied together to keep the lengths equal. GetPlayingVideo checks its index against m_Videos,
// so it answers null afterwards even if m_i32Current still holds an old index.
void CKPlayVideoCinematicBloc::ReleaseData() {
  m_Videos.clear();
  m_Speeches.clear();
  m_Skippable.clear();
}

// Covers the index -1 before the first video, an index past the row, an empty slot and a video
// that has ended. Update treats all of these alike, as the signal to call NextVideo.
CKVideo* CKPlayVideoCinematicBloc::GetPlayingVideo() const {
  if (m_i32Current < 0 || static_cast<std::size_t>(m_i32Current) >= m_Videos.size()) return nullptr;
  CKVideo* video = m_Videos[static_cast<std::size_t>(m_i32Current)];
  return video && (video->m_u32Flags & kVideoPlaying) ? video : nullptr;
}

// m_Skippable needs no range check of its own: a non-null video proves that m_i32Current is valid,
// and both lists have the same length.
bool CKPlayVideoCinematicBloc::IsPlayingSkippable() const {
  return GetPlayingVideo() && m_Skippable[static_cast<std::size_t>(m_i32Current)] != 0;
}

// Starts no video itself. With m_i32Current at -1 the first Update that passes WatchSpeech finds
// nothing playing, and NextVideo raises the index to 0.
void CKPlayVideoCinematicBloc::Activate() {
  BeginActivation();
  m_i32Current = -1;
  m_i32Subtitle = -1;
}

void CKPlayVideoCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  if (!GetPlayingVideo()) NextVideo();
  // Asked again because NextVideo may have changed the current video or ended the row.
  CKVideo* video = GetPlayingVideo();
  if (video && m_pVideoSpeech && !m_pVideoSpeech->IsIdle()) {
    // The sequence runs on external time, so it moves only as far as the video has got; the
    // frame's length plays no part.
    m_pVideoSpeech->AdvanceTo(video->GetCurrentTime(), false);
    RefreshSubtitle();
  }
}

// Called before each change of video and from Finish and OnSceneStop. It may run several times in
// a row: once m_i32Subtitle is -1 there is no text left to hide.
void CKPlayVideoCinematicBloc::EndSpeech() {
  if (CKSrvSekensor* speech = CKSrvSekensor::Get()) speech->HandleMessage(kMsgSpeechStopNow, nullptr);
  // The key is needed to hide the text, so it is used before it is reset to -1.
  if (m_i32Subtitle >= 0)
    if (CManager2d* manager = Manager2d()) manager->ShowKeyedText(static_cast<std::uint32_t>(m_i32Subtitle), false);
  m_i32Subtitle = -1;
  m_pVideoSpeech = nullptr;
}

void CKPlayVideoCinematicBloc::Fade() {
  // Either a fade time of 0 or a missing effect turns the fade off.
  if (m_fFadeTime == 0.0f || !m_pFade) return;
  static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
  static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  m_pFade->SetActive(true);
  m_pFade->Start(kBlack, 1, 3, 1, kClear, m_fFadeTime, 1.0f);
}

void CKPlayVideoCinematicBloc::RefreshSubtitle() {
  if (m_i32Subtitle < 0) return;
  CManager2d* manager = Manager2d();
  if (!manager) return;
  // The text shows only while the sequence has a current text and subtitles are on. This is worked
  // out again each frame the speech runs, so a change of the subtitle option takes effect during
  // the video.
  const bool inBlock = m_pVideoSpeech && m_pVideoSpeech->GetCurrentText() != nullptr;
  manager->ShowKeyedText(static_cast<std::uint32_t>(m_i32Subtitle), inBlock && SubtitlesOn());
}

// Walks the scene's active list, so picture blocs that are not active are not told.
void CKPlayVideoCinematicBloc::TellPictures(bool videoPlays) {
  for (CKCinematicNode* node = m_pScene ? m_pScene->GetActiveHead() : nullptr; node; node = node->m_pNextActive)
    if (node->IsKindOf(CKDisplayPictureCinematicBloc::kTypeId))
      static_cast<CKDisplayPictureCinematicBloc*>(node)->SetVideoPlaying(videoPlays);
}

// Finds the video through m_i32Current, so it has to run before the index moves on. When nothing
// plays, the pictures are not told either.
void CKPlayVideoCinematicBloc::StopPlayingVideo() {
  if (CKVideo* video = GetPlayingVideo()) {
    video->Stop();
    TellPictures(false);
  }
}

void CKPlayVideoCinematicBloc::LeaveService() {
  CKSrvCinematic* service = CKSrvCinematic::Get();
  if (service && service->GetCurrentVideoSequence() == this) service->ClearVideoSequence();
}

// Moves the row on by one. With 2 videos the index goes from -1 to 0, then to 1; the next call
// finds 2 >= 2 and ends the bloc. An empty row ends on the first call, as 0 >= 0.
void CKPlayVideoCinematicBloc::NextVideo() {
  // First of all, while m_i32Subtitle still holds the key of the video being left; the new
  // sequence overwrites it further down.
  EndSpeech();
  if (static_cast<std::size_t>(m_i32Current + 1) >= m_Videos.size()) {
    // The last video has stopped itself: the pictures show again.
    if (m_i32Current >= 0) TellPictures(false);
    LeaveService();
    Fade();
    Finish();
    return;
  }
  StopPlayingVideo();
  Fade();
  ++m_i32Current;
  CKVideo* video = m_Videos[static_cast<std::size_t>(m_i32Current)];
  // Set before the speech starts, because the sequence reads its time through m_Time. An empty
  // slot gives time 0 and not playing, and the next Update moves on to the following video.
  m_Time.m_pVideo = video;
  if (video) {
    video->m_u32Flags |= kVideoPausesGame;
    video->Play(1, nullptr);
  }
  if (CKSrvCinematic* service = CKSrvCinematic::Get()) service->m_pPlayingVideoBloc = this;
  TellPictures(true);
  const std::int32_t index = m_Speeches[static_cast<std::size_t>(m_i32Current)];
  CKSrvSekensor* speech = CKSrvSekensor::Get();
  CKSekens* sequence = index >= 0 && speech ? speech->GetSekens(static_cast<std::uint32_t>(index)) : nullptr;
  if (sequence) {
    // The sequence is tied to the video's clock before Launch. It receives the address of the
    // member m_Time, so this bloc must outlive the sequence's use of it.
    sequence->SetExternalTime(true);
    sequence->SyncToVideo(&m_Time);
    speech->Launch(sequence);
    m_pVideoSpeech = sequence;
    m_i32Subtitle = static_cast<std::int32_t>(sequence->m_u32SubtitleKey);
  }
  // Sets the text's state at once instead of waiting for the next Update. Without a sequence
  // m_i32Subtitle is still -1 and nothing happens.
  RefreshSubtitle();
}

void CKPlayVideoCinematicBloc::Finish() {
  EndSpeech();
  CKCinematicBloc::Finish();
}

void CKPlayVideoCinematicBloc::Stop() {
  LeaveService();
  StopPlayingVideo();
  Fade();
  CKCinematicBloc::Finish();
  Finish();
}

void CKPlayVideoCinematicBloc::OnSceneStop() {
  LeaveService();
  CKCinematicBloc::OnSceneStop();
  StopPlayingVideo();
  EndSpeech();
}

// ---- display picture ----

std::int32_t CKDisplayPictureCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // Height comes before width in the record, while SetSize takes the width first. Reading stops at
  // the first field that fails.
  if (stream->ReadObjectRef(&m_pPicture) < 4 || stream->Read(m_au8Colour, 4) != 4 || !stream->ReadValue(&m_fHeight) ||
      !stream->ReadValue(&m_fWidth) || !stream->ReadValue(&m_fFadeTime) || !stream->ReadValue(&m_fHoldTime) ||
      !stream->ReadValue(&m_fGlideTime) || !stream->ReadValue(&m_afStart[0]) || !stream->ReadValue(&m_afStart[1]) ||
      !stream->ReadValue(&m_afEnd[0]) || !stream->ReadValue(&m_afEnd[1]) || !stream->ReadValue(&m_u8StartAlpha) ||
      !stream->ReadValue(&m_u8PeakAlpha) || !stream->ReadValue(&m_u8EndAlpha))
    return cinematic::RecordCut(stream, "picture");
  return 1;
}

std::int32_t CKDisplayPictureCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pPicture);
  stream->Write(m_au8Colour, 4);
  // The order of this list is the record's order and has to match the reads in Load.
  for (float value : {m_fHeight, m_fWidth, m_fFadeTime, m_fHoldTime, m_fGlideTime, m_afStart[0], m_afStart[1],
                      m_afEnd[0], m_afEnd[1]})
    stream->WriteValue(value);
  stream->WriteValue(m_u8StartAlpha);
  stream->WriteValue(m_u8PeakAlpha);
  stream->WriteValue(m_u8EndAlpha);
  return 1;
}

std::int32_t CKDisplayPictureCinematicBloc::Reset(std::uint32_t mode) {
  CKCinematicBloc::Reset(mode);
  if (mode == kModeLevel && m_pPicture) m_pPicture->Reset(mode);
  return 1;
}

// The picture's RGB comes from the record and its alpha from the running fade. While a video plays
// only the shown alpha is 0; m_au8Current is left alone, so the fade goes on unseen and the
// picture returns at the alpha it has reached by then.
void CKDisplayPictureCinematicBloc::ShowColour() {
  if (!m_pPicture) return;
  std::uint8_t colour[4] = {m_au8Colour[0], m_au8Colour[1], m_au8Colour[2], m_u8VideoPlays ? std::uint8_t{0} : m_au8Current[3]};
  m_pPicture->m_Quad.SetColour(cinematic::PackColour(colour));
}

// The test with Contains lets this be called when the picture was never added or is already gone.
void CKDisplayPictureCinematicBloc::RemovePicture() {
  CManager2d* manager = Manager2d();
  CScene2d* layer = manager ? manager->GetLayer(kLayerBack) : nullptr;
  if (layer && m_pPicture && layer->Contains(m_pPicture)) layer->RemoveChild(m_pPicture);
}

void CKDisplayPictureCinematicBloc::Activate() {
  BeginActivation();
  // Only the phase bits of the last run are cleared; kGlide and kHideAtEnd are settings and stay.
  m_u32Flags &= ~(kFadingDown | kHolding);
  m_u8VideoPlays = 0;
  m_fHeld = 0.0f;
  // The alpha travels up to the peak and down to the end.
  const float travel = std::fabs(2.0f * m_u8PeakAlpha - m_u8EndAlpha - m_u8StartAlpha);
  // One speed serves the way up and the way down, in full alpha ranges per second. Start 0, peak
  // 255, end 0 and a fade time of 2 give a travel of 510 and a speed of 510 / 2 / 255 = 1, so each
  // way takes one second. The hold time is not part of it.
  m_fColourSpeed = m_fFadeTime > 0.0f ? travel / m_fFadeTime / 255.0f : 0.0f;
  cinematic::SetColour(m_au8Colour, m_u8StartAlpha, m_au8Current, m_afCurrent);
  // Current and target colour share their RGB, so only the alpha differs and the distance in
  // StepColourToward is the plain alpha difference.
  std::copy(m_au8Colour, m_au8Colour + 3, m_au8Target);
  m_au8Target[3] = m_u8PeakAlpha;
  for (int axis = 0; axis < 2; ++axis) {
    // Units per second for each axis: from 0.2 to 0.8 in 3 seconds gives 0.2. With a glide time of
    // 0 the speed is unused, as GlideStep jumps.
    m_afGlideSpeed[axis] = m_fGlideTime > 0.0f ? (m_afEnd[axis] - m_afStart[axis]) / m_fGlideTime : 0.0f;
    m_afPoint[axis] = m_afStart[axis];
  }
  // The fade and glide values are ready by now, so without a picture the bloc still runs its full
  // time and finishes normally.
  if (!m_pPicture) return;
  m_pPicture->m_Quad.SetSize(m_fWidth, m_fHeight);
  m_pPicture->Show();
  ShowColour();
  m_pPicture->SetPosition(m_afPoint[0], m_afPoint[1]);
  CManager2d* manager = Manager2d();
  CScene2d* layer = manager ? manager->GetLayer(kLayerBack) : nullptr;
  // The picture may still be in the layer from an earlier run that did not hide it; the test
  // avoids adding it twice.
  if (layer && !layer->Contains(m_pPicture)) layer->AddChild(m_pPicture);
}

// Runs three phases: alpha to the peak, hold, alpha to the end. Neither phase bit is set on the
// way up, kHolding marks the wait and kFadingDown the way down. Answers false only once the end
// alpha is reached.
bool CKDisplayPictureCinematicBloc::FadeStep(float step) {
  if (m_u32Flags & kHolding) {
    m_fHeld += step;
    // A hold time of 0 ends the hold on its first frame. The alpha does not move on the frame that
    // ends the hold; the way down starts with the next one.
    if (m_fHoldTime == 0.0f || m_fHeld >= m_fHoldTime) {
      m_u32Flags |= kFadingDown;
      m_u32Flags &= ~kHolding;
    }
    return true;
  }
  // A fade time of 0 jumps to the target.
  const float allowed = m_fColourSpeed > 0.0f ? step * m_fColourSpeed * 255.0f : 1e9f;
  // With a speed of 1 and a step of 0.02 seconds, allowed is 5.1 alpha levels. StepColourToward
  // lands exactly on the target when it is nearer than that, which is what lets the byte
  // comparison below succeed.
  cinematic::StepColourToward(m_afCurrent, m_au8Current, m_au8Target, allowed);
  ShowColour();
  if (m_au8Current[3] != m_au8Target[3]) return true;
  if (m_u32Flags & kFadingDown) return false;
  // The peak is reached. The end alpha becomes the target already, but kHolding keeps it from
  // being approached until the hold is over.
  m_u32Flags |= kHolding;
  m_au8Target[3] = m_u8EndAlpha;
  return true;
}

// The distance is tested before moving, so a frame that moves the point answers true even if it
// arrives. With a glide time of 0 the first call jumps and the second answers false.
bool CKDisplayPictureCinematicBloc::GlideStep(float step) {
  const float dx = m_afEnd[0] - m_afPoint[0];
  const float dy = m_afEnd[1] - m_afPoint[1];
  // A glide time of 0 jumps to the end point.
  if (std::sqrt(dx * dx + dy * dy) <= 0.01f) return false;
  if (m_fGlideTime <= 0.0f) {
    m_afPoint[0] = m_afEnd[0];
    m_afPoint[1] = m_afEnd[1];
  } else {
    m_afPoint[0] += m_afGlideSpeed[0] * step;
    m_afPoint[1] += m_afGlideSpeed[1] * step;
  }
  if (m_pPicture) m_pPicture->SetPosition(m_afPoint[0], m_afPoint[1]);
  return true;
}

void CKDisplayPictureCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  const float step = FrameLength(frame);
  // Fade and glide are stepped separately before either result is tested, so both advance in the
  // same frame. The bloc lasts as long as the longer of the two.
  const bool fading = FadeStep(step);
  const bool gliding = (m_u32Flags & kGlide) && GlideStep(step);
  if (fading || gliding) return;
  if (m_u32Flags & kHideAtEnd) RemovePicture();
  Finish();
}

void CKDisplayPictureCinematicBloc::Stop() {
  CKCinematicBloc::Finish();
  if (m_u32Flags & kHideAtEnd) RemovePicture();
  Finish();
}

void CKDisplayPictureCinematicBloc::OnSceneStop() {
  CKCinematicBloc::OnSceneStop();
  if (m_u32Flags & kHideAtEnd) RemovePicture();
}

void CKDisplayPictureCinematicBloc::SetVideoPlaying(bool playing) {
  m_u8VideoPlays = playing ? 1 : 0;
  ShowColour();
}

// ---- flash screen ----

std::int32_t CKFlashUICinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8State) || stream->ReadObjectRef(&m_pSequence) < 4 ||
      stream->ReadObjectRef(&m_pScreen) < 4 || stream->ReadObjectRef(&m_pStartMessage) < 4 ||
      stream->ReadObjectRef(&m_pNext) < 4 || stream->ReadObjectRef(&m_pEndMessage) < 4 ||
      stream->ReadObjectRef(&m_pClose) < 4)
    return cinematic::RecordCut(stream, "flash screen");
  return 1;
}

std::int32_t CKFlashUICinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u8State);
  stream->WriteObjectRef(m_pSequence);
  stream->WriteObjectRef(m_pScreen);
  stream->WriteObjectRef(m_pStartMessage);
  stream->WriteObjectRef(m_pNext);
  stream->WriteObjectRef(m_pEndMessage);
  stream->WriteObjectRef(m_pClose);
  return 1;
}

// When the pass is not entered this answers 1 and resets nothing. A reference whose Follow answers
// false is set to null, and the rest of the class treats that as an absent element: without
// m_pNext the speech starts unasked, without m_pClose the screen closes by itself.
std::int32_t CKFlashUICinematicBloc::Reset(std::uint32_t mode) {
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  CKCinematicBloc::Reset(mode);
  if (mode != kModeLevel) return 1;
  const auto follow = [&](auto*& object, const char* field) {
    if (!pass.Follow(object, field, [&] { static_cast<CKObject*>(object)->Reset(mode); })) object = nullptr;
  };
  follow(m_pScreen, "screen");
  follow(m_pStartMessage, "start message");
  follow(m_pNext, "next element");
  follow(m_pEndMessage, "end message");
  follow(m_pClose, "close element");
  return 1;
}

std::int32_t CKFlashUICinematicBloc::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel && m_pScreen) m_pScreen->SetVisible(true);
  return 1;
}

void CKFlashUICinematicBloc::RefreshScreenSubtitles() {
  if (!m_pScreen) return;
  const bool subtitled = (m_u32Flags & kSubtitled) && !SubtitlesOn();
  if (subtitled) {
    m_pScreen->m_u32Flags |= kScreenSubtitled;
    m_pScreen->EnableHotSpots();
  } else {
    m_pScreen->m_u32Flags &= ~kScreenSubtitled;
  }
}

void CKFlashUICinematicBloc::Activate() {
  BeginActivation();
  if (!m_pScreen) return;
  m_u8State = kWaiting;
  m_pScreen->Start(true);
  RefreshScreenSubtitles();
  if (m_pStartMessage) m_pStartMessage->Send();
  // The map's state is noted before it is switched on, since Close gives that state back. Both
  // branches write the bit, because it may be left over from an earlier run.
  CKInput* input = Input();
  if (input && input->IsMapEnabled(kFlashMapContext))
    m_u32Flags |= kMapWasEnabled;
  else
    m_u32Flags &= ~kMapWasEnabled;
  if (input) input->SetMapEnabled(kFlashMapContext, true);
  m_u32Flags &= ~kLaunchPending;
}

// Moves the bloc on when the player's element reports in, with the payload telling which one. Only
// a listed bloc reacts, and this message is always answered with 0.
std::int32_t CKFlashUICinematicBloc::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kFlashIncomingMessage) return CKCinematicBloc::HandleMessage(messageId, payload);
  if (!IsListed()) return 0;
  // The null tests keep a message without payload from matching an element that is not set.
  const bool next = m_pNext && payload == m_pNext;
  const bool close = m_pClose && payload == m_pClose;
  if (m_u8State == kWaiting && next) {
    m_u8State = kSpeaking;
    // Only marks the speech as due; the next Update that passes WatchSpeech launches it.
    m_u32Flags |= kLaunchPending;
  } else if (m_u8State == kSpeaking && next) {
    // Finishes without Close, so the screen stays open, for instance for a following bloc that
    // uses it. The last branch does the same.
    Finish();
  } else if (m_u8State == kClosing && close) {
    Close(false);
    Finish();
  } else if (m_u8State == kClosing && next) {
    Finish();
  }
  return 0;
}

void CKFlashUICinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  RefreshScreenSubtitles();
  // Without a next element nobody could end the wait, so the speech starts at once.
  if (m_u8State == kWaiting && !m_pNext) {
    m_u8State = kSpeaking;
    m_u32Flags |= kLaunchPending;
  }
  if (m_u8State == kSpeaking) {
    CKSrvSekensor* speech = CKSrvSekensor::Get();
    if (m_u32Flags & kLaunchPending) {
      // Cleared before the launch so that the sequence is launched once, not every frame.
      m_u32Flags &= ~kLaunchPending;
      if (m_pSequence) {
        m_pSequence->m_u32Flags |= CKSekens::kFlagBlocLaunched;
        if (m_u32Flags & kSubtitled)
          m_pSequence->m_u32Flags |= CKSekens::kFlagSubtitlesFollow;
        else
          m_pSequence->m_u32Flags &= ~CKSekens::kFlagSubtitlesFollow;
        if (speech) speech->Launch(m_pSequence);
      }
    }
    // Also true straight after a launch that left the sequence idle, and when the bloc has no
    // speech at all. If the service is playing something else, the bloc ends with the screen left
    // open; otherwise it sends the end message and goes to kClosing.
    if (!m_pSequence || m_pSequence->IsIdle()) {
      if (speech && speech->IsPlaying()) {
        Finish();
      } else {
        m_u8State = kClosing;
        if (m_pEndMessage) m_pEndMessage->Send();
      }
    }
    // The closing step waits for a later Update, even when the state has just become kClosing.
    return;
  }
  if (m_u8State == kClosing && !m_pClose) {
    Close(false);
    Finish();
  }
}

void CKFlashUICinematicBloc::Close(bool forced) {
  // Activate leaves the input map alone when there is no screen, so there is no state to give back
  // here.
  if (!m_pScreen) return;
  // The search covers the active blocs of all running scenes. This bloc may still be in its list,
  // hence the comparison with this.
  if (!forced) {
    CKSrvCinematic* service = CKSrvCinematic::Get();
    if (service)
      for (CKCinematicScene* scene : service->GetScenes()) {
        if (!scene || !scene->IsRunning()) continue;
        for (CKCinematicNode* node = scene->GetActiveHead(); node; node = node->m_pNextActive)
          if (node != this && node->IsKindOf(kTypeId) &&
              static_cast<CKFlashUICinematicBloc*>(node)->m_pScreen == m_pScreen)
            return;
      }
  }
  m_pScreen->Stop(true);
  if (CKInput* input = Input()) input->SetMapEnabled(kFlashMapContext, (m_u32Flags & kMapWasEnabled) != 0);
}

// Does not finish the bloc. It goes to kClosing, and then either the close or next element in
// HandleMessage or, without a close element, the next Update ends it.
void CKFlashUICinematicBloc::Stop() {
  m_u8State = kClosing;
  if (m_pEndMessage) m_pEndMessage->Send();
  if (CKSrvSekensor* speech = CKSrvSekensor::Get())
    if (m_pSequence) speech->Stop(m_pSequence);
}

void CKFlashUICinematicBloc::OnSceneStop() {
  CKCinematicBloc::OnSceneStop();
  // Forced, so the screen is stopped even if another running bloc shares it.
  Close(true);
  if (CKSrvSekensor* speech = CKSrvSekensor::Get())
    if (m_pSequence) speech->Stop(m_pSequence);
}

void CKFlashUICinematicBloc::Pause() {
  if (!m_pScreen) return;
  m_pScreen->m_u32Flags |= kScreenSubtitled;
  m_pScreen->EnableHotSpots();
  m_pScreen->Pause();
}

void CKFlashUICinematicBloc::Resume() {
  if (!m_pScreen) return;
  m_pScreen->Resume();
  // Pause sets kScreenSubtitled whatever the settings are, so the flag is worked out afresh here.
  RefreshScreenSubtitles();
}

// ---- speech ----

std::int32_t CKSekensorCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pSequence) < 4) return cinematic::RecordCut(stream, "speech");
  return 1;
}

std::int32_t CKSekensorCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode == kModeLevel) stream->WriteObjectRef(m_pSequence);
  return 1;
}

// Needs a sequence: both callers test m_pSequence first. A sequence still idle after the launch
// counts as not accepted.
void CKSekensorCinematicBloc::Launch() {
  if (CKSrvSekensor* speech = CKSrvSekensor::Get()) speech->Launch(m_pSequence);
  if (!m_pSequence->IsIdle())
    m_u32Flags |= kAccepted;
  else
    m_u32Flags &= ~kAccepted;
}

void CKSekensorCinematicBloc::Activate() {
  BeginActivation();
  if (!m_pSequence) {
    Finish();
    return;
  }
  Launch();
}

void CKSekensorCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech() || !m_pSequence) return;
  // Tried again each frame until the sequence runs. Without this bit, a sequence that never
  // started would look like one already over, since both are idle.
  if (!(m_u32Flags & kAccepted)) {
    Launch();
    return;
  }
  if (m_pSequence->IsIdle()) Finish();
}

void CKSekensorCinematicBloc::Stop() {
  CKCinematicBloc::Finish();
  if (CKSrvSekensor* speech = CKSrvSekensor::Get())
    if (m_pSequence) speech->RequestStop(m_pSequence);
  Finish();
}

void CKSekensorCinematicBloc::OnSceneStop() {
  CKCinematicBloc::OnSceneStop();
  if (CKSrvSekensor* speech = CKSrvSekensor::Get())
    if (m_pSequence) speech->Stop(m_pSequence);
}

// ---- registration ----

void RegisterCameraMediaBlocs() {
  RegisterClass<CKManageCameraCinematicBloc>(1, "CKManageCameraCinematicBloc");
  RegisterClass<CKPlayAnimCinematicBloc>(1, "CKPlayAnimCinematicBloc");
  RegisterClass<CKPlaySoundCinematicBloc>(1, "CKPlaySoundCinematicBloc");
  RegisterClass<CKPlayVideoCinematicBloc>(1, "CKPlayVideoCinematicBloc");
  RegisterClass<CKDisplayPictureCinematicBloc>(1, "CKDisplayPictureCinematicBloc");
  RegisterClass<CKFlashUICinematicBloc>(1, "CKFlashUICinematicBloc");
  RegisterClass<CKSekensorCinematicBloc>(1, "CKSekensorCinematicBloc");
}
