/*
 * Runs the shared recorder skeleton with the motion recorder's hooks.
 */
#include "motion_recorder.h"

int main(int argc, char** argv) { return rec::run(argc, argv, Motion_Recorder_Hooks()); }
