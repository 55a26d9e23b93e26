/*
 * Loads, poses and places animated scene nodes, and the clones drawn through team players. Loading
 * reads the skeleton, controller and bone children, and AfterLoad resolves the animation and binds
 * the hierarchy to the skins. Once a frame, Update calls UpdateAnimation, which moves time on,
 * tests the pose's sphere against the frustum, has the controller prepare a pose, turns it into
 * bone matrices and only then places the children hanging on bones. Those matrices live in the
 * hierarchy and are shared with the code that attaches or places children. The frame stamp records
 * the last frame in which a node was drawn or a clone counted as visible, and other methods use it
 * to judge whether bones can be used.
 */
#include "render/anim_node.h"

#include <cmath>
#include <cstring>

#include "core/runtime/clock.h"
#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kAnimNodeLog = "anim";
// Bit 4 of a team player's flags: the clone's sphere crosses the frustum border.
constexpr std::uint32_t kPlayerClipBit = 0x10;

CKViewport* AnimViewport() { return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr; }

// A null frame is accepted, so UpdateBoneChildren may pass its `previous` before it has met a
// frame.
void ClearFramePrivate(GfxFrame* frame, std::uint8_t bits) {
  if (frame) frame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(frame->m_Header.m_u8PrivateFlags & ~bits);
}

// A negative offset means the skin plugin has no slot in atomics; callers then leave out the
// hierarchy binding.
bool SkinSlotPresent() { return GfxAtomicGetPluginOffset(kGfxPluginSkin) >= 0; }

// True when distance culling is in force for the node and the viewport's
// camera node stands farther than its squared distance from the centre.
bool DistanceHidden(const CNode* node, const float* centre) {
  if (!node->IsDistanceCulled()) return false;
  const CKViewport* viewport = AnimViewport();
  const CSGMovable* cameraNode = viewport ? viewport->GetCameraNode() : nullptr;
  if (!cameraNode) return false;
  const CKVector3* at = cameraNode->GetWorldPosition();
  const float dx = at->x - centre[0];
  const float dy = at->y - centre[1];
  const float dz = at->z - centre[2];
  // Both sides are squared, which saves the root. A camera 3 and 4 units away on two axes gives
  // 25: hidden for a squared distance of 16, still shown for exactly 25.
  return dx * dx + dy * dy + dz * dz > node->GetCullDistanceSq();
}

// Without a camera the answer is "crossing", so the node is posed and drawn rather than dropped.
std::int32_t FrustumTest(const GfxCamera* camera, const float* sphere) {
  if (!camera) return kAnimCrossing;
  GfxSphere s;
  s.m_Center = {sphere[0], sphere[1], sphere[2]};
  s.m_fRadius = sphere[3];
  return GfxCameraFrustumTestSphere(camera, &s);
}

// Copies a pose the hierarchy's own interpolator does not hold into it, node
// by node at the interpolator's place in the hierarchy.
void CopyIntoHierarchy(GfxAnimInterpolator* own, GfxAnimInterpolator* pose) {
  // Keyframe i of a sub-interpolator belongs to node offset + i: with offset 5 and 3 nodes,
  // keyframes 0 to 2 land on nodes 5 to 7. A full interpolator starts at node 0.
  const std::int32_t first = pose->m_i32IsSubInterpolator ? pose->m_i32OffsetInParent : 0;
  for (std::int32_t i = 0; i < pose->m_i32NumNodes; ++i) {
    const std::int32_t node = first + i;
    // A pose that reaches past the destination's nodes is clipped here, or the copy would write
    // beyond its keyframes.
    if (node < 0 || node >= own->m_i32NumNodes) continue;
    auto* out = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(own, node));
    const auto* in = static_cast<const GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(pose, i));
    // Only rotation and translation are taken over; whatever else the destination keyframe holds
    // stays as it was.
    std::memcpy(out->m_afQuat, in->m_afQuat, sizeof(out->m_afQuat));
    std::memcpy(out->m_afTranslation, in->m_afTranslation, sizeof(out->m_afTranslation));
  }
}

// Destroys a skeleton's frames (its hierarchy goes with its frame).
void DestroySkeleton(GfxFrame* root) {
  if (!root) return;
  CKUpdateAndExtractLock lock;
  // Unlinks the root first, so the parent is not left with a child pointer to a destroyed frame.
  if (GfxFrameGetParent(root)) GfxFrameRemoveChild(root);
  GfxFrameDestroyHierarchy(root);
}

}  // namespace

// Marks the player with the current render frame. The clip bit is rewritten on each call, so a
// crossing noted in an earlier frame does not linger once the clone is fully inside.
void StampClonePlayer(GfxTeamPlayer* player, std::int32_t visibility) {
  if (!player) return;
  player->m_u32User = GetRenderFrameStamp();
  if (visibility == kAnimCrossing)
    player->m_u32Flags |= kPlayerClipBit;
  else
    player->m_u32Flags &= ~kPlayerClipBit;
}

// ---------------------------------------------------------------------------
// CAnimatedNode

CAnimatedNode::CAnimatedNode() = default;

CAnimatedNode::~CAnimatedNode() {
  // A node destroyed without ReleaseData still owns its skeleton.
  if (m_pSkeletonFrame && m_pFrame) DestroySkeleton(m_pSkeletonFrame);
  m_pSkeletonFrame = nullptr;
}

