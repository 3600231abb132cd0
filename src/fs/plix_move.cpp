// A rename of one path to another on the volume: the checks before the
// move, the move, and the replacement of an existing destination.
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "plix_dirent.h"

namespace plix {

namespace {

int refuse(RenamePlan* plan, RenameStep step, int result) {
  plan->step = step;
  return result;
}

}  // namespace

bool splitPath(const char* path, std::string* parent, std::string* leaf) {
  const char* end = strrchr(path, '/');
  if (end == nullptr) return false;
  parent->assign(path, static_cast<size_t>(end - path));
  leaf->assign(end + 1);
  return true;
}

int PLIX::planRename(const char* from, const char* to, RenamePlan* plan) {
  *plan = RenamePlan();
  // Only the letter case differs: the name stays as it is.
  if (strcasecmp(from, to) == 0) return 0;
  auto source = findEntry(from);
  if (!source) return refuse(plan, RenameStep::kSourceMissing, -ENOENT);
  std::string from_parent_path, from_leaf;
  if (!splitPath(from, &from_parent_path, &from_leaf)) return refuse(plan, RenameStep::kSourceWithoutSlash, -EINVAL);
  auto source_parent = findEntry(from_parent_path);
  if (!source_parent) return refuse(plan, RenameStep::kSourceParentMissing, -ENOENT);
  if (isPLIXFolderEntry(source)) return refuse(plan, RenameStep::kSourceReserved, -EPERM);
  // The destination and each of its ancestors: none may be the source.
  std::string walk = to;
  while (!walk.empty()) {
    auto e = findEntry(walk);
    if (!e && walk != to) return refuse(plan, RenameStep::kTargetFolderMissing, -ENOENT);
    if (e == source) return refuse(plan, RenameStep::kTargetInsideSource, -EINVAL);
    size_t cut = walk.find_last_of("/\\");
    walk = cut == std::string::npos ? std::string() : walk.substr(0, cut);
  }
  std::string to_parent_path, to_leaf;
  if (!splitPath(to, &to_parent_path, &to_leaf)) return refuse(plan, RenameStep::kTargetWithoutSlash, -EINVAL);
  auto target_parent = findEntry(to_parent_path);
  if (!target_parent) return refuse(plan, RenameStep::kTargetParentMissing, -ENOENT);
  auto target = findEntry(to);
  if ((target && isPLIXFolderEntry(target)) || isPLIXFolderEntry(target_parent) ||
      target_parent->plix_folder_ != nullptr)
    return refuse(plan, RenameStep::kTargetReserved, -EPERM);

  plan->source = source;
  plan->source_parent = source_parent;
  plan->target_parent = target_parent;
  if (!target) {
    plan->name = to_leaf;
    return 0;
  }
  // Replacing: a file by a file that nobody has open, a folder by a folder
  // when it is empty, the label never. The destination keeps its stored
  // name, letter case included.
  plan->target_not_a_file = !target->isArchive();
  if (target->is_label_) return refuse(plan, RenameStep::kTargetKept, -EEXIST);
  if (target->is_dir_) {
    if (!source->is_dir_) return refuse(plan, RenameStep::kTargetKept, -EISDIR);
    if (target->getChildCount() > 0) return refuse(plan, RenameStep::kTargetKept, -ENOTEMPTY);
  } else if (source->is_dir_) {
    return refuse(plan, RenameStep::kTargetKept, -ENOTDIR);
  } else {
    std::lock_guard<std::mutex> lock(target->files_mutex_);
    if (!target->files_.empty()) return refuse(plan, RenameStep::kTargetKept, -EBUSY);
  }
  plan->target = target;
  plan->name = target->name_;
  return 0;
}

int PLIX::applyRename(RenamePlan* plan) {
  if (!plan->source) return 0;
  int r = plan->source_parent->moveChild(plan->source, plan->target_parent, plan->name.c_str());
  if (r < 0 || !plan->target) return r;
  // The replaced entry goes only after the move succeeded, so a failed
  // move loses nothing.
  int d = plan->target_parent->delChild(plan->target);
  if (d < 0) return refuse(plan, RenameStep::kReplacedNotDeleted, d);
  return r;
}

}  // namespace plix
