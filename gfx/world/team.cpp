/*
 * Draws groups of players who share one dictionary of skinned and rigid elements, element by
 * element rather than player by player. Changes to players' elements, active state or frames mark
 * the affected draw lists stale; GfxTeamUnlock rebuilds stale lists, and GfxTeamRender picks
 * detail levels, sets visibility and walks the valid ones. During the walk a shared atomic is lent
 * to one player after another, with that player's frame or bone matrix and a colour from a
 * per-material record. Pipelines come from engine-wide tables filled at the first engine open, so
 * elements get their atomics after it. A dictionary is not owned by its teams and must outlive
 * their use of it.
 */
#include "gfx/world/team.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/float_convert.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/skin.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kTeamLogCategory = "gfx.team";

struct TeamEngineData {
  // Head of a ring of teams linked through their m_InEngine; it lives in the engine object's
  // plugin block, so it exists only between open and close.
  GfxLink m_Teams;
  std::int32_t m_i32NumTeams;
};

// Engine-wide: the table of pipelines the dictionaries' atomics use, which
// entry each use took, and the numbered list the rights callback serves.
// All under the world-layer lock.
struct TeamGlobals {
  // Both offsets stay -1 until GfxTeamPluginAttach succeeds in registering that part; the
  // accessors test for a negative value before touching plugin data.
  std::int32_t m_i32EngineOffset = -1;
  std::int32_t m_i32MaterialOffset = -1;
  // Nested opens share the tables: the first open fills them and the close that brings this back
  // to 0 clears them.
  std::int32_t m_i32OpenCount = 0;
  GfxPipeline* m_apTable[kGfxTeamPipelineTableSize] = {};
  // Index into m_apTable for each use, -1 when the use got no entry; one initialiser per use, so a
  // change of kGfxTeamUseCount has to be matched here.
  std::int32_t m_ai32UseEntry[kGfxTeamUseCount] = {-1, -1, -1, -1, -1, -1};
  GfxPipeline* m_apRights[kGfxTeamUseCount] = {};  // numbers 1..6
  // Keeps the missing-bone warning to a single log line, as a stale node id would otherwise be
  // reported at each list rebuild.
  bool m_bMissingBoneLogged = false;
};

TeamGlobals g_Team;

// Null while the plugin is unregistered or the engine is closed. Callers treat that as "no engine
// list": teams can still be created and destroyed then, but are not linked or counted.
TeamEngineData* TeamEngine() {
  if (g_Team.m_i32EngineOffset < 0 || g_Team.m_i32OpenCount == 0) return nullptr;
  return GfxEngineModuleData<TeamEngineData>(g_Team.m_i32EngineOffset);
}

void TeamOutOfMemory() { GfxErrorRecord(kGfxPluginTeam, kGfxErrorOutOfMemory); }

// Rounds up by adding alignment - 1 and clearing the low bits, which works only for a power of
// two: 20 with alignment 16 gives 35, then 32.
std::size_t AlignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Pipelines of the six uses, in the order the table is filled.
GfxPipeline* TeamUsePipeline(std::int32_t use) {
  // The default branch covers plain rigid elements and the two extra uses. A getter may answer
  // null when its plugin has no pipeline; the use then simply gets no table entry.
  switch (use) {
    case kGfxTeamUseSkinned:
    case kGfxTeamUseSkinnedEffect:
      return GfxSkinGetPipeline(kGfxSkinPipelineMatFx);
    case kGfxTeamUseRigidEffect:
      return GfxMaterialEffectsGetPipeline(1);
    default:
      return GfxAtomicGetDefaultPipeline();
  }
}

// The skin and material-effects pipelines are fetched here, so they have to exist by the time this
// open callback runs; one that is still null stays unavailable to teams until the engine is closed
// and opened again.
void* TeamEngineOpen(void* object, std::int32_t offset, std::int32_t) {
  GfxWorldLayerLock lock;
  auto* data = GfxPluginData<TeamEngineData>(object, offset);
  GfxLinkInitHead(&data->m_Teams);
  data->m_i32NumTeams = 0;
  if (g_Team.m_i32OpenCount++ == 0) {
    for (std::int32_t use = 0; use < kGfxTeamUseCount; ++use) {
      // GfxTeamPipelineTableAdd takes the world-layer lock again while this function holds it, so
      // the lock has to allow nesting in one thread.
      g_Team.m_ai32UseEntry[use] = GfxTeamPipelineTableAdd(TeamUsePipeline(use));
    }
    GfxPipeline* atomicDefault = GfxAtomicGetDefaultPipeline();
    GfxPipeline* skinEffects = GfxSkinGetPipeline(kGfxSkinPipelineMatFx);
    // Position i serves rights number i + 1: number 2 finds the skin effects pipeline at index 1
    // and number 3 the material-effects one at index 2. Reordering this array changes what a
    // number means to GfxTeamGetRightsPipeline.
    GfxPipeline* rights[kGfxTeamUseCount] = {atomicDefault, skinEffects, GfxMaterialEffectsGetPipeline(1),
                                             skinEffects, atomicDefault, atomicDefault};
    std::memcpy(g_Team.m_apRights, rights, sizeof rights);
  }
  return object;
}

void* TeamEngineClose(void* object, std::int32_t, std::int32_t) {
  GfxWorldLayerLock lock;
  // The test for a positive count keeps an unmatched close from driving it below zero. The
  // pipelines are only forgotten here, not destroyed; they belong to the plugins that made them.
  if (g_Team.m_i32OpenCount > 0 && --g_Team.m_i32OpenCount == 0) {
    for (GfxPipeline*& entry : g_Team.m_apTable) entry = nullptr;
    for (std::int32_t& entry : g_Team.m_ai32UseEntry) entry = -1;
    for (GfxPipeline*& entry : g_Team.m_apRights) entry = nullptr;
  }
  return object;
}

// Does not check the offset, so callers must know that the material part is registered; the public
// record functions test it first.
GfxTeamMaterialExtension* TeamMaterialData(const GfxMaterial* material) {
  return GfxPluginData<GfxTeamMaterialExtension>(const_cast<GfxMaterial*>(material), g_Team.m_i32MaterialOffset);
}

// Starts the material with no records and a null array, the state from which the destructor and
// TeamMaterialAppend can work without a special case.
void* TeamMaterialConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxTeamMaterialExtension>(object, offset) = GfxTeamMaterialExtension{0, nullptr};
  return object;
}

// Also cleans up a half-built record: TeamRecordInit sets the entry count only after both
// allocations succeed, so on failure the release loop runs zero times. The final reset leaves no
// pointer that a second call could free again.
void TeamRecordFree(GfxTeamMaterialRecord* record) {
  if (record->m_pTeamTexture != nullptr) GfxTextureRelease(record->m_pTeamTexture);
  if (record->m_ppTextures != nullptr) {
    for (std::uint32_t i = 0; i < record->m_u32NumEntries; ++i) {
      if (record->m_ppTextures[i] != nullptr) GfxTextureRelease(record->m_ppTextures[i]);
    }
    GfxFree(record->m_ppTextures);
  }
  if (record->m_pColours != nullptr) GfxFree(record->m_pColours);
  *record = GfxTeamMaterialRecord{};
}

