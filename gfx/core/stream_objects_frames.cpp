// Frame list, matrix and camera chunks.

#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/detail/chunk_internal.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"

namespace {

using gfx::detail::ChunkFail;

constexpr std::uint32_t kFramesListReadHint = 0x3000E;
constexpr std::uint32_t kFramesListMakeHint = 0x4000E;
constexpr std::uint32_t kFramesListScratchHint = GfxMemoryHint(1, 0xE);

// Frame record: right, up, at, position (12 x f32), parent index (i32),
// matrix type word (u32).
constexpr std::uint32_t kFramesRecordSize = 56;
// Matrix record: right, up, at, position (12 x f32), type bits (u32).
constexpr std::uint32_t kFramesMatrixRecordSize = 52;
// Payload of a whole matrix chunk: the 12-byte header of the nested struct chunk plus its 52-byte
// record, 64 in all. The matrix chunk's own header is not part of it, as sizes in chunk headers
// cover only what follows them.
constexpr std::uint32_t kFramesMatrixChunkSize = 12 + kFramesMatrixRecordSize;
// Camera record: view window x, y, view offset x, y, near, far, fog (f32),
// projection (u32).
constexpr std::uint32_t kFramesCameraRecordSize = 32;
constexpr std::uint32_t kFramesChunkHeaderBytes = 12;

// A stored frame matrix counts as orthonormal within these.
constexpr float kFramesNormalTolerance = 0.01f;
constexpr float kFramesOrthogonalTolerance = 0.01f;
// The determinant test is what turns mirrored matrices away: three unit, mutually perpendicular
// rows with one of them flipped pass both tolerances above but have a determinant near -1.
constexpr float kFramesMinDeterminant = 0.99f;

// Shared by all frame list reads until it is set again. It is only tested against zero, so a mode
// of 2 acts like 1.
std::int32_t g_i32FramesListReadMode = 1;

GfxPluginRegistry* FramesMutableRegistry(const GfxPluginRegistry* registry) {
  // The frame and camera modules hand out their (non-const) registries as
  // const; stream callbacks are registered on them through these wrappers.
  return const_cast<GfxPluginRegistry*>(registry);
}

// Writes the first 48 bytes of a record, component by component, so that the type word and any
// padding of GfxMatrix stay out of the stream. Callers store their own words from offset 48 on.
void FramesStoreRows(std::uint8_t* record, const GfxMatrix& m) {
  const float rows[12] = {m.right.x, m.right.y, m.right.z, m.up.x,  m.up.y,  m.up.z,
                          m.at.x,    m.at.y,    m.at.z,    m.pos.x, m.pos.y, m.pos.z};
  std::memcpy(record, rows, sizeof rows);
}

// Counterpart of FramesStoreRows. It leaves the matrix's type alone, so the type bits still
// describe the old rows until the caller corrects them.
void FramesLoadRows(const std::uint8_t* record, GfxMatrix* m) {
  float rows[12];
  std::memcpy(rows, record, sizeof rows);
  m->right = GfxV3d{rows[0], rows[1], rows[2]};
  m->up = GfxV3d{rows[3], rows[4], rows[5]};
  m->at = GfxV3d{rows[6], rows[7], rows[8]};
  m->pos = GfxV3d{rows[9], rows[10], rows[11]};
}

// Copied with memcpy because a record is a plain byte array with no promise of word alignment.
std::uint32_t FramesLoadWord(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

void FramesStoreWord(std::uint8_t* bytes, std::uint32_t value) { std::memcpy(bytes, &value, 4); }

bool FramesMatrixIsOrthonormal(const GfxMatrix* m) {
  return GfxMatrixNormalityError(m) <= kFramesNormalTolerance &&
         GfxMatrixOrthogonalityError(m) <= kFramesOrthogonalTolerance &&
         GfxMatrixDeterminant(m) >= kFramesMinDeterminant;
}

// Destroys every hierarchy the first count frames of a list being read form.
// Frames read are attached only to earlier frames, so each hierarchy has its
// root among them.
void FramesDestroyRead(GfxFrame** frames, std::int32_t count) {
  // Runs backwards because a root's descendants have higher indices than the root. With frame 1 a
  // child of 0 and frame 2 a root, it destroys 2, passes over 1 because it has a parent, then
  // destroys 0 together with 1. Going forwards, it would ask for the parent of frame 1 after that
  // frame was destroyed.
  for (std::int32_t i = count - 1; i >= 0; --i) {
    if (frames[i] != nullptr && GfxFrameGetParent(frames[i]) == nullptr) GfxFrameDestroyHierarchy(frames[i]);
  }
}

// count is the number of slots filled so far, not the array's capacity. The hierarchies go first,
// since finding their roots needs the array.
void FramesFailList(GfxFrame** frames, std::int32_t count) {
  FramesDestroyRead(frames, count);
  GfxFree(frames);
}

}  // namespace

// root must not be null. The array is sized by GfxFrameCount, so that count has to match the
// frames the walk below reaches. Whatever array list held before is overwritten without being
// freed; release it first.
GfxFrameList* GfxFrameListMake(GfxFrameList* list, GfxFrame* root) {
  const std::int32_t count = GfxFrameCount(root);
  auto* frames = static_cast<GfxFrame**>(GfxMalloc(sizeof(GfxFrame*) * static_cast<std::size_t>(count), kFramesListMakeHint));
  // A stack of frames still to visit, in place of recursion, so deep hierarchies cost no call
  // stack. Each frame below the root is pushed once, as either a first child or a next sibling, so
  // count slots are enough.
  auto* pending =
      static_cast<GfxFrame**>(GfxMalloc(sizeof(GfxFrame*) * static_cast<std::size_t>(count), kFramesListScratchHint));
  if (frames == nullptr || pending == nullptr) {
    GfxFree(frames);
    GfxFree(pending);
    ChunkFail(kGfxErrorOutOfMemory, "frame list: no memory for %d frames", count);
    return nullptr;
  }
  // A pre-order walk with the next sibling taken before the first child.
  std::int32_t listed = 0;
  frames[listed++] = root;
  std::int32_t top = 0;
  // Only the root's child is followed, not its siblings, so a list made from a frame inside a
  // larger hierarchy stays within that frame's subtree.
  if (root->m_pChild != nullptr) pending[top++] = root->m_pChild;
  while (top > 0) {
    GfxFrame* frame = pending[--top];
    frames[listed++] = frame;
    // The child is pushed before the sibling so that the sibling is popped first. For root R with
    // children A and B, and C below A, the order is R, A, B, C. A parent is still listed before
    // its children, which the stream reader insists on.
    if (frame->m_pChild != nullptr) pending[top++] = frame->m_pChild;
    if (frame->m_pNext != nullptr) pending[top++] = frame->m_pNext;
  }
  GfxFree(pending);
  list->m_ppFrames = frames;
  list->m_i32NumFrames = count;
  return list;
}

// Linear search by pointer. When the frame is not in the list, index is left as it was.
std::int32_t GfxFrameListFindFrame(const GfxFrameList* list, const GfxFrame* frame, std::int32_t* index) {
  for (std::int32_t i = 0; i < list->m_i32NumFrames; ++i) {
    if (list->m_ppFrames[i] == frame) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

GfxFrameList* GfxFrameListRelease(GfxFrameList* list) {
  // A list read with no frames has a null array and a count of zero, so there is nothing to free.
  // Clearing both fields makes a second release harmless.
  if (list->m_i32NumFrames != 0) GfxFree(list->m_ppFrames);
  list->m_ppFrames = nullptr;
  list->m_i32NumFrames = 0;
  return list;
}

std::int32_t GfxFrameListStreamGetSize(const GfxFrameList* list) {
  // 16 is the struct chunk's header (12) plus the frame count (4). One frame without extension
  // data gives 16 + 56 + 12 = 84, the last 12 being its extension chunk's header. The sum is kept
  // in 64 bits so that a long list is noticed instead of wrapping.
  std::int64_t size = 16 + static_cast<std::int64_t>(kFramesRecordSize) * list->m_i32NumFrames;
  for (std::int32_t i = 0; i < list->m_i32NumFrames; ++i) {
    const std::int32_t extensions = GfxRegistryExtensionsSize(GfxFrameGetRegistry(), list->m_ppFrames[i]);
    if (extensions < 0) return -1;
    size += kFramesChunkHeaderBytes + extensions;
  }
  return size <= INT32_MAX ? static_cast<std::int32_t>(size) : -1;
}

const GfxFrameList* GfxFrameListStreamWrite(const GfxFrameList* list, GfxStream* stream) {
  // Sizes are settled before the first byte goes out, so a list that is too large leaves the
  // stream untouched. A write that fails later leaves the part already written in the stream.
  const std::int32_t size = GfxFrameListStreamGetSize(list);
  // The struct chunk covers the count and the records only; the extension chunks follow it inside
  // the frame list chunk.
  const std::int64_t structSize = 4 + static_cast<std::int64_t>(kFramesRecordSize) * list->m_i32NumFrames;
  if (size < 0 || structSize > INT32_MAX) return nullptr;
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkFrameList, static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, static_cast<std::uint32_t>(structSize),
                                kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr)
    return nullptr;
  std::uint8_t count[4];
  FramesStoreWord(count, static_cast<std::uint32_t>(list->m_i32NumFrames));
  if (GfxStreamWrite(stream, count, sizeof count) == nullptr) return nullptr;
  for (std::int32_t i = 0; i < list->m_i32NumFrames; ++i) {
    GfxFrame* frame = list->m_ppFrames[i];
    // A parent outside the list is stored as -1. That is how the top frame of a list made from
    // part of a hierarchy becomes a root when it is read back.
    std::int32_t parent = -1;
    if (GfxFrame* parentFrame = GfxFrameGetParent(frame)) {
      if (!GfxFrameListFindFrame(list, parentFrame, &parent)) parent = -1;
    }
    std::uint8_t record[kFramesRecordSize];
    FramesStoreRows(record, frame->m_Modelling);
    FramesStoreWord(record + 48, static_cast<std::uint32_t>(parent));
    // GfxFrameListStreamRead does not use this word: it works out the type bits from the rows.
    FramesStoreWord(record + 52, frame->m_Modelling.type);
    if (GfxStreamWrite(stream, record, sizeof record) == nullptr) return nullptr;
  }
  // The extensions come in a second pass, in list order, after all records. The reader depends on
  // the same order to match each extension chunk with its frame.
  for (std::int32_t i = 0; i < list->m_i32NumFrames; ++i) {
    if (GfxRegistryWriteExtensions(GfxFrameGetRegistry(), stream, list->m_ppFrames[i]) == nullptr) return nullptr;
  }
  return list;
}

// Works in three steps: check the count, create and attach the frames from their records, then
// read the extensions. list is not touched until everything has succeeded, so a failed read leaves
// the caller's list as it was.
GfxFrameList* GfxFrameListStreamRead(GfxStream* stream, GfxFrameList* list) {
  std::uint32_t structSize = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &structSize, nullptr)) return nullptr;
  std::uint8_t countBytes[4];
  if (structSize < sizeof countBytes) {
    ChunkFail(kGfxErrorShortRead, "frame list: struct chunk of %u bytes holds no frame count", structSize);
    return nullptr;
  }
  if (GfxStreamReadArray(stream, countBytes, sizeof countBytes) == nullptr) return nullptr;
  const std::uint32_t count = FramesLoadWord(countBytes);
  // Multiplied in 64 bits: 100,000,000 frames need 5,600,000,000 bytes, which would wrap in 32
  // bits and could pass the size check.
  const std::uint64_t recordBytes = static_cast<std::uint64_t>(count) * kFramesRecordSize;
  // Done before allocating, so a bad count cannot ask for a huge array. A struct chunk of 116
  // bytes leaves 112 for records: two frames fit, three (168) are refused. The stream test must
  // come last, since its 32-bit cast is exact only once recordBytes is known to fit the struct
  // chunk.
  if (count > static_cast<std::uint32_t>(INT32_MAX) || recordBytes > structSize - sizeof countBytes ||
      !gfx::detail::ChunkStreamHolds(stream, static_cast<std::uint32_t>(recordBytes))) {
    ChunkFail(kGfxErrorShortRead, "frame list: %u frames do not fit a struct chunk of %u bytes", count, structSize);
    return nullptr;
  }
  // Stays null for an empty list, which is a successful read with a count of zero.
  GfxFrame** frames = nullptr;
  if (count > 0) {
    frames = static_cast<GfxFrame**>(GfxCalloc(count, sizeof(GfxFrame*), kFramesListReadHint));
    if (frames == nullptr) {
      ChunkFail(kGfxErrorOutOfMemory, "frame list: no memory for %u frames", count);
      return nullptr;
    }
  }
  const auto numFrames = static_cast<std::int32_t>(count);
  for (std::int32_t i = 0; i < numFrames; ++i) {
    std::uint8_t record[kFramesRecordSize];
    if (GfxStreamReadArray(stream, record, sizeof record) == nullptr) {
      FramesFailList(frames, i);
      return nullptr;
    }
    const auto parent = static_cast<std::int32_t>(FramesLoadWord(record + 48));
    // Frame 2 may name 0 or 1, while frame 0 can only have a negative parent. This keeps
    // frames[parent] a slot already filled, makes cycles impossible, and upholds what
    // FramesDestroyRead relies on.
    if (parent >= i) {
      ChunkFail(kGfxErrorShortRead, "frame list: frame %d names frame %d as its parent, not an earlier one", i,
                parent);
      FramesFailList(frames, i);
      return nullptr;
    }
    GfxFrame* frame = GfxFrameCreate();
    if (frame == nullptr) {
      ChunkFail(kGfxErrorOutOfMemory, "frame list: no frame for record %d", i);
      FramesFailList(frames, i);
      return nullptr;
    }
    GfxMatrix* modelling = GfxFrameGetMatrix(frame);
    FramesLoadRows(record, modelling);
    // Only clears bits, never sets them. The new rows replace those the frame was created with, so
    // its identity bit can't stay; rows that fail the orthonormal test lose all bits of
    // kGfxMatrixIdentityType.
    modelling->type &= FramesMatrixIsOrthonormal(modelling) ? ~kGfxMatrixIdentity : ~kGfxMatrixIdentityType;
    frames[i] = frame;
    if (parent >= 0) {
      if (g_i32FramesListReadMode != 0)
        GfxFrameAddChild(frames[parent], frame);
      else
        GfxFrameAddChildNoSync(frames[parent], frame);
    }
  }
  // Bytes of a longer struct chunk beyond the records, such as 4 for a chunk of 120 bytes with two
  // frames. They must be passed over so that the stream stands at the first extension chunk.
  const std::uint64_t rest = structSize - sizeof countBytes - recordBytes;
  if (rest > 0 && GfxStreamSkip(stream, static_cast<std::uint32_t>(rest)) == nullptr) {
    ChunkFail(kGfxErrorShortRead, "frame list: cannot skip %llu bytes after the frames",
              static_cast<unsigned long long>(rest));
    FramesFailList(frames, numFrames);
    return nullptr;
  }
  for (std::int32_t i = 0; i < numFrames; ++i) {
    GfxFrame* frame = frames[i];
    // By now all frames are attached, so a plugin's read callback sees the complete hierarchy. A
    // failure here destroys every frame, including those whose extensions were already read.
    if (GfxRegistryReadExtensions(GfxFrameGetRegistry(), stream, frame) == nullptr) {
      FramesFailList(frames, numFrames);
      return nullptr;
    }
    if (g_i32FramesListReadMode != 0 && GfxFrameGetRoot(frame) == frame) GfxFrameMarkDirty(frame);
  }
  // The array passes to list here. One that list held before is not freed, so hand in an empty or
  // released list.
  list->m_ppFrames = frames;
  list->m_i32NumFrames = numFrames;
  return list;
}