void CAnimatedNode::ReleaseData() {
  if (m_pAnimHierarchy) {
    // The interpolator lets go of its current animation before the hierarchy is destroyed along
    // with its frame.
    if (m_pAnimHierarchy->m_pInterpolator) m_pAnimHierarchy->m_pInterpolator->m_pCurrentAnim = nullptr;
    GfxFrame* owner = m_pAnimHierarchy->m_pParentFrame;
    m_pAnimHierarchy = nullptr;
    if (owner) {
      // The hierarchy may hang on the skeleton's root or on another frame. When it is the same
      // frame, the member is cleared so that the check further down does not destroy it a second
      // time.
      if (owner == m_pSkeletonFrame) m_pSkeletonFrame = nullptr;
      DestroySkeleton(owner);
    }
  }
  if (m_pSkeletonFrame) DestroySkeleton(m_pSkeletonFrame);
  m_pSkeletonFrame = nullptr;
  m_pBoneChildren = nullptr;
  if (IsBlendMode()) m_BlendDriver.Clear();
  CNode::ReleaseData();
}

bool CAnimatedNode::ReadSkeleton(CKStream* stream, std::uint32_t mode, GfxFrame** outFrame,
                                 GfxAnimHierarchy** outHierarchy, GfxFrame* parentFrame) {
  (void)mode;
  std::int32_t present = 0;
  if (!stream->ReadValue(&present)) {
    PC_LOG(Warn, kAnimNodeLog, "animated node: the stream ends before the skeleton (offset %d)", stream->Tell());
    return false;
  }
  // A value of 0 or below is a valid node without a skeleton. *outFrame is not written on this
  // path, which is why Load clears its pointer before the call.
  if (present <= 0) {
    *outHierarchy = nullptr;
    return true;
  }
  GfxStream* gfx = stream->GetGfxStream();
  std::uint32_t size = 0;
  if (!gfx || !GfxStreamFindChunk(gfx, kGfxChunkFrameList, &size, nullptr)) {
    PC_LOG(Warn, kAnimNodeLog, "animated node: skeleton marked present but no frame list found (offset %d)",
           stream->Tell());
    return false;
  }
  GfxFrameList list{};
  if (!GfxFrameListStreamRead(gfx, &list) || list.m_i32NumFrames <= 0 || !list.m_ppFrames) {
    PC_LOG(Warn, kAnimNodeLog, "animated node: unreadable skeleton (offset %d)", stream->Tell());
    *outFrame = nullptr;
    *outHierarchy = nullptr;
    if (list.m_ppFrames) {
      GfxFrameDestroyHierarchy(list.m_ppFrames[0]);
      GfxFrameListRelease(&list);
    }
    return false;
  }
  // The first frame of the list is taken as the root; the hierarchy is looked up on it and may be
  // null.
  GfxFrame* root = list.m_ppFrames[0];
  GfxAnimHierarchy* hierarchy = GfxFrameGetAnimHierarchy(root);
  *outFrame = root;
  *outHierarchy = hierarchy;
  // Gives the bone matrices defined values before a first pose exists. The type is written after
  // the identity set-up so that it is the value that remains.
  if (hierarchy && hierarchy->m_pMatrixArray) {
    for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) {
      GfxMatrix& m = hierarchy->m_pMatrixArray[i];
      GfxMatrixSetIdentityRows(&m);
      m.type = kSkeletonBoneMatrixType;
    }
  }
  if (parentFrame) {
    // Makes the skeleton the first child of the node's frame. The old first child has to be saved
    // in m_pNext before m_pChild is overwritten, or the frame's other children would be lost.
    root->m_pNext = parentFrame->m_pChild;
    parentFrame->m_pChild = root;
    root->m_Header.m_pParent = parentFrame;
    SGSetFrameRoot(root, parentFrame->m_pRoot);
  }
  // Only the list is given back here; the frames live on through *outFrame.
  GfxFrameListRelease(&list);
  return true;
}

// The hierarchy goes with the frame it hangs on, so the caller's pointer must not be used
// afterwards.
void CAnimatedNode::DestroyHierarchyFrame(GfxAnimHierarchy* hierarchy) {
  if (hierarchy && hierarchy->m_pParentFrame) DestroySkeleton(hierarchy->m_pParentFrame);
}

