#pragma once
// Byte-exact writer of the input manager's configuration record (its game-file entry, mode 1)
// and the prompt table that follows it. Map names are stored through HashString; the actions
// are given per map and written in the order the maps consume them (name major, context minor).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// {device type, control, device index}; type 0 pad, 1 keyboard, 2 mouse, 4 none.
struct InputTriple {
  std::uint8_t m_u8Type = 4;
  std::uint8_t m_u8Control = 255;
  std::uint8_t m_u8Device = 255;
};
inline InputTriple PadControl(std::uint8_t control, std::uint8_t pad = 0) { return {0, control, pad}; }
inline InputTriple Key(std::uint8_t key, std::uint8_t keyboard = 0) { return {1, key, keyboard}; }
inline InputTriple MouseControl(std::uint8_t control, std::uint8_t mouse = 0) { return {2, control, mouse}; }

// The four layout slots of an action, 0..3 (an aggregate, so {} leaves a slot unbound).
struct InputSlots {
  InputTriple m_Slot0, m_Slot1, m_Slot2, m_Slot3;
};

struct InputActionSpec {
  std::array<InputTriple, 4> m_Slots;  // slots 0..3
  std::uint8_t m_u8Kind = 255;         // 0 threshold, 1 step, 2 range, other none
  // Kind 0: threshold, low, high, release mode. Kind 2: low, high. Kind 1: written as given
  // (count, then the pairs and the last state), so broken filters can be written too.
  std::vector<std::uint8_t> m_Parameters;
  std::uint8_t m_bContinuous = 0;
};
InputActionSpec ThresholdAction(InputSlots slots, std::uint8_t threshold = 127, bool continuous = true,
                                std::uint8_t releaseMode = 0);
InputActionSpec RangeAction(InputSlots slots, std::uint8_t low, std::uint8_t high, bool continuous = true);
InputActionSpec StepAction(InputSlots slots, std::vector<std::uint8_t> thresholds,
                           std::vector<std::uint8_t> states, bool continuous = true);

struct InputMapSpec {
  std::vector<InputActionSpec> m_Actions;
  std::uint8_t m_u8Sequences = 0;
};

struct InputSequenceCondition {
  std::uint8_t m_u8Action = 255;
  std::uint8_t m_u8Threshold = 127;
  float m_fMinHeld = 0.0f;
};
struct InputSequenceStep {
  std::vector<InputSequenceCondition> m_Required, m_Forbidden;
};
struct InputSequenceSpec {
  float m_fTimeout = 1.0f;
  std::vector<InputSequenceStep> m_Steps;
};

struct InputPromptFrame {
  std::uint32_t m_u32MapHash = 0, m_u32Context = 0, m_u32Action = 0;
  std::uint8_t m_u8Variant = 0;
  float m_fDisplayTime = 0.0f;
};
struct InputPrompt {
  std::uint32_t m_u32Number = 0;
  std::vector<InputPromptFrame> m_Frames;
};

struct InputConfig {
  std::uint8_t m_u8Version = 1;
  std::uint8_t m_u8Pads = 0, m_u8Mice = 0, m_u8Keyboards = 0;
  std::uint8_t m_u8PadByte0 = 0, m_u8Vibration = 1, m_u8PadByte1 = 0;
  std::vector<std::string> m_Names;
  std::uint8_t m_u8Contexts = 0;
  // m_Maps[name][context].
  std::vector<std::vector<InputMapSpec>> m_Maps;
  // Per context the actions and sequences it enables; by default every action and sequence of
  // that context's maps.
  std::optional<std::vector<std::vector<std::uint8_t>>> m_ContextActions, m_ContextSequences;
  // Map records {a, s} written instead of the maps' own counts.
  std::optional<std::vector<std::pair<std::uint8_t, std::uint8_t>>> m_MapCounts;
  std::optional<std::uint32_t> m_BindingCount;                // default: actions with a real control
  std::optional<std::array<std::uint8_t, 3>> m_FilterCounts;  // default: as the actions use them
  std::uint8_t m_bSequencesEnabled = 0;
  // Condition and step totals written instead of the sequences' own.
  std::optional<std::uint32_t> m_ConditionTotal, m_StepTotal;
  std::vector<InputSequenceSpec> m_Sequences;
  std::vector<std::uint32_t> m_PadTable;
  std::array<std::uint32_t, 14> m_MouseTable{};
  std::array<std::uint32_t, 144> m_KeyTable{};
  std::vector<InputPrompt> m_Prompts;

  // Global index of action n of map (name, context).
  std::uint8_t ActionIndex(std::size_t name, std::size_t context, std::size_t n) const;
  // The configuration record; with prompts, the prompt table after it.
  Bytes Build(bool withPrompts = true) const;
};

}  // namespace kwn
