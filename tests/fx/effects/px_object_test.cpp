// The physics object hook: sparks and dust at the contacts of a physics body.
// (Here for the particle nodes built over emitters that the effect tests make.)
#include <cmath>

#include "game/mechanisms/px_object.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_parts.h"
#include "tests/fx/particles/particles_fixture.h"

namespace fxtest {
namespace {

// Feeds hand-made contact records to the physics object hook and reads back the points, directions
// and speeds it queues on two particle nodes. Body contacts go to the sparks and ground contacts
// to the dust, with a speed threshold and a speed factor for either. The fixture builds the body,
// its constraint report and the hook; a test adds records through Contact or GroundEntry, then
// calls Update once for a frame. Records stay in the report between updates, so a second Update on
// another node sees the same contacts.
class PxObjectTest : public ParticlesFxTest {
 protected:
  void SetUp() override {
    ParticlesFxTest::SetUp();
    m_pBody = Make<CKPxBody>();
    m_pOther = Make<CKPxBody>();
    m_pReport = Make<CKPxConstraintReport>();
    m_pBody->m_pWorldMatrix = CKMatrix::Create();
    // Contact points are given relative to the body, and this offset of 10 along x shows in the
    // queued points whether the body's position was added.
    const CKVector3 at(10.0f, 0.0f, 0.0f);
    SetMatrixPos(m_pBody->m_pWorldMatrix, &at);
    m_pBody->m_pConstraintReport = m_pReport;
    m_pBody->m_u32Flags = kPxBodyConstraintReport;
    m_pBody->m_vLinearVelocity = CKVector3(3.0f, 0.0f, 0.0f);
    m_pSparks = Node(80, false);
    m_pDust = Node(80, false);
    Standard(m_pDust)->m_i32PerEmission = 6;
    m_pHook = Make<CKHkPxObject>();
    m_pHook->m_u8EmitOptions = CKHkPxObject::kEmitBodyContacts | CKHkPxObject::kEmitGroundContacts;
    m_pHook->m_pBody = m_pBody;
    m_pHook->m_pBodyParticles = m_pSparks;
    m_pHook->m_fBodyThreshold = 3.0f;
    m_pHook->m_fBodySpeedFactor = 2.0f;
    m_pHook->m_pGroundParticles = m_pDust;
    m_pHook->m_fGroundThreshold = 1.0f;
    m_pHook->m_fGroundSpeedFactor = 0.5f;
  }
  void TearDown() override {
    // The report is one of the objects made through the fixture, so it gives up its data before
    // the base teardown.
    m_pReport->ReleaseData();
    ParticlesFxTest::TearDown();
  }
  void Contact(const CKVector3& point, CKPxBody* other, const CKVector3& otherPoint) {
    CKPxReportRecord* record = m_pReport->m_Constraints.Grow();
    // A failed ASSERT leaves only this helper, not the calling test. The count goes up after the
    // record is written, so it never runs ahead of the list.
    ASSERT_NE(record, nullptr);
    PxWriteContact(record, CKPxContactRecord{point, other, otherPoint});
    ++m_pReport->m_u16RecordCount;
  }
  // A ring of `size` slots whose groups run from slot `first` to `end`.
  void Ring(std::uint16_t size, std::uint16_t first, std::uint16_t end) {
    // The end slot is not part of the range and the range may wrap: size 4, first 3 and end 2 give
    // (2 + 4 - 3) mod 4 = 3 groups, in slots 3, 0 and 1.
    m_pReport->m_au16Settings[0] = size;
    m_pReport->m_au16Runtime[2] = first;
    m_pReport->m_au16Runtime[1] = end;
  }
  // Leaving out the other body makes this a contact with the ground. The record count is left
  // alone, since it belongs to the body contacts.
  void GroundEntry(std::uint32_t slot, const CKVector3& point, CKPxBody* other = nullptr) {
    CKPxReportRecord* record = m_pReport->m_aSlots[slot].Grow();
    ASSERT_NE(record, nullptr);
    PxWriteContact(record, CKPxContactRecord{point, other, CKVector3(0, 0, 0)});
  }
  void Update() { m_pHook->Update(&m_Clock); }
  static CKVector3 QueuedPoint(CParticlesNodeFx* node, std::uint32_t i) {
    // Three packed floats make a point, so point 63 starts at float 189.
    const float* p = node->GetPointList()->m_pfPositions + 3 * i;
    return CKVector3(p[0], p[1], p[2]);
  }
  static CKVector3 QueuedDirection(CParticlesNodeFx* node, std::uint32_t i) {
    const float* p = node->GetPointList()->m_pfDirections + 3 * i;
    return CKVector3(p[0], p[1], p[2]);
  }

