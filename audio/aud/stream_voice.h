#pragma once
// The stream voice: the last node of a stream chain, which plays a
// sub-stream's PCM through one looping engine voice. Its gain entries turn
// into the voice's volume and pan here; the voice itself (ring of segments
// written into an engine voice's wave) follows with the engine voices.

#include <cstdint>

#include "audio/aud/stream_chain.h"

extern const AudGuid kAudStreamVoiceTypeId;

// Applies one gain entry {sub-stream, channel, gain} to a voice's volume V and
// pan P (-1 left .. 1 right). Only channels 0 and 1 apply; a stereo voice takes
// only the entry whose sub-stream field equals its channel. With the current
// left and right gains L = V (1 - P) or V, R = V or V (1 + P), the entry
// replaces L (mono channel 0, stereo sub-stream field 0) or R; then
// V = max(L, R) and P = (R - L) / V, both 0 when V is at most 0.00001.
// False when the entry does not apply (nothing changes).
bool AudStreamVoiceApplyGain(float* volume, float* pan, std::uint32_t channels, const AudStreamGain& entry);
