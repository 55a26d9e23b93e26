/*
 * Plays the part of a display device using only process memory. The driver table leads to Attach,
 * which reserves per-raster storage, and to GetDevice, whose block carries System; System answers
 * requests and hands out the table of standard functions. One State object is shared by all of
 * them and by the test controls at the end. Attach has to succeed before rasters are created,
 * since its offset locates their pixels and palette. Both System and the standard functions write
 * the trace first and then check for a refusal, so refused calls are traced as well.
 */
#include "gfx/core/standin_device.h"

#include <array>
#include <cstring>

#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"

namespace {

constexpr std::uint32_t kHintPixels = GfxMemoryHint(3, kGfxPluginDriverRaster);

// Per-raster storage, kept in the raster's driver extension.
struct RasterStorage {
  // Allocated by the first lock and kept until the raster is destroyed, unlike the raster's own
  // m_pPixels, which is set only while locked. The palette works the same way.
  std::uint8_t* m_pPixels;
  std::uint8_t* m_pPalette;
};

const GfxVideoMode kDefaultMode = {640, 480, 32, 0, 60, GfxRasterFormat888};

// The initialisers here are the defaults that GfxStandInDeviceReset restores by assigning a fresh
// State.
struct State {
  bool m_bTracing = false;
  std::vector<std::string> m_Trace;
  // Indexed by request number, so only requests 0 to 31 can be refused.
  std::array<bool, 32> m_RefusedRequests{};
  std::array<bool, kGfxStandardFunctionCount> m_RefusedStandard{};
  bool m_bRefuseAttach = false;
  bool m_bAnswerSubSystems = false;
  std::int32_t m_i32SubSystem = 0;
  std::vector<GfxVideoMode> m_Modes{kDefaultMode};
  std::int32_t m_i32CurrentMode = 0;
  bool m_bOpen = false;
  bool m_bStarted = false;
  GfxRaster* m_pContext = nullptr;
  std::int32_t m_i32LiveRasters = 0;
  std::int32_t m_i32FramesShown = 0;
  // Stays -1 until Attach registers the extension; StorageOf depends on it.
  std::int32_t m_i32StorageOffset = -1;
};

// Built on first use, so it does not depend on the order in which static objects of other sources
// are constructed.
State& S() {
  static State state;
  return state;
}

void Trace(const char* kind, std::int32_t number) {
  if (S().m_bTracing) S().m_Trace.push_back(std::string(kind) + " " + std::to_string(number));
}

RasterStorage* StorageOf(GfxRaster* raster) {
  return GfxPluginData<RasterStorage>(raster, S().m_i32StorageOffset);
}

// Starts both pointers at null, which is how the lock functions recognise a raster without
// storage.
void* StorageConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<RasterStorage>(object, offset) = RasterStorage{nullptr, nullptr};
  return object;
}

// Standard functions ------------------------------------------------------

std::int32_t Refused(std::int32_t index) {
  // Traces before looking up the flag, so each standard function must call this exactly once, at
  // its start.
  Trace("std", index);
  return S().m_RefusedStandard[static_cast<std::size_t>(index)];
}

std::int32_t RasterCreate(void* out, void*, std::int32_t createWord) {
  if (Refused(kGfxStdRasterCreate)) return 0;
  auto* raster = static_cast<GfxRaster*>(out);
  // Splits the create word. For example 0x8504 (mipmap, 8888, texture) gives type 4, flags 0 and
  // format byte 0x85.
  raster->m_u8Type = static_cast<std::uint8_t>(createWord & 0x7);
  raster->m_u8Flags = static_cast<std::uint8_t>(createWord & 0xF8);
  raster->m_u8Format = static_cast<std::uint8_t>((createWord >> 8) & 0xFF);
  // Zero sizes pass here, but a later lock refuses them because they need no bytes. The live count
  // rises only after this check, so a refused raster is not counted.
  if (raster->m_i32Width < 0 || raster->m_i32Height < 0 || raster->m_i32Depth < 0) return 0;
  ++S().m_i32LiveRasters;
  return 1;
}

