/*
 * Moves the Direct3D 9 instanced data of a geometry or world sector between its live buffers and a
 * struct chunk. The stream callbacks at the end wrap either kind of object in a NativeOwner, so
 * one writer, one reader and one size function serve both. NativeWrite gathers the whole payload
 * in memory before it touches the stream. NativeRead builds a fresh entry, checks it part by part
 * against the owner, and swaps it into the owner's slot only when every part has been accepted.
 * The owner's mesh header, material list and vertex count must therefore be in place before a
 * read.
 */
#include "gfx/world/d3d9/native_data.h"

#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "gfx/world/world_lock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

constexpr std::uint32_t kNativePlatform = 9;
// Four words, two 16-byte stream records and four more words: 16 + 32 + 16 = 64. NativeWrite emits
// them in this order and NativeReadInto picks them out by fixed offset, so the two must change
// together.
constexpr std::uint32_t kNativeEntryHead = 64;
// Nine words for each mesh. These are stored sizes, separate from the sizes of the structs in
// memory.
constexpr std::uint32_t kNativeMeshRecord = 36;
constexpr std::uint32_t kNativeStreamRecord = 16;
// Bounds the fixed element array in NativeReadInto, end marker included.
constexpr std::uint32_t kNativeMaxElements = 18;
constexpr std::uint32_t kNativeDataHint = 0x3050D;
// The sector node body calls GfxResourceMarkUsed only on entries whose word is not -1, so entries
// made here are left out of that call.
constexpr std::int32_t kNativePermanentWord = -1;

// Shifting byte by byte gives the same little-endian order on any host: 0x3050D goes out as 0D 05
// 03 00.
void NativePut32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t NativeGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// What the reader and writer need of the owner, geometry or sector.
struct NativeOwner {
  void* m_pObject;
  std::int32_t m_i32Type;
  // Address of the owner's slot, not the entry itself, so that the reader can replace what the
  // slot holds.
  GfxResEntry** m_ppData;
  const GfxMaterialList* m_pMaterials;
  // May be null, which the reader takes as zero meshes.
  const GfxMeshHeader* m_pMesh;
  std::uint32_t m_u32Vertices;
  bool m_bStatic;  // regions of the shared static buffers, else dynamic buffers
  const char* m_pName;
};

// Only borrows pointers into the geometry, so the result must not outlive it. A negative vertex
// count becomes 0 before the conversion to unsigned, and two or more morph targets select dynamic
// buffers. The initialiser follows the field order of NativeOwner.
NativeOwner GeometryOwner(GfxGeometry* geometry) {
  return NativeOwner{geometry,
                     kGfxD3D9ObjectGeometry,
                     &geometry->m_pInstancedData,
                     &geometry->m_MatList,
                     geometry->m_pMesh,
                     static_cast<std::uint32_t>(geometry->m_i32NumVertices > 0 ? geometry->m_i32NumVertices : 0),
                     geometry->m_i32NumMorphTargets < 2,
                     "geometry"};
}

// Fails when the sector belongs to no world, because the material list comes from there. The
// output is left as it was in that case.
bool SectorOwner(GfxWorldSector* sector, NativeOwner* out) {
  const GfxWorld* world = GfxWorldSectorGetWorld(sector);
  if (world == nullptr) return false;
  *out = NativeOwner{sector,        kGfxD3D9ObjectWorldSector, &sector->m_pInstancedData, &world->m_MatList,
                     sector->m_pMesh, sector->m_u16NumVertices,  true,                      "world sector"};
  return true;
}

std::uint32_t StreamBytes(const GfxD3D9InstancedHeader* header, int stream) {
  return header->m_Streams[stream].m_u32Stride * header->m_u32TotalNumVertex;
}

