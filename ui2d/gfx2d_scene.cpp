/*
 * Loads, changes and draws a tree of 2D objects: scenes, shapes, pick regions and strings. Reading
 * fills a scene with separately allocated child records, then packs them into one block with a
 * depth-sorted draw order. Drawing walks that order from the root down, handing on a colour
 * multiply and offset and keeping the current transform on a shared stack, where each push needs
 * its pop. An object's cached transform is rebuilt only when its changed flag is set, and a
 * rebuilt scene sets that flag on its children.
 */
#include "ui2d/gfx2d_scene.h"

#include <cstring>
#include <new>

#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_shape.h"
#include "ui2d/detail/math2d.h"

namespace {

constexpr float kNoMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kNoOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Pushes the object's transform: its local matrix concatenated when it
// changed (refreshing the cached transform), else the cached transform.
// Answers whether the transform was recomputed.
bool PushTransform(Gfx2dObject* object) {
  if ((object->m_u32Flags & kGfx2dObjectMatrixChanged) == 0) {
    // The cached transform already includes the parents', so it is set and not concatenated, which
    // would apply them twice.
    Gfx2dTransformPushSet(&object->m_Cached);
    return false;
  }
  Gfx2dTransformPushConcat(&object->m_Local);
  object->m_Cached = *Gfx2dTransformGet();
  object->m_u32Flags &= ~kGfx2dObjectMatrixChanged;
  if (object->m_u32Type == kGfx2dObjectPickRegion) GfxMatrixInvert(&object->m_Pick.m_Inverse, &object->m_Cached);
  return true;
}

// The editable flag tells two layouts of m_pChildren apart: an array of pointers to single records
// while it is set, one block of records otherwise. Flag and array have to change together, or the
// cast misreads memory. Callers keep the index below m_i32NumChildren.
Gfx2dObject* ChildAt(const Gfx2dObject* scene, std::int32_t index) {
  if ((scene->m_u32Flags & kGfx2dObjectEditable) != 0) return static_cast<Gfx2dObject**>(scene->m_Scene.m_pChildren)[index];
  return &static_cast<Gfx2dObject*>(scene->m_Scene.m_pChildren)[index];
}

// Children cache transforms that include this scene's, so a new one makes theirs stale. One level
// is enough: a child scene marks its own children when it is pushed in turn.
void ChildrenChanged(Gfx2dObject* scene) {
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren; ++i) {
    Gfx2dObject* child = ChildAt(scene, i);
    if (child != nullptr) child->m_u32Flags |= kGfx2dObjectMatrixChanged;
  }
}

// Exchange sort, lowest depth first, so higher depths are drawn later and on top. Depths are
// copied afresh, as the entries hold those of the last sort. Equal depths may change places: 2a,
// 2b, 1 becomes 1, 2b, 2a.
void Sort(Gfx2dObject* scene) {
  Gfx2dDrawEntry* order = scene->m_Scene.m_pDrawOrder;
  const std::int32_t n = scene->m_Scene.m_i32NumChildren;
  for (std::int32_t i = 0; i < n; ++i) order[i].m_i32Depth = order[i].m_pObject->m_i32Depth;
  for (std::int32_t i = 0; i + 1 < n; ++i)
    for (std::int32_t j = i + 1; j < n; ++j)
      if (order[j].m_i32Depth < order[i].m_i32Depth) {
        const Gfx2dDrawEntry swap = order[i];
        order[i] = order[j];
        order[j] = swap;
      }
  scene->m_Scene.m_u32Resort = 0;
}

// Entries point at child records, so the order must be rebuilt whenever those move. An empty scene
// succeeds with a null order; a failed allocation also leaves it null, and RenderScene then draws
// no children.
bool BuildDrawOrder(Gfx2dObject* scene) {
  delete[] scene->m_Scene.m_pDrawOrder;
  scene->m_Scene.m_pDrawOrder = nullptr;
  const std::int32_t n = scene->m_Scene.m_i32NumChildren;
  if (n == 0) return true;
  scene->m_Scene.m_pDrawOrder = new (std::nothrow) Gfx2dDrawEntry[n];
  if (scene->m_Scene.m_pDrawOrder == nullptr) return false;
  for (std::int32_t i = 0; i < n; ++i) scene->m_Scene.m_pDrawOrder[i] = {ChildAt(scene, i), 0};
  Sort(scene);
  return true;
}

