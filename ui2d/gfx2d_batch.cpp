#include "ui2d/gfx2d_batch.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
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
// Runs that wait at once; one more sends them all.
constexpr std::size_t kBatchMaxRuns = 32;
// Alpha / inverse alpha, the blend 2D drawing leaves behind.
constexpr std::uint32_t kAlphaSource = 5, kAlphaDestination = 6;

// The render states that tell runs apart. Inside a gathering the toolkit's
// settings of them are kept here and reach the device when the runs go out.
constexpr std::int32_t kBatchKeyStates[] = {kGfxRenderStateTextureRaster, kGfxRenderStateTextureFilter,
                                            kGfxRenderStateTextureAddress, kGfxRenderStateSrcBlend,
                                            kGfxRenderStateDestBlend};
constexpr std::size_t kBatchKeys = sizeof(kBatchKeyStates) / sizeof(kBatchKeyStates[0]);

std::int32_t BatchKeyIndex(std::int32_t state) {
  for (std::size_t k = 0; k < kBatchKeys; ++k)
    if (kBatchKeyStates[k] == state) return static_cast<std::int32_t>(k);
  return -1;
}

// The states a run is drawn under: a value for each key state the toolkit
// set since the runs last went out (mask bit k), the device's own value for
// the others. A key state the toolkit has set stays set until the runs go
// out, so the runs that use the device's own value of a state all come
// before the first run that sets it, and the device still holds that value
// when they are drawn.
struct BatchKey {
  std::uint32_t m_u32Flags = 0;  // transform flags
  std::uint32_t m_u32Mask = 0;
  std::intptr_t m_aValues[kBatchKeys] = {};

  bool operator==(const BatchKey& other) const {
    if (m_u32Flags != other.m_u32Flags || m_u32Mask != other.m_u32Mask) return false;
    for (std::size_t k = 0; k < kBatchKeys; ++k)
      if ((m_u32Mask >> k & 1u) != 0 && m_aValues[k] != other.m_aValues[k]) return false;
    return true;
  }
};

// Where a piece falls on the screen: the bounding rectangle of its vertices
// in camera space, divided by depth for a perspective camera, widened by a
// pixel so that rounding never makes two pieces that share a pixel look
// apart.
struct BatchRect {
  float m_fMinX, m_fMinY, m_fMaxX, m_fMaxY;

  bool Overlaps(const BatchRect& other) const {
    return m_fMinX <= other.m_fMaxX && other.m_fMinX <= m_fMaxX && m_fMinY <= other.m_fMaxY &&
           other.m_fMinY <= m_fMaxY;
  }
  void Add(const BatchRect& other) {
    m_fMinX = other.m_fMinX < m_fMinX ? other.m_fMinX : m_fMinX;
    m_fMinY = other.m_fMinY < m_fMinY ? other.m_fMinY : m_fMinY;
    m_fMaxX = other.m_fMaxX > m_fMaxX ? other.m_fMaxX : m_fMaxX;
    m_fMaxY = other.m_fMaxY > m_fMaxY ? other.m_fMaxY : m_fMaxY;
  }
};

constexpr float kBatchHuge = 3.0e38f;
constexpr BatchRect kBatchEverywhere = {-kBatchHuge, -kBatchHuge, kBatchHuge, kBatchHuge};

// Leaves the elements a resize adds as they are: they are written at once.
template <class T>
struct BatchUninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = BatchUninitAllocator<U>;
  };
  BatchUninitAllocator() = default;
  template <class U>
  BatchUninitAllocator(const BatchUninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct BatchRun {
  BatchKey m_Key;
  std::vector<GfxIm3DVertex, BatchUninitAllocator<GfxIm3DVertex>> m_Vertices;  // world space
  std::vector<std::uint16_t, BatchUninitAllocator<std::uint16_t>> m_Indices;    // a triangle list
  std::vector<BatchRect> m_Rects;         // one a piece
  BatchRect m_Bounds = {};
  std::uint64_t m_u64Pieces = 0;
};

struct Gatherer {
  std::int32_t m_i32Depth = 0;
  // The runs that wait, in the order they go out (BatchFindRun). A piece is
  // drawn before pieces it does not overlap only (which changes no pixel).
  std::vector<BatchRun> m_Runs;
  std::size_t m_uRuns = 0;
  // The key states the toolkit set since the runs last went out.
  std::uint32_t m_u32Mask = 0;
  std::intptr_t m_aValues[kBatchKeys] = {};
  Gfx2dBatchCounts m_Counts = {};
};

Gatherer g_Gatherer;

void BatchSendRuns();

bool BatchArmed() { return GfxGetPendingDraw() == &BatchSendRuns; }

// The send function is the pending draw while runs or kept states wait.
void BatchArm() {
  if (BatchArmed()) return;
  GfxSendPendingDraw();  // someone else's gathered draw goes first
  GfxSetPendingDraw(&BatchSendRuns);
}

void BatchSetDeviceState(std::int32_t state, std::intptr_t value) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(state, value);
}

