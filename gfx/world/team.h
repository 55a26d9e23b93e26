#pragma once
// Teams (plugin 0x124): crowds of players drawn from one shared dictionary of
// elements. An element holds up to seven atomics (slots 0..4 are the detail
// levels, 5 and 6 two further slots) and is either rigid (hung on one bone of
// a player's hierarchy) or skinned (deformed by the player's hierarchy). A
// player has its own frame hierarchy, one element index per element slot, a
// detail level and an activity flag.
//
// Drawing runs from draw lists built from the active players. Changing
// players or elements invalidates the lists of the element types involved;
// the caller brackets changes with GfxTeamLock (bit 2) and GfxTeamUnlock,
// which rebuilds the invalid lists. A list that is not valid is not drawn.
//
// Ownership: a team owns its players' frame hierarchies; a dictionary owns
// clones of the atomics it is given (and, for rigid elements, their frames).
// A team only refers to its dictionary: destroy the dictionary after
// detaching it, or detach it before destroying the team.
//
// Threads: the engine's list of teams and the pipeline table are taken under
// the world-layer lock (a level's team may be read on the streaming thread);
// one team is used by one thread at a time.
//
// Chunk 0x1C (team) and 0x22 (dictionary): see team_stream.cpp.

#include <cstdint>

#include "gfx/core/link.h"
#include "gfx/world/material.h"

struct GfxAtomic;
struct GfxCamera;
struct GfxFrame;
struct GfxLight;
struct GfxMatrix;
struct GfxPipeline;
struct GfxSkin;
struct GfxStream;
struct GfxTexture;

inline constexpr std::int32_t kGfxPluginTeam = 0x124;
inline constexpr std::uint32_t kGfxTeamHint = 0x3001C;
inline constexpr std::uint32_t kGfxTeamDictionaryHint = 0x30022;
inline constexpr std::uint32_t kGfxTeamListBlockHint = 0x30124;
inline constexpr std::uint32_t kGfxTeamScratchHint = 0x10124;

inline constexpr std::int32_t kGfxTeamElementSlots = 7;  // atomics per element
inline constexpr std::int32_t kGfxTeamDetailLevels = 5;  // slots 0..4
inline constexpr std::int32_t kGfxTeamPipelineTableSize = 10;

enum GfxTeamElementType : std::uint32_t {
  kGfxTeamElementRigid = 1,
  kGfxTeamElementSkinned = 2,
};

// Lock word bits. 2 and 4 both mean "player activity or elements changed"
// and make the unlock rebuild; 0x10 is kept only.
inline constexpr std::uint32_t kGfxTeamLockPlayers = 0x2;
inline constexpr std::uint32_t kGfxTeamLockElements = 0x4;
inline constexpr std::uint32_t kGfxTeamLockSecond = 0x10;
inline constexpr std::uint32_t kGfxTeamLockAll = 0xFF;

// GfxTeamRender steps, run in this order when asked.
inline constexpr std::uint32_t kGfxTeamRenderDetail = 0x1;
inline constexpr std::uint32_t kGfxTeamRenderVisibility = 0x2;
inline constexpr std::uint32_t kGfxTeamRenderShadow = 0x4;  // no operation
inline constexpr std::uint32_t kGfxTeamRenderDraw = 0x8;

// Player flags. Bit 4 belongs to the caller: the team never changes it.
inline constexpr std::uint32_t kGfxTeamPlayerActive = 0x1;
inline constexpr std::uint32_t kGfxTeamPlayerVisible = 0x2;
inline constexpr std::uint32_t kGfxTeamPlayerShadow = 0x4;

struct GfxTeam;
struct GfxTeamPlayer;

// Detail level (0..4) of player index for the level-of-detail step.
using GfxTeamLODCallback = std::uint32_t (*)(GfxTeam* team, std::uint32_t player, void* data);

struct GfxTeamElement {
  GfxAtomic* m_apAtomics[kGfxTeamElementSlots];  // clones owned by the dictionary, null when empty
  std::uint32_t m_u32Type;     // GfxTeamElementType; 0 while no atomic was ever stored
  std::uint32_t m_u32NumUsers;  // players that chose the element (active or not)
};

// One allocation: this header, the elements, then the element-to-entry map.
struct GfxTeamDictionary {
  std::uint32_t m_u32NumElements;
  GfxTeamElement* m_pElements;
  std::uint32_t* m_pListMap;  // per element its entry in the draw list of its type (last rebuild)
};

struct GfxTeamPlayer {
  std::uint32_t m_u32RenderFlag;  // non-zero: drawn this frame
  float m_afSphere[4];            // centre x, y, z and radius in the player frame's space
  std::uint32_t m_u32Flags;       // kGfxTeamPlayer*
  std::uint32_t m_u32ElementTypes;  // OR of its chosen elements' types
  std::uint32_t m_u32DetailLevel;   // atomic slot 0..4 drawn
  std::uint32_t m_u32AutoDetail;    // non-zero: the level-of-detail step sets the level
  GfxTeam* m_pTeam;
  std::int32_t* m_pElements;  // one index per element slot, -1 none
  GfxFrame* m_pFrame;         // the player's frame; the frame tree it belongs to is owned
  std::uint32_t m_u32User;    // the caller's; never touched here
};