  CKPxBody* m_pBody = nullptr;
  CKPxBody* m_pOther = nullptr;
  CKPxConstraintReport* m_pReport = nullptr;
  CParticlesNodeFx* m_pSparks = nullptr;
  CParticlesNodeFx* m_pDust = nullptr;
  CKHkPxObject* m_pHook = nullptr;
};

TEST_F(PxObjectTest, QuietBelowTheSpeedOrWithoutContactData) {
  Contact(CKVector3(0, 0, 0), nullptr, CKVector3(0, 0, 0));
  // The figures beside the cases are |x| + |y| + |z|, the first gate, which lets 2.0 through. The
  // first velocity has a length of about 1.19, above the body threshold of 1.0, so its silence can
  // only come from that gate.
  struct Case {
    CKVector3 velocity;
    std::uint32_t flags;
    std::uint8_t queued;
  } cases[] = {
      {CKVector3(0.9f, -0.5f, 0.59f), kPxBodyConstraintReport, 0},  // 1.99
      {CKVector3(-1.0f, 0.5f, 0.5f), 0, 0},                          // no contact data
      {CKVector3(-1.0f, 0.5f, 0.5f), kPxBodyConstraintReport, 1},    // exactly 2.0
  };
  m_pHook->m_fBodyThreshold = 1.0f;  // below every case's contact speed |v|
  for (const Case& c : cases) {
    // A new node for every case keeps points queued by an earlier case out of the count.
    CParticlesNodeFx* node = Node(8, false);
    m_pHook->m_pBodyParticles = node;
    m_pBody->m_vLinearVelocity = c.velocity;
    m_pBody->m_u32Flags = c.flags;
    Update();
    EXPECT_EQ(node->GetQueuedPoints(), c.queued) << c.velocity.x + c.velocity.y + c.velocity.z;
  }
}

TEST_F(PxObjectTest, BodyContactsEmitAboveTheirThresholdAlongTheRelativeVelocity) {
  m_pHook->m_u8EmitOptions = CKHkPxObject::kEmitBodyContacts;
  // The body moves along x at 3 and spins about z at 1: at r = (0, 1, 0) its point moves at (2, 0, 0).
  m_pBody->m_vAngularVelocity = CKVector3(0.0f, 0.0f, 1.0f);
  // The velocity of a point is v + w x r. Here w x r is (-1, 0, 0), which leaves 3 - 1 = 2; at r =
  // (0, -1, 0) the sign turns and gives 3 + 1 = 4.
  EXPECT_FLOAT_EQ(CKHkPxObject::PointVelocity(m_pBody, CKVector3(0, 1, 0)).x, 2.0f);
  m_pOther->m_vLinearVelocity = CKVector3(0.0f, 0.0f, 0.0f);
  Contact(CKVector3(0, 1, 0), m_pOther, CKVector3(0, 0, 0));    // relative speed 2: quiet
  Contact(CKVector3(0, 0, 0), m_pOther, CKVector3(0, 0, 0));    // exactly 3: quiet (strict)
  Contact(CKVector3(0, -1, 0), nullptr, CKVector3(0, 0, 0));    // 4 against the world
  Contact(CKVector3(0, 0, 0), nullptr, CKVector3(0, 0, 0));     // 3 again: quiet
  Update();
  ASSERT_EQ(m_pSparks->GetQueuedPoints(), 1);
  // Only the contact at speed 4 passes the strict threshold of 3, and 4 times the factor 2 is 8.
  EXPECT_FLOAT_EQ(Standard(m_pSparks)->m_fSpeed, 8.0f) << "speed x factor";
  const CKVector3 p = QueuedPoint(m_pSparks, 0);
  EXPECT_FLOAT_EQ(p.x, 10.0f) << "the contact point plus the body's position";
  EXPECT_FLOAT_EQ(p.y, -1.0f);
  EXPECT_FLOAT_EQ(QueuedDirection(m_pSparks, 0).x, -1.0f) << "the other's velocity minus the body's, normalised";
  // A node standing elsewhere takes the point in its own frame.
  CParticlesNodeFx* moved = Node(8, false);
  CKMatrix place;
  MatrixSetIdentity(&place);
  const CKVector3 at(4.0f, 0.0f, 0.0f);
  SetMatrixPos(&place, &at);
  // Setting the identity also marks the matrix as one, so the mark has to go once a position is
  // written, or the translation could be skipped.
  place.type &= ~kGfxMatrixIdentity;
  moved->SetMatrix(&place);
  // The world matrix must be current before Update, which needs it to bring the point into the
  // node's frame: 10 - 4 = 6.
  moved->RefreshWorldMatrix(true);
  m_pHook->m_pBodyParticles = moved;
  Update();
  ASSERT_EQ(moved->GetQueuedPoints(), 1);
  EXPECT_FLOAT_EQ(QueuedPoint(moved, 0).x, 6.0f);
}

TEST_F(PxObjectTest, GroundGroupsEmitMoreTowardsTheNewestAndTheCountComesBack) {
  // Three groups (slots 3, 0, 1 of a ring of 4), each with a ground entry and one against a body.
  Ring(4, 3, 2);
  for (std::uint32_t slot : {3u, 0u, 1u}) {
    GroundEntry(slot, CKVector3(0, 0, 1));
    GroundEntry(slot, CKVector3(0, 0, 1), m_pOther);
  }
  GroundEntry(2, CKVector3(0, 0, 1));  // past the ring's end: not a group
  EXPECT_EQ(m_pReport->GetGroupCount(), 3u);
  m_pHook->m_u8EmitOptions = CKHkPxObject::kEmitGroundContacts;
  Update();
  // One point for each group: the entries against the other body add nothing, and neither does
  // slot 2.
  EXPECT_EQ(m_pDust->GetQueuedPoints(), 3);
  EXPECT_EQ(Standard(m_pDust)->m_i32PerEmission, 6) << "set back after the groups";
  EXPECT_FLOAT_EQ(Standard(m_pDust)->m_fSpeed, 1.5f);
  EXPECT_FLOAT_EQ(QueuedPoint(m_pDust, 0).z, 1.0f);
  EXPECT_FLOAT_EQ(QueuedPoint(m_pDust, 0).x, 10.0f);
  EXPECT_FLOAT_EQ(QueuedDirection(m_pDust, 0).x, -1.0f) << "against the ground's velocity";
  // The cases list the group count before the emission count, while the function takes them the
  // other way round. The result is a whole-number division: 2 x 6 / 3 = 4, and 1 x 2 / 3 = 0. A
  // group count of 0 returns the full emission count instead of dividing.
  struct Case {
    std::uint32_t g, count;
    std::int32_t n, expected;
  } cases[] = {{1, 3, 6, 2}, {2, 3, 6, 4}, {3, 3, 6, 6}, {1, 3, 2, 0}, {2, 3, 2, 1}, {1, 0, 5, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(CKHkPxObject::GroupEmissionCount(c.g, c.n, c.count), c.expected) << c.g << "/" << c.count;
  // Counts beyond what the report holds are never read past.
  Ring(60, 0, 59);
  EXPECT_EQ(m_pReport->GetGroupCount(), 19u) << "the ring is at most 20 slots";
  // No body contact was added in this test, so a count of 500 has no records behind it and is read
  // as none. The Update that follows only has to get through both oversized counts.
  m_pReport->m_u16RecordCount = 500;
  EXPECT_EQ(m_pReport->GetContactCount(), 0u);
  Update();
}

TEST_F(PxObjectTest, AtMostSixtyFourPointsAFrame) {
  m_pHook->m_u8EmitOptions = CKHkPxObject::kEmitBodyContacts;
  // The z of a contact is its index, so the last queued point tells which contacts were kept: the
  // first 64 of 70, with the last six dropped.
  for (int i = 0; i < 70; ++i) Contact(CKVector3(0, 0, static_cast<float>(i)), nullptr, CKVector3(0, 0, 0));
  m_pBody->m_vLinearVelocity = CKVector3(5.0f, 0.0f, 0.0f);
  Update();
  EXPECT_EQ(m_pSparks->GetQueuedPoints(), 64);
  EXPECT_FLOAT_EQ(QueuedPoint(m_pSparks, 63).z, 63.0f) << "the first contacts in order";
}

}  // namespace
}  // namespace fxtest
