/*
 * Writes the sample level's drawables as level file records: their pictures, their geometries with
 * an embedded atomic stream, and their materials. A table of drawables is turned into real
 * graphics objects, which the engine streams into byte vectors, and the record writers wrap those
 * bytes with references between geometry, material, light set and next drawable. The references
 * are plain indices, so the order of the tables and the place of the caller's extra drawables
 * decide what points at what. The engine has to be started for this; the two public writers start
 * it without a device driver when it is down and take it down again afterwards. An empty byte
 * vector is the sign of failure passed up through the helpers.
 */
#include "tools/samplegame/geometries.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "tools/samplegame/effects.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/textures.h"

namespace sample {
namespace {

constexpr std::uint32_t kTextureDictionaryFamilyClass = 2;  // family 9
// Wrap is needed where coordinates run past 1: the ground's go to 4 x 3, which repeats its
// picture. The sign's sheet uses clamp instead.
constexpr std::uint32_t kAddressWrap = 1;
constexpr std::uint32_t kAddressClamp = 3;

// Render flags of the geometries: the pass the data chooses (bits 0-4),
// the blend mode (bits 8-9) and the translucent bit (11).
constexpr std::uint32_t kOpaquePass = 5;
constexpr std::uint32_t kAlphaTestPass = 6 | (1u << 8);
constexpr std::uint32_t kTranslucentPass = 12 | (1u << 8) | 0x800;

// Material flags: needs blending (alpha test), the kind, coordinate animation.
constexpr std::uint32_t kMaterialAlphaTest = 0x1;
// The kind sits from bit 3 up, so this is 0x28. A drawable with it also sets m_bUVTransform, which
// gives its atomic the matching effect.
constexpr std::uint32_t kMaterialUVTransform = 5u << 3;
constexpr std::uint32_t kMaterialAnimated = 0x100;

// Stream callback: copies the written bytes to the end of the vector passed as user data, so the
// stream's own buffer need not outlive the call.
std::int32_t GeometriesAppend(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// Runs a writer on a stream that collects into a local vector. The bytes are handed back only when
// the writer reports success, so a half-written chunk comes out empty, like a stream that failed
// to open. The stream is closed before returning because its callback points at that local vector.
template <class Write>
kwn::Bytes WriteChunk(const Write& write) {
  kwn::Bytes bytes;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &GeometriesAppend;
  callbacks.m_pUserData = &bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  if (stream == nullptr) return {};
  const bool ok = write(stream);
  GfxStreamClose(stream, nullptr);
  return ok ? bytes : kwn::Bytes{};
}

using PixelFunction = std::function<void(int x, int y, std::uint8_t* rgba)>;

// Draws a 32-bit image by calling the pixel function for each position, row by row, and returns
// its stream chunk. Rows are found by the image's stride, which may be wider than width x 4: with
// a stride of 256, pixel (3, 2) starts at byte 2 x 256 + 12 = 524. The image is destroyed whether
// or not its pixels could be allocated.
kwn::Bytes ImageChunk(int width, int height, const PixelFunction& pixel) {
  GfxImage* image = GfxImageCreate(width, height, 32);
  if (image == nullptr) return {};
  kwn::Bytes chunk;
  if (GfxImageAllocatePixels(image) != nullptr) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixel(x, y, image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + static_cast<std::size_t>(x) * 4);
    chunk = WriteChunk([image](GfxStream* stream) { return GfxImageStreamWrite(image, stream) != nullptr; });
  }
  GfxImageDestroy(image);
  return chunk;
}

// A picture to be generated. Its name is cut to 31 characters in the record, and materials find it
// by that name; its single address mode is written twice, once per direction.
struct Picture {
  const char* m_pName;
  std::uint32_t m_u32Address;
  int m_iWidth;
  int m_iHeight;
  PixelFunction m_Pixel;
};

// A checker of 16-pixel squares with a grain of 0 to 24 added. At (20, 3) the square numbers add
// up to 1, so the second colour is used, and the grain is (109 % 7) x 4 = 16, giving 126, 106, 76.
// The brightest sum is 144, so the casts never wrap.
void GroundPixel(int x, int y, std::uint8_t* p) {
  const bool tile = ((x / 16) + (y / 16)) % 2 == 0;
  const int grain = ((x * 5 + y * 3) % 7) * 4;
  p[0] = static_cast<std::uint8_t>((tile ? 70 : 110) + grain);
  p[1] = static_cast<std::uint8_t>((tile ? 120 : 90) + grain);
  p[2] = static_cast<std::uint8_t>((tile ? 50 : 60) + grain);
  p[3] = 255;
}

// Orange bars around square holes: the holes are fully transparent.
void FencePixel(int x, int y, std::uint8_t* p) {
  // Bars are 4 pixels wide in a period of 16, leaving holes of 12 x 12. The holes keep the orange
  // and differ only in alpha, so filtering at their edges mixes in no foreign colour.
  const bool bar = (x % 16) < 4 || (y % 16) < 4;
  p[0] = 240;
  p[1] = 140;
  p[2] = 30;
  p[3] = bar ? 255 : 0;
}

// Eight frames of 16 x 16 in 4 columns and 2 rows, each its own colour with
// a white frame and a dark mark that moves one step a frame.
void SignPixel(int x, int y, std::uint8_t* p) {
  static const std::uint8_t kColours[8][3] = {{220, 40, 40},  {240, 160, 30}, {230, 220, 40}, {60, 200, 60},
                                             {40, 200, 200}, {50, 90, 230},  {150, 60, 220}, {230, 80, 170}};
  // Frames count along the columns first: pixel (40, 20) is in row 1, column 2, which is frame 6.
  const int frame = (y / 16) * 4 + (x / 16);
  const int cx = x % 16, cy = y % 16;
  const bool border = cx == 0 || cy == 0 || cx == 15 || cy == 15;
  // The mark is 3 pixels wide and starts at 2 + frame, so in frame 7 it covers 9 to 11 and still
  // clears the white border at 15.
  const bool mark = cx >= 2 + frame && cx < 5 + frame && cy >= 6 && cy < 10;
  for (int c = 0; c < 3; ++c) p[c] = border ? 255 : mark ? 20 : kColours[frame][c];
  p[3] = 255;
}

// Grout takes the first two columns and rows of each 16-pixel cell, so the joints stay evenly
// spaced when the picture repeats.
void TilePixel(int x, int y, std::uint8_t* p) {
  const bool grout = (x % 16) < 2 || (y % 16) < 2;
  p[0] = grout ? 230 : 40;
  p[1] = grout ? 230 : 80;
  p[2] = grout ? 240 : 200;
  p[3] = 255;
}

// An own list of pictures (kind 0).
kwn::Bytes OwnList(const std::vector<Picture>& pictures, const std::vector<kwn::Bytes>& extraEntries = {}) {
  // The list starts with a head of five bytes, the kind and a 32-bit count, and then has the
  // ready-made entries before the generated ones. Each element of extraEntries counts as one
  // picture, so it must hold exactly one entry and no head of its own. One image that cannot be
  // made empties the whole result.
  kwn::KwnBytes out;
  out.U8(0).U32(static_cast<std::uint32_t>(pictures.size() + extraEntries.size()));
  for (const kwn::Bytes& entry : extraEntries) out.Append(entry);
  for (const Picture& picture : pictures) {
    const kwn::Bytes image = ImageChunk(picture.m_iWidth, picture.m_iHeight, picture.m_Pixel);
    if (image.empty()) return {};
    char name[32] = {};
    // The buffer is zeroed and one byte is held back, so the name is always terminated and the
    // rest of the 32 bytes is written as zeros.
    std::strncpy(name, picture.m_pName, sizeof name - 1);
    out.Raw(name, sizeof name).U32(0).U32(picture.m_u32Address).U32(picture.m_u32Address).Append(image);
  }
  return out.Take();
}

// What one drawable is made of.
struct Drawable {
  // A quad stands upright and faces -z, the ground lies flat and faces +y, and a box is a cube
  // whose six faces share the same coordinates.
  enum class Shape { Quad, Ground, Box } m_Shape;
  GfxV3d m_Centre;
  float m_fHalfX;
  // Half the height of a quad, but half the depth along z for the ground. A box ignores it and
  // uses m_fHalfX for its three dimensions.
  float m_fHalfY;
  float m_fUVScaleU;  // texture coordinates run 0..scale
  float m_fUVScaleV;
  const char* m_pTexture;
  // Goes together with kMaterialUVTransform in m_u32MaterialFlags: this one shapes the atomic's
  // stream, the flag shapes the material record.
  bool m_bUVTransform;
  std::uint32_t m_u32RenderFlags;
  std::uint32_t m_u32Colour;
  kwn::Bytes m_MaterialTail;  // the material record after the head
  std::uint32_t m_u32MaterialFlags;
  bool m_bLit = false;  // lit by the light set at its centre (set when the level has lights)
};

// Unlit with white prelit colours: the texture shows as it is, tinted by
// the geometry's colour. Lit: no prelit colours, the light set's ambient and
// directional lights shade the texture instead.
constexpr std::uint32_t kDrawableGeometryFlags = kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                                 kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour;
// Lit geometries give up the prelit colours, so code that fills vertices must not touch that array
// for them.
constexpr std::uint32_t kLitGeometryFlags = (kDrawableGeometryFlags & ~kGfxGeometryPrelit) | kGfxGeometryLight;

// Faces of quads: each its normal, two axes spanning it and half sizes.
struct Face {
  // The normal has to equal m_B x m_A, since the triangles are wound from the axes alone. For the
  // upright quad, y x x gives -z.
  GfxV3d m_Normal;
  GfxV3d m_A;
  GfxV3d m_B;
  GfxV3d m_Centre;
  float m_fHalfA;
  float m_fHalfB;
};

// Builds a geometry with four vertices and two triangles per face. Vertices are not shared between
// faces, so each face keeps a flat normal and the full texture range; a box thus has 24 vertices
// and 12 triangles. The result is returned before its bounding sphere is computed and before it is
// unlocked, which AtomicChunk does.
GfxGeometry* FacesGeometry(GfxMaterial* material, const std::vector<Face>& faces, float uScale, float vScale,
                           bool lit) {
  const std::int32_t count = static_cast<std::int32_t>(faces.size());
  GfxGeometry* g = GfxGeometryCreate(4 * count, 2 * count, lit ? kLitGeometryFlags : kDrawableGeometryFlags);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (std::int32_t f = 0; f < count; ++f) {
    const Face& face = faces[static_cast<std::size_t>(f)];
    for (int c = 0; c < 4; ++c) {
      const std::int32_t v = 4 * f + c;
      const float s = corners[c][0] * face.m_fHalfA, t = corners[c][1] * face.m_fHalfB;
      target->m_pVerts[v] = GfxV3d{face.m_Centre.x + s * face.m_A.x + t * face.m_B.x,
                                   face.m_Centre.y + s * face.m_A.y + t * face.m_B.y,
                                   face.m_Centre.z + s * face.m_A.z + t * face.m_B.z};
      target->m_pNormals[v] = face.m_Normal;
      if (!lit) g->m_pPreLitColours[v] = GfxRGBA{255, 255, 255, 255};
      // The camera's +x is screen left: u runs from screen left to right.
      g->m_pTexCoords[0][v] = GfxTexCoords{(1 - corners[c][0]) * 0.5f * uScale, (1 - corners[c][1]) * 0.5f * vScale};
    }
    // The corners are taken as 0, 2, 1 and then 0, 3, 2, so that both triangles turn the way the
    // face's normal points. Swapping two of them would turn the triangle's front to the other
    // side.
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f], static_cast<std::uint16_t>(4 * f),
                                   static_cast<std::uint16_t>(4 * f + 2), static_cast<std::uint16_t>(4 * f + 1));
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f + 1], static_cast<std::uint16_t>(4 * f),
                                   static_cast<std::uint16_t>(4 * f + 3), static_cast<std::uint16_t>(4 * f + 2));
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f + 1], material);
  }
  return g;
}

