// Contacts, hits, dangerous grounds and the operations objects use on a hero,
// on a loaded team with fake contact reports and a game manager whose health
// the test sets.
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/common/hit_request.h"
#include "game/common/timed_object_list.h"
#include "game/flow/zq_game_manager.h"
#include "hero_fixture.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/volume_tests.h"
#include "render/bounding_volume.h"
#include "render/sg_movable.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

constexpr std::uint32_t B(std::uint32_t b) { return 1u << b; }

// Health the test sets; damage is recorded.
class HealthGame : public CKZqGameManager {
 public:
  std::int32_t GetPlayerHealth(std::uint8_t) override { return m_Health; }
  std::int32_t GetPlayerMaxHealth(std::uint8_t) override { return m_MaxHealth; }
  void DamageHeroPlayer(std::uint8_t amount, std::uint8_t) override {
    m_Damage.push_back(amount);
    m_Health = amount > m_Health ? 0 : m_Health - amount;
  }
  std::int32_t m_Health = 5;
  std::int32_t m_MaxHealth = 6;
  std::vector<int> m_Damage;
};

// An object that answers the hit query with its record and counts 0x940.
struct TestObject : CKObject {
  std::uint32_t GetFamily() const override { return kFamilyComponent; }
  std::uint32_t GetClassId() const override { return 250; }
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == CKHitRequest::kMessage) {
      auto* request = static_cast<CKHitRequest*>(payload);
      m_Asked = request->m_pTouchingObject;
      request->m_vSourcePosition = m_Hit.m_vSourcePosition;
      request->m_vImpulse = m_Hit.m_vImpulse;
      request->m_u8Damage = m_Hit.m_u8Damage;
      request->m_u8HitThroughProtection = m_Hit.m_u8HitThroughProtection;
      ++m_Queries;
    }
    if (id == 0x940) ++m_Released;
    return 0;
  }
  CKHitRequest m_Hit;
  CKObject* m_Asked = nullptr;
  int m_Queries = 0;
  int m_Released = 0;
};

// A hero that attaches to anything and counts its contacts.
class OpenHero : public CKHkZqHero {
 public:
  bool CanAttachTo(CKObject*, std::uint32_t) override { return true; }
  void OnContact(void*, CKObject*, CKObject*) override { ++m_Contacts; }
  int m_Contacts = 0;
};

// A report the test fills.
class FakeReport final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  bool HasContactFlags(std::uint32_t mask) const override { return (m_Contact.m_u32Flags & mask) == mask; }
  float GetContactTime() const override { return m_Contact.m_fTime; }
  float GetDepth() const override { return m_Contact.m_fDepth; }
  const CKVector3* GetNormal() const override { return &m_Contact.m_vNormal; }
  const CKVector3* GetContactPoint() const override { return &m_Contact.m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 0; }
  CKBoundingVolume* m_pFirst = nullptr;
  CKBoundingVolume* m_pSecond = nullptr;
  CKVolumeContact m_Contact;

 protected:
  std::uint8_t GetContactIndex() const override { return 0; }
};

struct ContactTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGame = new HealthGame();
    g_pYellowPages->m_pGameManager = m_pGame;
    m_MakeHero = [] { return static_cast<CKHkZqHero*>(new OpenHero()); };
    MakeTeam(0, 2, {true, false});
    StartAll();
    for (CKHkZqHero* hero : m_Heroes) {
      hero->OnRestart();
      hero->m_avTuningVectors[0] = CKVector3{4.0f, 2.0f, 1.0f};  // the knock-back
      Value(*hero, TuningValue::KnockBackPerDamage) = 0.5f;
      Value(*hero, TuningValue::KnockBackDeceleration) = 3.0f;
    }
    for (int i = 0; i < 2; ++i) {
      m_Own[i].m_pOwner = m_Heroes[i];
      m_Own[i].m_u8VolumeByte = 3;
      m_Own[i].m_u16VolumeWord = 0x100;
      ASSERT_NE(m_Heroes[i]->m_volumes, nullptr);
      m_Heroes[i]->m_volumes[0] = &m_Own[i];
    }
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
    delete m_pGame;
  }
  OpenHero& Hero(int i = 0) { return *static_cast<OpenHero*>(m_Heroes[i]); }
  static float& Value(CKHkHero& hero, TuningValue v) { return hero.m_afTuningValues[static_cast<int>(v) - 1]; }
  // A report on hero i's volume against `other`, the hero's volume second.
  FakeReport& Report(int i, CKBoundingVolume* other, std::uint32_t fields = kContactPoint) {
    m_Reports.emplace_back();
    FakeReport& report = m_Reports.back();
    report.m_pFirst = other;
    report.m_pSecond = &m_Own[i];
    report.m_Contact.m_u32Flags = fields;
    report.m_pNext = m_Own[i].m_pCollisionLink;
    m_Own[i].m_pCollisionLink = &report;
    return report;
  }
  void Contacts(int i, float time) {
    m_Clock.At(time, 0.125f);
    Hero(i).m_pushMoves[0] = CKVector3{0.0f, 0.0f, 0.0f};
    Hero(i).W(0) &= ~(kW0HitThisFrame | kW0TouchedKind1 | kW0TouchedKind2 | kW0TouchedKind3);
    Hero(i).ProcessContacts(&m_Clock);
  }

  HealthGame* m_pGame = nullptr;
  CKBoundingSphere m_Own[2];
  std::deque<FakeReport> m_Reports;
  TestClock m_Clock;
};

}  // namespace

