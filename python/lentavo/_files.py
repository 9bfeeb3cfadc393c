"""Sound files in and out, by the tool's rules: the output is PCM of the
input's sample width where its format holds it (else 24 or 16 bits), at the
input's rate and channels, and appears whole or not at all."""
from __future__ import annotations

import ctypes
import os
import shutil
import stat
import tempfile
from typing import Any, Dict, Optional, Tuple

import numpy as np

from ._clip import SpeedOrMap, change_speed

# The output's libsndfile format and subtype by extension, as the tool picks
# them (None: the format's own default subtype).
_FORMATS: Dict[str, Tuple[str, Optional[str]]] = {
    "wav": ("WAV", "PCM_16"), "rf64": ("RF64", "PCM_16"), "w64": ("W64", "PCM_16"), "flac": ("FLAC", "PCM_16"),
    "ogg": ("OGG", "VORBIS"), "oga": ("OGG", "VORBIS"), "opus": ("OGG", "OPUS"), "mp3": ("MP3", None),
    "aiff": ("AIFF", "PCM_16"), "aif": ("AIFF", "PCM_16"), "au": ("AU", "PCM_16"), "caf": ("CAF", "PCM_16"),
}


def _soundfile() -> Any:
    try:
        import soundfile
    except ImportError:
        raise ImportError("lentavo.process_file needs the soundfile module (Debian's python3-soundfile, "
                          "or pip install soundfile)") from None
    return soundfile


def output_format(dst: str) -> Tuple[str, Optional[str]]:
    """The format and subtype the extension of dst asks for; ValueError for
    an extension the tool does not write."""
    ext = os.path.splitext(dst)[1][1:].lower()
    if ext not in _FORMATS:
        raise ValueError("unknown output format '.%s' of %s; use one of %s"
                         % (ext, dst, ", ".join("." + e for e in sorted(_FORMATS))))
    return _FORMATS[ext]


def process_file(src: str, dst: str, speed: Optional[SpeedOrMap] = None, *, stretch_factor: Optional[float] = None,
                 library: Optional[ctypes.CDLL] = None) -> int:
    """Writes src played at speed (or made stretch_factor times as long; or
    by a speed map of (time, speed) pairs, as change_speed takes one) to
    dst with the native engine, as the tool does: the input's sample rate and
    channels kept; where the format of dst's extension holds PCM, the input's
    sample width kept where the format holds it (24-bit, 32-bit or float
    input read and stretched as float32; FLAC takes 24 bits for 32-bit and
    float input), else 16-bit PCM with samples read as int16 (16-bit PCM as
    it is, other encodings through float, rounded to nearest). The tags soundfile reads (title, artist, ...)
    are copied where the output format stores them.

    The output is written to a temporary file beside dst and renamed over it
    once complete, so dst is either the whole new output or as it was (an
    existing dst keeps its permissions; src and dst may be the same file).
    A symbolic link's target is replaced and the link kept; a file with
    other hard links is rewritten in place once the output is complete, so
    that every name sees it (should that fail, the error names the temporary
    file that holds the complete output). A dst that exists but is not a
    regular file (a FIFO, a device) is refused. Returns the output's frame
    count."""
    sf = _soundfile()
    fmt, subtype = output_format(dst)
    target = _destination(dst)
    with sf.SoundFile(src) as infile:
        tags = infile.copy_metadata()
        rate = infile.samplerate
        subtype = _kept_width(sf, fmt, subtype, infile.subtype)
        wide = subtype in _WIDE_BITS or subtype == "FLOAT"
        samples = infile.read(dtype="float32", always_2d=True) if wide else _read_as_int16(infile)
    if samples.shape[0] == 0:
        raise ValueError("no audio in %s" % src)
    out = change_speed(samples, rate, speed, stretch_factor=stretch_factor, library=library)
    if subtype in _WIDE_BITS:
        out = _to_int32(out, _WIDE_BITS[subtype])
    _write_whole(sf, target, out, rate, fmt, subtype, tags)
    return out.shape[0]


# The input encodings whose width a PCM output keeps, and the integer widths
# written from float samples.
_INPUT_WIDTHS = {"PCM_24": "PCM_24", "PCM_32": "PCM_32", "FLOAT": "FLOAT", "DOUBLE": "FLOAT"}
_WIDE_BITS = {"PCM_24": 24, "PCM_32": 32}


