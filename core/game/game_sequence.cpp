/*
 * Reads the level ref and the sequence ref in separate load passes and copies the done bit into
 * the sequence's flags.
 */
#include "core/game/game_sequence.h"

#include "audio/sekens.h"
#include "core/game/game_level.h"
#include "core/io/stream.h"

std::int32_t CKGameSekens::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  if (result != 1) return result;
  if (mode == kModeOwnBlock) {
    stream->ReadObjectRef(&m_pLevel);
  } else if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pSequence);
  }
  return result;
}

bool CKGameSekens::IsReady() { return m_pLevel && m_pLevel->IsReady(); }

void CKGameSekens::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  // The level pointer is kept; sequence and done bit start afresh, so ApplyState returns early
  // until a sequence is set.
  m_pSequence = nullptr;
  SetDone(false);
}

void CKGameSekens::ApplyState() {
  if (!m_pSequence) return;
  if (IsDone()) {
    m_pSequence->m_u32Flags |= CKSekens::kFlagSeen;
  } else {
    m_pSequence->m_u32Flags &= ~CKSekens::kFlagSeen;
  }
}
