// The bonus service's timed requests: counts, star and cone placement, due
// times in order and at random, the request array, paused frames, records and
// requests that queue more while they fire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_bonus.h"
#include "render/sg_hierarchy.h"
#include "tests/support/bonus_kwn_writer.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

struct BonusEngine : ::testing::Environment {
  void SetUp() override { InitEngineOnce(); }
};
::testing::Environment* const g_pBonusEngine = ::testing::AddGlobalTestEnvironment(new BonusEngine);

struct Fired {
  std::uint32_t key;
  CKVector3 position;
  CKVector3 vector;
  bool last;
  float now;
};

// Records what fires; may queue a drop from inside a due request.
class RecordingQueue : public CKSrvTimedQueue {
  K_CLASS(RecordingQueue, CKSrvTimedQueue, kFamilyService, 2040)
 public:
  void OnRequestDue(std::uint32_t key, const CKVector3& position, const CKVector3& vector, bool last) override {
    m_Fired.push_back(Fired{key, position, vector, last, GetNow()});
    if (m_pRequeue && m_u32Requeues > 0) {
      --m_u32Requeues;
      QueueBonusDataAt(m_pRequeue, position, CKVector3{1.0f, 0.0f, 0.0f});
    }
  }
  void OnRequestDueToCollector(std::uint32_t key, const CKVector3& position, const CKVector3& vector, CKObject*,
                               bool last) override {
    OnRequestDue(key, position, vector, last);
  }
  std::vector<Fired> m_Fired;
  const CKBonusData* m_pRequeue = nullptr;
  std::uint32_t m_u32Requeues = 0;
};

class Frame : public CKClock {
 public:
  Frame(float time, std::uint32_t mode = kClockRunning) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_afTotal[0] = time;
    m_u32Mode = mode;
  }
  float GetTime() override { return 0.0f; }
  CKClock* Self() { return this; }
};

// Loads one record into the object through a fresh stream.
std::int32_t LoadRecord(CKObject& object, const kwn::Bytes& bytes, playcore_test::ListRefs& refs) {
  playcore_test::ByteStream in;
  EXPECT_TRUE(in.Open(bytes, &refs));
  return object.Load(&in.m_Stream, kModeLevel);
}
std::int32_t LoadRecord(CKObject& object, kwn::KwnBytes& bytes, playcore_test::ListRefs& refs) {
  return LoadRecord(object, bytes.Take(), refs);
}

struct BonusQueue : ::testing::Test {
  void SetUp() override {
    SeedRandom(11);
    ASSERT_EQ(m_Queue.Init(), 1);
    m_Star.m_fVerticalSpeed = 6.0f;
    m_Star.m_fFirstRadius = 2.0f;
    m_Star.m_fSecondRadius = 3.0f;
    m_Cone.m_fVerticalSpeed = 4.0f;
    m_Cone.m_fMinDistance = 1.0f;
    m_Cone.m_fMaxDistance = 2.0f;
    CKBonusConfigType* types[] = {&m_Star, &m_Cone};
    ASSERT_TRUE(m_Queue.SetConfigTypes(types, 2));
  }
  void Drop(std::initializer_list<CKBonusEntry> entries, float interval, std::uint8_t flags = 0) {
    std::vector<CKBonusEntry> stored(entries.begin(), entries.end());
    std::reverse(stored.begin(), stored.end());  // stored last-first, as a record loads them
    ASSERT_TRUE(m_Data.SetEntries(stored.data(), static_cast<std::uint8_t>(stored.size())));
    m_Data.m_fInterval = interval;
    m_Data.m_u8Flags = flags;
  }
  void Queue(const CKVector3& origin = {0.0f, 0.0f, 0.0f}, const CKVector3& direction = {1.0f, 0.0f, 0.0f}) {
    m_Queue.QueueBonusDataAt(&m_Data, origin, direction);
  }
  // Landing angle of a fired or queued vector, from +z towards -x as the heading (-sin a, 0, cos a) turns.
  static float Heading(const CKVector3& v) { return std::atan2(-v.x, v.z); }

  playcore_test::GfxEngineScope m_Gfx;  // the engine's square root
  RecordingQueue m_Queue;
  CKBonusConfigTypeStar m_Star;
  CKBonusConfigTypeCone m_Cone;
  CKBonusData m_Data;
};

