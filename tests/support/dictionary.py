"""Entries of the GCIDE English dictionary (Debian package dict-gcide, installed by
scripts/setup_tests.sh): about 126,000 pieces of real English prose, one document each."""

import gzip
import re
from functools import lru_cache

DICTIONARY = "/usr/share/dictd/gcide.dict.dz"
INDEX = "/usr/share/dictd/gcide.index"
_BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_WORD = re.compile(r"\w+")


def _number(text):
    value = 0
    for char in text:
        value = value * 64 + _BASE64.index(char)
    return value


@lru_cache(maxsize=None)
def entries():
    """Distinct entry texts in index order (a dictzip file is a gzip file with an index)."""
    with gzip.open(DICTIONARY) as handle:
        data = handle.read()
    seen = set()
    texts = []
    with open(INDEX, encoding="utf-8") as index:
        for line in index:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            span = (_number(fields[1]), _number(fields[2]))
            if span in seen:
                continue
            seen.add(span)
            texts.append(data[span[0]:span[0] + span[1]].decode("utf-8", errors="replace"))
    return texts


def words(text):
    """Lower-case word tokens, repeats kept."""
    return _WORD.findall(text.lower())
