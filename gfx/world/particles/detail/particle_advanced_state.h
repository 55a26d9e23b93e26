#pragma once
// The advanced particle plugin's cached offsets, shared by its files. The
// standard records' offsets come from the standard plugin's cache, which
// PrtCacheAdvancedOffsets refreshes first.

#include <cstdint>

#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_advanced.h"

namespace prt_detail {

struct PrtAdvancedOffsets {
  const PrtPropertyTable* m_pEmitterTable = nullptr;
  const PrtPropertyTable* m_pParticleTable = nullptr;
  // Emitter records.
  std::int32_t m_i32SubEmitter = -1;
  std::int32_t m_i32ColourKeys = -1;
  std::int32_t m_i32TexCoordKeys = -1;
  std::int32_t m_i32Frames = -1;
  std::int32_t m_i32SizeKeys = -1;
  // Particle records and the aligned sizes of their key records.
  std::int32_t m_i32PSubEmitter = -1;
  std::int32_t m_i32PColourKeys = -1;
  std::int32_t m_i32PTexCoordKeys = -1;
  std::int32_t m_i32PFrames = -1;
  std::int32_t m_i32PSizeKeys = -1;
  std::int32_t m_i32PColourKeysBytes = 0;
  std::int32_t m_i32PTexCoordKeysBytes = 0;
  std::int32_t m_i32PFramesBytes = 0;
  std::int32_t m_i32PSizeKeysBytes = 0;
};

extern PrtAdvancedOffsets g_prtAdvanced;

// Both caches refreshed for one emitter and copied under the world layer's
// lock, as PrtStandardOffsetsFor does for the standard one.
struct PrtAllOffsets {
  PrtOffsets m_Standard;
  PrtAdvancedOffsets m_Advanced;
};
PrtAllOffsets PrtAdvancedOffsetsFor(const PrtEmitter* emitter);

}  // namespace prt_detail
