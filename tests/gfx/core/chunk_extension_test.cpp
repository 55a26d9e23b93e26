#include "gfx/core/chunk_extension.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "chunk_test_bytes.h"
#include "engine_fixture.h"
#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/stream.h"

namespace {

using chunktest::Bytes;
using chunktest::PutChunk;
using chunktest::PutHeader;
using chunktest::PutU32;
using chunktest::Text;

struct Widget {
  std::int32_t m_i32Own;
};

// Plugin ids: one with a 4-byte chunk, one whose size answers 0, one with an
// always callback only, one with a size but no write callback.
constexpr std::int32_t kWordPlugin = 0x120;
constexpr std::int32_t kEmptyPlugin = 0x130;
constexpr std::int32_t kAlwaysPlugin = 0x132;
constexpr std::int32_t kSizeOnlyPlugin = 0x1B7;

std::string g_extensionLog;
bool g_bReadFails = false;
bool g_bWriteFails = false;
bool g_bAlwaysFails = false;

std::uint32_t& WordOf(void* object, std::int32_t offset) { return *GfxPluginData<std::uint32_t>(object, offset); }

GfxStream* ReadWord(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t) {
  g_extensionLog += "r" + std::to_string(length) + " ";
  if (g_bReadFails || length != 4) return nullptr;
  return GfxStreamReadArray(stream, &WordOf(object, offset), 4);
}

GfxStream* WriteWord(GfxStream* stream, std::int32_t length, const void* object, std::int32_t offset, std::int32_t) {
  g_extensionLog += "w" + std::to_string(length) + " ";
  if (g_bWriteFails) return nullptr;
  return GfxStreamWriteInt32Array(stream, static_cast<const char*>(object) + offset, 4);
}

std::int32_t SizeWord(const void*, std::int32_t, std::int32_t) { return 4; }
std::int32_t SizeNothing(const void*, std::int32_t, std::int32_t) { return 0; }

GfxStream* NeverRead(GfxStream*, std::int32_t, void*, std::int32_t, std::int32_t) {
  g_extensionLog += "never ";
  return nullptr;
}
GfxStream* NeverWrite(GfxStream*, std::int32_t, const void*, std::int32_t, std::int32_t) {
  g_extensionLog += "never ";
  return nullptr;
}

std::int32_t Always(void*, std::int32_t, std::int32_t) {
  g_extensionLog += "a ";
  return g_bAlwaysFails ? 0 : 1;
}

std::int32_t Rights(void* object, std::int32_t offset, std::int32_t, std::uint32_t extra) {
  WordOf(object, offset) = extra;
  return extra != 0;
}

struct ChunkExtensionTest : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    g_extensionLog.clear();
    g_bReadFails = g_bWriteFails = g_bAlwaysFails = false;
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 4096), 1);
    m_i32Word = GfxRegistryAddPlugin(&m_Registry, 4, kWordPlugin, nullptr, nullptr, nullptr);
    m_i32Empty = GfxRegistryAddPlugin(&m_Registry, 4, kEmptyPlugin, nullptr, nullptr, nullptr);
    ASSERT_GE(GfxRegistryAddPlugin(&m_Registry, 0, kAlwaysPlugin, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(GfxRegistryAddPlugin(&m_Registry, 0, kSizeOnlyPlugin, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(GfxRegistryAddStreamCallbacks(&m_Registry, kWordPlugin, ReadWord, WriteWord, SizeWord), m_i32Word);
    ASSERT_EQ(GfxRegistryAddStreamCallbacks(&m_Registry, kEmptyPlugin, NeverRead, NeverWrite, SizeNothing),
              m_i32Empty);
    ASSERT_GE(GfxRegistrySetAlwaysCallback(&m_Registry, kAlwaysPlugin, Always), 0);
    ASSERT_GE(GfxRegistryAddStreamCallbacks(&m_Registry, kSizeOnlyPlugin, nullptr, nullptr, SizeWord), 0);
    ASSERT_GE(GfxRegistrySetRightsCallback(&m_Registry, kWordPlugin, Rights), 0);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    gfxtest::TakeError();
  }
  void* NewObject() {
    m_Object.assign(static_cast<std::size_t>(m_Registry.m_i32SizeOfStruct), 0);
    return m_Object.data();
  }
  static std::int32_t ErrorCode() { return gfxtest::TakeError().m_i32Code; }

  GfxPluginRegistry m_Registry = GfxPluginRegistryMake(sizeof(Widget));
  std::int32_t m_i32Word = -1;
  std::int32_t m_i32Empty = -1;
  std::string m_Object;
};

TEST_F(ChunkExtensionTest, RoundTripWritesOnlyPluginsWithData) {
  void* object = NewObject();
  WordOf(object, m_i32Word) = 0xA1B2C3D4;
  EXPECT_EQ(GfxRegistryExtensionsSize(&m_Registry, object), 16)
      << "one 4-byte chunk with its header; sizes of 0 and plugins without a writer add nothing";
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxRegistryWriteExtensions(&m_Registry, writer, object), &m_Registry);
  Bytes written = chunktest::CloseWritten(writer);
  Bytes expected;
  PutHeader(expected, kGfxChunkExtension, 16);
  PutHeader(expected, kWordPlugin, 4);
  PutU32(expected, 0xA1B2C3D4);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(g_extensionLog, "w4 ");

  g_extensionLog.clear();
  void* copy = NewObject();
  PutChunk(written, 0x9, Text("next"));
  GfxStream* reader = chunktest::OpenRead(written);
  ASSERT_EQ(GfxRegistryReadExtensions(&m_Registry, reader, copy), &m_Registry);
  EXPECT_EQ(WordOf(copy, m_i32Word), 0xA1B2C3D4u);
  EXPECT_EQ(g_extensionLog, "r4 a ") << "the always callback runs after the chunks";
  EXPECT_EQ(GfxStreamFindChunk(reader, 0x9, nullptr, nullptr), 1) << "the stream stands after the extension";
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(ErrorCode(), kGfxErrorNone);
}

TEST_F(ChunkExtensionTest, EmptyExtensionAndUnknownPluginsStillReadWhole) {
  struct Case {
    const char* m_pName;
    Bytes m_Payload;
    std::string m_Log;
    std::uint32_t m_u32Word;
  };
  Bytes unknownAround;
  PutChunk(unknownAround, 0x999, Text("12345"));  // not registered
  PutChunk(unknownAround, kWordPlugin, Text("WXYZ"));
  PutChunk(unknownAround, kAlwaysPlugin, Text("abcdefgh"));  // registered without a reader
  PutChunk(unknownAround, 0x40C, {});
  const Case kCases[] = {
      {"size 0", {}, "a ", 0},
      {"unknown plugin chunks", unknownAround, "r4 a ", 0x5A595857},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pName);
    g_extensionLog.clear();
    Bytes bytes;
    PutChunk(bytes, 0x1, Text("struct before"));
    PutChunk(bytes, kGfxChunkExtension, c.m_Payload);
    PutChunk(bytes, 0x9, Text("next"));
    void* object = NewObject();
    GfxStream* stream = chunktest::OpenRead(bytes);
    ASSERT_EQ(GfxRegistryReadExtensions(&m_Registry, stream, object), &m_Registry);
    EXPECT_EQ(g_extensionLog, c.m_Log);
    EXPECT_EQ(WordOf(object, m_i32Word), c.m_u32Word);
    EXPECT_EQ(GfxStreamFindChunk(stream, 0x9, nullptr, nullptr), 1);
    GfxStreamClose(stream, nullptr);

    stream = chunktest::OpenRead(bytes);
    g_extensionLog.clear();
    EXPECT_EQ(GfxRegistrySkipExtensions(object, stream), object);
    EXPECT_EQ(g_extensionLog, "") << "skipping calls no plugin";
    EXPECT_EQ(GfxStreamFindChunk(stream, 0x9, nullptr, nullptr), 1);
    GfxStreamClose(stream, nullptr);
    EXPECT_EQ(ErrorCode(), kGfxErrorNone);
  }
}