void RenderScene(Gfx2dObject* scene, const float* multiply, const float* offset) {
  // Returning before the push keeps a hidden scene's changed flag set, so its subtree catches up
  // when it is next shown.
  if (!Gfx2dObjectIsVisible(scene)) return;
  if (PushTransform(scene)) ChildrenChanged(scene);
  if (scene->m_Scene.m_u32Resort != 0 && scene->m_Scene.m_pDrawOrder != nullptr) Sort(scene);
  float m[4], o[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = scene->m_afMultiply[i] * multiply[i];
    // Stored offsets are on a 0 to 255 scale, the offset handed down on 0 to 1. A stored 51 with
    // an inherited multiply of 0.5 and offset of 0.1 gives 51 x 0.5 / 255 + 0.1 = 0.2.
    o[i] = scene->m_afOffset[i] * multiply[i] / 255.0f + offset[i];
  }
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren && scene->m_Scene.m_pDrawOrder != nullptr; ++i)
    Gfx2dObjectRender(scene->m_Scene.m_pDrawOrder[i].m_pObject, m, o);
  Gfx2dTransformPop();
}

// Leaf colour transform: multiply m x M, offset o x M + O x 255.
void LeafColours(const Gfx2dObject* object, const float* multiply, const float* offset, float* m, float* o) {
  for (int i = 0; i < 4; ++i) {
    m[i] = object->m_afMultiply[i] * multiply[i];
    o[i] = object->m_afOffset[i] * multiply[i] + offset[i] * 255.0f;
  }
}

void RenderString(Gfx2dObject* object, const float* multiply, const float* offset) {
  Gfx2dStringData& s = object->m_String;
  if (!Gfx2dObjectIsVisible(object) || s.m_pFont == nullptr || s.m_pFont->m_pFont == nullptr || s.m_pBrush == nullptr)
    return;
  PushTransform(object);
  const char16_t* text = s.m_pText;
  const bool space = text != nullptr && text[0] == u' ' && text[1] == 0;
  if (text != nullptr && !space) {
    Gfx2dBrush* brush = s.m_pBrush;
    float saved[4][4];
    // The colour transform is written into the brush itself, so its colours are restored after
    // drawing; otherwise each draw would tint the last one's result.
    Gfx2dBrushSaveColours(brush, saved);
    float m[4], o[4];
    LeafColours(object, multiply, offset, m, o);
    Gfx2dBrushApplyColourTransform(brush, brush->m_afBottomLeft, brush->m_afBottomDiff, brush->m_afTopDiff,
                                   brush->m_afTopLeft, m, o);
    const float box[4] = {0.0f, 0.0f, s.m_fWrapWidth, s.m_fHeight};
    Gfx2dFontWrap(s.m_pFont->m_pFont, s.m_pText, s.m_fHeight, box, s.m_i32Justification, brush);
    Gfx2dBrushRestoreColours(brush, saved);
  }
  Gfx2dTransformPop();
}

// Walks the tree as drawing does but ignores visibility, so hidden objects get current transforms
// too. Children are visited while this object's transform is still on the stack, since theirs
// build on it.
void UpdateTransforms(Gfx2dObject* object) {
  const bool changed = PushTransform(object);
  if (object->m_u32Type == kGfx2dObjectScene) {
    if (changed) ChildrenChanged(object);
    for (std::int32_t i = 0; i < object->m_Scene.m_i32NumChildren; ++i) UpdateTransforms(ChildAt(object, i));
  }
  Gfx2dTransformPop();
}

bool ReadData(Gfx2dObject* object, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count, std::int32_t nesting);

// After kShort a scene skips the child and reads on; kBadType fails the whole scene.
enum class HeaderResult { kRead, kShort, kBadType };

// Takes three words and eight floats, 44 bytes, then a matrix chunk. The second word is the type,
// the third the depth; the first is not used. The object is initialised only once its type is
// accepted, so earlier failures leave it as it was passed in.
HeaderResult ReadHeader(Gfx2dObject* object, GfxStream* stream) {
  std::uint32_t words[3];
  float colours[8];
  for (std::uint32_t& w : words)
    if (!Gfx2dReadU32(stream, &w)) return HeaderResult::kShort;
  for (float& c : colours)
    if (!Gfx2dReadF32(stream, &c)) return HeaderResult::kShort;
  if (words[1] > kGfx2dObjectString) {
    PC_LOG(Warn, "ui2d", "scene: object type %u unknown", words[1]);
    return HeaderResult::kBadType;
  }
  Gfx2dObjectInit(object, words[1]);
  object->m_i32Depth = static_cast<std::int32_t>(words[2]);
  std::memcpy(object->m_afMultiply, colours, sizeof object->m_afMultiply);
  // Copied unscaled, so the stream holds offsets on the 0 to 255 scale, unlike the argument of
  // Gfx2dObjectSetColourOffset.
  std::memcpy(object->m_afOffset, colours + 4, sizeof object->m_afOffset);
  if (GfxStreamFindChunk(stream, kGfxChunkMatrix, nullptr, nullptr) == 0 ||
      GfxMatrixStreamRead(stream, &object->m_Local) == nullptr) {
    // With the type cleared, drawing or destroying the object touches no type-specific data.
    object->m_u32Type = kGfx2dObjectNone;
    return HeaderResult::kShort;
  }
  object->m_u32Flags = kGfx2dObjectMatrixChanged | kGfx2dObjectVisible;
  return HeaderResult::kRead;
}

