// The sports event's side panels: names, score and multiplier texts and the bar gauges.
#include "game/flow/event_side_panels.h"

#include <cstdio>

#include "core/io/stream.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "render/sg_node.h"
#include "ui2d/flash_elements.h"
#include "ui2d/text_2d.h"

// ---- load and release ---------------------------------------------------------------------------

std::int32_t CKZqInGameZendraSide::Load(CKStream* stream, std::uint32_t mode) {
  // The menu's own part is read first, so a failure there ends the load before a panel field is
  // touched.
  if (CKMenu::Load(stream, mode) == 0) return 0;
  // Groups of two gauge records and a text scale: one on the right, two on the left.
  bool ok = true;
  // A gauge count of 2 gives one group and a count of 4 gives two: group 1 fills records 2 and 3,
  // then text scale 1. The first failed read stops both loops, because each field starts where the
  // one before it ended.
  for (std::uint32_t group = 0; ok && group * 2 < GetGaugeCount(); ++group) {
    for (std::uint32_t k = group * 2; ok && k < group * 2 + 2; ++k) {
      ok = game::ReadGaugeRecord(stream, &m_aGauges[k]);
      // The side comes from the panel's class, 0 for the left and 1 for the right, whatever the
      // read left in the record.
      m_aGauges[k].m_u8Side = GetSide();
    }
    ok = ok && stream->ReadValue(&m_afTextScales[group]);
  }
  // The held textures, stored from the last field to the first; each an i16-length name.
  GfxTexture** textures = GetTextures();
  // With four textures the stream's first name goes to entry 3 and its last to entry 0, so the
  // direction of the loop must stay as it is.
  for (std::uint32_t i = GetTextureCount(); ok && i-- > 0;) {
    // Two bytes, the i16 length, are the least a name can take; with fewer left the load fails
    // instead of reading on.
    ok = stream->GetRemaining() >= 2;
    if (ok) stream->ReadTextureRef(&textures[i], true);
  }
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

void CKZqInGameZendraSide::ReleaseData() {
  CKMenu::ReleaseData();
  GfxTexture** textures = GetTextures();
  for (std::uint32_t i = 0; i < GetTextureCount(); ++i) {
    // Null entries are skipped, so a partly filled array can be released, and clearing each entry
    // keeps a second call from releasing it twice.
    if (textures[i] != nullptr) GfxTextureRelease(textures[i]);
    textures[i] = nullptr;
  }
}

// ---- helpers --------------------------------------------------------------------------------------

CKBase* CKZqInGameZendraSide::PairObject(std::uint32_t pair) {
  // An index past the panel's own pairs gives null, just as an empty pair does, so callers need a
  // single test.
  return pair < GetPairCount() ? GetPairs()[pair].m_pSecond : nullptr;
}

CText2d* CKZqInGameZendraSide::PairText(std::uint32_t pair) { return KindAs<CText2d>(PairObject(pair)); }

CKMenuElement2d* CKZqInGameZendraSide::FindElement2d(const CKBase* object) {
  if (object == nullptr) return nullptr;
  // If an object has several records the last one is found. The pointer leads into the screen's
  // own array, so a write through it changes the element itself.
  for (std::uint32_t i = m_Elements2d.m_u32Count; i-- > 0;)
    if (m_Elements2d[i].m_pObject == object) return &m_Elements2d[i];
  return nullptr;
}

std::uint8_t CKZqInGameZendraSide::CompetitorOfPlayer(std::uint32_t player) {
  IKCommonGameManager* owner = GetOwner();
  // Without a CKZqGameManager as owner the player number itself serves as the competitor index.
  if (owner == nullptr || !owner->IsKindOf(CKZqGameManager::kTypeId)) return static_cast<std::uint8_t>(player);
  auto* manager = static_cast<CKZqGameManager*>(owner);
  return static_cast<std::uint8_t>(player == 0 ? manager->CompetitorOfPlayer1(0) : manager->CompetitorOfPlayer2(0));
}

const char* CKZqInGameZendraSide::CompetitorName(std::uint32_t competitor) {
  IKCommonGameManager* owner = GetOwner();
  if (owner == nullptr || !owner->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  auto* manager = static_cast<CKZqGameManager*>(owner);
  // The index is checked against the loaded count because CompetitorOfPlayer can return a plain
  // player number that has no link to this table.
  if (manager->m_ppCompetitorNames == nullptr || competitor >= manager->m_u32CompetitorNameCount) return nullptr;
  return manager->m_ppCompetitorNames[competitor];
}

void CKZqInGameZendraSide::Send(std::uint32_t element) {
  Note("message", static_cast<float>(element));
  // The left panel has 14 elements and the right one 11, so the index is checked against the
  // panel's own count. The note is made before this test, so a request out of range is logged too.
  if (element >= GetFlashElementCount()) return;
  if (CKFlashMessageOut* message = KindAs<CKFlashMessageOut>(GetFlashElements()[element])) message->Send();
}

void CKZqInGameZendraSide::WriteFlashText(std::uint32_t element, const char* text) {
  if (element >= GetFlashElementCount()) return;
  if (CKFlashText* flashText = KindAs<CKFlashText>(GetFlashElements()[element])) flashText->SetText(text);
}

void CKZqInGameZendraSide::Toggle(std::uint32_t element, std::uint32_t pair, bool on) {
  Send(element);
  SetOscillating(pair, on);
}

void CKZqInGameZendraSide::SetOscillating(std::uint32_t pair, bool on) {
  CKMenuElement2d* element = FindElement2d(PairObject(pair));
  if (element == nullptr) return;
  element->m_u8Oscillate = on ? 1 : 0;
  // The time returns to zero on a stop alone: the next start begins from the beginning, while
  // switching on an element that already oscillates does not restart it.
  if (!on) element->m_fTime = 0.0f;
}

void CKZqInGameZendraSide::DrawGauges(std::uint32_t pair, std::uint32_t first, float a, float b) {
  CNode* node = KindAs<CNode>(PairObject(pair));
  if (node == nullptr) return;
  // Two neighbouring records are used, so with four in m_aGauges `first` can be at most 2.
  // SetGauge passes 0 and SetPlayerGauge passes 2.
  game::SetGaugeFrame(node, m_aGauges[first], 0, a, 1, 1, 0);
  game::SetGaugeFrame(node, m_aGauges[first + 1], 1, b, 1, 1, 0);
}

void CKZqInGameZendraSide::ApplyTextScale(std::uint32_t pair, float scale) {
  CText2d* text = PairText(pair);
  if (text == nullptr) return;
  if (CKMenuElement2d* element = FindElement2d(text)) {
    element->m_fBaseScale = scale;
  } else {
    text->m_afScale[0] = scale;
    text->m_afScale[1] = scale;
  }
}

void CKZqInGameZendraSide::SetName(std::uint32_t pair, std::uint32_t competitor) {
  // A missing name leaves the text as it was instead of blanking it.
  CText2d* text = PairText(pair);
  const char* name = CompetitorName(competitor);
  if (text != nullptr && name != nullptr) text->SetText(name);
}

// ---- operations -----------------------------------------------------------------------------------

void CKZqInGameZendraSide::ShowGauge(float a, float b) {
  Note("show gauge", a, b);
  Toggle(kElementShowGauge, kPairName1, true);
}

void CKZqInGameZendraSide::SetGauge(float a, float b) {
  Note("gauge", a, b);
  DrawGauges(kPairGauge, 0, a, b);
}

void CKZqInGameZendraSide::HideGauge() {
  Note("hide gauge");
  Toggle(kElementHideGauge, kPairName1, false);
}

void CKZqInGameZendraSide::SetScore(std::int32_t value) {
  Note("score", static_cast<float>(value));
  // The longest value, -2147483648, takes 11 characters and the end mark, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WriteFlashText(GetScoreElement(), text);
}

void CKZqInGameZendraSide::SetText(const char* text) {
  Note("text");
  // A null text is turned into an empty one, which clears what the element showed.
  WriteFlashText(GetScoreElement(), text != nullptr ? text : "");
}

void CKZqInGameZendraSide::SetMultiplier(std::int32_t value) {
  Note("multiplier", static_cast<float>(value));
  // With "x " in front the longest value needs 14 of the 16 bytes, end mark included.
  char text[16];
  std::snprintf(text, sizeof text, "x %d", static_cast<int>(value));
  WriteFlashText(GetMultiplierElement(), text);
}

void CKZqInGameZendraSide::ClearText() {
  Note("clear text");
  WriteFlashText(kElementClearText, "");
}

std::uint32_t CKZqInGameZendraSide::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) ApplyTextScale(kPairName1, m_afTextScales[0]);
  if (mode <= 1) {
    // The competitor is looked up again at each update in mode 0 or 1, so a change of team reaches
    // the names without a reload.
    const std::uint8_t competitor = CompetitorOfPlayer(GetPlayer());
    SetName(kPairName1, competitor);
    SetName(kPairName2, competitor);
  }
  return GetScreenId();
}

