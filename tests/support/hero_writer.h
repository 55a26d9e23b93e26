#pragma once
// Records of the hero team and its heroes for the tests and the sample game.
// Every count the stream does not carry (and every stored count) comes from
// the engine's own per-kind table, so the writer and the reader cannot disagree.

#include <cstdint>
#include <vector>

#include "game/hero/hk_hero.h"
#include "tests/support/kwn_writer.h"

namespace herow {

struct TeamSpec {
  std::uint8_t m_u8Mode = 0;
  std::int32_t m_i32HeroCount = -1;  // -1: the mode's count
  std::vector<KwnObjectRef> m_Heroes;       // missing entries are null
  std::vector<KwnObjectRef> m_CurrentNodes;
  std::vector<KwnObjectRef> m_OtherLeaderNodes;
  std::vector<KwnObjectRef> m_LeaderNodes;
  KwnObjectRef m_ValueObject = kKwnNullRef;
  KwnObjectRef m_TwisterTimer = kKwnNullRef;  // the twister component
  KwnObjectRef m_CursorFxData = kKwnNullRef;  // the marked targets' cursor
  float m_afTuning[12] = {0.5f, 0.0f, 4.0f, 0.6f, 1.5f, 0.25f, 1.0f, 6.0f, 8.0f, 2.0f, 0.0f, 1.0f};
  std::uint16_t m_au16Angles[3] = {60, 90, 0};
  std::uint8_t m_u8SlotsPerLeader = 6;
  float m_afGameTuning[13] = {0.2f, 1.0f, 0.5f, 0.0f, 0.1f, 0.1f, 0.05f, 0.0f, 0.0f, 0.5f, 0.9f, 0.05f, 0.06f};
  kwn::Bytes m_Base;
};

// The group's base part (m_Base, or a null life part and null group references) and the team record.
void WriteTeam(kwn::KwnBytes& out, const TeamSpec& spec);

struct HeroSpec {
  KwnObjectRef m_Team = kKwnNullRef;
  std::uint8_t m_u8Mode = 0;
  std::uint8_t m_u8TeamIndex = 0;
  std::uint8_t m_u8LeaderIndex = 0;
  std::uint8_t m_u8PlayerSlot = 0;
  KwnObjectRef m_Node = kKwnNullRef;
  CKHeroStartRecord m_Start;
  // References by array (hot spots, effect nodes, volumes, reset objects,
  // fifth array, layers); missing entries are null.
  std::vector<KwnObjectRef> m_aRefs[6];
  // A stored count other than the table's (for bad records); -1: the table's.
  std::int16_t m_ai16StoredCount[6] = {-1, -1, -1, -1, -1, -1};
  KwnObjectRef m_AnimTable = kKwnNullRef;
  KwnObjectRef m_SoundBank = kKwnNullRef;  // a CKSoundDictionaryID
  KwnObjectRef m_ShadowNode = kKwnNullRef;  // a CKShadowCpnt
  KwnObjectRef m_WakeFxData = kKwnNullRef, m_SplashFxData = kKwnNullRef;
  KwnObjectRef m_CursorFxData = kKwnNullRef;  // the game layer's aim cursor
  KwnObjectRef m_LineFxData = kKwnNullRef;    // the parry lines (a lightning object)
  // Tuning values by place (1..82) and bytes (1..39); the rest are 0.
  std::vector<std::pair<std::uint8_t, float>> m_TuningValues;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> m_TuningBytes;
  // Tuning vectors by place (1..3); the others keep the writer's pattern.
  std::vector<std::pair<std::uint8_t, CKVector3>> m_TuningVectors;
  std::uint8_t m_u8BandDefault = 1;
  // Speed bands and jumps as given (the team's counts; missing entries take the default pattern).
  struct Band {
    float m_fSpeed = 0.0f;  // every column's target speed
    std::uint8_t m_u8Threshold = 0;
    std::uint8_t m_u8Enabled = 1;
    std::uint16_t m_u16GroundTurn = 540;
    std::uint16_t m_u16AirTurn = 270;
  };
  std::vector<Band> m_Bands;
  std::vector<float> m_JumpSpeeds;
  // Volume radii by volume (0 or missing: the writer's pattern, 0.25 a place).
  std::vector<float> m_VolumeRadii;
  std::uint8_t m_u8JumpDefault = 1;
  std::uint8_t m_u8Kind = 0;
  // The game layer's shadow nodes (CKShadowCpnt), one per shadow hot spot; missing entries are null.
  std::vector<KwnObjectRef> m_ShadowNodes;
  kwn::Bytes m_Base;
};

// The hook's base part (m_Base, or a null life part, null next hook and linked
// object and the node m_Node) and the hero record.
void WriteHero(kwn::KwnBytes& out, const HeroSpec& spec);

// The twister component's record, field by field.
struct TwisterSpec {
  KwnObjectRef m_SpinA = kKwnNullRef, m_SpinB = kKwnNullRef;
  std::uint32_t m_u32LevelWord = 3;
  KwnObjectRef m_ArcData = kKwnNullRef, m_BurstData = kKwnNullRef, m_PuffData = kKwnNullRef;
  KwnObjectRef m_Particles[3] = {kKwnNullRef, kKwnNullRef, kKwnNullRef};
  KwnObjectRef m_EndNode = kKwnNullRef;
  float m_afParticle2Offset[3] = {0.0f, 1.0f, 0.0f};
  float m_afBurstOffset[3] = {0.0f, 2.0f, 0.0f};
  float m_fBurstInterval = 0.5f, m_fDuration = 5.0f, m_fOrbitRadius = 1.0f, m_fReserved = 0.0f;
  float m_afMoveSpeed[2] = {2.0f, 6.0f}, m_afTurnRate[2] = {2.0f, 4.0f}, m_afSpinSpeed[2] = {360.0f, 720.0f};
  float m_afWidth[2] = {1.0f, 2.0f};
  float m_fWidthRate = 1.0f;
  float m_afScrollMin[2] = {0.5f, 1.0f}, m_afScrollMax[2] = {1.5f, 3.0f};
  KwnObjectRef m_CameraShake = kKwnNullRef;
  std::uint8_t m_u8PressesPerLevel = 2;
  float m_afOrbitSpeed[2] = {3.0f, 6.0f};
  std::vector<float> m_Windows = {0.5f, 0.4f, 0.3f};
  std::uint8_t m_u8Slots = 4;
  float m_afSpiralBottom[2] = {1.0f, 0.0f}, m_afSpiralTop[2] = {3.0f, 4.0f};  // radius, height
  float m_afCatchRadius[2] = {2.0f, 4.0f}, m_afRiseSpeed[2] = {1.0f, 3.0f};
  float m_fAttraction = 1.0f, m_fGroupInterval = 1.0f;
  std::uint32_t m_u32GroupAmount = 10;
  std::uint8_t m_u8WeatherPreset = 2;
  float m_fSphereRate = 1.0f;
  KwnObjectRef m_CatchSphere = kKwnNullRef;
  float m_fTiltMax = 20.0f, m_fTiltRate = 40.0f;
  KwnObjectRef m_SoundBank = kKwnNullRef;
  std::uint8_t m_u8TintValue = 1;
  std::uint32_t m_u32TintColour = 0x80FF4020;
  KwnObjectRef m_Vibration = kKwnNullRef, m_ScreenFxData = kKwnNullRef, m_ScreenTint = kKwnNullRef;
};
// The record, in field order.
kwn::Bytes WriteTwister(const TwisterSpec& spec);

// The count the team gives for array a (0 hot spots .. 5 layers) in the mode, for the kind.
std::uint8_t TableCount(std::uint8_t mode, std::uint8_t kind, std::uint32_t array);

}  // namespace herow
