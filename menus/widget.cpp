/*
 * Runs the focusable items of a menu screen, above all the button, from loading to drawing. A
 * button loads a look and action lists for each of its five states; requests and disabling are
 * translated into a visual state, and SetVisualState applies its look, aims the size ramps and
 * runs its actions. Update then moves sizes and fade for as long as the dirty flag or the
 * transition delay asks for it. The live flag, set by Update, holds back sounds, game elements and
 * screen changes until the first frame after a reset. Actions reach the game through a sink that
 * can be replaced.
 */
#include "menus/widget.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text.h"
#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/common_game_manager.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "menus/menu.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/video.h"
#include "ui2d/list_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Borrowed, not owned: a sink set here has to outlive its use or be replaced by null first.
CKButtonActionSink* g_pActionSink = nullptr;

// The game manager's part of a button's actions.
struct GameActionSink final : CKButtonActionSink {
  // A null element is passed on like any other; without a game manager the request is only logged.
  void GoToElement(CKBase* element) override {
    if (IKCommonGameManager* game = Game())
      game->GoToGameElement(element);
    else
      PC_LOG(Debug, kMenuLog, "button: game element %p without a game manager", static_cast<void*>(element));
  }
  // Clock mode 2 counts as stopped. A missing clock counts as running, so videos may start.
  bool IsClockStopped() override {
    CKGameClock* clock = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameClock : nullptr;
    return clock != nullptr && clock->GetClock() != nullptr && clock->GetClock()->GetMode() == 2;
  }
  static IKCommonGameManager* Game() {
    CKObject* game = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
    return game != nullptr && game->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(game)
                                                                            : nullptr;
  }
};

CKButtonActionSink* ActionSink() {
  // Built on first use and kept, so the returned pointer stays valid when no sink is set.
  static GameActionSink game;
  return g_pActionSink != nullptr ? g_pActionSink : &game;
}

}  // namespace

void SetButtonActionSink(CKButtonActionSink* sink) { g_pActionSink = sink; }

// The drawing interface of a part: billboards carry a quad with size, colour and texture.
CKQuad2d* MenuPartQuad(CKObject2d* part) {
  // Each billboard type holds its own m_Quad, so the type must be known before the cast.
  if (part == nullptr) return nullptr;
  if (part->IsKindOf(CBillboard2d::kTypeId)) return &static_cast<CBillboard2d*>(part)->m_Quad;
  if (part->IsKindOf(CBillboardButton2d::kTypeId)) return &static_cast<CBillboardButton2d*>(part)->m_Quad;
  return nullptr;
}

void SetMenuPartColour(CKObject2d* part, std::uint32_t colour) {
  if (part == nullptr) return;
  // Tested first because MenuPartQuad accepts this type too and would bypass its own SetColour.
  if (part->IsKindOf(CBillboardButton2d::kTypeId))
    static_cast<CBillboardButton2d*>(part)->SetColour(colour);
  else if (CKQuad2d* quad = MenuPartQuad(part))
    quad->SetColour(colour);
}

// Scales only the top byte and keeps the other three. 0x80FFFFFF at fade 0.5 gives 128 * 0.5 = 64,
// so 0x40FFFFFF. The result is rounded and held within 0 to 255, so a fade above 1 cannot spill
// over.
std::uint32_t FadedMenuColour(std::uint32_t colour, float fade) {
  const float alpha = static_cast<float>(colour >> 24) * fade;
  const std::uint32_t a = alpha <= 0.0f ? 0u : alpha >= 255.0f ? 255u : static_cast<std::uint32_t>(alpha + 0.5f);
  return (colour & 0x00FFFFFFu) | (a << 24);
}

// Stops at the first failed read and returns false; lists filled up to then stay as they are and
// are left to the caller to release.
bool LoadMediaLists(CKStream* stream, CKMenuList<CKButtonState::VideoEntry>* videos,
                    CKMenuList<CKButtonState::TextEntry>* texts, CKMenuList<CKButtonState::TextureEntry>* textures) {
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, 8) || !videos->Allocate(n, 0)) return false;
  for (std::uint32_t i = n; i-- > 0;)
    if (!MenuReadTyped(stream, &(*videos)[i].m_pVideo) || !MenuReadTyped(stream, &(*videos)[i].m_pSegment)) return false;
  if (!stream->ReadCount(&n, 8) || !texts->Allocate(n, 0)) return false;
  for (std::uint32_t i = n; i-- > 0;)
    if (!MenuReadRef(stream, &(*texts)[i].m_pObject) || !MenuReadTyped(stream, &(*texts)[i].m_pText)) return false;
  if (!stream->ReadCount(&n, 6) || !textures->Allocate(n, 0)) return false;
  for (std::uint32_t i = n; i-- > 0;) {
    // ReadTextureRef gives no result that is checked here, so the 2 bytes are tested for
    // beforehand.
    if (!MenuReadRef(stream, &(*textures)[i].m_pObject) || stream->GetRemaining() < 2) return false;
    stream->ReadTextureRef(&(*textures)[i].m_pTexture, true);
  }
  return true;
}