// Drops the texture references of each record before the array that holds the records goes; the
// team a record names is not touched.
void* TeamMaterialDestruct(void* object, std::int32_t offset, std::int32_t) {
  auto* data = GfxPluginData<GfxTeamMaterialExtension>(object, offset);
  for (std::uint32_t r = 0; r < data->m_u32NumRecords; ++r) TeamRecordFree(&data->m_pRecords[r]);
  if (data->m_pRecords != nullptr) GfxFree(data->m_pRecords);
  *data = GfxTeamMaterialExtension{0, nullptr};
  return object;
}

// One entry a player, or two with the dual effect: 11 players need 11 or 22. The effect type is
// read when a record is made, and an existing record is not resized if the type changes later.
std::uint32_t TeamMaterialEntries(const GfxMaterial* material, const GfxTeam* team) {
  const bool dual = GfxMaterialEffectsGetType(material) == kGfxMaterialEffectDual;
  return team->m_u32NumPlayers * (dual ? 2u : 1u);
}

// A record with every texture empty and every colour white; false when
// memory runs out (the record is then left empty).
bool TeamRecordInit(GfxTeamMaterialRecord* record, GfxTeam* team, std::uint32_t entries, std::uint32_t players) {
  *record = GfxTeamMaterialRecord{};
  record->m_pTeam = team;
  // At least one element is requested from each allocation, so a null result can only mean that
  // memory ran out, even for a team with no players.
  record->m_ppTextures = static_cast<GfxTexture**>(
      GfxCalloc(entries > 0 ? entries : 1, sizeof(GfxTexture*), kGfxMaterialHint));
  record->m_pColours = static_cast<GfxRGBA*>(GfxMalloc((players > 0 ? players : 1) * sizeof(GfxRGBA), kGfxMaterialHint));
  if (record->m_ppTextures == nullptr || record->m_pColours == nullptr) {
    TeamRecordFree(record);
    TeamOutOfMemory();
    return false;
  }
  // The counts go in last, once both arrays exist, because TeamRecordFree trusts them when it
  // walks the textures.
  record->m_u32NumEntries = entries;
  record->m_u32NumColours = players;
  for (std::uint32_t p = 0; p < players; ++p) record->m_pColours[p] = GfxRGBA{255, 255, 255, 255};
  return true;
}

// Grows the array by exactly one record through a new allocation. Record pointers handed out
// earlier for this material are invalid after a successful call; after a failed one the old array
// and its records are unchanged.
GfxTeamMaterialRecord* TeamMaterialAppend(GfxMaterial* material, GfxTeam* team, std::uint32_t entries,
                                          std::uint32_t players) {
  GfxTeamMaterialExtension* data = TeamMaterialData(material);
  auto* grown = static_cast<GfxTeamMaterialRecord*>(
      GfxMalloc((data->m_u32NumRecords + 1) * sizeof(GfxTeamMaterialRecord), kGfxMaterialHint));
  if (grown == nullptr) {
    TeamOutOfMemory();
    return nullptr;
  }
  GfxTeamMaterialRecord* record = &grown[data->m_u32NumRecords];
  // The new record is completed before the old array is touched, so running out of memory here
  // only costs the unused larger array.
  if (!TeamRecordInit(record, team, entries, players)) {
    GfxFree(grown);
    return nullptr;
  }
  if (data->m_pRecords != nullptr) {
    // A byte copy moves ownership of the textures and arrays to the new block; the old block is
    // then freed without TeamRecordFree, which would release what the moved records still use.
    std::memcpy(grown, data->m_pRecords, data->m_u32NumRecords * sizeof(GfxTeamMaterialRecord));
    GfxFree(data->m_pRecords);
  }
  data->m_pRecords = grown;
  ++data->m_u32NumRecords;
  return record;
}

// The copy takes each record's player textures (a reference each), second
// textures and colours; the team texture stays with the source.
void* TeamMaterialCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  const auto* from = GfxPluginData<const GfxTeamMaterialExtension>(const_cast<void*>(source), offset);
  auto* to = static_cast<GfxMaterial*>(destination);
  for (std::uint32_t r = 0; r < from->m_u32NumRecords; ++r) {
    const GfxTeamMaterialRecord& src = from->m_pRecords[r];
    // The new record names the same team as its source and takes its sizes from the source record,
    // not from the team, so the index loops below fit both.
    GfxTeamMaterialRecord* dst = TeamMaterialAppend(to, src.m_pTeam, src.m_u32NumEntries, src.m_u32NumColours);
    // Records already appended stay with the destination, in a state its destructor can release.
    if (dst == nullptr) return nullptr;
    for (std::uint32_t i = 0; i < src.m_u32NumEntries; ++i) {
      dst->m_ppTextures[i] = src.m_ppTextures[i] != nullptr ? GfxTextureAddRef(src.m_ppTextures[i]) : nullptr;
    }
    const std::uint32_t colours = src.m_u32NumColours < dst->m_u32NumColours ? src.m_u32NumColours : dst->m_u32NumColours;
    std::memcpy(dst->m_pColours, src.m_pColours, colours * sizeof(GfxRGBA));
  }
  return destination;
}

// The extra word is the rights number, 1 to 6. With any other number, or a number whose pipeline
// is null, the atomic keeps the pipeline it had and 0 reports the failure.
std::int32_t TeamAtomicRightsCallback(void* object, std::int32_t, std::int32_t, std::uint32_t extra) {
  GfxPipeline* pipeline = GfxTeamGetRightsPipeline(extra);
  if (pipeline == nullptr) return 0;
  static_cast<GfxAtomic*>(object)->m_pPipeline = pipeline;
  return 1;
}

// Turns a player's stored index into an element. Null covers the empty value -1, a team without a
// dictionary, and an index too large for the present dictionary, which can happen because players
// keep their indices when the dictionary is changed.
GfxTeamElement* TeamElement(const GfxTeam* team, std::int32_t index) {
  GfxTeamDictionary* dictionary = team->m_pDictionary;
  if (dictionary == nullptr || index < 0 || static_cast<std::uint32_t>(index) >= dictionary->m_u32NumElements) {
    return nullptr;
  }
  return &dictionary->m_pElements[index];
}

// The counts sit at the very start of the list block, one per dictionary element, so they come and
// go with the dictionary; null means that no dictionary is set.
std::uint32_t* TeamActiveCounts(const GfxTeam* team) { return static_cast<std::uint32_t*>(team->m_pListBlock); }

