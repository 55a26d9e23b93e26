// The recording device: call log, validation of invalid calls, lost device
// and reset.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Drives the recording device through the Direct3D 9 interface and checks the text it logs, the
// codes it returns for bad calls, and its way through loss and reset. TakeCallLog hands over the
// calls logged so far and empties the log, so a test takes it once after creation to discard the
// setup and again after the calls it wants to see. The misuse tests compare return codes instead.
// The loss test follows a fixed order: lose the device, allow the reset, release default-pool
// resources, then reset. The last test keeps a texture beyond its device and checks that it still
// answers and can be released.
TEST(D3d9Recording, LogsCallsWithArgumentsAndObjectNames) {
  TestDevice device(DeviceBackend::Recording, 32, 32);
  ASSERT_TRUE(device.Ok());
  TakeCallLog(device.Get());  // creation
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_NOSYSLOCK), D3D_OK);
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->BeginScene();
  const ScreenVertex triangle[] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0}, {8, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                                   {0, 8, 0, 1, 0xFFFFFFFFu, 0, 1}};
  device->SetFVF(kScreenFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(ScreenVertex));
  device->EndScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);

  // Enumerations, flags and colours are logged as plain decimals: 827611204 is the DXT1
  // four-character code, 2048 is D3DLOCK_NOSYSLOCK and 4278190080 is 0xFF000000. Interface
  // arguments appear as type and number, other pointers as ptr or null, and the result pointer of
  // CreateTexture is left out. The log is taken before the texture is released, so the release
  // isn't in it.
  const std::vector<std::string> log = TakeCallLog(device.Get());
  // Objects are numbered in creation order: swap chain 1, back buffer 2, depth surface 3.
  const std::vector<std::string> expected = {
      "CreateTexture(16, 8, 1, 0, 827611204, 1)",
      "Texture#4.LockRect(0, null, 2048)",
      "Texture#4.UnlockRect(0)",
      "SetTexture(0, Texture#4)",
      "SetRenderState(27, 1)",
      "SetSamplerState(0, 1, 3)",
      "BeginScene()",
      "SetFVF(324)",
      "DrawPrimitiveUP(4, 1, ptr, 28)",
      "EndScene()",
      "Clear(0, null, 1, 4278190080, 1, 0)",
  };
  EXPECT_EQ(log, expected);
  texture->Release();
}

// Makes a state call first, so that an empty log means the device doesn't record, not that there
// was nothing to record.
TEST(D3d9Recording, SoftwareDeviceKeepsNoLog) {
  TestDevice device(DeviceBackend::Software, 16, 16);
  ASSERT_TRUE(device.Ok());
  device->SetRenderState(D3DRS_ZENABLE, 0);
  EXPECT_TRUE(TakeCallLog(device.Get()).empty());
}

TEST(D3d9Recording, RedundantStatesStayVisibleInTheLog) {
  // The device itself compares; the log shows every call so that driver
  // tests can assert what the driver sent.
  TestDevice device(DeviceBackend::Recording, 16, 16);
  ASSERT_TRUE(device.Ok());
  TakeCallLog(device.Get());
  // Counter-clockwise culling is also the default, so even the first of the two calls changes
  // nothing, yet both must be logged.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  DWORD value = 0;
  // This call comes before the log is taken but is missing from the expected list: reading the
  // state back leaves no entry.
  device->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(TakeCallLog(device.Get()),
            (std::vector<std::string>{"SetRenderState(22, 3)", "SetRenderState(22, 3)"}));
}

// One row of the table of bad calls: a label printed when the check fails, and a function that
// makes the call and returns its result. Some of the functions capture locals of the test by
// reference, so a row must not outlive them.
struct InvalidCall {
  const char* what;
  std::function<HRESULT(IDirect3DDevice9*)> call;
};

