#pragma once
// Shared pieces of the game-structure tests: a reference reader over a list of
// objects, a byte writer for stream records and an in-memory world (a
// structure with its game manager, a loaded level and the directory slots).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/game/game_manager.h"
#include "core/game/game_structure.h"
#include "core/world/level.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"

namespace gstest {

// References in test streams are indices into m_Objects.
class ListReader : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  KwnObjectRef Add(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<KwnObjectRef>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

// A read-write memory stream over its own block, reading references through a ListReader.
class TestStream {
 public:
  TestStream() {
    m_Block.Init(256, 256);
    m_Stream.SetAccessMode(kAccessReadWrite);
    m_Stream.SetReferenceHooks(&m_Reader, nullptr);
    m_Stream.Open(&m_Block, 0, 0);
  }
  ~TestStream() { m_Stream.Close(); }

  template <class T>
  TestStream& Put(T value) {
    m_Stream.WriteValue(value);
    return *this;
  }
  TestStream& Words(const std::vector<std::uint32_t>& words) {
    for (std::uint32_t w : words) m_Stream.WriteValue(w);
    return *this;
  }
  // Own-block header: i16 skip count 0, then the flags word.
  TestStream& OwnBlock(std::uint32_t flags) { return Put(std::int16_t{0}).Put(flags); }
  CKStream* Rewind() {
    m_Stream.Seek(0, kSeekStart);
    return &m_Stream;
  }
  CKStream* Get() { return &m_Stream; }

  ListReader m_Reader;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
};

class TestGameManager : public CKGameManager {
  K_CLASS(TestGameManager, CKGameManager, kFamilyLogic, 410)
 public:
  std::int32_t SetOptionGatedFlag(std::uint32_t ignored, std::uint32_t flag) override {
    ++m_u32GatedCalls;
    m_u32LastIgnored = ignored;
    m_u32LastFlag = flag;
    return CKGameManager::SetOptionGatedFlag(ignored, flag);
  }
  std::uint32_t m_u32GatedCalls = 0;
  std::uint32_t m_u32LastIgnored = 0;
  std::uint32_t m_u32LastFlag = 99;
};

// The game layer's structure: the base with nothing added.
class TestStructure : public CKGameStructure {
  K_CLASS(TestStructure, CKGameStructure, kFamilyLogic, 411)
};

inline CKUniqueId MakeId(std::uint32_t word) {
  CKUniqueId id;
  id.m_u32Words[0] = word;
  return id;
}

// Sets up the engine directory for a test and clears the slots it set afterwards.
struct GameStructureTest : ::testing::Test {
  void SetUp() override { InitEngineOnce(); }
  void TearDown() override {
    g_pYellowPages->m_pLevel = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    g_pYellowPages->m_pSrvBeacon = nullptr;
    g_pYellowPages->m_pSrvCinematic = nullptr;
  }
};

}  // namespace gstest
