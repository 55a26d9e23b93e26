/*
 * Sorts pixel colours into a tree, derives a palette from it and maps pixels to palette indices.
 * AddColour walks six key digits from the root, making missing nodes, and adds weighted sums to
 * the leaf it reaches. Making the palette turns those raw sums into mergeable statistics, then
 * either gives each leaf its own entry or cuts the position space into boxes and stamps each box's
 * number on its leaves. Mapping repeats the walk and reads the stamped number, so colours are
 * added first, the palette made next and images mapped last.
 */
#include "gfx/core/quant.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gfx/core/detail/image_module.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/image.h"
#include "gfx/core/memory.h"

namespace {

// Six digits of four bits fill the low 24 bits of a key. The shifts by 2, the masks with 3 and the
// 64-entry spread table assume this depth, so they change with it.
constexpr std::int32_t kTreeDepth = 6;
constexpr std::int32_t kPositions = 1 << kTreeDepth;  // six-bit positions per channel
constexpr std::int32_t kNodesPerBlock = 1024;
constexpr std::uint32_t kHintQuantiser = GfxMemoryHint(1, kGfxModulePaletteQuantiser);
constexpr std::uint32_t kQuantHint = GfxMemoryHint(4, kGfxModulePaletteQuantiser);

// Channel scale factors and their inverses (back to 0..1 for the palette).
constexpr float kScale[4] = {0.5093697f, 1.0f, 0.19420783f, 1.0f};
// Reciprocals of kScale (1 / 0.5093697 is about 1.96321). The tables must change together, or
// palette colours shift away from the pixels they average.
constexpr float kUnscale[4] = {1.9632107f, 1.0f, 5.1491227f, 1.0f};

std::int32_t g_i32ModuleOpens = 0;

// Weighted statistics of a set of colours. Until MakePalette prepares a leaf,
// m_fVariance holds its weighted sum of squares and m_afSum the sums of the
// low two bits only.
struct Stats {
  float m_fWeight;
  float m_afSum[4];
  // Summed, not divided by the weight, so of two clusters with equal spread the heavier one has
  // the greater value and is cut first.
  float m_fVariance;
};

void QuantFail(std::int32_t code) { GfxErrorRecord(kGfxErrorModuleCore, code); }

float SquaredDistanceOfMeans(const Stats& a, const Stats& b) {
  float distance = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float d = a.m_afSum[c] / a.m_fWeight - b.m_afSum[c] / b.m_fWeight;
    distance += d * d;
  }
  return distance;
}

// Statistics of the union of two clusters.
Stats Merge(const Stats& a, const Stats& b) {
  if (a.m_fWeight <= 0.0f) return b;
  if (b.m_fWeight <= 0.0f) return a;
  Stats out{};
  out.m_fWeight = a.m_fWeight + b.m_fWeight;
  for (int c = 0; c < 4; ++c) out.m_afSum[c] = a.m_afSum[c] + b.m_afSum[c];
  // The last term is the spread between the two means. Weights 1 and 3 with means 0 and 4 give 16
  // / (1 + 1/3) = 12, which matches the distances to the joint mean 3: 1 * 9 + 3 * 1.
  out.m_fVariance = a.m_fVariance + b.m_fVariance +
                    SquaredDistanceOfMeans(a, b) / (1.0f / a.m_fWeight + 1.0f / b.m_fWeight);
  return out;
}

// Statistics of whole minus part (the inverse of Merge); weight 0 when empty.
Stats Subtract(const Stats& whole, const Stats& part) {
  Stats out{};
  out.m_fWeight = whole.m_fWeight - part.m_fWeight;
  if (out.m_fWeight <= 0.0f) return Stats{};
  for (int c = 0; c < 4; ++c) out.m_afSum[c] = whole.m_afSum[c] - part.m_afSum[c];
  if (part.m_fWeight <= 0.0f) {
    out.m_fVariance = whole.m_fVariance;
    return out;
  }
  out.m_fVariance = whole.m_fVariance - part.m_fVariance -
                    SquaredDistanceOfMeans(part, out) / (1.0f / part.m_fWeight + 1.0f / out.m_fWeight);
  // Rounding in the float subtraction can leave a small negative value, which would make a cut
  // look cheaper than it is.
  out.m_fVariance = std::max(out.m_fVariance, 0.0f);
  return out;
}