// The declaration's elements, the end marker included; empty on failure.
std::vector<D3DVERTEXELEMENT9> DeclarationElements(const GfxD3D9InstancedHeader* header) {
  // GetDeclaration is asked twice, first with a null array for the count alone, then for the
  // elements. An empty result can only mean failure, since a real declaration has at least its end
  // marker.
  std::vector<D3DVERTEXELEMENT9> elements;
  if (header->m_pVertexDeclaration == nullptr) return elements;
  const GfxD3D9DeviceLockGuard lock;
  UINT count = 0;
  if (FAILED(header->m_pVertexDeclaration->GetDeclaration(nullptr, &count)) || count == 0) return elements;
  elements.resize(count);
  if (FAILED(header->m_pVertexDeclaration->GetDeclaration(elements.data(), &count))) elements.clear();
  return elements;
}

// Has to add up exactly what NativeWrite emits, plus 12 bytes for the chunk header. With 2 meshes,
// 3 elements, 300 indices and one stream of 100 vertices at stride 32: 20 + 64 + 72 + 4 + 24 =
// 184, then 600 for the indices, 16 + 3200 for the first stream and 16 for the empty one, 4016 in
// all. Returns -1 when the declaration cannot be read.
std::int64_t NativeSize(const GfxD3D9InstancedHeader* header) {
  const std::vector<D3DVERTEXELEMENT9> elements = DeclarationElements(header);
  if (elements.empty()) return -1;
  std::int64_t size = 12 + 4 + 4 + kNativeEntryHead + kNativeMeshRecord * static_cast<std::int64_t>(header->m_u32NumMeshes) +
                      4 + 8 * static_cast<std::int64_t>(elements.size());
  if (header->m_pIndexBuffer != nullptr) size += 2 * static_cast<std::int64_t>(header->m_u32TotalNumIndex);
  for (int s = 0; s < 2; ++s) {
    // The record is counted even for a stream without a buffer, as the writer emits both records
    // regardless.
    size += kNativeStreamRecord;
    if (header->m_Streams[s].m_pVertexBuffer != nullptr) size += StreamBytes(header, s);
  }
  return size;
}

// Emits 16 bytes that DecodeStream reads back at the same offsets. The buffer pointer is reduced
// to 1 or 0, because an address means nothing to a later run.
void PutStreamRecord(std::vector<std::uint8_t>& out, const GfxD3D9InstancedStream& stream) {
  NativePut32(out, stream.m_pVertexBuffer != nullptr ? 1u : 0u);
  NativePut32(out, stream.m_u32Offset);
  NativePut32(out, stream.m_u32Stride);
  out.push_back(static_cast<std::uint8_t>(stream.m_u16LockBits));
  out.push_back(static_cast<std::uint8_t>(stream.m_u16LockBits >> 8));
  out.push_back(stream.m_u8SharedStatic);
  out.push_back(stream.m_u8KeepBuffer);
}