// The order of reads is the layout of the record. The animation reference is present only with
// kAnimFlagAdvance and the driver's part only in blend mode, so a wrong flag would shift every
// field read after it.
std::int32_t CAnimatedNode::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  if (stream->ReadObjectRef(&m_pBoneChildren) < 4) return 0;
  // Without the flag no reference is read, and a value from an earlier load must not survive.
  m_u32AnimationRef = kNoAnimationRef;
  if ((m_u32Flags & kAnimFlagAdvance) && !stream->ReadValue(&m_u32AnimationRef)) return 0;
  // Loading into a node that already has a skeleton destroys the old one first. The hierarchy
  // pointer is cleared with it, because the hierarchy went with its frame.
  if (m_pSkeletonFrame) DestroySkeleton(m_pSkeletonFrame);
  m_pSkeletonFrame = nullptr;
  m_pAnimHierarchy = nullptr;
  if (!ReadSkeleton(stream, mode, &m_pSkeletonFrame, &m_pAnimHierarchy, m_pFrame)) return 0;
  for (std::uint32_t& word : m_au32BoneMask)
    if (!stream->ReadValue(&word)) return 0;
  if (stream->ReadObjectRef(&m_pController) < 4) return 0;
  if (IsBlendMode() && !m_BlendDriver.Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fSpeed)) {
    PC_LOG(Warn, kAnimNodeLog, "animated node: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

// Modes other than kModeLevel stop after the base part: no animation is resolved and no skin is
// bound.
std::int32_t CAnimatedNode::AfterLoad(std::uint32_t mode) {
  CNode::AfterLoad(mode);
  if (mode != kModeLevel) return 1;
  if (IsBlendMode()) m_BlendDriver.AfterLoad(mode);
  if (m_u32Flags & kAnimFlagAdvance) {
    m_pAnimation = ResolveAnimationRef(m_u32AnimationRef);
    // Only a keyframe controller set directly on the node starts the animation, at time 0. With a
    // controller of another kind the resolved animation is merely kept in m_pAnimation.
    if (m_pController && m_pController->IsKindOf(CKAnmKeyFrameController::kTypeId))
      static_cast<CKAnmKeyFrameController*>(m_pController)->SetAnimation(m_pAnimation, 0.0f);
  }
  // Skinned atomics need the hierarchy whose matrices deform them, and it exists only once the
  // skeleton has been read.
  if (SkinSlotPresent()) {
    for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode())
      if (GfxAtomic* atomic = renderable->GetAtomic()) GfxSkinAtomicSetHierarchy(atomic, m_pAnimHierarchy);
  }
  return 1;
}

std::int32_t CAnimatedNode::GetBoneCount() const { return m_pAnimHierarchy ? m_pAnimHierarchy->m_i32NumNodes : 0; }

// Null without a hierarchy or matrix array, or for an index beyond the nodes, which includes
// kSGNoBone in smaller skeletons. The pointer leads into the hierarchy's own array, so it holds
// the last computed pose and dies with the skeleton.
const CKMatrix* CAnimatedNode::GetBoneMatrix(std::uint8_t index) const {
  if (!m_pAnimHierarchy || !m_pAnimHierarchy->m_pMatrixArray || index >= m_pAnimHierarchy->m_i32NumNodes)
    return nullptr;
  return static_cast<const CKMatrix*>(&m_pAnimHierarchy->m_pMatrixArray[index]);
}

// Sets the lowest `count` bits across the four words. For 40, word 0 sees 40 bits left and becomes
// all ones, word 1 sees 8 and becomes 0xFF, and words 2 and 3 see negative numbers and become 0.
// Words with 32 or more left are handled apart because shifting a 32-bit value by 32 is undefined.
void CAnimatedNode::SetBoneMaskCount(std::int32_t count) {
  for (std::int32_t word = 0; word < 4; ++word) {
    const std::int32_t bits = count - 32 * word;
    m_au32BoneMask[word] = bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0u : ((1u << bits) - 1u);
  }
}

// Climbs to the topmost ancestor first; on the way back each level writes the world matrix of the
// one below it. The child's matrix is therefore built on fresh parents without waiting for the
// frame update.
void CAnimatedNode::ComputeChildWorldMatrix(CSGMovable* child) {
  if (!m_pFrame || !child || !child->GetFrame()) return;
  CSGWalk walk(CSGWalk::kUp);
  if (!walk.Visit()) return;
  if (m_pParent) {
    m_pParent->ComputeChildWorldMatrix(this);
  } else {
    // A node without a parent has no outer space, so its modelling matrix is its world matrix.
    m_pFrame->m_LTM = m_pFrame->m_Modelling;
    ClearFramePrivate(m_pFrame, kGfxFrameMatrixDirty);
  }
  GfxFrame* childFrame = child->GetFrame();
  const std::uint8_t bone =
      child->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(child)->GetBoneIndex() : kSGNoBone;
  // A stamp of 0 means the node has not yet been stamped as shown, so its bones are not relied on
  // and the child is placed by the node's own matrix.
  const CKMatrix* boneMatrix = bone != kSGNoBone && m_u16FrameStamp != 0 ? GetBoneMatrix(bone) : nullptr;
  if (boneMatrix) {
    GfxMatrix boneWorld;
    GfxMatrixMultiply(&boneWorld, boneMatrix, &m_pFrame->m_LTM);
    // The product runs from the inside out: the child's modelling matrix, then the bone, then the
    // node's world matrix.
    GfxMatrixMultiply(&childFrame->m_LTM, &childFrame->m_Modelling, &boneWorld);
  } else {
    GfxMatrixMultiply(&childFrame->m_LTM, &childFrame->m_Modelling, &m_pFrame->m_LTM);
  }
  ClearFramePrivate(childFrame, kGfxFrameMatrixDirty);
}

// Bone children are kept in a list of their own, so they are refreshed here after the base. They
// are always forced, even if the base refreshed nothing, and the answer speaks for the base alone.
bool CAnimatedNode::RefreshWorldMatrix(bool force) {
  const bool refreshed = CSGBranch::RefreshWorldMatrix(force);
  CSGWalk walk(CSGWalk::kDown);
  for (CSGLeaf* child = m_pBoneChildren; child; child = child->m_pNextSibling) {
    if (!walk.Visit()) break;
    child->RefreshWorldMatrix(true);
  }
  return refreshed;
}

std::int32_t CAnimatedNode::CollectChildren(CSGLeaf** array, std::int32_t capacity) {
  std::int32_t count = CSGBranch::CollectChildren(array, capacity);
  // A sibling list cannot be longer than the number of live leaves, so this budget ends the walk
  // even when the links form a loop.
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf* child = m_pBoneChildren; child && count < capacity; child = child->m_pNextSibling) {
    if (--left < 0) break;
    if (child->m_u32Flags & kSGFlagListed) array[count++] = child;
  }
  return count;
}

