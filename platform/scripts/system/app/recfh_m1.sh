#!/bin/sh
# Parking motion recorder, front camera only (720p rear camera unplugged).
exec "${0%/*}/start_recorder.sh" motion_recorder -1 720
