/*
 * Runs a menu selector that steps through a list of values with two arrows and, for kinds tied to
 * a setting, edits that setting. Load fills the looks per state and the value entries; ResetState
 * picks the starting value, from the edited settings where the kind has one. Requests become
 * states in SetVisualState, which sets colours and target sizes, starts effects and triggers
 * StepValue. That moves m_u8Value, hands the step to ApplySetting and ends in ShowValue. Update
 * moves the sizes and the fade while the dirty flag or the transition delay asks for it.
 */
#include "menus/button_double.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/display_modes.h"
#include "core/game/game_manager.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/user_settings.h"
#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/texture.h"
#include "input_logic/input.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/node_fx.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

static_assert(CKInterfaceButtonDouble::kTypeId == kDoubleButtonTypeId);

namespace {

// The kind is tested before the cast, so a different object in that slot answers null. Callers
// treat null as having no settings and fall back to the entry's own text.
CKGameManager* SettingsOwner() {
  CKObject* game = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  return game != nullptr && game->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(game) : nullptr;
}

CKGraphic* Graphic() { return g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr; }

CKInput* Input() { return g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr; }

// Without a graphic object the answer is 1, which the callers treat as a single level with value
// 0.
std::uint32_t MultisamplingLevels() {
  const CKGraphic* graphic = Graphic();
  return graphic != nullptr ? graphic->GetMultisamplingLevelCount() : 1;
}

// std::lround rounds halves away from zero, so 2.5 gives 3.
std::int32_t RoundToInt(float value) { return static_cast<std::int32_t>(std::lround(value)); }

bool DisplayModeSize(std::int32_t mode, std::int32_t* w, std::int32_t* h, std::int32_t* d) {
  const CKGraphic* graphic = Graphic();
  return mode >= 0 && graphic != nullptr && graphic->GetVideoModeInfo(mode, w, h, d);
}

}  // namespace

// Turns a stored setting into an entry index. Fractions are scaled by count: a volume of 0.7 with
// 10 entries gives 7. The result may lie outside the list, as 1.0 gives 10 and a kind not handled
// here gives -1, so SyncFromSettings clamps it before use.
std::int32_t DoubleValueFromSettings(std::uint8_t kind, const UserSettings& settings, std::uint32_t count,
                                     std::uint32_t levelCount) {
  const float n = static_cast<float>(count);
  switch (kind) {
    case CKInterfaceButtonDouble::kKindGamma: return RoundToInt(n * settings.m_fGamma);
    case CKInterfaceButtonDouble::kKindVolumeLast: return RoundToInt(n * settings.m_fVolumeLast);
    case CKInterfaceButtonDouble::kKindVolumeSecond: return RoundToInt(n * settings.m_fVolumeSecond);
    case CKInterfaceButtonDouble::kKindVolumeFirst: return RoundToInt(n * settings.m_fVolumeFirst);
    // The level is first made a fraction of the highest level: level 2 of 5 with 10 entries gives
    // 2 / 4 * 10 = 5.
    case CKInterfaceButtonDouble::kKindMultisampling:
      // One level only: nothing to divide by, the value is 0.
      return levelCount <= 1 ? 0
                             : RoundToInt(static_cast<float>(settings.m_u32Multisampling) /
                                          static_cast<float>(levelCount - 1) * n);
    // The two-way kinds list the "1" setting first: a stored 1 selects entry 0, and any other
    // number selects entry 1.
    case CKInterfaceButtonDouble::kKindSubtitles: return settings.m_u8SpeechOption == 1 ? 0 : 1;
    case CKInterfaceButtonDouble::kKindVibration: return settings.m_u8Vibration == 1 ? 0 : 1;
    case CKInterfaceButtonDouble::kKindOption29: return settings.m_u8Option29 == 1 ? 0 : 1;
    case CKInterfaceButtonDouble::kKindOption30: return settings.m_u8Option30 == 1 ? 0 : 1;
    case CKInterfaceButtonDouble::kKindSpeakers: return static_cast<std::int32_t>(settings.m_u32SoundOutput);
    case CKInterfaceButtonDouble::kKindAspect: return static_cast<std::int32_t>(settings.m_u32Aspect);
    default: return -1;
  }
}

// ---- data --------------------------------------------------------------------------------------

