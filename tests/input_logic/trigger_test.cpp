// Triggers, domains, the synchro and the trigger service through the real
// loader: when fired events are evaluated (before and after the service's
// update, sticky, paused, shared entries), the domain cases and the start,
// restart and level-end passes, action parameters, the level's synchro calls,
// and level data that names the wrong things.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "core/objects/class_registry.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "tests/input_logic/logic_fixture.h"

namespace lgtest {
namespace {

constexpr std::uint32_t kDomainActive = 1, kDomainInitial = 2, kDomainStopFirst = 4;

using TriggerTest = LogicFixture;

std::vector<std::uint16_t> MessageIds() {
  std::vector<std::uint16_t> ids;
  for (const Message& m : Messages()) ids.push_back(m.m_u16Id);
  return ids;
}

// Builds "a trigger with a condition that always holds": b(1) == b(1).
KwnObjectRef AlwaysTrue(LogicLevel& data) {
  const KwnObjectRef one = data.Add(kCompared, ConstantRecord(0, 0, 1));
  return data.Add(kComparator, ComparatorRecord(4, one, one));
}

// Event timing. Trigger t0 reads non-sticky event e0 (listed by owners o0 and
// o1); t1 reads sticky e1 together with probe "gate" (owner o2); t2 reads
// non-sticky e2 and never holds (owner o3); o4's list is empty.
struct EventScene {
  void Build(LogicLevel& data) {
    const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
    const KwnObjectRef gate = data.Add(kProbe, kwn::KwnBytes().I32(1).Take());
    const KwnObjectRef one = data.Add(kCompared, ConstantRecord(0, 0, 1));
    const KwnObjectRef zero = data.Add(kCompared, ConstantRecord(0, 0, 0));
    const KwnObjectRef e0 = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), false));
    const KwnObjectRef e1 = data.Add(kCompared, EventRecord(Ref(kTrigger, 1), true));
    const KwnObjectRef e2 = data.Add(kCompared, EventRecord(Ref(kTrigger, 2), false));
    const KwnObjectRef gateValue = data.Add(kCompared, BoundRecord(0, gate, 0, 10));
    const KwnObjectRef c0 = data.Add(kComparator, ComparatorRecord(4, e0, one));
    const KwnObjectRef c1 = data.Add(kComparator, ComparatorRecord(4, e1, one));
    const KwnObjectRef c1g = data.Add(kComparator, ComparatorRecord(4, gateValue, one));
    const KwnObjectRef c2 = data.Add(kComparator, ComparatorRecord(4, e2, one));
    const KwnObjectRef c2f = data.Add(kComparator, ComparatorRecord(4, zero, one));
    const KwnObjectRef all1 = data.Add(kCombiner, CombinerRecord(0, {c1, c1g}));
    const KwnObjectRef all2 = data.Add(kCombiner, CombinerRecord(0, {c2, c2f}));
    data.Add(kTrigger, TriggerRecord({}, c0, {{probe, 0x100, 1, 7}}, false));
    data.Add(kTrigger, TriggerRecord({}, all1, {{probe, 0x101, 1, 7}}, false));
    data.Add(kTrigger, TriggerRecord({}, all2, {{probe, 0x102, 1, 7}}, false));
    data.Add(kOwner, ListRecord({e0}));
    data.Add(kOwner, ListRecord({e0}));
    data.Add(kOwner, ListRecord({e1}));
    data.Add(kOwner, ListRecord({e2}));
    data.Add(kOwner, ListRecord({}));
    const KwnObjectRef root = data.Add(
        kDomain, DomainRecord(kDomainActive | kDomainInitial, {}, {Ref(kTrigger, 0), Ref(kTrigger, 1), Ref(kTrigger, 2)}));
    data.Service(root, 3, 4);
  }
};

