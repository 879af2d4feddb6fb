"""RagIndex: BM25 scores, the index file, its reader's refusals and crash-safe saving."""

import collections.abc
import gc
import inspect
import json
import math
import os
import resource
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import orvane._native as N
from support.concurrent_saves import race
from support.dictionary import entries, words
from support.isolated import outcome, special_file

RagIndex = N.RagIndex
SMALL = [["hello", "world"], ["hello"], ["foo", "bar", "foo"]]


@pytest.fixture(scope="module")
def corpus():
    """2,000 dictionary entries as word lists."""
    return [words(text) for text in entries()[:2000]]


@pytest.fixture(scope="module")
def queries(corpus):
    """Words taken from the corpus (frequent and rare, repeats included) and some unknown ones."""
    vocabulary = sorted({w for document in corpus for w in document})
    picked = [vocabulary[i::97][:4] for i in range(40)]
    picked += [["the", "of", "the"], ["horse", "water", "unknownword"], ["zzzz"], []]
    return picked + [document[:5] for document in corpus[::200]]


def reference_scores(record, query):
    """The per-document loop, in its order of floating-point operations."""
    tf, lengths, idf = record["term_frequencies"], record["document_lengths"], record["idf"]
    k1, b, average = record["k1"], record["b"], record["average_document_length"]
    result = [0.0] * len(tf)
    if average == 0.0 or not query or not idf:
        return result
    for q in query:
        if q not in idf:
            continue
        w = idf[q]
        for i, frequencies in enumerate(tf):
            f = float(frequencies.get(q, 0))
            d = f + k1 * ((1 - b) + b * (float(lengths[i]) / average))
            if d > 0:
                result[i] += ((k1 + 1) * f / d) * w
    return result


def write(path, text):
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


def saved_record(index, tmp_path):
    path = tmp_path / "index.json"
    index.save(str(path))
    return json.loads(path.read_text(encoding="utf-8"))


# ---- scores -------------------------------------------------------------------------------

@pytest.mark.parametrize("documents, query, expected", [
    (SMALL, ["foo"], [0.0, 0.0, 0.6287085]),
    (SMALL, ["hello", "foo", "nothing"], [0.0638532, 0.0823912, 0.6287085]),
    (SMALL, ["Foo"], [0.0, 0.0, 0.0]),
    (SMALL, [], [0.0, 0.0, 0.0]),
    ([["a", "b"], ["a"]], ["a"], [-0.1749389, -0.2366820]),
    ([["a", "b"], ["a"]], ["b"], [0.0, 0.0]),
    ([["x"]], ["x"], [-0.2746531]),
    ([[]], ["x"], [0.0]),
    ([[""]], [""], [-0.2746531]),
])
def test_worked_scores(documents, query, expected):
    assert RagIndex(documents).scores(query) == pytest.approx(expected, rel=1e-6, abs=1e-7)


def test_worked_idf_and_lengths(tmp_path):
    record = saved_record(RagIndex([["a", "b"], ["a"]]), tmp_path)
    assert record["idf"] == {"a": (math.log(0.5 / 2.5) / 2) * 0.25, "b": 0.0}
    assert record["document_lengths"] == [2, 1]
    assert record["average_document_length"] == 1.5
    assert (record["k1"], record["b"], record["epsilon"]) == (1.5, 0.75, 0.25)
    empty = saved_record(RagIndex([[]]), tmp_path)
    assert empty["idf"] == {} and empty["average_document_length"] == 0.0


def test_repeated_query_terms_add_up():
    index = RagIndex(SMALL)
    assert index.scores(["foo", "foo"]) == [2 * s for s in index.scores(["foo"])]


def test_len_and_empty_corpus():
    assert len(RagIndex(SMALL)) == 3
    with pytest.raises(ValueError, match="^corpus must contain at least one document$"):
        RagIndex([])


def test_scores_equal_the_per_document_loop_exactly(corpus, queries, tmp_path):
    index = RagIndex(corpus)
    record = saved_record(index, tmp_path)
    for query in queries:
        assert index.scores(query) == reference_scores(record, query)


def test_idf_follows_the_formula(corpus, tmp_path):
    record = saved_record(RagIndex(corpus), tmp_path)
    n = len(corpus)
    df = collections.Counter(t for document in corpus for t in set(document))
    raw = {t: math.log(((n - d) + 0.5) / (d + 0.5)) for t, d in df.items()}
    floor = math.fsum(raw.values()) / len(raw) * 0.25
    assert record["idf"].keys() == raw.keys()
    for term, value in raw.items():
        if value >= 0:
            assert record["idf"][term] == value
        else:
            assert record["idf"][term] == pytest.approx(floor, rel=1e-12)


