#pragma once
// The enemy as far as the heroes' twister holds it: CKHkZqEnemy, one enemy (the level's
// enemy group is game/enemies/enemy_group.h). Stand-in until the enemies are built: the
// operations the twister calls keep their names and arguments, and the state they leave is kept
// in plain fields (held byte, holder, life flags, the held animation) so that callers and tests
// can read it. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/objects/updatable.h"
#include "game/common/hit_record.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/placement_walk.h"

// The aim-point query (message 0x400): the enemy fills the point.
struct CKAimPointQuery {
  CKObject* m_pAsker = nullptr;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
};

// What an enemy in arena mode reports to the arena event that holds it.
class IKZqArenaReports {
 public:
  virtual void RegisterKill(CKObject* hero, std::uint32_t kind) = 0;
  virtual void ScoreBlow(CKObject* hero, std::uint32_t blowKind, bool special) = 0;
  virtual void AddComboHit(CKObject* hero) = 0;

 protected:
  ~IKZqArenaReports() = default;
};

class CKHkZqEnemy;
// Who hears the note of an enemy a hero strikes (the musical fight).
class IKZqNoteListener {
 public:
  virtual void OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy) = 0;

 protected:
  ~IKZqNoteListener() = default;
};

// The stand-in enemy of a level: a box on its scene node with a radius. Its level record is the
// enemy hook's (CKHkEnemy), then the radius (f32), the note group (u32) and the walking speed (f32). Out of arena
// mode it stands still where its node was at the start; in arena mode its node shows and it walks
// towards the nearest hero of the level's hero team, stopping at arm's length.
class CKHkZqEnemy : public CKHkEnemy {
  K_CLASS(CKHkZqEnemy, CKHkEnemy, kFamilyHook, 25)
 public:
  static_assert(kTypeId == 1602);
  // Life flag bits Kill sets.
  static constexpr std::uint32_t kLifeKilled = 0x18;
  // The untouchable bit of the life flags.
  static constexpr std::uint32_t kUntouchable = 0x10;
  // Arena mode: blows and the death go to the arena; the third blow kills.
  static constexpr std::uint8_t kModeArena = 6;
  static constexpr std::uint8_t kArenaBlowsToDie = 3;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override;
  void Update(CKClock* frame) override;
  // Until the enemy's animation code exists: on entering play the worn model's first part shows
  // its first pose, its keyframe controller holding the first entry of the part's animation table
  // (the idle) at time 0. Nothing is set without a keyframe controller or an animation there.
  void RebindAnimChannels() override;
  // In a squad out of arena mode without movement parameters: it stands on its placement at
  // once, facing the placement's direction (with them it walks there, placement_walk.h).
  void TakePlacement();
  // One frame of `dt` seconds towards `target` (Update's walk, in arena mode only).
  void WalkTowards(const CKVector3& target, float dt);

