#pragma once
// Backend choice and test hooks of the graphics device.
//
// The recording backend is the device of driver tests: it validates and
// keeps state exactly like the software device and reports the same fixed
// capabilities, but draws nothing and presents nowhere; instead it logs
// every call on the device and its objects, one line per call:
// "Method(arg, ...)" for the device, "Texture#3.LockRect(...)" for objects.
// Plain state queries (Get*State, GetTransform, GetViewport, GetDesc, ...)
// change nothing and are not logged. Objects are named by kind and creation
// number (the implicit swap chain is 1, its back buffer 2, the automatic
// depth surface 3), null pointers "null", other pointers "ptr", structures
// by their fields.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {

class IDirect3DDevice9;

// Gl: the OpenGL 4.5 device; where no context can be made, its devices
// draw through the software device instead (one logged line says why).
enum class DeviceBackend { Software, Recording, Gl };

// Backend of the devices that factories created from now on make
// (process-wide; the factory remembers the choice at its creation). Until
// set, ChooseDeviceBackend chooses from PLAYCORE_DEVICE and the machine's
// OpenGL renderer, once, with one logged line.
void SetDeviceBackend(DeviceBackend backend);
// The device for a PLAYCORE_DEVICE value ("gl" and "software" force one)
// on a machine whose OpenGL renderer (GL_RENDERER) is glRenderer (null: no
// OpenGL 4.5 context): a software rasteriser (llvmpipe, softpipe, swrast)
// or none gives the software device, a hardware renderer the OpenGL one.
// why (when not null) receives the reason.
DeviceBackend ChooseDeviceBackend(const char* setting, const char* glRenderer, std::string* why = nullptr);
DeviceBackend GetDeviceBackend();

// Whether a device draws through OpenGL (false for foreign or null devices
// and for GL devices that fell back to the software device).
bool DrawsWithGl(IDirect3DDevice9* device);
// GLSL programs a GL device has linked (0 for other devices).
std::size_t GlProgramsLinked(IDirect3DDevice9* device);
// Surfaces a GL device has read back from GL so far (0 for other devices).
std::size_t GlReadBacks(IDirect3DDevice9* device);
// Whether an OpenGL 4.5 core context can be made here, and if not why.
bool GlDeviceAvailable(std::string* reason = nullptr);
// Textures a GL device keeps as S3TC blocks (0 where the context has no S3TC).
std::size_t GlCompressedTextures(IDirect3DDevice9* device);
// Whether a GL device puts its frames on its window itself (a window
// surface) rather than handing the window pixels.
bool GlPresentsToWindow(IDirect3DDevice9* device);
// The swap interval a GL device last set on its window: 1 (vsync), 0, or -1
// (none yet, or no window surface).
int GlSwapInterval(IDirect3DDevice9* device);
// Makes GL devices keep a copy of each frame they put on a window
// (process-wide); the last one, top row first, with its size.
void KeepGlWindowFrames(bool keep);
std::vector<std::uint32_t> LastGlWindowFrame(IDirect3DDevice9* device, int* width, int* height);

// The calls logged since the last take (empty for a software device).
std::vector<std::string> TakeCallLog(IDirect3DDevice9* device);

// Simulated device loss: after LoseDevice, TestCooperativeLevel and Present
// answer D3DERR_DEVICELOST and Reset fails; after AllowDeviceReset they
// answer D3DERR_DEVICENOTRESET until a Reset succeeds. False for a foreign
// or null device.
bool LoseDevice(IDirect3DDevice9* device);
bool AllowDeviceReset(IDirect3DDevice9* device);

// The capability table (platform/d3d9/capabilities.cpp): each capability the
// device reports, with the test ("Suite.Name") that covers it.
enum class CapabilityKind { Flags, Count, Real };
struct Capability {
  const char* field;   // member of D3DCAPS9
  const char* name;    // the flag or value as written in the table
  std::size_t offset;  // of the member
  CapabilityKind kind;  // Flags: bits or-ed into a DWORD; Count: a DWORD's value; Real: a float's value
  DWORD value;
  float real;
  const char* test;
};
std::span<const Capability> CapabilityTable();
// The capabilities the table builds (what devices report without an override).
D3DCAPS9 BuiltCapabilities();
// The built capabilities with the table's entry field/name (as written in
// the table) switched off: its bits cleared, its count or value zero. False
// when the table has no such entry.
bool CapabilitiesWithout(const char* field, const char* name, D3DCAPS9* caps);

// Replaces every capability the factories report and the devices created
// from now on hold (process-wide), so that tests reach each branch of a
// capability reader; null restores the built ones.
void OverrideCapabilities(const D3DCAPS9* caps);

// With the capabilities, the adapter's vendor id (GetAdapterIdentifier) and
// the texture memory the devices report (GetAvailableTextureMem); null
// restores the built ones (no vendor, 256 MiB).
struct AdapterOverride {
  DWORD vendorId;
  UINT textureMemory;
};
void OverrideAdapter(const AdapterOverride* adapter);

// Draws of software devices through the general pixel path only (the
// reference the specialised routines are compared with in tests and
// benchmarks), process-wide; the picture is the same either way.
void UseReferencePixelPath(bool reference);

// Affine mip-mapped triangles whose levels hold over the whole triangle
// drawn along their rows (the default) or through the per-pixel path
// (process-wide); the picture is the same either way.
void UseLevelSpans(bool spans);
// Starts or stops counting the triangles (bands of them) drawn along their
// rows with their levels chosen once; answers the count so far and restarts it.
std::uint64_t CountLevelSpans(bool count);

// Pre-transformed triangle draws on GL devices read on the GPU from the
// caller's vertices (the default) or passed through the software device's
// vertex path as screen-space vertices (process-wide); the picture is the
// same either way.
void UseGlPretransformedStreams(bool streams);
// The draws GL devices have read that way since the last call.
std::uint64_t GlPretransformedStreamDraws();

// Threads that draw in software devices (process-wide), in place of
// PLAYCORE_RENDER_THREADS; 0 returns to it. The picture is the same for
// every count.
void SetRenderThreads(int threads);

// The override for one scope.
class ScopedCapabilities {
 public:
  explicit ScopedCapabilities(const D3DCAPS9& caps) { OverrideCapabilities(&caps); }
  ~ScopedCapabilities() { OverrideCapabilities(nullptr); }
  ScopedCapabilities(const ScopedCapabilities&) = delete;
  ScopedCapabilities& operator=(const ScopedCapabilities&) = delete;
};

}  // namespace d3d9