def test_scores_match_rank_bm25(corpus, queries):
    rank_bm25 = pytest.importorskip("rank_bm25")
    ours = RagIndex(corpus)
    theirs = rank_bm25.BM25Okapi(corpus)
    for query in queries:
        expected = theirs.get_scores(query)
        got = ours.scores(query)
        scale = max(1.0, max(abs(x) for x in expected))
        assert all(math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12 * scale) for a, b in zip(got, expected))


# ---- the file ------------------------------------------------------------------------------

def test_save_load_round_trip(corpus, queries, tmp_path):
    index = RagIndex(corpus)
    first, second = tmp_path / "first.json", tmp_path / "second.json"
    index.save(str(first))
    loaded = RagIndex.load(str(first))
    loaded.save(str(second))
    assert first.read_bytes() == second.read_bytes()
    assert len(loaded) == len(index)
    for query in queries:
        assert loaded.scores(query) == index.scores(query)


TOKENS = st.text(st.characters(blacklist_categories=("Cs",)), max_size=6) | st.sampled_from(["a", "b", "a b"])


@settings(max_examples=60, deadline=None)
@given(documents=st.lists(st.lists(TOKENS, max_size=8), min_size=1, max_size=8),
       query=st.lists(TOKENS, max_size=5))
def test_any_tokens_round_trip_and_score_like_the_loop(tmp_path_factory, documents, query):
    directory = tmp_path_factory.mktemp("any")
    index = RagIndex(documents)
    first, second = directory / "first.json", directory / "second.json"
    index.save(str(first))
    record = json.loads(first.read_text(encoding="utf-8"))
    assert record["term_frequencies"] == [dict(collections.Counter(d)) for d in documents]
    loaded = RagIndex.load(str(first))
    loaded.save(str(second))
    assert first.read_bytes() == second.read_bytes()
    assert index.scores(query) == loaded.scores(query) == reference_scores(record, query)


def test_writer_text(tmp_path):
    odd = ['say "hi"', "back\\slash", "\b\t\n\f\r", "\x00\x01\x1f", "\x7f", "é日本😀", ""]
    index = RagIndex([[odd[0], odd[1], odd[0]], odd[2:], ["x"]])
    path = tmp_path / "odd.json"
    index.save(str(path))
    text = path.read_text(encoding="utf-8")
    record = json.loads(text)
    names = ['"say \\"hi\\""', '"back\\\\slash"', '"\\b\\t\\n\\f\\r"', '"\\u0000\\u0001\\u001f"',
             '"\x7f"', '"é日本😀"', '""']
    counts = '[{%s:2,%s:1},{%s:1,%s:1,%s:1,%s:1,%s:1},{"x":1}]' % tuple(names)
    idf = ",".join(f"{name}:{json.dumps(record['idf'][term])}" for name, term in zip(names, odd))
    expected = ('{"term_frequencies":' + counts + ',"document_lengths":[3,5,1],"idf":{' + idf +
                ',"x":' + json.dumps(record["idf"]["x"]) + '},"average_document_length":3.0,'
                '"k1":1.5,"b":0.75,"epsilon":0.25}')
    assert text == expected
    assert record["idf"]["x"] == math.log(2.5 / 1.5)


@pytest.mark.parametrize("value, written", [
    (1.5, "1.5"), (0.0001, "0.0001"), (1e-05, "0.00001"), (1e-07, "1e-7"), (2.5e-06, "2.5e-6"),
    (9.999999999999999e-06, "9.999999999999999e-6"), (1e16, "1e16"), (1e15, "1000000000000000.0"),
    (9999999999999998.0, "9999999999999998.0"), (-0.0, "-0.0"), (0.0, "0.0"), (2.0, "2.0"),
    (-2.5, "-2.5"), (0.1, "0.1"), (1.2345678901234568e-05, "0.000012345678901234568"),
    (123456789.125, "123456789.125"), (5e-324, "5e-324"),
    (1.7976931348623157e308, "1.7976931348623157e308"), (-1e100, "-1e100"),
])
def test_writer_numbers(tmp_path, value, written):
    source = ('{"term_frequencies":[{}],"document_lengths":[0],"idf":{"t":%r},'
              '"average_document_length":%r,"k1":%r,"b":%r,"epsilon":%r}' % ((value,) * 5))
    index = RagIndex.load(write(tmp_path / "in.json", source))
    out = tmp_path / "out.json"
    index.save(str(out))
    assert out.read_text() == ('{"term_frequencies":[{}],"document_lengths":[0],"idf":{"t":%s},'
                               '"average_document_length":%s,"k1":%s,"b":%s,"epsilon":%s}'
                               % ((written,) * 5))


