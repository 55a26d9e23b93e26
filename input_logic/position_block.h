#pragma once
// Position blocks: input blocks that move a normalised pointer over the screen (0..1 on both
// axes, y 1 at the top; (-1, -1) when there is none) from the block player's directional menu
// actions at a set speed, or, in the Win32 variant, from the mouse. Every sequential ancestor
// records the block that started last as its current position child, so a root's
// GetPointerPosition reads it. Main thread only.

#include <cstdint>

#include "input_logic/input_block.h"

class CKMouseDevice;

class CKInputBlockPosition : public CKInputBlock {
  K_KIND(CKInputBlockPosition, CKInputBlock, MakeTypeId(kFamilyLogic, 392))
 public:
  // Register, become every ancestor's current position child, take the frame-buffer raster's
  // size and stand in the middle of the screen.
  void Start() override;
  void Stop() override;
  // After the input-block part nothing more; the position is (-1, -1).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  const float* GetPosition() const { return m_afPosition; }
  float GetWidth() const { return m_fWidth; }
  float GetHeight() const { return m_fHeight; }

  float m_afPosition[2] = {-1.0f, -1.0f};  // x, y
  float m_fWidth = 0.0f;
  float m_fHeight = 0.0f;

 protected:
  // Moves the pointer in pixels by the player's menu actions 0-3 (left, right, up, down) at speed
  // pixels per state unit and second; the point stays inside the raster. Without a raster size
  // the position stays where it is.
  void MoveByActions(float step, float speed);
};

class PS2_CKInputBlockPosition : public CKInputBlockPosition {
  K_CLASS(PS2_CKInputBlockPosition, CKInputBlockPosition, kFamilyLogic, 414)
 public:
  void Update(float step) override { MoveByActions(step, m_fSpeed); }
  // After the position part: speed (float).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  float m_fSpeed = 0.0f;
};

class REV_CKInputBlockPosition : public CKInputBlockPosition {
  K_CLASS(REV_CKInputBlockPosition, CKInputBlockPosition, kFamilyLogic, 456)
 public:
  void Update(float step) override { (void)step; }
};

class WIN32_CKInputBlockPosition : public CKInputBlockPosition {
  K_CLASS(WIN32_CKInputBlockPosition, CKInputBlockPosition, kFamilyLogic, 411)
 public:
  // Hides the pointer ((-1, -1)) until the mouse leaves the point it was hidden at.
  virtual void HidePointer();

  void Start() override;
  void Stop() override;
  // The mouse record's pointer when there is one and use-mouse is set, else the actions.
  void Update(float step) override;
  // After the position part: speed (float), use-mouse byte.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // A pointer within this of where it was hidden stays hidden.
  static constexpr float kShowDistance = 0.01f;

  float m_fSpeed = 0.0f;
  std::uint8_t m_u8UseMouse = 0;
  CKMouseDevice* m_pMouse = nullptr;
  float m_afSaved[2] = {0.0f, 0.0f};
  std::uint8_t m_bHidden = 0;
};
