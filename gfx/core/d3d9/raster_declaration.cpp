/*
 * Shares Direct3D 9 vertex declarations between callers, creates shaders, and tests bounds against
 * a camera's frustum planes. A request with the same elements as an earlier one gets the same
 * object back. Releasing it gives up one reference, and the record with its element copy stays for
 * the next request until the cache is closed. The cache is one global table used under the device
 * lock. The frustum tests touch neither the device nor the cache.
 */
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/bbox.h"
#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// One distinct element list. The record outlives its declaration: after the last release the
// elements stay, so a later request can rebuild the object in the same slot.
struct DeclarationRecord {
  IDirect3DVertexDeclaration9* m_pDeclaration;  // null after its last release
  std::uint32_t m_u32Count;                     // elements including the end record
  D3DVERTEXELEMENT9* m_pElements;               // private copy
  // References the cache handed out. The object's own count also holds the
  // device's binding, so it cannot tell when the last user let go.
  std::int32_t m_i32Uses;
};

constexpr std::uint32_t kDeclarationHint = GfxMemoryHint(4, 0x411);
constexpr std::int32_t kDeclarationGrowth = 16;
// Safety bound on an element list without its end record.
constexpr std::uint32_t kDeclarationMaxElements = 65;

// Grows by 16 records at a time. The records may move when it does, so no pointer to one is kept
// between calls.
struct DeclarationCache {
  DeclarationRecord* m_pRecords;
  std::int32_t m_i32Count;
  std::int32_t m_i32Capacity;
};

DeclarationCache g_declarations;

// Counts the elements up to and including the first one of type 17, the end record: two elements
// followed by the end give 3. Returns 0 when none of the first 65 is an end record, which the
// caller takes as a bad list.
std::uint32_t DeclarationCount(const D3DVERTEXELEMENT9* elements) {
  for (std::uint32_t i = 0; i < kDeclarationMaxElements; ++i)
    if (elements[i].Type == 17) return i + 1;
  return 0;
}

}  // namespace

// Looks for a record with equal bytes and creates a declaration only when there is none. On
// success the caller owns one reference and gives it back through GfxD3D9ReleaseVertexDeclaration.
bool GfxD3D9GetVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) {
  GfxD3D9DeviceLockGuard lock;
  if (declaration == nullptr) return false;
  *declaration = nullptr;
  IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice;
  if (elements == nullptr || device == nullptr) return false;
  const std::uint32_t count = DeclarationCount(elements);
  if (count == 0) return false;
  const std::size_t bytes = count * sizeof(D3DVERTEXELEMENT9);
  for (std::int32_t i = 0; i < g_declarations.m_i32Count; ++i) {
    DeclarationRecord& record = g_declarations.m_pRecords[i];
    // The counts are compared first, so memcmp cannot read past a shorter private copy.
    if (record.m_u32Count != count || std::memcmp(record.m_pElements, elements, bytes) != 0) continue;
    if (record.m_pDeclaration) {
      // The COM reference and the use count must rise together, because the cache close releases
      // as many references as m_i32Uses says.
      record.m_pDeclaration->AddRef();
      ++record.m_i32Uses;
    } else if (FAILED(device->CreateVertexDeclaration(record.m_pElements, &record.m_pDeclaration))) {
      record.m_pDeclaration = nullptr;
      return false;
    } else {
      record.m_i32Uses = 1;
    }
    *declaration = record.m_pDeclaration;
    return true;
  }
  // Room is made before the device object exists, so a failed allocation here leaves no
  // declaration to give back.
  if (g_declarations.m_i32Count == g_declarations.m_i32Capacity) {
    const std::int32_t capacity = g_declarations.m_i32Capacity + kDeclarationGrowth;
    const std::size_t size = static_cast<std::size_t>(capacity) * sizeof(DeclarationRecord);
    void* grown = g_declarations.m_pRecords ? GfxRealloc(g_declarations.m_pRecords, size, kDeclarationHint)
                                            : GfxMalloc(size, kDeclarationHint);
    if (grown == nullptr) return false;
    g_declarations.m_pRecords = static_cast<DeclarationRecord*>(grown);
    g_declarations.m_i32Capacity = capacity;
  }
  IDirect3DVertexDeclaration9* created = nullptr;
  if (FAILED(device->CreateVertexDeclaration(elements, &created)) || created == nullptr) return false;
  auto* copy = static_cast<D3DVERTEXELEMENT9*>(GfxMalloc(bytes, kDeclarationHint));
  if (copy == nullptr) {
    // A record needs its element copy for later comparisons, so without one the new declaration is
    // given back.
    created->Release();
    return false;
  }
  std::memcpy(copy, elements, bytes);
  g_declarations.m_pRecords[g_declarations.m_i32Count++] = {created, count, copy, 1};
  *declaration = created;
  return true;
}

