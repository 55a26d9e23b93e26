// The adventure HUD's centre panel: the HUD counter, the two-line message, the value lines and the
// arrows and markers of the leading heroes.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Turns play code's calls into element messages and texts, and refreshes the counter, the message
// and the leader indicators every frame. The flags in m_u8Flags record what has been announced as
// shown, so a hide message goes out once and a repeated counter update sends a change instead of a
// show. The frame path runs from OnUpdate in mode 0 through Advance to UpdateLeaderIndicators,
// which hides the arrows and pointers before PlaceIndicator shows those that still apply. The
// counter's value stays in the game manager: ShowCounter and Advance read it there.
constexpr std::int32_t kCenterFieldBytes = 4 * 4 + 1 + 3 * 4;  // four factors, alpha, delay, height, time

CBillboard2d* IndicatorOf(CKBase* object) { return KindAs<CBillboard2d>(object); }

}  // namespace

// A checked downcast of the owner. Null for an owner of another kind, which the callers treat as a
// counter of 0, no text and no team.
CKZqGameManager* CKZqInGameInterfaceCenter::Manager() const {
  IKCommonGameManager* owner = GetOwner();
  return owner != nullptr && owner->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(owner)
                                                                        : nullptr;
}

// The pointers are nulled after release, so a second call does not release a texture twice.
void CKZqInGameInterfaceCenter::ReleaseData() {
  CKMenu::ReleaseData();
  for (GfxTexture*& texture : m_apTextures) {
    if (texture != nullptr) GfxTextureRelease(texture);
    texture = nullptr;
  }
}

std::int32_t CKZqInGameInterfaceCenter::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  // One size check covers the fixed fields, 16 + 1 + 12 = 29 bytes. The order of the reads is the
  // stream's layout, and the first failure ends the chain.
  bool ok = stream->GetRemaining() >= kCenterFieldBytes && stream->ReadValue(&m_fRadiusFactor) &&
            stream->ReadValue(&m_fFadeFactor) && stream->ReadValue(&m_fInsetFactor) &&
            stream->ReadValue(&m_fPointerFactor) && stream->ReadValue(&m_u8MarkerAlpha) &&
            stream->ReadValue(&m_fMarkerDelay) && stream->ReadValue(&m_fMarkerHeight) &&
            stream->ReadValue(&m_fMessageTime);
  m_afMarkerTimers[0] = m_afMarkerTimers[1] = m_fMarkerDelay;
  // The stream holds the pair of leader 1 before that of leader 0.
  ok = ok && MenuReadRef(stream, &m_apArrows[1]) && MenuReadRef(stream, &m_apPointers[1]) &&
       MenuReadRef(stream, &m_apArrows[0]) && MenuReadRef(stream, &m_apPointers[0]);
  // Textures are stored last index first, so the loop counts down; the test comes before the
  // decrement, which ends it after index 0.
  for (std::uint32_t t = kTextures; ok && t-- > 0;) {
    ok = stream->GetRemaining() >= 2;  // a name is at least its two length bytes
    if (ok) stream->ReadTextureRef(&m_apTextures[t], true);
  }
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

std::int32_t CKZqInGameInterfaceCenter::Reset(std::uint32_t mode) {
  if (m_pClip != nullptr)
    for (std::uint32_t r = 0; r < kLeaders; ++r)
      for (CKBase* indicator : {m_apArrows[r], m_apPointers[r]})
        if (CKObject* object = KindAs<CKObject>(indicator)) object->Reset(mode);
  return CKMenu::Reset(mode);
}

// The counter's flag is kept here; it is cleared by OnUpdate in mode 1 or by Advance when the
// value reaches 0.
void CKZqInGameInterfaceCenter::ResetElements() {
  CKMenu::ResetElements();
  m_u8Flags &= static_cast<std::uint8_t>(~(kLinesShown | kMessageShown));
}

// False is the suspending case. The indicators are billboards hidden one by one here, and Advance
// does not place them again while the clip is flagged suspended.
bool CKZqInGameInterfaceCenter::SetClipSuspended(bool resume) {
  if (!resume) HideIndicators();
  return CKMenu::SetClipSuspended(resume);
}

void CKZqInGameInterfaceCenter::HideIndicators() {
  for (std::uint32_t r = 0; r < kLeaders; ++r)
    for (CKBase* indicator : {m_apArrows[r], m_apPointers[r]})
      if (CBillboard2d* image = IndicatorOf(indicator)) image->Hide();
}