void CAnimatedNode::RemoveChild(CSGLeaf* node) {
  if (!node) return;
  // A bone child whose bone was refused at load carries 255 but is still in
  // the bone list: membership decides, not the index.
  bool onBone = node->m_u8BoneIndex != kSGNoBone;
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf* child = m_pBoneChildren; child && !onBone && --left >= 0; child = child->m_pNextSibling)
    onBone = child == node;
  if (onBone)
    DetachFromBone(node);
  else
    CSGBranch::RemoveChild(node);
}

void CAnimatedNode::AttachToBone(std::uint8_t bone, CSGLeaf* node) {
  // Attaching a node to itself, or an ancestor to its own descendant, would close a ring in the
  // scene graph; both are refused before anything is changed.
  if (!node || node == this) return;
  for (const CSGLeaf* ancestor = m_pParent; ancestor; ancestor = ancestor->m_pParent)
    if (ancestor == node) {
      PC_LOG(Warn, kAnimNodeLog, "AttachToBone refused: the node is an ancestor of this node");
      return;
    }
  // Must happen before the sibling link is rewritten. The old parent may be this very node when a
  // child moves from one bone to another.
  if (node->m_pParent) node->m_pParent->RemoveChild(node);
  CKUpdateAndExtractLock lock;
  // Bone children are placed by UpdateAnimation: their frames hang on no frame.
  if (node->m_pFrame && GfxFrameGetParent(node->m_pFrame)) GfxFrameRemoveChild(node->m_pFrame);
  CSGLeaf* sameBone = nullptr;
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf* child = m_pBoneChildren; child; child = child->m_pNextSibling) {
    if (--left < 0) break;
    if (child->m_u8BoneIndex == bone) {
      sameBone = child;
      break;
    }
  }
  // Keeps children of one bone next to each other, which lets UpdateBoneChildren compute the
  // bone's product once per run. With children on bones 7, 3, 3, a new one for bone 3 goes in
  // right after the first 3; a bone not yet in the list goes to the front.
  if (sameBone) {
    node->m_pNextSibling = sameBone->m_pNextSibling;
    sameBone->m_pNextSibling = node;
  } else {
    node->m_pNextSibling = m_pBoneChildren;
    m_pBoneChildren = node;
  }
  node->m_pParent = this;
  node->m_u8BoneIndex = bone;
}

void CAnimatedNode::AttachToBoneKeepWorld(std::uint8_t bone, CSGLeaf* node) {
  AttachToBone(bone, node);
  // AttachToBone reports no refusal, so the parent pointer is what tells whether the attachment
  // took place.
  if (!node || node->m_pParent != this || !m_pFrame) return;
  CKMatrix m = *GetWorldMatrix();
  // Bone matrices count only if the node was stamped in this render frame or is posed even when
  // out of view. Otherwise the attachment point is the node's own world matrix.
  const bool bonesCurrent = m_u16FrameStamp == GetRenderFrameStamp() || (m_u32Flags & kAnimFlagBonesAlways);
  if (const CKMatrix* boneMatrix = bonesCurrent ? GetBoneMatrix(bone) : nullptr)
    GfxMatrixMultiply(&m, boneMatrix, GetWorldMatrix());
  CKMatrix inverse;
  // SetModellingFromWorld is given the inverse of the attachment point's world matrix, so that the
  // node's present world placement can be expressed relative to that point.
  inverse.Invert(&m);
  node->SetModellingFromWorld(&inverse);
}

void CAnimatedNode::DetachFromBone(CSGLeaf* node) {
  if (!node) return;
  std::int32_t left = SGLiveLeafCount();
  // Walking over the links instead of the nodes lets the head and later entries be removed in the
  // same way.
  for (CSGLeaf** link = &m_pBoneChildren; *link; link = &(*link)->m_pNextSibling) {
    if (--left < 0) break;
    if (*link == node) {
      *link = node->m_pNextSibling;
      node->m_pNextSibling = nullptr;
      break;
    }
  }
  // Parent and bone index are cleared even if the node was not found in the list, so callers
  // should pass only children of this node.
  node->m_pParent = nullptr;
  node->m_u8BoneIndex = kSGNoBone;
}

