/*
 * Plays 2D clips read from a stream: a scene tree, animations over parts of it, and tables of
 * labels, buttons, actions and messages that refer to one another by index. Reading fills the
 * tables in stream order, checks the references between them and only then puts the animations on
 * their first frame. Gfx2dAnimPlayerAddTime cuts time at frame boundaries and moves the timelines
 * on. Actions only post messages to the player's fixed queue, and Gfx2dAnimPlayerProcessMessages
 * hands those to the handler. m_i32Current is shared state: an action's targets are worked out
 * from it, so it must be set before an action runs.
 */
#include "ui2d/gfx2d_anim_player.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_scene.h"

namespace {

// Taken over by Gfx2dAnimPlayerCreate, so a change reaches players made later and not those that
// exist.
std::int32_t g_i32QueueCapacity = kGfx2dDefaultQueueCapacity;
bool g_bAnimOpen = false;

// Entry = 10 x pointer-over + 4 x previous state + new state: transition,
// first, second and third state child visible.
constexpr std::int32_t kButtonTable[16][4] = {
    {0, 1, 0, 0},    {0, 1, 0, 0}, {16, 0, 0, 1},  {0, 0, 1, 0},   {1024, 1, 0, 0}, {0, 1, 0, 0},
    {0, 0, 0, 1},    {2560, 0, 1, 0}, {32, 1, 0, 0}, {0, 0, 0, 1},  {0, 0, 0, 1},    {64, 0, 1, 0},
    {0, 1, 0, 0},    {4352, 1, 0, 0}, {128, 0, 0, 1}, {0, 0, 1, 0},
};

// The smallest frame of a reference animation that counts.
constexpr float kMinFrameLength = 0.0001f;
// Crossings one advance handles at most.
constexpr std::int32_t kMaxCrossings = 1024;
// Message kinds a clip may hold.
constexpr std::uint32_t kReadHookKinds = 15;

using ReadHook = bool (*)(Gfx2dAnimMessage* message);
bool AcceptMessage(Gfx2dAnimMessage*) { return true; }
// Indexed by message kind. ReadActionsAndMessages tests the kind against kReadHookKinds before it
// indexes, so the table must keep one entry per kind.
constexpr ReadHook kReadHooks[kReadHookKinds] = {
    AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage,
    AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage,
    AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage, AcceptMessage,
};

// Indices here use -1 for none, so negative values are ordinary input and simply count as out of
// range.
bool InRange(std::int32_t index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }

// The -1 for an unknown label is itself no valid animation index, so a message aimed through one
// finds no entry in the handler.
std::int32_t LabelValue(const Gfx2dAnimPlayer* player, std::int32_t label) {
  return InRange(label, player->m_Labels.size()) ? player->m_Labels[label].m_i32Value : -1;
}

// The pointer goes into m_Animations, so it holds only while the list does not grow. Only
// ReadAnimations adds to it.
Gfx2dAnimEntry* Entry(Gfx2dAnimPlayer* player, std::int32_t index) {
  return InRange(index, player->m_Animations.size()) ? &player->m_Animations[index] : nullptr;
}

// The timeline and m_Frames are read from separate parts of the clip, and nothing makes their
// lengths agree, so the timeline's frame number is checked before it is used as an index.
const Gfx2dAnimFrame* CurrentFrame(const Gfx2dAnimEntry& entry) {
  const std::int32_t k = Gfx2dAnimTimelineGetCurrentFrame(&entry.m_Timeline);
  return InRange(k, entry.m_Frames.size()) ? &entry.m_Frames[k] : nullptr;
}

// The flag makes the next Advance run the frame's action. It is set even when the timeline already
// stood on that frame, so a jump to the same frame runs the action again.
void GoToFrame(Gfx2dAnimEntry* entry, std::int32_t frame) {
  Gfx2dAnimTimelineGoToFrame(&entry->m_Timeline, &entry->m_Actors, frame);
  entry->m_u32Flags |= kGfx2dAnimFrameEntered;
}

// The index-th present state child of a button object (bits 1..3 of the mask).
void ShowStateChildren(Gfx2dAnimEntry* entry, const Gfx2dAnimButton& button, const std::int32_t* visible) {
  if (!InRange(button.m_i32Child, static_cast<std::size_t>(entry->m_Actors.m_i32NumActors))) return;
  Gfx2dObject* object = entry->m_Actors.m_ppObjects[button.m_i32Child];
  if (!Gfx2dObjectIsScene(object)) return;
  std::int32_t child = 0;
  for (int state = 0; state < 3; ++state) {
    // The child number only moves on for states that the mask has. With mask 0xB, bits 1 and 3 are
    // set: state 0 is child 0, state 1 is skipped, and state 2 is child 1.
    if ((button.m_u32Mask & (2u << state)) == 0) continue;
    Gfx2dObject* stateChild = Gfx2dSceneGetChild(object, child++);
    if (stateChild != nullptr) Gfx2dObjectSetVisible(stateChild, visible[state] != 0 ? 1 : 0);
  }
}

// The action of transition t: (set bits among bits 0..b of mask >> 4) - 1,
// b the position of t's highest set bit.
std::int32_t TransitionAction(const Gfx2dAnimButton& button, std::uint32_t transition) {
  if (transition == 0) return -1;
  const std::int32_t b = 31 - std::countl_zero(transition);
  const std::uint32_t bits = button.m_u32Mask >> 4;
  const std::uint32_t low = b >= 31 ? bits : bits & ((2u << b) - 1u);
  // With mask 0x31 and transition 16, bits is 3 and b is 4, so low stays 3 and its two set bits
  // give index 1. If low is 0 the index is -1, which the range check turns into no action.
  const std::int32_t index = std::popcount(low) - 1;
  return InRange(index, kGfx2dButtonTransitions) ? button.m_ai32Actions[index] : -1;
}

// The action's messages are aimed from m_i32Current, so the caller has to set that to the button's
// animation first.
void RunTransition(Gfx2dAnimPlayer* player, const Gfx2dAnimButton& button, std::uint32_t transition) {
  const std::int32_t action = TransitionAction(button, transition);
  if (action >= 0) Gfx2dAnimPlayerRunAction(player, action);
}

// Only posts the action's messages; they take effect when the queue is processed. m_i32Current is
// set for the post and then put back, since the caller may be in the middle of its own pass over
// the animations.
void RunFrameAction(Gfx2dAnimPlayer* player, std::int32_t index) {
  const Gfx2dAnimFrame* frame = CurrentFrame(player->m_Animations[index]);
  if (frame == nullptr || frame->m_i32Action < 0) return;
  const std::int32_t saved = player->m_i32Current;
  player->m_i32Current = index;
  Gfx2dAnimPlayerRunAction(player, frame->m_i32Action);
  player->m_i32Current = saved;
}

// An animation whose scene cannot be found counts as hidden, so it gets no time, no loop and no
// actor update.
bool IsVisible(const Gfx2dAnimPlayer* player, std::int32_t index) {
  const Gfx2dObject* scene = Gfx2dAnimPlayerGetAnimationScene(player, index);
  return scene != nullptr && Gfx2dObjectIsVisible(scene);
}

// Applies a new pressed state s to the buttons on the current frame of each animation, hidden ones
// included. The previous state p is kept per player and replaced only after the loop, so that all
// buttons are judged by the same change.
Gfx2dAnimMessage* ButtonState(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message) {
  const std::int32_t s = message->m_i32Param1 != 0 ? 1 : 0;
  const std::int32_t p = player->m_i32ButtonState != 0 ? 1 : 0;
  for (std::size_t a = 0; a < player->m_Animations.size(); ++a) {
    player->m_i32Current = static_cast<std::int32_t>(a);
    Gfx2dAnimEntry& entry = player->m_Animations[a];
    const Gfx2dAnimFrame* frame = CurrentFrame(entry);
    if (frame == nullptr) continue;
    for (const std::int32_t index : frame->m_Buttons) {
      Gfx2dAnimButton& button = player->m_Buttons[index];
      // Only buttons with mask bit 0 have state children and table-driven transitions. Start tests
      // the same bit.
      if ((button.m_u32Mask & 1u) == 0) continue;
      // With the pointer over the button and the state going from 0 to 1, the row is 10 + 0 + 1 =
      // 11: transition 64, second state child shown. Going back gives 10 + 4 + 0 = 14: transition
      // 128, third child shown.
      const std::int32_t* row = kButtonTable[10 * (button.m_u32State & 1u) + 4 * p + s];
      ShowStateChildren(&entry, button, row + 1);
      const auto transition = static_cast<std::uint32_t>(row[0]);
      // Some rows hold two transition bits, such as 2560 = 2048 + 512. One of them in the button's
      // mask is enough to run the transition.
      if (transition != 0 && (button.m_u32Mask & transition) != 0) RunTransition(player, button, transition);
      if (s != 0)
        button.m_u32State |= 2u;
      else
        button.m_u32State &= ~2u;
    }
  }
  player->m_i32Current = -1;
  player->m_i32ButtonState = s;
  return message;
}

// Runs one transition, given as bits in the second parameter, on the button whose id is the first
// parameter. The first button with that id on the target's current frame decides. A missing
// button, or one without the transition, still counts as handled, while a negative id or an
// unknown animation returns null and so stops message processing.
Gfx2dAnimMessage* ButtonEvent(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message, std::int32_t target) {
  if (message->m_i32Param1 < 0) return nullptr;
  Gfx2dAnimEntry* entry = Entry(player, target);
  if (entry == nullptr) return nullptr;
  const Gfx2dAnimFrame* frame = CurrentFrame(*entry);
  if (frame == nullptr) return message;
  for (const std::int32_t index : frame->m_Buttons) {
    const Gfx2dAnimButton& button = player->m_Buttons[index];
    if (button.m_i32Id != message->m_i32Param1) continue;
    const auto transition = static_cast<std::uint32_t>(message->m_i32Param2);
    if ((button.m_u32Mask & transition) != 0) {
      const std::int32_t saved = player->m_i32Current;
      player->m_i32Current = target;
      RunTransition(player, button, transition);
      player->m_i32Current = saved;
    }
    return message;
  }
  return message;
}

// --- Clip reading ---

bool Fail(const char* what) {
  // Returning false lets a reader log and give up in one statement.
  PC_LOG(Warn, "ui2d", "clip chunk: %s", what);
  return false;
}

bool ReadI32(GfxStream* stream, std::int32_t* out) {
  std::uint32_t v = 0;
  if (!Gfx2dReadU32(stream, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// A count read from the stream, checked against the bytes left at perItem each.
bool ReadCount(GfxStream* stream, std::uint32_t perItem, std::uint32_t* count) {
  std::int32_t n = 0;
  if (!ReadI32(stream, &n)) return Fail("short read");
  *count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  // The division comes first so that the product cannot overflow: at 16 bytes an item, counts
  // above 134217727 are refused before the multiplication. Asking the stream for that many bytes
  // keeps a damaged count from causing a huge resize. A negative count has already become 0.
  if (*count > 0x7FFFFFFFu / (perItem == 0 ? 1 : perItem) || !GfxStreamHolds(stream, *count * perItem))
    return Fail("a count larger than the chunk");
  return true;
}

bool ReadLabels(Gfx2dAnimPlayer* player, GfxStream* stream) {
  std::uint32_t count = 0;
  // Twelve bytes is the least a label takes: name length, kind and value. The name's own bytes are
  // checked separately below.
  if (!ReadCount(stream, 12, &count)) return false;
  player->m_Labels.resize(count);
  for (Gfx2dAnimLabel& label : player->m_Labels) {
    std::uint32_t length = 0;
    if (!Gfx2dReadU32(stream, &length)) return Fail("short read in the labels");
    // No name is marked by -1, and Gfx2dAnimPlayerFindLabel passes over such labels.
    label.m_i32Name = -1;
    if (length > 0) {
      if (length > 0x7FFFFFFu || !GfxStreamHolds(stream, length)) return Fail("a label name larger than the chunk");
      const std::size_t at = player->m_Strings.size();
      // The extra zero byte ends the name for strcmp. Labels keep an offset and not a pointer
      // because a later resize may move the whole buffer.
      player->m_Strings.resize(at + length + 1, 0);
      if (GfxStreamRead(stream, player->m_Strings.data() + at, length) != length) return Fail("short read in a name");
      label.m_i32Name = static_cast<std::int32_t>(at);
    }
    std::int32_t value = 0;
    if (!Gfx2dReadU32(stream, &label.m_u32Kind) || !ReadI32(stream, &value)) return Fail("short read in the labels");
    label.m_i32Value = value;
    label.m_u32Zero = 0;
  }
  return true;
}

bool ReadButtons(Gfx2dAnimPlayer* player, GfxStream* stream) {
  std::uint32_t count = 0, ignored = 0, transitions = 0;
  if (!ReadCount(stream, 12, &count) || !Gfx2dReadU32(stream, &ignored) || !Gfx2dReadU32(stream, &transitions))
    return Fail("short read in the buttons");
  if (transitions > static_cast<std::uint32_t>(kGfx2dButtonTransitions)) return Fail("more than 32 transitions");
  if (!GfxStreamHolds(stream, count * (12 + 4 * transitions))) return Fail("buttons larger than the chunk");
  player->m_Buttons.resize(count);
  for (Gfx2dAnimButton& button : player->m_Buttons) {
    button = Gfx2dAnimButton{};
    // Slots past the clip's transition count stay at -1, so TransitionAction reports no action for
    // them.
    for (std::int32_t& action : button.m_ai32Actions) action = -1;
    if (!ReadI32(stream, &button.m_i32Id) || !ReadI32(stream, &button.m_i32Child) ||
        !Gfx2dReadU32(stream, &button.m_u32Mask))
      return Fail("short read in the buttons");
    for (std::uint32_t t = 0; t < transitions; ++t)
      if (!ReadI32(stream, &button.m_ai32Actions[t])) return Fail("short read in the buttons");
  }
  return true;
}

bool ReadActionsAndMessages(Gfx2dAnimPlayer* player, GfxStream* stream) {
  std::uint32_t count = 0;
  if (!ReadCount(stream, 4, &count)) return false;
  // The starts are indices into the message table, which is read after them, so CheckReferences
  // tests them later.
  player->m_ActionStarts.resize(count);
  for (std::int32_t& start : player->m_ActionStarts)
    if (!ReadI32(stream, &start)) return Fail("short read in the actions");
  if (!ReadCount(stream, 16, &count)) return false;
  player->m_Messages.resize(count);
  for (Gfx2dAnimMessage& m : player->m_Messages) {
    if (!Gfx2dReadU32(stream, &m.m_u32Kind) || !ReadI32(stream, &m.m_i32Target) || !ReadI32(stream, &m.m_i32Param1) ||
        !ReadI32(stream, &m.m_i32Param2))
      return Fail("short read in the messages");
    // The kind is compared with the table size first, since it is also the index of the hook.
    if (m.m_u32Kind >= kReadHookKinds || !kReadHooks[m.m_u32Kind](&m)) return Fail("a message kind not supported");
  }
  return true;
}

bool ReadAnimations(Gfx2dAnimPlayer* player, GfxStream* stream) {
  std::uint32_t count = 0;
  if (!ReadCount(stream, 8, &count)) return false;
  player->m_Animations.reserve(count);
  for (std::uint32_t a = 0; a < count; ++a) {
    // The entry joins the list before its body is read. Gfx2dAnimPlayerGetAnimationScene needs
    // index a to be in range further down, and after a failed read Gfx2dAnimPlayerDestroy finds
    // the unfinished entry and releases what it holds.
    player->m_Animations.emplace_back();
    Gfx2dAnimEntry& entry = player->m_Animations.back();
    entry.m_u32Flags = 0;
    Gfx2dAnimTimelineInit(&entry.m_Timeline);
    std::uint32_t frames = 0;
    if (!ReadCount(stream, 16, &frames)) return false;
    entry.m_Frames.resize(frames);
    for (Gfx2dAnimFrame& frame : entry.m_Frames) {
      std::uint32_t buttons = 0;
      if (!ReadI32(stream, &frame.m_ai32Values[0]) || !ReadI32(stream, &frame.m_ai32Values[1]) ||
          !ReadCount(stream, 4, &buttons))
        return Fail("short read in the frames");
      frame.m_Buttons.resize(buttons);
      for (std::int32_t& b : frame.m_Buttons) {
        if (!ReadI32(stream, &b)) return Fail("short read in the frames");
        // The button and action tables come earlier in the stream, so these indices can be checked
        // on the spot. Later code indexes m_Buttons with them without another test.
        if (!InRange(b, player->m_Buttons.size())) return Fail("a frame's button outside the table");
      }
      if (!ReadI32(stream, &frame.m_i32Action)) return Fail("short read in the frames");
      if (frame.m_i32Action != -1 && !InRange(frame.m_i32Action, player->m_ActionStarts.size()))
        return Fail("a frame action outside the table");
    }
    if (!ReadI32(stream, &entry.m_i32Parent) || !ReadI32(stream, &entry.m_i32ParentChild))
      return Fail("short read in an animation");
    // Requiring an earlier parent rules out loops, which lets Gfx2dAnimPlayerGetAnimationScene
    // recurse and lets Loop look for children only after their parent. The first animation can
    // therefore only have -1.
    if (entry.m_i32Parent != -1 && !(entry.m_i32Parent >= 0 && static_cast<std::uint32_t>(entry.m_i32Parent) < a))
      return Fail("a parent animation that is not an earlier one");
    // These twelve bytes are read only to bring the stream to the timeline body; their values are
    // not used.
    std::uint8_t header[12];
    if (GfxStreamRead(stream, header, sizeof header) != sizeof header) return Fail("short read in an animation");
    if (Gfx2dAnimTimelineStreamRead(&entry.m_Timeline, stream) == nullptr) return Fail("an animation body");
    // The lookup uses the parent and child numbers, so it has to come after both have been read.
    Gfx2dObject* scene = Gfx2dAnimPlayerGetAnimationScene(player, static_cast<std::int32_t>(a));
    if (Gfx2dAnimActorsCreate(&entry.m_Actors, scene) == nullptr) return false;
    if (!Gfx2dAnimTimelineFitsActors(&entry.m_Timeline, entry.m_Actors.m_i32NumActors))
      return Fail("a change naming an actor the animation does not have");
    // A button's child is an index into the actors of whichever animation shows it, so the same
    // button can fit one animation and not another. The test has to wait until this animation's
    // actors exist.
    for (const Gfx2dAnimFrame& frame : entry.m_Frames)
      for (const std::int32_t b : frame.m_Buttons)
        if (!InRange(player->m_Buttons[b].m_i32Child, static_cast<std::size_t>(entry.m_Actors.m_i32NumActors)))
          return Fail("a button's child outside its animation's scene");
  }
  return true;
}

// Runs once all tables are in, because labels refer to animations, actions to messages and
// messages to labels, some of which come later in the stream.
bool CheckReferences(const Gfx2dAnimPlayer* player) {
  const std::size_t animations = player->m_Animations.size();
  for (const Gfx2dAnimLabel& label : player->m_Labels)
    if (label.m_u32Kind == 1 && !InRange(label.m_i32Value, animations)) return Fail("a label naming no animation");
  for (const std::int32_t start : player->m_ActionStarts)
    if (!InRange(start, player->m_Messages.size())) return Fail("an action's first message outside the table");
  for (const Gfx2dAnimMessage& m : player->m_Messages) {
    if (m.m_i32Target >= 0) {
      if (!InRange(m.m_i32Target, player->m_Labels.size())) return Fail("a message's label outside the table");
      // A negative target names no label and needs no check. Set-target messages skip the
      // animation test because Gfx2dAnimPlayerPost looks only at the sign of their target field
      // and takes the value from the second parameter.
      if (m.m_u32Kind != kGfx2dMsgSetTarget && !InRange(player->m_Labels[m.m_i32Target].m_i32Value, animations))
        return Fail("a message's label naming no animation");
    }
  }
  return true;
}

// Running an action posts the messages from its start up to a kind-0 one (or
// the end of the table); a run-action message among them runs another action
// when handled. An action that reaches itself that way posts itself again
// every time it runs, so its processing never ends: such a clip is refused.
// The walk is over message positions (next message, and a run-action
// message's action start), each visited once, so it is linear in the table
// however the actions overlap.
bool CheckActionCycles(const Gfx2dAnimPlayer* player) {
  const std::vector<Gfx2dAnimMessage>& messages = player->m_Messages;
  const std::vector<std::int32_t>& starts = player->m_ActionStarts;
  // kOnPath marks positions on the path being walked, so meeting one again closes a loop. kDone
  // marks positions from which everything reachable was walked without a loop, so they need no
  // second visit.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(messages.size(), kUnseen);
  struct Step {
    std::int32_t m_i32At;
    std::uint8_t m_u8Edge;  // the next edge to take: 0 the next message, 1 the run action's start, 2 none
  };
  std::vector<Step> path;
  for (const std::int32_t root : starts) {  // in range: checked before
    if (state[static_cast<std::size_t>(root)] != kUnseen) continue;
    state[static_cast<std::size_t>(root)] = kOnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      // This reference points into path, and push_back may move the elements. The edge is
      // therefore advanced before any push, and the reference is not used after one.
      Step& step = path.back();
      const Gfx2dAnimMessage& m = messages[static_cast<std::size_t>(step.m_i32At)];
      std::int32_t to = -1;
      if (step.m_u8Edge == 0) {
        step.m_u8Edge = 1;
        // A kind-0 message ends its action, so it has no next message to follow.
        if (m.m_u32Kind != kGfx2dMsgNone && InRange(step.m_i32At + 1, messages.size())) to = step.m_i32At + 1;
      } else if (step.m_u8Edge == 1) {
        step.m_u8Edge = 2;
        // Example: action 0 starts at message 0, which runs action 0, and message 1 is of kind 0.
        // Message 1 is walked first and marked done; then this edge leads back to message 0, still
        // on the path, and the clip is refused.
        if (m.m_u32Kind == kGfx2dMsgRunAction && InRange(m.m_i32Param1, starts.size())) to = starts[m.m_i32Param1];
      } else {
        state[static_cast<std::size_t>(step.m_i32At)] = kDone;
        path.pop_back();
        continue;
      }
      if (to < 0 || state[static_cast<std::size_t>(to)] == kDone) continue;
      if (state[static_cast<std::size_t>(to)] == kUnseen) {
        state[static_cast<std::size_t>(to)] = kOnPath;
        path.push_back({to, 0});
        continue;
      }
      // A loop back to `to`. Next-message steps only go forward, so one of
      // its steps is a run-action message's (edge 2 on the path: the step
      // leaving that position was its run action): name the first one.
      std::size_t from = path.size() - 1;
      while (path[from].m_i32At != to) --from;
      std::int32_t runner = step.m_i32At;
      for (std::size_t i = from; i < path.size(); ++i) {
        if (path[i].m_u8Edge == 2) {
          runner = path[i].m_i32At;
          break;
        }
      }
      const std::int32_t action = messages[static_cast<std::size_t>(runner)].m_i32Param1;
      PC_LOG(Warn, "ui2d", "clip chunk: action %d runs itself (run-action message %d), refused", action, runner);
      return false;
    }
  }
  return true;
}

// Relies on the checks made while reading, as it follows the frames' button indices without
// testing them.
void Start(Gfx2dAnimPlayer* player) {
  for (std::size_t a = 0; a < player->m_Animations.size(); ++a) {
    Gfx2dAnimEntry& entry = player->m_Animations[a];
    Gfx2dObject* scene = Gfx2dAnimPlayerGetAnimationScene(player, static_cast<std::int32_t>(a));
    // Past the first animation, a parent of -1 gives a null scene, so every nested animation
    // starts hidden here. Advance and Loop pass over it until something shows its scene.
    if (scene != nullptr && !(entry.m_i32Parent == -1 && entry.m_i32ParentChild == -1))
      Gfx2dObjectSetVisible(scene, 0);
    static constexpr std::int32_t kFirstShown[3] = {1, 0, 0};
    for (const Gfx2dAnimFrame& frame : entry.m_Frames)
      for (const std::int32_t b : frame.m_Buttons)
        if ((player->m_Buttons[b].m_u32Mask & 1u) != 0) ShowStateChildren(&entry, player->m_Buttons[b], kFirstShown);
    Gfx2dAnimTimelineReset(&entry.m_Timeline, &entry.m_Actors);
    Gfx2dAnimTimelineStep(&entry.m_Timeline, &entry.m_Actors, 1);
    // The first frame counts as entered, so its action runs on the first Advance in which the
    // animation is visible.
    entry.m_u32Flags |= kGfx2dAnimFrameEntered;
  }
}

// The animation whose frames pace an advance: frame length, position and boundary.
bool ReferenceAnimation(const Gfx2dAnimPlayer* player, float* length, float* position, float* boundary) {
  // Prefers the first running animation that still has a set ahead. Its frame runs from the
  // previous time to that set's time. Visibility plays no part, so a hidden animation can set the
  // pace.
  for (const Gfx2dAnimEntry& entry : player->m_Animations) {
    if ((entry.m_u32Flags & kGfx2dAnimStopped) != 0) continue;
    const Gfx2dAnimTimeline& t = entry.m_Timeline;
    if (t.m_i32Next >= 0) {
      *boundary = t.m_pSets[t.m_i32Next].m_fTime;
      *length = *boundary - Gfx2dAnimTimelineGetPreviousTime(&t);
      *position = t.m_fTime;
      return true;
    }
  }
  // No running animation has a set ahead, so one standing on its last reached set paces the
  // advance, with that set repeated as a frame.
  for (const Gfx2dAnimEntry& entry : player->m_Animations) {
    if ((entry.m_u32Flags & kGfx2dAnimStopped) != 0) continue;
    const Gfx2dAnimTimeline& t = entry.m_Timeline;
    const std::int32_t k = t.m_i32Previous;
    if (k > 0) {
      float tag = 0.0f;
      // The tag is stored as an integer but holds the bits of a float, so the bytes are copied.
      // With a set time of 2.0, a tag of 1.5 and a current time of 2.0, the length is 0.5 and the
      // position 1.5, which leaves a whole frame before the next crossing.
      std::memcpy(&tag, &t.m_pSets[k - 1].m_pList->m_u32Tag, 4);
      *boundary = t.m_pSets[k].m_fTime;
      *length = *boundary - tag;
      *position = t.m_fTime - *length;
      return true;
    }
  }
  return false;
}

void Advance(Gfx2dAnimPlayer* player, float step) {
  const std::int32_t count = static_cast<std::int32_t>(player->m_Animations.size());
  for (std::int32_t a = 0; a < count; ++a) {
    if (!IsVisible(player, a)) continue;
    Gfx2dAnimEntry& entry = player->m_Animations[a];
    if ((entry.m_u32Flags & kGfx2dAnimFrameEntered) != 0) {
      // Cleared before the action runs: if its messages jump to another frame, GoToFrame sets the
      // flag again, and that must last until the next Advance.
      entry.m_u32Flags &= ~kGfx2dAnimFrameEntered;
      RunFrameAction(player, a);
      // Handled at once so that a stop message from the frame's action takes effect before the
      // stopped test below, and the animation gets no time in this step.
      Gfx2dAnimPlayerProcessMessages(player);
    }
    if ((entry.m_u32Flags & kGfx2dAnimStopped) == 0) {
      const std::int32_t before = Gfx2dAnimTimelineGetCurrentFrame(&entry.m_Timeline);
      Gfx2dAnimTimelineAddTime(&entry.m_Timeline, &entry.m_Actors, step);
      // Only the frame reached at the end of the step has its action run; frames passed over
      // within the step do not. The messages wait for the next time the queue is processed.
      if (Gfx2dAnimTimelineGetCurrentFrame(&entry.m_Timeline) != before) RunFrameAction(player, a);
    }
  }
}

// Sends visible, running animations that have reached the time of their last set back to frame 0.
// Their direct children go to frame 0 as well and are hidden, as they were after Start. An
// animation without sets is left alone.
void Loop(Gfx2dAnimPlayer* player) {
  const std::int32_t count = static_cast<std::int32_t>(player->m_Animations.size());
  for (std::int32_t a = 0; a < count; ++a) {
    Gfx2dAnimEntry& entry = player->m_Animations[a];
    if (!IsVisible(player, a) || (entry.m_u32Flags & kGfx2dAnimStopped) != 0) continue;
    const Gfx2dAnimTimeline& t = entry.m_Timeline;
    if (t.m_i32NumSets == 0 || t.m_fTime < t.m_pSets[t.m_i32Last].m_fTime) continue;
    GoToFrame(&entry, 0);
    // Parents always come before their children, so the search can start just after a.
    for (std::int32_t c = a + 1; c < count; ++c) {
      if (player->m_Animations[c].m_i32Parent != a) continue;
      GoToFrame(&player->m_Animations[c], 0);
      if (Gfx2dObject* scene = Gfx2dAnimPlayerGetAnimationScene(player, c); scene != nullptr)
        Gfx2dObjectSetVisible(scene, 0);
    }
  }
}

}  // namespace

void Gfx2dAnimOpen() { g_bAnimOpen = true; }
void Gfx2dAnimClose() {
  g_bAnimOpen = false;
  g_i32QueueCapacity = kGfx2dDefaultQueueCapacity;
}
bool Gfx2dAnimIsOpen() { return g_bAnimOpen; }

void Gfx2dAnimSetQueueCapacity(std::int32_t capacity) {
  // Zero or a negative value selects the default, so a new player never gets an empty queue from
  // here.
  g_i32QueueCapacity = capacity > 0 ? capacity : kGfx2dDefaultQueueCapacity;
}
std::int32_t Gfx2dAnimGetQueueCapacity() { return g_i32QueueCapacity; }

Gfx2dAnimPlayer* Gfx2dAnimPlayerCreate() {
  auto* player = new (std::nothrow) Gfx2dAnimPlayer{};
  if (player == nullptr) return nullptr;
  player->m_Queue.m_i32Capacity = g_i32QueueCapacity;
  // The buffer gets its full size now; Gfx2dAnimPlayerPost writes by index and does not grow it.
  player->m_Queue.m_Buffer.resize(static_cast<std::size_t>(g_i32QueueCapacity));
  player->m_pfnHandler = Gfx2dAnimPlayerDefaultHandler;
  player->m_fPointerX = player->m_fPointerY = kGfx2dNoPointer;
  player->m_i32Current = -1;
  std::memcpy(player->m_aai32ButtonTable, kButtonTable, sizeof kButtonTable);
  return player;
}

// Takes null, which Gfx2dAnimPlayerStreamRead relies on when it failed on a caller's player. The
// actors were made from objects of the scene, so they go while the scene still exists.
void Gfx2dAnimPlayerDestroy(Gfx2dAnimPlayer* player) {
  if (player == nullptr) return;
  for (Gfx2dAnimEntry& entry : player->m_Animations) {
    Gfx2dAnimTimelineDestroy(&entry.m_Timeline);
    Gfx2dAnimActorsDestroy(&entry.m_Actors);
  }
  if (player->m_pScene != nullptr) Gfx2dSceneDestroy(player->m_pScene);
  delete player;
}

// Reads into the given player, or into a new one when it is null. The order of the calls is the
// layout of the chunk, and ok makes the rest be skipped after the first failure. On failure a
// player made here is destroyed, while a caller's player stays the caller's, with whatever had
// been read up to then.
Gfx2dAnimPlayer* Gfx2dAnimPlayerStreamRead(Gfx2dAnimPlayer* player, GfxStream* stream) {
  Gfx2dAnimPlayer* made = player == nullptr ? Gfx2dAnimPlayerCreate() : nullptr;
  Gfx2dAnimPlayer* p = player != nullptr ? player : made;
  if (p == nullptr) return nullptr;
  std::uint32_t ignored = 0, sceneFlag = 0;
  bool ok = Gfx2dReadU32(stream, &ignored);
  for (float& f : p->m_afStage) ok = ok && Gfx2dReadF32(stream, &f);
  ok = ok && ReadLabels(p, stream) && Gfx2dReadU32(stream, &sceneFlag);
  if (ok && static_cast<std::int32_t>(sceneFlag) > 0) {
    ok = GfxStreamFindChunk(stream, kGfx2dChunkScene, nullptr, nullptr) != 0 &&
         (p->m_pScene = Gfx2dSceneStreamRead(stream)) != nullptr;
    if (ok) Gfx2dSceneUpdateTransforms(p->m_pScene);
  }
  ok = ok && ReadButtons(p, stream) && ReadActionsAndMessages(p, stream) && ReadAnimations(p, stream) &&
       CheckReferences(p) && CheckActionCycles(p);
  if (!ok) {
    PC_LOG(Warn, "ui2d", "clip chunk could not be read");
    Gfx2dAnimPlayerDestroy(made);
    return nullptr;
  }
  Start(p);
  return p;
}

// Null brings back the default handler, so the pointer can be called without a test while messages
// are processed.
void Gfx2dAnimPlayerSetHandler(Gfx2dAnimPlayer* player, Gfx2dAnimMessageHandler handler) {
  player->m_pfnHandler = handler != nullptr ? handler : Gfx2dAnimPlayerDefaultHandler;
}

// The target is already an animation index here, since labels were resolved when the message was
// posted. Returning the message itself means handled; null makes Gfx2dAnimPlayerProcessMessages
// stop.
Gfx2dAnimMessage* Gfx2dAnimPlayerDefaultHandler(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message) {
  const std::int32_t target = message->m_i32Target;
  Gfx2dAnimEntry* entry = Entry(player, target);
  switch (message->m_u32Kind) {
    case kGfx2dMsgPlay:
    case kGfx2dMsgStop:
      if (entry == nullptr) return nullptr;
      if (message->m_u32Kind == kGfx2dMsgPlay)
        entry->m_u32Flags &= ~kGfx2dAnimStopped;
      else
        entry->m_u32Flags |= kGfx2dAnimStopped;
      return message;
    case kGfx2dMsgNextFrame: {
      if (entry == nullptr) return nullptr;
      const std::int32_t next = Gfx2dAnimTimelineGetNextFrame(&entry->m_Timeline);
      // Stepping past the last frame, or below frame 0 in the case after this one, leaves the
      // animation where it is and still counts as handled.
      if (next < Gfx2dAnimTimelineGetSetCount(&entry->m_Timeline)) GoToFrame(entry, next);
      return message;
    }
    case kGfx2dMsgPreviousFrame: {
      if (entry == nullptr) return nullptr;
      const std::int32_t current = Gfx2dAnimTimelineGetCurrentFrame(&entry->m_Timeline);
      if (current >= 1) GoToFrame(entry, current - 1);
      return message;
    }
    case kGfx2dMsgGoToFrame:
    case kGfx2dMsgGoToLabel: {
      if (entry == nullptr) return nullptr;
      const std::int32_t frame = message->m_u32Kind == kGfx2dMsgGoToFrame
                                     ? message->m_i32Param1
                                     : (InRange(message->m_i32Param1, player->m_Labels.size())
                                            ? player->m_Labels[message->m_i32Param1].m_i32Value
                                            : -1);
      // Unlike the single steps, a jump outside the timeline is a failure and stops message
      // processing. For the label form the label's value is the frame number, and an unknown label
      // gives -1, which ends here too.
      if (!InRange(frame, static_cast<std::size_t>(Gfx2dAnimTimelineGetSetCount(&entry->m_Timeline)))) return nullptr;
      GoToFrame(entry, frame);
      return message;
    }
    // These kinds change nothing here; returning the message just keeps the queue moving.
    case kGfx2dMsgApplication:
    case kGfx2dMsgApplication2:
      return message;
    case kGfx2dMsgRunAction:
      if (!InRange(message->m_i32Param1, player->m_ActionStarts.size())) return nullptr;
      Gfx2dAnimPlayerRunAction(player, message->m_i32Param1);
      return message;
    case kGfx2dMsgPointer:
      // Turns pixels into view units with the scales that Gfx2dAnimPlayerProcessMessages works
      // out, and flips y. On a 640 by 480 raster with a view window ratio of 4/3, pixel (320, 120)
      // becomes 320 / 640 * 4/3 = 0.667 and 1 - 120 / 480 = 0.75.
      player->m_fPointerX = static_cast<float>(message->m_i32Param1) * player->m_afPixelScales[1] * player->m_afPixelScales[2];
      player->m_fPointerY = 1.0f - static_cast<float>(message->m_i32Param2) * player->m_afPixelScales[0];
      return message;
    case kGfx2dMsgButtonState:
      return ButtonState(player, message);
    case kGfx2dMsgButtonEvent:
      return ButtonEvent(player, message, target);
    default:
      return nullptr;
  }
}

Gfx2dAnimPlayer* Gfx2dAnimPlayerPost(Gfx2dAnimPlayer* player, const Gfx2dAnimMessage* messages, std::int32_t count,
                                     std::int32_t target) {
  Gfx2dAnimMessageQueue& q = player->m_Queue;
  // Room is checked for the whole batch, so either all of it is queued or none. Set-target
  // messages count here although they take no slot, and slots already read count until the queue
  // runs empty.
  if (count < 0 || q.m_i32Capacity < q.m_i32Pending + count) return nullptr;
  // The running target: set-target messages change it for the messages after them in this batch,
  // and it is forgotten when the batch ends.
  std::int32_t t = target;
  for (std::int32_t i = 0; i < count; ++i) {
    const Gfx2dAnimMessage& m = messages[i];
    if (m.m_u32Kind == kGfx2dMsgSetTarget) {
      const std::int32_t base = m.m_i32Target < 0 ? m.m_i32Param2 : LabelValue(player, m.m_i32Param2);
      const std::int32_t mode = m.m_i32Param1;
      if (mode == 0) {
        t += base;
      } else if (mode == -1) {
        t = base;
      } else if (mode > 0) {
        // Climbs mode parents and then adds the base. With target 5, whose parent is 3, mode 1 and
        // base 1 give 3 + 1 = 4. The climb ends early once t is no animation, such as after a
        // parent of -1.
        for (std::int32_t k = 0; k < mode && Entry(player, t) != nullptr; ++k) t = player->m_Animations[t].m_i32Parent;
        t += base;
      }
      continue;
    }
    Gfx2dAnimMessage queued = m;
    // A label on the message itself wins over the running target, for this message alone.
    queued.m_i32Target = m.m_i32Target < 0 ? t : LabelValue(player, m.m_i32Target);
    q.m_Buffer[static_cast<std::size_t>(q.m_i32Pending++)] = queued;
  }
  return player;
}

// Posts the messages of an action without handling them, aimed from m_i32Current. The closing
// kind-0 message is not posted: a start of 3 with a kind-0 message at 6 queues messages 3 to 5.
Gfx2dAnimPlayer* Gfx2dAnimPlayerRunAction(Gfx2dAnimPlayer* player, std::int32_t action) {
  if (!InRange(action, player->m_ActionStarts.size())) return nullptr;
  const std::int32_t start = player->m_ActionStarts[action];
  if (!InRange(start, player->m_Messages.size())) return nullptr;
  std::int32_t end = start;
  // An action without a closing kind-0 message stops at the end of the messages.
  while (InRange(end, player->m_Messages.size()) && player->m_Messages[end].m_u32Kind != kGfx2dMsgNone) ++end;
  return Gfx2dAnimPlayerPost(player, player->m_Messages.data() + start, end - start, player->m_i32Current);
}

Gfx2dAnimPlayer* Gfx2dAnimPlayerProcessMessages(Gfx2dAnimPlayer* player) {
  // A handler may end up calling this again. The inner call returns at once, and the outer loop
  // handles what was added, so messages keep their order.
  if ((player->m_u32Flags & kGfx2dPlayerProcessing) != 0) return player;
  player->m_u32Flags |= kGfx2dPlayerProcessing;
  // Worked out on each call because the camera or its raster may have changed. Without a camera or
  // a usable raster the scales stay 0, which also avoids dividing by zero.
  player->m_afPixelScales[0] = player->m_afPixelScales[1] = player->m_afPixelScales[2] = 0.0f;
  if (GfxCamera* camera = Gfx2dDeviceGetCamera(); camera != nullptr) {
    if (const GfxRaster* raster = camera->m_pFrameBuffer; raster != nullptr && raster->m_i32Width > 0 &&
                                                        raster->m_i32Height > 0) {
      player->m_afPixelScales[0] = 1.0f / static_cast<float>(raster->m_i32Height);
      player->m_afPixelScales[1] = 1.0f / static_cast<float>(raster->m_i32Width);
    }
    if (camera->m_ViewWindow.y != 0.0f) player->m_afPixelScales[2] = camera->m_ViewWindow.x / camera->m_ViewWindow.y;
  }
  Gfx2dAnimMessageQueue& q = player->m_Queue;
  // The pending count is read again on each pass, so messages posted by a handler are handled in
  // this same call.
  for (std::int32_t handled = 0; q.m_i32Read < q.m_i32Pending; ++handled) {
    // Actions that run themselves are refused at load, but a handler can still post without end,
    // and this bound stops that. The whole queue is dropped, and the flag limits the warning to
    // once per player.
    if (handled == kGfx2dMaxMessagesPerStep) {
      if ((player->m_u32Flags & kGfx2dPlayerBoundLogged) == 0) {
        const Gfx2dAnimMessage& next = q.m_Buffer[static_cast<std::size_t>(q.m_i32Read)];
        PC_LOG(Warn, "ui2d",
               "clip messages: %d handled in one step and still more (next: kind %u, value %d), the %d queued "
               "dropped; the clip's messages keep posting each other",
               handled, next.m_u32Kind, next.m_i32Param1, q.m_i32Pending - q.m_i32Read);
      }
      player->m_u32Flags |= kGfx2dPlayerBoundLogged;
      q.m_i32Read = q.m_i32Pending = 0;
      player->m_u32Flags &= ~kGfx2dPlayerProcessing;
      return nullptr;
    }
    // Copied out of the buffer because the reset on the next line lets the handler's own posts
    // start again at slot 0, where they could overwrite this message.
    Gfx2dAnimMessage message = q.m_Buffer[static_cast<std::size_t>(q.m_i32Read++)];
    if (q.m_i32Read == q.m_i32Pending) q.m_i32Read = q.m_i32Pending = 0;
    // The handler has to return the very pointer it was given. Anything else ends processing, and
    // the messages behind this one stay queued for the next call.
    if (player->m_pfnHandler(player, &message) != &message) {
      player->m_u32Flags &= ~kGfx2dPlayerProcessing;
      return nullptr;
    }
  }
  player->m_u32Flags &= ~kGfx2dPlayerProcessing;
  return player;
}

Gfx2dAnimPlayer* Gfx2dAnimPlayerAddTime(Gfx2dAnimPlayer* player, float dt) {
  float length = 0.0f, position = 0.0f, boundary = 0.0f;
  if (!ReferenceAnimation(player, &length, &position, &boundary)) return player;
  // A length near zero would barely move the boundary on at each crossing. In that case, or with a
  // length that is not finite, no animation advances.
  if (!std::isfinite(length) || length < kMinFrameLength) return player;
  for (std::int32_t crossings = 0; dt > 0.0001f && crossings < kMaxCrossings;) {
    float step = dt;
    bool crossing = false;
    if (dt > boundary - position) {
      step = boundary - position;
      position = boundary;
      boundary += length;
      dt -= step;
      crossing = true;
      ++crossings;
    } else {
      dt = 0.0f;
    }
    Advance(player, step);
    if (crossing) Gfx2dAnimPlayerProcessMessages(player);
    // Looping follows the messages, so a stop message handled at the crossing keeps an animation
    // on its last frame.
    Loop(player);
  }
  return player;
}

Gfx2dAnimPlayer* Gfx2dAnimPlayerUpdateActors(Gfx2dAnimPlayer* player) {
  for (std::size_t a = 0; a < player->m_Animations.size(); ++a)
    if (IsVisible(player, static_cast<std::int32_t>(a)))
      Gfx2dAnimActorsUpdate(&player->m_Animations[a].m_Timeline, &player->m_Animations[a].m_Actors);
  return player;
}

void Gfx2dAnimPlayerRender(Gfx2dAnimPlayer* player) {
  if (player->m_pScene != nullptr) Gfx2dSceneRender(player->m_pScene);
}

// The function must return the player to go on; any other result ends the walk and gives null.
// m_i32Current names the visited animation, so actions run from the function are aimed from it. It
// ends as -1 and not as its earlier value.
Gfx2dAnimPlayer* Gfx2dAnimPlayerForEachAnimation(Gfx2dAnimPlayer* player, Gfx2dAnimFunction function, void* data) {
  Gfx2dAnimPlayer* result = player;
  for (std::size_t a = 0; a < player->m_Animations.size() && result == player; ++a) {
    player->m_i32Current = static_cast<std::int32_t>(a);
    result = function(player, &player->m_Animations[a].m_Timeline, &player->m_Animations[a].m_Actors, data);
  }
  player->m_i32Current = -1;
  return result == player ? player : nullptr;
}

// Works like Gfx2dAnimPlayerForEachAnimation but passes over hidden animations and records in a
// flag which were visible. If the function ends the walk early, the flags of later animations keep
// their old value.
Gfx2dAnimPlayer* Gfx2dAnimPlayerForEachVisibleAnimation(Gfx2dAnimPlayer* player, Gfx2dAnimFunction function,
                                                        void* data) {
  Gfx2dAnimPlayer* result = player;
  for (std::size_t a = 0; a < player->m_Animations.size() && result == player; ++a) {
    Gfx2dAnimEntry& entry = player->m_Animations[a];
    if (!IsVisible(player, static_cast<std::int32_t>(a))) {
      entry.m_u32Flags &= ~kGfx2dAnimWasVisible;
      continue;
    }
    entry.m_u32Flags |= kGfx2dAnimWasVisible;
    player->m_i32Current = static_cast<std::int32_t>(a);
    result = function(player, &entry.m_Timeline, &entry.m_Actors, data);
  }
  player->m_i32Current = -1;
  return result == player ? player : nullptr;
}

Gfx2dObject* Gfx2dAnimPlayerGetScene(const Gfx2dAnimPlayer* player) { return player->m_pScene; }
const float* Gfx2dAnimPlayerGetStage(const Gfx2dAnimPlayer* player) { return player->m_afStage; }
Gfx2dAnimTimeline* Gfx2dAnimPlayerGetTimeline(Gfx2dAnimPlayer* player, std::int32_t index) {
  Gfx2dAnimEntry* entry = Entry(player, index);
  return entry != nullptr ? &entry->m_Timeline : nullptr;
}

// Follows the parents down from the root scene. If animation 3 has parent 1 and child 2, and
// animation 1 has parent 0 and child 4, the result is child 2 of the root's child 4. Index 0 is
// the root scene itself, and so is any negative index, so callers for whom -1 means none must test
// it first.
Gfx2dObject* Gfx2dAnimPlayerGetAnimationScene(const Gfx2dAnimPlayer* player, std::int32_t index) {
  if (index <= 0) return player->m_pScene;
  if (!InRange(index, player->m_Animations.size())) return nullptr;
  const Gfx2dAnimEntry& entry = player->m_Animations[index];
  // Parents come earlier in the list (checked when read), so this ends.
  if (entry.m_i32Parent < 0 || entry.m_i32Parent >= index) return nullptr;
  Gfx2dObject* parent = Gfx2dAnimPlayerGetAnimationScene(player, entry.m_i32Parent);
  return parent != nullptr && Gfx2dObjectIsScene(parent) ? Gfx2dSceneGetChild(parent, entry.m_i32ParentChild) : nullptr;
}

const Gfx2dAnimLabel* Gfx2dAnimPlayerGetLabel(const Gfx2dAnimPlayer* player, std::int32_t index) {
  return InRange(index, player->m_Labels.size()) ? &player->m_Labels[index] : nullptr;
}

// Returns the first label with this kind and exactly this name. The name must not be null, since
// it goes to strcmp. When nothing matches, indexOut is left as it was.
const Gfx2dAnimLabel* Gfx2dAnimPlayerFindLabel(const Gfx2dAnimPlayer* player, std::uint32_t kind, const char* name,
                                               std::int32_t* indexOut) {
  for (std::size_t i = 0; i < player->m_Labels.size(); ++i) {
    const Gfx2dAnimLabel& label = player->m_Labels[i];
    if (label.m_u32Kind != kind || label.m_i32Name < 0) continue;
    if (std::strcmp(player->m_Strings.data() + label.m_i32Name, name) != 0) continue;
    if (indexOut != nullptr) *indexOut = static_cast<std::int32_t>(i);
    return &label;
  }
  return nullptr;
}
