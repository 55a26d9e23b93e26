// The effect service's table, request and phases, and the node and data bases' life cycle and
// records, read from level records written with the effect service writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "fx/fx_classes.h"
#include "fx/fx_kinds.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "fx/particles_cpnt.h"
#include "fx/particles_effect.h"
#include "game/mechanisms/marker_beacon.h"
#include "platform/os/log.h"
#include "tests/support/byte_stream.h"
#include "tests/support/fx_table.h"
#include "ui2d/object_2d.h"

namespace {

using playcore_test::FxRecordingNode;
using playcore_test::FxTable;
using playcore_test::FxTestData;
using Node = FxRecordingNode<700>;
using OtherNode = FxRecordingNode<701>;

// A screen node drawing nothing: the 2D base's life cycle.
class ScreenNode : public CKNode2dFx {
  K_CLASS(ScreenNode, CKNode2dFx, kFamilyLogic, 702)
 public:
  // The data is reached through these two overrides; a plain pointer is enough for the life cycle
  // tests.
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override { m_pData = data; }
  CKFxData* m_pData = nullptr;
};

// Node type and event key together are what the service searches its table for, so this decides
// which entry a request finds.
void Aim(FxTestData& data, std::uint32_t nodeType, std::uint8_t key) {
  data.m_u32NodeType = nodeType;
  data.m_u8EventKey = key;
}

// Any object asking for an effect.
class Owner : public CKObject {
  K_CLASS(Owner, CKObject, kFamilyLogic, 703)
};

// Log lines of `level` and up written while `run` runs.
template <class F>
std::string CaptureLog(const char* config, F&& run) {
  // The level is set before the capture begins and put back to the default after it ends, so later
  // tests don't inherit it.
  os::SetLogConfigForTest(config);
  ::testing::internal::CaptureStderr();
  run();
  std::string text = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  return text;
}

// Two records of one node type (the key only in the second, a key in both), an entry of no node
// and a type with no record.
TEST(FxService, FindFxSearchesEveryRecordOfTheTypeAndTheFirstEntryWins) {
  // Each node stands in one entry, so the node returned tells which record and entry was found.
  Node a, b, c, d;
  FxTable table;
  kwn::FxServiceRecord& record = table.m_Record;
  // Key 4 has an entry without a node, which must give the same answer as a key that isn't there.
  record.m_Records.push_back({Node::kTypeId, {{1, {table.m_Refs.Name(&a)}}, {4, {}}}});
  record.m_Records.push_back({OtherNode::kTypeId, {{2, {table.m_Refs.Name(&d)}}}});
  // Key 1 appears again with c. The search must stop at a in the first record, but go on to this
  // one for key 2.
  record.m_Records.push_back({Node::kTypeId, {{2, {table.m_Refs.Name(&b)}}, {1, {table.m_Refs.Name(&c)}}}});
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  EXPECT_EQ(fx.GetRecordCount(), 3u);
  // Four references in all: a, d, b and c. The entry without a node adds none.
  EXPECT_EQ(fx.GetTableNodeCount(), 4u);
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint8_t key;
    CKNodeFx* first;
  } cases[] = {
      {"key in the first record", Node::kTypeId, 1, &a},
      {"key only in the second record of the type", Node::kTypeId, 2, &b},
      {"an entry with no node", Node::kTypeId, 4, nullptr},
      {"a key in no record", Node::kTypeId, 9, nullptr},
      {"another type", OtherNode::kTypeId, 2, &d},
      {"a type with no record", ScreenNode::kTypeId, 1, nullptr},
  };
  for (const Case& k : cases) {
    // A value no case expects, so the count must be written on a miss as well.
    std::uint8_t count = 77;
    CKNodeFx** nodes = fx.FindFx(k.type, &count, k.key);
    if (k.first == nullptr) {
      EXPECT_EQ(nodes, nullptr) << k.what;
      EXPECT_EQ(count, 0u) << k.what;
    } else {
      ASSERT_NE(nodes, nullptr) << k.what;
      // Only the nodes of the entry found are returned; for key 1, c from the later record isn't
      // added to a.
      EXPECT_EQ(count, 1u) << k.what;
      EXPECT_EQ(nodes[0], k.first) << k.what;
    }
  }
}

