/*
 * Reaches the running game's services for the heroes through the yellow pages and the service
 * getters. Each lookup checks the presence of what it passes through, and the manager's type as
 * well, so callers get null or no effect when something is absent, and they must test for null.
 */
#include "game/hero/hero_env.h"

#include "audio/sound.h"
#include "audio/sound_manager.h"
#include "audio/sound_listener.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/common_game_manager.h"
#include "input_logic/detected_movable.h"
#include "input_logic/srv_detect.h"
#include "render/sg_movable.h"

IKCommonGameManager* HeroGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(manager)
                                                                     : nullptr;
}

bool HeroTeamInFight() { return false; }

void CaptureDetection(CKObject* node, bool capture) {
  CKSrvDetect* detect = CKSrvDetect::Get();
  if (detect == nullptr || node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  const auto* movable = static_cast<const CSGMovable*>(node);
  // The lists are walked by index until the first null, so they have to follow one another without
  // gaps.
  for (std::uint32_t i = 0; CKDetectedMovable* list = detect->GetList(i); ++i) {
    if (capture)
      list->CapturePosition(movable);
    else
      list->ReleasePosition(movable);
  }
}

CKSoundListener* HeroSoundListener() {
  CKSoundManager* sound = GetSoundManager();
  CKSoundVoiceManager* voices = sound ? sound->GetVoiceManager() : nullptr;
  return voices ? voices->m_pListener : nullptr;
}
