#!/bin/sh
# Regenerates examples/voicemail.wav: a few seconds of synthetic speech,
# 8 kHz mono 16-bit, as a telephone voicemail would be. Needs espeak-ng and sox.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 165 -w "$tmp/speech.wav" \
  "Hi, this is Dana from the clinic. I'm calling to confirm your appointment on Thursday at ten thirty. \
If that time no longer works for you, please call us back at five five five, two one nine eight. Thanks, and have a good day."
sox "$tmp/speech.wav" -r 8000 -c 1 -b 16 -e signed-integer "$here/voicemail.wav" highpass 300 lowpass 3400 gain -n -3
