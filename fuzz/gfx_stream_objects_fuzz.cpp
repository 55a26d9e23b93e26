// libFuzzer target for the readers of frame list, matrix, camera, texture and
// texture dictionary chunks, of the world layer's material, geometry, atomic and
// clump chunks with every plugin the game attaches (skins, hierarchies, material
// effects, particles, teams, the game's materials), of animations and of a crowd's
// team dictionary and team. Input byte 0 picks the reader: bits 4-5 clear, the core
// reader in the low 3 bits and the frame-list read mode in bit 3; 0x10, the world
// reader in the low 2 bits; 0x20, an animation (low bit clear) or a team dictionary
// chunk followed by a team chunk, headers and all (low bit set). Otherwise the rest
// is what the stream holds just past the object chunk's header. Objects that read
// are written back (but teams) and destroyed. Built and run by scripts/fuzz.sh gfx_stream_objects_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"
#include "render/graphic.h"

namespace {

// Every texture name reads as a texture without a raster, so that the texture
// reader goes past the module's lookup.
GfxTexture* FuzzReadTexture(const char* name, const char* maskName) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  if (texture != nullptr) {
    GfxTextureSetName(texture, name);
    GfxTextureSetMaskName(texture, maskName);
  }
  return texture;
}

bool StartFuzzEngine() {
  os::SetLogLevelForTest(os::LogLevel::Error);
  static int window = 1;
  if (GfxEngineInit(nullptr, 0, 4096) == 0 || CKGraphic::AttachPlugins() != 1 || GfxAnimationToolkitAttach() == 0 ||
      GfxCompressedKeyframesRegister() == 0 || GfxEngineOpen(&window) == 0 || GfxEngineStart() == 0)
    return false;
  GfxTextureSetReadFunction(FuzzReadTexture);
  return true;
}

// Writes through a memory stream and throws the bytes away.
template <class Write>
void WriteBack(Write write) {
  GfxStream* out = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  if (out == nullptr) std::abort();
  write(out);
  GfxStreamMemoryDescriptor written{};
  GfxStreamClose(out, &written);
  GfxFree(written.m_pStart);
}

void ReadWorldObject(std::uint8_t op, GfxStream* stream) {
  switch (op & 3) {
    case 0: {
      GfxMaterial* material = GfxMaterialStreamRead(stream);
      if (material == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxMaterialStreamWrite(material, out); });
      GfxMaterialDestroy(material);
      return;
    }
    case 1: {
      GfxGeometry* geometry = GfxGeometryStreamRead(stream);
      if (geometry == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxGeometryStreamWrite(geometry, out); });
      GfxGeometryDestroy(geometry);
      return;
    }
    case 2: {
      GfxAtomic* atomic = GfxAtomicStreamRead(stream);
      if (atomic == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxAtomicStreamWriteSingle(atomic, out); });
      GfxAtomicDestroy(atomic);
      return;
    }
    default: {
      GfxClump* clump = GfxClumpStreamRead(stream);
      if (clump == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxClumpStreamWrite(clump, out); });
      GfxClumpDestroy(clump);
      return;
    }
  }
}

// An animation, or a crowd's team read as the clone manager reads it.
void ReadAnimationOrTeam(std::uint8_t op, GfxStream* stream, std::uint32_t size) {
  if ((op & 1) == 0) {
    GfxAnimation* animation = GfxAnimStreamRead(stream, size);
    if (animation == nullptr) return;
    WriteBack([&](GfxStream* out) { GfxAnimStreamWrite(animation, out); });
    GfxAnimDestroy(animation);
    return;
  }
  std::uint32_t bytes = 0;
  if (GfxStreamFindChunk(stream, kGfxChunkTeamDictionary, &bytes, nullptr) == 0) return;
  GfxTeamDictionary* dictionary = GfxTeamDictionaryStreamRead(stream);
  if (dictionary == nullptr) return;
  GfxTeam* team = nullptr;
  if (GfxStreamFindChunk(stream, kGfxChunkTeam, &bytes, nullptr) != 0) team = GfxTeamStreamRead(stream, dictionary);
  if (team != nullptr) GfxTeamDestroy(team);
  GfxTeamDictionaryDestroy(dictionary);
}

void ReadOne(std::uint8_t op, GfxStream* stream, std::uint32_t size) {
  if ((op & 0x20) != 0) {
    ReadAnimationOrTeam(op, stream, size);
    return;
  }
  if ((op & 0x10) != 0) {
    ReadWorldObject(op, stream);
    return;
  }
  switch (op & 7) {
    case 0:
    case 5: {
      GfxFrameListSetReadMode((op & 8) != 0 ? 0 : 1);
      GfxFrameList list{};
      if (GfxFrameListStreamRead(stream, &list) == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxFrameListStreamWrite(&list, out); });
      for (std::int32_t i = list.m_i32NumFrames - 1; i >= 0; --i) {
        if (GfxFrameGetParent(list.m_ppFrames[i]) == nullptr) GfxFrameDestroyHierarchy(list.m_ppFrames[i]);
      }
      GfxFrameListRelease(&list);
      return;
    }
    case 1: {
      GfxMatrix* matrix = GfxMatrixStreamRead(stream, nullptr);
      if (matrix == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxMatrixStreamWrite(matrix, out); });
      GfxMatrixDestroy(matrix);
      return;
    }
    case 2: {
      GfxCamera* camera = GfxCameraStreamRead(stream);
      if (camera == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxCameraStreamWrite(camera, out); });
      GfxCameraDestroy(camera);
      return;
    }
    case 3:
    case 6: {
      GfxTexture* texture = GfxTextureStreamRead(stream);
      if (texture == nullptr) return;
      WriteBack([&](GfxStream* out) { GfxTextureStreamWrite(texture, out); });
      GfxTextureRelease(texture);
      return;
    }
    default: {
      GfxTexDictionary* dictionary = GfxTexDictionaryStreamRead(stream);
      if (dictionary != nullptr) GfxTexDictionaryDestroy(dictionary);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartFuzzEngine();
  if (!started) std::abort();
  if (size < 1) return 0;
  GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(data + 1), static_cast<std::uint32_t>(size - 1)};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream == nullptr) std::abort();
  ReadOne(data[0], stream, static_cast<std::uint32_t>(size - 1));
  GfxStreamClose(stream, nullptr);
  GfxError error{};
  GfxErrorGet(&error);
  return 0;
}
