#pragma once
// A started engine core with a loading manager, a data root in a temporary
// folder and small registered classes that record what the loader does to
// them (loads, after-loads in order, releases, lives).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/game/game_manager.h"
#include "core/objects/identified_object.h"
#include "core/io/loading_manager.h"
#include "core/objects/updatable.h"
#include "tests/support/kwn_writer.h"

namespace ldtest {

// What the test objects report.
struct Trace {
  std::vector<const CKBase*> m_AfterLoads;  // in call order
  std::vector<std::uint32_t> m_AfterLoadModes;
  std::int32_t m_i32Releases = 0;
  std::int32_t m_i32Live = 0;
  std::int32_t m_i32Loads = 0;
  std::int32_t m_i32AbortAfterLoads = 0;  // > 0: the loader's abort flag is set by that load
  std::int32_t m_i32ExtraRead = 0;        // bytes every LdProp load reads beyond its fields
  std::int32_t m_i32IdsOffered = 0;       // ids offered to objects that hold none
  // Each LdHook::SetUpNode: the hook, the node it was given, the after-loads run before it.
  struct SetUp {
    const CKBase* m_pHook;
    const CKObject* m_pNode;
    std::size_t m_AfterLoadsBefore;
  };
  std::vector<SetUp> m_SetUps;
};
Trace& Traced();

// Record: u32 value, one object reference.
class LdBase : public CKObject {
 public:
  LdBase() { ++Traced().m_i32Live; }
  ~LdBase() override { --Traced().m_i32Live; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override { ++Traced().m_i32Releases; }
  std::int32_t SetUniqueId(const CKUniqueId* id) override {
    (void)id;
    ++Traced().m_i32IdsOffered;
    return 0;
  }

  std::uint32_t m_u32Value = 0;
  CKBase* m_pLink = nullptr;
  KwnObjectRef m_u32RawLink = 0;
  std::uint32_t m_u32LoadMode = 99;
};

class LdProp : public LdBase {
  K_CLASS(LdProp, LdBase, kFamilyLogic, 150)
};
class LdDict : public LdBase {
  K_CLASS(LdDict, LdBase, kFamilyDictionary, 1)
};
// Fetched from the directory (the test game manager answers for them).
class LdKeeper : public LdBase {
  K_CLASS(LdKeeper, LdBase, kFamilyLogic, 160)
};

// Record: u32 value (an identified object named across files by its id).
class LdTag : public CKIdentifiedObject {
  K_CLASS(LdTag, CKIdentifiedObject, kFamilyLogic, 151)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::uint32_t m_u32Value = 0;
};

// Record: the hook's own fields (life fields, next hook, linked, node).
class LdHook : public CKHook {
  K_CLASS(LdHook, CKHook, kFamilyHook, 5)
 public:
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override { ++Traced().m_i32Releases; }
  void SetUpNode(CKObject* node) override { Traced().m_SetUps.push_back({this, node, Traced().m_AfterLoads.size()}); }
};

// Record: u32, a graphics struct chunk of 8 bytes read through the stream's
// "WYX:" graphics stream, u32.
class LdPicture : public CKObject {
  K_CLASS(LdPicture, CKObject, kFamilyLogic, 152)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t m_u32Before = 0;
  std::uint32_t m_aChunk[2] = {0, 0};
  std::uint32_t m_u32After = 0;
  bool m_bHadGfxStream = false;
};

class LdGame : public CKGameManager {
  K_CLASS(LdGame, CKGameManager, kFamilyLogic, 336)
 public:
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
};

// The directory's LdKeeper singletons.
std::vector<LdKeeper*>& Keepers();

// Ids of the sample data.
inline const CKUniqueId kGameTagId = kwn::MakeId(0x7A6);
inline const CKUniqueId kLevelTagId = kwn::MakeId(0x7A7);
inline const CKUniqueId kHookId = kwn::MakeId(0x40C);

// Game file, slots in order: keeper 0, keeper 1, game tag, prop 0, prop 1, core manager.
//   keeper 0 -> (12,150,1) = prop 1; prop 0 -> (12,160,1) = keeper 1; prop 1 -> (12,151,0) = tag.
kwn::GameFile SampleGame();
// Level 1 over SampleGame, one object or reference of each kind:
//   family 9:  dictionary 0 (created), link -> the hook
//   family 2:  hook (created, has ids: kHookId): linked -> (12,160,1) (fetched, several: keeper 1),
//              node -> (12,150,2) (created index 2)
//   family 4:  storage group (created): linked -> -3 kGameTagId, members -> the hook
//   family 12: core manager (fetched, single); props 1 and 2 of 3 (start 1): prop 1 -> (12,9,0)
//              = core manager, prop 2 -> -1; tags (has ids): external kGameTagId loaded in place,
//              tag 0 (kLevelTagId); keepers 0 and 1 (fetched): keeper 0 -> (4,8,0) = the group,
//              keeper 1 -> -3 kLevelTagId
kwn::LevelFile SampleLevel();

struct LoaderFixture : ::testing::Test {
  void SetUp() override;
  void TearDown() override;

  // Writes bytes under the data root (folders made as needed).
  void WriteData(const std::string& relative, const kwn::Bytes& bytes);
  CKObject* At(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
    return static_cast<CKObject*>(m_pLoader->GetObject(family, classId, index));
  }
  // Starts the graphics engine and opens the file systems (for "WYX:").
  void StartGraphicsAndFileSystems();

  CKLoadingManager* m_pLoader = nullptr;
  std::filesystem::path m_Data;
  bool m_bGraphics = false;
};

}  // namespace ldtest
