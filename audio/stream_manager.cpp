/*
 * Plays streamed tracks through a fixed number of players per named group, while one manager owns
 * the groups and updates them. A stream object attaches to a group and is handed to a free player,
 * which then holds it until it is released. Each player keeps a small stack of wishes, turns it
 * into one command per frame, and moves through a state machine that opens, plays, pauses,
 * suspends and closes an engine stream. Control reaches the engine a frame at a time: calls such
 * as play and stop change the stack and the volume ramps, and the following updates do the work.
 * Volume is the product of the group's ramp, which ducks and recovers, and the object's own fade
 * ramp.
 */
#include "audio/stream_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/aud/class_makers.h"
#include "audio/aud/object_model.h"
#include "audio/aud/stream_chain.h"
#include "audio/aud/stream_host.h"
#include "audio/sound.h"
#include "audio/sound_manager.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/io/file_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "core/runtime/utils.h"

namespace {

constexpr char kStreamLog[] = "streams";

// The command list stores pointers, so small integers are carried in them. They are converted back
// by FromEntry and are not addresses to follow.
void* AsEntry(std::uint32_t value) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)); }
std::uint32_t FromEntry(void* value) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value)); }

// The stream host of the audio engine, driven through its parameters.
class CKAudEngineStream final : public CKEngineStream {
 public:
  explicit CKAudEngineStream(AudInstance* parent) : m_pParent(parent) {}
  ~CKAudEngineStream() override { Close(); }

  // Without a host the answer is no media, and the same value is preset before the query. The
  // host's starting state is folded into opening, so the player has one state to wait on.
  std::uint32_t GetState() override {
    if (!m_pHost) return kEngineNoMedia;
    std::uint32_t state = kEngineNoMedia;
    AudBindingGet(m_pHost, m_pBinding, kAudHostGetState, &state);
    return state == kAudHostStarting ? kEngineOpening : state;
  }
  // No media is also what a host reports before its play request has been handled, so a failure is
  // reported once no request is pending.
  bool OpenFailed() override {
    return m_pHost && GetState() == kEngineNoMedia && !AudStreamHostPlayPending(m_pHost);
  }
  // True means that the play request was handed over, not that the file is open. The player learns
  // the outcome later from GetState and OpenFailed.
  bool Open(const char* path) override {
    Close();
    if (!m_pParent) return false;
    m_pHost = AudStreamHostCreate(m_pParent, nullptr, 0, nullptr, nullptr);
    if (!m_pHost) return false;
    static const AudGuid kHostClass{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}};
    m_pBinding = AudGetBinding(AudFindClass(&kHostClass), m_pHost->m_pType, nullptr, nullptr);
    // The host already exists here, so Close must destroy it; the null binding is skipped there.
    if (!m_pBinding) {
      Close();
      return false;
    }
    AudStreamPlayRequest request{path, 1, nullptr, nullptr, nullptr, 0, 4, 4, 0, nullptr};
    AudBindingSet(m_pHost, m_pBinding, kAudHostSetPlay, &request);
    return true;
  }
  // Both pointers are nulled, so a second call does nothing. Open and the destructor rely on this.
  void Close() override {
    if (m_pHost) AudDestroyInstance(m_pHost, nullptr, nullptr);
    if (m_pBinding) AudReleaseBinding(m_pBinding);
    m_pHost = nullptr;
    m_pBinding = nullptr;
  }
  void SetCommand(std::uint32_t command) override {
    if (m_pHost) AudBindingSet(m_pHost, m_pBinding, kAudHostSetCommand, &command);
  }
  void SetLoop(bool loop) override {
    std::uint32_t value = loop ? 1 : 0;
    if (m_pHost) AudBindingSet(m_pHost, m_pBinding, kAudHostSetLoop, &value);
  }
  void SetVolume(float volume) override {
    AudStreamGainRequest gains{-1, -1, -1, volume};
    if (m_pHost) AudBindingSet(m_pHost, m_pBinding, kAudHostSetGains, &gains);
  }
  float GetRate() override {
    float rate = 1.0f;
    if (m_pHost) AudBindingGet(m_pHost, m_pBinding, kAudHostGetRate, &rate);
    return rate;
  }
  void SetRate(float rate) override {
    if (m_pHost) AudBindingSet(m_pHost, m_pBinding, kAudHostSetRate, &rate);
  }
  // The marker travels as an index inside the pointer-sized selector, with a negative one taken as
  // 0.
  void Seek(std::int32_t marker, float time) override {
    if (!m_pHost) return;
    AudStreamPosition position{reinterpret_cast<const void*>(static_cast<std::uintptr_t>(marker < 0 ? 0 : marker)),
                               kAudSelectIndex, 0, kAudUnitSeconds};
    // The position field is an integer, but with the unit set to seconds it carries the bits of a
    // float. Assigning the value instead would turn 1.5 into the integer 1 and be read as a
    // different number.
    std::memcpy(&position.m_u32Position, &time, sizeof time);
    AudStreamPositionRequest request{&position, 0};
    AudBindingSet(m_pHost, m_pBinding, kAudHostSetPosition, &request);
  }
  void SeekSegment(const CKUniqueId& id) override {
    if (!m_pHost) return;
    static_assert(sizeof(AudGuid) == sizeof(id.m_u32Words));
    // The request points at this member rather than at the caller's id, so the selector does not
    // depend on how long that id lives.
    std::memcpy(&m_SegmentId, id.m_u32Words, sizeof m_SegmentId);
    AudStreamPosition position{&m_SegmentId, kAudSelectGuid, 0, kAudUnitSamples};
    AudStreamPositionRequest request{&position, 0};
    AudBindingSet(m_pHost, m_pBinding, kAudHostSetPosition, &request);
  }
  // The host is asked in samples and the answer is divided by its rate: 66150 samples at 44100 per
  // second give 1.5 s. Marker -1 with time 0 means there is no host or its rate is not known yet,
  // which also avoids a division by zero.
  void GetPosition(std::int32_t* marker, float* time) override {
    *marker = -1;
    *time = 0.0f;
    if (!m_pHost) return;
    const std::uint32_t rate = AudStreamHostSampleRate(m_pHost);
    if (rate == 0) return;
    AudStreamPosition position{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
    AudBindingGet(m_pHost, m_pBinding, kAudHostGetPosition, &position);
    *marker = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(position.m_pSelector));
    *time = static_cast<float>(position.m_u32Position) / static_cast<float>(rate);
  }

 private:
  AudInstance* m_pParent;
  AudGuid m_SegmentId{};
  AudInstance* m_pHost = nullptr;
  AudBinding* m_pBinding = nullptr;
};

