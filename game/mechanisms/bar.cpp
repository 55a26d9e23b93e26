/*
 * Runs a rope-hung bar that an airborne hero catches, swings on and winds up by pressing an input,
 * and that can break and be repaired for money. Update steps one of five hold phases (free,
 * catching, hanging, releasing, broken), then UpdateRopeAndSwing turns the resulting speeds and
 * progress into rope length, angles and node matrices. A second state (rest, winding, unwinding,
 * complete) runs beside the hold phase and outlives the hero's grip. m_pHero and the flags are
 * shared by all phases. Activate has to run before the first Update, because it sets the winding
 * length that the progress is divided by.
 */
#include "game/mechanisms/bar.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/counter_gauge.h"
#include "fx/explosion.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/anim.h"
#include "input_logic/bind_request.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/hot_spot.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kBarLog = "meca";
constexpr float kBarRadToDeg = 57.29578f;
constexpr float kBarDegToRad = 0.0174533f;
constexpr float kBarPi = 3.14159265f;
// Activate takes two consecutive blocks from here, 6 and 7, one for each player slot.
constexpr std::uint32_t kBarInputBlockFirst = 6;
// The analog action whose release ends a repair.
constexpr std::uint32_t kBarRepairAction = 3;

// Goes up by one for each bar constructed, so the first bar logs as number 0. It serves as a label
// in the log lines.
std::uint32_t g_u32BarCount = 0;

// Null when the yellow pages or the manager are missing or the manager is of another kind, so
// callers test the result before use.
CKZqGameManager* BarManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// The heroes are group 1 of the manager. The kind is checked before the cast, and a null result
// makes the callers skip their hero work.
CKGrpHero* BarTeam() {
  CKZqGameManager* manager = BarManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKVector3 BarRow(const GfxV3d& row) { return CKVector3{row.x, row.y, row.z}; }
float BarDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CKVector3 BarSub(const CKVector3& a, const CKVector3& b) { return CKVector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
// Squared, so callers compare it with a squared radius: a limit of 4 means 2 units.
float BarDistanceSq(const CKVector3& a, const CKVector3& b) {
  const CKVector3 d = BarSub(a, b);
  return BarDot(d, d);
}

// A random speed centred on 0 of at most `limit`.
float BarKick(float limit) { return (1.0f - static_cast<float>(RandomInt()) * (2.0f / 32767.0f)) * limit; }

// The effect service's first free node serving `data`, bound, taken and owned by `owner`.
CKNodeFx* BarTakeNode(CKObject* data, CKObject* owner) {
  CKSrvFx* fx = CKSrvFx::Get();
  // The kind test has to come before the cast below, since the data arrives as a plain CKObject
  // read from the level record.
  if (fx == nullptr || data == nullptr || !data->IsKindOf(CKFxData::kTypeId)) return nullptr;
  return fx->TakeFree(static_cast<CKFxData*>(data), owner);
}

// A missing animation has length 0. Code that divides by a length has to rule that out first, as
// Activate does for the winding length.
float BarAnimDuration(const GfxAnimation* animation) { return animation ? animation->m_fDuration : 0.0f; }

}  // namespace

CKHkBar::CKHkBar() : m_u32LogIndex(g_u32BarCount++) {}

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkBar::Load(CKStream* stream, std::uint32_t mode) {
  // The base reads its own part first; the bar's fields follow it in the stream, so nothing more
  // can be read once that part has failed.
  if (CKHook::Load(stream, mode) != 1) return 0;
  // A saved game holds one word of a bar, the money still owed. A missing word is logged but does
  // not fail the load, and the debt then keeps the value it had.
  if (mode == kModeLevelSave) {
    if (!stream->ReadValue(&m_u32Remaining)) PC_LOG(Error, kBarLog, "bar %u: save word missing", m_u32LogIndex);
    return 1;
  }
  if (mode != kModeLevel) return 1;
  // Common way out for a bad record: it logs the stream position, empties the tables so that no
  // half-read one is left behind, and gives 0 to return.
  const auto fail = [&](const char* what) {
    PC_LOG(Error, kBarLog, "bar %u: %s at %d", m_u32LogIndex, what, stream->Tell());
    Clear();
    return 0;
  };
  // Each per-hero table takes at least a byte a hero: a count beyond the stream is a corrupt record.
  const auto fits = [&](std::int64_t bytes) { return bytes <= stream->GetRemaining(); };
  if (!stream->ReadValue(&m_u8HeroSlots)) return fail("record ends early");
  const std::uint8_t n = m_u8HeroSlots;
  // Object references take at least 4 bytes here. With 5 slots and 12 bytes left, 20 > 12 rejects
  // the record before any table is sized from the count.
  if (!fits(4ll * n)) return fail("hero slot count beyond the record");
  m_HeroAnimSets.assign(n, nullptr);
  bool ok = true;
  // Once ok is false the && chain reads nothing more, so the position logged by fail stays close
  // to the reference that was cut short.
  for (CKObject*& set : m_HeroAnimSets) ok = ok && stream->ReadObjectRef(&set) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pBarAnimSet) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4;
  for (CKObject*& spare : m_apSpare) ok = ok && stream->ReadObjectRef(&spare) >= 4;
  for (CKObject*& node : m_apNodes) ok = ok && stream->ReadObjectRef(&node) >= 4;
  ok = ok && stream->ReadValue(&m_u32Spare) && stream->ReadObjectRef(&m_pCatchVolume) >= 4 &&
       stream->ReadObjectRef(&m_pAnchor) >= 4;
  // Checked again because the reads above have moved the stream; the first check says nothing
  // about the bytes left for this second table.
  if (!ok || !fits(4ll * n)) return fail("record ends early");
  m_HeroSpots.assign(n, nullptr);
  for (CSGHotSpot*& spot : m_HeroSpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  std::uint32_t keys = 0;
  ok = ok && stream->ReadObjectRef(&m_pCamera) >= 4 && stream->ReadValue(&m_fCameraBlend) &&
       stream->ReadValue(&m_fCameraHold) && stream->ReadValue(&m_fCameraReleaseDelay) &&
       stream->ReadValue(&m_u8StaysComplete) && stream->ReadValue(&m_fWindingTime) &&
       stream->ReadValue(&m_fUnwindDivisor) && stream->ReadValue(&m_fRestLength) &&
       stream->ReadValue(&m_fCompleteLength) && stream->ReadValue(&m_fStiffness) &&
       stream->ReadValue(&m_fDampingFree) && stream->ReadValue(&m_fDampingHanging) &&
       stream->ReadValue(&m_fControlGain) && stream->ReadValue(&m_fSpeedLimit) && stream->ReadValue(&m_fMaxAngle) &&
       stream->ReadValue(&m_fCatchSpeedFactor) && stream->ReadValue(&m_u8SwitchOnCatch) &&
       stream->ReadValue(&m_fIdleKick) && stream->ReadValue(&m_fPullKick) && stream->ReadValue(&m_fPullDuration) &&
       stream->ReadValue(&m_fPullSpeedFactor) && stream->ReadValue(&keys);
  if (!ok) return fail("record ends early");
  // The product is taken in 64 bits, so even a count of 4294967295 gives 34359738360 and is
  // refused instead of wrapping to a small number.
  if (!fits(8ll * keys)) return fail("pull-curve keys beyond the record");
  // GetPullSpeed walks these keys from the front and stops at the first one far enough, so their x
  // values have to rise from 0 to 1 for the curve to be followed.
  m_PullCurve.assign(keys, CurveKey{0.0f, 0.0f});
  for (CurveKey& key : m_PullCurve) ok = ok && stream->ReadValue(&key.m_fX) && stream->ReadValue(&key.m_fY);
  ok = ok && stream->ReadValue(&m_fPullAnimTime) && stream->ReadValue(&m_fFastWindow) &&
       stream->ReadValue(&m_fFastSpeedFactor);
  for (CKEventList& list : m_aEvents) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadValue(&m_fBarAreaRadius) && stream->ReadValue(&m_fHangAreaRadius) &&
       stream->ReadValue(&m_u8ShowGauge) && stream->ReadValue(&m_fCatchHeight) &&
       stream->ReadValue(&m_fPulseDuration) && stream->ReadValue(&m_fPulseAmplitude) &&
       stream->ReadValue(&m_fPulseCycles) && stream->ReadValue(&m_fFastAnimFactor);
  if (!ok || !fits(n)) return fail("record ends early");
  // One byte a hero. ChooseNextHero takes the lowest value first, and 0 leaves a hero out of the
  // choice.
  m_SwitchOrder.assign(n, 0);
  for (std::uint8_t& order : m_SwitchOrder) ok = ok && stream->ReadValue(&order);
  ok = ok && stream->ReadValue(&m_fSwitchDelay) && stream->ReadValue(&m_u32RepairCost) &&
       stream->ReadObjectRef(&m_pBrokenNode) >= 4 && stream->ReadObjectRef(&m_pRepairEffect) >= 4 &&
       stream->ReadValue(&m_fCounterHeight) && stream->ReadValue(&m_fCounterForward) &&
       stream->ReadObjectRef(&m_pCounter) >= 4 && stream->ReadValue(&m_fPaymentInterval) &&
       stream->ReadValue(&m_fFinalRepairDelay) && stream->ReadValue(&m_fRepairRadius) &&
       stream->ReadValue(&m_fEffectHeight) && stream->ReadValue(&m_u8DropOnComplete);
  if (!ok || !fits(4ll * n)) return fail("record ends early");
  m_Speech.assign(n, nullptr);
  for (CKSekensLauncherCpnt*& launcher : m_Speech) ok = ok && stream->ReadObjectRef(&launcher) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pExplosion) >= 4 && stream->ReadValue(&m_u32HeroMask);
  for (CKObject*& icon : m_apIconData) ok = ok && stream->ReadObjectRef(&icon) >= 4;
  if (!ok) return fail("record ends early");
  // A level record starts with the full price owed. A save loaded afterwards puts its own word
  // here, and OnStart may still cancel the debt.
  m_u32Remaining = m_u32RepairCost;
  return 1;
}

std::int32_t CKHkBar::Save(CKStream* stream, std::uint32_t mode) {
  // Has to match the kModeLevelSave branch of Load: one word, and nothing at all in the other
  // modes.
  if (mode == kModeLevelSave && stream != nullptr) stream->WriteValue(m_u32Remaining);
  return 1;
}

std::int32_t CKHkBar::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKLifeObject::AfterLoad(mode);
  // No hero hangs on a freshly loaded bar; UpdateFree or a use message sets the pointer again.
  m_pHero = nullptr;
  for (const CKEventList& list : m_aEvents) (void)list.AfterLoad(mode);
  return result == 1 ? 1 : result;
}

void CKHkBar::Clear() {
  CKHkMeca::Clear();
  m_HeroAnimSets.clear();
  m_HeroSpots.clear();
  m_Speech.clear();
  m_PullCurve.clear();
  m_SwitchOrder.clear();
  // The count goes together with the tables. HeroFits tests this count and its callers then index
  // the tables without another check, so with 0 no hero fits and no empty table is read.
  m_u8HeroSlots = 0;
  for (CKEventList& list : m_aEvents) list.Clear();
}

