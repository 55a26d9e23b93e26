#pragma once
// CAnimatedNode: the renderable node of a skinned, animated model. It owns a
// skeleton (a frame hierarchy carrying an animation hierarchy whose bone
// matrices skin its geometry), an animation controller (one keyframe
// controller, or a CKBlendDriver over a CKBlenderController), a play speed and
// a second child list of nodes hung on bones. Each frame it advances its
// animation, tests its sphere against the camera, rebuilds the bone matrices
// only when it is visible or asks for them (flag bit 13), places its bone
// children and draws.
//
// CAnimatedClone and CClone are instances drawn by the clone manager
// (clone_manager.h): they do not draw themselves but stamp their player of the
// manager's team as visible.
//
// Bone children are chained through their next-sibling link; children on one
// bone stay next to each other so that they share one matrix product. Their
// frames are not linked under this node's frame: UpdateAnimation places them.
// A bone index at or beyond the bone count places the child on the node.
//
// Threads: nodes load on the streaming thread; the skeleton frame is
// destroyed under "Update And Extract". Everything else runs on the main
// thread.

#include <cstdint>

#include "render/anim_controller.h"
#include "render/sg_node.h"

struct GfxAnimHierarchy;
struct GfxFrame;
struct GfxTeamPlayer;

// Flag bits of animated nodes (the scene-node flag word).
inline constexpr std::uint32_t kAnimFlagAdvance = 0x1;  // the record has an animation; time runs with the clock
inline constexpr std::uint32_t kAnimFlagHeld = 0x2;     // no automatic advance
inline constexpr std::uint32_t kAnimKindMask = 0x600;
inline constexpr std::uint32_t kAnimKindSingle = 0x200;  // one keyframe controller
inline constexpr std::uint32_t kAnimKindBlend = 0x400;   // a blender through the blend driver
inline constexpr std::uint32_t kAnimFlagBonesAlways = 0x2000;

// Bone matrix type bits of a freshly read skeleton.
inline constexpr std::int32_t kSkeletonBoneMatrixType = 0x20003;

// Visibility answers of the frustum test.
enum : std::int32_t { kAnimOutside = 0, kAnimCrossing = 1, kAnimInside = 2 };

class CAnimatedNode : public CNode {
  K_CLASS(CAnimatedNode, CNode, kFamilySceneNode, 21)
 public:
  CAnimatedNode();
  ~CAnimatedNode() override;

  // The hierarchy's interpolator forgets its animation and the skeleton frame
  // is destroyed (under "Update And Extract"); bone children and the blend
  // driver are forgotten; then the renderable node's part.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Every mode, after the renderable node's record: bone children,
  // animation reference (flag bit 0 only), skeleton, bone mask, controller,
  // blend driver (blend mode only), speed.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The renderable node's part; mode 0: the driver's after-load, the
  // animation resolved and handed to the controller, the skin hierarchy on
  // every renderable's atomic.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ComputeChildWorldMatrix(CSGMovable* child) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  // The bit stays as loaded: it says whether the record had an animation.
  void SetFlagBit0(std::uint8_t value) override { (void)value; }
  std::int32_t CollectChildren(CSGLeaf** array, std::int32_t capacity) override;
  bool RefreshWorldMatrix(bool force) override;
  // A bone child leaves the bone list; any other the child list.
  void RemoveChild(CSGLeaf* node) override;
  const CKMatrix* GetBoneMatrix(std::uint8_t index) const override;

  // The frame's animation work; answers the visibility (0 outside, 1
  // crossing, 2 inside). outLocal and outWorld receive centre x, y, z and
  // radius of the pose's sphere; a controller without one gives crossing and
  // leaves them.
  std::int32_t UpdateAnimation(CRenderPass** passes, CKClock* clock, float* outLocal, float* outWorld,
                               GfxCamera* camera);

  // The animation API.
  void PlayAnimation(GfxAnimation* animation, float startTime);
  std::uint32_t BlendToAnimation(GfxAnimation* animation, std::uint32_t mode, float duration, float startTime);
  void PlayBlend(GfxAnimation* animationA, GfxAnimation* animationB, float timeA, float timeB, float weight);
  void SetController(CKAnmController* controller) { m_pController = controller; }
  bool IsAnimationEnding(float step) const;
  float GetAnimationDuration() const;
  GfxAnimation* GetAnimation() const;
  GfxAnimation* GetAppliedAnimation() const;
  void SetAnimationTime(float time);
  void AdvanceAnimationTime(float step);
  float GetAnimationTime() const;
  void SetHierarchyAndController(GfxAnimHierarchy* hierarchy, CKAnmController* controller, std::uint8_t force,
                                 std::uint8_t attach);
  std::uint8_t GetBoneSubtreeSize(std::uint8_t bone) const;
  void AttachToBone(std::uint8_t bone, CSGLeaf* node);
  void AttachToBoneKeepWorld(std::uint8_t bone, CSGLeaf* node);
  void DetachFromBone(CSGLeaf* node);

