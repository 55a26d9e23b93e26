// The input manager's services around bindings: on-screen prompts and the glyph of the control
// bound to an action, capture and assignment of a control for the key-configuration screen, and
// the user's bindings in the save records.

#include <cstring>

#include "core/runtime/error.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kBindingLog = "input";
constexpr std::uint16_t kNoControlGlyph = 63;
// Each pad control takes two consecutive glyph numbers, the plain one and its variant. Control 10
// gives 0xE800 + 20 = 0xE814, or 0xE815 as the variant; with the 360 offset the pair becomes
// 0xEA14 and 0xEA15.
constexpr std::uint16_t kPadGlyphs = 0xE800;
constexpr std::uint16_t kPad360Offset = 0x200;
constexpr std::uint16_t kKeyGlyphs = 0xEE00;
constexpr std::uint16_t kMouseGlyphs = 0xEC00;
// Tests against this are strictly greater, so a pad byte has to reach 129. A stick at 16384, about
// half way, scales to 127 and does not count as pressed.
constexpr std::uint8_t kPadPressed = 128;
// This binding slot carries the user's own key: Save writes it, LoadUserBindings fills it, and
// AssignControl compares it when only the keyboard is being configured.
constexpr std::uint32_t kKeyboardSlot = 3;
constexpr std::uint32_t kPromptSlot = 2;
// Device byte, control byte, u32 type.
constexpr std::int32_t kUserBindingSize = 6;

// Answers null when there is no registry, no game manager, or an object of another kind in its
// place, so callers must test the result before using it.
CKGameManager* BindingGameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

// Without an action or a filter the raw byte itself is the answer, so any value other than 0
// counts as pressed.
std::uint8_t Filtered(const CKInputAction* action, std::uint8_t value) {
  return action && action->m_pFilter ? action->m_pFilter->Test(value) : value;
}

}  // namespace

// ---- prompts ---------------------------------------------------------------------------------

const CKInputPromptFrame* CKInput::FindPrompt(std::uint32_t number) const {
  // The search runs from the last prompt down, so of two prompts sharing a number the later one
  // wins. The frame test below also covers a prompt with no frames, which yields null.
  for (std::uint32_t i = m_u32PromptCount; i-- > 0;) {
    const CKInputPrompt& prompt = m_pPrompts[i];
    if (prompt.m_u32Number != number) continue;
    return prompt.m_u32Frame < prompt.m_u32FrameCount ? &prompt.m_pFrames[prompt.m_u32Frame] : nullptr;
  }
  return nullptr;
}

// A prompt advances at most one frame per call, and the time beyond the display time is dropped.
// With a display time of 0.1 and steps of 0.04, the timer reads 0.04, 0.08, then 0.12, which moves
// to the next frame and restarts at 0.
void CKInput::AnimatePrompts(float step) {
  for (std::uint32_t i = m_u32PromptCount; i-- > 0;) {
    CKInputPrompt& prompt = m_pPrompts[i];
    if (prompt.m_u32Frame >= prompt.m_u32FrameCount) continue;
    const float display = prompt.m_pFrames[prompt.m_u32Frame].m_fDisplayTime;
    // A frame without a positive display time stays up until the prompts are rewound. Written as a
    // negation, the test also stops on a NaN time, which would otherwise reach the timer.
    if (!(display > 0.0f)) continue;
    prompt.m_fTimer += step;
    if (prompt.m_fTimer >= display) {
      prompt.m_fTimer = 0.0f;
      prompt.m_u32Frame = prompt.m_u32Frame + 1 < prompt.m_u32FrameCount ? prompt.m_u32Frame + 1 : 0;
    }
  }
}

void CKInput::RewindPrompts() {
  for (std::uint32_t i = 0; i < m_u32PromptCount; ++i) {
    m_pPrompts[i].m_fTimer = 0.0f;
    m_pPrompts[i].m_u32Frame = 0;
  }
}

