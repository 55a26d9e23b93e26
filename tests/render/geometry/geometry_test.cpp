// CGeometry, CParticleGeometry and CSkinGeometry: pass choice, records,
// culling and queuing, drawing on the recording device, particle tanks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/strip.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/graphic.h"
#include "render/render_pass.h"
#include "render/sg_node.h"
#include "tests/render/geometry/geometry_fixture.h"

namespace geomtest {
namespace {

// Drives geometries through loading, pass choice, Update and Draw, and checks which pass queues
// them and what state they are drawn with. The helpers build a geometry with an atomic, write a
// material record as bytes, load it through the normal reader and link the two by hand. Update
// puts the geometry in a pass list; Draw ends in the atomic's render callback, which many tests
// replace by one that logs the render states of that moment. The log is a static shared between
// tests, so it must be cleared before calls are counted.
constexpr std::uint32_t Layer(std::uint32_t layer) { return layer << kGeometryLayerShift; }
constexpr std::uint32_t Blend(std::uint32_t mode) { return mode << kGeometryBlendShift; }

// What the test render callback saw at each call.
struct RenderCall {
  std::uint32_t m_u32AlphaRef;
  std::uint32_t m_u32Fog;
  std::uint32_t m_u32Cull;
  // The list sorting setting: 0 during the layered draws, 1 again once they are over.
  std::int32_t m_i32Sorting;
};
// The vector outlives a single test, because the render callback is a plain function and has no
// fixture to write to.
std::vector<RenderCall>& Calls() {
  static std::vector<RenderCall> calls;
  return calls;
}
// Stands in for the atomic's render callback and draws nothing. The states are sampled here,
// inside the draw, because Draw puts them back before it returns and a later look would see only
// the restored values.
GfxAtomic* RecordRender(GfxAtomic* atomic) {
  Calls().push_back({RenderPassGetState(kGfxRenderStateAlphaTestFunctionRef),
                     RenderPassGetState(kGfxRenderStateFogEnable), RenderPassGetState(kGfxRenderStateCullMode),
                     GfxGetListSortSetting()});
  return atomic;
}

class CGeometryTest : public GeometryTest {
 protected:
  // The base SetUp builds the engine and renderer first; the log is then emptied so that calls of
  // an earlier test are not counted.
  void SetUp() override {
    GeometryTest::SetUp();
    Calls().clear();
  }
  // A material of the kind and flags, driving the geometry's material.
  // A glass material (kind 7) names the shared companion node, or none.
  CMaterial* MaterialFor(CGeometry* geometry, std::uint32_t flags, std::uint8_t layers = 0,
                         CKObject* glassCompanion = nullptr) {
    // The record is written in the order the reader takes it: geometry reference, flags, the body
    // that belongs to the kind, then the distance. A body that does not match the kind in the
    // flags would shift what follows it.
    auto* material = Make<CMaterial>();
    kwn::KwnBytes out;
    out.Ref(m_Refs.Name(geometry)).U32(flags);
    const std::uint32_t kind = (flags & kMaterialKindMask) >> kMaterialKindShift;
    if (kind == 7) {
      if (glassCompanion != nullptr)
        out.Ref(m_Refs.Name(glassCompanion));
      else
        out.NullRef();
      // The companion's use count, then the material's strength.
      out.U32(1).F32(0.5f);
    }
    if (kind == 9) {
      out.U8(layers);
      // Seven alpha references are written whatever the layer count, since the record has a fixed
      // size: 40, 60, 80 and so on up to 40 + 20 x 6 = 160, which still fits a byte.
      for (std::uint8_t i = 0; i < 7; ++i) out.U8(static_cast<std::uint8_t>(40 + 20 * i));
    }
    out.F32(50.0f);
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(LoadRecord(material, out.Take()), 1);
    // The record names the geometry, but the geometry was not loaded from a record of its own, so
    // its link back to the material is set by hand.
    geometry->m_pMaterial = material;
    return material;
  }
  // A drawable geometry with a recording render callback.
  CGeometry* Drawable(std::uint32_t materialFlags, std::uint8_t layers = 0) {
    // Only the atomic's callback is swapped, so Draw still does its own state work around the
    // call. The pass is not chosen here; a test that queues the geometry sets its flags or calls
    // SelectPass.
    CGeometry* geometry = GeometryWithAtomic();
    MaterialFor(geometry, materialFlags, layers);
    geometry->m_pAtomic->m_pfnRender = RecordRender;
    return geometry;
  }
  // The fields common to the geometry records here. After them comes either an inline atomic (byte
  // 1 and its chunk) or a source geometry (byte 0 and its reference), and then the fog byte. With
  // kGeometryNoAtomic in the flags only the fog byte follows.
  kwn::KwnBytes GeometryHead(std::uint32_t flags, KwnObjectRef material, std::uint32_t colour = 0xFFFFFFFF) {
    kwn::KwnBytes out;
    out.NullRef().NullRef().U32(flags).NullRef().Ref(material).NullRef().U32(colour);
    return out;
  }
  // A material record without a geometry is refused, so a throwaway owner is made for it to drive.
  // The reference returned can then be used in other geometries' records.
  KwnObjectRef PlainMaterial() {
    CGeometry* owner = GeometryWithAtomic();
    return m_Refs.Name(MaterialFor(owner, 0));
  }
};

// Each row gives the geometry and material flags going in and the mode and pass coming out.
// SelectPass may change the mode too: Blend(2) with nothing that blends falls to mode 0 and pass
// 5, while a translucent geometry of mode 0 rises to mode 1. With kGeometryPassFixed the pass
// stays 17 but the mode still becomes 1.
TEST_F(CGeometryTest, SelectPassChoosesByBlendModeLayerAndFlags) {
  struct Case {
    std::uint32_t m_u32Flags;
    std::uint32_t m_u32MaterialFlags;
    std::uint32_t m_u32Mode;
    std::uint32_t m_u32Pass;
  };
  const Case cases[] = {
      {0, 0, 0, 5},                                                    // opaque, layer 0
      {kGeometryTranslucent, 0, 1, 12},                                // alpha below 255: index 5
      {kGeometryTranslucent | kGeometryFirstCandidate, 0, 1, 9},       // index 4
      {Blend(1), kMaterialNeedsBlending, 1, 6},                        // alpha-tested: index 1
      {Blend(2) | kGeometryForcedBlend, 0, 2, 12},                     // bit 9 is part of the mode
      {Blend(2), 0, 0, 5},                                             // nothing blends: back to opaque
      {Blend(1) | kGeometryFixedSort | kGeometryTranslucent, 0, 1, 8},  // fixed sort: index 3
      {kGeometryFixedSort | kGeometryFirstCandidate | kGeometryForcedBlend, 0, 1, 7},
      {Blend(1), kMaterialNeedsBlending | kMaterialBlendedPasses, 1, 12},
      {Layer(1), 0, 0, 19},
      {Layer(1) | kGeometryTranslucent, 0, 1, 21},
      {Layer(2) | Blend(1), kMaterialNeedsBlending, 1, 2},
      {Layer(2) | kGeometryTranslucent | kGeometryFirstCandidate, 0, 1, 4},
      {kGeometryPassFixed | 17 | kGeometryTranslucent, 0, 1, 17},     // the data's pass stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.m_u32Flags);
    CGeometry* geometry = GeometryWithAtomic();
    MaterialFor(geometry, c.m_u32MaterialFlags);
    // Assigned whole, so the low bits that hold the pass index start from the row's value and no
    // earlier pass can leak into the result.
    geometry->m_u32RenderFlags = c.m_u32Flags;
    geometry->SelectPass();
    EXPECT_EQ(geometry->GetBlendMode(), c.m_u32Mode);
    EXPECT_EQ(geometry->GetPassIndex(), c.m_u32Pass);
  }
}

// Pass 30 serves as a marker: if it is still there, no pass was chosen. The material needs
// blending because mode 2 on a material that does not blend falls back to opaque, as the table
// above shows.
TEST_F(CGeometryTest, SetBlendModeChoosesThePassOnlyWhenTheModeChanges) {
  CGeometry* geometry = GeometryWithAtomic();
  MaterialFor(geometry, kMaterialNeedsBlending);
  geometry->m_u32RenderFlags = Blend(1) | 30;  // a pass the table never gives
  geometry->SetBlendMode(1);
  EXPECT_EQ(geometry->GetPassIndex(), 30u) << "the same mode does nothing";
  geometry->SetBlendMode(2);
  EXPECT_EQ(geometry->GetBlendMode(), 2u);
  EXPECT_EQ(geometry->GetPassIndex(), 12u);
}

TEST_F(CGeometryTest, BlendSettingsReportTranslucencyAlphaAndAlphaTest) {
  CGeometry* geometry = GeometryWithAtomic();
  MaterialFor(geometry, kMaterialNeedsBlending);
  geometry->m_u32RenderFlags = Blend(1);
  // The alpha is the top byte of the colour word, here 0x80. Translucency is still reported as 0,
  // so an alpha below 255 set this way does not by itself make the geometry translucent.
  geometry->SetColour(0x80FFFFFF);
  // The start values differ from the expected ones, so an output that is never written fails its
  // check.
  std::uint8_t translucent = 9, alpha = 0, alphaTest = 0;
  std::uint32_t mode = 9;
  geometry->GetBlendSettings(&translucent, &alpha, &alphaTest, &mode);
  EXPECT_EQ(translucent, 0);
  EXPECT_EQ(alpha, 0x80);
  EXPECT_EQ(alphaTest, 1) << "material bits 0 and 1 are exactly 01";
  EXPECT_EQ(mode, 1u);
}

TEST_F(CGeometryTest, LoadReadsTheAtomicTheFogByteAndRefusesBadRecords) {
  const KwnObjectRef material = PlainMaterial();
  auto* geometry = Make<CGeometry>();
  // The fog flag is set in the flags while the fog byte below is 0. The clone further down has it
  // the other way round, so the byte is shown to win in both directions.
  kwn::KwnBytes out = GeometryHead(Layer(2) | kGeometryFog, material, 0x11223344);
  out.U8(1).Append(AtomicChunk(0, 2.0f));
  out.U8(0);
  const kwn::Bytes record = out.Take();
  std::int32_t end = 0;
  ASSERT_EQ(LoadRecord(geometry, record, &end), 1);
  // The reader must stop exactly behind the fog byte, or the next object in a stream would be read
  // from the wrong place.
  EXPECT_EQ(end, static_cast<std::int32_t>(record.size()));
  ASSERT_NE(geometry->GetAtomic(), nullptr);
  EXPECT_FLOAT_EQ(geometry->GetAtomic()->m_BoundingSphere.m_fRadius, 2.0f);
  EXPECT_EQ(geometry->GetColour(), 0x11223344u);
  EXPECT_EQ(geometry->m_u32RenderFlags & kGeometryFog, 0u) << "the fog byte decides bit 21";
  EXPECT_EQ(geometry->GetMaterial(), m_Refs.m_Objects[material]);

  // A clone of that geometry's atomic, on its frame.
  GfxFrame* frame = GfxFrameCreate();
  // The frame is attached before the clone is loaded, because the clone takes over the frame its
  // source has at that moment.
  GfxAtomicSetFrame(geometry->GetAtomic(), frame);
  auto* clone = Make<CGeometry>();
  kwn::KwnBytes cloned = GeometryHead(0, material);
  cloned.U8(0).Ref(m_Refs.Name(geometry)).U8(1);
  ASSERT_EQ(LoadRecord(clone, cloned.Take()), 1);
  ASSERT_NE(clone->GetAtomic(), nullptr);
  EXPECT_NE(clone->GetAtomic(), geometry->GetAtomic());
  // Cloning makes a new atomic but shares the mesh, so a change to the mesh through one of them
  // shows in the other.
  EXPECT_EQ(clone->GetAtomic()->m_pGeometry, geometry->GetAtomic()->m_pGeometry);
  EXPECT_EQ(GfxAtomicGetFrame(clone->GetAtomic()), frame);
  EXPECT_NE(clone->m_u32RenderFlags & kGeometryFog, 0u);

  // A source that is no geometry: no atomic, not drawable, still loaded.
  auto* sourceless = Make<CGeometry>();
  kwn::KwnBytes bad = GeometryHead(0, material);
  // The reference is valid but names a material, so the source lookup finds an object of the wrong
  // class.
  bad.U8(0).Ref(material).U8(0);
  EXPECT_EQ(LoadRecord(sourceless, bad.Take()), 1);
  EXPECT_EQ(sourceless->GetAtomic(), nullptr);
  EXPECT_FALSE(sourceless->IsDrawable());

  // Layer 3 has no passes; a material that is no CMaterial fails.
  kwn::KwnBytes layer3 = GeometryHead(Layer(3) | kGeometryNoAtomic, material);
  // The refused records from here on carry no atomic, so the refusal can only come from the layer
  // or the material.
  layer3.U8(0);
  EXPECT_EQ(LoadRecord(Make<CGeometry>(), layer3.Take()), 0);
  kwn::KwnBytes notMaterial = GeometryHead(kGeometryNoAtomic, m_Refs.Name(geometry));
  notMaterial.U8(0);
  EXPECT_EQ(LoadRecord(Make<CGeometry>(), notMaterial.Take()), 0);
  kwn::KwnBytes noMaterial = GeometryHead(kGeometryNoAtomic, kKwnNullRef);
  noMaterial.U8(0);
  EXPECT_EQ(LoadRecord(Make<CGeometry>(), noMaterial.Take()), 0);

  // Both atomics hang on the frame, so they are released before it is destroyed.
  clone->ReleaseData();
  geometry->ReleaseData();
  GfxFrameDestroy(frame);
}

TEST_F(CGeometryTest, UpdateCullsBeyondTheSquaredDistanceAndQueuesInThePass) {
  // The plain material has no effect kind, so with flags 0 SelectPass gives the opaque pass 5, the
  // list that is watched below.
  CGeometry* geometry = Drawable(0);
  geometry->m_u32RenderFlags = 0;
  geometry->SelectPass();
  // Seen from the camera at the origin the squared distance is 3 x 3 + 4 x 4 = 25. The radius of 1
  // plays no part: with a limit of 24.99 the sphere reaches inside it and is culled all the same.
  geometry->GetAtomic()->m_WorldBoundingSphere = {{3.0f, 4.0f, 0.0f}, 1.0f};
  CRenderPass** passes = m_pRenderer->GetPasses();
  geometry->Update(passes, &m_Clock, nullptr, 1, 25.0f);
  EXPECT_EQ(passes[5]->GetFirst(), geometry) << "exactly at the distance is drawn";
  // Empties the list so that the next check sees only what its own Update queued.
  passes[5]->Clear();
  geometry->Update(passes, &m_Clock, nullptr, 1, 24.99f);
  EXPECT_TRUE(passes[5]->IsEmpty()) << "just beyond it is not";
  // The limit of 1000 is far above 25, so only the mode can keep the geometry out.
  geometry->Update(passes, &m_Clock, nullptr, 2, 1000.0f);
  EXPECT_TRUE(passes[5]->IsEmpty()) << "any other culling mode stops";
  // A limit of 0 would cull the geometry if mode 0 looked at the distance.
  geometry->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  EXPECT_EQ(passes[5]->GetFirst(), geometry) << "mode 0 tests nothing";
  passes[5]->Clear();

  // Refraction kinds go to the late pass; a geometry without atomic nowhere.
  CGeometry* refraction = GeometryWithAtomic();
  MaterialFor(refraction, 7u << kMaterialKindShift);
  refraction->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  EXPECT_EQ(passes[kGeometryRefractionPass]->GetFirst(), refraction);
  passes[kGeometryRefractionPass]->Clear();
  auto* empty = Make<CGeometry>();
  empty->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  EXPECT_TRUE(passes[0]->IsEmpty());
}

// Level data that reaches one geometry twice in a frame: through a companion
// node that holds the geometry itself, through two nodes' chains, or through
// the glass companion every glass material shares. The frame ends, each
// geometry is queued and drawn once, and a companion cycle is logged once.
TEST_F(CGeometryTest, AGeometryReachedTwiceInAFrameIsQueuedAndDrawnOnce) {
  enum class Shape { OwnCompanion, TwoNodes, SharedGlassCompanion };
  for (const Shape shape : {Shape::OwnCompanion, Shape::TwoNodes, Shape::SharedGlassCompanion}) {
    SCOPED_TRACE(static_cast<int>(shape));
    // The log is shared by the three shapes, and the draw counts below are per shape.
    Calls().clear();
    CRenderPass** passes = m_pRenderer->GetPasses();
    // Blended with a fixed sort: the sorted pass 8, where a second insert
    // would link the geometry to itself.
    CGeometry* shared = Drawable(0);
    shared->m_u32RenderFlags = Blend(1) | kGeometryFixedSort | kGeometryTranslucent;
    shared->SelectPass();
    ASSERT_EQ(shared->GetPassIndex(), 8u);
    CGeometry* later = Drawable(0);
    // Copied after SelectPass has run, so the pass index 8 comes along and this geometry needs no
    // choice of its own.
    later->m_u32RenderFlags = shared->m_u32RenderFlags;
    auto* first = Make<CNode>();
    auto* second = Make<CNode>();
    // The node's culling mode sits above bit 4 of its flags. Without culling, Update is sure to
    // reach the renderables whatever the position and limit.
    for (CNode* node : {first, second}) node->SetFlags(CNode::kCullNone << 4);
    first->SetRenderables(shared);
    std::vector<CGeometry*> glass;
    // The cycle message goes to stderr. The capture has to start before the first Update and is
    // ended below before the log is searched.
    testing::internal::CaptureStderr();
    switch (shape) {
      case Shape::OwnCompanion:
        // Closes the loop: the geometry's companion is the node that holds the geometry itself.
        shared->m_pCompanion = first;
        first->Update(passes, &m_Clock, nullptr, 0, 0);
        break;
      case Shape::TwoNodes:
        second->SetRenderables(shared);
        first->Update(passes, &m_Clock, nullptr, 0, 0);
        second->Update(passes, &m_Clock, nullptr, 0, 0);
        break;
      case Shape::SharedGlassCompanion:
        for (int i = 0; i < 2; ++i) {
          // Each pane is a glass geometry in the refraction pass whose material names the same
          // node, so updating the two panes reaches the shared geometry twice.
          glass.push_back(GeometryWithAtomic());
          MaterialFor(glass.back(), 7u << kMaterialKindShift, 0, first);
        }
        for (CGeometry* pane : glass) pane->Update(passes, &m_Clock, nullptr, 0, 0);
        break;
    }
    // Queued last, so it is lost or out of place if a second insert of the shared geometry has
    // damaged the list.
    later->Update(passes, &m_Clock, nullptr, 0, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<CKRenderable*> queued;
    // The walk stops after 8 entries, since a geometry linked to itself would otherwise keep the
    // test running for ever. The right answer is 2 entries.
    for (CKRenderable* object = passes[8]->GetFirst(); object != nullptr && queued.size() < 8;
         object = object->m_pNextInPass)
      queued.push_back(object);
    EXPECT_EQ(queued, (std::vector<CKRenderable*>{shared, later})) << "each queued once, in order";
    std::vector<CKRenderable*> panes;
    for (CKRenderable* object = passes[kGeometryRefractionPass]->GetFirst(); object != nullptr && panes.size() < 8;
         object = object->m_pNextInPass)
      panes.push_back(object);
    // The glass list is empty for the first two shapes, so this also checks that nothing strays
    // into the refraction pass there.
    EXPECT_EQ(panes, (std::vector<CKRenderable*>(glass.begin(), glass.end())));
    // The panes are dropped without being drawn; only pass 8 is drawn and counted.
    passes[kGeometryRefractionPass]->Clear();
    passes[8]->Draw(&m_Clock);
    EXPECT_EQ(Calls().size(), 2u) << "the shared geometry and the later one, each drawn once";
    EXPECT_EQ(shared->m_pQueuedIn, nullptr) << "drawn objects may be queued again next frame";
    // Counts how often the message occurs, not just whether it does, since a cycle reported at
    // every visit would flood the log.
    std::size_t cycleLines = 0;
    for (std::size_t at = log.find("leads back to itself"); at != std::string::npos;
         at = log.find("leads back to itself", at + 1))
      ++cycleLines;
    EXPECT_EQ(cycleLines, shape == Shape::OwnCompanion ? 1u : 0u) << log;
    if (shape == Shape::OwnCompanion) {
      EXPECT_EQ(shared->m_pCompanion, nullptr) << "the cycle is cut where it closes";
      // A second frame with the link cut: only the shared geometry is queued this time, so the
      // count goes from 2 to 3.
      first->Update(passes, &m_Clock, nullptr, 0, 0);
      passes[8]->Draw(&m_Clock);
      EXPECT_EQ(Calls().size(), 3u);
    }
    // Neither node keeps naming this round's shared geometry once the round is over.
    first->SetRenderables(nullptr);
    second->SetRenderables(nullptr);
  }
}

TEST_F(CGeometryTest, TextureCoordinatesStepOncePerFrameStamp) {
  // The offset is written to the matrix of the world layer's UV effect, so the geometry's own
  // material must carry that effect type.
  CGeometry* geometry = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
  auto* material = Make<CMaterial>();
  kwn::KwnBytes out;
  // Bit 0x8 shifted by 12 marks the U axis of set 0 as animated. MaterialFor writes no coordinate
  // set, so this record is built by hand.
  out.Ref(m_Refs.Name(geometry)).U32((5u << kMaterialKindShift) | kMaterialUVAnimation | (0x8u << 12));
  // Speed 0.25 for U and 0 for V, no steps, no pauses, then the distance. A step of one second
  // therefore moves U by 0.25, and a second step in the same frame would show as 0.5.
  out.F32(0.25f).F32(0.0f).U8(0).U8(0).F32(0.0f).F32(0.0f).F32(50.0f);
  ASSERT_EQ(LoadRecord(material, out.Take()), 1);
  geometry->m_pMaterial = material;
  geometry->SelectPass();
  ASSERT_EQ(geometry->GetPassIndex(), 5u);
  CRenderPass** passes = m_pRenderer->GetPasses();
  m_Clock.Set(1.0f, 1.0f);
  SetRenderFrameStampForTest(7);
  geometry->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  // The geometry is taken out of the pass, so the second Update starts as the first did and the
  // unchanged stamp is what holds the animation back.
  passes[5]->Clear();
  geometry->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  passes[5]->Clear();
  EXPECT_FLOAT_EQ(material->GetUVTransformMatrix()->pos.x, 0.25f) << "one step for two updates of one frame";
  EXPECT_EQ(material->m_u16FrameStamp, 7);
  // The stamp is new, so this time only the paused clock can stop the movement.
  SetRenderFrameStampForTest(8);
  m_Clock.Set(2.0f, 1.0f, kClockPaused);
  geometry->Update(passes, &m_Clock, nullptr, 0, 0.0f);
  passes[5]->Clear();
  EXPECT_FLOAT_EQ(material->GetUVTransformMatrix()->pos.x, 0.25f) << "a paused clock moves nothing";
  EXPECT_EQ(material->m_u16FrameStamp, 8) << "the stamp is still taken";
}

TEST_F(CGeometryTest, LayeredAlphaTestDrawsEachLayerAndRestoresEveryState) {
  // With 0 layers nothing is drawn, yet the states must still come back as they were.
  for (const std::uint8_t count : {0, 3}) {
    SCOPED_TRACE(count);
    Calls().clear();
    CGeometry* geometry = Drawable(9u << kMaterialKindShift, count);
    const std::int32_t states[] = {kGfxRenderStateCullMode, kGfxRenderStateZTestEnable, kGfxRenderStateZWriteEnable,
                                   kGfxRenderStateAlphaTestFunction, kGfxRenderStateAlphaTestFunctionRef,
                                   kGfxRenderStateFogEnable};
    // The values differ from those the layers use, such as cull mode 1 and references 40, 60 and
    // 80, so a state that is not restored shows up.
    RenderPassSetState(kGfxRenderStateCullMode, 2);
    RenderPassSetState(kGfxRenderStateZWriteEnable, 0);
    RenderPassSetState(kGfxRenderStateAlphaTestFunction, 8);
    RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, 200);
    // The depth function is set and read through the device's state cache and not through the pass
    // states, so it is checked apart from the list.
    GfxSetRenderStateCached(d3d9::D3DRS_ZFUNC, 4);
    std::vector<std::uint32_t> before;
    // Read back instead of assumed, because the depth test and fog are in the list but not set
    // above.
    for (const std::int32_t state : states) before.push_back(RenderPassGetState(state));
    geometry->Draw(&m_Clock);
    std::vector<std::uint32_t> after;
    for (const std::int32_t state : states) after.push_back(RenderPassGetState(state));
    EXPECT_EQ(after, before);
    std::uint32_t depthFunction = 0;
    GfxGetRenderStateCached(d3d9::D3DRS_ZFUNC, &depthFunction);
    EXPECT_EQ(depthFunction, 4u);
    EXPECT_EQ(GfxGetListSortSetting(), 1) << "the world layer's sorting is back on";
    // Every state pushed during the draw has been popped; a leftover would grow the stack with
    // each draw.
    EXPECT_EQ(m_pRenderer->GetStateDepth(), 0u);
    ASSERT_EQ(Calls().size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(Calls()[i].m_u32AlphaRef, 40u + 20u * i);
      EXPECT_EQ(Calls()[i].m_u32Cull, 1u);
      EXPECT_EQ(Calls()[i].m_i32Sorting, 0);
    }
  }
}

TEST_F(CGeometryTest, FogIsOnForTheDrawOnlyWhenWantedAndOn) {
  struct Case {
    bool m_bWanted;
    std::uint32_t m_u32SceneFog;
    std::uint32_t m_u32DrawFog;
  };
  // Fog needs both the geometry's flag and the scene's state. The fourth pairing, neither of them,
  // is not in the table.
  const Case cases[] = {{true, 0, 0}, {true, 1, 1}, {false, 1, 0}};
  for (const Case& c : cases) {
    Calls().clear();
    CGeometry* geometry = Drawable(0);
    geometry->m_u32RenderFlags = c.m_bWanted ? kGeometryFog : 0u;
    RenderPassSetState(kGfxRenderStateFogEnable, c.m_u32SceneFog);
    geometry->Draw(&m_Clock);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].m_u32Fog, c.m_u32DrawFog);
    EXPECT_EQ(RenderPassGetState(kGfxRenderStateFogEnable), c.m_u32SceneFog) << "restored";
  }
}

