#include "game/enemies/projectile.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "ui2d/object_2d.h"

std::int32_t CKProjectileAccessor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4) || count > kMostPictures) {
    PC_LOG(Warn, "enemies", "projectile accessor: %s picture list", count > kMostPictures ? "a too long" : "no");
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CBillboard2d* picture = nullptr;
    if (stream->ReadObjectRef(&picture) <= 0) {
      PC_LOG(Warn, "enemies", "projectile accessor: its picture list ends early");
      return 0;
    }
    AddPicture(picture);
  }
  return 1;
}

void CKProjectileAccessor::ReleaseData() {
  for (Flight& flight : m_aFlights) flight = Flight{};
  m_u32Pictures = 0;
}

std::int32_t CKProjectileAccessor::Reset(std::uint32_t mode) {
  (void)mode;
  for (std::uint32_t i = 0; i < m_u32Pictures; ++i) {
    m_aFlights[i].m_fAge = -1.0f;
    if (m_aFlights[i].m_pPicture != nullptr) m_aFlights[i].m_pPicture->Hide();
  }
  return 1;
}

void CKProjectileAccessor::AddPicture(CBillboard2d* picture) {
  if (m_u32Pictures >= kMostPictures) return;
  m_aFlights[m_u32Pictures++] = Flight{picture, {}, {}, -1.0f};
}

bool CKProjectileAccessor::ToScreen(const CKVector3& point, float* out) {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  if (viewport == nullptr || viewport->GetFrameRaster() == nullptr) return false;
  const float world[3] = {point.x, point.y, point.z};
  float screen[2] = {0.0f, 0.0f};
  viewport->ProjectToScreen(world, screen, false);
  out[0] = screen[0];
  out[1] = 1.0f - screen[1];
  return true;
}

void CKProjectileAccessor::LaunchToward(const CKVector3& start, const CKVector3& target, std::uint32_t kind) {
  KeepCoin(CoinLaunch{start, target, {0.0f, 0.0f}, false, kind});
  float from[2], to[2];
  if (ToScreen(start, from) && ToScreen(target, to)) Fly(from, to);
}

void CKProjectileAccessor::LaunchAlong(const CKVector3& start, const float* direction, const float* screenTarget,
                                       std::uint32_t kind) {
  KeepCoin(CoinLaunch{start, {screenTarget[0], screenTarget[1], 0.0f}, {direction[0], direction[1]}, true, kind});
  float from[2];
  if (ToScreen(start, from)) Fly(from, screenTarget);
}

void CKProjectileAccessor::Fly(const float* from, const float* to) {
  for (std::uint32_t i = 0; i < m_u32Pictures; ++i) {
    Flight& flight = m_aFlights[i];
    if (flight.m_pPicture == nullptr || flight.m_fAge >= 0.0f) continue;
    flight.m_afFrom[0] = from[0];
    flight.m_afFrom[1] = from[1];
    flight.m_afTo[0] = to[0];
    flight.m_afTo[1] = to[1];
    flight.m_fAge = 0.0f;
    Place(flight);
    flight.m_pPicture->Show();
    return;
  }
}

void CKProjectileAccessor::Place(Flight& flight) {
  const float t = flight.m_fAge / kCoinFlightTime;
  flight.m_pPicture->SetPosition(flight.m_afFrom[0] + (flight.m_afTo[0] - flight.m_afFrom[0]) * t,
                                 flight.m_afFrom[1] + (flight.m_afTo[1] - flight.m_afFrom[1]) * t);
}

void CKProjectileAccessor::AdvanceCoins(float dt) {
  for (std::uint32_t i = 0; i < m_u32Pictures; ++i) {
    Flight& flight = m_aFlights[i];
    if (flight.m_pPicture == nullptr || flight.m_fAge < 0.0f) continue;
    flight.m_fAge += dt;
    if (flight.m_fAge >= kCoinFlightTime) {
      flight.m_fAge = -1.0f;
      flight.m_pPicture->Hide();
    } else {
      Place(flight);
    }
  }
}
