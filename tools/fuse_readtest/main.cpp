/*
 * Entry point that hands the arguments to fuse_readtest::run and returns its result as the exit
 * status.
 */
#include "fuse_readtest.h"

int main(int argc, char** argv) { return fuse_readtest::run(argc, argv); }
