#pragma once
// Shapes: the vector art of a flash clip. A shape is a list of nodes, each a
// path filled or stroked with a brush, baked once when read into one engine
// geometry (prelit vertices, texture coordinates, one material per brush).
// Shape objects of a scene draw that geometry through their own atomic, and
// colour animation only rewrites the material colours. Shapes are shared by
// reference count: the scene's shape table and every shape object hold one.

#include <cstdint>

struct Gfx2dBrush;
struct Gfx2dPath;
struct GfxGeometry;
struct GfxStream;

inline constexpr std::uint32_t kGfx2dShapeNodeFilled = 0x1;
// Presence word of a node in the stream: the node has flags, a path and a brush.
inline constexpr std::uint32_t kGfx2dShapeNodePresent = 0x4;
// Position, one texture-coordinate set, prelit colours, material-colour
// modulation and the triangle-strip hint.
inline constexpr std::uint32_t kGfx2dShapeGeometryFlags = 0x4F;

struct Gfx2dShapeNode {
  std::uint32_t m_u32Flags;  // bit 0: filled, else stroked
  Gfx2dPath* m_pPath;        // owned; null for an empty node
  Gfx2dBrush* m_pBrush;      // one reference; null for an empty node
};

struct Gfx2dShape {
  Gfx2dShapeNode* m_pNodes;
  std::int32_t m_i32NumNodes;
  std::int32_t m_i32RefCount;
  GfxGeometry* m_pGeometry;
};

// One shape record (ignored word, node count, nodes), baked; null on a short
// read, a missing chunk or a bake that fails.
Gfx2dShape* Gfx2dShapeStreamRead(GfxStream* stream);
// Drops one reference; at zero frees the nodes and the geometry and answers true.
bool Gfx2dShapeRelease(Gfx2dShape* shape);
Gfx2dShape* Gfx2dShapeAddRef(Gfx2dShape* shape);
// Builds the geometry and stores it in the shape; null when it cannot be made
// (more than 65,535 vertices among them).
GfxGeometry* Gfx2dShapeBake(Gfx2dShape* shape);
// Triangulates the polygon of the first numPoints points of a flattened closed
// sub-path (counter-clockwise outline); the vertex-index triples go to the
// buffer, which grows as needed. Answers the triangle count.
std::int32_t Gfx2dTriangulate(const Gfx2dPath* subpath, std::int32_t numPoints, std::int32_t** buffer);

// Frees the triangulation scratch (at the toolkit's close).
void Gfx2dShapeModuleClose();
