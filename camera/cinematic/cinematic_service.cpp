#include "camera/cinematic/cinematic_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_bloc.h"
#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "camera/cinematic/media_blocs.h"
#include "core/game/game_manager.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "platform/os/log.h"
#include "render/video.h"
#include "ui2d/flash_ui.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

using cinematic::GameManager;
using cinematic::ReadRefs;
using cinematic::WriteRefs;

namespace {

// The first 2D layer: the back one.
CScene2d* BarLayer() {
  CManager2d* manager = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr;
  return manager ? manager->GetLayer(kLayerBack) : nullptr;
}

}  // namespace

CKSrvCinematic::CKSrvCinematic() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvCinematic = this;
}

CKSrvCinematic::~CKSrvCinematic() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvCinematic == this) g_pYellowPages->m_pSrvCinematic = nullptr;
}

CKSrvCinematic* CKSrvCinematic::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCinematic : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvCinematic*>(service) : nullptr;
}

std::int32_t CKSrvCinematic::Init() {
  m_Scenes.clear();
  m_u8Flags = 0;
  m_pFirstBar = m_pSecondBar = m_pPicture = nullptr;
  m_Listeners.clear();
  m_Listeners.reserve(2);
  m_InvulnerableScenes.clear();
  m_InvulnerableScenes.reserve(4);
  m_u32GameValue = 0xFFFFFFFFu;
  return 1;
}

void CKSrvCinematic::Shutdown() {
  m_Listeners.clear();
  m_InvulnerableScenes.clear();
}

void CKSrvCinematic::ReleaseData() {
  m_Scenes.clear();
  m_pFirstBar = m_pSecondBar = m_pPicture = nullptr;
  m_u8Flags = 0;
}

std::int32_t CKSrvCinematic::Reset(std::uint32_t mode) {
  if ((mode == kModeLevel || mode == kModeGameFile) && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  if (mode == kModeLevel || mode == kModeLevelSave)
    for (CKCinematicScene* scene : m_Scenes)
      if (scene) scene->Reset(mode);
  if (mode == kModeLevel)
    for (CBillboard2d* billboard : {m_pFirstBar, m_pSecondBar, m_pPicture})
      if (billboard) billboard->Reset(0);
  return 1;
}

std::int32_t CKSrvCinematic::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) {
    stream->WriteValue(m_u32GameValue);
    return 1;
  }
  if (mode != kModeLevel) return 1;
  WriteRefs(stream, m_Scenes);
  stream->WriteObjectRef(m_pFirstBar);
  stream->WriteObjectRef(m_pSecondBar);
  stream->WriteObjectRef(m_pPicture);
  WriteRefs(stream, m_Listeners);
  return 1;
}

std::int32_t CKSrvCinematic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) return stream->ReadValue(&m_u32GameValue) ? 1 : 0;
  if (mode != kModeLevel) return 1;
  if (!ReadRefs(stream, &m_Scenes) || stream->ReadObjectRef(&m_pFirstBar) < 4 ||
      stream->ReadObjectRef(&m_pSecondBar) < 4 || stream->ReadObjectRef(&m_pPicture) < 4 ||
      !ReadRefs(stream, &m_Listeners)) {
    PC_LOG(Warn, kCinematicLog, "cinematic service record cut off at offset %d", stream->Tell());
    return 0;
  }
  m_u8Flags = 0;
  m_InvulnerableScenes.clear();
  m_u32SavedInvulnerableMask = 0;
  return 1;
}

std::int32_t CKSrvCinematic::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::memset(m_au8Current, 255, sizeof(m_au8Current));
  std::memset(m_au8Target, 255, sizeof(m_au8Target));
  m_fColourSpeed = 0.0f;
  for (float& f : m_afCurrent) f = 255.0f;
  return 1;
}

// ---- frame ----

void CKSrvCinematic::Update(CKClock* frame) {
  if (frame && frame->GetMode() != 0) return;
  HideBars();
  bool wanted = false;
  for (std::size_t i = 0; i < m_Scenes.size(); ++i) {
    CKCinematicScene* scene = m_Scenes[i];
    if (!scene) continue;
    if (scene->IsRunning()) {
      scene->Update(frame);
      if ((scene->IsRunning() && scene->HasBars()) || (scene->m_u16Flags & CKCinematicScene::kKeepBars)) wanted = true;
    }
    if (scene->m_u16Flags & CKCinematicScene::kStartRequested) {
      scene->m_u16Flags &= static_cast<std::uint16_t>(~CKCinematicScene::kStartRequested);
      scene->Start();
    }
  }
  if (wanted) ShowBars();
}

void CKSrvCinematic::OnPlayStart(std::uint32_t flag) {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene) scene->OnPlayStart(flag);
  SetGuard(false);
}

void CKSrvCinematic::OnStart() {
  m_u8Flags = 0;
  m_InvulnerableScenes.clear();
  m_u32SavedInvulnerableMask = 0;
  m_pPlayingVideoBloc = nullptr;
}

