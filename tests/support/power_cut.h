// A save cut short as by a power cut, for the tests of files a start reads
// back.
#pragma once
#include <sys/resource.h>

#include <functional>

namespace testsupport {

// Runs save in a child whose files may not grow past `limit` bytes: the
// first write beyond it ends the child as a power cut would, before any
// step that follows. The runner's journal file is out of the child's reach
// meanwhile, or its line would take the cut before the device file. Fails
// the test when the child ends any other way (the cut came after the save).
void save_cut_at(const std::function<void()>& save, rlim_t limit);

}  // namespace testsupport
