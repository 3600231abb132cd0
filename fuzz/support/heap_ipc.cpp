// In-process stand-ins for the System V shared-memory and message-queue
// calls. Linked into every fuzz target ahead of the C library, they keep
// each key's area or queue on the heap of the process, so a fuzz run never
// reaches the machine's IPC (the notification channel's key is fixed and
// machine-wide). Single process semantics: every attach of a segment gets
// the same memory; a blocking receive without a sender would wait for
// ever, so it waits at most kBlockingWait and then fails as if the queue
// had been removed.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace {

// A queue's text bytes may not exceed this in total; a larger single message is refused with
// EINVAL, and one that would overflow the current total waits or fails.
constexpr size_t kQueueBytesMax = 16384;  // the kernel's default MSGMNB
constexpr auto kBlockingWait = std::chrono::seconds(2);

// A segment's memory is freed only once it is both marked removed and has no attaches left, so
// memory attached before IPC_RMID stays valid.
struct Segment {
  key_t key;
  size_t size;
  unsigned char* base;
  int attaches;
  bool removed;
};

struct Message {
  long type;
  std::string text;
};

// bytes is the sum of the text sizes of the queued messages, type words not counted, and is what
// the capacity check compares against.
struct Queue {
  key_t key;
  std::deque<Message> messages;
  size_t bytes;
};

// Guards every table below.
std::mutex ipc_mutex;
// Notified on every send, receive and queue removal, which wakes both blocked senders and
// receivers to check their queue again.
std::condition_variable queue_changed;
std::map<int, Segment> segments;
std::map<int, Queue> queues;
// Both tables draw from this one counter, so a segment id and a queue id never coincide.
int next_id = 1;

// IPC_PRIVATE never matches, so each private get makes a new entry; IPC_RMID sets a segment's key
// to IPC_PRIVATE, which hides it from later look-ups.
int find_by_key(const auto& table, key_t key) {
  if (key == IPC_PRIVATE) return -1;
  for (const auto& [id, item] : table)
    if (item.key == key && item.key != IPC_PRIVATE) return id;
  return -1;
}

// Erasing invalidates the iterator, so callers return right after this call.
void free_if_unused(std::map<int, Segment>::iterator it) {
  if (it->second.removed && it->second.attaches <= 0) {
    free(it->second.base);
    segments.erase(it);
  }
}

// The first message a receive of `type` takes, or end.
std::deque<Message>::iterator pick(Queue& q, long type) {
  if (type == 0) return q.messages.begin();
  if (type > 0) {
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it)
      if (it->type == type) return it;
    return q.messages.end();
  }
  // A negative type takes the lowest type not above its magnitude, the earliest of equals because
  // the comparison is strict: types 3, 1, 2, 1 with type -2 pick the first 1.
  auto best = q.messages.end();
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it)
    if (it->type <= -type && (best == q.messages.end() || it->type < best->type)) best = it;
  return best;
}

}  // namespace

extern "C" {

int shmget(key_t key, size_t size, int flags) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  int id = find_by_key(segments, key);
  if (id >= 0) {
    if ((flags & IPC_CREAT) && (flags & IPC_EXCL)) return errno = EEXIST, -1;
    // An existing segment can be got with any size up to its own; a larger request fails.
    if (size > segments[id].size) return errno = EINVAL, -1;
    return id;
  }
  if (key != IPC_PRIVATE && !(flags & IPC_CREAT)) return errno = ENOENT, -1;
  // A new segment needs a size from 1 byte to 64 MiB, and calloc gives it zeroed.
  if (size == 0 || size > (64u << 20)) return errno = EINVAL, -1;
  auto* base = static_cast<unsigned char*>(calloc(1, size));
  if (base == nullptr) return errno = ENOMEM, -1;
  id = next_id++;
  segments[id] = Segment{key, size, base, 0, false};
  return id;
}

void* shmat(int id, const void*, int) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  auto it = segments.find(id);
  if (it == segments.end() || it->second.removed) return errno = EINVAL, reinterpret_cast<void*>(-1);
  ++it->second.attaches;
  return it->second.base;
}

int shmdt(const void* addr) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  for (auto it = segments.begin(); it != segments.end(); ++it) {
    // Found by base address, so the last detach of a removed segment frees it.
    if (it->second.base == addr && it->second.attaches > 0) {
      --it->second.attaches;
      free_if_unused(it);
      return 0;
    }
  }
  return errno = EINVAL, -1;
}

