/*
 * Builds small levels for the logic tests and brings up the services that run them. The record
 * functions write single objects in the byte layout the loader reads, LogicLevel collects them by
 * class and hands out references, and Build turns the collection into a level file. LogicFixture
 * registers the classes, writes that file and imports it. Probe objects note the messages they get
 * in a list shared by the whole process, which SetUp empties for each test.
 */
#include "tests/input_logic/logic_fixture.h"

#include <cstring>

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input_classes.h"

namespace lgtest {

// The list outlives the levels, but its entries hold plain pointers to probes and payload objects,
// so they must not be followed once the level is unloaded.
std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}

std::vector<std::uint32_t>& Evaluated() {
  static std::vector<std::uint32_t> tags;
  return tags;
}

std::int32_t LgProbe::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  return stream->ReadValue(&m_i32Value) ? 1 : 0;
}

// Answers 0 for a condition it binds and 1 for a refusal. The casts select the getter type, and
// with it the kind of value the request will read. Id 13 goes through CKConditionRequest::Answer
// instead of a bind call on the request.
std::int32_t LgProbe::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request) return 1;
  switch (request->m_u32ConditionId) {
    case 10: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&LgProbe::Plain)); return 0;
    case 11: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&LgProbe::Matches)); return 0;
    case 12: request->BindIntGetter(this, static_cast<CKIntGetter>(&LgProbe::Sum)); return 0;
    case 13: CKConditionRequest::Answer(request, this, static_cast<CKFloatGetter>(&LgProbe::Ratio)); return 0;
    default: return 1;
  }
}

// The payload's type is not known here, so its start is copied twice, as a word and as a pointer,
// and the test reads whichever fits. The payload must not be null and must be at least as large as
// a pointer.
std::int32_t LgProbe::HandleMessage(std::uint16_t messageId, void* payload) {
  Message message{this, messageId, 0, nullptr};
  std::memcpy(&message.m_i32Word, payload, sizeof message.m_i32Word);
  std::memcpy(&message.m_pObject, payload, sizeof message.m_pObject);
  Messages().push_back(message);
  return 0;
}

std::int32_t LgCond::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  return stream->ReadValue(&m_u32Tag) && stream->ReadValue(&m_u8Answer) ? 1 : 0;
}

// The value type sits in the low two bits with 2 above it, so type 1 gives 1 | 8 = 9. In the byte,
// bit 1 marks a sticky event.
kwn::Bytes EventRecord(KwnObjectRef trigger, bool sticky, std::uint32_t valueType) {
  // The stored fired bit is cleared after load.
  return kwn::KwnBytes().U32(valueType | (2u << 2)).U8(sticky ? 3 : 1).Ref(trigger).Take();
}

// The constant's type decides its size: type 0 takes one byte, 1 to 3 take four, and higher types
// write no value.
kwn::Bytes ConstantRecord(std::uint32_t valueType, std::uint32_t constantType, std::uint32_t word) {
  kwn::KwnBytes out;
  out.U32(valueType | (1u << 2)).U32(constantType);
  if (constantType == 0)
    out.U8(static_cast<std::uint8_t>(word));
  else if (constantType <= 3)
    out.U32(word);
  return out.Take();
}

kwn::Bytes BoundRecord(std::uint32_t valueType, KwnObjectRef source, std::uint32_t argument, std::uint32_t id) {
  return kwn::KwnBytes().U32(valueType).Ref(source).U32(argument).U32(id).U32(0xDEAD).Take();
}

// The operator starts at bit 1 and bit 0 stays clear, so operator 3 is written as 6.
kwn::Bytes ComparatorRecord(std::uint32_t op, KwnObjectRef left, KwnObjectRef right) {
  return kwn::KwnBytes().U32(op << 1).Ref(left).Ref(right).Take();
}

kwn::Bytes CombinerRecord(std::uint32_t mode, const std::vector<KwnObjectRef>& children) {
  kwn::KwnBytes out;
  out.U32(mode << 1).U32(static_cast<std::uint32_t>(children.size()));
  for (const KwnObjectRef child : children) out.Ref(child);
  return out.Take();
}

kwn::Bytes ListRecord(const std::vector<KwnObjectRef>& entries) { return kwn::KwnBytes().RefList(entries).Take(); }