CKInterfaceButtonDouble::~CKInterfaceButtonDouble() { ReleaseEntries(); }

// Drops the texture references taken by Load. Load itself, ReleaseData and the destructor all come
// here, so the frame and arrow pointers are set to null for a later run to find nothing to release
// twice.
void CKInterfaceButtonDouble::ReleaseEntries() {
  for (std::uint32_t i = 0; i < m_Entries.m_u32Count; ++i) {
    Entry& entry = m_Entries[i];
    if (entry.m_pPicture != nullptr) GfxTextureRelease(entry.m_pPicture);
    ReleaseTextureList(&entry.m_Textures);
  }
  m_Entries.Free();
  for (FrameState& state : m_aFrameStates)
    for (GfxTexture*& texture : state.m_apTextures) {
      if (texture != nullptr) GfxTextureRelease(texture);
      texture = nullptr;
    }
  for (ArrowState& state : m_aArrowStates)
    for (GfxTexture*& texture : state.m_apTextures) {
      if (texture != nullptr) GfxTextureRelease(texture);
      texture = nullptr;
    }
}

void CKInterfaceButtonDouble::ReleaseData() { ReleaseEntries(); }

std::int32_t CKInterfaceButtonDouble::Reset(std::uint32_t mode) {
  for (CText2d* text : {m_pLabel, m_pValueText})
    if (text != nullptr) text->Reset(mode);
  for (CKObject2d* part : {m_pValuePicture, m_apFrameParts[0], m_apFrameParts[1], m_apArrowParts[0], m_apArrowParts[1]})
    if (part != nullptr) part->Reset(mode);
  return 1;
}

bool CKInterfaceButtonDouble::LoadEntry(CKStream* stream, Entry* entry) {
  // ReadTextureRef's result is not looked at, so the remaining length is tested before it. The
  // same test guards the frame and arrow textures in Load.
  if (!MenuReadTyped(stream, &entry->m_pText) || stream->GetRemaining() < 2) return false;
  stream->ReadTextureRef(&entry->m_pPicture, true);
  return LoadMediaLists(stream, &entry->m_Videos, &entry->m_Texts, &entry->m_Textures);
}

// Reads the record in its fixed order; moving a read shifts the ones after it. Modes other than
// kModeLevel succeed without touching anything. Once ok is false the remaining reads are skipped
// by short-circuit, and 0 is returned with what was read so far still held, to be dropped by the
// next ReleaseEntries.
std::int32_t CKInterfaceButtonDouble::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseEntries();
  bool ok = LoadBase(stream);
  // States are stored last first. The test compares before it decrements, so the body sees
  // kFrameStates - 1 down to 0 and the unsigned index does not wrap inside it. The arrow states,
  // texture pairs and entries are read the same way.
  for (std::uint32_t s = kFrameStates; ok && s-- > 0;) {
    FrameState& f = m_aFrameStates[s];
    ok = stream->ReadValue(&f.m_u32LabelColour) && stream->ReadValue(&f.m_u32ValueColour) &&
         stream->ReadValue(&f.m_u32PictureColour) && stream->ReadValue(&f.m_u8PictureMode) &&
         stream->ReadValue(&f.m_afPictureSize[0]) && stream->ReadValue(&f.m_afPictureSize[1]);
    for (auto& size : f.m_afPartSizes) ok = ok && stream->ReadValue(&size[0]) && stream->ReadValue(&size[1]);
    for (std::uint8_t& byte : f.m_au8PartModes) ok = ok && stream->ReadValue(&byte);
    for (std::uint32_t& colour : f.m_au32PartColours) ok = ok && stream->ReadValue(&colour);
    for (std::uint32_t p = 2; ok && p-- > 0;) {
      ok = stream->GetRemaining() >= 2;
      if (ok) stream->ReadTextureRef(&f.m_apTextures[p], true);
    }
  }
  for (std::uint32_t s = kStates; ok && s-- > 0;) {
    ArrowState& a = m_aArrowStates[s];
    for (auto& size : a.m_afSizes) ok = ok && stream->ReadValue(&size[0]) && stream->ReadValue(&size[1]);
    for (std::uint8_t& byte : a.m_au8Modes) ok = ok && stream->ReadValue(&byte);
    for (std::uint32_t& colour : a.m_au32Colours) ok = ok && stream->ReadValue(&colour);
    ok = ok && MenuReadTyped(stream, &a.m_pBurst);
    for (std::uint32_t p = 2; ok && p-- > 0;) {
      ok = stream->GetRemaining() >= 2;
      if (ok) stream->ReadTextureRef(&a.m_apTextures[p], true);
    }
  }
  ok = ok && stream->ReadValue(&m_fSpeed) && stream->ReadValue(&m_afValueTextSize[0]) &&
       stream->ReadValue(&m_afValueTextSize[1]);
  for (float& offset : m_afPartOffsets) ok = ok && stream->ReadValue(&offset);
  ok = ok && stream->ReadValue(&m_u8Wrap) && stream->ReadValue(&m_u8SettingKind) &&
       MenuReadTyped(stream, &m_pLabelSource) && stream->ReadValue(&m_fTransitionDelay) &&
       MenuReadTyped(stream, &m_pLabel) && MenuReadTyped(stream, &m_pValueText) && MenuReadTyped(stream, &m_pValuePicture);
  for (CKObject2d*& part : m_apArrowParts) ok = ok && MenuReadTyped(stream, &part);
  for (CKObject2d*& part : m_apFrameParts) ok = ok && MenuReadTyped(stream, &part);
  ok = ok && MenuReadTyped(stream, &m_pSounds);
  std::uint8_t count = 0;
  // The count is a single byte, so there are at most 255 entries and an index fits in m_u8Value.
  ok = ok && stream->ReadValue(&count) && m_Entries.Allocate(count, 0);
  for (std::uint32_t i = count; ok && i-- > 0;) ok = LoadEntry(stream, &m_Entries[i]);
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "value selector record ends early or is refused at offset %d", stream->Tell());
  return 0;
}

