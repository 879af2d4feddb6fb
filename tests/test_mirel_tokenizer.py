"""o200k_base token operations, checked against tiktoken over real text."""

import base64
import os
import random
import subprocess
import sys
import threading
import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

import orvane._native as N
from support import corpus
from support.reference_tokenizer import RANK_TABLE, o200k

SEPARATOR_IDS = N.encode_mirel_tokens("...")
SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))


@pytest.fixture(scope="module")
def reference():
    return o200k()


def reference_ids(reference, text):
    return reference.encode(unicodedata.normalize("NFC", text), allowed_special="all")


def corpus_text(name):
    """A corpus; under the sanitizers, which slow our side about tenfold, every tenth line of
    the language corpora."""
    if name in corpus.all_corpora():
        return corpus.all_corpora()[name]
    text = corpus.english_manuals() if name == "english-manuals" else corpus.language(name)
    assert len(text.encode()) >= 1_000_000
    return "".join(text.splitlines(keepends=True)[::10]) if SANITIZED else text


@pytest.mark.parametrize("name", ["english", "english-manuals", "code", "chinese", "multilingual",
                                  *corpus.LANGUAGES])
def test_ids_match_tiktoken_per_file_and_per_line(reference, name):
    text = corpus_text(name)
    assert len(text) > 1000
    ids = N.encode_mirel_tokens(text)
    assert ids == reference_ids(reference, text)
    assert N.count_mirel_tokens(text) == len(ids)
    assert N.decode_mirel_tokens(ids) == unicodedata.normalize("NFC", text)
    lines = text.splitlines(keepends=True)
    expected = [reference_ids(reference, line) for line in lines]
    mismatched = [line for line, want in zip(lines, expected) if N.encode_mirel_tokens(line) != want]
    assert mismatched == []
    assert N.batch_count_mirel_tokens(lines) == [len(want) for want in expected]


def thai_phrases(count):
    """Text of `count` distinct phrases of 25 to 60 Thai letters (75 to 180 bytes), a line each:
    Thai puts no spaces between words, so each phrase is one piece."""
    rng = random.Random(5)
    letters = [chr(c) for c in range(0x0E01, 0x0E2F)]
    return "\n".join("".join(rng.choices(letters, k=rng.randint(25, 60))) for _ in range(count))


@pytest.mark.parametrize("make_text", [
    *(pytest.param(lambda name=name: corpus_text(name)[:200_000], id=name)
      for name in ["czech", "vietnamese", "multilingual"]),
    # pieces of 57 bytes and 28 ids, more than a thread keeps the ids of
    pytest.param(lambda: " 🇫🇷🇩🇪🇯🇵🇺🇸🇬🇧🇮🇹🇪🇸" * 3, id="flags"),
    # more long pieces than a thread keeps, which drops them all and starts again
    pytest.param(lambda: thai_phrases(12_000), id="thai-phrases"),
])
def test_encoding_after_counting_on_a_fresh_thread(reference, make_text):
    """Counting and encoding share what a thread keeps of each piece: an encode after a count of
    the same text, and again after that, gives tiktoken's ids."""
    text = make_text()
    expected = reference_ids(reference, text)
    results = []
    thread = threading.Thread(target=lambda: results.extend(
        [N.count_mirel_tokens(text), N.encode_mirel_tokens(text), N.encode_mirel_tokens(text),
         N.count_mirel_tokens(text)]))
    thread.start()
    thread.join()
    assert results == [len(expected), expected, expected, len(expected)]


# Characters whose classes the module's tables (from the build's ICU, Unicode 15) and tiktoken's
# (a later Unicode) agree on: assigned in this Python's database (Unicode 13 to 15.1), but
# CJK Extension I, which Unicode 15.1 added. A character assigned later is unassigned to the
# module: a letter of Kirat Rai (Unicode 16) is a mark of the mark runs here.
KNOWN_CHARACTERS = st.characters(codec="utf-8", exclude_categories=("Cn",)).filter(
    lambda c: not 0x2EBF0 <= ord(c) <= 0x2EE5D)