READABLE = [
    ("spaces, other order, unknown members",
     ' { "zzz" : {"nested": [1, -2.5e3, "s\\u00e9", true, false, null, {}]} ,\n'
     '  "epsilon" : 0.25 , "b" : 0.75 ,\t"k1" : 1.5 , "average_document_length" : 2 ,\r\n'
     '  "idf" : {"hello": 0.06385320297074884, "world": 0.5108256237659907, "foo": '
     '0.5108256237659907, "bar": 0.5108256237659907} , "document_lengths" : [2, 1, 3] ,'
     '  "term_frequencies" : [{"hello": 1, "world": 1}, {"hello": 1}, {"bar": 1, "foo": 2}] }  \n'),
    ("the seven values as an array",
     '[[{"hello":1,"world":1},{"hello":1},{"foo":2,"bar":1}],[2,1,3],{"hello":0.06385320297074884,'
     '"world":0.5108256237659907,"foo":0.5108256237659907,"bar":0.5108256237659907},2.0,1.5,0.75,0.25]'),
    ("escaped names",
     '{"term_frequencies":[{"hel\\u006co":1,"world":1},{"hello":1},{"f\\u006fo":2,"bar":1}],'
     '"document_lengths":[2,1,3],"idf":{"hello":0.06385320297074884,"world":0.5108256237659907,'
     '"foo":0.5108256237659907,"bar":0.5108256237659907},"average_document_length":2.0,'
     '"k\\u0031":1.5,"b":0.75,"epsilon":0.25}'),
]


@pytest.mark.parametrize("name, text", READABLE, ids=[r[0] for r in READABLE])
def test_reader_accepts(tmp_path, name, text):
    loaded = RagIndex.load(write(tmp_path / "index.json", text))
    built = RagIndex(SMALL)
    assert len(loaded) == 3
    for query in (["foo"], ["hello", "foo", "nothing"], ["world", "bar"]):
        assert loaded.scores(query) == built.scores(query)


def test_reader_takes_u64_counts_exactly(tmp_path):
    counts = {"a": 2**64 - 1, "b": 2**32 - 1, "c": 2**32 - 2, "d": 65536, "e": 65535, "f": 65534, "g": 256,
              "h": 255, "i": 254}
    text = ('{"term_frequencies":[%s,{"e":65535,"b":1}],"document_lengths":[18446744073709551615,2],'
            '"idf":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6},"average_document_length":1e19,'
            '"k1":1.5,"b":0.75,"epsilon":0.25}' % json.dumps(counts))
    index = RagIndex.load(write(tmp_path / "in.json", text))
    out = tmp_path / "out.json"
    index.save(str(out))
    record = json.loads(out.read_text())
    assert record["term_frequencies"] == [counts, {"e": 65535, "b": 1}]
    assert record["document_lengths"] == [2**64 - 1, 2]
    for query in (list(counts), ["e"], ["b", "f"]):
        assert index.scores(query) == reference_scores(record, query)


@pytest.mark.parametrize("repeats", [254, 255, 256, 70_000])
def test_large_counts_in_a_built_index(tmp_path, repeats):
    documents = [["a"] * repeats + ["b"], ["a", "c"], ["b"] * (repeats - 1), ["c"]]
    index = RagIndex(documents)
    record = saved_record(index, tmp_path)
    assert record["term_frequencies"] == [dict(collections.Counter(d)) for d in documents]
    loaded = RagIndex.load(str(tmp_path / "index.json"))
    for query in (["a"], ["b", "a"], ["c", "b", "b"]):
        assert index.scores(query) == loaded.scores(query) == reference_scores(record, query)


def test_documents_far_apart_in_a_term(tmp_path):
    """Gaps between a term's documents of 1, 128, 16,384 and 2,097,152 documents."""
    where = [0, 1, 129, 16_513, 2_113_665]
    documents = [[]] * (where[-1] + 1)
    for i in where:
        documents[i] = ["x"]
    documents[7] = ["y"]
    index = RagIndex(documents)
    record = saved_record(index, tmp_path)
    assert [i for i, d in enumerate(record["term_frequencies"]) if d] == sorted(where + [7])
    for built in (index, RagIndex.load(str(tmp_path / "index.json"))):
        scores = built.scores(["x"])
        assert [i for i, s in enumerate(scores) if s != 0.0] == where
        assert len({scores[i] for i in where}) == 1