TEST(FxService, ARequestStartsTheFirstIdleFreeNodeAndIsDroppedWhenAllRun) {
  Node running, held, first, second;
  FxTable table;
  // All four share one type and key, and the service tries them in the order they are added here.
  for (Node* node : {&running, &held, &first, &second}) table.Add(Node::kTypeId, 3, node);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  // The flags are set after the load because the load frees every node. No flag at all means
  // running and not taken.
  running.m_u8Flags = 0;
  // Idle alone is not enough: a node that has stopped but is still held must be passed over too.
  held.m_u8Flags = CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken;
  FxTestData data;
  Aim(data, Node::kTypeId, 3);
  Owner owner;
  fx.RequestFx(&data, &owner);
  EXPECT_EQ(first.m_u32Starts, 1u);
  EXPECT_EQ(first.m_pData, &data);
  EXPECT_EQ(first.GetOwner(), &owner);
  // A request only starts the node and leaves it untaken, so it is free again as soon as it stops.
  // TakeFree holds it instead.
  EXPECT_EQ(first.GetState(), FxNodeState::kRunning) << "not held";
  EXPECT_EQ(running.m_u32Starts + held.m_u32Starts + second.m_u32Starts, 0u);
  fx.RequestFx(&data, &owner);
  EXPECT_EQ(second.m_u32Starts, 1u);
  fx.RequestFx(&data, &owner);  // all run: nothing happens
  // Two starts in all, so the third request neither restarted a running node nor took the held
  // one.
  EXPECT_EQ(first.m_u32Starts + second.m_u32Starts + running.m_u32Starts + held.m_u32Starts, 2u);
  // A node that stops is handed out again within the same frame.
  second.Stop();
  fx.RequestFx(&data, &owner);
  EXPECT_EQ(second.m_u32Starts, 2u);
  // A data whose key has no entry, or no data at all, does nothing.
  FxTestData stray;
  // The type has a record but key 8 no entry, so the search fails at the second step.
  Aim(stray, Node::kTypeId, 8);
  fx.RequestFx(&stray, &owner);
  fx.RequestFx(nullptr, &owner);
  EXPECT_EQ(first.m_pData, &data);
}

TEST(FxService, AStandaloneRequestBindsTheFirstNodeOfItsClassAndStartsItOnlyWhenFree) {
  OtherNode other;
  Node node, later;
  FxTable table;
  // Nothing is added to the table itself; these nodes are found by class, in list order.
  table.AddStandalone(&other).AddStandalone(&node).AddStandalone(&later);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  FxTestData data;
  Aim(data, MakeTypeId(kFamilyLogic, 700), 0);  // class id << 6 | family
  // Sends the request to the standalone list instead of the table, so the event key plays no part.
  data.m_bStandalone = true;
  Owner owner;
  fx.RequestFx(&data, &owner);
  EXPECT_EQ(node.m_pData, &data);
  EXPECT_EQ(node.GetOwner(), &owner);
  EXPECT_EQ(node.m_u32Starts, 1u);
  EXPECT_EQ(later.m_pData, nullptr) << "the walk ends at the first node of the class";
  EXPECT_EQ(other.m_pData, nullptr);
  FxTestData next;
  Aim(next, data.m_u32NodeType, 0);
  next.m_bStandalone = true;
  fx.RequestFx(&next, nullptr);
  // Unlike a table request, which passes over running nodes, this one replaces the data even while
  // the effect runs.
  EXPECT_EQ(node.m_pData, &next) << "bound whatever its state";
  EXPECT_EQ(node.m_u32Starts, 1u) << "running: not started again";
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx.GetNodes(&count);
  ASSERT_EQ(count, 3u);
  // GetNodes returns the standalone list in the order it was written.
  EXPECT_EQ(nodes[1], &node);
}

