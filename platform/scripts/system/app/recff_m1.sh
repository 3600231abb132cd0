#!/bin/sh
# Parking motion recorder, front camera only.
exec "${0%/*}/start_recorder.sh" motion_recorder -1 1080
