#pragma once
// What squads and fight zones ask of the rest of the game: the enemy group of
// the game manager, the leading heroes, the camera and the life service.
// Without those services (tests) the life and group moves act on the objects
// directly. Main thread only.

#include <cstdint>

#include "core/math/math.h"

class CKGroup;
class CKGrpEnemy;
class CKHook;
class CKHkEnemy;
class CKGrpFightZone;
class CKLifeObject;
class CKObject;
struct CKFightZoneView;

// Moves the hook from one group to another; true when it moved.
bool SquadLinkMoveHook(CKHook* hook, CKGroup* to, CKGroup* from);
// Wakes or puts to sleep an object (with the bundle of `holder` when given).
void SquadLinkSetAwake(CKLifeObject* object, bool awake, CKLifeObject* holder);
void SquadLinkSetHookFrozen(CKLifeObject* object, bool frozen);
// Sets the frozen flag of a hook's scene node.
void SquadLinkFreezeNode(CKObject* node, bool frozen);

// The leading heroes (the hero team's leader list): count, position, tracked (ground) position.
std::uint32_t SquadLinkLeaderCount();
bool SquadLinkLeaderPosition(std::uint32_t index, CKVector3* out);
bool SquadLinkLeaderTracked(std::uint32_t index, CKVector3* out);
// The world position of the first leader's scene node ((0, 0, 0) without a hero team).
CKVector3 SquadLinkLeaderNodePosition();
// The follower heroes' tracked positions, for orientation mode 6.
std::uint32_t SquadLinkFollowerCount();
bool SquadLinkFollowerTracked(std::uint32_t index, CKVector3* out);
// The world matrix / position of an object's scene node (hooks: their node).
bool SquadLinkNodeMatrix(CKObject* object, CKMatrix* out);
bool SquadLinkLocalMatrix(CKObject* object, CKMatrix* out);
// The camera service's view; false without one.
bool SquadLinkCameraView(CKFightZoneView* out);

// The enemy group's part.
void SquadLinkEnemyRemoved(CKHkEnemy* enemy);
bool SquadLinkAnchorMatrix(std::uint32_t index, CKMatrix* out);
void SquadLinkZoneActivated(CKGrpFightZone* zone);
void SquadLinkZoneDeactivated(CKGrpFightZone* zone);
std::uint32_t SquadLinkArrivalModeBits();
bool SquadLinkCanTransfer(CKHkEnemy* enemy);
// The enemy group of the game manager, or null.
CKGrpEnemy* SquadLinkEnemyGroup();
// The hero team of the game manager, or null.
CKObject* SquadLinkHeroTeam();
bool SquadLinkAddActive(CKHkEnemy* enemy);
void SquadLinkRemoveActive(CKHkEnemy* enemy);
// The zone's component.
void SquadLinkComponentAddSquad(CKObject* component, CKObject* squad);
void SquadLinkComponentRemoveSquad(CKObject* component, CKObject* squad);
