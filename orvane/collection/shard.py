"""The one function every runner calls: a group of files into a committed shard.

A shard is a folder `shards/<id>/` of the index:
  chunks.sqlite     files, chunks (text, page, token counts) and errors, keyed by chunk key
  vectors.usearch   the chunks' vectors under the same keys
  bm25-local.json   a BM25 index of the shard's chunks alone (its term counts)
  terms.json        document frequencies and lengths, which the global reduce sums
  COMMIT            written last: the shard's summary and the fingerprints of its files
It is built in a private folder and renamed into place whole, so a killed worker leaves no
half shard under the shard's name; only the COMMIT marker makes it count.
"""

from __future__ import annotations

import collections
import json
import os
import secrets
import sqlite3
import time
from dataclasses import dataclass, field
from typing import Any

from orvane import _native
from orvane.collection.documents import ChunkRecord, FileChunks, FileFailure, chunk_file, search_text
from orvane.collection.embedding import Embedder, EmbeddingError
from orvane.collection.sources import SourceFile
from orvane.collection.storage import MAX_SMALL_FILE, read_bounded, remove_tree, sync_directory, write_atomically, write_with

COMMIT = "COMMIT"
CHUNKS = "chunks.sqlite"
VECTORS = "vectors.usearch"
LOCAL_BM25 = "bm25-local.json"
TERMS = "terms.json"
METRIC = "cos"


@dataclass(frozen=True)
class FileError:
    path: str
    stage: str
    message: str


@dataclass(frozen=True)
class ShardTask:
    """What a worker needs to build one shard; `crashed` files are not read again, only
    recorded (they killed a worker before)."""
    index: str
    shard_id: str
    files: tuple[SourceFile, ...]
    chunk_tokens: int
    embedder: Embedder
    crashed: tuple[FileError, ...] = ()


@dataclass
class ShardSummary:
    shard_id: str
    files: int = 0
    pages: int = 0
    chunks: int = 0
    dimensions: int | None = None
    errors: list[FileError] = field(default_factory=list)
    seconds: float = 0.0
    reused: bool = False

    def to_json(self) -> dict[str, Any]:
        return {"shard": self.shard_id, "files": self.files, "pages": self.pages, "chunks": self.chunks,
                "dimensions": self.dimensions, "seconds": round(self.seconds, 3),
                "errors": [[e.path, e.stage, e.message] for e in self.errors]}

    @classmethod
    def from_json(cls, data: dict[str, Any]) -> ShardSummary:
        errors = [FileError(str(p), str(s), str(m)) for p, s, m in data["errors"]]
        return cls(str(data["shard"]), int(data["files"]), int(data["pages"]), int(data["chunks"]),
                   None if data["dimensions"] is None else int(data["dimensions"]), errors, float(data["seconds"]))


def shard_folder(index: str, shard_id: str) -> str:
    return os.path.join(index, "shards", shard_id)


def read_commit(folder: str) -> dict[str, Any] | None:
    """The commit marker's record, or None when the shard is not (or not validly) committed."""
    try:
        data = json.loads(read_bounded(os.path.join(folder, COMMIT), MAX_SMALL_FILE, follow_links=False))
        ShardSummary.from_json(data["summary"])
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return data if isinstance(data, dict) else None


def build_shard(task: ShardTask) -> ShardSummary:
    """Reads, chunks, embeds and writes the task's files as the committed shard `task.shard_id`.
    A file that fails is recorded with its stage and left out; the shard is written even when
    every file failed, so the group is not redone until one of its files changes."""
    started = time.monotonic()
    summary = ShardSummary(task.shard_id, files=len(task.files))
    crashed = {e.path for e in task.crashed}
    summary.errors.extend(task.crashed)
    files: list[tuple[SourceFile, FileChunks | None]] = []
    for source in task.files:
        if source.path in crashed:
            files.append((source, None))
            continue
        try:
            files.append((source, chunk_file(source, task.chunk_tokens)))
        except FileFailure as failure:
            summary.errors.append(FileError(source.path, failure.stage, failure.message))
            files.append((source, None))
        except MemoryError:
            summary.errors.append(FileError(source.path, "read", "out of memory"))
            files.append((source, None))
    vectors = _embed(task.embedder, files, summary)
    summary.pages = sum(chunks.pages for _, chunks in files if chunks)
    summary.chunks = sum(len(chunks.chunks) for _, chunks in files if chunks)
    summary.errors.sort(key=lambda e: e.path)
    _write(task, files, vectors, summary)
    summary.seconds = time.monotonic() - started
    return summary


def probe_file(source: SourceFile, chunk_tokens: int, embedder: Embedder) -> None:
    """The per-file work of `build_shard` without writing anything: run alone on each file of a
    group whose worker died, it finds the file that kills a worker."""
    try:
        chunks = chunk_file(source, chunk_tokens)
        embedder.embed([search_text(c.text) for c in chunks.chunks])
    except (FileFailure, EmbeddingError, MemoryError):
        pass


