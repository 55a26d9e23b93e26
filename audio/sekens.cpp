/*
 * Plays spoken sequences, lists of elements in which blocks carry a duration and a subtitle text.
 * The service keeps three slots, current, queued and pending: Launch fills them, and Update
 * advances the current sequence or, without one, the pending one, then acts on its answer. Within
 * a sequence, Start picks a line, StartElement sets its timing, stream and subtitle, Advance
 * decides when it is over and End closes the run. Streams borrow the service's wave, so Init must
 * come before the sequences' AfterLoad. The launcher component passes calls on by index.
 */
#include "audio/sekens.h"

#include <cstdio>
#include <cstring>

#include "audio/sound_manager.h"
#include "audio/stream_manager.h"
#include "core/runtime/clock.h"
#include "core/io/file_manager.h"
#include "core/game/game_level.h"
#include "core/game/game_manager.h"
#include "core/game/game_structure.h"
#include "core/world/level.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr char kSpeechLog[] = "speech";
constexpr char16_t kEmptyText[] = u"";

CKSoundManager* SpeechSoundManager() { return g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr; }

CKStreamGroup* SpeechGroup(const char* name) {
  CKSoundManager* manager = SpeechSoundManager();
  return manager ? manager->GetStreamManager()->FindGroup(name) : nullptr;
}

CManager2d* SpeechLayer() { return g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr; }

// Asks the service first, so code running inside Update gets the time of the frame being
// processed. Without a service the game clock answers, and without a clock the time is 0.
float SpeechNow() {
  CKSrvSekensor* service = CKSrvSekensor::Get();
  if (service) return service->Now();
  CKGameClock* clock = GetGameClock();
  return clock && clock->GetClock() ? clock->GetClock()->GetGameTime() : 0.0f;
}

// Arrays of this file grow by a fixed step.
template <class T>
bool GrowTo(T** data, std::uint32_t* capacity, std::uint32_t needed, std::uint32_t step) {
  if (needed <= *capacity) return true;
  // Rounds up to whole steps, so step must not be 0: needed 11 with step 10 gives (11 + 9) / 10 *
  // 10 = 20.
  const std::uint32_t grown = (needed + step - 1) / step * step;
  void* block = ReallocMemory(*data, sizeof(T) * grown);
  // Pointer and capacity change only after the reallocation has succeeded, so a false answer
  // leaves the caller's pair as it was.
  if (!block) return false;
  *data = static_cast<T*>(block);
  *capacity = grown;
  return true;
}

bool IsBlock(CKSekensElement* element) { return element && element->IsKindOf(CKSekensBlock::kTypeId); }

}  // namespace

// ---- elements -------------------------------------------------------------------------------------

std::int32_t CKSekensElement::Load(CKStream* stream, std::uint32_t mode) {
  // Element data belongs to the level pass. Other modes succeed without reading, which keeps the
  // stream position intact for whoever reads next.
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fDuration)) {
    PC_LOG(Warn, kSpeechLog, "speech element record cut off at offset %d", stream->Tell());
    return 0;
  }
  CKBase* object = nullptr;
  stream->ReadObjectRef(&object);
  // A reference to anything other than a CKObject becomes null here, since the cast itself checks
  // nothing.
  m_pObject = object && object->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(object) : nullptr;
  return 1;
}

std::int32_t CKSekensBlock::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The element part comes first in the record, so it has to be read before the block's own fields
  // or they would be taken from the wrong offset.
  if (!CKSekensElement::Load(stream, mode)) return 0;
  stream->ReadObjectRef(&m_pText);
  if (!stream->ReadValue(&m_fRemaining) || !stream->ReadValue(&m_u8CutPoint) || !stream->ReadValue(&m_u8Line)) {
    PC_LOG(Warn, kSpeechLog, "speech block record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

// ---- sequence -------------------------------------------------------------------------------------

CKSekens::CKSekens() = default;

// The sequence owns its stream and its arrays but not the elements: ReleaseData frees the table of
// pointers and leaves the objects alone.
CKSekens::~CKSekens() {
  ReleaseData();
  delete m_pStream;
}

void CKSekens::FreeLocalisation() {
  FreeMemory(m_pStartOffsets);
  FreeMemory(m_pVolumes);
  FreeMemory(m_pMarkerOffsets);
  m_pStartOffsets = nullptr;
  m_pVolumes = nullptr;
  m_pMarkerOffsets = nullptr;
  // The count must drop together with the arrays, because the three getters test nothing but this
  // count before they index.
  m_u8LocCount = 0;
  m_u8HasSpeech = 0;
}

void CKSekens::ReleaseData() {
  FreeMemory(m_ppElements);
  FreeMemory(m_pPool);
  m_ppElements = nullptr;
  m_pPool = nullptr;
  m_u32ElementCount = 0;
  m_u32PoolCount = 0;
  m_u32PoolCapacity = 0;
  FreeLocalisation();
}

// Data arrives in two passes. The level pass gives the elements, flags, events and choice mode;
// the localisation pass gives the start offset, volume and marker offset of each element. Either
// answers 0 on a short record.
std::int32_t CKSekens::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) {
    std::uint32_t count = 0;
    if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
      PC_LOG(Warn, kSpeechLog, "speech sequence: bad element count");
      return 0;
    }
    FreeMemory(m_ppElements);
    m_ppElements = nullptr;
    // The count stays 0 until the table has been filled, so a failed allocation does not leave a
    // count standing over a null table.
    m_u32ElementCount = 0;
    std::uint32_t capacity = 0;
    if (count > 0 && !GrowTo(&m_ppElements, &capacity, count, 10)) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      m_ppElements[i] = nullptr;
      CKBase* element = nullptr;
      stream->ReadObjectRef(&element, CKSekensElement::kTypeId);
      m_ppElements[i] = static_cast<CKSekensElement*>(element);
    }
    m_u32ElementCount = count;
    std::uint8_t bits[4] = {};
    if (!stream->ReadValue(&m_u32SubtitleKey) || stream->Read(bits, 4) != 4 || !stream->ReadValue(&m_u32RepeatIndex) ||
        !stream->ReadValue(&m_u32SilenceIndex)) {
      PC_LOG(Warn, kSpeechLog, "speech sequence record cut off at offset %d", stream->Tell());
      return 0;
    }
    // Maps the four file bytes, in this order, to flag bits. A nonzero byte sets its bit and a
    // zero clears it; the other bits of m_u32Flags keep their value.
    const std::uint32_t fileBits[4] = {kFlagSkippable, kFlagCuttable, kFlagPlayOnce, kFlagInterrupt};
    for (std::uint32_t i = 0; i < 4; ++i) m_u32Flags = bits[i] ? (m_u32Flags | fileBits[i]) : (m_u32Flags & ~fileBits[i]);
    if (!m_EndEvents.Load(stream, mode) || !m_StartEvents.Load(stream, mode)) return 0;
    if (!stream->ReadValue(&m_u32ChoiceMode) || m_SpeakerId.Read(stream) != 16) {
      PC_LOG(Warn, kSpeechLog, "speech sequence record cut off at offset %d", stream->Tell());
      return 0;
    }
    if (m_u32ChoiceMode > 2) {
      PC_LOG(Warn, kSpeechLog, "speech sequence: choice mode %u read as 0", m_u32ChoiceMode);
      m_u32ChoiceMode = 0;
    }
    return 1;
  }
  if (mode == kModeLevelLoc) {
    FreeLocalisation();
    std::uint8_t count = 0;
    // An entry takes 9 bytes, two floats and one marker byte, and the marker base adds 4: three
    // entries need 3 * 9 + 4 = 31 bytes. This test up front is why the reads further down don't
    // check their results.
    if (!stream->ReadValue(&count) || !stream->ReadValue(&m_u8HasSpeech) ||
        stream->GetRemaining() < static_cast<std::int32_t>(count) * 9 + 4) {
      PC_LOG(Warn, kSpeechLog, "speech localisation record cut off at offset %d", stream->Tell());
      return 0;
    }
    if (count > 0) {
      m_pStartOffsets = static_cast<float*>(AllocMemory(sizeof(float) * count));
      m_pVolumes = static_cast<float*>(AllocMemory(sizeof(float) * count));
      m_pMarkerOffsets = static_cast<std::uint8_t*>(AllocMemory(count));
      if (!m_pStartOffsets || !m_pVolumes || !m_pMarkerOffsets) {
        FreeLocalisation();
        return 0;
      }
    }
    m_u8LocCount = count;
    // The record holds whole arrays one after another rather than entry by entry, so these loops
    // cannot be merged into one.
    for (std::uint32_t i = 0; i < count; ++i) stream->ReadValue(&m_pStartOffsets[i]);
    for (std::uint32_t i = 0; i < count; ++i) stream->ReadValue(&m_pVolumes[i]);
    if (count > 0) stream->Read(m_pMarkerOffsets, count);
    stream->ReadValue(&m_u32MarkerBase);
    return 1;
  }
  return 1;
}

