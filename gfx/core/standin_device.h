#pragma once
// Stand-in display device: answers the engine's device requests and standard
// functions without any display, so that the engine can init, open, start,
// run frames, stop, close and term before the Direct3D 9 device system is
// built. It is the engine's default driver (GfxEngineSetDeviceDriver(null)).
//
// It keeps rasters in plain memory, offers a configurable list of video modes
// (default: one windowed 640x480 32-bit mode) and, for tests, records the
// requests and standard functions it receives and can be told to refuse
// chosen ones. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

struct GfxDeviceDriver;
struct GfxVideoMode;

const GfxDeviceDriver* GfxStandInDeviceDriver();

// Back to defaults: no refusals, default modes, empty trace, tracing off.
void GfxStandInDeviceReset();
// While on, each request is traced as "request N" and each standard function
// as "std N"; GfxStandInDeviceTraceEvent adds the caller's own events.
void GfxStandInDeviceSetTracing(bool on);
void GfxStandInDeviceTraceEvent(const std::string& event);
const std::vector<std::string>& GfxStandInDeviceTrace();
void GfxStandInDeviceClearTrace();

void GfxStandInDeviceRefuseRequest(std::int32_t request, bool refuse);
void GfxStandInDeviceRefuseStandardFunction(std::int32_t index, bool refuse);
void GfxStandInDeviceRefuseAttach(bool refuse);
// Answer requests 13-16 (sub-systems) itself: two sub-systems.
void GfxStandInDeviceAnswerSubSystems(bool answer);
void GfxStandInDeviceSetVideoModes(const GfxVideoMode* modes, std::int32_t count);

// Counters for tests.
std::int32_t GfxStandInDeviceLiveRasters();
std::int32_t GfxStandInDeviceFramesShown();
