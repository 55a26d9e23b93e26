// Stream conventions (strings, references, texture names) on both stream
// kinds, and the memory stream's own rules.

#include "core/io/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/io/stream_file.h"
#include "core/game/saving_manager.h"
#include "core/io/stream_memory.h"
#include "core/runtime/unique_id.h"
#include "core/objects/yellow_pages.h"

namespace {

// A file name of this test's own, so tests running side by side never share one.
std::string KindFilePath() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("playcore_") + info->test_suite_name() + "_" + info->name() + ".bin";
  // The suites run on both kinds have slashes in their names, such as BothKinds/StreamConventions,
  // which would otherwise be read as directories. The kind ends up in the name too, so the two
  // runs use different files.
  for (char& c : name)
    if (c == '/') c = '_';
  return ::testing::TempDir() + name;
}

class CKTestTarget : public CKObject {
  K_CLASS(CKTestTarget, CKObject, kFamilyLogic, 300)
};

// Differs from CKTestTarget in its class id, so a reference to it can be offered to a field of the
// wrong type.
class CKOtherTarget : public CKObject {
  K_CLASS(CKOtherTarget, CKObject, kFamilyLogic, 301)
};

// Gives distinct non-null addresses for indexes 0 to 3. They are only compared, so no real texture
// has to exist behind them.
GfxTexture* FakeTexture(int index) {
  static char storage[4];
  return reinterpret_cast<GfxTexture*>(&storage[index]);
}

// Resolves references from a table; external references by the id's first word.
class FakeReader final : public CKObject, public CKReferenceReader {
  K_CLASS(FakeReader, CKObject, kFamilyLogic, 7)
 public:

  // Besides looking up, this checks how the stream calls its reader: an external reference must
  // come with an id, and other references must come without one. An unknown reference or id
  // resolves to null.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId* id) override {
    resolved.push_back(ref);
    if (ref == kKwnExternalRef) {
      EXPECT_NE(id, nullptr);
      auto found = byId.find(id->m_u32Words[0]);
      return found == byId.end() ? nullptr : found->second;
    }
    EXPECT_EQ(id, nullptr);
    auto found = byRef.find(ref);
    return found == byRef.end() ? nullptr : found->second;
  }
  GfxTexture* ResolveTextureRef(const char* name, bool keepReference) override {
    textureNames.emplace_back(name);
    // Counted before the name is matched, so a request for an unknown texture counts as well.
    if (keepReference) ++referencesKept;
    return std::strcmp(name, "stone") == 0 ? FakeTexture(1) : nullptr;
  }

  std::map<KwnObjectRef, CKBase*> byRef;
  std::map<std::uint32_t, CKBase*> byId;
  std::vector<KwnObjectRef> resolved;
  std::vector<std::string> textureNames;
  int referencesKept = 0;
};

class FakeWriter : public CKReferenceWriter {
 public:

  // An object missing from the table is written as the null reference. The id is filled in only
  // for external objects, so the caller must not use it for other references.
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId* id) override {
    auto found = refs.find(object);
    if (found == refs.end()) return kKwnNullRef;
    if (found->second == kKwnExternalRef) *id = ids[object];
    return found->second;
  }
  // Texture 2 has a 40-character name to force the cut at 31; a texture without a name here gives
  // an empty string.
  const char* GetTextureName(const GfxTexture* texture) override {
    return texture == FakeTexture(1) ? "stone" : texture == FakeTexture(2) ? "a-name-that-is-longer-than-31-characters" : "";
  }

  std::map<const CKBase*, KwnObjectRef> refs;
  std::map<const CKBase*, CKUniqueId> ids;
};

// Writes through one stream and reads back through another, on either kind.
class StreamKind {
 public:
  virtual ~StreamKind() = default;
  virtual CKStream* OpenWrite() = 0;
  virtual CKStream* OpenRead() = 0;
  // Streams from OpenWrite and OpenRead belong to the caller until they are passed here. The
  // writer must be done before the reader opens, so that a file has its buffered bytes.
  virtual void Done(CKStream* stream) {
    stream->Close();
    delete stream;
  }
};

