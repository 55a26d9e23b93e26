#include "audio/srv_music.h"

#include <new>

#include "audio/sound_manager.h"
#include "audio/stream_manager.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"

namespace {

constexpr char kMusicLog[] = "music";

CKStreamManager* MusicStreams() {
  CKSoundManager* manager = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
  return manager ? manager->GetStreamManager() : nullptr;
}

CKStreamGroup* MusicGroup() {
  CKStreamManager* streams = MusicStreams();
  return streams ? streams->FindGroup("Musics") : nullptr;
}

float MusicNow() {
  CKSrvMusic* service = CKSrvMusic::Get();
  if (service) return service->Now();
  CKGameClock* clock = GetGameClock();
  return clock && clock->GetClock() ? clock->GetClock()->GetGameTime() : 0.0f;
}

}  // namespace

// ---- track and play list --------------------------------------------------------------------------

float CKMusicTrack::GetPlayTime() const {
  if (!m_pStream) return 0.0f;
  std::int32_t marker = -1;
  float time = 0.0f;
  m_pStream->GetPosition(&marker, &time);
  return time;
}

CKMusicTrack::~CKMusicTrack() { delete m_pCopy; }

CKStreamObject* CKMusicTrack::TakeFreeStream() {
  if (!m_pStream) return nullptr;
  if (!m_pStream->m_pGroup) return m_pStream;
  if (!m_pOther) {
    const CKStreamObject* from = m_pStream;
    m_pCopy = new CKStreamObject();  // null without memory
    if (!m_pCopy) return nullptr;
    m_pCopy->m_pWave = from->m_pWave;
    m_pCopy->m_fFadeIn = from->m_fFadeIn;
    m_pCopy->m_fFadeOut = from->m_fFadeOut;
    m_pCopy->m_fUnread = from->m_fUnread;
    m_pCopy->m_fRate = from->m_fRate;
    m_pCopy->m_u8Loop = from->m_u8Loop;
    m_pCopy->m_fVolume = from->m_fVolume;
    m_pCopy->SetVolumeNow(from->m_fVolume);
    m_pOther = m_pCopy;
  }
  if (m_pOther->m_pGroup) return nullptr;
  CKStreamObject* const free = m_pOther;
  m_pOther = m_pStream;
  m_pStream = free;
  return free;
}

CKMusicPlayList::~CKMusicPlayList() { FreeTracks(); }

void CKMusicPlayList::FreeTracks() {
  if (m_pTracks) {
    for (std::uint32_t i = m_u8TrackCount; i > 0; --i) m_pTracks[i - 1].~CKMusicTrack();
    FreeMemory(m_pTracks);
  }
  FreeMemory(m_pOrder);
  m_pTracks = nullptr;
  m_pOrder = nullptr;
  m_u8TrackCount = 0;
}

std::int32_t CKMusicPlayList::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  FreeTracks();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kMusicLog, "play list record cut off at offset %d", stream->Tell());
    return 0;
  }
  // Each track is at least a reference word and a use count.
  if (stream->GetRemaining() < static_cast<std::int32_t>(count) * 8) {
    PC_LOG(Warn, kMusicLog, "play list of %u tracks longer than its file at offset %d", count, stream->Tell());
    return 0;
  }
  if (count > 0) {
    m_pTracks = static_cast<CKMusicTrack*>(AllocMemory(sizeof(CKMusicTrack) * count));
    m_pOrder = static_cast<std::uint8_t*>(AllocMemory(count));
    if (!m_pTracks || !m_pOrder) {
      PC_LOG(Warn, kMusicLog, "no memory for a play list of %u tracks", count);
      FreeMemory(m_pTracks);
      FreeMemory(m_pOrder);
      m_pTracks = nullptr;
      m_pOrder = nullptr;
      return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) new (&m_pTracks[i]) CKMusicTrack();
    m_u8TrackCount = count;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    stream->ReadObjectRef(&m_pTracks[i].m_pStream);
    stream->ReadValue(&m_pTracks[i].m_u32UseCount);
  }
  if (!stream->ReadValue(&m_u32Value1) || !stream->ReadValue(&m_u32StopValue) || !stream->ReadValue(&m_u8Priority) ||
      !stream->ReadValue(&m_u8LoopStart) || !stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&m_u8Resumable)) {
    PC_LOG(Warn, kMusicLog, "play list record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (m_u8LoopStart >= count && count > 0) {
    PC_LOG(Warn, kMusicLog, "play list loop start %u past its %u tracks; looping from 0", m_u8LoopStart, count);
    m_u8LoopStart = 0;
  }
  m_u8Position = kNone;
  m_u8CurrentTrack = kNone;
  m_pPrepared = nullptr;
  BuildOrder();
  return 1;
}

