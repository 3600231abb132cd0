#!/bin/sh
# Driving recorder with a 720p rear camera.
exec "${0%/*}/start_recorder.sh" drive_recorder 1 720
