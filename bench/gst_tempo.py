"""Times lentavotempo beside GStreamer's own tempo changers on the same clip:
scaletempo (gst-plugins-good) through a seek at the speed as rate, as a
player drives it, SoundTouch's pitch (gst-plugins-bad) with tempo=SPEED,
and lentavotempo with speed=SPEED, each in
    filesrc ! wavparse ! ELEMENT ! fakesink sync=false
and an identity element in its place for the pipeline's own cost.

    gst_tempo.py CLIP.wav [--runs N] [--speeds 0.5,1.5,...]
    gst_tempo.py --stretch ELEMENT SPEED IN.wav OUT.wav

The first form prints the median seconds of N runs per element and speed,
the throughput (seconds of input per second) and lentavotempo's ratio to
each peer. The second writes one element's output as a WAV, for listening
and for the quality harness.
"""
import argparse
import statistics
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

ELEMENTS = ("identity", "scaletempo", "pitch", "lentavotempo")


def element_description(name, speed):
    if name == "pitch":
        return "pitch tempo=%g" % speed
    if name == "lentavotempo":
        return "lentavotempo speed=%g" % speed
    return name  # scaletempo follows the seek's rate; identity copies


def wait(pipeline, timeout_seconds=600):
    message = pipeline.get_bus().timed_pop_filtered(
        timeout_seconds * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    if message is None:
        sys.exit("gst_tempo: the pipeline did not finish")
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        sys.exit("gst_tempo: %s (%s)" % (error.message, debug))


def run(name, speed, clip, sink):
    """Seconds from PLAYING to EOS."""
    pipeline = Gst.parse_launch("filesrc location=\"%s\" ! wavparse ! %s ! %s"
                                % (clip, element_description(name, speed), sink))
    pipeline.set_state(Gst.State.PAUSED)
    if pipeline.get_state(60 * Gst.SECOND)[0] != Gst.StateChangeReturn.SUCCESS:
        sys.exit("gst_tempo: %s did not preroll" % name)
    if name == "scaletempo" and not pipeline.seek(
            speed, Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
            Gst.SeekType.SET, 0, Gst.SeekType.NONE, -1):
        sys.exit("gst_tempo: the seek at rate %g was refused" % speed)
    pipeline.get_state(60 * Gst.SECOND)
    start = time.perf_counter()
    pipeline.set_state(Gst.State.PLAYING)
    wait(pipeline)
    seconds = time.perf_counter() - start
    pipeline.set_state(Gst.State.NULL)
    return seconds


def clip_seconds(clip):
    pipeline = Gst.parse_launch("filesrc location=\"%s\" ! wavparse ! fakesink" % clip)
    pipeline.set_state(Gst.State.PAUSED)
    pipeline.get_state(60 * Gst.SECOND)
    ok, duration = pipeline.query_duration(Gst.Format.TIME)
    pipeline.set_state(Gst.State.NULL)
    if not ok:
        sys.exit("gst_tempo: cannot read the length of %s" % clip)
    return duration / Gst.SECOND


def bench(args):
    speeds = [float(s) for s in args.speeds.split(",")]
    length = clip_seconds(args.clip)
    missing = [e for e in ELEMENTS if Gst.ElementFactory.find(e) is None]
    if missing:
        sys.exit("gst_tempo: not found: %s" % ", ".join(missing))
    print("clip: %s, %.1f s; median of %d runs, interleaved" % (args.clip, length, args.runs))
    print("%-6s %-14s %10s %12s" % ("speed", "element", "seconds", "x realtime"))
    medians = {}
    for speed in speeds:
        times = {e: [] for e in ELEMENTS}
        for _ in range(args.runs):
            for e in ELEMENTS:
                times[e].append(run(e, speed, args.clip, "fakesink sync=false"))
        for e in ELEMENTS:
            medians[e, speed] = statistics.median(times[e])
            print("%-6g %-14s %10.4f %12.1f" % (speed, e, medians[e, speed], length / medians[e, speed]))
    print()
    print("%-6s %22s %22s" % ("speed", "lentavo / scaletempo", "lentavo / pitch"))
    for speed in speeds:
        ours = medians["lentavotempo", speed]
        print("%-6g %21.2fx %21.2fx" % (speed, medians["scaletempo", speed] / ours, medians["pitch", speed] / ours))


def stretch(args):
    """One element's output for the quality harness: 16-bit WAV at the input's
    rate and channels. scaletempo is driven by a rate seek, as players do."""
    sink = "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=\"%s\"" % args.output
    description = element_description(args.element, args.speed)
    convert = "audioconvert ! audio/x-raw,format=F32LE ! %s" % description
    pipeline = Gst.parse_launch("filesrc location=\"%s\" ! wavparse ! %s ! %s" % (args.input, convert, sink))
    pipeline.set_state(Gst.State.PAUSED)
    pipeline.get_state(60 * Gst.SECOND)
    if args.element == "scaletempo":
        pipeline.seek(args.speed, Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                      Gst.SeekType.SET, 0, Gst.SeekType.NONE, -1)
        pipeline.get_state(60 * Gst.SECOND)
    pipeline.set_state(Gst.State.PLAYING)
    wait(pipeline)
    pipeline.set_state(Gst.State.NULL)


def main():
    Gst.init(None)
    if len(sys.argv) > 1 and sys.argv[1] == "--stretch":
        parser = argparse.ArgumentParser(prog="gst_tempo.py --stretch")
        parser.add_argument("element", choices=ELEMENTS[1:])
        parser.add_argument("speed", type=float)
        parser.add_argument("input")
        parser.add_argument("output")
        stretch(parser.parse_args(sys.argv[2:]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("clip")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--speeds", default="0.5,0.75,1.5,2.0,3.0")
    bench(parser.parse_args())


main()
