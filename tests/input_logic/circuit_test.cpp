// Input circuits through the real loader: anchors and links, the action blocks
// over timelines of a fake game manager's actions, stick circles, the start and
// stop rule, sequential blocks, gates, the input-block service, and level data
// that names the wrong things or loops.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/raster.h"
#include "input_logic/block.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/position_block.h"
#include "input_logic/srv_input.h"
#include "platform/input/mouse.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "tests/support/input_fixture.h"
#include "tests/input_logic/logic_fixture.h"

namespace lgtest {
namespace {

// Class ids used in object references. Build files kSrvInput under kFamilyService and the rest
// under kFamilyLogic. kCounter has to stay equal to the id in LgCounter's K_CLASS, because the
// loader finds the class to create by that number.
constexpr std::uint32_t kIn = 389, kOut = 390, kSingle = 492, kDouble = 505, kStick = 494, kSeq = 393, kAnd = 405,
                        kNand = 404, kNor = 403, kOr = 402, kXor = 401, kCounter = 184, kSrvInput = 27;
constexpr float kStep = 0.25f;  // exact in binary, so the inclusive and strict limits are tested as written
// Bits 2, 3 and 4 of an action block's flag byte; cases combine them with |. Without kNoRelease a
// held input succeeds on its release, not at the moment the hold time is reached.
constexpr std::uint8_t kAnyOtherWrong = 4, kAnalog = 8, kNoRelease = 16;
constexpr std::uint32_t kPs2Position = 414, kRevPosition = 456, kWin32Position = 411;

// A block that records the values its input anchors tell it. Record: the block part.
class LgCounter : public CKBlock {
  K_CLASS(LgCounter, CKBlock, kFamilyLogic, 184)
 public:
  void Start() override { Register(); }
  void Stop() override { Unregister(); }
  void Update(float step) override {
    (void)step;
    ++m_u32Updates;
  }
  // Adds no anchor of its own and returns the count the list already has.
  std::uint32_t CollectAnchors(CKPtrArray* out) override { return out->m_u32Count; }
  void UnlinkAnchors() override {}
  // Keeps the values in the order they arrive, so a test can check both how often the block was
  // told and what it was told. The list grows until a test clears it.
  void OnInputChanged(std::uint8_t value) override { m_Told.push_back(value); }
  std::vector<std::uint8_t> m_Told;
  std::uint32_t m_u32Updates = 0;
};

// The game's actions: state bytes and values per player, menu actions 0-7 on game actions 10-17.
class FakeGame : public CKGameManager {
  K_CLASS(FakeGame, CKGameManager, kFamilyLogic, 185)
 public:
  std::uint32_t GetActionsPerPlayer() override { return 44; }
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    // An action past 43 or a player past 1 reads 0, so an unmapped menu action, which
    // MapMenuAction answers with 255, counts as not pressed.
    return action < 44 && player < 2 ? m_States[player][action] : 0;
  }
  float GetActionValue(std::uint32_t action, std::uint8_t player) override {
    return action < 44 && player < 2 ? m_Values[player][action] : 0.0f;
  }
  std::uint8_t MapMenuAction(std::uint32_t menuAction) override {
    return menuAction < 8 ? static_cast<std::uint8_t>(menuAction + 10) : 255;
  }
  // Exactly the listed actions of player 0 are pressed (255).
  void Press(const std::vector<std::uint32_t>& actions) {
    // Every state of player 0 is cleared first, so each call gives the complete picture for the
    // coming frames, and it stays in force until the next call. m_Values is left alone, so analog
    // values have to be set and cleared separately.
    for (auto& state : m_States[0]) state = 0;
    for (std::uint32_t action : actions) m_States[0][action] = 255;
  }
  std::uint8_t m_States[2][44] = {};
  float m_Values[2][44] = {};
};

// ---- circuit writer -----------------------------------------------------------------------------------------------

struct ActionSpec {
  // The defaults describe a single action on game action 0 with no delay, a one second window and
  // no wrong actions. A single block writes just the first entry of m_au32Actions, a double block
  // both, and the stick fields are written for stick blocks alone.
  std::uint32_t m_u32Class = kSingle;
  float m_fDelay = 0.0f, m_fWindow = 1.0f, m_fHold = 0.0f, m_fEndDelay = 0.0f;
  std::uint8_t m_u8Flags = 0;
  std::vector<std::uint32_t> m_Wrong;
  std::int32_t m_i32Index = -1, m_i32Glyph = -1;
  std::uint32_t m_au32Actions[2] = {0, 1};
  std::uint32_t m_u32Stick = 0, m_u32Direction = 2;
  std::uint8_t m_u8Steps = 4;
};

struct BlockRefs {
  // A reference a block has no anchor for stays null: action blocks leave m_Started, m_Stopped,
  // m_SuccessIn and m_FailureIn unset. m_Success and m_Failure are output anchors, while
  // m_SuccessIn and m_FailureIn are inputs through which a sequence is told its result.
  KwnObjectRef m_Block = kKwnNullRef, m_Start = kKwnNullRef, m_Stop = kKwnNullRef, m_Success = kKwnNullRef,
               m_Failure = kKwnNullRef, m_Started = kKwnNullRef, m_Stopped = kKwnNullRef, m_SuccessIn = kKwnNullRef,
               m_FailureIn = kKwnNullRef;
};

struct SeqSpec {
  std::int32_t m_i32Index = -1, m_i32Glyph = -1;
  float m_fStartDelay = 0.0f, m_fEndDelay = 0.0f, m_fResult = 0.0f;
  std::vector<std::uint32_t> m_Wrong;
};

// Objects are reserved first and written at Build, so blocks, anchors and links may name each other in any order.
struct Net {
  // An anchor's record before it is written. Wire keeps adding to m_Links until Build turns it
  // into bytes.
  struct Anchor {
    KwnObjectRef m_Owner;
    std::uint8_t m_u8Value;
    std::vector<KwnObjectRef> m_Links;
  };

  // Hands out the reference before any bytes exist: its index is the writer's place in the class's
  // list, so the first input anchor is Ref(kIn, 0). Build writes the records in the same order, so
  // writers must not be removed or reordered once a reference has been given out.
  KwnObjectRef Reserve(std::uint32_t classId, std::function<kwn::Bytes()> writer) {
    auto& list = m_Writers[classId];
    list.push_back(std::move(writer));
    return Ref(classId, static_cast<std::uint32_t>(list.size() - 1));
  }
  KwnObjectRef AnchorOf(bool input, KwnObjectRef owner, std::uint8_t value = 0) {
    const std::uint32_t classId = input ? kIn : kOut;
    const std::size_t slot = m_Anchors.size();
    m_Anchors.push_back({owner, value, {}});
    // The writer keeps the slot number, not a pointer, because m_Anchors may move its elements as
    // it grows. It also keeps this, so a Net has to stay at its address from the first anchor
    // until Build.
    const KwnObjectRef ref = Reserve(classId, [this, slot] {
      const Anchor& a = m_Anchors[slot];
      kwn::KwnBytes out;
      out.Ref(a.m_Owner).U8(a.m_u8Value).U32(static_cast<std::uint32_t>(a.m_Links.size()));
      for (KwnObjectRef link : a.m_Links) out.Ref(link);
      return out.Take();
    });
    // Lets Wire and the tests get from a reference back to the anchor's entry, for instance to
    // change its loaded value before Build.
    m_Slots[ref] = slot;
    return ref;
  }
  // Links both ways (a link works only when both anchors list it).
  void Wire(KwnObjectRef out, KwnObjectRef in) {
    // Both references must come from AnchorOf. For any other reference the map lookup would insert
    // slot 0 and quietly wire the first anchor of the net.
    m_Anchors[m_Slots[out]].m_Links.push_back(in);
    m_Anchors[m_Slots[in]].m_Links.push_back(out);
  }
  // An output anchor the test sets itself, linked to the inputs.
  KwnObjectRef Driver(std::vector<KwnObjectRef> inputs) {
    // The driver has no owner block, so nothing but the test changes its value. SetValue on it
    // reaches the linked inputs, which then tell their blocks.
    const KwnObjectRef out = AnchorOf(false, kKwnNullRef);
    for (KwnObjectRef in : inputs) Wire(out, in);
    return out;
  }
  KwnObjectRef Counter(KwnObjectRef* input) {
    const KwnObjectRef block = Reserve(kCounter, [] { return kwn::KwnBytes().U16(0).NullRef().Take(); });
    *input = AnchorOf(true, block);
    return block;
  }