void GfxD3D9ReleaseVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  GfxD3D9DeviceLockGuard lock;
  if (declaration == nullptr) return;
  for (std::int32_t i = 0; i < g_declarations.m_i32Count; ++i) {
    DeclarationRecord& record = g_declarations.m_pRecords[i];
    if (record.m_pDeclaration != declaration) continue;
    record.m_pDeclaration->Release();
    // The pointer is cleared at zero uses even if the device still keeps the object alive; the
    // next request then creates a new one.
    if (--record.m_i32Uses <= 0) {
      record.m_pDeclaration = nullptr;
      record.m_i32Uses = 0;
    }
    return;
  }
}

// Leaves the table empty and zeroed, so a later request can start it again.
void GfxD3D9VertexDeclarationCacheClose() {
  GfxD3D9DeviceLockGuard lock;
  for (std::int32_t i = 0; i < g_declarations.m_i32Count; ++i) {
    DeclarationRecord& record = g_declarations.m_pRecords[i];
    // Only the references the cache handed out: the device lets go of a
    // bound declaration itself.
    for (; record.m_pDeclaration != nullptr && record.m_i32Uses > 0; --record.m_i32Uses) {
      // A count of 0 means the object is gone, and another Release would touch freed memory.
      if (record.m_pDeclaration->Release() == 0) break;
    }
    GfxFree(record.m_pElements);
  }
  if (g_declarations.m_pRecords) GfxFree(g_declarations.m_pRecords);
  g_declarations = {};
}

bool GfxD3D9CreateVertexShader(const std::uint32_t* tokens, IDirect3DVertexShader9** shader) {
  GfxD3D9DeviceLockGuard lock;
  if (shader == nullptr) return false;
  *shader = nullptr;
  IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice;
  if (device == nullptr || tokens == nullptr) return false;
  const bool ok = SUCCEEDED(device->CreateVertexShader(reinterpret_cast<const DWORD*>(tokens), shader));
  // A new object may reuse the address of a released one, so the shader
  // shadows forget what they hold and the next set reaches the device.
  gfx::d3d9detail::ResetShaderAndStreamShadows();
  return ok;
}

bool GfxD3D9CreatePixelShader(const std::uint32_t* tokens, IDirect3DPixelShader9** shader) {
  GfxD3D9DeviceLockGuard lock;
  if (shader == nullptr) return false;
  *shader = nullptr;
  IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice;
  return device && tokens && SUCCEEDED(device->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens), shader));
}

// Returns the number of references left, or 0 for null.
std::uint32_t GfxD3D9Release(IUnknown* object) { return object ? object->Release() : 0; }

void GfxD3D9SetPixelShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count) {
  GfxD3D9DeviceLockGuard lock;
  if (IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice) device->SetPixelShaderConstantF(startRegister, data, count);
}

// Passes only spheres wholly behind each plane, with normals pointing outwards. For distance 10
// and radius 2, a centre at 8 along the normal passes (-2 > -2 is false) and one at 9 fails (-1 >
// -2).
bool GfxCameraSphereInFrustum(const GfxCamera* camera, const GfxSphere* sphere) {
  for (const GfxFrustumPlane& plane : camera->m_aFrustumPlanes) {
    if (GfxV3dDot(plane.m_Normal, sphere->m_Center) - plane.m_fDistance > -sphere->m_fRadius) return false;
  }
  return true;
}

// Tests one box corner per plane, picked axis by axis from the plane's sign bytes: signs 1, 0, 1
// give (Sup.x, Inf.y, Sup.z). A corner exactly on the plane still passes.
bool GfxCameraBoxInFrustum(const GfxCamera* camera, const GfxBBox* box) {
  for (const GfxFrustumPlane& plane : camera->m_aFrustumPlanes) {
    const GfxV3d corner{plane.m_au8Sign[0] ? box->m_Sup.x : box->m_Inf.x,
                        plane.m_au8Sign[1] ? box->m_Sup.y : box->m_Inf.y,
                        plane.m_au8Sign[2] ? box->m_Sup.z : box->m_Inf.z};
    if (GfxV3dDot(plane.m_Normal, corner) > plane.m_fDistance) return false;
  }
  return true;
}
