/*
 * Flies 2D pictures in a straight line across the screen, one picture per pool entry. The launch
 * calls turn their end points into screen points and hand them to Fly, which takes a free entry,
 * places its picture and shows it. AdvanceCoins then passes the time step to the projectile
 * service, which works on the type through its per-entry methods: age, end test, placement and
 * release. Active entries are addressed by indices below the active count, and the pictures stay
 * with the pool for reuse.
 */
#include "game/enemies/coin_projectiles.h"

#include <vector>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/srv_projectiles.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "ui2d/object_2d.h"

namespace {
constexpr const char* kScreenCoinLog = "projectiles";
}  // namespace

std::int32_t CKProjectileTypeScreenCoin::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKProjectileType::Load(stream, mode) != 1) return 0;
  const std::uint32_t listed = m_u8PoolSize;
  // Each reference takes four bytes, so a list of 200 pictures needs 800 bytes left in the stream
  // before any is read.
  if (static_cast<std::int64_t>(listed) * 4 > stream->GetRemaining()) {
    PC_LOG(Warn, kScreenCoinLog, "screen coins: the list of %u pictures is cut off at offset %d", listed, stream->Tell());
    // The size goes back to 0 on failure so that it never promises entries that were not
    // allocated.
    m_u8PoolSize = 0;
    return 0;
  }
  std::vector<CBillboard2d*> pictures;
  for (std::uint32_t i = 0; i < listed; ++i) {
    CBillboard2d* picture = nullptr;
    if (stream->ReadObjectRef(&picture) <= 0) {
      PC_LOG(Warn, kScreenCoinLog, "screen coins: the picture list ends early at entry %u", i);
      m_u8PoolSize = 0;
      return 0;
    }
    if (picture == nullptr) {
      PC_LOG(Warn, kScreenCoinLog, "screen coins: picture %u is not a picture; left out", i);
      continue;
    }
    pictures.push_back(picture);
  }
  // The pool shrinks to the pictures kept: eight listed with two null give six entries with no
  // gaps, so every entry has a picture to show and hide.
  m_u8PoolSize = static_cast<std::uint8_t>(pictures.size());
  if (!AllocatePool(sizeof(Flight))) return 0;
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) EntryAt<Flight>(i)->m_pPicture = pictures[i];
  return 1;
}

void CKProjectileTypeScreenCoin::AddPicture(CBillboard2d* picture) {
  if (picture == nullptr || m_u8PoolSize == 255) return;
  // Tests build the pool picture by picture; a coin in flight keeps its picture.
  std::vector<Flight> flights;
  // The entries are copied out before the pool is allocated at its new size and go back at the
  // same indices. The new picture takes the last index, behind the coins in flight.
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) flights.push_back(*EntryAt<Flight>(i));
  const std::uint8_t active = m_u8ActiveCount;
  ++m_u8PoolSize;
  if (!AllocatePool(sizeof(Flight))) return;
  for (std::uint32_t i = 0; i < flights.size(); ++i) *EntryAt<Flight>(i) = flights[i];
  EntryAt<Flight>(m_u8PoolSize - 1u)->m_pPicture = picture;
  m_u8ActiveCount = active;
}

std::int32_t CKProjectileTypeScreenCoin::Reset(std::uint32_t mode) {
  (void)mode;
  while (m_u8ActiveCount > 0) {
    // The picture is hidden while index 0 still names this coin. The loop ends because Remove
    // lowers the active count.
    EntryAt<Flight>(0)->m_pPicture->Hide();
    Remove(0);
  }
  return 1;
}

bool CKProjectileTypeScreenCoin::ToScreen(const CKVector3& point, float* out) {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  // Without a viewport and its raster there is nothing to project onto, so the launch fails before
  // it takes an entry.
  if (viewport == nullptr || viewport->GetFrameRaster() == nullptr) return false;
  const float world[3] = {point.x, point.y, point.z};
  float screen[2] = {0.0f, 0.0f};
  viewport->ProjectToScreen(world, screen, false);
  out[0] = screen[0];
  // The vertical axis is flipped to count from the bottom: a projected 0.2 becomes 0.8.
  out[1] = 1.0f - screen[1];
  return true;
}

