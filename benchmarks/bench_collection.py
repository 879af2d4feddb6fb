"""The collection tool end to end on real documents, against the same work assembled from the
libraries a user would pick. Four tables, from one run:

1. Ingestion per core: `orvane.index_files(..., workers=1)` (in this process) against the peer
   pipeline: PyMuPDF page text, LangChain's TokenTextSplitter (o200k_base, no overlap), bm25s
   (its tokenizer, English stop words, PyStemmer) and usearch (cos, one thread) over the same
   hashed vectors (`orvane.hash_embed`, 384 dimensions), chunk texts in SQLite, one shard per
   about SHARD_CHUNKS chunks. Both at CHUNK_TOKENS tokens per chunk, both write their shards to
   disk; the chunk counts of both are printed before anything is timed. Timed: the whole call,
   best of N rounds taken in turns; pages per CPU-second is the per-core rate.
2. Speed-up of `workers=2` over `workers=1`, beside what the machine gives two pure-CPU
   processes (a hashing loop in one worker, then in two at once: gain = 2 x one / both).
3. Peak resident memory of an ingestion (workers=1, so the one process does a worker's work
   and the driver's) in a fresh process (its VmHWM), beside a process that only sets up (the
   imports; the peer also makes its splitter, which loads the o200k_base table).
   With Ray installed: the same ingestions as Ray tasks (1 and 2 at once) on a local runtime of
   two CPUs, beside the process runner; the runtime's start and stop timed apart.
4. Query latency of `open_index(...).search(query, k=10)` (default mode and "hybrid") against
   the number of chunks: indexes of 256-token chunks built from growing random samples of all
   the documents, up to all of them (about 103,000 chunks in 81 shards). Each query's best of
   3; p50 and p95. Queries: 200 lines of 4 to 12 words taken from the documents.

Documents, none repeated: the PDFs of Debian's texlive documentation packages
(tests/support/pdf_corpus.py, 153 files, about 3,100 pages) and this machine's English manual pages
(/usr/share/man/man*), roff requests stripped, each distinct text once (about 19,800 files,
71 MB), written once as text files into build/collection-corpus/man (half a minute, the first
time). Tables 1 to 3 take every 8th manual page (--quick: every 32nd, and every 4th PDF;
table 4 then goes up to about 16,000 chunks).

    PYTHONPATH=tests python benchmarks/bench_collection.py [--quick] [--rounds N]
"""

import argparse
import glob
import gzip
import hashlib
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

from common import print_table

import orvane
from support import corpus, pdf_corpus
from support.reference_tokenizer import o200k

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANUALS = os.path.join(ROOT, "build", "collection-corpus", "man")
CHUNK_TOKENS = 512
# Smaller than the default (4,096) so that samples of this size make enough shards for two
# workers; table 2 also shows the PDFs at the default.
SHARD_CHUNKS = 1024
DEFAULT_SHARD_CHUNKS = 4096
LATENCY_CHUNK_TOKENS = 256
LATENCY_TARGETS = (1_000, 10_000, 30_000)
DIMENSIONS = 384
QUERIES = 200
HASHING_STEPS = 1_500_000


def manual_pages():
    """The machine's English manual pages as text files, each distinct text once."""
    complete = os.path.join(MANUALS, ".complete")
    if not os.path.exists(complete):
        shutil.rmtree(MANUALS, ignore_errors=True)
        seen = set()
        for page in sorted(glob.glob("/usr/share/man/man*/*.gz")):
            if os.path.islink(page):
                continue
            with gzip.open(page, "rb") as handle:
                raw = handle.read()
            if raw.startswith(b".so "):  # a pointer to another page
                continue
            text = corpus._strip_roff(raw.decode("utf-8", errors="replace"))  # as the test corpus reads them
            # Requests and macro definitions that the simple stripping leaves.
            text = "\n".join(line for line in text.split("\n") if not line.startswith((".", "'", "\\")))
            digest = hashlib.sha256(text.encode()).digest()
            if len(text) < 200 or digest in seen:
                continue
            seen.add(digest)
            folder = os.path.join(MANUALS, os.path.basename(os.path.dirname(page)))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, os.path.basename(page)[:-3] + ".txt"), "w", encoding="utf-8") as handle:
                handle.write(text)
        open(complete, "w").close()
    return sorted(glob.glob(os.path.join(MANUALS, "*", "*.txt")))


