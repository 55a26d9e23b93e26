// The sample game's renderable: what the graphics manager drew before the
// level's own objects exist, now queued by the renderer in pass 5 and drawn
// through the main camera in the renderer's world: the sample clump (with its
// lights, animation and emitters) and the material-effect cubes of the
// streams beside level 1. Its tick also drives the level's blending figure
// and colours its crowd.
#include "game/flow/sample_renderable.h"

#include <cmath>
#include <cstddef>

#include "core/file_manager.h"
#include "core/stream.h"
#include "core/yellow_pages.h"
#include "game/flow/sample_chains.h"
#include "game/flow/sample_character.h"
#include "game/flow/sample_crowd.h"
#include "game/flow/sample_effects.h"
#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "gfx/world/world.h"
#include "gfx/world/world_camera.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/render_pass.h"
#include "render/light_manager.h"
#include "render/renderer.h"
#include "render/texture_registry.h"
#include "render/viewport.h"

namespace {

constexpr const char* kSceneClumpFile = "LVL001/SAMPLE.GFX";
constexpr const char* kSceneTexture = "sample";
constexpr float kSceneWorldExtent = 100000.0f;
// Fog from 3 units in front of the camera to its far plane at 9.
constexpr float kSceneFogStart = 3.0f;
constexpr float kSceneFarPlane = 9.0f;
constexpr float kSceneNearPlane = 0.05f;
constexpr std::uint32_t kSceneFogColour = 0x00607080u;
constexpr float kSceneSpinDegreesPerFrame = 6.0f;
constexpr std::uint32_t kSceneMorphFrames = 20;

// The child frame carrying the second cube: the frame of a one-target atomic
// that is not the clump's root.
struct SceneSpinner {
  GfxFrame* m_pRoot;
  GfxFrame* m_pFound;
};

GfxAtomic* SceneFindSpinner(GfxAtomic* atomic, void* data) {
  auto* search = static_cast<SceneSpinner*>(data);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  if (atomic->m_pGeometry != nullptr && atomic->m_pGeometry->m_i32NumMorphTargets == 1 && frame != search->m_pRoot &&
      (atomic->m_pGeometry->m_u32Flags & kGfxGeometryTriStrip) == 0)
    search->m_pFound = frame;
  return atomic;
}

GfxAtomic* SceneFindMorph(GfxAtomic* atomic, void* data) {
  if (atomic->m_pGeometry != nullptr && atomic->m_pGeometry->m_i32NumMorphTargets > 1)
    *static_cast<GfxAtomic**>(data) = atomic;
  return atomic;
}

// The clump brings its own point light: it joins the world, and its frame
// (a frame of the clump) is the one the scene moves.
struct SceneClumpLights {
  GfxWorld* m_pWorld;
  GfxFrame* m_pLampFrame;
};

GfxLight* SceneAddClumpLight(GfxLight* light, void* data) {
  auto* lights = static_cast<SceneClumpLights*>(data);
  GfxWorldAddLight(lights->m_pWorld, light);
  if ((GfxLightGetType(light) & kGfxLightLocalBit) != 0) lights->m_pLampFrame = GfxLightGetFrame(light);
  return light;
}

// The ring (the strip-built geometry) is pre-instanced once: from then on it
// is drawn from its permanent instanced data.
GfxAtomic* ScenePreInstanceRing(GfxAtomic* atomic, void* /*data*/) {
  if (atomic->m_pGeometry != nullptr && (atomic->m_pGeometry->m_u32Flags & kGfxGeometryTriStrip) != 0 &&
      GfxAtomicInstance(atomic) == 0)
    PC_LOG(Warn, "graphics", "the sample ring could not be pre-instanced");
  return atomic;
}

GfxAtomic* SceneRenderAtomic(GfxAtomic* atomic, void* /*data*/) {
  atomic->m_pfnRender(atomic);
  return atomic;
}

// A material read by name: the level's texture stands in when the engine's
// own lookup found none.
GfxMaterial* SceneBindTexture(GfxMaterial* material, void* data) {
  auto* texture = static_cast<GfxTexture*>(data);
  if (material->m_pTexture == nullptr && material->m_Colour.m_u8Red == 255 && material->m_Colour.m_u8Green == 255)
    GfxMaterialSetTexture(material, texture);
  return material;
}

GfxAtomic* SceneBindAtomicTextures(GfxAtomic* atomic, void* data) {
  if (atomic->m_pGeometry != nullptr) GfxGeometryForAllMaterials(atomic->m_pGeometry, SceneBindTexture, data);
  return atomic;
}

// Particles: every emitter atomic advances by one frame's time step (the
// presented-frame counter, never the clock, drives it). Emitters ask for
// point sprites where their tank allows them, and take the level's texture
// when theirs was not found.
constexpr float kSceneParticleStep = 1.0f / 30.0f;
constexpr std::int32_t kSceneParticleWarmUpFrames = 45;

struct SceneParticles {
  GfxTexture* m_pTexture;
  float m_fStep;
};

GfxAtomic* SceneUpdateEmitters(GfxAtomic* atomic, void* data) {
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  if (last == nullptr) return atomic;
  auto* particles = static_cast<SceneParticles*>(data);
  for (PrtEmitter* emitter = last->m_pNext;; emitter = emitter->m_pNext) {
    const PrtPropertyTable* table = emitter->m_pClass != nullptr ? emitter->m_pClass->m_pTable : nullptr;
    auto* tank = PrtRecord<PrtTankRecord>(emitter, PrtPropertyOffset(table, kPrtEmitterPropTank));
    if (tank != nullptr && tank->m_pTank == nullptr) tank->m_u32CreateFlags = kGfxPTankPlatformPointSprites;
    auto* standard = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(table, kPrtEmitterPropStandard));
    if (standard != nullptr && standard->m_pTexture == nullptr && particles->m_pTexture != nullptr &&
        PrtPropertyIndex(table, kPrtEmitterPropTexCoords) >= 0 && (emitter->m_u32Flags & kPrtEmitterFromStream) != 0) {
      standard->m_pTexture = GfxTextureAddRef(particles->m_pTexture);
    }
    if (emitter == last) break;
  }
  PrtUpdateRecord record{particles->m_fStep};
  PrtAtomicUpdateEmitters(atomic, &record);
  return atomic;
}

}  // namespace