float Ramped(float from, float to, float seconds) { return seconds > 0.0f ? std::fabs(from - to) / seconds : 0.0f; }

CKClock* StreamGameFrame() {
  CKGameClock* clock = GetGameClock();
  return clock ? clock->GetClock() : nullptr;
}

}  // namespace

// ---- player ---------------------------------------------------------------------------------------

CKStreamPlayer::CKStreamPlayer(CKStreamGroup* group, CKEngineStream* stream) : m_pGroup(group), m_pStream(stream) {
  // The bottom entry asks for nothing, so popping the play above it leaves a stack that reads as a
  // stop.
  m_Commands.PushFront(AsEntry(kStackNone));
}

// The player owns its engine stream, but not the object it holds.
CKStreamPlayer::~CKStreamPlayer() {
  delete m_pStream;
  m_Commands.Clear();
}

const char* CKStreamPlayer::StateName(std::uint8_t state) {
  static const char* const kNames[kStateCount] = {"NoMedia",   "Opening",   "MediaStopped", "Playing",
                                                  "Paused",    "Suspended", "Error"};
  return state < kStateCount ? kNames[state] : "None";
}

const char* CKStreamPlayer::CommandName(std::uint32_t command) {
  static const char* const kNames[] = {"ObjPlay", "ObjNoMedia", "ObjStopped", "ObjPause", "ObjSuspended"};
  return command <= kObjSuspended ? kNames[command] : "?";
}

// The table begins at kEngineOpening, hence the subtraction. Its order must follow the engine
// state values.
const char* CKStreamPlayer::EngineStateName(std::uint32_t state) {
  static const char* const kNames[] = {"OPENING", "STOPPED", "PAUSING",  "PAUSED",
                                       "PLAYING", "STARVED", "STOPPING", "NOMEDIA"};
  return state >= kEngineOpening && state <= kEngineNoMedia ? kNames[state - kEngineOpening] : "?";
}

// Repeating the command already on top adds nothing, so two pauses in a row are undone by one
// removal and two plays by one pop.
void CKStreamPlayer::PushCommand(std::uint32_t entry) {
  if (m_Commands.m_pHead && FromEntry(m_Commands.m_pHead->m_pValue) == entry) return;
  m_Commands.PushFront(AsEntry(entry));
}

void CKStreamPlayer::PopCommand() { m_Commands.PopFront(); }

// Removes the pause by value instead of popping, so a call made when no pause is stacked does not
// take the play away.
void CKStreamPlayer::RemovePause() { m_Commands.Remove(AsEntry(kStackPause)); }

std::uint32_t CKStreamPlayer::TopCommand() const {
  return m_Commands.m_pHead ? FromEntry(m_Commands.m_pHead->m_pValue) : kStackNone;
}

// The saved resume point belongs to the previous object and is cleared, or the new track would
// start at the old one's position.
void CKStreamPlayer::Take(CKStreamObject* object) {
  m_pObject = object;
  m_fResumeTime = 0.0f;
  m_i32ResumeMarker = 0;
  PushCommand(kStackPlay);
}

// Lets go at once, without a fade and without telling the group, whose own Drop does that part.
// The engine stream is still running; later updates see an empty stack and take the player through
// stopped to no media.
void CKStreamPlayer::Drop() {
  m_pObject = nullptr;
  m_Commands.Clear();
  m_Commands.PushFront(AsEntry(kStackNone));
}

// The order sets the precedence: a music cut beats everything, then a pause for a request that has
// not been posted yet, and last the player's own stack. The stack is left untouched by the first
// two, so the player returns to its former command when they end.
std::uint32_t CKStreamPlayer::DecideCommand() const {
  CKStreamManager* manager = m_pGroup->GetOwner();
  if (manager && manager->IsMusicCut()) return kObjSuspended;
  if (manager && manager->IsPausedForRequest() && !manager->IsRequestPosted())
    return m_pObject ? kObjPause : kObjNoMedia;
  switch (TopCommand()) {
    case kStackPlay:
      return kObjPlay;
    case kStackPause:
      return kObjPause;
    default:
      return kObjNoMedia;
  }
}

// A null frame counts as a running clock. UpdateState also uses this to decide whether a fade-out
// may go on.
bool CKStreamPlayer::StartsAllowed(CKClock* frame) const {
  CKStreamManager* manager = m_pGroup->GetOwner();
  if (manager && manager->IsWaitingForStreams()) return false;
  return !frame || frame->GetMode() == kClockRunning;
}

// With the group at 0.8 and the object's fade at 0.5 the engine gets 0.4. A player without an
// object is silent, and the product is capped at 1.
void CKStreamPlayer::ApplyVolume() {
  float volume = m_pGroup->GetVolume() * (m_pObject ? m_pObject->m_Ramp.m_fValue : 0.0f);
  if (volume > 1.0f) volume = 1.0f;
  m_fSentVolume = volume;
  // An unchanged volume is not sent again. Entering kPlaying sets the last volume to -1 to get
  // past this test, since the engine stream may have been reopened since.
  if (volume == m_fLastVolume) return;
  m_pStream->SetVolume(volume);
  m_fLastVolume = volume;
}

