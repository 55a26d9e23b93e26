#pragma once
// CKGameVideo: the game file's identity for a video, which remembers whether
// it was seen (flags bit 1).
//
// Own block (mode 7): video ref, level ref, i32 video index.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/identified_object.h"

class CKGameLevel;
class CKVideo;

class CKGameVideo : public CKIdentifiedObject {
  K_CLASS(CKGameVideo, CKIdentifiedObject, kFamilyLogic, 111)
 public:
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsReady() override;
  void ClearLoaded() override;

  bool IsDone() const { return (m_u32Flags & kGsFlagDone) != 0; }
  void SetDone(bool done) { SetFlagBits(kGsFlagDone, done); }
  CKGameLevel* GetLevel() const { return m_pLevel; }
  void SetLevel(CKGameLevel* level) { m_pLevel = level; }
  CKVideo* GetVideo() const { return m_pVideo; }
  void SetVideo(CKVideo* video) { m_pVideo = video; }
  std::int32_t GetVideoIndex() const { return m_i32VideoIndex; }

 private:
  CKGameLevel* m_pLevel = nullptr;
  CKVideo* m_pVideo = nullptr;  // not owned
  std::int32_t m_i32VideoIndex = -1;
};
