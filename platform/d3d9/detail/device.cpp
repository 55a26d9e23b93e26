/*
 * Keeps the state of a Direct3D 9 device, creates and copies its resources, clears its targets and
 * presents its swap chains. A typical state call takes the guard, logs itself, refuses bad
 * arguments with D3DERR_INVALIDCALL, then changes m_state and marks in m_dirty what has gone
 * stale. Pixel work goes to the GL device where m_gl is set and takes it, through the draw queue
 * and the rasteriser, or straight into surface memory. Initialise has to succeed before the device
 * is used, because the default state is read from the implicit swap chain it builds; Reset
 * releases and rebuilds that same set.
 */
#include "platform/d3d9/detail/device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/d3d9/detail/factory.h"
#include "platform/d3d9/detail/format.h"
#include "platform/d3d9/detail/shader_program.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace d3d9::detail {

namespace {

// Longest side of a texture or a created render target. Back buffers, depth surfaces and
// off-screen surfaces are checked against four times this, 16384.
constexpr UINT kMaxTextureSize = 4096;
constexpr UINT kAvailableTextureMemory = 256u << 20;

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Render states are DWORDs, so the float-valued ones hold the bits of the float: 1.0f is stored as
// 0x3F800000. Copying the bytes avoids reading a float through a DWORD pointer, which the language
// leaves undefined.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Changes the reference a state slot owns. The new object is referenced before the old one is
// released, and the slot already holds the new pointer when Release runs, so a release that
// destroys the old object leaves no stale pointer behind. Binding the same object again touches no
// count; null empties the slot.
template <class T>
void Rebind(T*& slot, T* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

// Gives a pointer to the caller together with a reference the caller must release. A null object
// is written as null and takes no reference, so the getters for unbound slots can use this too.
template <class T, class Interface>
void HandOut(T* object, Interface** out) {
  *out = object;
  if (object) object->AddRef();
}

// A power of two has one bit set, which value - 1 clears: 8 & 7 is 0 but 12 & 11 is 8. Zero needs
// the first test, since it would pass the second.
bool IsPow2(UINT value) { return value && !(value & (value - 1)); }

// Levels down to 1 x 1, halving each side with rounding down and holding it at 1. A 256 x 64
// texture has 9: the height reaches 1 after six halvings and the width needs two more.
UINT FullChainLevels(UINT width, UINT height) {
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++levels;
  }
  return levels;
}

bool ValidRenderState(UINT state) {
  // The table is filled once, on the first call, and maps a state number straight to its validity.
  // Numbers in the gaps of the list, such as 10 or 17, are refused although they lie below
  // kRenderStateCount. The range test in the return comes first, so larger numbers do not index
  // the table.
  static const bool* table = [] {
    static bool valid[kRenderStateCount] = {};
    const UINT ids[] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,  35,
                        36,  37,  38,  48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130, 131, 132,
                        133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154, 155,
                        156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171, 172, 173, 174, 175,
                        176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194,
                        195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
    for (UINT id : ids) valid[id] = true;
    return valid;
  }();
  return state < kRenderStateCount && table[state];
}

// The stage state numbers have gaps, so each run is tested separately: 1 to 11, 22 to 24, 26 to
// 28, and 32. This also keeps callers from indexing stageStates with a value that names no stage
// state.
bool ValidStageState(UINT type) {
  return (type >= D3DTSS_COLOROP && type <= D3DTSS_TEXCOORDINDEX) ||
         (type >= D3DTSS_BUMPENVLSCALE && type <= D3DTSS_TEXTURETRANSFORMFLAGS) ||
         (type >= D3DTSS_COLORARG0 && type <= D3DTSS_RESULTARG) || type == D3DTSS_CONSTANT;
}

// Accepts two ranges: the pixel samplers, which have slots in the state, and the displacement and
// vertex texture samplers 256 to 260, which have none. Callers must therefore still compare with
// kMaxSamplers before they index an array.
bool ValidSampler(DWORD sampler) {
  return sampler < kMaxSamplers || (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3);
}

// Intersection of two half-open rectangles; false when empty.
bool Intersect(RECT& r, const RECT& with) {
  // The first rectangle is narrowed even when the answer is false, so a caller that needs it
  // afterwards passes a copy. Rectangles that merely touch do not meet: {0 0 4 4} and {4 0 8 4}
  // give left 4 and right 4, which is empty.
  r.left = std::max(r.left, with.left);
  r.top = std::max(r.top, with.top);
  r.right = std::min(r.right, with.right);
  r.bottom = std::min(r.bottom, with.bottom);
  return r.left < r.right && r.top < r.bottom;
}

// Empty and inverted rectangles are refused along with those that stick out. The casts to unsigned
// come after the sign tests: once left is at least 0 and right is greater than left, right cannot
// be negative.
bool RectInside(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
         static_cast<UINT>(r.bottom) <= height;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

Device::Device(Direct3D* factory, DeviceBackendKind backend, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
               const D3DCAPS9& caps)
    : m_factory(factory), m_backend(backend), m_multithreaded((behaviorFlags & D3DCREATE_MULTITHREADED) != 0),
      m_caps(caps) {
  // The device keeps its factory alive; the matching release is the last statement of the
  // destructor.
  m_factory->AddRef();
  // The log exists for the recording backend alone. On other backends m_log stays null, which
  // makes Record do nothing and TakeCallLog answer an empty list.
  if (backend == DeviceBackendKind::Recording) m_log = std::make_unique<CallLog>();
  m_creation = {adapter, D3DDEVTYPE_HAL, focusWindow, behaviorFlags};
  m_adapterMode = DesktopMode();
  // The identity ramp: multiplying by 257 spreads 0 to 255 over the full 16 bits, so 255 becomes
  // 65535 and the high byte of entry i is i. SetGammaRamp tests ramps by that same high byte.
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<WORD>(i * 257);
    m_gammaRamp.red[i] = m_gammaRamp.green[i] = m_gammaRamp.blue[i] = level;
  }
}

HRESULT Device::Initialise(D3DPRESENT_PARAMETERS* parameters) {
  // Logged before the checks, so a refused creation shows in the log as well. The caller's
  // parameters appear as passed in, before validation fills in the missing ones.
  Log("CreateDevice", parameters);
  const HRESULT valid = ValidatePresentParameters(parameters);
  if (FAILED(valid)) return valid;
  const HRESULT built = BuildImplicitObjects(*parameters);
  if (FAILED(built)) return built;
  // Comes last because the defaults depend on the objects just built: the first render target is
  // the back buffer, and its size sets the viewport and the scissor.
  SetDefaultState();
  return D3D_OK;
}

Device::~Device() {
  // Waiting draws are dealt with first, while the surfaces, buffers and shaders they may refer to
  // are still referenced by the bindings released next.
  m_queue.Resolve();
  ReleaseBindings();
  // Each declaration made by SetFVF carries the reference it was created with, owned by this map.
  // ReleaseBindings has already dropped the extra one of the declaration that was bound.
  for (auto& entry : m_fvfDeclarations) entry.second->Release();
  m_fvfDeclarations.clear();
  ReleaseImplicitObjects();
  // PresentSwapChain keeps the last frame in memory and the file is written once, here. The stride
  // is in bytes, four per pixel. Without a kept frame or a path nothing is written.
  if (!m_lastFrame.empty()) {
    const char* path = std::getenv("PLAYCORE_SCREENSHOT");
    if (path && *path) {
      if (!SavePng(path, m_lastFrame.data(), static_cast<int>(m_lastFrameWidth),
                   static_cast<int>(m_lastFrameHeight), static_cast<int>(m_lastFrameWidth * 4), false)) {
        PC_LOG(Error, "d3d9", "cannot write screenshot %s", path);
      }
    }
  }
  // Whatever the application still holds outlives the device but refuses work.
  int leaked = 0;
  for (Tracked* object = m_objects; object;) {
    // The next link is read before the object is unlinked and orphaned, since both links are
    // cleared here and the walk could not go on from them.
    Tracked* next = object->m_listNext;
    object->m_listPrev = object->m_listNext = nullptr;
    object->Orphan();
    ++leaked;
    object = next;
  }
  m_objects = nullptr;
  if (leaked) PC_LOG(Warn, "d3d9", "device released with %d objects still referenced", leaked);
  m_factory->Release();
}

ULONG Device::AddRef() { return ++m_refs; }

ULONG Device::Release() {
  // The count is kept in a local because the object is gone after the delete, and reading m_refs
  // for the return value would touch freed memory.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// Adds the object at the head of a doubly linked list whose links lie in the objects themselves,
// so registering allocates nothing. The list takes no reference: it lets the device find live
// objects without keeping them alive.
void Device::Register(Tracked* object) {
  object->m_listPrev = nullptr;
  object->m_listNext = m_objects;
  if (m_objects) m_objects->m_listPrev = object;
  m_objects = object;
}

// Joins the neighbours in constant time, moving the head when the object was first. Clearing its
// links afterwards means a second call on an object that is no longer in the list changes nothing.
void Device::Unregister(Tracked* object) {
  if (object->m_listPrev) object->m_listPrev->m_listNext = object->m_listNext;
  if (object->m_listNext) object->m_listNext->m_listPrev = object->m_listPrev;
  if (m_objects == object) m_objects = object->m_listNext;
  object->m_listPrev = object->m_listNext = nullptr;
}

// Returns an empty lock for a device created without D3DCREATE_MULTITHREADED, so single-threaded
// callers pay nothing. Callers must keep the result in a named variable, as a discarded one
// unlocks at once. The mutex is recursive because entry points call each other while holding it,
// for example MultiplyTransform calling GetTransform.
std::unique_lock<std::recursive_mutex> Device::Guard() {
  if (!m_multithreaded) return {};
  return std::unique_lock<std::recursive_mutex>(m_mutex);
}

// Does nothing on a device without a log.
void Device::Record(std::string line) {
  if (m_log) m_log->Add(std::move(line));
}

std::vector<std::string> Device::TakeCallLog() { return m_log ? m_log->Take() : std::vector<std::string>{}; }

// The loss state moves in a ring: Operational to Lost here, Lost to NotReset in AllowReset, and
// back to Operational through a successful Reset. A refused Reset also leaves NotReset.
void Device::LoseDevice() {
  auto guard = Guard();
  m_loss = LossState::Lost;
}

void Device::AllowReset() {
  auto guard = Guard();
  // Steps forward from Lost alone, so calling it on a working device does not make the device need
  // a reset.
  if (m_loss == LossState::Lost) m_loss = LossState::NotReset;
}

// Null for a palette number that was never set. The pointer leads into the stored map entry, so
// later changes to that palette show through it.
const PALETTEENTRY* Device::Palette(UINT number) const {
  const auto found = m_palettes.find(number);
  return found == m_palettes.end() ? nullptr : found->second.data();
}

// Counts the objects that block a reset. The automatic depth surface and the implicit swap chain
// are left out because Reset releases and rebuilds them itself; whether any other object counts is
// for the object to say.
UINT Device::CountDefaultPoolObjects() const {
  UINT count = 0;
  for (const Tracked* object = m_objects; object; object = object->m_listNext) {
    if (object == static_cast<const Tracked*>(m_autoDepth) || object == static_cast<const Tracked*>(m_implicitChain))
      continue;
    if (object->CountsForReset()) ++count;
  }
  return count;
}

// Checks the parameters for device creation, Reset and additional swap chains, and fills in what
// the caller left open: format, size and buffer count. The caller's structure is changed, so it
// reads the real values afterwards. A refusal can come after some fields were already filled in.
HRESULT Device::ValidatePresentParameters(D3DPRESENT_PARAMETERS* p) const {
  if (!p) return D3DERR_INVALIDCALL;
  // The device window wins over the focus window. Either may be missing as long as a windowed
  // caller gives both sizes.
  HWND window = p->hDeviceWindow ? p->hDeviceWindow : m_creation.hFocusWindow;
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (p->BackBufferCount > 3) return D3DERR_INVALIDCALL;
  if (p->SwapEffect == D3DSWAPEFFECT_COPY && p->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (p->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT && p->PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
      p->PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    return D3DERR_INVALIDCALL;
  }
  if (p->EnableAutoDepthStencil && !IsSupportedDepthFormat(p->AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
  if (p->Windowed) {
    if (p->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = m_adapterMode.Format;
    if (!ValidBackBufferFormat(m_adapterMode.Format, p->BackBufferFormat)) return D3DERR_INVALIDCALL;
    // A zero side takes the window's client size, each side on its own: width 0 and height 480 on
    // an 800 x 600 client gives 800 x 480. A client area of no extent gives 1, so no back buffer
    // is ever built with a zero side.
    if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
      os::Rect client;
      if (!window || !os::GetClientRect(window, &client)) return D3DERR_INVALIDCALL;
      if (p->BackBufferWidth == 0) p->BackBufferWidth = static_cast<UINT>(std::max(1, client.right - client.left));
      if (p->BackBufferHeight == 0)
        p->BackBufferHeight = static_cast<UINT>(std::max(1, client.bottom - client.top));
    }
  } else {
    // Full screen has no fallback to the client area; the size has to be given, because it is
    // compared with the mode list below.
    if (!window) return D3DERR_INVALIDCALL;
    // A full-screen back buffer must be one of the adapter's modes.
    const D3DFORMAT adapterFormat = p->BackBufferFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    if (!ValidBackBufferFormat(adapterFormat, p->BackBufferFormat)) return D3DERR_INVALIDCALL;
    bool found = false;
    const UINT count = m_factory->GetAdapterModeCount(0, adapterFormat);
    for (UINT i = 0; i < count && !found; ++i) {
      D3DDISPLAYMODE mode;
      if (SUCCEEDED(m_factory->EnumAdapterModes(0, adapterFormat, i, &mode))) {
        // Width and height must match a mode exactly. Refresh rate 0 accepts whatever rate the
        // mode has, while another value has to match as well. The loop ends at the first hit.
        found = mode.Width == p->BackBufferWidth && mode.Height == p->BackBufferHeight &&
                (p->FullScreen_RefreshRateInHz == 0 || p->FullScreen_RefreshRateInHz == mode.RefreshRate);
      }
    }
    if (!found) return D3DERR_INVALIDCALL;
  }
  // Tested after the sizes are filled in, so a size taken from the window is held to the same
  // limit as one the caller gave.
  if (p->BackBufferWidth > kMaxTextureSize * 4 || p->BackBufferHeight > kMaxTextureSize * 4)
    return D3DERR_INVALIDCALL;
  // Zero means one back buffer. Written last, so the caller and the swap chain built from this
  // structure both see the real count.
  if (p->BackBufferCount == 0) p->BackBufferCount = 1;
  return D3D_OK;
}

HRESULT Device::BuildImplicitObjects(const D3DPRESENT_PARAMETERS& parameters) {
  // The order fixes the object names in the call log: the chain and its back buffer are numbered
  // before the depth surface. Both members own the reference their object was created with.
  m_implicitChain = new SwapChain(this, parameters, true);
  if (parameters.EnableAutoDepthStencil) {
    D3DSURFACE_DESC desc{parameters.AutoDepthStencilFormat,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_DEPTHSTENCIL,
                         D3DPOOL_DEFAULT,
                         D3DMULTISAMPLE_NONE,
                         0,
                         parameters.BackBufferWidth,
                         parameters.BackBufferHeight};
    // As large as the back buffer, so the pair bound by SetDefaultState agrees in size and the GL
    // device can clear both in one call.
    m_autoDepth = new Surface(this, desc, nullptr, false, true);
  }
  return D3D_OK;
}

// Drops the device's own references and empties the members. Both callers release the bindings
// first, which hold further references to the same surfaces. An object the application still holds
// lives on after this.
void Device::ReleaseImplicitObjects() {
  if (m_autoDepth) m_autoDepth->Release();
  m_autoDepth = nullptr;
  if (m_implicitChain) m_implicitChain->Release();
  m_implicitChain = nullptr;
}

// Empties every slot of m_state that owns a reference; plain values such as matrices and render
// states stay as they are. Empty slots are skipped, so calling it twice does no harm, as happens
// in a Reset that goes through to SetDefaultState.
void Device::ReleaseBindings() {
  DeviceState& s = m_state;
  for (TextureStorage*& texture : s.textures) {
    // Textures are kept as TextureStorage, and their references are counted through the interface
    // that AsBase returns, so Rebind is not used for them here or in SetTexture.
    if (texture) texture->AsBase()->Release();
    texture = nullptr;
  }
  for (StreamSource& stream : s.streams) {
    Rebind(stream.buffer, static_cast<VertexBuffer*>(nullptr));
    stream.offset = stream.stride = 0;
  }
  Rebind(s.indices, static_cast<IndexBuffer*>(nullptr));
  Rebind(s.declaration, static_cast<VertexDeclaration*>(nullptr));
  Rebind(s.vertexShader, static_cast<VertexShader*>(nullptr));
  Rebind(s.pixelShader, static_cast<PixelShader*>(nullptr));
  for (Surface*& target : s.renderTargets) Rebind(target, static_cast<Surface*>(nullptr));
  Rebind(s.depthStencil, static_cast<Surface*>(nullptr));
}

// Puts the device in the state a new one starts with, after creation and after Reset. The implicit
// swap chain must exist already. References are released before the slots are filled again, and
// render, stage and sampler states are zeroed first, so the lines below name just the defaults
// that are not zero.
void Device::SetDefaultState() {
  DeviceState& s = m_state;
  ReleaseBindings();
  const D3DPRESENT_PARAMETERS& pp = m_implicitChain->Parameters();
  DWORD* rs = s.renderStates;
  std::fill(rs, rs + kRenderStateCount, 0u);
  // Depth testing starts switched on only when the device made a depth surface of its own.
  rs[D3DRS_ZENABLE] = pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_LASTPIXEL] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states go through FloatBits; assigning 1.0f directly would convert it to the
  // integer 1, a different bit pattern.
  rs[D3DRS_FOGEND] = FloatBits(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = 1;
  rs[D3DRS_LIGHTING] = 1;
  rs[D3DRS_COLORVERTEX] = 1;
  rs[D3DRS_LOCALVIEWER] = 1;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(256.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = 3;
  rs[D3DRS_NORMALDEGREE] = 1;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;

  for (UINT stage = 0; stage < kMaxTextureStages; ++stage) {
    DWORD* ts = s.stageStates[stage];
    std::fill(ts, ts + kTextureStageStateCount, 0u);
    // Stage 0 multiplies the texture with the current colour and takes alpha from the texture. The
    // later stages start disabled, which also ends the stage walk in ValidateDevice.
    ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage reads the texture coordinate set with its own number until told otherwise.
    ts[D3DTSS_TEXCOORDINDEX] = stage;
    ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (UINT sampler = 0; sampler < kMaxSamplers; ++sampler) {
    DWORD* ss = s.samplerStates[sampler];
    std::fill(ss, ss + kSamplerStateCount, 0u);
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
  }
  s.view = s.projection = Identity();
  for (D3DMATRIX& m : s.textureMatrices) m = Identity();
  for (D3DMATRIX& m : s.world) m = Identity();
  s.material = {};
  s.lights.clear();
  std::memset(s.clipPlanes, 0, sizeof(s.clipPlanes));
  s.fvf = 0;
  std::memset(s.vsConstF, 0, sizeof(s.vsConstF));
  std::memset(s.psConstF, 0, sizeof(s.psConstF));
  s.currentPalette = 0;

  Surface* back = m_implicitChain->BackBuffer(0);
  // The bindings take references of their own, beside those held by the chain and by m_autoDepth.
  // A null m_autoDepth leaves the depth slot empty.
  Rebind(s.renderTargets[0], back);
  Rebind(s.depthStencil, m_autoDepth);
  s.viewport = {0, 0, back->Width(), back->Height(), 0.0f, 1.0f};
  s.scissor = {0, 0, static_cast<LONG>(back->Width()), static_cast<LONG>(back->Height())};
  // Everything counts as changed, so nothing derived from the state before a reset is used again.
  m_dirty = kDirtyAll;
  // A reset in the middle of a scene ends it; the next BeginScene succeeds.
  m_inScene = false;
}

// ---------------------------------------------------------------------------
// Device-wide queries

HRESULT Device::TestCooperativeLevel() {
  auto guard = Guard();
  Log("TestCooperativeLevel");
  // Answers the loss state without changing it, so an application can poll here until a reset is
  // possible.
  switch (m_loss) {
    case LossState::Lost: return D3DERR_DEVICELOST;
    case LossState::NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
  }
}

UINT Device::GetAvailableTextureMem() {
  Log("GetAvailableTextureMem");
  // The built amount of 256 MiB is passed in as the default; what is reported can differ while an
  // adapter override is set.
  return ReportedTextureMemory(kAvailableTextureMemory);
}

HRESULT Device::EvictManagedResources() {
  Log("EvictManagedResources");
  // Succeeds without evicting anything.
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = m_factory;
  m_factory->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = m_caps;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  auto guard = Guard();
  // The implicit chain has index 0 and is the one display chain, so any other index is refused.
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS& pp = m_implicitChain->Parameters();
  // A windowed device shows the desktop mode read at creation. Full screen derives the mode from
  // the present parameters: a refresh rate of 0 is reported as 60, and A8R8G8B8 as X8R8G8B8, since
  // a display format has no alpha.
  if (pp.Windowed) {
    *mode = m_adapterMode;
  } else {
    *mode = {pp.BackBufferWidth, pp.BackBufferHeight, pp.FullScreen_RefreshRateInHz ? pp.FullScreen_RefreshRateInHz : 60,
             pp.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : pp.BackBufferFormat};
  }
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = m_creation;
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) {
  auto guard = Guard();
  Log("CreateAdditionalSwapChain", parameters);
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  // Additional chains are windowed, and so must be the device itself: a full-screen device refuses
  // them.
  if (!parameters || !parameters->Windowed || !m_implicitChain->Parameters().Windowed) return D3DERR_INVALIDCALL;
  // The automatic depth surface belongs to the implicit chain; an additional chain must not ask
  // for one.
  if (parameters->EnableAutoDepthStencil) return D3DERR_INVALIDCALL;
  // Fills in missing sizes from the chain's own window, or from the focus window when it names
  // none, before the chain copies the parameters.
  const HRESULT valid = ValidatePresentParameters(parameters);
  if (FAILED(valid)) return valid;
  *swapChain = new SwapChain(this, *parameters, false);
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  auto guard = Guard();
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  // The caller gets a reference of its own and must release it. Until then the chain outlives even
  // a Reset, which drops just the device's references.
  HandOut(m_implicitChain, swapChain);
  return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() { return 1; }

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  auto guard = Guard();
  Log("Reset", parameters);
  // A lost device cannot be reset yet. AllowReset has to move it to NotReset first; until then the
  // bindings and the implicit objects stay untouched.
  if (m_loss == LossState::Lost) return D3DERR_DEVICELOST;
  // A reset puts every state back to its default; bindings go first so that
  // only the application's own default-pool references can block it.
  ReleaseBindings();
  // The tests run left to right: validation, which fills in the caller's structure, is reached
  // only with parameters given and no default-pool object alive.
  if (!parameters || CountDefaultPoolObjects() != 0 || FAILED(ValidatePresentParameters(parameters))) {
    PC_LOG(Warn, "d3d9", "Reset refused (%u default-pool objects alive)", CountDefaultPoolObjects());
    m_loss = LossState::NotReset;
    return D3DERR_INVALIDCALL;
  }
  // The old chain and depth surface must go before new ones are built, because building overwrites
  // both members without releasing them.
  ReleaseImplicitObjects();
  BuildImplicitObjects(*parameters);
  SetDefaultState();
  // Set last, once the new objects and the default state are in place.
  m_loss = LossState::Operational;
  return D3D_OK;
}

HRESULT Device::Present(const RECT*, const RECT* destRect, HWND destWindowOverride, const RGNDATA*) {
  auto guard = Guard();
  // The window is cast to a plain pointer, so the log shows whether one was given and not its
  // value, which would differ from run to run.
  Log("Present", static_cast<const void*>(destWindowOverride));
  return PresentSwapChain(m_implicitChain, destWindowOverride, destRect);
}

// Shows the first back buffer of a chain. The frame takes one of three paths, tried in order: GL
// puts it on the window, GL hands it over from its own thread, or its pixels are read and passed
// to the window. Frames of the implicit chain are then counted and, when a screenshot is wanted,
// kept for the destructor.
HRESULT Device::PresentSwapChain(SwapChain* chain, HWND overrideWindow, const RECT* destRect) {
  if (m_loss != LossState::Operational) return D3DERR_DEVICELOST;
  // A present between BeginScene and EndScene is refused.
  if (m_inScene) return D3DERR_INVALIDCALL;
  if (destRect && (destRect->right <= destRect->left || destRect->bottom <= destRect->top)) return D3DERR_INVALIDCALL;
  // Placed after the checks, so a recording device gives the same errors as the others, and before
  // the first use of a window or a pixel.
  if (m_backend == DeviceBackendKind::Recording) return D3D_OK;
  Surface* back = chain->BackBuffer(0);
  HWND window = overrideWindow ? overrideWindow : chain->Parameters().hDeviceWindow;
  // The window is the override, then the chain's own, then the focus window. It may still be null,
  // and then the frame is prepared but put nowhere.
  if (!window) window = m_creation.hFocusWindow;
  // A destination other than the whole back buffer moves or scales the picture in the window.
  const bool placed = destRect && (destRect->left != 0 || destRect->top != 0 ||
                                   destRect->right != static_cast<LONG>(back->Width()) ||
                                   destRect->bottom != static_cast<LONG>(back->Height()));
  // The GL device puts the frame on its window itself where it can (vsync
  // unless the interval is immediate); otherwise, and while a gamma ramp
  // maps the picture or a destination places it, the window gets the pixels.
  const bool glFrame = m_gammaIdentity && !placed && m_gl && window;
  const bool shown =
      glFrame && m_gl->Present(back, window, chain->Parameters().PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE);
  // Otherwise a GL device drawing on a thread of its own hands the window
  // the frame from there, and the caller goes on to the next one.
  const bool handed = glFrame && !shown && m_gl->HandOverFrame(back, window);
  // Stays null when GL took the frame, which the screenshot code below relies on to know that it
  // still has to read the pixels.
  const std::uint32_t* pixels = nullptr;
  if (!shown && !handed) {
    pixels = back->ColourForRead();
    if (!pixels) return D3DERR_INVALIDCALL;
    // Gamma is applied first and placement second. Each returns its input or a scratch buffer of
    // its own, so the second can read the result of the first, and the back buffer itself is not
    // altered.
    pixels = ApplyGamma(pixels, static_cast<std::size_t>(back->Width()) * back->Height());
    if (placed) pixels = PlaceInDestination(pixels, back->Width(), back->Height(), *destRect);
    if (window) {
      os::PresentPixels(window, pixels, static_cast<int>(back->Width()), static_cast<int>(back->Height()),
                        static_cast<int>(back->Width() * 4));
    }
  }
  // Additional chains do not count, so the frame times describe the main window alone.
  if (chain == m_implicitChain) CountFrame();
  // The screenshot is the run's last frame: once the frame limit is reached
  // (the window is closing), later presents such as the end-of-play flash
  // are not kept.
  const char* screenshot = std::getenv("PLAYCORE_SCREENSHOT");
  if (screenshot && *screenshot && chain == m_implicitChain && !os::FrameLimitReached() &&
      (pixels || (pixels = back->ColourForRead()))) {
    // Copied, because the pixels belong to the back buffer or to a scratch buffer that later
    // frames reuse. Where GL showed the frame they are read just for this; gamma was the identity
    // then, so nothing is missing from them.
    m_lastFrame.assign(pixels, pixels + static_cast<std::size_t>(back->Width()) * back->Height());
    m_lastFrameWidth = back->Width();
    m_lastFrameHeight = back->Height();
  }
  return D3D_OK;
}

void Device::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
  auto guard = Guard();
  Log("SetGammaRamp", swapChain, flags);
  if (swapChain != 0 || !ramp) return;
  // The ramp is kept exactly as given for GetGammaRamp, even though the picture uses the high
  // bytes alone.
  m_gammaRamp = *ramp;
  m_gammaIdentity = true;
  // A ramp is the identity when the high byte of each entry equals its index: entry 128 may be
  // 0x8000 or 0x80FF. Such ramps let Present skip the mapping and use the GL path. The loop stops
  // at the first entry that differs.
  for (int i = 0; i < 256 && m_gammaIdentity; ++i) {
    m_gammaIdentity = (ramp->red[i] >> 8) == i && (ramp->green[i] >> 8) == i && (ramp->blue[i] >> 8) == i;
  }
}

void Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
  auto guard = Guard();
  if (swapChain != 0 || !ramp) return;
  *ramp = m_gammaRamp;
}

// Draws the picture scaled into dest on an opaque black frame of the same size, taking the nearest
// source pixel. dest must not be empty, which PresentSwapChain has checked, since its width and
// height are divisors here.
const std::uint32_t* Device::PlaceInDestination(const std::uint32_t* pixels, UINT width, UINT height, const RECT& dest) {
  m_placeScratch.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  const std::int64_t w = width, h = height;
  const std::int64_t dw = static_cast<std::int64_t>(dest.right) - dest.left;
  const std::int64_t dh = static_cast<std::int64_t>(dest.bottom) - dest.top;
  // The loops cover the part of dest inside the frame, while the scale uses its full extent, so a
  // destination that sticks out is cropped and not squeezed.
  const std::int64_t x0 = std::max<std::int64_t>(0, dest.left), x1 = std::min<std::int64_t>(w, dest.right);
  const std::int64_t y0 = std::max<std::int64_t>(0, dest.top), y1 = std::min<std::int64_t>(h, dest.bottom);
  for (std::int64_t y = y0; y < y1; ++y) {
    // Source row for a target row: with h 480 and dest from 100 to 340, dh is 240, and row 160
    // reads (160 - 100) * 480 / 240 = 120. Since y stays below dest.bottom, the result stays below
    // h. 64 bits keep the product from overflowing.
    const std::int64_t sy = (y - dest.top) * h / dh;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::int64_t sx = (x - dest.left) * w / dw;
      m_placeScratch[static_cast<std::size_t>(y * w + x)] = pixels[static_cast<std::size_t>(sy * w + sx)];
    }
  }
  return m_placeScratch.data();
}

// Returns the given pixels untouched for an identity ramp, otherwise a mapped copy in
// m_gammaScratch that stays valid until the next call.
const std::uint32_t* Device::ApplyGamma(const std::uint32_t* pixels, std::size_t count) {
  if (m_gammaIdentity) return pixels;
  std::uint32_t red[256], green[256], blue[256];
  // One table per channel, reduced to 8 bits and already shifted into place, so a pixel costs
  // three lookups joined by or. Alpha passes through unchanged.
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<std::uint32_t>(m_gammaRamp.red[i] >> 8) << 16;
    green[i] = static_cast<std::uint32_t>(m_gammaRamp.green[i] >> 8) << 8;
    blue[i] = static_cast<std::uint32_t>(m_gammaRamp.blue[i] >> 8);
  }
  m_gammaScratch.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    m_gammaScratch[i] = (p & 0xFF000000u) | red[(p >> 16) & 0xFF] | green[(p >> 8) & 0xFF] | blue[p & 0xFF];
  }
  return m_gammaScratch.data();
}

// Frame times are the intervals between presents of the implicit swap
// chain; once a second of the counter the info log gets their count, mean
// and worst.
void Device::CountFrame() {
  // With the log level off the figures are dropped. Otherwise the whole pause would count as one
  // very long frame once the level is switched on again.
  if (!os::LogEnabled(os::LogLevel::Info)) {
    m_frameStats = FrameStats{};
    return;
  }
  FrameStats& f = m_frameStats;
  const std::int64_t now = os::QueryPerformanceCounter();
  // Zero marks that no frame has been seen: the first present just starts the clock, as there is
  // no interval to measure yet.
  if (f.last == 0) {
    f.last = f.windowStart = now;
    return;
  }
  const std::int64_t interval = now - f.last;
  f.last = now;
  ++f.frames;
  f.total += interval;
  f.worst = std::max(f.worst, interval);
  // At least 1, because the frequency is a divisor below.
  const std::int64_t frequency = std::max<std::int64_t>(1, os::QueryPerformanceFrequency());
  if (now - f.windowStart < frequency) return;
  const double toMs = 1000.0 / static_cast<double>(frequency);
  // Ticks become milliseconds: at 10000000 ticks a second, 60 frames that took 10000000 ticks
  // together give a mean of 16.67 ms.
  PC_LOG(Info, "d3d9", "frames %d, mean %.2f ms, worst %.2f ms", f.frames,
         static_cast<double>(f.total) * toMs / f.frames, static_cast<double>(f.worst) * toMs);
  f = FrameStats{};
  // The next second starts at this present, so the coming interval is measured from here and no
  // frame is lost between two reports.
  f.last = f.windowStart = now;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
  auto guard = Guard();
  Log("GetBackBuffer", swapChain, index, type);
  if (!backBuffer) return D3DERR_INVALIDCALL;
  *backBuffer = nullptr;
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return m_implicitChain->HandOutBackBuffer(index, type, backBuffer);
}

// ---------------------------------------------------------------------------
// Resource creation

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, void* sharedHandle) {
  // The checks run from cheap to costly, and nothing is created until all have passed.
  auto guard = Guard();
  Log("CreateTexture", width, height, levels, usage, format, pool);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
    return D3DERR_INVALIDCALL;
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Surfaces the device draws into have to live in the default pool, which Reset requires to be
  // empty.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP)) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(format);
  // The factory decides whether the format works as a texture, and as a target or depth surface
  // where the usage asks for it; other usage bits are masked out of the question. Scratch textures
  // skip it and need just a format known to the table.
  if (pool != D3DPOOL_SCRATCH &&
      FAILED(m_factory->CheckDeviceFormat(0, D3DDEVTYPE_HAL, m_adapterMode.Format,
                                          usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_TEXTURE,
                                          format))) {
    return D3DERR_INVALIDCALL;
  }
  if (!info.texture && !info.depth) return D3DERR_INVALIDCALL;
  // Compressed formats store blocks of 4 x 4 pixels, so both sides must be multiples of 4: 64 x 32
  // passes and 64 x 30 does not.
  if (info.blockCompressed && ((width & 3) || (height & 3))) return D3DERR_INVALIDCALL;
  const UINT full = FullChainLevels(width, height);
  // Zero asks for the full chain. It is replaced before the size rule below, so a texture that is
  // not a power of two must ask for 1 level explicitly, unless its full chain is one level.
  if (levels == 0) levels = full;
  if (levels > full) return D3DERR_INVALIDCALL;
  // Non-power-of-two sizes are supported conditionally: one level only.
  if ((!IsPow2(width) || !IsPow2(height)) && levels != 1) return D3DERR_INVALIDCALL;
  *texture = new Texture(this, width, height, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateCubeTexture", edgeLength, levels, usage, format, pool);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // Cube faces have to be powers of two; the exception for single-level textures in CreateTexture
  // has no counterpart here.
  if (sharedHandle || edgeLength == 0 || edgeLength > kMaxTextureSize || !IsPow2(edgeLength))
    return D3DERR_INVALIDCALL;
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // Unlike plain textures, cubes cannot be depth surfaces, so the format question below passes on
  // the render target bit alone.
  if (usage & (D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(format);
  if (pool != D3DPOOL_SCRATCH &&
      FAILED(m_factory->CheckDeviceFormat(0, D3DDEVTYPE_HAL, m_adapterMode.Format, usage & D3DUSAGE_RENDERTARGET,
                                          D3DRTYPE_CUBETEXTURE, format))) {
    return D3DERR_INVALIDCALL;
  }
  if (!info.texture) return D3DERR_INVALIDCALL;
  if (info.blockCompressed && (edgeLength & 3)) return D3DERR_INVALIDCALL;
  // The six faces share one chain length, taken from the edge: an edge of 64 gives 7 levels.
  const UINT full = FullChainLevels(edgeLength, edgeLength);
  if (levels == 0) levels = full;
  if (levels > full) return D3DERR_INVALIDCALL;
  *texture = new CubeTexture(this, edgeLength, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateVertexBuffer", length, usage, fvf, pool);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Scratch lies beyond system memory in the pool numbering, so this comparison shuts it out for
  // buffers.
  if (sharedHandle || length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // A buffer with a vertex format must have a valid one and room for at least one vertex:
  // D3DFVF_XYZ with D3DFVF_DIFFUSE needs 12 + 4 = 16 bytes. Format 0 leaves the layout to a
  // declaration and skips the test.
  if (fvf) {
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!FvfToElements(fvf, &elements) || length < FvfStride(fvf)) return D3DERR_INVALIDCALL;
  }
  *buffer = new VertexBuffer(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateIndexBuffer", length, usage, format, pool);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (sharedHandle || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  // Room for at least one index: 2 bytes for 16-bit indices, 4 for 32-bit ones. This refuses
  // length 0 as well.
  if (length < (format == D3DFMT_INDEX16 ? 2u : 4u)) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  *buffer = new IndexBuffer(this, length, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   DWORD, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateRenderTarget", width, height, format, multiSample, lockable);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
    return D3DERR_INVALIDCALL;
  // No multisampling is offered here, and the format table alone decides which formats can be
  // drawn into.
  if (multiSample != D3DMULTISAMPLE_NONE || !GetFormatInfo(format).renderTarget) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE,
                       0,      width,            height};
  *surface = new Surface(this, desc, nullptr, lockable != 0, true);
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          DWORD, BOOL discard, IDirect3DSurface9** surface, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateDepthStencilSurface", width, height, format, multiSample, discard);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // The limit is that of back buffers in ValidatePresentParameters, so a depth surface can be made
  // to match the largest back buffer accepted. Created render targets stop at 4096.
  if (sharedHandle || width == 0 || height == 0 || width > kMaxTextureSize * 4 || height > kMaxTextureSize * 4)
    return D3DERR_INVALIDCALL;
  if (multiSample != D3DMULTISAMPLE_NONE || !IsSupportedDepthFormat(format)) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE,
                       0,      width,            height};
  *surface = new Surface(this, desc, nullptr, false, true);
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, void* sharedHandle) {
  auto guard = Guard();
  Log("CreateOffscreenPlainSurface", width, height, format, pool);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > kMaxTextureSize * 4 || height > kMaxTextureSize * 4)
    return D3DERR_INVALIDCALL;
  // Managed is refused here while scratch is allowed, the reverse of the rule for vertex and index
  // buffers.
  if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(format);
  if (!info.texture || (info.blockCompressed && ((width & 3) || (height & 3)))) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  *surface = new Surface(this, desc, nullptr, true, true);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Copies between surfaces

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  // Copies a rectangle from a system-memory surface to a default-pool one of the same format,
  // without scaling or conversion. All checks come before the first byte is written, so a refused
  // call leaves the destination as it was.
  auto guard = Guard();
  Log("UpdateSurface", source, sourceRect, dest, destPoint);
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(dest);
  // The owner test refuses surfaces of another device, whose memory and queue this device does not
  // manage.
  if (!src || !dst || src == dst || src->Owner() != this || dst->Owner() != this) return D3DERR_INVALIDCALL;
  if (src->Desc().Pool != D3DPOOL_SYSTEMMEM || dst->Desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->Desc().Format != dst->Desc().Format || src->IsDepth() || dst->IsDepth()) return D3DERR_INVALIDCALL;
  if (src->IsLocked() || dst->IsLocked()) return D3DERR_INVALIDCALL;
  RECT r = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(src->Width()), static_cast<LONG>(src->Height())};
  if (!RectInside(r, src->Width(), src->Height())) return D3DERR_INVALIDCALL;
  const LONG dx = destPoint ? destPoint->x : 0, dy = destPoint ? destPoint->y : 0;
  // The target rectangle has the source's size at destPoint and must fit whole; nothing is
  // clipped.
  RECT d{dx, dy, dx + (r.right - r.left), dy + (r.bottom - r.top)};
  if (!RectInside(d, dst->Width(), dst->Height())) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(src->Desc().Format);
  int unit = 1;
  if (info.blockCompressed) {
    unit = 4;
    // Compressed data can be copied in whole blocks alone. One test covers four numbers: or-ing
    // them keeps any low bit, so the result has low bits 0 only when each is a multiple of 4.
    if ((r.left | r.top | dx | dy) & 3) return D3DERR_INVALIDCALL;
  }
  // Bytes in one row of pixels or blocks. For compressed formats bytesPerPixel counts a whole
  // block: a width of 10 gives (10 + 3) / 4 = 3 blocks, 24 bytes at 8 bytes a block. For other
  // formats unit is 1 and the rounding vanishes.
  const std::size_t rowBytes = ((r.right - r.left + unit - 1) / unit) * static_cast<std::size_t>(info.bytesPerPixel);
  const std::uint8_t* in = src->NativeForRead();
  std::uint8_t* out = dst->NativeForWrite();
  // Steps over rows of blocks for compressed formats. The coordinates are divided by unit in the
  // same way, and each surface uses its own pitch.
  for (LONG row = 0; row < (r.bottom - r.top + unit - 1) / unit; ++row) {
    std::memcpy(out + (dy / unit + row) * dst->Pitch() + (dx / unit) * info.bytesPerPixel,
                in + (r.top / unit + row) * src->Pitch() + (r.left / unit) * info.bytesPerPixel, rowBytes);
  }
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  auto guard = Guard();
  Log("UpdateTexture", source, dest);
  TextureStorage* src = AsTexture(source);
  TextureStorage* dst = AsTexture(dest);
  if (!src || !dst || src == dst || src->Owner() != this || dst->Owner() != this) return D3DERR_INVALIDCALL;
  if (src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->Format() != dst->Format() || src->Faces() != dst->Faces() || src->Levels() < dst->Levels())
    return D3DERR_INVALIDCALL;
  // The source may have more levels than the destination; its largest ones are then skipped. A
  // source of 256 x 256 with 9 levels fills a destination of 64 x 64 with 7 from its level 2 on.
  const UINT skip = src->Levels() - dst->Levels();
  // A first pass checks the levels of all faces before the second copies anything, so a size
  // mismatch or a locked level leaves the destination whole.
  for (UINT face = 0; face < src->Faces(); ++face) {
    for (UINT level = 0; level < dst->Levels(); ++level) {
      Surface* from = src->Level(face, level + skip);
      Surface* to = dst->Level(face, level);
      if (from->Width() != to->Width() || from->Height() != to->Height() || from->IsLocked() || to->IsLocked())
        return D3DERR_INVALIDCALL;
    }
  }
  for (UINT face = 0; face < src->Faces(); ++face) {
    for (UINT level = 0; level < dst->Levels(); ++level) {
      Surface* from = src->Level(face, level + skip);
      Surface* to = dst->Level(face, level);
      // Rows are counted by the format, since compressed levels store fewer rows than they have
      // pixel lines. The level is copied in one block, which relies on the equal format and size
      // checked above.
      const std::size_t bytes = from->Pitch() * RowCount(from->Desc().Format, from->Height());
      std::memcpy(to->NativeForWrite(), from->NativeForRead(), bytes);
    }
  }
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
  auto guard = Guard();
  Log("GetRenderTargetData", renderTarget, destSurface);
  Surface* src = AsSurface(renderTarget);
  Surface* dst = AsSurface(destSurface);
  if (!src || !dst || src->Owner() != this || dst->Owner() != this) return D3DERR_INVALIDCALL;
  if (!src->IsRenderTarget() || dst->Desc().Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (src->Desc().Format != dst->Desc().Format || src->Width() != dst->Width() || src->Height() != dst->Height())
    return D3DERR_INVALIDCALL;
  if (dst->IsLocked()) return D3DERR_INVALIDCALL;
  // Reading through NativeForRead gives the target's pixels in the format of the destination.
  // Format, width and height are equal by now, so one copy covers the surface.
  std::memcpy(dst->NativeForWrite(), src->NativeForRead(), src->Pitch() * src->Height());
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  auto guard = Guard();
  Log("StretchRect", source, sourceRect, dest, destRect, filter);
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(dest);
  if (!src || !dst || src->Owner() != this || dst->Owner() != this) return D3DERR_INVALIDCALL;
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  if (src->Desc().Pool != D3DPOOL_DEFAULT || dst->Desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->IsDepth() || dst->IsDepth() || src->IsLocked() || dst->IsLocked()) return D3DERR_INVALIDCALL;
  // The destination is a render target (a surface or a texture level).
  if (!dst->IsRenderTarget()) return D3DERR_INVALIDCALL;
  const RECT s = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(src->Width()), static_cast<LONG>(src->Height())};
  const RECT d = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(dst->Width()), static_cast<LONG>(dst->Height())};
  if (!RectInside(s, src->Width(), src->Height()) || !RectInside(d, dst->Width(), dst->Height()))
    return D3DERR_INVALIDCALL;
  // Within one surface source and destination must not overlap, because the copy reads while it
  // writes. Separate areas are allowed and go to the direct copy at the end, as both faster paths
  // need two different surfaces.
  if (src == dst) {
    RECT overlap = s;
    if (Intersect(overlap, d)) return D3DERR_INVALIDCALL;
  }
  const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  // Filtering matters just when the size changes. At equal size a pixel maps onto a pixel, so the
  // plain copy is taken even if the caller asked for linear.
  const bool linear = filter == D3DTEXF_LINEAR && (sw != dw || sh != dh);
  if (!m_gl && src != dst && src->HasColourPlane()) {
    // The software device queues the copy behind the draws that wait: the
    // caller goes on while the render threads draw.
    DrawQueue::Queueing queueing(m_queue);
    // Plane pitches are counted in pixels, hence the surface widths.
    const PlaneCopy copy{src->ColourForRead(), src->Width(), s, dst->ColourForWrite(), dst->Width(), d, linear};
    // The queue is told which surface is read and which is written before the copy is handed to
    // the rasteriser.
    m_queue.Reads(src);
    m_queue.Writes(dst);
    m_queue.Divide();
    m_rasteriser.Copy(copy);
    m_dirty |= kDirtyPixel;
    return D3D_OK;
  }
  // The GL device copies a surface it holds (the frame capture's back
  // buffer, the reduced copies after it) where it is.
  if (m_gl && src != dst && m_gl->StretchRect(src, s, dst, d, linear)) {
    m_dirty |= kDirtyPixel;
    return D3D_OK;
  }
  std::vector<std::uint32_t> staged;
  const std::uint32_t* in = src->HasColourPlane() ? src->ColourForRead() : nullptr;
  // A source without a colour plane is decoded to ARGB as a whole, with the current palette for
  // formats that use one. The staged image keeps the source's width as its pitch, so the rectangle
  // s still applies to it.
  if (!in) {
    staged.resize(static_cast<std::size_t>(src->Width()) * src->Height());
    DecodeToArgb(src->Desc().Format, src->NativeForRead(), src->Pitch(), src->Width(), src->Height(),
                 Palette(m_state.currentPalette), staged.data(), src->Width());
    in = staged.data();
  }
  // The direct copy covers the rows 0 to dh of the destination rectangle in one go on the calling
  // thread.
  CopyPlaneRows(PlaneCopy{in, src->Width(), s, dst->ColourForWrite(), dst->Width(), d, linear}, 0, dh);
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  auto guard = Guard();
  Log("ColorFill", surface, rect, color);
  Surface* target = AsSurface(surface);
  if (!target || target->Owner() != this || target->Desc().Pool != D3DPOOL_DEFAULT || target->IsDepth() ||
      target->IsLocked()) {
    return D3DERR_INVALIDCALL;
  }
  // A missing rectangle means the whole surface; a given one must lie inside it and is not
  // clipped.
  const RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(target->Width()), static_cast<LONG>(target->Height())};
  if (!RectInside(r, target->Width(), target->Height())) return D3DERR_INVALIDCALL;
  if (target->HasColourPlane()) {
    // A colour plane holds 32-bit ARGB, so the colour is stored as it is, row by row, with the
    // width as pitch.
    std::uint32_t* out = target->ColourForWrite();
    for (LONG y = r.top; y < r.bottom; ++y) std::fill_n(out + static_cast<std::size_t>(y) * target->Width() + r.left, r.right - r.left, color);
  } else {
    const D3DFORMAT format = target->Desc().Format;
    // Asked before the memory is opened for writing, so a format that cannot be encoded leaves the
    // surface untouched.
    if (!CanEncode(format)) return D3DERR_INVALIDCALL;
    const std::uint8_t bytes = GetFormatInfo(format).bytesPerPixel;
    std::uint8_t* out = target->NativeForWrite();
    for (LONG y = r.top; y < r.bottom; ++y) {
      // Each pixel is converted to the surface's own format. The pitch here is in bytes, unlike
      // that of the colour plane above.
      for (LONG x = r.left; x < r.right; ++x) EncodeArgb(format, color, out + y * target->Pitch() + x * bytes);
    }
  }
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Targets, scenes, clears

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) {
  auto guard = Guard();
  Log("SetRenderTarget", index, renderTarget);
  // The number of slots comes from the capabilities this device holds.
  if (index >= m_caps.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  Surface* target = AsSurface(renderTarget);
  if (renderTarget && (!target || target->Owner() != this || !target->IsRenderTarget())) return D3DERR_INVALIDCALL;
  // The first target can be replaced but not removed; the other slots accept null to unbind.
  if (index == 0 && !target) return D3DERR_INVALIDCALL;
  // Binding the surface that is already bound changes no reference, but for index 0 the viewport
  // and scissor below are reset all the same. Callers that want their own viewport must set it
  // after the target.
  Rebind(m_state.renderTargets[index], target);
  if (index == 0) {
    // A new first target resets viewport and scissor to its size.
    m_state.viewport = {0, 0, target->Width(), target->Height(), 0.0f, 1.0f};
    m_state.scissor = {0, 0, static_cast<LONG>(target->Width()), static_cast<LONG>(target->Height())};
  }
  // The transforms are marked too, since the viewport they depend on may have changed.
  m_dirty |= kDirtyTarget | kDirtyTransform;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) {
  auto guard = Guard();
  Log("GetRenderTarget", index);
  if (!renderTarget) return D3DERR_INVALIDCALL;
  *renderTarget = nullptr;
  if (index >= m_caps.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  // An empty slot is told apart from a bad index: not found against invalid call.
  if (!m_state.renderTargets[index]) return D3DERR_NOTFOUND;
  HandOut(m_state.renderTargets[index], renderTarget);
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* depthStencil) {
  auto guard = Guard();
  Log("SetDepthStencilSurface", depthStencil);
  Surface* surface = AsSurface(depthStencil);
  if (depthStencil && (!surface || surface->Owner() != this || !surface->IsDepth())) return D3DERR_INVALIDCALL;
  // Null passes the check above and unbinds the depth surface; a ZBUFFER or STENCIL clear is then
  // refused. The size is not compared with that of the render target, so Clear has to allow for a
  // difference.
  Rebind(m_state.depthStencil, surface);
  m_dirty |= kDirtyTarget;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** depthStencil) {
  auto guard = Guard();
  Log("GetDepthStencilSurface");
  if (!depthStencil) return D3DERR_INVALIDCALL;
  *depthStencil = nullptr;
  if (!m_state.depthStencil) return D3DERR_NOTFOUND;
  HandOut(m_state.depthStencil, depthStencil);
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  auto guard = Guard();
  Log("BeginScene");
  // Scenes do not nest. The flag set here also makes Present refuse until EndScene.
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  auto guard = Guard();
  Log("EndScene");
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

// Clears the viewport area, cut by the scissor when that test is on, by each rectangle given and
// by the size of each surface. A GL device is asked first; what it does not take is filled in
// memory. Without GL the fills are queued.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  auto guard = Guard();
  Log("Clear", count, static_cast<const void*>(rects), flags, color, z, stencil);
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
  Surface* target = m_state.renderTargets[0];
  Surface* depth = m_state.depthStencil;
  if ((flags & D3DCLEAR_TARGET) && !target) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_ZBUFFER) && !depth) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && (!depth || !depth->HasStencil())) return D3DERR_INVALIDCALL;
  // A lost device reports success without touching memory. This comes after the argument checks,
  // so wrong calls still fail.
  if (m_loss != LossState::Operational) return D3D_OK;