void GfxFrameListSetReadMode(std::int32_t mode) { g_i32FramesListReadMode = mode; }
std::int32_t GfxFrameListGetReadMode() { return g_i32FramesListReadMode; }

std::int32_t GfxFrameRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(FramesMutableRegistry(GfxFrameGetRegistry()), pluginId, read, write, size);
}

// The size is the same for every matrix, so the argument is not looked at.
std::int32_t GfxMatrixStreamGetSize(const GfxMatrix*) { return static_cast<std::int32_t>(kFramesMatrixChunkSize); }

const GfxMatrix* GfxMatrixStreamWrite(const GfxMatrix* matrix, GfxStream* stream) {
  // The rows are orthonormalised in a copy, so the caller's matrix stays as it is.
  GfxMatrix copy = *matrix;
  if ((matrix->type & kGfxMatrixOrthonormal) == kGfxMatrixOrthonormal) GfxMatrixOrthoNormalize(&copy, matrix);
  std::uint8_t record[kFramesMatrixRecordSize];
  FramesStoreRows(record, copy);
  // Other type bits, such as identity, are dropped and do not reach the stream.
  FramesStoreWord(record + 48, matrix->type & kGfxMatrixOrthonormal);
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkMatrix, kFramesMatrixChunkSize, kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, kFramesMatrixRecordSize, kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWrite(stream, record, sizeof record) == nullptr) {
    ChunkFail(kGfxErrorShortWrite, "matrix chunk: write failed");
    return nullptr;
  }
  return matrix;
}

