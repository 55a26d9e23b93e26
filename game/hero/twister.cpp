/*
 * Runs the heroes' twister: a spinning pair of nodes that steers toward enemies, catches them,
 * lifts them along a spiral and kills them at the top. Load reads its record and Begin sets up the
 * nodes and level values, while Start brings in the weather, vibration and screen effects.
 * StepLevel turns button presses into levels, and Move does the steering, catching, lifting and
 * lightning for a frame. They share the current level, the level values and the slots of held
 * enemies. Stop undoes what both Begin and Start switched on.
 */
#include "game/hero/twister.h"

#include <cmath>
#include <cstring>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "fx/electric_arc.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/weather_center.h"
#include "gfx/core/math_types.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/screen_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kLog = "hero";
constexpr float kRandomMax = 32767.0f;
constexpr std::uint8_t kLevelGroup = 4;
constexpr std::uint8_t kHeroTeamGroup = 1;
constexpr std::uint8_t kEnemyGroup = 0;
constexpr std::uint32_t kSkyPlane = 4;
using game::kAxisX;
using game::kAxisY;
const CKVector3 kOrigin{0.0f, 0.0f, 0.0f};

CKGameManager* GameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

// The index is not checked against the array; the callers here pass the constants above.
CKBase* ManagerGroup(std::uint8_t index) {
  CKGameManager* manager = GameManager();
  return manager ? manager->m_apGroups[index] : nullptr;
}

CKSrvCamera* CameraService() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCamera : nullptr;
  return service && service->IsKindOf(CKSrvCamera::kTypeId) ? static_cast<CKSrvCamera*>(service) : nullptr;
}

CKHkWeatherCenter* WeatherCenter() { return FindWeatherCenter(ManagerGroup(kLevelGroup)); }

// The node must not be null. Only a node without a world position falls back to the origin.
CKVector3 WorldPosition(const CSGMovable* node) {
  const CKVector3* p = node->GetWorldPosition();
  return p ? *p : kOrigin;
}

// Shown (scene flag bit 2 clear) or hidden.
void ShowNode(CSGLeaf* node, bool shown) {
  if (node) node->SetFrozen(!shown);
}

using game::PlaceNode;

// Hangs the node under the parent at the local position.
void HangUnder(CSGBranch* parent, CSGLeaf* node, const CKVector3& local) {
  // A node is never hung under itself, as that would close a loop in the scene tree. Its matrix is
  // rebuilt from identity, so any earlier rotation or scale is lost and only the local offset
  // remains.
  if (!parent || !node || node == parent) return;
  parent->AddChild(node);
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  SetMatrixPos(&matrix, &local);
  node->SetMatrix(&matrix);
}

// Emission on (flag bit 10, emitter bits 0xA) and shown, or off and hidden.
void SwitchParticles(CParticlesNodeFx* node, bool on) {
  if (!node) return;
  node->SetEmitting(on);
  ShowNode(node, on);
}

// Normalised (1 - 2 r1 / 32767, 1, 1 - 2 r2 / 32767): the direction of a new arc.
CKVector3 ArcDirection() {
  // Each random number maps 0 to 1 and 32767 to -1. With y fixed at 1 before normalising, the
  // direction always points upward: even in the corners y stays about 0.58.
  const float r1 = static_cast<float>(RandomInt());
  const float r2 = static_cast<float>(RandomInt());
  return game::Normalized(CKVector3{1.0f - 2.0f * r1 / kRandomMax, 1.0f, 1.0f - 2.0f * r2 / kRandomMax});
}

// The sky plane (the camera's frustum plane 4) as normal . p + w = 0.
game::CKPlaneEquation SkyPlane() {
  // Without a camera service the plane keeps the values its constructor gave it.
  game::CKPlaneEquation plane;
  if (const CKSrvCamera* camera = CameraService()) {
    plane.m_Normal = camera->m_aFrustumNormals[kSkyPlane];
    plane.m_fW = camera->m_afFrustumDistances[kSkyPlane];
  }
  return plane;
}

// A free arc node of the effect table's entry for the data, taken and started for `owner`; null
// when none is free (a node of another kind is given back at once).
CKElectricArcNodeFx* TakeArc(CKFxData* data, CKObject* owner) {
  CKSrvFx* fx = CKSrvFx::Get();
  CKNodeFx* node = fx ? fx->TakeFree(data, owner) : nullptr;
  if (node == nullptr) return nullptr;
  if (node->IsKindOf(CKElectricArcNodeFx::kTypeId)) return static_cast<CKElectricArcNodeFx*>(node);
  node->StopAndRelease(owner);
  return nullptr;
}