class Peer:
    """The ingestion a user would assemble from PyMuPDF, LangChain, bm25s and usearch."""

    def __init__(self, chunk_tokens, shard_chunks):
        import bm25s
        import numpy
        import pymupdf
        import Stemmer
        import tiktoken
        import usearch.index
        from langchain_text_splitters import TokenTextSplitter

        self.bm25s, self.numpy, self.pymupdf, self.usearch = bm25s, numpy, pymupdf, usearch.index
        self.stemmer = Stemmer.Stemmer("english")
        self.shard_chunks = shard_chunks
        encoding = o200k()
        original = tiktoken.get_encoding
        tiktoken.get_encoding = lambda name: encoding  # no download: the local copy of the table
        try:
            self.splitter = TokenTextSplitter(encoding_name="o200k_base", chunk_size=chunk_tokens, chunk_overlap=0,
                                              allowed_special="all")
        finally:
            tiktoken.get_encoding = original

    def index(self, files, out):
        """(pages, chunks, shards) of `files` indexed into the folder `out`."""
        os.makedirs(out)
        pages = shards = chunks = 0
        rows = []
        for path in files:
            text, file_pages = self.read(path)
            pages += file_pages
            rows += [(path, chunk) for chunk in self.splitter.split_text(text)]
            if len(rows) >= self.shard_chunks:  # whole files per shard, as orvane groups them
                self.write_shard(os.path.join(out, f"shard-{shards}"), rows)
                chunks, shards, rows = chunks + len(rows), shards + 1, []
        if rows:
            self.write_shard(os.path.join(out, f"shard-{shards}"), rows)
            chunks, shards = chunks + len(rows), shards + 1
        return pages, chunks, shards

    def read(self, path):
        if path.endswith(".pdf"):
            with self.pymupdf.open(path) as document:
                texts = [page.get_text() for page in document]
            return "\n".join(texts), len(texts)
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        return text, text.count("\f") + 1

    def write_shard(self, folder, rows):
        os.makedirs(folder)
        database = sqlite3.connect(os.path.join(folder, "chunks.sqlite"))
        database.execute("CREATE TABLE chunks (key INTEGER PRIMARY KEY, path TEXT NOT NULL, text TEXT NOT NULL)")
        database.executemany("INSERT INTO chunks VALUES (?, ?, ?)", [(key, *row) for key, row in enumerate(rows)])
        database.commit()
        database.close()
        texts = [text for _, text in rows]
        retriever = self.bm25s.BM25()
        retriever.index(self.bm25s.tokenize(texts, stopwords="en", stemmer=self.stemmer, show_progress=False),
                        show_progress=False)
        retriever.save(os.path.join(folder, "bm25"), show_progress=False)
        vectors = self.numpy.asarray(orvane.hash_embed(texts, DIMENSIONS), dtype=self.numpy.float32)
        vector_index = self.usearch.Index(ndim=DIMENSIONS, metric="cos")
        vector_index.add(self.numpy.arange(len(texts), dtype=self.numpy.uint64), vectors, threads=1)
        vector_index.save(os.path.join(folder, "vectors.usearch"))


def make_peer(chunk_tokens, shard_chunks):
    try:
        return Peer(chunk_tokens, shard_chunks), None
    except ImportError as error:
        return None, f"peer pipeline skipped ({error.name} not installed)"


def orvane_index(files, out, workers, chunk_tokens=CHUNK_TOKENS, shard_chunks=SHARD_CHUNKS):
    report = orvane.index_files(files, out, workers=workers, chunk_tokens=chunk_tokens, shard_chunks=shard_chunks)
    assert not report.errors, report.errors[:3]
    return report


def timed(function, out):
    """(wall seconds, CPU seconds of this process, result) of `function(out)` on a fresh `out`."""
    shutil.rmtree(out, ignore_errors=True)
    wall, cpu = time.perf_counter(), time.process_time()
    result = function(out)
    return time.perf_counter() - wall, time.process_time() - cpu, result


def hashing(_task=None):
    """A fixed amount of pure-CPU work."""
    digest = b""
    for _ in range(HASHING_STEPS):
        digest = hashlib.sha256(digest).digest()
    return digest


def start_ray():
    """A local Ray runtime of two CPUs for the Ray rows (None when Ray is not installed), and the
    seconds its start took."""
    try:
        import ray
    except ImportError:
        return None, 0.0
    started = time.perf_counter()
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False,
             runtime_env={"env_vars": {"PYTHONPATH": os.pathsep.join(p for p in sys.path if os.path.isdir(p))}})
    return ray, time.perf_counter() - started


