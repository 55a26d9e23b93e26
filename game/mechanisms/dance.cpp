/*
 * Runs a dance minigame in which the hero who is not current is attached to the mechanism and hits
 * arrows in time with the music. Enabling it lets Update call Prepare, which picks the dancer,
 * video clip, colour and play list and starts a panel; Begin then turns waiting into dancing.
 * While dancing, a frame finds the chart for the heard track, reads the music time, emits due
 * arrows and judges presses, in that order because later steps use the chart and time set earlier.
 * Hits build a combo that is paid as money when it closes. Stop undoes what Prepare took and ends
 * both states.
 */
#include "game/mechanisms/dance.h"

#include <cmath>
#include <limits>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/srv_music.h"
#include "audio/stream_manager.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/input_icon.h"
#include "game/enemies/quake_cpnt.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/telepher.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/video.h"
#include "render/viewport.h"

namespace {

constexpr const char* kDanceLog = "meca";

// The type check comes before the static_cast, so a missing registry or a manager of another class
// gives null. Callers therefore test the result, except Prepare, which relies on CanDance having
// found the manager.
CKZqGameManager* DanceGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKGrpHero* DanceHeroTeam() {
  CKZqGameManager* manager = DanceGameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// Reads x, y, z in that order and stops at the first failed read, so on false the output may be
// partly overwritten.
bool DanceReadVector(CKStream* stream, CKVector3* out) {
  return stream->ReadValue(&out->x) && stream->ReadValue(&out->y) && stream->ReadValue(&out->z);
}

}  // namespace

CKHkZqDDR::~CKHkZqDDR() { FreeRecord(); }

// ---- record --------------------------------------------------------------------------------------------

void CKHkZqDDR::FreeRecord() {
  m_PlayLists.clear();
  m_Charts.clear();
  m_Colours.clear();
  if (m_pBaseMatrix != nullptr) CKMatrix::Destroy(m_pBaseMatrix);
  m_pBaseMatrix = nullptr;
}

void CKHkZqDDR::Clear() {
  CKHkMeca::Clear();
  FreeRecord();
}

// Returns 1 on success and 0 on failure. The order of the reads is the record's layout, so moving
// one shifts all that follow. Modes other than kModeLevel stop after the base part and leave the
// current record as it is.
std::int32_t CKHkZqDDR::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr || CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  FreeRecord();
  // Every failure after this point drops the whole record, so no half-filled lists or charts
  // remain for the dance to index.
  auto fail = [&](const char* what) {
    PC_LOG(Warn, kDanceLog, "dance: %s cut off at offset %d", what, stream->Tell());
    FreeRecord();
    return 0;
  };
  CKBase* screen = nullptr;
  if (stream->ReadObjectRef(&screen, CNode::kTypeId) < 4) return fail("screen node");
  m_pScreen = static_cast<CNode*>(screen);
  std::uint8_t count = 0;
  // The count is checked against the bytes left at four per reference before the list is sized: a
  // count of 10 needs 40 bytes remaining.
  if (!stream->ReadValue(&count) || static_cast<std::int64_t>(count) * 4 > stream->GetRemaining())
    return fail("play lists");
  m_PlayLists.assign(count, nullptr);
  for (CKMusicPlayList*& list : m_PlayLists)
    if (stream->ReadObjectRef(&list) < 4) return fail("play lists");
  // The same count variable is reused from here on; colours are also four bytes an entry.
  if (!stream->ReadValue(&count) || static_cast<std::int64_t>(count) * 4 > stream->GetRemaining())
    return fail("colours");
  m_Colours.assign(count, 0);
  for (std::uint32_t& colour : m_Colours)
    if (!stream->ReadValue(&colour)) return fail("colours");
  if (stream->ReadObjectRef(&m_pVideo) < 4 || !stream->ReadValue(&m_u8ClipCount)) return fail("video");
  if (!DanceReadVector(stream, &m_vScreenScale) || !DanceReadVector(stream, &m_vSide1Base) ||
      !DanceReadVector(stream, &m_vSide0Base) || !stream->ReadValue(&m_fArrowTravel) ||
      !stream->ReadValue(&m_fLateTolerance))
    return fail("screen placement");
  if (!stream->ReadValue(&count)) return fail("charts");
  m_Charts.resize(count);
  for (CKDanceChart& chart : m_Charts) {
    std::uint32_t steps = 0;
    if (stream->ReadObjectRef(&chart.m_pMusic) < 4 || stream->ReadObjectRef(&chart.m_pSpare) < 4 ||
        stream->ReadObjectRef(&chart.m_pShake) < 4 || !stream->ReadValue(&chart.m_fTravelTime))
      return fail("chart");
    // Five bytes a step: a direction and a time.
    if (!stream->ReadCount(&steps, 5)) return fail("chart steps");
    chart.m_Directions.resize(steps);
    chart.m_Times.resize(steps);
    if (steps > 0 && stream->Read(chart.m_Directions.data(), static_cast<std::int32_t>(steps)) !=
                         static_cast<std::int32_t>(steps))
      return fail("chart directions");
    for (float& time : chart.m_Times)
      if (!stream->ReadValue(&time)) return fail("chart times");
  }
  if (stream->ReadObjectRef(&m_pRatingTexts) < 4) return fail("rating texts");
  for (float& threshold : m_afThresholds)
    if (!stream->ReadValue(&threshold)) return fail("thresholds");
  if (!stream->ReadValue(&m_fClipChangeInterval) || !stream->ReadValue(&m_fMissClipInterval))
    return fail("clip intervals");
  if (stream->ReadObjectRef(&m_pSounds) < 4) return fail("sounds");
  for (CKBase*& spare : m_apSpare)
    if (stream->ReadObjectRef(&spare) < 4) return fail("note data");
  return 1;
}

