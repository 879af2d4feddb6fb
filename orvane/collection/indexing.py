"""A folder of documents into an index folder, and the same run again after a crash or after
files changed: shards whose files did not change are kept, the others are built by a runner,
then the BM25 figures of the whole collection are written into every shard and the manifest
last."""

from __future__ import annotations

import datetime
import hashlib
import json
import os
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from functools import partial
from typing import TYPE_CHECKING

from orvane.collection.embedding import EmbedFunction, Embedder, EmbeddingError, embedder_for
from orvane.collection.global_bm25 import merge_statistics, partial_statistics, write_collection_table, write_shard_bm25
from orvane.collection.manifest import ERRORS, MANIFEST, VERSION, IndexFormatError, Manifest, ShardEntry, read_manifest, write_manifest
from orvane.collection.runners import ProcessRunner, Runner, SerialRunner
from orvane.collection.shard import FileError, ShardSummary, ShardTask, read_commit, shard_folder
from orvane.collection.sources import PDF, SourceFile, select_files
from orvane.collection.storage import FolderLock, remove_tree, write_atomically

if TYPE_CHECKING:
    from orvane.collection.ray_runner import RayRunner

DEFAULT_CHUNK_TOKENS = 512
DEFAULT_SHARD_CHUNKS = 4096
# Bytes of file per token, to plan groups of about `shard_chunks` chunks before reading them:
# plain text has about four; the PDFs measured had about ten (fonts, images, structure).
_BYTES_PER_TOKEN = {PDF: 10, "text": 4}
# A bound on the files of a group too, so that a folder of tiny files still makes several.
_MAX_GROUP_FILES = 2048
_BM25_BATCH = 64  # shards per step of the collection's BM25 reduce and write


class IndexBusyError(RuntimeError):
    """Another run holds the index folder's lock."""


class StrictStop(RuntimeError):
    """A file failed and the run was asked to stop at the first failure."""

    def __init__(self, error: FileError) -> None:
        super().__init__(f"{error.path}: {error.stage}: {error.message}")
        self.error = error


@dataclass
class Progress:
    """Where a run stands; handed to the progress callback after each shard."""
    files_total: int
    shards_total: int
    files_done: int = 0
    shards_done: int = 0
    failed: int = 0
    pages: int = 0
    chunks: int = 0
    started: float = field(default_factory=time.monotonic)


@dataclass
class IndexReport:
    index: str
    files: int
    failed: int
    skipped: int
    pages: int
    chunks: int
    shards: int
    shards_built: int
    errors: list[FileError]
    seconds: float

    @property
    def pages_per_second(self) -> float:
        return self.pages / self.seconds if self.seconds > 0 else 0.0


def index_files(sources: Sequence[str], index: str, *, chunk_tokens: int = DEFAULT_CHUNK_TOKENS,
                shard_chunks: int = DEFAULT_SHARD_CHUNKS, workers: int | None = None,
                runner: Runner | None = None, ray: bool | str = False, embed: EmbedFunction | str | None = None,
                include: Sequence[str] = (), exclude: Sequence[str] = (), strict: bool = False,
                progress: Callable[[Progress], None] | None = None) -> IndexReport:
    """Indexes the PDF and text files of `sources` (files and folders) into the folder `index`.

    Runs again after an interruption or a change of the files redo only what is needed. Uses
    all local cores unless `workers` or `runner` say otherwise (`workers=1`: this process);
    `ray=True` runs the groups as Ray tasks on a runtime started here, `ray="auto"` (or an
    address) on a running cluster, `workers` tasks at once (default: every CPU).
    `embed` is `hash_embed` by default, or a function (texts in, vectors out) importable by
    name, or its name "module:function". Raises IndexBusyError when another run holds the
    folder, StrictStop with `strict` at the first file that fails."""
    if chunk_tokens < 1 or shard_chunks < 1:
        raise ValueError("chunk_tokens and shard_chunks must be at least 1")
    started = time.monotonic()
    embedder = embedder_for(embed)
    owned: RayRunner | None = None
    if ray:
        from orvane.collection.ray_runner import RayRunner

        runner = owned = RayRunner(None if ray is True else ray, tasks=workers)
    elif runner is None:
        runner = SerialRunner() if workers == 1 else ProcessRunner(workers)
    if not isinstance(runner, SerialRunner) and not embedder.importable():
        raise EmbeddingError(f"the embedding function {embedder.name} cannot be imported by name in worker "
                             "processes: make it a module-level function, or index with workers=1")
    _prepare_folder(index)
    lock = FolderLock(index)
    if not lock.acquire():
        raise IndexBusyError(f"{index}: another 'orvane index' run is writing this index; wait for it to finish")
    try:
        return _run(sources, os.path.abspath(index), chunk_tokens, shard_chunks, runner, embedder,
                    include, exclude, strict, progress, started)
    finally:
        lock.release()
        if owned is not None:
            owned.close()


