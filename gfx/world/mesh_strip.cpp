// The default triangle stripper: one strip per material group.
//
// Per group: every directed edge joins the triangle that made it to at most
// one later triangle running it the other way (same winding); triangles wait
// in four buckets by their number of unused neighbours, so each strip starts
// at a least-connected triangle. A strip walks forward from its start, then
// backward across the start's first edge, and the group's strips are joined
// into one with degenerate triangles, each starting at an even position when
// parity is asked for so that every triangle keeps its winding.

#include <cstring>
#include <utility>

#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kStripScratchHint = kGfxHintScratch | 0x502u;
constexpr std::int32_t kStripNone = -1;

struct StripEdge {
  std::uint16_t m_u16From;  // in the first triangle's order
  std::uint16_t m_u16To;
  std::int32_t m_i32First;
  std::int32_t m_i32Second;  // kStripNone until a neighbour runs the edge backwards
  std::int32_t m_i32NextInHash;
};

struct StripNode {
  std::uint16_t m_u16Vertices[3];
  std::int32_t m_i32Edges[3];  // edge k runs from vertex k to vertex k + 1
  std::int32_t m_i32Prev;      // bucket links
  std::int32_t m_i32Next;
  std::uint8_t m_u8Used;
  std::uint8_t m_u8Trial;
  std::uint8_t m_u8Neighbours;  // unused neighbours, 0..3
};

// One material group's stripping state; every array is sized from the
// group's triangle count up front, so nothing grows during the walks.
struct Stripper {
  StripNode* m_pNodes = nullptr;
  StripEdge* m_pEdges = nullptr;
  std::int32_t* m_pHash = nullptr;
  std::uint32_t m_u32HashMask = 0;
  std::int32_t m_i32NumEdges = 0;
  std::int32_t m_i32Buckets[4] = {kStripNone, kStripNone, kStripNone, kStripNone};
  std::uint16_t* m_pForward = nullptr;  // walk buffers, 2 x triangles + 4 each
  std::uint16_t* m_pBackward = nullptr;
  std::int32_t* m_pTrialTouched = nullptr;
  std::int32_t m_i32NumTouched = 0;
  std::int32_t m_i32NumUsed = 0;
  bool m_bTrial = false;

  std::uint32_t Hash(std::uint16_t from, std::uint16_t to) const {
    return ((static_cast<std::uint32_t>(from) * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(to) * 0x85EBCA77u)) &
           m_u32HashMask;
  }

  void BucketRemove(std::int32_t node) {
    StripNode& n = m_pNodes[node];
    if (n.m_i32Prev != kStripNone) {
      m_pNodes[n.m_i32Prev].m_i32Next = n.m_i32Next;
    } else {
      m_i32Buckets[n.m_u8Neighbours] = n.m_i32Next;
    }
    if (n.m_i32Next != kStripNone) m_pNodes[n.m_i32Next].m_i32Prev = n.m_i32Prev;
    n.m_i32Prev = n.m_i32Next = kStripNone;
  }

  void BucketPush(std::int32_t node) {
    StripNode& n = m_pNodes[node];
    n.m_i32Prev = kStripNone;
    n.m_i32Next = m_i32Buckets[n.m_u8Neighbours];
    if (n.m_i32Next != kStripNone) m_pNodes[n.m_i32Next].m_i32Prev = node;
    m_i32Buckets[n.m_u8Neighbours] = node;
  }

  // The triangle across the edge from the given one, or none.
  std::int32_t Across(std::int32_t edge, std::int32_t from) const {
    const StripEdge& e = m_pEdges[edge];
    return e.m_i32First != from ? e.m_i32First : e.m_i32Second;
  }

  bool Free(std::int32_t node) const {
    return node != kStripNone && m_pNodes[node].m_u8Used == 0 && (!m_bTrial || m_pNodes[node].m_u8Trial == 0);
  }

