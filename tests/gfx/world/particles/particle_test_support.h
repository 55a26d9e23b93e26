#pragma once
// The engine on the recording device with the world layer, particle tanks
// and the standard particle plugin attached, and helpers that build
// standard emitter classes and move atomic extension payloads in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/support/particle_classes.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace prttest {

using Bytes = std::vector<std::uint8_t>;

// Every standard emitter property (ids 0 to 6 and 8) and every standard
// particle property (ids 0 to 7).
inline const std::vector<std::int32_t> kAllEmitterIds = {0, 1, 2, 3, 4, 5, 6, 8};
inline const std::vector<std::int32_t> kAllEmitterSizes = {40, 172, 64, 64, 16, 32, 52, 116};
inline const std::vector<std::int32_t> kAllParticleIds = {0, 1, 2, 3, 4, 5, 6, 7};
inline const std::vector<std::int32_t> kAllParticleSizes = {16, 12, 32, 32, 8, 24, 12, 64};

class ParticleTest : public worldd3d9test::WorldD3D9Test {
 protected:
  bool AttachPlugins() override {
    return GfxWorldPluginAttach() != 0 && GfxParticleTankPluginAttach() == 1 && PrtStandardPluginAttach() == 1;
  }
  void TearDown() override {
    for (PrtEmitterClass* c : m_Emitters) PrtEmitterClassDestroy(c);
    for (PrtParticleClass* c : m_Particles) PrtParticleClassDestroy(c);
    WorldD3D9Test::TearDown();
  }

  // A standard emitter class and particle class over these properties; the
  // fixture keeps one reference of each until tear-down.
  void MakeClasses(const std::vector<std::int32_t>& emitterIds, const std::vector<std::int32_t>& emitterSizes,
                   const std::vector<std::int32_t>& particleIds, const std::vector<std::int32_t>& particleSizes,
                   PrtEmitterClass** emitterClass, PrtParticleClass** particleClass, std::uint32_t id = 1) {
    const playcore_test::ParticleClasses classes =
        playcore_test::MakeParticleClasses(emitterIds, emitterSizes, particleIds, particleSizes, id);
    ASSERT_NE(classes.m_pEmitter, nullptr);
    *emitterClass = classes.m_pEmitter;
    *particleClass = classes.m_pParticle;
    m_Emitters.push_back(*emitterClass);
    m_Particles.push_back(*particleClass);
  }

  // An emitter of the classes with batches of perBatch particles.
  static PrtEmitter* MakeEmitter(PrtEmitterClass* emitterClass, PrtParticleClass* particleClass,
                                 std::int32_t perBatch) {
    PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
    EXPECT_NE(emitter, nullptr);
    if (emitter == nullptr) return nullptr;
    ++particleClass->m_i32RefCount;
    emitter->m_pParticleClass = particleClass;
    emitter->m_i32ParticlesPerBatch = perBatch;
    return emitter;
  }

  template <class T>
  static T* Record(PrtEmitter* emitter, std::int32_t id) {
    return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
  }

  static Bytes WriteExtension(GfxAtomic* atomic) {
    GfxStreamMemoryDescriptor empty{nullptr, 0};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, &empty);
    const bool written = PrtAtomicExtStreamWrite(stream, 0, atomic, 0, 0) != nullptr;
    GfxStreamMemoryDescriptor out{};
    GfxStreamClose(stream, &out);
    Bytes bytes;
    if (written && out.m_pStart != nullptr) {
      bytes.assign(static_cast<std::uint8_t*>(out.m_pStart), static_cast<std::uint8_t*>(out.m_pStart) + out.m_u32Length);
    }
    if (out.m_pStart != nullptr) GfxFree(out.m_pStart);
    return bytes;
  }

  // Reads a payload of length bytes into the atomic; answers how many bytes
  // of the stream the read used.
  static std::uint32_t ReadExtension(GfxAtomic* atomic, Bytes bytes, std::uint32_t length) {
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    PrtAtomicExtStreamRead(stream, static_cast<std::int32_t>(length), atomic, 0, 0);
    const std::uint32_t used = stream->m_Memory.m_u32Position;
    GfxStreamClose(stream, nullptr);
    return used;
  }

  static std::int32_t CountEmitters(const GfxAtomic* atomic) {
    PrtEmitter* last = PrtAtomicGetEmitters(atomic);
    if (last == nullptr) return 0;
    std::int32_t n = 0;
    for (PrtEmitter* e = last->m_pNext;; e = e->m_pNext) {
      ++n;
      if (e == last) break;
    }
    return n;
  }

  std::vector<PrtEmitterClass*> m_Emitters;
  std::vector<PrtParticleClass*> m_Particles;
};

inline void PutWord(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void PutReal(Bytes& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  PutWord(out, bits);
}
inline std::uint32_t GetWord(const Bytes& in, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, in.data() + at, 4);
  return value;
}

}  // namespace prttest
