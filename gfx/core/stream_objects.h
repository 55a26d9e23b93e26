#pragma once
// Chunks of the core's streamed objects: frame lists (0xE), matrices (0xD),
// cameras (0x5), textures (0x6) and texture dictionaries (0x16). Each object
// chunk holds a struct chunk with the fixed fields and, except matrices, the
// extension chunk(s) of its plugins.
//
// Readers expect the stream just past the object chunk's header (the caller
// found it). A struct chunk is read into a record of exactly the layout's
// size: a longer struct chunk is skipped past the record, a shorter one leaves
// the rest of the record zero. Counts and indices in the data are checked
// against what the struct chunk and the stream hold; a bad one fails that read
// with 0x8000001A recorded and logged. A failed read undoes what it created
// and leaves the stream where the failure happened. Writers answer null when
// a write fails. Main thread only.

#include <cstdint>

#include "gfx/core/plugin_registry.h"

struct GfxCamera;
struct GfxFrame;
struct GfxMatrix;
struct GfxStream;
struct GfxTexDictionary;
struct GfxTexture;

// The frames of one hierarchy in a fixed order: the root first, then, for
// each frame listed, its later siblings (with their subtrees) before its
// children. The array is owned by the list; the frames by their hierarchy.
struct GfxFrameList {
  GfxFrame** m_ppFrames;
  std::int32_t m_i32NumFrames;
};

// Null when the array cannot be allocated (0x80000013).
GfxFrameList* GfxFrameListMake(GfxFrameList* list, GfxFrame* root);
std::int32_t GfxFrameListFindFrame(const GfxFrameList* list, const GfxFrame* frame, std::int32_t* index);
GfxFrameList* GfxFrameListRelease(GfxFrameList* list);  // frees the array; the frames stay
std::int32_t GfxFrameListStreamGetSize(const GfxFrameList* list);  // payload bytes; -1 when too large
const GfxFrameList* GfxFrameListStreamWrite(const GfxFrameList* list, GfxStream* stream);
// Parent indices must name an earlier frame of the list (or be negative for
// none). On success list holds a new array; the caller releases it.
GfxFrameList* GfxFrameListStreamRead(GfxStream* stream, GfxFrameList* list);
// 1 (the default): frames read are attached with GfxFrameAddChild and each
// root is marked dirty after its extensions; 0: GfxFrameAddChildNoSync and no
// root is marked.
void GfxFrameListSetReadMode(std::int32_t mode);
std::int32_t GfxFrameListGetReadMode();
// Stream callbacks of a frame plugin (the frame registry); answers the
// plugin's offset or -1 when it is not registered.
std::int32_t GfxFrameRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size);

// 64 bytes: the struct chunk of 52 (right, up, at, position, type bits & 3).
std::int32_t GfxMatrixStreamGetSize(const GfxMatrix* matrix);
// A matrix with both orthonormal bits is written orthonormalised. A failed
// write records 0x8000001C.
const GfxMatrix* GfxMatrixStreamWrite(const GfxMatrix* matrix, GfxStream* stream);
// Into matrix, or a new matrix from the matrix module when it is null.
GfxMatrix* GfxMatrixStreamRead(GfxStream* stream, GfxMatrix* matrix);

std::int32_t GfxCameraStreamGetSize(const GfxCamera* camera);  // -1 when too large
const GfxCamera* GfxCameraStreamWrite(const GfxCamera* camera, GfxStream* stream);
GfxCamera* GfxCameraStreamRead(GfxStream* stream);  // a new camera without a frame
std::int32_t GfxCameraRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                     GfxPluginStreamSize size);

// Texture chunk: sampling word, name, mask name, extensions. Reading asks the
// texture module for the texture by name (GfxTextureRead): a texture already
// in use gains a reference and keeps its settings.
std::int32_t GfxTextureStreamGetSize(const GfxTexture* texture);  // -1 when too large
const GfxTexture* GfxTextureStreamWrite(const GfxTexture* texture, GfxStream* stream);
GfxTexture* GfxTextureStreamRead(GfxStream* stream);

// Texture dictionary chunk: the textures as the device's native texture
// chunks (standard functions 25, 26, 27), each followed by its extensions.
// A dictionary made for another device is refused. Reading without a device
// reader fails the read.
std::int32_t GfxTexDictionaryStreamGetSize(const GfxTexDictionary* dictionary);  // -1 when unknown
const GfxTexDictionary* GfxTexDictionaryStreamWrite(const GfxTexDictionary* dictionary, GfxStream* stream);
GfxTexDictionary* GfxTexDictionaryStreamRead(GfxStream* stream);