// Treats the types as bits, so one call can mark both lists. A stale list is skipped by TeamDraw
// until GfxTeamUnlock rebuilds it, which keeps it from following outdated pointers.
void TeamInvalidate(GfxTeam* team, std::uint32_t types) {
  if ((types & kGfxTeamElementRigid) != 0) team->m_u32RigidValid = 0;
  if ((types & kGfxTeamElementSkinned) != 0) team->m_u32SkinnedValid = 0;
}

// Counts one more (+1) or one fewer (-1) active user of each element the
// player chose; a count never goes below zero.
void TeamCountActive(GfxTeam* team, const GfxTeamPlayer* player, std::int32_t step) {
  std::uint32_t* counts = TeamActiveCounts(team);
  // Works per slot, not per distinct element: a player with the same element in two slots adds 2
  // to its count, matching the two list places the rebuild will fill.
  for (std::uint32_t s = 0; s < team->m_u32NumSlots; ++s) {
    const GfxTeamElement* element = TeamElement(team, player->m_pElements[s]);
    if (element == nullptr) continue;
    if (counts != nullptr) {
      std::uint32_t& count = counts[player->m_pElements[s]];
      if (step > 0) ++count;
      else if (count > 0) --count;
    }
    TeamInvalidate(team, element->m_u32Type);
  }
}

// Layout of the list block for E elements and P x S pairs per list.
struct TeamBlockLayout {
  std::size_t m_RigidEntries, m_RigidPairs, m_SkinnedEntries, m_SkinnedPlayers, m_Size;
};

// Called both when the block is allocated and when lists are rebuilt; the two must agree, so the
// element, player and slot counts may not change in between. Each part starts at the strictest
// alignment: where that is 16, three counts take 12 bytes and the rigid entries begin at byte 16.
TeamBlockLayout TeamLayout(std::size_t elements, std::size_t pairs) {
  TeamBlockLayout layout{};
  std::size_t at = AlignUp(elements * sizeof(std::uint32_t), alignof(std::max_align_t));
  layout.m_RigidEntries = at;
  at = AlignUp(at + elements * sizeof(GfxTeamRigidEntry), alignof(std::max_align_t));
  layout.m_RigidPairs = at;
  at = AlignUp(at + pairs * sizeof(GfxTeamRigidPair), alignof(std::max_align_t));
  layout.m_SkinnedEntries = at;
  at = AlignUp(at + elements * sizeof(GfxTeamSkinnedEntry), alignof(std::max_align_t));
  layout.m_SkinnedPlayers = at;
  // Each active player counts once for a slot at most, so players x slots places are enough for
  // the sum of all the counts in either list.
  layout.m_Size = at + pairs * sizeof(GfxTeamPlayer*);
  return layout;
}

// The matrix a rigid element of the player hangs on: the bone of the
// element's node id in the player's hierarchy, or the player frame's world
// matrix when the frame carries none. Null when the bone is missing.
const GfxMatrix* TeamRigidMatrix(const GfxTeamPlayer* player, const GfxTeamElement& element) {
  GfxFrame* frame = player->m_pFrame;
  if (frame == nullptr) return nullptr;
  GfxAnimHierarchy* hierarchy = GfxFrameGetAnimHierarchy(frame);
  // The address is returned, not a copy, so a list built once follows the frame as it moves
  // without another rebuild.
  if (hierarchy == nullptr) return &frame->m_LTM;
  // The node id comes from the frame of the slot 0 atomic, whichever detail level is drawn later,
  // so slot 0 decides which bone the whole element hangs on.
  GfxAtomic* atomic = element.m_apAtomics[0];
  GfxFrame* atomicFrame = atomic != nullptr ? GfxAtomicGetFrame(atomic) : nullptr;
  const std::int32_t id = atomicFrame != nullptr ? GfxFrameGetAnimNodeId(atomicFrame) : -1;
  const std::int32_t index = GfxAnimHierarchyGetNodeIndex(hierarchy, id);
  GfxMatrix* matrices = GfxAnimHierarchyGetMatrices(hierarchy);
  // Rejects an id the hierarchy does not know as well as a hierarchy with no matrices yet; the
  // caller then leaves this player out of the element's pairs.
  if (index < 0 || index >= hierarchy->m_i32NumNodes || matrices == nullptr) {
    if (!g_Team.m_bMissingBoneLogged) {
      g_Team.m_bMissingBoneLogged = true;
      PC_LOG(Warn, kTeamLogCategory, "team: node id %d of a rigid element is not in a player's hierarchy; skipped",
             id);
    }
    return nullptr;
  }
  return &matrices[index];
}

// Entries for every element of the type with active users, in element
// order, each with room for that many pairs.
template <class Entry>
std::uint32_t TeamMakeEntries(GfxTeam* team, std::uint32_t type, Entry* entries, std::uint32_t* map) {
  const GfxTeamDictionary* dictionary = team->m_pDictionary;
  const std::uint32_t* counts = TeamActiveCounts(team);
  std::uint32_t numEntries = 0;
  for (std::uint32_t e = 0; e < dictionary->m_u32NumElements; ++e) {
    if (dictionary->m_pElements[e].m_u32Type != type || counts[e] == 0) continue;
    // The map leads from element to entry for the fill loops. With counts {2, 0, 3}, all of one
    // type, elements 0 and 2 become entries 0 and 1, so map[0] = 0 and map[2] = 1. Skipped
    // elements keep old map values, so only elements of the type just listed may be looked up.
    map[e] = numEntries;
    entries[numEntries++] = Entry{e, 0, nullptr};
  }
  return numEntries;
}

// Works in two passes: the active counts first cut the pair pool into one run per entry, then the
// players are walked and dropped into the runs. The map belongs to the dictionary and may hold
// another team's values, hence it is refilled before use.
void TeamRebuildRigid(GfxTeam* team, const TeamBlockLayout& layout) {
  auto* base = static_cast<std::uint8_t*>(team->m_pListBlock);
  auto* entries = reinterpret_cast<GfxTeamRigidEntry*>(base + layout.m_RigidEntries);
  auto* pairs = reinterpret_cast<GfxTeamRigidPair*>(base + layout.m_RigidPairs);
  GfxTeamDictionary* dictionary = team->m_pDictionary;
  const std::uint32_t numEntries = TeamMakeEntries(team, kGfxTeamElementRigid, entries, dictionary->m_pListMap);
  const std::uint32_t* counts = TeamActiveCounts(team);
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < numEntries; ++i) {
    // Runs lie back to back: counts of 2 and 3 put the first entry's pairs at 0 and the second's
    // at 2, and leave next at 5.
    entries[i].m_pPairs = pairs + next;
    next += counts[entries[i].m_u32Element];
  }
  for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
    GfxTeamPlayer* player = &team->m_pPlayers[p];
    if ((player->m_u32Flags & kGfxTeamPlayerActive) == 0) continue;
    for (std::uint32_t s = 0; s < team->m_u32NumSlots; ++s) {
      const GfxTeamElement* element = TeamElement(team, player->m_pElements[s]);
      if (element == nullptr || element->m_u32Type != kGfxTeamElementRigid) continue;
      GfxTeamRigidEntry& entry = entries[dictionary->m_pListMap[player->m_pElements[s]]];
      if (entry.m_u32NumPairs >= counts[entry.m_u32Element]) continue;  // counts are the room
      const GfxMatrix* matrix = TeamRigidMatrix(player, *element);
      // A missing matrix leaves the entry shorter than its room; TeamDraw goes by m_u32NumPairs
      // and not by the active count.
      if (matrix == nullptr) continue;
      entry.m_pPairs[entry.m_u32NumPairs++] = GfxTeamRigidPair{matrix, player};
    }
  }
  team->m_pRigid = entries;
  team->m_u32NumRigid = numEntries;
  team->m_u32RigidValid = 1;
}

