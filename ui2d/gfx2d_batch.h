#pragma once
// Gathering of the toolkit's draws. Inside a gathering scope, fills, strokes
// and bitmap text no longer reach the device one draw each: their vertices
// are taken to world space through the device matrix as they come and
// appended to one stream, and a run of draws made under the same device state
// goes out as one indexed triangle list (strips are turned into the triangles
// the device would draw of them, in the same order and winding).
//
// A run goes out, before anything else happens on the device, when a device
// state changes, when anything else draws or clears (gfx/core/pending_draw.h),
// when the transform flags change (textured, clipped), when the stream is
// full, on Gfx2dBatchFlush and at the end of the outermost scope. Every piece
// is drawn under the state it was made under and in the order it was made.
// Outside a scope each piece is its own draw, as before.
//
// Scopes nest. Main thread only.

#include <cstdint>

void Gfx2dBatchBegin();
void Gfx2dBatchEnd();
bool Gfx2dBatchIsOpen();
// Sends the run that waits, if any.
void Gfx2dBatchFlush();

// The blend factors (engine values) of the pieces that follow, for callers
// that put alpha / inverse alpha back after their pieces (2D quads). Inside a
// gathering the putting back is owed rather than done: it is done before
// anything else draws, reads or changes device state, before a piece that did
// not set a blend joins the run, and at the end of the outermost scope; a
// blend set again while owed cancels it, so quads of one blend share a run.
// Outside a gathering both act at once.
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
