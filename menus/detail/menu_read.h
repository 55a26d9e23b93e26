#pragma once
// Reading helpers the screens' and widgets' records share, and the menus' log name.

#include "core/io/stream.h"

inline constexpr const char* kMenuLog = "menu";

// One object reference; false when the stream holds fewer than four bytes.
inline bool MenuReadRef(CKStream* stream, CKBase** field) {
  if (stream->GetRemaining() < 4) return false;
  stream->ReadObjectRef(field);
  return true;
}

// One object reference kept only when the object is a T.
template <class T>
bool MenuReadTyped(CKStream* stream, T** field) {
  CKBase* object = nullptr;
  if (!MenuReadRef(stream, &object)) return false;
  *field = object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
  return true;
}
