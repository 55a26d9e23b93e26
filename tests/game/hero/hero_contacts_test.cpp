// Contacts, hits, dangerous grounds and the operations objects use on a hero,
// on a loaded team with fake contact reports and a game manager whose health
// the test sets.
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/common/game_utils.h"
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

// The argument must be below 32; the shift is done on an unsigned value, so bit 31 is well
// defined.
constexpr std::uint32_t B(std::uint32_t b) { return 1u << b; }

// Health the test sets; damage is recorded.
class HealthGame : public CKZqGameManager {
 public:
  // The player number is ignored here and in the two methods below, so all players share one
  // health value, also in the test with two leaders.
  std::int32_t GetPlayerHealth(std::uint8_t) override { return m_Health; }
  std::int32_t GetPlayerMaxHealth(std::uint8_t) override { return m_MaxHealth; }
  void DamageHeroPlayer(std::uint8_t amount, std::uint8_t) override {
    // The amount is recorded as passed, before health is floored at zero: 6 dealt to a health of 5
    // records 6 and leaves 0. A call with 0 is recorded too, which tells it from no call at all.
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
  // These objects live on the stack, so a request to delete one must free nothing.
  void DeletingDestructor(std::uint32_t) override {}
  // A hit works as a query: the hero sends an empty request and the object fills in source
  // position, impulse, damage and the force flag. The fields are copied one by one because
  // m_pTouchingObject is input and is kept in m_Asked.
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
    // Sent to an object that loses the hero through a hit or through another attachment, but not
    // when the hero detaches.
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
  // Removes this condition, so that attaching in the tests depends on nothing the holder would
  // have to provide.
  bool CanAttachTo(CKObject*, std::uint32_t) override { return true; }
  // Replaces the base handler instead of extending it, so a contact is counted here and has no
  // further effect through this method.
  void OnContact(void*, CKObject*, CKObject*) override { ++m_Contacts; }
  int m_Contacts = 0;
};

// A report the test fills.
class FakeReport final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  // All the bits of the mask must be present, not just one of them, and an empty mask is always
  // satisfied.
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

// Two heroes, the first a leader and the second a follower, each with one solid test volume in
// slot 0. A test links reports to a volume with Report(), runs one frame with Contacts() and then
// reads the pushes, flags and recorded damage.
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
      // Each point of damage after the first adds this share to a ground's knock-back: damage 3
      // gives 4 * (1 + 2 * 0.5) = 8.
      Value(*hero, TuningValue::KnockBackPerDamage) = 0.5f;
      Value(*hero, TuningValue::KnockBackDeceleration) = 3.0f;
    }
    for (int i = 0; i < 2; ++i) {
      m_Own[i].m_pOwner = m_Heroes[i];
      m_Own[i].m_u8VolumeByte = 3;
      m_Own[i].m_u16VolumeWord = 0x100;
      // The slot is written straight afterwards, so a missing array has to end the set-up here.
      ASSERT_NE(m_Heroes[i]->m_volumes, nullptr);
      m_Heroes[i]->m_volumes[0] = &m_Own[i];
    }
  }
  void TearDown() override {
    // The manager is unregistered before the base tears down and freed last, so the global pointer
    // never refers to a deleted game.
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
    delete m_pGame;
  }
  OpenHero& Hero(int i = 0) { return *static_cast<OpenHero*>(m_Heroes[i]); }
  static float& Value(CKHkHero& hero, TuningValue v) { return hero.m_afTuningValues[static_cast<int>(v) - 1]; }
  // A report on hero i's volume against `other`, the hero's volume second.
  FakeReport& Report(int i, CKBoundingVolume* other, std::uint32_t fields = kContactPoint) {
    // A deque does not move its elements when one is added at the end, so the links between
    // earlier reports and the references already returned stay valid.
    m_Reports.emplace_back();
    FakeReport& report = m_Reports.back();
    report.m_pFirst = other;
    report.m_pSecond = &m_Own[i];
    report.m_Contact.m_u32Flags = fields;
    // The new report goes to the front of the volume's list, so several calls build a chain and
    // the latest report is met first.
    report.m_pNext = m_Own[i].m_pCollisionLink;
    m_Own[i].m_pCollisionLink = &report;
    return report;
  }
  void Contacts(int i, float time) {
    // A frame of 0.125 s is exact in binary, which lets the tests count frames until a timer ends
    // without rounding.
    m_Clock.At(time, 0.125f);
    // The push and the per-frame flags are cleared first, so what a test reads afterwards comes
    // from this frame alone.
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
  // Made-up addresses serve as identities only; nothing is stored behind them, so the list must
  // not look into the objects.
  CKObject* a = reinterpret_cast<CKObject*>(0x1000);
  CKObject* b = reinterpret_cast<CKObject*>(0x2000);
  CKObject* owner = reinterpret_cast<CKObject*>(0x3000);
  TimedObjectList list;
  // Touched every frame with timer 2 = 0.5: gone 0.5 s after the touching began.
  EXPECT_TRUE(list.Touch(a, nullptr, TimedObjectList::kNoTimer, 0.5f));
  int updates = 0;
  // Timer 2 runs even while the object is touched, and a repeated touch does not restart it: 0.5 /
  // 0.125 = 4 updates. The limit of 20 ends the loop should the entry never leave.
  while (list.Contains(a) && updates < 20) {
    list.Update(&clock);
    ++updates;
    if (list.Contains(a)) {
      // False because the entry is still there: Touch answers true only for something new.
      EXPECT_FALSE(list.Touch(a, nullptr, TimedObjectList::kNoTimer, 0.5f));
    }
  }
  EXPECT_EQ(updates, 4);
  list.Clear();
  // Untouched with timer 1 = -1000: gone at the next update; timer 1 = 0.5 runs out after four.
  list.Touch(a, nullptr, TimedObjectList::kNoTimer, TimedObjectList::kNoTimer);
  list.Touch(b, nullptr, 0.5f, TimedObjectList::kNoTimer);
  list.Update(&clock);  // both were touched: they stay
  // Nothing has touched a since the last update and it has no timer to wait for, so it leaves,
  // while b has used only 0.25 s of its 0.5 s.
  list.Update(&clock);
  EXPECT_FALSE(list.Contains(a));
  EXPECT_TRUE(list.Contains(b));
  list.Update(&clock);
  // The fourth update brings b to 4 * 0.125 = 0.5 s and removes it.
  list.Update(&clock);
  EXPECT_FALSE(list.Contains(b));
  // A second object already held: the entry is added, but it is not new for it.
  EXPECT_TRUE(list.Touch(a, owner, 1.0f, 1.0f));
  // The second object decides whether the touch is new: b has no entry yet, but owner is already
  // held through a, so the answer is false although the count rises to 2.
  EXPECT_FALSE(list.Touch(b, owner, 1.0f, 1.0f));
  EXPECT_EQ(list.Count(), 2u);
  // Without a frame the timers stop: untouched entries leave at once.
  list.Update(nullptr);
  // Two updates are needed because the first only uses up the marks of the recent touches; the
  // second removes both entries although their timers of 1.0 have not run down.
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
  // The source deals 2 with a horizontal speed of 3. The multiplier scales both: 2 * 2.6 = 5.2 is
  // dealt as 5 and 3 * 2.6 = 7.8 is the speed. Only the damage is limited, to 255, so a factor of
  // 1000 still throws at 3000. A lethal hit deals exactly the present health. A forced hit passes
  // protection without damage, yet knocks back and releases.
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
    // Restarting clears the flags and the motion of the previous row, which are only ever added to
    // below.
    hero.OnRestart();
    TestObject source, holder;
    // The source stands one unit towards negative x, so being thrown away from it means a
    // direction of +1 in x.
    source.m_Hit.m_vSourcePosition = CKVector3{hero.m_position.x - 1.0f, 0.0f, hero.m_position.z};
    source.m_Hit.m_vImpulse = CKVector3{3.0f, 1.0f, 1.0f};
    source.m_Hit.m_u8Damage = 2;
    source.m_Hit.m_u8HitThroughProtection = c.force;
    ASSERT_TRUE(hero.AttachToObject(&holder, 1));
    hero.W(0) |= c.w0;
    hero.W(2) |= c.w2;
    // With the hold bit up, the holder is told to let go only when the damage reaches the health:
    // 2 of 5 keeps the attachment, 2 of 2 ends it.
    hero.W(3) |= c.w3;
    hero.m_damageMultiplier = c.multiplier;
    m_pGame->m_Health = c.health;
    m_pGame->m_Damage.clear();
    const CKVector3 point{1.0f, 2.0f, 3.0f};
    hero.Hit(&source, &point, nullptr, c.lethal);
    EXPECT_EQ(source.m_Queries, 1);
    EXPECT_EQ(hero.m_hitSource, &source);
    // The multiplier goes back to 1 even when protection swallowed the hit, so it can't carry over
    // to a later one.
    EXPECT_EQ(hero.m_damageMultiplier, 1.0f) << "the multiplier serves one hit";
    EXPECT_EQ(hero.W(0) & kW0HitThisFrame ? 1 : 0, c.damage >= 0 ? 1 : 0);
    // A forced hit with no damage makes no damage call, so the list stays empty rather than
    // holding a 0.
    EXPECT_EQ(m_pGame->m_Damage, c.damage > 0 ? std::vector<int>{c.damage} : std::vector<int>{});
    EXPECT_EQ(holder.m_Released, c.released ? 1 : 0);
    EXPECT_FLOAT_EQ(hero.m_speed, c.speed);
    if (c.speed != 0.0f) {
      EXPECT_NEAR(hero.m_propel.m_vDirection.x, 1.0f, 1e-5f) << "thrown away from the source";
      EXPECT_TRUE(hero.IsAirborne());
    }
    // The holder is destroyed at the end of this iteration, so the hero has to let go of it before
    // then.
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
  // This only stores the hit: the source is asked for its details when the contacts are next
  // processed.
  hero.SetPendingHit(&source, nullptr);
  EXPECT_TRUE(hero.W(2) & kW2HitPending);
  // Ignoring contacts also postpones the stored hit. It is not lost, because the next frame
  // without the flag delivers it.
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
  // The first touch creates an entry of 1 s, and touching again neither hits nor extends it. At
  // 0.125 s a frame it is gone after 8 frames, so hits fall on 0, 8, 16 and 24, and 25 frames are
  // needed to see the last one.
  for (int k = 0; k < 25; ++k) {
    const int before = owner.m_Queries;
    Contacts(0, 0.125f * k);
    if (owner.m_Queries != before) hitFrames.push_back(k);
  }
  EXPECT_EQ(hitFrames, (std::vector<int>{0, 8, 16, 24}));
  EXPECT_EQ(owner.m_Asked, &spikes) << "the value passed is the touching volume";
  // The contact handler runs on every frame of touching, whether or not a hit follows.
  EXPECT_EQ(Hero().m_Contacts, 25);
  // A report between two of the hero's own volumes is skipped.
  m_Own[0].m_pCollisionLink = nullptr;
  CKBoundingSphere second;
  Hero().m_volumes[1] = &second;
  FakeReport& own = Report(0, &second);
  own.m_pFirst = &second;
  Contacts(0, 10.0f);
  // The count has not moved: a report whose two volumes both belong to the hero never reaches the
  // contact handler.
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
  // A moving follower gives way by the full depth to a standing leader, who does not move; in the
  // other pairing each takes half. The first two rows are one meeting seen from both sides, as are
  // the last two, and both add up to the depth: 0.4 + 0 and 0.2 + 0.2.
  const Case cases[] = {
      {"moving follower against a standing leader", 1, 2.0f, 0.0f, 0.4f},
      {"standing leader against a moving follower", 0, 0.0f, 2.0f, 0.0f},
      {"moving leader against a standing follower", 0, 2.0f, 0.0f, 0.2f},
      {"standing follower against a moving leader", 1, 0.0f, 2.0f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int other = 1 - c.hero;
    // The reports of earlier rows live on in the deque, so both lists are emptied to keep this row
    // to a single contact.
    m_Own[0].m_pCollisionLink = m_Own[1].m_pCollisionLink = nullptr;
    Hero(c.hero).m_speed = c.heroSpeed;
    Hero(other).m_speed = c.otherSpeed;
    FakeReport& report = Report(c.hero, &m_Own[other], kContactDepth | kContactNormal | kContactPoint);
    report.m_Contact.m_fDepth = 0.4f;
    // The normal points along +x and so does the push, which is the normal times the depth times
    // this hero's share.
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
  // The hero runs straight into the wall, so the cosine between facing and normal is 1 and half
  // the speed goes: 4 * (1 - 0.5 * 1) = 2. The push is the whole depth along the normal, -0.3 in
  // x.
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
  // The swept sphere takes over slot 0, where the hero looks for its reports, so the old volume no
  // longer plays a part.
  hero.m_volumes[0] = &swept;
  m_Own[0].m_pCollisionLink = nullptr;
  FakeReport& toi = Report(0, &wall, kContactTime | kContactNormal);
  // Report() fills in and links the plain sphere, so the report has to be moved to the swept one
  // by hand.
  toi.m_pSecond = &swept;
  swept.m_pCollisionLink = &toi;
  toi.m_pNext = nullptr;
  toi.m_Contact.m_fTime = 0.25f;
  toi.m_Contact.m_vNormal = CKVector3{-1.0f, 0.0f, 0.0f};
  // Set back to 4 because the depth contact halved it; the stop below should not depend on that
  // remainder.
  hero.m_speed = 4.0f;
  Contacts(0, 2.0f);
  EXPECT_FLOAT_EQ(hero.m_speed, 0.0f) << "a timed contact of kind 1 stops the hero";
  // correction (-1.5, 0, -1.5); slide = the part of (1.5, 0, 1.5) along the wall = (0, 0, 1.5).
  EXPECT_NEAR(hero.m_pushMoves[0].x, -1.5f, 1e-5f);
  EXPECT_NEAR(hero.m_pushMoves[0].z, 0.0f, 1e-5f);
  // The previous centre has caught up with the current one and the displacement is zero, so the
  // motion already corrected can't be swept a second time.
  EXPECT_NEAR(swept.m_vCurrentCentre.x, swept.m_vPreviousCentre.x, 0.0f);
  EXPECT_EQ(swept.m_vDisplacement.x, 0.0f) << "the swept volume was moved";
}

TEST_F(ContactTest, VolumeRadiusFollowsTheFrameMoveAndNodesGoToHotSpots) {
  OpenHero& hero = Hero();
  hero.m_volumeRadii[0] = 0.5f;
  // The move has a length of sqrt(0.09 + 0.16) = 0.5, which is added to the base radius of 0.5 to
  // give 1.0.
  hero.m_frameMove = CKVector3{0.3f, 0.0f, 0.4f};
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 1.0f);
  // -2.0 + 0.5 = -1.5 would be no radius at all, so the result is held at a minimum of 0.001.
  hero.m_volumeRadii[0] = -2.0f;
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 0.001f);
  hero.W(3) |= B(16);
  // Enabled volumes would now get 3.0 + 0.5 = 3.5, so an unchanged radius shows that nothing was
  // written.
  hero.m_volumeRadii[0] = 3.0f;
  hero.UpdateVolumeRadius(nullptr);
  EXPECT_FLOAT_EQ(m_Own[0].m_fRadius, 0.001f) << "disabled volumes keep their radius";
  // A hot spot index at or beyond the count leaves the node where it is.
  CSGBranch parent;
  CSGBranch node;
  parent.AddChild(&node);
  // The count itself is the first index out of range, which makes it the boundary to test; 200
  // lies far beyond it.
  hero.AttachNodeToHotSpot(&node, hero.CountHotSpots(), 1.0f);
  hero.AttachNodeToHotSpot(&node, 200, 1.0f);
  EXPECT_EQ(node.GetParent(), &parent);
  EXPECT_EQ(hero.GetHotSpot(hero.CountHotSpots()), nullptr);
  // Both branches are locals, so they are unlinked before either is destroyed.
  parent.RemoveChild(&node);
}

