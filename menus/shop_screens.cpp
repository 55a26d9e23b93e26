// The screens that spend or show the money of the record in play: the shop (33), the skill list
// (9) and the post cards (32).
#include <cstdio>
#include <cstring>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/video.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Entry n of a screen's text list (its single text when the list lacks it); null without one.
CKLocText* ShopListText(CKBase* list, std::uint32_t n) {
  return list != nullptr && list->IsKindOf(CKLocTextAccessor::kTypeId) ? static_cast<CKLocTextAccessor*>(list)->GetEntryOrSingle(n)
                                                                         : nullptr;
}

// The narrow copy of a localised text (units above 0xFF become '?'), cut to fit `capacity`
// (terminator included); empty for a missing text.
void CopyNarrow(CKLocText* text, char* out, std::size_t capacity) {
  // The test n + 1 < capacity keeps a place for the terminator: capacity 4 turns "ABCDE" into
  // "ABC". The capacity must be at least 1, since out[n] is written even when nothing was copied.
  std::size_t n = 0;
  const char16_t* units = text != nullptr ? text->GetText() : nullptr;
  for (; units != nullptr && units[n] != 0 && n + 1 < capacity; ++n)
    out[n] = units[n] <= 0xFF ? static_cast<char>(units[n]) : '?';
  out[n] = '\0';
}

// Gives null for an empty pair or an object that is not a text, so the setters below can be called
// without checking the screen's layout first. The index itself is not checked.
CText2d* ShopPairText(CKMenuRefPair* pairs, std::uint32_t index) {
  CKBase* object = pairs[index].m_pSecond;
  return object != nullptr && object->IsKindOf(CText2d::kTypeId) ? static_cast<CText2d*>(object) : nullptr;
}

void ShopSetText(CKMenuRefPair* pairs, std::uint32_t index, const char* text) {
  if (CText2d* object = ShopPairText(pairs, index)) object->SetText(text);
}

void ShopSetNumber(CKMenuRefPair* pairs, std::uint32_t index, std::int64_t value) {
  // The longest 64-bit value has 20 characters with its sign, so 24 hold it and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  ShopSetText(pairs, index, text);
}

void ShopSetLocText(CKMenuRefPair* pairs, std::uint32_t index, CKLocText* text) {
  if (CText2d* object = ShopPairText(pairs, index)) {
    // A missing text clears the object, so the text of the previously focused entry does not stay
    // on screen.
    if (text != nullptr)
      object->SetLocText(text);
    else
      object->SetText("");
  }
}

void ShopShowObject(CKMenuRefPair* pairs, std::uint32_t index, bool shown) {
  CKBase* object = pairs[index].m_pSecond;
  if (object != nullptr && object->IsKindOf(CKObject2d::kTypeId))
    shown ? static_cast<CKObject2d*>(object)->Show() : static_cast<CKObject2d*>(object)->Hide();
}

// The null test is here once, so callers can pass Game() directly and check just the record.
CKZqPlayer* RecordInPlay(CKZqGameManager* game) { return game != nullptr ? game->GetCurrentPlayer() : nullptr; }

// Text variable `word` of the game manager's record := value.
void SetTextVariable(CKZqGameManager* game, std::uint32_t word, std::int64_t value) {
  CLocManager* loc = g_pYellowPages != nullptr ? g_pYellowPages->m_pLocManager : nullptr;
  if (game == nullptr || loc == nullptr || word >= CKZqGameManager::kTextVariableCount) return;
  // `word` is an index into the game manager's table, and the number found there is the variable's
  // id for the localisation manager. The value is narrowed to 32 bits unsigned.
  loc->SetVariable(static_cast<std::int32_t>(game->m_au32TextVariables[word]), static_cast<std::uint32_t>(value));
}

void PlayPurchaseSound(CKBase* sounds) {
  if (sounds == nullptr || !sounds->IsKindOf(CKSoundDictionaryID::kTypeId)) return;
  // Entry 0 of the dictionary is the purchase sound. It is made non-positional before it starts,
  // as it belongs to a menu and not to a place in the world.
  if (CKSound* sound = static_cast<CKSoundDictionaryID*>(sounds)->GetSound(0)) {
    sound->SetNonPositional(true);
    sound->Play(0.0f);
  }
}