@settings(max_examples=400, deadline=None)
@given(st.text(alphabet=KNOWN_CHARACTERS, max_size=40)
       | st.text(alphabet=" \t\r\n\u00a0\u3000'sStTlLdD0123456789aA.,/_-é\u0301字😀", max_size=40))
def test_ids_match_tiktoken_on_any_text(reference, text):
    assert N.encode_mirel_tokens(text) == reference_ids(reference, text)


@pytest.mark.parametrize("text", [
    "a.\n/usr/bin x", "end.\n\n/ next", "x):\n    def f():\n\treturn", "(GNU) ((GNU's)) HTTPServer",
    "a = b  =  c   (d)", "x\n   y\n\t\tz\n \ty", "\r\n  x\r  y", "THE END.", " ABC\n", "A'S O'NEIL DON'T",
    "x .5 ,6 ;\t7", "so... .«x» .\u00e9", "x  \u00e9  \u00a0y", "ends with spaces  ", "ends with marks.\n/",
])
def test_pieces_of_prose_and_code_match_tiktoken(reference, text):
    # Spaces before words and marks, line breaks before indented lines, runs of marks with the
    # line breaks and slashes after them, words in capitals; each at the end of a text too.
    for part in (text, text[:-1], text[1:]):
        assert N.encode_mirel_tokens(part) == reference_ids(reference, part), part


# Words of ASCII and two-byte letters of either case or of both (ª, ʰ), title case, marks,
# lowercase runs past 16 bytes, contractions, and prefix characters before them.
WORD_PARTS = st.sampled_from(["a", "z", "A", "Z", "é", "É", "д", "Д", "ª", "ʰ", "ǅ", "ſ", "\u0301",
                              "abcdefghijklmnopqrstu", "'s", "'S", "'ll", "'"])
BEFORE_WORDS = st.sampled_from(["", " ", "(", "'", "\n", "1", ".", "«", " (", "  ", "\t"])


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(BEFORE_WORDS, st.lists(WORD_PARTS, max_size=6)), max_size=8)
       .map(lambda words: "".join(before + "".join(parts) for before, parts in words)))
def test_words_of_mixed_case_and_letters_match_tiktoken(reference, text):
    expected = reference_ids(reference, text)
    assert N.encode_mirel_tokens(text) == expected
    assert N.count_mirel_tokens(text) == len(expected)


# Texts of more than 64 bytes, whose pieces are found 64 bytes at a time: pieces across
# the edge of one block and the next, runs longer than a block, characters beyond ASCII that
# may continue a piece (letters, digits, spaces, marks) inside a block and at its edges.
PIECE_PARTS = st.sampled_from([
    " ", "  ", "\t", "\n", "\r\n", " \n ", "\x0b", "\x1c", "a", "abc", "Abc", "ABC", "aB", "'s", "'LL",
    "'ve", "'Re", "'d", "'x", "'ſ", "'", "0", "12345", ".", ",", "...", "/", ".\n/", "(", "é", "\u00a0",
    "\u3000", "²", "\u0661", "—", "\u0301", "x" * 70, " " * 70, "." * 70, "7" * 70,
    # Characters beyond ASCII that the blocks class (letters with case or without, marks), and
    # their neighbours.
    "É", "ß", "Жж", "λΛ", "ǅ", "ŉ", "ạ", "Ữ", "ẞ", "Việt", "ẫẪ", "\u1e9b\u1e9c\u1e9d\u1e9e", "«", "»", "’", "“", "…", "×", "ª", "ʰ", "ب", "بب", "א", "،",
    "\u2009", "\u2028", "\u200d",
    # Runs of Latin-1, Greek and Cyrillic letters, which the blocks class 16 bytes at a time
    # from ranges of their bytes, and the characters next to those ranges.
    "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿĀ", "¿À",
    "ΆΈΐΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩΪΫάέήίΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώϏϐ", "Ελληνικά",
    "ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюяѐёђѓєѕіїјљњћќѝўџѠѡ",
    "Русский",
    # CJK text, which the blocks class from ranges of its bytes (ideographs, Hangul syllables,
    # kana) and from tables (CJK punctuation, fullwidth forms), and the characters next to
    # those ranges.
    "中文", "\u4dff\u4e00", "\u9fff\ua000", "日本語のテキスト", "カタカナー", "\u3040\u3041\u3096\u3097\u3099\u309b\u309d",
    "\u30a0\u30a1\u30fa\u30fb\u30fc\u30fd\u30ff\u3100", "한국어", "\uabff\uac00\ud7a3\ud7a4", "、", "。", "「", "」",
    "々", "〇", "，", "：", "（", "）", "０", "Ａ", "ａ", "ｶ", "\u3400", "\uf900", "😀",
    # Hindi: letters, vowel signs and a virama (combining marks that the blocks take as letters
    # unless they follow a mark of the mark runs, as after "!!" here), a nukta, danda, digits.
    "हिन्दी", "क्ष", "\u093f", "\u094d", "\u093c", "!!\u093f", " .\u093f", "\u0964", "\u0967", "\u0950", "\u0980",
    # Runs of Hebrew and Arabic letters, which the blocks class from ranges of their bytes, and
    # the characters next to those ranges (unassigned, harakat, a full stop, digits).
    "שלום", "العربية", "\u05ea\u05eb", "\u0620\u064a\u064b", "\u066e\u0670\u0671", "\u06d3\u06d4", "\u0640", "\u0660",
    # Combining marks of the two-byte blocks, taken as letters like Hindi's: in a word, after a
    # mark of the mark runs, after a letter with case.
    "مُحَمَّد", "\u05e9\u05c1", "!!\u064e", " ،\u0651", "e\u0301", "Ж\u0308"])


