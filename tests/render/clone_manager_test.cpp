/*
 * Builds clone manager records in memory, loads them and checks the result: which team player is
 * bound to which clone, which players are switched on in a frame and which material colours
 * change. The fixture starts the engine for each test, owns the objects made through it and writes
 * records holding the clones, a team dictionary, the team and the spheres, in that order. The
 * loaded manager is then driven through Update and the colour calls. Engine, dirty list switch and
 * render frame stamp are global state, so set-up has to bring them to known values first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/anim.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"
#include "gfx/world/team.h"
#include "render/anim_node.h"
#include "render/background_manager.h"
#include "render/clone_manager.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "tests/render/anim_fixture.h"
#include "tests/support/team_writer.h"

namespace animtest {
namespace {

// The bone mask expected by the binding test has one bit per node, so this count and the 0xFFFFF
// there change together.
constexpr std::int32_t kSkinnedNodes = 20;

// Engine with the world layer, skins, hierarchies, keyframes and teams.
class CloneManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    // The plugins attach after init and before open. Each step is an ASSERT, so a failure ends the
    // set-up and gtest skips the test body, though TearDown still runs.
    ASSERT_EQ(GfxWorldPluginAttach(), 1);
    ASSERT_EQ(GfxMaterialEffectsPluginAttach(), 1);
    ASSERT_EQ(GfxSkinPluginAttach(), 1);
    ASSERT_EQ(GfxAnimHierarchyPluginAttach(), 1);
    ASSERT_EQ(GfxAnimationToolkitAttach(), 1);
    ASSERT_EQ(GfxKeyframeRegisterStandard(), 1);
    ASSERT_EQ(GfxTeamPluginAttach(), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    // A process-wide switch: TearDown sets it back to 1 so that later tests don't inherit the
    // change.
    GfxFrameDirtyListEnabled = 0;
    // A fixed start keeps runs alike, and it differs from 0, the value a cleared player stamp
    // holds.
    SetRenderFrameStampForTest(1);
    m_pRenderer = new CRenderer();
    m_pRenderer->m_pBackgroundManager = new CBackgroundManager();
    m_pPass = new CRenderPass(CRenderPass::Order::Front, CRenderPass::Profile::OpaqueAlphaTest, 0);
    // Only this slot is filled. The other passes stay null, so a manager queuing itself elsewhere
    // would not go unnoticed.
    m_apPasses[kCloneManagerPass] = m_pPass;
  }
  void TearDown() override {
    // Two loops on purpose: managers and clones point at each other, so all of them release their
    // data while every object still exists, and only then is the first one deleted.
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    delete m_pPass;
    delete m_pRenderer;
    GfxFrameDirtyListEnabled = 1;
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
  }
  template <class T>
  T* Make() {
    // The fixture owns the object from here on, so a test must not delete it. Objects are released
    // in the order they were made.
    auto* object = new T();
    m_Objects.push_back(object);
    return object;
  }

  // A player's clump: a root, and under it a frame carrying a hierarchy when skinned.
  static GfxClump* PlayerClump(bool skinned) {
    GfxClump* clump = GfxClumpCreate();
    GfxFrame* root = GfxFrameCreate();
    if (skinned) {
      GfxFrame* frame = GfxFrameCreate();
      std::vector<std::int32_t> flags(kSkinnedNodes, 0);
      // Only the last of the nodes carries the pop flag; the others have no flags.
      flags.back() = kGfxAnimNodePop;
      std::vector<std::int32_t> ids(kSkinnedNodes);
      // Ids count from 1, so node index 0 has id 1 and the last node has id 20.
      for (std::int32_t i = 0; i < kSkinnedNodes; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
      GfxFrameSetAnimHierarchy(frame, GfxAnimHierarchyCreate(kSkinnedNodes, flags.data(), ids.data(), 0,
                                                             static_cast<std::int32_t>(sizeof(GfxInterpKeyframe))));
      GfxFrameAddChild(root, frame);
    }
    GfxClumpSetFrame(clump, root);
    return clump;
  }

  // Record of a manager over the given clones and a team of the given players
  // (true: skinned); the spheres are (i, 0, 0, 1).
  kwn::Bytes Record(const std::vector<CKBase*>& clones, const std::vector<bool>& skinned,
                    const teamw::Element& element = teamw::Element(), std::int32_t slots = 1) {
    // Fields are appended strictly in stream order, and the record has to be loaded with the same
    // m_Refs that named its clones.
    kwn::KwnBytes out;
    out.NullRef().NullRef().U32(kCloneManagerPass);  // the renderable base part
    out.U32(static_cast<std::uint32_t>(clones.size()));
    for (int i = 0; i < 4; ++i) out.U32(0xE0 + i);     // extra block
    out.NullRef();                                       // light set
    for (CKBase* clone : clones) out.Ref(m_Refs.Name(clone));
    teamw::Team team;
    team.m_i32Slots = slots;
    std::vector<GfxClump*> clumps;
    for (bool s : skinned) {
      teamw::Player player;
      // Every slot of a player uses dictionary entry 0, or -1 when the element has no atomic. Two
      // slots with an atomic give {0, 0}.
      player.m_Elements.assign(static_cast<std::size_t>(slots), element.m_apAtomics[0] ? 0 : -1);
      player.m_pClump = PlayerClump(s);
      // The team keeps bare pointers to the clumps, so they are remembered here and destroyed only
      // after the team chunk has been written.
      clumps.push_back(player.m_pClump);
      team.m_Players.push_back(player);
    }
    out.Append(teamw::DictionaryChunk({element}));
    out.Append(teamw::TeamChunk(team));
    for (GfxClump* clump : clumps) GfxClumpDestroy(clump);
    // One sphere per clone, not per player: four clones with three players still write four
    // spheres, and the loader has to consume the last one as well.
    for (std::size_t i = 0; i < clones.size(); ++i) out.F32(static_cast<float>(i)).F32(0).F32(0).F32(1);
    return out.Take();
  }

  std::vector<CKObject*> m_Objects;
  // Gives objects the names written into records and resolves them again during loading.
  ListRefs m_Refs;
  CRenderer* m_pRenderer = nullptr;
  CRenderPass* m_pPass = nullptr;
  // Handed to Update and indexed by pass number.
  CRenderPass* m_apPasses[kRenderPassCount] = {};
};

TEST_F(CloneManagerTest, LoadBindsEachPlayerToItsClone) {
  auto* skinnedClone = Make<CAnimatedClone>();
  auto* rigidClone = Make<CClone>();
  auto* wrongClone = Make<CClone>();  // a skinned player needs an animated clone
  auto* extra = Make<CClone>();       // one clone more than players
  auto* manager = Make<CCloneManager>();
  std::int32_t end = 0;
  // Four clones against three players covers a skinned match, a rigid match, a mismatch and a
  // clone left over in one load.
  const kwn::Bytes record = Record({skinnedClone, rigidClone, wrongClone, extra}, {true, false, true});
  ASSERT_EQ(LoadRecord(manager, record, &m_Refs, kModeLevel, &end), 1);
  EXPECT_EQ(end, static_cast<std::int32_t>(record.size())) << "every sphere read or passed over";
  ASSERT_NE(manager->GetTeam(), nullptr);
  EXPECT_EQ(manager->GetCloneCount(), 4u);
  EXPECT_TRUE(manager->IsBound(0));
  EXPECT_TRUE(manager->IsBound(1));
  EXPECT_FALSE(manager->IsBound(2));
  EXPECT_FALSE(manager->IsBound(3));

  GfxTeam* team = manager->GetTeam();
  GfxTeamPlayer* first = GfxTeamGetPlayer(team, 0);
  EXPECT_EQ(skinnedClone->GetBinding().m_pTeamPlayer, first);
  // The binding points into the player itself instead of holding a copy, so it is valid only as
  // long as the team is.
  EXPECT_EQ(skinnedClone->GetBinding().m_pCloneSphere, first->m_afSphere);
  EXPECT_EQ(skinnedClone->GetAnimHierarchy(), GfxFrameGetAnimHierarchy(GfxTeamPlayerGetFrame(first)));
  const std::uint32_t* mask = skinnedClone->GetBoneMask();
  EXPECT_EQ(mask[0], 0xFFFFFu) << "bits 0 to 19";
  EXPECT_EQ(mask[1] | mask[2] | mask[3], 0u);
  // The frame with the hierarchy sits two levels below the clone's frame, with one frame in
  // between.
  EXPECT_EQ(GfxFrameGetParent(GfxFrameGetParent(GfxTeamPlayerGetFrame(first))), skinnedClone->GetFrame());

  GfxTeamPlayer* second = GfxTeamGetPlayer(team, 1);
  // Record wrote (1, 0, 0, 1) for the clone at index 1, so an x of 1 shows that spheres and
  // players stay in step.
  EXPECT_FLOAT_EQ(second->m_afSphere[0], 1.0f);
  GfxFrame* holder = GfxFrameGetParent(GfxTeamPlayerGetFrame(second));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(GfxFrameGetParent(holder), rigidClone->GetFrame()) << "the rigid player hangs on a frame of its own";
  EXPECT_EQ(wrongClone->GetBinding().m_pTeamPlayer, nullptr);

  // The team refers to the manager's own settings array, so that array must outlive the team.
  EXPECT_EQ(team->m_pSettings, manager->GetTeamSettings());
  EXPECT_EQ(manager->GetTeamSettings()[9], 0u);
  EXPECT_EQ(manager->GetTeamSettings()[10], 5u);
  for (std::uint32_t p = 0; p < 3; ++p)
    EXPECT_FALSE(GfxTeamGetPlayer(team, p)->m_u32Flags & kGfxTeamPlayerActive) << "every player starts off";

  // The clones are still alive here, so the release has to unbind them and take the player frames
  // off theirs. TearDown calls it again on the same manager, so a second release must work too.
  manager->ReleaseData();
  EXPECT_EQ(manager->GetTeam(), nullptr);
  EXPECT_EQ(skinnedClone->GetBinding().m_pTeamPlayer, nullptr);
  EXPECT_EQ(skinnedClone->GetAnimHierarchy(), nullptr);
  EXPECT_EQ(skinnedClone->GetFrame()->m_pChild, nullptr);
  EXPECT_EQ(rigidClone->GetFrame()->m_pChild, nullptr);
}

TEST_F(CloneManagerTest, PlayersAreOnExactlyInTheFramesTheirClonesSawThem) {
  auto* a = Make<CClone>();
  auto* b = Make<CClone>();
  auto* manager = Make<CCloneManager>();
  ASSERT_EQ(LoadRecord(manager, Record({a, b}, {false, false}), &m_Refs), 1);
  GfxTeam* team = manager->GetTeam();
  ASSERT_NE(team, nullptr);
  GfxTeamPlayer* pa = GfxTeamGetPlayer(team, 0);
  GfxTeamPlayer* pb = GfxTeamGetPlayer(team, 1);

  manager->Update(m_apPasses, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(m_pPass->IsEmpty()) << "no clone seen: nothing queued";

  // Marks only the first player as seen in the current frame. One seen player is enough to queue
  // the manager, while the second player stays off.
  StampClonePlayer(pa, kAnimInside);
  manager->Update(m_apPasses, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(pa->m_u32Flags & kGfxTeamPlayerActive);
  EXPECT_FALSE(pb->m_u32Flags & kGfxTeamPlayerActive);
  EXPECT_EQ(m_pPass->GetFirst(), manager);
  // Emptied by hand, so that the check after the next Update sees only what that Update queued.
  m_pPass->Clear();

  // The stamp set above now belongs to the previous frame, and without a new one Update switches
  // the player off.
  AdvanceRenderFrameStamp();
  manager->Update(m_apPasses, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(pa->m_u32Flags & kGfxTeamPlayerActive);
  EXPECT_EQ(pa->m_u32User, 0u) << "the stale stamp is cleared";
  EXPECT_TRUE(m_pPass->IsEmpty());

  // The start values differ from the expected ones, so an output left unwritten fails the test.
  std::uint8_t translucent = 9, alpha = 0, alphaTest = 0;
  std::uint32_t blend = 0;
  manager->GetBlendSettings(&translucent, &alpha, &alphaTest, &blend);
  EXPECT_EQ(translucent, 0);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(alphaTest, 1);
  EXPECT_EQ(blend, 1u);
  EXPECT_TRUE(manager->IsEnabled());
  m_pRenderer->m_u32Flags |= CRenderer::kSkip3D;
  EXPECT_FALSE(manager->IsEnabled());
}

TEST_F(CloneManagerTest, NoClonesOrNoChunksMeansNoTeam) {
  auto* manager = Make<CCloneManager>();
  kwn::KwnBytes none;
  // With a clone count of 0 the record ends right there: no extra block, light set, references or
  // chunks. The 6 stands where Record writes kCloneManagerPass.
  none.NullRef().NullRef().U32(6).U32(0);
  ASSERT_EQ(LoadRecord(manager, none.Take(), &m_Refs), 1);
  EXPECT_EQ(manager->GetTeam(), nullptr);

  auto* clone = Make<CClone>();
  kwn::KwnBytes noChunks;
  // One clone, four zero words for the extra block, no light set and the clone's reference; the
  // stream then ends where the dictionary would begin. The load still succeeds.
  noChunks.NullRef().NullRef().U32(6).U32(1).U32(0).U32(0).U32(0).U32(0).NullRef().Ref(m_Refs.Name(clone));
  ASSERT_EQ(LoadRecord(manager, noChunks.Take(), &m_Refs), 1);
  EXPECT_EQ(manager->GetTeam(), nullptr);
  // Without a team both calls must return quietly and queue nothing.
  manager->Update(m_apPasses, nullptr, nullptr, 0, 0);
  manager->Draw(nullptr);
  EXPECT_TRUE(m_pPass->IsEmpty());

  kwn::KwnBytes tooMany;
  tooMany.NullRef().NullRef().U32(6).U32(1000);
  EXPECT_EQ(LoadRecord(manager, tooMany.Take(), &m_Refs), 0) << "1000 clones do not fit the stream";
}

// An atomic of three triangles, each with a material of its own.
GfxAtomic* ThreeMaterialAtomic() {
  GfxGeometry* geometry = GfxGeometryCreate(3, 3, kGfxGeometryPositions);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  for (int v = 0; v < 3; ++v) target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 1.0f, 0.0f};
  for (int t = 0; t < 3; ++t) {
    // All three triangles share the same vertices, because only their materials matter to the
    // test.
    geometry->m_pTriangles[t] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
    GfxMaterial* material = GfxMaterialCreate();
    GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
    // Drops the local reference; the material lives on through the geometry that now uses it. The
    // geometry is handed to the atomic in the same way below.
    GfxMaterialDestroy(material);
  }
  GfxGeometryUnlock(geometry);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  return atomic;
}

bool IsColour(const GfxMaterial* material, const GfxTeam* team, std::uint32_t player, GfxRGBA colour) {
  // Colours are kept per material and team, indexed by player. A missing record or colour array
  // counts as white, so an untouched material and a reset one compare alike.
  const GfxTeamMaterialRecord* record = GfxTeamMaterialGetRecord(material, team);
  const GfxRGBA white = {255, 255, 255, 255};
  const GfxRGBA got = record && record->m_pColours ? record->m_pColours[player] : white;
  return got.m_u8Red == colour.m_u8Red && got.m_u8Green == colour.m_u8Green && got.m_u8Blue == colour.m_u8Blue &&
         got.m_u8Alpha == colour.m_u8Alpha;
}

TEST_F(CloneManagerTest, MaterialTintsFirstMatchOnlyAndResetsEveryMatch) {
  teamw::Element element;
  element.m_i32Type = 1;
  element.m_i32NodeId = 1;
  element.m_apAtomics[0] = ThreeMaterialAtomic();
  auto* a = Make<CClone>();
  auto* b = Make<CClone>();
  auto* manager = Make<CCloneManager>();
  const kwn::Bytes record = Record({a, b}, {false, false}, element, 2);
  // The record already holds the atomic in written form, and the manager builds its own from that,
  // so this one can go before the load.
  GfxAtomicDestroy(element.m_apAtomics[0]);
  ASSERT_EQ(LoadRecord(manager, record, &m_Refs), 1);
  GfxTeam* team = manager->GetTeam();
  ASSERT_NE(team, nullptr);
  GfxAtomic* atomic = GfxTeamDictionaryGetAtomic(team->m_pDictionary, 0);
  ASSERT_NE(atomic, nullptr);
  GfxMaterialList& list = atomic->m_pGeometry->m_MatList;
  ASSERT_EQ(list.m_i32NumMaterials, 3);
  GfxTexture* key = GfxTextureCreate(GfxRasterCreate(4, 4, 32, 0));
  GfxTexture* other = GfxTextureCreate(GfxRasterCreate(4, 4, 32, 0));
  // Materials 0 and 2 share the key texture with a different one between them, which tells a
  // first-match search from a search for every match.
  GfxMaterialSetTexture(list.m_ppMaterials[0], key);
  GfxMaterialSetTexture(list.m_ppMaterials[1], other);
  GfxMaterialSetTexture(list.m_ppMaterials[2], key);

  const GfxRGBA red = {255, 0, 0, 255};
  const GfxRGBA white = {255, 255, 255, 255};
  manager->SetCloneMaterialColour(b, key, &red);
  EXPECT_TRUE(IsColour(list.m_ppMaterials[2], team, 1, red)) << "the last material is searched first";
  EXPECT_TRUE(IsColour(list.m_ppMaterials[0], team, 1, white)) << "the search stops at the first match";
  EXPECT_TRUE(IsColour(list.m_ppMaterials[2], team, 0, white)) << "only the clone's player";
  manager->SetCloneMaterialColour(manager->GetClone(5), key, &red);  // not a clone: nothing

  // Now material 2 is tinted for both players, so the reset has to clear player 0 as well as
  // player 1.
  manager->SetCloneMaterialColour(a, key, &red);
  GfxMaterialSetTexture(list.m_ppMaterials[0], key);
  EXPECT_TRUE(manager->ResetMaterialColour(key));
  for (std::uint32_t p = 0; p < 2; ++p)
    for (int m : {0, 2}) EXPECT_TRUE(IsColour(list.m_ppMaterials[m], team, p, white)) << p << " " << m;
  // The result says whether a material with the texture was found: a null texture and one that no
  // material uses both give false.
  EXPECT_FALSE(manager->ResetMaterialColour(nullptr));
  GfxTexture* unused = GfxTextureCreate(GfxRasterCreate(4, 4, 32, 0));
  EXPECT_FALSE(manager->ResetMaterialColour(unused));
  GfxTextureRelease(unused);
  GfxTextureRelease(key);
  GfxTextureRelease(other);
}

}  // namespace
}  // namespace animtest