// Same two passes as the rigid list, but an entry stores only players. Frame and hierarchy are
// looked up at draw time, which is why a new player frame does not make this list stale.
void TeamRebuildSkinned(GfxTeam* team, const TeamBlockLayout& layout) {
  auto* base = static_cast<std::uint8_t*>(team->m_pListBlock);
  auto* entries = reinterpret_cast<GfxTeamSkinnedEntry*>(base + layout.m_SkinnedEntries);
  auto* players = reinterpret_cast<GfxTeamPlayer**>(base + layout.m_SkinnedPlayers);
  GfxTeamDictionary* dictionary = team->m_pDictionary;
  const std::uint32_t numEntries = TeamMakeEntries(team, kGfxTeamElementSkinned, entries, dictionary->m_pListMap);
  const std::uint32_t* counts = TeamActiveCounts(team);
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < numEntries; ++i) {
    entries[i].m_ppPlayers = players + next;
    next += counts[entries[i].m_u32Element];
  }
  // Cleared first so that a team with no skinned entry, or whose first entry has no atomic or
  // geometry in slot 0, does not keep a skin from an earlier build.
  team->m_pFirstSkin = nullptr;
  if (numEntries > 0) {
    GfxAtomic* first = dictionary->m_pElements[entries[0].m_u32Element].m_apAtomics[0];
    if (first != nullptr && first->m_pGeometry != nullptr) team->m_pFirstSkin = GfxSkinGeometryGetSkin(first->m_pGeometry);
  }
  for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
    GfxTeamPlayer* player = &team->m_pPlayers[p];
    if ((player->m_u32Flags & kGfxTeamPlayerActive) == 0) continue;
    for (std::uint32_t s = 0; s < team->m_u32NumSlots; ++s) {
      const GfxTeamElement* element = TeamElement(team, player->m_pElements[s]);
      if (element == nullptr || element->m_u32Type != kGfxTeamElementSkinned) continue;
      GfxTeamSkinnedEntry& entry = entries[dictionary->m_pListMap[player->m_pElements[s]]];
      if (entry.m_u32NumPlayers >= counts[entry.m_u32Element]) continue;
      entry.m_ppPlayers[entry.m_u32NumPlayers++] = player;
    }
  }
  team->m_pSkinned = entries;
  team->m_u32NumSkinned = numEntries;
  team->m_u32SkinnedValid = 1;
}

// The first material takes the player's colour from its record for the
// team for this one draw; its own colour comes back afterwards, so a team
// without a record (or the next draw elsewhere) sees the material's own.
void TeamDrawAtomic(GfxAtomic* atomic, const GfxTeamPlayer* player, std::uint32_t playerIndex) {
  // Runs the pipeline directly, since a dictionary atomic has no render callback.
  GfxPipeline* pipeline = atomic->m_pPipeline;
  if (pipeline == nullptr) return;  // its use got no table entry
  GfxMaterial* material = nullptr;
  GfxGeometry* geometry = atomic->m_pGeometry;
  if (geometry != nullptr && geometry->m_MatList.m_i32NumMaterials > 0) material = geometry->m_MatList.m_ppMaterials[0];
  // The record is looked up by the player's team, so one material shared by several teams can give
  // each its own colours.
  const GfxTeamMaterialRecord* record = material != nullptr ? GfxTeamMaterialGetRecord(material, player->m_pTeam) : nullptr;
  GfxRGBA own{};
  if (record != nullptr && playerIndex < record->m_u32NumColours) {
    own = material->m_Colour;
    material->m_Colour = record->m_pColours[playerIndex];
  }
  GfxPipelineExecute(pipeline, atomic, 1);
  // Repeats the test made before the draw, so the colour is put back only when it was saved.
  // Materials are shared, and a colour left behind would show on the next user.
  if (record != nullptr && playerIndex < record->m_u32NumColours) material->m_Colour = own;
}

// Picks the atomic for the player's current detail level, or null when nothing is to be drawn. The
// render flag is set by the visibility step of GfxTeamRender, so a new team draws nothing until
// that step has run once. Slots from kGfxTeamDetailLevels up are never chosen here.
GfxAtomic* TeamPlayerAtomic(const GfxTeam* team, std::uint32_t element, const GfxTeamPlayer* player) {
  if (player->m_u32RenderFlag == 0 || player->m_u32DetailLevel >= static_cast<std::uint32_t>(kGfxTeamDetailLevels)) {
    return nullptr;
  }
  return team->m_pDictionary->m_pElements[element].m_apAtomics[player->m_u32DetailLevel];
}

void TeamDraw(GfxTeam* team) {
  if (team->m_pDictionary == nullptr) return;
  if (team->m_u32SkinnedValid != 0) {
    for (std::uint32_t i = 0; i < team->m_u32NumSkinned; ++i) {
      const GfxTeamSkinnedEntry& entry = team->m_pSkinned[i];
      for (std::uint32_t k = 0; k < entry.m_u32NumPlayers; ++k) {
        GfxTeamPlayer* player = entry.m_ppPlayers[k];
        GfxAtomic* atomic = TeamPlayerAtomic(team, entry.m_u32Element, player);
        if (atomic == nullptr || player->m_pFrame == nullptr) continue;
        // The shared atomic borrows the player's frame and hierarchy for this one draw; both have
        // to be set before the pipeline runs, as they supply the pose.
        GfxAtomicSetFrame(atomic, player->m_pFrame);
        GfxSkinAtomicSetHierarchy(atomic, GfxFrameGetAnimHierarchy(player->m_pFrame));
        // The player's position in the team's array is the index into the material's colours.
        TeamDrawAtomic(atomic, player, static_cast<std::uint32_t>(player - team->m_pPlayers));
        // Gives the frame back at once, so the dictionary's atomic is not left attached to a frame
        // that its player may destroy.
        GfxAtomicSetFrame(atomic, nullptr);
      }
    }
  }
  if (team->m_u32RigidValid != 0) {
    for (std::uint32_t i = 0; i < team->m_u32NumRigid; ++i) {
      const GfxTeamRigidEntry& entry = team->m_pRigid[i];
      for (std::uint32_t k = 0; k < entry.m_u32NumPairs; ++k) {
        const GfxTeamRigidPair& pair = entry.m_pPairs[k];
        GfxAtomic* atomic = TeamPlayerAtomic(team, entry.m_u32Element, pair.m_pPlayer);
        GfxFrame* frame = atomic != nullptr ? GfxAtomicGetFrame(atomic) : nullptr;
        if (frame == nullptr) continue;
        // The bone or player matrix is written straight into the element's own frame, which stands
        // in for a different player on each pass.
        frame->m_LTM = *pair.m_pMatrix;
        // Writing the matrix directly bypasses the frame update, so the atomic has to be told that
        // its world bound no longer matches.
        atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
        TeamDrawAtomic(atomic, pair.m_pPlayer, static_cast<std::uint32_t>(pair.m_pPlayer - team->m_pPlayers));
      }
    }
  }
}

