#pragma once
// The "WYX:" device: a file system of the graphics engine's toolkit whose
// files forward every operation to an engine CKStream, so that a graphics
// chunk reader given the device's stream reads exactly the bytes of the engine
// stream at its position, and both positions move together.
//
// A device record is bound to the stream handed over by the thread that opens
// it (BeginStreamHandOff / EndStreamHandOff around the toolkit open, on that
// thread only); an open without a hand-off fails.

#include <cstdint>

struct GfxFileSystem;
class CKStream;

// Null when a file system of that name exists or memory runs out.
GfxFileSystem* CreateStreamDevice(std::int32_t recordCount, const char* prefix, const char* name);

// The calling thread lends `stream` to the next device open it makes.
void BeginStreamHandOff(CKStream* stream);
// Forgets a hand-off the device did not take.
void EndStreamHandOff();
// The stream a device record is bound to (null for a free or foreign record).
CKStream* GetDeviceRecordStream(GfxFileSystem* device, std::int32_t index);