// The first segment of a widget's pressed-state video list, played to its end mode 3.
void PlayWidgetSegment(CKInterfaceWidget* widget) {
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) return;
  const CKButtonState& pressed = static_cast<CKInterfaceButton*>(widget)->m_aStates[CKInterfaceWidget::kStatePressed];
  if (pressed.m_Videos.m_u32Count != 0 && pressed.m_Videos[0].m_pSegment != nullptr) pressed.m_Videos[0].m_pSegment->Play(3);
}

// Disabled widgets can hold the focus too, and the shop and skill list show the status of those
// entries as well.
bool IsFocusState(std::uint8_t state) {
  return state == CKInterfaceWidget::kStateFocused || state == CKInterfaceWidget::kStateFocusedDisabled;
}

// ReadWords reports bytes, so a full read of n words is n * 4: 8 prices must give 32. A shorter
// read makes the caller's Load fail.
bool ReadPrices(CKStream* stream, std::uint32_t* prices, std::uint32_t count) {
  const auto n = static_cast<std::int32_t>(count);
  return stream->ReadWords(prices, n) == n * 4;
}

}  // namespace

// ---- shop --------------------------------------------------------------------------------------

std::int32_t CKZqMenuShop::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // The order of the calls is the order of the record: texts, prices, sounds. The chain stops at
  // the first failed read, so the logged offset is where the record broke off.
  if (MenuReadRef(stream, &m_pTexts) && ReadPrices(stream, m_au32Prices, kArticles) && MenuReadRef(stream, &m_pSounds))
    return 1;
  PC_LOG(Warn, kMenuLog, "shop record ends early at offset %d", stream->Tell());
  return 0;
}

// Works out price, lock and status text for each article from the record in play, without touching
// a widget; ApplyStates does that. The first matching case wins: bought, not available, too
// expensive, missing the earlier article, for sale.
void CKZqMenuShop::ComputeStates() {
  const CKZqPlayer* record = RecordInPlay(Game());
  // Without a record the money and both bit sets are 0, so every article comes out as not
  // available.
  const std::int64_t money = record != nullptr ? record->m_i32Money : 0;
  const std::uint32_t available = record != nullptr ? record->m_u16ArticleBits : 0;
  const std::uint32_t bought = record != nullptr ? record->m_u16BoughtBits : 0;
  for (std::uint32_t a = 0; a < kArticles; ++a) {
    m_au32CurrentPrices[a] = m_au32Prices[a];
    std::uint32_t text = kTextForSale;
    bool disabled = true;
    // The two bit sets are numbered differently: article a is bit a + 1 when bought but bit a when
    // available. For article 2 that is 0x8 and 0x4.
    if ((bought & (1u << (a + 1))) != 0) {
      m_au32CurrentPrices[a] = 0;
      // A bought article stays enabled so it can still be selected. It cannot be sold twice,
      // because OnWidgetEvent asks for the for-sale status before selling.
      disabled = false;
      text = kTextBought;
    } else if ((available & (1u << a)) == 0) {
      text = kTextNotAvailable;
    } else if (money < static_cast<std::int64_t>(m_au32CurrentPrices[a])) {
      // Compared as signed 64-bit values; with plain 32-bit operands a negative balance would turn
      // into a huge unsigned number and pass as enough.
      text = kTextNoMoney;
    } else if (a == 3 && (bought & (1u << 3)) == 0) {
      // Bit 3 of the bought set is article 2, since article a is kept in bit a + 1; article 3's
      // own bit is 4. In the same way article 7 below waits for bit 7, article 6.
      text = kTextNeedsArticle2;
    } else if (a == 7 && (bought & (1u << 7)) == 0) {
      text = kTextNeedsArticle6;
    } else {
      disabled = false;
    }
    m_au8Disabled[a] = disabled ? 1 : 0;
    CopyNarrow(ShopListText(m_pTexts, text), m_aszStatus[a], sizeof m_aszStatus[a]);
  }
}

