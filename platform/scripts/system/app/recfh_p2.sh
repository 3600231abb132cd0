#!/bin/sh
# Parking time-lapse recorder with a 720p rear camera.
exec "${0%/*}/start_recorder.sh" lapse_recorder 1 720