TEST_F(CGeometryTest, DrawSetsTheColourAndTheLightingFlag) {
  // Kinds 1-6: a coloured, prelit geometry is lit.
  CGeometry* lit = Drawable(2u << kMaterialKindShift);
  // The low byte of the word is red and the top byte alpha, so 0xFF0000FF is opaque red.
  lit->SetColour(0xFF0000FF);
  // An assignment, not an OR: it clears the light flag, so finding it set after Draw means that
  // Draw set it.
  lit->GetAtomic()->m_pGeometry->m_u32Flags = kGfxGeometryModulateMaterialColour;
  lit->Draw(&m_Clock);
  EXPECT_NE(lit->GetAtomic()->m_pGeometry->m_u32Flags & kGfxGeometryLight, 0u);
  const GfxRGBA colour = lit->GetMaterial()->GetGfxMaterial()->m_Colour;
  EXPECT_EQ(colour.m_u8Red, 0xFF);
  EXPECT_EQ(colour.m_u8Blue, 0x00);
  EXPECT_EQ(colour.m_u8Alpha, 0xFF);
  // Other kinds without a light set: unlit.
  CGeometry* plain = Drawable(0);
  // The light flag is set beforehand so that Draw has something to clear.
  plain->GetAtomic()->m_pGeometry->m_u32Flags |= kGfxGeometryLight;
  plain->Draw(&m_Clock);
  EXPECT_EQ(plain->GetAtomic()->m_pGeometry->m_u32Flags & kGfxGeometryLight, 0u);
}

