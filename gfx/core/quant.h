#pragma once
// Palette quantiser: reduces the colours of one or more images to a palette
// of at most N entries (16 or 256 for the engine's callers) and maps images
// onto it.
//
// Colours are sorted into a tree of depth 6 keyed by the top six bits of R,
// G, B and A: the child digit at depth k is R bit (7 - k) * 8 + G bit (7 - k)
// * 4 + B bit (7 - k) * 2 + A bit (7 - k). Each leaf keeps the weighted
// statistics of its colours (weight, channel sums, sum of squares) on a scale
// where the channels count R 0.5093697, G 1, B 0.19420783, A 1. When the
// leaves do not fit in the palette, boxes of six-bit positions are cut by
// variance until N exist.
//
// Use: Open, AddImage for every image, MakePalette once, MapImage for every
// image added, Close. Each quantiser owns its nodes (a free list of its own).
// Main thread only.

#include <cstdint>

struct GfxFreeList;
struct GfxImage;
struct GfxQuantiserNode;

struct GfxQuantiser {
  GfxQuantiserNode* m_pRoot;
  GfxFreeList* m_pNodes;
  std::uint32_t m_au32Spread[64];  // bit j of a six-bit value moved to bit 4 * (5 - j)
};

bool GfxQuantiserOpen(GfxQuantiser* quantiser);
// Pixels of a 4-, 8- (through the palette) or 32-bit image, each with the
// weight; other depths add nothing. Null when a node could not be allocated
// (out of memory recorded; the colours added so far stay).
GfxQuantiser* GfxQuantiserAddImage(GfxQuantiser* quantiser, const GfxImage* image, float weight);
// Fills count palette entries (R, G, B, A; cleared first) and gives every leaf
// its index. Answers the number of leaves when they fit, else count; 0 when
// nothing was added or the boxes could not be allocated.
std::int32_t GfxQuantiserMakePalette(std::uint8_t* palette, std::int32_t count, GfxQuantiser* quantiser);
// One index byte per pixel of source, rows destinationStride bytes apart.
// destinationDepth and reserved are not used by the mapping itself. A colour
// that was never added maps to the leaf nearest along its path.
GfxQuantiser* GfxQuantiserMapImage(std::uint8_t* destination, std::int32_t destinationStride,
                                   std::int32_t destinationDepth, std::int32_t reserved, GfxQuantiser* quantiser,
                                   const GfxImage* source);
void GfxQuantiserClose(GfxQuantiser* quantiser);