// ---------------------------------------------------------------- dangerous grounds

TEST_F(ContactTest, GroundsHurtKillBounceAndFallsKill) {
  struct Case {
    const char* name;
    std::uint32_t w0, w1, w2, w4;
    float strength;
    int health;
    float drop;          // take-off height above the position
    std::vector<int> damage;
    float speed;         // the knock-back's speed afterwards (0: none)
  };
  const std::uint32_t damaging = kW1GroundDamaging, deadly = kW1GroundDeadly;
  // A player without health is left alone. Deadly ground and deadly falls deal the maximum health
  // of 6 and pass invulnerability, while damaging ground respects it. The deadly-next bit turns a
  // strength of 3 into the present health of 5. Negative and NaN strengths deal 0, huge ones 255.
  // Only ordinary damage scales the knock-back: 3 gives 8, the deadly cases keep 4.
  const Case cases[] = {
      {"dead player", 0, damaging | deadly, 0, 0, 3.0f, 0, 0.0f, {}, 0.0f},
      {"one leader on deadly ground", 0, deadly, 0, 0, 0.0f, 5, 0.0f, {6}, 4.0f},
      {"invulnerable on damaging ground", 0, damaging, B(2), 0, 3.0f, 5, 0.0f, {}, 0.0f},
      {"protected on damaging ground", B(26), damaging, 0, 0, 3.0f, 5, 0.0f, {}, 0.0f},
      {"invulnerable on deadly ground", 0, deadly, B(2), 0, 0.0f, 5, 0.0f, {6}, 4.0f},
      {"invulnerable after a deadly fall", kW0Landed, 0, B(2), 0, 0.0f, 5, 4.5f, {6}, 4.0f},
      {"strength 3, health 5", 0, damaging, 0, 0, 3.0f, 5, 0.0f, {3}, 8.0f},
      {"strength 3, health 3", 0, damaging, 0, 0, 3.0f, 3, 0.0f, {3}, 8.0f},
      {"the next damage is deadly", 0, damaging, 0, B(7), 3.0f, 5, 0.0f, {5}, 4.0f},
      {"a fall of exactly the limit", kW0Landed, 0, 0, 0, 0.0f, 5, 4.0f, {}, 0.0f},
      {"negative strength", 0, damaging, 0, 0, -5.0f, 5, 0.0f, {0}, 4.0f},
      {"non-finite strength", 0, damaging, 0, 0, std::nanf(""), 5, 0.0f, {0}, 4.0f},
      {"huge strength", 0, damaging, 0, 0, 1e9f, 255, 0.0f, {255}, 4.0f * (1.0f + 254 * 0.5f)},
  };
  CGround ground;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenHero& hero = Hero();
    hero.OnRestart();
    // A drop must exceed this height to be deadly: 4.5 kills, exactly 4.0 does not.
    Value(hero, TuningValue::DeadlyFallHeight) = 4.0f;
    hero.m_ground.m_pGround = &ground;
    // This field carries the strength of the ground in these tests, as damage here and as bounce
    // speed for repelling ground.
    ground.m_fWaterHeight = c.strength;
    // The take-off point lies one unit towards negative x, which gives the knock-back its
    // direction, and above the hero by the drop, which gives the height of the fall.
    hero.m_takeOffPoint = game::Add(hero.m_position, CKVector3{-1.0f, c.drop, 0.0f});
    hero.W(0) |= c.w0;
    hero.W(1) |= c.w1;
    hero.W(2) |= c.w2;
    hero.W(4) |= c.w4;
    m_pGame->m_Health = c.health;
    m_pGame->m_Damage.clear();
    hero.CheckGroundDamage(nullptr);
    // Zero damage still makes a damage call, so {0} and an empty list are different outcomes.
    EXPECT_EQ(m_pGame->m_Damage, c.damage);
    EXPECT_FLOAT_EQ(hero.m_speed, c.speed);
    if (c.speed != 0.0f) {
      EXPECT_TRUE(hero.W(0) & kW0Special) << "the propelled state takes over";
      EXPECT_NEAR(hero.m_propel.m_vDirection.x, -1.0f, 1e-5f) << "thrown back towards the take-off point";
      EXPECT_FLOAT_EQ(hero.m_propel.m_fDeceleration, 3.0f);
    }
    // Bit 13 of W(4) follows the height of the fall alone and is expected only in the row with
    // 4.5.
    EXPECT_EQ((hero.W(4) & B(13)) != 0, c.drop > 4.0f);
    EXPECT_EQ((hero.W(4) & B(7)) != 0, c.w4 != 0 && hero.IsAirborne()) << "kept only while airborne";
  }
}