  void MarkUsed(std::int32_t node) {
    StripNode& n = m_pNodes[node];
    if (m_bTrial) {
      n.m_u8Trial = 1;
      m_pTrialTouched[m_i32NumTouched++] = node;
      return;
    }
    BucketRemove(node);
    n.m_u8Used = 1;
    ++m_i32NumUsed;
    for (const std::int32_t edge : n.m_i32Edges) {
      const std::int32_t other = Across(edge, node);
      if (other == kStripNone || m_pNodes[other].m_u8Used != 0 || m_pNodes[other].m_u8Neighbours == 0) continue;
      BucketRemove(other);
      --m_pNodes[other].m_u8Neighbours;
      BucketPush(other);
    }
  }

  void Adjacency(const GfxMeshBuildTriangle* records, std::int32_t count) {
    for (std::int32_t node = 0; node < count; ++node) {
      StripNode& n = m_pNodes[node];
      std::memcpy(n.m_u16Vertices, records[node].m_u16Vertices, sizeof(n.m_u16Vertices));
      n.m_i32Prev = n.m_i32Next = kStripNone;
      n.m_u8Used = n.m_u8Trial = n.m_u8Neighbours = 0;
      for (int k = 0; k < 3; ++k) {
        const std::uint16_t from = n.m_u16Vertices[k];
        const std::uint16_t to = n.m_u16Vertices[(k + 1) % 3];
        // The most recent edge running the other way that still has room; a
        // triangle is never its own neighbour (degenerate triangles).
        std::int32_t found = kStripNone;
        for (std::int32_t edge = m_pHash[Hash(to, from)]; edge != kStripNone; edge = m_pEdges[edge].m_i32NextInHash) {
          const StripEdge& e = m_pEdges[edge];
          if (e.m_u16From == to && e.m_u16To == from && e.m_i32Second == kStripNone && e.m_i32First != node) {
            found = edge;
            break;
          }
        }
        if (found != kStripNone) {
          m_pEdges[found].m_i32Second = node;
          ++n.m_u8Neighbours;
          ++m_pNodes[m_pEdges[found].m_i32First].m_u8Neighbours;
          n.m_i32Edges[k] = found;
          continue;
        }
        const std::int32_t edge = m_i32NumEdges++;
        const std::uint32_t slot = Hash(from, to);
        m_pEdges[edge] = StripEdge{from, to, node, kStripNone, m_pHash[slot]};
        m_pHash[slot] = edge;
        n.m_i32Edges[k] = edge;
      }
    }
    for (std::int32_t node = 0; node < count; ++node) BucketPush(node);
  }

  // Walks forward from the strip's last two vertices across edge from node
  // current; appends to strip and answers the new count.
  std::int32_t Walk(std::uint16_t* strip, std::int32_t length, std::int32_t current, std::int32_t edge) {
    for (;;) {
      const std::int32_t other = Across(edge, current);
      if (!Free(other)) return length;
      MarkUsed(other);
      const StripNode& n = m_pNodes[other];
      int crossed = 0;
      while (crossed < 2 && n.m_i32Edges[crossed] != edge) ++crossed;
      const std::uint16_t added = n.m_u16Vertices[(crossed + 2) % 3];
      const std::uint16_t last = strip[length - 1];
      // The next edge joins the strip's last vertex and the new one; the
      // third joins the new vertex and the other end of the crossed edge.
      std::int32_t next = n.m_i32Edges[(crossed + 1) % 3];
      std::int32_t third = n.m_i32Edges[(crossed + 2) % 3];
      if (last != n.m_u16Vertices[(crossed + 1) % 3]) std::swap(next, third);
      if (Free(Across(next, other))) {
        strip[length++] = added;
        current = other;
        edge = next;
        continue;
      }
      if ((length & 1) == 0 && Free(Across(third, other))) {
        strip[length] = strip[length - 2];
        strip[length + 1] = added;
        length += 2;
        current = other;
        edge = third;
        continue;
      }
      strip[length++] = added;
      return length;
    }
  }

