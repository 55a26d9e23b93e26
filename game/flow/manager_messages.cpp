// What level data asks of the game manager: the messages of both layers and the conditions that
// logic circuits bind to it. Results: 0 handled, 1 not handled; the two layers' answers are
// combined (3 before 2 before "1 when both are non-zero" before 0).
#include <algorithm>
#include <cstring>

#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/loc_text.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/video.h"

namespace {

// Takes each message through two layers: the common one deals with scenes, videos and message
// boxes, the game one with the current player's bits, the game flags and the event sequence's
// step. Both layers see every message, and CombineAnswers merges their results. Most game messages
// only write state that the flow code acts on later, rather than doing the work at once. The
// condition getters at the end read the same player bits and flags back, and BindCondition
// connects them to a circuit by condition id.
constexpr const char* kMessageLog = "game";

struct BoxKind {
  std::uint8_t m_u8Kind;
  std::uint8_t m_u8Layout;
};

// Only the first m_u32Count entries are meant. The unused ones are zero, which is also a valid box
// (0, 0), so the count has to match the entries written.
struct BoxMessage {
  BoxKind m_aBoxes[3];
  std::uint32_t m_u32Count;
};

// Messages 0x266C-0x2679: the boxes shown in turn.
constexpr BoxMessage kBoxMessages[14] = {
    {{{0, 0}}, 1}, {{{1, 0}}, 1}, {{{2, 0}}, 1}, {{{3, 5}}, 1}, {{{4, 3}}, 1},
    {{{5, 5}}, 1}, {{{6, 2}, {6, 3}, {6, 4}}, 3}, {{{2, 1}}, 1}, {{{3, 6}}, 1}, {{{4, 1}}, 1},
    {{{5, 6}}, 1}, {{{6, 3}, {6, 4}}, 2}, {{{5, 1}}, 1}, {{{6, 4}}, 1},
};

// The two bounds must span exactly the table's 14 entries, since the id minus the first one is the
// index. 0x2672 gives index 6, which shows kind 6 three times, with layouts 2, 3 and 4.
constexpr std::uint16_t kFirstBoxMessage = 0x266C;
constexpr std::uint16_t kLastBoxMessage = 0x2679;
constexpr std::uint32_t kVideoNotFullScreen = kVideoToTexture;

// A null payload reads as 0 and cannot be told from a real 0: message 0x26D0 without a payload
// sets event bit 0.
std::uint8_t PayloadByte(void* payload) { return payload ? *static_cast<const std::uint8_t*>(payload) : 0; }

// A bit number of 16 or more leaves the word unchanged and returns false, so the caller can log
// it. Bit 3 on 0x0001 gives 0x0009.
bool SetBit16(std::uint16_t* word, std::uint32_t n) {
  if (n >= 16) return false;
  *word = static_cast<std::uint16_t>(*word | (1u << n));
  return true;
}

}  // namespace

// The order of the two answers does not matter. One layer handling a message is enough: (1, 0)
// gives 0, (1, 1) gives 1 and (2, 3) gives 3.
std::int32_t IKCommonGameManager::CombineAnswers(std::int32_t a, std::int32_t b) {
  if (a == 3 || b == 3) return 3;
  if (a == 2 || b == 2) return 2;
  return a != 0 && b != 0 ? 1 : 0;
}

// Walks the panels from last to first and passes over empty entries and those that are not menus.
// A null panel array ends the loop at once.
void IKCommonGameManager::SetPanelsActive(bool active) {
  CKBase** panels = GetHudPanels();
  for (std::uint32_t i = GetHudPanelCount(); panels && i-- > 0;)
    if (panels[i] && panels[i]->IsKindOf(CKMenu::kTypeId)) static_cast<CKMenu*>(panels[i])->SetActive(active);
}

