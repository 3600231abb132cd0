#!/bin/sh
# Parking motion recorder with a 1080p rear camera.
exec "${0%/*}/start_recorder.sh" motion_recorder 1 1080
