#pragma once
// Level-logic test support: probe classes that answer bind requests, record the
// messages they receive and the order conditions are evaluated in; record
// builders for the logic classes; and a fixture that loads such a level
// through the real loader with the trigger service of a real service manager.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"
#include "core/objects/manager.h"
#include "core/io/stream.h"
#include "input_logic/condition.h"
#include "input_logic/event_list.h"
#include "input_logic/srv_trigger.h"
#include "input_logic/trigger.h"
#include "input_logic/trigger_synchro.h"
#include "tests/support/loader_fixture.h"

namespace lgtest {

// What the probes saw.
struct Message {
  const CKBase* m_pTarget;
  std::uint16_t m_u16Id;
  std::int32_t m_i32Word;  // *(int32_t*)payload
  CKBase* m_pObject;       // *(CKBase**)payload
};
std::vector<Message>& Messages();
std::vector<std::uint32_t>& Evaluated();  // tags of the LgCond evaluated, in order

// A source of bound values and a message target. Record: u32 value.
// Value ids: 10 boolean (value != 0, no argument), 11 boolean (value == argument),
// 12 integer (value + argument), 13 float (value as float / argument).
class LgProbe : public CKObject {
  K_CLASS(LgProbe, CKObject, kFamilyLogic, 180)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  bool Plain() { return m_i32Value != 0; }
  bool Matches(std::uint32_t argument) { return static_cast<std::uint32_t>(m_i32Value) == argument; }
  std::int32_t Sum(std::uint32_t argument) { return m_i32Value + static_cast<std::int32_t>(argument); }
  float Ratio(std::uint32_t argument) { return static_cast<float>(m_i32Value) / static_cast<float>(argument); }
  std::int32_t m_i32Value = 0;
};

// A condition with a fixed answer that logs its tag when evaluated. Record: u32 tag, u8 answer.
class LgCond : public CKCondition {
  K_CLASS(LgCond, CKCondition, kFamilyLogic, 181)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint8_t Evaluate() override {
    Evaluated().push_back(m_u32Tag);
    return m_u8Answer;
  }
  std::uint32_t m_u32Tag = 0;
  std::uint8_t m_u8Answer = 0;
};

// An owner of one event list. Record: the list.
class LgOwner : public CKObject {
  K_CLASS(LgOwner, CKObject, kFamilyLogic, 182)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override { return m_Events.Load(stream, mode); }
  void ReleaseData() override { m_Events.Clear(); }
  CKEventList m_Events;
};

// A frame record whose mode the test sets.
class LgClock : public CKClock {
 public:
  LgClock() { m_u32Mode = 0; }
  void SetMode(std::uint32_t mode) { m_u32Mode = mode; }
  void SetStep(std::uint32_t channel, float step) { m_afStep[channel] = step; }
};

// References through a list, both ways: index = reference word.
class ListRefs : public CKReferenceReader, public CKReferenceWriter {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
    for (std::size_t i = 0; i < m_Objects.size(); ++i)
      if (m_Objects[i] == object) return static_cast<KwnObjectRef>(i);
    return kKwnNullRef;
  }
  const char* GetTextureName(const GfxTexture*) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

// ---- records ------------------------------------------------------------------------------------------------------

constexpr std::uint32_t kProbe = 180, kCond = 181, kOwner = 182;
constexpr std::uint32_t kCombiner = 139, kComparator = 140, kCompared = 141, kTrigger = 142, kDomain = 163,
                        kSynchro = 347, kService = 18;

inline KwnObjectRef Ref(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

struct Action {
  KwnObjectRef m_Target;
  std::uint16_t m_u16Id;
  std::uint32_t m_u32Type;  // 0 byte, 1 integer, 2 float, 3 object
  std::uint32_t m_u32Value; // byte, integer or float bits, or the object's reference
};

kwn::Bytes EventRecord(KwnObjectRef trigger, bool sticky, std::uint32_t valueType = 0);
kwn::Bytes ConstantRecord(std::uint32_t valueType, std::uint32_t constantType, std::uint32_t word);
kwn::Bytes BoundRecord(std::uint32_t valueType, KwnObjectRef source, std::uint32_t argument, std::uint32_t id);
kwn::Bytes ComparatorRecord(std::uint32_t op, KwnObjectRef left, KwnObjectRef right);
kwn::Bytes CombinerRecord(std::uint32_t mode, const std::vector<KwnObjectRef>& children);
kwn::Bytes TriggerRecord(const std::vector<KwnObjectRef>& events, KwnObjectRef condition,
                         const std::vector<Action>& actions, bool everyFrame);
kwn::Bytes DomainRecord(std::uint32_t flags, const std::vector<KwnObjectRef>& children,
                        const std::vector<KwnObjectRef>& triggers, KwnObjectRef controller = kKwnNullRef);
kwn::Bytes ListRecord(const std::vector<KwnObjectRef>& entries);

// A level's logic objects, one list of records per class, built as created classes.
struct LogicLevel {
  KwnObjectRef Add(std::uint32_t classId, kwn::Bytes record);
  // The service record (root, action total, reference total).
  void Service(KwnObjectRef root, std::uint32_t actions, std::uint32_t references);
  kwn::LevelFile Build() const;

  std::vector<std::pair<std::uint32_t, std::vector<kwn::Bytes>>> m_Classes;
  kwn::Bytes m_Service;
};

// ---- fixture ------------------------------------------------------------------------------------------------------

struct LogicFixture : ldtest::LoaderFixture {
  void SetUp() override;
  void TearDown() override;

  // Writes the level as level 1 and loads it; answers the loader's result.
  std::int32_t Load(const kwn::LevelFile& level);
  template <class T>
  T* Get(std::uint32_t classId, std::uint32_t index = 0) {
    return static_cast<T*>(At(kFamilyLogic, classId, index));
  }
  // One service update with the clock's mode.
  void Pass(std::uint32_t mode = 0) {
    m_Clock.SetMode(mode);
    m_pService->Update(&m_Clock);
  }

  CKServiceManager* m_pServices = nullptr;
  CKSrvTrigger* m_pService = nullptr;
  LgClock m_Clock;
};

}  // namespace lgtest
