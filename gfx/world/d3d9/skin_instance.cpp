// Instancing of skinned atomics: the streams a skinned geometry is drawn
// from (laid out for the vertex-shader path, with blend weights and indices,
// or for the processor path, positions and normals rewritten each frame),
// and the writers that fill them.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/detail/skin_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/tangent.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/mesh.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

// Builds and fills the vertex streams of a skinned atomic. The instancing callback first settles
// whether the skin goes to the vertex shader, because the layout depends on it, then creates the
// streams and fills them completely. Creation chooses one or two streams and, for each, a shared
// static region, a dedicated dynamic buffer or the dynamic ring. Filling locks the streams that
// the given lock bits touch, and the element writer then walks the vertex declaration to find what
// goes where. The skin's shader flag and the stream fields in the header carry these choices from
// creation to later fills.
constexpr const char* kSkinInstanceLog = "gfx.skin";
constexpr std::uint32_t kSkinTangentBits = 0xFF2;

// Without caps the answer is 0, which steers the type choosers below to formats that need no
// capability bit.
std::uint32_t SkinDeclTypes() {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr ? caps->DeclTypes : 0;
}

bool SkinCapsHave(std::uint32_t devCaps2Bit) {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr && (caps->DevCaps2 & devCaps2Bit) != 0;
}

bool SkinHardwareTnLCaps() {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
}

// DEC3N packs three signed normalised components into 4 bytes instead of 12, which suits normals
// and tangents but not positions, whose range is open.
std::uint32_t SkinVectorType(std::uint32_t decl) {
  return (decl & D3DDTCAPS_DEC3N) != 0 ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3;
}

// The most compact weight type the device takes for the skin's weights.
std::uint32_t SkinWeightType(std::uint32_t weights, std::uint32_t decl) {
  struct Choice {
    std::uint32_t m_u32Cap, m_u32Type;
  };
  static constexpr Choice kTwo[] = {{D3DDTCAPS_USHORT2N, D3DDECLTYPE_USHORT2N},
                                    {D3DDTCAPS_SHORT2N, D3DDECLTYPE_SHORT2N},
                                    {D3DDTCAPS_DEC3N, D3DDECLTYPE_DEC3N},
                                    {D3DDTCAPS_UBYTE4N, D3DDECLTYPE_UBYTE4N}};
  // The first supported entry wins, so where a device offers both, the 8-byte USHORT4N is taken
  // before the 4-byte UBYTE4N.
  static constexpr Choice kFour[] = {{D3DDTCAPS_USHORT4N, D3DDECLTYPE_USHORT4N},
                                     {D3DDTCAPS_SHORT4N, D3DDECLTYPE_SHORT4N},
                                     {D3DDTCAPS_UBYTE4N, D3DDECLTYPE_UBYTE4N}};
  if (weights == 2) {
    for (const Choice& c : kTwo)
      if ((decl & c.m_u32Cap) != 0) return c.m_u32Type;
    return D3DDECLTYPE_D3DCOLOR;
  }
  // Three weights fit the three components of DEC3N in 4 bytes; without it they go into a
  // four-component type.
  if (weights == 3 && (decl & D3DDTCAPS_DEC3N) != 0) return D3DDECLTYPE_DEC3N;
  for (const Choice& c : kFour)
    if ((decl & c.m_u32Cap) != 0) return c.m_u32Type;
  return D3DDECLTYPE_D3DCOLOR;
}

// One or two weights need at most two indices, so SHORT2 does in 4 bytes. Three or four use
// UBYTE4, also 4 bytes, or SHORT4 at 8 bytes where the device lacks it.
std::uint32_t SkinIndexType(std::uint32_t weights, std::uint32_t decl) {
  if (weights < 3) return D3DDECLTYPE_SHORT2;
  return (decl & D3DDTCAPS_UBYTE4) != 0 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_SHORT4;
}

