// Shapes baked into geometry, the triangulation, and 2D scenes read from
// their chunk: shape sharing, draw order, transforms, colour rules and the
// reads that must fail.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"
#include "ui2d/gfx2d_shape.h"

namespace ui2dtest {
namespace {

// Builds chunk bytes for shapes and scenes, reads them through the toolkit and inspects the
// objects that result. Outlines and brushes become a shape record, and reading it bakes them into
// a geometry with triangles, vertex colours and a material. A scene body carries a table of such
// records, and its objects refer to them by index and share the baked shape. Transforms, draw
// order and combined colours are brought up to date by rendering, so several tests change an
// object, render, and only then look. The fixture opens the device before each test.
struct PathHolder {
  Gfx2dPath* m_pPath = Gfx2dPathCreate();
  ~PathHolder() { Gfx2dPathDestroy(m_pPath); }
};

// Closing appends the first point again, so n distinct corners give n + 1 stored points. The list
// must not be empty, as its first element is read without a check.
ui2dw::Bytes PolygonPath(const std::vector<std::pair<float, float>>& points) {
  PathHolder p;
  Gfx2dPathMoveTo(p.m_pPath, points[0].first, points[0].second);
  for (std::size_t i = 1; i < points.size(); ++i) Gfx2dPathLineTo(p.m_pPath, points[i].first, points[i].second);
  Gfx2dPathClose(p.m_pPath);
  return ui2dw::PathChunk(p.m_pPath);
}

// Four equal corners make the brush flat rather than a gradient, which decides whether the colour
// is baked into the material or the vertices.
ui2dw::Bytes FlatBrush(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  ui2dw::Brush brush;
  for (std::uint8_t* c : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft}) {
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
  }
  return ui2dw::BrushChunk(brush);
}

// Red along the bottom edge, blue along the top.
ui2dw::Bytes RedToBlueGradient() {
  ui2dw::Brush brush;
  const std::uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  // Both ends of an edge share a colour, so the gradient varies with y alone and the expected
  // vertex colours follow from the height of a point.
  std::memcpy(brush.m_au8BottomLeft, red, 4);
  std::memcpy(brush.m_au8BottomRight, red, 4);
  std::memcpy(brush.m_au8TopLeft, blue, 4);
  std::memcpy(brush.m_au8TopRight, blue, 4);
  return ui2dw::BrushChunk(brush);
}

// Half the absolute cross product of two edges, so the winding does not matter: (0, 0), (1, 0),
// (0, 1) gives 0.5. As no area counts as negative, overlapping triangles would push a sum above
// the area of the outline.
float Area(const GfxGeometry* g, const GfxTriangle& t) {
  const GfxV3d* v = g->m_pMorphTargets[0].m_pVerts;
  const GfxV3d& a = v[t.m_u16Vertex1];
  const GfxV3d& b = v[t.m_u16Vertex2];
  const GfxV3d& c = v[t.m_u16Vertex3];
  return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

class ShapeSceneTest : public Ui2dTest {
 protected:
  void SetUp() override { Open(200, 100); }

  // Returns null when the read fails; otherwise the caller owns one reference and must release it.
  // A shape record has no chunk header of its own, hence the false. The stream is closed before
  // the shape is used, so the shape must not depend on it.
  Gfx2dShape* ReadShape(const std::vector<ui2dw::ShapeNode>& nodes) {
    GfxStream* stream = ReadStream(ui2dw::ShapeRecord(nodes), false);
    Gfx2dShape* shape = Gfx2dShapeStreamRead(stream);
    CloseStream(stream);
    return shape;
  }
  // The shapes form the table that objects in the tree index by position. The caller destroys the
  // returned scene, which is null when the read fails.
  Gfx2dObject* ReadScene(const ui2dw::SceneObject& root, const std::vector<ui2dw::Bytes>& shapes) {
    GfxStream* stream = ReadStream(ui2dw::SceneBody(root, shapes), false);
    Gfx2dObject* scene = Gfx2dSceneStreamRead(stream);
    CloseStream(stream);
    return scene;
  }
};

struct BakeCase {
  const char* m_pName;
  bool m_bFilled;
  std::vector<std::pair<float, float>> m_Points;  // empty: the unit-ish rectangle
  std::int32_t m_i32Vertices;
  std::int32_t m_i32Triangles;
  float m_fArea;  // summed triangle area of a fill; < 0: not checked
};

TEST_F(ShapeSceneTest, BakeCountsVerticesTrianglesAndCoversTheArea) {
  // A fill keeps one vertex per stored point, the closing one included, and n points give n - 3
  // triangles: 5 give 2 and the L's 7 give 4. A stroke has two vertices per point and two
  // triangles per segment, so the rectangle's 5 points and 4 segments make 10 and 8.
  const BakeCase cases[] = {
      {"filled rectangle", true, {}, 5, 2, 6.0f},
      {"stroked rectangle", false, {}, 10, 8, -1.0f},
      // An L of area 3 and an arrow-head with a reflex vertex of area 2.
      {"concave L", true, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 7, 4, 3.0f},
      {"concave arrow", true, {{0, 0}, {2, 1}, {4, 0}, {2, 2}}, 5, 2, 2.0f},
      {"closed triangle", true, {{0, 0}, {1, 0}, {0, 1}}, 4, 1, 0.5f},
  };
  for (const BakeCase& c : cases) {
    SCOPED_TRACE(c.m_pName);
    // The rectangle starts at (1, 1) and is 3 wide and 2 high, hence the area of 6.
    const ui2dw::Bytes path = c.m_Points.empty() ? ui2dw::RectPathChunk(1.0f, 1.0f, 3.0f, 2.0f) : PolygonPath(c.m_Points);
    Gfx2dShape* shape = ReadShape({{c.m_bFilled, path, FlatBrush(255, 0, 0, 255)}});
    ASSERT_NE(shape, nullptr);
    const GfxGeometry* g = shape->m_pGeometry;
    ASSERT_NE(g, nullptr);
    // Just the low byte is compared, so higher flag bits may differ without failing the test.
    EXPECT_EQ(g->m_u32Flags & 0xFF, kGfx2dShapeGeometryFlags);
    EXPECT_EQ(g->m_i32NumVertices, c.m_i32Vertices);
    EXPECT_EQ(g->m_i32NumTriangles, c.m_i32Triangles);
    for (std::int32_t i = 0; i < g->m_i32NumVertices; ++i) {
      const GfxRGBA& v = g->m_pPreLitColours[i];
      // A flat brush leaves the vertices white and puts its colour in the material, where the
      // colour rules of a scene can change it without touching the vertices.
      EXPECT_TRUE(v.m_u8Red == 255 && v.m_u8Green == 255 && v.m_u8Blue == 255 && v.m_u8Alpha == 255) << i;
    }
    ASSERT_EQ(g->m_MatList.m_i32NumMaterials, 1);
    const GfxRGBA m = GfxMaterialListGet(&g->m_MatList, 0)->m_Colour;
    EXPECT_TRUE(m.m_u8Red == 255 && m.m_u8Green == 0 && m.m_u8Blue == 0 && m.m_u8Alpha == 255);
    if (c.m_fArea >= 0.0f) {
      float area = 0.0f;
      for (std::int32_t i = 0; i < g->m_i32NumTriangles; ++i) area += Area(g, g->m_pTriangles[i]);
      EXPECT_NEAR(area, c.m_fArea, 1e-4f);
    }
    // True means the last reference went, so a freshly read shape has exactly one.
    EXPECT_TRUE(Gfx2dShapeRelease(shape));
  }
}

TEST_F(ShapeSceneTest, ClockwiseOutlineLeavesItsReservedTrianglesDegenerateOnTheFirstVertex) {
  // The same corners taken counter-clockwise would fill a square. In this order no triangle is
  // cut, yet the two reserved for 5 points stay in the geometry.
  Gfx2dShape* shape = ReadShape({{true, PolygonPath({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), FlatBrush(0, 0, 255, 255)}});
  ASSERT_NE(shape, nullptr);
  const GfxGeometry* g = shape->m_pGeometry;
  ASSERT_EQ(g->m_i32NumTriangles, 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    const GfxTriangle& t = g->m_pTriangles[i];
    // Three equal indices make a triangle without area, so nothing is drawn and each index is
    // still valid.
    EXPECT_EQ(t.m_u16Vertex1, 0);
    EXPECT_EQ(t.m_u16Vertex2, 0);
    EXPECT_EQ(t.m_u16Vertex3, 0);
  }
  Gfx2dShapeRelease(shape);
}

TEST_F(ShapeSceneTest, GradientBrushBakesWhiteMaterialAndColouredVertices) {
  Gfx2dShape* shape = ReadShape({{true, ui2dw::RectPathChunk(0.0f, 0.0f, 1.0f, 1.0f), RedToBlueGradient()}});
  ASSERT_NE(shape, nullptr);
  const GfxGeometry* g = shape->m_pGeometry;
  const GfxRGBA m = GfxMaterialListGet(&g->m_MatList, 0)->m_Colour;
  // The reverse of a flat brush: the vertices carry the colours, and a white material leaves them
  // unchanged when the two are multiplied.
  EXPECT_TRUE(m.m_u8Red == 255 && m.m_u8Green == 255 && m.m_u8Blue == 255 && m.m_u8Alpha == 255);
  EXPECT_EQ(g->m_pPreLitColours[0].m_u8Red, 255);  // (0, 0): bottom, red
  EXPECT_EQ(g->m_pPreLitColours[2].m_u8Blue, 255);  // (1, 1): top, blue
  EXPECT_EQ(g->m_pPreLitColours[2].m_u8Red, 0);
  Gfx2dShapeRelease(shape);
}

// A damaged clip's NaN coordinate turns a fill's gradient colour into NaN: it packs as
// 0 (the check build traps a NaN converted to an integer in the 2D toolkit).
TEST_F(ShapeSceneTest, AGradientOverANaNPointPacksItsColourAsZero) {
  const float nan = std::nanf("");
  Gfx2dShape* shape = ReadShape({{true, PolygonPath({{0, 0}, {1, 0}, {nan, 1}, {0, 1}}), RedToBlueGradient()}});
  ASSERT_NE(shape, nullptr);
  const GfxGeometry* g = shape->m_pGeometry;
  ASSERT_NE(g, nullptr);
  // One zeroed vertex is enough, as the test does not fix which ones the NaN reaches. Both brush
  // colours have alpha 255, so no blend of them could give an all-zero colour.
  bool zeroed = false;
  for (std::int32_t i = 0; i < g->m_i32NumVertices; ++i) {
    const GfxRGBA& v = g->m_pPreLitColours[i];
    zeroed = zeroed || (v.m_u8Red == 0 && v.m_u8Green == 0 && v.m_u8Blue == 0 && v.m_u8Alpha == 0);
  }
  EXPECT_TRUE(zeroed);
  Gfx2dShapeRelease(shape);
}

TEST_F(ShapeSceneTest, ShapeReadFailsOnShortOrMissingChunks) {
  const ui2dw::Bytes whole = ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0, 0, 1, 1), FlatBrush(1, 2, 3, 4)}});
  // Eight bytes are missing at the end, so the record stops before its last part is complete.
  ui2dw::Bytes cut(whole.begin(), whole.end() - 8);
  GfxStream* stream = ReadStream(cut, false);
  EXPECT_EQ(Gfx2dShapeStreamRead(stream), nullptr);
  CloseStream(stream);
  // The path is whole here, but empty bytes stand where the brush chunk belongs.
  stream = ReadStream(ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0, 0, 1, 1), {}}}), false);
  EXPECT_EQ(Gfx2dShapeStreamRead(stream), nullptr);
  CloseStream(stream);
}

