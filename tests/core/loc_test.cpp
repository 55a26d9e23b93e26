// Localisation: the manager's game-file structure and language pools, text
// lookup, variables, language choice, the language switch and the locale table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/game/loc_language.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_speaker.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/manager.h"
#include "core/runtime/request_queue.h"
#include "core/io/stream_memory.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "ui2d/manager_2d.h"

namespace {

// Little-endian record writer for the localisation records.
struct Bytes {
  // The record grows only at its end, and each writer returns the same object, so a whole record
  // reads as one chain in stored order.
  std::vector<std::uint8_t> data;

  // The integer writers copy the value's bytes as the host holds them, so the order is
  // little-endian on a little-endian host.
  Bytes& U16(std::uint16_t v) { return Raw(&v, sizeof v); }
  Bytes& U32(std::uint32_t v) { return Raw(&v, sizeof v); }
  Bytes& I32(std::int32_t v) { return Raw(&v, sizeof v); }
  Bytes& Units(std::u16string_view units) { return Raw(units.data(), units.size() * sizeof(char16_t)); }
  // A stored text: its unit count (terminator included) and units; the empty text is stored as n = 0.
  Bytes& Text(std::u16string_view text) {
    if (text.empty()) return U32(0);
    // "Hello" is stored as the count 6 followed by 12 bytes of units, 16 bytes in all.
    U32(static_cast<std::uint32_t>(text.size() + 1));
    Units(text);
    // The explicit length 1 matters: a view built from the literal alone would stop at the zero
    // and write nothing.
    return Units(std::u16string_view(u"\0", 1));
  }
  Bytes& Raw(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    data.insert(data.end(), p, p + n);
    return *this;
  }
};

// Must count as Bytes::Text does, since Language::Write sums it into the declared totals: "Saving"
// gives 7, the empty text 0.
std::uint32_t StoredUnits(std::u16string_view text) {
  return text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1);
}

// The streams' reference reader: reference word i names object i.
class IndexReader final : public CKReferenceReader {
 public:
  // A reference past the list answers null instead of failing, and the unique id is ignored. The
  // position in objects alone decides the result.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < objects.size() ? objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  // Borrowed pointers. The objects must outlive each load that resolves a reference through this
  // reader.
  std::vector<CKBase*> objects;
};

// Runs one Load over a memory stream and returns its result. The bytes come by value, so the
// memory lent to the block stays alive until the stream is closed. The reader may be null for
// records that hold no object references.
std::int32_t LoadFrom(CKObject& object, Bytes bytes, std::uint32_t mode, CKReferenceReader* reader,
                      std::int32_t* consumed = nullptr) {
  CKMemoryBlock block;
  block.Borrow(bytes.data.data(), static_cast<std::int32_t>(bytes.data.size()));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessRead);
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(reader, nullptr);
  const std::int32_t result = object.Load(&stream, mode);
  // Taken before Close, while the stream still has its position. Comparing it with the record size
  // shows whether the load read exactly what was written.
  if (consumed) *consumed = stream.Tell();
  stream.Close();
  return result;
}

// Builds a global language file. The defaults describe one language, and tests change single
// fields to get a variant or a broken file.
struct Language {
  std::vector<std::uint32_t> systemCodes{1};
  // Needs as many entries as systemCodes, because Write stores one count for both tables.
  std::vector<std::int32_t> audio{-1};
  std::vector<std::u16string> texts;                            // one per text object, in order
  std::vector<std::pair<std::uint32_t, std::u16string>> trc;    // as many as the TRC table holds
  std::int64_t textTotal = -1;                                  // declared totals; -1: the true sums
  std::int64_t trcTotal = -1;

  // Writes the language count, the system codes, the audio entries, the text total and texts, then
  // the TRC total and its (id, text) pairs. Neither list stores its number of entries, so both
  // must match the game file loaded before.
  Bytes Write() const {
    Bytes b;
    b.U16(static_cast<std::uint16_t>(systemCodes.size()));
    for (std::uint32_t code : systemCodes) b.U32(code);
    for (std::int32_t entry : audio) b.I32(entry);
    std::uint32_t sum = 0;
    for (const auto& text : texts) sum += StoredUnits(text);
    // Totals are in units, not bytes, with terminators included. English() gives 6 + 0 + 7 + 8 =
    // 21 here and 12 for its TRC texts. A field of 0 or more replaces the true sum, which is how a
    // test declares a wrong size.
    b.U32(textTotal < 0 ? sum : static_cast<std::uint32_t>(textTotal));
    for (const auto& text : texts) b.Text(text);
    sum = 0;
    for (const auto& [id, text] : trc) sum += StoredUnits(text);
    b.U32(trcTotal < 0 ? sum : static_cast<std::uint32_t>(trcTotal));
    for (const auto& [id, text] : trc) b.U32(id).Text(text);
    return b;
  }
};

