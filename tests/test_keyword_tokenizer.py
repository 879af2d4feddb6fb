"""Keyword analysis: differential tests first, against jieba 0.42.1's
accurate mode without HMM, Snowball 2.2.0's English stemmer (Debian snowball-data and
snowballstemmer==2.2.0) and the `regex` module with the dialect's \\w spelt out, over real text
from this machine; then the documented edge cases."""

import glob
import gzip
import os
import subprocess
import sys
from functools import lru_cache

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import orvane._native as N
from support import corpus
from support import reference_keywords as R

SNOWBALL_DATA = "/usr/share/snowball/data/english"
SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))


# ---- Real text ----

@lru_cache(maxsize=None)
def chinese_text():
    """About 400 kB of Chinese manual pages: Chinese prose with English options, digits,
    punctuation of both kinds and odd whitespace."""
    text = corpus.chinese()
    assert len(text) > 100_000, "Debian's manpages-zh is missing (scripts/setup_tests.sh installs it)"
    return text[:400_000]


@lru_cache(maxsize=None)
def english_text():
    """Licence texts plus about 300 kB of English manual pages."""
    parts = [corpus.english()]
    size = 0
    for page in sorted(glob.glob("/usr/share/man/man1/*.gz"))[::7]:
        with gzip.open(page, "rb") as handle:
            text = corpus._strip_roff(handle.read().decode("utf-8", errors="replace"))
        parts.append(text)
        size += len(text)
        if size > 300_000:
            break
    return "\n".join(parts)


def lines_of(text):
    return [line for line in text.split("\n") if line.strip()]


@lru_cache(maxsize=None)
def stem_cached(word):
    return R.stem(word)


def reference_pipeline(function):
    return lambda text: function(text, stem_words=lambda words: [stem_cached(w) for w in words])


def mismatches(inputs, ours, theirs):
    return [(text, a, b) for text, a, b in zip(inputs, ours, theirs) if a != b][:5]


# ---- Differential: Chinese segmentation (jieba.lcut(text, HMM=False)) ----

def test_chinese_lines_match_jieba():
    lines = [line for line in lines_of(chinese_text()) if R.CHINESE_REGEX.search(line.lower())]
    assert len(lines) > 2000
    reference = reference_pipeline(R.string_tokenizer)
    assert mismatches(lines, [N.string_tokenizer(t) for t in lines], [reference(t) for t in lines]) == []


@pytest.mark.parametrize("variant", ["plain", "crlf", "ideographic space", "mixed whitespace"])
def test_chinese_whole_text_matches_jieba(variant):
    text = chinese_text()[:120_000]
    if variant == "crlf":
        text = text.replace("\n", "\r\n")
    elif variant == "ideographic space":
        text = text.replace("，", "\u3000").replace("。", "\u3000\u3000")
    elif variant == "mixed whitespace":
        text = text.replace("，", "\r\r\n ").replace("。", "\t\u00a0\u2028")
    reference = reference_pipeline(R.split_text_into_keywords)
    ours = N.split_text_into_keywords(text)
    assert ours == reference(text)
    if variant == "crlf":
        assert "\r\n" in ours


def test_segmenter_pieces_are_jieba_pieces():
    # Without stop words or punctuation in the way, the kept pieces are exactly jieba's.
    text = "我们在北京天安门广场看到了自然语言处理和机器学习的研究成果,2023年增长了3.5%"
    expected = [p for p in R.segment(text) if not R.is_all_punctuation(p)]
    assert N.string_tokenizer(text) == [stem_cached(p) for p in expected if p not in R.STOP_WORDS]
    assert "北京天安门广场" in N.string_tokenizer(text)


# ---- Differential: Snowball 2.2.0 ----

def test_stems_match_snowball_data_vocabulary():
    with open(os.path.join(SNOWBALL_DATA, "voc.txt"), encoding="utf-8") as handle:
        words = handle.read().split("\n")[:-1]
    with open(os.path.join(SNOWBALL_DATA, "output.txt"), encoding="utf-8") as handle:
        stems = handle.read().split("\n")[:-1]
    assert len(words) == len(stems) > 29_000
    assert N.stem_words(words) == stems


def test_stems_match_snowballstemmer():
    words = sorted(set(R.ENGLISH_TOKEN_REGEX.findall(english_text())) |
                   set(english_text().split()) | set(chinese_text()[:100_000].split()))
    words += [w.upper() for w in words[:5000]] + [w.title() for w in words[:5000]]
    words += ["'" + w for w in words[:2000]] + [w + "'s" for w in words[:2000]] + [w + "\u2019" for w in words[:500]]
    assert len(words) > 30_000
    ours = N.stem_words(words)
    assert mismatches(words, ours, [R.stem(w) for w in words]) == []