struct GfxTeamRigidPair {
  const GfxMatrix* m_pMatrix;  // the bone's matrix in the player's hierarchy, or the player frame's world matrix
  GfxTeamPlayer* m_pPlayer;
};

struct GfxTeamRigidEntry {
  std::uint32_t m_u32Element;
  std::uint32_t m_u32NumPairs;
  GfxTeamRigidPair* m_pPairs;
};

struct GfxTeamSkinnedEntry {
  std::uint32_t m_u32Element;
  std::uint32_t m_u32NumPlayers;
  GfxTeamPlayer** m_ppPlayers;
};

struct GfxTeam {
  GfxLink m_InEngine;  // the engine's list of teams
  std::uint32_t m_u32Lock;
  std::uint32_t m_u32NumSlots;
  std::uint32_t m_u32NumPlayers;
  std::uint32_t m_u32RigidValid;
  std::uint32_t m_u32NumRigid;
  GfxTeamRigidEntry* m_pRigid;
  std::uint32_t m_u32SkinnedValid;
  std::uint32_t m_u32NumSkinned;
  GfxTeamSkinnedEntry* m_pSkinned;
  std::uint32_t m_u32ThirdValid;  // set by every rebuild; no list of its own
  GfxSkin* m_pFirstSkin;          // skin of the first skinned element listed
  GfxCamera* m_pLODCamera;        // null: the current camera
  float m_fFarDistance;
  float m_fFiveOverFar;           // 0 when the far distance is not positive
  GfxTeamLODCallback m_pfnLOD;
  void* m_pLODData;
  GfxTeamDictionary* m_pDictionary;
  // Active users per element (one u32 each), then the storage of both lists.
  void* m_pListBlock;
  GfxTeamPlayer* m_pPlayers;
  void* m_pShadowData;
  std::uint32_t m_au32Parameters[3];  // two set by GfxTeamSetParameters, the third cleared by it
  // Stored for the caller: atomics are lit by the current world's lights.
  GfxLight* const* m_ppLights;
  GfxLight* m_pAmbient;
  // The caller's 11-word settings block (not copied). Its last word names a
  // slot the draw step does not use: players draw their detail level.
  std::uint32_t* m_pSettings;
};

// A material's record for one team.
struct GfxTeamMaterialRecord {
  GfxTeam* m_pTeam;
  GfxTexture* m_pTeamTexture;  // the reference its reader got, released with the record
  std::uint32_t m_u32NumEntries;  // players, twice that for a dual-effect material
  // Per player one texture (one reference each); for dual materials the
  // players' second textures follow in reverse player order.
  GfxTexture** m_ppTextures;
  GfxRGBA* m_pColours;  // per player; white by default
  std::uint32_t m_u32NumColours;  // the team's player count when the record was made
};

struct GfxTeamMaterialExtension {
  std::uint32_t m_u32NumRecords;
  GfxTeamMaterialRecord* m_pRecords;
};

// Registers the engine part (the list of teams, the pipeline table), the
// material extension and the atomic rights callback. 1, or 0 when the engine
// or material registration fails. Call last among the plugins.
std::int32_t GfxTeamPluginAttach();
// Teams alive in the engine (under the world-layer lock).
std::int32_t GfxTeamGetNumTeams();

GfxTeam* GfxTeamCreate(std::int32_t numPlayers, std::int32_t numSlots);
std::int32_t GfxTeamDestroy(GfxTeam* team);
inline std::uint32_t GfxTeamGetPlayerCount(const GfxTeam* team) { return team->m_u32NumPlayers; }
inline std::uint32_t GfxTeamGetElementCount(const GfxTeam* team) { return team->m_u32NumSlots; }
inline GfxTeamDictionary* GfxTeamGetDictionary(const GfxTeam* team) { return team->m_pDictionary; }
GfxTeamPlayer* GfxTeamGetPlayer(GfxTeam* team, std::uint32_t index);  // null outside the players
// Replaces the list block (null when it cannot be had: the team is then
// without dictionary). Active-use counts are taken from the active players.
GfxTeam* GfxTeamSetDictionary(GfxTeam* team, GfxTeamDictionary* dictionary);
GfxTeam* GfxTeamLock(GfxTeam* team, std::uint32_t bits);
// The team after rebuilding its invalid lists; null when nothing was pending
// or a list could not be rebuilt. Clears the lock word.
GfxTeam* GfxTeamUnlock(GfxTeam* team);
GfxTeam* GfxTeamRender(GfxTeam* team, std::uint32_t steps);
GfxTeam* GfxTeamSetFarDistance(GfxTeam* team, float far);
GfxTeam* GfxTeamSetParameters(GfxTeam* team, std::uint32_t a, std::uint32_t b);
GfxTeam* GfxTeamSetShadowData(GfxTeam* team, void* data);
GfxTeam* GfxTeamSetLights(GfxTeam* team, GfxLight* const* lights, GfxLight* ambient);
GfxTeam* GfxTeamSetSettings(GfxTeam* team, std::uint32_t* settings);
GfxTeam* GfxTeamSetLODCamera(GfxTeam* team, GfxCamera* camera);
GfxTeam* GfxTeamSetLODCallback(GfxTeam* team, GfxTeamLODCallback callback, void* data);
// Level from the distance in front of the camera: d x (5 / far), clamped to 0..4.
std::uint32_t GfxTeamDefaultLODCallback(GfxTeam* team, std::uint32_t player, void* data);

