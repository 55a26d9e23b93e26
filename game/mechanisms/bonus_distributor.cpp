/*
 * Runs the vending mechanism from Update, with the sign of m_fTimer as its state. While idle,
 * TryDispense looks for a hero in the zone and either starts a cool-down or takes an item and
 * starts its movement; Update then slides that item along until Drop hides it and queues the
 * bonuses. The shake and the hero prompt are handled in the same Update whatever the timer says.
 * The shake needs the matrices created in AfterLoad and the rest pose taken in Activate. The item
 * on the move is identified by m_u8Remaining, which has to stay unchanged until Drop.
 */
#include "game/mechanisms/bonus_distributor.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/enemies/quake_cpnt.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/srv_bonus.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kDistributorLog = "meca";
// Numbers the distributors in order of construction, for the log lines; it does not go down when
// one is destroyed.
std::uint32_t g_u32DistributorCount = 0;

// Looked up anew on each call and null when there is no manager of the right type, so callers have
// to test it.
CKZqGameManager* DistributorManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKGrpHero* DistributorTeam() {
  CKZqGameManager* manager = DistributorManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CSGBranch* DistributorSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

CKVector3 DistributorRow(const GfxV3d& row) { return CKVector3{row.x, row.y, row.z}; }

// The timers count down, so u falls from 1 to 0 and the result travels from a to b.
CKVector3 DistributorLerp(const CKVector3& a, const CKVector3& b, float u) {
  // u x a + (1 - u) x b
  return CKVector3{u * a.x + (1.0f - u) * b.x, u * a.y + (1.0f - u) * b.y, u * a.z + (1.0f - u) * b.z};
}

// Moves a node under another branch, taking it off its former parent first so that it does not sit
// in two child lists. A null parent leaves the node where it is.
void DistributorParent(CKObject* object, CSGBranch* parent) {
  if (object == nullptr || parent == nullptr || !object->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* leaf = static_cast<CSGLeaf*>(object);
  // The second test keeps a branch from becoming its own child.
  if (leaf->GetParent() == parent || static_cast<CKObject*>(parent) == object) return;
  if (CSGBranch* former = leaf->GetParent()) former->RemoveChild(leaf);
  parent->AddChild(leaf);
}

void DistributorEmit(CKObject* effect, bool on) {
  if (effect && effect->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(effect)->SetEmitting(on);
}

}  // namespace

CKHkBonusDistributor::CKHkBonusDistributor() : m_u32LogIndex(g_u32DistributorCount++) {}

CKHkBonusDistributor::~CKHkBonusDistributor() {
  if (m_pLook) CKMatrix::Destroy(m_pLook);
  if (m_pRest) CKMatrix::Destroy(m_pRest);
}

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkBonusDistributor::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // In the other modes nothing beyond the hook's part is read, and that counts as success.
  if (mode != kModeLevel) return 1;
  // Empties the list and the count together so that they still agree after a failed load; the
  // other fields keep what was read so far.
  const auto fail = [&](const char* what) {
    PC_LOG(Error, kDistributorLog, "distributor %u: %s at %d", m_u32LogIndex, what, stream->Tell());
    m_Items.clear();
    m_u8ItemCount = 0;
    return 0;
  };
  if (!stream->ReadValue(&m_u8ItemCount)) return fail("record ends early");
  // A reference takes at least 4 bytes, so 10 items need 40. Testing this first keeps a bad count
  // from sizing the list.
  if (4ll * m_u8ItemCount > stream->GetRemaining()) return fail("item count beyond the record");
  m_Items.assign(m_u8ItemCount, nullptr);
  bool ok = true;
  for (CKObject*& item : m_Items) ok = ok && stream->ReadObjectRef(&item) >= 4;
  // The && chain reads from left to right, so its order is the record format. It differs from the
  // member order: the zone comes after the display and the prompt data.
  ok = ok && stream->ReadObjectRef(&m_pSpare1) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       stream->ReadObjectRef(&m_pEffectNode) >= 4 && stream->ReadObjectRef(&m_pBonusData) >= 4 &&
       stream->ReadObjectRef(&m_pSpeech) >= 4 && stream->ReadObjectRef(&m_pSpare2) >= 4 &&
       stream->ReadObjectRef(&m_pShake) >= 4 && stream->ReadObjectRef(&m_pDisplay) >= 4 &&
       stream->ReadObjectRef(&m_pPromptData) >= 4 && stream->ReadObjectRef(&m_pZone) >= 4 &&
       stream->ReadValue(&m_u8Price) && stream->ReadValue(&m_vOrigin.x) && stream->ReadValue(&m_vOrigin.y) &&
       stream->ReadValue(&m_vOrigin.z) && stream->ReadValue(&m_fColumnSpacing) && stream->ReadValue(&m_fRowSpacing) &&
       stream->ReadValue(&m_fFrontOffset) && stream->ReadValue(&m_fExitHeight) && stream->ReadValue(&m_fDropStart) &&
       stream->ReadValue(&m_fDropTarget) && stream->ReadValue(&m_fRowTime) && stream->ReadValue(&m_fMoveTime) &&
       stream->ReadValue(&m_u8Columns);
  if (!ok) return fail("record ends early");
  return 1;
}

std::int32_t CKHkBonusDistributor::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKLifeObject::AfterLoad(mode);
  if (mode == kModeLevel) {
    // Matrices left from an earlier load are reused and only reset to identity.
    if (m_pLook == nullptr) m_pLook = CKMatrix::Create();
    if (m_pRest == nullptr) m_pRest = CKMatrix::Create();
    for (CKMatrix* m : {m_pLook, m_pRest})
      if (m) MatrixSetIdentity(m);
  }
  return result;
}

