/*
 * Gives the level's crate a contact hook with two particle emitters, sparks and dust, in two
 * passes. AddSamplePxObjectDrawables runs first: it writes both emitter streams through the
 * graphics engine and keeps their geometry references in file-level state. AddSamplePxObject then
 * builds the particle nodes from those references and appends the hook record that points at them.
 * A flag carries the first pass's success to the second, which reports and returns false before
 * touching the level if the flag is unset.
 */
#include "tools/samplegame/sample_px_object.h"

#include <cstdio>

#include "core/objects/object.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/physics.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kPxObjectBodyClass = 294;  // family 12 (CKPxBody); the crate is the first
constexpr std::uint8_t kPxObjectEmitBoth = 0x3;    // body and ground contacts
// Queued contact points: the hook queues at most 64 a frame.
constexpr std::int32_t kPxObjectPoints = 64;

kwn::Bytes g_PxObjectSparks;
kwn::Bytes g_PxObjectDust;
KwnObjectRef g_pxObjectEmitters[2] = {kKwnNullRef, kKwnNullRef};
bool g_pxObjectDrawn = false;

// Leaves its two streams in the globals, since the callback returns a single byte buffer. That
// result is only a success mark: one byte when both streams were written, empty when either
// failed.
kwn::Bytes WritePxObjectEmitters() {
  SmokeShape sparks;
  sparks.m_i32Points = kPxObjectPoints;
  sparks.m_fLife = 0.4f;
  sparks.m_fLifeBias = 0.1f;
  sparks.m_fStartSize = 0.08f;
  sparks.m_fEndSize = 0.02f;
  const float hot[4] = {255, 230, 140, 255}, cold[4] = {255, 120, 40, 0};
  // Alpha goes from 255 to 0, so a spark fades out while it shrinks from 0.08 to 0.02.
  for (int i = 0; i < 4; ++i) sparks.m_afStartColour[i] = hot[i], sparks.m_afEndColour[i] = cold[i];
  g_PxObjectSparks = SmokeAtomicChunk(sparks);
  SmokeShape dust;
  dust.m_i32Points = kPxObjectPoints;
  dust.m_i32PerEmission = 4;
  dust.m_fLife = 1.2f;
  dust.m_fStartSize = 0.2f;
  dust.m_fEndSize = 0.7f;
  g_PxObjectDust = SmokeAtomicChunk(dust);
  return g_PxObjectSparks.empty() || g_PxObjectDust.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

KwnObjectRef PxObjectParticleNode(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, index);
}

}  // namespace

KwnObjectRef PxObjectHookRef() { return MakeKwnObjectRef(kFamilyHook, kPxObjectHookClass, 0); }

bool AddSamplePxObjectDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  // Cleared first, so a failed repeat call cannot leave an earlier success standing.
  g_pxObjectDrawn = false;
  if (WriteWithGraphicsEngine("crate emitters", AttachNodeFxWriterPlugins, WritePxObjectEmitters).empty() ||
      drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the crate's emitters could not be written\n");
    return false;
  }
  g_pxObjectEmitters[0] = AddEmitterGeometry(level, drawables, g_PxObjectSparks);
  g_pxObjectEmitters[1] = AddEmitterGeometry(level, drawables, g_PxObjectDust);
  g_PxObjectSparks.clear();
  g_PxObjectDust.clear();
  g_pxObjectDrawn = true;
  return true;
}

bool AddSamplePxObject(kwn::LevelFile& level) {
  if (!g_pxObjectDrawn) {
    std::fprintf(stderr, "samplegame: the crate's emitters have no drawables\n");
    return false;
  }
  // The two particle nodes at the crate, idle, first among sector 0's children after the zone node.
  const auto first =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  // Both nodes are referenced by index before they exist, so no other particle node may be
  // appended until the loop ends. With 4 already present they become 4 and 5: node 4 links to 5,
  // and 5 to the sibling returned here, which keeps the chain whole.
  const KwnObjectRef after = InsertAfterZoneNode(level, PxObjectParticleNode(first));
  constexpr float kCrate[3] = {kCrateX, kCrateY, kCrateZ};
  for (std::uint32_t i = 0; i < 2; ++i)
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kCrate, SectorRootRef(0), false,
                                            i == 0 ? PxObjectParticleNode(first + 1) : after, g_pxObjectEmitters[i]));
  // The hook on the crate's node: both kinds of contacts, the crate body, sparks, dust.
  kwn::KwnBytes hook;
  hook.Append(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef,
                              MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kCrateNodeIndex)));
  hook.U8(kPxObjectEmitBoth).Ref(MakeKwnObjectRef(kFamilyLogic, kPxObjectBodyClass, 0));
  // The order matches the emitters' indices: first is sparks, first + 1 is dust, each followed by
  // its own threshold and factor.
  hook.Ref(PxObjectParticleNode(first)).F32(kPxObjectSparkThreshold).F32(kPxObjectSparkFactor);
  hook.Ref(PxObjectParticleNode(first + 1)).F32(kPxObjectDustThreshold).F32(kPxObjectDustFactor);
  hook.NullRef().U32(0).U32(0).U32(0).U32(0);
  level.AppendCreated(kFamilyHook, kPxObjectHookClass, hook.Take());
  return true;
}

}  // namespace sample