TEST_F(ContactTest, RepellingGroundBouncesAndTwoLeadersReturnAnUnseenHero) {
  CGround ground;
  ground.m_fWaterHeight = 6.0f;
  OpenHero& hero = Hero();
  hero.m_ground.m_pGround = &ground;
  // The bounce goes along the ground's normal with the ground's strength, so an upright normal
  // turns 6.0 into a vertical velocity of 6.
  hero.m_groundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  hero.W(1) |= kW1GroundRepelling;
  hero.CheckGroundDamage(nullptr);
  EXPECT_TRUE(hero.W(1) & kW1Bouncing);
  EXPECT_FLOAT_EQ(hero.m_bounceVelocity.y, 6.0f);
  // Two leaders: a lethal ground sends the hero that was unseen at take-off back there.
  Hero(1).m_leaderIndex = 1;
  Hero(1).m_playerSlot = 1;
  // The leader count follows from the heroes' leader indices, so the leaders must be sorted again
  // after one has changed.
  m_pTeam->SortLeaders();
  ASSERT_EQ(m_pTeam->GetLeaderCount(), 2);
  hero.OnRestart();
  hero.m_ground.m_pGround = &ground;
  // Strength 3 against a health of 3 would kill. With a second leader the hero is moved back to
  // the take-off point instead, and no damage call is made.
  ground.m_fWaterHeight = 3.0f;
  const CKVector3 takeOff = game::Add(hero.m_position, CKVector3{-2.0f, 0.0f, 0.0f});
  hero.m_takeOffPoint = takeOff;
  hero.W(1) |= kW1GroundDamaging;
  m_pGame->m_Health = 3;
  hero.CheckGroundDamage(nullptr);
  EXPECT_TRUE(m_pGame->m_Damage.empty());
  EXPECT_FLOAT_EQ(hero.m_position.x, takeOff.x);
  // The damaging flag belongs to the ground just left, so it has to go with the move or the next
  // check would use it at the new place.
  EXPECT_FALSE(hero.W(1) & kW1GroundDamaging);
  // Seen at take-off: no return.
  hero.W(5) |= kW5DrawnAtTakeOff;
  EXPECT_FALSE(hero.ReturnToTakeOff());
}

