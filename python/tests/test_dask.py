"""lentavo.dask: many files on a Dask LocalCluster, each output the tool's."""
import os

import numpy as np
import pytest

pytest.importorskip("distributed")
sf = pytest.importorskip("soundfile")
from lentavo.dask import stretch_files  # noqa: E402

from conftest import speech  # noqa: E402

# (rate, channels) of the inputs, in turn.
LAYOUTS = [(8000, 1), (16000, 2), (22050, 1), (44100, 2)]


def write_inputs(directory, count):
    directory.mkdir()
    paths = []
    for i in range(count):
        rate, channels = LAYOUTS[i % len(LAYOUTS)]
        voice = speech(rate // 10 + 37 * i, seed=i, rate=rate)
        path = directory / ("call-%03d.%s" % (i, "flac" if i % 5 == 0 else "wav"))
        sf.write(str(path), np.stack([voice] * channels, axis=1), rate, subtype="PCM_16")
        paths.append(str(path))
    return paths


def test_two_hundred_files_on_four_workers_give_the_tools_outputs(tool, tmp_path):
    paths = write_inputs(tmp_path / "in", 200)
    broken = tmp_path / "in" / "broken.wav"
    broken.write_bytes(b"RIFF but not really a wave file")
    (tmp_path / "tool").mkdir()
    tool("--speed", 1.5, "-o", tmp_path / "tool", *paths)

    results = stretch_files(paths + [str(broken)], str(tmp_path / "out"), 1.5, n_workers=4)

    assert [r.source for r in results] == paths + [str(broken)]
    assert all(r.ok for r in results[:-1]), [r.error for r in results if not r.ok]
    for result in results[:-1]:
        name = os.path.basename(result.source)
        assert result.output == str(tmp_path / "out" / name)
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name
        assert result.frames == sf.info(result.output).frames
    assert not results[-1].ok and "broken.wav" in results[-1].error
    # Nothing half-written: exactly the finished outputs, no temporary files.
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.path.basename(p) for p in paths)


@pytest.mark.parametrize("names, words", [
    (["a/talk.wav", "b/talk.wav"], "would both be written to"),
    (["out/talk.wav"], "is the input"),
    (["talk.xyz"], "unknown output format"),
])
def test_outputs_that_cannot_be_written_are_refused_before_any_work(tmp_path, names, words):
    (tmp_path / "out").mkdir()
    for name in names:
        (tmp_path / name).parent.mkdir(exist_ok=True)
        sf.write(str(tmp_path / name), np.zeros(800, np.int16), 8000, format="WAV")
    before = os.listdir(tmp_path / "out")
    with pytest.raises(ValueError, match=words):
        stretch_files([str(tmp_path / n) for n in names], str(tmp_path / "out"), 1.5, client="tcp://no-such:1")
    assert os.listdir(tmp_path / "out") == before