// An index beyond the localised entries gets neutral values: offset 0, volume 1, marker offset 0.
// An offset of 0 also has a meaning in Advance, which then counts the element down by frame length
// instead of following the stream.
float CKSekens::GetStartOffset(std::uint32_t i) const { return i < m_u8LocCount ? m_pStartOffsets[i] : 0.0f; }
float CKSekens::GetVolume(std::uint32_t i) const { return i < m_u8LocCount ? m_pVolumes[i] : 1.0f; }
std::uint32_t CKSekens::GetMarkerOffset(std::uint32_t i) const { return i < m_u8LocCount ? m_pMarkerOffsets[i] : 0u; }

std::int32_t CKSekens::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ShowSubtitle(false);
  std::uint32_t lines = 0;
  for (std::uint32_t i = 0; i < m_u32ElementCount; ++i)
    if (m_ppElements[i] && m_ppElements[i]->IsLine()) ++lines;
  // Reserves room for every line now, so that Start normally fills the pool without allocating.
  // The pool itself stays empty until then.
  if (lines > 0 && !GrowTo(&m_pPool, &m_u32PoolCapacity, lines, 8)) return 0;
  if (!m_pStream) {
    m_pStream = new CKStreamObject();
    if (!m_pStream) return 0;
  }
  CKSrvSekensor* service = CKSrvSekensor::Get();
  // The wave pointer is copied, not looked up again at play time; without a service at this moment
  // the stream is left with no wave.
  m_pStream->m_pWave = service ? service->GetWave() : nullptr;
  return 1;
}

std::int32_t CKSekens::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgLaunch || messageId == kMsgStop) {
    if (CKSrvSekensor* service = CKSrvSekensor::Get()) {
      if (messageId == kMsgLaunch) {
        service->Launch(this);
      } else {
        service->Stop(this);
      }
    }
    // Both messages count as handled even when there is no service or when Launch refuses, so the
    // sender can't learn the outcome from this value.
    return 0;
  }
  return CKObject::HandleMessage(messageId, payload);
}

std::int32_t CKSekens::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)flag;
  if (!request || request->m_u32ConditionId != kConditionCurrent) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKSekens::IsCurrent));
  return 0;
}

bool CKSekens::IsCurrent() {
  CKSrvSekensor* service = CKSrvSekensor::Get();
  return service && service->GetCurrent() == this;
}

// A queued sequence counts as busy although it has not started yet. Without a service the answer
// is true.
bool CKSekens::IsIdle() {
  CKSrvSekensor* service = CKSrvSekensor::Get();
  return !service || (service->GetCurrent() != this && service->GetQueued() != this);
}

void CKSekens::SetExternalTime(bool on) { m_u32Flags = on ? (m_u32Flags | kFlagTimedOutside) : (m_u32Flags & ~kFlagTimedOutside); }

// A sequence that isn't current has nothing to interrupt, hence true. The current one needs its
// cuttable flag and, while an element is playing, a cut point on that element.
bool CKSekens::CanBeCutNow() {
  if (!IsCurrent()) return true;
  if (!(m_u32Flags & kFlagCuttable)) return false;
  CKSekensElement* element = m_i32Current >= 0 ? GetElement(static_cast<std::uint32_t>(m_i32Current)) : nullptr;
  return !element || element->IsCutPoint();
}

CKLocText* CKSekens::GetCurrentText() {
  CKSekensElement* element = m_i32Current >= 0 ? GetElement(static_cast<std::uint32_t>(m_i32Current)) : nullptr;
  return element ? element->GetText() : nullptr;
}

