"""Word-level comparison of page texts with PyMuPDF's plain text: recall (share of PyMuPDF's
words that we produce, order-insensitive) and glued words (our words that PyMuPDF reads as two
or more words)."""

import collections
import re

_WORD = re.compile(r"[^\W\d_]+|\d+")
_CJK = re.compile(r"[\u3400-\u9fff\uf900-\ufaff\U00020000-\U0002fa1f]")


def words(text):
    """Words of `text`, each CJK ideograph counted as a word of its own."""
    counts = collections.Counter()
    for word in _WORD.findall(text):
        if _CJK.search(word):
            counts.update(_CJK.findall(word))
            counts.update(w for w in _CJK.split(word) if w)
        else:
            counts[word] += 1
    return counts


def glued(ours, reference):
    """How many of our word occurrences are absent from the reference but concatenate two or
    more of its words."""
    vocabulary = set(reference)

    def splits(word):
        reachable = [True] + [False] * len(word)
        for end in range(1, len(word) + 1):
            reachable[end] = any(reachable[start] and word[start:end] in vocabulary for start in range(end))
        return reachable[-1]

    return sum(count for word, count in (ours - reference).items() if len(word) > 1 and splits(word))


def compare(our_text, reference_text):
    """(matched, total, glued) word counts for one document."""
    ours, reference = words(our_text), words(reference_text)
    return sum((ours & reference).values()), sum(reference.values()), glued(ours, reference)