// Finds the action's binding, picks one of its slots and turns the device type and control number
// there into a character code. Any failed lookup answers glyph 63, or 64 for the variant, so the
// caller gets a drawable number rather than an error.
std::uint16_t CKInput::GetActionGlyph(std::int32_t mapIndex, std::uint32_t context, std::uint32_t action,
                                      std::uint8_t variant, bool keyboardSlot) {
  const std::uint16_t extra = variant ? 1 : 0;
  std::uint32_t slot = keyboardSlot ? kKeyboardSlot : CKInputBinding::kCurrentSlot;
  CKInputMap* map = GetMap(mapIndex, context);
  if (!map) return kNoControlGlyph + extra;
  const std::uint32_t hash = GetMapHash(mapIndex);
  CKGameManager* game = BindingGameManager();
  // Both the action and the slot may change here, so this has to come before the action lookup.
  // The prompt slot replaces even a keyboard slot the caller asked for.
  if (game && game->IsPointerMapEntry(hash, context)) {
    // The flash interface shows the prompted player's copy of the action, by pad when that
    // player's pad record is bound.
    const std::uint8_t player = game->IsPointerFree() ? 1 : 0;
    action = game->RemapActionIndex(player, hash, context, action);
    if (game->IsPadAssigned(GetPad(player))) slot = kPromptSlot;
  }
  const CKInputAction* bound = map->GetAction(action);
  if (!bound || !bound->m_pBinding) return kNoControlGlyph + extra;
  const std::uint32_t type = bound->m_pBinding->m_au32Type[slot];
  const std::uint32_t control = bound->m_pBinding->m_au8Control[slot];
  std::uint32_t glyph = kNoControlGlyph;
  if (type == kInputDevicePad) {
    // The 360 offset depends on whether any such pad is present, not on which pad the action is
    // bound to, so all pad glyphs switch together.
    glyph = kPadGlyphs + 2 * control + (IsAny360PadPresent() ? kPad360Offset : 0);
  } else if (type == kInputDeviceKeyboard) {
    // Without a keyboard the control number is ignored and the base glyph 0xEE00 is used, the same
    // one a key without a glyph gets.
    glyph = kKeyGlyphs + (m_u8KeyboardCount ? 2 * CKKeyboardDevice::GetKeyGlyph(control) : 0);
  } else if (type == kInputDeviceMouse) {
    glyph = kMouseGlyphs + 2 * control;
  }
  return static_cast<std::uint16_t>(glyph + extra);
}

std::uint16_t CKInput::GetActionGlyphByHash(std::uint32_t mapHash, std::uint32_t context, std::uint32_t action,
                                            std::uint8_t variant, bool keyboardSlot) {
  return GetActionGlyph(FindMapByHash(mapHash), context, action, variant, keyboardSlot);
}

// ---- capture and assignment ------------------------------------------------------------------

bool CKInput::IsAnyControlPressed(const CKInputAction* action) const {
  // Pads use the fixed threshold instead of the action's filter, so a stick resting slightly off
  // centre does not count as pressed. The filter decides for keys and mouse controls only.
  for (std::uint32_t p = 0; p < m_u8PadCount; ++p)
    for (std::uint8_t value : m_pPads[p].m_au8Current)
      if (value > kPadPressed) return true;
  for (std::uint32_t k = 0; k < m_u8KeyboardCount; ++k)
    for (std::uint8_t value : m_pKeyboards[k].m_au8Current)
      if (Filtered(action, value)) return true;
  for (std::uint32_t m = 0; m < m_u8MouseCount; ++m)
    for (std::uint8_t value : m_pMice[m].m_au8Current)
      if (Filtered(action, value)) return true;
  return false;
}

// Both the device and the control number are checked against the records before indexing, so a
// reference to a device that is not there answers -1 instead of reading past an array.
std::int32_t CKInput::TableWordOf(const CKControlRef& control) const {
  switch (control.m_u32Type) {
    case kInputDevicePad:
      return control.m_u8Device < m_u8PadCount && control.m_u8Control < CKPadDevice::kControlCount
                 ? m_pPads[control.m_u8Device].m_ai32Table[control.m_u8Control]
                 : -1;
    case kInputDeviceKeyboard:
      return control.m_u8Device < m_u8KeyboardCount && control.m_u8Control < CKKeyboardDevice::kKeyCount
                 ? m_pKeyboards[control.m_u8Device].m_ai32Table[control.m_u8Control]
                 : -1;
    case kInputDeviceMouse:
      return control.m_u8Device < m_u8MouseCount && control.m_u8Control < CKMouseDevice::kControlCount
                 ? m_pMice[control.m_u8Device].m_ai32Table[control.m_u8Control]
                 : -1;
    default:
      return -1;
  }
}