GfxGeometry* DrawableGeometry(GfxMaterial* material, const Drawable& d) {
  const GfxV3d& p = d.m_Centre;
  if (d.m_Shape == Drawable::Shape::Ground)
    return FacesGeometry(material, {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, p, d.m_fHalfX, d.m_fHalfY}}, d.m_fUVScaleU,
                         d.m_fUVScaleV, d.m_bLit);
  if (d.m_Shape == Drawable::Shape::Quad)
    return FacesGeometry(material, {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, p, d.m_fHalfX, d.m_fHalfY}}, d.m_fUVScaleU,
                         d.m_fUVScaleV, d.m_bLit);
  // A box: six faces wound outwards.
  const float h = d.m_fHalfX;
  // Each row is a normal and its two axes, and keeps the rule that the normal is the second axis
  // crossed with the first. Some axes are negative for that reason.
  const GfxV3d faces[6][3] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  std::vector<Face> list;
  // Each face is moved out from the centre along its normal by half the edge: a box at z 5.5 with
  // half size 0.4 has its front face at z 5.1.
  for (const auto& f : faces)
    list.push_back({f[0], f[1], f[2], {p.x + h * f[0].x, p.y + h * f[0].y, p.z + h * f[0].z}, h, h});
  return FacesGeometry(material, list, d.m_fUVScaleU, d.m_fUVScaleV, d.m_bLit);
}

