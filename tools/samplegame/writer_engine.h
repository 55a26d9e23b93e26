#pragma once
// The graphics engine the sample's stream writers need: the running one when
// it is started, else one started for the write on the stand-in device (no
// display) with the plugins the stream's objects use, and unwound after.
#include "tests/support/kwn_writer.h"

namespace sample {

// Bytes of write(), or empty when the engine could not start (or is in the
// middle of starting or stopping); says so on stderr, naming what.
// attach: the plugins to attach after the engine's set-up (null: none).
kwn::Bytes WriteWithGraphicsEngine(const char* what, bool (*attach)(), kwn::Bytes (*write)());

// The plugins of skinned, animated streams: world, material effects, skin,
// hierarchical animation, the animation toolkit and compressed keyframes.
bool AttachSkinnedWriterPlugins();

// Stops the engine from the state it reached.
void UnwindWriterEngine();

}  // namespace sample