namespace {

// The view the old camera had: 90 degrees across a 4:3 screen.
constexpr float kSampleFieldOfView = 90.0f;

std::uint32_t PresentedFrames() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  return graphic != nullptr ? graphic->GetPresentedFrames() : 0;
}

// The level's pictures: the engine dictionary its texture registry's
// textures joined (the level's texture dictionary); null before a level
// with a registry texture has loaded. A new level gives another one.
GfxTexDictionary* LevelTextures() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  const CTextureRegistry* registry = graphic != nullptr ? graphic->GetTextureRegistry() : nullptr;
  for (std::uint32_t i = 0; registry != nullptr && i < registry->GetCount(); ++i) {
    const GfxTexture* texture = registry->GetEntry(i)->m_pTexture;
    if (texture != nullptr && texture->m_pDictionary != nullptr) return texture->m_pDictionary;
  }
  return nullptr;
}

}  // namespace

CKSampleRenderable::~CKSampleRenderable() { ReleaseData(); }

void CKSampleRenderable::ReleaseData() {
  if (CRenderer* renderer = GetRenderer()) renderer->RemoveRenderable(this);
  DestroyWorld();
}

std::int32_t CKSampleRenderable::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

void CKSampleRenderable::Tick(CKClock* clock) {
  SampleFiguresTick(clock);
  SampleCrowdTick();
  // What the camera service will do each frame: the view, clip planes and
  // fog of the current camera.
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (viewport == nullptr) return;
  viewport->SetFieldOfView(kSampleFieldOfView, 0, false, true);
  viewport->SetClipPlanes(kSceneFarPlane, false, kSceneNearPlane, 0);
  renderer->m_CameraFog.m_fMainFogStart = 100.0f * kSceneFogStart / kSceneFarPlane;
}

void CKSampleRenderable::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                                float distanceSq) {
  (void)camera;
  (void)distanceCull;
  (void)distanceSq;
  // The scene has posed its figures: the chains turn their bones before they are drawn.
  SampleChainsUpdate(clock);
  QueueInRenderPass(passes, this);
}