TEST_F(CGeometryTest, PassDepthIsFixedOrTheScaledSquaredCameraDistance) {
  CGeometry* geometry = Drawable(0);
  // The camera is moved to z = 4, which leaves 6 to the sphere's centre; squared and scaled that
  // is 36 x 0.01 = 0.36.
  geometry->GetAtomic()->m_WorldBoundingSphere = {{0.0f, 0.0f, 10.0f}, 1.0f};
  CameraAt(0.0f, 0.0f, 4.0f);
  geometry->SetPassDepth(1);
  EXPECT_FLOAT_EQ(geometry->m_fPassDepth, 36.0f * 0.01f);
  // With a fixed sort the depth comes from the flag bits above kGeometrySortDepthShift, here 5,
  // and the camera no longer matters.
  geometry->m_u32RenderFlags = kGeometryFixedSort | (5u << kGeometrySortDepthShift);
  geometry->SetPassDepth(1);
  EXPECT_FLOAT_EQ(geometry->m_fPassDepth, 5.0f);
}

TEST_F(CGeometryTest, AfterLoadPreparesTheAtomicForItsKindAndTheAdapter) {
  // Kind 9: the default atomic render; shader kinds: usage flag 0x10000.
  CGeometry* layered = GeometryWithAtomic();
  MaterialFor(layered, 9u << kMaterialKindShift);
  // Cleared so that a default callback found afterwards must come from AfterLoad.
  layered->m_pAtomic->m_pfnRender = nullptr;
  layered->AfterLoad(kModeLevel);
  EXPECT_EQ(layered->m_pAtomic->m_pfnRender, GfxAtomicDefaultRenderCallback);
  CGeometry* shader = GeometryWithAtomic();
  kwn::KwnBytes out;
  out.Ref(m_Refs.Name(shader)).U32(11u << kMaterialKindShift).ShortString("").F32(50.0f);
  auto* material = Make<CMaterial>();
  ASSERT_EQ(LoadRecord(material, out.Take()), 1);
  shader->m_pMaterial = material;
  shader->AfterLoad(kModeLevel);
  EXPECT_EQ(GfxGeometryGetUsageFlags(shader->GetGfxGeometry()), 0x10000u);

  // A skinned geometry takes usage 2 only on an adapter of vendor 0x1002.
  auto* skin = Make<CSkinGeometry>();
  CGeometry* donor = GeometryWithAtomic();
  skin->m_pAtomic = donor->m_pAtomic;
  // The atomic moves from the donor to the skin. The donor must let go of it, or two geometries
  // would own and release the same atomic.
  donor->m_pAtomic = nullptr;
  skin->m_pMaterial = MaterialFor(GeometryWithAtomic(), 0);
  skin->AfterLoad(kModeLevel);
  EXPECT_EQ(GfxGeometryGetUsageFlags(skin->GetGfxGeometry()), 0u);
  g_u8AdapterVendorFlag = 1;
  skin->AfterLoad(kModeLevel);
  // The flag is global, so it is put back before the check and no later test sees it set.
  g_u8AdapterVendorFlag = 0;
  EXPECT_EQ(GfxGeometryGetUsageFlags(skin->GetGfxGeometry()), 2u);
}