void CKSrvCinematic::OnRestart() {
  m_u8Flags = 0;
  m_InvulnerableScenes.clear();
  m_u32SavedInvulnerableMask = 0;
}

void CKSrvCinematic::OnBeforeRestart() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene && scene->IsRunning()) scene->Stop(true);
  ClearStartRequests();
}

bool CKSrvCinematic::OnStop() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene && scene->IsRunning()) scene->EndAtOnce();
  ClearStartRequests();
  HideBars();
  return true;
}

void CKSrvCinematic::Pause() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene && scene->IsRunning()) scene->PauseNodes();
}

void CKSrvCinematic::Resume() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene && scene->IsRunning()) scene->ResumeNodes();
}

void CKSrvCinematic::OnOwnerDeactivated(std::uint32_t sector) {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene && scene->IsRunning() && scene->m_u32Sector == sector) scene->Stop(false);
  ClearStartRequests();
}

void CKSrvCinematic::ClearStartRequests() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene) scene->m_u16Flags &= static_cast<std::uint16_t>(~CKCinematicScene::kStartRequested);
}

// ---- scenes, listeners, owners ----

void CKSrvCinematic::StartScene(CKCinematicScene* scene) {
  if (scene) scene->Start();
}

void CKSrvCinematic::ActivateLink(CKCinematicNode* node) {
  if (!node) return;
  if (node->IsListed() && !node->IsKindOf(CKCinematicDoor::kTypeId)) return;
  if (node->m_pScene)
    node->m_pScene->RunActivation(node, false);
  else
    node->Activate();
}

void CKSrvCinematic::NotifyListeners(CKCinematicScene* scene, std::uint32_t state) {
  const std::uint16_t id = static_cast<std::uint16_t>(CKCinematicNode::kMsgStart + state);
  // A listener may change the list (a scene it starts adds nothing here, but stay safe): walk a copy.
  const std::vector<CKObject*> listeners = m_Listeners;
  for (CKObject* listener : listeners)
    if (listener) listener->HandleMessage(id, scene);
}

bool CKSrvCinematic::SetCameraHolder(CKCinematicScene* scene, bool release) {
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (!camera || !scene) return false;
  if (release) {
    camera->RemoveRequester(scene);
    return true;
  }
  return camera->AddRequester(scene);
}

void CKSrvCinematic::AddInvulnerableScene(CKCinematicScene* scene) {
  if (!scene) return;
  if (m_InvulnerableScenes.empty()) {
    if (CKGameManager* game = GameManager()) {
      m_u32SavedInvulnerableMask = game->GetInvulnerableMask();
      game->SetAllInvulnerable(true);
    }
  }
  if (std::find(m_InvulnerableScenes.begin(), m_InvulnerableScenes.end(), scene) == m_InvulnerableScenes.end()) {
    if (m_InvulnerableScenes.size() == m_InvulnerableScenes.capacity())
      m_InvulnerableScenes.reserve(m_InvulnerableScenes.capacity() + 4);
    m_InvulnerableScenes.push_back(scene);
  }
}

void CKSrvCinematic::RemoveInvulnerableScene(CKCinematicScene* scene) {
  if (!scene || m_InvulnerableScenes.empty()) return;
  const auto it = std::find(m_InvulnerableScenes.begin(), m_InvulnerableScenes.end(), scene);
  if (it != m_InvulnerableScenes.end()) {
    *it = m_InvulnerableScenes.back();
    m_InvulnerableScenes.pop_back();
  }
  if (m_InvulnerableScenes.empty())
    if (CKGameManager* game = GameManager()) game->SetInvulnerableMask(m_u32SavedInvulnerableMask);
}

// ---- bars and picture ----

void CKSrvCinematic::ShowBars() {
  if (m_u8Flags & kBarsShown) return;
  if (CScene2d* layer = BarLayer()) {
    if (m_pFirstBar) layer->AddChild(m_pFirstBar);
    if (m_pSecondBar) layer->AddChild(m_pSecondBar);
  }
  m_u8Flags |= kBarsShown;
}

void CKSrvCinematic::HideBars() {
  if ((m_u8Flags & kBarsShown) == 0) return;
  if (CScene2d* layer = BarLayer()) {
    if (m_pFirstBar) layer->RemoveChild(m_pFirstBar);
    if (m_pSecondBar) layer->RemoveChild(m_pSecondBar);
  }
  m_u8Flags &= static_cast<std::uint8_t>(~kBarsShown);
}

void CKSrvCinematic::ShowPicture() {
  if (CScene2d* layer = BarLayer())
    if (m_pPicture) layer->AddChild(m_pPicture);
}

void CKSrvCinematic::HidePicture() {
  if (CScene2d* layer = BarLayer())
    if (m_pPicture) layer->RemoveChild(m_pPicture);
}

void CKSrvCinematic::CutEndTransitions() {
  for (CKCinematicScene* scene : m_Scenes)
    if (scene) scene->CutEndTransition();
}

