// Hot code: compiled at -O2 in every build (see CMakeLists.txt).
// Draw calls: validation, vertex fetch, fixed-function transform and
// lighting, clipping and primitive assembly for the rasteriser.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/d3d9/detail/device.h"
#include "platform/d3d9/detail/format.h"
#include "platform/d3d9/detail/gl/gl_program.h"
#include "platform/d3d9/detail/pixel_shader.h"
#include "platform/d3d9/detail/shader_program.h"
#include "platform/d3d9/detail/vertex_fog.h"
#include "platform/os/log.h"

namespace d3d9::detail {

// ---------------------------------------------------------------------------
// Flexible vertex formats

namespace {

// Each coordinate set owns two bits of the FVF starting at bit 16, so set 1 sits in bits 18 and
// 19. The bit pattern is not the component count: pattern 0 means two floats, which is why the
// default case returns 2 and a code without size bits describes plain 2D coordinates.
UINT TexCoordFloats(DWORD fvf, UINT set) {
  switch ((fvf >> (16 + set * 2)) & 3) {
    case D3DFVF_TEXTUREFORMAT1: return 1;
    case D3DFVF_TEXTUREFORMAT3: return 3;
    case D3DFVF_TEXTUREFORMAT4: return 4;
    default: return 2;
  }
}

}  // namespace

// Expands a fixed-function vertex code into the declaration elements it stands for, in the order
// the FVF layout prescribes. XYZ, a normal and one 2D set give offsets 0, 12 and 24, and the
// vertex ends at 32. Code 0 succeeds with an empty list. On false the list may already hold some
// elements, so callers must not use it.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements) {
  elements->clear();
  WORD offset = 0;
  // The offset is captured by reference and moves on with each call, so the order of the add calls
  // below is the memory layout. Swapping two of them would shift the elements that follow. All
  // elements go to stream 0.
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
    elements->push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + size);
  };
  // Bits outside the known groups make the code invalid. The upper sixteen bits are let through
  // because they hold the per-set coordinate sizes that TexCoordFloats reads.
  if (fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
              D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u)) {
    return false;
  }
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  int betas = 0;
  switch (position) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    case D3DFVF_XYZB1: betas = 1; break;
    case D3DFVF_XYZB2: betas = 2; break;
    case D3DFVF_XYZB3: betas = 3; break;
    case D3DFVF_XYZB4: betas = 4; break;
    case D3DFVF_XYZB5: betas = 5; break;
    default: return false;
  }
  // The XYZBn forms place the position first and then n four-byte betas. When a LASTBETA flag is
  // set, the last beta holds packed matrix indices, not a weight. XYZB4 with LASTBETA_UBYTE4 gives
  // the position at 0, three weights at 12 and the indices at 24, ending at 28.
  if (betas) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    const int weights = lastIndices ? betas - 1 : betas;
    // No declaration type holds five floats, so XYZB5 is accepted when its last beta is an index
    // and refused otherwise. XYZB1 with an index leaves zero weights, and the weight element is
    // then left out.
    if (weights > 4) return false;
    // FLOAT1 to FLOAT4 are consecutive type codes, so the count less one added to FLOAT1 names the
    // right type. The texture coordinate sets below rely on the same numbering.
    if (weights > 0)
      add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0,
          static_cast<WORD>(4 * weights));
    if (lastIndices)
      add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0, 4);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field is four bits wide and can hold up to 15, while there are eight coordinate
  // sets. Without this check, the size shift in TexCoordFloats would run past bit 31.
  if (sets > 8) return false;
  for (UINT set = 0; set < sets; ++set) {
    const UINT floats = TexCoordFloats(fvf, set);
    add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + floats - 1), D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(set),
        static_cast<WORD>(4 * floats));
  }
  return true;
}

// The stride is the furthest end of any element, not a sum kept separately, so it follows whatever
// FvfToElements lays out. An invalid or empty code gives 0, which callers can tell from a real
// vertex size.
UINT FvfStride(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> elements;
  if (!FvfToElements(fvf, &elements) || elements.empty()) return 0;
  UINT stride = 0;
  // Bytes per element, indexed by the D3DDECLTYPE value. The order of the entries must follow that
  // enumeration, as must kDeclTypeSize below, which DrawCommon uses for its range check.
  static const UINT kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  for (const D3DVERTEXELEMENT9& e : elements) stride = std::max<UINT>(stride, e.Offset + kSizes[e.Type]);
  return stride;
}

// ---------------------------------------------------------------------------
// Vertex fetch

namespace {

constexpr UINT kDeclTypeSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

// Widens a 16-bit float. A normal value is (1024 + mantissa) times 2 to the power exponent - 25:
// 0x3C00 has exponent 15 and mantissa 0, so 1024 / 1024 = 1. Exponent 0 holds the denormals, in
// steps of 2 to the -24.
float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  // Infinity becomes the largest finite half, 65504, and NaN becomes 0, so the result is finite
  // for every input. Callers can do arithmetic on it without spreading NaN through the vertex.
  if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) value = mantissa ? 0.0f : 65504.0f;
  else value = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign ? -value : value;
}

// Bytes as 0..1: the quotient by 255 of each, worked out once.
const float* UnitBytes() {
  // A function-local static is initialised by the first caller while others wait, so the table can
  // be used from several threads without a lock of its own.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table.data();
}

// Reads one element as four floats with the declaration defaults (0, 0, 0, 1).
void FetchElement(BYTE type, const std::uint8_t* p, float out[4]) {
  // The defaults are written first so that the cases below store just the components their type
  // has. A FLOAT2 of (3, 4) therefore reads as (3, 4, 0, 1), and a type outside the switch reads
  // as (0, 0, 0, 1).
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  // The components are copied out with memcpy because offset and stride come from the application,
  // and nothing here guarantees that p is aligned for a 16-bit load.
  auto i16 = [p](int i) {
    std::int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  auto u16 = [p](int i) {
    std::uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4: std::memcpy(out, p, 4 * (type - D3DDECLTYPE_FLOAT1 + 1)); break;
    case D3DDECLTYPE_D3DCOLOR: {
      const float* unit = UnitBytes();
      // A D3DCOLOR is a little-endian ARGB word, so its bytes lie in memory as blue, green, red,
      // alpha. 0xFF804000 is stored as 00 40 80 FF and reads as red 128/255, green 64/255, blue 0
      // and alpha 1. UBYTE4N below keeps the memory order instead.
      out[0] = unit[p[2]];
      out[1] = unit[p[1]];
      out[2] = unit[p[0]];
      out[3] = unit[p[3]];
      break;
    }
    case D3DDECLTYPE_UBYTE4:
      for (int i = 0; i < 4; ++i) out[i] = p[i];
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = UnitBytes()[p[i]];
      break;
    case D3DDECLTYPE_SHORT2:
      out[0] = i16(0);
      out[1] = i16(1);
      break;
    case D3DDECLTYPE_SHORT4:
      for (int i = 0; i < 4; ++i) out[i] = i16(i);
      break;
    case D3DDECLTYPE_SHORT2N:
      // The signed range has one more value below zero than above: -32768 / 32767 is slightly less
      // than -1, and the clamp brings it back to the end of the range.
      out[0] = std::max(-1.0f, i16(0) / 32767.0f);
      out[1] = std::max(-1.0f, i16(1) / 32767.0f);
      break;
    case D3DDECLTYPE_SHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = std::max(-1.0f, i16(i) / 32767.0f);
      break;
    case D3DDECLTYPE_USHORT2N:
      out[0] = u16(0) / 65535.0f;
      out[1] = u16(1) / 65535.0f;
      break;
    case D3DDECLTYPE_USHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = u16(i) / 65535.0f;
      break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t field = (v >> (10 * i)) & 1023;
        if (type == D3DDECLTYPE_UDEC3) {
          out[i] = static_cast<float>(field);
        } else {
          // Extends the sign of a ten-bit field by hand: 1023 becomes -1 and 512 becomes -512. As
          // -512 / 511 is below -1, the next line clamps it. The top two bits of the word are not
          // used, and w keeps its default of 1.
          const int s = field >= 512 ? static_cast<int>(field) - 1024 : static_cast<int>(field);
          out[i] = std::max(-1.0f, s / 511.0f);
        }
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_2:
      out[0] = HalfToFloat(u16(0));
      out[1] = HalfToFloat(u16(1));
      break;
    case D3DDECLTYPE_FLOAT16_4:
      for (int i = 0; i < 4; ++i) out[i] = HalfToFloat(u16(i));
      break;
    default: break;
  }
}

struct Vec3 {
  float x, y, z;
};
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of length zero is returned as it is instead of being divided by zero. Callers can
// therefore pass a missing normal, and the dot products that follow simply come out as 0.
inline Vec3 Normalise(const Vec3& v) {
  const float length = std::sqrt(Dot(v, v));
  return length > 0.0f ? Vec3{v.x / length, v.y / length, v.z / length} : v;
}

// Vectors are rows multiplied from the left, as in Direct3D, so the product applies a first and
// then b. World, view and projection must be passed in that order.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Inverse of the upper 3x3, transposed: normals go through it.
void NormalMatrix(const D3DMATRIX& m, float out[3][3]) {
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  // A singular matrix gives a scale of 0 and so an all-zero result, in place of infinities. For a
  // scale of (2, 1, 1) the determinant is 2 and the diagonal comes out as (0.5, 1, 1), which keeps
  // normals perpendicular to the stretched surface.
  const float s = det != 0.0f ? 1.0f / det : 0.0f;
  // Cofactor matrix / det is the inverse transposed.
  out[0][0] = A * s;
  out[0][1] = B * s;
  out[0][2] = C * s;
  out[1][0] = -(b * i - c * h) * s;
  out[1][1] = (a * i - c * g) * s;
  out[1][2] = -(a * h - b * g) * s;
  out[2][0] = (b * f - c * e) * s;
  out[2][1] = -(a * f - c * d) * s;
  out[2][2] = (a * e - b * d) * s;
}

// Clip-space vertex: position, outcode and the attributes.
struct ClipVertex {
  // Homogeneous clip coordinates for transformed vertices. For pre-transformed ones the same four
  // floats hold screen x, y, z and rhw, which is why those vertices must stay clear of the plane
  // tests.
  float pos[4];
  float attr[kAttrCount];
};

// Outcode bits: z >= 0, z <= w, and the guard band in x and y.
constexpr std::uint32_t kClipNear = 1, kClipFar = 2, kClipLeft = 4, kClipRight = 8, kClipTop = 16, kClipBottom = 32;

// Signed distance to one clip plane, zero or more on the inside. The plane number is the bit
// position in the outcode. The distance is linear in the position, so a crossing on an edge can be
// found from the distances of its two ends. The guard factor widens x and y beyond the viewport to
// spare small overlaps the cost of clipping.
inline float PlaneDistance(int plane, const float* p, float guard) {
  switch (plane) {
    case 0: return p[2];
    case 1: return p[3] - p[2];
    case 2: return p[0] + guard * p[3];
    case 3: return guard * p[3] - p[0];
    case 4: return guard * p[3] - p[1];
    default: return p[1] + guard * p[3];
  }
}

// A point exactly on a plane counts as inside. NaN compares false and sets no bit, so an outcode
// of 0 does not prove that the position is usable; DrawCommon stores a separate finiteness flag
// beside it.
inline std::uint32_t Outcode(const float* p, float guard) {
  std::uint32_t code = 0;
  for (int plane = 0; plane < 6; ++plane)
    if (PlaneDistance(plane, p, guard) < 0.0f) code |= 1u << plane;
  return code;
}

}  // namespace

// The vertex and index input of one draw, in a form that hides whether it came from bound buffers
// or from caller memory. It holds borrowed pointers and takes no reference, so the buffers and the
// caller's arrays must outlive the draw.
struct Device::VertexSource {
  struct Stream {
    const std::uint8_t* data = nullptr;  // at the stream's offset
    std::size_t size = 0;                // bytes from data to the end of the buffer
    UINT stride = 0;
  };
  Stream streams[kMaxStreams];
  const std::uint8_t* indices = nullptr;  // at the start index; null for unindexed draws
  bool index32 = false;
  // Added once to minIndex when DrawCommon works out the first vertex of the range, not to each
  // index. LocalIndex therefore leaves it out.
  INT baseVertex = 0;
  UINT firstVertex = 0;   // unindexed draws
  UINT minIndex = 0;      // indexed draws: the vertex range the indices use
  UINT numVertices = 0;
  bool userPointer = false;

  // The k-th index less the range's first vertex (indexed draws only); the
  // caller checks it against the range.
  std::int64_t LocalIndex(UINT k) const {
    // The value is widened to 64 bits before minIndex is taken off, so an index below the range
    // turns negative rather than wrapping to a large number. Index 7 with minIndex 10 gives -3,
    // which the caller's check for a negative result drops.
    std::uint32_t value;
    if (index32) {
      std::memcpy(&value, indices + 4 * static_cast<std::size_t>(k), 4);
    } else {
      std::uint16_t v16;
      std::memcpy(&v16, indices + 2 * static_cast<std::size_t>(k), 2);
      value = v16;
    }
    return static_cast<std::int64_t>(value) - minIndex;
  }

