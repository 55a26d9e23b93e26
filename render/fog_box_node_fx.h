#pragma once
// CFogBoxNodeFx: drifting, colour-cycling billboards (fog, mist, dust, a
// glowing stream) inside a box repeated at several placements. One particle
// set is simulated per frame and copied to every visible placement; its
// first geometry is a particle tank that the node rewrites each frame.
//
// Modes: 0 scattered (drifting to random points of the box; with flag bit
// 16 in world space per placement, faded inside a volume along the box's z
// axis), 1 ring, 2 grid with jitter, 3 stream along z (rolled, faded by an
// intensity ramp that messages 0x1A00 and 0x1A01 drive), 4 static (drawn
// farthest first).
//
// Level data are outside input: counts are checked against the stream, the
// record's limits and the tank before anything is written.

#include <cstdint>
#include <utility>

#include "core/world/ramp.h"
#include "render/node_fx.h"

inline constexpr std::uint32_t kFogBoxMaxRectangles = 36;
inline constexpr std::uint32_t kFogBoxMaxKeys = 8;

// Fog-box flag bits (node flag word).
inline constexpr std::uint32_t kFogBoxAnimateFrames = 0x200;
inline constexpr std::uint32_t kFogBoxFollowNode = 0x400;
inline constexpr std::uint32_t kFogBoxStartHidden = 0x800;
inline constexpr std::uint32_t kFogBoxRotation = 0x2000;
inline constexpr std::uint32_t kFogBoxAdvanceAlways = 0x4000;
inline constexpr std::uint32_t kFogBoxNearFade = 0x8000;
inline constexpr std::uint32_t kFogBoxWorldSpace = 0x10000;

inline constexpr std::uint16_t kFogBoxMessageOn = 0x1A00;
inline constexpr std::uint16_t kFogBoxMessageOff = 0x1A01;

// Where a parked particle waits out of sight.
inline constexpr float kFogBoxParked = 9999.0f;

struct FogBoxPlacement {
  CKMatrix* m_pMatrix;  // owned, from the matrix pool
  std::uint32_t m_u32State;
  float m_fScale;     // length scale along the box's z axis
  float m_fDistance;  // camera to the placement's sphere, this frame
  const void* m_pOwner;  // the box's owner (owner-keyed boxes), null for the record's own
};

// One particle slot of one placement: which particle it shows (0..P-1) and
// the slot of the placement's block the particle is written into.
struct FogBoxOrder {
  std::uint32_t m_u32Slot;
  std::uint16_t m_u16Particle;
};

struct FogBoxColour {
  std::uint8_t m_au8Target[4];
  std::uint8_t m_au8Current[4];
  float m_fSpeed;  // colour units per second / 255
  float m_afCurrent[4];
  std::uint32_t m_u32Key;
};

struct FogBoxKey {
  float m_fDuration;
  float m_fRandomness;
  std::uint8_t m_au8A[4];
  std::uint8_t m_au8B[4];
};

// Sorts the records farthest first by dist[record's particle]: a quicksort
// on the middle record that defers the larger part, parts of eight or fewer
// by selection. swap(a, b) is called for every exchange of two records
// (after the records themselves are exchanged).
template <class Swap>
void FogBoxSortFarthestFirst(FogBoxOrder* records, std::uint32_t count, const float* dist, Swap swap);

class CFogBoxNodeFx : public CKSceneNodeFx {
  K_CLASS(CFogBoxNodeFx, CKSceneNodeFx, kFamilySceneNode, 26)
 public:
  ~CFogBoxNodeFx() override;
  void ReleaseData() override;
  // 0x1A00 ramps the intensity towards the on-intensity, 0x1A01 towards 0
  // (rate 1.0 per second), both answering 0; any other id answers 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // 0 (logged) for a count beyond the record's limits or the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The run-time tables, the tank set-up and the mode's first placement;
  // 0 (logged) when the tank cannot hold the particles.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // Mode 0 with flag bit 16 and a non-zero flag: every particle is scattered
  // again in the placement's box (world space).
  void RespawnParticles(std::uint32_t flag, std::uint32_t placement);

  // Boxes keyed by owner, among the active placements. FindOwnedBox searches from
  // the last (-1: none); AddOwnedBox appends one (-1: the list is full);
  // RemoveOwnedBox moves the last box (matrix, scale and owner) into the hole.
  std::int32_t FindOwnedBox(const void* owner) const;
  std::int32_t AddOwnedBox(const void* owner, float scale);
  void RemoveOwnedBox(const void* owner);
  FogBoxPlacement* GetPlacement(std::uint32_t i) { return i < m_u32Active ? &m_pPlacements[i] : nullptr; }

  std::uint32_t GetMode() const { return m_u8Mode; }
  std::uint32_t GetParticleCount() const { return m_u32Particles; }
  std::uint32_t GetActivePlacements() const { return m_u32Active; }
  std::uint32_t GetRunningTotal() const { return m_u32Total; }
  const CKRamp& GetRamp() const { return m_Ramp; }
  const CKFollowPoint* GetParticles() const { return m_pParticles; }
  const FogBoxColour* GetColours() const { return m_pColours; }
  const FogBoxOrder* GetOrder() const { return m_pOrder; }
  std::uint32_t GetFramePosition() const { return m_u8FramePosition; }

