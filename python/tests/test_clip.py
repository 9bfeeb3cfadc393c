"""Whole clips: names that mean one thing, numpy's conventions, checked arguments."""
import warnings

import numpy as np
import pytest

import lentavo
from conftest import tone_mix

SR = 16000


def clip(channels=1, dtype=np.float32, frames=8000):
    y = tone_mix(frames, SR, channels)
    if dtype == np.int16:
        y = np.round(y * 32767).astype(np.int16)
    return y[:, 0] if channels == 1 else y


@pytest.mark.parametrize("call, factor", [
    (lambda y, lib: lentavo.change_speed(y, SR, 2.0, library=lib), 0.5),
    (lambda y, lib: lentavo.change_speed(y, SR, stretch_factor=2.0, library=lib), 2.0),
    (lambda y, lib: lentavo.time_stretch(y, SR, 2.0, library=lib), 0.5),
    (lambda y, lib: lentavo.time_stretch(y, SR, stretch_factor=2.0, library=lib), 2.0),
], ids=["change_speed", "change_speed-factor", "time_stretch", "time_stretch-factor"])
def test_speeds_shorten_and_stretch_factors_lengthen(library, call, factor):
    y = clip()
    out = call(y, library)
    assert out.shape == (int(np.floor(y.size * factor + 0.5)),)
    with lentavo.Stream(sample_rate=SR, dtype=np.float32, stretch=factor, library=library) as s:
        np.testing.assert_array_equal(out, np.concatenate([s.process(y), s.flush()]))


def test_stretch_still_works_and_names_the_new_functions(library):
    y = clip()
    with pytest.warns(DeprecationWarning, match="change_speed.*time_stretch"):
        old = lentavo.stretch(y, SR, 1.5, library=library)
    np.testing.assert_array_equal(old, lentavo.change_speed(y, SR, 1.5, library=library))


@pytest.mark.parametrize("call", [lentavo.change_speed, lentavo.time_stretch, lentavo.stretch])
def test_whole_clips_need_the_sample_rate(library, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(TypeError, match="sr is required"):
            call(clip(dtype=np.int16), None, 1.5, library=library)


def test_time_stretch_takes_channels_first_like_librosa(library):
    y = clip(channels=2)
    frames_first = lentavo.change_speed(y, SR, 1.25, library=library)
    channels_first = lentavo.time_stretch(np.ascontiguousarray(y.T), SR, 1.25, library=library)
    np.testing.assert_array_equal(channels_first, frames_first.T)
    assert channels_first.flags.c_contiguous
    np.testing.assert_array_equal(lentavo.change_speed(y.T, SR, 1.25, axis=1, library=library), frames_first.T)
    np.testing.assert_array_equal(lentavo.time_stretch(y, SR, 1.25, axis=0, library=library), frames_first)


@pytest.mark.parametrize("call, shape", [(lentavo.change_speed, (0, 2)), (lentavo.time_stretch, (2, 0)),
                                         (lentavo.change_speed, (0,))])
def test_an_empty_clip_gives_an_empty_clip_of_its_shape(library, call, shape):
    assert call(np.zeros(shape, np.int16), SR, 1.5, library=library).shape == shape


def test_a_single_column_stays_a_column(library):
    y = clip()
    out = lentavo.change_speed(y[:, None], SR, 1.5, library=library)
    assert out.shape == (int(np.floor(y.size / 1.5 + 0.5)), 1)
    with lentavo.Stream(sample_rate=SR, dtype=np.float32, speed=1.5, library=library) as s:
        body, tail = s.process(y[:, None]), s.flush()
    assert body.ndim == tail.ndim == 2
    np.testing.assert_array_equal(np.concatenate([body, tail]), out)


@pytest.mark.parametrize("call, shape, words", [
    (lentavo.change_speed, (2, 16000), r"transposed; give axis=1"),
    (lentavo.change_speed, (2, 6), r"2 frames of 6 channels.*axis=1"),
    (lentavo.time_stretch, (16000, 2), r"transposed; give axis=0"),
    (lentavo.time_stretch, (6, 2), r"2 frames of 6 channels.*axis=0"),
    (lentavo.change_speed, (2, 3, 400), r"1-D or 2-D"),
    (lentavo.change_speed, (400, 0), r"no channels"),
])
def test_shapes_that_cannot_be_audio_name_the_likely_mistake(library, call, shape, words):
    with pytest.raises(ValueError, match=words):
        call(np.zeros(shape, np.float32), SR, 1.5, library=library)


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64, np.int32, ">i2", ">f4", ">f8", ">i4"])
def test_the_output_has_the_input_type(library, dtype):
    y = clip(channels=2)
    dtype = np.dtype(dtype)
    if dtype.kind == "i":
        # 24-bit audio as scipy reads it: the low byte is zero.
        y = (np.round(y * 2**23).astype(np.int64) << (8 * dtype.itemsize - 24)).astype(dtype) \
            if dtype.itemsize == 4 else np.round(y * 32767).astype(dtype)
    out = lentavo.change_speed(y.astype(dtype), SR, 1.5, library=library)
    assert out.dtype == dtype
    # The engine's own type, processed as it is.
    scale = 2.0**31 if (dtype.kind, dtype.itemsize) == ("i", 4) else 1.0
    if dtype.kind == "i" and dtype.itemsize == 2:
        engine_in = y.astype(np.int16)
    else:
        engine_in = (y.astype(np.float64) / scale).astype(np.float32)
    engine_out = lentavo.change_speed(engine_in, SR, 1.5, library=library)
    if dtype.kind == "i" and dtype.itemsize == 4:
        expected = np.clip(np.rint(engine_out.astype(np.float64) * scale), -2**31, 2**31 - 1)
    else:
        expected = engine_out
    np.testing.assert_array_equal(out, expected.astype(dtype))


