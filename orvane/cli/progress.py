"""What a run shows while it works: a bar on a terminal (tqdm, from the `cli` extra), a plain
line every few seconds otherwise, nothing with --quiet; and the summary at the end."""

from __future__ import annotations

import shutil
import sys
import time
from typing import TextIO

from orvane.collection import IndexReport, Progress

LINE_EVERY = 5.0


def _rate(state: Progress) -> str:
    seconds = max(time.monotonic() - state.started, 1e-9)
    return f"{state.pages / seconds:,.0f} pages/s"


class LineProgress:
    """A status line at most every LINE_EVERY seconds (logs, CI, pipes)."""

    def __init__(self, stream: TextIO = sys.stderr) -> None:
        self._stream = stream
        self._last = 0.0

    def __call__(self, state: Progress) -> None:
        now = time.monotonic()
        if now - self._last < LINE_EVERY and state.shards_done < state.shards_total:
            return
        self._last = now
        print(f"orvane index: {state.files_done}/{state.files_total} files, {state.failed} failed, "
              f"{state.pages:,} pages, {state.chunks:,} chunks, {_rate(state)}", file=self._stream, flush=True)

    def close(self) -> None:
        pass


class BarProgress:
    """tqdm's bar over files, with pages, chunks, failures and the page rate beside it."""

    def __init__(self) -> None:
        from tqdm import tqdm

        # A terminal that reports no size (some ptys) would hide the bar.
        size = shutil.get_terminal_size((100, 24))
        self._bar = tqdm(total=0, unit="file", desc="orvane index", file=sys.stderr, ncols=size.columns, nrows=size.lines)

    def __call__(self, state: Progress) -> None:
        self._bar.total = state.files_total
        self._bar.n = state.files_done
        self._bar.set_postfix_str(f"{state.pages:,} pages, {state.chunks:,} chunks, {state.failed} failed, {_rate(state)}",
                                  refresh=False)
        self._bar.refresh()

    def close(self) -> None:
        self._bar.close()


def progress_display(quiet: bool, stream: TextIO = sys.stderr) -> LineProgress | BarProgress | None:
    if quiet:
        return None
    if stream.isatty():
        try:
            return BarProgress()
        except ImportError:
            pass
    return LineProgress(stream)


def summary_line(report: IndexReport) -> str:
    return (f"orvane index: {report.files} files indexed, {report.failed} failed, {report.skipped} skipped; "
            f"{report.pages:,} pages, {report.chunks:,} chunks in {report.shards} shards "
            f"({report.shards_built} built); {report.seconds:.1f} s, {report.pages_per_second:,.0f} pages/s")