// Adds a writer for particle tank records to the geometry helpers; the tank replaces the atomic
// that other geometries read or clone.
class ParticleGeometryTest : public CGeometryTest {
 protected:
  // A tank record: capacity, live count, positions for the capacity.
  kwn::Bytes TankRecord(std::uint32_t capacity, std::uint32_t live, const std::vector<GfxV3d>& positions,
                        std::uint32_t particleFlags = 0x1) {
    // kGeometryNoAtomic keeps the common part from reading an atomic, since the tank is built from
    // the particle fields that follow.
    kwn::KwnBytes out = GeometryHead(kGeometryNoAtomic | Blend(2), PlainMaterial());
    out.U8(0);  // fog
    out.U32(particleFlags).U32(kGfxPTankPosition).U32(live).U32(capacity);
    // The bounding sphere: centre (1, 2, 3) and radius 4.
    out.F32(1).F32(2).F32(3).F32(4);
    // Writes the positions it is given, not as many as the capacity says, so a caller can make a
    // record that is too short.
    for (const GfxV3d& p : positions) out.F32(p.x).F32(p.y).F32(p.z);
    // The colour is in the record only when bit 0x400 is set; the reader has to test the same bit
    // to stay in step.
    if (particleFlags & 0x400) out.U32(0x11223344);
    out.ShortString("");
    return out.Take();
  }
};

