/*
 * Stands in for a Direct3D 9 adapter and runs the engine on top of it. Questions about modes,
 * formats, multisampling and identity are answered from the shared Script(), while capabilities
 * and devices are forwarded to a recording factory, with each device request noted in
 * LastCreate(). SetUp puts both shared records back to their defaults and installs the factory, so
 * a test must change the script after SetUp and before the engine opens. TearDown unwinds the
 * engine from whatever state it reached.
 */
#include "tests/gfx/d3d9/driver_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gfx/core/engine.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// Tests run on the headless window backend.
const bool kHeadless = [] { return setenv("PLAYCORE_PLATFORM", "headless", 1) == 0; }();

os::LRESULT QuietProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// An adapter answering from Script(); capabilities and devices come from a
// recording factory behind it.
class ScriptedFactory final : public IDirect3D9 {
 public:
  // The backend choice is global, so recording is selected just for this one Direct3DCreate9 call.
  // Software is set afterwards whatever was selected before.
  ScriptedFactory() {
    SetDeviceBackend(DeviceBackend::Recording);
    m_pReal = Direct3DCreate9(D3D_SDK_VERSION);
    SetDeviceBackend(DeviceBackend::Software);
  }

  ULONG AddRef() override { return ++m_refs; }
  // The count starts at 1, which is the creator's reference. It is copied to a local because no
  // member may be read after the delete.
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  UINT GetAdapterCount() override { return Script().m_AdapterCount; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override {
    if (adapter >= Script().m_AdapterCount) return D3DERR_INVALIDCALL;
    // Whichever index passed the check, the backing factory is asked about its adapter 0. With a
    // scripted count of 3, adapter 2 thus differs from adapter 0 in nothing.
    const HRESULT hr = m_pReal->GetAdapterIdentifier(0, flags, identifier);
    identifier->VendorId = Script().m_VendorId;
    identifier->DeviceId = Script().m_DeviceId;
    return hr;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT format) override {
    UINT count = 0;
    for (const D3DDISPLAYMODE& mode : Script().m_Modes) count += mode.Format == format;
    return count;
  }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT format, UINT index, D3DDISPLAYMODE* out) override {
    for (const D3DDISPLAYMODE& mode : Script().m_Modes) {
      if (mode.Format != format) continue;
      // The index counts down over modes of the wanted format alone. With modes X8, R5, X8 and
      // index 1 for X8, the first X8 lowers it to 0, R5 is skipped and the second X8 is returned.
      if (index-- == 0) {
        *out = mode;
        return D3D_OK;
      }
    }
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
    *mode = Script().m_Desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat, BOOL) override {
    // This pair alone is scripted; any other pair must be the same format twice.
    if (adapterFormat == D3DFMT_X8R8G8B8 && backBufferFormat == D3DFMT_A8R8G8B8)
      return Script().m_AcceptA8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    return adapterFormat == backBufferFormat ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT format) override {
    // Depth usage is tested first and works from a list of accepted formats. The two lists below
    // hold refusals, so an unlisted format fails as depth but passes as a texture or target.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return Script().m_DepthFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    const auto& refused = (usage & D3DUSAGE_RENDERTARGET) ? Script().m_RefusedTargets : Script().m_RefusedTextures;
    return refused.count(format) ? D3DERR_NOTAVAILABLE : D3D_OK;
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE type,
                                     DWORD* levels) override {
    if (type == D3DMULTISAMPLE_NONMASKABLE) {
      if (Script().m_NonMaskableLevels == 0) return D3DERR_NOTAVAILABLE;
      if (levels) *levels = Script().m_NonMaskableLevels;
      return D3D_OK;
    }
    if (!Script().m_MultiSamples.count(type)) return D3DERR_NOTAVAILABLE;
    if (levels) *levels = 2;
    return D3D_OK;
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT format) override {
    return Script().m_DepthFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (Script().m_CapsFail || adapter >= Script().m_AdapterCount) return D3DERR_NOTAVAILABLE;
    return m_pReal->GetDeviceCaps(0, type, caps);
  }
  HRESULT CreateDevice(UINT, D3DDEVTYPE type, HWND window, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                       IDirect3DDevice9** device) override {
    // Recorded before the call is forwarded, so a failed creation counts too and the copy holds
    // the parameters as the driver passed them in.
    LastCreate().m_u32BehaviourFlags = flags;
    LastCreate().m_Parameters = *parameters;
    ++LastCreate().m_iCount;
    return m_pReal->CreateDevice(0, type, window, flags, parameters, device);
  }

 private:
  ~ScriptedFactory() override { m_pReal->Release(); }
  std::atomic<ULONG> m_refs{1};
  IDirect3D9* m_pReal = nullptr;
};

}  // namespace

AdapterScript& Script() {
  static AdapterScript script;
  return script;
}

CreateRecord& LastCreate() {
  static CreateRecord record;
  return record;
}

IDirect3D9* CreateScriptedFactory(std::uint32_t sdkVersion) {
  // Another SDK version gets null; otherwise the caller owns the single reference.
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new ScriptedFactory();
}

void DriverTest::SetUp() {
  (void)kHeadless;
  Script() = AdapterScript{};
  LastCreate() = CreateRecord{};
  GfxD3D9ResetDriverForTest();
  GfxD3D9SetFactoryFunction(CreateScriptedFactory);
  m_ClassName = "GfxD3D9DriverTest";
  os::RegisterWindowClass(m_ClassName.c_str(), QuietProc);
  m_Window = os::CreateWindow(m_ClassName.c_str(), ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                              0, 0, 0, 64, 32);
  ASSERT_NE(m_Window, nullptr);
  ASSERT_TRUE(GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()));
}

void DriverTest::TearDown() {
  ShutDownEngine();
  GfxEngineSetDeviceDriver(nullptr);
  GfxD3D9ResetDriverForTest();
  // GoogleTest runs TearDown even after a failed assertion in SetUp, so the window may be null
  // here.
  if (m_Window) os::DestroyWindow(m_Window);
  os::UnregisterWindowClass(m_ClassName.c_str());
}

// A failure returns at once and leaves the engine in the state it reached; ShutDownEngine picks it
// up from there.
bool DriverTest::OpenEngine() {
  if (!GfxEngineInit(nullptr, 0, 4096)) return false;
  if (!AttachPlugins()) return false;
  void* window = m_Window;
  return GfxEngineOpen(&window) != 0;
}

bool DriverTest::StartEngine() { return OpenEngine() && GfxEngineStart() != 0; }

void DriverTest::ShutDownEngine() {
  // The state is read again for each step, so a started engine falls through all three and one
  // that was merely initialised goes straight to the last.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

std::vector<std::string> DriverTest::TakeLog() { return TakeCallLog(GfxD3D9GetDriver()->m_pDevice); }

// Searching backwards from position 0 can match at the start of the line only. A prefix ending in
// "(" keeps out longer method names such as DrawPrimitiveUP.
std::vector<std::string> DriverTest::Matching(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

}  // namespace d3d9test