GfxStream* NativeWrite(GfxStream* stream, const NativeOwner& owner) {
  GfxResEntry* entry = *owner.m_ppData;
  // An object without instanced data writes nothing and still succeeds, in step with
  // NativeGetSize, which gives 0 for it.
  if (entry == nullptr) return stream;
  const GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(entry);
  const std::int64_t size = NativeSize(header);
  const std::vector<D3DVERTEXELEMENT9> elements = DeclarationElements(header);
  // A declaration that cannot be read shows up here as size -1, so the element list below is not
  // empty.
  if (size < 0 || size > INT32_MAX) return nullptr;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size));
  NativePut32(out, kNativePlatform);
  NativePut32(out, kNativeEntryHead + kNativeMeshRecord * header->m_u32NumMeshes);
  NativePut32(out, header->m_u32SerialNumber);
  NativePut32(out, header->m_u32NumMeshes);
  NativePut32(out, 0);  // index buffer
  NativePut32(out, header->m_u32PrimType);
  PutStreamRecord(out, header->m_Streams[0]);
  PutStreamRecord(out, header->m_Streams[1]);
  NativePut32(out, header->m_u32UseOffsets);
  NativePut32(out, 0);  // declaration
  NativePut32(out, header->m_u32TotalNumIndex);
  NativePut32(out, header->m_u32TotalNumVertex);
  const GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(const_cast<GfxD3D9InstancedHeader*>(header));
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    const GfxD3D9InstancedMesh& mesh = meshes[m];
    NativePut32(out, mesh.m_u32NumIndices);
    NativePut32(out, mesh.m_u32MinVertex);
    // The material pointer is turned into its place in the owner's list, which the reader turns
    // back into a pointer.
    NativePut32(out, static_cast<std::uint32_t>(GfxMaterialListFind(owner.m_pMaterials, mesh.m_pMaterial)));
    NativePut32(out, mesh.m_u32VertexAlpha);
    NativePut32(out, 0);  // vertex shader
    // Kept for the record's layout only: the reader skips this word and derives a new base index
    // from where its own buffer region lies.
    NativePut32(out, mesh.m_u32BaseIndex);
    NativePut32(out, mesh.m_u32NumVertices);
    NativePut32(out, mesh.m_u32StartIndex);
    NativePut32(out, mesh.m_u32NumPrimitives);
  }
  NativePut32(out, static_cast<std::uint32_t>(elements.size()));
  for (const D3DVERTEXELEMENT9& e : elements) {
    for (const WORD word : {e.Stream, e.Offset}) {
      out.push_back(static_cast<std::uint8_t>(word));
      out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    out.insert(out.end(), {e.Type, e.Method, e.Usage, e.UsageIndex});
  }
  bool ok = true;
  {
    // The device stays locked from the first buffer lock to the last unlock, so all the copied
    // bytes are taken under one guard.
    const GfxD3D9DeviceLockGuard lock;
    if (header->m_pIndexBuffer != nullptr && header->m_u32TotalNumIndex > 0) {
      void* indices = nullptr;
      ok = SUCCEEDED(header->m_pIndexBuffer->Lock(0, 0, &indices, D3DLOCK_READONLY)) && indices != nullptr;
      if (ok) {
        const auto* bytes = static_cast<const std::uint8_t*>(indices);
        // The whole index buffer is locked, but only the counted 16-bit indices are copied, two
        // bytes each.
        out.insert(out.end(), bytes, bytes + 2 * static_cast<std::size_t>(header->m_u32TotalNumIndex));
        header->m_pIndexBuffer->Unlock();
      }
    }
    // Stops at the first stream that cannot be locked. Each record is repeated here directly
    // before its bytes, and this second copy is the one the reader ends up using.
    for (int s = 0; ok && s < 2; ++s) {
      const GfxD3D9InstancedStream& record = header->m_Streams[s];
      PutStreamRecord(out, record);
      if (record.m_pVertexBuffer == nullptr) continue;
      void* vertices = nullptr;
      const std::uint32_t bytes = StreamBytes(header, s);
      // Locks just this object's region, since a static vertex buffer may also hold the vertices
      // of others.
      ok = SUCCEEDED(record.m_pVertexBuffer->Lock(record.m_u32Offset, bytes, &vertices, D3DLOCK_NOSYSLOCK)) &&
           vertices != nullptr;
      if (ok) {
        const auto* data = static_cast<const std::uint8_t*>(vertices);
        out.insert(out.end(), data, data + bytes);
        record.m_pVertexBuffer->Unlock();
      }
    }
  }
  if (!ok) {
    PC_LOG(Warn, "gfx", "native data of a %s: a buffer could not be read", owner.m_pName);
    return nullptr;
  }
  // Nothing has reached the stream before this point, so a buffer that could not be read leaves no
  // half-written chunk behind. The chunk's length is the real size of the collected bytes, not the
  // earlier estimate.
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, static_cast<std::uint32_t>(out.size()),
                                kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWrite(stream, out.data(), static_cast<std::uint32_t>(out.size())) == nullptr) {
    return nullptr;
  }
  return stream;
}

// Reads the payload's parts in order, each checked against what is left.
struct NativeReader {
  GfxStream* m_pStream;
  // Payload bytes not yet consumed. Each successful Read lowers it, and it is tested before the
  // subtraction, so it cannot drop below zero.
  std::uint32_t m_u32Left;
  const char* m_pName;

