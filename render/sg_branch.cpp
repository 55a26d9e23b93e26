#include "render/sg_branch.h"

void CSGBranch::AddChild(CSGLeaf* node) {
  if (!node || node == this) return;
  if (node->m_pParent) node->m_pParent->RemoveChild(node);
  node->m_pParent = this;
  node->m_pNextSibling = m_pFirstChild;
  m_pFirstChild = node;
}

void CSGBranch::RemoveChild(CSGLeaf* node) {
  if (!node || node->m_pParent != this) return;
  for (CSGLeaf** link = &m_pFirstChild; *link; link = &(*link)->m_pNextSibling) {
    if (*link == node) {
      *link = node->m_pNextSibling;
      break;
    }
  }
  node->m_pParent = nullptr;
  node->m_pNextSibling = nullptr;
}