// Collects declaration elements while the two strides serve as running offsets: a FLOAT3 position
// lands at 0, a DEC3N normal at 12, a FLOAT2 coordinate at 16, and the stride ends at 24. The bits
// record which geometry locks concern each stream.
struct SkinLayoutBuilder {
  std::vector<D3DVERTEXELEMENT9> m_Elements;
  std::uint32_t m_u32Strides[2] = {0, 0};
  std::uint16_t m_u16Bits[2] = {0, 0};
  bool m_bTwoStreams = false;

  // Set m_bTwoStreams before the first call: with a single stream the stream0 argument is ignored
  // and everything is appended to stream 0.
  void Add(std::uint32_t type, BYTE usage, BYTE index, std::uint16_t bits, bool stream0) {
    const std::uint32_t stream = !m_bTwoStreams || stream0 ? 0 : 1;
    m_Elements.push_back(D3DVERTEXELEMENT9{static_cast<WORD>(stream), static_cast<WORD>(m_u32Strides[stream]),
                                           static_cast<BYTE>(type), D3DDECLMETHOD_DEFAULT, usage, index});
    m_u32Strides[stream] += GfxD3D9DeclTypeSize(type);
    m_u16Bits[stream] = static_cast<std::uint16_t>(m_u16Bits[stream] | bits);
  }
};

// The elements, in order, stream 0 when the element's usage bit is set,
// else the last stream; the processor path keeps positions and normals in
// stream 0.
SkinLayoutBuilder SkinLayout(const GfxGeometry* g, const GfxSkin* skin, bool vertexShader, bool twoStreams,
                             std::uint32_t usage) {
  SkinLayoutBuilder layout;
  layout.m_bTwoStreams = twoStreams;
  const std::uint32_t decl = SkinDeclTypes();
  const bool normals = (g->m_u32Flags & kGfxGeometryNormals) != 0;
  layout.Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, kGfxGeometryLockVertices,
             !vertexShader || (usage & kGfxGeometryLockVertices) != 0);
  // The processor path needs FLOAT3 here, because the blend family writes each normal as three
  // plain floats.
  if (normals)
    layout.Add(vertexShader ? SkinVectorType(decl) : std::uint32_t{D3DDECLTYPE_FLOAT3}, D3DDECLUSAGE_NORMAL, 0,
               kGfxGeometryLockNormals, !vertexShader || (usage & kGfxGeometryLockNormals) != 0);
  const std::int32_t sets = std::clamp(g->m_i32NumTexCoordSets, 0, kGfxMaxTexCoordSets);
  // Tangents are derived from normals and texture coordinates, so the element is left out when
  // either is absent, even if the usage flags ask for it.
  if (vertexShader && (usage & kGfxD3D9UsageTangents) != 0 && normals && sets > 0)
    layout.Add(SkinVectorType(decl), D3DDECLUSAGE_TANGENT, 0, static_cast<std::uint16_t>(kSkinTangentBits),
               (usage & kSkinTangentBits) != 0);
  if ((g->m_u32Flags & kGfxGeometryPrelit) != 0)
    layout.Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, kGfxGeometryLockPrelight,
               (usage & kGfxGeometryLockPrelight) != 0);
  for (std::int32_t j = 0; j < sets; ++j) {
    const auto bit = static_cast<std::uint16_t>(kGfxGeometryLockTexCoords1 << j);
    // On the shader path the type is picked from the coordinates themselves, so two geometries
    // with the same number of sets can end up with different strides.
    const std::uint32_t type =
        vertexShader && g->m_pTexCoords[j] != nullptr
            ? GfxD3D9BestTexCoordType(&g->m_pTexCoords[j]->u, static_cast<std::uint32_t>(g->m_i32NumVertices))
            : std::uint32_t{D3DDECLTYPE_FLOAT2};
    layout.Add(type, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(j), bit, (usage & bit) != 0);
  }
  if (vertexShader && skin != nullptr) {
    // A weight count of 0 is treated as 1. With one weight the index alone is enough and no weight
    // element is added. Both blend elements pass false, which puts them in stream 1 whenever there
    // are two.
    const std::uint32_t weights = std::clamp(skin->m_u32MaxWeights, 1u, 4u);
    if (weights > 1)
      layout.Add(SkinWeightType(weights, decl), D3DDECLUSAGE_BLENDWEIGHT, 0, kGfxSkinLockBlend, false);
    layout.Add(SkinIndexType(weights, decl), D3DDECLUSAGE_BLENDINDICES, 0, kGfxSkinLockBlend, false);
  }
  return layout;
}

