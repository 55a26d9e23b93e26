/*
 * Writes one alpha into the top byte of the colour of each geometry on a node, and has a geometry
 * choose its render pass again only when it crosses between opaque and translucent.
 */
#include "game/common/node_alpha.h"

#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"

namespace game {

void SetNodeAlpha(CKBase* node, std::uint8_t alpha, bool hideWhenZero) {
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return;
  if (hideWhenZero) static_cast<CSGLeaf*>(node)->SetFrozen(alpha == 0);
  if (!node->IsKindOf(CNode::kTypeId)) return;
  for (CGeometry* geometry = static_cast<CNode*>(node)->GetRenderables(); geometry != nullptr;
       geometry = geometry->GetNextInNode()) {
    std::uint8_t a = alpha;
    if (alpha != 255 && (geometry->m_u32RenderFlags & kGeometryForcedBlend) != 0) {
      // A geometry without a material counts as kind 0, so it still takes the requested alpha.
      const std::uint32_t kind = geometry->GetMaterial() ? geometry->GetMaterial()->GetKind() : 0;
      if (kind >= 1 && kind <= 6) a = 255;
    }
    geometry->SetColour((geometry->GetColour() & 0x00FFFFFFu) | (static_cast<std::uint32_t>(a) << 24));
    const bool translucent = a != 255;
    // A fade from 200 to 100 rewrites only the colour; a step from 255 to 254 flips the bit and
    // selects the pass again.
    if (translucent != ((geometry->m_u32RenderFlags & kGeometryTranslucent) != 0)) {
      geometry->m_u32RenderFlags = translucent ? (geometry->m_u32RenderFlags | kGeometryTranslucent)
                                               : (geometry->m_u32RenderFlags & ~kGeometryTranslucent);
      geometry->SelectPass();
    }
  }
}

}  // namespace game
