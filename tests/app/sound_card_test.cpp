// The start-up's sound-card check: it creates and releases a device on every output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/sound_manager.h"
#include "platform/sound/dsound_test.h"

namespace {

TEST(SoundCard, FoundOnEveryOutput) {
  const dsound::SoundBackend backends[] = {dsound::SoundBackend::Automatic, dsound::SoundBackend::Null,
                                           dsound::SoundBackend::Capture, dsound::SoundBackend::Sdl};
  // The last argument, 0, keeps a driver already set in the environment; otherwise SDL's dummy
  // driver lets the SDL output open on a machine with no sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  for (const dsound::SoundBackend backend : backends) {
    dsound::TestBackendOptions options;
    options.backend = backend;
    dsound::SetTestBackendOptions(options);
    EXPECT_TRUE(CheckSoundCard()) << "backend " << static_cast<int>(backend);
  }
  // The options are global, so without this later tests would run on the last backend of the list.
  dsound::SetTestBackendOptions({});
}

}  // namespace