// The matrix is created only when there is none, so a second call neither leaks nor replaces the
// one in use.
std::int32_t CKHkZqDDR::AfterLoad(std::uint32_t mode) {
  CKHkMeca::AfterLoad(mode);
  if (mode == kModeLevel && m_pBaseMatrix == nullptr) m_pBaseMatrix = CKMatrix::Create();
  return 1;
}

CKInputIconFxData* CKHkZqDDR::GetNoteData(std::uint32_t kind) const {
  CKBase* data = kind < kDirections ? m_apSpare[kind] : nullptr;
  return data != nullptr && data->IsKindOf(CKInputIconFxData::kTypeId) ? static_cast<CKInputIconFxData*>(data)
                                                                        : nullptr;
}

// ---- life ----------------------------------------------------------------------------------------------

std::int32_t CKHkZqDDR::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgLetGo:
      if (m_pDancer != nullptr) m_pDancer->DetachFromObject();
      Stop();
      return 0;
    case kMsgEnable:
      m_u8Enabled = 1;
      return 0;
    case kMsgDisable:
      m_u8Enabled = 0;
      return 0;
    default:
      return 1;
  }
}

// The state flags and the dancer are cleared before OnRestart, so the Stop inside it finds no
// dance to undo and at most stops the video.
void CKHkZqDDR::OnStart() {
  m_u8Dancing = m_u8Waiting = m_u8Enabled = 0;
  m_pDancer = nullptr;
  if (CKZqGameManager* manager = DanceGameManager()) manager->m_pDanceMechanism = this;
  OnRestart();
}

void CKHkZqDDR::OnRestart() {
  if ((m_u32Flags & kLifeOwnerOff) != 0) return;
  // Cleared before Stop, because Stop leaves the video running while the mechanism is enabled.
  m_u8Enabled = 0;
  // A restart while a dancer waits for the panel's intro stops the whole take (the panel
  // unbound, the blocks stopped, the dancer let go), so that no panel begins a dance later
  // with a hero who is no longer attached.
  Stop();
  m_u8Waiting = 0;
  if (m_pScreen != nullptr) m_pScreen->SetFrozen(true);
  if (m_pDancer != nullptr && m_pDancer->GetAttachedObject() == this) m_pDancer->DetachFromObject();
}

void CKHkZqDDR::Activate() {
  CKHkMeca::Activate();
  m_u8Enabled = 0;
}

void CKHkZqDDR::Deactivate() {
  CKHkMeca::Deactivate();
  m_u8Enabled = 0;
  Stop();
}

void CKHkZqDDR::Pause() {
  if ((m_u32Flags & kLifeOwnerOff) == 0 && (m_u8Dancing || m_u8Waiting) && m_pScreen != nullptr)
    m_pScreen->SetFrozen(true);
}

// Rebuilds the screen's placement but keeps the base matrix, which the shake still works from.
void CKHkZqDDR::Resume() {
  if (!m_u8Dancing && !m_u8Waiting) return;
  PlaceScreen(true);
  if (m_pScreen != nullptr) m_pScreen->SetFrozen(false);
}

// ---- helpers -------------------------------------------------------------------------------------------

float CKHkZqDDR::HorizontalFactor() const {
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  return viewport != nullptr ? viewport->GetDisplayAspect() / (4.0f / 3.0f) : 1.0f;
}

