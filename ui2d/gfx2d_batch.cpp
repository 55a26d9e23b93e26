#include "ui2d/gfx2d_batch.h"

#include <vector>

#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/math_types.h"
#include "gfx/core/pending_draw.h"
#include "ui2d/detail/draw.h"
#include "ui2d/detail/modules.h"
#include "ui2d/gfx2d_context.h"

namespace {

// A run's stream: 16-bit indices, and at most this many vertices and indices
// (below the driver's immediate-mode index buffer, so a run is one indexed
// draw from it).
constexpr std::size_t kRunVertices = 8192;
constexpr std::size_t kRunIndices = 3 * kRunVertices;
// Alpha / inverse alpha, the blend 2D drawing leaves behind.
constexpr std::uint32_t kAlphaSource = 5, kAlphaDestination = 6;
// Render states remembered while a run waits (a piece sets at most four).
constexpr std::int32_t kBatchStateNotes = 8;

struct Gatherer {
  std::int32_t m_i32Depth = 0;
  std::uint32_t m_u32Flags = 0;  // the run's transform flags
  std::vector<GfxIm3DVertex> m_Vertices;  // world space
  std::vector<std::uint16_t> m_Indices;   // a triangle list
  std::uint64_t m_u64RunPieces = 0;
  Gfx2dBatchCounts m_Counts = {};
  // The blend last set through Gfx2dBatchSetBlend, and whether alpha / inverse
  // alpha is owed after it. While owed the send function is armed, so nothing
  // changes or reads the blend before it is put back.
  std::uint32_t m_u32Source = kAlphaSource;
  std::uint32_t m_u32Destination = kAlphaDestination;
  bool m_bAlphaOwed = false;
  // Render states the toolkit set while the run waited. The device holds
  // them still: a change of any of them sends the run first, which forgets
  // them. Setting one of them again to the same value is skipped.
  struct StateNote {
    std::int32_t m_i32State;
    std::intptr_t m_iValue;
  };
  StateNote m_aNotes[kBatchStateNotes] = {};
  std::int32_t m_i32Notes = 0;
};

Gatherer g_Gatherer;

void SendRun();

// The run's send function is the pending draw while a run waits.
void Arm() {
  if (GfxGetPendingDraw() == &SendRun) return;
  GfxSendPendingDraw();  // someone else's gathered draw goes first
  GfxSetPendingDraw(&SendRun);
}

bool Armed() { return GfxGetPendingDraw() == &SendRun; }

void Disarm() {
  g_Gatherer.m_i32Notes = 0;
  if (Armed()) GfxSetPendingDraw(nullptr);
}

void SetBlendNow(std::uint32_t source, std::uint32_t destination) {
  Gatherer& g = g_Gatherer;
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, source);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, destination);
  g.m_u32Source = source;
  g.m_u32Destination = destination;
}

// Puts alpha / inverse alpha back when owed (the run under the other blend is
// sent already).
void PayAlpha() {
  Gatherer& g = g_Gatherer;
  if (!g.m_bAlphaOwed) return;
  g.m_bAlphaOwed = false;
  SetBlendNow(kAlphaSource, kAlphaDestination);
}

void SendRun() {
  Gatherer& g = g_Gatherer;
  Disarm();  // the pending draw's caller has disarmed it already; the notes go here
  if (g.m_Indices.empty()) {
    g.m_Vertices.clear();
    PayAlpha();
    return;
  }
  // Positions are in world space already: the identity world matrix.
  if (GfxIm3DTransform(g.m_Vertices.data(), static_cast<std::int32_t>(g.m_Vertices.size()), nullptr, g.m_u32Flags) !=
      nullptr) {
    GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, g.m_Indices.data(), static_cast<std::int32_t>(g.m_Indices.size()));
    GfxIm3DEnd();
  }
  ++g.m_Counts.m_u64Runs;
  g.m_Counts.m_u64Pieces += g.m_u64RunPieces;
  g.m_u64RunPieces = 0;
  g.m_Vertices.clear();
  g.m_Indices.clear();
  PayAlpha();
}

// The triangles of a list or strip over `indices`, as the device draws them:
// odd strip triangles swap their last two vertices. Answers the index count
// they take, or -1 when an index lies past the piece's vertices (the device
// draws nothing of such a piece).
std::int32_t TriangleIndexCount(std::int32_t primitive, const std::uint16_t* indices, std::int32_t numIndices,
                                std::int32_t count) {
  for (std::int32_t i = 0; i < numIndices; ++i)
    if (indices[i] >= count) return -1;
  if (primitive == kGfxPrimitiveTriList) return numIndices - numIndices % 3;
  return numIndices >= 3 ? 3 * (numIndices - 2) : 0;
}

