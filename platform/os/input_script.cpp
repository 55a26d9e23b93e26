// Timed input script: each line names a frame and one event; the events of frame N are played
// when the N-th frame has been presented, so a run is the same on any machine and at any speed.
// Keys go through the same translation as real keys and reach the main window as messages;
// mouse events feed the system mouse; focus changes do both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/input/pad.h"
#include "platform/os/detail/input_script.h"
#include "platform/os/detail/window_state.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

namespace os {
namespace {

enum class EventKind { Key, MouseMove, MouseButton, MouseWheel, Focus, PadConnect, PadDisconnect, PadButton, PadAxis };

// One parsed line. The fields are shared between kinds: a and b hold what the kind needs, and the
// parsers have range-checked them before Play reads them.
struct ScriptEvent {
  std::uint32_t frame = 0;
  EventKind kind = EventKind::Key;
  int usage = 0;      // key
  int a = 0, b = 0;   // move dx dy, button number, wheel notches
  bool down = false;  // key, button, focus gained
  // Pads: the script's pad number, a button bit or number, an axis; connect: class and ids.
  int pad = 0;
  // For a connect this is the pad's display name; for buttons and axes it keeps the script's word,
  // which PlayPad needs for joystick axes and for its warnings.
  std::string name;
  bool xinput = false;
  unsigned vendor = 0, product = 0;
};

// The loaded script and how far it has been played. The lock covers all the other fields and is
// taken by the functions outside the anonymous namespace, so the helpers here expect it to be held
// already.
struct Script {
  std::mutex lock;
  std::vector<ScriptEvent> events;
  // Index of the first event not yet played; equal to events.size() when the script is used up.
  std::size_t next = 0;
  // Number of PlayInputScript calls since the last Load, compared with the frame of each event.
  std::uint32_t frame = 0;
  // Set once a source has been tried, even if it gave no events, so the environment is read at
  // most once.
  bool loaded = false;
  bool quitPosted = false;  // an inactive run ended at its frame limit
};

// Allocated and never deleted, so the script and its mutex stay usable while static objects are
// being destroyed at exit.
Script& TheScript() {
  static Script* script = new Script();
  return *script;
}

// The whole text must be one decimal number within the limits: "12" passes, while "12x" fails
// because strtol stops before the terminator. On failure *out keeps its value.
bool ParseInt(const char* text, long minimum, long maximum, int* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < minimum || value > maximum) return false;
  *out = static_cast<int>(value);
  return true;
}

// "F pad connect N xinput|dinput "Name" [vid=0x1234] [pid=0x5678]", "F pad disconnect N",
// "F pad button N <name or number> down|up", "F pad axis N <name> <value>".
bool ParsePadLine(const std::string& line, ScriptEvent* event) {
  std::vector<std::string> words;
  // Splits at blanks, except that a quoted part becomes one word without its quotes: 10 pad
  // connect 0 xinput "My Pad" gives six words, the last being My Pad. An unclosed quote refuses
  // the line.
  for (std::size_t at = 0; at < line.size();) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) break;
    if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string::npos) return false;
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      const std::size_t end = line.find_first_of(" \t\r", at);
      words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? line.size() : end;
    }
  }
  if (words.size() < 4 || words[1] != "pad") return false;
  int frame = 0;
  // The script's pad number is limited to 0 to 15. It is the script's own name for the pad, not
  // the id that AddPad returns later.
  if (!ParseInt(words[0].c_str(), 0, 0x7FFFFFFF, &frame) || !ParseInt(words[3].c_str(), 0, 15, &event->pad)) return false;
  event->frame = static_cast<std::uint32_t>(frame);
  const std::string& verb = words[2];
  if (verb == "connect" && words.size() >= 6 && (words[4] == "xinput" || words[4] == "dinput")) {
    event->kind = EventKind::PadConnect;
    event->xinput = words[4] == "xinput";
    event->name = words[5];
    // The ids are optional and may come in either order, but an unknown word after the name
    // refuses the whole line.
    for (std::size_t i = 6; i < words.size(); ++i) {
      unsigned* target = words[i].rfind("vid=", 0) == 0 ? &event->vendor : words[i].rfind("pid=", 0) == 0 ? &event->product : nullptr;
      if (!target) return false;
      char* end = nullptr;
      // The + 4 steps over "vid=" or "pid=". Base 0 takes both 0x1234 and 4660 for the same id;
      // the limit of 0xFFFF lets PlayPad narrow the value to 16 bits without loss.
      const unsigned long value = std::strtoul(words[i].c_str() + 4, &end, 0);
      if (*end != '\0' || value > 0xFFFF) return false;
      *target = static_cast<unsigned>(value);
    }
    return true;
  }
  if (verb == "disconnect" && words.size() == 4) {
    event->kind = EventKind::PadDisconnect;
    return true;
  }
  if (verb == "button" && words.size() == 6 && (words[5] == "down" || words[5] == "up")) {
    event->kind = EventKind::PadButton;
    event->down = words[5] == "down";
    event->name = words[4];
    // The pad's class is not known while parsing, so both readings are stored: a named button
    // gives its bit in a, anything else must be a number from 0 to 31 in b. PlayPad then checks
    // that the form fits the connected pad.
    event->a = input::PadButtonFromName(words[4].c_str());
    return event->a != 0 || ParseInt(words[4].c_str(), 0, 31, &event->b);
  }
  if (verb == "axis" && words.size() == 6) {
    event->kind = EventKind::PadAxis;
    event->name = words[4];
    event->a = input::PadAxisFromName(words[4].c_str());
    // A name known to either pad class is accepted here. A negative a records that it is no
    // gamepad axis, and PlayPad looks up the joystick axis from the name again.
    if (event->a < 0 && input::JoyAxisFromName(words[4].c_str()) < 0) return false;
    return ParseInt(words[5].c_str(), -32768, 32767, &event->b);
  }
  return false;
}

