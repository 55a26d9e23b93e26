/*
 * Keeps a movable's local and world matrix equal and maintains the child lists of branches.
 * SetMatrix writes both matrices and passes the result to the frame if GetFrame has made one. A
 * node stands in one list at a time, so AddChild detaches it from its old parent before linking
 * it.
 */
#include "render/sg_branch.h"

#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"

CSGMovable::CSGMovable() {
  MatrixSetIdentity(&m_LocalMatrix);
  MatrixSetIdentity(&m_WorldMatrix);
}

CSGMovable::~CSGMovable() {
  if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
  m_pFrame = nullptr;
}

GfxFrame* CSGMovable::GetFrame() {
  if (m_pFrame == nullptr) {
    m_pFrame = GfxFrameCreate();
    if (m_pFrame != nullptr) GfxFrameTransform(m_pFrame, &m_WorldMatrix, 0);
  }
  return m_pFrame;
}

std::int32_t CSGMovable::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  if (!m_LocalMatrix.Load(stream)) return 0;
  CopyMatrix(&m_WorldMatrix, &m_LocalMatrix);
  return 1;
}

void CSGMovable::SetMatrix(const CKMatrix& matrix) {
  CopyMatrix(&m_LocalMatrix, &matrix);
  CopyMatrix(&m_WorldMatrix, &matrix);
  if (m_pFrame != nullptr) GfxFrameTransform(m_pFrame, &m_WorldMatrix, 0);
}

void CSGBranch::AddChild(CSGLeaf* node) {
  if (!node || node == this) return;
  if (node->m_pParent) node->m_pParent->RemoveChild(node);
  node->m_pParent = this;
  node->m_pNextSibling = m_pFirstChild;
  m_pFirstChild = node;
}

void CSGBranch::RemoveChild(CSGLeaf* node) {
  if (!node || node->m_pParent != this) return;
  // Walking the links instead of the nodes lets the first child and a later sibling be unlinked by
  // the same assignment.
  for (CSGLeaf** link = &m_pFirstChild; *link; link = &(*link)->m_pNextSibling) {
    if (*link == node) {
      *link = node->m_pNextSibling;
      break;
    }
  }
  node->m_pParent = nullptr;
  node->m_pNextSibling = nullptr;
}