TEST(BonusEntryCount, DrawsBetweenTheMinimumAndTheMaximumMinusOne) {
  struct Case {
    std::uint32_t min, max;
    std::int32_t r;
    std::uint32_t count;
  };
  const Case cases[] = {
      {2, 2, 0, 2},     {2, 2, 32767, 2},  // equal bounds
      {1, 3, 0, 1},     {1, 3, 16383, 1},  {1, 3, 16384, 2}, {1, 3, 32767, 2},
      {0, 0, 32767, 0},                    // a drop of nothing
      {5, 2, 32767, 5},                    // maximum below the minimum: the minimum, no wrap-around
      {0, 0xFFFFFFFFu, 32767, kMaxBonusesPerEntry},  // clamped
      {300, 300, 0, kMaxBonusesPerEntry},
  };
  for (const Case& c : cases) {
    const CKBonusEntry entry{1, c.min, c.max, 0};
    EXPECT_EQ(BonusEntryCount(entry, c.r), c.count) << c.min << ".." << c.max << " r " << c.r;
  }
}

TEST_F(BonusQueue, IntervalZeroSpawnsEverythingAtOnceWithTheLastOfEachEntry) {
  Drop({{7, 3, 3, 0}, {8, 2, 2, 1}}, 0.0f);
  Queue();
  ASSERT_EQ(m_Queue.m_Fired.size(), 5u);
  EXPECT_EQ(m_Queue.GetRequestCount(), 0u);
  const std::uint32_t keys[] = {7, 7, 7, 8, 8};  // stream order
  const bool lasts[] = {false, false, true, false, true};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(m_Queue.m_Fired[i].key, keys[i]) << i;
    EXPECT_EQ(m_Queue.m_Fired[i].last, lasts[i]) << i;
  }
}

TEST_F(BonusQueue, DueTimesFollowTheIntervalInGenerationOrderOrAtRandom) {
  for (const std::uint8_t flags : {std::uint8_t{0}, CKBonusData::kRandomOrder}) {
    SCOPED_TRACE(flags);
    m_Queue.OnStop();
    m_Queue.m_Fired.clear();
    m_Queue.Update(Frame(2.0f).Self());
    Drop({{7, 3, 3, 0}}, 0.5f, flags);
    Queue();
    ASSERT_EQ(m_Queue.GetRequestCount(), 3u);
    std::vector<float> times;
    for (std::uint32_t i = 0; i < 3; ++i) times.push_back(m_Queue.GetRequest(i)->m_fDueTime);
    if (flags == 0) {
      EXPECT_EQ(times, (std::vector<float>{2.0f, 2.5f, 3.0f}));
    } else {
      std::sort(times.begin(), times.end());
      EXPECT_EQ(times, (std::vector<float>{2.0f, 2.5f, 3.0f})) << "each time given once";
    }
    // One fires per half second, none before its time.
    for (const float at : {2.0f, 2.25f, 2.5f, 3.0f}) m_Queue.Update(Frame(at).Self());
    ASSERT_EQ(m_Queue.m_Fired.size(), 3u);
    EXPECT_EQ(m_Queue.m_Fired[0].now, 2.0f);
    EXPECT_EQ(m_Queue.m_Fired[1].now, 2.5f);
    EXPECT_EQ(m_Queue.m_Fired[2].now, 3.0f);
    EXPECT_EQ(m_Queue.GetRequestCount(), 0u);
  }
}

TEST_F(BonusQueue, RandomOrderShufflesTheTimesOverTheRequests) {
  // Over a few drops the first generated request is not always the first due.
  bool firstNotFirst = false;
  for (int drop = 0; drop < 8 && !firstNotFirst; ++drop) {
    m_Queue.OnStop();
    Drop({{7, 4, 4, 0}}, 0.5f, CKBonusData::kRandomOrder);
    Queue();
    firstNotFirst = m_Queue.GetRequest(0)->m_fDueTime != 0.0f;
  }
  EXPECT_TRUE(firstNotFirst);
}