std::int32_t RasterDestroy(void* out, void*, std::int32_t) {
  if (Refused(kGfxStdRasterDestroy)) return 0;
  auto* raster = static_cast<GfxRaster*>(out);
  RasterStorage* storage = StorageOf(raster);
  // The storage belongs to this device, so it is released here; the raster record itself is not.
  GfxFree(storage->m_pPixels);
  GfxFree(storage->m_pPalette);
  *storage = RasterStorage{nullptr, nullptr};
  --S().m_i32LiveRasters;
  return 1;
}

std::int32_t RasterLock(void* out, void* in, std::int32_t lockWord) {
  if (Refused(kGfxStdRasterLock)) return 0;
  auto* raster = static_cast<GfxRaster*>(in);
  // The flag 0x80 lies within the 0xF8 mask used at creation, so it can be tested directly in the
  // flags byte. Such a raster never gets storage here.
  if (raster->m_u8Flags & GfxRasterDontAllocate) return 0;
  RasterStorage* storage = StorageOf(raster);
  // Widened to 64 bits so that width times depth cannot wrap. A 640x480 raster of 32 bits gets a
  // stride of 2560 and 1228800 bytes.
  const std::int64_t stride = static_cast<std::int64_t>(raster->m_i32Width) * raster->m_i32Depth / 8;
  const std::int64_t bytes = stride * raster->m_i32Height;
  if (bytes <= 0 || bytes > INT32_MAX) return 0;
  // Later locks reuse the block, so what was written under one lock is still there under the next.
  if (storage->m_pPixels == nullptr) {
    storage->m_pPixels = static_cast<std::uint8_t*>(GfxCalloc(1, static_cast<std::size_t>(bytes), kHintPixels));
    if (storage->m_pPixels == nullptr) return 0;
  }
  raster->m_pPixels = storage->m_pPixels;
  raster->m_i32Stride = static_cast<std::int32_t>(stride);
  // Only the low byte holds the lock mode. The bits above it are ignored, and there is one pixel
  // block per raster, which agrees with the single level that RasterMipLevels reports.
  const std::int32_t mode = lockWord & 0xFF;
  if (mode & kGfxRasterLockRead) raster->m_u8PrivateFlags |= kGfxRasterPrivateLockedRead;
  if (mode & kGfxRasterLockWrite) raster->m_u8PrivateFlags |= kGfxRasterPrivateLockedWrite;
  *static_cast<std::uint8_t**>(out) = raster->m_pPixels;
  return 1;
}

std::int32_t RasterUnlock(void* out, void*, std::int32_t) {
  if (Refused(kGfxStdRasterUnlock)) return 0;
  auto* raster = static_cast<GfxRaster*>(out);
  // Takes away the view only. The storage keeps the pixels for the next lock.
  raster->m_pPixels = nullptr;
  raster->m_i32Stride = 0;
  raster->m_u8PrivateFlags &= static_cast<std::uint8_t>(~(kGfxRasterPrivateLockedRead | kGfxRasterPrivateLockedWrite));
  return 1;
}

std::int32_t RasterLockPalette(void* out, void* in, std::int32_t lockMode) {
  if (Refused(kGfxStdRasterLockPalette)) return 0;
  auto* raster = static_cast<GfxRaster*>(in);
  // The format byte is the create word shifted down by 8, so it is shifted back to compare with
  // the constant: 0x20 becomes 0x2000. A raster with only the Pal4 flag (0x4000) is refused.
  if (((raster->m_u8Format << 8) & GfxRasterFormatPal8) == 0) return 0;
  RasterStorage* storage = StorageOf(raster);
  if (storage->m_pPalette == nullptr) {
    // 256 entries of 4 bytes, 1024 bytes in all, whatever the raster's size.
    storage->m_pPalette = static_cast<std::uint8_t*>(GfxCalloc(256, 4, kHintPixels));
    if (storage->m_pPalette == nullptr) return 0;
  }
  raster->m_pPalette = storage->m_pPalette;
  raster->m_u8PrivateFlags |= kGfxRasterPrivatePaletteLocked;
  if (lockMode & kGfxRasterLockWrite) raster->m_u8PrivateFlags |= kGfxRasterPrivatePaletteLockedWrite;
  *static_cast<std::uint8_t**>(out) = raster->m_pPalette;
  return 1;
}

