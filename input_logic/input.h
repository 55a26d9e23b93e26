#pragma once
// CKInput: the input manager (pads, mouse, keyboard, named action maps).
// Stand-in: the keyboard state from the window's key messages and the focus,
// the pad list, the vibration switch and requests, and named maps whose action
// states are set from outside (no devices are read yet).

#include <cstdint>

#include "core/manager.h"

// 16-byte pad identifier (instance or product GUID).
struct CKPadGuid {
  std::uint8_t m_au8Bytes[16] = {};
  bool operator==(const CKPadGuid& other) const;
};
void CopyGuid(CKPadGuid* destination, const CKPadGuid* source);

struct CKPadEntry {
  char m_szName[64] = {};
  CKPadGuid m_Instance;
  CKPadGuid m_Product;
};

// A named action map. Action states: 255 active.
class CKInputMap {
 public:
  static constexpr std::uint32_t kActionCount = 32;
  // 0 for an action outside the map.
  std::uint8_t GetActionState(std::uint32_t action) const { return action < kActionCount ? m_au8States[action] : 0; }
  void SetActionState(std::uint32_t action, std::uint8_t state) {
    if (action < kActionCount) m_au8States[action] = state;
  }

  const char* m_szName = "";
  std::uint8_t m_au8States[kActionCount] = {};
};

class CKInput : public CKManager {
  K_CLASS(CKInput, CKManager, kFamilyManager, 4)
 public:
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  // With 1 clears every device's state and enables the pads; with 0 disables them.
  void SetFocus(bool focused);
  // Key message from the window procedure (virtual key, lparam, down flag).
  void OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool down);

  bool IsKeyDown(std::uint32_t virtualKey) const { return virtualKey < 256 && m_u8Keys[virtualKey] != 0; }
  bool HasFocus() const { return m_bFocus; }
  bool ArePadsEnabled() const { return m_bPadsEnabled; }

  // Pads: the list the enumeration found (at most kMaxPads), then "_none".
  static constexpr std::uint32_t kMaxPads = 4;
  void EnumeratePads(std::uint32_t flag) { (void)flag; }
  std::uint32_t GetPadCount() const { return m_u32PadCount + 1; }
  std::int32_t GetPadIndex(const CKPadGuid& guid) const;
  // The "_none" identifier for an index outside the list.
  const CKPadGuid& GetPadGuid(std::int32_t index) const;
  // What the device enumeration found (stand-in for the devices).
  void SetPads(const CKPadEntry* pads, std::uint32_t count);

  // Index of the map of that name, -1 when none.
  std::int32_t FindMap(const char* name) const;
  CKInputMap* GetMap(std::int32_t index) { return index >= 0 && index < kMapCount ? &m_aMaps[index] : nullptr; }

  // Vibration: the allowed byte and the timed requests by owner and key.
  void SetVibrationEnabled(std::uint8_t enabled) { m_u8VibrationEnabled = enabled; }
  std::uint8_t GetVibrationEnabled() const { return m_u8VibrationEnabled; }
  void StartVibration(const void* owner, std::int32_t key, std::int32_t value, std::int32_t flag, std::uint8_t strength,
                      float seconds);
  void StopVibration(const void* owner, std::int32_t key);
  bool IsVibrating(const void* owner, std::int32_t key) const {
    return m_pVibrationOwner && m_pVibrationOwner == owner && m_i32VibrationKey == key;
  }
  std::uint8_t GetVibrationStrength() const { return m_u8VibrationStrength; }
  float GetVibrationSeconds() const { return m_fVibrationSeconds; }

 private:
  static constexpr std::int32_t kMapCount = 2;

  std::uint8_t m_u8Keys[256] = {};
  bool m_bFocus = false;
  bool m_bPadsEnabled = false;
  CKPadEntry m_aPads[kMaxPads];
  std::uint32_t m_u32PadCount = 0;
  CKInputMap m_aMaps[kMapCount] = {{"IKCommonGameManager", {}}, {"Flash Manager", {}}};
  std::uint8_t m_u8VibrationEnabled = 0;
  // One active timed request (the stand-in keeps the last one).
  const void* m_pVibrationOwner = nullptr;
  std::int32_t m_i32VibrationKey = 0;
  std::uint8_t m_u8VibrationStrength = 0;
  float m_fVibrationSeconds = 0.0f;
};