TEST_F(ContactTest, ALaunchWithoutSpeedsDoesNothing) {
  OpenHero& hero = Hero();
  const std::uint32_t before[] = {hero.W(0), hero.W(1)};
  // The first vector holds the horizontal speed in x and the vertical speed in y. With both at
  // zero nothing is launched, and the third component alone changes nothing either.
  hero.Launch(CKVector3{0.0f, 0.0f, 5.0f}, CKVector3{0.0f, 0.0f, 0.0f}, 1, true);
  EXPECT_EQ(hero.W(0), before[0]);
  EXPECT_EQ(hero.W(1), before[1]);
  EXPECT_EQ(hero.m_propel.m_fDeceleration, 0.0f);
  // Facing mode 1 turns the hero towards the source; a purely horizontal launch stays on the ground.
  hero.Launch(CKVector3{2.0f, 0.0f, 1.0f}, game::Add(hero.m_position, CKVector3{0.0f, 0.0f, -1.0f}), 1, false);
  // The source is one unit towards negative z, so a hero turned towards it looks along -1 in z.
  EXPECT_NEAR(hero.m_propel.m_vTargetDirection.z, -1.0f, 1e-5f);
  EXPECT_FALSE(hero.IsAirborne());
}

// ---------------------------------------------------------------- what objects reach

