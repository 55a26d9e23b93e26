// The shader manager: the shader level, the dormant enable flag, the cache
// reader's match rules and offsets, the constant ranges, and bad caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/stream_memory.h"
#include "platform/d3d9/d3d9_types.h"
#include "platform/d3dx9/d3dx9.h"
#include "render/shader_manager.h"
#include "tests/gfx/d3d9/driver_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using d3d9::D3DPS_VERSION;
using d3d9::D3DVS_VERSION;

// The level is the lower rating of the two stages: 3.0 rates 6, 2.0 rates 4 and other versions
// rate 0. So 3.0 with 2.0 gives 4, while vertex 2.1 with pixel 2.0 gives 0 although 2.1 is the
// higher version, because versions are compared for equality and not by range.
TEST(ShaderLevel, SmallerOfTheTwoStagesAndOnlyExactVersions) {
  struct Case {
    std::uint32_t m_u32Vertex, m_u32Pixel;
    std::int32_t m_i32Level;
  } cases[] = {
      {D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 4}, {D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 6},
      {D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 4}, {D3DVS_VERSION(1, 1), D3DPS_VERSION(3, 0), 0},
      {D3DVS_VERSION(2, 0), D3DPS_VERSION(1, 1), 0}, {D3DVS_VERSION(2, 1), D3DPS_VERSION(2, 0), 0},
      {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CShaderManager::ShaderLevelForVersions(c.m_u32Vertex, c.m_u32Pixel), c.m_i32Level)
        << std::hex << c.m_u32Vertex << " " << c.m_u32Pixel;
}

// Builds a key from a kind and pairs of byte number and value. Bytes are numbered from 1, as in
// the case names below, so {5, 1} writes m_au8Bytes[4]; a number of 0 would write in front of the
// array.
ShaderKey Key(std::uint32_t kind, std::initializer_list<std::pair<int, std::uint8_t>> bytes = {}) {
  ShaderKey key;
  key.m_u32Kind = kind;
  for (const auto& [n, value] : bytes) key.m_au8Bytes[n - 1] = value;
  return key;
}

// The two stages read the same key differently. For vertex keys byte 4 must agree, and once it is
// on the kind matters too: 0 and 7 go together, 7 and 8 do not. Pixel keys pair 0 with 4 instead
// of 7, and look at byte 9 for kind 10 but not for kind 3.
TEST(ShaderKeys, MatchRules) {
  struct Case {
    const char* m_szWhat;
    bool m_bVertex;
    // The key being looked up comes first and the one already in the table second; the pair 0 and
    // 7 is tried both ways round to show that the order does not matter there.
    ShaderKey m_New, m_Stored;
    bool m_bMatch;
  } cases[] = {
      {"vertex: ignored bytes 2, 3, 6, 7, 8", true, Key(1, {{2, 1}, {3, 1}, {6, 1}, {7, 1}, {8, 1}}), Key(1), true},
      {"vertex: byte 5 counts", true, Key(1, {{5, 1}}), Key(1), false},
      {"vertex: byte 4 off, kinds ignored", true, Key(2), Key(10), true},
      {"vertex: byte 4 differs", true, Key(2, {{4, 1}}), Key(2), false},
      {"vertex: byte 4 on, 0 and 7", true, Key(0, {{4, 1}}), Key(7, {{4, 1}}), true},
      {"vertex: byte 4 on, 7 and 0", true, Key(7, {{4, 1}}), Key(0, {{4, 1}}), true},
      {"vertex: byte 4 on, 7 and 8", true, Key(7, {{4, 1}}), Key(8, {{4, 1}}), false},
      {"vertex: byte 4 on, 0 and 4", true, Key(0, {{4, 1}}), Key(4, {{4, 1}}), false},
      {"pixel: kind 10, byte 9 differs", false, Key(10, {{9, 1}}), Key(10), false},
      {"pixel: kind 3, byte 9 differs", false, Key(3, {{9, 1}}), Key(3), true},
      {"pixel: byte 4 on, 0 and 4", false, Key(0, {{4, 1}}), Key(4, {{4, 1}}), true},
      {"pixel: byte 4 on, 0 and 7", false, Key(0, {{4, 1}}), Key(7, {{4, 1}}), false},
      {"pixel: byte 7 counts", false, Key(3, {{7, 1}}), Key(3), false},
      {"pixel: byte 5 ignored", false, Key(3, {{5, 1}}), Key(3), true},
  };
  for (const Case& c : cases) {
    const bool match = c.m_bVertex ? CShaderManager::VertexKeysMatch(c.m_New, c.m_Stored)
                                   : CShaderManager::PixelKeysMatch(c.m_New, c.m_Stored);
    EXPECT_EQ(match, c.m_bMatch) << c.m_szWhat;
  }
}

// Lists the range ids in the order the program holds them, so a comparison with this list checks
// order and repeats as well as membership.
std::vector<std::uint32_t> RangeIds(const ShaderProgram& program) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < program.GetRangeCount(); ++i) ids.push_back(program.GetRange(i)->m_u32Id);
  return ids;
}