  // 0x400: the aim point is the enemy's position (raised by its aim height).
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    if (messageId != 0x400 || payload == nullptr) return CKHook::HandleMessage(messageId, payload);
    auto* query = static_cast<CKAimPointQuery*>(payload);
    query->m_vPoint = CKVector3{m_Position.x, m_Position.y + m_fAimHeight, m_Position.z};
    return 0;
  }
  // False once killed, else true (the enemy's states are not built yet).
  virtual bool CanBeHit() { return (m_u32LifeFlags & kLifeKilled) == 0; }
  // Whether a hero may grab it; every enemy until their kinds are built.
  virtual bool IsGrabbable() { return true; }
  // Whether its node lies in the current sector; every enemy until enemies keep their sector.
  virtual bool IsInCurrentSector() { return true; }
  // When not held: held byte := 1, holder := the object.
  virtual void AttachToHolder(CKObject* holder) {
    if (m_u8Held) return;
    m_u8Held = 1;
    m_pHolder = holder;
  }
  virtual void SetHeldFlag(bool held) { m_bHeldFlag = held; }
  virtual void MarkStruckByHolder(CKObject* holder) { m_pStruckBy = holder; }
  // The id of the animation at `offset` from the enemy's third animation base.
  virtual std::uint32_t GetAnimIdFromBase3(std::uint32_t offset) { return offset + m_u32AnimBase3; }
  // Plays the animation while held, from `start` seconds, on the part and channel.
  virtual void SetHeldAnimationById(std::uint32_t id, float start, std::uint8_t part, std::uint8_t channel) {
    (void)part;
    (void)channel;
    m_u32HeldAnimation = id;
    m_fHeldTime = start;
  }
  // Advances the held animation.
  virtual void AddHeldTime(float seconds, std::uint8_t part, std::uint8_t channel) {
    (void)part;
    (void)channel;
    m_fHeldTime += seconds;
  }
  // The enemy's own release from a holder: only the holder it has.
  virtual void ReleaseFromHolder(CKObject* holder) {
    if (m_pHolder != holder) return;
    m_u8Held = 0;
    m_pHolder = nullptr;
  }
  // Blends to an animation while held (id, mode flags, blend, start, part, channel).
  virtual void BlendHeldAnimationById(std::uint32_t id, std::uint32_t flags, float blend, float start, std::uint8_t part,
                                      std::uint8_t channel) {
    (void)flags;
    (void)blend;
    SetHeldAnimationById(id, start, part, channel);
    ++m_u32HeldBlends;
  }
  // Life flags 0x18; the holder lets it go first.
  virtual void Kill() {
    m_u32LifeFlags |= kLifeKilled;
    m_u8Held = 0;
    m_pHolder = nullptr;
  }
  // Struck where it hangs (a held enemy snapped to its holder's node).
  virtual void SnapToNode(bool strike) { m_bSnapped = strike; }
  // Thrown: at a target, along a direction, or to the holder's partner (who may catch it).
  virtual void ThrowAt(CKObject* target, CKObject* thrower) {
    m_pThrowTarget = target;
    m_pThrower = thrower;
    m_u8ThrowKind = 1;
    LeaveHolder();
  }
  virtual void ThrowInDirection(const CKVector3& direction) {
    m_vThrowDirection = direction;
    m_pThrower = m_pHolder;
    m_u8ThrowKind = 2;
    LeaveHolder();
  }
  virtual void TossTo(CKObject* receiver) {
    m_pThrowTarget = receiver;
    m_pThrower = m_pHolder;
    m_u8ThrowKind = 3;
    m_bThrownToPartner = true;
    LeaveHolder();
  }
  // True when the enemy's kind has no hot spot to ride on.
  virtual bool RefusesRider() { return GetHoldHotSpot() == nullptr; }
  // The hot spot a rider sits on (a scene hot spot), or null.
  virtual CKObject* GetHoldHotSpot() { return m_pRideHotSpot; }
  // Places the enemy (and its node, when it has a movable one).
  virtual void PlaceAt(const CKVector3& position) { m_Position = position; }
  // A squad or zone places it: position and facing (the box has no arrival to play).
  void PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) override;
  CKSquadMemberRecord* GetMemberRecord() override { return &m_MemberRecord; }
  // Its collision radius.
  virtual float GetRadius() { return m_fRadius; }
  // Arena mode with the arena that takes its reports, its node shown (null: out of arena mode,
  // back where it started, unhurt, its node hidden, no note listener).
  void SetArena(IKZqArenaReports* arena);
  // A hero's blow lands: the note listener hears its note (and nothing more); else the hero's hit record (0x1304) gives
  // the blow kind and the special flag (a power level); in arena mode the blow is reported, and
  // the third one kills and is reported as the hero's kill. Nothing once it cannot be hit.
  virtual void TakeBlow(CKObject* hero) {
    if (hero == nullptr || !CanBeHit()) return;
    if (m_pNoteListener) {  // a note of the musical fight: heard, neither scored nor killing
      m_pNoteListener->OnNoteStruck(hero, this);
      return;
    }
    IKZqArenaReports* arena = m_u8Mode == kModeArena ? m_pArena : nullptr;
    if (arena == nullptr) return;
    CKHitRecord record;
    record.m_pTarget = this;
    hero->HandleMessage(CKHitRecord::kMessage, &record);
    arena->ScoreBlow(hero, record.m_u32AttackType, record.m_u8Powered != 0);
    if (++m_u8Blows < kArenaBlowsToDie) return;
    Kill();
    arena->RegisterKill(hero, 0);
  }

  float m_fAimHeight = 0.0f;
  CKSquadMemberRecord m_MemberRecord;
  std::uint8_t m_u8Held = 0;
  bool m_bHeldFlag = false;
  CKObject* m_pHolder = nullptr;
  CKObject* m_pStruckBy = nullptr;
  std::uint32_t m_u32AnimBase3 = 0;
  std::uint32_t m_u32HeldAnimation = 0xFFFFFFFF;
  float m_fHeldTime = 0.0f;
  std::uint32_t m_u32HeldBlends = 0;
  // The attack field (0: not attacking) and the facing the hero's guard reads.
  std::uint32_t m_u32Attack = 0;
  // The enemy's mode byte (a hero's target search may skip mode 1).
  std::uint8_t m_u8Mode = 0;
  // What the stand-in records of strikes and throws (1 at, 2 along, 3 to the partner).
  bool m_bSnapped = false;
  std::uint8_t m_u8ThrowKind = 0;
  bool m_bThrownToPartner = false;
  CKObject* m_pThrower = nullptr;
  CKObject* m_pThrowTarget = nullptr;
  CKVector3 m_vThrowDirection{0.0f, 0.0f, 0.0f};
  CKObject* m_pRideHotSpot = nullptr;
  // The arena's and the musical fight's: radius, note group, the arena and the blows taken.
  float m_fRadius = 0.5f;
  std::uint32_t m_u32NoteGroup = 0;
  IKZqArenaReports* m_pArena = nullptr;
  std::uint8_t m_u8Blows = 0;
  IKZqNoteListener* m_pNoteListener = nullptr;
  // What the enemy group reads of an enemy and asks of it until the soldier is built: its colour
  // index (0-4; 4 no team colour), the object that struck it last and that blow's
  // kind, the colour the group last lit its beacon for; recovering enemies take no leadership and
  // the stand-in accepts every request.
  std::uint8_t m_u8Colour = 4;
  CKObject* m_pLastStriker = nullptr;
  std::uint32_t m_u32LastBlowKind = 0;
  std::uint32_t m_u32BeaconColour = 4;
  bool m_bRecovering = false;
  virtual bool IsNotRecovering() { return !m_bRecovering; }
  virtual std::int32_t RequestLeadership(CKHkZqEnemy* other) {
    (void)other;
    return 1;
  }
  virtual void UpdateBeaconForColour(std::uint32_t colour) { m_u32BeaconColour = colour; }
  // Walking speed (units a second) and where it stood at the start.
  float m_fWalkSpeed = 0.0f;
  CKVector3 m_vHome{0.0f, 0.0f, 0.0f};
  // In a squad with movement parameters: the walk to its placement (placement_walk.h).
  CKPlacementWalk m_Walk;

 private:
  void ShowNode(bool shown);
  void LeaveHolder() {
    m_u8Held = 0;
    m_pHolder = nullptr;
  }
};