TEST(FxService, TakeFreeHoldsTheNodeForItsOwnerUntilReleased) {
  Node node;
  FxTable table;
  table.Add(Node::kTypeId, 0, &node);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  FxTestData data;
  Aim(data, Node::kTypeId, 0);
  Owner owner, stranger;
  ASSERT_EQ(fx.TakeFree(&data, &owner), &node);
  // Held means taken and not idle, so TakeFree has started the node as well as marked it.
  EXPECT_EQ(node.GetState(), FxNodeState::kHeld);
  // Stopping sets the node idle but leaves it taken. That keeps the holder's pointer good until
  // the holder gives the node back.
  node.Stop();  // the effect ended by itself
  EXPECT_EQ(node.GetState(), FxNodeState::kHeldStopped);
  EXPECT_EQ(fx.TakeFree(&data, &stranger), nullptr) << "not handed out until released";
  node.Release(&stranger);
  EXPECT_EQ(node.GetState(), FxNodeState::kHeldStopped) << "only the holder gives it back";
  node.Release(&owner);
  EXPECT_EQ(node.GetState(), FxNodeState::kFree);
  EXPECT_EQ(node.GetOwner(), nullptr);
  EXPECT_EQ(fx.TakeFree(&data, &stranger), &node);
  // The first owner gave the node back, so it is now as much a stranger as anyone.
  node.StopAndRelease(&owner);
  EXPECT_EQ(node.GetState(), FxNodeState::kHeld) << "a non-holder stops nothing";
  node.StopAndRelease(&stranger);
  EXPECT_EQ(node.GetState(), FxNodeState::kFree);
  // One stop is the direct call and one the second holder's; the refused call and the two releases
  // add none.
  EXPECT_EQ(node.m_u32Stops, 2u);
}

TEST(FxNodes, ReleaseNeedsATakenNodeAndItsHolder) {
  Node node;
  Owner holder;
  // Bind sets the owner without marking the node taken, the state that a plain request leaves
  // behind.
  node.Bind(nullptr, &holder);
  node.Start();
  node.Release(&holder);
  EXPECT_EQ(node.GetOwner(), &holder) << "an untaken node is not released, even by its holder";
  node.StopAndRelease(&holder);
  EXPECT_EQ(node.GetState(), FxNodeState::kRunning) << "nor stopped";
  EXPECT_EQ(node.m_u32Stops, 0u);
}

TEST(FxNodes, AScreenNodeStartHoldsItAndItsStopGivesItBack) {
  ScreenNode screen;
  FxTable table;
  table.Add(ScreenNode::kTypeId, 0, &screen);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  FxTestData data;
  Aim(data, ScreenNode::kTypeId, 0);
  // Unlike the recording nodes, which a request leaves untaken, a screen node marks itself taken
  // when it starts.
  fx.RequestFx(&data, nullptr);
  EXPECT_EQ(screen.GetState(), FxNodeState::kHeld) << "started through the request, it holds itself";
  FxTestData other;
  Aim(other, ScreenNode::kTypeId, 0);
  fx.RequestFx(&other, nullptr);
  EXPECT_EQ(screen.GetData(), &data) << "not handed out again while it runs";
  // No release by an owner is needed here, as the request named none: the stop clears the taken
  // mark as well.
  screen.Stop();
  EXPECT_EQ(screen.GetState(), FxNodeState::kFree);
  // Show and Hide without a 2D object or a 2D manager do nothing.
  screen.Show();
  screen.Hide();
}

TEST(FxNodes, AWorldNodeHidesItsSceneNodeAndNothingWithoutOne) {
  Node node;
  // There is no scene object, so both calls must cope with a null pointer.
  node.Show();
  node.Hide();
  EXPECT_EQ(node.GetSceneObject(), nullptr);
}

TEST(FxService, UpdateRunsNodesThatAreNotIdleOnlyWhileTheClockRuns) {
  Node running, idle, twice;
  FxTable table;
  table.Add(Node::kTypeId, 0, &running).Add(Node::kTypeId, 0, &idle).Add(Node::kTypeId, 0, &twice);
  // The list of all table nodes is not cleared of duplicates. A node under two keys moves on twice
  // in one frame.
  table.Add(Node::kTypeId, 1, &twice);  // listed in two entries: updated once per listing
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  EXPECT_EQ(fx.GetTableNodeCount(), 4u);
  // Set after the load, which leaves every node idle.
  running.m_u8Flags = 0;
  twice.m_u8Flags = 0;
  CKClock clock;
  clock.Run();
  fx.Update(&clock);
  EXPECT_EQ(running.m_u32Updates, 1u);
  EXPECT_EQ(idle.m_u32Updates, 0u);
  EXPECT_EQ(twice.m_u32Updates, 2u);
  // Tries each of the three ways to halt the clock alone: Run() brings it back before the next
  // one.
  for (void (CKClockBase::*mode)() : {&CKClockBase::Pause, &CKClockBase::Stop, &CKClockBase::Suspend}) {
    (clock.*mode)();
    fx.Update(&clock);
    clock.Run();
  }
  EXPECT_EQ(running.m_u32Updates, 1u) << "no update while the mode word is not 0";
}