// The atomic chunk (0x14) of one drawable: its geometry, one material
// naming its texture.
kwn::Bytes AtomicChunk(const Drawable& d) {
  GfxMaterial* material = GfxMaterialCreate();
  GfxTexture* texture = GfxTextureCreate(nullptr);
  if (material == nullptr || texture == nullptr) return {};
  // Only the picture's name goes with the material; the pixels are in the level's texture
  // dictionary, so the name must match an entry there.
  GfxTextureSetName(texture, d.m_pTexture);
  GfxMaterialSetTexture(material, texture);
  GfxTextureRelease(texture);
  bool ok = !d.m_bUVTransform || GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform) != nullptr;
  GfxGeometry* geometry = DrawableGeometry(material, d);
  // The local hold on the material is dropped only here, after the triangles have been given it,
  // and on the failure path too.
  GfxMaterialDestroy(material);
  ok = ok && geometry != nullptr;
  if (ok) {
    // The sphere is computed from the finished vertices before the unlock ends the editing of the
    // geometry.
    GfxMorphTargetCalcBoundingSphere(GfxGeometryGetMorphTarget(geometry, 0));
    ok = GfxGeometryUnlock(geometry) != nullptr;
  }
  GfxAtomic* atomic = ok ? GfxAtomicCreate() : nullptr;
  kwn::Bytes chunk;
  if (atomic != nullptr) {
    GfxAtomicSetGeometry(atomic, geometry, 0);
    // The texture-coordinate transform is drawn by the material-effects pipeline.
    if (d.m_bUVTransform) GfxMaterialEffectsAtomicEnable(atomic, 1);
    chunk = WriteChunk([atomic](GfxStream* stream) { return GfxAtomicStreamWriteSingle(atomic, stream) != nullptr; });
    GfxAtomicDestroy(atomic);
  }
  // Reached on success and on failure alike; the atomic that uses the geometry has been destroyed
  // by then.
  if (geometry != nullptr) GfxGeometryDestroy(geometry);
  return chunk;
}