void CKMusicPlayList::BuildOrder() {
  const std::uint32_t count = m_u8TrackCount;
  if (count == 0) return;
  if (!(m_u8Flags & kFlagShuffle)) {
    for (std::uint32_t i = 0; i < count; ++i) m_pOrder[i] = static_cast<std::uint8_t>(i);
    return;
  }
  std::uint8_t work[256];
  for (std::uint32_t i = 0; i < count; ++i) work[i] = static_cast<std::uint8_t>(i);
  std::uint32_t remaining = count;
  for (std::uint32_t p = 0; p + 1 < count; ++p) {
    const std::uint32_t at = (remaining * static_cast<std::uint32_t>(RandomInt())) >> 15;
    m_pOrder[p] = work[at];
    for (std::uint32_t k = at; k + 1 < remaining; ++k) work[k] = work[k + 1];
    --remaining;
  }
  m_pOrder[count - 1] = work[0];
}

std::int32_t CKMusicPlayList::HandleMessage(std::uint16_t messageId, void* payload) {
  CKSrvMusic* service = CKSrvMusic::Get();
  if (messageId == kMsgPlay) {
    if (service) service->PlayPlayList(this, 0);
    return 0;
  }
  if (messageId == kMsgStop) {
    if (service) service->StopPlayList(this);
    return 0;
  }
  return CKObject::HandleMessage(messageId, payload);
}

void CKMusicPlayList::ReleaseData() { FreeTracks(); }

void CKMusicPlayList::Start() {
  if (m_u8TrackCount == 0) return;
  m_u8Position = 0;
  m_u8CurrentTrack = kNone;
  m_pPrepared = nullptr;
  PlayPosition(0, false);
}

void CKMusicPlayList::PlayPosition(std::uint8_t position, bool prepared) {
  CKStreamObject* ahead = m_pPrepared;
  m_pPrepared = nullptr;
  const std::uint8_t track = m_pOrder[position];
  if (track == m_u8CurrentTrack) return;
  if (m_u8CurrentTrack != kNone && m_pTracks[m_u8CurrentTrack].m_pStream)
    m_pTracks[m_u8CurrentTrack].m_pStream->Stop(true);
  m_u8CurrentTrack = track;
  // A track played afresh whose stream a player still holds (stopped a moment
  // ago, fading out: a one-track list played again as it ends) plays on its
  // second stream object: on the held one it would read the old play's
  // position, near its end, and the list would end it at once, again each frame.
  const bool resumes = prepared && ahead == m_pTracks[track].m_pStream;
  CKStreamObject* stream = resumes ? m_pTracks[track].m_pStream : m_pTracks[track].TakeFreeStream();
  if (!stream) stream = m_pTracks[track].m_pStream;
  // A stream started ahead for another track would hold a player for ever.
  if (ahead && ahead != stream) ahead->Stop(false);
  if (stream) {
    if (Loops() && position + 1u == m_u8TrackCount && m_u8LoopStart == position) stream->m_u8Loop = 1;
    // A prepared stream that no group holds any more (its file failed to open) plays afresh.
    if (prepared && ahead == stream && stream->m_pGroup) {
      stream->Resume();
    } else {
      stream->Play(MusicGroup(), true);
    }
  }
  m_fStartTime = MusicNow();
  m_bTrackReported = false;
  m_fLastReported = 0.0f;
}

// How long the current track has played: its stream's playing position while
// the stream reports one (what is heard); a track that reported one and reports
// none any more has ended; before its stream runs, the game clock since the
// track started. The game clock alone would leave a gap after each track when
// frames are long: its step is bounded, so it runs slower than the sound.
float CKMusicPlayList::Played(float reported, float duration) {
  if (reported > 0.0f) {
    m_bTrackReported = true;
    return reported;
  }
  if (m_bTrackReported) return duration;
  return MusicNow() - m_fStartTime;
}

