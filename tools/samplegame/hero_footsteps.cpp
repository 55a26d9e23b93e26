/*
 * Writes one smoke emitter chunk with the graphics engine, makes a geometry from it for each hero,
 * then chains particle nodes over those geometries. The chunk travels through a file-level
 * variable, while the writer callback's own result is just a success mark. An empty geometry list
 * yields no nodes.
 */
#include "tools/samplegame/hero_footsteps.h"

#include "tools/samplegame/heroes.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

kwn::Bytes g_FootstepChunk;

kwn::Bytes WriteFootstepChunk() {
  // A few small puffs, slow and short-lived.
  SmokeShape puff;
  puff.m_i32PerEmission = 3;
  puff.m_fSpeed = 0.3f;
  puff.m_fLife = 0.6f;
  puff.m_fLifeBias = 0.15f;
  puff.m_fStartSize = 0.15f;
  puff.m_fEndSize = 0.45f;
  g_FootstepChunk = SmokeAtomicChunk(puff);
  // One byte stands for success; an empty result makes the caller give up before it adds
  // geometries.
  return g_FootstepChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

}  // namespace

std::vector<KwnObjectRef> AddSampleHeroFootstepDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_FootstepChunk.clear();
  const bool written = !WriteWithGraphicsEngine("hero footsteps", AttachNodeFxWriterPlugins, WriteFootstepChunk).empty();
  const kwn::Bytes chunk = std::move(g_FootstepChunk);
  g_FootstepChunk.clear();
  if (!written) return {};
  std::vector<KwnObjectRef> geometries;
  for (std::uint32_t i = 0; i < kHeroCount; ++i) geometries.push_back(AddEmitterGeometry(level, drawables, chunk));
  return geometries;
}

std::vector<KwnObjectRef> AddSampleHeroFootsteps(kwn::LevelFile& level, const std::vector<KwnObjectRef>& geometries) {
  if (geometries.empty()) return {};
  // Taken before the appends below, so that a record can name its next node before that node
  // exists.
  const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  std::vector<KwnObjectRef> nodes;
  for (std::size_t i = 0; i < geometries.size(); ++i)
    nodes.push_back(MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + static_cast<std::uint32_t>(i)));
  const KwnObjectRef after = InsertAfterZoneNode(level, nodes[0]);
  constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  // Appending in index order keeps the predicted references true. With three geometries, node 0
  // links to 1, 1 to 2, and 2 to what InsertAfterZoneNode returned.
  for (std::size_t i = 0; i < geometries.size(); ++i)
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kOrigin, SectorRootRef(0), false, i + 1 < nodes.size() ? nodes[i + 1] : after,
                                            geometries[i]));
  return nodes;
}

}  // namespace sample
