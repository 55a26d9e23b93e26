// Play cores, spawn points, sequences and videos of the game structure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/sekens.h"

#include "core/game/game_level.h"
#include "core/game/game_sequence.h"
#include "core/game/game_video.h"
#include "core/math/math.h"
#include "core/game/playcore.h"
#include "core/game/spawn_point.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "game/mechanisms/beacon_service.h"
#include "game_structure_fixture.h"
#include "input_logic/bind_request.h"
#include "input_logic/srv_trigger.h"
#include "input_logic/trigger_synchro.h"
#include "render/video.h"

namespace {

using namespace gstest;

// A command target that records what it was sent.
class CommandTarget : public CKObject {
  K_CLASS(CommandTarget, CKObject, kFamilyLogic, 420)
 public:
  // Logs the command in place of acting on it. The log must be set before a command arrives, as it
  // is not checked for null. Two targets may share one log, which then shows the order across
  // both.
  std::int32_t ExecuteCommand(void* command) override {
    const auto* record = static_cast<const CKPlaycoreCommandRecord*>(command);
    (*m_pLog).push_back({this, record->m_i32Code, record->m_i32Value});
    return 0;
  }
  struct Sent {
    CommandTarget* target;
    std::int32_t code;
    std::int32_t value;
  };
  std::vector<Sent>* m_pLog = nullptr;
};

using TestNode = playcore_test::FxRecordingNode<421>;
using OtherNode = playcore_test::FxRecordingNode<422>;
using TestFxData = playcore_test::FxTestData;

TEST_F(GameStructureTest, ObjectKinds) {
  EXPECT_EQ(CKPlaycore::kTypeId, 13132u);
  EXPECT_EQ(CKGameSpawnPoint::kTypeId, 12684u);
  EXPECT_EQ(CKGameSekens::kTypeId, 20556u);
  EXPECT_EQ(CKGameVideo::kTypeId, 7116u);
  CKGameVideo video;
  EXPECT_TRUE(video.IsKindOf(13068) && video.IsKindOf(12));
}

// Message 0x200 switches the play core and its trigger items but sends no command.
TEST_F(GameStructureTest, PlayCoreMessageSwitchesTriggersNotCommands) {
  std::vector<CommandTarget::Sent> log;
  CommandTarget target;
  target.m_pLog = &log;
  CKPlaycore playcore;
  playcore.OnLoaded();
  // A command is present so that the empty log below proves something. Its last two fields are the
  // values for the inactive and the active state, and neither may be sent.
  playcore.AddCommand({&target, 7, 0, 1});
  CKTriggerSynchro synchro;
  CKTriggerSynchroItem* item0 = synchro.AddItem(0);
  CKTriggerSynchroItem* item1 = synchro.AddItem(1);
  // Item 0 is on while the play core is inactive and item 1 while it is active. The test starts
  // from the inactive picture, so the message has to flip both.
  item0->m_u8Active = 1;
  playcore.SetTriggerSynchro(&synchro);

  std::uint8_t on = 1;
  EXPECT_EQ(playcore.HandleMessage(CKPlaycore::kMsgSetActive, &on), 0);
  EXPECT_TRUE(playcore.IsActive());
  EXPECT_EQ(item0->m_u8Active, 0);
  EXPECT_EQ(item1->m_u8Active, 1);
  EXPECT_TRUE(log.empty());
  std::uint8_t off = 0;
  EXPECT_EQ(playcore.HandleMessage(CKPlaycore::kMsgSetActive, &off), 0);
  EXPECT_FALSE(playcore.IsActive());
  EXPECT_EQ(item0->m_u8Active, 1);
  EXPECT_EQ(item1->m_u8Active, 0);
  // A return of 1 means that the message was not handled; the handled ones above return 0.
  EXPECT_EQ(playcore.HandleMessage(0x201, &on), 1);
}

// A missing synchroniser or a missing item is skipped; the present item still switches.
TEST_F(GameStructureTest, PlayCoreTriggersSkipMissingItems) {
  CKPlaycore playcore;
  std::uint8_t on = 1;
  // The play core becomes active all the same. UpdateTriggers below brings synchronisers that are
  // set later in line with that state.
  EXPECT_EQ(playcore.HandleMessage(CKPlaycore::kMsgSetActive, &on), 0) << "no synchroniser";
  CKTriggerSynchro onlyItem1;
  CKTriggerSynchroItem* item1 = onlyItem1.AddItem(1);
  playcore.SetTriggerSynchro(&onlyItem1);
  playcore.UpdateTriggers();
  EXPECT_EQ(item1->m_u8Active, 1);
  CKTriggerSynchro empty;
  playcore.SetTriggerSynchro(&empty);
  playcore.UpdateTriggers();
  EXPECT_TRUE(playcore.IsActive());
}

// The structure binds each synchroniser of the level data to the play core it names.
TEST_F(GameStructureTest, StructureBindsSynchronisersAfterLevelLoad) {
  TestStream data;
  CKPlaycore playcore;
  CKTriggerSynchro named, unnamed;
  named.SetPlaycore(&playcore);
  const KwnObjectRef n = data.m_Reader.Add(&named);
  const KwnObjectRef u = data.m_Reader.Add(&unnamed);
  // The third word is the number of synchronisers, and their references follow it. The unnamed one
  // names no play core, so the binding step has to cope with that.
  data.Words({0, 0, 2, n, u});
  TestStructure structure;
  ASSERT_EQ(structure.Load(data.Rewind(), kModeLevel), 1);
  EXPECT_EQ(structure.GetSynchroCount(), 2u);
  // The binding is checked after this step and not after Load: Load collects the synchronisers,
  // and AfterLoad gives each named play core its own.
  EXPECT_EQ(structure.AfterLoad(kModeLevel), 1);
  EXPECT_EQ(playcore.GetTriggerSynchro(), &named);
  structure.ReleaseData();
  EXPECT_EQ(structure.GetSynchroCount(), 0u);
}

TEST_F(GameStructureTest, PlayCoreApplyStateSendsCommandsInIndexOrder) {
  std::vector<CommandTarget::Sent> log;
  CommandTarget a, b;
  a.m_pLog = b.m_pLog = &log;
  CKPlaycore playcore;
  playcore.OnLoaded();
  playcore.AddCommand({&a, 7, 0, 1});
  playcore.AddCommand({nullptr, 8, 5, 6});  // a target that named nothing is skipped
  playcore.AddCommand({&b, 9, 2, 3});
  // The play core is inactive here, so the third field of each command is sent: 0 to the first
  // target and 2 to the second.
  playcore.ApplyState();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, &a);
  EXPECT_EQ(log[0].code, 7);
  EXPECT_EQ(log[0].value, 0);
  EXPECT_EQ(log[1].target, &b);
  EXPECT_EQ(log[1].value, 2);
  log.clear();
  // The log was cleared just before and holds two entries after ApplyState, so SetActive sends
  // nothing by itself.
  playcore.SetActive(true);
  playcore.ApplyState();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value, 1);
  EXPECT_EQ(log[1].value, 3);
}

