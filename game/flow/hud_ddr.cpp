// The rhythm panels: ten note slots in a ring, each note an input icon travelling toward the
// target over the note duration; the intro asked again every 1.5 s until the dance begins.
#include <cstdio>

#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/mechanisms/dance.h"
#include "game/flow/hud_panels.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"

// Runs a rhythm panel through waiting, running and stopped. Start asks for the intro, Advance
// begins the dance once the intro is over or the target is found on screen, and Stop releases the
// notes. Notes live in a ring: m_u8NextSlot is where the next one is written, m_i16DueNote the one
// to be hit next, or -1 for none, and an age below 0 marks a free slot. AddNote fills a slot,
// Advance ages it and moves its icon, and a hit or a late due note frees it and passes the turn
// on.
bool CKZqInGameDDRLeftInterface::IsLate(float age) const {
  const float tolerance = m_pMechanism != nullptr ? m_pMechanism->m_fLateTolerance : 0.0f;
  return age > (tolerance + 1.0f) * m_fNoteDuration;
}

// Here the tolerance is a time added to the duration, not a share of it. Duration 2 and tolerance
// 0.2 make a note late after 2.2; the left panel's formula gives 2.4.
bool CKZqInGameDDRRightInterface::IsLate(float age) const {
  const float tolerance = m_pMechanism != nullptr ? m_pMechanism->m_fLateTolerance : 0.0f;
  return age > tolerance + m_fNoteDuration;
}

// Gives the hot spot's position and leaves out untouched on failure. Advance also takes success as
// the sign that the panel is in place.
bool CKZqDDRPanel::TargetScreenPosition(float* out) {
  const CFlashHotSpot* spot = KindAs<CFlashHotSpot>(m_apFlash[kElementTarget]);
  if (spot == nullptr || spot->IsOffScreen()) return false;
  out[0] = spot->m_afPosition[0];
  out[1] = spot->m_afPosition[1];
  return true;
}

// Position of the 2D object that the icons travel toward, apart from the hot spot's position told
// to the mechanism. It is (0, 0) without such an object.
void CKZqDDRPanel::TargetPosition(float* out) {
  out[0] = out[1] = 0.0f;
  if (const CKObject2d* target = KindAs<CKObject2d>(m_aPairs[0].m_pSecond)) {
    out[0] = target->m_afPosition[0];
    out[1] = target->m_afPosition[1];
  }
}

// Returns the first matching icon that is not taken, or null. The icon is not claimed here: the
// caller must mark it taken before the next search, or two notes would share it.
CKInputIconNodeFx* CKZqDDRPanel::FindIcon(std::int32_t nodeTypeId, std::uint8_t eventKey) {
  CKSrvFx* service = CKSrvFx::Get();
  if (service == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = service->FindFx(static_cast<std::uint32_t>(nodeTypeId), &count, eventKey);
  for (std::uint8_t n = 0; nodes != nullptr && n < count; ++n) {
    CKNodeFx* node = nodes[n];
    if (node == nullptr || node->IsTaken()) continue;
    if (CKInputIconNodeFx* icon = KindAs<CKInputIconNodeFx>(node)) return icon;
  }
  return nullptr;
}

// Clearing both state flags lets Start work again, and clearing the anchors lets AddToGroup
// succeed again.
void CKZqDDRPanel::ResetElements() {
  CKMenu::ResetElements();
  m_u8Running = m_u8Waiting = 0;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    m_apAnchors[g] = nullptr;
    m_afAnchorOffsets[g][0] = m_afAnchorOffsets[g][1] = 0.0f;
    m_aGroups[g].m_u8Clear = 1;
  }
}

// ---- operations ------------------------------------------------------------------------------------

void CKZqDDRPanel::ReleaseNote(std::uint32_t slot) {
  // The negative age is what makes Advance skip the slot; the nulled pointer prevents a second
  // release.
  m_afAges[slot] = -1.0f;
  if (m_apEffects[slot] != nullptr) m_apEffects[slot]->StopAndRelease(this);
  m_apEffects[slot] = nullptr;
}

