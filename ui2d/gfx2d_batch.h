#pragma once
// Gathering of the toolkit's draws. Inside a gathering scope, fills, strokes
// and bitmap text no longer reach the device one draw each: their vertices
// are taken to world space through the device matrix as they come and
// appended to runs, each run the pieces of one set of device states drawn as
// one indexed triangle list (strips are turned into the triangles the device
// would draw of them, in the same order and winding). The states that tell
// runs apart (texture raster, filter and addressing, blend factors) are kept
// by the gathering and set when the runs go out. A piece joins an earlier run
// of its states, or starts a run among the earlier ones, only past runs none
// of whose pieces it overlaps on the screen, so every picture is the one of a
// draw a piece.
//
// The runs go out, before anything else happens on the device, when a device
// state changes, when anything else draws, reads or clears
// (gfx/core/pending_draw.h), on Gfx2dBatchFlush, at the end of the outermost
// scope and when too many wait; the device is then left with the states the
// toolkit set last. Outside a scope each piece is its own draw, as before.
//
// Scopes nest. Main thread only.

#include <cstdint>

void Gfx2dBatchBegin();
void Gfx2dBatchEnd();
bool Gfx2dBatchIsOpen();
// Sends the runs that wait, if any.
void Gfx2dBatchFlush();

// The blend factors (engine values) of the pieces that follow, for callers
// that put alpha / inverse alpha back after their pieces (2D quads). Inside a
// gathering both are kept states (above), so quads of one blend share a run
// and every observer still finds alpha / inverse alpha after a quad; outside
// a gathering both act at once.
void Gfx2dBatchSetBlend(std::uint32_t source, std::uint32_t destination);
void Gfx2dBatchRestoreAlphaBlend();

// What the scopes sent since the toolkit opened: device draws of gathered
// runs, and the pieces (toolkit draws) they held.
struct Gfx2dBatchCounts {
  std::uint64_t m_u64Runs;
  std::uint64_t m_u64Pieces;
};
Gfx2dBatchCounts Gfx2dBatchGetCounts();

class Gfx2dBatchScope {
 public:
  Gfx2dBatchScope() { Gfx2dBatchBegin(); }
  ~Gfx2dBatchScope() { Gfx2dBatchEnd(); }
  Gfx2dBatchScope(const Gfx2dBatchScope&) = delete;
  Gfx2dBatchScope& operator=(const Gfx2dBatchScope&) = delete;
};
