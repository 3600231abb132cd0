#!/bin/sh
# Parking time-lapse recorder, front camera only (720p rear camera unplugged).
exec "${0%/*}/start_recorder.sh" lapse_recorder -1 720
