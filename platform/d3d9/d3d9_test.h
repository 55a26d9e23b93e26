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

#include <string>
#include <vector>

namespace d3d9 {

class IDirect3DDevice9;

enum class DeviceBackend { Software, Recording };

// Backend of the devices that factories created from now on make
// (process-wide; the factory remembers the choice at its creation).
void SetDeviceBackend(DeviceBackend backend);
DeviceBackend GetDeviceBackend();

// The calls logged since the last take (empty for a software device).
std::vector<std::string> TakeCallLog(IDirect3DDevice9* device);

// Simulated device loss: after LoseDevice, TestCooperativeLevel and Present
// answer D3DERR_DEVICELOST and Reset fails; after AllowDeviceReset they
// answer D3DERR_DEVICENOTRESET until a Reset succeeds. False for a foreign
// or null device.
bool LoseDevice(IDirect3DDevice9* device);
bool AllowDeviceReset(IDirect3DDevice9* device);

}  // namespace d3d9
