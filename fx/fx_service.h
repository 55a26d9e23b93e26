#pragma once
// Effect data, effect nodes and the effect service, as far as a spawn point
// plays an effect through them.
// Stand-in until the visual effects are built: the data's flags, values and
// parameter record, the nodes' flags and bindings, and the service's
// standalone node list and effect table lookup.

#include <cstdint>

#include "core/objects/manager.h"
#include "core/objects/object.h"
#include "core/math/math.h"

// The parameters an effect data refers to; a spawn uses the effect only when
// the enable value is not 0.
struct CKFxParams {
  float m_fEnable = 1.0f;
};

class CKFxData : public CKObject {
  K_KIND(CKFxData, CKObject, MakeTypeId(kFamilyLogic, 193))
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 193; }

  // The event key under which the effect table lists the nodes for this data.
  virtual std::uint8_t GetEventKey() { return m_u8EventKey; }
  // The full type id of the node class that plays this data.
  virtual std::int32_t GetNodeTypeId() { return m_i32NodeTypeId; }
  // True when one of the service's standalone nodes plays this data.
  virtual bool IsStandalone() { return m_bStandalone; }

  std::uint8_t m_u8EventKey = 0;
  std::int32_t m_i32NodeTypeId = 0;
  bool m_bStandalone = false;
  std::uint32_t m_u32Flags = 0;  // bit 1: cleared by a spawn
  float m_fValue = 0.0f;
  float m_fStartValue = 0.0f;
  CKFxParams* m_pParams = nullptr;  // not owned
};

// The parameters of a lightning bolt stretched between two points. Level
// record (mode 0 only): u32 (skipped) and the u8 event key; f32 duration; f32
// width; f32 length; u8 (bit 0: random animation start); f32 animation speed;
// u32 vertex colour. Its owner gives the end points and the option bits
// 0x02 (two points given), 0x04 (random offset) and 0x08 (vertex colour).
class CKLightningObjectFxData : public CKFxData {
  K_CLASS(CKLightningObjectFxData, CKFxData, kFamilyLogic, 102)
 public:
  static constexpr std::int32_t kNodeType = 6476;
  static constexpr std::uint8_t kRandomStart = 0x01;
  static constexpr std::uint8_t kTwoPoints = 0x02;
  static constexpr std::uint8_t kRandomOffset = 0x04;
  static constexpr std::uint8_t kPaintColour = 0x08;
  static constexpr std::uint32_t kSaveMark = 0x02A4CA65u;

  CKLightningObjectFxData() { m_i32NodeTypeId = kNodeType; }
  // Answers 0 (logged) when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_fAnimationSpeed = 1.0f;
  float m_fDuration = 0.0f;
  float m_fWidth = 1.0f;
  float m_fLength = 1.0f;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEnd{0.0f, 0.0f, 0.0f};
  CKVector3 m_vJitter{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;
  float m_fJitterRange = 0.0f;
  std::uint8_t m_u8Options = 0;
};

class CKNodeFx : public CKObject {
  K_KIND(CKNodeFx, CKObject, MakeTypeId(kFamilyLogic, 85))
 public:
  static constexpr std::uint8_t kFlagIdle = 0x1;
  static constexpr std::uint8_t kFlagTaken = 0x2;

  // Takes the data and the owner at once.
  virtual void Bind(CKFxData* data, CKObject* owner) {
    m_pData = data;
    m_pOwner = owner;
  }
  virtual void SetData(CKFxData* data) { m_pData = data; }
  virtual void SetOwner(CKObject* owner) { m_pOwner = owner; }
  // Starts playing the effect.
  virtual void Start();
  // Stops playing at once (the node is idle again).
  virtual void Stop() { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle); }
  // Gives the node back to the service: no longer taken, no owner.
  virtual void Release() {
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagTaken);
    m_pOwner = nullptr;
  }
  // Stops and gives the node back, when the owner is the one that took it.
  void StopAndRelease(CKObject* owner) {
    if (owner != m_pOwner) return;
    Stop();
    Release();
  }
  // A standalone node drops the request of (data, owner); the node stops when
  // that request was the one it played.
  virtual void RemoveRequest(CKFxData* data, CKObject* owner) {
    if (m_pData != data || m_pOwner != owner) return;
    m_pData = nullptr;
    m_pOwner = nullptr;
    Stop();
  }
  bool IsFree() const { return (m_u8Flags & kFlagIdle) && !(m_u8Flags & kFlagTaken); }
  // Given back at once, stopped, when that owner holds it.
  void ReleaseAndStop(const CKObject* owner) {
    if (m_pOwner != owner) return;
    Release();
    Stop();
  }

  CKObject* m_pOwner = nullptr;
  std::uint8_t m_u8Flags = kFlagIdle;
  CKFxData* m_pData = nullptr;
  std::uint32_t m_u32Starts = 0;
};

