// Teams: layout at creation, activity and element counts, the draw lists
// rebuilt on unlock for patterns of active players, the draw step (detail
// slot, frames and hierarchies, per-player colours), the level-of-detail
// step, the pipelines of dictionary atomics, and the team and dictionary
// chunks read back from the test writer, well-formed and malformed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "gfx/world/team.h"
#include "tests/gfx/world/geometry_test_support.h"
#include "tests/support/team_writer.h"

namespace {

constexpr std::int32_t kBoneId = 2;  // the rigid element hangs on this node

// A copy of the state during one draw. The team sets frame, hierarchy and colour around the draw
// and takes them back afterwards, so looking at the atomic later would not show them.
struct Draw {
  GfxAtomic* m_pAtomic;
  GfxRGBA m_Colour;  // of the first material while drawn
  GfxFrame* m_pFrame;
  GfxAnimHierarchy* m_pHierarchy;
  GfxV3d m_Position;  // of the atomic's frame's world matrix
};
// Global because the node body is a plain function without room for a fixture pointer. It outlives
// a single test, so SetUp empties it.
std::vector<Draw> g_Draws;

std::int32_t RecordBody(GfxPipelineNode*, const GfxPipelineNodeParam* params) {
  // The pipeline is run with the atomic as its data. The geometry needs at least one material,
  // which NewAtomic provides; a missing frame is recorded as position zero.
  auto* atomic = static_cast<GfxAtomic*>(params->m_pData);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  g_Draws.push_back(Draw{atomic, atomic->m_pGeometry->m_MatList.m_ppMaterials[0]->m_Colour, frame,
                         GfxSkinAtomicGetHierarchy(atomic), frame != nullptr ? frame->m_LTM.pos : GfxV3d{}});
  return 1;
}

bool SameColour(GfxRGBA a, GfxRGBA b) {
  return a.m_u8Red == b.m_u8Red && a.m_u8Green == b.m_u8Green && a.m_u8Blue == b.m_u8Blue && a.m_u8Alpha == b.m_u8Alpha;
}

// Differs from both white and the red set later, so a drawn colour tells whether it came from the
// material, from a record's default or from a player's own entry.
constexpr GfxRGBA kOwnColour = {200, 100, 50, 255};
constexpr GfxRGBA kWhite = {255, 255, 255, 255};

// Holds the crowd that most tests share. BuildCrowd comes first, RecordDraws needs its dictionary,
// and the test ends with DestroyCrowd because TearDown releases only the recorder.
struct TeamTest : worldtest::WorldFixture {
  bool AttachPlugins() override {
    return GfxMaterialEffectsPluginAttach() == 1 && GfxSkinPluginAttach() == 1 && GfxAnimHierarchyPluginAttach() == 1 &&
           GfxAnimationToolkitAttach() == 1 && GfxTeamPluginAttach() == 1;
  }
  void SetUp() override {
    WorldFixture::SetUp();
    g_Draws.clear();
  }
  void TearDown() override {
    // Null when the test did not call RecordDraws. The pipeline has to go before the base class
    // takes the engine down.
    if (m_pRecorder != nullptr) GfxPipelineDestroy(m_pRecorder);
    WorldFixture::TearDown();
  }

  // One triangle with one material; skinned over two bones when asked.
  static GfxAtomic* NewAtomic(bool skinned, std::uint32_t effect = 0) {
    GfxGeometry* geometry = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
    for (int v = 0; v < 3; ++v) target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 1.0f, 0.0f};
    GfxMorphTargetCalcBoundingSphere(target);
    // The triangle starts without a material; GfxGeometrySetTriangleMaterial below adds the
    // material to the geometry's list and names it in the triangle.
    geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
    GfxMaterial* material = GfxMaterialCreate();
    material->m_Colour = kOwnColour;
    if (effect != 0) GfxMaterialEffectsSetType(material, effect);
    GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[0], material);
    // Gives up the local reference only. The geometry's material list keeps the material, which
    // RecordBody reads later.
    GfxMaterialDestroy(material);
    GfxGeometryUnlock(geometry);
    if (skinned) {
      const float weights[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
      // Vertex 0 follows bone 0, the other two follow bone 1, each with its full weight.
      const std::uint32_t indices[3] = {0u, 1u, 1u};
      GfxMatrix bones[2];
      for (GfxMatrix& m : bones) GfxMatrixSetIdentityRows(&m);
      GfxSkinGeometrySetSkin(geometry, GfxSkinCreate(3, 2, weights, indices, bones));
    }
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    // The atomic holds the geometry from here on, so callers have just the atomic to destroy.
    GfxGeometryDestroy(geometry);
    return atomic;
  }

  // Stores a new atomic in the dictionary's slot; rigid ones come on a frame
  // carrying the bone's node id.
  static void Store(GfxTeamDictionary* dictionary, std::uint32_t type, std::uint32_t slot, std::uint32_t element,
                    std::uint32_t effect = 0) {
    // The dictionary stores a clone, so this atomic and its frame are only a pattern and are
    // destroyed at the end of the call.
    GfxAtomic* atomic = NewAtomic(type == kGfxTeamElementSkinned, effect);
    GfxFrame* frame = nullptr;
    if (type == kGfxTeamElementRigid) {
      frame = GfxFrameCreate();
      // The id must be on the frame before the atomic is stored, as the clone's frame takes it
      // over and the team uses it to find the bone in a player's hierarchy.
      GfxFrameSetAnimNodeId(frame, kBoneId);
      GfxAtomicSetFrame(atomic, frame);
    }
    ASSERT_NE(GfxTeamDictionarySetElementAtomic(dictionary, atomic, type, slot, element), nullptr);
    // Unlinked first, so that neither the atomic nor the frame is destroyed while the other still
    // refers to it.
    if (frame != nullptr) GfxAtomicSetFrame(atomic, nullptr);
    GfxAtomicDestroy(atomic);
    if (frame != nullptr) GfxFrameDestroy(frame);
  }

