#pragma once
// References through a list, for records the tests build: the reference word
// is the object's index in the list; textures by name resolve to none.

#include <vector>

#include "core/io/stream.h"

namespace playcore_test {

class ListRefs : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  // The reference word that names `object` (added to the list).
  KwnObjectRef Name(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<KwnObjectRef>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

}  // namespace playcore_test
