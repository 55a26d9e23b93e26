#pragma once
// CKGameManager: the engine side of the game manager. The game file creates the
// game layer's class, which derives from this base. The engine core calls the
// operations below; level switching, the save area and the user settings join
// this base as they are built.

#include <cstdint>

#include "core/updatable.h"

struct CKVector3;

class CKGameManager : public CKUpdatable {
  K_KIND(CKGameManager, CKUpdatable, 3020)
 public:
  CKGameManager();
  ~CKGameManager() override;

  bool IsTableOwned() const override { return false; }
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }

  // Game-layer set-up.
  virtual void Initialise() {}
  virtual TypeId GetPlayerRecordType() { return 0; }
  virtual TypeId GetGameStructureType() { return 0; }
  virtual void Shutdown() {}
  // Called once after the game file was loaded.
  virtual void Start() {}
  // Every modal frame asks whether to keep going (always true in this program).
  virtual bool ContinueModal() { return true; }
  // After the managers' OnReset.
  virtual void OnEngineReset() {}
  // Sets the game loop's quit-request byte (the window procedure calls it on WM_CLOSE).
  virtual void RequestQuit();
  // Whether modal requests 500-503 may run this frame.
  virtual bool AllowsModalRequests() { return true; }
  // True while the screen state machine is in state 25 (read by the language switch).
  virtual bool IsInScreen25() { return false; }
  // End of game: opaque black on the whole screen, a paused game resumed, OnStop sent
  // to the loop when the clock still runs.
  virtual void EndGame();
  // The tracked position the level chooses its sectors by (the current hero's
  // node in the game layer); null when nothing is tracked.
  virtual const CKVector3* GetCurrentHeroNodePosition() { return nullptr; }
  // Gated-option byte := 1 and answer 1 when the flag is set and the committed
  // gating option is set, else 0. The game layer extends it.
  virtual std::int32_t SetOptionGatedFlag(std::uint32_t ignored, std::uint32_t flag);

  std::uint32_t m_u32StateWord = 0;  // bit 0: no modal display during a language switch
  std::uint8_t m_u8GatedOption = 0;
  std::int32_t m_i32NumNextLevel = -1;      // requested level, -1 none
  std::int32_t m_i32PendingStartSector = -2;  // sector to start the requested level in, -2 none
};