  // Element 0 rigid (slots 0..2), 1 skinned (slots 0, 1, 2 and 4), 2 skinned (slot 0).
  static GfxTeamDictionary* NewDictionary() {
    GfxTeamDictionary* dictionary = GfxTeamDictionaryCreate(3);
    for (std::uint32_t s = 0; s < 3; ++s) Store(dictionary, kGfxTeamElementRigid, s, 0);
    // Slot 3 is left out on purpose: the draw test uses it as a detail level with nothing to draw.
    for (std::uint32_t s : {0u, 1u, 2u, 4u}) Store(dictionary, kGfxTeamElementSkinned, s, 1);
    Store(dictionary, kGfxTeamElementSkinned, 0, 2);
    return dictionary;
  }

  // A root frame with a two-node hierarchy (ids 1 and the bone), the bone's
  // matrix moved to x = offset; or a bare frame.
  static GfxFrame* NewPlayerFrame(bool withHierarchy, float offset) {
    GfxFrame* frame = GfxFrameCreate();
    if (withHierarchy) {
      const std::int32_t flags[2] = {0, kGfxAnimNodePop};
      // Node 1 carries kBoneId, so matrix 1 is the one a rigid element is placed by.
      const std::int32_t ids[2] = {1, kBoneId};
      GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(2, flags, ids, 0, sizeof(GfxInterpKeyframe));
      GfxFrameSetAnimHierarchy(frame, hierarchy);
      // The matrices are written by hand instead of being computed from keyframes, which gives
      // each player a known bone position.
      for (int n = 0; n < 2; ++n) GfxMatrixSetIdentityRows(&hierarchy->m_pMatrixArray[n]);
      hierarchy->m_pMatrixArray[1].pos = GfxV3d{offset, 0.0f, 0.0f};
    }
    return frame;
  }

  // Four players over the dictionary: 0 {skinned 1, rigid 0}, 1 {skinned 1},
  // 2 {skinned 2, rigid 0}, 3 {rigid 0} on a frame without hierarchy.
  void BuildCrowd() {
    m_pDictionary = NewDictionary();
    m_pTeam = GfxTeamCreate(4, 2);
    ASSERT_NE(GfxTeamSetDictionary(m_pTeam, m_pDictionary), nullptr);
    // One row per player, one column per element slot; -1 leaves the slot empty. The dictionary
    // must be set before these choices, since an element number outside it is refused.
    const std::int32_t choices[4][2] = {{1, 0}, {1, -1}, {2, 0}, {0, -1}};
    for (std::uint32_t p = 0; p < 4; ++p) {
      GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, p);
      // Players 0, 1 and 2 get their bone at x = 10, 20 and 30. Player 3 has no hierarchy, so its
      // offset has no effect.
      GfxTeamPlayerSetFrame(player, NewPlayerFrame(p != 3, 10.0f * static_cast<float>(p + 1)));
      for (std::uint32_t s = 0; s < 2; ++s) GfxTeamPlayerSetElement(player, s, choices[p][s]);
    }
  }
  void DestroyCrowd() {
    // The team goes first because destroying it gives back its uses of the dictionary's elements.
    GfxTeamDestroy(m_pTeam);
    GfxTeamDictionaryDestroy(m_pDictionary);
  }
  // Bit p of the mask stands for player p, so 0xB switches on players 0, 1 and 3.
  void SetActive(std::uint32_t mask) {
    // Locking by hand makes the unlock rebuild the lists even when the mask changes no player; an
    // unlock with nothing pending returns null and would fail the assertion.
    GfxTeamLock(m_pTeam, kGfxTeamLockPlayers);
    // The result is ignored, because a player already in the wanted state makes the call return
    // null.
    for (std::uint32_t p = 0; p < 4; ++p) GfxTeamPlayerSetActive(GfxTeamGetPlayer(m_pTeam, p), (mask >> p) & 1u);
    ASSERT_EQ(GfxTeamUnlock(m_pTeam), m_pTeam);
  }
  // Every atomic of the dictionary draws through the recorder.
  void RecordDraws() {
    // Static, so the definition is filled once and outlives the pipelines made from it.
    static GfxNodeDefinition node = [] {
      GfxNodeDefinition definition{};
      definition.m_pName = "teamTestRecord";
      definition.m_pfnBody = RecordBody;
      return definition;
    }();
    m_pRecorder = GfxPipelineCreate();
    GfxPipelineLock(m_pRecorder);
    GfxPipelineAddNodes(m_pRecorder, nullptr, &node, nullptr);
    ASSERT_NE(GfxPipelineUnlock(m_pRecorder), nullptr);
    for (std::uint32_t e = 0; e < m_pDictionary->m_u32NumElements; ++e) {
      for (GfxAtomic* atomic : m_pDictionary->m_pElements[e].m_apAtomics) {
        // Replaces the pipeline the dictionary chose for its clone. Empty detail slots hold null
        // and are skipped.
        if (atomic != nullptr) atomic->m_pPipeline = m_pRecorder;
      }
    }
  }
  GfxAtomic* Atomic(std::uint32_t element, std::uint32_t slot) const {
    return m_pDictionary->m_pElements[element].m_apAtomics[slot];
  }
  GfxMaterial* FirstMaterial(std::uint32_t element, std::uint32_t slot) const {
    return Atomic(element, slot)->m_pGeometry->m_MatList.m_ppMaterials[0];
  }

  GfxTeamDictionary* m_pDictionary = nullptr;
  GfxTeam* m_pTeam = nullptr;
  GfxPipeline* m_pRecorder = nullptr;
};

