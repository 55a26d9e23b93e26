// The tracker manager over a loaded hero team (hero 0 leads, heroes 1 and 2 follow):
// its record (lists stored last first, zone tables by hero and zone), the row table,
// reassign periods, markers never shared, the filters, the fallbacks, the leader-switch
// reset, its messages and heroes it must leave alone.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/marker_beacon.h"
#include "game/mechanisms/tracker_manager.h"
#include "input_logic/detector.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using herotest::HeroFixture;
using herotest::TestClock;

// A detector whose state the test sets; its pass applies it.
class TrackZone : public CKDetectorBase {
  K_CLASS(TrackZone, CKDetectorBase, kFamilyLogic, 3996)
 public:
  TrackZone() { m_u32Flags = kEnabled; }
  bool Detect() override {
    m_u32Flags = (m_u32Flags & ~kStateBits) | m_u32Want;
    return true;
  }
  void Set(std::uint32_t bits) { m_u32Want = bits; }
  std::uint32_t m_u32Want = 0;
};

// A hero that keeps the follower messages it gets, with the marker they carry.
class TrackHero : public CKHkZqHero {
 public:
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    if (messageId == 0xC49 || messageId == 0xC3A || messageId == 0xC4A || messageId == 0xC3B || messageId == 0xC41)
      m_Got.emplace_back(messageId, payload ? *static_cast<CKMarkerBeacon* const*>(payload) : nullptr);
    return CKHkZqHero::HandleMessage(messageId, payload);
  }
  std::vector<std::pair<std::uint16_t, CKMarkerBeacon*>> m_Got;
};

struct FilterSpec {
  std::uint32_t kind, mode;
  float distance;
  KwnObjectRef object = kKwnNullRef;
};
struct RowSpec {
  std::uint8_t fallback = 2;
  float period = 0.0f;
  std::vector<std::pair<int, std::uint32_t>> candidates;  // marker index (-1 null), flags; array order
  std::vector<FilterSpec> filters;                        // array order
};

constexpr std::uint32_t kMarkers = 4;
constexpr std::uint32_t kAll = 7;

