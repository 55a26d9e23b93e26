#include "tools/samplegame/sample_hammer.h"
#include "tests/support/fx_writer.h"

#include <cstdio>

#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hammer_props.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kHammerSingleClass = 492;
constexpr std::uint32_t kHammerNoSector = 0xFF;

// Where the hook's record names its camera, its sound list, its thrower animation sets and its power
// effect (patched once they exist).
std::size_t g_hammerCameraAt = 0, g_hammerSoundsAt = 0, g_hammerSetsAt = 0, g_hammerPowerAt = 0;
// The power effect's emitter geometry (AddSampleHammerPowerDrawables) and its atomic chunk.
KwnObjectRef g_hammerPowerGeometry = kKwnNullRef;
kwn::Bytes g_HammerPowerChunk;

kwn::Bytes WriteHammerPowerChunk() {
  // Quick bright puffs round the thrower's feet while the power is strong.
  SmokeShape puffs;
  puffs.m_i32PerEmission = 2;
  puffs.m_fSpeed = 1.0f;
  puffs.m_fLife = 0.4f;
  puffs.m_fLifeBias = 0.1f;
  puffs.m_fStartSize = 0.2f;
  puffs.m_fEndSize = 0.5f;
  g_HammerPowerChunk = SmokeAtomicChunk(puffs);
  return g_HammerPowerChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

void HammerVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

void PatchHammerRef(kwn::LevelFile& level, std::size_t at, KwnObjectRef ref) {
  kwn::Bytes& record = level.Class(kFamilyHook, kHammerHookClass).m_InstanceData.at(0);
  for (int k = 0; k < 4; ++k) record.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(ref >> (8 * k));
}

// The two prompts' icon data (action, then power): event key 0, a tenth of the screen's height as
// the jump's take-off prompt (the hammer shows them in screen space). They take any free input-icon
// node of the effect service's table (WriteSampleFxService).
KwnObjectRef HammerPromptData(kwn::LevelFile& level) {
  return MakeKwnObjectRef(
      kFamilyLogic, kInputIconDataClass,
      level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, kJumpTakeOffIconSize)));
}

// A single action that succeeds when `action` is pressed and let go again inside an endless window.
kwn::Bytes HammerTapRecord(std::uint16_t number, std::uint32_t action) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(0).NullRef().NullRef();
  out.I32(-1).I32(-1).U8(0).U32(0);
  out.F32(0.0f).F32(1000.0f).F32(0.0f).F32(0.0f).NullRef().NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

// An explosion's data (event key 0, 0.5 s, no hit sphere growth, no sound, no vibration, no
// parts); the first time, the explosion nodes the effect service lists (WriteSampleFxService):
// no scene object, no part slot, idle, no camera shake.
KwnObjectRef HammerExplosionData(kwn::LevelFile& level) {
  kwn::ClassEntry& nodes = level.Class(kFamilyLogic, kExplosionNodeClass);
  if (nodes.m_InstanceData.empty())
    for (std::uint32_t i = 0; i < kHammerExplosionNodes; ++i)
      level.AppendCreated(kFamilyLogic, kExplosionNodeClass, kwn::KwnBytes().NullRef().U32(0).U8(1).NullRef().Take());
  kwn::KwnBytes data;
  data.U32(kwn::kFxDataMark).U8(0).F32(0.5f).F32(0.0f).F32(0.0f).F32(1.0f).NullRef().NullRef().U8(0).U32(0);
  return MakeKwnObjectRef(kFamilyLogic, kExplosionDataClass,
                          level.AppendCreated(kFamilyLogic, kExplosionDataClass, data.Take()));
}

}  // namespace