// ---- states ------------------------------------------------------------------------------------

const CKInterfaceButtonDouble::FrameState& CKInterfaceButtonDouble::FrameFor(std::uint8_t state) const {
  // Frame looks exist for fewer states than arrow looks may use: a state from kFrameStates upwards
  // borrows the focused look.
  return m_aFrameStates[state < kFrameStates ? state : kStateFocused];
}

const CKInterfaceButtonDouble::ArrowState& CKInterfaceButtonDouble::ArrowFor(std::uint32_t arrow,
                                                                             std::uint8_t state) const {
  // Out of range, which includes the state before the first SetVisualState, falls back to row 0.
  if (state >= kStates) return m_aArrowStates[0];
  if (state < kStateArrow) return m_aArrowStates[state];
  // From kStateArrow on, one arrow is lit and the other keeps its focused look. Direction 1
  // (decrease) lights arrow 0, any other direction lights arrow 1. Below kStateArrow both arrows
  // share the state's row.
  const std::uint32_t stepped = m_u8StepDirection == 1 ? 0 : 1;
  return m_aArrowStates[arrow == stepped ? state : kStateFocused];
}

void CKInterfaceButtonDouble::ResetState(bool focused) {
  // The value is 0 first, so that the owner's reset may set it (the record tables' event
  // selector); the setting kinds then read theirs.
  m_u8Value = 0;
  // Forgetting the old state makes the SetVisualState at the end take effect even when the widget
  // was already idle or focused; it ignores a repeated state.
  m_u8VisualState = kStateNone;
  if (CKMenu* menu = GetMenu()) menu->OnWidgetReset(this);
  CKInterfaceWidget::ResetState(focused);
  Show();
  m_fTransitionTimer = m_fTransitionDelay;
  m_u8StepDirection = 0;
  // Sizes and targets start at 0. SetVisualState below sets the real targets, so the parts grow
  // from nothing once the transition delay has run out.
  for (auto* ramps : {&m_aFrameSizes[0], &m_aFrameSizes[1], &m_aArrowSizes[0], &m_aArrowSizes[1], &m_aPictureSize,
                      &m_aValueSize})
    for (std::uint32_t k = 0; k < 2; ++k) (*ramps)[k] = CKRamp{0.0f, m_fSpeed, 0.0f};
  for (ArrowState& state : m_aArrowStates)
    if (state.m_pBurst != nullptr) state.m_pBurst->SetEmitting(false);
  SyncFromSettings();
  SetVisualState(focused ? kStateFocused : kStateIdle);
}

