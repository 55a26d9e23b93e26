#pragma once
// The HDR glow: blends the colour and intensity of the post-rendering
// effect's HDR parameter sets towards the sets that requests name, over the
// request's time, and switches the glow off again.
//
// The level's one CKHDRNodeFx is a standalone node of the effect service:
// every CKHDRFxData request binds it. A plain request (0x1B00) blends the
// default set; a stacked one (0x1B03) pushes onto the stack, whose top the
// stack set blends to, and 0x1B04 pops it. 0x1B01 fades the glow out. Each
// message's payload points to the f32 time. Main thread only.

#include <cstdint>
#include <vector>

#include "fx/colour_fade.h"
#include "fx/fx_node.h"

class CHDRData;

class CKHDRFxData : public CKFxData {
  K_CLASS(CKHDRFxData, CKFxData, kFamilyLogic, 60)
 public:
  static constexpr std::uint16_t kMsgRequest = 0x1B00;
  static constexpr std::uint16_t kMsgFadeOut = 0x1B01;
  static constexpr std::uint16_t kMsgPush = 0x1B03;
  static constexpr std::uint16_t kMsgPop = 0x1B04;
  static constexpr std::uint32_t kStacked = 0x2;

  bool IsStandalone() override { return true; }
  std::uint32_t GetNodeType() override;
  // Mode 0: the data head, the target set (object reference), the default
  // time (f32). Other modes the head only. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The data head only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The time takes the default time.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  bool IsStacked() const { return (m_u32Flags & kStacked) != 0; }

  CHDRData* m_pTarget = nullptr;
  float m_fDefaultTime = 0.0f;
  float m_fTime = 0.0f;  // the current request's time
  std::uint32_t m_u32Flags = 0;
};

class CKHDRNodeFx : public CKNode3dFx {
  K_CLASS(CKHDRNodeFx, CKNode3dFx, kFamilyLogic, 62)
 public:
  struct Entry {
    CKHDRFxData* m_pData;
    CKObject* m_pOwner;
  };

  // The base record, then the stack set and the default set (references).
  // 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Clears the data and the four rates.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start() override;
  void Stop() override;
  void StopOnPhase() override { Stop(); }
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  // The data comes by Bind only.
  void SetData(CKFxData* data) override { (void)data; }
  // A plain request, or a push when the data's stacked flag is set.
  void Bind(CKFxData* data, CKObject* owner) override;
  bool IsStandalone() override { return true; }

  // Removes the entry {data, owner} (the most recent such one), blending
  // back over the data's time.
  void Pop(CKHDRFxData* data, CKObject* owner);
  // Fades the default set back to white and intensity 0 at `rate` intensity
  // units a second (0 or less: the default set stays); the stack is emptied
  // and the node forgets its data and owner.
  void FadeOut(float rate);

  const std::vector<Entry>& GetStack() const { return m_Stack; }  // the top is the last
  CHDRData* GetStackSet() const { return m_pStackSet; }
  CHDRData* GetDefaultSet() const { return m_pDefaultSet; }
  float GetDefaultIntensityRate() const { return m_fDefaultIntensityRate; }
  float GetDefaultColourRate() const { return m_fDefaultColourRate; }
  float GetStackIntensityRate() const { return m_fStackIntensityRate; }
  float GetStackColourRate() const { return m_fStackColourRate; }
  void SetSets(CHDRData* stackSet, CHDRData* defaultSet) {
    m_pStackSet = stackSet;
    m_pDefaultSet = defaultSet;
  }

 private:
  void BindPlain(CKHDRFxData* data, CKObject* owner);
  void BindStacked(CKHDRFxData* data, CKObject* owner);
  // One blend step of `set` towards `target` (none: white, intensity 0);
  // answers whether the set reached it.
  bool Blend(CHDRData* set, const CHDRData* target, float colourRate, float intensityRate, float dt);
  void SetCurrent(const CHDRData* set);

  std::vector<Entry> m_Stack;
  float m_fDefaultIntensityRate = 0.0f;
  float m_fDefaultColourRate = 0.0f;
  float m_fStackColourRate = 0.0f;
  float m_fStackIntensityRate = 0.0f;
  FxColourFade m_Fade;
  CHDRData* m_pDefaultSet = nullptr;
  CHDRData* m_pStackSet = nullptr;
  CKHDRFxData* m_pData = nullptr;
};