// Counts the bone and its descendants, which follow it directly in the node array. Answers 0
// without node data or for a bone out of range, and caps the result at 255.
std::uint8_t CAnimatedNode::GetBoneSubtreeSize(std::uint8_t bone) const {
  if (!m_pAnimHierarchy || !m_pAnimHierarchy->m_pNodeInfo) return 0;
  const std::int32_t count = m_pAnimHierarchy->m_i32NumNodes;
  if (bone == 0) return static_cast<std::uint8_t>(count > 255 ? 255 : count);
  if (bone >= count) return 0;
  const GfxAnimNodeInfo* info = m_pAnimHierarchy->m_pNodeInfo;
  // The pop flag marks a node without children, so its subtree is the node alone.
  if (info[bone].m_i32Flags & kGfxAnimNodePop) return 1;
  std::int32_t size = 1;
  std::int32_t level = 1;
  // Walks until the branch opened by the bone is closed. If bone 1 has children 2 (push and pop)
  // and 3 (pop), the level goes 1, 2, 1, then 0 at node 3, giving size 3. Push has to be counted
  // before pop, or node 2 would already bring the level to 0 and end the count early.
  for (std::int32_t i = bone + 1; i < count; ++i) {
    ++size;
    if (info[i].m_i32Flags & kGfxAnimNodePush) ++level;
    if ((info[i].m_i32Flags & kGfxAnimNodePop) && --level == 0) break;
  }
  return static_cast<std::uint8_t>(size > 255 ? 255 : size);
}

// --- animation API ---

CKAnmKeyFrameController* CAnimatedNode::GetActiveController() const {
  // In blend mode the animation methods act on the side that is fading in. The answer is null if
  // that side is not a keyframe controller.
  if (IsBlendMode()) return m_BlendDriver.GetSideController(m_BlendDriver.m_i32TargetSide);
  if (m_pController && m_pController->IsKindOf(CKAnmKeyFrameController::kTypeId))
    return static_cast<CKAnmKeyFrameController*>(m_pController);
  return nullptr;
}

// In blend mode this breaks off a running fade: the weight jumps fully to the target side, 1.0 for
// side 1 and 0.0 for side 0, and the new animation then starts there.
void CAnimatedNode::PlayAnimation(GfxAnimation* animation, float startTime) {
  if (IsBlendMode()) {
    m_BlendDriver.m_u32Mode = CKBlendDriver::kModeNone;
    if (m_BlendDriver.m_pBlender) m_BlendDriver.m_pBlender->SetWeightB(m_BlendDriver.m_i32TargetSide == 1 ? 1.0f : 0.0f);
  }
  if (CKAnmKeyFrameController* controller = GetActiveController()) controller->SetAnimation(animation, startTime);
}

std::uint32_t CAnimatedNode::BlendToAnimation(GfxAnimation* animation, std::uint32_t mode, float duration,
                                              float startTime) {
  // Mode 1 freezes the fading side; any other value, 0 included, asks for the fade in which that
  // side keeps playing.
  return m_BlendDriver.BlendTo(animation, mode == 1 ? CKBlendDriver::kModeCrossFade : CKBlendDriver::kModeCrossFadePlaying,
                               duration, startTime);
}

void CAnimatedNode::PlayBlend(GfxAnimation* animationA, GfxAnimation* animationB, float timeA, float timeB,
                              float weight) {
  m_BlendDriver.SetBoth(animationA, animationB, timeA, timeB, weight);
}

bool CAnimatedNode::ControllerEndsWithin(const CKAnmKeyFrameController* controller, float step) {
  if (!controller || !controller->GetAnimation()) return false;
  const float duration = controller->GetDuration();
  const float time = controller->GetTime();
  // For a duration of 2.0 and a time of 5.5 the wrapped time is 1.5, so a step of 0.5 reaches the
  // end and a step of 0.25 does not. A time exactly equal to the duration wraps to 0 here, whereas
  // WrapTime leaves it at the duration.
  const float wrapped = duration > 0.0f ? time - duration * std::trunc(time / duration) : 0.0f;
  return wrapped + step >= duration;
}

bool CAnimatedNode::IsAnimationEnding(float step) const { return ControllerEndsWithin(GetActiveController(), step); }

// Without an active keyframe controller the answer is 1.0, the same value a controller without an
// animation gives.
float CAnimatedNode::GetAnimationDuration() const {
  const CKAnmKeyFrameController* controller = GetActiveController();
  return controller ? controller->GetDuration() : 1.0f;
}

GfxAnimation* CAnimatedNode::GetAnimation() const {
  const CKAnmKeyFrameController* controller = GetActiveController();
  return controller ? controller->GetAnimation() : nullptr;
}

GfxAnimation* CAnimatedNode::GetAppliedAnimation() const {
  const CKAnmKeyFrameController* controller = GetActiveController();
  return controller ? controller->GetAppliedAnimation() : nullptr;
}

void CAnimatedNode::SetAnimationTime(float time) {
  if (CKAnmKeyFrameController* controller = GetActiveController()) controller->SetTime(time);
}

void CAnimatedNode::AdvanceAnimationTime(float step) {
  if (CKAnmKeyFrameController* controller = GetActiveController()) controller->AddTime(step);
}