void CKInterfaceButtonDouble::ClearStateFlags() {
  CKInterfaceWidget::ClearStateFlags();
  // Hide covers the widget and its parts. The base class's Show is then called by name to bring
  // back the widget alone; this class's own Show would bring the parts back too.
  Hide();
  CKInterfaceWidget::Show();
}

void CKInterfaceButtonDouble::Request(std::uint32_t request) {
  if (request == kRequestDecrease || request == kRequestIncrease) {
    if (IsDisabled()) {
      SetVisualState(kStateFocusedDisabled);
      return;
    }
    // An arrow request picks the direction and lights the arrow; the value itself moves through
    // kStateStep. The direction has to be set before SetVisualState, because ArrowFor reads it to
    // choose the lit arrow.
    m_u8StepDirection = request == kRequestDecrease ? 1 : 0;
    SetVisualState(kStateArrow);
    return;
  }
  if (request == kRequestPress) {
    SetVisualState(IsDisabled() ? kStateFocusedDisabled : kStateStep);
    return;
  }
  SetVisualState(StateForRequest(request));
}

void CKInterfaceButtonDouble::SetDisabled(bool disabled) {
  // An unchanged flag returns early, so repeating the call does not throw the selector out of its
  // present state.
  if (IsDisabled() == disabled) return;
  CKInterfaceWidget::SetDisabled(disabled);
  SetVisualState(StateForDisabled(disabled));
}

void CKInterfaceButtonDouble::SetVisualState(std::uint8_t state) {
  // Repeating a state is ignored, so a held request does not replay the sound, add another burst
  // or step the value again. The range test also protects the m_aArrowStates index used for the
  // burst below.
  if (state == m_u8VisualState || state >= kStates) return;
  const std::uint8_t previous = m_u8VisualState;
  m_u8VisualState = state;
  m_u8Flags |= kFlagDirty;
  const FrameState& frame = FrameFor(state);
  for (std::uint32_t p = 0; p < 2; ++p)
    for (std::uint32_t k = 0; k < 2; ++k) {
      // Sets targets, not sizes: the ramps get there in Update, which the dirty flag set above
      // keeps from returning early.
      m_aFrameSizes[p][k].m_fTarget = frame.m_afPartSizes[p][k];
      m_aArrowSizes[p][k].m_fTarget = ArrowFor(p, state).m_afSizes[p][k];
    }
  for (std::uint32_t k = 0; k < 2; ++k) {
    m_aPictureSize[k].m_fTarget = frame.m_afPictureSize[k];
    m_aValueSize[k].m_fTarget = m_afValueTextSize[k];
  }
  if (m_pLabel != nullptr) {
    if (m_pLabelSource != nullptr) m_pLabel->SetLocText(m_pLabelSource);
    m_pLabel->SetColour(frame.m_u32LabelColour);
  }
  if (m_pValueText != nullptr) m_pValueText->SetColour(frame.m_u32ValueColour);
  SetMenuPartColour(m_pValuePicture, frame.m_u32PictureColour);
  for (std::uint32_t p = 0; p < 2; ++p) {
    if (CKQuad2d* quad = MenuPartQuad(m_apFrameParts[p])) {
      // A state without a texture leaves the quad with the one it had, while blend mode and colour
      // still change.
      if (frame.m_apTextures[p] != nullptr) quad->SetTexture(frame.m_apTextures[p]);
      quad->m_u8BlendMode = frame.m_au8PartModes[p];
    }
    SetMenuPartColour(m_apFrameParts[p], frame.m_au32PartColours[p]);
    const ArrowState& arrow = ArrowFor(p, state);
    if (CKQuad2d* quad = MenuPartQuad(m_apArrowParts[p])) {
      if (arrow.m_apTextures[p] != nullptr) quad->SetTexture(arrow.m_apTextures[p]);
      quad->m_u8BlendMode = arrow.m_au8Modes[p];
    }
    SetMenuPartColour(m_apArrowParts[p], arrow.m_au32Colours[p]);
  }
  // Sounds are numbered from the focused state: kStateFocused plays sound 0, the next state sound
  // 1. The lower bound keeps the index from going negative, and lower states are silent.
  if (IsLive() && state >= kStateFocused && m_pSounds != nullptr)
    if (CKSound* sound = m_pSounds->GetSound(state - kStateFocused)) {
      sound->SetNonPositional(true);
      sound->Play(0.0f);
    }
  if (CParticlesNodeFx* burst = m_aArrowStates[state].m_pBurst) {
    // A full queue takes no further point, but emission is still switched on.
    if (burst->GetQueuedPoints() < CKMenu::kMaxEmitPoints) {
      const CKVector3 origin{0.0f, 0.0f, 0.0f};
      burst->AddEmitPoint(&origin);
    }
    burst->SetFlags(burst->GetFlags() | (1u << 9));
    burst->SetEmitting(true);
  }
  // The step happens on entering kStateStep, or, for a widget that acts on release, on leaving it
  // for another state. Both cases pass kStateStep, since StepValue changes the value for that
  // argument and otherwise just shows it.
  if (!IsActOnRelease() ? state == kStateStep : previous == kStateStep) StepValue(kStateStep);
  if (state != kStateStep && GetKind() == kKindNone) ShowValue();
}