def test_snowball_version_is_2_x():
    # The exceptional forms of Snowball 2.0-2.2 (3.x changed them).
    words = ["skis", "skies", "dying", "lying", "tying", "idly", "gently", "ugly", "early", "only",
             "singly", "sky", "news", "howe", "atlas", "cosmos", "bias", "andes", "inning", "outing",
             "canning", "herring", "earring", "proceed", "exceed", "succeed", "generous", "communism",
             "arsenal"]
    assert N.stem_words(words) == [R.stem(w) for w in words]
    assert N.stem_words(["skis", "dying", "generous", "communism", "arsenal"]) == [
        "ski", "die", "generous", "communism", "arsenal"]


# ---- Differential: the English token pattern (regex module) and cleaning ----

def test_english_lines_match_regex():
    lines = lines_of(english_text()) + lines_of(chinese_text()[:100_000]) + corpus.MIXED_SAMPLES
    assert mismatches(lines, [N.tokenize_and_filter(t) for t in lines],
                      [R.tokenize_and_filter(t) for t in lines]) == []


def test_english_whole_text_matches_reference():
    text = english_text()
    assert N.tokenize_and_filter(text) == R.tokenize_and_filter(text)
    assert N.split_text_into_keywords(text) == reference_pipeline(R.split_text_into_keywords)(text)


def test_english_keyword_lines_match_reference():
    lines = lines_of(english_text())[:4000] + corpus.MIXED_SAMPLES
    for ours_function, reference in ((N.string_tokenizer, R.string_tokenizer),
                                     (N.split_text_into_keywords, R.split_text_into_keywords)):
        reference = reference_pipeline(reference)
        assert mismatches(lines, [ours_function(t) for t in lines], [reference(t) for t in lines]) == []


def test_clean_en_token_matches_reference():
    tokens = sorted(set(english_text().split()) | set(chinese_text()[:100_000].split()) |
                    set(" ".join(corpus.MIXED_SAMPLES).split()))
    assert mismatches(tokens, [N.clean_en_token(t) for t in tokens], [R.clean_en_token(t) for t in tokens]) == []


TRICKY = list("aZe.-'@%_ 19x\u00e9\u0301\u200d\u0663\uff11\u4e00\u4e2d\u6587\u3400\u2019\u2014\u3002\t\r\n"
              "\u3000\u03a3\u0130Yy") + ["ing", "ed", "ies", "U.S.", "a@b.c", "\r\n", "others"]


@settings(derandomize=True, max_examples=400, deadline=None)
@given(st.lists(st.sampled_from(TRICKY), max_size=30).map("".join))
def test_tricky_text_matches_reference(text):
    assert N.tokenize_and_filter(text) == R.tokenize_and_filter(text)
    assert N.clean_en_token(text) == R.clean_en_token(text)
    assert N.stem_words([text]) == [R.stem(text)]
    assert N.string_tokenizer(text) == reference_pipeline(R.string_tokenizer)(text)
    assert N.split_text_into_keywords(text) == reference_pipeline(R.split_text_into_keywords)(text)


# ---- Keyword pipelines: edge cases ----

@pytest.mark.parametrize("text", ["", " ", "\t\n\r\u3000\u00a0\u2028", "...!?"])
def test_empty_and_blank_texts(text):
    assert N.tokenize_and_filter(text) == []
    assert N.string_tokenizer(text) == []
    assert N.split_text_into_keywords(text) == []


def test_worked_example():
    text = "The U.S. economy grew 3.5% in 2023."
    assert N.tokenize_and_filter(text) == ["u.s.", "economy", "grew", "3.5%", "2023"]
    assert N.string_tokenizer(text) == ["u.s.", "economi", "grew", "3.5%", "2023"]


