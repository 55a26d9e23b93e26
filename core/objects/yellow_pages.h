#pragma once
// CKYellowPages: the manager directory. A flat record of pointers so that
// every lookup is one load; each owner stores itself and clears its slot.

#include <cstdint>

class CKBase;
class CKObject;
class CKGraphic;
class CKViewport;
class CKInput;
class CKSoundManager;
class CKClassRegistry;
class CKServiceManager;
class CKServiceLife;
class CKCoreManager;
class CKFileManager;
class CKGameLoop;
class CKGameClock;
class CKLoadingManager;
class CKSavingManager;
class CKRequestQueue;
class CKLevel;
class CKErrorTable;
class CKService;
class CManager2d;
class CLocManager;
class CVideoManager;
struct CKAppParams;

class CKYellowPages {
 public:
  CKYellowPages();   // clears every slot and becomes the global directory
  ~CKYellowPages();  // stops being the global directory

  // Family 0 class 1..4 answer from the slots; families 1, 2, 4, 10..13 go to their owners.
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

  CKObject* m_pReferenceReader = nullptr;   // 0: the streams' object-reference reader
  CKGraphic* m_pGraphic = nullptr;          // 1
  CKViewport* m_pViewport = nullptr;        // 2
  CKObject* m_pSceneRoot = nullptr;         // 3: renderer scene root
  CKObject* m_pSceneRoot2 = nullptr;        // 4: renderer second root
  CKObject* m_pSector0Root = nullptr;       // 5
  CKInput* m_pInput = nullptr;              // 6
  CKSoundManager* m_pSoundManager = nullptr;  // 7
  CKClassRegistry* m_pClassRegistry = nullptr;  // 8
  CKServiceManager* m_pServiceManager = nullptr;  // 9
  CKServiceLife* m_pServiceLife = nullptr;  // 10
  CKCoreManager* m_pCoreManager = nullptr;  // 11
  CKFileManager* m_pFileManager = nullptr;  // 12
  CKGameLoop* m_pGameLoop = nullptr;        // 13
  CManager2d* m_pManager2d = nullptr;       // 14
  CKObject* m_pFlashManager = nullptr;      // 15
  void* m_pTextureRegistry = nullptr;       // 16
  CKObject* m_pAnimationManager = nullptr;  // 17
  CKGameClock* m_pGameClock = nullptr;      // 18
  CKLoadingManager* m_pLoadingManager = nullptr;  // 19
  CKSavingManager* m_pSavingManager = nullptr;    // 20: the streams' object-reference writer
  CKAppParams* m_pAppParams = nullptr;      // 21
  CKService* m_pSrvCollision = nullptr;     // 22
  CKService* m_pSrvPhysics = nullptr;       // 23
  CKService* m_pSrvFx = nullptr;            // 24
  CKService* m_pSrvBonus = nullptr;         // 25
  CKService* m_pSrvProjectiles = nullptr;   // 26
  CKService* m_pSrvPathFinding = nullptr;   // 27
  CKService* m_pSrvCamera = nullptr;        // 28
  CKService* m_pSrvAvoidance = nullptr;     // 29
  CKService* m_pSrvBeacon = nullptr;        // 30
  CKRequestQueue* m_pRequestQueue = nullptr;  // 31
  CKService* m_pSrvCinematic = nullptr;     // 32
  CKService* m_pSrvSekensor = nullptr;      // 33
  CKService* m_pSrvShadow = nullptr;        // 34
  CKObject* m_pGameManager = nullptr;       // 35: created by the game file
  CKLevel* m_pLevel = nullptr;              // 36
  CLocManager* m_pLocManager = nullptr;     // 37
  CKService* m_pSrvCounter = nullptr;       // 38
  CKService* m_pSrvTrigger = nullptr;       // 39
  CKService* m_pSrvDetect = nullptr;        // 40
  CKService* m_pSrvMusic = nullptr;         // 41
  CKService* m_pSrvInput = nullptr;         // 42
  CVideoManager* m_pVideoManager = nullptr; // 43
  CKService* m_pSrvNetwork = nullptr;       // 44
  CKErrorTable* m_pErrorTable = nullptr;    // 45
};

// The global directory (null before the engine bootstrap and after its shutdown).
extern CKYellowPages* g_pYellowPages;
inline CKYellowPages* YellowPages() { return g_pYellowPages; }
