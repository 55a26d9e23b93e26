// Sound dictionaries, waves and sound banks read from a level file through the loader.
#include <gtest/gtest.h>

#include "audio/aud/engine.h"
#include "audio/aud/wave_dictionary.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_manager.h"
#include "core/objects/class_registry.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/wave_dictionary_writer.h"

namespace {

using kwn::Bytes;
using kwn::KwnBytes;

// Builds small levels in memory, writes them as LVL001/LVL01.KWN and imports them, then checks how
// the loaded objects were linked. The records point at each other by family, class and index, so
// the order in which WriteLevel lists them decides which object a reference reaches. A
// dictionary's chunk supplies the engine waves, which are bound by position to the CKWave objects
// that the record lists. The fixture registers the classes and starts a sound manager before an
// import, and unloads the level before that manager goes.
constexpr KwnObjectRef WaveRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, CKWave::kClassId, i); }

class SoundDictionaryLoad : public ldtest::LoaderFixture {
 protected:
  // The backend options are set before Init, so the manager starts on the Null backend and the
  // tests need no sound device.
  void SetUp() override {
    LoaderFixture::SetUp();
    StartGraphicsAndFileSystems();
    RegisterClass<CKSoundDictionary>(1, "CKSoundDictionary");
    RegisterClass<CKSoundDictionaryID>(1, "CKSoundDictionaryID");
    RegisterClass<CKSound>(1, "CKSound");
    RegisterClass<CKWave>(1, "CKWave");
    dsound::TestBackendOptions options;
    options.backend = dsound::SoundBackend::Null;
    dsound::SetTestBackendOptions(options);
    m_pSound = new CKSoundManager();
    ASSERT_EQ(m_pSound->Init(nullptr), 1);
  }
  // The level is unloaded while the sound manager still exists, because its sounds and waves were
  // loaded under that manager.
  void TearDown() override {
    m_pLoader->UnloadLevel();
    delete m_pSound;
    dsound::SetTestBackendOptions({});
    LoaderFixture::TearDown();
  }