TEST_F(TriggerTest, FiredEventsAreEvaluatedAtTheNextRunningPassAndClearedAfterIt) {
  LogicLevel data;
  EventScene().Build(data);
  ASSERT_EQ(Load(data.Build()), 1);
  auto owner = [&](std::uint32_t i) { return Get<LgOwner>(kOwner, i); };
  auto* e0 = Get<CKComparedData>(kCompared, 2);
  auto* e1 = Get<CKComparedData>(kCompared, 3);
  auto* e2 = Get<CKComparedData>(kCompared, 4);
  auto* t0 = Get<CKTrigger>(kTrigger, 0);
  auto* t1 = Get<CKTrigger>(kTrigger, 1);
  EXPECT_EQ(m_pService->GetReferencesUsed(), 4u);
  EXPECT_FALSE(e1->IsFired()) << "the stored fired bit is cleared after load";
  EXPECT_TRUE(e1->IsSticky());

  // Fired before the service's update: evaluated in that update, then cleared.
  owner(0)->m_Events.Fire(owner(0));
  EXPECT_TRUE(e0->IsFired());
  EXPECT_EQ(t0->m_u8Marked, 1);
  EXPECT_EQ(m_pService->GetPendingCount(), 1u);
  Pass();
  EXPECT_EQ(MessageIds(), std::vector<std::uint16_t>{0x100});
  EXPECT_EQ(Messages()[0].m_i32Word, 7);
  EXPECT_FALSE(e0->IsFired());
  EXPECT_EQ(t0->m_u8Marked, 0);
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);

  // Fired after it (this frame's pass is over): nothing until the next pass.
  owner(0)->m_Events.Fire(owner(0));
  EXPECT_EQ(Messages().size(), 1u);
  // A paused frame neither evaluates nor clears.
  Pass(3);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(e0->IsFired());
  EXPECT_EQ(m_pService->GetPendingCount(), 1u);
  // Two owners sharing the entry: pushed twice, the trigger fires once.
  owner(1)->m_Events.Fire(owner(1));
  EXPECT_EQ(m_pService->GetPendingCount(), 2u);
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x100, 0x100}));
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);

  // A non-sticky event is cleared at the end of the pass whether its trigger fired or not.
  owner(3)->m_Events.Fire(owner(3));
  Pass();
  EXPECT_FALSE(e2->IsFired());
  EXPECT_EQ(Messages().size(), 2u);

  // Sticky: no pending node; it stays fired until its trigger fires.
  Get<LgProbe>(kProbe, 1)->m_i32Value = 0;  // the gate holds t1 back
  owner(2)->m_Events.Fire(owner(2));
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);
  EXPECT_EQ(t1->m_u8Marked, 1);
  Pass();
  EXPECT_TRUE(e1->IsFired());
  EXPECT_EQ(Messages().size(), 2u);
  Get<CKTriggerDomain>(kDomain, 0)->ActivateTree();
  EXPECT_TRUE(e1->IsFired()) << "an activation pass leaves a sticky event set";
  Get<LgProbe>(kProbe, 1)->m_i32Value = 1;
  owner(2)->m_Events.Fire(owner(2));
  Pass();
  EXPECT_EQ(MessageIds().back(), 0x101);
  EXPECT_FALSE(e1->IsFired()) << "the trigger that read it fired";
  // ... or until a restart pass.
  Get<LgProbe>(kProbe, 1)->m_i32Value = 0;
  owner(2)->m_Events.Fire(owner(2));
  m_pService->OnRestart();
  EXPECT_FALSE(e1->IsFired());

  // An empty list read one word and fires nothing.
  EXPECT_EQ(owner(4)->m_Events.GetCount(), 0u);
  owner(4)->m_Events.Fire(owner(4));
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);
}