def ray_index(files, out, tasks):
    from orvane.collection.ray_runner import RayRunner

    report = orvane.index_files(files, out, runner=RayRunner(tasks=tasks), chunk_tokens=CHUNK_TOKENS,
                                shard_chunks=SHARD_CHUNKS)
    assert not report.errors, report.errors[:3]
    return report


def ingestion_runs(corpora, peer, ray=None):
    """Every timed ingestion, by (corpus, what): a function of the output folder."""
    runs = {}
    for name, files in corpora.items():
        runs[(name, "w1")] = lambda out, files=files: orvane_index(files, out, 1)
        runs[(name, "w2")] = lambda out, files=files: orvane_index(files, out, 2)
        if ray:
            runs[(name, "ray1")] = lambda out, files=files: ray_index(files, out, 1)
            runs[(name, "ray2")] = lambda out, files=files: ray_index(files, out, 2)
        if peer:
            runs[(name, "peer")] = lambda out, files=files: peer.index(files, out)
    if "PDFs" in corpora:
        pdfs = corpora["PDFs"]
        runs[("PDFs", "w1 default")] = lambda out: orvane_index(pdfs, out, 1, shard_chunks=DEFAULT_SHARD_CHUNKS)
        runs[("PDFs", "w2 default")] = lambda out: orvane_index(pdfs, out, 2, shard_chunks=DEFAULT_SHARD_CHUNKS)
    return runs


def ingestion_tables(corpora, scratch, rounds):
    peer, skipped = make_peer(CHUNK_TOKENS, SHARD_CHUNKS)
    ray, ray_start = start_ray()
    runs = ingestion_runs(corpora, peer, ray)
    out = os.path.join(scratch, "index")
    # The first pass checks the outputs (and warms the caches); it is not timed.
    results = {key: timed(run, out)[2] for key, run in runs.items()}
    for name in corpora:
        ours = results[(name, "w1")]
        line = f"{name}: orvane {ours.files} files, {ours.pages} pages, {ours.chunks} chunks in {ours.shards} shards"
        if peer:
            pages, chunks, shards = results[(name, "peer")]
            assert pages == ours.pages, (pages, ours.pages)
            assert 0.67 < chunks / ours.chunks < 1.5, (chunks, ours.chunks)
            line += f"; peer {chunks} chunks in {shards} shards ({chunks / ours.chunks:.2f}x orvane's)"
        print(line)

    # Rounds take turns through everything, calibration included, so that a busy spell of the
    # machine slows them alike; each keeps its best (wall, CPU) seconds.
    best = {key: (float("inf"), float("inf")) for key in runs}
    one = both = float("inf")
    with ProcessPoolExecutor(2) as pool:
        list(pool.map(hashing, range(2)))  # both workers started before timing
        for _ in range(rounds):
            start = time.perf_counter()
            pool.submit(hashing).result()
            one = min(one, time.perf_counter() - start)
            start = time.perf_counter()
            list(pool.map(hashing, range(2)))
            both = min(both, time.perf_counter() - start)
            for key, run in runs.items():
                wall, cpu, _ = timed(run, out)
                best[key] = (min(best[key][0], wall), min(best[key][1], cpu))
    shutil.rmtree(out, ignore_errors=True)

    rows = []
    for name, files in corpora.items():
        megabytes = sum(os.path.getsize(f) for f in files) / 1e6
        pages = results[(name, "w1")].pages
        wall, cpu = best[(name, "w1")]
        row = [name, f"{megabytes:.1f}", pages, f"{wall:.2f}", f"{pages / cpu:,.0f}", f"{megabytes / cpu:.2f}"]
        if peer:
            peer_wall, peer_cpu = best[(name, "peer")]
            row += [f"{peer_wall:.2f}", f"{pages / peer_cpu:,.0f}", f"{megabytes / peer_cpu:.2f}",
                    f"{peer_cpu / cpu:.2f}x", f"{peer_wall / wall:.2f}x"]
        else:
            row += [skipped, "", "", "", ""]
        rows.append(row)
    print_table(f"Ingestion, one process: {CHUNK_TOKENS}-token chunks, shards of {SHARD_CHUNKS} chunks; best of "
                f"{rounds}; peer: PyMuPDF + LangChain TokenTextSplitter + bm25s + usearch",
                ["corpus", "MB", "pages", "orvane s", "orvane pages/CPU-s", "orvane MB/CPU-s", "peer s",
                 "peer pages/CPU-s", "peer MB/CPU-s", "orvane faster (CPU)", "orvane faster (wall)"], rows)

    gain = 2 * one / both
    rows = []
    for name, single, double in [(name, "w1", "w2") for name in corpora] + [("PDFs", "w1 default", "w2 default")]:
        if (name, double) not in best:
            continue
        speed_up = best[(name, single)][0] / best[(name, double)][0]
        shard_chunks = DEFAULT_SHARD_CHUNKS if "default" in single else SHARD_CHUNKS
        rows.append([name, shard_chunks, results[(name, single)].shards, f"{best[(name, single)][0]:.2f}",
                     f"{best[(name, double)][0]:.2f}", f"{speed_up:.2f}x", f"{gain:.2f}x", f"{speed_up / gain:.0%}"])
    print_table(f"orvane workers=2 against workers=1 (wall, best of {rounds}); machine: a hashing loop takes "
                f"{one:.2f} s in one process, {both:.2f} s in two at once (gain = 2 x one / both)",
                ["corpus", "shard chunks", "shards", "workers=1 s", "workers=2 s", "speed-up", "machine gain",
                 "speed-up / gain"], rows)

    if not ray:
        print("\nRay runner: skipped (Ray not installed)")
        return
    started = time.perf_counter()
    ray.shutdown()
    ray_stop = time.perf_counter() - started
    rows = []
    for name in corpora:
        pages = results[(name, "w1")].pages
        ray1, ray2 = best[(name, "ray1")][0], best[(name, "ray2")][0]
        rows.append([name, pages, f"{pages / best[(name, 'w1')][0]:,.0f}", f"{pages / ray1:,.0f}",
                     f"{best[(name, 'w1')][0] / ray1:.2f}x", f"{pages / best[(name, 'w2')][0]:,.0f}",
                     f"{pages / ray2:,.0f}", f"{best[(name, 'w2')][0] / ray2:.2f}x", f"{ray1 / ray2:.2f}x",
                     f"{gain:.2f}x"])
    print_table(f"Ray runner on a local runtime of 2 CPUs against the process runner (pages/s, wall, best of "
                f"{rounds}); fixed costs apart: start {ray_start:.1f} s, stop {ray_stop:.1f} s",
                ["corpus", "pages", "workers=1", "Ray 1 task", "Ray 1 / workers=1", "workers=2", "Ray 2 tasks",
                 "Ray 2 / workers=2", "Ray 2 over 1", "machine gain"], rows)


