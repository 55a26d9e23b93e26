// The particle sequencer: its record, its keys and steps, its placements.
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/particles_sequencer.h"
#include "gfx/world/particles/particle_advanced.h"
#include "tests/fx/particles/particles_fixture.h"

namespace fxtest {
namespace {

// One key of a step being written: time, range and each entry's action.
struct SeqKey {
  // Counted from the start of the step, in the clock's units; the key's jitter shifts it.
  float time;
  // The largest jitter either way: 0.5 lets the key move by up to 0.5 earlier or later, 0 keeps it
  // exact.
  float range;
};
// The looping byte is written as it is: 0 ends after the duration, 1 wraps, and 2 is used to test
// a value that does neither. Each list in `actions` needs one value per key, and there must be one
// list per entry of `nodes`, since Record() writes them without checking the lengths.
struct SeqStep {
  std::uint8_t looping;
  float duration;
  std::vector<SeqKey> keys;
  std::vector<CParticlesNodeFx*> nodes;             // one entry each (null: a null reference)
  std::vector<std::vector<std::uint32_t>> actions;  // [entry][key]
  float x = 0.0f;                                   // the step matrix's position
};

// An identity rotation with a translation, as four rows of four floats whose fourth column is 0
// throughout. It takes 64 bytes, a size the cut-record test counts on.
void SeqMatrix(kwn::KwnBytes& out, float x, float y, float z) {
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 0};
  out.Raw(rows, sizeof(rows));
}

class ParticlesSequencerTest : public ParticlesFxTest {
 protected:
  void SetUp() override {
    ParticlesFxTest::SetUp();
    // The root stands in as sector 0's root, the parent that nodes get when they are detached from
    // a carrier.
    m_pRoot = Make<CSGRootNode>();
    g_pYellowPages->m_pSector0Root = m_pRoot;
    SeedRandom(7);
  }
  void TearDown() override {
    // Cleared before the base class deletes the objects, so that the global never points to a
    // deleted root.
    g_pYellowPages->m_pSector0Root = nullptr;
    ParticlesFxTest::TearDown();
  }
  // Writes the counts of nodes and steps, the node references, then each step: looping byte,
  // duration, counts of keys and entries, the keys, the entries and the step's matrix. An entry is
  // a reference, one action per key and a matrix. The order is the format the loader reads, so a
  // change here must follow the loader.
  kwn::Bytes Record(const std::vector<CParticlesNodeFx*>& nodes, const std::vector<SeqStep>& steps) {
    kwn::KwnBytes out;
    out.U16(static_cast<std::uint16_t>(nodes.size())).U16(static_cast<std::uint16_t>(steps.size()));
    for (CParticlesNodeFx* node : nodes) out.Ref(m_Refs.Name(node));
    for (const SeqStep& step : steps) {
      out.U8(step.looping).F32(step.duration);
      out.U16(static_cast<std::uint16_t>(step.keys.size())).U16(static_cast<std::uint16_t>(step.nodes.size()));
      // The middle float of a key is a filler that no test here looks at.
      for (const SeqKey& key : step.keys) out.F32(key.time).F32(99.0f).F32(key.range);
      for (std::size_t e = 0; e < step.nodes.size(); ++e) {
        if (step.nodes[e] != nullptr)
          out.Ref(m_Refs.Name(step.nodes[e]));
        else
          out.NullRef();
        for (std::uint32_t action : step.actions[e]) out.U32(action);
        // The entry's index becomes its y, so a test can tell entries apart by position: the
        // second entry stands at y = 1.
        SeqMatrix(out, 0.0f, static_cast<float>(e), 0.0f);
      }
      SeqMatrix(out, step.x, 0.0f, 0.0f);
    }
    return out.Take();
  }
  CKParticlesSequencerCpnt* Sequencer(const std::vector<CParticlesNodeFx*>& nodes, const std::vector<SeqStep>& steps) {
    auto* seq = Make<CKParticlesSequencerCpnt>();
    EXPECT_EQ(LoadRecord(seq, Record(nodes, steps)), 1);
    return seq;
  }
  void Advance(CKParticlesSequencerCpnt* seq, float step) {
    m_Clock.Set(0.0f, step);
    seq->Advance(&m_Clock);
  }
  static bool Emitting(CParticlesNodeFx* node) { return (node->GetFlags() & kParticlesEmitting) != 0; }
  // A node counts as hidden when its frozen flag is set.
  static bool Hidden(CParticlesNodeFx* node) { return (node->GetFlags() & kSGFlagFrozen) != 0; }
  // Clears the emission switch so that the next key's action shows.
  static void Quiet(CParticlesNodeFx* node) { node->SetEmitting(false); }