// Works across calls in two stages, waiting and then armed, with the stage kept in m_bCaptureArmed
// and m_fCaptureTimer. It must be called once a frame while waiting, because each call adds one
// frame step to the timer.
CKCaptureResult CKInput::CaptureControl(const CKInputAction* action) {
  CKCaptureResult result;
  if (!m_bCaptureArmed) {
    // The control that opened the screen is still held: wait for its release, or two seconds.
    if (m_fCaptureTimer >= kCaptureArmSeconds || !IsAnyControlPressed(action))
      m_bCaptureArmed = 1;
    else
      m_fCaptureTimer += m_fFrameStep;
  }
  if (!m_bCaptureArmed) return result;
  // Disarming on success makes the next capture wait for this control's release again; otherwise
  // one long press would be captured on every following frame.
  auto capture = [&](std::uint32_t type, std::uint32_t device, std::uint32_t control) {
    result.m_bCaptured = true;
    result.m_Control = {static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(control), type};
    result.m_i32TableWord = TableWordOf(result.m_Control);
    m_bCaptureArmed = 0;
    m_fCaptureTimer = 0.0f;
    return result;
  };
  // The first match ends the scan, so with several controls down a pad beats a key, a key beats
  // the mouse, and the lowest device and control number wins within a type.
  for (std::uint32_t p = 0; p < m_u8PadCount; ++p)
    for (std::uint32_t c = 0; c < CKPadDevice::kControlCount; ++c)
      if (m_pPads[p].m_au8Current[c] > kPadPressed) return capture(kInputDevicePad, p, c);
  for (std::uint32_t k = 0; k < m_u8KeyboardCount; ++k)
    for (std::uint32_t c = 0; c < CKKeyboardDevice::kKeyCount; ++c)
      if (Filtered(action, m_pKeyboards[k].m_au8Current[c])) return capture(kInputDeviceKeyboard, k, c);
  for (std::uint32_t m = 0; m < m_u8MouseCount; ++m)
    for (std::uint32_t c = 0; c < CKMouseDevice::kControlCount; ++c)
      if (Filtered(action, m_pMice[m].m_au8Current[c])) return capture(kInputDeviceMouse, m, c);
  return result;
}

// A binding points straight at a control byte inside a device record. This works backwards from
// that address to the device and control number by comparing it with each current byte of each
// pad, mouse and keyboard.
CKControlRef CKInput::FindControlOfBinding(const CKInputBinding* binding, bool keyboardSlot) const {
  CKControlRef none;
  if (!binding) return none;
  const std::uint8_t* pointer = binding->m_apCurrent[keyboardSlot ? kKeyboardSlot : CKInputBinding::kCurrentSlot];
  if (!pointer) return none;
  // Only equality is tested, because the pointer usually belongs to another array and ordering
  // pointers from different arrays has no defined result in C++.
  auto owns = [pointer](const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t c = 0; c < count; ++c)
      if (&bytes[c] == pointer) return static_cast<std::int32_t>(c);
    return -1;
  };
  for (std::uint32_t p = 0; p < m_u8PadCount; ++p)
    if (const std::int32_t c = owns(m_pPads[p].m_au8Current, CKPadDevice::kControlCount); c >= 0)
      return {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(c), kInputDevicePad};
  for (std::uint32_t m = 0; m < m_u8MouseCount; ++m)
    if (const std::int32_t c = owns(m_pMice[m].m_au8Current, CKMouseDevice::kControlCount); c >= 0)
      return {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(c), kInputDeviceMouse};
  for (std::uint32_t k = 0; k < m_u8KeyboardCount; ++k)
    if (const std::int32_t c = owns(m_pKeyboards[k].m_au8Current, CKKeyboardDevice::kKeyCount); c >= 0)
      return {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(c), kInputDeviceKeyboard};
  // Reached only by a pointer that is set but lies in none of the records' current bytes; an empty
  // binding has already returned without a report.
  ReportErrorCode(0x30028, "K_Err: MAPPING_POINTER_NOT_FOUND");
  return none;
}