// Kind and bytes each add ranges to a short base list, and the position counts: vertex kind 10
// puts 8 between 3 and 1, and its bytes 1 and 9 then bring 4 at the end. An id may come twice, as
// 18 does for pixel kind 10.
TEST(ShaderKeys, ConstantRangeSelection) {
  struct Case {
    bool m_bVertex;
    ShaderKey m_Key;
    std::vector<std::uint32_t> m_Ranges;
  } cases[] = {
      {true, Key(0), {3, 1}},
      {true, Key(4, {{11, 1}, {6, 1}, {5, 1}, {9, 1}, {1, 1}}), {0, 2, 3, 11, 8, 7, 10, 1, 4, 5, 9}},
      {true, Key(10), {3, 8, 1}},
      {true, Key(10, {{9, 1}, {1, 1}}), {3, 8, 1, 4}},
      {true, Key(2), {3, 6, 1}},
      {true, Key(5), {3, 7, 1}},
      {false, Key(0), {19, 15}},
      {false, Key(10, {{6, 1}, {9, 1}, {1, 1}}), {12, 19, 18, 15, 14, 18, 16, 17}},
      {false, Key(2, {{1, 1}}), {19, 15, 20}},
  };
  for (const Case& c : cases) {
    // A new program for each case, so that its list holds nothing but the ranges of this key.
    ShaderProgram program;
    if (c.m_bVertex) CShaderManager::SelectVertexRanges(&program, c.m_Key);
    else CShaderManager::SelectPixelRanges(&program, c.m_Key);
    EXPECT_EQ(RangeIds(program), c.m_Ranges) << "kind " << c.m_Key.m_u32Kind << (c.m_bVertex ? " vertex" : " pixel");
  }
}

// Storing works on whole keys, not on the looser match rules of the two stages; those come in only
// when a lookup is given one of them.
TEST(ShaderKeys, EqualKeysReplaceOthersGoToTheirBucket) {
  ShaderProgramTable table;
  EXPECT_EQ(table.Store(Key(1), nullptr), nullptr);
  auto* program = new ShaderProgram();
  EXPECT_EQ(table.Store(Key(1), program), nullptr);  // the keyless entry takes the program
  EXPECT_EQ(table.GetCount(), 1u);
  // Byte 2 is ignored by the vertex match rule, yet it makes a different key here, so the count
  // grows to 2 instead of the first entry being replaced.
  EXPECT_EQ(table.Store(Key(1, {{2, 1}}), nullptr), nullptr);
  EXPECT_EQ(table.GetCount(), 2u);
  // The caller supplies the rule for the lookup. Full equality singles out the first entry, where
  // a stage's own rule could also accept the one with byte 2 set.
  const ShaderProgramTable::Entry* found = table.FindMatch(Key(1), [](const ShaderKey& a, const ShaderKey& b) {
    return a == b;
  });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->m_pProgram, program);
  table.Empty();
  EXPECT_EQ(table.GetCount(), 0u);
}