// Handles the key, mouse and focus lines. strtok writes terminators into the text, so the caller
// must pass a line of its own that may be changed; the words point into it.
bool ParseLine(char* line, ScriptEvent* event) {
  char* words[6] = {};
  int count = 0;
  for (char* word = std::strtok(line, " \t\r"); word; word = std::strtok(nullptr, " \t\r")) {
    // No event here has more than five words, so a seventh word is refused before it could be
    // written past the array.
    if (count == 6) return false;
    words[count++] = word;
  }
  int frame = 0;
  if (count < 3 || !ParseInt(words[0], 0, 0x7FFFFFFF, &frame)) return false;
  event->frame = static_cast<std::uint32_t>(frame);
  // The count is tested first because unused slots of words are null, which strcmp must not get.
  const auto is = [&](int index, const char* word) { return index < count && std::strcmp(words[index], word) == 0; };
  if (is(1, "key") && count == 4 && (is(2, "down") || is(2, "up"))) {
    event->kind = EventKind::Key;
    event->down = is(2, "down");
    event->usage = input::HidUsageFromName(words[3]);
    // A usage of 0 stands for an unknown key name and makes Load skip the line.
    return event->usage != 0;
  }
  if (is(1, "mouse") && is(2, "move") && count == 5) {
    event->kind = EventKind::MouseMove;
    return ParseInt(words[3], -100000, 100000, &event->a) && ParseInt(words[4], -100000, 100000, &event->b);
  }
  if (is(1, "mouse") && is(2, "button") && count == 5 && (is(4, "down") || is(4, "up"))) {
    event->kind = EventKind::MouseButton;
    event->down = is(4, "down");
    return ParseInt(words[3], 0, static_cast<long>(input::kMouseButtons) - 1, &event->a);
  }
  if (is(1, "mouse") && is(2, "wheel") && count == 4) {
    event->kind = EventKind::MouseWheel;
    // A wheel event of zero notches is refused, as it would do nothing.
    return ParseInt(words[3], -1000, 1000, &event->a) && event->a != 0;
  }
  if (is(1, "focus") && count == 3 && (is(2, "lost") || is(2, "gained"))) {
    event->kind = EventKind::Focus;
    event->down = is(2, "gained");
    return true;
  }
  return false;
}