// The default TRC text's wording, which the tests expect for an unknown id and for a TRC text that
// the language leaves empty.
const char16_t* kNoTrc = u"-NO TRC DEFINED-";

// Fixture with one manager and four text objects. The texts are members, so they are still alive
// when TearDown destroys the manager that refers to them.
struct Loc : ::testing::Test {
  CLocManager* loc = nullptr;
  CKStdText greeting;
  CKLocText blank;
  CKTrcText saving;
  CKTrcText loading;
  IndexReader reader;

  void SetUp() override {
    InitEngineOnce();
    RegisterCoreClasses();
    loc = CreateObjectAs<CLocManager>();
    ASSERT_NE(loc, nullptr);
    g_pYellowPages->m_pLocManager = loc;
    // This order fixes the reference numbers used in the game files: greeting 0, blank 1, saving
    // 2, loading 3. Further objects may only be appended.
    reader.objects = {&greeting, &blank, &saving, &loading};
  }
  void TearDown() override {
    // The manager goes first, while the engine core is still up.
    DestroyObject(loc);
    ShutdownEngineCore();
  }

  // Variables COINS = 3 and LIVES = 0; texts greeting, blank, saving, loading;
  // TRC ids 100 -> saving and 200 -> loading.
  static Bytes GameFile() {
    Bytes b;
    // Each variable is its value followed by the hash of its name, so the names themselves are not
    // in the record.
    b.U32(2).U32(3).U32(HashString("COINS")).U32(0).U32(HashString("LIVES"));
    // The text count and then the references. Their order decides which text of the language file
    // belongs to which object.
    b.U32(4).U32(0).U32(1).U32(2).U32(3);
    // TRC pairs of id and reference. The whole record is 4 + 16 + 4 + 16 + 4 + 16 = 60 bytes,
    // which the cut-off test relies on.
    b.U32(2).U32(100).U32(2).U32(200).U32(3);
    return b;
  }
  static Language English() {
    Language l;
    l.systemCodes = {1, 2};
    l.audio = {-1, -1};
    l.texts = {u"Hello", u"", u"Saving", u"Loading"};
    // Listed in the opposite order to the game file's table, so the texts come out right only if
    // entries are matched by id and not by position.
    l.trc = {{200, u"Please wait"}, {100, u""}};
    return l;
  }
  std::int32_t Load(const Bytes& bytes, std::uint32_t mode, std::int32_t* consumed = nullptr) {
    return LoadFrom(*loc, bytes, mode, &reader, consumed);
  }
  // The game file has to come first: it supplies the text count and TRC ids that the language file
  // leaves out. A failed ASSERT here leaves only this helper, not the calling test.
  void LoadGameAndEnglish() {
    ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
    ASSERT_EQ(Load(English().Write(), kModeGlobalLoc), 1);
  }
};