  const D3DVIEWPORT9& vp = m_state.viewport;
  RECT area{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
            static_cast<LONG>(vp.Y + vp.Height)};
  // An empty intersection means nothing to clear, which is a success. SetScissorRect allows empty
  // rectangles, so this case can be reached.
  if (m_state.renderStates[D3DRS_SCISSORTESTENABLE] && !Intersect(area, m_state.scissor)) return D3D_OK;
  // Without rectangles the loops run once with the whole area.
  const UINT pieces = rects && count ? count : 1;
  if (m_gl) {
    // The GL device clears what it holds in place; a target and depth
    // surface of different sizes are filled in memory.
    const bool both = (flags & D3DCLEAR_TARGET) && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
    if (!both || (target->Width() == depth->Width() && target->Height() == depth->Height())) {
      // One list of rectangles serves both surfaces, cut to the size of the target if it is
      // cleared and of the depth surface if not. That is why a combined clear needs equal sizes to
      // come here.
      const Surface* bounds = (flags & D3DCLEAR_TARGET) ? target : depth;
      std::vector<RECT> clipped;
      for (UINT i = 0; i < pieces; ++i) {
        RECT r = area;
        // For a viewport of 640 x 480 the rectangle {600 400 700 500} becomes {600 400 640 480}.
        // Pieces that fall outside are dropped, so the list can end up empty.
        if (rects && count && !Intersect(r, RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2})) continue;
        if (!Intersect(r, RECT{0, 0, static_cast<LONG>(bounds->Width()), static_cast<LONG>(bounds->Height())})) continue;
        clipped.push_back(r);
      }
      if (m_gl->Clear((flags & D3DCLEAR_TARGET) ? target : nullptr, depth, clipped, flags, color, z, stencil)) {
        if (target && (flags & D3DCLEAR_TARGET)) m_dirty |= kDirtyPixel;
        return D3D_OK;
      }
      // A depth surface no draw has used yet is not held in GL (2D layers
      // draw without one): the target GL holds is cleared there all the
      // same, and only the depth surface in its memory. Filling the target
      // in memory too would upload the whole frame again at its next draw.
      if (both && m_gl->Clear(target, nullptr, clipped, D3DCLEAR_TARGET, color, z, stencil)) {
        m_dirty |= kDirtyPixel;
        // The target is done; without its bit the loop below fills the depth surface alone.
        flags &= ~static_cast<DWORD>(D3DCLEAR_TARGET);
      }
    }
  }
  // The software device queues the clear behind the draws that wait.
  const bool queue = !m_gl;
  if (queue) {
    // Both surfaces are prepared before the queueing scope opens; the loop inside it then asks
    // them for their write pointers.
    if (flags & D3DCLEAR_TARGET) m_queue.PrepareWrite(target);
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) m_queue.PrepareWrite(depth);
  }
  // Held in an optional so that the scope opens for queued clears alone, yet lasts until the
  // function returns and covers all pieces.
  std::optional<DrawQueue::Queueing> queueing;
  if (queue) queueing.emplace(m_queue);
  for (UINT i = 0; i < pieces; ++i) {
    RECT r = area;
    if (rects && count) {
      const RECT piece{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
      if (!Intersect(r, piece)) continue;
    }
    PlaneClear clear;
    if (flags & D3DCLEAR_TARGET) {
      RECT c = r;
      // Colour and depth are cut separately because the two surfaces may differ in size. A plane
      // whose cut is empty gets no pointer and is left out of this piece.
      if (Intersect(c, RECT{0, 0, static_cast<LONG>(target->Width()), static_cast<LONG>(target->Height())})) {
        clear.colour = target->ColourForWrite();
        clear.colourPitch = target->Width();
        clear.colourRect = c;
        clear.colourValue = color;
      }
    }
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
      RECT c = r;
      if (Intersect(c, RECT{0, 0, static_cast<LONG>(depth->Width()), static_cast<LONG>(depth->Height())})) {
        // Depth and stencil share one rectangle and one pitch but keep separate pointers, so
        // clearing one leaves the other as it is. The pitch is counted in elements, not bytes.
        if (flags & D3DCLEAR_ZBUFFER) clear.depth = depth->Depth();
        if (flags & D3DCLEAR_STENCIL) clear.stencil = depth->Stencil();
        clear.depthPitch = depth->Width();
        clear.depthRect = c;
        clear.depthValue = z;
        // The stencil plane has 8 bits, so just the low byte of the value is used: 0x1FF clears to
        // 0xFF.
        clear.stencilValue = static_cast<std::uint8_t>(stencil);
      }
    }
    // On a GL device the planes are filled at once on the calling thread.
    if (!queue) {
      ClearPlanes(clear);
      continue;
    }
    // The queue hears of a write only for the planes this piece really touches.
    if (clear.colour) m_queue.Writes(target);
    if (clear.depth || clear.stencil) m_queue.Writes(depth);
    m_rasteriser.Clear(clear);
  }
  if (target && (flags & D3DCLEAR_TARGET)) m_dirty |= kDirtyPixel;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Fixed-function state

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  auto guard = Guard();
  Log("SetTransform", state, matrix);
  // The work is in StoreTransform, which does not log, so MultiplyTransform can share it and
  // appear in the log as one call.
  return StoreTransform(state, matrix);
}