// ---- counter, message, lines -----------------------------------------------------------------------

void CKZqInGameInterfaceCenter::ShowCounter() {
  CKZqGameManager* manager = Manager();
  const std::int32_t value = manager != nullptr ? manager->m_i32HudCounter : 0;
  Note("counter", static_cast<float>(value));
  // The flag is tested before it is set: the first call sends the show message, later ones the
  // change message.
  Send((m_u8Flags & kCounterShown) != 0 ? kElementCounterChanged : kElementShowCounter);
  m_u8Flags |= kCounterShown;
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  SetElementText(kElementCounterText, text);
}

void CKZqInGameInterfaceCenter::ShowMessage(std::uint32_t entry, const char* secondLine) {
  Note("bank message", static_cast<float>(entry));
  CKZqGameManager* manager = Manager();
  const char16_t* text = manager != nullptr ? manager->GetBankText(entry) : nullptr;
  PC_LOG(Debug, "hud", "centre message %u%s \"%s\"", entry, text != nullptr ? "" : " (no text)",
         secondLine != nullptr ? secondLine : "");
  ShowMessage(text, secondLine);
}

void CKZqInGameInterfaceCenter::ShowMessage(const char16_t* text, const char* narrow) {
  // A null text leaves the current message and its timer as they were, which is how a bank entry
  // without text ends.
  if (text == nullptr) return;
  // Each unit's low byte, in the buffer's 511 characters.
  std::uint32_t n = 0;
  // For example 0x0041 gives 'A'. The bound n + 1 keeps the last byte for the terminator.
  for (; n + 1 < kMessageBytes && text[n] != 0; ++n) m_szMessage[n] = static_cast<char>(text[n] & 0xFF);
  m_szMessage[n] = 0;
  Send(kElementShowMessage);
  SetElementText(kElementMessageLine1, m_szMessage);
  // The second line is written even without a text, or the previous message's line would stay.
  SetElementText(kElementMessageLine2, narrow != nullptr ? narrow : "");
  // A message that replaces another gets the full time again.
  m_fMessageTimer = m_fMessageTime;
  m_u8Flags |= kMessageShown;
}

// The show message goes out once for the whole group of lines, then further lines just change
// their text. The pair index is not checked, so it must exist in m_aPairs.
void CKZqInGameInterfaceCenter::ShowLine(std::uint32_t pair, const char16_t* text) {
  if ((m_u8Flags & kLinesShown) == 0) {
    Send(kElementShowLines);
    m_u8Flags |= kLinesShown;
  }
  if (CText2d* line = KindAs<CText2d>(m_aPairs[pair].m_pSecond)) {
    line->Show();
    line->SetTextW(text);
  }
}

void CKZqInGameInterfaceCenter::HideLines() {
  if ((m_u8Flags & kLinesShown) == 0) return;
  Send(kElementHideLines);
  m_u8Flags &= static_cast<std::uint8_t>(~kLinesShown);
}

// ---- leader indicators -----------------------------------------------------------------------------

bool CKZqInGameInterfaceCenter::ProjectToPixels(const CKVector3& point, float* out) {
  // Without a viewport nothing is written to out, so callers initialise it first.
  CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  if (viewport == nullptr) return false;
  const float p[3] = {point.x, point.y, point.z};
  viewport->ProjectToScreen(p, out, true);
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return true;
  const CKVector3& eye = camera->m_vShownEye;
  const CKVector3& at = camera->m_vShownAt;
  // The sign of the dot product tells front from back, with m_vShownAt used as a direction. With
  // the eye at the origin and direction (0, 0, 1), a point at z 5 gives 5 and is in front, one at
  // z -5 is behind.
  return (point.x - eye.x) * at.x + (point.y - eye.y) * at.y + (point.z - eye.z) * at.z >= 0.0f;
}

void CKZqInGameInterfaceCenter::ScreenSize(float* width, float* height) {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* raster = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  *width = raster != nullptr ? static_cast<float>(raster->m_i32Width) : 0.0f;
  *height = raster != nullptr ? static_cast<float>(raster->m_i32Height) : 0.0f;
}

void CKZqInGameInterfaceCenter::PlaceImage(CBillboard2d* image, float x, float y) { image->SetPixelPosition(x, y); }

bool CKZqInGameInterfaceCenter::IsPointHidden(const CKVector3& point) {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  return camera != nullptr && camera->IsPointHidden(point);
}

