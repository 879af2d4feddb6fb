"""The collection's BM25 reduce against the number of shards: the per-shard document
frequencies summed (64 shards a step), the sorted idf table written, and every shard's BM25
file written from it, as `orvane index` does at the end of a run. Real keywords: the
documentation and licences of this system indexed once into small shards (--shard-chunks 16),
then the reduce timed over the first N of those shards, with the serial runner (one core) and
with the process runner (two workers); with Ray too when it is installed (a local runtime of
two CPUs, its start and stop not timed). Prints seconds, shards per second and the time per
shard, which is what the arithmetic for large collections in docs/collections.md uses.

    PYTHONPATH=tests python benchmarks/bench_bm25_reduce.py [--quick]
"""

import argparse
import glob
import os
import shutil
import sys
import tempfile
import time
from functools import partial

from common import print_table

import orvane
from orvane.collection.global_bm25 import merge_statistics, partial_statistics, write_collection_table, write_shard_bm25
from orvane.collection.runners import ProcessRunner, SerialRunner

SOURCES = ["/usr/share/doc", "/usr/share/common-licenses"]
BATCH = 64


def reduce_once(runner, folders, table):
    """One reduce as the indexer runs it; the shards' BM25 files of an earlier round removed."""
    for path in glob.glob(os.path.join(os.path.dirname(table), "shards", "*", os.path.basename(table))):
        os.unlink(path)
    started = time.perf_counter()
    batches = [folders[i:i + BATCH] for i in range(0, len(folders), BATCH)]
    statistics = merge_statistics(runner.map(partial_statistics, batches))
    write_collection_table(table, statistics)
    for _ in runner.map(partial(write_shard_bm25, table_path=table), batches):
        pass
    return time.perf_counter() - started, len(statistics.document_frequencies)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    quick = parser.parse_args().quick
    scratch = tempfile.mkdtemp()
    try:
        index = os.path.join(scratch, "index")
        sources = ["/usr/share/common-licenses"] if quick else SOURCES
        report = orvane.index_files(sources, index, shard_chunks=16)
        folders = sorted(glob.glob(os.path.join(index, "shards", "*")))
        print(f"{report.chunks:,} chunks of {report.files} files in {len(folders)} shards")
        counts = [n for n in (16, 64, 256, 1024, 4096) if n <= len(folders)] + [len(folders)]
        runners = [("serial", SerialRunner()), ("2 processes", ProcessRunner(2))]
        try:
            from orvane.collection.ray_runner import RayRunner

            ray_runner = RayRunner(tasks=2)
            list(ray_runner.map(len, [[1], [2]]))  # starts the runtime before timing
            runners.append(("Ray, 2 tasks", ray_runner))
        except ImportError:
            print("Ray: skipped (not installed)")
        rows = []
        for count in sorted(set(counts)):
            # A table's name stands for its contents (workers keep the last one they read).
            table = os.path.join(index, f"bm25-reduce-{count}.json")
            row = [f"{count:,}"]
            for _, runner in runners:
                seconds, terms = min(reduce_once(runner, folders[:count], table) for _ in range(3))
                row.append(f"{seconds:.2f} s, {seconds / count * 1e3:.1f} ms/shard")
            row.append(f"{terms:,}")
            rows.append(row)
        print_table("BM25 reduce and write (best of 3)", ["shards"] + [name for name, _ in runners] + ["terms"], rows)
        for _, runner in runners:
            getattr(runner, "close", lambda: None)()
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
