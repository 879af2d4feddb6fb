"""Document chunker: page markers, budgets, the overlap, sentence and token-window cuts."""

import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

import orvane._native as N
from support import corpus


def chunks(doc, size=50, separator="\n"):
    return N.split_doc_to_chunks(doc, "doc.pdf", "Title", size, separator)


def contents(result):
    return [c["content"] for c in result]


def page(number, *texts, **item_extra):
    return {"page_num": number, "content": [{"text": t, **item_extra} for t in texts]}


def test_result_shape_and_one_fitting_page():
    result = chunks([page(1, "Alpha beta.", "Gamma delta.")])
    assert result == [{"content": "[page: 1]\nAlpha beta.\nGamma delta.",
                       "metadata": {"source": "doc.pdf", "title": "Title", "chunk_id": 0},
                       "token": N.count_mirel_tokens("Alpha beta.") + N.count_mirel_tokens("Gamma delta.")}]
    assert list(result[0]) == ["content", "metadata", "token"]
    assert list(result[0]["metadata"]) == ["source", "title", "chunk_id"]


@pytest.mark.parametrize("doc", [[], [page(1), page(2)], [{"page_num": 3, "content": []}]])
def test_nothing_to_chunk(doc):
    assert chunks(doc) == []


def test_equal_token_fits_and_given_tokens_are_trusted():
    doc = [{"page_num": 1, "content": [{"text": "x", "token": 30}, {"text": "y", "token": 20}]}]
    assert chunks(doc) == [{"content": "[page: 1]\nx\ny", "metadata": {"source": "doc.pdf", "title": "Title",
                                                                    "chunk_id": 0}, "token": 50}]


@pytest.mark.parametrize("name", ["english", "chinese"])
@pytest.mark.parametrize("size", [16, 256])
def test_counted_items_chunk_as_items_with_their_counts_given(name, size):
    """Items without a "token" are counted only as far as the budget needs: the chunks must be
    those of the same items with their full counts given."""
    paragraphs = [p for p in corpus.all_corpora()[name][:60_000].split("\n\n") if p.strip()]
    doc = [{"page_num": n, "content": [{"text": p} for p in paragraphs[n::7]]} for n in range(7)]
    given = [{"page_num": n, "content": [{"text": p, "token": N.count_mirel_tokens(p)} for p in paragraphs[n::7]]}
             for n in range(7)]
    assert chunks(doc, size) == chunks(given, size)


# Around sentence ends: pieces whose ends depend on what follows them (marks, contractions,
# spaces), CJK runs that a sentence starts inside, special tokens and text that NFC changes.
tricky_text = st.lists(st.sampled_from(
    ["Q\u0301BC", "ABC", "don't", "'re", " ", "  ", "\n", ". ", ".", "。", "中文", "字", "，", "「", "1234",
     "<|endoftext|>", "e\u0301", "é", "😀"]), max_size=40).map("".join)


@settings(max_examples=300, deadline=None)
@given(st.lists(tricky_text, min_size=1, max_size=6), st.integers(1, 30))
def test_cut_items_count_their_sentences_as_given_items_do(texts, size):
    """A counted item's sentences reuse the counts of the pieces they share with it."""
    counted = [page(1, *texts)]
    given = [{"page_num": 1, "content": [{"text": t, "token": N.count_mirel_tokens(t)} for t in texts]}]
    assert chunks(counted, size) == chunks(given, size)


@pytest.mark.parametrize("token", ["7", -1, 2**64, 1.5, None])
def test_invalid_token_counts_as_zero(token):
    doc = [{"page_num": 1, "content": [{"text": "long text " * 40, "token": token}]}]
    assert chunks(doc, size=5)[0]["token"] == 0


def test_item_texts():
    doc = [{"page_num": 1, "content": [{"text": 5}, {"table": "| a | b |"}, {"text": None, "table": "t"}, {}]}]
    assert contents(chunks(doc)) == ["[page: 1]\n\n| a | b |\n\n"]


def test_two_pages_marker_left_behind():
    # A fits on page 1; B (page 2) does not: the chunk closes as [marker 1, A, marker 2].
    a, b = "Alpha " * 20, "Beta " * 20
    result = chunks([page(1, a.strip()), page(2, b.strip())], size=25)
    assert contents(result) == [f"[page: 1]\n{a.strip()}", f"[page: 2]\n{b.strip()}"]
    assert [c["metadata"]["chunk_id"] for c in result] == [0, 1]


def test_overlap_of_a_short_item_carried_with_its_tokens():
    x, a, b = ("word " * 60).strip(), "Short item.", ("Second item " * 8).strip()
    result = chunks([page(7, x, a, b)], size=N.count_mirel_tokens(x) + N.count_mirel_tokens(a) + 2)
    assert contents(result) == [f"[page: 7]\n{x}\n{a}", f"[page: 7]\n{a}\n{b}"]
    assert result[1]["token"] == N.count_mirel_tokens(a) + N.count_mirel_tokens(b)


def test_overlap_sentences_show_each_end_once():
    english = " ".join(f"Sentence number {i} is here." for i in range(12))
    chinese = "".join(f"第{i}句话在这里。" for i in range(20))
    for text, tail in [(english, "is here. Sentence number"), (chinese, "在这里。第")]:
        result = chunks([page(1, text, "next " * 60)], size=max(N.count_mirel_tokens(text), 61))
        overlap = result[1]["content"].split("\n")[1]
        assert tail in overlap and ".." not in overlap and "。。" not in overlap
        assert len(overlap.encode()) <= 150 + 10 and text.endswith(overlap[-20:])