// Carries the computed locks to the widgets and shows the mark of each bought article. It relies
// on ComputeStates having run, as m_au8Disabled is read as it stands.
void CKZqMenuShop::ApplyStates() {
  const CKZqPlayer* record = RecordInPlay(Game());
  const std::uint32_t bought = record != nullptr ? record->m_u16BoughtBits : 0;
  for (std::uint32_t a = 0; a < kArticles; ++a) {
    if (CKInterfaceWidget* widget = GetWidget(a)) widget->SetDisabled(m_au8Disabled[a] != 0);
    ShopShowObject(m_aPairs, kFirstMarkPair + a, (bought & (1u << (a + 1))) != 0);
  }
}

void CKZqMenuShop::Open() {
  const CKZqPlayer* record = RecordInPlay(Game());
  // The money variable and the states are set before the base class opens the menu, because the
  // mode 1 step applies the states without computing them again.
  SetTextVariable(Game(), kMoneyVariable, record != nullptr ? record->m_i32Money : 0);
  ComputeStates();
  CKMenu::Open();
}

std::uint32_t CKZqMenuShop::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // Mode 1 pauses the background video and shows the pairs, and mode 2 undoes both in reverse
  // order, so the two must stay matched.
  if (mode == 1) {
    PlayWidgetSegment(GetWidget(0));
    PauseBackgroundVideo();
    ShowDisplayPairs(true);
    ApplyStates();
  } else if (mode == 2) {
    ShowDisplayPairs(false);
    ResumeBackgroundVideo();
  } else if (mode == 0) {
    // Mode 0 refreshes money, prices and locks from the record. This is how a purchase reaches the
    // other articles, for instance locking those that have become too expensive.
    const CKZqPlayer* record = RecordInPlay(Game());
    SetTextVariable(Game(), kMoneyVariable, record != nullptr ? record->m_i32Money : 0);
    ComputeStates();
    ApplyStates();
  }
  return GetScreenId();
}

// Completes a sale already agreed to. It does not look at the money or the lock again: the caller
// must have found the article for sale.
void CKZqMenuShop::Buy(std::uint32_t a) {
  CKZqGameManager* game = Game();
  CKZqPlayer* record = RecordInPlay(game);
  if (record == nullptr || a >= kArticles) return;
  PlayPurchaseSound(m_pSounds);
  record->m_u16BoughtBits = static_cast<std::uint16_t>(record->m_u16BoughtBits | (1u << (a + 1)));
  // Takes the current price, so this has to come before that price is set to 0 below. With 500 in
  // hand and a price of 120, 380 remains.
  record->m_i32Money -= static_cast<std::int32_t>(m_au32CurrentPrices[a]);
  SetTextVariable(game, kMoneyVariable, record->m_i32Money);
  // The stored status changes at once, which closes the article to another sale before the next
  // ComputeStates.
  CopyNarrow(ShopListText(m_pTexts, kTextBought), m_aszStatus[a], sizeof m_aszStatus[a]);
  ShopSetText(m_aPairs, kStatusPair, m_aszStatus[a]);
  ShopSetText(m_aPairs, kPricePair, "---");
  m_au32CurrentPrices[a] = 0;
  PC_LOG(Info, kMenuLog, "shop: bought article %u money %d", a, record->m_i32Money);
}

