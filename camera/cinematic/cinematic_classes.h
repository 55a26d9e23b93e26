#pragma once
// Registers the cinematic scenes, their actors, the doors and the service.

void RegisterCinematicClasses();
