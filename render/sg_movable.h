#pragma once
// CSGMovable: a transform that owns one graphics-engine frame. Every scene
// node derives from it; its frame carries the node's modelling matrix
// (relative to the parent node's frame) and its world matrix.
//
// Transform operations act on the frame's modelling matrix and mark the frame
// dirty (MarkFrameDirty: private bits 0-1 on the hierarchy root, 2-3 on the
// frame); the world matrices follow through the scene graph's own refreshes
// (sg_hierarchy.h). Angles are in degrees. Main thread only, except where a
// node's frame is linked or cut under "Update And Extract".
//
// The frame is null only when the graphics engine's frame module was closed
// when the node was made: such a node ignores every transform and answers
// the origin.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

struct GfxFrame;

class CSGMovable : public CKObject {
  K_CLASS(CSGMovable, CKObject, kFamilySceneNode, 5)
 public:
  CSGMovable();
  ~CSGMovable() override;

  // Every child frame is cut loose and becomes the root of its own subtree.
  void ReleaseData() override;
  // Mode 0: joins the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Record (every mode): the 64-byte modelling matrix, its type bits measured again.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Record (every mode): the 64-byte modelling matrix (right, type word, up,
  // padding, at, padding, position, padding); the frame's own matrix bit is
  // set after it. Answers 0 (logged) when the stream ends inside it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsTableOwned() const override { return false; }

  // World-matrix refreshes up the chain (sg_hierarchy.h); a plain movable has
  // no parent node and does nothing.
  virtual void UpdateWorldMatrix() {}
  virtual void ComputeChildWorldMatrix(CSGMovable* child) { (void)child; }

  GfxFrame* GetFrame() const { return m_pFrame; }
  // The frame's modelling matrix and its world matrix as stored (no refresh).
  CKMatrix* GetModellingMatrix() const;
  const CKMatrix* GetWorldMatrix() const;
  // The position row of the world matrix as stored, without a refresh.
  const CKVector3* GetWorldPosition() const;

  bool LookAt(const CKVector3* target, const CKVector3* upReference);
  void RotateAround(const CKVector3* pivot, const CKVector3* axis, float degrees);
  void SetScale(float x, float y, float z);
  void SetUniformScale(float s);
  void Scale(const CKVector3* scale);
  void ScaleXYZ(float x, float y, float z);
  void SetRotation(const CKVector3* axis, float degrees);
  void Rotate(const CKVector3* axis, float degrees);
  void SetMatrix(const CKMatrix* matrix);
  void SetIdentity();
  // modelling := the frame's current world matrix x matrix.
  void SetModellingFromWorld(const CKMatrix* matrix);
  // Rotation rows from a direction A and a hint B, position kept. False,
  // matrix unchanged, when the cross product is too short; marked either way.
  bool OrientRightUp(const CKVector3* a, const CKVector3* b);
  bool OrientUpRight(const CKVector3* a, const CKVector3* b);
  bool OrientUpAt(const CKVector3* a, const CKVector3* b);
  bool OrientAtRight(const CKVector3* a, const CKVector3* b);
  bool OrientAtUp(const CKVector3* a, const CKVector3* b);

  // A local bounding sphere brought into world space by the node frame's
  // world matrix as stored.
  static void TransformSphereToWorld(const CSGMovable* node, CKVector3* outCentre, float* outRadius,
                                     const CKVector3* centre, float radius);

 protected:
  void MarkDirty();

  GfxFrame* m_pFrame = nullptr;  // owned
};
