#include "tools/samplegame/twister.h"

#include <cmath>
#include <vector>

#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

#include "tests/support/hero_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/screen_fx.h"

namespace sample {
namespace {

// The cones' picture: light streaks slanting round the funnel, the gaps
// between them fainter; wrapped on both axes, so a scroll runs on for ever.
constexpr const char* kTwisterPicture = "twister";
constexpr std::uint32_t kTwisterPictureWrap = 1;
void TwisterStreakPixel(int x, int y, std::uint8_t* p) {
  const int band = (x + 2 * y) % 16;
  const bool streak = band < 5;
  p[0] = p[1] = p[2] = streak ? 255 : 200;
  p[3] = static_cast<std::uint8_t>(streak ? 255 - 20 * band : 90);
}

// A cone standing on its tip at the origin, seen from both sides: the
// picture wraps twice round it and once from rim to tip; its engine material
// draws the picture through the coordinate transform of the material
// effects (kind 5).
kwn::Bytes ConeChunk(float height, float top, const GfxRGBA& colour) {
  constexpr std::uint16_t kSides = 12;
  GfxTexture* picture = GfxTextureCreate(nullptr);
  GfxMaterial* material = GfxMaterialCreate();
  // The rim's vertices 0..kSides (the last one the seam again), then a tip per side.
  GfxGeometry* g =
      picture != nullptr && material != nullptr
          ? GfxGeometryCreate(2 * kSides + 1, 2 * kSides,
                              kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                  kGfxGeometryModulateMaterialColour)
          : nullptr;
  kwn::Bytes chunk;
  if (g != nullptr) {
    GfxTextureSetName(picture, kTwisterPicture);
    GfxMaterialSetTexture(material, picture);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    for (std::uint16_t i = 0; i <= kSides; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / kSides;
      target->m_pVerts[i] = GfxV3d{top * std::cos(a), height, top * std::sin(a)};
      g->m_pTexCoords[0][i] = GfxTexCoords{2.0f * static_cast<float>(i) / kSides, 0.0f};
    }
    for (std::uint16_t i = 0; i < kSides; ++i) {
      const auto tip = static_cast<std::uint16_t>(kSides + 1 + i);
      target->m_pVerts[tip] = GfxV3d{0.0f, 0.0f, 0.0f};
      g->m_pTexCoords[0][tip] = GfxTexCoords{2.0f * (static_cast<float>(i) + 0.5f) / kSides, 1.0f};
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i], tip, i, static_cast<std::uint16_t>(i + 1));
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i + 1], tip, static_cast<std::uint16_t>(i + 1), i);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i], material);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i + 1], material);
    }
    for (std::int32_t v = 0; v < 2 * kSides + 1; ++v) g->m_pPreLitColours[v] = colour;
    GfxMorphTargetCalcBoundingSphere(target);
    if (GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform) != nullptr)
      chunk = EffectsAtomicChunkBytes(g);
    GfxGeometryDestroy(g);
  }
  if (material != nullptr) GfxMaterialDestroy(material);
  if (picture != nullptr) GfxTextureRelease(picture);
  return chunk;
}

struct ConeChunks {
  kwn::Bytes m_Picture, m_A, m_B, m_Dust;
};
ConeChunks g_ConeChunks;

// The node effects' plugins with the material effects (the cones' transform), in the clump's order.
bool AttachTwisterWriterPlugins() {
  return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() && GfxParticleTankPluginAttach() &&
         PrtStandardPluginAttach() && PrtAdvancedPluginAttach();
}

// Cone A is the dusty outer funnel; B, thinner and taller, its paler core;
// the dust puffs are the smoke's.
kwn::Bytes WriteConeChunks() {
  g_ConeChunks.m_Picture = PictureEntry(kTwisterPicture, kTwisterPictureWrap, TwisterStreakPixel);
  g_ConeChunks.m_Dust = SmokeAtomicChunk();
  g_ConeChunks.m_A = ConeChunk(kTwisterConeHeight, kTwisterConeTop, GfxRGBA{150, 115, 70, 170});
  g_ConeChunks.m_B = ConeChunk(kTwisterConeHeight * 1.15f, kTwisterConeTop * 0.55f, GfxRGBA{225, 205, 170, 200});
  const bool ok = !g_ConeChunks.m_Picture.empty() && !g_ConeChunks.m_A.empty() && !g_ConeChunks.m_B.empty() &&
                  !g_ConeChunks.m_Dust.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// The cones' engine materials (kind 5): A's own coordinate animation scrolls
// its streaks down the funnel; B's transform is left to the twister, which
// scrolls it at its level's speeds.
constexpr std::uint32_t kConeKind = 5u << 3;
constexpr std::uint32_t kConeAnimated = 0x100, kConeSetZeroScrollsV = 1u << 16;  // set 0: type 0 (scroll)
constexpr float kConeAScrollV = -0.4f;  // per second
kwn::Bytes ConeAScroll() { return kwn::KwnBytes().F32(0.0f).F32(kConeAScrollV).U8(0).U8(0).F32(0.0f).F32(0.0f).Take(); }

// A node under sector 0's root: identity matrix, hidden, never culled, drawing the renderable.
kwn::Bytes SpinNodeRecord(KwnObjectRef next, KwnObjectRef renderable) {
  constexpr std::uint32_t kHidden = 0x4, kCullNone = 0x20;
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  node.Ref(SectorRootRef(0)).U32(kHidden | kCullNone).U8(255).Ref(next).NullRef();
  node.Ref(renderable).F32(1.0f);
  return node.Take();
}

}  // namespace