// Fills the scene in editable form, then compacts it. A null shapes pointer marks the outermost
// scene, which reads the shape table and owns it during the call; nested scenes borrow it. On
// false the scene may hold some of its children, which Gfx2dObjectDestroyData frees.
bool ReadSceneData(Gfx2dObject* scene, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count,
                   std::int32_t nesting) {
  // Bounds a recursion whose depth the stream decides. The root is level 0, and a level equal to
  // the limit is still accepted.
  if (nesting > kGfx2dSceneMaxNesting) {
    PC_LOG(Warn, "ui2d", "scene: nested deeper than %d", kGfx2dSceneMaxNesting);
    return false;
  }
  std::uint32_t children = 0;
  if (!Gfx2dReadU32(stream, &children)) return false;
  Gfx2dShape** table = shapes;
  std::uint32_t tableSize = static_cast<std::uint32_t>(count);
  const bool outermost = shapes == nullptr;
  bool ok = true;
  if (outermost) {
    // Capping the count first keeps the product within 32 bits: 0xFFFFFF x 8 is 0x7FFFFF8. The
    // child count is capped alike for its factor of 44.
    if (!Gfx2dReadU32(stream, &tableSize) || tableSize > 0xFFFFFFu || !GfxStreamHolds(stream, tableSize * 8)) {
      PC_LOG(Warn, "ui2d", "scene: shape table larger than the chunk");
      return false;
    }
    // Allocated even for zero shapes, so that nested scenes get a non-null pointer and do not try
    // to read a table of their own.
    table = new (std::nothrow) Gfx2dShape*[tableSize == 0 ? 1 : tableSize]();
    if (table == nullptr) return false;
    for (std::uint32_t i = 0; i < tableSize && ok; ++i) ok = (table[i] = Gfx2dShapeStreamRead(stream)) != nullptr;
  }
  // A child record takes at least its 44-byte header.
  if (ok && (children > 0xFFFFFFu || !GfxStreamHolds(stream, children * 44))) {
    PC_LOG(Warn, "ui2d", "scene: %u children claimed, more than the chunk holds", children);
    ok = false;
  }
  if (ok) {
    auto** records = new (std::nothrow) Gfx2dObject*[children == 0 ? 1 : children]();
    ok = records != nullptr;
    if (ok) {
      scene->m_Scene.m_pChildren = records;
      scene->m_u32Flags |= kGfx2dObjectEditable;
    }
    for (std::uint32_t i = 0; i < children && ok; ++i) {
      Gfx2dObject* child = Gfx2dObjectAlloc();
      if (child == nullptr) {
        ok = false;
        break;
      }
      records[i] = child;
      // Counted before it is read, so that a child failing halfway is still reached when the scene
      // is destroyed.
      scene->m_Scene.m_i32NumChildren = static_cast<std::int32_t>(i + 1);
      const HeaderResult header = ReadHeader(child, stream);
      if (header == HeaderResult::kBadType) {
        ok = false;
        break;
      }
      if (header == HeaderResult::kShort) {
        Gfx2dObjectInit(child, kGfx2dObjectNone);  // skipped: draws nothing
        continue;
      }
      ok = ReadData(child, stream, table, static_cast<std::int32_t>(tableSize), nesting + 1);
    }
  }
  if (outermost && table != nullptr) {
    // Shape objects took their own references in ReadShapeData, so the shapes they use outlive the
    // table.
    for (std::uint32_t i = 0; i < tableSize; ++i) Gfx2dShapeRelease(table[i]);
    delete[] table;
  }
  if (!ok) return false;
  Gfx2dSceneCompact(scene);
  return true;
}