// ---------------------------------------------------------------- the timed list

TEST(TimedObjectListTest, EntriesLeaveWhenTheirTimerRunsOut) {
  InitEngineOnce();
  TestClock clock;
  clock.At(0.0f, 0.125f);
  CKObject* a = reinterpret_cast<CKObject*>(0x1000);
  CKObject* b = reinterpret_cast<CKObject*>(0x2000);
  CKObject* owner = reinterpret_cast<CKObject*>(0x3000);
  TimedObjectList list;
  // Touched every frame with timer 2 = 0.5: gone 0.5 s after the touching began.
  EXPECT_TRUE(list.Touch(a, nullptr, TimedObjectList::kNoTimer, 0.5f));
  int updates = 0;
  while (list.Contains(a) && updates < 20) {
    list.Update(&clock);
    ++updates;
    if (list.Contains(a)) {
      EXPECT_FALSE(list.Touch(a, nullptr, TimedObjectList::kNoTimer, 0.5f));
    }
  }
  EXPECT_EQ(updates, 4);
  list.Clear();
  // Untouched with timer 1 = -1000: gone at the next update; timer 1 = 0.5 runs out after four.
  list.Touch(a, nullptr, TimedObjectList::kNoTimer, TimedObjectList::kNoTimer);
  list.Touch(b, nullptr, 0.5f, TimedObjectList::kNoTimer);
  list.Update(&clock);  // both were touched: they stay
  list.Update(&clock);
  EXPECT_FALSE(list.Contains(a));
  EXPECT_TRUE(list.Contains(b));
  list.Update(&clock);
  list.Update(&clock);
  EXPECT_FALSE(list.Contains(b));
  // A second object already held: the entry is added, but it is not new for it.
  EXPECT_TRUE(list.Touch(a, owner, 1.0f, 1.0f));
  EXPECT_FALSE(list.Touch(b, owner, 1.0f, 1.0f));
  EXPECT_EQ(list.Count(), 2u);
  // Without a frame the timers stop: untouched entries leave at once.
  list.Update(nullptr);
  list.Update(nullptr);
  EXPECT_EQ(list.Count(), 0u);
}

// ---------------------------------------------------------------- hits

