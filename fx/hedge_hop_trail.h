#pragma once
// The hedge-hop trail: two ribbons of vapour behind something that flies low
// and fast. Each ribbon is a strip between two rows of points (A and B) that
// the owner feeds with its current edge points every frame; the points form a
// chain that follows the owner, the strip widens along its length, the two
// ribbons push each other apart, and both rows are sampled as Bezier curves
// into the vertices of the node's geometry (ribbon 0's vertices, then ribbon
// 1's; in each, row A's samples, then row B's).
//
// A stopped trail fades out: Stop enters the fading state and the node keeps
// running until every vertex alpha has reached 0, then it goes idle.
//
// A node with fewer than two points, more than the Bezier sampler takes, or
// fewer than two samples per row, or whose geometry holds fewer vertices
// than its record names, stays undrawn (logged at load).
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CGeometry;

class CKHedgeHopTrailFxData : public CKFxData {
  K_CLASS(CKHedgeHopTrailFxData, CKFxData, kFamilyLogic, 181)
 public:
  static_assert(kTypeId == 11596);
  std::uint32_t GetNodeType() override;
  // Mode 0 only (nothing at all in other modes): the data head, then
  // thirteen f32 in their record order (see the source). 0 (logged) when cut.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_fSpareA = 0.0f, m_fSpareB = 0.0f, m_fSpareC = 0.0f;
  float m_fWidthGrowth = 0.0f;        // per second
  float m_fRepulsionSpeed = 0.0f;     // units per second
  float m_fFadeSpeed = 0.0f;          // alpha units (of 255) per second
  float m_fSegmentLength = 0.0f;      // the whole chain's length
  float m_fSeparationStart = 0.0f;    // at the head
  float m_fSeparationGrowth = 0.0f;   // percent per point towards the tail
  float m_fSeparationLimit = 0.0f;
  float m_fWidthStart = 0.0f;         // largest width at the tail
  float m_fWidthFloor = 0.0f;
  float m_fWidthDecay = 0.0f;         // percent per point towards the head
};

class CKHedgeHopTrailNodeFx : public CKNode3dFx {
  K_CLASS(CKHedgeHopTrailNodeFx, CKNode3dFx, kFamilyLogic, 177)
 public:
  static constexpr std::uint8_t kEmitting = 0x1;
  static constexpr std::uint8_t kFading = 0x2;
  static constexpr float kNeverCulled = 300000.0f;

  // The node base, then in mode 0 the vertex count per ribbon (u32) and the
  // points per ribbon (u32). 0 (logged) when cut.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Takes the UV transform, checks the counts against the geometry and
  // allocates the point buffer (every point at the origin).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  // Fading: the node runs on until its alphas reach 0.
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // The owner's current edge points of ribbon j (0, 1), written before each update.
  void SetEdgePoints(std::uint32_t ribbon, const CKVector3& a, const CKVector3& b);

  std::uint8_t GetState() const { return m_u8State; }
  std::int32_t GetPointCount(std::uint32_t ribbon) const { return ribbon < 2 ? m_ai32Count[ribbon] : 0; }
  std::uint32_t GetPoints() const { return m_u32Points; }
  bool IsDrawable() const { return m_bDrawable; }
  // Point i of row A (0) or B (1) of ribbon j.
  CKVector3& Point(std::uint32_t ribbon, std::uint32_t row, std::uint32_t i) {
    return m_Buffer[(ribbon * 2 + row) * m_u32Points + i];
  }

  std::uint32_t m_u32VertexCount = 0;  // vertices per ribbon (half for each row)
  std::uint32_t m_u32Points = 0;       // points per ribbon

 private:
  CGeometry* FirstGeometry() const;
  void Emit(std::uint32_t ribbon);
  void Slide(std::uint32_t ribbon);
  void Shape(float dt);
  void WriteVertices(float dt);
  void UpdateBounds();
  void FinishFade();

  std::uint8_t m_u8State = 0;
  std::int32_t m_ai32Count[2] = {0, 0};
  CKHedgeHopTrailFxData* m_pData = nullptr;
  CKMatrix m_UVTransform{};
  CKVector3 m_aEdges[4];
  std::vector<CKVector3> m_Buffer;  // 4 x points: ribbon 0 rows A and B, then ribbon 1's
  std::vector<float> m_Samples;     // one row's samples
  bool m_bDrawable = false;
};
