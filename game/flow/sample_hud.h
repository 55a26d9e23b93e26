#pragma once
// The sample's opening of the adventure HUD: the game manager updates a HUD panel each frame of
// play once the panel runs, and nothing in the game starts the adventure panels yet. At each sample
// hook update, every adventure panel (centre, left, right, the wave overlay and the two rhythm
// panels) of the game manager that has a ready clip and does not run yet is reset (it runs from then
// on), shown and entered, which starts its clip. Panels without a clip stay as they are.

void SampleOpenHud();
