#pragma once
// The installer video plug-in: Play puts a child window on the installer's
// window and starts a playback thread that opens the video named on the
// installer's string stack and plays it in that window; Stop ends the thread,
// closes the video and removes the window. One video at a time. libWyxPlayBink.so exports Play and Stop
// (videoplugin/exports/); tests link this library directly.
//
// Threads: Play and Stop run on the installer's thread; the playback thread
// opens the video (a file can take long to read: never on the installer's
// thread), then places and shows its window and runs the loop. Module state
// is plain pointers (trivially destructible: the unload function may run
// after static destructors); the stop flag is atomic.

#include <cstdint>

#include "platform/installer/installer_plugin.h"

namespace bink {
struct BINK;
struct BINKBUFFER;
}  // namespace bink

namespace videoplugin {

// Strings the installer hands over are at most this long, terminator included.
constexpr std::size_t kStringBytes = 260;
// How long Stop waits for the playback thread.
constexpr std::uint32_t kStopLimitMilliseconds = 15000;

void Play(InstallerWindow* parent, int stringSize, char* variables, InstallerStackNode** stackTop, void* extra);
void Stop(InstallerWindow* parent, int stringSize, char* variables, InstallerStackNode** stackTop, void* extra);

// What PopInstallerString saw of a string it dropped for being too long.
struct PopDetails {
  bool tooLong = false;
  bool optionShaped = false;  // it starts with "/" and holds "=" (an option)
};
// 0 with the top string copied into `buffer` (kStringBytes), 1 when the stack
// or its top pointer is empty. Frees every node it takes; a string longer
// than kStringBytes - 1 is taken, freed and reported in `details` with an
// empty buffer.
int PopInstallerString(InstallerStackNode** stackTop, char* buffer, PopDetails* details = nullptr);

// The arguments: options "/x=", "/y=" and the file name that ends the scan.
struct Arguments {
  bool hasName = false;
  char name[kStringBytes] = {};
  std::int32_t x = 0;
  std::int32_t y = 0;
};
Arguments ScanArguments(InstallerStackNode** stackTop);
// An option's value: a 32-bit strtoul in the "C" locale, stored as signed.
std::int32_t ParseOptionValue(const char* text);

// The pacing wait: waits of 500 us accumulate and are slept in whole
// milliseconds, corrected by the oversleep measured on the counter.
void PreciseSleepMicroseconds(std::uint32_t microseconds);
void PlayOneFrame(bink::BINK* video, bink::BINKBUFFER* buffer);

// Tests: Stop's limit (0 restores kStopLimitMilliseconds) and a fresh pacing state.
void SetStopLimitForTest(std::uint32_t milliseconds);
void ResetPacingForTest();
// Playback threads that were left running by Stop and have not finished yet.
int AbandonedThreadsForTest();
// The video the playback thread plays, or null (before it opened, or when it did not).
bink::BINK* PlayingVideoForTest();
// Waits up to `milliseconds` until the playing thread's open has ended, opened
// or refused; false when time ran out or nothing was started.
bool WaitForOpenForTest(std::uint32_t milliseconds);

}  // namespace videoplugin