namespace {

// Ties a setter to the one bit it should change: word is the index for W() and bit the mask within
// it.
struct FlagSetter {
  const char* name;
  std::function<void(CKHkHero&, bool)> set;
  std::uint32_t word, bit;
};

std::vector<FlagSetter> AttachedOnlySetters() {
  // SetAttachedStateBit takes no argument and can only set its bit, so its entry ignores the
  // switch. The list also serves the detaching test, which raises all these bits at once; a new
  // setter of this kind belongs here to be covered by both.
  return {
      {"SetObjectDrivesAnimation", [](CKHkHero& h, bool on) { h.SetObjectDrivesAnimation(on); }, 1, B(1)},
      {"SetObjectSteersHero", [](CKHkHero& h, bool on) { h.SetObjectSteersHero(on); }, 1, B(3)},
      {"SetObjectHoldsHero", [](CKHkHero& h, bool on) { h.SetObjectHoldsHero(on, nullptr, nullptr); }, 1, B(2)},
      {"SetActionsAllowedWhileAttached", [](CKHkHero& h, bool on) { h.SetActionsAllowedWhileAttached(on); }, 4,
       B(26)},
      {"SetMovementStoppedByObject", [](CKHkHero& h, bool on) { h.SetMovementStoppedByObject(on); }, 2, B(0)},
      {"SetJumpBlockedByObject", [](CKHkHero& h, bool on) { h.SetJumpBlockedByObject(on); }, 2, B(1)},
      {"SetShadowHidden", [](CKHkHero& h, bool on) { h.SetShadowHidden(on); }, 2, B(3)},
      {"SetContactsIgnored", [](CKHkHero& h, bool on) { h.SetContactsIgnored(on); }, 2, B(21)},
      {"SetWallCollisionIgnored", [](CKHkHero& h, bool on) { h.SetWallCollisionIgnored(on); }, 2, B(28)},
      {"SetShadowFromHotSpot", [](CKHkHero& h, bool on) { h.SetShadowFromHotSpot(on); }, 3, B(7)},
      {"SetSequenceFlagB", [](CKHkHero& h, bool on) { h.SetSequenceFlagB(on); }, 3, B(8)},
      {"SetDeadlyGroundIgnored", [](CKHkHero& h, bool on) { h.SetDeadlyGroundIgnored(on); }, 3, B(14)},
      {"SetReturnGroundIgnored", [](CKHkHero& h, bool on) { h.SetReturnGroundIgnored(on); }, 3, B(15)},
      {"SetGameLayerBusy", [](CKHkHero& h, bool on) { h.SetGameLayerBusy(on); }, 4, B(12)},
      {"SetVolumesDisabled", [](CKHkHero& h, bool on) { h.SetVolumesDisabled(on); }, 3, B(16)},
      {"SetObjectActionMode", [](CKHkHero& h, bool on) { h.SetObjectActionMode(on); }, 5, B(6)},
      {"SetAttachedStateFlag", [](CKHkHero& h, bool on) { h.SetAttachedStateFlag(on); }, 5, B(7)},
      {"SetAttachedStateBit", [](CKHkHero& h, bool) { h.SetAttachedStateBit(); }, 5, B(8)},
      {"SetLeavingObject", [](CKHkHero& h, bool on) { h.SetLeavingObject(on); }, 5, B(10)},
      {"SetObjectJumpAllowed", [](CKHkHero& h, bool on) { h.SetObjectJumpAllowed(on); }, 5, B(12)},
  };
}

}  // namespace

TEST_F(ContactTest, AttachedOnlySettersActOnlyWhileAttached) {
  OpenHero& hero = Hero();
  TestObject holder;
  for (const FlagSetter& setter : AttachedOnlySetters()) {
    SCOPED_TRACE(setter.name);
    hero.OnRestart();
    // A free hero must ignore the call, so the bit is still clear from the restart and the second
    // call has to set it.
    setter.set(hero, true);
    EXPECT_EQ(hero.W(setter.word) & setter.bit, 0u) << "a free hero";
    ASSERT_TRUE(hero.AttachToObject(&holder, 2));
    setter.set(hero, true);
    EXPECT_EQ(hero.W(setter.word) & setter.bit, setter.bit) << "an attached hero";
    // The hero is free again for the next setter, whose first check depends on that.
    hero.DetachFromObject();
  }
  // The getters answer false for a free hero whatever the bits say.
  hero.OnRestart();
  hero.W(2) |= B(0) | B(1);
  EXPECT_FALSE(hero.IsMovementStoppedByObject());
  EXPECT_FALSE(hero.IsJumpBlockedByObject());
  // The clear-only one, and the one that needs the hold too.
  hero.W(1) |= kW1Control5;
  hero.ClearActionControl();
  // Still set, because clearing is tied to an attachment just as setting is.
  EXPECT_TRUE(hero.W(1) & kW1Control5);
  ASSERT_TRUE(hero.AttachToObject(&holder, 2));
  hero.ClearActionControl();
  EXPECT_FALSE(hero.W(1) & kW1Control5);
  hero.SetAirborneWhileHeld(true);
  EXPECT_FALSE(hero.IsAirborne()) << "not held";
  // Being airborne by an object's command needs the hold as well as the attachment, so the same
  // call works only from here on.
  hero.SetObjectHoldsHero(true, nullptr, nullptr);
  hero.SetAirborneWhileHeld(true);
  EXPECT_TRUE(hero.IsAirborne());
}