// Shares a shape from the table and gives the object its own atomic and frame around the shape's
// geometry. Without geometry it still succeeds, and Gfx2dShapeRender draws the nodes directly.
// After a failure, what is already in m_Shape is left to Gfx2dObjectDestroyData.
bool ReadShapeData(Gfx2dObject* object, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count) {
  std::uint32_t index = 0;
  if (!Gfx2dReadU32(stream, &index)) return false;
  if (shapes == nullptr || index >= static_cast<std::uint32_t>(count) || shapes[index] == nullptr) {
    PC_LOG(Warn, "ui2d", "scene: shape index %u outside the table of %d", index, count);
    return false;
  }
  Gfx2dShapeData& data = object->m_Shape;
  data.m_pShape = Gfx2dShapeAddRef(shapes[index]);
  GfxGeometry* geometry = data.m_pShape->m_pGeometry;
  if (geometry == nullptr) return true;
  const std::int32_t materials = geometry->m_MatList.m_i32NumMaterials;
  data.m_pSavedColours = new (std::nothrow) std::uint32_t[materials == 0 ? 1 : materials];
  if (data.m_pSavedColours == nullptr) return false;
  data.m_i32NumColours = materials;
  for (std::int32_t i = 0; i < materials; ++i) {
    const GfxRGBA c = GfxMaterialListGet(&geometry->m_MatList, i)->m_Colour;
    // Drawing overwrites the material colours, so the originals are kept here, alpha in the top
    // byte. Alpha 255, red 16, green 32 and blue 48 pack to 0xFF102030.
    data.m_pSavedColours[i] = static_cast<std::uint32_t>(c.m_u8Alpha) << 24 | static_cast<std::uint32_t>(c.m_u8Red) << 16 |
                              static_cast<std::uint32_t>(c.m_u8Green) << 8 | c.m_u8Blue;
  }
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomic* atomic = frame != nullptr ? GfxAtomicCreate() : nullptr;
  if (atomic == nullptr) {
    if (frame != nullptr) GfxFrameDestroy(frame);
    return false;
  }
  if (const GfxMatrix* device = Gfx2dDeviceGetMatrix(); device != nullptr)
    GfxFrameTransform(frame, device, kGfxCombineReplace);
  GfxAtomicSetFrame(atomic, frame);
  GfxAtomicSetGeometry(atomic, geometry, 0);
  data.m_pAtomic = atomic;
  return true;
}

// Reads a length, a height, length + 1 bytes of text, a font name length, the name if that is not
// zero, and a brush chunk. Text and brush are stored in the object at once, so a later failure
// leaves them to Gfx2dObjectDestroyData.
bool ReadStringData(Gfx2dObject* object, GfxStream* stream) {
  Gfx2dStringData& s = object->m_String;
  s.m_i32Justification = 0;
  s.m_fWrapWidth = kGfx2dStringWrapWidth;
  std::uint32_t length = 0;
  if (!Gfx2dReadU32(stream, &length) || !Gfx2dReadF32(stream, &s.m_fHeight)) return false;
  // The upper limit keeps the additions below from wrapping and the capacity within a signed
  // 32-bit value.
  if (length >= 0x7FFFFFF0u || !GfxStreamHolds(stream, length + 1)) {
    PC_LOG(Warn, "ui2d", "scene: string of %u bytes, more than the chunk holds", length);
    return false;
  }
  const std::uint32_t bytes = length + 1;
  auto* raw = new (std::nothrow) std::uint8_t[bytes + 3]();
  if (raw == nullptr) return false;
  bool ok = GfxStreamRead(stream, raw, bytes) == bytes;
  if (ok) {
    // Two zero bytes follow the text; it ends at its first zero unit.
    const std::uint32_t units = (bytes + 2) / 2;
    // With a length of 4, bytes is 5 and units is (5 + 2) / 2 = 3, so the loop reads no further
    // than raw[5] of the 8 bytes allocated. The extra unit holds the terminator when no zero unit
    // is found.
    auto* text = new (std::nothrow) char16_t[units + 1]();
    ok = text != nullptr;
    if (ok) {
      std::uint32_t n = 0;
      while (n < units) {
        const char16_t unit = static_cast<char16_t>(raw[2 * n] | raw[2 * n + 1] << 8);
        if (unit == 0) break;
        text[n++] = unit;
      }
      text[n] = 0;
      s.m_pText = text;
      s.m_i32Capacity = static_cast<std::int32_t>((n + 1) * 2);
    }
  }
  delete[] raw;
  std::uint32_t nameLength = 0;
  ok = ok && Gfx2dReadU32(stream, &nameLength);
  char* name = nullptr;
  if (ok && nameLength > 0) {
    if (nameLength >= 0x7FFFFFF0u || !GfxStreamHolds(stream, nameLength + 1)) {
      PC_LOG(Warn, "ui2d", "scene: font name of %u bytes, more than the chunk holds", nameLength);
      return false;
    }
    // One zeroed byte more than is read, so the name is terminated even if its last byte is not
    // zero.
    name = new (std::nothrow) char[nameLength + 2]();
    ok = name != nullptr && GfxStreamRead(stream, name, nameLength + 1) == nameLength + 1;
  }
  std::uint32_t size = 0;
  ok = ok && GfxStreamFindChunk(stream, kGfx2dChunkBrush, &size, nullptr) != 0 &&
       (s.m_pBrush = Gfx2dBrushStreamRead(stream)) != nullptr;
  // The result is ignored: an unknown font does not fail the read but leaves the string undrawn,
  // with kGfx2dObjectNoFont set.
  if (ok) Gfx2dStringSetFont(object, name != nullptr ? name : "");
  delete[] name;
  return ok;
}

