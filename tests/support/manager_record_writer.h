#pragma once
// The game manager's records as the game file and a level file hold them: the
// engine part, the game-independent part and the game's part, field by field in
// the order the loader reads them. Every reference defaults to the null
// reference and every value to 0, so a writer sets only what it needs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct GameManagerFileRecord {
  std::int32_t m_i32FirstLevel = 1;
  KwnObjectRef m_DefaultObject = kKwnNullRef;  // the loading video
  std::array<KwnObjectRef, 7> m_Players{};     // filled by the caller
  std::vector<std::uint32_t> m_ClaimPrecedence;
  KwnObjectRef m_FrontEndLevel = kKwnNullRef;
  KwnObjectRef m_IntroVideo = kKwnNullRef, m_IntroVideo2 = kKwnNullRef, m_EndVideo = kKwnNullRef;
  std::vector<KwnObjectRef> m_Objects;
  std::array<std::uint32_t, 7> m_TextVariables{};
  KwnObjectRef m_FadeVideo = kKwnNullRef;
  std::array<std::uint8_t, 9> m_ActionTable{};
  std::uint8_t m_u8ActionB = 0, m_u8ActionC = 0;
};

struct GameManagerLevelRecord {
  // Engine part.
  std::array<KwnObjectRef, 5> m_Groups{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  std::vector<KwnObjectRef> m_OnLevelStart, m_OnLevelRestart;
  KwnObjectRef m_TextBank = kKwnNullRef;
  // Game-independent part.
  std::array<KwnObjectRef, 42> m_Screens;
  std::array<KwnObjectRef, 13> m_HudPanels;
  KwnObjectRef m_ScreenFade = kKwnNullRef;
  std::array<KwnObjectRef, 2> m_Cursors{kKwnNullRef, kKwnNullRef}, m_Cursors2{kKwnNullRef, kKwnNullRef};
  KwnObjectRef m_PauseTintFx = kKwnNullRef, m_PauseTint = kKwnNullRef;
  // The game's part: HUD values in record order (18 floats and 3 bytes, see the writer).
  std::array<float, 18> m_HudFloats{};
  std::array<std::uint8_t, 3> m_HudBytes{};  // stack maximum, progress maximum, second progress maximum
  KwnObjectRef m_ComboSparks = kKwnNullRef;
  std::array<std::string, 12> m_Textures;    // entry i: texture i (written entry 11 first)
  std::array<KwnObjectRef, 4> m_Texts{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  std::array<KwnObjectRef, 9> m_EventTexts, m_EventMenuTexts, m_EventObjects, m_EventScenes, m_EventHooks;  // index: event
  std::array<std::uint32_t, 50> m_ValueRows{};  // event 0 first
  std::array<std::uint32_t, 45> m_ExtraRows{};  // group 0 first, 15 words a group
  // Names per rank and event (nullopt: count -1), characters and values per rank.
  std::array<std::array<std::optional<std::u16string>, 9>, 5> m_Names;
  std::array<std::array<std::uint8_t, 9>, 5> m_Characters{};
  std::array<std::array<float, 50>, 5> m_Values{};
  std::array<float, 54> m_Targets{};
  std::array<KwnObjectRef, 13> m_SequenceRefs;  // 3 animations, music, rise camera, 3 effects, fall camera,
                                                // fall tint fx, fall tint, sequence tint fx, sequence tint
  std::array<float, 6> m_SequenceFloats{};      // skip, rise duration, acceleration, max speed, roll, fall
  KwnObjectRef m_MenuSounds = kKwnNullRef;

  GameManagerLevelRecord();
};

Bytes WriteGameManagerFileRecord(const GameManagerFileRecord& record);
Bytes WriteGameManagerLevelRecord(const GameManagerLevelRecord& record);

}  // namespace kwn
