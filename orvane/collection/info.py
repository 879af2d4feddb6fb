"""What an index folder holds, for `orvane info`."""

from __future__ import annotations

import json
import os
from typing import Any

from orvane.collection.manifest import ERRORS, IndexFormatError, read_manifest
from orvane.collection.storage import MAX_SMALL_FILE, read_bounded


def failed_files(index: str) -> list[dict[str, str]]:
    """The failed files of the last run: path, stage and error."""
    try:
        lines = read_bounded(os.path.join(index, ERRORS), MAX_SMALL_FILE, follow_links=False).decode("utf-8").splitlines()
    except FileNotFoundError:
        return []
    try:
        errors = [json.loads(line) for line in lines if line]
    except json.JSONDecodeError as error:
        raise IndexFormatError(f"{index}: damaged {ERRORS} ({error})") from None
    return [{"path": str(e.get("path")), "stage": str(e.get("stage")), "error": str(e.get("error"))}
            for e in errors if isinstance(e, dict)]


def size_on_disk(index: str) -> int:
    total = 0
    for folder, _, names in os.walk(index):
        for name in names:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except FileNotFoundError:
                pass
    return total


def describe(index: str, as_json: bool = False) -> str:
    manifest = read_manifest(index)
    errors = failed_files(index)
    size = size_on_disk(index)
    if as_json:
        data: dict[str, Any] = manifest.to_json()
        data["size_on_disk"] = size
        data["failed_files"] = errors
        return json.dumps(data, indent=1, ensure_ascii=False)
    chunks = sum(s.chunks for s in manifest.shards)
    lines = [
        f"index:      {os.path.abspath(index)}",
        f"files:      {manifest.files} ({manifest.failed} failed)",
        f"pages:      {manifest.pages:,}",
        f"chunks:     {chunks:,} (BM25 average length {manifest.average_length:.1f} keywords)",
        f"shards:     {len(manifest.shards)} (about {manifest.shard_chunks:,} chunks each)",
        f"settings:   chunk_tokens {manifest.chunk_tokens}, embedding {manifest.embedding} "
        f"({manifest.dimensions or '-'} dimensions, cosine)",
        f"on disk:    {size / 1e6:,.1f} MB",
        f"updated:    {manifest.updated}",
    ]
    if errors:
        lines.append(f"failed files ({len(errors)}):")
        lines.extend(f"  {e['path']}: {e['stage']}: {e['error']}" for e in errors)
    return "\n".join(lines)