  CSGRootNode* m_pRoot = nullptr;
};

TEST_F(ParticlesSequencerTest, RecordPlacesTheNodesAndDrawsTheJitter) {
  CParticlesNodeFx* a = Node(4, false);
  CParticlesNodeFx* b = Node(0, false);
  SeqStep step{1, 1.0f, {{0.2f, 0.0f}, {0.8f, 0.5f}}, {a, b}, {{1, 0}, {0, 2}}, 5.0f};
  CKParticlesSequencerCpnt* seq = Sequencer({a, b}, {step});
  EXPECT_EQ(seq->GetNodeCount(), 2);
  EXPECT_EQ(seq->GetStepCount(), 1);
  EXPECT_EQ(seq->GetCurrentStep(), -1);
  EXPECT_EQ(seq->GetFlags(), 0);
  ParticleSequenceStep* s = seq->GetStep(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_u16KeyCount, 2);
  EXPECT_EQ(s->m_Entries[1].m_Actions[1], 2u);
  // Both flags are set the wrong way round first, so that the checks below show PlayStep()
  // changing them.
  a->SetFrozen(true);
  a->SetEmitting(true);
  // The two draws are taken in advance and the seed is set again, so PlayStep() meets the same
  // numbers. The first key has range 0 and so no jitter, yet it still uses up r0; if it skipped
  // its draw, the second key would get r0 and the check on r1 would fail.
  SeedRandom(11);
  const float r0 = static_cast<float>(RandomInt());
  const float r1 = static_cast<float>(RandomInt());
  SeedRandom(11);
  seq->PlayStep(0);
  EXPECT_EQ(seq->GetCurrentStep(), 0);
  EXPECT_FALSE(Hidden(a)) << "a played node shows";
  EXPECT_FALSE(Emitting(a)) << "and waits for its key";
  EXPECT_EQ(Position(b).x, 5.0f) << "entry matrix, then the step matrix";
  EXPECT_EQ(Position(b).y, 1.0f);
  EXPECT_EQ(s->m_KeyJitters[0], 0.0f);
  // The draw maps 0 to +0.5 and 32767 to -0.5, the whole width of the key's range.
  EXPECT_FLOAT_EQ(s->m_KeyJitters[1], (1.0f - 2.0f * r1 / 32767.0f) * 0.5f) << "one draw per key, in order";
  (void)r0;
  // With one step the only valid index is 0, so index 1 is ignored and step 0 keeps playing.
  seq->PlayStep(1);
  EXPECT_EQ(seq->GetCurrentStep(), 0) << "past the step count: nothing";
  // Other modes read nothing but still clear the flags and the current step.
  kwn::KwnBytes other;
  other.U16(0).U16(0);
  EXPECT_EQ(LoadRecord(seq, other.Take(), nullptr, 1), 1);
  EXPECT_EQ(seq->GetCurrentStep(), -1);
  EXPECT_EQ(seq->GetStepCount(), 1) << "the steps stay";
}

TEST_F(ParticlesSequencerTest, CutOrOversizedRecordsFailBeforeAllocating) {
  CParticlesNodeFx* a = Node(0, false);
  const kwn::Bytes whole = Record({a}, {SeqStep{0, 1.0f, {{0.1f, 0.0f}}, {a}, {{1}}}});
  // The cuts fall inside the node count, inside the step count, a little further in, just before
  // the closing 64-byte step matrix, and one byte short of the end. A failed load must leave no
  // steps behind.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{9}, whole.size() - 64, whole.size() - 1}) {
    auto* seq = Make<CKParticlesSequencerCpnt>();
    kwn::Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(LoadRecord(seq, part), 0) << "cut at " << cut;
    EXPECT_EQ(seq->GetStepCount(), 0);
  }
  // Counts far beyond the record.
  for (auto [nodes, steps, keys, entries] : {std::tuple{0xFFFF, 1, 0, 0}, std::tuple{0, 0xFFFF, 0, 0},
                                              std::tuple{0, 1, 0xFFFF, 1}, std::tuple{0, 1, 1, 0xFFFF}}) {
    // Each record claims 0xFFFF of one thing but holds a single step head and two matrices, 141
    // bytes in all. 0xFFFF keys alone would need 12 x 65535 = 786420 bytes.
    kwn::KwnBytes out;
    out.U16(static_cast<std::uint16_t>(nodes)).U16(static_cast<std::uint16_t>(steps));
    out.U8(0).F32(1.0f).U16(static_cast<std::uint16_t>(keys)).U16(static_cast<std::uint16_t>(entries));
    SeqMatrix(out, 0, 0, 0);
    SeqMatrix(out, 0, 0, 0);
    auto* seq = Make<CKParticlesSequencerCpnt>();
    EXPECT_EQ(LoadRecord(seq, out.Take()), 0) << nodes << " " << steps << " " << keys << " " << entries;
    // Playing after a failed load must find no step and leave the current one at -1.
    seq->PlayStep(0);
    EXPECT_EQ(seq->GetCurrentStep(), -1);
  }
}

