#pragma once
// Registers the curves, the flagged path, the fog record and the cameras.

void RegisterCameraClasses();