@pytest.mark.parametrize("dtype", [np.uint8, np.int8, np.float16, np.complex64, np.int64])
def test_other_sample_types_are_refused(library, dtype):
    with pytest.raises(TypeError, match="int16, int32, float32 or float64"):
        lentavo.change_speed(np.zeros(800, dtype), SR, 1.5, library=library)


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(sr=44100.9), ValueError, "sr must be a whole number"),
    (dict(sr="16000"), TypeError, "sr must be a whole number"),
    (dict(sr=True), TypeError, "sr must be a whole number"),
    (dict(speed="1.5"), TypeError, "speed must be a number"),
    (dict(speed=True), TypeError, "speed must be a number"),
    (dict(speed=None), TypeError, "give one of speed and stretch_factor"),
    (dict(speed=1.5, stretch_factor=2.0), TypeError, "give one of speed and stretch_factor"),
    (dict(speed=float("nan")), ValueError, "outside the working range"),
    (dict(axis=0.5), ValueError, "axis must be a whole number"),
    (dict(axis=2), ValueError, "axis 2 does not exist"),
])
def test_whole_clip_arguments_are_checked(library, kwargs, error, words):
    args = dict(sr=SR, speed=1.5, library=library)
    args.update(kwargs)
    with pytest.raises(error, match=words):
        lentavo.change_speed(clip(), **args)


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(sample_rate=44100.9), ValueError, "sample_rate must be a whole number"),
    (dict(sample_rate=SR, channels=2.7), ValueError, "channels must be a whole number"),
    (dict(sample_rate=SR, channels="2"), TypeError, "channels must be a whole number"),
    (dict(sample_rate=SR, speed="1.5"), TypeError, "speed must be a number"),
    (dict(sample_rate=SR, speed=True), TypeError, "speed must be a number"),
    (dict(sample_rate=SR, stretch=[2]), TypeError, "stretch must be a number"),
    (dict(channels=2), ValueError, "needs sample_rate"),
    (dict(dtype=np.float32), ValueError, "needs sample_rate"),
    (dict(sample_rate=SR, dtype="float64"), TypeError, "int16 or float32"),
    (dict(sample_rate=SR, dtype=None), TypeError, "int16 or float32"),
])
def test_stream_arguments_are_checked(library, kwargs, error, words):
    with pytest.raises(error, match=words):
        lentavo.Stream(library=library, **kwargs)


@pytest.mark.parametrize("dtype", [">f4", "<f4", ">i2"])
def test_a_stream_of_either_byte_order_gives_the_same_samples(library, dtype):
    y = clip(dtype=np.int16 if "i" in dtype else np.float32)
    with lentavo.Stream(sample_rate=SR, dtype=dtype, speed=1.5, library=library) as s:
        out = np.concatenate([s.process(y.astype(dtype)), s.flush()])
    np.testing.assert_array_equal(out, lentavo.change_speed(y, SR, 1.5, library=library))


