#include "tools/samplegame/sample_fountain.h"

#include <cstdio>
#include <cstring>

#include "core/objects/object.h"
#include "game/flow/sample_fountain.h"
#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

kwn::Bytes g_FountainSpray;
kwn::Bytes g_FountainBurst;
KwnObjectRef g_fountainEmitters[2] = {kKwnNullRef, kKwnNullRef};
bool g_fountainDrawn = false;
constexpr std::uint32_t kFountainNodeFrozen = 0x4;  // neither updated nor drawn until a step shows it

kwn::Bytes WriteFountainEmitters() {
  // The spray: pale blue drops thrown up, falling apart as they fade.
  SmokeShape spray;
  spray.m_i32PerEmission = 2;
  spray.m_fSpeed = 2.2f;
  spray.m_fLife = 1.1f;
  spray.m_fLifeBias = 0.2f;
  spray.m_fStartSize = 0.12f;
  spray.m_fEndSize = 0.35f;
  spray.m_fSpread = 0.25f;
  const float water[4] = {190, 225, 255, 230}, mist[4] = {120, 170, 230, 0};
  for (int i = 0; i < 4; ++i) spray.m_afStartColour[i] = water[i], spray.m_afEndColour[i] = mist[i];
  g_FountainSpray = SmokeAtomicChunk(spray);
  // The burst: one wide emission of large white drops flying out every way.
  SmokeShape burst;
  burst.m_i32PerEmission = 60;
  burst.m_fSpeed = 2.8f;
  burst.m_fLife = 0.9f;
  burst.m_fLifeBias = 0.2f;
  burst.m_fStartSize = 0.25f;
  burst.m_fEndSize = 0.6f;
  burst.m_fSpread = 1.0f;
  burst.m_fSpreadUp = 0.6f;
  burst.m_fBirthHeight = 0.3f;
  const float foam[4] = {255, 255, 255, 255}, spent[4] = {150, 200, 255, 0};
  for (int i = 0; i < 4; ++i) burst.m_afStartColour[i] = foam[i], burst.m_afEndColour[i] = spent[i];
  g_FountainBurst = SmokeAtomicChunk(burst);
  return g_FountainSpray.empty() || g_FountainBurst.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

KwnObjectRef FountainParticleNode(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, index);
}

// A matrix record: no turn, at (x, y, z).
void FountainMatrix(kwn::KwnBytes& out, float x, float y, float z) {
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 0};
  out.Raw(rows, sizeof(rows));
}

// One step of one key at 0 (no jitter) whose entry is `node` doing `action`, at the fountain.
void FountainStep(kwn::KwnBytes& out, std::uint8_t looping, float length, KwnObjectRef node, std::uint32_t action) {
  out.U8(looping).F32(length).U16(1).U16(1);
  out.F32(0.0f).F32(0.0f).F32(0.0f);
  out.Ref(node).U32(action);
  FountainMatrix(out, 0.0f, 0.0f, 0.0f);
  FountainMatrix(out, kSampleFountainAt[0], kSampleFountainAt[1], kSampleFountainAt[2]);
}

}  // namespace

kwn::MeshRecord FountainGroundRecord() {
  return SampleGroundRect(kFountainX0, kFountainZ0, kFountainX1, kFountainZ1, 0.0f, 0);
}

bool AddSampleFountainDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_fountainDrawn = false;
  if (WriteWithGraphicsEngine("fountain emitters", AttachNodeFxWriterPlugins, WriteFountainEmitters).empty() ||
      drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the fountain's emitters could not be written\n");
    return false;
  }
  g_fountainEmitters[0] = AddEmitterGeometry(level, drawables, g_FountainSpray);
  g_fountainEmitters[1] = AddEmitterGeometry(level, drawables, g_FountainBurst);
  g_FountainSpray.clear();
  g_FountainBurst.clear();
  g_fountainDrawn = true;
  return true;
}

bool AddSampleFountain(kwn::LevelFile& level) {
  if (!g_fountainDrawn) {
    std::fprintf(stderr, "samplegame: the fountain's emitters have no drawables\n");
    return false;
  }
  const std::uint32_t trigger = level.Class(kFamilyLogic, kTriggerClass).m_u16Created;
  if (trigger != kFountainTrigger) {
    std::fprintf(stderr, "samplegame: the fountain's trigger expects number %u, not %u\n", kFountainTrigger, trigger);
    return false;
  }
  // The spray's and the burst's nodes at the fountain, hidden and idle until a step shows them.
  const auto first =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, FountainParticleNode(first));
  for (std::uint32_t i = 0; i < 2; ++i)
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kSampleFountainAt, SectorRootRef(0), false,
                                            i == 0 ? FountainParticleNode(first + 1) : after, g_fountainEmitters[i],
                                            kFountainNodeFrozen));
  // The sequencer: the spray (looping, emitting from its start), then the burst (one emission).
  kwn::KwnBytes sequencer;
  sequencer.U16(2).U16(2).Ref(FountainParticleNode(first)).Ref(FountainParticleNode(first + 1));
  FountainStep(sequencer, 1, kFountainSprayLength, FountainParticleNode(first), 1);
  FountainStep(sequencer, 0, kFountainBurstLength, FountainParticleNode(first + 1), 3);
  level.AppendCreated(kFamilyComponent, kFountainSequencerClass, sequencer.Take());

  // The detector box round the fountain, its entered event tested against true by a trigger that
  // tells the sample hook (the hero's node is listed in sector 0).
  const float* at = kSampleFountainAt;
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  AppendInstance(geometry, kwn::BoxRecord({at[0] + kFountainBoxHalf[0], at[1] + 2.0f * kFountainBoxHalf[1],
                                           at[2] + kFountainBoxHalf[2]},
                                          {at[0] - kFountainBoxHalf[0], at[1] - 1.0f, at[2] - kFountainBoxHalf[2]}));
  const std::uint32_t event = level.Class(kFamilyLogic, kComparedClass).m_u16Created;
  const std::uint32_t comparator = level.Class(kFamilyLogic, kComparatorClass).m_u16Created;
  AppendHookMessageTrigger(level, trigger, event, comparator, kMsgSampleFountainBurst, 0);
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const std::uint32_t detector = detectors.m_u16Created;
  AppendInstance(detectors, kwn::EventDetectorRecord(1u << 5, box, Logic(kMovablesClass), 0, {}, {},
                                                      {Logic(kComparedClass, event)}));
  // Sector 0's sector detector runs it: one more reference at the end of its counted list.
  kwn::Bytes& listed = level.Class(kFamilyLogic, kSectorDetectorClass).m_InstanceData.at(0);
  if (listed.size() < sizeof(std::uint32_t)) {
    std::fprintf(stderr, "samplegame: the fountain's detector finds no sector detector list\n");
    return false;
  }
  std::uint32_t count = 0;
  std::memcpy(&count, listed.data(), sizeof count);
  ++count;
  std::memcpy(listed.data(), &count, sizeof count);
  const kwn::Bytes added = kwn::KwnBytes().Ref(Logic(kDetectorEventClass, detector)).Take();
  listed.insert(listed.end(), added.begin(), added.end());
  return true;
}

}  // namespace sample
