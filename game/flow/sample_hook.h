#pragma once
// CKHkZqSample: the sample game's hook. The sample level needs a concrete hook
// class before the game's own hooks exist; it behaves as a plain hook and
// counts its updates. At its first update it makes the level's first output
// effect the reverb and plays the third sound of the level's sound bank.
// Each update it aims the level's look-at chain at the camera
// (sample_chains.h), keeps figure 0 registered as a blob-shadow caster
// (sample_spawn.h) and, when its node is a plain node, turns that node about
// its y axis with the game clock (the sample clump's spinning cube). It also
// walks the path marker (sample_path.h; a second call in a frame moves nothing).
// The hook whose node is the hero stand-in's hears the collision service's
// 0x300 for level 1's volume pair (sample_contact.h).
// A hook whose linked object is a path-finding component is the follower
// (sample_follower.h) and does only that.
// At each update it switches the flash banner's activator on (once) and hears
// the banner's "pressed" event (0x7F02), logged at info as "sample: banner pressed".
// The first time the level's current sector is sector 1 it sends the game manager 0x26CF with
// rung 2 (the wave overlay celebrates). It opens the adventure HUD's panels (sample_hud.h).
// At its first update it takes the level's fire ball and hangs it on the path
// marker, so that the ball rides the flagged path with the marker.
// The level's first sample hook plays the pylons' arc and bolt and the red
// corner's glow (sample_pylons.h); it hears the pylons' detector box
// (kMsgSamplePylonArc).

#include <cstdint>

#include "core/objects/updatable.h"
#include "ui2d/flash_ui.h"
#include "game/flow/sample_contact.h"
#include "game/flow/sample_follower.h"
#include "game/flow/sample_pylons.h"

class CKBase;
class CKBoundingVolume;

// The loaded level object of a class and index, or null (no loader, no object).
CKBase* SampleLevelObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index);

// The activator of level 1's flash banner (sample only, until the game's
// screens come): off when loaded, switched on at play's first hook update,
// which also starts its screen. Record (mode 0): the screen (a reference).
class CKSampleBannerActivator : public CKFlashActivator {
  K_CLASS(CKSampleBannerActivator, CKFlashActivator, kFamilyLogic, 2003)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  // On and the screen started, the first time only.
  void StartOnce();
  CKFlashUI* GetScreen() const { return m_pScreen; }

 private:
  CKFlashUI* m_pScreen = nullptr;
};

// The sample arena's totem object: a hook that the arena hangs under its totem node (its appear
// and struck operations are the arena's to log). Record (mode 0): the hook's, then its collision
// volume (a reference; another kind, logged, or none: nothing strikes it). Each update, while the
// arena that names it as its totem has it up (rising or staying), a hero's attack volume (volume
// word bit 0x20) touching its volume strikes it: the arena's AddComboHit for that hero, once (the
// strike sends the totem down, and a sinking totem takes no strike).
class CKSampleTotem : public CKHook {
  K_CLASS(CKSampleTotem, CKHook, kFamilyHook, 2002)
 public:
  static constexpr std::uint16_t kAttackVolumeBit = 0x20;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  void Update(CKClock* frame) override;
  // The hit test of one frame: the hero it struck, or null.
  CKObject* StrikeByContacts();
  CKBoundingVolume* GetVolume() const { return m_pVolume; }
  void SetVolume(CKBoundingVolume* volume) { m_pVolume = volume; }

 private:
  CKBoundingVolume* m_pVolume = nullptr;
};

// Level 1's slab: a plain hook whose node is the slab's, named by the trigger that sets off the
// slab's explosion (its node's world matrix places it). It neither updates nor answers messages.
class CKSampleSlab : public CKHook {
  K_CLASS(CKSampleSlab, CKHook, kFamilyHook, 2004)
};

class CKHkZqSample : public CKHook {
  K_CLASS(CKHkZqSample, CKHook, kFamilyHook, 2000)
 public:
  void Update(CKClock* frame) override;
  // The path flags' message (sample_path.h), the volume pair's contacts
  // (0x300), an area's sector announcement; others as a plain hook.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  const CKSampleContact& GetContact() const { return m_Contact; }
  const CKSampleFollower& GetFollower() const { return m_Follower; }
  // The fire-ball node this hook holds on the path marker, or null.
  CKObject* GetFireBall() const { return m_pFireBall; }
  const CKSamplePylons& GetPylons() const { return m_Pylons; }

 private:
  static void StartLevelSounds();
  // The first time: takes a free fire-ball node of the level's first fire-ball data and hangs it
  // on the path marker (sample_path.h); a hook that finds none free asks no more.
  void RideFireBall();
  CKObject* m_pFireBall = nullptr;  // the held fire-ball node (a level object)
  bool m_bFireBallAsked = false;
  std::uint32_t m_u32Updates = 0;
  CKSampleContact m_Contact;
  CKSampleFollower m_Follower;
  CKSamplePylons m_Pylons;
  std::uint32_t m_u32AnnouncedSector = 0xFFFFFFFFu;  // the last sector announced, none yet
};
