/*
 * Adds no data to the identified object: Load reduces the base's answer to 0 or 1, and Save writes
 * nothing.
 */
#include "core/game/loc_text_base.h"

std::int32_t CKLocTextBase::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKLocTextBase::Load(CKStream* stream, std::uint32_t mode) {
  return CKIdentifiedObject::Load(stream, mode) == 0 ? 0 : 1;
}

std::int32_t CKLocTextBase::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}