class MemoryKind final : public StreamKind {
 public:
  // One block serves the writer and then the reader, which is how the bytes travel. It starts at
  // 16 bytes with a step of 16, so longer tests also make it grow.
  MemoryKind() { m_Block.Init(16, 16); }
  CKStream* OpenWrite() override { return Open(kAccessWrite); }
  CKStream* OpenRead() override { return Open(kAccessRead); }

 private:
  CKStream* Open(std::uint32_t mode) {
    auto* stream = new CKMemoryStream();
    // The access mode is set before Open because a memory stream opened for writing only empties
    // its block; Open's own mode argument is 0 here.
    stream->SetAccessMode(mode);
    EXPECT_TRUE(stream->Open(&m_Block, 0, 0));
    return stream;
  }
  CKMemoryBlock m_Block;
};

class FileKind final : public StreamKind {
 public:
  FileKind() : m_Path(KindFilePath()) {}
  // The file outlives the individual streams and is removed only when the kind itself is
  // destroyed.
  ~FileKind() override { std::remove(m_Path.c_str()); }
  CKStream* OpenWrite() override { return Open(kAccessWrite, 1); }
  CKStream* OpenRead() override { return Open(kAccessRead, 0); }

 private:
  // The file stream needs two settings: the access mode says which reference hooks apply, and the
  // open mode says how the file is opened, 1 to start afresh and 0 to read.
  CKStream* Open(std::uint32_t access, std::uint32_t openMode) {
    auto* stream = new CKFileStream();
    stream->SetAccessMode(access);
    EXPECT_TRUE(stream->Open(const_cast<char*>(m_Path.c_str()), openMode, 0));
    return stream;
  }
  std::string m_Path;
};

class StreamConventions : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A parameter other than "memory" selects the file kind.
    if (std::strcmp(GetParam(), "memory") == 0) m_Kind = std::make_unique<MemoryKind>();
    else m_Kind = std::make_unique<FileKind>();
  }
  // Lets fill write to a fresh stream, then reopens the result and returns its raw bytes, so a
  // test can check the stored layout without going through the typed reads.
  template <class Fill>
  std::vector<std::uint8_t> Bytes(Fill fill) {
    CKStream* out = m_Kind->OpenWrite();
    fill(out);
    m_Kind->Done(out);
    CKStream* in = m_Kind->OpenRead();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in->GetSize()));
    EXPECT_EQ(in->Read(bytes.data(), static_cast<std::int32_t>(bytes.size())), static_cast<std::int32_t>(bytes.size()));
    m_Kind->Done(in);
    return bytes;
  }
  std::unique_ptr<StreamKind> m_Kind;
};

TEST_P(StreamConventions, ShortStringsAreCutToTheBufferAndTheRestSkipped) {
  const std::string forty(40, 'x');
  CKStream* out = m_Kind->OpenWrite();
  // The answer is a 2-byte length plus the characters, with no terminator stored: 2 + 3 here and 2
  // + 40 for the next.
  EXPECT_EQ(out->WriteShortString("abc"), 5);
  EXPECT_EQ(out->WriteShortString(forty.c_str()), 42);
  // A negative length cannot come from WriteShortString, so it is written by hand. With the empty
  // and null strings after it, it makes the three cases of the loop below, and all three must read
  // as empty.
  const std::int16_t negative = -5;
  out->WriteValue(negative);
  out->WriteShortString("");
  out->WriteShortString(nullptr);
  out->WriteValue(std::uint32_t{0xA5A5A5A5});
  m_Kind->Done(out);

  CKStream* in = m_Kind->OpenRead();
  char name[32];
  // Filled with a visible character so that a missing terminator would show up in the comparisons.
  std::memset(name, '?', sizeof(name));
  EXPECT_EQ(in->ReadShortString(name), 5);
  EXPECT_STREQ(name, "abc");
  // The result counts what was put in the buffer, 31 characters and a terminator, not what was
  // consumed. The stream itself moves 42 bytes, so callers must not add these results up to find
  // their position.
  EXPECT_EQ(in->ReadShortString(name), 2 + 32) << "a 40-byte text fills the 32-byte buffer";
  EXPECT_EQ(std::string(name), std::string(31, 'x'));
  EXPECT_EQ(in->Tell(), 5 + 42) << "the stream is left after all 40 characters";
  for (int i = 0; i < 3; ++i) {
    const std::int32_t before = in->Tell();
    std::strcpy(name, "old");
    EXPECT_EQ(in->ReadShortString(name), 2);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(in->Tell(), before + 2) << "only the length is consumed";
  }
  // The marker reads correctly only if the five strings before it were consumed exactly.
  std::uint32_t marker = 0;
  EXPECT_TRUE(in->ReadValue(&marker));
  EXPECT_EQ(marker, 0xA5A5A5A5u);
  m_Kind->Done(in);
}