// ---- the left panel's player gauge ----------------------------------------------------------------

std::uint32_t CKZqInGameZendraLeft::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  if (mode == 1) {
    // Mode 1 starts the third name with the first player's competitor. It has to be set before the
    // SetName call below, which writes it in the same update.
    m_u8ShownPlayer = CompetitorOfPlayer(0);
    ApplyTextScale(kPairName3, m_afTextScales[1]);
  }
  const std::uint32_t screen = CKZqInGameZendraSide::OnUpdate(mode, argument);
  if (mode <= 1) SetName(kPairName3, m_u8ShownPlayer);
  return screen;
}

void CKZqInGameZendraLeft::ShowPlayerGauge(float a, float b, std::uint8_t first) {
  Note("show player gauge", a, b, static_cast<float>(first));
  // A `first` of 1 selects player 0 and any other value player 1. Only the index is stored here;
  // the text follows at the next OnUpdate in mode 0 or 1.
  m_u8ShownPlayer = CompetitorOfPlayer(first == 1 ? 0 : 1);
  Toggle(kElementShowPlayerGauge, kPairName3, true);
}

void CKZqInGameZendraLeft::SetPlayerGauge(float a, float b) {
  Note("player gauge", a, b);
  DrawGauges(kPairPlayerGauge, 2, a, b);
}

void CKZqInGameZendraLeft::HidePlayerGauge() {
  Note("hide player gauge");
  Toggle(kElementHidePlayerGauge, kPairName3, false);
}