// The domain cases, in one tree under an active root (root trigger 0x10):
//   C  active, every-frame trigger 0x11
//   X  inactive, trigger 0x20 marked by owner 0
//   S  active, stop after the first firing; triggers 0x30, 0x31 marked by owner 1
//   K  active; every-frame trigger 0x40 that also deactivates K, then every-frame 0x41
//   Q  inactive, with an active child whose every-frame trigger sends 0x50
TEST_F(TriggerTest, DomainCases) {
  LogicLevel data;
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  const KwnObjectRef yes = AlwaysTrue(data);
  auto trigger = [&](std::uint16_t id, bool everyFrame, std::vector<Action> more = {}) {
    more.push_back({probe, id, 0, 0});
    return data.Add(kTrigger, TriggerRecord({}, yes, more, everyFrame));
  };
  const KwnObjectRef tr = trigger(0x10, true), tc = trigger(0x11, true);
  // x's trigger reads its event but holds without it.
  const KwnObjectRef ex = data.Add(kCompared, EventRecord(Ref(kTrigger, 2), false));
  const KwnObjectRef exHolds = data.Add(kComparator, ComparatorRecord(4, ex, ex));
  const KwnObjectRef tx = data.Add(
      kTrigger, TriggerRecord({}, data.Add(kCombiner, CombinerRecord(2, {exHolds, AlwaysTrue(data)})),
                              {{probe, 0x20, 0, 0}}, false));
  const KwnObjectRef s1 = trigger(0x30, false), s2 = trigger(0x31, false);
  const KwnObjectRef k1 = trigger(0x40, true, {{Ref(kDomain, 4), 0x2201, 0, 0}}), k2 = trigger(0x41, true);
  const KwnObjectRef q1 = trigger(0x50, true);
  const KwnObjectRef es1 = data.Add(kCompared, EventRecord(s1, false));
  const KwnObjectRef es2 = data.Add(kCompared, EventRecord(s2, false));
  data.Add(kOwner, ListRecord({ex}));
  data.Add(kOwner, ListRecord({es1, es2}));
  const std::uint32_t on = kDomainActive | kDomainInitial;
  data.Add(kDomain, DomainRecord(on, {Ref(kDomain, 1), Ref(kDomain, 2), Ref(kDomain, 3), Ref(kDomain, 4),
                                      Ref(kDomain, 5)},
                                 {tr}));
  data.Add(kDomain, DomainRecord(on, {}, {tc}));
  data.Add(kDomain, DomainRecord(0, {}, {tx}));
  data.Add(kDomain, DomainRecord(on | kDomainStopFirst, {}, {s1, s2}));
  data.Add(kDomain, DomainRecord(on, {}, {k1, k2}));
  data.Add(kDomain, DomainRecord(0, {Ref(kDomain, 6)}, {}));
  data.Add(kDomain, DomainRecord(on, {}, {q1}));
  data.Service(Ref(kDomain, 0), 9, 3);
  ASSERT_EQ(Load(data.Build()), 1);
  auto* x = Get<CKTriggerDomain>(kDomain, 2);
  auto* k = Get<CKTriggerDomain>(kDomain, 4);

  // Children before the parent's triggers; K's pass ends although its first
  // trigger switched it off; Q hides its active child.
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x40, 0x41, 0x10}));
  EXPECT_FALSE(k->IsActive());
  Messages().clear();
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x10})) << "K is no longer evaluated";

  // A marked trigger of an inactive domain waits, marked, for the domain.
  Get<LgOwner>(kOwner, 0)->m_Events.Fire(nullptr);
  Messages().clear();
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x10}));
  EXPECT_EQ(Get<CKTrigger>(kTrigger, KwnRefIndex(tx))->m_u8Marked, 1);
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgActivate, nullptr), 0);
  Messages().clear();
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x20, 0x10}));

  // Stop after the first firing: the second marked trigger keeps its mark for the next pass.
  Get<LgOwner>(kOwner, 1)->m_Events.Fire(nullptr);
  Messages().clear();
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x30, 0x10}));
  EXPECT_EQ(Get<CKTrigger>(kTrigger, KwnRefIndex(s2))->m_u8Marked, 1);
  Messages().clear();
  Pass();
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{0x11, 0x31, 0x10}));

  // 0x2200 to an active domain changes nothing (no activation pass clears the
  // event); 0x2202 twice returns it to its state through both passes.
  auto* eventX = Get<CKComparedData>(kCompared, KwnRefIndex(ex));
  eventX->m_u32Argument |= CKComparedData::kEventFired;
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgActivate, nullptr), 0);
  EXPECT_TRUE(eventX->IsFired());
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgToggle, nullptr), 0);
  EXPECT_FALSE(x->IsActive());
  EXPECT_TRUE(eventX->IsFired()) << "the deactivation pass clears nothing";
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgToggle, nullptr), 0);
  EXPECT_TRUE(x->IsActive());
  EXPECT_FALSE(eventX->IsFired()) << "the activation pass clears non-sticky events";
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgDeactivate, nullptr), 0);
  EXPECT_EQ(x->HandleMessage(CKTriggerDomain::kMsgDeactivate, nullptr), 0);
  EXPECT_FALSE(x->IsActive());
  EXPECT_EQ(x->HandleMessage(0x2203, nullptr), 1);

  // Value id 1 reads the active bit.
  CKBindRequest request(CKTriggerDomain::kConditionActive);
  EXPECT_EQ(x->BindCondition(&request, 1), 1);
  ASSERT_EQ(x->BindCondition(&request, 0), 0);
  EXPECT_FALSE(request.Evaluate());
  x->HandleMessage(CKTriggerDomain::kMsgActivate, nullptr);
  EXPECT_TRUE(request.Evaluate());
}

