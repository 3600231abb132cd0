/*
 * Runs the skeleton's recorder loop with the driving recorder's hooks and returns its exit status.
 */
#include "drive_recorder.h"

int main(int argc, char** argv) { return rec::run(argc, argv, Drive_Recorder_Hooks()); }
