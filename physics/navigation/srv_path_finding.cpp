/*
 * Loads the level's node graph, finds which node holds a point, and drives the request slots frame
 * by frame. Load fills the node table that LocateNode, Reset and OnPlayStart walk, and table
 * entries may be null. Init allocates the two search engines that all slots share, so it has to
 * succeed before Update processes a request. Positions carry a node index that serves as the hint
 * for their next lookup, which keeps repeated lookups of a slowly moving point away from the quad
 * tree.
 */
#include "physics/navigation/srv_path_finding.h"

#include <cmath>

#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/navigation_log.h"
#include "platform/os/log.h"

CKSrvPathFinding::CKSrvPathFinding() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvPathFinding = this;
}

CKSrvPathFinding::~CKSrvPathFinding() {
  ReleaseData();
  // A newer service may have taken the directory entry, so it is cleared only when it still names
  // this one.
  if (g_pYellowPages && g_pYellowPages->m_pSrvPathFinding == this) g_pYellowPages->m_pSrvPathFinding = nullptr;
}

CKSrvPathFinding* CKSrvPathFinding::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvPathFinding : nullptr;
  // The type is checked before the downcast, so an entry of another kind answers null.
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvPathFinding*>(service) : nullptr;
}

void CKSrvPathFinding::ReleaseData() {
  // The tracked index refers to the table freed below and must not serve as a hint into the next
  // level's table.
  m_Tracked.ClearNode();
  m_pShownFinder = nullptr;
  FreeMemory(m_ppNodes);
  m_ppNodes = nullptr;
  m_u32NodeCount = 0;
  m_Root.ReleaseData();
  // The mover costs the last queries wrote belong to the graph let go.
  ResetCellCosts();
}

std::int32_t CKSrvPathFinding::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKSavingManager* saving = g_pYellowPages ? g_pYellowPages->m_pSavingManager : nullptr)
    saving->RegisterForSave(this, 0);
  for (std::uint32_t i = 0; i < m_u32NodeCount; ++i)
    if (m_ppNodes[i]) m_ppNodes[i]->Reset(mode);
  return 1;
}

std::int32_t CKSrvPathFinding::FailLoad(CKStream* stream, const char* what) {
  PC_LOG(Error, kNavigationLog, "path-finding service record: %s at offset %d; the level has no graph", what, stream->Tell());
  ReleaseData();
  return 0;
}

std::int32_t CKSrvPathFinding::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The old graph goes before anything is read, so a failed load leaves no graph rather than the
  // previous one.
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4)) return FailLoad(stream, "node count beyond the record");
  if (count > kMaxNodes) return FailLoad(stream, "more than 500 graph nodes");
  if (count) {
    m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*) * count));
    if (!m_ppNodes) return FailLoad(stream, "no memory for the node table");
    stream->ReadObjectRefs(m_ppNodes, static_cast<std::int32_t>(count));
    // The count is set only once the table exists, because the loops over the nodes rely on it
    // alone. With a count of 0 the table stays null and the rest of the record is still read.
    m_u32NodeCount = count;
  }
  if (m_Root.Load(stream, kModeLevel) != 1) return FailLoad(stream, "bad quad-tree root");
  float size = 0.0f;
  if (!stream->ReadValue(&size)) return FailLoad(stream, "cell size cut off");
  if (!std::isfinite(size) || !(size > 0.0f)) return FailLoad(stream, "cell size not positive and finite");
  SetCellSize(size);
  // Null entries keep their place, so with slot 1 unresolved the node in slot 2 still gets index
  // 2.
  for (std::uint32_t i = 0; i < m_u32NodeCount; ++i)
    if (m_ppNodes[i]) m_ppNodes[i]->m_u16Index = static_cast<std::uint16_t>(i);
  return 1;
}

void CKSrvPathFinding::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  for (std::uint32_t i = 0; i < m_u32NodeCount; ++i) {
    const CKPFGraphNode* node = m_ppNodes[i];
    if (!node) continue;
    for (std::uint16_t t = 0; t < node->m_u16TransitionCount; ++t)
      if (node->m_ppTransitions[t]) node->m_ppTransitions[t]->ResetOpenState();
  }
}

