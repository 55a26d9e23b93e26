/*
 * Starts a scene through its virtual Start and ignores null.
 */
#include "camera/cinematic.h"

void CKSrvCinematic::StartScene(CKCinematicScene* scene) {
  if (scene) scene->Start();
}