// The engine on the recording device (vertex shaders 2.0, pixel shaders 1.1).
class ShaderCacheTest : public d3d9test::DriverTest {
 protected:
  // The engine has to run before the manager is built. If it does not start, ASSERT_TRUE leaves
  // this method early and m_pManager stays null.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(StartEngine());
    m_pManager = new CShaderManager();
  }
  void TearDown() override {
    // Null when the engine failed to start or when a test has deleted the manager itself.
    // Otherwise the programs are released while the engine is still up, since they hold shaders
    // made on its device.
    if (m_pManager != nullptr) {
      m_pManager->ReleaseData();
      delete m_pManager;
    }
    ShutDownEngine();
    DriverTest::TearDown();
  }

  // Turns shader text into the 32-bit tokens a cache entry stores. A method that returns a value
  // cannot use the ASSERT macros, hence EXPECT.
  static std::vector<std::uint32_t> Assemble(const char* text) {
    d3d9::ID3DXBuffer* buffer = nullptr;
    EXPECT_EQ(d3d9::D3DXAssembleShader(text, static_cast<d3d9::UINT>(std::strlen(text)), nullptr, nullptr, 0, &buffer,
                                       nullptr),
              d3d9::D3D_OK);
    const auto* tokens = static_cast<const std::uint32_t*>(buffer->GetBufferPointer());
    // The buffer size is in bytes, so it is divided by 4 for the token count. The tokens are
    // copied out before Release, because the pointer leads into the buffer's own memory.
    std::vector<std::uint32_t> out(tokens, tokens + buffer->GetBufferSize() / 4);
    buffer->Release();
    return out;
  }
  static std::vector<std::uint32_t> VertexTokens() { return Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0\n"); }
  static std::vector<std::uint32_t> PixelTokens() { return Assemble("ps_1_1\nmov r0, v0\n"); }

  // Writes one entry in the order the reader expects: kind, key bytes, number of tokens, tokens.
  // The number is what lets the reader step over an entry it does not want.
  static void Entry(kwn::KwnBytes& out, const ShaderKey& key, const std::vector<std::uint32_t>& tokens) {
    out.U32(key.m_u32Kind).Raw(key.m_au8Bytes, sizeof(key.m_au8Bytes)).U32(static_cast<std::uint32_t>(tokens.size()));
    for (std::uint32_t token : tokens) out.U32(token);
  }

  // Reads the bytes with the flag set; answers where the reader stopped.
  std::int32_t Read(const kwn::Bytes& bytes) {
    // The block works on this copy's memory, so the copy is declared before the block and the
    // stream and outlives both.
    kwn::Bytes copy = bytes;
    CKMemoryBlock block;
    block.Borrow(copy.data(), static_cast<std::int32_t>(copy.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    // The constructor leaves the flag clear, so it has to be set before the cache is read.
    m_pManager->SetEnabledForTest(true);
    m_pManager->ReadCache(&stream);
    // The position is taken before the stream is closed; the tests compare it with the file size
    // to prove that each entry was passed over by its exact length.
    const std::int32_t end = stream.Tell();
    stream.Close();
    return end;
  }

  CShaderManager* m_pManager = nullptr;
};

// The device offers vertex 2.0 and pixel 1.1, which rate 4 and 0, so the level is 0 and each of
// the twelve kinds is turned down.
TEST_F(ShaderCacheTest, ConstructionLeavesShadersOffWithRangesBound) {
  EXPECT_EQ(CShaderManager::Get(), m_pManager);
  EXPECT_EQ(m_pManager->GetShaderLevel(), 0);  // pixel shaders 1.1
  EXPECT_EQ(m_pManager->GetBaseLevel(), 4);
  EXPECT_FALSE(m_pManager->IsEnabled());
  for (std::uint32_t kind = 0; kind < 12; ++kind) EXPECT_FALSE(m_pManager->IsShaderLevelSupported(kind));
  EXPECT_FALSE(m_pManager->InstallAtomicPipeline(nullptr));
  // With the flag clear the cache is not opened: no file manager is needed.
  CShaderManager::LoadCache();
  EXPECT_EQ(m_pManager->GetVertexPrograms().GetCount(), 0u);

  // Range pointers advance four floats per constant: range 11 starts 23 * 4 = 92 floats into the
  // vertex block, and range 20 starts 17 * 4 = 68 floats into the pixel block.
  EXPECT_EQ(GetShaderConstantRange(11)->m_pData, CShaderManager::GetVertexFloats() + 23 * 4);
  EXPECT_EQ(GetShaderConstantRange(12)->m_pData, CShaderManager::GetPixelFloats());
  EXPECT_EQ(GetShaderConstantRange(20)->m_pData, CShaderManager::GetPixelFloats() + 17 * 4);
  // Deleting the manager also clears the pointer behind Get and unbinds the ranges. The member is
  // set to null so that TearDown does not delete it again.
  delete m_pManager;
  m_pManager = nullptr;
  EXPECT_EQ(CShaderManager::Get(), nullptr);
  EXPECT_EQ(GetShaderConstantRange(11)->m_pData, nullptr);
}

TEST_F(ShaderCacheTest, LevelFourAcceptsEveryKindButTen) {
  // Rates versions passed in by hand, so level 4 can be tested although the recording device
  // itself rates 0.
  m_pManager->ComputeShaderLevel(D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0));
  EXPECT_EQ(m_pManager->GetShaderLevel(), 4);
  EXPECT_TRUE(m_pManager->IsEnabled());  // the rating sets the flag; only the constructor clears it
  for (std::uint32_t kind = 0; kind < 12; ++kind)
    EXPECT_EQ(m_pManager->IsShaderLevelSupported(kind), kind != 10) << kind;
}

// Skipped and refused entries both have to move the read position by their full length; otherwise
// the next key would be read out of the middle of some tokens.
TEST_F(ShaderCacheTest, SkippedEntriesPassOverTheirTokens) {
  const std::vector<std::uint32_t> vs = VertexTokens();
  const std::vector<std::uint32_t> ps = PixelTokens();
  kwn::KwnBytes file;
  // The vertex count comes first, followed by its entries, then the pixel count and its entries.
  file.U32(4);
  Entry(file, Key(1), vs);
  Entry(file, Key(1, {{2, 1}}), vs);          // matches the first: skipped
  Entry(file, Key(3, {{4, 1}}), {1, 2, 3});   // refused: the key stays without a program
  Entry(file, Key(1, {{5, 1}}), vs);          // read from the right offset
  file.U32(3);
  Entry(file, Key(10), ps);
  Entry(file, Key(10, {{9, 1}}), ps);  // kind 10: byte 9 counts
  Entry(file, Key(3, {{7, 1}}), {7, 7});  // byte 7 differs: refused, its key kept
  file.U32(0xDEADBEEF);                         // after the last pixel entry: not read
  const kwn::Bytes bytes = file.Take();
  // The reader stops behind the last pixel entry, which leaves just the 4 bytes of the extra word
  // unread.
  EXPECT_EQ(Read(bytes), static_cast<std::int32_t>(bytes.size() - 4));

  const ShaderProgramTable& vertex = m_pManager->GetVertexPrograms();
  // Four entries were written and one was skipped as a match, which leaves three, the refused one
  // included.
  EXPECT_EQ(vertex.GetCount(), 3u);
  const auto* first = vertex.FindMatch(Key(1), [](const ShaderKey& a, const ShaderKey& b) { return a == b; });
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->m_pProgram, nullptr);
  EXPECT_NE(static_cast<VertexShaderProgram*>(first->m_pProgram)->GetShader(), nullptr);
  EXPECT_EQ(RangeIds(*first->m_pProgram), (std::vector<std::uint32_t>{3, 1}));
  // A refused entry is present but has no program, so finding the key and finding a program are
  // two separate checks.
  const auto* refused = vertex.FindMatch(Key(3, {{4, 1}}), [](const ShaderKey& a, const ShaderKey& b) { return a == b; });
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->m_pProgram, nullptr);
  EXPECT_NE(vertex.FindMatch(Key(1, {{5, 1}}), [](const ShaderKey& a, const ShaderKey& b) { return a == b; }), nullptr);
  EXPECT_EQ(m_pManager->GetPixelPrograms().GetCount(), 3u);

  // A later entry matching the refused key is skipped too.
  kwn::KwnBytes again;
  again.U32(1);
  Entry(again, Key(0, {{4, 1}}), vs);  // kinds 0 and 3 share programs with byte 4 on
  again.U32(0);
  const kwn::Bytes second = again.Take();
  // This read adds to the tables of the first one. The single entry matches the refused key and is
  // passed over, so the count stays at 3 and the position reaches the end of the file.
  EXPECT_EQ(Read(second), static_cast<std::int32_t>(second.size()));
  EXPECT_EQ(vertex.GetCount(), 3u);

  m_pManager->ReleaseData();
  EXPECT_EQ(vertex.GetCount(), 0u);
  EXPECT_EQ(m_pManager->GetPixelPrograms().GetCount(), 0u);
}