void CKSampleRenderable::Draw(CKClock* clock) {
  (void)clock;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  // The renderer keeps the engine's dirty-frame list off (the scene graph
  // keeps its world matrices itself); the sample's own frames (lights,
  // clumps, their animation) still synchronise through it, so the list is on
  // while the sample works and its frames are brought up to date first.
  GfxFrameDirtyListEnabled = 1;
  GfxFrameSyncDirtyList();
  if (m_pWorld == nullptr && !m_bWorldTried) {
    m_bWorldTried = true;
    CreateWorld();
  }
  UpdateClump();
  DrawClump(camera);
  SampleEffectsUpdate(LevelTextures(), m_pWorld, m_pPointFrame);
  SampleEffectsDraw(PresentedFrames());
  GfxFrameDirtyListEnabled = 0;
}


void CKSampleRenderable::CreateWorld() {
  CRenderer* renderer = GetRenderer();
  m_pWorld = renderer != nullptr ? renderer->GetWorld() : nullptr;
  if (m_pWorld == nullptr) {
    PC_LOG(Warn, "graphics", "no world: the sample clump is not drawn");
    return;
  }
  // A level with light sets lights the sample through the light manager:
  // the renderable takes the level's first (global) set in place of its own
  // ambient and sun.
  CLightManager* lights = renderer->GetLightManager();
  if (lights != nullptr && lights->GetLightSetCount() > 0 && lights->GetLightSet(0) != nullptr) {
    SetLightSet(lights->GetLightSet(0), 0);
    return;
  }
  m_pAmbient = GfxLightCreate(kGfxLightAmbient);
  m_pSun = GfxLightCreate(kGfxLightDirectional);
  m_pSunFrame = GfxFrameCreate();
  if (m_pAmbient != nullptr) {
    GfxLightSetColour(m_pAmbient, 0.3f, 0.3f, 0.35f);
    GfxWorldAddLight(m_pWorld, m_pAmbient);
  }
  if (m_pSun != nullptr && m_pSunFrame != nullptr) {
    // Shining into the screen, down and to the left.
    const GfxV3d xAxis = {1.0f, 0.0f, 0.0f}, yAxis = {0.0f, 1.0f, 0.0f};
    GfxFrameRotate(m_pSunFrame, &xAxis, 35.0f, 0);
    GfxFrameRotate(m_pSunFrame, &yAxis, -30.0f, 2);
    GfxLightSetFrame(m_pSun, m_pSunFrame);
    GfxLightSetColour(m_pSun, 0.75f, 0.75f, 0.7f);
    GfxWorldAddLight(m_pWorld, m_pSun);
  }
}

void CKSampleRenderable::DestroyWorld() {
  SampleEffectsDestroy(m_pWorld);
  // The clump's lights leave the world as the clump destroys them.
  if (m_pSampleClump != nullptr) GfxClumpDestroy(m_pSampleClump);
  m_pSampleClump = nullptr;
  m_pPointFrame = nullptr;
  m_pClumpDictionary = nullptr;
  for (GfxLight** light : {&m_pAmbient, &m_pSun}) {
    if (*light == nullptr) continue;
    if (m_pWorld != nullptr) GfxWorldRemoveLight(m_pWorld, *light);
    GfxLightDestroy(*light);
    *light = nullptr;
  }
  if (m_pSunFrame != nullptr) GfxFrameDestroy(m_pSunFrame);
  m_pSunFrame = nullptr;
  // The world is the renderer's.
  m_pWorld = nullptr;
}