// Replaces the current script and rewinds it to frame 0; null text leaves it empty. Bad lines are
// skipped with a warning and the rest still loads. Returns the number of events kept.
int Load(Script& script, const char* text) {
  script.events.clear();
  script.next = 0;
  script.frame = 0;
  script.quitPosted = false;
  if (!text) return 0;
  std::uint32_t lastFrame = 0;
  int number = 0;
  for (const char* cursor = text; *cursor;) {
    const char* end = std::strchr(cursor, '\n');
    const std::size_t length = end ? static_cast<std::size_t>(end - cursor) : std::strlen(cursor);
    // Each line is copied because ParseLine cuts up its input while the text passed in is
    // constant.
    std::string line(cursor, length);
    // Blank and comment lines are counted too, so the number in a warning matches the line in the
    // script.
    ++number;
    cursor = end ? end + 1 : cursor + length;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    ScriptEvent event;
    // Pad lines need their own splitter because a pad name in quotes may hold spaces.
    const bool pad = line.find(" pad ") != std::string::npos;
    if (pad ? !ParsePadLine(line, &event) : !ParseLine(line.data(), &event)) {
      PC_LOG(Warn, "input", "input script line %d: not understood; skipped", number);
      continue;
    }
    // PlayInputScript stops at the first event that lies in the future, so the list must be in
    // frame order. After an event at frame 5, one at frame 3 is skipped, while a second one at
    // frame 5 is kept and played after the first.
    if (event.frame < lastFrame) {
      PC_LOG(Warn, "input", "input script line %d: frame %u comes before frame %u; skipped", number, event.frame, lastFrame);
      continue;
    }
    lastFrame = event.frame;
    script.events.push_back(event);
  }
  return static_cast<int>(script.events.size());
}

void LoadFromEnvironment(Script& script) {
  // Set before the file is opened, so a failure is logged once and not tried again on each frame.
  script.loaded = true;
  const char* path = std::getenv("PLAYCORE_INPUT_SCRIPT");
  if (!path || !*path) return;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    PC_LOG(Error, "input", "PLAYCORE_INPUT_SCRIPT: cannot open %s", path);
    return;
  }
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  const int count = Load(script, text.c_str());
  PC_LOG(Info, "input", "input script %s: %d events", path, count);
}

void PlayPad(const ScriptEvent& event) {
  if (event.kind == EventKind::PadConnect) {
    // The number must be free: a second connect would leave two pads answering to one script
    // number. After a disconnect it can be used again.
    if (input::FindPadBySlot(event.pad)) {
      PC_LOG(Warn, "input", "input script: pad %d is already connected", event.pad);
      return;
    }
    input::PadDescription description;
    std::snprintf(description.name, sizeof description.name, "%s", event.name.c_str());
    description.vendor = static_cast<std::uint16_t>(event.vendor);
    description.product = static_cast<std::uint16_t>(event.product);
    description.xinputClass = event.xinput;
    description.forceFeedback = event.xinput;
    // The instance id is built from the script number, so pad 2 gets the same id in each run and a
    // different one from pad 3.
    std::snprintf(reinterpret_cast<char*>(description.instance.bytes), sizeof description.instance.bytes, "script pad %d",
                  event.pad);
    const int id = input::AddPad(description);
    // Ties the new pad to its script number, which is how the later events find it through
    // FindPadBySlot. An id of 0 means that no pad was added.
    if (id) input::SetPadScriptSlot(id, event.pad);
    return;
  }
  const int id = input::FindPadBySlot(event.pad);
  if (!id) {
    PC_LOG(Warn, "input", "input script: no pad %d at frame %u; skipped", event.pad, event.frame);
    return;
  }
  // The class chosen at connect decides which state is edited: an XInput pad takes named buttons
  // and gamepad axes, any other pad takes numbered buttons and joystick axes. A mismatch is only
  // logged.
  const bool xinput = input::IsPadXInputClass(id);
  switch (event.kind) {
    case EventKind::PadDisconnect: input::RemovePad(id); break;
    case EventKind::PadButton:
      if (xinput && event.a) {
        input::XInputGamepad gamepad;
        // The current state is read, changed and written back, so the other buttons and axes keep
        // their values. With wButtons 0x0001 and a 0x1000, down gives 0x1001 and up gives 0x0001
        // again.
        input::GetPadGamepad(id, &gamepad);
        gamepad.wButtons = static_cast<std::uint16_t>(event.down ? gamepad.wButtons | event.a : gamepad.wButtons & ~event.a);
        input::SetPadGamepad(id, gamepad);
      } else if (!xinput && !event.a) {
        input::JoyState state;
        input::GetPadJoyState(id, &state);
        // DirectInput marks a pressed button by the high bit of its byte, hence 0x80 and not 1.
        state.rgbButtons[event.b] = event.down ? 0x80 : 0;
        input::SetPadJoyState(id, state);
      } else {
        PC_LOG(Warn, "input", "input script: pad %d has no button %s", event.pad, event.name.c_str());
      }
      break;
    case EventKind::PadAxis:
      if (xinput && event.a >= 0) {
        input::XInputGamepad gamepad;
        input::GetPadGamepad(id, &gamepad);
        input::SetGamepadAxis(&gamepad, event.a, event.b);
        input::SetPadGamepad(id, gamepad);
      } else if (!xinput && input::JoyAxisFromName(event.name.c_str()) >= 0) {
        input::JoyState state;
        input::GetPadJoyState(id, &state);
        input::SetJoyAxis(&state, input::JoyAxisFromName(event.name.c_str()), event.b);
        input::SetPadJoyState(id, state);
      } else {
        PC_LOG(Warn, "input", "input script: pad %d has no axis %s", event.pad, event.name.c_str());
      }
      break;
    default: break;
  }
}

