#pragma once
// Index-list helpers of the Direct3D 9 instancing: index range, triangle
// sorting and triangle-strip to triangle-list conversion. Indices are the
// 16-bit values of the device's index buffers.

#include <cstdint>

// The list-sort setting: 1 (the default) lets GfxSortTriangleList sort, any
// other value leaves lists as they are. Set before instancing starts; not
// synchronised.
void GfxSetListSortSetting(std::int32_t setting);
std::int32_t GfxGetListSortSetting();

// Lowest index and highest - lowest + 1; 0 and 0 for no indices.
void GfxIndexRange(const std::uint16_t* indices, std::uint32_t count, std::uint32_t* range,
                   std::uint32_t* lowest);

// Orders two triangles (three indices each) by their smallest, then middle,
// then largest index; < 0, 0 or > 0 like a qsort comparator.
std::int32_t GfxTriangleCompare(const std::uint16_t* a, const std::uint16_t* b);

// Sorts the count / 3 triangles in place with GfxTriangleCompare when the
// list-sort setting is 1. Trailing indices that form no triangle stay put.
void GfxSortTriangleList(std::uint16_t* indices, std::uint32_t count);

// Writes one triangle per non-degenerate window of three strip indices, each
// index minus base, odd windows reversed to keep the winding. Stops before a
// triangle that would pass capacity indices. Returns the number of indices
// written.
std::uint32_t GfxStripToTriangleList(std::uint16_t* dest, std::uint32_t capacity, const std::uint16_t* strip,
                                     std::uint32_t count, std::uint32_t base);