bool ReadData(Gfx2dObject* object, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count, std::int32_t nesting) {
  std::uint32_t size = 0;
  switch (object->m_u32Type) {
    case kGfx2dObjectScene:
      return ReadSceneData(object, stream, shapes, count, nesting);
    case kGfx2dObjectShape:
      return ReadShapeData(object, stream, shapes, count);
    case kGfx2dObjectPickRegion:
      if (GfxStreamFindChunk(stream, kGfx2dChunkPath, &size, nullptr) == 0) return false;
      object->m_Pick.m_pPath = Gfx2dPathStreamRead(stream, size);
      return object->m_Pick.m_pPath != nullptr;
    case kGfx2dObjectString:
      return ReadStringData(object, stream);
    default:
      return true;
  }
}

}  // namespace

Gfx2dObject* Gfx2dObjectAlloc() { return new (std::nothrow) Gfx2dObject{}; }

void Gfx2dObjectFree(Gfx2dObject* object) { delete object; }

void Gfx2dObjectInit(Gfx2dObject* object, std::uint32_t type) {
  // Overwrites pointers without freeing them, so the object must own no data at this point.
  std::memset(static_cast<void*>(object), 0, sizeof(Gfx2dObject));
  object->m_u32Type = type;
  object->m_i32Depth = kGfx2dObjectNewDepth;
  object->m_u32Flags = kGfx2dObjectMatrixChanged | kGfx2dObjectVisible;
  Gfx2dSetIdentity(&object->m_Local);
  Gfx2dSetIdentity(&object->m_Cached);
  for (float& m : object->m_afMultiply) m = 1.0f;
}

// Frees what the type owns but not the record itself, and resets the data so that a second call
// finds nothing left to free. False means the type has no data.
bool Gfx2dObjectDestroyData(Gfx2dObject* object) {
  switch (object->m_u32Type) {
    case kGfx2dObjectScene: {
      Gfx2dSceneData& s = object->m_Scene;
      for (std::int32_t i = 0; i < s.m_i32NumChildren; ++i) {
        Gfx2dObject* child = ChildAt(object, i);
        if (child == nullptr) continue;
        Gfx2dObjectDestroyData(child);
        // Only editable children are allocations of their own; compact ones go with the block
        // below.
        if ((object->m_u32Flags & kGfx2dObjectEditable) != 0) Gfx2dObjectFree(child);
      }
      if ((object->m_u32Flags & kGfx2dObjectEditable) != 0)
        delete[] static_cast<Gfx2dObject**>(s.m_pChildren);
      else
        delete[] static_cast<Gfx2dObject*>(s.m_pChildren);
      delete[] s.m_pDrawOrder;
      s = Gfx2dSceneData{};
      return true;
    }
    case kGfx2dObjectShape: {
      Gfx2dShapeData& s = object->m_Shape;
      if (s.m_pAtomic != nullptr) {
        // Fetched before it is detached, because the object keeps no other pointer to the frame.
        GfxFrame* frame = GfxAtomicGetFrame(s.m_pAtomic);
        GfxAtomicSetFrame(s.m_pAtomic, nullptr);
        GfxAtomicDestroy(s.m_pAtomic);
        if (frame != nullptr) GfxFrameDestroy(frame);
      }
      Gfx2dShapeRelease(s.m_pShape);
      delete[] s.m_pSavedColours;
      s = Gfx2dShapeData{};
      return true;
    }
    case kGfx2dObjectPickRegion:
      if (object->m_Pick.m_pPath != nullptr) Gfx2dPathDestroy(object->m_Pick.m_pPath);
      object->m_Pick.m_pPath = nullptr;
      return true;
    case kGfx2dObjectString:
      delete[] object->m_String.m_pText;
      if (object->m_String.m_pBrush != nullptr) Gfx2dBrushDestroy(object->m_String.m_pBrush);
      object->m_String = Gfx2dStringData{};
      return true;
    default:
      return false;
  }
}