GfxMatrix* GfxMatrixStreamRead(GfxStream* stream, GfxMatrix* matrix) {
  std::uint32_t size = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &size, nullptr)) {
    ChunkFail(kGfxErrorShortRead, "matrix chunk: no struct chunk");
    return nullptr;
  }
  // Zeroed first because a struct chunk may be shorter than the record. One of 48 bytes gives the
  // rows and a type of 0, so no orthonormalising follows.
  std::uint8_t record[kFramesMatrixRecordSize] = {};
  if (GfxStreamReadChunkPayload(stream, size, record, sizeof record) == nullptr) return nullptr;
  // Taken only after the record has been read: a failed read creates no matrix and leaves the
  // caller's matrix unchanged.
  GfxMatrix* target = matrix != nullptr ? matrix : GfxMatrixCreate();
  if (target == nullptr) return nullptr;
  FramesLoadRows(record, target);
  target->type = FramesLoadWord(record + 48) & kGfxMatrixOrthonormal;
  // Needs both bits, as in the writer; with just one set, the rows stay exactly as stored.
  if (target->type == kGfxMatrixOrthonormal) GfxMatrixOrthoNormalize(target, target);
  return target;
}

std::int32_t GfxCameraStreamGetSize(const GfxCamera* camera) {
  const std::int32_t extensions = GfxRegistryExtensionsSize(GfxCameraGetRegistry(), camera);
  // 56 is the struct chunk (12 + 32) plus the extension chunk's header (12). Subtracting it from
  // the limit keeps the test itself from overflowing.
  if (extensions < 0 || extensions > INT32_MAX - 56) return -1;
  return 56 + extensions;
}

