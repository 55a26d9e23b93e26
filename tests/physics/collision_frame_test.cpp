// The collision service's frame: the pair tree built from activation over
// frames, the contact messages and their reports, the projectile pass.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/clock.h"
#include "physics/collision/srv_collision.h"
#include "tests/physics/volume_test_fixture.h"
#include "tests/support/collision_writer.h"

namespace collision_test {
namespace {

// Bit 0x1 marks a group head, 0x2 a member, and 0x4 lets a pair enter the active list through its
// own volumes. The bare head lacks 0x4, so it comes in only when one of its members does.
constexpr std::uint16_t kPlain = 0x4, kHead = 0x1 | 0x4, kBareHead = 0x1, kMember = 0x2 | 0x4;

// Keeps what each contact message carried: the chain's reports, most recent first.
class Receiver : public CKObject {
  K_CLASS(Receiver, CKObject, kFamilyLogic, 3950)
 public:
  struct Message {
    std::uint16_t id;
    std::vector<const CKContactReport*> reports;
  };
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    Message message{id, {}};
    // Only the pointers are kept, and the pair reports live in an array of the service, so a test
    // looks into them before it runs another frame.
    for (auto* report = static_cast<const CKContactReport*>(payload); report; report = report->m_pNext)
      message.reports.push_back(report);
    m_Messages.push_back(message);
    return 0;
  }
  std::vector<Message> m_Messages;
};

struct Frame : CKClock {
  explicit Frame(bool running) {
    if (running) Run();
    else Pause();
  }
};

class ServiceFrame : public CollisionWorld {
 protected:
  // Two unit spheres: touching at distance 1, apart at distance 5.
  std::pair<CKBoundingVolume*, CKBoundingVolume*> Volumes(bool touching) {
    // Each call starts 20 further along x, so different pairs stay out of each other's reach. The
    // third call's volumes stand at 40 and 41, the positions that the tree test moves between.
    const float x = static_cast<float>(m_u32Placed++) * 20.0f;
    return {MakeVolume(m_pWorld.get(), Sphere(x, 0, 0, 1)),
            MakeVolume(m_pWorld.get(), Sphere(x + (touching ? 1.0f : 5.0f), 0, 0, 1))};
  }
  Receiver* NewReceiver() { return Own(new Receiver()); }
  kwn::VolumePairRecord Pair(std::uint16_t flags, std::pair<CKBoundingVolume*, CKBoundingVolume*> volumes,
                             std::uint8_t priority = 0, std::uint16_t firstOwner = 0xFFFF,
                             std::uint16_t secondOwner = 0xFFFF, std::uint16_t head = kwn::kNoPair) {
    // An owner is an index into the layout's owners, with 0xFFFF for none. A member names its head
    // by pair index, which is stored in the back link.
    kwn::VolumePairRecord pair;
    pair.flags = flags;
    pair.first = RefOf(volumes.first);
    pair.second = RefOf(volumes.second);
    pair.priority = priority;
    pair.firstOwner = firstOwner;
    pair.secondOwner = secondOwner;
    pair.back = head;
    // Entry i of m_Volumes belongs to pair i only if Pair is called in layout order. The tests'
    // brace lists guarantee this, because their elements are evaluated from left to right.
    m_Volumes.push_back(volumes);
    return pair;
  }
  void Load(kwn::CollisionServiceLayout layout) {
    kwn::ChainInactive(&layout);
    ASSERT_EQ(LoadInto(m_pService, kwn::WriteCollisionServiceLayout(layout)), 1);
  }
  // Switches both volumes of a pair. The tests run a frame afterwards before they read the active
  // list.
  void SetActive(std::size_t pair, bool on) {
    for (CKBoundingVolume* v : {m_Volumes[pair].first, m_Volumes[pair].second}) {
      if (on) m_pService->ActivateVolume(v);
      else m_pService->DeactivateVolume(v);
    }
  }
  void ActivateAll() {
    for (std::size_t i = 0; i < m_Volumes.size(); ++i) SetActive(i, true);
  }
  void Run(bool running = true) {
    Frame frame(running);
    m_pService->Update(&frame);
  }
  // The active list as pair indices, along hit links.
  std::vector<int> ActiveOrder() const {
    // The walk stops at one entry more than there are pairs, so a list that still has a cycle
    // gives a wrong order and fails the comparison instead of hanging the test.
    std::vector<int> order;
    for (const CKVolumePair* p = m_pService->m_pActivePairs; p && order.size() <= m_pService->m_u16PairCount;
         p = p->m_pHit)
      order.push_back(static_cast<int>(p - m_pService->m_pPairs));
    return order;
  }
  const CKVolumePair& PairAt(int i) const { return m_pService->m_pPairs[i]; }
  // The cast holds only for reports of the pair pass. The projectile test compares volumes
  // instead.
  int IndexOf(const CKContactReport* report) const {
    const auto* pair = static_cast<const CKVolumePairReport*>(report)->m_pPair;
    return static_cast<int>(pair - m_pService->m_pPairs);
  }

