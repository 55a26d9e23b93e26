#pragma once
// The engine started on the Direct3D 9 driver (recording device) with the
// whole world layer attached, and a world made current as a camera's begin
// update would make it.

#include "gfx/core/engine.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/world.h"
#include "tests/gfx/d3d9/driver_fixture.h"

namespace worldd3d9test {

class WorldD3D9Test : public d3d9test::DriverTest {
 protected:
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0; }
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(StartEngine());
    const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    m_pWorld = GfxWorldCreate(&box);
    ASSERT_NE(m_pWorld, nullptr);
    g_pGfxEngineGlobals->m_pCurrentWorld = m_pWorld;
    ClearError();
    TakeLog();
  }
  void TearDown() override {
    if (g_pGfxEngineGlobals != nullptr) g_pGfxEngineGlobals->m_pCurrentWorld = nullptr;
    if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
    DriverTest::TearDown();
  }
  GfxWorld* m_pWorld = nullptr;
};

}  // namespace worldd3d9test
