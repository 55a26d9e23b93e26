/*
 * Registers the scene, scene data, door, logic node and service classes under their names, then
 * calls two more registration functions for the blocs; a class must be added to one of these lists
 * to be registered along with the rest.
 */
#include "camera/cinematic/cinematic_classes.h"

#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/control_blocs.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/media_blocs.h"
#include "core/objects/class_registry.h"

void RegisterCinematicClasses() {
  RegisterClass<CKCinematicScene>(1, "CKCinematicScene");
  RegisterClass<CKCinematicSceneData>(1, "CKCinematicSceneData");
  RegisterClass<CKStartDoor>(1, "CKStartDoor");
  RegisterClass<CKEndDoor>(1, "CKEndDoor");
  RegisterClass<CKLogicalAnd>(1, "CKLogicalAnd");
  RegisterClass<CKLogicalOr>(1, "CKLogicalOr");
  RegisterClass<CKSrvCinematic>(1, "CKSrvCinematic");
  RegisterCameraMediaBlocs();
  RegisterMovementAndControlBlocs();
}
