"""Real text collected from this machine for differential tests and benchmarks.

Sources are files of packages that scripts/setup_tests.sh installs (Debian licence texts, the
Python standard library, Debian's translated manual pages, message catalogues and debconf
templates), read by the package's own file list, so the corpus is the same on every fresh
machine with the same packages.
"""

import glob
import gzip
import os
import re
import struct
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


# Debconf templates: one real document each, every question followed by its translations into
# dozens of languages and scripts.
MULTILINGUAL_TEMPLATES = ["keyboard-configuration", "tzdata", "debconf", "base-passwd", "locales"]


@lru_cache(maxsize=None)
def multilingual():
    """The mixed-script document: debconf templates, then the mixed samples above."""
    parts = []
    for package in MULTILINGUAL_TEMPLATES:
        parts.append(_read(f"/var/lib/dpkg/info/{package}.templates"))
    parts.extend(MIXED_SAMPLES)
    return "\n".join(parts)


def all_corpora():
    return {"english": english(), "code": code(), "chinese": chinese(), "multilingual": multilingual()}


# ---- Other languages ----

# Each language's text: its translated manual pages, then the translations of message catalogues
# (LibreOffice's, then common libraries' and tools'), up to LANGUAGE_SIZE bytes of UTF-8.
LANGUAGE_SIZE = 1_500_000
LANGUAGES = {
    "german": ("de", "manpages-de"),
    "french": ("fr", "manpages-fr"),
    "spanish": ("es", "manpages-es"),
    "italian": ("it", "manpages-it"),
    "polish": ("pl", "manpages-pl"),
    "czech": ("cs", "manpages-cs"),
    "turkish": ("tr", "manpages-tr"),
    "russian": ("ru", "manpages-ru"),
    "ukrainian": ("uk", "manpages-uk"),
    "greek": ("el", "manpages-el"),
    "arabic": ("ar", None),
    "hindi": ("hi", None),
    "vietnamese": ("vi", "manpages-vi"),
    "korean": ("ko", None),
    "japanese": ("ja", "manpages-ja"),
}
CATALOGUE_PACKAGES = ["libreoffice-l10n-{lang}", "libgtk-3-common", "libgtk2.0-common", "libglib2.0-data",
                      "gsettings-desktop-schemas", "iso-codes", "xkb-data", "shared-mime-info", "coreutils"]


def _package_files(package):
    """The files that dpkg lists for an installed package, in order; none when it is absent."""
    for path in glob.glob(f"/var/lib/dpkg/info/{package}.list") + glob.glob(f"/var/lib/dpkg/info/{package}:*.list"):
        with open(path, encoding="utf-8") as handle:
            return sorted(line.strip() for line in handle)
    return []


def _translations(path):
    """The translated texts of a gettext message catalogue (.mo), in its order: the header and
    texts left as their original are skipped; plural forms are one text each."""
    with open(path, "rb") as handle:
        data = handle.read()
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">"
    count, originals, translations = struct.unpack_from(order + "3I", data, 8)
    texts = []
    for i in range(count):
        original_size, original_at = struct.unpack_from(order + "2I", data, originals + 8 * i)
        size, at = struct.unpack_from(order + "2I", data, translations + 8 * i)
        if original_size == 0:
            continue
        original = data[original_at:original_at + original_size].split(b"\0")[0].split(b"\x04")[-1]
        texts += [form for form in data[at:at + size].split(b"\0") if form and form != original]
    return [text.decode("utf-8", errors="replace") for text in texts]


def _language_texts(lang, manual_package):
    """Texts of a language in collection order (a generator: only what is needed is read)."""
    if manual_package:
        for path in _package_files(manual_package):
            if path.endswith(".gz") and f"/man/{lang}" in path:
                with gzip.open(path, "rb") as handle:
                    text = _strip_roff(handle.read().decode("utf-8", errors="replace"))
                # Requests and macro definitions that the simple stripping above leaves.
                yield "\n".join(line for line in text.split("\n") if not line.startswith((".", "'", "\\")))
    for package in CATALOGUE_PACKAGES:
        for path in _package_files(package.format(lang=lang)):
            if path.endswith(".mo") and f"/{lang}/LC_MESSAGES/" in path:
                yield "\n".join(_translations(path))


@lru_cache(maxsize=None)
def language(name, size=LANGUAGE_SIZE):
    """About `size` bytes (at most) of real text in the language `name` (a key of LANGUAGES),
    cut at the end of a line."""
    parts, total = [], 0
    for text in _language_texts(*LANGUAGES[name]):
        parts.append(text)
        total += len(text.encode()) + 2
        if total >= size:
            break
    data = "\n\n".join(parts).encode()[:size]
    return data[:data.rfind(b"\n") + 1].decode()


def languages():
    return {name: language(name) for name in LANGUAGES}