int shmctl(int id, int cmd, struct shmid_ds* ds) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  auto it = segments.find(id);
  if (it == segments.end()) return errno = EINVAL, -1;
  if (cmd == IPC_STAT) {
    if (ds == nullptr) return errno = EFAULT, -1;
    memset(ds, 0, sizeof *ds);
    ds->shm_segsz = it->second.size;
    ds->shm_nattch = static_cast<shmatt_t>(it->second.attaches);
    ds->shm_perm.__key = it->second.key;
    return 0;
  }
  if (cmd == IPC_RMID) {
    it->second.removed = true;
    // Clearing the key lets a later shmget with the same key create a fresh segment while existing
    // attaches keep the old memory.
    it->second.key = IPC_PRIVATE;
    free_if_unused(it);
    return 0;
  }
  return errno = EINVAL, -1;
}

int msgget(key_t key, int flags) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  int id = find_by_key(queues, key);
  if (id >= 0) {
    if ((flags & IPC_CREAT) && (flags & IPC_EXCL)) return errno = EEXIST, -1;
    return id;
  }
  if (key != IPC_PRIVATE && !(flags & IPC_CREAT)) return errno = ENOENT, -1;
  id = next_id++;
  queues[id] = Queue{key, {}, 0};
  return id;
}

int msgsnd(int id, const void* msg, size_t size, int flags) {
  std::unique_lock<std::mutex> lock(ipc_mutex);
  if (msg == nullptr) return errno = EFAULT, -1;
  long type;
  // The buffer's first long is the message type and must be positive; the text follows it.
  memcpy(&type, msg, sizeof type);
  if (type <= 0 || size > kQueueBytesMax) return errno = EINVAL, -1;
  auto deadline = std::chrono::steady_clock::now() + kBlockingWait;
  for (;;) {
    auto it = queues.find(id);
    if (it == queues.end()) return errno = EIDRM, -1;
    if (it->second.bytes + size <= kQueueBytesMax) {
      const char* text = static_cast<const char*>(msg) + sizeof(long);
      it->second.messages.push_back({type, std::string(text, size)});
      it->second.bytes += size;
      queue_changed.notify_all();
      return 0;
    }
    if (flags & IPC_NOWAIT) return errno = EAGAIN, -1;
    // A send that finds no room within kBlockingWait fails with EIDRM, just as a receive that
    // times out.
    if (queue_changed.wait_until(lock, deadline) == std::cv_status::timeout) return errno = EIDRM, -1;
  }
}

ssize_t msgrcv(int id, void* msg, size_t size, long type, int flags) {
  std::unique_lock<std::mutex> lock(ipc_mutex);
  if (msg == nullptr) return errno = EFAULT, -1;
  auto deadline = std::chrono::steady_clock::now() + kBlockingWait;
  for (;;) {
    auto it = queues.find(id);
    if (it == queues.end()) return errno = EIDRM, -1;
    Queue& q = it->second;
    auto m = pick(q, type);
    if (m != q.messages.end()) {
      // A message longer than the buffer stays queued and fails with E2BIG unless MSG_NOERROR is
      // set, in which case it is cut to size.
      if (m->text.size() > size && !(flags & MSG_NOERROR)) return errno = E2BIG, -1;
      size_t n = m->text.size() < size ? m->text.size() : size;
      memcpy(msg, &m->type, sizeof(long));
      memcpy(static_cast<char*>(msg) + sizeof(long), m->text.data(), n);
      // The full text size is released even when the copy was cut, and the waiting senders are
      // woken.
      q.bytes -= m->text.size();
      q.messages.erase(m);
      queue_changed.notify_all();
      return static_cast<ssize_t>(n);
    }
    if (flags & IPC_NOWAIT) return errno = ENOMSG, -1;
    if (queue_changed.wait_until(lock, deadline) == std::cv_status::timeout) return errno = EIDRM, -1;
  }
}

int msgctl(int id, int cmd, struct msqid_ds* ds) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  auto it = queues.find(id);
  if (it == queues.end()) return errno = EINVAL, -1;
  if (cmd == IPC_STAT) {
    if (ds == nullptr) return errno = EFAULT, -1;
    memset(ds, 0, sizeof *ds);
    ds->msg_qnum = it->second.messages.size();
    ds->__msg_cbytes = it->second.bytes;
    ds->msg_perm.__key = it->second.key;
    return 0;
  }
  if (cmd == IPC_RMID) {
    // Waiters woken here find the id gone and return EIDRM.
    queues.erase(it);
    queue_changed.notify_all();
    return 0;
  }
  return errno = EINVAL, -1;
}

}  // extern "C"
