"""process_file: a sound file in, by the tool's rules."""
import os

import numpy as np
import pytest

import lentavo
from conftest import speech

sf = pytest.importorskip("soundfile")


def write_input(path, rate, channels, subtype="PCM_16", **tags):
    voice = speech(rate // 2, rate=rate)
    samples = np.stack([voice // (c + 1) for c in range(channels)], axis=1)
    if subtype != "PCM_16":
        # Between the 16-bit steps, so that the rounding to int16 shows.
        samples = (samples / 32768.0 + np.random.default_rng(5).uniform(-1e-4, 1e-4, samples.shape)).astype(np.float32)
    with sf.SoundFile(str(path), "w", rate, channels, subtype) as f:
        for key, value in tags.items():
            setattr(f, key, value)
        f.write(samples)


@pytest.mark.parametrize("name, rate, channels, subtype, speed", [
    ("talk.wav", 16000, 2, "PCM_16", 1.5),
    ("talk.flac", 22050, 1, "PCM_24", 0.8),
    ("talk.aiff", 8000, 1, "PCM_16", 2.5),
    ("talk.au", 44100, 3, "FLOAT", 1.25),
])
def test_the_output_is_the_tools_byte_for_byte(library, tool, tmp_path, name, rate, channels, subtype, speed):
    write_input(tmp_path / name, rate, channels, subtype)
    (tmp_path / "tool").mkdir()
    tool("--speed", speed, "-o", tmp_path / "tool", tmp_path / name)
    frames = lentavo.process_file(str(tmp_path / name), str(tmp_path / ("py-" + name)), speed, library=library)
    assert (tmp_path / ("py-" + name)).read_bytes() == (tmp_path / "tool" / name).read_bytes()
    assert frames == sf.info(str(tmp_path / ("py-" + name))).frames


@pytest.mark.parametrize("name, rate, channels, subtype", [
    ("talk.wav", 16000, 2, "PCM_16"),
    ("talk.flac", 22050, 1, "PCM_24"),
])
def test_a_speed_map_gives_the_tools_bytes(library, tool, tmp_path, name, rate, channels, subtype):
    write_input(tmp_path / name, rate, channels, subtype)
    (tmp_path / "tool").mkdir()
    tool("-s", "0.8@0.1,1.5@0.3", "-o", tmp_path / "tool", tmp_path / name)
    lentavo.process_file(str(tmp_path / name), str(tmp_path / ("py-" + name)), [(0.1, 0.8), (0.3, 1.5)],
                         library=library)
    assert (tmp_path / ("py-" + name)).read_bytes() == (tmp_path / "tool" / name).read_bytes()


@pytest.mark.parametrize("name", ["tagged.wav", "tagged.flac"])
def test_tags_are_kept(library, tmp_path, name):
    write_input(tmp_path / name, 16000, 1, title="Call 17", artist="Desk 4", comment="kept")
    lentavo.process_file(str(tmp_path / name), str(tmp_path / ("out-" + name)), stretch_factor=2.0, library=library)
    with sf.SoundFile(str(tmp_path / ("out-" + name))) as out:
        assert out.copy_metadata() == {"title": "Call 17", "artist": "Desk 4", "comment": "kept"}
        assert out.frames == 2 * 8000


@pytest.mark.parametrize("make_src, error, words", [
    (lambda p: p.write_bytes(b"not audio at all" * 50), RuntimeError, "Error opening"),
    (lambda p: write_input(p, 16000, 1) or sf.write(str(p), np.zeros((0, 1), np.int16), 16000), ValueError,
     "no audio"),
    (lambda p: write_input(p, 16000, 9), ValueError, "channels"),
])
def test_a_failure_leaves_the_destination_as_it_was(library, tmp_path, make_src, error, words):
    src, dst = tmp_path / "in.wav", tmp_path / "out.wav"
    make_src(src)
    dst.write_bytes(b"the previous output")
    os.chmod(dst, 0o640)
    with pytest.raises(error, match=words):
        lentavo.process_file(str(src), str(dst), 1.5, library=library)
    assert dst.read_bytes() == b"the previous output"
    assert sorted(os.listdir(tmp_path)) == ["in.wav", "out.wav"]


def test_a_replaced_file_keeps_its_permissions_and_may_be_the_input(library, tmp_path):
    path = tmp_path / "in.wav"
    write_input(path, 16000, 1)
    os.chmod(path, 0o604)
    lentavo.process_file(str(path), str(path), 2.0, library=library)
    assert os.stat(path).st_mode & 0o777 == 0o604
    assert sf.info(str(path)).frames == 4000
    assert os.listdir(tmp_path) == ["in.wav"]


def test_an_unknown_output_format_is_refused_before_reading(library, tmp_path):
    with pytest.raises(ValueError, match=r"unknown output format '\.xyz'"):
        lentavo.process_file(str(tmp_path / "missing.wav"), str(tmp_path / "out.xyz"), 1.5, library=library)


@pytest.mark.parametrize("link", ["symbolic", "hard"])
def test_a_linked_destination_keeps_its_links(library, tmp_path, link):
    write_input(tmp_path / "in.wav", 16000, 1)
    target, other = tmp_path / "target.wav", tmp_path / "other.wav"
    target.write_bytes(b"the previous output")
    (os.symlink if link == "symbolic" else os.link)(target, other)
    lentavo.process_file(str(tmp_path / "in.wav"), str(other), 2.0, library=library)
    assert os.path.islink(other) == (link == "symbolic")
    assert os.path.samefile(target, other)
    assert sf.info(str(target)).frames == 4000
    assert sorted(os.listdir(tmp_path)) == ["in.wav", "other.wav", "target.wav"]


def test_a_destination_that_is_no_regular_file_is_refused(library, tmp_path):
    write_input(tmp_path / "in.wav", 16000, 1)
    os.mkfifo(tmp_path / "pipe.wav")
    with pytest.raises(ValueError, match="not a regular file"):
        lentavo.process_file(str(tmp_path / "in.wav"), str(tmp_path / "pipe.wav"), 1.5, library=library)
    assert sorted(os.listdir(tmp_path)) == ["in.wav", "pipe.wav"]