TEST_F(ContactTest, AttachingDetachingAndASecondAttachment) {
  OpenHero& hero = Hero();
  TestObject first, second;
  // Detaching a free hero does nothing.
  hero.m_wallRadius = 9.0f;
  hero.DetachFromObject();
  // Detaching restores the wall radius to 0.4, so an untouched 9.0 proves that the call returned
  // early for a free hero.
  EXPECT_EQ(hero.m_wallRadius, 9.0f);
  ASSERT_TRUE(hero.AttachToObject(&first, 1));
  EXPECT_EQ(hero.GetAttachedObject(), &first);
  // No detach is needed in between: the new object replaces the old one, which learns of it
  // through its message.
  ASSERT_TRUE(hero.AttachToObject(&second, 4));
  EXPECT_EQ(first.m_Released, 1) << "the first object is told it lost the hero";
  EXPECT_EQ(second.m_Released, 0);
  EXPECT_EQ(hero.m_attachKind, 4u);
  // Detaching undoes every object flag at once and restores the wall radius.
  for (const FlagSetter& setter : AttachedOnlySetters()) setter.set(hero, true);
  // These bits are not raised by the setters in the list, but detaching has to undo them as well,
  // or a freed hero would keep part of an object's control.
  hero.W(1) |= B(29);
  hero.W(2) |= B(15) | kW2WaitAtPoint;
  hero.W(3) |= B(20);
  hero.DetachFromObject();
  EXPECT_EQ(hero.GetAttachedObject(), nullptr);
  EXPECT_FALSE(hero.IsAttached());
  EXPECT_FLOAT_EQ(hero.m_wallRadius, 0.4f);
  EXPECT_EQ(hero.W(1) & (B(1) | B(2) | B(3) | B(29)), 0u);
  EXPECT_EQ(hero.W(2) & (B(0) | B(1) | B(3) | B(6) | B(15) | B(21) | B(28)), 0u);
  EXPECT_EQ(hero.W(3) & (B(7) | B(8) | B(14) | B(15) | B(16) | B(20)), 0u);
  EXPECT_EQ(hero.W(4) & (B(12) | B(26)), 0u);
  EXPECT_EQ(second.m_Released, 0) << "detaching sends nothing";
}

TEST_F(ContactTest, MovesAndJumpsKeepTheirGuards) {
  OpenHero& hero = Hero();
  TestObject holder;
  const CKVector3 point{3.0f, 0.0f, 4.0f};
  const CKVector3 direction{2.0f, 1.0f, 0.0f};
  // Unsteered: no move starts, no object jump; RequestJump works.
  hero.StartObjectMove(point, direction, 0.0f, true, false);
  // The target was not taken over, because the move is refused until an object steers the hero.
  EXPECT_NE(hero.m_followTarget.x, 3.0f);
  const std::uint32_t w0 = hero.W(0);
  hero.StartJumpByObject(nullptr);
  EXPECT_EQ(hero.W(0), w0);
  EXPECT_FALSE(hero.StepObjectJump());
  hero.RequestJump();
  EXPECT_TRUE(hero.W(1) & kW1JumpRequested);
  EXPECT_EQ(hero.m_jumpIndex, 255);
  // Steered: RequestJump does nothing; the move starts with a flat unit direction.
  hero.OnRestart();
  ASSERT_TRUE(hero.AttachToObject(&holder, 1));
  hero.SetObjectSteersHero(true);
  hero.RequestJump();
  EXPECT_FALSE(hero.W(1) & kW1JumpRequested);
  // The direction (2, 1, 0) loses its height and is brought to length 1, which gives (1, 0, 0).
  hero.StartObjectMove(point, direction, 0.5f, true, true);
  EXPECT_EQ(hero.m_followTarget.x, 3.0f);
  EXPECT_FLOAT_EQ(hero.m_followDirection.x, 1.0f);
  EXPECT_EQ(hero.m_followDirection.y, 0.0f);
  EXPECT_TRUE(hero.W(1) & B(29));
  EXPECT_TRUE(hero.W(1) & B(4));
  EXPECT_TRUE(hero.W(3) & B(31));
  // One kind of move replaces the other: bit 29 of W(1) for the move to a point goes down as bit
  // 15 of W(2) comes up.
  hero.StartObjectMoveAlongDirection(point, direction, 0.5f, false, false);
  EXPECT_FALSE(hero.W(1) & B(29));
  EXPECT_TRUE(hero.W(2) & B(15));
  // The time-out without a path-finding service counts as no path: not placed.
  m_Clock.At(10.0f);
  // The limit is 0.5 s, so after an update at 10.0 the one at 11.0 is past it. Being late is not
  // enough to put the hero at the point here, unlike in the move along a direction.
  hero.StartObjectMove(point, direction, 0.5f, false, false);
  hero.UpdateObjectMove(&m_Clock, nullptr);
  m_Clock.At(11.0f);
  hero.UpdateObjectMove(&m_Clock, nullptr);
  EXPECT_NE(hero.m_position.x, 3.0f);
  // The along-direction move's time-out places the hero.
  hero.StartObjectMoveAlongDirection(point, direction, 0.5f, false, false);
  m_Clock.At(12.0f);
  hero.UpdateObjectMoveAlongDirection(&m_Clock);
  m_Clock.At(13.0f);
  // The same second of waiting ends this move by placing the hero at the point, and the result
  // true reports the arrival.
  EXPECT_TRUE(hero.UpdateObjectMoveAlongDirection(&m_Clock));
  EXPECT_FLOAT_EQ(hero.m_position.x, 3.0f);
  // Held: the steered operations answer nothing.
  hero.SetObjectHoldsHero(true, nullptr, nullptr);
  hero.SetSpeedByObject(7.0f);
  EXPECT_NE(hero.m_speed, 7.0f);
  EXPECT_EQ(hero.GetObjectMoveValue(), 0.0f);
  // No guard: the move target.
  hero.DetachFromObject();
  // Works after the detach, so a caller need not hold or steer the hero to set the target, the
  // speed and the collision switch.
  hero.SetObjectMoveTarget(point, 2.5f, true);
  EXPECT_EQ(hero.m_targetSpeed, 2.5f);
  EXPECT_TRUE(hero.W(2) & kW2NoCollision);
}