// ---- small helpers -----------------------------------------------------------------------------------------------

CSGMovable* CKHkBar::Movable(std::uint32_t node) const {
  // Node 0 supplies the swing axes, node 1 is stretched as the rope and node 2 carries the bar.
  // Numbers from 4 up, empty entries and nodes that cannot move give null.
  CKObject* object = node < 4 ? m_apNodes[node] : nullptr;
  return object && object->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(object) : nullptr;
}

CSGLeaf* CKHkBar::HeroNode() const {
  CKObject* node = m_pHero ? m_pHero->m_pNode : nullptr;
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

// Gate for the per-hero tables: a hero that passes has a team index below the slot count, hence an
// entry in the animation, hot spot and switch order tables.
bool CKHkBar::HeroFits(const CKHkHero* hero) const { return hero != nullptr && hero->GetTeamIndex() < m_u8HeroSlots; }

CSGHotSpot* CKHkBar::HeroSpot() const {
  return HeroFits(m_pHero) ? m_HeroSpots[m_pHero->GetTeamIndex()] : nullptr;
}

// m_pHero alone does not mean that someone hangs here: it also names a hero who is repairing, or
// one who has already let go. Code that detaches has to ask this instead.
bool CKHkBar::HeroAttached() const {
  return m_pHero != nullptr && m_pHero->GetAttachedObject() == static_cast<const CKObject*>(this);
}

bool CKHkBar::MaskHeavy(const CKHkHero* hero) const {
  // Bit n of the mask stands for team index n, so a mask of 4 marks the hero with index 2. A
  // missing hero becomes 255 and fails the range test, which also keeps the shift within the word.
  // OnStart tests kMaskKeepBroken in the same word.
  const std::uint8_t index = hero ? hero->GetTeamIndex() : 255;
  return index < 31 && (m_u32HeroMask & (1u << index)) != 0;
}

CAnimatedNode* CKHkBar::GetAnimatedNode() const {
  return m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(m_pNode) : nullptr;
}

GfxAnimation* CKHkBar::HeroAnimation(std::uint32_t entry) const {
  CKObject* set = HeroFits(m_pHero) ? m_HeroAnimSets[m_pHero->GetTeamIndex()] : nullptr;
  // Callers get null for a missing set or a hero beyond the tables and then leave the hero's
  // current animation running.
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

GfxAnimation* CKHkBar::BarAnimation(std::uint32_t entry) const {
  if (m_pBarAnimSet == nullptr || !m_pBarAnimSet->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(m_pBarAnimSet)->GetAnimation(0, entry);
}

void CKHkBar::PlayBarAnimation(std::uint32_t entry, float time) {
  CAnimatedNode* node = GetAnimatedNode();
  GfxAnimation* animation = BarAnimation(entry);
  // With either part missing nothing is played and the node keeps whatever it was showing;
  // UpdateRopeAndSwing handles a bar without a winding animation on its own.
  if (node && animation) node->PlayAnimation(animation, time);
}

void CKHkBar::PlaySound(std::uint32_t index, float pitch) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  // A pitch of 0 or less leaves the last one in place. That is why the winding sound is restarted
  // with 1.0: UpdateHanging raises its pitch while the bar is wound.
  if (pitch > 0.0f) sound->SetPitch(pitch);
  sound->Play(0.0f);
}

void CKHkBar::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

void CKHkBar::SetSoundPitch(std::uint32_t index, float pitch) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->SetPitch(pitch);
}

void CKHkBar::Speak(std::uint8_t teamIndex, std::uint32_t sequence) {
  // The table size is tested here rather than through HeroFits, so an index without a launcher,
  // such as 255, is silent.
  CKSekensLauncherCpnt* launcher = teamIndex < m_Speech.size() ? m_Speech[teamIndex] : nullptr;
  if (launcher && launcher->IsKindOf(CKSekensLauncherCpnt::kTypeId)) launcher->Launch(sequence);
}

void CKHkBar::SetCatchVolume(bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr || m_pCatchVolume == nullptr) return;
  if (on)
    collision->ActivateVolume(m_pCatchVolume);
  else
    collision->DeactivateVolume(m_pCatchVolume);
}

// Replaces both swing speeds instead of adding to them. A random value of 0 gives +m_fSpeedLimit
// and 32767 gives -m_fSpeedLimit, so the bar leaves in an arbitrary direction whatever it did
// before.
void CKHkBar::RandomKick() {
  m_afSpeeds[0] = BarKick(m_fSpeedLimit);
  m_afSpeeds[1] = BarKick(m_fSpeedLimit);
}

void CKHkBar::Unwind() {
  // A complete bar is left alone, since UpdateFree decides whether it ever unwinds. A bar at rest
  // may pass through here too: its progress is 0, so UpdateFree returns it to rest on the next
  // step.
  if (m_u32WindingState != kComplete) m_u32WindingState = kUnwinding;
}

// Undoes the parent change made by UpdateCatching. It reads m_pHero, so it has to run before that
// pointer is cleared or replaced. A node that already has a parent elsewhere is left where it is.
void CKHkBar::HeroNodeBack() {
  CSGLeaf* node = HeroNode();
  if (node == nullptr) return;
  if (CSGHotSpot* spot = HeroSpot(); spot && node->GetParent() == spot->m_pNode) spot->DetachNode(node);
  // The node keeps its place in the world under its former parent.
  if (m_pFormerParent && node->GetParent() == nullptr) m_pFormerParent->AddChildKeepWorld(node);
}

// ---- camera and gauge --------------------------------------------------------------------------------------------

void CKHkBar::TakeCamera() {
  CKSrvCamera* cameras = CKSrvCamera::Get();
  if (cameras == nullptr || m_pCamera == nullptr || !m_pCamera->IsKindOf(CKCameraBase::kTypeId)) return;
  // A refused owner holds no camera: the bar's camera steps then do nothing.
  if (!cameras->AddRequester(this)) return;
  auto* camera = static_cast<CKCameraBase*>(m_pCamera);
  // Skipped when the camera is already the current one, so that no new blend is started towards
  // it.
  if (cameras->m_pCurrentCamera != camera) cameras->RequestCamera(camera, m_fCameraBlend, 0, true);
  SetFlag(kFlagCameraHeld, true);
  // A hold of 0 starts no countdown in UpdateHanging; the camera then stays until another hero
  // becomes current or another camera takes over.
  m_fCameraTimer = m_fCameraHold;
}

// The flag records that TakeCamera succeeded, so calling this without a held camera does nothing
// and the many exit paths need not check first.
void CKHkBar::ReleaseCamera() {
  if (!Flag(kFlagCameraHeld)) return;
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  SetFlag(kFlagCameraHeld, false);
}

// Called again on each winding frame by UpdateRopeAndSwing. The shown mark lets HideGauge take the
// gauge down once, whichever exit path comes first.
void CKHkBar::ShowGauge() {
  CKZqGameManager* manager = BarManager();
  if (manager == nullptr || m_pHero == nullptr) return;
  manager->HudGaugeUp(0, m_pHero->GetTeamIndex());
  m_bGaugeShown = true;
}

void CKHkBar::HideGauge() {
  if (!m_bGaugeShown || m_u8ShowGauge == 0) return;
  if (CKZqGameManager* manager = BarManager()) manager->HudGaugeDown(0);
  m_bGaugeShown = false;
}

// ---- icons and navigation ----------------------------------------------------------------------------------------

void CKHkBar::ShowInputIcon(CKFxData* data) {
  // An icon already held is kept even if other data is passed. Changing between the catch icon and
  // the repair icon therefore needs HideInputIcon in between, which Break and SetBroken do.
  if (m_pInputIcon != nullptr) return;
  m_pInputIcon = BarTakeNode(data, this);
  const CKMatrix* world = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)
                              ? static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()
                              : nullptr;
  if (m_pInputIcon && world && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId))
    static_cast<CKInputIconNodeFx*>(m_pInputIcon)->PlaceAtMatrix(*world);
}

void CKHkBar::HideInputIcon() {
  if (m_pInputIcon) m_pInputIcon->StopAndRelease(this);
  // Cleared after the node is handed back, so that the next ShowInputIcon takes a fresh one and
  // the old one is not released twice.
  m_pInputIcon = nullptr;
}

// Can be called every frame with the same value: a shown icon is not taken again and a hidden one
// is not released again.
void CKHkBar::ShowPressIcon(bool on) {
  if (!on) {
    if (m_pPressIcon) m_pPressIcon->StopAndRelease(this);
    m_pPressIcon = nullptr;
    return;
  }
  if (m_pPressIcon != nullptr) return;
  m_pPressIcon = BarTakeNode(m_apIconData[2], this);
  // A node of another kind is not placed, but the pointer stays set so that switching off still
  // gives it back.
  if (m_pPressIcon == nullptr || !m_pPressIcon->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  auto* icon = static_cast<CKInputIconNodeFx*>(m_pPressIcon);
  const std::uint8_t slot = m_pHero ? m_pHero->GetLeaderPlayerSlot() : 0;
  // The icon follows the very block whose success UpdateHanging waits for. The mask keeps the slot
  // within the two blocks, so slot 2 would use block 0.
  icon->m_pBoundBlock = m_apInputBlocks[slot & 1u];
  icon->m_i32ControlIndex = -1;
  const CKMatrix* world = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)
                              ? static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()
                              : nullptr;
  if (world) icon->PlaceAtMatrix(*world);
}

namespace {

void BarMarkDisc(const CKVector3& centre, float radius, bool set) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr) return;
  CKPFPosition position;
  position.m_vPoint = centre;
  position.m_u16Node = CKPFPosition::kNoNode;
  // A point outside the navigation graph has no grid to mark, so the disc is dropped without a
  // message.
  if (!service->LocateNode(&position)) return;
  if (CKPFGraphNode* node = service->GetNode(position.m_u16Node)) node->m_Grid.MarkDisc(centre, radius, set);
}

}  // namespace

void CKHkBar::MarkBarArea(bool set) {
  CSGMovable* orientation = Movable(0);
  const CKMatrix* world = orientation ? orientation->GetWorldMatrix() : nullptr;
  const CKMatrix* local = orientation ? orientation->GetModellingMatrix() : nullptr;
  if (world == nullptr || local == nullptr) return;
  // The centre is the orientation node's world position plus its local at axis: a node at (10, 0,
  // 5) with at (0, 0, 1) marks a disc around (10, 0, 6).
  const CKVector3 centre{world->pos.x + local->at.x, world->pos.y + local->at.y, world->pos.z + local->at.z};
  BarMarkDisc(centre, m_fBarAreaRadius, set);
}

