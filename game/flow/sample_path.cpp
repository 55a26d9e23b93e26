/*
 * Moves a marker along the level's flagged path and copies its placement to a drawn figure; a
 * separate function answers the path's flags with a log line and a sound. The place comes from the
 * total distance at the current game time, split into whole laps and a remainder, so it does not
 * drift with the frame rate. The last distance is one variable for the whole file, shared by all
 * callers.
 */
#include "game/flow/sample_path.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_manager.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/runtime/clock.h"
#include "game/flow/sample_hook.h"
#include "gfx/core/frame.h"
#include "input_logic/detail/logic_log.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"

namespace {

// The distance walked so far; a new lap first finishes the old one forward.
float g_fWalked = -1.0f;

}  // namespace

void SamplePathUpdate(CKClock* frame) {
  CKBase* pathObject = SampleLevelObject(kFamilyLogic, CKFlaggedPath::kClassId, 0);
  CKBase* markerObject = SampleLevelObject(kFamilySceneNode, CSGMovable::kClassId, kSamplePathMarker);
  if (!frame || !pathObject || !markerObject || !pathObject->IsKindOf(CKFlaggedPath::kTypeId) ||
      markerObject->GetTypeId() != CSGMovable::kTypeId)
    return;
  auto* path = static_cast<CKFlaggedPath*>(pathObject);
  const float length = path->GetCurve() ? path->GetCurve()->GetLength() : 0.0f;
  // Written as a negated test so that a NaN length is turned away as well as zero, by which the
  // lap would be divided.
  if (!(length > 0.0f)) return;
  const float walked = frame->GetGameTime() * kSamplePathSpeed;
  // With a length of 10 and a game time of 6 seconds, walked is 24, lap is 2 and the remainder is
  // 4.
  const float lap = std::floor(walked / length);
  CKVector3 position;
  if (g_fWalked < 0.0f || walked < g_fWalked) {
    // A new run or a restarted clock: the marker is placed, no flag fires.
    g_fWalked = walked;
    path->SetParameter(&position, walked - lap * length);
  }
  // Taken before g_fWalked is overwritten, or the change of lap would never be seen.
  const float previousLap = std::floor(g_fWalked / length);
  g_fWalked = walked;
  // From 19 to 21 on a length of 10, the lap goes from 1 to 2: the path advances to 10, is set
  // back to 0, then advances to 1. A jump over several laps still finishes only one.
  if (lap > previousLap) {
    path->AdvanceTo(length);
    path->SetParameter(0.0f);
  }
  path->AdvanceTo(&position, walked - lap * length);
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  SetMatrixPos(&matrix, &position);
  auto* marker = static_cast<CSGMovable*>(markerObject);
  marker->SetMatrix(&matrix);
  if (marker->GetFrame()) GfxFrameGetWorldMatrix(marker->GetFrame());
  // The marker's figure, drawn where the marker is.
  CKBase* figure = SampleLevelObject(kFamilySceneNode, CNode::kClassId, kSamplePathFigure);
  // The type must match exactly; a node of a derived type is left where it is.
  if (figure && figure->GetTypeId() == CNode::kTypeId) static_cast<CNode*>(figure)->SetMatrix(&matrix);
}

void SamplePathFlag(std::int32_t flag) {
  PC_LOG(Debug, kLogicLog, "path flag %d", flag);
  CKSoundManager* sound = GetSoundManager();
  CKSoundVoiceManager* voices = sound ? sound->GetVoiceManager() : nullptr;
  CKSound* blip = voices && voices->m_pAmbient ? voices->m_pAmbient->GetSound(2) : nullptr;
  if (blip) blip->Play(0.0f);
}
