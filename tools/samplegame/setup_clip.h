#pragma once
// The installer's sample clip, played by the video plug-in (scripts/run.sh --plugin).

#include <string>

namespace sample {

constexpr const char* kSetupClipFile = "VIDEO/SETUP.MKV";

// Writes the clip: 4 s of 160 x 120 at 25 frames a second, a bar sweeping over
// a gradient, with one sound track (a soft tone).
bool WriteSetupClip(const std::string& path, std::string* error);

}  // namespace sample