// The lists run from back to front. When two entries set the same text or quad, the one with the
// lower index is applied last and wins.
void RunMediaLists(const CKMenuList<CKButtonState::VideoEntry>& videos,
                   const CKMenuList<CKButtonState::TextEntry>& texts,
                   const CKMenuList<CKButtonState::TextureEntry>& textures) {
  // A stopped clock holds back the videos alone; texts and textures are applied regardless.
  if (!ActionSink()->IsClockStopped())
    for (std::uint32_t i = videos.m_u32Count; i-- > 0;) {
      const CKButtonState::VideoEntry& entry = videos[i];
      // A segment takes precedence; the entry's whole video is played only when there is none.
      if (entry.m_pSegment != nullptr)
        entry.m_pSegment->Play(CKVideoSegment::kEndDefault);
      else if (entry.m_pVideo != nullptr)
        entry.m_pVideo->Play(1, nullptr);
    }
  for (std::uint32_t i = texts.m_u32Count; i-- > 0;) {
    CKBase* object = texts[i].m_pObject;
    if (object != nullptr && object->IsKindOf(CText2d::kTypeId) && texts[i].m_pText != nullptr)
      static_cast<CText2d*>(object)->SetLocText(texts[i].m_pText);
  }
  for (std::uint32_t i = textures.m_u32Count; i-- > 0;) {
    const CKButtonState::TextureEntry& entry = textures[i];
    // An entry without a texture leaves its object's current texture in place.
    if (entry.m_pTexture == nullptr || entry.m_pObject == nullptr || !entry.m_pObject->IsKindOf(CKObject2d::kTypeId))
      continue;
    if (CKQuad2d* quad = MenuPartQuad(static_cast<CKObject2d*>(entry.m_pObject))) quad->SetTexture(entry.m_pTexture);
  }
}

// The texture references have to be released before Free drops the entries that hold them.
void ReleaseTextureList(CKMenuList<CKButtonState::TextureEntry>* textures) {
  for (std::uint32_t i = 0; i < textures->m_u32Count; ++i)
    if ((*textures)[i].m_pTexture != nullptr) GfxTextureRelease((*textures)[i].m_pTexture);
  textures->Free();
}

// ---- CKInterfaceWidget -------------------------------------------------------------------------

CKMenu* CKInterfaceWidget::GetMenu() const {
  // The owner is loaded as a plain CKBase, so it may be null or something other than a menu; both
  // give null.
  return m_pOwner != nullptr && m_pOwner->IsKindOf(CKMenu::kTypeId) ? static_cast<CKMenu*>(m_pOwner) : nullptr;
}

void CKInterfaceWidget::ResetState(bool focused) {
  (void)focused;
  // The disabled bit is cleared directly instead of through SetDisabled, so no visual state change
  // is set off here. Live stays off until the next Update.
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~(kFlagDisabled | kFlagLive | kFlagNoNavigation)) | kFlagDirty);
  // Virtual: a button moves its parts back by the offset they had.
  SetOffset(0.0f, 0.0f);
  SetFade(1.0f, 1.0f, true);
}

// The base changes only the flag; the button's override adds the matching visual state.
void CKInterfaceWidget::SetDisabled(bool disabled) {
  if (IsDisabled() == disabled) return;
  if (disabled)
    m_u8Flags |= kFlagDisabled;
  else
    m_u8Flags &= static_cast<std::uint8_t>(~kFlagDisabled);
}

void CKInterfaceWidget::SetFade(float target, float rate, bool immediate) {
  m_Fade.m_fTarget = target;
  m_Fade.m_fRate = rate;
  if (immediate) m_Fade.m_fValue = target;
  // Show must precede ApplyFade: a fade that is already at 0 hides the button again, while one
  // still under way needs the shown flag, without which Update does not apply it.
  Show();
  ApplyFade(immediate);
}