  // The bound vertex buffers, each from its offset to the buffer's end.
  void BindStreams(const StreamSource (&bound)[kMaxStreams]) {
    for (UINT s = 0; s < kMaxStreams; ++s) {
      const StreamSource& stream = bound[s];
      // An unbound stream keeps its null data pointer. DrawCommon refuses the draw if the
      // declaration reads such a stream and ignores it otherwise.
      if (!stream.buffer) continue;
      // An offset beyond the buffer is pulled back to its end, leaving zero readable bytes. The
      // subtraction below then cannot wrap, and the range check in DrawCommon turns down any read
      // from the stream.
      const UINT offset = std::min(stream.offset, stream.buffer->Size());
      streams[s] = {stream.buffer->Bytes() + offset, stream.buffer->Size() - offset, stream.stride};
    }
  }
};

// Sorts the declaration's elements by usage into the slots the fixed-function path knows, and
// reports whether there is a position. Where two elements share a usage and index, the later one
// wins. DrawCommon calls this before it looks at the vertex shader, so shader draws need a
// position with index 0 too.
bool Device::BuildInputLayout(InputLayout* layout) const {
  *layout = InputLayout{};
  if (!m_state.declaration) return false;
  for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements()) {
    InputElement element{true, e.Stream, e.Offset, e.Type};
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex == 0) layout->position = element;
        break;
      case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex == 0) {
          layout->position = element;
          // A POSITIONT element switches the whole draw to screen-space input: no matrices, no
          // lighting, no clipping and no generated coordinates.
          layout->pretransformed = true;
        }
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) layout->normal = element;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) layout->diffuse = element;
        if (e.UsageIndex == 1) layout->specular = element;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 8) layout->texcoord[e.UsageIndex] = element;
        break;
      case D3DDECLUSAGE_PSIZE:
        if (e.UsageIndex == 0) layout->pointSize = element;
        break;
      default: break;
    }
  }
  return layout->position.present;
}

// ---------------------------------------------------------------------------
// Draw set-up from the state

void Device::BuildTransforms() {
  // The world-view product is kept as well as the full one because fog depth, point scaling and
  // camera-space texture coordinates need positions before projection.
  m_worldView = Multiply(m_state.world[0], m_state.view);
  m_worldViewProjection = Multiply(m_worldView, m_state.projection);
}

// Tells whether a stage operation takes the given source as input. It is used to decide whether a
// texture has to be sampled, so a texture that is set but ignored by the arithmetic costs nothing.
bool StageOperationReads(std::uint32_t op, std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2,
                         std::uint32_t select) {
  // The mask drops the modifier bits, so a complemented or alpha-replicated texture argument still
  // counts as a read of the texture.
  auto is = [select](std::uint32_t arg) { return (arg & D3DTA_SELECTMASK) == select; };
  switch (op) {
    case D3DTOP_DISABLE: return false;
    case D3DTOP_SELECTARG1: return is(arg1);
    case D3DTOP_SELECTARG2: return is(arg2);
    case D3DTOP_BLENDTEXTUREALPHA:
    // These two blend by the texture's alpha, so they read the texture even when neither argument
    // names it.
    case D3DTOP_BLENDTEXTUREALPHAPM: return select == D3DTA_TEXTURE || is(arg1) || is(arg2);
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return is(arg0) || is(arg1) || is(arg2);
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_ADDSIGNED:
    case D3DTOP_ADDSIGNED2X:
    case D3DTOP_SUBTRACT:
    case D3DTOP_ADDSMOOTH:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
    case D3DTOP_MODULATECOLOR_ADDALPHA:
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
    case D3DTOP_DOTPRODUCT3: return is(arg1) || is(arg2);
    default: return is(arg1);
  }
}

// Translates render, stage and sampler states into the compact form the pixel code uses, and picks
// the cheapest combiner that gives the right result. It runs from FlushState when the relevant
// states have changed. Surfaces, clip rectangle, depth, stencil and fog are set by DrawCommon on
// every draw that gets that far.
void Device::BuildPixelPipeline() {
  const DWORD* rs = m_state.renderStates;
  PixelPipeline& p = m_pipeline;
  p.depthFunc = rs[D3DRS_ZFUNC];
  p.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  p.alphaFunc = rs[D3DRS_ALPHAFUNC];
  p.alphaRef = rs[D3DRS_ALPHAREF];
  p.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  p.srcBlend = rs[D3DRS_SRCBLEND];
  p.destBlend = rs[D3DRS_DESTBLEND];
  p.blendOp = rs[D3DRS_BLENDOP];
  p.blendFactor = rs[D3DRS_BLENDFACTOR];
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
  // Widens the four enable flags to a mask over an ARGB pixel, so one AND selects the writable
  // channels. Red and alpha enabled give 0xFFFF0000.
  p.colourWriteMask = ((mask & D3DCOLORWRITEENABLE_RED) ? 0x00FF0000u : 0u) |
                      ((mask & D3DCOLORWRITEENABLE_GREEN) ? 0x0000FF00u : 0u) |
                      ((mask & D3DCOLORWRITEENABLE_BLUE) ? 0x000000FFu : 0u) |
                      ((mask & D3DCOLORWRITEENABLE_ALPHA) ? 0xFF000000u : 0u);
  p.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  p.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;
  p.cullMode = rs[D3DRS_CULLMODE];
  p.textureFactor = rs[D3DRS_TEXTUREFACTOR];

  p.stageCount = 0;
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    const DWORD* ts = m_state.stageStates[s];
    // The first stage with a disabled colour operation ends the chain, whatever the later stages
    // hold. With stage 1 disabled and stage 2 set up, stageCount stays 1.
    if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageSetup& st = p.stages[s];
    st.colorOp = ts[D3DTSS_COLOROP];
    st.colorArg0 = ts[D3DTSS_COLORARG0];
    st.colorArg1 = ts[D3DTSS_COLORARG1];
    st.colorArg2 = ts[D3DTSS_COLORARG2];
    st.alphaOp = ts[D3DTSS_ALPHAOP];
    st.alphaArg0 = ts[D3DTSS_ALPHAARG0];
    st.alphaArg1 = ts[D3DTSS_ALPHAARG1];
    st.alphaArg2 = ts[D3DTSS_ALPHAARG2];
    st.resultArg = ts[D3DTSS_RESULTARG];
    // The stage samples its texture only where its arithmetic reads it.
    st.usesTexture = m_state.textures[s] && StageReads(st, D3DTA_TEXTURE);
    ++p.stageCount;
  }

  // Stage 0 alone in one of the common forms takes a dedicated pixel path.
  enum Kind { kOther, kDiffuse, kTexture, kTextureModulate };
  // The comparison is on the whole argument, so a modifier such as complement falls to kOther and
  // keeps the stage off the dedicated paths. CURRENT counts as diffuse because nothing precedes
  // stage 0, the one stage these kinds are worked out for.
  auto argKind = [](DWORD arg) {
    if (arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT) return kDiffuse;
    if (arg == D3DTA_TEXTURE) return kTexture;
    return kOther;
  };
  auto opKind = [&](DWORD op, DWORD arg1, DWORD arg2) {
    if (op == D3DTOP_SELECTARG1) return argKind(arg1);
    if (op == D3DTOP_SELECTARG2) return argKind(arg2);
    if (op == D3DTOP_MODULATE) {
      const Kind a = argKind(arg1), b = argKind(arg2);
      if ((a == kTexture && b == kDiffuse) || (a == kDiffuse && b == kTexture)) return kTextureModulate;
      // Diffuse times diffuse is a square, not a plain copy of the diffuse colour, so it must not
      // be taken for kDiffuse.
      if (a == kDiffuse && b == kDiffuse) return kOther;
    }
    return kOther;
  };
  p.combiner = Combiner::General;
  if (p.stageCount == 0) {
    p.combiner = Combiner::Diffuse;
  } else if (p.stageCount == 1 && (p.stages[0].resultArg & D3DTA_SELECTMASK) != D3DTA_TEMP) {
    const StageSetup& st = p.stages[0];
    // The dedicated paths treat the four channels alike, so colour and alpha have to reduce to the
    // same kind. A stage that modulates texture and diffuse for colour but selects the texture for
    // alpha gives kTextureModulate against kTexture, and goes on to the Simple test below.
    const Kind colour = opKind(st.colorOp, st.colorArg1, st.colorArg2);
    const Kind alpha = opKind(st.alphaOp, st.alphaArg1, st.alphaArg2);
    if (colour == alpha && colour != kOther) {
      const bool textured = colour != kDiffuse;
      // With no texture to sample, modulating by white leaves the diffuse colour, so that form can
      // use the Diffuse path.
      if (!textured) p.combiner = Combiner::Diffuse;
      else if (!st.usesTexture) p.combiner = colour == kTexture ? Combiner::General : Combiner::Diffuse;
      else p.combiner = colour == kTexture ? Combiner::Texture : Combiner::TextureModulateDiffuse;
      // A texture stage without a texture reads white: select-texture stays general (white).
    }
  }

  // Multi-stage set-ups of plain arguments and simple operations (the
  // lightmap kind) take the four-channel combiner.
  if (p.combiner == Combiner::General) {
    // Again a whole-value match: arguments with modifiers, specular and the temporary register are
    // left to the general combiner.
    auto plainArg = [](DWORD arg) {
      return arg == D3DTA_TEXTURE || arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT || arg == D3DTA_TFACTOR;
    };
    auto simpleOp = [&](DWORD op, DWORD arg1, DWORD arg2, bool alpha) {
      switch (op) {
        // A disabled alpha operation is fine, as alpha then passes through the stage. For colour
        // the same operation would end the chain, so it does not count as simple there.
        case D3DTOP_DISABLE: return alpha;
        case D3DTOP_SELECTARG1: return plainArg(arg1);
        case D3DTOP_SELECTARG2: return plainArg(arg2);
        case D3DTOP_MODULATE:
        case D3DTOP_MODULATE2X:
        case D3DTOP_MODULATE4X:
        case D3DTOP_ADD: return plainArg(arg1) && plainArg(arg2);
        default: return false;
      }
    };
    bool simple = p.stageCount > 0;
    for (int s = 0; s < p.stageCount && simple; ++s) {
      const StageSetup& st = p.stages[s];
      // Every active stage has to qualify, and each must write to CURRENT. One stage that writes
      // the temporary register or uses another operation puts the whole draw on the general
      // combiner.
      simple = (st.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT && simpleOp(st.colorOp, st.colorArg1, st.colorArg2, false) &&
               simpleOp(st.alphaOp, st.alphaArg1, st.alphaArg2, true);
    }
    if (simple) p.combiner = Combiner::Simple;
  }

  // A pixel shader replaces the stages: its texture registers sample the
  // stages of the same number, through the general per-pixel path.
  const ShaderProgram* pixelProgram = m_state.pixelShader ? m_state.pixelShader->Program().get() : nullptr;
  // The pipeline object lives on from draw to draw, so the pointer left by an earlier shader has
  // to be cleared before the test.
  p.pixelShader = nullptr;
  if (pixelProgram) {
    p.pixelShader = &m_pixelShaderSetup;
    p.combiner = Combiner::General;
    // Overrides the count from the stage states: the shader's texture registers decide how many
    // stages are sampled, even if stage 0 is disabled. The stage set-ups are reset so that no old
    // operation or argument remains in them.
    p.stageCount = static_cast<int>(pixelProgram->textureCount);
    for (int s = 0; s < p.stageCount; ++s) {
      p.stages[s] = StageSetup{};
      p.stages[s].usesTexture = m_state.textures[s] != nullptr;
    }
  }

  for (int s = 0; s < p.stageCount; ++s) {
    SamplerSetup& sampler = p.samplers[s];
    const DWORD* ss = m_state.samplerStates[s];
    // The sampler points into m_bindings, whose contents DrawCommon refills on each draw. The
    // pointer can therefore stay as it is while textures, palettes or levels change underneath it.
    // A null binding marks a stage that samples nothing.
    sampler.binding = p.stages[s].usesTexture ? &m_bindings[s] : nullptr;
    sampler.addressU = ss[D3DSAMP_ADDRESSU];
    sampler.addressV = ss[D3DSAMP_ADDRESSV];
    sampler.magFilter = ss[D3DSAMP_MAGFILTER];
    sampler.minFilter = ss[D3DSAMP_MINFILTER];
    sampler.mipFilter = ss[D3DSAMP_MIPFILTER];
    sampler.border = ss[D3DSAMP_BORDERCOLOR];
    std::memcpy(&sampler.lodBias, &ss[D3DSAMP_MIPMAPLODBIAS], sizeof(float));  // the state holds a float's bits
    const DWORD flags = m_state.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS];
    // The low byte of the flags is the component count and the projection flag lies above it.
    // Projection needs a count from 1 to 4, because the last counted component is the divisor;
    // this is the same condition TexCoords applies.
    sampler.projected = (flags & D3DTTFF_PROJECTED) && (flags & 0xFF) >= 1 && (flags & 0xFF) <= 4;
  }
}

// Rebuilds only the derived state whose inputs were marked dirty, then clears all the marks.
// Anything that must react to a mark has to do so before the last line. DrawCommon calls this
// before it reads the matrices or the pipeline.
void Device::FlushState() {
  if (m_dirty & (kDirtyTransform | kDirtyLighting)) BuildTransforms();
  if (m_dirty & (kDirtyPixel | kDirtyTarget)) BuildPixelPipeline();
  m_dirty = 0;
}

// ---------------------------------------------------------------------------
// Draw entry points

namespace {

// Number of vertices or indices a draw consumes. Four triangles take 12 entries as a list and 6 as
// a strip or fan, as each further triangle there adds one. An unknown type gives 0, which
// DrawCommon treats as nothing to draw.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

// Relies on the primitive types being consecutive values from point list to triangle fan.
// DrawCommon leans on the same order when it compares with D3DPT_TRIANGLELIST to single out the
// triangle types.
bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

// User-pointer draws leave stream 0 unbound, as the runtime does.
void DrawUnbindUserStream(StreamSource* stream0) {
  // The state owns a reference to the bound buffer, so it has to be given back before the slot is
  // overwritten with an empty one.
  if (stream0->buffer) stream0->buffer->Release();
  *stream0 = StreamSource{};
}

}  // namespace

