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

// Tests (no hardware): SDL virtual joysticks. A game controller gets SDL's standard gamepad
// layout (6 axes, 15 buttons) and reads as XInput-class; a plain one has axes, hats and
// buttons as given. Answers SDL's device index, -1 on failure. The pump polls SDL's events and
// handles the pad events only.
int AttachVirtualPadForTest(bool gameController, int axes, int buttons, int hats, unsigned vendor, unsigned product);
bool DetachVirtualPadForTest(int deviceIndex);
// Sets a virtual device's axis, button or hat by SDL's joystick numbering.
void SetVirtualPadForTest(int deviceIndex, char kind, int number, int value);
void PumpSdlPadsForTest();

}  // namespace os::detail
