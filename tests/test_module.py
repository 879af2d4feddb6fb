"""The module surface: registration, argument binding, conversions and their failures."""

import collections.abc
import errno
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import orvane._native as N

HAS_NOTES = sys.version_info >= (3, 11)


def notes(error):
    return getattr(error, "__notes__", [])


def test_registered_names_in_order():
    assert N.__all__ == [
        "RagIndex", "VectorIndex", "parse_pdf_text", "string_tokenizer", "split_text_into_keywords",
        "tokenize_and_filter", "clean_en_token", "stem_words", "init_mirel_tokenizer", "count_mirel_tokens",
        "encode_mirel_tokens", "decode_mirel_tokens", "truncate_mirel_text", "batch_count_mirel_tokens",
        "hash_embed", "split_doc_to_chunks", "truncate_messages", "__version__", "WORDS_TO_IGNORE"]
    for name in N.__all__:
        assert hasattr(N, name)
    pyproject = pathlib.Path(__file__).resolve().parents[1].joinpath("pyproject.toml").read_text(encoding="utf-8")
    assert N.__version__ == re.search(r'^version = "(.+)"$', pyproject, re.MULTILINE).group(1)
    assert N.count_mirel_tokens.__module__ == "orvane._native"
    assert N.count_mirel_tokens.__self__ is N
    assert N.RagIndex.__module__ == N.VectorIndex.__module__ == "orvane._native"


@pytest.mark.parametrize("function, signature", [
    (N.init_mirel_tokenizer, "(_vocab_path)"),
    (N.count_mirel_tokens, "(text)"),
    (N.encode_mirel_tokens, "(text)"),
    (N.decode_mirel_tokens, "(token_ids)"),
    (N.truncate_mirel_text, "(text, max_token, keep_both_sides)"),
    (N.batch_count_mirel_tokens, "(texts)"),
    (N.hash_embed, "(texts, dimensions=384)"),
    (N.split_doc_to_chunks, "(doc, path, title, parser_page_size, paragraph_split_symbol)"),
    (N.truncate_messages, "(messages, max_tokens)"),
    (N.parse_pdf_text, "(path)"),
    (N.stem_words, "(words)"),
])
def test_signatures(function, signature):
    assert str(inspect.signature(function)) == signature


def test_docstrings():
    assert N.count_mirel_tokens.__doc__ is None
    assert N.init_mirel_tokenizer.__doc__ == (
        "No-op kept for callers that still invoke init before count/truncate.\n"
        "``vocab_path`` is ignored; encoding is the built-in ``o200k_base``.")


@pytest.mark.parametrize("call, message", [
    (lambda: N.count_mirel_tokens(), "count_mirel_tokens() missing 1 required positional argument: 'text'"),
    (lambda: N.truncate_mirel_text(), "truncate_mirel_text() missing 3 required positional arguments: "
                                      "'text', 'max_token', and 'keep_both_sides'"),
    (lambda: N.truncate_mirel_text("a"), "truncate_mirel_text() missing 2 required positional arguments: "
                                         "'max_token' and 'keep_both_sides'"),
    (lambda: N.count_mirel_tokens("a", "b"), "count_mirel_tokens() takes 1 positional arguments but 2 were given"),
    (lambda: N.count_mirel_tokens(text="a", txt="b"), "count_mirel_tokens() got an unexpected keyword argument 'txt'"),
    (lambda: N.count_mirel_tokens("a", text="b"), "count_mirel_tokens() got multiple values for argument 'text'"),
])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message
    assert notes(error.value) == []


@pytest.mark.parametrize("call, error_type, message", [
    (lambda: N.parse_pdf_text("missing.pdf"), FileNotFoundError,
     "failed to open PDF: IO error: No such file or directory (os error 2)"),
    (lambda: N.parse_pdf_text("."), IsADirectoryError, "failed to open PDF: IO error: Is a directory (os error 21)"),
    (lambda: N.RagIndex.load("missing.json"), FileNotFoundError,
     "failed to read RAG index: No such file or directory (os error 2)"),
    (lambda: N.RagIndex([["a"]]).save("missing/index.json"), FileNotFoundError,
     "failed to save RAG index: No such file or directory (os error 2)"),
    (lambda: N.VectorIndex.load("missing.usearch", 3), FileNotFoundError,
     "failed to load vector index: No such file or directory"),
    (lambda: N.VectorIndex.load(".", 3), IsADirectoryError, "failed to load vector index: Is a directory"),
    (lambda: N.VectorIndex(3).save("missing/index.usearch"), FileNotFoundError,
     "failed to save vector index: No such file or directory"),
])
def test_system_failures_raise_the_matching_oserror(tmp_path, monkeypatch, call, error_type, message):
    # The subclass and errno that Python's own open() gives, with the module's message as str().
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error_type) as error:
        call()
    assert str(error.value) == message
    assert error.value.errno == {FileNotFoundError: errno.ENOENT, IsADirectoryError: errno.EISDIR}[error_type]
    assert error.value.args == (message,) and error.value.filename is None