// Gives back both streams' buffers: shared static regions to their pool,
// dedicated dynamic buffers to theirs; ring streams own nothing.
void SkinReleaseStreams(GfxD3D9InstancedHeader* header) {
  for (GfxD3D9InstancedStream& stream : header->m_Streams) {
    if (stream.m_pVertexBuffer != nullptr && !GfxSkinStreamUsesRing(stream)) {
      if (stream.m_u8SharedStatic != 0) {
        // The region's size is worked out again from stride and vertex count, so both must still
        // hold the values used at creation.
        GfxD3D9DestroyVertexBuffer(stream.m_u32Stride, stream.m_u32Stride * header->m_u32TotalNumVertex,
                                   stream.m_pVertexBuffer, stream.m_u32Offset);
      } else if (stream.m_u8KeepBuffer == 0) {
        GfxD3D9DynamicVertexBufferDestroy(stream.m_pVertexBuffer);
      }
    }
    // Resetting the record makes a second release find nothing to give back.
    stream = GfxD3D9InstancedStream{};
  }
}

// Links a declaration element to the geometry lock bits that make it stale. Tangents answer to
// several bits because they are computed from other elements; blend weights and indices take the
// default branch.
std::uint32_t SkinLockBitsOf(const D3DVERTEXELEMENT9& e) {
  switch (e.Usage) {
    case D3DDECLUSAGE_POSITION:
      return kGfxGeometryLockVertices;
    case D3DDECLUSAGE_NORMAL:
      return kGfxGeometryLockNormals;
    case D3DDECLUSAGE_COLOR:
      return kGfxGeometryLockPrelight;
    case D3DDECLUSAGE_TEXCOORD:
      return kGfxGeometryLockTexCoords1 << e.UsageIndex;
    case D3DDECLUSAGE_TANGENT:
      return kSkinTangentBits;
    default:
      return kGfxSkinLockBlend;
  }
}

// Bone k of an index word, as the index writer wants them: four bytes a
// vertex, lowest first.
const std::uint8_t* SkinIndexBytes(const GfxSkin* skin, std::vector<std::uint8_t>* scratch, std::uint32_t count) {
  // The word 0x00000201 becomes the bytes 1, 2, 0, 0. The returned pointer belongs to scratch and
  // lasts only until that vector is resized or destroyed.
  scratch->resize(4 * static_cast<std::size_t>(count));
  for (std::uint32_t v = 0; v < count; ++v)
    for (int k = 0; k < 4; ++k) (*scratch)[4 * v + k] = static_cast<std::uint8_t>(skin->m_pBoneIndices[v] >> (8 * k));
  return scratch->data();
}

// Tangents come from the triangles, so the index buffer is locked and read back; it must already
// hold the atomic's indices when the vertex streams are filled.
void SkinWriteTangents(const D3DVERTEXELEMENT9& e, std::uint8_t* at, std::uint32_t stride, const GfxGeometry* g,
                       GfxD3D9InstancedHeader* header) {
  if (header->m_pIndexBuffer == nullptr || g->m_i32NumTexCoordSets <= 0) return;
  void* indexMemory = nullptr;
  if (FAILED(header->m_pIndexBuffer->Lock(0, 0, &indexMemory, D3DLOCK_READONLY)) || indexMemory == nullptr) return;
  const GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  std::vector<GfxTangentMesh> tangentMeshes;
  const auto* indices = static_cast<const std::uint16_t*>(indexMemory);
  // A lowest vertex of 0xFFFFFFFF means none was recorded, and 0 is used in its place.
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
    tangentMeshes.push_back(GfxTangentMesh{indices + meshes[m].m_u32StartIndex, meshes[m].m_u32NumIndices,
                                           meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex});
  const GfxMorphTarget& target = g->m_pMorphTargets[0];
  // The last texture coordinate set drives the tangents: with 3 sets, index 2. The early return
  // for zero sets keeps sets - 1 from going below 0.
  const std::int32_t sets = std::min(g->m_i32NumTexCoordSets, kGfxMaxTexCoordSets);
  GfxTangentSource source{};
  source.m_pPositions = &target.m_pVerts->x;
  source.m_pNormals = target.m_pNormals != nullptr ? &target.m_pNormals->x : nullptr;
  source.m_pTexCoords = &g->m_pTexCoords[sets - 1]->u;
  source.m_u32VertexCount = header->m_u32TotalNumVertex;
  source.m_bTriangleStrip = header->m_u32PrimType == D3DPT_TRIANGLESTRIP;
  source.m_pMeshes = tangentMeshes.data();
  source.m_u32MeshCount = static_cast<std::uint32_t>(tangentMeshes.size());
  GfxD3D9WriteTangents(e.Type, at, stride, source);
  // Unlocked only after the tangents are written, because the mesh records point straight into the
  // locked index memory.
  header->m_pIndexBuffer->Unlock();
}