// Type 2 is a shape object; the index picks a record from the scene's shape table.
ui2dw::SceneObject ShapeObject(std::uint32_t shape, std::int32_t depth) {
  ui2dw::SceneObject o;
  o.m_u32Type = 2;
  o.m_u32Shape = shape;
  o.m_i32Depth = depth;
  return o;
}

TEST_F(ShapeSceneTest, ShapeLivesUntilEveryObjectUsingItIsGone) {
  ui2dw::SceneObject root;
  root.m_Children = {ShapeObject(0, 1), ShapeObject(0, 2)};
  Gfx2dObject* scene = ReadScene(root, {ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0, 0, 1, 1), FlatBrush(9, 9, 9, 9)}})});
  ASSERT_NE(scene, nullptr);
  Gfx2dObject* first = Gfx2dSceneGetChild(scene, 0);
  Gfx2dShape* shape = first->m_Shape.m_pShape;
  ASSERT_EQ(shape, Gfx2dSceneGetChild(scene, 1)->m_Shape.m_pShape);
  EXPECT_EQ(shape->m_i32RefCount, 2);  // the table's reference is dropped after the read
  // Drops the reference of the first object while that object stays a child, so destroying the
  // scene meets it again and must not release the shape twice. The count goes from 2 to 1 here and
  // reaches 0 with the second object.
  Gfx2dObjectDestroyData(first);
  EXPECT_EQ(shape->m_i32RefCount, 1);
  Gfx2dSceneDestroy(scene);  // the second object frees it (the leak checker sees the rest)
}

