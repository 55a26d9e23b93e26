#pragma once
// What the blocs share: reading their records, the frame's length and the
// actor's node.

#include <cstdint>

#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_scene.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace cinematic {

// Logs a bloc record cut short and answers 0 (the Load's failure).
inline std::int32_t RecordCut(CKStream* stream, const char* bloc) {
  PC_LOG(Warn, kCinematicLog, "%s bloc record cut off at offset %d", bloc, stream->Tell());
  return 0;
}

inline float FrameLength(const CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// The actor's hook's node, when it is a movable.
inline CSGMovable* ActorNode(const CKCinematicSceneData* actor) {
  CKObject* node = actor && actor->m_pHook ? actor->m_pHook->m_pNode : nullptr;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

inline CKVector3 NodePosition(const CSGMovable* node) {
  const CKMatrix* m = node->GetModellingMatrix();
  return m ? CKVector3(m->pos.x, m->pos.y, m->pos.z) : CKVector3(0.0f, 0.0f, 0.0f);
}

}  // namespace cinematic