void CKHkBonusDistributor::Clear() {
  CKHkMeca::Clear();
  if (m_pLook) CKMatrix::Destroy(m_pLook);
  if (m_pRest) CKMatrix::Destroy(m_pRest);
  // Cleared so that the destructor does not destroy them a second time.
  m_pLook = m_pRest = nullptr;
  m_Items.clear();
  m_u8ItemCount = 0;
}

std::int32_t CKHkBonusDistributor::HandleMessage(std::uint16_t messageId, void* payload) {
  // Returns 1 for a message it does not handle and 0 for the display query, even when nothing
  // could be written. The payload must point to a writable u32.
  if (messageId != kMsgDisplayQuery) return 1;
  if (payload == nullptr || m_pDisplay == nullptr || !m_pDisplay->IsKindOf(CKTeamValueObject::kTypeId)) return 0;
  const auto* display = static_cast<const CKTeamValueObject*>(m_pDisplay);
  *static_cast<std::uint32_t*>(payload) = display->m_pValues ? display->m_pValues[0] : display->m_u32Value;
  return 0;
}

// ---- layout ------------------------------------------------------------------------------------------------------

std::uint32_t CKHkBonusDistributor::RowOf(std::uint32_t i) const { return i / std::max<std::uint32_t>(m_u8Columns, 1); }

// With 3 columns, item 7 sits in column 1 of row 2. Items fill a row before the next one starts.
CKVector3 CKHkBonusDistributor::SlotPosition(std::uint32_t i) const {
  const std::uint32_t column = i % std::max<std::uint32_t>(m_u8Columns, 1);
  return CKVector3{m_vOrigin.x + static_cast<float>(column) * m_fColumnSpacing,
                   m_vOrigin.y + static_cast<float>(RowOf(i)) * m_fRowSpacing, m_vOrigin.z};
}

CKVector3 CKHkBonusDistributor::FrontPosition(std::uint32_t i) const {
  CKVector3 p = SlotPosition(i);
  p.z += m_fFrontOffset;
  return p;
}

