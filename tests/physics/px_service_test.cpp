// The physics and network services, the vehicle parts, the filter, the
// reports and the class registrations.

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "physics/navigation/srv_network.h"
#include "tests/physics/physics_fixture.h"

namespace physics_test {
namespace {

using ServiceTest = PhysicsWorld;

// Creates the classes of family 12 by their numbers and checks that the object reports the
// expected type id and descends from type 12. RegisterPhysicsClasses has to run first, since the
// lookup goes through the registry.
TEST_F(ServiceTest, EveryPhysicsClassIsRegisteredByFamilyAndClass) {
  RegisterPhysicsClasses();
  const struct {
    std::uint32_t family, classId;
    // In each row the type id equals classId x 64 + family, for example 283 x 64 + 12 = 18124. A
    // new row that breaks this has a wrong number in it.
    TypeId typeId;
  } classes[] = {
      {1, 15, 961},     {1, 24, 1537},    {12, 283, 18124}, {12, 294, 18828}, {12, 352, 22540},
      {12, 301, 19276}, {12, 322, 20620}, {12, 310, 19852}, {12, 311, 19916}, {12, 331, 21196},
      {12, 333, 21324}, {12, 308, 19724}, {12, 286, 18316}, {12, 287, 18380}, {12, 288, 18444},
      {12, 289, 18508}, {12, 329, 21068}, {12, 284, 18188}, {12, 291, 18636}, {12, 292, 18700},
      {12, 293, 18764}, {12, 313, 20044}, {12, 345, 22092}, {12, 346, 22156},
  };
  for (const auto& c : classes) {
    if (c.family == 1) continue;  // services are made once, by the engine
    CKBase* object = CreateObjectByClass(c.family, c.classId);
    // The assert stops the test on a class that could not be made, before the pointer is used
    // below.
    ASSERT_NE(object, nullptr) << c.classId;
    EXPECT_EQ(object->GetTypeId(), c.typeId) << c.classId;
    EXPECT_TRUE(object->IsKindOf(12)) << c.classId;
    // Each object is destroyed before the next is made, so none of them stays behind in the
    // fixture.
    DestroyObject(object);
  }
  EXPECT_EQ(CKSrvPhysics::kTypeId, 961u);
  EXPECT_TRUE(m_pPhysics->IsKindOf(1022));
  EXPECT_EQ(m_pPhysics->m_u32UpdateKey, 205u);
  EXPECT_EQ(CKSrvPhysics::Get(), m_pPhysics);
  // Index 1 is the second of the two, so the check covers the pair's last element.
  EXPECT_NE(m_pPhysics->m_apMatrices[1], nullptr) << "Init makes two matrices";
}

// No step runs: frames of the service leave a body as loaded.
TEST_F(ServiceTest, RunningFramesChangeNoBody) {
  kwn::PxBodyRecord r;
  r.linearVelocity = {1.0f, 0.0f, 0.0f};
  r.world = kwn::TranslationMatrix(1.0f, 2.0f, 3.0f);
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(r));
  // Gravity is set so that an integration step would show up: it would change the velocity, and
  // with it the position.
  m_pPhysics->m_vGravity = CKVector3{0.0f, -9.8f, 0.0f};
  for (int i = 0; i < 10; ++i) m_pPhysics->Update(nullptr);
  EXPECT_TRUE(SameVector(body->GetPosition(), {1.0f, 2.0f, 3.0f}));
  EXPECT_TRUE(SameVector(body->m_vLinearVelocity, {1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(body->m_u32Flags, 0x2u);
  // Loading succeeds with a null pointer and size 0, so the reader must not touch the buffer.
  EXPECT_EQ(m_pPhysics->Load(nullptr, 0), 1) << "the service's record is empty";
}

TEST_F(ServiceTest, VehiclePartsKeepTheirTablesAsRead) {
  CKPxBody* body = Body();
  kwn::KwnBytes motor;
  // The byte 2 is the state and the byte 0 after it is K. With K = 0 the reader goes straight on
  // to the float 3.
  motor.Append(kwn::WritePxLinks({})).U8(1).Ref(RefOf(body)).U8(2).U8(0).F32(3.0f);  // K = 0: no curves at all
  // The count 2 covers two tables in a row, first two raw words and then two floats. The 6 at the
  // end is a single value and not another count.
  motor.U16(2).U32(0xDEADBEEF).U32(7).F32(4.0f).F32(5.0f).U16(1).U32(9).U16(6);
  motor.F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f).U16(1).Ref(RefOf(body)).F32(8.0f);
  const kwn::Bytes motorBytes = motor.Take();
  CKPxMotor* engine = Own(new CKPxMotor());
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadInto(engine, motorBytes, &consumed), 1);
  // The record is a run of counted tables without markers between them, so one misread count would
  // shift everything after it. The full size and the last float, checked below, show that the
  // reader stayed in step.
  EXPECT_EQ(consumed, static_cast<std::int32_t>(motorBytes.size()));
  EXPECT_EQ(engine->m_Curve.m_u32Count, 0u);
  EXPECT_EQ(engine->m_aCurves[2].m_u32Count, 0u);
  EXPECT_EQ(engine->m_TableL.m_pData[0], 0xDEADBEEFu);
  EXPECT_EQ(engine->m_u16Value, 6u);
  EXPECT_EQ(engine->m_Objects.m_pData[0], body);
  EXPECT_EQ(engine->m_fLast, 8.0f);
  EXPECT_EQ(engine->m_u8State, 2u);

  kwn::KwnBytes brake;
  brake.Append(kwn::WritePxLinks({})).U8(1).Ref(RefOf(body)).U16(1).U32(0x3F800000).F32(2.0f).U16(0).F32(3.0f);
  CKPxBrake* stop = Loaded<CKPxBrake>(brake.Take());
  // The word has the bits of the float 1.0 but is kept and compared as an integer, so the table
  // must not convert it.
  EXPECT_EQ(stop->m_Table.m_pData[0], 0x3F800000u);
  // The object count in this record is 0, yet room for one reference is allocated.
  EXPECT_EQ(stop->m_Objects.m_u32Capacity, 1u) << "a reference array holds max(count, 1)";
  EXPECT_EQ(stop->m_fLast, 3.0f);

  kwn::KwnBytes axle;
  axle.Append(kwn::WritePxLinks({})).Ref(RefOf(body)).F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f);
  CKPxAxleShaft* shaft = Loaded<CKPxAxleShaft>(axle.Take());
  EXPECT_EQ(shaft->m_pObject, body);
  // The four floats follow the reference as 1, 2, 3 and 4, and m_fValue is the last of them.
  EXPECT_EQ(shaft->m_fValue, 4.0f);

