#pragma once
// CKHkLightReceptacle (family 2, class 4, type 258, "CKHkLightReceptacle"): the
// goal of a light puzzle. While lit its stage nodes appear one by one over the
// light delay; once a beam is accepted it holds it (and with the latching bit
// keeps it whatever comes), shows its main node, starts its particle nodes
// and its looping sound. 0x999 unpowers it: it then refuses every beam until
// 0x998. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/log_number.h"

class CKSoundDictionaryID;
class CParticlesNodeFx;

class CKHkLightReceptacle : public CKHkLightMeca {
  K_CLASS(CKHkLightReceptacle, CKHkLightMeca, kFamilyHook, 4)
 public:
  static_assert(kTypeId == 258);
  struct Stage {
    CKObject* m_pNode = nullptr;
    std::uint32_t m_u32SoundId = 0;
  };
  static constexpr std::uint32_t kSoundAccept = 0, kSoundLoop = 1;

  // The first load also numbers the receptacle for the log: the count of receptacles alive.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    Toggle(false);
  }
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override { m_u8State = (m_u8ToggleSetting & (on ? 2u : 1u)) != 0 ? 1 : 0; }
  void Clear() override {}

  // The stage reached at `time`: K while receiving and unlit, -1 when neither.
  std::int32_t StageAt(float time) const;

  // ---- record ----
  CKObject* m_pMainNode = nullptr;
  std::vector<Stage> m_Stages;
  std::uint8_t m_u8FadeStages = 0;
  float m_fFadeSpeed = 1.0f;
  CKObject* m_pVolume = nullptr;
  std::uint8_t m_u8ToggleSetting = 0;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CParticlesNodeFx* m_apParticles[4] = {};
  float m_fEffectHeight = 0.0f;

  // ---- run time ----
  std::uint8_t m_u8State = 0;
  std::uint8_t m_u8Powered = 1;
  CKHkLightRay* m_pCurrentRay = nullptr;
  // The number the log lines give the receptacle.
  meca::LogNumber m_LogNumber;

 private:
  void Accept(CKHkLightRay* ray);
  void StopEffects();
  void Unlight();
};
