"""What an index folder holds, read back for comparisons between builds: its manifest, every
chunk, and the parts that two builds of the same files must have alike."""

import contextlib
import json
import os
import pathlib
import sqlite3


def read_json(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def chunk_rows(index):
    """Every chunk of an index as (path, position, page, budget tokens, tokens, text), sorted."""
    rows = []
    for shard in sorted(os.listdir(os.path.join(index, "shards"))):
        with contextlib.closing(sqlite3.connect(os.path.join(index, "shards", shard, "chunks.sqlite"))) as db:
            rows += db.execute("SELECT path, position, page, budget_tokens, tokens, text FROM chunks "
                               "JOIN files USING (file_id)").fetchall()
    return sorted(rows)


def index_snapshot(index):
    """What must be equal between two builds of the same files: shards, BM25 files, chunks."""
    manifest = read_json(os.path.join(index, "manifest.json"))
    bm25 = {s["id"]: pathlib.Path(index, "shards", s["id"], f"bm25-{manifest['bm25']['generation']}.json").read_bytes()
            for s in manifest["shards"] if s["chunks"]}
    return manifest["shards"], manifest["bm25"], bm25, chunk_rows(index)
