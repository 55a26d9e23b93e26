/*
 * Checks that a window or an explicit claim can be seen by its class name and title from other
 * processes, and that it ends with its holder. One process cannot show this alone, so the tests
 * fork: FindWindowInChild turns a child's lookup into an exit code, and the racing test steers
 * four children through pipes. The path tests change XDG_RUNTIME_DIR, which belongs to the whole
 * process, and then restore its former value or its absence.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "os_test_support.h"
#include "platform/os/detail/instance_lock.h"
#include "platform/os/window.h"

namespace {

// FindWindow as seen from another process: the child's answer is its exit code.
int FindWindowInChild(const char* className, const char* title) {
  const pid_t child = fork();
  // The child leaves through _exit, so it neither returns into the test run it was forked from nor
  // runs that run's exit handlers.
  if (child == 0) _exit(os::FindWindow(className, title) ? 1 : 0);
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, gives -1, which no caller can mistake for
  // the answers 0 and 1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SingleInstance, AWindowIsFoundWhileItExists) {
  os_test::ScopedClass cls("Velmora Demo");
  const char* title = "Velmora Demo";
  EXPECT_FALSE(os::FindWindow(cls.Name(), title));
  os::WindowHandle window = os::CreateWindow(cls.Name(), title, os::WS_POPUP, 0, 0, 64, 32);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(os::FindWindow(cls.Name(), title)) << "another window of this process counts";
  EXPECT_TRUE(os::FindWindow(cls.Name(), title)) << "a lookup does not take the lock away";
  EXPECT_EQ(FindWindowInChild(cls.Name(), title), 1) << "another process finds it";
  EXPECT_FALSE(os::FindWindow(cls.Name(), "Another title"));
  EXPECT_FALSE(os::FindWindow("Another class", title));
  ASSERT_TRUE(os::DestroyWindow(window));
  EXPECT_FALSE(os::FindWindow(cls.Name(), title));
  EXPECT_EQ(FindWindowInChild(cls.Name(), title), 0);
}

TEST(SingleInstance, LockNamesStayInTheirFolderAndApart) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the text getenv points to may change with the next setenv; afterwards
  // the pointer only tells whether the variable was set.
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  const std::string path = os::detail::InstanceLockPath("../../etc/passwd", "a/b\\c\n*");
  // With start position 0, rfind can match only at the very beginning, so a result of 0 means
  // "starts with".
  EXPECT_EQ(path.rfind("/run/user/77/playcore-", 0), 0u) << path;
  // The folder is cut off first, since its slashes are not in the allowed set; a slash left in the
  // rest would come from the class or title.
  const std::string name = path.substr(std::string("/run/user/77/").size());
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."), std::string::npos)
      << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_NE(os::detail::InstanceLockPath("a b", "t"), os::detail::InstanceLockPath("a_b", "t"))
      << "sanitising alone must not merge names";
  // Both pairs join to "abc", so the boundary between class and title has to count in the path.
  EXPECT_NE(os::detail::InstanceLockPath("ab", "c"), os::detail::InstanceLockPath("a", "bc"));
  EXPECT_LT(os::detail::InstanceLockPath(std::string(5000, 'x').c_str(), "t").size(), 200u)
      << "long names stay within a file-name length";
  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(os::detail::InstanceLockPath("c", "t").rfind("/tmp/playcore-", 0), 0u) << "a relative folder is not used";
  if (saved) {
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(SingleInstance, OfCopiesStartedTogetherExactlyOneClaims) {
  os_test::ScopedClass cls("Racing Demo");
  const char* title = "Racing Demo";
  constexpr int kCopies = 4;
  for (int round = 0; round < 5; ++round) {
    // Each copy waits for the start, claims, reports, and holds its claim until told to exit.
    int start[2], report[2], hold[2];
    // The start and hold pipes carry no bytes: their readers wake on end of file, which comes when
    // the last write end is closed. Only report carries data, one letter per copy.
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t children[kCopies];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        // The child closes the ends it inherited but does not use. If it kept its own write end of
        // start or hold, its read on that pipe would never see end of file.
        close(start[1]);
        close(report[0]);
        close(hold[1]);
        char byte = 0;
        (void)!read(start[0], &byte, 1);
        const os::InstanceClaim claim = os::ClaimSingleInstance(cls.Name(), title);
        byte = claim == os::InstanceClaim::Claimed ? 'C' : claim == os::InstanceClaim::Taken ? 'T' : 'U';
        (void)!write(report[1], &byte, 1);
        (void)!read(hold[0], &byte, 1);
        _exit(0);
      }
      ASSERT_GT(child, 0);
    }
    close(start[0]);
    // With the parent's write end closed, the loop below meets end of file if a child dies without
    // reporting, instead of waiting forever.
    close(report[1]);
    close(hold[0]);
    close(start[1]);  // every copy starts at once
    std::string answers;
    char byte = 0;
    while (answers.size() < kCopies && read(report[0], &byte, 1) == 1) answers += byte;
    close(report[0]);
    // Closed only after the answers are in, so the winner still holds its claim while the others
    // try. If it left earlier, a slow copy could claim as well and give a second C.
    close(hold[1]);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
    // The letters arrive in any order; sorting puts C before T, so one winner and three losers
    // always read "CTTT".
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, "CTTT") << "round " << round;
  }
  EXPECT_FALSE(os::FindWindow(cls.Name(), title)) << "the claims end with their processes";
  EXPECT_EQ(os::ClaimSingleInstance(cls.Name(), title), os::InstanceClaim::Claimed);
  EXPECT_EQ(os::ClaimSingleInstance(cls.Name(), title), os::InstanceClaim::Claimed) << "this process holds it";
  EXPECT_EQ(FindWindowInChild(cls.Name(), title), 1) << "another process sees it taken";
  os::WindowHandle window = os::CreateWindow(cls.Name(), title, os::WS_POPUP, 0, 0, 64, 32);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(os::DestroyWindow(window));
  EXPECT_EQ(FindWindowInChild(cls.Name(), title), 1) << "a window of the claimed name leaves the claim held";
}

TEST(SingleInstance, AClaimThatCannotBeMadeLetsTheProgramGoOn) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved ? saved : "";
  // No folder can be created under /proc, even by root, so the lock file cannot be made. The claim
  // must then say Unavailable and not Taken, which would look like a running copy.
  setenv("XDG_RUNTIME_DIR", "/proc/no-such-folder", 1);
  EXPECT_EQ(os::ClaimSingleInstance("Unlockable", "t"), os::InstanceClaim::Unavailable);
  if (saved) {
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