// Commands E1, E2, E3 load into indices 2, 1, 0; saving writes E1, E2, E3 again.
TEST_F(GameStructureTest, PlayCoreCommandsRoundTripTheirOrder) {
  TestStream data;
  CommandTarget targets[3];
  KwnObjectRef refs[3];
  for (int i = 0; i < 3; ++i) refs[i] = data.m_Reader.Add(&targets[i]);
  // The count comes first, then four words per command: target, code, inactive value, active
  // value. Command E1 is therefore reference 0 with 10, 20 and 30.
  data.Words({3});
  for (int i = 0; i < 3; ++i) {
    data.Words({refs[i], static_cast<std::uint32_t>(10 + i), static_cast<std::uint32_t>(20 + i),
                static_cast<std::uint32_t>(30 + i)});
  }
  CKPlaycore playcore;
  // With the loaded bit set, Load takes the stream as level data at once; with it clear it would
  // expect the own block first.
  playcore.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  ASSERT_EQ(playcore.Load(data.Rewind(), kModeLevel), 1);
  ASSERT_EQ(playcore.GetCommandCount(), 3u);
  EXPECT_EQ(playcore.GetCommand(0)->m_pTarget, &targets[2]);
  EXPECT_EQ(playcore.GetCommand(2)->m_pTarget, &targets[0]);
  EXPECT_EQ(playcore.GetCommand(2)->m_i32ActiveValue, 30);

  // Save through a writer that names each target by its index.
  struct Writer : CKReferenceWriter {
    // The targets were added to the reader in array order, so the index returned here is the
    // reference that was read. Without that match the saved bytes could not equal the loaded ones.
    KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
      for (KwnObjectRef i = 0; i < 3; ++i) {
        if (object == &m_pTargets[i]) return i;
      }
      return kKwnNullRef;
    }
    const char* GetTextureName(const GfxTexture*) override { return nullptr; }
    CommandTarget* m_pTargets = nullptr;
  } writer;
  writer.m_pTargets = targets;
  TestStream out;
  out.m_Stream.SetReferenceHooks(nullptr, &writer);
  ASSERT_EQ(playcore.Save(out.Get(), kModeLevel), 1);
  // Both streams must stand at byte 52, which is 4 for the count and 3 x 16 for the commands. The
  // load has then used up its input and the save has written as much.
  ASSERT_EQ(out.Get()->Tell(), data.Get()->Tell());
  EXPECT_EQ(std::memcmp(out.m_Block.GetData(), data.m_Block.GetData(), 4 + 3 * 16), 0);
}

