// The weather centre and its presets against a small sky: a cloud layer, a
// first dome of two geometries (one forcing blend kinds opaque), a second dome
// whose material scrolls, a third node and the viewport's clear colour; and
// the level manager group that finds the centre.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/level_manager.h"
#include "game/mechanisms/weather_center.h"
#include "gfx/core/engine.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mateffect.h"
#include "input_logic/bind_request.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using WeatherCentre = CKHkWeatherCenter;
using WeatherPreset = CKWeatherPreset;

class WeatherTestHook : public CKHook {
  K_CLASS(WeatherTestHook, CKHook, kFamilyHook, 700)
};
class WeatherTestObject : public CKObject {
  K_CLASS(WeatherTestObject, CKObject, kFamilyLogic, 701)
};

struct WeatherPresetSetup {
  std::uint8_t colourA[4];
  std::uint8_t colourB[4];
  std::uint8_t flags;
  float scrollU = 0.0f;
  float scrollV = 0.0f;
  std::uint32_t banks = 0;
};

// 0 clear (no clouds, the first dome hidden: colour A clears the view); 1 storm
// (clouds, both domes); 2 dusk (no clouds, third node hidden).
const WeatherPresetSetup kWeatherPresets[3] = {
    {{40, 120, 240, 255}, {200, 220, 255, 255}, WeatherPreset::kClearColourNoDomeA, 0.5f, 0.0f, 0},
    {{60, 60, 80, 100}, {100, 100, 120, 255}, WeatherPreset::kHasClouds, 0.0f, 0.0f, 3},
    {{250, 120, 40, 255}, {20, 10, 0, 255}, WeatherPreset::kHideThird, 0.0f, 0.25f, 0},
};

struct WeatherTest : herotest::HeroFixture {
  void SetUp() override {
    // The material effects (the second dome's UV transform) need their plugin
    // attached before the graphics engine opens.
    if (GfxEngineGetState() == kGfxEngineStateNone) {
      GfxEngineSetDeviceDriver(nullptr);
      void* window = nullptr;
      ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
      ASSERT_NE(GfxWorldPluginAttach(), 0);
      ASSERT_NE(GfxMaterialEffectsPluginAttach(), 0);
      ASSERT_EQ(GfxEngineOpen(&window), 1);
      ASSERT_EQ(GfxEngineStart(), 1);
      m_bOwnEngine = true;
    }
    HeroFixture::SetUp();
    if (g_pYellowPages->m_pViewport == nullptr) m_pViewport = std::make_unique<CKViewport>();
    m_Params.m_BackColour = CKColour{1, 2, 3, 255};
    g_pYellowPages->m_pViewport->m_pAppParams = &m_Params;
    g_pYellowPages->m_pViewport->SetClearColour(CKColour{9, 9, 9, 0});

    m_pClouds = std::make_unique<CCloudsNodeFx>();
    m_pDomeA = std::make_unique<CNode>();
    m_pDomeB = std::make_unique<CNode>();
    m_pThird = std::make_unique<CNode>();
    for (int kind = 0; kind < 2; ++kind) MakeMaterial(kind, kind == 0 ? 0u : 1u);
    // Dome A: geometry 0 kind 1 forcing blend, geometry 1 plain, chained (and chained back: a loop).
    m_aGeometries[0].m_u32RenderFlags = kGeometryForcedBlend;
    m_aGeometries[0].m_pMaterial = m_apMaterials[1].get();
    m_aGeometries[1].m_pMaterial = m_apMaterials[0].get();
    m_aGeometries[0].m_pExtraRef = &m_aGeometries[1];
    m_aGeometries[1].m_pExtraRef = &m_aGeometries[0];
    m_pDomeA->SetRenderables(&m_aGeometries[0]);
    // Dome B: kind 1 with a UV transform.
    m_aGeometries[2].m_pMaterial = m_apMaterials[1].get();
    GfxMaterialEffectsSetType(m_apMaterials[1]->GetGfxMaterial(), kGfxMaterialEffectUvTransform);
    MatrixSetIdentity(&m_UV);
    m_apMaterials[1]->SetUVTransforms(&m_UV, nullptr);
    m_pDomeB->SetRenderables(&m_aGeometries[2]);
    for (int i = 0; i < 3; ++i) m_aGeometries[i].SelectPass();
  }
  void TearDown() override {
    if (m_pCentre) m_pCentre->ReleaseData();
    m_pCentre.reset();
    for (auto& preset : m_apPresets) preset.reset();
    m_pDomeA->SetRenderables(nullptr);
    m_pDomeB->SetRenderables(nullptr);
    for (CGeometry& geometry : m_aGeometries) {
      geometry.m_pMaterial = nullptr;
      geometry.m_pExtraRef = nullptr;
    }
    for (auto& material : m_apMaterials) material.reset();
    for (auto& owner : m_apOwners) owner.reset();
    g_pYellowPages->m_pViewport->m_pAppParams = nullptr;
    m_pViewport.reset();
    HeroFixture::TearDown();
    if (m_bOwnEngine) {
      GfxEngineStop();
      GfxEngineClose();
      GfxEngineTerm();
    }
  }

