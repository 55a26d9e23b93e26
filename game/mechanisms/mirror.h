#pragma once
// CKHkFixedMirror (family 2, class 5, type 322, "CKHkFixedMirror"): a light
// target that turns up to two incoming beams into its two outgoing rays (each
// linked to the mirror in level data). A beam is taken while its incidence
// angle, against the mirror node's at axis, stays below the maximum; the first
// outgoing ray points at the aim target when one is set. A glow node follows
// the glow curve while the mirror is lit. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/light_meca.h"

class CKSoundDictionaryID;

class CKHkFixedMirror : public CKHkLightMeca {
  K_CLASS(CKHkFixedMirror, CKHkLightMeca, kFamilyHook, 5)
 public:
  static_assert(kTypeId == 322);
  struct GlowKey {
    float m_fX;
    float m_fValue;
  };
  static constexpr std::uint32_t kSoundLit = 0, kSoundAccept = 1;
  static constexpr std::int32_t kBusy = 3;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Clear() override { m_GlowKeys.clear(); }
  void Illuminate(float time) override;

  // The beam's incidence angle in degrees (0 head-on); 0 without nodes.
  float IncidenceAngle(const CKHkLightRay* ray) const;
  void ReflectBeams();
  // The glow at fraction t of the light delay.
  float GlowAt(float t) const;

  // ---- record ----
  CKHkLightRay* m_apOutgoing[2] = {};
  float m_fMaxIncidence = 0.0f;
  CKObject* m_pVolume = nullptr;
  CKObject* m_pUnread = nullptr;
  CKObject* m_pGlowNode = nullptr;
  CKHkLightMeca* m_pAimTarget = nullptr;
  std::vector<GlowKey> m_GlowKeys;
  float m_fUnreadFloat = 0.5f;
  CKSoundDictionaryID* m_pSounds = nullptr;

  // ---- run time ----
  CKHkLightRay* m_apIncoming[2] = {};

 private:
  std::int32_t Arrive(CKHkLightRay* ray, bool radiusTest);
  void Leave(CKHkLightRay* ray);
  void PlaceOutgoingRay(CKHkLightRay* outgoing, const CKVector3& u, const CKVector3& o);
  void PlaySound(std::uint32_t index);
  void ParentVolume();
};