TEST_F(GameStructureTest, PlayCoreCommandCountBeyondTheStreamFailsTheLoad) {
  TestStream data;
  // Two commands need 36 bytes and 20 are there. The load must fail without keeping the one
  // command that could be read.
  data.Words({2, kKwnNullRef, 1, 2, 3});  // two announced, one stored
  CKPlaycore playcore;
  playcore.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  EXPECT_EQ(playcore.Load(data.Rewind(), kModeLevel), 0);
  EXPECT_EQ(playcore.GetCommandCount(), 0u);
}

TEST_F(GameStructureTest, BindConditionsAnswerTheirIds) {
  CKPlaycore playcore;
  CKBindRequest request;
  request.m_u32ConditionId = CKGameSpawnPoint::kConditionCurrent;
  // A return of 1 refuses the request and 0 accepts it. The play core turns down the spawn point's
  // condition, and below also its own when the second argument is 1.
  EXPECT_EQ(playcore.BindCondition(&request, 0), 1);
  request.m_u32ConditionId = CKPlaycore::kConditionActive;
  EXPECT_EQ(playcore.BindCondition(&request, 1), 1);
  EXPECT_EQ(playcore.BindCondition(&request, 0), 0);
  EXPECT_EQ(request.m_u32ValueKind, CKBindRequest::kValueBool);
  EXPECT_FALSE(request.Evaluate());
  playcore.SetActive(true);
  // The same request is evaluated again without a new binding, so it reads the play core's state
  // at the time of the call.
  EXPECT_TRUE(request.Evaluate());

  {
    TestStructure structure;
    CKGameLevel level;
    level.SetStructure(&structure);
    CKGameSpawnPoint point;
    point.SetLevel(&level);
    CKBindRequest current;
    current.m_u32ConditionId = CKGameSpawnPoint::kConditionCurrent;
    // Binding works while no spawn point is current. The answer then depends on the structure,
    // reached through the level, naming this very point.
    EXPECT_EQ(point.BindCondition(&current, 0), 0);
    EXPECT_FALSE(current.Evaluate());
    structure.SetCurrentSpawnPoint(&point);
    EXPECT_TRUE(current.Evaluate());
  }
}