  // The skeleton part of the record (a present word, then a frame-list
  // chunk). Answers false when a skeleton marked present is missing or
  // unreadable; a parent frame, when given, takes the skeleton's root as its
  // first child.
  static bool ReadSkeleton(CKStream* stream, std::uint32_t mode, GfxFrame** outFrame,
                           GfxAnimHierarchy** outHierarchy, GfxFrame* parentFrame);
  static void DestroyHierarchyFrame(GfxAnimHierarchy* hierarchy);
  // The rule of IsAnimationEnding for one keyframe controller.
  static bool ControllerEndsWithin(const CKAnmKeyFrameController* controller, float step);

  // The controller game code acts on: the keyframe controller in single mode,
  // the side fading in in blend mode; null when that is not a keyframe controller.
  CKAnmKeyFrameController* GetActiveController() const;
  bool IsBlendMode() const { return (m_u32Flags & kAnimKindMask) == kAnimKindBlend; }
  std::int32_t GetBoneCount() const;

  GfxFrame* GetSkeletonFrame() const { return m_pSkeletonFrame; }
  GfxAnimHierarchy* GetAnimHierarchy() const { return m_pAnimHierarchy; }
  CKAnmController* GetController() const { return m_pController; }
  CSGLeaf* GetBoneChildren() const { return m_pBoneChildren; }
  CKBlendDriver& GetBlendDriver() { return m_BlendDriver; }
  const std::uint32_t* GetBoneMask() const { return m_au32BoneMask; }
  // Bits 0 to count - 1 set, the rest clear (count at most 128).
  void SetBoneMaskCount(std::int32_t count);
  float GetSpeed() const { return m_fSpeed; }
  void SetSpeed(float speed) { m_fSpeed = speed; }
  // The sphere UpdateAnimation found last (centre x, y, z, radius).
  const float* GetWorldSphere() const { return m_afWorldSphere; }

 protected:
  // Places and updates the bone children (steps 6 and 7 of the frame).
  void UpdateBoneChildren(CRenderPass** passes, CKClock* clock, GfxCamera* camera, bool bonesComputed);
  void ForgetHierarchy() { m_pAnimHierarchy = nullptr; }

  GfxFrame* m_pSkeletonFrame = nullptr;
  CSGLeaf* m_pBoneChildren = nullptr;
  GfxAnimHierarchy* m_pAnimHierarchy = nullptr;
  CKAnmController* m_pController = nullptr;
  CKBlendDriver m_BlendDriver;
  std::uint32_t m_au32BoneMask[4] = {0, 0, 0, 0};
  std::uint32_t m_u32AnimationRef = kNoAnimationRef;  // the record's reference, resolved in AfterLoad
  GfxAnimation* m_pAnimation = nullptr;
  float m_fSpeed = 1.0f;
  float m_afLocalSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_afWorldSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool m_bSphereKnown = false;  // the last UpdateAnimation found a sphere of the pose
};

// The parts an instance of the clone manager's team shares between both clone kinds.
struct CloneBinding {
  std::uint32_t m_u32CloneWord = 0;       // high 16 bits: the user tag
  float* m_pCloneSphere = nullptr;        // the player's sphere block (centre x, y, z, radius), the manager's
  GfxTeamPlayer* m_pTeamPlayer = nullptr;  // the team's player record
};

class CAnimatedClone : public CAnimatedNode {
  K_CLASS(CAnimatedClone, CAnimatedNode, kFamilySceneNode, 22)
 public:
  // Forgets the hierarchy (the team player owns it) and the sphere, then the
  // animated node's part.
  void ReleaseData() override;
  // After the renderable node's record: animation reference (flag bit 0
  // only), bone children, clone word, controller, bone mask, blend driver
  // (blend mode only), speed. No skeleton.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Stamps the player visible (and its clip bit) instead of drawing.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  void SetUserTag(std::uint16_t tag) override;
  std::uint16_t GetUserTag() override { return static_cast<std::uint16_t>(m_Binding.m_u32CloneWord >> 16); }

  // Binding by the clone manager.
  void Bind(float* sphere, GfxTeamPlayer* player, GfxAnimHierarchy* hierarchy);
  const CloneBinding& GetBinding() const { return m_Binding; }

 private:
  CloneBinding m_Binding;
};

class CClone : public CNode {
  K_CLASS(CClone, CNode, kFamilySceneNode, 12)
 public:
  void ReleaseData() override;
  // The renderable node's record, then the clone word.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The branch part only: a clone holds no renderables of its own.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  void SetUserTag(std::uint16_t tag) override;
  std::uint16_t GetUserTag() override { return static_cast<std::uint16_t>(m_Binding.m_u32CloneWord >> 16); }

  void Bind(float* sphere, GfxTeamPlayer* player);
  const CloneBinding& GetBinding() const { return m_Binding; }

 private:
  CloneBinding m_Binding;
};

// The stamp and clip bit a visible clone leaves on its player; hidden clones
// (distance culled or outside) leave nothing.
void StampClonePlayer(GfxTeamPlayer* player, std::int32_t visibility);