// Start, restart and level-end passes. W: initially active, inactive now, with
// a controller; V: active now, not initially, without one. The root's trigger
// reads a sticky and a non-sticky event.
TEST_F(TriggerTest, StartRestartAndLevelEndPasses) {
  LogicLevel data;
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  const KwnObjectRef sticky = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), true));
  const KwnObjectRef plain = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), false));
  data.Add(kTrigger, TriggerRecord({}, data.Add(kComparator, ComparatorRecord(4, sticky, plain)), {}, false));
  data.Add(kOwner, ListRecord({sticky, plain}));
  data.Add(kDomain, DomainRecord(kDomainInitial, {Ref(kDomain, 1), Ref(kDomain, 2)}, {Ref(kTrigger, 0)}));
  data.Add(kDomain, DomainRecord(kDomainInitial, {}, {}, probe));
  data.Add(kDomain, DomainRecord(kDomainActive, {}, {}));
  data.Service(Ref(kDomain, 0), 0, 2);
  ASSERT_EQ(Load(data.Build()), 1);
  auto* root = Get<CKTriggerDomain>(kDomain, 0);
  auto* w = Get<CKTriggerDomain>(kDomain, 1);
  auto* v = Get<CKTriggerDomain>(kDomain, 2);
  auto* s = Get<CKComparedData>(kCompared, 0);
  auto* n = Get<CKComparedData>(kCompared, 1);
  auto fire = [&] { Get<LgOwner>(kOwner, 0)->m_Events.Fire(nullptr); };

  fire();
  m_pService->OnStart();
  EXPECT_TRUE(root->IsActive());
  EXPECT_FALSE(w->IsActive()) << "a controlled domain keeps its activity";
  EXPECT_FALSE(v->IsActive());
  EXPECT_FALSE(s->IsFired());
  EXPECT_FALSE(n->IsFired());
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);

  fire();
  v->HandleMessage(CKTriggerDomain::kMsgActivate, nullptr);
  m_pService->OnRestart();
  EXPECT_TRUE(v->IsActive()) << "activity is unchanged";
  EXPECT_FALSE(s->IsFired());
  EXPECT_FALSE(n->IsFired());
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);

  fire();
  EXPECT_TRUE(m_pService->OnStop());
  EXPECT_TRUE(w->IsActive()) << "the reset pass does not look at controllers";
  EXPECT_FALSE(v->IsActive());
  EXPECT_TRUE(root->IsActive());
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);
}

TEST_F(TriggerTest, ActionParametersReachTheReceiverAsTheRecordStoredThem) {
  LogicLevel data;
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  data.Add(kTrigger, TriggerRecord({}, AlwaysTrue(data),
                                   {{probe, 1, 0, 5},
                                    {probe, 2, 1, static_cast<std::uint32_t>(-3)},
                                    {probe, 3, 2, std::bit_cast<std::uint32_t>(2.5f)},
                                    {probe, 4, 3, probe},
                                    {kKwnNullRef, 5, 1, 1},
                                    {probe, 6, 9, 0}},
                                   true));
  data.Add(kTrigger, TriggerRecord({}, kKwnNullRef, {{probe, 7, 1, 1}}, true));  // no condition: never holds
  data.Add(kDomain, DomainRecord(kDomainActive, {}, {Ref(kTrigger, 0), Ref(kTrigger, 1)}));
  data.Service(Ref(kDomain, 0), 7, 0);
  ASSERT_EQ(Load(data.Build()), 1);
  EXPECT_EQ(m_pService->GetActionsUsed(), 7u);
  Pass();
  ASSERT_EQ(MessageIds(), (std::vector<std::uint16_t>{1, 2, 3, 4, 6})) << "a null target is skipped";
  EXPECT_EQ(static_cast<std::uint32_t>(Messages()[0].m_i32Word), 0x05050505u);
  EXPECT_EQ(Messages()[1].m_i32Word, -3);
  EXPECT_EQ(std::bit_cast<float>(Messages()[2].m_i32Word), 2.5f);
  EXPECT_EQ(Messages()[3].m_pObject, At(kFamilyLogic, kProbe, 0));
  EXPECT_EQ(Messages()[4].m_pObject, nullptr) << "an unknown parameter type reads nothing";
}

