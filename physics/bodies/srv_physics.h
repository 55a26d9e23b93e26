#pragma once
// CKSrvPhysics: the physics service (directory entry 23). It runs no
// simulation: its frame update does nothing and its level record is empty.
// It owns the shared state a step would use: gravity, the awake-body and
// active-joint lists, the contact-joint pool with the list the shapes push
// onto, and the wave term of ground contacts. Nothing in the program fills
// them (docs/physics.md).
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"
#include "physics/bodies/px_base.h"

class CKPxBody;
class CKPxJoint;
class CKPxContactJoint;

class CKSrvPhysics : public CKService {
  K_CLASS(CKSrvPhysics, CKService, kFamilyService, 15)
 public:
  static constexpr std::uint32_t kUpdateKey = 205;

  CKSrvPhysics();
  ~CKSrvPhysics() override;

  // Creates the two matrices.
  std::int32_t Init() override;
  void Shutdown() override;
  void ReleaseData() override;
  // While "physics" logs at debug: how many bodies, joints and shapes the level holds.
  void OnPlayStart(std::uint32_t flag) override;

  static CKSrvPhysics* Get();

  // False when the body is awake, resting or never sleeps. Otherwise it is
  // woken, listed, and every joint reachable through it is woken in turn.
  bool WakeBody(CKPxBody* body);
  // False when the joint is broken or already active.
  bool WakeJoint(CKPxJoint* joint);
  // The contact joint at the pool index, or null when the pool holds none there.
  CKPxContactJoint* TakeContactJoint();
  // Pushes a filled contact joint onto the active-contact list and advances the pool index.
  void CommitContactJoint(CKPxContactJoint* joint);

  CKVector3 m_vGravity{0.0f, 0.0f, 0.0f};
  CKPxContainer* m_pAwakeBodies = nullptr;
  CKPxContainer* m_pActiveJoints = nullptr;
  CKPxArray<CKPxContactJoint*> m_ContactPool;
  std::uint16_t m_u16PoolIndex = 0;
  CKPxContainer* m_pActiveContacts = nullptr;
  CKMatrix* m_apMatrices[2] = {};
  float m_fWaveAmplitude = 0.0f;
  float m_fWaveFrequency = 0.0f;
};

// Waking without a service: the same rules, no lists.
bool WakeBodyIn(CKSrvPhysics* service, CKPxBody* body);
bool WakeJointIn(CKSrvPhysics* service, CKPxJoint* joint);
