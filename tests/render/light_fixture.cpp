/*
 * Starts a graphics engine for each light test, builds light sets, components and leaves in
 * memory, and takes everything down again. Objects from Make are recorded in one list and freed by
 * TearDown, while the manager, renderer and level are kept apart and freed on their own. Set
 * enters each new light set in the manager's list, and Light makes a leaf that lists the sets it
 * shines on. Frame then drives one pass: the manager ticks, the lights add themselves to their
 * sets, and the manager updates.
 */
#include "tests/render/light_fixture.h"

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/world.h"
#include "render/background_manager.h"

namespace lighttest {

// The corners are stored as given, without sorting, so the first three arguments have to be the
// smaller ones.
CKBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.max = CKVector3(x1, y1, z1);
  box.min = CKVector3(x0, y0, z0);
  return box;
}

void LightTest::SetUp() {
  InitEngineOnce();
  GfxEngineSetDeviceDriver(nullptr);
  void* window = nullptr;
  ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
  ASSERT_NE(GfxWorldPluginAttach(), 0);
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  GfxFrameDirtyListEnabled = 0;
  // A fixed stamp gives each test the same starting frame, whatever ran before it.
  SetRenderFrameStampForTest(1);
  m_pRenderer = new CRenderer();
  m_pRenderer->m_pBackgroundManager = new CBackgroundManager();
  const GfxBBox box = {{1000.0f, 1000.0f, 1000.0f}, {-1000.0f, -1000.0f, -1000.0f}};
  // The world has to exist before the manager's Init, whose engine lights are expected to be in
  // it.
  m_pRenderer->m_pWorld = GfxWorldCreate(&box);
  g_pYellowPages->m_pViewport = &m_Viewport;
  m_pManager = new CLightManager();
  m_pManager->Init();
}

void LightTest::TearDown() {
  if (m_pLevel) {
    // The global pointer is cleared before the level is deleted, so nothing can reach a freed
    // level through it.
    g_pYellowPages->m_pLevel = nullptr;
    delete m_pLevel;
    m_pLevel = nullptr;
  }
  g_pYellowPages->m_pViewport = nullptr;
  // Two passes, because the objects point at one another: each drops its references while the
  // others still exist, and only then is any of them freed.
  for (CKObject* object : m_Objects) object->ReleaseData();
  for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
  m_Objects.clear();
  DeleteRegisteredObject(m_pManager, kDeleteFree);
  // Frees a camera node left in the viewport. A test whose camera came from Make must clear this
  // pointer first, or the node would be freed twice.
  if (m_Viewport.m_pCameraNode) {
    DeleteRegisteredObject(m_Viewport.m_pCameraNode, kDeleteFree);
    m_Viewport.m_pCameraNode = nullptr;
  }
  delete m_pRenderer;
  GfxFrameDirtyListEnabled = 1;
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

CLightComponent* LightTest::Component(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
                                      std::uint32_t flags, CKVector3 direction) {
  auto* component = Make<CLightComponent>();
  component->m_Colour = {r, g, b, a};
  component->m_u32Flags = flags;
  component->m_vDirection = direction;
  return component;
}

CLightSet* LightTest::Set(std::uint32_t boxMode, const CKBox& box) {
  auto* set = Make<CLightSet>();
  set->m_u32LightSetFlags = boxMode;
  set->m_LocalBox = box;
  // These five components are the set's outputs: resolving writes the blended colours and
  // directions into them.
  for (CLightComponent*& component : set->m_apComponents) component = Make<CLightComponent>();
  set->InitRows();
  // The manager's list, as a level would give it.
  auto** sets = static_cast<CLightSet**>(AllocMemory(sizeof(CLightSet*) * (m_pManager->m_u32LightSetCount + 1)));
  // The list grows by one: copy the old entries, append the new set, free the old array.
  // AllocMemory is used because the next call releases the array with FreeMemory.
  for (std::uint32_t i = 0; i < m_pManager->m_u32LightSetCount; ++i) sets[i] = m_pManager->m_ppLightSets[i];
  sets[m_pManager->m_u32LightSetCount] = set;
  FreeMemory(m_pManager->m_ppLightSets);
  m_pManager->m_ppLightSets = sets;
  m_pManager->m_u32LightSetCapacity = ++m_pManager->m_u32LightSetCount;
  return set;
}

CSGLight* LightTest::Light(std::uint32_t channel, std::uint32_t row, std::initializer_list<CLightComponent*> components,
                           std::initializer_list<CLightSet*> sets, const CKBox& box) {
  auto* light = Make<CSGLight>();
  light->m_u32LightWord = channel;
  light->m_u32LightWord2 = row;
  light->m_LocalBox = box;
  light->m_ppLightComponents =
      static_cast<CLightComponent**>(AllocMemory(sizeof(CLightComponent*) * components.size()));
  for (CLightComponent* component : components)
    light->m_ppLightComponents[light->m_u32LightComponentCount++] = component;
  light->m_ppLitObjects = static_cast<CLightSet**>(AllocMemory(sizeof(CLightSet*) * sets.size()));
  for (CLightSet* set : sets) light->m_ppLitObjects[light->m_u32LitObjectCount++] = set;
  light->m_u32LitObjectCapacity = light->m_u32LitObjectCount;
  return light;
}

void LightTest::Place(CSGMovable* node, float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 p(x, y, z);
  SetMatrixPos(&m, &p);
  node->SetMatrix(&m);
  GfxFrameGetWorldMatrix(node->GetFrame());
}

// The lights run between the manager's two calls, the same place AddEntry takes between
// UpdateWorldBox and Resolve in tests that weigh by hand.
void LightTest::Frame(std::initializer_list<CSGLight*> lights, float step) {
  TestClock clock(step);
  m_pManager->Tick(&clock);
  for (CSGLight* light : lights) light->Update(nullptr, &clock, nullptr, 0, 0);
  m_pManager->Update(nullptr, &clock, nullptr, 0, 0);
}

}  // namespace lighttest