TEST(FxService, RestartAndStopFreeEveryNodeStoppingOnlyRunningOnes) {
  Node running, held, heldStopped, free, standalone;
  FxTable table;
  table.Add(Node::kTypeId, 0, &running).Add(Node::kTypeId, 0, &held).Add(Node::kTypeId, 0, &heldStopped);
  table.Add(Node::kTypeId, 0, &free).AddStandalone(&standalone);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  // Both calls must leave the same result, so one body checks them in turn.
  for (bool restart : {true, false}) {
    Owner owner;
    // Set again for each pass, because the call under test has just freed every node.
    running.m_u8Flags = 0;
    // Taken but not idle: held and running, so it has to be stopped as well as freed.
    held.m_u8Flags = CKNodeFx::kFlagTaken;
    heldStopped.m_u8Flags = CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken;
    standalone.m_u8Flags = 0;
    // Counts from the first pass would otherwise add to the second.
    for (Node* node : {&running, &held, &heldStopped, &free, &standalone}) node->m_u32Stops = 0;
    if (restart)
      fx.OnRestart();
    else
      EXPECT_TRUE(fx.OnStop());
    for (Node* node : {&running, &held, &heldStopped, &free, &standalone})
      EXPECT_EQ(node->GetState(), FxNodeState::kFree) << restart;
    // One stop each for the three that were not idle, the standalone node among them.
    EXPECT_EQ(running.m_u32Stops + held.m_u32Stops + standalone.m_u32Stops, 3u) << restart;
    // Nodes already idle are freed without a second stop, so their end is not handled twice.
    EXPECT_EQ(heldStopped.m_u32Stops + free.m_u32Stops, 0u) << restart;
  }
}

TEST(FxService, PauseAndResumeReachRunningOrTakenNodesAndDeactivationEveryNode) {
  Node running, heldStopped, free, standalone;
  FxTable table;
  table.Add(Node::kTypeId, 0, &running).Add(Node::kTypeId, 0, &heldStopped).Add(Node::kTypeId, 0, &free);
  table.AddStandalone(&standalone);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  running.m_u8Flags = 0;
  // Not running, but still held: being taken is enough to be paused and resumed.
  heldStopped.m_u8Flags = CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken;
  fx.Pause();
  fx.Resume();
  for (Node* node : {&running, &heldStopped}) {
    EXPECT_EQ(node->m_u32Pauses, 1u);
    EXPECT_EQ(node->m_u32Resumes, 1u);
  }
  // The standalone node is idle and untaken after the load, so it is passed over like the free
  // one.
  EXPECT_EQ(free.m_u32Pauses + free.m_u32Resumes + standalone.m_u32Pauses, 0u);
  // The 5 is passed on unchanged to every node, whether it runs, is held or is free.
  fx.OnOwnerDeactivated(5);
  for (Node* node : {&running, &heldStopped, &free, &standalone}) EXPECT_EQ(node->m_i64Deactivated, 5);
}

// Every reference of the table and the standalone list set up: idle, not taken, no holder.
TEST(FxService, AfterLoadFreesEveryNodeAndLogsTheCounts) {
  Node a, b;
  Owner holder;
  FxTable table;
  table.Add(Node::kTypeId, 0, &a).AddStandalone(&b);
  for (Node* node : {&a, &b}) {
    // Not idle, taken and with a holder: state left from before, which the load has to wipe.
    node->m_u8Flags = CKNodeFx::kFlagTaken;
    node->SetOwner(&holder);
  }
  CKSrvFx fx;
  // A failing ASSERT_TRUE inside the lambda leaves only the lambda, not the test.
  const std::string log = CaptureLog("warn,fx=debug", [&] { ASSERT_TRUE(table.LoadInto(&fx)); });
  for (Node* node : {&a, &b}) {
    EXPECT_EQ(node->GetState(), FxNodeState::kFree);
    EXPECT_EQ(node->GetOwner(), nullptr);
  }
  EXPECT_NE(log.find("fx: 1 records, 1 table nodes, 0 particle components, 1 standalone"), std::string::npos) << log;
}