bool IKCommonGameManager::SceneHidesHud(void* scene) {
  const CKSrvCinematic* service = CKSrvCinematic::Get();
  if (!scene || !service) return false;
  const auto& scenes = service->GetScenes();
  // The payload is only compared as a pointer against the service's own list and is read through
  // the list's entry, so a pointer that is not a known scene is not dereferenced.
  const auto found = std::find(scenes.begin(), scenes.end(), static_cast<CKCinematicScene*>(scene));
  return found != scenes.end() && ((*found)->m_u16Options & CKCinematicScene::kStopsGame) != 0;
}

void IKCommonGameManager::ShowMessageBox(const char* text, std::uint32_t kind, std::uint32_t layout) {
  // The modal message box comes with the option screens: the box is logged.
  PC_LOG(Info, kMessageLog, "message box (%u, %u): %s", kind, layout, text);
}

// Takes the text up to its end or kMessageBoxUnits - 1 units, so there is room for the closing
// zero. Each unit from 0x80 up becomes one '?', so a character stored as a surrogate pair gives
// two. A null text gives an empty string.
void IKCommonGameManager::CopyBoxText(const char16_t* text, char (&out)[kMessageBoxUnits]) {
  std::size_t n = 0;
  for (; text && n + 1 < kMessageBoxUnits && text[n]; ++n) out[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
  out[n] = 0;
}

std::int32_t IKCommonGameManager::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case 0x500:
      if (SceneHidesHud(payload)) SetPanelsActive(false);
      return 0;
    case 0x2501: {
      // The payload is cast without a type check, so the sender must pass a CKVideo or null.
      auto* video = static_cast<CKVideo*>(payload);
      // A video drawn to a texture leaves the game visible, so the panels are hidden only for the
      // others, and only while the flow is in play.
      if (video && !(video->m_u32Flags & kVideoNotFullScreen) && GetFlowState() == kFlowPlay) SetPanelsActive(false);
      return 0;
    }
    case 0x2502: {
      auto* video = static_cast<CKVideo*>(payload);
      if (video && !(video->m_u32Flags & kVideoNotFullScreen) && m_pGameStructure) m_pGameStructure->MarkVideoDone(video);
      return 0;
    }
    case 0x2667:
      // The structure's current level is always the game level of the loaded level (it keeps no
      // choice of its own), so a named level cannot become current without being entered: only the
      // gated flag acts, and a level other than the current one is logged.
      if (payload && m_pGameStructure && payload != m_pGameStructure->GetCurrentGameLevel())
        PC_LOG(Debug, kMessageLog, "0x2667: the named game level is not the loaded one; the current level stays");
      // The answer stays 1 although the flag was set. The game layer has no case for this id
      // either, so the sender gets 1.
      SetOptionGatedFlag(1, 0);
      return 1;
    case 0x2669:
      StartHeroSequence(0, 0);
      return 0;
    case 0x266A:
      m_u32StateWord |= kStateEndDemo;
      return 0;
    case 0x266B:
      return 0;
    default:
      break;
  }
  if (messageId >= kFirstBoxMessage && messageId <= kLastBoxMessage) {
    // Here the payload points to a variable that holds the object pointer, one step further than
    // the scene and video messages, whose payload is the object itself.
    CKBase* object = payload ? *static_cast<CKBase* const*>(payload) : nullptr;
    if (!object || !object->IsKindOf(CKLocText::kTypeId)) return 0;
    char text[kMessageBoxUnits];
    CopyBoxText(static_cast<CKLocText*>(object)->GetText(), text);
    const BoxMessage& boxes = kBoxMessages[messageId - kFirstBoxMessage];
    // Every box of the entry shows the same text; only kind and layout differ.
    for (std::uint32_t i = 0; i < boxes.m_u32Count; ++i)
      ShowMessageBox(text, boxes.m_aBoxes[i].m_u8Kind, boxes.m_aBoxes[i].m_u8Layout);
    return 0;
  }
  return 1;
}

std::int32_t CKZqGameManager::HandleMessage(std::uint16_t messageId, void* payload) {
  // The common layer runs first and its answer does not stop the game layer.
  const std::int32_t common = IKCommonGameManager::HandleMessage(messageId, payload);
  return CombineAnswers(common, HandleGameMessage(messageId, payload));
}