void CKMusicPlayList::Update(CKClock* frame) {
  (void)frame;
  if (m_u8CurrentTrack == kNone) return;
  CKSrvMusic* service = CKSrvMusic::Get();
  if (service && service->IsMusicCut()) {
    m_fStartTime = MusicNow();
    return;
  }
  CKStreamObject* stream = m_pTracks[m_u8CurrentTrack].m_pStream;
  if (!stream) return;
  const float duration = stream->GetDuration();
  std::int32_t marker = -1;
  float time = 0.0f;
  stream->GetPosition(&marker, &time);
  // The next track is opened ahead and held paused, with or without a fade-out:
  // opened at its turn it would take a few frames, which at a low frame rate is
  // longer than the fade-out and leaves a gap. A track whose stream is still
  // held (the track before, fading out) is prepared on its second stream
  // object at once: waiting for the fade-out to end and then for the open left
  // too little of a short track at two frames a second. Nothing is prepared
  // while the current stream reports no playing position (not open yet, or its
  // file failed: its time left is unknown).
  if (!m_pPrepared && time > 0.0f && duration - time < kPrepareAhead) {
    std::uint8_t next = kNone;
    if (m_u8Position + 1u < m_u8TrackCount) {
      next = m_pOrder[m_u8Position + 1];
    } else if (Loops() && m_pOrder[m_u8LoopStart] != m_u8CurrentTrack) {
      next = m_pOrder[m_u8LoopStart];
    }
    CKStreamObject* ahead = next != kNone && next != m_u8CurrentTrack ? m_pTracks[next].TakeFreeStream() : nullptr;
    if (ahead) {
      m_pPrepared = ahead;
      m_pPrepared->Play(MusicGroup(), true);
      m_pPrepared->Pause();
    }
  }
  // The next frame looks again only as far on as the stream ran since this
  // one: a track that would reach its end before then hands over now (at two
  // frames a second the stream runs half a second between two looks, longer
  // than the fade-out, and the handover came after the track had ended).
  float untilNextLook = 0.0f;
  if (time > 0.0f && m_fLastReported > 0.0f && time > m_fLastReported) untilNextLook = time - m_fLastReported;
  m_fLastReported = time;
  if (Played(time, duration) + untilNextLook < duration - stream->m_fFadeOut) return;
  if (m_u8TrackCount == 1 && !Loops()) {
    if (service) service->StopPlayList(this);
    return;
  }
  const bool prepared = m_pPrepared != nullptr;
  if (m_u8Position + 1u < m_u8TrackCount) {
    m_u8Position = static_cast<std::uint8_t>(m_u8Position + 1);
    PlayPosition(m_u8Position, prepared);
  } else if (Loops()) {
    m_u8Position = m_u8LoopStart;
    if (m_pOrder[m_u8LoopStart] == m_u8CurrentTrack) {
      // The stream loops by itself: the next pass is one duration away.
      m_fStartTime = MusicNow();
      m_bTrackReported = false;
      m_fLastReported = 0.0f;
    } else {
      PlayPosition(m_u8Position, prepared);
    }
  } else if (service) {
    service->StopPlayList(this);
  }
}

void CKMusicPlayList::StopCurrent(bool fade) {
  if (m_u8CurrentTrack == kNone) return;
  if (CKStreamObject* stream = m_pTracks[m_u8CurrentTrack].m_pStream) {
    stream->m_u32StopValue = fade ? m_u32StopValue : 0;
    stream->Stop(fade);
  }
  if (m_pPrepared) m_pPrepared->Stop(false);
  m_pPrepared = nullptr;
  m_u8CurrentTrack = kNone;
}

void CKMusicPlayList::Resume() {
  if (m_u8CurrentTrack != kNone) m_fStartTime = MusicNow();
}

// ---- service --------------------------------------------------------------------------------------

CKSrvMusic::CKSrvMusic() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvMusic = this;
}

CKSrvMusic::~CKSrvMusic() {
  ReleaseData();
  if (g_pYellowPages && g_pYellowPages->m_pSrvMusic == this) g_pYellowPages->m_pSrvMusic = nullptr;
}

CKSrvMusic* CKSrvMusic::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvMusic : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvMusic*>(service) : nullptr;
}