void CKHkBar::MarkHangArea(bool set) {
  // A radius of 0 or less switches this disc off altogether. Nothing was marked then, so the bar's
  // own disc needs no repainting either.
  if (m_fHangAreaRadius <= 0.0f) return;
  CSGMovable* orientation = Movable(0);
  const CKMatrix* world = orientation ? orientation->GetWorldMatrix() : nullptr;
  CKVector3 centre;
  if (world == nullptr || m_pAnchor == nullptr || !m_pAnchor->GetWorldPosition(&centre)) return;
  // The anchor is the upper end of the rope. Its x and z are used with the height of the
  // orientation node, so that the graph is searched at that level.
  centre.y = world->pos.y;
  BarMarkDisc(centre, m_fHangAreaRadius, set);
  // The bar's own disc stays marked.
  if (!set) MarkBarArea(true);
}

// ---- messages, conditions ----------------------------------------------------------------------------------------

std::int32_t CKHkBar::HandleMessage(std::uint16_t messageId, void* payload) {
  // Returns 0 for a message the bar knows, even when there was nothing to do, and 1 for one it
  // does not know.
  switch (messageId) {
    case kMsgUse: {
      // UpdateBroken takes money while this flag is set. It clears the flag when the action is
      // released, the payment is refused or no hero is near.
      SetFlag(kFlagRepairing, true);
      CKObject* object = static_cast<CKObject*>(payload);
      CKHkHero* user = object && object->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(object) : nullptr;
      // Another hero still hanging is taken off first. This has to happen before m_pHero changes
      // below, because HeroNodeBack and DetachFromObject work on the old hero.
      if (m_pHero != nullptr && m_pHero != user && HeroAttached()) {
        HeroNodeBack();
        m_pHero->DetachFromObject();
        ReleaseCamera();
        RandomKick();
        Unwind();
        HideGauge();
      }
      // A hero beyond the per-hero tables cannot use the bar.
      if (user == nullptr || HeroFits(user)) m_pHero = user;
      return 0;
    }
    // Lets go at once: the hero is detached here and the bar gets no kick. UpdateReleasing then
    // finds nobody attached and just waits before freeing the bar.
    case kMsgLetGo:
      if (HeroAttached()) {
        CKHkHero* hero = m_pHero;
        HeroNodeBack();
        hero->SetObjectDrivesAnimation(false);
        hero->SetObjectHoldsHero(false, nullptr, nullptr);
        hero->SetObjectSteersHero(false);
        hero->DetachFromObject();
        ReleaseCamera();
        Unwind();
        HideGauge();
        MarkHangArea(false);
        if (m_u32HoldPhase != kBroken) m_u32HoldPhase = kReleasing;
        HideInputIcon();
        ShowPressIcon(false);
      }
      return 0;
    // Here the hero falls while still attached; UpdateReleasing detaches him once he has landed.
    // The bar gets a random kick, as it does when the player lets go.
    case kMsgDrop:
      if (HeroAttached()) {
        HeroNodeBack();
        m_pHero->SetObjectDrivesAnimation(false);
        m_pHero->SetObjectHoldsHero(false, nullptr, nullptr);
        ReleaseCamera();
        RandomKick();
        Unwind();
        HideGauge();
        m_u32HoldPhase = kReleasing;
        PlaySound(kSoundWinding, 1.0f);
        HideInputIcon();
        ShowPressIcon(false);
      }
      return 0;
    // Pays the whole debt at once. Unlike the repair in UpdateBroken, this way plays no sound and
    // does not fire kEventRepaired.
    case kMsgRepair:
      if (m_u32Remaining > 0) {
        m_u32Remaining = 0;
        SetBroken(false);
        PC_LOG(Info, kBarLog, "bar %u: repaired", m_u32LogIndex);
      }
      return 0;
    case kMsgBreak:
      // A second break would set the debt back to the full price and lose what was already paid.
      if (m_u32HoldPhase != kBroken) Break();
      return 0;
    case kMsgBlock:
      // Stops the progress while a hero hangs; unwinding is not held back by it. ResetMotion
      // clears the flag.
      SetFlag(kFlagWindingBlocked, true);
      return 0;
    case kMsgUnblock:
      SetFlag(kFlagWindingBlocked, false);
      return 0;
    case kMsgReset:
      // Goes first because it needs the hero still attached. It leaves him attached, and
      // SetBroken(false) below then detaches him and frees the bar.
      HandleMessage(kMsgDrop, nullptr);
      m_u32Remaining = 0;
      m_u32WindingState = kRest;
      // Set before SetBroken, which places the winding animation at m_fProgress.
      m_fProgress = 0.0f;
      SetBroken(false);
      return 0;
    case kMsgReleaseCamera:
      ReleaseCamera();
      return 0;
    // The payload is the address of a text pointer to fill in: entry 1 for a broken bar, entry 0
    // otherwise. It stays untouched when there is no text accessor.
    case kMsgTextQuery: {
      CKObject* accessor = m_apIconData[3];
      if (payload == nullptr || accessor == nullptr || !accessor->IsKindOf(CKLocTextAccessor::kTypeId)) return 0;
      auto* texts = static_cast<CKLocTextAccessor*>(accessor);
      *static_cast<CKLocText**>(payload) = texts->GetEntryOrSingle(m_u32HoldPhase == kBroken ? 1 : 0);
      return 0;
    }
    default:
      return 1;
  }
}

std::int32_t CKHkBar::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // Answers 0 when a getter was bound and 1 when the condition is not one of the bar's, so a
  // non-zero flag is refused like an unknown number.
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId == kConditionComplete) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkBar::IsComplete));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionHangingHero) {
    request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkBar::GetHangingHeroIndex));
    return 0;
  }
  return 1;
}

// Counts a hero in the hanging phase alone. While he is being caught or is dropping, the answer is
// -1, the same as for an empty bar.
std::int32_t CKHkBar::GetHangingHeroIndex(std::uint32_t argument) {
  (void)argument;
  return m_u32HoldPhase == kHanging && m_pHero ? static_cast<std::int32_t>(m_pHero->GetTeamIndex()) : -1;
}

bool CKHkBar::PlayerCanPay() {
  CKZqGameManager* manager = BarManager();
  // Any money at all is enough, whatever the price, because a repair is paid one unit at a time
  // and can be continued later.
  return manager != nullptr && manager->GetMoney() != 0;
}

void CKHkBar::Toggle(bool on) {
  if (on) {
    // Switching on forgives the repair debt, so that a later Activate does not bring up the broken
    // form.
    m_u32Remaining = 0;
    if (m_u8StaysComplete) {
      // Activate keeps this state and shows the last moment of the completion animation. A bar
      // that does not stay complete falls through and starts at rest, as when it is switched off.
      m_u32WindingState = kComplete;
      m_fRopeLength = m_fCompleteLength;
      return;
    }
  }
  ResetToRest();
}

void CKHkBar::ResetToRest() {
  m_u32WindingState = kRest;
  m_fRopeLength = m_fRestLength;
}

// ---- life --------------------------------------------------------------------------------------------------------

void CKHkBar::ResetMotion() {
  m_u32HoldPhase = kFree;
  m_fPressTimer = 0.0f;
  std::fill(std::begin(m_afSpins), std::end(m_afSpins), 0.0f);
  std::fill(std::begin(m_afAngles), std::end(m_afAngles), 0.0f);
  std::fill(std::begin(m_afSpeeds), std::end(m_afSpeeds), 0.0f);
  std::fill(std::begin(m_afAccels), std::end(m_afAccels), 0.0f);
  m_fPulseOffset = m_fPulseTimer = m_fCameraTimer = 0.0f;
  m_vLastControl = CKVector3{0.0f, 0.0f, 0.0f};
  SetFlag(kFlagPulling | kFlagQueued | kFlagFast | kFlagRepairing | kFlagWindingBlocked, false);
}

