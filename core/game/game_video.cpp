/*
 * Reads a game video's references and index, and lets its level decide whether it is ready.
 */
#include "core/game/game_video.h"

#include "core/game/game_level.h"
#include "core/io/stream.h"
#include "platform/os/log.h"
#include "render/video.h"

std::int32_t CKGameVideo::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  if (result != 1 || mode != kModeOwnBlock) return result;
  stream->ReadObjectRef(&m_pVideo);
  stream->ReadObjectRef(&m_pLevel);
  if (!stream->ReadValue(&m_i32VideoIndex)) {
    PC_LOG(Warn, "gamestructure", "game video: own block cut off at offset %d", stream->Tell());
    // Both references may already be set when the index fails to read.
    m_i32VideoIndex = -1;
    return 0;
  }
  return 1;
}

bool CKGameVideo::IsReady() { return m_pLevel && m_pLevel->IsReady(); }

void CKGameVideo::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  // m_pLevel is kept, so IsReady still asks the level afterwards.
  m_pVideo = nullptr;
  m_i32VideoIndex = -1;
  SetDone(false);
}
