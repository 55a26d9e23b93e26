/*
 * Answers ground queries against one flat plane at height 0, writing one contact for each point in
 * the order given.
 */
#include "physics/srv_collision.h"

namespace {
// The stand-in's one ground: a plain mesh that casts shadows.
const CKGroundMesh kFlatGround{};
}  // namespace

// Point, height and normal keep their old values, so read them only while m_pGround is set.
void CKGroundContact::Reset() {
  m_pGround = nullptr;
  m_i32Triangle = -1;
  m_u32State = kNone;
  m_u8Sector = 0;
}

void CKSrvCollision::FindGround(const CKGroundProbe* probe, CKGroundContact* contacts, const float* points,
                                std::int32_t count) {
  const float tolerance = probe ? probe->m_fVerticalTolerance : 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    CKGroundContact& contact = contacts[i];
    const float* p = points + 3 * i;
    // With tolerance 0.5, y = -0.4 still finds the ground and y = -0.6 does not.
    if (p[1] + tolerance < 0.0f) {
      contact.Reset();
      continue;
    }
    // The mesh has static storage, so the pointer stays valid after the call.
    contact.m_pGround = &kFlatGround;
    contact.m_i32Triangle = 0;
    contact.m_u32State = CKGroundContact::kOnGround;
    contact.m_vPoint = CKVector3(p[0], 0.0f, p[2]);
    contact.m_fHeight = p[1];
    contact.m_vNormal = CKVector3(0.0f, 1.0f, 0.0f);
    contact.m_u8Sector = 0;
  }
}
