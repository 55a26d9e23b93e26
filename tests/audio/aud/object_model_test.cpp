/*
 * Checks the object model end to end: value types, types with set and get parameter tables,
 * classes bound to those types, handles, instances and identities. The fixture builds types around
 * a small body whose handlers write and read its floats. A parameter index given to a handle
 * counts in the class's order; the binding's slots turn it into the type's own table entry, whose
 * handler then touches the body. Tests build in the order type, class, binding, handle or
 * instance, and undo it in reverse. Leaks and order of destruction are observed through the
 * fixture's live allocation count, recorded hints and counting callbacks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aud/engine.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;
using audtest::Memory;

// Ids differ only in their first field, so they sort by n under AudCompareGuid; Guid(1) comes
// before Guid(2).
constexpr AudGuid Guid(std::uint32_t n) { return AudGuid{0xA0D10000u + n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Entries and descriptors store the address of an id, so these ids need static storage to outlast
// the tables that point at them.
const AudGuid kParamA = Guid(1);
const AudGuid kParamB = Guid(2);
const AudGuid kParamC = Guid(3);
// Appears in neither of the fixture's tables and names no value type or type, so a lookup for it
// has to fail whichever kind of id is expected.
const AudGuid kParamMissing = Guid(4);
const AudGuid kTypeId = Guid(10);
const AudGuid kClassId = Guid(20);

// A body of two floats, driven by the handlers below.
struct Body {
  // The two floats fill the first 8 bytes, so the double needs no padding: the body is 16 bytes
  // with an alignment of 8, the figures the layout test relies on.
  float m_fGain;
  float m_fPan;
  double m_dAligned;  // gives the body 8-byte alignment
};

std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

// A set handler reads a bare float, so callers may pass the address of a plain float. Returning
// the instance reports success and returning null reports a refusal.
AudInstance* SetGain(AudInstance* instance, std::uint32_t, void* value) {
  static_cast<Body*>(instance->m_pBody)->m_fGain = *static_cast<float*>(value);
  return instance;
}
// A get handler is handed a whole AudValue and fills just its float member; the other bytes stay
// as the caller left them.
AudInstance* GetGain(AudInstance* instance, std::uint32_t, void* value) {
  static_cast<AudValue*>(value)->m_f32 = static_cast<Body*>(instance->m_pBody)->m_fGain;
  return instance;
}
AudInstance* SetPan(AudInstance* instance, std::uint32_t, void* value) {
  static_cast<Body*>(instance->m_pBody)->m_fPan = *static_cast<float*>(value);
  return instance;
}
AudInstance* Refuse(AudInstance*, std::uint32_t, void*) { return nullptr; }

// Kind 1 goes with a value type given by the address of its GUID. Registration rewrites the entry
// in place to the resolved value type and kind 0, so a table cannot be shared as a constant.
AudParameterEntry Entry(const AudGuid& id, AudParameterHandler handler) {
  return AudParameterEntry{{{&id, nullptr, 0}, {&kAudValueFloat32, 1}}, handler};
}
// The class side of Entry: it says which parameter is wanted but has no handler, since handlers
// come from the type that gets bound.
AudParameterDescriptor Descriptor(const AudGuid& id) {
  return AudParameterDescriptor{{&id, nullptr, 0}, {&kAudValueFloat32, 1}};
}

struct ObjectModelTest : AudioEngineTest {
  void SetUp() override {
    AudioEngineTest::SetUp();
    Trace().clear();
    // Positions matter: binding slots record the index into these tables, so gain is set entry 0,
    // pan 1 and the refusing parameter 2.
    m_aSet[0] = Entry(kParamA, SetGain);
    m_aSet[1] = Entry(kParamB, SetPan);
    m_aSet[2] = Entry(kParamC, Refuse);
    m_aGet[0] = Entry(kParamA, GetGain);
    // The null handler is replaced by a pass-through at registration, so this parameter counts as
    // present on the get side at index 1.
    m_aGet[1] = Entry(kParamC, nullptr);
  }
  // Types made in one test share the fixture's two tables, so a second call passes entries whose
  // value types are already resolved. Null comes back when one of the steps fails.
  AudType* MakeType(AudType* parent = nullptr, const AudGuid* id = &kTypeId) {
    AudType* const type = AudCreateType(parent, 4 | 8, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleVoices);
    if (type == nullptr) return nullptr;
    AudSetIdentity(&type->m_Identity, id, nullptr);
    if (AudSetTypeBody<Body>(type, 0) == nullptr) return nullptr;
    if (AudSetTypeParameters(type, m_aSet, 3, m_aGet, 2) == nullptr) return nullptr;
    return type;
  }
  // The lists are moved into members so that the descriptor arrays outlive this call. A second
  // call in the same test frees the arrays of the first class; a test needing two classes keeps
  // the other list in a local vector.
  AudInterfaceClass* MakeClass(std::vector<AudParameterDescriptor> set, std::vector<AudParameterDescriptor> get) {
    m_Set = std::move(set);
    m_Get = std::move(get);
    AudInterfaceClass* const made = AudInitClass(nullptr);
    AudSetIdentity(&made->m_Identity, &kClassId, nullptr);
    // An empty list passes a count of 0, and data() of an empty vector may be null.
    return AudSetClassParameters(made, m_Set.data(), static_cast<std::uint32_t>(m_Set.size()), m_Get.data(),
                                 static_cast<std::uint32_t>(m_Get.size()));
  }
  AudParameterEntry m_aSet[3];
  AudParameterEntry m_aGet[2];
  std::vector<AudParameterDescriptor> m_Set;
  std::vector<AudParameterDescriptor> m_Get;
};

TEST_F(ObjectModelTest, RecordsAreSizedForSixtyFourBits) {
  // Pointers make these records larger than their 32-bit layouts.
  EXPECT_EQ(sizeof(AudBindingSlot), 16u);
  // Two pointers take 16 bytes, the link of two pointers another 16, and two 4-byte numbers the
  // rest.
  EXPECT_EQ(sizeof(AudHandle), 40u);
  // A link of 16 bytes and one value pointer.
  EXPECT_EQ(sizeof(AudListNode), 24u);
  EXPECT_EQ(sizeof(AudInstance), 80u);
  // A lower bound, unlike the exact sizes around it, so new fields in AudType do not break this
  // check.
  EXPECT_GT(sizeof(AudType), 92u);
  EXPECT_EQ(sizeof(AudPool), 56u);
}

TEST_F(ObjectModelTest, BuiltInValueTypesAreRegistered) {
  EXPECT_EQ(AudValueTypeCount(), 15u);
  struct Case {
    const AudGuid* m_pId;
    std::uint32_t m_u32Code;
    std::int64_t m_i64Minimum, m_i64Maximum;  // compared over the code's size
  };
  const Case cases[] = {
      {&kAudValueInt8, 2, -128, 127},
      {&kAudValueUInt16, 4, 0, 65535},
      {&kAudValueInt32, 32, INT32_MIN, INT32_MAX},
      {&kAudValueBoolean, 32 | kAudValueDerived, 0, 1},
      {&kAudValueBytes12, (kAudValueArray + 1) | kAudValueDerived, 0, 12},
      {&kAudValuePointers92, (kAudValueArray + kAudValueReference) | kAudValueDerived, 0, 92},
  };
  for (const Case& c : cases) {
    AudValueType* const type = AudFindValueType(c.m_pId);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->m_u32Code, c.m_u32Code);
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    // The low byte of the code selects the width to read. Limits are stored in the type's own
    // size, so reading an int8 limit as 32 bits would take in bytes that do not belong to it. The
    // array and boolean rows fall to the default and are read as int32.
    switch (c.m_u32Code & 0xFF) {
      case 2:
        minimum = *static_cast<std::int8_t*>(type->m_pMinimum);
        maximum = *static_cast<std::int8_t*>(type->m_pMaximum);
        break;
      case 4:
        minimum = *static_cast<std::uint16_t*>(type->m_pMinimum);
        maximum = *static_cast<std::uint16_t*>(type->m_pMaximum);
        break;
      default:
        minimum = *static_cast<std::int32_t*>(type->m_pMinimum);
        maximum = *static_cast<std::int32_t*>(type->m_pMaximum);
    }
    EXPECT_EQ(minimum, c.m_i64Minimum);
    EXPECT_EQ(maximum, c.m_i64Maximum);
  }
  // Compares addresses: the boolean must point at the one registered int32 record, not at an equal
  // copy.
  EXPECT_EQ(AudFindValueType(&kAudValueBoolean)->m_pBase, AudFindValueType(&kAudValueInt32));
  EXPECT_EQ(*static_cast<float*>(AudFindValueType(&kAudValueFloat32)->m_pMaximum), 3.40282347e+38f);
  EXPECT_EQ(AudFindValueType(&kAudValuePointer)->m_pMinimum != nullptr, true);
}

TEST_F(ObjectModelTest, DestroyingABaseTakesItsDerivedTypes) {
  AudValueType* const base = AudCreateValueType(16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(base, nullptr);
  const AudGuid baseId = Guid(30);
  const AudGuid derivedId = Guid(31);
  // The definition below names its base by this GUID, so the base needs its identity before the
  // derived type is registered.
  AudSetIdentity(&base->m_Identity, &baseId, nullptr);
  const std::uint32_t limits[2] = {2, 9};
  const AudValueTypeDefinition definition{nullptr, kAudValueDerived, 4, limits, &derivedId, &baseId, nullptr, nullptr};
  ASSERT_NE(AudRegisterValueTypes(&definition, 1), nullptr);
  // The 15 built-in types plus the base and the one derived from it.
  EXPECT_EQ(AudValueTypeCount(), 17u);
  AudDestroyValueType(base, false);
  EXPECT_EQ(AudValueTypeCount(), 15u);
  EXPECT_EQ(AudFindValueType(&derivedId), nullptr);

  // Names the base that was just destroyed, so its GUID no longer resolves. The count afterwards
  // shows that the failed registration added no type.
  const AudValueTypeDefinition orphan{nullptr, kAudValueArray, 4, limits, &derivedId, &baseId, nullptr, nullptr};
  EXPECT_EQ(AudRegisterValueTypes(&orphan, 1), nullptr) << "an unknown base fails the registration";
  EXPECT_EQ(AudValueTypeCount(), 15u);
}

TEST_F(ObjectModelTest, ParameterTablesNamingAnUnknownValueTypeAreRefused) {
  AudType* const type = AudCreateType(nullptr, 4, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(type, nullptr);
  AudParameterEntry entries[2] = {Entry(kParamA, nullptr), Entry(kParamB, nullptr)};
  // The bad id sits in the second entry, after a good one, so a set count of 0 proves that no
  // partial table is installed.
  entries[1].m_Descriptor.m_ValueType.m_pPointer = &kParamMissing;
  EXPECT_EQ(AudSetTypeParameters(type, entries, 2, nullptr, 0), nullptr);
  EXPECT_EQ(type->m_pInterface->m_u16SetCount, 0u);
  // Only the pointer is put back before the retry. The GUID is looked up again just because the
  // refused call left this entry's kind at 1.
  entries[1].m_Descriptor.m_ValueType.m_pPointer = &kAudValueUInt32;
  ASSERT_EQ(AudSetTypeParameters(type, entries, 2, nullptr, 0), type);
  EXPECT_EQ(entries[1].m_Descriptor.m_ValueType.m_u32Kind, 0u);
  EXPECT_EQ(entries[1].m_Descriptor.m_ValueType.m_pPointer, AudFindValueType(&kAudValueUInt32));
  ASSERT_NE(entries[0].m_pfnHandler, nullptr) << "a null handler becomes a pass-through";
  // The address of an int is enough here, because a pass-through must hand back the instance
  // without reading through it.
  int instance = 0;
  EXPECT_EQ(entries[0].m_pfnHandler(reinterpret_cast<AudInstance*>(&instance), 0, nullptr),
            reinterpret_cast<AudInstance*>(&instance));
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, TypeLayoutComesFromTheBodyAndRefusesOverflow) {
  AudType* const type = MakeType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->m_u32Layout & kAudLayoutSizeMask, sizeof(Body));
  // The layout word packs the size into the low 28 bits and the power of two of the alignment into
  // the top 4. A 16-byte body aligned to 8 gives 3 in the top bits, since 8 is 2 to the 3rd.
  EXPECT_EQ(type->m_u32Layout >> 28, 3u);
  // 0x10000000 is one more than the largest size that fits in 28 bits; accepted, it would spill
  // into the alignment bits.
  EXPECT_EQ(AudSetTypeLayout(type, 0x10000000u, 8, 0), nullptr) << "body size beyond 28 bits";
  EXPECT_EQ(AudSetTypeLayout(type, 16, 8, 0x10000), nullptr) << "settings size beyond 16 bits";
  EXPECT_EQ(AudSetTypeLayout(type, 16, 12, 0), nullptr) << "alignment not a power of two";
  EXPECT_EQ(type->m_u32Layout & kAudLayoutSizeMask, sizeof(Body)) << "a refused layout changes nothing";

  // Counted instances put the count after the body, links after that.
  const std::size_t plain = AudInstanceSize(type, 0);
  // 80 bytes of instance record and 16 of body make 96.
  EXPECT_EQ(plain, sizeof(AudInstance) + sizeof(Body));
  // A lower bound, which leaves room for padding around the 4-byte count.
  EXPECT_GE(AudInstanceSize(type, kAudInstanceCounted), plain + 4);
  // Two list pointers take 16 bytes, and one 16-byte link for each of the 3 set and 2 get
  // parameters takes 80, so the 96 plain bytes grow to 192.
  EXPECT_EQ(AudInstanceSize(type, kAudInstanceLinks),
            plain + 2 * sizeof(void*) + (3 + 2) * sizeof(AudLink));
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, ClassThatIsASubsetBindsAndOneWithAMissingGuidIsRefused) {
  AudType* const type = MakeType();
  ASSERT_NE(type, nullptr);
  // Pan comes before gain here, the reverse of the type's table: a class matches by GUID, not by
  // position, and may leave out parameters of the type.
  AudInterfaceClass* const subset = MakeClass({Descriptor(kParamB), Descriptor(kParamA)}, {Descriptor(kParamA)});
  ASSERT_NE(subset, nullptr);
  EXPECT_TRUE(AudTypeImplements(subset, type));
  EXPECT_EQ(AudBindInterface(type, subset), type);
  EXPECT_EQ(type->m_pInterface->m_pClass, subset);

  std::vector<AudParameterDescriptor> set = {Descriptor(kParamA), Descriptor(kParamMissing)};
  // Built by hand so that the bound class keeps its descriptor arrays. It is given no identity, so
  // the search for kClassId further down can still find the first class.
  AudInterfaceClass* const missing = AudInitClass(nullptr);
  ASSERT_NE(AudSetClassParameters(missing, set.data(), 2, nullptr, 0), nullptr);
  EXPECT_FALSE(AudTypeImplements(missing, type));
  EXPECT_EQ(AudBindInterface(type, missing), nullptr);
  EXPECT_EQ(type->m_pInterface->m_pClass, subset) << "a refused binding keeps the bound class";
  EXPECT_EQ(AudGetBinding(missing, type, nullptr, nullptr), nullptr);
  EXPECT_EQ(AudFindClass(&kClassId), subset);
  AudReleaseClass(missing);
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, BindingSlotsFollowTheClassOrderAndASecondBindingIsCounted) {
  AudType* const type = MakeType();
  AudInterfaceClass* const interfaceClass = MakeClass({Descriptor(kParamB), Descriptor(kParamA)}, {Descriptor(kParamC)});
  ASSERT_NE(interfaceClass, nullptr);
  AudBinding* const binding = AudGetBinding(interfaceClass, type, nullptr, nullptr);
  ASSERT_NE(binding, nullptr);
  // The class's set entry 0 is pan, which is entry 1 in the type's table; its entry 1 is gain, the
  // type's entry 0.
  EXPECT_EQ(binding->m_pSetSlots[0].m_pfnHandler, SetPan);
  EXPECT_EQ(binding->m_pSetSlots[0].m_u16Index, 1u);
  EXPECT_EQ(binding->m_pSetSlots[1].m_u16Index, 0u);
  EXPECT_EQ(binding->m_pGetSlots[0].m_u16Index, 1u);

  EXPECT_EQ(AudGetBinding(interfaceClass, type, nullptr, nullptr), binding);
  // The count holds the extra holders: it is 0 after the first request and 1 after the second. Two
  // releases are therefore needed, and the 1 returned by the second says the binding is gone.
  EXPECT_EQ(binding->m_u32RefCount, 1u);
  EXPECT_EQ(AudReleaseBinding(binding), 0) << "still held once";
  EXPECT_EQ(AudReleaseBinding(binding), 1);
  EXPECT_TRUE(AudLinkEmpty(&type->m_pInterface->m_Bindings));
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, HandlesSetAndGetParametersByClassIndex) {
  AudType* const type = MakeType();
  AudInterfaceClass* const interfaceClass =
      MakeClass({Descriptor(kParamA), Descriptor(kParamB), Descriptor(kParamC)}, {Descriptor(kParamA)});
  ASSERT_EQ(AudBindInterface(type, interfaceClass), type);
  // The call names no class, so the type has to be bound before a handle is made.
  AudHandle* const handle = AudCreateHandle(type, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(handle, nullptr);
  Body* const body = static_cast<Body*>(handle->m_pInstance->m_pBody);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(body) % alignof(Body), 0u);

  AudValue gain{};
  gain.m_f32 = 0.25f;
  AudSetParameterValue(handle, 0, 1, gain);
  float pan = -1.0f;
  EXPECT_EQ(AudSetParameter(handle, 1, 1, &pan), handle);
  EXPECT_EQ(body->m_fGain, 0.25f);
  EXPECT_EQ(body->m_fPan, -1.0f);
  EXPECT_EQ(AudSetParameter(handle, 2, 1, &pan), nullptr) << "the handler refused";

  // Starts at a value that is neither 0 nor 1, so the check sees that success was really written.
  std::int32_t success = -1;
  EXPECT_EQ(AudGetParameterValue(handle, 0, 2, &success).m_f32, 0.25f);
  EXPECT_EQ(success, 1);

  // Indices beyond the class's counts answer null and call nothing.
  EXPECT_EQ(AudSetParameter(handle, 3, 1, &pan), nullptr);
  // The type has two get parameters but the class lists one, so index 1 is out of range: the limit
  // comes from the class.
  EXPECT_EQ(AudGetParameterValue(handle, 1, 2, &success).m_u64, 0u);
  EXPECT_EQ(success, 0);
  AudSetParameterValue(nullptr, 0, 1, gain);  // nothing for a null handle
  EXPECT_EQ(AudGetParameterValue(nullptr, 0, 2, &success).m_u64, 0u);
  EXPECT_EQ(success, 0);

  AudReleaseRecord record{};
  AudReleaseHandle(handle, &record);
  // The handle is compared by address alone, as its memory is no longer ours after the release.
  EXPECT_EQ(record.m_pHandle, handle);
  EXPECT_NE(record.m_pBinding, nullptr) << "the last holder freed the binding";
  AudDestroyType(type);
}

std::int32_t g_iDestroyed = 0;
void CountDestroy(AudInstance*, AudAllocator, void*) { ++g_iDestroyed; }

TEST_F(ObjectModelTest, TwoHandlesOnOneInstanceKeepItUntilTheLast) {
  AudType* const type = MakeType();
  type->m_pfnInstanceDestroy = CountDestroy;
  AudInterfaceClass* const interfaceClass = MakeClass({Descriptor(kParamA)}, {});
  ASSERT_EQ(AudBindInterface(type, interfaceClass), type);
  AudHandle* const first = AudCreateHandle(type, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  AudInstance* const instance = first->m_pInstance;
  // An instance counts its holders from 1, whereas a binding's count starts at 0.
  EXPECT_EQ(*AudInstanceRefCount(instance), 1u);

  // A second holder: its own handle record and binding on the same instance.
  AudHandle second{instance, AudGetBinding(interfaceClass, type, nullptr, nullptr), {&second.m_Link, &second.m_Link}, 1, 0};
  // The second handle was filled in by hand, so its hold must be counted by hand too. Without this
  // step the first release would take the count from 1 to 0 and destroy the instance under the
  // second handle.
  ++*AudInstanceRefCount(instance);

  g_iDestroyed = 0;
  AudReleaseHandle(first, nullptr);
  EXPECT_EQ(g_iDestroyed, 0);
  EXPECT_EQ(*AudInstanceRefCount(instance), 1u);
  AudReleaseHandle(&second, nullptr);
  EXPECT_EQ(g_iDestroyed, 1);
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, FindTypeByIdFindsTheNewerOfTwoSiblings) {
  AudType* const older = MakeType();
  AudType* const newer = MakeType();
  const AudGuid childId = Guid(11);
  AudType* const child = MakeType(older, &childId);
  ASSERT_TRUE(older && newer && child);
  AudType* parent = nullptr;
  const AudGuid copy = kTypeId;  // found by content, not by address
  // Two siblings carry the same id; the walk visits the newest child first and stops at its first
  // match.
  EXPECT_EQ(AudFindTypeById(nullptr, &copy, &parent), newer);
  EXPECT_EQ(parent, AudRootType());
  EXPECT_EQ(AudFindTypeById(nullptr, &childId, &parent), child);
  EXPECT_EQ(parent, older);
  EXPECT_EQ(AudFindTypeById(nullptr, &kParamMissing, &parent), nullptr);
  EXPECT_EQ(parent, nullptr);
  EXPECT_TRUE(AudTypeHasChild(older, child));
  EXPECT_FALSE(AudTypeHasChild(newer, child));

  AudInterfaceClass* const interfaceClass = MakeClass({Descriptor(kParamA)}, {});
  AudLink list;
  AudLinkInit(&list);
  ASSERT_EQ(AudCollectTypesImplementing(nullptr, interfaceClass, &list), 1);
  // The two siblings and the child all have the gain parameter that the class asks for.
  EXPECT_EQ(AudListCount(&list, nullptr, nullptr), 3) << "the root has no parameters and is not listed";
  EXPECT_EQ(AudListAt(&list, 0)->m_pValue, newer) << "walk order: newest child first";
  // The list's nodes are freed before the types they point at go away.
  AudListClear(&list);
  AudDestroyType(older);
  EXPECT_EQ(AudFindTypeById(nullptr, &childId, nullptr), nullptr) << "children go with their parent";
  AudDestroyType(newer);
}

// Holds addresses of types that are already destroyed; they may be compared but not followed.
std::vector<const AudType*> g_DestroyOrder;
void RecordTypeDestroy(AudType* type) { g_DestroyOrder.push_back(type); }

TEST_F(ObjectModelTest, DestroyTypeTakesChildrenFirstNewestFirst) {
  AudType* const parent = MakeType();
  AudType* const a = MakeType(parent);
  AudType* const b = MakeType(parent);
  AudType* const bChild = MakeType(b);
  for (AudType* const type : {parent, a, b, bChild}) type->m_pfnTypeDestroy = RecordTypeDestroy;
  g_DestroyOrder.clear();
  AudDestroyType(parent);
  // The younger child goes before the older one, but its own child goes before it, and the parent
  // is last.
  EXPECT_EQ(g_DestroyOrder, (std::vector<const AudType*>{bChild, b, a, parent}));
}

struct Settings {
  // The default callback marks the last byte, index 512, and the init callback looks for the mark,
  // so settings that were cut short or not defaulted make the creation fail.
  std::uint8_t m_au8Bytes[513];
};
bool g_bFailInit = false;
void DefaultSettings(void*, void* settings) { static_cast<Settings*>(settings)->m_au8Bytes[512] = 0x5A; }
AudInstance* InitWithSettings(AudInstance* instance, AudInstance*, void* settings, AudAllocator, void*) {
  if (static_cast<Settings*>(settings)->m_au8Bytes[512] != 0x5A) return nullptr;
  return g_bFailInit ? nullptr : instance;
}

TEST_F(ObjectModelTest, LargeSettingsComeFromTheHeapAndAreFreedAlsoOnFailure) {
  AudType* const type = MakeType();
  // Sets the body again, this time with a settings size, where MakeType gave 0.
  ASSERT_EQ(AudSetTypeBody<Body>(type, sizeof(Settings)), type);
  type->m_pfnDefaultSettings = DefaultSettings;
  type->m_pfnInstanceInit = InitWithSettings;
  // One live instance first, so that the instance pool's blocks exist.
  const AudInstanceRequest warm{type, nullptr, 0, nullptr, nullptr, nullptr};
  AudInstance* const kept = AudCreateInstance(&warm);
  ASSERT_NE(kept, nullptr);
  for (const bool fail : {false, true}) {
    g_bFailInit = fail;
    const std::int32_t live = Memory().m_i32Live;
    // Clearing the hints makes entry 0 the first allocation of the coming create.
    Memory().m_Hints.clear();
    const AudInstanceRequest request{type, nullptr, 0, nullptr, nullptr, nullptr};
    AudInstance* const instance = AudCreateInstance(&request);
    EXPECT_EQ(instance == nullptr, fail);
    ASSERT_FALSE(Memory().m_Hints.empty());
    EXPECT_EQ(Memory().m_Hints[0], 0x1080Bu) << "the settings record is the first allocation";
    // On success the new instance is still alive here, yet the count matches, because it fits into
    // a pool block that already existed.
    EXPECT_EQ(Memory().m_i32Live, live) << "the settings record was freed";
    AudDestroyInstance(instance, nullptr, nullptr);
  }
  AudDestroyInstance(kept, nullptr, nullptr);
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, InstancesMustBeChildrenOfTheirParentInstancesType) {
  AudType* const outer = MakeType();
  AudType* const inner = MakeType(outer);
  const AudInstanceRequest orphan{inner, nullptr, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(AudCreateInstance(&orphan), nullptr) << "the root instance's type is not the inner type's parent";
  // A null parent stands for the root instance. That suits the outer type, a child of the root
  // type, but not the inner one.
  const AudInstanceRequest outerRequest{outer, nullptr, kAudInstanceBitmapPool, nullptr, nullptr, nullptr};
  AudInstance* const parent = AudCreateInstance(&outerRequest);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->m_pParent, AudRootInstance());
  EXPECT_NE(outer->m_u32Flags & kAudTypeBitmapPool, 0u);
  const AudInstanceRequest innerRequest{inner, parent, 0, nullptr, nullptr, nullptr};
  AudInstance* const child = AudCreateInstance(&innerRequest);
  ASSERT_NE(child, nullptr);
  // Without the bitmap flag in the request, the type's instances come from a block heap instead.
  EXPECT_NE(inner->m_u32Flags & kAudTypeBlockHeap, 0u);
  EXPECT_EQ(parent->m_Children.m_pNext, &child->m_Sibling);

  // The pre-update runs the instance's own callback, then its children's.
  static std::vector<AudInstance*> updated;
  updated.clear();
  // The vector is static so that this lambda needs no capture and can convert to a plain function
  // pointer.
  auto record = [](AudInstance* instance) -> AudInstance* {
    updated.push_back(instance);
    return instance;
  };
  outer->m_pfnPreUpdate = record;
  inner->m_pfnPreUpdate = +[](AudInstance*) -> AudInstance* { return nullptr; };
  EXPECT_EQ(AudInstancePreUpdate(parent, false), nullptr) << "a child's failure fails the update";
  // The failing child callback records nothing, so the parent's entry is the one left by this run.
  EXPECT_EQ(updated, std::vector<AudInstance*>{parent});
  inner->m_pfnPreUpdate = record;
  EXPECT_EQ(AudInstancePreUpdate(parent, true), parent);
  // The list was not cleared, so its first entry comes from the failed run. This run added just
  // the child, which shows that passing true skips the parent's own callback.
  EXPECT_EQ(updated, (std::vector<AudInstance*>{parent, child}));

  std::int32_t count = 0;
  AudForEachInstance([](AudInstance*, void* data) { ++*static_cast<std::int32_t*>(data); }, &count);
  EXPECT_EQ(count, 3) << "root, parent, child";
  AudDestroyInstance(parent, nullptr, nullptr);
  EXPECT_EQ(child->m_pParent, nullptr) << "children outlive their parent, detached";
  AudDestroyInstance(child, nullptr, nullptr);
  AudDestroyType(outer);
}

TEST_F(ObjectModelTest, CallerMemoryGoesBackThroughTheCallersCallback) {
  AudType* const type = MakeType();
  struct Arena {
    alignas(16) unsigned char m_aBytes[512];
    int m_iAllocs = 0;
    int m_iFrees = 0;
  } arena;
  // One callback both allocates and frees: a null memory argument asks for a block, any other
  // gives one back. The arena has a single block and does not track whether it is taken, so it
  // suits one instance at a time.
  AudAllocator const allocator = [](void* memory, std::size_t size, void* data) -> void* {
    Arena* const a = static_cast<Arena*>(data);
    if (memory != nullptr) {
      ++a->m_iFrees;
      return nullptr;
    }
    ++a->m_iAllocs;
    return size <= sizeof(a->m_aBytes) ? a->m_aBytes : nullptr;
  };
  const AudInstanceRequest request{type, nullptr, kAudInstanceLinks, nullptr, allocator, &arena};
  AudInstance* const instance = AudCreateInstance(&request);
  ASSERT_EQ(static_cast<void*>(instance), static_cast<void*>(arena.m_aBytes));
  EXPECT_NE(instance->m_u32Flags & kAudInstanceCallerMemory, 0u);
  // The callback and its data are passed again for the destruction, so they must be the pair used
  // at creation.
  AudDestroyInstance(instance, allocator, &arena);
  EXPECT_EQ(arena.m_iAllocs, 1);
  EXPECT_EQ(arena.m_iFrees, 1);
  EXPECT_EQ(type->m_pInstancePool, nullptr) << "no pool was made for caller memory";
  AudDestroyType(type);
}

TEST_F(ObjectModelTest, AttachedRecordsGoWithTheirType) {
  AudDestroyType(MakeType());  // the type pools keep their only blocks from here on
  const std::int32_t live = Memory().m_i32Live;
  AudType* const type = MakeType();
  ASSERT_NE(type->m_pAttached, nullptr);
  for (int i = 0; i < 2; ++i) {
    AudAttachedRecord* const record =
        static_cast<AudAttachedRecord*>(AudAlloc(sizeof(AudAttachedRecord), kAudHintObject | kAudModuleTypes));
    ASSERT_NE(record, nullptr);
    record->m_Identity = AudIdentity{&kParamA, nullptr, 0};
    // Once linked, a record belongs to the type, which frees it; that is why it has to come from
    // AudAlloc.
    AudLinkInsertAfter(type->m_pAttached, &record->m_Link);
  }
  AudDestroyType(type);
  EXPECT_EQ(Memory().m_i32Live, live) << "the attached records were freed";
}

TEST_F(ObjectModelTest, IdentityReleasesOwnedIdsAndNames) {
  AudAttachedRecord record{};
  AudGuid* const id = static_cast<AudGuid*>(AudPoolAlloc(AudGuidStore(), kAudHintObject | kAudModuleGuids));
  char* const name = static_cast<char*>(AudAlloc(8, kAudHintObject));
  ASSERT_TRUE(id && name);
  std::memcpy(name, "voice", 6);
  // The flags hand both pointers to the identity, so replacing them gives each back to where it
  // came from: the id to the GUID pool, the name to the heap. The live count falls by one, not
  // two, because the pool keeps its block.
  record.m_Identity = AudIdentity{id, name, kAudIdentityOwnsId | kAudIdentityOwnsName};
  const std::int32_t live = Memory().m_i32Live;
  AudSetIdentity(&record.m_Identity, &kTypeId, "static");
  EXPECT_EQ(Memory().m_i32Live, live - 1) << "the owned name went back to the heap";
  // Cleared flags keep the static id and the literal name from being freed later.
  EXPECT_EQ(record.m_Identity.m_u32Flags, 0u);
  EXPECT_EQ(AudCompareGuid(record.m_Identity.m_pId, &kTypeId), 0);
  EXPECT_LT(AudCompareGuid(&kParamA, &kParamB), 0);
}

}  // namespace