TEST_F(GameStructureTest, FreshSpawnPointHasNoBeaconAndDoesNotSpawn) {
  CKLevel level;
  level.m_i32SectorCount = 3;
  g_pYellowPages->m_pLevel = &level;
  CKGameSpawnPoint point;
  point.ClearLoaded();
  point.OnLoaded();
  EXPECT_FALSE(point.HasBeacon());
  EXPECT_EQ(point.GetSectorIndex(), -2);
  EXPECT_FALSE(point.Spawn());
  // The event fires although the spawn was refused, so listeners cannot take it as proof that the
  // point was usable.
  EXPECT_EQ(point.GetEventList().GetFireCount(), 1u);

  // In sector 0, always loaded with the level; sector 2 only while it is the current one.
  point.SetSectorIndex(0);
  EXPECT_TRUE(point.Spawn());
  point.SetSectorIndex(2);
  EXPECT_FALSE(point.Spawn());
  level.m_i32CurrentSector = 2;
  EXPECT_TRUE(point.Spawn());
  point.SetSectorIndex(3);
  // The current sector is set to 3 as well, so that just the range check can refuse: with a count
  // of 3 the valid sectors are 0 to 2.
  level.m_i32CurrentSector = 3;
  EXPECT_FALSE(point.Spawn()) << "a sector past the level's count";
}

// The point reaches the manager through its level and the level's structure, so all three links
// have to be set before a message can have an effect there.
TEST_F(GameStructureTest, SpawnPointMessagesReachTheGameManager) {
  TestGameManager manager;
  TestStructure structure;
  structure.SetGameManager(&manager);
  CKGameLevel level;
  level.SetStructure(&structure);
  level.SetLevelNumber(4);
  CKGameSpawnPoint point;
  point.SetLevel(&level);
  point.SetSectorIndex(2);

  EXPECT_EQ(point.HandleMessage(CKGameSpawnPoint::kMsgUse, nullptr), 0);
  EXPECT_EQ(manager.m_i32NumNextLevel, -1);
  EXPECT_EQ(point.HandleMessage(CKGameSpawnPoint::kMsgUseAndSwitchLevel, nullptr), 0);
  // The level number comes from the level and the start sector from the point. The plain use
  // message before left the next level at -1.
  EXPECT_EQ(manager.m_i32NumNextLevel, 4);
  EXPECT_EQ(manager.m_i32PendingStartSector, 2);
  manager.m_u8GatedOption = 1;
  EXPECT_EQ(point.HandleMessage(CKGameSpawnPoint::kMsgUseAndClearOption, nullptr), 0);
  EXPECT_EQ(manager.m_u32GatedCalls, 1u);
  EXPECT_EQ(manager.m_u32LastIgnored, 1u);
  // The recorded flag starts at 99, so a 0 here comes from the call and not from the initial
  // value.
  EXPECT_EQ(manager.m_u32LastFlag, 0u);
  EXPECT_EQ(manager.m_u8GatedOption, 0);
  EXPECT_EQ(point.HandleMessage(0x205, nullptr), 1);

  CKGameSpawnPoint orphan;  // no level, so no game manager: handled all the same
  EXPECT_EQ(orphan.HandleMessage(CKGameSpawnPoint::kMsgUseAndSwitchLevel, nullptr), 0);
}