// Sets on the device the key states of `mask` to `values`, skipping those
// already sent with that value (`sentMask`, `sent`).
void BatchApplyStates(std::uint32_t mask, const std::intptr_t* values, std::uint32_t* sentMask, std::intptr_t* sent) {
  for (std::size_t k = 0; k < kBatchKeys; ++k) {
    if ((mask >> k & 1u) == 0) continue;
    if ((*sentMask >> k & 1u) != 0 && sent[k] == values[k]) continue;
    BatchSetDeviceState(kBatchKeyStates[k], values[k]);
    *sentMask |= 1u << k;
    sent[k] = values[k];
  }
}

void BatchSendRuns() {
  Gatherer& g = g_Gatherer;
  if (BatchArmed()) GfxSetPendingDraw(nullptr);  // the pending draw's caller has cleared it already
  std::uint32_t sentMask = 0;
  std::intptr_t sent[kBatchKeys] = {};
  for (std::size_t r = 0; r < g.m_uRuns; ++r) {
    BatchRun& run = g.m_Runs[r];
    BatchApplyStates(run.m_Key.m_u32Mask, run.m_Key.m_aValues, &sentMask, sent);
    // Positions are in world space already: the identity world matrix.
    if (GfxIm3DTransform(run.m_Vertices.data(), static_cast<std::int32_t>(run.m_Vertices.size()), nullptr,
                         run.m_Key.m_u32Flags) != nullptr) {
      GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, run.m_Indices.data(),
                                    static_cast<std::int32_t>(run.m_Indices.size()));
      GfxIm3DEnd();
    }
    ++g.m_Counts.m_u64Runs;
    g.m_Counts.m_u64Pieces += run.m_u64Pieces;
    run.m_Vertices.clear();
    run.m_Indices.clear();
    run.m_Rects.clear();
    run.m_u64Pieces = 0;
  }
  g.m_uRuns = 0;
  // The device ends with the states the toolkit set last, as if each had been set when it was.
  BatchApplyStates(g.m_u32Mask, g.m_aValues, &sentMask, sent);
  g.m_u32Mask = 0;
}

// The triangles of a list or strip over `indices`, as the device draws them:
// odd strip triangles swap their last two vertices. Answers the index count
// they take, or -1 when an index lies past the piece's vertices (the device
// draws nothing of such a piece).
std::int32_t BatchTriangleIndexCount(std::int32_t primitive, const std::uint16_t* indices, std::int32_t numIndices,
                                     std::int32_t count) {
  for (std::int32_t i = 0; i < numIndices; ++i)
    if (indices[i] >= count) return -1;
  if (primitive == kGfxPrimitiveTriList) return numIndices - numIndices % 3;
  return numIndices >= 3 ? 3 * (numIndices - 2) : 0;
}

// A point of the 2D plane on the screen, as BatchRect measures it; false
// when it lies at or behind the eye, or out of range.
bool BatchScreenPoint(const GfxMatrix& m, bool parallel, float px, float py, float pz, float* x, float* y) {
  *x = px * m.right.x + py * m.up.x + pz * m.at.x + m.pos.x;
  *y = px * m.right.y + py * m.up.y + pz * m.at.y + m.pos.y;
  if (!parallel) {
    const float z = px * m.right.z + py * m.up.z + pz * m.at.z + m.pos.z;
    if (!(z > 1.0e-6f)) return false;
    *x /= z;
    *y /= z;
  }
  return *x >= -kBatchHuge && *x <= kBatchHuge && *y >= -kBatchHuge && *y <= kBatchHuge;
}