// The call is logged before it is validated, so rejected draws show up in the log too. The guard
// object stays alive until the function returns and so spans the whole draw.
HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  auto guard = Guard();
  Log("DrawPrimitive", type, startVertex, primitiveCount);
  if (!ValidPrimitive(type) || !m_inScene) return D3DERR_INVALIDCALL;
  VertexSource source;
  source.BindStreams(m_state.streams);
  source.firstVertex = startVertex;
  return DrawCommon(type, primitiveCount, source);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                     UINT numVertices, UINT startIndex, UINT primitiveCount) {
  auto guard = Guard();
  Log("DrawIndexedPrimitive", type, baseVertexIndex, minVertexIndex, numVertices, startIndex, primitiveCount);
  if (!ValidPrimitive(type) || !m_inScene || !m_state.indices) return D3DERR_INVALIDCALL;
  const IndexBuffer* indices = m_state.indices;
  const bool index32 = indices->Format() == D3DFMT_INDEX32;
  const std::uint64_t indexSize = index32 ? 4 : 2;
  // Worked out in 64 bits so that a large start index cannot wrap and pass the test. Two listed
  // triangles from index 6 with 16-bit indices need (6 + 6) * 2 = 24 bytes in the buffer.
  const std::uint64_t end = (static_cast<std::uint64_t>(startIndex) + VertexCountFor(type, primitiveCount)) * indexSize;
  if (end > indices->Size()) return D3DERR_INVALIDCALL;
  VertexSource source;
  source.BindStreams(m_state.streams);
  // The pointer already stands at the start index, so LocalIndex counts from 0 for the first index
  // of the draw.
  source.indices = indices->Bytes() + startIndex * indexSize;
  source.index32 = index32;
  source.baseVertex = baseVertexIndex;
  // The application promises that its indices fall within this range. DrawCommon checks the range
  // once against the streams, and after that each index is tested against the range alone.
  source.minIndex = minVertexIndex;
  source.numVertices = numVertices;
  return DrawCommon(type, primitiveCount, source);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                                UINT vertexStride) {
  auto guard = Guard();
  Log("DrawPrimitiveUP", type, primitiveCount, vertexData, vertexStride);
  if (!ValidPrimitive(type) || !m_inScene || !vertexData || vertexStride == 0) return D3DERR_INVALIDCALL;
  VertexSource source;
  // The size is exactly the vertices the draw consumes, as the caller gives no other length. The
  // range check in DrawCommon then still catches a declaration whose elements reach beyond the
  // given stride.
  source.streams[0] = {static_cast<const std::uint8_t*>(vertexData),
                       static_cast<std::size_t>(VertexCountFor(type, primitiveCount)) * vertexStride, vertexStride};
  source.userPointer = true;
  const HRESULT result = DrawCommon(type, primitiveCount, source);
  DrawUnbindUserStream(&m_state.streams[0]);
  // Stream 0 has changed behind the application's back, so the input state is marked even if the
  // draw failed.
  m_dirty |= kDirtyInput;
  return result;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                       UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                       const void* vertexData, UINT vertexStride) {
  auto guard = Guard();
  Log("DrawIndexedPrimitiveUP", type, minVertexIndex, numVertices, primitiveCount, indexData, indexFormat,
      vertexData, vertexStride);
  if (!ValidPrimitive(type) || !m_inScene || !vertexData || !indexData || vertexStride == 0) return D3DERR_INVALIDCALL;
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  VertexSource source;
  // The pointer refers to vertex 0, not to minVertexIndex, so the readable size covers the skipped
  // vertices as well. With a minimum of 10 and 4 vertices the array spans 14 strides.
  source.streams[0] = {static_cast<const std::uint8_t*>(vertexData),
                       (static_cast<std::size_t>(minVertexIndex) + numVertices) * vertexStride, vertexStride};
  source.indices = static_cast<const std::uint8_t*>(indexData);
  source.index32 = indexFormat == D3DFMT_INDEX32;
  source.minIndex = minVertexIndex;
  source.numVertices = numVertices;
  source.userPointer = true;
  const HRESULT result = DrawCommon(type, primitiveCount, source);
  DrawUnbindUserStream(&m_state.streams[0]);
  // An indexed draw from user memory leaves the index buffer unbound as well. A later
  // DrawIndexedPrimitive then fails until the application sets one again.
  if (m_state.indices) m_state.indices->Release();
  m_state.indices = nullptr;
  m_dirty |= kDirtyInput;
  return result;
}

// ---------------------------------------------------------------------------
// The common draw path