void CKStreamPlayer::Apply() {
  ApplyVolume();
  if (!m_pObject) return;
  if (m_pObject->m_fRate != m_pStream->GetRate()) m_pStream->SetRate(m_pObject->m_fRate);
  // The start position is used once: -1 means none is waiting, and it is put back so that a later
  // resume does not jump to the start again.
  if (m_pObject->m_i32StartMarker != -1) {
    m_pStream->Seek(m_pObject->m_i32StartMarker, m_pObject->m_fStartTime);
    m_pObject->m_i32StartMarker = -1;
    m_pObject->m_fStartTime = 0.0f;
  }
}

// Forget also takes the object off the attached list, so a track that ended or failed to open is
// not offered to a player again until it is played anew.
void CKStreamPlayer::Release() {
  if (!m_pObject) return;
  CKStreamObject* object = m_pObject;
  m_pObject = nullptr;
  m_pGroup->Forget(object);
}

// While nothing is open yet the position reads as marker 0 and time 0, without asking the engine.
void CKStreamPlayer::GetPosition(std::int32_t* marker, float* time) {
  if (m_u8State == kNoMedia || m_u8State == kOpening) {
    *marker = 0;
    *time = 0.0f;
    return;
  }
  m_pStream->GetPosition(marker, time);
}

// Used to wait until held tracks are quiet. An engine that is still pausing already counts when
// the player is paused, and one that is stopping counts in whatever state the player is.
bool CKStreamPlayer::IsSettled() {
  const std::uint32_t engine = GetEngineState();
  if (m_u8State == kPaused && (engine == kEnginePausing || engine == kEnginePaused)) return true;
  if (m_u8State == kMediaStopped && engine == kEngineStopped) return true;
  return engine == kEngineStopping;
}

// Runs once per state change, after m_u8State is set, and holds the engine calls that go with the
// new state. The counters of stopped and starved frames start afresh with each state.
void CKStreamPlayer::Enter(std::uint8_t state, std::uint8_t from) {
  m_u32StoppedSeen = 0;
  m_u32StarvedSeen = 0;
  switch (state) {
    case kNoMedia:
      // Entering kSuspended has already closed the stream, so it is not closed twice.
      if (from != kSuspended) m_pStream->Close();
      Release();
      break;
    case kOpening: {
      m_bOpenFailed = false;
      const char* path = m_pObject && m_pObject->m_pWave ? m_pObject->m_pWave->GetPath() : nullptr;
      if (!path || !m_pStream->Open(path)) {
        PC_LOG(Warn, kStreamLog, "group %s: the stream %s could not be opened", m_pGroup->GetName(),
               m_pObject && m_pObject->m_pWave ? m_pObject->m_pWave->GetName() : "(none)");
        // The failure is only noted here. The next UpdateState sees it and goes to kNoMedia, whose
        // entry releases the object.
        m_bOpenFailed = true;
      }
      break;
    }
    case kMediaStopped:
      m_pStream->SetCommand(kStreamStop);
      break;
    case kPlaying:
      m_fLastVolume = -1.0f;
      m_pStream->SetLoop(m_pObject && m_pObject->m_u8Loop);
      m_pStream->SetCommand(kStreamPlay);
      Apply();
      // This seek comes after Apply so that a position saved by a suspension wins over a start
      // marker. Marker 0 with time 0 means nothing was saved.
      if (m_fResumeTime != 0.0f || m_i32ResumeMarker != 0) {
        m_pStream->Seek(m_i32ResumeMarker, m_fResumeTime);
        m_fResumeTime = 0.0f;
        m_i32ResumeMarker = 0;
      }
      break;
    case kPaused:
      m_pStream->SetCommand(kStreamPause);
      break;
    case kSuspended:
      // The position must be read before Close, which destroys the host. A paused player that
      // already has a saved position keeps it: it was reopened after an earlier suspension and has
      // not played since, so its engine still stands at the start and reading it would lose the
      // real place.
      if (m_pObject &&
          (from == kPlaying || (from == kPaused && m_fResumeTime == 0.0f && m_i32ResumeMarker == 0))) {
        std::int32_t marker = 0;
        float time = 0.0f;
        m_pStream->GetPosition(&marker, &time);
        m_i32ResumeMarker = marker < 0 ? 0 : marker;
        m_fResumeTime = time;
      }
      m_pStream->Close();
      break;
    default:
      break;
  }
}

