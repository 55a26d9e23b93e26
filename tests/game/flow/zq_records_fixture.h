#pragma once
// What the player-record and game-structure tests share: the engine's core
// objects, the game's manager in the directory and a read-write memory stream
// whose references are indices into a list.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "tests/support/list_refs.h"

namespace zqtest {

class MemStream {
 public:
  MemStream() {
    m_Block.Init(256, 256);
    m_Stream.SetAccessMode(kAccessReadWrite);
    m_Stream.SetReferenceHooks(&m_Refs, nullptr);
    m_Stream.Open(&m_Block, 0, 0);
  }
  ~MemStream() { m_Stream.Close(); }
  template <class T>
  MemStream& Put(T value) {
    m_Stream.WriteValue(value);
    return *this;
  }
  MemStream& Ref(CKBase* object) { return Put(object ? m_Refs.Name(object) : kKwnNullRef); }
  // Own-block header: i16 skip count 0, then the flags word.
  MemStream& OwnBlock(std::uint32_t flags) { return Put(std::int16_t{0}).Put(flags); }
  CKStream* Rewind() {
    m_Stream.Seek(0, kSeekStart);
    return &m_Stream;
  }
  CKStream* Get() { return &m_Stream; }
  std::int32_t Size() const { return m_Block.GetSize(); }
  const std::uint8_t* Data() const { return m_Block.GetData(); }
  // Keeps the first n bytes only.
  void Cut(std::int32_t n) { m_Block.SetSize(n); }

  playcore_test::ListRefs m_Refs;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
};

struct Engine : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pManager = new CKZqGameManager();
    g_pYellowPages->m_pGameManager = m_pManager;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pManager;
    ShutdownEngineCore();
  }
  CKZqGameManager* m_pManager = nullptr;
};

}  // namespace zqtest
