/*
 * Builds the level records of a crumbly zone, its dust component and an enemy target from spec
 * structs whose defaults let a test set only the fields it cares about. The zone and target
 * writers first copy in the bytes of the record part that comes before theirs, built by the
 * caller, then append their own fields in stream order. Nothing in the stream names a field, so
 * one value left out or written at another width shifts everything after it.
 */
#pragma once
// Level records of the crumbly zones (game/mechanisms/crumbly_zone.h) and the
// enemy target (game/mechanisms/enemy_target.h), for the tests and the sample
// game. Event lists are written empty unless given whole.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// The members stand in the order CrumblyZoneRecord writes them, but the call chain there decides
// the format. A new member has no effect until it is written there too, at the right place and
// width.
struct CrumblyZoneSpec {
  KwnObjectRef m_Sounds = kKwnNullRef, m_IntactGround = kKwnNullRef, m_IntactNode = kKwnNullRef,
               m_CrumbledNode = kKwnNullRef, m_DebrisLauncher = kKwnNullRef, m_CrumbleDust = kKwnNullRef,
               m_ShakeDust = kKwnNullRef;
  float m_fDebrisSpeed = 0.0f;
  std::array<float, 3> m_DebrisHalf{1.0f, 1.0f, 1.0f}, m_DebrisCentre{0.0f, 0.0f, 0.0f};
  std::uint16_t m_u16PathNode = 0;
  // These bytes are copied in unchanged, so they must already include the list's own count.
  Bytes m_CrumbledEvents, m_ShakenEvents;  // whole event list records; empty: no entries
  float m_fJitterAmplitude = 0.0f, m_fShakeDuration = 0.0f, m_fJitterSpeed = 0.0f;
  std::uint32_t m_u32Config = 0, m_u32State = 0, m_u32StrongMask = 0, m_u32WeakMask = 0;
  KwnObjectRef m_CrumbledGround = kKwnNullRef;
  float m_fDustStrength = 0.0f;
  std::array<float, 3> m_Definition{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Definition = 0;
  std::vector<KwnObjectRef> m_IntactMeshes, m_CrumbledMeshes;
  KwnObjectRef m_Component = kKwnNullRef;
  // Written as signed 32-bit values, so the default -1 goes out as four 0xFF bytes.
  std::int32_t m_i32CrumbleEmitter = -1, m_i32ShakeEmitter = -1;
  std::uint16_t m_u16Kind = 0;  // item 30's first two bytes (the chariot race's obstacle kind)
  KwnObjectRef m_Animations = kKwnNullRef;
  float m_fAnimationSpeed = 1.0f, m_fKeepX = 1.0f, m_fKeepZ = 1.0f;
  std::uint16_t m_u16MaxHitPoints = 1, m_u16WeakDamage = 1, m_u16StrongDamage = 1;
  std::array<float, 4> m_Camera{0.0f, 0.0f, -1.0f, 0.0f};  // near radius below 0: no camera test
  std::vector<KwnObjectRef> m_AimObjects;
  std::array<float, 3> m_DebrisBase{0.0f, 1.0f, 0.0f}, m_DebrisSpread{0.0f, 0.0f, 0.0f};
  KwnObjectRef m_Bonus = kKwnNullRef;
  std::vector<KwnObjectRef> m_LinkedZones;
  KwnObjectRef m_Stored = kKwnNullRef, m_Quake = kKwnNullRef;
  std::vector<KwnObjectRef> m_SpoutLaunchers;
  std::vector<std::pair<std::uint32_t, KwnObjectRef>> m_Spouts;
  std::vector<std::pair<KwnObjectRef, std::array<float, 3>>> m_Pieces;
  KwnObjectRef m_CrumbleFx = kKwnNullRef;
};

// The zone's record after the hook record `hook` (HookRecord).
inline Bytes CrumblyZoneRecord(const Bytes& hook, const CrumblyZoneSpec& z) {
  KwnBytes b;
  // The hook bytes must come first and be complete, as they are copied without a check and the
  // zone's own fields follow directly.
  b.Append(hook);
  b.Ref(z.m_Sounds).Ref(z.m_IntactGround).Ref(z.m_IntactNode).Ref(z.m_CrumbledNode).Ref(z.m_DebrisLauncher);
  b.Ref(z.m_CrumbleDust).Ref(z.m_ShakeDust).F32(z.m_fDebrisSpeed);
  for (float v : z.m_DebrisHalf) b.F32(v);
  for (float v : z.m_DebrisCentre) b.F32(v);
  b.U16(z.m_u16PathNode);
  // An empty Bytes still needs its zero word, because appending nothing would move each later
  // field four bytes forward. The shaken list follows the same rule.
  if (z.m_CrumbledEvents.empty()) b.U32(0); else b.Append(z.m_CrumbledEvents);
  if (z.m_ShakenEvents.empty()) b.U32(0); else b.Append(z.m_ShakenEvents);
  b.F32(z.m_fJitterAmplitude).F32(z.m_fShakeDuration).F32(z.m_fJitterSpeed);
  b.U32(z.m_u32Config).U32(z.m_u32State).U32(z.m_u32StrongMask).U32(z.m_u32WeakMask);
  b.Ref(z.m_CrumbledGround).F32(z.m_fDustStrength);
  for (float v : z.m_Definition) b.F32(v);
  b.U8(z.m_u8Definition).RefList(z.m_IntactMeshes).RefList(z.m_CrumbledMeshes).Ref(z.m_Component);
  b.I32(z.m_i32CrumbleEmitter).I32(z.m_i32ShakeEmitter);
  // Split by hand with the low byte first: a kind of 0x0102 is written as 02, then 01.
  b.U8(static_cast<std::uint8_t>(z.m_u16Kind & 0xFF)).U8(static_cast<std::uint8_t>(z.m_u16Kind >> 8));
  // Ten fixed zero bytes (4 + 1 + 1 + 4) that the spec cannot set; they hold the place between the
  // kind and the animations.
  b.F32(0.0f).U8(0).U8(0).F32(0.0f);
  b.Ref(z.m_Animations).F32(z.m_fAnimationSpeed).F32(z.m_fKeepX).F32(z.m_fKeepZ);
  b.U16(z.m_u16MaxHitPoints).U16(z.m_u16WeakDamage).U16(z.m_u16StrongDamage);
  for (float v : z.m_Camera) b.F32(v);
  b.RefList(z.m_AimObjects);
  for (float v : z.m_DebrisBase) b.F32(v);
  for (float v : z.m_DebrisSpread) b.F32(v);
  // The linked zones have a one-byte count written by hand instead of going through RefList, so at
  // most 255 of them fit.
  b.Ref(z.m_Bonus).U8(static_cast<std::uint8_t>(z.m_LinkedZones.size()));
  for (KwnObjectRef ref : z.m_LinkedZones) b.Ref(ref);
  b.Ref(z.m_Stored).Ref(z.m_Quake).RefList(z.m_SpoutLaunchers);
  // Spouts and pieces mix references with other values, so each list is written out here as a
  // 32-bit count followed by its entries.
  b.U32(static_cast<std::uint32_t>(z.m_Spouts.size()));
  for (const auto& spout : z.m_Spouts) b.U32(spout.first).Ref(spout.second);
  b.U32(static_cast<std::uint32_t>(z.m_Pieces.size()));
  for (const auto& piece : z.m_Pieces) {
    // One piece is a reference and then its three floats, kept together rather than as two
    // parallel lists.
    b.Ref(piece.first);
    for (float v : piece.second) b.F32(v);
  }
  b.Ref(z.m_CrumbleFx);
  return b.Take();
}

// The dust component's record: the emitter nodes.
inline Bytes CrumblyZoneCpntRecord(const std::vector<KwnObjectRef>& emitters) {
  // Unlike the zone's record, this one takes no leading bytes: the reference list is all of it.
  KwnBytes b;
  b.RefList(emitters);
  return b.Take();
}

// As with the zone, members follow the stream order and EnemyTargetRecord fixes the widths. The
// turns, lives, active flag, mode and colour mask are single bytes, so values above 255 do not
// fit.
struct EnemyTargetSpec {
  std::uint8_t m_u8TurnsPerHit = 1, m_u8Lives = 3;
  float m_fAimCone = 90.0f, m_fRange = 10.0f, m_fSpinSpeed = 6.0f;
  KwnObjectRef m_HitVolume = kKwnNullRef, m_Sounds = kKwnNullRef, m_FacingNode = kKwnNullRef;
  Bytes m_HitEvents, m_DestroyedEvents, m_AfterEvents;  // whole event list records; empty: no entries
  KwnObjectRef m_Counter = kKwnNullRef, m_Beacon = kKwnNullRef, m_Sekens = kKwnNullRef;
  std::uint8_t m_u8InitiallyActive = 1;
  KwnObjectRef m_Bonus = kKwnNullRef;
  std::uint8_t m_u8Mode = 0, m_u8ColourMask = 0xFF;
};

// The target's record after the linked mechanism's record (LinkedMecaRecord).
inline Bytes EnemyTargetRecord(const Bytes& linked, const EnemyTargetSpec& t) {
  KwnBytes b;
  b.Append(linked);
  b.U8(t.m_u8TurnsPerHit).U8(t.m_u8Lives).F32(t.m_fAimCone).F32(t.m_fRange).F32(t.m_fSpinSpeed);
  b.Ref(t.m_HitVolume).Ref(t.m_Sounds).Ref(t.m_FacingNode);
  // Looping over pointers avoids copying the lists. Their order here is the stream order, and an
  // empty one becomes a zero word as in the zone's record.
  for (const Bytes* list : {&t.m_HitEvents, &t.m_DestroyedEvents, &t.m_AfterEvents}) {
    if (list->empty()) b.U32(0); else b.Append(*list);
  }
  b.Ref(t.m_Counter).Ref(t.m_Beacon).Ref(t.m_Sekens).U8(t.m_u8InitiallyActive).Ref(t.m_Bonus);
  b.U8(t.m_u8Mode).U8(t.m_u8ColourMask);
  return b.Take();
}

}  // namespace kwn
