#pragma once
// The level's weather: presets and the weather centre that drives the sky.
//
// CKWeatherPreset (family 6, class 39) holds one mood of the sky: the cloud
// layer's settings, two colours, the second dome's texture scroll speed and
// flag bits. CKHkWeatherCenter (family 2, class 234), a hook of the level's
// level-manager group, owns the level's presets and applies them to the cloud
// layer, two sky domes, a third node and the viewport's clear colour.
//
// Requests: others push a preset with a blend time and pop it again later; the
// most recent request wins and a pop blends back to the request below it. The
// bottom request (the base, owned by the centre) is never removed; level data
// changes its preset through message 0x73. A blend interpolates the colours
// byte by byte from preset "from" to preset "to" while the cloud layer runs
// its own transition; the whole preset (flags, scroll speed, clouds) takes
// effect when the blend ends. Main thread only.

#include <cstdint>
#include <vector>

#include "core/objects/updatable.h"
#include "render/clouds_node_fx.h"

class CNode;
class CSGLeaf;
class CGeometry;
class CKBindRequest;

class CKWeatherPreset : public CKComponent {
  K_CLASS(CKWeatherPreset, CKComponent, kFamilyComponent, 39)
 public:
  static_assert(kTypeId == 2502);
  // Flag bits.
  static constexpr std::uint8_t kClearColourNoDomeA = 0x1;  // hide the first dome, colour A clears the view
  static constexpr std::uint8_t kHideDomeB = 0x2;
  static constexpr std::uint8_t kHideThird = 0x4;
  static constexpr std::uint8_t kHasClouds = 0x8;

  // Mode 0: cloud settings (52 bytes), colour B, colour A (r, g, b, a bytes),
  // flags (byte), scroll speed (u, v floats). 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Flags, both colours and the cloud settings (not the scroll speed).
  void CopyFrom(const CKWeatherPreset& preset);

  CloudSettings m_Clouds{};
  std::uint8_t m_au8ColourA[4] = {255, 255, 255, 255};  // first dome's geometries, or the clear colour
  std::uint8_t m_au8ColourB[4] = {255, 255, 255, 255};  // second dome's first geometry
  float m_afScroll[2] = {0.0f, 0.0f};                   // second dome's texture units per second
  std::uint8_t m_u8Flags = 0;
};

class CKHkWeatherCenter : public CKHook {
  K_CLASS(CKHkWeatherCenter, CKHook, kFamilyHook, 234)
 public:
  static_assert(kTypeId == 14978);
  static constexpr std::uint16_t kMsgSetBase = 0x73, kMsgHideClouds = 0x74;
  static constexpr std::uint32_t kCondCloudsHidden = 200;

  struct Request {
    std::uint8_t m_u8Preset = 0;
    const CKObject* m_pOwner = nullptr;
  };

  ~CKHkWeatherCenter() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // After the hook's: first dome, second dome, third node, cloud effect, preset
  // count (byte), the presets, current preset, default preset index (byte).
  // 0, logged, for a record cut short or a count the stream cannot hold.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Applies preset 0.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Before play starts or restarts: clouds shown, the request stack back to
  // the base request {default preset, the centre}, the default preset applied.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // Clouds hidden, the start-up clear colour back (alpha 0).
  bool OnStop() override;
  void Update(CKClock* frame) override;

  // Virtual so that tests can watch the requests of others.
  virtual void PushPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner);
  virtual void PopPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner);

  // The whole preset at once (no blend). An index at or beyond the count, or a
  // missing preset, applies nothing (logged).
  void ApplyPreset(std::uint32_t index);
  // Colours, translucency and the second dome's texture scroll of the current preset.
  void ApplySky(float frameLength);

  bool CloudsHidden() { return m_pClouds == nullptr || !m_pClouds->IsShown(); }
  std::uint32_t GetPresetCount() const { return static_cast<std::uint32_t>(m_Presets.size()); }
  CKWeatherPreset* GetPreset(std::uint32_t index) const {
    return index < m_Presets.size() ? m_Presets[index] : nullptr;
  }
  // Bottom first.
  const std::vector<Request>& GetRequests() const { return m_Requests; }
  std::uint8_t GetFrom() const { return m_u8From; }
  std::uint8_t GetTo() const { return m_u8To; }
  float GetProgress() const { return m_fProgress; }

  CNode* m_pDomeA = nullptr;
  CNode* m_pDomeB = nullptr;
  CSGLeaf* m_pThirdNode = nullptr;
  CCloudsNodeFx* m_pClouds = nullptr;
  CKWeatherPreset* m_pCurrent = nullptr;
  std::uint8_t m_u8DefaultPreset = 0;

 private:
  void ShowClouds(bool shown);
  void StartBlend(std::uint8_t to, float blendSeconds);
  void ResetRequests(std::uint8_t base);
  // The viewport's clear colour := the start-up back colour, alpha 0 (when it differs).
  static void RestoreClearColour();

  std::vector<CKWeatherPreset*> m_Presets;  // not owned
  std::vector<Request> m_Requests;          // the base first, the top last
  std::uint8_t m_u8From = 0;
  std::uint8_t m_u8To = 0;
  float m_fRate = 1.0f;
  float m_fProgress = 1.0f;
};

// The first member hook of the group (in member-list order) that is a weather
// centre (type id 14978); null without a group or a centre.
CKHkWeatherCenter* FindWeatherCenter(CKBase* group);
