#pragma once
// CKSoundListener: the game's ear. It follows the camera (or an object for its
// position), feeds the engine listener each frame and gives the voice manager
// the listener position and matrix. CKSoundOutputEffect: a level's reverb
// preset, made the output's reverb by message 0x100.

#include <cstdint>

#include "audio/aud/sound_services.h"
#include "core/math/math.h"
#include "core/objects/object.h"

struct AudInstance;
class CKClock;
class CSGMovable;

class CKSoundListener {
 public:
  CKSoundListener();
  virtual ~CKSoundListener();
  CKSoundListener(const CKSoundListener&) = delete;
  CKSoundListener& operator=(const CKSoundListener&) = delete;

  void SetObject(CSGMovable* node) {
    m_pPositionObject = node;
    m_u32PositionSource = 1;
  }
  // The node goes (its owner is released): a listener that takes its position
  // or orientation from it drops it and follows the camera. Whoever hands the
  // listener a node gives it back this way before the node's owner goes.
  void ReleaseObject(const CKObject* node);
  void UseCameraPosition(bool camera) { m_u32PositionSource = camera ? 0 : 1; }
  void UseCameraOrientation(bool camera) { m_u32OrientationSource = camera ? 0 : 1; }
  void SetDopplerFactor(float factor) { m_fDoppler = factor; }
  void SetRolloffFactor(float factor) { m_fRolloff = factor; }
  CKVector3 GetPosition() const;
  // Null when there is no engine listener.
  const CKMatrix* GetOrientation() const;
  // The orientation with the listener position; null without an orientation.
  const CKMatrix* GetMatrix();
  void Update(CKClock* frame);
  bool LoadLevelRecord(CKStream* stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

  AudInstance* m_pEngineListener = nullptr;
  CSGMovable* m_pPositionObject = nullptr;
  CSGMovable* m_pOrientationObject = nullptr;
  float m_fDoppler = 1.0f;
  float m_fRolloff = 1.0f;
  float m_fVelocityScale = 1.0f;
  CKVector3 m_Previous{0.0f, 0.0f, 0.0f};
  CKVector3 m_Velocity{0.0f, 0.0f, 0.0f};
  CKMatrix* m_pMatrix = nullptr;
  std::uint32_t m_u32PositionSource = 0;     // 0 camera, 1 position object, else the origin
  std::uint32_t m_u32OrientationSource = 0;  // 0 camera, 1 orientation object
  AudInstance* m_pOutput = nullptr;

 private:
  const CSGMovable* CameraNode() const;
  mutable bool m_bNoCameraLogged = false;
  CKMatrix m_OwnMatrix{};  // when the matrix pool has none to give
};

class CKSoundOutputEffect : public CKObject {
  K_CLASS(CKSoundOutputEffect, CKObject, kFamilyManager, 5)
 public:
  static constexpr std::uint16_t kMessageApply = 0x100;

  ~CKSoundOutputEffect() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t m_u32Value = 0;
  AudI3DL2Reverb* m_pReverb = nullptr;  // 48 bytes, owned
};
