"""A player's 1.5x: playbin with audio-filter=lentavotempo, a flushing seek
at rate 1.5 to 2 s into an 8 s tone, into an appsink. The sink sees a rate
1.0 segment carrying the rate, its position is the media's time, the audio
is (8 - 2) / 1.5 seconds long and its pitch is the tone's."""
import math
import os
import struct
import sys
import wave

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402

RATE = 16000
SECONDS = 8
TONE = 440.0
START = 2 * Gst.SECOND
SPEED = 1.5


def write_tone(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        samples = (int(12000 * math.sin(2 * math.pi * TONE * j / RATE)) for j in range(RATE * SECONDS))
        out.writeframes(b"".join(struct.pack("<h", s) for s in samples))


def check(condition, message):
    if not condition:
        print("playbin_seek: " + message, file=sys.stderr)
        sys.exit(1)


def wait_for_preroll(pipeline):
    result, _, _ = pipeline.get_state(10 * Gst.SECOND)
    check(result == Gst.StateChangeReturn.SUCCESS, "the pipeline did not preroll (%s)" % result)


def crossings_frequency(samples):
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / RATE)


def main():
    work = sys.argv[1]
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "tone.wav")
    write_tone(path)

    Gst.init(None)
    tempo = Gst.ElementFactory.make("lentavotempo", None)
    check(tempo is not None, "lentavotempo not found")
    sink = Gst.ElementFactory.make("appsink", None)
    # One buffer queued at a time, so the sink's position follows what is read.
    sink.set_property("sync", False)
    sink.set_property("max-buffers", 1)
    sink.set_property("caps", Gst.Caps.from_string("audio/x-raw, format=S16LE, channels=1, rate=%d" % RATE))
    playbin = Gst.ElementFactory.make("playbin", None)
    playbin.set_property("uri", Gst.filename_to_uri(path))
    playbin.set_property("audio-filter", tempo)
    playbin.set_property("audio-sink", sink)
    playbin.set_property("video-sink", Gst.ElementFactory.make("fakesink", None))

    playbin.set_state(Gst.State.PAUSED)
    wait_for_preroll(playbin)
    check(playbin.seek(SPEED, Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                       Gst.SeekType.SET, START, Gst.SeekType.NONE, -1), "the seek at rate 1.5 was refused")
    wait_for_preroll(playbin)
    playbin.set_state(Gst.State.PLAYING)

    samples = []
    first_stream_time = None
    segment = None
    end = None
    position_checked = False
    while True:
        sample = sink.pull_sample()
        if sample is None:
            break
        buffer = sample.get_buffer()
        segment = sample.get_segment()
        check(segment.rate == 1.0 and abs(segment.applied_rate - SPEED) < 1e-9,
              "the sink's segment has rate %f, applied rate %f" % (segment.rate, segment.applied_rate))
        if first_stream_time is None:
            first_stream_time = segment.to_stream_time(Gst.Format.TIME, buffer.pts)
        end = buffer.pts + buffer.duration
        data = buffer.extract_dup(0, buffer.get_size())
        samples.extend(struct.unpack("<%dh" % (len(data) // 2), data))
        if not position_checked and len(samples) > RATE * 2:
            ok, position = playbin.query_position(Gst.Format.TIME)
            expected = segment.to_stream_time(Gst.Format.TIME, end)
            check(ok and abs(position - expected) < Gst.SECOND // 4,
                  "position %d ns while the audio read ends at %d ns" % (position, expected))
            position_checked = True
    check(position_checked and end is not None, "too little audio came out")

    expected_frames = round((SECONDS * Gst.SECOND - START) / Gst.SECOND * RATE / SPEED)
    check(abs(len(samples) - expected_frames) <= 2,
          "%d frames came out, %d expected" % (len(samples), expected_frames))
    check(abs(first_stream_time - START) < Gst.MSECOND, "the audio starts at stream time %d" % first_stream_time)
    end_stream_time = segment.to_stream_time(Gst.Format.TIME, end)
    check(abs(end_stream_time - SECONDS * Gst.SECOND) < 5 * Gst.MSECOND, "the audio ends at stream time %d" % end_stream_time)
    # The appsink hands out its last sample before the sink has taken in the
    # end of the stream; the position is final once the pipeline says EOS.
    message = playbin.get_bus().timed_pop_filtered(10 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    check(message is not None and message.type == Gst.MessageType.EOS, "the pipeline did not reach its end cleanly")
    ok, position = playbin.query_position(Gst.Format.TIME)
    check(ok and abs(position - SECONDS * Gst.SECOND) < 50 * Gst.MSECOND, "the position at the end is %d" % position)
    frequency = crossings_frequency(samples[RATE // 4:-RATE // 4])
    check(abs(frequency - TONE) < TONE * 0.02, "the tone came out at %.1f Hz, not %.1f Hz" % (frequency, TONE))
    playbin.set_state(Gst.State.NULL)
    print("playbin_seek: %d frames from 2 s at rate 1.5, ending at stream time %.3f s, tone at %.1f Hz"
          % (len(samples), end_stream_time / Gst.SECOND, frequency))


main()