// Ends the standalone node's play of `data` for `owner`, when that is what it plays.
void EndStandaloneFx(CKSrvFx* fx, CKFxData* data, const CKObject* owner) {
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->GetNodes(&count);
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    // Only the first node of the data's node type is examined. The return below ends the search
    // even when that node is playing something else or belongs to another owner.
    if (node == nullptr || node->GetTypeId() != data->GetNodeType()) continue;
    if (node->GetData() == data && node->GetOwner() == owner) {
      node->Bind(nullptr, nullptr);
      node->Stop();
    }
    return;
  }
}

// A count of 0 gives null just as a failed allocation does, so callers must rule out 0 before they
// treat null as lack of memory.
template <class T>
T* AllocZeroed(std::size_t count) {
  return count ? static_cast<T*>(AllocZeroedMemory(count, sizeof(T))) : nullptr;
}

}  // namespace

// The range is split into levels + 1 steps, so the top level stays one step or more below the
// maximum. With a range of 2 to 10 and three levels the step is 2, and the levels run 2, 4, 6.
void CKZqHeroTwisterCpnt::LevelValue::Restart(std::uint32_t levels) {
  m_fValue = m_fMin;
  m_fStep = (m_fMax - m_fMin) / static_cast<float>(levels + 1);
}

CKZqHeroTwisterCpnt::~CKZqHeroTwisterCpnt() { ReleaseArrays(); }

// Clears each pointer and count along with its memory, so it may run repeatedly: Load, ReleaseData
// and the destructor all call it. The counts must fall with the arrays, since loops over slots and
// window lookups trust them.
void CKZqHeroTwisterCpnt::ReleaseArrays() {
  if (m_pTextureMatrix) CKMatrix::Destroy(m_pTextureMatrix);
  m_pTextureMatrix = nullptr;
  if (m_pSlots) FreeMemory(m_pSlots);
  m_pSlots = nullptr;
  if (m_pfWindows) FreeMemory(m_pfWindows);
  m_pfWindows = nullptr;
  m_u8SlotCount = 0;
  m_u32WindowCount = 0;
  m_u8UsedSlots = 0;
}

void CKZqHeroTwisterCpnt::ReleaseData() {
  ReleaseArrays();
  m_StopEvents.Clear();
  m_StartEvents.Clear();
  CKComponent::ReleaseData();
}

// Reads the record in its stored order, so the sequence of reads must not change. The chained
// conditions stop reading at the first failure. Any mode other than the level mode returns 1 with
// nothing read; a broken record returns 0.
std::int32_t CKZqHeroTwisterCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseArrays();
  const auto pair = [&](std::uint32_t which) {
    return stream->ReadValue(&m_aValues[which].m_fMin) && stream->ReadValue(&m_aValues[which].m_fMax);
  };
  const auto vec = [&](CKVector3* v) {
    return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
  };
  // An object reference counts as read only when its result is 4 or more; anything lower fails the
  // record.
  bool ok = stream->ReadObjectRef(&m_pSpinA) >= 4 && stream->ReadObjectRef(&m_pSpinB) >= 4 &&
            stream->ReadValue(&m_u32LevelWord) && stream->ReadObjectRef(&m_pArcData) >= 4 &&
            stream->ReadObjectRef(&m_pBurstData) >= 4 && stream->ReadObjectRef(&m_pPuffData) >= 4;
  for (CParticlesNodeFx*& node : m_apParticles) ok = ok && stream->ReadObjectRef(&node) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pEndNode) >= 4 && vec(&m_Particle2Offset) && vec(&m_BurstOffset) &&
       stream->ReadValue(&m_fBurstInterval) && stream->ReadValue(&m_fDuration) && stream->ReadValue(&m_fOrbitRadius) &&
       stream->ReadValue(&m_fReserved) && pair(kMoveSpeed) && pair(kTurnRate) && pair(kSpinSpeed) &&
       pair(kWidthScale) && stream->ReadValue(&m_fWidthRate);
  // Scroll speeds: (u, v) at level 1, then (u, v) at the maximum.
  ok = ok && stream->ReadValue(&m_aValues[kScrollU].m_fMin) && stream->ReadValue(&m_aValues[kScrollV].m_fMin) &&
       stream->ReadValue(&m_aValues[kScrollU].m_fMax) && stream->ReadValue(&m_aValues[kScrollV].m_fMax);
  ok = ok && stream->ReadObjectRef(&m_pCameraShake) >= 4 && stream->ReadValue(&m_u8PressesPerLevel) &&
       pair(kOrbitSpeed) && stream->ReadCount(&m_u32WindowCount, sizeof(float));
  const std::uint32_t windowCount = m_u32WindowCount;
  m_u32WindowCount = 0;  // set again once the array holds them
  if (!ok) {
    PC_LOG(Error, kLog, "twister: record ends before its press windows");
    return 0;
  }
  // A maximum of 0 is refused because Catch divides by it, and there must be at least one press
  // window for each level, since StepLevel looks one up by level.
  const std::uint32_t levels = GetMaxLevel();
  if (levels == 0) {
    PC_LOG(Error, kLog, "twister: a maximum level of 0");
    return 0;
  }
  if (windowCount < levels) {
    PC_LOG(Error, kLog, "twister: %u press windows for %u levels", windowCount, levels);
    return 0;
  }
  m_pfWindows = AllocZeroed<float>(windowCount);
  if (!m_pfWindows) {
    PC_LOG(Error, kLog, "twister: no memory for %u press windows", windowCount);
    return 0;
  }
  m_u32WindowCount = windowCount;
  for (std::uint32_t i = 0; ok && i < m_u32WindowCount; ++i) ok = stream->ReadValue(&m_pfWindows[i]);
  std::uint8_t slotCount = 0;
  // The slot count is held in a local until the array exists, so a failure in between cannot leave
  // a count without slots behind it.
  ok = ok && stream->ReadValue(&slotCount) && stream->ReadValue(&m_fSpiralR0) && stream->ReadValue(&m_fSpiralH0) &&
       stream->ReadValue(&m_fSpiralR1) && stream->ReadValue(&m_fSpiralH1) && pair(kCatchRadius) && pair(kRiseSpeed) &&
       stream->ReadValue(&m_fAttraction) && stream->ReadValue(&m_fGroupInterval) &&
       stream->ReadValue(&m_u32GroupAmount) && stream->ReadValue(&m_u8WeatherPreset) &&
       stream->ReadValue(&m_fSphereRate) && stream->ReadObjectRef(&m_pCatchSphere) >= 4 &&
       stream->ReadValue(&m_fTiltMax) && stream->ReadValue(&m_fTiltRate);
  ok = ok && m_StopEvents.Load(stream, mode) == 1 && m_StartEvents.Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadValue(&m_u8TintValue) &&
       stream->ReadValue(&m_u32TintColour) && stream->ReadObjectRef(&m_pVibration) >= 4 &&
       stream->ReadObjectRef(&m_pScreenFxData) >= 4 && stream->ReadObjectRef(&m_pScreenTint) >= 4;
  if (!ok) {
    PC_LOG(Error, kLog, "twister: record ends after its press windows");
    ReleaseArrays();
    return 0;
  }
  if (slotCount) {
    m_pSlots = AllocZeroed<Slot>(slotCount);
    if (!m_pSlots) {
      PC_LOG(Error, kLog, "twister: no memory for %u slots", static_cast<unsigned>(slotCount));
      ReleaseArrays();
      return 0;
    }
    m_u8SlotCount = slotCount;
  }
  // Levels count from 1, so the word just read is given a valid current level before anything uses
  // it.
  SetLevel(1);
  m_pTextureMatrix = CKMatrix::Create();
  return 1;
}