def _run(sources: Sequence[str], index: str, chunk_tokens: int, shard_chunks: int, runner: Runner,
         embedder: Embedder, include: Sequence[str], exclude: Sequence[str], strict: bool,
         progress: Callable[[Progress], None] | None, started: float) -> IndexReport:
    shards_dir = os.path.join(index, "shards")
    for name in os.listdir(shards_dir):
        if name.startswith("."):  # a private folder of a worker that was killed
            remove_tree(os.path.join(shards_dir, name))
    selection = select_files(sources, include, exclude, skip_folder=index)
    walk_errors = [FileError(e.path, "walk", e.message) for e in selection.errors]
    if strict and walk_errors:
        raise StrictStop(walk_errors[0])

    kept = _unchanged_shards(index, selection.files, chunk_tokens, embedder)
    kept_paths = {path for _, paths in kept for path in paths}
    pool = [f for f in selection.files if f.path not in kept_paths]
    groups = plan_groups(pool, chunk_tokens, shard_chunks)
    summaries = [summary for summary, _ in kept]
    tasks = []
    for group in groups:
        shard_id = group_id(group, chunk_tokens, embedder.name)
        commit = read_commit(shard_folder(index, shard_id))
        if commit is not None:  # built by an earlier run that did not finish
            summaries.append(ShardSummary.from_json(commit["summary"]))
        else:
            tasks.append(ShardTask(index, shard_id, tuple(group), chunk_tokens, embedder))

    state = Progress(files_total=len(selection.files), shards_total=len(summaries) + len(tasks))
    for summary in summaries:
        _advance(state, summary)
    if progress:
        progress(state)
    for summary in runner.run(tasks):
        summaries.append(summary)
        _advance(state, summary)
        if progress:
            progress(state)
        if strict and summary.errors:
            raise StrictStop(summary.errors[0])

    summaries.sort(key=lambda s: s.shard_id)
    manifest = _finish(index, runner, summaries, chunk_tokens, shard_chunks, embedder, walk_errors, selection.files)
    errors = walk_errors + [e for s in summaries for e in s.errors]
    errors.sort(key=lambda e: e.path)
    return IndexReport(index, len(selection.files) - sum(len(s.errors) for s in summaries), len(errors),
                       selection.skipped, manifest.pages, sum(s.chunks for s in summaries), len(summaries),
                       len(tasks), errors, time.monotonic() - started)


def plan_groups(files: Sequence[SourceFile], chunk_tokens: int, shard_chunks: int) -> list[list[SourceFile]]:
    """Consecutive files (in path order) of about `shard_chunks` chunks each, by their size: the
    same files always give the same groups, whatever the runner."""
    groups: list[list[SourceFile]] = []
    group: list[SourceFile] = []
    estimate = 0.0
    for source in files:
        chunks = max(1.0, source.size / (_BYTES_PER_TOKEN.get(source.kind, 4) * chunk_tokens))
        if group and (estimate + chunks > shard_chunks or len(group) >= _MAX_GROUP_FILES):
            groups.append(group)
            group, estimate = [], 0.0
        group.append(source)
        estimate += chunks
    if group:
        groups.append(group)
    return groups


def group_id(group: Sequence[SourceFile], chunk_tokens: int, embedding: str) -> str:
    """Names a shard by everything it is made from, so that a later run recognises it."""
    key = json.dumps([VERSION, chunk_tokens, embedding, [[f.path, f.kind, f.size, f.mtime_ns] for f in group]])
    return hashlib.sha256(key.encode()).hexdigest()[:32]