void MeanColour(const Stats& stats, std::uint8_t* entry) {
  for (int c = 0; c < 4; ++c) {
    float value = 0.0f;
    // The factor 255.99 keeps truncation from losing a step to rounding: a mean of 200 / 255 gives
    // 200.78 and so 200, where 255 could give 199.9999 and so 199.
    if (stats.m_fWeight > 0.0f) value = stats.m_afSum[c] / stats.m_fWeight * kUnscale[c] * 255.99f;
    entry[c] = value >= 255.0f ? 255 : value > 0.0f ? static_cast<std::uint8_t>(value) : 0;
  }
}

// A range of six-bit positions, [low, high) per channel.
struct Box {
  std::int32_t m_ai32Low[4];
  std::int32_t m_ai32High[4];
  Stats m_Stats;
};

// The position range a node covers: its path fixes the top depth bits of
// each channel.
struct NodePlace {
  std::int32_t m_ai32Prefix[4];
  std::int32_t m_i32Depth;

  NodePlace Child(std::int32_t digit) const {
    NodePlace child{};
    for (int c = 0; c < 4; ++c) child.m_ai32Prefix[c] = m_ai32Prefix[c] * 2 + ((digit >> (3 - c)) & 1);
    child.m_i32Depth = m_i32Depth + 1;
    return child;
  }
  // A prefix of 3 at depth 2 covers positions 48 up to but not including 64; at depth 6 a node
  // covers a single position.
  std::int32_t Start(int c) const { return m_ai32Prefix[c] << (kTreeDepth - m_i32Depth); }
  std::int32_t End(int c) const { return (m_ai32Prefix[c] + 1) << (kTreeDepth - m_i32Depth); }
};

bool Inside(const NodePlace& place, const Box& box) {
  for (int c = 0; c < 4; ++c)
    if (place.Start(c) < box.m_ai32Low[c] || place.End(c) > box.m_ai32High[c]) return false;
  return true;
}

// A node may be neither inside nor outside, and Gather then descends. A leaf is one position wide,
// so no box edge splits it.
bool Outside(const NodePlace& place, const Box& box) {
  for (int c = 0; c < 4; ++c)
    if (place.End(c) <= box.m_ai32Low[c] || place.Start(c) >= box.m_ai32High[c]) return true;
  return false;
}

}  // namespace

struct GfxQuantiserNode {
  Stats m_Stats;
  std::int32_t m_i32Index;  // palette index of a leaf
  GfxQuantiserNode* m_apChildren[16];
};