// Copies the pointers, so an order taken before a render can be compared with the one after it.
// Children are fetched by their order in the file, while m_pDrawOrder is arranged by depth.
std::vector<Gfx2dObject*> DrawOrder(const Gfx2dObject* scene) {
  std::vector<Gfx2dObject*> order;
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren; ++i) order.push_back(scene->m_Scene.m_pDrawOrder[i].m_pObject);
  return order;
}

TEST_F(ShapeSceneTest, DrawOrderFollowsDepthAndChangesOnlyAfterAResort) {
  ui2dw::SceneObject root;
  ui2dw::SceneObject a, b, c;
  // Type 3 is a pick region, which needs a path but no shape table.
  a.m_u32Type = b.m_u32Type = c.m_u32Type = 3;
  a.m_Path = b.m_Path = c.m_Path = ui2dw::RectPathChunk(0, 0, 1, 1);
  a.m_i32Depth = 5;
  b.m_i32Depth = 2;
  c.m_i32Depth = 5;
  root.m_Children = {a, b, c};
  Gfx2dObject* scene = ReadScene(root, {});
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->m_u32Flags & kGfx2dObjectEditable, 0u);
  Gfx2dObject* ca = Gfx2dSceneGetChild(scene, 0);
  Gfx2dObject* cb = Gfx2dSceneGetChild(scene, 1);
  Gfx2dObject* cc = Gfx2dSceneGetChild(scene, 2);
  const std::vector<Gfx2dObject*> sorted = DrawOrder(scene);
  // The first place alone is certain: b has depth 2, while a and c tie at 5.
  EXPECT_EQ(sorted[0], cb);
  Gfx2dSceneRender(scene);
  Gfx2dSceneRender(scene);
  EXPECT_EQ(DrawOrder(scene), sorted);  // equal depths keep their order between draws
  // Setting a depth does not reorder anything by itself; the scene must also be marked, and the
  // next render then sorts.
  Gfx2dObjectSetDepth(cb, 9);
  Gfx2dSceneRender(scene);
  EXPECT_EQ(DrawOrder(scene), sorted);  // not re-sorted yet
  Gfx2dSceneMarkResort(scene);
  Gfx2dSceneRender(scene);
  const std::vector<Gfx2dObject*> resorted = DrawOrder(scene);
  EXPECT_EQ(resorted[2], cb);
  // Either order of the tied objects is accepted, so code must not count on a re-sort keeping
  // equal depths in place.
  EXPECT_TRUE((resorted[0] == ca && resorted[1] == cc) || (resorted[0] == cc && resorted[1] == ca));
  Gfx2dSceneDestroy(scene);
}