KwnObjectRef GeometryRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilyGeometry, kDrawableGeometryClass, index); }

// Wraps an atomic chunk in the level's geometry record. `next` links the drawables of one sector
// into a chain and is null at its end. The field order is the format: AddStreamDrawable writes the
// same sequence by hand, so the two have to change together.
kwn::Bytes GeometryRecord(const Drawable& d, KwnObjectRef next, KwnObjectRef material, const kwn::Bytes& atomic) {
  kwn::KwnBytes out;
  // Renderable head: no parent, the light set at the centre when lit.
  const GfxV3d& c = d.m_Centre;
  // The light set is looked up by the drawable's centre, so a lit drawable must stand exactly
  // where a set is expected for it.
  out.NullRef().Ref(d.m_bLit ? LightSetRefAt(c.x, c.y, c.z) : kKwnNullRef).U32(d.m_u32RenderFlags);
  out.Ref(next).Ref(material).NullRef().U32(d.m_u32Colour);
  out.U8(1).Append(atomic);
  out.U8(1);  // drawn with the scene's fog
  return out.Take();
}

// The material points back at its geometry, and the geometry at its material. The tail lies
// between the flags and the closing number, so its length has to suit the flags.
kwn::Bytes MaterialRecord(const Drawable& d, KwnObjectRef geometry) {
  kwn::KwnBytes out;
  out.Ref(geometry).U32(d.m_u32MaterialFlags).Append(d.m_MaterialTail).F32(50.0f);
  return out.Take();
}

kwn::Bytes PlainTail() { return {}; }