TEST_F(TeamTest, CreateLaysOutPlayersAndLinksTheTeam) {
  GfxTeam* team = GfxTeamCreate(3, 4);
  ASSERT_NE(team, nullptr);
  // A new team starts with all lock bits set, so its first unlock has lists to build.
  EXPECT_EQ(team->m_u32Lock, 255u);
  EXPECT_EQ(GfxTeamGetPlayerCount(team), 3u);
  EXPECT_EQ(GfxTeamGetElementCount(team), 4u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(team->m_pPlayers) % 16, 0u) << "players aligned to 16";
  for (std::uint32_t p = 0; p < 3; ++p) {
    const GfxTeamPlayer* player = GfxTeamGetPlayer(team, p);
    EXPECT_EQ(player->m_pTeam, team);
    // -1 marks an empty slot, as zero would name the dictionary's first element.
    for (std::uint32_t s = 0; s < 4; ++s) EXPECT_EQ(GfxTeamPlayerGetElement(player, s), -1) << p << "/" << s;
  }
  // The index is checked against the count: three players have the indices 0 to 2.
  EXPECT_EQ(GfxTeamGetPlayer(team, 3), nullptr);
  GfxTeam* second = GfxTeamCreate(1, 1);
  EXPECT_EQ(GfxTeamGetNumTeams(), 2);
  GfxTeamDestroy(team);
  EXPECT_EQ(GfxTeamGetNumTeams(), 1);
  GfxTeamDestroy(second);
  EXPECT_EQ(GfxTeamGetNumTeams(), 0);
  // A negative number of players or of slots is refused instead of being turned into a huge
  // unsigned size.
  EXPECT_EQ(GfxTeamCreate(-1, 2), nullptr);
  EXPECT_EQ(GfxTeamCreate(2, -1), nullptr);
}

TEST_F(TeamTest, ActivityAndElementChoicesKeepTheCounts) {
  BuildCrowd();
  // The list block begins with one counter per dictionary element, telling how many active players
  // use it. The m_u32NumUsers field checked below counts the choices of inactive players too.
  const auto* active = static_cast<const std::uint32_t*>(m_pTeam->m_pListBlock);
  GfxTeamPlayer* first = GfxTeamGetPlayer(m_pTeam, 0);
  EXPECT_EQ(first->m_u32ElementTypes, kGfxTeamElementRigid | kGfxTeamElementSkinned);
  // Players 0, 2 and 3 chose element 0, and players 0 and 1 chose element 1, although nobody is
  // active yet.
  EXPECT_EQ(m_pDictionary->m_pElements[0].m_u32NumUsers, 3u);
  EXPECT_EQ(m_pDictionary->m_pElements[1].m_u32NumUsers, 2u);

  EXPECT_EQ(GfxTeamPlayerSetActive(first, 1), first);
  // Player 0 wears elements 1 and 0, so one switch raises both counters.
  EXPECT_EQ(active[0], 1u);
  EXPECT_EQ(active[1], 1u);
  EXPECT_EQ(GfxTeamPlayerSetActive(first, 1), nullptr) << "already active";
  EXPECT_EQ(GfxTeamPlayerSetActive(first, 2), nullptr) << "neither 0 nor 1";
  EXPECT_EQ(active[0], 1u) << "a refused switch counts nothing";
  EXPECT_EQ(active[1], 1u);

  // Choosing another element moves the active use along.
  EXPECT_EQ(GfxTeamPlayerSetElement(first, 0, 2), first);
  EXPECT_EQ(active[1], 0u);
  EXPECT_EQ(active[2], 1u);
  // Writing slot 0 clears the type bits before adding the new element's. Slot 1 still holds rigid
  // element 0, yet its bit is gone until that slot is set again, so slots are best filled from 0
  // upwards.
  EXPECT_EQ(first->m_u32ElementTypes, kGfxTeamElementSkinned) << "slot 0 resets the types first";
  EXPECT_EQ(GfxTeamPlayerSetElement(first, 2, 0), nullptr) << "slot outside the team";
  EXPECT_EQ(GfxTeamPlayerSetElement(first, 1, 3), nullptr) << "element outside the dictionary";
  // The refused calls left slot 1 as it was.
  EXPECT_EQ(GfxTeamPlayerGetElement(first, 1), 0);

  EXPECT_EQ(GfxTeamPlayerSetActive(first, 0), first);
  EXPECT_EQ(active[0], 0u);
  EXPECT_EQ(active[2], 0u);

  // A dictionary attached again counts the players already active.
  GfxTeamPlayerSetActive(first, 1);
  GfxTeamSetDictionary(m_pTeam, m_pDictionary);
  // Fetched again because attaching a dictionary may put the list block at another address.
  active = static_cast<const std::uint32_t*>(m_pTeam->m_pListBlock);
  EXPECT_EQ(active[0], 1u);
  EXPECT_EQ(active[2], 1u);
  DestroyCrowd();
}

