#!/usr/bin/env bash
# Generates the bundled sample clip with GStreamer: 10 s of 320x240 H.264 at
# 25 frames per second with a key frame every second (Annex B byte stream),
# and 10 s of 8000 Hz mono A-law audio in a WAV file (format tag 6).
# The generated files are committed so that nothing else needs GStreamer.
set -euo pipefail
cd "$(dirname "$0")"
frames=250

gst-launch-1.0 -q videotestsrc num-buffers=$frames pattern=ball \
  ! video/x-raw,width=320,height=240,framerate=25/1,format=I420 \
  ! x264enc bitrate=150 speed-preset=fast key-int-max=25 bframes=0 \
  ! video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline \
  ! filesink location=sample.h264

gst-launch-1.0 -q audiotestsrc num-buffers=100 samplesperbuffer=800 wave=sine freq=440 volume=0.3 \
  ! audio/x-raw,rate=8000,channels=1 \
  ! alawenc ! wavenc ! filesink location=sample.wav

ls -l sample.h264 sample.wav
