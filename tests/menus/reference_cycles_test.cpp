// References in level data that lead back to their holder: each record is read through its
// real Load, then the calls the holder forwards through the reference run twice. Each ends,
// the reference that closes the cycle is cut, and the cut is logged once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/camera_sector.h"
#include "camera/camera_tracks.h"
#include "camera/cinematic/camera_blocs.h"
#include "camera/cinematic/control_blocs.h"
#include "camera/cinematic/media_blocs.h"
#include "core/runtime/clock.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "tests/support/byte_stream.h"
#include "tests/support/camera_records.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/list_2d.h"
#include "ui2d/scene_2d.h"

namespace {

using kwn::KwnBytes;

// Passed to Draw and Update in the rows that need a clock. Only the first step is set here, one
// thirtieth of a second.
class FrameClock : public CKClock {
 public:
  FrameClock() {
    m_u32Mode = kClockRunning;
    m_afStep[0] = 1.0f / 30.0f;
  }
};

// Reads one record into an object as the level loader would: Load, then AfterLoad. The ASSERT
// macros return from this helper only, so after a failed load the calling row still goes on to its
// own calls and checks.
void LoadInto(CKObject* object, const kwn::Bytes& bytes, playcore_test::ListRefs& refs) {
  playcore_test::ByteStream stream;
  // refs resolves the references in the bytes, so each object a record names must have been given
  // its name before the record is built, even if that object is loaded later.
  ASSERT_TRUE(stream.Open(bytes, &refs));
  ASSERT_EQ(object->Load(&stream.m_Stream, 0), 1);
  // The record must be used up exactly. A builder that writes one field too many is caught here
  // instead of passing as a cycle that was never set up.
  ASSERT_EQ(stream.m_Stream.GetRemaining(), 0);
  ASSERT_EQ(object->AfterLoad(0), 1);
}

// The bloc record: no lists, actor, linked object, speech or scene.
KwnBytes Bloc() {
  KwnBytes out;
  out.U16(0xFFFF).U16(0xFFFF).U16(0).NullRef().NullRef().U32(0).NullRef().F32(0.0f).NullRef();
  return out;
}

// Members come first and the first node after them. Leaving out the second argument writes a null
// first node, so a row can close its cycle through the members alone.
kwn::Bytes GroupRecord(const std::vector<KwnObjectRef>& members, KwnObjectRef first = kKwnNullRef) {
  return Bloc().RefList(members).Ref(first).NullRef().Take();
}

// The two references under test have a null one between them. Rows pass null for the one they
// don't use, so that a single path leads back.
kwn::Bytes FlashRecord(KwnObjectRef next, KwnObjectRef close) {
  return Bloc().U8(0).NullRef().NullRef().NullRef().Ref(next).NullRef().Ref(close).Take();
}

// An axis track of axis kind 1 (an object whose first field is a point).
kwn::Bytes AxisTrackRecord(KwnObjectRef axis) {
  KwnBytes out;
  out.U32(0x41000).U8(1).U8(2).U8(3).F32(80.0f).F32(60.0f);
  // Six values rising by a half: 0.0, 0.5, 1.0, 1.5, 2.0, 2.5.
  for (int i = 0; i < 6; ++i) out.F32(0.5f * static_cast<float>(i));
  out.NullRef().U8(4).NullRef().U8(1).U32(12).F32(2.0f).F32(0.25f).U8(1);
  // The axis reference comes before the kind that says how to read the object it names.
  out.F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f).Ref(axis).U32(CKCameraAxisTrack::kAxisPoint);
  return out.F32(5.0f).F32(6.0f).F32(7.0f).Take();
}

// A shown container (buttons and others scenes) and a scene of children.
kwn::Bytes ContainerRecord(KwnObjectRef buttons, KwnObjectRef others) {
  KwnBytes out;
  out.U8(0).U8(0x2).U8(0).U8(0).NullRef().NullRef().NullRef().F32(0.5f).F32(0.5f).F32(0.0f);
  // The order matters: buttons scene first, others scene second. Swapping them would still load,
  // but would close the cycle through the wrong field.
  return out.ShortString("").Ref(buttons).Ref(others).U8(0).Take();
}

