#include "tools/samplegame/music.h"

#include <cstring>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/streams.h"

namespace sample {

namespace {

constexpr std::uint32_t kMusicSoundManagerClass = 3;  // family 0
constexpr std::uint32_t kStreamWaveClass = 362;  // family 12
constexpr std::uint32_t kStreamObjectClass = 361;  // MusicStreamRef's
constexpr std::uint32_t kMusicDetectorClass = 189;
constexpr std::uint32_t kSekensBlockClass = 407;
constexpr std::uint32_t kMusicDetectorOn = 1u << 5;

// Speech: three blocks, one per line of the level's file (one segment, marker
// 0): each a short start offset and the rest of its 0.8 s line.
constexpr float kLineOffset = 0.05f;
constexpr float kLineDuration = 0.75f;

KwnObjectRef MusicRef(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

CKUniqueId TrackId(std::uint32_t track) {
  CKUniqueId id;
  std::memcpy(id.m_u32Words, kMusicTrackIds[track], sizeof id.m_u32Words);
  return id;
}

kwn::Bytes StreamGroupRecord(const char* name, float base, float duckLevel, float unduckTime, float duckTime) {
  kwn::KwnBytes out;
  out.ShortString(name).F32(base).F32(duckLevel).F32(unduckTime).F32(duckTime);
  return out.Take();
}

// Factors (music, second, effects), then the stream manager's record.
kwn::Bytes SoundManagerGameRecord() {
  kwn::KwnBytes out;
  out.F32(1.0f).F32(1.0f).F32(1.0f);
  out.U32(kMusicTrackCount);
  for (std::uint32_t i = 0; i < kMusicTrackCount; ++i) out.Ref(MusicRef(kFamilyLogic, kStreamWaveClass, i));
  out.U32(2);
  out.Append(StreamGroupRecord("Musics", 1.0f, 0.15f, 0.5f, 0.3f));
  out.Append(StreamGroupRecord("Speech", 1.0f, 1.0f, 0.5f, 0.5f));
  return out.Take();
}

kwn::Bytes StreamObjectRecord(std::uint32_t track) {
  kwn::KwnBytes out;
  out.IdRef(TrackId(track)).F32(0.2f).F32(0.3f).F32(0.0f).F32(1.0f).U8(0).F32(0.8f);
  return out.Take();
}


}  // namespace

// The three lines' sequence (SekensRef()), its blocks and the speech service's record naming it.
void AddSpeechSequence(kwn::LevelFile& level, std::uint8_t playOnce);

kwn::Bytes PlayListRecord(std::initializer_list<std::uint32_t> tracks, std::uint8_t priority, std::uint8_t flags,
                          std::uint8_t resumable) {
  kwn::KwnBytes out;
  out.U8(static_cast<std::uint8_t>(tracks.size()));
  for (std::uint32_t track : tracks) out.Ref(MusicRef(kFamilyLogic, kStreamObjectClass, track)).U32(0);
  out.U32(0).U32(0).U8(priority).U8(0).U8(flags).U8(resumable);
  return out.Take();
}

void AddMusicGameEntries(kwn::GameFile& game) {
  kwn::GameEntry waves;
  waves.m_Type = MakeTypeId(kFamilyLogic, kStreamWaveClass);
  waves.m_u32Count = kMusicTrackCount;
  waves.m_bCreate = true;
  for (std::uint32_t i = 0; i < kMusicTrackCount; ++i) {
    waves.m_Ids.push_back(TrackId(i));
    waves.m_Data.push_back(
        kwn::KwnBytes().ShortString(kMusicTrackFiles[i]).F32(static_cast<float>(kMusicSeconds[i])).Take());
  }
  kwn::GameEntry sound;
  sound.m_Type = MakeTypeId(kFamilyManager, kMusicSoundManagerClass);
  sound.m_Data = {SoundManagerGameRecord()};
  kwn::GameEntry music;
  music.m_Type = MakeTypeId(kFamilyService, kMusicServiceClass);
  music.m_Data = {kwn::KwnBytes().U8(0).Take()};
  kwn::GameEntry speech;
  speech.m_Type = MakeTypeId(kFamilyService, kSpeechServiceClass);
  speech.m_Data = {kwn::KwnBytes().U32(1).F32(0.0f).F32(5.0f).F32(5.0f).Take()};  // table {0}, queue lifetimes
  for (kwn::GameEntry* entry : {&waves, &sound, &music, &speech}) game.m_Entries.push_back(*entry);
}

void AddSampleMusic(kwn::LevelFile& level) {
  level.Class(kFamilyLogic, kStreamObjectClass) = kwn::Created(
      kMusicTrackCount, kMusicTrackCount, {StreamObjectRecord(0), StreamObjectRecord(1), StreamObjectRecord(2)});
  level.Class(kFamilyLogic, kPlayListClass) =
      kwn::Created(2, 2, {PlayListRecord({0, 1}, 0, 1, 1), PlayListRecord({2}, 1, 0, 0)});

  // The detector's box around the walk's east point (x = 50), in sector 1.
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  geometry.m_InstanceData.push_back(kwn::BoxRecord({60.0f, 10.0f, 10.0f}, {40.0f, -10.0f, -10.0f}));
  geometry.m_u16Created = geometry.m_u16Instances = static_cast<std::uint16_t>(geometry.m_InstanceData.size());
  const KwnObjectRef box = MusicRef(kFamilyLogic, kGeometryClass, geometry.m_u16Created - 1u);
  kwn::KwnBytes detector;
  detector.Append(kwn::DetectorBaseRecord(kMusicDetectorOn, box, MusicRef(kFamilyLogic, kMovablesClass), 1));
  detector.U32(0).U32(1).U8(0);  // mode 0: play list 1, clear flag 0
  level.Class(kFamilyLogic, kMusicDetectorClass) = kwn::Created(1, 1, {detector.Take()});

  level.Class(kFamilyService, kMusicServiceClass) = kwn::Fetched(
      1, {kwn::KwnBytes()
              .U32(2)
              .Ref(PlayListRef(0))
              .Ref(PlayListRef(1))
              .U8(2)
              .U32(1)
              .Ref(MusicRef(kFamilyLogic, kMusicDetectorClass))
              .Take()});

  AddSpeechSequence(level, 1);
}

void AddSpeechSequence(kwn::LevelFile& level, std::uint8_t playOnce) {
  // The sequence: three blocks, subtitle key 0 (child 0 of the front 2D layer), played once when
  // `playOnce`; no events; choice mode 0. Each block's subtitle is a global text.
  kwn::KwnBytes sekens;
  sekens.U32(3);
  for (std::uint32_t i = 0; i < 3; ++i) sekens.Ref(MusicRef(kFamilyLogic, kSekensBlockClass, i));
  sekens.U32(0).U8(0).U8(0).U8(playOnce).U8(0).U32(0).U32(0).U32(0).U32(0).U32(0).Id(CKUniqueId{});
  level.Class(kFamilyLogic, kSekensClass) = kwn::Created(1, 1, {sekens.Take()});
  std::vector<kwn::Bytes> blocks;
  for (std::uint32_t i = 0; i < 3; ++i)
    blocks.push_back(
        kwn::KwnBytes().F32(kLineDuration).NullRef().IdRef(SampleTextId(kSubtitleTextIndex + i)).F32(0.0f).U8(1).U8(1).Take());
  level.Class(kFamilyLogic, kSekensBlockClass) = kwn::Created(3, 3, blocks);
  level.Class(kFamilyService, kSpeechServiceClass) = kwn::Fetched(1, {kwn::KwnBytes().U32(1).Ref(SekensRef()).Take()});
}

KwnObjectRef AddFrontEndSpeech(kwn::LevelFile& level) {
  // Played again each time the film is.
  AddSpeechSequence(level, 0);
  constexpr std::uint32_t kLauncherClass = 53;  // family 6: CKSekensLauncherCpnt
  level.Class(kFamilyComponent, kLauncherClass) = kwn::Created(1, 1, {kwn::KwnBytes().U32(1).Ref(SekensRef()).Take()});
  return MusicRef(kFamilyComponent, kLauncherClass);
}

KwnObjectRef AddGuideSpeech(kwn::LevelFile& level) {
  // One block: the first line, cut at the next allowed point when the beacon lets its hero go.
  const KwnObjectRef block = MusicRef(
      kFamilyLogic, kSekensBlockClass,
      level.AppendCreated(kFamilyLogic, kSekensBlockClass,
                          kwn::KwnBytes().F32(kLineDuration).NullRef().IdRef(SampleTextId(kSubtitleTextIndex))
                              .F32(0.0f).U8(1).U8(1).Take()));
  kwn::KwnBytes sekens;
  sekens.U32(1).Ref(block);
  sekens.U32(0).U8(0).U8(1).U8(0).U8(0).U32(0).U32(0).U32(0).U32(0).U32(0).Id(CKUniqueId{});  // cuttable
  const KwnObjectRef guide =
      MusicRef(kFamilyLogic, kSekensClass, level.AppendCreated(kFamilyLogic, kSekensClass, sekens.Take()));
  // The speech service runs both sequences, the level's three lines first.
  level.Class(kFamilyService, kSpeechServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().U32(2).Ref(SekensRef()).Ref(guide).Take()});
  constexpr std::uint32_t kLauncherClass = 53;  // family 6: CKSekensLauncherCpnt
  return MusicRef(kFamilyComponent, kLauncherClass,
                  level.AppendCreated(kFamilyComponent, kLauncherClass, kwn::KwnBytes().U32(1).Ref(guide).Take()));
}

kwn::LocEntry SpeechLocalisationEntry(bool speech, bool guide) {
  kwn::KwnBytes out;
  out.U8(3).U8(speech ? 1 : 0);
  for (int i = 0; i < 3; ++i) out.F32(kLineOffset);
  for (int i = 0; i < 3; ++i) out.F32(1.0f);
  out.U8(0).U8(0).U8(0).U32(0);  // marker offsets, marker base
  // The guides' sequence: the first line again.
  if (guide) out.U8(1).U8(speech ? 1 : 0).F32(kLineOffset).F32(1.0f).U8(0).U32(0);
  return {kFamilyService, kSpeechServiceClass, out.Take()};
}

}  // namespace sample