void CKSrvCinematic::PlaceBars(float h, float offset, const std::uint8_t* colour) {
  if (m_pFirstBar) {
    m_pFirstBar->SetPosition(0.5f, 1.0f - h * 0.5f + offset);
    m_pFirstBar->m_Quad.SetSize(1.5f, h);
  }
  if (m_pSecondBar) {
    m_pSecondBar->SetPosition(0.5f, h * 0.5f - offset);
    m_pSecondBar->m_Quad.SetSize(1.5f, h);
  }
  ColourBars(colour);
}

void CKSrvCinematic::ColourBars(const std::uint8_t* colour) {
  for (CBillboard2d* bar : {m_pFirstBar, m_pSecondBar})
    if (bar) bar->m_Quad.SetColour(cinematic::PackColour(colour));
}

void CKSrvCinematic::ColourPicture(const std::uint8_t* colour) {
  if (m_pPicture) m_pPicture->m_Quad.SetColour(cinematic::PackColour(colour));
}

float CKSrvCinematic::GetFirstBarY() const { return m_pFirstBar ? m_pFirstBar->m_afPosition[1] : 0.0f; }

void CKSrvCinematic::SetColours(const std::uint8_t* current, const std::uint8_t* target, float speed) {
  std::memcpy(m_au8Current, current, 4);
  std::memcpy(m_au8Target, target, 4);
  for (int i = 0; i < 4; ++i) m_afCurrent[i] = current[i];
  m_fColourSpeed = speed;
}

bool CKSrvCinematic::ColourReached() const { return std::memcmp(m_au8Current, m_au8Target, 4) == 0; }

void CKSrvCinematic::StepColour(float frameLength) {
  cinematic::StepColourToward(m_afCurrent, m_au8Current, m_au8Target, frameLength * m_fColourSpeed * 255.0f);
}

void CKSrvCinematic::SetGuard(bool on) {
  if (on)
    m_u8Flags |= kExclusivityGuard;
  else
    m_u8Flags &= static_cast<std::uint8_t>(~kExclusivityGuard);
}

// ---- cinematic videos ----

namespace {

CKPlayVideoCinematicBloc* AsVideoBloc(CKCinematicBloc* bloc) {
  return bloc && bloc->IsKindOf(CKPlayVideoCinematicBloc::kTypeId) ? static_cast<CKPlayVideoCinematicBloc*>(bloc)
                                                                    : nullptr;
}

// The skip action of the "Flash Manager" map (player 0) is held.
bool SkipPressed() {
  constexpr std::uint32_t kSkipAction = 14;
  constexpr std::uint8_t kHeld = 255;
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  CKInputMap* map = input ? input->GetMap(input->FindMap("Flash Manager"), kFlashMapContext) : nullptr;
  return map && map->GetActionState(kSkipAction) == kHeld;
}

// The question the skip box asks: menu text 29 of the current game's text table; null when the
// table does not hold it.
const char16_t* CinematicSkipQuestion() {
  constexpr std::uint32_t kSkipQuestionText = 29;
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (!object || !object->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* bank = static_cast<CKGameManager*>(object)->m_pLevelObject;
  if (!bank || !bank->IsKindOf(CKLocTextAccessor::kTypeId)) return nullptr;
  const CKLocText* text = static_cast<CKLocTextAccessor*>(bank)->GetText(kSkipQuestionText);
  const char16_t* units = text ? text->GetText() : nullptr;
  return units && units[0] != 0 ? units : nullptr;
}

}  // namespace

// A skippable video of the playing bloc is skipped once the player confirms
// the skip in the modal message box (answer 5); without a message box, while
// the level gives the box no screen to ask on, or without the question's text
// (no box is shown empty), the press alone confirms it.
bool CKSrvCinematic::TestVideoSkip(CKObject* video) {
  CKPlayVideoCinematicBloc* bloc = AsVideoBloc(m_pPlayingVideoBloc);
  if (!bloc || !bloc->IsPlayingSkippable() || !SkipPressed() || !video || !video->IsKindOf(CKVideo::kTypeId))
    return false;
  constexpr std::int32_t kConfirm = 5;
  CManager2d* manager = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager ? manager->GetMessageBox() : nullptr;
  const char16_t* question = CinematicSkipQuestion();
  if (!box || !box->GetClip() || !question) return true;
  CKVideo* playing = static_cast<CKVideo*>(video);
  playing->Pause();
  if (box->ShowModal(question, 3, kConfirm, nullptr, nullptr, -1.0f, 1) == kConfirm) return true;
  playing->Resume();
  return false;
}

void CKSrvCinematic::OnVideoEnded(CKObject* video) {
  (void)video;
  if (CKPlayVideoCinematicBloc* bloc = AsVideoBloc(m_pPlayingVideoBloc)) bloc->NextVideo();
}

void CKSrvCinematic::OnVideoFrame(CKObject* video) {
  (void)video;
  if (!m_pPlayingVideoBloc) return;
  CKGameClock* game = g_pYellowPages ? g_pYellowPages->m_pGameClock : nullptr;
  CKClock* clock = game ? game->GetClock() : nullptr;
  m_pPlayingVideoBloc->Update(clock);
}
