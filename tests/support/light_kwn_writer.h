#pragma once
// The level records of the light puzzle (game/mechanisms/light_meca.h, mirror.h,
// receptacle.h): each hook's record is the hook's, the light base's, then its own
// fields. Header only.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// The light base: flags byte, beam width, target radius, ray length and light delay; the
// component, target and pivot hot spots, the linked mechanism; the on and off event lists.
struct LightMecaFields {
  std::uint8_t flags = 0;
  float beamWidth = 0.5f, targetRadius = 0.0f, rayLength = 0.0f, lightDelay = 0.0f;
  KwnObjectRef component = kKwnNullRef, targetSpot = kKwnNullRef, pivotSpot = kKwnNullRef, linked = kKwnNullRef;
  std::vector<KwnObjectRef> onEvents, offEvents;
};

inline KwnBytes& WriteLightMeca(KwnBytes& out, const Bytes& hook, const LightMecaFields& f) {
  out.Append(hook).U8(f.flags).F32(f.beamWidth).F32(f.targetRadius).F32(f.rayLength).F32(f.lightDelay);
  out.Ref(f.component).Ref(f.targetSpot).Ref(f.pivotSpot).Ref(f.linked);
  return out.RefList(f.onEvents).RefList(f.offEvents);
}

// The ray: its free and target beam animations, the beam node, the toggle setting, the beam alpha.
struct LightRayFields {
  KwnObjectRef freeAnim = kKwnNullRef, targetAnim = kKwnNullRef, beamNode = kKwnNullRef;
  std::uint8_t toggle = 2, alpha = 200;
};
inline Bytes LightRayRecordBytes(const Bytes& hook, const LightMecaFields& base, const LightRayFields& f = {}) {
  KwnBytes out;
  WriteLightMeca(out, hook, base).Ref(f.freeAnim).Ref(f.targetAnim).Ref(f.beamNode).U8(f.toggle).U8(f.alpha);
  return out.Take();
}

// The fixed mirror: two outgoing rays, the incidence limit in degrees, its volume, an unread
// reference, the glow node, the aim target, the glow keys (x, value), an unread float, the sounds.
struct FixedMirrorFields {
  std::array<KwnObjectRef, 2> outgoing{kKwnNullRef, kKwnNullRef};
  float maxIncidence = 30.0f;
  KwnObjectRef volume = kKwnNullRef, unread = kKwnNullRef, glowNode = kKwnNullRef, aim = kKwnNullRef;
  std::vector<std::array<float, 2>> glowKeys{{0.0f, 0.0f}, {1.0f, 1.0f}};
  float unreadFloat = 0.5f;
  KwnObjectRef sounds = kKwnNullRef;
};
inline Bytes FixedMirrorRecordBytes(const Bytes& hook, const LightMecaFields& base, const FixedMirrorFields& f) {
  KwnBytes out;
  WriteLightMeca(out, hook, base).Ref(f.outgoing[0]).Ref(f.outgoing[1]).F32(f.maxIncidence);
  out.Ref(f.volume).Ref(f.unread).Ref(f.glowNode).Ref(f.aim).U32(static_cast<std::uint32_t>(f.glowKeys.size()));
  for (const auto& key : f.glowKeys) out.F32(key[0]).F32(key[1]);
  out.F32(f.unreadFloat).Ref(f.sounds);
  return out.Take();
}

