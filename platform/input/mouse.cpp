/*
 * Queues mouse movement, wheel and button events for each acquired device and hands them out
 * through buffered reads. The feed functions go through PushItem, which appends to the devices'
 * queues, and GetDeviceData drains one queue. A MouseDevice carries only an id; its state lives in
 * a single MouseWorld behind one mutex. Before events arrive, a device needs a data format, a
 * window that has been published as the focus, and a successful Acquire. It also needs a buffer
 * size, because the default of 0 drops every item.
 */
#include "platform/input/mouse.h"

#include <deque>
#include <map>
#include <mutex>

namespace input {
namespace {

struct DeviceState {
  std::uint32_t buttons = 0;
  bool formatSet = false;
  os::WindowHandle window = nullptr;
  std::uint32_t flags = 0;
  std::uint32_t bufferSize = 0;
  bool acquired = false;
  bool lost = false;      // the focus went away while acquired: one DIERR_INPUTLOST
  bool overflow = false;  // items were dropped since the last read
  // Filled only while acquired. The size limit is applied when an item is pushed, so lowering
  // bufferSize doesn't trim what is already queued.
  std::deque<MouseItem> items;
};

// Created by whichever of cursor or size is published first; the other keeps its default, so a
// cursor may read as -1, -1.
struct WindowState {
  int cursorX = -1, cursorY = -1;
  int width = 0, height = 0;
};

struct MouseWorld {
  std::mutex lock;
  std::map<int, DeviceState> devices;
  // Ids aren't reused, even after ResetMouseForTest, so a device can't reach the state of a later
  // one.
  int nextId = 1;
  std::uint32_t sequence = 0;
  os::WindowHandle focus = nullptr;
  std::map<os::WindowHandle, WindowState> windows;
  HRESULT failures[static_cast<int>(MouseCall::Count)] = {};
};

// The object is never deleted, so a MouseDevice destroyed during program exit still finds a live
// mutex.
MouseWorld& World() {
  static MouseWorld* world = new MouseWorld();
  return *world;
}

// Callers treat any nonzero result as a forced return; the initial 0 lets the call proceed.
HRESULT Failure(MouseWorld& world, MouseCall call) { return world.failures[static_cast<int>(call)]; }

// The caller must hold the lock.
void PushItem(MouseWorld& world, std::uint32_t offset, std::int32_t value, bool merge, std::uint32_t time) {
  // Counts events rather than stored items: the number is the same for all devices and advances
  // even when the event is merged or dropped.
  const std::uint32_t sequence = ++world.sequence;
  for (auto& [id, device] : world.devices) {
    if (!device.acquired) continue;
    if (merge && !device.items.empty()) {
      MouseItem& last = device.items.back();
      const auto lastValue = static_cast<std::int32_t>(last.data);
      // A queued X of 3 followed by 2 becomes one item of 5 with the newer time and the old
      // sequence number; a following -1 starts a new item. Only the last item is considered, so
      // diagonal moves, which alternate X and Y, don't merge.
      if (last.offset == offset && ((lastValue > 0) == (value > 0)) && lastValue != 0) {
        last.data = static_cast<std::uint32_t>(lastValue + value);
        last.time = time;
        continue;
      }
    }
    // Reached after the merge attempt, so a full buffer can still absorb more of the same
    // movement. Otherwise the new item is lost and the older ones stay.
    if (device.items.size() >= device.bufferSize) {
      device.overflow = true;
      continue;
    }
    device.items.push_back(MouseItem{offset, static_cast<std::uint32_t>(value), time, sequence});
  }
}

}  // namespace

MouseDevice::~MouseDevice() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  world.devices.erase(m_id);
}

HRESULT CreateDirectInput() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  return Failure(world, MouseCall::CreateInterface);
}

HRESULT CreateMouseDevice(MouseDevice** device) {
  if (!device) return DIERR_INVALIDPARAM;
  *device = nullptr;
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::CreateDevice)) return failure;
  auto* created = new MouseDevice();
  created->m_id = world.nextId++;
  world.devices[created->m_id] = DeviceState{};
  *device = created;
  return DI_OK;
}

HRESULT MouseDevice::SetDataFormat(std::uint32_t buttons) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::SetDataFormat)) return failure;
  if (buttons == 0 || buttons > kMouseButtons) return DIERR_INVALIDPARAM;
  DeviceState& state = world.devices[m_id];
  state.buttons = buttons;
  state.formatSet = true;
  return DI_OK;
}

HRESULT MouseDevice::SetCooperativeLevel(os::WindowHandle window, std::uint32_t flags) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::SetCooperativeLevel)) return failure;
  if (!window) return DIERR_INVALIDPARAM;
  // The flags must match exactly; an extra bit is refused too.
  if (flags != (DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)) return E_NOTIMPL;
  DeviceState& state = world.devices[m_id];
  state.window = window;
  state.flags = flags;
  return DI_OK;
}

HRESULT MouseDevice::SetBufferSize(std::uint32_t items) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::SetBufferSize)) return failure;
  world.devices[m_id].bufferSize = items;
  return DI_OK;
}