@pytest.mark.parametrize("call, error, words", [
    (lambda s: s.max_output(7), ValueError, "whole frames of 8 bytes"),
    (lambda s: s.max_output(1.5), ValueError, "src_bytes must be a whole number"),
    (lambda s: s.max_output("8"), TypeError, "src_bytes must be a whole number"),
    (lambda s: s.max_output(None), TypeError, "src_bytes must be a whole number"),
    (lambda s: s.set_rate("1.5"), TypeError, "value must be a number"),
    (lambda s: s.set_rate(None), TypeError, "value must be a number"),
])
def test_part_frames_and_non_numbers_raise(library, call, error, words):
    with lentavo.Stream(sample_rate=SR, channels=2, dtype=np.float32, library=library) as s:
        with pytest.raises(error, match=words):
            call(s)
        assert s.max_output(8 * 4000) > 0  # the stream is still usable


def _mapped_by_hand(y, lib, changes):
    """A Stream fed up to each change's frame, its rate set there."""
    with lentavo.Stream(sample_rate=SR, dtype=y.dtype, library=lib) as s:
        pieces, start = [], 0
        for frame, speed in changes:
            pieces.append(s.process(y[start:frame]))
            assert s.set_rate(speed)
            start = frame
        return np.concatenate(pieces + [s.process(y[start:]), s.flush()])


@pytest.mark.parametrize("speed_map, changes", [
    ([(0, 1.0), (0.25, 1.5)], [(0, 1.0), (4000, 1.5)]),
    # Before the first time: natural speed; 0.40003 s is frame 6400.48, so 6400.
    ([(0.1, 2.0), (0.40003, 0.8)], [(1600, 2.0), (6400, 0.8)]),
    (((0, 1.25),), [(0, 1.25)]),
], ids=["from-zero", "natural-before-first", "one-entry"])
def test_a_speed_map_changes_at_the_nearest_frame(library, speed_map, changes):
    y = clip(frames=12000)
    out = lentavo.change_speed(y, SR, speed_map, library=library)
    np.testing.assert_array_equal(out, _mapped_by_hand(y, library, changes))
    # floor(frames / speed + 0.5) for each stretch, natural speed first.
    bounds = [0] + [frame for frame, _ in changes] + [len(y)]
    speeds = [1.0] + [speed for _, speed in changes]
    assert len(out) == sum(int(np.floor((end - begin) * (1.0 / speed) + 0.5))
                           for begin, end, speed in zip(bounds[:-1], bounds[1:], speeds))
    later = [(frame + 1, speed) for frame, speed in changes[:1]] + changes[1:]
    if changes[0][0]:
        assert not np.array_equal(out, _mapped_by_hand(y, library, later))


def test_every_whole_clip_function_takes_a_speed_map(library):
    y = clip(channels=2, frames=9000)
    speed_map = [(0, 1.0), (0.3, 1.5)]
    frames_first = lentavo.change_speed(y, SR, speed_map, library=library)
    np.testing.assert_array_equal(lentavo.time_stretch(y.T, SR, speed_map, library=library), frames_first.T)
    with pytest.warns(DeprecationWarning):
        np.testing.assert_array_equal(lentavo.stretch(y, SR, speed_map, library=library), frames_first)


@pytest.mark.parametrize("speed_map, error, words", [
    ([], ValueError, "map is empty"),
    ([(0, 1.0), (0, 1.5)], ValueError, "times must grow"),
    ([(1.0, 1.0), (0.5, 1.5)], ValueError, "times must grow"),
    ([(-1, 1.0)], ValueError, "seconds from 0 on"),
    ([(float("nan"), 1.0)], ValueError, "seconds from 0 on"),
    ([(0, 1.0), (0.2, 11.0)], ValueError, "speed 11.0 of the map is outside the working range"),
    ([(0, "fast")], TypeError, "a speed of the speed map must be a number"),
    ([(0, 1.0, 2.0)], TypeError, "are \\(time, speed\\) pairs"),
    ([1.5], TypeError, "are \\(time, speed\\) pairs"),
])
def test_speed_maps_are_checked(library, speed_map, error, words):
    with pytest.raises(error, match=words):
        lentavo.change_speed(clip(), SR, speed_map, library=library)
