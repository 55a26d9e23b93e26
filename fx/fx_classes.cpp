#include "fx/fx_classes.h"

#include "core/objects/class_registry.h"
#include "fx/fx_service.h"
#include "fx/particles_cpnt.h"
#include "fx/particles_effect.h"
#include "fx/fx_standins.h"
#include "fx/input_icon.h"

void RegisterFxClasses() {
  RegisterClass<CKSrvFx>(1, "CKSrvFx");
  RegisterClass<CKSrvFxParticlesAccessor>(1, "CKSrvFxParticlesAccessor");
  RegisterClass<CKParticlesCpnt>(1, "CKParticlesCpnt");
  RegisterClass<CKParticlesEffectFxData>(1, "CKParticlesEffectFxData");
  RegisterClass<CKParticlesEffectNodeFx>(1, "CKParticlesEffectNodeFx");
  // Effect data the level names (the hero sequence's rise effects).
  RegisterClass<CKLightningObjectFxData>(1, "CKLightningObjectFxData");
  // Input icons.
  RegisterClass<CKInputIconFxData>(1, "CKInputIconFxData");
  RegisterClass<CKInputIconNodeFx>(1, "CKInputIconNodeFx");
  // Explosions the events start at a point (the hammer's landings).
  RegisterClass<CKExplosionFxData>(1, "CKExplosionFxData");
  RegisterClass<CKExplosionNodeFx>(1, "CKExplosionNodeFx");
}