// A player's frame may hang below the frames that place it (as read from
// its clump): the whole tree it belongs to goes.
void TeamDestroyFrame(GfxFrame* frame) {
  if (frame != nullptr) GfxFrameDestroyHierarchy(GfxFrameGetRoot(frame));
}

}  // namespace

// Without the engine or material part the plugin cannot work and 0 is returned. A failure in the
// atomic part is only logged: it carries no data and serves the rights callback, while teams draw
// without it.
std::int32_t GfxTeamPluginAttach() {
  const std::int32_t engineOffset = GfxEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(TeamEngineData)),
                                                            kGfxPluginTeam, TeamEngineOpen, TeamEngineClose);
  if (engineOffset < 0) return 0;
  g_Team.m_i32EngineOffset = engineOffset;
  const std::int32_t materialOffset =
      GfxMaterialRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxTeamMaterialExtension)), kGfxPluginTeam,
                                TeamMaterialConstruct, TeamMaterialDestruct, TeamMaterialCopy);
  if (materialOffset < 0) return 0;
  g_Team.m_i32MaterialOffset = materialOffset;
  if (GfxAtomicRegisterPlugin(0, kGfxPluginTeam, nullptr, nullptr, nullptr) < 0 ||
      GfxAtomicRegisterRightsCallback(kGfxPluginTeam, TeamAtomicRightsCallback) < 0) {
    PC_LOG(Warn, kTeamLogCategory, "team plugin: the atomic part could not be registered");
  }
  return 1;
}

std::int32_t GfxTeamGetNumTeams() {
  GfxWorldLayerLock lock;
  const TeamEngineData* data = TeamEngine();
  return data != nullptr ? data->m_i32NumTeams : 0;
}

// Takes the first empty entry and does not look for the pipeline among those present, so adding
// one twice uses two entries. Answers the entry's index, or -1 for a null pipeline or a full
// table.
std::int32_t GfxTeamPipelineTableAdd(GfxPipeline* pipeline) {
  if (pipeline == nullptr) return -1;
  GfxWorldLayerLock lock;
  for (std::int32_t i = 0; i < kGfxTeamPipelineTableSize; ++i) {
    if (g_Team.m_apTable[i] == nullptr) {
      g_Team.m_apTable[i] = pipeline;
      return i;
    }
  }
  return -1;
}

// Null for a use out of range and for a use with no entry, which includes the whole time the
// engine is closed. An atomic given that null is skipped when drawn.
GfxPipeline* GfxTeamGetPipeline(std::int32_t use) {
  if (use < 0 || use >= kGfxTeamUseCount) return nullptr;
  GfxWorldLayerLock lock;
  const std::int32_t entry = g_Team.m_ai32UseEntry[use];
  return entry >= 0 ? g_Team.m_apTable[entry] : nullptr;
}

// Numbers start at 1, so number 1 reads index 0; 0 is refused before the subtraction could wrap.
GfxPipeline* GfxTeamGetRightsPipeline(std::uint32_t number) {
  if (number < 1 || number > static_cast<std::uint32_t>(kGfxTeamUseCount)) return nullptr;
  GfxWorldLayerLock lock;
  return g_Team.m_apRights[number - 1];
}

GfxTeam* GfxTeamCreate(std::int32_t numPlayers, std::int32_t numSlots) {
  if (numPlayers < 0 || numSlots < 0) return nullptr;
  // One block holds the team, its players and then all their element indices, so a single GfxFree
  // releases everything and the player count and slot count are fixed for life.
  const std::size_t playersAt = AlignUp(sizeof(GfxTeam), 16);
  const std::size_t indicesAt = playersAt + static_cast<std::size_t>(numPlayers) * sizeof(GfxTeamPlayer);
  const std::size_t indices = static_cast<std::size_t>(numPlayers) * static_cast<std::size_t>(numSlots);
  void* block = GfxMalloc(indicesAt + indices * sizeof(std::int32_t), kGfxTeamHint);
  if (block == nullptr) {
    TeamOutOfMemory();
    return nullptr;
  }
  // Only the team and the players are zeroed; the indices behind them are filled with -1, because
  // 0 would name a real element.
  std::memset(block, 0, indicesAt);
  auto* team = static_cast<GfxTeam*>(block);
  auto* players = reinterpret_cast<GfxTeamPlayer*>(static_cast<std::uint8_t*>(block) + playersAt);
  auto* elementIndices = reinterpret_cast<std::int32_t*>(static_cast<std::uint8_t*>(block) + indicesAt);
  for (std::size_t i = 0; i < indices; ++i) elementIndices[i] = -1;
  // Links the team to itself, the state by which GfxTeamDestroy recognises a team that never
  // entered the engine's list.
  GfxLinkInitHead(&team->m_InEngine);
  team->m_u32Lock = kGfxTeamLockAll;
  team->m_u32NumSlots = static_cast<std::uint32_t>(numSlots);
  team->m_u32NumPlayers = static_cast<std::uint32_t>(numPlayers);
  team->m_pfnLOD = GfxTeamDefaultLODCallback;
  team->m_pPlayers = players;
  for (std::int32_t p = 0; p < numPlayers; ++p) {
    players[p].m_pTeam = team;
    // Each player owns a run of numSlots indices: with 4 slots, player 2 starts at index 8.
    players[p].m_pElements = elementIndices + static_cast<std::size_t>(p) * static_cast<std::size_t>(numSlots);
  }
  GfxWorldLayerLock lock;
  if (TeamEngineData* data = TeamEngine()) {
    GfxLinkInsertFront(&data->m_Teams, &team->m_InEngine);
    ++data->m_i32NumTeams;
  }
  return team;
}

