"""BM25 over many shards that scores exactly as one index over all their chunks: the document
frequencies and lengths of every shard are summed, and each shard gets a BM25 file with the
global idf of its terms and the global average length (the shard's own term counts kept)."""

from __future__ import annotations

import collections
import json
import math
import os
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from orvane.collection.shard import LOCAL_BM25, TERMS
from orvane.collection.storage import MAX_SMALL_FILE, read_bounded, write_atomically

# The constants of every index the extension builds (its file carries them).
K1, B, EPSILON = 1.5, 0.75, 0.25
_LOCAL_IDF = b'],"idf":{'


@dataclass
class GlobalStatistics:
    documents: int = 0
    total_length: int = 0
    document_frequencies: collections.Counter[str] | None = None

    @property
    def average_length(self) -> float:
        return self.total_length / self.documents if self.documents else 0.0


def reduce_statistics(shard_folders: Iterable[str]) -> GlobalStatistics:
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


def write_shard_bm25(folder: str, name: str, idf: dict[str, float], statistics: GlobalStatistics) -> bool:
    """Writes the shard's BM25 file `name` (the extension's JSON format) with the global figures;
    False when the shard has no chunks."""
    terms = _read_terms(folder)
    if terms is None:
        return False
    local = read_bounded(os.path.join(folder, LOCAL_BM25), 1 << 32, follow_links=False)
    # The extension writes its members in a fixed order, compactly; term counts are integers,
    # so the idf member's start is unique and the term counts and lengths are copied unparsed.
    cut = local.find(_LOCAL_IDF)
    if cut < 0:
        raise ValueError(f"{folder}: {LOCAL_BM25} is not a BM25 index file")
    shard_idf = {term: idf[term] for term in terms["document_frequencies"]}
    tail = (',"idf":' + json.dumps(shard_idf, ensure_ascii=False) +
            f',"average_document_length":{statistics.average_length!r},"k1":{K1!r},"b":{B!r},"epsilon":{EPSILON!r}}}')
    write_atomically(os.path.join(folder, name), local[:cut + 1] + tail.encode())
    return True


def _read_terms(folder: str) -> dict[str, Any] | None:
    path = os.path.join(folder, TERMS)
    if not os.path.lexists(path):
        return None
    data = json.loads(read_bounded(path, MAX_SMALL_FILE, follow_links=False))
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a term table")
    return data