std::int32_t RasterUnlockPalette(void* out, void*, std::int32_t) {
  if (Refused(kGfxStdRasterUnlockPalette)) return 0;
  static_cast<GfxRaster*>(out)->m_pPalette = nullptr;
  return 1;
}

std::int32_t RasterMipLevels(void* out, void*, std::int32_t) {
  if (Refused(kGfxStdRasterGetMipLevels)) return 0;
  *static_cast<std::int32_t*>(out) = 1;
  return 1;
}

std::int32_t SetContext(void* out, void*, std::int32_t) {
  if (Refused(kGfxStdSetRasterContext)) return 0;
  S().m_pContext = static_cast<GfxRaster*>(out);
  return 1;
}

std::int32_t ShowRaster(void*, void*, std::int32_t) {
  if (Refused(kGfxStdRasterShowRaster)) return 0;
  ++S().m_i32FramesShown;
  return 1;
}

// Has nothing to draw: it answers 1 unless told to refuse, and leaves a trace entry. The camera
// functions below do the same.
std::int32_t RenderScaled(void*, void*, std::int32_t) { return !Refused(kGfxStdRasterRenderScaled); }

std::int32_t CameraBeginUpdate(void*, void*, std::int32_t) { return !Refused(kGfxStdCameraBeginUpdate); }
std::int32_t CameraEndUpdate(void*, void*, std::int32_t) { return !Refused(kGfxStdCameraEndUpdate); }
std::int32_t CameraClear(void*, void*, std::int32_t) { return !Refused(kGfxStdCameraClear); }

std::int32_t TextureSetRaster(void* out, void* in, std::int32_t) {
  if (Refused(kGfxStdTextureSetRaster)) return 0;
  // Stores the pointer only. The raster the texture held before is neither destroyed nor unlocked
  // here.
  static_cast<GfxTexture*>(out)->m_pRaster = static_cast<GfxRaster*>(in);
  return 1;
}

// Fills the table slots this device does not implement, so that calling one reports failure
// instead of jumping through an unset pointer.
std::int32_t Failing(void*, void*, std::int32_t) { return 0; }

// Device requests ---------------------------------------------------------

GfxDevice g_device;

