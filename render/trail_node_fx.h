#pragma once
// CTrailNodeFx: ribbons behind moving things. Each trail source keeps a
// history of point pairs (newest first) taken each frame from two bones of
// the parent animated node, two points game code sets, or two hot spots;
// the node rebuilds its atomic's vertices from Bezier samples of the two
// edges whenever a source records or shrinks, and draws them as world
// positions (its frame's world matrix is the identity).
//
// Histories are stored in world space in every mode: in bone mode each new
// pair is moved by the parent's world matrix once, when it is recorded.

#include <cstdint>

#include "render/node_fx.h"

// Trail source flags.
inline constexpr std::uint8_t kTrailRecording = 0x1;
inline constexpr std::uint8_t kTrailColourChanged = 0x2;

// Source modes (node flag bits 9-10).
inline constexpr std::uint32_t kTrailModeShift = 9;
inline constexpr std::uint32_t kTrailModeBones = 0;
inline constexpr std::uint32_t kTrailModePoints = 1;
inline constexpr std::uint32_t kTrailModeHotSpots = 2;

// Full type id of the hot spots a source may name.
inline constexpr TypeId kTrailHotSpotType = 11084;

struct TrailSource {
  CKVector3* m_pPoints;  // slice of the shared buffer: N edge-A points, then N edge-B points
  std::uint8_t m_u8BoneA, m_u8BoneB;
  CKVector3 m_PointA, m_PointB;
  std::uint8_t m_u8Flags;
  std::uint8_t m_au8Colour[4];
  std::uint8_t m_u8LiveLength;  // 0: collapsed on the newest pair
  CKBase* m_pHotSpotA;
  CKBase* m_pHotSpotB;
  std::uint32_t m_u32Vertices;  // V: V/2 along each edge
  std::uint32_t m_u32Points;    // N
};

class CTrailNodeFx : public CKSceneNodeFx {
  K_CLASS(CTrailNodeFx, CKSceneNodeFx, kFamilySceneNode, 27)
 public:
  ~CTrailNodeFx() override;
  // The renderable node's part, then the sources and the shared buffer.
  void ReleaseData() override;
  // Mode 0: source count, then per source bones, colour, hot spots, N, V.
  // 0 (logged) for N = 0, fewer than 2 vertices per edge, or a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The shared point buffer (every point at the origin); 0 (logged) when
  // the sources' vertices do not fit the geometry.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Nothing while frozen or while the clock does not run; otherwise the
  // rebuild, drawn when something changed.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // The source's current pair written into every slot: the trail restarts collapsed.
  void ResetTrail(std::uint32_t source);

  std::uint32_t GetSourceCount() const { return m_u32Sources; }
  TrailSource* GetSource(std::uint32_t i) const { return i < m_u32Sources ? &m_pSources[i] : nullptr; }
  std::uint32_t GetMode() const { return (m_u32Flags >> kTrailModeShift) & 3u; }

 private:
  void FreeSources();
  // The source's pair now, in world space; false when it has none.
  bool CurrentPair(const TrailSource& source, CKVector3* a, CKVector3* b) const;
  // Shifts the history and records the pair; answers whether anything changed.
  bool Record(TrailSource* source);
  void Rebuild(GfxAtomic* atomic);

  TrailSource* m_pSources = nullptr;  // owned array
  std::uint32_t m_u32Sources = 0;
  CKVector3* m_pPointBuffer = nullptr;  // owned, shared by the sources
};