// ---- values ------------------------------------------------------------------------------------

void CKInterfaceButtonDouble::StepValue(std::uint8_t state) {
  const std::uint32_t count = GetCount();
  // A selector without entries shows nothing and never steps.
  if (count == 0) return;
  // At an end the value turns round if bit 0 of m_u8Wrap is set and stays put otherwise. With 4
  // entries, up from 3 gives 0 and down from 0 gives 3; without wrapping both stay and changed
  // remains false.
  if (state == kStateStep) {
    bool changed = false;
    if (m_u8StepDirection == 1) {
      if (m_u8Value > 0) {
        --m_u8Value;
        changed = true;
      } else if ((m_u8Wrap & 1) != 0) {
        m_u8Value = static_cast<std::uint8_t>(count - 1);
        changed = true;
      }
    } else if (m_u8Value + 1u < count) {
      ++m_u8Value;
      changed = true;
    } else if ((m_u8Wrap & 1) != 0) {
      m_u8Value = 0;
      changed = true;
    }
    // Dividing by count, not count - 1, matches the scaling in DoubleValueFromSettings: entry 7 of
    // 10 stores 0.7 and reads back as 7. The last entry therefore stores less than 1, here 0.9.
    // The call is made even when nothing changed, as some kinds step by direction alone.
    ApplySetting(changed, static_cast<float>(m_u8Value) / static_cast<float>(count));
  }
  // Shown after the setting is applied, because display mode, speaker and pad texts are read from
  // the settings and not from m_u8Value.
  ShowValue();
}