  // A material of the kind driving the engine material of a geometry of its own.
  void MakeMaterial(int i, std::uint32_t kind) {
    m_apOwners[i] = std::make_unique<CGeometry>();
    GfxGeometry* mesh = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
    GfxMaterial* engineMaterial = GfxMaterialCreate();
    GfxGeometrySetTriangleMaterial(mesh, &mesh->m_pTriangles[0], engineMaterial);
    GfxMaterialDestroy(engineMaterial);
    m_apOwners[i]->m_pAtomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(m_apOwners[i]->m_pAtomic, mesh, 0);
    GfxGeometryDestroy(mesh);
    m_apMaterials[i] = std::make_unique<CMaterial>();
    kwn::KwnBytes b;
    b.Ref(m_Refs.Name(m_apOwners[i].get())).U32(kind << kMaterialKindShift).F32(0.0f);
    ASSERT_EQ(LoadFrom(*m_apMaterials[i], b.Take()), 1);
  }

  static kwn::Bytes PresetRecord(const WeatherPresetSetup& s) {
    CloudSettings clouds{};
    clouds.m_fHeight = 30.0f;
    clouds.m_u32Banks = s.banks;
    clouds.m_fSpeed = 2.0f;
    kwn::KwnBytes b;
    b.Raw(&clouds, sizeof clouds).Raw(s.colourB, 4).Raw(s.colourA, 4).U8(s.flags).F32(s.scrollU).F32(s.scrollV);
    return b.Take();
  }
  // The centre over presets 0..count-1 (a null reference for `nullAt`), with the default index.
  kwn::Bytes CentreRecord(std::uint8_t count, std::uint8_t defaultIndex, int nullAt = -1) {
    kwn::KwnBytes b;
    b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
    b.Ref(m_Refs.Name(m_pDomeA.get())).Ref(m_Refs.Name(m_pDomeB.get())).Ref(m_Refs.Name(m_pThird.get()));
    b.Ref(m_Refs.Name(m_pClouds.get())).U8(count);
    for (int i = 0; i < count; ++i) {
      if (i == nullAt || i >= 3)
        b.NullRef();
      else
        b.Ref(m_Refs.Name(m_apPresets[i].get()));
    }
    b.Ref(m_Refs.Name(m_apPresets[3].get())).U8(defaultIndex);
    return b.Take();
  }
  // Loads the presets and the centre, then starts play.
  void Make(std::uint8_t count = 3, std::uint8_t defaultIndex = 0, int nullAt = -1) {
    for (int i = 0; i < 4; ++i) {
      m_apPresets[i] = std::make_unique<WeatherPreset>();
      ASSERT_EQ(LoadFrom(*m_apPresets[i], PresetRecord(kWeatherPresets[i < 3 ? i : 2])), 1);
    }
    m_pCentre = std::make_unique<WeatherCentre>();
    ASSERT_EQ(LoadFrom(*m_pCentre, CentreRecord(count, defaultIndex, nullAt)), 1);
    ASSERT_EQ(m_pCentre->AfterLoad(kModeLevel), 1);
    m_pCentre->OnPlayStart(0);
  }
  void Step(float seconds) {
    m_fTime += seconds;
    m_Clock.At(m_fTime, seconds);
    m_pCentre->Update(&m_Clock);
  }
  const WeatherPreset& Current() const { return *m_apPresets[3]; }
  static std::uint32_t Colour(const std::uint8_t rgba[4]) {
    return rgba[0] | (rgba[1] << 8) | (rgba[2] << 16) | (static_cast<std::uint32_t>(rgba[3]) << 24);
  }
  const CKColour& Clear() const { return g_pYellowPages->m_pViewport->GetClearColour(); }
  void ExpectWeather(std::uint8_t preset, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(m_pCentre->GetFrom(), preset);
    EXPECT_EQ(m_pCentre->GetTo(), preset);
    EXPECT_EQ(m_pCentre->GetProgress(), 1.0f);
    EXPECT_EQ(Current().m_u8Flags, kWeatherPresets[preset].flags);
    EXPECT_EQ(m_pClouds->IsShown(), (kWeatherPresets[preset].flags & WeatherPreset::kHasClouds) != 0);
  }