TwisterDrawables AddSampleTwisterDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_ConeChunks = ConeChunks{};
  const bool written = !WriteWithGraphicsEngine("twister", AttachTwisterWriterPlugins, WriteConeChunks).empty();
  const ConeChunks chunks = std::move(g_ConeChunks);
  g_ConeChunks = ConeChunks{};
  if (!written) return {};
  TwisterDrawables drawn;
  drawables->m_Pictures.push_back(chunks.m_Picture);
  drawn.m_ConeA = AddExtraMesh(drawables, chunks.m_A, true, kConeKind | kConeAnimated | kConeSetZeroScrollsV, ConeAScroll());
  drawn.m_ConeB = AddExtraMesh(drawables, chunks.m_B, true, kConeKind);
  for (KwnObjectRef& dust : drawn.m_Dust) dust = AddEmitterGeometry(level, drawables, chunks.m_Dust);
  return drawn;
}

void AddSampleTwister(kwn::LevelFile& level, const TwisterDrawables& drawn) {
  const auto nodeRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, i); };
  const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kSceneNodeClass).m_InstanceData.size());
  const KwnObjectRef next = InsertAfterZoneNode(level, nodeRef(first));
  level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SpinNodeRecord(nodeRef(first + 1), drawn.m_ConeA));
  // The dust emitters follow the spin nodes in sector 0's chain, off until the twister begins.
  KwnObjectRef dust[4] = {kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  KwnObjectRef after = next;
  if (drawn.m_Dust[0] != kKwnNullRef) {
    auto& emitters = level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData;
    const auto firstDust = static_cast<std::uint32_t>(emitters.size());
    for (std::uint32_t i = 0; i < 4; ++i) dust[i] = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, firstDust + i);
    constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = 0; i < 4; ++i)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kOrigin, SectorRootRef(0), false, i + 1 < 4 ? dust[i + 1] : next,
                                              drawn.m_Dust[i]));
    after = dust[0];
  }
  level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SpinNodeRecord(after, drawn.m_ConeB));

  // Motor 0 at strength 120 until stopped (mode 0).
  kwn::KwnBytes vibration;
  vibration.U8(0).U8(120).F32(0.0f).U8(0);
  const std::uint32_t rumble = level.AppendCreated(kFamilyLogic, kVibrationClass, vibration.Take());

  herow::TwisterSpec spec;
  spec.m_SpinA = nodeRef(first);
  spec.m_SpinB = nodeRef(first + 1);
  spec.m_u32LevelWord = kTwisterLevels;
  for (std::uint32_t i = 0; i < 3; ++i) spec.m_Particles[i] = dust[i];
  spec.m_EndNode = dust[3];
  spec.m_fDuration = kTwisterSeconds;
  spec.m_fOrbitRadius = 1.5f;
  spec.m_u8WeatherPreset = 0;  // the clear sky (sample_weather.h): the twister keeps the level's look
  spec.m_u8PressesPerLevel = 2;
  spec.m_Windows = {0.6f, 0.5f, 0.4f};
  spec.m_u8Slots = 4;
  spec.m_Vibration = MakeKwnObjectRef(kFamilyLogic, kVibrationClass, rumble);
  spec.m_ScreenTint = ColourFxRef();
  spec.m_u8TintValue = 1;
  spec.m_u32TintColour = 0x60A08040;  // a brownish dust tint
  // Sounds 0-4: start, begin, stop, the whirl's loop, a catch.
  spec.m_SoundBank = AddToneSoundList(level, "twister sounds",
                                      {{330.0, 0.2f, 0.6f, false},
                                       {392.0, 0.3f, 0.6f, false},
                                       {262.0, 0.3f, 0.6f, false},
                                       {kTwisterWhirlHz, 1.0f, 0.4f, true},
                                       {523.0, 0.15f, 0.6f, false}});
  kwn::ClassEntry& twister = level.Class(kFamilyComponent, kTwisterClass);
  twister = kwn::Created(1, 1, {herow::WriteTwister(spec)});
}

}  // namespace sample
