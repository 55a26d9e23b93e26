// The sample's player profile on the save device: saved when play stops, read
// at the next run's first play start; a damaged file fails that load (logged)
// and the run plays on with the new game's player.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

std::int32_t g_moneyAtStart = -1;
std::int32_t g_setMoney = 0;  // 0: leave the player's money alone

class ProfileGame : public CKZqGameManager {
  K_CLASS(ProfileGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKZqPlayer* player = GetCurrentPlayer();
    if (GetCurrentLevel() != 1 || !player) return;
    if (++m_u32Frames == 1) g_moneyAtStart = player->m_i32Money;
    if (g_setMoney) player->m_i32Money = g_setMoney;
  }

 private:
  std::uint32_t m_u32Frames = 0;
};

struct SampleProfile : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    m_Documents = m_Data / "documents";
    std::filesystem::create_directories(m_Documents);
    setenv("XDG_DOCUMENTS_DIR", m_Documents.c_str(), 1);
    setenv("PLAYCORE_SAMPLE_PROFILE", "1", 1);
    os::SetLogConfigForTest("warn,sample=info");
  }
  void TearDown() override {
    os::SetLogConfigForTest(nullptr);
    unsetenv("PLAYCORE_SAMPLE_PROFILE");
    unsetenv("XDG_DOCUMENTS_DIR");
    ScriptedSample::TearDown();
  }
  // Plays `frames` frames; answers the log.
  std::string Run(const char* script, std::uint32_t frames) {
    g_moneyAtStart = -1;
    ::testing::internal::CaptureStderr();
    Play<ProfileGame>(script, frames);
    return ::testing::internal::GetCapturedStderr();
  }
  std::filesystem::path SaveFile() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Documents))
      if (entry.path().extension() == ".sav") return entry.path();
    return {};
  }
  std::filesystem::path m_Documents;
};

TEST_F(SampleProfile, SavedAtTheStopReadAtTheNextStartAndADamagedOneRefused) {
  // First run: no profile yet; the player's money becomes 4321, and N leaving level 1 saves it.
  g_setMoney = 4321;
  std::string log = Run("20 key down N\n21 key up N\n", 60);
  g_setMoney = 0;
  EXPECT_EQ(g_moneyAtStart, 1500) << "a new game's money";
  EXPECT_NE(log.find("sample: no saved profile at"), std::string::npos) << log;
  EXPECT_NE(log.find("sample: profile saved to"), std::string::npos) << log;
  const std::filesystem::path file = SaveFile();
  ASSERT_FALSE(file.empty()) << log;
  const auto size = std::filesystem::file_size(file);
  ASSERT_GT(size, 8u);

  // Second run: the first play start reads it; slot 0 becomes the current player.
  log = Run("", 30);
  EXPECT_EQ(g_moneyAtStart, 4321) << log;
  EXPECT_NE(log.find("sample: profile read from"), std::string::npos) << log;

  // A cut file and one whose record count is nonsense: a logged failure of that load; play goes on.
  const struct {
    const char* what;
    bool cut;
  } damages[] = {{"cut to half", true}, {"record count bent", false}};
  for (const auto& damage : damages) {
    if (damage.cut) {
      std::filesystem::resize_file(SaveFile(), size / 2);
    } else {
      std::fstream bytes(SaveFile(), std::ios::in | std::ios::out | std::ios::binary);
      const std::uint32_t count = 0x7FFFFFF0;
      bytes.write(reinterpret_cast<const char*>(&count), sizeof count);
    }
    log = Run("", 30);
    EXPECT_EQ(g_moneyAtStart, 1500) << damage.what << "\n" << log;
    EXPECT_NE(log.find("sample: the saved profile"), std::string::npos) << damage.what << "\n" << log;
    EXPECT_EQ(log.find("sample: profile read from"), std::string::npos) << damage.what;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << damage.what << "\n" << log;
  }
}

}  // namespace