void CKSekens::ClearVisited() {
  for (std::uint32_t i = 0; i < m_u32ElementCount; ++i)
    if (m_ppElements[i]) m_ppElements[i]->m_u8Visited = 0;
}

// Finds the first block at or after from, so a caller who wants the following one passes the
// current index plus 1. With markVisited the elements passed over are marked, but not the block
// found: if 2 is a plain element and 3 a block, a search from 2 marks 2 and returns 3.
std::int32_t CKSekens::NextBlock(std::int32_t from, bool markVisited) {
  for (std::int32_t i = from < 0 ? 0 : from; i < static_cast<std::int32_t>(m_u32ElementCount); ++i) {
    CKSekensElement* element = m_ppElements[i];
    if (IsBlock(element)) return i;
    if (element && markVisited) element->m_u8Visited = 1;
  }
  return -1;
}

// Same search as NextBlock from index + 1, but it marks nothing, so Advance can ask on every
// update.
bool CKSekens::LineFollows(std::int32_t index) {
  for (std::uint32_t i = static_cast<std::uint32_t>(index + 1); i < m_u32ElementCount; ++i)
    if (IsBlock(m_ppElements[i])) return true;
  return false;
}

void CKSekens::ShowSubtitle(bool show) {
  if (CManager2d* layer = SpeechLayer()) layer->ShowKeyedText(m_u32SubtitleKey, show);
}

bool CKSekens::Start(CKSrvSekensor* service, CKClock* frame) {
  (void)frame;
  // Refusing here, before anything has changed, also guarantees that the second search further
  // down finds a block and that StartElement gets a valid index.
  if (NextBlock(0, false) < 0) {
    PC_LOG(Warn, kSpeechLog, "speech sequence without a block refused");
    return false;
  }
  ClearVisited();
  if (m_u32PoolCount == 0) {
    // Filled from the last line to the first, because lines are taken from the back. Lines at 0, 2
    // and 5 give the pool 5, 2, 0, and in mode 0 successive starts play 0, then 2, then 5 before
    // the pool is filled again.
    for (std::uint32_t i = m_u32ElementCount; i > 0; --i) {
      CKSekensElement* element = m_ppElements[i - 1];
      if (!element || !element->IsLine()) continue;
      if (!GrowTo(&m_pPool, &m_u32PoolCapacity, m_u32PoolCount + 1, 8)) break;
      m_pPool[m_u32PoolCount++] = i - 1;
    }
  }
  std::uint32_t first = 0;
  const std::uint32_t n = m_u32PoolCount;
  if (n > 0) {
    if (m_u32ChoiceMode == 1) {
      // Mode 1 leaves the pool untouched, so the same line can come twice running. A draw below
      // 32768 scales to an index below n: with n = 3 and a draw of 20000, 60000 / 32768 gives 1.
      first = m_pPool[(n * static_cast<std::uint32_t>(RandomInt())) / 32768];
    } else if (m_u32ChoiceMode == 2) {
      const std::uint32_t at = (n * static_cast<std::uint32_t>(RandomInt())) >> 15;
      first = m_pPool[at];
      // Mode 2 draws without repeats: the last entry fills the hole and the pool shrinks by one,
      // so a line can't return until the pool has run empty and been refilled.
      m_pPool[at] = m_pPool[n - 1];
      --m_u32PoolCount;
    } else {
      first = m_pPool[n - 1];
      --m_u32PoolCount;
    }
  }
  m_u32Flags |= kFlagSeen;
  auto* game = g_pYellowPages ? static_cast<CKGameManager*>(g_pYellowPages->m_pGameManager) : nullptr;
  CKGameStructure* structure = game ? game->GetGameStructure() : nullptr;
  if (CKGameLevel* level = structure ? structure->GetCurrentGameLevel() : nullptr) level->MarkSequenceDone(this);
  const float now = service ? service->Now() : SpeechNow();
  // The repeat delay counts from this start, not from the end of the run, and Launch refuses the
  // sequence until it has passed. With outside timing the -1 lies before any game time from 0 up,
  // so no delay applies.
  m_fNextAllowed = (m_u32Flags & kFlagTimedOutside) ? -1.0f : now + (service ? service->GetTableEntry(m_u32RepeatIndex) : 0.0f);
  // Has to happen before StartElement, which reads the stream-started flag to choose between
  // resuming and a first play. A bit left over from the last run would send it to the wrong
  // branch.
  m_u32Flags &= ~(kFlagStreamStarted | kFlagStreamRunning | kFlagPlayTimeSeen);
  m_StartEvents.Fire(this);
  std::int32_t index = NextBlock(static_cast<std::int32_t>(first), true);
  // The chosen line may lie behind the last block; the search then begins again at the front.
  if (index < 0) index = NextBlock(0, true);
  m_i32Current = index;
  StartElement(service, static_cast<std::uint32_t>(index), true, now);
  // End calls the matching Unduck, so a sequence that has started must go through End to give the
  // music its level back.
  if (CKStreamGroup* music = SpeechGroup("Musics")) music->Duck(false);
  return true;
}