TEST_F(TriggerTest, SynchroSwitchesItsDomainsAndSavesWhatItLoaded) {
  LogicLevel data;
  const KwnObjectRef plain = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), false));
  data.Add(kTrigger, TriggerRecord({}, data.Add(kComparator, ComparatorRecord(4, plain, plain)), {}, false));
  data.Add(kDomain, DomainRecord(0, {}, {Ref(kTrigger, 0)}));
  data.Add(kDomain, DomainRecord(0, {}, {}));
  const kwn::Bytes record = kwn::KwnBytes()
                                .U32(2)
                                .U32(2).Ref(Ref(kDomain, 0)).Ref(Ref(kDomain, 1)).U32(7)
                                .U32(1).Ref(Ref(kDomain, 1)).U32(3)
                                .Ref(Ref(kDomain, 0))
                                .Take();
  data.Add(kSynchro, record);
  data.Service(kKwnNullRef, 0, 0);
  ASSERT_EQ(Load(data.Build()), 1);
  auto* synchro = Get<CKTriggerSynchro>(kSynchro);
  auto* d0 = Get<CKTriggerDomain>(kDomain, 0);
  auto* d1 = Get<CKTriggerDomain>(kDomain, 1);
  auto* event = Get<CKComparedData>(kCompared, 0);
  EXPECT_EQ(synchro->GetPlaycore(), nullptr) << "the trailing object is no play core";
  EXPECT_EQ(synchro->FindItem(5), nullptr);
  synchro->SetItemActive(nullptr, 1);
  CKTriggerSynchroItem* seven = synchro->FindItem(7);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->m_u8Active, 0);
  synchro->SetItemActive(seven, 1);
  EXPECT_TRUE(d0->IsActive());
  EXPECT_TRUE(d1->IsActive());
  // Already on: the activation pass runs again and clears non-sticky events.
  event->m_u32Argument |= CKComparedData::kEventFired;
  synchro->SetItemActive(seven, 1);
  EXPECT_FALSE(event->IsFired());
  synchro->SetItemActive(synchro->FindItem(3), 0);
  EXPECT_TRUE(d0->IsActive());
  EXPECT_FALSE(d1->IsActive());

  // Save through a writer naming the loaded objects by their level references.
  class LevelRefs : public CKReferenceWriter {
   public:
    explicit LevelRefs(TriggerTest* test) : m_pTest(test) {}
    KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
      for (std::uint32_t i = 0; i < 2; ++i)
        if (m_pTest->At(kFamilyLogic, kDomain, i) == object) return Ref(kDomain, i);
      return kKwnNullRef;
    }
    const char* GetTextureName(const GfxTexture*) override { return nullptr; }
    TriggerTest* m_pTest;
  } refs(this);
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(64, 64));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessWrite);
  stream.SetReferenceHooks(nullptr, &refs);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(synchro->Save(&stream, kModeLevel), 1);
  ASSERT_EQ(stream.Tell(), static_cast<std::int32_t>(record.size()));
  kwn::Bytes saved(record.size());
  stream.Seek(0, kSeekStart);
  ASSERT_EQ(stream.Read(saved.data(), static_cast<std::int32_t>(saved.size())),
            static_cast<std::int32_t>(saved.size()));
  EXPECT_EQ(saved, record);
  stream.Close();
}

