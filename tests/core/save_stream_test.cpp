// Reading save streams built byte by byte: records whose Load reads too little
// or too much, unresolved objects, and cut or corrupt headers.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/app_shell.h"
#include "core/game/save_stream.h"
#include "core/io/stream_memory.h"

namespace {

// Loads by reading `m_i32Reads` bytes, whatever its record holds.
class Probe : public CKObject {
  K_CLASS(Probe, CKObject, kFamilyLogic, 150)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t) override {
    // Counted before reading, so a test can see that Load was called even when the read comes up
    // short.
    ++m_i32Loads;
    m_Bytes.assign(static_cast<std::size_t>(m_i32Reads), 0);
    const std::int32_t got = m_i32Reads > 0 ? stream->Read(m_Bytes.data(), m_i32Reads) : 0;
    // A short read answers 0 whatever m_i32Answer says; m_i32Answer matters only once the bytes
    // were there.
    return got == m_i32Reads ? m_i32Answer : 0;
  }
  std::int32_t AfterLoad(std::uint32_t) override {
    ++m_i32AfterLoads;
    return 1;
  }
  std::int32_t m_i32Reads = 0;
  std::int32_t m_i32Answer = 1;
  std::int32_t m_i32Loads = 0;
  std::int32_t m_i32AfterLoads = 0;
  std::vector<std::uint8_t> m_Bytes;
};

class IndexReader : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

struct SaveStreamRead : ::testing::Test {
  Probe m_Probes[3];
  IndexReader m_Reader;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
  std::vector<std::uint8_t> m_Bytes;

  void SetUp() override {
    InitEngineOnce();
    m_Reader.m_Objects = {&m_Probes[0], &m_Probes[1], &m_Probes[2]};
  }
  void TearDown() override {
    m_Stream.Close();
    m_Block.Release();
    ShutdownEngineCore();
  }
  void Word(std::uint32_t w) {
    // Low byte first, the order in which the stream reads its words.
    for (int i = 0; i < 4; ++i) m_Bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  // A record of `ref` with `size` data bytes counting up from `first`; the end offset is patched.
  void Record(std::uint32_t ref, std::int32_t size, std::uint8_t first) {
    Word(ref);
    // The end offset is a position from the start of the stream. After the count, a record with 8
    // data bytes has its reference at 4, so m_Bytes holds 8 bytes here and the end is 8 + 4 + 8 =
    // 20.
    const std::uint32_t end = static_cast<std::uint32_t>(m_Bytes.size()) + 4 + static_cast<std::uint32_t>(size);
    Word(end);
    for (std::int32_t i = 0; i < size; ++i) m_Bytes.push_back(static_cast<std::uint8_t>(first + i));
  }
  void Open() {
    // The block uses the memory of m_Bytes instead of copying it, so m_Bytes must not grow after
    // this until the stream is closed.
    m_Block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    m_Stream.SetAccessMode(kAccessRead);
    m_Stream.SetReferenceHooks(&m_Reader, nullptr);
    ASSERT_TRUE(m_Stream.Open(&m_Block, 0, 0));
  }
};

// The records span 4 to 20, 20 to 36 and 36 to 48. The first Load stops at 16 and the second runs
// on to 40, inside the third header. The reader must go to the stored end offset after each Load,
// forward in one case and back in the other. Neither misfit counts as a failure.
TEST_F(SaveStreamRead, ShortAndLongRecordsDoNotShiftTheNextOne) {
  Word(3);
  Record(0, 8, 0x10);  // read short: 4 of 8 bytes
  Record(1, 8, 0x20);  // read long: 12 bytes, into the next record's header
  Record(2, 4, 0x30);
  m_Probes[0].m_i32Reads = 4;
  m_Probes[1].m_i32Reads = 12;
  m_Probes[2].m_i32Reads = 4;
  Open();
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 1);
  EXPECT_EQ(m_Probes[2].m_Bytes, (std::vector<std::uint8_t>{0x30, 0x31, 0x32, 0x33}))
      << "the third record is read from its own start";
  EXPECT_EQ(m_Stream.Tell(), static_cast<std::int32_t>(m_Bytes.size()));
  for (const Probe& probe : m_Probes) EXPECT_EQ(probe.m_i32AfterLoads, 1);
}

TEST_F(SaveStreamRead, UnresolvedRecordIsSkipped) {
  Word(2);
  // There are three probes, so index 77 resolves to null. The end offset is 12 + 6 = 18, and the
  // next record is found there without knowing what the six bytes mean.
  Record(77, 6, 0x40);  // names no object
  Record(0, 2, 0x50);
  m_Probes[0].m_i32Reads = 2;
  Open();
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 1);
  EXPECT_EQ(m_Probes[0].m_Bytes, (std::vector<std::uint8_t>{0x50, 0x51}));
}

TEST_F(SaveStreamRead, FailedLoadIsReportedButTheRestLoads) {
  Word(2);
  Record(0, 2, 0);
  Record(1, 2, 0);
  m_Probes[0].m_i32Reads = 2;
  m_Probes[0].m_i32Answer = 0;
  m_Probes[1].m_i32Reads = 2;
  Open();
  // One failed Load makes the whole answer 0, but it does not stop the loop, because the end
  // offset still shows where the next record begins.
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 0);
  EXPECT_EQ(m_Probes[1].m_i32Loads, 1);
}