def _kept_width(sf: Any, fmt: str, subtype: Optional[str], input_subtype: str) -> Optional[str]:
    """The output subtype as the tool picks it: a PCM output keeps a wider
    input's width where its format holds it, or else 24 bits where it holds
    those (FLAC); otherwise it stays 16-bit."""
    wanted = _INPUT_WIDTHS.get(input_subtype)
    if subtype != "PCM_16" or wanted is None:
        return subtype
    for candidate in (wanted, "PCM_24"):
        if sf.check_format(fmt, candidate):
            return candidate
    return subtype


def _to_int32(samples: np.ndarray, bits: int) -> np.ndarray:
    """Float samples as the tool writes them at bits of PCM: scaled by
    2^(bits - 1) in double, NaN taken as silence, clipped, rounded to nearest
    (ties to even), and left-aligned in 32 bits for libsndfile."""
    scale = float(2 ** (bits - 1))
    v = samples.astype(np.float64) * scale
    v[np.isnan(v)] = 0
    n = np.rint(np.clip(v, -scale, scale - 1)).astype(np.int64)
    return ((n & 0xFFFFFFFF) << (32 - bits)).astype(np.uint32).view(np.int32)


def _read_as_int16(infile: Any) -> np.ndarray:
    """The file's frames as int16, as the tool reads them: 16-bit PCM as it
    is, anything else decoded to float and scaled by 32768, rounded to
    nearest (ties to even) and clipped, NaN taken as silence."""
    if infile.subtype == "PCM_16":
        return infile.read(dtype="int16", always_2d=True)
    scaled = infile.read(dtype="float32", always_2d=True) * np.float32(32768)
    scaled[np.isnan(scaled)] = 0
    return np.rint(np.clip(scaled, -32768, 32767)).astype(np.int16)


def _write_whole(sf: Any, dst: str, samples: np.ndarray, rate: int, fmt: str, subtype: Optional[str],
                 tags: Dict[str, str]) -> None:
    """samples into dst through a temporary file beside it, renamed into
    place only once written and closed; on any failure it is removed."""
    directory, name = os.path.split(dst)
    fd, temp = tempfile.mkstemp(prefix="." + name + ".lentavo-", dir=directory or ".")
    try:
        os.fchmod(fd, _mode_for(dst))
        with os.fdopen(fd, "wb") as handle:
            with sf.SoundFile(handle, "w", rate, samples.shape[1], subtype, format=fmt) as out:
                _copy_tags(out, tags)
                out.write(samples)
            handle.flush()
            os.fsync(handle.fileno())
        if not _hard_linked(dst):
            os.replace(temp, dst)
            return
    except BaseException:
        os.unlink(temp)
        raise
    _rewrite_linked(temp, dst)


def _destination(dst: str) -> str:
    """The path to replace: dst, or a symbolic link's target."""
    target = os.path.realpath(dst)
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        return target
    if not stat.S_ISREG(mode):
        raise ValueError("%s is not a regular file; process_file writes only files" % dst)
    return target


def _hard_linked(path: str) -> bool:
    try:
        return os.stat(path).st_nlink > 1
    except FileNotFoundError:
        return False


def _rewrite_linked(temp: str, dst: str) -> None:
    """The finished output copied over dst's contents, keeping its links;
    the temporary file goes only once the copy is complete."""
    try:
        with open(temp, "rb") as source, open(dst, "r+b") as out:
            shutil.copyfileobj(source, out)
            out.truncate()
            out.flush()
            os.fsync(out.fileno())
    except OSError as error:
        raise OSError("cannot rewrite %s (%s); the complete output is in %s" % (dst, error, temp)) from None
    os.unlink(temp)


def _copy_tags(out: Any, tags: Dict[str, str]) -> None:
    """Each tag the output format can store; libsndfile refuses the others."""
    for key, value in tags.items():
        try:
            setattr(out, key, value)
        except RuntimeError:
            pass


def _mode_for(dst: str) -> int:
    """An existing file's permissions, else those of a new file under the
    process's umask (read from /proc: setting it to read it would race with
    other threads)."""
    try:
        return os.stat(dst).st_mode & 0o7777
    except FileNotFoundError:
        pass
    umask = 0o022
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    umask = int(line.split()[1], 8)
    except OSError:
        pass
    return 0o666 & ~umask
