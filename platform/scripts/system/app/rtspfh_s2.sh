#!/bin/sh
# RTSP streamer with a 720p rear camera.
exec "${0%/*}/start_recorder.sh" rtsp_streamer 1 720
