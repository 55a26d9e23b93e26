#pragma once
// Game controllers over SDL for the SDL backend: hot-plug, the published pad states and the
// motor requests, all on the platform thread.

union SDL_Event;

namespace os::detail {

// After SDL video: opens the joystick, game-controller and haptic subsystems (false: no pads).
bool StartSdlPads();
void StopSdlPads();
// Device added and removed events; answers true when the event was a controller event.
bool HandleSdlPadEvent(const SDL_Event& event);
// Once a pump: publishes every open device's state and hands changed motor speeds to SDL.
void PumpSdlPads();

}  // namespace os::detail
