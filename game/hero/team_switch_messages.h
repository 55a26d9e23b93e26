#pragma once
// The switch messages a hero answers: 0xC33-0xC38, 0xC42, 0xC45 and 0xC4E ask
// the hero's team for a switch to (or, for 0xC42, from) the hero.

#include <cstdint>

class CKHkHero;

// 0 handled, 2 refused (a hero index that is -1 or not below the hero count), 1 another message.
std::int32_t HandleHeroSwitchMessage(CKHkHero* hero, std::uint16_t messageId, void* payload);
