#pragma once
// Path finding for one mover: the mover description and the embedded
// component a character drives every frame.
//
// CKPathFindingCpnt holds only its level record and its starting point for
// now: StartFrom stores the point and answers true. The searches over the
// walkability grids and the graph come with the path-finding service.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "physics/navigation/path_graph.h"

class CKPathFindingCpnt : public CKComponent {
  K_CLASS(CKPathFindingCpnt, CKComponent, kFamilyComponent, 35)
 public:
  static constexpr std::uint16_t kNoNode = 0xFFFF;
  static constexpr std::uint8_t kNoSlot = 255;

  // Record (mode 0 only): reach threshold f32, the planning mover (four
  // 32-bit values), flags u32. A short record answers 0 (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The run-time values a fresh record starts from.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Places the mover at the point; answers true.
  bool StartFrom(const CKVector3& point);
  // Forgets any path: target state 1, path state 2, status 0.
  void Stop();

  std::uint32_t GetTargetState() const { return (m_u32Flags >> 4) & 7u; }
  std::uint32_t GetPathState() const { return (m_u32Flags >> 7) & 7u; }
  void SetTargetState(std::uint32_t s) { m_u32Flags = (m_u32Flags & ~(7u << 4)) | ((s & 7u) << 4); }
  void SetPathState(std::uint32_t s) { m_u32Flags = (m_u32Flags & ~(7u << 7)) | ((s & 7u) << 7); }

  float m_fReachThreshold = 0.0f;
  CKPFMover m_PlanningMover;
  std::uint32_t m_u32Flags = 0;
  // Run time.
  CKPFMover m_CurrentMover;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vWaypoint{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Status = 0;
  std::uint8_t m_u8RequestSlot = kNoSlot;
  std::uint8_t m_u8CrossingClass = 64;
  std::uint16_t m_u16NextNode = kNoNode;
  std::uint16_t m_u16PositionNode = kNoNode;
  std::uint16_t m_u16PlannedNode = kNoNode;
  std::uint16_t m_u16TargetNode = kNoNode;
};