// A press on a disabled widget leads to state 3 instead of 4, so the pressed actions are not run.
std::uint8_t CKInterfaceWidget::StateForRequest(std::uint32_t request) const {
  switch (request) {
    case kRequestUnfocus: return IsDisabled() ? kStateIdleDisabled : kStateIdle;
    case kRequestPress: return IsDisabled() ? kStateFocusedDisabled : kStatePressed;
    case kRequestFocus: return IsDisabled() ? kStateFocusedDisabled : kStateFocused;
    default: return m_u8VisualState;
  }
}

std::uint8_t CKInterfaceWidget::StateForDisabled(bool disabled) const {
  switch (m_u8VisualState) {
    case kStateIdle:
    case kStateIdleDisabled: return disabled ? kStateIdleDisabled : kStateIdle;
    case kStateFocused:
    case kStateFocusedDisabled: return disabled ? kStateFocusedDisabled : kStateFocused;
    // A widget without a look keeps it that way; SetVisualState ignores 255 because it is not
    // below kStates.
    case kStateNone: return kStateNone;
    default: return disabled ? kStateFocusedDisabled : m_u8VisualState;
  }
}

bool CKInterfaceWidget::LoadBase(CKStream* stream) {
  if (!stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&m_fPressTime)) return false;
  for (std::uint32_t d = 4; d-- > 0;)
    if (!stream->ReadValue(&m_au8Neighbours[d])) return false;
  return MenuReadRef(stream, &m_pOwner) && MenuReadTyped(stream, &m_pContainer);
}

// ---- CKInterfaceButton: data -------------------------------------------------------------------

CKInterfaceButton::~CKInterfaceButton() { ReleaseStates(); }

// Texture pointers are nulled after their release, so a further call, such as the destructor's
// after ReleaseData, does not release them twice.
void CKInterfaceButton::ReleaseStates() {
  for (CKButtonState& state : m_aStates) {
    for (GfxTexture*& texture : state.m_apTextures) {
      if (texture != nullptr) GfxTextureRelease(texture);
      texture = nullptr;
    }
    ReleaseTextureList(&state.m_Textures);
    state.m_GameElements.Free();
    state.m_Screens.Free();
    state.m_Videos.Free();
    state.m_Texts.Free();
  }
}

void CKInterfaceButton::ReleaseData() { ReleaseStates(); }

std::int32_t CKInterfaceButton::Reset(std::uint32_t mode) {
  if (m_pText != nullptr) m_pText->Reset(mode);
  for (CKObject2d* part : m_apParts)
    if (part != nullptr) part->Reset(mode);
  return 1;
}

// The read order is the record format. Sizes, part bytes and colours come with part 0 first,
// textures and list entries with the last one first.
bool CKInterfaceButton::LoadState(CKStream* stream, CKButtonState* state) {
  if (!stream->ReadValue(&state->m_u32TextColour) || !MenuReadTyped(stream, &state->m_pText)) return false;
  for (auto& size : state->m_afSizes)
    if (!stream->ReadValue(&size[0]) || !stream->ReadValue(&size[1])) return false;
  for (std::uint8_t& byte : state->m_au8PartBytes)
    if (!stream->ReadValue(&byte)) return false;
  for (std::uint32_t& colour : state->m_au32PartColours)
    if (!stream->ReadValue(&colour)) return false;
  for (std::uint32_t p = 3; p-- > 0;) {
    if (stream->GetRemaining() < 2) return false;
    stream->ReadTextureRef(&state->m_apTextures[p], true);
  }
  // One counter serves both lists, so each must be read to its end before the next count is taken.
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, 4) || !state->m_GameElements.Allocate(n, 0)) return false;
  for (std::uint32_t i = n; i-- > 0;)
    if (!MenuReadRef(stream, &state->m_GameElements[i])) return false;
  if (!stream->ReadCount(&n, 1) || !state->m_Screens.Allocate(n, 0)) return false;
  for (std::uint32_t i = n; i-- > 0;)
    if (!stream->ReadValue(&state->m_Screens[i])) return false;
  return LoadMediaLists(stream, &state->m_Videos, &state->m_Texts, &state->m_Textures) &&
         MenuReadTyped(stream, &state->m_pBurst);
}

