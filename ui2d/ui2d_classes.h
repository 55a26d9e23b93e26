#pragma once
// Registers the 2D interface classes (objects, scenes, the 2D and menu managers).
void RegisterUi2dClasses();