// Pins the weights of vertices whose first weight is above 1 to the first
// bone alone, as the processor path reads them.
void SkinClampFirstWeights(GfxSkin* skin, std::uint32_t count) {
  // Works on the skin's own array, so the change lasts beyond this upload: {1.2, 0.1, 0, 0}
  // becomes {1, 0, 0, 0}. A first weight of exactly 1 keeps its other weights.
  for (std::uint32_t v = 0; v < count; ++v) {
    float* w = skin->m_pWeights + 4 * v;
    if (w[0] > 1.0f) {
      w[0] = 1.0f;
      w[1] = w[2] = w[3] = 0.0f;
    }
  }
}

}  // namespace

bool GfxSkinUseOwnVertexBuffer(const GfxAtomic* atomic, const GfxD3D9InstancedHeader* header) {
  if (GfxSkinUseVertexShader(atomic) || !GfxSkinGetDeviceCaps().m_bHardwareTnL) return true;
  // The header's meshes must already be filled in, as their materials are inspected here. The cast
  // only satisfies the accessor; nothing is written through it.
  const GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(const_cast<GfxD3D9InstancedHeader*>(header));
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
    if (meshes[m].m_pMaterial != nullptr && GfxMaterialEffectsMaterialHasBump(meshes[m].m_pMaterial)) return true;
  return false;
}

// Tries three sources in order: the remap of a split skin, the bone number itself when all nodes
// fit into maxBones, and otherwise the position in the list of used bones. A null skin or a
// hierarchy without nodes leaves the table zeroed and counts as success. After a false return the
// table is only partly filled and must not be used.
bool GfxSkinBuildBlendIndexTable(const GfxSkin* skin, std::int32_t numNodes, std::uint32_t maxBones,
                                 std::uint8_t table[256]) {
  std::memset(table, 0, 256);
  if (skin == nullptr || numNodes <= 0) return true;
  // Bones 0 to 254 are listed; an index byte of 255 maps to 0 like every
  // unlisted bone.
  const auto nodes = static_cast<std::uint32_t>(std::min(numNodes, 255));
  auto put = [&](std::uint32_t bone, std::uint32_t entry) {
    // Entry 85 gives 255 and still fits; entry 86 would give 258, which a byte stores as 2.
    if (3 * entry > 255) return false;  // the byte would wrap onto another bone's registers
    table[bone] = static_cast<std::uint8_t>(3 * entry);
    return true;
  };
  const GfxSkinSplitData& split = skin->m_SplitData;
  if (split.m_u32NumMeshes > 0 && split.m_pBlock != nullptr) {
    std::uint8_t* remap = split.m_pBlock;
    // This changes the skin's split data itself, although skin is const: a first entry at or
    // beyond the node count becomes 0. The value 255 marks a bone with no palette entry and is
    // left out of the table.
    if (skin->m_u32NumBones > 0 && remap[0] != 255 && remap[0] >= nodes) remap[0] = 0;
    const std::uint32_t bones = std::min(nodes, skin->m_u32NumBones);
    for (std::uint32_t b = 0; b < bones; ++b)
      if (remap[b] != 255 && !put(b, remap[b])) return false;
    return true;
  }
  // The palette is in node order here, so bone 4 starts at register 12.
  if (nodes <= maxBones) {
    for (std::uint32_t b = 0; b < nodes; ++b)
      if (!put(b, b)) return false;
    return true;
  }
  // Too many nodes for the registers, so only used bones get a place, in list order: with the list
  // {2, 7, 9}, bone 7 maps to 3 and bone 9 to 6. The palette uploaded for drawing has to follow
  // the same order.
  for (std::uint32_t k = 0; k < skin->m_u32NumUsedBones; ++k) {
    const std::uint32_t bone = skin->m_pUsedBones[k];
    if (bone < 255 && !put(bone, k)) return false;
  }
  return true;
}