@settings(max_examples=300, deadline=None)
@given(st.lists(PIECE_PARTS, min_size=20, max_size=120).map("".join))
def test_long_texts_of_mixed_pieces_match_tiktoken(reference, text):
    expected = reference_ids(reference, text)
    assert N.encode_mirel_tokens(text) == expected
    assert N.count_mirel_tokens(text) == len(expected)


def cjk_tokens_across_characters():
    """Tokens of the table that hold three-byte CJK characters across a boundary between two
    (after an ASCII byte or not), completed to whole characters with seeded random bytes.
    Those that cut a character at an end get many completions (characters that merge nothing
    on their own among them); those that hold whole characters only get one."""
    leads = [0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEF]
    rng = random.Random(11)
    with open(RANK_TABLE, "rb") as handle:
        tokens = [base64.b64decode(line.split()[0]) for line in handle]
    pairs = {token for token in tokens if len(token) == 2}

    def completions(known, before):
        """Whole characters that hold the part `known` at their end (`before`) or start: all
        of them where one byte is missing; else 10 at random and 10 whose bytes form no
        two-byte token."""
        if len(known) == 2:
            return [bytes([lead]) + known for lead in leads] if before else [known + bytes([b]) for b in range(0x80, 0xC0)]
        found = []
        while len(found) < 20:
            char = bytes([rng.choice(leads), rng.randrange(0x80, 0xC0), known[0]]) if before \
                else known + bytes([rng.randrange(0x80, 0xC0), rng.randrange(0x80, 0xC0)])
            if len(found) < 10 or (char[:2] not in pairs and char[1:] not in pairs):
                found.append(char)
        return found

    completed = []
    for token in tokens:
        ascii_first = token[:1] if token[0] < 0x80 else b""
        body = token[len(ascii_first):]
        for offset in range(1 if ascii_first else 3):
            if not (all(byte in leads if (offset + i) % 3 == 0 else 0x80 <= byte < 0xC0 for i, byte in enumerate(body))
                    and offset + len(body) > 3):
                continue
            tail_size = -(offset + len(body)) % 3
            if not offset and not tail_size:
                completed.append(token.decode())
                continue
            head_part, middle = body[:(3 - offset) % 3], body[(3 - offset) % 3:len(body) - (3 - tail_size) % 3]
            tail_part = body[len(body) - (3 - tail_size) % 3:]
            heads = completions(head_part, True) if offset else [b""]
            tails = completions(tail_part, False) if tail_size else [b""]
            for i in range(max(len(heads), len(tails))):
                completed.append((ascii_first + heads[i % len(heads)] + middle + tails[i % len(tails)]).decode())
    return completed