TEST_F(TeamTest, UnlockRebuildsTheListsOfTheActivePlayers) {
  BuildCrowd();
  struct Listed {
    std::uint32_t element;
    std::vector<std::uint32_t> players;
  };
  // Expected lists per activity mask, with elements and players in ascending order. For 0xC,
  // players 2 and 3 share rigid element 0 and player 2 alone wears skinned element 2. An element
  // without active players gets no entry.
  const struct {
    std::uint32_t active;
    std::vector<Listed> rigid, skinned;
  } cases[] = {
      {0x0, {}, {}},
      {0x1, {{0, {0}}}, {{1, {0}}}},
      {0x2, {}, {{1, {1}}}},
      {0xF, {{0, {0, 2, 3}}}, {{1, {0, 1}}, {2, {2}}}},
      {0xC, {{0, {2, 3}}}, {{2, {2}}}},
      {0x8, {{0, {3}}}, {}},
  };
  for (const auto& c : cases) {
    // The cases run on one team in turn, so each unlock must also drop what the previous mask had
    // listed.
    SetActive(c.active);
    ASSERT_EQ(m_pTeam->m_u32RigidValid, 1u);
    ASSERT_EQ(m_pTeam->m_u32SkinnedValid, 1u);
    ASSERT_EQ(m_pTeam->m_u32NumRigid, c.rigid.size()) << "active " << c.active;
    for (std::size_t i = 0; i < c.rigid.size(); ++i) {
      const GfxTeamRigidEntry& entry = m_pTeam->m_pRigid[i];
      EXPECT_EQ(entry.m_u32Element, c.rigid[i].element);
      ASSERT_EQ(entry.m_u32NumPairs, c.rigid[i].players.size()) << "active " << c.active;
      for (std::size_t k = 0; k < entry.m_u32NumPairs; ++k) {
        const std::uint32_t p = c.rigid[i].players[k];
        GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, p);
        EXPECT_EQ(entry.m_pPairs[k].m_pPlayer, player);
        GfxAnimHierarchy* hierarchy = GfxFrameGetAnimHierarchy(player->m_pFrame);
        // The pair points at the matrix itself, not at a copy. With a hierarchy that is the bone's
        // matrix, without one the frame's own, as for player 3.
        const GfxMatrix* expected = hierarchy != nullptr ? &hierarchy->m_pMatrixArray[1] : &player->m_pFrame->m_LTM;
        EXPECT_EQ(entry.m_pPairs[k].m_pMatrix, expected) << "player " << p << ": the bone's matrix, or the frame's";
      }
    }
    ASSERT_EQ(m_pTeam->m_u32NumSkinned, c.skinned.size()) << "active " << c.active;
    for (std::size_t i = 0; i < c.skinned.size(); ++i) {
      const GfxTeamSkinnedEntry& entry = m_pTeam->m_pSkinned[i];
      EXPECT_EQ(entry.m_u32Element, c.skinned[i].element);
      ASSERT_EQ(entry.m_u32NumPlayers, c.skinned[i].players.size()) << "active " << c.active;
      for (std::size_t k = 0; k < entry.m_u32NumPlayers; ++k) {
        EXPECT_EQ(entry.m_ppPlayers[k], GfxTeamGetPlayer(m_pTeam, c.skinned[i].players[k]));
      }
    }
  }
  EXPECT_EQ(GfxTeamUnlock(m_pTeam), nullptr) << "nothing pending";
  // This bit does not ask for a rebuild, so unlock returns null, but it still clears the lock.
  GfxTeamLock(m_pTeam, kGfxTeamLockSecond);
  EXPECT_EQ(GfxTeamUnlock(m_pTeam), nullptr) << "0x10 alone rebuilds nothing";
  EXPECT_EQ(m_pTeam->m_u32Lock, 0u);

  // A bone missing from a player's hierarchy leaves that pair out.
  GfxTeamPlayer* first = GfxTeamGetPlayer(m_pTeam, 0);
  // No node of player 0 carries kBoneId any more, so its rigid element has nothing to hang on.
  GfxFrameGetAnimHierarchy(first->m_pFrame)->m_pNodeInfo[1].m_i32NodeId = 99;
  // Players 0, 2 and 3 are active and all wear element 0; only the last two still produce a pair.
  SetActive(0xD);
  ASSERT_EQ(m_pTeam->m_u32NumRigid, 1u);
  EXPECT_EQ(m_pTeam->m_pRigid[0].m_u32NumPairs, 2u) << "players 2 and 3 only";
  DestroyCrowd();
}

TEST_F(TeamTest, DrawStepDrawsActivePlayersAtTheirDetailLevel) {
  BuildCrowd();
  RecordDraws();
  // The detail level is the index of the element's atomic slot. Element 1 fills slots 0, 1, 2 and
  // 4, so level 3 finds null there.
  GfxTeamGetPlayer(m_pTeam, 1)->m_u32DetailLevel = 3;  // element 1 has no slot 3: nothing drawn
  GfxTeamGetPlayer(m_pTeam, 3)->m_u32DetailLevel = 2;
  SetActive(0xB);  // player 2 off
  GfxTeamRender(m_pTeam, kGfxTeamRenderVisibility | kGfxTeamRenderShadow | kGfxTeamRenderDraw);
  EXPECT_EQ(GfxTeamGetPlayer(m_pTeam, 2)->m_u32RenderFlag, 0u);
  // Player 1 counts as visible although its detail level has no atomic: visibility is decided
  // apart from the detail slot.
  EXPECT_NE(GfxTeamGetPlayer(m_pTeam, 1)->m_u32Flags & kGfxTeamPlayerVisible, 0u);

  GfxTeamPlayer* first = GfxTeamGetPlayer(m_pTeam, 0);
  GfxTeamPlayer* last = GfxTeamGetPlayer(m_pTeam, 3);
  ASSERT_EQ(g_Draws.size(), 3u) << "skinned player 0, then rigid players 0 and 3";
  // Skinned entries are drawn before rigid ones, which fixes the order of the three records.
  EXPECT_EQ(g_Draws[0].m_pAtomic, Atomic(1, 0));
  EXPECT_EQ(g_Draws[0].m_pFrame, first->m_pFrame) << "a skinned atomic is drawn on the player's frame";
  EXPECT_EQ(g_Draws[0].m_pHierarchy, GfxFrameGetAnimHierarchy(first->m_pFrame));
  // The clone is shared by the players wearing the element, so it borrows a frame just for the
  // length of one draw.
  EXPECT_EQ(GfxAtomicGetFrame(Atomic(1, 0)), nullptr) << "and unlinked afterwards";
  EXPECT_EQ(g_Draws[1].m_pAtomic, Atomic(0, 0));
  EXPECT_FLOAT_EQ(g_Draws[1].m_Position.x, 10.0f) << "placed on player 0's bone";
  EXPECT_EQ(g_Draws[2].m_pAtomic, Atomic(0, 2)) << "player 3 at detail level 2";
  // Player 3 has no hierarchy, so its rigid atomic is placed by the frame's own world matrix.
  EXPECT_EQ(g_Draws[2].m_Position.x, GfxFrameGetWorldMatrix(last->m_pFrame)->pos.x);

  // A new frame for a player leaves the rigid list, whose matrices lay in the
  // old hierarchy, undrawn until the next unlock rebuilds it.
  GfxTeamPlayerSetFrame(first, NewPlayerFrame(true, 5.0f));
  // The rigid list holds pointers into the replaced hierarchy and is marked invalid. The skinned
  // list holds players instead of matrices and stays in use.
  EXPECT_EQ(m_pTeam->m_u32RigidValid, 0u);
  g_Draws.clear();
  GfxTeamRender(m_pTeam, kGfxTeamRenderDraw);
  // Player 0 is drawn once. Player 1 is still at detail level 3 and adds nothing.
  EXPECT_EQ(g_Draws.size(), 1u) << "the skinned player only";
  // Changing the frame did not ask for a rebuild here, so the test requests one before unlocking.
  GfxTeamLock(m_pTeam, kGfxTeamLockPlayers);
  ASSERT_EQ(GfxTeamUnlock(m_pTeam), m_pTeam);
  g_Draws.clear();
  GfxTeamRender(m_pTeam, kGfxTeamRenderDraw);
  ASSERT_EQ(g_Draws.size(), 3u);
  EXPECT_FLOAT_EQ(g_Draws[1].m_Position.x, 5.0f) << "on the new hierarchy's bone";

  g_Draws.clear();
  SetActive(0x0);
  GfxTeamRender(m_pTeam, kGfxTeamRenderDraw);
  EXPECT_TRUE(g_Draws.empty()) << "inactive players leave the lists";
  DestroyCrowd();
}

