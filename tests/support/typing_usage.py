"""Typed calls of the public API as a user writes them. `scripts/stubtest.sh` checks this file with
`mypy --strict` (so the stubs must accept every call below, numpy arrays included, and must
refuse the calls marked `type: ignore`, or strict mode reports the ignore as unused), and
tests/test_package.py runs it (so the runtime accepts and refuses the same calls)."""

from __future__ import annotations

import os
import tempfile

import numpy as np
import numpy.typing as npt

import orvane
from orvane import ChatMessage, Chunk, DocPage, RagIndex, VectorIndex


def tokens() -> list[int]:
    count: int = orvane.count_mirel_tokens("hello world")
    ids = orvane.encode_mirel_tokens("hello world")
    assert orvane.decode_mirel_tokens(ids) == "hello world"
    assert orvane.decode_mirel_tokens(np.array(ids, dtype=np.uint32)) == "hello world"
    assert orvane.decode_mirel_tokens(tuple(ids)) == "hello world"
    short: str = orvane.truncate_mirel_text("hello world", np.uint64(1), False)
    assert short == "hello"
    counts: list[int] = orvane.batch_count_mirel_tokens(["a", "b c"])
    orvane.init_mirel_tokenizer("ignored")
    return [count, *counts]


def keywords() -> list[str]:
    words = orvane.split_text_into_keywords("Running cats") + orvane.string_tokenizer("others")
    words += orvane.tokenize_and_filter("The U.S.") + orvane.stem_words(("ponies",))
    words.append(orvane.clean_en_token("(hello)"))
    stop: list[str] = orvane.WORDS_TO_IGNORE
    assert "the" in stop
    return words


def chunks() -> list[Chunk]:
    doc = [{"page_num": 1, "content": [{"text": "A paragraph."}, {"table": "a | b", "token": 3}]}]
    result = orvane.split_doc_to_chunks(doc, "a.pdf", "A", 256, "\n")
    first: str = result[0]["content"]
    source: str = result[0]["metadata"]["source"]
    assert first.startswith("[page: 1]") and source == "a.pdf"
    return result


def typed_chunks() -> list[Chunk]:
    pages: list[DocPage] = [{"page_num": 2, "content": [{"text": "Typed pages.", "token": 3}]}]
    result = orvane.split_doc_to_chunks(pages, "b.pdf", "B", 16, " ")
    assert result[0]["metadata"]["chunk_id"] == 0 and result[0]["token"] == 3
    return result


def chat() -> list[ChatMessage]:
    history: list[ChatMessage] = [
        {"role": "system", "text": "Be brief."},
        {"role": "user", "text": "Hello there"},
        {"role": "assistant", "text": "Hi", "tool_calls": [{"id": "c1"}]},
    ]
    kept = orvane.truncate_messages(history, 100)
    plain = [{"role": "user", "text": "Hello"}]
    kept += orvane.truncate_messages(plain, np.int64(100))
    role: str = kept[0]["role"]
    assert role == "system"
    return kept


def indexes() -> list[tuple[int, float]]:
    texts = ["the cat sat on the mat", "dogs chase cats", "stock markets fell"]
    bm25 = RagIndex([orvane.split_text_into_keywords(t) for t in texts])
    scores: list[float] = bm25.scores(orvane.split_text_into_keywords("cat"))
    assert len(bm25) == len(scores) == 3

    embeddings = orvane.hash_embed(texts, dimensions=64)
    vectors = VectorIndex(64, metric="cos")
    vectors.add([1, 2, 3], embeddings)
    matrix: npt.NDArray[np.float32] = np.random.default_rng(0).random((4, 64), dtype=np.float32)
    vectors.add(np.arange(10, 14, dtype=np.uint64), matrix)
    vectors.add([20], matrix[:1].astype(np.float64))
    vectors.add((np.uint64(21),), [list(matrix[0])])
    query: npt.NDArray[np.float64] = matrix[0].astype(np.float64)
    hits = vectors.search(query, 3) + vectors.search(matrix[1], np.int32(2))
    hits += vectors.search(embeddings[0], k=1)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "v.usearch")
        vectors.save(path)
        again: VectorIndex = VectorIndex.load(path, 64, "cos")
        hits += again.search(query, 1)
        bm25.save(os.path.join(directory, "b.json"))
        assert len(RagIndex.load(os.path.join(directory, "b.json"))) == 3
    return hits


def pdf(path: str) -> list[tuple[int, str]]:
    return orvane.parse_pdf_text(path)


# Calls the stubs refuse; each raises TypeError at run time as well.
def refused_set_of_words() -> None:
    orvane.stem_words({"running"})  # type: ignore[arg-type]


def refused_set_of_ids() -> None:
    orvane.decode_mirel_tokens({1, 2})  # type: ignore[arg-type]


def refused_int_flag() -> None:
    orvane.truncate_mirel_text("hello", 1, 1)  # type: ignore[arg-type]


def refused_text_vector() -> None:
    VectorIndex(3).search("abc", 1)  # type: ignore[arg-type]


def refused_float_key() -> None:
    VectorIndex(1).add([1.5], [[1.0]])  # type: ignore[list-item]


REFUSED = [refused_set_of_words, refused_set_of_ids, refused_int_flag, refused_text_vector,
           refused_float_key]
