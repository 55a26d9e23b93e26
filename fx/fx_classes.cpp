/*
 * Hands the effect classes to the class registry in one pass: the service and its particles
 * accessor, the two particle components, then a data class and a node class for each effect kind.
 * The data class holds the parameters read from the level, and its GetNodeType names the node
 * class that plays them, so the two halves of a kind belong together here. The includes bring in
 * the full class definitions that the template calls need.
 */
#include "fx/fx_classes.h"

#include "core/objects/class_registry.h"
#include "fx/counter_gauge.h"
#include "fx/explosion.h"
#include "fx/fire_ball.h"
#include "fx/hedge_hop_trail.h"
#include "fx/fx_service.h"
#include "fx/particles_cpnt.h"
#include "fx/particles_effect.h"
#include "fx/particles_sequencer.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "fx/trail_shock_wave.h"
#include "fx/electric_arc.h"
#include "fx/lightning_object.h"
#include "fx/quad.h"
#include "fx/target_cursor.h"
#include "fx/water.h"
#include "fx/input_icon.h"
#include "fx/filter.h"
#include "fx/flash.h"
#include "fx/hdr.h"
#include "fx/screen_passes.h"
#include "fx/time_scaling.h"

// A new kind needs both of its classes here as well as its row in kFxKinds, where the ids must
// equal those in the classes' K_CLASS lines. Each string spells the class name by hand, so
// renaming a class means changing it in both places.
void RegisterFxClasses() {
  RegisterClass<CKSrvFx>(1, "CKSrvFx");
  RegisterClass<CKSrvFxParticlesAccessor>(1, "CKSrvFxParticlesAccessor");
  RegisterClass<CKParticlesCpnt>(1, "CKParticlesCpnt");
  RegisterClass<CKParticlesSequencerCpnt>(1, "CKParticlesSequencerCpnt");
  RegisterClass<CKParticlesEffectFxData>(1, "CKParticlesEffectFxData");
  RegisterClass<CKParticlesEffectNodeFx>(1, "CKParticlesEffectNodeFx");
  RegisterClass<CKShockWaveFxData>(1, "CKShockWaveFxData");
  RegisterClass<CKShockWaveNodeFx>(1, "CKShockWaveNodeFx");
  RegisterClass<CKTrailShockWaveFxData>(1, "CKTrailShockWaveFxData");
  RegisterClass<CKTrailShockWaveNodeFx>(1, "CKTrailShockWaveNodeFx");
  RegisterClass<CKHedgeHopTrailFxData>(1, "CKHedgeHopTrailFxData");
  RegisterClass<CKHedgeHopTrailNodeFx>(1, "CKHedgeHopTrailNodeFx");
  RegisterClass<CKSparkFxData>(1, "CKSparkFxData");
  RegisterClass<CKSparkNodeFx>(1, "CKSparkNodeFx");
  // CKSpark has no data or node partner of its own; the spark kind's pair is the two lines above.
  RegisterClass<CKSpark>(1, "CKSpark");
  RegisterClass<CKExplosionFxData>(1, "CKExplosionFxData");
  RegisterClass<CKExplosionNodeFx>(1, "CKExplosionNodeFx");
  RegisterClass<CKFireBallFxData>(1, "CKFireBallFxData");
  RegisterClass<CKFireBallNodeFx>(1, "CKFireBallNodeFx");
  RegisterClass<CKCounterFxData>(1, "CKCounterFxData");
  RegisterClass<CKCounterNodeFx>(1, "CKCounterNodeFx");
  RegisterClass<CKElectricArcFxData>(1, "CKElectricArcFxData");
  RegisterClass<CKElectricArcNodeFx>(1, "CKElectricArcNodeFx");
  RegisterClass<CKQuadFxData>(1, "CKQuadFxData");
  RegisterClass<CKQuadNodeFx>(1, "CKQuadNodeFx");
  // Effect data the level names (the hero sequence's rise effects).
  RegisterClass<CKLightningObjectFxData>(1, "CKLightningObjectFxData");
  RegisterClass<CKLightningObjectNodeFx>(1, "CKLightningObjectNodeFx");
  // Input icons.
  RegisterClass<CKInputIconFxData>(1, "CKInputIconFxData");
  RegisterClass<CKInputIconNodeFx>(1, "CKInputIconNodeFx");
  // Target cursors.
  RegisterClass<CKTargetCursorFxData>(1, "CKTargetCursorFxData");
  RegisterClass<CKTargetCursorNodeFx>(1, "CKTargetCursorNodeFx");
  // Water splashes and waves.
  RegisterClass<CKWaterWaveFxData>(1, "CKWaterWaveFxData");
  RegisterClass<CKWaterWaveNodeFx>(1, "CKWaterWaveNodeFx");
  RegisterClass<CKWaterSplashFxData>(1, "CKWaterSplashFxData");
  RegisterClass<CKWaterSplashNodeFx>(1, "CKWaterSplashNodeFx");
  // Screen effects.
  RegisterClass<CKBlurFxData>(1, "CKBlurFxData");
  RegisterClass<CKBlurNodeFx>(1, "CKBlurNodeFx");
  // The hdr and time scaling rows of kFxKinds are the ones marked standalone. For data that
  // answers IsStandalone, CKSrvFx::RequestFx looks in the standalone list by type id and ignores
  // the event key.
  RegisterClass<CKHDRFxData>(1, "CKHDRFxData");
  RegisterClass<CKHDRNodeFx>(1, "CKHDRNodeFx");
  // The flash row of kFxKinds reads 92 and 87: 92 is the id in this class's K_CLASS line and 87
  // the id in that of CKFlashNode2dFx.
  RegisterClass<CKFlashFxData>(1, "CKFlashFxData");
  RegisterClass<CKFlashNode2dFx>(1, "CKFlashNode2dFx");
  RegisterClass<CKFilterFxData>(1, "CKFilterFxData");
  RegisterClass<CKFilterNode2dFx>(1, "CKFilterNode2dFx");
  RegisterClass<CKTimeScalingFxData>(1, "CKTimeScalingFxData");
  RegisterClass<CKTimeScalingNodeFx>(1, "CKTimeScalingNodeFx");
  RegisterClass<CKLensFlareFxData>(1, "CKLensFlareFxData");
  RegisterClass<CKLensFlareNodeFx>(1, "CKLensFlareNodeFx");
  RegisterClass<CKDistortionFxData>(1, "CKDistortionFxData");
  RegisterClass<CKDistortionNodeFx>(1, "CKDistortionNodeFx");
}