TEST_F(Loc, GameFileGivesStructureAndGlobalFileGivesTexts) {
  std::int32_t consumed = 0;
  const Bytes game = GameFile();
  ASSERT_EQ(Load(game, kModeGameFile, &consumed), 1);
  // Every byte must be used up. A load that stopped early would otherwise pass the result check
  // alone.
  EXPECT_EQ(consumed, static_cast<std::int32_t>(game.data.size()));
  EXPECT_EQ(loc->GetVariableCount(), 2u);
  EXPECT_EQ(loc->GetTextCount(), 4u);
  EXPECT_EQ(loc->GetTrcCount(), 2u);
  ASSERT_NE(loc->GetDefaultTrcText(), nullptr) << "the manager makes its own default TRC text";
  EXPECT_FALSE(loc->AreTextsLoaded());
  EXPECT_EQ(std::u16string(greeting.GetText()), u"") << "no texts before a language is read";

  const Bytes english = English().Write();
  ASSERT_EQ(Load(english, kModeGlobalLoc, &consumed), 1);
  EXPECT_EQ(consumed, static_cast<std::int32_t>(english.data.size()));
  EXPECT_TRUE(loc->AreTextsLoaded());
  EXPECT_EQ(loc->GetLanguageCount(), 2u);
  EXPECT_EQ(std::u16string(greeting.GetText()), u"Hello");
  EXPECT_EQ(std::u16string(blank.GetText()), u"") << "a text stored with 0 units is the empty text";
  EXPECT_EQ(blank.GetTextPointer(), nullptr);
  EXPECT_EQ(std::u16string(loading.GetText()), u"Please wait") << "the TRC pool overrides the text pool";
  // The text pool does hold "Saving" for this object, yet the empty TRC entry wins and leads to
  // the default text.
  EXPECT_EQ(std::u16string(saving.GetText()), kNoTrc) << "a TRC text stored with 0 units has no TRC text";

  // Four units leave room for three characters and the terminator.
  char16_t copy[4];
  loading.CopyText(copy, 4);
  EXPECT_EQ(std::u16string(copy), u"Ple") << "CopyText stops at the destination's capacity";
}

TEST_F(Loc, TextLookupById) {
  LoadGameAndEnglish();
  EXPECT_EQ(loc->FindText(200), &loading);
  EXPECT_EQ(loc->FindText(100), &saving);
  CKLocText* unknown = loc->FindText(12345);
  EXPECT_EQ(unknown, loc->GetDefaultTrcText());
  EXPECT_EQ(std::u16string(unknown->GetText()), kNoTrc);
  // Must give the same default text as 12345, even where the search finds other entries to compare
  // with.
  EXPECT_EQ(loc->FindText(237), unknown) << "an id in a used bucket but not in the table";

  // Called directly on the manager, without the service manager. Only the pools go; the id table
  // and the default text object stay.
  loc->OnTextsReleased();
  EXPECT_FALSE(loc->AreTextsLoaded());
  EXPECT_EQ(loc->FindText(200), &loading) << "releasing the pools keeps the table";
  EXPECT_EQ(std::u16string(loading.GetText()), u"") << "released texts answer the empty text";
  EXPECT_EQ(std::u16string(unknown->GetText()), u"");
}

TEST_F(Loc, RepeatedTrcIdKeepsTheLaterText) {
  Bytes game;
  // No variables, no texts, then three TRC pairs: 5 -> saving, 6 -> blank, 5 -> loading. The
  // second 5 replaces the first, so the table ends with two entries, not three.
  game.U32(0).U32(0).U32(3).U32(5).U32(2).U32(6).U32(1).U32(5).U32(3);
  ASSERT_EQ(Load(game, kModeGameFile), 1);
  EXPECT_EQ(loc->GetTrcCount(), 2u);
  EXPECT_EQ(loc->FindText(5), &loading);
  EXPECT_EQ(loc->FindText(6), &blank);
}

TEST_F(Loc, StoredTextWithoutItsZeroIsTerminatedInsideThePool) {
  ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
  Bytes b;
  b.U16(1).U32(1).I32(-1);
  // The total is exactly the 12 units written below, with no spare units for the two missing
  // terminators.
  b.U32(5 + 4 + 0 + 3);
  b.U32(5).Units(u"Hello");                                         // no zero unit of its own
  b.U32(4).Units(u"Bye").Units(std::u16string_view(u"\0", 1));
  b.U32(0);
  b.U32(3).Units(u"End");                                           // the last one too
  // A TRC total of 0 and two empty entries. They give loading the default text although the text
  // pool holds "End" for it.
  b.U32(0).U32(200).U32(0).U32(100).U32(0);
  ASSERT_EQ(Load(b, kModeGlobalLoc), 1);
  EXPECT_EQ(std::u16string(greeting.GetText()), u"Hello") << "does not run into the next text";
  EXPECT_EQ(std::u16string(blank.GetText()), u"Bye");
  EXPECT_EQ(std::u16string(loading.GetText()), kNoTrc);
}

TEST_F(Loc, UnknownTrcIdIsSkippedAndLaterEntriesStillRead) {
  ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
  Language l = English();
  // Two entries, as many as the table holds, but 999 is not in it. Its units have to be stepped
  // over, or the id 200 would be read from the middle of "Nobody's".
  l.trc = {{999, u"Nobody's"}, {200, u"Please wait"}};
  ASSERT_EQ(Load(l.Write(), kModeGlobalLoc), 1);
  EXPECT_EQ(std::u16string(loading.GetText()), u"Please wait");
  EXPECT_EQ(std::u16string(saving.GetText()), kNoTrc) << "a TRC text the file does not fill has no TRC text";
}