  // Writes the parent into the child's record but does not list the block among the parent's
  // children; Child does both. Calling this directly with a parent therefore gives a one-sided
  // relation, which the bad circuit test uses to name a gate as parent.
  BlockRefs Action(const ActionSpec& spec, KwnObjectRef parent = kKwnNullRef, std::uint8_t player = 0) {
    BlockRefs r;
    // The block and its anchors name each other: AnchorOf needs the block's reference, and the
    // block's record needs the anchors' references. The shared copy breaks that circle, since the
    // writer reads it at Build, after it has been filled, and keeps it alive once this call has
    // returned.
    auto refs = std::make_shared<BlockRefs>();  // filled below
    r.m_Block = Reserve(spec.m_u32Class, [spec, parent, player, refs] {
      kwn::KwnBytes out;
      out.U16(7).Ref(parent).U8(player).Ref(refs->m_Start).Ref(refs->m_Stop);
      out.I32(spec.m_i32Glyph).I32(spec.m_i32Index).U8(spec.m_u8Flags).U32(static_cast<std::uint32_t>(spec.m_Wrong.size()));
      for (std::uint32_t a : spec.m_Wrong) out.U32(a);
      out.F32(spec.m_fDelay).F32(spec.m_fWindow).F32(spec.m_fHold).F32(spec.m_fEndDelay);
      out.Ref(refs->m_Success).Ref(refs->m_Failure);
      // The record ends differently for each class, and the order and width of the fields must
      // match what the loader reads for that class. A class that is none of the three gets no
      // tail.
      if (spec.m_u32Class == kSingle) out.U32(spec.m_au32Actions[0]).U8(128).U8(255);
      if (spec.m_u32Class == kDouble) out.U32(spec.m_au32Actions[0]).U32(spec.m_au32Actions[1]).U8(128).U8(255);
      if (spec.m_u32Class == kStick) out.U32(spec.m_u32Stick).U32(spec.m_u32Direction).U8(spec.m_u8Steps);
      return out.Take();
    });
    r.m_Start = AnchorOf(true, r.m_Block);
    r.m_Stop = AnchorOf(true, r.m_Block);
    r.m_Success = AnchorOf(false, r.m_Block);
    r.m_Failure = AnchorOf(false, r.m_Block);
    *refs = r;
    return r;
  }

  // Builds a sequence the way Action builds an action block, with four more anchors: outputs that
  // signal its start and stop, and inputs that take its success or failure.
  BlockRefs Sequence(const SeqSpec& spec, KwnObjectRef parent = kKwnNullRef) {
    BlockRefs r;
    auto refs = std::make_shared<BlockRefs>();
    r.m_Block = Reserve(kSeq, [this, spec, parent, refs] {
      kwn::KwnBytes out;
      out.U16(9).Ref(parent).U8(0).Ref(refs->m_Start).Ref(refs->m_Stop);
      out.I32(spec.m_i32Glyph).I32(spec.m_i32Index).U32(99).U8(0).U32(static_cast<std::uint32_t>(spec.m_Wrong.size()));
      for (std::uint32_t a : spec.m_Wrong) out.U32(a);
      // Looked up when the record is written, so children added after this call are still listed,
      // in the order they were added.
      const auto& children = m_Children[refs->m_Block];
      out.U32(static_cast<std::uint32_t>(children.size()));
      for (KwnObjectRef child : children) out.Ref(child);
      // The record has the result before the two delays, unlike the order of the fields in
      // SeqSpec.
      out.F32(spec.m_fResult).F32(spec.m_fStartDelay).F32(spec.m_fEndDelay);
      out.Ref(refs->m_Started).Ref(refs->m_Stopped).Ref(refs->m_SuccessIn).Ref(refs->m_FailureIn);
      out.Ref(refs->m_Success).Ref(refs->m_Failure);
      return out.Take();
    });
    r.m_Start = AnchorOf(true, r.m_Block);
    r.m_Stop = AnchorOf(true, r.m_Block);
    r.m_Started = AnchorOf(false, r.m_Block);
    r.m_Stopped = AnchorOf(false, r.m_Block);
    r.m_SuccessIn = AnchorOf(true, r.m_Block);
    r.m_FailureIn = AnchorOf(true, r.m_Block);
    r.m_Success = AnchorOf(false, r.m_Block);
    r.m_Failure = AnchorOf(false, r.m_Block);
    *refs = r;
    // A nested sequence is listed under its parent here, so the relation is written on both sides.
    // The parent reference need not have been reserved yet, since it is just a key until Build.
    if (parent != kKwnNullRef) m_Children[parent].push_back(r.m_Block);
    return r;
  }
  // A child action of a sequence.
  BlockRefs Child(const BlockRefs& sequence, const ActionSpec& spec) {
    BlockRefs r = Action(spec, sequence.m_Block);
    // Action has already written the parent into the child's record; this adds the other half, the
    // entry in the parent's child list.
    m_Children[sequence.m_Block].push_back(r.m_Block);
    return r;
  }

  // A position block (PS2, REV or Win32 class) of player 0; `cut` leaves the Win32 use-mouse byte out.
  BlockRefs Position(std::uint32_t classId, KwnObjectRef parent, float speed, std::uint8_t useMouse, bool cut = false) {
    BlockRefs r;
    auto refs = std::make_shared<BlockRefs>();
    r.m_Block = Reserve(classId, [classId, parent, speed, useMouse, cut, refs] {
      kwn::KwnBytes out;
      out.U16(5).Ref(parent).U8(0).Ref(refs->m_Start).Ref(refs->m_Stop);
      // A kRevPosition record has no speed, so the speed passed for that class is ignored. Win32
      // adds the use-mouse byte after it, and leaving that byte out makes the record one byte
      // short.
      if (classId != kRevPosition) out.F32(speed);
      if (classId == kWin32Position && !cut) out.U8(useMouse);
      return out.Take();
    });
    r.m_Start = AnchorOf(true, r.m_Block);
    r.m_Stop = AnchorOf(true, r.m_Block);
    *refs = r;
    if (parent != kKwnNullRef) m_Children[parent].push_back(r.m_Block);
    return r;
  }

  struct Gate {
    KwnObjectRef m_Block, m_A, m_B, m_Out;
  };
  // The gate's three anchors are reserved after the block and reach its record through the shared
  // copy, as in Action. outValue is the value the output anchor is loaded with; nothing computes
  // it from the inputs during loading.
  Gate MakeGate(std::uint32_t classId, std::uint8_t outValue = 0) {
    Gate g{};
    auto refs = std::make_shared<Gate>();
    g.m_Block = Reserve(classId, [refs] {
      return kwn::KwnBytes().U16(3).NullRef().Ref(refs->m_A).Ref(refs->m_B).Ref(refs->m_Out).Take();
    });
    g.m_A = AnchorOf(true, g.m_Block);
    g.m_B = AnchorOf(true, g.m_Block);
    g.m_Out = AnchorOf(false, g.m_Block, outValue);
    *refs = g;
    return g;
  }

  // Turns the net into a level: first the service record with the roots in the order of m_Roots
  // and the icon scale, then the records of each class. References become final here, so blocks,
  // wires and roots have to be complete before the call.
  kwn::LevelFile Build(float iconScale = 1.0f) {
    kwn::LevelFile level;
    kwn::KwnBytes service;
    service.U32(1).U32(2).U32(static_cast<std::uint32_t>(m_Roots.size()));
    for (KwnObjectRef root : m_Roots) service.Ref(root);
    service.F32(iconScale);
    level.Class(kFamilyService, kSrvInput) = kwn::Fetched(1, {service.Take()});
    // Classes come in order of their id, but the records within a class keep the order in which
    // they were reserved. That is what makes the index inside each reference point at the right
    // object.
    for (auto& [classId, writers] : m_Writers) {
      std::vector<kwn::Bytes> records;
      for (auto& writer : writers) records.push_back(writer());
      const auto n = static_cast<std::uint16_t>(records.size());
      level.Class(kFamilyLogic, classId) = kwn::Created(n, n, records);
    }
    return level;
  }

