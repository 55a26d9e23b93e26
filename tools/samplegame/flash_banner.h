#pragma once
// Level 1's flash banner: one flash screen (family 13 class 27) on the
// builder's banner clip, listed by the flash manager's level record, run by
// the sample's banner activator (family 12 class 2003, game/flow/sample_hook.h),
// which switches it on at play's first update. Its elements:
// - the flash text "banner_text" (the global text kBannerTextIndex, in the
//   2D manager's title font);
// - the outgoing message "press", sent by the "Flash Manager" action 4
//   (Enter) of the instance the screens read; its button goes to the clip's
//   "pressed" label, which emits "pressed_done";
// - the incoming message "pressed_done", whose two flash events play the
//   blip (sound 2 of the level's sound bank) and fire the event list whose
//   trigger tells the sample hook (logged "sample: banner pressed");
// - a hot spot on the text carrying the over-flash layer's logo billboard.
// The clip idles by itself (its "idle" frames loop).

#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kFlashManagerClass = 28;  // family 13: CKFlashManager (fetched from the renderer)
constexpr std::uint32_t kFlashScreenClass = 27;   // family 13: CKFlashUI
constexpr std::uint32_t kBannerActivatorClass = 2003;  // family 12: CKSampleBannerActivator
inline constexpr const char* kBannerText = "banner_text";
// Where the hot spot puts the logo billboard from the text's origin.
inline constexpr float kBannerLogoOffset[2] = {-0.08f, 0.04f};

// A flash screen's record (family 13 class 27): its element lists, sound bank, hot spots, the
// clip's label of each of the 40 input messages (-1 none), the clip chunk, the texts taking the
// 2D manager's fonts, the activator and a centred anchor.
struct FlashScreenSpec {
  std::vector<KwnObjectRef> texts, incoming, outgoing, listeners, hotSpots;
  KwnObjectRef sounds = kKwnNullRef;
  std::vector<std::int32_t> inputLabels = std::vector<std::int32_t>(40, -1);
  KwnObjectRef activator = kKwnNullRef;
  std::uint32_t flags = 0;  // the flash screen's flags word
  std::int32_t closeMessage = -1;  // the message the screen sends its clip when it stops (-1 none)
};
kwn::Bytes FlashScreenRecord(const FlashScreenSpec& spec, const kwn::Bytes& clip);

// A flash element's head (its name, its screen, no flags), which each element's record begins with.
kwn::KwnBytes FlashElement(const std::string& name, KwnObjectRef screen);
// A flash text element: the head, its text accessor (null when code writes the text), the literal
// flag, its height in screen heights, the title font.
kwn::Bytes FlashTextRecord(const std::string& name, KwnObjectRef screen, KwnObjectRef accessor, std::uint8_t literal,
                           float height);

// Adds the banner's objects to level 1 (after AddSample2dLayers and the
// sounds); false (reported on stderr) when the clip could not be written.
bool AddSampleBanner(kwn::LevelFile& level);

}  // namespace sample