// Skips null entries, so it does nothing before Prepare has filled the panels. Notes, texts and
// counters go to both panels, though only the bound one is started and asked for the due arrow.
template <class F>
void CKHkZqDDR::BothPanels(F&& f) const {
  for (CKZqDDRPanel* panel : m_apPanels)
    if (panel != nullptr) f(panel);
}

// Scales a 15-bit random number to 0..n-1 by multiplying and dropping 15 bits: 16384 with n = 5
// gives 81920 >> 15 = 2. With n = 0 the result is 0, so callers must still check for an empty list
// before indexing.
std::uint32_t CKHkZqDDR::RandomBelow(std::uint32_t n) const {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(RandomInt()) * n) >> 15);
}

// Puts the screen at the side's base position plus the marker offset in x and y. With keepBase
// false the base matrix moves too, but only its position, so the scale copied by Begin survives.
void CKHkZqDDR::PlaceScreen(bool keepBase) {
  const CKVector3& base = m_u8Side == 1 ? m_vSide1Base : m_vSide0Base;
  const GfxV3d at{base.x + m_afMarker[0], base.y + m_afMarker[1], base.z};
  if (!keepBase && m_pBaseMatrix != nullptr) {
    m_pBaseMatrix->pos = at;
    // The identity flag must go once a position is written, or the matrix would still be marked as
    // having no effect.
    m_pBaseMatrix->type &= ~kGfxMatrixIdentity;
  }
  if (m_pScreen == nullptr) return;
  // Starts from identity so that the scale below is applied once and does not build up over
  // repeated calls.
  m_pScreen->SetIdentity();
  if (const CKMatrix* identity = m_pScreen->GetModellingMatrix()) {
    CKMatrix m = *identity;
    m.pos = at;
    m.type &= ~kGfxMatrixIdentity;
    m_pScreen->SetMatrix(&m);
  }
  m_pScreen->ScaleXYZ(HorizontalFactor() * m_vScreenScale.x, m_vScreenScale.y, -m_vScreenScale.z);
}

// Clips lie end to end in one video, kClipFrames long, and frames count from 1 here: clip 0 starts
// at frame 1, clip 2 at 2 * kClipFrames + 1.
void CKHkZqDDR::SeekClip() {
  if (m_pVideo != nullptr) m_pVideo->SeekToFrame(static_cast<std::int32_t>(m_u8ClipIndex * kClipFrames + 1));
}

// The top byte of the colour is alpha, so 0x80FF0000 has alpha 128 and turns the geometry
// translucent. Geometry with forced blending and a material kind from 1 to 6 is given alpha 255
// instead, which also keeps it out of the translucent state.
void CKHkZqDDR::ApplyColour(std::uint32_t colour) {
  CGeometry* geometry = m_pScreen != nullptr ? m_pScreen->GetRenderables() : nullptr;
  if (geometry == nullptr) return;
  std::uint32_t alpha = colour >> 24;
  if (alpha != 255 && (geometry->m_u32RenderFlags & kGeometryForcedBlend) != 0) {
    const std::uint32_t kind = geometry->GetMaterial() ? geometry->GetMaterial()->GetKind() : 0;
    if (kind >= 1 && kind <= 6) alpha = 255;
  }
  geometry->SetColour((colour & 0x00FFFFFFu) | (alpha << 24));
  CGeometry::SetTranslucent(geometry, alpha < 255);
}

// Gives the object that identifies the current track, for comparison with a chart's m_pMusic, and
// its play time. A stopped stream still returns its object, with NaN as time, so the chart is kept
// while no arrow becomes due. Null means there is no current track or it has no stream.
CKBase* CKHkZqDDR::HeardTrack(const CKMusicPlayList* list, float* playTime) const {
  *playTime = 0.0f;
  if (list == nullptr || list->GetCurrentTrack() == CKMusicPlayList::kNone) return nullptr;
  const CKMusicTrack* track = list->GetTrack(list->GetCurrentTrack());
  if (track == nullptr || track->m_pStream == nullptr) return nullptr;
  *playTime = track->m_pStream->IsStopped() ? std::numeric_limits<float>::quiet_NaN() : track->GetPlayTime();
  // The level's stream object, not the copy a track may have made of it.
  return track->m_pCopy != nullptr && track->m_pStream == track->m_pCopy ? track->m_pOther : track->m_pStream;
}

