#pragma once

// Registers the effect service, its accessor and every effect class built so far.
void RegisterFxClasses();