def test_cjk_runs_around_tokens_across_characters(reference):
    """CJK runs merge in segments, their characters already merged; tokens that join part of a
    character with its neighbour, or an ASCII byte with the run, must still come out, in short
    runs and in long ones."""
    rng = random.Random(12)
    chinese = corpus.all_corpora()["chinese"]
    neighbours = [c for c in chinese if len(c.encode()) == 3]
    cases = cjk_tokens_across_characters()
    assert len(cases) > 1000
    rng.shuffle(cases)
    lines, start = [], 0
    while start < len(cases):
        count = rng.choice([1, 1, 2, 40])
        lines.append("".join(rng.choice(neighbours if rng.random() < 0.8 else [" ", "(", "a", "1"]) + case
                             for case in cases[start:start + count]) + "\n")
        start += count
    text = "".join(lines)
    expected = reference_ids(reference, text)
    if N.encode_mirel_tokens(text) != expected or N.count_mirel_tokens(text) != len(expected):
        assert [line for line in lines if N.encode_mirel_tokens(line) != reference_ids(reference, line)] == []
        assert [line for line in lines if N.count_mirel_tokens(line) != len(reference_ids(reference, line))] == []


def letter_tokens(reference):
    """The tokens of o200k_base that are runs of letters (of any script), as text."""
    tokens = []
    for data in reference._mergeable_ranks:
        try:
            text = data.decode()
        except UnicodeDecodeError:
            continue
        if text.isalpha():
            tokens.append(text)
    return sorted(tokens)


def test_words_glued_from_tokens(reference):
    """Pieces made of tokens put end to end, where the longest-match merge meets the token
    pairs that byte-pair merging splits differently, short and longer than 128 bytes."""
    tokens = letter_tokens(reference)
    rng = random.Random(7)
    words = ["".join(rng.choice(tokens) for _ in range(rng.randint(2, 6))) for _ in range(6000)]
    words += ["".join(rng.choice(tokens) for _ in range(rng.randint(30, 60))) for _ in range(100)]
    mismatched = [word for word in words if N.encode_mirel_tokens(word) != reference_ids(reference, word)]
    assert mismatched == []
    text = " ".join(words)
    assert N.encode_mirel_tokens(text) == reference_ids(reference, text)
    assert N.count_mirel_tokens(text) == len(reference_ids(reference, text))


@pytest.mark.parametrize("text", [
    "a" * 200_000 + "字" * 50_000 + "ab" * 50_000,
    # runs of CJK letters that hold another letter of three bytes far into them, in every
    # position around the batches in which counting finds their segments
    *("文字列" * n + "ạ" + "中文" * 3 for n in (10, 11, 21, 22, 40)),
    *("x" + "文字列" * n + "ｶ" + "한국어" for n in (10, 11, 21, 22)),
])
def test_long_runs(reference, text):
    expected = reference_ids(reference, text)
    assert N.encode_mirel_tokens(text) == expected
    assert N.count_mirel_tokens(text) == len(expected)


@pytest.mark.parametrize("text, ids", [
    ("", []),
    ("<|endoftext|>", [199999]),
    ("<|endofprompt|>", [200018]),
    ("a<|endoftext|>b<|endofprompt|>", None),
    ("<|endoftext", None),
    ("<|unknown|>", None),
])
def test_special_tokens(reference, text, ids):
    expected = reference_ids(reference, text) if ids is None else ids
    assert N.encode_mirel_tokens(text) == expected
    assert N.decode_mirel_tokens(expected) == text