// Runs a table of calls, each wrong in one respect, and expects D3DERR_INVALIDCALL from each. The
// rows share one device and run in order, so a row that opens a scene closes it again, and state
// set by one row is seen by those after it.
TEST(D3d9Recording, InvalidCallsAnswerInvalidCall) {
  TestDevice device(DeviceBackend::Recording, 32, 32);
  ASSERT_TRUE(device.Ok());
  D3DMATRIX matrix{};
  // Type 99 is not a declared vertex element type. The rest of the element and the end marker are
  // valid, so the type is the reason for the refusal.
  const D3DVERTEXELEMENT9 badType[] = {{0, 0, 99, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  // The elements don't overlap, at offsets 0 and 12, but both claim position with usage index 0.
  const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         D3DDECL_END()};
  // The shortest token streams that carry a version: the version itself and the end token. The
  // rows that use them are about the version being wrong for the call.
  const DWORD pixelShader11[] = {D3DPS_VERSION(1, 1), D3DSIO_END};
  const DWORD vertexShader30[] = {D3DVS_VERSION(3, 0), D3DSIO_END};
  D3DLIGHT9 spot{};
  spot.Type = D3DLIGHT_SPOT;
  // Direction and range are filled in with valid values, so the light can only be refused for its
  // cone angles.
  spot.Direction = {0, 0, 1};
  spot.Range = 10;
  spot.Theta = 1.0f;
  spot.Phi = 0.5f;  // narrower than the inner cone
  const std::vector<InvalidCall> cases = {
      {"unknown render state", [](IDirect3DDevice9* d) { return d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(1), 0); }},
      {"render state past the end", [](IDirect3DDevice9* d) { return d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(300), 0); }},
      {"stage 8", [](IDirect3DDevice9* d) { return d->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE); }},
      {"stage state 12", [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(12), 0); }},
      {"sampler 16", [](IDirect3DDevice9* d) { return d->SetSamplerState(16, D3DSAMP_ADDRESSU, 1); }},
      {"sampler state 0", [](IDirect3DDevice9* d) { return d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(0), 1); }},
      {"transform 1", [&](IDirect3DDevice9* d) { return d->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1), &matrix); }},
      {"null matrix", [](IDirect3DDevice9* d) { return d->SetTransform(D3DTS_WORLD, nullptr); }},
      {"zero-sized texture", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         // A refused creation makes no object, so there is nothing to release here or in the
         // similar rows below.
         return d->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"texture above 4096", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         return d->CreateTexture(8192, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"DXT1 not a multiple of 4", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         // DXT1 stores blocks of 4 by 4 texels, and 6 is not a multiple of 4.
         return d->CreateTexture(6, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"mip chain on a non-power-of-two texture", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         // A level count of 0 asks for the full mip chain, which this device refuses for a side of
         // 48.
         return d->CreateTexture(48, 48, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"render target in the managed pool", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         return d->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"L8 render target", [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         return d->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_L8, D3DPOOL_DEFAULT, &t, nullptr);
       }},
      {"dynamic managed buffer", [](IDirect3DDevice9* d) {
         IDirect3DVertexBuffer9* b = nullptr;
         return d->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &b, nullptr);
       }},
      {"empty vertex buffer", [](IDirect3DDevice9* d) {
         IDirect3DVertexBuffer9* b = nullptr;
         return d->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &b, nullptr);
       }},
      {"index buffer of format 16", [](IDirect3DDevice9* d) {
         IDirect3DIndexBuffer9* b = nullptr;
         return d->CreateIndexBuffer(64, 0, D3DFMT_D16, D3DPOOL_MANAGED, &b, nullptr);
       }},
      {"unsupported depth format", [](IDirect3DDevice9* d) {
         IDirect3DSurface9* s = nullptr;
         return d->CreateDepthStencilSurface(16, 16, D3DFMT_D15S1, D3DMULTISAMPLE_NONE, 0, 0, &s, nullptr);
       }},
      {"bad declaration type", [&](IDirect3DDevice9* d) {
         IDirect3DVertexDeclaration9* v = nullptr;
         return d->CreateVertexDeclaration(badType, &v);
       }},
      {"duplicate declaration usage", [&](IDirect3DDevice9* d) {
         IDirect3DVertexDeclaration9* v = nullptr;
         return d->CreateVertexDeclaration(duplicate, &v);
       }},
      {"pixel shader as vertex shader", [&](IDirect3DDevice9* d) {
         IDirect3DVertexShader9* s = nullptr;
         return d->CreateVertexShader(pixelShader11, &s);
       }},
      {"vertex shader 3.0 above the caps", [&](IDirect3DDevice9* d) {
         IDirect3DVertexShader9* s = nullptr;
         return d->CreateVertexShader(vertexShader30, &s);
       }},
      {"invalid FVF", [](IDirect3DDevice9* d) { return d->SetFVF(D3DFVF_XYZ | D3DFVF_XYZRHW | 0x800 | 0x900); }},
      {"stream 16", [](IDirect3DDevice9* d) { return d->SetStreamSource(16, nullptr, 0, 0); }},
      {"unaligned stream offset", [](IDirect3DDevice9* d) { return d->SetStreamSource(0, nullptr, 2, 12); }},
      {"stride above the caps", [](IDirect3DDevice9* d) { return d->SetStreamSource(0, nullptr, 0, 256); }},
      {"null render target 0", [](IDirect3DDevice9* d) { return d->SetRenderTarget(0, nullptr); }},
      {"second render target", [](IDirect3DDevice9* d) { return d->SetRenderTarget(1, nullptr); }},
      {"viewport past the target", [](IDirect3DDevice9* d) {
         // Starts at 16 and is 32 wide, so it would end at 48 on a target of 32.
         const D3DVIEWPORT9 v{16, 16, 32, 32, 0.0f, 1.0f};
         return d->SetViewport(&v);
       }},
      {"viewport depth range", [](IDirect3DDevice9* d) {
         const D3DVIEWPORT9 v{0, 0, 8, 8, 0.0f, 2.0f};
         return d->SetViewport(&v);
       }},
      {"spot light with phi below theta", [&](IDirect3DDevice9* d) { return d->SetLight(0, &spot); }},
      {"get of a light never set", [](IDirect3DDevice9* d) {
         // No earlier row sets light 7 successfully, so there is nothing to return for it.
         D3DLIGHT9 l;
         return d->GetLight(7, &l);
       }},
      {"clip plane 6", [](IDirect3DDevice9* d) {
         const float plane[4] = {0, 0, 1, 0};
         return d->SetClipPlane(6, plane);
       }},
      {"palette 65536", [](IDirect3DDevice9* d) {
         PALETTEENTRY entries[256] = {};
         return d->SetPaletteEntries(65536, entries);
       }},
      {"clear without flags", [](IDirect3DDevice9* d) { return d->Clear(0, nullptr, 0, 0, 1.0f, 0); }},
      {"clear with a count and no rectangles", [](IDirect3DDevice9* d) {
         return d->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
       }},
      {"clear depth out of range", [](IDirect3DDevice9* d) { return d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0); }},
      {"draw outside a scene", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }},
      {"end without begin", [](IDirect3DDevice9* d) { return d->EndScene(); }},
      {"begin twice", [](IDirect3DDevice9* d) {
         d->BeginScene();
         // The second call is the one under test. The scene opened by the first is closed before
         // returning, or the later rows that open a scene would fail for the wrong reason.
         const HRESULT hr = d->BeginScene();
         d->EndScene();
         return hr;
       }},
      {"present inside a scene", [](IDirect3DDevice9* d) {
         d->BeginScene();
         const HRESULT hr = d->Present(nullptr, nullptr, nullptr, nullptr);
         d->EndScene();
         return hr;
       }},
      {"draw without vertex declaration", [](IDirect3DDevice9* d) {
         d->BeginScene();
         const float vertices[12] = {};
         // Has to come before the rows that set a vertex format, since the device keeps the format
         // from row to row. The twelve floats make three vertices of 16 bytes, so the data itself
         // is long enough.
         const HRESULT hr = d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 16);
         d->EndScene();
         return hr;
       }},
      {"draw from an unbound stream", [](IDirect3DDevice9* d) {
         // Sets a valid format so that the missing vertex buffer is what gets refused. The format
         // stays set for the rows that follow.
         d->SetFVF(D3DFVF_XYZ);
         d->BeginScene();
         const HRESULT hr = d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
         d->EndScene();
         return hr;
       }},
      {"indexed draw without indices", [](IDirect3DDevice9* d) {
         d->BeginScene();
         // The format set by the row before is still in force, so a missing declaration is not the
         // cause here.
         const HRESULT hr = d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
         d->EndScene();
         return hr;
       }},
      {"primitive type 7", [](IDirect3DDevice9* d) {
         d->BeginScene();
         const float vertices[12] = {};
         d->SetFVF(D3DFVF_XYZ);
         const HRESULT hr = d->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(7), 1, vertices, 12);
         d->EndScene();
         return hr;
       }},
      {"user-pointer index format", [](IDirect3DDevice9* d) {
         d->BeginScene();
         const float vertices[12] = {};
         const WORD indices[3] = {0, 1, 2};
         d->SetFVF(D3DFVF_XYZ);
         const HRESULT hr =
             d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_A8R8G8B8, vertices, 12);
         d->EndScene();
         return hr;
       }},
      {"swap chain 1", [](IDirect3DDevice9* d) {
         IDirect3DSwapChain9* s = nullptr;
         return d->GetSwapChain(1, &s);
       }},
  };
  for (const InvalidCall& c : cases) {
    // An expectation, not an assertion: the remaining rows still run after a failure, and the
    // label tells which row it was.
    EXPECT_EQ(c.call(device.Get()), D3DERR_INVALIDCALL) << c.what;
  }
}