namespace {

// One enabled light with the work that does not depend on the vertex already done: unit direction
// and cosines of the half angles. DrawCommon fills it once per draw, and Light reads it for each
// vertex.
struct LightCache {
  D3DLIGHTTYPE type;
  Vec3 position;
  Vec3 direction;  // towards the light for directional lights
  D3DCOLORVALUE diffuse, specular, ambient;
  float range, falloff, a0, a1, a2, cosHalfTheta, cosHalfPhi;
};

// All that stays constant over the vertices of one fixed-function draw. The pointers refer to the
// device state and to DrawCommon's local layout, so the object must not outlive the call.
// DrawCommon zero-initialises it and fills the lighting members only when lighting is on.
struct VertexProgram {
  const InputLayout* layout;
  const D3DMATRIX* wvp;
  const D3DMATRIX* world;
  float normalMatrix[3][3];
  bool lighting;
  bool normalise;
  bool specular;
  bool localViewer;
  bool colourVertex;
  Vec3 eye;
  D3DCOLORVALUE globalAmbient;
  const D3DMATERIAL9* material;
  DWORD diffuseSource, specularSource, ambientSource, emissiveSource;
  LightCache lights[kMaxLights];
  int lightCount;
  int texStages;
  UINT texSet[kMaxTextureStages];
  DWORD texGen[kMaxTextureStages];     // D3DTSS_TCI_* of the stage's coordinate index
  DWORD texFlags[kMaxTextureStages];   // D3DTSS_TEXTURETRANSFORMFLAGS
  const D3DMATRIX* texMatrix[kMaxTextureStages];
  bool cameraSpace;                    // some stage generates from camera-space position or normal
  float viewNormalMatrix[3][3];        // normals into camera space
  // Clip limit in x and y as a multiple of w. It is at least 1, and 1 is the viewport edge itself.
  float guard;
  bool clipping;
};

// Splits an A8R8G8B8 value into floats: 0x80FF0000 becomes red 1, green 0, blue 0 and alpha
// 128/255.
D3DCOLORVALUE ColourFromDword(DWORD c) {
  return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

// Fixed-function lighting in world space; colours in 0..1.
void Light(const VertexProgram& vp, const Vec3& position, const Vec3& normal, const float vertexDiffuse[4],
           const float vertexSpecular[4], bool hasDiffuse, bool hasSpecular, float outDiffuse[4],
           float outSpecular[4]) {
  const D3DMATERIAL9& m = *vp.material;
  // Picks each material colour from the vertex or from the material. A source naming a vertex
  // colour the layout lacks falls back to the material, so an absent colour element cannot turn
  // the surface white.
  auto source = [&](DWORD which, const D3DCOLORVALUE& fallback) {
    if (vp.colourVertex && which == D3DMCS_COLOR1 && hasDiffuse)
      return D3DCOLORVALUE{vertexDiffuse[0], vertexDiffuse[1], vertexDiffuse[2], vertexDiffuse[3]};
    if (vp.colourVertex && which == D3DMCS_COLOR2 && hasSpecular)
      return D3DCOLORVALUE{vertexSpecular[0], vertexSpecular[1], vertexSpecular[2], vertexSpecular[3]};
    return fallback;
  };
  const D3DCOLORVALUE md = source(vp.diffuseSource, m.Diffuse);
  const D3DCOLORVALUE ma = source(vp.ambientSource, m.Ambient);
  const D3DCOLORVALUE ms = source(vp.specularSource, m.Specular);
  const D3DCOLORVALUE me = source(vp.emissiveSource, m.Emissive);
  Vec3 n = vp.normalise ? Normalise(normal) : normal;
  // Ambient light starts with the global term, and the lights add to it. The material's ambient
  // colour is applied once at the end.
  float ambient[3] = {vp.globalAmbient.r, vp.globalAmbient.g, vp.globalAmbient.b};
  float diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
  const Vec3 toEye = vp.localViewer ? Normalise(Sub(vp.eye, position)) : Vec3{0, 0, 0};
  for (int i = 0; i < vp.lightCount; ++i) {
    const LightCache& l = vp.lights[i];
    Vec3 toLight;
    float attenuation = 1.0f;
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      toLight = l.direction;
    } else {
      const Vec3 d = Sub(l.position, position);
      const float distance = std::sqrt(Dot(d, d));
      // A light out of range is skipped altogether, its ambient part included.
      if (distance > l.range) continue;
      // A vertex exactly at the light has no direction to it. The zero vector makes the later dot
      // product 0, so just the ambient part is added.
      toLight = distance > 0.0f ? Vec3{d.x / distance, d.y / distance, d.z / distance} : Vec3{0, 0, 0};
      const float denominator = l.a0 + l.a1 * distance + l.a2 * distance * distance;
      // The cap keeps the factor finite when the attenuation terms are zero or negative. An
      // infinite factor times a zero colour would give NaN.
      attenuation = denominator > 0.0f ? std::min(1.0f / denominator, 1e10f) : 1e10f;
      if (l.type == D3DLIGHT_SPOT) {
        // A spot's stored direction runs along the beam while toLight runs against it, so the sign
        // is turned to make rho 1 on the axis.
        const float rho = -Dot(toLight, l.direction);
        if (rho <= l.cosHalfPhi) {
          attenuation = 0.0f;
        } else if (rho < l.cosHalfTheta) {
          // Fades from the inner to the outer cone. With cosines 0.9 inside and 0.5 outside, rho
          // 0.7 gives t = 0.5, and a falloff of 2 makes it 0.25. Equal cosines cannot reach this
          // division, because no rho lies between them. The test for 1 spares a pow call.
          const float t = (rho - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
          attenuation *= l.falloff == 1.0f ? t : std::pow(t, l.falloff);
        }
      }
    }
    ambient[0] += l.ambient.r * attenuation;
    ambient[1] += l.ambient.g * attenuation;
    ambient[2] += l.ambient.b * attenuation;
    const float nl = Dot(n, toLight);
    // A surface facing away gets the light's ambient part, added just above, but no diffuse or
    // specular. This is why ambient must be summed before the test.
    if (nl <= 0.0f) continue;
    diffuse[0] += l.diffuse.r * nl * attenuation;
    diffuse[1] += l.diffuse.g * nl * attenuation;
    diffuse[2] += l.diffuse.b * nl * attenuation;
    // A power of 0 switches specular off, as pow would return 1 for any angle and light the whole
    // surface evenly.
    if (vp.specular && m.Power > 0.0f) {
      const Vec3 eye = vp.localViewer ? toEye : Vec3{0, 0, -1};
      const Vec3 half = Normalise({toLight.x + eye.x, toLight.y + eye.y, toLight.z + eye.z});
      const float nh = Dot(n, half);
      if (nh > 0.0f) {
        const float s = std::pow(nh, m.Power) * attenuation;
        specular[0] += l.specular.r * s;
        specular[1] += l.specular.g * s;
        specular[2] += l.specular.b * s;
      }
    }
  }
  // The sums are not clamped here and can pass 1 with several lights. Alpha comes from the diffuse
  // source alone and is not affected by any light.
  outDiffuse[0] = me.r + ma.r * ambient[0] + md.r * diffuse[0];
  outDiffuse[1] = me.g + ma.g * ambient[1] + md.g * diffuse[1];
  outDiffuse[2] = me.b + ma.b * ambient[2] + md.b * diffuse[2];
  outDiffuse[3] = md.a;
  outSpecular[0] = ms.r * specular[0];
  outSpecular[1] = ms.g * specular[1];
  outSpecular[2] = ms.b * specular[2];
  // Stands for the specular alpha until vertex fog is on, when DrawCommon replaces it with the fog
  // factor.
  outSpecular[3] = ms.a;
}

// A stage's texture coordinates: u, v, r, q (q divides the others per
// pixel when the stage projects). The input vector is the coordinate set
// padded with 1 after its last component (a 2D set is (u, v, 1, 0)), or the
// generated camera-space vector with w 1; the stage's matrix transforms it
// when its flags give a count, and COUNTn keeps n components.
template <class ElementAt>
void TexCoords(const VertexProgram& vp, int s, const InputLayout& layout, const ElementAt& element,
               const float cameraPosition[3], const float cameraNormal[3], bool localViewer, float out[4]) {
  // Starts as zeros so that a stage whose coordinate set is missing still gets defined input: size
  // stays 2 and the vector becomes (0, 0, 1, 0).
  float in[4] = {0, 0, 0, 0};
  int size = 2;
  switch (vp.texGen[s]) {
    case D3DTSS_TCI_CAMERASPACENORMAL:
      std::memcpy(in, cameraNormal, 3 * sizeof(float));
      size = 3;
      break;
    case D3DTSS_TCI_CAMERASPACEPOSITION:
      std::memcpy(in, cameraPosition, 3 * sizeof(float));
      size = 3;
      break;
    case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: {
      // The view direction reflected about the normal: R = I - 2 (N.I) N,
      // I towards the vertex (along z for a distant viewer).
      Vec3 view{0, 0, 1};
      if (localViewer) view = Normalise({cameraPosition[0], cameraPosition[1], cameraPosition[2]});
      const Vec3 n{cameraNormal[0], cameraNormal[1], cameraNormal[2]};
      const float d = 2.0f * Dot(n, view);
      in[0] = view.x - d * n.x;
      in[1] = view.y - d * n.y;
      in[2] = view.z - d * n.z;
      size = 3;
      break;
    }
    default: {
      const InputElement& tc = layout.texcoord[vp.texSet[s]];
      if (tc.present) {
        float t[4];
        FetchElement(tc.type, element(tc), t);
        // Float types carry their own component count, while the packed types count as four and
        // keep the padding FetchElement gave them.
        size = tc.type <= D3DDECLTYPE_FLOAT4 ? tc.type - D3DDECLTYPE_FLOAT1 + 1 : 4;
        std::memcpy(in, t, sizeof(t));
        // FetchElement fills w with 1, but texture matrices expect the 1 right after the last
        // component. A 2D set (u, v, 0, 1) is cleared to (u, v, 0, 0) here and becomes (u, v, 1,
        // 0) below, so the third matrix row acts as the translation.
        for (int c = size; c < 4; ++c) in[c] = 0.0f;
      }
      break;
    }
  }
  if (size < 4) in[size] = 1.0f;
  const DWORD flags = vp.texFlags[s];
  const int count = static_cast<int>(flags & 0xFF);
  float t[4] = {in[0], in[1], in[2], in[3]};
  if (count >= 1 && count <= 4) {
    const D3DMATRIX& m = *vp.texMatrix[s];
    // Pre-transformed vertices skip the matrix but still lose the components beyond the count, and
    // they may still project.
    if (!layout.pretransformed)
      for (int c = 0; c < 4; ++c) t[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    for (int c = count; c < 4; ++c) t[c] = 0.0f;
  }
  out[0] = t[0];
  out[1] = t[1];
  out[2] = t[2];
  // The last counted component is the divisor. COUNT3 with projection hands on t[2] as q, so the
  // pixel divides u and v by it. Without projection q is 1 and the division changes nothing.
  out[3] = (flags & D3DTTFF_PROJECTED) && count >= 1 && count <= 4 ? t[count - 1] : 1.0f;
}

// The GL device's fixed-function program shape and values from the vertex
// program the CPU path would run.
void FixedFunctionForGl(const VertexProgram& vp, const DeviceState& state, const InputLayout& layout, DWORD fogMode,
                        GlFixedShape* shape, GlFixedValues* values) {
  const DWORD* rs = state.renderStates;
  shape->lighting = vp.lighting;
  // Taken from the render states and not from vp, whose copies are filled only when lighting is
  // on. Generated texture coordinates need the normalise and local viewer settings on unlit draws
  // as well.
  shape->normalise = rs[D3DRS_NORMALIZENORMALS] != 0;
  shape->specular = vp.lighting && vp.specular;
  shape->localViewer = rs[D3DRS_LOCALVIEWER] != 0;
  shape->colourVertex = vp.colourVertex;
  shape->hasNormal = layout.normal.present;
  shape->hasDiffuse = layout.diffuse.present;
  shape->hasSpecular = layout.specular.present;
  shape->diffuseSource = static_cast<std::uint8_t>(vp.diffuseSource);
  shape->ambientSource = static_cast<std::uint8_t>(vp.ambientSource);
  shape->specularSource = static_cast<std::uint8_t>(vp.specularSource);
  shape->emissiveSource = static_cast<std::uint8_t>(vp.emissiveSource);
  shape->fogMode = static_cast<std::uint8_t>(fogMode);
  shape->stageCount = vp.texStages;
  for (int s = 0; s < vp.texStages; ++s) {
    GlFixedShape::Stage& st = shape->stages[s];
    st.texGen = vp.texGen[s];
    st.set = static_cast<std::uint8_t>(vp.texSet[s]);
    const InputElement& tc = layout.texcoord[vp.texSet[s] & 7];
    // Must agree with the size TexCoords works out: 0 for a missing set, the float count for float
    // types and 4 for packed ones. Otherwise the GPU and CPU paths would pad coordinates
    // differently.
    st.inputSize = !tc.present ? 0 : tc.type <= D3DDECLTYPE_FLOAT4 ? static_cast<std::uint8_t>(tc.type - D3DDECLTYPE_FLOAT1 + 1) : 4;
    const DWORD count = vp.texFlags[s] & 0xFF;
    st.count = count >= 1 && count <= 4 ? static_cast<std::uint8_t>(count) : 0;
    st.projected = (vp.texFlags[s] & D3DTTFF_PROJECTED) != 0 && st.count != 0;
    values->textureMatrices[s] = *vp.texMatrix[s];
  }
  values->worldViewProjection = *vp.wvp;
  values->world = state.world[0];
  std::memcpy(values->normalMatrix, vp.normalMatrix, sizeof(values->normalMatrix));
  // Read from the device state because vp.material is null on unlit draws.
  values->material = state.material;
  values->globalAmbient[0] = vp.globalAmbient.r;
  values->globalAmbient[1] = vp.globalAmbient.g;
  values->globalAmbient[2] = vp.globalAmbient.b;
  values->globalAmbient[3] = vp.globalAmbient.a;
  values->eye[0] = vp.eye.x;
  values->eye[1] = vp.eye.y;
  values->eye[2] = vp.eye.z;
  // An unlit draw reports no lights, so the loop below does not run and the light entries in
  // values are not filled.
  values->lightCount = vp.lighting ? vp.lightCount : 0;
  for (int i = 0; i < values->lightCount; ++i) {
    const LightCache& c = vp.lights[i];
    GlFixedValues::Light& l = values->lights[i];
    l.type = c.type;
    l.position[0] = c.position.x, l.position[1] = c.position.y, l.position[2] = c.position.z;
    l.direction[0] = c.direction.x, l.direction[1] = c.direction.y, l.direction[2] = c.direction.z;
    const D3DCOLORVALUE* colours[3] = {&c.diffuse, &c.specular, &c.ambient};
    float* out[3] = {l.diffuse, l.specular, l.ambient};
    for (int k = 0; k < 3; ++k) {
      out[k][0] = colours[k]->r, out[k][1] = colours[k]->g, out[k][2] = colours[k]->b, out[k][3] = colours[k]->a;
    }
    l.range = c.range, l.falloff = c.falloff, l.a0 = c.a0, l.a1 = c.a1, l.a2 = c.a2;
    l.cosHalfTheta = c.cosHalfTheta, l.cosHalfPhi = c.cosHalfPhi;
  }
}

}  // namespace

namespace {

// A draw's triangles as a list of vertices of its range [0, count), in the
// order the CPU path draws them (odd strip triangles swap their last two
// vertices to keep the winding); a triangle with an index outside the range
// is dropped, as on the CPU path.
template <class Source>
void TriangleList(D3DPRIMITIVETYPE type, UINT primitiveCount, const Source& source, std::int64_t count,
                  std::vector<std::uint32_t>* indices) {
  indices->clear();
  auto index = [&](UINT k, std::uint32_t* out) {
    // Unindexed draws use the running number as the vertex, held against the range like any index.
    if (!source.indices) {
      *out = k;
      return k < count;
    }
    const std::int64_t local = source.LocalIndex(k);
    if (local < 0 || local >= count) return false;
    *out = static_cast<std::uint32_t>(local);
    return true;
  };
  // Nothing is appended unless all three corners are in range, so the list length stays a multiple
  // of three. The flat-colour check in DrawPretransformedWithGl walks it in steps of three and
  // relies on that.
  auto triangle = [&](UINT k0, UINT k1, UINT k2) {
    std::uint32_t a, b, c;
    if (index(k0, &a) && index(k1, &b) && index(k2, &c)) indices->insert(indices->end(), {a, b, c});
  };
  // A strip of two triangles becomes (0, 1, 2) and (1, 3, 2), and a fan of two becomes (0, 1, 2)
  // and (0, 2, 3). DrawCommon's CPU assembly must keep to the same order, as the first corner
  // provides the flat-shading colour there.
  for (UINT t = 0; t < primitiveCount; ++t) {
    if (type == D3DPT_TRIANGLELIST) triangle(3 * t, 3 * t + 1, 3 * t + 2);
    else if (type == D3DPT_TRIANGLEFAN) triangle(0, t + 1, t + 2);
    else if (t & 1) triangle(t, t + 2, t + 1);
    else triangle(t, t + 1, t + 2);
  }
}

// The draw's vertex range [first, first + count) of each stream as GL reads it.
template <class Source>
void GlVerticesFrom(const Source& source, std::int64_t first, std::int64_t count, GlShaderDraw* draw) {
  for (UINT s = 0; s < kMaxStreams; ++s) {
    const auto& stream = source.streams[s];
    if (!stream.data) continue;
    // Moves the stream on to the first vertex of the range, so the range-relative indices from
    // TriangleList can be used without a base vertex.
    const std::size_t skip = static_cast<std::size_t>(first) * stream.stride;
    // DrawCommon has checked the streams the declaration reads. Others may be bound yet too short
    // for this range, and they are left out instead of producing a wrapped size.
    if (skip > stream.size) continue;
    draw->streams[s] = {stream.data + skip, stream.size - skip, stream.stride};
  }
  draw->vertexCount = static_cast<std::uint32_t>(count);
}

bool FloatType(BYTE type) { return type >= D3DDECLTYPE_FLOAT1 && type <= D3DDECLTYPE_FLOAT4; }

// One pass over a pre-transformed draw's positions (N floats each) and, for
// an unindexed list, its diffuse colours a whole triangle at a time: whether
// every position is finite, whether every vertex has rhw `rhw` (0 reads as
// 1; positions of fewer than four floats have rhw 1) and whether each whole
// triangle's three colours are one. Such lists run to a hundred thousand
// vertices: the loop has no branch on what it reads, and asks for the
// vertices ahead before it reaches them (it waits on memory otherwise).
struct PositionScan {
  bool finite = true, oneW = true, diffuseFlat = true;
};
template <int N>
PositionScan ScanPositions(const std::uint8_t* at, std::size_t stride, std::int64_t count, float rhw,
                           const std::uint8_t* diffuse, std::size_t diffuseStride) {
  // A float's exponent bits all set (infinity, NaN) carry into bit 31.
  std::uint32_t exponents = 0;
  bool oneW = true, flat = true;
  constexpr std::uintptr_t kAhead = 2048;  // bytes
  auto vertex = [&](std::int64_t i) {
    const std::uint8_t* position = at + static_cast<std::size_t>(i) * stride;
    // The address is computed as an integer because it can lie beyond the buffer near the end of
    // the data, where pointer arithmetic would be undefined. A prefetch of such an address does
    // not fault.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(position) + kAhead));
    std::uint32_t bits[N];
    std::memcpy(bits, position, sizeof(bits));
    // 1.0 has exponent bits 0x3F800000, which become 0x40000000 and leave bit 31 clear. Infinity
    // has 0x7F800000, which becomes 0x80000000. OR-ing all the sums keeps a single bad component
    // visible to the end without a branch per vertex.
    for (int k = 0; k < N; ++k) exponents |= (bits[k] & 0x7F800000u) + 0x00800000u;
    if constexpr (N == 4) {
      float w;
      std::memcpy(&w, &bits[3], sizeof(w));
      oneW &= (w != 0.0f ? w : 1.0f) == rhw;
    }
  };
  auto colour = [&](std::int64_t i) {
    std::uint32_t value;
    std::memcpy(&value, diffuse + static_cast<std::size_t>(i) * diffuseStride, sizeof(value));
    return value;
  };
  std::int64_t i = 0;
  if (diffuse) {
    // Walks whole triangles while there are diffuse bytes to compare. The plain loop after it
    // takes over from the same i, covering leftover vertices or, without diffuse bytes, the entire
    // range.
    for (; i + 2 < count; i += 3) {
      vertex(i);
      vertex(i + 1);
      vertex(i + 2);
      const std::uint32_t corner = colour(i);
      flat &= (colour(i + 1) == corner) & (colour(i + 2) == corner);
    }
  }
  for (; i < count; ++i) vertex(i);
  return {(exponents & 0x80000000u) == 0, oneW, flat};
}

}  // namespace

// Carries a draw from arguments to pixels. Validation comes first and has no side effects; then
// derived state is refreshed and the pipeline completed. Triangles go to the GL device where it
// can take them. Everything else is processed vertex by vertex, assembled, clipped and projected
// into screen-space lists, which are rasterised in one call at the end.
HRESULT Device::DrawCommon(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source) {
  InputLayout layout;
  if (!BuildInputLayout(&layout)) return D3DERR_INVALIDCALL;
  // Every stream the declaration reads needs data.
  for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements()) {
    if (!source.streams[e.Stream].data) return D3DERR_INVALIDCALL;
  }
  const UINT vertexCount = VertexCountFor(type, primitiveCount);
  // An empty draw succeeds, but only after the declaration and streams have been found usable.
  if (primitiveCount == 0 || vertexCount == 0) return D3D_OK;
  if (primitiveCount > m_caps.MaxPrimitiveCount) return D3DERR_INVALIDCALL;

  // The vertex range the draw reads must lie inside every stream.
  const std::int64_t first =
      source.indices ? static_cast<std::int64_t>(source.baseVertex) + source.minIndex : source.firstVertex;
  // For indexed draws the range is what the application declared, not the number of indices, so
  // shared vertices are processed once.
  const std::int64_t count = source.indices ? source.numVertices : vertexCount;
  if (first < 0 || count <= 0) return source.indices && count == 0 ? D3DERR_INVALIDCALL : D3DERR_INVALIDCALL;
  for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements()) {
    const VertexSource::Stream& stream = source.streams[e.Stream];
    // End of the last byte read, in 64 bits to avoid wrapping. With first 10, count 4, stride 32
    // and a FLOAT2 at offset 24 it is 13 * 32 + 24 + 8 = 448. After this check vertices can be
    // fetched without further bounds tests.
    const std::uint64_t lastByte =
        static_cast<std::uint64_t>(first + count - 1) * stream.stride + e.Offset + kDeclTypeSize[e.Type];
    if (lastByte > stream.size) return D3DERR_INVALIDCALL;
  }