// A jagged arc of light between two world points.
class CKElectricArcNodeFx : public CKNodeFx {
  K_KIND(CKElectricArcNodeFx, CKNodeFx, MakeTypeId(kFamilyLogic, 89))
 public:
  // The two end points, when the node is taken by that owner.
  virtual void SetEndPoints(const CKVector3& first, const CKVector3& second, const CKObject* owner) {
    if (owner != m_pOwner) return;
    m_First = first;
    m_Second = second;
  }

  CKVector3 m_First{0.0f, 0.0f, 0.0f};
  CKVector3 m_Second{0.0f, 0.0f, 0.0f};
};

// Effect data of an on-screen input icon: its two size pairs, a third word and its flag byte.
class CKInputIconFxData : public CKFxData {
  K_CLASS(CKInputIconFxData, CKFxData, kFamilyLogic, 194)
 public:
  CKInputIconFxData() { m_i32NodeTypeId = static_cast<std::int32_t>(MakeTypeId(kFamilyLogic, 90)); }
  // Stand-in level record (mode 0 only): u8 event key, f32 width and height (a user that sizes
  // its icons itself overwrites them).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_afSize[2] = {};
  float m_afSize2[2] = {};
  std::uint32_t m_u32Word3 = 0;
  std::uint8_t m_u8Flag = 0;
  std::uint8_t m_u8Player = 0;  // the player whose control the icon shows (a hero's partner icon)
};

class CKInputBlock;
class CScene2d;
class CText2d;

// An input icon on the screen: placed in screen units and showing one step of an input sequence
// (index -1: the sequence's own glyph). Stand-in until the effects: a placed icon of a taken node
// is a text of the 2D manager's front layer showing the glyph of its block's control, at the
// placed x and y (normalised screen units, y up); hiding or releasing the node takes it off.
class CKInputIconNodeFx : public CKNodeFx {
  K_CLASS(CKInputIconNodeFx, CKNodeFx, kFamilyLogic, 90)
 public:
  // Text height without a size in the icon data: the size of the event prompts' icon rows (a text
  // height, the font's size being kTextFontScale of it).
  static constexpr float kDefaultHeight = 0.5f;

  CKInputIconNodeFx();
  ~CKInputIconNodeFx() override;
  virtual void PlaceAt(const CKVector3& point);
  virtual void SetSequence(CKInputBlock* sequence, std::int32_t index);
  virtual void SetHidden(bool hidden);
  // Shows this glyph while the icon has no sequence (a control's glyph looked up by its user).
  virtual void SetGlyph(std::uint16_t glyph);
  // Given back to the service: the icon leaves the screen and forgets its placement.
  void Release() override;

  // The glyph the icon shows: the step's block's (or the sequence's own for -1); without a
  // sequence the glyph given to SetGlyph, 63 without one.
  std::uint16_t GetGlyph() const;
  // The text drawn for the icon (null until first shown).
  CText2d* GetText() const { return m_pText; }
  // On the front layer now.
  bool IsOnScreen() const { return m_pLayer != nullptr; }

  CKVector3 m_vPlace{0.0f, 0.0f, 0.0f};
  CKInputBlock* m_pSequence = nullptr;
  std::int32_t m_i32Index = -1;
  std::uint16_t m_u16Glyph = 63;
  bool m_bHidden = false;
  bool m_bPlaced = false;

 private:
  // Puts the text on the front layer or takes it off, after any change.
  void Refresh();
  CText2d* m_pText = nullptr;   // owned
  CScene2d* m_pLayer = nullptr;  // the front layer the text was added to, while on it
};