// Each case damages one size in an otherwise good file. A failed load must leave no text behind,
// neither a partly read one nor one from the language loaded before.
TEST_F(Loc, BadSizesFailTheLoadAndLeaveTextsReleased) {
  ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Language l = English();
    // "Hello" takes 6 of the 10 units and the empty text none, so "Saving" finds 4 units left
    // where it needs 7.
    l.textTotal = 10;  // the texts need 6 + 7 + 8 units
    cases.push_back({"texts overrun the declared text total", l.Write()});
  }
  {
    Language l = English();
    l.trcTotal = 5;  // "Please wait" needs 12
    cases.push_back({"TRC texts overrun the declared TRC total", l.Write()});
  }
  {
    Language l = English();
    // 100000 units are 200000 bytes, while the whole record has 124.
    l.textTotal = 100000;
    cases.push_back({"declared text total beyond the stream", l.Write()});
  }
  {
    Language l = English();
    l.trc = {{999, u"Nobody's"}, {200, u"Please wait"}};
    // "Nobody's" uses up all 9 units, so nothing is left for the 12 of "Please wait".
    l.trcTotal = 9;  // an unknown id's units count against the total too
    cases.push_back({"skipped TRC text overruns the declared total", l.Write()});
  }
  {
    Bytes b = English().Write();
    // The last 8 bytes are the empty entry for id 100. The other 4 are the final two units of
    // "Please wait", so the cut falls inside that text.
    b.data.resize(b.data.size() - 12);
    cases.push_back({"cut off inside a TRC text", b});
  }
  {
    Bytes b = English().Write();
    // The header takes 22 bytes and the declared 21 units need 42, so 45 bytes satisfy the total.
    // The counts and first three texts use 42 of them, which leaves 3 bytes for the 16 of
    // "Loading".
    b.data.resize(2 + 16 + 4 + 45);  // the declared total still fits; the last text does not
    cases.push_back({"cut off inside the last text", b});
  }
  {
    Bytes b;
    // 500 languages need 4000 bytes for the two tables, and only 8 follow the count.
    b.U16(500).U32(1).U32(2);
    cases.push_back({"language tables beyond the stream", b});
  }
  for (const Case& c : cases) {
    // From the second case on, the good file loaded at the end of the previous pass is still in
    // place, so the failure also has to release loaded texts.
    EXPECT_EQ(Load(c.bytes, kModeGlobalLoc), 0) << c.what;
    EXPECT_FALSE(loc->AreTextsLoaded()) << c.what;
    EXPECT_EQ(std::u16string(greeting.GetText()), u"") << c.what;
    // The id 1 is not in the table, so this asks the default TRC text, which must be empty as well
    // while nothing is loaded.
    EXPECT_EQ(std::u16string(loc->FindText(1)->GetText()), u"") << c.what;
    // A good file afterwards rewrites every text.
    ASSERT_EQ(Load(English().Write(), kModeGlobalLoc), 1) << c.what;
    EXPECT_EQ(std::u16string(greeting.GetText()), u"Hello") << c.what;
    EXPECT_EQ(std::u16string(loading.GetText()), u"Please wait") << c.what;
  }
}

TEST_F(Loc, CutOffGameFileFailsItsLoad) {
  const Bytes full = GameFile();
  // The cuts fall inside the variable count (2), after the first of two variables (12), inside the
  // text count (22) and inside the last TRC reference (58).
  for (std::size_t size : {std::size_t{2}, std::size_t{12}, std::size_t{22}, full.data.size() - 2}) {
    Bytes cut = full;
    cut.data.resize(size);
    EXPECT_EQ(Load(cut, kModeGameFile), 0) << "cut at " << size;
  }
  Bytes huge;
  // At 8 bytes a variable this makes 0x80000000 bytes, one more than a signed 32-bit size can
  // hold, so the count has to be refused without relying on such a product.
  huge.U32(0x10000000u);
  EXPECT_EQ(Load(huge, kModeGameFile), 0) << "a variable count beyond the stream";
  ASSERT_EQ(Load(full, kModeGameFile), 1) << "a good game file after bad ones";
  EXPECT_EQ(loc->GetTrcCount(), 2u);
}

