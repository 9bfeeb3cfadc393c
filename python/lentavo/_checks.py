"""Checks of the numbers callers pass: no silent truncation or conversion."""
from __future__ import annotations

import math
import numbers
from typing import Any


def whole_number(value: Any, name: str) -> int:
    """value as an int: an integer, or a float with no fractional part.
    bool, strings, None and other types raise TypeError; a fractional or
    non-finite float raises ValueError."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a whole number, not %r" % (name, value))
    if isinstance(value, numbers.Integral):
        return int(value)
    if not math.isfinite(value) or value != math.floor(value):
        raise ValueError("%s must be a whole number, not %r" % (name, value))
    return int(value)


def real_number(value: Any, name: str) -> float:
    """value as a float: any real number but bool (strings, None and the
    rest raise TypeError). The range is the engine's to check."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %r" % (name, value))
    return float(value)
