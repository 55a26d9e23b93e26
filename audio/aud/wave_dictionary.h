#pragma once
// Wave dictionaries: every wave belongs to at least one. A default dictionary
// exists from the engine's start and receives waves made without one;
// destroying a dictionary destroys the waves no other dictionary holds.

#include <cstdint>

#include "audio/aud/link.h"
#include "audio/aud/object_model.h"

struct AudCodec;
struct AudWave;

struct AudWaveList {
  AudLink m_Head;  // of AudListNode {link, wave}
  std::uint32_t m_u32Count;
};

struct AudWaveDictionary {
  AudIdentity m_Identity;
  AudWaveList m_Waves;
  std::uint8_t m_au8Unused[3];
  std::uint8_t m_u8Flags;  // kAudDictionary*
  AudLink m_Link;          // in the engine's dictionary list, newest first
};
inline constexpr std::uint8_t kAudDictionaryPooled = 0x1;
inline constexpr std::uint8_t kAudDictionaryCallerStorage = 0x4;
inline constexpr std::uint8_t kAudDictionaryBigEndian = 0x8;

// Engine module 10.
std::int32_t AudWaveDictionariesOpen();
void AudWaveDictionariesClose();

AudWaveDictionary* AudWaveDictionaryCreate(AudWaveDictionary* storage);
void AudWaveDictionaryDestroy(AudWaveDictionary* dictionary);
void AudWaveDictionarySetIdentity(AudWaveDictionary* dictionary, const AudGuid* id, const char* name);
bool AudWaveDictionaryHolds(const AudWaveDictionary* dictionary, const AudWave* wave);
AudWaveDictionary* AudWaveDictionaryAddWave(AudWaveDictionary* dictionary, AudWave* wave);
AudWave* AudWaveDictionaryGetWave(AudWaveDictionary* dictionary, std::uint32_t index);
std::uint32_t AudWaveDictionaryGetWaveCount(const AudWaveDictionary* dictionary);
AudWaveDictionary* AudWaveDictionaryGetCurrent();
AudWaveDictionary* AudWaveDictionaryGetDefault();
void AudWaveDictionaryRemoveWaveEverywhere(AudWave* wave);
bool AudWaveDictionaryIsCodecUsed(const AudCodec* codec);

// The read scratch buffer the engine side provides (64 KB); null: each read
// makes its own.
void AudWaveDictionarySetScratch(void* buffer, std::uint32_t size);

inline constexpr std::uint32_t kAudDictionaryReadBigEndian = 0x10;
struct AudChunkStream;
// Reads a dictionary from the payload of its 0x809 chunk (the stream bounded
// to that payload). Null on failure, leaving no partial dictionary.
AudWaveDictionary* AudWaveDictionaryRead(AudWaveDictionary* existing, AudChunkStream* stream, AudInstance* parent,
                                         std::uint32_t flags);