// Picks the next state from the command and what the engine reports; Update then calls Enter if it
// changed, so at most one step is taken per frame. A normal play goes NoMedia, Opening, Playing,
// and a stop goes Playing, MediaStopped, NoMedia.
std::uint8_t CKStreamPlayer::UpdateState(CKClock* frame, std::uint32_t engine) {
  const std::uint32_t command = m_u32Command;
  switch (m_u8State) {
    case kNoMedia:
      // A new file is not opened until the engine confirms that the old one is gone.
      if (engine != kEngineNoMedia) return kNoMedia;
      if (command == kObjSuspended) return kSuspended;
      // An object stopped before its file was opened is let go here.
      if (command == kObjNoMedia) {
        Release();
        return kNoMedia;
      }
      return m_pObject ? kOpening : kNoMedia;
    case kOpening:
      if (m_bOpenFailed) return kNoMedia;
      if (engine == kEngineNoMedia && m_pStream->OpenFailed()) {
        // Nothing will ever play: a stop or a wait for the players must not wait for this one.
        PC_LOG(Warn, kStreamLog, "group %s: the stream %s failed to open (%s)", m_pGroup->GetName(),
               m_pObject && m_pObject->m_pWave ? m_pObject->m_pWave->GetName() : "(none)",
               m_pObject && m_pObject->m_pWave ? m_pObject->m_pWave->GetPath() : "");
        m_bOpenFailed = true;
        return kNoMedia;
      }
      // An opened stream reports itself as stopped, so this is the sign that it is ready to take
      // seeks and commands.
      if (engine != kEngineStopped) return kOpening;
      // The object learns its player only now. Until then its position reads as -1, and
      // GetHoldingPlayer has to search the group.
      if (m_pObject && !m_pObject->m_pPlayer) m_pObject->m_pPlayer = this;
      // The segment must be chosen before the play command that entering kPlaying sends. A null id
      // leaves the stream at its beginning.
      if (m_pObject && m_pObject->m_pWave && !m_pObject->m_pWave->m_UniqueId.IsNull())
        m_pStream->SeekSegment(m_pObject->m_pWave->m_UniqueId);
      switch (command) {
        case kObjPlay:
          return kPlaying;
        case kObjNoMedia:
          return kNoMedia;
        case kObjPause:
          return kPaused;
        case kObjSuspended:
          return kSuspended;
        default:
          return kOpening;
      }
    case kMediaStopped:
      // The stop command takes effect later, so the player waits for the engine before it closes
      // or restarts the stream.
      if (engine != kEngineStopped) return kMediaStopped;
      if (command == kObjPlay) return kPlaying;
      if (command == kObjNoMedia) return kNoMedia;
      if (command == kObjSuspended) return kSuspended;
      return kMediaStopped;
    case kPlaying:
      switch (command) {
        case kObjPlay:
          // A stopped or starved engine is believed at the fourth such frame since the state was
          // entered. Without this, a frame or two in which the engine has not yet acted on the
          // play command would count as the end of the track.
          if (engine == kEnginePlaying) {
            ApplyVolume();
          } else if (engine == kEngineStopped && ++m_u32StoppedSeen >= 4) {
            // The stream ended.
            PopCommand();
            // The command was decided before the pop, so it is brought into line with the stack
            // for whoever reads it this frame.
            m_u32Command = kObjNoMedia;
            return kNoMedia;
          } else if (engine == kEngineStarved && ++m_u32StarvedSeen >= 4) {
            return kError;
          }
          return kPlaying;
        case kObjNoMedia:
          // A stop does not end playback at once: the player stays in kPlaying and keeps sending
          // the volume until the object's ramp reaches its target. A fade of 2 s from 1.0 falls by
          // 0.5 per second and holds the player for those 2 s. If starts are not allowed, or the
          // object is gone, the fade is cut short.
          if (engine == kEnginePlaying) ApplyVolume();
          if (!StartsAllowed(frame) || !m_pObject || m_pObject->m_Ramp.m_fValue == m_pObject->m_Ramp.m_fTarget)
            return kMediaStopped;
          return kPlaying;
        case kObjPause:
          return kPaused;
        case kObjSuspended:
          return kSuspended;
        default:
          return kPlaying;
      }
    case kPaused:
      // A stop also goes back through kPlaying, where the fade-out is handled.
      if (command == kObjPlay || command == kObjNoMedia) return kPlaying;
      if (command == kObjSuspended) return kSuspended;
      return engine == kEngineStopped ? kMediaStopped : kPaused;
    case kSuspended:
      if (command == kObjNoMedia) return kNoMedia;
      // The stream was closed, so both play and pause have to open it again; the saved position is
      // applied when kPlaying is reached.
      return command != kObjSuspended ? kOpening : kSuspended;
    // A starved stream waits here and returns to kPlaying by itself once the engine plays again. A
    // stop goes through kMediaStopped so that the engine is told to stop before it is closed.
    case kError:
      switch (command) {
        case kObjPlay:
          return engine == kEnginePlaying ? kPlaying : kError;
        case kObjNoMedia:
          return kMediaStopped;
        case kObjPause:
          return kPaused;
        case kObjSuspended:
          return kSuspended;
        default:
          return kError;
      }
    default:
      return m_u8State;
  }
}

// The state is stored before Enter runs, and the old one is passed along because closing and
// saving the position depend on where the player came from.
void CKStreamPlayer::Update(CKClock* frame) {
  const std::uint32_t command = DecideCommand();
  if (command != m_u32Command) m_u32Command = command;
  const std::uint8_t next = UpdateState(frame, GetEngineState());
  if (next != m_u8State) {
    const std::uint8_t from = m_u8State;
    m_u8State = next;
    Enter(next, from);
  }
  DebugPrintf("-Aud: %s Intern: %s Obj: %s VolRen: %0.2f SObj: %s VolSObj: %0.2f\n",
              EngineStateName(GetEngineState()), StateName(m_u8State), CommandName(m_u32Command),
              static_cast<double>(m_fSentVolume), m_pObject ? "Used" : "Aucun",
              static_cast<double>(m_pObject ? m_pObject->m_Ramp.m_fValue : 0.0f));
}

// ---- group ----------------------------------------------------------------------------------------

CKStreamGroup::CKStreamGroup(CKStreamManager* owner, const char* name, std::uint32_t players) : m_pOwner(owner) {
  // A name that is too long is cut and a null one becomes empty.
  std::snprintf(m_szName, sizeof m_szName, "%s", name ? name : "");
  MakePlayers(players);
}

CKStreamGroup::~CKStreamGroup() {
  // The objects are not owned and may outlive the group. Their links are cleared first, since an
  // object's destructor would otherwise call Drop on a deleted group.
  for (CKPtrListIterator it = ListBegin(&m_Attached); it.m_pCurrent; it.m_pCurrent = it.m_pCurrent->m_pNext) {
    auto* object = static_cast<CKStreamObject*>(it.m_pCurrent->m_pValue);
    object->m_pPlayer = nullptr;
    object->m_pGroup = nullptr;
  }
  m_Attached.Clear();
  DestroyPlayers();
  ReleasePtrArray(&m_Players);
}

