/*
 * Loads a level's animations and the numbered lists through which they are looked up, and passes
 * the bounds stored behind an animation on into its custom data. The manager's constructor first
 * enlarges the custom data of the bounded schemes, and CSectorAnimation::Load later writes into
 * that added space, so the manager has to exist before such animations are read. A lookup goes
 * from list number to CSectorAnimation to animation, and a miss at either step ends as null. Both
 * loaders act in level mode only and drop what they held before reading.
 */
#include "render/sector_animation.h"

#include <cstring>

#include "core/runtime/memory.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "gfx/core/chunk.h"
#include "gfx/world/anim.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSectorAnimLog = "render";
// The two schemes whose animations carry bounds after their chunk.
constexpr std::int32_t kBoundedSchemes[] = {1, 2};

bool IsBoundedScheme(const GfxAnimScheme* scheme) {
  if (scheme == nullptr) return false;
  for (std::int32_t type : kBoundedSchemes)
    if (scheme->m_i32KeyframeType == type) return true;
  return false;
}

}  // namespace

// Destroys the animations as well as the array, because this object owns them. Null slots are
// skipped, which lets Load call this halfway through a list.
void CSectorAnimation::ReleaseData() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppAnimations[i] != nullptr) GfxAnimDestroy(m_ppAnimations[i]);
  FreeMemory(m_ppAnimations);
  m_ppAnimations = nullptr;
  m_u32Count = 0;
}

std::int32_t CSectorAnimation::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }

std::int32_t CSectorAnimation::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  // The minimum of 12 + 16 = 28 bytes per animation is handed to ReadCount along with the count,
  // before any memory is sized from it.
  std::uint32_t count = 0;
  // Each animation is at least a chunk header and its 16 bytes of bounds.
  if (!stream->ReadCount(&count, 12 + kSectorAnimationBoundsBytes)) {
    PC_LOG(Warn, kSectorAnimLog, "sector animation: bad count at offset %d", stream->Tell());
    return 0;
  }
  if (count == 0) return 1;
  GfxStream* gfx = stream->GetGfxStream();
  if (gfx == nullptr) {
    PC_LOG(Warn, kSectorAnimLog, "sector animation at offset %d: the stream has no graphics stream", stream->Tell());
    return 0;
  }
  m_ppAnimations = static_cast<GfxAnimation**>(AllocMemory(sizeof(GfxAnimation*) * count));
  if (m_ppAnimations == nullptr) return 0;
  // The slots are zeroed before the count is set, so a failure at animation 2 of 5 releases
  // animations 0 and 1 and passes over the empty rest.
  std::memset(m_ppAnimations, 0, sizeof(GfxAnimation*) * count);
  m_u32Count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t at = stream->Tell();
    std::uint32_t size = 0;
    GfxAnimation* animation = nullptr;
    if (GfxStreamFindChunk(gfx, kGfxChunkAnimation, &size, nullptr) != 0 &&
        size <= static_cast<std::uint32_t>(stream->GetRemaining())) {
      const std::int32_t end = stream->Tell() + static_cast<std::int32_t>(size);
      animation = GfxAnimStreamRead(gfx, size);
      // Whatever the reader did inside the chunk, the bounds follow its end.
      if (stream->Tell() != end) stream->Seek(end, kSeekStart);
    }
    if (animation == nullptr) {
      PC_LOG(Warn, kSectorAnimLog, "sector animation: animation %u of %u missing or unreadable at offset %d", i,
             count, at);
      ReleaseData();
      return 0;
    }
    // Stored before the bounds are read, so that ReleaseData also destroys this animation if they
    // are cut off. The bounds are read for every scheme, since the next chunk starts behind them.
    m_ppAnimations[i] = animation;
    std::uint8_t bounds[kSectorAnimationBoundsBytes];
    if (stream->Read(bounds, kSectorAnimationBoundsBytes) != kSectorAnimationBoundsBytes) {
      PC_LOG(Warn, kSectorAnimLog, "sector animation: bounds of animation %u cut off at offset %d", i, stream->Tell());
      ReleaseData();
      return 0;
    }
    const GfxAnimScheme* scheme = animation->m_pScheme;
    if (IsBoundedScheme(scheme) && animation->m_pCustomData != nullptr &&
        scheme->m_i32CustomDataSize >= kSectorAnimationExtraBytes) {
      // The bounds take the last 16 bytes: custom data of 8 bytes grown by 32 is 40 long, and they
      // land at offset 24.
      auto* custom = static_cast<std::uint8_t*>(animation->m_pCustomData);
      std::memcpy(custom + scheme->m_i32CustomDataSize - kSectorAnimationBoundsBytes, bounds,
                  kSectorAnimationBoundsBytes);
    }
  }
  return 1;
}

CAnimationManager::CAnimationManager() {
  // Each construction adds 32 bytes again and nothing here takes them back. A scheme that is not
  // found is skipped.
  for (std::int32_t type : kBoundedSchemes)
    if (GfxAnimScheme* scheme = GfxAnimFindScheme(type)) scheme->m_i32CustomDataSize += kSectorAnimationExtraBytes;
}

// Frees only the array; the entries are references to objects this list does not destroy.
void CAnimationManager::ReleaseData() {
  FreeMemory(m_ppEntries);
  m_ppEntries = nullptr;
  m_u32Count = 0;
}

std::int32_t CAnimationManager::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

std::int32_t CAnimationManager::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kSectorAnimLog, "animation manager: bad count at offset %d", stream->Tell());
    return 0;
  }
  if (count == 0) return 1;
  m_ppEntries = static_cast<CSectorAnimation**>(AllocMemory(sizeof(CSectorAnimation*) * count));
  if (m_ppEntries == nullptr) return 0;
  m_u32Count = count;
  // Each reference is resolved on its own; one of another kind stays null.
  for (std::uint32_t i = 0; i < count; ++i) {
    m_ppEntries[i] = nullptr;
    stream->ReadObjectRef(&m_ppEntries[i]);
  }
  return 1;
}

GfxAnimation* CAnimationManager::GetAnimation(std::uint32_t d, std::uint32_t n) const {
  const CSectorAnimation* entry = GetEntry(d);
  // A null entry and an animation number past the end of its list both give null and share one
  // warning.
  GfxAnimation* animation = entry != nullptr ? entry->GetAnimation(n) : nullptr;
  if (animation == nullptr) PC_LOG(Warn, kSectorAnimLog, "no animation %u in animation list %u", n, d);
  return animation;
}
