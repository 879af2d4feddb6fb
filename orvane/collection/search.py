"""Searching an index folder: BM25 over every shard (scores equal to one index over all chunks),
nearest vectors over every shard, or both fused; the hits' texts from the shards' chunk
databases."""

from __future__ import annotations

import heapq
import itertools
import os
import sqlite3
import urllib.parse
from collections.abc import Sequence
from dataclasses import asdict, dataclass
from typing import Any

from orvane import _native
from orvane.collection.embedding import HASH_EMBED, EmbedFunction, Embedder, EmbeddingError, embedder_for
from orvane.collection.manifest import IndexFormatError, Manifest, read_manifest
from orvane.collection.shard import CHUNKS, METRIC, VECTORS, shard_folder

MODES = ("hybrid", "bm25", "vector")
# Fusion of the two rankings: a convex mix of each ranking's scores divided by its best score,
# the vectors' share by embedding. Measured on known-item search (benchmarks/eval_search.py,
# 2,688 manual pages): hashed keyword vectors repeat BM25's signal with more noise (BM25 MRR@10
# 0.580; mixed in at 0.3: 0.545, at 0.1: 0.578), so BM25 is their default mode and 0.1 their
# share; a sentence-embedding model gains most at 0.5 (0.671; 0.3: 0.653; vectors alone 0.584).
HASH_VECTOR_WEIGHT = 0.1
MODEL_VECTOR_WEIGHT = 0.5
CANDIDATES = 50


@dataclass(frozen=True)
class Hit:
    rank: int
    score: float
    path: str
    page: int
    chunk_id: int
    text: str
    tokens: int
    shard: str
    key: int

    def to_json(self) -> dict[str, Any]:
        return asdict(self)


@dataclass
class _Shard:
    shard_id: str
    bm25: _native.RagIndex
    vectors: _native.VectorIndex | None
    chunks: sqlite3.Connection