HRESULT MouseDevice::Acquire() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::Acquire)) return failure;
  DeviceState& state = world.devices[m_id];
  if (!state.formatSet) return DIERR_INVALIDPARAM;
  if (!state.window || world.focus != state.window) return DIERR_OTHERAPPHASPRIO;
  // Acquiring twice keeps the queued items. A real change to acquired starts empty and drops any
  // pending DIERR_INPUTLOST.
  if (!state.acquired) {
    state.acquired = true;
    state.lost = false;
    state.overflow = false;
    state.items.clear();
  }
  return DI_OK;
}

// Succeeds even when the device isn't acquired, and cancels a pending loss report.
HRESULT MouseDevice::Unacquire() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  DeviceState& state = world.devices[m_id];
  state.acquired = false;
  state.lost = false;
  state.items.clear();
  return DI_OK;
}

HRESULT MouseDevice::GetDeviceData(MouseItem* items, std::uint32_t* count) {
  if (!count) return DIERR_INVALIDPARAM;
  // The room is saved before the count is zeroed, so each failure below reports no items written.
  const std::uint32_t room = *count;
  *count = 0;
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (const HRESULT failure = Failure(world, MouseCall::GetDeviceData)) return failure;
  DeviceState& state = world.devices[m_id];
  // Must come before the acquired test: losing the focus also clears acquired, and the one-time
  // code would otherwise never be returned.
  if (state.lost) {
    state.lost = false;
    return DIERR_INPUTLOST;
  }
  if (!state.acquired) return DIERR_NOTACQUIRED;
  std::uint32_t written = 0;
  // With six items queued and room for four, two remain for the next read. A null items pointer
  // removes nothing, though the overflow flag is still consumed.
  while (written < room && !state.items.empty() && items) {
    items[written++] = state.items.front();
    state.items.pop_front();
  }
  *count = written;
  const bool overflow = state.overflow;
  state.overflow = false;
  return overflow ? DI_BUFFEROVERFLOW : DI_OK;
}

void FeedMouseMove(std::int32_t dx, std::int32_t dy, std::uint32_t time) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  // A move on both axes makes two events with the same time, X first; a zero component makes none.
  if (dx) PushItem(world, DIMOFS_X, dx, true, time);
  if (dy) PushItem(world, DIMOFS_Y, dy, true, time);
}

void FeedMouseWheel(std::int32_t notches, std::uint32_t time) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  // Two notches become 240, and turns in one direction can merge like movements.
  if (notches) PushItem(world, DIMOFS_Z, notches * kWheelNotch, true, time);
}

void FeedMouseButton(std::uint32_t button, bool down, std::uint32_t time) {
  if (button >= kMouseButtons) return;
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  // Never merged, so each press and release stays separate and movement on either side of it keeps
  // its order.
  PushItem(world, DIMOFS_BUTTON0 + button, down ? 0x80 : 0, false, time);
}

int DeviceButtonFromSdl(int sdlButton) {
  // SDL: 1 left, 2 middle, 3 right, then the extra buttons.
  if (sdlButton == 1) return 0;
  // Middle and right swap places: SDL's 2 is device button 2, and its 3 is device button 1.
  if (sdlButton == 2) return 2;
  if (sdlButton == 3) return 1;
  // The extra buttons shift down by one, so 4 becomes 3 and 8 becomes 7, the last device button.
  if (sdlButton >= 4 && sdlButton <= static_cast<int>(kMouseButtons)) return sdlButton - 1;
  return -1;
}

void SetFocusWindow(os::WindowHandle window) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  if (world.focus == window) return;
  world.focus = window;
  for (auto& [id, device] : world.devices) {
    // Devices bound to the new focus window are left alone. Gaining focus doesn't acquire
    // anything; the owner must call Acquire again.
    if (!device.acquired || device.window == window) continue;
    device.acquired = false;
    device.lost = true;
    device.items.clear();
  }
}

os::WindowHandle GetFocusWindow() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  return world.focus;
}

void SetCursorPosition(os::WindowHandle window, int x, int y) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  WindowState& state = world.windows[window];
  state.cursorX = x;
  state.cursorY = y;
}

bool GetCursorPosition(os::WindowHandle window, int* x, int* y) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  auto found = world.windows.find(window);
  // False for a window about which nothing has been published, and the outputs are then untouched.
  if (found == world.windows.end() || !x || !y) return false;
  *x = found->second.cursorX;
  *y = found->second.cursorY;
  return true;
}

void SetClientSize(os::WindowHandle window, int width, int height) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  WindowState& state = world.windows[window];
  state.width = width;
  state.height = height;
}

bool GetClientSize(os::WindowHandle window, int* width, int* height) {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  auto found = world.windows.find(window);
  if (found == world.windows.end() || !width || !height) return false;
  *width = found->second.width;
  *height = found->second.height;
  return true;
}

void FailMouseCallForTest(MouseCall call, HRESULT result) {
  // Count is the array's length, so it would index one past the end.
  if (call == MouseCall::Count) return;
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  world.failures[static_cast<int>(call)] = result;
}

void ResetMouseForTest() {
  MouseWorld& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  // Entries are reset, not erased, so existing MouseDevice objects stay usable but need their
  // format, window and buffer size set again.
  for (auto& [id, device] : world.devices) device = DeviceState{};
  world.focus = nullptr;
  world.windows.clear();
  for (HRESULT& failure : world.failures) failure = DI_OK;
}

}  // namespace input