// Takes offsets and types from the declaration instead of working out the layout again, so what is
// written matches what the device will read. A null entry in locked skips all elements of that
// stream.
void GfxSkinWriteElements(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, std::uint8_t* const locked[2],
                          std::uint32_t mask) {
  GfxGeometry* g = atomic->m_pGeometry;
  GfxSkin* skin = GfxSkinGeometryGetSkin(g);
  if (header->m_pVertexDeclaration == nullptr) return;
  D3DVERTEXELEMENT9 elements[64];
  UINT count = 0;
  // The first call asks only for the count, which is checked against the local array before the
  // second call fills it. The count includes the end marker, where the loop below stops on stream
  // 0xFF.
  if (FAILED(header->m_pVertexDeclaration->GetDeclaration(nullptr, &count)) || count == 0 || count > 64 ||
      FAILED(header->m_pVertexDeclaration->GetDeclaration(elements, &count)))
    return;
  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  const GfxMorphTarget& target = g->m_pMorphTargets[0];
  const bool everything = (mask & kGfxGeometryLockAll) == kGfxGeometryLockAll;
  const bool vertexShader = skin != nullptr && skin->m_u32UseVertexShader != 0;
  std::vector<std::uint8_t> indexBytes;
  for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (e.Stream > 1 || locked[e.Stream] == nullptr || (SkinLockBitsOf(e) & mask) == 0) continue;
    std::uint8_t* at = locked[e.Stream] + e.Offset;
    const std::uint32_t stride = header->m_Streams[e.Stream].m_u32Stride;
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (target.m_pVerts != nullptr) GfxD3D9WriteVectors(e.Type, at, &target.m_pVerts->x, vertices, stride);
        break;
      case D3DDECLUSAGE_NORMAL:
        if (target.m_pNormals != nullptr) GfxD3D9WriteVectors(e.Type, at, &target.m_pNormals->x, vertices, stride);
        break;
      case D3DDECLUSAGE_COLOR:
        if (g->m_pPreLitColours != nullptr) {
          GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
          // Colours are written mesh by mesh because the writer's result is kept as each mesh's
          // own vertex alpha flag. Meshes without vertices are passed over and keep their old
          // flag.
          for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
            if (meshes[m].m_u32NumVertices == 0 || meshes[m].m_u32MinVertex == 0xFFFFFFFFu) continue;
            const std::uint32_t first = meshes[m].m_u32MinVertex;
            meshes[m].m_u32VertexAlpha =
                GfxD3D9WriteColours(at + static_cast<std::size_t>(first) * stride, &g->m_pPreLitColours[first].m_u8Red,
                                    meshes[m].m_u32NumVertices, stride);
          }
        }
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < kGfxMaxTexCoordSets && g->m_pTexCoords[e.UsageIndex] != nullptr)
          GfxD3D9WriteTexCoords(e.Type, at, &g->m_pTexCoords[e.UsageIndex]->u, vertices, stride);
        break;
      case D3DDECLUSAGE_TANGENT:
        SkinWriteTangents(e, at, stride, g, header);
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        if (everything && vertexShader) {
          // Clamping comes before the write, since the compact weight formats cannot hold a value
          // above 1.
          SkinClampFirstWeights(skin, vertices);
          GfxD3D9WriteWeights(e.Type, at, skin->m_pWeights, vertices, stride);
        }
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (everything && vertexShader) {
          std::uint8_t table[256];
          const GfxAnimHierarchy* hierarchy = GfxSkinAtomicGetHierarchy(atomic);
          // The result is not tested here: SkinInstanceStreams sets the skin's shader flag only
          // after building such a table has succeeded.
          GfxSkinBuildBlendIndexTable(skin, hierarchy != nullptr ? hierarchy->m_i32NumNodes : 0,
                                      GfxSkinGetDeviceCaps().m_u32MaxVertexShaderBones, table);
          GfxD3D9WriteBoneIndices(e.Type, at, SkinIndexBytes(skin, &indexBytes, vertices), table, vertices, stride);
        }
        break;
      default:
        break;
    }
  }
}

