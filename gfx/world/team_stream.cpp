// Chunks of teams and team dictionaries, all little-endian, each inside one
// struct chunk (0x1):
//
// Team (0x1C): {i32 element slots S, i32 players P, f32 far, f32 5/far
// (recomputed)}, then P player records {4 x f32 sphere, i32 flags (bit 0
// active, bit 2 shadow caster), i32 detail level, i32 automatic detail, S x
// i32 element indices (-1 none), a clump chunk (0x10) holding the player's
// frame hierarchy}, then texture-override records {i32 type (0 ends; 1 team
// texture, 2 player texture, 3 player second texture), i32 element, i32
// atomic slot, i32 material, i32 player, a texture chunk (0x6)}.
//
// Dictionary (0x22): {i32 elements E, i32 slots (7, ignored), E x u32 slot
// masks}, then per element {i32 type, per set bit k in increasing order an
// atomic chunk (0x14) and, for rigid elements, the i32 node id of its frame}.
//
// A count or index that does not fit what it names refuses the whole object
// (logged with the chunk and the offset inside its struct); nothing read is
// kept.
#include <cstdint>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kTeamStreamLogCategory = "gfx.team";

constexpr std::uint32_t kTeamHeaderBytes = 16;
constexpr std::uint32_t kPlayerFixedBytes = 28;
constexpr std::uint32_t kOverrideBytes = 20;
constexpr std::uint32_t kDictionaryHeaderBytes = 8;
constexpr std::uint32_t kValidSlotMask = (1u << kGfxTeamElementSlots) - 1;

// A struct payload read front to back, keeping the offset for messages.
class ChunkReader {
 public:
  ChunkReader(GfxStream* stream, std::uint32_t chunk) : m_pStream(stream), m_u32Chunk(chunk) {}

  bool OpenStruct() {
    if (GfxStreamFindChunk(m_pStream, kGfxChunkStruct, &m_u32Size, nullptr) == 0) return Fail("no struct chunk");
    if (!GfxStreamHolds(m_pStream, m_u32Size)) return Fail("struct larger than the stream");
    return true;
  }
  bool Read(void* out, std::uint32_t bytes) {
    if (GfxStreamReadArray(m_pStream, out, bytes) == nullptr) return Fail("short read");
    m_u32Offset += bytes;
    return true;
  }
  bool ReadI32(std::int32_t* out) { return Read(out, sizeof *out); }
  // A child chunk's header; it must be of that type.
  bool ChildHeader(std::uint32_t type, std::uint32_t* size) {
    std::uint32_t found = 0;
    if (GfxStreamReadChunkHeader(m_pStream, &found, size, nullptr, nullptr) == 0) return Fail("short chunk header");
    m_u32Offset += 12;
    if (found != type) return Fail("unexpected chunk type");
    return true;
  }
  // The child read past its header consumed size bytes.
  void Consumed(std::uint32_t size) { m_u32Offset += size; }
  std::uint32_t Remaining() const { return m_u32Offset < m_u32Size ? m_u32Size - m_u32Offset : 0; }
  std::uint32_t Offset() const { return m_u32Offset; }
  void SkipRest() {
    if (Remaining() > 0) GfxStreamSkip(m_pStream, Remaining());
  }
  bool Fail(const char* what) {
    PC_LOG(Warn, kTeamStreamLogCategory, "chunk 0x%X: %s at offset %u of its struct", m_u32Chunk, what, m_u32Offset);
    GfxErrorRecord(kGfxPluginTeam, kGfxErrorShortRead);
    return false;
  }
  GfxStream* Stream() const { return m_pStream; }

 private:
  GfxStream* m_pStream;
  std::uint32_t m_u32Chunk;
  std::uint32_t m_u32Size = 0;
  std::uint32_t m_u32Offset = 0;
};

GfxFrame* FindHierarchyFrame(GfxFrame* frame) {
  if (frame == nullptr) return nullptr;
  if (GfxFrameGetAnimHierarchy(frame) != nullptr) return frame;
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) {
    if (GfxFrame* found = FindHierarchyFrame(child)) return found;
  }
  return nullptr;
}

// The player's frame out of a read clump: the first frame carrying an
// animation hierarchy, else the root. The clump goes without its frames: the
// player's frame stays where it hangs in them (a parent places it), and the
// player owns the whole tree.
GfxFrame* TakePlayerFrame(GfxClump* clump) {
  GfxFrame* root = GfxClumpGetFrame(clump);
  GfxFrame* frame = FindHierarchyFrame(root);
  if (frame == nullptr) frame = root;
  GfxClumpSetFrame(clump, nullptr);
  GfxClumpDestroy(clump);
  if (frame != nullptr) GfxFrameMarkDirty(frame);
  return frame;
}