BASE = ('{"term_frequencies":[{"a":1}],"document_lengths":[1],"idf":{"a":0.5},'
        '"average_document_length":1.0,"k1":1.5,"b":0.75,"epsilon":0.25}')

REFUSED = [
    ("", "EOF while parsing a value at line 1 column 1"),
    ("  \n  ", "EOF while parsing a value at line 2 column 3"),
    (BASE.replace(',"epsilon":0.25', ""), "missing field `epsilon` at line 1 column 1"),
    ('{"k1":1}', "missing field `term_frequencies` at line 1 column 1"),
    (BASE[:-1] + ',"k1":2}', "duplicate field `k1` at line 1 column 133"),
    (BASE + " x", "trailing characters at line 1 column 134"),
    (BASE + "\n{}", "trailing characters at line 2 column 1"),
    (BASE[:-1], "EOF while parsing a value at line 1 column 132"),
    ('[[{"a":1}],[1],{"a":0.5},1.0,1.5,0.75]', "invalid length 6, expected an array of 7 values at line 1 column 1"),
    ('[[{"a":1}],[1],{"a":0.5},1.0,1.5,0.75,0.25,1]', "invalid length, expected an array of 7 values at line 1 column 44"),
    ("42", "invalid type: number, expected a RAG index object at line 1 column 1"),
    (BASE.replace('"a":1}', '"a":-1}'), "invalid value: `-1`, expected an unsigned 64-bit integer at line 1 column 27"),
    (BASE.replace('"a":1}', '"a":1.0}'), "invalid type: floating point `1.0`, expected an unsigned 64-bit integer at line 1 column 27"),
    (BASE.replace('"a":1}', '"a":1e2}'), "invalid type: floating point `1e2`, expected an unsigned 64-bit integer at line 1 column 27"),
    (BASE.replace('"a":1}', '"a":18446744073709551616}'), "invalid value: `18446744073709551616`, expected an unsigned 64-bit integer at line 1 column 27"),
    (BASE.replace("[1]", '["1"]'), "invalid type: string, expected an unsigned 64-bit integer at line 1 column 51"),
    (BASE.replace('[{"a":1}]', '{"a":1}'), "invalid type: object, expected an array at line 1 column 21"),
    (BASE.replace('[{"a":1}]', "[[]]"), "invalid type: array, expected an object at line 1 column 22"),
    (BASE.replace('"a":0.5', '"a":null'), "invalid type: null, expected a number at line 1 column 65"),
    (BASE.replace('"k1":1.5', '"k1":"1.5"'), "invalid type: string, expected a number at line 1 column 105"),
    (BASE.replace('"a":0.5', '"a":1e400'), "number out of range at line 1 column 65"),
    (BASE.replace('"a":0.5', '"a":01'), "invalid number at line 1 column 65"),
    (BASE.replace('"a":0.5', '"\\u00":0.5'), "invalid string at line 1 column 61"),
    (BASE.replace('"a":0.5', '"\\udc00":0.5'), "invalid string at line 1 column 61"),
    (BASE.replace('"a":0.5', '"a\x01":0.5'), "control character found while parsing a string at line 1 column 63"),
    (BASE.replace('"a":0.5', '"a":0.5 "b":1'), "invalid JSON syntax at line 1 column 69"),
    (BASE[:-1] + ',"zzz":[tru]}', "expected value at line 1 column 140"),
    (BASE[:-1] + ',"zzz":' + "[" * 200 + "]" * 200 + "}", "recursion limit exceeded at line 1 column 267"),
    (BASE.encode().replace(b'"a":0.5', b'"\xff":0.5'), "invalid UTF-8 at line 1 column 62"),
]


@pytest.mark.parametrize("text, message", REFUSED)
def test_reader_refuses(tmp_path, text, message):
    path = write(tmp_path / "bad.json", text)
    with pytest.raises(OSError) as error:
        RagIndex.load(path)
    assert str(error.value) == "failed to deserialize RAG index: " + message
    assert type(error.value) is OSError


