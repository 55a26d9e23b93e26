/*
 * Keeps the shared physics state reachable through the yellow pages and spreads waking across
 * bodies and joints. A wake call starts from one body or joint and follows the links between them,
 * listing what it wakes in the service's containers when these exist. Contact joints come from a
 * pool in two steps: TakeContactJoint looks at the current entry, and CommitContactJoint lists it
 * and moves on. The file also registers the physics classes.
 */
#include "physics/bodies/srv_physics.h"

#include <vector>

#include "core/io/loading_manager.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_joint.h"
#include "physics/bodies/px_parts.h"
#include "physics/bodies/px_shape.h"
#include "platform/os/log.h"

namespace {

// An object that already has an owner stays where it is, so waking does not move it out of another
// container.
void ListIn(CKPxContainer* list, CKPxBase* object) {
  if (list && !object->m_pOwner) list->PushFront(object);
}

// Waking runs over a work list of joints rather than recursing, so a long
// chain of joints cannot exhaust the stack; the state bits stop cycles.
class Waker {
 public:
  explicit Waker(CKSrvPhysics* service) : m_pService(service) {}

  // Queues the body's joints instead of following them at once; nothing spreads until Drain runs.
  void WakeBody(CKPxBody* body) {
    body->SetAwake();
    ListIn(m_pService ? m_pService->m_pAwakeBodies : nullptr, body);
    for (CKPxJoint* joint : body->m_Joints)
      if (joint) m_Work.push_back(joint);
  }

  void Push(CKPxJoint* joint) { m_Work.push_back(joint); }

  void Drain() {
    while (!m_Work.empty()) {
      CKPxJoint* joint = m_Work.back();
      m_Work.pop_back();
      // A joint can be queued from both of its bodies, so repeats are dropped here. Broken joints
      // are dropped too and do not pass waking on.
      if (joint->m_u32Flags & (kPxJointBroken | kPxJointActive)) continue;
      // Set before the bodies are visited, so a joint is expanded once and the loop ends even on a
      // ring of joints. For bodies A, B, C with joints A-B and B-C, waking A activates A-B, which
      // wakes B, which queues B-C, which wakes C; the joints queued again on the way are skipped.
      joint->m_u32Flags |= kPxJointActive;
      ListIn(m_pService ? m_pService->m_pActiveJoints : nullptr, joint);
      for (CKPxBody* body : {joint->m_pBodyA, joint->m_pBodyB})
        if (body && !(body->m_u32Flags & kPxBodyKeptAwake)) WakeBody(body);
    }
  }

 private:
  CKSrvPhysics* m_pService;
  std::vector<CKPxJoint*> m_Work;
};

}  // namespace

bool WakeBodyIn(CKSrvPhysics* service, CKPxBody* body) {
  if (!body || (body->m_u32Flags & kPxBodyKeptAwake)) return false;
  Waker waker(service);
  waker.WakeBody(body);
  waker.Drain();
  return true;
}

// Makes the same flag test as Drain, so a true result means that this joint did become active.
bool WakeJointIn(CKSrvPhysics* service, CKPxJoint* joint) {
  if (!joint || (joint->m_u32Flags & (kPxJointBroken | kPxJointActive))) return false;
  Waker waker(service);
  waker.Push(joint);
  waker.Drain();
  return true;
}

CKSrvPhysics::CKSrvPhysics() {
  m_u32UpdateKey = kUpdateKey;
  // The service constructed last takes the directory slot.
  if (g_pYellowPages) g_pYellowPages->m_pSrvPhysics = this;
}

CKSrvPhysics::~CKSrvPhysics() {
  Shutdown();
  ReleaseData();
  // Clears the slot only while it still points here, so that destroying an older service does not
  // unregister a newer one.
  if (g_pYellowPages && g_pYellowPages->m_pSrvPhysics == this) g_pYellowPages->m_pSrvPhysics = nullptr;
}

// Null without a directory, with an empty slot, or when the slot holds a service of another type.
CKSrvPhysics* CKSrvPhysics::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvPhysics : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvPhysics*>(service) : nullptr;
}

// Returns 0 when a matrix cannot be created; one already made stays until Shutdown. Calling it
// again keeps existing matrices.
std::int32_t CKSrvPhysics::Init() {
  for (CKMatrix*& matrix : m_apMatrices)
    if (!matrix && !(matrix = CKMatrix::Create())) return 0;
  return 1;
}

void CKSrvPhysics::Shutdown() {
  for (CKMatrix*& matrix : m_apMatrices) {
    if (matrix) CKMatrix::Destroy(matrix);
    matrix = nullptr;
  }
}