// Starts from nothing each time: old buffers and declaration go back first, then layout,
// declaration, buffers and base indices are made in that order. The skin's shader flag and the
// header's meshes and vertex count must be set beforehand. The contents are left to
// GfxSkinFillVertexStreams.
bool GfxSkinCreateVertexStreams(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, bool hasHierarchy) {
  GfxGeometry* g = atomic->m_pGeometry;
  const GfxSkin* skin = GfxSkinGeometryGetSkin(g);
  // Must run before the release below, which resets the stream fields this test reads to tell
  // whether the geometry was using a dynamic stream.
  if (header->m_Streams[0].m_u8SharedStatic == 0 &&
      (header->m_Streams[0].m_pVertexBuffer != nullptr || GfxSkinStreamUsesRing(header->m_Streams[0])))
    GfxD3D9DynamicGeometryRemove(g);
  SkinReleaseStreams(header);
  if (header->m_pVertexDeclaration != nullptr) GfxD3D9ReleaseVertexDeclaration(header->m_pVertexDeclaration);
  header->m_pVertexDeclaration = nullptr;

  const bool vertexShader = skin != nullptr && skin->m_u32UseVertexShader != 0;
  const bool streamOffsets = SkinCapsHave(D3DDEVCAPS2_STREAMOFFSET);
  const std::uint32_t usage = GfxGeometryGetUsageFlags(g);
  const bool processor = skin != nullptr && !vertexShader && hasHierarchy;
  // There are two reasons to split: usage flags that name changing elements on a device with
  // hardware T&L, or processor skinning where rewritten positions and normals can be kept apart
  // from static data.
  bool twoStreams = ((usage & 0xFFFu) != 0 && SkinHardwareTnLCaps()) ||
                    (processor && !GfxSkinUseOwnVertexBuffer(atomic, header));
  SkinLayoutBuilder layout = SkinLayout(g, skin, vertexShader, twoStreams, usage);
  // Can only happen on the shader path, since the processor layout puts positions in stream 0
  // regardless of usage. The second layout gathers everything into one static stream.
  if (twoStreams && layout.m_u32Strides[0] == 0) {
    twoStreams = false;  // nothing asked for the dynamic stream
    layout = SkinLayout(g, skin, vertexShader, false, usage);
  }
  if (twoStreams) GfxD3D9DynamicGeometryAdd(g);
  // The end marker that closes a Direct3D 9 declaration; GfxSkinWriteElements also relies on it to
  // stop.
  layout.m_Elements.push_back(D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
  if (!GfxD3D9GetVertexDeclaration(layout.m_Elements.data(), &header->m_pVertexDeclaration)) {
    PC_LOG(Warn, kSkinInstanceLog, "no vertex declaration for a skinned atomic");
    return false;
  }

  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  // The usage flags may place every element in stream 0, and then no second buffer is made.
  const std::uint32_t streams = twoStreams && layout.m_u32Strides[1] > 0 ? 2 : 1;
  for (std::uint32_t s = 0; s < streams; ++s) {
    GfxD3D9InstancedStream& stream = header->m_Streams[s];
    stream.m_u32Stride = layout.m_u32Strides[s];
    stream.m_u16LockBits = layout.m_u16Bits[s];
    const std::uint32_t bytes = stream.m_u32Stride * vertices;
    const bool staticStream = !twoStreams || s == 1;
    bool ok = true;
    // A shared region can start anywhere in its buffer. A single stream makes up for that through
    // the base index, but two streams share one base index, so each needs its own offset and the
    // device must support stream offsets.
    if (staticStream && (!twoStreams || streamOffsets)) {
      ok = GfxD3D9CreateVertexBuffer(stream.m_u32Stride, bytes, &stream.m_pVertexBuffer, &stream.m_u32Offset);
      stream.m_u8SharedStatic = 1;
    } else if (!vertexShader && (streamOffsets || streams == 1)) {
      // No buffer exists yet, so m_pVertexBuffer stays null until the first fill. Ring streams are
      // recognised by their flags, not by the pointer.
      stream.m_u8KeepBuffer = 1;  // the ring's buffer, taken at each lock
    } else {
      // A buffer of its own starts at offset 0 and so works on devices without stream offsets.
      ok = GfxD3D9DynamicVertexBufferCreate(bytes, &stream.m_pVertexBuffer);
      stream.m_u32Offset = 0;
    }
    if (!ok) {
      PC_LOG(Warn, kSkinInstanceLog, "no vertex buffer of %u bytes for a skinned atomic", bytes);
      // Cleared before the release so that the failed stream is not given back; a first stream
      // that did get its buffer is.
      stream.m_pVertexBuffer = nullptr;
      if (twoStreams) GfxD3D9DynamicGeometryRemove(g);
      SkinReleaseStreams(header);
      return false;
    }
  }
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    const std::uint32_t lowest = meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex;
    const GfxD3D9InstancedStream& first = header->m_Streams[0];
    // With one stream the region's start is folded in as whole vertices: offset 3200, stride 32
    // and lowest vertex 10 give 100 + 10 = 110. With two streams only the lowest vertex counts.
    meshes[m].m_u32BaseIndex =
        streams > 1 || first.m_u32Stride == 0 ? lowest : first.m_u32Offset / first.m_u32Stride + lowest;
  }
  // Tells later fills whether the position in the buffer travels as a stream offset or has to be
  // added to the meshes' base indices.
  header->m_u32UseOffsets = streams > 1 && streamOffsets ? 1 : 0;
  return true;
}