struct TrackerWorld : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_MakeHero = [] { return static_cast<CKHkZqHero*>(new TrackHero()); };
    g_pYellowPages->m_pGameManager = &m_Game;
    MakeTeam(0, 3, {true, false, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_pCamera = std::make_unique<CKSrvCamera>();  // a zero frustum: every sphere is seen
    m_pFormerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = m_pCamera.get();
    const float xs[kMarkers] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (std::uint32_t m = 0; m < kMarkers; ++m) {
      m_Markers[m].m_afPosition[0] = xs[m];
      m_Markers[m].m_afPosition[1] = 5.0f;  // height does not count
      m_MarkerRefs[m] = m_Refs.Name(&m_Markers[m]);
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
      m_FirstRefs[i] = m_Refs.Name(&m_First[i]);
      m_SecondRefs[i] = m_Refs.Name(&m_Second[i]);
    }
    for (std::uint32_t i = 0; i < 3; ++i) Place(i, 0.0f, 0.0f);
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvCamera = m_pFormerCamera;
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  TrackHero& Hero(std::uint32_t i) { return *static_cast<TrackHero*>(m_Heroes[i]); }
  void Place(std::uint32_t i, float x, float z) { m_Heroes[i]->m_position = CKVector3{x, 0.0f, z}; }

  // The record with A = `slots`, one first and one second zone per hero, the rows (all
  // six given or the rest empty) and the four markers (`disabled` per marker).
  kwn::Bytes Record(const std::vector<RowSpec>& rows, std::uint8_t slots = 3, std::vector<std::uint8_t> disabled = {}) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
    out.U8(slots).U8(1).U8(1);
    for (std::uint32_t i = 0; i < slots; ++i) out.Ref(i < 3 ? m_FirstRefs[i] : kKwnNullRef);
    for (std::uint32_t i = 0; i < slots; ++i) out.Ref(i < 3 ? m_SecondRefs[i] : kKwnNullRef);
    for (std::uint32_t r = 0; r < CKHkTrackerManager::kRowCount; ++r) {
      const RowSpec row = r < rows.size() ? rows[r] : RowSpec{};
      out.U8(row.fallback).F32(row.period).U32(static_cast<std::uint32_t>(row.candidates.size()));
      for (std::size_t k = row.candidates.size(); k-- > 0;)
        out.Ref(row.candidates[k].first < 0 ? kKwnNullRef : m_MarkerRefs[row.candidates[k].first])
            .U32(row.candidates[k].second);
      out.U32(static_cast<std::uint32_t>(row.filters.size()));
      for (std::size_t k = row.filters.size(); k-- > 0;)
        out.U32(row.filters[k].kind).U32(row.filters[k].mode).F32(row.filters[k].distance).Ref(row.filters[k].object);
    }
    out.U32(kMarkers);
    for (std::uint32_t m = kMarkers; m-- > 0;) out.Ref(m_MarkerRefs[m]).U8(m < disabled.size() ? disabled[m] : 0);
    return out.Take();
  }
  void Load(const std::vector<RowSpec>& rows, std::uint8_t slots = 3, std::vector<std::uint8_t> disabled = {}) {
    ASSERT_EQ(LoadFrom(m_Manager, Record(rows, slots, std::move(disabled))), 1);
    m_Manager.OnStart();
    m_Manager.Activate();
  }
  // A row for every zone combination that offers `candidates` to all heroes.
  static std::vector<RowSpec> Everywhere(const RowSpec& row) { return std::vector<RowSpec>(6, row); }

  void Frame(int frames = 1, float step = 0.1f) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      m_Manager.Update(&m_Clock);
    }
  }
  CKMarkerBeacon* Last(std::uint32_t hero, std::uint16_t* id = nullptr) {
    if (Hero(hero).m_Got.empty()) return nullptr;
    if (id) *id = Hero(hero).m_Got.back().first;
    return Hero(hero).m_Got.back().second;
  }
  std::uint32_t MarkerIndex(const CKMarkerBeacon* marker) const {
    for (std::uint32_t m = 0; m < kMarkers; ++m)
      if (&m_Markers[m] == marker) return m;
    return 99;
  }

  CKZqGameManager m_Game;
  std::unique_ptr<CKSrvCamera> m_pCamera;
  CKService* m_pFormerCamera = nullptr;
  TrackZone m_First[3], m_Second[3];
  KwnObjectRef m_FirstRefs[3] = {}, m_SecondRefs[3] = {};
  CKMarkerBeacon m_Markers[kMarkers];
  KwnObjectRef m_MarkerRefs[kMarkers] = {};
  CKHkTrackerManager m_Manager;
  TestClock m_Clock;
  float m_fTime = 0.0f;
};

}  // namespace