TEST_F(TeamTest, PlayerColoursComeFromTheMaterialsRecordForTheTeam) {
  BuildCrowd();
  RecordDraws();
  SetActive(0x3);
  // Players 0 and 1 both wear element 1 at detail level 0, so the two share this one material and
  // only a record can tell them apart.
  GfxMaterial* body = FirstMaterial(1, 0);
  auto coloursDrawn = [&] {
    g_Draws.clear();
    GfxTeamRender(m_pTeam, kGfxTeamRenderVisibility | kGfxTeamRenderDraw);
    std::vector<GfxRGBA> colours;
    for (const Draw& draw : g_Draws) {
      // Player 0 also draws rigid element 0; the filter leaves it out. What remains follows the
      // skinned list: index 0 is player 0, index 1 is player 1.
      if (draw.m_pAtomic == Atomic(1, 0)) colours.push_back(draw.m_Colour);
    }
    return colours;
  };
  std::vector<GfxRGBA> drawn = coloursDrawn();
  ASSERT_EQ(drawn.size(), 2u);
  // Without a record for the team the material is drawn with its own colour.
  EXPECT_TRUE(SameColour(drawn[0], kOwnColour) && SameColour(drawn[1], kOwnColour)) << "never coloured";

  const GfxRGBA red = {255, 0, 0, 255};
  // Setting the first colour gives the material a record covering all players of the team, which
  // is why player 0 turns white next.
  ASSERT_EQ(GfxTeamMaterialSetPlayerColour(body, GfxTeamGetPlayer(m_pTeam, 1), &red), body);
  drawn = coloursDrawn();
  EXPECT_TRUE(SameColour(drawn[0], kWhite)) << "a record's other players are white";
  EXPECT_TRUE(SameColour(drawn[1], red));
  EXPECT_TRUE(SameColour(body->m_Colour, kOwnColour)) << "the material keeps its own colour between draws";

  // A null colour resets the player's entry but keeps the record, so the result is white and not
  // the material's own colour.
  GfxTeamMaterialSetPlayerColour(body, GfxTeamGetPlayer(m_pTeam, 1), nullptr);
  drawn = coloursDrawn();
  EXPECT_TRUE(SameColour(drawn[1], kWhite)) << "a null colour is white";

  // A copied material takes the colours; another team has no record.
  GfxTeamMaterialSetPlayerColour(body, GfxTeamGetPlayer(m_pTeam, 1), &red);
  GfxMaterial* copy = GfxMaterialClone(body);
  const GfxTeamMaterialRecord* record = GfxTeamMaterialGetRecord(copy, m_pTeam);
  ASSERT_NE(record, nullptr);
  // The colours are indexed by the player's number in the team.
  EXPECT_TRUE(SameColour(record->m_pColours[1], red));
  GfxTeam* other = GfxTeamCreate(1, 1);
  // Records are looked up by team, so another team finds nothing on the same material.
  EXPECT_EQ(GfxTeamMaterialGetRecord(copy, other), nullptr);
  GfxTeamDestroy(other);
  GfxMaterialDestroy(copy);
  DestroyCrowd();
}

TEST_F(TeamTest, DetailFollowsTheDistanceInFrontOfTheCamera) {
  GfxCamera* camera = GfxCameraCreate();
  GfxFrame* eye = GfxFrameCreate();
  GfxCameraSetFrame(camera, eye);  // at the origin looking along +z
  GfxTeam* team = GfxTeamCreate(1, 1);
  GfxTeamSetLODCamera(team, camera);
  GfxTeamPlayer* player = GfxTeamGetPlayer(team, 0);
  GfxTeamPlayerSetFrame(player, GfxFrameCreate());
  GfxTeamPlayerSetActive(player, 1);
  // The detail step changes the level only of players with this switch on.
  player->m_u32AutoDetail = 1;
  // The level is 5 * ahead / far, cut to a whole number and kept within 0 to 4. With far 50, a
  // player 25 ahead gives 2.5 and level 2, 9.9 gives 0.99 and level 0, 100 gives 10 and level 4.
  // Behind the camera, or with a far distance of zero or less, it is 0.
  const struct {
    float far, z;
    std::uint32_t level;
  } cases[] = {{50, 25, 2}, {50, 100, 4}, {50, -25, 0}, {50, 9.9f, 0}, {50, 10, 1}, {0, 25, 0}, {-5, 25, 0}};
  for (const auto& c : cases) {
    GfxTeamSetFarDistance(team, c.far);
    const GfxV3d at = {3.0f, 1.0f, c.z};  // sideways offsets do not count
    // Each case sets the position anew instead of adding to the last one; otherwise the distances
    // would pile up from case to case.
    GfxFrameTranslate(player->m_pFrame, &at, 0);
    // Nine is outside the range of results, so a step that left the level untouched would be
    // noticed.
    player->m_u32DetailLevel = 9;
    GfxTeamRender(team, kGfxTeamRenderDetail);
    EXPECT_EQ(player->m_u32DetailLevel, c.level) << "far " << c.far << ", " << c.z << " ahead";
  }
  player->m_u32AutoDetail = 0;
  GfxTeamRender(team, kGfxTeamRenderDetail);
  EXPECT_EQ(player->m_u32DetailLevel, 0u) << "a fixed level stays";
  GfxTeamDestroy(team);
  // The camera lets go of its frame before the frame is destroyed.
  GfxCameraSetFrame(camera, nullptr);
  GfxFrameDestroy(eye);
  GfxCameraDestroy(camera);
}