TEST_F(ContactTest, HitsByProtectionForceLethalHoldAndMultiplier) {
  struct Case {
    const char* name;
    std::uint32_t w0, w2, w3;
    std::uint8_t force;
    bool lethal;
    float multiplier;
    int health;
    int damage;      // dealt; -1: nothing at all happens
    bool released;   // the attached object hears 0x940
    float speed;     // the knock-back's speed
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, false, 1.0f, 5, 2, true, 3.0f},
      {"protected", B(26), 0, 0, 0, false, 1.0f, 5, -1, false, 0.0f},
      {"invulnerable", 0, B(2), 0, 0, false, 1.0f, 5, -1, false, 0.0f},
      {"protected, forced", B(26), 0, 0, 1, false, 1.0f, 5, 0, true, 3.0f},
      {"invulnerable, forced", 0, B(2), 0, 1, false, 1.0f, 5, 0, true, 3.0f},
      {"lethal", 0, 0, 0, 0, true, 1.0f, 4, 4, true, 3.0f},
      {"multiplier", 0, 0, 0, 0, false, 2.6f, 9, 5, true, 7.8f},
      {"multiplier clamped", 0, 0, 0, 0, false, 1000.0f, 255, 255, true, 3000.0f},
      {"held through a small hit", 0, 0, B(20), 0, false, 1.0f, 5, 2, false, 3.0f},
      {"held, hit reaches the health", 0, 0, B(20), 0, false, 1.0f, 2, 2, true, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenHero& hero = Hero();
    hero.OnRestart();
    TestObject source, holder;
    source.m_Hit.m_vSourcePosition = CKVector3{hero.m_position.x - 1.0f, 0.0f, hero.m_position.z};
    source.m_Hit.m_vImpulse = CKVector3{3.0f, 1.0f, 1.0f};
    source.m_Hit.m_u8Damage = 2;
    source.m_Hit.m_u8HitThroughProtection = c.force;
    ASSERT_TRUE(hero.AttachToObject(&holder, 1));
    hero.W(0) |= c.w0;
    hero.W(2) |= c.w2;
    hero.W(3) |= c.w3;
    hero.m_damageMultiplier = c.multiplier;
    m_pGame->m_Health = c.health;
    m_pGame->m_Damage.clear();
    const CKVector3 point{1.0f, 2.0f, 3.0f};
    hero.Hit(&source, &point, nullptr, c.lethal);
    EXPECT_EQ(source.m_Queries, 1);
    EXPECT_EQ(hero.m_hitSource, &source);
    EXPECT_EQ(hero.m_damageMultiplier, 1.0f) << "the multiplier serves one hit";
    EXPECT_EQ(hero.W(0) & kW0HitThisFrame ? 1 : 0, c.damage >= 0 ? 1 : 0);
    EXPECT_EQ(m_pGame->m_Damage, c.damage > 0 ? std::vector<int>{c.damage} : std::vector<int>{});
    EXPECT_EQ(holder.m_Released, c.released ? 1 : 0);
    EXPECT_FLOAT_EQ(hero.m_speed, c.speed);
    if (c.speed != 0.0f) {
      EXPECT_NEAR(hero.m_propel.m_vDirection.x, 1.0f, 1e-5f) << "thrown away from the source";
      EXPECT_TRUE(hero.IsAirborne());
    }
    hero.DetachFromObject();
  }
  // No source: nothing.
  Hero().OnRestart();
  Hero().Hit(nullptr, nullptr, nullptr, true);
  EXPECT_EQ(Hero().m_hitSource, nullptr);
}

TEST_F(ContactTest, APendingHitComesFirstAndIgnoredContactsSkipEverything) {
  OpenHero& hero = Hero();
  TestObject source;
  source.m_Hit.m_u8Damage = 1;
  hero.SetPendingHit(&source, nullptr);
  EXPECT_TRUE(hero.W(2) & kW2HitPending);
  hero.W(0) |= kW0ContactsIgnored;
  Contacts(0, 1.0f);
  EXPECT_EQ(source.m_Queries, 0);
  hero.W(0) &= ~kW0ContactsIgnored;
  Contacts(0, 1.0f);
  EXPECT_EQ(source.m_Queries, 1);
  EXPECT_EQ(m_pGame->m_Damage, std::vector<int>{1});
}

// ---------------------------------------------------------------- contacts

TEST_F(ContactTest, ADamagingVolumeHitsOnceThenAgainAfterItsEntryAgesOut) {
  TestObject owner;
  owner.m_Hit.m_u8Damage = 1;
  CKBoundingSphere spikes;
  spikes.m_pOwner = &owner;
  spikes.m_u16VolumeWord = 0x200;  // damaging, not solid
  Report(0, &spikes);
  // Touching every frame of 0.125 s: hit at once, and again once the 1-second entry ran out.
  std::vector<int> hitFrames;
  for (int k = 0; k < 25; ++k) {
    const int before = owner.m_Queries;
    Contacts(0, 0.125f * k);
    if (owner.m_Queries != before) hitFrames.push_back(k);
  }
  EXPECT_EQ(hitFrames, (std::vector<int>{0, 8, 16, 24}));
  EXPECT_EQ(owner.m_Asked, &spikes) << "the value passed is the touching volume";
  EXPECT_EQ(Hero().m_Contacts, 25);
  // A report between two of the hero's own volumes is skipped.
  m_Own[0].m_pCollisionLink = nullptr;
  CKBoundingSphere second;
  Hero().m_volumes[1] = &second;
  FakeReport& own = Report(0, &second);
  own.m_pFirst = &second;
  Contacts(0, 10.0f);
  EXPECT_EQ(Hero().m_Contacts, 25);
}