TEST_F(ParticlesSequencerTest, LoopingStepFiresEachKeyOncePerLoop) {
  CParticlesNodeFx* a = Node(0, false);
  CParticlesNodeFx* b = Node(0, false);
  // Node a acts only on the key at 0.2 and node b only on the one at 0.8, so each counter follows
  // one key.
  CKParticlesSequencerCpnt* seq = Sequencer({a, b}, {SeqStep{1, 1.0f, {{0.2f, 0.0f}, {0.8f, 0.0f}}, {a, b}, {{1, 0}, {0, 1}}}});
  seq->PlayStep(0);
  int firedA = 0, firedB = 0;
  bool wrappedBelowZero = false;
  // 30 frames of 0.1 make three loops of length 1. Keys are checked against the time before the
  // frame's step is added, so a fires at about frames 2, 12 and 22 and b at 8, 18 and 28.
  for (int frame = 0; frame < 30; ++frame) {
    Advance(seq, 0.1f);
    firedA += Emitting(a);
    firedB += Emitting(b);
    // The wrap comes in the frame that fires the last key: 0.8 - 1.0 = -0.2, and the frame's step
    // then brings it to -0.1. Waiting for the full duration would never give a negative time.
    if (Emitting(b)) wrappedBelowZero = seq->GetStepTime() < 0.0f;
    // Emission stays on once started, so it is switched off each frame; otherwise one firing would
    // be counted again in every later frame.
    Quiet(a);
    Quiet(b);
  }
  EXPECT_EQ(firedA, 3);
  EXPECT_EQ(firedB, 3);
  EXPECT_TRUE(wrappedBelowZero) << "after the last key the time drops by the duration";
  EXPECT_EQ(seq->GetCurrentStep(), 0);
  EXPECT_EQ(seq->GetFlags() & CKParticlesSequencerCpnt::kEnded, 0);
}

TEST_F(ParticlesSequencerTest, NonLoopingStepEndsPastItsDurationWithoutFiringThatFrame) {
  CParticlesNodeFx* a = Node(0, false);
  CParticlesNodeFx* b = Node(0, false);
  CKParticlesSequencerCpnt* seq =
      Sequencer({a, b}, {SeqStep{0, 0.5f, {{0.5f, 0.0f}, {0.6f, 0.0f}}, {a, b}, {{1, 0}, {0, 1}}}});
  seq->PlayStep(0);
  // Steps of 0.25 are exact in binary, so the comparisons with 0.5 and 0.75 are not blurred by
  // rounding.
  for (int frame = 0; frame < 3; ++frame) Advance(seq, 0.25f);  // checks at 0, 0.25, 0.5
  EXPECT_TRUE(Emitting(a)) << "a key at the duration fires";
  EXPECT_EQ(seq->GetCurrentStep(), 0) << "a time equal to the duration does not end the step";
  // The end is tested before the keys: at 0.75 the key at 0.6 is due as well, but the step is over
  // and b never starts.
  Advance(seq, 0.25f);  // 0.75 > 0.5
  EXPECT_FALSE(Emitting(b)) << "the key due in the ending frame is not fired";
  EXPECT_EQ(seq->GetCurrentStep(), -1);
  EXPECT_EQ(seq->GetPreviousStep(), 0);
  EXPECT_EQ(seq->GetStepTime(), 0.75f) << "the ending frame does not advance the time";
  EXPECT_NE(seq->GetFlags() & CKParticlesSequencerCpnt::kEnded, 0);
  EXPECT_TRUE(Hidden(a) && Hidden(b)) << "a step that runs out ends hard";
  EXPECT_FALSE(Emitting(a));
  Advance(seq, 0.25f);
  EXPECT_EQ(seq->GetStepTime(), 0.75f) << "an ended sequence stands still";
}