  bool m_bOwnEngine = false;
  std::unique_ptr<CKViewport> m_pViewport;
  CKAppParams m_Params;
  std::unique_ptr<CCloudsNodeFx> m_pClouds;
  std::unique_ptr<CNode> m_pDomeA, m_pDomeB, m_pThird;
  std::unique_ptr<CGeometry> m_apOwners[2];
  std::unique_ptr<CMaterial> m_apMaterials[2];
  CGeometry m_aGeometries[3];
  CKMatrix m_UV;  // the second dome's texture transform (the material keeps a pointer)
  std::unique_ptr<WeatherPreset> m_apPresets[4];  // [3]: the current preset
  std::unique_ptr<WeatherCentre> m_pCentre;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
  WeatherTestObject m_PotionOwner, m_TeamOwner;
};

TEST_F(WeatherTest, ThePresetRecordStoresColourBFirstAndCopyFromLeavesTheScrollSpeed) {
  // The layer loads hidden with banks of its own: a clear start leaves it as it is (no bank placed).
  CloudSettings loaded{};
  loaded.m_u32Banks = 5;
  m_pClouds->SetNow(&loaded);
  Make();
  EXPECT_EQ(m_pClouds->GetCreatedBanks(), 0u);
  const WeatherPreset& storm = *m_apPresets[1];
  EXPECT_EQ(Colour(storm.m_au8ColourA), Colour(kWeatherPresets[1].colourA));
  EXPECT_EQ(Colour(storm.m_au8ColourB), Colour(kWeatherPresets[1].colourB));
  EXPECT_EQ(storm.m_Clouds.m_u32Banks, 3u);
  WeatherPreset copy;
  copy.m_afScroll[0] = 7.0f;
  copy.CopyFrom(*m_apPresets[0]);
  EXPECT_EQ(copy.m_u8Flags, kWeatherPresets[0].flags);
  EXPECT_EQ(Colour(copy.m_au8ColourA), Colour(kWeatherPresets[0].colourA));
  EXPECT_EQ(copy.m_afScroll[0], 7.0f);
  // After load and at the start: preset 0, the base request the centre's own.
  ExpectWeather(0, "start");
  ASSERT_EQ(m_pCentre->GetRequests().size(), 1u);
  EXPECT_EQ(m_pCentre->GetRequests()[0].m_pOwner, m_pCentre.get());
  EXPECT_EQ(Current().m_afScroll[0], 0.5f);
}

