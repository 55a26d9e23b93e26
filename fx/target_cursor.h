#pragma once
// The target cursor: a marker over the point an object aims at. It faces the
// camera, turns about the view axis, fades and grows in when shown, pulses in
// size and transparency while it stays, keeps a readable size by a distance
// factor and fades out once its holder gave it back.
//
// Holders take a CKTargetCursorNodeFx with CKSrvFx::TakeFree, move it every
// frame with SetPosition and give it back with StopAndRelease(holder,
// immediate). Every holder operation checks the caller is the holder.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CNode;

class CKTargetCursorFxData : public CKFxData {
  K_CLASS(CKTargetCursorFxData, CKFxData, kFamilyLogic, 281)
 public:
  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) the 22 fields in their order. 0 (logged)
  // when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // 0x1B00 and 0x1B02: handled, nothing done.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  float m_fFadeInTime = 0.0f;   // 0: no fade-in
  float m_fFadeOutTime = 0.0f;  // 0 or less: no fade-out
  std::uint8_t m_u8FadeInStartAlpha = 0;
  std::uint8_t m_u8FadeInEndAlpha = 255;
  std::uint8_t m_u8FadeOutEndAlpha = 0;
  float m_fFadeInStartScale = 1.0f;
  float m_fFadeInEndScale = 1.0f;
  float m_fFadeOutEndScale = 1.0f;
  float m_fFadeInTurnSpeed = 0.0f;   // degrees per second
  float m_fFadeOutTurnSpeed = 0.0f;  // degrees per second
  float m_fPulseScaleMin = 1.0f;
  float m_fPulseScaleMax = 1.0f;
  float m_fPulseScaleSpeed = 0.0f;  // scale units per second
  std::uint8_t m_u8PulseAlphaMin = 255;
  std::uint8_t m_u8PulseAlphaMax = 255;
  float m_fPulseAlphaSpeed = 0.0f;  // alpha units per second
  float m_fSteadyTurnSpeed = 0.0f;  // degrees per second
  CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};  // x sideways, y up, z along the line of sight
  float m_fNearDistance = 0.0f;
  float m_fNearFactor = 1.0f;
  float m_fFarDistance = 0.0f;
  float m_fFarFactor = 1.0f;
};

class CKTargetCursorNodeFx : public CKNode3dFx {
  K_CLASS(CKTargetCursorNodeFx, CKNode3dFx, kFamilyLogic, 280)
 public:
  static constexpr std::uint8_t kFlagFadingIn = 0x4;
  static constexpr std::uint8_t kFlagFadingOut = 0x8;
  static constexpr std::uint8_t kFlagScaleRising = 0x10;
  static constexpr std::uint8_t kFlagAlphaRising = 0x20;
  static constexpr std::uint8_t kFlagKeepRotation = 0x40;  // no camera facing

  using CKNodeFx::StopAndRelease;

  // The base record, then (mode 0) the cursor node's reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Joins the save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the cursor matrix becomes the identity.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  // Clears idle, sets taken, shows the cursor and starts its fade-in for the holder.
  void Start() override;
  // Sets idle and hides the cursor; the node stays taken.
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Holder operations: nothing for anyone but the holder of the taken node.
  // (Re)starts the fade-in (or the steady pulses without a fade-in time).
  void Start(const CKObject* holder);
  void SetPosition(const CKObject* holder, float x, float y, float z);
  // Starts the fade-out, or stops at once (immediate, or no fade-out time).
  void FadeOut(const CKObject* holder, bool immediate);
  // FadeOut, then Release: the node keeps fading while already free.
  void StopAndRelease(const CKObject* holder, bool immediate);

  // The alpha byte on every geometry of the cursor node (255 for a
  // material-blend geometry of material kind 1 to 6), with its translucent bit.
  void SetAlpha(std::uint8_t alpha);
  void PulseScale(float x);
  void PulseAlpha(float x);

  CNode* GetCursorNode() const;
  void SetCursorNode(CKObject* node) { m_pCursorNode = node; }
  const CKMatrix& GetCursorMatrix() const { return m_CursorMatrix; }
  std::uint8_t GetAlpha() const { return m_u8Alpha; }
  float GetScale() const { return m_fScale; }
  float GetAngle() const { return m_fAngle; }
  float GetFadeTimer() const { return m_fFadeTimer; }
  // The distance factor of the last update.
  float GetFactor() const { return m_fFactor; }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }
  void ChoosePulseDirections();
  void ShowCursor(bool shown);

  CKTargetCursorFxData* m_pData = nullptr;  // not owned
  CKObject* m_pCursorNode = nullptr;         // the drawn marker, a level scene node
  CKMatrix m_CursorMatrix{};                 // the holder's placement
  float m_fFadeTimer = 0.0f;
  std::uint8_t m_u8Alpha = 0;
  float m_fScale = 1.0f;
  float m_fAngle = 0.0f;
  std::uint8_t m_u8FadeOutStartAlpha = 0;
  float m_fFadeOutStartScale = 1.0f;
  float m_fFactor = 1.0f;
};