  // Always returns false, so that a check can log, record the error and leave in a single return
  // statement.
  bool Fail(const char* what) const {
    PC_LOG(Warn, "gfx", "native data of a %s refused: %s", m_pName, what);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return false;
  }
  // Takes a 64-bit count so that a caller's product is compared before it is narrowed. The limit
  // is tested before the stream is touched, and a zero count succeeds without a stream call.
  bool Read(void* out, std::uint64_t bytes) {
    if (bytes > m_u32Left) return Fail("a part runs past the chunk");
    if (bytes > 0 && GfxStreamRead(m_pStream, out, static_cast<std::uint32_t>(bytes)) != bytes) {
      return Fail("the stream ends early");
    }
    m_u32Left -= static_cast<std::uint32_t>(bytes);
    return true;
  }
  bool Read32(std::uint32_t* value) {
    std::uint8_t word[4];
    if (!Read(word, 4)) return false;
    *value = NativeGet32(word);
    return true;
  }
};

// Reverses PutStreamRecord. The buffer pointer is left null and the stored pointer word is handed
// back through hasData, so a stored 1 can never be mistaken for an address.
void DecodeStream(const std::uint8_t* in, GfxD3D9InstancedStream* stream, bool* hasData) {
  *hasData = NativeGet32(in) != 0;
  stream->m_pVertexBuffer = nullptr;
  stream->m_u32Offset = NativeGet32(in + 4);
  stream->m_u32Stride = NativeGet32(in + 8);
  stream->m_u16LockBits = static_cast<std::uint16_t>(in[12] | (in[13] << 8));
  stream->m_u8SharedStatic = in[14];
  stream->m_u8KeepBuffer = in[15];
}

// Makes and fills one stream's buffer from the payload.
bool ReadStreamData(NativeReader& reader, const NativeOwner& owner, GfxD3D9InstancedHeader* header, int s) {
  GfxD3D9InstancedStream& stream = header->m_Streams[s];
  // The product is formed in 64 bits: stride 65536 with 65536 vertices would wrap to 0 in 32 bits
  // and pass the test below. After that test the size fits in 32 bits, because m_u32Left does.
  const std::uint64_t bytes = static_cast<std::uint64_t>(stream.m_u32Stride) * header->m_u32TotalNumVertex;
  if (stream.m_u32Stride == 0 || bytes > reader.m_u32Left) return reader.Fail("vertex bytes past the payload");
  const auto size = static_cast<std::uint32_t>(bytes);
  const GfxD3D9DeviceLockGuard lock;
  // Where the vertices lived for the writer does not matter here. The keep flag, the shared flag
  // and the offset from the file are all replaced by values for the buffer made now.
  stream.m_u8KeepBuffer = 0;
  if (owner.m_bStatic) {
    if (!GfxD3D9CreateVertexBuffer(stream.m_u32Stride, size, &stream.m_pVertexBuffer, &stream.m_u32Offset)) {
      return reader.Fail("no static vertex buffer");
    }
    stream.m_u8SharedStatic = 1;
  } else {
    if (!GfxD3D9DynamicVertexBufferCreate(size, &stream.m_pVertexBuffer)) return reader.Fail("no dynamic buffer");
    stream.m_u32Offset = 0;
    stream.m_u8SharedStatic = 0;
  }
  void* memory = nullptr;
  // Discarding gives up the contents of the whole buffer. That suits a dynamic buffer that belongs
  // to this stream, but in a shared static one it would lose the vertices of other objects.
  const DWORD flags = D3DLOCK_NOSYSLOCK | (owner.m_bStatic ? 0u : D3DLOCK_DISCARD);
  if (FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, size, &memory, flags)) || memory == nullptr) {
    return reader.Fail("vertex buffer lock failed");
  }
  // The stream is read straight into the locked memory. The result is kept until after the unlock,
  // so a short read does not leave the buffer locked.
  const bool ok = reader.Read(memory, size);
  stream.m_pVertexBuffer->Unlock();
  return ok;
}

