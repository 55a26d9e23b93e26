/*
 * Passes a placement, a position or an attach target on to effect data of the particles kind and
 * quietly does nothing for null data or other kinds, so a caller need not test the kind first.
 */
#include "game/mechanisms/hazard_fx.h"

#include "fx/particles_effect.h"

namespace hazard_fx {

namespace {
// Null data and data of another kind both come back as null, one test for the setters.
CKParticlesEffectFxData* HazardParticlesData(CKFxData* data) {
  return data && data->IsKindOf(CKParticlesEffectFxData::kTypeId) ? static_cast<CKParticlesEffectFxData*>(data)
                                                                   : nullptr;
}
}  // namespace

void SetFxPlacement(CKFxData* data, const CKMatrix& placement) {
  if (CKParticlesEffectFxData* particles = HazardParticlesData(data)) particles->SetPlacement(placement);
}

void SetFxPosition(CKFxData* data, const CKVector3& position) {
  if (CKParticlesEffectFxData* particles = HazardParticlesData(data)) particles->SetPlacementPosition(position);
}

void AttachFxTo(CKFxData* data, CKObject* target) {
  CKParticlesEffectFxData* particles = HazardParticlesData(data);
  if (particles == nullptr) return;
  particles->AddOptions(kParticlesFxAttach);
  particles->SetTarget(target);
}

}  // namespace hazard_fx
