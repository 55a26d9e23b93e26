/*
 * Writes a flash screen with its clip, text, messages, events and hot spot into the level as
 * records that refer to one another. AddSampleBanner makes the clip first, then stores each record
 * under its class. Input action 4 leads to the outgoing message "press"; the incoming
 * "pressed_done" lists two events, a sound and the start of the banner's pressed event. The shared
 * record builders fix the field order, which is the only thing that identifies a field.
 */
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/sample_ids.h"

#include <string>

#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kHotSpotClass = 48;          // family 13: CFlashHotSpot
constexpr std::uint32_t kPlaySoundEventClass = 185;  // family 12: CKFlashPlaySoundEvent
constexpr std::uint32_t kStartEventEventClass = 183; // family 12: CKFlashStartEventEvent
constexpr std::uint32_t kBlipSound = 2;              // the bank's 880 Hz blip

constexpr std::uint32_t kValidateAction = 4;  // "Flash Manager" action 4: Enter
constexpr std::int32_t kPressLabel = 3;       // the banner clip's outgoing label "press" (its button's id)
constexpr std::uint32_t kAnchorCentred = 1;
// The label table's fixed length: a screen record holds this many entries however many its spec
// supplies.
constexpr std::uint32_t kFlashInputMessages = 40;

KwnObjectRef ScreenRef() { return Graphics(kFlashScreenClass); }

// A flash element's part: i16 name length and name, screen, value, element flags.
kwn::KwnBytes& Element(kwn::KwnBytes& out, const std::string& name) {
  // Returns the same buffer, so callers chain the fields that follow the common part.
  out.Append(FlashElement(name, ScreenRef()).Take());
  return out;
}

// Makes engine data, so it is handed to WriteWithGraphicsEngine as a callback and not called
// directly.
kwn::Bytes BannerClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(ui2dw::BannerClip())); }

}  // namespace

// Returns the writer unfinished: the element's own fields must be appended after this common
// start.
kwn::KwnBytes FlashElement(const std::string& name, KwnObjectRef screen) {
  kwn::KwnBytes out;
  out.ShortString(name).Ref(screen).U32(0).U8(0);
  return out;
}

kwn::Bytes FlashTextRecord(const std::string& name, KwnObjectRef screen, KwnObjectRef accessor, std::uint8_t literal,
                           float height) {
  return FlashElement(name, screen).Ref(accessor).U8(literal).F32(height).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex)).Take();
}

kwn::Bytes FlashScreenRecord(const FlashScreenSpec& spec, const kwn::Bytes& clip) {
  kwn::KwnBytes screen;
  screen.RefList({});  // animations: the clip runs by itself
  screen.RefList(spec.texts);
  screen.RefList(spec.incoming);
  screen.RefList(spec.outgoing);
  screen.RefList(spec.listeners);
  screen.Ref(spec.sounds);
  screen.U32(spec.flags);
  screen.RefList(spec.hotSpots);
  // Actions beyond the spec's labels are written as -1, and labels past the fortieth are dropped.
  // For the banner, entry 4 holds label 3.
  for (std::uint32_t action = 0; action < kFlashInputMessages; ++action)
    screen.I32(action < spec.inputLabels.size() ? spec.inputLabels[action] : -1);
  screen.I32(spec.closeMessage);
  screen.NullRef();   // no auxiliary object
  // The clip goes in as it is, with no length written before it, so the fields after it start
  // where its chunk ends.
  screen.Append(clip);
  screen.U32(1);      // texts take the 2D manager's fonts
  screen.Ref(spec.activator);
  screen.U32(kAnchorCentred);
  return screen.Take();
}

bool AddSampleBanner(kwn::LevelFile& level) {
  // Made before any record is stored, so a failed clip leaves the level untouched.
  const kwn::Bytes clip = WriteWithGraphicsEngine("banner clip", nullptr, &BannerClipChunk);
  if (clip.empty()) return false;

  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList({ScreenRef()}).Take()});

  FlashScreenSpec spec;
  spec.texts = {Graphics(kFlashTextClass)};
  spec.incoming = {Graphics(kFlashMessageInClass)};
  spec.outgoing = {Graphics(kFlashMessageOutClass)};
  spec.sounds = MakeKwnObjectRef(kFamilyDictionary, kSoundBankClass, 0);
  spec.hotSpots = {Graphics(kHotSpotClass)};
  spec.inputLabels[kValidateAction] = kPressLabel;
  spec.activator = Logic(kBannerActivatorClass);
  level.Class(kFamilyGraphics, kFlashScreenClass) = kwn::Created(1, 1, {FlashScreenRecord(spec, clip)});

  // The text: localised, in the title font, 0.1 of the stage's width high.
  kwn::KwnBytes text;
  // Lays out the same fields as FlashTextRecord, with literal 0; a change of layout has to be made
  // in both.
  Element(text, kBannerText).Ref(BannerTextAccessorRef()).U8(0).F32(0.1f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex));
  level.Class(kFamilyGraphics, kFlashTextClass) = kwn::Created(1, 1, {text.Take()});

  kwn::KwnBytes out;
  Element(out, "press");
  level.Class(kFamilyGraphics, kFlashMessageOutClass) = kwn::Created(1, 1, {out.Take()});

  kwn::KwnBytes in;
  // The sound is listed ahead of the event that passes the press on.
  Element(in, "pressed_done").RefList({Logic(kPlaySoundEventClass), Logic(kStartEventEventClass)});
  level.Class(kFamilyGraphics, kFlashMessageInClass) = kwn::Created(1, 1, {in.Take()});

  // Both event records begin with a reference back to the message that lists them.
  level.Class(kFamilyLogic, kPlaySoundEventClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().Ref(Graphics(kFlashMessageInClass)).U32(kBlipSound).Take()});
  level.Class(kFamilyLogic, kStartEventEventClass) = kwn::Created(
      1, 1, {kwn::KwnBytes().Ref(Graphics(kFlashMessageInClass)).RefList({BannerPressedEventRef()}).Take()});

  // The hot spot: the logo left of the text's origin, at its own scale; no 3D targets.
  kwn::KwnBytes spot;
  // One target, then its logo, offset and scale; the zero below is the count of 3D targets.
  spot.U32(1).Ref(BannerLogoRef()).F32(kBannerLogoOffset[0]).F32(kBannerLogoOffset[1]).U32(0x1000);
  spot.U32(0);
  spot.Ref(Graphics(kFlashTextClass)).NullRef();
  level.Class(kFamilyGraphics, kHotSpotClass) = kwn::Created(1, 1, {spot.Take()});

  // The activator and the screen name each other: the screen's record already holds this one's
  // reference.
  level.Class(kFamilyLogic, kBannerActivatorClass) = kwn::Created(1, 1, {kwn::KwnBytes().Ref(ScreenRef()).Take()});
  return true;
}

}  // namespace sample
