"""VectorIndex: the options, checks and messages around USearch, interop with the usearch
Python package, the crash-safe save, and damaged files that must give OSError, never a crash."""

import collections.abc
import inspect
import os
import random
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import orvane._native as N
from support.concurrent_saves import race
from support.isolated import outcome, special_file

V = N.VectorIndex
SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))


def vectors(count, dimensions, seed=1):
    rng = np.random.default_rng(seed)
    return rng.standard_normal((count, dimensions)).astype(np.float32)


@pytest.fixture
def filled():
    data = vectors(500, 16)
    index = V(16)
    index.add(list(range(500)), data.tolist())
    return index, data


# ---- Construction ----

TOO_WIDE = ("failed to create index: dimensions must be at most 1073741823, the largest whose vectors the "
            "index file can hold")

@pytest.mark.parametrize("metric", ["cos", "COSINE", "l2", "L2SQ", "ip", "Dot", "dot", "CoS"])
def test_metric_names(metric):
    assert len(V(4, metric)) == 0


@pytest.mark.parametrize("dimensions, metric, message", [
    (0, "cos", "dimensions must be greater than zero"),
    (0, "euclidean", "dimensions must be greater than zero"),
    (3, "euclidean", "metric must be one of: cos, l2, ip"),
    (3, "cos ", "metric must be one of: cos, l2, ip"),
    (3, "ＣＯＳ", "metric must be one of: cos, l2, ip"),
    (2**30, "cos", TOO_WIDE),
    (2**62, "l2", TOO_WIDE),
    (2**64 - 1, "ip", TOO_WIDE),
])
def test_construction_failures(dimensions, metric, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        V(dimensions, metric)


def test_the_widest_index_saves_and_loads(tmp_path):
    """Vectors of 2**30 - 1 floats are the widest whose size the file can give; wider ones are
    refused at creation, also by load, instead of writing a file that cannot be read back."""
    path = str(tmp_path / "wide")
    V(2**30 - 1, "l2").save(path)
    assert len(V.load(path, 2**30 - 1, "l2")) == 0
    with pytest.raises(ValueError, match=f"^{TOO_WIDE}$"):
        V.load(path, 2**62)


def test_signatures():
    assert str(inspect.signature(V)) == "(dimensions, metric='cos')"
    assert V.load.__text_signature__ == '(path, dimensions, metric="cos")'
    assert V.add.__text_signature__ == "($self, keys, vectors)"
    assert V.search.__text_signature__ == "($self, query, k)"
    assert [n for n in dir(V) if not n.startswith("_")] == ["add", "load", "save", "search"]


# ---- add ----

def test_add_checks_in_order():
    index = V(3)
    index.add([], [])
    assert len(index) == 0
    with pytest.raises(ValueError, match="^keys and vectors must have the same length$"):
        index.add([1, 2], [[1, 2, 3]])
    assert len(index) == 0
    with pytest.raises(ValueError, match="^vector dimension mismatch: expected 3, got 2$"):
        index.add([1, 2, 3], [[1, 2, 3], [1, 2], [1, 2, 3]])
    assert len(index) == 1 and [k for k, _ in index.search([1, 2, 3], 10)] == [1]


def test_duplicate_and_reserved_keys():
    index = V(2)
    index.add([7], [[1, 0]])
    with pytest.raises(ValueError, match="^failed to add vector: Duplicate keys not allowed in high-level wrappers$"):
        index.add([7], [[0, 1]])
    with pytest.raises(ValueError, match="^failed to add vector: Duplicate keys"):
        index.add([8, 8], [[0, 1], [1, 1]])
    assert len(index) == 2
    with pytest.raises(ValueError, match="^failed to add vector: key 18446744073709551615 is reserved$"):
        index.add([9, 2**64 - 1, 10], [[1, 1], [1, 2], [2, 2]])
    assert sorted(k for k, _ in index.search([1, 1], 10)) == [7, 8, 9]
    index.add([2**64 - 2], [[3, 3]])
    assert (2**64 - 2) in [k for k, _ in index.search([3, 3], 1)]


NON_FINITE = [(float("nan"), "NaN"), (float("inf"), "infinity"), (float("-inf"), "infinity")]
AS_LIST, AS_FLOAT32, AS_FLOAT64 = list, lambda rows: np.array(rows, np.float32), lambda rows: np.array(rows)


@pytest.mark.parametrize("bad, problem", NON_FINITE)
@pytest.mark.parametrize("convert", [AS_LIST, AS_FLOAT32, AS_FLOAT64], ids=["list", "float32", "float64"])
def test_nan_and_infinity_are_refused(bad, problem, convert):
    # Accepted, a NaN vector lay at distance 0 from every query, tied with the exact match.
    index = V(3, "l2")
    rows = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, bad, 1.0], [0.0, 0.0, 1.0]]
    with pytest.raises(ValueError, match=f"^failed to add vector: {problem} at position 1 of vector 2$"):
        index.add([1, 2, 3, 4], convert(rows))
    assert len(index) == 2
    assert index.search(convert([1.0, 0.0, 0.0]), 10) == [(1, 0.0), (2, 2.0)]
    with pytest.raises(ValueError, match=f"^search failed: {problem} at position 2 of the query$"):
        index.search(convert([0.0, 1.0, bad]), 10)
    with pytest.raises(ValueError, match=f"^search failed: {problem} at position 0 of the query$"):
        V(3).search(convert([bad, 0.0, 0.0]), 10)  # also on an empty index