  // Counts beyond the stream fail the part.
  kwn::KwnBytes bad;
  // The count claims 5000 entries while only one word follows. The load has to return 0 and not
  // read past the buffer.
  bad.Append(kwn::WritePxLinks({})).U8(1).NullRef().U16(5000).U32(1);
  EXPECT_EQ(LoadInto(Own(new CKPxBrake()), bad.Take()), 0);
  kwn::KwnBytes badMotor;
  badMotor.Append(kwn::WritePxLinks({})).U8(1).NullRef().U8(2).U8(3).U32(1).U32(2).U32(3).F32(0.0f).U32(1);
  EXPECT_EQ(LoadInto(Own(new CKPxMotor()), badMotor.Take()), 0) << "K > 0: three more curves are missing";
}

// A filter's description is copied in and out through GetDesc and SetDesc. SetDesc also places the
// filter's node if there is one, so the same description is applied twice, without a node and with
// one.
TEST_F(ServiceTest, FilterDescriptionsAndItsNode) {
  kwn::KwnBytes record;
  record.U8(3).F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f).F32(5.0f).F32(6.0f).F32(7.0f).F32(8.0f).F32(9.0f).F32(10.0f);
  const CKMatrix second = kwn::TranslationMatrix(0.0f, 1.0f, 0.0f);
  const CKMatrix fourth = kwn::TranslationMatrix(2.0f, 0.0f, 0.0f);
  // The node reference between the matrix pairs is null, so the loaded filter has no node until
  // one is set by hand below.
  record.Raw(&second, 64).Raw(&second, 64).NullRef().Raw(&fourth, 64).Raw(&fourth, 64);
  const kwn::Bytes bytes = record.Take();
  CKPxFilter* filter = Loaded<CKPxFilter>(bytes);
  CKPxFilterDesc desc;
  filter->GetDesc(&desc);
  EXPECT_EQ(desc.m_u8Byte, 3);
  // The ten floats run from 1 to 10, so finding 10 here shows that the reader took them all in
  // order.
  EXPECT_EQ(desc.m_afSecond[1], 10.0f);
  EXPECT_EQ(desc.m_Second.pos.y, 1.0f);
  desc.m_Second = kwn::TranslationMatrix(0.0f, 5.0f, 0.0f);
  filter->SetDesc(&desc);  // without a node: nothing else moves
  EXPECT_EQ(filter->m_apMatrices[1]->pos.y, 5.0f);