CKVector3 CKHkBonusDistributor::ExitPosition(std::uint32_t i) const {
  CKVector3 p = FrontPosition(i);
  // The height is replaced, not added to, so items from all rows leave at the same local y.
  p.y = m_fExitHeight;
  return p;
}

CSGMovable* CKHkBonusDistributor::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

void CKHkBonusDistributor::PlaceItem(std::uint32_t i, const CKVector3& position) {
  CKObject* item = i < m_Items.size() ? m_Items[i] : nullptr;
  if (item == nullptr || !item->IsKindOf(CSGMovable::kTypeId)) return;
  auto* node = static_cast<CSGMovable*>(item);
  // Works on a copy and changes the position alone, so the item keeps its orientation.
  CKMatrix m = *node->GetModellingMatrix();
  SetMatrixPos(&m, &position);
  node->SetMatrix(&m);
}

// Hiding is done by freezing the node; an index past the list or a node of another type is
// ignored.
void CKHkBonusDistributor::ShowItem(std::uint32_t i, bool shown) {
  CKObject* item = i < m_Items.size() ? m_Items[i] : nullptr;
  if (item && item->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(item)->SetFrozen(!shown);
}

// Stock is sold from the end, so what is left is the range 0..remaining - 1. With 6 items and 4
// remaining, 0 to 3 go to their slots and 4 and 5 are hidden.
void CKHkBonusDistributor::LayOut() {
  for (std::uint32_t i = 0; i < m_Items.size(); ++i) {
    const bool shown = i < m_u8Remaining;
    ShowItem(i, shown);
    if (shown) PlaceItem(i, SlotPosition(i));
  }
}

void CKHkBonusDistributor::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

void CKHkBonusDistributor::Speak(std::uint32_t line) {
  if (m_pSpeech && m_pSpeech->IsKindOf(CKSekensLauncherCpnt::kTypeId)) m_pSpeech->Launch(line);
}

// ---- life --------------------------------------------------------------------------------------------------------

void CKHkBonusDistributor::OnRestart() {
  // The size fits in a byte because Load reads the item count as a u8.
  m_u8Remaining = static_cast<std::uint8_t>(m_Items.size());
  m_fTimer = 0.0f;
  // While the owner is off the layout is put off; Activate does it later.
  if ((m_u32Flags & kLifeOwnerOff) == 0) LayOut();
}

void CKHkBonusDistributor::OnStart() {
  OnRestart();
  // Whatever was held belongs to the last level run: forgotten, not given back.
  m_pPrompt = nullptr;
}

void CKHkBonusDistributor::Activate() {
  CKHkMeca::Activate();
  LayOut();
  CSGMovable* node = Node();
  // As a child of the distributor's node, the zone volume follows the node's transform.
  if (node && node->IsKindOf(CSGBranch::kTypeId)) DistributorParent(m_pZone, static_cast<CSGBranch*>(node));
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && m_pZone) collision->ActivateVolume(m_pZone);
  DistributorEmit(m_pEffectNode, false);
  // This is the pose the shake is applied to, so it has to be in place before Update evaluates
  // one.
  if (node && m_pRest) *m_pRest = *node->GetModellingMatrix();
}

// Undoes Activate: the zone goes back under the scene root and is taken out of collision. The
// effect node is also moved off any item that was carrying it, and the prompt effect is given
// back.
void CKHkBonusDistributor::Deactivate() {
  CKHkMeca::Deactivate();
  DistributorParent(m_pZone, DistributorSceneRoot());
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && m_pZone) collision->DeactivateVolume(m_pZone);
  CSGMovable* node = Node();
  CSGBranch* parent = node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(static_cast<CKObject*>(node))->GetParent()
                                                                : nullptr;
  if (parent) DistributorParent(m_pEffectNode, parent);
  SetPromptEffect(false);
}

// ---- the frame ---------------------------------------------------------------------------------------------------