// Kind 5, set 0 a flip-book of 4 x 2 frames in 2 seconds, not scrolled.
kwn::Bytes FlipBookTail() {
  // Four columns and two rows match the sign's sheet; eight frames in 2 seconds show each for a
  // quarter of a second.
  kwn::KwnBytes out;
  out.F32(0.0f).F32(0.0f).U16(4).U16(2).F32(2.0f).F32(1.0f);
  return out.Take();
}

// Kind 5, set 0 a scroll along U in 4 steps, resting half a second at each.
kwn::Bytes ScrollTail() {
  // The two counts are single bytes here and 16-bit numbers in the flip-book, so this tail is 18
  // bytes against 20 and the two cannot be exchanged.
  kwn::KwnBytes out;
  out.F32(0.5f).F32(0.0f).U8(4).U8(0).F32(0.5f).F32(0.0f);
  return out.Take();
}

// The quad 2 units in front of the camera showing the level's localised
// picture: the level's first geometry, held by its own node under the scene
// root (AddSampleQuad), not in a sector's chain.
Drawable QuadDrawable() {
  // Also used by AddSampleQuad, so both writers describe the same quad as geometry 0 and material
  // 0.
  return {Drawable::Shape::Quad, {0.0f, 0.0f, 2.0f}, 0.5f, 0.5f, 1.0f, 1.0f, kLocalisedPictureName, false,
          kOpaquePass, 0xFFFFFFFF, PlainTail(), 0};
}

// Sector 0's drawables, the quad first.
std::vector<Drawable> SectorZeroDrawables() {
  // The two animated kinds differ only in the bits from 12 up: 0x2128 for the flip-book and
  // 0x28128 for the scroll. Each is paired below with the tail of the same name.
  const std::uint32_t flipBook = kMaterialUVTransform | kMaterialAnimated | (2u << 12);
  const std::uint32_t scroll = kMaterialUVTransform | kMaterialAnimated | ((0x8u | 0x20u) << 12);
  using S = Drawable::Shape;
  // The position in this list is the index of both the geometry and its material. The quad must
  // stay first, since other code counts on index 0; with seven entries the extra drawables start
  // at index 7, and that start follows the list's size.
  return {
      QuadDrawable(),
      {S::Ground, {0.0f, -2.8f, 5.5f}, 4.0f, 3.0f, 4.0f, 3.0f, kGroundTextureName, false, kOpaquePass, 0xFFFFFFFF,
       PlainTail(), 0},
      {S::Box, {-2.6f, 1.3f, 5.5f}, 0.4f, 0.4f, 1.0f, 1.0f, "fence", false, kAlphaTestPass, 0xFFFFFFFF, PlainTail(),
       kMaterialAlphaTest},
      {S::Box, {-3.4f, 0.1f, 6.0f}, 0.5f, 0.5f, 1.0f, 1.0f, "fence", false, kAlphaTestPass, 0xFFFFFFFF, PlainTail(),
       kMaterialAlphaTest},
      {S::Quad, {-1.3f, 1.0f, 3.5f}, 0.6f, 0.45f, 1.0f, 1.0f, kSampleTextureName, false, kTranslucentPass, 0x80FFC0C0,
       PlainTail(), 0},
      {S::Quad, {0.0f, 1.7f, 4.0f}, 0.35f, 0.35f, 0.25f, 0.5f, "sign", true, kOpaquePass, 0xFFFFFFFF, FlipBookTail(),
       flipBook},
      {S::Quad, {-3.0f, -1.4f, 5.0f}, 0.5f, 0.5f, 1.0f, 1.0f, kSampleTextureName, true, kOpaquePass, 0xFFFFFFFF,
       ScrollTail(), scroll},
  };
}

// Its picture, "tile1", is only in sector 1's own dictionary, which WriteAll writes beside it.
Drawable SectorOneDrawable() {
  return {Drawable::Shape::Box, {-0.9f, -1.1f, 3.2f}, 0.3f, 0.3f, 1.0f, 1.0f, "tile1", false, kOpaquePass,
          0xFFFFFFFF, PlainTail(), 0};
}