void CKHkZqDDR::PlaySound(std::uint32_t index) const {
  if (CKSound* sound = m_pSounds != nullptr ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

void CKHkZqDDR::SetCounters() const {
  BothPanels([this](CKZqDDRPanel* p) { p->SetCounter(static_cast<std::int32_t>(m_u32Combo)); });
}

// The data a dance needs: play lists and colours to pick from, a video of at least three clips
// and both rhythm panels. Checked before the dancer is taken, so bad data takes no one.
bool CKHkZqDDR::CanDance() {
  const char* fault = nullptr;
  CKZqGameManager* manager = DanceGameManager();
  CKBase** panels = manager ? manager->GetHudPanels() : nullptr;
  if (m_PlayLists.empty()) {
    fault = "no play list";
  } else if (m_Colours.empty()) {
    fault = "no colour";
  } else if (m_pVideo == nullptr) {
    fault = "no video";
  } else if (m_pVideo->GetFrameCount() < static_cast<std::int32_t>((kFirstDanceClip + 1) * kClipFrames)) {
    fault = "a video of fewer than three clips";
  } else if (panels == nullptr || KindAs<CKZqInGameDDRLeftInterface>(panels[kLeftPanelEntry]) == nullptr ||
             KindAs<CKZqInGameDDRRightInterface>(panels[kRightPanelEntry]) == nullptr) {
    fault = "no rhythm panels";
  }
  if (fault == nullptr) return true;
  if (!m_bRefusalLogged) PC_LOG(Warn, kDanceLog, "dance: %s, no dancer taken", fault);
  m_bRefusalLogged = true;
  return false;
}

// ---- the dance -----------------------------------------------------------------------------------------

void CKHkZqDDR::Prepare() {
  if (m_u8Dancing || m_u8Waiting) return;
  CKGrpHero* team = DanceHeroTeam();
  if (team == nullptr || team->GetLeaderCount() <= 1) return;
  if (!CanDance()) return;
  CKHkHero* current = team->GetCurrentHero();
  const bool sideOne = current != nullptr && current->GetTeamIndex() == 1;
  CKHkHero* dancer = team->GetHero(sideOne ? 0 : 1);
  if (dancer == nullptr) return;
  m_u8Side = sideOne ? 1 : 0;
  m_pDancer = dancer;
  // A refused attachment is accepted only if the hero is held by a CKHkTelepher. That hold is then
  // locked rather than replaced, and Stop unlocks it instead of detaching the hero.
  if (!dancer->AttachToObject(this, 3)) {
    CKObject* held = dancer->GetAttachedObject();
    if (held == nullptr || !held->IsKindOf(CKHkTelepher::kTypeId)) return;
  }
  if (dancer->GetAttachedObject() == this) {
    dancer->SetObjectSteersHero(true);
    dancer->SetParked(true);
  } else {
    dancer->SetAttachmentLocked(true);
  }
  m_afMarker[0] = m_afMarker[1] = 0.0f;
  if (m_pScreen != nullptr) m_pScreen->SetFrozen(false);
  // The base matrix can stay untouched, because Begin copies the screen's finished matrix into it
  // before any shake runs.
  PlaceScreen(true);
  if (!m_pVideo->IsPlaying()) m_pVideo->Play(1, nullptr);
  // Replaces the clip count read by Load with the number of whole clips in the video, so a partial
  // clip at the end is never picked.
  m_u8ClipCount = static_cast<std::uint8_t>(m_pVideo->GetFrameCount() / static_cast<std::int32_t>(kClipFrames));
  if (m_u8ClipCount > kFirstDanceClip) {
    // Clips below kFirstDanceClip are kept for misses, so the draw covers only those from it
    // upward: with first clip 2 and five clips, RandomBelow(3) gives 2, 3 or 4.
    m_u8ClipIndex = static_cast<std::uint8_t>(kFirstDanceClip + RandomBelow(m_u8ClipCount - kFirstDanceClip));
    SeekClip();
  }
  CGeometry* geometry = m_pScreen != nullptr ? m_pScreen->GetRenderables() : nullptr;
  if (geometry != nullptr && geometry->GetMaterial() != nullptr)
    geometry->GetMaterial()->SetTexture(m_pVideo->m_pTargetTexture);
  m_u8ColourIndex = static_cast<std::uint8_t>(RandomBelow(static_cast<std::uint32_t>(m_Colours.size())));
  ApplyColour(m_Colours[m_u8ColourIndex]);
  m_u8PlayListIndex = static_cast<std::uint8_t>(RandomBelow(static_cast<std::uint32_t>(m_PlayLists.size())));
  CKBase** panels = DanceGameManager()->GetHudPanels();
  m_apPanels[0] = KindAs<CKZqInGameDDRLeftInterface>(panels[kLeftPanelEntry]);
  m_apPanels[1] = KindAs<CKZqInGameDDRRightInterface>(panels[kRightPanelEntry]);
  // Only the panel for the dancer's side is started; the dance itself waits for that panel's
  // intro.
  BoundPanel()->Start(this);
  CKSrvInput* input = CKSrvInput::Get();
  for (std::uint32_t i = 0; i < kDirections; ++i) {
    m_apBlocks[i] = input ? input->GetBlock(kFirstInputBlock + i) : nullptr;
    if (m_apBlocks[i] == nullptr) continue;
    m_apBlocks[i]->Start();
    if (m_apBlocks[i]->IsKindOf(CKInputBlock::kTypeId)) static_cast<CKInputBlock*>(m_apBlocks[i])->SetFirstPlayer(m_u8Side == 1);
  }
  m_u32Combo = 0;
  m_u8Waiting = 1;
  PC_LOG(Info, kDanceLog, "dance: dancer %u on panel %s", static_cast<unsigned>(dancer->GetTeamIndex()),
         m_u8Side == 1 ? "left" : "right");
}

// Ends the wait and takes the screen's placement, scale included, as the rest pose for the shake.
// Without this copy Shake would set a matrix that lacks the screen's scale.
void CKHkZqDDR::Begin() {
  m_u8Dancing = 1;
  m_u8Waiting = 0;
  if (m_pScreen != nullptr && m_pBaseMatrix != nullptr)
    if (const CKMatrix* m = m_pScreen->GetModellingMatrix()) *m_pBaseMatrix = *m;
  StartPlayList(m_u8PlayListIndex);
}

void CKHkZqDDR::SetMarkerOffset(float x, float y) {
  m_afMarker[0] = x;
  m_afMarker[1] = y;
  PlaceScreen(false);
}

// Pays and closes the combo with the reaction of a miss, but with its own sound and without
// telling the panels of a missed note. The combo is closed before the counters are set, so they
// show 0.
void CKHkZqDDR::AwardCombo() {
  ReactToPress(true);
  CloseCombo();
  SetCounters();
  PlaySound(kSoundLate);
}

void CKHkZqDDR::StartPlayList(std::uint32_t index) {
  CKMusicPlayList* list = index < m_PlayLists.size() ? m_PlayLists[index] : nullptr;
  if (list == nullptr) return;
  if (CKSrvMusic* music = CKSrvMusic::Get()) music->PlayPlayList(list, 0);
  // Forgetting the chart makes TrackChart treat the next chart it finds as new and start it from
  // the first step, even if it is the same chart as before.
  m_i16CurrentChart = -1;
}

// Matches by object identity; with two charts for one music the first wins. Returns -1 when
// nothing is current or the track has no chart.
std::int32_t CKHkZqDDR::FindChart() const {
  const CKMusicPlayList* list = m_u8PlayListIndex < m_PlayLists.size() ? m_PlayLists[m_u8PlayListIndex] : nullptr;
  float unused = 0.0f;
  const CKBase* music = HeardTrack(list, &unused);
  if (music == nullptr) return -1;
  for (std::size_t c = 0; c < m_Charts.size(); ++c)
    if (m_Charts[c].m_pMusic == music) return static_cast<std::int32_t>(c);
  return -1;
}

// Rewinds to the first step and passes the chart's travel time to the panels as the note duration.
// JudgePresses measures a note's age against the same travel time.
void CKHkZqDDR::StartChart(std::int32_t chart) {
  if (chart < 0 || static_cast<std::size_t>(chart) >= m_Charts.size()) return;
  const CKDanceChart& c = m_Charts[static_cast<std::size_t>(chart)];
  if (c.m_pShake != nullptr) c.m_pShake->Start();
  m_i32ArrowIndex = 0;
  m_fMusicTime = 0.0f;
  BothPanels([&c](CKZqDDRPanel* p) { p->SetNoteDuration(c.m_fTravelTime); });
}

// Pays n times the square root of n, cut to a whole number, so one long combo earns more than
// several short ones: 4 hits pay 8, 10 hits pay 31, while two combos of 5 pay 11 each.
std::int32_t CKHkZqDDR::ComboAmount(std::uint32_t n) {
  return static_cast<std::int32_t>(static_cast<double>(n) * std::sqrt(static_cast<double>(n)));
}

void CKHkZqDDR::CloseCombo() {
  // An empty combo pays nothing, so calling this again after a miss or from Stop cannot pay twice.
  if (m_u32Combo == 0) return;
  const std::int32_t amount = ComboAmount(m_u32Combo);
  if (CKZqGameManager* manager = DanceGameManager()) {
    manager->AddMoney(amount, 0);
    manager->ShowRightValue(amount, m_afMarker[0], m_afMarker[1]);
  }
  PC_LOG(Info, kDanceLog, "dance: combo %u paid %d", m_u32Combo, amount);
  m_u32Combo = 0;
}

void CKHkZqDDR::PickColour() {
  if (m_Colours.empty()) return;
  const std::uint32_t count = static_cast<std::uint32_t>(m_Colours.size());
  std::uint32_t i = RandomBelow(count);
  // Steps to the next colour when the draw repeats the current one, so the change is visible; with
  // three colours, a repeat of 2 wraps to 0. A single colour simply stays.
  if (i == m_u8ColourIndex) i = (i + 1) % count;
  m_u8ColourIndex = static_cast<std::uint8_t>(i);
  ApplyColour(m_Colours[i]);
}

// Advances both timers that limit clip changes, even when no clip can be changed. Once the current
// clip has run its length, a miss clip included, it moves to a random dance clip and a new colour;
// without this the video would run on into the next clip.
void CKHkZqDDR::UpdateClip(float dt) {
  m_fClipTimer += dt;
  m_fMissTimer += dt;
  if (m_pVideo == nullptr || m_u8ClipCount <= kFirstDanceClip) return;
  if (m_pVideo->GetCurrentFrame() < static_cast<std::int32_t>(m_u8ClipIndex * kClipFrames + kClipFrames)) return;
  m_u8ClipIndex = static_cast<std::uint8_t>(kFirstDanceClip + RandomBelow(m_u8ClipCount - kFirstDanceClip));
  PickColour();
  SeekClip();
  m_fClipTimer = 0.0f;
}

// Misses and hits have separate limits, so a burst of presses does not restart clips constantly. A
// miss shows clip 0 on side 1 and clip 1 on side 0, and may interrupt a dance clip.
void CKHkZqDDR::ReactToPress(bool miss) {
  if (miss) {
    if (m_fMissTimer < m_fMissClipInterval) return;
    m_fMissTimer = 0.0f;
    m_u8ClipIndex = m_u8Side == 1 ? 0 : 1;
    PickColour();
    SeekClip();
    return;
  }
  // A miss clip is never cut short by a hit; UpdateClip ends it.
  if (m_u8ClipIndex <= 1 || m_fClipTimer < m_fClipChangeInterval || m_u8ClipCount <= kFirstDanceClip) return;
  m_u8ClipIndex = static_cast<std::uint8_t>(kFirstDanceClip + RandomBelow(m_u8ClipCount - kFirstDanceClip));
  PickColour();
  SeekClip();
  m_fClipTimer = 0.0f;
}

// Compares this frame's presses with the one arrow the bound panel reports as due. Any wrong
// direction makes the frame a miss, even if the right one was pressed too, and a press with no
// arrow due counts as wrong.
void CKHkZqDDR::JudgePresses() {
  if (m_i16CurrentChart < 0 || static_cast<std::size_t>(m_i16CurrentChart) >= m_Charts.size()) return;
  CKZqDDRPanel* panel = BoundPanel();
  if (panel == nullptr) return;
  const float travel = m_Charts[static_cast<std::size_t>(m_i16CurrentChart)].m_fTravelTime;
  // A panel with no due arrow answers age -1 (and kind 0): that matches no direction.
  const float age = panel->GetDueNoteAge();
  const std::int32_t expected = age < 0.0f ? -1 : static_cast<std::int32_t>(panel->GetDueNoteKind());
  bool right = false, wrong = false;
  for (std::uint32_t i = 0; i < kDirections; ++i) {
    CKBlock* block = m_apBlocks[i];
    const bool pressed = block != nullptr && block->IsKindOf(CKInputBlock::kTypeId) &&
                         static_cast<CKInputBlock*>(block)->HasSucceeded();
    if (!pressed) continue;
    if (static_cast<std::int32_t>(i) == expected)
      right = true;
    else
      wrong = true;
  }
  if (!right && !wrong) return;
  bool miss = wrong;
  if (!wrong) {
    // The error is the distance from the moment the arrow's age equals the travel time, early or
    // late alike. Thresholds are fractions of that travel time and the first that fits wins: with
    // travel 2.0 and age 1.5 the error is 0.5, so 0.1 (0.2) fails and 0.25 (0.5) gives rating 1.
    const float d = std::fabs(travel - age);
    std::uint32_t rating = 4;
    for (std::uint32_t r = 0; r < 4; ++r)
      if (d <= travel * m_afThresholds[r]) {
        rating = r;
        break;
      }
    // Rating 4, outside all thresholds, still shows its text but is then handled as a miss. A
    // wrong direction shows no rating text.
    const CKLocText* text = m_pRatingTexts != nullptr ? m_pRatingTexts->GetEntryOrSingle(rating) : nullptr;
    const char16_t* words = text != nullptr ? text->GetText() : nullptr;
    if (words != nullptr) BothPanels([words](CKZqDDRPanel* p) { p->ShowText(words); });
    if (rating < 4) {
      ++m_u32Combo;
      SetCounters();
      BothPanels([](CKZqDDRPanel* p) { p->NoteHit(); });
      ReactToPress(false);
      PlaySound(kSoundHit);
      return;
    }
    miss = true;
  }
  if (miss) {
    // The combo is paid and zeroed first so that the counters set next show 0.
    CloseCombo();
    SetCounters();
    BothPanels([](CKZqDDRPanel* p) { p->NoteMissed(); });
    ReactToPress(true);
    PlaySound(kSoundMiss);
  }
}

// Undoes Prepare and pays any open combo. While the mechanism is enabled the video is left
// playing, so callers that want it off clear m_u8Enabled first. With no dance or wait under way,
// only the video is looked at.
void CKHkZqDDR::Stop() {
  if (!m_u8Dancing && !m_u8Waiting) {
    if (!m_u8Enabled && m_pVideo != nullptr && m_pVideo->IsPlaying()) m_pVideo->Stop();
    return;
  }
  CloseCombo();
  if (!m_u8Enabled && m_pVideo != nullptr) m_pVideo->Stop();
  if (m_pDancer != nullptr) {
    // Mirrors the two ways Prepare can hold the dancer: detach from this mechanism, or unlock a
    // hold that belongs to another object.
    if (m_pDancer->GetAttachedObject() == this)
      m_pDancer->DetachFromObject();
    else if (m_pDancer->GetAttachedObject() != nullptr)
      m_pDancer->SetAttachmentLocked(false);
  }
  if (m_u8PlayListIndex < m_PlayLists.size() && m_PlayLists[m_u8PlayListIndex] != nullptr)
    if (CKSrvMusic* music = CKSrvMusic::Get()) music->StopPlayList(m_PlayLists[m_u8PlayListIndex]);
  if (m_pScreen != nullptr) m_pScreen->SetFrozen(true);
  BothPanels([](CKZqDDRPanel* p) { p->Stop(); });
  for (CKBlock* block : m_apBlocks)
    if (block != nullptr) block->Stop();
  m_pDancer = nullptr;
  m_u8Dancing = m_u8Waiting = 0;
}

// ---- the frame -----------------------------------------------------------------------------------------

void CKHkZqDDR::TrackChart() {
  const std::int32_t c = FindChart();
  if (c == -1 && m_i16CurrentChart != -1) {
    // The music moved to a track without a chart: another play list, never the same one.
    const std::uint32_t count = static_cast<std::uint32_t>(m_PlayLists.size());
    if (m_u8PlayListIndex < count && m_PlayLists[m_u8PlayListIndex] != nullptr)
      if (CKSrvMusic* music = CKSrvMusic::Get()) music->StopPlayList(m_PlayLists[m_u8PlayListIndex]);
    std::uint32_t next = RandomBelow(count);
    // A repeated draw moves on by one: with three lists and list 2 playing, a draw of 2 becomes 0.
    if (count != 0 && next == m_u8PlayListIndex) next = (next + 1) % count;
    m_u8PlayListIndex = static_cast<std::uint8_t>(next);
    StartPlayList(next);
  } else if (c != m_i16CurrentChart) {
    m_i16CurrentChart = static_cast<std::int16_t>(c);
    StartChart(c);
  }
}

void CKHkZqDDR::UpdateMusicTime() {
  const CKMusicPlayList* list = m_u8PlayListIndex < m_PlayLists.size() ? m_PlayLists[m_u8PlayListIndex] : nullptr;
  float time = 0.0f;
  // Without a current entry the time is 0; while the entry's sound does not play it is NaN,
  // which makes no step due.
  m_fMusicTime = HeardTrack(list, &time) != nullptr ? time : 0.0f;
}

// Builds a fresh matrix from the shake values and the base matrix on each call, never from the
// screen's current matrix, so the offsets do not add up. The chart index is in range because
// FindChart supplied it.
void CKHkZqDDR::Shake(float dt) {
  if (m_i16CurrentChart < 0) return;
  CKQuakeCpntUpdater* shake = m_Charts[static_cast<std::size_t>(m_i16CurrentChart)].m_pShake;
  if (shake == nullptr) return;
  if (!shake->IsPlaying()) {
    shake->Start();  // the shake loops
    return;
  }
  float values[kQuakeValueCount];
  shake->Evaluate(values, dt, 1.0f);
  CKMatrix m{};
  CKQuakeCpntUpdater::ApplyToMatrix(values, &m, m_pBaseMatrix);
  if (m_pBaseMatrix != nullptr) m.PostTransform(m_pBaseMatrix);
  if (m_pScreen != nullptr) m_pScreen->SetMatrix(&m);
}

// Sends an arrow one travel time ahead of its step: with travel 2.0 and a step at 10.0 it goes out
// once the music time passes 8.0. At most one step is consumed per call, so several overdue steps
// are worked off over successive frames.
void CKHkZqDDR::EmitArrows() {
  if (m_i16CurrentChart < 0) return;
  const CKDanceChart& chart = m_Charts[static_cast<std::size_t>(m_i16CurrentChart)];
  const std::int32_t steps = static_cast<std::int32_t>(chart.m_Times.size());
  const std::int32_t k = m_i32ArrowIndex;
  // The comparison is negated rather than reversed so that a NaN music time also returns here.
  if (k >= steps || !(chart.m_Times[k] - chart.m_fTravelTime < m_fMusicTime)) return;
  // A step whose successor is also due is skipped without an arrow; steps beyond the four
  // directions are skipped too.
  const bool successorDue = k < steps - 1 && chart.m_Times[k + 1] - chart.m_fTravelTime < m_fMusicTime;
  const std::uint8_t direction = chart.m_Directions[k];
  if (!successorDue && direction < kDirections) BothPanels([direction](CKZqDDRPanel* p) { p->AddNote(direction); });
  m_i32ArrowIndex = k + 1;
}

// Ends the dance when the dancer's own player triggers one of the stop actions. While the
// mechanism is enabled and another hero is current, the actions are not looked at, so the dancer
// cannot leave that way.
void CKHkZqDDR::KeepRule() {
  CKGrpHero* team = DanceHeroTeam();
  if (m_u8Enabled && team != nullptr && team->GetCurrentHero() != m_pDancer) return;
  CKZqGameManager* manager = DanceGameManager();
  if (manager == nullptr || m_pDancer == nullptr) return;
  const std::uint8_t player = m_pDancer->GetLeaderPlayerSlot();
  for (std::uint32_t a = 0; a < kStopActions; ++a)
    if (manager->GetActionState(kFirstStopAction + a, player) != 0) {
      Stop();
      return;
    }
}

// Ends the dance when the dancer is no longer a leader, fewer than two leaders remain or the game
// is in flow state 8. Clearing m_u8Enabled first lets Stop halt the video and keeps Update from
// preparing a new dance until the next enable message.
void CKHkZqDDR::StopTests() {
  CKGrpHero* team = DanceHeroTeam();
  CKZqGameManager* manager = DanceGameManager();
  if (m_pDancer == nullptr || !m_pDancer->IsLeader() || team == nullptr || team->GetLeaderCount() < 2 ||
      (manager != nullptr && manager->IsInFlowState8())) {
    m_u8Enabled = 0;
    Stop();
    return;
  }
  KeepRule();
}

void CKHkZqDDR::CinematicHiding() {
  // After Stop the screen must stay frozen; without this test the branch below would unfreeze it
  // on the same frame.
  if (!m_u8Dancing && !m_u8Waiting) return;
  bool hide = false;
  if (CKSrvCinematic* cinematic = CKSrvCinematic::Get())
    for (const CKCinematicScene* scene : cinematic->GetScenes())
      if (scene != nullptr && scene->IsRunning() && (scene->m_u16Options & 1u) != 0) hide = true;
  if (m_pScreen == nullptr) return;
  if (hide) {
    m_pScreen->SetFrozen(true);
    BothPanels([](CKZqDDRPanel* p) { p->SetNotesHidden(1); });
  } else if (m_pScreen->IsFrozen()) {
    m_pScreen->SetFrozen(false);
    BothPanels([](CKZqDDRPanel* p) { p->SetNotesHidden(0); });
  }
}

// Dancing, enabled but idle, and waiting exclude one another here. TrackChart runs before
// UpdateMusicTime because StartChart zeroes the time, and StopTests runs last so that the frame's
// presses are judged before a stop pays the combo.
void CKHkZqDDR::Update(CKClock* frame) {
  const float dt = frame != nullptr ? frame->GetStep(0) : 0.0f;
  if (m_u8Dancing) {
    TrackChart();
    UpdateMusicTime();
    UpdateClip(dt);
    Shake(dt);
    EmitArrows();
    JudgePresses();
    StopTests();
  } else if (m_u8Enabled && !m_u8Waiting) {
    Prepare();
  } else if (m_u8Waiting) {
    if (m_pDancer == nullptr || !m_pDancer->IsLeader())
      Stop();
    else
      KeepRule();
  }
  CinematicHiding();
}