// The saving modes return before anything is touched. In other modes the component registers
// itself for saving and passes the reset on to the objects it refers to, skipping references that
// are null.
std::int32_t CKZqHeroTwisterCpnt::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  RegisterObjectForSave(this);
  CKObject* const references[] = {m_pSpinA,        m_pSpinB,         m_pArcData,        m_pBurstData,
                                  m_pPuffData,     m_apParticles[0], m_apParticles[1],  m_apParticles[2],
                                  m_pEndNode,      m_pCameraShake,   m_pSounds,         m_pVibration,
                                  m_pScreenFxData, m_pScreenTint};
  for (CKObject* object : references)
    if (object) object->Reset(mode);
  return 1;
}

// Replaces only the current-level bits and keeps the rest of the word as loaded. A level wider
// than the mask is cut to its low bits.
void CKZqHeroTwisterCpnt::SetLevel(std::uint32_t level) {
  m_u32LevelWord = (m_u32LevelWord & ~(kLevelMask << kCurrentShift)) | ((level & kLevelMask) << kCurrentShift);
}

CKSound* CKZqHeroTwisterCpnt::Sound(std::uint32_t index) const { return m_pSounds ? m_pSounds->GetSound(index) : nullptr; }

// Loop and volume are applied even to a sound already playing. Without restart such a sound
// carries on undisturbed; with restart it is stopped first and begins again. A missing sound is
// skipped.
void CKZqHeroTwisterCpnt::PlaySound(std::uint32_t index, bool loop, bool restart) {
  CKSound* sound = Sound(index);
  if (!sound) return;
  sound->SetLoop(loop);
  sound->SetVolume(1.0f);
  if (!restart && sound->IsPlaying()) return;
  if (restart && sound->IsPlaying()) sound->Stop(true);
  sound->Play(0.0f);
}