// Covers mistakes made on resources themselves: lock ranges, conflicting flags, unbalanced locks,
// and surfaces bound where their usage doesn't allow it. Refused calls must leave the resource
// usable, as the successful locks that follow show.
TEST(D3d9Recording, ResourceMisuseAnswersInvalidCall) {
  TestDevice device(DeviceBackend::Recording, 32, 32);
  ASSERT_TRUE(device.Ok());
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  void* data = nullptr;
  // Starts at byte 64 and asks for 64 more, which ends at 128 in a buffer of 96 bytes. The pointer
  // must still be null afterwards.
  EXPECT_EQ(buffer->Lock(64, 64, &data, 0), D3DERR_INVALIDCALL) << "range past the end";
  EXPECT_EQ(data, nullptr);
  // Discard gives up the old contents and read-only asks to see them, so the two flags contradict
  // each other even on a dynamic buffer.
  EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD | D3DLOCK_READONLY), D3DERR_INVALIDCALL);
  // Neither refused lock may count as a lock, so there is nothing to unlock yet.
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL) << "not locked";
  // Locks nest; discard and no-overwrite are accepted on a dynamic buffer.
  ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
  void* again = nullptr;
  ASSERT_EQ(buffer->Lock(32, 16, &again, D3DLOCK_NOOVERWRITE), D3D_OK);
  // Both locks point into the same memory: the second, at offset 32, must not move the buffer that
  // the first, still open, refers to. Two unlocks then balance the two locks.
  EXPECT_EQ(static_cast<std::uint8_t*>(again) - static_cast<std::uint8_t*>(data), 32);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);

  IDirect3DTexture9* texture = nullptr;
  // Zero levels asks for the full chain: 64, 32, 16, 8, 4, 2 and 1 wide, which makes seven levels
  // numbered 0 to 6. Level 7, used below, is the first one past the end.
  ASSERT_EQ(device->CreateTexture(64, 16, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  // The left side at 2 falls inside a 4 by 4 block. The other three sides are on block edges, so
  // this is the only reason to refuse the rectangle.
  const RECT unaligned{2, 0, 8, 4};
  EXPECT_EQ(texture->LockRect(0, &locked, &unaligned, 0), D3DERR_INVALIDCALL) << "DXT rect off a block edge";
  EXPECT_EQ(texture->LockRect(7, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "level past the chain";
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Unlike the buffer above, a texture level takes one lock at a time, so the second is refused
  // and a single unlock releases it.
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
  EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
  EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL) << "unlocked twice";

  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "default-pool render target";
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  IDirect3DSurface9* level = nullptr;
  // The level surface comes from a managed texture created without a usage flag, so it can serve
  // neither as render target nor as depth buffer. GetSurfaceLevel returns a reference of its own,
  // which has to be released separately.
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  EXPECT_EQ(device->SetRenderTarget(0, level), D3DERR_INVALIDCALL) << "not a render target";
  EXPECT_EQ(device->SetDepthStencilSurface(level), D3DERR_INVALIDCALL) << "not a depth surface";
  level->Release();
  target->Release();
  texture->Release();
  buffer->Release();
}

// Walks the device through lost, not reset and working again. It holds one default-pool buffer,
// which must block the reset, and one managed texture, which must survive it with its contents.
TEST(D3d9Recording, LostDeviceNeedsResetAfterDefaultPoolIsReleased) {
  TestDevice device(DeviceBackend::Recording, 32, 32);
  ASSERT_TRUE(device.Ok());
  IDirect3DVertexBuffer9* dynamic = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic,
                                       nullptr),
            D3D_OK);
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // A marker to look for after the reset.
  static_cast<std::uint32_t*>(locked.pBits)[0] = 0x12345678u;
  managed->UnlockRect(0);
  // Moves the state away from its default, so that finding the default again later shows the reset
  // restored it.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  ASSERT_TRUE(LoseDevice(device.Get()));
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // Works on a fresh copy for each attempt, because Reset takes the structure by non-const pointer
  // and may write to it.
  D3DPRESENT_PARAMETERS parameters = device.Parameters();
  EXPECT_EQ(device->Reset(&parameters), D3DERR_DEVICELOST) << "reset before the device can be reset";
  // Drawing while lost succeeds and does nothing.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);

  ASSERT_TRUE(AllowDeviceReset(device.Get()));
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  parameters = device.Parameters();
  EXPECT_EQ(device->Reset(&parameters), D3DERR_INVALIDCALL) << "a default-pool buffer is still alive";
  // The refused reset must not change the state: the device goes on asking for a reset, and the
  // same call succeeds once the buffer is gone.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  dynamic->Release();
  parameters = device.Parameters();
  // Differs from the old 32 by 32 in both directions and isn't square, so a swapped or unchanged
  // size would be noticed.
  parameters.BackBufferWidth = 48;
  parameters.BackBufferHeight = 40;
  ASSERT_EQ(device->Reset(&parameters), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  // State is back to its defaults, the new size is in force, and managed
  // resources kept their contents.
  DWORD cull = 0;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW));
  D3DVIEWPORT9 viewport{};
  // The viewport is never set by the test, so it must follow the new back buffer by itself.
  device->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, 48u);
  EXPECT_EQ(viewport.Height, 40u);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 48u);
  back->Release();
  ASSERT_EQ(managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The value written before the loss is still there, although the texture was neither released
  // nor filled again.
  EXPECT_EQ(static_cast<std::uint32_t*>(locked.pBits)[0], 0x12345678u);
  managed->UnlockRect(0);
  managed->Release();
}

// Creates the texture inside a block, so that the device helper is destroyed at the closing brace
// while the test still holds the texture.
TEST(D3d9Recording, ObjectsOutlivingTheDeviceRefuseWork) {
  IDirect3DTexture9* texture = nullptr;
  {
    TestDevice device(DeviceBackend::Recording, 16, 16);
    ASSERT_TRUE(device.Ok());
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  }
  D3DLOCKED_RECT locked;
  // Without its device the texture must refuse the work with an error code, and it can no longer
  // name an owner.
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  IDirect3DDevice9* owner = nullptr;
  EXPECT_EQ(texture->GetDevice(&owner), D3DERR_INVALIDCALL);
  // The test holds the last reference, so the count drops to 0 and the object goes away without
  // needing the device.
  EXPECT_EQ(texture->Release(), 0u);
}

}  // namespace
}  // namespace d3d9::testing