TEST_F(TrackerWorld, RecordListsAreStoredLastFirstAndShortRecordsFail) {
  RowSpec row;
  row.fallback = 1;
  row.period = 2.5f;
  row.candidates = {{0, 1}, {2, 2}, {-1, 4}};
  row.filters = {{1, 0, 3.0f}, {3, 2, 0.0f}};
  const kwn::Bytes bytes = Record({row}, 3, {0, 1, 0, 0});
  ASSERT_EQ(LoadFrom(m_Manager, bytes), 1);
  const CKHkTrackerManager::Row& r = m_Manager.m_aRows[0];
  ASSERT_EQ(r.m_Candidates.size(), 3u);
  EXPECT_EQ(r.m_Candidates[0].m_pMarker, &m_Markers[0]);
  EXPECT_EQ(r.m_Candidates[1].m_u32Flags, 2u);
  EXPECT_EQ(r.m_Candidates[2].m_pMarker, nullptr);
  ASSERT_EQ(r.m_Filters.size(), 2u);
  EXPECT_EQ(r.m_Filters[0].m_u32Kind, 1u);
  EXPECT_EQ(r.m_Filters[1].m_u32Mode, 2u);
  EXPECT_EQ(r.m_u8Fallback, 1);
  EXPECT_FLOAT_EQ(r.m_fReassignPeriod, 2.5f);
  ASSERT_EQ(m_Manager.m_Markers.size(), kMarkers);
  EXPECT_EQ(m_Manager.m_Markers[3].m_pMarker, &m_Markers[3]);
  EXPECT_EQ(m_Manager.m_Markers[1].m_u8InitialDisabled, 1);
  EXPECT_TRUE(m_Manager.m_aRows[5].m_Candidates.empty());
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m_Manager.FirstZone(i, 0), &m_First[i]);
    EXPECT_EQ(m_Manager.SecondZone(i, 0), &m_Second[i]);
  }
  // Cut anywhere, the load fails and keeps nothing.
  for (std::size_t cut : {std::size_t{26}, std::size_t{40}, bytes.size() - 1}) {
    const kwn::Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    CKHkTrackerManager other;
    EXPECT_EQ(LoadFrom(other, shorter), 0) << "cut at " << cut;
    EXPECT_TRUE(other.m_Markers.empty());
    EXPECT_TRUE(other.m_FirstZones.empty());
  }
  // Zone tables of 255 x 255 entries the stream cannot hold.
  kwn::KwnBytes big;
  big.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef().U8(255).U8(255).U8(255).U32(0);
  CKHkTrackerManager huge;
  EXPECT_EQ(LoadFrom(huge, big.Take()), 0);
}

TEST_F(TrackerWorld, TheRowFollowsTheLeadersAndTheFollowersZones) {
  Load({});
  struct Case {
    std::uint32_t leaderFirst, leaderSecond, followerFirst, followerSecond;
    std::uint8_t row;
  } cases[] = {
      {CKDetectorBase::kInside, 0, CKDetectorBase::kInside, 0, 0},
      {CKDetectorBase::kInside, 0, 0, CKDetectorBase::kInside, 1},
      {CKDetectorBase::kInside, 0, 0, 0, 2},
      {0, CKDetectorBase::kInside, CKDetectorBase::kInside, CKDetectorBase::kInside, 3},
      {0, CKDetectorBase::kInside, 0, CKDetectorBase::kInside, 4},
      {0, CKDetectorBase::kInside, 0, 0, 5},
      {CKDetectorBase::kInside, CKDetectorBase::kInside, 0, CKDetectorBase::kInside, 1},  // a first zone wins
      {CKDetectorBase::kEntered, 0, CKDetectorBase::kInside, 0, CKHkTrackerManager::kNoRow},  // entered only
  };
  for (const Case& c : cases) {
    m_Manager.Activate();
    m_First[0].Set(c.leaderFirst);
    m_Second[0].Set(c.leaderSecond);
    m_First[1].Set(c.followerFirst);
    m_Second[1].Set(c.followerSecond);
    Frame();
    EXPECT_EQ(m_Manager.m_au8CurrentRow[1], c.row) << "leader " << c.leaderFirst << "/" << c.leaderSecond
                                                   << " follower " << c.followerFirst << "/" << c.followerSecond;
  }
  // The leader leaves its zone: every follower is sent back to following and loses its row.
  m_First[0].Set(CKDetectorBase::kLeft);
  m_Second[0].Set(0);
  Hero(2).m_Got.clear();
  Frame();
  EXPECT_EQ(m_Manager.m_au8CurrentRow[1], CKHkTrackerManager::kNoRow);
  ASSERT_FALSE(Hero(2).m_Got.empty());
  EXPECT_EQ(Hero(2).m_Got.back().first, CKHkTrackerManager::kMsgFollow);
}