TEST_F(ParticleGeometryTest, TankRecordFillsTheTankAndItsBlending) {
  auto* particles = Make<CParticleGeometry>();
  const std::vector<GfxV3d> positions = {{1, 0, 0}, {-1, 0, 0}, {0, 3, 0}};
  // Nine live particles are claimed for a capacity of three, which would run past the end of the
  // arrays if it were taken as it stands.
  const kwn::Bytes record = TankRecord(3, 9, positions, 0x401);
  std::int32_t end = 0;
  ASSERT_EQ(LoadRecord(particles, record, &end), 1);
  EXPECT_EQ(end, static_cast<std::int32_t>(record.size()));
  GfxAtomic* tank = particles->GetAtomic();
  ASSERT_NE(tank, nullptr);
  const GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  EXPECT_EQ(info->m_i32PCount, 3) << "a live count above the capacity is clamped";
  EXPECT_FLOAT_EQ(tank->m_BoundingSphere.m_fRadius, 4.0f);
  // The low byte of 0x11223344 is red, hence 0x44.
  EXPECT_EQ(info->m_Colour.m_u8Red, 0x44);
  EXPECT_EQ(info->m_i32SrcBlend, 5);
  EXPECT_EQ(info->m_i32DstBlend, 2) << "additive";
  EXPECT_EQ(info->m_i32VertexAlpha, 1);
  EXPECT_NE(info->m_u32UpdateFlags & 0x10000000u, 0u);
  EXPECT_TRUE(particles->IsDrawable());

  particles->RecomputeBounds();
  // Box (-1..1, 0..3): centre (0, 1.5, 0); farthest 1.5 away; (1.5 + 1) x 1.1.
  EXPECT_FLOAT_EQ(tank->m_BoundingSphere.m_Center.y, 1.5f);
  // The particle at (1, 0, 0) lies sqrt(1 + 2.25), about 1.803, from the centre, so the radius
  // becomes (1.803 + 1) x 1.1, about 3.083.
  EXPECT_FLOAT_EQ(tank->m_BoundingSphere.m_fRadius, (std::sqrt(1.0f + 2.25f) + 1.0f) * 1.1f);

  particles->m_u32RenderFlags = Blend(2);
  particles->SelectPass();
  EXPECT_EQ(particles->GetPassIndex(), 14u) << "additive particles: index 7";
  EXPECT_NE(particles->m_u32RenderFlags & kGeometryOwnSphere, 0u) << "a tank keeps its own sphere";
  particles->m_u32RenderFlags = Layer(2) | Blend(1);
  particles->SelectPass();
  EXPECT_EQ(particles->GetPassIndex(), 4u);
}

