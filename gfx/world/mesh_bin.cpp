// The bin-mesh extension (plugin 0x50E) of geometries: the mesh header as
//   i32 flags, i32 mesh count, i32 total index count,
//   per mesh: i32 index count, i32 material index (in the owner's list),
//             then, unless the owner is native, the indices as i32 values.

#include <algorithm>

#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mesh.h"
#include "platform/os/log.h"

namespace {

// Saves and loads a geometry's mesh header as a stream extension, in little-endian 32-bit words
// whatever the host. The attach function registers three callbacks, which pick the mesh and
// material list out of the geometry and hand them to the size, write and read functions. Those
// three share one layout and one native test, so a change to one must be made in the others.
// Reading puts the header, its meshes and their indices in a single allocation, checks counts,
// materials and vertices on the way, and answers a complete header or null.
constexpr std::int32_t kBinMeshIndexRun = 256;

void BinMeshPut32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; left as a promoted int, a top byte of
// 0x80 or more would shift into the sign bit.
std::uint32_t BinMeshGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Ends a failed read: the log names the fault, the recorded error is the same short-read code each
// time, and the null can be returned directly as the caller's header.
GfxMeshHeader* BinMeshCorrupt(const char* what) {
  PC_LOG(Warn, "gfx", "bin mesh: %s", what);
  GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
  return nullptr;
}

GfxStream* BinMeshGeometryRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t) {
  auto* geometry = static_cast<GfxGeometry*>(object);
  GfxMeshHeader* header = GfxBinMeshStreamRead(stream, length, geometry, &geometry->m_MatList);
  if (header == nullptr) return nullptr;
  // The old mesh goes only once the new one is complete, so a failed read leaves the geometry with
  // the mesh it had.
  if (geometry->m_pMesh != nullptr) GfxMeshHeaderDestroy(geometry->m_pMesh);
  geometry->m_pMesh = header;
  return stream;
}

GfxStream* BinMeshGeometryWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t) {
  const auto* geometry = static_cast<const GfxGeometry*>(object);
  return GfxBinMeshStreamWrite(geometry->m_pMesh, geometry, stream, &geometry->m_MatList);
}

std::int32_t BinMeshGeometrySize(const void* object, std::int32_t, std::int32_t) {
  const auto* geometry = static_cast<const GfxGeometry*>(object);
  return geometry->m_pMesh != nullptr ? GfxBinMeshStreamGetSize(geometry->m_pMesh, geometry) : 0;
}

}  // namespace