// Only for records from Gfx2dObjectAlloc: a child inside a compact scene's block cannot be deleted
// by itself.
bool Gfx2dSceneDestroy(Gfx2dObject* scene) {
  if (scene == nullptr) return false;
  Gfx2dObjectDestroyData(scene);
  Gfx2dObjectFree(scene);
  return true;
}

// Only the value 1 shows the object; 2, for example, hides it.
void Gfx2dObjectSetVisible(Gfx2dObject* object, std::uint32_t visible) {
  if (visible == 1)
    object->m_u32Flags |= kGfx2dObjectVisible;
  else
    object->m_u32Flags &= ~kGfx2dObjectVisible;
}

bool Gfx2dObjectIsVisible(const Gfx2dObject* object) { return (object->m_u32Flags & kGfx2dObjectVisible) != 0; }

void Gfx2dObjectSetMatrix(Gfx2dObject* object, const GfxMatrix* matrix) {
  object->m_Local = *matrix;
  object->m_u32Flags |= kGfx2dObjectMatrixChanged;
}

void Gfx2dObjectSetIdentity(Gfx2dObject* object) {
  Gfx2dSetIdentity(&object->m_Local);
  object->m_u32Flags |= kGfx2dObjectMatrixChanged;
}

void Gfx2dObjectScale(Gfx2dObject* object, float x, float y) {
  const GfxV3d s{x, y, 1.0f};
  GfxMatrixScale(&object->m_Local, &s, kGfxCombinePreConcat);
  object->m_u32Flags |= kGfx2dObjectMatrixChanged;
}

void Gfx2dObjectTranslate(Gfx2dObject* object, float x, float y) {
  const GfxV3d t{x, y, 0.0f};
  GfxMatrixTranslate(&object->m_Local, &t, kGfxCombinePreConcat);
  object->m_u32Flags |= kGfx2dObjectMatrixChanged;
}

// Also needed when the transform beneath the object on the stack has changed, since an unmarked
// object reuses its cache and ignores the stack.
void Gfx2dObjectMarkChanged(Gfx2dObject* object) { object->m_u32Flags |= kGfx2dObjectMatrixChanged; }

// Returns the cache, so changes since the last draw or transform update do not show yet.
const GfxMatrix* Gfx2dObjectGetTransform(const Gfx2dObject* object) { return &object->m_Cached; }

// Changes the draw order only after Gfx2dSceneMarkResort on the parent, whose entries keep a copy
// of the depth.
void Gfx2dObjectSetDepth(Gfx2dObject* object, std::int32_t depth) { object->m_i32Depth = depth; }

void Gfx2dObjectSetColourMultiply(Gfx2dObject* object, const float* rgba) {
  std::memcpy(object->m_afMultiply, rgba, sizeof object->m_afMultiply);
  object->m_u32Flags |= kGfx2dObjectColourChanged;
}

const float* Gfx2dObjectGetColourMultiply(const Gfx2dObject* object) { return object->m_afMultiply; }

void Gfx2dObjectSetColourOffset(Gfx2dObject* object, const float* rgba) {
  // Scaled from 0 to 1 up to the stored 0 to 255: 0.2 becomes 51.
  for (int i = 0; i < 4; ++i) object->m_afOffset[i] = rgba[i] * 255.0f;
  object->m_u32Flags |= kGfx2dObjectColourChanged;
}

const float* Gfx2dObjectGetColourOffset(const Gfx2dObject* object) {
  // Shared by all calls, so the next one overwrites the returned values, whichever object it is
  // for.
  static float s_afOffset[4];
  for (int i = 0; i < 4; ++i) s_afOffset[i] = object->m_afOffset[i] / 255.0f;
  return s_afOffset;
}

