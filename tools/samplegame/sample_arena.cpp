#include "tools/samplegame/sample_arena.h"

namespace sample {

namespace {
constexpr std::uint32_t kArenaNoSector = 0xFF;
}  // namespace

void AddSampleArena(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next) {
  kwn::KwnBytes b;
  b.U32(0).U32(kArenaNoSector).Ref(next).NullRef().NullRef().NullRef();  // the hook
  b.F32(0.0f).F32(-10.0f).F32(0.0f);                                      // the floor point
  b.F32(kArenaTimeLimit).U8(2).F32(0.0f);                                 // time limit, special bonus, reserved
  for (float d : {3.0f, 4.0f, 2.5f, 1.5f}) b.F32(d);                      // approach distances
  b.NullRef().NullRef().NullRef().NullRef();                              // no totem yet
  b.U8(2).F32(5.0f);                                                      // combo step and time
  for (int p = 0; p < 8; ++p) b.F32(-48.0f + p).F32(0.5f).F32(4.0f);   // spawn points
  b.F32(6.0f).F32(2.0f).F32(4.0f);                                        // totem interval, stay
  b.F32(-48.0f).F32(1.5f).F32(0.0f);                                      // arena centre
  b.F32(0.5f).F32(2.0f);                                                  // totem move time, depth
  for (int t = 0; t < 34; ++t) b.U16(static_cast<std::uint16_t>(t < 27 ? 5 + t : 0));
  const std::uint8_t attack[5] = {40, 20, 20, 10, 10}, carry[4] = {40, 20, 20, 20};
  for (std::uint8_t w : attack) b.U8(w).U8(w).U8(w);
  for (std::uint8_t w : carry) b.U8(w).U8(w).U8(w);
  for (int d = 0; d < 3; ++d)
    b.U8(static_cast<std::uint8_t>(20 + 20 * d)).U8(30).F32(4.0f).U8(20).U8(50).U8(50).F32(0.8f - 0.2f * d).F32(0.2f);
  for (int list = 0; list < 8; ++list) b.U32(0);
  b.NullRef().U16(50);  // no commentary; the lead step
  level.Class(kFamilyHook, kArenaHookClass) = kwn::Created(1, 1, {b.Take()});
  manager.m_EventHooks[kArenaEventIndex] = ArenaHookRef();
}

}  // namespace sample