  // One strip from node start with the given start rotation, forward and then
  // backward; answers its length in out (forward buffer).
  std::int32_t StripFrom(std::int32_t start, int rotation, std::uint16_t* out) {
    const StripNode& n = m_pNodes[start];
    std::uint16_t* forward = m_pForward;
    forward[0] = n.m_u16Vertices[rotation];
    forward[1] = n.m_u16Vertices[(rotation + 1) % 3];
    forward[2] = n.m_u16Vertices[(rotation + 2) % 3];
    MarkUsed(start);
    const std::int32_t forwardLength = Walk(forward, 3, start, n.m_i32Edges[(rotation + 1) % 3]);
    const std::int32_t backEdge = n.m_i32Edges[rotation];
    std::int32_t backLength = 0;
    if (Free(Across(backEdge, start))) {
      std::uint16_t* backward = m_pBackward;
      backward[0] = forward[1];
      backward[1] = forward[0];
      backLength = Walk(backward, 2, start, backEdge);
      if ((backLength & 1) != 0) {
        backward[backLength] = backward[backLength - 2];
        ++backLength;
      }
    }
    std::int32_t length = 0;
    for (std::int32_t index = backLength - 1; index >= 2; --index) out[length++] = m_pBackward[index];
    std::memcpy(out + length, forward, sizeof(std::uint16_t) * static_cast<std::size_t>(forwardLength));
    return length + forwardLength;
  }

  int StartRotation(std::int32_t node) const {
    const StripNode& n = m_pNodes[node];
    bool open[3];
    for (int k = 0; k < 3; ++k) open[k] = Free(Across(n.m_i32Edges[k], node));
    if (open[2] && open[1]) return 1;
    if (open[0] && open[2]) return 2;
    if (open[1] && open[0]) return 0;
    if (open[0]) return 2;
    if (open[1]) return 0;
    return 1;
  }

  std::int32_t TrialCount(std::int32_t start, int rotation, std::uint16_t* scratch) {
    m_bTrial = true;
    m_i32NumTouched = 0;
    StripFrom(start, rotation, scratch);
    const std::int32_t covered = m_i32NumTouched;
    for (std::int32_t index = 0; index < m_i32NumTouched; ++index) m_pNodes[m_pTrialTouched[index]].m_u8Trial = 0;
    m_bTrial = false;
    return covered;
  }
};

struct StripRun {
  std::uint32_t m_u32Start;  // in the group's index pool
  std::uint32_t m_u32Count;
};

