/*
 * Writes the binary records of a hero team, a hero and a twister component from spec structs. The
 * fields carry no names or tags, so the order of the writes is the format, and reordering them
 * changes what a reader gets. WriteTeam and WriteHero set the mode on a local CKGrpZqHero and ask
 * it for the counts they need; TableCount does the same for one reference array. Reference lists
 * shorter than their count are filled with null references through At.
 */
#include "tests/support/hero_writer.h"

#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"

namespace herow {

namespace {

KwnObjectRef At(const std::vector<KwnObjectRef>& refs, std::size_t i) { return i < refs.size() ? refs[i] : kKwnNullRef; }

void LifePart(kwn::KwnBytes& out) { out.U32(0).U32(0).NullRef(); }

}  // namespace

// Only the mode is set on the table before it is asked, so the result depends on nothing but the
// three arguments. Any array number above 4 gives the layer count.
std::uint8_t TableCount(std::uint8_t mode, std::uint8_t kind, std::uint32_t array) {
  CKGrpZqHero table;
  table.m_u8Mode = mode;
  switch (array) {
    case 0: return table.GetHotSpotCount(kind);
    case 1: return table.GetEffectNodeCount(kind);
    case 2: return table.GetVolumeCount(kind);
    case 3: return table.GetResetObjectCount(kind);
    case 4: return table.GetFifthArrayCount(kind);
    default: return table.GetLayerCount(kind);
  }
}

void WriteTeam(kwn::KwnBytes& out, const TeamSpec& spec) {
  // A base given by the caller is appended unchanged, so it must already hold everything that
  // comes before the mode byte.
  if (!spec.m_Base.empty()) {
    out.Append(spec.m_Base);
  } else {
    LifePart(out);
    for (int i = 0; i < 6; ++i) out.NullRef();  // sibling, parent, linked, bundle, first child, members
  }
  CKGrpZqHero table;
  table.m_u8Mode = spec.m_u8Mode;
  // A negative count asks the table; any other is narrowed to a byte, so 256 would be written as
  // 0. The heroes and the three node lists below all use this n, whatever the sizes of their
  // vectors.
  const std::uint8_t n =
      spec.m_i32HeroCount < 0 ? table.GetHeroCount() : static_cast<std::uint8_t>(spec.m_i32HeroCount);
  out.U8(spec.m_u8Mode).U8(n);
  for (std::uint8_t i = 0; i < n; ++i) out.Ref(At(spec.m_Heroes, i));
  out.NullRef();
  // The lists follow one another, n references each, and are not interleaved by hero: with n = 3,
  // nine references are written.
  for (const auto* list : {&spec.m_CurrentNodes, &spec.m_OtherLeaderNodes, &spec.m_LeaderNodes})
    for (std::uint8_t i = 0; i < n; ++i) out.Ref(At(*list, i));
  for (int i = 0; i < 5; ++i) out.U32(0);  // empty event lists
  out.Ref(spec.m_ValueObject);
  for (float v : spec.m_afTuning) out.F32(v);
  for (std::uint16_t v : spec.m_au16Angles) out.U16(v);
  out.U8(spec.m_u8SlotsPerLeader);
  // The game layer's part.
  out.U32(0);
  for (float v : spec.m_afGameTuning) out.F32(v);
  // Thirteen references: index 1 is the cursor data, index 3 the twister timer, and the other
  // eleven are null.
  for (int i = 0; i < 13; ++i) out.Ref(i == 3 ? spec.m_TwisterTimer : (i == 1 ? spec.m_CursorFxData : kKwnNullRef));
}

kwn::Bytes WriteTwister(const TwisterSpec& spec) {
  kwn::KwnBytes out;
  const auto pair = [&](const float (&v)[2]) { out.F32(v[0]).F32(v[1]); };
  const auto vec = [&](const float (&v)[3]) { out.F32(v[0]).F32(v[1]).F32(v[2]); };
  out.Ref(spec.m_SpinA).Ref(spec.m_SpinB).U32(spec.m_u32LevelWord);
  out.Ref(spec.m_ArcData).Ref(spec.m_BurstData).Ref(spec.m_PuffData);
  for (KwnObjectRef ref : spec.m_Particles) out.Ref(ref);
  out.Ref(spec.m_EndNode);
  vec(spec.m_afParticle2Offset);
  vec(spec.m_afBurstOffset);
  out.F32(spec.m_fBurstInterval).F32(spec.m_fDuration).F32(spec.m_fOrbitRadius).F32(spec.m_fReserved);
  pair(spec.m_afMoveSpeed);
  pair(spec.m_afTurnRate);
  pair(spec.m_afSpinSpeed);
  pair(spec.m_afWidth);
  out.F32(spec.m_fWidthRate);
  pair(spec.m_afScrollMin);
  pair(spec.m_afScrollMax);
  out.Ref(spec.m_CameraShake).U8(spec.m_u8PressesPerLevel);
  pair(spec.m_afOrbitSpeed);
  // The number of windows goes ahead of them, so the record's length varies; an empty list writes
  // just the zero.
  out.U32(static_cast<std::uint32_t>(spec.m_Windows.size()));
  for (float w : spec.m_Windows) out.F32(w);
  out.U8(spec.m_u8Slots);
  pair(spec.m_afSpiralBottom);
  pair(spec.m_afSpiralTop);
  pair(spec.m_afCatchRadius);
  pair(spec.m_afRiseSpeed);
  out.F32(spec.m_fAttraction).F32(spec.m_fGroupInterval).U32(spec.m_u32GroupAmount).U8(spec.m_u8WeatherPreset);
  out.F32(spec.m_fSphereRate).Ref(spec.m_CatchSphere).F32(spec.m_fTiltMax).F32(spec.m_fTiltRate);
  out.U32(0).U32(0);  // empty stop and start event lists
  out.Ref(spec.m_SoundBank).U8(spec.m_u8TintValue).U32(spec.m_u32TintColour);
  out.Ref(spec.m_Vibration).Ref(spec.m_ScreenFxData).Ref(spec.m_ScreenTint);
  return out.Take();
}

void WriteHero(kwn::KwnBytes& out, const HeroSpec& spec) {
  if (!spec.m_Base.empty()) {
    out.Append(spec.m_Base);
  } else {
    LifePart(out);
    out.NullRef().NullRef().Ref(spec.m_Node);
  }
  CKGrpZqHero table;
  table.m_u8Mode = spec.m_u8Mode;
  const std::uint8_t k = spec.m_u8TeamIndex;
  out.Ref(spec.m_Team).U8(spec.m_u8Mode).U8(k).U8(spec.m_u8LeaderIndex).U8(spec.m_u8PlayerSlot);
  const CKHeroStartRecord& s = spec.m_Start;
  out.F32(s.m_vPosition.x).F32(s.m_vPosition.y).F32(s.m_vPosition.z);
  out.F32(s.m_vDirection.x).F32(s.m_vDirection.y).F32(s.m_vDirection.z);
  out.U8(s.m_u8LeaderIndex).U8(s.m_u8PlayerSlot).U8(static_cast<std::uint8_t>(s.m_u32WaitsAtPoint));
  out.U8(s.m_u8StartsDisabled);
  // A stored count of 0 or more replaces the table's, and the loop follows the count, not the
  // vector: a count of 3 with one reference given writes that reference and two nulls, and surplus
  // references are dropped.
  const auto array = [&](std::uint32_t a) {
    const std::uint8_t count = spec.m_ai16StoredCount[a] >= 0 ? static_cast<std::uint8_t>(spec.m_ai16StoredCount[a])
                                                              : TableCount(spec.m_u8Mode, k, a);
    out.U8(count);
    for (std::uint8_t i = 0; i < count; ++i) out.Ref(At(spec.m_aRefs[a], i));
  };
  // Array 5, the layers, is written apart because the shadow node comes between it and the first
  // five.
  for (std::uint32_t a = 0; a < 5; ++a) array(a);
  out.Ref(spec.m_ShadowNode);
  array(5);
  out.Ref(spec.m_AnimTable);
  out.Ref(spec.m_SoundBank);
  out.Ref(spec.m_WakeFxData).Ref(spec.m_SplashFxData).NullRef();  // wake, splash, extra reference
  // One array serves two places in the record: 24 bytes go out here and the next 15 after the
  // tuning words. Places count from 1, so place 25 lands at index 24, the first byte of the second
  // part.
  std::uint8_t bytes[CKHkHero::kTuningByteCount] = {};
  for (const auto& [place, value] : spec.m_TuningBytes) bytes[place - 1] = value;
  out.Raw(bytes, 24);
  // The table sets the number of bands, so surplus bands in the spec are ignored. Both branches
  // must keep the same layout: seven floats, two 16-bit turns and five bytes.
  for (std::uint8_t b = 0; b < table.GetSpeedBandCount(k); ++b) {
    if (b < spec.m_Bands.size()) {
      const HeroSpec::Band& band = spec.m_Bands[b];
      for (int i = 0; i < 6; ++i) out.F32(band.m_fSpeed);
      out.F32(band.m_fSpeed).U16(band.m_u16GroundTurn).U16(band.m_u16AirTurn).U8(band.m_u8Threshold);
      out.U8(band.m_u8Enabled).U8(0).U8(0).U8(0);
      continue;
    }
    // The default pattern grows with the band: band 2 gets speeds from 3.0 to 3.5, then 4.0, turns
    // of 182 and 90 and a threshold of 80.
    for (int i = 0; i < 6; ++i) out.F32(1.0f + b + 0.1f * i);
    out.F32(2.0f * b).U16(static_cast<std::uint16_t>(180 + b)).U16(90).U8(static_cast<std::uint8_t>(40 * b));
    out.U8(spec.m_u8BandDefault).U8(0).U8(1).U8(0);
  }
  for (std::uint8_t j = 0; j < table.GetJumpCount(k); ++j)
    out.F32(j < spec.m_JumpSpeeds.size() ? spec.m_JumpSpeeds[j] : 5.0f + j).U8(spec.m_u8JumpDefault);
  for (std::uint8_t v = 0; v < table.GetVolumeCount(k); ++v)
    out.F32(v < spec.m_VolumeRadii.size() && spec.m_VolumeRadii[v] > 0.0f ? spec.m_VolumeRadii[v] : 0.25f * (v + 1));
  float vectors[9];
  for (int i = 0; i < 9; ++i) vectors[i] = 0.5f * i;
  // Place p covers three floats from index 3 * (p - 1): place 2 replaces indices 3 to 5, which
  // otherwise hold 1.5, 2.0 and 2.5.
  for (const auto& [place, value] : spec.m_TuningVectors) {
    vectors[3 * (place - 1)] = value.x;
    vectors[3 * (place - 1) + 1] = value.y;
    vectors[3 * (place - 1) + 2] = value.z;
  }
  for (float v : vectors) out.F32(v);
  float values[CKHkHero::kTuningValueCount] = {};
  for (const auto& [place, value] : spec.m_TuningValues) values[place - 1] = value;
  for (std::uint32_t i = 0; i < 81; ++i) out.F32(values[i]);
  out.U32(0x80);  // the path mover's class mask
  for (std::uint16_t w = 1; w <= CKHkHero::kTuningWordCount; ++w) out.U16(static_cast<std::uint16_t>(w * 10));
  out.Raw(bytes + 24, 15);
  // The path finder: reach threshold, planning mover, flags.
  out.F32(0.05f).U32(1031).F32(0.2f).F32(0.2f).F32(1.0f).U32(0);
  // The game layer's part.
  for (std::uint32_t i = 0; i < CKHkZqHero::kHitEntries; ++i) out.F32(1.0f * i).F32(0.5f).F32(0.25f).U16(static_cast<std::uint16_t>(i));
  for (std::uint32_t i = 0; i < CKHkZqHero::kImpulses; ++i) out.F32(3.0f).F32(2.0f).F32(1.0f);
  for (std::uint32_t i = 0; i < CKHkZqHero::kTuningFloats; ++i) out.F32(0.1f * i);
  // These values are made from the slot's index, so a loaded value can be traced to its slot:
  // angle 4 holds 34 and byte 4 holds 5.
  for (std::uint32_t i = 0; i < CKHkZqHero::kTuningAngles; ++i) out.U16(static_cast<std::uint16_t>(30 + i));
  for (std::uint32_t i = 0; i < CKHkZqHero::kTuningBytes; ++i) out.U8(static_cast<std::uint8_t>(i + 1));
  out.U8(spec.m_u8Kind);
  for (std::size_t i = 0; i < CKHkZqHero::kShadowNodes; ++i)
    out.Ref(i < spec.m_ShadowNodes.size() ? spec.m_ShadowNodes[i] : kKwnNullRef);
  out.Ref(spec.m_CursorFxData).Ref(spec.m_LineFxData);  // then the charge, hurt, blow, slam, catch and marker data
  // The index goes on from the two references just written, so eleven nulls bring this group to
  // thirteen.
  for (int i = 2; i < 4 + 6 + 3; ++i) out.NullRef();
}

}  // namespace herow