void CKSekens::StartElement(CKSrvSekensor* service, std::uint32_t index, bool reset, float now) {
  (void)service;
  CKSekensElement* element = GetElement(index);
  m_u32FrameCounter = 0;
  m_u32Flags &= ~kFlagEndForced;
  // Each stream marker times its lines from its own start.
  const bool newMarker = index > 0 && GetMarkerOffset(index) != GetMarkerOffset(index - 1);
  // m_fEndTime is the stream position, counted from the marker, at which the element ends. On one
  // marker, offset 0.5 with duration 2 ends at 2.5, and a following offset 0.3 with duration 1.5
  // ends at 2.5 + 1.8 = 4.3.
  if (reset || newMarker) m_fEndTime = 0.0f;
  const float duration = element ? element->m_fDuration : 0.0f;
  m_fEndTime += GetStartOffset(index) + duration;
  // A sequence timed on a video counts its elements on the video's clock from where the video
  // stands (a menu's commentary starts with its film, whatever the game time).
  if (m_u32Flags & kFlagTimedOutside)
    m_fElementStart = 0.0f;
  else if (m_pTimeSource != nullptr && reset)
    m_fElementStart = m_pTimeSource->GetCurrentTime();
  else
    m_fElementStart = now;
  // Any negative duration is stored as -1. Advance holds such an element until the player skips
  // it.
  if (IsBlock(element)) static_cast<CKSekensBlock*>(element)->m_fRemaining = duration < 0.0f ? -1.0f : duration;
  const float volume = GetVolume(index);
  PC_LOG(Debug, kSpeechLog, "element %u starts (marker %u, end %.2f s)", index, m_u32MarkerBase + GetMarkerOffset(index),
         static_cast<double>(m_fEndTime));
  if (!HasSpeech()) {
    m_u8State = kStateSpeaking;
  } else if (m_pStream && (m_u32Flags & kFlagStreamStarted)) {
    if (CKSoundManager* manager = SpeechSoundManager()) manager->SetSpeechVolume(volume);
    m_pStream->m_fVolume = volume;
    m_pStream->SetVolumeNow(volume);
    // A line on another stream marker starts at that marker; one whose stream
    // ended with the previous marker plays it again from there.
    const auto marker = static_cast<std::int32_t>(m_u32MarkerBase + GetMarkerOffset(index));
    std::int32_t at = -1;
    float time = 0.0f;
    m_pStream->GetPosition(&at, &time);
    if (at != marker) m_pStream->SetStartPosition(marker, 0.0f);
    if (m_pStream->m_pGroup) {
      m_pStream->Resume();
    } else {
      m_pStream->Play(SpeechGroup("Speech"), false);
    }
  } else if (m_pStream && reset) {
    m_pStream->m_fVolume = volume;
    m_pStream->SetVolumeNow(volume);
    m_pStream->SetStartPosition(static_cast<std::int32_t>(m_u32MarkerBase + GetMarkerOffset(index)), 0.0f);
    m_pStream->Play(SpeechGroup("Speech"), false);
    // Later elements of the same run find this bit set and take the branch above, which moves or
    // resumes the stream instead of starting it afresh.
    m_u32Flags |= kFlagStreamStarted;
    m_u8State = kStateSpeaking;
  }
  if (CManager2d* layer = SpeechLayer()) {
    CKLocText* text = element ? element->GetText() : nullptr;
    layer->SetKeyedText(m_u32SubtitleKey, text ? text->GetText() : kEmptyText);
  }
}

// Passes reset as false, so the end time goes on adding up and the running stream is kept. When no
// block is left the index becomes -1, and the next Advance answers done unless timing comes from
// outside.
void CKSekens::StartNext(CKSrvSekensor* service, CKClock* frame) {
  const std::int32_t next = NextBlock(m_i32Current + 1, true);
  m_i32Current = next;
  if (next < 0) return;
  StartElement(service, static_cast<std::uint32_t>(next), false, frame ? frame->GetGameTime() : SpeechNow());
}

void CKSekens::End(CKSrvSekensor* service) {
  (void)service;
  ClearVisited();
  // A time source is good for one run: it has to be set before Start, where StartElement reads its
  // position, and set again for the next run.
  m_pTimeSource = nullptr;
  if (m_pStream && (m_u32Flags & kFlagStreamStarted)) m_pStream->Stop(true);
  ShowSubtitle(false);
  m_i32Current = -1;
  m_u8State = kStateIdle;
  m_u32Flags &= ~kFlagBlocLaunched;
  m_u32Flags |= kFlagSubtitlesFollow;
  // Fired once the index and state are back to idle, so a handler that looks at this sequence sees
  // it finished.
  m_EndEvents.Fire(this);
  PC_LOG(Debug, kSpeechLog, "sequence ends");
  if (CKStreamGroup* music = SpeechGroup("Musics")) music->Unduck();
}

// Catches up over as many elements as the time has passed. With the start at 10, durations 2 and 3
// and a time of 16, the start moves to 12, then 15, and the third element is current. The start
// moves by durations rather than to the given time, so late calls add no drift. Start offsets play
// no part here.
void CKSekens::AdvanceByTime(float time, bool refresh, CKSrvSekensor* service) {
  while (m_i32Current >= 0) {
    CKSekensElement* element = GetElement(static_cast<std::uint32_t>(m_i32Current));
    const float duration = element ? element->m_fDuration : 0.0f;
    if (!(m_fElementStart + duration < time)) break;
    m_fElementStart += duration;
    m_i32Current = NextBlock(m_i32Current + 1, true);
    if (m_i32Current >= 0) {
      CKSekensElement* next = GetElement(static_cast<std::uint32_t>(m_i32Current));
      if (IsBlock(next)) static_cast<CKSekensBlock*>(next)->m_fRemaining = next->m_fDuration;
      if (CManager2d* layer = SpeechLayer()) {
        CKLocText* text = next ? next->GetText() : nullptr;
        layer->SetKeyedText(m_u32SubtitleKey, text ? text->GetText() : kEmptyText);
      }
    }
  }
  if (refresh) ShowSubtitle(m_i32Current >= 0 && service && service->AreSubtitlesOn());
}

void CKSekens::AdvanceTo(float time, bool refresh) { AdvanceByTime(time, refresh, CKSrvSekensor::Get()); }

