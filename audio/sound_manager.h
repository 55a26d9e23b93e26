#pragma once
// CKSoundManager: the game's audio manager. It starts and stops the audio
// engine, owns the sound output, the voice manager of the sound effects and
// the stream manager of music and speech, keeps the master volume and the
// volume factors of the game and localisation files, and takes part in the
// frame phases, pause, level changes and sector changes.
//
// CKSoundOutput is the engine side of the output: its volume, speaker mode
// and the reverb presets (output effects) of the level.
//
// Main thread only.

#include <cstdint>

#include "audio/stream_manager.h"
#include "core/objects/manager.h"

struct AudInstance;
struct AudOutputSettings;
class CKSoundOutputEffect;
class CKSoundVoiceManager;

class CKSoundOutput {
 public:
  // Clamped to 0..1 and passed to the engine output.
  void SetVolume(float volume);
  float GetVolume() const { return m_fVolume; }
  // 0 stereo, 1 mono, 2 headphones, 3 surround, 4 5.1, 5 7.1; other values stereo.
  void SetSpeakerMode(std::uint32_t mode);
  std::uint32_t GetSpeakerMode() const;
  // Copies the effect's reverb record into the output's preset (sent at the
  // output's next update) and makes it the current effect.
  void ApplyEffect(CKSoundOutputEffect* effect);
  // u32 n, n effect references, u32 m, m references.
  bool LoadLevelRecord(CKStream* stream);
  void EmptyEffectLists();
  void ResetEffects(std::uint32_t mode);

  struct EffectList {
    CKSoundOutputEffect** m_ppData = nullptr;
    std::uint32_t m_u32Capacity = 0;
    std::uint32_t m_u32Count = 0;
    bool Reserve(std::uint32_t capacity);
    void Free();
  };

  AudInstance* m_pInstance = nullptr;
  std::uint16_t m_u16VoiceCount = 0;
  float m_fVolume = 1.0f;
  EffectList m_Effects;        // entry 0: the level's default effect
  EffectList m_SecondEffects;  // loaded and reset with the first, not applied
  CKSoundOutputEffect* m_pCurrentEffect = nullptr;
};

class CKSoundManager : public CKManager {
  K_CLASS(CKSoundManager, CKManager, kFamilyManager, 3)
 public:
  CKSoundManager() = default;
  ~CKSoundManager() override;

  void OnUnload() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnSectorLoaded(std::uint32_t sector) override;
  void OnSectorUnloaded(std::uint32_t sector) override;

  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  // Each game frame is one audio-engine frame: begun here, ended after the frame.
  void PreUpdate(CKClock* frame) override;
  void PostUpdate(CKClock* frame) override;
  void OnReset() override;

  // Clamps to 0..1 (NaN gives 0).
  void SetMasterVolume(float volume);
  float GetMasterVolume() const { return m_fMasterVolume; }
  // Output volume, "Musics" and "Speech" base volumes, then the master volume.
  void SetVolumes(float output, float music, float speech, float master);
  // For videos: the master volume muted and restored (not nested), music cut
  // (the stream manager's flag, cleared by the last video that stops), and
  // every voice paused and resumed (nested).
  void MuteMaster();
  void RestoreMaster();
  void CutMusic();
  void PauseSounds();
  void ResumeSounds();
  // The base volume of the named stream group; 1.0 while no such group exists.
  float GetCategoryVolume(const char* group) const { return m_Streams.GetGroupVolume(group); }
  float GetSpeechVolume() const { return m_fSpeechVolume; }
  void SetSpeechVolume(float volume) { m_fSpeechVolume = volume; }

  // Volume factor of a sound effect and of a music sound.
  float GetEffectsGain() const;
  float GetMusicGain() const;

  CKSoundOutput* GetOutput() { return &m_Output; }
  CKSoundVoiceManager* GetVoiceManager() const { return m_pVoices; }
  CKStreamManager* GetStreamManager() { return &m_Streams; }
  bool IsPaused() const { return m_bPaused != 0; }
  bool IsPausedForRequest() const { return m_bPausedForRequest != 0; }
  bool IsRequestPosted() const { return m_bRequestPosted != 0; }
  bool IsWaitingForStreams() const { return m_bWaitingForStreams != 0; }
  // The sound effects get the output's voices the stream players leave.
  void RebuildVoiceChannels();
  bool AreVoicesHeld() const { return m_bPaused != 0 || m_bPausedForRequest != 0 || m_u32SoundPauses != 0; }

  // Waits until the stream groups pass the test (0 idle, 1 paused or idle, 2 stopped).
  void WaitForStreams(std::uint32_t test);

  // Passes of the stream wait before it gives up (about 10 s of 10 ms passes).
  static constexpr std::uint32_t kWaitPassLimit = 1000;

 protected:
  // Seams for the tests: the output instance and the "no sound card" box.
  virtual AudInstance* CreateOutputInstance(AudOutputSettings* settings);
  virtual void ShowNoSoundCardBox();

 private:
  void ResumeCheck();
  void PauseVoices();
  void ResumeVoices();
  bool VoicesHeldBesides(std::uint32_t source) const;

  CKSoundOutput m_Output;
  CKSoundVoiceManager* m_pVoices = nullptr;
  CKStreamManager m_Streams;
  float m_fMasterVolume = 1.0f;
  float m_fSpeechVolume = 1.0f;
  std::uint8_t m_bPausedForRequest = 0;
  std::uint8_t m_bRequestPosted = 0;
  std::uint8_t m_bPaused = 0;
  std::uint8_t m_bMasterMuted = 0;
  float m_fSavedMasterVolume = 1.0f;
  float m_afLocFactors[3] = {1.0f, 1.0f, 1.0f};   // music, second, effects
  float m_afGameFactors[3] = {1.0f, 1.0f, 1.0f};  // music, second, effects
  std::uint8_t m_bWaitingForStreams = 0;
  std::uint32_t m_u32SoundPauses = 0;  // PauseSounds nesting
  bool m_bEngineStarted = false;
};

// The default sound device can be created.
bool CheckSoundCard();
