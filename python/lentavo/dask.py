"""Many files on a Dask cluster: lentavo.process_file mapped over
dask.distributed workers, one result per file.

    from lentavo.dask import stretch_files
    results = stretch_files(paths, "out", 1.5)                  # a LocalCluster on this machine
    results = stretch_files(paths, "out", 1.5, client="tcp://scheduler:8786")
    failed = [r for r in results if not r.ok]

Each output is written by process_file, so it is whole or absent: a file
that fails (or a worker that dies) leaves no partial output under its name.
Needs the distributed module (Debian's python3-distributed) and soundfile.
"""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Iterable, List, Optional

from ._files import output_format, process_file

try:
    import distributed
except ImportError:
    raise ImportError("lentavo.dask needs dask.distributed (Debian's python3-distributed, or pip install "
                      "distributed)") from None

# Enough batches that a slow file or worker does not hold up the rest.
_BATCHES_PER_WORKER = 8


@dataclass(frozen=True)
class FileResult:
    """What became of one input: its output and frame count, or the error."""
    source: str
    output: str
    frames: int = 0
    error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.error is None


def stretch_files(paths: Iterable[str], out_dir: str, speed: Optional[float] = None, client: Any = None, *,
                  stretch_factor: Optional[float] = None, n_workers: Optional[int] = None) -> List[FileResult]:
    """Processes each path into out_dir (the same name, as the tool's
    --output-dir does) at speed, or stretch_factor, on a Dask cluster, and
    returns a FileResult per path, in order; a file that fails is reported
    there, not raised.

    client is a distributed.Client, a scheduler's address, or None for a
    LocalCluster of n_workers single-threaded worker processes (default: one
    per core) started and closed by this call. The files go in batches, a
    few per worker; a worker lost mid-batch fails that batch's files. Two inputs of the same name,
    or an output that would be its own input, raise ValueError before any
    file is written."""
    sources = [os.fspath(p) for p in paths]
    os.makedirs(out_dir, exist_ok=True)
    outputs = _outputs_for(sources, out_dir)
    if client is None:
        with distributed.LocalCluster(n_workers=n_workers or os.cpu_count(), threads_per_worker=1,
                                      processes=True, dashboard_address=None) as cluster, \
                distributed.Client(cluster) as local:
            return _run(local, sources, outputs, speed, stretch_factor)
    if isinstance(client, str):
        with distributed.Client(client) as remote:
            return _run(remote, sources, outputs, speed, stretch_factor)
    return _run(client, sources, outputs, speed, stretch_factor)


def _outputs_for(sources: List[str], out_dir: str) -> List[str]:
    """The output path of each source, checked before anything runs."""
    outputs: List[str] = []
    seen = {}
    for source in sources:
        output = os.path.join(out_dir, os.path.basename(source))
        output_format(output)
        key = os.path.realpath(output)
        if key in seen:
            raise ValueError("%s and %s would both be written to %s" % (seen[key], source, output))
        if os.path.exists(source) and os.path.exists(output) and os.path.samefile(source, output):
            raise ValueError("%s is the input %s itself; choose another directory" % (output, source))
        seen[key] = source
        outputs.append(output)
    return outputs


def _run(client: Any, sources: List[str], outputs: List[str], speed: Optional[float],
         stretch_factor: Optional[float]) -> List[FileResult]:
    """The files in batches, a few per worker: one task per file would cost
    the scheduler more than a short recording takes to process."""
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    size = max(1, -(-len(sources) // (workers * _BATCHES_PER_WORKER)))
    batches = [(sources[i:i + size], outputs[i:i + size]) for i in range(0, len(sources), size)]
    futures = client.map(_stretch_batch, [b[0] for b in batches], [b[1] for b in batches], speed=speed,
                         stretch_factor=stretch_factor, pure=False)
    results: List[FileResult] = []
    for (batch_sources, batch_outputs), future in zip(batches, futures):
        try:
            results.extend(future.result())
        except Exception as error:  # the worker itself was lost
            lost = "%s: %s" % (type(error).__name__, error)
            results.extend(FileResult(s, o, error=lost) for s, o in zip(batch_sources, batch_outputs))
    return results


def _stretch_batch(sources: List[str], outputs: List[str], speed: Optional[float],
                   stretch_factor: Optional[float]) -> List[FileResult]:
    return [_stretch_one(s, o, speed, stretch_factor) for s, o in zip(sources, outputs)]


def _stretch_one(source: str, output: str, speed: Optional[float], stretch_factor: Optional[float]) -> FileResult:
    """One file on a worker; any failure becomes the result's error."""
    try:
        frames = process_file(source, output, speed, stretch_factor=stretch_factor)
    except Exception as error:
        return FileResult(source, output, error="%s: %s" % (type(error).__name__, error))
    return FileResult(source, output, frames)
