// A container's own operations on its two scenes (removing by index, moving,
// hiding and showing), as a table over one fixture: buttons b0-b2 and others
// o0-o3, o3 marked (hiding and showing pass it by).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/list_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace ui2dtest {
namespace {

// Runs a container's operations from a table and compares the state left behind as short strings.
// ContainerSet owns two scenes, their objects and the container that points at the scenes; its
// constructor fills the lists and its destructor empties them. Each case gets a new set,
// optionally hides every child, runs one operation, then checks the answer, both list orders and
// the shown flags. A case therefore never depends on the one before it, and an operation that
// disturbs the wrong scene is caught as well.
struct ContainerSet {
  explicit ContainerSet(bool withOthers) {
    container.m_pButtons = &buttons;
    // The others scene is filled below even when the container does not get it, so those cases can
    // check that the detached list stays as it was.
    container.m_pOthers = withOthers ? &others : nullptr;
    for (CBillboardButton2d& button : b) {
      button.m_u8Kind = kObject2dButton;
      button.Show();
      buttons.AddChild(&button);
    }
    for (CBillboard2d& other : o) {
      other.m_u8Kind = kObject2dBillboard;
      other.Show();
      others.AddChild(&other);
    }
    // Set with |= so that the state bits already there are kept.
    o[3].m_u8State |= kObject2dMark;
  }
  ~ContainerSet() {
    // The objects go before the scenes that list them.
    while (buttons.GetCount() > 0) buttons.RemoveChild(buttons.GetFirst());
    while (others.GetCount() > 0) others.RemoveChild(others.GetFirst());
  }

  // Names in list order, and each one's shown flag ("b1 b0 b2", "101").
  std::string Order(const CScene2d& scene) const {
    std::string out;
    CKObject2d* child = scene.GetFirst();
    // Bounded by the count as well as by null: if an operation left the links in a ring, the walk
    // would still end and the test would fail on the text.
    for (std::uint32_t i = 0; child != nullptr && i < scene.GetCount(); ++i, child = child->m_pNext)
      out += (i > 0 ? " " : "") + Name(child);
    return out;
  }
  // Goes by array position, not list position. A removed or moved object keeps its digit, which is
  // why removing b1 still expects "111 1111".
  std::string Shown() const {
    std::string out;
    for (const CBillboardButton2d& button : b) out += button.IsShown() ? '1' : '0';
    out += ' ';
    for (const CBillboard2d& other : o) out += other.IsShown() ? '1' : '0';
    return out;
  }
  // Identifies an object by its address. A null result becomes "none", and an object from outside
  // this set would show as "?".
  std::string Name(const CKObject2d* object) const {
    for (int i = 0; i < 3; ++i)
      if (object == &b[i]) return "b" + std::to_string(i);
    for (int i = 0; i < 4; ++i)
      if (object == &o[i]) return "o" + std::to_string(i);
    return object == nullptr ? "none" : "?";
  }

