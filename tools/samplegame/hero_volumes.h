#pragma once
// The sample heroes' body and attack volumes. Each hero holds a body sphere at volume 1, hung
// under its figure node (0.5 above its feet): flagged 0x2, the bit ball spawners and hero balls
// take a hero's touch by, solid (word 0x100), keeping no reports of its own (the hero's contact
// step never sees it). The collision service pairs it with what the heroes touch that way (the
// ball spawner's volume, the hero balls).
// The sample heroes' attack volumes. A hero whose team table gives it room for one holds its
// attack volume at volume 6 (kind 2: volume 2): a sphere of a hero's volume type (3) flagged
// as a strong attack (volume word 0x24, runtime word 0: the hit record takes the attack type of
// the hero's phase), owned by the hero,
// outside the scene and off until an attack's animation hangs it on a hot spot and arms it. Its
// other volumes stay null. The collision service tests each attack volume against the volumes a
// target hands in (the courtyard soldiers' hurt volumes, which keep their reports on themselves;
// the crumbly wall's piece volume, whose reports go to the wall).

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

// The attack sphere's radius: a fist's reach round the hand it hangs on.
constexpr float kHeroAttackRadius = 1.0f;
// The body sphere: its radius and its centre's height over the figure node.
constexpr float kHeroBodyRadius = 0.5f, kHeroBodyLift = 0.5f;

// Hero i's volume array (the team's count for hero i), its attack sphere appended to the level's
// spheres (class 14, after the contact pair's); no attack volume when the array has no room.
// `radii` receives the attack volume's radius at its place (the hero resets its volumes to them).
std::vector<KwnObjectRef> AddHeroAttackVolumes(kwn::LevelFile& level, std::uint32_t hero, std::uint8_t kind,
                                               std::vector<float>* radii);
// The collision service's pairs of every attack sphere written so far with each of `targets`,
// the targets' side reported to the service's owner `targetOwner` (0xFFFF: none); false (on
// stderr) when the service's record is not in place.
bool AddHeroAttackPairs(kwn::LevelFile& level, const std::vector<KwnObjectRef>& targets,
                        std::uint16_t targetOwner = 0xFFFF);

// Hero i's body sphere at volume 1 of `refs` (the array AddHeroAttackVolumes gave) with its
// radius in `radii`, hung under the hero's figure node (which must have no child yet).
void AddHeroBodyVolume(kwn::LevelFile& level, std::uint32_t hero, std::vector<KwnObjectRef>* refs,
                       std::vector<float>* radii);
// The collision service's pairs of the body spheres written so far (the first `heroes` of them)
// with each of `targets`; false (on stderr) when the service's record is not in place.
bool AddHeroBodyPairs(kwn::LevelFile& level, const std::vector<KwnObjectRef>& targets, std::size_t heroes = 255);

}  // namespace sample
