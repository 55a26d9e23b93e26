/*
 * Gives game elements their default behaviour: most calls simply answer 1, while Load reads the
 * bound object that IsReady later asks.
 */
#include "core/game/game_element.h"

#include "core/io/stream.h"

std::int32_t CKGameElement::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)messageId;
  (void)payload;
  return 1;
}

std::int32_t CKGameElement::Reset(std::uint32_t mode) {
  (void)mode;
  return 1;
}

std::int32_t CKGameElement::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKGameElement::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  if (result == 0 || mode != kModeOwnBlock) return result;
  // Fewer than 4 bytes means the stream ended inside the reference. Success does not promise a
  // bound object, which is why IsReady tests for null.
  return stream->ReadObjectRef(&m_pBoundObject) >= 4 ? 1 : 0;
}

std::int32_t CKGameElement::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}

bool CKGameElement::IsReady() { return m_pBoundObject && m_pBoundObject->IsReady(); }