def child(kind, config_path):
    """A memory measurement's process: set-up only, or set-up and one ingestion; prints its
    peak resident memory in KiB (VmHWM: of this program alone; getrusage's figure would carry
    the peak of the process it was forked from)."""
    with open(config_path) as handle:
        config = json.load(handle)
    if kind.startswith("orvane"):
        import orvane.collection  # noqa: F401 - what an ingestion imports
        if kind == "orvane run":
            orvane_index(config["files"], config["out"], 1)
    else:
        peer = Peer(CHUNK_TOKENS, SHARD_CHUNKS)
        if kind == "peer run":
            peer.index(config["files"], config["out"])
    with open("/proc/self/status") as handle:
        print(next(line.split()[1] for line in handle if line.startswith("VmHWM:")))


def peak_megabytes(kind, files, scratch):
    """Peak resident memory of a fresh process running `child(kind, ...)`."""
    config = os.path.join(scratch, "config.json")
    out = os.path.join(scratch, "memory-index")
    shutil.rmtree(out, ignore_errors=True)
    with open(config, "w") as handle:
        json.dump({"files": files, "out": out}, handle)
    result = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", kind, config],
                            capture_output=True, text=True, check=True)
    return int(result.stdout.split()[-1]) / 1024


def memory_table(corpora, scratch):
    peer, skipped = make_peer(CHUNK_TOKENS, SHARD_CHUNKS)
    rows = []
    for name, files in corpora.items():
        ours_base, ours = (peak_megabytes(kind, files, scratch) for kind in ("orvane set-up", "orvane run"))
        row = [name, f"{ours:.0f}", f"{ours - ours_base:.0f}"]
        if peer:
            peer_base, theirs = (peak_megabytes(kind, files, scratch) for kind in ("peer set-up", "peer run"))
            row += [f"{theirs:.0f}", f"{theirs - peer_base:.0f}", f"{theirs / ours:.2f}x"]
        else:
            row += [skipped, "", ""]
        rows.append(row)
    print_table("Peak resident memory of one ingestion process (MB; above set-up: over a process that only sets up)",
                ["corpus", "orvane", "orvane above set-up", "peer", "peer above set-up", "peer / orvane"], rows)


