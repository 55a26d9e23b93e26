/*
 * Builds the mechanism group and ties it to its bundle both ways: the group's record names the
 * bundle and the bundle's record names the group.
 */
#include "tools/samplegame/sample_meca.h"

#include "tests/support/meca_kwn_writer.h"
#include "tools/samplegame/light_room.h"

namespace sample {

// Assigns both class entries whole, replacing whatever they held; the light room's component is
// only referenced.
void AddSampleMechanisms(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef bundle) {
  const KwnObjectRef component = MakeKwnObjectRef(kFamilyComponent, kMecaComponentClass, 0);
  level.Class(kFamilyComponent, kMecaComponentClass) = kwn::Created(1, 1, {kwn::MecaComponentRecord(kKwnNullRef)});
  level.Class(kFamilyGroup, kMecaGroupClass) = kwn::Created(
      1, 1,
      {kwn::MecaGroupRecord(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef, kKwnNullRef),
                            {component, LightComponentRef()})});
  manager.m_Groups[2] = MecaGroupRef();
}

// Belongs at the reference passed to AddSampleMechanisms as `bundle`, or the two links disagree.
kwn::Bytes MecaBundleRecord(KwnObjectRef next) {
  return kwn::BundleRecord(next, kMecaGroupUpdateKey, MecaGroupRef(), kKwnNullRef, kKwnNullRef);
}

}  // namespace sample
