#!/bin/sh
# Parking motion recorder with a 720p rear camera.
exec "${0%/*}/start_recorder.sh" motion_recorder 1 720
