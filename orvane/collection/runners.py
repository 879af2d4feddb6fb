"""How the shards of a run are built: a runner calls `build_shard` on every task and yields each
summary as it comes. The runners differ only in where that call happens."""

from __future__ import annotations

import collections
import ctypes
import multiprocessing
import os
import signal
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from concurrent.futures.process import BrokenProcessPool
from dataclasses import replace
from functools import partial
from typing import Protocol, TypeVar

from orvane.collection.shard import FileError, ShardSummary, ShardTask, build_shard, probe_file

CRASH_MESSAGE = "a worker process died while indexing this file (a native crash or out of memory)"
Item = TypeVar("Item")
Result = TypeVar("Result")


class Runner(Protocol):
    """Builds every task's shard and yields the summaries in any order; `map` runs the steps
    that follow (the collection's BM25 figures, batch by batch) where the shards were built."""

    def run(self, tasks: Sequence[ShardTask]) -> Iterator[ShardSummary]: ...

    def map(self, function: Callable[[Item], Result], items: Sequence[Item]) -> Iterator[Result]: ...


class SerialRunner:
    """Everything in the calling process, one shard after the other."""

    def run(self, tasks: Sequence[ShardTask]) -> Iterator[ShardSummary]:
        for task in tasks:
            yield build_shard(task)

    def map(self, function: Callable[[Item], Result], items: Sequence[Item]) -> Iterator[Result]:
        return map(function, items)


class _Crashed:
    """The outcome of a call whose worker process died."""


CRASHED = _Crashed()


class ContainingRunner:
    """What every runner with worker processes does with a group whose worker died: the group's
    files are tried one by one, each alone, until the file that kills a worker is found; the
    shard is then built without it and the file recorded (stage "crash"). Subclasses say where
    calls run (`_contained`)."""

    def run(self, tasks: Sequence[ShardTask]) -> Iterator[ShardSummary]:
        crashed: list[ShardTask] = []
        for task, outcome in self._contained(build_shard, tasks):
            if isinstance(outcome, ShardSummary):
                yield outcome
            else:
                crashed.append(task)
        for task in crashed:
            yield self._without_killers(task)

    def _contained(self, call: Callable[[Item], object], items: Iterable[Item]) -> Iterator[tuple[Item, object]]:
        """(item, call(item) or CRASHED) for every item, in any order."""
        raise NotImplementedError

    def _without_killers(self, task: ShardTask) -> ShardSummary:
        probe = partial(probe_file, chunk_tokens=task.chunk_tokens, embedder=task.embedder)
        killers = tuple(FileError(source.path, "crash", CRASH_MESSAGE)
                        for source, outcome in self._contained(probe, task.files) if outcome is CRASHED)
        retry = replace(task, crashed=task.crashed + killers)
        for _, outcome in self._contained(build_shard, [retry]):
            if isinstance(outcome, ShardSummary):
                return outcome
        # It died again with no file to blame (a crash that comes and goes): record them all.
        everyone = tuple(FileError(s.path, "crash", CRASH_MESSAGE) for s in task.files)
        return build_shard(replace(task, crashed=everyone))


class ProcessRunner(ContainingRunner):
    """Shards built in worker processes of this machine, `workers` at a time."""

    def __init__(self, workers: int | None = None) -> None:
        self.workers = max(1, workers or os.cpu_count() or 1)

    def map(self, function: Callable[[Item], Result], items: Sequence[Item]) -> Iterator[Result]:
        if len(items) <= 1:
            yield from map(function, items)
            return
        pool = _pool(min(self.workers, len(items)))
        try:
            yield from pool.map(function, items)
        finally:
            pool.shutdown(wait=True, cancel_futures=True)

    def _contained(self, call: Callable[[Item], object], items: Iterable[Item]) -> Iterator[tuple[Item, object]]:
        """(item, call(item) or CRASHED) for every item. At most `workers` calls are in flight,
        so a worker's death leaves only those as suspects: each is then run again alone."""
        queue = collections.deque(items)
        pool = _pool(self.workers)
        try:
            while queue:
                in_flight: dict[Future[object], Item] = {}
                suspects: list[Item] = []
                while (queue or in_flight) and not suspects:
                    while queue and len(in_flight) < self.workers:
                        item = queue.popleft()
                        in_flight[pool.submit(call, item)] = item
                    done, _ = wait(in_flight, return_when=FIRST_COMPLETED)
                    for future in done:
                        item = in_flight.pop(future)
                        try:
                            yield item, future.result()
                        except BrokenProcessPool:
                            suspects.append(item)
                if not suspects:
                    break
                for future, item in in_flight.items():  # they broke with the pool
                    try:
                        yield item, future.result()
                    except BrokenProcessPool:
                        suspects.append(item)
                pool.shutdown(wait=True, cancel_futures=True)
                for item in suspects:
                    yield item, self._alone(call, item)
                pool = _pool(self.workers)
        finally:
            pool.shutdown(wait=True, cancel_futures=True)

    @staticmethod
    def _alone(call: Callable[[Item], object], item: Item) -> object:
        pool = _pool(1)
        try:
            return pool.submit(call, item).result()
        except BrokenProcessPool:
            return CRASHED
        finally:
            pool.shutdown(wait=True, cancel_futures=True)


def _pool(workers: int) -> ProcessPoolExecutor:
    # forkserver: workers do not inherit the caller's threads (a fork of a threaded process can
    # deadlock) and start faster than spawned interpreters.
    return ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("forkserver"),
                               initializer=_end_with_parent)


def _end_with_parent() -> None:
    """A worker dies with the process that started it (a driver killed with SIGKILL leaves no
    worker writing into the index behind it)."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the driver's to handle