TEST_F(BonusQueue, AStarSpreadsItsBonusesOverItsArms) {
  struct Case {
    std::uint8_t arms;
    std::uint32_t count;
    std::vector<std::uint32_t> perArm;  // in generation order
  };
  const Case cases[] = {
      {3, 6, {2, 2, 2}},
      {2, 5, {2, 3}},  // the arm generated first gets the smaller share
      {0, 3, {3}},     // no arms counts as one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.arms) << " arms, " << c.count);
    m_Queue.m_Fired.clear();
    m_Star.m_u8Arms = c.arms;
    m_Star.m_fLateralWidth = 0.0f;
    Drop({{7, c.count, c.count, 0}}, 0.0f);
    Queue(CKVector3{0.0f, 1.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
    ASSERT_EQ(m_Queue.m_Fired.size(), c.count);
    // Group consecutive bonuses by heading; within an arm, the first lands at the first
    // radius, the next at the second (placement is not random here).
    std::vector<std::uint32_t> perArm;
    float armHeading = 1e9f;
    std::uint32_t place = 0;
    for (const Fired& f : m_Queue.m_Fired) {
      EXPECT_EQ(f.vector.y, 6.0f);
      const float heading = Heading(f.vector);
      if (perArm.empty() || std::fabs(heading - armHeading) > 1e-3f) {
        perArm.push_back(0);
        armHeading = heading;
        place = 0;
      }
      ++perArm.back();
      EXPECT_NEAR(std::hypot(f.vector.x, f.vector.z), 2.0f + static_cast<float>(place), 1e-4f);
      ++place;
    }
    EXPECT_EQ(perArm, c.perArm);
  }
}

TEST_F(BonusQueue, AStarArmPointsAlongTheDirectionPlusItsTurnAndJitters) {
  m_Star.m_u8Arms = 4;
  m_Star.m_fLateralWidth = 1.0f;
  Drop({{7, 4, 4, 0}}, 0.0f, CKBonusData::kRandomPlacement);
  const CKVector3 origin{10.0f, 0.0f, 10.0f};
  m_Queue.QueueBonusData(&m_Data, origin, CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 0.0f});
  ASSERT_EQ(m_Queue.m_Fired.size(), 4u);
  // Arm 3 is generated first: a direction of +x turned by three quarters.
  const float expectedHeadings[] = {-1.5707964f + 3 * 1.5707964f, -1.5707964f + 2 * 1.5707964f,
                                    -1.5707964f + 1.5707964f, -1.5707964f};
  for (std::size_t i = 0; i < 4; ++i) {
    const Fired& f = m_Queue.m_Fired[i];
    // The landing point is around the target, not the origin.
    const CKVector3 landing{origin.x + f.vector.x, 0.0f, origin.z + f.vector.z};
    const CKVector3 d{-std::sin(expectedHeadings[i]), 0.0f, std::cos(expectedHeadings[i])};
    const float along = landing.x * d.x + landing.z * d.z;
    const float across = landing.x * d.z - landing.z * d.x;
    EXPECT_GE(along, 2.0f - 1e-4f) << i;
    EXPECT_LE(along, 3.0f + 1e-4f) << i;
    EXPECT_LE(std::fabs(across), 0.5f + 1e-4f) << i;
  }
}

TEST_F(BonusQueue, AConeFansOutOrFollowsTheDirectionVectorItself) {
  // 40 degrees over 5 bonuses, generated from the last: offsets 12, 4, -4, -12, -20 degrees.
  m_Cone.m_fAngle = 40.0f;
  Drop({{9, 5, 5, 1}}, 0.0f);
  Queue(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
  ASSERT_EQ(m_Queue.m_Fired.size(), 5u);
  const float base = 1.5707964f - 1.5707964f;  // +z is a quarter turn from +x
  const float offsets[] = {12.0f, 4.0f, -4.0f, -12.0f, -20.0f};
  for (std::size_t i = 0; i < 5; ++i) {
    const Fired& f = m_Queue.m_Fired[i];
    EXPECT_NEAR(Heading(f.vector), base + offsets[i] * 0.017453290f, 1e-4f) << i;
    const float distance = std::hypot(f.vector.x, f.vector.z);
    EXPECT_GE(distance, 1.0f - 1e-5f);
    EXPECT_LE(distance, 2.0f + 1e-5f);
    EXPECT_EQ(f.vector.y, 4.0f);
  }
  // An angle of 0 takes the direction vector as it is, not normalised.
  m_Queue.m_Fired.clear();
  m_Cone.m_fAngle = 0.0f;
  Drop({{9, 3, 3, 1}}, 0.0f);
  Queue(CKVector3{5.0f, 0.0f, 5.0f}, CKVector3{2.0f, 0.0f, 0.0f});
  ASSERT_EQ(m_Queue.m_Fired.size(), 3u);
  for (const Fired& f : m_Queue.m_Fired) {
    EXPECT_EQ(f.vector.z, 0.0f);
    EXPECT_GE(f.vector.x, 2.0f - 1e-5f);
    EXPECT_LE(f.vector.x, 4.0f + 1e-5f);
  }
}

TEST_F(BonusQueue, BadEntriesStopOrDropAndNothingMore) {
  // An entry past the rule list stops the drop: the earlier ones stay, due at once.
  Drop({{7, 1, 1, 0}, {8, 1, 1, 5}, {9, 1, 1, 0}}, 0.5f);
  Queue();
  ASSERT_EQ(m_Queue.GetRequestCount(), 1u);
  EXPECT_EQ(m_Queue.GetRequest(0)->m_fDueTime, CKSrvTimedQueue::kNoDueTime);
  m_Queue.Update(Frame(0.0f).Self());
  EXPECT_EQ(m_Queue.m_Fired.size(), 1u);
  // An empty rule place drops its entry only.
  CKBonusConfigType* types[] = {&m_Star, nullptr};
  ASSERT_TRUE(m_Queue.SetConfigTypes(types, 2));
  Drop({{7, 1, 1, 1}, {8, 2, 2, 0}}, 0.5f);
  Queue();
  ASSERT_EQ(m_Queue.GetRequestCount(), 2u);
  EXPECT_EQ(m_Queue.GetRequest(0)->m_u32Key, 8u);
  // A drop of another kind, or none, queues nothing.
  m_Queue.QueueBonusDataAt(CKBonusData::From(&m_Star), CKVector3{}, CKVector3{});
  EXPECT_EQ(m_Queue.GetRequestCount(), 2u);
}

TEST_F(BonusQueue, TheArrayGrowsByTenAndStopDropsEveryRequest) {
  EXPECT_EQ(m_Queue.GetCapacity(), 150u);
  for (std::uint32_t i = 0; i < 151; ++i) m_Queue.AddRequest(i, CKVector3{}, CKVector3{});
  EXPECT_EQ(m_Queue.GetCapacity(), 160u);
  EXPECT_EQ(m_Queue.GetRequest(150)->m_u32Key, 150u);
  EXPECT_EQ(m_Queue.GetRequest(0)->m_u32Key, 0u);
  m_Queue.OnStop();
  EXPECT_EQ(m_Queue.GetRequestCount(), 0u);
  m_Queue.Update(Frame(1.0f).Self());
  EXPECT_TRUE(m_Queue.m_Fired.empty());
  // Before Init there is no array: the first request makes one of ten.
  m_Queue.Shutdown();
  EXPECT_EQ(m_Queue.GetCapacity(), 10u);
  m_Queue.AddRequest(1, CKVector3{}, CKVector3{});
  EXPECT_EQ(m_Queue.GetRequestCount(), 1u);
  EXPECT_EQ(m_Queue.GetCapacity(), 10u);
}

TEST_F(BonusQueue, PausedFramesFireNothingAndKeepTheTime) {
  m_Queue.Update(Frame(1.0f).Self());
  Drop({{7, 2, 2, 0}}, 0.5f);
  Queue();
  m_Queue.Update(Frame(9.0f, kClockPaused).Self());
  EXPECT_TRUE(m_Queue.m_Fired.empty());
  EXPECT_EQ(m_Queue.GetNow(), 1.0f);
  m_Queue.Update(Frame(9.0f).Self());
  EXPECT_EQ(m_Queue.m_Fired.size(), 2u);
  m_Queue.OnStart();
  EXPECT_EQ(m_Queue.GetNow(), 0.0f);
}

TEST_F(BonusQueue, ADueRequestThatQueuesMoreWhileTheArrayGrows) {
  // 150 due requests fill the array; each one fired queues two more, so the
  // array moves under the walk. Every original fires once; the new ones wait.
  CKBonusData more;
  const CKBonusEntry entry{1000, 2, 2, 0};
  ASSERT_TRUE(more.SetEntries(&entry, 1));
  more.m_fInterval = 1.0f;
  m_Queue.m_pRequeue = &more;
  m_Queue.m_u32Requeues = 150;
  for (std::uint32_t i = 0; i < 150; ++i) m_Queue.AddRequest(i, CKVector3{float(i), 0.0f, 0.0f}, CKVector3{});
  m_Queue.Update(Frame(0.0f).Self());
  std::vector<std::uint32_t> keys;
  for (const Fired& f : m_Queue.m_Fired) keys.push_back(f.key);
  // Requests queued from inside the walk wait for the next update.
  std::vector<std::uint32_t> originals;
  for (const std::uint32_t k : keys)
    if (k != 1000) originals.push_back(k);
  std::sort(originals.begin(), originals.end());
  ASSERT_EQ(originals.size(), 150u);
  EXPECT_EQ(keys.size(), 150u);
  EXPECT_EQ(m_Queue.GetRequestCount(), 300u);
  for (std::uint32_t i = 0; i < 150; ++i) EXPECT_EQ(originals[i], i);
  EXPECT_GE(m_Queue.GetCapacity(), 300u);
  for (std::uint32_t i = 0; i < m_Queue.GetRequestCount(); ++i) EXPECT_EQ(m_Queue.GetRequest(i)->m_u32Key, 1000u);
}

TEST(BonusRecords, LoadAsTheLevelWritesThem) {
  playcore_test::ListRefs refs;
  CKBonusConfigTypeStar star;
  CKBonusConfigTypeCone cone;
  CKBonusData data;
  CKSrvBonus bonus;
  const kwn::Bytes service = kwn::BonusServiceRecord({refs.Name(&star), refs.Name(&data), refs.Name(&cone)});
  EXPECT_EQ(LoadRecord(bonus, service, refs), 1);
  ASSERT_EQ(bonus.GetConfigTypeCount(), 3);
  EXPECT_EQ(bonus.GetConfigType(0), &star);
  EXPECT_EQ(bonus.GetConfigType(1), nullptr) << "a drop description is no placement rule";
  EXPECT_EQ(bonus.GetConfigType(2), &cone);
  EXPECT_TRUE(bonus.IsKindOf(449) && bonus.IsKindOf(513) && bonus.IsKindOf(1) && bonus.IsKindOf(1022));
  EXPECT_EQ(CKSrvTimedQueue::Get(), &bonus);

  EXPECT_EQ(LoadRecord(star, kwn::BonusStarRecord(6.0f, 2.0f, 3.0f, 5, 0.5f), refs), 1);
  EXPECT_EQ(LoadRecord(cone, kwn::BonusConeRecord(4.0f, 1.0f, 2.0f, 30.0f), refs), 1);
  EXPECT_EQ(star.m_u8Arms, 5);
  EXPECT_EQ(star.m_fLateralWidth, 0.5f);
  EXPECT_EQ(cone.m_fAngle, 30.0f);
  EXPECT_TRUE(star.IsStar());
  EXPECT_FALSE(cone.IsStar());
  EXPECT_TRUE(star.IsKindOf(12172) && star.IsKindOf(11404) && cone.IsKindOf(11532) && cone.IsKindOf(11404));

  // Entries are stored last-first; a reload replaces them.
  EXPECT_EQ(LoadRecord(data, kwn::BonusDataRecord({{1, 5, 5, 0}, {6, 1, 3, 1}}, 0.25f, 3), refs), 1);
  ASSERT_EQ(data.m_u8EntryCount, 2);
  EXPECT_EQ(data.m_pEntries[1].m_u32Key, 1u);
  EXPECT_EQ(data.m_pEntries[1].m_u32MinCount, 5u);
  EXPECT_EQ(data.m_pEntries[0].m_u32Key, 6u);
  EXPECT_EQ(data.m_pEntries[0].m_u32ConfigType, 1u);
  EXPECT_EQ(data.m_fInterval, 0.25f);
  EXPECT_EQ(data.m_u8Flags, 3);

  // Short records fail their load and keep nothing.
  kwn::KwnBytes shortDrops[2];
  shortDrops[0].U8(2).U32(1).U32(5).U32(5).U32(0);             // entry count past the data
  shortDrops[1].U8(1).U32(1).U32(5).U32(5).U32(0).F32(1.0f);  // no flags
  for (kwn::KwnBytes& bytes : shortDrops) {
    EXPECT_EQ(LoadRecord(data, bytes, refs), 0);
    EXPECT_EQ(data.m_u8EntryCount, 0);
    EXPECT_EQ(data.m_pEntries, nullptr);
  }
  kwn::KwnBytes shortService, shortCone;
  shortService.U8(4).Ref(refs.Name(&star));
  EXPECT_EQ(LoadRecord(bonus, shortService, refs), 0);
  EXPECT_EQ(bonus.GetConfigTypeCount(), 0);
  shortCone.U32(0).F32(1.0f);
  EXPECT_EQ(LoadRecord(cone, shortCone, refs), 0);
}

class LaunchCollector : public CKHook {
  K_CLASS(LaunchCollector, CKHook, kFamilyHook, 4002)
};

// The level's bonus group with one pool of two coins of key 1, named by the game manager.
struct BonusServiceLaunch : ::testing::Test {
  void SetUp() override {
    m_pFormerGame = g_pYellowPages->m_pGameManager;
    m_Component.m_fLifetime = 5.0f;
    m_Component.m_fScale = 1.0f;
    m_Pool.m_pComponent = &m_Component;
    m_Pool.m_u32BonusKey = 1;
    for (std::uint32_t i = 0; i < 2; ++i) {
      m_Bonuses[i].m_pNode = &m_Nodes[i];
      m_Bonuses[i].m_pPool = &m_Pool;
      m_Bonuses[i].m_pComponent = &m_Component;
      m_Root.AddChild(&m_Nodes[i]);
    }
    m_Pool.AddMember(&m_Bonuses[1]);
    m_Pool.AddMember(&m_Bonuses[0]);
    m_Pool.OnGroupStart();
    m_Group.m_pFirstChild = &m_Pool;
    ASSERT_EQ(m_Service.Init(), 1);
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = m_pFormerGame;
    m_Group.m_pFirstChild = nullptr;
    m_Pool.m_pMembers = nullptr;
    for (CSGBranch& node : m_Nodes) m_Root.RemoveChild(&node);
    m_Service.Shutdown();
  }
  void UseGroup() {
    m_Game.m_apGroups[CKGrpBonus::kGameManagerSlot] = &m_Group;
    g_pYellowPages->m_pGameManager = &m_Game;
  }

  playcore_test::GfxEngineScope m_Gfx;  // before the nodes
  CKObject* m_pFormerGame = nullptr;
  CSGBranch m_Root;
  CSGBranch m_Nodes[2];
  CKHkBasicBonus m_Bonuses[2];
  CKBonusCpnt m_Component;
  CKGrpBonusPool m_Pool;
  CKGrpBonus m_Group;
  CKZqGameManager m_Game;
  CKSrvBonus m_Service;
};

TEST_F(BonusServiceLaunch, ADueRequestLaunchesABonusOfItsKeyOrIsConsumedWithout) {
  // No bonus group: consumed without effect.
  g_pYellowPages->m_pGameManager = nullptr;
  m_Service.AddRequest(1, CKVector3{}, CKVector3{0.0f, 5.0f, 0.0f});
  m_Service.Update(Frame(0.5f).Self());
  EXPECT_EQ(m_Service.GetRequestCount(), 0u);
  EXPECT_EQ(m_Pool.CountFree(), 2u);

  UseGroup();
  m_Service.AddRequest(2, CKVector3{}, CKVector3{0.0f, 5.0f, 0.0f});  // no pool of key 2
  m_Service.AddRequest(1, CKVector3{1.0f, 2.0f, 3.0f}, CKVector3{0.0f, 5.0f, 0.0f});
  m_Service.Update(Frame(0.5f).Self());
  EXPECT_EQ(m_Service.GetRequestCount(), 0u);
  EXPECT_EQ(m_Pool.CountFree(), 1u);
  CKHkBasicBonus& launched = m_Bonuses[0];
  EXPECT_FALSE(launched.IsGone());
  EXPECT_FALSE(launched.IsCollecting());
  EXPECT_EQ(launched.GetMotionMode(), 1u) << "launched: with no ground below it bobs where it is";

  // To a collector: the bonus flies to it instead.
  LaunchCollector collector;
  collector.m_pNode = &m_Nodes[0];
  m_Service.OnRequestDueToCollector(1, CKVector3{}, CKVector3{}, &collector, true);
  EXPECT_EQ(m_Pool.CountFree(), 0u);
  EXPECT_TRUE(m_Bonuses[1].IsCollecting());
  // The pool is empty: a further request is consumed.
  m_Service.AddRequest(1, CKVector3{}, CKVector3{});
  m_Service.Update(Frame(0.5f).Self());
  EXPECT_EQ(m_Service.GetRequestCount(), 0u);
  m_Pool.ReleaseAll();
}

}  // namespace