// Where the piece's vertices fall on the screen (see BatchRect). Vertices of
// one depth lie in a plane: the bounding rectangle of their 2D box's corners
// on the screen holds them all (the device matrix is affine and the
// projection keeps a figure in front of the eye within its corners' hull).
BatchRect BatchPieceRect(const GfxIm3DVertex* source, std::int32_t count) {
  const GfxMatrix& m = *Gfx2dDeviceGetCameraMatrix();
  const bool parallel = Gfx2dDeviceIsParallel();
  float minX = source[0].m_Position.x, maxX = minX, minY = source[0].m_Position.y, maxY = minY;
  const float depth = source[0].m_Position.z;
  bool flat = true;
  for (std::int32_t i = 1; i < count; ++i) {
    const GfxV3d& p = source[i].m_Position;
    minX = p.x < minX ? p.x : minX;
    maxX = p.x > maxX ? p.x : maxX;
    minY = p.y < minY ? p.y : minY;
    maxY = p.y > maxY ? p.y : maxY;
    flat = flat && p.z == depth;
  }
  BatchRect rect = {kBatchHuge, kBatchHuge, -kBatchHuge, -kBatchHuge};
  const auto add = [&](float px, float py, float pz) {
    float x = 0.0f, y = 0.0f;
    if (!BatchScreenPoint(m, parallel, px, py, pz, &x, &y)) return false;
    rect.m_fMinX = x < rect.m_fMinX ? x : rect.m_fMinX;
    rect.m_fMinY = y < rect.m_fMinY ? y : rect.m_fMinY;
    rect.m_fMaxX = x > rect.m_fMaxX ? x : rect.m_fMaxX;
    rect.m_fMaxY = y > rect.m_fMaxY ? y : rect.m_fMaxY;
    return true;
  };
  if (flat) {
    if (!add(minX, minY, depth) || !add(maxX, minY, depth) || !add(minX, maxY, depth) || !add(maxX, maxY, depth))
      return kBatchEverywhere;
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      const GfxV3d& p = source[i].m_Position;
      if (!add(p.x, p.y, p.z)) return kBatchEverywhere;
    }
  }
  const float margin = Gfx2dDeviceGetPixelSize();
  rect.m_fMinX -= margin;
  rect.m_fMinY -= margin;
  rect.m_fMaxX += margin;
  rect.m_fMaxY += margin;
  return rect;
}

// Whether a piece at `rect` overlaps a piece of the run. A run of many
// pieces answers from its bounds alone (conservatively), which bounds the
// work a piece spends passing runs.
constexpr std::size_t kBatchRectsChecked = 64;

bool BatchRunOverlaps(const BatchRun& run, const BatchRect& rect) {
  if (!run.m_Bounds.Overlaps(rect)) return false;
  if (run.m_Rects.size() > kBatchRectsChecked) return true;
  for (const BatchRect& other : run.m_Rects)
    if (other.Overlaps(rect)) return true;
  return false;
}

// The run the piece joins. It may go out after every run holding a piece it
// overlaps and before any other: it joins the last run of its states past
// the last run it overlaps, when that run has room, else a new run is put
// right after the last run it overlaps. A new run also stays after every run
// drawn under the device's own value of a state the piece's states set
// (those runs need the device to hold that value still).
BatchRun* BatchFindRun(const BatchKey& key, const BatchRect& rect, std::size_t vertices, std::size_t indices) {
  Gatherer& g = g_Gatherer;
  std::size_t place = 0;  // the first place a new run may take
  for (std::size_t r = g.m_uRuns; r-- > 0;) {
    BatchRun& run = g.m_Runs[r];
    if (run.m_Key == key && run.m_Vertices.size() + vertices <= kRunVertices &&
        run.m_Indices.size() + indices <= kRunIndices)
      return &run;
    if (BatchRunOverlaps(run, rect)) {
      place = r + 1;
      break;
    }
  }
  for (std::size_t r = g.m_uRuns; r-- > place;) {
    if ((g.m_Runs[r].m_Key.m_u32Mask & key.m_u32Mask) != key.m_u32Mask) {
      place = r + 1;
      break;
    }
  }
  if (g.m_uRuns == kBatchMaxRuns) {
    // The states set so far stay set for the pieces to come (the device holds them after the send).
    const std::uint32_t mask = g.m_u32Mask;
    std::intptr_t values[kBatchKeys];
    for (std::size_t k = 0; k < kBatchKeys; ++k) values[k] = g.m_aValues[k];
    BatchSendRuns();
    g.m_u32Mask = mask;
    for (std::size_t k = 0; k < kBatchKeys; ++k) g.m_aValues[k] = values[k];
    BatchArm();
    place = 0;
  }
  if (g.m_Runs.size() == g.m_uRuns) g.m_Runs.emplace_back();
  // The spare run (its streams keep their capacity) moves into its place.
  const auto first = g.m_Runs.begin();
  std::rotate(first + static_cast<std::ptrdiff_t>(place), first + static_cast<std::ptrdiff_t>(g.m_uRuns),
              first + static_cast<std::ptrdiff_t>(g.m_uRuns + 1));
  ++g.m_uRuns;
  BatchRun& run = g.m_Runs[place];
  run.m_Key = key;
  run.m_Bounds = rect;
  return &run;
}

