#!/usr/bin/python3
"""Files per second of lentavo.dask.stretch_files on a LocalCluster of 1, 2
and 4 single-threaded worker processes.

    LENTAVO_LIBRARY=build/release/library/libLentavo.so.1 /usr/bin/python3 bench/python_dask_files.py [FILES] [SECONDS]

FILES recordings (default 400) of SECONDS (default 3) of 16 kHz mono speech,
written once to a temporary directory; each cluster is started before its
clock starts, so the figures are throughput, not start-up. Each worker count
runs twice and the faster run is printed. Needs Debian's python3-distributed
and python3-soundfile.
"""
import os
import sys
import tempfile
import time

import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
from conftest import speech  # noqa: E402  (the tests' speech-like signal; puts the tree's lentavo first)

import distributed  # noqa: E402
from lentavo.dask import stretch_files  # noqa: E402

RATE = 16000


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    with tempfile.TemporaryDirectory() as work:
        paths = []
        for i in range(count):
            path = os.path.join(work, "in", "call-%04d.wav" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            sf.write(path, speech(int(RATE * seconds), seed=i, rate=RATE), RATE, subtype="PCM_16")
            paths.append(path)
        print("%d files of %g s at %d Hz mono, speed 1.5, on %d cores" % (count, seconds, RATE, os.cpu_count()))
        for workers in (1, 2, 4):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, distributed.Client(cluster) as client:
                best = min(timed_run(client, paths, os.path.join(work, "out-%d-%d" % (workers, run)))
                           for run in range(2))
            print("%d worker%s: %7.1f files/s" % (workers, "" if workers == 1 else "s", count / best))


def timed_run(client: "distributed.Client", paths: list, out_dir: str) -> float:
    start = time.perf_counter()
    results = stretch_files(paths, out_dir, 1.5, client=client)
    elapsed = time.perf_counter() - start
    failed = [r for r in results if not r.ok]
    if failed:
        raise SystemExit("%d files failed, e.g. %s: %s" % (len(failed), failed[0].source, failed[0].error))
    return elapsed


if __name__ == "__main__":
    main()
