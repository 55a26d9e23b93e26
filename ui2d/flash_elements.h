#pragma once
// The level objects through which the game talks to a flash screen
// (flash_ui.h): outgoing messages trigger a message of the clip, incoming
// messages stand for a message the clip emits and fire flash events, texts
// put a literal or localised text into every clip string that carries their
// name, animations name objects of the clip (where they are on screen, their
// tint), and hot spots carry 3D nodes and 2D objects along with an element.
// Each element is bound to the clip by name when its screen loads.

#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKFlashEvent;
class CKFlashUI;
class CKLocText;
class CKLocTextAccessor;
class CKObject2d;
class CSGLeaf;
struct FlashObjectList;
struct Gfx2dAnimActors;
struct Gfx2dAnimTimeline;
struct Gfx2dObject;

inline constexpr std::uint32_t kFlashNoValue = 0xFFFFFF;
inline constexpr std::uint32_t kFlashRecordNameSize = 260;
inline constexpr std::uint32_t kFlashTextMaxChars = 349;
inline constexpr float kFlashOnScreenMin = -0.3f;
inline constexpr float kFlashOnScreenMax = 1.3f;

class CKFlashElement : public CKObject {
  K_KIND(CKFlashElement, CKObject, MakeTypeId(kFamilyGraphics, 29))
 public:
  // Mode 0: i16 name length (negative: no name), the name, screen, value,
  // element flags. Answers 0 (logged) for a record the stream cannot hold.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0 joins the save list.
  std::int32_t Reset(std::uint32_t mode) override;

  // ---- the element's own operations, in this order ----
  virtual void CollectObjects(FlashObjectList* list) { (void)list; }
  virtual void ResetValue() { m_u32Value = kFlashNoValue; }
  virtual void OnStart() { ClearPendingColour(); }
  virtual void OnClose() { ClearPendingColour(); }
  // colour (four bytes) only for a text.
  virtual bool GetScreenPosition(float* position, float* scale, std::uint8_t* colour) {
    (void)position; (void)scale; (void)colour;
    return false;
  }
  virtual void RegisterObjects() {}
  virtual void ApplyPendingColour() {}

  void ClearPendingColour() { m_afPendingColour[3] = -1.0f; }
  void SetPendingColour(const float* rgba);
  const char* GetName() const { return m_bNamed ? m_Name.c_str() : nullptr; }
  bool ActivatorActive() const;

  std::string m_Name;
  bool m_bNamed = false;
  std::uint32_t m_u32Value = kFlashNoValue;
  CKFlashUI* m_pScreen = nullptr;
  std::uint8_t m_u8ElementFlags = 0;
  float m_afPendingColour[4] = {0.0f, 0.0f, 0.0f, -1.0f};

 protected:
  // Applies the pending colour to each object (last first) that has a
  // controlled-table entry, then clears it.
  void ApplyPendingTo(Gfx2dObject* const* objects, std::uint32_t count);
  // Position test shared by animations and texts.
  bool Locate(Gfx2dObject* object, float xDivisor, float* position, float* scale) const;
};

class CKFlashMessage : public CKFlashElement {
  K_KIND(CKFlashMessage, CKFlashElement, MakeTypeId(kFamilyGraphics, 32))
};

class CKFlashMessageIn : public CKFlashMessage {
  K_CLASS(CKFlashMessageIn, CKFlashMessage, kFamilyGraphics, 33)
 public:
  // The base, then u32 N and N event references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Events that are not flash events are dropped (logged).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override { m_Events.clear(); }
  void FireEvents();

  std::vector<CKBase*> m_Events;
};

class CKFlashMessageOut : public CKFlashMessage {
  K_CLASS(CKFlashMessageOut, CKFlashMessage, kFamilyGraphics, 34)
 public:
  // Sends the bound clip message on the element's screen.
  void Send();
};

struct FlashAnimationRecord {
  Gfx2dAnimTimeline* m_pTimeline = nullptr;
  Gfx2dAnimActors* m_pActors = nullptr;
  std::uint8_t m_u8Mark = 0;
  std::uint32_t m_u32Label = 0;
  char m_szName[kFlashRecordNameSize] = {};
};

class CKFlashAnimation : public CKFlashElement {
  K_CLASS(CKFlashAnimation, CKFlashElement, kFamilyGraphics, 30)
 public:
  // The base, then u32 N and N records {mark byte, short-string name}.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override { m_Records.clear(); }

  void CollectObjects(FlashObjectList* list) override;
  void ResetValue() override;
  bool GetScreenPosition(float* position, float* scale, std::uint8_t* colour) override;
  void RegisterObjects() override;
  void ApplyPendingColour() override;