  std::map<std::uint32_t, std::vector<std::function<kwn::Bytes()>>> m_Writers;
  std::vector<Anchor> m_Anchors;
  std::map<KwnObjectRef, std::size_t> m_Slots;
  std::map<KwnObjectRef, std::vector<KwnObjectRef>> m_Children;
  std::vector<KwnObjectRef> m_Roots;
};

// Loads a Net through the real loader and drives the input service one frame at a time. The fake
// game stands in as the game manager, so a test decides which actions are pressed, and the clock's
// step of 0.25 s decides how far the timers move.
struct CircuitTest : LogicFixture {
  void SetUp() override {
    LogicFixture::SetUp();
    // Both test classes are registered before any Load, because a level that holds kCounter
    // records needs LgCounter's class to create them.
    RegisterClass<LgCounter>(1, "LgCounter");
    RegisterClass<FakeGame>(1, "FakeGame");
    m_pPrevious = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
    m_pInput = CKSrvInput::Get();
    ASSERT_NE(m_pInput, nullptr);
    m_Clock.SetStep(1, kStep);
  }
  void TearDown() override {
    // m_Game is a member of the fixture, so the global pointer has to leave it before the fixture
    // goes; a later test would otherwise reach a dead object.
    g_pYellowPages->m_pGameManager = m_pPrevious;
    LogicFixture::TearDown();
  }
  std::int32_t Load(Net& net, float iconScale = 1.0f) { return LogicFixture::Load(net.Build(iconScale)); }
  template <class T>
  T* Obj(KwnObjectRef ref) {
    // The cast is unchecked: T must match the class the reference was reserved with.
    return static_cast<T*>(At(kFamilyLogic, KwnRefClassId(ref), KwnRefIndex(ref)));
  }
  CKAnchor* A(KwnObjectRef ref) { return Obj<CKAnchor>(ref); }
  // One running frame of the service.
  void Frame() {
    m_Clock.SetMode(0);
    m_pInput->Update(&m_Clock);
  }
  // The same update with the clock in its paused mode, in which the service is expected to move no
  // timer.
  void PausedFrame() {
    m_Clock.SetMode(1);
    m_pInput->Update(&m_Clock);
  }