  // A dictionary chunk of `waves` one-second sines.
  static Bytes DictionaryChunk(std::uint32_t waves) {
    wavedict::DictionaryContents contents;
    // 8000 frames at 8000 Hz make the one second. The pitch rises by 440 Hz a wave, so three waves
    // sound at 440, 880 and 1320 Hz.
    for (std::uint32_t i = 0; i < waves; ++i)
      contents.m_Waves.push_back(wavedict::PcmWave(wavedict::Sine(440.0 * (i + 1), 8000, 8000, 1, 8000.0), 8000, 1));
    return wavedict::WriteWaveDictionary(contents);
  }
  // waveCount is the number of references written and is independent of how many waves the chunk
  // holds, so a test can make the two disagree. WriteLevel creates two CKWave objects, so a count
  // above 2 would refer to waves the level doesn't have.
  static Bytes DictionaryRecord(std::uint8_t marker, std::uint32_t waveCount, const Bytes& chunk) {
    KwnBytes record;
    record.U8(marker).U32(waveCount);
    for (std::uint32_t i = 0; i < waveCount; ++i) record.Ref(WaveRef(i));
    record.Append(chunk);
    return record.Take();
  }
  static Bytes WaveRecord() { return KwnBytes().F32(1.0f).U16(8000).Take(); }
  // The values have no names in the file, so their order has to match what CKSound reads. The
  // first test checks two of them: the 5.0 comes back as the position's z and the 100.0 as
  // m_fMaxDistance.
  static Bytes SoundRecord() {
    KwnBytes r;
    r.Ref(WaveRef(0)).F32(1.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
    r.U32(CKSound::kFlagAmbient).U32(1).U32(0);
    r.F32(0.0f).F32(0.0f).F32(5.0f);
    r.F32(1.0f).F32(100.0f).F32(0.0f);
    for (int i = 0; i < 6; ++i) r.F32(0.0f);
    r.U32(0).U32(0);
    return r.Take();
  }
  // Whatever dictionaries are passed, the level also gets one bank, two waves and one sound, which
  // the references in the records rely on.
  void WriteLevel(const std::vector<Bytes>& dictionaries) {
    kwn::LevelFile level;
    level.Class(kFamilyDictionary, CKSoundDictionary::kClassId) =
        kwn::Created(static_cast<std::uint16_t>(dictionaries.size()), static_cast<std::uint16_t>(dictionaries.size()),
                     dictionaries);
    // One listed sound, then the 9 that the first test reads back as m_u32Value.
    const Bytes bank = KwnBytes().U32(1).Ref(MakeKwnObjectRef(kFamilyLogic, CKSound::kClassId, 0)).U32(9).Take();
    level.Class(kFamilyDictionary, CKSoundDictionaryID::kClassId) = kwn::Created(1, 1, {bank});
    level.Class(kFamilyLogic, CKWave::kClassId) = kwn::Created(2, 2, {WaveRecord(), WaveRecord()});
    level.Class(kFamilyLogic, CKSound::kClassId) = kwn::Created(1, 1, {SoundRecord()});
    WriteData("LVL001/LVL01.KWN", level.Build());
  }
  // The cast is unchecked: T has to be the class registered under T::kClassId, and index is the
  // object's place in WriteLevel's list for that class.
  template <class T>
  T* Get(std::uint32_t index) {
    return static_cast<T*>(At(T::kFamily, T::kClassId, index));
  }

  CKSoundManager* m_pSound = nullptr;
};

TEST_F(SoundDictionaryLoad, ThreeWavesBindTwoListedWavesAndAnEmptyDictionaryHoldsNone) {
  // The chunk has one wave more than the record lists, so the third engine wave has no CKWave
  // bound to it. The second record has count 0 and no chunk bytes at all.
  WriteLevel({DictionaryRecord(0, 2, DictionaryChunk(3)), DictionaryRecord(0, 0, {})});
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  auto* full = Get<CKSoundDictionary>(0);
  auto* empty = Get<CKSoundDictionary>(1);
  ASSERT_NE(full->m_pDictionary, nullptr);
  EXPECT_EQ(AudWaveDictionaryGetWaveCount(full->m_pDictionary), 3u);
  // Comparing pointers shows that the CKWave refers to the dictionary's own engine wave and not to
  // a copy.
  EXPECT_EQ(Get<CKWave>(0)->m_pEngineWave, AudWaveDictionaryGetWave(full->m_pDictionary, 0));
  EXPECT_EQ(Get<CKWave>(1)->m_pEngineWave, AudWaveDictionaryGetWave(full->m_pDictionary, 1));
  EXPECT_EQ(Get<CKWave>(1)->m_u16SampleRate, 8000u) << "the wave's own record still loads after the binding";
  EXPECT_EQ(empty->m_u32Count, 0u);
  EXPECT_EQ(empty->m_pDictionary, nullptr);

  auto* bank = Get<CKSoundDictionaryID>(0);
  EXPECT_EQ(bank->GetSound(0), Get<CKSound>(0));
  EXPECT_EQ(bank->GetSound(1), nullptr) << "past the count";
  EXPECT_EQ(bank->m_u32Value, 9u);
  CKSound* sound = bank->GetSound(0);
  EXPECT_EQ(sound->m_fMaxDistance, 100.0f);
  EXPECT_EQ(sound->GetPosition().z, 5.0f);
  sound->Play(0.0f);
  EXPECT_TRUE(sound->IsPlaying());
  // The level's release destroys what the dictionary holds (the sanitizers watch).
}

TEST_F(SoundDictionaryLoad, AWaveWithoutEngineWaveStaysNullAndTheReleaseTakesWhatExists) {
  WriteLevel({DictionaryRecord(0, 2, DictionaryChunk(1))});
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  EXPECT_NE(Get<CKWave>(0)->m_pEngineWave, nullptr);
  EXPECT_EQ(Get<CKWave>(1)->m_pEngineWave, nullptr);
  // TearDown unloads once more, so a second unload has to find nothing left to release.
  m_pLoader->UnloadLevel();  // two listed waves, one engine wave: released once (the sanitizers watch)
}

TEST_F(SoundDictionaryLoad, ARefusedMarkerOrAnUnreadableChunkFailsTheLevel) {
  Bytes truncatedHeader = DictionaryChunk(1);
  // Nothing is cut off: one byte at index 28 is overwritten, so the chunk keeps its length while
  // its count no longer matches the one wave inside.
  truncatedHeader[12 + 12 + 4] = 0xEE;  // the header chunk's payload: the dictionary's wave count word
  // Each case has one reason to fail: a bad marker before a good chunk, then a good marker before
  // a bad chunk. Listing two waves over a chunk of one isn't a reason, since the test above loads
  // such a record.
  const std::vector<Bytes> cases[] = {
      {DictionaryRecord(0xFD, 2, DictionaryChunk(2))},
      {DictionaryRecord(0, 2, truncatedHeader)},
  };
  for (const auto& dictionaries : cases) {
    WriteLevel(dictionaries);
    EXPECT_EQ(m_pLoader->ImportKLevel(1), 0);
    // A failed import is unloaded too, so the next case doesn't start on top of what the first one
    // had already created.
    m_pLoader->UnloadLevel();
  }
}

}  // namespace