// Changes between the intact nodes and the broken one by freezing one side and releasing the
// other. Both directions leave the hold phase, catch volume and animation in step with that
// choice, so callers should not set kBroken by themselves.
void CKHkBar::SetBroken(bool broken) {
  for (CKObject* node : m_apNodes)
    if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(broken);
  CSGLeaf* brokenNode =
      m_pBrokenNode && m_pBrokenNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(m_pBrokenNode) : nullptr;
  if (brokenNode) brokenNode->SetFrozen(!broken);
  if (broken) {
    m_u32HoldPhase = kBroken;
    if (brokenNode && brokenNode->IsKindOf(CSGMovable::kTypeId) && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
      static_cast<CSGMovable*>(static_cast<CKObject*>(brokenNode))
          ->SetMatrix(static_cast<CSGMovable*>(m_pNode)->GetModellingMatrix());
    // Also fires when Activate or OnRestart finds money still owed, not just at the moment of
    // breaking.
    m_aEvents[kEventBroken].Fire(this);
    SetCatchVolume(false);
    m_u32WindingState = kRest;
    m_fProgress = 0.0f;
    return;
  }
  // Only the intact branch resets the motion, because ResetMotion sets the phase to kFree; in the
  // broken branch it would undo kBroken.
  ResetMotion();
  m_fPressTimer = 0.0f;
  m_u32HoldPhase = kFree;
  if (m_pCounter) m_pCounter->ReleaseNode();
  SetCatchVolume(true);
  if (HeroAttached()) m_pHero->DetachFromObject();
  HideInputIcon();
  // The intact nodes are back in view, so the animation matching the winding state is put on again
  // at the kept progress.
  if (m_u32WindingState == kComplete)
    PlayBarAnimation(kBarAnimComplete, m_fProgress);
  else
    PlayBarAnimation(kBarAnimWinding, m_fProgress);
}

void CKHkBar::Activate() {
  CKHkMeca::Activate();
  // Runs before SetBroken, which may set kBroken; the other way round the phase would return to
  // kFree with money still owed.
  ResetMotion();
  m_pHero = nullptr;
  SetBroken(m_u32Remaining != 0);
  // The length of the winding animation is the scale of m_fProgress, which runs from 0 to this
  // value.
  const float duration = BarAnimDuration(BarAnimation(kBarAnimWinding));
  // An animation of no length counts as none: the progress divides by the winding length.
  m_fWindingLength = duration > 0.0f ? duration : 1.0f;
  if (m_u32WindingState != kComplete) {
    m_u32WindingState = kRest;
    m_fProgress = 0.0f;
    PlayBarAnimation(kBarAnimWinding, 0.0f);
  } else {
    // Starts at the end of the completion animation, so a bar completed earlier appears finished
    // and does not play it again.
    PlayBarAnimation(kBarAnimComplete, BarAnimDuration(BarAnimation(kBarAnimComplete)));
  }
  // A length of 0 means that Toggle has not chosen one yet.
  if (m_fRopeLength == 0.0f) m_fRopeLength = m_u32WindingState == kComplete ? m_fCompleteLength : m_fRestLength;
  CSGMovable* orientation = Movable(0);
  if (const CKMatrix* local = orientation ? orientation->GetModellingMatrix() : nullptr) m_vBarPosition = BarRow(local->pos);
  // A step of 0 moves nothing, but it sets the rope and bar matrices, so both are in place before
  // the first Update.
  UpdateRopeAndSwing(0.0f);
  MarkBarArea(true);
  if (m_pCatchVolume != nullptr) {
    // The volume is moved under the bar node so that it follows the swing. Its local height is
    // m_fCatchHeight: 0.5 puts it half a unit above the bar's origin along the bar's up axis.
    if (CSGBranch* parent = m_pCatchVolume->GetParent()) parent->RemoveChild(m_pCatchVolume);
    if (CSGMovable* bar = Movable(2); bar && bar->IsKindOf(CSGBranch::kTypeId)) {
      static_cast<CSGBranch*>(bar)->AddChild(m_pCatchVolume);
      CKMatrix local;
      MatrixSetIdentity(&local);
      local.pos.y = m_fCatchHeight;
      m_pCatchVolume->SetMatrix(&local);
    }
    SetCatchVolume(true);
  }
  CKSrvInput* input = CKSrvInput::Get();
  // Each slot may end up null when the input service or the block is missing; UpdateHanging then
  // accepts no presses for that slot.
  for (std::uint32_t i = 0; i < 2; ++i) {
    CKBlock* block = input ? input->GetBlock(kBarInputBlockFirst + i) : nullptr;
    m_apInputBlocks[i] = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
    if (m_apInputBlocks[i]) (void)m_apInputBlocks[i]->Reset(kModeLevel);
  }
  // Read from the first block and used for both players. Without that block the gain is 1 and the
  // pull curve stays unscaled.
  m_fInputGain = m_apInputBlocks[0] ? m_apInputBlocks[0]->GetResultValue() : 1.0f;
}

void CKHkBar::Deactivate() {
  CKHkMeca::Deactivate();
  if (m_pCatchVolume) {
    // Takes the volume out from under the bar node, where Activate had put it.
    if (CSGBranch* parent = m_pCatchVolume->GetParent()) parent->RemoveChild(m_pCatchVolume);
    SetCatchVolume(false);
  }
  CSGLeaf* node = HeroNode();
  CSGHotSpot* spot = HeroSpot();
  // The node's real parent decides, not m_pHero, since that pointer may name a hero who merely
  // used the bar. Only a node under this bar's hot spot has to be given back.
  if (node && spot && node->GetParent() == spot->m_pNode) {
    HideGauge();
    HeroNodeBack();
    m_pHero->SetObjectHoldsHero(false, nullptr, nullptr);
    m_pHero->SetObjectDrivesAnimation(false);
    m_pHero->SetObjectSteersHero(false);
    m_pHero->DetachFromObject();
    m_pHero = nullptr;
    ReleaseCamera();
  }
  SetBroken(false);
  HideInputIcon();
  ShowPressIcon(false);
}

void CKHkBar::OnStart() {
  // Without this mask bit a bar begins the level repaired, whatever the record or the save said.
  if ((m_u32HeroMask & kMaskKeepBroken) == 0) m_u32Remaining = 0;
  // Whatever was held belongs to the last level run: forgotten, not given back.
  m_pInputIcon = nullptr;
  m_pPressIcon = nullptr;
  OnRestart();
  // Comes after OnRestart, because ReleaseCamera does nothing once the flag is down.
  SetFlag(kFlagCameraHeld, false);
  if (m_pCounter) m_pCounter->m_fMaximum = static_cast<float>(m_u32RepairCost);
}

void CKHkBar::OnRestart() {
  ResetMotion();
  // When the owner is off the hero is forgotten without touching his node or his state.
  if (m_u32Flags & kLifeOwnerOff) {
    m_pHero = nullptr;
    return;
  }
  CSGLeaf* node = HeroNode();
  CSGHotSpot* spot = HeroSpot();
  if (node && spot && node->GetParent() == spot->m_pNode) {
    HeroNodeBack();
    m_pHero->SetObjectHoldsHero(false, nullptr, nullptr);
    m_pHero->SetObjectDrivesAnimation(false);
    m_pHero->SetObjectSteersHero(false);
    m_pHero->DetachFromObject();
    ReleaseCamera();
  }
  SetCatchVolume(true);
  // A lasting completion survives the restart and is shown at its last moment; any other bar shows
  // the start of the winding animation.
  if (m_u32WindingState == kComplete && m_u8StaysComplete) {
    m_fProgress = BarAnimDuration(BarAnimation(kBarAnimComplete));
    PlayBarAnimation(kBarAnimComplete, m_fProgress);
  } else {
    m_fProgress = 0.0f;
    PlayBarAnimation(kBarAnimWinding, 0.0f);
  }
  // Has to follow the progress set above, since the intact branch replays the bar animation from
  // m_fProgress.
  SetBroken(m_u32Remaining != 0);
  HideInputIcon();
  ShowPressIcon(false);
  m_pHero = nullptr;
}

// ---- the frame ---------------------------------------------------------------------------------------------------

void CKHkBar::Update(CKClock* frame) {
  // Without a clock the step is 0: timers stand still while the matrices are still set.
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  switch (m_u32HoldPhase) {
    case kFree:
      UpdateFree(dt, false);
      break;
    case kCatching:
      UpdateCatching(dt);
      break;
    case kHanging:
      UpdateHanging(dt);
      break;
    case kReleasing:
      UpdateReleasing(dt);
      break;
    case kBroken:
      UpdateBroken(dt);
      break;
    default:
      break;
  }
  // Runs in every phase, and after the phase step, so the drawn bar already uses the speeds and
  // progress of this frame. A broken bar keeps swinging through here as well.
  UpdateRopeAndSwing(dt);
}

void CKHkBar::UpdateFree(float dt, bool releasing) {
  KeepSwinging();
  CKGrpHero* team = BarTeam();
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // UpdateReleasing calls this with true and then gets just the swing and the winding step.
  // Camera, catching and the icon wait until the bar is free again.
  if (!releasing) {
    // The countdown runs only while the bar's camera is really the one shown; time spent behind
    // another camera does not use it up.
    if (Flag(kFlagCameraHeld) && cameras && static_cast<CKObject*>(cameras->m_pCurrentCamera) == m_pCamera) {
      m_fCameraTimer -= dt;
      if (m_fCameraTimer < 0.0f) {
        m_fCameraTimer = 0.0f;
        ReleaseCamera();
      }
    }
    // While the bar is free this timer is the pause before the next catch, set by UpdateReleasing.
    // In UpdateHanging the same field measures the time since the last press.
    if (m_fPressTimer > 0.0f) {
      m_fPressTimer -= dt;
    } else if (team != nullptr && m_pCatchVolume != nullptr) {
      for (CKContactReport* report = m_pCatchVolume->m_pCollisionLink; report; report = report->m_pNext) {
        // The catch volume can be either side of the contact, so the partner is whichever volume
        // is not ours.
        CKBoundingVolume* other =
            report->GetFirstVolume() == m_pCatchVolume ? report->GetSecondVolume() : report->GetFirstVolume();
        CKBase* owner = other ? other->m_pOwner : nullptr;
        CKHkHero* hero = nullptr;
        for (std::uint8_t i = team->GetLeaderCount(); i-- > 0;) {
          CKHkHero* leader = team->GetLeaders()[i];
          // Only a leader in the air can catch the bar: walking into it does nothing, and a hero
          // without table entries is passed over.
          if (leader != nullptr && static_cast<CKBase*>(leader) == owner && leader->IsAirborne() && HeroFits(leader)) {
            hero = leader;
            break;
          }
        }
        if (hero == nullptr) continue;
        m_pHero = hero;
        CSGMovable* orientation = Movable(0);
        const CKMatrix* local = orientation ? orientation->GetModellingMatrix() : nullptr;
        const CKVector3 axisA = local ? BarRow(local->at) : CKVector3{0.0f, 0.0f, 1.0f};
        const CKVector3 axisR = local ? BarRow(local->right) : CKVector3{1.0f, 0.0f, 0.0f};
        const CKVector3 facing = *hero->GetFacingDirection();
        const float speed = hero->GetSpeed();
        const float fa = BarDot(facing, axisA), fr = BarDot(facing, axisR);
        // The hero's motion is split along the two swing axes. With speed 6, a facing straight
        // along axisA and a factor of 0.5 the bar starts with 3 and 0.
        m_afSpeeds[0] = speed * fa * m_fCatchSpeedFactor;
        m_afSpeeds[1] = speed * fr * m_fCatchSpeedFactor;
        // The sum is a squared speed, so the limit is one too. A catch that is too slow gets a
        // random swing in place of its own.
        if (m_afSpeeds[0] * m_afSpeeds[0] + m_afSpeeds[1] * m_afSpeeds[1] < kCatchKickBelow) RandomKick();
        PlaySound(kSoundCatch);
        // The bar's turn about its up axis starts from the sideways part of the facing. With fr =
        // 0.5 it is 0.5 for a hero moving along axisA and -0.5 for one moving against it.
        m_afSpins[0] = -fr;
        if (fa > 0.0f) {
          m_afSpins[0] = -m_afSpins[0];
          // Remembers the side the hero came from: UpdateCatching turns him half round for it, and
          // StartPull takes the sign of its kick from it.
          SetFlag(kFlagFront, true);
        } else {
          SetFlag(kFlagFront, false);
        }
        SetCatchVolume(false);
        HideInputIcon();
        m_u32HoldPhase = kCatching;
        PC_LOG(Info, kBarLog, "bar %u: caught", m_u32LogIndex);
        return;
      }
    }
    // The near-bar icon.
    if (m_u32WindingState == kComplete || team == nullptr) {
      HideInputIcon();
    } else {
      // The leader named by the icon already shown, or -1. He keeps the icon while he stays near,
      // so it does not jump between two players who are both in range.
      std::int32_t k = m_pInputIcon && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId)
                           ? static_cast<CKInputIconNodeFx*>(m_pInputIcon)->m_i32PlayerOverride
                           : -1;
      CKVector3 p{0.0f, 0.0f, 0.0f};
      const bool anchored = m_pAnchor && m_pAnchor->GetWorldPosition(&p);
      if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) p.y = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()->pos.y;
      std::int32_t found = -1;
      std::uint8_t teamIndex = 0;
      for (std::uint8_t i = team->GetLeaderCount(); anchored && i-- > 0;) {
        CKHkHero* leader = team->GetLeaders()[i];
        const CKVector3* position = leader ? leader->GetPosition() : nullptr;
        if (position == nullptr || !HeroFits(leader)) continue;
        // Within 2 units. If the icon names leader 0 and both 1 and 0 are near, the loop passes 1,
        // stops at 0 and the icon stays with 0. If 0 has left, k becomes -1 and the icon goes to
        // leader 1.
        if (BarDistanceSq(*position, p) < 4.0f) {
          found = i;
          teamIndex = leader->GetTeamIndex();
          if (i == k) break;
        } else if (i == k) {
          k = -1;
        }
      }
      if (found < 0) {
        HideInputIcon();
      } else {
        ShowInputIcon(m_apIconData[0] && m_apIconData[0]->IsKindOf(CKFxData::kTypeId)
                          ? static_cast<CKFxData*>(m_apIconData[0])
                          : nullptr);
        if (m_pInputIcon && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId))
          static_cast<CKInputIconNodeFx*>(m_pInputIcon)->m_i32PlayerOverride = k != -1 ? k : found;
        Speak(teamIndex, kSpeechNear);
      }
    }
  }
  // The winding-state step.
  if (m_u32WindingState == kUnwinding) {
    // Progress is counted in animation time: at 3 with a divisor of 2 it needs 6 seconds to run
    // out. A divisor of 0 or less unwinds the bar in a single step.
    const float d = m_fUnwindDivisor > 0.0f ? dt / m_fUnwindDivisor : m_fProgress;
    if (d >= m_fProgress) {
      m_fProgress = 0.0f;
      StopSound(kSoundWinding);
      m_u32WindingState = kRest;
    } else {
      m_fProgress -= d;
    }
  } else if (m_u32WindingState == kComplete) {
    CAnimatedNode* node = GetAnimatedNode();
    // A missing node or animation counts as ended, so a bar without a completion animation cannot
    // get stuck in this state.
    const bool ends = node == nullptr || node->GetAnimation() == nullptr || node->IsAnimationEnding(dt);
    if (ends) {
      if (!m_u8StaysComplete) {
        PlaySound(kSoundWinding, 1.0f);
        m_aEvents[kEventNoLongerComplete].Fire(this);
        // Unwinding starts from the full length with the winding animation at its end, and
        // UpdateRopeAndSwing then runs that animation backwards as the progress falls.
        m_fProgress = m_fWindingLength;
        PlayBarAnimation(kBarAnimWinding, m_fWindingLength);
        m_u32WindingState = kUnwinding;
      }
    } else {
      node->AdvanceAnimationTime(dt);
    }
  }
}