@pytest.mark.parametrize("make_path, message", [
    (lambda tmp: str(tmp / "missing.json"), "failed to read RAG index: No such file or directory (os error 2)"),
    (lambda tmp: str(tmp), "failed to read RAG index: Is a directory (os error 21)"),
    (lambda tmp: str(tmp / "a\0b"), "failed to read RAG index: path contains a NUL character"),
])
def test_load_refuses_unreadable_paths(tmp_path, make_path, message):
    with pytest.raises(OSError) as error:
        RagIndex.load(make_path(tmp_path))
    assert str(error.value) == message


@pytest.mark.parametrize("kind", ["fifo", "/dev/zero", "/dev/null"])
def test_load_refuses_what_is_not_a_regular_file_at_once(tmp_path, kind):
    """Opening a FIFO without a writer would wait forever; /dev/zero never ends."""
    path = special_file(tmp_path, kind)
    assert outcome(f"N.RagIndex.load({path!r})") == "OSError: failed to read RAG index: not a regular file"


def test_load_refuses_a_file_longer_than_the_reader_takes(tmp_path):
    path = tmp_path / "sparse.json"
    path.write_bytes(b"")
    os.truncate(path, 2**32)  # sparse: beyond the JSON reader's 4 GiB, yet no disk space
    assert outcome(f"N.RagIndex.load({str(path)!r})") == \
        "OSError: failed to read RAG index: File too large (os error 27)"


# ---- saving never destroys the previous file -----------------------------------------------

def leftovers(directory):
    return sorted(name for name in os.listdir(directory) if name.endswith(".tmp"))


@pytest.mark.parametrize("make_path, message", [
    (lambda tmp: str(tmp / "missing" / "index.json"), "No such file or directory (os error 2)"),
    (lambda tmp: str(tmp / "a\0b"), "path contains a NUL character"),
    (lambda tmp: str(tmp / "directory"), "Is a directory (os error 21)"),
])
def test_save_failures(tmp_path, make_path, message):
    (tmp_path / "directory").mkdir()
    with pytest.raises(OSError) as error:
        RagIndex(SMALL).save(make_path(tmp_path))
    assert str(error.value) == "failed to save RAG index: " + message
    assert leftovers(tmp_path) == []
    assert os.listdir(tmp_path / "directory") == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only directories")
def test_save_into_unwritable_directory_keeps_old_file(tmp_path):
    path = tmp_path / "index.json"
    RagIndex([["old"]]).save(str(path))
    before = path.read_bytes()
    tmp_path.chmod(0o555)
    try:
        with pytest.raises(OSError, match=r"^failed to save RAG index: Permission denied \(os error 13\)$"):
            RagIndex(SMALL).save(str(path))
    finally:
        tmp_path.chmod(0o755)
    assert path.read_bytes() == before
    assert leftovers(tmp_path) == []


