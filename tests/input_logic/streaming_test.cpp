// A streamed sector's logic: its event lists and trigger actions take slices
// of the trigger service's pools on the streaming thread while the main thread
// runs trigger passes, and give them back when the sector goes, so that a
// hundred round trips never exhaust the level's declared totals; entries still
// pending when the sector goes leave the service's list. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/runtime/threads.h"
#include "tests/input_logic/logic_fixture.h"

namespace lgtest {
namespace {

using SectorLogic = LogicFixture;

constexpr std::uint32_t kStreamedSector = 2;

TEST_F(SectorLogic, StreamedInAndOutAHundredTimesWithinTheTotals) {
  ASSERT_EQ(InitThreadSupport(), 1);
  LogicLevel data;
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  // Level: trigger 0 (every pass it is marked, it sends 0x10) and its owner.
  const KwnObjectRef levelEvent = data.Add(kCompared, EventRecord(Ref(kTrigger, 0), false));
  data.Add(kTrigger, TriggerRecord({}, data.Add(kComparator, ComparatorRecord(4, levelEvent, levelEvent)),
                                   {{probe, 0x10, 1, 0}}, false));
  data.Add(kOwner, ListRecord({levelEvent}));
  data.Add(kDomain, DomainRecord(3, {}, {Ref(kTrigger, 0)}));
  // Totals: the level's list and action, then per sector load two list
  // entries, the sector trigger's own one-entry list and its action.
  data.Service(Ref(kDomain, 0), 2, 4);
  kwn::LevelFile file = data.Build();

  // Sector objects: two events of the sector trigger (compared 2 and 3), the
  // trigger (1) and an owner listing both events (1).
  kwn::ClassEntry& compared = file.Class(kFamilyLogic, kCompared);
  compared.m_u16Created = 4;
  compared.m_u16SectorInstances = 2;
  compared.m_u16SectorStart = 2;
  compared.m_SectorData = {EventRecord(Ref(kTrigger, 1), false), EventRecord(Ref(kTrigger, 1), false)};
  kwn::ClassEntry& triggers = file.Class(kFamilyLogic, kTrigger);
  triggers.m_u16Created = 2;
  triggers.m_u16SectorInstances = 1;
  triggers.m_u16SectorStart = 1;
  triggers.m_SectorData = {TriggerRecord({Ref(kCompared, 2)}, kKwnNullRef, {{probe, 0x20, 1, 0}}, false)};
  kwn::ClassEntry& owners = file.Class(kFamilyLogic, kOwner);
  owners.m_u16Created = 2;
  owners.m_u16SectorInstances = 1;
  owners.m_u16SectorStart = 1;
  owners.m_SectorData = {ListRecord({Ref(kCompared, 2), Ref(kCompared, 3)})};
  WriteData("LVL001/STR01_02.KWN", file.BuildSector());
  ASSERT_EQ(Load(file), 1);
  const std::uint32_t levelReferences = m_pService->GetReferencesUsed();
  const std::uint32_t levelActions = m_pService->GetActionsUsed();
  ASSERT_EQ(levelReferences, 1u);
  ASSERT_EQ(levelActions, 1u);
  auto* levelOwner = Get<LgOwner>(kOwner, 0);
  auto* sectorOwner = Get<LgOwner>(kOwner, 1);
  auto* sectorTrigger = Get<CKTrigger>(kTrigger, 1);

  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(m_pLoader->RequestSector(kStreamedSector, false, nullptr, nullptr)) << "round " << round;
    // The main thread's logic runs while the sector streams in.
    for (int spins = 0; spins < 16 && m_pLoader->IsStreaming(); ++spins) {
      levelOwner->m_Events.Fire(levelOwner);
      Pass();
      std::this_thread::yield();
    }
    ASSERT_TRUE(m_pLoader->WaitForStreamingThread(20000)) << "the streamed load never finished";
    ASSERT_EQ(m_pLoader->GetSectorState(kStreamedSector), kSectorLoaded) << "round " << round;
    ASSERT_EQ(sectorOwner->m_Events.GetCount(), 2u) << "round " << round;
    ASSERT_EQ(sectorTrigger->m_u32ActionCount, 1u) << "round " << round;
    ASSERT_EQ(m_pService->GetReferencesUsed(), levelReferences + 3) << "round " << round;
    ASSERT_EQ(m_pService->GetActionsUsed(), levelActions + 1) << "round " << round;

    // Fired, then the sector goes before the next pass: its pending entries leave the list.
    levelOwner->m_Events.Fire(levelOwner);
    sectorOwner->m_Events.Fire(sectorOwner);
    ASSERT_EQ(m_pService->GetPendingCount(), 3u);
    ASSERT_TRUE(m_pLoader->UnloadSector(kStreamedSector));
    ASSERT_EQ(m_pService->GetPendingCount(), 1u) << "only the level's entry is left";
    ASSERT_EQ(m_pService->GetReferencesUsed(), levelReferences);
    ASSERT_EQ(m_pService->GetActionsUsed(), levelActions);
    Pass();
    ASSERT_EQ(m_pService->GetPendingCount(), 0u);
  }
  EXPECT_EQ(Messages().back().m_u16Id, 0x10);
  for (const Message& message : Messages()) EXPECT_NE(message.m_u16Id, 0x20) << "the sector trigger was never marked in a pass";
  m_pLoader->UnloadLevel();
  ShutdownThreadSupport();
}

}  // namespace
}  // namespace lgtest
