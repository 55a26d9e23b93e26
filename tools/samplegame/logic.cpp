#include "tools/samplegame/logic.h"

#include "tools/samplegame/structure.h"

namespace sample {

namespace {

constexpr std::uint32_t kGameManagerFetched = 335;  // CKZqGameManager, fetched so that data can name it
constexpr std::uint32_t kMsgActivateDomain = 0x2200;
constexpr std::uint32_t kMsgUseAndSwitchLevel = 0x203;
constexpr std::uint32_t kConditionMenuReleased = 1100;
constexpr std::uint32_t kMenuConfirm = 4;   // menu action 4: confirm
constexpr std::uint32_t kOpEqual = 4 << 1;  // comparator flags: operator 4
constexpr std::uint32_t kDomainActive = 1, kDomainInitiallyActive = 2;

KwnObjectRef LogicRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

kwn::Bytes DomainRecord(std::uint32_t flags, const std::vector<KwnObjectRef>& children,
                        const std::vector<KwnObjectRef>& triggers, KwnObjectRef controller) {
  kwn::KwnBytes out;
  out.U32(flags).U32(static_cast<std::uint32_t>(children.size())).U32(static_cast<std::uint32_t>(triggers.size()));
  for (const KwnObjectRef child : children) out.Ref(child);
  for (const KwnObjectRef trigger : triggers) out.Ref(trigger);
  out.Ref(controller);
  return out.Take();
}

// A trigger without events of its own and with one action whose parameter is the byte 0.
kwn::KwnBytes TriggerRecord(KwnObjectRef condition, std::uint16_t message, bool everyFrame,
                            const CKUniqueId* targetId, KwnObjectRef target) {
  kwn::KwnBytes out;
  out.U32(0).Ref(condition).U32(1);
  if (targetId)
    out.IdRef(*targetId);
  else
    out.Ref(target);
  out.U16(message).U32(0).U8(0);
  out.U8(everyFrame ? 1 : 0);
  return out;
}

}  // namespace

void AddSampleLogic(kwn::LevelFile& level) {
  // Two actions; one reference: sector 1's on-activated list.
  level.Class(kFamilyService, kTriggerServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().Ref(LogicRef(kDomainClass, 0)).U32(2).U32(1).Take()});

  // The game manager's level record: five groups, two empty event lists, one object.
  kwn::KwnBytes manager;
  for (int i = 0; i < 5; ++i) manager.NullRef();
  manager.U32(0).U32(0).NullRef();
  level.Class(kFamilyLogic, kGameManagerFetched) = kwn::Fetched(1, {manager.Take()});

  // Item i switches sector i's domain; the trailing object names no play core.
  kwn::KwnBytes synchro;
  synchro.U32(2);
  synchro.U32(1).Ref(LogicRef(kDomainClass, 1)).U32(0);
  synchro.U32(1).Ref(LogicRef(kDomainClass, 2)).U32(1);
  synchro.NullRef();
  level.Class(kFamilyLogic, kSynchroClass) = kwn::Created(1, 1, {synchro.Take()});

  // The sector domains are controlled by the synchro: the start pass leaves them to it.
  level.Class(kFamilyLogic, kDomainClass) = kwn::Created(
      4, 4,
      {DomainRecord(kDomainActive | kDomainInitiallyActive,
                    {LogicRef(kDomainClass, 1), LogicRef(kDomainClass, 2), LogicRef(kDomainClass, kExitDomain)}, {},
                    kKwnNullRef),
       DomainRecord(0, {}, {}, SynchroRef()), DomainRecord(0, {}, {LogicRef(kTriggerClass, 0)}, SynchroRef()),
       DomainRecord(0, {}, {LogicRef(kTriggerClass, 1)}, kKwnNullRef)});

  level.Class(kFamilyLogic, kTriggerClass) = kwn::Created(
      2, 2,
      {TriggerRecord(LogicRef(kComparatorClass, 0), kMsgActivateDomain, false, nullptr,
                     LogicRef(kDomainClass, kExitDomain))
           .Take(),
       TriggerRecord(LogicRef(kComparatorClass, 1), kMsgUseAndSwitchLevel, true, &kSpawnPointIds[1], kKwnNullRef)
           .Take()});

  // Sector 1 reached == true; menu action 4 released == true.
  level.Class(kFamilyLogic, kComparatorClass) = kwn::Created(
      2, 2,
      {kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, 0)).Ref(LogicRef(kComparedClass, 1)).Take(),
       kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, 2)).Ref(LogicRef(kComparedClass, 1)).Take()});

  // Flags: value type in bits 0-1 (boolean), source in bits 2-3.
  level.Class(kFamilyLogic, kComparedClass) = kwn::Created(
      3, 3,
      {kwn::KwnBytes().U32(2 << 2).U8(0).Ref(LogicRef(kTriggerClass, 0)).Take(),  // event of trigger 0
       kwn::KwnBytes().U32(1 << 2).U32(0).U8(1).Take(),                          // boolean constant 1
       kwn::KwnBytes()
           .U32(0)
           .Ref(LogicRef(kGameManagerFetched))
           .U32(kMenuConfirm)
           .U32(kConditionMenuReleased)
           .U32(0)
           .Take()});  // bound: the game manager's condition 1100 of menu action 4
}

}  // namespace sample