TEST_F(WeatherTest, APushWithoutBlendOrWithoutCloudsSwitchesAtOnce) {
  Make();
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  ExpectWeather(1, "storm pushed with blend 0");
  EXPECT_EQ(m_pClouds->GetCurrent().m_u32Banks, 3u);
  EXPECT_TRUE(m_pDomeA->IsFrozen() == false && m_pDomeB->IsFrozen() == false);
  m_pCentre->PushPreset(2, 1.05f, &m_TeamOwner);
  ExpectWeather(2, "dusk pushed with a blend: it has no clouds");
  EXPECT_TRUE(m_pThird->IsFrozen());
  // Out-of-range pushes are not requests.
  m_pCentre->PushPreset(3, 0.0f, &m_TeamOwner);
  EXPECT_EQ(m_pCentre->GetRequests().size(), 3u);
}

TEST_F(WeatherTest, ABlendRunsTheColoursByteByByteAndThePresetTakesEffectAtItsEnd) {
  Make();
  m_pCentre->PushPreset(1, 1.0f, &m_PotionOwner);
  EXPECT_EQ(m_pCentre->GetFrom(), 0);
  EXPECT_EQ(m_pCentre->GetTo(), 1);
  EXPECT_EQ(m_pCentre->GetProgress(), 0.0f);
  EXPECT_TRUE(m_pClouds->IsShown());
  EXPECT_EQ(m_pClouds->GetTarget().m_u32Banks, 3u);
  Step(0.25f);
  // (1 - t) from + t to, truncated: colour B red 0.75 x 200 + 0.25 x 100 = 175; alpha 255.
  EXPECT_EQ(Current().m_au8ColourB[0], 175);
  EXPECT_EQ(Current().m_au8ColourA[1], static_cast<std::uint8_t>(0.75f * 120.0f + 0.25f * 60.0f));
  EXPECT_EQ(Current().m_u8Flags, kWeatherPresets[0].flags) << "flags change only at the end";
  // A second push during the blend restarts the progress from "from" (preset 0).
  m_pCentre->PushPreset(1, 0.5f, &m_TeamOwner);
  EXPECT_EQ(m_pCentre->GetFrom(), 0);
  EXPECT_EQ(m_pCentre->GetProgress(), 0.0f);
  Step(0.25f);
  Step(0.25f);
  ExpectWeather(1, "after the blend");
  EXPECT_EQ(m_aGeometries[2].GetColour(), Colour(kWeatherPresets[1].colourB));
}

TEST_F(WeatherTest, PopsRemoveTheirOwnRequestAndOnlyTheTopChangesTheWeather) {
  Make();
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  m_pCentre->PushPreset(2, 0.0f, &m_TeamOwner);
  m_pCentre->PopPreset(1, 0.0f, &m_TeamOwner);  // no such request
  EXPECT_EQ(m_pCentre->GetRequests().size(), 3u);
  m_pCentre->PopPreset(1, 0.0f, &m_PotionOwner);  // the deeper one
  ASSERT_EQ(m_pCentre->GetRequests().size(), 2u);
  ExpectWeather(2, "a deeper pop");
  m_pCentre->PopPreset(2, 0.5f, &m_TeamOwner);  // the top: blends back to the base
  EXPECT_EQ(m_pCentre->GetRequests().size(), 1u);
  EXPECT_EQ(m_pCentre->GetTo(), 0);
  EXPECT_EQ(m_pCentre->GetFrom(), 2);
  Step(0.5f);
  ExpectWeather(0, "after the pop's blend");
}