// Destroys the players' frame trees too, but not the dictionary, which must still exist at this
// point because its user counts are lowered.
std::int32_t GfxTeamDestroy(GfxTeam* team) {
  team->m_u32Lock = kGfxTeamLockAll;
  team->m_u32RigidValid = team->m_u32SkinnedValid = team->m_u32ThirdValid = 0;
  for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
    GfxTeamPlayer* player = &team->m_pPlayers[p];
    TeamDestroyFrame(player->m_pFrame);
    player->m_pFrame = nullptr;
    // Emptying the slots takes this team's users off the dictionary elements, and that works only
    // while the team still points at its dictionary; GfxTeamSetDictionary does not do it.
    if (team->m_pDictionary != nullptr) {
      for (std::uint32_t s = 0; s < team->m_u32NumSlots; ++s) GfxTeamPlayerSetElement(player, s, -1);
    }
  }
  GfxTeamSetDictionary(team, nullptr);
  {
    GfxWorldLayerLock lock;
    // A team created while the engine was closed is still linked to itself and was never counted,
    // so it must not lower the count.
    if (team->m_InEngine.m_pNext != &team->m_InEngine) {
      GfxLinkRemove(&team->m_InEngine);
      if (TeamEngineData* data = TeamEngine()) --data->m_i32NumTeams;
    }
  }
  GfxFree(team);
  return 1;
}

GfxTeamPlayer* GfxTeamGetPlayer(GfxTeam* team, std::uint32_t index) {
  return index < team->m_u32NumPlayers ? &team->m_pPlayers[index] : nullptr;
}

// The old list block goes first, so on failure the team is left with no dictionary rather than
// with the old one. Players keep their element indices, which are then read against the new
// dictionary.
GfxTeam* GfxTeamSetDictionary(GfxTeam* team, GfxTeamDictionary* dictionary) {
  if (team->m_pListBlock != nullptr) GfxFree(team->m_pListBlock);
  team->m_pListBlock = nullptr;
  team->m_pDictionary = nullptr;
  team->m_pRigid = nullptr;
  team->m_pSkinned = nullptr;
  team->m_u32NumRigid = team->m_u32NumSkinned = 0;
  team->m_u32RigidValid = team->m_u32SkinnedValid = 0;
  if (dictionary == nullptr) return team;
  const std::size_t pairs = static_cast<std::size_t>(team->m_u32NumPlayers) * team->m_u32NumSlots;
  const TeamBlockLayout layout = TeamLayout(dictionary->m_u32NumElements, pairs);
  team->m_pListBlock = GfxCalloc(1, layout.m_Size > 0 ? layout.m_Size : 1, kGfxTeamListBlockHint);
  if (team->m_pListBlock == nullptr) {
    TeamOutOfMemory();
    return nullptr;
  }
  // Has to be set before the counting below, since TeamElement finds elements through it and would
  // otherwise answer null for each slot.
  team->m_pDictionary = dictionary;
  // Players switched on before the dictionary came count as its users now,
  // so a later switch-off finds the count it takes one from.
  for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
    if ((team->m_pPlayers[p].m_u32Flags & kGfxTeamPlayerActive) != 0) TeamCountActive(team, &team->m_pPlayers[p], 1);
  }
  return team;
}

GfxTeam* GfxTeamLock(GfxTeam* team, std::uint32_t bits) {
  // Bits gather over several calls until GfxTeamUnlock clears them. They tell it that a rebuild
  // was asked for and do not keep other threads out.
  team->m_u32Lock |= bits;
  return team;
}

// Rebuilds only the lists that changes have marked stale. Null means that nothing was built,
// because neither the players nor the elements bit was pending or no dictionary is set; the lock
// bits are cleared even then, so a rebuild needs a new GfxTeamLock.
GfxTeam* GfxTeamUnlock(GfxTeam* team) {
  const std::uint32_t pending = team->m_u32Lock;
  team->m_u32Lock = 0;
  if ((pending & (kGfxTeamLockPlayers | kGfxTeamLockElements)) == 0) return nullptr;
  if (team->m_pDictionary == nullptr || team->m_pListBlock == nullptr) return nullptr;
  const std::size_t pairs = static_cast<std::size_t>(team->m_u32NumPlayers) * team->m_u32NumSlots;
  const TeamBlockLayout layout = TeamLayout(team->m_pDictionary->m_u32NumElements, pairs);
  if (team->m_u32RigidValid == 0) TeamRebuildRigid(team, layout);
  if (team->m_u32SkinnedValid == 0) TeamRebuildSkinned(team, layout);
  team->m_u32ThirdValid = 1;
  return team;
}

std::uint32_t GfxTeamDefaultLODCallback(GfxTeam* team, std::uint32_t index, void*) {
  const GfxTeamPlayer* player = GfxTeamGetPlayer(team, index);
  GfxCamera* camera = team->m_pLODCamera != nullptr ? team->m_pLODCamera : g_pGfxEngineGlobals->m_pCurrentCamera;
  GfxFrame* cameraFrame = camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
  // Written as a negated comparison so that a NaN far distance is refused along with zero and
  // negative ones; all of them give level 0.
  if (player == nullptr || player->m_pFrame == nullptr || cameraFrame == nullptr || !(team->m_fFarDistance > 0.0f)) {
    return 0;
  }
  const GfxMatrix* view = GfxFrameGetWorldMatrix(cameraFrame);
  const GfxMatrix* at = GfxFrameGetWorldMatrix(player->m_pFrame);
  const GfxV3d d = {at->pos.x - view->pos.x, at->pos.y - view->pos.y, at->pos.z - view->pos.z};
  // Distance along the camera's viewing direction, not straight-line distance, so a player far to
  // the side counts as near. This assumes that the view matrix's at vector has unit length.
  const float ahead = d.x * view->at.x + d.y * view->at.y + d.z * view->at.z;
  // With a far distance of 100 the factor is 0.05, so a player 45 ahead scores 2.25 and gets level
  // 2. Players behind the camera come out negative and use level 0; large values stop at the last
  // detail level.
  const std::int32_t level = FloatToInt32(ahead * team->m_fFiveOverFar);
  if (level < 0) return 0;
  return level > kGfxTeamDetailLevels - 1 ? kGfxTeamDetailLevels - 1 : static_cast<std::uint32_t>(level);
}

// The chosen steps run in this order whatever the caller's bits, because the draw reads the detail
// levels and render flags that the first two store. A step left out keeps the values of an earlier
// call.
GfxTeam* GfxTeamRender(GfxTeam* team, std::uint32_t steps) {
  if ((steps & kGfxTeamRenderDetail) != 0) {
    for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
      GfxTeamPlayer& player = team->m_pPlayers[p];
      // Players without automatic detail keep the level already stored for them.
      if ((player.m_u32Flags & kGfxTeamPlayerActive) == 0 || player.m_u32AutoDetail == 0) continue;
      player.m_u32DetailLevel = team->m_pfnLOD != nullptr ? team->m_pfnLOD(team, p, team->m_pLODData) : 0;
    }
  }
  if ((steps & kGfxTeamRenderVisibility) != 0) {
    for (std::uint32_t p = 0; p < team->m_u32NumPlayers; ++p) {
      GfxTeamPlayer& player = team->m_pPlayers[p];
      if ((player.m_u32Flags & kGfxTeamPlayerActive) != 0) {
        player.m_u32Flags |= kGfxTeamPlayerVisible;
        player.m_u32RenderFlag = 1;
      } else {
        player.m_u32Flags &= ~kGfxTeamPlayerVisible;
        player.m_u32RenderFlag = 0;
      }
    }
  }
  if ((steps & kGfxTeamRenderDraw) != 0) TeamDraw(team);
  return team;
}