kwn::Bytes SceneRecord(KwnObjectRef only) {
  // A list of one child: the same object is written as both ends, followed by a count of 1. Once
  // that child is cut, both ends and the count have to change together.
  return KwnBytes().NullRef().NullRef().U32(0).Ref(only).Ref(only).U32(1).U8(1).Take();
}

// Same layout as the record in the scrolling menu's own test, but with neutral looks and no parts.
kwn::Bytes ScrollingMenuRecord(const std::vector<KwnObjectRef>& children) {
  KwnBytes out;
  out.U8(0).F32(0.2f).U8(255).U8(255).U8(2).U8(0).NullRef().NullRef();  // the widget base
  out.NullRef().NullRef().NullRef().NullRef();                          // arrow parts
  out.U32(0).F32(0.25f).F32(0.3f).F32(-0.3f).F32(6.0f);
  for (std::uint32_t look = 0; look < 5; ++look) {
    for (int k = 0; k < 4; ++k) out.F32(0.5f);
    out.U8(1).U8(2).U32(0xFF000000u).U32(0);
    out.ShortString("").ShortString("");
    out.NullRef();
  }
  out.NullRef().F32(0.0f).RefList(children);
  // The last value is the window size. At 4 it is larger than the two children the rows give, so
  // the menu itself lies inside the window along with the button.
  return out.F32(5.0f).F32(1.5f).F32(0.12f).U32(4).Take();
}

struct CycleRow {
  const char* name;
  const char* field;  // the reference the log names
  // Builds its own objects and reference table, so no row sees what another has cut.
  std::function<void()> run;
};

