#pragma once
// Stream players against a scripted engine stream: a sound manager (not
// started) in the directory whose stream manager makes scripted streams, the
// "Musics" and "Speech" groups, a 2D manager for the subtitles and a frame
// record whose time, step and mode the test sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_manager.h"
#include "audio/stream_manager.h"
#include "core/runtime/clock.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace streamtest {

// An engine stream that behaves like a stream host answering at once: an
// open reports "OPENING" until Settle, commands take effect at once, and the
// test sets the position and ends the stream.
class ScriptedStream : public CKEngineStream {
 public:
  std::uint32_t GetState() override { return m_HoldPlaying && m_HoldPlaying() ? kEnginePlaying : m_u32State; }
  bool Open(const char* path) override {
    m_Path = path;
    m_bOpen = true;
    ++m_u32Opens;
    m_u32State = kEngineOpening;
    return true;
  }
  void Close() override {
    m_bOpen = false;
    m_u32State = kEngineNoMedia;
  }
  void SetCommand(std::uint32_t command) override {
    m_Commands.push_back(command);
    if (!m_bOpen) return;
    m_u32State = command == 2 ? kEnginePlaying : command == 3 ? kEnginePaused : kEngineStopped;
  }
  void SetLoop(bool loop) override { m_bLoop = loop; }
  void SetVolume(float volume) override { m_Volumes.push_back(volume); }
  float GetRate() override { return m_fRate; }
  void SetRate(float rate) override { m_fRate = rate; }
  void Seek(std::int32_t marker, float time) override { m_Seeks.emplace_back(marker, time); }
  void SeekSegment(const CKUniqueId& id) override { m_SegmentSeeks.push_back(id); }
  void GetPosition(std::int32_t* marker, float* time) override {
    *marker = m_bOpen ? m_i32Marker : -1;
    *time = m_bOpen ? m_fTime : 0.0f;
  }
  // The source is open: "STOPPED".
  void Settle() {
    if (m_u32State == kEngineOpening) m_u32State = kEngineStopped;
  }

  std::uint32_t m_u32State = kEngineNoMedia;
  bool m_bOpen = false;
  std::uint32_t m_u32Opens = 0;
  std::string m_Path;
  std::vector<std::uint32_t> m_Commands;
  bool m_bLoop = false;
  std::vector<float> m_Volumes;
  float m_fRate = 1.0f;
  std::vector<std::pair<std::int32_t, float>> m_Seeks;
  std::vector<CKUniqueId> m_SegmentSeeks;
  std::int32_t m_i32Marker = 0;
  float m_fTime = 0.0f;
  // While set and answering true the stream reports "PLAYING" whatever it was told.
  std::function<bool()> m_HoldPlaying;
};

// References by index into a list of objects.
class ListRefs : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::uint32_t Add(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<std::uint32_t>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

// A read stream over bytes the test builds; references resolve through `refs`.
struct ByteStream {
  bool Open(const std::string& bytes, ListRefs* refs = nullptr) {
    m_Bytes = bytes;
    m_Block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    m_Stream.SetAccessMode(kAccessRead);
    m_Stream.SetReferenceHooks(refs, nullptr);
    return m_Stream.Open(&m_Block, 1, 0);
  }
  template <class T>
  static std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
  std::string m_Bytes;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
};

class TestFrame : public CKClock {
 public:
  TestFrame() { m_u32Mode = kClockRunning; }
  void Set(float time, float step) {
    m_afTotal[0] = time;
    m_afStep[0] = step;
    m_afStep[1] = step;
  }
  void SetMode(std::uint32_t mode) { m_u32Mode = mode; }
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pPages = std::make_unique<CKYellowPages>();
    m_pSound = new CKSoundManager();
    m_pPages->m_pSoundManager = m_pSound;
    m_pPages->m_pManager2d = &m_Layer2d;
    // The speech subtitle: child 0 of the front layer.
    m_Layer2d.SetLayer(kLayerFront, &m_Front2d);
    m_Front2d.AddChild(&m_Subtitle);
    Streams()->SetStreamFactory(&StreamTest::MakeStream, this);
    m_pMusics = Streams()->FindOrCreateGroup("Musics", 2);
    m_pSpeech = Streams()->FindOrCreateGroup("Speech", 1);
    m_Frame.Set(0.0f, 0.02f);
  }
  void TearDown() override {
    Streams()->Clear();
    delete m_pSound;
    m_pPages.reset();
  }
  static CKEngineStream* MakeStream(void* data) {
    auto* stream = new ScriptedStream();
    static_cast<StreamTest*>(data)->m_Made.push_back(stream);
    return stream;
  }
  CKStreamManager* Streams() { return m_pSound->GetStreamManager(); }
  ScriptedStream* StreamOf(CKStreamGroup* group, std::uint32_t player) {
    return static_cast<ScriptedStream*>(group->GetPlayer(player)->GetStream());
  }
  // A frame of `step` seconds after the last one; every group updates.
  void Frame(float step = 0.02f) {
    m_Frame.Set(m_Frame.GetGameTime() + step, step);
    Streams()->Update(&m_Frame);
  }
  // Frames until every opening stream of both groups has settled and played.
  void SettleAll() {
    for (int i = 0; i < 3; ++i) {
      Frame();
      for (CKStreamGroup* group : {m_pMusics, m_pSpeech})
        for (std::uint32_t p = 0; p < group->GetPlayerCount(); ++p) StreamOf(group, p)->Settle();
    }
    Frame();
  }
  CKStreamWave* MakeWave(const char* name, float duration) {
    m_Waves.push_back(std::make_unique<CKStreamWave>());
    m_Waves.back()->SetName(name);
    m_Waves.back()->m_fDuration = duration;
    return m_Waves.back().get();
  }
  CKStreamObject* MakeObject(CKStreamWave* wave, float fadeIn = 0.0f, float fadeOut = 0.0f, float volume = 1.0f) {
    m_Objects.push_back(std::make_unique<CKStreamObject>());
    CKStreamObject* object = m_Objects.back().get();
    object->m_pWave = wave;
    object->m_fFadeIn = fadeIn;
    object->m_fFadeOut = fadeOut;
    object->m_fVolume = volume;
    object->SetVolumeNow(volume);
    return object;
  }

  std::unique_ptr<CKYellowPages> m_pPages;
  CKSoundManager* m_pSound = nullptr;
  CText2d m_Subtitle;
  CScene2d m_Front2d;
  CManager2d m_Layer2d;
  CKStreamGroup* m_pMusics = nullptr;
  CKStreamGroup* m_pSpeech = nullptr;
  TestFrame m_Frame;
  std::vector<ScriptedStream*> m_Made;
  std::vector<std::unique_ptr<CKStreamWave>> m_Waves;
  std::vector<std::unique_ptr<CKStreamObject>> m_Objects;
};

}  // namespace streamtest