void CKZqDDRPanel::AdvanceDue() {
  if (m_i16DueNote < 0) return;
  const std::int16_t next = static_cast<std::int16_t>((m_i16DueNote + 1) % kSlots);
  // The due note has caught up with the write position when both are equal, so nothing is left to
  // hit. With ten slots, due 9 and next slot 0 give -1; with next slot 2 the due note becomes 0.
  m_i16DueNote = next == m_u8NextSlot ? static_cast<std::int16_t>(-1) : next;
}

bool CKZqDDRPanel::AddToGroup(std::uint32_t group) {
  if (m_aGroups[group].m_u32Count == 0 || m_apAnchors[group] != nullptr) return false;
  m_apAnchors[group] = m_apFlash[kElementTarget];
  m_afAnchorOffsets[group][0] = m_afAnchorOffsets[group][1] = 0.0f;
  return true;
}

void CKZqDDRPanel::Start(CKHkZqDDR* mechanism) {
  Note("start");
  // A second Start is ignored until Stop or ResetElements has cleared the state.
  if (m_u8Waiting != 0 || m_u8Running != 0) return;
  m_u8NextSlot = 0;
  m_i16DueNote = -1;
  m_pMechanism = mechanism;
  m_u8Waiting = 1;
  m_fWaitTimer = kIntroRepeat;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    m_au8Kinds[slot] = 0;
    m_afAges[slot] = -1.0f;
    m_apEffects[slot] = nullptr;
  }
  // Just the horizontal offset is zeroed, and just for entries that refer to the pair's second
  // object.
  if (CFlashHotSpot* spot = KindAs<CFlashHotSpot>(m_aPairs[0].m_pFirst))
    for (FlashTarget2d& target : spot->m_Targets2d)
      if (target.m_pObject == m_aPairs[0].m_pSecond) target.m_afOffset[0] = 0.0f;
  Send(kElementIntro);
  Send(kElementStarted);
  SetElementText(kElementCounterText, "0");
}

void CKZqDDRPanel::AddNote(std::uint8_t kind) {
  if (m_u8Running == 0 || m_pMechanism == nullptr) return;
  // The note of each direction is an input-icon effect data: its icons are the effect service's
  // nodes of that data's type and key, and they travel at screen positions.
  CKInputIconFxData* data = m_pMechanism->GetNoteData(kind);
  if (data == nullptr) return;
  const std::uint32_t slot = m_u8NextSlot;
  ReleaseNote(slot);  // an eleventh note takes the oldest one's slot
  m_au8Kinds[slot] = kind;
  // Age 0 makes the note live even when no free icon is found: it can still fall due, be hit or
  // run late, without a picture.
  m_afAges[slot] = 0.0f;
  data->m_u8Screen = 1;
  CKInputIconNodeFx* icon = FindIcon(static_cast<std::int32_t>(data->GetNodeType()), data->GetEventKey());
  m_apEffects[slot] = icon;
  if (icon != nullptr) {
    icon->SetData(data);
    // Marked at once, so the next FindIcon passes over this node.
    icon->SetTaken();
    icon->SetOwner(this);
    icon->Start();
    float target[2];
    TargetPosition(target);
    const float length = m_pMechanism->m_fArrowTravel;
    // The icon starts one travel length before the target. With the target at 300 and a length of
    // 200, a note moving right starts at 100, one moving left at 500.
    icon->PlaceAt(target[0] + (MovesRight() ? -length : length), target[1], 0.0f);
  }
  // A note becomes due at once just when none is pending; otherwise AdvanceDue reaches it in turn.
  if (m_i16DueNote < 0) m_i16DueNote = static_cast<std::int16_t>(slot);
  m_u8NextSlot = static_cast<std::uint8_t>((slot + 1) % kSlots);
}

void CKZqDDRPanel::Stop() {
  if (m_u8Waiting == 0 && m_u8Running == 0) return;
  Note("stop");
  Send(kElementStop);
  Send(kElementStopped);
  m_u8Waiting = m_u8Running = 0;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) ReleaseNote(slot);
}

void CKZqDDRPanel::NoteHit() {
  if (m_u8Running == 0) return;
  // The hit is shown even when no note is due; the ring changes just when one is.
  AddToGroup(kGroupHits);
  if (m_i16DueNote < 0) return;
  ReleaseNote(static_cast<std::uint32_t>(m_i16DueNote));
  AdvanceDue();
}

void CKZqDDRPanel::NoteMissed() {
  if (m_u8Running != 0) AddToGroup(kGroupMisses);
}

