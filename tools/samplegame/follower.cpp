/*
 * Adds one path-finding actor to a level that is already partly built: a movable node, a hook tied
 * to it, and the component the hook refers to. The level's class entries are the shared state, and
 * references between objects are class and index pairs, so a record's position in its class is its
 * identity. The node and hook are appended to existing lists, which must already hold exactly the
 * records that come before them.
 */
#include "tools/samplegame/follower.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>
#include <vector>

#include "core/objects/object.h"
#include "tools/samplegame/detect.h"

namespace sample {
namespace {

constexpr std::uint32_t kPathFinderClass = 35;       // family 6 (CKPathFindingCpnt)
constexpr float kReachThreshold = 0.25f;             // squared: within 0.5
constexpr std::uint32_t kMoverWord = 0xC07;          // all kinds, any class, obstacles block it
constexpr float kMoverRadius = 0.3f;

}  // namespace

KwnObjectRef FollowerHookRef() { return MakeKwnObjectRef(kFamilyHook, kSampleHookClass, kFollowerHookIndex); }

bool AddSampleFollower(kwn::LevelFile& level) {
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  kwn::ClassEntry& hooks = level.Class(kFamilyHook, kSampleHookClass);
  // Tested before any record is added, because other references name the follower by these fixed
  // indices.
  if (movables.m_InstanceData.size() != kFollowerNodeIndex || hooks.m_InstanceData.size() != kFollowerHookIndex) {
    std::fprintf(stderr, "samplegame: the follower is to be movable %u and hook %u, not %zu and %zu\n",
                 kFollowerNodeIndex, kFollowerHookIndex, movables.m_InstanceData.size(), hooks.m_InstanceData.size());
    return false;
  }
  std::vector<kwn::Bytes> nodes = movables.m_InstanceData;
  nodes.push_back(kwn::MovableRecord(kFollowerStartX, 0.0f, kFollowerStartZ));
  const auto nodeCount = static_cast<std::uint16_t>(nodes.size());
  movables = kwn::Created(nodeCount, nodeCount, std::move(nodes));

  // Index 0 is the single component created at the end of this function.
  const KwnObjectRef finder = MakeKwnObjectRef(kFamilyComponent, kPathFinderClass, 0);
  std::vector<kwn::Bytes> records = hooks.m_InstanceData;
  records.push_back(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, finder,
                                    MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kFollowerNodeIndex)));
  const auto hookCount = static_cast<std::uint16_t>(records.size());
  hooks = kwn::Created(hookCount, hookCount, std::move(records));

  kwn::KwnBytes component;
  component.F32(kReachThreshold).U32(kMoverWord).F32(kMoverRadius).F32(0.2f).F32(1.0f).U32(0);
  level.Class(kFamilyComponent, kPathFinderClass) = kwn::Created(1, 1, {component.Take()});
  return true;
}

}  // namespace sample
