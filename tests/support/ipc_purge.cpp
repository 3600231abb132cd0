/*
 * Walks the kernel's index of each SysV object kind in turn: the *_INFO call returns the highest
 * used index, each *_STAT call turns an index into an identifier or fails for an empty slot, and
 * IPC_RMID removes that object. Removals are counted across shared memory, message queues and
 * semaphore sets.
 */
#include "ipc_purge.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace testsupport {

int ipc_purge() {
  int removed = 0;
  struct shm_info shinfo{};
  int max = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&shinfo));
  for (int i = 0; i <= max; ++i) {
    struct shmid_ds ds{};
    int id = shmctl(i, SHM_STAT, &ds);
    if (id >= 0 && shmctl(id, IPC_RMID, nullptr) == 0) ++removed;
  }
  struct msginfo minfo{};
  max = msgctl(0, MSG_INFO, reinterpret_cast<struct msqid_ds*>(&minfo));
  for (int i = 0; i <= max; ++i) {
    struct msqid_ds ds{};
    int id = msgctl(i, MSG_STAT, &ds);
    if (id >= 0 && msgctl(id, IPC_RMID, nullptr) == 0) ++removed;
  }
  struct seminfo sinfo{};
  max = semctl(0, 0, SEM_INFO, &sinfo);
  for (int i = 0; i <= max; ++i) {
    struct semid_ds ds{};
    int id = semctl(i, 0, SEM_STAT, &ds);
    if (id >= 0 && semctl(id, 0, IPC_RMID) == 0) ++removed;
  }
  return removed;
}

}  // namespace testsupport