// Every bad extension chunk fails the read (and the skip) with a recorded
// cause, on a stream that knows its length and on one that does not.
TEST_F(ChunkExtensionTest, BadExtensionChunksFail) {
  struct Case {
    const char* m_pName;
    Bytes m_Bytes;
    std::int32_t m_i32Error;  // recorded on both kinds of stream
  };
  Bytes longerThanStream;
  PutHeader(longerThanStream, kGfxChunkExtension, 100);
  PutChunk(longerThanStream, kWordPlugin, Text("WXYZ"));
  Bytes pluginLongerThanExtension;
  PutHeader(pluginLongerThanExtension, kGfxChunkExtension, 16);
  PutHeader(pluginLongerThanExtension, 0x999, 8);
  PutU32(pluginLongerThanExtension, 1);
  PutU32(pluginLongerThanExtension, 2);
  Bytes knownPluginLonger;  // the plugin must not be handed more than the extension holds
  PutHeader(knownPluginLonger, kGfxChunkExtension, 16);
  PutHeader(knownPluginLonger, kWordPlugin, 0xFFFFFFFF);
  PutU32(knownPluginLonger, 1);
  Bytes partialHeader;
  PutHeader(partialHeader, kGfxChunkExtension, 6);
  partialHeader.resize(partialHeader.size() + 6, 0);
  PutChunk(partialHeader, 0x9, Text("next"));
  Bytes version;
  PutChunk(version, kGfxChunkExtension, {}, GfxChunkStampEncode(0x37003, 0x65));
  Bytes missing;
  PutChunk(missing, 0x1, Text("struct"));
  const Case kCases[] = {
      {"longer than the stream", longerThanStream, kGfxErrorShortRead},
      {"plugin chunk longer than the extension", pluginLongerThanExtension, kGfxErrorShortRead},
      {"known plugin chunk longer than the extension", knownPluginLonger, kGfxErrorShortRead},
      {"partial plugin header", partialHeader, kGfxErrorShortRead},
      {"version", version, kGfxErrorChunkVersion},
      {"no extension chunk", missing, kGfxErrorShortRead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pName);
    for (const bool custom : {false, true}) {
      SCOPED_TRACE(custom ? "stream of unknown length" : "memory stream");
      for (const bool skip : {false, true}) {
        g_extensionLog.clear();
        Bytes copy = c.m_Bytes;
        chunktest::Source source{c.m_Bytes};
        GfxStream* stream = custom ? chunktest::OpenSource(&source) : chunktest::OpenRead(copy);
        void* object = NewObject();
        if (skip) {
          EXPECT_EQ(GfxRegistrySkipExtensions(object, stream), nullptr);
        } else {
          EXPECT_EQ(GfxRegistryReadExtensions(&m_Registry, stream, object), nullptr);
        }
        // Only a stream that knows its length can refuse an overlong extension
        // chunk before its first plugin chunk is read.
        if (!custom) {
          EXPECT_EQ(g_extensionLog, "") << "no plugin sees a bad extension chunk";
        }
        const std::int32_t error = ErrorCode();
        // A memory stream records its own end of data first.
        if (custom || c.m_i32Error == kGfxErrorChunkVersion) {
          EXPECT_EQ(error, c.m_i32Error);
        } else {
          EXPECT_NE(error, kGfxErrorNone);
        }
        GfxStreamClose(stream, nullptr);
      }
    }
  }
}