// The level switches the synchro item of a sector on when the sector becomes
// active, off when it goes, and at a restart sets sector 0 and the current
// sector on and the others off, only where the item differs.
TEST_F(TriggerTest, LevelDrivesItsSynchroBySectorNumber) {
  CKLevel* level = CreateObjectAs<CKLevel>();
  ASSERT_NE(level, nullptr);
  g_pYellowPages->m_pLevel = level;
  LogicLevel data;
  const KwnObjectRef plain = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), false));
  data.Add(kTrigger, TriggerRecord({}, data.Add(kComparator, ComparatorRecord(4, plain, plain)), {}, false));
  for (std::uint32_t d = 0; d < 3; ++d) data.Add(kDomain, DomainRecord(0, {}, d == 2 ? std::vector{Ref(kTrigger, 0)} : std::vector<KwnObjectRef>{}));
  kwn::KwnBytes synchro;
  synchro.U32(3);
  for (std::uint32_t d = 0; d < 3; ++d) synchro.U32(1).Ref(Ref(kDomain, d)).U32(d);
  synchro.NullRef();
  data.Add(kSynchro, synchro.Take());
  for (std::uint16_t s = 0; s < 3; ++s) {
    kwn::KwnBytes sector;
    sector.U32(0).U32(0).NullRef().U16(s).U16(2).U32(0).NullRef().NullRef().NullRef();
    for (int i = 0; i < 6; ++i) sector.F32(0.0f);
    sector.NullRef();
    data.Add(4, sector.Take());
  }
  data.Service(kKwnNullRef, 0, 0);
  kwn::LevelFile file = data.Build();
  file.Class(kFamilyLogic, 5) = kwn::Fetched(1, {kwn::KwnBytes()
                                                     .Ref(Ref(kSynchro))
                                                     .U32(3).Ref(Ref(4, 0)).Ref(Ref(4, 1)).Ref(Ref(4, 2))
                                                     .U32(0).U8(1).U32(0).Id(kwn::MakeId(0x1E7E1, 9))
                                                     .Take()});
  ASSERT_EQ(Load(file), 1);
  auto* synchro0 = Get<CKTriggerSynchro>(kSynchro);
  auto* d2 = Get<CKTriggerDomain>(kDomain, 2);
  ASSERT_EQ(level->GetSectorTrigger(), synchro0);

  level->OnOwnerActivated(2);
  EXPECT_TRUE(d2->IsActive());
  EXPECT_EQ(synchro0->FindItem(2)->m_u8Active, 1);
  level->OnOwnerDeactivated(2);
  EXPECT_FALSE(d2->IsActive());

  // At a restart in sector 0: item 0 on; item 1 (switched on by hand) off; item 2,
  // already off, is left alone (its non-sticky event stays fired).
  synchro0->SetItemActive(synchro0->FindItem(1), 1);
  auto* event = Get<CKComparedData>(kCompared, 0);
  event->m_u32Argument |= CKComparedData::kEventFired;
  level->OnRestart();
  EXPECT_EQ(synchro0->FindItem(0)->m_u8Active, 1);
  EXPECT_TRUE(Get<CKTriggerDomain>(kDomain, 0)->IsActive());
  EXPECT_EQ(synchro0->FindItem(1)->m_u8Active, 0);
  EXPECT_FALSE(Get<CKTriggerDomain>(kDomain, 1)->IsActive());
  EXPECT_TRUE(event->IsFired());

  m_pLoader->UnloadLevel();
  DestroyObject(level);
  g_pYellowPages->m_pLevel = nullptr;
}

// Bad data: each case is logged; the load goes on or that load fails.
TEST_F(TriggerTest, ListEntriesAndTriggersThatNameTheWrongThingsFireNothing) {
  LogicLevel data;
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  const KwnObjectRef constant = data.Add(kCompared, ConstantRecord(0, 0, 1));
  const KwnObjectRef orphan = data.Add(kCompared, EventRecord(probe, false));  // its "trigger" is a probe
  data.Add(kOwner, ListRecord({constant, probe, kKwnNullRef, orphan}));
  // A domain under itself, under two parents, and a cycle of two: linked once each.
  data.Add(kDomain, DomainRecord(kDomainActive, {Ref(kDomain, 0), Ref(kDomain, 1), Ref(kDomain, 2)}, {}));
  data.Add(kDomain, DomainRecord(kDomainActive, {Ref(kDomain, 2)}, {}));
  data.Add(kDomain, DomainRecord(kDomainActive, {Ref(kDomain, 1)}, {probe}));
  data.Service(Ref(kDomain, 0), 0, 4);
  ASSERT_EQ(Load(data.Build()), 1);
  auto* owner = Get<LgOwner>(kOwner);
  EXPECT_EQ(owner->m_Events.GetCount(), 2u) << "the probe and the null entry are dropped";
  EXPECT_EQ(m_pService->GetReferencesUsed(), 4u);
  owner->m_Events.Fire(owner);
  EXPECT_FALSE(Get<CKComparedData>(kCompared, 0)->IsFired()) << "a constant is no event";
  EXPECT_FALSE(Get<CKComparedData>(kCompared, 1)->IsFired()) << "an event without a trigger fires nothing";
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);

  auto* root = Get<CKTriggerDomain>(kDomain, 0);
  auto* d1 = Get<CKTriggerDomain>(kDomain, 1);
  auto* d2 = Get<CKTriggerDomain>(kDomain, 2);
  ASSERT_EQ(root->GetChildCount(), 2u);
  EXPECT_EQ(root->GetChild(0), d1);
  EXPECT_EQ(root->GetChild(1), d2);
  EXPECT_EQ(d1->GetChildCount(), 0u) << "d2 already has a parent";
  EXPECT_EQ(d2->GetChildCount(), 0u) << "d1 is an ancestor";
  EXPECT_EQ(d2->GetTriggerCount(), 0u) << "a probe is no trigger";
  Pass();
  m_pService->OnStart();
  m_pService->OnRestart();
  m_pService->OnStop();
}

