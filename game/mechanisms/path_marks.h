#pragma once
// Path-grid marks that mechanisms place around themselves: an obstacle square
// in the cell grid of the path-graph node that holds a point. Main thread only.

#include "core/math/math.h"
#include "physics/navigation/path_graph.h"

namespace meca {

// Locates the position (its node index is stored in it) and, when a node is
// found within the graph's table, sets (`value` 1) or clears (0) the obstacle
// bit over the box from (x - h, y, z - h) to (x + h, y, z + h) in that node's
// cell grid. Nothing without a path-finding service or a node.
void MarkSquare(CKPFPosition* position, float half, int value);

// The same square around a bare point (a position with no node yet). True when
// a node within the graph's table held the point and the square was marked.
bool MarkSquareAt(const CKVector3& point, float half, int value);

}  // namespace meca