bool ReadPlayer(ChunkReader& in, GfxTeam* team, GfxTeamPlayer* player, std::int32_t* indices) {
  std::uint8_t fixed[kPlayerFixedBytes];
  if (!in.Read(fixed, sizeof fixed)) return false;
  float sphere[4];
  std::int32_t flags = 0, detail = 0, automatic = 0;
  std::memcpy(sphere, fixed, sizeof sphere);
  std::memcpy(&flags, fixed + 16, 4);
  std::memcpy(&detail, fixed + 20, 4);
  std::memcpy(&automatic, fixed + 24, 4);
  if (detail < 0 || detail >= kGfxTeamDetailLevels) return in.Fail("detail level outside 0..4");
  const std::uint32_t slots = team->m_u32NumSlots;
  if (slots > 0 && !in.Read(indices, slots * 4)) return false;
  const GfxTeamDictionary* dictionary = team->m_pDictionary;
  const std::uint32_t elements = dictionary != nullptr ? dictionary->m_u32NumElements : 0;
  for (std::uint32_t s = 0; s < slots; ++s) {
    if (indices[s] != -1 && (indices[s] < 0 || static_cast<std::uint32_t>(indices[s]) >= elements)) {
      return in.Fail("element index outside the dictionary");
    }
  }
  std::uint32_t clumpSize = 0;
  if (!in.ChildHeader(kGfxChunkClump, &clumpSize)) return false;
  GfxClump* clump = GfxClumpStreamRead(in.Stream());
  if (clump == nullptr) return in.Fail("player clump unreadable");
  in.Consumed(clumpSize);

  std::memcpy(player->m_afSphere, sphere, sizeof sphere);
  if ((flags & kGfxTeamPlayerActive) != 0) GfxTeamPlayerSetActive(player, 1);
  if ((flags & kGfxTeamPlayerShadow) != 0) player->m_u32Flags |= kGfxTeamPlayerShadow;
  player->m_u32DetailLevel = static_cast<std::uint32_t>(detail);
  player->m_u32AutoDetail = static_cast<std::uint32_t>(automatic);
  for (std::uint32_t s = 0; s < slots; ++s) GfxTeamPlayerSetElement(player, s, indices[s]);
  GfxTeamPlayerSetFrame(player, TakePlayerFrame(clump));
  return true;
}

// One texture-override record after its five words; false refuses the team.
bool ReadOverride(ChunkReader& in, GfxTeam* team, const std::int32_t* words) {
  const std::int32_t type = words[0], element = words[1], slot = words[2], material = words[3], player = words[4];
  if (type < 1 || type > 3) return in.Fail("texture record of unknown type");
  const GfxTeamDictionary* dictionary = team->m_pDictionary;
  if (dictionary == nullptr || element < 0 || static_cast<std::uint32_t>(element) >= dictionary->m_u32NumElements) {
    return in.Fail("texture record names no element of the dictionary");
  }
  if (slot < 0 || slot >= kGfxTeamElementSlots) return in.Fail("texture record names an atomic slot outside 0..6");
  const GfxAtomic* atomic = dictionary->m_pElements[element].m_apAtomics[slot];
  const GfxGeometry* geometry = atomic != nullptr ? atomic->m_pGeometry : nullptr;
  if (geometry == nullptr || material < 0 || material >= geometry->m_MatList.m_i32NumMaterials) {
    return in.Fail("texture record names no material of the element's atomic");
  }
  if (player < 0 || static_cast<std::uint32_t>(player) >= team->m_u32NumPlayers) {
    return in.Fail("texture record names no player");
  }
  std::uint32_t size = 0;
  if (!in.ChildHeader(kGfxChunkTexture, &size)) return false;
  GfxTexture* texture = GfxTextureStreamRead(in.Stream());
  in.Consumed(size);
  if (texture == nullptr) {
    PC_LOG(Info, kTeamStreamLogCategory, "chunk 0x1C: texture of an override record not found; record skipped");
    return true;
  }
  GfxMaterial* target = geometry->m_MatList.m_ppMaterials[material];
  GfxTeamMaterialRecord* record = GfxTeamMaterialFindOrAddRecord(target, team);
  if (record == nullptr) {
    GfxTextureRelease(texture);
    return in.Fail("no memory for the material's team record");
  }
  GfxTexture** slotOf = nullptr;
  if (type == 1) {
    slotOf = &record->m_pTeamTexture;
  } else if (type == 2) {
    slotOf = &record->m_ppTextures[player];
  } else if (record->m_u32NumEntries == 2 * team->m_u32NumPlayers) {
    slotOf = &record->m_ppTextures[record->m_u32NumEntries - 1 - static_cast<std::uint32_t>(player)];
  } else {
    GfxTextureRelease(texture);
    return in.Fail("second texture for a material without a dual effect");
  }
  if (*slotOf != nullptr) GfxTextureRelease(*slotOf);
  *slotOf = texture;
  return true;
}

}  // namespace

