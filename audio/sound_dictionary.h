#pragma once
// The sound samples of a level: CKSoundDictionary holds a list of CKWave
// objects and the audio engine's wave dictionary read from its record's
// 0x809 chunk; each CKWave is bound to the matching engine wave.
// CKSoundDictionaryID is a bank of CKSound references that game objects index.

#include <cstdint>

#include "core/objects/object.h"

struct AudWave;
struct AudWaveDictionary;
class CKSound;

class CKWave : public CKObject {
  K_CLASS(CKWave, CKObject, kFamilyLogic, 323)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  float m_fDuration = 0.0f;  // seconds
  std::uint16_t m_u16SampleRate = 0;
  AudWave* m_pEngineWave = nullptr;
};

class CKSoundDictionary : public CKObject {
  K_CLASS(CKSoundDictionary, CKObject, kFamilyDictionary, 3)
 public:
  static constexpr std::uint8_t kMarkerRefused = 0xFD;
  static constexpr std::uint32_t kChunkWaveDictionary = 0x809;

  CKSoundDictionary();
  ~CKSoundDictionary() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  AudWaveDictionary* m_pDictionary = nullptr;
  std::uint8_t m_u8Marker = 0;
  CKWave** m_ppWaves = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};

class CKSoundDictionaryID : public CKObject {
  K_CLASS(CKSoundDictionaryID, CKObject, kFamilyDictionary, 4)
 public:
  ~CKSoundDictionaryID() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The i-th sound; null past the count.
  CKSound* GetSound(std::uint32_t index) const { return index < m_u32Count ? m_ppSounds[index] : nullptr; }
  std::uint32_t GetCount() const { return m_u32Count; }

  CKSound** m_ppSounds = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Value = 0;
};