void CKHkBonusDistributor::TryDispense() {
  // Walks the zone's contact list and takes the first hero found, so one call makes at most one
  // attempt. Without a hero the timer stays at 0 and the next idle update looks again.
  if (m_pZone == nullptr) return;
  CKHkHero* hero = nullptr;
  CKVector3 contact{0.0f, 0.0f, 0.0f};
  for (CKContactReport* report = m_pZone->m_pCollisionLink; report; report = report->m_pNext) {
    // The zone can be either side of a report, so the other volume is whichever one is not the
    // zone.
    CKBoundingVolume* other = report->GetFirstVolume() == m_pZone ? report->GetSecondVolume() : report->GetFirstVolume();
    if (other == nullptr || !report->HasContactFlags(0x2)) continue;
    CKBase* owner = other->m_pOwner;
    if (owner == nullptr || !owner->IsKindOf(CKHkHero::kTypeId)) continue;
    hero = static_cast<CKHkHero*>(owner);
    if (const CKVector3* point = report->GetContactPoint()) contact = *point;
    break;
  }
  if (hero == nullptr) return;
  CSGMovable* node = Node();
  const CKMatrix* world = node ? node->GetWorldMatrix() : nullptr;
  const CKVector3 position = world ? DistributorRow(world->pos) : CKVector3{0.0f, 0.0f, 0.0f};
  const std::uint32_t team = hero->GetTeamIndex() % 2u;
  CKZqGameManager* manager = DistributorManager();
  // Tested before the price, so an empty stock never takes money.
  if (m_u8Remaining == 0) {
    PlaySound(kSoundEmpty);
    Speak(4);
    // A hero who stays in the zone would otherwise set this off again on the next update.
    m_fTimer = -kCooldown;
  } else if (m_u8Price != 0 && (manager == nullptr || !manager->SpendMoney(m_u8Price, 0, &position, 1))) {
    // Reached when the money is refused, and also when there is a price but no game manager to
    // charge. A price of 0 skips the manager altogether.
    PlaySound(kSoundRefused);
    Speak(team + 2);
    m_fTimer = -kCooldown;
  } else {
    // Decremented first, so the new value is the index of the item sold: with 5 left, item 4 goes.
    --m_u8Remaining;
    const std::uint32_t k = m_u8Remaining;
    // Both phases share one countdown. Item 4 with 3 columns is in row 1; a row time of 0.5 and a
    // move time of 1 give 2 x 0.5 + 1 = 2 seconds.
    m_fTimer = static_cast<float>(RowOf(k) + 1) * m_fRowTime + m_fMoveTime;
    CKObject* item = k < m_Items.size() ? m_Items[k] : nullptr;
    // The effect node rides on the item while it moves; Drop moves it back.
    if (item && item->IsKindOf(CSGBranch::kTypeId)) DistributorParent(m_pEffectNode, static_cast<CSGBranch*>(item));
    DistributorEmit(m_pEffectNode, true);
    PlaySound(kSoundDispense);
    Speak(team);
    PC_LOG(Info, kDistributorLog, "distributor %u: item %u sold", m_u32LogIndex, k);
  }
  // From here on the code runs for all three outcomes. The height is left out so that the turn
  // stays about the vertical axis.
  CKVector3 direction{contact.x - position.x, 0.0f, contact.z - position.z};
  // A contact straight above or below the node gives no horizontal direction, so +X stands in.
  if (NormalizeVector3(&direction) == 0.0f) direction = CKVector3{1.0f, 0.0f, 0.0f};
  if (m_pLook && world) {
    CKMatrix turn;
    MatrixSetIdentity(&turn);
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    turn.SetOrientationAtUp(&direction, &up);
    CKMatrix inverse;
    inverse.Invert(world);
    CKMatrix rotationOnly = inverse;
    // Dropping the translation leaves the turning part of the inverse, so m_pLook holds a turn
    // relative to the node's own orientation and no offset.
    rotationOnly.pos = GfxV3d{0.0f, 0.0f, 0.0f};
    m_pLook->Multiply(&turn, &rotationOnly);
  }
  if (m_pShake) m_pShake->Start();
}

