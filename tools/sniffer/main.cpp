/*
 * Hands a static raw terminal and a command queue to sniffer::run and returns its result as the
 * exit status.
 */
#include "command_queue.h"
#include "sniffer.h"
#include "tty_raw.h"

static TTYRaw tty_;
static CommandQueue cmdq_;

int main(int argc, char** argv) { return sniffer::run(argc, argv, tty_, cmdq_); }