const GfxCamera* GfxCameraStreamWrite(const GfxCamera* camera, GfxStream* stream) {
  const std::int32_t size = GfxCameraStreamGetSize(camera);
  if (size < 0) return nullptr;
  const float values[7] = {camera->m_ViewWindow.x, camera->m_ViewWindow.y, camera->m_ViewOffset.x,
                           camera->m_ViewOffset.y, camera->m_fNearPlane,   camera->m_fFarPlane,
                           camera->m_fFogPlane};
  std::uint8_t record[kFramesCameraRecordSize];
  std::memcpy(record, values, sizeof values);
  // The seven floats fill bytes 0 to 27, and the projection word completes the 32-byte record.
  FramesStoreWord(record + 28, static_cast<std::uint32_t>(camera->m_i32Projection));
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkCamera, static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, kFramesCameraRecordSize, kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWrite(stream, record, sizeof record) == nullptr ||
      GfxRegistryWriteExtensions(GfxCameraGetRegistry(), stream, camera) == nullptr)
    return nullptr;
  return camera;
}

GfxCamera* GfxCameraStreamRead(GfxStream* stream) {
  std::uint8_t record[kFramesCameraRecordSize];
  if (GfxStreamReadStructChunk(stream, record, sizeof record, nullptr) == nullptr) return nullptr;
  float values[7];
  std::memcpy(values, record, sizeof values);
  const std::uint32_t projection = FramesLoadWord(record + 28);
  // Checked before the camera is created, so a bad value leaves nothing to undo.
  if (projection != kGfxCameraPerspective && projection != kGfxCameraParallel) {
    ChunkFail(kGfxErrorInvalidEnum, "camera chunk: projection %u is neither perspective (1) nor parallel (2)",
              projection);
    return nullptr;
  }
  GfxCamera* camera = GfxCameraCreate();
  if (camera == nullptr) return nullptr;
  // Extensions are read before the stored fields are applied, so a plugin's read callback sees the
  // values the camera was created with, not those of the chunk.
  if (GfxRegistryReadExtensions(GfxCameraGetRegistry(), stream, camera) == nullptr) {
    GfxCameraDestroy(camera);
    return nullptr;
  }
  const GfxV2d viewWindow{values[0], values[1]};
  const GfxV2d viewOffset{values[2], values[3]};
  GfxCameraSetViewWindow(camera, &viewWindow);
  GfxCameraSetViewOffset(camera, &viewOffset);
  GfxCameraSetNearClip(camera, values[4]);
  GfxCameraSetFarClip(camera, values[5]);
  camera->m_fFogPlane = values[6];
  GfxCameraSetProjection(camera, static_cast<std::int32_t>(projection));
  return camera;
}

std::int32_t GfxCameraRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                     GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(FramesMutableRegistry(GfxCameraGetRegistry()), pluginId, read, write, size);
}
