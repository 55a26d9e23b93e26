#pragma once
// The standard particle plugin's one state record, shared by its files.

#include <bit>
#include <cstdint>

#include "gfx/world/particles/particle_standard.h"

namespace prt_detail {

// Cached standard offsets (-1: the property is absent).
struct PrtStandardOffsets {
  std::int32_t m_i32Standard = -1;
  std::int32_t m_i32Colour = -1;
  std::int32_t m_i32TexCoords = -1;
  std::int32_t m_i32Size = -1;
  std::int32_t m_i32Tank = -1;
  std::int32_t m_i32Matrix = -1;
  std::int32_t m_i32Rotation = -1;
};
struct PrtParticleOffsets {
  std::int32_t m_i32Position = -1;
  std::int32_t m_i32Header = -1;
  std::int32_t m_i32Colour = -1;
  std::int32_t m_i32TexCoords = -1;
  std::int32_t m_i32Size = -1;
  std::int32_t m_i32Velocity = -1;
  std::int32_t m_i32Matrix = -1;
  std::int32_t m_i32Rotation = -1;
};

struct PrtPluginState {
  std::int32_t m_i32AtomicOffset = -1;
  PrtEmitterClass* m_pEmitterClasses = nullptr;
  PrtParticleClass* m_pParticleClasses = nullptr;
  PrtPropertyTable* m_pTables = nullptr;
  PrtEmitterClassSetupHook m_pfnEmitterSetup = nullptr;
  PrtParticleClassSetupHook m_pfnParticleSetup = nullptr;
  PrtPropertyTableHook m_pfnTableRead = nullptr;
  PrtPropertyTableHook m_pfnTableDestroy = nullptr;
  std::int32_t m_i32WriteClassData = 1;
  const PrtPropertyTable* m_pCachedEmitterTable = nullptr;
  const PrtPropertyTable* m_pCachedParticleTable = nullptr;
  PrtStandardOffsets m_Emitter;
  PrtParticleOffsets m_Particle;
  PrtParticleOffsets m_ParticleIndex;  // indices of the particle properties
};

extern PrtPluginState g_prtState;

// The standard offsets one emitter's callbacks read. The shared cache is
// refreshed for the emitter and copied while the world layer's lock is held:
// a loading thread may refresh it for its own emitters, or forget a freed
// table, at any moment after the lock is let go.
struct PrtOffsets {
  PrtStandardOffsets m_Emitter;
  PrtParticleOffsets m_Particle;
  PrtParticleOffsets m_ParticleIndex;
};
PrtOffsets PrtStandardOffsetsFor(const PrtEmitter* emitter);
// The refresh alone, for a caller that holds the world layer's lock.
void PrtRefreshStandardOffsets(const PrtEmitter* emitter);

// The per-particle tank arrays' data bits.
inline constexpr std::uint32_t kPrtTankArrayBits = 0x1FF;

// Slot of a tank array in the record's pointer blocks: arrays are locked in
// increasing bit order.
inline std::int32_t PrtTankSlot(const PrtTankRecord* record, std::uint32_t bit) {
  return std::popcount(record->m_u32DataMask & kPrtTankArrayBits & (bit - 1));
}

// The emitter generator over a working seed (the emitter's seed, stepped once
// per value drawn); keeps the last value drawn.
struct PrtDraw {
  std::uint32_t m_u32Seed;
  float m_fLast = 0.0f;
  float Signed() {
    m_u32Seed = PrtRandomStep(m_u32Seed);
    return m_fLast = PrtRandomSigned(m_u32Seed);
  }
  float Unsigned() {
    m_u32Seed = PrtRandomStep(m_u32Seed);
    return m_fLast = PrtRandomUnsigned(m_u32Seed);
  }
  // The new seed as a signed 32-bit value over 2^32, plus one half: [0, 1).
  float Fraction() {
    m_u32Seed = PrtRandomStep(m_u32Seed);
    return m_fLast = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(m_u32Seed)) / 4294967296.0 + 0.5);
  }
};

void ForgetCachedTable(const PrtPropertyTable* table);
// Offsets, memory sizes and totals from the table's aligned sizes.
void TableRecomputeOffsets(PrtPropertyTable* table);

}  // namespace prt_detail