bool CKSrvPathFinding::LocateNode(CKPFPosition* position) const {
  const CKVector3& p = position->m_vPoint;
  const std::uint16_t cached = position->m_u16Node;
  // Indices from 0x8000 up, kNoNode among them, give no hint, and GetNode answers null for one
  // beyond the table.
  const CKPFGraphNode* hint = cached < 0x8000 ? GetNode(cached) : nullptr;
  const CKPFGraphNode* candidate = nullptr;
  if (hint && hint->GetBox().Contains(&p)) {
    candidate = hint;
  } else if (hint) {
    // A point that has just left its node is often in a neighbour, so the transition targets are
    // tried before the tree. The first box holding the point wins.
    for (std::uint16_t t = 0; t < hint->m_u16TransitionCount && !candidate; ++t) {
      const CKPFGraphTransition* transition = hint->m_ppTransitions[t];
      const CKPFGraphNode* target = transition ? transition->m_pTarget : nullptr;
      if (target && target->GetBox().Contains(&p)) candidate = target;
    }
  }
  if (!candidate) {
    const std::uint16_t index = m_Root.LocatePoint(p, m_ppNodes, m_u32NodeCount);
    // GetNode turns both an index outside the table and an unresolved node into null, so either
    // one counts as not found.
    candidate = GetNode(index);
    if (!candidate) {
      position->m_u16Node = CKPFPosition::kNoNode;
      return false;
    }
  }
  // Boxes can overlap in height where floors are stacked, so the candidate's own index is not
  // stored directly.
  position->m_u16Node = candidate->FindStackedNode(p);
  return true;
}

bool CKSrvPathFinding::IsInsideNode(const CKPFPosition* position) const {
  // Read as signed, 0xFFFF becomes -1 and fails the range test together with every other index
  // from 0x8000 up.
  const std::int16_t index = static_cast<std::int16_t>(position->m_u16Node);
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32NodeCount || !m_ppNodes[index]) return false;
  return m_ppNodes[index]->GetBox().Contains(&position->m_vPoint);
}

std::int32_t CKSrvPathFinding::Init() {
  if (m_GraphSearch.IsAllocated() && m_CellSearch.IsAllocated()) return 1;
  if (!m_GraphSearch.Allocate(kGraphMapSize, kGraphEntries, kGraphLongest, 1.0f) ||
      !m_CellSearch.Allocate(kCellMapSize, kCellEntries, kCellLongest, 0.1f)) {
    PC_LOG(Error, kNavigationLog, "path-finding service: no memory for the search buffers");
    // One engine may have been allocated before the other failed; both are freed so that a later
    // Init starts over.
    Shutdown();
    return 0;
  }
  ReleaseAllRequests();
  return 1;
}

void CKSrvPathFinding::Shutdown() {
  ReleaseAllRequests();
  m_GraphSearch.Free();
  m_CellSearch.Free();
}

void CKSrvPathFinding::Update(CKClock* frame) {
  // Each taken slot advances by one phase, so a new request that succeeds goes from 516 to 260 in
  // one running frame and to 2 in the next. In other modes, or without a clock, requests wait
  // unchanged.
  if (frame && frame->GetMode() == 0)
    for (std::uint8_t slot = 0; slot < kRequestCount; ++slot)
      if (!m_aRequests[slot].IsFree()) ProcessRequest(slot);
  // Tracking exists for the log and runs in every frame mode, so this exit must stay below the
  // request loop.
  if (!os::LogEnabled(os::LogLevel::Debug, kNavigationLog)) return;
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (!manager || !manager->IsKindOf(CKGameManager::kTypeId)) return;
  if (const CKVector3* tracked = static_cast<CKGameManager*>(manager)->GetCurrentHeroNodePosition())
    TrackPosition(*tracked);
}

std::uint16_t CKSrvPathFinding::TrackPosition(const CKVector3& point) {
  // LocateNode overwrites the node, so the old one is read first; comparing the two logs a change
  // once instead of every frame.
  const std::uint16_t previous = m_Tracked.m_u16Node;
  m_Tracked.m_vPoint = point;
  LocateNode(&m_Tracked);
  if (m_Tracked.m_u16Node != previous) {
    if (m_Tracked.m_u16Node == CKPFPosition::kNoNode) {
      PC_LOG(Debug, kNavigationLog, "tracked position off the graph");
    } else {
      PC_LOG(Debug, kNavigationLog, "tracked position in node %u", m_Tracked.m_u16Node);
    }
  }
  return m_Tracked.m_u16Node;
}

void CKPFPosition::Set(const CKVector3& point) {
  m_vPoint = point;
  // The node of the previous point is left in place as the hint. Without a service only the point
  // changes.
  if (const CKSrvPathFinding* service = CKSrvPathFinding::Get()) service->LocateNode(this);
}