// The stored time may run past the end, since advancing only adds to it; it is wrapped on reading.
// A time of 5.5 in an animation of 2.0 seconds reads as 1.5.
float CAnimatedNode::GetAnimationTime() const {
  const CKAnmKeyFrameController* controller = GetActiveController();
  return controller ? CKAnmKeyFrameController::WrapTime(controller->GetTime(), controller->GetDuration()) : 0.0f;
}

// The controller is replaced in any case, the hierarchy only if it differs or `force` is 1. The
// former hierarchy is not destroyed here, so its owner still has to see to it.
void CAnimatedNode::SetHierarchyAndController(GfxAnimHierarchy* hierarchy, CKAnmController* controller,
                                              std::uint8_t force, std::uint8_t attach) {
  if (hierarchy != m_pAnimHierarchy || force == 1) {
    m_pAnimHierarchy = hierarchy;
    if (attach == 1 && m_pSkeletonFrame) GfxFrameSetAnimHierarchy(m_pSkeletonFrame, hierarchy);
    // Atomics hold the hierarchy themselves and would otherwise keep deforming with the former
    // one.
    if (SkinSlotPresent()) {
      for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode())
        if (GfxAtomic* atomic = renderable->GetAtomic()) GfxSkinAtomicSetHierarchy(atomic, hierarchy);
    }
  }
  m_pController = controller;
}

// --- the frame ---

std::int32_t CAnimatedNode::UpdateAnimation(CRenderPass** passes, CKClock* clock, float* outLocal,
                                            float* outWorld, GfxCamera* camera) {
  CKAnmController* controller = m_pController;
  const float frameLength = clock ? clock->GetFrameLength() : 0.0f;
  const bool running = clock && clock->GetMode() == kClockRunning;
  // Time moves only for a keyframe controller set directly on the node, with advance on, not held
  // and the clock running. A frame of 0.04 s at speed 0.5 adds 0.02 s.
  if (controller && controller->IsKindOf(CKAnmKeyFrameController::kTypeId) && (m_u32Flags & kAnimFlagAdvance) &&
      !(m_u32Flags & kAnimFlagHeld) && running)
    static_cast<CKAnmKeyFrameController*>(controller)->AddTime(frameLength * m_fSpeed);
  // The driver gets the plain frame length: the node's speed, the held flag and the clock mode are
  // not applied to it here.
  if (IsBlendMode()) m_BlendDriver.Update(frameLength);

  // Without a sphere of the pose the node counts as crossing the border: it
  // is drawn and posed, and its atomics keep their own spheres.
  std::int32_t visibility = kAnimCrossing;
  // Cleared every frame, so that Update does not give atomics a sphere left over from an earlier
  // pose.
  m_bSphereKnown = false;
  if (const float* local = controller ? controller->GetLocalSphere() : nullptr) {
    float sphere[4];
    std::memcpy(sphere, local, sizeof(sphere));
    m_bSphereKnown = true;
    if (outLocal) std::memcpy(outLocal, sphere, sizeof(sphere));
    CKVector3 centre;
    float radius = 0.0f;
    const CKVector3 localCentre(sphere[0], sphere[1], sphere[2]);
    CSGMovable::TransformSphereToWorld(this, &centre, &radius, &localCentre, sphere[3]);
    const float world[4] = {centre.x, centre.y, centre.z, radius};
    if (outWorld) std::memcpy(outWorld, world, sizeof(world));
    visibility = FrustumTest(camera, world);
  }

  // Has to come before NeedsBones is asked, because RefreshState recomputes the output-changed bit
  // which that question reads.
  if (controller && controller->IsRefreshStale()) controller->RefreshState();

  bool bonesComputed = false;
  if (controller) {
    // Outside the frustum the costly pose is skipped, unless kAnimFlagBonesAlways demands bones
    // whatever the visibility.
    if (controller->NeedsBones() && ((m_u32Flags & kAnimFlagBonesAlways) || visibility != kAnimOutside)) {
      std::uint32_t mask[4];
      float weight = 0.0f;
      GfxAnimInterpolator* pose = controller->Prepare(mask, &weight, 0);
      GfxAnimHierarchy* hierarchy = m_pAnimHierarchy;
      if (pose && hierarchy && hierarchy->m_pInterpolator) {
        GfxAnimInterpolator* own = hierarchy->m_pInterpolator;
        // Only an interpolator covering every node may stand in for the
        // hierarchy's: the update reads one keyframe per node.
        if (pose != own && !pose->m_i32IsSubInterpolator && pose->m_i32NumNodes >= hierarchy->m_i32NumNodes) {
          // The hierarchy borrows the controller's interpolator for one update, which saves
          // copying keyframes. Its own must be put back, or it would go on pointing at one that
          // the controller may free.
          hierarchy->m_pInterpolator = pose;
          GfxAnimHierarchyUpdateMatrices(hierarchy);
          hierarchy->m_pInterpolator = own;
        } else {
          // Nodes the pose does not cover keep the keyframes they had in the hierarchy's
          // interpolator.
          if (pose != own) CopyIntoHierarchy(own, pose);
          GfxAnimHierarchyUpdateMatrices(hierarchy);
        }
        bonesComputed = true;
      }
    } else {
      // With flag 1 the controller only keeps its state for the frame and no pose is returned, so
      // no mask or weight is asked for.
      controller->Prepare(nullptr, nullptr, 1);
    }
  }

  // Comes after the matrices are computed, because children on bones are placed from them.
  UpdateBoneChildren(passes, clock, camera, bonesComputed);
  UpdateChildren(passes, clock, camera);
  return visibility;
}

