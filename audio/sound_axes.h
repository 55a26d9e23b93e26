#pragma once
// The one way from the game world's axes to the audio engine's, taken by the
// voices' positions and velocities and by the listener's position, velocity and
// orientation alike: mixing one conversion with another mirrors the sounds
// about the listener. The two sets of axes are the same (see audio/aud/axes.h),
// so a vector goes over as it stands; the mirror into the sound device's axes
// is the audio engine's own, at the device.

#include "audio/aud/listener.h"
#include "core/math/math.h"

inline AudVector SoundToAudio(const GfxV3d& v) { return AudVector{v.x, v.y, v.z}; }