// Stops at the first failure and keeps the players made so far, so a group can end up with fewer
// than asked.
void CKStreamGroup::MakePlayers(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    CKEngineStream* stream = m_pOwner ? m_pOwner->CreateEngineStream() : nullptr;
    auto* player = stream ? new CKStreamPlayer(this, stream) : nullptr;
    if (!player || !PushPtrArray(&m_Players, player)) {
      PC_LOG(Warn, kStreamLog, "group %s: no memory for stream player %u", m_szName, i);
      // A player deletes its own stream, so exactly one of the two is deleted here.
      if (player) {
        delete player;
      } else {
        delete stream;
      }
      return;
    }
  }
}

// Held objects lose their player but stay on the attached list, so after SetPlayerCount the next
// Update can offer them to the new players.
void CKStreamGroup::DestroyPlayers() {
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) {
    auto* player = static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]);
    if (CKStreamObject* object = player->GetObject()) {
      if (object->m_pPlayer == player) object->m_pPlayer = nullptr;
    }
    delete player;
  }
  m_Players.m_u32Count = 0;
}

std::int32_t CKStreamGroup::Load(CKStream* stream) {
  std::int16_t length = 0;
  if (!stream->ReadValue(&length) || length < 0) {
    PC_LOG(Warn, kStreamLog, "stream group record: bad name length %d at offset %d", length, stream->Tell());
    return 0;
  }
  // A longer name is cut to the buffer and the rest skipped, so the floats that follow are still
  // read from the right place.
  const std::int32_t kept = length > kNameLength ? kNameLength : length;
  if (stream->Read(m_szName, kept) != kept || (length > kept && !stream->Skip(length - kept))) {
    PC_LOG(Warn, kStreamLog, "stream group record: name cut off at offset %d", stream->Tell());
    return 0;
  }
  m_szName[kept] = '\0';
  if (!stream->ReadValue(&m_fBaseVolume) || !stream->ReadValue(&m_fDuckLevel) || !stream->ReadValue(&m_fUnduckTime) ||
      !stream->ReadValue(&m_fDuckTime)) {
    PC_LOG(Warn, kStreamLog, "stream group %s: record cut off at offset %d", m_szName, stream->Tell());
    return 0;
  }
  // The ramp starts at rest on the base volume.
  m_Ramp = CKRamp{m_fBaseVolume, 0.0f, m_fBaseVolume};
  return 1;
}

// The field order must match Load.
std::int32_t CKStreamGroup::Save(CKStream* stream) {
  stream->WriteShortString(m_szName);
  stream->WriteValue(m_fBaseVolume);
  stream->WriteValue(m_fDuckLevel);
  stream->WriteValue(m_fUnduckTime);
  stream->WriteValue(m_fDuckTime);
  return 1;
}

// A null argument matches an idle player, so callers pass a real object.
CKStreamPlayer* CKStreamGroup::FindPlayer(CKStreamObject* object) const {
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) {
    auto* player = static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]);
    if (player->GetObject() == object) return player;
  }
  return nullptr;
}

bool CKStreamGroup::IsAttached(CKStreamObject* object) const {
  for (CKPtrListIterator it = ListBegin(&m_Attached); it.m_pCurrent; it.m_pCurrent = it.m_pCurrent->m_pNext)
    if (it.m_pCurrent->m_pValue == object) return true;
  return false;
}

// Gives the object to the first idle player. When none is idle nothing happens, and the object,
// once on the attached list, is tried again by Update.
void CKStreamGroup::Offer(CKStreamObject* object) {
  if (m_pOwner && m_pOwner->IsPausedForRequest()) return;
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) {
    auto* player = static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]);
    if (player->GetObject()) continue;
    player->Take(object);
    // Paused while it waited for a player (a track prepared ahead): it stays paused.
    if (object->m_u8Paused) player->PushCommand(CKStreamPlayer::kStackPause);
    return;
  }
}

// An object that is still fading out has its player, so pushing play there revives it in place
// instead of taking a second player.
void CKStreamGroup::Attach(CKStreamObject* object) {
  if (CKStreamPlayer* player = FindPlayer(object)) {
    player->PushCommand(CKStreamPlayer::kStackPlay);
    return;
  }
  Offer(object);
  if (!IsAttached(object)) m_Attached.PushFront(object);
}

// With a player the object stays attached: popping play starts the fade-out, and the player
// releases the object at the end. An object still waiting for a player has nothing to fade and is
// removed at once.
void CKStreamGroup::Detach(CKStreamObject* object) {
  if (CKStreamPlayer* player = FindPlayer(object)) {
    player->PopCommand();
    return;
  }
  Forget(object);
}

void CKStreamGroup::Forget(CKStreamObject* object) {
  m_Attached.Remove(object);
  object->m_pPlayer = nullptr;
  object->m_pGroup = nullptr;
}

// Meant for an object about to be destroyed: after this call neither a player nor the list points
// at it.
void CKStreamGroup::Drop(CKStreamObject* object) {
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) {
    auto* player = static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]);
    if (player->GetObject() == object) player->Drop();
  }
  Forget(object);
}

// Pausing and resuming do not change the attached list, so it can be walked directly.
void CKStreamGroup::PauseAttached(bool pause) {
  for (CKPtrListIterator it = ListBegin(&m_Attached); it.m_pCurrent; it.m_pCurrent = it.m_pCurrent->m_pNext) {
    auto* object = static_cast<CKStreamObject*>(it.m_pCurrent->m_pValue);
    if (pause) {
      object->Pause();
    } else {
      object->Resume();
    }
  }
}

