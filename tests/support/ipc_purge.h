// Removes every SysV shared-memory area, message queue and semaphore set of
// the current IPC namespace. Only for test binaries run under
// scripts/ipc-isolated, where the namespace is the test's own.
#pragma once

namespace testsupport {
// Returns the number of objects removed.
int ipc_purge();
}  // namespace testsupport
