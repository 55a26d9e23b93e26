#pragma once
// Camera shakes. CKQuakeCameraLauncher names a shake row of the camera
// service (by its key object) and the place the shake comes from, with a
// distance falloff; CKHkLaunchQuakeCamera is a level hook that launches its
// launcher's shake on message 0x600, or every frame while it runs.
//
// Launcher record (mode 0): key reference, source node reference, f32 inner
// radius, f32 outer radius, u8 full intensity.
// Hook record (mode 0, after the hook's): launcher reference, u8 repeat.

#include <cstdint>

#include "core/objects/updatable.h"

class CKQuakeCameraLauncher : public CKAccessor {
  K_CLASS(CKQuakeCameraLauncher, CKAccessor, kFamilyComponent, 42)
 public:

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The accessor's get and set of the accessed object: the key.
  CKObject* OperationA() const override { return m_pKey; }
  void OperationB(CKObject* key) override { m_pKey = key; }

  // Plays the shake at full intensity whatever the distance; false without a key or an idle updater.
  virtual bool Launch();
  // 1 with full intensity; else by the distance from the source node to the
  // current camera's eye: 1 up to the inner radius, 0 beyond the outer, linear between.
  float GetIntensity() const;

  CKObject* m_pKey = nullptr;         // level data
  std::uint32_t m_u32Row = 0;
  CKObject* m_pSourceNode = nullptr;  // level data
  float m_fInnerRadius = 0.0f;
  float m_fOuterRadius = 0.0f;
  std::uint8_t m_u8FullIntensity = 0;
};

class CKHkLaunchQuakeCamera : public CKHook {
  K_CLASS(CKHkLaunchQuakeCamera, CKHook, kFamilyHook, 136)
 public:
  static constexpr std::uint16_t kMsgLaunch = 0x600;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override { m_u8Running = m_u8Repeat; }
  void OnRestart() override { m_u8Running = m_u8Repeat; }
  void Update(CKClock* frame) override;

  CKQuakeCameraLauncher* m_pLauncher = nullptr;  // level data
  std::uint8_t m_u8Repeat = 0;
  std::uint8_t m_u8Running = 0;
};