void CKZqMenuShop::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1) return;
  if (index == kLeaveWidget && state == CKInterfaceWidget::kStatePressed) {
    if (CKZqGameManager* game = Game()) game->RequestFlowState(kFlowLeave);
    return;
  }
  if (index < kArticles && state == CKInterfaceWidget::kStatePressed) {
    char forSale[kStatusChars + 1];
    // The status text itself decides whether an article can be bought. Both sides go through
    // CopyNarrow so that they compare equal; a change in how m_aszStatus is filled has to be made
    // here as well.
    CopyNarrow(ShopListText(m_pTexts, kTextForSale), forSale, sizeof forSale);
    CKLocText* question = ShopListText(m_pTexts, kTextQuestion);
    // Without a question text there is nothing to ask the player, so no sale takes place.
    if (std::strcmp(m_aszStatus[index], forSale) != 0 || question == nullptr) return;
    if (AskTextQuestion(question) == kAnswerYes) Buy(index);
    return;
  }
  if (!IsFocusState(state)) return;
  if (index < kArticles) {
    ShopSetText(m_aPairs, kStatusPair, m_aszStatus[index]);
    // The price variable is set before the price text is put up, so the amount is in place by
    // then. A bought article has the current price 0.
    SetTextVariable(Game(), kPriceVariable, m_au32CurrentPrices[index]);
    ShopSetLocText(m_aPairs, kPricePair, ShopListText(m_pTexts, kTextPrice));
  } else {
    // The focus is on a widget that is not an article, so status and price are replaced by dashes.
    ShopSetText(m_aPairs, kStatusPair, "---");
    ShopSetText(m_aPairs, kPricePair, "---");
  }
}

// ---- skill list --------------------------------------------------------------------------------

std::int32_t CKZqMenuSkill::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // This record holds the prices first and the texts after them, the other way round from the
  // shop's.
  if (ReadPrices(stream, m_au32Prices, kEntries) && MenuReadRef(stream, &m_pTexts)) return 1;
  PC_LOG(Warn, kMenuLog, "skill list record ends early at offset %d", stream->Tell());
  return 0;
}

// The same three results as in the shop, for the list's entries. An entry that is not among the
// shop's articles counts as bought: price 0, enabled, bought text.
void CKZqMenuSkill::ComputeStates() {
  const CKZqPlayer* record = RecordInPlay(Game());
  const std::int64_t money = record != nullptr ? record->m_i32Money : 0;
  const std::uint32_t available = record != nullptr ? record->m_u16ArticleBits : 0;
  const std::uint32_t bought = record != nullptr ? record->m_u16BoughtBits : 0;
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    std::uint32_t k = 0;  // 1 + the position among the sold entries; 0 when not sold
    // Finds the article behind entry i. A match at position 2 gives k = 3, which is the bit the
    // shop sets when article 2 is bought. If an entry were listed twice, the later position would
    // win.
    for (std::uint32_t a = 0; a < CKZqMenuShop::kArticles; ++a)
      if (kSoldEntries[a] == i) k = a + 1;
    std::uint32_t text = CKZqMenuShop::kTextBought;
    bool disabled = false;
    m_au32CurrentPrices[i] = 0;
    if (k != 0 && (bought & (1u << k)) == 0) {
      // The availability bit is k here, where the shop tests bit k - 1 for the same article.
      if ((available & (1u << k)) != 0) {
        // The price is kept even when the money is short, so the player can see what the entry
        // costs; the lock and the text tell the two cases apart.
        m_au32CurrentPrices[i] = m_au32Prices[i];
        disabled = money < static_cast<std::int64_t>(m_au32Prices[i]);
        text = disabled ? CKZqMenuShop::kTextNoMoney : CKZqMenuShop::kTextForSale;
      } else {
        m_au32CurrentPrices[i] = m_au32Prices[i];
        disabled = true;
        text = CKZqMenuShop::kTextNotAvailable;
      }
    }
    m_au8Disabled[i] = disabled ? 1 : 0;
    CopyNarrow(ShopListText(m_pTexts, text), m_aszStatus[i], sizeof m_aszStatus[i]);
  }
}

void CKZqMenuSkill::Open() {
  const CKZqPlayer* record = RecordInPlay(Game());
  ShopSetNumber(m_aPairs, 0, record != nullptr ? record->m_i32Money : 0);
  // The states have to be filled before the base class opens the menu: the mode 1 step reads them,
  // and nothing else on this screen computes them.
  ComputeStates();
  CKMenu::Open();
}