// A damaged file ends the read without undoing it: entries completed before the damage stay. The
// entry being read at that point leaves no key behind, unlike one whose tokens were read in full
// and then refused.
TEST_F(ShaderCacheTest, BadCachesEndTheReadKeepingWhatWasRead) {
  const std::vector<std::uint32_t> vs = VertexTokens();
  struct Case {
    const char* m_szWhat;
    kwn::Bytes m_Bytes;
    // The number of vertex entries expected to survive.
    std::uint32_t m_u32Vertex;
  };
  std::vector<Case> cases;
  {
    kwn::KwnBytes f;
    f.U32(0).U32(0);
    cases.push_back({"both counts 0", f.Take(), 0});
  }
  {
    kwn::KwnBytes f;
    f.U32(0xFFFFFFFF);
    Entry(f, Key(1), vs);
    cases.push_back({"a huge count over a short file", f.Take(), 1});
  }
  {
    kwn::KwnBytes f;
    f.U32(2);
    Entry(f, Key(1), vs);
    // The length is passed to Raw because the key bytes contain zeros. The count is one above the
    // capacity, the smallest value that must be turned away.
    f.U32(5).Raw("\1\0\0\0\0\0\0\0\0\0\0", 11).U32(kShaderTokenCapacity + 1);
    cases.push_back({"more tokens than the buffer holds", f.Take(), 1});
  }
  {
    kwn::KwnBytes f;
    f.U32(2);
    Entry(f, Key(1), vs);
    // Announces 100 tokens, but only one follows.
    f.U32(5).Raw("\1\0\0\0\0\0\0\0\0\0\0", 11).U32(100).U32(0xFFFE0200);
    cases.push_back({"tokens beyond the end of the file", f.Take(), 1});
  }
  {
    kwn::KwnBytes f;
    f.U32(2);
    Entry(f, Key(1), vs);
    // Only two of the eleven key bytes are there.
    f.U32(1).Raw("\0\1", 2);
    cases.push_back({"a key cut off", f.Take(), 1});
  }
  {
    kwn::KwnBytes f;
    f.U32(2);
    Entry(f, Key(1), vs);
    // Byte 2 does not count for vertex keys, so this entry is skipped by its count, and 1000
    // tokens lead far past the end.
    f.U32(1).Raw("\0\1\0\0\0\0\0\0\0\0\0", 11).U32(1000);  // matches the first; skips past the end
    cases.push_back({"a skipped entry past the end", f.Take(), 1});
  }
  for (const Case& c : cases) {
    // Reading adds to what the tables already hold, so they are emptied before each case.
    m_pManager->ReleaseData();
    Read(c.m_Bytes);
    EXPECT_EQ(m_pManager->GetVertexPrograms().GetCount(), c.m_u32Vertex) << c.m_szWhat;
    EXPECT_EQ(m_pManager->GetPixelPrograms().GetCount(), 0u) << c.m_szWhat;
  }
}

TEST_F(ShaderCacheTest, TokensWithoutAnEndAreRefused) {
  std::vector<std::uint32_t> vs = VertexTokens();
  // Entry writes the size of the shortened list, so the file itself is well formed and only the
  // shader lacks its end.
  vs.pop_back();  // the end token
  kwn::KwnBytes f;
  f.U32(1);
  Entry(f, Key(1), vs);
  f.U32(0);
  Read(f.Take());
  const auto* entry =
      m_pManager->GetVertexPrograms().FindMatch(Key(1), [](const ShaderKey& a, const ShaderKey& b) { return a == b; });
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->m_pProgram, nullptr);
}

// The path is looked at only once GetCachePath has reported that it fitted into the buffer.
TEST(ShaderCachePath, FitsOrMeansNoCache) {
  char buffer[kShaderCachePathCapacity];
  ASSERT_TRUE(CShaderManager::GetCachePath(buffer));
  EXPECT_NE(std::string(buffer).find("Shader\\Win32\\shfct.bin"), std::string::npos);
}

}  // namespace