// Ramps move before the players run, so the volumes sent are this frame's. An object's ramp moves
// only while a player holds it, so a fade-in is not used up while the track waits its turn.
void CKStreamGroup::Update(CKClock* frame) {
  m_Ramp.Step(frame ? frame->GetStep(1) : 0.0f);
  const bool startsAllowed =
      !(m_pOwner && m_pOwner->IsWaitingForStreams()) && (!frame || frame->GetMode() == kClockRunning);
  for (CKPtrListIterator it = ListBegin(&m_Attached); it.m_pCurrent;) {
    auto* object = static_cast<CKStreamObject*>(it.m_pCurrent->m_pValue);
    it.m_pCurrent = it.m_pCurrent->m_pNext;  // a player may take the object off the list
    CKStreamPlayer* player = FindPlayer(object);
    if (player) {
      object->m_Ramp.Step(frame ? frame->GetStep(1) : 0.0f);
    } else if (startsAllowed) {
      Offer(object);
    }
  }
  DebugPrintf("--Groupe %s-- VolCoef %f\n", m_szName, static_cast<double>(m_Ramp.m_fValue));
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) static_cast<CKStreamPlayer*>(m_Players.m_ppData[i])->Update(frame);
}

// Test 0 asks that no player holds an object, 1 that the held ones are settled, and 2 that the
// engine streams are closed. An unknown number passes, as does a group without players.
bool CKStreamGroup::Test(std::uint32_t test) {
  for (std::uint32_t i = 0; i < m_Players.m_u32Count; ++i) {
    auto* player = static_cast<CKStreamPlayer*>(m_Players.m_ppData[i]);
    switch (test) {
      case 0:
        if (player->GetObject()) return false;
        break;
      case 1:
        if (player->GetObject() && !player->IsSettled()) return false;
        break;
      case 2:
        if (player->GetEngineState() != kEngineNoMedia) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void CKStreamGroup::SetVolume(float volume) {
  // A target equal to the base means the group is not ducked, so the change is heard at once.
  // During a duck only the base changes: with base 1.0 ducked to 0.3, setting 0.5 leaves the ramp
  // alone and Unduck later rises to 0.5.
  if (m_Ramp.m_fTarget == m_fBaseVolume) {
    m_Ramp.m_fValue = volume;
    m_Ramp.m_fTarget = volume;
  }
  m_fBaseVolume = volume;
}

void CKStreamGroup::Duck(bool restart) {
  PC_LOG(Debug, kStreamLog, "group %s ducks from %.2f", m_szName, static_cast<double>(m_Ramp.m_fValue));
  if (restart) m_Ramp.m_fValue = m_fBaseVolume;
  // Ducking must not make a quiet group louder: with base 0.2 and duck level 0.5 the target is
  // 0.2.
  m_Ramp.m_fTarget = m_fDuckLevel < m_fBaseVolume ? m_fDuckLevel : m_fBaseVolume;
  // A zero time is set directly, because Ramped would return a rate of 0.
  if (m_fDuckTime == 0.0f) {
    m_Ramp.m_fValue = m_Ramp.m_fTarget;
  } else {
    m_Ramp.m_fRate = Ramped(m_Ramp.m_fValue, m_Ramp.m_fTarget, m_fDuckTime);
  }
}

// The speed is taken from the present value, so recovery lasts the full time even when the duck
// was interrupted: from 0.4 to 1.0 in 2 s is 0.3 per second.
void CKStreamGroup::Unduck() {
  PC_LOG(Debug, kStreamLog, "group %s unducks from %.2f", m_szName, static_cast<double>(m_Ramp.m_fValue));
  m_Ramp.m_fTarget = m_fBaseVolume;
  if (m_fUnduckTime == 0.0f) {
    m_Ramp.m_fValue = m_Ramp.m_fTarget;
  } else {
    m_Ramp.m_fRate = Ramped(m_Ramp.m_fValue, m_Ramp.m_fTarget, m_fUnduckTime);
  }
}

// Refused while the game clock runs, because the players are destroyed and their streams cut
// without a fade. The manager's voice channels are rebuilt afterwards.
void CKStreamGroup::SetPlayerCount(std::uint32_t count) {
  CKClock* clock = StreamGameFrame();
  if ((clock && clock->GetMode() == kClockRunning) || count == m_Players.m_u32Count) return;
  DestroyPlayers();
  MakePlayers(count);
  if (m_pOwner) m_pOwner->RebuildChannels();
}

// ---- manager --------------------------------------------------------------------------------------

CKStreamManager::~CKStreamManager() {
  Clear();
  ReleasePtrArray(&m_Groups);
  ReleasePtrArray(&m_Objects);
}

// The new stream belongs to the player that receives it. Without an owner the output is null; the
// stream is still made, but its Open returns false.
CKEngineStream* CKStreamManager::CreateEngineStream() {
  if (m_pfnFactory) return m_pfnFactory(m_pFactoryData);
  AudInstance* output = m_pOwner ? m_pOwner->GetOutput()->m_pInstance : nullptr;
  return new CKAudEngineStream(output);
}

bool CKStreamManager::IsPausedForRequest() const { return m_pOwner && m_pOwner->IsPausedForRequest(); }
bool CKStreamManager::IsRequestPosted() const { return m_pOwner && m_pOwner->IsRequestPosted(); }
bool CKStreamManager::IsWaitingForStreams() const { return m_pOwner && m_pOwner->IsWaitingForStreams(); }
void CKStreamManager::RebuildChannels() {
  if (m_pOwner) m_pOwner->RebuildVoiceChannels();
}

std::int32_t CKStreamManager::LoadGameRecord(CKStream* stream) {
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kStreamLog, "stream manager record: bad object count");
    return 0;
  }
  // Rounds up to an even size above the count: 4 and 5 both reserve 6.
  if (m_Objects.m_u32Capacity < count && !ReservePtrArray(&m_Objects, (count & ~1u) + 2)) {
    PC_LOG(Warn, kStreamLog, "stream manager record: no memory for %u objects", count);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    m_Objects.m_ppData[i] = nullptr;
    CKBase* object = nullptr;
    stream->ReadObjectRef(&object);
    m_Objects.m_ppData[i] = object;
  }
  // The count is set after the slots are filled, so the array does not claim entries that have not
  // been read.
  m_Objects.m_u32Count = count;
  std::uint32_t groups = 0;
  // A group record is at least a length word and four floats.
  if (!stream->ReadCount(&groups, sizeof(std::int16_t) + 4 * sizeof(float))) {
    PC_LOG(Warn, kStreamLog, "stream manager record: bad group count");
    return 0;
  }
  for (std::uint32_t i = 0; i < groups; ++i) {
    // The group is created without a name and Load fills it in. Failure ends the load, but groups
    // already read stay in the manager.
    CKStreamGroup* group = FindOrCreateGroup("", 1);
    if (!group || !group->Load(stream)) return 0;
  }
  return 1;
}

CKStreamGroup* CKStreamManager::FindGroup(const char* name) const {
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) {
    auto* group = static_cast<CKStreamGroup*>(m_Groups.m_ppData[i]);
    if (std::strcmp(group->m_szName, name) == 0) return group;
  }
  return nullptr;
}