// Works in two passes: the first writes the world matrices of the children's frames, the second
// updates the children, so all are placed before the first one runs its own update.
void CAnimatedNode::UpdateBoneChildren(CRenderPass** passes, CKClock* clock, GfxCamera* camera, bool bonesComputed) {
  if (!m_pBoneChildren) return;
  const GfxMatrix* world = m_pFrame ? &m_pFrame->m_LTM : nullptr;
  GfxMatrix product;
  // Bone indices lie between 0 and 255, so -1 matches none and the first child placed always
  // computes the product.
  std::int32_t productBone = -1;
  {
    CSGWalk walk(CSGWalk::kDown);
    for (CSGLeaf* child = m_pBoneChildren; child; child = child->m_pNextSibling) {
      if (!walk.Visit()) break;
      GfxFrame* frame = child->m_pFrame;
      // Skips only the placement; the child is still reached by the second pass.
      if (child->IsFrozen() || !frame || !world) continue;
      const std::int32_t bone = child->m_u8BoneIndex;
      if (bone != productBone) {
        // If no bones were computed this frame, the matrices may be old, so the child follows the
        // node's own world matrix instead.
        const CKMatrix* boneMatrix = bonesComputed && bone != kSGNoBone ? GetBoneMatrix(static_cast<std::uint8_t>(bone)) : nullptr;
        if (boneMatrix)
          GfxMatrixMultiply(&product, boneMatrix, world);
        else
          product = *world;
        productBone = bone;
      }
      GfxMatrixMultiply(&frame->m_LTM, &frame->m_Modelling, &product);
      // The matrix was written by hand, so the frames below are marked to follow it. The child's
      // own matrix bit is cleared last, because these frames hang on no parent and the value just
      // written has to stand.
      frame->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyMatricesDirty | kGfxFrameHierarchyObjectsDirty;
      for (GfxFrame* sub = frame->m_pChild; sub; sub = sub->m_pNext)
        sub->m_Header.m_u8PrivateFlags |= kGfxFrameMatrixDirty | kGfxFrameObjectsDirty;
      ClearFramePrivate(frame, kGfxFrameMatrixDirty);
    }
  }
  CSGWalk walk(CSGWalk::kDown);
  GfxFrame* previous = nullptr;
  for (CSGLeaf* child = m_pBoneChildren; child; child = child->m_pNextSibling) {
    if (!walk.Visit()) break;
    GfxFrame* frame = child->m_pFrame;
    if (frame && frame != previous) {
      // The returned matrix is not used; the call is made for its effect on a frame marked dirty
      // in the first pass.
      GfxFrameGetWorldMatrix(frame);
      // Runs one child behind, so a frame keeps its objects bit while its own child updates. The
      // last frame is dealt with after the loop.
      ClearFramePrivate(previous, kGfxFrameHierarchyObjectsDirty);
      previous = frame;
    }
    child->Update(passes, clock, camera, 0, 0);
  }
  ClearFramePrivate(previous, kGfxFrameHierarchyObjectsDirty);
}

void CAnimatedNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                           std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen()) return;
  const std::int32_t visibility = UpdateAnimation(passes, clock, m_afLocalSphere, m_afWorldSphere, camera);
  // The children were already updated inside UpdateAnimation; only the node's own drawing and its
  // frame stamp are left out.
  if (visibility == kAnimOutside) return;
  for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode()) {
    GfxAtomic* atomic = renderable->GetAtomic();
    if (!atomic) continue;
    // Brings the atomic's own sphere up to date first, since that is the one that stays in use
    // when the pose has no sphere.
    if (atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) {
      GfxAtomicResyncMorphSphere(atomic);
      atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
    }
    if (!m_bSphereKnown) continue;
    // The pose's sphere stands in for the atomic's world sphere, and clearing the dirty bit keeps
    // it from being recomputed.
    atomic->m_WorldBoundingSphere.m_Center = {m_afWorldSphere[0], m_afWorldSphere[1], m_afWorldSphere[2]};
    atomic->m_WorldBoundingSphere.m_fRadius = m_afWorldSphere[3];
    atomic->m_Object.m_Header.m_u8PrivateFlags &= static_cast<std::uint8_t>(~kGfxAtomicPrivateWorldBoundDirty);
  }
  // Only a frame that was really rendered is stamped; AttachToBoneKeepWorld and
  // ComputeChildWorldMatrix judge the bones by this stamp.
  if (Render(passes, clock, camera) == 1) m_u16FrameStamp = GetRenderFrameStamp();
}

// ---------------------------------------------------------------------------
// CAnimatedClone

void CAnimatedClone::ReleaseData() {
  // Must come before the base ReleaseData, which destroys the frame of a hierarchy it still finds.
  // A clone's hierarchy is handed in through Bind.
  ForgetHierarchy();
  m_Binding.m_pCloneSphere = nullptr;
  m_Binding.m_pTeamPlayer = nullptr;
  CAnimatedNode::ReleaseData();
}

