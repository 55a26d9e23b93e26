/*
 * Drives the Direct3D 9 light layer and checks what reaches the fixture's recording device. Lights
 * are queued by GfxD3D9SetLocalLight or GfxD3D9SetGlobalLights, and GfxD3D9EnableLights then turns
 * the queue into LightEnable calls, so the tests set first and enable after. Results are read from
 * the call log, which TakeLog returns and empties, or from the device's light record at the slot
 * kept in the light's extension. Lights made through the fixture stay in its list, because they
 * must leave the world and be destroyed before their shared frame and the light layer go.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/frame.h"
#include "gfx/world/d3d9/lights.h"
#include "gfx/world/light.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

using namespace d3d9;

struct D3D9LightsTest : worldd3d9test::WorldD3D9Test {
  void SetUp() override {
    WorldD3D9Test::SetUp();
    ASSERT_EQ(GfxD3D9LightsOpen(), 1);
    m_pFrame = GfxFrameCreate();
    ASSERT_NE(m_pFrame, nullptr);
  }
  void TearDown() override {
    // Lights a test destroyed itself are no longer in the list, so none is freed twice. One still
    // in a world is taken out before it is destroyed.
    for (GfxLight* light : m_Lights) {
      if (GfxLightGetWorld(light) != nullptr) GfxWorldRemoveLight(GfxLightGetWorld(light), light);
      GfxLightDestroy(light);
    }
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    GfxD3D9LightsClose();
    WorldD3D9Test::TearDown();
  }
  // The lights share m_pFrame, so turning that frame turns them all. Local lights are passed to
  // the layer directly, while SetGlobalLights finds its lights through the world, hence inWorld.
  // The null check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  GfxLight* Make(std::int32_t type, float radius = 10.0f, bool inWorld = false) {
    GfxLight* light = GfxLightCreate(type);
    EXPECT_NE(light, nullptr);
    GfxLightSetFrame(light, m_pFrame);
    GfxLightSetRadius(light, radius);
    if (inWorld) GfxWorldAddLight(m_pWorld, light);
    m_Lights.push_back(light);
    return light;
  }
  void Destroy(GfxLight* light) {
    std::erase(m_Lights, light);
    if (GfxLightGetWorld(light) != nullptr) GfxWorldRemoveLight(GfxLightGetWorld(light), light);
    GfxLightDestroy(light);
  }
  // The log prints state numbers: 139 is D3DRS_AMBIENT.
  static std::string AmbientZero() { return "SetRenderState(139, 0)"; }
  GfxFrame* m_pFrame = nullptr;
  std::vector<GfxLight*> m_Lights;
};

TEST_F(D3D9LightsTest, EnablingQueuesOnlyTheDevicesLimitAndRepeatsCostNoCalls) {
  // The recording device allows 8 active lights.
  std::vector<GfxLight*> points;
  for (int i = 0; i < 10; ++i) points.push_back(Make(kGfxLightPoint));
  // Setting succeeds for all ten, including the two beyond the limit. The cut to eight shows in
  // the LightEnable calls.
  for (GfxLight* light : points) EXPECT_TRUE(GfxD3D9SetLocalLight(light));
  GfxD3D9EnableLights(1, 0);
  GfxD3D9FlushRenderStates();
  const std::vector<std::string> enables = Matching(TakeLog(), "LightEnable(");
  ASSERT_EQ(enables.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(enables[i], "LightEnable(" + std::to_string(i) + ", 1)") << "queue order";
  EXPECT_EQ(GfxD3D9LightsEnabledCount(), 8u);

  // The same lights again: every set and enable matches the shadow.
  for (GfxLight* light : points) GfxD3D9SetLocalLight(light);
  GfxD3D9EnableLights(1, 0);
  GfxD3D9FlushRenderStates();
  const std::vector<std::string> again = TakeLog();
  EXPECT_TRUE(Matching(again, "LightEnable(").empty());
  EXPECT_TRUE(Matching(again, "SetLight(").empty());

  // A draw with two of them disables the other six.
  GfxD3D9SetLocalLight(points[3]);
  GfxD3D9SetLocalLight(points[1]);
  GfxD3D9EnableLights(1, 0);
  const std::vector<std::string> fewer = Matching(TakeLog(), "LightEnable(");
  // Eight were on and two are wanted, so 8 - 2 = 6 calls switch lights off. The two kept lights
  // are already enabled and cost no call.
  EXPECT_EQ(fewer.size(), 6u);
  for (const std::string& line : fewer) EXPECT_NE(line.find(", 0)"), std::string::npos) << line;
  EXPECT_EQ(GfxD3D9LightsEnabledCount(), 2u);
}

TEST_F(D3D9LightsTest, SlotsAreReusedAndDestroyingEveryLightResetsThem) {
  GfxLight* a = Make(kGfxLightPoint);
  GfxLight* b = Make(kGfxLightPoint);
  GfxLight* c = Make(kGfxLightPoint);
  for (GfxLight* light : {a, b, c}) GfxD3D9SetLocalLight(light);
  GfxD3D9EnableLights(1, 0);
  EXPECT_EQ(GfxD3D9LightGetExt(c)->m_i32Slot, 2);
  EXPECT_EQ(GfxD3D9LightsNextSlot(), 3);
  // The three lights hold slots 0, 1 and 2. Destroying b puts 1 on the free list, and d takes it
  // from there instead of the next unused number, 3.
  Destroy(b);
  EXPECT_EQ(GfxD3D9LightsFreeCount(), 1);
  GfxLight* d = Make(kGfxLightSpot);
  GfxD3D9SetLocalLight(d);
  EXPECT_EQ(GfxD3D9LightGetExt(d)->m_i32Slot, 1) << "the freed slot comes back first";
  EXPECT_EQ(GfxD3D9LightsFreeCount(), 0);
  // With the last light gone the layer starts over: the next slot is 0 and the free list is empty,
  // where three freed slots might be expected.
  for (GfxLight* light : {a, c, d}) Destroy(light);
  EXPECT_EQ(GfxD3D9LightsNextSlot(), 0);
  EXPECT_EQ(GfxD3D9LightsFreeCount(), 0);
}

TEST_F(D3D9LightsTest, ACopiedLightTakesASlotOfItsOwn) {
  GfxLight* source = Make(kGfxLightPoint);
  GfxD3D9SetLocalLight(source);
  GfxLight* copy = Make(kGfxLightPoint);
  GfxD3D9LightCopy(copy, source);
  // -1 means no slot yet. Had the copy kept the source's slot 0, both lights would write the same
  // device record.
  EXPECT_EQ(GfxD3D9LightGetExt(copy)->m_i32Slot, -1);
  EXPECT_EQ(GfxD3D9LightGetExt(copy)->m_fQuadraticAttenuation, 5.0f);
  GfxD3D9SetLocalLight(copy);
  EXPECT_EQ(GfxD3D9LightGetExt(copy)->m_i32Slot, 1);
  Destroy(source);
  GfxLight* next = Make(kGfxLightPoint);
  GfxD3D9SetLocalLight(next);
  EXPECT_EQ(GfxD3D9LightGetExt(next)->m_i32Slot, 0) << "the source's slot is free, the copy's still taken";
}

TEST_F(D3D9LightsTest, LocalLightRecordsFollowTheTypeConeAndRadius) {
  struct Case {
    std::int32_t type;
    float cone;  // radians
    std::uint32_t d3dType;
    bool thetaIsPhi;
    bool thetaZero;
  };
  const float pi = std::numbers::pi_v<float>;
  const Case cases[] = {
      {kGfxLightPoint, 0.0f, D3DLIGHT_POINT, true, true},
      {kGfxLightSpot, pi / 4.0f, D3DLIGHT_SPOT, true, false},       // phi pi/2: theta = phi
      {kGfxLightSpot, pi / 2.0f, D3DLIGHT_SPOT, false, false},      // phi pi: theta = phi - 0.001
      {kGfxLightSoftSpot, pi / 4.0f, D3DLIGHT_SPOT, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    GfxLight* light = Make(c.type, 4.0f);
    GfxLightSetConeAngle(light, c.cone);
    ASSERT_TRUE(GfxD3D9SetLocalLight(light));
    D3DLIGHT9 sent{};
    ASSERT_EQ(GfxD3D9GetDriver()->m_pDevice->GetLight(
                  static_cast<DWORD>(GfxD3D9LightGetExt(light)->m_i32Slot), &sent),
              D3D_OK);
    EXPECT_EQ(sent.Type, c.d3dType);
    EXPECT_EQ(sent.Range, 4.0f);
    EXPECT_FLOAT_EQ(sent.Attenuation0, 1.0f);
    EXPECT_FLOAT_EQ(sent.Attenuation1, 0.0f);
    // The quadratic term is 5 divided by the radius squared: 5 / (4 * 4) = 0.3125.
    EXPECT_FLOAT_EQ(sent.Attenuation2, 5.0f / 16.0f);
    // The cone angle is half of phi, so a cone of pi/4 gives phi pi/2. A point light has no cone
    // and expects 0.
    const float phi = c.type == kGfxLightPoint ? 0.0f : 2.0f * GfxLightGetConeAngle(light);
    EXPECT_FLOAT_EQ(sent.Phi, phi);
    // thetaZero is tested first and decides for the point light, whose row sets both flags.
    if (c.thetaZero) {
      EXPECT_EQ(sent.Theta, 0.0f);
    } else if (c.thetaIsPhi) {
      EXPECT_FLOAT_EQ(sent.Theta, phi);
    } else {
      EXPECT_FLOAT_EQ(sent.Theta, phi - 0.001f);
    }
  }
  GfxLight* flat = Make(kGfxLightPoint, 0.0f);
  EXPECT_FALSE(GfxD3D9SetLocalLight(flat)) << "a zero radius queues nothing";
  GfxLight* directional = Make(kGfxLightDirectional);
  EXPECT_FALSE(GfxD3D9SetLocalLight(directional));
  GfxD3D9EnableLights(1, 0);
  // Nothing was enabled inside the loop, so its four lights are still queued, and the flat and
  // directional ones add none.
  EXPECT_EQ(GfxD3D9LightsEnabledCount(), 4u);
}

TEST_F(D3D9LightsTest, GlobalLightsSumTheAmbientAndQueueDirectionalOnesByMask) {
  GfxLight* ambient = Make(kGfxLightAmbient, 0.0f, true);
  GfxLightSetColour(ambient, 0.25f, 0.5f, 0.125f);
  GfxLight* second = Make(kGfxLightAmbient, 0.0f, true);
  GfxLightSetColour(second, 0.25f, 0.0f, 0.0f);
  // Pending states are flushed and the log dropped, so what follows comes from SetGlobalLights
  // alone.
  GfxD3D9FlushRenderStates();
  TakeLog();
  EXPECT_TRUE(GfxD3D9SetGlobalLights(kGfxLightLightWorld));
  // The two ambient lights add per channel: red 0.25 + 0.25 = 0.5, green 0.5 + 0, blue 0.125 + 0.
  EXPECT_FLOAT_EQ(GfxD3D9AmbientLightColour[0], 0.5f);
  EXPECT_FLOAT_EQ(GfxD3D9AmbientLightColour[1], 0.5f);
  EXPECT_FLOAT_EQ(GfxD3D9AmbientLightColour[2], 0.125f);
  GfxD3D9FlushRenderStates();
  EXPECT_FALSE(Contains(TakeLog(), AmbientZero())) << "ambient lights alone leave D3DRS_AMBIENT alone";

  GfxLight* sun = Make(kGfxLightDirectional, 0.0f, true);
  const GfxV3d axis = {1.0f, 0.0f, 0.0f};
  // A quarter turn about x swings the frame's at axis from z onto the y axis, so a direction that
  // ignored the frame would fail the checks below.
  GfxFrameRotate(m_pFrame, &axis, 90.0f, 0);
  EXPECT_TRUE(GfxD3D9SetGlobalLights(kGfxLightLightWorld));
  GfxD3D9EnableLights(1, 0);
  D3DLIGHT9 sent{};
  // The sun gets slot 0 because the ambient lights take no slot.
  ASSERT_EQ(GfxD3D9GetDriver()->m_pDevice->GetLight(0, &sent), D3D_OK);
  EXPECT_EQ(sent.Type, D3DLIGHT_DIRECTIONAL);
  const GfxMatrix* matrix = GfxFrameGetWorldMatrix(m_pFrame);
  EXPECT_FLOAT_EQ(sent.Direction.y, matrix->at.y);
  EXPECT_FLOAT_EQ(sent.Direction.z, matrix->at.z);
  EXPECT_EQ(GfxD3D9LightsEnabledCount(), 1u);

  for (GfxLight* light : {ambient, second, sun}) GfxLightSetFlags(light, kGfxLightLightAtomics);
  // A nonzero ambient goes in first, since writing 0 over a cached 0 would send no call to look
  // for.
  GfxSetRenderStateCached(D3DRS_AMBIENT, 0x123456u);
  GfxD3D9FlushRenderStates();
  TakeLog();
  EXPECT_FALSE(GfxD3D9SetGlobalLights(kGfxLightLightWorld)) << "every global light fails the mask";
  GfxD3D9FlushRenderStates();
  EXPECT_TRUE(Contains(TakeLog(), AmbientZero()));

  GfxD3D9EnableLights(0, 0);
  // Starts at 1 so that the 0 below must come from the cache.
  std::uint32_t lighting = 1;
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, 0u);
}

}  // namespace