std::int32_t GfxBinMeshStreamGetSize(const GfxMeshHeader* header, const GfxGeometry* owner) {
  // Two meshes with 30 indices in all take 12 + 16 + 120 = 148 bytes, or 28 when the owner is
  // native. The sum is 64-bit because 4 bytes per index can pass the 32-bit range; such a size is
  // answered as -1.
  std::int64_t size = 12 + 8 * static_cast<std::int64_t>(header->m_u16NumMeshes);
  if ((owner->m_u32Flags & kGfxGeometryNative) == 0) size += 4 * static_cast<std::int64_t>(header->m_u32TotalIndices);
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

GfxStream* GfxBinMeshStreamWrite(const GfxMeshHeader* header, const GfxGeometry* owner, GfxStream* stream,
                                 const GfxMaterialList* materials) {
  std::uint8_t words[12];
  BinMeshPut32(words, header->m_u32Flags);
  BinMeshPut32(words + 4, header->m_u16NumMeshes);
  BinMeshPut32(words + 8, header->m_u32TotalIndices);
  if (GfxStreamWrite(stream, words, 12) == nullptr) return nullptr;
  const bool native = (owner->m_u32Flags & kGfxGeometryNative) != 0;
  const GfxMesh* meshes = GfxMeshHeaderGetMeshes(const_cast<GfxMeshHeader*>(header));
  for (std::uint16_t index = 0; index < header->m_u16NumMeshes; ++index) {
    const GfxMesh& mesh = meshes[index];
    const std::int32_t material = GfxMaterialListFind(materials, mesh.m_pMaterial);
    BinMeshPut32(words, mesh.m_u32NumIndices);
    // A negative lookup result is stored as 0. On reading, 0 gives the first material, or none if
    // the list is empty.
    BinMeshPut32(words + 4, static_cast<std::uint32_t>(std::max(material, 0)));
    if (GfxStreamWrite(stream, words, 8) == nullptr) return nullptr;
    if (native) continue;
    // Indices are 16-bit in memory and 32-bit in the stream, so they are widened through a fixed
    // stack buffer: 600 of them go out as 256, 256 and 88.
    std::uint8_t run[4 * kBinMeshIndexRun];
    for (std::uint32_t done = 0; done < mesh.m_u32NumIndices;) {
      const std::uint32_t count = std::min<std::uint32_t>(kBinMeshIndexRun, mesh.m_u32NumIndices - done);
      for (std::uint32_t i = 0; i < count; ++i) BinMeshPut32(run + 4 * i, mesh.m_pIndices[done + i]);
      if (GfxStreamWrite(stream, run, 4 * count) == nullptr) return nullptr;
      done += count;
    }
  }
  return stream;
}

GfxMeshHeader* GfxBinMeshStreamRead(GfxStream* stream, std::int32_t length, const GfxGeometry* owner,
                                    const GfxMaterialList* materials) {
  std::uint8_t words[12];
  if (length < 12 || GfxStreamRead(stream, words, 12) != 12) return BinMeshCorrupt("short header");
  const std::uint32_t flags = BinMeshGet32(words);
  const std::uint32_t meshCount = BinMeshGet32(words + 4);
  const std::uint32_t total = BinMeshGet32(words + 8);
  const bool native = (owner->m_u32Flags & kGfxGeometryNative) != 0;
  // The counts are bounded by the extension's length before any allocation.
  const std::uint64_t needed = 12 + 8ull * meshCount + (native ? 0 : 4ull * total);
  // The header keeps its mesh count in 16 bits, hence the first limit. The 64-bit sum cannot wrap
  // even with both counts at their 32-bit maximum.
  if (meshCount > 0xFFFF || needed > static_cast<std::uint64_t>(length)) {
    return BinMeshCorrupt("counts beyond the extension");
  }
  const std::size_t size =
      sizeof(GfxMeshHeader) + sizeof(GfxMesh) * meshCount + (native ? 0 : sizeof(std::uint16_t) * total);
  auto* header = static_cast<GfxMeshHeader*>(GfxMalloc(size, kGfxMeshHeaderHint));
  if (header == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  header->m_u32Flags = flags;
  header->m_u16NumMeshes = static_cast<std::uint16_t>(meshCount);
  header->m_u16SerialNum = GfxMeshHeaderNextSerial();
  header->m_u32TotalIndices = total;
  header->m_u32Pad = 0;
  GfxMesh* meshes = GfxMeshHeaderGetMeshes(header);
  // The indices follow the mesh array in the same block, so the meshes' index pointers last only
  // as long as the header.
  auto* cursor = reinterpret_cast<std::uint16_t*>(meshes + meshCount);
  std::uint64_t used = 0;
  const char* fault = nullptr;
  for (std::uint32_t index = 0; index < meshCount && fault == nullptr; ++index) {
    if (GfxStreamRead(stream, words, 8) != 8) {
      fault = "mesh record cut short";
      break;
    }
    GfxMesh& mesh = meshes[index];
    mesh.m_u32NumIndices = BinMeshGet32(words);
    const auto material = static_cast<std::int32_t>(BinMeshGet32(words + 4));
    if (material < 0 || material >= materials->m_i32NumMaterials) {
      // An owner without materials keeps meshes without one.
      if (materials->m_i32NumMaterials != 0) fault = "material index outside the material list";
      mesh.m_pMaterial = nullptr;
    } else {
      mesh.m_pMaterial = materials->m_ppMaterials[material];
    }
    used += mesh.m_u32NumIndices;
    // Tested before this mesh's indices are stored, because the block has room for exactly the
    // total: with a total of 30, counts of 20 and 12 stop at the second mesh.
    if (used > total) {
      fault = "mesh index counts beyond the total";
      break;
    }
    mesh.m_pIndices = native ? nullptr : cursor;
    if (native) continue;
    std::uint8_t run[4 * kBinMeshIndexRun];
    for (std::uint32_t done = 0; done < mesh.m_u32NumIndices && fault == nullptr;) {
      const std::uint32_t count = std::min<std::uint32_t>(kBinMeshIndexRun, mesh.m_u32NumIndices - done);
      if (GfxStreamRead(stream, run, 4 * count) != 4 * count) {
        fault = "indices cut short";
        break;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t vertex = BinMeshGet32(run + 4 * i);
        // The full 32-bit value is tested before it is narrowed: with 100 vertices 0x10002 is
        // refused, where the cast alone would have made it 2.
        if (vertex >= static_cast<std::uint32_t>(owner->m_i32NumVertices)) {
          fault = "index outside the vertices";
          break;
        }
        cursor[done + i] = static_cast<std::uint16_t>(vertex);
      }
      done += count;
    }
    cursor += mesh.m_u32NumIndices;
  }
  if (fault == nullptr && used != total) fault = "mesh index counts short of the total";
  if (fault != nullptr) {
    // One free is enough: the indices lie in this block and the material pointers are only copied
    // from the owner's list.
    GfxFree(header);
    return BinMeshCorrupt(fault);
  }
  return header;
}

std::int32_t GfxGeometryBinMeshPluginAttach() {
  if (GfxGeometryRegisterPlugin(0, kGfxBinMeshPluginId, nullptr, nullptr, nullptr) < 0) return 0;
  return GfxGeometryRegisterStream(kGfxBinMeshPluginId, BinMeshGeometryRead, BinMeshGeometryWrite,
                                   BinMeshGeometrySize) < 0
             ? 0
             : 1;
}