TEST_F(ParticlesSequencerTest, NegativeJitterFiresInTheFirstFrame) {
  CParticlesNodeFx* a = Node(0, false);
  CKParticlesSequencerCpnt* seq = Sequencer({a}, {SeqStep{0, 1.0f, {{0.1f, 0.2f}}, {a}, {{1}}}});
  seq->PlayStep(0);
  // Set after PlayStep(), which draws new jitters and would overwrite it. The key is now due at
  // 0.1 - 0.15 = -0.05, already past at the first check, which is made at time 0.
  seq->GetStep(0)->m_KeyJitters[0] = -0.15f;
  Advance(seq, 0.016f);
  EXPECT_TRUE(Emitting(a));
  EXPECT_EQ(seq->GetLastKey(), 0);
  // A positive one waits.
  seq->PlayStep(0);
  Quiet(a);
  // Due at 0.1 + 0.15 = 0.25, well after the first check.
  seq->GetStep(0)->m_KeyJitters[0] = 0.15f;
  Advance(seq, 0.016f);
  EXPECT_FALSE(Emitting(a));
}

TEST_F(ParticlesSequencerTest, OddLoopingBytesAndEmptyLoops) {
  CParticlesNodeFx* a = Node(0, false);
  // Looping byte 2: after its last key the step neither ends nor wraps.
  CKParticlesSequencerCpnt* odd = Sequencer({a}, {SeqStep{2, 0.2f, {{0.0f, 0.0f}}, {a}, {{1}}}});
  odd->PlayStep(0);
  int fired = 0;
  for (int frame = 0; frame < 20; ++frame) {
    Advance(odd, 0.1f);
    fired += Emitting(a);
    Quiet(a);
  }
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(odd->GetCurrentStep(), 0);
  // Twenty frames of 0.1 with nothing taken off. The tolerance covers the rounding of the repeated
  // sums.
  EXPECT_NEAR(odd->GetStepTime(), 2.0f, 1e-4f);
  // A looping step of length 0 wraps at most once a frame: its key fires twice, then the frame ends.
  CParticlesNodeFx* b = Node(0, false);
  // Wrapping by a duration of 0 takes nothing off the time, so the key is due again at once. The
  // limit of one wrap a frame is what lets Advance() return.
  CKParticlesSequencerCpnt* empty = Sequencer({b}, {SeqStep{1, 0.0f, {{0.0f, 0.0f}}, {b}, {{3}}}});
  empty->PlayStep(0);
  for (int frame = 0; frame < 3; ++frame) {
    Advance(empty, 0.1f);
    EXPECT_NE(b->GetFlags() & kParticlesOneShot, 0u) << "restart and emit";
    EXPECT_EQ(empty->GetCurrentStep(), 0);
  }
  EXPECT_EQ(empty->GetLastKey(), 0);
}

