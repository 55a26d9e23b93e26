/*
 * Builds the binary record of an input configuration from specs kept by map name and context.
 * ThresholdAction, RangeAction and StepAction each fill an action spec for one filter kind. Build
 * flattens the maps into one action list, numbering actions and sequences on the way, works out
 * the counts, lets the optional overrides replace them, and only then writes. ActionIndex counts
 * in the same order as that flattening, so the two must change together.
 */
#include "tests/support/input_config_writer.h"

#include "core/runtime/utils.h"

namespace kwn {

InputActionSpec ThresholdAction(InputSlots slots, std::uint8_t threshold, bool continuous,
                                std::uint8_t releaseMode) {
  InputActionSpec action;
  action.m_Slots = {slots.m_Slot0, slots.m_Slot1, slots.m_Slot2, slots.m_Slot3};
  action.m_u8Kind = 0;
  // Build writes the parameters without a length, so the kind has to tell how many bytes follow:
  // four for kind 0 and two for kind 2, while kind 1 begins with its own state count.
  action.m_Parameters = {threshold, 0, 255, releaseMode};
  action.m_bContinuous = continuous ? 1 : 0;
  return action;
}

InputActionSpec RangeAction(InputSlots slots, std::uint8_t low, std::uint8_t high, bool continuous) {
  InputActionSpec action;
  action.m_Slots = {slots.m_Slot0, slots.m_Slot1, slots.m_Slot2, slots.m_Slot3};
  action.m_u8Kind = 2;
  action.m_Parameters = {low, high};
  action.m_bContinuous = continuous ? 1 : 0;
  return action;
}

InputActionSpec StepAction(InputSlots slots, std::vector<std::uint8_t> thresholds,
                           std::vector<std::uint8_t> states, bool continuous) {
  InputActionSpec action;
  action.m_Slots = {slots.m_Slot0, slots.m_Slot1, slots.m_Slot2, slots.m_Slot3};
  action.m_u8Kind = 1;
  // The states set the count, and each but the last is preceded by its threshold: states 0, 1, 2
  // with thresholds 50, 200 give the bytes 3, 50, 0, 200, 1, 2. A missing threshold becomes 0, and
  // surplus ones are dropped.
  const std::size_t count = states.size();
  action.m_Parameters.push_back(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i + 1 < count; ++i) {
    action.m_Parameters.push_back(i < thresholds.size() ? thresholds[i] : 0);
    action.m_Parameters.push_back(states[i]);
  }
  if (count > 1) action.m_Parameters.push_back(states[count - 1]);
  action.m_bContinuous = continuous ? 1 : 0;
  return action;
}

// Adds up the actions of the maps ahead of the one asked for, then n: with 3 and 2 actions in the
// two contexts of name 0, name 1, context 0 and n = 1 give 6. n is not checked against the map's
// size, and a name or context that does not exist counts from the end of the whole list.
std::uint8_t InputConfig::ActionIndex(std::size_t name, std::size_t context, std::size_t n) const {
  std::size_t index = 0;
  for (std::size_t m = 0; m < m_Maps.size(); ++m)
    for (std::size_t c = 0; c < m_Maps[m].size(); ++c) {
      if (m == name && c == context) return static_cast<std::uint8_t>(index + n);
      index += m_Maps[m][c].m_Actions.size();
    }
  return static_cast<std::uint8_t>(index + n);
}

Bytes InputConfig::Build(bool withPrompts) const {
  std::vector<const InputActionSpec*> actions;
  std::vector<std::vector<std::uint8_t>> contextActions(m_u8Contexts), contextSequences(m_u8Contexts);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> mapCounts;
  std::size_t sequence = 0;
  for (const auto& contexts : m_Maps)
    for (std::size_t c = 0; c < contexts.size(); ++c) {
      const InputMapSpec& map = contexts[c];
      mapCounts.emplace_back(static_cast<std::uint8_t>(map.m_Actions.size()), map.m_u8Sequences);
      for (const InputActionSpec& action : map.m_Actions) {
        // The number is taken before the push, so it is the action's position in the list. A map
        // in a context beyond m_u8Contexts still adds its actions there, but no context refers to
        // them.
        if (c < contextActions.size()) contextActions[c].push_back(static_cast<std::uint8_t>(actions.size()));
        actions.push_back(&action);
      }
      // Sequence numbers run on across the maps, and one is used up only where the context exists,
      // unlike action numbers.
      for (std::uint8_t s = 0; s < map.m_u8Sequences; ++s)
        if (c < contextSequences.size()) contextSequences[c].push_back(static_cast<std::uint8_t>(sequence++));
    }
  if (m_MapCounts) mapCounts = *m_MapCounts;
  if (m_ContextActions) contextActions = *m_ContextActions;
  if (m_ContextSequences) contextSequences = *m_ContextSequences;
  // An override may hold any number of lists, so both are cut or padded with empty ones to
  // m_u8Contexts, which the indexing by context near the end relies on.
  contextActions.resize(m_u8Contexts);
  contextSequences.resize(m_u8Contexts);

  std::uint32_t bindings = 0;
  std::array<std::uint8_t, 3> filters{};
  for (const InputActionSpec* action : actions) {
    // An action adds one binding when at least one of its slots has a type of 2 or less, however
    // many such slots it has.
    bool real = false;
    for (const InputTriple& triple : action->m_Slots) real = real || triple.m_u8Type <= 2;
    if (real) ++bindings;
    // A kind above 2 has no place in the filter counts; its kind byte is still written below, but
    // without parameters.
    if (action->m_u8Kind <= 2) ++filters[action->m_u8Kind];
  }
  if (m_BindingCount) bindings = *m_BindingCount;
  if (m_FilterCounts) filters = *m_FilterCounts;

  KwnBytes out;
  out.U8(m_u8Version).U8(m_u8Pads).U8(m_u8Mice).U8(m_u8Keyboards).U8(m_u8PadByte0).U8(m_u8Vibration).U8(m_u8PadByte1);
  out.U8(static_cast<std::uint8_t>(m_Names.size()));
  for (const std::string& name : m_Names) out.U32(HashString(name.c_str()));
  out.U8(m_u8Contexts);
  for (const auto& list : contextActions) out.U8(static_cast<std::uint8_t>(list.size()));
  out.U32(bindings).U8(filters[0]).U8(filters[1]).U8(filters[2]);
  out.U8(static_cast<std::uint8_t>(actions.size()));
  for (const InputActionSpec* action : actions) {
    for (const InputTriple& triple : action->m_Slots) out.U8(triple.m_u8Type).U8(triple.m_u8Control).U8(triple.m_u8Device);
    out.U8(action->m_u8Kind);
    if (action->m_u8Kind <= 2) out.Raw(action->m_Parameters.data(), action->m_Parameters.size());
    out.U8(action->m_bContinuous);
  }
  out.U8(m_bSequencesEnabled);
  for (const auto& list : contextSequences) out.U8(static_cast<std::uint8_t>(list.size()));
  // The totals stand ahead of the sequences in the record, so the steps are walked once before
  // writing. A step with two required and one forbidden condition adds 1 step and 3 conditions.
  std::uint32_t conditions = 0, steps = 0;
  for (const InputSequenceSpec& spec : m_Sequences)
    for (const InputSequenceStep& step : spec.m_Steps) {
      ++steps;
      conditions += static_cast<std::uint32_t>(step.m_Required.size() + step.m_Forbidden.size());
    }
  out.U8(static_cast<std::uint8_t>(m_Sequences.size()))
      .U32(m_ConditionTotal.value_or(conditions))
      .U32(m_StepTotal.value_or(steps));
  for (const InputSequenceSpec& spec : m_Sequences) {
    out.U8(static_cast<std::uint8_t>(spec.m_Steps.size())).F32(spec.m_fTimeout);
    for (const InputSequenceStep& step : spec.m_Steps) {
      // Both lengths go out before either list, because nothing in the conditions marks where the
      // required ones end.
      out.U8(static_cast<std::uint8_t>(step.m_Required.size())).U8(static_cast<std::uint8_t>(step.m_Forbidden.size()));
      for (const auto* list : {&step.m_Required, &step.m_Forbidden})
        for (const InputSequenceCondition& condition : *list)
          out.U8(condition.m_u8Action).U8(condition.m_u8Threshold).F32(condition.m_fMinHeld);
    }
  }
  for (const auto& counts : mapCounts) out.U8(counts.first).U8(counts.second);
  // Only the numbers are written here, each context's actions and then its sequences; the list
  // lengths went out earlier, in the same context order.
  for (std::size_t c = 0; c < m_u8Contexts; ++c) {
    out.Raw(contextActions[c].data(), contextActions[c].size());
    out.Raw(contextSequences[c].data(), contextSequences[c].size());
  }
  // The pad table's length is written ahead of it, while the mouse and key tables each follow a
  // zero word and have no length in the record.
  out.U32(static_cast<std::uint32_t>(m_PadTable.size()));
  for (std::uint32_t word : m_PadTable) out.U32(word);
  out.U32(0);
  for (std::uint32_t word : m_MouseTable) out.U32(word);
  out.U32(0);
  for (std::uint32_t word : m_KeyTable) out.U32(word);
  if (withPrompts) {
    out.U32(static_cast<std::uint32_t>(m_Prompts.size()));
    for (const InputPrompt& prompt : m_Prompts) {
      out.U32(prompt.m_u32Number).U32(static_cast<std::uint32_t>(prompt.m_Frames.size()));
      for (const InputPromptFrame& frame : prompt.m_Frames)
        out.U32(frame.m_u32MapHash).U32(frame.m_u32Context).U32(frame.m_u32Action).U8(frame.m_u8Variant).F32(frame.m_fDisplayTime);
    }
  }
  return out.Take();
}

}  // namespace kwn