CKGrpZqEnemy* CKZqHeroTwisterCpnt::EnemyGroup() const {
  CKBase* group = ManagerGroup(kEnemyGroup);
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

// Compares pointers only and never reads the enemy. Steer and Catch use it to pass over enemies
// that already have a slot.
bool CKZqHeroTwisterCpnt::IsHeld(const CKHkZqEnemy* enemy) const {
  for (std::uint8_t i = 0; i < m_u8SlotCount; ++i)
    if (m_pSlots[i].m_pEnemy == enemy) return true;
  return false;
}

// Must run before held enemies or the attraction are read, as Move and Stop arrange. When there is
// no enemy group, nothing can be confirmed as in play, so every slot is emptied.
void CKZqHeroTwisterCpnt::DropLostEnemies() {
  const CKGrpZqEnemy* group = EnemyGroup();
  for (std::uint8_t i = 0; i < m_u8SlotCount; ++i) {
    Slot& slot = m_pSlots[i];
    if (!slot.m_pEnemy || (group && group->IsInPlay(slot.m_pEnemy))) continue;
    // Gone with its sector: the pointer is only compared, never followed.
    PC_LOG(Debug, kLog, "twister: slot %u lost its enemy", static_cast<unsigned>(i));
    slot.m_pEnemy = nullptr;
    if (m_u8UsedSlots) --m_u8UsedSlots;
  }
  if (m_pAttraction && !(group && group->IsInPlay(m_pAttraction))) m_pAttraction = nullptr;
}

void CKZqHeroTwisterCpnt::Start() {
  m_fElapsed = 0.0f;
  PC_LOG(Info, kLog, "twister: start");
  PlaySound(0, false, false);
  // Pushed with this component as its owner; Stop pops the same preset with the same owner.
  if (CKHkWeatherCenter* weather = WeatherCenter()) weather->PushPreset(m_u8WeatherPreset, kWeatherPushBlend, this);
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (m_pVibration) {
    // The owner is set before the vibration starts, because Stop ends vibrations by naming this
    // component.
    m_pVibration->m_pOwner = this;
    if (input) input->StartVibration(m_pVibration);
  }
  if (m_pScreenTint) {
    std::uint8_t colour[4];
    // Copies the colour word byte by byte as it lies in memory, so the channel order is that of
    // the loaded data.
    std::memcpy(colour, &m_u32TintColour, sizeof colour);
    const std::uint8_t second[4] = {255, 255, 255, 255};
    m_pScreenTint->Start(colour, m_u8TintValue, 0, 0, second, 1.0f, 1.0f);
    m_pScreenTint->SetActive(true);
  }
  if (m_pScreenFxData) {
    if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(m_pScreenFxData, this);
  }
}

// Puts the twister into its level 1 state at the given centre. Without its spin nodes it returns
// early, and StepLevel and Move make the same check, so they then do nothing as well.
void CKZqHeroTwisterCpnt::Begin(const CKVector3& centre, const CKVector3& direction) {
  m_pArc = nullptr;
  if (!HasSpinNodes()) return;
  ShowNode(m_pSpinA, true);
  PlaceNode(m_pSpinA, centre);
  ShowNode(m_pSpinB, true);
  // Both directions start out equal, so the twister moves straight ahead until Steer asks for
  // another heading.
  m_CurrentDirection = direction;
  m_WantedDirection = direction;

  const std::uint32_t levels = GetMaxLevel();
  // Goes together with SetLevel(1) further down: the values are only ever moved by steps, so they
  // must start at their minimum whenever the level starts at 1.
  for (LevelValue& value : m_aValues) value.Restart(levels);
  m_fOrbitAngle = 0.0f;
  // Start and target are equal, so the width holds still until a level change sets a new target.
  m_WidthRamp = CKRamp{m_aValues[kWidthScale].m_fMin, m_fWidthRate, m_aValues[kWidthScale].m_fMin};
  m_pSpinBTransform = nullptr;
  // The texture transform is looked up once and kept for Move. It stays null when the node has no
  // geometry or material, and Move then skips it.
  if (CGeometry* geometry = m_pSpinB->GetRenderables())
    if (CMaterial* material = geometry->GetMaterial()) m_pSpinBTransform = material->GetUVTransformMatrix();

  m_fPressTimer = 0.0f;
  m_u8PressCount = 0;
  m_fSpinAngle = 0.0f;
  SetLevel(1);

  // Hung under the first spin node, these nodes follow it as Move places it, with no placing of
  // their own. Only m_apParticles[1] gets an offset.
  HangUnder(m_pSpinA, m_apParticles[0], CKVector3{0.0f, 0.0f, 0.0f});
  HangUnder(m_pSpinA, m_pEndNode, CKVector3{0.0f, 0.0f, 0.0f});
  HangUnder(m_pSpinA, m_apParticles[2], CKVector3{0.0f, 0.0f, 0.0f});
  HangUnder(m_pSpinA, m_apParticles[1], m_Particle2Offset);
  for (CParticlesNodeFx* node : {m_apParticles[0], m_pEndNode, m_apParticles[2], m_apParticles[1]})
    SwitchParticles(node, true);

  const float radius = m_aValues[kCatchRadius].m_fMin;
  if (m_pCatchSphere) {
    ShowNode(m_pCatchSphere, true);
    HangUnder(m_pSpinA, m_pCatchSphere, kOrigin);
    m_pCatchSphere->SetUniformScale(radius);
  }
  // Like the width, the sphere starts at its target size and only grows or shrinks after a level
  // change.
  m_SphereRamp = CKRamp{radius, m_fSphereRate, radius};
  m_fTiltAngle = 0.0f;
  m_i8TiltDirection = 1;

  m_fBurstTimer = 0.0f;
  if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(m_pPuffData, this);
  PlaySound(1, false, false);
  PlaySound(3, true, false);
  m_StartEvents.Fire(this);

  m_fGroupTimer = 0.0f;
  m_pAttraction = nullptr;
  m_u8UsedSlots = 0;
  // Slots are emptied without touching the enemies they name, so nobody is killed here; Stop is
  // what finishes off held enemies.
  for (std::uint8_t i = 0; i < m_u8SlotCount; ++i) m_pSlots[i] = Slot{};
  if (m_pCameraShake) m_pCameraShake->Launch();
}

// Moves each value by its own step, up for a sign of 1 and down for -1. Width and sphere size only
// get a new target and glide there in Move, while the others jump at once. Catch reads the level
// value itself, so the catch radius changes before the visible sphere has caught up.
void CKZqHeroTwisterCpnt::ShiftLevelValues(float sign) {
  for (LevelValue& value : m_aValues) value.m_fValue += sign * value.m_fStep;
  m_WidthRamp.m_fTarget = m_aValues[kWidthScale].m_fValue;
  m_SphereRamp.m_fTarget = m_aValues[kCatchRadius].m_fValue;
}

// Raises the level after enough quick presses and lowers it when a window passes without one. With
// three presses per level, the fourth press lifts the level and leaves the count at 1. After a
// drop the count is set to 3, so a single press in time wins the level back.
void CKZqHeroTwisterCpnt::StepLevel(float frame, bool pressed) {
  if (!HasSpinNodes()) return;
  const std::uint32_t level = GetLevel();
  const std::uint32_t levels = GetMaxLevel();
  // Load guarantees at least L windows, and the level stays within 1..L.
  const float window = level >= 1 && level <= m_u32WindowCount ? m_pfWindows[level - 1] : 0.0f;
  m_fPressTimer += frame;
  // Window expiry is tested before the press, so a press in the very frame the window runs out is
  // not counted. Each counted press restarts the timer.
  if (!(m_fPressTimer < window)) {
    m_u8PressCount = 0;
    m_fPressTimer = 0.0f;
  } else if (pressed) {
    ++m_u8PressCount;
    m_fPressTimer = 0.0f;
  }
  if (m_u8PressCount > m_u8PressesPerLevel && level < levels) {
    SetLevel(level + 1 < levels ? level + 1 : levels);
    m_u8PressCount = 1;
    ShiftLevelValues(1.0f);
    PC_LOG(Info, kLog, "twister: level %u", GetLevel());
    return;
  }
  // A count of 0 arises from an expired window, or before the first press. At level 1 there is
  // nothing lower, so the count simply stays at 0.
  if (m_u8PressCount == 0 && level > 1) {
    if (level == levels) ShowNode(m_pSpinB, false);
    SetLevel(level - 1);
    m_u8PressCount = m_u8PressesPerLevel;
    ShiftLevelValues(-1.0f);
    PC_LOG(Info, kLog, "twister: level %u", GetLevel());
  }
}

// Combines the player's input with a pull toward one enemy, turns the heading at a limited rate
// and returns the frame's displacement. The caller applies the displacement; the output pointer
// may be null.
void CKZqHeroTwisterCpnt::Steer(float frame, const CKVector3& inputDirection, const CKVector3& centre,
                                CKVector3* outDisplacement) {
  // The nearest enemy not already held is chosen once and then kept until it is caught or lost,
  // even if another comes closer, so the pull does not flicker between two enemies.
  if (!m_pAttraction) {
    CKGrpZqEnemy* group = EnemyGroup();
    float best = 0.0f;
    for (std::uint32_t e = 0; group && e < group->GetActiveCount(); ++e) {
      CKHkEnemy* hook = group->GetActiveEnemy(e);
      if (hook == nullptr || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
      auto* enemy = static_cast<CKHkZqEnemy*>(hook);
      if (IsHeld(enemy)) continue;
      const float distance = game::Length(game::Sub(enemy->m_Position, centre));
      if (!m_pAttraction || distance < best) {
        m_pAttraction = enemy;
        best = distance;
      }
    }
  }
  CKVector3 pull{0.0f, 0.0f, 0.0f};
  if (m_pAttraction) {
    const CKVector3 d = game::Sub(m_pAttraction->m_Position, centre);
    const float r = game::Length(d);
    // Dividing by r squared leaves a pull of length attraction / r: with an attraction of 10, an
    // enemy 5 units away pulls with 2. A distance of 0 is left out to avoid the division.
    if (r > 0.0f) pull = game::Scale(d, m_fAttraction / (r * r));
  }
  // After normalising, input and pull decide only the heading; the speed comes from the move speed
  // value.
  m_WantedDirection = game::Normalized(game::Add(inputDirection, pull));
  if (game::Vec3NotEqual(m_WantedDirection, m_CurrentDirection)) {
    const float turn = frame * m_aValues[kTurnRate].m_fValue;
    const CKVector3 error = game::Sub(m_WantedDirection, m_CurrentDirection);
    const float length = game::Length(error);
    // Snaps to the wanted direction when it is less than one turn step away, which prevents
    // swinging past it. Otherwise only part of the error is added: an error of 0.5 and a turn of
    // 0.1 add a fifth of it. The result is not normalised again, so the twister moves more slowly
    // in the middle of a turn.
    if (length < turn)
      m_CurrentDirection = m_WantedDirection;
    else
      m_CurrentDirection = game::Add(m_CurrentDirection, game::Scale(error, turn / length));
  }
  if (outDisplacement) *outDisplacement = game::Scale(m_CurrentDirection, frame * m_aValues[kMoveSpeed].m_fValue);
}

// Runs one frame in a fixed order. Lost enemies go first, because Steer reads the attraction's
// position. The spin nodes are placed before Catch, Lift and the lightning, which measure from
// them.
void CKZqHeroTwisterCpnt::Move(float frame, const CKVector3& inputDirection, const CKVector3& centre,
                               CKVector3* outDisplacement) {
  if (!HasSpinNodes()) return;
  DropLostEnemies();
  Steer(frame, inputDirection, centre, outDisplacement);

  m_fSpinAngle += frame * m_aValues[kSpinSpeed].m_fValue;
  m_pSpinA->SetRotation(&kAxisY, m_fSpinAngle);
  m_pSpinB->SetRotation(&kAxisY, m_fSpinAngle);

  // The nodes circle around the centre rather than sitting on it. Lift uses the same angle, so
  // held enemies go round with them.
  m_fOrbitAngle += frame * m_aValues[kOrbitSpeed].m_fValue;
  const CKVector3 orbit{centre.x + std::sin(m_fOrbitAngle) * m_fOrbitRadius, centre.y,
                        centre.z + std::cos(m_fOrbitAngle) * m_fOrbitRadius};
  PlaceNode(m_pSpinA, orbit);
  PlaceNode(m_pSpinB, orbit);

  const float width = m_WidthRamp.Step(frame);
  m_pSpinA->ScaleXYZ(width, 1.0f, width);
  m_pSpinB->ScaleXYZ(width, 1.0f, width);

  for (GfxMatrix* texture : {static_cast<GfxMatrix*>(m_pTextureMatrix), m_pSpinBTransform}) {
    if (!texture) continue;
    texture->pos.x += frame * m_aValues[kScrollU].m_fValue;
    texture->pos.y += frame * m_aValues[kScrollV].m_fValue;
    texture->pos.z = 0.0f;
    // The matrix now carries a translation, so it must no longer be marked as identity.
    texture->type &= ~kGfxMatrixIdentity;
  }

  // Catching comes before lifting, so an enemy caught in this frame also starts to rise in it.
  Catch(frame, centre);
  Lift(frame, centre);
  UpdateLightning(frame);
}

// Fills free slots with enemies inside the catch radius and, at intervals, reports kills to the
// enemy group. Hero 0 of the team becomes the holder of those caught.
void CKZqHeroTwisterCpnt::Catch(float frame, const CKVector3& centre) {
  CKGrpZqEnemy* group = EnemyGroup();
  CKGrpHero* team = nullptr;
  if (CKBase* base = ManagerGroup(kHeroTeamGroup); base && base->IsKindOf(CKGrpHero::kTypeId))
    team = static_cast<CKGrpHero*>(base);
  CKObject* holder = team ? team->GetHero(0) : nullptr;
  const float radius = m_aValues[kCatchRadius].m_fValue;
  const CKVector3 spin = m_pSpinA ? WorldPosition(m_pSpinA) : centre;
  for (std::uint32_t e = 0; group && e < group->GetActiveCount() && m_u8UsedSlots < m_u8SlotCount; ++e) {
    CKHkEnemy* hook = group->GetActiveEnemy(e);
    if (hook == nullptr || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* enemy = static_cast<CKHkZqEnemy*>(hook);
    if (IsHeld(enemy) || !enemy->CanBeHit()) continue;
    const CKVector3 d = game::Sub(enemy->m_Position, centre);
    // Uses the full distance with height included, measured from the centre. The slot radius below
    // is measured from the spin node instead, and only horizontally.
    if (game::Dot(d, d) >= radius * radius) continue;
    Slot* slot = nullptr;
    for (std::uint8_t i = 0; i < m_u8SlotCount && !slot; ++i)
      if (!m_pSlots[i].m_pEnemy) slot = &m_pSlots[i];
    if (!slot) break;
    slot->m_pEnemy = enemy;
    // The slot starts from the enemy's own height and radius, so Lift carries it on from where it
    // stood instead of making it jump.
    slot->m_fHeight = enemy->m_Position.y;
    slot->m_fRadius = game::HorizontalLength(game::Sub(enemy->m_Position, spin));
    ++m_u8UsedSlots;
    enemy->AttachToHolder(holder);
    enemy->SetHeldFlag(true);
    enemy->SetHeldAnimationById(enemy->GetAnimIdFromBase3(2), 0.0f, 0, 0);
    enemy->MarkStruckByHolder(holder);
    // Releases the attraction once its enemy is held, so the next Steer picks a new one.
    if (enemy == m_pAttraction) m_pAttraction = nullptr;
  }
  m_fGroupTimer += frame;
  if (m_fGroupTimer > m_fGroupInterval) {
    const std::uint32_t levels = GetMaxLevel();
    // Whole-number division comes first: an amount of 10 over 4 levels gives 2 per level, so level
    // 3 counts 6. An amount smaller than the number of levels counts nothing.
    if (group && levels) group->CountKills(m_u32GroupAmount / levels * GetLevel());
    m_fGroupTimer = 0.0f;
  }
}

// Raises each held enemy, steers its radius along the spiral and kills it above the top height,
// which frees its slot for another catch.
void CKZqHeroTwisterCpnt::Lift(float frame, const CKVector3& centre) {
  const float rise = m_aValues[kRiseSpeed].m_fValue;
  const float base = m_pSpinA ? WorldPosition(m_pSpinA).y : centre.y;
  const float span = m_fSpiralH1 - m_fSpiralH0;
  for (std::uint8_t i = 0; i < m_u8SlotCount; ++i) {
    Slot& slot = m_pSlots[i];
    if (!slot.m_pEnemy) continue;
    slot.m_fHeight += frame * rise;
    // The slot height is a world height, while the spiral heights are relative to the spin node,
    // hence the subtraction.
    const float h = slot.m_fHeight - base;
    if (h > m_fSpiralH1) {
      slot.m_pEnemy->Kill();
      slot = Slot{};
      if (m_u8UsedSlots) --m_u8UsedSlots;
      continue;
    }
    // Equal spiral heights keep the wanted radius at the bottom radius.
    const float along = span != 0.0f ? (h - m_fSpiralH0) / span : 0.0f;
    // Interpolates the radius by height. For heights 0 to 10 and radii 2 to 6, an enemy at height
    // 5 is drawn to radius 4. Below the bottom height the line is extended, and fabs keeps the
    // result from going negative.
    const float wanted = std::fabs(m_fSpiralR0 + (m_fSpiralR1 - m_fSpiralR0) * along);
    // The radius moves at the rise speed and is not clamped, so near the wanted value it swings
    // around it by up to one step.
    slot.m_fRadius += slot.m_fRadius < wanted ? frame * rise : -frame * rise;
    // Held enemies share the orbit angle, so they line up on one ray from the centre and differ
    // only in radius and height.
    slot.m_pEnemy->PlaceAt(CKVector3{centre.x + std::sin(m_fOrbitAngle) * slot.m_fRadius, slot.m_fHeight,
                                     centre.z + std::cos(m_fOrbitAngle) * slot.m_fRadius});
    slot.m_pEnemy->AddHeldTime(frame, 0, 0);
  }
}

// Casts a random upward direction to the sky plane and ends the arc one unit beyond it. When no
// node is free, m_pArc stays null and UpdateLightning tries again in the next frame.
void CKZqHeroTwisterCpnt::StartArc(const CKVector3& origin) {
  CKElectricArcNodeFx* arc = TakeArc(m_pArcData, this);
  if (!arc) return;
  m_pArc = arc;
  const CKVector3 u = ArcDirection();
  m_ArcEnd = game::Add(origin, game::Scale(u, game::RayPlaneDistance(SkyPlane(), origin, u) + 1.0f));
  arc->SetEndPoints(origin, m_ArcEnd, this);
  PlaySound(4, false, true);
}

// Keeps the arc's direction but measures it again to the sky plane, because the twister and the
// camera may both have moved. Once the arc is idle it is released, and the next frame starts one
// in a new direction.
void CKZqHeroTwisterCpnt::StepArc(const CKVector3& origin) {
  const CKVector3 toEnd = game::Sub(m_ArcEnd, origin);
  CKVector3 u = game::Normalized(toEnd);
  // When normalising gives zero, the raw difference is used as the direction instead.
  if (game::IsZero(u)) u = toEnd;
  m_ArcEnd = game::Add(origin, game::Scale(u, game::RayPlaneDistance(SkyPlane(), origin, u) + 1.0f));
  m_pArc->SetEndPoints(m_ArcEnd, origin, this);
  if (m_pArc->IsIdle()) {
    m_pArc->Release(this);
    m_pArc = nullptr;
  }
}

void CKZqHeroTwisterCpnt::Burst() {
  CKElectricArcNodeFx* burst = TakeArc(m_pBurstData, this);
  if (!burst) return;  // the timer keeps growing: another try next frame
  const CKVector3 start = game::Add(WorldPosition(m_pSpinA), m_BurstOffset);
  // The shown view's axes: right, up and forward.
  CKVector3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  if (const CKSrvCamera* camera = CameraService()) {
    axes[0] = camera->m_vShownRight;
    axes[1] = camera->m_vShownUp;
    axes[2] = camera->m_vShownAt;
  }
  const float r1 = static_cast<float>(RandomInt()), r2 = static_cast<float>(RandomInt());
  const float r3 = static_cast<float>(RandomInt()), r4 = static_cast<float>(RandomInt());
  // The sideways part is a full step right or left, never something in between: numbers from 16384
  // up give left.
  const float side = 1.0f - 2.0f * r1 / kRandomMax < 0.0f ? -1.0f : 1.0f;
  // Adds up to one unit forward and takes off up to half a unit of up, so a burst runs away from
  // the camera and never above its start in view terms.
  const CKVector3 d = game::Sub(game::Add(game::Scale(axes[0], side), game::Scale(axes[2], r2 / kRandomMax)),
                                game::Scale(axes[1], 0.5f * r3 / kRandomMax));
  // The reach grows with the current width: at a width of 2 and a middling random number it is
  // about 1.5.
  const float reach = r4 / kRandomMax * (1.0f + m_WidthRamp.m_fValue);
  burst->SetEndPoints(start, game::Add(start, game::Scale(d, reach)), this);
  burst->Release(this);  // it plays on unowned
  m_fBurstTimer = 0.0f;
}

void CKZqHeroTwisterCpnt::UpdateLightning(float frame) {
  if (m_pSpinA) {
    const CKVector3 origin = WorldPosition(m_pSpinA);
    if (!m_pArc)
      StartArc(origin);
    else
      StepArc(origin);
    // The timer does not advance in a frame that tries a burst, and only a burst that got its node
    // resets it. A failed try therefore repeats in the next frame.
    if (m_fBurstTimer > m_fBurstInterval)
      Burst();
    else
      m_fBurstTimer += frame;
  }
  if (m_pCatchSphere) {
    m_pCatchSphere->SetUniformScale(m_SphereRamp.Step(frame));
    // Swings the tilt back and forth between 0 and the maximum. The direction turns only after a
    // limit has been passed, so the angle can overshoot by one step.
    if (m_fTiltAngle > m_fTiltMax)
      m_i8TiltDirection = -1;
    else if (m_fTiltAngle < 0.0f)
      m_i8TiltDirection = 1;
    m_fTiltAngle += static_cast<float>(m_i8TiltDirection) * m_fTiltRate * frame;
    m_pCatchSphere->Rotate(&kAxisX, m_fTiltAngle);
  }
}

// Ends the twister, kills the enemies still held and withdraws its screen, weather and vibration
// effects. The checks for missing objects let it run with parts of the setup absent.
void CKZqHeroTwisterCpnt::Stop() {
  ShowNode(m_pSpinA, false);
  ShowNode(m_pSpinB, false);
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx) fx->RequestFx(m_pPuffData, this);
  PlaySound(2, false, false);
  m_StopEvents.Fire(this);
  for (CParticlesNodeFx* node : m_apParticles) SwitchParticles(node, false);
  SwitchParticles(m_pEndNode, true);
  if (m_pArc) {
    m_pArc->StopAndRelease(this);
    m_pArc = nullptr;
  }
  // Enemies that have left play must be dropped first, since the loop below calls Kill on whatever
  // is still in a slot.
  DropLostEnemies();
  for (std::uint8_t i = 0; i < m_u8SlotCount; ++i) {
    if (!m_pSlots[i].m_pEnemy) continue;
    m_pSlots[i].m_pEnemy->Kill();
    m_pSlots[i] = Slot{};
    if (m_u8UsedSlots) --m_u8UsedSlots;
  }
  // Only looping sounds are cut off; one-shot sounds, such as the one started above, play to their
  // end.
  for (std::uint32_t i = 0; i < kSoundCount; ++i)
    if (CKSound* sound = Sound(i); sound && sound->Loops()) sound->Stop(false);
  if (m_pScreenTint) m_pScreenTint->SetActive(false);
  // Passes the same data and owner that Start requested, so an effect node now playing for someone
  // else is left alone.
  if (fx && m_pScreenFxData) EndStandaloneFx(fx, m_pScreenFxData, this);
  if (CKHkWeatherCenter* weather = WeatherCenter()) weather->PopPreset(m_u8WeatherPreset, kWeatherPopBlend, this);
  if (CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr) input->StopVibration(this, 0);
  PC_LOG(Info, kLog, "twister: stop");
}