void BatchAppend(std::int32_t count, std::uint32_t flags, std::int32_t primitive, const std::uint16_t* indices,
                 std::int32_t numIndices) {
  Gatherer& g = g_Gatherer;
  const std::int32_t triangleIndices = BatchTriangleIndexCount(primitive, indices, numIndices, count);
  if (triangleIndices <= 0) return;
  if (static_cast<std::size_t>(count) > kRunVertices || static_cast<std::size_t>(triangleIndices) > kRunIndices) {
    // Larger than a whole run (no caller of the toolkit makes one): drawn alone, after what waits.
    Gfx2dDrawBatchNow(count, flags, primitive, const_cast<std::uint16_t*>(indices), numIndices);
    return;
  }
  BatchArm();
  BatchKey key;
  key.m_u32Flags = flags;
  key.m_u32Mask = g.m_u32Mask;
  for (std::size_t k = 0; k < kBatchKeys; ++k) key.m_aValues[k] = (g.m_u32Mask >> k & 1u) != 0 ? g.m_aValues[k] : 0;
  const GfxIm3DVertex* source = Gfx2dBatchVertices();
  const BatchRect rect = BatchPieceRect(source, count);
  BatchRun& run = *BatchFindRun(key, rect, static_cast<std::size_t>(count), static_cast<std::size_t>(triangleIndices));
  // Past kBatchRectsChecked pieces a run answers from its bounds alone.
  if (run.m_Rects.size() <= kBatchRectsChecked) run.m_Rects.push_back(rect);
  run.m_Bounds.Add(rect);

  const GfxMatrix m = *Gfx2dDeviceGetMatrix();
  const std::size_t base = run.m_Vertices.size();
  run.m_Vertices.resize(base + static_cast<std::size_t>(count));
  GfxIm3DVertex* out = run.m_Vertices.data() + base;
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxV3d p = source[i].m_Position;
    out[i] = source[i];
    out[i].m_Position.x = p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x;
    out[i].m_Position.y = p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y;
    out[i].m_Position.z = p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z;
  }
  const std::size_t first = run.m_Indices.size();
  run.m_Indices.resize(first + static_cast<std::size_t>(triangleIndices));
  std::uint16_t* list = run.m_Indices.data() + first;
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
  ++run.m_u64Pieces;
}

}  // namespace

void Gfx2dBatchBegin() { ++g_Gatherer.m_i32Depth; }

void Gfx2dBatchEnd() {
  Gatherer& g = g_Gatherer;
  if (g.m_i32Depth == 0) return;
  if (--g.m_i32Depth == 0) BatchSendRuns();
}

bool Gfx2dBatchIsOpen() { return g_Gatherer.m_i32Depth > 0; }

void Gfx2dBatchFlush() { BatchSendRuns(); }

void Gfx2dBatchSetBlend(std::uint32_t source, std::uint32_t destination) {
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, source);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, destination);
}

void Gfx2dBatchRestoreAlphaBlend() { Gfx2dBatchSetBlend(kAlphaSource, kAlphaDestination); }

Gfx2dBatchCounts Gfx2dBatchGetCounts() { return g_Gatherer.m_Counts; }

bool Gfx2dBatchDeferState(std::int32_t state, std::intptr_t value) {
  Gatherer& g = g_Gatherer;
  if (g.m_i32Depth == 0) return false;
  const std::int32_t k = BatchKeyIndex(state);
  if (k < 0) return false;
  // A value the device refuses leaves the device's value in place, which
  // depends on what was set before it: that goes to the device in order (after
  // what waits), not kept. (Addressing 0 is a texture whose U and V differ.)
  if (state == kGfxRenderStateTextureFilter && (value < 0 || value >= kGfxD3D9FilterModeCount)) return false;
  if (state == kGfxRenderStateTextureAddress && (value < 1 || value > 4)) return false;
  // Armed first: whatever else waits goes out under the states it was made under.
  BatchArm();
  g.m_aValues[k] = value;
  g.m_u32Mask |= 1u << k;
  return true;
}

void Gfx2dBatchModuleOpen() {
  Gatherer& g = g_Gatherer;
  BatchSendRuns();
  g.m_i32Depth = 0;
  g.m_Counts = {};
}

void Gfx2dBatchModuleClose() {
  Gatherer& g = g_Gatherer;
  BatchSendRuns();
  g.m_i32Depth = 0;
  g.m_Runs = {};
  g.m_uRuns = 0;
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
    BatchAppend(count, flags, primitive, indices, numIndices);
    return;
  }
  Gfx2dDrawBatchNow(count, flags, primitive, indices, numIndices);
}
