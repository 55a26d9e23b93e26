#include "audio/srv_music.h"

#include "core/yellow_pages.h"
#include "platform/os/log.h"

namespace {
constexpr char kMusicLog[] = "music";
}  // namespace

CKSrvMusic::CKSrvMusic() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvMusic = this;
}

CKSrvMusic::~CKSrvMusic() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvMusic == this) g_pYellowPages->m_pSrvMusic = nullptr;
}

CKSrvMusic* CKSrvMusic::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvMusic : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvMusic*>(service) : nullptr;
}

void CKSrvMusic::PlayPlayList(CKMusicPlayList* list, std::uint8_t clearFlag) {
  if (!list || list == m_pCurrent) return;
  ++m_u32Plays;
  m_pCurrent = list;
  PC_LOG(Info, kMusicLog, "play list of priority %u requested (clear %u)", static_cast<unsigned>(list->m_u8Priority),
         static_cast<unsigned>(clearFlag));
}

void CKSrvMusic::StopPriority(std::uint32_t level, std::uint8_t flag) {
  ++m_u32Stops;
  PC_LOG(Info, kMusicLog, "music of priority %u stopped (below too: %u)", level, static_cast<unsigned>(flag));
  if (!m_pCurrent) return;
  const std::uint32_t current = m_pCurrent->m_u8Priority;
  if (current == level || (flag && current < level)) m_pCurrent = nullptr;
}