std::vector<CycleRow> Rows() {
  return {
      {"group blocs that are each other's members", "member",
       [] {
         playcore_test::ListRefs refs;
         CKGroupBlocCinematicBloc one, two;
         // Both names are taken before either record is built, because each record refers to the
         // other object.
         const KwnObjectRef a = refs.Name(&one), b = refs.Name(&two);
         LoadInto(&one, GroupRecord({b}), refs);
         LoadInto(&two, GroupRecord({a}), refs);
         // On the first pass one reaches two, and two's member leads back to one, so that member
         // is cut. The second pass must find nothing left to cut or log.
         for (int i = 0; i < 2; ++i) {
           one.Reset(0);
           two.Reset(0);
         }
         EXPECT_EQ(one.m_Members[0], &two);
         EXPECT_EQ(two.m_Members[0], nullptr) << "the member that closes the cycle goes";
       }},
      {"a group bloc whose first node is itself", "first node",
       [] {
         playcore_test::ListRefs refs;
         CKGroupBlocCinematicBloc group;
         const KwnObjectRef self = refs.Name(&group);
         LoadInto(&group, GroupRecord({}, self), refs);
         // Prepare is used here in place of Reset, so this row covers a different forwarded call.
         for (int i = 0; i < 2; ++i) group.Prepare();
         EXPECT_EQ(group.m_pFirst, nullptr);
       }},
      {"camera sectors linked to each other", "linked object",
       [] {
         playcore_test::ListRefs refs;
         CKCameraSector one, two;
         const KwnObjectRef a = refs.Name(&one), b = refs.Name(&two);
         kwn::CameraSectorSpec spec;
         spec.m_LinkedObject = b;
         LoadInto(&one, kwn::CameraSectorRecord(spec), refs);
         // The spec is reused with only the link changed, after the first record has already been
         // built from it.
         spec.m_LinkedObject = a;
         LoadInto(&two, kwn::CameraSectorRecord(spec), refs);
         for (int i = 0; i < 2; ++i) {
           one.Reset(0);
           two.Reset(0);
         }
         EXPECT_EQ(one.m_pLinked, &two);
         EXPECT_EQ(two.m_pLinked, nullptr);
         // The release also runs while stderr is captured, so a second cut logged here would fail
         // the count.
         one.ReleaseData();
         two.ReleaseData();
       }},
      {"a camera sector linked to itself, released without a reset", "linked object",
       [] {
         playcore_test::ListRefs refs;
         CKCameraSector sector;
         kwn::CameraSectorSpec spec;
         spec.m_LinkedObject = refs.Name(&sector);
         LoadInto(&sector, kwn::CameraSectorRecord(spec), refs);
         // With no Reset before it, ReleaseData is the first call after loading to meet the link.
         // The second call runs with the link already null.
         sector.ReleaseData();
         sector.ReleaseData();
         EXPECT_EQ(sector.m_pLinked, nullptr);
       }},
      {"a camera bloc that is its own target", "target",
       [] {
         playcore_test::ListRefs refs;
         CKManageCameraCinematicBloc bloc;
         const KwnObjectRef self = refs.Name(&bloc);
         LoadInto(&bloc, Bloc().NullRef().F32(1.0f).U8(1).Ref(self).F32(0.0f).Take(), refs);
         for (int i = 0; i < 2; ++i) bloc.Reset(0);
         EXPECT_EQ(bloc.m_pTarget, nullptr);
       }},
      {"a flash-screen bloc that is its own next element", "next element",
       [] {
         playcore_test::ListRefs refs;
         CKFlashUICinematicBloc bloc;
         const KwnObjectRef self = refs.Name(&bloc);
         LoadInto(&bloc, FlashRecord(self, kKwnNullRef), refs);
         for (int i = 0; i < 2; ++i) bloc.Reset(0);
         EXPECT_EQ(bloc.m_pNext, nullptr);
       }},
      {"a flash-screen bloc whose close element is a group holding it", "member",
       [] {
         playcore_test::ListRefs refs;
         CKFlashUICinematicBloc bloc;
         CKGroupBlocCinematicBloc group;
         const KwnObjectRef a = refs.Name(&bloc), g = refs.Name(&group);
         LoadInto(&bloc, FlashRecord(kKwnNullRef, g), refs);
         LoadInto(&group, GroupRecord({a}), refs);
         // The path goes from the bloc to its close element, the group, and from the group's
         // member back to the bloc. The last step closes the cycle, so the group loses its member
         // and the bloc keeps its close element.
         for (int i = 0; i < 2; ++i) bloc.Reset(0);
         EXPECT_EQ(bloc.m_pClose, &group);
         EXPECT_EQ(group.m_Members[0], nullptr);
       }},
      {"axis tracks that are each other's axis", "axis object",
       [] {
         playcore_test::ListRefs refs;
         CKCameraAxisTrack one, two;
         const KwnObjectRef a = refs.Name(&one), b = refs.Name(&two);
         LoadInto(&one, AxisTrackRecord(b), refs);
         LoadInto(&two, AxisTrackRecord(a), refs);
         for (int i = 0; i < 2; ++i) {
           one.Reset(0);
           two.Reset(0);
         }
         EXPECT_EQ(one.m_pAxis, &two);
         EXPECT_EQ(two.m_pAxis, nullptr);
       }},
      {"a container reset through a scene that holds it", "child",
       [] {
         playcore_test::ListRefs refs;
         CContainer2d container;
         CScene2d scene;
         const KwnObjectRef c = refs.Name(&container), s = refs.Name(&scene);
         LoadInto(&container, ContainerRecord(kKwnNullRef, s), refs);
         LoadInto(&scene, SceneRecord(c), refs);
         for (int i = 0; i < 2; ++i) {
           // The starting object decides which reference goes. From the container, the scene's
           // child leads back and is removed; the scene's own Reset then runs on an empty list.
           container.Reset(0);
           scene.Reset(0);
         }
         EXPECT_EQ(container.m_pOthers, &scene);
         EXPECT_EQ(scene.GetCount(), 0u);
         EXPECT_EQ(scene.GetFirst(), nullptr);
         EXPECT_EQ(scene.GetLast(), nullptr);
       }},
      {"a scene reset through a container it holds", "buttons scene",
       [] {
         playcore_test::ListRefs refs;
         CContainer2d container;
         CScene2d scene;
         const KwnObjectRef c = refs.Name(&container), s = refs.Name(&scene);
         LoadInto(&container, ContainerRecord(s, kKwnNullRef), refs);
         LoadInto(&scene, SceneRecord(c), refs);
         for (int i = 0; i < 2; ++i) {
           // Here the scene starts, so the container's buttons reference closes the cycle and the
           // scene keeps its child.
           scene.Reset(0);
           container.Reset(0);
         }
         EXPECT_EQ(scene.GetFirst(), &container);
         EXPECT_EQ(container.m_pButtons, nullptr);
       }},
      {"a container drawn through a scene that holds it", "others scene",
       [] {
         playcore_test::ListRefs refs;
         CContainer2d container;
         CScene2d scene;
         const KwnObjectRef c = refs.Name(&container), s = refs.Name(&scene);
         LoadInto(&container, ContainerRecord(kKwnNullRef, s), refs);
         LoadInto(&scene, SceneRecord(c), refs);
         FrameClock clock;
         for (int i = 0; i < 2; ++i) EXPECT_TRUE(container.Draw(&clock));
         // The records match those of the row that resets the container first, yet there the scene
         // lost its child and here the container loses its scene. The cut therefore depends on the
         // call made, not on loading.
         EXPECT_EQ(container.m_pOthers, nullptr);
       }},
      {"a scrolling menu updated with itself among its children", "child",
       [] {
         playcore_test::ListRefs refs;
         CKInterfaceScrollingMenu menu;
         CKInterfaceButton button;
         const KwnObjectRef self = refs.Name(&menu), b = refs.Name(&button);
         // The menu is its own first child here and its last in the reset row, so removal is tried
         // at both ends of the list. Here the button has to move from index 1 to index 0.
         LoadInto(&menu, ScrollingMenuRecord({self, b}), refs);
         FrameClock clock;
         for (int i = 0; i < 2; ++i) menu.Update(&clock);
         // The entry is removed, not left null as in a group's member list, so the count drops
         // from 2 to 1. ASSERT stops the row before it reads a child that may not exist.
         ASSERT_EQ(menu.GetChildCount(), 1u);
         EXPECT_EQ(menu.GetChild(0), &button);
       }},
      {"a scrolling menu reset with itself among its children", "child",
       [] {
         playcore_test::ListRefs refs;
         CKInterfaceScrollingMenu menu;
         CKInterfaceButton button;
         const KwnObjectRef self = refs.Name(&menu), b = refs.Name(&button);
         LoadInto(&menu, ScrollingMenuRecord({b, self}), refs);
         for (int i = 0; i < 2; ++i) {
           menu.ResetState(false);
           menu.ClearStateFlags();
         }
         ASSERT_EQ(menu.GetChildCount(), 1u);
         EXPECT_EQ(menu.GetChild(0), &button);
       }},
  };
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each match and ends when find returns npos.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The 2D toolkit is open: containers draw.
class ReferenceCycles : public ui2dtest::Ui2dTest {};

TEST_F(ReferenceCycles, EachEndsCutAndLoggedOnce) {
  // Opened once, before the first row, and shared by them all.
  Open(64, 48);
  for (const CycleRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    ::testing::internal::CaptureStderr();
    // A failed ASSERT inside a row only returns from it, so the capture below is still ended
    // before the next row starts one; gtest allows one stderr capture at a time.
    row.run();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Zero would mean the cycle was never cut, and two that the second pass met it again or that a
    // further reference was cut.
    EXPECT_EQ(Count(log, "(a cycle in the level data)"), 1) << log;
    // For the first row the text looked for is "its member leads back to", which ties the cut to
    // the expected field.
    EXPECT_NE(log.find(std::string("its ") + row.field + " leads back to"), std::string::npos) << log;
  }
}

}  // namespace
