/*
 * Writes a Traits value out in the byte order a character's Load reads, then loads, starts and
 * activates the character and steps it with a clock the test controls. Objects a record refers to
 * are entered in m_Refs while the record is written, and Load resolves them through that same
 * list. Make runs the whole sequence, and Run feeds frames of a fixed length to Update. Nodes,
 * characters, the path and its stops belong to the fixture, while volumes, sounds and bonus data
 * given through Traits stay with the test.
 */
#pragma once
// Movable characters loaded from records built here, on scene nodes of the
// graphics engine's frames, references resolved through a list (the reference
// word is the index).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/character/hk_movable_character.h"
#include "game/character/path_step.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace chartest {

using Refs = playcore_test::ListRefs;

class StepClock : public CKClock {
 public:
  StepClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  // Sets the step of channel 0 and leaves the other channels at the constructor's zero. The value
  // holds until the next call.
  void SetStep(float step) { m_afStep[0] = step; }
};

// What a test sets of a character's record; the rest are zero or null.
struct Traits {
  std::uint8_t zoneMode = 0;
  std::uint32_t behaviour = 0;
  float tuning[CKHkMovableCharacter::kTuningCount] = {};
  CKVector3 zoneMin{-10.0f, 0.0f, -10.0f};
  CKVector3 zoneMax{10.0f, 5.0f, 10.0f};
  CKVector3 startDirection{0.0f, 0.0f, 1.0f};
  std::vector<CKBase*> threats;
  CKBase* sounds = nullptr;
  CKBase* volume = nullptr;
  CKBase* shadowNode = nullptr;
  CKBase* path = nullptr;
  CKBase* stops = nullptr;
  CKBase* bonus = nullptr;
  // A test that leaves the scale alone loads a character of scale 1 rather than 0.
  Traits() { tuning[CKHkMovableCharacter::kScale] = 1.0f; }
  Traits& Set(CKHkMovableCharacter::Tuning t, float v) {
    tuning[t] = v;
    return *this;
  }
};

struct CharacterFixture : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    SeedRandom(7);
  }
  void TearDown() override {
    // Characters go before the nodes they point to, and both go before the graphics scope the
    // nodes were made in.
    m_Characters.clear();
    m_Nodes.clear();
    m_pGfx.reset();
    // The hero query is global, so one set by a test would otherwise stay in force for the tests
    // after it.
    SetCharacterHeroQuery(nullptr);
  }

  template <class Node = CSGBranch>
  Node* NewNode(const CKVector3& at = {0.0f, 0.0f, 0.0f}) {
    auto owned = std::make_unique<Node>();
    Node* node = owned.get();
    m_Nodes.push_back(std::move(owned));
    // Starting from the node's own matrix keeps its default axes, so the position alone changes.
    CKMatrix m = *node->GetModellingMatrix();
    SetMatrixPos(&m, &at);
    node->SetMatrix(&m);
    return node;
  }

  // Order and widths must match what Load reads. ShortRecordsFailTheirLoad computes a byte offset
  // from this layout, so a field added before the threat count has to be added there too.
  kwn::Bytes Record(const Traits& s, CSGBranch* node) {
    Refs& r = m_Refs;
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef().NullRef().NullRef().Ref(r.Name(node));  // hook base
    out.U8(s.zoneMode).U32(s.behaviour);
    for (int i = 0; i < 6; ++i) out.F32(0.0f);  // probe points
    out.F32(s.startDirection.x).F32(s.startDirection.y).F32(s.startDirection.z);
    for (float v : s.tuning) out.F32(v);
    out.NullRef().Ref(r.Name(s.sounds)).Ref(r.Name(s.volume)).Ref(r.Name(s.shadowNode));
    out.F32(s.zoneMin.x).F32(s.zoneMin.y).F32(s.zoneMin.z).F32(s.zoneMax.x).F32(s.zoneMax.y).F32(s.zoneMax.z);
    out.U16(static_cast<std::uint16_t>(s.threats.size()));
    for (CKBase* t : s.threats) out.Ref(r.Name(t));
    out.Ref(r.Name(s.path)).Ref(r.Name(s.stops)).NullRef();
    out.U32(0).U32(0).U32(0);  // three empty event lists
    out.F32(0.0f);             // the path finder: reach threshold, mover, flags
    out.U32(0x407).F32(0.5f).F32(0.2f).F32(1.0f).U32(0);
    out.NullRef().Ref(r.Name(s.bonus)).NullRef();
    return out.Take();
  }

  std::int32_t Load(CKObject& object, const kwn::Bytes& bytes) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(bytes, &m_Refs));
    return object.Load(&in.m_Stream, kModeLevel);
  }

  // A loaded, activated character on a node at `at` (or on `node`, which the
  // test keeps), of the given class.
  template <class Character = CKHkMovableCharacter>
  Character* Make(const Traits& s, const CKVector3& at = {0.0f, 0.0f, 0.0f}, CSGBranch* node = nullptr) {
    auto owned = std::make_unique<Character>();
    Character* c = owned.get();
    m_Characters.push_back(std::move(owned));
    // `at` places a new node; when the test passes its own node, `at` is ignored.
    if (!node) node = NewNode(at);
    EXPECT_EQ(Load(*c, Record(s, node)), 1);
    EXPECT_EQ(c->AfterLoad(kModeLevel), 1);
    c->OnStart();
    c->Activate();
    return c;
  }

  // At the default step, 50 frames make one second.
  void Run(CKHkMovableCharacter* c, int frames, float dt = 0.02f) {
    m_Clock.SetStep(dt);
    for (int i = 0; i < frames; ++i) c->Update(&m_Clock);
  }

  // A straight path of length `length` along +x with the given stops.
  CKFlaggedPath* StraightPath(float length) {
    // The new line and path replace the ones held before, so a character made on an earlier path
    // must not be run after this call.
    m_pLine = std::make_unique<CKLine>();
    kwn::KwnBytes line;
    line.U8(1).F32(length).F32(0).F32(0).F32(0).F32(length).F32(0).F32(0).F32(length);
    Refs none;
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(line.Take(), &none));
    EXPECT_EQ(m_pLine->Load(&in.m_Stream, kModeLevel), 1);
    m_pPath = std::make_unique<CKFlaggedPath>();
    kwn::KwnBytes path;
    path.Ref(0).U32(0).F32(0.0f).U32(0);
    Refs curve;
    // The path gets a list of its own, so its reference 0 is the line whatever m_Refs already
    // holds.
    curve.m_Objects.push_back(m_pLine.get());
    playcore_test::ByteStream pin;
    EXPECT_TRUE(pin.Open(path.Take(), &curve));
    EXPECT_EQ(m_pPath->Load(&pin.m_Stream, kModeLevel), 1);
    return m_pPath.get();
  }

  CKPathStepCpnt* Stops(const std::vector<float>& values) {
    m_pStops = std::make_unique<CKPathStepCpnt>();
    kwn::KwnBytes out;
    // A 32-bit count comes first, then the stops as distances along the path.
    out.U32(static_cast<std::uint32_t>(values.size()));
    for (float v : values) out.F32(v);
    EXPECT_EQ(Load(*m_pStops, out.Take()), 1);
    return m_pStops.get();
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  Refs m_Refs;
  StepClock m_Clock;
  std::vector<std::unique_ptr<CSGBranch>> m_Nodes;
  std::vector<std::unique_ptr<CKHkMovableCharacter>> m_Characters;
  std::unique_ptr<CKLine> m_pLine;
  std::unique_ptr<CKFlaggedPath> m_pPath;
  std::unique_ptr<CKPathStepCpnt> m_pStops;
};

}  // namespace chartest