void AddSampleHammer(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3;
  for (std::uint32_t stage = 0; stage < kStages; ++stage)
    manager.m_Targets[kHammerEventIndex * kStages + stage] = 1500.0f + 300.0f * static_cast<float>(stage);
  const float* p = kHammerThrow;
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces (the stage's preparation takes the
  // heroes and blocks), the next awake hook (the jump), no member link or node.
  b.U32(0).U32(kHammerNoSector).Ref(JumpHookRef()).NullRef().NullRef().NullRef();
  HammerVector(b, p[0], p[1], p[2]);                         // the throw position
  HammerVector(b, p[0] + 7.0f, p[1] + 4.5f, p[2] + 11.0f);   // start view: eye, over the prompts
  HammerVector(b, p[0] - 2.0f, p[1] + 1.2f, p[2]);           // and look-at (z: the thrower's)
  HammerVector(b, p[0] - 8.0f, p[1] + 6.0f, p[2] + 14.0f);   // follow view: eye
  HammerVector(b, 0.0f, 0.0f, 0.0f);                         // look-at: the hammer
  HammerVector(b, p[0] - 70.0f, p[1] + 20.0f, p[2] + 45.0f);  // result view: eye, beside the field
  HammerVector(b, p[0] - 70.0f, p[1] + 12.0f, p[2]);           // and look-at: the field across the picture
  // Result delay, result camera speed, tilt rate and factor, flight speed and turn, the swing
  // sound's threshold and volumes, the drift (a, b), the arc (c, k), the foul line.
  b.F32(1.0f).F32(60.0f).F32(30.0f).F32(0.2f).F32(20.0f).F32(12.0f).F32(0.3f).F32(0.5f).F32(1.0f);
  b.F32(1.0f).F32(0.5f).F32(1.2f).F32(4.0f).F32(p[0] - 2.0f);
  b.F32(40.0f).F32(40.0f).F32(4.0f);                      // the landing box: depth, height, width
  b.F32(20.0f).F32(80.0f).F32(50.0f).F32(1.0f).F32(3.0f);  // distances, penalty, marker spins
  b.U8(1).F32(1.0f).F32(0.0f);                            // one attempt, walk step, reserved
  for (std::uint32_t stage = 0; stage < kStages; ++stage)  // swing speed and per point, window, tap, loss, strong
    b.F32(120.0f + 20.0f * stage).F32(60.0f).F32(40.0f - 5.0f * stage).F32(20.0f).F32(15.0f).F32(40.0f);
  for (int word = 0; word < 6; ++word) b.U32(0);
  for (int r = 0; r < 4; ++r) b.NullRef();  // no prop animations: the props are plain boxes
  g_hammerSetsAt = b.Size();
  for (int r = 0; r < 12; ++r) b.NullRef();  // the thrower sets (AddSampleHammerCamera)
  for (std::uint32_t slot = 0; slot < 8; ++slot) b.Ref(HammerHookNodeRef(slot));  // hammer_props.h's boxes
  g_hammerCameraAt = b.Size();
  b.NullRef();            // the camera (AddSampleHammerCamera)
  b.Ref(ShakeLauncherRef());  // the landing shakes the camera
  g_hammerPowerAt = b.Size();
  b.NullRef();  // the power effect (AddSampleHammerCamera)
  for (int e = 0; e < 3; ++e) b.Ref(HammerExplosionData(level));  // the two landing effects, the short throw's
  const KwnObjectRef actionPrompt = HammerPromptData(level);
  b.Ref(actionPrompt).Ref(HammerPromptData(level));
  g_hammerSoundsAt = b.Size();
  b.NullRef();  // the sound list (AddSampleHammerSounds)
  for (int list = 0; list < 12; ++list) b.U32(0);
  b.NullRef().NullRef().F32(30.0f).F32(1000.0f).F32(70.0f).F32(40.0f);
  level.Class(kFamilyHook, kHammerHookClass) = kwn::Created(1, 1, {b.Take()});
  manager.m_EventHooks[kHammerEventIndex] = HammerHookRef();
}

bool AddSampleHammerCamera(kwn::LevelFile& level) {
  if (g_hammerCameraAt == 0 || level.Class(kFamilyHook, kHammerHookClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the hammer's camera needs the hammer's hook first\n");
    return false;
  }
  const float* p = kHammerThrow;
  const float eye[3] = {p[0] + 7.0f, p[1] + 4.5f, p[2] + 11.0f}, look[3] = {p[0] - 2.0f, p[1] + 1.2f, p[2]};
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  const auto instance = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  // No roll, no glide: the hook sets the eye and the look-at point every frame.
  AppendInstance(cameras, SampleCameraBaseFar(eye, look, kHammerFarClip).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  PatchHammerRef(level, g_hammerCameraAt, MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, instance));
  // Every competitor throws with the same animation set (hero_figures.h's hammer row).
  const KwnObjectRef set = AddHeroAnimationSet(level, HeroHammerAnimationRow());
  for (std::size_t hero = 0; hero < 12; ++hero) PatchHammerRef(level, g_hammerSetsAt + 4 * hero, set);
  // The power effect: a particle node hung after sector 0's zone node, off until the swing is strong.
  if (g_hammerPowerGeometry != kKwnNullRef) {
    const KwnObjectRef node = MakeKwnObjectRef(
        kFamilySceneNode, kParticlesNodeClass,
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size()));
    const KwnObjectRef after = InsertAfterZoneNode(level, node);
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kHammerThrow, SectorRootRef(0), false, after, g_hammerPowerGeometry));
    PatchHammerRef(level, g_hammerPowerAt, node);
  }
  return true;
}

bool AddSampleHammerPowerDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_HammerPowerChunk.clear();
  g_hammerPowerGeometry = kKwnNullRef;
  const bool written = !WriteWithGraphicsEngine("hammer power", AttachNodeFxWriterPlugins, WriteHammerPowerChunk).empty();
  const kwn::Bytes chunk = std::move(g_HammerPowerChunk);
  g_HammerPowerChunk.clear();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the hammer's power effect could not be written\n");
    return false;
  }
  g_hammerPowerGeometry = AddEmitterGeometry(level, drawables, chunk);
  return true;
}

void AddSampleHammerSounds(kwn::LevelFile& level) {
  const KwnObjectRef sounds = AddToneSoundList(level, "hammer sounds",
                                               {{880.0, 0.4f, 0.25f, true},    // inside the release window
                                                {262.0, 0.15f, 0.5f, false},   // a swing
                                                {523.0, 0.2f, 0.6f, false},    // the release
                                                {392.0, 0.5f, 0.2f, true},     // the flight
                                                {659.0, 0.3f, 0.5f, false},    // a display
                                                {131.0, 0.3f, 0.7f, false}});  // the landing
  if (sounds != kKwnNullRef && g_hammerSoundsAt != 0) PatchHammerRef(level, g_hammerSoundsAt, sounds);
}

void AddSampleHammerBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  if (roots->size() <= kHammerPowerRoot) roots->resize(kHammerPowerRoot + 1, kKwnNullRef);
  const std::uint32_t index = level.AppendCreated(kFamilyLogic, kHammerSingleClass, HammerTapRecord(47, kHammerPowerAction));
  (*roots)[kHammerPowerRoot] = MakeKwnObjectRef(kFamilyLogic, kHammerSingleClass, index);
}

}  // namespace sample