std::int32_t CKInterfaceButton::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Loading again must first give back the textures of the previous load, whose pointers are about
  // to be overwritten.
  ReleaseStates();
  bool ok = LoadBase(stream) && stream->ReadValue(&m_fSpeed) && stream->ReadValue(&m_u8Shortcut);
  // Once ok is false nothing more is read, so the logged offset is where the record failed.
  for (std::uint32_t s = kStates; ok && s-- > 0;) ok = LoadState(stream, &m_aStates[s]);
  ok = ok && stream->ReadValue(&m_fTransitionDelay) && MenuReadTyped(stream, &m_pText);
  for (CKObject2d*& part : m_apParts) ok = ok && MenuReadTyped(stream, &part);
  ok = ok && MenuReadTyped(stream, &m_pSounds);
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "button record ends early or is refused at offset %d", stream->Tell());
  return 0;
}

// ---- CKInterfaceButton: states -----------------------------------------------------------------

void CKInterfaceButton::ResetState(bool focused) {
  // With no current state, the SetVisualState call at the end is not ignored as a repeat, and a
  // button that was pressed does not run its release actions.
  m_u8VisualState = kStateNone;
  if (CKMenu* menu = GetMenu()) menu->OnWidgetReset(this);
  m_u8ButtonFlags &= static_cast<std::uint8_t>(~kButtonMute);
  CKInterfaceWidget::ResetState(focused);
  // Cleared before the new state is set, so that state's own label is applied again.
  m_u8ButtonFlags &= static_cast<std::uint8_t>(~kButtonKeepText);
  Show();
  // Update holds the size ramps until this delay has run down.
  m_fTransitionTimer = m_fTransitionDelay;
  for (std::uint32_t p = 0; p < 3; ++p) {
    // Sizes start from zero, so the button grows to the size of its first state.
    m_aWidths[p] = CKRamp{0.0f, m_fSpeed, 0.0f};
    m_aHeights[p] = CKRamp{0.0f, m_fSpeed, 0.0f};
  }
  for (CKButtonState& state : m_aStates)
    if (state.m_pBurst != nullptr) state.m_pBurst->SetEmitting(false);
  // Live is off by now, so this plays no sound and changes no screen or game element; the media
  // lists of the state still run.
  SetVisualState(focused ? kStateFocused : kStateIdle);
}

// Hides the drawables directly and leaves kFlagShown as it was.
void CKInterfaceButton::ClearStateFlags() {
  CKInterfaceWidget::ClearStateFlags();
  if (m_pText != nullptr) m_pText->Hide();
  for (CKObject2d* part : m_apParts)
    if (part != nullptr) part->Hide();
}

void CKInterfaceButton::Request(std::uint32_t request) { SetVisualState(StateForRequest(request)); }

// The flag changes first, then the look. Disabling a pressed button moves it to state 3, and with
// act-on-release this counts as leaving the pressed state.
void CKInterfaceButton::SetDisabled(bool disabled) {
  if (IsDisabled() == disabled) return;
  CKInterfaceWidget::SetDisabled(disabled);
  SetVisualState(StateForDisabled(disabled));
}

void CKInterfaceButton::SetVisualState(std::uint8_t state) {
  // A repeated state is dropped, so look, sound and actions are applied once per change.
  if (state == m_u8VisualState || state >= kStates) return;
  const std::uint8_t previous = m_u8VisualState;
  m_u8VisualState = state;
  m_u8Flags |= kFlagDirty;
  const CKButtonState& look = m_aStates[state];
  // Every ramp moves so as to arrive together with part 1's width.
  const float d = look.m_afSizes[1][0] - m_aWidths[1].m_fTarget;
  for (std::uint32_t p = 0; p < 3; ++p) {
    CKRamp* ramps[2] = {&m_aWidths[p], &m_aHeights[p]};
    for (std::uint32_t k = 0; k < 2; ++k) {
      CKRamp& ramp = *ramps[k];
      if (p == 1 && k == 0)
        ramp.m_fRate = m_fSpeed;
      else
        ramp.m_fRate = d == 0.0f ? m_fSpeed : std::fabs((look.m_afSizes[p][k] - ramp.m_fTarget) / d) * m_fSpeed;
      ramp.m_fTarget = look.m_afSizes[p][k];
    }
  }
  if (m_pText != nullptr) {
    // kButtonKeepText protects a label set from elsewhere; its colour still follows the state.
    if ((m_u8ButtonFlags & kButtonKeepText) == 0 && look.m_pText != nullptr) m_pText->SetLocText(look.m_pText);
    m_pText->SetColour(look.m_u32TextColour);
  }
  for (std::uint32_t p = 3; p-- > 0;) {
    CKObject2d* part = m_apParts[p];
    if (part == nullptr) continue;
    CKQuad2d* quad = MenuPartQuad(part);
    // A state without a texture for this part keeps the one shown before, whereas colour and blend
    // mode are always replaced.
    if (quad != nullptr && look.m_apTextures[p] != nullptr) quad->SetTexture(look.m_apTextures[p]);
    SetMenuPartColour(part, look.m_au32PartColours[p]);
    if (quad != nullptr) quad->m_u8BlendMode = look.m_au8PartBytes[p];
  }
  // Idle states are silent, and so is the state set by a reset, as the button is not live yet.
  if (IsLive() && state >= kStateFocused) PlayStateSound(state);
  if (look.m_pBurst != nullptr) {
    // The limit keeps quick state changes from piling up emit points.
    if (look.m_pBurst->GetQueuedPoints() < CKMenu::kMaxEmitPoints) {
      const CKVector3 origin{0.0f, 0.0f, 0.0f};
      look.m_pBurst->AddEmitPoint(&origin);
    }
    look.m_pBurst->SetFlags(look.m_pBurst->GetFlags() | (1u << 9));
    look.m_pBurst->SetEmitting(true);
  }
  // With act-on-release, entering state 4 changes look and sound but runs no actions. Going 2, 4,
  // 2 runs nothing at the press, then on release the actions of state 4 followed by those of state
  // 2.
  if (IsActOnRelease()) {
    if (state == kStatePressed) return;
    if (previous == kStatePressed) RunStateActions(kStatePressed);
  }
  RunStateActions(state);
}

