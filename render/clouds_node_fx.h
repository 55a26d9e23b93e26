#pragma once
// CCloudsNodeFx: a layer of up to 100 cloud banks of 1 to 10 billboard puffs
// drifting across a square field centred on the camera, fading in where they
// enter and out where they leave, tinted by a gradient across the field. The
// weather centre switches the layer and changes its settings at once or over
// a smooth transition; the puffs are written into a particle tank each frame.

#include <cstdint>

#include "render/node_fx.h"

class CParticleGeometry;

inline constexpr std::uint32_t kCloudsMaxBanks = 100;
inline constexpr std::uint32_t kCloudsMaxPuffs = 10;

// The same 13 words in level data, in memory and in the weather centre's calls.
struct CloudSettings {
  float m_fHeight;        // above the camera
  float m_fHeightSpread;  // of the banks
  float m_fPuffSizeBase;
  float m_fPuffSizeScale;
  float m_fPuffSpread;          // horizontal
  float m_fPuffVerticalSpread;
  float m_fSpeed;      // field units per second along the field's x axis
  float m_fDirection;  // radians about the vertical axis
  std::uint32_t m_u32Banks;
  std::int32_t m_i32PuffsBase;
  std::int32_t m_i32PuffsRange;
  std::uint8_t m_au8Downwind[4];
  std::uint8_t m_au8Upwind[4];
};
static_assert(sizeof(CloudSettings) == 52);

struct CloudBank {
  float m_afPosition[3];  // field space
  float m_fOpacity;
  std::uint32_t m_u32Puffs;
  // Per puff: three offsets in [-1, 1], a size value in [-1, 1], texture u, v.
  float m_aafPuffs[kCloudsMaxPuffs][6];
};

class CCloudsNodeFx : public CKSceneNodeFx {
  K_CLASS(CCloudsNodeFx, CKSceneNodeFx, kFamilySceneNode, 33)
 public:
  // The base record, half extent, fade rate, stored settings, then in mode 0
  // the geometry. Invisible, no transition.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Nothing while frozen, the clock does not run or the layer is hidden.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // The stored settings become current at once; every bank is placed anew
  // at full opacity; shown or hidden (the frozen bit follows).
  void ApplyTargetNow(bool visible);
  // A smooth transition towards the settings over the duration (at least
  // 0.01 s); the puff size base and scale keep the previous target's values.
  void SetTarget(const CloudSettings* settings, float duration);
  // Stored and current settings take the record at once; banks stay.
  void SetNow(const CloudSettings* settings);

  const CloudSettings& GetCurrent() const { return m_Current; }
  const CloudSettings& GetTarget() const { return m_Target; }
  float GetWeight() const { return m_fWeight; }
  float GetRate() const { return m_fRate; }
  std::uint32_t GetActiveBanks() const { return m_u32Active; }
  std::uint32_t GetCreatedBanks() const { return m_u32Created; }
  const CloudBank& GetBank(std::uint32_t i) const { return m_aBanks[i < kCloudsMaxBanks ? i : 0]; }
  bool IsShown() const { return (m_u8Visible & 1) != 0; }
  // Places bank i (at the upwind edge or anywhere in the field) with the opacity.
  void PlaceBank(std::uint32_t index, bool upwind, float opacity);

 private:
  void StepTransition(float dt);
  void Drift(float dt);
  void Fill(GfxAtomic* tank);

  CParticleGeometry* m_pGeometry = nullptr;
  CloudBank m_aBanks[kCloudsMaxBanks] = {};
  CloudSettings m_Current{};
  CloudSettings m_Stored{};
  CloudSettings m_Target{};
  float m_fHalfExtent = 0.0f;
  float m_fFadeRate = 0.0f;
  std::uint32_t m_u32Active = 0;
  std::uint32_t m_u32Created = 0;
  float m_fWeight = 1.0f;
  float m_fRate = 0.0f;
  std::uint8_t m_u8Visible = 0;
};