@pytest.mark.parametrize("text", [
    "Ко\u0306шка и\u0306од",          # Cyrillic letters and a combining breve
    "\u03b1\u0301\u03bd\u03b8\u03c1\u03c9\u0342\u03c0\u03bf\u03c2",  # Greek with combining accents
    "e\u0340 a\u0341 \u0374 \u037e",  # two-byte characters that NFC replaces
    "\u0915\u093c \u0958",          # Devanagari nukta; a composition exclusion
    "\uac00\u11a8 \u1100\u1161",    # Hangul syllable and trailing jamo; leading and vowel jamo
    "\u2126 \u212b \uf900 Å",       # compatibility singletons
    "x\u0308\u0301y a\u0323\u0302 \u05d1\u05bc\u05b7",  # mark order; Hebrew points
    "\u0628\u0651\u064e \u0915\u094d\u0937",  # Arabic marks out of order; a virama that stays
])
def test_text_that_nfc_changes_encodes_as_tiktoken_on_its_nfc_form(reference, text):
    assert unicodedata.normalize("NFC", text) != text
    assert N.encode_mirel_tokens(text) == reference_ids(reference, text)
    assert N.encode_mirel_tokens("Das Wort " + text + " steht") == reference_ids(reference, "Das Wort " + text + " steht")
    # after many segments of several characters that are NFC already: conjuncts, and a nukta
    # that NFC keeps apart from its consonant, which only ICU can tell; close together (the
    # rest of the text goes to ICU at once) and far apart (each goes on its own)
    for gap in ("", "plain words " * 30):
        after_marks = ("\u0915\u094d\u0937 \u0915\u093c " + gap) * 12 + text
        assert N.encode_mirel_tokens(after_marks) == reference_ids(reference, after_marks)


@pytest.mark.parametrize("filler, changed", [
    ("a", "e\u0301"), ("\u00e9", "e\u0301"), ("\u0436", "e\u0301"), ("\u1ea1", "e\u0301"), ("\u0390", "e\u0301"),
    # Characters that NFC changes inside the blocks whose other characters all stay as they are:
    # voiced sound marks after kana, Greek ano teleia, a CJK compatibility ideograph, a Hebrew
    # presentation form, combining half marks and marks of Latin Extended Additional and CJK
    # punctuation out of order.
    ("\u3042", "\u304b\u3099"), ("\u4e2d", "\u30cf\u309a"), ("\uac00", "\u304b\u3099"), ("\u03b1", "\u0387"),
    ("\uff0c", "\uf900"), ("\uff0c", "\ufb4e"), ("\uff0c", "a\ufe20\u0316"), ("\u1ea1", "a\u1dc0\u0316"),
    ("\u3002", "\u4e2d\u302b\u0316"),
    # Arabic maddah that composes with alef, Arabic marks and Hebrew points out of order, and in Hindi text with
    # a virama in every other character: a nukta that composes, a letter that NFC decomposes, a
    # stress sign before a virama.
    ("\u0628", "\u0627\u0653"), ("\u0628", "\u0628\u0610\u0651"), ("\u05d0", "\u05d1\u05bc\u05b7"), ("\u0915\u094d", "\u0928\u093c"),
    ("\u0915\u094d", "\u0958"), ("\u0915\u094d", "\u0915\u0951\u094d"),
])
def test_a_change_of_nfc_is_found_at_any_offset(reference, filler, changed):
    assert unicodedata.normalize("NFC", changed) != changed
    # Every position of the change within and across the blocks the check takes at once.
    for offset in range(0, 90):
        for after in (0, 1, 20):
            text = (filler * 90)[:offset] + changed + filler * after
            assert N.encode_mirel_tokens(text) == reference_ids(reference, text), (offset, after)


def test_decomposed_text_counts_as_composed():
    decomposed, composed = "Cre\u0300me bru\u0302le\u0301e", "Crème brûlée"
    assert N.encode_mirel_tokens(decomposed) == N.encode_mirel_tokens(composed)
    assert N.truncate_mirel_text(decomposed, 100, False) == composed


@pytest.mark.parametrize("ids, reason", [
    ([250000], "Invalid token for decoding: 250000"),
    ([200000], "Invalid token for decoding: 200000"),
    ([24912, 200001], "Invalid token for decoding: 200001"),
])
def test_decode_unknown_ids(ids, reason):
    with pytest.raises(OSError) as error:
        N.decode_mirel_tokens(ids)
    assert str(error.value) == "failed to decode tokens: " + reason
    assert type(error.value) is OSError