// Strips one group into pool (runs most recent first, as collected) and
// joins them into joined; answers the joined count, or -1 when memory ran out.
std::int64_t StripGroup(const GfxMeshBuildTriangle* records, std::int32_t count, std::int32_t trial,
                        std::int32_t parity, std::uint16_t* joined) {
  const auto triangles = static_cast<std::size_t>(count);
  std::uint32_t hashSize = 16;
  while (hashSize < 6 * triangles && hashSize < (1u << 30)) hashSize <<= 1;
  const std::size_t walk = 2 * triangles + 4;
  const std::size_t pool = 5 * triangles + 8;
  const std::size_t bytes = sizeof(StripNode) * triangles + sizeof(StripEdge) * 3 * triangles +
                            sizeof(std::int32_t) * (hashSize + triangles) + sizeof(StripRun) * triangles +
                            sizeof(std::uint16_t) * (3 * walk + pool) + 64;
  auto* block = static_cast<std::uint8_t*>(GfxMalloc(bytes, kStripScratchHint));
  if (block == nullptr) return -1;
  Stripper stripper;
  std::uint8_t* cursor = block;
  auto take = [&cursor](std::size_t size) {
    std::uint8_t* at = cursor;
    cursor += (size + 7) & ~static_cast<std::size_t>(7);
    return at;
  };
  stripper.m_pNodes = reinterpret_cast<StripNode*>(take(sizeof(StripNode) * triangles));
  stripper.m_pEdges = reinterpret_cast<StripEdge*>(take(sizeof(StripEdge) * 3 * triangles));
  stripper.m_pHash = reinterpret_cast<std::int32_t*>(take(sizeof(std::int32_t) * hashSize));
  stripper.m_pTrialTouched = reinterpret_cast<std::int32_t*>(take(sizeof(std::int32_t) * triangles));
  auto* runs = reinterpret_cast<StripRun*>(take(sizeof(StripRun) * triangles));
  stripper.m_pForward = reinterpret_cast<std::uint16_t*>(take(sizeof(std::uint16_t) * walk));
  stripper.m_pBackward = reinterpret_cast<std::uint16_t*>(take(sizeof(std::uint16_t) * walk));
  auto* trialStrip = reinterpret_cast<std::uint16_t*>(take(sizeof(std::uint16_t) * walk));
  auto* indices = reinterpret_cast<std::uint16_t*>(take(sizeof(std::uint16_t) * pool));
  stripper.m_u32HashMask = hashSize - 1;
  for (std::uint32_t slot = 0; slot < hashSize; ++slot) stripper.m_pHash[slot] = kStripNone;
  stripper.Adjacency(records, count);

  std::int32_t numRuns = 0;
  std::uint32_t used = 0;
  while (stripper.m_i32NumUsed < count) {
    std::int32_t start = stripper.m_i32Buckets[0];
    std::uint32_t length = 0;
    std::uint16_t* out = indices + used;
    if (start != kStripNone) {
      stripper.MarkUsed(start);
      std::memcpy(out, stripper.m_pNodes[start].m_u16Vertices, 3 * sizeof(std::uint16_t));
      length = 3;
    } else {
      for (int bucket = 1; bucket < 4 && start == kStripNone; ++bucket) start = stripper.m_i32Buckets[bucket];
      int rotation = stripper.StartRotation(start);
      if (trial != 0) {
        std::int32_t best = -1;
        int bestRotation = rotation;
        for (int step = 0; step < 3; ++step) {
          const int candidate = (rotation + step) % 3;
          const std::int32_t covered = stripper.TrialCount(start, candidate, trialStrip);
          if (covered > best) {
            best = covered;
            bestRotation = candidate;
          }
        }
        rotation = bestRotation;
      }
      length = static_cast<std::uint32_t>(stripper.StripFrom(start, rotation, out));
    }
    runs[numRuns++] = StripRun{used, length};
    used += length;
  }

  // Joining: the first strip, then repeatedly one that continues the last
  // vertex, one that continues the second-to-last, or the first left.
  std::uint32_t joinedCount = 0;
  auto put = [&joined, &joinedCount](std::uint16_t vertex) { joined[joinedCount++] = vertex; };
  auto putRun = [&](const StripRun& run) {
    std::memcpy(joined + joinedCount, indices + run.m_u32Start, sizeof(std::uint16_t) * run.m_u32Count);
    joinedCount += run.m_u32Count;
  };
  std::int32_t remaining = numRuns;
  auto takeRun = [&](std::int32_t position) {
    const StripRun run = runs[position];
    for (std::int32_t index = position; index + 1 < remaining; ++index) runs[index] = runs[index + 1];
    --remaining;
    return run;
  };
  // Collected order is newest first: reverse the run table once so that
  // index 0 is the list's head.
  for (std::int32_t low = 0, high = numRuns - 1; low < high; ++low, --high) std::swap(runs[low], runs[high]);
  putRun(takeRun(0));
  while (remaining > 0) {
    const bool odd = (joinedCount & 1) != 0;
    const std::uint16_t lastVertex = joined[joinedCount - 1];
    const std::uint16_t secondLast = joined[joinedCount - 2];
    std::int32_t match = kStripNone;
    for (std::int32_t index = 0; index < remaining && match == kStripNone; ++index) {
      if (indices[runs[index].m_u32Start] == lastVertex) match = index;
    }
    if (match != kStripNone) {
      const StripRun run = takeRun(match);
      if (odd && parity != 0) put(lastVertex);
      putRun(run);
      continue;
    }
    for (std::int32_t index = 0; index < remaining && match == kStripNone; ++index) {
      if (indices[runs[index].m_u32Start] == secondLast) match = index;
    }
    if (match != kStripNone) {
      const StripRun run = takeRun(match);
      put(secondLast);
      if (!odd && parity != 0) put(secondLast);
      putRun(run);
      continue;
    }
    const StripRun run = takeRun(0);
    const std::uint16_t first = indices[run.m_u32Start];
    put(lastVertex);
    put(first);
    if (odd && parity != 0) put(first);
    putRun(run);
  }
  GfxFree(block);
  return joinedCount;
}

}  // namespace