// More than 255 table references: the list of all table nodes takes every one.
TEST(FxService, TheListOfAllTableNodesHoldsMoreThan255References) {
  // Created at full size, so the addresses given to the table stay valid.
  std::vector<Node> nodes(300);
  FxTable table;
  // Splits the nodes over keys 0 and 1, 150 each. Each entry's count fits in a byte, but the total
  // of 300 does not.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    table.Add(Node::kTypeId, static_cast<std::uint8_t>(i / 150), &nodes[i]);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  ASSERT_EQ(fx.GetTableNodeCount(), 300u);
  EXPECT_EQ(fx.GetTableNode(299), &nodes[299]);
  // An index one past the end gives null rather than reading beyond the list.
  EXPECT_EQ(fx.GetTableNode(300), nullptr);
}

// A cut record, counts the stream cannot hold: the load fails, logged, and the service is empty.
TEST(FxService, ACutRecordFailsTheLoadAndLeavesNoTable) {
  Node node;
  FxTable table;
  table.Add(Node::kTypeId, 1, &node).AddStandalone(&node);
  const kwn::Bytes whole = table.m_Record.Build();
  std::vector<kwn::Bytes> bad;
  // Cuts at growing depth, from just after the first byte to one byte before the end, so the load
  // stops at different stages.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{11},
                          std::size_t{14}, whole.size() - 1})
    bad.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
  bad.push_back(kwn::KwnBytes().U8(255).U8(1).Take());                        // 255 records on 2 bytes
  bad.push_back(kwn::KwnBytes().U8(1).U8(200).U8(0).Take());                  // 200 entries on 1 byte
  // A count like this has to be refused against the bytes left, before memory is set aside for it.
  bad.push_back(kwn::KwnBytes().U8(0).U32(0x40000000u).Take());               // a billion components
  bad.push_back(kwn::KwnBytes().U8(0).U32(0).U8(9).U32(0).Take());            // 9 standalone, 1 there
  for (const kwn::Bytes& bytes : bad) {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(bytes, &table.m_Refs));
    CKSrvFx fx;
    // Starts at 1, so the expected 0 can only come from Load.
    std::int32_t result = 1;
    const std::string log = CaptureLog("warn", [&] { result = fx.Load(&stream.m_Stream, kModeLevel); });
    EXPECT_EQ(result, 0) << bytes.size();
    EXPECT_FALSE(log.empty()) << bytes.size();
    // AfterLoad still succeeds after a failed load; it finds nothing to set up because the lists
    // are empty.
    EXPECT_EQ(fx.AfterLoad(kModeLevel), 1);
    EXPECT_EQ(fx.GetRecordCount() + fx.GetTableNodeCount() + fx.GetStandaloneCount() + fx.GetParticleCount(), 0u);
  }
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(whole, &table.m_Refs));
  CKSrvFx fx;
  EXPECT_EQ(fx.Load(&stream.m_Stream, kModeLevel), 1) << "the whole record loads";
  // The stream is at its end after the first load, so reading even one more byte would fail.
  EXPECT_EQ(fx.Load(&stream.m_Stream, kModeGameFile), 1) << "other modes read nothing";
}

// References of the wrong kind are kept as null, logged, and never called.
TEST(FxService, AReferenceOfTheWrongKindIsNullAndNeverCalled) {
  Node node;
  FxTestData data;
  Aim(data, Node::kTypeId, 0);
  CKParticlesCpnt component;
  FxTable table;
  // Each list gets an object of a wrong kind: a data among the nodes, a component among the
  // standalone nodes and a node among the components.
  table.Add(Node::kTypeId, 0, &data).Add(Node::kTypeId, 0, &node).AddStandalone(&component).AddParticles(&node);
  table.AddParticles(&component);
  CKSrvFx fx;
  const std::string log = CaptureLog("warn", [&] { ASSERT_TRUE(table.LoadInto(&fx)); });
  EXPECT_FALSE(log.empty());
  // The wrong reference keeps its place as null, so the node after it is still at index 1.
  EXPECT_EQ(fx.GetTableNode(0), nullptr);
  EXPECT_EQ(fx.GetTableNode(1), &node);
  EXPECT_EQ(fx.GetParticles(0), nullptr);
  EXPECT_EQ(fx.GetParticles(1), &component);
  CKClock clock;
  clock.Run();
  fx.RequestFx(&data, nullptr);
  EXPECT_EQ(node.m_u32Starts, 1u) << "the null entry is passed over";
  // From here on each call walks the lists and has to pass over the null entries.
  fx.Update(&clock);
  fx.OnStart();
  fx.OnRestart();
  fx.Pause();
  fx.Resume();
  fx.OnOwnerDeactivated(0);
  EXPECT_EQ(fx.Reset(kModeLevel), 1);
}