// Called once per frame for the active sequence. Continue means nothing to do, element done means
// another block follows and Update may start it or cut in, done means the run is over. It does not
// move m_i32Current itself, except through AdvanceByTime when a time source is set.
std::uint32_t CKSekens::Advance(CKSrvSekensor* service, CKClock* frame, bool skip) {
  if (m_pTimeSource) {
    if (m_pTimeSource->IsPlaying()) {
      AdvanceByTime(m_pTimeSource->GetCurrentTime(), true, service);
    } else {
      ShowSubtitle(false);
    }
    // The answer stays continue even after the last element, so Update won't end a sequence that
    // follows a time source; a stop has to.
    return kAnswerContinue;
  }
  // The time comes from calls to AdvanceTo here, not from frames.
  if (m_u32Flags & kFlagTimedOutside) return kAnswerContinue;
  if (m_i32Current < 0) return kAnswerDone;
  const auto index = static_cast<std::uint32_t>(m_i32Current);
  CKSekensElement* element = GetElement(index);
  const float now = frame ? frame->GetGameTime() : SpeechNow();
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  const float duration = element ? element->m_fDuration : 0.0f;
  const float offset = GetStartOffset(index);
  const bool last = !LineFollows(m_i32Current);
  ++m_u32FrameCounter;
  bool done = false;
  if (HasSpeech() && IsFileSystemUnavailable()) {
    m_u8State = kStateFileSystem;
    // With the file system unavailable the stream can't set the pace, so the game clock does:
    // offset 0.5 and duration 2 finish the element 2.5 s after its start.
    done = now - m_fElementStart >= offset + duration;
    float before = 0.0f;
    for (std::uint32_t i = 0; i < index; ++i) before += GetStartOffset(i) + (m_ppElements[i] ? m_ppElements[i]->m_fDuration : 0.0f);
    if (m_pStream) m_pStream->SetStartPosition(static_cast<std::int32_t>(m_u32MarkerBase + GetMarkerOffset(index)), before);
  } else {
    m_u8State = kStateSpeaking;
    auto* block = IsBlock(element) ? static_cast<CKSekensBlock*>(element) : nullptr;
    if (duration < 0.0f) {
      // An element with no duration of its own waits for the skip input, whether or not the
      // sequence carries the skippable flag.
      done = skip;
    } else if (skip && (m_u32Flags & kFlagSkippable)) {
      done = true;
    } else if (offset == 0.0f || !(m_u32Flags & kFlagStreamStarted) || !m_pStream) {
      if (block) {
        // Without a stream position to follow, the block is counted down by frame length: 1.0 s at
        // 0.25 s a frame is over on the fourth update.
        block->m_fRemaining -= step;
        done = block->m_fRemaining <= 0.0f;
      } else {
        done = true;
      }
    } else {
      const float t = now - m_fElementStart;
      if (!(m_u32Flags & kFlagStreamRunning)) {
        // The stream may take a while to get a player. The element waits up to kStreamWait for it
        // and is then given up, so a stream that does not start can't hold the sequence for good.
        if (t > kStreamWait) {
          done = true;
        } else if (m_pStream->m_pPlayer) {
          // Time spent waiting for the player is taken out by moving the start to now; otherwise
          // the limit below would be reached too early.
          m_fElementStart = now;
          m_u32Flags |= kFlagStreamRunning;
        }
      } else if (t > offset + duration + kStreamWait) {
        // Upper limit on the game clock, for a stream whose position fails to reach the end time.
        done = true;
      } else if (m_pStream->IsStopped()) {
        done = true;
      } else if (!last) {
        std::int32_t marker = -1;
        float time = 0.0f;
        m_pStream->GetPosition(&marker, &time);
        if (marker == static_cast<std::int32_t>(m_u32MarkerBase + GetMarkerOffset(index)) && time > 0.0f) {
          m_u32Flags |= kFlagPlayTimeSeen;
          // Ends the line up to four frames early, as the position is seen just once a frame and
          // the stream has to be paused before it runs into the next line. With frames of 0.02 s
          // and an end at 2.5, it is done from 2.42 on. Positions on another marker are ignored
          // because m_fEndTime counts from this one.
          done = time + 4.0f * step >= m_fEndTime;
        }
      } else {
        std::int32_t marker = -1;
        float time = 0.0f;
        m_pStream->GetPosition(&marker, &time);
        // The last block isn't cut by position: it plays until the stream stops, a permitted skip
        // comes or the time limit passes.
        if (time > 0.0f) m_u32Flags |= kFlagPlayTimeSeen;
      }
    }
  }
  if (m_u32Flags & kFlagEndForced) done = true;
  // An element lasts at least two updates. One that is done on its first is held back, and the
  // flag ends it on the second whatever the timing then says; StartElement clears the flag.
  if (done && m_u32FrameCounter < 2) {
    m_u32Flags |= kFlagEndForced;
    done = false;
  }
  if (!done) return kAnswerContinue;
  PC_LOG(Debug, kSpeechLog, "element %u done after %u updates", index, m_u32FrameCounter);
  if (last) {
    // No further NextBlock call will pass over the elements behind the last block, so they are
    // marked here.
    for (std::uint32_t i = index + 1; i < m_u32ElementCount; ++i)
      if (m_ppElements[i]) m_ppElements[i]->m_u8Visited = 1;
    return kAnswerDone;
  }
  // Paused rather than stopped, so that StartElement can resume it for the next line.
  if (m_pStream && (m_u32Flags & kFlagStreamStarted)) m_pStream->Pause();
  return kAnswerElementDone;
}

void CKSekens::RefreshSubtitle(CKSrvSekensor* service) {
  // With a time source, Advance has already set the visibility for this frame.
  if (m_pTimeSource) return;
  bool show = false;
  if (!(m_u32Flags & kFlagSubtitlesFollow) || m_u8State == kStateFileSystem) {
    // Two cases override the player's subtitle setting: the follow flag is off, or the file system
    // is unavailable and the voice can't be relied on.
    show = true;
  } else if (service && service->AreSubtitlesOn() && m_u8State == kStateSpeaking) {
    // With a stream, the text waits until a play position above 0 has been seen, so it doesn't
    // appear ahead of the voice.
    const bool running = (m_u32Flags & kFlagStreamRunning) && (m_u32Flags & kFlagPlayTimeSeen);
    show = !(m_u32Flags & kFlagStreamStarted) ||
           (running && m_i32Current >= 0 && GetStartOffset(static_cast<std::uint32_t>(m_i32Current)) != 0.0f);
  }
  ShowSubtitle(show);
}

// ---- launcher component ---------------------------------------------------------------------------

CKSekensLauncherCpnt::~CKSekensLauncherCpnt() { ReleaseData(); }

void CKSekensLauncherCpnt::ReleaseData() {
  // Frees the table alone; the sequences in it belong elsewhere.
  FreeMemory(m_ppSekens);
  m_ppSekens = nullptr;
  m_u32Count = 0;
}

std::int32_t CKSekensLauncherCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kSpeechLog, "speech launcher: bad sequence count");
    return 0;
  }
  std::uint32_t capacity = 0;
  if (count > 0 && !GrowTo(&m_ppSekens, &capacity, count, 10)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    m_ppSekens[i] = nullptr;
    stream->ReadObjectRef(&m_ppSekens[i]);
  }
  m_u32Count = count;
  return 1;
}