void CKZqDDRPanel::ShowText(const char16_t* text) {
  if (m_u8Running == 0) return;
  Send(kElementTextShown);
  if (CKFlashText* element = KindAs<CKFlashText>(m_apFlash[kElementText])) element->SetTextW(text);
}

// Without a due note this gives 0, the value Start also fills the slots with, so the age of -1 is
// the sign that none is due.
std::uint8_t CKZqDDRPanel::GetDueNoteKind() const { return m_i16DueNote >= 0 ? m_au8Kinds[m_i16DueNote] : 0; }

float CKZqDDRPanel::GetDueNoteAge() const { return m_i16DueNote >= 0 ? m_afAges[m_i16DueNote] : -1.0f; }

void CKZqDDRPanel::SetCounter(std::int32_t value) {
  if (m_u8Running == 0) return;
  // Going back to 0 changes the text without the change message.
  if (value != 0) Send(kElementCounterChanged);
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  SetElementText(kElementCounterText, text);
}

// Hiding affects the icons alone: the notes keep ageing and moving.
void CKZqDDRPanel::SetNotesHidden(std::uint8_t hidden) {
  if (m_u8Running == 0) return;
  for (CKInputIconNodeFx* icon : m_apEffects)
    if (icon != nullptr) icon->SetHidden(hidden != 0);
}

// ---- the frame -------------------------------------------------------------------------------------

std::uint32_t CKZqDDRPanel::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 0) {
    CKClock* frame = GameFrame();
    Advance(frame != nullptr ? frame->GetStep(0) : 0.0f);
  }
  return GetScreenId();
}

void CKZqDDRPanel::BeginDance() {
  if (m_pMechanism != nullptr) m_pMechanism->Begin();
  m_u8Running = 1;
  m_u8Waiting = 0;
}

// Sent on every frame of waiting and running; (-1, -1) tells the mechanism that the target has no
// position on screen.
void CKZqDDRPanel::TellMarker() {
  if (m_pMechanism == nullptr) return;
  float screen[2] = {-1.0f, -1.0f};
  if (!TargetScreenPosition(screen)) screen[0] = screen[1] = -1.0f;
  m_pMechanism->SetMarkerOffset(screen[0], screen[1]);
}

void CKZqDDRPanel::Advance(float dt) {
  if (m_u8Waiting != 0) {
    if (m_au8Incoming[kIncomingIntroOver] != 0) {
      BeginDance();
    } else {
      m_fWaitTimer -= dt;
      // Without the intro's signal, a target already on screen starts the dance too; otherwise the
      // intro is asked for again and the wait restarts.
      if (m_fWaitTimer < 0.0f) {
        float screen[2];
        if (TargetScreenPosition(screen)) {
          BeginDance();
        } else {
          Send(kElementIntro);
          m_fWaitTimer = kIntroRepeat;
        }
      }
    }
    TellMarker();
    // Notes are first moved on the frame after the dance begins.
    return;
  }
  if (m_u8Running == 0) return;
  float target[2];
  TargetPosition(target);
  const float length = m_pMechanism != nullptr ? m_pMechanism->m_fArrowTravel : 0.0f;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    if (m_afAges[slot] < 0.0f) continue;
    m_afAges[slot] += dt;
    const float age = m_afAges[slot];
    if (IsLate(age)) {
      // Late notes are settled in ring order. One that is late but not yet due stays in its slot
      // until the notes before it are gone; after AdvanceDue the next slot can be settled in this
      // same pass.
      if (static_cast<std::int16_t>(slot) != m_i16DueNote) continue;
      if (m_pMechanism != nullptr) m_pMechanism->AwardCombo();
      ReleaseNote(slot);
      AdvanceDue();
      continue;
    }
    if (m_apEffects[slot] == nullptr) continue;
    // Distance covered in proportion to age: age 1 of duration 2 over a length of 200 is 100, half
    // way. Past the duration the icon runs beyond the target until it is late. A duration of 0
    // puts it on the target and avoids the division.
    const float travelled = m_fNoteDuration > 0.0f ? age * length / m_fNoteDuration : length;
    const float x = MovesRight() ? target[0] - length + travelled : target[0] + length - travelled;
    m_apEffects[slot]->PlaceAt(x, target[1], 0.0f);
  }
  TellMarker();
}