std::int32_t System(std::int32_t request, void* out, void* in, std::int32_t value) {
  State& s = S();
  Trace("request", request);
  // The range test comes first because the number is used as an array index. Numbers outside it go
  // on to the switch and its default.
  if (request >= 0 && request < static_cast<std::int32_t>(s.m_RefusedRequests.size()) &&
      s.m_RefusedRequests[static_cast<std::size_t>(request)])
    return 0;
  const auto modeCount = static_cast<std::int32_t>(s.m_Modes.size());
  switch (request) {
    case kGfxDeviceOpen:
      // Opening needs a non-null input pointer, which is tested but not read.
      if (in == nullptr) return 0;
      s.m_bOpen = true;
      return 1;
    case kGfxDeviceClose:
      s.m_bOpen = false;
      return 1;
    case kGfxDeviceStart:
      // Start is accepted only after open. Stop and close have no such condition and always
      // succeed unless refused.
      if (!s.m_bOpen) return 0;
      s.m_bStarted = true;
      return 1;
    case kGfxDeviceStop:
      s.m_bStarted = false;
      return 1;
    // Answers a copy of the block, so later changes to g_device do not reach the caller's.
    case kGfxDeviceGetBlock:
      *static_cast<GfxDevice*>(out) = g_device;
      return 1;
    case kGfxDeviceNumVideoModes:
      *static_cast<std::int32_t*>(out) = modeCount;
      return 1;
    case kGfxDeviceVideoModeInfo:
      if (value < 0 || value >= modeCount) return 0;
      *static_cast<GfxVideoMode*>(out) = s.m_Modes[static_cast<std::size_t>(value)];
      return 1;
    case kGfxDeviceSetVideoMode:
      // The mode can change only while the device is stopped, and the index must lie in 0 to
      // modeCount - 1.
      if (s.m_bStarted || value < 0 || value >= modeCount) return 0;
      s.m_i32CurrentMode = value;
      return 1;
    case kGfxDeviceCurrentVideoMode:
      *static_cast<std::int32_t*>(out) = s.m_i32CurrentMode;
      return 1;
    case kGfxDeviceStandardFunctions: {
      auto* table = static_cast<GfxStandardFunction*>(out);
      // Each slot gets Failing first; the real functions then replace the ones this device
      // supports.
      for (std::int32_t i = 0; i < value; ++i) table[i] = Failing;
      // A shorter table keeps Failing throughout, because the stores below could run past its end.
      // The request still counts as answered.
      if (value < kGfxStandardFunctionCount) return 1;
      table[kGfxStdRasterCreate] = RasterCreate;
      table[kGfxStdRasterDestroy] = RasterDestroy;
      table[kGfxStdSetRasterContext] = SetContext;
      table[kGfxStdRasterLock] = RasterLock;
      table[kGfxStdRasterUnlock] = RasterUnlock;
      table[kGfxStdRasterRenderScaled] = RenderScaled;
      table[kGfxStdRasterShowRaster] = ShowRaster;
      table[kGfxStdRasterLockPalette] = RasterLockPalette;
      table[kGfxStdRasterUnlockPalette] = RasterUnlockPalette;
      table[kGfxStdRasterGetMipLevels] = RasterMipLevels;
      table[kGfxStdTextureSetRaster] = TextureSetRaster;
      table[kGfxStdCameraBeginUpdate] = CameraBeginUpdate;
      table[kGfxStdCameraEndUpdate] = CameraEndUpdate;
      table[kGfxStdCameraClear] = CameraClear;
      return 1;
    }
    case kGfxDeviceTextureMemory:
      *static_cast<std::int32_t*>(out) = 64 * 1024 * 1024;
      return 1;
    case kGfxDeviceNumSubSystems:
      // Sub-system requests fail by default, just like an unknown request, until
      // GfxStandInDeviceAnswerSubSystems turns them on. Then indexes 0 and 1 are valid.
      if (!s.m_bAnswerSubSystems) return 0;
      *static_cast<std::int32_t*>(out) = 2;
      return 1;
    case kGfxDeviceSubSystemInfo:
      if (!s.m_bAnswerSubSystems || value < 0 || value > 1) return 0;
      GfxEngineGetStringFunctions()->m_pfnCopy(static_cast<GfxSubSystemInfo*>(out)->m_szName,
                                               sizeof(GfxSubSystemInfo::m_szName),
                                               value == 0 ? "Stand-in adapter 0" : "Stand-in adapter 1");
      return 1;
    case kGfxDeviceCurrentSubSystem:
      if (!s.m_bAnswerSubSystems) return 0;
      *static_cast<std::int32_t*>(out) = s.m_i32SubSystem;
      return 1;
    case kGfxDeviceSetSubSystem:
      if (!s.m_bAnswerSubSystems || value < 0 || value > 1) return 0;
      s.m_i32SubSystem = value;
      return 1;
    case kGfxDeviceFinishStart:
      return 1;
    case kGfxDeviceId:
      *static_cast<std::uint16_t*>(out) = 2;
      return 1;
    // Unknown requests fail quietly, but they are already in the trace by now.
    default:
      return 0;
  }
}