void CKSrvPhysics::ReleaseData() {
  m_ContactPool.Release();
  // The index refers to the pool, so the two are reset together.
  m_u16PoolIndex = 0;
}

void CKSrvPhysics::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  const CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  // Leaves early so that the class records are not searched when the line would not be logged.
  if (!loader || !os::LogEnabled(os::LogLevel::Debug, "physics")) return;
  const auto count = [&](std::initializer_list<std::uint32_t> classes) {
    std::uint32_t total = 0;
    // A class without a record adds nothing to the total.
    for (const std::uint32_t classId : classes)
      if (const KwnClassRecord* record = loader->GetClassRecord(kFamilyLogic, classId))
        total += record->m_u16InstanceCount;
    return total;
  };
  const std::uint32_t bodies = count({CKPxBody::kClassId, CKPxKinematic::kClassId});
  const std::uint32_t joints =
      count({CKPxFixedJoint::kClassId, CKPxSphericalJoint::kClassId, CKPxSpringJoint::kClassId,
             CKPxPrismaticJoint::kClassId, CKPxWheelJoint::kClassId, CKPxD6Joint::kClassId});
  const std::uint32_t shapes = count({CKPxBoxShape::kClassId, CKPxSphereShape::kClassId, CKPxCapsuleShape::kClassId,
                                      CKPxMeshShape::kClassId, CKPxCylinderShape::kClassId});
  PC_LOG(Debug, "physics", "%u bodies, %u joints, %u shapes", bodies, joints, shapes);
}

bool CKSrvPhysics::WakeBody(CKPxBody* body) { return WakeBodyIn(this, body); }

bool CKSrvPhysics::WakeJoint(CKPxJoint* joint) { return WakeJointIn(this, joint); }

// Does not advance the index: two calls without a commit between them return the same joint. With
// 2 entries, index 2 gives null.
CKPxContactJoint* CKSrvPhysics::TakeContactJoint() {
  return m_u16PoolIndex < m_ContactPool.m_u32Count ? m_ContactPool.m_pData[m_u16PoolIndex] : nullptr;
}

void CKSrvPhysics::CommitContactJoint(CKPxContactJoint* joint) {
  if (m_pActiveContacts) {
    // The joint may still be in a list from earlier use, so it leaves that owner before it joins
    // the active list.
    if (joint->m_pOwner) joint->m_pOwner->Remove(joint);
    m_pActiveContacts->PushFront(joint);
  }
  // Advances even without an active list, so the entry counts as used either way.
  ++m_u16PoolIndex;
}

// CKPxShape and CKPxRoundShape are abstract and have no entry. A new concrete shape or joint class
// also has to join the lists in OnPlayStart to be counted there.
void RegisterPxBodyClasses() {
  RegisterClass<CKSrvPhysics>(1, "CKSrvPhysics");
  RegisterClass<CKPxContainer>(1, "CKPxContainer");
  RegisterClass<CKPxBody>(1, "CKPxBody");
  RegisterClass<CKPxKinematic>(1, "CKPxKinematic");
  RegisterClass<CKPxFixedJoint>(1, "CKPxFixedJoint");
  RegisterClass<CKPxSphericalJoint>(1, "CKPxSphericalJoint");
  RegisterClass<CKPxSpringJoint>(1, "CKPxSpringJoint");
  RegisterClass<CKPxPrismaticJoint>(1, "CKPxPrismaticJoint");
  RegisterClass<CKPxWheelJoint>(1, "CKPxWheelJoint");
  RegisterClass<CKPxD6Joint>(1, "CKPxD6Joint");
  RegisterClass<CKPxContactJoint>(1, "CKPxContactJoint");
  RegisterClass<CKPxBoxShape>(1, "CKPxBoxShape");
  RegisterClass<CKPxSphereShape>(1, "CKPxSphereShape");
  RegisterClass<CKPxCapsuleShape>(1, "CKPxCapsuleShape");
  RegisterClass<CKPxMeshShape>(1, "CKPxMeshShape");
  RegisterClass<CKPxCylinderShape>(1, "CKPxCylinderShape");
  RegisterClass<CKPxMesh>(1, "CKPxMesh");
  RegisterClass<CKPxMotor>(1, "CKPxMotor");
  RegisterClass<CKPxAxleShaft>(1, "CKPxAxleShaft");
  RegisterClass<CKPxBrake>(1, "CKPxBrake");
  RegisterClass<CKPxFilter>(1, "CKPxFilter");
  RegisterClass<CKPxConstraintReport>(1, "CKPxConstraintReport");
  RegisterClass<CKPxParameterReport>(1, "CKPxParameterReport");
}
