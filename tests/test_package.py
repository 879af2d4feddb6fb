"""The package's face: the names `orvane` re-exports, the typing files the wheel installs, and
the typed usage script that `scripts/stubtest.sh` checks with mypy, run for real."""

import os

import pytest

import orvane
import orvane._native as N
from support import typing_usage
from support.pdf_builder import single_page


def test_package_reexports_the_module_surface():
    assert orvane.__all__ == [name for name in N.__all__ if name != "__version__"] + [
        "DocPage", "Chunk", "ChatMessage", "index_files", "open_index"]
    assert orvane.Chunk is orvane.DocPage is orvane.ChatMessage is dict  # TypedDicts for type checkers
    for name in N.__all__:
        assert getattr(orvane, name) is getattr(N, name)
    assert orvane.__version__ == N.__version__
    namespace = {}
    exec("from orvane import *", namespace)
    assert namespace["index_files"] is __import__("orvane.collection").collection.index_files
    assert set(namespace) - {"__builtins__"} == set(orvane.__all__)


@pytest.mark.parametrize("name", ["py.typed", "_native.pyi"])
def test_typing_files_installed(name):
    assert os.path.isfile(os.path.join(os.path.dirname(orvane.__file__), name))


@pytest.mark.parametrize("call", [typing_usage.tokens, typing_usage.keywords, typing_usage.chunks,
                                  typing_usage.typed_chunks, typing_usage.chat, typing_usage.indexes])
def test_typed_usage_runs(call):
    assert call()


def test_typed_usage_pdf(tmp_path):
    path = single_page(b"BT /F1 12 Tf (Hello) Tj ET", tmp_path)
    assert typing_usage.pdf(path) == [(1, "Hello\n")]


@pytest.mark.parametrize("call", typing_usage.REFUSED, ids=lambda f: f.__name__)
def test_calls_the_stubs_refuse_fail_at_run_time(call):
    with pytest.raises(TypeError):
        call()