TEST(FxService, ReleaseDataEmptiesEveryListAndARequestThenFindsNothing) {
  Node node;
  CKParticlesCpnt component;
  FxTable table;
  table.Add(Node::kTypeId, 0, &node).AddStandalone(&node).AddParticles(&component);
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  EXPECT_EQ(fx.GetParticleCount(), 1u);
  // The second pass releases a service that is already empty, which must change nothing.
  for (int i = 0; i < 2; ++i) {
    fx.ReleaseData();
    EXPECT_EQ(fx.GetRecordCount() + fx.GetTableNodeCount() + fx.GetStandaloneCount() + fx.GetParticleCount(), 0u);
  }
  FxTestData data;
  Aim(data, Node::kTypeId, 0);
  fx.RequestFx(&data, nullptr);
  EXPECT_EQ(fx.TakeFree(&data, nullptr), nullptr);
  EXPECT_EQ(node.m_u32Starts, 0u);
  // Not zero beforehand, so the null result must come with a count that was really written.
  std::uint8_t count = 9;
  EXPECT_EQ(fx.GetNodes(&count), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(FxService, AnEmptyTableLoadsAndEveryRequestDoesNothing) {
  FxTable table;
  CKSrvFx fx;
  ASSERT_TRUE(table.LoadInto(&fx));
  FxTestData data;
  Aim(data, Node::kTypeId, 0);
  fx.RequestFx(&data, nullptr);
  // The same data now takes the other path, the search through an empty standalone list.
  data.m_bStandalone = true;
  fx.RequestFx(&data, nullptr);
  EXPECT_EQ(fx.TakeFree(&data, nullptr), nullptr);
  EXPECT_EQ(fx.m_u32UpdateKey, CKSrvFx::kUpdateKey);
}

// The head of every data record: a word skipped whatever its value, then the event key.
TEST(FxData, TheRecordHeadSkipsItsFirstWordAndSavesTheMark) {
  // The usual mark, zero and all bits set: the load succeeds with any of them, so the word is not
  // checked.
  for (std::uint32_t word : {kwn::kFxDataMark, 0u, 0xFFFFFFFFu}) {
    playcore_test::ByteStream stream;
    kwn::KwnBytes bytes;
    ASSERT_TRUE(stream.Open(kwn::FxDataHead(bytes, 9, word).F32(1.5f).U8(1).Take(), nullptr));
    CKParticlesEffectFxData data;
    ASSERT_EQ(data.Load(&stream.m_Stream, kModeLevel), 1) << word;
    EXPECT_EQ(data.GetEventKey(), 9) << word;
    // The options are the last byte. Reading them correctly shows that the head took exactly five
    // bytes, neither more nor less.
    EXPECT_EQ(data.GetOptions(), 1) << word;
  }
  playcore_test::ByteStream cut;
  // Only the first word is there and the event key is missing.
  ASSERT_TRUE(cut.Open(kwn::KwnBytes().U32(0).Take(), nullptr));
  FxTestData data;
  const std::string log = CaptureLog("warn", [&] { EXPECT_FALSE(data.LoadBase(&cut.m_Stream, kModeLevel)); });
  EXPECT_FALSE(log.empty());
  EXPECT_TRUE(data.LoadBase(&cut.m_Stream, kModeGameFile)) << "other modes read nothing";

  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  data.m_u8EventKey = 6;
  data.SaveBase(&out, kModeLevel);
  data.SaveBase(&out, kModeGameFile);
  // Two saves but only five bytes, the word and the key: the game file mode writes nothing.
  ASSERT_EQ(out.Tell(), 5);
  const std::uint8_t* written = block.GetData();
  // Puts the word together from its lowest byte up. The top byte is made unsigned first, since
  // shifting it as an int could reach the sign bit.
  EXPECT_EQ(written[0] | written[1] << 8 | written[2] << 16 | static_cast<std::uint32_t>(written[3]) << 24,
            CKFxData::kSaveMark);
  EXPECT_EQ(written[4], 6);
}

// The node base's record: the scene object as one reference, in every mode.
TEST(FxNodes, TheSceneObjectIsOneReferenceInEveryMode) {
  // The reference may be to any object; the node base does not ask for a scene node here.
  Owner scene;
  playcore_test::ListRefs refs;
  const KwnObjectRef ref = refs.Name(&scene);
  for (std::uint32_t mode : {kModeLevel, kModeGameFile, kModeLevelSave}) {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(kwn::KwnBytes().Ref(ref).Take(), &refs));
    Node node;
    EXPECT_EQ(node.Load(&stream.m_Stream, mode), 1) << mode;
    EXPECT_EQ(node.GetSceneObject(), &scene) << mode;
    // Drops the reference, so the node does not point at an object of a level that is gone.
    node.ReleaseData();
    EXPECT_EQ(node.GetSceneObject(), nullptr);
  }
  playcore_test::ByteStream cut;
  // Two bytes are too few for a reference, so the load must return 0 and also log a line.
  ASSERT_TRUE(cut.Open({1, 2}, &refs));
  Node node;
  EXPECT_NE(CaptureLog("warn", [&] { EXPECT_EQ(node.Load(&cut.m_Stream, kModeLevel), 0); }), "") << "a cut record";
}

TEST(FxAccessor, HoldsOneReferenceUntilTheLevelGoes) {
  Owner object;
  playcore_test::ListRefs refs;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(kwn::KwnBytes().Ref(refs.Name(&object)).Take(), &refs));
  CKSrvFxParticlesAccessor accessor;
  // 176 * 64 + 12 = 11276, class id and family packed in one number.
  EXPECT_EQ(accessor.GetTypeId(), 11276u);
  ASSERT_EQ(accessor.Load(&stream.m_Stream, kModeLevel), 1);
  EXPECT_EQ(accessor.GetObject(), &object);
  // The second way to the object gives the same pointer as GetObject.
  EXPECT_EQ(accessor.OperationA(), &object);
  accessor.ReleaseData();
  EXPECT_EQ(accessor.GetObject(), nullptr);
}