// Carries out one event. Without a main window keys are dropped and the cursor stays put, but
// mouse input is still fed and pads still change.
void Play(const ScriptEvent& event) {
  const WindowHandle window = detail::MainWindow();
  switch (event.kind) {
    case EventKind::Key: {
      input::KeyEvent key;
      key.usage = event.usage;
      key.down = event.down;
      Msg msg;
      // Keys are posted, not handled here, so they take effect when the window's messages are
      // read.
      if (window && input::MakeKeyMessage(key, &msg)) PostMessage(window, msg.message, msg.wParam, msg.lParam);
      break;
    }
    case EventKind::MouseMove: {
      // The mouse gets the full movement, while the cursor is moved separately and held inside the
      // window.
      input::FeedMouseMove(event.a, event.b, event.frame);
      int x = 0, y = 0, width = 0, height = 0;
      if (window && input::GetCursorPosition(window, &x, &y) && input::GetClientSize(window, &width, &height)) {
        // Held to 0 .. width - 1: in a window 640 wide, x 630 moved by 50 ends at 639. Taking the
        // maximum last gives 0, not -1, when the width is 0.
        x = std::max(0, std::min(width - 1, x + event.a));
        y = std::max(0, std::min(height - 1, y + event.b));
        input::SetCursorPosition(window, x, y);
      }
      break;
    }
    case EventKind::MouseButton: input::FeedMouseButton(static_cast<std::uint32_t>(event.a), event.down, event.frame); break;
    case EventKind::MouseWheel: input::FeedMouseWheel(event.a, event.frame); break;
    case EventKind::Focus:
      // The focus window is changed before the message is posted, so the input side already has
      // the new state when the game handles WM_ACTIVATEAPP.
      input::SetFocusWindow(event.down ? window : nullptr);
      if (window) PostMessage(window, WM_ACTIVATEAPP, event.down ? 1 : 0, 0);
      break;
    case EventKind::PadConnect:
    case EventKind::PadDisconnect:
    case EventKind::PadButton:
    case EventKind::PadAxis: PlayPad(event); break;
  }
}

}  // namespace

// Marks the script as loaded, so a later frame does not replace the test's text with the file from
// the environment.
int SetInputScriptForTest(const char* text) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> guard(script.lock);
  script.loaded = true;
  return Load(script, text);
}

namespace detail {

// Counts a frame for an inactive game while script events remain or a frame limit is set, so that
// a scripted "focus gained" can still arrive. False tells the caller that there is nothing to
// advance.
bool AdvanceIdleFrame() {
  {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    if (!script.loaded) LoadFromEnvironment(script);
    const bool scriptLeft = script.next < script.events.size();
    const bool limited = ExitAfterFrames() != 0;
    // Events still waiting take precedence over the limit: the quit is posted only when the script
    // is used up.
    if (!scriptLeft && limited && FrameLimitReached()) {
      // The close posted at the limit needs a frame to end the game, and an inactive game
      // runs none: the run ends here, once.
      if (script.quitPosted) return false;
      script.quitPosted = true;
      PC_LOG(Info, "os", "frame limit reached while the game is inactive: quitting");
      PostQuitMessage(0);
      return true;
    }
    // With no events left and no frame limit, idle frames would serve no purpose.
    if (!scriptLeft && !limited) return false;
  }
  // Called after the block has released the lock. The mutex is not recursive and PlayInputScript
  // takes it too, so holding it here could deadlock.
  NotifyFramePresented();
  return true;
}

// Counts one presented frame and plays what is due. The lock is held throughout, so nothing
// reached from Play may call back into the functions that take it.
void PlayInputScript() {
  Script& script = TheScript();
  std::lock_guard<std::mutex> guard(script.lock);
  if (!script.loaded) LoadFromEnvironment(script);
  ++script.frame;
  // The counter was raised first, so the first call is frame 1 and also plays events marked 0.
  // With events at 0, 1 and 3, the first call plays two, the second none and the third the last.
  while (script.next < script.events.size() && script.events[script.next].frame <= script.frame)
    Play(script.events[script.next++]);
}

}  // namespace detail
}  // namespace os