bool CKSekensLauncherCpnt::Launch(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  CKSrvSekensor* service = CKSrvSekensor::Get();
  // Where Get finds no sequence, this answers true, as do IsIdle, Stop and CanBeCutNow, while
  // IsBusy and IsCurrent answer false and GetPosition gives -1. A refused launch answers false.
  return !sekens || (service && service->Launch(sekens));
}

bool CKSekensLauncherCpnt::IsIdle(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  return !sekens || sekens->IsIdle();
}

bool CKSekensLauncherCpnt::IsBusy(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  return sekens && !sekens->IsIdle();
}

bool CKSekensLauncherCpnt::IsCurrent(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  return sekens && sekens->IsCurrent();
}

bool CKSekensLauncherCpnt::Stop(std::uint32_t index, bool atOnce) {
  CKSekens* sekens = Get(index);
  CKSrvSekensor* service = CKSrvSekensor::Get();
  if (!sekens) return true;
  if (!service) return false;
  // At once means ending the sequence in this call; otherwise the service may wait for the next
  // cut point.
  return atOnce ? service->Stop(sekens) : service->RequestStop(sekens);
}

std::int32_t CKSekensLauncherCpnt::GetPosition(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  return sekens && sekens->IsCurrent() ? sekens->GetCurrentIndex() : -1;
}

bool CKSekensLauncherCpnt::CanBeCutNow(std::uint32_t index) {
  CKSekens* sekens = Get(index);
  return !sekens || sekens->CanBeCutNow();
}

// ---- service --------------------------------------------------------------------------------------

const char* CKSrvSekensor::PlatformName(std::uint32_t index) {
  // The engine's eight platform records; this program knows only its own.
  static const char* const kPlatforms[8] = {nullptr, "WIN", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return index < 8 ? kPlatforms[index] : nullptr;
}

CKSrvSekensor::CKSrvSekensor() { m_u32UpdateKey = kUpdateKey; }

CKSrvSekensor::~CKSrvSekensor() {
  ReleaseData();
  Shutdown();
}

CKSrvSekensor* CKSrvSekensor::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvSekensor : nullptr;
  // The slot is typed as a plain service, so the type is checked before the cast and anything else
  // reads as no service.
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvSekensor*>(service) : nullptr;
}

std::int32_t CKSrvSekensor::Init() {
  if (g_pYellowPages) g_pYellowPages->m_pSrvSekensor = this;
  // A repeated Init keeps the existing wave, since the sequences' streams hold its address.
  if (!m_pWave) m_pWave = new CKStreamWave();
  return m_pWave ? 1 : 0;
}

void CKSrvSekensor::Shutdown() {
  // Clears the shared slot only if it still points here, so that destroying an old service does
  // not unhook a newer one.
  if (g_pYellowPages && g_pYellowPages->m_pSrvSekensor == this) g_pYellowPages->m_pSrvSekensor = nullptr;
  FreeMemory(m_pTable);
  m_pTable = nullptr;
  m_u32TableCount = 0;
  // Streams set up by AfterLoad still hold this pointer and must be done with the wave by now.
  delete m_pWave;
  m_pWave = nullptr;
}

void CKSrvSekensor::ReleaseData() {
  FreeMemory(m_ppSekens);
  m_ppSekens = nullptr;
  m_u32Count = 0;
  m_u32Capacity = 0;
  // The slots point to sequences of the level being released. They are dropped without End, so no
  // end events fire.
  m_pCurrent = nullptr;
  m_pQueued = nullptr;
  m_pPending = nullptr;
  m_i32CurrentIndex = -1;
}

bool CKSrvSekensor::AddSekens(CKSekens* sekens) {
  if (!GrowTo(&m_ppSekens, &m_u32Capacity, m_u32Count + 1, 8)) return false;
  m_ppSekens[m_u32Count++] = sekens;
  return true;
}

// Copies the values, so the caller keeps its array; it must not be the service's own table, which
// is freed first. If the allocation fails the count is 0, but both lifetimes are still taken.
void CKSrvSekensor::SetTimeTable(const float* table, std::uint32_t count, float cuttableLife, float otherLife) {
  FreeMemory(m_pTable);
  m_pTable = count ? static_cast<float*>(AllocMemory(sizeof(float) * count)) : nullptr;
  m_u32TableCount = m_pTable ? count : 0;
  for (std::uint32_t i = 0; i < m_u32TableCount; ++i) m_pTable[i] = table[i];
  m_fCuttableLife = cuttableLife;
  m_fOtherLife = otherLife;
}

std::int32_t CKSrvSekensor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) {
    ReleaseData();
    std::uint32_t count = 0;
    if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
      PC_LOG(Warn, kSpeechLog, "speech service record: bad sequence count");
      return 0;
    }
    if (count > 0 && !GrowTo(&m_ppSekens, &m_u32Capacity, count, 8)) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      m_ppSekens[i] = nullptr;
      stream->ReadObjectRef(&m_ppSekens[i]);
    }
    m_u32Count = count;
    return 1;
  }
  if (mode == kModeGameFile) {
    std::uint32_t count = 0;
    if (!stream->ReadCount(&count, sizeof(float))) {
      PC_LOG(Warn, kSpeechLog, "speech service game record: bad time table count");
      return 0;
    }
    FreeMemory(m_pTable);
    m_pTable = count ? static_cast<float*>(AllocMemory(sizeof(float) * count)) : nullptr;
    // Kept at 0 until the values are in, so a failed allocation leaves an empty table.
    m_u32TableCount = 0;
    if (count && !m_pTable) return 0;
    for (std::uint32_t i = 0; i < count; ++i) stream->ReadValue(&m_pTable[i]);
    m_u32TableCount = count;
    if (!stream->ReadValue(&m_fCuttableLife) || !stream->ReadValue(&m_fOtherLife)) {
      PC_LOG(Warn, kSpeechLog, "speech service game record cut off at offset %d", stream->Tell());
      return 0;
    }
    return 1;
  }
  if (mode == kModeLevelLoc) {
    // The localisation records follow one another in list order. A failure ends the pass, because
    // the start of the next record is then unknown.
    for (std::uint32_t i = 0; i < m_u32Count; ++i)
      if (m_ppSekens[i] && !m_ppSekens[i]->Load(stream, mode)) return 0;
    return 1;
  }
  return 1;
}