TEST(FxKinds, TheTableMatchesTheClassIdsAndTheRegistry) {
  // The low six bits are the family and the rest the class id: 897 = 14 * 64 + 1, and 5452 = 85 *
  // 64 + 12.
  EXPECT_EQ(CKSrvFx::kTypeId, 897u);
  EXPECT_EQ(CKNodeFx::kTypeId, 5452u);
  EXPECT_EQ(CKNode3dFx::kTypeId, 5260u);
  EXPECT_EQ(CKNode2dFx::kTypeId, 5516u);
  EXPECT_EQ(CKFxData::kTypeId, 12364u);
  EXPECT_EQ(kFxKinds[kFxKindParticles].NodeType(), 8140u);
  EXPECT_EQ(kFxKinds[kFxKindExplosion].DataType(), 6796u);
  for (std::size_t i = 0; i < kFxKindCount; ++i)
    for (std::size_t j = i + 1; j < kFxKindCount; ++j) {
      // Two kinds with one class id could not be told apart when an object is created from its id.
      // Starting j at i + 1 compares each pair once.
      EXPECT_NE(kFxKinds[i].m_u32DataClassId, kFxKinds[j].m_u32DataClassId) << kFxKinds[i].m_pName;
      EXPECT_NE(kFxKinds[i].m_u32NodeClassId, kFxKinds[j].m_u32NodeClassId) << kFxKinds[i].m_pName;
    }
  RegisterFxClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  ASSERT_NE(registry->FindEntry(kFamilyService, CKSrvFx::kClassId), nullptr);
  ASSERT_NE(registry->FindEntry(kFamilyLogic, CKSrvFxParticlesAccessor::kClassId), nullptr);
  // Every registered kind: its data answers the table's node type, its node is of the table's base.
  int registered = 0;
  for (const FxKind& kind : kFxKinds) {
    // Looks the class up before creating it, so a kind that is not registered is skipped instead
    // of failing the test.
    CKBase* data = registry->FindEntry(kFamilyLogic, kind.m_u32DataClassId) != nullptr
                       ? registry->Create(kFamilyLogic, kind.m_u32DataClassId)
                       : nullptr;
    if (data != nullptr) {
      ++registered;
      // Must hold before the static_casts below, which do no check of their own.
      ASSERT_TRUE(data->IsKindOf(CKFxData::kTypeId)) << kind.m_pName;
      EXPECT_TRUE(data->IsKindOf(CKComponent::kTypeId)) << kind.m_pName;
      // A data names the node type it needs. If it differed from the table's, its requests would
      // search for the wrong nodes.
      EXPECT_EQ(static_cast<CKFxData*>(data)->GetNodeType(), kind.NodeType()) << kind.m_pName;
      EXPECT_EQ(static_cast<CKFxData*>(data)->IsStandalone(), kind.m_bStandalone) << kind.m_pName;
      registry->Destroy(data);
    }
    // Node and data are looked up separately, so a kind with only one of the two registered still
    // has that one checked.
    if (registry->FindEntry(kFamilyLogic, kind.m_u32NodeClassId) == nullptr) continue;
    CKBase* node = registry->Create(kFamilyLogic, kind.m_u32NodeClassId);
    ASSERT_NE(node, nullptr) << kind.m_pName;
    EXPECT_TRUE(node->IsKindOf(CKNodeFx::kTypeId)) << kind.m_pName;
    // With the next check, this asks for exactly one of the two bases, the one the table's 2D mark
    // names.
    EXPECT_EQ(node->IsKindOf(CKNode2dFx::kTypeId), kind.m_b2d) << kind.m_pName;
    EXPECT_EQ(node->IsKindOf(CKNode3dFx::kTypeId), !kind.m_b2d) << kind.m_pName;
    registry->Destroy(node);
  }
  // Without this the loop could skip every kind and the test would pass having checked nothing.
  EXPECT_GE(registered, 1);
}

}  // namespace

