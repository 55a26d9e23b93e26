#pragma once
// The effect service's level record and the head of every effect data record,
// for the tests and the sample game: records of node lists by node type and
// event key, the particle emitter components and the standalone nodes.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// Mark the effect data records begin with (the loader skips it whatever it is).
constexpr std::uint32_t kFxDataMark = 0x02A4CA65u;

// The head of an effect data record: the mark and the event key.
inline KwnBytes& FxDataHead(KwnBytes& out, std::uint8_t eventKey, std::uint32_t mark = kFxDataMark) {
  return out.U32(mark).U8(eventKey);
}

struct FxServiceRecord {
  struct Entry {
    std::uint8_t m_u8Key = 0;
    std::vector<KwnObjectRef> m_Nodes;
  };
  struct Record {
    std::uint32_t m_u32NodeType = 0;
    std::vector<Entry> m_Entries;
  };

  // Appends `node` to the first record of `nodeType`, in its entry for `key`
  // (each made at the end when missing).
  FxServiceRecord& Add(std::uint32_t nodeType, std::uint8_t key, KwnObjectRef node) {
    Record* record = nullptr;
    for (Record& r : m_Records)
      if (r.m_u32NodeType == nodeType) {
        record = &r;
        break;
      }
    if (record == nullptr) {
      m_Records.push_back(Record{nodeType, {}});
      record = &m_Records.back();
    }
    Entry* entry = nullptr;
    for (Entry& e : record->m_Entries)
      if (e.m_u8Key == key) {
        entry = &e;
        break;
      }
    if (entry == nullptr) {
      record->m_Entries.push_back(Entry{key, {}});
      entry = &record->m_Entries.back();
    }
    entry->m_Nodes.push_back(node);
    return *this;
  }

  Bytes Build() const {
    KwnBytes out;
    out.U8(static_cast<std::uint8_t>(m_Records.size()));
    for (const Record& record : m_Records) {
      out.U8(static_cast<std::uint8_t>(record.m_Entries.size()));
      for (const Entry& entry : record.m_Entries) {
        out.U8(static_cast<std::uint8_t>(entry.m_Nodes.size())).U8(entry.m_u8Key);
        for (KwnObjectRef node : entry.m_Nodes) out.Ref(node);
      }
      out.U32(record.m_u32NodeType);
    }
    out.U32(static_cast<std::uint32_t>(m_Particles.size()));
    for (KwnObjectRef component : m_Particles) out.Ref(component);
    out.U8(static_cast<std::uint8_t>(m_Standalone.size()));
    for (KwnObjectRef node : m_Standalone) out.Ref(node);
    return out.Take();
  }

  std::vector<Record> m_Records;
  std::vector<KwnObjectRef> m_Particles;
  std::vector<KwnObjectRef> m_Standalone;
};

}  // namespace kwn
