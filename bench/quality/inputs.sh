#!/bin/sh
# Prepares the harness's inputs:  inputs.sh DIR [--quick]
#   DIR/speech/8k/*.wav    8 kHz mono speech (codec2-examples)
#   DIR/speech/16k/*.wav   16 kHz mono read speech (pocketsphinx-testdata)
#   DIR/speech/44k/*.wav   44.1 kHz stereo: 16 kHz files resampled and panned
#   DIR/speech/48k/*.wav   48 kHz stereo: the same files with the right channel
#                          0.25 ms (12 samples) behind the left and 3.1 dB lower
#   DIR/tone/RATE/sineF.wav  sines at 150, 440 and 1000 Hz, 5 s, half scale
#   DIR/long/RATE.wav      the rate's speech repeated to about 60 s (15 s
#                          with --quick), for throughput
#   DIR/long/RATE-1s.wav   its first second, to tell start-up from work
# All 16-bit WAV. Files already there are kept.
set -eu
dir=$1
quick=${2:-}

codec2_raw=/usr/share/codec2/raw
sphinx=/usr/share/pocketsphinx/test/data

if [ "$quick" = "--quick" ]; then
    codec2_names="hts1a big_dog"
    sphinx_files="librivox/sense_and_sensibility_01_austen_64kb-0880.wav cards/005.wav"
    stereo_names="sense_and_sensibility_01_austen_64kb-0880"
    long_seconds=15
else
    codec2_names="hts1a hts2a big_dog kristoff forig morig"
    sphinx_files="librivox/sense_and_sensibility_01_austen_64kb-0870.wav
        librivox/sense_and_sensibility_01_austen_64kb-0880.wav
        librivox/sense_and_sensibility_01_austen_64kb-0890.wav
        librivox/sense_and_sensibility_01_austen_64kb-0920.wav
        librivox/sense_and_sensibility_01_austen_64kb-0930.wav
        cards/002.wav cards/005.wav"
    stereo_names="sense_and_sensibility_01_austen_64kb-0880
        sense_and_sensibility_01_austen_64kb-0920
        sense_and_sensibility_01_austen_64kb-0930 005"
    long_seconds=60
fi

mkdir -p "$dir/speech/8k" "$dir/speech/16k" "$dir/speech/44k" "$dir/speech/48k" "$dir/long"

# codec2's recordings are headerless 16-bit little-endian 8 kHz mono
# (packaged plain or gzip-compressed).
for name in $codec2_names; do
    out="$dir/speech/8k/$name.wav"
    [ -s "$out" ] && continue
    if [ -f "$codec2_raw/$name.raw" ]; then
        sox -D -t raw -r 8000 -e signed -b 16 -c 1 -L "$codec2_raw/$name.raw" "$out"
    elif [ -f "$codec2_raw/$name.raw.gz" ]; then
        gzip -dc "$codec2_raw/$name.raw.gz" |
            sox -D -t raw -r 8000 -e signed -b 16 -c 1 -L - "$out"
    else
        echo "inputs.sh: $codec2_raw/$name.raw not found (is codec2-examples installed?)" >&2
        exit 2
    fi
done

for file in $sphinx_files; do
    name=$(basename "$file" .wav)
    out="$dir/speech/16k/$name.wav"
    [ -s "$out" ] && continue
    # Checked on the way in: the metrics assume 16 kHz mono.
    sox -D "$sphinx/$file" -b 16 "$out" channels 1 rate -v 16000
done

# Panned off centre (gains 0.8 and 0.6, equal total power), so left and right
# differ in level and an engine that swaps or mixes them shows it.
for name in $stereo_names; do
    out="$dir/speech/44k/$name.wav"
    [ -s "$out" ] && continue
    sox -D "$dir/speech/16k/$name.wav" -b 16 "$out" remix 1v0.8 1v0.6 rate -v 44100
done

# A known image to keep: a source to the left, heard 0.25 ms later and 3.1 dB
# (gain 0.7) quieter on the right; the image measure checks every window of
# the output against it.
image="rate -v 48000 remix 1v0.9 1v0.63 delay 0 12s"
for name in $stereo_names; do
    out="$dir/speech/48k/$name.wav"
    [ -s "$out" ] && continue
    # shellcheck disable=SC2086
    sox -D "$dir/speech/16k/$name.wav" -b 16 "$out" $image
done

for rate in 8k 16k 44k 48k; do
    case $rate in
        8k) hz=8000 channels=1 pan="" ;;
        16k) hz=16000 channels=1 pan="" ;;
        44k) hz=44100 channels=2 pan="remix 1v0.8 1v0.6" ;;
        48k) hz=48000 channels=2 pan="remix 1v0.9 1v0.63 delay 0 12s" ;;
    esac
    mkdir -p "$dir/tone/$rate"
    for f in 150 440 1000; do
        out="$dir/tone/$rate/sine$f.wav"
        [ -s "$out" ] && continue
        # shellcheck disable=SC2086
        sox -D -n -r "$hz" -b 16 -c "$channels" "$out" synth 5 sine "$f" vol 0.5 $pan
    done
    [ "$rate" = 48k ] && continue # throughput: 44.1 kHz stereo stands for both
    out="$dir/long/$rate.wav"
    if [ ! -s "$out" ]; then
        # shellcheck disable=SC2046
        sox -D $(ls "$dir/speech/$rate"/*.wav) "$out" repeat 20 trim 0 "$long_seconds"
    fi
    if [ ! -s "$dir/long/$rate-1s.wav" ]; then
        sox -D "$out" "$dir/long/$rate-1s.wav" trim 0 1
    fi
done