  // Placed after the validation so that a lost or recording device still reports invalid calls,
  // while valid ones succeed without drawing.
  if (m_loss != LossState::Operational || m_backend == DeviceBackendKind::Recording) return D3D_OK;
  // A bound vertex shader replaces transform, lighting and coordinate
  // generation; its inputs come from the declaration by usage.
  const ShaderProgram* shader = m_state.vertexShader ? m_state.vertexShader->Program().get() : nullptr;
  struct ShaderInputBinding {
    std::uint32_t reg;
    InputElement element;
  };
  static thread_local std::vector<ShaderInputBinding> shaderInputs;  // kept from draw to draw
  shaderInputs.clear();
  if (shader) {
    // The first element that matches an input's usage and index is bound. An input without a match
    // gets no entry and keeps the default (0, 0, 0, 1) set in the vertex loop.
    for (const ShaderInput& input : shader->inputs) {
      for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements()) {
        if (e.Usage == input.usage && e.UsageIndex == input.usageIndex) {
          shaderInputs.push_back({input.reg, InputElement{true, e.Stream, e.Offset, e.Type}});
          break;
        }
      }
    }
  }
  const ShaderConstants shaderConstants{m_state.vsConstF, m_state.vsConstI, m_state.vsConstB};
  if (m_state.renderStates[D3DRS_FILLMODE] != D3DFILL_SOLID) {
    PC_LOG(Debug, "d3d9", "point and wireframe fill modes are not drawn");
  }

  // Must precede the uses of m_pipeline below: the stage count and the usesTexture flags decide
  // which textures are prepared and bound.
  FlushState();
  Surface* target = m_state.renderTargets[0];
  Surface* depth = m_state.depthStencil;
  PixelPipeline& p = m_pipeline;
  // The software device queues the draw: what waits is drawn first where
  // this draw reads what it writes or writes what it reads; then the
  // surfaces' memory is taken without drawing what waits.
  if (!m_gl) {
    m_queue.PrepareWrite(target);
    m_queue.PrepareWrite(depth);
    for (int s = 0; s < p.stageCount; ++s) {
      const TextureStorage* texture = m_state.textures[s];
      if (!texture || !p.stages[s].usesTexture) continue;
      // The levels are prepared before queueing begins, together with the target and depth
      // surface. All faces and levels are covered, which is more than the draw may sample in the
      // end.
      for (UINT face = 0; face < texture->Faces(); ++face)
        for (UINT level = 0; level < texture->Levels(); ++level) m_queue.PrepareRead(texture->Level(face, level));
    }
  }
  // Lives until the function returns, so every early return below also ends the queueing state.
  std::optional<DrawQueue::Queueing> queueing;
  if (!m_gl) queueing.emplace(m_queue);
  // The GL renderer holds the target's pixels itself while it draws.
  p.colour = m_gl ? nullptr : target->ColourForWrite();
  // Without a colour plane to draw to there is nothing to do, and the draw counts as successful.
  if (m_gl ? !target->HasColourPlane() : !p.colour) return D3D_OK;
  p.targetWidth = static_cast<int>(target->Width());
  p.targetHeight = static_cast<int>(target->Height());
  const DWORD* rs = m_state.renderStates;
  // Vertex fog (table fog is not offered): the factor rides in the
  // specular alpha.
  const bool fogOn = rs[D3DRS_FOGENABLE] != 0 && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
  p.fog = fogOn;
  p.fogColour = rs[D3DRS_FOGCOLOR];
  float fogStart = 0.0f, fogEnd = 1.0f, fogDensity = 1.0f;
  // Render states are stored as DWORDs; these three hold the bits of a float, so they are copied
  // and not converted. Converting would turn 1.0f into 1065353216.
  std::memcpy(&fogStart, &rs[D3DRS_FOGSTART], sizeof(float));
  std::memcpy(&fogEnd, &rs[D3DRS_FOGEND], sizeof(float));
  std::memcpy(&fogDensity, &rs[D3DRS_FOGDENSITY], sizeof(float));
  const DWORD fogMode = rs[D3DRS_FOGVERTEXMODE];
  const bool zEnabled = depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  // Stencil lives in the depth surface; without stencil bits the test is off.
  const bool stencilOn = depth && depth->HasStencil() && rs[D3DRS_STENCILENABLE] != 0;
  // Either test needs the surface. The depth and stencil pointers stay null on a GL device while
  // the test flags are still set, so code for that device has to go by the flags.
  const bool useDepthSurface = zEnabled || stencilOn;
  p.depth = useDepthSurface && !m_gl ? depth->Depth() : nullptr;
  p.depthPitch = useDepthSurface ? static_cast<int>(depth->Width()) : 0;
  p.depthTest = zEnabled;
  p.depthWrite = zEnabled && rs[D3DRS_ZWRITEENABLE] != 0;
  p.stencil = stencilOn && !m_gl ? depth->Stencil() : nullptr;
  p.stencilTest = stencilOn;
  p.stencilRef = rs[D3DRS_STENCILREF] & 0xFF;
  p.stencilMask = rs[D3DRS_STENCILMASK] & 0xFF;
  p.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
  p.stencilFront = {rs[D3DRS_STENCILFUNC], rs[D3DRS_STENCILFAIL], rs[D3DRS_STENCILZFAIL], rs[D3DRS_STENCILPASS]};
  // Without two-sided mode the back faces use the front settings, so the pixel code can choose by
  // facing without asking for the mode.
  p.stencilBack = rs[D3DRS_TWOSIDEDSTENCILMODE]
                      ? PixelPipeline::StencilFace{rs[D3DRS_CCW_STENCILFUNC], rs[D3DRS_CCW_STENCILFAIL],
                                                   rs[D3DRS_CCW_STENCILZFAIL], rs[D3DRS_CCW_STENCILPASS]}
                      : p.stencilFront;
  const D3DVIEWPORT9& viewport = m_state.viewport;
  RECT clip{static_cast<LONG>(viewport.X), static_cast<LONG>(viewport.Y), static_cast<LONG>(viewport.X + viewport.Width),
            static_cast<LONG>(viewport.Y + viewport.Height)};
  // Shrinks the right and bottom edges, so the clip rectangle can only get smaller. A viewport
  // from 100 to 300 on a target 256 wide ends at 256. The software pixel loops rely on this to
  // stay within the colour, depth and stencil memory.
  auto clamp = [&clip](LONG right, LONG bottom) {
    clip.right = std::min(clip.right, right);
    clip.bottom = std::min(clip.bottom, bottom);
  };
  clamp(p.targetWidth, p.targetHeight);
  if (useDepthSurface) clamp(static_cast<LONG>(depth->Width()), static_cast<LONG>(depth->Height()));
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    clip.left = std::max(clip.left, m_state.scissor.left);
    clip.top = std::max(clip.top, m_state.scissor.top);
    clamp(m_state.scissor.right, m_state.scissor.bottom);
  }
  // An empty rectangle is a successful draw with no pixels. Leaving here also avoids the texture
  // and vertex work.
  if (clip.left >= clip.right || clip.top >= clip.bottom) return D3D_OK;
  p.clipLeft = clip.left;
  p.clipTop = clip.top;
  p.clipRight = clip.right;
  p.clipBottom = clip.bottom;

  // Textures: gather the levels each stage samples.
  const PALETTEENTRY* palette = Palette(m_state.currentPalette);
  GlStageTexture glTextures[kMaxTextureStages];
  for (int s = 0; s < p.stageCount; ++s) {
    TextureBinding& binding = m_bindings[s];
    binding.levelCount = 0;
    TextureStorage* texture = m_state.textures[s];
    if (!texture || !p.stages[s].usesTexture) continue;
    // The largest level sampled: the texture's level of detail or the
    // sampler's maximum mip level, whichever is smaller in size.
    const UINT levels = std::min<UINT>(texture->Levels(), 16);
    // Of the two limits the larger number is the smaller image, and the result is held to the last
    // existing level. With 5 levels, a level of detail of 1 and a maximum mip level of 7, sampling
    // starts at level 4.
    const UINT firstLevel = std::min<UINT>(std::max<UINT>(texture->Lod(), m_state.samplerStates[s][D3DSAMP_MAXMIPLEVEL]),
                                           levels ? levels - 1 : 0);
    if (m_gl) {
      glTextures[s] = {texture, firstLevel};
      continue;
    }
    // Entry 0 of the binding is the first level allowed, not level 0 of the texture. The chain
    // ends at the first level without texels, so the entries in use have no gaps.
    for (UINT level = firstLevel; level < levels; ++level) {
      Surface* surface = texture->Level(0, level);
      const std::uint32_t* texels = surface->SampleTexels(palette, m_paletteStamp);
      if (!texels) break;
      m_queue.Reads(surface);
      binding.levels[binding.levelCount++] = {texels, static_cast<int>(surface->Width()),
                                              static_cast<int>(surface->Height())};
    }
    // Cube faces are chosen per pixel by the coordinates' major axis.
    binding.cube = texture->IsCube() && binding.levelCount > 0;
    // Each face brings just the first allowed level, so cube maps are sampled without a mip chain
    // here.
    for (UINT face = 0; binding.cube && face < 6; ++face) {
      Surface* surface = texture->Level(face, firstLevel);
      const std::uint32_t* texels = surface->SampleTexels(palette, m_paletteStamp);
      m_queue.Reads(surface);
      binding.faces[face] = {texels, static_cast<int>(surface->Width()), static_cast<int>(surface->Height())};
    }
  }
  p.reference = g_referencePixelPath.load(std::memory_order_relaxed);
  p.lodSpans = g_levelSpans.load(std::memory_order_relaxed);
  p.perPixelLod = false;
  for (int s = 0; s < p.stageCount; ++s) {
    const bool cube = p.samplers[s].binding && p.samplers[s].binding->cube;
    // One stage that needs a level per pixel is enough to switch the whole draw, as are a cube map
    // or a pixel shader. The flag is cleared above because the pipeline keeps its values between
    // draws.
    p.perPixelLod |= SamplerNeedsLod(p.samplers[s]) || cube || p.pixelShader;
  }
  if (p.pixelShader) {
    // Constants as the draw finds them; ps_1_1 reads c0-c7.
    std::memcpy(m_pixelShaderSetup.constants, m_state.psConstF, sizeof(m_pixelShaderSetup.constants));
    m_pixelShaderSetup.program = m_state.pixelShader->Program();
    m_pixelShaderSetup.maxValue = m_caps.PixelShader1xMaxValue;
  }
  // The pipeline has to be complete at this point: surfaces, clip rectangle, bindings and shader
  // constants are all set above. The drawing calls further down work with what Begin was given.
  if (m_gl) m_gl->Begin(p, target, useDepthSurface ? depth : nullptr, glTextures, palette, m_paletteStamp);
  else m_rasteriser.Begin(p);
  // The comparison admits triangle lists, strips and fans. If the GL side declines the shader
  // draw, control falls through and the CPU runs the vertex shader instead.
  if (m_gl && shader && type >= D3DPT_TRIANGLELIST &&
      DrawVerticesWithGl(type, primitiveCount, source, first, count, fogOn))
    return D3D_OK;
  if (m_gl && !shader && layout.pretransformed && type >= D3DPT_TRIANGLELIST &&
      DrawPretransformedWithGl(type, primitiveCount, source, layout, first, count))
    return D3D_OK;

  // Vertex program.
  VertexProgram vp{};
  vp.layout = &layout;
  vp.wvp = &m_worldViewProjection;
  vp.world = &m_state.world[0];
  vp.lighting = rs[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
  if (vp.lighting) {
    NormalMatrix(m_state.world[0], vp.normalMatrix);
    vp.normalise = rs[D3DRS_NORMALIZENORMALS] != 0;
    vp.specular = rs[D3DRS_SPECULARENABLE] != 0;
    vp.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    vp.colourVertex = rs[D3DRS_COLORVERTEX] != 0;
    vp.globalAmbient = ColourFromDword(rs[D3DRS_AMBIENT]);
    vp.material = &m_state.material;
    vp.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
    vp.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
    vp.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
    vp.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
    // The eye in world space: the inverse view's translation.
    const D3DMATRIX& v = m_state.view;
    // For a view matrix made of a rotation and a translation, the inverse rotation is the
    // transpose, so the eye is the negated translation taken through it. A view that just moves by
    // (0, 0, 5) puts the eye at (0, 0, -5).
    const Vec3 t{v.m[3][0], v.m[3][1], v.m[3][2]};
    vp.eye = {-(t.x * v.m[0][0] + t.y * v.m[0][1] + t.z * v.m[0][2]),
              -(t.x * v.m[1][0] + t.y * v.m[1][1] + t.z * v.m[1][2]),
              -(t.x * v.m[2][0] + t.y * v.m[2][1] + t.z * v.m[2][2])};
    for (const auto& entry : m_state.lights) {
      // Enabled lights are taken in the container's order until the array is full, and the rest
      // are ignored.
      if (!entry.second.enabled || vp.lightCount >= static_cast<int>(kMaxLights)) continue;
      const D3DLIGHT9& l = entry.second.light;
      LightCache& c = vp.lights[vp.lightCount++];
      c.type = l.Type;
      c.position = {l.Position.x, l.Position.y, l.Position.z};
      const Vec3 direction = Normalise({l.Direction.x, l.Direction.y, l.Direction.z});
      // Directional lights are stored pointing back to the light, so Light can use the vector
      // directly as toLight. Spots keep the beam direction, which Light negates in its cone test.
      c.direction = l.Type == D3DLIGHT_DIRECTIONAL ? Vec3{-direction.x, -direction.y, -direction.z} : direction;
      c.diffuse = l.Diffuse;
      c.specular = l.Specular;
      c.ambient = l.Ambient;
      c.range = l.Range;
      c.falloff = l.Falloff;
      c.a0 = l.Attenuation0;
      c.a1 = l.Attenuation1;
      c.a2 = l.Attenuation2;
      c.cosHalfTheta = std::cos(l.Theta * 0.5f);
      c.cosHalfPhi = std::cos(l.Phi * 0.5f);
    }
  }
  vp.texStages = p.stageCount;
  vp.cameraSpace = false;
  for (int s = 0; s < p.stageCount; ++s) {
    const DWORD* ts = m_state.stageStates[s];
    // The low bits of the state choose the coordinate set and the upper half chooses the
    // generator. The mask limits the set to 0 to 7, the size of the layout's array.
    vp.texSet[s] = ts[D3DTSS_TEXCOORDINDEX] & 7;
    // Pre-transformed vertices skip the vertex pipeline: no generation,
    // no matrix; only the projection flag reaches the rasteriser.
    vp.texGen[s] = layout.pretransformed ? D3DTSS_TCI_PASSTHRU : ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u;
    vp.texFlags[s] = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    vp.texMatrix[s] = &m_state.textureMatrices[s];
    vp.cameraSpace |= vp.texGen[s] != D3DTSS_TCI_PASSTHRU;
  }
  if (vp.cameraSpace) NormalMatrix(m_worldView, vp.viewNormalMatrix);
  const float halfW = viewport.Width * 0.5f, halfH = viewport.Height * 0.5f;
  // Lets vertices land up to 16384 pixels from the viewport centre before x or y clipping sets in.
  // A 640 by 480 viewport gives 16384 / 320 = 51.2 times w. Partly visible triangles inside that
  // band go unclipped and are cut by the pixel rectangle.
  vp.guard = std::max(1.0f, 16384.0f / std::max(halfW, halfH));

  // The GL device transforms and lights triangles on the GPU.
  if (m_gl && !shader && !layout.pretransformed && type >= D3DPT_TRIANGLELIST) {
    GlFixedShape shape;
    GlFixedValues values;
    FixedFunctionForGl(vp, m_state, layout, fogOn && fogMode != D3DFOG_NONE ? fogMode : 0, &shape, &values);
    shape.flatShade = p.flatShade;
    values.worldView = m_worldView;
    values.fogStart = fogStart;
    values.fogEnd = fogEnd;
    values.fogDensity = fogDensity;
    // The CPU path needs this matrix just for generated coordinates, but the GL values carry it on
    // every draw, so it is filled in here when it was not above.
    if (!vp.cameraSpace) NormalMatrix(m_worldView, vp.viewNormalMatrix);
    std::memcpy(values.viewNormalMatrix, vp.viewNormalMatrix, sizeof(values.viewNormalMatrix));
    // The result is not needed: with a fixed shape the function returns true after drawing, so
    // there is no fallback to handle.
    DrawVerticesWithGl(type, primitiveCount, source, first, count, fogOn, &shape, &values);
    return D3D_OK;
  }

  // Vertex processing into the cache (one entry per vertex of the range).
  struct Processed {
    ClipVertex clip;
    std::uint32_t outcode;
    bool valid;
  };
  static thread_local std::vector<Processed> processed;
  // The storage is kept from draw to draw and old entries are not cleared. The loop below sets
  // position, outcode and validity of every entry, and the attributes of the active stages;
  // attributes beyond those may be stale and must not be read.
  processed.resize(static_cast<std::size_t>(count));
  const float zScale = viewport.MaxZ - viewport.MinZ;
  for (std::int64_t i = 0; i < count; ++i) {
    Processed& out = processed[static_cast<std::size_t>(i)];
    const std::int64_t vertex = first + i;
    auto element = [&](const InputElement& e) {
      const VertexSource::Stream& stream = source.streams[e.stream];
      return stream.data + static_cast<std::size_t>(vertex) * stream.stride + e.offset;
    };
    if (shader) {
      float inputs[16][4];
      // Registers without a matching declaration element keep these defaults, so the shader does
      // not see values left from the vertex before.
      for (auto& v : inputs) v[0] = v[1] = v[2] = 0.0f, v[3] = 1.0f;
      for (const ShaderInputBinding& b : shaderInputs) FetchElement(b.element.type, element(b.element), inputs[b.reg]);
      ShaderVertexOut result;
      RunVertexShader(*shader, shaderConstants, inputs, &result);
      ClipVertex& cv = out.clip;
      std::memcpy(cv.pos, result.position, sizeof(cv.pos));
      for (int c = 0; c < 4; ++c) {
        // Shader colours are limited to 0..1 before scaling to the 0..255 range of the attributes.
        // The fixed-function branch below scales without such a limit.
        cv.attr[kAttrDiffuse + c] = std::clamp(result.colour[0][c], 0.0f, 1.0f) * 255.0f;
        cv.attr[kAttrSpecular + c] = std::clamp(result.colour[1][c], 0.0f, 1.0f) * 255.0f;
      }
      // Overwrites the specular alpha, so it has to follow the colour loop. A shader that does not
      // write fog gets factor 1, which here means the fog colour does not show.
      if (fogOn) cv.attr[kAttrSpecular + 3] = (result.fogWritten ? std::clamp(result.fog, 0.0f, 1.0f) : 1.0f) * 255.0f;
      for (int s = 0; s < vp.texStages; ++s) {
        // The stage's coordinate index picks the shader output, so two stages can share one set.
        // The fourth component is set to 1, which makes a per-pixel division harmless.
        const float* t = result.texCoord[vp.texSet[s]];
        float* attr = &cv.attr[kAttrTex + kAttrTexStride * s];
        attr[0] = t[0];
        attr[1] = t[1];
        attr[2] = t[2];
        attr[3] = 1.0f;
      }
      out.valid = std::isfinite(cv.pos[0]) && std::isfinite(cv.pos[1]) && std::isfinite(cv.pos[2]) &&
                  std::isfinite(cv.pos[3]);
      out.outcode = Outcode(cv.pos, vp.guard);
      continue;
    }
    float position[4];
    FetchElement(layout.position.type, element(layout.position), position);
    // A vertex without colours is white with no specular, so it leaves a modulating texture
    // unchanged.
    float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
    if (layout.diffuse.present) FetchElement(layout.diffuse.type, element(layout.diffuse), diffuse);
    if (layout.specular.present) FetchElement(layout.specular.type, element(layout.specular), specular);
    ClipVertex& cv = out.clip;
    if (layout.pretransformed) {
      cv.pos[0] = position[0];
      cv.pos[1] = position[1];
      cv.pos[2] = position[2];
      cv.pos[3] = position[3];
    } else {
      const D3DMATRIX& m = *vp.wvp;
      const float x = position[0], y = position[1], z = position[2], w = position[3];
      for (int c = 0; c < 4; ++c) cv.pos[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + w * m.m[3][c];
      if (vp.lighting) {
        const D3DMATRIX& world = *vp.world;
        const Vec3 wp{x * world.m[0][0] + y * world.m[1][0] + z * world.m[2][0] + world.m[3][0],
                      x * world.m[0][1] + y * world.m[1][1] + z * world.m[2][1] + world.m[3][1],
                      x * world.m[0][2] + y * world.m[1][2] + z * world.m[2][2] + world.m[3][2]};
        // A missing normal stays zero. The surface then gets emissive and ambient light but no
        // diffuse or specular, as each dot product with the normal is 0.
        float n[4] = {0, 0, 0, 0};
        if (layout.normal.present) FetchElement(layout.normal.type, element(layout.normal), n);
        const Vec3 wn{n[0] * vp.normalMatrix[0][0] + n[1] * vp.normalMatrix[1][0] + n[2] * vp.normalMatrix[2][0],
                      n[0] * vp.normalMatrix[0][1] + n[1] * vp.normalMatrix[1][1] + n[2] * vp.normalMatrix[2][1],
                      n[0] * vp.normalMatrix[0][2] + n[1] * vp.normalMatrix[1][2] + n[2] * vp.normalMatrix[2][2]};
        float litDiffuse[4], litSpecular[4];
        Light(vp, wp, wn, diffuse, specular, layout.diffuse.present, layout.specular.present, litDiffuse,
              litSpecular);
        // The lit colours replace the vertex colours. Light takes the originals as inputs, so it
        // writes to separate arrays that are copied afterwards.
        std::memcpy(diffuse, litDiffuse, sizeof(diffuse));
        std::memcpy(specular, litSpecular, sizeof(specular));
      }
    }
    for (int c = 0; c < 4; ++c) {
      cv.attr[kAttrDiffuse + c] = diffuse[c] * 255.0f;
      cv.attr[kAttrSpecular + c] = specular[c] * 255.0f;
    }
    float cameraPosition[3] = {0, 0, 0}, cameraNormal[3] = {0, 0, 0};
    if (vp.cameraSpace) {
      const D3DMATRIX& m = m_worldView;
      for (int c = 0; c < 3; ++c)
        cameraPosition[c] = position[0] * m.m[0][c] + position[1] * m.m[1][c] + position[2] * m.m[2][c] + m.m[3][c];
      float n[4] = {0, 0, 0, 0};
      if (layout.normal.present) FetchElement(layout.normal.type, element(layout.normal), n);
      for (int c = 0; c < 3; ++c)
        cameraNormal[c] = n[0] * vp.viewNormalMatrix[0][c] + n[1] * vp.viewNormalMatrix[1][c] +
                          n[2] * vp.viewNormalMatrix[2][c];
      if (rs[D3DRS_NORMALIZENORMALS]) {
        const Vec3 unit = Normalise({cameraNormal[0], cameraNormal[1], cameraNormal[2]});
        cameraNormal[0] = unit.x, cameraNormal[1] = unit.y, cameraNormal[2] = unit.z;
      }
    }
    for (int s = 0; s < vp.texStages; ++s)
      TexCoords(vp, s, layout, element, cameraPosition, cameraNormal, rs[D3DRS_LOCALVIEWER] != 0,
                &cv.attr[kAttrTex + kAttrTexStride * s]);
    // Comes after the colours are stored because it replaces the specular alpha. Pre-transformed
    // vertices are left out: their own specular alpha serves as the fog factor.
    if (fogOn && !layout.pretransformed && fogMode != D3DFOG_NONE) {
      // Camera-space depth of the vertex.
      const D3DMATRIX& m = m_worldView;
      const float depth = position[0] * m.m[0][2] + position[1] * m.m[1][2] + position[2] * m.m[2][2] + m.m[3][2];
      cv.attr[kAttrSpecular + 3] = VertexFogFactor(fogMode, fogStart, fogEnd, fogDensity, depth) * 255.0f;
    }
    out.valid = std::isfinite(cv.pos[0]) && std::isfinite(cv.pos[1]) && std::isfinite(cv.pos[2]) &&
                std::isfinite(cv.pos[3]);
    // Screen-space positions have no clip planes, so they report nothing to clip. Their triangles
    // reach the rasteriser whole and are limited by the clip rectangle.
    out.outcode = layout.pretransformed ? 0u : Outcode(cv.pos, vp.guard);
  }

  // Point sizes in pixels: the vertex's PSIZE or D3DRS_POINTSIZE, scaled
  // by distance when POINTSCALEENABLE is set, then clamped to
  // [POINTSIZE_MIN, min(POINTSIZE_MAX, MaxPointSize)].
  static thread_local std::vector<float> pointSizes;
  const bool sprites = rs[D3DRS_POINTSPRITEENABLE] != 0;
  if (type == D3DPT_POINTLIST) {
    auto real = [rs](D3DRENDERSTATETYPE state) {
      float value = 0.0f;
      std::memcpy(&value, &rs[state], sizeof(float));
      return value;
    };
    const float stateSize = real(D3DRS_POINTSIZE);
    const float minSize = real(D3DRS_POINTSIZE_MIN);
    const float maxSize = std::min(real(D3DRS_POINTSIZE_MAX), m_caps.MaxPointSize);
    const bool scale = rs[D3DRS_POINTSCALEENABLE] != 0 && !layout.pretransformed && !shader;
    const float a = real(D3DRS_POINTSCALE_A), b = real(D3DRS_POINTSCALE_B), c = real(D3DRS_POINTSCALE_C);
    // Every vertex starts with the state's size. Shader draws keep it, since the loop below does
    // not run for them.
    pointSizes.assign(static_cast<std::size_t>(count), stateSize);
    for (std::int64_t i = 0; i < count && !shader; ++i) {
      const std::int64_t vertex = first + i;
      auto element = [&](const InputElement& e) {
        const VertexSource::Stream& stream = source.streams[e.stream];
        return stream.data + static_cast<std::size_t>(vertex) * stream.stride + e.offset;
      };
      float size = stateSize;
      if (layout.pointSize.present) {
        float fetched[4];
        FetchElement(layout.pointSize.type, element(layout.pointSize), fetched);
        size = fetched[0];
      }
      if (scale) {
        float position[4];
        FetchElement(layout.position.type, element(layout.position), position);
        const D3DMATRIX& m = m_worldView;
        float eye[3];
        for (int k = 0; k < 3; ++k)
          eye[k] = position[0] * m.m[0][k] + position[1] * m.m[1][k] + position[2] * m.m[2][k] + m.m[3][k];
        const float distance = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
        const float falloff = a + b * distance + c * distance * distance;
        // Size with distance: viewport height 480, size 0.1 and a falloff of c = 1 at distance 4
        // give 480 * 0.1 * sqrt(1/16) = 12 pixels. A falloff of zero or less would divide by zero
        // or take the root of a negative number, so the largest size is used.
        size = falloff > 0.0f ? viewport.Height * size * std::sqrt(1.0f / falloff) : maxSize;
      }
      pointSizes[static_cast<std::size_t>(i)] = size;
    }
    // The upper limit is applied first, so the minimum wins if an application sets it above the
    // maximum.
    for (float& size : pointSizes) size = std::max(minSize, std::min(size, maxSize));
  }

  // Attributes the stages read (the rest of a vertex is never looked at).
  const int attrCount = kAttrTex + kAttrTexStride * p.stageCount;
  // Turns a processed or clipped vertex into a screen-space one. Transformed vertices are divided
  // by w and mapped to the viewport with y turned over: in a 640 by 480 viewport at the origin,
  // x/w = 0 lands at 320 and y/w = 1 lands at row 0. The kept rhw allows perspective-correct
  // interpolation later.
  auto project = [&](const ClipVertex& cv, RasterVertex& rv) {
    if (layout.pretransformed) {
      rv.x = cv.pos[0];
      rv.y = cv.pos[1];
      rv.z = cv.pos[2];
      // Applications often leave rhw at 0 for flat 2D drawing. Reading it as 1 avoids a division
      // by zero when attributes are corrected for perspective.
      rv.rhw = cv.pos[3] != 0.0f ? cv.pos[3] : 1.0f;
    } else {
      const float rhw = 1.0f / cv.pos[3];
      rv.x = viewport.X + (1.0f + cv.pos[0] * rhw) * halfW;
      rv.y = viewport.Y + (1.0f - cv.pos[1] * rhw) * halfH;
      rv.z = viewport.MinZ + cv.pos[2] * rhw * zScale;
      rv.rhw = rhw;
    }
    std::memcpy(rv.attr, cv.attr, attrCount * sizeof(float));
  };

  // The draw's screen-space vertices and triangles, rasterised together at
  // the end. Unclipped vertices are projected once, when first used.
  std::vector<RasterVertex>& rasterVertices = m_gl ? m_rasterVertices : m_rasteriser.StagedVertices();
  std::vector<RasterTriangle>& rasterTriangles = m_gl ? m_rasterTriangles : m_rasteriser.StagedTriangles();
  rasterVertices.clear();
  rasterTriangles.clear();
  // One allocation where the storage is new or was trimmed, rather than a
  // doubling for every few vertices of a large draw (a hint, bounded: the
  // vectors still grow past it as clipping, lines and points need).
  constexpr std::int64_t kMostReserved = std::int64_t{1} << 16;
  // The smallest of three bounds: the vertex range, three vertices per primitive and 65536. A draw
  // of two triangles that declares a range of 50000 vertices reserves 6.
  const auto vertexHint = static_cast<std::size_t>(
      std::min({count, 3 * static_cast<std::int64_t>(primitiveCount), kMostReserved}));
  const auto triangleHint =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(primitiveCount), kMostReserved));
  if (rasterVertices.capacity() < vertexHint) rasterVertices.reserve(vertexHint);
  if (rasterTriangles.capacity() < triangleHint) rasterTriangles.reserve(triangleHint);
  constexpr std::uint32_t kNotProjected = 0xFFFFFFFFu;
  static thread_local std::vector<std::uint32_t> projectedAt;
  projectedAt.assign(static_cast<std::size_t>(count), kNotProjected);
  // Returns the position of a range vertex in the raster list, projecting it on first use.
  // Neighbouring strip or indexed triangles then share one entry. Vertices made by clipping do not
  // pass through here, as they belong to one triangle.
  auto projected = [&](std::int64_t i) {
    std::uint32_t& at = projectedAt[static_cast<std::size_t>(i)];
    if (at == kNotProjected) {
      at = static_cast<std::uint32_t>(rasterVertices.size());
      rasterVertices.emplace_back();
      project(processed[static_cast<std::size_t>(i)].clip, rasterVertices.back());
    }
    return at;
  };
  auto add = [&](const RasterVertex& v) {
    rasterVertices.push_back(v);
    return static_cast<std::uint32_t>(rasterVertices.size() - 1);
  };
  // Lines and points: two triangles of a quad, never culled.
  auto addQuad = [&](const RasterVertex (&q)[4], int a0, int a1, int a2, int b0, int b1, int b2) {
    std::uint32_t at[4];
    for (int k = 0; k < 4; ++k) at[k] = add(q[k]);
    rasterTriangles.push_back({at[a0], at[a1], at[a2], D3DCULL_NONE});
    rasterTriangles.push_back({at[b0], at[b1], at[b2], D3DCULL_NONE});
  };

  auto drawTriangle = [&](std::int64_t i0, std::int64_t i1, std::int64_t i2) {
    const Processed* v[3] = {&processed[i0], &processed[i1], &processed[i2]};
    // A position that is not finite spoils distances and projection alike, and its outcode may be
    // 0, so this test has to come before the outcodes are trusted.
    if (!v[0]->valid || !v[1]->valid || !v[2]->valid) return;
    // A bit common to the three outcodes means that all corners lie outside the same plane, so the
    // triangle cannot be seen. Corners outside different planes may still span the view and go on
    // to the clipper.
    if (v[0]->outcode & v[1]->outcode & v[2]->outcode) return;
    if ((v[0]->outcode | v[1]->outcode | v[2]->outcode) == 0) {
      rasterTriangles.push_back({projected(i0), projected(i1), projected(i2), p.cullMode});
      return;
    }
    // Clip the polygon against the planes that cut it.
    ClipVertex polygon[2][12];
    int n = 3;
    for (int k = 0; k < 3; ++k) polygon[0][k] = v[k]->clip;
    int current = 0;
    const std::uint32_t planes = v[0]->outcode | v[1]->outcode | v[2]->outcode;
    for (int plane = 0; plane < 6 && n >= 3; ++plane) {
      if (!(planes & (1u << plane))) continue;
      const ClipVertex* in = polygon[current];
      ClipVertex* out = polygon[current ^ 1];
      int m = 0;
      for (int k = 0; k < n; ++k) {
        const ClipVertex& a = in[k];
        const ClipVertex& b = in[(k + 1) % n];
        const float da = PlaneDistance(plane, a.pos, vp.guard), db = PlaneDistance(plane, b.pos, vp.guard);
        if (da >= 0.0f) out[m++] = a;
        // An edge whose ends lie on different sides yields a new corner at the crossing. With da =
        // 3 and db = -1, t = 3 / 4, three quarters of the way from a to b. The two distances
        // differ in sign, so the divisor cannot be 0.
        if ((da >= 0.0f) != (db >= 0.0f) && m < 12) {
          const float t = da / (da - db);
          ClipVertex& c = out[m++];
          for (int q = 0; q < 4; ++q) c.pos[q] = a.pos[q] + (b.pos[q] - a.pos[q]) * t;
          // Attributes are interpolated in clip space, before the division by w, where they are
          // linear along the edge. Projecting first and interpolating then would bend textures at
          // the cut.
          for (int q = 0; q < attrCount; ++q) c.attr[q] = a.attr[q] + (b.attr[q] - a.attr[q]) * t;
        }
        if (m >= 12) break;
      }
      n = m;
      current ^= 1;
    }
    if (n < 3) return;
    RasterVertex r[12];
    for (int k = 0; k < n; ++k) project(polygon[current][k], r[k]);
    // Flat shading keeps the provoking (first) vertex's colours on every
    // piece of the clipped polygon.
    if (p.flatShade)
      for (int k = 0; k < n; ++k)
        std::memcpy(&r[k].attr[kAttrDiffuse], &v[0]->clip.attr[kAttrDiffuse], 8 * sizeof(float));
    const std::uint32_t base = static_cast<std::uint32_t>(rasterVertices.size());
    for (int k = 0; k < n; ++k) add(r[k]);
    // The clipped polygon is convex, so a fan from its first corner covers it: five corners give
    // (0, 1, 2), (0, 2, 3) and (0, 3, 4), counted from base. The winding stays that of the
    // original triangle, so culling still works.
    for (int k = 1; k + 1 < n; ++k) rasterTriangles.push_back({base, base + k, base + k + 1, p.cullMode});
  };

  // Lines and points become thin quads one pixel across.
  auto drawLine = [&](std::int64_t i0, std::int64_t i1) {
    const Processed& a = processed[i0];
    const Processed& b = processed[i1];
    if (!a.valid || !b.valid || (a.outcode & b.outcode)) return;
    RasterVertex ra, rb;
    if (a.outcode | b.outcode) {
      // Keep the part of the segment inside every plane that cuts it.
      float t0 = 0.0f, t1 = 1.0f;
      const std::uint32_t planes = a.outcode | b.outcode;
      for (int plane = 0; plane < 6; ++plane) {
        if (!(planes & (1u << plane))) continue;
        const float da = PlaneDistance(plane, a.clip.pos, vp.guard), db = PlaneDistance(plane, b.clip.pos, vp.guard);
        if (da < 0.0f && db < 0.0f) return;
        // An end outside the plane moves its limit inwards. With da = -1 and db = 3 the start
        // moves to t0 = 0.25. Taking the largest t0 and smallest t1 over all planes leaves the
        // part inside every one of them.
        if (da < 0.0f) t0 = std::max(t0, da / (da - db));
        else if (db < 0.0f) t1 = std::min(t1, da / (da - db));
      }
      // Crossed limits mean the segment passes outside a corner of the volume without entering it.
      // Written as a negation so that a NaN also ends the line here.
      if (!(t0 < t1)) return;
      auto at = [&](float t, RasterVertex& out) {
        ClipVertex c;
        for (int q = 0; q < 4; ++q) c.pos[q] = a.clip.pos[q] + (b.clip.pos[q] - a.clip.pos[q]) * t;
        for (int q = 0; q < attrCount; ++q) c.attr[q] = a.clip.attr[q] + (b.clip.attr[q] - a.clip.attr[q]) * t;
        project(c, out);
      };
      at(t0, ra);
      at(t1, rb);
      // Restores the first vertex's colours, which interpolation at t0 has altered. Changing ra is
      // enough, because both triangles of the quad start with a copy of it.
      if (p.flatShade) std::memcpy(&ra.attr[kAttrDiffuse], &a.clip.attr[kAttrDiffuse], 8 * sizeof(float));
    } else {
      project(a.clip, ra);
      project(b.clip, rb);
    }
    // The quad is widened across the line's main direction, half a pixel to each side. A line from
    // (10, 5) to (20, 5) covers y from 4.5 to 5.5, and a steep one is widened in x instead.
    const bool xMajor = std::fabs(rb.x - ra.x) >= std::fabs(rb.y - ra.y);
    RasterVertex q[4] = {ra, ra, rb, rb};
    if (xMajor) {
      q[0].y -= 0.5f;
      q[1].y += 0.5f;
      q[2].y -= 0.5f;
      q[3].y += 0.5f;
    } else {
      q[0].x -= 0.5f;
      q[1].x += 0.5f;
      q[2].x -= 0.5f;
      q[3].x += 0.5f;
    }
    addQuad(q, 0, 2, 1, 1, 2, 3);
  };
  // A point is a square of its size in pixels around its centre; as a
  // sprite every stage's coordinates run from (0, 0) at the top left to
  // (1, 1) at the bottom right.
  auto drawPoint = [&](std::int64_t i0) {
    const Processed& a = processed[i0];
    // A point whose centre lies outside any plane is dropped whole. The x and y planes include the
    // guard band, so a large point centred beyond the viewport edge can still show its inner part.
    if (!a.valid || a.outcode) return;
    RasterVertex r;
    project(a.clip, r);
    const float half = pointSizes[static_cast<std::size_t>(i0)] * 0.5f;
    RasterVertex q[4] = {r, r, r, r};
    // Corner order is top left, top right, bottom left, bottom right. The sprite coordinates and
    // the triangle indices in addQuad below both depend on it.
    static constexpr float kCorner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
      q[k].x += kCorner[k][0] * half;
      q[k].y += kCorner[k][1] * half;
      if (!sprites) continue;
      for (int s = 0; s < p.stageCount; ++s) {
        float* t = &q[k].attr[kAttrTex + kAttrTexStride * s];
        // Maps a corner sign of -1 or 1 to a coordinate of 0 or 1, replacing what the vertex
        // supplied. The last component is 1 so that a projecting stage divides by 1.
        t[0] = (kCorner[k][0] + 1.0f) * 0.5f;
        t[1] = (kCorner[k][1] + 1.0f) * 0.5f;
        t[2] = 0.0f;
        t[3] = 1.0f;
      }
    }
    addQuad(q, 0, 1, 2, 2, 1, 3);
  };

  // Culling mode is part of the pipeline; for the rasteriser a skipped
  // vertex index (outside the declared range) drops its primitive.
  auto index = [&](UINT k, std::int64_t* out) {
    if (!source.indices) {
      *out = k;
      // No check is needed here: for unindexed draws the range was sized from the same primitive
      // count, so every k lies inside it.
      return true;
    }
    const std::int64_t local = source.LocalIndex(k);
    if (local < 0 || local >= count) return false;
    *out = local;
    return true;
  };

  std::int64_t a = 0, b = 0, c = 0;
  // Assembles primitives in submission order, which blending and depth ties depend on. An index
  // outside the range drops its own primitive, and the loop goes on with the next.
  switch (type) {
    case D3DPT_TRIANGLELIST:
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(3 * t, &a) && index(3 * t + 1, &b) && index(3 * t + 2, &c)) drawTriangle(a, b, c);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Odd triangles swap their last two vertices to keep the winding.
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(t, &a) && index(t + 1, &b) && index(t + 2, &c)) {
          if (t & 1) drawTriangle(a, c, b);
          else drawTriangle(a, b, c);
        }
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(0, &a) && index(t + 1, &b) && index(t + 2, &c)) drawTriangle(a, b, c);
      break;
    case D3DPT_LINELIST:
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(2 * t, &a) && index(2 * t + 1, &b)) drawLine(a, b);
      break;
    case D3DPT_LINESTRIP:
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(t, &a) && index(t + 1, &b)) drawLine(a, b);
      break;
    case D3DPT_POINTLIST:
      for (UINT t = 0; t < primitiveCount; ++t)
        if (index(t, &a)) drawPoint(a);
      break;
  }
  if (m_gl) {
    m_gl->Run(rasterVertices, rasterTriangles);
  } else {
    // The queue is told which surfaces this draw writes before it is handed over, so later draws
    // that read or write them can be ordered after it. The depth surface is named only when depth
    // or stencil memory is in use.
    m_queue.Writes(target);
    if (p.depth || p.stencil) m_queue.Writes(depth);
    m_rasteriser.Run(rasterVertices, rasterTriangles);
  }
  return D3D_OK;
}

