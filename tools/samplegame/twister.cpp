#include "tools/samplegame/twister.h"

#include <cmath>
#include <vector>

#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

#include "tests/support/hero_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/screen_fx.h"

namespace sample {
namespace {

// A cone standing on its tip at the origin, seen from both sides.
kwn::Bytes ConeChunk(float height, float top, const GfxRGBA& colour) {
  constexpr std::uint16_t kSides = 12;
  std::vector<GfxV3d> vertices{{0.0f, 0.0f, 0.0f}};
  std::vector<std::array<std::uint16_t, 3>> triangles;
  for (std::uint16_t i = 0; i < kSides; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / kSides;
    vertices.push_back(GfxV3d{top * std::cos(a), height, top * std::sin(a)});
    const auto b = static_cast<std::uint16_t>(1 + i), c = static_cast<std::uint16_t>(1 + (i + 1) % kSides);
    triangles.push_back({0, b, c});
    triangles.push_back({0, c, b});
  }
  return MeshAtomicChunk(vertices, colour, triangles);
}

struct ConeChunks {
  kwn::Bytes m_A, m_B, m_Dust;
};
ConeChunks g_ConeChunks;

// Cone A is the dusty outer funnel; B, thinner and taller, its paler core;
// the dust puffs are the smoke's.
kwn::Bytes WriteConeChunks() {
  g_ConeChunks.m_Dust = SmokeAtomicChunk();
  g_ConeChunks.m_A = ConeChunk(kTwisterConeHeight, kTwisterConeTop, GfxRGBA{150, 115, 70, 150});
  g_ConeChunks.m_B = ConeChunk(kTwisterConeHeight * 1.15f, kTwisterConeTop * 0.55f, GfxRGBA{225, 205, 170, 170});
  const bool ok = !g_ConeChunks.m_A.empty() && !g_ConeChunks.m_B.empty() && !g_ConeChunks.m_Dust.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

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
  const bool written = !WriteWithGraphicsEngine("twister", AttachNodeFxWriterPlugins, WriteConeChunks).empty();
  const ConeChunks chunks = std::move(g_ConeChunks);
  g_ConeChunks = ConeChunks{};
  if (!written) return {};
  TwisterDrawables drawn;
  drawn.m_ConeA = AddExtraMesh(drawables, chunks.m_A, true);
  drawn.m_ConeB = AddExtraMesh(drawables, chunks.m_B, true);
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