TEST_F(TeamTest, DictionaryAtomicsAreClonesWithTheirUsesPipeline) {
  GfxTeamDictionary* dictionary = GfxTeamDictionaryCreate(2);
  // An atomic in slot 5 or 6 gets the extra pipeline of its type, even with a material effect, as
  // the last row shows. In the lower slots an effect selects the effect pipeline, and without one
  // the plain pipeline applies.
  const struct {
    std::uint32_t type, slot, effect;
    std::int32_t use;
  } cases[] = {
      {kGfxTeamElementSkinned, 0, 0, kGfxTeamUseSkinned},
      {kGfxTeamElementRigid, 1, 0, kGfxTeamUseRigid},
      {kGfxTeamElementRigid, 5, 0, kGfxTeamUseRigidExtra},
      {kGfxTeamElementSkinned, 6, 0, kGfxTeamUseSkinnedExtra},
      {kGfxTeamElementRigid, 2, kGfxMaterialEffectDual, kGfxTeamUseRigidEffect},
      {kGfxTeamElementSkinned, 3, kGfxMaterialEffectEnvMap, kGfxTeamUseSkinnedEffect},
      {kGfxTeamElementSkinned, 5, kGfxMaterialEffectEnvMap, kGfxTeamUseSkinnedExtra},
  };
  for (const auto& c : cases) {
    // Rigid and skinned atomics go to separate elements, since an element has one type.
    const std::uint32_t element = c.type == kGfxTeamElementRigid ? 0 : 1;
    Store(dictionary, c.type, c.slot, element, c.effect);
    const GfxAtomic* clone = dictionary->m_pElements[element].m_apAtomics[c.slot];
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->m_pPipeline, GfxTeamGetPipeline(c.use)) << "type " << c.type << " slot " << c.slot;
    EXPECT_EQ(clone->m_pfnRender, nullptr) << "drawn only through its team";
    GfxFrame* frame = GfxAtomicGetFrame(clone);
    if (c.type == kGfxTeamElementRigid) {
      ASSERT_NE(frame, nullptr);
      // Store has destroyed the original frame by now, so the clone must own a frame that took
      // over the node id.
      EXPECT_EQ(GfxFrameGetAnimNodeId(frame), kBoneId);
    } else {
      EXPECT_EQ(frame, nullptr);
    }
  }
  // The team's pipelines are those of the skin and material-effect plugins, so the pointers have
  // to be identical.
  EXPECT_EQ(GfxTeamGetPipeline(kGfxTeamUseSkinned), GfxSkinGetPipeline(kGfxSkinPipelineMatFx));
  EXPECT_EQ(GfxTeamGetPipeline(kGfxTeamUseRigidEffect), GfxMaterialEffectsGetPipeline(1));
  EXPECT_EQ(GfxTeamGetRightsPipeline(2), GfxSkinGetPipeline(kGfxSkinPipelineMatFx));
  EXPECT_EQ(GfxTeamGetRightsPipeline(3), GfxMaterialEffectsGetPipeline(1));
  // Numbers without a pipeline behind them give null instead of an error pipeline.
  EXPECT_EQ(GfxTeamGetRightsPipeline(0), nullptr);
  EXPECT_EQ(GfxTeamGetRightsPipeline(7), nullptr);
  // Slots end at 6, and a dictionary of two elements ends at element 1; both limits hold even when
  // the atomic is null.
  EXPECT_EQ(GfxTeamDictionarySetElementAtomic(dictionary, nullptr, kGfxTeamElementRigid, 7, 0), nullptr);
  EXPECT_EQ(GfxTeamDictionarySetElementAtomic(dictionary, nullptr, kGfxTeamElementRigid, 0, 2), nullptr);

  // The table holds ten: once full it gives no entry.
  GfxPipeline* any = GfxSkinGetPipeline(kGfxSkinPipelineMatFx);
  ASSERT_NE(any, nullptr);
  std::int32_t last = 0;
  // Attaching the plugin has already used part of the table, so ten more entries cannot fit. The
  // loop stops at the first refusal.
  for (int i = 0; i < 10 && last >= 0; ++i) last = GfxTeamPipelineTableAdd(any);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(GfxTeamPipelineTableAdd(nullptr), -1);
  GfxTeamDictionaryDestroy(dictionary);
}