void CKHkBonusDistributor::Drop(std::uint32_t k) {
  // Update has usually taken the timer below 0 by now, which would read as a cool-down; exactly 0
  // means idle.
  m_fTimer = 0.0f;
  DistributorEmit(m_pEffectNode, false);
  CSGMovable* node = Node();
  CSGBranch* parent = node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(static_cast<CKObject*>(node))->GetParent()
                                                                : nullptr;
  if (parent) DistributorParent(m_pEffectNode, parent);
  ShowItem(k, false);
  CKObject* item = k < m_Items.size() ? m_Items[k] : nullptr;
  // The item is not moved in this last step, so the drop starts from where the previous update
  // left it, not from the exact exit point.
  const CKMatrix* itemWorld =
      item && item->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(item)->GetWorldMatrix() : nullptr;
  const CKMatrix* world = node ? node->GetWorldMatrix() : nullptr;
  // Without both matrices no bonuses are queued, but the item is already hidden and counted as
  // sold.
  if (itemWorld == nullptr || world == nullptr) return;
  const CKVector3 at = DistributorRow(itemWorld->pos);
  const CKVector3 forward = DistributorRow(world->at);
  // An item at (5, 2, 0) with forward (0, 0, 1), start 1 and target 3 gives origin (5, 2, 1),
  // target (5, 2, 3) and direction (0, 0, 2). The direction is not normalized.
  const CKVector3 origin{at.x + forward.x * m_fDropStart, at.y + forward.y * m_fDropStart, at.z + forward.z * m_fDropStart};
  const CKVector3 target{at.x + forward.x * m_fDropTarget, at.y + forward.y * m_fDropTarget,
                         at.z + forward.z * m_fDropTarget};
  const CKVector3 direction{target.x - origin.x, target.y - origin.y, target.z - origin.z};
  if (CKSrvTimedQueue* queue = CKSrvTimedQueue::Get(); queue && m_pBonusData)
    queue->QueueBonusData(m_pBonusData, origin, direction, target);
}