def test_failed_write_keeps_old_file(tmp_path):
    """A write that fails midway (file size limit) leaves the old file and no temporary file."""
    path = tmp_path / "index.json"
    RagIndex([["old"]]).save(str(path))
    before = path.read_bytes()
    script = textwrap.dedent(f"""
        import resource
        import orvane._native as N
        index = N.RagIndex([["word%d" % i for i in range(j, j + 50)] for j in range(2000)])
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            index.save({str(path)!r})
        except OSError as error:
            print(error)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "failed to save RAG index: File too large (os error 27)"
    assert path.read_bytes() == before
    assert leftovers(tmp_path) == []


def test_killed_writer_leaves_old_or_new_file(tmp_path):
    path = tmp_path / "index.json"
    script = textwrap.dedent(f"""
        import sys
        import orvane._native as N
        indexes = [N.RagIndex([["w%d" % ((i * k) % 5000) for i in range(60)] for k in range(3000)]),
                   N.RagIndex([["v%d" % i] for i in range(20000)])]
        for i in (1, 0):
            indexes[i].save({str(path)!r} + ".%d" % i)
        print("ready", flush=True)
        i = 0
        while True:
            indexes[i % 2].save({str(path)!r})
            i += 1
    """)
    versions = None
    for delay in (0.05, 0.13, 0.21, 0.34, 0.55):
        writer = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
        try:
            assert writer.stdout.readline() == b"ready\n"
            if versions is None:
                versions = {(tmp_path / f"index.json.{i}").read_bytes() for i in (0, 1)}
            time.sleep(delay)
        finally:
            writer.send_signal(signal.SIGKILL)
            writer.wait()
            writer.stdout.close()
        if path.exists():
            assert path.read_bytes() in versions
            RagIndex.load(str(path))


def test_killed_saves_leave_no_temporary_files_behind(tmp_path):
    """A save killed part-way leaves its temporary file; the next save removes it."""
    path = tmp_path / "index.json"
    script = textwrap.dedent(f"""
        import orvane._native as N
        index = N.RagIndex([["w%d" % ((i * k) % 5000) for i in range(60)] for k in range(3000)])
        print("ready", flush=True)
        while True:
            index.save({str(path)!r})
    """)
    for delay in (0.05, 0.08, 0.13, 0.21, 0.34, 0.55):
        writer = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
        try:
            assert writer.stdout.readline() == b"ready\n"
            time.sleep(delay)
        finally:
            writer.send_signal(signal.SIGKILL)
            writer.wait()
            writer.stdout.close()
        assert leftovers(tmp_path) in ([], ["index.json.tmp"])
    RagIndex(SMALL).save(str(path))
    assert leftovers(tmp_path) == [] and len(RagIndex.load(str(path))) == 3


@pytest.mark.parametrize("plant", ["symlink", "hard link", "leftover"])
def test_save_never_writes_into_a_file_found_at_the_temporary_path(tmp_path, plant):
    """path + ".tmp" is created afresh: a link planted there is not written through, and a
    regular file there (a killed save's, or a hard link to another file) is removed, not
    truncated."""
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    path = tmp_path / "index.json"
    temporary = tmp_path / "index.json.tmp"
    if plant == "symlink":
        temporary.symlink_to(victim)
        with pytest.raises(OSError) as error:
            RagIndex(SMALL).save(str(path))
        assert str(error.value) == "failed to save RAG index: File exists (os error 17)"
        assert temporary.is_symlink() and not path.exists()
    else:
        if plant == "hard link":
            os.link(victim, temporary)
        else:
            temporary.write_bytes(b'{"term_frequencies":[{"a"')
        RagIndex(SMALL).save(str(path))
        assert not temporary.exists() and len(RagIndex.load(str(path))) == 3
    assert victim.read_bytes() == b"precious"


def test_save_waits_for_a_save_in_progress(tmp_path):
    """A temporary file whose lock is held belongs to a live save: it is waited for, not removed."""
    path = tmp_path / "index.json"
    script = textwrap.dedent(f"""
        import fcntl, os, time
        fd = os.open({str(path) + ".tmp"!r}, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        fcntl.flock(fd, fcntl.LOCK_EX)
        print("saving", flush=True)
        os.write(fd, b"[[],[],{{}},0,0,0,0]")
        time.sleep(0.6)
        os.rename({str(path) + ".tmp"!r}, {str(path)!r})
    """)
    other = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
    try:
        assert other.stdout.readline() == b"saving\n"
        started = time.monotonic()
        RagIndex(SMALL).save(str(path))
        assert time.monotonic() - started > 0.3
    finally:
        assert other.wait(timeout=60) == 0
        other.stdout.close()
    assert len(RagIndex.load(str(path))) == 3 and leftovers(tmp_path) == []


def test_processes_saving_to_one_path_take_turns(tmp_path):
    sources = []
    for i, corpus in enumerate([[["w%d" % (j * 7 % 900) for j in range(k, k + 40)] for k in range(600)],
                                [["v%d" % j] for j in range(5000)]]):
        sources.append(str(tmp_path / f"source{i}.json"))
        RagIndex(corpus).save(sources[-1])
    target = str(tmp_path / "shared.json")
    seen, final, alone = race("RagIndex", sources, (), target)
    assert len(alone) == 2 and final in alone and set(seen) <= alone
    assert leftovers(tmp_path) == []


def test_save_keeps_permissions(tmp_path):
    path = tmp_path / "index.json"
    RagIndex([["old"]]).save(str(path))
    path.chmod(0o640)
    RagIndex(SMALL).save(str(path))
    assert (path.stat().st_mode & 0o777) == 0o640
    assert len(RagIndex.load(str(path))) == 3


def test_save_through_symlink_updates_its_target(tmp_path):
    target = tmp_path / "real.json"
    RagIndex([["old"]]).save(str(target))
    link = tmp_path / "link.json"
    link.symlink_to(target)
    RagIndex(SMALL).save(str(link))
    assert link.is_symlink()
    assert len(RagIndex.load(str(target))) == 3


# ---- files that break the record's invariants ---------------------------------------------

def edited(tmp_path, **members):
    record = {"term_frequencies": [{"a": 1}, {"a": 2, "b": 1}, {}], "document_lengths": [1, 3, 0],
              "idf": {"a": 0.5, "b": 1.25}, "average_document_length": 4 / 3, "k1": 1.5, "b": 0.75,
              "epsilon": 0.25}
    record.update(members)
    return RagIndex.load(write(tmp_path / "edited.json", json.dumps(record))), record


def test_short_document_lengths(tmp_path):
    index, _ = edited(tmp_path, document_lengths=[1, 3])
    assert len(index) == 3
    with pytest.raises(ValueError, match=r"^document_lengths mismatch: expected 3, got 2$"):
        index.scores(["zzz", "b"])
    assert index.scores(["zzz"]) == [0.0, 0.0, 0.0]
    assert index.scores([]) == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("members", [
    {"document_lengths": [1, 3, 0, 7, 9]},
    {"k1": 0.0},
    {"b": 0.0, "k1": -1.0},
    {"idf": {"a": 0.5}},
    {"idf": {"c": 2.0, "a": -0.5}},
    {"average_document_length": 0.0},
    {"term_frequencies": [{"a": 0}, {"a": 2, "b": 1}, {}]},
])
def test_edited_files_score_like_the_loop(tmp_path, members):
    index, record = edited(tmp_path, **members)
    assert len(index) == 3
    for query in (["a"], ["b", "a", "b"], ["c"], ["zzz"]):
        assert index.scores(query) == reference_scores(record, query)


# ---- the class and its arguments ------------------------------------------------------------

def test_class_surface():
    assert N.__all__[0] == "RagIndex"
    assert RagIndex.__module__ == "orvane._native"
    assert str(inspect.signature(RagIndex)) == "(corpus)"
    assert str(inspect.signature(RagIndex.scores)) == "(self, /, query)"
    assert str(inspect.signature(RagIndex.save)) == "(self, /, path)"
    assert str(inspect.signature(RagIndex.load)) == "(path)"


class Words(collections.abc.Sequence):
    """A sequence that makes a new str for every item, as generated data does."""

    def __init__(self, items, on_item=None):
        self.items, self.on_item = items, on_item

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        item = "".join(list(self.items[i]))
        if self.on_item:
            self.on_item()
        return item


def test_sequences_of_any_kind():
    expected = RagIndex(SMALL).scores(["hello", "foo"])
    as_tuples = tuple(tuple(document) for document in SMALL)
    assert RagIndex(as_tuples).scores(("hello", "foo")) == expected
    assert RagIndex([Words(d) for d in SMALL]).scores(Words(["hello", "foo"])) == expected


@pytest.mark.parametrize("call, error, message, note", [
    (lambda: RagIndex("abc"), TypeError, "a 'str' cannot be taken as a sequence of items", "corpus"),
    (lambda: RagIndex(["abc"]), TypeError, "a 'str' cannot be taken as a sequence of items", "corpus"),
    (lambda: RagIndex([["a", 1]]), TypeError, "'int' object is not an instance of 'str'", "corpus"),
    (lambda: RagIndex([["a", None]]), TypeError, "'None' is not an instance of 'str'", "corpus"),
    (lambda: RagIndex({"a"}), TypeError, "'set' object is not an instance of 'Sequence'", "corpus"),
    (lambda: RagIndex([["\ud800"]]), UnicodeEncodeError, None, "corpus"),
    (lambda: RagIndex(SMALL).scores("foo"), TypeError, "a 'str' cannot be taken as a sequence of items", "query"),
    (lambda: RagIndex(SMALL).scores([b"foo"]), TypeError, "'bytes' object is not an instance of 'str'", "query"),
    (lambda: RagIndex(SMALL).save(1), TypeError, "'int' object is not an instance of 'str'", "path"),
    (lambda: RagIndex.load(None), TypeError, "'None' is not an instance of 'str'", "path"),
    (lambda: RagIndex(), TypeError, "RagIndex.__new__() missing 1 required positional argument: 'corpus'", None),
    (lambda: RagIndex(SMALL, SMALL), TypeError, "RagIndex.__new__() takes 1 positional arguments but 2 were given", None),
    (lambda: RagIndex(SMALL).scores(), TypeError, "RagIndex.scores() missing 1 required positional argument: 'query'", None),
    (lambda: RagIndex(SMALL).scores(query=[], q=1), TypeError, "RagIndex.scores() got an unexpected keyword argument 'q'", None),
    (lambda: RagIndex.load("x", path="y"), TypeError, "RagIndex.load() got multiple values for argument 'path'", None),
])
def test_argument_failures(call, error, message, note):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message
    if note is not None and sys.version_info >= (3, 11):
        assert raised.value.__notes__ == [f"while processing '{note}'"]


def test_keyword_arguments(tmp_path):
    index = RagIndex(corpus=SMALL)
    index.save(path=str(tmp_path / "k.json"))
    assert RagIndex.load(path=str(tmp_path / "k.json")).scores(query=["foo"]) == index.scores(["foo"])


def test_wrong_receivers():
    index = RagIndex(SMALL)
    for call in (lambda: RagIndex.scores(5, ["a"]), lambda: RagIndex.save("x", "y"),
                 lambda: RagIndex.__len__(object())):
        with pytest.raises(TypeError):
            call()
    assert RagIndex.scores(index, ["foo"]) == index.scores(["foo"])


def test_reentrant_calls_share_the_index(tmp_path):
    """Reading methods called on the index while it converts a query all take shared access."""
    index = RagIndex(SMALL)
    seen = []

    def reenter():
        seen.append((len(index), index.scores(["foo"])[2]))
        index.save(str(tmp_path / "inner.json"))

    assert index.scores(Words(["foo"], on_item=reenter)) == index.scores(["foo"])
    assert seen == [(3, index.scores(["foo"])[2])]
    assert len(RagIndex.load(str(tmp_path / "inner.json"))) == 3


def test_threads_score_while_queries_give_up_the_lock(corpus, tmp_path):
    """Queries whose items give up the interpreter lock (as items read from disk do) interleave
    the calls of several threads on one index: each gets its own query's scores."""
    index = RagIndex(corpus)
    queries = [["the", "horse"], ["a"], ["of", "and", "the"], ["zzz"]]
    expected = [index.scores(query) for query in queries]
    results, errors = {}, []

    def score(worker):
        try:
            for i in range(6):
                slow = Words(queries[(worker + i) % 4], on_item=lambda: time.sleep(0.0005))
                results[worker, i] = index.scores(slow)
                index.save(str(tmp_path / f"{worker}.json"))
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=score, args=(w,)) for w in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert errors == [] and not any(thread.is_alive() for thread in threads)
    assert all(results[w, i] == expected[(w + i) % 4] for w in range(4) for i in range(6))


def test_scoring_from_a_finalizer_inside_a_call(corpus):
    """The collector, started while a call makes its list, runs a finalizer that scores a smaller
    index on the same thread: both results are right, and so are later calls on either."""
    big, small = RagIndex(corpus), RagIndex(SMALL)
    query = ["the", "horse"]
    expected, expected_inner = big.scores(query), small.scores(["foo"])
    state = {"calling": False, "inside": 0}
    inner = []

    class Cycle:
        def __del__(self):
            inner.append(small.scores(["foo"]))
            state["inside"] += state["calling"]

    threshold = gc.get_threshold()
    try:
        for _ in range(50):  # until the collector starts inside a call
            spare = [[] for _ in range(100)]  # empties the interpreter's free list of lists
            cycle = Cycle()
            cycle.me = cycle
            del cycle
            gc.set_threshold(1)
            state["calling"] = True
            got = big.scores(query)
            state["calling"] = False
            gc.set_threshold(*threshold)
            assert got == expected
            del spare
            if state["inside"]:
                break
    finally:
        gc.set_threshold(*threshold)
    assert state["inside"] and inner == [expected_inner] * len(inner)
    assert big.scores(query) == expected and small.scores(["foo"]) == expected_inner


def test_calls_keep_refcounts(tmp_path):
    corpus, query, path = [list(d) for d in SMALL], ["hello", "foo"], str(tmp_path / "r.json")
    index = RagIndex(corpus)
    before = [sys.getrefcount(x) for x in (corpus, corpus[0], corpus[0][0], query, query[0], path)]
    for _ in range(50):
        RagIndex(corpus)
        index.scores(query)
        index.save(path)
        RagIndex.load(path)
    assert [sys.getrefcount(x) for x in (corpus, corpus[0], corpus[0][0], query, query[0], path)] == before


def test_zero_scores_are_plain_floats():
    scores = RagIndex(SMALL).scores(["foo"])
    assert all(type(s) is float for s in scores)
    assert scores[:2] == [0.0, 0.0] and math.copysign(1, scores[0]) == 1