// What the writer needs of the objects, and the objects it writes.
struct TeamChunkTest : TeamTest {
  void SetUp() override {
    TeamTest::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so it has to be
    // checked here before objects are created on an engine that may not be running.
    if (HasFatalFailure()) return;
    m_pRigid = NewAtomic(false);
    m_pRigidFrame = GfxFrameCreate();
    GfxAtomicSetFrame(m_pRigid, m_pRigidFrame);
    // The dual effect gives the material a second texture, which the record of type 3 below needs.
    m_pSkinned = NewAtomic(true, kGfxMaterialEffectDual);
    for (int p = 0; p < 2; ++p) {
      m_apClumps[p] = GfxClumpCreate();
      GfxFrame* root = GfxFrameCreate();
      GfxClumpSetFrame(m_apClumps[p], root);
      // The hierarchy hangs on a child and not on the clump's root, so the reader has to search
      // the frames below the root for it.
      GfxFrameAddChild(root, NewPlayerFrame(true, 0.0f));
    }
    // The found texture sits in the current dictionary; "missing" does not.
    m_pTextures = GfxTexDictionaryCreate();
    GfxTexDictionarySetCurrent(m_pTextures);
    GfxTexture* texture = GfxTextureCreate(GfxRasterCreate(4, 4, 32, 0));
    GfxTextureSetName(texture, "crowd");
    GfxTexDictionaryAddTexture(m_pTextures, texture);
    m_pTexture = texture;
  }
  void TearDown() override {
    // The atomic is unlinked before its frame is destroyed.
    GfxAtomicSetFrame(m_pRigid, nullptr);
    GfxAtomicDestroy(m_pRigid);
    GfxFrameDestroy(m_pRigidFrame);
    GfxAtomicDestroy(m_pSkinned);
    for (GfxClump* clump : m_apClumps) GfxClumpDestroy(clump);
    // The dictionary must stop being the current one before it is destroyed. The base TearDown
    // runs last, as all these objects need the running engine.
    GfxTexDictionarySetCurrent(nullptr);
    GfxTexDictionaryDestroy(m_pTextures);
    TeamTest::TearDown();
  }
  std::vector<teamw::Element> Elements() const {
    teamw::Element rigid;
    rigid.m_i32Type = 1;
    // Slots 0 and 1 are written from the same atomic; slot 2 and above stay empty.
    rigid.m_apAtomics[0] = rigid.m_apAtomics[1] = m_pRigid;
    rigid.m_i32NodeId = kBoneId;
    teamw::Element skinned;
    skinned.m_apAtomics[0] = m_pSkinned;
    return {rigid, skinned};
  }
  teamw::Team TeamDescription() const {
    teamw::Team team;
    team.m_i32Slots = 2;
    team.m_fFar = 40.0f;
    for (int p = 0; p < 2; ++p) {
      teamw::Player player;
      player.m_afSphere[0] = static_cast<float>(p);
      // Bit 0 is active and bit 2 is shadow. Player 1 sets only bit 1, so its flags read back as
      // 0.
      player.m_i32Flags = p == 0 ? 0x5 : 0x2;  // active and shadow; bit 1 ignored
      player.m_i32Detail = p;
      player.m_i32AutoDetail = 1 - p;
      player.m_Elements = p == 0 ? std::vector<std::int32_t>{1, 0} : std::vector<std::int32_t>{1, -1};
      player.m_pClump = m_apClumps[p];
      team.m_Players.push_back(player);
    }
    // The five words are record type, element, detail slot, material index and player. Type 1 sets
    // the team texture and type 3 a player's second texture.
    team.m_Overrides.push_back({{2, 1, 0, 0, 1}, "missing"});
    team.m_Overrides.push_back({{3, 1, 0, 0, 0}, "crowd"});
    team.m_Overrides.push_back({{1, 1, 0, 0, 1}, "crowd"});
    return team;
  }
  // The stream reads from the caller's buffer, so the bytes must outlive it. The two readers below
  // therefore take their bytes by value and close the stream before returning.
  static GfxStream* Open(teamw::Bytes& bytes, std::uint32_t type) { return worldtest::OpenWorldChunk(bytes, type); }
  GfxTeamDictionary* ReadDictionary(teamw::Bytes bytes) {
    GfxStream* stream = Open(bytes, kGfxChunkTeamDictionary);
    // Null comes back both when the chunk cannot be opened and when its content is refused.
    GfxTeamDictionary* dictionary = stream != nullptr ? GfxTeamDictionaryStreamRead(stream) : nullptr;
    if (stream != nullptr) GfxStreamClose(stream, nullptr);
    return dictionary;
  }
  GfxTeam* ReadTeam(teamw::Bytes bytes, GfxTeamDictionary* dictionary) {
    GfxStream* stream = Open(bytes, kGfxChunkTeam);
    GfxTeam* team = stream != nullptr ? GfxTeamStreamRead(stream, dictionary) : nullptr;
    if (stream != nullptr) GfxStreamClose(stream, nullptr);
    return team;
  }

  GfxAtomic* m_pRigid = nullptr;
  GfxFrame* m_pRigidFrame = nullptr;
  GfxAtomic* m_pSkinned = nullptr;
  GfxClump* m_apClumps[2] = {};
  GfxTexDictionary* m_pTextures = nullptr;
  GfxTexture* m_pTexture = nullptr;
};

