/*
 * Hands a static command queue to record_test::run and returns its result as the exit status.
 */
#include "command_queue.h"
#include "record_test.h"

static CommandQueue cmdq_;

int main(int argc, char** argv) { return record_test::run(argc, argv, cmdq_); }
