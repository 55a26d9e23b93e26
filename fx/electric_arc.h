#pragma once
// The electric arc: a jagged, flickering ribbon of light between two world
// points, with an optional side branch. The mesh is rebuilt at a fixed
// interval with new random offsets, turns its flat side to the camera, fades
// in and out and lives for a (possibly random) time.
//
// CKElectricArcFxData holds the shape, timing and fade settings; a pooled
// CKElectricArcNodeFx runs one arc on a scene node whose first geometry holds
// a vertex pair per ribbon point and per branch point. Its holder takes it
// and feeds it the end points.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CGeometry;
class CNode;

class CKElectricArcFxData : public CKFxData {
  K_CLASS(CKElectricArcFxData, CKFxData, kFamilyLogic, 93)
 public:
  static constexpr std::uint8_t kFlagBothSides = 0x1;
  static constexpr std::uint8_t kFlagRandomLife = 0x2;
  static constexpr std::uint8_t kFlagCurve = 0x4;
  static constexpr std::uint8_t kFlagWidthGrows = 0x8;

  using Key = CKFxCurveKey;  // (t, offset)

  std::uint32_t GetNodeType() override;
  // The data head; mode 0: lifetime, half width, jitter, rebuild interval,
  // branch length, branch width, branch jitter, lifetime bias (f32 each),
  // texture frame (u8), fade-in and fade-out speeds (f32), flags (u8), and
  // with flag 0x4 a u32 key count and that many (t, offset) f32 pairs.
  // 0 (logged) when cut short or the count does not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Only the data head.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override { m_Curve.clear(); }

  // The lateral offset at t (0..1): the curve's value (flag 0x4) plus the
  // jitter times a signed random draw.
  float GetOffset(float t) const;
  // The curve alone: linear between the two keys around t, else the last
  // key's offset; 0 without keys.
  float CurveValue(float t) const;

  std::vector<Key> m_Curve;
  float m_fLifeBias = 0.0f;
  float m_fLife = 1.0f;
  float m_fRebuildInterval = 0.05f;
  float m_fHalfWidth = 0.1f;
  float m_fJitter = 0.0f;
  float m_fBranchLength = 0.0f;
  float m_fBranchWidth = 1.0f;
  float m_fBranchJitter = 0.0f;
  float m_fFadeIn = 0.0f;   // alpha units per second
  float m_fFadeOut = 0.0f;  // alpha units per second
  std::uint8_t m_u8TextureFrame = 1;  // 1-based
  std::uint8_t m_u8Flags = 0;
};

class CKElectricArcNodeFx : public CKNode3dFx {
  K_CLASS(CKElectricArcNodeFx, CKNode3dFx, kFamilyLogic, 89)
 public:
  // The base's scene object; mode 0: segments, branch segments and texture
  // frames (u8 each). 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Resets the scene object and joins the save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // No data, the unit span (0, 0, 0) to (0, 0, 1), hidden. A node whose first
  // geometry cannot hold the ribbon and its branch, or with no segment or no
  // texture frame, is logged and never draws.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Pause() override { Show(); }
  void Resume() override { Show(); }
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Each acts only when the node is taken by `owner`.
  virtual void SetEndPoints(const CKVector3& start, const CKVector3& end, const CKObject* owner);
  virtual void SetStartPoint(const CKVector3& start, const CKObject* owner);

  // Writes the ribbon (and the branch) into the first geometry, in the arc's
  // own space from z = -0.5 to +0.5, and places the node between the ends.
  void Rebuild();
  void BuildBranch(const CKVector3& start, const CKVector3& direction);
  // The texture coordinates of the frame in use.
  void SetTextureFrame();

  const CKVector3& GetStartPoint() const { return m_vStart; }
  const CKVector3& GetEndPoint() const { return m_vEnd; }
  std::uint8_t GetAlpha() const { return m_u8Alpha; }
  std::int16_t GetBranchPoint() const { return m_i16BranchPoint; }
  void SetBranchPoint(std::int16_t point) { m_i16BranchPoint = point; }
  float GetLife() const { return m_fLife; }
  float GetFadeOutTime() const { return m_fFadeOutTime; }
  bool CanDraw() const { return m_bDrawable; }

  std::uint8_t m_u8Segments = 0;
  std::uint8_t m_u8BranchSegments = 0;
  std::uint8_t m_u8TextureFrames = 0;

 private:
  CNode* SceneNode() const;
  CGeometry* FirstGeometry() const;
  void ApplyAlpha();

  CKElectricArcFxData* m_pData = nullptr;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEnd{0.0f, 0.0f, 1.0f};
  float m_fElapsed = 0.0f;
  float m_fRebuildTimer = 0.0f;
  float m_fLife = 0.0f;
  float m_fFadeOutTime = 0.0f;
  CKVector3 m_vBranchStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vBranchDirection{0.0f, 0.0f, 1.0f};
  std::int16_t m_i16BranchPoint = -1;
  std::uint8_t m_u8TextureFrame = 0;
  std::uint8_t m_u8Alpha = 0;
  bool m_bDrawable = false;
};
