// SDL2 backend. Every SDL call happens on the platform thread: in Start/Stop, in the window
// calls the engine makes there, and in Pump, which PeekMessage and GetMessage run before
// they look at the queue. Other threads only post messages and hand frames over.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/detail/backend.h"
#include "platform/os/detail/sdl_pads.h"
#include "platform/os/detail/window_state.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace os::detail {
namespace {

// The engine's narrow texts are Latin-1; SDL takes UTF-8.
std::string Latin1ToUtf8(const char* text) {
  // Code points up to 0xFF need at most two UTF-8 bytes, so one branch covers the upper half: 0xE9
  // becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). A null text gives an empty string.
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// Native half of a window record, reached through WindowTag::native and owned by this backend:
// CreateNativeWindow allocates it, DestroyNativeWindow deletes it. The renderer may stay null, and
// the texture is made only when a first frame arrives.
struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  bool hasFrame = false;
};

// Null for a null record and for one whose native side is gone, so callers check one pointer for
// both cases.
SdlWindow* Native(WindowTag* window) { return window ? static_cast<SdlWindow*>(window->native) : nullptr; }

bool WantsFullScreen(std::uint32_t style) {
  return (style & WS_POPUP) && !(style & WS_CAPTION) && FullScreenAllowed();
}

// A graphics device's own OpenGL context may need this thread, and a thread holds one
// context at a time: SDL's renderer lets go of its context after each use (it takes it
// again at its next).
void LetGoOfSdlContext() {
  if (SDL_GL_GetCurrentContext()) SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
}

// Depth is counted in whole bytes, so a 24-bit colour format stored in 32-bit words counts as 32.
// SDL gives a refresh rate of 0 when it is unknown; 60 stands in for it.
DisplayMode ToDisplayMode(const SDL_DisplayMode& mode) {
  return DisplayMode{mode.w, mode.h, static_cast<int>(SDL_BYTESPERPIXEL(mode.format)) * 8,
                     mode.refresh_rate > 0 ? mode.refresh_rate : 60};
}

class SdlBackend final : public PlatformBackend {
 public:
  Backend Kind() const override { return Backend::Sdl; }

