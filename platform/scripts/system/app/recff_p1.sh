#!/bin/sh
# Parking time-lapse recorder, front camera only.
exec "${0%/*}/start_recorder.sh" lapse_recorder -1 1080