TEST_F(ShapeSceneTest, ChildOfAMovedSceneFollowsAndPickRegionsKeepTheirInverse) {
  ui2dw::SceneObject root, inner, pick;
  pick.m_u32Type = 3;
  pick.m_Path = ui2dw::RectPathChunk(0, 0, 1, 1);
  pick.m_afPlace[0] = 1.0f;
  inner.m_Children = {pick};
  root.m_Children = {inner};
  Gfx2dObject* scene = ReadScene(root, {});
  ASSERT_NE(scene, nullptr);
  // The transforms are brought up to date first, so that the position saved below is a valid
  // starting point.
  Gfx2dSceneUpdateTransforms(scene);
  Gfx2dObject* sub = Gfx2dSceneGetChild(scene, 0);
  Gfx2dObject* region = Gfx2dSceneGetChild(sub, 0);
  const float before = Gfx2dObjectGetTransform(region)->pos.x;
  // The parent moves, not the region, so the region shows the change only if the render passes it
  // down the tree.
  Gfx2dObjectTranslate(sub, 2.0f, 0.0f);
  Gfx2dSceneRender(scene);
  const GfxMatrix* moved = Gfx2dObjectGetTransform(region);
  // The scene's own transform carries the scale to the device, so right.x converts the two units
  // into a device distance.
  const GfxMatrix* base = Gfx2dObjectGetTransform(scene);
  // Two units further along the device's x axis.
  EXPECT_NEAR(moved->pos.x - before, 2.0f * base->right.x, 1e-4f);
  GfxMatrix product;
  // A matrix times its inverse is the identity. An inverse left over from before the move would
  // show that move in pos.x.
  GfxMatrixMultiply(&product, moved, &region->m_Pick.m_Inverse);
  EXPECT_NEAR(product.pos.x, 0.0f, 1e-4f);
  EXPECT_NEAR(product.right.x, 1.0f, 1e-4f);
  Gfx2dSceneDestroy(scene);
}