TEST_F(WeatherTest, TheBaseChangesUnderAPushedPresetAndIsNeverPopped) {
  Make();
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  std::uint8_t value = 2;
  EXPECT_EQ(m_pCentre->HandleMessage(WeatherCentre::kMsgSetBase, &value), 0);
  ExpectWeather(1, "the potion's preset stays on top");
  EXPECT_EQ(m_pCentre->GetRequests().front().m_u8Preset, 2);
  value = 3;  // beyond the count: ignored
  m_pCentre->HandleMessage(WeatherCentre::kMsgSetBase, &value);
  EXPECT_EQ(m_pCentre->GetRequests().front().m_u8Preset, 2);
  m_pCentre->PopPreset(1, 0.0f, &m_PotionOwner);
  ExpectWeather(2, "the potion popped: the new base");
  // The base request stays, whoever pops it.
  m_pCentre->PopPreset(0, 0.0f, m_pCentre.get());
  m_pCentre->PopPreset(2, 0.0f, m_pCentre.get());
  ASSERT_EQ(m_pCentre->GetRequests().size(), 1u);
  EXPECT_EQ(m_pCentre->GetRequests()[0].m_pOwner, m_pCentre.get());
  // 0x73 with the top's index applies it at once.
  value = 0;
  m_pCentre->HandleMessage(WeatherCentre::kMsgSetBase, &value);
  ExpectWeather(0, "0x73 on the base alone");
  EXPECT_EQ(m_pCentre->HandleMessage(0x75, &value), 1);
}

TEST_F(WeatherTest, TheSecondDomeScrollsAndWrapsItsOffsetIntoPlusMinusOne) {
  Make();
  GfxMatrix* uv = m_apMaterials[1]->GetUVTransformMatrix();
  ASSERT_NE(uv, nullptr);
  const float expected[] = {0.5f, 1.0f, 0.5f, 1.0f};
  EXPECT_EQ(uv->pos.x, 0.0f);
  for (float offset : expected) {
    Step(1.0f);
    EXPECT_FLOAT_EQ(uv->pos.x, offset);
  }
  // A huge offset is brought back in one step; a non-finite scroll speed moves nothing.
  uv->pos.x = 1.0e9f;
  uv->pos.y = -12.25f;
  Step(0.0f);
  EXPECT_TRUE(uv->pos.x >= -1.0f && uv->pos.x <= 1.0f) << uv->pos.x;
  EXPECT_FLOAT_EQ(uv->pos.y, -0.25f);
  m_apPresets[3]->m_afScroll[0] = std::numeric_limits<float>::infinity();
  uv->pos.x = 0.25f;
  Step(1.0f);
  EXPECT_EQ(uv->pos.x, 0.25f);
}

TEST_F(WeatherTest, ColoursFollowTheAlphaRuleAndTheClearColour) {
  Make();
  // WeatherPreset 0 hides the first dome: colour A clears the view, alpha 0.
  EXPECT_TRUE(m_pDomeA->IsFrozen());
  Step(0.0f);
  EXPECT_EQ(Clear().r, 40);
  EXPECT_EQ(Clear().b, 240);
  EXPECT_EQ(Clear().a, 0);
  // Storm: dome A shown (the start-up clear colour back), colour A alpha 100.
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  EXPECT_EQ(Clear().r, 1);
  EXPECT_EQ(Clear().a, 0);
  Step(0.0f);
  EXPECT_EQ(m_aGeometries[0].GetColour() >> 24, 255u) << "kind 1 with forced blend is made opaque";
  EXPECT_EQ(m_aGeometries[0].m_u32RenderFlags & kGeometryTranslucent, 0u);
  EXPECT_EQ(m_aGeometries[1].GetColour() >> 24, 100u);
  EXPECT_NE(m_aGeometries[1].m_u32RenderFlags & kGeometryTranslucent, 0u);
  EXPECT_EQ(m_aGeometries[1].GetColour() & 0xFFFFFF, Colour(kWeatherPresets[1].colourA) & 0xFFFFFF);
  // Stopping restores the start-up colour too.
  m_pCentre->PopPreset(1, 0.0f, &m_PotionOwner);
  Step(0.0f);
  EXPECT_EQ(Clear().r, 40);
  m_pCentre->OnStop();
  EXPECT_EQ(Clear().r, 1);
  EXPECT_EQ(Clear().g, 2);
  EXPECT_FALSE(m_pClouds->IsShown());
}