// The event list brings its own count, while the actions are counted after the condition. An
// action's value has the same size rule as a constant.
kwn::Bytes TriggerRecord(const std::vector<KwnObjectRef>& events, KwnObjectRef condition,
                         const std::vector<Action>& actions, bool everyFrame) {
  kwn::KwnBytes out;
  out.Append(ListRecord(events));
  out.Ref(condition).U32(static_cast<std::uint32_t>(actions.size()));
  for (const Action& action : actions) {
    out.Ref(action.m_Target).U16(action.m_u16Id).U32(action.m_u32Type);
    if (action.m_u32Type == 0)
      out.U8(static_cast<std::uint8_t>(action.m_u32Value));
    else if (action.m_u32Type <= 3)
      out.U32(action.m_u32Value);
  }
  out.U8(everyFrame ? 1 : 0);
  return out.Take();
}

// Both counts come before either list, so ListRecord cannot be used for the two.
kwn::Bytes DomainRecord(std::uint32_t flags, const std::vector<KwnObjectRef>& children,
                        const std::vector<KwnObjectRef>& triggers, KwnObjectRef controller) {
  kwn::KwnBytes out;
  out.U32(flags).U32(static_cast<std::uint32_t>(children.size())).U32(static_cast<std::uint32_t>(triggers.size()));
  for (const KwnObjectRef child : children) out.Ref(child);
  for (const KwnObjectRef trigger : triggers) out.Ref(trigger);
  out.Ref(controller);
  return out.Take();
}

// Records are only appended, so a reference stays valid while more are added and can go straight
// into later records. The third record of a class gets index 2.
KwnObjectRef LogicLevel::Add(std::uint32_t classId, kwn::Bytes record) {
  for (auto& entry : m_Classes) {
    if (entry.first != classId) continue;
    entry.second.push_back(std::move(record));
    return Ref(classId, static_cast<std::uint32_t>(entry.second.size() - 1));
  }
  m_Classes.push_back({classId, {std::move(record)}});
  return Ref(classId, 0);
}

void LogicLevel::Service(KwnObjectRef root, std::uint32_t actions, std::uint32_t references) {
  m_Service = kwn::KwnBytes().Ref(root).U32(actions).U32(references).Take();
}

kwn::LevelFile LogicLevel::Build() const {
  kwn::LevelFile level;
  if (!m_Service.empty()) level.Class(kFamilyService, kService) = kwn::Fetched(1, {m_Service});
  for (const auto& entry : m_Classes) {
    // The count is stored in 16 bits, so a class can hold at most 65535 records here.
    const auto n = static_cast<std::uint16_t>(entry.second.size());
    level.Class(kFamilyLogic, entry.first) = kwn::Created(n, n, entry.second);
  }
  return level;
}

// A failed assertion ends this function early but TearDown still runs, which is why that checks
// its pointers for null.
void LogicFixture::SetUp() {
  LoaderFixture::SetUp();
  Messages().clear();
  Evaluated().clear();
  RegisterTriggerClasses();
  RegisterCircuitClasses();
  RegisterClass<LgProbe>(1, "LgProbe");
  RegisterClass<LgCond>(1, "LgCond");
  RegisterClass<LgOwner>(1, "LgOwner");
  m_pServices = CreateObjectAs<CKServiceManager>();
  ASSERT_NE(m_pServices, nullptr);
  ASSERT_EQ(m_pServices->Init(nullptr), 1);
  g_pYellowPages->m_pServiceManager = m_pServices;
  m_pService = CKSrvTrigger::Get();
  ASSERT_NE(m_pService, nullptr);
}

// The level goes first, while the services its objects may use still exist. The manager is shut
// down before it is destroyed, and the global pointer is cleared so that nothing finds it
// afterwards.
void LogicFixture::TearDown() {
  if (m_pLoader) m_pLoader->UnloadLevel();
  if (m_pServices) {
    m_pServices->Shutdown();
    DestroyObject(m_pServices);
  }
  g_pYellowPages->m_pServiceManager = nullptr;
  LoaderFixture::TearDown();
}

// Each call overwrites the same file, whose name matches the level number 1 passed to the import.
// The result is the loader's own, 1 for success and 0 for bad data.
std::int32_t LogicFixture::Load(const kwn::LevelFile& level) {
  WriteData("LVL001/LVL01.KWN", level.Build());
  return m_pLoader->ImportKLevel(1);
}

}  // namespace lgtest