// Expects the indicators to be hidden beforehand: the off-screen case just shows its images, and
// the marker's waiting time leaves the arrow as it is.
void CKZqInGameInterfaceCenter::PlaceIndicator(std::uint32_t r, const CKVector3& position, float height,
                                               std::uint8_t team, bool attached, float step) {
  // Arrow textures exist for team indices 0 and 1 only: other teams get no indicator.
  if (r >= kLeaders || team >= kTextures) return;
  CBillboard2d* arrow = IndicatorOf(m_apArrows[r]);
  CBillboard2d* pointer = IndicatorOf(m_apPointers[r]);
  GfxTexture* texture = m_apTextures[team];
  float width = 0.0f, screenHeight = 0.0f;
  ScreenSize(&width, &screenHeight);
  const float c[2] = {width / 2.0f, screenHeight / 2.0f};
  const float h = screenHeight / 2.0f;
  // Half the screen's diagonal: 1280 by 720 gives about 734 pixels. The hero's distance from the
  // centre is measured against it.
  const float cLength = std::sqrt(c[0] * c[0] + c[1] * c[1]);
  // 1: the hero's middle against the screen centre.
  float p[2] = {};
  const bool inFront = ProjectToPixels(CKVector3{position.x, position.y + height / 2.0f, position.z}, p);
  const float d[2] = {p[0] - c[0], p[1] - c[1]};
  const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  float u[2] = {0.0f, 0.0f};
  float e = dist - cLength;
  if (dist > 0.0f) {
    u[0] = d[0] / dist;
    u[1] = d[1] / dist;
  } else {
    e = -cLength;  // the very centre counts as on screen
  }
  // A point behind the camera projects mirrored, so the direction is turned round. The half
  // diagonal then replaces the measured excess, so that such a hero can get an arrow even when it
  // projects near the centre.
  if (!inFront) {
    u[0] = -u[0];
    u[1] = -u[1];
    e = cLength;
  }
  const float threshold = h * m_fRadiusFactor;
  if (threshold < e && dist > 0.0f) {
    // 2: off screen, an arrow at the edge pointing at it.
    const float ax = c[0] + (c[0] - h * m_fInsetFactor) * u[0];
    // The arrow moves on an ellipse inside the screen. At 1280 by 720 an inset factor of 0.1 takes
    // 36 pixels off both half sizes, leaving 604 and 324; a hero straight to the right puts the
    // arrow at (1244, 360).
    const float ay = c[1] + (c[1] - h * m_fInsetFactor) * u[1];
    const float reach = h * m_fPointerFactor;
    float angle = 0.0f;
    // Rounding can carry u[0] past 1 or -1, where acos has no result, so both ends are handled
    // apart. Otherwise acos covers half a turn and the sign of u[1] picks the half: (0, -1) gives
    // 90 degrees, (0, 1) gives 270.
    if (u[0] >= 1.0f)
      angle = 0.0f;
    else if (u[0] <= -1.0f)
      angle = 3.1415927f;
    else
      angle = u[1] > 0.0f ? 6.2831855f - std::acos(u[0]) : std::acos(u[0]);
    const float fade = h * m_fFadeFactor;
    // Opacity grows with the distance past the threshold. With a fade of 90 pixels, 45 past it
    // gives ratio 0.5 and alpha 127; a fade of 0 gives full opacity at once.
    const float ratio = fade > 0.0f ? std::min(e - threshold, fade) / fade : 1.0f;
    const std::uint32_t alpha = static_cast<std::uint32_t>(std::min(255.0f, 255.0f * ratio));
    if (arrow != nullptr) {
      PlaceImage(arrow, ax, ay);
      arrow->m_Quad.SetTexture(texture);
      // Alpha fills the top byte over white: 127 becomes 0x7FFFFFFF.
      arrow->m_Quad.SetColour((alpha << 24) | 0xFFFFFFu);
      arrow->Show();
    }
    if (pointer != nullptr) {
      PlaceImage(pointer, ax + reach * u[0], ay + reach * u[1]);
      pointer->m_fRotation = 57.29578f * angle;
      pointer->m_Quad.SetColour((alpha << 24) | 0xFFFFFFu);
      pointer->Show();
    }
    // The marker's timer is left alone here, so time spent off screen neither runs it down nor
    // restarts it.
    return;
  }
  // 3: on screen, a marker over it while the camera cannot see it.
  const CKVector3 top{position.x, position.y + height + m_fMarkerHeight, position.z};
  float q[2] = {};
  ProjectToPixels(top, q);
  if (IsPointHidden(top) && !attached) {
    if (arrow != nullptr) {
      PlaceImage(arrow, q[0], q[1]);
      arrow->m_Quad.SetColour((static_cast<std::uint32_t>(m_u8MarkerAlpha) << 24) | 0xFFFFFFu);
    }
    // The delay is tested before it is reduced. With a delay of 1 and steps of 0.25 the timer is
    // -0.25 after five frames and the marker appears on the sixth; it then stays below zero until
    // the hero is seen or attached.
    if (m_afMarkerTimers[r] < 0.0f) {
      if (arrow != nullptr) {
        arrow->m_Quad.SetTexture(texture);
        arrow->Show();
      }
    } else {
      m_afMarkerTimers[r] -= step;
    }
  } else {
    if (arrow != nullptr) arrow->Hide();
    m_afMarkerTimers[r] = m_fMarkerDelay;
  }
}

