// The crowd: a team of players over a dictionary of a skinned body at three
// detail levels and a rigid hat, read from the stream beside level 1.
#include "game/flow/sample_crowd.h"

#include "core/file_manager.h"
#include "core/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kCrowdFile = "LVL001/CROWD.GFX";
constexpr float kCrowdStep = 1.0f / 30.0f;
constexpr float kCrowdPhase = 0.17f;        // seconds of sway between one player and the next
constexpr std::uint32_t kCrowdBeat = 6;     // frames between changes of the activity pattern
constexpr std::uint32_t kCrowdBodySlot = 0;  // the body's element slot

struct CrowdScene {
  const CTextureDictionary* m_pDictionarySeen = nullptr;
  GfxTeamDictionary* m_pDictionary = nullptr;
  GfxTeam* m_pTeam = nullptr;
  GfxAnimation* m_pAnimation = nullptr;
};

CrowdScene g_Crowd;

void CrowdRelease() {
  // The team's hierarchies go before the animation their interpolators hold.
  if (g_Crowd.m_pTeam != nullptr) GfxTeamDestroy(g_Crowd.m_pTeam);
  if (g_Crowd.m_pDictionary != nullptr) GfxTeamDictionaryDestroy(g_Crowd.m_pDictionary);
  if (g_Crowd.m_pAnimation != nullptr) GfxAnimDestroy(g_Crowd.m_pAnimation);
  g_Crowd.m_pTeam = nullptr;
  g_Crowd.m_pDictionary = nullptr;
  g_Crowd.m_pAnimation = nullptr;
}

// Player p's colour: hues around the wheel, shifting by two a row of six,
// every other row lighter.
GfxRGBA CrowdColour(std::uint32_t p) {
  static constexpr GfxRGBA kHues[6] = {{220, 60, 50, 255},  {240, 170, 40, 255}, {90, 190, 70, 255},
                                       {50, 160, 200, 255}, {90, 90, 220, 255},  {200, 80, 190, 255}};
  GfxRGBA colour = kHues[(p + 2 * (p / 6)) % 6];
  if ((p / 6) % 2 == 1) {
    colour.m_u8Red = static_cast<std::uint8_t>((colour.m_u8Red + 255) / 2);
    colour.m_u8Green = static_cast<std::uint8_t>((colour.m_u8Green + 255) / 2);
    colour.m_u8Blue = static_cast<std::uint8_t>((colour.m_u8Blue + 255) / 2);
  }
  return colour;
}

// Each player's sway starts at its own phase; its body colour goes on the
// first material of every detail level of its body element.
bool CrowdPrepare() {
  GfxTeam* team = g_Crowd.m_pTeam;
  for (std::uint32_t p = 0; p < GfxTeamGetPlayerCount(team); ++p) {
    GfxTeamPlayer* player = GfxTeamGetPlayer(team, p);
    GfxFrame* frame = GfxTeamPlayerGetFrame(player);
    GfxAnimHierarchy* hierarchy = frame != nullptr ? GfxFrameGetAnimHierarchy(frame) : nullptr;
    if (hierarchy == nullptr || GfxAnimInterpolatorSetAnimation(hierarchy->m_pInterpolator, g_Crowd.m_pAnimation) == 0)
      return false;
    GfxAnimInterpolatorAddTime(hierarchy->m_pInterpolator, kCrowdPhase * static_cast<float>(p));
    const std::int32_t element = GfxTeamPlayerGetElement(player, kCrowdBodySlot);
    if (element < 0) continue;
    const GfxRGBA colour = CrowdColour(p);
    for (GfxAtomic* atomic : g_Crowd.m_pDictionary->m_pElements[element].m_apAtomics) {
      GfxGeometry* geometry = atomic != nullptr ? atomic->m_pGeometry : nullptr;
      if (geometry == nullptr || geometry->m_MatList.m_i32NumMaterials == 0) continue;
      if (GfxTeamMaterialSetPlayerColour(geometry->m_MatList.m_ppMaterials[0], player, &colour) == nullptr) return false;
    }
  }
  return true;
}

}  // namespace

void SampleCrowdUpdate(const CTextureDictionary* dictionary) {
  if (dictionary == g_Crowd.m_pDictionarySeen) return;
  CrowdRelease();
  g_Crowd.m_pDictionarySeen = dictionary;
  if (dictionary == nullptr || g_pYellowPages == nullptr || g_pYellowPages->m_pFileManager == nullptr) return;
  char path[CKFileManager::kMaxPath];
  if (!g_pYellowPages->m_pFileManager->ResolvePath(path, sizeof path, kCrowdFile, kRootData)) return;
  GfxStream* stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, path);
  if (stream == nullptr) return;
  std::uint32_t size = 0;
  // The graphics manager reads frame lists without marking their roots for
  // the dirty list (the scene graph places its own frames); the crowd's
  // players are placed by their roots' matrices, synchronised through the
  // list like the sample's other frames.
  const std::int32_t readMode = GfxFrameListGetReadMode();
  GfxFrameListSetReadMode(1);
  if (GfxStreamFindChunk(stream, kGfxChunkTeamDictionary, nullptr, nullptr) != 0)
    g_Crowd.m_pDictionary = GfxTeamDictionaryStreamRead(stream);
  if (g_Crowd.m_pDictionary != nullptr && GfxStreamFindChunk(stream, kGfxChunkTeam, nullptr, nullptr) != 0)
    g_Crowd.m_pTeam = GfxTeamStreamRead(stream, g_Crowd.m_pDictionary);
  if (g_Crowd.m_pTeam != nullptr && GfxStreamFindChunk(stream, kGfxChunkAnimation, &size, nullptr) != 0)
    g_Crowd.m_pAnimation = GfxAnimStreamRead(stream, size);
  GfxStreamClose(stream, nullptr);
  GfxFrameListSetReadMode(readMode);
  if (g_Crowd.m_pAnimation == nullptr || !CrowdPrepare()) {
    PC_LOG(Warn, "graphics", "the crowd in %s could not be read", path);
    CrowdRelease();
    return;
  }
  GfxTeamUnlock(g_Crowd.m_pTeam);  // the lists of the players as read
  GfxFrameSyncDirtyList();
}

void SampleCrowdDraw(std::uint32_t frame) {
  GfxTeam* team = g_Crowd.m_pTeam;
  if (team == nullptr) return;
  // A wave of absent players runs along the crowd: one in five is off.
  const std::uint32_t beat = frame / kCrowdBeat;
  GfxTeamLock(team, kGfxTeamLockPlayers);
  for (std::uint32_t p = 0; p < GfxTeamGetPlayerCount(team); ++p) {
    GfxTeamPlayerSetActive(GfxTeamGetPlayer(team, p), (p + beat) % 5 == 0 ? 0u : 1u);
  }
  GfxTeamUnlock(team);
  for (std::uint32_t p = 0; p < GfxTeamGetPlayerCount(team); ++p) {
    GfxAnimHierarchy* hierarchy = GfxFrameGetAnimHierarchy(GfxTeamPlayerGetFrame(GfxTeamGetPlayer(team, p)));
    GfxAnimInterpolatorAddTime(hierarchy->m_pInterpolator, kCrowdStep);
    GfxAnimHierarchyUpdateMatrices(hierarchy);
  }
  GfxTeamRender(team, kGfxTeamRenderDetail | kGfxTeamRenderVisibility | kGfxTeamRenderDraw);
}

void SampleCrowdDestroy() {
  CrowdRelease();
  g_Crowd.m_pDictionarySeen = nullptr;
}
