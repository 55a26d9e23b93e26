#pragma once
// Effect kinds that stand in for the full ones until those are built: the
// lightning object's data, the electric arc, the input icon and the target
// cursor. Each derives from the effect bases and keeps only what its users
// read back.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

// A world node that keeps the data it plays and counts its starts.
class CKStandInNodeFx : public CKNode3dFx {
 public:
  void Start() override {
    CKNode3dFx::Start();
    ++m_u32Starts;
  }
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override { m_pData = data; }

  CKFxData* m_pData = nullptr;  // not owned
  std::uint32_t m_u32Starts = 0;
};

// The parameters of a lightning bolt stretched between two points. Level
// record (mode 0 only): the data head; f32 duration; f32 width; f32 length;
// u8 (bit 0: random animation start); f32 animation speed; u32 vertex colour.
// Its owner gives the end points and the option bits 0x02 (two points
// given), 0x04 (random offset) and 0x08 (vertex colour).
class CKLightningObjectFxData : public CKFxData {
  K_CLASS(CKLightningObjectFxData, CKFxData, kFamilyLogic, 102)
 public:
  static constexpr std::uint32_t kNodeType = MakeTypeId(kFamilyLogic, 101);
  static constexpr std::uint8_t kRandomStart = 0x01;
  static constexpr std::uint8_t kTwoPoints = 0x02;
  static constexpr std::uint8_t kRandomOffset = 0x04;
  static constexpr std::uint8_t kPaintColour = 0x08;

  std::uint32_t GetNodeType() override { return kNodeType; }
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

// A jagged arc of light between two world points.
class CKElectricArcNodeFx : public CKStandInNodeFx {
  K_CLASS(CKElectricArcNodeFx, CKStandInNodeFx, kFamilyLogic, 89)
 public:
  // The two end points, when the node is held by that owner.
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
  static constexpr std::uint32_t kNodeType = MakeTypeId(kFamilyLogic, 90);

  std::uint32_t GetNodeType() override { return kNodeType; }
  // Level record (mode 0 only): the data head, f32 width and height (a user that sizes its icons
  // itself overwrites them).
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
// (index -1: the sequence's own glyph). A placed icon of a held node is a text of the 2D
// manager's front layer showing the glyph of its block's control, at the placed x and y
// (normalised screen units, y up); hiding or releasing the node takes it off.
class CKInputIconNodeFx : public CKStandInNodeFx {
  K_CLASS(CKInputIconNodeFx, CKStandInNodeFx, kFamilyLogic, 90)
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
  // Given back by its holder: the icon leaves the screen and forgets its placement.
  void Release(const CKObject* owner) override;
  void StopAndRelease(const CKObject* owner) override;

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
  // Forgets the placement once the node is no longer held.
  void AfterRelease();
  // Puts the text on the front layer or takes it off, after any change.
  void Refresh();
  CText2d* m_pText = nullptr;   // owned
  CScene2d* m_pLayer = nullptr;  // the front layer the text was added to, while on it
};

// A cursor over a marked target, following a world point for its owner.
class CKTargetCursorNodeFx : public CKStandInNodeFx {
  K_CLASS(CKTargetCursorNodeFx, CKStandInNodeFx, kFamilyLogic, 91)
 public:
  virtual void SetPosition(const CKVector3& point, const CKObject* owner) {
    if (owner == m_pOwner) m_vPosition = point;
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
};