GfxTeam* GfxTeamSetFarDistance(GfxTeam* team, float far) {
  team->m_fFarDistance = far;
  // Kept ready so that the detail callback only multiplies. A distance that is not above 0 stores
  // 0 and avoids the division.
  team->m_fFiveOverFar = far > 0.0f ? 5.0f / far : 0.0f;
  return team;
}

GfxTeam* GfxTeamSetParameters(GfxTeam* team, std::uint32_t a, std::uint32_t b) {
  team->m_au32Parameters[0] = a;
  // Setting the pair also resets the third parameter, so a value stored there does not survive
  // this call.
  team->m_au32Parameters[1] = b;
  team->m_au32Parameters[2] = 0;
  return team;
}

GfxTeam* GfxTeamSetShadowData(GfxTeam* team, void* data) {
  team->m_pShadowData = data;
  return team;
}

GfxTeam* GfxTeamSetLights(GfxTeam* team, GfxLight* const* lights, GfxLight* ambient) {
  // Only the pointer to the caller's array is kept, so the array must stay alive while the team
  // may use it.
  team->m_ppLights = lights;
  team->m_pAmbient = ambient;
  return team;
}

GfxTeam* GfxTeamSetSettings(GfxTeam* team, std::uint32_t* settings) {
  team->m_pSettings = settings;
  return team;
}

GfxTeam* GfxTeamSetLODCamera(GfxTeam* team, GfxCamera* camera) {
  // Null makes the default detail callback use the engine's current camera instead.
  team->m_pLODCamera = camera;
  return team;
}

GfxTeam* GfxTeamSetLODCallback(GfxTeam* team, GfxTeamLODCallback callback, void* data) {
  // With a null callback the detail step gives level 0 to players on automatic detail.
  team->m_pfnLOD = callback;
  team->m_pLODData = data;
  return team;
}

// Null means no change: a value above 1, or the state the player is already in. Ignoring a
// repeated switch keeps the active counts balanced, as each switch-on is counted once and undone
// once.
GfxTeamPlayer* GfxTeamPlayerSetActive(GfxTeamPlayer* player, std::uint32_t active) {
  if (active > 1) return nullptr;
  const std::uint32_t now = player->m_u32Flags & kGfxTeamPlayerActive;
  if (now == active) return nullptr;
  // The value is merged straight into the flags, which relies on kGfxTeamPlayerActive being bit 0.
  player->m_u32Flags = (player->m_u32Flags & ~kGfxTeamPlayerActive) | active;
  TeamCountActive(player->m_pTeam, player, active != 0 ? 1 : -1);
  return player;
}

// Two counts are kept in step: m_u32NumUsers on the element covers players of all teams, active or
// not, while the list block's count covers only this team's active ones. Moving an active player
// from element 3 to 5 lowers both for 3, raises both for 5 and marks their lists stale.
GfxTeamPlayer* GfxTeamPlayerSetElement(GfxTeamPlayer* player, std::uint32_t slot, std::int32_t element) {
  GfxTeam* team = player->m_pTeam;
  if (slot >= team->m_u32NumSlots) return nullptr;
  GfxTeamElement* fresh = TeamElement(team, element);
  // All checks come before the first change, so a refused call leaves the player and the counts as
  // they were. -1 is the one invalid index accepted, and it empties the slot.
  if (element != -1 && fresh == nullptr) return nullptr;
  const bool active = (player->m_u32Flags & kGfxTeamPlayerActive) != 0;
  std::uint32_t* counts = TeamActiveCounts(team);
  // The type mask starts afresh at slot 0 and later slots add to it, so fill a player's slots from
  // 0 upwards to have it cover them all.
  if (slot == 0) player->m_u32ElementTypes = 0;
  if (GfxTeamElement* old = TeamElement(team, player->m_pElements[slot])) {
    if (old->m_u32NumUsers > 0) --old->m_u32NumUsers;
    // The counts cannot be null here: an old element was found, so a dictionary is set, and it is
    // set only together with its list block.
    std::uint32_t& count = counts[player->m_pElements[slot]];
    if (active && count > 0) --count;
    TeamInvalidate(team, old->m_u32Type);
  }
  if (fresh != nullptr) {
    player->m_u32ElementTypes |= fresh->m_u32Type;
    ++fresh->m_u32NumUsers;
    if (active) ++counts[element];
    TeamInvalidate(team, fresh->m_u32Type);
  }
  player->m_pElements[slot] = element;
  return player;
}

// -1 stands both for an empty slot and for a slot number out of range.
std::int32_t GfxTeamPlayerGetElement(const GfxTeamPlayer* player, std::uint32_t slot) {
  return slot < player->m_pTeam->m_u32NumSlots ? player->m_pElements[slot] : -1;
}

// The player takes over the frame and destroys the whole tree of the one it had, so the new frame
// must not belong to that old tree. Passing the frame it already has destroys nothing.
GfxTeamPlayer* GfxTeamPlayerSetFrame(GfxTeamPlayer* player, GfxFrame* frame) {
  if (player->m_pFrame != frame) TeamDestroyFrame(player->m_pFrame);
  player->m_pFrame = frame;
  // Rigid pairs hold pointers into the old frame or its hierarchy, so they must not be drawn again
  // before a rebuild.
  TeamInvalidate(player->m_pTeam, kGfxTeamElementRigid);
  return player;
}

GfxTeamDictionary* GfxTeamDictionaryCreate(std::int32_t numElements) {
  if (numElements < 0) return nullptr;
  // Header, elements and list map share one zeroed block, so each element starts with empty atomic
  // slots, no type and no users, and one GfxFree ends it all.
  const std::size_t elementsAt = AlignUp(sizeof(GfxTeamDictionary), alignof(GfxTeamElement));
  const std::size_t mapAt = elementsAt + static_cast<std::size_t>(numElements) * sizeof(GfxTeamElement);
  void* block = GfxCalloc(1, mapAt + static_cast<std::size_t>(numElements) * sizeof(std::uint32_t),
                          kGfxTeamDictionaryHint);
  if (block == nullptr) {
    TeamOutOfMemory();
    return nullptr;
  }
  auto* dictionary = static_cast<GfxTeamDictionary*>(block);
  dictionary->m_u32NumElements = static_cast<std::uint32_t>(numElements);
  dictionary->m_pElements = reinterpret_cast<GfxTeamElement*>(static_cast<std::uint8_t*>(block) + elementsAt);
  dictionary->m_pListMap = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(block) + mapAt);
  return dictionary;
}