bool Gfx2dObjectIsScene(const Gfx2dObject* object) { return object->m_u32Type == kGfx2dObjectScene; }
bool Gfx2dObjectIsShape(const Gfx2dObject* object) { return object->m_u32Type == kGfx2dObjectShape; }
bool Gfx2dObjectIsString(const Gfx2dObject* object) { return object->m_u32Type == kGfx2dObjectString; }

const char16_t* Gfx2dStringGetText(const Gfx2dObject* object) { return object->m_String.m_pText; }

// Copies the zero-terminated text, reusing the buffer if it fits: three characters need (3 + 1) x
// 2 = 8 bytes. If a larger buffer cannot be allocated, the old text stays. Growing invalidates
// pointers from Gfx2dStringGetText.
bool Gfx2dStringSetText(Gfx2dObject* object, const char16_t* text) {
  Gfx2dStringData& s = object->m_String;
  std::int32_t units = 0;
  while (text[units] != 0) ++units;
  const std::int32_t bytes = (units + 1) * 2;  // the capacity holds the terminator
  if (bytes > s.m_i32Capacity || s.m_pText == nullptr) {
    auto* grown = new (std::nothrow) char16_t[units + 1];
    if (grown == nullptr) return false;
    delete[] s.m_pText;
    s.m_pText = grown;
    s.m_i32Capacity = bytes;
  }
  std::memcpy(s.m_pText, text, static_cast<std::size_t>(bytes));
  return true;
}

// Returns null when the font is not found; the previous font is dropped then too, so the string is
// not drawn.
Gfx2dObject* Gfx2dStringSetFont(Gfx2dObject* object, const char* name) {
  Gfx2dFontDictionaryEntry* entry = Gfx2dFontDictionaryFind(name);
  object->m_String.m_pFont = entry;
  if (entry == nullptr) {
    object->m_u32Flags |= kGfx2dObjectNoFont;
    return nullptr;
  }
  object->m_u32Flags &= ~kGfx2dObjectNoFont;
  return object;
}

Gfx2dObject* Gfx2dSceneGetChild(Gfx2dObject* scene, std::int32_t index) {
  if (scene->m_u32Type != kGfx2dObjectScene || index < 0 || index >= scene->m_Scene.m_i32NumChildren) return nullptr;
  return ChildAt(scene, index);
}

void Gfx2dSceneForEachChild(Gfx2dObject* scene, Gfx2dChildFunction function, void* data) {
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren; ++i) function(ChildAt(scene, i), scene, data);
}

// Moves separate child records into one block and builds the draw order. If the block cannot be
// allocated the scene stays editable. Child pointers fetched before a successful call are invalid
// afterwards.
void Gfx2dSceneCompact(Gfx2dObject* scene) {
  if ((scene->m_u32Flags & kGfx2dObjectEditable) == 0) return;
  const std::int32_t n = scene->m_Scene.m_i32NumChildren;
  auto* records = new (std::nothrow) Gfx2dObject[n == 0 ? 1 : n]{};
  if (records == nullptr) return;
  auto** pointers = static_cast<Gfx2dObject**>(scene->m_Scene.m_pChildren);
  for (std::int32_t i = 0; i < n; ++i) {
    records[i] = *pointers[i];
    // The copy has taken over the pointers to owned data, so only the old record is freed;
    // destroying its data would leave the copy dangling.
    Gfx2dObjectFree(pointers[i]);
  }
  delete[] pointers;
  scene->m_Scene.m_pChildren = records;
  // Cleared before the draw order is built, because ChildAt picks the layout by this flag.
  scene->m_u32Flags &= ~kGfx2dObjectEditable;
  BuildDrawOrder(scene);
}

void Gfx2dSceneMarkResort(Gfx2dObject* scene) { scene->m_Scene.m_u32Resort = 1; }

void Gfx2dSceneRender(Gfx2dObject* scene) { Gfx2dObjectRender(scene, kNoMultiply, kNoOffset); }

void Gfx2dSceneUpdateTransforms(Gfx2dObject* scene) { UpdateTransforms(scene); }

void Gfx2dObjectRender(Gfx2dObject* object, const float* multiply, const float* offset) {
  switch (object->m_u32Type) {
    case kGfx2dObjectScene:
      RenderScene(object, multiply, offset);
      break;
    case kGfx2dObjectShape:
      Gfx2dShapeRender(object, multiply, offset);
      break;
    case kGfx2dObjectPickRegion:
      if (!Gfx2dObjectIsVisible(object)) return;
      // Draws nothing, but the push refreshes the region's cached transform and inverse when it
      // has changed.
      PushTransform(object);
      Gfx2dTransformPop();
      break;
    case kGfx2dObjectString:
      RenderString(object, multiply, offset);
      break;
    default:
      break;
  }
}

