#pragma once
// The registered classes of the mechanism layer.
void RegisterMechanismClasses();
