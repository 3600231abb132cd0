#!/bin/sh
# RTSP streamer, front camera only (720p rear camera unplugged).
exec "${0%/*}/start_recorder.sh" rtsp_streamer -1 720