// Works in three passes: lock each affected stream, write all elements together, then unlock
// whatever was locked. When mask does not cover every geometry lock bit, a stream is left alone
// unless one of its own bits is named. The hierarchy argument is not used; the element writer asks
// the atomic for it.
bool GfxSkinFillVertexStreams(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, const GfxAnimHierarchy* /*hierarchy*/,
                              std::uint32_t mask) {
  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  std::uint8_t* locked[2] = {nullptr, nullptr};
  IDirect3DVertexBuffer9* buffers[2] = {nullptr, nullptr};
  const bool everything = (mask & kGfxGeometryLockAll) == kGfxGeometryLockAll;
  bool ok = true;
  for (std::uint32_t s = 0; s < 2 && ok; ++s) {
    GfxD3D9InstancedStream& stream = header->m_Streams[s];
    const bool ring = GfxSkinStreamUsesRing(stream);
    // An empty pointer is no reason to skip a ring stream, because its buffer is only obtained by
    // the lock below.
    if ((stream.m_pVertexBuffer == nullptr && !ring) || stream.m_u32Stride == 0) continue;
    if (!everything && (stream.m_u16LockBits & mask) == 0) continue;
    void* memory = nullptr;
    // Locks just this atomic's region, as other data may live in the same buffer.
    if (stream.m_u8SharedStatic != 0) {
      ok = SUCCEEDED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, stream.m_u32Stride * vertices, &memory,
                                                  D3DLOCK_NOSYSLOCK));
      buffers[s] = stream.m_pVertexBuffer;
    } else if (ring) {
      std::uint32_t base = 0;
      ok = GfxD3D9DynamicVertexBufferLock(stream.m_u32Stride, vertices, &buffers[s], &memory, &base);
      if (ok) {
        // The ring can hand out a different buffer and position at each lock, so both are recorded
        // for the draw.
        stream.m_pVertexBuffer = buffers[s];
        stream.m_u32Offset = base * stream.m_u32Stride;
        // Without stream offsets in use the new position goes into each mesh: base 500 and lowest
        // vertex 20 give 520. These values replace the ones set at creation.
        if (header->m_u32UseOffsets == 0) {
          GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
          for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
            meshes[m].m_u32BaseIndex = base + (meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex);
        }
      }
      mask |= stream.m_u16LockBits;  // fresh room: every element of the stream
    } else {
      ok = SUCCEEDED(stream.m_pVertexBuffer->Lock(0, 0, &memory, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
      buffers[s] = stream.m_pVertexBuffer;
      mask |= stream.m_u16LockBits;
    }
    ok = ok && memory != nullptr;
    if (ok) locked[s] = static_cast<std::uint8_t*>(memory);
  }
  // Writing waits until all locks have succeeded, so a failure on the second stream leaves the
  // first unwritten, though it is still unlocked below.
  if (ok) GfxSkinWriteElements(atomic, header, locked, mask);
  for (std::uint32_t s = 0; s < 2; ++s) {
    if (locked[s] == nullptr) continue;
    // Ring memory goes back through the ring's own unlock, using the buffer pointer remembered
    // from the lock.
    if (GfxSkinStreamUsesRing(header->m_Streams[s])) {
      GfxD3D9VertexBufferUnlock(buffers[s]);
    } else {
      buffers[s]->Unlock();
    }
  }
  if (!ok) {
    // The flag is shared by all atomics, so a failure that repeats every frame is logged once per
    // run.
    static bool logged = false;
    if (!logged) PC_LOG(Warn, kSkinInstanceLog, "vertex buffer lock failed: skinned atomic skipped this frame");
    logged = true;
  }
  return ok;
}

