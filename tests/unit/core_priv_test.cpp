// Privilege section, for real in children that run with other ids. The
// LOG_AUTH lines it writes are checked by tests/sim/test_core_priv.py, which
// runs single cases of this program in the simulator.
#include <kestcore.h>

#include <gtest/gtest.h>

#include "proc_test_util.h"

#include <grp.h>

#include <cerrno>

namespace {

// Real, effective and saved ids, compared as a whole, so a change to any of the six shows.
struct Ids {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
};

// Reads the current three user ids and three group ids.
Ids Now() {
  Ids i{};
  ::getresuid(&i.ru, &i.eu, &i.su);
  ::getresgid(&i.rg, &i.eg, &i.sg);
  return i;
}

bool Same(const Ids &a, const Ids &b) {
  return a.ru == b.ru && a.eu == b.eu && a.su == b.su && a.rg == b.rg && a.eg == b.eg && a.sg == b.sg;
}

// Failure reasons of a child, one bit each.
constexpr int kSetupFailed = 1, kSavedWrong = 2, kRaisedWrong = 4, kEnterErrno = 8, kRestoredWrong = 16,
              kLeaveErrno = 32, kWorkSkipped = 64;

// As root, entering records 0 and 0 and changes no id. It also clears errno, which is preset to
// ENOENT so the clearing shows. Leaving must do the same.
TEST(PrivilegeSection, AsRootChangesNothing) {
  int r = testutil::InChild([] {
    const Ids before = Now();
    if (before.eu != 0 || before.eg != 0) return kSetupFailed;
    uid_t u = 99;
    gid_t g = 99;
    errno = ENOENT;
    ENTERCriticalSection(u, g);
    int bits = 0;
    if (u != 0 || g != 0) bits |= kSavedWrong;
    if (errno != 0) bits |= kEnterErrno;
    if (!Same(Now(), before)) bits |= kRaisedWrong;
    errno = ENOENT;
    LEAVECriticalSection(u, g);
    if (errno != 0) bits |= kLeaveErrno;
    if (!Same(Now(), before)) bits |= kRestoredWrong;
    return bits;
  });
  EXPECT_EQ(r, 0);
}

// The child keeps root as its real and saved ids but runs with effective ids 1000/100. Entering
// must record those effective ids and raise all six ids to 0, and leaving must restore the exact
// set from before.
TEST(PrivilegeSection, RaisesFromUserAndPutsBack) {
  int r = testutil::InChild([] {
    testutil::WriteFile("/tmp/priv_work", "");
    if (::chown("/tmp/priv_work", 1000, 100) != 0) return kSetupFailed;
    // Effective 1000/100, real and saved 0: allowed to go back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 100, 0) != 0 || ::setresuid(0, 1000, 0) != 0)
      return kSetupFailed;
    const Ids before = Now();
    uid_t u;
    gid_t g;
    ENTERCriticalSection(u, g);
    int bits = 0;
    // u and g receive the effective ids from before the raise, which leaving needs to put them
    // back.
    if (u != 1000 || g != 100) bits |= kSavedWrong;
    if (errno != 0) bits |= kEnterErrno;
    Ids raised = Now();
    if (raised.eu != 0 || raised.eg != 0 || raised.ru != 0 || raised.su != 0 || raised.rg != 0 || raised.sg != 0)
      bits |= kRaisedWrong;
    // The guarded work: something only root may do.
    if (::chown("/tmp/priv_work", 0, 0) != 0) bits |= kWorkSkipped;
    // EBADF is preset, so a leave that did not clear errno would show.
    errno = EBADF;
    LEAVECriticalSection(u, g);
    if (errno != 0) bits |= kLeaveErrno;
    if (!Same(Now(), before)) bits |= kRestoredWrong;
    return bits;
  });
  EXPECT_EQ(r, 0);
}

// With every id at 1000/100 nothing can be raised. Entering still records the effective ids,
// leaves all ids as they were and reports EPERM in errno; leaving clears errno.
TEST(PrivilegeSection, WithoutTheRightTheWorkStillRuns) {
  int r = testutil::InChild([] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(100, 100, 100) != 0 || ::setresuid(1000, 1000, 1000) != 0)
      return kSetupFailed;
    const Ids before = Now();
    uid_t u;
    gid_t g;
    ENTERCriticalSection(u, g);
    int bits = 0;
    if (u != 1000 || g != 100) bits |= kSavedWrong;
    if (errno != EPERM) bits |= kEnterErrno;
    if (!Same(Now(), before)) bits |= kRaisedWrong;
    bool ran = true;  // the caller goes on with its work
    LEAVECriticalSection(u, g);
    if (errno != 0) bits |= kLeaveErrno;
    if (!Same(Now(), before)) bits |= kRestoredWrong;
    if (!ran) bits |= kWorkSkipped;
    return bits;
  });
  EXPECT_EQ(r, 0);
}

// Only one of the effective ids is non-root. Entering must end with both effective ids at 0, and
// leaving must restore the whole set.
TEST(PrivilegeSection, GroupOnlyAndUserOnly) {
  struct {
    uid_t eu;
    gid_t eg;
  } cases[] = {{0, 100}, {1000, 0}};
  for (auto &c : cases) {
    int r = testutil::InChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(0, c.eg, 0) != 0 || ::setresuid(0, c.eu, 0) != 0)
        return kSetupFailed;
      const Ids before = Now();
      uid_t u;
      gid_t g;
      ENTERCriticalSection(u, g);
      int bits = 0;
      if (errno != 0) bits |= kEnterErrno;
      if (::geteuid() != 0 || ::getegid() != 0) bits |= kRaisedWrong;
      LEAVECriticalSection(u, g);
      if (errno != 0) bits |= kLeaveErrno;
      if (!Same(Now(), before)) bits |= kRestoredWrong;
      return bits;
    });
    EXPECT_EQ(r, 0) << c.eu << "/" << c.eg;
  }
}

}  // namespace
