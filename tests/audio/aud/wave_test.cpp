/*
 * Builds wave dictionaries and single waves as bytes in memory, reads them back through the audio
 * engine, and compares the stored samples, formats, names and ids with what was written. The
 * dictionary tests pass bytes from the wavedict writer to Read, which opens a memory stream,
 * checks the outer chunk and returns a loaded dictionary or null. Stored then copies a wave's
 * samples out for comparison, and Decoded computes the expected samples of an encoded wave with
 * the engine's own converter. Other tests create waves directly on a codec and check writes,
 * conversion and destruction order. They share the engine's global state: the registered types,
 * the memory codec, the current dictionary and the scratch buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/convert.h"
#include "audio/aud/engine.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "engine_fixture.h"
#include "gfx/core/stream.h"
#include "tests/support/wave_dictionary_writer.h"

namespace {

using audtest::Memory;
using wavedict::Bytes;

// The bytes within each multi-byte field differ, so a field read in the wrong byte order gives a
// different id and the comparison fails.
const AudGuid kWaveId = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
const AudGuid kDictionaryId = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {9, 8, 7, 6, 5, 4, 3, 2}};

// Sets up an engine with the built-in types registered for each test, and holds the helpers that
// turn bytes into dictionaries and waves into sample vectors.
class WaveTest : public audtest::AudioEngineTest {
 protected:
  // The base set-up has to come first. Registering the built-in types is what makes AudMemoryCodec
  // non-null, and a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    AudioEngineTest::SetUp();
    ASSERT_EQ(AudRegisterBuiltinTypes(), 1);
    ASSERT_NE(AudMemoryCodec(), nullptr);
  }

  // Reads the dictionary in `bytes` (a whole 0x809 chunk).
  static AudWaveDictionary* Read(const Bytes& bytes, std::uint32_t flags = 0) {
    // The descriptor takes a mutable pointer, hence the cast; the stream itself is opened for
    // reading.
    GfxStreamMemoryDescriptor descriptor{const_cast<std::uint8_t*>(bytes.data()),
                                         static_cast<std::uint32_t>(bytes.size())};
    GfxStream* const stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &descriptor);
    if (stream == nullptr) return nullptr;
    AudChunkStream outer{stream, static_cast<std::uint32_t>(bytes.size())};
    AudChunkHeader header{};
    AudWaveDictionary* dictionary = nullptr;
    if (AudChunkHeaderRead(&outer, &header) != nullptr && header.m_u32Type == kAudChunkWaveDictionary) {
      // The inner limit is the smaller of the size in the header and what the outer chunk has
      // left, so a header that overstates its size cannot extend the read beyond the supplied
      // bytes.
      AudChunkStream inner{stream, std::min(header.m_u32Size, outer.m_u32Remaining)};
      dictionary = AudWaveDictionaryRead(nullptr, &inner, nullptr, flags);
    }
    // Reached whether or not the read succeeded. Callers use the dictionary after this close, so
    // its samples must already be in memory.
    GfxStreamClose(stream, nullptr);
    return dictionary;
  }

  // Returns the samples in the wave's stored format, as the null format asks for no conversion.
  // The byte size is halved to count 16-bit samples: 400 bytes give 200 entries, left and right
  // interleaved for stereo.
  static std::vector<std::int16_t> Stored(AudWave* wave) {
    std::vector<std::int16_t> out(wave->m_Stored.m_u32Size / 2);
    EXPECT_NE(AudWaveRead(wave, nullptr, 0, out.data()), nullptr);
    return out;
  }

  // What the engine's decoder makes of an encoded wave.
  static std::vector<std::int16_t> Decoded(const wavedict::WaveEntry& contents) {
    AudFormat from = contents.m_Source;
    // The extra bytes stay in the entry's vector and are merely borrowed here, so the format is
    // flagged as not owning them. The entry must outlive the conversion.
    from.m_pExtra = contents.m_SourceExtra.empty() ? nullptr : const_cast<std::uint8_t*>(contents.m_SourceExtra.data());
    from.m_u32ExtraSize = static_cast<std::uint32_t>(contents.m_SourceExtra.size());
    from.m_u8Flags |= kAudFormatExtraNotOwned;
    AudFormat to = wavedict::PcmFormat(from.m_u32Rate, from.m_u8Channels, 0);
    std::vector<std::int16_t> out(AudConvertSize(&from, contents.m_Data.data(), &to) / 2);
    EXPECT_EQ(AudConvert(&from, contents.m_Data.data(), 0, &to, out.data()), out.size() * 2);
    return out;
  }

  // 100 frames of two 16-bit channels, so 200 samples or 400 bytes. Several sizes and offsets
  // below depend on this.
  static wavedict::WaveEntry Stereo100() {
    return wavedict::PcmWave(wavedict::Sine(1000.0, 22050, 100, 2, 5000.0), 22050, 2);
  }
};

// Writes the same five waves in each byte order: mono PCM, stereo PCM, then one wave per ADPCM
// format. Wave indices in the loaded dictionary follow the order of the pushes.
TEST_F(WaveTest, WriterDictionariesLoadInBothByteOrdersThroughEveryCodec) {
  const std::vector<std::int16_t> mono = wavedict::Sine(440.0, 22050, 700, 1, 9000.0);
  for (const bool bigEndian : {false, true}) {
    wavedict::DictionaryContents contents;
    contents.m_Id = kDictionaryId;
    contents.m_Name = "level sounds";
    contents.m_bBigEndian = bigEndian;
    contents.m_Waves.push_back(wavedict::PcmWave(mono, 22050, 1));
    contents.m_Waves[0].m_Id = kWaveId;
    contents.m_Waves[0].m_Name = "sine 440";
    contents.m_Waves.push_back(Stereo100());
    for (const AudGuid* kind : {&kAudFormatImaAdpcm, &kAudFormatDspAdpcm, &kAudFormatPsAdpcm}) {
      wavedict::WaveEntry encoded = wavedict::EncodedWave(mono, 22050, 1, kind);
      ASSERT_FALSE(encoded.m_Data.empty());
      contents.m_Waves.push_back(encoded);
    }
    const Bytes bytes = wavedict::WriteWaveDictionary(contents);

    AudWaveDictionary* const dictionary = Read(bytes);
    ASSERT_NE(dictionary, nullptr) << (bigEndian ? "big-endian" : "little-endian");
    EXPECT_EQ((dictionary->m_u8Flags & kAudDictionaryBigEndian) != 0, bigEndian);
    EXPECT_EQ(AudCompareGuid(dictionary->m_Identity.m_pId, &kDictionaryId), 0);
    EXPECT_STREQ(dictionary->m_Identity.m_pName, "level sounds");
    ASSERT_EQ(AudWaveDictionaryGetWaveCount(dictionary), 5u);

    AudWave* const first = AudWaveDictionaryGetWave(dictionary, 0);
    EXPECT_EQ(AudCompareGuid(first->m_Identity.m_pId, &kWaveId), 0);
    EXPECT_STREQ(first->m_Identity.m_pName, "sine 440");
    EXPECT_EQ(first->m_pCodec, AudMemoryCodec());
    EXPECT_EQ(Stored(first), mono) << "samples swapped back from the file's order";

    AudWave* const stereo = AudWaveDictionaryGetWave(dictionary, 1);
    EXPECT_EQ(stereo->m_Identity.m_pName, nullptr);
    // 100 stereo frames hold 404 bytes: the data and the first frame again.
    const auto* const buffer = static_cast<const std::uint8_t*>(stereo->m_apCodecWords[1]) + 2 * sizeof(void*);
    EXPECT_EQ(std::memcmp(buffer + 400, buffer, 4), 0);
    const std::vector<std::int16_t> expectedStereo = wavedict::Sine(1000.0, 22050, 100, 2, 5000.0);
    EXPECT_EQ(Stored(stereo), expectedStereo);

    // ADPCM is lossy, so these waves are compared with a direct decode of the same data and not
    // with the original sine.
    for (std::uint32_t i = 2; i < 5; ++i) {
      AudWave* const wave = AudWaveDictionaryGetWave(dictionary, i);
      EXPECT_EQ(wave->m_Stored.m_pId, &kAudFormatPcm);
      EXPECT_EQ(Stored(wave), Decoded(contents.m_Waves[i])) << "wave " << i;
    }
    // This must run before the dictionary is destroyed. The refusal leaves the codec registered,
    // which the second pass of the loop needs.
    EXPECT_EQ(AudCodecDestroy(AudMemoryCodec()), 0) << "a dictionary still holds its waves";
    AudWaveDictionaryDestroy(dictionary);
  }
}

// Follows the ownership chain from root type to streamer type to memory codec, then takes it down
// and builds it again.
TEST_F(WaveTest, TheMemoryCodecLivesUnderTheStreamerType) {
  AudType* const streamer = AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr);
  ASSERT_NE(streamer, nullptr) << "the built-in types register the streamer";
  ASSERT_NE(AudMemoryCodec(), nullptr);
  EXPECT_EQ(AudMemoryCodec()->m_pOwner, streamer);
  EXPECT_EQ(AudTypeFirstCodec(streamer), AudMemoryCodec());
  EXPECT_EQ(AudFindCodec(&kAudMemoryCodecId), AudMemoryCodec()) << "found over the type tree";
  // The type outlives its codecs: unregistering it first is refused.
  EXPECT_EQ(AudBufferStreamerUnregister(), 0);
  EXPECT_EQ(AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr), streamer);
  // Removes the streamer and its codec together, where the single unregister call above was
  // refused because the codec still existed.
  AudUnregisterBuiltinTypes();
  EXPECT_EQ(AudMemoryCodec(), nullptr);
  EXPECT_EQ(AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr), nullptr);
  EXPECT_EQ(AudRegisterMemoryCodec(), 0) << "no streamer type to own it";
  EXPECT_EQ(AudFindCodec(&kAudMemoryCodecId), nullptr);
  // Registering again after a full teardown must work, and must attach the codec to the newly
  // registered streamer type.
  ASSERT_EQ(AudRegisterBuiltinTypes(), 1);
  EXPECT_EQ(AudMemoryCodec()->m_pOwner, AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr));
}

// Creates a wave directly, without a file, and checks that writing its beginning also refreshes
// the copy of the first frame kept after the data.
TEST_F(WaveTest, MemoryWavesKeepAGuardFrame) {
  const wavedict::WaveEntry contents = Stereo100();
  AudFormat format = contents.m_Source;
  AudWave* const wave = AudMemoryWaveCreate(nullptr, &format, &format, 0, nullptr, nullptr);
  ASSERT_NE(wave, nullptr);
  EXPECT_TRUE(AudWaveDictionaryHolds(AudWaveDictionaryGetCurrent(), wave)) << "no dictionary given: the current one";
  EXPECT_EQ(wave->m_Stored.m_u32Size, 400u);
  ASSERT_EQ(AudWaveWrite(wave, 0, contents.m_Data.data(), 400), 1);
  const auto* const buffer = static_cast<const std::uint8_t*>(wave->m_apCodecWords[1]) + 2 * sizeof(void*);
  EXPECT_EQ(std::memcmp(buffer + 400, contents.m_Data.data(), 4), 0);
  // Offset 396 leaves room for 4 of the 8 bytes. A result of 0 therefore means an incomplete
  // write, not that nothing was stored.
  EXPECT_EQ(AudWaveWrite(wave, 396, contents.m_Data.data(), 8), 0) << "only what fits is written; the rest reported";
  AudFormat mono = wavedict::PcmFormat(22050, 1, 0);
  std::vector<std::int16_t> down(100);
  ASSERT_NE(AudWaveRead(wave, &mono, 0, down.data()), nullptr) << "read converted to mono";
  // Entry 1 of the mono result is stereo frame 1, held in samples 2 and 3. The expected value is
  // their average, with integer division rounding toward zero.
  EXPECT_EQ(down[1], static_cast<std::int16_t>((Stored(wave)[2] + Stored(wave)[3]) / 2));
  AudMemoryWaveDestroy(wave);
  // Destroying the wave must also take it out of the current dictionary, or the dictionary would
  // keep a pointer to a dead wave.
  EXPECT_EQ(AudWaveDictionaryGetWaveCount(AudWaveDictionaryGetCurrent()), 0u);
}

// Covers a custom codec that asks for private bytes per wave, then the plain buffer codec, which
// has no guard frame.
TEST_F(WaveTest, CodecAreasAndThePlainMemoryCodec) {
  // A codec with bytes of its own per wave keeps its waves in its own pool.
  AudCodec* const codec = AudCodecCreate(nullptr, nullptr);
  ASSERT_NE(codec, nullptr);
  // Set before the first wave is created, since the pool's entries must have room for these 24
  // bytes. The init callback fills exactly that many.
  codec->m_u32WaveExtra = 24;
  codec->m_pfnWaveInit = [](AudWave* wave, AudInstance*) {
    std::memset(wave->m_pCodecExtra, 0xAB, 24);
    return std::int32_t{1};
  };
  AudFormatRange range = {&kAudFormatPcm, 8, 1, {}, 0, kAudRateUnlimited, kAudRangeUnsigned};
  AudFormatRange* ranges[] = {&range};
  AudCodecAssignRanges(codec, ranges, 1);
  AudFormat source = wavedict::PcmFormat(22050, 1, 64);
  // Asks for the 16-bit source format unchanged, while the codec's one range offers 8 bits.
  AudFormat refused = source;
  EXPECT_EQ(AudWaveCreate(codec, nullptr, &source, &refused, 0, nullptr, nullptr), nullptr)
      << "a wanted format the codec's ranges refuse";
  AudWave* const wave = AudWaveCreate(codec, nullptr, &source, nullptr, 1, nullptr, nullptr);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->m_Stored.m_u8Bits, 8) << "made from the selected range";
  // The source describes 64 bytes of 16-bit mono, which is 32 samples. Stored at 8 bits they take
  // 32 bytes.
  EXPECT_EQ(wave->m_Stored.m_u32Size, 32u);
  EXPECT_EQ(wave->m_Stored.m_u32Rate, 22050u);
  EXPECT_EQ(wave->m_u32Flags & (kAudWavePooled | kAudWavePositional), kAudWavePooled | kAudWavePositional);
  ASSERT_NE(codec->m_pWavePool, nullptr);
  // Index 23 is the last of the 24 extra bytes, so the whole area was reserved and initialised.
  EXPECT_EQ(static_cast<std::uint8_t*>(wave->m_pCodecExtra)[23], 0xAB);
  EXPECT_EQ(AudWaveWrite(wave, 0, nullptr, 0), 0) << "no write callback";
  // The codec refuses to go while one of its waves exists. The same call succeeds once the wave is
  // destroyed, so waves must go first.
  EXPECT_EQ(AudCodecDestroy(codec), 0);
  AudWaveDestroy(wave);
  EXPECT_EQ(AudCodecDestroy(codec), 1);

  // The plain memory codec keeps the data as it comes, without a guard frame.
  const std::int16_t samples[4] = {1, -2, 3, -4};
  AudWave* const plain = AudWaveCreate(AudMemoryBufferCodec(), nullptr, &source, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  source.m_u32Size = 8;
  // The offset is in bytes: 8 bytes in is sample 4, so the four values land in samples 4 to 7,
  // where they are read back below.
  ASSERT_EQ(AudWaveWrite(plain, 8, samples, 8), 1);
  // 60 + 8 is 68, beyond the 64 bytes of the wave.
  EXPECT_EQ(AudWaveWrite(plain, 60, samples, 8), 0) << "past the end";
  std::int16_t back[32] = {};
  ASSERT_NE(AudWaveRead(plain, nullptr, 0, back), nullptr);
  EXPECT_EQ(back[4], 1);
  EXPECT_EQ(back[7], -4);
  AudWaveDestroy(plain);
}

// A wave that names kAudMemoryBufferCodecId is looked up under kAudReplacementCodecId. The same
// bytes fail to load before a codec with that id exists and load afterwards.
TEST_F(WaveTest, TheMemoryBufferCodecNameIsReadAsItsReplacement) {
  wavedict::WaveEntry contents = wavedict::PcmWave(wavedict::Sine(440.0, 22050, 32, 1, 1000.0), 22050, 1);
  contents.m_Codec = kAudMemoryBufferCodecId;
  wavedict::DictionaryContents dictionary;
  dictionary.m_Waves.push_back(contents);
  const Bytes bytes = wavedict::WriteWaveDictionary(dictionary);
  EXPECT_EQ(Read(bytes), nullptr) << "the replacement is not registered";
  // The codec is built in storage the caller provides and is not destroyed in this test. Static
  // lifetime keeps it, its range and the range list valid after the function returns.
  static AudCodec replacement{};
  ASSERT_NE(AudCodecCreate(nullptr, &replacement), nullptr);
  AudSetIdentity(&replacement.m_Identity, &kAudReplacementCodecId, nullptr);
  static AudFormatRange range = {&kAudFormatPcm, 8, 1, {}, 0, kAudRateUnlimited, 0};
  static AudFormatRange* ranges[] = {&range};
  AudCodecAssignRanges(&replacement, ranges, 1);
  AudWaveDictionary* const read = Read(bytes);
  ASSERT_NE(read, nullptr);
  AudWave* const wave = AudWaveDictionaryGetWave(read, 0);
  EXPECT_EQ(wave->m_pCodec, &replacement);
  EXPECT_EQ(wave->m_Stored.m_u8Bits, 8) << "the stored format takes the range the codec selects";
  AudWaveDictionaryDestroy(read);
}

// The two waves differ in name length alone, so the difference in written size is the difference
// in name padding. The terminator counts: 15 + 1 fills 16 bytes, while 16 + 1 needs 32.
TEST_F(WaveTest, NamesArePaddedToSixteenBytes) {
  const std::vector<std::int16_t> mono = wavedict::Sine(440.0, 22050, 10, 1, 100.0);
  std::size_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    wavedict::WaveEntry wave = wavedict::PcmWave(mono, 22050, 1);
    wave.m_Name = std::string(15 + i, 'a');
    sizes[i] = wavedict::WriteWave(wave, false, 0x37002).size();
    wavedict::DictionaryContents contents;
    contents.m_Waves.push_back(wave);
    AudWaveDictionary* const dictionary = Read(wavedict::WriteWaveDictionary(contents));
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->m_Identity.m_pId, nullptr) << "words 0 and 1 both 0";
    EXPECT_EQ(dictionary->m_Identity.m_pName, nullptr);
    EXPECT_EQ(std::string(AudWaveDictionaryGetWave(dictionary, 0)->m_Identity.m_pName), std::string(15 + i, 'a'));
  }
  EXPECT_EQ(sizes[1] - sizes[0], 16u) << "15 characters take 16 bytes, 16 take 32";
}

// With no codec named in the wave header, the reader depends on the codec argument: null makes the
// read fail, and the memory codec makes it succeed with neither id nor name.
TEST_F(WaveTest, AHeaderWithoutFlagsNeedsTheCallersCodec) {
  wavedict::WaveEntry wave = wavedict::PcmWave(wavedict::Sine(440.0, 22050, 10, 1, 100.0), 22050, 1);
  wave.m_Codec.reset();
  const Bytes bytes = wavedict::WriteWave(wave, false, 0x37002);
  // The cast gives both list elements the same type, without which the braced list could not be
  // deduced.
  for (AudCodec* codec : {static_cast<AudCodec*>(nullptr), AudMemoryCodec()}) {
    GfxStreamMemoryDescriptor descriptor{const_cast<std::uint8_t*>(bytes.data()),
                                         static_cast<std::uint32_t>(bytes.size())};
    GfxStream* const stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &descriptor);
    ASSERT_NE(stream, nullptr);
    AudChunkStream chunk{stream, static_cast<std::uint32_t>(bytes.size())};
    // Steps over the wave's own 12-byte chunk header, because AudWaveStreamRead expects to start
    // at the chunk's contents.
    ASSERT_TRUE(AudChunkStreamSkip(&chunk, 12));
    AudWave* const read = AudWaveStreamRead(&chunk, codec, nullptr, nullptr, 0, nullptr, nullptr, 0);
    GfxStreamClose(stream, nullptr);
    if (codec == nullptr) {
      EXPECT_EQ(read, nullptr);
      continue;
    }
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_Identity.m_pId, nullptr);
    EXPECT_EQ(read->m_Identity.m_pName, nullptr);
    AudWaveDestroy(read);
  }
}

TEST_F(WaveTest, APsWaveStoredAsPcmIsReadInOnePiece) {
  // More than 64 KB of PS data: pieces would restart the decoder's history.
  const std::vector<std::int16_t> pcm = wavedict::Sine(300.0, 22050, 4200 * 28, 1, 12000.0);
  wavedict::DictionaryContents contents;
  contents.m_Waves.push_back(wavedict::EncodedWave(pcm, 22050, 1, &kAudFormatPsAdpcm));
  ASSERT_GT(contents.m_Waves[0].m_Data.size(), 65536u);
  std::vector<std::uint8_t> scratch(65536);
  AudWaveDictionarySetScratch(scratch.data(), 65536);
  AudWaveDictionary* const dictionary = Read(wavedict::WriteWaveDictionary(contents));
  // The scratch buffer belongs to a local vector, so the engine's pointer to it is cleared before
  // the vector goes away.
  AudWaveDictionarySetScratch(nullptr, 0);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(Stored(AudWaveDictionaryGetWave(dictionary, 0)), Decoded(contents.m_Waves[0]));
}

// A wave may sit in several dictionaries, and destroying one of them must leave it usable through
// the others.
TEST_F(WaveTest, AWaveHeldByTwoDictionariesOutlivesTheFirst) {
  wavedict::DictionaryContents contents;
  contents.m_Waves.push_back(Stereo100());
  AudWaveDictionary* const first = Read(wavedict::WriteWaveDictionary(contents));
  ASSERT_NE(first, nullptr);
  AudWave* const wave = AudWaveDictionaryGetWave(first, 0);
  AudWaveDictionary* const second = AudWaveDictionaryCreate(nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(AudWaveDictionaryAddWave(second, wave), second);
  // Adding a wave the dictionary already holds still reports success by returning the dictionary,
  // but leaves the count at 1.
  ASSERT_EQ(AudWaveDictionaryAddWave(second, wave), second);
  EXPECT_EQ(AudWaveDictionaryGetWaveCount(second), 1u) << "a wave is added once";
  AudWaveDictionaryDestroy(first);
  ASSERT_TRUE(AudWaveDictionaryHolds(second, wave));
  EXPECT_EQ(Stored(wave).size(), 200u);
  const std::int32_t live = Memory().m_i32Live;
  AudWaveDictionaryDestroy(second);
  EXPECT_LT(Memory().m_i32Live, live) << "the last holder destroys the wave";
}

// Checks the raw bytes of the wave count as well as the loaded result, then the versions the
// reader accepts.
TEST_F(WaveTest, BigEndianCountsAndChunkVersions) {
  wavedict::DictionaryContents contents;
  contents.m_bBigEndian = true;
  for (int i = 0; i < 3; ++i) contents.m_Waves.push_back(Stereo100());
  Bytes bytes = wavedict::WriteWaveDictionary(contents);
  // 0x809 header, 0x80A header and its 36-byte body, 0x80C header, then the count.
  const std::size_t count = 12 + 12 + 36 + 12;
  EXPECT_EQ(bytes[count], 0);
  EXPECT_EQ(bytes[count + 3], 3);
  AudWaveDictionary* const dictionary = Read(bytes);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(AudWaveDictionaryGetWaveCount(dictionary), 3u);

  contents.m_u32Version = 0x37003;
  EXPECT_EQ(Read(wavedict::WriteWaveDictionary(contents)), nullptr) << "0x37003 is past the window";
  contents.m_u32Version = 0x35000;
  EXPECT_NE(Read(wavedict::WriteWaveDictionary(contents)), nullptr);
}

// Damages one valid dictionary in a different way per case. Each read must return null and release
// whatever it had allocated up to the failure.
TEST_F(WaveTest, MalformedDictionariesFailAndLeaveNothing) {
  wavedict::DictionaryContents contents;
  contents.m_Name = "broken";
  contents.m_Waves.push_back(Stereo100());
  wavedict::WaveEntry named = Stereo100();
  named.m_Name = "wave";
  contents.m_Waves.push_back(named);
  const Bytes good = wavedict::WriteWaveDictionary(contents);
  const std::size_t list = 12 + 12 + 36 + 7;  // the dictionary name "broken" and its terminator follow the record
  // Skips the list's 12-byte chunk header and the 4-byte count: 67 + 16 gives 83.
  const std::size_t firstWave = list + 12 + 4;
  const std::size_t firstHeader = firstWave + 24;  // the first wave's 0x803 payload
  // Takes the bytes by value, so each case starts from an intact copy. The copy through memcpy is
  // needed because the seven-byte name leaves later offsets unaligned.
  auto patch32 = [](Bytes bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  struct Case {
    const char* m_pWhat;
    Bytes m_Bytes;
  };
  Bytes unterminated = good;
  unterminated[12 + 12 + 36 + 6] = 'x';  // the dictionary name runs to the end of its chunk
  // A chunk header holds its type at offset 0 and its size at offset 4, so list + 4 is the list's
  // size.
  Bytes zeroList = patch32(good, list + 4, 0);
  // The second wave's name and the codec GUID after it hold no terminator.
  Bytes unterminatedWave = good;
  // The first wave takes 12 + 12 + 112 + 12 + 400 = 548 bytes, so the second starts at 83 + 548 =
  // 631. Its name lies 24 + 96 bytes further, at 751.
  const std::size_t secondName = firstWave + (12 + 12 + 112 + 12 + 400) + 24 + 96;
  // Confirms the computed offset before the bytes are overwritten; a change in the written layout
  // stops the test here.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&good[secondName])), "wave");
  std::memset(&unterminatedWave[secondName], 'a', 16);
  // Offsets relative to firstHeader reach into the first wave's 112-byte header. That wave has no
  // name, so its codec GUID is at 96 and the data chunk's header follows at 112.
  const Case cases[] = {
      {"a count above the waves present", patch32(good, list + 12, 3)},
      {"a header chunk of another type", patch32(good, 12, 0x80B)},
      {"a dictionary name without its end", unterminated},
      {"a wave list of size 0", zeroList},
      {"a wave header larger than its wave", patch32(good, firstWave + 12 + 4, 0x100000)},
      {"a wave name without its end", unterminatedWave},
      {"a wave header naming an unknown format", patch32(good, firstHeader + 4 + 28, 0xDEADBEEF)},
      {"extra data past the wave header", patch32(patch32(good, firstHeader + 4 + 16, 1), firstHeader + 4 + 20, 4096)},
      {"a codec GUID naming nothing registered", patch32(good, firstHeader + 96, 0x803)},
      {"a data chunk of another type", patch32(good, firstHeader + 112, 0x803)},
      {"a dictionary header smaller than its record", patch32(good, 12 + 4, 8)},
      // Refused before the stored data is allocated (2 GB and 78 MB here).
      {"a data size past the wave's container", patch32(good, firstHeader + 4 + 8, 0x7FFFFF00)},
      {"a stored rate far above the source's", patch32(good, firstHeader + 4 + 44, 0xFFFFFFFF)},
  };
  // The undamaged bytes must load, which ties the failures below to the patches.
  EXPECT_NE(Read(good), nullptr);
  for (const Case& c : cases) {
    // Sampled again for each case, so memory still held from earlier reads does not affect the
    // comparison.
    const std::int32_t live = Memory().m_i32Live;
    EXPECT_EQ(Read(c.m_Bytes), nullptr) << c.m_pWhat;
    EXPECT_EQ(Memory().m_i32Live, live) << c.m_pWhat << ": no partial dictionary";
  }
}

}  // namespace
