#pragma once
// A path-finding service of its own holding one graph node of cells of one
// unit (by default 10 x 10 over x [-5, 5], z [-3, 7], heights -1 to 2), whose
// quadrants all lead to that node; installed in the yellow pages for the scope.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"

namespace herotest {

class OneNodeGraph {
 public:
  OneNodeGraph() : OneNodeGraph(CKVector3{-5.0f, -1.0f, -3.0f}, CKVector3{5.0f, 2.0f, 7.0f}, 10, 10) {}
  OneNodeGraph(const CKVector3& min, const CKVector3& max, std::uint32_t cellsX, std::uint32_t cellsZ) {
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    EXPECT_EQ(m_pNav->Init(), 1);
    m_pNode = new CKPFGraphNode();
    CKBox box;
    box.min = min;
    box.max = max;
    m_pNode->m_Grid.Create(box, cellsX, cellsZ);
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    m_pNav->m_ppNodes[0] = m_pNode;
    m_pNav->m_u32NodeCount = 1;
    m_pLeaf = new CKQuadTreeLeaf();
    m_pLeaf->m_Indices.PushFront(nullptr);
    for (CKQuadTreeNode*& child : m_pNav->m_Root.m_apChildren) child = m_pLeaf;
    m_pNav->m_Root.m_i32HalfX = m_pNav->m_Root.m_i32HalfZ = 64;
    EXPECT_NE(g_pYellowPages, nullptr);
    if (g_pYellowPages) {
      m_pPrevious = g_pYellowPages->m_pSrvPathFinding;
      g_pYellowPages->m_pSrvPathFinding = m_pNav;
    }
  }
  ~OneNodeGraph() {
    if (g_pYellowPages) g_pYellowPages->m_pSrvPathFinding = m_pPrevious;
    for (CKQuadTreeNode*& child : m_pNav->m_Root.m_apChildren) child = nullptr;
    delete m_pLeaf;
    delete m_pNav;
    delete m_pNode;
  }
  OneNodeGraph(const OneNodeGraph&) = delete;
  OneNodeGraph& operator=(const OneNodeGraph&) = delete;

  CKSrvPathFinding* m_pNav = nullptr;
  CKPFGraphNode* m_pNode = nullptr;
  CKQuadTreeLeaf* m_pLeaf = nullptr;
  CKService* m_pPrevious = nullptr;
};

}  // namespace herotest