namespace {

// The order matters: bone count, then shader decision, then streams, then contents, each step
// reading what the one before stored. Returning 0 reports failure to the instancing routine that
// called it.
std::int32_t SkinInstanceStreams(void* object, GfxD3D9InstancedHeader* header, std::int32_t /*reinstance*/) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxSkin* skin = GfxSkinGeometryGetSkin(atomic->m_pGeometry);
  const GfxAnimHierarchy* hierarchy = GfxSkinAtomicGetHierarchy(atomic);
  if (skin != nullptr) {
    const GfxSkinSplitData& split = skin->m_SplitData;
    // Set before GfxSkinUseVertexShader is asked, because that test compares this count with the
    // device's bones. A split skin needs room only for its per-mesh limit, an unsplit one for all
    // its used bones.
    skin->m_u32NumVertexShaderBones = split.m_u32NumMeshes > 0 ? split.m_u32BoneLimit : skin->m_u32NumUsedBones;
    bool shader = hierarchy != nullptr && GfxSkinUseVertexShader(atomic);
    if (shader) {
      // Register indices are bytes: a table that would wrap is skinned on
      // the processor instead.
      std::uint8_t table[256];
      shader = GfxSkinBuildBlendIndexTable(skin, hierarchy->m_i32NumNodes,
                                           GfxSkinGetDeviceCaps().m_u32MaxVertexShaderBones, table);
      if (!shader) PC_LOG(Info, kSkinInstanceLog, "a split skin's bones do not fit the shader's registers");
    }
    // Stored before the streams are made: both the layout and the element writer read it to choose
    // between shader and processor formats.
    skin->m_u32UseVertexShader = shader ? 1 : 0;
  }
  if (!GfxSkinCreateVertexStreams(atomic, header, hierarchy != nullptr)) return 0;
  return GfxSkinFillVertexStreams(atomic, header, hierarchy, kGfxGeometryLockAll) ? 1 : 0;
}

}  // namespace

// Passes the geometry's mesh data and the stream callback to the common instancing routine, which
// calls back into SkinInstanceStreams. The atomic must have a geometry, as it is read without a
// test.
GfxResEntry* GfxSkinInstance(GfxAtomic* atomic, void* owner, std::int32_t ownerType, GfxResEntry** where) {
  return GfxD3D9InstancedDataCreate(atomic, owner, ownerType, where, atomic->m_pGeometry->m_pMesh, SkinInstanceStreams,
                                    0);
}