namespace {

GfxQuantiserNode* NewNode(GfxQuantiser* quantiser) {
  auto* node = static_cast<GfxQuantiserNode*>(GfxEngineFreeListAlloc(quantiser->m_pNodes, kHintQuantiser));
  if (node != nullptr) std::memset(static_cast<void*>(node), 0, sizeof(GfxQuantiserNode));
  return node;
}

void FreeTree(GfxQuantiser* quantiser, GfxQuantiserNode* node) {
  if (node == nullptr) return;
  for (GfxQuantiserNode* child : node->m_apChildren) FreeTree(quantiser, child);
  GfxEngineFreeListFree(quantiser->m_pNodes, node);
}

std::uint32_t KeyOf(const GfxQuantiser* quantiser, const std::uint8_t* colour) {
  // The root's digit sits in the lowest four bits. A red of 128 is position 32, whose spread is 1;
  // shifted by 3 it gives digit 8 at the root.
  const std::uint32_t* spread = quantiser->m_au32Spread;
  return spread[colour[0] >> 2] << 3 | spread[colour[1] >> 2] << 2 | spread[colour[2] >> 2] << 1 |
         spread[colour[3] >> 2];
}

bool AddColour(GfxQuantiser* quantiser, const std::uint8_t* colour, float weight) {
  const std::uint32_t key = KeyOf(quantiser, colour);
  GfxQuantiserNode* node = quantiser->m_pRoot;
  for (std::int32_t k = 0; k < kTreeDepth; ++k) {
    // A reference into the parent, so the assignment below links the new node into the tree. If
    // allocation fails, the nodes already made stay linked and FreeTree still finds them.
    GfxQuantiserNode*& child = node->m_apChildren[(key >> (4 * k)) & 0xF];
    if (child == nullptr && (child = NewNode(quantiser)) == nullptr) return false;
    node = child;
  }
  Stats& stats = node->m_Stats;
  stats.m_fWeight += weight;
  float squares = 0.0f;
  for (int c = 0; c < 4; ++c) {
    // The six high bits are the same for every colour in this leaf, so only the low two are summed
    // here, which keeps the floats small and precise; Prepare adds the rest.
    const float low = static_cast<float>(colour[c] & 3) / 255.0f * kScale[c];
    stats.m_afSum[c] += weight * low;
    squares += low * low;
  }
  stats.m_fVariance += weight * squares;
  return true;
}

// Turns leaf sums of squares into variances and full sums, and gives every
// inner node the merge of its children.
void Prepare(GfxQuantiserNode* node, const NodePlace& place) {
  Stats& stats = node->m_Stats;
  if (place.m_i32Depth == kTreeDepth) {
    if (stats.m_fWeight <= 0.0f) return;
    float squaredSums = 0.0f;
    for (int c = 0; c < 4; ++c) squaredSums += stats.m_afSum[c] * stats.m_afSum[c];
    // Sum of squares less the squared sum over the weight: lows 0 and 2 of weight 1, unscaled,
    // give 4 - 4 / 2 = 2. Low bits suffice because a shift shared by all colours leaves the
    // variance unchanged.
    stats.m_fVariance = std::max(stats.m_fVariance - squaredSums / stats.m_fWeight, 0.0f);
    // Has to follow the variance step, which needs the low-bit sums. A second run would add the
    // high bits again, so a tree is prepared only once. A green of 203 is prefix 50, giving 200,
    // plus low bits 3.
    for (int c = 0; c < 4; ++c)
      stats.m_afSum[c] +=
          stats.m_fWeight * (static_cast<float>(place.m_ai32Prefix[c] << 2) / 255.0f * kScale[c]);
    return;
  }
  Stats merged{};
  for (std::int32_t digit = 0; digit < 16; ++digit) {
    GfxQuantiserNode* child = node->m_apChildren[digit];
    if (child == nullptr) continue;
    Prepare(child, place.Child(digit));
    merged = Merge(merged, child->m_Stats);
  }
  stats = merged;
}

std::int32_t CountLeaves(const GfxQuantiserNode* node, std::int32_t depth) {
  if (depth == kTreeDepth) return 1;
  std::int32_t count = 0;
  for (const GfxQuantiserNode* child : node->m_apChildren)
    if (child != nullptr) count += CountLeaves(child, depth + 1);
  return count;
}

void NumberLeaves(GfxQuantiserNode* node, std::int32_t depth, std::int32_t* next, std::uint8_t* palette) {
  if (depth == kTreeDepth) {
    node->m_i32Index = *next;
    MeanColour(node->m_Stats, palette + 4 * *next);
    ++*next;
    return;
  }
  for (GfxQuantiserNode* child : node->m_apChildren)
    if (child != nullptr) NumberLeaves(child, depth + 1, next, palette);
}

// Merge of every leaf inside the box; with index >= 0 those leaves also take
// that palette index.
Stats Gather(GfxQuantiserNode* node, const NodePlace& place, const Box& box, std::int32_t index) {
  if (Outside(place, box)) return Stats{};
  if (place.m_i32Depth == kTreeDepth) {
    if (index >= 0) node->m_i32Index = index;
    return node->m_Stats;
  }
  // A node wholly inside already holds the merge of its leaves, which keeps the many measuring
  // calls of SearchCut cheap. When stamping an index the walk has to go on down to every leaf.
  if (index < 0 && Inside(place, box)) return node->m_Stats;
  Stats merged{};
  for (std::int32_t digit = 0; digit < 16; ++digit) {
    GfxQuantiserNode* child = node->m_apChildren[digit];
    if (child != nullptr) merged = Merge(merged, Gather(child, place.Child(digit), box, index));
  }
  return merged;
}

Stats BoxStats(GfxQuantiser* quantiser, const Box& box) { return Gather(quantiser->m_pRoot, NodePlace{}, box, -1); }

// Bisection for the cut of one channel; answers the best cost found (the
// box's own variance when no cut beats it) and its cut (-1 for none).
float SearchCut(GfxQuantiser* quantiser, const Box& box, int channel, std::int32_t* cut) {
  float best = box.m_Stats.m_fVariance;
  *cut = -1;
  std::int32_t low = box.m_ai32Low[channel];
  std::int32_t high = box.m_ai32High[channel];
  while (high - low > 1) {
    // Strictly between low and high, so neither part of the box has zero width. A full range of 64
    // positions takes six probes.
    const std::int32_t middle = (low + high) / 2;
    Box lowerBox = box;
    lowerBox.m_ai32High[channel] = middle;
    const Stats lower = BoxStats(quantiser, lowerBox);
    const Stats upper = Subtract(box.m_Stats, lower);
    // An empty part means that middle lies outside the occupied range and separates nothing; the
    // search moves towards the colours.
    if (lower.m_fWeight <= 0.0f) {
      low = middle;
      continue;
    }
    if (upper.m_fWeight <= 0.0f) {
      high = middle;
      continue;
    }
    const float cost = lower.m_fVariance + upper.m_fVariance;
    if (cost < best) {
      best = cost;
      *cut = middle;
    }
    // Moves towards the part with the greater variance to even the two out. That is a heuristic,
    // so the best cut seen is kept rather than the last.
    if (lower.m_fVariance < upper.m_fVariance)
      low = middle;
    else
      high = middle;
  }
  return best;
}

// Cuts boxes until count exist or none has variance left; answers how many.
std::int32_t CutBoxes(GfxQuantiser* quantiser, Box* boxes, std::int32_t count) {
  Box& whole = boxes[0];
  for (int c = 0; c < 4; ++c) {
    whole.m_ai32Low[c] = 0;
    whole.m_ai32High[c] = kPositions;
  }
  whole.m_Stats = BoxStats(quantiser, whole);
  std::int32_t made = 1;
  while (made < count) {
    std::int32_t chosen = -1;
    float greatest = 0.0f;
    for (std::int32_t i = 0; i < made; ++i) {
      if (boxes[i].m_Stats.m_fVariance > greatest) {
        greatest = boxes[i].m_Stats.m_fVariance;
        chosen = i;
      }
    }
    if (chosen < 0) break;
    Box& box = boxes[chosen];
    float bestCost = box.m_Stats.m_fVariance;
    int bestChannel = -1;
    std::int32_t bestCut = -1;
    for (int c = 0; c < 4; ++c) {
      std::int32_t cut = -1;
      const float cost = SearchCut(quantiser, box, c, &cut);
      if (cut >= 0 && cost < bestCost) {
        bestCost = cost;
        bestChannel = c;
        bestCut = cut;
      }
    }
    // No channel offers a gain. Clearing the variance keeps this box from being chosen again,
    // which would loop for ever; its mean is unaffected because MeanColour reads only weight and
    // sums.
    if (bestChannel < 0) {
      box.m_Stats.m_fVariance = 0.0f;
      continue;
    }
    // The loop condition leaves room for this entry. The copy has to come before either edge
    // moves, since both halves start from the uncut box.
    Box& upper = boxes[made++];
    upper = box;
    box.m_ai32High[bestChannel] = bestCut;
    upper.m_ai32Low[bestChannel] = bestCut;
    box.m_Stats = BoxStats(quantiser, box);
    upper.m_Stats = BoxStats(quantiser, upper);
  }
  return made;
}

// Child to follow for a colour whose own path leaves the tree: the existing
// child whose digit differs in the fewest channel bits (lowest digit first).
GfxQuantiserNode* NearestChild(const GfxQuantiserNode* node, std::uint32_t digit) {
  GfxQuantiserNode* nearest = nullptr;
  // Four channel bits can differ at most, so 5 lets the first existing child in. For digit 5 with
  // children 4 and 7, both one bit away, 4 wins.
  int fewest = 5;
  for (std::uint32_t d = 0; d < 16; ++d) {
    GfxQuantiserNode* child = node->m_apChildren[d];
    if (child == nullptr) continue;
    const int differing = std::popcount(d ^ digit);
    if (differing < fewest) {
      fewest = differing;
      nearest = child;
    }
  }
  return nearest;
}

std::uint8_t IndexOf(const GfxQuantiser* quantiser, const std::uint8_t* colour) {
  const std::uint32_t key = KeyOf(quantiser, colour);
  const GfxQuantiserNode* node = quantiser->m_pRoot;
  for (std::int32_t k = 0; k < kTreeDepth; ++k) {
    const std::uint32_t digit = (key >> (4 * k)) & 0xF;
    const GfxQuantiserNode* child = node->m_apChildren[digit];
    if (child == nullptr) child = NearestChild(node, digit);
    if (child == nullptr) return 0;  // empty tree
    node = child;
  }
  // The index is one byte, so a palette used for mapping holds at most 256 entries.
  return static_cast<std::uint8_t>(node->m_i32Index);
}

// Calls visit(colour, x, y) for every pixel of a 4-, 8- or 32-bit image;
// false for other depths or missing pixels.
template <class Visit>
bool ForEachColour(const GfxImage* image, Visit visit) {
  if (image == nullptr || image->m_pPixels == nullptr) return false;
  const bool indexed = image->m_i32Depth == 4 || image->m_i32Depth == 8;
  if (!indexed && image->m_i32Depth != 32) return false;
  if (indexed && image->m_pPalette == nullptr) return false;
  const std::uint32_t mask = gfx::detail::ImageIndexMask(image->m_i32Depth);
  for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
    const std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride;
    for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
      // Indexed rows hold one index per byte, for 4-bit images too, and each palette entry is four
      // bytes.
      const std::uint8_t* colour = indexed ? image->m_pPalette + 4 * (row[x] & mask) : row + 4 * x;
      // A visitor that stops early still yields true; GfxQuantiserAddImage learns of the stop
      // through its own flag.
      if (!visit(colour, x, y)) return true;
    }
  }
  return true;
}

}  // namespace