void Gfx2dShapeRender(Gfx2dObject* object, const float* multiply, const float* offset) {
  if (!Gfx2dObjectIsVisible(object)) return;
  Gfx2dShapeData& s = object->m_Shape;
  float m[4], o[4];
  LeafColours(object, multiply, offset, m, o);
  PushTransform(object);
  if (s.m_pAtomic != nullptr && s.m_pShape != nullptr && s.m_pShape->m_pGeometry != nullptr) {
    GfxMaterialList& list = s.m_pShape->m_pGeometry->m_MatList;
    for (std::int32_t i = 0; i < list.m_i32NumMaterials && i < s.m_i32NumColours; ++i) {
      // Starting from the saved colours, not the material's present ones, keeps tints from piling
      // up over draws and between objects that share the geometry.
      const std::uint32_t saved = s.m_pSavedColours[i];
      const float c[4] = {static_cast<float>(saved >> 16 & 0xFF), static_cast<float>(saved >> 8 & 0xFF),
                          static_cast<float>(saved & 0xFF), static_cast<float>(saved >> 24)};
      std::uint8_t out[4];
      for (int k = 0; k < 4; ++k) {
        const std::int32_t v = static_cast<std::int32_t>(c[k] * m[k] + o[k]);
        // Clamped before narrowing, since a byte would wrap: 200 x 1 + 100 = 300 becomes 255, not
        // 44.
        out[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      GfxMaterialListGet(&list, i)->m_Colour = GfxRGBA{out[0], out[1], out[2], out[3]};
    }
    object->m_u32Flags &= ~kGfx2dObjectColourChanged;
    GfxFrame* frame = GfxAtomicGetFrame(s.m_pAtomic);
    // Set again at each draw, so the frame follows the device's present matrix and not the one
    // from loading.
    if (frame != nullptr && Gfx2dDeviceGetMatrix() != nullptr)
      GfxFrameTransform(frame, Gfx2dDeviceGetMatrix(), kGfxCombineReplace);
    if (s.m_pAtomic->m_pfnRender != nullptr) s.m_pAtomic->m_pfnRender(s.m_pAtomic);
  } else if (s.m_pShape != nullptr) {
    // No drawable: the nodes in immediate mode.
    for (std::int32_t i = 0; i < s.m_pShape->m_i32NumNodes; ++i) {
      const Gfx2dShapeNode& node = s.m_pShape->m_pNodes[i];
      if (node.m_pPath == nullptr || node.m_pBrush == nullptr) continue;
      Gfx2dBrush* brush = node.m_pBrush;
      float saved[4][4];
    Gfx2dBrushSaveColours(brush, saved);
      Gfx2dBrushApplyColourTransform(brush, brush->m_afBottomLeft, brush->m_afBottomDiff, brush->m_afTopDiff,
                                     brush->m_afTopLeft, m, o);
      if ((node.m_u32Flags & kGfx2dShapeNodeFilled) != 0)
        Gfx2dPathFill(node.m_pPath, brush);
      else
        Gfx2dPathStroke(node.m_pPath, brush);
      Gfx2dBrushRestoreColours(brush, saved);
    }
  }
  Gfx2dTransformPop();
}

Gfx2dObject* Gfx2dSceneStreamRead(GfxStream* stream) {
  Gfx2dObject* scene = Gfx2dObjectAlloc();
  if (scene == nullptr) return nullptr;
  // Starts without a type, so that after a failed header Gfx2dSceneDestroy has only the record to
  // free.
  Gfx2dObjectInit(scene, kGfx2dObjectNone);
  if (!Gfx2dObjectStreamReadHeader(scene, stream) || !ReadData(scene, stream, nullptr, 0, 0)) {
    PC_LOG(Warn, "ui2d", "scene chunk could not be read");
    Gfx2dSceneDestroy(scene);
    return nullptr;
  }
  return scene;
}

bool Gfx2dObjectStreamReadHeader(Gfx2dObject* object, GfxStream* stream) {
  return ReadHeader(object, stream) == HeaderResult::kRead;
}

// The header must be read first, as the type it stores picks the data. With null shapes a scene
// reads its own table from the stream, while a shape object fails.
bool Gfx2dObjectStreamReadData(Gfx2dObject* object, GfxStream* stream, Gfx2dShape** shapes, std::int32_t count) {
  return ReadData(object, stream, shapes, count, 0);
}