def byte_ids(data):
    """Ids of single bytes (rank r of a one-byte token)."""
    reference = o200k()
    return [reference.encode_single_token(bytes([b])) for b in data]


@pytest.mark.parametrize("data, detail", [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"),
    (b"a\xe4\xb8", "incomplete utf-8 byte sequence from index 1"),
    (b"\xe4\xb8a", "invalid utf-8 sequence of 2 bytes from index 0"),
    (b"\xf0\x9f\x98a", "invalid utf-8 sequence of 3 bytes from index 0"),
    (b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"x\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"),
])
def test_decode_invalid_utf8(data, detail):
    with pytest.raises(OSError) as error:
        N.decode_mirel_tokens(byte_ids(data))
    assert str(error.value) == "failed to decode tokens: Unable to decode into a valid UTF-8 string: " + detail


def test_truncate_rules():
    text = "The quick brown fox jumps over the lazy dog and keeps running far away."
    ids = N.encode_mirel_tokens(text)
    k = len(SEPARATOR_IDS)
    assert N.truncate_mirel_text(text, len(ids), True) == text
    assert N.truncate_mirel_text(text, 5, False) == N.decode_mirel_tokens(ids[:5])
    assert N.truncate_mirel_text(text, k + 1, True) == "..." + N.decode_mirel_tokens(ids[-1:])
    assert N.truncate_mirel_text(text, k, True) == N.decode_mirel_tokens(ids[:k])
    assert N.truncate_mirel_text(text, 0, True) == ""
    m = k + 5  # r = 5 is odd: the tail gets three ids, the head two
    assert N.truncate_mirel_text(text, m, True) == (
        N.decode_mirel_tokens(ids[:2]) + "..." + N.decode_mirel_tokens(ids[-3:]))


def expected_truncation(text, max_tokens, keep_both_sides):
    """The truncation rule on tiktoken's ids: a cut inside a character drops that character."""
    reference = o200k()
    ids = reference_ids(reference, text)
    if max_tokens >= len(ids):
        return unicodedata.normalize("NFC", text)
    separator = len(SEPARATOR_IDS)
    if not keep_both_sides or separator >= max_tokens:
        return reference.decode_bytes(ids[:max_tokens]).decode("utf-8", "ignore")
    head = (max_tokens - separator) // 2
    tail = max_tokens - separator - head
    return (reference.decode_bytes(ids[:head]).decode("utf-8", "ignore") + "..."
            + reference.decode_bytes(ids[len(ids) - tail:]).decode("utf-8", "ignore"))


@pytest.mark.parametrize("text", ["你好世界，这是一个很长的测试句子。" * 3, "😀👍🏽🇫🇷" * 5, "x 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 字"])
def test_truncate_inside_characters_never_fails(text):
    for max_tokens in range(0, N.count_mirel_tokens(text) + 2):
        for both in (False, True):
            assert N.truncate_mirel_text(text, max_tokens, both) == expected_truncation(text, max_tokens, both)


@settings(max_examples=300, deadline=None)
@given(text=st.text(max_size=60), max_tokens=st.integers(0, 80), both=st.booleans())
def test_truncate_stays_within_budget(text, max_tokens, both):
    result = N.truncate_mirel_text(text, max_tokens, both)
    assert result == expected_truncation(text, max_tokens, both)
    if max_tokens < N.count_mirel_tokens(text):
        # Made of at most max_tokens ids' bytes.
        ids = reference_ids(o200k(), text)
        assert len(result.encode()) <= len(o200k().decode_bytes(ids[:max_tokens] + ids[-max_tokens:])) + 3


def test_init_is_a_no_op():
    assert N.init_mirel_tokenizer("/no/such/file") is None
    assert N.init_mirel_tokenizer("") is None


def test_first_count_is_cheap_in_a_fresh_process():
    script = ("import time; t = time.perf_counter(); import orvane._native as N; t1 = time.perf_counter(); "
              "N.count_mirel_tokens('hello world'); print(time.perf_counter() - t1)")
    seconds = float(subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                   text=True).stdout)
    assert seconds < 0.5  # generous for sanitizer builds; the benchmark reports the real figure