namespace gfx::detail {

std::int32_t QuantiserModuleDataSize() { return static_cast<std::int32_t>(sizeof(GfxFreeList*)); }

void* QuantiserModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto** list = GfxPluginData<GfxFreeList*>(object, offset);
  *list = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxQuantiserNode)), 16, 0, 0, nullptr,
                                        kQuantHint);
  // Null reports failure to the plugin registry. The count rises only after this test, so opens
  // and closes balance.
  if (*list == nullptr) return nullptr;
  ++g_i32ModuleOpens;
  return object;
}

void* QuantiserModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto** list = GfxPluginData<GfxFreeList*>(object, offset);
  GfxFreeListDestroy(*list);
  *list = nullptr;
  --g_i32ModuleOpens;
  return object;
}

std::int32_t QuantiserModuleOpenCount() { return g_i32ModuleOpens; }

}  // namespace gfx::detail

bool GfxQuantiserOpen(GfxQuantiser* quantiser) {
  if (quantiser == nullptr) return false;
  for (std::uint32_t value = 0; value < 64; ++value) {
    std::uint32_t spread = 0;
    // Mirrors the bits so that the top one lands in digit 0: 32 becomes 1, and 1 becomes 1 << 20.
    for (std::uint32_t j = 0; j < 6; ++j)
      if ((value >> j) & 1u) spread |= 1u << (4 * (5 - j));
    quantiser->m_au32Spread[value] = spread;
  }
  quantiser->m_pRoot = nullptr;
  quantiser->m_pNodes = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(GfxQuantiserNode)), kNodesPerBlock, 0,
                                          kHintQuantiser);
  if (quantiser->m_pNodes == nullptr) {
    QuantFail(kGfxErrorOutOfMemory);
    return false;
  }
  quantiser->m_pRoot = NewNode(quantiser);
  if (quantiser->m_pRoot == nullptr) {
    GfxFreeListDestroy(quantiser->m_pNodes);
    quantiser->m_pNodes = nullptr;
    QuantFail(kGfxErrorOutOfMemory);
    return false;
  }
  return true;
}

