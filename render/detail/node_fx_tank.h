#pragma once
// Small helpers the effect nodes share to write particle-tank data: one
// locked array at a time, the constant-changed marks, and the tank
// geometry's material.

#include <cstdint>
#include <cstring>

#include "core/math/math.h"
#include "core/runtime/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"

// Update marks of the tank constants (the array bit shifted by 12).
inline constexpr std::uint32_t kFxTankConstColour = 0x2000;
inline constexpr std::uint32_t kFxTankConstSize = 0x4000;
inline constexpr std::uint32_t kFxTankConstRotate = 0x20000;
inline constexpr std::uint32_t kFxTankConstTexWindow = 0x80000;

inline void FxTankMarkChanged(GfxParticleTankInfo* info, std::uint32_t marks) {
  if (info != nullptr) info->m_u32UpdateFlags |= marks;
}

// The first half of the texture window (u0, v0, u1, v1).
inline void FxTankSetTextureWindow(GfxParticleTankInfo* info, float u0, float v0, float u1, float v1) {
  info->m_afVtxTexCoords[0] = u0;
  info->m_afVtxTexCoords[1] = v0;
  info->m_afVtxTexCoords[2] = u1;
  info->m_afVtxTexCoords[3] = v1;
  FxTankMarkChanged(info, kFxTankConstTexWindow);
}

inline GfxMaterial* FxTankMaterial(GfxAtomic* tank) {
  GfxGeometry* geometry = tank != nullptr ? tank->m_pGeometry : nullptr;
  return geometry != nullptr && geometry->m_MatList.m_i32NumMaterials > 0
             ? GfxMaterialListGet(&geometry->m_MatList, 0)
             : nullptr;
}
inline void FxTankSetMaterialColour(GfxAtomic* tank, const GfxRGBA& colour) {
  if (GfxMaterial* material = FxTankMaterial(tank)) material->m_Colour = colour;
}
inline void FxTankSetTexture(GfxAtomic* tank, GfxTexture* texture) {
  if (GfxMaterial* material = FxTankMaterial(tank)) GfxMaterialSetTexture(material, texture);
}

// One tank array locked for writing (a kind of 0, or one the tank lacks,
// gives an empty lock that tests false; writes then go nowhere). Indices
// are checked against the tank's capacity.
class FxTankArray {
 public:
  FxTankArray(GfxAtomic* tank, std::uint32_t kind) {
    GfxParticleTankInfo* info = tank != nullptr ? GfxParticleTankGetData(tank) : nullptr;
    if (info == nullptr || kind == 0) return;
    if (GfxParticleTankLock(tank, &m_Lock, kind, kGfxPTankLockWrite) == 0 || m_Lock.m_pData == nullptr) {
      m_Lock = GfxPTankLockStruct{nullptr, 0};
      return;
    }
    m_u32Capacity = static_cast<std::uint32_t>(info->m_i32MaxPCount);
  }
  explicit operator bool() const { return m_Lock.m_pData != nullptr; }
  std::uint8_t* At(std::uint32_t i) const {
    return m_Lock.m_pData != nullptr && i < m_u32Capacity
               ? m_Lock.m_pData + static_cast<std::size_t>(i) * static_cast<std::size_t>(m_Lock.m_i32Stride)
               : nullptr;
  }
  void SetBytes(std::uint32_t i, const void* bytes, std::size_t size) const {
    if (std::uint8_t* to = At(i)) std::memcpy(to, bytes, size);
  }
  void Set(std::uint32_t i, const CKVector3& v) const { SetBytes(i, &v, 12); }
  void SetFloat(std::uint32_t i, float f) const { SetBytes(i, &f, 4); }
  CKVector3 Get(std::uint32_t i) const {
    CKVector3 v(0, 0, 0);
    if (const std::uint8_t* from = At(i)) std::memcpy(&v, from, 12);
    return v;
  }
  std::uint32_t Capacity() const { return m_u32Capacity; }

 private:
  GfxPTankLockStruct m_Lock{nullptr, 0};
  std::uint32_t m_u32Capacity = 0;
};

// Zeroed arrays of trivially copyable records from the engine arena (null
// for a count of 0 or when the arena is full).
template <class T>
T* FxAllocArray(std::size_t count) {
  if (count == 0) return nullptr;
  void* block = AllocMemory(sizeof(T) * count);
  if (block != nullptr) std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}
template <class T>
void FxFreeArray(T*& array) {
  FreeMemory(array);
  array = nullptr;
}