std::int32_t CKZqGameManager::HandleGameMessage(std::uint16_t messageId, void* payload) {
  CKZqPlayer* player = GetCurrentPlayer();
  // The byte is read before the id is looked at, so any payload that is not null must point to at
  // least one readable byte, even for messages that ignore it.
  const std::uint8_t n = PayloadByte(payload);
  switch (messageId) {
    case 0x501:
      // Step 5 is the wait for the event's scene. At any other step the message changes nothing,
      // so an unrelated scene cannot push the sequence on.
      if (m_u8SequenceStep == 5) m_u8SequenceStep = 6;
      return 1;
    case 0x26C8:
      if (player) player->m_u8Value = n;
      return 0;
    case 0x26C9:
      DamagePlayer(n);
      return 0;
    case 0x26CA:
      m_u32GameFlags |= kGamePause20;
      return 0;
    case 0x26CB:
      m_u32GameFlags |= kGamePause33;
      return 0;
    case 0x26CC:
      // Starts the sequence from the beginning whatever step it is at; the next update acts on it.
      m_u8SequenceStep = 1;
      return 0;
    case 0x26CE:
      // Ends the wait of step 9, after which step 10 decides between the lost stage and the record
      // screen.
      m_u8SequenceStep = 10;
      return 0;
    case 0x26CF:
      // The wave is read as a full 32-bit value, not as the byte n, so the payload must be that
      // large.
      if (CKZqInGameInterfaceHola* hola = HolaPanel(); hola && payload) hola->StartWave(*static_cast<const std::int32_t*>(payload));
      return 0;
    case 0x26D0:
      // Bits 0-15 of the word are the event bits, 16-31 the first series bits.
      if (player && n < 32) {
        // The 32-bit numbering is split over two 16-bit words: n = 5 sets event bit 5, n = 18 sets
        // series bit 2.
        if (n < 16)
          SetBit16(&player->m_u16EventBits, n);
        else
          SetBit16(&player->m_u16SeriesBits1, n - 16u);
      } else if (n >= 32) {
        PC_LOG(Warn, kMessageLog, "event bit %u refused", static_cast<unsigned>(n));
      }
      return 0;
    case 0x26D1:
      if (player && !SetBit16(&player->m_u16SeriesBits1, n)) PC_LOG(Warn, kMessageLog, "series bit %u refused", n);
      return 0;
    case 0x26D2:
      if (IsPotionActive()) EndPotion();
      return 0;
    case 0x26D3:
      ReturnToFrontEnd();
      return 0;
    case 0x26D4:
      if (player) {
        player->m_u16ArticleBits |= 1u;
        player->m_u16BoughtBits |= 1u;
      }
      return 0;
    case 0x26D5:
    case 0x26D6:
    case 0x26D7:
    case 0x26D8:
    case 0x26D9:
      // The id itself gives the bit: 0x26D5 sets article bit 1 and 0x26D9 sets bit 5. Bit 0
      // belongs to 0x26D4, which also marks it bought.
      if (player) SetBit16(&player->m_u16ArticleBits, messageId - 0x26D4u);
      return 0;
    case 0x26DA:
      if (player) {
        player->m_u16ArticleBits |= 1u << 6;
        player->m_u16BoughtBits |= 1u << 6;
        // Spends all the money the player has, whatever the amount. 0x26DD sets the same article
        // bit without the bought bit and without spending.
        SpendMoney(player->m_i32Money);
      }
      return 0;
    case 0x26DB:
      if (player) player->m_u16ArticleBits |= 1u << 7;
      return 0;
    case 0x26DC:
      if (player) player->m_u16ArticleBits |= 1u << 8;
      return 0;
    case 0x26DD:
      if (player) player->m_u16ArticleBits |= 1u << 6;
      return 0;
    case 0x26DE:
      if (player && !SetBit16(&player->m_u16CharacterBits, n)) PC_LOG(Warn, kMessageLog, "character bit %u refused", n);
      return 0;
    case 0x26DF:
      m_u8ZendraMode = n;
      return 0;
    case 0x26E0:
      m_u32GameFlags |= kGamePause12;
      return 0;
    case 0x26E1:
      if (player) player->m_u8Health = n;
      return 0;
    default:
      return 1;
  }
}