TEST_F(SaveStreamRead, EmptyStreamIsFourBytes) {
  Word(0);
  Open();
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeSaveProfile), 1);
  EXPECT_EQ(m_Stream.Tell(), 4);
}

// Each case corrupts the stream of two good records; the read fails at the
// damaged place, loads nothing after it and runs no AfterLoad.
TEST_F(SaveStreamRead, CorruptStreamsFailWithoutRunningOff) {
  const struct {
    const char* what;
    std::size_t offset;  // where to write `word`, or the size to cut the stream to when `cut`
    std::uint32_t word;
    bool cut;
    std::int32_t loadsOfFirst;
  } cases[] = {
      {"count cut off", 2, 0, true, 0},
      {"count larger than the stream", 0, 1000, false, 0},
      {"count overflowing 32 bits when multiplied", 0, 0x80000000u, false, 0},
      {"end offset before its data", 8, 4, false, 0},
      {"end offset past the stream", 8, 1000, false, 0},
      {"second header cut off", 20, 0, true, 1},
      {"second record's data cut off", 23, 0, true, 1},
  };
  for (const auto& c : cases) {
    m_Bytes.clear();
    Word(2);
    Record(0, 2, 0);
    Record(1, 2, 0);
    if (c.cut) m_Bytes.resize(c.offset);
    else
      for (int i = 0; i < 4; ++i) m_Bytes[c.offset + i] = static_cast<std::uint8_t>(c.word >> (8 * i));
    for (Probe& probe : m_Probes) {
      probe.m_i32Reads = 2;
      probe.m_i32Loads = probe.m_i32AfterLoads = 0;
    }
    Open();
    EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 0) << c.what;
    EXPECT_EQ(m_Probes[0].m_i32Loads, c.loadsOfFirst) << c.what;
    EXPECT_EQ(m_Probes[1].m_i32Loads, 0) << c.what;
    EXPECT_EQ(m_Probes[0].m_i32AfterLoads + m_Probes[1].m_i32AfterLoads, 0) << c.what;
    // Closed on each round because the next one rebuilds m_Bytes, which the open block still
    // points into.
    m_Stream.Close();
  }
}

TEST_F(SaveStreamRead, EndBoundKeepsRecordsInsideTheirBlock) {
  Word(1);
  Record(0, 8, 0);
  m_Probes[0].m_i32Reads = 8;
  Open();
  // The record ends at 4 + 8 + 8 = 20. The bound is a stream position, and a record may end
  // exactly on it.
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave, 19), 0) << "the record ends one byte past the bound";
  ASSERT_EQ(m_Stream.Seek(0, kSeekStart), 0);
  EXPECT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave, 20), 1);
}

int WriteBytes(CKStream* stream, void* context) {
  const auto* bytes = static_cast<const std::vector<std::uint8_t>*>(context);
  const std::int32_t start = stream->Tell();
  stream->Write(bytes->data(), static_cast<std::int32_t>(bytes->size()));
  return start == 16 ? 1 : 0;  // the staged stream sits where the block does
}

TEST(BoundedBlock, WritesAtTheBlockOrNotAtAll) {
  InitEngineOnce();
  std::vector<std::uint8_t> buffer(48, 0xEE);
  CKMemoryBlock block;
  block.Borrow(buffer.data(), 48);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));

  std::vector<std::uint8_t> fits(16, 0x01);
  // The block covers bytes 16 to 31; the checks on 15 and 32 make sure its neighbours keep their
  // fill.
  EXPECT_EQ(WriteBoundedBlock(&stream, 16, 16, &WriteBytes, &fits), 1);
  EXPECT_EQ(buffer[15], 0xEE);
  EXPECT_EQ(buffer[16], 0x01);
  EXPECT_EQ(buffer[31], 0x01);
  EXPECT_EQ(buffer[32], 0xEE);
  EXPECT_EQ(stream.Tell(), 32);

  const std::vector<std::uint8_t> before = buffer;
  std::vector<std::uint8_t> tooLong(17, 0x02);
  // All 17 bytes go through the writer, but nothing reaches the buffer: the copy is made only once
  // the result is known to fit.
  EXPECT_EQ(WriteBoundedBlock(&stream, 16, 16, &WriteBytes, &tooLong), 0);
  EXPECT_EQ(buffer, before);

  std::vector<std::uint8_t> small(4, 0x03);
  // Four bytes would fit, but WriteBytes answers 0 because the block starts at 8 and not at 16.
  EXPECT_EQ(WriteBoundedBlock(&stream, 8, 16, &WriteBytes, &small), 0) << "the writer's own failure is answered";
  EXPECT_EQ(buffer, before) << "and nothing is copied";
  EXPECT_EQ(WriteBoundedBlock(&stream, 40, -1, &WriteBytes, &small), 0);
  stream.Close();
  ShutdownEngineCore();
}

}  // namespace
