#pragma once
// The application shell: entry point, application record, window, focus,
// message loop, engine start and stop.

#include <cstddef>
#include <cstdint>

#include "core/runtime/unique_id.h"
#include "platform/os/window.h"

// The built-in build record: 16 consecutive 32-bit words in the original;
// here a constant record with the same fields in the same order.
struct CKBuildInfo {
  std::uint32_t buildNumber;
  std::uint32_t levelBlocksPerSlot;
  std::uint32_t profileSectionSize;
  std::uint32_t recordsSectionSize;
  std::uint32_t levelBlockSize;
  const char* title;
  const char* publisher;
  const char* projectName;
  const char* platformId;
  const char* upperCaseId;
  const char* version;
  std::uint32_t iconId;
  std::uint32_t d3dFailureTextId;
  std::uint32_t d3dFailureCaptionId;
  std::uint32_t windowTitleId;
  std::uint32_t alreadyRunningTextId;
};
extern const CKBuildInfo g_BuildInfo;

struct CKColour {
  std::uint8_t r, g, b, a;
};

// The one application record, a static object of the program.
struct CKAppParams {
  CKAppParams();

  os::WindowHandle m_hWnd;
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  std::uint32_t m_u32Reserved0;
  CKColour m_BackColour;
  std::uint8_t m_bFullScreen;
  std::uint8_t m_bAlwaysOne;
  void* m_hInstance;
  std::uint32_t m_u32Reserved1;
  char m_szClassName[40];
  char m_szWindowTitle[50];
  char m_szPublisher[40];
  char m_szProjectName[20];
  char m_szPlatformId[22];
  CKUniqueId m_StartGameState;
  std::int32_t m_i32MinusOne;
  std::uint8_t m_bPerformanceAnalysis;
  std::uint8_t m_bRelaunchMce;
};

extern CKAppParams g_AppParams;

// Application globals beside the record.
struct CKAppGlobals {
  class CKGameLoop* pGameLoop = nullptr;
  class CKClassRegistry* pClassRegistry = nullptr;
  class CKCoreManager* pCoreManager = nullptr;
  class CKFileManager* pFileManager = nullptr;
  std::uint8_t bEngineStarted = 0;
  std::uint8_t bActive = 0;
  float fSavedGamma = 3.4028235e38f;  // FLT_MAX: nothing saved
};
extern CKAppGlobals g_App;

constexpr float kNoSavedGamma = 3.4028235e38f;

int WinMain(void* instance, void* previousInstance, const char* commandLine, int showCommand);
// 0 (logged) when the data root named by -Path cannot be stored: the start fails.
int ParseCmdLine(const char* commandLine);
const char* FindCmdLineOption(const char* text, const char* option);
int CreateMainWindow(CKAppParams* params, int showCommand);
int DestroyMainWindow(CKAppParams* params);
os::LRESULT MainWndProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam);
void OnActivateApp(os::WindowHandle window, bool deactivated);
void InitEngineOnce();
void CreateCoreObjects();
void DestroyCoreObjects();
void ShutdownEngineCore();
std::int32_t StartEngine();
bool RunFrame();
void StopEngine();
bool RelaunchMediaCenter();

CKClassRegistry* GetClassRegistry();

// Registers every class of the program; defined by the program's library.
void RegisterAllClasses();
