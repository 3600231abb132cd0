// Random-seek read latency test: seeks and reads at random offsets of one
// file (of the card's FUSE mount, or any file) and prints each one's times.
#pragma once

namespace fuse_readtest {

int run(int argc, char** argv);

}  // namespace fuse_readtest
