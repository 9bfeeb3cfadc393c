"""Speeds a second of 22.05 kHz stereo float audio up 1.25 times with the
Python binding (needs numpy; the library is $LENTAVO_LIBRARY when set).
    python3 speed_up.py
"""
import math
import sys

import numpy as np

import lentavo

rate = 22050
t = np.arange(rate) / rate
clip = np.stack([0.3 * np.sin(2 * np.pi * 220 * t), 0.3 * np.sin(2 * np.pi * 330 * t)], axis=1).astype(np.float32)
fast = lentavo.change_speed(clip, rate, 1.25)
print(f"speed_up: {len(clip)} frames in, {len(fast)} out at speed 1.25 ({fast.dtype}, {fast.shape[1]} channels)")
sys.exit(0 if len(fast) == math.floor(len(clip) / 1.25 + 0.5) else 1)
