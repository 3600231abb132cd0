#!/bin/sh
# Driving recorder with a 1080p rear camera.
exec "${0%/*}/start_recorder.sh" drive_recorder 1 1080