// Writes the highlighted entry's status to pair 2 and its price to pair 1, or dashes when no valid
// entry is highlighted.
void CKZqMenuSkill::ShowCurrentEntry() {
  CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(GetWidget(0));
  // A missing list is turned into highlight -1. The range test below then ends the function before
  // `list` is used.
  const std::int32_t i = list != nullptr ? list->m_i32Highlight : -1;
  if (i < 0 || static_cast<std::uint32_t>(i) >= kEntries || list->GetChild(static_cast<std::uint32_t>(i)) == nullptr) {
    ShopSetText(m_aPairs, 2, "---");
    ShopSetText(m_aPairs, 1, "---");
    return;
  }
  ShopSetText(m_aPairs, 2, m_aszStatus[i]);
  ShopSetNumber(m_aPairs, 1, m_au32CurrentPrices[i]);
}

std::uint32_t CKZqMenuSkill::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    PauseBackgroundVideo();
    ShowDisplayPairs(true);
    if (CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(GetWidget(0)))
      for (std::uint32_t i = 0; i < kEntries && i < list->GetChildCount(); ++i)
        if (CKInterfaceWidget* entry = list->GetChild(i)) entry->SetDisabled(m_au8Disabled[i] != 0);
    ShowCurrentEntry();
  } else if (mode == 2) {
    ShowDisplayPairs(false);
    ResumeBackgroundVideo();
  }
  return GetScreenId();
}

void CKZqMenuSkill::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  // The leave widget is dealt with first: a press schedules the screen given by RecordScreensBack,
  // and focus replaces the entry's details with dashes.
  if (index == kLeaveWidget && kind == 1) {
    if (state == CKInterfaceWidget::kStatePressed) ScheduleScreen(RecordScreensBack(Game()));
    if (IsFocusState(state)) {
      ShopSetText(m_aPairs, 2, "---");
      ShopSetText(m_aPairs, 1, "---");
    }
    return;
  }
  if (index != 0) return;
  CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(GetWidget(0));
  if (list == nullptr) return;
  // Two event kinds get through from the list. Kind 1 passes as it is, while kind 0 counts just
  // when the highlighted child has the focus, enabled or disabled.
  if (kind == 0) {
    CKInterfaceWidget* current = list->GetChild(static_cast<std::uint32_t>(list->m_i32Highlight));
    if (list->m_i32Highlight < 0 || current == nullptr || !IsFocusState(current->m_u8VisualState)) return;
  } else if (kind != 1) {
    return;
  }
  // With the focus on a scroll arrow and no entry highlighted there is nothing to describe, so the
  // details are dashed out and pair 3 is emptied. An arrow with a highlighted entry goes on to
  // show that entry.
  const bool onArrow = list->ArrowHasFocus(0) || list->ArrowHasFocus(1);
  if (onArrow && list->m_i32Highlight < 0) {
    ShopSetText(m_aPairs, 2, "---");
    ShopSetText(m_aPairs, 1, "---");
    PlayWidgetSegment(GetWidget(kLeaveWidget));
    ShopSetText(m_aPairs, 3, "");
    return;
  }
  ShowCurrentEntry();
  ShopShowObject(m_aPairs, 3, true);
}

// ---- post cards --------------------------------------------------------------------------------

CKZqMenuPostCard::CKZqMenuPostCard() {
  // The show is given an empty decoration list, a null pointer with count 0.
  m_Show.m_pDecorations = nullptr;
  m_Show.m_u32DecorationCount = 0;
}

std::int32_t CKZqMenuPostCard::Reset(std::uint32_t mode) {
  // Mode 0 passes the reset on to the launcher the show uses. The type is tested first because the
  // stream can put another kind of object there.
  if (mode == 0 && m_Show.m_pLauncher != nullptr && m_Show.m_pLauncher->IsKindOf(CKObject::kTypeId))
    static_cast<CKObject*>(m_Show.m_pLauncher)->Reset(mode);
  return 1;
}

std::int32_t CKZqMenuPostCard::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // Record order: prices, texts, launcher, sounds. A failed read skips the ones after it and makes
  // the load return 0.
  if (ReadPrices(stream, m_au32Prices, kCards) && MenuReadRef(stream, &m_pTexts) && MenuReadRef(stream, &m_Show.m_pLauncher) &&
      MenuReadRef(stream, &m_pSounds))
    return 1;
  PC_LOG(Warn, kMenuLog, "post card record ends early at offset %d", stream->Tell());
  return 0;
}