TEST_F(ParticleGeometryTest, ATankWithoutLiveParticlesIsNotDrawn) {
  auto* particles = Make<CParticleGeometry>();
  // The two positions are there for the capacity, but the live count is 0, so they must not enter
  // the bounds.
  ASSERT_EQ(LoadRecord(particles, TankRecord(2, 0, {{5, 5, 5}, {6, 6, 6}})), 1);
  EXPECT_FALSE(particles->IsDrawable());
  particles->RecomputeBounds();
  // The sphere collapses to the origin and does not keep the radius 4 that the record gave.
  EXPECT_FLOAT_EQ(particles->GetAtomic()->m_BoundingSphere.m_fRadius, 0.0f);
  EXPECT_FLOAT_EQ(particles->GetAtomic()->m_BoundingSphere.m_Center.x, 0.0f);
  particles->m_u32RenderFlags |= 5;
  // Culling mode 0 makes no distance test, so distance cannot be what keeps the tank out.
  particles->Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
  EXPECT_TRUE(m_pRenderer->GetPasses()[5]->IsEmpty());
}

TEST_F(ParticleGeometryTest, ArraysLargerThanTheRecordFailTheLoad) {
  kwn::Bytes record = TankRecord(2, 2, {{1, 1, 1}, {2, 2, 2}});
  // A capacity far beyond the record's bytes.
  const std::size_t capacityAt = record.size() - 2 - 2 * 12 - 16 - 4;
  // At 12 bytes a position this capacity needs 0x300000000 bytes, whose low 32 bits are 0. A size
  // worked out in 32 bits would seem to fit any record.
  const std::uint32_t huge = 0x40000000;
  // The offset counts back from the record's end: 2 bytes of string, two positions of 12 bytes,
  // the 16 bytes of the sphere and the 4 of the capacity itself.
  std::memcpy(&record[capacityAt], &huge, 4);
  EXPECT_EQ(LoadRecord(Make<CParticleGeometry>(), record), 0);
  // The capacity asks for 24 bytes of positions and the record holds 12.
  EXPECT_EQ(LoadRecord(Make<CParticleGeometry>(), TankRecord(2, 2, {{1, 1, 1}})), 0) << "cut short";
}

}  // namespace
}  // namespace geomtest
