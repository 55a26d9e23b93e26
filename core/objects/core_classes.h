#pragma once
// Registers the classes the engine core defines.
void RegisterCoreClasses();