void Append(std::int32_t count, std::uint32_t flags, std::int32_t primitive, const std::uint16_t* indices,
            std::int32_t numIndices) {
  Gatherer& g = g_Gatherer;
  const std::int32_t triangleIndices = TriangleIndexCount(primitive, indices, numIndices, count);
  if (triangleIndices <= 0) return;
  // A piece that did not set a blend is drawn under alpha / inverse alpha.
  if (g.m_bAlphaOwed) SendRun();
  if (!g.m_Indices.empty() &&
      (flags != g.m_u32Flags || g.m_Vertices.size() + static_cast<std::size_t>(count) > kRunVertices ||
       g.m_Indices.size() + static_cast<std::size_t>(triangleIndices) > kRunIndices))
    SendRun();
  if (static_cast<std::size_t>(count) > kRunVertices || static_cast<std::size_t>(triangleIndices) > kRunIndices) {
    // Larger than a whole run (no caller of the toolkit makes one): drawn alone.
    Gfx2dDrawBatchNow(count, flags, primitive, const_cast<std::uint16_t*>(indices), numIndices);
    return;
  }
  if (g.m_Indices.empty()) {
    // Whatever else waits goes first; then the run waits for the next change.
    Arm();
    g.m_u32Flags = flags;
  }
  const GfxMatrix m = *Gfx2dDeviceGetMatrix();
  const GfxIm3DVertex* source = Gfx2dBatchVertices();
  const std::size_t base = g.m_Vertices.size();
  g.m_Vertices.resize(base + static_cast<std::size_t>(count));
  GfxIm3DVertex* out = g.m_Vertices.data() + base;
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxV3d p = source[i].m_Position;
    out[i] = source[i];
    out[i].m_Position.x = p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x;
    out[i].m_Position.y = p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y;
    out[i].m_Position.z = p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z;
  }
  const std::size_t first = g.m_Indices.size();
  g.m_Indices.resize(first + static_cast<std::size_t>(triangleIndices));
  std::uint16_t* list = g.m_Indices.data() + first;
  const auto b = static_cast<std::uint16_t>(base);
  if (primitive == kGfxPrimitiveTriList) {
    for (std::int32_t k = 0; k < triangleIndices; ++k) list[k] = static_cast<std::uint16_t>(b + indices[k]);
  } else {
    for (std::int32_t t = 0; t + 2 < numIndices; ++t, list += 3) {
      const bool odd = (t & 1) != 0;
      list[0] = static_cast<std::uint16_t>(b + indices[t]);
      list[1] = static_cast<std::uint16_t>(b + indices[odd ? t + 2 : t + 1]);
      list[2] = static_cast<std::uint16_t>(b + indices[odd ? t + 1 : t + 2]);
    }
  }
  ++g.m_u64RunPieces;
}

}  // namespace

void Gfx2dBatchBegin() { ++g_Gatherer.m_i32Depth; }

void Gfx2dBatchEnd() {
  Gatherer& g = g_Gatherer;
  if (g.m_i32Depth == 0) return;
  if (--g.m_i32Depth == 0) SendRun();
}

bool Gfx2dBatchIsOpen() { return g_Gatherer.m_i32Depth > 0; }

void Gfx2dBatchFlush() { SendRun(); }

void Gfx2dBatchSetBlend(std::uint32_t source, std::uint32_t destination) {
  Gatherer& g = g_Gatherer;
  if (g.m_bAlphaOwed) {
    g.m_bAlphaOwed = false;
    // Nothing has changed or read the blend since it was set: it stands.
    if (source == g.m_u32Source && destination == g.m_u32Destination) return;
  }
  SetBlendNow(source, destination);
}

void Gfx2dBatchRestoreAlphaBlend() {
  Gatherer& g = g_Gatherer;
  if (g.m_i32Depth == 0 || (g.m_u32Source == kAlphaSource && g.m_u32Destination == kAlphaDestination)) {
    g.m_bAlphaOwed = false;
    SetBlendNow(kAlphaSource, kAlphaDestination);
    return;
  }
  g.m_bAlphaOwed = true;
  Arm();
}

Gfx2dBatchCounts Gfx2dBatchGetCounts() { return g_Gatherer.m_Counts; }

bool Gfx2dBatchStateStands(std::int32_t state, std::intptr_t value) {
  const Gatherer& g = g_Gatherer;
  if (g.m_i32Notes == 0 || !Armed()) return false;
  for (std::int32_t i = 0; i < g.m_i32Notes; ++i)
    if (g.m_aNotes[i].m_i32State == state) return g.m_aNotes[i].m_iValue == value;
  return false;
}

void Gfx2dBatchNoteState(std::int32_t state, std::intptr_t value) {
  Gatherer& g = g_Gatherer;
  // Only while the run waits: before it, anyone could change the state
  // without sending anything.
  if (!Armed()) return;
  for (std::int32_t i = 0; i < g.m_i32Notes; ++i) {
    if (g.m_aNotes[i].m_i32State == state) {
      g.m_aNotes[i].m_iValue = value;
      return;
    }
  }
  if (g.m_i32Notes < kBatchStateNotes) g.m_aNotes[g.m_i32Notes++] = {state, value};
}

void Gfx2dBatchModuleOpen() {
  Gatherer& g = g_Gatherer;
  SendRun();
  g.m_i32Depth = 0;
  g.m_Counts = {};
  g.m_Vertices.reserve(kRunVertices);
  g.m_Indices.reserve(kRunIndices);
}

void Gfx2dBatchModuleClose() {
  Gatherer& g = g_Gatherer;
  SendRun();
  g.m_i32Depth = 0;
  g.m_Vertices = {};
  g.m_Indices = {};
}

void Gfx2dDrawBatchNow(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                       std::int32_t numIndices) {
  if (count <= 0 || numIndices <= 0) return;
  if (GfxIm3DTransform(Gfx2dBatchVertices(), count, Gfx2dDeviceGetMatrix(), flags) != nullptr) {
    GfxIm3DRenderIndexedPrimitive(primitive, indices, numIndices);
    GfxIm3DEnd();
  }
}

void Gfx2dDrawBatch(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                    std::int32_t numIndices) {
  if (count <= 0 || numIndices <= 0) return;
  if (g_Gatherer.m_i32Depth > 0 && (primitive == kGfxPrimitiveTriList || primitive == kGfxPrimitiveTriStrip)) {
    Append(count, flags, primitive, indices, numIndices);
    return;
  }
  Gfx2dDrawBatchNow(count, flags, primitive, indices, numIndices);
}