void CKInterfaceButton::PlayStateSound(std::uint8_t state) {
  if (m_pSounds == nullptr) return;
  // Sounds are counted from the focused state: 2 plays sound 0, 3 plays sound 1 and 4 plays sound
  // 2. Callers must not pass an idle state.
  CKSound* sound = m_pSounds->GetSound(state - kStateFocused);
  if (sound == nullptr) return;
  sound->SetNonPositional(true);
  sound->Play(0.0f);
}

void CKInterfaceButton::RunStateActions(std::uint8_t state) {
  // Mute suppresses the whole set of actions, the media lists included.
  if ((m_u8ButtonFlags & kButtonMute) != 0 || state >= kStates) return;
  CKButtonState& look = m_aStates[state];
  CKButtonActionSink* sink = ActionSink();
  // Only navigation waits for the live flag, so a button being reset cannot leave the screen.
  if (IsLive()) {
    for (std::uint32_t i = look.m_GameElements.m_u32Count; i-- > 0;) sink->GoToElement(look.m_GameElements[i]);
    CKMenu* menu = GetMenu();
    // Ids go through the sink's mapping; the built-in sink leaves them unchanged.
    for (std::uint32_t i = look.m_Screens.m_u32Count; i-- > 0;)
      if (menu != nullptr) menu->ScheduleScreen(sink->MapScreenId(look.m_Screens[i]));
  }
  RunMediaLists(look.m_Videos, look.m_Texts, look.m_Textures);
}

// ---- CKInterfaceButton: frames -----------------------------------------------------------------

void CKInterfaceButton::Update(CKClock* frame) {
  // Set ahead of the early return, so a button at rest becomes live too.
  m_u8Flags |= kFlagLive;
  if ((m_u8Flags & kFlagDirty) == 0 && m_fTransitionTimer <= 0.0f) return;
  // Cleared up front and raised again below, or in ApplyFade, if anything is still moving.
  m_u8Flags &= static_cast<std::uint8_t>(~kFlagDirty);
  const float step = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  bool moving = false;
  for (std::uint32_t p = 3; p-- > 0;) {
    if (m_fTransitionTimer <= 0.0f) {
      m_aWidths[p].Step(step);
      m_aHeights[p].Step(step);
    }
    if (p == 1 && m_pText != nullptr) {
      // The box uses the target size, not the current one, so the label is laid out for the final
      // size while the button is still growing.
      m_pText->SetBox(m_aWidths[1].m_fTarget, m_aHeights[1].m_fTarget);
      m_pText->LayoutText();
    }
    if (CKQuad2d* quad = MenuPartQuad(m_apParts[p])) quad->SetSize(m_aWidths[p].m_fValue, m_aHeights[p].m_fValue);
    if (m_aWidths[p].m_fValue != m_aWidths[p].m_fTarget || m_aHeights[p].m_fValue != m_aHeights[p].m_fTarget)
      moving = true;
  }
  // The timer is tested before it is lowered, which guarantees one more Update after it runs out.
  if (moving || m_fTransitionTimer > 0.0f) m_u8Flags |= kFlagDirty;
  // The fade is not held back by the transition delay, unlike the sizes.
  m_Fade.Step(step);
  if ((m_u8Flags & kFlagShown) != 0) ApplyFade(false);
  // Lowered last, so sizes first move on the call after it reaches zero. With a delay of 0.1 and
  // steps of 0.05, two calls count down and the third moves.
  if (m_fTransitionTimer > 0.0f) m_fTransitionTimer -= step;
}