// Writes one step into the edited settings. Cases that return have handed the step to a game
// manager method; cases that break go on to ApplyEditedSettings, unless they clear apply as the
// display mode does. Language, speakers, display mode, aspect and pads ignore changed and follow
// the direction, so they move even when the entry index is stuck at an end.
void CKInterfaceButtonDouble::ApplySetting(bool changed, float fraction) {
  CKGameManager* game = SettingsOwner();
  const std::uint8_t kind = GetKind();
  if (game == nullptr || kind == kKindNone) return;
  UserSettings& settings = game->EditedSettings();
  const bool down = m_u8StepDirection == 1;
  bool apply = true;
  switch (kind) {
    case kKindLanguage: game->StepLanguage(down); return;
    case kKindGamma: if (changed) settings.m_fGamma = fraction; break;
    case kKindMultisampling:
      if (changed) {
        const std::uint32_t levels = MultisamplingLevels();
        // The inverse of the scaling on reading: with 5 levels, entry 5 of 10 gives 4 * 0.5 = 2,
        // and the last entry, 0.9, gives 3.6, rounded to level 4. A result outside the levels
        // becomes 0.
        const std::int32_t level = levels <= 1 ? 0 : RoundToInt(static_cast<float>(levels - 1) * fraction);
        settings.m_u32Multisampling = level < 0 || static_cast<std::uint32_t>(level) >= levels ? 0u : static_cast<std::uint32_t>(level);
      }
      break;
    case kKindSubtitles: if (changed) game->ToggleSpeechOption(); return;
    case kKindVibration: if (changed) game->ToggleVibration(); return;
    case kKindSpeakers: game->StepSoundOutput(down); return;
    case kKindVolumeLast: if (changed) settings.m_fVolumeLast = fraction; break;
    case kKindVolumeSecond: if (changed) settings.m_fVolumeSecond = fraction; break;
    case kKindVolumeFirst: if (changed) settings.m_fVolumeFirst = fraction; break;
    case kKindOption29: if (changed) game->ToggleOption29(); return;
    case kKindOption30: if (changed) game->ToggleOption30(); return;
    case kKindDisplayMode: {
      apply = false;
      const std::int32_t current = game->m_i32CurrentDisplayMode;
      std::int32_t next = -1;
      // The search starts beside the current mode and goes in the step's direction. When it finds
      // none with the chosen aspect, or there is no current mode, the mode is left as it is.
      if (current >= 0 && FindDisplayModeWithAspect(down, down ? current - 1 : current + 1, settings.m_u32Aspect, &next))
        game->m_i32CurrentDisplayMode = next;
      break;
    }
    case kKindAspect:
      // The game manager's step stops after one full cycle without a fitting mode.
      game->StepAspect(down);
      // StepValue has already moved the index by one, but the game manager may have skipped
      // aspects, so it is taken again from the setting. The subtraction cannot wrap: StepValue
      // returns early on an empty list.
      m_u8Value = static_cast<std::uint8_t>(std::min<std::uint32_t>(settings.m_u32Aspect, GetCount() - 1));
      return;
    case kKindPad0:
    case kKindPad1: {
      CKPadGuid pads[2];
      for (std::uint32_t p = 0; p < 2; ++p)
        std::memcpy(pads[p].m_au8Bytes, settings.m_aau8PadGuids[p], sizeof(pads[p].m_au8Bytes));
      // Relies on kKindPad0 and kKindPad1 being consecutive: the difference is this player's
      // index, and 1 - mine is the other's. Both ids are copied out and back because the call
      // receives pointers to both.
      const std::uint32_t mine = kind - kKindPad0;
      game->CyclePlayerPad(&pads[mine], &pads[1 - mine], down);
      for (std::uint32_t p = 0; p < 2; ++p)
        std::memcpy(settings.m_aau8PadGuids[p], pads[p].m_au8Bytes, sizeof(pads[p].m_au8Bytes));
      break;
    }
    default: break;
  }
  if (apply) game->ApplyEditedSettings();
}

void CKInterfaceButtonDouble::SyncFromSettings() {
  const std::uint32_t count = GetCount();
  const CKGameManager* game = SettingsOwner();
  const std::uint8_t kind = GetKind();
  // These kinds have no index to read back, so m_u8Value keeps what ResetState or the owner gave
  // it. The same goes for the pad kinds below.
  if (count == 0 || game == nullptr || kind == kKindNone || kind == kKindLanguage) {
    ShowValue();
    return;
  }
  if (kind == kKindPad0 || kind == kKindPad1) {
    ShowValue();
    return;
  }
  std::int32_t value = kind == kKindDisplayMode ? game->m_i32CurrentDisplayMode
                                               : DoubleValueFromSettings(kind, game->GetEditedSettings(), count,
                                                                         MultisamplingLevels());
  // Brings the index into the list: -1 becomes 0, and a volume of 1.0 with 10 entries, which gives
  // 10, becomes 9.
  if (value < 0) value = 0;
  if (value >= static_cast<std::int32_t>(count)) value = static_cast<std::int32_t>(count) - 1;
  m_u8Value = static_cast<std::uint8_t>(value);
  ShowValue();
}