GfxMeshHeader* GfxMeshBuildTriStrips(GfxMeshBuilder* records, std::int32_t trial, std::int32_t parity) {
  if (records->m_i32NumTriangles <= 0) return GfxMeshHeaderEmpty();
  GfxMeshSortRecords(records);
  const GfxMeshBuildTriangle* triangles = records->m_pTriangles;
  const std::int32_t count = records->m_i32NumTriangles;
  std::size_t groups = 1;
  for (std::int32_t index = 1; index < count; ++index) {
    if (triangles[index].m_pMaterial != triangles[index - 1].m_pMaterial) ++groups;
  }
  // A group's strips take at most 5 indices per triangle, and joining adds
  // at most 3 per strip: 8 per triangle bounds the joined indices.
  const std::size_t room = 8 * static_cast<std::size_t>(count) + 8;
  if (groups > 0xFFFF) {
    PC_LOG(Warn, "gfx", "strip build: %zu materials do not fit a mesh header", groups);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  auto* joined = static_cast<std::uint16_t*>(GfxMalloc(sizeof(std::uint16_t) * room, kStripScratchHint));
  auto* lengths = static_cast<std::uint32_t*>(GfxMalloc(sizeof(std::uint32_t) * groups, kStripScratchHint));
  bool ok = joined != nullptr && lengths != nullptr;
  std::size_t total = 0;
  std::size_t group = 0;
  for (std::int32_t begin = 0; ok && begin < count; ++group) {
    std::int32_t end = begin + 1;
    while (end < count && triangles[end].m_pMaterial == triangles[begin].m_pMaterial) ++end;
    const std::int64_t length = StripGroup(triangles + begin, end - begin, trial, parity, joined + total);
    ok = length >= 0;
    if (ok) {
      lengths[group] = static_cast<std::uint32_t>(length);
      total += static_cast<std::size_t>(length);
    }
    begin = end;
  }
  ok = ok && total <= 0xFFFFFFFFu;
  GfxMeshHeader* header = nullptr;
  if (ok) {
    const std::size_t size = sizeof(GfxMeshHeader) + sizeof(GfxMesh) * groups + sizeof(std::uint16_t) * total;
    header = static_cast<GfxMeshHeader*>(GfxMalloc(size, kGfxMeshHeaderHint));
  }
  if (header != nullptr) {
    header->m_u32Flags = kGfxMeshStrips;
    header->m_u16NumMeshes = static_cast<std::uint16_t>(groups);
    header->m_u16SerialNum = GfxMeshHeaderNextSerial();
    header->m_u32TotalIndices = static_cast<std::uint32_t>(total);
    header->m_u32Pad = 0;
    GfxMesh* meshes = GfxMeshHeaderGetMeshes(header);
    auto* cursor = reinterpret_cast<std::uint16_t*>(meshes + groups);
    std::memcpy(cursor, joined, sizeof(std::uint16_t) * total);
    std::int32_t begin = 0;
    for (std::size_t index = 0; index < groups; ++index) {
      meshes[index].m_pIndices = cursor;
      meshes[index].m_u32NumIndices = lengths[index];
      meshes[index].m_pMaterial = triangles[begin].m_pMaterial;
      cursor += lengths[index];
      while (begin < count && triangles[begin].m_pMaterial == meshes[index].m_pMaterial) ++begin;
    }
  } else {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
  }
  if (joined != nullptr) GfxFree(joined);
  if (lengths != nullptr) GfxFree(lengths);
  return header;
}