TEST_F(TrackerWorld, APeriodOfZeroKeepsTheChoiceAndAPositivePeriodChoosesAgain) {
  RowSpec keep;
  keep.candidates = {{0, kAll}, {1, kAll}};
  RowSpec again = keep;
  again.period = 0.5f;
  Load({keep, again});
  m_First[0].Set(CKDetectorBase::kInside);
  m_First[1].Set(CKDetectorBase::kInside);  // row 0
  Frame(10, 0.125f);
  ASSERT_EQ(Hero(1).m_Got.size(), 1u);
  EXPECT_EQ(Hero(1).m_Got[0], std::make_pair(CKHkTrackerManager::kMsgGoKeepFacing, &m_Markers[0]));
  EXPECT_EQ(m_Manager.AssignedMarker(1), 0);

  m_First[1].Set(0);
  m_Second[1].Set(CKDetectorBase::kInside);  // row 1: a new row chooses at once
  Frame(1, 0.125f);
  EXPECT_EQ(Hero(1).m_Got.size(), 2u);
  Frame(3, 0.125f);  // 0.375 s: still inside the period
  EXPECT_EQ(Hero(1).m_Got.size(), 2u);
  Frame(1, 0.125f);  // 0.5 s
  EXPECT_EQ(Hero(1).m_Got.size(), 3u);
  EXPECT_EQ(Last(1), &m_Markers[0]) << "the old marker is freed first, so the same one may come back";
  Frame(4, 0.125f);
  EXPECT_EQ(Hero(1).m_Got.size(), 4u);
}

TEST_F(TrackerWorld, TwoFollowersNeverShareAMarkerAndTheFlagsPickTheMessage) {
  RowSpec row;
  row.candidates = {{2, kAll | CKHkTrackerManager::kCandidateGoToPoint}, {3, 2 | CKHkTrackerManager::kCandidateFacingLeader}};
  row.fallback = 2;
  Load(Everywhere(row));
  m_First[0].Set(CKDetectorBase::kInside);
  Frame();
  // Followers are served last first: hero 2 takes marker 2, hero 1 the one only it may have.
  std::uint16_t id = 0;
  EXPECT_EQ(Last(2, &id), &m_Markers[2]);
  EXPECT_EQ(id, CKHkTrackerManager::kMsgGoToPoint);
  EXPECT_EQ(Last(1, &id), &m_Markers[3]);
  EXPECT_EQ(id, CKHkTrackerManager::kMsgGoFacingLeader);

  // Only marker 2, for both: the second follower finds none.
  RowSpec single;
  single.candidates = {{2, kAll}};
  CKHkTrackerManager fresh;
  ASSERT_EQ(LoadFrom(fresh, Record(Everywhere(single))), 1);
  fresh.OnStart();
  fresh.Activate();
  Hero(1).m_Got.clear();
  Hero(2).m_Got.clear();
  m_Clock.At(1.0f, 0.1f);
  fresh.Update(&m_Clock);
  EXPECT_EQ(fresh.AssignedMarker(2), 2);
  EXPECT_EQ(fresh.AssignedMarker(1), -1);
  EXPECT_TRUE(Hero(1).m_Got.empty());
}

