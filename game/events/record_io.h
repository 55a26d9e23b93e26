#pragma once
// The two directions of an event hook's record, for the field lists the events write once as a
// template over `Io`: RecordReader reads each field (a reference to an object of another class
// than the field's is dropped, logged with the event's name), RecordWriter writes the same fields
// back (the event lists write nothing). Both answer false as soon as the stream refuses a field.

#include <cstddef>
#include <cstdint>

#include "core/io/stream.h"
#include "core/math/math.h"
#include "input_logic/event_list.h"
#include "platform/os/log.h"

namespace events {

struct RecordReader {
  CKStream* m_pStream;
  const char* m_szEvent;  // the log's name and the event named in its lines
  static constexpr bool kReading = true;

  template <class T>
  bool Value(T& value) {
    return m_pStream->ReadValue(&value);
  }
  bool Vec(CKVector3& v) { return Value(v.x) && Value(v.y) && Value(v.z); }
  template <class T>
  bool Ref(T*& field) {
    CKBase* object = nullptr;
    if (m_pStream->ReadObjectRef(&object) < 4) return false;
    field = object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
    if (object != nullptr && field == nullptr)
      PC_LOG(Warn, "events", "%s: a reference of type %u where %u is wanted is dropped", m_szEvent,
             static_cast<unsigned>(object->GetTypeId()), static_cast<unsigned>(T::kTypeId));
    return true;
  }
  bool Ref(CKBase*& field) { return m_pStream->ReadObjectRef(&field) >= 4; }
  // A count of elements of `elementSize` bytes each, refused when they cannot fit in the record.
  bool Count(std::uint32_t& count, std::size_t elementSize) { return m_pStream->ReadCount(&count, elementSize); }
  bool Lists(CKEventList* lists, std::uint32_t count, std::uint32_t mode = 0) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (lists[i].Load(m_pStream, mode) != 1) return false;
    return true;
  }
};

struct RecordWriter {
  CKStream* m_pStream;
  const char* m_szEvent;
  static constexpr bool kReading = false;

  template <class T>
  bool Value(T& value) {
    return m_pStream->WriteValue(value);
  }
  bool Vec(CKVector3& v) { return Value(v.x) && Value(v.y) && Value(v.z); }
  template <class T>
  bool Ref(T*& field) {
    return m_pStream->WriteObjectRef(reinterpret_cast<const CKBase*>(field)) >= 4;
  }
  bool Count(std::uint32_t& count, std::size_t) { return m_pStream->WriteValue(count); }
  bool Lists(CKEventList*, std::uint32_t, std::uint32_t = 0) { return true; }
};

}  // namespace events
