#pragma once
// CKSrvCinematic: runs the level's cinematic scenes once per frame, starts
// the scenes whose start was requested, owns the two cinema bars and the
// fade picture that the scenes' transitions drive, tells its listeners of
// every scene event (0x500 started, 0x501 actors released, 0x502 ended),
// keeps the heroes invulnerable while an invulnerability scene runs and adds
// the scenes that hold the camera to the camera service's owners.
//
// Level record: scenes (u32 count, references); first bar, second bar, fade
// picture; listeners (u32 count, references). Game file: u32 game value.

#include <cstdint>
#include <vector>

#include "core/objects/manager.h"

class CBillboard2d;
class CKCinematicBloc;
class CKCinematicNode;
class CKCinematicScene;

class CKSrvCinematic : public CKService {
  K_CLASS(CKSrvCinematic, CKService, kFamilyService, 4)
 public:
  static constexpr std::uint32_t kUpdateKey = 110;
  static constexpr std::uint8_t kBarsShown = 0x01;
  static constexpr std::uint8_t kExclusivityGuard = 0x02;
  enum : std::uint32_t { kSceneStarted = 0, kSceneReleased = 1, kSceneEnded = 2 };

  CKSrvCinematic();
  ~CKSrvCinematic() override;
  static CKSrvCinematic* Get();

  std::int32_t Init() override;
  void Shutdown() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Update(CKClock* frame) override;
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void OnBeforeRestart() override;
  // The end of play: every running scene ends at once.
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void OnOwnerDeactivated(std::uint32_t sector) override;

  const std::vector<CKCinematicScene*>& GetScenes() const { return m_Scenes; }
  void StartScene(CKCinematicScene* scene);
  // Activates the node when it is not listed or is a door.
  void ActivateLink(CKCinematicNode* node);
  void NotifyListeners(CKCinematicScene* scene, std::uint32_t state);
  // Adds the scene to the camera service's owners (false when refused) or removes it.
  bool SetCameraHolder(CKCinematicScene* scene, bool release);
  void AddInvulnerableScene(CKCinematicScene* scene);
  void RemoveInvulnerableScene(CKCinematicScene* scene);
  void ShowBars();
  void HideBars();
  void ShowPicture();
  void HidePicture();
  void CutEndTransitions();

  // ---- the scenes' transitions ----
  // Both bars centred at x 0.5, 1.5 wide and h high: the first at
  // 1 - h/2 + offset, the second at h/2 - offset, in the colour.
  void PlaceBars(float h, float offset, const std::uint8_t* colour);
  void ColourBars(const std::uint8_t* colour);
  void ColourPicture(const std::uint8_t* colour);
  void SetColours(const std::uint8_t* current, const std::uint8_t* target, float speed);
  // Moves the current colour toward the target by frame length x speed x 255
  // (Euclidean over the four components).
  void StepColour(float frameLength);
  bool ColourReached() const;
  const std::uint8_t* GetCurrentColour() const { return m_au8Current; }
  bool BarsShown() const { return (m_u8Flags & kBarsShown) != 0; }
  float GetFirstBarY() const;

  // ---- the blocs' exclusivity guard ----
  bool IsGuardSet() const { return (m_u8Flags & kExclusivityGuard) != 0; }
  void SetGuard(bool on);

  // ---- cinematic videos ----
  CKCinematicBloc* GetCurrentVideoSequence() const { return m_pPlayingVideoBloc; }
  void ClearVideoSequence() { m_pPlayingVideoBloc = nullptr; }
  bool TestVideoSkip(CKObject* video);
  void OnVideoEnded(CKObject* video);
  void OnVideoFrame(CKObject* video);

  std::uint8_t m_u8Flags = 0;
  std::vector<CKCinematicScene*> m_Scenes;
  CBillboard2d* m_pFirstBar = nullptr;
  CBillboard2d* m_pSecondBar = nullptr;
  CBillboard2d* m_pPicture = nullptr;
  std::uint8_t m_au8Target[4] = {255, 255, 255, 255};
  std::uint8_t m_au8Current[4] = {255, 255, 255, 255};
  float m_fColourSpeed = 0.0f;
  float m_afCurrent[4] = {255.0f, 255.0f, 255.0f, 255.0f};
  std::vector<CKObject*> m_Listeners;
  std::vector<CKCinematicScene*> m_InvulnerableScenes;
  std::uint32_t m_u32GameValue = 0xFFFFFFFFu;
  CKCinematicBloc* m_pPlayingVideoBloc = nullptr;  // the video bloc whose video plays now
  std::uint32_t m_u32SavedInvulnerableMask = 0;

 private:
  void ClearStartRequests();
};
