#pragma once
// Cinematic scenes and the cinematic service, as far as a game level starts
// its intro scene.
// Stand-in until the cameras and cinematics are built: a scene counts its
// starts and the service starts a scene at once.

#include <cstdint>

#include "core/objects/manager.h"
#include "core/objects/object.h"

class CKCinematicScene : public CKObject {
  K_CLASS(CKCinematicScene, CKObject, kFamilyLogic, 37)
 public:
  virtual void Start() { ++m_u32Starts; }

  std::uint32_t m_u32Starts = 0;
};

class CKSrvCinematic : public CKService {
  K_CLASS(CKSrvCinematic, CKService, kFamilyService, 4)
 public:
  // Starts the scene at once.
  void StartScene(CKCinematicScene* scene);

  // What a video that pauses the game asks each frame. Stand-in until the
  // cinematic service's video sequences exist: no skip and no sequence.
  CKObject* GetCurrentVideoSequence() const { return m_pCurrentVideoSequence; }
  void ClearVideoSequence() { m_pCurrentVideoSequence = nullptr; }
  bool TestVideoSkip(CKObject* video) { (void)video; return false; }
  void OnVideoEnded(CKObject* video) { (void)video; }
  void OnVideoFrame(CKObject* video) { (void)video; }

  CKObject* m_pCurrentVideoSequence = nullptr;
};