// Card c is bit c of m_u32PostCards, without the offset of 1 used for the shop's articles. The
// bound is tested before the shift, and without a record no card counts as bought.
bool CKZqMenuPostCard::IsBought(std::uint32_t card) const {
  const CKZqPlayer* record = RecordInPlay(Game());
  return record != nullptr && card < kCards && (record->m_u32PostCards & (1u << card)) != 0;
}

namespace {

// Sets or clears the mute bit and leaves the button's other flags as they are. Anything that is
// not a button is skipped.
void SetMute(CKInterfaceWidget* widget, bool mute) {
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) return;
  auto* button = static_cast<CKInterfaceButton*>(widget);
  if (mute)
    button->m_u8ButtonFlags |= CKInterfaceButton::kButtonMute;
  else
    button->m_u8ButtonFlags &= static_cast<std::uint8_t>(~CKInterfaceButton::kButtonMute);
}

// The save notice after a purchase: the gated option's flag, then, unless game flag 0x40 holds the
// notice back, menu text 28 in the box with one button.
void SaveNotice(CKZqGameManager* game) {
  constexpr std::uint32_t kFlagNoNotice = 0x40, kSaveNoticeText = 28;
  if (game == nullptr) return;
  game->SetOptionGatedFlag(0, 0);
  if ((game->m_u32GameFlags & kFlagNoNotice) != 0)
    game->SetOptionGatedFlag(0, 0);
  else
    ShowMenuNotice(kSaveNoticeText);
}

}  // namespace

std::uint32_t CKZqMenuPostCard::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = Game();
  if (mode == 1) {
    CKZqPlayer* record = RecordInPlay(game);
    CKPlayer* copy = game != nullptr ? game->GetPlayer(CKGameManager::kPlayerCopy) : nullptr;
    // The record is refilled from the game's player copy before money and cards are read below, so
    // the screen starts from the copy's values.
    if (record != nullptr && copy != nullptr) {
      record->CopyFrom(copy);
      record->Refresh();
    }
    // Starts at 0 on each opening; Buy sets it, and the leave widget shows the save notice when it
    // is 1.
    m_u8PurchaseMade = 0;
    const std::int64_t money = record != nullptr ? record->m_i32Money : 0;
    for (std::uint32_t c = 0; c < kCards; ++c) {
      CKInterfaceWidget* widget = GetWidget(c);
      // A bought card costs 0 and has its sound on. The others are muted, and those beyond the
      // player's money are disabled as well; a price equal to the money is still allowed.
      if (IsBought(c)) {
        m_au32CurrentPrices[c] = 0;
        SetMute(widget, false);
      } else {
        m_au32CurrentPrices[c] = m_au32Prices[c];
        SetMute(widget, true);
        if (widget != nullptr && money < static_cast<std::int64_t>(m_au32Prices[c])) widget->SetDisabled(true);
      }
    }
    ShopSetNumber(m_aPairs, 0, money);
    ShopSetText(m_aPairs, 1, "");
    ShopSetText(m_aPairs, 2, "---");
    ShopSetText(m_aPairs, 7, "---");
    for (std::uint32_t i = 0; i < kPairs; ++i) ShopShowObject(m_aPairs, i, true);
    // Clears what an earlier visit may have left in the show, before the mode 0 calls start to
    // drive it through Frame.
    m_Show.m_pVideo = nullptr;
    m_Show.m_u8Hidden = 0;
  } else if (mode == 0) {
    m_Show.Frame(this);
  } else if (mode == 2) {
    ShowDisplayPairs(false);
    m_Show.Leave();
  }
  return GetScreenId();
}