void CKSrvMusic::ReleaseData() {
  FreeMemory(m_ppPlayLists);
  FreeMemory(m_ppRemembered);
  FreeMemory(m_ppDetectors);
  m_ppPlayLists = nullptr;
  m_ppRemembered = nullptr;
  m_ppDetectors = nullptr;
  m_u32PlayListCount = 0;
  m_u32DetectorCount = 0;
  m_u8Levels = 0;
  m_pCurrent = nullptr;
  m_pPending = nullptr;
}

bool CKSrvMusic::AllocateRemembered() {
  FreeMemory(m_ppRemembered);
  m_ppRemembered = nullptr;
  if (m_u8Levels == 0) return true;
  m_ppRemembered = static_cast<CKMusicPlayList**>(AllocZeroedMemory(m_u8Levels, sizeof(CKMusicPlayList*)));
  return m_ppRemembered != nullptr;
}

std::int32_t CKSrvMusic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) {
    if (!stream->ReadValue(&m_u8GameByte)) {
      PC_LOG(Warn, kMusicLog, "music service game record cut off");
      return 0;
    }
    return 1;
  }
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kMusicLog, "music service record: bad play list count");
    return 0;
  }
  if (count > 0) {
    m_ppPlayLists = static_cast<CKMusicPlayList**>(AllocZeroedMemory(count, sizeof(CKMusicPlayList*)));
    if (!m_ppPlayLists) return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) stream->ReadObjectRef(&m_ppPlayLists[i]);
  m_u32PlayListCount = count;
  std::uint32_t detectors = 0;
  if (!stream->ReadValue(&m_u8Levels) || !stream->ReadCount(&detectors, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kMusicLog, "music service record: bad priority levels or detector count");
    return 0;
  }
  if (detectors > 0) {
    m_ppDetectors = static_cast<CKDetectorMusic**>(AllocZeroedMemory(detectors, sizeof(CKDetectorMusic*)));
    if (!m_ppDetectors) return 0;
  }
  for (std::uint32_t i = 0; i < detectors; ++i) stream->ReadObjectRef(&m_ppDetectors[i]);
  m_u32DetectorCount = detectors;
  if (!AllocateRemembered()) return 0;
  m_pCurrent = nullptr;
  m_pPending = nullptr;
  return 1;
}

bool CKSrvMusic::Setup(CKMusicPlayList* const* lists, std::uint32_t count, std::uint8_t levels,
                       CKDetectorMusic* const* detectors, std::uint32_t detectorCount) {
  ReleaseData();
  m_ppPlayLists = static_cast<CKMusicPlayList**>(AllocZeroedMemory(count ? count : 1, sizeof(CKMusicPlayList*)));
  m_ppDetectors =
      static_cast<CKDetectorMusic**>(AllocZeroedMemory(detectorCount ? detectorCount : 1, sizeof(CKDetectorMusic*)));
  m_u8Levels = levels;
  if (!m_ppPlayLists || !m_ppDetectors || !AllocateRemembered()) return false;
  for (std::uint32_t i = 0; i < count; ++i) m_ppPlayLists[i] = lists[i];
  for (std::uint32_t i = 0; i < detectorCount; ++i) m_ppDetectors[i] = detectors[i];
  m_u32PlayListCount = count;
  m_u32DetectorCount = detectorCount;
  return true;
}

std::int32_t CKSrvMusic::AfterLoad(std::uint32_t mode) {
  if (mode == kModeGameFile) {
    if (CKStreamGroup* group = MusicGroup()) group->SetPlayerCount(kMusicPlayers);
  }
  m_u8Ready = 1;
  return 1;
}

std::int32_t CKSrvMusic::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgForget) {
    ClearRemembered();
    return 0;
  }
  return CKService::HandleMessage(messageId, payload);
}

void CKSrvMusic::ClearRemembered() {
  for (std::uint32_t i = 0; i < m_u8Levels && m_ppRemembered; ++i) m_ppRemembered[i] = nullptr;
}

void CKSrvMusic::ForgetAll() {
  m_pCurrent = nullptr;
  m_pPending = nullptr;
  ClearRemembered();
}

void CKSrvMusic::OnStart() { ForgetAll(); }

void CKSrvMusic::OnRestart() {
  if (m_pCurrent) m_pCurrent->StopCurrent(false);
  ForgetAll();
}

// The level stops: its music stops at once; the list stays current.
bool CKSrvMusic::OnStop() {
  if (m_pCurrent) m_pCurrent->StopCurrent(false);
  return true;
}