// Null when the player already has that state or the value is not 0 or 1.
GfxTeamPlayer* GfxTeamPlayerSetActive(GfxTeamPlayer* player, std::uint32_t active);
// Null (nothing changed) for a slot outside the team's, or an element other
// than -1 that the team's dictionary does not hold.
GfxTeamPlayer* GfxTeamPlayerSetElement(GfxTeamPlayer* player, std::uint32_t slot, std::int32_t element);
std::int32_t GfxTeamPlayerGetElement(const GfxTeamPlayer* player, std::uint32_t slot);  // -1 outside
// Destroys the previous frame's whole tree; invalidates the rigid list, whose
// matrices pointed into it.
GfxTeamPlayer* GfxTeamPlayerSetFrame(GfxTeamPlayer* player, GfxFrame* frame);
inline GfxFrame* GfxTeamPlayerGetFrame(const GfxTeamPlayer* player) { return player->m_pFrame; }
inline float* GfxTeamPlayerGetBoundingSphere(GfxTeamPlayer* player) { return player->m_afSphere; }

GfxTeamDictionary* GfxTeamDictionaryCreate(std::int32_t numElements);
std::int32_t GfxTeamDictionaryDestroy(GfxTeamDictionary* dictionary);
GfxAtomic* GfxTeamDictionaryGetAtomic(const GfxTeamDictionary* dictionary, std::uint32_t element);
// Clears the slot, then stores a clone of atomic (none for null) without
// render callback, with the pipeline of its use. Null for a slot, element or
// type outside the dictionary's, or when the clone cannot be made.
GfxTeamDictionary* GfxTeamDictionarySetElementAtomic(GfxTeamDictionary* dictionary, GfxAtomic* atomic,
                                                     std::uint32_t type, std::uint32_t slot, std::uint32_t element);

// The material's record for the player's team is found or made; the player's
// colour becomes *colour, or white for null. Null when the record cannot be made.
GfxMaterial* GfxTeamMaterialSetPlayerColour(GfxMaterial* material, const GfxTeamPlayer* player,
                                            const GfxRGBA* colour);
// The material's record for team, or null.
GfxTeamMaterialRecord* GfxTeamMaterialGetRecord(const GfxMaterial* material, const GfxTeam* team);
// Found or made (null when memory runs out or the plugin is not attached).
GfxTeamMaterialRecord* GfxTeamMaterialFindOrAddRecord(GfxMaterial* material, GfxTeam* team);

// Pipeline table. Entry uses, in the order the plugin's first open makes them.
enum GfxTeamPipelineUse : std::int32_t {
  kGfxTeamUseSkinned = 0,
  kGfxTeamUseRigid = 1,
  kGfxTeamUseRigidExtra = 2,     // rigid elements, slots 5 and 6
  kGfxTeamUseSkinnedExtra = 3,   // skinned elements, slots 5 and 6
  kGfxTeamUseRigidEffect = 4,    // rigid elements with an effect material
  kGfxTeamUseSkinnedEffect = 5,  // skinned elements with an effect material
  kGfxTeamUseCount = 6,
};
// The pipeline of the use's entry; null when the use got no entry.
GfxPipeline* GfxTeamGetPipeline(std::int32_t use);
// Adds a pipeline at the first free place of the table: its index, or -1
// when all ten are taken (or the pipeline is null).
std::int32_t GfxTeamPipelineTableAdd(GfxPipeline* pipeline);
// The pipeline the rights callback gives for number 1..6; null otherwise.
GfxPipeline* GfxTeamGetRightsPipeline(std::uint32_t number);

// Readers of chunks 0x1C and 0x22, after GfxStreamFindChunk stopped on them.
GfxTeam* GfxTeamStreamRead(GfxStream* stream, GfxTeamDictionary* dictionary);
GfxTeamDictionary* GfxTeamDictionaryStreamRead(GfxStream* stream);
