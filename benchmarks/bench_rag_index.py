"""BM25 index on 100,000 dictionary entries of real English text against rank_bm25 (BM25Okapi)
and bm25s, each through its own API: build, 1,000 queries, save, load and the memory that
the built index holds. Outputs are checked to agree before anything is timed.

    PYTHONPATH=tests python benchmarks/bench_rag_index.py
"""

import gc
import math
import os
import pickle
import random
import shutil
import subprocess
import sys
import tempfile
import time

from common import print_table

import orvane._native as N
from support.dictionary import entries, words

DOCUMENTS = 100_000
QUERIES = 1_000
RANK_BM25_QUERIES = 20  # its scoring is a Python loop over every document


def tokenizer():
    if hasattr(N, "split_text_into_keywords"):
        return "split_text_into_keywords", N.split_text_into_keywords
    return "lower-case words", words


def make_queries(corpus, count):
    """Two to four words of a random document, as a user would type them: fixed seed."""
    rng = random.Random(7)
    queries = []
    while len(queries) < count:
        document = corpus[rng.randrange(len(corpus))]
        if document:
            queries.append(rng.sample(document, min(len(document), rng.randint(2, 4))))
    return queries


class Ours:
    name = "orvane"

    def build(self, corpus):
        self.index = N.RagIndex(corpus)

    def scores(self, query):
        return self.index.scores(query)

    def save(self, directory):
        self.index.save(os.path.join(directory, "index.json"))

    def load(self, directory):
        self.index = N.RagIndex.load(os.path.join(directory, "index.json"))


class RankBm25:
    """rank_bm25 has no file of its own: it is pickled."""

    name = "rank_bm25"

    def __init__(self):
        import rank_bm25

        self.module = rank_bm25

    def build(self, corpus):
        self.index = self.module.BM25Okapi(corpus)

    def scores(self, query):
        return self.index.get_scores(query)

    def save(self, directory):
        with open(os.path.join(directory, "index.pickle"), "wb") as handle:
            pickle.dump(self.index, handle, protocol=pickle.HIGHEST_PROTOCOL)

    def load(self, directory):
        with open(os.path.join(directory, "index.pickle"), "rb") as handle:
            self.index = pickle.load(handle)


class Bm25s:
    """bm25s with the original Robertson weighting: its scores are ours over (k1 + 1) where no
    idf is floored."""

    name = "bm25s"

    def __init__(self):
        import bm25s

        self.module = bm25s

    def build(self, corpus):
        self.index = self.module.BM25(method="robertson")
        self.index.index(corpus, show_progress=False)

    def scores(self, query):
        return self.index.get_scores(query)

    def top10(self, queries):
        return self.index.retrieve(queries, k=10, show_progress=False)

    def save(self, directory):
        self.index.save(directory)

    def load(self, directory):
        self.index = self.module.BM25.load(directory)


def peers():
    found, skipped = [], []
    for adapter in (RankBm25, Bm25s):
        try:
            found.append(adapter())
        except ImportError as error:
            skipped.append(f"{adapter.name} ({error})")
    return found, skipped


def check_agreement(ours, peer, queries, corpus):
    if peer.name == "rank_bm25":
        for query in queries:
            expected = peer.scores(query)
            scale = max(1.0, max(abs(x) for x in expected))
            got = ours.scores(query)
            if not all(math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12 * scale) for a, b in zip(got, expected)):
                return False
        return True
    # bm25s clamps negative idf at zero instead of flooring it: compare on terms that occur in
    # fewer than half of the documents, where both take ln((N - df + 0.5) / (df + 0.5)).
    df = {}
    for document in corpus:
        for term in set(document):
            df[term] = df.get(term, 0) + 1
    for query in queries:
        kept = [t for t in query if df.get(t, 0) < len(corpus) / 2]
        if not kept:
            continue
        expected = peer.scores(kept)
        got = ours.scores(kept)
        if not all(math.isclose(a, 2.5 * float(b), rel_tol=1e-5, abs_tol=1e-6) for a, b in zip(got, expected)):
            return False
    return True


def best_of(function, runs=3):
    """Minimum seconds of `runs` single calls."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def timings(adapter, corpus, queries, directory, build):
    """Seconds: build (given), per query, save, load."""
    def run_queries_once():
        for query in queries:
            adapter.scores(query)  # dropped at once: a thousand 100,000-score results would not fit

    run_queries = best_of(run_queries_once)
    save = best_of(lambda: adapter.save(directory))
    load = best_of(lambda: adapter.load(directory))
    return build, run_queries / len(queries), save, load


MEMORY_SCRIPT = """
import gc, pickle
import bench_rag_index as bench
def resident():
    with open("/proc/self/statm") as handle:
        return int(handle.read().split()[1]) * 4096