 private:
  void FreeTables();
  std::uint32_t KeysInUse() const { return m_u32KeysInUse < m_u32KeysStored ? m_u32KeysInUse : m_u32KeysStored; }
  void RandomBlend(std::uint32_t key, std::uint8_t out[4]) const;
  void StepColour(FogBoxColour* colour, float dt);
  void ScatterInBox(CKVector3* out, const FogBoxPlacement* placement, bool world) const;
  float DriftSpeed() const;
  void RestartStream(std::uint32_t particle);
  // Simulates particle p and answers its box-space (or world) position and alpha.
  void Simulate(std::uint32_t p, float dt, const FogBoxPlacement* first, CKVector3* position, std::uint8_t* alpha);
  void Reposition(CKFollowPoint* particle, const FogBoxPlacement* placement, std::uint8_t* alpha);
  bool PlacementVisible(const FogBoxPlacement* placement, GfxCamera* camera, float* distance) const;

  // Level data.
  std::uint32_t m_u32Active = 0;
  std::uint32_t m_u32Placements = 0;
  FogBoxPlacement* m_pPlacements = nullptr;
  GfxTexture* m_pTexture = nullptr;
  std::uint8_t m_u8Mode = 0;
  std::uint8_t m_u8Blend = 0;
  std::uint8_t m_au8Grid[3] = {1, 1, 1};
  std::uint32_t m_u32Particles = 0;
  std::uint32_t m_u32Slots = 0;
  std::uint32_t m_u32Total = 0;
  CKVector3 m_Half{1, 1, 1};
  float m_fFramePeriod = 0.0f;
  float m_aRectangles[kFogBoxMaxRectangles][4] = {};
  std::uint8_t m_au8Sequence[kFogBoxMaxRectangles] = {};
  std::uint32_t m_u32Rectangles = 0;  // loaded
  std::uint8_t m_u8Columns = 1;
  std::uint8_t m_u8Rows = 1;
  std::uint32_t m_u32KeysInUse = 0;
  std::uint32_t m_u32KeysStored = 0;
  FogBoxKey m_aKeys[kFogBoxMaxKeys] = {};
  CKFollowPoint* m_pParticles = nullptr;
  float m_fDriftBase = 0.0f, m_fDriftRandom = 0.0f;
  float m_fSpinBase = 0.0f, m_fSpinRandom = 0.0f, m_fAngleBase = 0.0f, m_fAngleRandom = 0.0f;
  float* m_pRingStart = nullptr;
  float* m_pRingSpeed = nullptr;
  float m_fGridJitter = 0.0f;
  std::uint32_t m_u32Reserved = 0;
  float m_fRollSpeed = 0.0f;
  float m_fOnIntensity = 1.0f;
  CKRamp m_Ramp{0.0f, 0.0f, 0.0f};
  float m_afSideDrift[4] = {};
  float m_fWidth = 1.0f, m_fHeight = 1.0f;
  float m_fRadius = 0.0f;
  float m_fNearDistance = 0.0f, m_fNearRange = 0.0f;
  std::uint8_t m_u8NearExponent = 0;
  std::uint8_t* m_pStaticAlpha = nullptr;

  // Run time.
  float m_fInvNearRange = 0.0f;
  float m_fTime = 0.0f;
  float m_fNextFrameTime = -1.0f;
  std::uint8_t m_u8FramePosition = 0;
  FogBoxColour* m_pColours = nullptr;
  float* m_pRotations = nullptr;  // angle, angular speed per particle
  CKVector3* m_pGridBase = nullptr;
  float* m_pStreamDrift = nullptr;  // amplitude, frequency per particle
  float* m_pDistances = nullptr;    // slots
  FogBoxOrder* m_pOrder = nullptr;  // slots
  FogBoxPlacement** m_ppVisible = nullptr;
};

template <class Swap>
void FogBoxSortFarthestFirst(FogBoxOrder* records, std::uint32_t count, const float* dist, Swap swap) {
  auto exchange = [&](std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    // Each record keeps its slot: only the particles and their data move.
    std::swap(records[a].m_u16Particle, records[b].m_u16Particle);
    swap(records[a].m_u32Slot, records[b].m_u32Slot);
  };
  auto key = [&](std::uint32_t i) { return dist[records[i].m_u16Particle]; };
  struct Part {
    std::uint32_t m_u32Low, m_u32High;  // inclusive
  };
  Part stack[64];
  std::uint32_t depth = 0;
  if (count < 2) return;
  stack[depth++] = {0, count - 1};
  while (depth > 0) {
    Part part = stack[--depth];
    for (;;) {
      const std::uint32_t n = part.m_u32High - part.m_u32Low + 1;
      if (n <= 8) {
        // Selection: the nearest of the rest goes to the end.
        for (std::uint32_t end = part.m_u32High; end > part.m_u32Low; --end) {
          std::uint32_t nearest = part.m_u32Low;
          for (std::uint32_t i = part.m_u32Low + 1; i <= end; ++i)
            if (key(i) < key(nearest)) nearest = i;
          exchange(nearest, end);
        }
        break;
      }
      const float pivot = key(part.m_u32Low + (n - 1) / 2);
      std::uint32_t i = part.m_u32Low, j = part.m_u32High;
      while (i <= j) {
        while (key(i) > pivot) ++i;
        while (key(j) < pivot) --j;
        if (i <= j) {
          exchange(i, j);
          ++i;
          if (j == 0) break;
          --j;
        }
      }
      // The larger part waits on the stack; the smaller goes on at once.
      Part left{part.m_u32Low, j}, right{i, part.m_u32High};
      const bool hasLeft = i > j && j > part.m_u32Low;
      const bool hasRight = i < part.m_u32High;
      if (hasLeft && hasRight) {
        const bool leftLarger = (left.m_u32High - left.m_u32Low) > (right.m_u32High - right.m_u32Low);
        stack[depth++] = leftLarger ? left : right;
        part = leftLarger ? right : left;
      } else if (hasLeft) {
        part = left;
      } else if (hasRight) {
        part = right;
      } else {
        break;
      }
    }
  }
}