// Empties each slot through GfxTeamDictionarySetElementAtomic, which also destroys the frames of
// rigid atomics. Teams using the dictionary have to be destroyed or given another one first, since
// they keep a plain pointer to it.
std::int32_t GfxTeamDictionaryDestroy(GfxTeamDictionary* dictionary) {
  for (std::uint32_t e = 0; e < dictionary->m_u32NumElements; ++e) {
    const std::uint32_t type = dictionary->m_pElements[e].m_u32Type;
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(kGfxTeamElementSlots); ++s) {
      GfxTeamDictionarySetElementAtomic(dictionary, nullptr, type, s, e);
    }
  }
  GfxFree(dictionary);
  return 1;
}

GfxAtomic* GfxTeamDictionaryGetAtomic(const GfxTeamDictionary* dictionary, std::uint32_t element) {
  return element < dictionary->m_u32NumElements ? dictionary->m_pElements[element].m_apAtomics[0] : nullptr;
}

// Stores a clone, so the caller keeps the atomic passed in. A null atomic just empties the slot,
// and its type is then ignored.
GfxTeamDictionary* GfxTeamDictionarySetElementAtomic(GfxTeamDictionary* dictionary, GfxAtomic* atomic,
                                                     std::uint32_t type, std::uint32_t slot, std::uint32_t element) {
  if (element >= dictionary->m_u32NumElements || slot >= static_cast<std::uint32_t>(kGfxTeamElementSlots)) {
    return nullptr;
  }
  GfxTeamElement& entry = dictionary->m_pElements[element];
  // The old atomic goes before the new one is checked, so a call that fails later leaves the slot
  // empty. The frame is detached first so that neither object refers to the other while being
  // destroyed.
  if (GfxAtomic* old = entry.m_apAtomics[slot]) {
    if (GfxFrame* frame = GfxAtomicGetFrame(old)) {
      GfxAtomicSetFrame(old, nullptr);
      GfxFrameDestroy(frame);
    }
    GfxAtomicDestroy(old);
    entry.m_apAtomics[slot] = nullptr;
  }
  if (atomic == nullptr) return dictionary;
  if (type != kGfxTeamElementRigid && type != kGfxTeamElementSkinned) return nullptr;
  GfxAtomic* clone = GfxAtomicClone(atomic);
  if (clone == nullptr) return nullptr;
  clone->m_pfnRender = nullptr;  // drawn only through its team
  // A rigid clone needs a frame of its own because TeamDraw writes a matrix into it for each
  // player. A skinned clone has none and borrows the player's.
  if (type == kGfxTeamElementRigid) {
    GfxFrame* frame = GfxFrameCreate();
    if (frame == nullptr) {
      GfxAtomicDestroy(clone);
      return nullptr;
    }
    GfxFrame* source = GfxAtomicGetFrame(atomic);
    // The node id is what later links the element to a bone in each player's hierarchy; -1 records
    // that the source had no frame to take it from.
    GfxFrameSetAnimNodeId(frame, source != nullptr ? GfxFrameGetAnimNodeId(source) : -1);
    GfxAtomicSetFrame(clone, frame);
  }
  bool effects = false;
  if (const GfxGeometry* geometry = clone->m_pGeometry) {
    for (std::int32_t m = 0; m < geometry->m_MatList.m_i32NumMaterials; ++m) {
      // One material with an effect is enough to choose the effect pipeline for the whole atomic.
      if (GfxMaterialEffectsGetType(geometry->m_MatList.m_ppMaterials[m]) != kGfxMaterialEffectNone) effects = true;
    }
  }
  const bool rigid = type == kGfxTeamElementRigid;
  std::int32_t use = rigid ? kGfxTeamUseRigid : kGfxTeamUseSkinned;
  // Slot position wins over effects: a rigid atomic with an effect gets the rigid effect use in a
  // detail slot, but the rigid extra use in any slot after those.
  if (slot >= static_cast<std::uint32_t>(kGfxTeamDetailLevels)) {
    use = rigid ? kGfxTeamUseRigidExtra : kGfxTeamUseSkinnedExtra;
  } else if (effects) {
    use = rigid ? kGfxTeamUseRigidEffect : kGfxTeamUseSkinnedEffect;
  }
  // Resolved once, here. An atomic set while the engine is closed gets null and stays undrawn,
  // even after a later open, until it is set again.
  clone->m_pPipeline = GfxTeamGetPipeline(use);
  entry.m_apAtomics[slot] = clone;
  // The type belongs to the element, not to the slot, so the last atomic set decides it for all of
  // the element's slots.
  entry.m_u32Type = type;
  return dictionary;
}

// Linear search by team address. The pointer returned is good only until another record is added
// to the same material, because adding one moves the array.
GfxTeamMaterialRecord* GfxTeamMaterialGetRecord(const GfxMaterial* material, const GfxTeam* team) {
  if (g_Team.m_i32MaterialOffset < 0 || material == nullptr) return nullptr;
  const GfxTeamMaterialExtension* data = TeamMaterialData(material);
  for (std::uint32_t r = 0; r < data->m_u32NumRecords; ++r) {
    if (data->m_pRecords[r].m_pTeam == team) return &data->m_pRecords[r];
  }
  return nullptr;
}

GfxTeamMaterialRecord* GfxTeamMaterialFindOrAddRecord(GfxMaterial* material, GfxTeam* team) {
  if (g_Team.m_i32MaterialOffset < 0 || material == nullptr) return nullptr;
  if (GfxTeamMaterialRecord* record = GfxTeamMaterialGetRecord(material, team)) return record;
  // The record is sized for the team's player count and the material's effect type at this moment.
  return TeamMaterialAppend(material, team, TeamMaterialEntries(material, team), team->m_u32NumPlayers);
}

// Creates the team's record on first use, with the other players white. A null colour sets this
// player back to white. Null is returned when there is no record to write to, for instance because
// memory ran out.
GfxMaterial* GfxTeamMaterialSetPlayerColour(GfxMaterial* material, const GfxTeamPlayer* player,
                                            const GfxRGBA* colour) {
  GfxTeam* team = player->m_pTeam;
  GfxTeamMaterialRecord* record = GfxTeamMaterialFindOrAddRecord(material, team);
  // The player must be an element of its team's own array: the third player gives index 2, the
  // same index TeamDraw uses to read the colour back.
  const auto index = static_cast<std::uint32_t>(player - team->m_pPlayers);
  if (record == nullptr || index >= record->m_u32NumColours) return nullptr;
  record->m_pColours[index] = colour != nullptr ? *colour : GfxRGBA{255, 255, 255, 255};
  return material;
}
