#pragma once
// CKGameLoop: owns the engine's managers for the life of the program, drives one
// frame of three manager phases per message-loop pass, runs render-only modal
// frames while the main thread waits, and broadcasts the play-state notifications.
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

struct CKAppParams;
class CKServiceManager;
class CKGameClock;
class CKGraphic;
class CKInput;
class CKSoundManager;
class CKLoadingManager;
class CKSavingManager;
class CKErrorTable;
class CKGameManager;

// The 16 KB scratch block that other parts use as temporary space while the loop lives.
constexpr std::uint32_t kScratchBlockSize = 16384;
extern void* g_pScratchBlock;

class CKGameLoop : public CKUpdatable {
  K_CLASS(CKGameLoop, CKUpdatable, kFamilyLogic, 1)
 public:
  CKGameLoop();
  ~CKGameLoop() override;

  bool IsTableOwned() const override { return false; }
  std::int32_t Reset(std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;

  void OnStart() override;
  void OnRestart() override;
  void OnBeforeRestart() override;
  void OnAfterRestart() override;
  void OnBeforeStop() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override { (void)frame; }
  void OnSectorLoaded(std::uint32_t sector) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  void OnSectorUnloaded(std::uint32_t sector) override;

  virtual std::int32_t Init(CKAppParams* params);
  virtual std::int32_t Shutdown();

  bool Frame();
  bool ModalFrame();
  void SetActive(std::uint8_t active);
  void RequestQuit() { m_bQuitRequest = 1; }
  bool IsStopping() const { return m_bRunning == 1 && m_bQuitRequest == 1; }
  std::uint8_t IsQuitRequested() const { return m_bQuitRequest; }
  void SetGameManager(CKGameManager* gameManager);

  CKServiceManager* m_pServiceManager = nullptr;
  CKGameClock* m_pGameClock = nullptr;
  CKGraphic* m_pGraphic = nullptr;
  CKInput* m_pInput = nullptr;
  CKSoundManager* m_pSoundManager = nullptr;
  CKLoadingManager* m_pLoadingManager = nullptr;
  CKSavingManager* m_pSavingManager = nullptr;
  CKGameManager* m_pGameManager = nullptr;
  CKErrorTable* m_pErrorTable = nullptr;
  std::uint8_t m_bPausedByFocus = 0;
  std::uint8_t m_bResetPending = 0;
  std::uint8_t m_bActive = 0;
  std::uint8_t m_bQuitRequest = 0;
  std::uint8_t m_bRunning = 1;
  std::uint8_t m_bInModalFrame = 0;
  std::uint32_t m_u32Reserved = 0;
  std::uint32_t m_u32PictureLoaderWord = 0;  // set by the asynchronous picture loader, never read here

 private:
  template <class Fn>
  void ForEachManager(Fn fn);
  template <class Fn>
  void Broadcast(Fn fn);

  float m_fSavedVolume = 1.0f;
};
