#pragma once
// The particle emitter component: a particle node's emission defaults and
// its queued or multi-point bursts, advanced by the effect service.
// The service calls only the three operations below.

#include <cstdint>

#include "core/objects/updatable.h"

class CKParticlesCpnt : public CKComponent {
  K_CLASS(CKParticlesCpnt, CKComponent, kFamilyComponent, 25)
 public:
  // Play start: keeps the particle node's emission fields as the defaults.
  void CaptureDefaults();
  // One frame of `frameLength` seconds: the most recent queued burst, if any.
  void Advance(float frameLength);
  // Forgets every queued burst.
  void DropQueued();
};
