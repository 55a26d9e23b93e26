#pragma once
// The launcher's resources: the dialog template's pictures and the program icon, drawn by
// tools/launcherart at build time and embedded in the program.

#include "platform/gui/gui.h"

constexpr int kIdiMainIcon = 128;
constexpr int kIdbBackground = 131;
constexpr int kIdsWindowTitle = 132;
constexpr int kIdbCloseOut = 133;
constexpr int kIdbCloseOver = 134;
constexpr int kIdbClosePressed = 135;

// The program's resource module (its instance handle).
extern const gui::ResourceModule kLauncherResources;