TEST_F(ContactTest, HeroesPushEachOtherByWhoLeadsAndWhoMoves) {
  // Hero 0 leads, hero 1 follows it; their volumes are solid kind 3.
  struct Case {
    const char* name;
    int hero;           // the one whose contacts run
    float heroSpeed, otherSpeed;
    float push;         // x of the push along the normal (depth 0.4)
  };
  const Case cases[] = {
      {"moving follower against a standing leader", 1, 2.0f, 0.0f, 0.4f},
      {"standing leader against a moving follower", 0, 0.0f, 2.0f, 0.0f},
      {"moving leader against a standing follower", 0, 2.0f, 0.0f, 0.2f},
      {"standing follower against a moving leader", 1, 0.0f, 2.0f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int other = 1 - c.hero;
    m_Own[0].m_pCollisionLink = m_Own[1].m_pCollisionLink = nullptr;
    Hero(c.hero).m_speed = c.heroSpeed;
    Hero(other).m_speed = c.otherSpeed;
    FakeReport& report = Report(c.hero, &m_Own[other], kContactDepth | kContactNormal | kContactPoint);
    report.m_Contact.m_fDepth = 0.4f;
    report.m_Contact.m_vNormal = CKVector3{1.0f, 0.0f, 0.0f};
    Contacts(c.hero, 1.0f);
    EXPECT_NEAR(Hero(c.hero).m_pushMoves[0].x, c.push, 1e-6f);
    EXPECT_TRUE(Hero(c.hero).IsTouchingKind3Contact());
    EXPECT_EQ(Hero(c.hero).GetTouchedObject(), m_Heroes[other]);
  }
}

TEST_F(ContactTest, WallsSlowTheHeroAndASweptVolumeIsPutBackAtItsTimeOfImpact) {
  OpenHero& hero = Hero();
  CKBoundingSphere wall;
  wall.m_u8VolumeByte = 1;
  wall.m_u16VolumeWord = 0x100;
  // A depth push against the facing slows by tuning byte 30 percent of the cosine.
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::WallFriction) - 1] = 50;
  hero.m_facing = CKVector3{1.0f, 0.0f, 0.0f};
  hero.m_speed = 4.0f;
  FakeReport& depth = Report(0, &wall, kContactDepth | kContactNormal);
  depth.m_Contact.m_fDepth = 0.3f;
  depth.m_Contact.m_vNormal = CKVector3{-1.0f, 0.0f, 0.0f};
  Contacts(0, 1.0f);
  EXPECT_NEAR(hero.m_pushMoves[0].x, -0.3f, 1e-6f);
  EXPECT_FLOAT_EQ(hero.m_speed, 2.0f);
  EXPECT_TRUE(hero.W(0) & kW0TouchedKind1);
  // A moving sphere touching at time 0.25: put back by 3/4 of its motion, the slide kept along the wall.
  CKDynamicBoundingSphere swept;
  swept.m_pOwner = &hero;
  swept.m_vDisplacement = CKVector3{2.0f, 0.0f, 2.0f};
  hero.m_volumes[0] = &swept;
  m_Own[0].m_pCollisionLink = nullptr;
  FakeReport& toi = Report(0, &wall, kContactTime | kContactNormal);
  toi.m_pSecond = &swept;
  swept.m_pCollisionLink = &toi;
  toi.m_pNext = nullptr;
  toi.m_Contact.m_fTime = 0.25f;
  toi.m_Contact.m_vNormal = CKVector3{-1.0f, 0.0f, 0.0f};
  hero.m_speed = 4.0f;
  Contacts(0, 2.0f);
  EXPECT_FLOAT_EQ(hero.m_speed, 0.0f) << "a timed contact of kind 1 stops the hero";
  // correction (-1.5, 0, -1.5); slide = the part of (1.5, 0, 1.5) along the wall = (0, 0, 1.5).
  EXPECT_NEAR(hero.m_pushMoves[0].x, -1.5f, 1e-5f);
  EXPECT_NEAR(hero.m_pushMoves[0].z, 0.0f, 1e-5f);
  EXPECT_NEAR(swept.m_vCurrentCentre.x, swept.m_vPreviousCentre.x, 0.0f);
  EXPECT_EQ(swept.m_vDisplacement.x, 0.0f) << "the swept volume was moved";
}

TEST_F(ContactTest, VolumeRadiusFollowsTheFrameMoveAndNodesGoToHotSpots) {
  OpenHero& hero = Hero();
  hero.m_volumeRadii[0] = 0.5f;
  hero.m_frameMove = CKVector3{0.3f, 0.0f, 0.4f};
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 1.0f);
  hero.m_volumeRadii[0] = -2.0f;
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 0.001f);
  hero.W(3) |= B(16);
  hero.m_volumeRadii[0] = 3.0f;
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 0.001f) << "disabled volumes keep their radius";
  // A hot spot index at or beyond the count leaves the node where it is.
  CSGBranch parent;
  CSGBranch node;
  parent.AddChild(&node);
  hero.AttachNodeToHotSpot(&node, hero.CountHotSpots(), 1.0f);
  hero.AttachNodeToHotSpot(&node, 200, 1.0f);
  EXPECT_EQ(node.GetParent(), &parent);
  EXPECT_EQ(hero.GetHotSpot(hero.CountHotSpots()), nullptr);
  parent.RemoveChild(&node);
}
