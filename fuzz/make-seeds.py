#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small inputs that decode to typical
streams (priming, rate changes, odd and short blocks, broken calls), so the
fuzzers start from meaningful sequences.

Usage: make-seeds.py OUTDIR   (creates OUTDIR/abi and OUTDIR/model)
"""
import os
import random
import struct
import sys


def abi_seeds(rng):
    """Ops: 0 rate (pick, mode), 1 reload, 2..7 calc (lo, hi[, extra], flags),
    8 flush the stream handle. Flags 0x10 first offer the handle a buffer one
    byte short."""
    def rate(pick, mode):
        return bytes([0, pick, mode & 0xFF])

    def calc(n, flags=0, big=False):
        if big:
            return bytes([2, n & 0xFF, (n >> 8) & 0xFF, 0, flags])
        return bytes([3, n & 0xFF, (n >> 8) & 0xFF, flags])

    seeds = {
        "natural": calc(8000) + calc(4096) + calc(0),
        "speed-1.5": rate(5, 0) + calc(1600) + calc(1600),
        "short-start": calc(100) + calc(100) + calc(121) + calc(3000),
        "odd-blocks": rate(3, 0) + calc(777) + calc(1) + calc(3) + calc(5001),
        "bad-rates": rate(0, 0) + rate(1, 1) + rate(255, 0) + rate(5, 3) + calc(2000),
        "broken-calls": calc(500, 1) + calc(500, 2) + calc(500, 3) + calc(500, 4) + calc(500),
        "reload": rate(6, 0) + calc(1000) + bytes([1]) + calc(1000),
        "large": rate(8, 0) + calc(40000, big=True),
        "slow": rate(9, 0) + calc(2000) + rate(10, 1) + calc(3000),
        "flush": rate(5, 0) + calc(3001) + bytes([8]) + calc(2000) + bytes([8, 8]) + calc(777),
        "short-buffer": rate(7, 0) + calc(3000, 0x10) + calc(1, 0x10) + calc(5000, 0x10),
    }
    for i in range(8):
        seeds["random-%d" % i] = bytes(rng.randrange(256) for _ in range(rng.randrange(16, 200)))
    # A rate given as raw double bits: pick 200 takes the next 8 bytes.
    seeds["raw-double"] = bytes([0, 200]) + struct.pack(">d", 1.75) + bytes([0]) + calc(5000)
    return seeds


def model_seeds(rng):
    """Ops: below 32 a rate, up to 223 a small block, above a larger one."""
    seeds = {
        "natural": bytes([40, 255, 41, 255, 42, 100]),
        "speed-changes": bytes([8, 250, 200, 3, 231, 10, 200, 13, 99, 150, 240, 30]),
        "stretch": bytes([20, 230, 50, 17, 250, 9, 37, 77]),
        "tiny": bytes([33, 1] * 40),
    }
    for i in range(8):
        seeds["random-%d" % i] = bytes(rng.randrange(256) for _ in range(rng.randrange(32, 400)))
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(2026)
    for name, seeds in (("abi", abi_seeds(rng)), ("model", model_seeds(rng))):
        folder = os.path.join(sys.argv[1], name)
        os.makedirs(folder, exist_ok=True)
        for seed_name, data in seeds.items():
            with open(os.path.join(folder, seed_name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