void CKHkBonusDistributor::Update(CKClock* frame) {
  // Without a clock the step is 0, so the timer stands still.
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  if (m_fTimer > 0.0f) {
    const std::uint32_t k = m_u8Remaining;
    m_fTimer -= dt;
    const float d = static_cast<float>(RowOf(k) + 1) * m_fRowTime;
    // d is the length of the second phase, so a timer at or above it is still in the first. With d
    // = 1, a move time of 1 and the timer at 1.75, u is 0.75 and the item is a quarter of the way
    // to the front.
    if (m_fTimer >= d) {
      // A move time of 0 puts the item at the front at once.
      const float u = m_fMoveTime > 0.0f ? (m_fTimer - d) / m_fMoveTime : 0.0f;
      PlaceItem(k, DistributorLerp(SlotPosition(k), FrontPosition(k), u));
    } else if (m_fTimer > 0.0f) {
      const float u = d > 0.0f ? m_fTimer / d : 0.0f;
      // With d = 1 and the timer at 0.25, the item is three quarters of the way from the front to
      // the exit.
      PlaceItem(k, DistributorLerp(FrontPosition(k), ExitPosition(k), u));
    } else {
      Drop(k);
    }
  } else if (m_fTimer < 0.0f) {
    m_fTimer += dt;
    // An overshoot must not stay positive: -0.01 + 0.03 would leave 0.02, which the next update
    // would take for an item on the move and end in an unpaid drop.
    if (m_fTimer > 0.0f) m_fTimer = 0.0f;
  } else {
    TryDispense();
  }

  if (m_pShake && m_pShake->IsPlaying() && m_pLook && m_pRest) {
    float values[12] = {};
    m_pShake->Evaluate(values, dt, 1.0f);
    CKMatrix shaken;
    // Built from m_pLook and the stored rest pose, not from the node's current matrix, so the
    // shake does not add up from frame to frame.
    CKQuakeCpntUpdater::ApplyToMatrix(values, &shaken, m_pLook);
    CKMatrix combined;
    combined.Multiply(&shaken, m_pRest);
    if (CSGMovable* node = Node()) node->SetMatrix(&combined);
  }

  bool anyNear = false;
  CKGrpHero* team = DistributorTeam();
  CKZqGameManager* manager = DistributorManager();
  const CSGMovable* node = Node();
  const CKMatrix* world = node ? node->GetWorldMatrix() : nullptr;
  // Without a team or a world matrix the loop does not run, and the prompt below is switched off.
  for (std::uint8_t i = 0; team && world && i < team->GetLeaderCount(); ++i) {
    CKHkHero* hero = team->GetLeaders()[i];
    CKObject* heroNode = hero ? hero->m_pNode : nullptr;
    // Skips heroes whose node does not carry the current render frame stamp.
    if (heroNode == nullptr || !heroNode->IsKindOf(CSGLeaf::kTypeId) ||
        static_cast<CSGLeaf*>(heroNode)->GetFrameStamp() != GetRenderFrameStamp())
      continue;
    const CKVector3* p = hero->GetPosition();
    const float dx = p->x - world->pos.x, dy = p->y - world->pos.y, dz = p->z - world->pos.z;
    // Compares squares, so no root is needed: an offset of (2, 0, 2) gives 8 and is near, while
    // exactly 3 m gives 9 and is not.
    if (dx * dx + dy * dy + dz * dz >= kPromptDistanceSq) continue;
    // Done for the first near hero of the frame alone; further ones do not claim or flash again.
    if (!anyNear && manager) {
      manager->ClaimHero(this, 3, hero->GetLeaderPlayerSlot());
      manager->FlashMoney();
      manager->FlashHealth();
      CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
      // Index 2 is used below, so at least 3 text variables must exist. The price is then written
      // only when the variable holds something else.
      const std::uint32_t* indices = manager->GetTextVariableCount() > 2 ? manager->GetTextVariables() : nullptr;
      if (loc && indices && loc->GetVariable(static_cast<std::int32_t>(indices[2])) != m_u8Price)
        loc->SetVariable(static_cast<std::int32_t>(indices[2]), m_u8Price);
    }
    anyNear = true;
    // Stops at the stored hero; any other near hero replaces it and the search goes on.
    if (i == m_u8PromptHero) break;
    m_u8PromptHero = i;
  }
  SetPromptEffect(anyNear);
}

void CKHkBonusDistributor::SetPromptEffect(bool on) {
  if (!on) {
    if (m_pPrompt) m_pPrompt->StopAndRelease(this);
    // Forgotten once released, so that the next call with `on` set takes a fresh effect.
    m_pPrompt = nullptr;
    return;
  }
  // Update calls this on each pass; an effect already held is kept, so a single one is in use at a
  // time.
  if (m_pPrompt != nullptr) return;
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || m_pPromptData == nullptr || !m_pPromptData->IsKindOf(CKFxData::kTypeId)) return;
  // When no effect comes back the pointer stays null, and the next update with a hero near tries
  // again.
  m_pPrompt = fx->TakeFree(static_cast<CKFxData*>(m_pPromptData), this);
  const CSGMovable* node = Node();
  // The icon is placed once, when it is taken, and is not moved again while it is held.
  if (m_pPrompt && node && m_pPrompt->IsKindOf(CKInputIconNodeFx::kTypeId))
    static_cast<CKInputIconNodeFx*>(m_pPrompt)->PlaceAtMatrix(*node->GetWorldMatrix());
}