// ---- conditions ------------------------------------------------------------------------------------

namespace {

// A number of 16 or more reads as not set, so a circuit with a bad argument gets false instead of
// an oversized shift.
bool Bit16(std::uint16_t word, std::uint32_t n) { return n < 16 && ((word >> n) & 1u) != 0; }

}  // namespace

// The argument is unused here and in several getters below; it is there because the getters bound
// by BindCondition share one signature.
bool CKZqGameManager::IsPotionConditionTrue(std::uint32_t) { return IsPotionActive(); }
bool CKZqGameManager::SeriesBit2(std::uint32_t n) {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player && Bit16(player->m_u16SeriesBits2, n);
}
// Without a competition team the two getters answer heroes 0 and 1, the same pair the event
// sequence passes to SetTeamCompetitors.
std::int32_t CKZqGameManager::CompetitorOfPlayer1(std::uint32_t) { return IsCompetitionTeam() ? m_u8HeroPlayer1 : 0; }
std::int32_t CKZqGameManager::CompetitorOfPlayer2(std::uint32_t) { return IsCompetitionTeam() ? m_u8HeroPlayer2 : 1; }
bool CKZqGameManager::IsCompetitionMode(std::uint32_t) { return (m_u32GameFlags & kGameCompetition) != 0; }
bool CKZqGameManager::IsGameUnderWay(std::uint32_t) { return (m_u32GameFlags & kGameUnderWay) != 0; }
// True only when both flags are clear, so it is not the opposite of IsGameUnderWay: in competition
// mode with no game under way, both are false.
bool CKZqGameManager::IsAdventureIdle(std::uint32_t) { return (m_u32GameFlags & (kGameCompetition | kGameUnderWay)) == 0; }
bool CKZqGameManager::EventBit(std::uint32_t n) {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player && Bit16(player->m_u16EventBits, n);
}
bool CKZqGameManager::CharacterBit(std::uint32_t n) {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player && Bit16(player->m_u16CharacterBits, n);
}
bool CKZqGameManager::BoughtBit(std::uint32_t n) {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player && Bit16(player->m_u16BoughtBits, n);
}

// The common layer is asked in every case. This layer binds only for flag 0 and a request that is
// not null; otherwise its own answer stays 1.
std::int32_t CKZqGameManager::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  const std::int32_t common = IKCommonGameManager::BindCondition(request, flag);
  std::int32_t own = 1;
  if (flag == 0 && request) {
    using Self = CKZqGameManager;
    // Handled is assumed first, and the default case takes it back for an unknown id. Id 1207
    // leaves 0 and binds EventBit, while 1210 ends with 1 and binds nothing here.
    own = 0;
    switch (request->m_u32ConditionId) {
      case 1200: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::IsPotionConditionTrue)); break;
      case 1201: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::SeriesBit2)); break;
      case 1202: request->BindIntGetter(this, static_cast<CKIntGetter>(&Self::CompetitorOfPlayer1)); break;
      case 1203: request->BindIntGetter(this, static_cast<CKIntGetter>(&Self::CompetitorOfPlayer2)); break;
      case 1204: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::IsCompetitionMode)); break;
      case 1205: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::IsGameUnderWay)); break;
      case 1206: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::IsAdventureIdle)); break;
      case 1207: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::EventBit)); break;
      case 1208: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::CharacterBit)); break;
      case 1209: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&Self::BoughtBit)); break;
      default: own = 1; break;
    }
  }
  // Neither layer answers 3: the combination is the messages' one without it.
  return CombineAnswers(common, own);
}