TEST_F(ContactTest, FreeSettersAndQueries) {
  OpenHero& hero = Hero();
  // SetJumpBlockedInAir sets only in the air; clearing always works.
  hero.SetJumpBlockedInAir(true);
  EXPECT_FALSE(hero.W(0) & kW0Bumped);
  // Written directly because the setter only acts on a hero in the air; it is taken away again
  // below to show that clearing has no such condition.
  hero.W(0) |= kW0Airborne;
  hero.SetJumpBlockedInAir(true);
  EXPECT_TRUE(hero.W(0) & kW0Bumped);
  hero.W(0) &= ~kW0Airborne;
  hero.SetJumpBlockedInAir(false);
  EXPECT_FALSE(hero.W(0) & kW0Bumped);
  // Attack controls need actions allowed while attached.
  TestObject target;
  // Both calls are dropped without any sign, so a caller must have the permission bit set before
  // giving attack commands.
  hero.SetAttackTarget(&target);
  hero.TriggerAttack();
  EXPECT_EQ(hero.m_wantedTarget, nullptr);
  EXPECT_FALSE(hero.W(4) & B(27));
  // The hero is still free here, so these operations look at the permission bit and not at the
  // attachment.
  hero.W(4) |= kW4ActionsWhileAttached;
  hero.SetAttackTarget(&target);
  hero.TriggerAttack();
  hero.TriggerAirAttack();
  EXPECT_EQ(hero.m_wantedTarget, &target);
  EXPECT_TRUE(hero.W(4) & B(27));
  EXPECT_TRUE(hero.W(4) & B(18));
  // The follower's control getters answer zero.
  OpenHero& follower = Hero(1);
  // The stored values are made non-zero on purpose: the getters have to hide them because the hero
  // is a follower, not because they are empty.
  follower.m_controlMagnitude = 200;
  follower.m_speedBand = 2;
  follower.m_controlAxisX = 100;
  follower.W(1) |= kW1JumpControl | kW1Control5;
  EXPECT_EQ(follower.GetControlMagnitude(), 0);
  EXPECT_EQ(follower.GetSpeedBand(), 0);
  EXPECT_EQ(follower.GetControlAxisX(), 0);
  EXPECT_FALSE(follower.IsJumpControlPressed());
  EXPECT_FALSE(follower.IsActionControlPressed());
  EXPECT_EQ(follower.GetLeaderPlayerSlot(), 255);
  // Waiting followers, and a follower free to take.
  follower.SetFollowerWaiting(true);
  EXPECT_TRUE(follower.IsWaitingAtPoint());
  // Waiting at a point takes a follower out of the free ones; ending the wait makes it available
  // again.
  EXPECT_FALSE(follower.IsFollowerFree());
  follower.SetFollowerWaiting(false);
  EXPECT_TRUE(follower.IsFollowerFree());
  EXPECT_FALSE(hero.IsFollowerFree()) << "a leader";
  hero.SetFollowerWaiting(true);
  EXPECT_FALSE(hero.W(2) & kW2WaitAtPoint) << "followers only";
  // The supporting object is none while airborne or swimming.
  CGround ground;
  hero.m_ground.m_pGround = &ground;
  EXPECT_EQ(hero.GetSupportingObject(), &ground);
  hero.W(2) |= kW2Swimming;
  // Swimming hides the supporting object but not the ground itself, so the two getters can differ
  // and callers must pick the one they mean.
  EXPECT_EQ(hero.GetSupportingObject(), nullptr);
  EXPECT_EQ(hero.GetGroundObject(), &ground);
}