// The manager owns the group once it is in the array; if it cannot be stored, it is deleted here.
// The name must not be null, since FindGroup compares it.
CKStreamGroup* CKStreamManager::FindOrCreateGroup(const char* name, std::uint32_t players) {
  if (CKStreamGroup* group = FindGroup(name)) return group;
  auto* group = new CKStreamGroup(this, name, players);
  if (!group || !PushPtrArray(&m_Groups, group)) {
    PC_LOG(Warn, kStreamLog, "no memory for stream group %s", name);
    delete group;
    return nullptr;
  }
  return group;
}

void CKStreamManager::Update(CKClock* frame) {
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) GetGroup(i)->Update(frame);
}

// Every group is updated even after one has failed the test, so repeated calls move them all
// towards the wanted state. This is what lets a caller wait on the result outside the normal
// update.
bool CKStreamManager::TestGroups(std::uint32_t test, CKClock* frame) {
  bool passed = true;
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) {
    CKStreamGroup* group = GetGroup(i);
    group->Update(frame);
    if (!group->Test(test)) passed = false;
  }
  return passed;
}

void CKStreamManager::PauseAll() {
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) GetGroup(i)->PauseAttached(true);
}

void CKStreamManager::ResumeAll() {
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) GetGroup(i)->PauseAttached(false);
}

// While the cut is in force, DecideCommand suspends the players of every group, which closes their
// files and remembers their positions.
void CKStreamManager::CutMusic() {
  if (m_pOwner && m_pOwner->GetVoiceManager()) m_pOwner->GetVoiceManager()->StopMusic();
  m_bMusicCut = 1;
}

// Ends a duck at once, without the recovery ramp.
void CKStreamManager::ResetGroupVolumes() {
  PC_LOG(Debug, kStreamLog, "group volumes reset");
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) {
    CKStreamGroup* group = GetGroup(i);
    group->m_Ramp.m_fTarget = group->m_fBaseVolume;
    group->m_Ramp.m_fValue = group->m_fBaseVolume;
  }
}

// Null entries and objects that are not a CKObject are passed over, since the cast to call Reset
// needs that type.
void CKStreamManager::ResetObjects(std::uint32_t mode) {
  for (std::uint32_t i = 0; i < m_Objects.m_u32Count; ++i)
    if (auto* object = static_cast<CKBase*>(m_Objects.m_ppData[i]))
      if (object->IsKindOf(CKObject::kTypeId)) static_cast<CKObject*>(object)->Reset(mode);
}

// Groups are owned and deleted; the objects are only referenced, so their entries are just
// forgotten. The arrays keep their storage for the next load.
void CKStreamManager::Clear() {
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) delete GetGroup(i);
  m_Groups.m_u32Count = 0;
  m_Objects.m_u32Count = 0;
}

std::uint32_t CKStreamManager::GetPlayerCount() const {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < m_Groups.m_u32Count; ++i) count += GetGroup(i)->GetPlayerCount();
  return count;
}

// Gives the base volume, not the ducked one heard at the moment, and 1 for an unknown group.
float CKStreamManager::GetGroupVolume(const char* name) const {
  const CKStreamGroup* group = FindGroup(name);
  return group ? group->m_fBaseVolume : 1.0f;
}

void CKStreamManager::SetGroupVolume(const char* name, float volume) {
  if (CKStreamGroup* group = FindGroup(name)) group->SetVolume(volume);
}

// ---- stream wave ----------------------------------------------------------------------------------

std::int32_t CKStreamWave::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes have no data for this class and count as success.
  if (mode != kModeGameFile) return 1;
  std::int16_t length = 0;
  if (!stream->ReadValue(&length) || length < 0) {
    PC_LOG(Warn, kStreamLog, "stream wave record: bad name length at offset %d", stream->Tell());
    return 0;
  }
  // One character is kept back for the terminator, and the excess is skipped so that the duration
  // is read from its proper place.
  const std::int32_t kept = length >= static_cast<std::int32_t>(kPathSize) ? kPathSize - 1 : length;
  if (stream->Read(m_szName, kept) != kept || (length > kept && !stream->Skip(length - kept)) ||
      !stream->ReadValue(&m_fDuration)) {
    PC_LOG(Warn, kStreamLog, "stream wave record cut off at offset %d", stream->Tell());
    return 0;
  }
  m_szName[kept] = '\0';
  return 1;
}