void CKZqInGameInterfaceCenter::UpdateLeaderIndicators(float step) {
  CKZqGameManager* manager = Manager();
  CKGrpHero* team = manager != nullptr ? KindAs<CKGrpHero>(manager->m_apGroups[1]) : nullptr;
  if (team == nullptr) return;
  // Everything is hidden first, so a leader skipped below, a competition team or a shorter leader
  // list leaves no old arrow on screen.
  HideIndicators();
  if (CKGrpZqHero* zq = KindAs<CKGrpZqHero>(team); zq != nullptr && zq->IsCompetitionTeam()) return;
  CKHkHero** leaders = team->GetLeaders();
  if (leaders == nullptr) return;
  // Only the first two leaders have indicators.
  for (std::uint32_t r = std::min<std::uint32_t>(team->GetLeaderCount(), kLeaders); r-- > 0;) {
    CKHkHero* hero = leaders[r];
    if (hero == nullptr) continue;
    const CSGLeaf* node = KindAs<CSGLeaf>(hero->m_pNode);
    if (node != nullptr && node->IsFrozen()) continue;
    const CKVector3* position = hero->GetPosition();
    if (position == nullptr) continue;
    PlaceIndicator(r, *position, hero->GetHeight(), hero->GetTeamIndex(), hero->GetAttachedObject() != nullptr, step);
  }
}

// ---- the frame -------------------------------------------------------------------------------------

std::uint32_t CKZqInGameInterfaceCenter::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1 || mode == 2) {
    HideIndicators();
    // Forgetting the counter makes the next ShowCounter send the show message again.
    if (mode == 1) m_u8Flags &= static_cast<std::uint8_t>(~kCounterShown);
  } else if (mode == 0) {
    CKClock* frame = GameFrame();
    Advance(frame != nullptr ? frame->GetStep(1) : 0.0f, frame != nullptr ? frame->GetTotal(1) : 0.0f);
  }
  return GetScreenId();
}

void CKZqInGameInterfaceCenter::Advance(float dt, float total) {
  CKZqGameManager* manager = Manager();
  // 1: the leaders' indicators, none before the HUD shows.
  const bool hidden = m_pClip != nullptr && (m_pClip->m_u32Flags & kFlashSuspended) != 0;
  if (!hidden) UpdateLeaderIndicators(dt);
  // This comes after the placing, so the marker delays already run down before the reveal time
  // while nothing is seen.
  if (manager != nullptr && total < manager->m_f32HudRevealTime) HideIndicators();
  // 2: the counter.
  if ((m_u8Flags & kCounterShown) != 0) {
    const std::int32_t value = manager != nullptr ? manager->m_i32HudCounter : 0;
    if (value != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
      SetElementText(kElementCounterText, text);
    } else {
      // A counter set to 0 is first shown as 0 by ShowCounter and then taken away here, on the
      // next frame. Clearing the flag keeps the hide message from repeating.
      m_u8Flags &= static_cast<std::uint8_t>(~kCounterShown);
      Send(kElementHideCounter);
    }
  }
  // 3: the message's time.
  if (m_fMessageTimer > 0.0f) {
    m_fMessageTimer -= dt;
  } else if ((m_u8Flags & kMessageShown) != 0) {
    Send(kElementHideMessage);
    m_u8Flags &= static_cast<std::uint8_t>(~kMessageShown);
  }
}