TEST_F(ContactTest, CallersNamesAreTheOperations) {
  // Each alias leaves the hero exactly as its operation does.
  using Op = std::function<void(CKHkHero&)>;
  const CKVector3 v{0.0f, 0.0f, 1.0f};
  // Several names lead to one operation, for example SetParked and SetMovementLocked, and so share
  // a single bit: switching it off under one name switches it off for the users of the other.
  const struct {
    const char* alias;
    Op viaAlias, viaOperation;
  } pairs[] = {
      {"SetParked", [](CKHkHero& h) { h.SetParked(true); }, [](CKHkHero& h) { h.SetMovementStoppedByObject(true); }},
      {"SetMovementLocked", [](CKHkHero& h) { h.SetMovementLocked(true); },
       [](CKHkHero& h) { h.SetMovementStoppedByObject(true); }},
      {"SetCarriedByObject", [](CKHkHero& h) { h.SetCarriedByObject(true); },
       [](CKHkHero& h) { h.SetAirborneWhileHeld(true); }},
      {"SetAnimFlag7", [](CKHkHero& h) { h.SetAnimFlag7(true); }, [](CKHkHero& h) { h.SetShadowFromHotSpot(true); }},
      {"SetAttachmentLocked", [](CKHkHero& h) { h.SetAttachmentLocked(true); },
       [](CKHkHero& h) { h.SetSequenceFlagB(true); }},
      {"SetAttachedSwitch8", [](CKHkHero& h) { h.SetAttachedSwitch8(true); },
       [](CKHkHero& h) { h.SetSequenceFlagB(true); }},
      {"SetCollisionOffWhileAttached", [](CKHkHero& h) { h.SetCollisionOffWhileAttached(true); },
       [](CKHkHero& h) { h.SetVolumesDisabled(true); }},
      {"SetAttachedSwitch3", [](CKHkHero& h) { h.SetAttachedSwitch3(true); }, [](CKHkHero& h) { h.SetShadowHidden(true); }},
      {"SetObjectLock", [](CKHkHero& h) { h.SetObjectLock(true); }, [](CKHkHero& h) { h.SetShadowHidden(true); }},
      {"SetAttachedSwitch21", [](CKHkHero& h) { h.SetAttachedSwitch21(true); },
       [](CKHkHero& h) { h.SetContactsIgnored(true); }},
      {"SetAttachFlag21", [](CKHkHero& h) { h.SetAttachFlag21(true); }, [](CKHkHero& h) { h.SetContactsIgnored(true); }},
      {"SetAttachedSwitch14", [](CKHkHero& h) { h.SetAttachedSwitch14(true); },
       [](CKHkHero& h) { h.SetDeadlyGroundIgnored(true); }},
      {"SetAttachedSwitch15", [](CKHkHero& h) { h.SetAttachedSwitch15(true); },
       [](CKHkHero& h) { h.SetReturnGroundIgnored(true); }},
      {"SetAttachFlag28", [](CKHkHero& h) { h.SetAttachFlag28(true); },
       [](CKHkHero& h) { h.SetWallCollisionIgnored(true); }},
      {"MarkDropped", [](CKHkHero& h) { h.MarkDropped(true); }, [](CKHkHero& h) { h.SetJumpBlockedInAir(true); }},
      {"SetMoveDirectionByObject", [v](CKHkHero& h) { h.SetMoveDirectionByObject(v); },
       [v](CKHkHero& h) { h.SetWantedDirectionByObject(v); }},
      {"SetObjectFacing", [v](CKHkHero& h) { h.SetObjectFacing(v); },
       [v](CKHkHero& h) { h.SetWantedDirectionByObject(v); }},
      {"ResetFollowState", [](CKHkHero& h) { h.ResetFollowState(true); }, [](CKHkHero& h) { h.SetFollowerWaiting(true); }},
      {"SetObjectCommandsAttacks", [](CKHkHero& h) { h.SetObjectCommandsAttacks(true); },
       [](CKHkHero& h) { h.SetActionsAllowedWhileAttached(true); }},
      {"RequestAttack", [](CKHkHero& h) { h.RequestAttack(); }, [](CKHkHero& h) { h.TriggerAttack(); }},
      {"RequestJumpAttack", [](CKHkHero& h) { h.RequestJumpAttack(); }, [](CKHkHero& h) { h.TriggerAirAttack(); }},
      {"TriggerObjectJump", [](CKHkHero& h) { h.TriggerObjectJump(nullptr); }, [](CKHkHero& h) { h.StartJumpByObject(nullptr); }},
  };
  TestObject holder;
  const auto stateAfter = [&](int heroIndex, const Op& op) {
    OpenHero& hero = Hero(heroIndex);
    hero.OnRestart();
    // Attachment, steering, hold and permission are raised first because many of the operations
    // wait for them. Without these, an alias and its operation could both do nothing and still
    // compare equal.
    EXPECT_TRUE(hero.AttachToObject(&holder, 1));
    hero.SetObjectSteersHero(true);
    hero.SetObjectHoldsHero(true, nullptr, nullptr);
    hero.W(4) |= kW4ActionsWhileAttached;
    op(hero);
    // The state is copied before the detach, which would clear most of the bits under test.
    std::vector<std::uint32_t> state(hero.m_u32W, hero.m_u32W + 6);
    // The direction is kept in thousandths so that it fits the vector of words; the value 1.0 used
    // above becomes 1000.
    state.push_back(static_cast<std::uint32_t>(hero.m_wantedDirection.z * 1000.0f));
    hero.DetachFromObject();
    return state;
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.alias);
    // Hero 1 is used because it is a follower: SetFollowerWaiting does nothing to a leader, so
    // that pair would prove nothing on hero 0.
    EXPECT_EQ(stateAfter(1, pair.viaAlias), stateAfter(1, pair.viaOperation));
  }
  // Queries.
  OpenHero& hero = Hero();
  hero.OnRestart();
  EXPECT_EQ(hero.GetTrackedPosition(), hero.GetGroundPoint());
  EXPECT_EQ(hero.GetSizeValue(), hero.GetRadius());
  EXPECT_EQ(hero.GetBodySize(), hero.GetRadius());
  EXPECT_EQ(hero.GetBodyHeight(), hero.GetSwimTuning());
  EXPECT_EQ(hero.GetHangingObject(), hero.GetAuxiliaryGround());
  EXPECT_EQ(hero.GetPlayingAnimation(), hero.GetAppliedAnimation());
  EXPECT_EQ(hero.GetCurrentAnimationId(), hero.GetCurrentAnimation());
  EXPECT_EQ(hero.IsSteeredByObject(), hero.IsObjectSteeringHero());
  EXPECT_EQ(hero.IsAvailableFollower(), hero.IsFollowerFree());
  EXPECT_EQ(hero.IsAttackOver(0.1f), hero.CanInterruptAttack(0.1f));
  EXPECT_EQ(hero.IsParked(), hero.IsMovementStoppedByObject());
}