TEST_F(ShapeSceneTest, ColourOffsetIsStoredInByteUnits) {
  Gfx2dObject* o = Gfx2dObjectAlloc();
  Gfx2dObjectInit(o, kGfx2dObjectPickRegion);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  Gfx2dObjectSetColourOffset(o, half);
  // 0.5 x 255 = 127.5, kept as a float without rounding; the getter divides by 255 again.
  EXPECT_FLOAT_EQ(o->m_afOffset[0], 127.5f);
  EXPECT_FLOAT_EQ(Gfx2dObjectGetColourOffset(o)[0], 0.5f);
  // The flag tells the next render that the colours must be combined again.
  EXPECT_NE(o->m_u32Flags & kGfx2dObjectColourChanged, 0u);
  Gfx2dObjectFree(o);
}

TEST_F(ShapeSceneTest, MaterialColoursCombineDownTheTree) {
  // Outer scene: multiply (0.5, 1, 1, 1), offset (0, 0, 51, 0); the shape:
  // multiply (1, 1, 1, 0.5), offset (10, 0, 0, 0); material (200, 100, 50, 255).
  ui2dw::SceneObject root, inner;
  ui2dw::SceneObject leaf = ShapeObject(0, 0);
  leaf.m_afMultiply[3] = 0.5f;
  // Offsets in the chunk are already in byte units, so 10 means 10 of 255.
  leaf.m_afOffset[0] = 10.0f;
  inner.m_afMultiply[0] = 0.5f;
  inner.m_afOffset[2] = 51.0f;
  inner.m_Children = {leaf};
  root.m_Children = {inner};
  Gfx2dObject* scene = ReadScene(root, {ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0, 0, 1, 1), FlatBrush(200, 100, 50, 255)}})});
  ASSERT_NE(scene, nullptr);
  Gfx2dObject* shape = Gfx2dSceneGetChild(Gfx2dSceneGetChild(scene, 0), 0);
  GfxAtomic* atomic = shape->m_Shape.m_pAtomic;
  ASSERT_NE(atomic, nullptr);
  Gfx2dSceneRender(scene);
  // The render writes the combined colour into the material of the shape's geometry, so that is
  // where the result is read.
  const GfxRGBA c = GfxMaterialListGet(&shape->m_Shape.m_pShape->m_pGeometry->m_MatList, 0)->m_Colour;
  // red 200 x 0.5 + 10 x 0.5 = 105; green 100; blue 50 + 51 = 101; alpha 255 x 0.5 = 127.
  EXPECT_EQ(c.m_u8Red, 105);
  EXPECT_EQ(c.m_u8Green, 100);
  EXPECT_EQ(c.m_u8Blue, 101);
  // 255 x 0.5 = 127.5, and the fraction is cut off rather than rounded up.
  EXPECT_EQ(c.m_u8Alpha, 127);
  // Rendering clears the mark once the colour has been applied.
  EXPECT_EQ(shape->m_u32Flags & kGfx2dObjectColourChanged, 0u);
  Gfx2dSceneDestroy(scene);
}