HRESULT Device::StoreTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  // Picks the matrix that the state number names: D3DTS_TEXTURE0 to D3DTS_TEXTURE7 index the
  // texture matrices and 256 numbers from D3DTS_WORLD on the world matrices, so D3DTS_WORLD + 1 is
  // world[1]. Any other number leaves slot null and is refused.
  D3DMATRIX* slot = nullptr;
  if (state == D3DTS_VIEW) slot = &m_state.view;
  else if (state == D3DTS_PROJECTION) slot = &m_state.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) slot = &m_state.textureMatrices[state - D3DTS_TEXTURE0];
  else if (state >= D3DTS_WORLD && state < D3DTS_WORLD + 256) slot = &m_state.world[state - D3DTS_WORLD];
  if (!slot) return D3DERR_INVALIDCALL;
  // Setting the same matrix again leaves the dirty bits alone and so saves recomputing. The
  // comparison is by bytes: 0.0 and -0.0 count as different, which costs a needless update and no
  // wrong result.
  if (std::memcmp(slot, matrix, sizeof(D3DMATRIX)) == 0) return D3D_OK;
  *slot = *matrix;
  // Lighting is marked as well, since it works with positions and normals that these matrices
  // transform.
  m_dirty |= kDirtyTransform | kDirtyLighting;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  auto guard = Guard();
  if (!matrix) return D3DERR_INVALIDCALL;
  if (state == D3DTS_VIEW) *matrix = m_state.view;
  else if (state == D3DTS_PROJECTION) *matrix = m_state.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) *matrix = m_state.textureMatrices[state - D3DTS_TEXTURE0];
  else if (state >= D3DTS_WORLD && state < D3DTS_WORLD + 256) *matrix = m_state.world[state - D3DTS_WORLD];
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  auto guard = Guard();
  Log("MultiplyTransform", state, matrix);
  D3DMATRIX current;
  // GetTransform takes the guard a second time, which the recursive mutex allows, and refuses the
  // unknown states on behalf of this method. The current matrix is read into a copy, so storing
  // the product cannot disturb its own input.
  if (!matrix || FAILED(GetTransform(state, &current))) return D3DERR_INVALIDCALL;
  // The given matrix is applied after the current one: current x matrix.
  D3DMATRIX product{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) product.m[r][c] += current.m[r][k] * matrix->m[k][c];
  return StoreTransform(state, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  auto guard = Guard();
  Log("SetViewport", viewport);
  if (!viewport) return D3DERR_INVALIDCALL;
  Surface* target = m_state.renderTargets[0];
  // Added in 64 bits: X 4294967295 with Width 2 would wrap to 1 in 32 bits and pass the size
  // check.
  const std::uint64_t right = static_cast<std::uint64_t>(viewport->X) + viewport->Width;
  const std::uint64_t bottom = static_cast<std::uint64_t>(viewport->Y) + viewport->Height;
  if (viewport->Width == 0 || viewport->Height == 0 || right > target->Width() || bottom > target->Height())
    return D3DERR_INVALIDCALL;
  // NaN fails the inner comparisons and is refused with the values outside 0 to 1. MinZ may be
  // greater than MaxZ.
  if (!(viewport->MinZ >= 0.0f && viewport->MinZ <= 1.0f && viewport->MaxZ >= 0.0f && viewport->MaxZ <= 1.0f))
    return D3DERR_INVALIDCALL;
  if (std::memcmp(&m_state.viewport, viewport, sizeof(D3DVIEWPORT9)) == 0) return D3D_OK;
  m_state.viewport = *viewport;
  // Marks the target as well as the transforms, because the viewport also bounds the area drawn
  // into.
  m_dirty |= kDirtyTransform | kDirtyTarget;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  auto guard = Guard();
  if (!viewport) return D3DERR_INVALIDCALL;
  *viewport = m_state.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  auto guard = Guard();
  Log("SetMaterial", material);
  if (!material) return D3DERR_INVALIDCALL;
  // A byte comparison as for the transforms: an unchanged material costs no update of the
  // lighting.
  if (std::memcmp(&m_state.material, material, sizeof(D3DMATERIAL9)) == 0) return D3D_OK;
  m_state.material = *material;
  m_dirty |= kDirtyLighting;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  auto guard = Guard();
  if (!material) return D3DERR_INVALIDCALL;
  *material = m_state.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  auto guard = Guard();
  Log("SetLight", index, light);
  if (!light) return D3DERR_INVALIDCALL;
  if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // Range counts for point and spot lights; a directional light is accepted with any value there.
  // The negated test refuses NaN.
  if (light->Type != D3DLIGHT_DIRECTIONAL && !(light->Range >= 0.0f && light->Range <= 1.8446743e19f))
    return D3DERR_INVALIDCALL;
  if (light->Type == D3DLIGHT_SPOT &&
      !(light->Theta >= 0.0f && light->Phi >= light->Theta && light->Phi <= 3.14159274f)) {
    return D3DERR_INVALIDCALL;
  }
  // Spot and directional lights need a direction that is not the zero vector, which could not be
  // normalised. Point lights have none to check.
  if (light->Type != D3DLIGHT_POINT) {
    const D3DVECTOR& d = light->Direction;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return D3DERR_INVALIDCALL;
  }
  // A new index makes a slot here. For one that exists just the light is replaced, so its enabled
  // flag survives, and a light switched on stays on with its new values.
  LightSlot& slot = m_state.lights[index];
  slot.light = *light;
  m_dirty |= kDirtyLighting;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  auto guard = Guard();
  if (!light) return D3DERR_INVALIDCALL;
  const auto found = m_state.lights.find(index);
  // An index that neither SetLight nor LightEnable has touched has no slot and is an error, not a
  // default light.
  if (found == m_state.lights.end()) return D3DERR_INVALIDCALL;
  *light = found->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto guard = Guard();
  Log("LightEnable", index, enable);
  // The lookup does not use operator[], because a missing slot must be filled with the default
  // light and not with an empty one.
  auto found = m_state.lights.find(index);
  if (found == m_state.lights.end()) {
    // Enabling a light never set creates the default white directional light.
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    slot.light.Direction = {0.0f, 0.0f, 1.0f};
    found = m_state.lights.emplace(index, slot).first;
  }
  // Any nonzero value enables. Disabling a light that was never set also leaves a slot behind,
  // after which GetLight and GetLightEnable succeed for that index.
  found->second.enabled = enable != 0;
  m_dirty |= kDirtyLighting;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  auto guard = Guard();
  if (!enable) return D3DERR_INVALIDCALL;
  const auto found = m_state.lights.find(index);
  if (found == m_state.lights.end()) return D3DERR_INVALIDCALL;
  *enable = found->second.enabled ? 1 : 0;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  auto guard = Guard();
  Log("SetClipPlane", index, static_cast<const void*>(plane));
  if (index >= kMaxClipPlanes || !plane) return D3DERR_INVALIDCALL;
  // Copies the four coefficients, so the caller's array need not outlive the call.
  std::memcpy(m_state.clipPlanes[index], plane, sizeof(float) * 4);
  m_dirty |= kDirtyTransform;
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  auto guard = Guard();
  if (index >= kMaxClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, m_state.clipPlanes[index], sizeof(float) * 4);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  auto guard = Guard();
  Log("SetRenderState", state, value);
  if (!ValidRenderState(state)) return D3DERR_INVALIDCALL;
  // Applications often repeat states; returning here keeps the dirty bits clear and saves the work
  // at the next draw.
  if (m_state.renderStates[state] == value) return D3D_OK;
  m_state.renderStates[state] = value;
  // Render states feed both the pixel path and the lighting, and they are not sorted by which, so
  // both are marked for every change.
  m_dirty |= kDirtyPixel | kDirtyLighting;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  auto guard = Guard();
  if (!value || !ValidRenderState(state)) return D3DERR_INVALIDCALL;
  *value = m_state.renderStates[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  auto guard = Guard();
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (!ValidSampler(stage)) return D3DERR_INVALIDCALL;
  // An unbound stage answers null with success. So do the displacement and vertex samplers, which
  // pass the check above but have no slot.
  if (stage < kMaxSamplers && m_state.textures[stage]) HandOut(m_state.textures[stage]->AsBase(), texture);
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  auto guard = Guard();
  Log("SetTexture", stage, texture);
  if (!ValidSampler(stage)) return D3DERR_INVALIDCALL;
  TextureStorage* storage = AsTexture(texture);
  if (texture && (!storage || storage->Owner() != this)) return D3DERR_INVALIDCALL;
  // A texture to draw with has to be in the default or managed pool. System-memory and scratch
  // textures are refused; UpdateTexture moves the former into a default-pool texture.
  if (storage && storage->Pool() != D3DPOOL_DEFAULT && storage->Pool() != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (stage >= kMaxSamplers) return D3D_OK;  // displacement and vertex samplers: no fixed-function use
  TextureStorage*& slot = m_state.textures[stage];
  if (slot == storage) return D3D_OK;
  // The new texture is referenced before the old one is released, in the order Rebind uses.
  if (storage) storage->AsBase()->AddRef();
  if (slot) slot->AsBase()->Release();
  slot = storage;
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  auto guard = Guard();
  if (!value || stage >= kMaxTextureStages || !ValidStageState(type)) return D3DERR_INVALIDCALL;
  *value = m_state.stageStates[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  auto guard = Guard();
  Log("SetTextureStageState", stage, type, value);
  if (stage >= kMaxTextureStages || !ValidStageState(type)) return D3DERR_INVALIDCALL;
  if (m_state.stageStates[stage][type] == value) return D3D_OK;
  m_state.stageStates[stage][type] = value;
  // Transforms are marked too, since the stage states include the coordinate index and the texture
  // transform flags, which act on the vertices.
  m_dirty |= kDirtyPixel | kDirtyTransform;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  auto guard = Guard();
  // The same bounds as in SetSamplerState; they keep the state number inside the array.
  if (!value || !ValidSampler(sampler) || type < D3DSAMP_ADDRESSU || type > D3DSAMP_DMAPOFFSET)
    return D3DERR_INVALIDCALL;
  *value = sampler < kMaxSamplers ? m_state.samplerStates[sampler][type] : 0;
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  auto guard = Guard();
  Log("SetSamplerState", sampler, type, value);
  if (!ValidSampler(sampler) || type < D3DSAMP_ADDRESSU || type > D3DSAMP_DMAPOFFSET) return D3DERR_INVALIDCALL;
  // For samplers without a slot the value is accepted and dropped, and GetSamplerState answers 0
  // for them.
  if (sampler >= kMaxSamplers || m_state.samplerStates[sampler][type] == value) return D3D_OK;
  m_state.samplerStates[sampler][type] = value;
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* numPasses) {
  auto guard = Guard();
  Log("ValidateDevice");
  if (!numPasses) return D3DERR_INVALIDCALL;
  *numPasses = 0;
  // Every set-up the device runs takes one pass; one the capabilities do not
  // cover answers the error of its first stage that needs more.
  if (!m_state.pixelShader) {
    // The mask strips modifier bits such as complement and alpha replicate, so a modified source
    // is judged like the plain one. D3DTA_TEMP is 5, the highest accepted; D3DTA_CONSTANT, 6, is
    // refused.
    auto argumentKnown = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) <= D3DTA_TEMP; };
    for (UINT stage = 0; stage < kMaxTextureStages; ++stage) {
      const DWORD* ts = m_state.stageStates[stage];
      const DWORD colorOp = ts[D3DTSS_COLOROP];
      // The first disabled stage ends the cascade, so whatever later stages hold is not looked at.
      if (colorOp == D3DTOP_DISABLE) break;
      if (stage >= m_caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
      if (m_state.textures[stage] && stage >= m_caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
      // The capability bit of an operation is one below its number: D3DTOP_MODULATE is 4 and its
      // bit is 1 << 3. The comparison with D3DTOP_LERP comes first and keeps the shift within the
      // 32 bits.
      if (colorOp > D3DTOP_LERP || !(m_caps.TextureOpCaps & (1u << (colorOp - 1))))
        return D3DERR_UNSUPPORTEDCOLOROPERATION;
      if (!argumentKnown(ts[D3DTSS_COLORARG0]) || !argumentKnown(ts[D3DTSS_COLORARG1]) ||
          !argumentKnown(ts[D3DTSS_COLORARG2]))
        return D3DERR_UNSUPPORTEDCOLORARG;
      const DWORD alphaOp = ts[D3DTSS_ALPHAOP];
      if (alphaOp > D3DTOP_LERP || !(m_caps.TextureOpCaps & (1u << (alphaOp - 1))))
        return D3DERR_UNSUPPORTEDALPHAOPERATION;
      if (!argumentKnown(ts[D3DTSS_ALPHAARG0]) || !argumentKnown(ts[D3DTSS_ALPHAARG1]) ||
          !argumentKnown(ts[D3DTSS_ALPHAARG2]))
        return D3DERR_UNSUPPORTEDALPHAARG;
    }
  }
  *numPasses = 1;
  return D3D_OK;
}

HRESULT Device::SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) {
  auto guard = Guard();
  Log("SetPaletteEntries", paletteNumber, static_cast<const void*>(entries));
  if (!entries || paletteNumber >= kPaletteCount) return D3DERR_INVALIDCALL;
  // A first use creates the palette. All 256 entries are replaced, so the caller's array must be
  // that long.
  std::array<PALETTEENTRY, 256>& palette = m_palettes[paletteNumber];
  std::copy(entries, entries + 256, palette.begin());
  // The stamp moves on every palette change, also for a palette that is not selected, and on every
  // change of selection.
  ++m_paletteStamp;
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) {
  auto guard = Guard();
  if (!entries || paletteNumber >= kPaletteCount) return D3DERR_INVALIDCALL;
  const PALETTEENTRY* palette = Palette(paletteNumber);
  // A palette that was never set cannot be read, although SetCurrentTexturePalette accepts its
  // number.
  if (!palette) return D3DERR_INVALIDCALL;
  std::copy(palette, palette + 256, entries);
  return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT paletteNumber) {
  auto guard = Guard();
  Log("SetCurrentTexturePalette", paletteNumber);
  if (paletteNumber >= kPaletteCount) return D3DERR_INVALIDCALL;
  // Selecting the current palette again leaves both the stamp and the dirty bits alone.
  if (m_state.currentPalette == paletteNumber) return D3D_OK;
  m_state.currentPalette = paletteNumber;
  ++m_paletteStamp;
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* paletteNumber) {
  auto guard = Guard();
  if (!paletteNumber) return D3DERR_INVALIDCALL;
  *paletteNumber = m_state.currentPalette;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  auto guard = Guard();
  Log("SetScissorRect", rect);
  // Empty rectangles are allowed and clear nothing while the scissor test is on; inverted ones are
  // refused. The rectangle is not compared with the target, as Clear cuts it to the surfaces
  // itself.
  if (!rect || rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
  m_state.scissor = *rect;
  m_dirty |= kDirtyTarget;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  auto guard = Guard();
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = m_state.scissor;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Vertex input and shaders

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) {
  auto guard = Guard();
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  if (!elements) {
    Log("CreateVertexDeclaration", static_cast<const void*>(nullptr));
    return D3DERR_INVALIDCALL;
  }
  std::vector<D3DVERTEXELEMENT9> list;
  bool ended = false;
  // Reads up to 64 elements and the end mark. The walk stops at the mark, so nothing behind it is
  // read, and a list without one is refused once the limit is reached.
  for (UINT i = 0; i < MAXD3DDECLLENGTH + 1; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (e.Stream == 0xFF && e.Type == D3DDECLTYPE_UNUSED) {
      ended = true;
      break;
    }
    list.push_back(e);
  }
  // The text is built for a recording device alone. It is logged before the checks, so a refused
  // list shows too, and passed as const char* so that the log gets its content and not "ptr".
  if (m_log) {
    std::string text = "[";
    for (const D3DVERTEXELEMENT9& e : list) {
      if (text.size() > 1) text += ' ';
      text += "{" + FormatArgs(e.Stream, e.Offset, e.Type, e.Method, e.Usage, e.UsageIndex) + "}";
    }
    Log("CreateVertexDeclaration", (text + "]").c_str());
  }
  if (!ended) return D3DERR_INVALIDCALL;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const D3DVERTEXELEMENT9& e = list[i];
    // Streams and types must be in range and offsets multiples of 4. A type of D3DDECLTYPE_UNUSED
    // in a stream other than 0xFF is not the end mark and is refused here.
    if (e.Stream >= kMaxStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED ||
        e.Usage > D3DDECLUSAGE_SAMPLE || (e.Offset & 3)) {
      return D3DERR_INVALIDCALL;
    }
    // No two elements may share both usage and index: a second TEXCOORD 0 is refused, TEXCOORD 0
    // and 1 are fine. Comparing each with all before it is cheap for at most 64 elements.
    for (std::size_t j = 0; j < i; ++j) {
      if (list[j].Usage == e.Usage && list[j].UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    }
  }
  *declaration = new VertexDeclaration(this, std::move(list), 0);
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  auto guard = Guard();
  Log("SetVertexDeclaration", declaration);
  VertexDeclaration* decl = AsDeclaration(declaration);
  if (declaration && (!decl || decl->Owner() != this)) return D3DERR_INVALIDCALL;
  Rebind(m_state.declaration, decl);
  // The vertex format follows the declaration, so GetFVF answers the format the declaration was
  // made with, and 0 when none is bound.
  m_state.fvf = decl ? decl->Fvf() : 0;
  m_dirty |= kDirtyInput;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  auto guard = Guard();
  if (!declaration) return D3DERR_INVALIDCALL;
  HandOut(m_state.declaration, declaration);
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  auto guard = Guard();
  Log("SetFVF", fvf);
  // Zero changes nothing: the bound declaration and its format stay in force.
  if (fvf == 0) return D3D_OK;
  // Each format gets one declaration, made at its first use and kept in the map until the device
  // ends. Setting a format again thus creates nothing. A format that cannot be translated is
  // refused before the map is touched.
  auto found = m_fvfDeclarations.find(fvf);
  if (found == m_fvfDeclarations.end()) {
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!FvfToElements(fvf, &elements)) return D3DERR_INVALIDCALL;
    found = m_fvfDeclarations.emplace(fvf, new VertexDeclaration(this, std::move(elements), fvf)).first;
  }
  // The slot takes a reference beside the one the map owns, so binding another declaration does
  // not destroy the cached one.
  Rebind(m_state.declaration, found->second);
  m_state.fvf = fvf;
  m_dirty |= kDirtyInput;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  auto guard = Guard();
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = m_state.fvf;
  return D3D_OK;
}

namespace {

// A token stream from its version token to the end token; empty when the
// version kind is wrong or no end token comes within the limit.
std::vector<DWORD> ReadShaderTokens(const DWORD* function, DWORD versionKind) {
  constexpr std::size_t kMaxTokens = 1u << 16;
  // The high half of the version token tells the kind of shader, 0xFFFE for vertex and 0xFFFF for
  // pixel shaders; the low half is the version and is not tested here.
  if (!function || (function[0] & 0xFFFF0000u) != versionKind) return {};
  for (std::size_t i = 1; i < kMaxTokens; ++i) {
    // The copy includes the end token, so a valid result has at least two entries and an empty one
    // can stand for failure.
    if (function[i] == D3DSIO_END) return std::vector<DWORD>(function, function + i + 1);
  }
  return {};
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  auto guard = Guard();
  Log("CreateVertexShader", static_cast<const void*>(function));
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  std::vector<DWORD> tokens = ReadShaderTokens(function, 0xFFFE0000u);
  // The kind in the high half is equal by now, so comparing whole tokens compares versions:
  // 0xFFFE0200 exceeds a capability of 0xFFFE0101 and is refused. The empty test comes first and
  // also covers a null function, which must not be read.
  if (tokens.empty() || function[0] > m_caps.VertexShaderVersion) return D3DERR_INVALIDCALL;
  // Decoded once here; a stream the interpreter cannot run is refused.
  std::shared_ptr<const ShaderProgram> program = AnalyseVertexShader(tokens);
  if (!program) return D3DERR_INVALIDCALL;
  // The GL device runs vertex shaders as GLSL only.
  if (m_gl && !m_gl->AcceptsVertexShader(*program)) return D3DERR_INVALIDCALL;
  // The tokens are moved into the shader here, so the analysis above, which reads them, has to
  // come before.
  auto* created = new VertexShader(this, "VertexShader", std::move(tokens));
  created->SetProgram(std::move(program));
  *shader = created;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  auto guard = Guard();
  Log("SetVertexShader", shader);
  VertexShader* ours = AsVertexShader(shader);
  if (shader && (!ours || ours->Owner() != this)) return D3DERR_INVALIDCALL;
  // Null is accepted and unbinds the shader. The slot holds its own reference, so the application
  // may release the shader while it is bound.
  Rebind(m_state.vertexShader, ours);
  m_dirty |= kDirtyInput;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  auto guard = Guard();
  if (!shader) return D3DERR_INVALIDCALL;
  HandOut(m_state.vertexShader, shader);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) {
  auto guard = Guard();
  Log("SetVertexShaderConstantF", startRegister, static_cast<const void*>(data), vector4fCount);
  // The sum is made in 64 bits, so a huge start register cannot wrap round and pass. Each register
  // is four floats: start 4 and count 2 fill registers 4 and 5, 32 bytes. Count 0 copies nothing.
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4fCount > kMaxVertexShaderConstF)
    return D3DERR_INVALIDCALL;
  std::memcpy(m_state.vsConstF[startRegister], data, sizeof(float) * 4 * vector4fCount);
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) {
  auto guard = Guard();
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4fCount > kMaxVertexShaderConstF)
    return D3DERR_INVALIDCALL;
  std::memcpy(data, m_state.vsConstF[startRegister], sizeof(float) * 4 * vector4fCount);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantI(UINT startRegister, const INT* data, UINT vector4iCount) {
  auto guard = Guard();
  Log("SetVertexShaderConstantI", startRegister, static_cast<const void*>(data), vector4iCount);
  // There are 16 integer registers of four values each; a range that runs past the last is refused
  // whole and not cut short.
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4iCount > 16) return D3DERR_INVALIDCALL;
  std::memcpy(m_state.vsConstI[startRegister], data, sizeof(INT) * 4 * vector4iCount);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) {
  auto guard = Guard();
  Log("SetVertexShaderConstantB", startRegister, static_cast<const void*>(data), boolCount);
  if (!data || static_cast<std::uint64_t>(startRegister) + boolCount > 16) return D3DERR_INVALIDCALL;
  // Boolean registers hold a single value, so the count is in values and not in groups of four as
  // for the other two kinds.
  std::memcpy(m_state.vsConstB + startRegister, data, sizeof(BOOL) * boolCount);
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                                UINT stride) {
  auto guard = Guard();
  Log("SetStreamSource", streamNumber, streamData, offsetInBytes, stride);
  if (streamNumber >= kMaxStreams) return D3DERR_INVALIDCALL;
  VertexBuffer* buffer = AsVertexBuffer(streamData);
  if (streamData && (!buffer || buffer->Owner() != this)) return D3DERR_INVALIDCALL;
  // The offset must be a multiple of 4 and the stride within the device's limit. Stride 0 is
  // allowed, as is a null buffer, which unbinds the stream.
  if ((offsetInBytes & 3) || stride > m_caps.MaxStreamStride) return D3DERR_INVALIDCALL;
  // An offset other than 0 needs its own capability; offset 0 works without it.
  if (offsetInBytes && !(m_caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) return D3DERR_INVALIDCALL;
  StreamSource& stream = m_state.streams[streamNumber];
  // All three values must be equal for the call to count as repeated; a new offset in the same
  // buffer still marks the input as changed.
  if (stream.buffer == buffer && stream.offset == offsetInBytes && stream.stride == stride) return D3D_OK;
  Rebind(stream.buffer, buffer);
  stream.offset = offsetInBytes;
  stream.stride = stride;
  m_dirty |= kDirtyInput;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9** streamData, UINT* offsetInBytes,
                                UINT* stride) {
  auto guard = Guard();
  if (streamNumber >= kMaxStreams || !streamData || !offsetInBytes || !stride) return D3DERR_INVALIDCALL;
  const StreamSource& stream = m_state.streams[streamNumber];
  // An empty stream answers null with success, and the offset and stride last set for it are given
  // all the same.
  HandOut(stream.buffer, streamData);
  *offsetInBytes = stream.offset;
  *stride = stream.stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indexData) {
  auto guard = Guard();
  Log("SetIndices", indexData);
  IndexBuffer* buffer = AsIndexBuffer(indexData);
  if (indexData && (!buffer || buffer->Owner() != this)) return D3DERR_INVALIDCALL;
  // The slot keeps the buffer alive until another one is set, null is passed or the bindings are
  // released.
  Rebind(m_state.indices, buffer);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** indexData) {
  auto guard = Guard();
  if (!indexData) return D3DERR_INVALIDCALL;
  HandOut(m_state.indices, indexData);
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  auto guard = Guard();
  Log("CreatePixelShader", static_cast<const void*>(function));
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  std::vector<DWORD> tokens = ReadShaderTokens(function, 0xFFFF0000u);
  // The same whole-token comparison as for vertex shaders, here against the pixel shader version
  // of the capabilities.
  if (tokens.empty() || function[0] > m_caps.PixelShaderVersion) return D3DERR_INVALIDCALL;
  std::shared_ptr<const ShaderProgram> program = AnalysePixelShader(tokens);
  if (!program) return D3DERR_INVALIDCALL;
  // Made after the analysis, which reads the tokens that are moved away here. The program is
  // attached before the caller sees the shader, so none is handed out without one.
  PixelShader* created = new PixelShader(this, "PixelShader", std::move(tokens));
  created->SetProgram(std::move(program));
  *shader = created;
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  auto guard = Guard();
  Log("SetPixelShader", shader);
  PixelShader* ours = AsPixelShader(shader);
  if (shader && (!ours || ours->Owner() != this)) return D3DERR_INVALIDCALL;
  Rebind(m_state.pixelShader, ours);
  // Pixel shaders mark the pixel state; vertex shaders mark the input, as declarations and streams
  // do.
  m_dirty |= kDirtyPixel;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  auto guard = Guard();
  if (!shader) return D3DERR_INVALIDCALL;
  HandOut(m_state.pixelShader, shader);
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) {
  auto guard = Guard();
  Log("SetPixelShaderConstantF", startRegister, static_cast<const void*>(data), vector4fCount);
  // The same 64-bit range test as for vertex shaders, with the smaller or larger register count of
  // pixel shaders as its limit.
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4fCount > kMaxPixelShaderConstF)
    return D3DERR_INVALIDCALL;
  std::memcpy(m_state.psConstF[startRegister], data, sizeof(float) * 4 * vector4fCount);
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) {
  auto guard = Guard();
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4fCount > kMaxPixelShaderConstF)
    return D3DERR_INVALIDCALL;
  // Copies from the stored registers, so the values read are those last set and not what a draw
  // may have made of them.
  std::memcpy(data, m_state.psConstF[startRegister], sizeof(float) * 4 * vector4fCount);
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantI(UINT startRegister, const INT* data, UINT vector4iCount) {
  auto guard = Guard();
  Log("SetPixelShaderConstantI", startRegister, static_cast<const void*>(data), vector4iCount);
  // The limit is 16 registers of four integers; start 15 with count 1 is the last that fits.
  if (!data || static_cast<std::uint64_t>(startRegister) + vector4iCount > 16) return D3DERR_INVALIDCALL;
  std::memcpy(m_state.psConstI[startRegister], data, sizeof(INT) * 4 * vector4iCount);
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) {
  auto guard = Guard();
  Log("SetPixelShaderConstantB", startRegister, static_cast<const void*>(data), boolCount);
  if (!data || static_cast<std::uint64_t>(startRegister) + boolCount > 16) return D3DERR_INVALIDCALL;
  // One value per register, so the start is added to the array directly.
  std::memcpy(m_state.psConstB + startRegister, data, sizeof(BOOL) * boolCount);
  return D3D_OK;
}

}  // namespace d3d9::detail