TEST_F(Loc, VariablesAndTheRefreshOfThe2dLayers) {
  CManager2d display;
  // The display lives on this test's stack, so the global pointer is cleared again at the end,
  // before TearDown runs.
  g_pYellowPages->m_pManager2d = &display;
  ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
  // The index is the variable's position in the game file, so COINS is 0 and LIVES is 1.
  EXPECT_EQ(loc->FindVariable("LIVES"), 1);
  EXPECT_EQ(loc->FindVariable("COINS"), 0);
  EXPECT_EQ(loc->FindVariable("SCORE"), -1);
  EXPECT_EQ(loc->FindVariable(nullptr), -1);
  EXPECT_EQ(loc->GetVariable(0), 3u);
  // An index outside the two variables reads as 0, the same value as an unset LIVES. Only the
  // setters report a bad index.
  EXPECT_EQ(loc->GetVariable(2), 0u);
  EXPECT_EQ(loc->GetVariable(-1), 0u);

  // COINS already holds 3, so the call succeeds without posting a message.
  EXPECT_TRUE(loc->SetVariable(0, 3));
  EXPECT_EQ(display.GetPostedMessageCount(), 0u) << "an unchanged value asks for no refresh";
  EXPECT_TRUE(loc->SetVariableByName("LIVES", 7));
  EXPECT_EQ(loc->GetVariable(1), 7u);
  EXPECT_EQ(display.GetPostedMessageCount(), 1u);
  EXPECT_EQ(display.GetLastPostedMessage(), 5u);
  // Refused writes return false and must not post either, so the count below stays at 1.
  EXPECT_FALSE(loc->SetVariable(2, 1));
  EXPECT_FALSE(loc->SetVariableByName("SCORE", 1));
  EXPECT_EQ(display.GetPostedMessageCount(), 1u);
  g_pYellowPages->m_pManager2d = nullptr;
}

TEST_F(Loc, ChooseLanguageAndAudioLanguages) {
  ASSERT_EQ(Load(GameFile(), kModeGameFile), 1);
  // The expected value is an index into codes, not a language code.
  const struct {
    std::vector<std::uint32_t> codes;
    std::uint32_t system;
    std::uint16_t expected;
  } cases[] = {
      {{1, 2, 0}, 2, 1},
      {{2, 0, 2}, 2, 2},     // the later of two equal codes
      {{3, 1, 4, 1}, 2, 3},  // not listed: the last "other languages" entry
      {{3, 4}, 2, 0},        // neither: language 0
      {{}, 1, 0},
  };
  for (const auto& c : cases) {
    Language l = English();
    l.systemCodes = c.codes;
    // Keeps the audio table as long as the code table, as the record requires.
    l.audio.assign(c.codes.size(), -1);
    // Each pass loads over the previous one, so a shorter language table must fully replace a
    // longer one.
    ASSERT_EQ(Load(l.Write(), kModeGlobalLoc), 1);
    loc->SetSystemLanguage(c.system);
    EXPECT_EQ(loc->ChooseLanguage(), c.expected) << "system " << c.system << ", " << c.codes.size() << " languages";
  }

  Language l = English();
  l.systemCodes = {1, 2, 0};
  // The entry 0 sends language 2 to the audio of language 0. The entries -1 and 3 name none of the
  // three languages, so languages 0 and 1 keep their own index.
  l.audio = {-1, 3, 0};
  ASSERT_EQ(Load(l.Write(), kModeGlobalLoc), 1);
  const struct {
    std::uint32_t index;
    std::int32_t expected;
  } audio[] = {{0, 0}, {1, 1}, {2, 0}, {7, 7}};
  for (const auto& a : audio) EXPECT_EQ(loc->MapAudioLanguage(a.index), a.expected) << "index " << a.index;
  loc->SetCurrentLanguage(2);
  EXPECT_EQ(loc->GetAudioLanguage(), 0);
}

