#!/bin/sh
# RTSP streamer, front camera only.
exec "${0%/*}/start_recorder.sh" rtsp_streamer -1 1080
