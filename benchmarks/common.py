"""Shared helpers of the benchmarks: timing, text sizes and the ratio table.

Every benchmark runs from the repository's root with the tests' helpers (tests/support: the
real-text corpora, the reference implementations) on the path, against the orvane that the
interpreter has installed (scripts/demo.sh or scripts/test.sh installs it into a venv):

    PYTHONPATH=tests python benchmarks/bench_<feature>.py
"""

import time


def calls_per_round(function, min_time=0.2):
    """How many calls of `function` take about a quarter of `min_time` or more."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            function()
        if time.perf_counter() - start >= min_time / 4 or calls > 1 << 20:
            return calls
        calls *= 2


def best_times(functions, repeat=5, min_time=0.2):
    """Minimum seconds per call of each function over `repeat` rounds that take turns between
    them, so that a busy spell of a shared machine slows each of them alike, not one."""
    calls = [calls_per_round(function, min_time) for function in functions]
    best = [float("inf")] * len(functions)
    for _ in range(repeat):
        for i, function in enumerate(functions):
            start = time.perf_counter()
            for _ in range(calls[i]):
                function()
            best[i] = min(best[i], (time.perf_counter() - start) / calls[i])
    return best


def best_time(function, repeat=5, min_time=0.2):
    """Minimum seconds per call over `repeat` rounds, each at least `min_time` long."""
    return best_times([function], repeat, min_time)[0]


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
