/*
 * Supplies a zero-filled, reference-counted byte block behind the ID3DXBuffer interface. The
 * caller of D3DXCreateBuffer receives the object with one reference already held, and the Release
 * that brings the count to zero destroys it together with its storage.
 */
#include <atomic>
#include <new>
#include <vector>

#include "platform/d3dx9/d3dx9.h"

namespace d3d9 {
namespace {

class BufferD3dx final : public ID3DXBuffer {
 public:
  explicit BufferD3dx(DWORD size) : m_bytes(size, 0) {}

  ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
  ULONG Release() override {
    // fetch_sub returns the count from before the decrement, hence the extra minus one.
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  void* GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

 private:
  std::vector<unsigned char> m_bytes;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  auto* created = new (std::nothrow) BufferD3dx(size);
  if (created == nullptr) return E_OUTOFMEMORY;
  *buffer = created;
  return D3D_OK;
}

}  // namespace d3d9