TEST_P(StreamConventions, ShortStringWithoutRoomIsSkippedWhole) {
  CKStream* out = m_Kind->OpenWrite();
  out->WriteShortString("hello");
  out->WriteShortString("hello");
  out->WriteValue(std::uint8_t{7});
  m_Kind->Done(out);

  CKStream* in = m_Kind->OpenRead();
  // Room for the terminator alone: the result is 2 + 1, yet the stream passes the length and all
  // five characters.
  char one[1] = {'?'};
  EXPECT_EQ(in->ReadShortString(one), 2 + 1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(in->Tell(), 7);
  char untouched[4] = {'k', 'e', 'e', 'p'};
  // No terminator is written either, so the buffer stays as it was. The characters are still
  // skipped, as the marker after them shows.
  EXPECT_EQ(in->ReadShortString(untouched, -1), 2) << "a negative capacity copies nothing";
  EXPECT_EQ(std::memcmp(untouched, "keep", 4), 0);
  std::uint8_t marker = 0;
  EXPECT_TRUE(in->ReadValue(&marker));
  EXPECT_EQ(marker, 7);
  m_Kind->Done(in);
}

TEST_P(StreamConventions, WideStringsRoundTrip) {
  // Null is stored as a count of -1, which keeps it apart from the empty string with its count of
  // 0.
  const std::vector<std::uint8_t> none = Bytes([](CKStream* s) { EXPECT_EQ(s->WriteWideString(nullptr), 4); });
  EXPECT_EQ(none, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  CKStream* out = m_Kind->OpenWrite();
  // The 4-byte count is followed by three 2-byte characters, again without a terminator.
  EXPECT_EQ(out->WriteWideString(u"Zoé"), 4 + 6);
  out->WriteWideString(u"");
  out->WriteWideString(nullptr);
  out->WriteValue(std::int32_t{1000});  // a count the stream cannot hold
  m_Kind->Done(out);

  CKStream* in = m_Kind->OpenRead();
  // The old text shows that reading replaces the string instead of adding to it.
  std::u16string text = u"junk";
  bool isNull = true;
  EXPECT_EQ(in->ReadWideString(&text, &isNull), 10);
  EXPECT_EQ(text, u"Zoé");
  EXPECT_FALSE(isNull);
  EXPECT_EQ(in->ReadWideString(&text, &isNull), 4);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(isNull);
  EXPECT_EQ(in->ReadWideString(&text, &isNull), 4);
  EXPECT_TRUE(isNull);
  // A count of 1000 needs 2000 bytes and none are left. The read answers -1 and leaves the text
  // empty.
  EXPECT_EQ(in->ReadWideString(&text, &isNull), -1);
  EXPECT_TRUE(text.empty());
  m_Kind->Done(in);
}

TEST_P(StreamConventions, ObjectReferencesRoundTripThroughWriterAndReader) {
  CKTestTarget local;
  CKTestTarget external;
  CKOtherTarget other;
  const KwnObjectRef localRef = MakeKwnObjectRef(kFamilyLogic, 300, 2);
  CKUniqueId externalId;
  // The first word is the one FakeReader looks up, so it must match the key in byId below.
  externalId.m_u32Words[0] = 0x1234;
  externalId.m_u32Words[3] = 0x99;

  FakeWriter writer;
  writer.refs[&local] = localRef;
  writer.refs[&external] = kKwnExternalRef;
  writer.ids[&external] = externalId;
  writer.refs[&other] = MakeKwnObjectRef(kFamilyLogic, 301, 0);

  CKStream* out = m_Kind->OpenWrite();
  // The hooks are set after opening, because SetAccessMode chooses hooks as well and runs while
  // the stream is being opened.
  out->SetReferenceHooks(nullptr, &writer);
  EXPECT_EQ(out->WriteObjectRef(&local), 4);
  // An external reference is the 4-byte marker followed by a 16-byte id. The list of three below
  // therefore takes 20 + 4 + 4 = 28 bytes.
  EXPECT_EQ(out->WriteObjectRef(&external), 20);
  EXPECT_EQ(out->WriteObjectRef(nullptr), 4);
  CKBase* const list[3] = {&external, nullptr, &local};
  EXPECT_EQ(out->WriteObjectRefs(list, 3), 28);
  EXPECT_EQ(out->WriteObjectRef(&other), 4);
  m_Kind->Done(out);

  FakeReader reader;
  reader.byRef[localRef] = &local;
  reader.byRef[MakeKwnObjectRef(kFamilyLogic, 301, 0)] = &other;
  reader.byId[0x1234] = &external;

  CKStream* in = m_Kind->OpenRead();
  in->SetReferenceHooks(&reader, nullptr);
  CKTestTarget* field = nullptr;
  KwnObjectRef raw = 0;
  EXPECT_EQ(in->ReadObjectRef(&field, &raw), 4);
  EXPECT_EQ(field, &local);
  EXPECT_EQ(raw, localRef);
  EXPECT_EQ(in->ReadObjectRef(&field), 20);
  EXPECT_EQ(field, &external);
  // Starts at a real object, so the null afterwards proves that the read cleared the field.
  CKBase* any = &local;
  EXPECT_EQ(in->ReadObjectRef(&any), 4);
  EXPECT_EQ(any, nullptr);
  CKTestTarget* array[3] = {};
  EXPECT_EQ(in->ReadObjectRefs(array, 3), 28);
  EXPECT_EQ(array[0], &external);
  EXPECT_EQ(array[1], nullptr);
  EXPECT_EQ(array[2], &local);
  // The reader does find the object, but its class does not fit the field. The four bytes are
  // still consumed, so the stream is at its end.
  EXPECT_EQ(in->ReadObjectRef(&field), 4);
  EXPECT_EQ(field, nullptr) << "an object of another kind than the field's is refused";
  EXPECT_TRUE(in->IsEOF());
  m_Kind->Done(in);
  EXPECT_EQ(std::count(reader.resolved.begin(), reader.resolved.end(), kKwnNullRef), 0)
      << "the null reference never reaches the reader";
}

TEST_P(StreamConventions, ReferencesWithoutHooksKeepTheRawWordOutOfThePointer) {
  CKTestTarget object;
  const std::vector<std::uint8_t> written = Bytes([&](CKStream* s) {
    // The object is written like a null, so the two references give eight 0xFF bytes.
    EXPECT_EQ(s->WriteObjectRef(&object), 4) << "without a writer an object cannot be named";
    s->WriteObjectRef(nullptr);
  });
  EXPECT_EQ(written, std::vector<std::uint8_t>(8, 0xFF));

  CKUniqueId id;
  id.m_u32Words[1] = 77;
  // Opening for writing starts from nothing, so the eight bytes above are gone.
  CKStream* out = m_Kind->OpenWrite();
  out->WriteValue(MakeKwnObjectRef(kFamilyHook, 12, 3));
  out->WriteValue(kKwnExternalRef);
  id.Write(out);
  out->WriteValue(std::uint32_t{0xC0FFEE});
  m_Kind->Done(out);

  CKStream* in = m_Kind->OpenRead();
  CKBase* field = &object;
  KwnObjectRef raw = 0;
  // Without a reader the field becomes null while the raw word is handed out separately, so a
  // caller can keep it and resolve it later.
  EXPECT_EQ(in->ReadObjectRef(&field, 0, &raw), 4);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(raw, MakeKwnObjectRef(kFamilyHook, 12, 3));
  EXPECT_EQ(KwnRefFamily(raw), kFamilyHook);
  EXPECT_EQ(KwnRefClassId(raw), 12u);
  EXPECT_EQ(KwnRefIndex(raw), 3u);
  EXPECT_EQ(in->ReadObjectRef(&field, 0, &raw), 20) << "the id after -3 is consumed";
  EXPECT_EQ(raw, kKwnExternalRef);
  std::uint32_t marker = 0;
  EXPECT_TRUE(in->ReadValue(&marker));
  EXPECT_EQ(marker, 0xC0FFEEu);
  // The marker was the last value, so not even a whole reference word is left.
  EXPECT_EQ(in->ReadObjectRef(&field, 0, &raw), 0) << "a reference cut off by the end reads nothing";
  EXPECT_EQ(field, nullptr);
  m_Kind->Done(in);
}

TEST_P(StreamConventions, TextureReferencesTravelByName) {
  FakeWriter writer;
  CKStream* out = m_Kind->OpenWrite();
  out->SetReferenceHooks(nullptr, &writer);
  // A texture is stored as a short string, so "stone" takes 2 + 5 bytes and a null texture only
  // the length.
  EXPECT_EQ(out->WriteTextureRef(FakeTexture(1)), 2 + 5);
  EXPECT_EQ(out->WriteTextureRef(nullptr), 2);
  EXPECT_EQ(out->WriteTextureRef(FakeTexture(2)), 2 + 31) << "names are cut to 31 characters";
  EXPECT_EQ(out->WriteTextureRef(FakeTexture(1)), 7);
  m_Kind->Done(out);

  FakeReader reader;
  CKStream* in = m_Kind->OpenRead();
  in->SetReferenceHooks(&reader, nullptr);
  // A leftover value the reader cannot return, so it would show if a read failed to overwrite the
  // field. It is set again before the other cases that must give null.
  GfxTexture* field = FakeTexture(3);
  EXPECT_EQ(in->ReadTextureRef(&field, false), 7);
  EXPECT_EQ(field, FakeTexture(1));
  field = FakeTexture(3);
  EXPECT_EQ(in->ReadTextureRef(&field, true), 2);
  EXPECT_EQ(field, nullptr) << "an empty name gives null";
  // The name is unknown to the reader, but its 2 + 31 bytes are consumed all the same.
  EXPECT_EQ(in->ReadTextureRef(&field, true), 33);
  EXPECT_EQ(field, nullptr);
  // Two reads asked to keep a reference, but the empty name did not get as far as the reader, so
  // one is counted.
  EXPECT_EQ(reader.referencesKept, 1);
  // Hooks can be taken away in the middle of a stream; the next reference is then read past and
  // gives null.
  in->SetReferenceHooks(nullptr, nullptr);
  field = FakeTexture(3);
  EXPECT_EQ(in->ReadTextureRef(&field, false), 7) << "without a reader the name is still consumed";
  EXPECT_EQ(field, nullptr);
  EXPECT_TRUE(in->IsEOF());
  m_Kind->Done(in);
  EXPECT_EQ(reader.textureNames, (std::vector<std::string>{"stone", std::string("a-name-that-is-longer-than-31-c")}));
}

TEST_P(StreamConventions, CheckedCountRefusesWhatTheStreamCannotHold) {
  CKStream* out = m_Kind->OpenWrite();
  // A count of 2 with elements of 4 bytes needs 8 bytes, exactly the 64-bit value that follows,
  // with more data after it.
  out->WriteValue(std::uint32_t{2});
  out->WriteValue(std::uint64_t{0});
  out->WriteValue(std::uint32_t{0x40000000});
  out->WriteValue(std::uint16_t{3});
  out->WriteValue(std::uint32_t{0});
  m_Kind->Done(out);

  CKStream* in = m_Kind->OpenRead();
  std::uint32_t count = 99;
  EXPECT_TRUE(in->ReadCount(&count, 4));
  EXPECT_EQ(count, 2u);
  std::uint64_t skip = 0;
  in->ReadValue(&skip);
  // 0x40000000 times 16 is 2^34, which would wrap to 0 in 32 bits and seem to fit, so the check
  // must hold for such products. The refused count is set to 0 but its word stays consumed, and
  // the next read starts at the u16.
  EXPECT_FALSE(in->ReadCount(&count, 16));
  EXPECT_EQ(count, 0u);
  std::uint16_t shortCount = 99;
  EXPECT_FALSE(in->ReadCount(&shortCount, 2)) << "a u16 count of 3 over 4 bytes";
  EXPECT_EQ(shortCount, 0u);
  EXPECT_TRUE(in->ReadCount(&count, 1)) << "a zero count over nothing";
  EXPECT_FALSE(in->ReadCount(&count, 1)) << "nothing left to read";
  m_Kind->Done(in);
}

// The name function makes the tests end in /memory and /file instead of an index.
INSTANTIATE_TEST_SUITE_P(BothKinds, StreamConventions, ::testing::Values("memory", "file"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Memory stream rules.

struct MemoryFixture : ::testing::Test {
  // The caller owns the stream and hands it back through Done, while the block stays with the
  // test.
  CKMemoryStream* OpenOn(CKMemoryBlock* block, std::uint32_t mode) {
    auto* stream = new CKMemoryStream();
    stream->SetAccessMode(mode);
    EXPECT_TRUE(stream->Open(block, 0, 0));
    return stream;
  }
  void Done(CKMemoryStream* stream) {
    stream->Close();
    delete stream;
  }
};

TEST_F(MemoryFixture, ReadsStopAtTheEnd) {
  CKMemoryBlock block;
  block.Init(64, 16);
  CKMemoryStream* stream = OpenOn(&block, kAccessReadWrite);
  EXPECT_EQ(stream->Write("0123456789", 10), 10);
  ASSERT_EQ(stream->Seek(4, kSeekStart), 0);
  char out[32] = {};
  // From position 4 of 10 bytes only 6 remain, so a request for 20 is cut to 6.
  EXPECT_EQ(stream->Read(out, 20), 6);
  EXPECT_STREQ(out, "456789");
  EXPECT_EQ(stream->Read(out, 1), 0);
  EXPECT_TRUE(stream->IsEOF());
  Done(stream);
}

TEST_F(MemoryFixture, BlocksThatCannotGrowTakeWhatFits) {
  char outside[8] = {};
  CKMemoryBlock borrowed;
  // The block works directly on the test's array and cannot grow, so a write from position 5 has
  // room for 3 of its 10 bytes.
  borrowed.Borrow(outside, 8);
  CKMemoryStream* stream = OpenOn(&borrowed, kAccessReadWrite);
  ASSERT_EQ(stream->Seek(5, kSeekStart), 0);
  EXPECT_EQ(stream->Write("abcdefghij", 10), 3);
  EXPECT_EQ(std::memcmp(outside + 5, "abc", 3), 0);
  EXPECT_EQ(stream->Write("z", 1), 0);
  EXPECT_EQ(stream->Printf("%d", 12345), 0);
  EXPECT_EQ(borrowed.GetCapacity(), 8);
  Done(stream);

  CKMemoryBlock fixed;
  // A step of 0 keeps the block from growing, so a write of 20 bytes stops at 16.
  fixed.Init(16, 0);
  stream = OpenOn(&fixed, kAccessWrite);
  const std::string twenty(20, 'w');
  EXPECT_EQ(stream->Write(twenty.data(), 20), 16);
  EXPECT_EQ(fixed.GetCapacity(), 16);
  EXPECT_EQ(fixed.GetSize(), 16);
  // Four back from the end is position 12, which leaves 4 bytes for the formatted text.
  ASSERT_EQ(stream->Seek(4, kSeekEnd), 0);
  EXPECT_EQ(stream->Printf("%s", "longer than four"), 4) << "formatted text is cut to the room left";
  EXPECT_FALSE(fixed.SetSize(40));
  EXPECT_EQ(fixed.GetSize(), 16) << "the size never passes the capacity";
  Done(stream);
}

TEST_F(MemoryFixture, SeeksOutsideTheStreamAreRefused) {
  CKMemoryBlock block;
  block.Init(32, 16);
  CKMemoryStream* stream = OpenOn(&block, kAccessReadWrite);
  stream->Write("0123456789", 10);
  ASSERT_EQ(stream->Seek(3, kSeekStart), 0);
  struct Case {
    std::int32_t offset, origin, answer, position;
  };
  // The cases share one stream, so their order matters. The refusals come first and must leave the
  // position at 3; there, 8 forward would be 11 and 4 back would be -1. The accepted seeks then
  // build on each other: -6 reaches 0 only because the case before it stopped at 6. A refusal
  // answers 1 here, while the file stream answers -1.
  const Case cases[] = {
      {11, kSeekStart, 1, 3}, {-1, kSeekStart, 1, 3}, {8, kSeekCurrent, 1, 3}, {-4, kSeekCurrent, 1, 3},
      {11, kSeekEnd, 1, 3},   {-1, kSeekEnd, 1, 3},   {0, 9, 1, 3},            {10, kSeekStart, 0, 10},
      {4, kSeekEnd, 0, 6},    {-6, kSeekCurrent, 0, 0}, {0, kSeekEnd, 0, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream->Seek(c.offset, c.origin), c.answer) << c.offset << " from " << c.origin;
    EXPECT_EQ(stream->Tell(), c.position) << c.offset << " from " << c.origin;
  }
  Done(stream);
}

TEST_F(MemoryFixture, WriteOnlyTruncatesAndReadWriteKeeps) {
  CKMemoryBlock block;
  block.Init(8, 8);
  CKMemoryStream* writer = OpenOn(&block, kAccessReadWrite);
  writer->Write("keep me", 7);
  Done(writer);
  EXPECT_EQ(block.GetSize(), 7);

  // Opened together with a reader on the same block. The read-write stream counts as a writer
  // only, so both counts are 1.
  CKMemoryStream* keep = OpenOn(&block, kAccessReadWrite);
  CKMemoryStream* reader = OpenOn(&block, kAccessRead);
  EXPECT_EQ(block.GetSize(), 7);
  EXPECT_EQ(block.GetWriterCount(), 1);
  EXPECT_EQ(block.GetReaderCount(), 1);
  EXPECT_EQ(reader->GetSize(), 7);
  Done(keep);
  Done(reader);

  // Opening is enough to empty the block; nothing has been written yet.
  CKMemoryStream* truncating = OpenOn(&block, kAccessWrite);
  EXPECT_EQ(block.GetSize(), 0);
  EXPECT_EQ(truncating->GetSize(), 0);
  Done(truncating);
  EXPECT_EQ(block.GetWriterCount(), 0);
  EXPECT_EQ(block.GetReaderCount(), 0);

  CKMemoryStream refused;
  // Neither Init nor Borrow is called on it, so it has no data to open.
  CKMemoryBlock empty;
  EXPECT_FALSE(refused.Open(nullptr, 0, 0));
  EXPECT_FALSE(refused.Open(&empty, 0, 0)) << "a block without data cannot be opened";
}

TEST_F(MemoryFixture, GrowthFollowsTheStepAndPrintfAsksForRoom) {
  CKMemoryBlock block;
  block.Init(10, 100);
  EXPECT_EQ(block.GetCapacity(), 10);
  CKMemoryStream* stream = OpenOn(&block, kAccessWrite);
  stream->Write("0123456789", 10);
  EXPECT_EQ(block.GetCapacity(), 10);
  stream->Write("x", 1);
  EXPECT_EQ(block.GetCapacity(), 100) << "capacity grows to a whole number of steps";
  ASSERT_EQ(stream->Seek(0, kSeekEnd), 0);
  // 89 bytes after the first 11 fill the capacity of 100 exactly, so this write must not grow the
  // block.
  std::string fill(89, 'f');
  stream->Write(fill.data(), 89);
  ASSERT_EQ(block.GetCapacity(), 100);
  ASSERT_EQ(stream->Tell(), 100);
  // Printf at position 100 reserves 612 bytes, which rounds up to 700. Growing just for the four
  // characters would have stopped at 200.
  EXPECT_EQ(stream->Printf("n=%d", 42), 4);
  EXPECT_EQ(block.GetCapacity(), 700) << "no room left: reserve position + 512, rounded to the step";
  EXPECT_EQ(block.GetSize(), 104);
  char text[5] = {};
  ASSERT_EQ(stream->Seek(4, kSeekEnd), 0);
  stream->Read(text, 4);
  EXPECT_STREQ(text, "n=42");
  // Byte 150 lies beyond the size of 104 but inside the capacity, so it was added by the growth
  // and not written.
  EXPECT_EQ(block.GetData()[150], 0) << "added bytes are zero";
  Done(stream);
}

TEST_F(MemoryFixture, ReadLineStaysInsideItsBuffer) {
  CKMemoryBlock block;
  block.Init(64, 16);
  CKMemoryStream* stream = OpenOn(&block, kAccessReadWrite);
  EXPECT_EQ(stream->WriteString("one\ntwo-long\nthree\n"), 19) << "no line-end conversion";
  stream->Seek(0, kSeekStart);
  // Room for five characters and the terminator, so the nine characters of the second line, with
  // its line feed, take two reads.
  char line[6];
  EXPECT_EQ(stream->ReadLine(line, sizeof(line)), line);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(stream->ReadLine(line, sizeof(line)), line);
  EXPECT_STREQ(line, "two-l") << "a long line is cut and terminated inside the buffer";
  EXPECT_EQ(stream->Tell(), 9);
  EXPECT_EQ(stream->ReadLine(line, sizeof(line)), line);
  EXPECT_STREQ(line, "ong\n");
  // The position is 13, and 13 + 6 equals the size of 19. The read is refused although "three" and
  // its line feed are still unread, so a caller with a fixed buffer can miss the end of the text.
  EXPECT_EQ(stream->ReadLine(line, sizeof(line)), nullptr) << "position + count reaches the size";
  Done(stream);
}

TEST(StreamAccessMode, HooksComeFromTheDirectory) {
  FakeReader reader;
  CKSavingManager writer;
  // The stream is not handed this directory; SetAccessMode finds the reader and writer through it.
  CKYellowPages pages;
  pages.m_pReferenceReader = &reader;
  pages.m_pSavingManager = &writer;
  CKMemoryStream stream;
  const struct {
    std::uint32_t mode;
    bool reader, writer;
  } cases[] = {{kAccessRead, true, false}, {kAccessWrite, false, true}, {kAccessReadWrite, true, true},
               {kAccessNone, false, false}};
  for (const auto& c : cases) {
    stream.SetAccessMode(c.mode);
    EXPECT_EQ(stream.GetAccessMode(), c.mode);
    EXPECT_EQ(stream.GetReferenceReader() != nullptr, c.reader) << c.mode;
    EXPECT_EQ(stream.GetReferenceWriter(), c.writer ? static_cast<CKReferenceWriter*>(&writer) : nullptr) << c.mode;
  }
  // The mode is set again after the change so that the hooks are looked up anew.
  pages.m_pSavingManager = nullptr;
  stream.SetAccessMode(kAccessWrite);
  EXPECT_EQ(stream.GetReferenceWriter(), nullptr) << "no saving manager, no writer";
}

}  // namespace