// The receptacle: its main node, its stages (node and sound id), fade flag and speed, volume,
// toggle setting, sounds, four particle nodes and the effects' height.
struct ReceptacleStage {
  KwnObjectRef node = kKwnNullRef;
  std::uint32_t soundId = 0;
};
struct ReceptacleFields {
  KwnObjectRef mainNode = kKwnNullRef;
  std::vector<ReceptacleStage> stages;
  std::uint8_t fadeStages = 0;
  float fadeSpeed = 1.0f;
  KwnObjectRef volume = kKwnNullRef;
  std::uint8_t toggle = 2;
  KwnObjectRef sounds = kKwnNullRef;
  std::array<KwnObjectRef, 4> particles{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  float effectHeight = 0.5f;
};
inline Bytes ReceptacleRecordBytes(const Bytes& hook, const LightMecaFields& base, const ReceptacleFields& f) {
  KwnBytes out;
  WriteLightMeca(out, hook, base).Ref(f.mainNode).U8(static_cast<std::uint8_t>(f.stages.size()));
  for (const ReceptacleStage& stage : f.stages) out.Ref(stage.node).U32(stage.soundId);
  out.U8(f.fadeStages).F32(f.fadeSpeed).Ref(f.volume).U8(f.toggle).Ref(f.sounds);
  for (const KwnObjectRef particles : f.particles) out.Ref(particles);
  out.F32(f.effectHeight);
  return out.Take();
}

// The light component: ten beam slots (the record lists them from the last), the shared
// marker node, a value word, the speed-ramp and stick-steering bytes.
struct LightComponentFields {
  std::array<KwnObjectRef, 10> slots{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef,
                                     kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  KwnObjectRef marker = kKwnNullRef;
  std::uint32_t value = 7;
  std::uint8_t speedRamp = 0, stickSteering = 1;
};
inline Bytes LightComponentRecordBytes(const LightComponentFields& f) {
  KwnBytes out;
  for (auto slot = f.slots.rbegin(); slot != f.slots.rend(); ++slot) out.Ref(*slot);
  out.Ref(f.marker).U32(f.value).U8(f.speedRamp).U8(f.stickSteering);
  return out.Take();
}

// The orientable mirror: its outgoing ray, reflection glow, tilt and yaw nodes, two handles, the
// second glow; per hero of the team its hand hot spot; the grab spot, handle spots and volumes;
// grab radius, turn speed, tilt and yaw ranges, camera sector and look distance, sounds; the
// aligned, unaligned, grabbed and released event lists; per hero its animation set; then the
// turn figures, the stick's dead zone and speeds, sticky time, the beam and ray effect data,
// pointer node, blink period and keys; the prompt, marker figures, recentring and presets.
struct OrientableMirrorFields {
  KwnObjectRef outgoing = kKwnNullRef, reflectGlow = kKwnNullRef, tiltNode = kKwnNullRef, yawNode = kKwnNullRef;
  std::array<KwnObjectRef, 2> handles{kKwnNullRef, kKwnNullRef};
  KwnObjectRef secondGlow = kKwnNullRef, grabSpot = kKwnNullRef;
  std::vector<KwnObjectRef> handSpots;  // one per hero of the team; its size is the team size
  std::array<KwnObjectRef, 2> handleSpots{kKwnNullRef, kKwnNullRef}, volumes{kKwnNullRef, kKwnNullRef};
  float grabRadius = 1.5f, maxTurnSpeed = 40.0f, tiltRange = 20.0f, yawRange = 90.0f;
  KwnObjectRef cameraSector = kKwnNullRef;
  float lookDistance = 12.0f;
  KwnObjectRef sounds = kKwnNullRef;
  std::vector<KwnObjectRef> alignedEvents, unalignedEvents, grabbedEvents, releasedEvents;
  std::vector<KwnObjectRef> animSets;  // written one per hand spot, null where missing
  float obstacleSize = 2.0f, alignedTolerance = 0.5f, maxRecentreSpeed = 30.0f, turnAcceleration = 80.0f;
  float recentreAcceleration = 64.0f, unreadFloat = 0.0f;
  std::uint8_t deadZone = 55;
  float stickMinSpeed = 8.0f, stickMaxSpeed = 48.0f, stickyTime = 1.0f;
  KwnObjectRef beamFxData = kKwnNullRef, rayFxData = kKwnNullRef, pointerNode = kKwnNullRef;
  float blinkPeriod = 0.5f;
  std::vector<std::array<float, 2>> blinkKeys;
  KwnObjectRef prompt = kKwnNullRef;
  float markerMaxDistance = 6.0f, markerOffset = 0.3f;
  std::uint8_t recentreOnRelease = 1;
  float tiltPreset = -4.0f, yawPreset = 15.0f;
  KwnObjectRef promptFxData = kKwnNullRef, launcher = kKwnNullRef;
};
inline Bytes OrientableMirrorRecordBytes(const Bytes& hook, const LightMecaFields& base,
                                         const OrientableMirrorFields& f) {
  KwnBytes out;
  WriteLightMeca(out, hook, base).Ref(f.outgoing).Ref(f.reflectGlow).Ref(f.tiltNode).Ref(f.yawNode);
  out.Ref(f.handles[0]).Ref(f.handles[1]).Ref(f.secondGlow);
  out.U8(static_cast<std::uint8_t>(f.handSpots.size())).Ref(f.grabSpot);
  for (const KwnObjectRef spot : f.handSpots) out.Ref(spot);
  out.Ref(f.handleSpots[0]).Ref(f.handleSpots[1]).Ref(f.volumes[0]).Ref(f.volumes[1]);
  out.F32(f.grabRadius).F32(f.maxTurnSpeed).F32(f.tiltRange).F32(f.yawRange).Ref(f.cameraSector);
  out.F32(f.lookDistance).Ref(f.sounds);
  out.RefList(f.alignedEvents).RefList(f.unalignedEvents).RefList(f.grabbedEvents).RefList(f.releasedEvents);
  for (std::size_t i = 0; i < f.handSpots.size(); ++i) out.Ref(i < f.animSets.size() ? f.animSets[i] : kKwnNullRef);
  out.F32(f.obstacleSize).F32(f.alignedTolerance).F32(f.maxRecentreSpeed).F32(f.turnAcceleration);
  out.F32(f.recentreAcceleration).F32(f.unreadFloat).U8(f.deadZone).F32(f.stickMinSpeed).F32(f.stickMaxSpeed);
  out.F32(f.stickyTime).Ref(f.beamFxData).Ref(f.rayFxData).Ref(f.pointerNode).F32(f.blinkPeriod);
  out.U32(static_cast<std::uint32_t>(f.blinkKeys.size()));
  for (const auto& key : f.blinkKeys) out.F32(key[0]).F32(key[1]);
  out.Ref(f.prompt).F32(f.markerMaxDistance).F32(f.markerOffset).U8(f.recentreOnRelease);
  out.F32(f.tiltPreset).F32(f.yawPreset).Ref(f.promptFxData).Ref(f.launcher);
  return out.Take();
}

}  // namespace kwn
