/*
 * Runs the shared recorder skeleton with the time-lapse recorder's hooks.
 */
#include "lapse_recorder.h"

int main(int argc, char** argv) { return rec::run(argc, argv, Lapse_Recorder_Hooks()); }