def _embed(embedder: Embedder, files: list[tuple[SourceFile, FileChunks | None]],
           summary: ShardSummary) -> list[Any]:
    """One batch for the whole shard (what a model runs fastest); when that fails, file by file,
    so that the failure is the file's."""
    texts = [search_text(c.text) for _, chunks in files if chunks for c in chunks.chunks]
    if not texts:
        return []
    try:
        vectors = embedder.embed(texts)
        summary.dimensions = len(vectors[0])
        return list(vectors)
    except EmbeddingError:
        pass
    kept: list[Any] = []
    for index, (source, chunks) in enumerate(files):
        if not chunks:
            continue
        try:
            file_vectors = embedder.embed([search_text(c.text) for c in chunks.chunks])
            size = len(file_vectors[0])
            if summary.dimensions is not None and size != summary.dimensions:
                raise EmbeddingError(f"vectors have {size} dimensions, earlier files' have {summary.dimensions}")
            summary.dimensions = size
            kept.extend(file_vectors)
        except EmbeddingError as error:
            summary.errors.append(FileError(source.path, "embed", str(error)))
            files[index] = (source, None)
    return kept


def _write(task: ShardTask, files: list[tuple[SourceFile, FileChunks | None]], vectors: list[Any],
           summary: ShardSummary) -> None:
    shards = os.path.join(task.index, "shards")
    private = os.path.join(shards, f".{task.shard_id}.{secrets.token_hex(6)}")
    os.mkdir(private)
    try:
        records = [record for _, chunks in files if chunks for record in chunks.chunks]
        _write_chunks(os.path.join(private, CHUNKS), files, summary.errors)
        if records:
            corpus = [r.keywords for r in records]
            _native.RagIndex(corpus).save(os.path.join(private, LOCAL_BM25))
            _write_terms(os.path.join(private, TERMS), corpus)
            vector_index = _native.VectorIndex(summary.dimensions or 1, METRIC)
            vector_index.add(list(range(len(records))), vectors)
            vector_index.save(os.path.join(private, VECTORS))
        sync_directory(private)
        target = shard_folder(task.index, task.shard_id)
        if os.path.lexists(target):
            if read_commit(target) is not None:  # another attempt at the same group finished first
                remove_tree(private)
                return
            remove_tree(target)
        os.rename(private, target)
    except BaseException:
        remove_tree(private)
        raise
    commit = {"summary": summary.to_json(), "embedding": task.embedder.name, "chunk_tokens": task.chunk_tokens,
              "files": [[s.path, s.kind, s.size, s.mtime_ns] for s in task.files]}
    write_atomically(os.path.join(target, COMMIT), json.dumps(commit).encode())


def _write_chunks(path: str, files: list[tuple[SourceFile, FileChunks | None]], errors: list[FileError]) -> None:
    def fill(temporary: str) -> None:
        connection = sqlite3.connect(temporary)
        try:
            connection.executescript(
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                "CREATE TABLE files (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL, kind TEXT NOT NULL,"
                " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, pages INTEGER NOT NULL, chunks INTEGER NOT NULL);"
                "CREATE TABLE chunks (key INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, page INTEGER NOT NULL,"
                " position INTEGER NOT NULL, budget_tokens INTEGER NOT NULL, tokens INTEGER NOT NULL, text TEXT NOT NULL);"
                "CREATE TABLE errors (path TEXT NOT NULL, stage TEXT NOT NULL, message TEXT NOT NULL);")
            key = 0
            rows: list[tuple[int, int, int, int, int, int, str]] = []
            for file_id, (source, chunks) in enumerate(files):
                records: list[ChunkRecord] = chunks.chunks if chunks else []
                connection.execute("INSERT INTO files VALUES (?, ?, ?, ?, ?, ?, ?)",
                                   (file_id, source.path, source.kind, source.size, source.mtime_ns,
                                    chunks.pages if chunks else 0, len(records)))
                for record in records:
                    rows.append((key, file_id, record.page, record.position, record.budget_tokens, record.tokens, record.text))
                    key += 1
            connection.executemany("INSERT INTO chunks VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
            connection.executemany("INSERT INTO errors VALUES (?, ?, ?)", [(e.path, e.stage, e.message) for e in errors])
            connection.commit()
        finally:
            connection.close()

    write_with(path, fill)


def _write_terms(path: str, corpus: list[list[str]]) -> None:
    frequencies: collections.Counter[str] = collections.Counter()
    for keywords in corpus:
        frequencies.update(set(keywords))
    terms = {"documents": len(corpus), "total_length": sum(len(k) for k in corpus),
             "document_frequencies": dict(sorted(frequencies.items()))}
    write_atomically(path, json.dumps(terms, ensure_ascii=False).encode())
