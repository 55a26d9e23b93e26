#include "tools/samplegame/thrown_types.h"

#include "tests/support/fx_writer.h"
#include "tools/samplegame/crossbow.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {

namespace {

constexpr std::uint32_t kBombTypeClass = 184;       // family 12: CKBomb
constexpr std::uint32_t kScrapTypeClass = 77;       // family 12: CKProjectileTypeScrap
constexpr std::uint32_t kThrownExplosionData = 106;  // family 12: CKExplosionFxData
constexpr std::uint8_t kBombPool = 4;
constexpr std::uint8_t kRubblePool = 24;

}  // namespace

std::vector<KwnObjectRef> AddSampleThrownTypes(kwn::LevelFile& level) {
  // A short explosion under event key 0 (the level's explosion nodes): 0.3 s, no parts.
  kwn::KwnBytes blast;
  kwn::FxDataHead(blast, 0).F32(0.3f).F32(0.0f).F32(0.0f).F32(1.0f).NullRef().NullRef().U8(0).U32(0);
  const KwnObjectRef explosion =
      Logic(kThrownExplosionData, level.AppendCreated(kFamilyLogic, kThrownExplosionData, blast.Take()));

  // Bombs: gravity 9.8, bounce 0.4, drag 0.3, radius 0.15, trail above 4, fuse 3 s; the crossbow
  // soldier's bomb nodes and fuse sparks (crossbow.h) when they are in place.
  const CrossbowBombPieces& pieces = CrossbowBombs();
  const auto piece = [](const std::vector<KwnObjectRef>& refs, std::size_t i) { return i < refs.size() ? refs[i] : kKwnNullRef; };
  kwn::KwnBytes bombs;
  bombs.U8(kBombPool).U32(0);
  bombs.F32(9.8f).F32(0.4f).F32(0.3f).F32(0.15f).F32(4.0f).F32(3.0f).F32(0.0f).F32(0.0f);
  for (std::size_t i = 0; i < 4; ++i) bombs.Ref(piece(pieces.fuse, i));  // fuse sparks
  bombs.NullRef();                                                       // no trail particles
  bombs.Ref(explosion).NullRef();                                        // no shadows
  for (std::uint8_t i = 0; i < kBombPool; ++i) bombs.Ref(piece(pieces.nodes, i));
  bombs.U32(0);

  // Rubble: bounce, spin, shrink, fade and the ground test; 1.5 +- 0.5 s, fading over the last 0.5 s.
  constexpr std::uint32_t kRubbleFlags = 0x1 | 0x2 | 0x10 | 0x40 | 0x80;
  kwn::KwnBytes rubble;
  rubble.U8(kRubblePool).U32(kRubbleFlags);
  rubble.F32(9.8f).F32(0.3f).F32(1.5f).F32(6.0f).F32(0.1f).F32(0.5f).F32(0.5f).F32(10.0f).F32(0.6f).F32(1.2f);
  for (std::uint8_t i = 0; i < kRubblePool; ++i) rubble.NullRef();
  rubble.NullRef().NullRef();  // release and flight particles

  return {Logic(kBombTypeClass, level.AppendCreated(kFamilyLogic, kBombTypeClass, bombs.Take())),
          Logic(kScrapTypeClass, level.AppendCreated(kFamilyLogic, kScrapTypeClass, rubble.Take()))};
}

}  // namespace sample