// Unlike OnTextsReleased, which keeps the table, unloading drops the structure too. An unknown id
// then has no default text to fall back on, and the lookup answers null.
TEST_F(Loc, UnloadForgetsTheGameFilesTexts) {
  LoadGameAndEnglish();
  loc->OnUnload();
  EXPECT_FALSE(loc->AreTextsLoaded());
  EXPECT_EQ(loc->GetDefaultTrcText(), nullptr);
  EXPECT_EQ(loc->GetVariableCount(), 0u);
  EXPECT_EQ(loc->FindText(200), nullptr) << "no text object of the unloaded game file is handed out";
  LoadGameAndEnglish();
  EXPECT_EQ(std::u16string(loc->FindText(200)->GetText()), u"Please wait") << "a later game file loads again";
}

// ---- language switch ------------------------------------------------------------------

// Stands in for the loader's read of the new language's global file, which the
// language switch does right after the releases; also records what the texts
// answer at each notification.
struct SwitchRecord {
  // Null switches the recorder off: both handlers of the service then do nothing.
  CLocManager* loc = nullptr;
  CKLocText* watched = nullptr;
  // Borrowed, and must stay alive until the switch is over. Null means that no file is read after
  // the release.
  const Bytes* nextLanguage = nullptr;
  std::vector<std::u16string> seen;
  // Starts at -1 so that a handler that never ran can't pass for the expected 0.
  int queueBytesDuring = -1;
};
// Global because the test never creates the service object itself and so has no instance to hand
// the record to.
SwitchRecord g_switch;

class LanguageFileService : public CKService {
  K_CLASS(LanguageFileService, CKService, kFamilyService, 60)
 public:
  void OnTextsReleased() override {
    if (!g_switch.loc) return;
    if (CKRequestQueue* queue = g_pYellowPages->m_pRequestQueue)
      g_switch.queueBytesDuring = queue->m_bEnabled + queue->m_bAllowFilePrompts + queue->m_bAllowModal;
    // The text is taken before the new file is read, so an empty answer proves that the manager
    // had already released its pools.
    g_switch.seen.push_back(u"released:" + std::u16string(g_switch.watched->GetText()));
    if (g_switch.nextLanguage) {
      // The null reader is enough here, since a language file holds no object references.
      g_switch.seen.push_back(LoadFrom(*g_switch.loc, *g_switch.nextLanguage, kModeGlobalLoc, nullptr) == 1
                                  ? u"read"
                                  : u"read failed");
    }
  }
  void OnTextsLoaded(void*, std::uint32_t) override {
    if (g_switch.loc) g_switch.seen.push_back(u"loaded:" + std::u16string(g_switch.watched->GetText()));
  }
};

TEST_F(Loc, ChangeLanguageReloadsTheTexts) {
  // Registered before Init, so the class is known when the service manager starts.
  RegisterClass<LanguageFileService>(1, "LanguageFileService");
  CKServiceManager services;
  ASSERT_EQ(services.Init(nullptr), 1);
  CManager2d display;
  CKYellowPages* pages = g_pYellowPages;
  pages->m_pServiceManager = &services;
  pages->m_pManager2d = &display;
  // Runs while g_switch is still empty, so the first load leaves no trace in the record.
  LoadGameAndEnglish();

  Language german = English();
  german.texts = {u"Hallo", u"", u"Speichern", u"Laden"};
  // The reverse of English: 100 gets a text and 200 loses its own, so both ids must change their
  // answer.
  german.trc = {{100, u"Speichern"}, {200, u""}};
  const Bytes germanFile = german.Write();
  g_switch = SwitchRecord{loc, &greeting, &germanFile, {}};
  CKRequestQueue queue;
  // The mixed values 1, 1, 0 tell a true restore from one that just sets every byte to 1.
  queue.m_bEnabled = 1;
  queue.m_bAllowFilePrompts = 1;
  queue.m_bAllowModal = 0;
  CKRequestQueue* const heldQueue = pages->m_pRequestQueue;
  pages->m_pRequestQueue = &queue;
  // Clears the flag first, so the 1 checked below can only come from the switch.
  WaitForGameData(0);

  pages->m_pCoreManager->ChangeLanguage(nullptr, 1, nullptr);
  EXPECT_EQ(GetGameDataWaitFlag(), 1u) << "the file layer is told first: not on the media screen";
  EXPECT_EQ(g_switch.queueBytesDuring, 0) << "the queue's allow bytes are cleared during the switch";
  EXPECT_EQ(queue.m_bEnabled, 1);
  EXPECT_EQ(queue.m_bAllowFilePrompts, 1);
  EXPECT_EQ(queue.m_bAllowModal, 0) << "and restored after it";
  // The original queue goes back before the local one leaves scope.
  pages->m_pRequestQueue = heldQueue;
  // The order is the point: release, read of the new file, then the loaded notice, which already
  // sees the German text.
  EXPECT_EQ(g_switch.seen, (std::vector<std::u16string>{u"released:", u"read", u"loaded:Hallo"}));
  EXPECT_EQ(loc->GetCurrentLanguage(), 1u);
  EXPECT_EQ(std::u16string(greeting.GetText()), u"Hallo");
  EXPECT_EQ(std::u16string(loc->FindText(100)->GetText()), u"Speichern");
  EXPECT_EQ(std::u16string(loc->FindText(200)->GetText()), kNoTrc);
  EXPECT_EQ(display.GetModalShowCount(), 1u);
  EXPECT_EQ(display.GetModalRequestId(), 203);
  EXPECT_FALSE(display.IsModalShown()) << "the modal display is hidden after the reload";

  g_switch.seen.clear();
  // Language 1 is current by now, so no notification may arrive and no second modal may be shown.
  pages->m_pCoreManager->ChangeLanguage(nullptr, 1, nullptr);
  EXPECT_TRUE(g_switch.seen.empty()) << "switching to the current language does nothing";
  EXPECT_EQ(display.GetModalShowCount(), 1u);
  EXPECT_TRUE(loc->AreTextsLoaded());

  // Emptied before Shutdown, so a late notification finds no manager and does not touch this
  // test's locals.
  g_switch = SwitchRecord{};
  services.Shutdown();
  pages->m_pServiceManager = nullptr;
  pages->m_pManager2d = nullptr;
}