adapter = {{a.name: a for a in [bench.Ours()] + bench.peers()[0]}}[{name!r}]
gc.collect()
empty = resident()
with open({corpus_path!r}, "rb") as handle:
    corpus = pickle.load(handle)
gc.collect()
before = resident()
adapter.build(corpus)
gc.collect()
built = resident()
del corpus
gc.collect()
print(built - before, resident() - empty)
"""


def held_memory(name, corpus_path):
    """Resident bytes, in a fresh process, that building adds while the corpus is alive, and
    that remain once the corpus is dropped: an index that refers to the corpus's token strings
    keeps them (and the memory around them) alive."""
    script = MEMORY_SCRIPT.format(corpus_path=corpus_path, name=name)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    return tuple(int(n) for n in result.stdout.split()[-2:])


def main():
    tokenizer_name, tokenize = tokenizer()
    started = time.perf_counter()
    corpus = [tokenize(text) for text in entries()[:DOCUMENTS]]
    postings = sum(len(set(d)) for d in corpus)
    print(f"{len(corpus)} GCIDE entries tokenised with {tokenizer_name} in {time.perf_counter() - started:.1f} s: "
          f"{sum(map(len, corpus))} tokens, {postings} document-term pairs")
    queries = make_queries(corpus, QUERIES)
    found, skipped = peers()

    ours = Ours()
    ours_build = best_of(lambda: ours.build(corpus))
    with tempfile.TemporaryDirectory() as scratch:
        corpus_path = os.path.join(scratch, "corpus.pickle")
        with open(corpus_path, "wb") as handle:
            pickle.dump(corpus, handle, protocol=pickle.HIGHEST_PROTOCOL)
        results = {}
        for adapter in [ours] + found:
            directory = os.path.join(scratch, adapter.name)
            os.makedirs(directory)
            timed_queries = queries[:RANK_BM25_QUERIES] if adapter.name == "rank_bm25" else queries
            build = ours_build
            if adapter is not ours:
                build = best_of(lambda: adapter.build(corpus), runs=1)
                if not check_agreement(ours, adapter, timed_queries, corpus):
                    print(f"{adapter.name}: scores disagree, not timed")
                    continue
            results[adapter.name] = timings(adapter, corpus, timed_queries, directory, build)
            results[adapter.name] += (held_memory(adapter.name, corpus_path),)
            gc.collect()
        file_size = os.path.getsize(os.path.join(scratch, "orvane", "index.json"))

    mine = results["orvane"]
    header = ["library", "build s", "query ms", "save s", "load s", "memory MB", "kept MB"]
    rows = []
    for name, (build, query, save, load, (memory, kept)) in results.items():
        row = [name, f"{build:.2f}", f"{query * 1e3:.3f}", f"{save:.3f}", f"{load:.3f}", f"{memory / 1e6:.0f}",
               f"{kept / 1e6:.0f}"]
        if name == "orvane":
            row.append("")
        else:
            row.append(f"ours faster: build {build / mine[0]:.1f}x, query {query / mine[1]:.1f}x, "
                       f"save {save / mine[2]:.1f}x, load {load / mine[3]:.1f}x; "
                       f"memory {memory / mine[4][0]:.1f}x ours, kept {kept / mine[4][1]:.1f}x ours")
        rows.append(row)
    print_table(f"{DOCUMENTS} documents, {QUERIES} queries of 2-4 words "
                f"({RANK_BM25_QUERIES} for rank_bm25); min of 3 runs (peers' build: one run)",
                header + ["ratio"], rows)
    print(f"index file {file_size / 1e6:.1f} MB; rank_bm25 saves by pickle; memory: resident memory that "
          "building adds with the corpus alive; kept: what remains once the corpus is dropped")
    for adapter in found:
        if adapter.name == "bm25s" and "bm25s" in results:
            top = best_of(lambda: adapter.top10(queries)) / len(queries)
            print(f"bm25s retrieve (top 10 of a batch): {top * 1e3:.3f} ms per query; "
                  f"ours returns every score: {mine[1] / top:.2f}x its time")
    if skipped:
        print("skipped peers:", ", ".join(skipped))


if __name__ == "__main__":
    main()