// Checks and decodes the payload in stored order. The entry is handed out through made as soon as
// it exists, so after a false return the caller must free whatever made holds.
bool NativeReadInto(NativeReader& reader, const NativeOwner& owner, GfxResEntry** made) {
  std::uint32_t platform = 0, entrySize = 0;
  if (!reader.Read32(&platform) || !reader.Read32(&entrySize)) return false;
  if (platform != kNativePlatform) return reader.Fail("not Direct3D 9 data");
  const std::uint32_t ownerMeshes = owner.m_pMesh != nullptr ? owner.m_pMesh->m_u16NumMeshes : 0;
  // Tested before the vector is sized, so the allocation follows the owner's mesh count and not a
  // number from the stream. Two meshes require 64 + 72 = 136.
  if (entrySize != kNativeEntryHead + kNativeMeshRecord * ownerMeshes) {
    return reader.Fail("entry size does not match the owner's meshes");
  }
  std::vector<std::uint8_t> stored(entrySize);
  if (!reader.Read(stored.data(), entrySize)) return false;
  const std::uint8_t* in = stored.data();
  if (NativeGet32(in + 4) != ownerMeshes) return reader.Fail("mesh count differs from the owner's");

  // Uses the struct sizes of this build rather than the stored 64 and 36, as pointers here may be
  // wider than the four bytes they take in the chunk.
  const std::size_t dataSize = sizeof(GfxD3D9InstancedHeader) + ownerMeshes * sizeof(GfxD3D9InstancedMesh);
  auto* entry = static_cast<GfxResEntry*>(GfxMalloc(sizeof(GfxResEntry) + dataSize, kNativeDataHint));
  if (entry == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  // Zeroing leaves null in the pointers not yet filled, among them each mesh's vertex shader,
  // which the chunk cannot supply. A refusal halfway then frees an entry without stray addresses.
  std::memset(static_cast<void*>(entry), 0, sizeof(GfxResEntry) + dataSize);
  GfxLinkInitHead(&entry->m_Link);
  entry->m_i32Size = static_cast<std::int32_t>(dataSize);
  entry->m_i32Word = kNativePermanentWord;
  entry->m_ppOwner = nullptr;  // linked to the owner only once complete
  entry->m_pfnDestroy = GfxD3D9InstancedDataDestroy;
  *made = entry;

  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(entry);
  header->m_u32SerialNumber = NativeGet32(in);
  header->m_u32NumMeshes = ownerMeshes;
  header->m_u32PrimType = NativeGet32(in + 12);
  bool streamData[2] = {false, false};
  // The values decoded from the entry are provisional. The record in front of each stream's bytes
  // overwrites them further down.
  DecodeStream(in + 16, &header->m_Streams[0], &streamData[0]);
  DecodeStream(in + 32, &header->m_Streams[1], &streamData[1]);
  header->m_u32UseOffsets = NativeGet32(in + 48);
  header->m_u32TotalNumIndex = NativeGet32(in + 56);
  header->m_u32TotalNumVertex = NativeGet32(in + 60);
  header->m_pOwner = owner.m_pObject;
  header->m_i32OwnerType = owner.m_i32Type;
  if (header->m_u32PrimType < D3DPT_POINTLIST || header->m_u32PrimType > D3DPT_TRIANGLEFAN) {
    return reader.Fail("primitive type outside 1 to 6");
  }
  // The stream sizes and the mesh ranges are worked out from this count, so it has to agree with
  // the object that will be drawn.
  if (header->m_u32TotalNumVertex != owner.m_u32Vertices) return reader.Fail("vertex count differs from the owner's");

  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  for (std::uint32_t m = 0; m < ownerMeshes; ++m) {
    const std::uint8_t* record = in + kNativeEntryHead + kNativeMeshRecord * m;
    GfxD3D9InstancedMesh& mesh = meshes[m];
    mesh.m_u32NumIndices = NativeGet32(record);
    mesh.m_u32MinVertex = NativeGet32(record + 4);
    const auto material = static_cast<std::int32_t>(NativeGet32(record + 8));
    mesh.m_u32VertexAlpha = NativeGet32(record + 12);
    mesh.m_u32NumVertices = NativeGet32(record + 24);
    mesh.m_u32StartIndex = NativeGet32(record + 28);
    mesh.m_u32NumPrimitives = NativeGet32(record + 32);
    // The index is read as signed so that a stored 0xFFFFFFFF becomes -1 and is refused before it
    // reaches the array.
    if (material < 0 || material >= owner.m_pMaterials->m_i32NumMaterials) {
      return reader.Fail("material index outside the owner's list");
    }
    mesh.m_pMaterial = owner.m_pMaterials->m_ppMaterials[material];
    // Added in 64 bits, so a start near 0xFFFFFFFF cannot wrap to a small sum. Start 300 with 150
    // indices and a total of 400 gives 450 and is refused.
    if (static_cast<std::uint64_t>(mesh.m_u32StartIndex) + mesh.m_u32NumIndices > header->m_u32TotalNumIndex) {
      return reader.Fail("a mesh's indices pass the index total");
    }
    // A mesh without indices names no vertex range (minimum 0xFFFFFFFF).
    if (mesh.m_u32NumIndices > 0 &&
        static_cast<std::uint64_t>(mesh.m_u32MinVertex) + mesh.m_u32NumVertices > header->m_u32TotalNumVertex) {
      return reader.Fail("a mesh's vertex range passes the vertex count");
    }
  }

  std::uint32_t elementCount = 0;
  if (!reader.Read32(&elementCount)) return false;
  // Must come before the loop, which fills an array of exactly 18 elements.
  if (elementCount < 1 || elementCount > kNativeMaxElements) return reader.Fail("element count outside 1 to 18");
  D3DVERTEXELEMENT9 elements[kNativeMaxElements];
  for (std::uint32_t e = 0; e < elementCount; ++e) {
    std::uint8_t raw[8];
    if (!reader.Read(raw, sizeof(raw))) return false;
    elements[e] = D3DVERTEXELEMENT9{static_cast<WORD>(raw[0] | (raw[1] << 8)), static_cast<WORD>(raw[2] | (raw[3] << 8)),
                                    raw[4], raw[5], raw[6], raw[7]};
  }
  // GfxD3D9GetVertexDeclaration is given the array without a count, so the end marker is what
  // tells where the elements stop.
  const D3DVERTEXELEMENT9& end = elements[elementCount - 1];
  if (end.Stream != 0xFF || end.Type != D3DDECLTYPE_UNUSED) return reader.Fail("elements without their end marker");

  {
    const GfxD3D9DeviceLockGuard lock;
    if (header->m_u32TotalNumIndex > 0) {
      // Reader.Read would refuse the same excess, but testing here avoids making a buffer for a
      // count the chunk cannot fill.
      if (2ull * header->m_u32TotalNumIndex > reader.m_u32Left) return reader.Fail("index bytes past the payload");
      void* indices = nullptr;
      if (!GfxD3D9CreateIndexBuffer(header->m_u32TotalNumIndex, &header->m_pIndexBuffer) ||
          FAILED(header->m_pIndexBuffer->Lock(0, 0, &indices, 0)) || indices == nullptr) {
        return reader.Fail("index buffer not made");
      }
      const bool ok = reader.Read(indices, 2ull * header->m_u32TotalNumIndex);
      header->m_pIndexBuffer->Unlock();
      if (!ok) return false;
    }
  }
  int streamsWithData = 0;
  for (int s = 0; s < 2; ++s) {
    std::uint8_t record[kNativeStreamRecord];
    if (!reader.Read(record, sizeof(record))) return false;
    bool hasData = false;
    DecodeStream(record, &header->m_Streams[s], &hasData);
    // A stream without data is followed directly by the next record. Its offset is cleared because
    // it refers to no buffer, while its stored stride stays.
    if (!hasData) {
      header->m_Streams[s].m_u32Offset = 0;
      continue;
    }
    if (!ReadStreamData(reader, owner, header, s)) return false;
    ++streamsWithData;
  }
  // Every element must lie inside a stream that has data.
  for (std::uint32_t e = 0; e + 1 < elementCount; ++e) {
    const D3DVERTEXELEMENT9& element = elements[e];
    if (element.Stream > 1 || element.Type >= D3DDECLTYPE_UNUSED) return reader.Fail("an element with a bad stream or type");
    const GfxD3D9InstancedStream& stream = header->m_Streams[element.Stream];
    if (stream.m_pVertexBuffer == nullptr ||
        static_cast<std::uint32_t>(element.Offset) + GfxD3D9DeclTypeSize(element.Type) > stream.m_u32Stride) {
      return reader.Fail("an element outside its stream's vertex");
    }
  }
  if (streamsWithData == 0) return reader.Fail("no vertex data");
  if (!GfxD3D9GetVertexDeclaration(elements, &header->m_pVertexDeclaration)) return reader.Fail("declaration not made");

  const bool streamOffsets = (GfxD3D9GetCaps()->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0;
  if (streamsWithData < 2) {
    header->m_u32UseOffsets = 0;
    const GfxD3D9InstancedStream& first = header->m_Streams[0];
    // Turns the region's byte offset into a count of vertices, so that it can be carried by the
    // base index: offset 6400 at stride 32 is 200, and a mesh whose lowest vertex is 10 gets 210.
    // The zero test is for a first stream without data, as a stream with data was refused if its
    // stride was 0.
    const std::uint32_t base = first.m_u32Stride != 0 ? first.m_u32Offset / first.m_u32Stride : 0;
    for (std::uint32_t m = 0; m < ownerMeshes; ++m) {
      const std::uint32_t lowest = meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex;
      meshes[m].m_u32BaseIndex = base + lowest;
    }
  } else {
    // Two streams can begin at different offsets with different strides, which one base index
    // cannot express. The offsets are therefore left to the streams, and the base index holds only
    // the mesh's lowest vertex.
    if (streamOffsets) header->m_u32UseOffsets = 1;
    for (std::uint32_t m = 0; m < ownerMeshes; ++m) {
      meshes[m].m_u32BaseIndex = meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex;
    }
  }
  // Payload bytes left after the known parts are skipped, so that the stream stands at the end of
  // the struct chunk for the caller's own skip.
  if (reader.m_u32Left > 0 && GfxStreamSkip(reader.m_pStream, reader.m_u32Left) == nullptr) return false;
  reader.m_u32Left = 0;
  return true;
}

// length: the extension chunk's payload, which the struct chunk must lie in.
GfxStream* NativeRead(GfxStream* stream, std::int32_t length, const NativeOwner& owner) {
  std::uint32_t size = 0;
  if (GfxStreamFindChunk(stream, kGfxChunkStruct, &size, nullptr) == 0) return nullptr;
  NativeReader reader{stream, size, owner.m_pName};
  constexpr std::uint32_t kHeader = sizeof(GfxChunkHeader);
  // The length is tested against the header first, because the unsigned subtraction would wrap for
  // a shorter one. Subtracting instead of adding also keeps a huge size from overflowing the
  // comparison.
  if (length < static_cast<std::int32_t>(kHeader) || size > static_cast<std::uint32_t>(length) - kHeader) {
    reader.Fail("the struct chunk runs past its extension chunk");
    return nullptr;
  }
  // What remains of the extension chunk. With length 1000, a 12-byte header and size 900 it is 88.
  const std::uint32_t after = static_cast<std::uint32_t>(length) - kHeader - size;
  GfxResEntry* entry = nullptr;
  // The static vertex buffers are shared regions that the main thread's
  // instancing locks too: the whole read holds the world-layer lock (taken
  // before the device's).
  const GfxWorldLayerLock lock;
  if (!NativeReadInto(reader, owner, &entry) || (after > 0 && GfxStreamSkip(stream, after) == nullptr)) {
    if (entry != nullptr) GfxD3D9InstancedDataFree(entry);
    return nullptr;
  }
  // The previous data is given up only now, so a refused read leaves the owner with what it had.
  if (*owner.m_ppData != nullptr) GfxD3D9InstancedDataFree(*owner.m_ppData);
  entry->m_ppOwner = owner.m_ppData;
  *owner.m_ppData = entry;
  return stream;
}

// Gives 0 in the cases where NativeWrite either writes nothing or fails: no entry, an unreadable
// declaration, or a size beyond a signed 32-bit value.
std::int32_t NativeGetSize(const NativeOwner& owner) {
  if (*owner.m_ppData == nullptr) return 0;
  const std::int64_t size = NativeSize(GfxD3D9InstancedDataHeader(*owner.m_ppData));
  return size < 0 || size > INT32_MAX ? 0 : static_cast<std::int32_t>(size);
}

bool GeometryIsNative(const void* object) {
  return (static_cast<const GfxGeometry*>(object)->m_u32Flags & kGfxGeometryNative) != 0;
}

// Tests the world's flags, with the same bit that marks a native geometry. A sector without a
// world counts as not native.
bool SectorWorldIsNative(const GfxWorldSector* sector) {
  const GfxWorld* world = GfxWorldSectorGetWorld(sector);
  return world != nullptr && (world->m_u32Flags & kGfxGeometryNative) != 0;
}

}  // namespace

GfxStream* GfxD3D9NativeGeometryStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                           std::int32_t /*offset*/, std::int32_t /*size*/) {
  return NativeRead(stream, length, GeometryOwner(static_cast<GfxGeometry*>(object)));
}