void CKInterfaceButton::ApplyFade(bool immediate) {
  // An immediate fade, or a button without a state, uses the colours of state 0.
  const std::uint8_t index = immediate || m_u8VisualState >= kStates ? 0 : m_u8VisualState;
  const CKButtonState& look = m_aStates[index];
  const float fade = m_Fade.m_fValue;
  if (m_pText != nullptr) m_pText->SetColour(FadedMenuColour(look.m_u32TextColour, fade));
  for (std::uint32_t p = 3; p-- > 0;) SetMenuPartColour(m_apParts[p], FadedMenuColour(look.m_au32PartColours[p], fade));
  // Keeps Update running until the fade arrives, even when the sizes are already at rest.
  if (m_Fade.m_fValue != m_Fade.m_fTarget) m_u8Flags |= kFlagDirty;
  // At 0 the hidden button also loses kFlagShown, so Update stops applying the fade until
  // something shows it again.
  if (fade == 0.0f)
    Hide();
  else
    Show();
}

void CKInterfaceButton::Show() {
  CKInterfaceWidget::Show();
  if (m_pText != nullptr) m_pText->Show();
  for (CKObject2d* part : m_apParts)
    if (part != nullptr) part->Show();
}

void CKInterfaceButton::Hide() {
  CKInterfaceWidget::Hide();
  if (m_pText != nullptr) m_pText->Hide();
  for (CKObject2d* part : m_apParts)
    if (part != nullptr) part->Hide();
}

// Lets the button shrink to nothing after the transition delay. The visual state does not change,
// so no actions run, and IsIdle reports true once the delay is over, whether or not the sizes have
// arrived.
void CKInterfaceButton::OnLeave() {
  m_u8Flags |= kFlagDirty;
  m_fTransitionTimer = m_fTransitionDelay;
  for (std::uint32_t p = 0; p < 3; ++p) m_aWidths[p].m_fTarget = m_aHeights[p].m_fTarget = 0.0f;
}

void CKInterfaceButton::SetOffset(float x, float y) {
  // The parts and the text keep their own positions plus the offset (a scrolling menu moves its
  // entries this way): they move by the change.
  const float dx = x - m_afOffset[0], dy = y - m_afOffset[1];
  // Stored only after the change has been worked out from the old offset. Going from 0 to 30 and
  // then to 10 moves the parts by 30 and then by -20.
  CKInterfaceWidget::SetOffset(x, y);
  if (dx == 0.0f && dy == 0.0f) return;
  for (CKObject2d* object : {m_apParts[0], m_apParts[1], m_apParts[2], static_cast<CKObject2d*>(m_pText)})
    if (object != nullptr) object->SetPosition(object->m_afPosition[0] + dx, object->m_afPosition[1] + dy);
}

void CKInterfaceButton::Render(CKClock* frame) {
  // Part 2 is drawn first, part 0 last and the label after them; the order matters where they
  // overlap.
  for (std::uint32_t p = 3; p-- > 0;)
    if (m_apParts[p] != nullptr) m_apParts[p]->Draw(frame);
  if (m_pText != nullptr) m_pText->Draw(frame);
}

// Centred on part 1, else part 0, else the label, but sized by part 1's full width and height in
// the current state, not by the moving ramps. A centre of (100, 50) and a size of 80 by 20 give
// {60, 40, 140, 60}. On false, rect is left untouched.
bool CKInterfaceButton::GetHitRect(float* rect) const {
  const CKObject2d* centre = m_apParts[1] != nullptr ? m_apParts[1] : m_apParts[0] != nullptr ? m_apParts[0] : m_pText;
  if (centre == nullptr) return false;
  const std::uint8_t state = m_u8VisualState < kStates ? m_u8VisualState : 0;
  const float w = m_aStates[state].m_afSizes[1][0] * 0.5f;
  const float h = m_aStates[state].m_afSizes[1][1] * 0.5f;
  rect[0] = centre->m_afPosition[0] - w;
  rect[1] = centre->m_afPosition[1] - h;
  rect[2] = centre->m_afPosition[0] + w;
  rect[3] = centre->m_afPosition[1] + h;
  return true;
}