// ---- text objects -----------------------------------------------------------------------

TEST_F(Loc, StandardTextReadsItsSpeakerFromTheGameFileOnly) {
  CKLocSpeaker speaker;
  // Becomes reference 4, after the fixture's four texts.
  reader.objects.push_back(&speaker);
  Bytes block;
  // 2 + 4 + 4 = 10 bytes, the last four being the speaker reference.
  block.U16(0).U32(CKIdentifiedObject::kFlagLoaded).U32(4);
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadFrom(greeting, block, kModeGameFile, &reader, &consumed), 1);
  EXPECT_EQ(consumed, 10);
  EXPECT_EQ(greeting.GetSpeaker(), &speaker);
  EXPECT_FALSE(speaker.IsSpeaking());

  Bytes cut;
  // Only half of the four-byte reference is present.
  cut.U16(0).U32(CKIdentifiedObject::kFlagLoaded).U16(4);
  EXPECT_EQ(LoadFrom(greeting, cut, kModeGameFile, &reader), 0) << "speaker reference cut off";

  // Sets the speaker again after the failed load, so that ClearLoaded has both a speaker and a
  // text to drop.
  ASSERT_EQ(LoadFrom(greeting, block, kModeGameFile, &reader), 1);
  LoadGameAndEnglish();
  greeting.ClearLoaded();
  EXPECT_EQ(greeting.GetSpeaker(), nullptr);
  EXPECT_EQ(std::u16string(greeting.GetText()), u"") << "ClearLoaded drops the text too";
}

TEST_F(Loc, AccessorHoldsOneTextOrAnArray) {
  CKLocTextAccessor accessor;
  Bytes one;
  // A count of 1 and reference 2. A single text is held apart from the array, so the text count
  // stays 0.
  one.U32(1).U32(2);
  ASSERT_EQ(LoadFrom(accessor, one, kModeLevel, &reader), 1);
  EXPECT_EQ(accessor.GetSingleText(), &saving);
  EXPECT_EQ(accessor.GetTextCount(), 0u);
  EXPECT_EQ(accessor.GetEntry(5), &saving) << "a bank of one text answers it for every entry";

  Bytes many;
  many.U32(12);
  // The references repeat 0 to 3, so entry 11 is 11 % 4 = 3, which is loading.
  for (std::uint32_t i = 0; i < 12; ++i) many.U32(i % 4);
  ASSERT_EQ(LoadFrom(accessor, many, kModeLevel, &reader), 1);
  EXPECT_EQ(accessor.GetTextCount(), 12u);
  EXPECT_EQ(accessor.GetTextCapacity(), 20u) << "capacity grows in steps of 10";
  EXPECT_EQ(accessor.GetText(11), &loading);
  EXPECT_EQ(accessor.GetText(12), nullptr);
  EXPECT_EQ(accessor.GetEntry(11), &loading);
  EXPECT_EQ(accessor.GetEntry(12), nullptr) << "an array answers its own entries only";
  EXPECT_EQ(accessor.GetEntryOrSingle(11), &loading);
  // The single text is still the one from the first load: reading an array does not clear it.
  EXPECT_EQ(accessor.GetEntryOrSingle(12), &saving) << "a bank entry the list lacks is the single text";

  Bytes oversized;
  // 1000 references need 4000 bytes, and 8 follow.
  oversized.U32(1000).U32(0).U32(1);
  EXPECT_EQ(LoadFrom(accessor, oversized, kModeLevel, &reader), 0);
  EXPECT_EQ(LoadFrom(accessor, one, kModeGameFile, &reader), 1) << "other modes read nothing";
  accessor.ReleaseData();
  EXPECT_EQ(accessor.GetTextCount(), 0u);
}

