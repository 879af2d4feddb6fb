"""Shared helpers of the benchmarks: timing, corpus access and the ratio table."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))  # the shared real-text corpus


def best_time(function, repeat=5, min_time=0.2):
    """Minimum seconds per call over `repeat` rounds, each at least `min_time` long."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            function()
        if time.perf_counter() - start >= min_time / 4 or calls > 1 << 20:
            break
        calls *= 2
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def sized(text, size):
    """`text` repeated or cut to about `size` bytes of UTF-8, on a character boundary."""
    data = text.encode()
    data = (data * (size // max(len(data), 1) + 1))[:size]
    return data.decode("utf-8", "ignore")


def print_table(title, header, rows):
    print(f"\n{title}")
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)))