// Every step of the beacon lookup is bounded; a reference that names no beacon
// answers false and leaves the position alone.
TEST_F(GameStructureTest, SpawnPointPositionLookupIsBounded) {
  // One beacon set (0) with clusters for groups 0 and 1 (group 1 empty);
  // cluster 0 has slots {record 0, empty, record 5} and one record of two
  // 8-byte beacons.
  std::int16_t beacons[8] = {0, 0, 0, 0, 15, -20, 300, 0};
  // One record of two 8-byte elements. Element 1 starts at beacons[4] and holds 15, -20 and 300 in
  // tenths, which gives the position 1.5, -2.0, 30.0.
  CKBeaconEntry record;
  record.m_pData = reinterpret_cast<std::uint8_t*>(beacons);
  record.m_u32Count = 2;
  record.m_u8ElementSize = 8;
  std::uint8_t slots[3] = {0, CKBeaconKluster::kEmptySlot, 5};
  CKBeaconKluster cluster;
  cluster.m_pRecords = &record;
  cluster.m_pSlots = slots;
  cluster.m_u16RecordCount = 1;
  cluster.m_u16SlotCount = 3;
  CKBeaconKluster* clusters[2] = {&cluster, nullptr};
  CKSrvBeacon beaconService;
  beaconService.SetBeaconSet(0, clusters, 2);
  g_pYellowPages->m_pSrvBeacon = &beaconService;

  // The four numbers of a reference are set, group, slot entry and element. Apart from the empty
  // reference, each failing row spoils one step of the lookup and keeps the others valid.
  const struct {
    CKBeaconRef ref;
    bool found;
    const char* what;
  } cases[] = {
      {{0, 0, 0, 1}, true, "a beacon"},
      {{}, false, "no beacon"},
      {{1, 0, 0, 1}, false, "set outside the table"},
      {{0, 2, 0, 1}, false, "group outside the set"},
      {{0, 1, 0, 1}, false, "group without a cluster"},
      {{0, 0, 3, 1}, false, "entry outside the slot table"},
      {{0, 0, 1, 1}, false, "empty slot"},
      {{0, 0, 2, 1}, false, "record index outside the records"},
      {{0, 0, 0, 2}, false, "element outside the record"},
  };
  for (const auto& c : cases) {
    CKGameSpawnPoint point;
    point.SetBeaconRef(c.ref);
    // The 7s mark the position as untouched; a failed lookup has to leave them there.
    CKVector3 position(7.0f, 7.0f, 7.0f);
    EXPECT_EQ(point.GetPosition(&position), c.found) << c.what;
    if (c.found) {
      EXPECT_FLOAT_EQ(position.x, 1.5f);
      EXPECT_FLOAT_EQ(position.y, -2.0f);
      EXPECT_FLOAT_EQ(position.z, 30.0f);
    } else {
      EXPECT_EQ(position.x, 7.0f) << c.what;
    }
  }
  // A position takes three 16-bit values, so 6 bytes. Element 0 is used below so that the size is
  // the reason for the refusal and not the index.
  record.m_u8ElementSize = 4;  // too small to hold a position
  CKGameSpawnPoint point;
  point.SetBeaconRef({0, 0, 0, 0});
  CKVector3 position(7.0f, 7.0f, 7.0f);
  EXPECT_FALSE(point.GetPosition(&position));
  g_pYellowPages->m_pSrvBeacon = nullptr;
  // The size is put back first, which leaves the missing service as the cause of the failure.
  record.m_u8ElementSize = 8;
  EXPECT_FALSE(point.GetPosition(&position)) << "no beacon service";
}

TEST_F(GameStructureTest, SpawnRequestsItsEffect) {
  CKSrvFx fx;
  g_pYellowPages->m_pSrvFx = &fx;
  TestFxData data;
  data.m_u32NodeType = TestNode::kTypeId;
  data.m_u8EventKey = 3;
  CKGameSpawnPoint point;
  point.SetFxData(&data);
  TestNode busy, taken, free1, free2, standalone, later;
  OtherNode other;
  playcore_test::FxTable table;
  // The busy and the taken node are entered first, so the search has to pass over both before it
  // reaches free1.
  for (TestNode* node : {&busy, &taken, &free1, &free2}) table.Add(TestNode::kTypeId, 3, node);
  table.AddStandalone(&other).AddStandalone(&standalone).AddStandalone(&later);
  ASSERT_TRUE(table.LoadInto(&fx));

  // Through the effect table: the first idle, free node of the entry.
  busy.m_u8Flags = 0;
  // This node is idle but held by someone else, so being idle is not enough to be chosen.
  taken.m_u8Flags = CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken;
  point.Spawn();
  EXPECT_EQ(free1.m_u32Starts, 1u);
  EXPECT_EQ(free1.m_pData, &data);
  EXPECT_EQ(free1.m_pOwner, &point);
  EXPECT_FALSE(free1.IsTaken()) << "a request does not hold the node";
  // The counts are unsigned, so a sum of 0 means that none of the three was started.
  EXPECT_EQ(free2.m_u32Starts + busy.m_u32Starts + taken.m_u32Starts, 0u);

  // Standalone: the first node of the type is bound; it starts only when idle and free.
  data.m_bStandalone = true;
  standalone.m_u8Flags = 0;  // running
  point.Spawn();
  // The running node gets the new data but no new start. The node of another type, registered
  // before it, is passed over.
  EXPECT_EQ(standalone.m_pData, &data);
  EXPECT_EQ(standalone.m_u32Starts, 0u);
  EXPECT_EQ(later.m_pData, nullptr) << "the search ends at the first node of the type";
  EXPECT_EQ(other.m_pData, nullptr);
  EXPECT_EQ(point.GetEventList().GetFireCount(), 2u);
  g_pYellowPages->m_pSrvFx = nullptr;
}