TEST_F(ChunkExtensionTest, CallbackFailuresFailTheCall) {
  Bytes bytes;
  PutHeader(bytes, kGfxChunkExtension, 16);
  PutChunk(bytes, kWordPlugin, Text("WXYZ"));
  for (bool* flag : {&g_bReadFails, &g_bAlwaysFails}) {
    g_bReadFails = g_bAlwaysFails = false;
    *flag = true;
    GfxStream* stream = chunktest::OpenRead(bytes);
    EXPECT_EQ(GfxRegistryReadExtensions(&m_Registry, stream, NewObject()), nullptr);
    GfxStreamClose(stream, nullptr);
  }
  g_bReadFails = g_bAlwaysFails = false;
  g_bWriteFails = true;
  GfxStream* writer = chunktest::OpenWrite();
  EXPECT_EQ(GfxRegistryWriteExtensions(&m_Registry, writer, NewObject()), nullptr);
  chunktest::CloseWritten(writer);
}

TEST_F(ChunkExtensionTest, RightsAndCallbacksOfUnknownPlugins) {
  void* object = NewObject();
  EXPECT_EQ(GfxRegistryInvokeRights(&m_Registry, kWordPlugin, object, 77), &m_Registry);
  EXPECT_EQ(WordOf(object, m_i32Word), 77u) << "the extra word reaches the plugin";
  EXPECT_EQ(GfxRegistryInvokeRights(&m_Registry, kWordPlugin, object, 0), nullptr) << "the callback refused";
  EXPECT_EQ(GfxRegistryInvokeRights(&m_Registry, kEmptyPlugin, object, 1), nullptr) << "no rights callback";
  EXPECT_EQ(GfxRegistryInvokeRights(&m_Registry, 0x999, object, 1), nullptr) << "not registered";
  EXPECT_EQ(GfxRegistryAddStreamCallbacks(&m_Registry, 0x999, ReadWord, WriteWord, SizeWord), -1);
  EXPECT_EQ(GfxRegistrySetAlwaysCallback(&m_Registry, 0x999, Always), -1);
  EXPECT_EQ(GfxRegistrySetRightsCallback(&m_Registry, 0x999, Rights), -1);
}

}  // namespace