  // The scene object the record's labelled animation moves (null unbound).
  Gfx2dObject* RecordObject(const FlashAnimationRecord& record) const;

  std::vector<FlashAnimationRecord> m_Records;
};

class CKFlashText : public CKFlashElement {
  K_CLASS(CKFlashText, CKFlashElement, kFamilyGraphics, 31)
 public:
  ~CKFlashText() override;
  // The base, accessor, literal, size factor, alignment, font index.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void CollectObjects(FlashObjectList* list) override;
  void ResetValue() override;
  bool GetScreenPosition(float* position, float* scale, std::uint8_t* colour) override;
  void RegisterObjects() override;
  void ApplyPendingColour() override;

  // At most 349 characters are kept.
  void SetText(const char* text);
  void SetTextW(const char16_t* text);
  void SetLocText(CKLocText* text);
  CKLocText* GetLocText() const { return m_pLocText; }
  void Refresh();
  void SetFontName(const char* name);
  void ApplyFont();
  void UpdateSizes();
  bool AddString(Gfx2dObject* string);

  Gfx2dObject** m_ppStrings = nullptr;
  std::uint32_t m_u32StringCapacity = 0;
  std::uint32_t m_u32StringCount = 0;
  CKLocTextAccessor* m_pAccessor = nullptr;
  CKLocText* m_pLocText = nullptr;  // the accessor's current text
  std::uint8_t m_u8Literal = 0;
  float m_fSizeFactor = 0.0f;
  std::uint32_t m_u32Alignment = 0;
  std::int32_t m_i32FontIndex = -1;
};

// Target flags.
inline constexpr std::uint32_t kHotSpotHideOffScreen = 0x1;
inline constexpr std::uint32_t kHotSpotMarkNode = 0x10;
inline constexpr std::uint32_t kHotSpotKeepVisibility = 0x100;
inline constexpr std::uint32_t kHotSpotKeepScale = 0x1000;
inline constexpr std::uint32_t kHotSpotKeepAlpha = 0x10000;
// The node flag a marked node gets while placed.
inline constexpr std::uint32_t kHotSpotNodeMark = 0x400;

struct FlashTarget3d {
  CSGLeaf* m_pNode = nullptr;
  float m_afOffset[3] = {};
  std::uint32_t m_u32Flags = 0;
};
struct FlashTarget2d {
  CKObject2d* m_pObject = nullptr;
  float m_afOffset[2] = {};
  std::uint32_t m_u32Flags = 0;
};

class CFlashHotSpot : public CKObject {
  K_CLASS(CFlashHotSpot, CKObject, kFamilyGraphics, 48)
 public:
  // u32 N 2D targets, u32 M 3D targets, anchor, second reference; each list
  // filled from its last slot backwards.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Targets of the wrong class are dropped (logged).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void SetEnabled(bool enabled);
  bool IsOffScreen() const { return m_u8OnScreen == 0; }
  void Locate();
  void PlaceNodes(const CKFlashUI* screen);
  void PlaceObjects();

  std::vector<FlashTarget3d> m_Targets3d;
  std::vector<FlashTarget2d> m_Targets2d;
  CKFlashElement* m_pAnchor = nullptr;
  std::uint8_t m_u8Enabled = 0;
  CKObject* m_pSecond = nullptr;
  std::uint8_t m_u8OnScreen = 0;
  float m_afPosition[2] = {};
  float m_afScale[2] = {1.0f, 1.0f};
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};

 private:
  std::vector<CKBase*> m_Raw3d;  // as loaded, checked at AfterLoad
  std::vector<CKBase*> m_Raw2d;
};

class CKFlashEvent : public CKObject {
  K_KIND(CKFlashEvent, CKObject, MakeTypeId(kFamilyGraphics, 35))
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  virtual void Fire() = 0;

  CKFlashMessageIn* m_pOwner = nullptr;
};

class CKFlashPlaySoundEvent : public CKFlashEvent {
  K_CLASS(CKFlashPlaySoundEvent, CKFlashEvent, kFamilyLogic, 185)
 public:
  // Owner, sound index.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The owner's screen's sound of that index, several voices, not positional.
  void Fire() override;

  std::int32_t m_i32Sound = -1;
};

class CKFlashStartEventEvent : public CKFlashEvent {
  K_CLASS(CKFlashStartEventEvent, CKFlashEvent, kFamilyLogic, 183)
 public:
  // Owner, event list.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override { m_Events.Clear(); }
  void Fire() override { m_Events.Fire(this); }

  CKEventList m_Events;
};

// Registers the flash interface's classes.
void RegisterFlashClasses();
