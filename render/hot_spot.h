#pragma once
// Hot spots and anchors.
//
// CSGHotSpot names a point and an orientation on a scene node, or on one bone
// of an animated node: a muzzle, a hand, the place an effect starts. Game code
// asks it for its world position and matrix and attaches nodes there. While
// the node's bone matrices are stale (it was not updated this frame and does
// not keep its bones always), a bone hot spot answers from the node itself.
// A bone the node does not have, or a bone on a node that is not animated,
// counts as the node itself (bone 255).
//
// CSGAnchor is a leaf that lets another object run during the traversal: its
// target is notified with the frame record once per traversal in which the
// anchor is reached and not frozen. A target takes part by implementing
// ISceneNotification; any other target is left alone (logged once).

#include <cstdint>

#include "core/math/math.h"
#include "render/sg_hierarchy.h"

class CKClock;

// The per-frame scene notification an anchor's target opts into.
class ISceneNotification {
 public:
  virtual void OnSceneNotify(CKClock* clock) = 0;

 protected:
  ~ISceneNotification() = default;
};

class CSGHotSpot : public CKObject {
  K_CLASS(CSGHotSpot, CKObject, kFamilyLogic, 173)
 public:
  // The fields stay until the next load.
  void ReleaseData() override {}
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  // Mode 0: node, bone index, local point, orientation.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: as Save, after the defaults (bone 255, point at the origin, no
  // turn). Answers 0 (logged) when the stream ends inside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Each answers false and does nothing without a node.
  bool GetWorldPosition(CKVector3* out) const;
  // L x M: L the orientation with the local point as position.
  bool GetWorldMatrix(CKMatrix* out) const;
  // Attaches the node at the hot spot: its modelling matrix becomes L.
  bool AttachNode(CSGLeaf* node) const;
  // Attaches the node keeping its place in the world.
  bool AttachNodeKeepWorld(CSGLeaf* node) const;
  bool DetachNode(CSGLeaf* node) const;

  // The bone the operations use: the stored one when the node has it, else 255.
  std::uint8_t GetEffectiveBone() const;
  // L: the orientation's rotation with the local point as position, identity bit clear.
  void GetLocalMatrix(CKMatrix* out) const;
  // M: the node's world matrix, times the bone's while its bones are current.
  void GetNodeMatrix(CKMatrix* out) const;

  CKVector3 m_vLocalPoint = CKVector3(0.0f, 0.0f, 0.0f);
  CKQuaternion m_qOrientation = {{0.0f, 0.0f, 0.0f, 1.0f}};
  CSGBranch* m_pNode = nullptr;
  std::uint8_t m_u8BoneIndex = kSGNoBone;
};

class CSGAnchor : public CSGLeaf {
  K_CLASS(CSGAnchor, CSGLeaf, kFamilySceneNode, 4)
 public:
  // The leaf record, then (mode 0) the target reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The leaf part (stamp); then, unless frozen, the target's notification.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  CKBase* m_pTarget = nullptr;

 private:
  bool m_bWarned = false;  // a target without the notification was logged
};
