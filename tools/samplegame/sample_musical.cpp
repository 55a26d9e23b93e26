#include "tools/samplegame/sample_musical.h"

#include <cmath>
#include <utility>
#include <vector>

#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_hud_panels.h"

namespace sample {

namespace {
constexpr std::uint32_t kMusicalNoSector = 0xFF;
constexpr std::uint8_t kMusicalSong[] = {1, 5, 1, 9, 5};  // note groups 0, 1, 0, 2, 1
// The platform's centre, round which the computer wanders.
constexpr float kMusicalCentre[3] = {kArenaPlatformTop[0], kArenaPlatformTop[1] + 0.5f, kArenaPlatformTop[2]};
}  // namespace

std::vector<std::u16string> MusicalTexts(std::uint32_t language) {
  return {language == 1 ? u"Notes \u00E0 frapper" : u"Notes to strike"};
}

std::uint32_t MusicalTextIndex() { return HudBankTextIndex() + static_cast<std::uint32_t>(HudBankTexts(0).size()); }

void AddSampleMusical(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next) {
  kwn::KwnBytes b;
  // The activators are awake after the fight: they demonstrate, listen and play back each frame.
  b.Append(kwn::HookRecord({0, kMusicalNoSector, SoundActivatorRef(0)}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  b.F32(kArenaPlatformTop[0]).F32(kArenaFallHeight).F32(kArenaPlatformTop[2]);  // the floor point
  b.F32(kMusicalTimeLimit).F32(0.0f);           // duration, unused
  for (int p = 0; p < 8; ++p) {                 // the wander points: a ring of 2 round the start
    const float a = static_cast<float>(p) * 0.785398f;
    b.F32(kMusicalCentre[0] + 2.0f * std::cos(a)).F32(kMusicalCentre[1]).F32(kMusicalCentre[2] + 2.0f * std::sin(a));
  }
  // Each level: setback, distraction and error chances, full-bonus time, hesitation, long-attack
  // chance, decision delay; the computer errs less from level to level.
  for (int l = 0; l < 3; ++l)
    b.U8(1).U8(static_cast<std::uint8_t>(30 - 10 * l)).U8(static_cast<std::uint8_t>(20 - 5 * l)).F32(3.0f).F32(0.3f)
        .U8(10).F32(0.5f - 0.1f * static_cast<float>(l));
  b.Ref(SoundActivatorRef(0)).Ref(SoundActivatorRef(1)).U16(20);  // the activators, the full bonus
  for (int list = 0; list < 6; ++list) b.U32(0);
  b.NullRef();  // no commentary
  level.Class(kFamilyHook, kMusicalHookClass) = kwn::Created(1, 1, {b.Take()});

  std::vector<kwn::Bytes> activators;
  for (std::uint32_t i = 0; i < 2; ++i) {
    kwn::KwnBytes a;
    a.Append(kwn::HookRecord({0, kMusicalNoSector, i == 0 ? SoundActivatorRef(1) : next}, kKwnNullRef, kKwnNullRef,
                             kKwnNullRef));
    for (int r = 0; r < 7; ++r) a.NullRef();  // nodes, animations, collision, sounds, explosion, bonus
    a.U8(1).U8(1);                            // one melody, one round
    a.U8(static_cast<std::uint8_t>(sizeof kMusicalSong));
    for (const std::uint8_t note : kMusicalSong) a.U8(note);
    for (std::size_t n = 0; n < sizeof kMusicalSong; ++n) a.F32(0.3f);  // the play-back's delays
    a.NullRef();                              // remarks
    a.F32(0.0f).F32(0.0f);                    // listen limit (the fight's duration), activation radius
    for (int list = 0; list < 5; ++list) a.U32(0);
    a.NullRef().NullRef().NullRef();          // particles, input icon, hint
    a.U8(0).F32(0.0f);                        // start speech at once, no solved delay
    activators.push_back(a.Take());
  }
  level.Class(kFamilyHook, kSoundActivatorClass) = kwn::Created(2, 2, std::move(activators));
  manager.m_EventHooks[kMusicalEventIndex] = MusicalHookRef();
  for (std::uint32_t p = 0; p < 2; ++p) manager.m_HudPanels[kActivatorPanelEntry + p] = ActivatorPanelRef(p);
}

}  // namespace sample
