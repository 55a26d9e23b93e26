#pragma once
// What the heroes reach of the running game: the game manager (when it is the
// common one), its hero team, the detection lists and the sound listener.

#include <cstdint>

class IKCommonGameManager;
class CKGrpHero;
class CKObject;
class CKSoundListener;

IKCommonGameManager* HeroGameManager();
// The game manager's fight query of its enemy group: false until enemy groups answer it.
bool HeroTeamInFight();
// Every detection list captures (or releases) the node's position.
void CaptureDetection(CKObject* node, bool capture);
CKSoundListener* HeroSoundListener();