void CKInterfaceButtonDouble::ShowValue() {
  // Also covers an empty list, where 0 >= 0 returns before the entry is touched.
  if (m_u8Value >= GetCount()) return;
  const Entry& entry = m_Entries[m_u8Value];
  const std::uint8_t kind = GetKind();
  const CKGameManager* game = SettingsOwner();
  // Some kinds write text taken from the settings. If that fails for want of a mode, a name or a
  // pad, shown stays false and the entry's own text is used. The picture and the media lists come
  // from the entry either way.
  bool shown = false;
  if (m_pValueText != nullptr && game != nullptr) {
    const UserSettings& settings = game->GetEditedSettings();
    std::int32_t w = 0, h = 0, d = 0;
    if (kind == kKindDisplayMode && DisplayModeSize(game->m_i32CurrentDisplayMode, &w, &h, &d)) {
      char text[32];
      // Two ints take at most 11 characters each, so with the "x" and the terminator 24 of the 32
      // bytes are enough.
      std::snprintf(text, sizeof(text), "%dx%d", static_cast<int>(w), static_cast<int>(h));
      m_pValueText->SetText(text);
      shown = true;
    } else if (kind == kKindSpeakers && settings.m_u32SoundOutput < kSoundOutputModeCount) {
      // The speaker mode's name: option text (mapped mode) + 2.
      if (CKLocText* name = OptionText(kSoundOutputModes[settings.m_u32SoundOutput] + 2)) {
        m_pValueText->SetLocText(name);
        shown = true;
      }
    } else if ((kind == kKindPad0 || kind == kKindPad1) && Input() != nullptr) {
      CKPadGuid guid;
      std::memcpy(guid.m_au8Bytes, settings.m_aau8PadGuids[kind - kKindPad0], sizeof(guid.m_au8Bytes));
      char name[260] = {};
      // "_none" shows the entry's text (the screen's no-pad text).
      if (Input()->GetPadName(guid, name, sizeof(name)) && std::strcmp(name, "_none") != 0) {
        m_pValueText->SetText(name);
        shown = true;
      }
    }
  }
  if (!shown && m_pValueText != nullptr && entry.m_pText != nullptr) m_pValueText->SetLocText(entry.m_pText);
  if (entry.m_pPicture != nullptr)
    if (CKQuad2d* quad = MenuPartQuad(m_pValuePicture)) quad->SetTexture(entry.m_pPicture);
  RunMediaLists(entry.m_Videos, entry.m_Texts, entry.m_Textures);
}

// ---- frames ------------------------------------------------------------------------------------

void CKInterfaceButtonDouble::Update(CKClock* frame) {
  m_u8Flags |= kFlagLive;
  if ((m_u8Flags & kFlagDirty) == 0 && m_fTransitionTimer <= 0.0f) return;
  // Cleared before the work, so that unfinished sizes, a running delay or an unfinished fade below
  // can set it again for the next frame.
  m_u8Flags &= static_cast<std::uint8_t>(~kFlagDirty);
  const float step = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  bool moving = false;
  // Steps a width and height pair and gives it to the part's quad. During the transition delay the
  // ramps stand still but the size is still written, and a pair short of its target keeps the
  // widget dirty.
  auto size = [&](CKRamp* ramps, CKObject2d* part) {
    if (m_fTransitionTimer <= 0.0f) {
      ramps[0].Step(step);
      ramps[1].Step(step);
    }
    if (CKQuad2d* quad = MenuPartQuad(part)) quad->SetSize(ramps[0].m_fValue, ramps[1].m_fValue);
    if (ramps[0].m_fValue != ramps[0].m_fTarget || ramps[1].m_fValue != ramps[1].m_fTarget) moving = true;
  };
  for (std::uint32_t p = 0; p < 2; ++p) {
    size(m_aFrameSizes[p], m_apFrameParts[p]);
    size(m_aArrowSizes[p], m_apArrowParts[p]);
  }
  size(m_aPictureSize, m_pValuePicture);
  // The value text is sized through SetBox below, so no part is passed and the call just advances
  // its ramps.
  size(m_aValueSize, nullptr);
  if (m_pValueText != nullptr) {
    m_pValueText->SetBox(m_aValueSize[0].m_fValue, m_aValueSize[1].m_fValue);
    m_pValueText->LayoutText();
  }
  if (moving || m_fTransitionTimer > 0.0f) m_u8Flags |= kFlagDirty;
  m_Fade.Step(step);
  if ((m_u8Flags & kFlagShown) != 0) ApplyFade(false);
  // Counted down last, so the frame that uses up the delay still holds the sizes. A delay of 0.05
  // with frames of 0.02 holds three frames, and the sizes move on the fourth. Without a clock the
  // step is 0 and the delay does not advance.
  if (m_fTransitionTimer > 0.0f) m_fTransitionTimer -= step;
}