// Picks the lowest non-zero order among the heroes other than the one on the bar, or -1. Equal
// orders go to the lowest index unless the candidate shares that order: with hero 0 hanging,
// orders 1, 2, 2, 0 and candidate 2, index 1 is found first but index 2 is returned.
std::int32_t CKHkBar::ChooseNextHero(std::uint8_t candidate) const {
  const std::uint8_t own = m_pHero ? m_pHero->GetTeamIndex() : 255;
  std::int32_t chosen = -1;
  for (std::uint8_t i = 0; i < m_u8HeroSlots; ++i) {
    if (i == own || m_SwitchOrder[i] == 0) continue;
    if (chosen < 0 || m_SwitchOrder[i] < m_SwitchOrder[static_cast<std::size_t>(chosen)]) chosen = i;
  }
  if (chosen >= 0 && candidate < m_u8HeroSlots && candidate != chosen &&
      m_SwitchOrder[candidate] == m_SwitchOrder[static_cast<std::size_t>(chosen)])
    chosen = candidate;
  return chosen;
}

void CKHkBar::UpdateCatching(float dt) {
  (void)dt;
  CKHkHero* hero = m_pHero;
  // The hero may refuse to be attached. The bar then becomes free again with its volume on and no
  // pause before the next catch.
  if (hero == nullptr || !hero->AttachToObject(this, 1)) {
    SetCatchVolume(true);
    m_fPressTimer = 0.0f;
    m_u32HoldPhase = kFree;
    return;
  }
  hero->SetObjectSteersHero(true);
  // Fires before the phase becomes kHanging, so a listener that asks for the hanging hero at this
  // moment still gets -1.
  m_aEvents[kEventCaught].Fire(this);
  Speak(hero->GetTeamIndex(), kSpeechCaught);
  CSGLeaf* node = HeroNode();
  CSGHotSpot* spot = HeroSpot();
  CKVector3 world{0.0f, 0.0f, 0.0f};
  // Taken before the node changes parent; afterwards this position is lost, and the hero would
  // jump to the bar instead of gliding there.
  if (node && node->IsKindOf(CSGMovable::kTypeId)) world = BarRow(static_cast<CSGMovable*>(node)->GetWorldMatrix()->pos);
  // HeroNodeBack returns the node to this parent, so it has to be stored before the node is
  // removed.
  m_pFormerParent = node ? node->GetParent() : nullptr;
  if (node && m_pFormerParent) m_pFormerParent->RemoveChild(node);
  if (spot && node) spot->AttachNode(node);
  hero->SetObjectHoldsHero(true, nullptr, nullptr);
  hero->SetObjectDrivesAnimation(true);
  if (GfxAnimation* catchAnimation = HeroAnimation(kAnimCatch)) hero->PlayObjectAnimation(catchAnimation, 1, 0.1f, 0.0f);
  if (node && node->IsKindOf(CSGMovable::kTypeId)) {
    auto* movable = static_cast<CSGMovable*>(static_cast<CKObject*>(node));
    CKMatrix* local = movable->GetModellingMatrix();
    // The local position the node has under the hot spot is where the glide ends.
    m_vHangPosition = BarRow(local->pos);
    CKVector3 spotWorld{0.0f, 0.0f, 0.0f};
    if (spot) spot->GetWorldPosition(&spotWorld);
    CKVector3 offset = BarSub(world, spotWorld);
    if (CSGMovable* bar = Movable(2)) {
      CKMatrix rotation = *bar->GetWorldMatrix();
      // Only the bar's rotation is wanted, to turn a world offset into the bar's own axes. Its
      // position must not enter into it.
      rotation.pos = GfxV3d{0.0f, 0.0f, 0.0f};
      CKMatrix inverse;
      inverse.Invert(&rotation);
      inverse.TransformVectors(&offset, &offset, 1);
    }
    // With an unturned bar, a hero 1 unit below the hot spot and a hang position of (0, -0.2, 0),
    // the glide starts at (0, -1.2, 0), which is where he was in the world.
    m_vStartOffset = CKVector3{offset.x + m_vHangPosition.x, offset.y + m_vHangPosition.y, offset.z + m_vHangPosition.z};
    CKMatrix placed = *local;
    SetMatrixPos(&placed, &m_vStartOffset);
    movable->SetMatrix(&placed);
    if (Flag(kFlagFront)) {
      const CKVector3 up{0.0f, 1.0f, 0.0f};
      movable->Rotate(&up, 180.0f);
    }
  }
  // UpdateHanging moves the node from m_vStartOffset to m_vHangPosition while this flag is set,
  // and ignores the stick during that time.
  m_fBlendTime = 0.0f;
  SetFlag(kFlagBlending, true);
  m_fPressTimer = 0.0f;
  MarkHangArea(true);
  // The bar breaks shortly after a heavy hero grabs it, so neither the camera nor the winding
  // sound is started for him.
  if (m_pCamera != nullptr && !MaskHeavy(hero)) TakeCamera();
  if (m_u32WindingState == kWinding || m_u32WindingState == kUnwinding) StopSound(kSoundWinding);
  // Catching a bar in the middle of unwinding goes on from the progress that is left. A complete
  // bar skips all this: no hero switch, no gauge, no new winding.
  if (m_u32WindingState == kRest || m_u32WindingState == kUnwinding) {
    CKGrpHero* team = BarTeam();
    if (m_u8SwitchOnCatch && team) {
      const std::uint8_t candidate = team->FindNextCandidate(hero->GetTeamIndex());
      const std::int32_t next = ChooseNextHero(candidate);
      // Hands control to the next hero of the switch order while this one keeps hanging; with -1
      // control stays where it is.
      if (next >= 0) team->RequestHeroSwitch(hero->GetTeamIndex(), static_cast<std::uint8_t>(next), false, false, false);
    }
    if (!MaskHeavy(hero)) PlaySound(kSoundWinding, 1.0f);
    m_u32WindingState = kWinding;
    if (m_u8ShowGauge) ShowGauge();
  }
  m_u32HoldPhase = kHanging;
}