def test_many_single_adds_grow_past_the_first_reservation():
    index = V(4, "l2")
    data = vectors(300, 4)
    for i, row in enumerate(data):
        index.add([i], [row.tolist()])
    assert len(index) == 300
    assert index.search(data[123].tolist(), 1)[0] == (123, 0.0)


@pytest.mark.parametrize("keys, vecs, error", [
    ([-1], [[1.0, 2.0]], OverflowError),
    ([2**64], [[1.0, 2.0]], OverflowError),
    ("ab", [[1.0], [2.0]], TypeError),
    ([1], ["ab"], TypeError),
    ([1], [[1.0, "x"]], TypeError),
    ({1}, [[1.0, 2.0]], TypeError),
])
def test_add_argument_failures(keys, vecs, error):
    index = V(2)
    with pytest.raises(error):
        index.add(keys, vecs)
    assert len(index) == 0


def test_tuples_numpy_and_float_likes_are_accepted():
    index = V(3, "l2")
    index.add((1, np.uint64(2)), (np.array([1, 2, 3], dtype=np.float32), (4, 5, np.float64(6))))
    assert [k for k, _ in index.search(np.array([4, 5, 6]), 2)] == [2, 1]


def test_reentrant_add_is_refused():
    index = V(2)

    class Sneaky:
        def __iter__(self):
            index.add([99], [[0.0, 1.0]])
            yield [1.0, 0.0]

        def __len__(self):
            return 1

    import collections.abc
    collections.abc.Sequence.register(Sneaky)
    with pytest.raises(RuntimeError) as caught:
        index.add([1], Sneaky())
    assert str(caught.value) == "Already borrowed"
    assert len(index) == 0
    index.add([1], [[1.0, 0.0]])
    assert len(index) == 1


def sequence(cls):
    collections.abc.Sequence.register(cls)
    return cls


@sequence
class CallsBack:
    """One vector; iterating it first makes the call `reenter`."""

    def __init__(self, vector, reenter):
        self.vector, self.reenter = vector, reenter

    def __iter__(self):
        self.reenter()
        return iter(self.vector)

    def __len__(self):
        return len(self.vector)


@pytest.mark.parametrize("outer, inner, message", [
    ("add", "add", "Already borrowed"),
    ("add", "search", "Already mutably borrowed"),
    ("add", "len", "Already mutably borrowed"),
    ("search", "add", "Already borrowed"),
])
def test_reentrant_conflicts_fail_at_once(outer, inner, message):
    """A conflict with an access the same thread holds is never waited for."""
    index = V(2)
    index.add([1], [[1.0, 0.0]])
    caught = []

    def reenter():
        with pytest.raises(RuntimeError) as error:
            {"add": lambda: index.add([99], [[0.0, 1.0]]), "search": lambda: index.search([1, 0], 1),
             "len": lambda: len(index)}[inner]()
        caught.append(str(error.value))

    query = CallsBack([1.0, 0.0], reenter)
    if outer == "add":
        index.add([2], [query])
    else:
        index.search(query, 1)
    assert caught == [message] and len(index) == (2 if outer == "add" else 1)


