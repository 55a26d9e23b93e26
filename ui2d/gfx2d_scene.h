#pragma once
// 2D objects and scenes: a tree of objects drawn in depth order (nested
// scenes, baked shapes, pick regions and text strings), each with a local
// matrix, a depth, a visibility bit and a colour transform (multiply, then
// offset) combined down the tree. Scenes are read from the scene chunk inside
// a flash clip; animation then changes only matrices, depths, visibility and
// colours.

#include <cstdint>

#include "gfx/core/math_types.h"

struct Gfx2dBrush;
struct Gfx2dFontDictionaryEntry;
struct Gfx2dPath;
struct Gfx2dShape;
struct GfxAtomic;
struct GfxFrame;
struct GfxStream;

inline constexpr std::uint32_t kGfx2dChunkScene = 0x1A5;

enum Gfx2dObjectType : std::uint32_t {
  kGfx2dObjectNone = 0,
  kGfx2dObjectScene = 1,
  kGfx2dObjectShape = 2,
  kGfx2dObjectPickRegion = 3,
  kGfx2dObjectString = 4,
};

inline constexpr std::uint32_t kGfx2dObjectEditable = 0x1;       // scene children held as pointers
inline constexpr std::uint32_t kGfx2dObjectMatrixChanged = 0x2;  // the local matrix changed
inline constexpr std::uint32_t kGfx2dObjectVisible = 0x4;
inline constexpr std::uint32_t kGfx2dObjectColourChanged = 0x8;
inline constexpr std::uint32_t kGfx2dObjectNoFont = 0x1000000;
inline constexpr std::int32_t kGfx2dObjectNewDepth = 666;
// Scenes nested deeper than this fail their read.
inline constexpr std::int32_t kGfx2dSceneMaxNesting = 64;
inline constexpr float kGfx2dStringWrapWidth = 200.0f;

struct Gfx2dObject;

struct Gfx2dDrawEntry {
  Gfx2dObject* m_pObject;
  std::int32_t m_i32Depth;
};

struct Gfx2dSceneData {
  void* m_pChildren;  // editable: Gfx2dObject* entries; else Gfx2dObject records
  std::int32_t m_i32NumChildren;
  Gfx2dDrawEntry* m_pDrawOrder;
  std::uint32_t m_u32Resort;
};

struct Gfx2dShapeData {
  Gfx2dShape* m_pShape;          // one reference
  std::uint32_t* m_pSavedColours;  // 0xAARRGGBB, one per material of the geometry
  std::int32_t m_i32NumColours;
  GfxAtomic* m_pAtomic;  // on its own frame
};

struct Gfx2dPickData {
  Gfx2dPath* m_pPath;
  GfxMatrix m_Inverse;  // of the cached transform
};

struct Gfx2dStringData {
  char16_t* m_pText;  // owned, zero-terminated
  Gfx2dBrush* m_pBrush;
  std::int32_t m_i32Capacity;  // bytes, the terminator included
  float m_fHeight;
  Gfx2dFontDictionaryEntry* m_pFont;
  std::int32_t m_i32Justification;
  float m_fWrapWidth;
};

struct Gfx2dObject {
  std::uint32_t m_u32Type;
  std::int32_t m_i32Depth;
  std::uint32_t m_u32Flags;
  GfxMatrix m_Local;
  GfxMatrix m_Cached;
  float m_afMultiply[4];
  float m_afOffset[4];  // 0..255 units
  union {
    Gfx2dSceneData m_Scene;
    Gfx2dShapeData m_Shape;
    Gfx2dPickData m_Pick;
    Gfx2dStringData m_String;
  };
};

Gfx2dObject* Gfx2dObjectAlloc();
void Gfx2dObjectFree(Gfx2dObject* object);
void Gfx2dObjectInit(Gfx2dObject* object, std::uint32_t type);
bool Gfx2dObjectDestroyData(Gfx2dObject* object);
bool Gfx2dSceneDestroy(Gfx2dObject* scene);

void Gfx2dObjectSetVisible(Gfx2dObject* object, std::uint32_t visible);
bool Gfx2dObjectIsVisible(const Gfx2dObject* object);
void Gfx2dObjectSetMatrix(Gfx2dObject* object, const GfxMatrix* matrix);
void Gfx2dObjectSetIdentity(Gfx2dObject* object);
void Gfx2dObjectScale(Gfx2dObject* object, float x, float y);
void Gfx2dObjectTranslate(Gfx2dObject* object, float x, float y);
void Gfx2dObjectMarkChanged(Gfx2dObject* object);
const GfxMatrix* Gfx2dObjectGetTransform(const Gfx2dObject* object);
void Gfx2dObjectSetDepth(Gfx2dObject* object, std::int32_t depth);
void Gfx2dObjectSetColourMultiply(Gfx2dObject* object, const float* rgba);
const float* Gfx2dObjectGetColourMultiply(const Gfx2dObject* object);
// Given in 0..1 units, stored x 255.
void Gfx2dObjectSetColourOffset(Gfx2dObject* object, const float* rgba);
// / 255, in a shared record that the next call overwrites.
const float* Gfx2dObjectGetColourOffset(const Gfx2dObject* object);
bool Gfx2dObjectIsScene(const Gfx2dObject* object);
bool Gfx2dObjectIsShape(const Gfx2dObject* object);
bool Gfx2dObjectIsString(const Gfx2dObject* object);

const char16_t* Gfx2dStringGetText(const Gfx2dObject* object);
// Copies the text with its terminator; false when out of memory.
bool Gfx2dStringSetText(Gfx2dObject* object, const char16_t* text);
// Null (no font, bit 24 set) when the name is not in the font dictionary.
Gfx2dObject* Gfx2dStringSetFont(Gfx2dObject* object, const char* name);

Gfx2dObject* Gfx2dSceneGetChild(Gfx2dObject* scene, std::int32_t index);
using Gfx2dChildFunction = void (*)(Gfx2dObject* child, Gfx2dObject* scene, void* data);
void Gfx2dSceneForEachChild(Gfx2dObject* scene, Gfx2dChildFunction function, void* data);
void Gfx2dSceneCompact(Gfx2dObject* scene);
void Gfx2dSceneMarkResort(Gfx2dObject* scene);
void Gfx2dSceneRender(Gfx2dObject* scene);
void Gfx2dSceneUpdateTransforms(Gfx2dObject* scene);
// multiply: the parent's factors; offset: the parent's offset in 0..1 units.
void Gfx2dObjectRender(Gfx2dObject* object, const float* multiply, const float* offset);
// Draws a shape object (see the shape module).
void Gfx2dShapeRender(Gfx2dObject* object, const float* multiply, const float* offset);

Gfx2dObject* Gfx2dSceneStreamRead(GfxStream* stream);
bool Gfx2dObjectStreamReadHeader(Gfx2dObject* object, GfxStream* stream);
// shapes: the outermost scene's shape table (count entries).
bool Gfx2dObjectStreamReadData(Gfx2dObject* object, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count);