GfxDevice* GetDevice() {
  // Rebuilt on each call, so changes made to the block in an earlier session are lost. The address
  // stays the same, so older pointers see the new values.
  g_device = GfxDevice{};
  g_device.m_fGamma = 1.0f;
  g_device.m_pfnSystem = System;
  g_device.m_fZBufferNear = 0.0f;
  g_device.m_fZBufferFar = 1.0f;
  return &g_device;
}

std::int32_t Attach() {
  State& s = S();
  Trace("attach", 0);
  if (s.m_bRefuseAttach) return 0;
  // Reserves room for RasterStorage behind each raster record. No destructor is registered, so
  // pixels and palette are freed only by the RasterDestroy standard function.
  s.m_i32StorageOffset = GfxRasterRegisterPlugin(static_cast<std::int32_t>(sizeof(RasterStorage)),
                                                 kGfxPluginDriverRaster, StorageConstruct, nullptr, nullptr);
  return s.m_i32StorageOffset >= 0 ? 1 : 0;
}

const GfxDeviceDriver kDriver = {Attach, GetDevice, nullptr};

}  // namespace

const GfxDeviceDriver* GfxStandInDeviceDriver() { return &kDriver; }

void GfxStandInDeviceReset() {
  State& s = S();
  // The offset survives the reset because the registered extension does too; with -1, StorageOf
  // would compute a wrong address. Call this with no rasters alive: the live count restarts at 0,
  // so destroying an older raster afterwards would take it to -1.
  const std::int32_t offset = s.m_i32StorageOffset;
  s = State{};
  s.m_i32StorageOffset = offset;
}

void GfxStandInDeviceSetTracing(bool on) { S().m_bTracing = on; }
void GfxStandInDeviceTraceEvent(const std::string& event) {
  if (S().m_bTracing) S().m_Trace.push_back(event);
}
// Answers the live list, not a copy: it grows with later events and empties on reset or clear.
const std::vector<std::string>& GfxStandInDeviceTrace() { return S().m_Trace; }
void GfxStandInDeviceClearTrace() { S().m_Trace.clear(); }

// The refusal holds until it is switched off or the device is reset. Numbers outside the array are
// ignored.
void GfxStandInDeviceRefuseRequest(std::int32_t request, bool refuse) {
  if (request >= 0 && request < static_cast<std::int32_t>(S().m_RefusedRequests.size()))
    S().m_RefusedRequests[static_cast<std::size_t>(request)] = refuse;
}

void GfxStandInDeviceRefuseStandardFunction(std::int32_t index, bool refuse) {
  if (index >= 0 && index < kGfxStandardFunctionCount) S().m_RefusedStandard[static_cast<std::size_t>(index)] = refuse;
}

void GfxStandInDeviceRefuseAttach(bool refuse) { S().m_bRefuseAttach = refuse; }
void GfxStandInDeviceAnswerSubSystems(bool answer) { S().m_bAnswerSubSystems = answer; }

void GfxStandInDeviceSetVideoModes(const GfxVideoMode* modes, std::int32_t count) {
  // Copies the modes, so the caller's array may go away. A count of 0 or less leaves an empty
  // list, and then no mode index is valid.
  S().m_Modes.assign(modes, modes + (count > 0 ? count : 0));
  // The old index may not exist in the new list, for example 2 after a switch from three modes to
  // one.
  S().m_i32CurrentMode = 0;
}

// Successful creates minus successful destroys, so a refused destroy leaves its raster counted.
std::int32_t GfxStandInDeviceLiveRasters() { return S().m_i32LiveRasters; }
std::int32_t GfxStandInDeviceFramesShown() { return S().m_i32FramesShown; }
