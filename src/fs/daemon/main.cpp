#include "plix_fuse.h"

int main(int argc, char* argv[]) { return plixFuseMain(argc, argv); }
