#pragma once
// The soldier's data in level 1: its parameter component (family 6 class 36, the first of the
// level) for kind 1, weapon variant 0 (the shield): 3 hit points, 2 guard points, one melee
// attack in the near band and the coins' bonus data as its drop, with its movement tuning
// (walk 1.6, run 4.0, slow 0.8 units a second); and the avoidance service (family 1 class 9)
// the walking enemies register with. The courtyard's two enemies and their pool name the
// component (courtyard_fight.cpp).
//
// The soldier's model (CKEnemyModel, family 12 class 520), one for each courtyard enemy so that
// both can wear it at once: one part, a skinned figure of boxes over the heroes' six-bone
// skeleton (hips, body, arms, legs) in the soldier's colours under a plain white tint picture
// (the enemy tints the materials that use it), with a helmet and a shield on the left arm; a
// blender over two keyframe controllers and an animation table whose row runs by animation id
// over the heroes' idle, walk and run (the soldier's ids from its first animation base, 8); two
// bones (plain nodes the enemy hangs on the part: the body's and the shield's); sixteen hot spots
// (hands, head, feet, shield, the sword's hilt and tip, the trails' pairs, the hold point); a
// sound list with the footstep at its own place. The part, bones and volumes stand outside the
// scene until the enemy enters play and attaches them (the part on the enemy's node, the bones
// on the part, the volumes on the bones). Each enemy also carries ten box volumes in four groups
// (body 3, shield 3, legs 2, arms 2), left inactive; two hit spheres (the body's and the sword's,
// disarmed); six particle nodes (dust puffs, hung on its node in play) and three trails in the
// scene between points it sets; and a camera beacon of its own, off.

#include <cstdint>
#include <vector>

#include "game/enemies/zq_enemy.h"
#include "tests/support/enemy_kwn_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kSoldierKind = 1;
constexpr float kSoldierWalkSpeed = 1.6f, kSoldierRunSpeed = 4.0f, kSoldierSlowSpeed = 0.8f;
// The soldier's avoidance radius (the enemies' summed radii keep them this far apart, twice).
constexpr float kSoldierRadius = 0.5f;
// The animation table's length (ids 0 to 16), and the model's hot spots.
constexpr std::uint32_t kSoldierAnimationIds = 17;
constexpr std::uint32_t kSoldierHotSpots = 16;
// The footstep's place in the soldier's sound list.
constexpr std::uint32_t kSoldierFootstepSound = CKHkZqEnemy::kFootstepSound;

KwnObjectRef SoldierDataRef();
// The soldier's component record (the crossbow soldier's starts from it).
kwn::ZqEnemyCpntRecord SoldierDataRecord();
KwnObjectRef AvoidanceServiceRef();

// The soldier's component, the avoidance service's (empty) record, the tint picture (in the
// level's texture dictionary) and the soldier's sound list (after the heroes' sounds).
void AddSampleSoldierData(kwn::LevelFile& level);

// The soldiers' figures (`count` of them): skinned geometries with their materials among
// `drawables` (before AddSampleGeometries writes them), their effects' emitters and ribbons, the
// blenders and their keyframe controllers and animated nodes
// outside the scene, after the level's other figures. False (on stderr) when they could not be
// written.
bool AddSampleSoldierFigures(kwn::LevelFile& level, LevelDrawables* drawables, std::uint32_t count);
// The models over those figures, their bones, hot spots, animation table and each soldier's ten
// volumes; after AddSampleSoldierFigures and after the level's other animation tables and hot
// spots. False (on stderr) without the figures.
bool AddSampleSoldierModels(kwn::LevelFile& level);
// Soldier i's model in an enemy record: the model variant, the part on the enemy's node, the
// bones on the part, the volumes with their groups, descriptors and offsets.
// Also its two hit spheres, six particle nodes and three trails.
void SetSoldierModel(kwn::EnemyHookRecord* hook, std::uint32_t soldier);
// Soldier i's hurt volumes (its volume group 2, the legs), which a hero's attack volume strikes;
// empty before AddSampleSoldierModels.
std::vector<KwnObjectRef> SoldierHurtVolumes(std::uint32_t soldier);
// Soldier i's camera beacon and tint picture in its soldier record.
void SetSoldierLooks(kwn::ZqEnemyRecord* enemy, std::uint32_t soldier);

}  // namespace sample