def test_refusals_of_the_modules_own_stay_plain_oserrors(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for call in (lambda: N.parse_pdf_text(str(tmp_path / "fifo")), lambda: N.decode_mirel_tokens([2**31])):
        with pytest.raises(OSError) as error:
            call()
        assert type(error.value) is OSError and error.value.errno is None


def test_keywords_bind_like_positions():
    assert N.count_mirel_tokens(text="hello world") == N.count_mirel_tokens("hello world") == 2
    assert N.truncate_mirel_text(keep_both_sides=False, max_token=1, text="hello world") == "hello"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize("call, error_type, message, parameter", [
    (lambda: N.count_mirel_tokens(None), TypeError, "'None' is not an instance of 'str'", "text"),
    (lambda: N.count_mirel_tokens(b"x"), TypeError, "'bytes' object is not an instance of 'str'", "text"),
    (lambda: N.count_mirel_tokens("\ud800"), UnicodeEncodeError, None, "text"),
    (lambda: N.init_mirel_tokenizer(None), TypeError, "'None' is not an instance of 'str'", "_vocab_path"),
    (lambda: N.truncate_mirel_text("a", -1, True), OverflowError, None, "max_token"),
    (lambda: N.truncate_mirel_text("a", 2**64, True), OverflowError, None, "max_token"),
    (lambda: N.truncate_mirel_text("a", 1.0, True), TypeError, None, "max_token"),
    (lambda: N.truncate_mirel_text("a", 1, 1), TypeError, "'int' object is not an instance of 'bool'",
     "keep_both_sides"),
    (lambda: N.truncate_mirel_text("a", 1, Truthy()), TypeError, "'Truthy' object is not an instance of 'bool'",
     "keep_both_sides"),
    (lambda: N.decode_mirel_tokens([4294967296]), OverflowError, "out of range integral type conversion attempted",
     "token_ids"),
    (lambda: N.decode_mirel_tokens([-1]), OverflowError, "out of range integral type conversion attempted",
     "token_ids"),
    (lambda: N.decode_mirel_tokens([2**63]), OverflowError, None, "token_ids"),
    (lambda: N.decode_mirel_tokens(["1"]), TypeError, None, "token_ids"),
    (lambda: N.decode_mirel_tokens({1, 2}), TypeError, "'set' object is not an instance of 'Sequence'", "token_ids"),
    (lambda: N.decode_mirel_tokens({1: 2}), TypeError, "'dict' object is not an instance of 'Sequence'", "token_ids"),
    (lambda: N.decode_mirel_tokens("12"), TypeError, "a 'str' cannot be taken as a sequence of items", "token_ids"),
    (lambda: N.batch_count_mirel_tokens(["a", 1]), TypeError, "'int' object is not an instance of 'str'", "texts"),
])
def test_conversion_failures(call, error_type, message, parameter):
    with pytest.raises(error_type) as error:
        call()
    assert type(error.value) is error_type
    if message is not None:
        assert str(error.value) == message
    assert notes(error.value) == ([f"while processing '{parameter}'"] if HAS_NOTES else [])


def test_conversions_accept():
    assert N.decode_mirel_tokens((24912, 2375)) == "hello world"
    assert N.decode_mirel_tokens([Index(24912)]) == "hello"
    assert N.truncate_mirel_text("hello world", Index(1), False) == "hello"
    with pytest.raises(OSError, match="Invalid token for decoding: 4294967295"):
        N.decode_mirel_tokens([4294967295])
    assert N.batch_count_mirel_tokens(("a b", "c")) == [2, 1]
    assert N.batch_count_mirel_tokens(range(0)) == []


def test_numpy_bool_is_a_bool():
    numpy = pytest.importorskip("numpy")
    assert N.truncate_mirel_text("hello world", 1, numpy.bool_(False)) == "hello"
    with pytest.raises(TypeError, match="'int64' object is not an instance of 'bool'"):
        N.truncate_mirel_text("hello world", 1, numpy.int64(1))


def test_str_subclass_accepted():
    class Text(str):
        pass

    assert N.count_mirel_tokens(Text("hello world")) == 2


def test_calls_keep_refcounts():
    text = "héllo wörld " * 50
    ids = [24912] * 10
    before = sys.getrefcount(text), sys.getrefcount(ids)
    for _ in range(1000):
        N.count_mirel_tokens(text)
        N.decode_mirel_tokens(ids)
        N.truncate_mirel_text(text, 5, True)
    assert (sys.getrefcount(text), sys.getrefcount(ids)) == before


FIRST_USE_SCRIPT = """
import threading
import orvane._native as N

results, errors = [], []
start = threading.Barrier(8)

def work():
    try:
        start.wait()
        results.append((N.count_mirel_tokens("concurrent first use"),
                        N.decode_mirel_tokens([24912]),
                        N.batch_count_mirel_tokens(("a", "b c"))))
        N.decode_mirel_tokens({1})
    except TypeError as error:
        results.append(str(error))
    except BaseException as error:
        errors.append(repr(error))

threads = [threading.Thread(target=work) for _ in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
assert errors == [], errors
assert sorted(map(str, results)) == sorted(
    ["(4, 'hello', [1, 2])"] * 8 + ["'set' object is not an instance of 'Sequence'"] * 8), results
"""


def test_first_use_from_many_threads():
    # A fresh process, so that the threads race to build the process-wide singletons.
    subprocess.run([sys.executable, "-c", FIRST_USE_SCRIPT], check=True, timeout=120)


class FreshItems(collections.abc.Sequence):
    """A sequence that creates a new str on every access (as numpy string arrays do)."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return "".join(list(self.items[index]))


@pytest.mark.parametrize("call", [
    N.batch_count_mirel_tokens,
    lambda texts: N.hash_embed(texts, 16),
    lambda texts: N.RagIndex([["hello", "world"], ["world 7"]]).scores(texts),
])
def test_items_created_during_iteration_stay_alive(call):
    texts = ["hello world " * 100 + str(i) for i in range(50)] + ["world 7"]
    assert call(FreshItems(texts)) == call(texts)
