"""The index folder's manifest: what the folder is, its settings, its embedding, its shards and
their BM25 generation. Written last by every run; a reader trusts no path in it."""

from __future__ import annotations

import json
import os
import re
from dataclasses import dataclass, field
from typing import Any

from orvane.collection.storage import MAX_SMALL_FILE, read_bounded, write_atomically

MANIFEST = "manifest.json"
ERRORS = "errors.jsonl"
FORMAT = "orvane-index"
VERSION = 1
_SHARD_ID = re.compile(r"[0-9a-f]{32}")
_GENERATION = re.compile(r"[0-9a-f]{16}")



class IndexFormatError(ValueError):
    """A folder that is not an index this version can read, or a damaged one."""


@dataclass
class ShardEntry:
    shard_id: str
    files: int
    pages: int
    chunks: int


@dataclass
class Manifest:
    chunk_tokens: int
    shard_chunks: int
    embedding: str
    dimensions: int | None
    bm25_generation: str
    documents: int
    average_length: float
    shards: list[ShardEntry] = field(default_factory=list)
    files: int = 0
    failed: int = 0
    pages: int = 0
    updated: str = ""

    @property
    def bm25_file(self) -> str:
        return f"bm25-{self.bm25_generation}.json"

    def to_json(self) -> dict[str, Any]:
        return {
            "format": FORMAT, "version": VERSION, "state": "complete",
            "settings": {"chunk_tokens": self.chunk_tokens, "shard_chunks": self.shard_chunks},
            "embedding": {"function": self.embedding, "dimensions": self.dimensions, "metric": "cos"},
            "bm25": {"generation": self.bm25_generation, "documents": self.documents,
                     "average_document_length": self.average_length},
            "totals": {"files": self.files, "failed": self.failed, "pages": self.pages,
                       "chunks": sum(s.chunks for s in self.shards), "shards": len(self.shards)},
            "shards": [{"id": s.shard_id, "files": s.files, "pages": s.pages, "chunks": s.chunks} for s in self.shards],
            "errors": ERRORS,
            "updated": self.updated,
        }


def write_manifest(index: str, manifest: Manifest) -> None:
    write_atomically(os.path.join(index, MANIFEST), (json.dumps(manifest.to_json(), indent=1) + "\n").encode())


def read_manifest(index: str) -> Manifest:
    """Raises FileNotFoundError for a folder without a manifest, IndexFormatError for one this
    version cannot read."""
    path = os.path.join(index, MANIFEST)
    try:
        data = json.loads(read_bounded(path, MAX_SMALL_FILE, follow_links=False))
    except FileNotFoundError:
        raise FileNotFoundError(f"{index}: not an orvane index (no {MANIFEST}); build it with 'orvane index'") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise IndexFormatError(f"{path}: damaged manifest ({error})") from None
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot read the manifest: {error.strerror}") from None
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise IndexFormatError(f"{path}: not an orvane index manifest")
    if data.get("version") != VERSION:
        raise IndexFormatError(f"{path}: index format version {data.get('version')!r}; this orvane reads version {VERSION}")
    try:
        settings, embedding, bm25, totals = data["settings"], data["embedding"], data["bm25"], data["totals"]
        manifest = Manifest(
            chunk_tokens=_integer(settings["chunk_tokens"]), shard_chunks=_integer(settings["shard_chunks"]),
            embedding=str(embedding["function"]),
            dimensions=None if embedding["dimensions"] is None else _integer(embedding["dimensions"]),
            bm25_generation=_matching(bm25["generation"], _GENERATION), documents=_integer(bm25["documents"]),
            average_length=float(bm25["average_document_length"]),
            shards=[ShardEntry(_matching(s["id"], _SHARD_ID), _integer(s["files"]), _integer(s["pages"]),
                               _integer(s["chunks"])) for s in data["shards"]],
            files=_integer(totals["files"]), failed=_integer(totals["failed"]), pages=_integer(totals["pages"]),
            updated=str(data.get("updated", "")))
    except (KeyError, TypeError, ValueError) as error:
        raise IndexFormatError(f"{path}: damaged manifest ({type(error).__name__}: {error})") from None
    return manifest


def _integer(value: Any) -> int:
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ValueError(f"{value!r} is not a count")
    return value


def _matching(value: Any, pattern: re.Pattern[str]) -> str:
    """An identifier that becomes part of a path: only hex digits, so it names a file inside
    the index and nothing else."""
    if not isinstance(value, str) or not pattern.fullmatch(value):
        raise ValueError(f"{value!r} is not an identifier")
    return value
