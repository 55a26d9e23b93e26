// The event selection's screens: competitor selection (13) and difficulty (14).
#include "core/game/game_level.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "gfx/core/texture.h"
#include "menus/button_double.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Gives null for a missing array, an empty entry or an object of another type, so callers need a
// single null test. The index is not checked against the number of pairs: it must be in range
// already.
CKObject2d* PairObject2d(CKMenuRefPair* pairs, std::uint32_t index) {
  CKBase* object = pairs != nullptr ? pairs[index].m_pSecond : nullptr;
  return object != nullptr && object->IsKindOf(CKObject2d::kTypeId) ? static_cast<CKObject2d*>(object) : nullptr;
}

void SetPairTexture(CKMenuRefPair* pairs, std::uint32_t index, GfxTexture* texture) {
  if (CKQuad2d* quad = MenuPartQuad(PairObject2d(pairs, index))) quad->SetTexture(texture);
}

// A null text is written as an empty string, which clears what the object showed before. An object
// that is not a text is left alone.
void SetPairString(CKMenuRefPair* pairs, std::uint32_t index, const char* text) {
  CKObject2d* object = PairObject2d(pairs, index);
  if (object != nullptr && object->IsKindOf(CText2d::kTypeId)) static_cast<CText2d*>(object)->SetText(text != nullptr ? text : "");
}

// The competitor's name (the game manager's name table; empty outside it).
const char* CompetitorName(const CKZqGameManager* game, std::uint32_t competitor) {
  if (game == nullptr || game->m_ppCompetitorNames == nullptr || competitor >= game->m_u32CompetitorNameCount) return "";
  const char* name = game->m_ppCompetitorNames[competitor];
  return name != nullptr ? name : "";
}

}  // namespace

// ---- competitor selection ----------------------------------------------------------------------

CKZqMenuZendraChar::~CKZqMenuZendraChar() { CKZqMenuZendraChar::ReleaseData(); }

// Gives back the texture references that Load took. Each pointer is nulled once released, so when
// the destructor calls this again after an earlier release it finds nothing to release twice.
void CKZqMenuZendraChar::ReleaseData() {
  for (GfxTexture*& texture : m_apPortraits)
    if (texture != nullptr) {
      GfxTextureRelease(texture);
      texture = nullptr;
    }
  CKMenu::ReleaseData();
}

// The base record comes first in the stream and the portraits follow it, so the base must succeed
// before they are read. A failure partway keeps the portraits read so far in the array, where
// ReleaseData finds them.
std::int32_t CKZqMenuZendraChar::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  for (GfxTexture*& texture : m_apPortraits)
    if (stream->ReadTextureRef(&texture, true) <= 0) {  // a reference of the screen's own, released with it
      PC_LOG(Warn, kMenuLog, "competitor screen record ends early at offset %d", stream->Tell());
      return 0;
    }
  return 1;
}

// Starts a player on the hero stored in the game manager. A stored value outside the competitors
// falls back to the player's own number, which keeps the two defaults apart.
std::uint8_t CKZqMenuZendraChar::GetInitialFocus(std::uint32_t player) {
  const CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return player == 0 ? 0 : 1;
  const std::uint8_t hero = player == 0 ? game->m_u8HeroPlayer1 : game->m_u8HeroPlayer2;
  return hero < kCompetitors ? hero : static_cast<std::uint8_t>(player);
}

// One bit per competitor, bit 0 for competitor 0, cut to the low twelve. Without a current player
// the result is 1, so competitor 0 alone can be chosen.
std::uint16_t CKZqMenuZendraChar::UnlockedCompetitors() const {
  const CKZqGameManager* game = ZqGameOf(this);
  const CKZqPlayer* player = game != nullptr ? game->GetCurrentPlayer() : nullptr;
  return player != nullptr ? static_cast<std::uint16_t>(player->m_u16CharacterBits & 0xFFF) : 1;
}

// Runs when player 1 validates and the join question was answered yes. Clearing the wish first
// keeps it from running again on a later press.
void CKZqMenuZendraChar::JoinSecondPlayer() {
  CKZqGameManager* game = ZqGameOf(this);
  m_u8JoinWanted = 0;
  // Avoids starting both players on one competitor. With stored heroes 3 and 5 and player 1
  // standing on 5, player 2's default of 5 collides, so player 2 is given 3.
  if (GetInitialFocus(1) == m_au8Cursor[0]) m_au8Shown[1] = m_au8Cursor[1] = GetInitialFocus(0);
  m_u8TwoPlayers = 1;
  if (game != nullptr) {
    // This bit is what IsMenuPlayer(1) tests, so from here on navigation, marker and portrait
    // updates include player 2.
    game->m_u32StateWord |= IKCommonGameManager::kStatePausePlayer1;
    game->m_u8TwoPlayers = 1;
  }
  PC_LOG(Info, kMenuLog, "competitors: player 2 joins");
  ChangeWidgetState(m_au8Focus[1], CKInterfaceWidget::kRequestFocus);
}