bool CKProjectileTypeScreenCoin::LaunchToward(const CKVector3& start, const CKVector3& target, std::uint32_t kind) {
  // The request is recorded before the projection can fail, so the kept launches include coins
  // that never flew.
  KeepCoin(CoinLaunch{start, target, {0.0f, 0.0f}, false, kind});
  float from[2], to[2];
  return ToScreen(start, from) && ToScreen(target, to) && Fly(from, to);
}

bool CKProjectileTypeScreenCoin::LaunchAlong(const CKVector3& start, const float* direction, const float* screenTarget,
                                             std::uint32_t kind) {
  // The direction is only recorded; the flight is still a straight line. The target is already a
  // screen point, so it goes to Fly without projection.
  KeepCoin(CoinLaunch{start, {screenTarget[0], screenTarget[1], 0.0f}, {direction[0], direction[1]}, true, kind});
  float from[2];
  return ToScreen(start, from) && Fly(from, screenTarget);
}

bool CKProjectileTypeScreenCoin::Launch(const CKVector3& position, const CKVector3& direction, float speed,
                                        CKObject* shooter, const CKMatrix* orientation) {
  (void)shooter;
  (void)orientation;
  // A speed of 4 over the half-second flight puts the target 2 units away along a direction of
  // length one.
  const float reach = speed * kFlightTime;
  const CKVector3 target{position.x + direction.x * reach, position.y + direction.y * reach,
                         position.z + direction.z * reach};
  return LaunchToward(position, target, 0);
}

bool CKProjectileTypeScreenCoin::LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed,
                                          CKObject* shooter, void* fifth, void* sixth) {
  (void)horizontalSpeed;
  (void)shooter;
  (void)fifth;
  (void)sixth;
  return LaunchToward(position, target, 0);
}

bool CKProjectileTypeScreenCoin::Fly(const float* from, const float* to) {
  Flight* const flight = static_cast<Flight*>(TakeFreeEntry());
  if (flight == nullptr) return false;
  flight->m_afFrom[0] = from[0];
  flight->m_afFrom[1] = from[1];
  flight->m_afTo[0] = to[0];
  flight->m_afTo[1] = to[1];
  // Entries are reused, so the age left by the previous flight has to be cleared before Place
  // reads it.
  flight->m_fAge = 0.0f;
  Place(*flight);
  // The picture is shown only after it was placed, so it does not appear where its last flight
  // ended.
  flight->m_pPicture->Show();
  CountLaunch();
  return true;
}

void CKProjectileTypeScreenCoin::Place(const Flight& flight) {
  // At an age of 0.125 seconds t is 0.25, so a flight from 0.2 to 0.6 stands at 0.3.
  const float t = flight.m_fAge / kFlightTime;
  flight.m_pPicture->SetPosition(flight.m_afFrom[0] + (flight.m_afTo[0] - flight.m_afFrom[0]) * t,
                                 flight.m_afFrom[1] + (flight.m_afTo[1] - flight.m_afFrom[1]) * t);
}

void CKProjectileTypeScreenCoin::AdvanceCoins(float dt) { CKSrvProjectiles::StepType(this, dt); }

void CKProjectileTypeScreenCoin::Step(std::uint8_t index, float dt) { EntryAt<Flight>(index)->m_fAge += dt; }

std::uint8_t CKProjectileTypeScreenCoin::IsFinished(std::uint8_t index) {
  return EntryAt<Flight>(index)->m_fAge >= kFlightTime ? 1 : 0;
}

void CKProjectileTypeScreenCoin::UpdateNode(std::uint8_t index, float dt) {
  (void)dt;
  const Flight& flight = *EntryAt<Flight>(index);
  // A coin past its time is not placed any more: at an age of 0.6, t would be 1.2 and the picture
  // would overshoot its target.
  if (flight.m_fAge < kFlightTime) Place(flight);
}

void CKProjectileTypeScreenCoin::Release(std::uint8_t index) {
  // Hiding comes first, because after Remove the index may no longer name this coin.
  EntryAt<Flight>(index)->m_pPicture->Hide();
  Remove(index);
}