  bool Start() override {
    // Hints must be set before the init call that reads them. With its own signal handlers SDL
    // would turn an interrupt into SDL_QUIT, an event Translate has no case for, so Ctrl+C would
    // no longer end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Keeps a full-screen window on screen when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      PC_LOG(Info, "os", "SDL video unavailable: %s", SDL_GetError());
      return false;
    }
    detail::StartSdlPads();
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      m_desktop = ToDisplayMode(desktop);
      m_hasDesktop = true;
    }
    // A negative count reports an error; the loop then does not run and the mode list stays empty.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(0, i, &mode) == 0) m_modes.push_back(ToDisplayMode(mode));
    }
    // Different pixel formats can end up as the same DisplayMode, since only the bit depth is
    // kept. Sorting on all four fields puts such twins side by side, which std::unique needs to
    // drop them.
    auto key = [](const DisplayMode& m) { return std::tuple(m.width, m.height, m.bitsPerPixel, m.refreshRate); };
    std::sort(m_modes.begin(), m_modes.end(), [&](const DisplayMode& a, const DisplayMode& b) { return key(a) < key(b); });
    m_modes.erase(std::unique(m_modes.begin(), m_modes.end(),
                              [&](const DisplayMode& a, const DisplayMode& b) { return key(a) == key(b); }),
                  m_modes.end());
    return true;
  }

  // Iterates over a copy because DestroyNativeWindow erases from m_windows. The windows go before
  // the video subsystem they were made with.
  void Stop() override {
    // Windows that outlive the backend keep their records; their native side goes now.
    for (WindowTag* window : std::vector<WindowTag*>(m_windows)) DestroyNativeWindow(window);
    detail::StopSdlPads();
    // Subsystems are counted by SDL, so this undoes just the init in Start. SDL_WasInit(0) gives
    // the mask of all running subsystems; if another user, such as audio, still has one open,
    // SDL_Quit is left out.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last SDL user also ends SDL's own state (its D-Bus connection among it).
    if (SDL_WasInit(0) == 0) SDL_Quit();
  }

  bool CreateNativeWindow(WindowTag* window) override {
    // The window stays hidden until ShowNativeWindow, so nothing appears before the renderer is
    // ready.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    flags |= WantsFullScreen(window->style) ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    const std::string title = Latin1ToUtf8(window->title.c_str());
    auto* native = new SdlWindow();
    // Sizes are raised to at least 1 in each direction, so a record with width or height 0 still
    // gets a window.
    native->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      std::max(window->width, 1), std::max(window->height, 1), flags);
    if (!native->window) {
      PC_LOG(Error, "os", "SDL_CreateWindow failed: %s", SDL_GetError());
      // The record's native pointer is set only at the end of this method, so a failure here
      // leaves nothing in the record or in m_windows to undo.
      delete native;
      return false;
    }
    // Tries hardware first, then software. Having neither is not a failure: the window still
    // receives input, while Upload and Redraw return early on the null renderer.
    native->renderer = SDL_CreateRenderer(native->window, -1, SDL_RENDERER_ACCELERATED);
    if (!native->renderer) native->renderer = SDL_CreateRenderer(native->window, -1, SDL_RENDERER_SOFTWARE);
    if (!native->renderer) PC_LOG(Warn, "os", "no SDL renderer, frames will not be shown: %s", SDL_GetError());
    LetGoOfSdlContext();
    // Asked after the renderer exists: an OpenGL renderer may make the window anew.
    SDL_SysWMinfo info;
    // SDL compares this version with its own before it fills the struct, so it has to be set
    // before the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(native->window, &info) && info.subsystem == SDL_SYSWM_X11)
      window->x11Window = static_cast<std::uintptr_t>(info.info.x11.window);
    window->native = native;
    m_windows.push_back(window);
    return true;
  }

  void DestroyNativeWindow(WindowTag* window) override {
    // A record without a native side is left alone, so a second call for the same window does
    // nothing.
    SdlWindow* native = Native(window);
    if (!native) return;
    // The texture belongs to the renderer, and destroying the renderer frees its textures too; the
    // other order would use a dead texture here.
    if (native->texture) SDL_DestroyTexture(native->texture);
    if (native->renderer) SDL_DestroyRenderer(native->renderer);
    SDL_DestroyWindow(native->window);
    LetGoOfSdlContext();
    delete native;
    window->native = nullptr;
    // Leaving the list together with clearing native keeps FromId's assumption true. Events still
    // queued for this window then find no record.
    std::erase(m_windows, window);
  }

  void ShowNativeWindow(WindowTag* window, int showCommand) override {
    SdlWindow* native = Native(window);
    if (!native) return;
    // Windows are created hidden, so the minimise commands show the window before minimising it.
    // Any command not listed shows the window and brings it to the front.
    switch (showCommand) {
      case SW_HIDE: SDL_HideWindow(native->window); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        SDL_ShowWindow(native->window);
        SDL_MinimizeWindow(native->window);
        break;
      default:
        SDL_ShowWindow(native->window);
        SDL_RaiseWindow(native->window);
        break;
    }
  }

  void ApplyTitle(WindowTag* window) override {
    // A call from another thread changes nothing on the native side, because SDL's window calls
    // belong to the platform thread.
    if (SdlWindow* native = Native(window); native && IsPlatformThread())
      SDL_SetWindowTitle(native->window, Latin1ToUtf8(window->title.c_str()).c_str());
  }

  void ApplyStyle(WindowTag* window) override {
    SdlWindow* native = Native(window);
    if (!native || !IsPlatformThread()) return;
    // The desktop kind of full screen covers the screen without switching the display mode; 0
    // returns to a normal window. Whether it applies is worked out anew from the record's current
    // style.
    SDL_SetWindowFullscreen(native->window, WantsFullScreen(window->style) ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }

  void Pump() override {
    SDL_Event event;
    // The pad code sees each event first, and only what it does not take is translated. The frame
    // comes last, so it is drawn after any resize handled in the same pump.
    while (SDL_PollEvent(&event))
      if (!detail::HandleSdlPadEvent(event)) Translate(event);
    detail::PumpSdlPads();
    VisitNewFrame(&m_frameSerial, &SdlBackend::Upload, this);
  }

  // SDL events are not seen until a pump, so this bounds how long input can sit unnoticed during a
  // blocking GetMessage: 5 ms is up to about 200 pumps a second.
  std::uint32_t PumpIntervalMs() const override { return 5; }

  void SetCursorVisible(bool visible) override {
    if (IsPlatformThread()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  }

  void SetCursorClip(WindowTag* window, bool clip) override {
    if (SdlWindow* native = Native(window); native && IsPlatformThread())
      SDL_SetWindowGrab(native->window, clip ? SDL_TRUE : SDL_FALSE);
  }

  void ShowMessageBox(const char* text, const char* caption, std::uint32_t flags) override {
    // A box waits for a person: not from other threads, and not in unattended runs.
    if (!IsPlatformThread() || ExitAfterFrames() != 0) return;
    // The icon is a value within these four bits, not a set of flags, so it is compared whole:
    // 0x34 & 0xF0 is 0x30, a warning, although 0x30 also contains the bit 0x10. The button choice
    // in the low bits is ignored, as SDL's simple box has a single button.
    const std::uint32_t icon = flags & 0xF0u;
    const Uint32 kind = icon == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR
                        : icon == 0x30u      ? SDL_MESSAGEBOX_WARNING
                                             : SDL_MESSAGEBOX_INFORMATION;
    // Without a main window the box is shown with no parent.
    SdlWindow* parent = Native(MainWindow());
    SDL_ShowSimpleMessageBox(kind, Latin1ToUtf8(caption).c_str(), Latin1ToUtf8(text).c_str(),
                             parent ? parent->window : nullptr);
  }

  bool DesktopMode(DisplayMode* mode) const override {
    if (!m_hasDesktop) return false;
    *mode = m_desktop;
    return true;
  }

  int DisplayModes(DisplayMode* out, int capacity) const override {
    // The full count is returned whatever was copied, so a caller can pass a null out to learn the
    // size first. With 12 modes and a capacity of 8, eight are written and 12 is returned.
    const int count = static_cast<int>(m_modes.size());
    for (int i = 0; out && i < count && i < capacity; ++i) out[i] = m_modes[static_cast<std::size_t>(i)];
    return count;
  }

 private:
  // Dereferences the native side unchecked, which holds because a record is in m_windows only
  // while it has one. Null means an id of no listed window, including 0, which SDL uses when no
  // window has the focus.
  WindowTag* FromId(Uint32 id) const {
    for (WindowTag* window : m_windows)
      if (SDL_GetWindowID(Native(window)->window) == id) return window;
    return nullptr;
  }

  // Builds the key-state word from SDL's state at the time of the call. The wheel message ORs it
  // in under a shifted delta, so the flags must stay within the low 16 bits.
  static WPARAM MouseKeyState() {
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    const SDL_Keymod mods = SDL_GetModState();
    WPARAM state = 0;
    if (buttons & SDL_BUTTON_LMASK) state |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) state |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) state |= MK_MBUTTON;
    if (mods & KMOD_SHIFT) state |= MK_SHIFT;
    if (mods & KMOD_CTRL) state |= MK_CONTROL;
    return state;
  }

  void Translate(const SDL_Event& event) {
    switch (event.type) {
      case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
      case SDL_AUDIODEVICEREMOVED:
        // For a removal, which holds the id of an opened device rather than a list index.
        // Recording devices are skipped, since the hook concerns output.
        if (!event.adevice.iscapture) NotifyAudioRemoved(event.adevice.which);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        WindowTag* window = FromId(event.key.windowID);
        // Key events without a known window go to the main window; mouse messages in that case are
        // not posted.
        if (!window) window = MainWindow();
        const bool down = event.type == SDL_KEYDOWN;
        const Uint16 mods = event.key.keysym.mod;
        input::KeyEvent key;
        // SDL's scancodes use the USB HID keyboard usage numbers, so no conversion is needed: the
        // A key is 4 in both. The physical key goes into usage, the layout's meaning of it into
        // layoutKey.
        key.usage = event.key.keysym.scancode;
        key.layoutKey = event.key.keysym.sym;
        key.down = down;
        key.repeat = event.key.repeat != 0;
        key.altHeld = (mods & KMOD_ALT) != 0;
        key.ctrlHeld = (mods & KMOD_CTRL) != 0;
        key.numLock = (mods & KMOD_NUM) != 0;
        Msg msg;
        if (!input::MakeKeyMessage(key, &msg)) break;
        // The key message goes in ahead of its character. Only WM_KEYDOWN leads to a WM_CHAR
        // below, so releases and system keys add none.
        PostMessage(window, msg.message, msg.wParam, msg.lParam);
        // Control characters that text input does not report.
        if (msg.message == WM_KEYDOWN &&
            (msg.wParam == VK_RETURN || msg.wParam == VK_BACK || msg.wParam == VK_ESCAPE || msg.wParam == VK_TAB))
          PostMessage(window, WM_CHAR, msg.wParam, msg.lParam);
        break;
      }
      case SDL_TEXTINPUT: TranslateText(event.text); break;
      case SDL_MOUSEMOTION:
        // Relative motion is fed even when the window is unknown; the cursor position and the
        // message need a window to refer to.
        input::FeedMouseMove(event.motion.xrel, event.motion.yrel, event.motion.timestamp);
        if (WindowTag* window = FromId(event.motion.windowID)) {
          input::SetCursorPosition(window, event.motion.x, event.motion.y);
          PostMessage(window, WM_MOUSEMOVE, MouseKeyState(), MakeSizeLParam(event.motion.x, event.motion.y));
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        WindowTag* window = FromId(event.button.windowID);
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        const int button = input::DeviceButtonFromSdl(event.button.button);
        if (button >= 0) input::FeedMouseButton(static_cast<std::uint32_t>(button), down, event.button.timestamp);
        // Stays 0 for buttons other than left, right and middle. Those can still reach the device
        // layer above but post no window message.
        std::uint32_t message = 0;
        if (event.button.button == SDL_BUTTON_LEFT) message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        if (event.button.button == SDL_BUTTON_RIGHT) message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        if (event.button.button == SDL_BUTTON_MIDDLE) message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        if (window && message)
          PostMessage(window, message, MouseKeyState(), MakeSizeLParam(event.button.x, event.button.y));
        break;
      }
      case SDL_MOUSEWHEEL: {
        WindowTag* window = FromId(event.wheel.windowID);
        if (!window) break;
        int steps = event.wheel.y;
        // A flipped direction means the system has reversed the sign for natural scrolling;
        // negating it restores the wheel's own direction.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        input::FeedMouseWheel(steps, event.wheel.timestamp);
        // wparam: high word the signed distance in WHEEL_DELTA units, low word the key state.
        const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(steps * WHEEL_DELTA));
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);  // Win32 reports screen coordinates here
        // The cast through 16 bits keeps a negative distance out of the bits above the high word:
        // with a WHEEL_DELTA of 120, one step back is -120, or 0xFF88, giving 0xFF880000 plus the
        // key state.
        PostMessage(window, WM_MOUSEWHEEL, (static_cast<WPARAM>(delta) << 16) | MouseKeyState(), MakeSizeLParam(x, y));
        break;
      }
      default: break;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& event) {
    WindowTag* window = FromId(event.windowID);
    if (!window) return;
    switch (event.event) {
      // SDL sends this for every size change, whether made by the user or by a call. Its separate
      // resized event would only repeat some of them, so it is not handled.
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        window->width = event.data1;
        window->height = event.data2;
        input::SetClientSize(window, event.data1, event.data2);
        // While minimised only the record is updated; the restore case below then posts the stored
        // size.
        if (!window->minimised) PostMessage(window, WM_SIZE, SIZE_RESTORED, MakeSizeLParam(event.data1, event.data2));
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        window->minimised = true;
        PostMessage(window, WM_SIZE, SIZE_MINIMIZED, MakeSizeLParam(0, 0));
        break;
      case SDL_WINDOWEVENT_RESTORED:
      // Maximising is reported as SIZE_RESTORED too; both just mean the window is visible again at
      // the recorded size.
      case SDL_WINDOWEVENT_MAXIMIZED:
        window->minimised = false;
        PostMessage(window, WM_SIZE, SIZE_RESTORED, MakeSizeLParam(window->width, window->height));
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        input::SetFocusWindow(window);
        PostMessage(window, WM_ACTIVATEAPP, 1, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        // When focus moves between two of our windows, the gain may already have been handled;
        // clearing without this check would wipe the new window's focus.
        if (input::GetFocusWindow() == window) input::SetFocusWindow(nullptr);
        PostMessage(window, WM_ACTIVATEAPP, 0, 0);
        break;
      // (-1, -1) lies outside every client area, so the old position does not linger after the
      // pointer has left.
      case SDL_WINDOWEVENT_LEAVE: input::SetCursorPosition(window, -1, -1); break;
      case SDL_WINDOWEVENT_CLOSE: PostMessage(window, WM_CLOSE, 0, 0); break;
      case SDL_WINDOWEVENT_EXPOSED: Redraw(window); break;
      default: break;
    }
  }

  // Characters reach the engine as WM_CHAR with their Latin-1 code; others have no narrow form.
  void TranslateText(const SDL_TextInputEvent& event) {
    WindowTag* window = FromId(event.windowID);
    if (!window) window = MainWindow();
    const auto* text = reinterpret_cast<const unsigned char*>(event.text);
    for (std::size_t i = 0; text[i];) {
      std::uint32_t code = text[i];
      std::size_t length = 1;
      // Decodes two-byte sequences: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Anything else from 0x80 up
      // is stepped over with its continuation bytes and code 0, so E2 82 AC moves on by three and
      // posts nothing. Reading one byte ahead stays inside the text, as it meets the terminator at
      // the latest.
      if (code >= 0xC0 && code < 0xE0 && (text[i + 1] & 0xC0) == 0x80) {
        code = ((code & 0x1F) << 6) | (text[i + 1] & 0x3F);
        length = 2;
      } else if (code >= 0x80) {
        while (text[i + length] && (text[i + length] & 0xC0) == 0x80) ++length;
        code = 0;
      }
      // Control characters are left out here; the key-down case posts the ones the engine gets. A
      // two-byte character beyond Latin-1, such as C5 81 (0x141), is dropped by the upper bound.
      // The lParam of 1 is a repeat count of one.
      if (code >= 0x20 && code <= 0xFF && code != 0x7F) PostMessage(window, WM_CHAR, code, 1);
      i += length;
    }
  }

  // Callback for VisitNewFrame, hence static with the backend passed as context. It runs inside
  // Pump, so using the renderer here keeps to the platform thread.
  static void Upload(void* context, WindowHandle target, const std::uint32_t* pixels, int width, int height) {
    SdlWindow* native = Native(target);
    if (!native || !native->renderer || target->presentationClaimed) return;
    // The texture is reused while the frame size stays the same and is made anew when either
    // dimension changes.
    if (!native->texture || native->textureWidth != width || native->textureHeight != height) {
      if (native->texture) SDL_DestroyTexture(native->texture);
      // X8R8G8B8 is SDL's RGB888: a packed 32-bit word with the alpha byte ignored.
      native->texture = SDL_CreateTexture(native->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
      native->textureWidth = native->texture ? width : 0;
      native->textureHeight = native->texture ? height : 0;
      if (!native->texture) {
        // This return skips Redraw, which otherwise lets go of the context, so it has to be done
        // here as well.
        LetGoOfSdlContext();
        return;
      }
    }
    // The pitch is in bytes and the rows are packed without gaps: a width of 640 gives 2560.
    SDL_UpdateTexture(native->texture, nullptr, pixels, width * 4);
    native->hasFrame = true;
    static_cast<SdlBackend*>(context)->Redraw(target);
  }

  // A window whose device presents itself keeps the device's picture.
  void Redraw(WindowTag* window) {
    SdlWindow* native = Native(window);
    if (!native || !native->renderer || window->presentationClaimed) return;
    SDL_SetRenderDrawColor(native->renderer, 0, 0, 0, 255);
    SDL_RenderClear(native->renderer);
    // Null rectangles stretch the whole texture over the whole window, so a frame still fills a
    // window of another size. Before the first frame the window is plain black.
    if (native->hasFrame) SDL_RenderCopy(native->renderer, native->texture, nullptr, nullptr);
    SDL_RenderPresent(native->renderer);
    LetGoOfSdlContext();
  }

  std::vector<WindowTag*> m_windows;  // windows with a native side, platform thread only
  // Passed by address to VisitNewFrame on each pump, so it has to live as long as the backend.
  std::uint64_t m_frameSerial = 0;
  // Meaningful only when m_hasDesktop is set; DesktopMode checks that first.
  DisplayMode m_desktop;
  bool m_hasDesktop = false;
  // Sorted and free of duplicates. Start alone writes it, so DisplayModes can read it from other
  // threads without a lock.
  std::vector<DisplayMode> m_modes;
};

}  // namespace

// Only allocates; SDL is not touched until Start.
PlatformBackend* CreateSdlBackend() { return new SdlBackend(); }

}  // namespace os::detail
