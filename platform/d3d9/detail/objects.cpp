/*
 * Implements the reference-counted objects a Direct3D 9 device hands out, with pixel and buffer
 * contents held in system memory. Public lock and unlock calls take the device's guard, write a
 * call record if recording is on, then pass to an unrecorded worker such as Surface::Lock or
 * BufferStorage::LockBytes. Textures and swap chains own their surfaces and share one reference
 * count with them, so a held level keeps its whole container alive. A surface's newest contents
 * may sit in its native bytes, a 32-bit plane or an external mirror, and the accessors bring the
 * requested form up to date first. Orphan clears the device pointer, after which work is refused
 * but Release still functions.
 */
#include "platform/d3d9/detail/objects.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d9/detail/device.h"
#include "platform/d3d9/detail/format.h"
#include "platform/os/log.h"

namespace d3d9::detail {

// ---------------------------------------------------------------------------
// Tracked

Tracked::Tracked(Device* device, const char* kind, bool listed, bool defaultPool)
    : m_device(device), m_kind(kind), m_serial(device ? device->NextSerial() : 0), m_listed(listed),
      m_defaultPool(defaultPool) {
  // Runs while only the Tracked base exists, so the device must not call virtual methods of the
  // derived class from Register.
  if (m_listed && m_device) m_device->Register(this);
}

// An orphaned object has a null device here and skips Unregister, so it can outlive the device.
// The derived parts are already destroyed at this point.
Tracked::~Tracked() {
  if (m_listed && m_device) m_device->Unregister(this);
}

// Joins the kind and the device's serial, for example "Texture#7", or "Texture#0" when the object
// was created without a device.
std::string Tracked::Name() const { return std::string(m_kind) + "#" + std::to_string(m_serial); }

// With no device there is no mutex to take, so the result is a lock that owns nothing. The mutex
// type is recursive, so a guarded method may call another guarded one on the same thread.
std::unique_lock<std::recursive_mutex> Tracked::Guard() const {
  if (!m_device) return {};
  return m_device->Guard();
}

bool Tracked::Recording() const { return m_device && m_device->Recording(); }

// Tests Recording again although callers usually do so first. Their own test avoids building the
// argument string when recording is off, while this one covers a direct call.
void Tracked::Record(const char* method, const std::string& arguments) const {
  if (m_device && m_device->Recording()) m_device->Record(Name() + "." + method + "(" + arguments + ")");
}

namespace {

// Shared by the GetDevice methods. On an orphaned object the caller's pointer is set to null and
// the call fails; on success the caller owns one new device reference and must release it.
HRESULT HandOutDevice(Device* device, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = device;
  if (!device) return D3DERR_INVALIDCALL;
  device->AddRef();
  return D3D_OK;
}

// A lock rectangle must lie inside the level; block-compressed formats lock
// whole blocks, so the edges must be block-aligned (or the level's edge).
bool ValidLockRect(const D3DSURFACE_DESC& desc, const RECT& r) {
  // Empty and inverted rectangles are refused too. Negative left and top go first, which also
  // makes right and bottom positive before the unsigned casts below.
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom) return false;
  if (static_cast<UINT>(r.right) > desc.Width || static_cast<UINT>(r.bottom) > desc.Height) return false;
  if (GetFormatInfo(desc.Format).blockCompressed) {
    if ((r.left & 3) || (r.top & 3)) return false;
    // In a compressed level 10 texels wide, right may be 4, 8 or 10: 10 is no multiple of 4 but is
    // the level's edge, where the last block is only partly used. A right of 6 fails.
    if ((r.right & 3) && static_cast<UINT>(r.right) != desc.Width) return false;
    if ((r.bottom & 3) && static_cast<UINT>(r.bottom) != desc.Height) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Surface

Surface::Surface(Device* device, const D3DSURFACE_DESC& desc, IUnknown* container, bool lockable, bool listed)
    : Tracked(device, "Surface", listed, listed && desc.Pool == D3DPOOL_DEFAULT), m_container(container),
      m_desc(desc), m_lockable(lockable) {
  const FormatInfo info = GetFormatInfo(desc.Format);
  const std::size_t pixels = static_cast<std::size_t>(desc.Width) * desc.Height;
  if (info.depth) {
    // Depth surfaces return before the pitch and native bytes are set up, so m_native stays empty.
    // Lock and SampleTexels must therefore refuse them. Depth starts at 1.0, the far end of the
    // range.
    m_isDepth = true;
    m_depth.assign(pixels, 1.0f);
    if (info.stencil) m_stencil.assign(pixels, 0);
    return;
  }
  m_pitch = RowPitch(desc.Format, desc.Width);
  m_native.assign(m_pitch * RowCount(desc.Format, desc.Height), 0);
  m_colourPlane = info.renderTarget;
  // A render-target format with 4 bytes a pixel is drawn directly in its native bytes. Other
  // sizes, such as 2 bytes a pixel, get a plane of their own.
  m_separatePlane = m_colourPlane && info.bytesPerPixel != 4;
  // Starts as opaque black with neither newer flag set, so no conversion runs until one of the two
  // copies is written.
  if (m_separatePlane) m_plane.assign(pixels, 0xFF000000u);
}

// The mirror refers to this surface by pointer and has to drop it now. A newer mirror copy is not
// fetched back, since the memory here is going away.
Surface::~Surface() {
  if (m_mirror) m_mirror->Forget(this);
}

// A contained surface leaves m_refs unused and returns the container's count, so a texture and all
// its levels live and die together.
ULONG Surface::AddRef() {
  if (m_container) return m_container->AddRef();
  return ++m_refs;
}

ULONG Surface::Release() {
  // This may drop the container's last reference, and the container's destructor deletes this
  // surface. No member may be touched after the call.
  if (m_container) return m_container->Release();
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT Surface::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

DWORD Surface::SetPriority(DWORD priority) {
  const DWORD old = m_priority;
  m_priority = priority;
  return old;
}

DWORD Surface::GetPriority() { return m_priority; }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = m_desc;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  auto guard = Guard();
  // Recorded before validation, so refused calls appear in the record too.
  if (Recording()) Record("LockRect", FormatArgs(rect, flags));
  return Lock(lockedRect, rect, flags);
}

// Hands out a pointer into m_native itself, not a copy. It stays usable until the surface is
// destroyed because the byte array is never resized after construction. The caller must hold the
// guard if one is needed, as this method takes none.
HRESULT Surface::Lock(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  if (!m_device || !lockedRect) return D3DERR_INVALIDCALL;
  // Surface locks do not nest, unlike buffer locks: a second Lock before Unlock fails, even for a
  // different rectangle.
  if (m_isDepth || !m_lockable || m_locked) return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !(m_desc.Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  RECT whole{0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)};
  const RECT r = rect ? *rect : whole;
  if (!ValidLockRect(m_desc, r)) return D3DERR_INVALIDCALL;
  // A read-only lock takes the path that leaves the content stamp alone, so cached decoded texels
  // remain valid. The const_cast is needed because the API returns a writable pointer either way.
  std::uint8_t* base = (flags & D3DLOCK_READONLY) ? const_cast<std::uint8_t*>(NativeForRead()) : NativeForWrite();
  const FormatInfo info = GetFormatInfo(m_desc.Format);
  std::size_t offset;
  if (info.blockCompressed) {
    // Here bytesPerPixel counts the bytes of one 4x4 block and m_pitch spans one row of blocks.
    // With 8-byte blocks, left 4 and top 8 give 2 * m_pitch + 8.
    offset = static_cast<std::size_t>(r.top / 4) * m_pitch + static_cast<std::size_t>(r.left / 4) * info.bytesPerPixel;
  } else {
    offset = static_cast<std::size_t>(r.top) * m_pitch + static_cast<std::size_t>(r.left) * info.bytesPerPixel;
  }
  lockedRect->pBits = base + offset;
  lockedRect->Pitch = static_cast<INT>(m_pitch);
  m_locked = true;
  // Kept for Unlock, which receives no flags of its own.
  m_lockFlags = flags;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  auto guard = Guard();
  if (Recording()) Record("UnlockRect", "");
  return Unlock();
}

HRESULT Surface::Unlock() {
  if (!m_device || !m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  // The stamp raised in Lock predates the caller's writes. Without a second raise, texels decoded
  // by SampleTexels while the surface was locked would still count as current.
  if (!(m_lockFlags & D3DLOCK_READONLY)) ContentsChanged();
  return D3D_OK;
}

// Rebuilds the 32-bit plane from the native bytes if those were written last. A null palette is
// passed, as for a format without one.
void Surface::SyncPlaneFromNative() {
  if (!m_separatePlane || !m_nativeNewer) return;
  DecodeToArgb(m_desc.Format, m_native.data(), m_pitch, m_desc.Width, m_desc.Height, nullptr, m_plane.data(),
               m_desc.Width);
  m_nativeNewer = false;
}

// The reverse direction, encoding one texel at a time. Source rows are Width texels apart and
// destination rows m_pitch bytes apart, so the two offsets use different units.
void Surface::SyncNativeFromPlane() {
  if (!m_separatePlane || !m_planeNewer) return;
  const std::uint8_t bytes = GetFormatInfo(m_desc.Format).bytesPerPixel;
  for (UINT y = 0; y < m_desc.Height; ++y) {
    const std::uint32_t* src = m_plane.data() + static_cast<std::size_t>(y) * m_desc.Width;
    std::uint8_t* dst = m_native.data() + y * m_pitch;
    for (UINT x = 0; x < m_desc.Width; ++x) EncodeArgb(m_desc.Format, src[x], dst + x * bytes);
  }
  m_planeNewer = false;
}

const std::uint8_t* Surface::NativeForRead() {
  // The mirror comes first so that the conversion below starts from the newest contents.
  FetchMirror();
  SyncNativeFromPlane();
  return m_native.data();
}

std::uint8_t* Surface::NativeForWrite() {
  FetchMirror();
  // Needed even for writing, because the caller may overwrite only part of the surface and the
  // rest must already hold the latest pixels. It also clears m_planeNewer before m_nativeNewer is
  // set, so the two flags are never set together.
  SyncNativeFromPlane();
  if (m_separatePlane) m_nativeNewer = true;
  ContentsChanged();
  return m_native.data();
}

// Returns null for depth surfaces and formats that cannot be render targets. The stamp rises once
// per call, so a caller must ask again for later drawing instead of keeping the pointer, or
// sampling may reuse old texels.
std::uint32_t* Surface::ColourForWrite() {
  if (!m_colourPlane) return nullptr;
  FetchMirror();
  ContentsChanged();
  if (!m_separatePlane) return reinterpret_cast<std::uint32_t*>(m_native.data());
  // Pending native writes are decoded before the plane is marked newer. In the other order,
  // drawing over part of the surface would lose them.
  SyncPlaneFromNative();
  m_planeNewer = true;
  return m_plane.data();
}

// Like ColourForWrite, but leaves the content stamp and m_planeNewer alone, so reading causes no
// new decode or encode.
const std::uint32_t* Surface::ColourForRead() {
  if (!m_colourPlane) return nullptr;
  FetchMirror();
  if (!m_separatePlane) return reinterpret_cast<const std::uint32_t*>(m_native.data());
  SyncPlaneFromNative();
  return m_plane.data();
}

const std::uint32_t* Surface::SampleTexels(const PALETTEENTRY* palette, std::uint64_t paletteStamp) {
  if (m_isDepth) return nullptr;
  // Must precede the stamp comparison: bringing back newer mirror contents can raise
  // m_contentStamp, and a comparison made earlier could accept an outdated decode.
  FetchMirror();
  if (m_desc.Format == D3DFMT_A8R8G8B8) return reinterpret_cast<const std::uint32_t*>(NativeForRead());
  const bool palettised = m_desc.Format == D3DFMT_P8 || m_desc.Format == D3DFMT_A8P8;
  // Content stamps start at 1 and m_decodedStamp at 0, so the first call always decodes. For
  // palettised formats a different palette stamp also forces a decode, as the same indices then
  // mean other colours.
  if (m_decodedStamp == m_contentStamp && (!palettised || m_decodedPaletteStamp == paletteStamp)) {
    return m_decoded.data();
  }
  m_decoded.resize(static_cast<std::size_t>(m_desc.Width) * m_desc.Height);
  // NativeForRead also encodes a newer plane into the native bytes. It does not raise the stamp
  // for that, so the value stored below matches what was decoded.
  DecodeToArgb(m_desc.Format, NativeForRead(), m_pitch, m_desc.Width, m_desc.Height, palette, m_decoded.data(),
               m_desc.Width);
  m_decodedStamp = m_contentStamp;
  m_decodedPaletteStamp = paletteStamp;
  return m_decoded.data();
}

// ---------------------------------------------------------------------------
// Textures

TextureStorage::TextureStorage(Device* device, const char* kind, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : Tracked(device, kind, true, pool == D3DPOOL_DEFAULT), m_format(format), m_usage(usage), m_pool(pool) {}

TextureStorage::~TextureStorage() {
  // Deleted directly because Surface::Release would forward to the container, whose derived part
  // is already gone. The surface destructor does not use its container pointer.
  for (Surface* surface : m_surfaces) delete surface;
}

void TextureStorage::Orphan() {
  Tracked::Orphan();
  // Levels are not on the device's list, so this is where they lose their device pointer. Without
  // it, a level still held by the application would keep a dangling one.
  for (Surface* surface : m_surfaces) surface->Orphan();
}

// Called once from the derived constructor, with levels already resolved to at least 1; SetLOD
// relies on that when it computes m_levels - 1.
void TextureStorage::Build(IUnknown* container, UINT width, UINT height, UINT levels, UINT faces) {
  m_levels = levels;
  m_faces = faces;
  // Default-pool textures are locked only when dynamic; render targets and
  // depth textures never.
  const bool lockable = (m_pool != D3DPOOL_DEFAULT || (m_usage & D3DUSAGE_DYNAMIC)) &&
                        !(m_usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  // The push order must match the index in Level, face * m_levels + level. In a cube with 3
  // levels, face 2 level 1 is entry 7.
  for (UINT face = 0; face < faces; ++face) {
    UINT w = width, h = height;
    for (UINT level = 0; level < levels; ++level) {
      D3DSURFACE_DESC desc{m_format, D3DRTYPE_SURFACE, m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, w, h};
      m_surfaces.push_back(new Surface(m_device, desc, container, lockable, false));
      // Each side halves separately and stops at 1, so 8x2 is followed by 4x1, 2x1 and 1x1.
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
  }
}

HRESULT TextureStorage::LockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                                  DWORD flags) {
  // Level indexes the vector without a bounds check, so both indices are tested here first.
  if (!m_device || level >= m_levels || face >= m_faces) return D3DERR_INVALIDCALL;
  return Level(face, level)->Lock(lockedRect, rect, flags);
}

HRESULT TextureStorage::UnlockLevel(UINT face, UINT level) {
  if (!m_device || level >= m_levels || face >= m_faces) return D3DERR_INVALIDCALL;
  return Level(face, level)->Unlock();
}

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureStorage(device, "Texture", format, usage, pool) {
  // The cast picks the interface base as the container, through which the levels forward AddRef
  // and Release. The levels only store the pointer, as the texture is still under construction.
  Build(static_cast<IDirect3DTexture9*>(this), width, height, levels, 1);
}

// The count starts at 1, so whoever creates the texture already owns a reference and need not call
// this.
ULONG Texture::AddRef() { return ++m_refs; }

ULONG Texture::Release() {
  // The atomic decrement's own result is tested, not a second read of m_refs, so just one
  // releasing thread sees zero and deletes.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

DWORD Texture::SetPriority(DWORD priority) {
  const DWORD old = m_priority;
  m_priority = priority;
  return old;
}

DWORD Texture::SetLOD(DWORD lod) {
  const DWORD old = m_lod;
  // Ignored outside the managed pool, though the old value is still returned. Large values clamp
  // to the smallest level: with 4 levels, 9 becomes 3.
  if (m_pool == D3DPOOL_MANAGED) m_lod = std::min(lod, m_levels - 1);
  return old;
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  // Stored for the getter only in this class, as GenerateMipSubLevels has an empty body.
  m_autoGenFilter = filter;
  return D3D_OK;
}

// Does not test the device, so descriptions can still be read after the texture is orphaned.
HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= m_levels || !desc) return D3DERR_INVALIDCALL;
  return Level(0, level)->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  auto guard = Guard();
  if (Recording()) Record("GetSurfaceLevel", FormatArgs(level));
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!m_device || level >= m_levels) return D3DERR_INVALIDCALL;
  *surface = Level(0, level);
  // Adds to the texture's count, which is also the surface's. The caller's later Release on the
  // surface gives the same reference back.
  AddRef();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  auto guard = Guard();
  if (Recording()) Record("LockRect", FormatArgs(level, rect, flags));
  return LockLevel(0, level, lockedRect, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  auto guard = Guard();
  if (Recording()) Record("UnlockRect", FormatArgs(level));
  return UnlockLevel(0, level);
}

// Dirty regions are not tracked, so the rectangle is ignored and the result depends only on
// whether the device is still there.
HRESULT Texture::AddDirtyRect(const RECT*) { return m_device ? D3D_OK : D3DERR_INVALIDCALL; }

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureStorage(device, "CubeTexture", format, usage, pool) {
  // Six faces of edge by edge texels; IsCube recognises a cube by this face count.
  Build(static_cast<IDirect3DCubeTexture9*>(this), edge, edge, levels, 6);
}

ULONG CubeTexture::AddRef() { return ++m_refs; }

ULONG CubeTexture::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CubeTexture::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

DWORD CubeTexture::SetPriority(DWORD priority) {
  const DWORD old = m_priority;
  m_priority = priority;
  return old;
}

DWORD CubeTexture::SetLOD(DWORD lod) {
  const DWORD old = m_lod;
  if (m_pool == D3DPOOL_MANAGED) m_lod = std::min(lod, m_levels - 1);
  return old;
}

HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  m_autoGenFilter = filter;
  return D3D_OK;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= m_levels || !desc) return D3DERR_INVALIDCALL;
  return Level(0, level)->GetDesc(desc);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  auto guard = Guard();
  if (Recording()) Record("GetCubeMapSurface", FormatArgs(face, level));
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // Faces are numbered 0 to 5 with negative Z last, so this bounds the face part of the index used
  // by Level.
  if (!m_device || level >= m_levels || face > D3DCUBEMAP_FACE_NEGATIVE_Z) return D3DERR_INVALIDCALL;
  *surface = Level(face, level);
  AddRef();
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                              DWORD flags) {
  auto guard = Guard();
  if (Recording()) Record("LockRect", FormatArgs(face, level, rect, flags));
  // The face converts to UINT here, and LockLevel refuses a value of 6 or more.
  return LockLevel(face, level, lockedRect, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  auto guard = Guard();
  if (Recording()) Record("UnlockRect", FormatArgs(face, level));
  return UnlockLevel(face, level);
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT*) {
  return m_device && face <= D3DCUBEMAP_FACE_NEGATIVE_Z ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------------------
// Buffers

BufferStorage::BufferStorage(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool)
    : Tracked(device, kind, true, pool == D3DPOOL_DEFAULT), m_bytes(length, 0), m_usage(usage), m_pool(pool) {}

// Returns a pointer straight into m_bytes, so writes take effect at once and Unlock has nothing to
// copy. The caller's pointer is null after a failure.
HRESULT BufferStorage::LockBytes(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (!m_device) return D3DERR_INVALIDCALL;
  // Discard with read-only makes no sense; the runtime refuses it.
  if ((flags & D3DLOCK_READONLY) && (flags & D3DLOCK_DISCARD)) return D3DERR_INVALIDCALL;
  const std::uint64_t total = m_bytes.size();
  // Keeps the subtraction below from wrapping. An offset equal to the length passes and, with size
  // 0, gives an empty range at the end.
  if (offset > total) return D3DERR_INVALIDCALL;
  // Size 0 means the rest of the buffer: offset 60 of 100 bytes locks 40.
  if (size == 0) size = static_cast<UINT>(total - offset);
  // The sum is made in 64 bits. In 32 bits, offset 16 plus size 0xFFFFFFF8 would wrap to 8 and be
  // accepted.
  if (static_cast<std::uint64_t>(offset) + size > total) return D3DERR_INVALIDCALL;
  *data = m_bytes.data() + offset;
  ++m_lockCount;
  return D3D_OK;
}

// Closes one nested lock, whichever range it covered. An unlock without a matching lock fails and
// leaves the count at zero.
HRESULT BufferStorage::UnlockBytes() {
  if (!m_device || m_lockCount == 0) return D3DERR_INVALIDCALL;
  --m_lockCount;
  return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : BufferStorage(device, "VertexBuffer", length, usage, pool), m_fvf(fvf) {}

ULONG VertexBuffer::AddRef() { return ++m_refs; }

ULONG VertexBuffer::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

DWORD VertexBuffer::SetPriority(DWORD priority) {
  const DWORD old = m_priority;
  m_priority = priority;
  return old;
}

HRESULT VertexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  auto guard = Guard();
  // The record holds the requested offset and size, so a size of 0 is recorded as 0 and not as the
  // resolved length.
  if (Recording()) Record("Lock", FormatArgs(offsetToLock, sizeToLock, flags));
  return LockBytes(offsetToLock, sizeToLock, data, flags);
}

HRESULT VertexBuffer::Unlock() {
  auto guard = Guard();
  if (Recording()) Record("Unlock", "");
  return UnlockBytes();
}

// Reports the creation values and needs no device, so it also works on an orphaned buffer.
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_usage, m_pool, Size(), m_fvf};
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : BufferStorage(device, "IndexBuffer", length, usage, pool), m_format(format) {}

ULONG IndexBuffer::AddRef() { return ++m_refs; }

ULONG IndexBuffer::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

DWORD IndexBuffer::SetPriority(DWORD priority) {
  const DWORD old = m_priority;
  m_priority = priority;
  return old;
}

HRESULT IndexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  auto guard = Guard();
  if (Recording()) Record("Lock", FormatArgs(offsetToLock, sizeToLock, flags));
  // The index format plays no part in locking: offsets and sizes are bytes, so index 10 in a
  // 16-bit buffer is at offset 20.
  return LockBytes(offsetToLock, sizeToLock, data, flags);
}

HRESULT IndexBuffer::Unlock() {
  auto guard = Guard();
  if (Recording()) Record("Unlock", "");
  return UnlockBytes();
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {m_format, D3DRTYPE_INDEXBUFFER, m_usage, m_pool, Size()};
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Declarations and shaders

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf)
    : Tracked(device, "VertexDeclaration", true, false), m_elements(std::move(elements)), m_fvf(fvf) {}

ULONG VertexDeclaration::AddRef() { return ++m_refs; }

ULONG VertexDeclaration::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

// The count is output only and is not read as a capacity, so the array must already have room for
// every record. Passing null elements first yields the needed number.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // One more than the stored elements, for the end record that m_elements leaves out: 3 elements
  // report 4.
  const UINT total = static_cast<UINT>(m_elements.size()) + 1;
  if (elements) {
    std::copy(m_elements.begin(), m_elements.end(), elements);
    elements[total - 1] = D3DDECL_END();
  }
  *count = total;
  return D3D_OK;
}

template <class Interface>
Shader<Interface>::Shader(Device* device, const char* kind, std::vector<DWORD> tokens)
    : Tracked(device, kind, true, false), m_tokens(std::move(tokens)) {}

template <class Interface>
ULONG Shader<Interface>::AddRef() {
  return ++m_refs;
}

template <class Interface>
ULONG Shader<Interface>::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

template <class Interface>
HRESULT Shader<Interface>::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(m_device, device);
}

// With null data it only reports the size, so callers can ask first and allocate afterwards; 10
// tokens give 40 bytes.
template <class Interface>
HRESULT Shader<Interface>::GetFunction(void* data, UINT* sizeBytes) {
  if (!sizeBytes) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(m_tokens.size() * sizeof(DWORD));
  if (data) {
    // A buffer that is too small gets no partial copy, and *sizeBytes keeps the caller's value.
    if (*sizeBytes < bytes) return D3DERR_MOREDATA;
    std::memcpy(data, m_tokens.data(), bytes);
  }
  *sizeBytes = bytes;
  return D3D_OK;
}

// The template's member bodies live in this source file, so both versions are instantiated here
// for other files to link against. A further interface type needs its own line.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// ---------------------------------------------------------------------------
// Swap chains

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& parameters, bool implicit)
    : Tracked(device, "SwapChain", true, !implicit), m_parameters(parameters) {
  // A requested count of 0 still creates one back buffer. m_parameters keeps the 0, so
  // BackBufferCount is the method that gives the real number.
  const UINT count = std::max(1u, parameters.BackBufferCount);
  const bool lockable = (parameters.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  for (UINT i = 0; i < count; ++i) {
    D3DSURFACE_DESC desc{parameters.BackBufferFormat,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_RENDERTARGET,
                         D3DPOOL_DEFAULT,
                         parameters.MultiSampleType,
                         parameters.MultiSampleQuality,
                         parameters.BackBufferWidth,
                         parameters.BackBufferHeight};
    // The chain is the container, so back buffers share its count. They are unlisted, and only the
    // chain itself can count against a reset.
    m_backBuffers.push_back(new Surface(device, desc, this, lockable, false));
  }
}

SwapChain::~SwapChain() {
  // As with texture levels, the surfaces have no count of their own and are deleted directly.
  for (Surface* surface : m_backBuffers) delete surface;
}

void SwapChain::Orphan() {
  Tracked::Orphan();
  // The device list holds just the chain, so the back buffers have to be orphaned from here.
  for (Surface* surface : m_backBuffers) surface->Orphan();
}

ULONG SwapChain::AddRef() { return ++m_refs; }

ULONG SwapChain::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// The source rectangle and dirty region are ignored, and only the flags reach the call record. The
// device does the presenting.
HRESULT SwapChain::Present(const RECT*, const RECT* destRect, HWND destWindowOverride, const RGNDATA*, DWORD flags) {
  auto guard = Guard();
  if (Recording()) Record("Present", FormatArgs(flags));
  if (!m_device) return D3DERR_INVALIDCALL;
  return m_device->PresentSwapChain(this, destWindowOverride, destRect);
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
  auto guard = Guard();
  if (Recording()) Record("GetBackBuffer", FormatArgs(index, type));
  return HandOutBackBuffer(index, type, backBuffer);
}

HRESULT SwapChain::HandOutBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
  if (!backBuffer) return D3DERR_INVALIDCALL;
  *backBuffer = nullptr;
  // Stereo buffer types are refused along with an index past the end; the caller's pointer is
  // already null by then.
  if (!m_device || type != D3DBACKBUFFER_TYPE_MONO || index >= m_backBuffers.size()) return D3DERR_INVALIDCALL;
  *backBuffer = m_backBuffers[index];
  AddRef();
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!mode || !m_device) return D3DERR_INVALIDCALL;
  *mode = m_device->AdapterMode();
  return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** device) { return HandOutDevice(m_device, device); }

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = m_parameters;
  return D3D_OK;
}

// ---------------------------------------------------------------------------

Surface* AsSurface(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }
// TextureStorage does not derive from the interface, so dynamic_cast crosses over through the
// complete object, and one function serves both Texture and CubeTexture. A static_cast between
// these types would not compile.
TextureStorage* AsTexture(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureStorage*>(texture); }
VertexBuffer* AsVertexBuffer(IDirect3DVertexBuffer9* buffer) { return dynamic_cast<VertexBuffer*>(buffer); }
IndexBuffer* AsIndexBuffer(IDirect3DIndexBuffer9* buffer) { return dynamic_cast<IndexBuffer*>(buffer); }
VertexDeclaration* AsDeclaration(IDirect3DVertexDeclaration9* declaration) {
  return dynamic_cast<VertexDeclaration*>(declaration);
}
VertexShader* AsVertexShader(IDirect3DVertexShader9* shader) { return dynamic_cast<VertexShader*>(shader); }
PixelShader* AsPixelShader(IDirect3DPixelShader9* shader) { return dynamic_cast<PixelShader*>(shader); }

}  // namespace d3d9::detail