// ---- language table ------------------------------------------------------------------------

TEST(LocLanguage, LocaleMapsToPrimaryLanguageAndCode) {
  // Codeset and modifier suffixes and letter case must not matter. The language part has to match
  // whole: "deu" is not taken for "de".
  const struct {
    const char* locale;
    std::uint16_t primary;
    std::uint32_t code;
  } cases[] = {
      {"de_DE.UTF-8", 0x07, 2}, {"es_ES", 0x0A, 3},   {"fr_CA", 0x0C, 0},      {"it_IT@euro", 0x10, 5},
      {"ja_JP.eucJP", 0x11, 4}, {"nl_BE", 0x13, 7},   {"pt_BR.UTF-8", 0x16, 6}, {"th_TH", 0x1E, 8},
      {"uz_UZ", 0x43, 0},       {"en_GB", 0x09, 1},   {"ru_RU", 0x19, 1},       {"sr@latin", 0x1A, 1},
      {"DE_de", 0x07, 2},       {"fil_PH", 0x64, 1},  {"C", 0x09, 1},           {"C.UTF-8", 0x09, 1},
      {"POSIX", 0x09, 1},       {"deu", 0x00, 1},     {"xx_YY", 0x00, 1},       {"", 0x00, 1},
      {nullptr, 0x00, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocPrimaryLanguageFromLocale(c.locale), c.primary) << (c.locale ? c.locale : "(null)");
    EXPECT_EQ(LocLanguageCode(LocPrimaryLanguageFromLocale(c.locale)), c.code) << (c.locale ? c.locale : "(null)");
  }
  // 67 is 0x43, the value of "uz" above and the last index in the table, so this pair checks both
  // sides of its end.
  EXPECT_EQ(LocLanguageCode(67), 0u);
  EXPECT_EQ(LocLanguageCode(68), kLocOtherLanguageCode) << "past the table";
  EXPECT_EQ(LocLanguageCode(0x3FF), kLocOtherLanguageCode);
}

// Holds the strings that FakeEnvironment hands out. The pointers stay valid only until the map is
// next changed.
std::map<std::string, std::string> g_environment;
// Passed as a plain function pointer, so it can't carry state and reads the global map. A missing
// name gives null, while a name set to "" gives an empty string.
const char* FakeEnvironment(const char* name) {
  const auto it = g_environment.find(name);
  return it == g_environment.end() ? nullptr : it->second.c_str();
}

// LC_ALL beats LC_MESSAGES, which beats LANG. With all three set the German LC_ALL decides, and
// with none set the result is 0.
TEST(LocLanguage, SystemLanguageFollowsTheMessageLocaleOrder) {
  const struct {
    std::map<std::string, std::string> environment;
    std::uint16_t expected;
  } cases[] = {
      {{{"LANG", "fr_FR.UTF-8"}}, 0x0C},
      {{{"LC_MESSAGES", "it_IT"}, {"LANG", "fr_FR"}}, 0x10},
      {{{"LC_ALL", "de_DE"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "fr_FR"}}, 0x07},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "es_MX"}}, 0x0A},  // empty values do not count
      {{}, 0x00},
  };
  for (const auto& c : cases) {
    g_environment = c.environment;
    EXPECT_EQ(LocSystemPrimaryLanguage(&FakeEnvironment), c.expected);
  }
  g_environment.clear();
}

}  // namespace