// Hands a triangle draw to the GPU with its untransformed vertices. With a fixed shape it runs the
// fixed-function program and returns true. Without one it runs the bound vertex shader and passes
// on whether the renderer took the draw, so a false result sends DrawCommon on to its CPU path.
bool Device::DrawVerticesWithGl(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source,
                                std::int64_t first, std::int64_t count, bool fog, const GlFixedShape* fixedShape,
                                const GlFixedValues* fixedValues) {
  GlShaderDraw draw;
  if (!fixedShape) draw.program = m_state.vertexShader->Program();
  draw.elements = &m_state.declaration->Elements();
  GlVerticesFrom(source, first, count, &draw);
  // Kept per thread to reuse its memory. The draw holds just a pointer to it, and the next call
  // overwrites it.
  static thread_local std::vector<std::uint32_t> indices;
  TriangleList(type, primitiveCount, source, count, &indices);
  draw.indices = &indices;
  draw.constF = m_state.vsConstF;
  draw.constI = m_state.vsConstI;
  draw.constB = m_state.vsConstB;
  // The viewport transform and the pixel-centre shift as a map of clip space
  // into GL's viewport (a square of a power of two from the target's corner).
  const D3DVIEWPORT9& viewport = m_state.viewport;
  // The GL viewport is square, so width and height are the same edge. Clip space is scaled into it
  // here instead of setting a GL viewport that matches the Direct3D one.
  const float width = static_cast<float>(GlViewportEdge(m_pipeline.targetWidth, m_pipeline.targetHeight)),
              height = width;
  const float halfW = viewport.Width * 0.5f, halfH = viewport.Height * 0.5f;
  draw.clipScale[0] = 2.0f * halfW / width;
  // The negative sign turns y over, so the target's top row lands at GL's lower edge and the rows
  // keep their order in memory.
  draw.clipScale[1] = -2.0f * halfH / height;
  draw.clipScale[2] = viewport.MaxZ - viewport.MinZ;
  // The half pixel moves Direct3D 9's whole-number pixel centres to GL's centres at .5. With a 640
  // wide viewport at 0 and an edge of 1024, the scale is 0.625 and the offset 641 / 1024 - 1; clip
  // x = -1 then lands at 0.5 in GL pixels.
  draw.clipOffset[0] = (static_cast<float>(viewport.X) + halfW + 0.5f) * 2.0f / width - 1.0f;
  draw.clipOffset[1] = (static_cast<float>(viewport.Y) + halfH + 0.5f) * 2.0f / height - 1.0f;
  draw.clipOffset[2] = viewport.MinZ;
  draw.cullMode = m_pipeline.cullMode;
  draw.fog = fog;
  for (int s = 0; s < m_pipeline.stageCount; ++s)
    draw.texSet[s] = static_cast<std::uint8_t>(m_state.stageStates[s][D3DTSS_TEXCOORDINDEX] & 7);
  if (fixedShape) {
    m_gl->RunFixed(draw, *fixedShape, *fixedValues);
    return true;
  }
  return m_gl->RunShader(draw);
}