  CSGMovable* node = Node(0.0f, 0.0f, 0.0f);
  filter->m_pNode = node;
  filter->SetDesc(&desc);
  // The node's place joins two offsets: x = 2 from the matrices at the record's end and y = 5 from
  // the edited m_Second. The first matrix still has y = 1 and has no part in it.
  EXPECT_TRUE(SameVector(*CKVector3::From(&node->GetModellingMatrix()->pos), {2.0f, 5.0f, 0.0f}));

  // A joint hands its description's filter part to the filter, and keeps it without one.
  CKPxSphericalJoint* joint = Own(new CKPxSphericalJoint());
  CKPxSphericalJoint::Desc jointDesc;
  jointDesc.m_Filter.m_u8Byte = 77;
  // The joint has no filter yet, so both calls must cope with a null m_pFilter. The 77 read back
  // is the caller's own value, since GetDesc does not clear the part.
  joint->SetDesc(&jointDesc);
  joint->GetDesc(&jointDesc);
  EXPECT_EQ(jointDesc.m_Filter.m_u8Byte, 77) << "no filter: the part is left as it is";
  joint->m_pFilter = filter;
  jointDesc.m_Filter.m_u8Byte = 78;
  joint->SetDesc(&jointDesc);
  EXPECT_EQ(filter->m_u8Byte, 78);
}

TEST_F(ServiceTest, ConstraintReportListsHoldOneRecordEach) {
  CKPxConstraintReport* report = Own(new CKPxConstraintReport());
  // The six bytes are three little-endian 16-bit values: 1, 20 and 3. The first is the single
  // setting and the second opens the settings array.
  ASSERT_EQ(LoadInto(report, {1, 0, 20, 0, 3, 0}), 1);
  EXPECT_EQ(report->m_u16Setting, 1u);
  EXPECT_EQ(report->m_au16Settings[0], 20u);
  EXPECT_EQ(report->m_Constraints.m_u32Capacity, 1u);
  for (const auto& slot : report->m_aSlots) EXPECT_EQ(slot.m_u32Capacity, 1u);
  // Two bytes cover only the first of the three values, so the load fails.
  EXPECT_EQ(LoadInto(Own(new CKPxConstraintReport()), {1, 0}), 0);
}

// The network service answers fixed values and owns two empty lists.
TEST_F(ServiceTest, NetworkServiceAnswersItsFixedValues) {
  // The service enters itself in the yellow pages when constructed. It is not handed to Own
  // because the test deletes it itself at the end.
  CKSrvNetwork* network = new CKSrvNetwork();
  EXPECT_EQ(g_pYellowPages->m_pSrvNetwork, network);
  int token = 0;
  // The wide signed type lets answers of different return types share one array and be compared in
  // one loop.
  const std::int64_t answers[] = {
      network->Operation01(&token), network->Operation02(), network->Operation04(&token),
      network->Operation07(),       network->Operation10(), network->Operation14(),
      network->Operation15(),       network->Operation16(), network->Operation18(),
      network->Operation20(),       network->Operation21(),
  };
  // The values follow the order of the array above and not the operation numbers: 255 at index 8
  // belongs to Operation18.
  const std::int64_t expected[] = {1, 1, 1, 0, 0, 0, 0, 1, 255, 0, 0};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(answers[i], expected[i]) << "answer " << i;
  EXPECT_EQ(network->Operation09(), nullptr);
  // The order is crossed: Operation11 returns the second list and Operation12 the first.
  EXPECT_EQ(network->Operation11(), &network->m_Second);
  EXPECT_EQ(network->Operation12(), &network->m_First);
  // These calls give no answer to check. They must run without harm and leave the lists as they
  // were, which the lines below confirm.
  network->Operation03(&token, &token);
  network->Operation05();
  network->Operation06();
  network->Operation08();
  network->Operation13(&token, &token);
  network->Operation17();
  network->Operation19();
  network->Operation22(&token);
  EXPECT_EQ(network->m_First.m_u32Count, 0u);
  EXPECT_EQ(network->m_Second.m_u32Growth, 1u);
  EXPECT_EQ(network->m_u32UpdateKey, 50u);
  EXPECT_TRUE(network->IsKindOf(1022));
  EXPECT_EQ(network->GetTypeId(), 1537u);
  // This frees the object and clears its yellow pages entry, so network must not be used
  // afterwards.
  network->DeletingDestructor(kDeleteFree);
  EXPECT_EQ(g_pYellowPages->m_pSrvNetwork, nullptr);
}

}  // namespace
}  // namespace physics_test