@pytest.mark.parametrize("text, tokens", [
    ("U.S.", ["u.s."]),
    ("50%", ["50%"]),
    ("3.14", ["3.14"]),
    ("in 2023.", ["2023"]),
    ("Ph.D.", ["ph", "d."]),
    ("john.doe@example.com", ["john", "doe", "example", "com"]),
    ("state-of-the-art", ["state-of-the-art"]),
    ("don't", []),
    ("don\u2019t", []),
    ("rock'n'roll", ["rock'n'roll"]),
    ("_init_", ["init"]),
    ("___", []),
    ("The THE the", []),
    ("你好，世界", ["你好", "世界"]),
    ("\u3400\u3401 \u4dbf", ["\u3400\u3401", "\u4dbf"]),
    ("２０２３年", ["２０２３", "年"]),  # branch 2 wins at a full-width digit
    ("café naïve", ["café", "naïve"]),
    ("ΟΔΟΣ", ["\u03bf\u03b4\u03bf\u03c2"]),  # final sigma
    ("3abc", ["3", "abc"]),
    ("x-@y", ["x"]),
])
def test_tokenize_and_filter_cases(text, tokens):
    assert N.tokenize_and_filter(text) == tokens
    assert R.tokenize_and_filter(text) == tokens


def test_chinese_path_is_taken_for_one_ideograph():
    assert N.string_tokenizer("Running 中文") == ["run", "中文"]
    # Not cleaned on the Chinese path: the segmenter's pieces go through as they are.
    assert N.string_tokenizer("(hello) 中文") == ["hello", "中文"]
    assert N.string_tokenizer("U.S. 中文") == ["u", "中文"]  # 's' is a stop word


def test_extension_a_takes_the_english_path():
    text = "\u3400\u3401 running"
    assert N.string_tokenizer(text) == ["\u3400\u3401", "run"]


def test_whitespace_pieces_on_the_chinese_path():
    assert N.string_tokenizer("中文\r\n世界") == ["中文", "\r\n", "世界"]
    assert N.string_tokenizer("中文\u3000世界") == ["中文", "\u3000", "世界"]
    assert N.string_tokenizer("中文 \n\t世界") == ["中文", "世界"]


def test_others():
    assert N.string_tokenizer("others") == ["other"]
    assert N.split_text_into_keywords("others") == []


def test_split_text_into_keywords_never_returns_a_stop_word():
    text = english_text()[:50_000] + chinese_text()[:50_000]
    assert not set(N.split_text_into_keywords(text)) & R.STOP_WORDS
    assert set(N.string_tokenizer("others ours")) & R.STOP_WORDS


def test_final_sigma_and_full_lowercase():
    assert N.string_tokenizer("ΟΔΟΣ ΣΑΣ") == [R.stem("οδος"), R.stem("σας")]
    assert N.tokenize_and_filter("İstanbul") == ["i\u0307stanbul"]
    assert N.string_tokenizer("ΟΔΟΣ") == ["\u03bf\u03b4\u03bf\u03c2"]
    assert N.string_tokenizer("ΣΑ") == ["\u03c3\u03b1"]


# ---- Cleaning, stemming and stop words: edge cases ----

@pytest.mark.parametrize("token, cleaned", [
    ("(hello)", "hello"),
    ("Hello!", "Hello"),
    ("U.S.", "U.S."),
    ("...U.S.", "U.S"),
    ("(50%", "(50%"),
    ("50%)", "50"),
    ("<mail: a@b.cd>", "<mail: a@b.cd>"),
    ("“你好”", "你好"),
    ("你好", "你好"),
    ("—", ""),
    ("…", ""),
    ("", ""),
    ("-well-known-", "well-known"),
    ("\u2013dash\u2013", "\u2013dash\u2013"),
    ("·x·", "·x·"),
    ("％", "％"),
])
def test_clean_en_token_cases(token, cleaned):
    assert N.clean_en_token(token) == cleaned
    assert R.clean_en_token(token) == cleaned


def test_stem_words_cases():
    assert N.stem_words(["running", "cats", "ponies"]) == ["run", "cat", "poni"]
    assert N.stem_words(["RUNNING"]) == ["RUNNING"]
    assert N.stem_words([]) == []
    assert N.stem_words(("running", "中文", "2023", "")) == ["run", "中文", "2023", ""]
    assert N.stem_words(["CRY"]) == ["CRi"]  # upper-case Y still counts in step 1c


def test_words_to_ignore():
    words = N.WORDS_TO_IGNORE
    assert type(words) is list and len(words) == 226 and len(set(words)) == 221
    assert words == R.WORDS_TO_IGNORE
    assert words[179] == ""
    assert [i for i, w in enumerate(words) if w == "that"] == [40, 217, 220]
    assert N.__all__[-1] == "WORDS_TO_IGNORE" and N.__all__[-2] == "__version__"