def chunks_per_file(index):
    """The index's own record of how many chunks each file gave."""
    counts = {}
    for database in glob.glob(os.path.join(index, "shards", "*", "chunks.sqlite")):
        connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
        counts.update(connection.execute("SELECT path, chunks FROM files").fetchall())
        connection.close()
    return counts


def document_lines(path):
    if path.endswith(".pdf"):
        text = "\n".join(page for _, page in orvane.parse_pdf_text(path))
    else:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
    return [line.strip() for line in text.split("\n")]


def phrases(files, count):
    """Lines of 4 to 12 words, mostly letters, from random documents: fixed seed."""
    rng = random.Random(5)
    found = []
    while len(found) < count:
        lines = [line for line in document_lines(rng.choice(files))
                 if 4 <= len(line.split()) <= 12 and sum(c.isalpha() for c in line) > 0.7 * len(line)]
        if lines:
            found.append(rng.choice(lines))
    return found


def percentiles(times):
    """(p50, p95) in milliseconds."""
    return statistics.median(times) * 1e3, statistics.quantiles(times, n=20)[18] * 1e3


def latency_table(files, scratch, count):
    files = sorted(files)
    random.Random(0).shuffle(files)  # every prefix: PDFs and manual pages mixed
    full = os.path.join(scratch, "latency-all")
    wall, _, report = timed(lambda out: orvane_index(files, out, 2, LATENCY_CHUNK_TOKENS, DEFAULT_SHARD_CHUNKS), full)
    print(f"\nlargest index: {report.files} files, {report.pages} pages, {report.chunks} chunks of "
          f"{LATENCY_CHUNK_TOKENS} tokens, {report.shards} shards; built with workers=2 in {wall:.1f} s "
          f"({report.pages / wall:,.0f} pages/s)")
    counts = chunks_per_file(full)
    indexes = []
    for target in (t for t in LATENCY_TARGETS if t < report.chunks * 0.8):
        total, size = 0, 0
        while total < target:
            total, size = total + counts[files[size]], size + 1
        out = os.path.join(scratch, f"latency-{target}")
        orvane_index(files[:size], out, 2, LATENCY_CHUNK_TOKENS, DEFAULT_SHARD_CHUNKS)
        indexes.append(out)
    indexes.append(full)
    queries = phrases(files, count)

    rows = []
    for index in indexes:
        start = time.perf_counter()
        collection = orvane.open_index(index)
        opened = time.perf_counter() - start
        modes = [collection.default_mode, "hybrid"]
        best = {mode: [float("inf")] * len(queries) for mode in modes}
        for _ in range(3):
            for mode in modes:
                for i, query in enumerate(queries):
                    start = time.perf_counter()
                    collection.search(query, k=10, mode=mode)
                    best[mode][i] = min(best[mode][i], time.perf_counter() - start)
        row = [f"{collection.manifest.documents:,}", len(collection.manifest.shards), f"{opened:.2f}"]
        for mode in modes:
            row += ["{:.1f} / {:.1f}".format(*percentiles(best[mode]))]
        rows.append(row)
        collection.close()
    print_table(f"Query latency, k=10, {len(queries)} lines of the documents, each query's best of 3 "
                f"(ms, p50 / p95); the goal: p50 under 20 ms at 100,000 chunks",
                ["chunks", "shards", "open s", f"{modes[0]} (default)", "hybrid"], rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="smaller samples (about two minutes)")
    parser.add_argument("--rounds", type=int, help="timed rounds of tables 1 and 2 (default 5, 2 with --quick)")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    started = time.perf_counter()
    pdfs = pdf_corpus.documents("latin")
    manuals = manual_pages()
    corpora = {"manual pages": manuals[::32 if args.quick else 8]}
    if pdfs:
        corpora = {"PDFs": pdfs[::4] if args.quick else pdfs, **corpora}
    else:
        print("PDF corpus not available (apt-get download failed): manual pages only")
    rounds = args.rounds or (2 if args.quick else 5)
    with tempfile.TemporaryDirectory() as scratch:
        ingestion_tables(corpora, scratch, rounds)
        memory_table(corpora, scratch)
        if args.quick:
            latency_table(pdfs[::2] + manuals[::8], scratch, QUERIES // 2)
        else:
            latency_table(pdfs + manuals, scratch, QUERIES)
    print(f"\nwall time {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
