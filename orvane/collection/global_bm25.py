"""BM25 over many shards that scores exactly as one index over all their chunks: the document
frequencies and lengths of every shard are summed, and each shard gets a BM25 file with the
global idf of its terms and the global average length (the shard's own term counts kept)."""

from __future__ import annotations

import collections
import functools
import json
import math
import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from orvane.collection.shard import LOCAL_BM25, TERMS
from orvane.collection.storage import MAX_SMALL_FILE, read_bounded, write_atomically, write_many_atomically

# The constants of every index the extension builds (its file carries them).
K1, B, EPSILON = 1.5, 0.75, 0.25
_LOCAL_IDF = b'],"idf":{'
_WRITE_BUFFER = 64 * 1024 * 1024  # bytes of BM25 files a worker holds before writing them


@dataclass
class GlobalStatistics:
    documents: int = 0
    total_length: int = 0
    document_frequencies: collections.Counter[str] | None = None

    @property
    def average_length(self) -> float:
        return self.total_length / self.documents if self.documents else 0.0


def partial_statistics(shard_folders: Sequence[str]) -> GlobalStatistics:
    """The sums over some shards: one step of the reduce, run where the runner runs work."""
    statistics = GlobalStatistics(document_frequencies=collections.Counter())
    assert statistics.document_frequencies is not None
    for folder in shard_folders:
        terms = _read_terms(folder)
        if terms is None:
            continue
        statistics.documents += int(terms["documents"])
        statistics.total_length += int(terms["total_length"])
        statistics.document_frequencies.update(terms["document_frequencies"])
    return statistics


def merge_statistics(parts: Iterable[GlobalStatistics]) -> GlobalStatistics:
    total = GlobalStatistics(document_frequencies=collections.Counter())
    assert total.document_frequencies is not None
    for part in parts:
        total.documents += part.documents
        total.total_length += part.total_length
        total.document_frequencies.update(part.document_frequencies or {})
    return total


def idf_table(statistics: GlobalStatistics) -> dict[str, float]:
    """ln((N - df + 0.5) / (df + 0.5)) per term; a negative value becomes epsilon times the mean
    over all terms (taken before the floor), as the extension computes it for one index."""
    frequencies: collections.Counter[str] = statistics.document_frequencies or collections.Counter()
    documents = float(statistics.documents)
    idf = {term: math.log(((documents - df) + 0.5) / (df + 0.5)) for term, df in frequencies.items()}
    if idf:
        floor = (math.fsum(idf.values()) / len(idf)) * EPSILON
        for term, value in idf.items():
            if value < 0.0:
                idf[term] = floor
    return idf


def write_collection_table(path: str, statistics: GlobalStatistics) -> None:
    """The collection's figures and the idf of every term (sorted), which each shard's BM25 file
    takes its values from."""
    table = {"documents": statistics.documents, "total_length": statistics.total_length,
             "average_document_length": statistics.average_length,
             "idf": dict(sorted(idf_table(statistics).items()))}
    write_atomically(path, json.dumps(table, ensure_ascii=False).encode())


@functools.lru_cache(maxsize=1)
def _collection_table(path: str) -> dict[str, Any]:
    """Read once per process: every shard of a batch, and of later batches, uses it."""
    table: dict[str, Any] = json.loads(read_bounded(path, 1 << 34, follow_links=False))
    return table


def write_shard_bm25(shard_folders: Sequence[str], table_path: str) -> int:
    """Writes each shard's BM25 file (the extension's JSON format, named after the collection
    table) with the collection's idf and average length, the shard's own term counts copied
    unparsed; returns how many were written (shards without chunks have none)."""
    table = _collection_table(table_path)
    name = os.path.basename(table_path)
    idf: dict[str, float] = table["idf"]
    batch: list[tuple[str, bytes]] = []
    written = pending = 0
    for folder in shard_folders:
        target = os.path.join(folder, name)
        terms = _read_terms(folder)
        if terms is None or os.path.exists(target):
            continue
        local = read_bounded(os.path.join(folder, LOCAL_BM25), 1 << 34, follow_links=False)
        # The extension writes its members in a fixed order, compactly; term counts are
        # integers, so the idf member's start is unique.
        cut = local.find(_LOCAL_IDF)
        if cut < 0:
            raise ValueError(f"{folder}: {LOCAL_BM25} is not a BM25 index file")
        shard_idf = {term: idf[term] for term in terms["document_frequencies"]}
        tail = (',"idf":' + json.dumps(shard_idf, ensure_ascii=False) +
                f',"average_document_length":{table["average_document_length"]!r},'
                f'"k1":{K1!r},"b":{B!r},"epsilon":{EPSILON!r}}}')
        batch.append((target, local[:cut + 1] + tail.encode()))
        pending += len(batch[-1][1])
        if pending > _WRITE_BUFFER:
            write_many_atomically(batch)
            written, pending, batch = written + len(batch), 0, []
    write_many_atomically(batch)
    return written + len(batch)


def _read_terms(folder: str) -> dict[str, Any] | None:
    path = os.path.join(folder, TERMS)
    if not os.path.lexists(path):
        return None
    data = json.loads(read_bounded(path, MAX_SMALL_FILE, follow_links=False))
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a term table")
    return data
