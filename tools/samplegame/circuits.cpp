#include "tools/samplegame/circuits.h"

#include <vector>

namespace sample {

namespace {

constexpr std::uint32_t kSequentialClass = 393, kSingleClass = 492, kDoubleClass = 505, kOrClass = 402,
                        kInputAnchorClass = 389, kOutputAnchorClass = 390, kWin32PositionClass = 411;
// Game actions of player 0: Enter (held), Left, Right.
constexpr std::uint32_t kActionEnter = 14, kActionLeft = 10, kActionRight = 11;
constexpr std::uint8_t kNoRelease = 1u << 4;
constexpr std::uint8_t kPressedMin = 128, kPressedMax = 255;

KwnObjectRef Seq(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kSequentialClass, i); }
KwnObjectRef In(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kInputAnchorClass, i); }
KwnObjectRef Out(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kOutputAnchorClass, i); }
const KwnObjectRef kHold = MakeKwnObjectRef(kFamilyLogic, kSingleClass, 0);
const KwnObjectRef kBoth = MakeKwnObjectRef(kFamilyLogic, kDoubleClass, 0);
const KwnObjectRef kOr = MakeKwnObjectRef(kFamilyLogic, kOrClass, 0);
KwnObjectRef Pointer(std::uint32_t player) { return MakeKwnObjectRef(kFamilyLogic, kWin32PositionClass, player); }

// A Win32 position block of the player under its root: speed in pixels per second at a full
// action, and whether the mouse leads.
kwn::Bytes PointerRecord(std::uint16_t number, std::uint8_t player, float speed, bool mouse) {
  kwn::KwnBytes out;
  out.U16(number).Ref(Seq(player)).U8(player).NullRef().NullRef();
  out.F32(speed).U8(mouse ? 1 : 0);
  return out.Take();
}

// Anchors. Inputs: 0 sequence success, 1 sequence failure, 2 hold start, 3 both start,
// 4 and 5 the gate's A and B, 6 both stop. Outputs: 0 sequence started, 1 and 2 hold
// success and failure, 3 and 4 both success and failure, 5 the gate's output.
kwn::Bytes AnchorRecord(KwnObjectRef owner, const std::vector<KwnObjectRef>& links) {
  kwn::KwnBytes out;
  out.Ref(owner).U8(0).U32(static_cast<std::uint32_t>(links.size()));
  for (KwnObjectRef link : links) out.Ref(link);
  return out.Take();
}

kwn::Bytes SequenceRecord(std::uint16_t number, std::uint8_t player, const std::vector<KwnObjectRef>& children,
                          KwnObjectRef started, KwnObjectRef successIn, KwnObjectRef failureIn) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(player).NullRef().NullRef();
  out.I32(-1).I32(-1).U32(0).U8(0).U32(0);
  out.U32(static_cast<std::uint32_t>(children.size()));
  for (KwnObjectRef child : children) out.Ref(child);
  out.F32(0.0f).F32(0.0f).F32(0.0f);
  out.Ref(started).NullRef().Ref(successIn).Ref(failureIn).NullRef().NullRef();
  return out.Take();
}

// The action part shared by single and double actions (delay 0, no end delay).
kwn::KwnBytes ActionRecord(std::uint16_t number, KwnObjectRef start, KwnObjectRef stop, std::int32_t index,
                           std::uint8_t flags, const std::vector<std::uint32_t>& wrong, float window, float hold,
                           KwnObjectRef success, KwnObjectRef failure) {
  kwn::KwnBytes out;
  out.U16(number).Ref(Seq(kCombinationRoot)).U8(0).Ref(start).Ref(stop);
  out.I32(-1).I32(index).U8(flags).U32(static_cast<std::uint32_t>(wrong.size()));
  for (std::uint32_t action : wrong) out.U32(action);
  out.F32(0.0f).F32(window).F32(hold).F32(0.0f).Ref(success).Ref(failure);
  return out;
}

}  // namespace

void AddSampleCircuits(kwn::LevelFile& level) {
  level.Class(kFamilyService, kInputServiceClass) = kwn::Fetched(
      1, {kwn::KwnBytes().U32(0).U32(0).U32(3).Ref(Seq(0)).Ref(Seq(1)).Ref(Seq(2)).F32(1.0f).Take()});

  level.Class(kFamilyLogic, kSequentialClass) = kwn::Created(
      3, 3,
      {SequenceRecord(0, 0, {Pointer(0)}, kKwnNullRef, kKwnNullRef, kKwnNullRef),
       SequenceRecord(1, 1, {Pointer(1)}, kKwnNullRef, kKwnNullRef, kKwnNullRef),
       SequenceRecord(2, 0, {kHold, kBoth}, Out(0), In(0), In(1))});

  // Player 0's pointer follows the arrows, the stick and the directional pad; player 1's the mouse.
  level.Class(kFamilyLogic, kWin32PositionClass) =
      kwn::Created(2, 2, {PointerRecord(10, 0, kPointerSpeed, false), PointerRecord(11, 1, kPointerSpeed, true)});

  // Hold Enter for 0.5 s within 5 s, then let go; Left or Right meanwhile fails.
  level.Class(kFamilyLogic, kSingleClass) = kwn::Created(
      1, 1,
      {ActionRecord(3, In(2), kKwnNullRef, 0, 0, {kActionLeft, kActionRight}, 5.0f, 0.5f, Out(1), Out(2))
           .U32(kActionEnter)
           .U8(kPressedMin)
           .U8(kPressedMax)
           .Take()});
  // Then Left and Right together within 3 s; Enter meanwhile fails. The sequence's start
  // also stops it, so that a failure of an earlier attempt leaves the gate.
  level.Class(kFamilyLogic, kDoubleClass) = kwn::Created(
      1, 1,
      {ActionRecord(4, In(3), In(6), 1, kNoRelease, {kActionEnter}, 3.0f, 0.0f, Out(3), Out(4))
           .U32(kActionLeft)
           .U32(kActionRight)
           .U8(kPressedMin)
           .U8(kPressedMax)
           .Take()});
  level.Class(kFamilyLogic, kOrClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().U16(5).NullRef().Ref(In(4)).Ref(In(5)).Ref(Out(5)).Take()});

  level.Class(kFamilyLogic, kInputAnchorClass) = kwn::Created(
      7, 7,
      {AnchorRecord(Seq(2), {Out(3)}), AnchorRecord(Seq(2), {Out(5)}), AnchorRecord(kHold, {Out(0)}),
       AnchorRecord(kBoth, {Out(1)}), AnchorRecord(kOr, {Out(2)}), AnchorRecord(kOr, {Out(4)}),
       AnchorRecord(kBoth, {Out(0)})});
  level.Class(kFamilyLogic, kOutputAnchorClass) = kwn::Created(
      6, 6,
      {AnchorRecord(Seq(2), {In(2), In(6)}), AnchorRecord(kHold, {In(3)}), AnchorRecord(kHold, {In(4)}),
       AnchorRecord(kBoth, {In(0)}), AnchorRecord(kBoth, {In(5)}), AnchorRecord(kOr, {In(1)})});
}

}  // namespace sample
