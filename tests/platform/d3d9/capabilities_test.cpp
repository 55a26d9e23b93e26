// The capability table: what the device reports, the test behind each entry,
// and the override tests use to reach a capability reader's other branches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Collects the plain "Suite.Name" of every registered test. gtest's total counts include tests
// left out by a filter or disabled, so the table check below gives the same answer when only part
// of the program is run. The set folds a test registered for several devices into one name.
std::set<std::string> RegisteredTests() {
  std::set<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    // Tests run on each device ("Devices/Suite.Name/Gl") count by their plain name.
    std::string suiteName = suite.name();
    // For "Devices/Suite" this drops everything through the first slash and leaves "Suite"; a name
    // without a slash stays whole.
    if (const auto slash = suiteName.find('/'); slash != std::string::npos) suiteName.erase(0, slash + 1);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      std::string name = suite.GetTestInfo(j)->name();
      // Runs only when the suite name was shortened, so "Name/Gl" becomes "Name". The std::min
      // turns npos into the string's length, because erase(npos) would throw where erase(size)
      // does nothing.
      if (suiteName != suite.name()) name.erase(std::min(name.find('/'), name.size()));
      names.insert(suiteName + "." + name);
    }
  }
  return names;
}

TEST(D3d9Capabilities, TableIsWhatTheDeviceReports) {
  const D3DCAPS9 built = BuiltCapabilities();
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  D3DCAPS9 fromFactory{}, fromDevice{};
  ASSERT_EQ(device.Factory()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &fromFactory), D3D_OK);
  ASSERT_EQ(device->GetDeviceCaps(&fromDevice), D3D_OK);
  // The structs are compared byte by byte, so one differing field anywhere fails. Factory and
  // device are asked separately because a program may read either.
  EXPECT_EQ(std::memcmp(&built, &fromFactory, sizeof(D3DCAPS9)), 0);
  EXPECT_EQ(std::memcmp(&built, &fromDevice, sizeof(D3DCAPS9)), 0);

  // Every entry is covered by a test of this program.
  const std::set<std::string> tests = RegisteredTests();
  // An entry names its covering test as text, so renaming or removing that test without updating
  // the table fails here.
  for (const Capability& entry : CapabilityTable()) {
    EXPECT_TRUE(tests.count(entry.test)) << entry.field << " " << entry.name << ": no test " << entry.test;
    // An entry describes one 4-byte field, which has to end inside D3DCAPS9.
    EXPECT_LE(entry.offset + 4, sizeof(D3DCAPS9)) << entry.field;
  }

  // Features that are not built are not reported: fog is vertex fog only.
  EXPECT_EQ(built.RasterCaps & (D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                                D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY),
            0u);
  EXPECT_NE(built.RasterCaps & D3DPRASTERCAPS_FOGVERTEX, 0u);
  EXPECT_EQ(built.ShadeCaps & D3DPSHADECAPS_FOGGOURAUD, 0u);
  EXPECT_EQ(built.LineCaps & D3DLINECAPS_FOG, 0u);
  EXPECT_EQ(built.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP, 0u);
  EXPECT_EQ(built.TextureFilterCaps & (D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC), 0u);
  EXPECT_EQ(built.MaxAnisotropy, 1u);
  EXPECT_LE(built.MaxVertexBlendMatrices, 1u);
  EXPECT_EQ(built.MaxVertexBlendMatrixIndex, 0u);
  EXPECT_EQ(built.MaxUserClipPlanes, 0u);
  EXPECT_EQ(built.PixelShaderVersion, D3DPS_VERSION(1, 1));
  EXPECT_EQ(built.CursorCaps, 0u);
}

TEST(D3d9Capabilities, OverrideReachesFactoryAndNewDevices) {
  D3DCAPS9 changed = BuiltCapabilities();
  // The override changes fields in both directions. The fog bits are ones the test above requires
  // to be absent from the built table, so the changed struct is sure to differ from it.
  changed.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  changed.RasterCaps |= D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG;
  changed.MaxTextureWidth = 256;
  changed.VertexShaderVersion = D3DVS_VERSION(1, 1);
  {
    // Declared before the device, so it is destroyed after it: the override covers the device's
    // whole life and ends with this block.
    ScopedCapabilities scope(changed);
    TestDevice device(DeviceBackend::Recording, 8, 8);
    ASSERT_TRUE(device.Ok());
    D3DCAPS9 fromFactory{}, fromDevice{};
    ASSERT_EQ(device.Factory()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &fromFactory), D3D_OK);
    ASSERT_EQ(device->GetDeviceCaps(&fromDevice), D3D_OK);
    EXPECT_EQ(std::memcmp(&changed, &fromFactory, sizeof(D3DCAPS9)), 0);
    EXPECT_EQ(std::memcmp(&changed, &fromDevice, sizeof(D3DCAPS9)), 0);
  }
  // A device made after the scope has to report the built table again, which shows that the
  // override does not leak into later tests.
  TestDevice after(DeviceBackend::Recording, 8, 8);
  ASSERT_TRUE(after.Ok());
  D3DCAPS9 restored{};
  ASSERT_EQ(after->GetDeviceCaps(&restored), D3D_OK);
  const D3DCAPS9 built = BuiltCapabilities();
  EXPECT_EQ(std::memcmp(&built, &restored, sizeof(D3DCAPS9)), 0);
}

}  // namespace
}  // namespace d3d9::testing