std::int32_t CKSrvSekensor::AfterLoad(std::uint32_t mode) {
  if (mode == kModeGameFile) {
    if (CKStreamGroup* group = SpeechGroup("Speech")) group->SetPlayerCount(1);
  } else if (mode == kModeLevel) {
    // The file name contains the level number and the audio language, so both must be known before
    // this runs.
    PrepareLevelStream();
  }
  return 1;
}

std::int32_t CKSrvSekensor::Reset(std::uint32_t mode) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppSekens[i]) m_ppSekens[i]->Reset(mode);
  return 1;
}

void CKSrvSekensor::OnPlayStart(std::uint32_t flag) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppSekens[i]) m_ppSekens[i]->OnPlayStart(flag);
}

bool CKSrvSekensor::BuildSpeechName(char* out, std::size_t capacity, std::int32_t level, std::int32_t language,
                                    std::uint32_t platform) {
  const char* name = PlatformName(platform);
  char directory[64];
  const int folder = std::snprintf(directory, sizeof directory, "%sLVL%03d\\SPEECH", "", level);
  // snprintf returns the length it wanted to write, so a value equal to or above the buffer size
  // means the text was cut. A platform without a name is refused here too.
  if (!name || folder < 0 || static_cast<std::size_t>(folder) >= sizeof directory) return false;
  // Level 3, language 1 and platform 1 give a path ending in LVL003\SPEECH\1_WIN0.rws.
  const int written = std::snprintf(out, capacity, "%s\\%d_%s0.rws", directory, language, name);
  return written >= 0 && static_cast<std::size_t>(written) < capacity;
}

bool CKSrvSekensor::PrepareLevelStream() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  const std::int32_t number = level ? level->GetGameLevelNumber() : 0;
  const std::int32_t language = loc ? loc->GetAudioLanguage() : 0;
  char name[CKStreamWave::kPathSize];
  if (!BuildSpeechName(name, sizeof name, number, language)) {
    PC_LOG(Warn, kSpeechLog, "the speech file name of level %d, language %d does not fit", number, language);
    return false;
  }
  return m_pWave && m_pWave->SetName(name);
}

float CKSrvSekensor::Now() const {
  // m_pFrame is set just for the length of an Update; calls from elsewhere take the game clock or,
  // failing that, the time of the last frame.
  if (m_pFrame) return m_pFrame->GetGameTime();
  CKGameClock* clock = GetGameClock();
  return clock && clock->GetClock() ? clock->GetClock()->GetGameTime() : m_fLastFrameTime;
}

bool CKSrvSekensor::IsMusicCut() const {
  CKSoundManager* manager = SpeechSoundManager();
  return manager && manager->GetStreamManager()->IsMusicCut();
}

bool CKSrvSekensor::IsPlaying() {
  return m_pCurrent && !m_pCurrent->IsIdle() && (m_pCurrent->m_u32Flags & CKSekens::kFlagBlocLaunched);
}

bool CKSrvSekensor::IsSpeakerTalking(const CKUniqueId& speaker) const {
  // A null id matches nothing, so a current sequence without a speaker isn't reported as someone
  // talking.
  return m_pCurrent && !speaker.IsNull() && m_pCurrent->m_SpeakerId == speaker;
}

void CKSrvSekensor::SetSubtitles(std::uint8_t on) {
  m_u32Flags = on ? (m_u32Flags | kFlagSubtitles) : (m_u32Flags & ~kFlagSubtitles);
  if (m_pCurrent) m_pCurrent->RefreshSubtitle(this);
  if (m_pPending && m_pPending != m_pCurrent) m_pPending->RefreshSubtitle(this);
}

// Tries to give the sequence a slot. True means it was started, queued or made pending, not that
// it can be heard already. The tests down to the silence check change nothing when they refuse.
bool CKSrvSekensor::Launch(CKSekens* sekens) {
  if (!sekens || sekens == m_pCurrent) return false;
  if (IsMusicCut() && sekens->HasSpeech()) return false;
  if ((sekens->m_u32Flags & CKSekens::kFlagPlayOnce) && (sekens->m_u32Flags & CKSekens::kFlagSeen)) return false;
  const float now = Now();
  // Update holds m_fSilence at 0 while a sequence is active, so one whose silence entry is above 0
  // can't be queued behind it either.
  if (m_fSilence < GetTableEntry(sekens->m_u32SilenceIndex) || now < sekens->m_fNextAllowed) return false;
  if (sekens->m_u32Flags & CKSekens::kFlagInterrupt) {
    if (m_pPending && m_u8PendingStarted) m_pPending->End(this);
    // An interrupting sequence is only stored here; Update starts it once no current sequence is
    // left. A pending one that has already started is ended first, one that hasn't is simply
    // replaced.
    m_pPending = sekens;
    m_u8PendingStarted = 0;
    return true;
  }
  if (m_pCurrent) {
    if (!m_pCurrent->CanBeCutNow()) {
      // There is one queue place and the newest request takes it, with one exception: a cuttable
      // sequence does not push out one that can't be cut.
      if (m_pQueued && !(m_pQueued->m_u32Flags & CKSekens::kFlagCuttable) &&
          (sekens->m_u32Flags & CKSekens::kFlagCuttable))
        return false;
      m_pQueued = sekens;
      m_fQueuedAt = now;
      m_u32Flags &= ~kFlagStopAtCut;
      return true;
    }
    EndCurrent();
  }
  if (m_pPending) {
    m_pPending->End(this);
    m_u8PendingStarted = 0;
  }
  m_i32CurrentIndex = -1;
  // Searched from the back, so of duplicates the last one counts. A sequence missing from the list
  // still plays, with index -1.
  for (std::uint32_t i = m_u32Count; i > 0; --i)
    if (m_ppSekens[i - 1] == sekens) {
      m_i32CurrentIndex = static_cast<std::int32_t>(i - 1);
      break;
    }
  m_u32Flags &= ~kFlagStopAtCut;
  // Set before Start, whose start events may ask which sequence is current. A refused Start
  // empties the slot again.
  m_pCurrent = sekens;
  if (!sekens->Start(this, m_pFrame)) {
    m_i32CurrentIndex = -1;
    m_pCurrent = nullptr;
    return false;
  }
  return true;
}

