#include "tools/samplegame/sample_event.h"

#include "tools/samplegame/sample_ids.h"

namespace sample {

void AddSampleEvent(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  for (std::uint32_t& weight : manager.m_ValueRows) weight = kSampleEventWeight;
  constexpr std::uint32_t kStages = 3, kEvents = 9;
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    manager.m_Targets[kSampleEventIndex * kStages + stage] = 12.0f + 8.0f * static_cast<float>(stage);  // points
    manager.m_Targets[kEvents * kStages + kSampleEventIndex * kStages + stage] = 3.0f + stage;          // distance
  }

  kwn::KwnBytes record;
  record.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook: flags, owner, links, no node
  record.F32(2.0f);                                              // time limit
  // Player 1 and 2 start beside the heroes' own start, facing +x.
  for (const float z : {0.0f, 1.5f}) record.F32(-48.0f).F32(0.5f).F32(z).F32(1.0f).F32(0.0f).F32(0.0f);
  const float scored[2][5] = {{2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
  for (const auto& row : scored)
    for (const float item : row) record.F32(item);
  level.Class(kFamilyHook, kSampleEventClass) = kwn::Created(1, 1, {record.Take()});
}

}  // namespace sample
