#include "fx/particles_cpnt.h"

void CKParticlesCpnt::CaptureDefaults() {}

void CKParticlesCpnt::Advance(float frameLength) { (void)frameLength; }

void CKParticlesCpnt::DropQueued() {}
