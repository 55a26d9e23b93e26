#pragma once
// Writer of team chunks (0x1C) and team dictionary chunks (0x22) from graphics
// engine objects: the atomics, clumps and texture names are written by the
// engine's own writers and framed here. Used by the team tests and the sample
// game's crowd. The graphics engine must be started.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct GfxAtomic;
struct GfxClump;
struct GfxStream;

namespace teamw {

using Bytes = std::vector<std::uint8_t>;

// What an engine writer puts into a memory stream; empty when the writer or
// the stream fails.
Bytes Captured(const std::function<bool(GfxStream*)>& write);

struct Element {
  std::int32_t m_i32Type = 2;                 // 1 rigid, 2 skinned; written as it is
  GfxAtomic* m_apAtomics[7] = {};              // null: slot empty
  std::int32_t m_i32NodeId = -1;              // rigid: the node id written after each atomic
  std::uint32_t m_u32ExtraMaskBits = 0;        // ORed into the slot mask (malformed masks)
};

struct Player {
  float m_afSphere[4] = {0, 0, 0, 1};
  std::int32_t m_i32Flags = 0;
  std::int32_t m_i32Detail = 0;
  std::int32_t m_i32AutoDetail = 0;
  std::vector<std::int32_t> m_Elements;  // the team's slot count of indices
  GfxClump* m_pClump = nullptr;          // the player's frame hierarchy
};

struct TextureOverride {
  std::int32_t m_ai32Words[5] = {};  // type, element, atomic slot, material, player
  std::string m_Name;               // texture chunk naming this texture
};

struct Team {
  std::int32_t m_i32Slots = 1;
  static constexpr std::int32_t kRecordCount = INT32_MIN;
  std::int32_t m_i32Players = kRecordCount;  // the count written; by default the number of records
  float m_fFar = 50.0f;
  std::vector<Player> m_Players;
  std::vector<TextureOverride> m_Overrides;
};

// Whole chunks (header included); empty when an engine writer failed.
Bytes DictionaryChunk(const std::vector<Element>& elements);
Bytes TeamChunk(const Team& team);
// A texture chunk (0x6) naming a texture, without extensions.
Bytes TextureChunk(const std::string& name);

}  // namespace teamw