// Meant to be polled: it answers 0 until a control is captured, then 1 with the control's table
// word, or 2 when refused. All checks come before the first Bind, so a refusal leaves every
// binding as it was.
CKAssignResult CKInput::AssignControl(std::uint8_t player, const std::uint32_t* maps, const std::uint32_t* actions,
                                      std::uint32_t count, bool keyboardOnly) {
  constexpr CKAssignResult kRefused{2, -1};
  constexpr CKAssignResult kWaiting{0, -1};
  // Every listed pair must name a bound action before anything is captured or changed.
  if (!maps || !actions || count == 0) return kRefused;
  for (std::uint32_t i = 0; i < count; ++i) {
    const CKInputMap* map = GetMapAt(maps[i]);
    const CKInputAction* action = map ? map->GetAction(actions[i]) : nullptr;
    if (!action || !action->m_pBinding) {
      PC_LOG(Warn, kBindingLog, "assignment: pair %u (map %u, action %u) names no bound action; refused", i, maps[i],
             actions[i]);
      return kRefused;
    }
  }
  // May be dereferenced without tests because the loop above has proved that each pair names a
  // map, an action and a binding.
  auto listed = [&](std::uint32_t i) { return GetMapAt(maps[i])->GetAction(actions[i]); };
  // Only the first listed action's filter judges the key or mouse press, though the captured
  // control goes to the whole list.
  const CKCaptureResult captured = CaptureControl(listed(0));
  if (!captured.m_bCaptured) return kWaiting;
  const CKControlRef& control = captured.m_Control;
  // The capture has already disarmed itself here, so a pad or mouse press is used up and has to be
  // released, or time out, before a key can be captured.
  if (keyboardOnly && control.m_u32Type != kInputDeviceKeyboard) return kWaiting;
  const std::uint32_t compared = keyboardOnly ? kKeyboardSlot : CKInputBinding::kCurrentSlot;
  // Has to be read before bindPair overwrites the binding. Only the first pair's old control is
  // kept, and every displaced action receives that one.
  const CKControlRef old = FindControlOfBinding(listed(0)->m_pBinding, keyboardOnly);

  // Conflict check over every map before anything changes.
  CKGameManager* game = BindingGameManager();
  for (std::uint32_t m = 0; m < GetMapTotal(); ++m) {
    const CKInputMap* map = &m_pMaps[m];
    for (std::uint32_t n = 0; n < map->GetActionCount(); ++n) {
      const CKInputAction* other = map->GetAction(n);
      const CKInputBinding* binding = other ? other->m_pBinding : nullptr;
      if (!binding || binding->m_au32Type[compared] != control.m_u32Type ||
          binding->m_au8Device[compared] != control.m_u8Device || binding->m_au8Control[compared] != control.m_u8Control)
        continue;
      // An entry that is not the player's own blocks the assignment. The player's own entries pass
      // and are swapped further down; without a game manager nothing is refused.
      if (game && !game->IsOwnActionEntry(player, map, other)) {
        PC_LOG(Info, kBindingLog, "assignment: map %u action %u keeps its control; refused", m, n);
        return kRefused;
      }
    }
  }

  // The keyboard slot is written in either mode. In keyboard-only mode the current slot follows
  // only if it already holds a key, so an action now played on a pad stays on the pad.
  auto bindPair = [&](CKInputBinding* binding, const CKControlRef& to) {
    binding->Bind(to.m_u8Device, to.m_u8Control, to.m_u32Type, kKeyboardSlot);
    if (!keyboardOnly || binding->m_au32Type[CKInputBinding::kCurrentSlot] == kInputDeviceKeyboard)
      binding->Bind(to.m_u8Device, to.m_u8Control, to.m_u32Type, CKInputBinding::kCurrentSlot);
  };
  for (std::uint32_t i = 0; i < count; ++i) bindPair(listed(i)->m_pBinding, control);
  // Whichever other action now shares the control takes the listed action's old one.
  for (std::uint32_t i = 0; i < count; ++i) {
    // Sharing is detected by equal byte addresses. If one action is on key 10 and another on key
    // 20, giving key 20 to the first leaves both on 20, and this pass moves the second to key 10.
    const std::uint8_t* now = listed(i)->m_pBinding->m_apCurrent[compared];
    for (std::uint32_t m = 0; m < GetMapTotal(); ++m) {
      const CKInputMap* map = &m_pMaps[m];
      for (std::uint32_t n = 0; n < map->GetActionCount(); ++n) {
        CKInputAction* other = map->GetAction(n);
        if (!other || !other->m_pBinding || other->m_pBinding->m_apCurrent[compared] != now) continue;
        // Listed actions are meant to share the new control, so they are left out of the swap;
        // otherwise they would be sent back to the old one.
        bool inList = false;
        for (std::uint32_t j = 0; j < count && !inList; ++j) inList = listed(j) == other;
        if (!inList) bindPair(other->m_pBinding, old);
      }
    }
  }
  // Worked out afresh once the swap is over, since both the new binding and the displaced ones can
  // add or remove the last pad binding.
  m_u8PadInUse = 0;
  for (std::uint32_t a = m_u8ActionCount; a-- > 0;)
    if (m_pActions[a].m_pBinding && m_pActions[a].m_pBinding->m_au32Type[CKInputBinding::kCurrentSlot] == kInputDevicePad) {
      m_u8PadInUse = 1;
      break;
    }
  return {1, captured.m_i32TableWord};
}