// Reads the clump when a level's textures appear (and again for another
// level's); a missing or unreadable stream leaves the level without it.
void CKSampleRenderable::UpdateClump() {
  const GfxTexDictionary* dictionary = LevelTextures();
  if (dictionary == m_pClumpDictionary) return;
  if (m_pSampleClump != nullptr) GfxClumpDestroy(m_pSampleClump);
  m_pSampleClump = nullptr;
  m_pPointFrame = nullptr;
  m_pClumpDictionary = dictionary;
  if (dictionary == nullptr || m_pWorld == nullptr || g_pYellowPages == nullptr ||
      g_pYellowPages->m_pFileManager == nullptr)
    return;
  char path[CKFileManager::kMaxPath];
  if (!g_pYellowPages->m_pFileManager->ResolvePath(path, sizeof path, kSceneClumpFile, kRootData)) return;
  GfxStream* stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, path);
  if (stream == nullptr) return;
  if (GfxStreamFindChunk(stream, 0x10, nullptr, nullptr) != 0) m_pSampleClump = GfxClumpStreamRead(stream);
  GfxStreamClose(stream, nullptr);
  if (m_pSampleClump == nullptr) {
    PC_LOG(Warn, "graphics", "the sample clump in %s could not be read", path);
    return;
  }
  if (GfxTexture* texture = GfxTexDictionaryFindTexture(dictionary, kSceneTexture))
    GfxClumpForAllAtomics(m_pSampleClump, SceneBindAtomicTextures, texture);
  // The clump stands to the right of the quad, turned to show three faces.
  GfxFrame* root = GfxClumpGetFrame(m_pSampleClump);
  const GfxV3d xAxis = {1.0f, 0.0f, 0.0f}, yAxis = {0.0f, 1.0f, 0.0f}, at = {2.2f, 0.2f, 6.0f};
  GfxFrameRotate(root, &yAxis, 30.0f, 0);
  GfxFrameRotate(root, &xAxis, 25.0f, 2);
  GfxFrameTranslate(root, &at, 2);
  // In the world its atomics take the local lights of the sectors they lie
  // in, its own point light among them; the links are made now, as this
  // frame's synchronisation has passed.
  SceneClumpLights lights{m_pWorld, nullptr};
  GfxClumpForAllLights(m_pSampleClump, SceneAddClumpLight, &lights);
  m_pPointFrame = lights.m_pLampFrame;
  GfxWorldAddClump(m_pWorld, m_pSampleClump);
  GfxFrameSyncDirtyList();
  GfxClumpForAllAtomics(m_pSampleClump, ScenePreInstanceRing, nullptr);
  // The emitters start full: a fixed warm-up, the same every run.
  SceneParticles particles{GfxTexDictionaryFindTexture(dictionary, kSceneTexture), kSceneParticleStep};
  for (std::int32_t i = 0; i < kSceneParticleWarmUpFrames; ++i)
    GfxClumpForAllAtomics(m_pSampleClump, SceneUpdateEmitters, &particles);
}

void CKSampleRenderable::DrawClump(GfxCamera* camera) {
  if (m_pSampleClump == nullptr || camera == nullptr) return;
  // Everything moves with the presented-frame counter, never with time.
  const std::uint32_t frames = PresentedFrames();
  const float frame = static_cast<float>(frames);
  GfxFrame* root = GfxClumpGetFrame(m_pSampleClump);
  SceneSpinner spinnerSearch{root, nullptr};
  GfxClumpForAllAtomics(m_pSampleClump, SceneFindSpinner, &spinnerSearch);
  if (GfxFrame* spinner = spinnerSearch.m_pFound) {
    const GfxV3d yAxis = {0.0f, 1.0f, 0.0f}, at = {-3.8f, 0.3f, -2.2f};
    GfxFrameRotate(spinner, &yAxis, kSceneSpinDegreesPerFrame * frame, 0);
    GfxFrameTranslate(spinner, &at, 2);
  }
  if (m_pPointFrame != nullptr) {
    // The lamp circles in front of the cube's side turned to the camera, in
    // the clump's space.
    const float angle = 0.4f * frame;
    const GfxV3d at = {0.3f + 0.5f * std::cos(angle), -0.4f + 0.5f * std::sin(angle), -1.2f};
    GfxFrameTranslate(m_pPointFrame, &at, 0);
  }
  GfxAtomic* morph = nullptr;
  GfxClumpForAllAtomics(m_pSampleClump, SceneFindMorph, &morph);
  if (morph != nullptr) {
    const std::uint32_t step = frames % (2 * kSceneMorphFrames);
    const std::uint32_t phase = step < kSceneMorphFrames ? step : 2 * kSceneMorphFrames - step;
    morph->m_Interpolator.m_i16StartMorphTarget = 0;
    morph->m_Interpolator.m_i16EndMorphTarget = 1;
    morph->m_Interpolator.m_fRecipTime = 1.0f;
    morph->m_Interpolator.m_fPosition = static_cast<float>(phase) / static_cast<float>(kSceneMorphFrames);
    morph->m_Interpolator.m_i32Flags |= kGfxInterpolatorDirtyInstance;
  }
  SceneParticles particles{nullptr, kSceneParticleStep};
  GfxClumpForAllAtomics(m_pSampleClump, SceneUpdateEmitters, &particles);
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 1);
  GfxD3D9SetRenderState(kGfxRenderStateFogType, 1);
  GfxD3D9SetRenderState(kGfxRenderStateFogColor, kSceneFogColour);
  GfxClumpForAllAtomics(m_pSampleClump, SceneRenderAtomic, nullptr);
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 0);
}

