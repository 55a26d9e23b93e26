#pragma once
// CKCinematicScene: a scripted sequence of a level. It runs its node graph
// from its start door until a listed node that ends the scene is met or no
// node runs any more. While it runs it freezes its actors and listed objects,
// can put the hero team on hold and make the heroes invulnerable, can hold
// the camera, switches the sound listener to the camera and drives the
// service's cinema bars and fade picture with its start and end transitions.
//
// Level record: u16 flags; u16 options; actors (u32 count, references); link
// table (u32 count, references); start door; u8 transition; u32 colour
// (RGBA bytes); f32 bar height; f32 start fade, end fade, start slide, end
// slide and picture fade times; u32 sector; start events; end events; frozen
// objects (u32 count, references); sound list; u8 holds camera; f32 camera
// return time. The per-level save block holds the flags word alone.

#include <cstdint>
#include <vector>

#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKClock;
class CKCinematicNode;
class CKHook;
class CKMatrix;

// One actor of a scene. Record: actor hook; animation table; u8 flags; the
// end beacon's 8 bytes (kept as read).
class CKCinematicSceneData : public CKObject {
  K_CLASS(CKCinematicSceneData, CKObject, kFamilyLogic, 42)
 public:
  static constexpr std::uint8_t kFrozen = 0x01;       // frozen while the scene runs
  static constexpr std::uint8_t kKeepMatrix = 0x04;   // node matrix put back at the end
  static constexpr TypeId kShadowType = 1158;

  ~CKCinematicSceneData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  CKHook* m_pHook = nullptr;
  CAnimationDictionary* m_pAnimations = nullptr;
  std::uint8_t m_u8Flags = 0;
  std::uint8_t m_au8EndBeacon[8] = {};
  CKObject* m_pShadow = nullptr;           // run-time
  CKMatrix* m_pRememberedMatrix = nullptr; // run-time, from the matrix pool
};

class CKCinematicScene : public CKObject {
  K_CLASS(CKCinematicScene, CKObject, kFamilyLogic, 37)
 public:
  // Flags word.
  static constexpr std::uint16_t kRunning = 1u << 0;
  static constexpr std::uint16_t kPlayOnce = 1u << 1;
  static constexpr std::uint16_t kPlayed = 1u << 2;
  static constexpr std::uint16_t kStopIssued = 1u << 6;
  static constexpr std::uint16_t kKeepBars = 1u << 13;
  static constexpr std::uint16_t kDisabled = 1u << 14;
  static constexpr std::uint16_t kStartRequested = 1u << 15;
  static constexpr std::uint16_t kLoadClearMask = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 11) | (1u << 15);
  static constexpr std::uint16_t kSaveClearMask = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 11);
  // Options word.
  static constexpr std::uint16_t kStopsGame = 1u << 0;
  static constexpr std::uint16_t kHoldTeam = 1u << 1;
  static constexpr std::uint16_t kTeamWasHeld = 1u << 2;
  static constexpr std::uint16_t kInvulnerable = 1u << 3;
  // Transition byte.
  static constexpr std::uint8_t kBars = 0x01;
  static constexpr std::uint8_t kStartShift = 1;
  static constexpr std::uint8_t kEndShift = 3;
  static constexpr std::uint8_t kStartRunning = 0x20;
  static constexpr std::uint8_t kEndRunning = 0x40;
  static constexpr std::uint8_t kRunBits = 0xE0;
  enum : std::uint8_t { kTransitionNone = 0, kTransitionFade = 1, kTransitionSlide = 2, kTransitionPicture = 3 };
  // Command 4 (value 0 disables, 1 enables); condition 5 (running).
  static constexpr std::uint32_t kCommandDisable = 4;
  static constexpr std::uint32_t kConditionRunning = 5;
  static constexpr float kMinTime = 0.01f;

  ~CKCinematicScene() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t ExecuteCommand(void* command) override;
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start();
  void Stop(bool immediate);
  void Update(CKClock* frame);
  // Stops with the end transition begun, then ends it at once.
  void EndAtOnce();
  // A running end transition ends now (the listeners told; a picture end
  // fires its end events).
  void CutEndTransition();
  void PauseNodes();
  void ResumeNodes();

  // The entries of a node's list (1 or 2) inside the link table; entries
  // outside the table are dropped (logged). Answers the count.
  std::uint32_t GetLinks(const CKCinematicNode* node, std::uint32_t list, CKCinematicNode* const** first) const;
  void AddActiveNode(CKCinematicNode* node);
  void RemoveActiveNode(CKCinematicNode* node);
  bool IsActive(const CKCinematicNode* node) const;
  CKCinematicNode* GetActiveHead() const { return m_pActive; }
  // Activates a node (prepared first when asked), bounding the nesting of
  // activations within the scene by its link count, and the nesting on the
  // thread and what one activation sets off by fixed figures; the rest are
  // dropped (logged once).
  void RunActivation(CKCinematicNode* node, bool prepare);
  // Stops a node that another node's finish or stop stops, within the
  // thread's nesting bound.
  static void RunStop(CKCinematicNode* node);
  void ClearFinishedMarks();

  const std::vector<CKCinematicSceneData*>& GetActors() const { return m_Actors; }
  const std::vector<CKObject*>& GetFrozenObjects() const { return m_FrozenObjects; }
  bool IsRunning() const { return (m_u16Flags & kRunning) != 0; }
  bool IsRunningCondition() { return IsRunning(); }
  bool HasBars() const { return (m_u8Transition & kBars) != 0; }
  std::uint8_t StartMode() const { return static_cast<std::uint8_t>((m_u8Transition >> kStartShift) & 3); }
  std::uint8_t EndMode() const { return static_cast<std::uint8_t>((m_u8Transition >> kEndShift) & 3); }
  // Bar height times the viewport's vertical factor.
  float BarHeight() const;

  std::vector<CKCinematicNode*> m_Links;
  CKCinematicNode* m_pActive = nullptr;
  std::vector<CKCinematicSceneData*> m_Actors;
  std::vector<CKObject*> m_FrozenObjects;
  std::uint16_t m_u16Flags = 0;
  std::uint16_t m_u16Options = 0;
  CKCinematicNode* m_pStartDoor = nullptr;
  std::uint32_t m_u32Sector = 0;
  std::uint8_t m_u8Transition = 0;
  std::uint8_t m_au8Colour[4] = {0, 0, 0, 255};
  float m_fBarHeight = 0.1f;
  std::uint8_t m_u8Alpha = 255;
  float m_fRate = 0.0f;
  float m_fStartFade = kMinTime;
  float m_fEndFade = kMinTime;
  float m_fOffset = 0.0f;
  float m_fStartSlide = kMinTime;
  float m_fEndSlide = kMinTime;
  float m_fPictureFade = kMinTime;
  CKEventList m_StartEvents;
  CKEventList m_EndEvents;
  CKObject* m_pSoundList = nullptr;
  std::uint8_t m_u8HoldsCamera = 0;
  std::uint8_t m_u8ListenerSwitched = 0;
  float m_fCameraReturnTime = 0.0f;

 private:
  void SetCinematicMode(bool on);
  void ReleaseCamera();
  void BeginStartTransition();
  void BeginEndTransition();
  void StepTransition(float frameLength);
  // The end transition is done: not running, the listeners told.
  void EndTransitionDone();
  void ClearRunState();
  std::uint32_t m_u32ActivationDepth = 0;
};
