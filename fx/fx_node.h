#pragma once
// The two roots of every visual effect: the effect data (an effect's
// parameters, read from the level) and the effect node (one running instance
// of an effect, pooled by the level and handed out by the effect service).

#include <cstdint>
#include <vector>

#include "core/objects/updatable.h"

class CGeometry;
class CKClock;
class CNode;
class CKStream;

// The parameters of one effect. The event key selects which of the effect
// table's node lists serves this data; the node type names the node class.
class CKFxData : public CKComponent {
  K_KIND(CKFxData, CKComponent, MakeTypeId(kFamilyLogic, 193))
 public:
  // Mark written at the head of every effect data record.
  static constexpr std::uint32_t kSaveMark = 0x02A4CA65u;

  std::uint32_t GetFamily() const override { return kFamilyLogic; }

  // True when one of the service's standalone nodes plays this data.
  virtual bool IsStandalone() { return false; }
  // Full type id of the node class that plays this data.
  virtual std::uint32_t GetNodeType() = 0;
  virtual std::uint8_t GetEventKey() { return m_u8EventKey; }

  // The head of every data record. Mode 0: a u32 (skipped whatever its
  // value) and the u8 event key; other modes nothing. False (logged) when the
  // record is cut short.
  bool LoadBase(CKStream* stream, std::uint32_t mode);
  // Mode 0: the mark and the event key.
  void SaveBase(CKStream* stream, std::uint32_t mode);

  std::uint8_t m_u8EventKey = 0;
};

// The states a node goes through, as the two flag bits give them.
enum class FxNodeState : std::uint8_t {
  kFree,            // idle, not taken: the service hands it out
  kRunning,         // running for whoever asked, back in the pool when it stops
  kHeld,            // running, reserved for its holder
  kHeldStopped,     // its effect ended while the holder still keeps it
};

// One pooled instance of an effect.
class CKNodeFx : public CKObject {
  K_KIND(CKNodeFx, CKObject, MakeTypeId(kFamilyLogic, 85))
 public:
  static constexpr std::uint8_t kFlagIdle = 0x1;
  static constexpr std::uint8_t kFlagTaken = 0x2;

  std::uint32_t GetFamily() const override { return kFamilyLogic; }

  // The operations every node class shares, in their fixed order.
  // Gives a held node back to the pool without stopping it, when `owner`
  // is its holder.
  virtual void Release(const CKObject* owner);
  // The same, stopping the effect as well.
  virtual void StopAndRelease(const CKObject* owner);
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Start() = 0;
  virtual void StopOnPhase() {}
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Update(CKClock* frame) { (void)frame; }
  // The sector `owner` went inactive.
  virtual void OnOwnerDeactivated(std::uint32_t owner) { (void)owner; }
  virtual CKFxData* GetData() = 0;
  virtual void SetData(CKFxData* data) = 0;
  virtual void SetOwner(CKObject* owner) { m_pOwner = owner; }
  virtual void Bind(CKFxData* data, CKObject* owner) {
    SetData(data);
    m_pOwner = owner;
  }
  virtual bool IsStandalone() { return false; }

  // The scene object as one reference, in every mode.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override { m_pSceneObject = nullptr; }

  bool IsIdle() const { return (m_u8Flags & kFlagIdle) != 0; }
  bool IsTaken() const { return (m_u8Flags & kFlagTaken) != 0; }
  void SetTaken() { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagTaken); }
  FxNodeState GetState() const;
  CKObject* GetOwner() const { return m_pOwner; }
  CKObject* GetSceneObject() const { return m_pSceneObject; }
  void SetSceneObject(CKObject* object) { m_pSceneObject = object; }

  CKObject* m_pOwner = nullptr;   // the holder; null when free
  std::uint8_t m_u8Flags = kFlagIdle;

 protected:
  // 3D nodes: the scene node that draws the effect; 2D nodes: its 2D object.
  CKObject* m_pSceneObject = nullptr;
};

// A node drawn in the world: Show and Hide switch its scene node's hidden bit.
class CKNode3dFx : public CKNodeFx {
  K_KIND(CKNode3dFx, CKNodeFx, MakeTypeId(kFamilyLogic, 82))
 public:
  void Show() override;
  void Hide() override;
  void Start() override { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle); }
  void Stop() override { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle); }
  void Pause() override {}
  void Resume() override { Show(); }
};

// A node drawn on the screen: its 2D object joins the back layer while shown,
// and Start reserves the node until its Stop.
class CKNode2dFx : public CKNodeFx {
  K_KIND(CKNode2dFx, CKNodeFx, MakeTypeId(kFamilyLogic, 86))
 public:
  void Show() override;
  void Hide() override;
  void Start() override {
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kFlagTaken) & ~kFlagIdle);
  }
  void Stop() override {
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kFlagTaken) | kFlagIdle);
  }
  void Pause() override { Hide(); }
  void Resume() override { Show(); }
};

// An effect's alpha on one geometry: its colour's alpha byte and its translucency; a geometry
// with a forced blend and a material of kinds 1 to 6 stays opaque.
void SetFxGeometryAlpha(CGeometry* geometry, std::uint8_t alpha);
// The same on each geometry of the node; a looped list of geometries ends the walk.
void SetFxNodeAlpha(CNode* node, std::uint8_t alpha);

// One key of an effect's float curve: a time and its value.
struct CKFxCurveKey {
  float t = 0.0f;
  float value = 0.0f;
};
// The value at `t`: the first pair of neighbouring keys with key time <= t < next key time
// interpolates; else the last key's value (0 without a key).
float FxCurveValue(const std::vector<CKFxCurveKey>& keys, float t);
// A u32 key count, checked against the stream, then that many (time, value) f32 pairs. False,
// the keys left empty, when the record is cut short.
bool ReadFxCurve(CKStream* stream, std::vector<CKFxCurveKey>* keys);
