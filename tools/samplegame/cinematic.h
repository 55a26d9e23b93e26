#pragma once
// Level 1's intro scene: a cinematic scene that the game level names as its
// intro, so it starts with the level. Its start door starts its three blocs
// (intro_blocs.h): the camera bloc's flight along the spline leads to its end
// door (which ends the scene); should it never end, a trigger activates the end
// door when an 8-second time counter, started with the level, runs out. The
// scene names the intro's sound bank as its sound list, slides its cinema bars in over 0.5 s and
// fades them out over 1 s, holds the camera and puts the hero team on hold. A
// second trigger sends the scene 0x501 (stop) when Enter (menu confirm) is
// released while the scene runs. The cinematic service lists the scene, its two
// bars and fade picture (back-layer billboards) and the sample hook 0 as its
// listener.

#include <vector>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/detect.h"

namespace sample {

constexpr std::uint32_t kCinematicServiceClass = 4;  // family 1 (CKSrvCinematic)
constexpr std::uint32_t kCinematicSceneClass = 37;   // family 12
constexpr std::uint32_t kCombinerClass = 139;        // family 12 (CKCombiner)
// Numbered slots the intro takes in level 1's logic.
constexpr std::uint32_t kIntroEndTrigger = 10, kIntroSkipTrigger = 11;
constexpr std::uint32_t kIntroTimeCounter = 1;       // the second time counter
constexpr std::uint32_t kIntroFirstBillboard = 2;    // billboards 2, 3 (bars) and 4 (picture)
constexpr float kIntroSeconds = 8.0f;  // the longest the intro runs

inline KwnObjectRef CinematicServiceRef() { return MakeKwnObjectRef(kFamilyService, kCinematicServiceClass, 0); }
inline KwnObjectRef IntroSceneRef() { return MakeKwnObjectRef(kFamilyLogic, kCinematicSceneClass, 0); }
// Started with the level (the level-start trigger's third action).
inline KwnObjectRef IntroTimeCounterRef() { return MakeKwnObjectRef(kFamilyLogic, kTimeCounterClass, kIntroTimeCounter); }

// What other files add to the intro: actors, and link-table entries after the
// three blocs (index 3 on), the first `m_u16StartLinks` of which the start door
// activates too.
struct IntroAdditions {
  std::vector<KwnObjectRef> m_Actors;
  std::vector<KwnObjectRef> m_Links;
  std::uint16_t m_u16StartLinks = 0;
};
constexpr std::uint16_t kIntroFirstAddedLink = 3;

// After the logic, the detection, the sounds, the cameras and the 2D layers are in the level.
void AddSampleIntro(kwn::LevelFile& level, const IntroAdditions& more = {});
// A white quad of the back layer (textured when `texture` names one), hidden
// until it is added to its layer; the scenes and blocs place and colour it.
kwn::Bytes IntroBillboardRecord(const char* texture);

}  // namespace sample