void CKZqMenuZendraChar::ShowCompetitor(std::uint32_t p) {
  const std::uint32_t other = 1 - p;
  const std::uint16_t unlocked = UnlockedCompetitors();
  // While the other player shows this competitor and is confirmed or still choosing, the panel
  // keeps its previous competitor instead of following the cursor.
  const bool held = m_au8Shown[other] == m_au8Cursor[p] && (m_au8Confirmed[other] != 0 || IsMenuPlayer(other));
  if (!held) m_au8Shown[p] = m_au8Cursor[p];
  const std::uint32_t c = m_au8Shown[p];
  if (c >= kCompetitors) return;
  // The alternate portrait, kTakenPortrait places further in the array, stands for a locked
  // competitor or for one on which both cursors rest after the other player confirmed it.
  const bool taken = (unlocked & (1u << c)) == 0 ||
                     (m_au8Cursor[0] == c && m_au8Cursor[1] == c && m_au8Confirmed[other] != 0);
  SetPairTexture(m_aPairs, p, m_apPortraits[taken ? kTakenPortrait + c : c]);
  SetPairString(m_aPairs, 2 + p, CompetitorName(ZqGameOf(this), c));
}

void CKZqMenuZendraChar::PlaceMarker(std::uint32_t p) {
  CKZqGameManager* game = ZqGameOf(this);
  CKObject2d* marker = game != nullptr ? game->m_apSelectionMarkers[p] : nullptr;
  if (marker == nullptr) return;
  // The back widget gets no marker: it leaves the widget null here and so takes the hiding branch
  // below, as do widgets that are not buttons or have no rectangle.
  CKInterfaceWidget* widget = m_au8Focus[p] != kBackWidget ? GetWidget(m_au8Focus[p]) : nullptr;
  float rect[4];
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId) ||
      !static_cast<CKInterfaceButton*>(widget)->GetHitRect(rect)) {
    marker->Hide();
    return;
  }
  marker->SetPosition((rect[0] + rect[2]) * 0.5f, (rect[1] + rect[3]) * 0.5f);
  marker->Show();
}

void CKZqMenuZendraChar::HideMarkers() {
  if (CKZqGameManager* game = ZqGameOf(this))
    for (CKObject2d* marker : game->m_apSelectionMarkers)
      if (marker != nullptr) marker->Hide();
}

void CKZqMenuZendraChar::Finish() {
  CKZqGameManager* game = ZqGameOf(this);
  if (game != nullptr) {
    game->m_u8HeroPlayer1 = m_au8Cursor[0];
    game->m_u8TwoPlayers = m_u8TwoPlayers;
    if (m_u8TwoPlayers != 0) {
      game->m_u8HeroPlayer2 = m_au8Cursor[1];
    } else {
      // Uniform among the eleven others: draw 0..10 and step over the player's own.
      std::uint32_t drawn = static_cast<std::uint32_t>(RandomInt()) % (kCompetitors - 1);
      // With the player on 4, a draw of 3 stays 3, 4 becomes 5 and 10 becomes 11, so 4 cannot come
      // out and the others stay equally likely.
      if (drawn >= m_au8Cursor[0]) ++drawn;
      game->m_u8HeroPlayer2 = static_cast<std::uint8_t>(drawn);
    }
    PC_LOG(Info, kMenuLog, "competitors: player 1 %u, player 2 %u%s", game->m_u8HeroPlayer1, game->m_u8HeroPlayer2,
           m_u8TwoPlayers != 0 ? " (two players)" : "");
  }
  ScheduleScreen(kDifficultyScreen);
  // Stops the per-frame branch of OnUpdate, which would otherwise find the same confirmations next
  // frame and finish again.
  m_u8Done = 1;
}