void CKHkBar::UpdateHanging(float dt) {
  CKZqGameManager* manager = BarManager();
  // In this flow state the hero, the input and the winding stand still, but Update still swings
  // the rope afterwards.
  if (manager && manager->IsInFlowState8()) return;
  CKHkHero* hero = m_pHero;
  if (hero == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  const bool barCameraShown = cameras && m_pCamera && static_cast<CKObject*>(cameras->m_pCurrentCamera) == m_pCamera;
  if (m_fCameraTimer > 0.0f && Flag(kFlagCameraHeld) && barCameraShown) {
    m_fCameraTimer -= dt;
    if (m_fCameraTimer <= 0.0f) {
      m_fCameraTimer = 0.0f;
      ReleaseCamera();
    }
  }
  CKGrpHero* team = BarTeam();
  if (team && team->GetCurrentHero() == hero) {
    if (Flag(kFlagCameraHeld) && !barCameraShown) {
      // Another camera has taken over, so the bar gives up its request. The branch below may ask
      // again when the hold time is 0.
      ReleaseCamera();
    } else if (!Flag(kFlagCameraHeld) && m_pCamera && m_fCameraHold == 0.0f && !MaskHeavy(hero)) {
      bool scenePlaying = false;
      if (CKSrvCinematic* cinematics = CKSrvCinematic::Get())
        for (const CKCinematicScene* scene : cinematics->GetScenes())
          scenePlaying = scenePlaying || (scene && scene->IsRunning());
      if (!scenePlaying) TakeCamera();
    }
  } else if (Flag(kFlagCameraHeld) && m_fCameraHold == 0.0f) {
    ReleaseCamera();
  }

  CSGLeaf* node = HeroNode();
  // True when the hero's node was drawn in the current frame. A request to let go is ignored while
  // he is out of view.
  const bool drawn = node && node->GetFrameStamp() == GetRenderFrameStamp();
  const bool leads = hero->IsLeader();
  if (leads) {
    ShowPressIcon(true);
    // The hero is not detached here: UpdateReleasing does that after he lands, which keeps the bar
    // his until then.
    if (drawn && hero->IsReleaseRequested()) {
      HeroNodeBack();
      hero->SetObjectDrivesAnimation(false);
      hero->SetObjectHoldsHero(false, nullptr, nullptr);
      RandomKick();
      Unwind();
      HideGauge();
      m_u32HoldPhase = kReleasing;
      PlaySound(kSoundWinding, 1.0f);
      SetCatchVolume(true);
      ShowPressIcon(false);
      return;
    }
    CSGMovable* orientation = Movable(0);
    const CKMatrix* local = orientation ? orientation->GetModellingMatrix() : nullptr;
    const CKVector3 axisA = local ? BarRow(local->at) : CKVector3{0.0f, 0.0f, 1.0f};
    const CKVector3 axisR = local ? BarRow(local->right) : CKVector3{1.0f, 0.0f, 0.0f};
    if (!Flag(kFlagBlending) && m_fControlGain > 0.0f) {
      const std::uint8_t m = hero->GetControlMagnitude();
      if (m > 0) {
        CKVector3 v = hero->GetControlDirection();
        // A magnitude of 100, a step of 0.02 and a gain of 0.05 make a push of 0.1, which is
        // shared between the two axes by the stick's direction.
        Vec3Scale(&v, static_cast<float>(m) * dt * m_fControlGain);
        const float a = BarDot(v, axisA), r = BarDot(v, axisR);
        CKVector3 u = v;
        NormalizeVector3(&u);
        // Only a stick that has turned far enough pumps again.
        if (BarDot(u, m_vLastControl) <= std::cos(kPumpAngle)) {
          m_afSpeeds[0] = std::clamp(m_afSpeeds[0] + a, -m_fSpeedLimit, m_fSpeedLimit);
          m_afSpeeds[1] = std::clamp(m_afSpeeds[1] + r, -m_fSpeedLimit, m_fSpeedLimit);
          m_vLastControl = u;
        }
      } else {
        // A centred stick forgets the last push. The dot product above is then 0, which passes for
        // a kPumpAngle of up to 90 degrees, so the same direction can push again.
        m_vLastControl = CKVector3{0.0f, 0.0f, 0.0f};
      }
    }
    CKInputBlock* block = m_apInputBlocks[hero->GetLeaderPlayerSlot() & 1u];
    // The block is started by the first leading hero who hangs here, not by Activate.
    if (block && !block->IsRegistered()) block->Start();
    if (block && block->HasSucceeded()) {
      m_fPulseTimer = m_fPulseDuration;
      // Here the timer holds the time since the last successful press. Two presses within the
      // window make the pull fast, until the window passes without another one.
      if (m_fPressTimer <= m_fFastWindow) {
        SetFlag(kFlagFast, true);
        SetSoundPitch(kSoundPull, 1.1f);
      }
      m_fPressTimer = 0.0f;
      // A press during a pull counts only in its last quarter. With a pull of 0.8 seconds, one at
      // 0.5 is dropped and one from 0.6 on queues the next pull.
      if (!Flag(kFlagPulling))
        StartPull();
      else if (m_fPullDuration - m_fPullTime <= m_fPullDuration * 0.25f)
        SetFlag(kFlagQueued, true);
      if (manager) manager->NotifyTwoArgs(0, hero->GetTeamIndex());
    } else {
      m_fPressTimer += dt;
      if (m_fPressTimer > m_fFastWindow && Flag(kFlagFast)) {
        SetFlag(kFlagFast, false);
        SetSoundPitch(kSoundPull, 1.0f);
      }
    }
  } else {
    // A hero who is not led by a player goes on winding but takes no input, so he shows no icons.
    HideInputIcon();
    ShowPressIcon(false);
  }

  if (Flag(kFlagBlending) && node && node->IsKindOf(CSGMovable::kTypeId)) {
    auto* movable = static_cast<CSGMovable*>(static_cast<CKObject*>(node));
    m_fBlendTime += dt;
    // The glide takes a tenth of a second: after 0.04 seconds t is 0.4 and the hero is 40 percent
    // of the way to the hang position.
    const float t = m_fBlendTime * 10.0f;
    CKMatrix placed = *movable->GetModellingMatrix();
    if (t >= 1.0f) {
      // Set exactly, so that the last step does not leave him slightly past the hang position.
      SetMatrixPos(&placed, &m_vHangPosition);
      movable->SetMatrix(&placed);
      if (MaskHeavy(hero)) {
        // For a heavy hero the blending flag stays set, so each frame ends here without any
        // winding until the delay has passed and the bar breaks.
        if (m_fBlendTime > kBreakDelay) {
          // The bar breaks under the heavy hero.
          HeroNodeBack();
          hero->SetSpeedByObject(0.0f);
          hero->SetTargetSpeedByObject(0.0f);
          hero->SetObjectDrivesAnimation(true);
          hero->SetObjectHoldsHero(false, nullptr, nullptr);
          RandomKick();
          HideGauge();
          PlaySound(kSoundWinding, 1.0f);
          Break();
          // Break has set the progress to 0, so this shows the bar unwound.
          PlayBarAnimation(kBarAnimWinding, m_fProgress);
          Speak(hero->GetTeamIndex(), kSpeechBroke);
        }
        return;
      }
      SetFlag(kFlagBlending, false);
    } else {
      const CKVector3 p{(1.0f - t) * m_vStartOffset.x + t * m_vHangPosition.x,
                        (1.0f - t) * m_vStartOffset.y + t * m_vHangPosition.y,
                        (1.0f - t) * m_vStartOffset.z + t * m_vHangPosition.z};
      SetMatrixPos(&placed, &p);
      movable->SetMatrix(&placed);
      if (MaskHeavy(hero)) return;
    }
  } else if (Flag(kFlagBlending) && MaskHeavy(hero)) {
    // The same delay for a heavy hero whose node cannot be moved: time still counts and the bar
    // still breaks.
    m_fBlendTime += dt;
    if (m_fBlendTime * 10.0f >= 1.0f && m_fBlendTime > kBreakDelay) Break();
    return;
  }

  // This call also advances the pull, so it has to be made exactly once in a frame.
  float s = GetPullSpeed(dt);
  if (m_fPulseTimer > 0.0f) {
    m_fPulseTimer -= dt;
    if (m_fPulseTimer <= 0.0f || m_fPulseDuration <= 0.0f || m_fCompleteLength == 0.0f) {
      m_fPulseOffset = 0.0f;
    } else {
      // q falls from 1 to 0, so the wave fades out. With 2 cycles and q = 0.25 the sine is 1, and
      // an amplitude of 2 on a complete length of 5 gives 0.1. The offset shifts the drawn rope
      // alone; the progress is not touched by it.
      const float q = m_fPulseTimer / m_fPulseDuration;
      m_fPulseOffset = q * std::sin(q * m_fPulseCycles * kBarPi) / m_fCompleteLength * m_fPulseAmplitude;
    }
  }
  if (Flag(kFlagFast)) s *= m_fFastSpeedFactor;

  GfxAnimation* hang = HeroAnimation(kAnimHang);
  GfxAnimation* catchAnimation = HeroAnimation(kAnimCatch);
  GfxAnimation* current = hero->GetPlayingAnimation();
  // The catch animation plays out first and is followed by the hang animation; pull animations
  // take the other branch.
  if (current != nullptr && current == catchAnimation) {
    if (hero->AnimationEndsWithin(dt)) {
      if (hang) hero->PlayObjectAnimation(hang, 1, 0.1f, 0.0f);
    } else {
      hero->AdvanceObjectAnimation(dt);
    }
  } else {
    if (!Flag(kFlagPulling)) KeepSwinging();
    float step = dt;
    if (current != nullptr && current != hang && m_fPullAnimTime > 0.0f) {
      // Stretches a pull animation to the wanted time: 1.2 seconds of animation in a pull time of
      // 0.6 runs at double speed.
      step = BarAnimDuration(current) / m_fPullAnimTime * dt;
      if (Flag(kFlagFast)) step *= m_fFastAnimFactor;
    }
    if (hero->AnimationEndsWithin(step) && current != hang && hang) hero->PlayObjectAnimation(hang, 1, 0.2f, 0.0f);
    hero->AdvanceObjectAnimation(step);
  }

  if (leads && drawn && manager) manager->ClaimHero(this, 0, hero->GetLeaderPlayerSlot());

  // With a winding time of 10, a winding length of 4 and s = 1 the progress grows by 0.4 a second
  // and is full after 10 seconds. Pulling and fast presses raise s and shorten that.
  if (m_u32WindingState == kWinding && !Flag(kFlagWindingBlocked)) {
    // A winding time of 0 completes at once.
    const float inc = m_fWindingTime > 0.0f ? s / m_fWindingTime * m_fWindingLength * dt : m_fWindingLength;
    if (m_fProgress + inc >= m_fWindingLength) {
      Complete();
      // Complete may have dropped the hero, and the rest of this step is meant for one who is
      // still hanging.
      if (m_u32HoldPhase != kHanging) return;
    } else {
      const float scale = m_fFastSpeedFactor * m_fPullSpeedFactor;
      // The pitch rises with the winding speed: it is 1.3 when s equals the product of the two
      // factors. A product of 0 would divide by zero, so the pitch stays at 1 then.
      SetSoundPitch(kSoundWinding, 1.0f + (scale != 0.0f ? s * 0.3f / scale : 0.0f));
      m_fProgress += inc;
    }
  }
  if (m_u32WindingState == kComplete) {
    CAnimatedNode* barNode = GetAnimatedNode();
    if (barNode && barNode->GetAnimation() && !barNode->IsAnimationEnding(dt)) {
      barNode->AdvanceAnimationTime(dt);
    } else if (Flag(kFlagPulling)) {
      if (barNode && barNode->GetAnimation()) barNode->SetAnimationTime(0.0f);
      PlaySound(kSoundComplete);
      SetFlag(kFlagPulling, false);
    }
  }
}

void CKHkBar::Complete() {
  CKHkHero* hero = m_pHero;
  // Listeners are called while the winding state is still kWinding; the state changes further
  // down.
  m_aEvents[kEventCompleted].Fire(this);
  if (hero) Speak(hero->GetTeamIndex(), kSpeechCompleted);
  PlayBarAnimation(kBarAnimComplete, 0.0f);
  PlaySound(kSoundComplete);
  StopSound(kSoundWinding);
  ShowPressIcon(false);
  m_u32WindingState = kComplete;
  m_fProgress = m_fWindingLength;
  PC_LOG(Info, kBarLog, "bar %u: complete", m_u32LogIndex);
  // A bar that stays complete either drops its hero or leaves him hanging, and asks for no hero
  // switch in both cases.
  if (m_u8StaysComplete) {
    if (m_u8DropOnComplete && hero) {
      HeroNodeBack();
      hero->SetObjectDrivesAnimation(false);
      hero->SetObjectHoldsHero(false, nullptr, nullptr);
      RandomKick();
      m_u32HoldPhase = kReleasing;
      SetCatchVolume(true);
    }
    return;
  }
  CKGrpHero* team = BarTeam();
  if (hero && hero->IsLeader() && team) {
    std::uint8_t candidate = 255;
    for (std::uint8_t k = 0; k < team->GetHeroCount(); ++k) {
      // Starts with the hero himself and wraps round: with 3 heroes and index 2 the order is 2, 0,
      // 1. If nobody can be selected the candidate stays 255, which ChooseNextHero ignores.
      const std::uint8_t index = static_cast<std::uint8_t>((hero->GetTeamIndex() + k) % team->GetHeroCount());
      if (team->IsHeroSelectable(index)) {
        candidate = index;
        break;
      }
    }
    const std::int32_t next = ChooseNextHero(candidate);
    // The chosen number only decides whether the manager is told. What it receives is the hanging
    // hero's own index and the delay.
    if (next >= 0 && m_fSwitchDelay > 0.0f)
      if (CKZqGameManager* manager = BarManager()) manager->NotifyTwoArgs2(hero->GetTeamIndex(), m_fSwitchDelay);
  }
}

void CKHkBar::StartPull() {
  SetFlag(kFlagPulling, true);
  m_fPullTime = 0.0f;
  GfxAnimation* animation = nullptr;
  // The two pull animations alternate. The flag is changed before the kick is worked out, so the
  // sign below belongs to the arm now pulling.
  if (Flag(kFlagSecondArm)) {
    SetFlag(kFlagSecondArm, false);
    animation = HeroAnimation(kAnimPull1);
  } else {
    SetFlag(kFlagSecondArm, true);
    animation = HeroAnimation(kAnimPull0);
  }
  if (animation && m_pHero) m_pHero->PlayObjectAnimation(animation, 1, 0.1f, 0.0f);
  const float s = Flag(kFlagFront) ? 1.0f : -1.0f;
  // For a hero from the front the first pull adds +kick and -kick, the second +kick and +kick: the
  // sideways push changes side with the arm.
  const float s2 = Flag(kFlagSecondArm) ? -s : s;
  m_afSpeeds[0] += s * m_fPullKick;
  m_afSpeeds[1] += s2 * m_fPullKick;
  if (m_u32WindingState != kComplete) PlaySound(kSoundPull, Flag(kFlagFast) ? 1.1f : 1.0f);
}

float CKHkBar::GetPullSpeed(float dt) {
  // Without a pull the bar winds at plain speed, so a hero who just hangs there still completes
  // it.
  if (!Flag(kFlagPulling)) return 1.0f;
  m_fPullTime += dt;
  // A pull duration of 0 ends here, before the division below.
  if (m_fPullTime >= m_fPullDuration) {
    if (Flag(kFlagQueued)) {
      SetFlag(kFlagQueued, false);
      StartPull();
      // The queued pull has just begun, so this frame adds no progress; the curve takes over on
      // the next one.
      return 0.0f;
    }
    SetFlag(kFlagPulling, false);
    SetSoundPitch(kSoundPull, 1.0f);
    return 1.0f;
  }
  const float u = m_fPullTime / m_fPullDuration;
  if (m_PullCurve.size() <= 1) return 1.0f;
  // Finds the first key at or beyond u and interpolates from the key before it. With keys (0, 1),
  // (0.5, 3), (1, 1) and u = 0.25, c is 0.5 and the curve value is 2, which is then scaled by the
  // input gain and the pull factor.
  for (std::size_t i = 1; i < m_PullCurve.size(); ++i) {
    if (m_PullCurve[i].m_fX < u) continue;
    const CurveKey& a = m_PullCurve[i - 1];
    const CurveKey& b = m_PullCurve[i];
    const float span = b.m_fX - a.m_fX;
    // Equal keys take the later value.
    const float c = span != 0.0f ? (u - a.m_fX) / span : 1.0f;
    return ((1.0f - c) * a.m_fY + c * b.m_fY) * m_fInputGain * m_fPullSpeedFactor;
  }
  // A curve that ends before u gives plain speed, without gain or factor.
  return 1.0f;
}

void CKHkBar::KeepSwinging() {
  for (int axis = 0; axis < 2; ++axis) {
    // Only an axis that is both slow and close to upright is pushed; one that is slow at the end
    // of its swing is left to come back by itself.
    if (std::fabs(m_afSpeeds[axis]) < 0.22f && std::fabs(m_afAngles[axis]) < 0.05f) {
      const float spread = axis == 0 ? 0.2f : 0.1f;
      const float g = m_afSpeeds[axis] < 0.0f ? -1.0f : 1.0f;
      // The push keeps the current direction, with 0 counted as positive. It lies between 1 and
      // 1.2 times the idle kick on the first axis and between 1 and 1.1 times on the second.
      m_afSpeeds[axis] = (1.0f + static_cast<float>(RandomInt()) / 32767.0f * spread) * m_fIdleKick * g;
    }
  }
}

void CKHkBar::UpdateReleasing(float dt) {
  UpdateFree(dt, true);
  CKHkHero* hero = m_pHero;
  if (hero == nullptr) {
    m_u32HoldPhase = kFree;
    SetCatchVolume(true);
    return;
  }
  // Still set when the bar broke under a heavy hero; the other ways of letting go have cleared it.
  // His animation has to end before he is detached.
  if (hero->IsObjectDrivingAnimation()) {
    if (hero->AnimationEndsWithin(dt)) {
      hero->SetObjectDrivesAnimation(false);
    } else {
      hero->AdvanceObjectAnimation(dt);
      return;
    }
  }
  // Waits for the hero to land and for the catch volume to be empty. Freed earlier, the bar could
  // catch the same hero again on his way down.
  if (hero->IsAirborne() || (m_pCatchVolume && m_pCatchVolume->m_pCollisionLink)) return;
  if (HeroAttached()) {
    hero->SetObjectSteersHero(false);
    hero->DetachFromObject();
    MarkHangArea(false);
    if (Flag(kFlagCameraHeld)) {
      // Without a delay the camera goes at once. Otherwise UpdateFree counts this time down once
      // the bar is free.
      if (m_fCameraReleaseDelay == 0.0f)
        ReleaseCamera();
      else
        m_fCameraTimer = m_fCameraReleaseDelay;
    }
  }
  // UpdateBroken calls this too, and a broken bar has to stay broken, so neither the phase nor the
  // release event applies to it.
  if (m_u32HoldPhase != kBroken) {
    m_u32HoldPhase = kFree;
    m_aEvents[kEventReleased].Fire(this);
    m_fPressTimer = kRecatchDelay;
  }
  SetCatchVolume(true);
}

void CKHkBar::UpdateBroken(float dt) {
  // Finishes the fall of a hero who is still attached to the broken bar.
  if (HeroAttached()) UpdateReleasing(dt);
  CKGrpHero* team = BarTeam();
  CKZqGameManager* manager = BarManager();
  CKInputIconNodeFx* icon = m_pInputIcon && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId)
                                ? static_cast<CKInputIconNodeFx*>(m_pInputIcon)
                                : nullptr;
  std::int32_t k = icon ? icon->m_i32PlayerOverride : -1;
  std::int32_t found = -1;
  bool near = false;
  const CSGMovable* broken = m_pBrokenNode && m_pBrokenNode->IsKindOf(CSGMovable::kTypeId)
                                 ? static_cast<const CSGMovable*>(m_pBrokenNode)
                                 : nullptr;
  // The broken form lies where the hook node stands; a bar without one is repaired at the hook node, never at
  // the rope's end, which keeps swinging from the break's random kick.
  const CSGMovable* hookNode =
      m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<const CSGMovable*>(m_pNode) : nullptr;
  const CKVector3 brokenAt = broken     ? BarRow(broken->GetWorldMatrix()->pos)
                             : hookNode ? BarRow(hookNode->GetWorldMatrix()->pos)
                                        : m_vBarPosition;
  for (std::uint8_t i = 0; team && i < team->GetLeaderCount(); ++i) {
    CKHkHero* leader = team->GetLeaders()[i];
    // A leader attached to any object, this bar included, cannot repair.
    if (leader == nullptr || leader->GetAttachedObject() != nullptr || !HeroFits(leader)) continue;
    const CKVector3* position = leader->GetPosition();
    if (position && BarDistanceSq(*position, brokenAt) <= m_fRepairRadius * m_fRepairRadius) {
      near = true;
      found = i;
      CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
      // The first text variable shows what is still owed and the second the full price. Each is
      // written only when its value has changed.
      const std::uint32_t* variables = manager && manager->GetTextVariableCount() > 1 ? manager->GetTextVariables() : nullptr;
      if (loc && variables) {
        const auto first = static_cast<std::int32_t>(variables[0]), second = static_cast<std::int32_t>(variables[1]);
        if (loc->GetVariable(second) != m_u32RepairCost) loc->SetVariable(second, m_u32RepairCost);
        if (loc->GetVariable(first) != m_u32Remaining) loc->SetVariable(first, m_u32Remaining);
      }
      // The claim names the player slot of the hero.
      if (manager) manager->ClaimHero(this, 0, leader->GetLeaderPlayerSlot());
      Speak(leader->GetTeamIndex(), kSpeechNearBroken);
    } else if (i == k) {
      k = -1;
    }
  }
  if (near) {
    if (m_pCounter && m_pCounter->GetNode() == nullptr) m_pCounter->AcquireNode();
    // The repair lasts as long as the action is held: a value of 0 for the player of m_pHero ends
    // it.
    if (m_pHero && m_pHero->IsLeader() && manager &&
        manager->GetActionValue(kBarRepairAction, m_pHero->GetLeaderPlayerSlot()) == 0.0f)
      SetFlag(kFlagRepairing, false);
    ShowInputIcon(m_apIconData[1] && m_apIconData[1]->IsKindOf(CKFxData::kTypeId) ? static_cast<CKFxData*>(m_apIconData[1])
                                                                                   : nullptr);
    if (m_pInputIcon && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId))
      static_cast<CKInputIconNodeFx*>(m_pInputIcon)->m_i32PlayerOverride = k != -1 ? k : found;
  } else {
    if (m_pCounter) m_pCounter->ReleaseNode();
    SetFlag(kFlagRepairing, false);
    HideInputIcon();
  }
  // While nobody pays, the timer is kept at the full interval, so the first unit is taken on the
  // first frame of a repair and not one interval later.
  if (!Flag(kFlagRepairing) && m_u32Remaining > 0) {
    m_fRepairTimer = m_fPaymentInterval;
    UpdateRepairCounter();
    return;
  }
  m_fRepairTimer += dt;
  if (m_fRepairTimer < m_fPaymentInterval) {
    UpdateRepairCounter();
    return;
  }
  // One unit is paid for each interval: with an interval of 0.1 a price of 30 takes about 3
  // seconds. What has been paid stays paid if the hero walks away.
  if (m_u32Remaining > 0) {
    m_fRepairTimer = 0.0f;
    const CKMatrix* world = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)
                                ? static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()
                                : nullptr;
    const CKVector3 at = world ? BarRow(world->pos) : m_vBarPosition;
    if (manager && manager->SpendMoney(1, 0, &at, 1)) {
      --m_u32Remaining;
      PlaySound(kSoundPaid);
    } else {
      // Without money the repair stops, and a new use message is needed to go on.
      PlaySound(kSoundRefused);
      SetFlag(kFlagRepairing, false);
    }
    UpdateRepairCounter();
    return;
  }
  // Reached once nothing is owed. The timer started from 0 at the last payment and runs on to the
  // final delay, even if the hero has let go of the action or left.
  if (m_fRepairTimer >= m_fFinalRepairDelay) {
    PlaySound(kSoundRepaired);
    if (m_pRepairEffect && m_pRepairEffect->IsKindOf(CSGMovable::kTypeId) && broken) {
      // The effect is moved along the broken form's own up axis: a height of 2 over an upright bar
      // raises it by 2.
      CKMatrix placed = *broken->GetModellingMatrix();
      placed.pos.x += m_fEffectHeight * placed.up.x;
      placed.pos.y += m_fEffectHeight * placed.up.y;
      placed.pos.z += m_fEffectHeight * placed.up.z;
      static_cast<CSGMovable*>(m_pRepairEffect)->SetMatrix(&placed);
    }
    if (m_pRepairEffect && m_pRepairEffect->IsKindOf(CParticlesNodeFx::kTypeId)) {
      auto* particles = static_cast<CParticlesNodeFx*>(m_pRepairEffect);
      particles->SetFlags(particles->GetFlags() | (1u << 9));
      particles->SetEmitting(true);
    }
    if (m_pCounter) m_pCounter->ReleaseNode();
    SetBroken(false);
    // Fired after SetBroken, so listeners find the bar intact and ready to be caught.
    m_aEvents[kEventRepaired].Fire(this);
    PC_LOG(Info, kBarLog, "bar %u: repaired", m_u32LogIndex);
  }
  UpdateRepairCounter();
}

