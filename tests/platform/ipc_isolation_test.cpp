// Runs under scripts/ipc-isolated: the areas made here live in a private
// IPC namespace.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ipc_purge.h"
#include <gtest/gtest.h>

namespace {

constexpr key_t kKey = 0x210100;

// Exit code of a child: 0 when it sees the area with key kKey.
int child_sees_area(bool new_namespace) {
  pid_t pid = fork();
  if (pid == 0) {
    if (new_namespace) {
      execl("/bin/sh", "sh", IPC_ISOLATED, "/bin/sh", "-c",
            "grep -q ' 2162944 ' /proc/sysvipc/shm", static_cast<char*>(nullptr));
      _exit(99);
    }
    _exit(shmget(kKey, 32, 0) >= 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(IpcIsolation, AreasAreSharedWithinANamespaceOnly) {
  testsupport::ipc_purge();
  int id = shmget(kKey, 32, IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  EXPECT_EQ(child_sees_area(false), 0);  // same namespace: seen
  EXPECT_EQ(child_sees_area(true), 1);   // another namespace: not seen
  EXPECT_GE(testsupport::ipc_purge(), 1);
  EXPECT_LT(shmget(kKey, 32, 0), 0);
}

TEST(IpcIsolation, EachCaseStartsWithNoAreas) {
  // The case above ran in another process and namespace.
  EXPECT_LT(shmget(kKey, 32, 0), 0);
}

}  // namespace
