/*
 * Checks how error codes turn into messages. A code carries its module in the upper 16 bits and a
 * number within the module in the lower 16; an error object per module maps its own codes to
 * texts, and the table picks the object by module. Expected texts go through Latin1 before they
 * are compared. The table tests need the engine started and the error classes registered.
 */
#include "core/runtime/error.h"

#include <gtest/gtest.h>

#include <string>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/error_table.h"

namespace {

// The texts below are written as UTF-8; the engine keeps them in Latin-1.
std::string Latin1(const char8_t* utf8) {
  std::string out;
  for (const char8_t* p = utf8; *p;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
    } else {
      // Joins a two-byte sequence into one character: C3 A9 gives 3 << 6 | 0x29 = E9. This holds
      // for characters up to U+00FF, so expected texts must stay within that range.
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F));
      p += 2;
    }
  }
  return out;
}

TEST(ReportErrorCode, AnswersTheCodeUnchanged) {
  EXPECT_EQ(ReportErrorCode(0x20000, "K_Err: FILE_CANNOT_BE_OPENED"), 0x20000);
  EXPECT_EQ(ReportErrorCode(0, nullptr), 0);
  // Module 3 in the upper half and number 0x28 in the lower half make 0x30028.
  EXPECT_EQ(MakeErrorCode(kErrorModuleInput, 0x28), 0x30028);
  EXPECT_EQ(ErrorCodeModule(0x1001C), kErrorModuleGraphics);
}

TEST(ErrorMessages, TextsOfEachModule) {
  CKCoreError core;
  CKGLError graphics;
  CKILError input;
  // Besides known codes, the rows cover a number without a text, as 0x1001D right after 0x1001C,
  // and a code of another module, as 0x10000 given to the core object. Both get that object's own
  // fallback text, not null.
  const struct {
    const CKError* error;
    std::int32_t code;
    const char8_t* text;
  } cases[] = {
      {&core, 0x20000, u8"Le fichier demandé n'a pu être ouvert."},
      {&core, 0x20002,
       u8"La lecture de l'objet n'a pas été faite avec succès (surement à cause de changement de version). Les "
       u8"données de l'objet sont donc remis à leur valeur par défaut."},
      {&core, 0x2FFFF, u8"L'erreur n'est pas documentée par le module KCore"},
      {&core, 0x10000, u8"L'erreur n'est pas documentée par le module KCore"},
      {&graphics, 0x10000, u8"L'attachement du plugin à échoué."},
      {&graphics, 0x10001, u8"L'erreur n'est pas documentée par le module KGL"},
      {&graphics, 0x1001C, u8"OwnerType du BoundingVolume non valide"},
      {&graphics, 0x1001D, u8"L'erreur n'est pas documentée par le module KGL"},
      {&input, 0x30022, u8"Données de loa souris non récupérées"},
      {&input, 0x30028, u8"Probleme lors de la sauvegarde de la configuration utilisateur"},
      {&input, 0x30004, u8"L'erreur n'est pas documentée par le module DAZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error->GetMessage(c.code), Latin1(c.text)) << std::hex << c.code;
}

TEST(ErrorClasses, IdentifyThemselves) {
  CKCoreError core;
  EXPECT_EQ(core.GetTypeId(), 142u);
  EXPECT_EQ(CKGLError::kTypeId, 78u);
  EXPECT_EQ(CKILError::kTypeId, 206u);
  // An error class answers to its own id and to 2046, but not to the id of another module's class.
  EXPECT_TRUE(core.IsKindOf(2046));
  EXPECT_TRUE(core.IsKindOf(142));
  EXPECT_FALSE(core.IsKindOf(78));
  EXPECT_EQ(core.GetFamily(), 14u);
}

struct ErrorTableTest : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    RegisterErrorClasses();
  }
  void TearDown() override { ShutdownEngineCore(); }
};

TEST_F(ErrorTableTest, HoldsOneErrorObjectPerModule) {
  auto* table = new CKErrorTable();
  EXPECT_EQ(table->GetFamily(), 62u);
  EXPECT_FALSE(table->IsKindOf(CKError::kTypeId));
  EXPECT_EQ(table->CreateErrors(), 1);
  EXPECT_EQ(table->GetCount(), 3u);
  // Errors are indexed by module number, which starts at 1, so entry 0 stays null although three
  // errors exist.
  EXPECT_EQ(table->GetError(0), nullptr);
  ASSERT_NE(table->GetError(2), nullptr);
  EXPECT_TRUE(table->GetError(2)->IsKindOf(CKCoreError::kTypeId));
  EXPECT_TRUE(table->GetError(1)->IsKindOf(CKGLError::kTypeId));
  EXPECT_TRUE(table->GetError(3)->IsKindOf(CKILError::kTypeId));
  EXPECT_EQ(table->GetMessage(0x3000C), Latin1(u8"La création de la souris par DirectInput a échouée"));
  // A module without an error object gives null, unlike an unknown number in a known module, which
  // gives the fallback text. Callers have to expect both.
  EXPECT_EQ(table->GetMessage(0x70000), nullptr) << "no module 7";
  table->ReleaseData();
  EXPECT_EQ(table->GetError(2), nullptr);
  table->ReleaseData();  // nothing left: no effect
  delete table;
}

}  // namespace