void CKHkBar::UpdateRepairCounter() {
  if (m_pCounter == nullptr) return;
  const CKMatrix* local = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)
                              ? static_cast<CSGMovable*>(m_pNode)->GetModellingMatrix()
                              : nullptr;
  if (local) {
    // Forward follows the hook node's at axis, while the height is added straight along y, so a
    // tilted node does not lower the counter.
    m_pCounter->m_vPosition = CKVector3{local->pos.x + m_fCounterForward * local->at.x,
                                        local->pos.y + m_fCounterForward * local->at.y + m_fCounterHeight,
                                        local->pos.z + m_fCounterForward * local->at.z};
  }
  m_pCounter->SetValue(static_cast<float>(m_u32Remaining));
}

void CKHkBar::Break() {
  // The hero goes first, while he is still attached; SetBroken(true) further down does not detach
  // anyone.
  if (HeroAttached()) {
    HeroNodeBack();
    m_pHero->DetachFromObject();
    ReleaseCamera();
    HideGauge();
  }
  const CKMatrix* world = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)
                              ? static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()
                              : nullptr;
  CKNodeFx* node = BarTakeNode(m_pExplosion, this);
  if (node && node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    CKVector3 at = world ? BarRow(world->pos) : m_vBarPosition;
    if (const CSGMovable* broken = m_pBrokenNode && m_pBrokenNode->IsKindOf(CSGMovable::kTypeId)
                                       ? static_cast<const CSGMovable*>(m_pBrokenNode)
                                       : nullptr) {
      const CKMatrix* b = broken->GetWorldMatrix();
      at = CKVector3{at.x + m_fEffectHeight * b->up.x, at.y + m_fEffectHeight * b->up.y, at.z + m_fEffectHeight * b->up.z};
    }
    explosion->SetPosition(at, this);
    explosion->Detonate(this, 0, nullptr);
    // The bar keeps no pointer to the explosion, so it gives up its hold as soon as the blast is
    // set off.
    explosion->Release(this);
  } else if (node) {
    node->StopAndRelease(this);
  }
  PlaySound(kSoundBreak);
  // The full price is owed again. With a price of 0 the bar repairs itself in UpdateBroken once
  // the final delay has passed.
  m_u32Remaining = m_u32RepairCost;
  // Has to be asked before the state goes to kRest two steps below; listeners were told of a
  // completion that no longer holds.
  if (m_u32WindingState == kComplete) m_aEvents[kEventNoLongerComplete].Fire(this);
  HideInputIcon();
  ShowPressIcon(false);
  m_u32WindingState = kRest;
  m_fProgress = 0.0f;
  // Comes last because it fires kEventBroken: by then the debt, the state and the icons already
  // describe a broken bar.
  SetBroken(true);
  PC_LOG(Info, kBarLog, "bar %u: broken", m_u32LogIndex);
}