std::uint32_t CKZqMenuZendraChar::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1) {
    m_u8Done = 0;
    ShowDisplayPairs(true);  // the portraits and names stand over the flash layer, out of the clip's reach
    // The screen opens for one player. Player 2's bit comes back in JoinSecondPlayer, after player
    // 1 has chosen.
    if (game != nullptr) game->m_u32StateWord &= ~IKCommonGameManager::kStatePausePlayer1;
    const std::uint8_t first = GetInitialFocus(0);
    SetPairTexture(m_aPairs, 0, first < kCompetitors ? m_apPortraits[first] : nullptr);
    SetPairTexture(m_aPairs, 1, m_apPortraits[kWaitingPortrait]);
    SetPairString(m_aPairs, 2, CompetitorName(game, first));
    SetPairString(m_aPairs, 3, "");
    // The answer is kept until player 1 validates a competitor; nothing joins at this point.
    m_u8JoinWanted = AskMenuQuestion(kJoinQuestion) == kAnswerYes ? 1 : 0;
    m_u8TwoPlayers = 0;
    for (std::uint32_t p = 0; p < 2; ++p) {
      m_au8Shown[p] = m_au8Cursor[p] = GetInitialFocus(p);
      m_au8Confirmed[p] = 0;
    }
    const std::uint16_t unlocked = UnlockedCompetitors();
    for (std::uint32_t c = 0; c < kCompetitors; ++c)
      if (CKInterfaceWidget* widget = GetWidget(c)) widget->SetDisabled((unlocked & (1u << c)) == 0);
    // Must follow ShowDisplayPairs(true), which has just shown this object along with the others.
    if (CKObject2d* hidden = PairObject2d(m_aPairs, 4)) hidden->Hide();
  } else if (mode == 2) {
    if (game != nullptr) {
      // Confirming a competitor clears that player's bit, so player 1's is set again here; without
      // it the next screen would find no player to navigate it.
      game->m_u32StateWord = (game->m_u32StateWord | IKCommonGameManager::kStatePausePlayer0) &
                             ~IKCommonGameManager::kStatePausePlayer1;
      if (argument == game->GetBackScreenId()) game->m_u8TwoPlayers = 0;
    }
    HideMarkers();
    HidePointer(1);
    ShowDisplayPairs(false);
  } else if (mode == 0 && m_u8Done == 0) {
    for (std::uint32_t p = 0; p < 2; ++p) {
      // A player who has confirmed no longer counts as a menu player, so the marker and portrait
      // stay as they were last placed.
      if (IsMenuPlayer(p)) {
        PlaceMarker(p);
        ShowCompetitor(p);
      } else {
        HidePointer(p);
      }
    }
    if (m_au8Confirmed[0] != 0 && (m_u8TwoPlayers == 0 || m_au8Confirmed[1] != 0)) Finish();
  }
  return GetScreenId();
}

void CKZqMenuZendraChar::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  // Kind 1 is the call made after a request has changed the widget. The call before the change (2)
  // and the per-frame call (0) would repeat the choice.
  if (kind != 1) return;
  if (state == CKInterfaceWidget::kStateFocused || state == CKInterfaceWidget::kStateFocusedDisabled) {
    // Relies on m_au8Focus being stored before the focus request is sent, as the base class does
    // when it moves the focus.
    for (std::uint32_t p = 0; p < 2; ++p)
      if (m_au8Focus[p] == index) m_au8Cursor[p] = static_cast<std::uint8_t>(index);
    return;
  }
  if (state != CKInterfaceWidget::kStatePressed || index >= kCompetitors) return;
  for (std::uint32_t p = 2; p-- > 0;) {
    if (!IsActionActive(p * kActionsPerPlayer + kActionValidate)) continue;
    // Lets player 1 choose while the screen is in one-player mode and player 2 once it is in
    // two-player mode, so the choices are made in turn.
    if ((m_u8TwoPlayers == 0) != (p == 0)) continue;
    const std::uint32_t other = 1 - p;
    if (m_au8Confirmed[other] != 0 && m_au8Cursor[other] == index) {
      PC_LOG(Info, kMenuLog, "competitors: player %u cannot take competitor %u", p + 1, index);
      return;
    }
    // Joining comes before player 1 is confirmed, so m_u8TwoPlayers is already set when OnUpdate
    // tests for the end and it waits for player 2.
    if (m_u8TwoPlayers == 0 && m_u8JoinWanted != 0) JoinSecondPlayer();
    // Takes the player out of navigation, so the confirmed cursor can no longer move.
    if (CKZqGameManager* game = ZqGameOf(this))
      game->m_u32StateWord &= ~(IKCommonGameManager::kStatePausePlayer0 << p);
    HidePointer(p);
    if (CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr) manager->PostMessage(5, 0);
    m_au8Cursor[p] = static_cast<std::uint8_t>(index);
    m_au8Confirmed[p] = 1;
    PC_LOG(Info, kMenuLog, "competitors: player %u takes competitor %u", p + 1, index);
    return;
  }
}

// ---- difficulty --------------------------------------------------------------------------------

std::uint8_t CKZqMenuZendraMode::SelectedMode() const {
  // Reads the value straight from the selector at index 0. A missing widget or one of another type
  // gives mode 0, and values above kHardest are cut to it.
  CKInterfaceWidget* widget = GetWidget(0);
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButtonDouble::kTypeId)) return 0;
  const std::uint8_t value = static_cast<CKInterfaceButtonDouble*>(widget)->m_u8Value;
  return value < kHardest ? value : kHardest;
}

std::uint32_t CKZqMenuZendraMode::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  // The mode is stored on leaving, whichever way the player leaves, so the steps made on the
  // selector in between need no handling here.
  if (mode == 2 && game != nullptr) game->m_u8ZendraMode = SelectedMode();
  return GetScreenId();
}