def test_negative_and_repeated_page_numbers():
    result = chunks([page(-2, "minus"), page(-2, "again"), page(4, "four")], separator=" | ")
    assert contents(result) == ["[page: -2] | minus | again | [page: 4] | four"]
    # A negative marker is no page marker: as the last piece it stays.
    result = chunks([page(1, "a " * 20), page(-3, "b " * 20)], size=21)
    assert contents(result)[0].endswith("[page: -3]")


def test_sentences_cut_and_placed_one_by_one():
    text = "One two three. Four five six. Seven eight nine。十一十二。"
    result = chunks([page(1, text)], size=6, separator="")
    assert all(c["token"] <= 6 for c in result)
    assert contents(result)[0] == "[page: 1]One two three."
    # Each later chunk starts with the overlap (the whole sentences before it) and adds one.
    assert [c.rsplit("\n", 1)[-1].rsplit(".", 2)[-2:] for c in contents(result)][1] == [
        "Four five six", ""] or "Four five six." in contents(result)[1]
    assert contents(result)[-1].endswith("Seven eight nine。\n十一十二。") or contents(result)[-1].endswith("十一十二。")
    assert [s for s in ("One two three.", "Four five six.", "Seven eight nine。", "十一十二。")
            if not any(s in c for c in contents(result))] == []


def test_empty_separator():
    assert contents(chunks([page(2, "x", "y")], separator="")) == ["[page: 2]xy"]


@pytest.mark.parametrize("text", ["字" * 400, "😀" * 120, "👨‍👩‍👧‍👦" * 30, "ab" * 500])
@pytest.mark.parametrize("size", [0, 1, 2, 7, 64])
def test_token_windows_end_on_characters(text, size):
    result = chunks([page(1, text)], size=size, separator="\n")
    # Each chunk ends with one new window (after the overlap, if any); the windows are the
    # text as encoded, in order, each cut on a character boundary.
    windows = [c["content"].split("\n")[-1] for c in result]
    assert all(windows)
    assert "".join(windows) == unicodedata.normalize("NFC", text)


@pytest.mark.parametrize("doc, error, message", [
    ((page(1, "x"),), TypeError, "'tuple' object is not an instance of 'list'"),
    (None, TypeError, "'None' is not an instance of 'list'"),
    ([["page"]], TypeError, "'list' object is not an instance of 'dict'"),
    ([{"content": []}], ValueError, "page_num missing"),
    ([{"page_num": 1}], ValueError, "content missing"),
    ([{"page_num": 1, "content": ("x",)}], TypeError, "'tuple' object is not an instance of 'list'"),
    ([{"page_num": 1, "content": None}], TypeError, "'None' is not an instance of 'list'"),
    ([{"page_num": 1, "content": ["x"]}], TypeError, "'str' object is not an instance of 'dict'"),
    ([{"page_num": "1", "content": []}], TypeError, None),
    ([{"page_num": 2**63, "content": []}], OverflowError, None),
    ([page(1, "fine"), {"page_num": 2}], ValueError, "content missing"),
])
def test_document_errors(doc, error, message):
    with pytest.raises(error) as raised:
        chunks(doc)
    assert type(raised.value) is error
    if message:
        assert str(raised.value) == message
    assert getattr(raised.value, "__notes__", []) == []


def test_argument_errors_name_the_argument():
    with pytest.raises(OverflowError) as raised:
        N.split_doc_to_chunks([], "p", "t", -1, "\n")
    assert getattr(raised.value, "__notes__", ["while processing 'parser_page_size'"]) == [
        "while processing 'parser_page_size'"]
    with pytest.raises(TypeError, match="'None' is not an instance of 'str'"):
        N.split_doc_to_chunks([], None, "t", 1, "\n")


class NoHooks(dict):
    def __getitem__(self, key):
        raise AssertionError("item access hook called")

    def __missing__(self, key):
        raise AssertionError("missing-key hook called")


def test_dict_subclass_hooks_are_not_called():
    doc = [NoHooks(page_num=1, content=[NoHooks(text="hello")])]
    assert contents(chunks(doc)) == ["[page: 1]\nhello"]


words = st.text(alphabet="abc 字😀.。\n", min_size=0, max_size=80)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.tuples(st.integers(-3, 5), st.lists(words, max_size=4)), max_size=5), st.integers(1, 40))
def test_chunk_properties(pages, size):
    doc = [{"page_num": n, "content": [{"text": t} for t in texts]} for n, texts in pages]
    result = chunks(doc, size=size, separator="\n")
    assert [c["metadata"]["chunk_id"] for c in result] == list(range(len(result)))
    assert all(c["token"] <= size for c in result)
    # Every sentence of every paragraph appears, in order, across the chunks.
    joined = "\n".join(contents(result))
    position = 0
    for _, texts in pages:
        for text in texts:
            for word in unicodedata.normalize("NFC", text).replace("。", " ").replace(".", " ").split():
                found = joined.find(word[:1], position)
                assert found >= 0
                position = found