  // Members are destroyed in reverse order, so the arrays b and o would go while these scenes
  // still listed them; the destructor body empties both lists before that happens.
  CScene2d buttons, others;
  CContainer2d container;
  CBillboardButton2d b[3];
  CBillboard2d o[4];
};

// One row of the table. Rows are filled by position, so a row that sets m_bOthers must also spell
// out m_bHiddenFirst: "false, false" means shown at the start and no others scene.
struct ContainerCase {
  const char* m_pName;
  // The operation; its answer as a name ("none" for null) or "true"/"false".
  std::function<std::string(ContainerSet&)> m_fnRun;
  const char* m_pAnswer;
  // The expected list orders after the operation. Both are checked in every case, including the
  // list that the operation should not touch.
  const char* m_pButtons;
  const char* m_pOthers;
  const char* m_pShown;  // buttons b0-b2, others o0-o3
  bool m_bHiddenFirst = false;  // every child hidden before the operation
  bool m_bOthers = true;        // the container has its others scene
};

// Turns a bool into text, so removals, which return an object, and the other operations can share
// one answer column.
std::string Answer(bool value) { return value ? "true" : "false"; }

// Adds nothing of its own; the base fixture's SetUp and TearDown still run around the test.
class ContainerTest : public Ui2dTest {};

TEST_F(ContainerTest, OwnOperationsTable) {
  const char* const kButtons = "b0 b1 b2";
  const char* const kOthers = "o0 o1 o2 o3";
  const char* const kAllShown = "111 1111";
  // Forward means one place towards the head of the list: b1 forward gives "b1 b0 b2", and
  // backward gives "b0 b2 b1". A step off the end answers false and changes nothing. An object
  // from the other scene is refused in the same way, as with o1 passed as a button.
  const ContainerCase cases[] = {
      {"remove button 1", [](ContainerSet& s) { return s.Name(s.container.RemoveButtonAt(1)); }, "b1", "b0 b2",
       kOthers, kAllShown},
      {"remove button past the end", [](ContainerSet& s) { return s.Name(s.container.RemoveButtonAt(3)); }, "none",
       kButtons, kOthers, kAllShown},
      {"remove other 0", [](ContainerSet& s) { return s.Name(s.container.RemoveOtherAt(0)); }, "o0", kButtons,
       "o1 o2 o3", kAllShown},
      {"remove other past the end", [](ContainerSet& s) { return s.Name(s.container.RemoveOtherAt(4)); }, "none",
       kButtons, kOthers, kAllShown},
      {"button forward", [](ContainerSet& s) { return Answer(s.container.MoveButtonForward(&s.b[1])); }, "true",
       "b1 b0 b2", kOthers, kAllShown},
      {"first button forward", [](ContainerSet& s) { return Answer(s.container.MoveButtonForward(&s.b[0])); },
       "false", kButtons, kOthers, kAllShown},
      {"button backward", [](ContainerSet& s) { return Answer(s.container.MoveButtonBackward(&s.b[1])); }, "true",
       "b0 b2 b1", kOthers, kAllShown},
      {"an other is no button", [](ContainerSet& s) { return Answer(s.container.MoveButtonBackward(&s.o[1])); },
       "false", kButtons, kOthers, kAllShown},
      {"other to the front", [](ContainerSet& s) { return Answer(s.container.MoveOtherToFront(&s.o[2])); }, "true",
       kButtons, "o2 o0 o1 o3", kAllShown},
      {"other to the back", [](ContainerSet& s) { return Answer(s.container.MoveOtherToBack(&s.o[1])); }, "true",
       kButtons, "o0 o2 o3 o1", kAllShown},
      // The walk runs while the child is at neither end: one at the other end stays.
      {"the last other to the front", [](ContainerSet& s) { return Answer(s.container.MoveOtherToFront(&s.o[3])); },
       "true", kButtons, kOthers, kAllShown},
      {"the first other to the back", [](ContainerSet& s) { return Answer(s.container.MoveOtherToBack(&s.o[0])); },
       "true", kButtons, kOthers, kAllShown},
      {"a button to the others' front",
       [](ContainerSet& s) { return Answer(s.container.MoveOtherToFront(&s.b[1])); }, "false", kButtons, kOthers,
       kAllShown},
      {"other forward", [](ContainerSet& s) { return Answer(s.container.MoveOtherForward(&s.o[1])); }, "true",
       kButtons, "o1 o0 o2 o3", kAllShown},
      {"the last other backward", [](ContainerSet& s) { return Answer(s.container.MoveOtherBackward(&s.o[3])); },
       "false", kButtons, kOthers, kAllShown},
      {"other backward", [](ContainerSet& s) { return Answer(s.container.MoveOtherBackward(&s.o[0])); }, "true",
       kButtons, "o1 o0 o2 o3", kAllShown},
      {"hide buttons", [](ContainerSet& s) { return Answer(s.container.HideButtons()); }, "true", kButtons, kOthers,
       "000 1111"},
      {"hide others (not the marked one)", [](ContainerSet& s) { return Answer(s.container.HideOthers()); }, "true",
       kButtons, kOthers, "111 0001"},
      {"hide all", [](ContainerSet& s) { return Answer(s.container.HideAllChildren()); }, "true", kButtons, kOthers,
       "000 0001"},
      {"show buttons", [](ContainerSet& s) { return Answer(s.container.ShowButtons()); }, "true", kButtons, kOthers,
       "111 0000", true},
      {"show others (not the marked one)", [](ContainerSet& s) { return Answer(s.container.ShowOthers()); }, "true",
       kButtons, kOthers, "000 1110", true},
      {"show all", [](ContainerSet& s) { return Answer(s.container.ShowAllChildren()); }, "true", kButtons, kOthers,
       "111 1110", true},
      // Without an others scene: those operations answer false, the buttons' still act.
      {"hide all without others", [](ContainerSet& s) { return Answer(s.container.HideAllChildren()); }, "false",
       kButtons, kOthers, "000 1111", false, false},
      {"show others without others", [](ContainerSet& s) { return Answer(s.container.ShowOthers()); }, "false",
       kButtons, kOthers, "000 0000", true, false},
      {"other to the front without others",
       [](ContainerSet& s) { return Answer(s.container.MoveOtherToFront(&s.o[2])); }, "false", kButtons, kOthers,
       kAllShown, false, false},
      {"remove other without others", [](ContainerSet& s) { return s.Name(s.container.RemoveOtherAt(0)); }, "none",
       kButtons, kOthers, kAllShown, false, false},
  };
  for (const ContainerCase& c : cases) {
    // Adds the case name to any failure below, since all cases share the same check lines.
    SCOPED_TRACE(c.m_pName);
    ContainerSet set(c.m_bOthers);
    if (c.m_bHiddenFirst) {
      // Calls Hide on each child directly, so the marked o3 is hidden too. The container's own
      // calls pass it by, which is why "show all" ends with "111 1110" and "hide all" with "000
      // 0001".
      for (CBillboardButton2d& button : set.b) button.Hide();
      for (CBillboard2d& other : set.o) other.Hide();
    }
    // The operation runs inside this check, so it has to stay ahead of the three that read the
    // resulting state. EXPECT rather than ASSERT lets the rest of the case and the table go on
    // after a mismatch.
    EXPECT_EQ(c.m_fnRun(set), c.m_pAnswer);
    EXPECT_EQ(set.Order(set.buttons), c.m_pButtons);
    EXPECT_EQ(set.Order(set.others), c.m_pOthers);
    EXPECT_EQ(set.Shown(), c.m_pShown);
  }
}

}  // namespace
}  // namespace ui2dtest
