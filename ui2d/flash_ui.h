#pragma once
// Flash screens and the flash manager.
//
// A flash screen (CKFlashUI) is one clip played by a 2D animation player,
// with the level objects bound by name to parts of that clip: animations,
// texts, incoming and outgoing messages and hot spots (flash_elements.h).
// Menus and panels talk to their clip only through those objects and the
// operations below. The flash manager (CKFlashManager, made by the renderer)
// owns the level's screen list: it updates and draws the running screens for
// the 2D manager, picks the "Flash Manager" input-map instance every screen
// reads and routes each message a clip emits back to its screen's queue.
//
// Screen flags: bits 0-1 state (0 stopped, 1 paused, 2 running); bit 3 the
// owner updates and draws the screen, and it reads input while a modal box is
// up; bit 4 reads input while a modal box is up; bit 5 suspended (drawn as
// nothing, hot spots kept enabled); bit 6 hot spots dirty; bit 7 fixed step
// (0.02 s an update). Main thread only.

#include <cstdint>

#include "core/objects/object.h"

class CKClock;
class CKFlashAnimation;
class CKFlashMessageIn;
class CKFlashMessageOut;
class CKFlashText;
class CFlashHotSpot;
class CKInputMap;
class CKSoundDictionaryID;
struct Gfx2dAnimMessage;
struct Gfx2dAnimPlayer;
struct Gfx2dObject;

inline constexpr std::uint32_t kFlashStateMask = 0x3;
inline constexpr std::uint32_t kFlashStopped = 0;
inline constexpr std::uint32_t kFlashPaused = 1;
inline constexpr std::uint32_t kFlashRunning = 2;
inline constexpr std::uint32_t kFlashOwnerDriven = 0x8;
inline constexpr std::uint32_t kFlashModalInput = 0x10;
inline constexpr std::uint32_t kFlashSuspended = 0x20;
inline constexpr std::uint32_t kFlashHotSpotsDirty = 0x40;
inline constexpr std::uint32_t kFlashFixedStep = 0x80;

inline constexpr std::uint32_t kFlashInputMessages = 40;
inline constexpr std::uint32_t kFlashQueueSize = 64;
inline constexpr std::uint32_t kFlashTableBuckets = 37;
// The message listeners get for each incoming message (payload: the message).
inline constexpr std::uint16_t kFlashIncomingMessage = 0x2300;
// The "Flash Manager" map: its menu context and its actions a player.
inline constexpr std::uint32_t kFlashMapContext = 1;
inline constexpr std::uint32_t kFlashActionsPerPlayer = 20;
inline constexpr float kFlashFixedStepSeconds = 0.02f;
// The state of an action that fires.
inline constexpr std::uint8_t kFlashActionActive = 255;

// What a screen runs under: present with bit 0 of its flags set. Screens and
// the objects that stand in for them derive from it.
class CKFlashActivator : public CKObject {
  K_KIND(CKFlashActivator, CKObject, MakeTypeId(kFamilyCrossFamily, 3))
 public:
  bool IsActivatorOn() const { return (m_u8ActivatorFlags & 1u) != 0; }
  void SetActivatorOn(bool on) {
    m_u8ActivatorFlags = static_cast<std::uint8_t>(on ? (m_u8ActivatorFlags | 1u) : (m_u8ActivatorFlags & ~1u));
  }
  std::uint8_t m_u8ActivatorFlags = 0;
};

// One entry of the controlled-object table.
struct FlashTableEntry {
  Gfx2dObject* m_pKey;
  std::uint8_t m_u8Shown;
  Gfx2dObject* m_pSecond;  // the key's parent in the clip's tree
  FlashTableEntry* m_pNext;
};

// A growable list of the flash elements' objects.
struct FlashObjectList {
  Gfx2dObject** m_ppItems = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Capacity = 0;
  ~FlashObjectList();
  bool Append(Gfx2dObject* object);
};
// Appends to an array of objects, growing it by step entries when full;
// false (nothing changed) when out of memory.
bool AppendGrowing(Gfx2dObject*** items, std::uint32_t* count, std::uint32_t* capacity, std::uint32_t step,
                   Gfx2dObject* object);

