"""Shards built as Ray tasks: on a runtime this runner starts on this machine and stops again,
or on a running cluster (`address="auto"`, "ray://host:10001", "host:6379"). The index folder
must be on storage that every node sees at the same path; orvane, and the module of a user's
embedding function, must be importable on every node.

Plain Ray tasks, at most a few per CPU of the cluster in flight, consumed as they finish. A task
whose worker or node dies is run once more by Ray itself (a lost node costs only its groups);
one that dies again is handed to the crash containment every runner shares."""

from __future__ import annotations

import collections
import logging
import os
import pickle
import socket
import sys
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any, TypeVar

from orvane.collection.embedding import EmbeddingError
from orvane.collection.runners import CRASHED, ContainingRunner
from orvane.collection.shard import ShardSummary, ShardTask

INSTALL_HINT = "Ray is not installed: pip install 'orvane[ray]'"
# Our calls keep only summaries in Ray's object store.
LOCAL_OBJECT_STORE = 128 * 1024 * 1024
Item = TypeVar("Item")
Result = TypeVar("Result")


def _apply(call: bytes) -> Any:
    """Runs a pickled (function, item) on a worker. Unpickled here, not by Ray, so that a node
    that cannot import the embedding function raises our error, naming the node."""
    try:
        function, item = pickle.loads(call)
    except EmbeddingError as error:
        raise EmbeddingError(f"{error} (on {socket.gethostname()})") from None
    return function(item)


class RayRunner(ContainingRunner):
    """`address=None` starts a local runtime with this machine's CPUs (stopped by `close`);
    `tasks` bounds the tasks running at once (default: the cluster's CPUs)."""

    def __init__(self, address: str | None = None, tasks: int | None = None) -> None:
        try:
            import ray  # type: ignore[import-not-found, unused-ignore]  # the ray extra
        except ImportError:
            raise ImportError(INSTALL_HINT) from None
        self._ray: Any = ray
        self.address = address
        self.tasks = tasks
        self._started_here = False
        self._remote: Any = None

    def run(self, tasks: Sequence[ShardTask]) -> Iterator[ShardSummary]:
        if tasks:
            self._connect()
        yield from super().run(tasks)

    def map(self, function: Callable[[Item], Result], items: Sequence[Item]) -> Iterator[Result]:
        if len(items) <= 1:
            yield from map(function, items)
            return
        self._connect()
        for _, outcome in self._each(function, items, contain=False):
            yield outcome

    def close(self) -> None:
        if self._started_here:
            self._ray.shutdown()
            self._started_here = False
        self._remote = None

    def __enter__(self) -> RayRunner:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _contained(self, call: Callable[[Item], object], items: Iterable[Item]) -> Iterator[tuple[Item, object]]:
        yield from self._each(call, items, contain=True)

    def _each(self, call: Callable[[Item], Any], items: Iterable[Item], contain: bool) -> Iterator[tuple[Item, Any]]:
        ray = self._ray
        died = (ray.exceptions.WorkerCrashedError, ray.exceptions.NodeDiedError, ray.exceptions.OutOfMemoryError)
        limit = self.tasks or max(1, int(ray.cluster_resources().get("CPU", 1)))
        queue = collections.deque(items)
        pending: dict[Any, Item] = {}
        while queue or pending:
            while queue and len(pending) < limit:
                item = queue.popleft()
                pending[self._remote.remote(pickle.dumps((call, item)))] = item
            ready, _ = ray.wait(list(pending), num_returns=1)
            for reference in ready:
                item = pending.pop(reference)
                try:
                    yield item, ray.get(reference)
                except died:
                    if not contain:
                        raise
                    yield item, CRASHED

    def _connect(self) -> None:
        if self._remote is not None:
            return
        ray = self._ray
        if not ray.is_initialized():
            options: dict[str, Any] = {"include_dashboard": False, "log_to_driver": False,
                                       "logging_level": logging.ERROR, "configure_logging": True}
            if self.address is None:
                # Workers import what this process imports (orvane, the user's embedding module).
                paths = [p for p in sys.path if p and os.path.isdir(p)]
                options.update(num_cpus=os.cpu_count() or 1, object_store_memory=LOCAL_OBJECT_STORE,
                               runtime_env={"env_vars": {"PYTHONPATH": os.pathsep.join(paths)}})
            else:
                options["address"] = self.address
            ray.init(**options)
            self._started_here = True
        # Ray runs a task again once when its worker or node dies: a lost node costs only the
        # groups it held, and a file that kills its worker does so twice before it is blamed.
        self._remote = ray.remote(num_cpus=1, max_retries=1)(_apply)