  FakeGame m_Game;
  CKObject* m_pPrevious = nullptr;
  CKSrvInput* m_pInput = nullptr;
};

// ---- anchors ------------------------------------------------------------------------------------------------------

TEST_F(CircuitTest, AnInputAnchorHoldsTheOrOfItsLinksAndTellsItsBlockOnlyWhenItChanges) {
  Net net;
  KwnObjectRef in = kKwnNullRef;
  const KwnObjectRef counter = net.Counter(&in);
  const KwnObjectRef d1 = net.Driver({in}), d2 = net.Driver({in}), d3 = net.Driver({in});
  // A second input of the same block, wired to nothing, for the links that must be refused.
  const KwnObjectRef otherIn = net.AnchorOf(true, counter);
  ASSERT_EQ(Load(net), 1);
  auto* block = Obj<LgCounter>(counter);
  // The input is the OR of its links. The first driver makes it 1, and the block hears that. The
  // second changes nothing, and when the first falls the second still holds it at 1. Only when
  // that one falls too does the block hear 0, so five calls give two messages.
  A(d1)->SetValue(1);
  A(d2)->SetValue(1);
  A(d1)->SetValue(0);
  A(d1)->SetValue(0);  // the value it holds: nobody hears
  EXPECT_EQ(block->m_Told, (std::vector<std::uint8_t>{1}));
  A(d2)->SetValue(0);
  EXPECT_EQ(block->m_Told, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(A(in)->m_u8Value, 0);

  CKAnchor* input = A(in);
  EXPECT_FALSE(input->Link(A(otherIn)));  // same class
  EXPECT_FALSE(input->Link(A(d1)));       // already linked
  EXPECT_EQ(input->GetLinkCount(), 3u);
  // The answer does not say whether a link was removed: unlinking an output anchor that is not in
  // the list gives true, while another input anchor is refused with false.
  EXPECT_TRUE(A(otherIn)->Unlink(A(d1)));  // not linked: nothing changes
  EXPECT_FALSE(input->Unlink(A(otherIn)));
  // The list was d1, d2, d3. Removing d1 moves d3 into its place, giving d3, d2, so the order of
  // links is not kept.
  EXPECT_TRUE(input->Unlink(A(d1)));  // the last link takes the gap
  ASSERT_EQ(input->GetLinkCount(), 2u);
  EXPECT_EQ(input->GetLink(0), A(d3));
  EXPECT_EQ(input->GetLink(1), A(d2));
  // UnlinkAll works on both sides: d2 and d3 lose their link to this input as well. Unlink changed
  // one side, which is why d1 still lists the input afterwards.
  input->UnlinkAll();
  EXPECT_EQ(input->GetLinkCount(), 0u);
  EXPECT_EQ(A(d2)->GetLinkCount(), 0u);
  EXPECT_EQ(A(d3)->GetLinkCount(), 0u);
  EXPECT_EQ(A(d1)->GetLinkCount(), 1u);  // only this anchor's list changed by Unlink
}

TEST_F(CircuitTest, BlocksRegisterAtTheHeadOfTheirParentsOrTheServicesList) {
  Net net;
  const BlockRefs seq = net.Sequence({});
  const BlockRefs c1 = net.Child(seq, {}), c2 = net.Child(seq, {});
  const BlockRefs r1 = net.Action({}), r2 = net.Action({});
  ASSERT_EQ(Load(net), 1);
  auto* s = Obj<CKInputBlockSequential>(seq.m_Block);
  // r2 is registered twice on purpose. The second call must do nothing, because putting a block at
  // the head of a list it already heads would make it its own successor. The children go to the
  // sequence's list even though the sequence itself has not been started.
  for (KwnObjectRef ref : {c1.m_Block, c2.m_Block, r1.m_Block, r2.m_Block, r2.m_Block}) Obj<CKBlock>(ref)->Register();
  EXPECT_EQ(s->m_pActive, Obj<CKBlock>(c2.m_Block));
  EXPECT_EQ(s->m_pActive->m_pNext, Obj<CKBlock>(c1.m_Block));
  EXPECT_EQ(m_pInput->m_pActive, Obj<CKBlock>(r2.m_Block));
  EXPECT_EQ(m_pInput->m_pActive->m_pNext, Obj<CKBlock>(r1.m_Block));
  Obj<CKBlock>(r2.m_Block)->Unregister();
  // A second Unregister must leave the list as it is, with r1 still at its head.
  Obj<CKBlock>(r2.m_Block)->Unregister();
  EXPECT_EQ(m_pInput->m_pActive, Obj<CKBlock>(r1.m_Block));
  EXPECT_FALSE(Obj<CKBlock>(r2.m_Block)->IsRegistered());
}

// ---- action blocks ------------------------------------------------------------------------------------------------

struct TimelineCase {
  const char* m_pName;
  ActionSpec m_Spec;
  std::vector<std::vector<std::uint32_t>> m_Pressed;  // player 0's pressed actions, per frame
  const char* m_pExpected;  // per frame: S success anchor rose, F failure anchor rose, . neither
};

// Fills in the timers, flags and wrong actions in the order the cases use; index, glyph and the
// stick fields keep their defaults.
ActionSpec Spec(std::uint32_t classId, float delay, float window, float hold, float endDelay, std::uint8_t flags,
                std::vector<std::uint32_t> wrong = {}) {
  ActionSpec spec;
  spec.m_u32Class = classId;
  spec.m_fDelay = delay;
  spec.m_fWindow = window;
  spec.m_fHold = hold;
  spec.m_fEndDelay = endDelay;
  spec.m_u8Flags = flags;
  spec.m_Wrong = std::move(wrong);
  return spec;
}

ActionSpec StickSpec(std::uint32_t direction) {
  ActionSpec spec;
  spec.m_u32Class = kStick;
  spec.m_u32Direction = direction;
  return spec;
}

// The stick's quadrants as menu actions 0-3 (game actions 10-13): q0 = d0 + d3, q1 = d0 + d2, q2 = d1 + d3, q3 = d1 + d2.
const std::vector<std::uint32_t> kQ[4] = {{10, 13}, {10, 12}, {11, 13}, {11, 12}};

// Loads a circuit of one block, starts it directly and plays one frame for each list of pressed
// actions. The result has one letter per frame, so it can be compared with the expected string as
// a whole.
std::string RunTimeline(CircuitTest& test, const TimelineCase& c) {
  Net net;
  const BlockRefs r = net.Action(c.m_Spec);
  EXPECT_EQ(test.Load(net), 1);
  test.Obj<CKBlock>(r.m_Block)->Start();
  CKAnchor* success = test.A(r.m_Success);
  CKAnchor* failure = test.A(r.m_Failure);
  std::string seen;
  for (const auto& pressed : c.m_Pressed) {
    // The anchors are read before the frame so that a rise can be told from a value that stays 1.
    // A success held for several frames gives one S and then dots, and if both anchors rise in one
    // frame the letter is F.
    const std::uint8_t s0 = success->m_u8Value, f0 = failure->m_u8Value;
    test.m_Game.Press(pressed);
    test.Frame();
    seen += failure->m_u8Value && !f0 ? 'F' : success->m_u8Value && !s0 ? 'S' : '.';
  }
  return seen;
}

TEST_F(CircuitTest, ActionBlocksAnswerOnTheirTimersAndInput) {
  // Frames last 0.25 s. A delay of 0.5 is reached but not passed in frame 2, so the window opens
  // in frame 3, at 0.75; a window of 0.5 runs out in frame 3 the same way. The hold counts the
  // frame that takes the press, so 0.5 is reached in frame 2. A stick circle needs its starting
  // quadrant and four steps, and the success comes one frame after the last step.
  const TimelineCase cases[] = {
      {"delay 0: the window opens and takes the input in the first update", Spec(kSingle, 0, 1, 0, 0, kNoRelease),
       {{0}}, "S"},
      {"a window shorter than the step fails whatever the input", Spec(kSingle, 0, 0.125f, 0, 0, kNoRelease), {{0}},
       "F"},
      {"the delay is strict", Spec(kSingle, 0.5f, 1, 0, 0, kNoRelease), {{0}, {0}, {0}}, "..S"},
      {"the window is strict", Spec(kSingle, 0, 0.5f, 0, 0, 0), {{}, {}, {}}, "..F"},
      {"the hold is inclusive, then the release succeeds", Spec(kSingle, 0, 1, 0.5f, 0, 0), {{0}, {0}, {0}, {}},
       "...S"},
      {"without release: success while held at the hold time", Spec(kSingle, 0, 1, 0.5f, 0, kNoRelease),
       {{0}, {0}, {0}}, ".S."},
      {"a release before the hold time fails", Spec(kSingle, 0, 1, 0.75f, 0, 0), {{0}, {}}, ".F"},
      {"the end delay's end raises the failure anchor", Spec(kSingle, 0, 1, 0, 0.5f, kNoRelease), {{0}, {}, {}},
       "S.F"},
      {"a listed wrong action fails in the window", Spec(kSingle, 0, 1, 0, 0, 0, {5}), {{}, {5}}, ".F"},
      {"an unlisted action is not wrong", Spec(kSingle, 0, 1, 0, 0, kNoRelease, {5}), {{}, {6}, {0}}, "..S"},
      {"with bit 2 every other action is wrong", Spec(kSingle, 0, 1, 0, 0, kAnyOtherWrong), {{}, {7}}, ".F"},
      {"a wrong action while holding fails", Spec(kSingle, 0, 1, 0.75f, 0, 0, {5}), {{0}, {0, 5}}, ".F"},
      {"double: both together; with bit 2 its own actions are not wrong",
       Spec(kDouble, 0, 1, 0, 0, kNoRelease | kAnyOtherWrong), {{0, 1}}, "S"},
      {"double: one of the two is not enough", Spec(kDouble, 0, 0.5f, 0, 0, 0), {{0}, {0}, {0}}, "..F"},
      {"stick, direction 0: one circle along 0-1-3-2-0", StickSpec(0), {kQ[0], kQ[1], kQ[3], kQ[2], kQ[0], kQ[0]},
       ".....S"},
      {"stick, direction 1: one circle along 0-2-3-1-0", StickSpec(1), {kQ[0], kQ[2], kQ[3], kQ[1], kQ[0], kQ[0]},
       ".....S"},
      {"stick, direction 0: a step the wrong way fails", StickSpec(0), {kQ[0], kQ[2]}, ".F"},
      {"stick, direction 1: a step the wrong way fails", StickSpec(1), {kQ[0], kQ[1]}, ".F"},
      {"stick, any direction: a jump to the opposite quadrant fails", StickSpec(2), {kQ[0], kQ[3]}, ".F"},
      {"stick, any direction: back and forth counts up and down", StickSpec(2),
       {kQ[0], kQ[1], kQ[0], kQ[1], kQ[3], kQ[2], kQ[0], kQ[0]}, ".......S"},
  };
  for (const TimelineCase& c : cases) {
    SCOPED_TRACE(c.m_pName);
    EXPECT_EQ(RunTimeline(*this, c), c.m_pExpected);
    m_pLoader->UnloadLevel();
  }
}

TEST_F(CircuitTest, ActionFlagsAndGlyphs) {
  Net net;
  ActionSpec spec = Spec(kSingle, 0, 1, 0, 0, kNoRelease | kAnalog);
  spec.m_i32Glyph = 0xC01;
  const BlockRefs r = net.Action(spec);
  ASSERT_EQ(Load(net), 1);
  auto* block = Obj<CKInputBlockSingleAction>(r.m_Block);
  // The glyph is 2 * (24 + id - 0xC00), here 50. An id of -1 reads 63.
  EXPECT_EQ(block->GetGlyph(), 2 * (24 + 1));
  block->SetGlyphId(-1, false);
  EXPECT_EQ(block->GetGlyph(), 63);
  // The formula has no lower bound: id 0 gives 2 * (24 - 3072) = -6096, which becomes 59440 in 16
  // bits.
  EXPECT_EQ(CKInputBlock::GlyphOf(0), static_cast<std::uint16_t>(2 * (24 - 0xC00)));
  // An analog value counts when bit 3 is set; the success bit lasts until the next update or stop.
  block->Start();
  // The state byte of action 0 stays 0, so the block can succeed through the analog value alone.
  m_Game.m_Values[0][0] = 0.5f;
  Frame();
  EXPECT_TRUE(block->HasSucceeded());
  EXPECT_TRUE(block->IsActionHeld());
  block->Stop();
  EXPECT_FALSE(block->HasSucceeded());
  EXPECT_EQ(block->m_u32State, CKInputBlockAction::kIdle);
  EXPECT_EQ(A(r.m_Success)->m_u8Value, 0);
}

TEST_F(CircuitTest, AnOffBlockStaysRegisteredAndReportsNothingUntilSwitchedOn) {
  Net net;
  const BlockRefs r = net.Action(Spec(kSingle, 0, 0.5f, 0, 0, kNoRelease));
  ASSERT_EQ(Load(net), 1);
  auto* block = Obj<CKInputBlockSingleAction>(r.m_Block);
  block->Start();
  block->SetEnabled(false);
  // Off: neither the press nor the window's end gives an answer, and the block keeps its place.
  m_Game.Press({0});
  // Four frames make 1 s, twice the window of 0.5 s. If the timer ran while the block is off, the
  // window would be over and the press after switching on would come too late.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_TRUE(block->IsRegistered());
  EXPECT_FALSE(block->HasSucceeded());
  EXPECT_EQ(A(r.m_Success)->m_u8Value, 0);
  EXPECT_EQ(A(r.m_Failure)->m_u8Value, 0);
  // On again: the window it had left takes the press.
  block->SetEnabled(true);
  // Action 0 is still pressed from before, so this one frame is enough for the success.
  Frame();
  EXPECT_TRUE(block->HasSucceeded());
  EXPECT_EQ(A(r.m_Success)->m_u8Value, 1);
}

TEST_F(CircuitTest, ARootRestartsAtEveryStartSignalAChildOnlyWhenIdleAndStopWins) {
  Net net;
  // The delay of 1 s keeps the block waiting through the whole test, so m_fElapsed shows whether a
  // start signal restarted it.
  const BlockRefs root = net.Action(Spec(kSingle, 1.0f, 1, 0, 0, 0));
  const KwnObjectRef rootStart = net.Driver({root.m_Start});
  const BlockRefs seq = net.Sequence({});
  const BlockRefs child = net.Child(seq, Spec(kSingle, 1.0f, 1, 0, 0, 0));
  const KwnObjectRef childStart = net.Driver({child.m_Start});
  const BlockRefs both = net.Action({});
  // Both inputs are loaded as already set. Loading does not act on them, so the test can give the
  // block a single change with start and stop both at 1.
  net.m_Anchors[net.m_Slots[both.m_Start]].m_u8Value = 1;
  net.m_Anchors[net.m_Slots[both.m_Stop]].m_u8Value = 1;
  ASSERT_EQ(Load(net), 1);
  auto* r = Obj<CKInputBlockAction>(root.m_Block);
  auto* c = Obj<CKInputBlockAction>(child.m_Block);
  A(rootStart)->SetValue(1);
  EXPECT_TRUE(r->IsRegistered());
  EXPECT_EQ(A(root.m_Start)->m_u8Value, 0);  // the start anchor is taken back
  Frame();
  EXPECT_EQ(r->m_fElapsed, kStep);
  // The driver has to fall first: setting the 1 it already holds would tell nobody, and no second
  // start signal would arrive.
  A(rootStart)->SetValue(0);
  A(rootStart)->SetValue(1);
  EXPECT_EQ(r->m_fElapsed, 0.0f);
  EXPECT_EQ(r->m_u32State, CKInputBlockAction::kWaiting);

  // The child is put in the sequence's list, not the service's, so the sequence has to be running
  // for a frame to reach it.
  Obj<CKBlock>(seq.m_Block)->Start();
  A(childStart)->SetValue(1);
  Frame();
  EXPECT_EQ(c->m_fElapsed, kStep);
  A(childStart)->SetValue(0);
  A(childStart)->SetValue(1);
  EXPECT_EQ(c->m_fElapsed, kStep);  // running child: not restarted

  auto* b = Obj<CKInputBlockAction>(both.m_Block);
  // With start and stop both set the block stays stopped, and both anchors are taken back to 0, so
  // neither signal is left over for a later change.
  b->OnInputChanged(1);
  EXPECT_FALSE(b->IsRegistered());
  EXPECT_EQ(A(both.m_Start)->m_u8Value, 0);
  EXPECT_EQ(A(both.m_Stop)->m_u8Value, 0);
}

// ---- sequential blocks --------------------------------------------------------------------------------------------

TEST_F(CircuitTest, ASequenceCountsItsNumberedStepsAndReportsForTheRoot) {
  Net net;
  const BlockRefs root = net.Sequence({});
  net.m_Roots.push_back(root.m_Block);
  const BlockRefs q = net.Sequence({}, root.m_Block);
  net.Wire(root.m_Started, q.m_Start);
  BlockRefs steps[3];
  for (int i = 0; i < 3; ++i) {
    ActionSpec spec = Spec(kSingle, 0, 1, 0, 0, kNoRelease);
    spec.m_i32Index = i;
    steps[i] = net.Child(q, spec);
  }
  // The steps form a chain: the start of q starts step 0, each success starts the next step, and
  // the last success goes to q's success input. The root's own success input is not wired; it has
  // to answer through the sequence below it.
  net.Wire(q.m_Started, steps[0].m_Start);
  net.Wire(steps[0].m_Success, steps[1].m_Start);
  net.Wire(steps[1].m_Success, steps[2].m_Start);
  net.Wire(steps[2].m_Success, q.m_SuccessIn);
  KwnObjectRef qStopped = kKwnNullRef, rootStopped = kKwnNullRef;
  const KwnObjectRef qCounter = net.Counter(&qStopped), rootCounter = net.Counter(&rootStopped);
  net.Wire(q.m_Stopped, qStopped);
  net.Wire(root.m_Stopped, rootStopped);
  ASSERT_EQ(Load(net), 1);
  auto* r = Obj<CKInputBlockSequential>(root.m_Block);
  auto* s = Obj<CKInputBlockSequential>(q.m_Block);
  // This one call runs down the wires: the root's started anchor starts q, and q's started anchor
  // starts step 0. The step count of 3 comes from the children's indices 0, 1 and 2.
  r->Start();
  EXPECT_EQ(s->m_i32StepCount, 3);
  EXPECT_EQ(r->m_pCurrentTopLevel, s);
  EXPECT_EQ(s->GetCurrentStep(), 0);
  m_Game.Press({0});
  // Action 0 stays pressed for all three frames, yet each frame completes one step: a step that is
  // started during an update takes the press in the next one. Otherwise the progress would jump by
  // more than a third.
  Frame();
  EXPECT_FLOAT_EQ(r->GetProgress(), 1.0f / 3);  // step 1 started during the update
  Frame();
  EXPECT_FLOAT_EQ(r->GetProgress(), 2.0f / 3);
  EXPECT_FALSE(r->HasSucceeded());
  Frame();
  EXPECT_FLOAT_EQ(r->GetProgress(), 1.0f);  // the success adds the last third
  EXPECT_TRUE(r->HasSucceeded());
  EXPECT_EQ(r->m_u8Flags & CKInputBlockSequential::kSucceeded, 0);  // the root answers for its sequence
  EXPECT_FALSE(s->IsRegistered());
  // The glyph is passed in and out: when no block is found the caller's value has to survive, so
  // 63 stands for none.
  std::uint16_t glyph = 63;
  EXPECT_EQ(r->FindBlockByIndex(1, &glyph), nullptr);  // no glyphs in this circuit
  EXPECT_EQ(glyph, 63);

  // Level end: the running root stops, its running children too, each pulsing its stopped anchor.
  r->Start();
  EXPECT_TRUE(s->IsRegistered());
  EXPECT_TRUE(Obj<CKBlock>(steps[0].m_Block)->IsRegistered());
  // q has already stopped once, after its success, so its counter is emptied to show just the
  // pulse of the level's end.
  Obj<LgCounter>(qCounter)->m_Told.clear();
  EXPECT_TRUE(m_pInput->OnStop());
  EXPECT_FALSE(r->IsRegistered());
  EXPECT_FALSE(s->IsRegistered());
  EXPECT_FALSE(Obj<CKBlock>(steps[0].m_Block)->IsRegistered());
  EXPECT_EQ(Obj<LgCounter>(qCounter)->m_Told, (std::vector<std::uint8_t>{1, 0}));
  // This counter was not cleared, so it also proves that the root did not pulse its stopped anchor
  // earlier, neither when q succeeded nor at the second Start.
  EXPECT_EQ(Obj<LgCounter>(rootCounter)->m_Told, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(m_pInput->m_pActive, nullptr);
}

TEST_F(CircuitTest, SequenceResultsFailureWinsEndDelayAndNoNumberedStep) {
  Net net;
  SeqSpec delayed;
  delayed.m_fEndDelay = 0.5f;
  const BlockRefs seq = net.Sequence(delayed);
  const KwnObjectRef ok = net.Driver({seq.m_SuccessIn}), bad = net.Driver({seq.m_FailureIn});
  ASSERT_EQ(Load(net), 1);
  auto* s = Obj<CKInputBlockSequential>(seq.m_Block);
  s->Start();
  EXPECT_EQ(s->m_i32StepCount, 0);
  Frame();
  A(ok)->SetValue(1);
  EXPECT_TRUE(s->HasSucceeded());
  EXPECT_FLOAT_EQ(s->GetProgress(), 1.0f);  // no numbered step: a success adds 1
  EXPECT_EQ(s->m_u32State, CKInputBlockSequential::kShowing);
  // The end delay is 0.5 s: after this frame 0.25 s have passed and the success anchor is still
  // set; after the next one the delay is over, the success falls and the failure anchor rises,
  // even though the sequence succeeded.
  Frame();
  EXPECT_FALSE(s->HasSucceeded());  // the flag lasts until the next update
  EXPECT_EQ(A(seq.m_Success)->m_u8Value, 1);
  Frame();
  EXPECT_EQ(A(seq.m_Success)->m_u8Value, 0);
  EXPECT_EQ(A(seq.m_Failure)->m_u8Value, 1);
  EXPECT_FLOAT_EQ(s->GetProgress(), 0.0f);  // back to the start value
  EXPECT_FALSE(s->IsRegistered());

  // Success and failure inputs set in one change: the failure wins.
  A(ok)->SetValue(0);
  s->Start();
  Frame();
  // Written straight into the field so that the block is not told yet. The driver on the next line
  // then causes one change, during which the block finds both inputs set.
  A(seq.m_SuccessIn)->m_u8Value = 1;
  A(bad)->SetValue(1);
  EXPECT_TRUE(s->HasFailed());
  EXPECT_FALSE(s->HasSucceeded());
  EXPECT_EQ(A(seq.m_SuccessIn)->m_u8Value, 0);
  EXPECT_EQ(A(seq.m_FailureIn)->m_u8Value, 0);
  // A failure ends the sequence at once: no frame has run since, although its end delay is 0.5 s.
  EXPECT_FALSE(s->IsRegistered());
}

TEST_F(CircuitTest, LabelledSequencesGlyphsAndIndicesAcrossTheTree) {
  Net net;
  const BlockRefs root = net.Sequence({});
  SeqSpec labelled;
  labelled.m_i32Index = 0;
  labelled.m_i32Glyph = 0xC02;
  const BlockRefs l = net.Sequence(labelled, root.m_Block);
  net.Wire(root.m_Started, l.m_Start);
  ActionSpec spec;
  spec.m_i32Index = 0;
  spec.m_i32Glyph = 0xC03;
  spec.m_fWindow = 100.0f;
  const BlockRefs a = net.Child(l, spec);
  net.Wire(l.m_Started, a.m_Start);
  ASSERT_EQ(Load(net), 1);
  auto* r = Obj<CKInputBlockSequential>(root.m_Block);
  auto* ls = Obj<CKInputBlockSequential>(l.m_Block);
  auto* action = Obj<CKInputBlockAction>(a.m_Block);
  // The start runs down the wires to the action, and each level records what became current: the
  // root sees the labelled sequence and the action below it, while the labelled sequence counts
  // itself as its current labelled one.
  r->Start();
  EXPECT_EQ(r->m_pCurrentLabelled, ls);
  EXPECT_EQ(ls->m_pCurrentLabelled, ls);
  EXPECT_EQ(r->m_pCurrentAction, action);
  EXPECT_EQ(r->GetCurrentStep(), 0);
  std::uint16_t glyph = 63;
  EXPECT_EQ(r->GetCurrentGlyphBlock(&glyph), ls);
  EXPECT_EQ(glyph, 2 * (24 + 2));
  glyph = 63;
  // The sequence and its child action both have index 0. The search gives the sequence, so the
  // outer block wins over the child that shares its number.
  EXPECT_EQ(r->FindBlockByIndex(0, &glyph), ls);
  glyph = 63;
  EXPECT_EQ(r->FindBlockByIndex(5, &glyph), nullptr);
  EXPECT_EQ(glyph, 63);

  ls->SetGlyphId(0xC05, true);  // down to the children, then up through the parent's recount
  EXPECT_EQ(action->GetGlyphId(), 0xC05);
  EXPECT_EQ(r->GetGlyphId(), 0xC05);
  // Changing the index on the lowest block is carried up: the sequence and the root both answer 3
  // afterwards, and the next free index is one past it.
  action->SetIndex(3, true);
  EXPECT_EQ(ls->GetIndex(), 3);
  EXPECT_EQ(r->GetIndex(), 3);
  EXPECT_EQ(r->NextFreeIndex(0), 4);
  r->SetFirstPlayer(false);
  EXPECT_EQ(action->m_u8Player, 1);
  // Progress set on the root is stored in the sequence that is current below it, and the root
  // reads it back from there.
  r->SetProgress(0.5f);
  EXPECT_FLOAT_EQ(ls->m_fProgress, 0.5f);
  EXPECT_FLOAT_EQ(r->GetProgress(), 0.5f);
  r->Stop();
  EXPECT_EQ(r->GetCurrentGlyphBlock(&glyph), nullptr);
  EXPECT_FALSE(action->IsRegistered());
}

// ---- gates --------------------------------------------------------------------------------------------------------

TEST_F(CircuitTest, GatesComputeFromBothInputsOnlyWhenTold) {
  struct GateCase {
    std::uint32_t m_u32Class;
    const char* m_pOutputs;  // after A=1, B=1, A=0, B=0
  };
  // For example, AND becomes 1 when B joins A and falls when A does, which gives 0100; XOR is 1
  // whenever one input alone is set, which gives 1010.
  const GateCase cases[] = {
      {kAnd, "0100"}, {kNand, "1011"}, {kNor, "1011"}, {kOr, "1110"}, {kXor, "1010"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.m_u32Class);
    Net net;
    const Net::Gate gate = net.MakeGate(c.m_u32Class);
    const KwnObjectRef a = net.Driver({gate.m_A}), b = net.Driver({gate.m_B});
    KwnObjectRef in = kKwnNullRef;
    const KwnObjectRef counter = net.Counter(&in);
    net.Wire(gate.m_Out, in);
    ASSERT_EQ(Load(net), 1);
    // Loaded with both inputs 0 and the output 0: it keeps the loaded value until told.
    EXPECT_EQ(A(gate.m_Out)->m_u8Value, 0);
    std::string outputs;
    for (auto [driver, value] : {std::pair{a, 1}, {b, 1}, {a, 0}, {b, 0}}) {
      A(driver)->SetValue(static_cast<std::uint8_t>(value));
      outputs += static_cast<char>('0' + A(gate.m_Out)->m_u8Value);
    }
    EXPECT_EQ(outputs, c.m_pOutputs);
    std::size_t changes = 0;
    // Counts the changes from the loaded 0 onwards. 0100 has two, and 1011 has three because its
    // first digit already differs from the loaded value. The linked counter must have been told
    // exactly that often.
    for (std::size_t i = 0; i < outputs.size(); ++i) changes += outputs[i] != (i ? outputs[i - 1] : '0');
    EXPECT_EQ(Obj<LgCounter>(counter)->m_Told.size(), changes);  // the output tells only its changes
    m_pLoader->UnloadLevel();
  }
}

TEST_F(CircuitTest, AXorFedByItselfStopsAtTheDepthBound) {
  Net net;
  const Net::Gate gate = net.MakeGate(kXor);
  // With B at 1 the output becomes the opposite of A, and A is the output itself, so no value is
  // stable. Without a bound on the nesting SetValue would never return, so returning is all this
  // test asks for.
  net.Wire(gate.m_Out, gate.m_A);
  const KwnObjectRef b = net.Driver({gate.m_B});
  ASSERT_EQ(Load(net), 1);
  A(b)->SetValue(1);  // returns: each turn of the loop nests one level deeper, up to the bound
  A(b)->SetValue(0);
  SUCCEED();
}

// ---- service ------------------------------------------------------------------------------------------------------

TEST_F(CircuitTest, TheServiceHoldsRootsInLevelOrderAndFreezesWithTheClock) {
  Net net;
  const BlockRefs r0 = net.Action(Spec(kSingle, 0, 0.5f, 0, 0, 0));
  const BlockRefs r1 = net.Sequence({});
  net.m_Roots = {r0.m_Block, r1.m_Block};
  ASSERT_EQ(Load(net, 3.5f), 1);
  EXPECT_EQ(m_pInput->GetRootCount(), 2u);
  EXPECT_EQ(m_pInput->GetBlock(0), Obj<CKBlock>(r0.m_Block));
  EXPECT_EQ(m_pInput->GetBlock(1), Obj<CKBlock>(r1.m_Block));
  EXPECT_EQ(m_pInput->GetBlock(2), nullptr);
  // The level asks for 3.5 and the service answers 2, so a large scale is limited.
  EXPECT_FLOAT_EQ(m_pInput->GetIconScale(), 2.0f);
  EXPECT_EQ(m_pInput->m_u32UpdateKey, 121u);
  auto* action = Obj<CKInputBlockAction>(r0.m_Block);
  action->Start();
  Frame();
  for (int i = 0; i < 10; ++i) PausedFrame();  // paused: no timer moves
  EXPECT_EQ(action->m_fElapsed, kStep);
  EXPECT_TRUE(action->IsRegistered());
  // The window is 0.5 s. One frame before the pause and these two make 0.75 s, which passes it. If
  // the ten paused frames had counted, the block would have failed long before.
  Frame();
  Frame();
  EXPECT_TRUE(action->HasFailed());  // the window resumed where it stood
  // The sequence has no position child that was started, so it gives a pointer at the origin, not
  // a null one.
  const float* pointer = Obj<CKInputBlockSequential>(r1.m_Block)->GetPointerPosition();
  EXPECT_EQ(pointer[0], 0.0f);
  EXPECT_EQ(pointer[1], 0.0f);
}

// ---- level data that names the wrong things -----------------------------------------------------------------------

TEST_F(CircuitTest, BadCircuitsAreCutWhereTheyWouldLoop) {
  Net net;
  const Net::Gate gate = net.MakeGate(kAnd);
  const BlockRefs orphan = net.Action({}, gate.m_Block);  // a gate is no parent
  // P and Q are each other's parent and child.
  BlockRefs p, q;
  // Names the sequence that is reserved next: p gets index 0, so Ref(kSeq, 1) is q. The two end up
  // in each other's records as parent and as child.
  p = net.Sequence({}, Ref(kSeq, 1));
  q = net.Sequence({}, p.m_Block);  // the writer lists each under the other
  // An input anchor listing another input anchor.
  KwnObjectRef in = kKwnNullRef;
  net.Counter(&in);
  // Added by hand to one side, bypassing Wire. A link between two inputs is refused for having the
  // same class, so the list is expected to be empty after loading.
  net.m_Anchors[net.m_Slots[in]].m_Links.push_back(gate.m_A);
  // An anchor without an owner, and a block without anchors in its record.
  const KwnObjectRef ownerless = net.AnchorOf(true, kKwnNullRef);
  const KwnObjectRef driver = net.Driver({ownerless});
  // A gate whose two inputs and output are all null references, to check that it can be told of a
  // change and unlinked without anchors.
  const KwnObjectRef bare = net.Reserve(kOr, [] {
    return kwn::KwnBytes().U16(1).NullRef().NullRef().NullRef().NullRef().Take();
  });
  ASSERT_EQ(Load(net), 1);
  EXPECT_EQ(Obj<CKBlock>(orphan.m_Block)->m_pParent, nullptr);
  EXPECT_EQ(A(in)->GetLinkCount(), 0u);
  auto* ps = Obj<CKInputBlockSequential>(p.m_Block);
  auto* qs = Obj<CKInputBlockSequential>(q.m_Block);
  // One of the two parent links and one of the two child links are gone.
  EXPECT_TRUE(ps->m_pParent == nullptr || qs->m_pParent == nullptr);
  EXPECT_EQ(ps->GetChildCount() + qs->GetChildCount(), 1u);
  // These calls go up and down the tree. If the loader had kept both halves of the loop they would
  // not come to an end, so it is enough that they return.
  ps->Start();
  qs->Start();
  EXPECT_EQ(ps->NextFreeIndex(0), 0);
  ps->Stop();
  qs->Stop();
  A(driver)->SetValue(1);
  auto* gateless = Obj<CKLogicalBlock>(bare);
  gateless->OnInputChanged(1);
  gateless->UnlinkAnchors();
  Obj<CKBlock>(orphan.m_Block)->Start();
  Frame();
}

// ---- position blocks ----------------------------------------------------------------------------------------------

// A viewport with a 400 x 300 frame raster, in a window of that size; an input manager with a
// mouse when asked.
struct PositionTest : CircuitTest {
  // Puts a viewport of 400 x 300 and matching application parameters in place for the position
  // blocks. The previous pointers are saved because TearDown has to give them back. The window
  // handle is a made-up number, and the client size is registered for it so that no real window is
  // needed.
  void SetUp() override {
    CircuitTest::SetUp();
    m_Params.m_hWnd = reinterpret_cast<os::WindowHandle>(std::uintptr_t{0x5100});
    input::SetClientSize(m_Params.m_hWnd, 400, 300);
    m_pPreviousViewport = g_pYellowPages->m_pViewport;
    m_pViewport = std::make_unique<CKViewport>();
    m_FrameRaster.m_i32Width = 400;
    m_FrameRaster.m_i32Height = 300;
    m_pViewport->m_pFrameRaster = &m_FrameRaster;
    m_pPreviousParams = g_pYellowPages->m_pAppParams;
    g_pYellowPages->m_pAppParams = &m_Params;
    m_pPreviousInput = g_pYellowPages->m_pInput;
  }
  void TearDown() override {
    // The raster is a member of the fixture and is taken off the viewport before the viewport is
    // destroyed, so the viewport never holds it while going away.
    m_pViewport->m_pFrameRaster = nullptr;  // the fixture's
    m_pViewport.reset();
    g_pYellowPages->m_pViewport = m_pPreviousViewport;
    g_pYellowPages->m_pAppParams = m_pPreviousParams;
    g_pYellowPages->m_pInput = m_pPreviousInput;
    // The global pointer has been given back above, so nothing finds the manager while it shuts
    // down. Shutdown comes before the destruction, and both before the base fixture ends.
    if (m_pManager) m_pManager->Shutdown();
    m_pManager.reset();  // before the engine's memory goes
    input::ResetMouseForTest();
    CircuitTest::TearDown();
  }
  // An input manager with `mice` mouse records in the directory.
  CKInput* MakeInput(std::uint8_t mice) {
    // A test may ask for an input manager more than once; the old one is shut down before it is
    // replaced.
    if (m_pManager) m_pManager->Shutdown();
    m_pManager = std::make_unique<CKInput>();
    m_pManager->Init(&m_Params);
    kwn::InputConfig config;
    config.m_u8Mice = mice;
    EXPECT_EQ(playcore_test::LoadInputConfig(m_pManager.get(), config.Build()), 1);
    g_pYellowPages->m_pInput = m_pManager.get();
    return m_pManager.get();
  }
  // A root holding one position block; both started.
  template <class T>
  T* StartUnderRoot(std::uint32_t classId, float speed, std::uint8_t useMouse, CKInputBlockSequential** root) {
    Net net;
    const BlockRefs r = net.Sequence({});
    const BlockRefs p = net.Position(classId, r.m_Block, speed, useMouse);
    net.m_Roots = {r.m_Block};
    EXPECT_EQ(Load(net), 1);
    *root = Obj<CKInputBlockSequential>(r.m_Block);
    (*root)->Start();
    auto* block = Obj<T>(p.m_Block);
    EXPECT_EQ(block->m_afPosition[0], -1.0f) << "no position before the start";
    block->Start();
    return block;
  }
  // Hides the base Frame so that each frame can choose its step. The step stays set in the clock
  // afterwards.
  void Frame(float step) {
    m_Clock.SetStep(1, step);
    CircuitTest::Frame();
  }

  CKAppParams m_Params;
  CKAppParams* m_pPreviousParams = nullptr;
  CKInput* m_pPreviousInput = nullptr;
  std::unique_ptr<CKInput> m_pManager;
  GfxRaster m_FrameRaster{};
  std::unique_ptr<CKViewport> m_pViewport;
  CKViewport* m_pPreviousViewport = nullptr;
};

TEST_F(PositionTest, DirectionalMovementInPixelsInsideTheRaster) {
  CKInputBlockSequential* root = nullptr;
  auto* block = StartUnderRoot<PS2_CKInputBlockPosition>(kPs2Position, 2.0f, 0, &root);
  EXPECT_EQ(block->GetWidth(), 400.0f);
  EXPECT_EQ(block->GetHeight(), 300.0f);
  // Compares addresses, not values: the root hands out its position child's own array, so later
  // moves show through it without another call.
  EXPECT_EQ(root->GetPointerPosition(), block->GetPosition()) << "the root reads its position child";
  EXPECT_EQ(block->m_afPosition[0], 0.5f);
  EXPECT_EQ(block->m_afPosition[1], 0.5f);

  m_Game.Press({11});  // menu action 1: right
  // 255 x 0.02 x 2 is 10.2 pixels. From the middle, 200, that gives 210.2, stored as 210.2 / 400 =
  // 0.5255. The position is kept as a fraction of the raster, so the checks multiply it by the
  // size again.
  Frame(0.02f);
  EXPECT_NEAR(block->m_afPosition[0] * 400.0f, 200.0f + 10.2f, 1e-3f) << "255 x 0.02 s x speed 2";
  EXPECT_EQ(block->m_afPosition[1], 0.5f);
  m_Game.Press({12, 10});  // up and left
  Frame(0.02f);
  EXPECT_NEAR(block->m_afPosition[0] * 400.0f, 200.0f, 1e-3f);
  EXPECT_NEAR(block->m_afPosition[1] * 300.0f, 150.0f + 10.2f, 1e-3f);

  // The point stays inside [0, width] x [0, height].
  m_Game.Press({11, 12});
  // Each frame moves 255 x 0.1 x 2 = 51 pixels on each axis, so 40 frames go far past both 400 and
  // 300 and the point has to stop at the edge.
  for (int i = 0; i < 40; ++i) Frame(0.1f);
  EXPECT_EQ(block->m_afPosition[0], 1.0f);
  EXPECT_EQ(block->m_afPosition[1], 1.0f);
  m_Game.Press({10, 13});
  for (int i = 0; i < 40; ++i) Frame(0.1f);
  EXPECT_EQ(block->m_afPosition[0], 0.0f);
  EXPECT_EQ(block->m_afPosition[1], 0.0f);

  // From (-1, -1) the start point is the pixel (-1, -1), which the clamp brings to 0.
  block->m_afPosition[0] = block->m_afPosition[1] = -1.0f;
  m_Game.Press({});
  Frame(0.02f);
  EXPECT_EQ(block->m_afPosition[0], 0.0f);
  EXPECT_EQ(block->m_afPosition[1], 0.0f);

  block->Stop();
  EXPECT_EQ(block->m_afPosition[0], -1.0f);
  EXPECT_EQ(block->m_afPosition[1], -1.0f);
  EXPECT_EQ(root->GetPointerPosition()[0], 0.0f) << "a stopped child is no longer read";
}

TEST_F(PositionTest, WithoutARasterThePositionStays) {
  // Taken away before the block starts: the size reads 0 and the block leaves the position at the
  // middle, with no division by a width of 0.
  m_pViewport->m_pFrameRaster = nullptr;
  CKInputBlockSequential* root = nullptr;
  auto* block = StartUnderRoot<PS2_CKInputBlockPosition>(kPs2Position, 2.0f, 0, &root);
  EXPECT_EQ(block->GetWidth(), 0.0f);
  m_Game.Press({11});
  Frame(0.02f);
  EXPECT_EQ(block->m_afPosition[0], 0.5f);
}

TEST_F(PositionTest, AReversePositionBlockKeepsTheMiddle) {
  CKInputBlockSequential* root = nullptr;
  auto* block = StartUnderRoot<REV_CKInputBlockPosition>(kRevPosition, 0.0f, 0, &root);
  m_Game.Press({11, 12});
  for (int i = 0; i < 5; ++i) Frame(0.1f);
  EXPECT_EQ(root->GetPointerPosition(), block->GetPosition());
  EXPECT_EQ(root->GetPointerPosition()[0], 0.5f);
  EXPECT_EQ(root->GetPointerPosition()[1], 0.5f);
}

TEST_F(PositionTest, EveryAncestorRecordsTheChildThatStartedLast) {
  Net net;
  const BlockRefs r = net.Sequence({});
  const BlockRefs inner = net.Sequence({}, r.m_Block);
  const BlockRefs first = net.Position(kPs2Position, inner.m_Block, 1.0f, 0);
  const BlockRefs second = net.Position(kRevPosition, r.m_Block, 0.0f, 0);
  net.m_Roots = {r.m_Block};
  ASSERT_EQ(Load(net), 1);
  auto* root = Obj<CKInputBlockSequential>(r.m_Block);
  auto* middle = Obj<CKInputBlockSequential>(inner.m_Block);
  root->Start();
  middle->Start();
  Obj<CKBlock>(first.m_Block)->Start();
  EXPECT_EQ(root->GetCurrentPositionChild(), Obj<CKInputBlock>(first.m_Block));
  EXPECT_EQ(middle->GetCurrentPositionChild(), Obj<CKInputBlock>(first.m_Block));
  // The second block is a direct child of the root, so just the root's record changes. The inner
  // sequence is not its ancestor and keeps the first block.
  Obj<CKBlock>(second.m_Block)->Start();
  EXPECT_EQ(root->GetCurrentPositionChild(), Obj<CKInputBlock>(second.m_Block));
  EXPECT_EQ(middle->GetCurrentPositionChild(), Obj<CKInputBlock>(first.m_Block));

  for (TypeId id : {TypeId{26508}, TypeId{25100}, TypeId{25228}, TypeId{24780}, TypeId{12}})
    EXPECT_TRUE(Obj<CKBase>(first.m_Block)->IsKindOf(id)) << id;
  EXPECT_TRUE(Obj<CKBase>(second.m_Block)->IsKindOf(29196));
  EXPECT_EQ(WIN32_CKInputBlockPosition::kTypeId, 26316u);
}

TEST_F(PositionTest, TheWin32BlockFollowsTheMouseAndHidesItsPointer) {
  // The manager and its mouse are in place before the block starts; after Stop the block no longer
  // holds the mouse.
  CKMouseDevice* mouse = MakeInput(1)->GetMouse(0);
  CKInputBlockSequential* root = nullptr;
  StartUnderRoot<WIN32_CKInputBlockPosition>(kWin32Position, 2.0f, 1, &root);
  // Through the root, as the game's callers reach it.
  auto* block = static_cast<WIN32_CKInputBlockPosition*>(root->GetCurrentPositionChild());
  auto moveTo = [&](float x, float y) {
    mouse->m_fPointerX = x;
    mouse->m_fPointerY = y;
    Frame(0.02f);
  };
  m_Game.Press({11});  // actions do nothing while the mouse leads
  moveTo(0.25f, 0.75f);
  EXPECT_EQ(root->GetPointerPosition()[0], 0.25f);
  EXPECT_EQ(root->GetPointerPosition()[1], 0.75f);

  block->HidePointer();
  EXPECT_EQ(block->m_afPosition[0], -1.0f);
  // The position is already -1 here. Saving it again would lose the real point, and the pointer
  // could no longer tell whether the mouse had moved away from it.
  block->HidePointer();  // a second call keeps the first saved point
  EXPECT_EQ(block->m_afSaved[0], 0.25f);
  struct Step {
    float x, y;
    float expectedX;
    bool hidden;
  };
  // The saved point is (0.25, 0.75). The second step is 0.005 away on both axes and stays hidden.
  // The third is far away but outside the window, so it does not count as movement. The fourth
  // differs by 0.015 on one axis, which is enough, and returning to the saved point does not hide
  // the pointer again.
  const Step steps[] = {
      {0.25f, 0.75f, -1.0f, true},    // still where it was hidden
      {0.255f, 0.745f, -1.0f, true},  // within 0.01 on both axes
      {-1.0f, -1.0f, -1.0f, true},    // outside the window: nothing more
      {0.25f, 0.765f, 0.25f, false},  // more than 0.01 on one axis: shown
      {0.25f, 0.75f, 0.25f, false},   // and it stays shown
  };
  for (const Step& s : steps) {
    moveTo(s.x, s.y);
    EXPECT_EQ(block->m_afPosition[0], s.expectedX) << s.x << ", " << s.y;
    EXPECT_EQ(block->m_bHidden != 0, s.hidden) << s.x << ", " << s.y;
  }
  block->Stop();
  EXPECT_EQ(block->m_pMouse, nullptr);
}

TEST_F(PositionTest, TheWin32BlockWithoutAMouseMovesByTheActions) {
  struct Case {
    const char* what;
    int mice;  // -1: no input manager
    std::uint8_t useMouse;
  };
  const Case cases[] = {{"no input manager", -1, 1}, {"no mouse record", 0, 1}, {"use-mouse clear", 1, 0}};
  for (const Case& c : cases) {
    if (c.mice >= 0) {
      MakeInput(static_cast<std::uint8_t>(c.mice));
    } else {
      g_pYellowPages->m_pInput = nullptr;
    }
    // If the block read the mouse in spite of the clear use-mouse byte, x would be 0.9 x 400 = 360
    // and not the 210.2 that the action gives.
    if (m_pManager && m_pManager->GetMouse(0)) m_pManager->GetMouse(0)->m_fPointerX = 0.9f;
    CKInputBlockSequential* root = nullptr;
    auto* block = StartUnderRoot<WIN32_CKInputBlockPosition>(kWin32Position, 2.0f, c.useMouse, &root);
    m_Game.Press({11});
    Frame(0.02f);
    EXPECT_NEAR(block->m_afPosition[0] * 400.0f, 210.2f, 1e-3f) << c.what;
  }
}

TEST_F(PositionTest, ACutRecordFailsTheLoad) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  Net net;
  const BlockRefs r = net.Sequence({});
  // The record ends before the use-mouse byte. The load as a whole must fail, not go on with a
  // default for the missing byte.
  net.Position(kWin32Position, r.m_Block, 1.0f, 1, true);
  net.m_Roots = {r.m_Block};
  EXPECT_NE(Load(net), 1);
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

}  // namespace
}  // namespace lgtest
