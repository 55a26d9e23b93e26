#pragma once
// Slow motion: while it runs, the time-scaling node sets the game clock's
// time scale from its data's curve (scale against unscaled seconds), and
// puts the scale back to 1.0 when it stops.
//
// The level's one CKTimeScalingNodeFx is a standalone node of the effect
// service, found by its class: a 0x1B00 from any CKTimeScalingFxData binds
// it (a running node goes on with its elapsed time under the new data's
// curve); 0x1B01 stops it only from the data that bound it. Main thread.

#include <cstdint>
#include <vector>

#include "fx/fx_node.h"

class CKTimeScalingFxData : public CKFxData {
  K_CLASS(CKTimeScalingFxData, CKFxData, kFamilyLogic, 153)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;
  static constexpr std::uint16_t kMsgStop = 0x1B01;
  static constexpr std::uint8_t kStopAtEnd = 0x1;

  struct Key {
    float m_fTime;
    float m_fScale;
  };

  bool IsStandalone() override { return true; }
  std::uint32_t GetNodeType() override;
  // Mode 0: the data head; duration (f32); flags (u8); key count n (u8); n
  // keys (f32 time, f32 scale). Other modes the head only. 0 (logged) when
  // cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The data head only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  // 0x1B00 answers 0; 0x1B01 acts and answers 1, as every other id does.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // The curve at `t`: between the neighbouring keys around t, else 1.0
  // (before the first key, from the last key on, without keys).
  float EvaluateScale(float t) const;

  std::uint8_t m_u8Flags = 0;
  float m_fDuration = 0.0f;
  std::vector<Key> m_Keys;
};

class CKTimeScalingNodeFx : public CKNode3dFx {
  K_CLASS(CKTimeScalingNodeFx, CKNode3dFx, kFamilyLogic, 159)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  // Forgets the data.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start() override;
  void Stop() override;
  void StopOnPhase() override { Stop(); }
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  // The data comes by Bind only.
  void SetData(CKFxData* data) override { (void)data; }
  // Data and binder; the holder is untouched.
  void Bind(CKFxData* data, CKObject* binder) override;
  bool IsStandalone() override { return true; }

  // Stops when `data` and `binder` are the node's.
  void StopIfBound(const CKFxData* data, const CKObject* binder);

  CKObject* GetBinder() const { return m_pBinder; }
  float GetElapsed() const { return m_fElapsed; }
  float GetScale() const { return m_fScale; }

 private:
  CKObject* m_pBinder = nullptr;
  CKTimeScalingFxData* m_pData = nullptr;
  float m_fElapsed = 0.0f;
  float m_fScale = 1.0f;
};