// A cursor over a marked target, following a world point for its owner.
class CKTargetCursorNodeFx : public CKNodeFx {
  K_CLASS(CKTargetCursorNodeFx, CKNodeFx, kFamilyLogic, 91)
 public:
  virtual void SetPosition(const CKVector3& point, const CKObject* owner) {
    if (owner == m_pOwner) m_vPosition = point;
  }
  virtual void StopAndRelease() {
    Stop();
    Release();
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
};

// An explosion at a point, taken from the effect service's table by its data's node type and
// event key. Stand-in until the effects: it keeps where it was placed and counts its
// detonations (debris parameter and target kept as given); nothing is drawn or damaged.
class CKExplosionNodeFx : public CKNodeFx {
  K_CLASS(CKExplosionNodeFx, CKNodeFx, kFamilyLogic, 105)
 public:
  // Both act only for the owner holding the taken node.
  virtual void SetPosition(CKObject* owner, const CKVector3& position) {
    if (owner == m_pOwner && (m_u8Flags & kFlagTaken)) m_vPosition = position;
  }
  virtual void SetDamageSource(CKObject* owner, CKObject* source) {
    if (owner == m_pOwner && (m_u8Flags & kFlagTaken)) m_pDamageSource = source;
  }
  virtual void SetDamageKind(CKObject* owner, std::uint32_t kind) {
    if (owner == m_pOwner && (m_u8Flags & kFlagTaken)) m_u32DamageKind = kind;
  }
  virtual void SetDamageMask(CKObject* owner, std::uint32_t mask) {
    if (owner == m_pOwner && (m_u8Flags & kFlagTaken)) m_u32DamageMask = mask;
  }
  virtual void Detonate(CKObject* owner, std::uint32_t debris, CKObject* debrisTarget) {
    if (owner != m_pOwner || !(m_u8Flags & kFlagTaken)) return;
    m_u32Debris = debris;
    m_pDebrisTarget = debrisTarget;
    m_vDetonatedAt = m_vPosition;
    ++m_u32Detonations;
  }
  // Sets the explosion off for its owner and gives the node back: it plays on by itself.
  void StartExplosion(CKObject* owner) {
    Detonate(owner, 0, nullptr);
    Release();
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDetonatedAt{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Debris = 0;
  CKObject* m_pDebrisTarget = nullptr;
  CKObject* m_pDamageSource = nullptr;
  std::uint32_t m_u32DamageKind = 0;
  std::uint32_t m_u32DamageMask = 0;
  std::uint32_t m_u32Detonations = 0;
};

// An explosion's data: the attack type its damage parts carry and the pad that vibrates (254:
// none to do; 255: no vibration).
class CKExplosionFxData : public CKFxData {
  K_CLASS(CKExplosionFxData, CKFxData, kFamilyLogic, 106)
 public:
  CKExplosionFxData() { m_i32NodeTypeId = static_cast<std::int32_t>(CKExplosionNodeFx::kTypeId); }
  // Stand-in level record (mode 0 only): u8 event key, u8 attack type, u8 vibration pad; answers 0
  // (logged) when it is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_u8AttackType = 0;
  std::uint8_t m_u8VibrationPad = 255;
};

class CKSrvFx : public CKService {
  K_CLASS(CKSrvFx, CKService, kFamilyService, 14)
 public:
  static constexpr std::uint32_t kMaxEntries = 8;
  // Nodes an entry of the table holds.
  static constexpr std::uint32_t kMaxEntryNodes = 16;

  // Stores itself in the manager directory (when the slot is free); the destructor clears the entry.
  CKSrvFx();
  ~CKSrvFx() override;
  // Stand-in level record (mode 0 only): u32 entry count; per entry the node type id (i32), the
  // event key (u8), u32 n and n effect-node references; then u32 m and m standalone node
  // references. More than kMaxEntries entries or standalone nodes, more than kMaxEntryNodes in an
  // entry, a cut record or a reference that is no effect node refuses the load (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // The effect table's candidate nodes for the node type and event key; the
  // node count goes to *count (0 and null when the table has no such entry).
  CKNodeFx** FindFx(std::int32_t nodeTypeId, std::uint8_t* count, std::uint8_t eventKey);
  // The standalone nodes; their count goes to *count.
  CKNodeFx** GetNodes(std::uint8_t* count);

  // Table and standalone list set up by the owner of the nodes (at most kMaxEntryNodes an entry,
  // kMaxEntries entries and standalone nodes).
  bool AddTableNode(std::int32_t nodeTypeId, std::uint8_t eventKey, CKNodeFx* node);
  bool AddStandaloneNode(CKNodeFx* node);

  // The effect service of the directory, or null.
  static CKSrvFx* Get();
  // Plays the data for the owner. Standalone data: the standalone node whose
  // type id is the data's node type takes the data and the owner, and starts
  // when it is free (idle and not taken). Otherwise the first free node of the
  // table's entry for the data's node type and event key takes them and
  // starts. Answers the node, or null when none took the data.
  CKNodeFx* Play(CKFxData* data, CKObject* owner);
  // The standalone node whose type id is the data's node type, or null.
  CKNodeFx* FindStandalone(CKFxData* data);
  // The first free node of the table's entry for the data's node type and event key, or null.
  CKNodeFx* FindFree(CKFxData* data);
  // The first free node of the table's entry for `data`'s node type and event key takes the data,
  // is marked taken, gets `owner` and starts; null when none was free.
  CKNodeFx* TakeFree(CKFxData* data, CKObject* owner);
  // Launches the effect of `data` for `owner` by reference. Stand-in until the effects: the
  // launch is recorded (counted, the last one kept) and nothing plays.
  void RequestFx(CKFxData* data, CKObject* owner) {
    ++m_u32Requests;
    m_pLastRequest = data;
    m_pLastRequestOwner = owner;
  }
  std::uint32_t m_u32Requests = 0;
  CKFxData* m_pLastRequest = nullptr;
  CKObject* m_pLastRequestOwner = nullptr;

 private:
  struct Entry {
    std::int32_t m_i32NodeTypeId;
    std::uint8_t m_u8EventKey;
    std::uint8_t m_u8Count;
    CKNodeFx* m_pNodes[kMaxEntryNodes];
  };
  Entry m_Entries[kMaxEntries] = {};
  std::uint8_t m_u8EntryCount = 0;
  CKNodeFx* m_pStandalone[kMaxEntries] = {};
  std::uint8_t m_u8StandaloneCount = 0;
};