// Replaces the level's texture, geometry and material entries with sector 0's drawables and the
// caller's extras, and adds sector 1's box when asked. It needs a started engine. The light sets
// must already be in the level, because they decide whether the drawables are written lit.
bool WriteAll(kwn::LevelFile& level, bool sectorOne, const LevelDrawables& extra) {
  const kwn::Bytes sample = SampleTextureDictionaryRecord();
  // The five bytes are the list's kind and count, stripped below so that the entry can join a list
  // with a count of its own.
  if (sample.size() < 5) return false;
  // The level's list: the sample picture's entry, then this sample's pictures.
  const kwn::Bytes sampleEntry(sample.begin() + 5, sample.end());
  std::vector<Picture> pictures = {{kGroundTextureName, kAddressWrap, 64, 64, GroundPixel},
                                   {"fence", kAddressWrap, 32, 32, FencePixel},
                                   {"sign", kAddressClamp, 64, 32, SignPixel}};
  // The material-effect cubes' pictures (effects.h).
  for (int i = 0; i < kEffectsPictureCount; ++i)
    pictures.push_back({kEffectsPictureNames[i], kAddressWrap, kEffectsPictureSize, kEffectsPictureSize,
                        [i](int x, int y, std::uint8_t* rgba) { EffectsPicturePixel(i, x, y, rgba); }});
  std::vector<kwn::Bytes> entries = {sampleEntry};
  entries.insert(entries.end(), extra.m_Pictures.begin(), extra.m_Pictures.end());
  const kwn::Bytes zeroTextures = OwnList(pictures, entries);
  if (zeroTextures.empty()) return false;

  // With the level's light sets, the sector's drawables are lit by them.
  std::vector<Drawable> drawables = SectorZeroDrawables();
  const bool lit = LevelHasLights(level);
  for (Drawable& drawable : drawables) drawable.m_bLit = lit;
  const std::uint32_t count = static_cast<std::uint32_t>(drawables.size());
  std::vector<kwn::Bytes> geometries, materials;
  for (std::uint32_t i = 0; i < count; ++i) {
    const kwn::Bytes atomic = AtomicChunk(drawables[i]);
    if (atomic.empty()) return false;
    // The quad, index 0, hangs under its own node and stays out of the chain. The others link 1 to
    // 2 and so on up to 6, whose next is null.
    const KwnObjectRef next = i > 0 && i + 1 < count ? GeometryRef(i + 1) : kKwnNullRef;
    geometries.push_back(
        GeometryRecord(drawables[i], next, MakeKwnObjectRef(kFamilyLogic, kMaterialClass, i), atomic));
    materials.push_back(MaterialRecord(drawables[i], GeometryRef(i)));
  }
  // The other writers' drawables follow sector 0's in the level's lists.
  geometries.insert(geometries.end(), extra.m_Geometries.begin(), extra.m_Geometries.end());
  // Appended after sector 0's in the caller's order, which is what SampleExtraGeometryRef and
  // SampleExtraMaterialRef count on.
  materials.insert(materials.end(), extra.m_Materials.begin(), extra.m_Materials.end());
  const std::uint32_t levelGeometries = static_cast<std::uint32_t>(geometries.size());
  const std::uint32_t levelMaterials = static_cast<std::uint32_t>(materials.size());
  // The first number given to Created below includes sector 1's instance, while the second counts
  // the level's own.
  const std::uint32_t more = sectorOne ? 1 : 0;
  kwn::ClassEntry& textureEntry = level.Class(kFamilyDictionary, kTextureDictionaryFamilyClass);
  textureEntry = kwn::Created(sectorOne ? 2 : 1, 1, {zeroTextures});
  kwn::ClassEntry& geometryEntry = level.Class(kFamilyGeometry, kDrawableGeometryClass);
  geometryEntry = kwn::Created(static_cast<std::uint16_t>(levelGeometries + more),
                               static_cast<std::uint16_t>(levelGeometries), geometries);
  kwn::ClassEntry& materialEntry = level.Class(kFamilyLogic, kMaterialClass);
  materialEntry = kwn::Created(static_cast<std::uint16_t>(levelMaterials + more),
                               static_cast<std::uint16_t>(levelMaterials), materials);
  if (!sectorOne) return true;

  const kwn::Bytes oneTextures = OwnList({{"tile1", kAddressWrap, 32, 32, TilePixel}});
  // Sector 1's box is lit by the set at its centre too: the level's sets
  // (sector 0) hold in every sector.
  Drawable box = SectorOneDrawable();
  box.m_bLit = lit;
  const kwn::Bytes atomic = AtomicChunk(box);
  if (oneTextures.empty() || atomic.empty()) return false;
  textureEntry.m_u16SectorInstances = 1;
  textureEntry.m_u16SectorStart = 1;
  textureEntry.m_SectorData = {oneTextures};
  geometryEntry.m_u16SectorInstances = 1;
  // Sector 1's instances carry on the level's numbering. Without extras its box is geometry 7 and
  // material 7; with three extras both are 10.
  geometryEntry.m_u16SectorStart = static_cast<std::uint16_t>(levelGeometries);
  geometryEntry.m_SectorData = {GeometryRecord(
      box, kKwnNullRef, MakeKwnObjectRef(kFamilyLogic, kMaterialClass, levelMaterials), atomic)};
  materialEntry.m_u16SectorInstances = 1;
  materialEntry.m_u16SectorStart = static_cast<std::uint16_t>(levelMaterials);
  materialEntry.m_SectorData = {MaterialRecord(box, GeometryRef(levelGeometries))};
  // Sector 1's root names its geometry where the extra drawables moved it.
  kwn::ClassEntry& roots = level.Class(kFamilySceneNode, kSectorRootClass);
  // Without extras the box keeps the index SampleFirstGeometryRef gives, so a root made with that
  // stays right and is left alone.
  if (!extra.m_Geometries.empty() && !roots.m_SectorData.empty())
    roots.m_SectorData[0] = SectorRootRecord(1, GeometryRef(levelGeometries));
  return true;
}

