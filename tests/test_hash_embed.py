"""hash_embed: bit-exact agreement with a float32 reference written here (hashlib over the
keywords of split_text_into_keywords, numpy single precision in the documented order) over
real text, in this process and in fresh ones; then the edge cases and argument handling."""

import hashlib
import json
import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import orvane._native as N
from support import corpus


def reference(text, dimensions=384):
    """The embedding computed step by step in float32."""
    row = np.zeros(dimensions, dtype=np.float32)
    for keyword in N.split_text_into_keywords(text[:2000]):
        slot = int.from_bytes(hashlib.sha256(keyword.encode()).digest(), "big") % dimensions
        row[slot] = np.float32(row[slot] + np.float32(1.0))
    total = np.float32(0.0)
    for value in row:
        total = np.float32(total + np.float32(value * value))
    if total > 0:
        norm = np.sqrt(total, dtype=np.float32)
        row = np.array([np.float32(value / norm) for value in row], dtype=np.float32)
    return [float(value) for value in row]


def bits(rows):
    return [struct.pack(f"<{len(row)}f", *row).hex() for row in rows]


def real_texts():
    """Paragraphs of licence text, Chinese manual pages, Python source and mixed scripts, plus
    pieces longer than the 2000-character cut."""
    texts = []
    for name, text in corpus.all_corpora().items():
        pieces = [p for p in text.split("\n\n") if p.strip()]
        texts.extend(pieces[:: max(1, len(pieces) // 60)][:60])
        texts.append(text[:5000])
        texts.append(text[1000:3001])
    return texts


@pytest.fixture(scope="module")
def texts():
    return real_texts()


# ---- Bit-exact against the reference ----

@pytest.mark.parametrize("dimensions", [384, 1, 7, 1000, 65537])
def test_matches_float32_reference_on_real_text(texts, dimensions):
    sample = texts if dimensions == 384 else texts[::7]
    assert bits(N.hash_embed(sample, dimensions)) == bits([reference(t, dimensions) for t in sample])


def test_same_bits_in_fresh_processes(texts):
    script = ("import json, struct, sys; import orvane._native as N; texts = json.load(sys.stdin); "
              "print(json.dumps([struct.pack(f'<{len(r)}f', *r).hex() for r in N.hash_embed(texts)]))")
    expected = bits(N.hash_embed(texts))
    for seed in ("0", "12345"):
        run = subprocess.run([sys.executable, "-c", script], input=json.dumps(texts), capture_output=True,
                             text=True, check=True, env=dict(os.environ, PYTHONHASHSEED=seed))
        assert json.loads(run.stdout) == expected


def test_rows_have_unit_length_or_are_zero(texts):
    for row in N.hash_embed(texts):
        norm = math.sqrt(sum(v * v for v in row))
        assert norm == 0.0 or abs(norm - 1.0) < 1e-5


# ---- Edge cases ----

def embed_one(text, dimensions=384):
    [row] = N.hash_embed([text], dimensions)
    assert len(row) == dimensions
    return row


@pytest.mark.parametrize("text", ["", "   \n\t", "the and of is", "!!! ... ,,, ？！", "。，、"])
def test_texts_without_keywords_give_zeros(text):
    row = embed_one(text)
    assert row == [0.0] * 384 and not any(math.isnan(v) for v in row)


def test_abc_falls_in_slot_301():
    assert int.from_bytes(hashlib.sha256(b"abc").digest(), "big") % 384 == 301
    row = embed_one("abc")
    assert row[301] == 1.0 and sum(row) == 1.0


@pytest.mark.parametrize("text, expected", [("abc", [1.0]), ("", [0.0]), ("the", [0.0]), ("crème brûlée 你好", [1.0])])
def test_one_dimension(text, expected):
    assert embed_one(text, 1) == expected


def test_counts_and_shared_slots():
    slot = lambda word: int.from_bytes(hashlib.sha256(word.encode()).digest(), "big") % 384
    assert slot("abc") != slot("xyz")
    row = embed_one("abc xyz abc")
    f32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    assert row[slot("abc")] == f32(2 / f32(math.sqrt(5)))
    assert row[slot("xyz")] == f32(1 / f32(math.sqrt(5)))
    # Two different keywords in one slot count 2 there: find such a pair.
    seen = {}
    for i in range(10_000):
        word = f"w{i}x"
        if N.split_text_into_keywords(word) != [word]:
            continue
        if slot(word) in seen:
            pair = (seen[slot(word)], word)
            break
        seen[slot(word)] = word
    row = embed_one(" ".join(pair))
    assert row[slot(pair[0])] == 1.0 and sum(1 for v in row if v) == 1


def test_float32_values_widened():
    row = embed_one("abc xyz")
    nonzero = [v for v in row if v]
    assert nonzero == [struct.unpack("f", struct.pack("f", 1 / math.sqrt(2)))[0]] * 2
    assert nonzero[0] != 1 / math.sqrt(2)


@pytest.mark.parametrize("unit", ["word ", "alpha-beta ", "中文分词", "é", "😀x "])
def test_cut_after_2000_characters(unit):
    long = unit * (4000 // len(unit) + 3)
    assert embed_one(long) == embed_one(long[:2000])
    assert embed_one(long[:2000]) == reference(long[:2000])


def test_cut_falls_inside_a_keyword():
    text = "a" * 1995 + " " + "keywordthatcrosses the cut"
    assert len(text) > 2000
    assert embed_one(text) == embed_one(text[:2000]) == embed_one("a" * 1995 + " keyw")


def test_cut_counts_characters_not_bytes():
    text = corpus.chinese()
    chinese = "".join(c for c in text if "\u4e00" <= c <= "\u9fff")[:2000]
    assert len(chinese.encode()) == 6000
    assert embed_one(chinese + "额外的词语" * 50) == embed_one(chinese) == reference(chinese)
    assert embed_one(chinese) != embed_one(chinese[:1000])


def test_empty_texts():
    assert N.hash_embed([]) == []
    assert N.hash_embed(()) == []


# ---- Arguments ----

def test_signature_and_keywords():
    import inspect
    assert str(inspect.signature(N.hash_embed)) == "(texts, dimensions=384)"
    assert N.hash_embed(texts=("abc",), dimensions=3) == N.hash_embed(["abc"], 3)


@pytest.mark.parametrize("texts, dimensions, error, message", [
    ([], 0, ValueError, "dimensions must be greater than zero"),
    (["abc"], 0, ValueError, "dimensions must be greater than zero"),
    ("abc", 384, TypeError, "cannot be taken as a sequence"),
    (["abc", 1], 384, TypeError, "'int' object is not an instance of 'str'"),
    ({"abc"}, 384, TypeError, "'set' object is not an instance of 'Sequence'"),
    (["abc"], -1, OverflowError, ""),
    (["abc"], 2**64, OverflowError, ""),
    (["abc"], 3.0, TypeError, ""),
])
def test_argument_failures(texts, dimensions, error, message):
    with pytest.raises(error) as caught:
        N.hash_embed(texts, dimensions)
    assert message in str(caught.value)


def test_three_positional_arguments():
    with pytest.raises(TypeError, match=r"hash_embed\(\) takes from 1 to 2 positional arguments but 3 were given"):
        N.hash_embed([], 3, 4)


def test_too_many_dimensions_is_a_memory_error():
    with pytest.raises(MemoryError):
        N.hash_embed(["abc"], 2**62)


def test_calls_keep_refcounts():
    texts = ["héllo wörld " * 50, "中文分词"]
    before = [sys.getrefcount(t) for t in texts]
    for _ in range(200):
        N.hash_embed(texts)
    assert [sys.getrefcount(t) for t in texts] == before