namespace {

// A trigger action's object parameter: the address of the object pointer.
TEST(FxPayload, APlacementComesFromAMarkerBeaconAndNothingElse) {
  CKMarkerBeacon beacon;
  beacon.m_afPosition[0] = 1.0f;
  beacon.m_afPosition[1] = 2.0f;
  beacon.m_afPosition[2] = 3.0f;
  // A quaternion as x, y, z, w. The sine and cosine of 45 degrees are both 0.7071, which is a turn
  // of 90 degrees about y.
  const float quarterTurnY[4] = {0.0f, 0.70710678f, 0.0f, 0.70710678f};
  // The beacon keeps its values as 32-bit words. Copying the bytes keeps the floats' bit patterns,
  // where assigning them would convert 0.7071 to 0.
  std::memcpy(beacon.m_au32Values, quarterTurnY, sizeof(quarterTurnY));
  CKBase* parameter = &beacon;
  CKMatrix placed;
  MatrixSetIdentity(&placed);
  ASSERT_TRUE(FxPlacementFromPayload(&parameter, &placed));
  EXPECT_FLOAT_EQ(placed.pos.x, 1.0f);
  EXPECT_FLOAT_EQ(placed.pos.z, 3.0f);
  // The absolute value leaves the direction of the turn open; only the swap of the x and z axes is
  // checked.
  EXPECT_NEAR(std::fabs(placed.right.z), 1.0f, 1e-5f) << "a quarter turn about y";
  EXPECT_EQ(FxPayloadObject(&parameter), &beacon);

  // An all-zero quaternion has no length and can't be normalised, so the placement falls back to
  // no turn.
  std::memset(beacon.m_au32Values, 0, sizeof(beacon.m_au32Values));
  ASSERT_TRUE(FxPlacementFromPayload(&parameter, &placed));
  EXPECT_FLOAT_EQ(placed.right.x, 1.0f) << "no length: no turn";

  Owner other;
  // A valid object, but not a beacon: the kind has to be checked before the object is read as one.
  parameter = &other;
  // A value no beacon here has, so any write to the matrix by a refused call would show.
  placed.pos.x = 9.0f;
  const std::string log = CaptureLog("warn", [&] {
    EXPECT_FALSE(FxPlacementFromPayload(&parameter, &placed));
    // The same refusal a second time, to show that it adds no second line to the log.
    EXPECT_FALSE(FxPlacementFromPayload(&parameter, &placed));
    EXPECT_FALSE(FxPlacementFromPayload(nullptr, &placed));
  });
  EXPECT_EQ(placed.pos.x, 9.0f) << "nothing placed";
  std::size_t lines = 0;
  // Each newline adds 1, since the comparison gives true or false, so this counts log lines.
  for (char c : log) lines += c == '\n';
  // An upper bound only: no line at all passes as well.
  EXPECT_LE(lines, 1u) << "logged once";
  EXPECT_EQ(FxPayloadObject(nullptr), nullptr);
}

}  // namespace