def _prepare_folder(index: str) -> None:
    if os.path.islink(index):
        raise IndexFormatError(f"{index}: is a symbolic link; give the index folder itself")
    if os.path.isdir(index):
        entries = set(os.listdir(index))
        if entries and not entries & {MANIFEST, "shards", "lock"}:
            raise IndexFormatError(f"{index}: exists and is not an orvane index; choose a new or empty folder")
    os.makedirs(os.path.join(index, "shards"), exist_ok=True)


def _unchanged_shards(index: str, files: Sequence[SourceFile], chunk_tokens: int,
                      embedder: Embedder) -> list[tuple[ShardSummary, set[str]]]:
    """The shards of the current manifest whose files are all still there, unchanged."""
    try:
        manifest = read_manifest(index)
    except (OSError, IndexFormatError):
        return []
    current = {f.path: [f.path, f.kind, f.size, f.mtime_ns] for f in files}
    kept = []
    for entry in manifest.shards:
        commit = read_commit(shard_folder(index, entry.shard_id))
        if commit is None or commit.get("chunk_tokens") != chunk_tokens or commit.get("embedding") != embedder.name:
            continue
        recorded = commit.get("files")
        if isinstance(recorded, list) and recorded and all(
                isinstance(f, list) and f and current.get(f[0]) == f for f in recorded):
            summary = ShardSummary.from_json(commit["summary"])
            summary.reused = True
            kept.append((summary, {f[0] for f in recorded}))
    return kept


def _advance(state: Progress, summary: ShardSummary) -> None:
    state.shards_done += 1
    state.files_done += summary.files
    state.failed += len(summary.errors)
    state.pages += summary.pages
    state.chunks += summary.chunks


def _finish(index: str, runner: Runner, summaries: list[ShardSummary], chunk_tokens: int, shard_chunks: int,
            embedder: Embedder, walk_errors: list[FileError], files: Sequence[SourceFile]) -> Manifest:
    """The collection's BM25 figures into every shard, the errors file, the manifest, and then
    the removal of what the manifest no longer names."""
    dimensions = {s.dimensions for s in summaries if s.dimensions is not None}
    if len(dimensions) > 1:
        raise ValueError(f"the embedding function gave vectors of different sizes in different shards: {sorted(dimensions)}")
    folders = [shard_folder(index, s.shard_id) for s in summaries]
    batches = [folders[i:i + _BM25_BATCH] for i in range(0, len(folders), _BM25_BATCH)]
    statistics = merge_statistics(runner.map(partial_statistics, batches))
    generation = hashlib.sha256(" ".join(s.shard_id for s in summaries).encode()).hexdigest()[:16]
    bm25_name = f"bm25-{generation}.json"
    table = os.path.join(index, bm25_name)
    if not os.path.exists(table):
        write_collection_table(table, statistics)
    for _ in runner.map(partial(write_shard_bm25, table_path=table), batches):
        pass

    errors = walk_errors + [e for s in summaries for e in s.errors]
    errors.sort(key=lambda e: e.path)
    lines = "".join(json.dumps({"path": e.path, "stage": e.stage, "error": e.message}, ensure_ascii=False) + "\n"
                    for e in errors)
    write_atomically(os.path.join(index, ERRORS), lines.encode())
    manifest = Manifest(
        chunk_tokens=chunk_tokens, shard_chunks=shard_chunks, embedding=embedder.name,
        dimensions=dimensions.pop() if dimensions else None, bm25_generation=generation,
        documents=statistics.documents, average_length=statistics.average_length,
        shards=[ShardEntry(s.shard_id, s.files, s.pages, s.chunks) for s in summaries],
        files=len(files) + len(walk_errors), failed=len(errors), pages=sum(s.pages for s in summaries),
        updated=datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"))
    write_manifest(index, manifest)

    for name in os.listdir(index):
        if name.startswith("bm25-") and name != bm25_name:
            os.unlink(os.path.join(index, name))
    named = {s.shard_id for s in summaries}
    shards_dir = os.path.join(index, "shards")
    for name in os.listdir(shards_dir):
        folder = os.path.join(shards_dir, name)
        if name not in named:
            remove_tree(folder)
            continue
        for entry in os.listdir(folder):
            if entry.startswith("bm25-") and entry not in (bm25_name, "bm25-local.json"):
                os.unlink(os.path.join(folder, entry))
    return manifest