GfxQuantiser* GfxQuantiserAddImage(GfxQuantiser* quantiser, const GfxImage* image, float weight) {
  if (quantiser == nullptr || quantiser->m_pRoot == nullptr) return nullptr;
  bool added = true;
  ForEachColour(image, [&](const std::uint8_t* colour, std::int32_t, std::int32_t) {
    added = AddColour(quantiser, colour, weight);
    return added;
  });
  if (!added) {
    QuantFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  return quantiser;
}

std::int32_t GfxQuantiserMakePalette(std::uint8_t* palette, std::int32_t count, GfxQuantiser* quantiser) {
  if (palette == nullptr || count < 1 || quantiser == nullptr || quantiser->m_pRoot == nullptr) return 0;
  // Entries past the last leaf or box keep this zero, even though count is answered after cutting.
  std::memset(palette, 0, 4 * static_cast<std::size_t>(count));
  Prepare(quantiser->m_pRoot, NodePlace{});
  const std::int32_t leaves = CountLeaves(quantiser->m_pRoot, 0);
  // With enough room each leaf becomes an entry, so colours merge only where they share the top
  // six bits in all four channels.
  if (leaves <= count) {
    std::int32_t next = 0;
    NumberLeaves(quantiser->m_pRoot, 0, &next, palette);
    return leaves;
  }
  auto* boxes = static_cast<Box*>(GfxMalloc(sizeof(Box) * static_cast<std::size_t>(count), kHintQuantiser));
  if (boxes == nullptr) {
    QuantFail(kGfxErrorOutOfMemory);
    return 0;
  }
  const std::int32_t made = CutBoxes(quantiser, boxes, count);
  for (std::int32_t i = 0; i < made; ++i) {
    // The boxes divide the whole position space without overlap, so this pass gives every leaf
    // exactly one index.
    Gather(quantiser->m_pRoot, NodePlace{}, boxes[i], i);
    MeanColour(boxes[i].m_Stats, palette + 4 * i);
  }
  GfxFree(boxes);
  return count;
}

GfxQuantiser* GfxQuantiserMapImage(std::uint8_t* destination, std::int32_t destinationStride, std::int32_t,
                                   std::int32_t, GfxQuantiser* quantiser, const GfxImage* source) {
  if (destination == nullptr || quantiser == nullptr || quantiser->m_pRoot == nullptr) return nullptr;
  const bool mapped = ForEachColour(source, [&](const std::uint8_t* colour, std::int32_t x, std::int32_t y) {
    destination[static_cast<std::size_t>(y) * static_cast<std::size_t>(destinationStride) + x] =
        IndexOf(quantiser, colour);
    return true;
  });
  return mapped ? quantiser : nullptr;
}

void GfxQuantiserClose(GfxQuantiser* quantiser) {
  if (quantiser == nullptr) return;
  // Nodes go back first, as the list that owns them is destroyed next.
  FreeTree(quantiser, quantiser->m_pRoot);
  quantiser->m_pRoot = nullptr;
  GfxFreeListDestroy(quantiser->m_pNodes);
  quantiser->m_pNodes = nullptr;
}
