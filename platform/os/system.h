#pragma once
// Process-wide services of the platform: backend choice, platform settings,
// message boxes, display modes, the built-in string table, program path.

#include <cstddef>
#include <cstdint>

namespace os {

enum class Backend { Sdl, Headless };

// Reads PLAYCORE_PLATFORM (sdl|headless; default sdl when a display exists)
// and starts that backend. Safe to call more than once; the first call wins.
bool InitPlatform();
void ShutdownPlatform();
Backend GetBackend();

// Platform settings for unattended runs.
// PLAYCORE_EXIT_AFTER_FRAMES: the backend posts WM_CLOSE after that many presented frames (0 = never).
std::uint32_t ExitAfterFrames();
// Frames presented since start (or since SetExitAfterFramesForTest).
std::uint32_t FramesPresented();
// True once PLAYCORE_EXIT_AFTER_FRAMES frames were presented: nothing more is presented.
bool FrameLimitReached();
// Called once per engine frame by the frame driver; posts WM_CLOSE to the main window when the limit is reached.
void NotifyFramePresented();
// Tests: replaces the limit and restarts the frame count.
void SetExitAfterFramesForTest(std::uint32_t frames);
// PLAYCORE_FRAME_CLOCK_MS: every frame moves the game clock by exactly that
// many milliseconds whatever the wall clock does, so that a whole run repeats
// (0 = off: the game clock follows the counter). Read by game clocks when they
// start; the sound output keeps its own real-time clock.
std::uint32_t FrameClockMilliseconds();
// Tests: replaces the setting for clocks started from now on.
void SetFrameClockForTest(std::uint32_t milliseconds);
// PLAYCORE_FULLSCREEN=1, or the program's own request (the player asked on the
// command line): a WS_POPUP window without caption takes the whole desktop;
// otherwise every window stays a window.
bool FullScreenAllowed();
void RequestFullScreen(bool requested);
// PLAYCORE_FULLSCREEN=1 alone.
bool FullScreenByEnvironment();

// Message boxes: always printed on stderr, plus a native box when a display exists.
constexpr std::uint32_t MB_OK = 0x0;
constexpr std::uint32_t MB_ICONERROR = 0x10;
constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
int MessageBox(const char* text, const char* caption, std::uint32_t flags);

struct DisplayMode {
  int width = 0, height = 0, bitsPerPixel = 0, refreshRate = 0;
};
// The desktop's registry mode (ENUM_REGISTRY_SETTINGS); false when it cannot be read.
// Headless: 800x600, 32 bits, 60 Hz.
bool GetDesktopDisplayMode(DisplayMode* mode);
// The display's modes, smallest first, without duplicates. Writes at most capacity modes
// and answers how many there are (out may be null with capacity 0 to count).
int EnumDisplayModes(DisplayMode* out, int capacity);

// Built-in string table (the program's resources). Copies at most capacity-1
// bytes and a terminator; answers the length copied, 0 when the id is unknown.
int LoadString(std::uint32_t id, char* buffer, int capacity);
// Language of the string table, a Win32 primary-language id (LANG_ENGLISH 0x09, ...);
// taken from LC_ALL, LC_MESSAGES or LANG at start, settable for tests. Languages
// without a table of their own use the neutral one.
constexpr std::uint16_t LANG_NEUTRAL = 0x00, LANG_GERMAN = 0x07, LANG_ENGLISH = 0x09, LANG_SPANISH = 0x0A,
                        LANG_FRENCH = 0x0C, LANG_ITALIAN = 0x10, LANG_DUTCH = 0x13;
std::uint16_t GetStringTableLanguage();
void SetStringTableLanguage(std::uint16_t primaryLanguage);

// Full path of the running program, with backslashes as the engine's path
// handling expects ("/opt/game/Playcore" -> "\opt\game\Playcore"); 0 on failure.
std::size_t GetModuleFileName(char* buffer, std::size_t capacity);

// The user's documents folder in the engine's backslash form, without a trailing separator:
// $XDG_DOCUMENTS_DIR when it is an absolute path, else $HOME/Documents. False when neither is known
// or it does not fit.
bool GetDocumentsFolder(char* buffer, std::size_t capacity);
// Bytes available to this user on the file system holding path (either separator); 0 on failure.
std::uint64_t GetFreeDiskSpace(const char* path);
// Starts program (either separator) with arguments split on blanks, double quotes grouping
// (the quotes themselves are dropped). No shell is involved and the caller does not wait.
bool StartProcess(const char* program, const char* arguments);
// The media-center shell the program may relaunch after exit; no such shell exists here.
bool IsMediaCenterAvailable();

// The system version (GetVersionEx's answer): an NT system (platform 2) unless a test injects
// another, for example Windows 98 (4.10, platform 1).
struct OsVersion {
  std::uint32_t major = 5, minor = 1, platform = 2;
};
OsVersion GetOsVersion();
void SetOsVersionForTest(const OsVersion* version);  // null restores the real answer

// PLAYCORE_INPUT_SCRIPT names a file of timed input events that the headless backend replays
// by frame count (NotifyFramePresented), one a line:
//   30 key down Right      40 mouse move 12 -3     41 mouse button 0 down
//   50 mouse wheel -1      60 focus lost           61 focus gained
// Lines starting with # and empty lines are ignored; lines with an unknown word, key or value,
// or a frame before the previous line's, are skipped with their line number logged.
// Tests: replaces the script with text (null clears it) and restarts the frame count; answers
// how many events were kept.
int SetInputScriptForTest(const char* text);

// Test hooks: a stand-in for the system behind GetDesktopDisplayMode.
void SetDesktopDisplayModeForTest(const DisplayMode* mode);  // null restores the real one

}  // namespace os
