#pragma once
// The particles effect: a particle emitter node run at a placement or hung on
// a target object, for a time, for one particle life, or until stopped.
//
// CKParticlesEffectFxData holds the parameters and takes the placement (0x1B00),
// the target (0x1B01) and the stop of a held node (0x1B02). With option 0x04
// or 0x08 it fires nodes and forgets them (they stop by themselves); without
// both it holds one node, the current node, until 0x1B02.
//
// A placement payload is a trigger action's object parameter: the object it
// names must be a marker beacon, whose position and four values (read as a
// rotation quaternion) give the placement; any other object places nothing.
//
// CKParticlesEffectNodeFx drives one pooled emitter node: world space under
// sector 0's scene root, or screen space under the renderer's second root.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CParticlesNodeFx;
class CSGBranch;
class CKParticlesEffectNodeFx;

// Options of a particles effect.
inline constexpr std::uint8_t kParticlesFxBoneBit16 = 0x01;  // copied to the emitter's bit 16 on an animated target
inline constexpr std::uint8_t kParticlesFxBoneBit17 = 0x02;  // copied to the emitter's bit 17 on an animated target
inline constexpr std::uint8_t kParticlesFxTimed = 0x04;      // runs for the life time
inline constexpr std::uint8_t kParticlesFxOneLife = 0x08;    // runs for one particle life
inline constexpr std::uint8_t kParticlesFxAttach = 0x10;     // hangs on the target

class CKParticlesEffectFxData : public CKFxData {
  K_CLASS(CKParticlesEffectFxData, CKFxData, kFamilyLogic, 131)
 public:
  static constexpr std::uint16_t kMsgPlace = 0x1B00;
  static constexpr std::uint16_t kMsgTarget = 0x1B01;
  static constexpr std::uint16_t kMsgStop = 0x1B02;

  ~CKParticlesEffectFxData() override;

  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) f32 life time and u8 options. 0 (logged)
  // when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: no current node, position at the origin, identity placement.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // Starts a node that runs on its own: the first free node of the table
  // gets this data, this data as owner, and starts. Answers it (null: none free).
  CKParticlesEffectNodeFx* Fire();
  // The same, the node taken and kept as the current node (null: none free).
  CKParticlesEffectNodeFx* Hold();
  // 0x1B00 with a placement (rotation and position), then a node fired or held.
  void Place(const CKMatrix& placement);
  // 0x1B01: the target, then a node fired or held.
  void Target(CKObject* target);

  // Set up by level objects that drive the effect themselves.
  void SetOptions(std::uint8_t options) { m_u8Options = options; }
  void AddOptions(std::uint8_t options) { m_u8Options = static_cast<std::uint8_t>(m_u8Options | options); }
  std::uint8_t GetOptions() const { return m_u8Options; }
  void SetTarget(CKObject* target) { m_pTarget = target; }
  CKObject* GetTarget() const { return m_pTarget; }
  // The placement matrix (created when missing).
  void SetPlacement(const CKMatrix& matrix);
  // The placement's position; the matrix is no longer the identity.
  void SetPlacementPosition(const CKVector3& position);
  const CKMatrix* GetPlacement() const { return m_pPlacement; }
  void SetLifeTime(float seconds) { m_fLifeTime = seconds; }
  float GetLifeTime() const { return m_fLifeTime; }
  void SetScreenSpace(bool on) { m_u8Screen = on ? 1 : 0; }
  bool IsScreenSpace() const { return m_u8Screen != 0; }
  CKParticlesEffectNodeFx* GetCurrentNode() const { return m_pCurrentNode; }
  const CKVector3& GetPosition() const { return m_Position; }

 private:
  CKParticlesEffectNodeFx* Request(bool hold);

  std::uint8_t m_u8Options = 0;
  float m_fLifeTime = 0.0f;
  CKObject* m_pTarget = nullptr;
  CKVector3 m_Position{0, 0, 0};
  CKMatrix* m_pPlacement = nullptr;  // owned
  CKParticlesEffectNodeFx* m_pCurrentNode = nullptr;
  std::uint8_t m_u8Screen = 0;
};

class CKParticlesEffectNodeFx : public CKNode3dFx {
  K_CLASS(CKParticlesEffectNodeFx, CKNode3dFx, kFamilyLogic, 127)
 public:
  // The base record, then (mode 0) the emitter node's reference; anything
  // else than a particle node is refused (null, logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Joins the save list and resets the emitter node.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  // The sector went inactive: a node hung on a target of that sector stops.
  void OnOwnerDeactivated(std::uint32_t sector) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  CParticlesNodeFx* GetEmitterNode() const { return m_pEmitter; }
  void SetEmitterNode(CParticlesNodeFx* node) { m_pEmitter = node; }
  CSGBranch* GetAttachParent() const { return m_pAttachParent; }
  float GetRemainingLife() const { return m_fRemainingLife; }
  bool GetFollow() const { return m_u8Follow != 0; }

 private:
  // The particles data, or null.
  CKParticlesEffectFxData* Data() const { return m_pData; }

  CKParticlesEffectFxData* m_pData = nullptr;
  CParticlesNodeFx* m_pEmitter = nullptr;
  CSGBranch* m_pAttachParent = nullptr;
  float m_fRemainingLife = 0.0f;
  std::uint8_t m_u8Follow = 0;
};
