#pragma once
// A scene node's transparency: every geometry of the node takes one alpha, and a
// geometry turns translucent (and picks its blended pass again) only while that
// alpha is below 255.

#include <cstdint>

class CKBase;

namespace game {

// The node's geometries take `alpha` (255 opaque) as their colour's alpha. A
// geometry with forced blending (render flag 0x1000) whose material is of an
// effect kind 1 to 6 stays opaque whatever the alpha. A geometry whose
// translucent bit (0x800) changes chooses its pass again. With `hideWhenZero`
// the node is hidden exactly while the alpha is 0. Nothing without a node;
// only the hidden bit for a node that holds no geometries.
void SetNodeAlpha(CKBase* node, std::uint8_t alpha, bool hideWhenZero);

}  // namespace game
