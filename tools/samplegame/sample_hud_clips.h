#pragma once
// The adventure HUD's clips and pictures in level 1: one flash screen each for the left, right
// and centre panels (family 13 class 27, after the banner's), run by the menu activator (family 12
// class 2005), and the left panel's health images. Every object is appended to its class.
// - Left, anchored to the screen's left edge: the health row. Its empty text "hud_health" is the
//   anchor of a hot spot (family 13 class 48) carrying the twelve health images (billboards,
//   family 13 class 15: fills 0-5 green, frames 6-11 grey) of the HUD layer (scene 3, the 2D
//   manager's under-flash layer). The panel lays them out along the row and gives them their
//   pictures from the level's dictionary: "hud_frame0".."hud_frame3" (T0-T3) and "hud_fill0"..
//   "hud_fill3" (T10-T13), white squares of four quarters with the last 0-3 quarters clear (the
//   fills with a clear cross between their quarters), tinted by their images' colours.
// - Right, anchored to the right edge: the money box, its text "hud_money".
// - Centre: the counter box, its text "hud_counter", and the message box with its two lines
//   "hud_message_1" and "hud_message_2".
// - The wave overlay: an empty clip; its pictures (billboards of the HUD layer after the health
//   images and the coins, top-left aligned) take "hud_wave0" or "hud_wave1" when they rise in.
// - The leader indicators: four pictures of the HUD layer after the wave's (arrow 1, pointer 1,
//   arrow 0, pointer 0); an arrow takes its team's disc "hud_team0" or "hud_team1", a pointer
//   shows "hud_pointer".
// - The rhythm panels, left and right: an empty clip each; each panel's notes' target is a hidden
//   ring "hud_target" of the HUD layer; their notes are the input icons of level 1's effect service.
// - The sound-activator carousels: eleven pictures a player (sample_musical.h).
// - The coins: eight pictures "hud_coin" of the HUD layer, named by the coins' accessor (family
//   12 class 120), which the right panel's record names.
// Each box waits off the stage until its show message ("show_health", "show_money",
// "show_counter", "show_message") brings it in; its hide message takes it out again. A clip's
// boxes come and go independently: its frames are the combinations of shown boxes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

enum HudClipPanel : std::uint32_t {
  kHudClipLeft,
  kHudClipRight,
  kHudClipCenter,
  kHudClipHola,
  kHudClipRhythm,       // the left rhythm panel
  kHudClipRhythmRight,  // the right rhythm panel
  kHudClipPanels
};

// What a panel's screen record names of its clip: the clip, its display pairs (hot spot, image;
// index order) and its flash elements (index order; null where the panel has none).
struct HudScreenParts {
  KwnObjectRef clip = kKwnNullRef;
  std::vector<std::pair<KwnObjectRef, KwnObjectRef>> pairs;
  std::vector<KwnObjectRef> elements;
  std::vector<std::string> textures;  // by index; the rest none
};

// A HUD panel's screen record: owner (the game manager by default), clip, no value pairs, the
// display pairs, no 3D or 2D elements nor timed effects, the anchor groups (no target, the given
// run-time anchors each), no incoming messages, the flash elements, no video cues, flags, no widgets.
void HudPanelScreenRecord(kwn::KwnBytes& record, const HudScreenParts& parts, std::uint32_t pairs,
                          const std::vector<std::uint32_t>& groupAnchors, std::uint32_t incoming,
                          std::uint32_t elements);

// The health images' look: frame and fill sizes in screen heights.
inline constexpr float kHudFrameSize = 0.055f, kHudFillSize = 0.04f;
// The wave overlay's pictures on each screen edge, and their size.
inline constexpr std::uint32_t kHudWavePicturesPerEdge = 3;
inline constexpr float kHudWaveSize = 0.16f;
// The centre panel's leader indicators: the arrow (the team's disc) and its pointer.
inline constexpr float kHudArrowSize = 0.06f, kHudPointerSize = 0.04f;
// The rhythm panels' targets (each panel's pair 0's picture, hidden, at this screen point, y from
// the bottom; the left panel's notes come from the right, the right panel's from the left) and
// the effect service's note icons (event key 0).
inline constexpr float kHudRhythmTarget[2] = {0.2f, 0.35f}, kHudRhythmRightTarget[2] = {0.8f, 0.25f};
inline constexpr std::uint32_t kHudNoteIcons = 4;
// The sound-activator panels' carousels: eleven pictures each (player 1's, then player 2's), the
// last of the HUD layer, centred, hidden until their panel gives them their symbols.
inline constexpr std::uint32_t kHudActivatorPictures = 11;
inline constexpr float kHudNoteSize = 0.05f;
// Picture e of player `player`'s carousel (after AddSampleHudClips).
KwnObjectRef HudActivatorImageRef(std::uint32_t player, std::uint32_t e);
// The HUD layer (a scene after the back, front and over-flash layers): the 2D manager's
// under-flash layer.
inline KwnObjectRef HudLayerRef() { return MakeKwnObjectRef(kFamilyGraphics, 20, 3); }

// Adds the clips, their elements, the hot spot, the images and the HUD layer to level 1 (after
// the 2D layers, the banner and the panels' records, which it writes again naming their clips);
// false (reported on stderr) when a clip could not be written.
bool AddSampleHudClips(kwn::LevelFile& level);

}  // namespace sample
