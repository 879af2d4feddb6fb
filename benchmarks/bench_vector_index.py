"""VectorIndex against the usearch Python package with the same options (cos, f32,
connectivity 16, expansion 128 / 64), in one run: 100,000 x 384 vectors added (numpy input,
one thread for both, the same batches in the same order), then 1,000 queries with k=10 one
call at a time (and the peer's own batch search). How many queries get the same keys from
both is printed. Also: the per-call cost on a one-vector index, and what converting the
arguments costs, from numpy arrays and from Python lists.

    PYTHONPATH=tests python benchmarks/bench_vector_index.py [count]
"""

import sys
import time

import numpy as np

from common import best_time, print_table

import orvane._native as N

COUNT = 100_000
DIMENSIONS = 384
QUERIES = 1_000
K = 10
BATCH = 10_000
OPTIONS = dict(ndim=DIMENSIONS, metric="cos", dtype="f32", connectivity=16, expansion_add=128, expansion_search=64)


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else COUNT
    # Clustered, as embeddings of related texts are: 1,000 centres with spread around each
    # (independent Gaussian vectors in 384 dimensions are all about equally far apart, which
    # no approximate index serves well). Queries are new points around the same centres.
    rng = np.random.default_rng(42)
    centres = rng.standard_normal((1_000, DIMENSIONS)).astype(np.float32)
    data = (centres[rng.integers(0, 1_000, count)] + 0.5 * rng.standard_normal((count, DIMENSIONS))).astype(np.float32)
    queries = (centres[rng.integers(0, 1_000, QUERIES)] + 0.5 * rng.standard_normal((QUERIES, DIMENSIONS))).astype(np.float32)
    keys = np.arange(count, dtype=np.uint64)
    try:
        from usearch.index import Index
        import usearch
        peer_name = f"usearch {usearch.__version__}"
    except ImportError as error:
        Index, peer_name = None, f"usearch skipped ({error.name} not installed)"

    # The machine may be shared: the two libraries add the same batches turn about, so that
    # both see the same load, and each side's batch times are summed.
    ours = N.VectorIndex(DIMENSIONS, "cos")
    peer = Index(**OPTIONS) if Index is not None else None
    ours_add = peer_add = 0.0
    for start in range(0, count, BATCH):
        batch = slice(start, start + BATCH)
        ours_add += timed(lambda: ours.add(keys[batch], data[batch]))[0]
        if peer is not None:
            peer_add += timed(lambda: peer.add(keys[batch], data[batch], threads=1))[0]
    rows = [["add, numpy input", f"{ours_add:.2f} s", f"{count / ours_add:,.0f} /s"]]
    if peer is not None:
        rows[0] += [f"{peer_add:.2f} s", f"{peer_add / ours_add:.2f}x"]
        same = sum(peer.search(q, K, threads=1).keys.tolist() == [k for k, _ in ours.search(q, K)] for q in queries)
        print(f"{same} of {QUERIES} queries answered with the same keys by both")
    # Recall against the exact nearest neighbours, for both graphs.
    unit = data / np.linalg.norm(data, axis=1, keepdims=True)
    exact = [set(np.argpartition(-(unit @ q), K)[:K].tolist()) for q in queries]
    recall = np.mean([len(exact[i] & {k for k, _ in ours.search(q, K)}) / K for i, q in enumerate(queries)])
    line = f"recall@{K} against exact search: ours {recall:.4f}"
    if peer is not None:
        peer_recall = np.mean([len(exact[i] & set(peer.search(q, K, threads=1).keys.tolist())) / K
                               for i, q in enumerate(queries)])
        line += f", peer {peer_recall:.4f}"
    print(line)

    ours_search = peer_search = peer_batch = float("inf")
    for _ in range(3):  # turn about again, best of three
        ours_search = min(ours_search, timed(lambda: [ours.search(q, K) for q in queries])[0])
        if peer is not None:
            peer_search = min(peer_search, timed(lambda: [peer.search(q, K) for q in queries])[0])
            peer_batch = min(peer_batch, timed(lambda: peer.search(queries, K, threads=1))[0])
    row = ["search, one call per query", f"{ours_search / QUERIES * 1e6:.1f} us", f"{QUERIES / ours_search:,.0f} /s"]
    if peer is not None:
        row += [f"{peer_search / QUERIES * 1e6:.1f} us", f"{peer_search / ours_search:.2f}x"]
        rows.append(row)
        rows.append(["search, peer batch of 1,000", "", "", f"{peer_batch / QUERIES * 1e6:.1f} us",
                     f"{peer_batch / ours_search:.2f}x"])
    else:
        rows.append(row)

    # Per call: a one-vector index, so the call itself is what is measured.
    tiny = N.VectorIndex(DIMENSIONS, "cos")
    tiny.add([1], data[:1])
    query, query_list = queries[0], queries[0].tolist()
    ours_call = best_time(lambda: tiny.search(query, K))
    ours_list_call = best_time(lambda: tiny.search(query_list, K))
    row = ["search call on 1 vector, numpy", f"{ours_call * 1e6:.2f} us", ""]
    if peer is not None:
        peer_tiny = Index(**OPTIONS)
        peer_tiny.add(np.array([1], dtype=np.uint64), data[:1])
        peer_call = best_time(lambda: peer_tiny.search(query, K))
        row += [f"{peer_call * 1e6:.2f} us", f"{peer_call / ours_call:.2f}x"]
    rows.append(row)
    rows.append(["search call on 1 vector, list", f"{ours_list_call * 1e6:.2f} us", "", "", ""])

    # What converting the arguments costs: one key too many makes add refuse the call after
    # converting everything and before inserting anything.
    def conversion(keys_argument, vectors_argument):
        def call():
            try:
                ours.add(keys_argument, vectors_argument)
            except ValueError:
                pass
        return best_time(call, repeat=3, min_time=0.05)

    extra_key = np.arange(count + 1, dtype=np.uint64)
    lists = (extra_key.tolist(), data.tolist())
    from_arrays = conversion(extra_key, data)
    from_lists = conversion(*lists)
    rows.append(["argument conversion, numpy", f"{from_arrays * 1e3:.1f} ms", f"{from_arrays / count * 1e9:.0f} ns/vector"])
    rows.append(["argument conversion, lists", f"{from_lists * 1e3:.1f} ms", f"{from_lists / count * 1e9:.0f} ns/vector"])

    print_table(f"VectorIndex: {count:,} x {DIMENSIONS} f32, cos, one thread; peer {peer_name}",
                ["operation", "ours", "rate", "peer", "peer time / ours"], [r + [""] * (5 - len(r)) for r in rows])


if __name__ == "__main__":
    main()
