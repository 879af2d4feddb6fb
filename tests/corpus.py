"""Real text collected from this machine for differential tests and benchmarks.

Sources are files that the set-up script guarantees (Debian licence texts, the Python standard
library, Debian's Chinese manual pages) so the corpus is the same on every fresh machine.
"""

import glob
import gzip
import os
import re
import sysconfig
from functools import lru_cache

STDLIB = sysconfig.get_paths()["stdlib"]

# Unusual whitespace, combining marks, emoji with joiners and modifiers, special tokens.
MIXED_SAMPLES = [
    "Crème brûlée, naïve café — “quotes” and ‘apostrophes’ don't I'LL we'Re it'ſ",
    "e\u0301 a\u0308 n\u0303 (decomposed) versus é ä ñ; Ω ℃ ﬁ ｆｕｌｌ ｗｉｄｔｈ",
    "line one\r\nline two\rline three\n\n\n  indented\t\ttabs\u00a0nbsp\u3000ideographic\u2028sep\u2029para",
    "👨‍👩‍👧‍👦 family, 👍🏽 thumbs, 🇫🇷 flag, ❤️ heart, 1️⃣ keycap, 🏳️‍🌈",
    "Русский текст, Ελληνικά, עברית, العربية, हिन्दी, ไทย, 한국어, 日本語のテキスト",
    "<|endoftext|>start<|endofprompt|> middle <|endoftext|><|endoftext|> <|unknown|> end<|",
    "numbers 1234567 3.14159 1,000,000 ١٢٣ ²³ ½ Ⅻ 0x1F600 ９８７",
    "    \n   \t\n\x0b\x0c\x1c\x1d\u0085\u180e\u200b\u2009 mixed   spaces   ",
    "https://example.com/path/to/file?q=1&x=2#frag //comment /* c */ ../../up",
    "CamelCaseIdentifier snake_case_name SCREAMING_CASE mixedUPPERlower ÀÉÎõü DŽ ǅ ǆ",
]


def _read(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def _strip_roff(text):
    lines = []
    for line in text.splitlines():
        if line.startswith(('.\\"', "'\\\"")):
            continue
        line = re.sub(r"^\.[A-Za-z]+\s*", "", line)
        line = re.sub(r"\\f[BIRP]|\\f\(..|\\[-&e]|\\\(..|\\s[-+]?\d", "", line)
        if line.strip():
            lines.append(line)
    return "\n".join(lines)


@lru_cache(maxsize=None)
def english():
    names = ["GPL-3", "Apache-2.0", "GFDL-1.3", "Artistic", "LGPL-2.1"]
    return "\n\n".join(_read(f"/usr/share/common-licenses/{n}") for n in names
                       if os.path.exists(f"/usr/share/common-licenses/{n}"))


@lru_cache(maxsize=None)
def code():
    names = ["os.py", "json/decoder.py", "collections/__init__.py", "argparse.py", "typing.py"]
    return "\n\n".join(_read(os.path.join(STDLIB, n)) for n in names)


@lru_cache(maxsize=None)
def chinese():
    pages = sorted(glob.glob("/usr/share/man/zh_CN/man1/*.gz"))
    texts = []
    for page in pages:
        with gzip.open(page, "rb") as handle:
            texts.append(_strip_roff(handle.read().decode("utf-8", errors="replace")))
    return "\n\n".join(texts)


@lru_cache(maxsize=None)
def english_manuals(size=1_500_000):
    """About `size` characters of English manual pages (for benchmarks: the set of installed
    pages differs between machines)."""
    texts, total = [], 0
    for page in sorted(glob.glob("/usr/share/man/man1/*.1.gz")):
        with gzip.open(page, "rb") as handle:
            text = _strip_roff(handle.read().decode("utf-8", errors="replace"))
        texts.append(text)
        total += len(text)
        if total >= size:
            break
    return "\n\n".join(texts)


@lru_cache(maxsize=None)
def multilingual():
    parts = []
    for path in sorted(glob.glob(os.path.join(STDLIB, "test", "cjkencodings", "*-utf8.txt"))):
        with open(path, "rb") as handle:
            parts.append(handle.read().decode("utf-8", errors="replace"))
    parts.extend(MIXED_SAMPLES)
    return "\n".join(parts)


def all_corpora():
    return {"english": english(), "code": code(), "chinese": chinese(), "multilingual": multilingual()}