TEST_F(TriggerTest, PoolsBoundEveryLoad) {
  {
    // Two one-entry lists against a reference total of 1: the second owner
    // refuses its record, and an object that refuses its record fails the level.
    LogicLevel data;
    const KwnObjectRef e = data.Add(kCompared, EventRecord(kKwnNullRef, false));
    data.Add(kOwner, ListRecord({e}));
    data.Add(kOwner, ListRecord({e}));
    data.Service(kKwnNullRef, 0, 1);
    EXPECT_EQ(Load(data.Build()), 0);
  }
  {
    LogicLevel data;
    data.Add(kTrigger, TriggerRecord({}, kKwnNullRef, {{kKwnNullRef, 1, 1, 1}, {kKwnNullRef, 1, 1, 1}}, false));
    data.Service(kKwnNullRef, 1, 0);
    EXPECT_EQ(Load(data.Build()), 0) << "actions past the total";
  }
  {
    LogicLevel data;
    data.Add(kOwner, ListRecord({kKwnNullRef}));
    EXPECT_EQ(Load(data.Build()), 0) << "a non-empty list without a pool fails its owner's load";
  }
  {
    LogicLevel data;
    data.Add(kDomain, DomainRecord(kDomainActive, {}, {}));
    data.Service(Ref(kDomain), 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(Load(data.Build()), 0) << "a pool that cannot be had fails the service's load";
  }
  LogicLevel data;
  data.Service(kKwnNullRef, 2, 2);
  ASSERT_EQ(Load(data.Build()), 1);
  // A second record while the pool is held is refused.
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(16, 16));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  stream.WriteValue(kKwnNullRef);
  stream.WriteValue(std::uint32_t{1});
  stream.WriteValue(std::uint32_t{1});
  stream.Seek(0, kSeekStart);
  EXPECT_EQ(m_pService->Load(&stream, kModeLevel), 0);
  stream.Close();
  EXPECT_NE(m_pService->TakeActions(2), nullptr);
  EXPECT_EQ(m_pService->TakeActions(1), nullptr);
  m_pLoader->UnloadLevel();
  EXPECT_EQ(m_pService->GetActionsUsed(), 0u) << "the level's release frees the pool";
  EXPECT_EQ(m_pService->TakeActions(1), nullptr);
}

}  // namespace
}  // namespace lgtest

namespace lgtest {
namespace {

// An object that outlives its level (the game manager is one) keeps a list
// sliced from the freed pool: firing it touches nothing.
TEST_F(TriggerTest, AListThatOutlivesItsLevelFiresNothing) {
  LogicLevel data;
  data.Service(kKwnNullRef, 0, 1);
  ASSERT_EQ(Load(data.Build()), 1);
  CKTrigger trigger;
  CKComparedData entry;
  entry.m_u32Flags = CKComparedData::kSourceEvent << 2;
  entry.m_pObject = &trigger;
  ListRefs refs;
  refs.m_Objects = {&entry};
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(16, 16));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(&refs, nullptr);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  stream.WriteValue(std::uint32_t{1});
  stream.WriteValue(KwnObjectRef{0});
  stream.Seek(0, kSeekStart);
  LgOwner owner;
  ASSERT_EQ(owner.Load(&stream, kModeLevel), 1);
  stream.Close();
  owner.m_Events.Fire(&owner);
  EXPECT_TRUE(entry.IsFired());
  EXPECT_EQ(m_pService->GetPendingCount(), 1u);
  Pass();

  m_pLoader->UnloadLevel();
  trigger.m_u8Marked = 0;
  owner.m_Events.Fire(&owner);
  EXPECT_FALSE(entry.IsFired());
  EXPECT_EQ(trigger.m_u8Marked, 0);
  EXPECT_EQ(m_pService->GetPendingCount(), 0u);
  EXPECT_EQ(owner.m_Events.GetCount(), 0u);
  entry.m_pObject = nullptr;
}

}  // namespace
}  // namespace lgtest