  // Not set back between the edge cases, so later cases place their volumes further out.
  std::uint32_t m_u32Placed = 0;
  std::vector<std::pair<CKBoundingVolume*, CKBoundingVolume*>> m_Volumes;
};

// Two plain pairs of priority 1 and 5, a group head of priority 3 with three
// members; A hears the plain pairs' first volumes, B the members' second ones.
TEST_F(ServiceFrame, PairTreeFollowsActivationOverFrames) {
  Receiver* a = NewReceiver();
  Receiver* b = NewReceiver();
  kwn::CollisionServiceLayout layout;
  layout.owners = {RefOf(a), RefOf(b)};
  layout.pairs = {Pair(kPlain, Volumes(true), 1, 0),  Pair(kPlain, Volumes(true), 5, 0),
                  Pair(kHead, Volumes(true), 3, 1, 1), Pair(kMember, Volumes(true), 0, 0xFFFF, 1, 2),
                  Pair(kMember, Volumes(false), 0, 0xFFFF, 1, 2), Pair(kMember, Volumes(true), 0, 0xFFFF, 1, 2)};
  Load(layout);

  Run();
  EXPECT_TRUE(ActiveOrder().empty()) << "no volume is active yet";
  EXPECT_TRUE(a->m_Messages.empty() && b->m_Messages.empty());

  ActivateAll();
  // The walk numbers contacts as it finds them: pair 1 gets 0, head 2 succeeds without a number, 5
  // gets 1, 4 is apart, 3 gets 2 and pair 0 gets 3.
  Run();
  // By priority; the members right after their head, the later one first.
  EXPECT_EQ(ActiveOrder(), (std::vector<int>{1, 2, 5, 4, 3, 0}));
  EXPECT_EQ(PairAt(2).m_pMiss, &PairAt(0)) << "the group head misses past its members";
  EXPECT_EQ(PairAt(0).m_pBack, &PairAt(2));
  EXPECT_EQ(PairAt(2).m_u8Contact, CKVolumePair::kNoContact) << "a group head's success records nothing";
  EXPECT_EQ(PairAt(1).m_u8Contact, 0);
  EXPECT_EQ(PairAt(5).m_u8Contact, 1);
  EXPECT_EQ(PairAt(4).m_u8Contact, CKVolumePair::kNoContact) << "apart";
  EXPECT_EQ(PairAt(3).m_u8Contact, 2);
  EXPECT_EQ(PairAt(0).m_u8Contact, 3);
  // The debug map's record of the frame's contacts: their volumes in contact order.
  ASSERT_EQ(m_pService->m_u16PairContacts, 4u);
  EXPECT_EQ(m_pService->m_apContactVolumes[1][0], PairAt(5).m_pFirst);
  EXPECT_EQ(m_pService->m_apContactVolumes[3][1], PairAt(0).m_pSecond);
  // A (pair 1, contact 0) was touched before B (pair 5, contact 1).
  ASSERT_EQ(a->m_Messages.size(), 1u);
  ASSERT_EQ(b->m_Messages.size(), 1u);
  EXPECT_EQ(a->m_Messages[0].id, kMsgVolumeContacts);
  ASSERT_EQ(a->m_Messages[0].reports.size(), 2u);
  EXPECT_EQ(IndexOf(a->m_Messages[0].reports[0]), 0) << "the most recent report first";
  EXPECT_EQ(IndexOf(a->m_Messages[0].reports[1]), 1);
  ASSERT_EQ(b->m_Messages[0].reports.size(), 2u);
  EXPECT_EQ(IndexOf(b->m_Messages[0].reports[0]), 3);
  const CKContactReport* report = a->m_Messages[0].reports[0];
  EXPECT_EQ(report->GetFirstVolume(), m_Volumes[0].first);
  EXPECT_EQ(report->GetSecondVolume(), m_Volumes[0].second);
  EXPECT_TRUE(report->HasContactData());
  // The first check wants exactly these flags, the next at least the ones it names, so leaving out
  // the point flag still passes there.
  EXPECT_TRUE(report->ContactFlagsAre(kContactDepth | kContactNormal | kContactPoint));
  EXPECT_TRUE(report->HasContactFlags(kContactDepth | kContactNormal));
  EXPECT_FALSE(report->HasContactFlags(kContactTime));
  // Two radii of 1 at a distance of 1 overlap by 1 + 1 - 1 = 1. The normal points along +x, from
  // the first sphere to the second.
  EXPECT_NEAR(report->GetDepth(), 1.0f, 0.002f);
  EXPECT_NEAR(report->GetNormal()->x, 1.0f, 0.002f);
  EXPECT_EQ(report->IsProjectileContact(), 0);

  // The head's volumes part: its members go untested; the priority-5 pair leaves.
  SetActive(1, false);
  // The head's first volume stays at 40, so the distance becomes 5 and the head fails. The walk
  // then follows its miss link straight to pair 0, though the members stay in the active list.
  CollisionWorld::MoveNode(m_Volumes[2].second, 45.0f, 0, 0);
  Run();
  EXPECT_EQ(ActiveOrder(), (std::vector<int>{2, 5, 4, 3, 0}));
  ASSERT_EQ(a->m_Messages.size(), 2u);
  ASSERT_EQ(a->m_Messages[1].reports.size(), 1u);
  EXPECT_EQ(IndexOf(a->m_Messages[1].reports[0]), 0);
  EXPECT_EQ(b->m_Messages.size(), 1u) << "the members were not tested";

  // The head's own volume off: it leaves with its members.
  SetActive(2, false);
  Run();
  EXPECT_EQ(ActiveOrder(), (std::vector<int>{0}));
  EXPECT_EQ(m_pService->m_u16PairContacts, 1u) << "only this frame's contacts";
  EXPECT_EQ(PairAt(0).m_pBack, nullptr);
  // Everything back on: the tree is as before.
  SetActive(1, true);
  SetActive(2, true);
  CollisionWorld::MoveNode(m_Volumes[2].second, 41.0f, 0, 0);
  Run();
  EXPECT_EQ(ActiveOrder(), (std::vector<int>{1, 2, 5, 4, 3, 0}));
}

TEST_F(ServiceFrame, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a succeeding group head alone sends nothing",
       [t = this] {
         Receiver* a = t->NewReceiver();
         kwn::CollisionServiceLayout layout;
         layout.owners = {t->RefOf(a)};
         // The head has an owner for its first volume and its spheres touch, so the missing
         // message comes from its being a head.
         layout.pairs = {t->Pair(kHead, t->Volumes(true), 0, 0, 0)};
         t->Load(layout);
         t->ActivateAll();
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), std::vector<int>{0});
         EXPECT_TRUE(a->m_Messages.empty());
       }},
      {"activating a member brings its enable-less head in; its last member takes it out",
       [t = this] {
         kwn::CollisionServiceLayout layout;
         // Member 3 is switched off before the first frame, so the head comes in through member 2
         // alone. When member 3 joins, it goes directly behind the head, ahead of 2. The head
         // leaves only with the last member, and pair 0 then has no miss link.
         layout.pairs = {t->Pair(kPlain, t->Volumes(false), 9), t->Pair(kBareHead, t->Volumes(true), 5),
                         t->Pair(kMember, t->Volumes(true), 0, 0xFFFF, 0xFFFF, 1),
                         t->Pair(kMember, t->Volumes(true), 0, 0xFFFF, 0xFFFF, 1)};
         t->Load(layout);
         t->ActivateAll();
         t->SetActive(3, false);
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{0, 1, 2}));
         t->SetActive(3, true);
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{0, 1, 3, 2}));
         t->SetActive(2, false);
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{0, 1, 3})) << "another member is left";
         t->SetActive(3, false);
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{0}));
         EXPECT_EQ(t->PairAt(0).m_pMiss, nullptr);
         EXPECT_FALSE(t->PairAt(1).m_u16Flags & CKVolumePair::kInActiveList);
       }},
      {"of two equal priorities the later is first",
       [t = this] {
         kwn::CollisionServiceLayout layout;
         layout.pairs = {t->Pair(kPlain, t->Volumes(true), 4), t->Pair(kPlain, t->Volumes(true), 4),
                         t->Pair(kPlain, t->Volumes(true), 2)};
         t->Load(layout);
         // Pairs 0 and 2 are in the list before pair 1 arrives. With the same priority of 4 as
         // pair 0, it goes in front of it.
         t->SetActive(0, true);
         t->SetActive(2, true);
         t->Run();
         t->SetActive(1, true);
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{1, 0, 2}));
       }},
      {"the 101st contact is not tested",
       [t = this] {
         Receiver* a = t->NewReceiver();
         kwn::CollisionServiceLayout layout;
         layout.owners = {t->RefOf(a)};
         // All 101 pairs touch and report to one owner, so 100 reports in its chain show the limit
         // on contacts in a frame. The pair at the end of the list is the one left without a
         // contact number.
         for (int i = 0; i < 101; ++i) layout.pairs.push_back(t->Pair(kPlain, t->Volumes(true), 0, 0));
         t->Load(layout);
         t->ActivateAll();
         t->Run();
         ASSERT_EQ(a->m_Messages.size(), 1u);
         EXPECT_EQ(a->m_Messages[0].reports.size(), 100u);
         EXPECT_EQ(t->PairAt(t->ActiveOrder().back()).m_u8Contact, CKVolumePair::kNoContact);
       }},
      {"an ownerless side uses up its report",
       [t = this] {
         Receiver* a = t->NewReceiver();
         kwn::CollisionServiceLayout layout;
         layout.owners = {t->RefOf(a)};
         // A contact takes two reports, one for each side. Pair 0 has the higher priority and uses
         // 0 and 1, but its first side has no owner, so report 0 reaches nobody. Pair 1 uses 2 and
         // 3, which gives the chain 3, 2, 1.
         layout.pairs = {t->Pair(kPlain, t->Volumes(true), 2, 0xFFFF, 0), t->Pair(kPlain, t->Volumes(true), 1, 0, 0)};
         t->Load(layout);
         t->ActivateAll();
         t->Run();
         ASSERT_EQ(a->m_Messages.size(), 1u);
         const std::vector<const CKContactReport*> expected = {
             &t->m_pService->m_aPairReports[3], &t->m_pService->m_aPairReports[2], &t->m_pService->m_aPairReports[1]};
         EXPECT_EQ(a->m_Messages[0].reports, expected);
       }},
      {"a paused frame does nothing",
       [t = this] {
         Receiver* a = t->NewReceiver();
         kwn::CollisionServiceLayout layout;
         layout.owners = {t->RefOf(a)};
         layout.pairs = {t->Pair(kPlain, t->Volumes(true), 0, 0)};
         t->Load(layout);
         t->ActivateAll();
         t->Run(false);
         EXPECT_TRUE(t->ActiveOrder().empty());
         EXPECT_TRUE(a->m_Messages.empty());
         // The activation made before the pause is not lost: the next running frame takes it up.
         t->Run();
         EXPECT_EQ(a->m_Messages.size(), 1u);
       }},
      {"a cyclic active list ends",
       [t = this] {
         kwn::CollisionServiceLayout layout;
         layout.pairs = {t->Pair(kPlain | 0x10, t->Volumes(false)), t->Pair(kPlain | 0x10, t->Volumes(false))};
         // Both links of each pair lead to the other, so neither hits nor misses reach an end. The
         // layout is loaded without Load, which keeps ChainInactive away from these hand-made
         // links.
         layout.pairs[0].hit = layout.pairs[0].miss = 1;
         layout.pairs[1].hit = layout.pairs[1].miss = 0;
         layout.activeHead = 0;
         ASSERT_EQ(t->LoadInto(t->m_pService, kwn::WriteCollisionServiceLayout(layout)), 1);
         t->ActivateAll();
         t->Run();
         EXPECT_EQ(t->ActiveOrder(), (std::vector<int>{0, 1}));
         // The repaired list has to get through a further frame as well.
         t->Run();
       }},
      {"a self-reporting volume keeps its reports for one frame",
       [t = this] {
         kwn::CollisionServiceLayout layout;
         layout.pairs = {t->Pair(kPlain, t->Volumes(true)), t->Pair(kPlain, t->Volumes(true))};
         t->Load(layout);
         CKBoundingVolume* own = t->m_Volumes[0].first;
         own->m_u8VolumeFlags |= kVolumeSelfReporting;
         // The service's second pair is pointed at the same two volumes after loading. The volume
         // therefore touches in both pairs and collects two reports in one frame, while the
         // self-reporting count goes up by one only, as it counts volumes.
         t->m_Volumes[1] = t->m_Volumes[0];  // one pair of volumes twice
         t->m_pService->m_pPairs[1].m_pFirst = own;
         t->m_pService->m_pPairs[1].m_pSecond = t->m_Volumes[0].second;
         t->ActivateAll();
         t->Run();
         ASSERT_NE(own->m_pCollisionLink, nullptr);
         ASSERT_NE(own->m_pCollisionLink->m_pNext, nullptr);
         EXPECT_EQ(own->m_pCollisionLink->m_pNext->m_pNext, nullptr);
         EXPECT_EQ(t->m_pService->m_u32SelfReportingCount, 1u);
         t->m_pService->OnReset();
         EXPECT_EQ(own->m_pCollisionLink, nullptr) << "a reset empties the self-reporting list";
         EXPECT_EQ(t->m_pService->m_u32SelfReportingCount, 0u);
         t->Run();
         EXPECT_NE(own->m_pCollisionLink, nullptr);
         // Both entries name the same volumes, so each was activated twice and is now deactivated
         // twice.
         t->SetActive(0, false);
         t->SetActive(1, false);
         t->Run();
         EXPECT_EQ(own->m_pCollisionLink, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one service. The volume list is emptied here and the service's data released
    // after each case, so that pair numbers start at 0 again.
    m_Volumes.clear();
    c.run();
    m_pService->ReleaseData();
  }
}

TEST_F(ServiceFrame, ProjectilePass) {
  Receiver* groupOwner = NewReceiver();
  Receiver* shooter = NewReceiver();
  // Group 0: one member at x = 0; group 1: a guard sphere around x = 10 and three members.
  CKBoundingVolume* lone = MakeVolume(m_pWorld.get(), Sphere(0, 0, 0, 1));
  CKBoundingVolume* guard = MakeVolume(m_pWorld.get(), Sphere(10, 0, 0, 3));
  CKBoundingVolume* near = MakeVolume(m_pWorld.get(), Sphere(11.5f, 0, 0, 1));
  CKBoundingVolume* far = MakeVolume(m_pWorld.get(), Sphere(12, 0, 0, 0.5f));
  CKBoundingVolume* off = MakeVolume(m_pWorld.get(), Sphere(12.5f, 0, 0, 1));  // not colliding
  // The last volume reaches from 11.5 to 13.5 and would touch the sphere placed at 13, so its
  // absence from the reports shows that a volume taken out is skipped.
  for (CKBoundingVolume* v : {lone, guard, near, far, off}) m_pService->ActivateCollidingVolume(v);
  m_pService->DeactivateCollidingVolume(off);
  // A member's report joins its group's chain only when the member has an owner; the
  // group's message goes to the owner of its first member.
  for (CKBoundingVolume* v : {lone, guard, near, far}) v->m_pOwner = groupOwner;
  kwn::CollisionServiceLayout layout;
  layout.groups = {{RefOf(lone)}, {RefOf(guard), RefOf(near), RefOf(far), RefOf(off)}};
  Load(layout);

  std::vector<CKDynBSphereProjectile*> taken;
  for (int i = 0; i < 50; ++i) {
    // Spread from x = 100 upwards, the spheres are clear of both groups until the test moves two
    // of them in.
    CollisionWorld::MoveNode(m_pService->GetSphere(static_cast<std::uint32_t>(i)), 100.0f + i * 10.0f, 0, 0);
    taken.push_back(m_pService->TakeProjectileSphere());
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(taken.back()->m_u8VolumeFlags & 0x3E, 0x3A) << "in use, transient, tracked, moving, not colliding";
  }
  EXPECT_EQ(m_pService->TakeProjectileSphere(), nullptr) << "the 51st";
  taken[49]->m_pOwner = shooter;
  // A released sphere can be taken again only after an update, which also clears its owner.
  // Spheres 0 and 1 stay in use.
  for (int i = 2; i < 50; ++i) taken[i]->Release();
  Run();
  EXPECT_EQ(m_pService->m_u8EntriesInUse, 2u);
  EXPECT_NE(m_pService->TakeProjectileSphere(), nullptr) << "back after a release and an update";
  EXPECT_EQ(taken[49]->m_pOwner, nullptr);

  // Sphere 0 touches the lone member; sphere 1 the guard, the near and the far member.
  CKDynBSphereProjectile* hit = taken[0];
  CKDynBSphereProjectile* other = taken[1];
  // With radius 1, sphere 0 at 1.5 is within 2 of the lone member. Sphere 1 at 13 is 3 from the
  // guard, where 4 is enough, 1.5 from the near member, where 2 is enough, and 1 from the far one,
  // where 1.5 is enough.
  hit->m_fRadius = other->m_fRadius = 1.0f;
  CollisionWorld::MoveNode(hit, 1.5f, 0, 0);
  CollisionWorld::MoveNode(other, 13.0f, 0, 0);
  for (CKDynBSphereProjectile* s : {hit, other}) {
    // The previous centre is set to the present position, so that the jump from the parking place
    // does not stand as travel.
    s->m_vPreviousCentre = *s->GetWorldPosition();
    s->m_pOwner = shooter;
    m_pService->ActivateCollidingVolume(s);
  }
  Run();
  ASSERT_EQ(groupOwner->m_Messages.size(), 2u) << "one message per group";
  ASSERT_EQ(m_pService->m_u16ProjectileContacts, 3u);
  // Both passes record into one array, and the projectile contacts begin at kPassContacts. The
  // guard's own hit is not among the three.
  EXPECT_EQ(m_pService->m_apContactVolumes[CKSrvCollision::kPassContacts][0], hit);
  EXPECT_EQ(m_pService->m_apContactVolumes[CKSrvCollision::kPassContacts][1], lone);
  EXPECT_EQ(groupOwner->m_Messages[0].id, kMsgProjectileContacts);
  ASSERT_EQ(groupOwner->m_Messages[0].reports.size(), 1u);
  const CKContactReport* report = groupOwner->m_Messages[0].reports[0];
  EXPECT_EQ(report->IsProjectileContact(), 1);
  EXPECT_EQ(report->GetFirstVolume(), hit);
  EXPECT_EQ(report->GetSecondVolume(), lone);
  EXPECT_TRUE(report->HasContactData());
  ASSERT_EQ(groupOwner->m_Messages[1].reports.size(), 2u);
  EXPECT_EQ(groupOwner->m_Messages[1].reports[0]->GetSecondVolume(), far);
  EXPECT_EQ(groupOwner->m_Messages[1].reports[1]->GetSecondVolume(), near);
  ASSERT_EQ(shooter->m_Messages.size(), 2u) << "then each sphere, in entry order";
  EXPECT_EQ(shooter->m_Messages[0].reports.size(), 1u);
  ASSERT_EQ(shooter->m_Messages[1].reports.size(), 2u);
  EXPECT_EQ(shooter->m_Messages[1].reports[0]->GetFirstVolume(), other);

  // The guard out of reach: its members go untested.
  CollisionWorld::MoveNode(other, 30.0f, 0, 0);
  CollisionWorld::MoveNode(guard, 60.0f, 0, 0);
  // Only sphere 0 and the lone member still touch, so the group owner and the shooter each get one
  // more message, 2 + 1 = 3.
  Run();
  ASSERT_EQ(groupOwner->m_Messages.size(), 3u);
  EXPECT_EQ(groupOwner->m_Messages[2].reports.size(), 1u);
  EXPECT_EQ(shooter->m_Messages.size(), 3u);
}

}  // namespace
}  // namespace collision_test
