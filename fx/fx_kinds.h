#pragma once
// Every effect kind of the game: its data class, its node class, the node
// type the data answers and whether the node draws on the screen. Each kind
// registers its two classes from this table.

#include <cstddef>
#include <cstdint>

#include "core/objects/object.h"

struct FxKind {
  const char* m_pName;
  std::uint32_t m_u32DataClassId;
  std::uint32_t m_u32NodeClassId;
  bool m_b2d;          // the node derives from CKNode2dFx
  bool m_bStandalone;  // found among the service's standalone nodes

  constexpr TypeId DataType() const { return MakeTypeId(kFamilyLogic, m_u32DataClassId); }
  // What the data's GetNodeType answers.
  constexpr TypeId NodeType() const { return MakeTypeId(kFamilyLogic, m_u32NodeClassId); }
};

inline constexpr FxKind kFxKinds[] = {
    {"blur", 10, 12, false, false},
    {"hdr", 60, 62, false, true},
    {"flash", 92, 87, true, false},
    {"electric arc", 93, 89, false, false},
    {"quad", 95, 94, false, false},
    {"lightning object", 102, 101, false, false},
    {"filter", 104, 103, true, false},
    {"explosion", 106, 105, false, false},
    {"particles effect", 131, 127, false, false},
    {"spark", 147, 145, false, false},
    {"time scaling", 153, 159, false, true},
    {"hedge-hop trail", 181, 177, false, false},
    {"shock wave", 196, 195, false, false},
    {"fire ball", 206, 207, false, false},
    {"lens flare", 212, 220, false, false},
    {"distortion", 229, 227, false, false},
    {"water wave", 238, 239, false, false},
    {"water splash", 240, 241, false, false},
    {"trail shock wave", 274, 273, false, false},
    {"input icon", 279, 278, false, false},
    {"target cursor", 281, 280, false, false},
    {"counter", 355, 356, false, false},
};
inline constexpr std::size_t kFxKindCount = sizeof(kFxKinds) / sizeof(kFxKinds[0]);
static_assert(kFxKindCount == 22);

// Indices into kFxKinds of the kinds built so far.
inline constexpr std::size_t kFxKindExplosion = 7;
inline constexpr std::size_t kFxKindParticles = 8;
inline constexpr std::size_t kFxKindSpark = 9;
inline constexpr std::size_t kFxKindShockWave = 12;

// The kind whose data class id is `classId`, or null.
constexpr const FxKind* FindFxKindByData(std::uint32_t classId) {
  for (const FxKind& kind : kFxKinds)
    if (kind.m_u32DataClassId == classId) return &kind;
  return nullptr;
}
// The kind whose node class id is `classId`, or null.
constexpr const FxKind* FindFxKindByNode(std::uint32_t classId) {
  for (const FxKind& kind : kFxKinds)
    if (kind.m_u32NodeClassId == classId) return &kind;
  return nullptr;
}