@sequence
class SlowRows:
    """Rows that give up the interpreter lock on every access, as a sequence that reads its
    items from disk does."""

    def __init__(self, rows):
        self.rows = rows

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, i):
        time.sleep(0.0002)
        return self.rows[i]


def test_threads_take_turns_while_arguments_give_up_the_lock():
    """Converting float64 arrays (numpy's astype) or slow sequences releases the interpreter
    lock while a call holds its access to the index: other threads wait for it."""
    index = V(8, "l2")
    data = vectors(960, 8, seed=6).astype(np.float64)
    errors = []

    def adder(worker):
        try:
            for batch in range(12):
                start = worker * 240 + batch * 20
                rows = data[start:start + 20]
                index.add(list(range(start, start + 20)), rows if batch % 2 else SlowRows(list(rows)))
        except Exception as error:
            errors.append(error)

    def searcher(worker):
        try:
            for i in range(40):
                query = data[(worker * 40 + i) % 960]
                index.search(query if i % 2 else SlowRows(query.tolist()), 3)
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=adder, args=(w,)) for w in range(4)]
    threads += [threading.Thread(target=searcher, args=(w,)) for w in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == [] and len(index) == 960
    for key in range(0, 960, 37):
        assert index.search(data[key], 1) == [(key, 0.0)]


def test_wrong_receiver():
    with pytest.raises(TypeError):
        V.add(5, [], [])
    with pytest.raises(TypeError):
        V.search(N.RagIndex([["a"]]), [1.0], 1)
    with pytest.raises(TypeError):
        len(V.__len__(N.RagIndex([["a"]])))


# ---- search ----

def test_search_results(filled):
    index, data = filled
    assert V(16).search(data[0].tolist(), 5) == []
    assert index.search(data[0].tolist(), 0) == []
    results = index.search(data[42].tolist(), 10)
    assert results[0][0] == 42 and abs(results[0][1]) < 1e-6
    assert all(isinstance(k, int) and isinstance(d, float) for k, d in results)
    assert [d for _, d in results] == sorted(d for _, d in results)
    small = V(16)
    small.add([1, 2, 3], data[:3].tolist())
    everything = small.search(data[0].tolist(), 2**64 - 1)
    assert sorted(k for k, _ in everything) == [1, 2, 3]


def test_distances_by_metric():
    l2 = V(3, "l2")
    l2.add([1], [[3, 4, 0]])
    assert l2.search([0, 0, 0], 1) == [(1, 25.0)]
    ip = V(2, "ip")
    ip.add([1], [[0.5, 0.25]])
    assert ip.search([1, 2], 1) == [(1, pytest.approx(0.0))]
    cos = V(2, "cos")
    cos.add([1, 2], [[1, 1], [0, 1]])
    assert cos.search([1, 1], 2)[0][0] == 1 and abs(cos.search([1, 1], 2)[0][1]) < 1e-6
    assert cos.search([1, 1], 2)[1][1] == pytest.approx(1 - 2**-0.5, rel=1e-6)


def test_query_length_checked_first(filled):
    index, _ = filled
    with pytest.raises(ValueError, match="^query dimension mismatch: expected 16, got 3$"):
        index.search([1, 2, 3], 5)


# ---- save and load ----

def test_round_trip(tmp_path, filled):
    index, data = filled
    path = str(tmp_path / "index.usearch")
    index.save(path)
    assert os.listdir(tmp_path) == ["index.usearch"]
    loaded = V.load(path, 16)
    assert len(loaded) == 500
    for row in data[:50]:
        assert loaded.search(row.tolist(), 10) == index.search(row.tolist(), 10)
    loaded.add([1000], [data[0].tolist()])
    assert len(loaded) == 501


def test_empty_index_round_trip(tmp_path):
    path = str(tmp_path / "empty")
    V(5, "ip").save(path)
    loaded = V.load(path, 5, "ip")
    assert len(loaded) == 0 and loaded.search([1, 2, 3, 4, 5], 3) == []
    loaded.add([4], [[1, 2, 3, 4, 5]])
    assert loaded.search([1, 2, 3, 4, 5], 3)[0][0] == 4


def test_load_refuses_what_is_not_a_file(tmp_path):
    with pytest.raises(OSError, match="^failed to load vector index: Is a directory$"):
        V.load(str(tmp_path), 3)
    os.mkfifo(tmp_path / "fifo")
    with pytest.raises(OSError, match="^failed to load vector index: not a regular file$"):
        V.load(str(tmp_path / "fifo"), 3)


def test_load_with_other_dimensions(tmp_path, filled):
    index, _ = filled
    path = str(tmp_path / "i")
    index.save(path)
    wider = V.load(path, 17)
    with pytest.raises(ValueError, match="^search failed: Vector length must match index dimensionality$"):
        wider.search([0.5] * 17, 3)
    with pytest.raises(ValueError, match="^failed to add vector: Vector length must match index dimensionality$"):
        wider.add([5000], [[0.5] * 17])
    zero = V.load(path, 0)
    assert len(zero) == 500
    with pytest.raises(ValueError, match="^query dimension mismatch: expected 0, got 16$"):
        zero.search([0.5] * 16, 3)
    with pytest.raises(ValueError, match="^search failed: Vector length must match index dimensionality$"):
        zero.search([], 3)
    assert len(V.load(path, 0, "l2")) == 500
    with pytest.raises(ValueError, match="^metric must be one of: cos, l2, ip$"):
        V.load(path, 0, "hamming")


def test_save_failures_leave_the_target(tmp_path, filled):
    index, _ = filled
    with pytest.raises(OSError, match="^failed to save vector index: No such file or directory$"):
        index.save(str(tmp_path / "missing" / "i"))
    assert not (tmp_path / "missing").exists()
    target = tmp_path / "keep"
    target.write_bytes(b"previous")
    (tmp_path / "keep.tmp").mkdir()  # the temporary path cannot be opened
    with pytest.raises(OSError, match="^failed to save vector index: Is a directory$"):
        index.save(str(target))
    assert target.read_bytes() == b"previous"
    os.rmdir(tmp_path / "keep.tmp")
    blocker = tmp_path / "dir"
    blocker.mkdir()
    (blocker / "x").write_text("")
    with pytest.raises(OSError, match=r"^failed to finalize vector index save: .* \(os error \d+\)$"):
        index.save(str(blocker))
    assert not (tmp_path / "dir.tmp").exists() and (blocker / "x").exists()


@pytest.mark.parametrize("plant", ["symlink", "hard link", "leftover"])
def test_save_never_writes_into_a_file_found_at_the_temporary_path(tmp_path, filled, plant):
    """path + ".tmp" is created afresh: a link planted there is not written through, and a
    regular file there (a killed save's, or a hard link to another file) is removed, not
    truncated."""
    index, _ = filled
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    path = tmp_path / "index"
    temporary = tmp_path / "index.tmp"
    if plant == "symlink":
        temporary.symlink_to(victim)
        with pytest.raises(OSError, match="^failed to save vector index: File exists$"):
            index.save(str(path))
        assert temporary.is_symlink() and not path.exists()
    else:
        if plant == "hard link":
            os.link(victim, temporary)
        else:
            temporary.write_bytes(b"half a file")
        index.save(str(path))
        assert not temporary.exists() and len(V.load(str(path), 16)) == 500
    assert victim.read_bytes() == b"precious"


def test_processes_saving_to_one_path_take_turns(tmp_path):
    sources = []
    for i in range(2):
        index = V(16, "l2")
        index.add(list(range(i, 3000, 2)), vectors(1500, 16, seed=i))
        sources.append(str(tmp_path / f"source{i}"))
        index.save(sources[-1])
    target = str(tmp_path / "shared")
    seen, final, alone = race("VectorIndex", sources, (16, "l2"), target)
    assert len(alone) == 2 and final in alone and set(seen) <= alone
    assert sorted(os.listdir(tmp_path)) == ["shared", "source0", "source1"]


def test_save_to_tmp_suffix(tmp_path, filled):
    index, _ = filled
    path = str(tmp_path / "a.tmp")
    index.save(path)
    assert os.listdir(tmp_path) == ["a.tmp"] and len(V.load(path, 16)) == 500


@pytest.mark.parametrize("kind", ["fifo", "/dev/zero", "/dev/null"])
def test_load_refuses_what_is_not_a_regular_file_at_once(tmp_path, kind):
    path = special_file(tmp_path, kind)
    assert outcome(f"N.VectorIndex.load({path!r}, 3)") == "OSError: failed to load vector index: not a regular file"


def test_load_refuses_a_file_larger_than_memory(tmp_path):
    path = tmp_path / "sparse"
    path.write_bytes(b"")
    os.truncate(path, os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") + 1)  # no disk space taken
    assert outcome(f"N.VectorIndex.load({str(path)!r}, 3)") == "OSError: failed to load vector index: File too large"


@pytest.mark.parametrize("content, message", [
    (None, "No such file or directory"),
    (b"", "Magic header mismatch - the file isn't an index"),
    (b"hello, this is a text file\n" * 40, "Magic header mismatch - the file isn't an index"),
])
def test_load_failures(tmp_path, content, message):
    path = tmp_path / "f"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(OSError, match=f"^failed to load vector index: {message}$"):
        V.load(str(path), 3)


# ---- Damaged files: OSError or a working index, never a crash ----

DAMAGE_SCRIPT = r"""
import os, random, sys
import orvane._native as N
source, work, seed, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(source, "rb").read()
rng = random.Random(seed)
outcomes = {"refused": 0, "loaded": 0}
for round in range(rounds):
    kind = round % 4
    if kind == 0:
        damaged = data[:rng.randrange(len(data))]
    elif kind == 1:
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
    elif kind == 2:
        damaged = bytearray(data)
        at = rng.randrange(len(damaged) - 8)
        damaged[at:at + 8] = rng.randbytes(8)
    else:
        damaged = data[:rng.randrange(80)] + rng.randbytes(rng.randrange(1, 4000))
    with open(work, "wb") as handle:
        handle.write(bytes(damaged))
    try:
        index = N.VectorIndex.load(work, 8)
    except OSError as error:
        assert str(error).startswith("failed to load vector index: "), error
        outcomes["refused"] += 1
        continue
    outcomes["loaded"] += 1
    for query in range(3):
        index.search([rng.uniform(-1, 1) for _ in range(8)], 5)
    index.add([10**6 + round], [[0.5] * 8])
print(outcomes["refused"], outcomes["loaded"])
"""


@pytest.mark.parametrize("metric", ["cos", "l2"])
def test_damaged_files_never_crash(tmp_path, metric):
    index = V(8, metric)
    index.add(list(range(200)), vectors(200, 8).tolist())
    source = str(tmp_path / "good")
    index.save(source)
    rounds = 200 if SANITIZED else 800
    run = subprocess.run([sys.executable, "-c", DAMAGE_SCRIPT, source, str(tmp_path / "bad"), "5", str(rounds)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    refused, loaded = map(int, run.stdout.split())
    assert refused + loaded == rounds and refused > rounds // 2


@pytest.mark.parametrize("flag", [1, 189])
def test_multi_flag_is_refused(tmp_path, flag):
    index = V(4)
    index.add([1, 2], [[1, 2, 3, 4], [4, 3, 2, 1]])
    path = tmp_path / "multi"
    index.save(str(path))
    data = bytearray(path.read_bytes())
    rows, row_bytes = struct.unpack_from("<II", data)
    head = 8 + rows * row_bytes
    assert data[head:head + 7] == b"usearch" and data[head + 41] == 0
    data[head + 41] = flag
    path.write_bytes(bytes(data))
    with pytest.raises(OSError, match="^failed to load vector index: indexes with several vectors per key"):
        V.load(str(path), 4)


def test_nodes_with_the_free_key_load_and_take_new_vectors(tmp_path):
    """USearch takes a node whose key is all ones for a deleted one. Such a file loads, and the
    index then takes a new vector and finds it: the reservation after loading once shrank
    USearch's table of vectors below the rows it copied (a heap overflow)."""
    index = V(3)
    index.add([1, 2, 3, 4, 5], vectors(5, 3).tolist())
    path = tmp_path / "free_keys"
    index.save(str(path))
    data = bytearray(path.read_bytes())
    rows, row_bytes = struct.unpack_from("<II", data)
    graph = 8 + rows * row_bytes + 64
    _, connectivity, connectivity_base, _, _ = struct.unpack_from("<5Q", data, graph)
    levels = struct.unpack_from(f"<{rows}h", data, graph + 40)
    at = graph + 40 + 2 * rows
    for level in levels:  # each node: key, level, then its neighbour lists (a count and slots)
        struct.pack_into("<Q", data, at, 2**64 - 1)
        at += 8 + 2 + 4 * (1 + connectivity_base) + level * 4 * (1 + connectivity)
    assert at == len(data)
    path.write_bytes(bytes(data))
    loaded = V.load(str(path), 3)
    loaded.add([7], [[0.5, 0.5, 0.5]])
    assert loaded.search([0.5, 0.5, 0.5], 1)[0][0] == 7


def test_file_with_huge_counts_is_refused(tmp_path):
    path = tmp_path / "huge"
    path.write_bytes(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF) + b"usearch" + bytes(200))
    with pytest.raises(OSError, match="Magic header mismatch"):
        V.load(str(path), 3)


# ---- Interop with the usearch Python package ----

usearch_index = pytest.importorskip("usearch.index")


@pytest.mark.parametrize("metric, theirs", [("cos", "cos"), ("l2", "l2sq"), ("ip", "ip")])
def test_files_move_both_ways(tmp_path, metric, theirs):
    data = vectors(400, 24, seed=3)
    keys = np.arange(400, dtype=np.uint64) * 3 + 1
    ours = V(24, metric)
    ours.add(keys.tolist(), data.tolist())
    ours.save(str(tmp_path / "ours"))
    peer = usearch_index.Index.restore(str(tmp_path / "ours"))
    assert peer.ndim == 24 and len(peer) == 400
    for row in data[:40]:
        found = peer.search(row, 5)
        assert found.keys.tolist() == [k for k, _ in ours.search(row.tolist(), 5)]

    peer = usearch_index.Index(ndim=24, metric=theirs, dtype="f32", connectivity=16, expansion_add=128,
                               expansion_search=64)
    peer.add(keys, data, threads=1)
    peer.save(str(tmp_path / "theirs"))
    loaded = V.load(str(tmp_path / "theirs"), 24, metric)
    assert len(loaded) == 400
    for row in data[:40]:
        assert [k for k, _ in loaded.search(row.tolist(), 5)] == peer.search(row, 5).keys.tolist()


def test_same_results_as_single_threaded_usearch():
    data = vectors(2000, 32, seed=9)
    queries = vectors(50, 32, seed=10)
    ours = V(32, "l2")
    ours.add(list(range(2000)), data.tolist())
    peer = usearch_index.Index(ndim=32, metric="l2sq", dtype="f32", connectivity=16, expansion_add=128,
                               expansion_search=64)
    for start in range(0, 2000, 500):  # one thread, same insertion order
        peer.add(np.arange(start, start + 500), data[start:start + 500], threads=1)
    for query in queries:
        found = peer.search(query, 10, threads=1)
        mine = ours.search(query.tolist(), 10)
        assert [k for k, _ in mine] == found.keys.tolist()
        assert [d for _, d in mine] == pytest.approx(found.distances.tolist(), rel=1e-5, abs=1e-5)


@pytest.mark.parametrize("make", [
    lambda a: a,
    lambda a: a.astype(np.float64),
    lambda a: np.asfortranarray(a),
    lambda a: a[:, ::-1][:, ::-1],
    lambda a: list(a),
    lambda a: a.astype(np.float64).tolist(),
    lambda a: a.astype(">f4"),
    lambda a: a.astype(">f8"),
    lambda a: np.hstack([a, a + 1])[:, :8],
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    lambda a: np.vstack([a + 1, a])[len(a):],
    lambda a: np.asfortranarray(a.astype(">f4")),
])
def test_numpy_arrays_give_the_same_index(make):
    """Any byte order, layout or view gives the values that the item conversion gives."""
    data = vectors(300, 8, seed=4) * 1.1
    reference = V(8, "l2")
    reference.add(list(range(300)), [[float(x) for x in row] for row in data])
    index = V(8, "l2")
    index.add(np.arange(300), make(data))
    for row, query in zip(data[:20], make(data[:20])):
        assert index.search(row, 7) == reference.search(row.tolist(), 7) == index.search(row.astype(np.float64), 7)
        assert index.search(query, 7) == index.search(row, 7)


@pytest.mark.parametrize("dtype", ["<f4", ">f4", "<f8", ">f8"])
def test_byte_order_of_numpy_vectors(dtype):
    index = V(3, "l2")
    index.add([1], np.array([[1, 2, 3]], dtype=dtype))
    assert index.search([1.0, 2.0, 3.0], 1) == [(1, 0.0)]
    assert index.search(np.array([1, 2, 3], dtype=dtype), 1) == [(1, 0.0)]


@pytest.mark.parametrize("keys", [
    np.array([2**63 + 5, 7, 2**40], dtype=">u8"),
    np.array([5, 7, 2**40], dtype=">i8"),
    np.arange(9, dtype=np.uint64)[::3] + 2**62,
    np.array([[1, 2], [3, 4], [5, 6]], dtype=np.int64)[:, 1],
])
def test_numpy_keys_of_any_byte_order_and_layout(keys):
    index = V(2, "l2")
    index.add(keys, [[1, 0], [0, 1], [1, 1]])
    assert [k for k, _ in index.search([1, 0], 1)] == [int(keys[0])]
    assert sorted(k for k, _ in index.search([1, 1], 3)) == sorted(int(k) for k in keys)


def test_numpy_arrays_of_other_shapes_and_kinds():
    index = V(3, "l2")
    index.add(np.array([1, 2]), np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int64))
    assert [k for k, _ in index.search(np.array([4, 5, 6], dtype=np.int32), 1)] == [2]
    with pytest.raises(ValueError, match="^vector dimension mismatch: expected 3, got 2$"):
        index.add([3], np.zeros((1, 2), dtype=np.float32))
    with pytest.raises(TypeError):
        index.add([3], np.zeros(3, dtype=np.float32))
    with pytest.raises(ValueError, match="^query dimension mismatch: expected 3, got 6$"):
        index.search(np.zeros((2, 3), dtype=np.float32).ravel(), 1)
    index.add([], np.zeros((0, 3), dtype=np.float32))
    assert len(index) == 2


# The newest usearch release, installed beside the pinned one for a subprocess.
NEWEST_SCRIPT = r"""
import json, sys
import numpy as np
import usearch
from usearch.index import Index
ours_file, their_file, metric = sys.argv[1:4]
rng = np.random.default_rng(11)
data = rng.standard_normal((300, 20)).astype(np.float32)
keys = np.arange(300, dtype=np.uint64) * 7
restored = Index.restore(ours_file)
peer = Index(ndim=20, metric=metric, dtype="f32", connectivity=16, expansion_add=128, expansion_search=64)
peer.add(keys, data, threads=1)
peer.save(their_file)
print(json.dumps({"version": usearch.__version__, "restored": len(restored),
                  "ours": [restored.search(q, 5).keys.tolist() for q in data[:30]],
                  "theirs": [peer.search(q, 5).keys.tolist() for q in data[:30]]}))
"""


@pytest.fixture(scope="module")
def newest_usearch(tmp_path_factory):
    if SANITIZED:
        pytest.skip("covered by the plain run")
    target = tmp_path_factory.mktemp("usearch-newest")
    run = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                          "--target", str(target), "usearch"], capture_output=True, text=True, timeout=600)
    if run.returncode:
        pytest.skip(f"the newest usearch could not be installed: {run.stderr[-300:]}")
    return str(target)


@pytest.mark.parametrize("metric, theirs", [("cos", "cos"), ("l2", "l2sq")])
def test_files_move_both_ways_with_the_newest_usearch(tmp_path, newest_usearch, metric, theirs):
    import json
    data = np.random.default_rng(11).standard_normal((300, 20)).astype(np.float32)
    ours = V(20, metric)
    ours.add((np.arange(300) * 7).tolist(), data)
    ours.save(str(tmp_path / "ours"))
    run = subprocess.run([sys.executable, "-c", NEWEST_SCRIPT, str(tmp_path / "ours"), str(tmp_path / "theirs"), theirs],
                         capture_output=True, text=True, timeout=300, env=dict(os.environ, PYTHONPATH=newest_usearch))
    assert run.returncode == 0, run.stderr[-2000:]
    answer = json.loads(run.stdout)
    assert answer["restored"] == 300
    assert answer["ours"] == [[k for k, _ in ours.search(q, 5)] for q in data[:30]]
    loaded = V.load(str(tmp_path / "theirs"), 20, metric)
    assert answer["theirs"] == [[k for k, _ in loaded.search(q, 5)] for q in data[:30]]
