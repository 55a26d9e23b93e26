#pragma once
// Animation controllers: the objects that leave, once a frame, the pose an
// animated node writes into its hierarchy (anim_node.h).
//
// CKAnmKeyFrameController plays one animation through an interpolator of the
// animation toolkit over a range of the node's bones; CKBlenderController
// cross-fades the poses of two other controllers by a weight; CKBlendDriver,
// embedded in animated nodes and game objects, moves that weight over time and
// switches the side that fades in. CAnimationDictionary lists animations by
// reference for game code.
//
// Interpolators: with flag bit 0 a controller uses the node's hierarchy
// interpolator and owns nothing; a range covering the whole hierarchy gets a
// full interpolator of its own, any other range a sub-interpolator over the
// hierarchy's. Hierarchy node n is keyframe (n - the interpolator's first
// node) of every interpolator, so poses of different ranges line up by node.
//
// Masks are 128 bits kept as four u32 (bit n = hierarchy node n): nodes 128
// and above are never posed.
//
// Level data is outside input: references of the wrong kind are null, a
// range beyond the hierarchy gets no interpolator, and AfterLoad cuts a next
// chain that loops and a blender side that leads back to the blender, so no
// walk over controllers recurses forever. Main thread only.

#include <cstdint>

#include "core/objects/object.h"

class CAnimatedNode;
struct GfxAnimation;
struct GfxAnimInterpolator;

// Animation reference of the level data: list number in the top 8 bits,
// animation number in the low 24; all ones for none. Resolved through the
// animation manager's entries; out of range or naming an entry without
// animations gives null (logged).
inline constexpr std::uint32_t kNoAnimationRef = 0xFFFFFFFFu;
GfxAnimation* ResolveAnimationRef(std::uint32_t ref);

class CAnimationDictionary : public CKObject {
  K_CLASS(CAnimationDictionary, CKObject, kFamilyDictionary, 1)
 public:
  ~CAnimationDictionary() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Every mode: rows, columns (u32 each); when rows is not 0 the references
  // (rows x columns u32, overflow-checked against the stream), an extra u32
  // and an extra byte.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: each reference resolved on its own.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  std::uint32_t GetRows() const { return m_u32Rows; }
  std::uint32_t GetColumns() const { return m_u32Columns; }
  // Null outside the table or for an entry that resolved to nothing.
  GfxAnimation* GetAnimation(std::uint32_t row, std::uint32_t column) const;
  bool HasTable() const { return m_pu32Refs != nullptr; }
  // The extra u32 of the record (an index into the table some users read).
  std::uint32_t GetExtraValue() const { return m_u32ExtraValue; }
  void SetExtraValue(std::uint32_t value) { m_u32ExtraValue = value; }
  // Set-up for dictionaries made by code rather than read from a level: one row of `columns`
  // animations (null entries allowed; they have no reference).
  void SetRow(std::uint32_t columns, GfxAnimation* const* animations);

 private:
  // The references stay in their own 32-bit storage; AfterLoad fills the
  // pointer table beside them.
  std::uint32_t* m_pu32Refs = nullptr;
  GfxAnimation** m_ppTable = nullptr;
  std::uint32_t m_u32Rows = 1;
  std::uint32_t m_u32Columns = 1;
  std::uint32_t m_u32ExtraValue = 0;
  std::uint8_t m_u8ExtraByte = 0;
};

// Controller flag word.
enum : std::uint32_t {
  kAnmShareInterpolator = 0x1,  // uses the node's hierarchy interpolator
  kAnmPoseHeld = 0x2,           // a copied pose is held; the controller does not animate
  kAnmActive = 0x4,             // active this frame
  kAnmPartial = 0x8,            // poses part of the body only (matters inside a blender)
  kAnmOutputChanged = 0x10,     // the pose must be written into the bones
  kAnmEnabled = 0x20,
  kAnmRestart = 0x40,           // restart the animation at the next prepare
};

class CKAnmController : public CKObject {
  K_KIND(CKAnmController, CKObject, MakeTypeId(kFamilyGraphics, 38))
 public:
  ~CKAnmController() override;
  // Frees an owned interpolator; forgets it and the next controller.
  void ReleaseData() override;
  // Joins the save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: flags, node, next, bone mask (16 bytes), first node, node count.
  // Every mode clears both stamps and the interpolator.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Makes the interpolator; cuts a looping next chain.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Takes the current pose of the first controller of source's next chain
  // that weighs at least 0.99 and was prepared this frame, and holds it.
  virtual bool AdoptPose(CKAnmController* source, std::uint32_t* outMask);
  // Centre x, y, z and radius of the pose in the node's space; null for none.
  virtual const float* GetLocalSphere() = 0;
  virtual const std::uint32_t* GetBoneMask() const { return m_au32BoneMask; }
  virtual const std::uint32_t* GetActiveBoneMask() const { return m_au32ActiveBoneMask; }
  virtual void Clear();
  // Flag 0: the interpolator holding the pose (null for none) and the mask of
  // the nodes it poses; flag 1: only the state is kept, the answer is null.
  virtual GfxAnimInterpolator* Prepare(std::uint32_t* outMask, float* outWeight, std::uint32_t flag) = 0;
  // Recomputes the active and output-changed bits; answers active.
  virtual bool RefreshState() = 0;
  // The controller whose pose is this frame's; null when none was prepared.
  virtual CKAnmController* FindCurrent();