class Collection:
    """An index folder opened for search (`open_index`). The shards stay loaded: open once,
    search many times."""

    def __init__(self, index: str, embed: EmbedFunction | str | None = None) -> None:
        self.path = index
        self.manifest: Manifest = read_manifest(index)
        self._embedder = _query_embedder(self.manifest, embed)
        root = os.path.realpath(index)
        self._shards: list[_Shard] = []
        try:
            for entry in self.manifest.shards:
                if entry.chunks:
                    self._shards.append(self._load(root, entry.shard_id))
        except BaseException:
            self.close()
            raise

    @property
    def default_mode(self) -> str:
        """BM25 alone with hashed keyword vectors (fusing them measured worse); hybrid with a
        semantic embedding."""
        return "bm25" if self.manifest.embedding == HASH_EMBED else "hybrid"

    def search(self, query: str, k: int = 10, mode: str | None = None) -> list[Hit]:
        """The `k` best chunks for `query`, best first."""
        mode = mode or self.default_mode
        if mode not in MODES:
            raise ValueError(f"mode must be one of: {', '.join(MODES)}")
        if k < 1:
            return []
        if mode == "bm25":
            ranked = self._bm25(query, k)
        elif mode == "vector":
            ranked = self._vector(query, k)
        else:
            weight = HASH_VECTOR_WEIGHT if self.manifest.embedding == HASH_EMBED else MODEL_VECTOR_WEIGHT
            ranked = fuse(self._bm25(query, CANDIDATES), self._vector(query, CANDIDATES), k, weight)
        return self._hits(ranked)

    def close(self) -> None:
        for shard in self._shards:
            shard.chunks.close()
        self._shards = []

    def __enter__(self) -> Collection:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _bm25(self, query: str, k: int) -> list[tuple[float, int, int]]:
        keywords = _native.split_text_into_keywords(query)
        if not keywords:
            return []
        best: list[tuple[float, int, int]] = []
        for number, shard in enumerate(self._shards):
            scores = shard.bm25.scores(keywords)
            # A chunk without any query term scores exactly 0: skip those at C speed. (Measured:
            # a threshold from sorted() or max() first costs more than it saves.)
            matched = itertools.compress(range(len(scores)), scores)
            for key in heapq.nlargest(k, matched, key=scores.__getitem__):
                best.append((scores[key], number, key))
        return heapq.nlargest(k, best)

    def _vector(self, query: str, k: int) -> list[tuple[float, int, int]]:
        if self._embedder is None:
            raise ValueError(f"{self.path}: this index's vectors come from {self.manifest.embedding}; "
                             "give that function to search them (--embed MODULE:FUNCTION or embed=)")
        if not self.manifest.dimensions:  # no file gave a chunk
            return []
        vector = list(self._embedder.embed([query])[0])
        if len(vector) != self.manifest.dimensions:
            raise EmbeddingError(f"the query's vector has {len(vector)} dimensions, the index's have {self.manifest.dimensions}")
        if not any(vector):
            return []
        best: list[tuple[float, int, int]] = []
        for number, shard in enumerate(self._shards):
            if shard.vectors is not None:
                best.extend((1.0 - distance, number, key) for key, distance in shard.vectors.search(vector, k))
        return heapq.nlargest(k, best)

    def _hits(self, ranked: list[tuple[float, int, int]]) -> list[Hit]:
        hits = []
        for rank, (score, number, key) in enumerate(ranked, 1):
            shard = self._shards[number]
            row = shard.chunks.execute(
                "SELECT files.path, chunks.page, chunks.position, chunks.text, chunks.tokens FROM chunks "
                "JOIN files USING (file_id) WHERE chunks.key = ?", (key,)).fetchone()
            if row is None:
                raise IndexFormatError(f"{self.path}: shard {shard.shard_id} has no chunk {key}")
            hits.append(Hit(rank, score, row[0], row[1], row[2], row[3], row[4], shard.shard_id, key))
        return hits

    def _load(self, root: str, shard_id: str) -> _Shard:
        folder = shard_folder(root, shard_id)
        bm25_path, vectors_path, chunks_path = (
            _inside(root, os.path.join(folder, name)) for name in (self.manifest.bm25_file, VECTORS, CHUNKS))
        try:
            bm25 = _native.RagIndex.load(bm25_path)
            vectors = None
            if self.manifest.dimensions:
                vectors = _native.VectorIndex.load(vectors_path, self.manifest.dimensions, METRIC)
            chunks = sqlite3.connect(f"file:{urllib.parse.quote(chunks_path)}?mode=ro&immutable=1", uri=True,
                                     check_same_thread=False)
            chunks.execute("SELECT key FROM chunks LIMIT 1").fetchall()
        except (OSError, sqlite3.Error) as error:
            raise IndexFormatError(f"{self.path}: damaged shard {shard_id}: {error}") from None
        return _Shard(shard_id, bm25, vectors, chunks)


def open_index(index: str, embed: EmbedFunction | str | None = None) -> Collection:
    """Opens an index folder for search. `embed` must be the function the index was built with
    when that was not `hash_embed` (only then can its vectors be searched)."""
    return Collection(index, embed)


def fuse(by_words: Sequence[tuple[float, int, int]], by_vectors: Sequence[tuple[float, int, int]],
         k: int, vector_weight: float) -> list[tuple[float, int, int]]:
    """Each ranking's scores divided by its best, mixed (1 - w) : w; a chunk missing from one
    ranking scores 0 there."""
    mixed: dict[tuple[int, int], float] = {}
    for ranking, weight in ((by_words, 1.0 - vector_weight), (by_vectors, vector_weight)):
        top = ranking[0][0] if ranking else 0.0
        if top <= 0.0:
            continue
        for score, number, key in ranking:
            mixed[(number, key)] = mixed.get((number, key), 0.0) + weight * score / top
    return heapq.nlargest(k, ((score, number, key) for (number, key), score in mixed.items()))


def _query_embedder(manifest: Manifest, embed: EmbedFunction | str | None) -> Embedder | None:
    """The function that embeds queries as the index's chunks were. A name in the manifest is
    never imported by itself (a foreign folder must not choose what code runs): it is only
    compared with the function given."""
    if embed is None:
        return embedder_for(None) if manifest.embedding == HASH_EMBED else None
    embedder = embedder_for(embed)
    if embedder.name != manifest.embedding:
        raise EmbeddingError(f"this index was built with embedding function {manifest.embedding}, not {embedder.name}")
    return embedder


def _inside(root: str, path: str) -> str:
    real = os.path.realpath(path)
    if os.path.commonpath([root, real]) != root:
        raise IndexFormatError(f"{path}: leads outside the index folder")
    return real