// Expects the player's consent, and a card that can be paid for: cards that are too expensive are
// kept disabled by OnUpdate and by the loop at the end here.
void CKZqMenuPostCard::Buy(std::uint32_t c) {
  CKZqPlayer* record = RecordInPlay(Game());
  if (record == nullptr || c >= kCards) return;
  m_u8PurchaseMade = 1;
  PlayPurchaseSound(m_pSounds);
  record->m_u32PostCards |= 1u << c;
  record->m_i32Money -= static_cast<std::int32_t>(m_au32CurrentPrices[c]);
  // Set to 0 after the payment and before the loop below. With money 100 and a price of 60, 40 is
  // left; the old price would exceed that and disable the card just bought.
  m_au32CurrentPrices[c] = 0;
  ShopSetNumber(m_aPairs, 0, record->m_i32Money);
  ShopSetLocText(m_aPairs, 2, ShopListText(m_pTexts, kTextBought));
  // Disables what the remaining money no longer covers: with 40 left, a card at 50 is locked and
  // one at 40 stays open. Bought cards have price 0 and are not caught while the balance is not
  // negative.
  for (std::uint32_t other = 0; other < kCards; ++other)
    if (static_cast<std::int64_t>(m_au32CurrentPrices[other]) > record->m_i32Money)
      if (CKInterfaceWidget* widget = GetWidget(other)) widget->SetDisabled(true);
  PC_LOG(Info, kMenuLog, "post cards: bought card %u money %d", c, record->m_i32Money);
}

void CKZqMenuPostCard::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  const CKZqPlayer* record = RecordInPlay(Game());
  if (index == kLeaveWidget) {
    if (kind != 1) return;
    if (state == CKInterfaceWidget::kStateFocused) {
      ShopSetText(m_aPairs, 1, "");
      ShopSetText(m_aPairs, 2, "---");
      ShopSetText(m_aPairs, 7, "---");
    } else if (state == CKInterfaceWidget::kStatePressed && m_u8PurchaseMade == 1) {
      SaveNotice(Game());
    }
    return;
  }
  if (index >= kCards) return;
  // Kind 2 sets the mute again from the card's present state. Buy does not touch the flag, so this
  // is where a card bought during this visit gets its sound.
  if (kind == 2 && state == CKInterfaceWidget::kStatePressed) {
    SetMute(GetWidget(index), !IsBought(index));
    return;
  }
  if (kind != 1) return;
  if (state == CKInterfaceWidget::kStatePressed) {
    ShopSetNumber(m_aPairs, 0, record != nullptr ? record->m_i32Money : 0);
    // A bought card starts the show with its button's pressed-state video. Any other card leads to
    // the question, and Buy runs just on a yes.
    if (IsBought(index)) {
      m_Show.Start(this, PressedButtonVideo(GetWidget(index)), index);
      return;
    }
    CKLocText* question = ShopListText(m_pTexts, kTextQuestion);
    if (question != nullptr && AskTextQuestion(question) == kAnswerYes) Buy(index);
  } else if (state == CKInterfaceWidget::kStateFocused) {
    if (IsBought(index)) {
      ShopSetLocText(m_aPairs, 2, ShopListText(m_pTexts, kTextBought));
    } else {
      ShopSetNumber(m_aPairs, 1, m_au32CurrentPrices[index]);
      ShopSetLocText(m_aPairs, 2, ShopListText(m_pTexts, kTextForSale));
    }
    CKInterfaceWidget* widget = GetWidget(index);
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButton::kTypeId)) {
      CText2d* own = static_cast<CKInterfaceButton*>(widget)->m_pText;
      // The button's own caption is repeated in pair 7; a button without a localised text leaves
      // that pair as it was.
      if (own != nullptr && own->GetLocText() != nullptr) ShopSetLocText(m_aPairs, 7, own->GetLocText());
    }
  } else if (state == CKInterfaceWidget::kStateFocusedDisabled) {
    // On this screen a card is disabled because its price is above the player's money, so the
    // no-money text needs no further test.
    ShopSetNumber(m_aPairs, 1, m_au32CurrentPrices[index]);
    ShopSetLocText(m_aPairs, 2, ShopListText(m_pTexts, kTextNoMoney));
  }
}
