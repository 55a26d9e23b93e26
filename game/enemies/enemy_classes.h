#pragma once
// The classes of the enemies-and-projectiles layer built so far.
void RegisterEnemyClasses();