// ---- rope and swing ----------------------------------------------------------------------------------------------

void CKHkBar::UpdateRopeAndSwing(float dt) {
  CKVector3 anchor{0.0f, 0.0f, 0.0f};
  if (m_pAnchor) m_pAnchor->GetWorldPosition(&anchor);
  float length = m_fRestLength;
  if (m_u32WindingState == kComplete) {
    length = m_fCompleteLength;
  } else if (m_u32WindingState == kWinding || m_u32WindingState == kUnwinding) {
    CAnimatedNode* node = GetAnimatedNode();
    GfxAnimation* winding = BarAnimation(kBarAnimWinding);
    float c = m_fWindingLength;
    // The animation is moved only when the winding animation is the one applied to the node. If
    // another one is on it, c stays at the full length and the rope is drawn as if complete.
    if (node && winding && node->GetAppliedAnimation() == winding) {
      c = std::clamp(m_fPulseOffset + m_fProgress, 0.0f, m_fWindingLength);
      node->SetAnimationTime(c);
    } else if (node == nullptr || winding == nullptr) {
      // Without a winding animation the progress alone drives the rope.
      c = std::clamp(m_fPulseOffset + m_fProgress, 0.0f, m_fWindingLength);
    }
    // With a rest length of 2, a complete length of 5, a winding length of 4 and c = 1 the rope is
    // 2.75 long.
    length = m_fRestLength + (m_fCompleteLength - m_fRestLength) * c / m_fWindingLength;
    // The gauge shows the time left at plain speed: with a winding time of 10, a winding length of
    // 4 and a progress of 1 it reads 7.5.
    if (m_u32WindingState == kWinding && m_u8ShowGauge && m_pHero) {
      ShowGauge();
      if (CKZqGameManager* manager = BarManager())
        manager->HudGaugeValue(0, m_pHero->GetTeamIndex(),
                               m_fWindingTime - m_fWindingTime / m_fWindingLength * m_fProgress);
    }
  }
  m_fRopeLength = length;

  // Tiny values are set to 0 so that the damped swing comes to rest instead of shrinking for ever.
  for (float* value : {&m_afSpeeds[0], &m_afSpeeds[1], &m_afAngles[0], &m_afAngles[1]})
    if (std::fabs(*value) < kSnap) *value = 0.0f;
  const bool held = m_u32HoldPhase == kCatching || m_u32HoldPhase == kHanging;
  const float damping = held ? m_fDampingHanging : m_fDampingFree;
  const float limit = m_fMaxAngle * kBarDegToRad;
  for (int i = 0; i < 2; ++i) {
    // A damped spring on each axis. The speed is updated first and the angle uses the new speed,
    // which keeps the swing from growing by itself. With angle 0.1, stiffness 10, speed 0 and a
    // step of 0.02: acceleration -1, speed -0.02, angle 0.0996.
    m_afAccels[i] = -m_afAngles[i] * m_fStiffness - m_afSpeeds[i] * damping;
    m_afSpeeds[i] += dt * m_afAccels[i];
    m_afAngles[i] = std::clamp(m_afAngles[i] + dt * m_afSpeeds[i], -limit, limit);
  }

  CSGMovable* orientation = Movable(0);
  const CKMatrix* local = orientation ? orientation->GetModellingMatrix() : nullptr;
  const CKVector3 axisA = local ? BarRow(local->at) : CKVector3{0.0f, 0.0f, 1.0f};
  const CKVector3 axisR = local ? BarRow(local->right) : CKVector3{1.0f, 0.0f, 0.0f};
  const float s1 = std::sin(m_afAngles[0]) * length, s2 = std::sin(m_afAngles[1]) * length;
  // The bar stays at rope length from the anchor: with a length of 5 and a side offset of 3 it
  // hangs 4 below. Two large angles together can make this negative, and the bar is then put at
  // the anchor's height.
  const float h2 = length * length - s1 * s1 - s2 * s2;
  const float h = h2 > 0.0f ? std::sqrt(h2) : 0.0f;
  m_vBarPosition = CKVector3{anchor.x + s1 * axisA.x + s2 * axisR.x, anchor.y - h, anchor.z + s1 * axisA.z + s2 * axisR.z};

  if (CSGMovable* rope = Movable(1)) {
    CKMatrix matrix;
    MatrixSetIdentity(&matrix);
    CKVector3 up = BarSub(m_vBarPosition, anchor);
    NormalizeVector3(&up);
    CKVector3 hint{0.0f, 0.0f, 1.0f};
    // The helper direction must not run along the rope, or no orientation could be built from the
    // two. Past 0.9 along z the x axis is used instead.
    if (std::fabs(up.z) > 0.9f) hint = CKVector3{1.0f, 0.0f, 0.0f};
    // A rope of length 0 has no direction, so the matrix keeps its plain orientation.
    if (BarDot(up, up) > 0.0f) matrix.SetOrientationUpAt(&up, &hint);
    SetMatrixPos(&matrix, &anchor);
    // Only the y axis is stretched, so the rope grows longer without growing thicker.
    MatrixScaleAxes(&matrix, 1.0f, length, 1.0f);
    rope->SetMatrix(&matrix);
    if (rope->IsKindOf(CNode::kTypeId)) {
      for (CGeometry* geometry = static_cast<CNode*>(rope)->GetRenderables(); geometry;
           geometry = geometry->GetNextInNode()) {
        CMaterial* material = geometry->GetMaterial();
        GfxMatrix* uv = material ? material->GetUVTransformMatrix() : nullptr;
        // The texture is scaled by the same length, so its pattern repeats along the rope instead
        // of being stretched with it.
        if (uv) uv->up = GfxV3d{0.0f, length, 0.0f};
      }
    }
  }

  CKMatrix bar;
  MatrixSetIdentity(&bar);
  const CKVector3 vertical{0.0f, 1.0f, 0.0f};
  bar.SetOrientationAtRight(&axisA, &vertical);
  // The swing's accelerations feed three small turns: entry 2 about the at axis, 1 about the right
  // axis and 0 about the up axis. UpdateFree gives entry 0 its starting value at the catch.
  m_afSpins[2] -= m_afAccels[1] * dt * 0.07f;
  m_afSpins[1] += m_afAccels[0] * dt * 0.12f;
  m_afSpins[0] += m_afAccels[1] * dt * 0.14f;
  for (float& spin : m_afSpins) spin = std::clamp(spin, -kSpinLimit, kSpinLimit);
  // Each axis is read again after the turn before it, so the three turns build on one another and
  // their order matters.
  const CKVector3 atAxis = BarRow(bar.at);
  bar.RotateKeepPosition(&atAxis, m_afSpins[2] * kBarRadToDeg);
  const CKVector3 rightAxis = BarRow(bar.right);
  bar.RotateKeepPosition(&rightAxis, m_afSpins[1] * kBarRadToDeg);
  const CKVector3 upAxis = BarRow(bar.up);
  bar.RotateKeepPosition(&upAxis, m_afSpins[0] * kBarRadToDeg);
  SetMatrixPos(&bar, &m_vBarPosition);
  if (CSGMovable* barNode = Movable(2)) barNode->SetMatrix(&bar);

  const float d = dt * kSpinDecay;
  // The turns fade by a fixed amount per second and stop at 0: with d = 0.02 a turn of 0.05
  // becomes 0.03, and one of 0.01 becomes 0 instead of changing sign.
  for (float& spin : m_afSpins) {
    if (spin > d)
      spin -= d;
    else if (spin < -d)
      spin += d;
    else
      spin = 0.0f;
  }
}