  bool IsActive() const { return (m_u32Flags & kAnmActive) != 0; }
  bool IsPartial() const { return (m_u32Flags & kAnmPartial) != 0; }
  // The node writes bones only for a controller whose output changed.
  bool NeedsBones() const { return (m_u32Flags & kAnmOutputChanged) != 0; }
  bool IsRefreshStale() const;
  std::uint16_t GetPrepareStamp() const { return m_u16PrepareStamp; }
  std::uint16_t GetRefreshStamp() const { return m_u16RefreshStamp; }
  void ClearPrepareStamp() { m_u16PrepareStamp = 0; }
  void ReleaseHeldPose() { m_u32Flags &= ~kAnmPoseHeld; }
  GfxAnimInterpolator* GetInterpolator() const { return m_pInterpolator; }
  // The interpolator holding this frame's pose, for code that turns bones
  // after the node's update (bone chains).
  GfxAnimInterpolator* GetFramePose() { return GetPoseInterpolator(); }
  CAnimatedNode* GetNode() const { return m_pNode; }
  CKAnmController* GetNext() const { return m_pNext; }
  float GetWeight() const { return m_fWeight; }
  std::uint8_t GetFirstNode() const { return m_u8FirstNode; }
  std::uint8_t GetNodeCount() const { return m_u8NodeCount; }

  // Set-up for controllers made by code rather than read from a level.
  void SetNode(CAnimatedNode* node) { m_pNode = node; }
  void SetNext(CKAnmController* next) { m_pNext = next; }
  void SetRange(std::uint8_t first, std::uint8_t count) {
    m_u8FirstNode = first;
    m_u8NodeCount = count;
  }
  void SetBoneMask(const std::uint32_t* mask);
  void SetLocalSphere(const float* sphere);

  std::uint32_t m_u32Flags = 0;

 protected:
  // The interpolator set-up of AfterLoad; a range the node's hierarchy does
  // not hold gets none (logged).
  void MakeInterpolator();
  void FreeInterpolator();
  // The interpolator whose keyframes hold this controller's pose of the
  // frame (a blender may have answered one of its sides').
  virtual GfxAnimInterpolator* GetPoseInterpolator() { return m_pInterpolator; }

  CKAnmController* m_pNext = nullptr;
  GfxAnimInterpolator* m_pInterpolator = nullptr;
  CAnimatedNode* m_pNode = nullptr;
  float m_afLocalSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::uint16_t m_u16PrepareStamp = 0;
  std::uint16_t m_u16RefreshStamp = 0;
  std::uint32_t m_au32BoneMask[4] = {0, 0, 0, 0};
  std::uint32_t m_au32ActiveBoneMask[4] = {0, 0, 0, 0};
  std::uint8_t m_u8FirstNode = 0;
  std::uint8_t m_u8NodeCount = 0;
  float m_fWeight = 1.0f;
};

class CKAnmKeyFrameController : public CKAnmController {
  K_CLASS(CKAnmKeyFrameController, CKAnmController, kFamilyGraphics, 45)
 public:
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool AdoptPose(CKAnmController* source, std::uint32_t* outMask) override;
  const float* GetLocalSphere() override;
  void Clear() override;
  GfxAnimInterpolator* Prepare(std::uint32_t* outMask, float* outWeight, std::uint32_t flag) override;
  bool RefreshState() override;

  // Sets the animation and its time and releases a held pose.
  void SetAnimation(GfxAnimation* animation, float time);
  // The animation's duration in seconds; 1.0 without an animation.
  float GetDuration() const;
  // Time brought into 0..duration: time - d x trunc(time / d) when time
  // exceeds d (time exactly d stays d); 0 for a duration of 0.
  static float WrapTime(float time, float duration);

  float GetTime() const { return m_fTime; }
  void SetTime(float time) { m_fTime = time; }
  void AddTime(float step) { m_fTime += step; }
  float GetWrappedTime() const { return m_fWrappedTime; }
  GfxAnimation* GetAnimation() const { return m_pAnimation; }
  GfxAnimation* GetAppliedAnimation() const { return m_pAppliedAnimation; }