GfxTeam* GfxTeamStreamRead(GfxStream* stream, GfxTeamDictionary* dictionary) {
  ChunkReader in(stream, kGfxChunkTeam);
  if (!in.OpenStruct()) return nullptr;
  std::uint8_t header[kTeamHeaderBytes];
  if (!in.Read(header, sizeof header)) return nullptr;
  std::int32_t slots = 0, players = 0;
  float far = 0.0f;
  std::memcpy(&slots, header, 4);
  std::memcpy(&players, header + 4, 4);
  std::memcpy(&far, header + 8, 4);
  if (slots < 0 || players < 0) {
    in.Fail("negative slot or player count");
    return nullptr;
  }
  const std::uint64_t least =
      static_cast<std::uint64_t>(players) * (kPlayerFixedBytes + 4ull * static_cast<std::uint64_t>(slots) + 12);
  if (least > in.Remaining()) {
    in.Fail("player records larger than the chunk");
    return nullptr;
  }
  GfxTeam* team = GfxTeamCreate(players, slots);
  if (team == nullptr) return nullptr;
  auto* indices = static_cast<std::int32_t*>(GfxMalloc((slots > 0 ? slots : 1) * sizeof(std::int32_t), kGfxTeamScratchHint));
  bool ok = indices != nullptr && (dictionary == nullptr || GfxTeamSetDictionary(team, dictionary) != nullptr);
  GfxTeamSetFarDistance(team, far);
  for (std::int32_t p = 0; ok && p < players; ++p) ok = ReadPlayer(in, team, &team->m_pPlayers[p], indices);
  while (ok) {
    std::int32_t words[5];
    if (!in.Read(words, kOverrideBytes)) {
      ok = false;
    } else if (words[0] == 0) {
      break;
    } else {
      ok = ReadOverride(in, team, words);
    }
  }
  if (indices != nullptr) GfxFree(indices);
  if (!ok) {
    GfxTeamDestroy(team);  // gives the dictionary's element users back
    return nullptr;
  }
  in.SkipRest();
  return team;
}

GfxTeamDictionary* GfxTeamDictionaryStreamRead(GfxStream* stream) {
  ChunkReader in(stream, kGfxChunkTeamDictionary);
  if (!in.OpenStruct()) return nullptr;
  std::int32_t header[2];
  if (!in.Read(header, kDictionaryHeaderBytes)) return nullptr;
  const std::int32_t count = header[0];
  // Every element takes its mask and its type word.
  if (count < 0 || 8ull * static_cast<std::uint64_t>(count) > in.Remaining()) {
    in.Fail("element count does not fit the chunk");
    return nullptr;
  }
  auto* masks = static_cast<std::uint32_t*>(GfxMalloc((count > 0 ? count : 1) * sizeof(std::uint32_t), kGfxTeamScratchHint));
  if (masks == nullptr) {
    GfxErrorRecord(kGfxPluginTeam, kGfxErrorOutOfMemory);
    return nullptr;
  }
  bool ok = count == 0 || in.Read(masks, static_cast<std::uint32_t>(count) * 4);
  for (std::int32_t e = 0; ok && e < count; ++e) {
    if ((masks[e] & ~kValidSlotMask) != 0) ok = in.Fail("slot mask with bits at 7 or above");
  }
  GfxTeamDictionary* dictionary = ok ? GfxTeamDictionaryCreate(count) : nullptr;
  ok = ok && dictionary != nullptr;
  for (std::int32_t e = 0; ok && e < count; ++e) {
    std::int32_t type = 0;
    if (!in.ReadI32(&type)) {
      ok = false;
      break;
    }
    if (type != kGfxTeamElementRigid && type != kGfxTeamElementSkinned) {
      ok = in.Fail("element type other than 1 or 2");
      break;
    }
    for (std::uint32_t k = 0; ok && k < static_cast<std::uint32_t>(kGfxTeamElementSlots); ++k) {
      if ((masks[e] & (1u << k)) == 0) continue;
      std::uint32_t size = 0;
      if (!in.ChildHeader(kGfxChunkAtomic, &size)) {
        ok = false;
        break;
      }
      GfxAtomic* atomic = GfxAtomicStreamRead(stream);
      if (atomic == nullptr) {
        ok = in.Fail("element atomic unreadable");
        break;
      }
      in.Consumed(size);
      GfxFrame* frame = nullptr;
      if (type == kGfxTeamElementRigid) {
        std::int32_t id = 0;
        frame = in.ReadI32(&id) ? GfxFrameCreate() : nullptr;
        if (frame != nullptr) {
          GfxFrameSetAnimNodeId(frame, id);
          GfxAtomicSetFrame(atomic, frame);
        }
        ok = frame != nullptr;
      }
      ok = ok && GfxTeamDictionarySetElementAtomic(dictionary, atomic, static_cast<std::uint32_t>(type), k,
                                                   static_cast<std::uint32_t>(e)) != nullptr;
      if (frame != nullptr) GfxAtomicSetFrame(atomic, nullptr);
      GfxAtomicDestroy(atomic);
      if (frame != nullptr) GfxFrameDestroy(frame);
    }
  }
  GfxFree(masks);
  if (!ok) {
    if (dictionary != nullptr) GfxTeamDictionaryDestroy(dictionary);
    return nullptr;
  }
  in.SkipRest();
  return dictionary;
}