TEST_F(TeamChunkTest, ChunksReadBackIntoTheDictionaryAndTeam) {
  GfxTeamDictionary* dictionary = ReadDictionary(teamw::DictionaryChunk(Elements()));
  ASSERT_NE(dictionary, nullptr);
  ASSERT_EQ(dictionary->m_u32NumElements, 2u);
  const GfxTeamElement& rigid = dictionary->m_pElements[0];
  EXPECT_EQ(rigid.m_u32Type, kGfxTeamElementRigid);
  ASSERT_NE(rigid.m_apAtomics[1], nullptr);
  EXPECT_EQ(rigid.m_apAtomics[2], nullptr);
  // The node id written for the element ends up on the clone's own frame, where the team looks for
  // it.
  EXPECT_EQ(GfxFrameGetAnimNodeId(GfxAtomicGetFrame(rigid.m_apAtomics[1])), kBoneId);
  EXPECT_EQ(dictionary->m_pElements[1].m_u32Type, kGfxTeamElementSkinned);
  ASSERT_NE(GfxTeamDictionaryGetAtomic(dictionary, 1), nullptr);
  EXPECT_NE(GfxSkinGeometryGetSkin(GfxTeamDictionaryGetAtomic(dictionary, 1)->m_pGeometry), nullptr);

  GfxTeam* team = ReadTeam(teamw::TeamChunk(TeamDescription()), dictionary);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->m_u32Lock, 255u) << "players come locked";
  // The far distance is kept as 5 / far, the factor from distance to detail level: 5 / 40 = 0.125.
  EXPECT_FLOAT_EQ(team->m_fFiveOverFar, 5.0f / 40.0f);
  const GfxTeamPlayer* first = GfxTeamGetPlayer(team, 0);
  const GfxTeamPlayer* second = GfxTeamGetPlayer(team, 1);
  EXPECT_EQ(first->m_u32Flags, kGfxTeamPlayerActive | kGfxTeamPlayerShadow);
  EXPECT_EQ(second->m_u32Flags, 0u);
  EXPECT_EQ(second->m_u32DetailLevel, 1u);
  EXPECT_EQ(first->m_u32AutoDetail, 1u);
  EXPECT_FLOAT_EQ(second->m_afSphere[0], 1.0f);
  EXPECT_EQ(GfxTeamPlayerGetElement(first, 1), 0);
  EXPECT_EQ(GfxTeamPlayerGetElement(second, 1), -1);
  // Both players chose element 1, and reading counts them whether they are active or not.
  EXPECT_EQ(dictionary->m_pElements[1].m_u32NumUsers, 2u);
  ASSERT_NE(first->m_pFrame, nullptr);
  EXPECT_NE(GfxFrameGetAnimHierarchy(first->m_pFrame), nullptr) << "the frame carrying the hierarchy";
  EXPECT_NE(GfxFrameGetParent(first->m_pFrame), nullptr) << "still placed by the clump's root";

  // The missing texture's record was skipped; the dual material's second
  // texture of player 0 sits last.
  const GfxTeamMaterialRecord* record =
      GfxTeamMaterialGetRecord(GfxTeamDictionaryGetAtomic(dictionary, 1)->m_pGeometry->m_MatList.m_ppMaterials[0], team);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->m_u32NumEntries, 4u);
  // The name "missing" is not in the current texture dictionary. That leaves the entry null
  // without failing the whole team.
  EXPECT_EQ(record->m_ppTextures[1], nullptr);
  EXPECT_EQ(record->m_ppTextures[3], m_pTexture);
  EXPECT_EQ(record->m_pTeamTexture, m_pTexture);

  EXPECT_EQ(GfxTeamUnlock(team), team);
  // Only player 0 is active, so element 1 has the single entry.
  EXPECT_EQ(team->m_u32NumSkinned, 1u);
  // The team is destroyed before the dictionary, and the check after it shows that its uses were
  // given back.
  GfxTeamDestroy(team);
  EXPECT_EQ(dictionary->m_pElements[1].m_u32NumUsers, 0u);
  GfxTeamDictionaryDestroy(dictionary);
}

TEST_F(TeamChunkTest, MalformedChunksAreRefused) {
  GfxTeamDictionary* dictionary = ReadDictionary(teamw::DictionaryChunk(Elements()));
  ASSERT_NE(dictionary, nullptr);
  // Each change is applied to a fresh, readable description, so a case fails for its one changed
  // value. The record cases edit record 1, whose texture is found, so the refusal does not depend
  // on the name. Pointed at element 0, that type 3 record meets a material without a dual effect.
  const struct {
    const char* what;
    std::function<void(teamw::Team&)> change;
  } teams[] = {
      {"negative slots", [](teamw::Team& t) { t.m_i32Slots = -1; }},
      {"negative players", [](teamw::Team& t) { t.m_i32Players = -2; }},
      {"more players than the chunk holds", [](teamw::Team& t) { t.m_i32Players = 1000; }},
      {"detail level 5", [](teamw::Team& t) { t.m_Players[1].m_i32Detail = 5; }},
      {"element outside the dictionary", [](teamw::Team& t) { t.m_Players[1].m_Elements[1] = 2; }},
      {"element index below -1", [](teamw::Team& t) { t.m_Players[0].m_Elements[0] = -2; }},
      {"record of type 4", [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[0] = 4; }},
      {"record naming element 2", [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[1] = 2; }},
      {"record naming an empty slot", [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[2] = 3; }},
      {"record naming material 1", [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[3] = 1; }},
      {"record naming player 2", [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[4] = 2; }},
      {"second texture on a material without dual effect",
       [](teamw::Team& t) { t.m_Overrides[1].m_ai32Words[1] = 0; }},
  };
  for (const auto& c : teams) {
    teamw::Team description = TeamDescription();
    c.change(description);
    EXPECT_EQ(ReadTeam(teamw::TeamChunk(description), dictionary), nullptr) << c.what;
    // A refused team must be destroyed completely and leave the count of teams at zero.
    EXPECT_EQ(GfxTeamGetNumTeams(), 0) << c.what;
    // The dictionary is reused by all cases. Users left over from a half-read team would add up
    // here.
    EXPECT_EQ(dictionary->m_pElements[1].m_u32NumUsers, 0u) << c.what << ": users given back";
  }
  GfxTeamDictionaryDestroy(dictionary);

  // A case changes either the description before it is written or the finished bytes. Bytes 24 to
  // 27 hold the element count, lowest byte first: two 0xFF bytes turn 2 into 65535, and 0x80 in
  // byte 27 sets the sign bit. Mask bit 7 lies beyond the last slot, 6.
  const struct {
    const char* what;
    std::function<void(std::vector<teamw::Element>&)> elements;  // may be empty
    std::function<void(teamw::Bytes&)> bytes;                    // may be empty
  } dictionaries[] = {
      {"slot mask bit 7", [](std::vector<teamw::Element>& e) { e[1].m_u32ExtraMaskBits = 0x80; }, nullptr},
      {"element type 3", [](std::vector<teamw::Element>& e) { e[1].m_i32Type = 3; }, nullptr},
      {"element count beyond the chunk", nullptr, [](teamw::Bytes& b) { b[24] = 0xFF; b[25] = 0xFF; }},
      {"negative element count", nullptr, [](teamw::Bytes& b) { b[27] = 0x80; }},
      {"cut short", nullptr, [](teamw::Bytes& b) { b.resize(b.size() - 40); }},
  };
  for (const auto& c : dictionaries) {
    std::vector<teamw::Element> elements = Elements();
    // An empty std::function must be tested first, because calling it would throw.
    if (c.elements) c.elements(elements);
    teamw::Bytes bytes = teamw::DictionaryChunk(elements);
    if (c.bytes) c.bytes(bytes);
    EXPECT_EQ(ReadDictionary(bytes), nullptr) << c.what;
  }
}

}  // namespace