void CKInterfaceButtonDouble::ApplyFade(bool immediate) {
  // An immediate fade uses the colours of state 0, whatever state the widget is in; so does a
  // widget with no valid state yet.
  const std::uint8_t state = immediate || m_u8VisualState >= kStates ? 0 : m_u8VisualState;
  const FrameState& frame = FrameFor(state);
  const float fade = m_Fade.m_fValue;
  if (m_pLabel != nullptr) m_pLabel->SetColour(FadedMenuColour(frame.m_u32LabelColour, fade));
  if (m_pValueText != nullptr) m_pValueText->SetColour(FadedMenuColour(frame.m_u32ValueColour, fade));
  SetMenuPartColour(m_pValuePicture, FadedMenuColour(frame.m_u32PictureColour, fade));
  for (std::uint32_t p = 0; p < 2; ++p) {
    SetMenuPartColour(m_apFrameParts[p], FadedMenuColour(frame.m_au32PartColours[p], fade));
    SetMenuPartColour(m_apArrowParts[p], FadedMenuColour(ArrowFor(p, state).m_au32Colours[p], fade));
  }
  if (m_Fade.m_fValue != m_Fade.m_fTarget) m_u8Flags |= kFlagDirty;
  // A fade of exactly 0 hides the parts instead of drawing them fully faded, and any other value
  // shows them again.
  if (fade == 0.0f)
    Hide();
  else
    Show();
}

void CKInterfaceButtonDouble::Show() {
  CKInterfaceWidget::Show();
  // The casts give the braced list a single element type, CKObject2d*.
  for (CKObject2d* part : {static_cast<CKObject2d*>(m_pLabel), static_cast<CKObject2d*>(m_pValueText), m_pValuePicture,
                           m_apFrameParts[0], m_apFrameParts[1], m_apArrowParts[0], m_apArrowParts[1]})
    if (part != nullptr) part->Show();
}

void CKInterfaceButtonDouble::Hide() {
  CKInterfaceWidget::Hide();
  for (CKObject2d* part : {static_cast<CKObject2d*>(m_pLabel), static_cast<CKObject2d*>(m_pValueText), m_pValuePicture,
                           m_apFrameParts[0], m_apFrameParts[1], m_apArrowParts[0], m_apArrowParts[1]})
    if (part != nullptr) part->Hide();
}

// Starts the way out: sizes hold for the transition delay, then Update shrinks them to 0. The
// dirty flag keeps Update working until they arrive.
void CKInterfaceButtonDouble::OnLeave() {
  m_u8Flags |= kFlagDirty;
  m_fTransitionTimer = m_fTransitionDelay;
  for (auto* ramps : {&m_aFrameSizes[0], &m_aFrameSizes[1], &m_aArrowSizes[0], &m_aArrowSizes[1], &m_aPictureSize,
                      &m_aValueSize})
    (*ramps)[0].m_fTarget = (*ramps)[1].m_fTarget = 0.0f;
}

namespace {
// Positions are centres. A part at 100,50 with size 40 by 20 gives left 80, top 40, right 120,
// bottom 60. Without a part rect is left untouched.
bool RectAround(const CKObject2d* part, const float* size, float* rect) {
  if (part == nullptr) return false;
  rect[0] = part->m_afPosition[0] - size[0] * 0.5f;
  rect[1] = part->m_afPosition[1] - size[1] * 0.5f;
  rect[2] = part->m_afPosition[0] + size[0] * 0.5f;
  rect[3] = part->m_afPosition[1] + size[1] * 0.5f;
  return true;
}
}  // namespace

bool CKInterfaceButtonDouble::GetHitRect(float* rect) const {
  // Uses the state's full size, not the ramp's present one, so the area to hit does not grow or
  // shrink with the animation. GetArrowRect does the same.
  return RectAround(m_apFrameParts[0], FrameFor(m_u8VisualState).m_afPartSizes[0], rect);
}

bool CKInterfaceButtonDouble::GetArrowRect(std::uint32_t arrow, float* rect) const {
  // There are two arrows, and a higher number would index past both the parts and the sizes.
  if (arrow > 1) return false;
  return RectAround(m_apArrowParts[arrow], ArrowFor(arrow, m_u8VisualState).m_afSizes[arrow], rect);
}