void CKSrvSekensor::EndCurrent() {
  if (!m_pCurrent) return;
  CKSekens* current = m_pCurrent;
  // The slot is emptied before End, because End fires events that may launch another sequence;
  // clearing it afterwards would throw that one away.
  m_pCurrent = nullptr;
  m_i32CurrentIndex = -1;
  current->End(this);
}

void CKSrvSekensor::EndPending() {
  if (!m_pPending) return;
  m_pPending->End(this);
  m_u8PendingStarted = 0;
}

bool CKSrvSekensor::Stop(CKSekens* sekens) {
  if (!sekens) return false;
  if (sekens == m_pCurrent) {
    EndCurrent();
    if (CKSekens* queued = m_pQueued) {
      // Emptied before Launch so the sequence isn't both queued and current. Launch repeats its
      // tests and may refuse, in which case the queued sequence is lost and Stop still answers
      // true.
      m_pQueued = nullptr;
      Launch(queued);
    }
    return true;
  }
  if (sekens == m_pQueued) {
    m_pQueued = nullptr;
    return true;
  }
  if (sekens == m_pPending) {
    // A pending sequence that has not started has nothing to close, and its end events must not
    // fire.
    if (m_u8PendingStarted) sekens->End(this);
    m_pPending = nullptr;
    m_u8PendingStarted = 0;
    return true;
  }
  return false;
}

bool CKSrvSekensor::RequestStop(CKSekens* sekens) {
  if (!sekens) return false;
  if (sekens == m_pCurrent) {
    if (sekens->CanBeCutNow()) return Stop(sekens);
    // Update reads this flag when the current element is done and then ends the sequence instead
    // of starting its next block.
    m_u32Flags |= kFlagStopAtCut;
    return true;
  }
  if (sekens == m_pQueued) {
    m_pQueued = nullptr;
    return true;
  }
  return false;
}

void CKSrvSekensor::StopForMessage(bool atCutOnly) {
  if (m_pCurrent) {
    if (!atCutOnly || m_pCurrent->CanBeCutNow()) {
      // Uses EndCurrent rather than Stop, because Stop would launch the queued sequence, which is
      // to be dropped here.
      EndCurrent();
    } else {
      m_u32Flags |= kFlagStopAtCut;
    }
  }
  m_pQueued = nullptr;
  EndPending();
}

std::int32_t CKSrvSekensor::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgStopNow || messageId == kMsgStopAtCut) {
    StopForMessage(messageId == kMsgStopAtCut);
    return 0;
  }
  return CKService::HandleMessage(messageId, payload);
}

void CKSrvSekensor::OnStart() {
  m_pCurrent = nullptr;
  m_pQueued = nullptr;
  m_pPending = nullptr;
  m_u8PendingStarted = 0;
  m_i32CurrentIndex = -1;
  // Silence begins at kStartSilence instead of 0, so the silence test of the first launches is
  // measured from that value.
  m_fSilence = kStartSilence;
}

void CKSrvSekensor::OnRestart() { StopForMessage(false); }
bool CKSrvSekensor::OnStop() {
  StopForMessage(false);
  return true;
}

// Hides the texts and leaves the slots as they are; Resume works out the visibility afresh from
// the state of each sequence.
void CKSrvSekensor::Pause() {
  if (m_pCurrent) m_pCurrent->ShowSubtitle(false);
  if (m_pPending) m_pPending->ShowSubtitle(false);
}

void CKSrvSekensor::Resume() {
  if (m_pCurrent) m_pCurrent->RefreshSubtitle(this);
  if (m_pPending) m_pPending->RefreshSubtitle(this);
}

void CKSrvSekensor::Update(CKClock* frame) {
  if (!frame || frame->GetMode() != kClockRunning) return;
  // Makes Now and whatever is called from here use this frame's time. Each way out below has to
  // reset it, as it would otherwise outlive the frame.
  m_pFrame = frame;
  m_fLastFrameTime = frame->GetGameTime();
  const float now = frame->GetGameTime();
  if (m_pQueued) {
    const float life = (m_pQueued->m_u32Flags & CKSekens::kFlagCuttable) ? m_fCuttableLife : m_fOtherLife;
    // A request goes stale: queued at 10 with a life of 2, it is dropped on the first update after
    // 12.
    if (now - m_fQueuedAt > life) m_pQueued = nullptr;
  }
  if (!m_pCurrent && m_pPending && !m_u8PendingStarted) {
    m_u8PendingStarted = 1;
    if (!m_pPending->Start(this, frame)) {
      m_pPending = nullptr;
      m_u8PendingStarted = 0;
    }
  }
  CKSekens* active = m_pCurrent ? m_pCurrent : m_pPending;
  if (!active) {
    // Silence grows only in frames without an active sequence. Launch compares it with the
    // sequence's table entry.
    m_fSilence += frame->GetFrameLength();
    m_pFrame = nullptr;
    return;
  }
  m_fSilence = 0.0f;
  auto* game = static_cast<CKGameManager*>(g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr);
  const bool skip = game && game->GetActionState(0, 0) == 255;
  const std::uint32_t answer = active->Advance(this, frame, skip);
  bool ends = answer == CKSekens::kAnswerDone;
  if (answer == CKSekens::kAnswerElementDone) {
    // Between two lines another sequence can take over: after a stop request, or when one is
    // queued and the active one is cuttable. Otherwise the next block starts in this same frame.
    ends = (m_u32Flags & kFlagStopAtCut) || (m_pQueued && (active->m_u32Flags & CKSekens::kFlagCuttable));
    if (!ends) active->StartNext(this, frame);
  }
  if (ends) {
    if (active == m_pCurrent) {
      m_u32Flags &= ~kFlagStopAtCut;
      // Stop also launches the queued sequence, so the follow-up begins without losing a frame. A
      // pending sequence has no queue behind it and is closed directly.
      Stop(active);
    } else {
      active->End(this);
      m_pPending = nullptr;
      m_u8PendingStarted = 0;
    }
  }
  if (m_pCurrent) m_pCurrent->RefreshSubtitle(this);
  if (m_pPending && m_pPending != m_pCurrent) m_pPending->RefreshSubtitle(this);
  m_pFrame = nullptr;
}