// Spawn point own block and level data, the sequence and video blocks.
TEST_F(GameStructureTest, SpawnPointSequenceAndVideoLoad) {
  TestStream data;
  CKGameLevel level;
  TestFxData fxData;
  const KwnObjectRef l = data.m_Reader.Add(&level);
  const KwnObjectRef f = data.m_Reader.Add(&fxData);
  // The own block holds the level, sector 2, a null reference and the beacon reference 1, 2, 3, 4.
  // The level data follows directly behind it in the same stream, so one Load reads both.
  data.OwnBlock(CKIdentifiedObject::kFlagLoaded).Words({l, 2, kKwnNullRef});
  data.Put(std::uint16_t{1}).Put(std::uint16_t{2}).Put(std::uint16_t{3}).Put(std::uint16_t{4});
  data.Words({f, 2, kKwnNullRef, kKwnNullRef});
  // The trigger service's pool the spawn point's event list takes its slice from.
  CKSrvTrigger triggers;
  TestStream pool;
  pool.Words({kKwnNullRef, 0, 2});
  // The pool has to be loaded before the point, whose event list takes its entries from it.
  ASSERT_EQ(triggers.Load(pool.Rewind(), kModeLevel), 1);
  CKGameSpawnPoint point;
  CKStream* in = data.Rewind();
  ASSERT_EQ(point.Load(in, kModeLevel), 1);  // loaded bit clear: own block first
  EXPECT_EQ(point.GetLevel(), &level);
  EXPECT_EQ(point.GetSectorIndex(), 2);
  EXPECT_EQ(point.GetBeaconRef().m_u16Element, 4);
  EXPECT_EQ(point.GetFxData(), &fxData);
  EXPECT_EQ(point.GetEventList().GetCount(), 0u) << "null entries are dropped";
  // The two null entries do not count in the list, yet they use up both places of the pool.
  EXPECT_EQ(triggers.GetReferencesUsed(), 2u);
  EXPECT_TRUE(point.IsLoaded());
  point.ReleaseData();
  EXPECT_EQ(point.GetFxData(), nullptr);
  EXPECT_EQ(point.GetLevel(), &level) << "the game-file part stays";

  TestStream seqData;
  CKSekens sekens;
  // Each TestStream has its own reader, so references start at 0 again and the level has to be
  // added anew.
  const KwnObjectRef lv = seqData.m_Reader.Add(&level);
  const KwnObjectRef sk = seqData.m_Reader.Add(&sekens);
  // The done state travels in the flags word of the own block, next to the loaded bit.
  seqData.OwnBlock(CKIdentifiedObject::kFlagLoaded | kGsFlagDone).Words({lv, sk});
  CKGameSekens sequence;
  ASSERT_EQ(sequence.Load(seqData.Rewind(), kModeLevel), 1);
  EXPECT_EQ(sequence.GetLevel(), &level);
  EXPECT_EQ(sequence.GetSequence(), &sekens);
  EXPECT_TRUE(sequence.IsDone());

  TestStream videoData;
  WIN32_CKVideo video;
  const KwnObjectRef v = videoData.m_Reader.Add(&video);
  const KwnObjectRef lv2 = videoData.m_Reader.Add(&level);
  // Here the video comes before the level, unlike in the sequence block, and the index comes last.
  videoData.OwnBlock(CKIdentifiedObject::kFlagLoaded).Words({v, lv2, 6});
  CKGameVideo gameVideo;
  ASSERT_EQ(gameVideo.Load(videoData.Rewind(), kModeGameFile), 1);
  EXPECT_EQ(gameVideo.GetVideo(), &video);
  EXPECT_EQ(gameVideo.GetLevel(), &level);
  EXPECT_EQ(gameVideo.GetVideoIndex(), 6);
  gameVideo.ClearLoaded();
  EXPECT_EQ(gameVideo.GetVideoIndex(), -1);
}

}  // namespace