// Takes the engine down one stage at a time from whatever stage it reached. The tests run from the
// highest state to the lowest, so a started engine passes through all three and one that failed to
// open is only terminated.
void UnwindGeometriesEngine() {
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

}  // namespace

// Turns an index into LevelDrawables, as returned by AddStreamDrawable, into the level's geometry
// index: extra 2 becomes 7 + 2 = 9.
KwnObjectRef SampleExtraGeometryRef(std::uint32_t index) {
  return GeometryRef(static_cast<std::uint32_t>(SectorZeroDrawables().size()) + index);
}

KwnObjectRef SampleExtraMaterialRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilyLogic, kMaterialClass, static_cast<std::uint32_t>(SectorZeroDrawables().size()) + index);
}

// Adds a drawable from a ready atomic stream, with a plain material of no flags and no tail. Both
// indices are read before the pushes, because the two records name each other. The drawable is
// linked to no next one, so the caller has to reference it through SampleExtraGeometryRef and the
// returned index.
std::uint32_t AddStreamDrawable(LevelDrawables* drawables, std::uint32_t pass, const kwn::Bytes& stream) {
  const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  kwn::KwnBytes box;
  box.NullRef().NullRef().U32(pass);  // no parent, unlit
  box.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
  box.U8(1).Append(stream).U8(1);
  drawables->m_Geometries.push_back(box.Take());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
  return geometry;
}

// Sector 0's chain starts at 1, after the quad. The answer for another sector holds while there
// are no extra drawables; with extras WriteAll rewrites sector 1's root.
KwnObjectRef SampleFirstGeometryRef(std::uint32_t sector) {
  return GeometryRef(sector == 0 ? 1 : static_cast<std::uint32_t>(SectorZeroDrawables().size()));
}

KwnObjectRef SampleQuadNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kQuadNodeClass, 0); }

