#pragma once
// Reads shared by the localisation classes.

#include "core/io/stream.h"

// One object reference of kind T into *field; false when the stream ends inside it.
template <class T>
bool ReadLocRef(CKStream* stream, T** field) {
  KwnObjectRef raw = kKwnNullRef;
  const std::int32_t bytes = stream->ReadObjectRef(field, &raw);
  return bytes == (raw == kKwnExternalRef ? 20 : 4);
}