class CKFlashUI : public CKObject {
  K_CLASS(CKFlashUI, CKObject, kFamilyGraphics, 27)
 public:
  ~CKFlashUI() override;
  // Mode 0: the fifteen items of the record; other modes read nothing.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start(bool show);
  void Pause();
  void Resume();
  void Stop(bool hide);
  void PlayCloseMessage();
  void SetVisible(bool hide);
  void EnableHotSpots();
  void SendMessage(std::int32_t index);
  bool IsActive() const;
  void Update(CKClock* frame);
  void Render();
  void Relayout();
  std::uint8_t IsControlledShown(const Gfx2dObject* object) const;
  void GetStageScale(float* xScale, float* yScale, float* stage) const;

  std::uint32_t GetState() const { return m_u32Flags & kFlashStateMask; }
  bool IsActivatorActive() const;
  // Appends to the incoming queue; false (logged) when it is full.
  bool QueueIncoming(CKFlashMessageIn* message);
  // The controlled-object table: enters (or resets) an object's entry.
  void EnterControlled(Gfx2dObject* object);
  FlashTableEntry* FindControlled(const Gfx2dObject* object) const;
  // Applies a colour multiply to the object and, for a scene, to every
  // string and shape below it.
  static void ApplyColour(Gfx2dObject* object, const float* colour);

  // Six lists, stored as six arrays then six counts.
  CKFlashAnimation** m_ppAnimations = nullptr;
  CKFlashText** m_ppTexts = nullptr;
  CKFlashMessageIn** m_ppIncoming = nullptr;
  CKFlashMessageOut** m_ppOutgoing = nullptr;
  CKObject** m_ppListeners = nullptr;
  CFlashHotSpot** m_ppHotSpots = nullptr;
  std::uint32_t m_u32AnimationCount = 0;
  std::uint32_t m_u32TextCount = 0;
  std::uint32_t m_u32IncomingCount = 0;
  std::uint32_t m_u32OutgoingCount = 0;
  std::uint32_t m_u32ListenerCount = 0;
  std::uint32_t m_u32HotSpotCount = 0;
  FlashTableEntry* m_apTable[kFlashTableBuckets] = {};
  std::uint32_t m_u32Flags = 0;
  std::int32_t m_ai32InputMessages[kFlashInputMessages];
  std::int32_t m_i32CloseMessage = -1;
  Gfx2dAnimPlayer* m_pPlayer = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKFlashMessageIn* m_apQueue[kFlashQueueSize] = {};
  std::uint32_t m_u32QueueCount = 0;
  float m_afStage[4] = {0.0f, 0.0f, 4.0f / 3.0f, 1.0f};
  float m_afScale[2] = {1.0f, 1.0f};
  float m_afInverseScale[2] = {1.0f, 1.0f};
  CKObject* m_pAuxiliary = nullptr;
  float m_afPendingColour[4] = {0.0f, 0.0f, 0.0f, -1.0f};
  std::uint32_t m_u32FontRefresh = 0xFFFFFFFFu;
  CKFlashActivator* m_pActivator = nullptr;
  std::uint32_t m_u32Anchor = 0;
  float m_fMargin = 0.0f;
  std::uint32_t m_u32Dropped = 0;  // incoming messages the full queue refused

  CKFlashUI();

 private:
  void FreeOwned();
  void Bind();
  void FillTable();
  void RefreshTable();
  void ClearTable();
  void DispatchQueue();
  void ClearPendingColours();
};

class CKFlashManager : public CKObject {
  K_CLASS(CKFlashManager, CKObject, kFamilyGraphics, 28)
 public:
  ~CKFlashManager() override;
  // Mode 0: u32 count, then the screens' references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  void Init();
  void Shutdown();
  // The "Flash Manager" map of the menu context; the player's entries start
  // at player x 20. Actions 14, 4, 5, 6, 7, 8, 9 get their flag.
  void SelectInputMap(std::uint32_t player);
  void UpdateAll(CKClock* frame);
  void RenderAll(CKClock* frame);
  void StopAll();
  void RelayoutAll();
  void ReapplyFonts();
  void RefreshTexts();
  static Gfx2dAnimMessage* OnClipMessage(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message);

  // The state of action i of the selected instance (0 without one).
  std::uint8_t GetInputState(std::uint32_t action) const;
  // Sets the screen list (the level gives it; tests build one).
  void SetScreens(CKFlashUI* const* screens, std::uint32_t count);

  std::uint32_t m_u32ScreenCount = 0;
  CKFlashUI** m_ppScreens = nullptr;
  CKInputMap* m_pInputEntry = nullptr;
  std::uint32_t m_u32InputBase = 0;  // the player's first entry in the map
  std::uint8_t m_u8ModalBox = 0;
};

// The directory's flash manager, or null.
CKFlashManager* GetFlashManager();