def test_words_to_ignore_is_not_read_back():
    saved = list(N.WORDS_TO_IGNORE)
    try:
        N.WORDS_TO_IGNORE.clear()
        assert N.tokenize_and_filter("The cat") == ["cat"]
        N.WORDS_TO_IGNORE.append("cat")
        assert N.split_text_into_keywords("the cat") == ["cat"]
    finally:
        N.WORDS_TO_IGNORE[:] = saved


def test_stop_words_are_case_sensitive_and_exact():
    assert N.stem_words(["PDF"]) == ["PDF"]
    # "help me" is one entry: the words alone are help (kept), me (dropped); PDF is lowercased.
    assert N.string_tokenizer("help me with PDF") == ["help"]
    assert N.clean_en_token("PDF") == "PDF"
    assert N.tokenize_and_filter("help") == ["help"]


# ---- Module surface ----

def test_registration_order():
    names = ["string_tokenizer", "split_text_into_keywords", "tokenize_and_filter", "clean_en_token",
             "stem_words"]
    positions = [N.__all__.index(n) for n in names]
    assert positions == sorted(positions) and positions[-1] - positions[0] == 4
    if "parse_pdf_text" in N.__all__:
        assert N.__all__.index("parse_pdf_text") == positions[0] - 1
    if "init_mirel_tokenizer" in N.__all__:
        assert N.__all__.index("init_mirel_tokenizer") == positions[-1] + 1


@pytest.mark.parametrize("function, signature", [
    (N.string_tokenizer, "(text)"),
    (N.split_text_into_keywords, "(text)"),
    (N.tokenize_and_filter, "(input_text)"),
    (N.clean_en_token, "(token)"),
    (N.stem_words, "(words)"),
])
def test_signatures_and_keywords(function, signature):
    import inspect

    assert str(inspect.signature(function)) == signature
    assert function.__doc__ is None
    name = signature[1:-1]
    argument = ["running"] if name == "words" else "running"
    assert function(**{name: argument}) == function(argument)


def raises(call, kind, message=None, note=None):
    with pytest.raises(kind) as error:
        call()
    if message is not None:
        assert str(error.value) == message
    if note is not None and sys.version_info >= (3, 11):
        assert error.value.__notes__ == [note]


def test_argument_errors():
    raises(lambda: N.tokenize_and_filter(), TypeError,
           "tokenize_and_filter() missing 1 required positional argument: 'input_text'")
    raises(lambda: N.clean_en_token("a", "b"), TypeError,
           "clean_en_token() takes 1 positional arguments but 2 were given")
    raises(lambda: N.string_tokenizer(txt="a"), TypeError,
           "string_tokenizer() got an unexpected keyword argument 'txt'")
    raises(lambda: N.string_tokenizer(None), TypeError, "'None' is not an instance of 'str'",
           "while processing 'text'")
    raises(lambda: N.split_text_into_keywords(b"abc"), TypeError, "'bytes' object is not an instance of 'str'",
           "while processing 'text'")
    raises(lambda: N.tokenize_and_filter(1), TypeError, "'int' object is not an instance of 'str'",
           "while processing 'input_text'")
    raises(lambda: N.stem_words("running"), TypeError, None, "while processing 'words'")
    raises(lambda: N.stem_words({"a"}), TypeError, "'set' object is not an instance of 'Sequence'")
    raises(lambda: N.stem_words(["a", 1]), TypeError, "'int' object is not an instance of 'str'",
           "while processing 'words'")
    raises(lambda: N.clean_en_token("\ud800"), UnicodeEncodeError, None, "while processing 'token'")


def test_calls_keep_refcounts():
    text = "Running cats and ponies 中文 " * 20
    words = ["running", "cats"]
    before = sys.getrefcount(text), sys.getrefcount(words), sys.getrefcount(words[0])
    for _ in range(300):
        N.split_text_into_keywords(text)
        N.tokenize_and_filter(input_text=text)
        N.clean_en_token(text)
        N.stem_words(words)
    assert (sys.getrefcount(text), sys.getrefcount(words), sys.getrefcount(words[0])) == before


def test_results_are_new_lists():
    words = ["a", "b"]
    assert N.stem_words(words) is not words
    assert N.split_text_into_keywords("cat") is not N.split_text_into_keywords("cat")


@pytest.mark.skipif(SANITIZED, reason="timing under the sanitizers means nothing")
def test_segmenter_is_ready_fast_in_a_fresh_process():
    script = ("import time, orvane._native as N; t = time.perf_counter(); "
              "N.split_text_into_keywords('中文分词'); print(time.perf_counter() - t)")
    runs = [float(subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                 check=True).stdout) for _ in range(3)]
    assert min(runs) < 0.05