void CKSrvMusic::Resume() {
  if (m_pCurrent) m_pCurrent->Resume();
}

bool CKSrvMusic::IsMusicCut() const {
  CKStreamManager* streams = MusicStreams();
  return streams && streams->IsMusicCut();
}

float CKSrvMusic::Now() const {
  CKGameClock* clock = GetGameClock();
  return clock && clock->GetClock() ? clock->GetClock()->GetGameTime() : m_fLastFrameTime;
}

void CKSrvMusic::PlayPlayList(CKMusicPlayList* list, std::uint8_t clearFlag) {
  if (!list) return;
  const std::uint32_t q = list->GetPriority();
  if (q >= m_u8Levels) {
    PC_LOG(Warn, kMusicLog, "play list of priority %u refused: the service has %u priority levels", q, m_u8Levels);
    return;
  }
  if (IsMusicCut()) {
    if (!m_pPending || m_pPending->GetPriority() <= q) m_pPending = list;
    return;
  }
  if (list == m_pCurrent) return;
  if (!m_u8Ready) {
    if (list->IsResumable()) m_ppRemembered[q] = list;
    return;
  }
  const std::uint32_t c = m_pCurrent ? m_pCurrent->GetPriority() : 0;
  if (q < c) {
    if (list->IsResumable()) m_ppRemembered[q] = list;
    return;
  }
  if (m_pCurrent) {
    m_pCurrent->StopCurrent(true);
    if (c < q) m_ppRemembered[c] = m_pCurrent->IsResumable() ? m_pCurrent : nullptr;
  }
  m_pCurrent = list;
  list->Start();
  if (clearFlag)
    for (std::uint32_t i = 0; i <= q; ++i) m_ppRemembered[i] = nullptr;
}

void CKSrvMusic::ResumeBelow(std::uint32_t level) {
  for (std::uint32_t k = level; k > 0; --k) {
    CKMusicPlayList* list = m_ppRemembered[k - 1];
    if (!list) continue;
    m_ppRemembered[k - 1] = nullptr;
    m_pCurrent = list;
    list->Start();
    return;
  }
}

void CKSrvMusic::StopPlayList(CKMusicPlayList* list) {
  if (!list || IsMusicCut()) return;
  const std::uint32_t q = list->GetPriority();
  if (list == m_pCurrent) {
    list->StopCurrent(true);
    m_pCurrent = nullptr;
    if (q > 0 && q < m_u8Levels) ResumeBelow(q);
    return;
  }
  if (q < m_u8Levels && m_ppRemembered[q] == list) m_ppRemembered[q] = nullptr;
}

void CKSrvMusic::StopPriority(std::uint32_t level, std::uint8_t allBelow) {
  if (IsMusicCut()) return;
  if (m_pCurrent) {
    const std::uint32_t c = m_pCurrent->GetPriority();
    if (c == level || (c < level && allBelow)) {
      m_pCurrent->StopCurrent(true);
      m_pCurrent = nullptr;
      if (c == level && c > 0 && !allBelow) {
        ResumeBelow(c);
        return;
      }
    }
  }
  if (level >= m_u8Levels) {
    PC_LOG(Warn, kMusicLog, "stop of priority %u refused: the service has %u priority levels", level, m_u8Levels);
    return;
  }
  m_ppRemembered[level] = nullptr;
  if (allBelow)
    for (std::uint32_t i = 0; i < level; ++i) m_ppRemembered[i] = nullptr;
}

void CKSrvMusic::Update(CKClock* frame) {
  if (!frame || frame->GetMode() != kClockRunning) return;
  m_fLastFrameTime = frame->GetGameTime();
  m_u8DetectorActed = 0;
  if (m_pPending && !IsMusicCut()) {
    CKMusicPlayList* pending = m_pPending;
    m_pPending = nullptr;
    PlayPlayList(pending, 0);
  }
  if (m_u8Ready && m_pCurrent) m_pCurrent->Update(frame);
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  const std::int64_t sector = level ? level->GetCurrentSector() : -1;
  for (std::uint32_t i = 0; i < m_u32DetectorCount && !m_u8DetectorActed; ++i) {
    CKDetectorMusic* detector = m_ppDetectors[i];
    if (!detector) continue;
    if (detector->GetSector() != 0 && static_cast<std::int64_t>(detector->GetSector()) != sector) continue;
    detector->Detect();
  }
}