std::int32_t CAnimatedClone::Load(CKStream* stream, std::uint32_t mode) {
  // Calls the load of CNode and not that of CAnimatedNode: this record holds no skeleton, and its
  // animation reference stands before the bone children.
  if (!CNode::Load(stream, mode)) return 0;
  m_u32AnimationRef = kNoAnimationRef;
  if ((m_u32Flags & kAnimFlagAdvance) && !stream->ReadValue(&m_u32AnimationRef)) return 0;
  if (stream->ReadObjectRef(&m_pBoneChildren) < 4 || !stream->ReadValue(&m_Binding.m_u32CloneWord) ||
      stream->ReadObjectRef(&m_pController) < 4)
    return 0;
  for (std::uint32_t& word : m_au32BoneMask)
    if (!stream->ReadValue(&word)) return 0;
  if (IsBlendMode() && !m_BlendDriver.Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fSpeed)) {
    PC_LOG(Warn, kAnimNodeLog, "animated clone: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

void CAnimatedClone::SetUserTag(std::uint16_t tag) {
  // The tag takes the upper 16 bits and the lower 16 stay: 0x00010005 with tag 2 becomes
  // 0x00020005.
  m_Binding.m_u32CloneWord = (m_Binding.m_u32CloneWord & 0xFFFFu) | (static_cast<std::uint32_t>(tag) << 16);
}

// Keeps the pointers as given, so they must outlive the binding or be replaced by another Bind.
// The bone mask follows the node count and is empty for a null hierarchy.
void CAnimatedClone::Bind(float* sphere, GfxTeamPlayer* player, GfxAnimHierarchy* hierarchy) {
  m_Binding.m_pCloneSphere = sphere;
  m_Binding.m_pTeamPlayer = player;
  m_pAnimHierarchy = hierarchy;
  SetBoneMaskCount(hierarchy ? hierarchy->m_i32NumNodes : 0);
}

void CAnimatedClone::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                            std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen()) return;
  // Here the bound sphere is an output: UpdateAnimation writes the world sphere into it. An
  // unbound clone uses its own member.
  float* sphere = m_Binding.m_pCloneSphere ? m_Binding.m_pCloneSphere : m_afWorldSphere;
  const std::int32_t visibility = UpdateAnimation(passes, clock, m_afLocalSphere, sphere, camera);
  // A clone draws nothing itself; stamping the player is what marks it as visible this frame. The
  // distance test comes after the pose, so a clone that is merely too far away has still had its
  // bones computed.
  if (visibility != kAnimOutside && !DistanceHidden(this, sphere)) {
    m_u16FrameStamp = GetRenderFrameStamp();
    StampClonePlayer(m_Binding.m_pTeamPlayer, visibility);
  }
  ClearFramePrivate(m_pFrame, kGfxFrameObjectsDirty);
}

// ---------------------------------------------------------------------------
// CClone

void CClone::ReleaseData() {
  m_Binding.m_pCloneSphere = nullptr;
  m_Binding.m_pTeamPlayer = nullptr;
  CNode::ReleaseData();
}

std::int32_t CClone::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_Binding.m_u32CloneWord)) {
    PC_LOG(Warn, kAnimNodeLog, "clone: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

// Goes straight to the CSGBranch version and so passes over that of CNode.
std::int32_t CClone::AfterLoad(std::uint32_t mode) { return CSGBranch::AfterLoad(mode); }

void CClone::SetUserTag(std::uint16_t tag) {
  m_Binding.m_u32CloneWord = (m_Binding.m_u32CloneWord & 0xFFFFu) | (static_cast<std::uint32_t>(tag) << 16);
}

// The sphere must be in the node's space, because Update transforms its centre to the world,
// unlike the sphere of an animated clone, which receives a world-space result.
void CClone::Bind(float* sphere, GfxTeamPlayer* player) {
  m_Binding.m_pCloneSphere = sphere;
  m_Binding.m_pTeamPlayer = player;
}

void CClone::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                    std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen()) return;
  if (const float* local = m_Binding.m_pCloneSphere) {
    const CKVector3 localCentre(local[0], local[1], local[2]);
    CKVector3 centre;
    GetWorldMatrix()->TransformPoints(&centre, &localCentre, 1);
    // Only the centre is transformed; the radius is used as stored, so a scale in the world matrix
    // does not enlarge it.
    const float world[4] = {centre.x, centre.y, centre.z, local[3]};
    const bool hidden = DistanceHidden(this, world);
    const CKViewport* viewport = AnimViewport();
    // Visibility is judged by the viewport's main camera when there is one, and by the camera
    // passed in otherwise.
    const GfxCamera* mainCamera = viewport && viewport->m_pMainCamera ? viewport->m_pMainCamera : camera;
    const std::int32_t visibility = FrustumTest(mainCamera, world);
    if (visibility != kAnimOutside && !hidden) {
      m_u16FrameStamp = GetRenderFrameStamp();
      StampClonePlayer(m_Binding.m_pTeamPlayer, visibility);
    }
  }
  // Children are updated even if the clone is hidden or has no sphere; in those cases only the
  // stamps are left out.
  UpdateChildren(passes, clock, camera);
  ClearFramePrivate(m_pFrame, kGfxFrameObjectsDirty);
}
