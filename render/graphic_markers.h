#pragma once
// The stand-in renderer's pointer markers (render/graphic_markers.cpp): a
// diamond at each player's pointer position, as the game manager answers it,
// drawn through 2D immediate mode over the frame; none for a player without
// a position ((-1, -1)). Main thread only, between the camera's begin and end.

struct GfxCamera;

void GraphicPointerMarkersDraw(GfxCamera* camera);