TEST_F(WeatherTest, Message0x74AndCondition200FollowTheClouds) {
  Make();
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  CKBindRequest request(WeatherCentre::kCondCloudsHidden);
  EXPECT_EQ(m_pCentre->BindCondition(&request, 1), 1);
  ASSERT_EQ(m_pCentre->BindCondition(&request, 0), 0);
  EXPECT_FALSE(request.Evaluate());
  std::uint8_t hide = 1;
  EXPECT_EQ(m_pCentre->HandleMessage(WeatherCentre::kMsgHideClouds, &hide), 0);
  EXPECT_TRUE(request.Evaluate());
  hide = 0;
  m_pCentre->HandleMessage(WeatherCentre::kMsgHideClouds, &hide);
  EXPECT_FALSE(request.Evaluate());
  CKBindRequest other(201);
  EXPECT_EQ(m_pCentre->BindCondition(&other, 0), 1);
}

TEST_F(WeatherTest, MissingPresetsApplyNothingAndBadCountsFailTheLoad) {
  // The default index 5 of 3 presets: the start applies nothing, the pushes still work.
  Make(3, 5);
  EXPECT_EQ(m_pCentre->GetRequests()[0].m_u8Preset, 5);
  EXPECT_EQ(m_pCentre->GetTo(), 0);
  EXPECT_EQ(Current().m_u8Flags, kWeatherPresets[0].flags) << "the load's preset 0 stays";
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  ExpectWeather(1, "a push");
  // A null preset counts as missing.
  m_pCentre->ReleaseData();
  Make(3, 1, 1);
  EXPECT_EQ(m_pCentre->GetTo(), 0);
  EXPECT_EQ(Current().m_u8Flags, kWeatherPresets[0].flags) << "preset 1 is null";
  m_pCentre->PushPreset(1, 0.0f, &m_PotionOwner);
  EXPECT_EQ(m_pCentre->GetRequests().size(), 1u);
  // A count the record cannot hold, and a record cut short.
  kwn::Bytes bytes = CentreRecord(3, 0);
  bytes[herotest::kHookBase + 16] = 200;
  WeatherCentre centre;
  EXPECT_EQ(LoadFrom(centre, bytes), 0);
  bytes = CentreRecord(3, 0);
  bytes.pop_back();
  EXPECT_EQ(LoadFrom(centre, bytes), 0);
  WeatherPreset preset;
  kwn::Bytes short_record = PresetRecord(kWeatherPresets[0]);
  short_record.resize(60);
  EXPECT_EQ(LoadFrom(preset, short_record), 0);
}

// ---- the level manager group

struct LevelManagerTest : herotest::HeroFixture {};

TEST_F(LevelManagerTest, TheGroupAcceptsHooksAndFindsTheFirstWeatherCentre) {
  CKGrpLevelManager group;
  for (TypeId id : {5700u, 5956u, 382u, 4u, 766u, 1022u, 12u}) EXPECT_TRUE(group.IsKindOf(id)) << id;
  EXPECT_EQ(group.m_u32UpdateKey, 2147483647u);
  WeatherCentre first, second;
  WeatherTestHook plain;
  WeatherTestObject notAHook;
  EXPECT_TRUE(group.AcceptsMember(&plain));
  EXPECT_FALSE(group.AcceptsMember(&notAHook));
  EXPECT_EQ(FindWeatherCenter(nullptr), nullptr);
  EXPECT_EQ(FindWeatherCenter(&group), nullptr);
  group.AddMember(&plain);
  EXPECT_EQ(FindWeatherCenter(&group), nullptr) << "no centre among the members";
  group.AddMember(&second);
  group.AddMember(&first);  // members are added at the head: first, second, plain
  EXPECT_EQ(FindWeatherCenter(&group), &first);
  EXPECT_EQ(FindWeatherCenter(&plain), nullptr) << "not a group";
  // A member list linked into a loop still ends.
  group.ReleaseData();
  group.AddMember(&plain);
  plain.m_pNextHook = &plain;
  EXPECT_EQ(FindWeatherCenter(&group), nullptr);
  plain.m_pNextHook = nullptr;
  group.ReleaseData();
}

}  // namespace