TEST_F(TrackerWorld, FiltersNarrowTheCandidatesByKindAndMode) {
  // Markers at x 1, 2, 4, 8; the leader at the origin, hero 1 at x 9, the camera at x 3.
  Place(1, 9.0f, 0.0f);
  m_pCamera->m_vShownEye = CKVector3{3.0f, 0.0f, 0.0f};
  m_pCamera->m_vShownAt = CKVector3{-1.0f, 0.0f, 0.0f};
  CKHkTrackerManager reference;  // any hook: its node stands at the origin
  CSGBranch node;
  reference.m_pNode = &node;
  const KwnObjectRef referenceRef = m_Refs.Name(&reference);
  struct Case {
    std::vector<FilterSpec> filters;
    int chosen;  // -1 none
    const char* what;
  } cases[] = {
      {{}, 0, "no filter: the first candidate"},
      {{{0, 0, 2.0f}}, 0, "closer than 2 to the leader (strictly: 2 is out)"},
      {{{0, 2, 2.0f}}, 2, "farther than 2 from the leader"},
      {{{0, 3, 0.0f}}, 3, "the farthest from the leader"},
      {{{1, 1, 0.0f}}, 3, "the nearest to hero 1"},
      {{{1, 0, 0.5f}}, -1, "none closer than 0.5 to hero 1"},
      {{{2, 1, 0.0f}}, 2, "the nearest to the camera: x 2 and x 4 tie, the later wins"},
      {{{5, 1, 0.0f, kKwnNullRef}}, 0, "no object: no effect"},
      {{{5, 3, 0.0f, referenceRef}}, 3, "the farthest from the object's node at the origin"},
      {{{4, 1, 0.0f}}, 0, "kind 4 does nothing"},
      {{{0, 7, 1.0f}}, 0, "an unknown mode does nothing"},
      {{{3, 0, 0.0f}}, 0, "all in view"},
      {{{3, 1, 0.0f}}, -1, "none out of view"},
      {{{3, 2, 0.0f}}, 0, "the most ahead of the camera (looking towards -x)"},
      {{{3, 3, 0.0f}}, 3, "the most behind"},
      {{{0, 2, 1.5f}, {1, 1, 0.0f}}, 3, "filters apply in order"},
  };
  for (const Case& c : cases) {
    RowSpec row;
    row.candidates = {{0, kAll}, {1, kAll}, {2, kAll}, {3, kAll}};
    row.filters = c.filters;
    CKHkTrackerManager manager;
    // Only hero 1 is looked after: hero 2 stands in no slot.
    ASSERT_EQ(LoadFrom(manager, Record(Everywhere(row), 2)), 1);
    manager.OnStart();
    manager.Activate();
    m_First[0].Set(CKDetectorBase::kInside);
    Hero(1).m_Got.clear();
    m_Clock.At(1.0f, 0.1f);
    manager.Update(&m_Clock);
    EXPECT_EQ(manager.AssignedMarker(1), c.chosen) << c.what;
  }
}

TEST_F(TrackerWorld, FallbacksWithoutACandidate) {
  struct Case {
    std::uint8_t fallback;
    bool busy;  // the follower was sent somewhere before
    std::vector<std::uint16_t> messages;
  } cases[] = {
      {0, false, {}},
      {0, true, {CKHkTrackerManager::kMsgFollow}},
      {1, false, {CKHkTrackerManager::kMsgWait}},
      {2, true, {}},
      {9, true, {}},
  };
  for (const Case& c : cases) {
    RowSpec row;
    row.fallback = c.fallback;
    CKHkTrackerManager manager;
    ASSERT_EQ(LoadFrom(manager, Record(Everywhere(row), 2)), 1);
    manager.OnStart();
    manager.Activate();
    Hero(1).HandleMessage(CKHkTrackerManager::kMsgFollow, nullptr);  // back to plain following
    if (c.busy) {
      CKMarkerBeacon* held = &m_Markers[3];
      Hero(1).HandleMessage(CKHkTrackerManager::kMsgGoToPoint, &held);
    }
    Hero(1).m_Got.clear();
    manager.m_afRowTimer[1] = 3.0f;
    m_First[0].Set(CKDetectorBase::kInside);
    m_Clock.At(1.0f, 0.1f);
    manager.Update(&m_Clock);
    std::vector<std::uint16_t> got;
    for (const auto& m : Hero(1).m_Got) got.push_back(m.first);
    EXPECT_EQ(got, c.messages) << "fallback " << int(c.fallback) << (c.busy ? " busy" : " free");
    EXPECT_EQ(manager.m_au8CurrentRow[1], 2) << "the row and timer are set whatever the fallback";
    EXPECT_FLOAT_EQ(manager.m_afRowTimer[1], 0.0f);
  }
}

