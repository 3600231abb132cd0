#!/bin/sh
# Driving recorder, front camera only.
exec "${0%/*}/start_recorder.sh" drive_recorder -1 1080