GfxStream* GfxD3D9NativeGeometryStreamWrite(GfxStream* stream, std::int32_t /*length*/, const void* object,
                                            std::int32_t /*offset*/, std::int32_t /*size*/) {
  // An ordinary geometry adds no bytes and returns the stream as a success. The size callback
  // makes the same test, so that the announced and the written length agree.
  if (!GeometryIsNative(object)) return stream;
  // The cast is needed because NativeOwner is shared with the reader. NativeWrite does not store
  // through it.
  return NativeWrite(stream, GeometryOwner(const_cast<GfxGeometry*>(static_cast<const GfxGeometry*>(object))));
}

std::int32_t GfxD3D9NativeGeometryStreamGetSize(const void* object, std::int32_t /*offset*/, std::int32_t /*size*/) {
  if (!GeometryIsNative(object)) return 0;
  return NativeGetSize(GeometryOwner(const_cast<GfxGeometry*>(static_cast<const GfxGeometry*>(object))));
}

GfxStream* GfxD3D9NativeWorldSectorStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t /*offset*/, std::int32_t /*size*/) {
  NativeOwner owner{};
  // A missing world is a failure when reading, whereas the write and size callbacks treat it as
  // having nothing to store.
  if (!SectorOwner(static_cast<GfxWorldSector*>(object), &owner)) {
    PC_LOG(Warn, "gfx", "native data of a world sector refused: the sector is in no world");
    return nullptr;
  }
  return NativeRead(stream, length, owner);
}