TEST_F(TrackerWorld, AFormerLeaderResetsEveryoneExceptTeamIndexTwo) {
  RowSpec row;
  row.candidates = {{0, kAll}, {1, kAll}};
  Load(Everywhere(row));
  m_First[0].Set(CKDetectorBase::kInside);
  Frame();
  ASSERT_EQ(m_Manager.AssignedMarker(1), 1);
  ASSERT_EQ(m_Manager.AssignedMarker(2), 0);
  // Hero 2's bit set while it follows: nothing happens.
  m_Manager.m_u8InsideMask |= 4;
  Hero(1).m_Got.clear();
  Frame();
  EXPECT_TRUE(Hero(1).m_Got.empty());
  EXPECT_NE(m_Manager.m_u8InsideMask & 4, 0);
  // Hero 1's bit: every follower goes back to following and the markers are free; the
  // same frame then chooses again.
  m_Manager.m_u8InsideMask |= 2;
  Frame();
  EXPECT_EQ(m_Manager.m_u8InsideMask & 2, 0);
  ASSERT_GE(Hero(1).m_Got.size(), 2u);
  EXPECT_EQ(Hero(1).m_Got[0].first, CKHkTrackerManager::kMsgFollow);
  EXPECT_EQ(Hero(1).m_Got[1].first, CKHkTrackerManager::kMsgGoKeepFacing);
}

TEST_F(TrackerWorld, MessagesStartStopAndDisableMarkers) {
  RowSpec row;
  row.candidates = {{0, kAll}, {1, kAll}, {2, kAll}};
  row.period = 0.1f;
  Load(Everywhere(row));
  m_First[0].Set(CKDetectorBase::kInside);
  // Marker 0 disabled by 0x9AA; 0x9AA + 4 is past the markers.
  std::uint8_t on = 1;
  EXPECT_EQ(m_Manager.HandleMessage(0x9AA, &on), 0);
  EXPECT_EQ(m_Manager.HandleMessage(0x9AA + kMarkers, &on), 1);
  Frame();
  EXPECT_EQ(m_Manager.AssignedMarker(2), 1);
  EXPECT_EQ(m_Manager.AssignedMarker(1), 2);
  // 0x997: busy followers are sent back and the manager stops.
  Hero(1).m_Got.clear();
  EXPECT_EQ(m_Manager.HandleMessage(CKHkTrackerManager::kMsgStop, nullptr), 0);
  EXPECT_FALSE(m_Manager.IsRunning());
  ASSERT_EQ(Hero(1).m_Got.size(), 1u);
  EXPECT_EQ(Hero(1).m_Got[0].first, CKHkTrackerManager::kMsgFollow);
  EXPECT_EQ(m_Manager.AssignedMarker(1), -1);
  Frame(3);
  EXPECT_EQ(Hero(1).m_Got.size(), 1u) << "stopped";
  EXPECT_EQ(m_Manager.HandleMessage(CKHkTrackerManager::kMsgRun, nullptr), 0);
  EXPECT_TRUE(m_Manager.IsRunning());
  m_Manager.Toggle(true);
  EXPECT_FALSE(m_Manager.IsRunning());
  m_Manager.Toggle(false);
  EXPECT_TRUE(m_Manager.IsRunning());
  // Activation brings the initial disabled bytes back.
  m_Manager.Activate();
  EXPECT_EQ(m_Manager.m_Markers[0].m_u8Disabled, 0);
  EXPECT_EQ(m_Manager.m_au8CurrentRow[1], CKHkTrackerManager::kNoRow);
}

TEST_F(TrackerWorld, HeroesOutsideTheSlotsAndMarkersOutsideTheListAreLeftAlone) {
  RowSpec row;
  row.candidates = {{0, kAll}, {1, kAll}};
  // A = 2: hero 2 has no zones of its own and is never sent anywhere.
  Load(Everywhere(row), 2);
  m_First[0].Set(CKDetectorBase::kInside);
  Frame(3);
  EXPECT_TRUE(Hero(2).m_Got.empty());
  EXPECT_EQ(m_Manager.AssignedMarker(1), 0) << "followers are served last first; hero 2 skipped";
  // A candidate whose marker has no record serves nobody.
  CKMarkerBeacon stray;
  m_Manager.m_aRows[2].m_Candidates.insert(m_Manager.m_aRows[2].m_Candidates.begin(),
                                           CKHkTrackerManager::Candidate{&stray, kAll});
  m_Manager.m_aRows[2].m_fReassignPeriod = 0.1f;
  Frame(2);
  EXPECT_NE(Last(1), &stray);
  EXPECT_EQ(m_Manager.AssignedMarker(1), 0);
}