// Writes the picture's quad with its material and scene node. An engine that is already started is
// used as it is and left running, and one that is down is brought up for the writing alone. In the
// states between, nothing is written and the result is false.
bool AddSampleQuad(kwn::LevelFile& level) {
  const Drawable quad = QuadDrawable();
  kwn::Bytes atomic;
  if (GfxEngineGetState() == kGfxEngineStateStarted) {
    atomic = AtomicChunk(quad);
  } else if (GfxEngineGetState() == kGfxEngineStateNone) {
    const GfxDeviceDriver* previous = GfxEngineGetActiveDeviceDriver();
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    // The chain stops at the first step that fails, and the unwinding then undoes only the stages
    // reached. The plugins are attached between the initialisation and the opening.
    if (GfxEngineInit(nullptr, 0, 0) && GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() &&
        GfxEngineOpen(&window) && GfxEngineStart())
      atomic = AtomicChunk(quad);
    UnwindGeometriesEngine();
    GfxEngineSetDeviceDriver(previous);
  }
  if (atomic.empty()) {
    std::fprintf(stderr, "samplegame: the picture's quad could not be written\n");
    return false;
  }
  // AddSampleGeometries, when it runs, writes the same records with the rest.
  kwn::ClassEntry& geometries = level.Class(kFamilyGeometry, kDrawableGeometryClass);
  // Only fills an empty entry, so records already written by AddSampleGeometries stay. In the
  // other order that function replaces these, and the quad is index 0 either way.
  if (geometries.m_u16Instances == 0)
    geometries = kwn::Created(1, 1, {GeometryRecord(quad, kKwnNullRef, MakeKwnObjectRef(kFamilyLogic, kMaterialClass, 0),
                                                    atomic)});
  kwn::ClassEntry& materials = level.Class(kFamilyLogic, kMaterialClass);
  if (materials.m_u16Instances == 0) materials = kwn::Created(1, 1, {MaterialRecord(quad, GeometryRef(0))});
  // The reference handed back becomes the new node's next sibling, so this has to run before the
  // node's record is put together.
  const KwnObjectRef next = AddSceneRootChild(level, SampleQuadNodeRef());
  kwn::KwnBytes node;
  // An identity matrix, three axes and a zero position, each followed by a zero word. The quad
  // therefore stands where its geometry's centre puts it.
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  node.Ref(SceneRootRef()).U32(0).U8(255).Ref(next).NullRef();  // parent, flags, bone, next sibling, first child
  node.Ref(GeometryRef(0)).F32(1.0f);                             // renderables, culling distance
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kQuadNodeClass);
  if (nodes.m_u16Instances == 0) nodes = kwn::Created(1, 1, {node.Take()});
  return true;
}

// Writes the full set of drawables, with the same handling of the engine as AddSampleQuad. A null
// `extra` is replaced by empty lists, so WriteAll needs no special case.
bool AddSampleGeometries(kwn::LevelFile& level, bool sectorOne, const LevelDrawables* extra) {
  const LevelDrawables none;
  if (extra == nullptr) extra = &none;
  bool ok = false;
  if (GfxEngineGetState() == kGfxEngineStateStarted) {
    ok = WriteAll(level, sectorOne, *extra);
  } else if (GfxEngineGetState() == kGfxEngineStateNone) {
    const GfxDeviceDriver* previous = GfxEngineGetActiveDeviceDriver();
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    if (GfxEngineInit(nullptr, 0, 0) && GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() &&
        GfxEngineOpen(&window) && GfxEngineStart())
      ok = WriteAll(level, sectorOne, *extra);
    UnwindGeometriesEngine();
    // The driver that was active before is put back whether the writing worked or not.
    GfxEngineSetDeviceDriver(previous);
  }
  if (!ok) std::fprintf(stderr, "samplegame: the level's geometries could not be written\n");
  return ok;
}

// Builds a quad visible from both sides and hands it to the caller, or null on failure. The
// corners must follow one another round the edge. Corners 0 and 1 get v = firstV and corners 2 and
// 3 get 1 - firstV, so passing 1 instead of 0 turns the picture upside down.
GfxGeometry* TwoSidedQuadGeometry(GfxMaterial* material, const GfxV3d (&corners)[4], const GfxRGBA& colour,
                                  float firstV) {
  GfxGeometry* g = GfxGeometryCreate(4, 4, kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                               kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int v = 0; v < 4; ++v) {
    target->m_pVerts[v] = corners[v];
    g->m_pPreLitColours[v] = colour;
    g->m_pTexCoords[0][v] = GfxTexCoords{v == 1 || v == 2 ? 1.0f : 0.0f, v >= 2 ? 1.0f - firstV : firstV};
  }
  // The same two halves wound one way and then the other: 0, 1, 2 has its reverse in 0, 2, 1. With
  // no normals in the geometry, both sides can share the four vertices.
  const std::uint16_t triangles[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
  for (int t = 0; t < 4; ++t) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], triangles[t][0], triangles[t][1], triangles[t][2]);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  // A geometry that cannot be unlocked is destroyed here, so the caller has nothing to free when
  // it gets null.
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

}  // namespace sample