std::int32_t CKStreamWave::Reset(std::uint32_t mode) {
  if ((mode == 0 || mode == 1) && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

// A null id leaves the present one unchanged.
std::int32_t CKStreamWave::SetUniqueId(const CKUniqueId* id) {
  if (id) m_UniqueId = *id;
  return 1;
}

// Builds the path into a member buffer, so the returned pointer holds until the next call. A path
// that does not fit gives null, which makes the player's open fail instead of trying a shortened
// file name.
const char* CKStreamWave::GetPath() {
  const char* root = g_App.pFileManager ? g_App.pFileManager->GetDataRoot() : "";
  const int written = std::snprintf(m_szPath, sizeof m_szPath, "%s%s", root, m_szName);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof m_szPath) {
    PC_LOG(Warn, kStreamLog, "the stream path %s%s does not fit %zu characters", root, m_szName, sizeof m_szPath);
    m_szPath[0] = '\0';
    return nullptr;
  }
  return m_szPath;
}

// A name that is null or too long is refused and the old name stays.
bool CKStreamWave::SetName(const char* text) {
  if (!text || std::strlen(text) >= sizeof m_szName) {
    PC_LOG(Warn, kStreamLog, "stream name too long: %s", text ? text : "(null)");
    return false;
  }
  std::snprintf(m_szName, sizeof m_szName, "%s", text);
  return true;
}

// ---- stream object --------------------------------------------------------------------------------

CKStreamObject::~CKStreamObject() {
  // A player may still hold this object, so the group must drop every link before the memory goes.
  if (m_pGroup) m_pGroup->Drop(this);
}

std::int32_t CKStreamObject::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pWave);
  if (!stream->ReadValue(&m_fFadeIn) || !stream->ReadValue(&m_fFadeOut) || !stream->ReadValue(&m_fUnread) ||
      !stream->ReadValue(&m_fRate) || !stream->ReadValue(&m_u8Loop) || !stream->ReadValue(&m_fVolume)) {
    PC_LOG(Warn, kStreamLog, "stream object record cut off at offset %d", stream->Tell());
    return 0;
  }
  // The ramp rests at the file's volume, and marker -1 means no start position is waiting.
  m_Ramp.m_fTarget = m_fVolume;
  m_Ramp.m_fValue = m_fVolume;
  m_i32StartMarker = -1;
  m_fStartTime = 0.0f;
  m_pGroup = nullptr;
  m_pPlayer = nullptr;
  return 1;
}

std::int32_t CKStreamObject::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pWave);
  stream->WriteValue(m_fFadeIn);
  stream->WriteValue(m_fFadeOut);
  stream->WriteValue(m_fUnread);
  stream->WriteValue(m_fRate);
  stream->WriteValue(m_u8Loop);
  stream->WriteValue(m_fVolume);
  return 1;
}

std::int32_t CKStreamObject::Reset(std::uint32_t mode) {
  if (mode == 0 && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

// The group must be set before Attach. The fade starts from the ramp's present value, so a track
// restarted during its fade-out rises from where it is: from 0.4 to 1.0 in 3 s is 0.2 per second.
void CKStreamObject::Play(CKStreamGroup* group, bool fade) {
  if (!group) return;
  m_pGroup = group;
  m_u8Paused = 0;
  m_Ramp.m_fTarget = m_fVolume;
  if (fade && m_fFadeIn != 0.0f) {
    m_Ramp.m_fRate = Ramped(m_Ramp.m_fValue, m_fVolume, m_fFadeIn);
  } else {
    m_Ramp.m_fValue = m_fVolume;
  }
  group->Attach(this);
}

// Returns 0 when the object is in no group, which includes one whose player has already released
// it.
std::int32_t CKStreamObject::Stop(bool fade) {
  if (!m_pGroup) return 0;
  // The pause lies above the play on the player's stack. Detach pops one entry, so without this it
  // would take the pause and leave the track playing.
  if (m_u8Paused) Resume();
  m_Ramp.m_fTarget = 0.0f;
  if (fade && m_fFadeOut != 0.0f) {
    m_Ramp.m_fRate = Ramped(m_Ramp.m_fValue, 0.0f, m_fFadeOut);
  } else {
    // With value and target both 0 the player finds no fade left to wait for and stops.
    m_Ramp.m_fValue = 0.0f;
  }
  m_pGroup->Detach(this);
  return 1;
}

CKStreamPlayer* CKStreamObject::GetHoldingPlayer() const {
  if (m_pPlayer) return m_pPlayer;
  return m_pGroup ? m_pGroup->FindPlayer(const_cast<CKStreamObject*>(this)) : nullptr;
}

// A track prepared ahead is paused right after its play, before its file is
// open: the player that took it holds it already.
void CKStreamObject::Pause() {
  if (CKStreamPlayer* player = GetHoldingPlayer()) player->PushCommand(CKStreamPlayer::kStackPause);
  // The flag is kept even without a player, so Offer can stack the pause when one becomes free.
  m_u8Paused = 1;
}

void CKStreamObject::Resume() {
  if (CKStreamPlayer* player = GetHoldingPlayer()) player->RemovePause();
  m_u8Paused = 0;
}

// Marker -1 tells the caller that no player has opened the track yet.
void CKStreamObject::GetPosition(std::int32_t* marker, float* time) {
  if (!m_pPlayer) {
    *marker = -1;
    *time = 0.0f;
    return;
  }
  m_pPlayer->GetPosition(marker, time);
}

// Also true for a track that is waiting or still opening, as it has no player pointer then. A
// stopped player about to play or pause does not count.
bool CKStreamObject::IsStopped() const {
  if (!m_pPlayer) return true;
  const std::uint32_t command = m_pPlayer->GetCommand();
  return m_pPlayer->GetState() == CKStreamPlayer::kMediaStopped && command != CKStreamPlayer::kObjPlay &&
         command != CKStreamPlayer::kObjPause;
}

// Changes the ramp but not m_fVolume, so the next Play heads back to the stored volume.
void CKStreamObject::SetVolumeNow(float volume) {
  m_Ramp.m_fTarget = volume;
  m_Ramp.m_fValue = volume;
}