 private:
  void ZeroPlayback();

  float m_fTime = 0.0f;
  float m_fWrappedTime = 0.0f;
  GfxAnimation* m_pAnimation = nullptr;
  GfxAnimation* m_pAppliedAnimation = nullptr;
};

class CKBlenderController : public CKAnmController {
  K_CLASS(CKBlenderController, CKAnmController, kFamilyGraphics, 53)
 public:
  void ReleaseData() override;
  // Resets the blender and both sides.
  std::int32_t Reset(std::uint32_t mode) override;
  // The controller record, then (mode 0) side A, side B and weight B.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base part; a side that leads back to this blender is cut (logged).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  const float* GetLocalSphere() override;
  void Clear() override;
  GfxAnimInterpolator* Prepare(std::uint32_t* outMask, float* outWeight, std::uint32_t flag) override;
  bool RefreshState() override;
  CKAnmController* FindCurrent() override;

  CKAnmController* GetSide(std::int32_t side) const { return side == 0 ? m_pSideA : m_pSideB; }
  void SetSides(CKAnmController* a, CKAnmController* b) {
    m_pSideA = a;
    m_pSideB = b;
  }
  // Share of side B: 0.0 all A, 1.0 all B.
  float GetWeightB() const { return m_fWeightB; }
  void SetWeightB(float weight) { m_fWeightB = weight; }

  // Whether each side adds to the pose (see RefreshState).
  bool SideAContributes() const;
  bool SideBContributes() const;

  // The union of two spheres (centre x, y, z, radius).
  static void UniteSpheres(float* out, const float* a, const float* b);

 protected:
  GfxAnimInterpolator* GetPoseInterpolator() override { return m_pPoseInterpolator; }

 private:
  void RefreshStaleSides();
  GfxAnimInterpolator* Answer(GfxAnimInterpolator* interpolator);

  CKAnmController* m_pSideA = nullptr;
  CKAnmController* m_pSideB = nullptr;
  float m_fWeightB = 0.0f;
  GfxAnimInterpolator* m_pPoseInterpolator = nullptr;  // the last non-null answer of Prepare
};

// Moves a blender's weight over time. Embedded; its operations are virtual so
// game objects may embed a driver of their own kind.
class CKBlendDriver {
 public:
  // Modes: 0 not blending, 1 cross-fade (the fading side shows its adopted,
  // frozen pose), 2 cross-fade in which the fading side keeps playing.
  enum : std::uint32_t { kModeNone = 0, kModeCrossFade = 1, kModeCrossFadePlaying = 2 };

  CKBlendDriver() = default;
  virtual ~CKBlendDriver() = default;
  CKBlendDriver(const CKBlendDriver&) = delete;
  CKBlendDriver& operator=(const CKBlendDriver&) = delete;

  // Binds the blender; zeroes duration, remaining, side and mode.
  virtual void Init(CKBlenderController* blender);
  // Forgets the blender.
  virtual void Clear();
  // Advances the fade by dt seconds; true when the fading side's time moved
  // too (mode 2).
  virtual bool Update(float dt);
  virtual std::int32_t AfterLoad(std::uint32_t mode) { (void)mode; return 1; }
  // Mode 0: the blender's reference.
  virtual std::int32_t Save(CKStream* stream, std::uint32_t mode);
  // Mode 0: the blender's reference, then side, mode, times and the
  // blender's weight are zeroed.
  virtual std::int32_t Load(CKStream* stream, std::uint32_t mode);
  virtual std::int32_t Reset(std::uint32_t mode) { (void)mode; return 1; }

  // Starts a fade of the given mode and duration; answers the mode in force.
  std::uint32_t StartBlend(std::uint32_t mode, float duration);
  // StartBlend, then the animation plays from the start time on the side
  // that now fades in.
  std::uint32_t BlendTo(GfxAnimation* animation, std::uint32_t mode, float duration, float startTime);
  // Both sides' animations and times, no fade, the given weight, side 0.
  void SetBoth(GfxAnimation* animationA, GfxAnimation* animationB, float timeA, float timeB, float weight);
  // True when the side's animation ends within the step (the rule of
  // CAnimatedNode::IsAnimationEnding on that side's keyframe controller).
  bool AnimationEndsWithin(std::int32_t side, float step) const;

  // The keyframe controller of a side; null when the side is anything else.
  CKAnmKeyFrameController* GetSideController(std::int32_t side) const;

  CKBlenderController* m_pBlender = nullptr;
  float m_fDuration = 0.0f;
  float m_fRemaining = 0.0f;
  std::int32_t m_i32TargetSide = 0;  // the side fading in
  std::uint32_t m_u32Mode = kModeNone;
};
