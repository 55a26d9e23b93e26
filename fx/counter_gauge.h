#pragma once
// The counter gauge: a value shown in the world as a camera-facing pie whose filled share is
// the value's share of its maximum, coloured by that share, fading in when it comes up and out
// when it is given back, and swelling briefly (a pop, with a burst of particles) each time the
// value is raised or lowered.
//
// CKCounterFxData (family 12, class 355) keeps the value and the node it took: unlike most
// effect data it holds its node (taken, with itself as holder) until ReleaseNode, and other
// level objects call its operations directly besides sending it the messages 0x1B00-0x1B06.
// A data that still holds a node when 0x1B00 or 0x1B01 comes gives it back first (it fades
// out), so no node stays taken for ever.
//
// CKCounterNodeFx (family 12, class 356) draws one gauge: its gauge branch holds the pie (a
// fan, its first geometry) and the back (a quad, its second); it hangs under sector 0's root
// while running. States: 0 fade-in, 1 steady, 2 fade-out; the fade-out ends by giving the
// node back for its releasing holder. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/key_curve.h"
#include "fx/fx_node.h"

class CKCounterNodeFx;
class CNode;
class CParticlesNodeFx;
class CSGMovable;
struct GfxTexture;

class CKCounterFxData : public CKFxData {
  K_CLASS(CKCounterFxData, CKFxData, kFamilyLogic, 355)
 public:
  static_assert(kTypeId == 22732);
  static constexpr std::uint8_t kFlagConstantSize = 0x1, kFlagFollow = 0x2;
  static constexpr std::uint16_t kMsgStartAt = 0x1B00, kMsgStartOn = 0x1B01, kMsgSetValue = 0x1B02,
                                 kMsgAdd = 0x1B03, kMsgSubtract = 0x1B04, kMsgRelease = 0x1B05,
                                 kMsgRefill = 0x1B06;

  std::uint32_t GetNodeType() override;
  // The data head; mode 0: anchor, position (3 x f32), maximum, fade-in, fade-out, height
  // offset, colour curve, base scale, near and far distances (f32), flags (byte); the value
  // then starts full. Every mode forgets the node held. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The data head only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;

  // Clamped to 0 and the maximum (a maximum of 0 or less wins over 0); no pop.
  void SetValue(float value);
  void ResetValue() { m_fValue = m_fMaximum; }
  // Only while a node is held: the value moves (clamped) and the node pops.
  void AddValue(float amount);
  void SubtractValue(float amount);
  // Pops the held node, when there is one.
  void Refresh();
  // Null clears the anchor and the follow flag.
  void SetAnchor(CSGMovable* node);
  // Takes a free node of the effect table for this data; 1 when one started, 0 when none
  // was free (no node held then).
  std::int32_t AcquireNode();
  // The held node fades out and is given back at its end.
  void ReleaseNode();
  // value / maximum in [0, 1]; 0 for a maximum of 0 or less (never a NaN).
  float GetFraction() const;
  CKCounterNodeFx* GetNode() const { return m_pNode; }
  // The gauge's place: the anchor's position (following with one) or the fixed position,
  // raised by the height offset. False when following without an anchor (the gauge stays).
  bool GetPlace(CKVector3* out) const;

  CSGMovable* m_pAnchor = nullptr;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  float m_fHeightOffset = 0.0f;
  CKCounterNodeFx* m_pNode = nullptr;
  CKKeyCurve m_ColourCurve;
  float m_fBaseScale = 1.0f;
  float m_fNearDistance = 0.0f;
  float m_fFarDistance = 0.0f;
  float m_fValue = 0.0f;
  float m_fMaximum = 0.0f;
  float m_fFadeInTime = 0.0f;
  float m_fFadeOutTime = 0.0f;
  std::uint8_t m_u8Flags = 0;
};

class CKCounterNodeFx : public CKNode3dFx {
  K_CLASS(CKCounterNodeFx, CKNode3dFx, kFamilyLogic, 356)
 public:
  static_assert(kTypeId == 22796);
  enum : std::uint8_t { kFadeIn = 0, kSteady = 1, kFadeOut = 2, kNoState = 255 };
  enum : std::uint32_t { kEventUpdate = 0, kEventEnter = 1, kEventLeave = 2 };
  static constexpr float kMaxPopScale = 10.0f;
  // Pop keys at most (8 bytes each, and never more than the stream holds).
  static constexpr std::uint32_t kMaxPopKeys = 4096;

  ~CKCounterNodeFx() override;
  // The base's scene object; mode 0: gauge branch, steady and burst particles, back and pie
  // textures, pop key count and keys (f32 time, f32 offset), pop duration. 0 (logged) when
  // cut short or the key count does not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  void FadeOut(CKObject* holder);
  void Pop();
  void SetParticlesOn(CParticlesNodeFx* particles, bool on, bool burst);
  // 0..255; geometries whose material kind is 1 to 6 stay opaque.
  void SetAlpha(float alpha);
  // The pop's scale offset at normalised time t.
  float EvaluatePop(float t) const;
  void ResetStates();

  std::uint8_t GetState() const { return m_u8State; }
  bool IsPopping() const { return (m_u8PopFlag & 1) != 0; }
  float GetScale() const { return m_fScale; }
  std::uint8_t GetAlpha() const { return m_u8Alpha; }
  CNode* GetGaugeBranch() const { return m_pGaugeBranch; }

  struct PopKey {
    float m_fTime;
    float m_fOffset;
  };
  CKCounterFxData* m_pData = nullptr;
  GfxTexture* m_pBackTexture = nullptr;
  GfxTexture* m_pPieTexture = nullptr;
  CNode* m_pGaugeBranch = nullptr;
  CParticlesNodeFx* m_pSteadyParticles = nullptr;
  CParticlesNodeFx* m_pBurstParticles = nullptr;
  CKObject* m_pReleasingHolder = nullptr;
  float m_fPopTimer = 0.0f;
  float m_fStateTimer = 0.0f;
  PopKey* m_pPopKeys = nullptr;
  std::uint32_t m_u32PopKeyCount = 0;
  float m_fPopDuration = 0.0f;
  std::uint8_t m_u8PopFlag = 0;
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = 255;

 private:
  using StateHandler = std::uint8_t (CKCounterNodeFx::*)(std::uint32_t event, float dt);
  std::uint8_t OnFadeIn(std::uint32_t event, float dt);
  std::uint8_t OnSteady(std::uint32_t event, float dt);
  std::uint8_t OnFadeOut(std::uint32_t event, float dt);
  void EnterState(std::uint8_t state);
  void PlaceBranch();
  void FreeKeys();

  StateHandler m_aStates[3] = {};
  float m_fScale = 1.0f;
  std::uint8_t m_u8Alpha = 0;
};