GfxStream* GfxD3D9NativeWorldSectorStreamWrite(GfxStream* stream, std::int32_t /*length*/, const void* object,
                                               std::int32_t /*offset*/, std::int32_t /*size*/) {
  auto* sector = const_cast<GfxWorldSector*>(static_cast<const GfxWorldSector*>(object));
  NativeOwner owner{};
  if (!SectorWorldIsNative(sector) || !SectorOwner(sector, &owner)) return stream;
  return NativeWrite(stream, owner);
}

std::int32_t GfxD3D9NativeWorldSectorStreamGetSize(const void* object, std::int32_t /*offset*/,
                                                   std::int32_t /*size*/) {
  auto* sector = const_cast<GfxWorldSector*>(static_cast<const GfxWorldSector*>(object));
  NativeOwner owner{};
  if (!SectorWorldIsNative(sector) || !SectorOwner(sector, &owner)) return 0;
  return NativeGetSize(owner);
}

std::int32_t GfxD3D9NativeDataPluginAttach() {
  // On both object types the plugin id is registered before its stream callbacks. The chain stops
  // at the first negative result, so the later registrations are not attempted.
  const bool ok =
      GfxGeometryRegisterPlugin(0, kGfxNativeDataPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxGeometryRegisterStream(kGfxNativeDataPluginId, GfxD3D9NativeGeometryStreamRead,
                                GfxD3D9NativeGeometryStreamWrite, GfxD3D9NativeGeometryStreamGetSize) >= 0 &&
      GfxWorldSectorRegisterPlugin(0, kGfxNativeDataPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxWorldSectorRegisterStream(kGfxNativeDataPluginId, GfxD3D9NativeWorldSectorStreamRead,
                                   GfxD3D9NativeWorldSectorStreamWrite, GfxD3D9NativeWorldSectorStreamGetSize) >= 0;
  return ok ? 1 : 0;
}