TEST_F(ShapeSceneTest, StringsReadTheirTextAndFont) {
  ui2dw::SceneObject root, text, unreadable;
  text.m_u32Type = 4;
  text.m_Text = u"Hi";
  text.m_Font = "nofont";
  text.m_Brush = FlatBrush(1, 1, 1, 1);
  // An object without its matrix does not fail the scene. It stays in the list as type none, so
  // the indices of its siblings do not shift.
  unreadable.m_bNoMatrix = true;
  root.m_Children = {text, unreadable};
  Gfx2dObject* scene = ReadScene(root, {});
  ASSERT_NE(scene, nullptr);
  Gfx2dObject* s = Gfx2dSceneGetChild(scene, 0);
  EXPECT_EQ(std::u16string(Gfx2dStringGetText(s)), u"Hi");
  EXPECT_FLOAT_EQ(s->m_String.m_fWrapWidth, 200.0f);
  EXPECT_EQ(s->m_String.m_i32Justification, 0);
  // A font that is not found does not fail the read either; the string keeps its text and is
  // marked instead.
  EXPECT_NE(s->m_u32Flags & kGfx2dObjectNoFont, 0u);
  EXPECT_EQ(Gfx2dSceneGetChild(scene, 1)->m_u32Type, kGfx2dObjectNone);
  EXPECT_TRUE(Gfx2dStringSetText(s, u"longer text"));
  // Eleven characters and the terminator are 12 UTF-16 units, or 24 bytes.
  EXPECT_EQ(s->m_String.m_i32Capacity, 24);  // the terminator included
  EXPECT_EQ(std::u16string(Gfx2dStringGetText(s)), u"longer text");
  Gfx2dSceneRender(scene);  // no font: never drawn
  Gfx2dSceneDestroy(scene);
}

TEST_F(ShapeSceneTest, SceneReadFailsOnBadData) {
  const ui2dw::Bytes shape = ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0, 0, 1, 1), FlatBrush(1, 1, 1, 1)}});
  ui2dw::SceneObject badIndex;
  // The table holds one shape, so index 0 is valid and index 1 is the first one outside.
  badIndex.m_Children = {ShapeObject(1, 0)};
  ui2dw::SceneObject badType;
  ui2dw::SceneObject five;
  five.m_u32Type = 5;
  badType.m_Children = {five};
  ui2dw::SceneObject deep;
  // Each pass wraps the tree in one more scene. The innermost is a scene too, so this makes
  // kGfx2dSceneMaxNesting + 2 levels, while the accepted tree at the end has exactly
  // kGfx2dSceneMaxNesting.
  for (int i = 0; i < kGfx2dSceneMaxNesting + 1; ++i) {
    ui2dw::SceneObject outer;
    outer.m_Children = {deep};
    deep = outer;
  }
  ui2dw::SceneObject longText;
  ui2dw::SceneObject text;
  text.m_u32Type = 4;
  text.m_Text = u"abc";
  text.m_Brush = FlatBrush(1, 1, 1, 1);
  longText.m_Children = {text};
  ui2dw::Bytes cut = ui2dw::SceneBody(longText, {});
  // The stored length still promises three characters when the bytes run out. A default brush has
  // the size of the one written, as neither names a texture.
  cut.resize(cut.size() - ui2dw::BrushChunk({}).size() - 4 - 4);  // ends inside the text
  struct Case {
    const char* m_pName;
    ui2dw::Bytes m_Body;
  } cases[] = {
      {"shape index outside the table", ui2dw::SceneBody(badIndex, {shape})},
      {"object type 5", ui2dw::SceneBody(badType, {})},
      {"nesting deeper than the limit", ui2dw::SceneBody(deep, {})},
      {"text longer than the bytes left", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pName);
    GfxStream* stream = ReadStream(c.m_Body, false);
    // A scene that fails part way gives null, so the caller gets no partial tree to destroy.
    EXPECT_EQ(Gfx2dSceneStreamRead(stream), nullptr);
    CloseStream(stream);
  }
  ui2dw::SceneObject nested;
  for (int i = 0; i < kGfx2dSceneMaxNesting - 1; ++i) {
    ui2dw::SceneObject outer;
    outer.m_Children = {nested};
    nested = outer;
  }
  GfxStream* stream = ReadStream(ui2dw::SceneBody(nested, {}), false);
  Gfx2dObject* ok = Gfx2dSceneStreamRead(stream);
  EXPECT_NE(ok, nullptr);
  Gfx2dSceneDestroy(ok);
  CloseStream(stream);
}

}  // namespace
}  // namespace ui2dtest