TEST_F(ParticlesSequencerTest, SoftEndKeepsParticlesAndStopHidesEveryNode) {
  CParticlesNodeFx* a = Node(4, false);
  CParticlesNodeFx* b = Node(0, false);
  CParticlesNodeFx* unused = Node(4, false);
  // The second step's entries end at the first entry without a node.
  CKParticlesSequencerCpnt* seq = Sequencer(
      {a, b, unused}, {SeqStep{1, 1.0f, {{0.0f, 0.0f}}, {a}, {{1}}}, SeqStep{1, 1.0f, {{0.0f, 0.0f}}, {nullptr, b}, {{0}, {1}}}});
  seq->PlayStep(0);
  Advance(seq, 0.1f);
  ASSERT_TRUE(Emitting(a));
  // Moves the point list on by hand, so that the reset to 0 done by the change of step can be
  // seen.
  a->GetPointList()->m_i32NextPoint = 3;
  seq->PlayStep(1);
  EXPECT_FALSE(Hidden(a)) << "a soft end is not flushed: its particles die out";
  EXPECT_FALSE(Emitting(a));
  EXPECT_EQ(a->GetPointList()->m_i32NextPoint, 0);
  EXPECT_EQ(seq->GetPreviousStep(), 0);
  EXPECT_EQ(seq->GetCurrentStep(), 1);
  Advance(seq, 0.1f);
  EXPECT_FALSE(Emitting(b)) << "keys stop at the first entry without a node";
  // Stop reaches every node of the component, also those no step plays now.
  unused->SetEmitting(true);
  unused->GetPointList()->m_i32NextPoint = 2;
  seq->Stop();
  for (CParticlesNodeFx* node : {a, b, unused}) {
    EXPECT_TRUE(Hidden(node));
    EXPECT_FALSE(Emitting(node));
  }
  EXPECT_EQ(unused->GetPointList()->m_i32NextPoint, 0);
  EXPECT_EQ(seq->GetCurrentStep(), -1);
  // Unlike a step that runs out or is replaced, Stop() forgets the previous step too and sets the
  // time back to 0.
  EXPECT_EQ(seq->GetPreviousStep(), -1);
  EXPECT_EQ(seq->GetStepTime(), 0.0f);
}

TEST_F(ParticlesSequencerTest, PlaceAttachDetachAndTheOwnersDeactivation) {
  CParticlesNodeFx* a = Node(0, false);
  CKParticlesSequencerCpnt* seq = Sequencer({a}, {SeqStep{1, 1.0f, {{0.0f, 0.0f}}, {a}, {{1}}}});
  CKMatrix place;
  MatrixSetIdentity(&place);
  const CKVector3 at(3.0f, 4.0f, 5.0f);
  SetMatrixPos(&place, &at);
  seq->PlaceAt(&place);
  EXPECT_EQ(seq->GetFlags(), 0) << "nothing without a current step";
  seq->PlayStep(0);
  seq->PlaceAt(&place);
  // Compared as a whole value, here and below, so these checks also show that placing and
  // attaching clear each other's flag.
  EXPECT_EQ(seq->GetFlags(), CKParticlesSequencerCpnt::kPlaced);
  EXPECT_EQ(Position(a).x, 3.0f);
  EXPECT_EQ(Position(a).y, 4.0f) << "the entry matrix (y 0) followed by the place";
  auto* carrier = Make<CSGBranch>();
  // A null carrier is accepted and leaves the node without a parent.
  seq->AttachTo(nullptr);
  EXPECT_EQ(a->GetParent(), nullptr);
  seq->AttachTo(carrier);
  EXPECT_EQ(a->GetParent(), carrier);
  EXPECT_EQ(seq->GetFlags(), CKParticlesSequencerCpnt::kAttached);
  EXPECT_EQ(Position(a).x, 0.0f) << "attached nodes keep only their entry matrix";
  // The carrier hangs under no sector: its owner is not the deactivated one.
  seq->OnOwnerDeactivated(3);
  EXPECT_EQ(seq->GetCurrentStep(), 0);
  seq->PlaceAt(&place);
  EXPECT_EQ(a->GetParent(), m_pRoot) << "placing detaches to the holder's root (sector 0 without a hook)";
  EXPECT_EQ(seq->GetFlags(), CKParticlesSequencerCpnt::kPlaced);
  // Sector 0 is where the node now hangs, but the sequence is placed and not attached, so it keeps
  // playing.
  seq->OnOwnerDeactivated(0);
  EXPECT_EQ(seq->GetCurrentStep(), 0) << "only attached sequences end with their owner";
  seq->AttachTo(carrier);
  // Attached again first, so that both the move back to the root and the clearing of the attached
  // flag come from EndStep().
  seq->EndStep(false);
  EXPECT_EQ(a->GetParent(), m_pRoot) << "ending a step detaches it";
  EXPECT_EQ(seq->GetFlags(), CKParticlesSequencerCpnt::kEnded);
}

}  // namespace
}  // namespace fxtest
