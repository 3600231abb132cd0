// Minimal FUSE passthrough over one folder, with the card daemon's options
// (multi-threaded loop, all timeouts 0, no kernel cache, paths from the
// root): the FUSE cost alone, to compare the card daemon against.
//   fuse_passthrough SOURCE_DIR MOUNTPOINT [-f] [-s]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_root = -1;

// "/a/b" -> "a/b" relative to the source folder ("." for the root).
const char* rel(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

void* do_init(fuse_conn_info* /*conn*/, fuse_config* cfg) {
  cfg->use_ino = 0;
  cfg->direct_io = 0;
  cfg->kernel_cache = 0;
  cfg->entry_timeout = 0.0;
  cfg->negative_timeout = 0.0;
  cfg->attr_timeout = 0.0;
  return nullptr;
}

int do_getattr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  return fstatat(g_root, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    close(fd);
    return -e;
  }
  while (dirent* de = ::readdir(d)) fill(buf, de->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(d);
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  // The daemon under test ignores O_DIRECT of the caller; so does this one.
  int fd = openat(g_root, rel(path), fi->flags & ~(O_DIRECT | O_CREAT | O_EXCL));
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  int fd = openat(g_root, rel(path), (fi->flags & ~O_DIRECT) | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_read(const char* /*path*/, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int do_write(const char* /*path*/, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int do_release(const char* /*path*/, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int do_unlink(const char* path) { return unlinkat(g_root, rel(path), 0) == 0 ? 0 : -errno; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: fuse_passthrough SOURCE_DIR MOUNTPOINT [fuse options]\n");
    return 2;
  }
  g_root = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  if (g_root < 0) {
    perror(argv[1]);
    return 1;
  }
  fuse_operations ops{};
  ops.init = do_init;
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.open = do_open;
  ops.create = do_create;
  ops.read = do_read;
  ops.write = do_write;
  ops.release = do_release;
  ops.unlink = do_unlink;
  std::vector<char*> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
