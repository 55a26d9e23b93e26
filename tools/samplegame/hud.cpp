#include "tools/samplegame/hud.h"

namespace sample {

void SetSampleHudValues(kwn::GameManagerLevelRecord& manager) {
  // Record order: money-bonus time, money show time, combo time, combo drain; stack show time,
  // HUD show time, marker height, panel element speed, gauge fast limit, base, step; fast rate,
  // rate, hit gain, low mark, second gauge base, step; second gauge low mark.
  manager.m_HudFloats = {10.0f, 1.5f, 1.2f, 0.5f, 2.0f, 3.0f, 1.0f, 4.0f, 20.0f,
                         40.0f, 10.0f, 30.0f, 8.0f,  2.0f, 10.0f, 3.0f, 1.0f, 1.0f};
  // Stack maximum, progress maximum, second progress maximum.
  manager.m_HudBytes = {5, 6, 4};
}

}  // namespace sample