// ---- user bindings (save records) --------------------------------------------------------------

std::int32_t CKInput::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeSaveRecords || !stream) return 1;
  // An action without a user key still writes its six bytes, with type none, because loading
  // matches entries to actions by position alone. Ten actions always take 60 bytes.
  for (std::uint32_t a = 0; a < m_u8ActionCount; ++a) {
    const CKInputBinding* binding = m_pActions[a].m_pBinding;
    std::uint8_t device = 0, control = 0;
    std::uint32_t type = kInputDeviceNone;
    if (binding && binding->m_au32Type[kKeyboardSlot] != kInputDeviceNone) {
      device = binding->m_au8Device[kKeyboardSlot];
      control = binding->m_au8Control[kKeyboardSlot];
      type = binding->m_au32Type[kKeyboardSlot];
    }
    if (!stream->WriteValue(device) || !stream->WriteValue(control) || !stream->WriteValue(type)) return 0;
  }
  return 1;
}

// The size is checked before the first read, so a record too short for the present number of
// actions changes no binding.
bool CKInput::LoadUserBindings(CKStream* stream) {
  const std::int64_t needed = static_cast<std::int64_t>(m_u8ActionCount) * kUserBindingSize;
  if (needed > stream->GetRemaining()) {
    PC_LOG(Error, kBindingLog, "user bindings: %u actions need %lld bytes, the record holds %d; none applied",
           m_u8ActionCount, static_cast<long long>(needed), stream->GetRemaining());
    return false;
  }
  m_u8PadInUse = 0;
  for (std::uint32_t a = 0; a < m_u8ActionCount; ++a) {
    std::uint8_t device = 0, control = 0;
    std::uint32_t type = kInputDeviceNone;
    // All three values are read before any entry is skipped, which keeps the stream aligned on the
    // next action's six bytes.
    if (!stream->ReadValue(&device) || !stream->ReadValue(&control) || !stream->ReadValue(&type)) return false;
    CKInputBinding* binding = m_pActions[a].m_pBinding;
    // Only the user's keys come back; a record naming no keyboard of ours leaves the default.
    if (!binding || type != kInputDeviceKeyboard || device >= m_u8KeyboardCount) continue;
    binding->Bind(device, control, kInputDeviceKeyboard, kKeyboardSlot);
  }
  return true;
}
