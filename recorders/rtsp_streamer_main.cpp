/*
 * Program entry. It passes the command line to rtsp::run and returns its exit status: -1 on a
 * start-up failure, 0 after the stop sequence.
 */
#include "rtsp_streamer.h"

int main(int argc, char** argv) { return rtsp::run(argc, argv); }
