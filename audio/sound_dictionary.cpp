/*
 * Reads a level's list of waves, builds the engine's wave dictionary from the chunk behind it, and
 * points each listed wave at the engine wave of the same index. The engine waves last until
 * ReleaseData destroys them together with their dictionary. The pointer arrays hold references, so
 * freeing one leaves the wave and sound objects alone. Loading happens in level mode; in other
 * modes Load answers 1 and reads nothing. The sound bank at the end is a plain list of sound
 * references followed by one value.
 */
#include "audio/sound_dictionary.h"

#include <algorithm>

#include "audio/aud/engine.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "audio/sound.h"
#include "audio/sound_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kDictionaryLog = "sound";

void DictionaryJoinSaveList(CKObject* object) {
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(object, 0);
}

}  // namespace

// ---- wave -----------------------------------------------------------------------------------------

std::int32_t CKWave::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) DictionaryJoinSaveList(this);
  return 1;
}

// The order and widths must match Load: the fields carry no tags, so a swap would come back as
// wrong numbers without an error.
std::int32_t CKWave::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) {
    stream->WriteValue(m_fDuration);
    stream->WriteValue(m_u16SampleRate);
  }
  return 1;
}

std::int32_t CKWave::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_u16SampleRate)) {
    PC_LOG(Warn, kDictionaryLog, "wave record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

// ---- sound dictionary -----------------------------------------------------------------------------

CKSoundDictionary::CKSoundDictionary() {
  // An empty list still has one zeroed slot; if the allocation fails, the capacity stays 0.
  m_ppWaves = static_cast<CKWave**>(AllocZeroedMemory(1, sizeof(CKWave*)));
  if (m_ppWaves) m_u32Capacity = 1;
}

CKSoundDictionary::~CKSoundDictionary() { ReleaseData(); }

void CKSoundDictionary::ReleaseData() {
  // A stopped engine has destroyed its dictionaries itself.
  if (m_pDictionary && !AudEngineIsStarted()) m_pDictionary = nullptr;
  if (m_pDictionary) {
    // One engine wave per listed wave, always the first; a dictionary with
    // fewer waves than the list releases what it has.
    for (std::uint32_t i = 0; i < m_u32Count; ++i) {
      // Counts on AudWaveDestroy taking the wave out of the dictionary, so that the next one moves
      // to index 0. With a rising index, waves 1 and 3 of four would be left behind.
      AudWave* first = AudWaveDictionaryGetWave(m_pDictionary, 0);
      if (!first) break;
      AudWaveDestroy(first);
    }
    AudWaveDictionaryDestroy(m_pDictionary);
    m_pDictionary = nullptr;
  }
  FreeMemory(m_ppWaves);
  m_ppWaves = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

std::int32_t CKSoundDictionary::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  DictionaryJoinSaveList(this);
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppWaves[i]) m_ppWaves[i]->Reset(0);
  return 1;
}

std::int32_t CKSoundDictionary::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8Marker)) {
    PC_LOG(Warn, kDictionaryLog, "sound dictionary record cut off before its marker");
    return 0;
  }
  if (m_u8Marker == kMarkerRefused) {
    PC_LOG(Warn, kDictionaryLog, "sound dictionary marked 0x%02x is refused", m_u8Marker);
    return 0;
  }
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kDictionaryLog, "sound dictionary: bad wave count");
    return 0;
  }
  // The count drops to 0 before the array is replaced, so a failed allocation leaves an empty list
  // and not a count over a null array. A count of 0 still allocates one slot.
  FreeMemory(m_ppWaves);
  m_u32Count = 0;
  m_u32Capacity = std::max(count, 1u);
  m_ppWaves = static_cast<CKWave**>(AllocZeroedMemory(m_u32Capacity, sizeof(CKWave*)));
  if (!m_ppWaves) {
    m_u32Capacity = 0;
    PC_LOG(Warn, kDictionaryLog, "sound dictionary: no memory for %u waves", count);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) stream->ReadObjectRef(&m_ppWaves[i]);
  m_u32Count = count;

  GfxStream* gfx = stream->GetGfxStream();
  std::uint32_t size = 0;
  // A record without waves or without the chunk is valid: the waves then get no engine wave.
  if (count == 0 || !gfx || !GfxStreamFindChunk(gfx, kChunkWaveDictionary, &size, nullptr)) return 1;

  // Finding the chunk leaves the stream at its payload. The offset is kept so that an unreadable
  // chunk can be skipped: a payload at 1000 with 200 bytes resumes at 1200.
  const std::int32_t payload = stream->Tell();
  if (size > static_cast<std::uint32_t>(stream->GetRemaining())) {
    PC_LOG(Warn, kDictionaryLog, "sound dictionary chunk of %u bytes passes the end at offset %d", size, payload);
    stream->Seek(0, kSeekEnd);
    return 0;
  }
  CKSoundManager* manager = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
  AudInstance* output = manager ? manager->GetOutput()->m_pInstance : nullptr;
  AudChunkStream chunk{gfx, size};
  m_pDictionary = AudWaveDictionaryRead(nullptr, &chunk, output, 0);
  if (!m_pDictionary) {
    PC_LOG(Warn, kDictionaryLog, "sound dictionary chunk at offset %d is unreadable", payload);
    stream->Seek(payload + static_cast<std::int32_t>(size), kSeekStart);
    return 0;
  }
  // An empty slot still uses up its index, so with slots A, null, C the wave C gets engine wave 2.
  for (std::uint32_t i = 0; i < count; ++i)
    if (m_ppWaves[i]) m_ppWaves[i]->m_pEngineWave = AudWaveDictionaryGetWave(m_pDictionary, i);
  return 1;
}

// ---- sound bank -----------------------------------------------------------------------------------

CKSoundDictionaryID::~CKSoundDictionaryID() { ReleaseData(); }

void CKSoundDictionaryID::ReleaseData() {
  FreeMemory(m_ppSounds);
  m_ppSounds = nullptr;
  m_u32Count = 0;
}

std::int32_t CKSoundDictionaryID::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kDictionaryLog, "sound bank: bad sound count");
    return 0;
  }
  if (count > 0) {
    m_ppSounds = static_cast<CKSound**>(AllocZeroedMemory(count, sizeof(CKSound*)));
    if (!m_ppSounds) return 0;
    for (std::uint32_t i = 0; i < count; ++i) stream->ReadObjectRef(&m_ppSounds[i]);
    // Set after the slots exist, because GetSound checks an index against the count alone. With no
    // sounds the array stays null and the count 0, so no index reaches it.
    m_u32Count = count;
  }
  if (!stream->ReadValue(&m_u32Value)) {
    PC_LOG(Warn, kDictionaryLog, "sound bank: record cut off after %u sounds", count);
    return 0;
  }
  return 1;
}
