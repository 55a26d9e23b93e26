#include "tools/samplegame/input.h"

#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_jump.h"

#include "core/runtime/utils.h"

namespace sample {
namespace {

using kwn::InputActionSpec;
using kwn::Key;
using kwn::MouseControl;
using kwn::PadControl;

constexpr std::uint32_t kInputManagerClass = 4;  // family 0 (CKInput)
constexpr std::uint8_t kGameActionsPerPlayer = 44;
constexpr std::uint8_t kMenuActionsPerPlayer = 20;

// Key numbers of the engine's keyboard.
constexpr std::uint8_t kKeyEscape = 0, kKeySpace = 56, kKeyN = 48, kKeyTab = 14, kKeyEnter = 27, kKeyLeft = 122, kKeyRight = 123,
                       kKeyUp = 120, kKeyDown = 125;
constexpr std::uint8_t kKeyV = 46, kKeyQ = 15, kKeyE = 17, kKeyPageUp = 121, kKeyPageDown = 126;
constexpr std::uint8_t kKeyLeftControl = 28, kKeyC = 45, kKeyP = 24;
constexpr std::uint8_t kKeyA = 29, kKeyD = 31, kKeyS = 30, kKeyW = 16, kKeyF = 32, kKey1 = 1, kKey2 = 2, kKey4 = 4, kKey5 = 5;
// The camera's game actions: zoom out and in (20, 21) and the two turns (7, 9, so that the key
// screens list them), their keys and right-stick controls (down, up, left, right).
constexpr std::uint8_t kCameraActions[4] = {20, 21, 7, 9};
constexpr std::uint8_t kCameraKeys[4] = {kKeyPageDown, kKeyPageUp, kKeyQ, kKeyE};
constexpr std::uint8_t kRightStick[4] = {5, 4, 6, 7};
constexpr std::uint8_t kNoAction = 255;
// Pad controls.
constexpr std::uint8_t kPadStart = 17, kPadA = 8, kPadX = 9, kPadB = 10, kPadY = 11, kPadBack = 16;
constexpr std::uint8_t kPadShoulderLeft = 12, kPadShoulderRight = 13, kPadTriggerLeft = 14, kPadTriggerRight = 15,
                       kPadRightThumb = 19;
constexpr std::uint8_t kStick[4] = {2, 3, 0, 1};   // left, right, up, down
constexpr std::uint8_t kDpad[4] = {22, 23, 20, 21};
constexpr std::uint8_t kKeys[4] = {kKeyLeft, kKeyRight, kKeyUp, kKeyDown};
constexpr std::uint8_t kMouseButton0 = 7;
// Game actions of player 0 the sequence names.
constexpr std::uint8_t kSequenceRight = 11, kSequenceDown = 13, kSequenceConfirm = 14;
// "Flash Manager" actions of a player: directions 0-3 and again 6-9 (left, right, up, down),
// validate 4, back 5, start or skip 14.
constexpr std::uint8_t kFlashLeft = 0, kFlashSecondLeft = 6, kFlashValidate = 4, kFlashBack = 5, kFlashStart = 14;

InputActionSpec Unused() { return InputActionSpec{}; }

// One player's actions: keyboard and mouse for player 0 only, pads on the player's record.
std::vector<InputActionSpec> PlayerActions(std::uint8_t count, std::uint8_t pad) {
  const bool keys = pad == 0;
  const kwn::InputTriple none;
  auto key = [&](std::uint8_t k) { return keys ? Key(k) : none; };
  std::vector<InputActionSpec> actions(count, Unused());
  // Pause, confirm and next level fire once per press; directions and menu confirm follow.
  actions[0] = kwn::ThresholdAction({PadControl(kPadStart, pad), key(kKeyEscape), {}, {}}, 127, false);
  actions[1] = kwn::ThresholdAction({PadControl(kPadA, pad), key(kKeySpace), keys ? MouseControl(kMouseButton0) : none, {}},
                                    127, false);
  // The hero's jump (once per press) shares confirm's controls; play does not read confirm.
  if (count == kGameActionsPerPlayer)
    actions[2] = kwn::ThresholdAction({PadControl(kPadA, pad), key(kKeySpace), {}, {}}, 127, false);
  actions[5] = kwn::ThresholdAction({PadControl(kPadBack, pad), key(kKeyN), {}, {}}, 127, false);
  // "Validate" (key V), which the key configuration's row 3 rebinds; play does not read it.
  actions[4] = kwn::ThresholdAction({{}, key(kKeyV), {}, {}}, 127, false);
  // The hero's fights, followed while held: the action control (3: Left Ctrl, pad X; the level's
  // attack, power and twister blocks read it) and the guard (6: C, pad B).
  if (count == kGameActionsPerPlayer) {
    actions[3] = kwn::ThresholdAction({PadControl(kPadX, pad), key(kKeyLeftControl), {}, {}}, 127, true);
    actions[6] = kwn::ThresholdAction({PadControl(kPadB, pad), key(kKeyC), {}, {}}, 127, true);
    // The level potion for 20 s (once per press): P.
    actions[19] = kwn::ThresholdAction({{}, key(kKeyP), {}, {}}, 127, false);
  }
  // The hero switch (once per press): the current hero's control 8.
  if (count == kGameActionsPerPlayer) actions[8] = kwn::ThresholdAction({PadControl(kPadY, pad), key(kKeyTab), {}, {}}, 127, false);
  // Directions (the hero's controls 3, 2, 0, 1: left is +x, seen on the screen's left
  // from the chase view looking along +z).
  for (int d = 0; d < 4; ++d)
    actions[10 + d] = kwn::RangeAction({PadControl(kStick[d], pad), key(kKeys[d]), PadControl(kDpad[d], pad), {}}, 80, 255);
  // Enter held (the sequence's confirm); in play also the chariot race's target button 3 (pad X).
  actions[14] = kwn::ThresholdAction({count == kGameActionsPerPlayer ? PadControl(kPadX, pad) : kwn::InputTriple{},
                                      key(kKeyEnter), {}, {}},
                                     127, true);
  if (count == kGameActionsPerPlayer)
    for (int c = 0; c < 4; ++c)
      actions[kCameraActions[c]] =
          kwn::RangeAction({PadControl(kRightStick[c], pad), key(kCameraKeys[c]), {}, {}}, 80, 255);
  // The jump's take-off: Space and pad A while held.
  if (count == kGameActionsPerPlayer)
    actions[kJumpTakeOffAction] = kwn::ThresholdAction({PadControl(kPadA, pad), key(kKeySpace), {}, {}}, 127, true);
  // The jump's bounce in flight: the Up key and pad Y, once a press.
  if (count == kGameActionsPerPlayer)
    actions[kJumpBounceAction] = kwn::ThresholdAction({PadControl(kPadY, pad), key(kKeyUp), {}, {}}, 127, false);
  // The chariot race: target buttons 1, 2 and 4 (once per press; button 3 is action 14), then the
  // chariot's blocks: the rams, the fifth button and the lash once per press, shove and dodge
  // while held.
  if (count == kGameActionsPerPlayer) {
    const std::uint8_t buttonKeys[4] = {kKey1, kKey2, kKeyEnter, kKey4};
    const std::uint8_t buttonPads[4] = {kPadA, kPadB, kPadX, kPadY};
    for (int b : {0, 1, 3})
      actions[kChariotButtonActions[b]] =
          kwn::ThresholdAction({PadControl(buttonPads[b], pad), key(buttonKeys[b]), {}, {}}, 127, false);
    const kwn::InputTriple none;
    const kwn::InputTriple blockPads[6] = {PadControl(kPadShoulderLeft, pad), PadControl(kPadShoulderRight, pad), none,
                                           PadControl(kPadTriggerLeft, pad),  PadControl(kPadTriggerRight, pad),
                                           PadControl(kPadRightThumb, pad)};
    const std::uint8_t blockKeys[6] = {kKeyA, kKeyD, kKey5, kKeyW, kKeyS, kKeyF};
    for (int b = 0; b < 6; ++b) {
      const bool held = b == 3 || b == 4;
      actions[kChariotBlockActions[b]] = kwn::ThresholdAction({blockPads[b], key(blockKeys[b]), {}, {}}, 127, held);
    }
  }
  return actions;
}

// One player's "Flash Manager" actions: the keyboard and the mouse for both players (either
// player may be the one the screens read), the pad of the player's record. An action reads three
// controls (slots 0 and 2, and the keyboard's slot 1), so validate takes Enter, pad A and mouse
// button 0, and Space stays the game map's confirm. Directions follow while held (the screens
// repeat them); validate, back and start fire once per press.
std::vector<InputActionSpec> FlashActions(std::uint8_t pad) {
  std::vector<InputActionSpec> actions(kMenuActionsPerPlayer, Unused());
  for (std::uint8_t first : {kFlashLeft, kFlashSecondLeft})
    for (int d = 0; d < 4; ++d)
      actions[first + d] = kwn::RangeAction({PadControl(kStick[d], pad), Key(kKeys[d]), PadControl(kDpad[d], pad), {}}, 80, 255);
  actions[kFlashValidate] =
      kwn::ThresholdAction({PadControl(kPadA, pad), Key(kKeyEnter), MouseControl(kMouseButton0), {}}, 127, false);
  actions[kFlashBack] = kwn::ThresholdAction({PadControl(kPadB, pad), Key(kKeyEscape), {}, {}}, 127, false);
  actions[kFlashStart] = kwn::ThresholdAction({PadControl(kPadStart, pad), Key(kKeyEnter), {}, {}}, 127, false);
  return actions;
}

template <class Actions>
std::vector<InputActionSpec> BothPlayers(Actions player) {
  std::vector<InputActionSpec> actions = player(0);
  const std::vector<InputActionSpec> second = player(1);
  actions.insert(actions.end(), second.begin(), second.end());
  return actions;
}

}  // namespace

std::array<std::uint8_t, 9> CameraActionTable() {
  std::array<std::uint8_t, 9> table;
  table.fill(kNoAction);
  for (std::uint8_t c = 0; c < 4; ++c) table[c] = kCameraActions[c];
  return table;
}

kwn::InputConfig SampleInputConfig() {
  kwn::InputConfig config;
  config.m_u8Pads = 2;
  config.m_u8Mice = 1;
  config.m_u8Keyboards = 1;
  config.m_Names = {"IKCommonGameManager", "Flash Manager"};
  config.m_u8Contexts = 2;
  config.m_Maps.assign(2, std::vector<kwn::InputMapSpec>(2));
  config.m_Maps[0][0].m_Actions = BothPlayers([](std::uint8_t pad) { return PlayerActions(kGameActionsPerPlayer, pad); });
  config.m_Maps[1][1].m_Actions = BothPlayers(FlashActions);
  // Context 0's sequence: down, right, then confirm (Enter) within 0.6 s.
  config.m_bSequencesEnabled = 1;
  config.m_Maps[0][0].m_u8Sequences = 1;
  auto step = [](std::uint8_t action) { return kwn::InputSequenceStep{{{action, 127, 0.0f}}, {}}; };
  config.m_Sequences = {{0.6f, {step(kSequenceDown), step(kSequenceRight), step(kSequenceConfirm)}}};
  // Prompt 1 shows the confirm action; prompt 2 alternates left and right every half second;
  // prompt 3 shows the hero's action control (game action 3: Left Ctrl, pad X).
  const std::uint32_t game = HashString("IKCommonGameManager");
  config.m_Prompts = {{1, {{game, 0, 1, 0, 0.0f}}},
                      {2, {{game, 0, 10, 0, 0.5f}, {game, 0, 11, 0, 0.5f}}},
                      {kHeroActionPrompt, {{game, 0, 3, 0, 0.0f}}}};
  for (std::uint32_t i = 0; i < 24; ++i) config.m_PadTable.push_back(5000 + i);
  for (std::uint32_t i = 0; i < config.m_MouseTable.size(); ++i) config.m_MouseTable[i] = 5100 + i;
  for (std::uint32_t i = 0; i < config.m_KeyTable.size(); ++i) config.m_KeyTable[i] = 5200 + i;
  return config;
}

void AddInputEntry(kwn::GameFile& game) {
  kwn::GameEntry input;
  input.m_Type = MakeTypeId(kFamilyManager, kInputManagerClass);
  input.m_Data = {SampleInputConfig().Build()};
  game.m_Entries.push_back(input);
}

}  // namespace sample