// Pre-transformed vertices need nothing of the CPU that the GPU cannot do to
// the bit: the vertex path copies their positions (no clipping, no
// projection; rhw 0 reads as 1, which the vertex program's w gives alike),
// turns their colours into whole levels and pads their stages' coordinates
// (no matrix, no generation). The vertex program does the same from the
// caller's bytes, so the draw reaches the geometry and fragment programs as
// Run's screen-space records would. Layouts it cannot read exactly (colours
// or coordinates of other types) and draws with a position that is not
// finite (the CPU path drops their triangles) stay on the CPU path.
bool Device::DrawPretransformedWithGl(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source,
                                      const InputLayout& layout, std::int64_t first, std::int64_t count) {
  // With the setting off every draw reports false, and DrawCommon carries on along the CPU path.
  // The other refusals below work the same way, so they all have to come before anything is drawn.
  if (!g_glPretransformedStreams.load(std::memory_order_relaxed)) return false;
  GlPretransformedDraw draw;
  auto place = [](const InputElement& e) { return GlPretransformedDraw::Attribute{e.stream, e.offset, e.type}; };
  if (!FloatType(layout.position.type)) return false;
  draw.position = place(layout.position);
  auto colour = [&](const InputElement& e, GlPretransformedLayout::Colour* kind, GlPretransformedDraw::Attribute* at) {
    // An absent colour is no obstacle: the layout keeps its initial kind and no attribute is
    // placed.
    if (!e.present) return true;
    if (e.type == D3DDECLTYPE_D3DCOLOR || e.type == D3DDECLTYPE_UBYTE4N) *kind = GlPretransformedLayout::kBytes;
    else if (FloatType(e.type)) *kind = GlPretransformedLayout::kFloats;
    else return false;
    *at = place(e);
    return true;
  };
  if (!colour(layout.diffuse, &draw.layout.diffuse, &draw.diffuse) ||
      !colour(layout.specular, &draw.layout.specular, &draw.specular))
    return false;
  for (int s = 0; s < m_pipeline.stageCount; ++s) {
    const DWORD* ts = m_state.stageStates[s];
    const InputElement& set = layout.texcoord[ts[D3DTSS_TEXCOORDINDEX] & 7];
    GlPretransformedLayout::Stage& stage = draw.layout.stages[s];
    if (set.present) {
      if (!FloatType(set.type)) return false;
      stage.size = static_cast<std::uint8_t>(set.type - D3DDECLTYPE_FLOAT1 + 1);
      draw.stages[s] = place(set);
    }
    const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    const DWORD kept = flags & 0xFF;
    // The count and projection rules match TexCoords for pre-transformed input: the components are
    // cut to the count, no matrix is applied, and projection without a valid count is ignored.
    if (kept >= 1 && kept <= 4) {
      stage.count = static_cast<std::uint8_t>(kept);
      stage.projected = (flags & D3DTTFF_PROJECTED) != 0;
    }
  }

  // Every position finite (else the CPU path, which drops the triangles
  // that use one), and whether every vertex used has one rhw.
  const VertexSource::Stream& positions = source.streams[layout.position.stream];
  // Points at the position of the first vertex in the range, so the scan and rhwOf can count from
  // 0. DrawCommon has already checked that the whole range lies in the stream.
  const std::uint8_t* at = positions.data + static_cast<std::size_t>(first) * positions.stride + layout.position.offset;
  const std::size_t floats = static_cast<std::size_t>(layout.position.type - D3DDECLTYPE_FLOAT1 + 1);
  // Vertex i's rhw (a position of fewer than four floats has rhw 1).
  auto rhwOf = [&](std::int64_t i) {
    if (floats < 4) return 1.0f;
    float w;
    std::memcpy(&w, at + static_cast<std::size_t>(i) * positions.stride + 3 * sizeof(float), sizeof(w));
    return w != 0.0f ? w : 1.0f;
  };
  // An unindexed list's diffuse bytes are compared per triangle in the same
  // pass (flatTriangles below does it for the rest).
  const InputElement& diffuse = layout.diffuse;
  const bool diffuseBytes =
      diffuse.present && (diffuse.type == D3DDECLTYPE_D3DCOLOR || diffuse.type == D3DDECLTYPE_UBYTE4N);
  const VertexSource::Stream& diffuseStream = source.streams[diffuse.stream];
  const std::uint8_t* diffuseAt =
      !source.indices && type == D3DPT_TRIANGLELIST && diffuseBytes
          ? diffuseStream.data + static_cast<std::size_t>(first) * diffuseStream.stride + diffuse.offset
          : nullptr;
  // The first vertex serves as the reference for the scan, which reports whether the others agree
  // with it.
  const float rhw = count > 0 ? rhwOf(0) : 1.0f;
  PositionScan scan;
  // The component count is a template argument so that the loop over components is fixed at
  // compile time for each position size.
  switch (floats) {
    case 1: scan = ScanPositions<1>(at, positions.stride, count, rhw, diffuseAt, diffuseStream.stride); break;
    case 2: scan = ScanPositions<2>(at, positions.stride, count, rhw, diffuseAt, diffuseStream.stride); break;
    case 3: scan = ScanPositions<3>(at, positions.stride, count, rhw, diffuseAt, diffuseStream.stride); break;
    default: scan = ScanPositions<4>(at, positions.stride, count, rhw, diffuseAt, diffuseStream.stride); break;
  }
  if (!scan.finite) return false;
  bool oneW = scan.oneW;
  const bool diffuseFlat = scan.diffuseFlat;

  GlShaderDraw& geometry = draw.geometry;
  geometry.elements = &m_state.declaration->Elements();
  GlVerticesFrom(source, first, count, &geometry);
  geometry.cullMode = m_pipeline.cullMode;
  // An unindexed list draws its vertices in order; the rest as a list of
  // the range's vertices.
  static thread_local std::vector<std::uint32_t> indices;
  if (source.indices || type != D3DPT_TRIANGLELIST) {
    TriangleList(type, primitiveCount, source, count, &indices);
    geometry.indices = &indices;
    // Only the vertices the triangles use have to share their rhw.
    if (!oneW && !indices.empty()) {
      // The scan covered the whole range and may have met a differing rhw in a vertex no triangle
      // uses. The second pass looks only at vertices in the list. A positive answer from the scan
      // needs no second look, as it holds for any subset.
      oneW = true;
      const float shared = rhwOf(indices.front());
      for (std::uint32_t i : indices) oneW = oneW && rhwOf(i) == shared;
    }
  }
  draw.oneW = oneW;
  // Whether each triangle is of one colour (a layer, a flat quad): its
  // vertices' colours compared as the bytes GL reads; float colours are not
  // whole levels and never count.
  auto flatTriangles = [&](const InputElement& e) {
    // A missing colour is the same constant for all vertices, so it cannot break the uniformity.
    if (!e.present) return true;
    if (e.type != D3DDECLTYPE_D3DCOLOR && e.type != D3DDECLTYPE_UBYTE4N) return false;
    const VertexSource::Stream& stream = source.streams[e.stream];
    const std::uint8_t* colours = stream.data + static_cast<std::size_t>(first) * stream.stride + e.offset;
    auto same = [&](std::int64_t a, std::int64_t b) {
      return std::memcmp(colours + static_cast<std::size_t>(a) * stream.stride,
                         colours + static_cast<std::size_t>(b) * stream.stride, 4) == 0;
    };
    // With a list the corners come from the indices, so strips and fans are compared as the
    // triangles they form. Without one, vertices 0 to 2 are the first triangle, 3 to 5 the second,
    // and so on.
    if (geometry.indices) {
      const std::vector<std::uint32_t>& list = *geometry.indices;
      for (std::size_t k = 0; k + 2 < list.size(); k += 3)
        if (!same(list[k], list[k + 1]) || !same(list[k], list[k + 2])) return false;
      return true;
    }
    for (std::int64_t i = 0; i + 2 < count; i += 3)
      if (!same(i, i + 1) || !same(i, i + 2)) return false;
    return true;
  };
  // Uses the scan's answer where it compared the diffuse bytes, and walks the colours otherwise.
  // Both colours must be uniform within each triangle, though neighbouring triangles may differ.
  draw.oneColour = (diffuseAt ? diffuseFlat : flatTriangles(diffuse)) && flatTriangles(layout.specular);
  m_gl->RunPretransformed(draw);
  g_glPretransformedStreamDraws.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace d3d9::detail
