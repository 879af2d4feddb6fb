"""hash_embed on 10,000 real texts (licence and manual-page paragraphs, Chinese manual pages,
Python source) against Python implementations of the same slots: hashlib's SHA-256 of each
keyword, the big-endian remainder, and the float32 scaling with numpy (a sequential cumsum for
the sum of squares, so the bits agree). Two peers: one that takes its keywords from the
native split_text_into_keywords (the hashing and scaling alone), and one that is Python all
the way (the regex + PyStemmer + jieba keyword pipeline of the tests). Rows are checked equal
to ours before timing.

    PYTHONPATH=tests python benchmarks/bench_hash_embed.py
"""

import glob
import gzip
import hashlib
import random

import numpy as np

from common import best_time, print_table

import orvane._native as N
from support import corpus
from support import reference_keywords as R

COUNT = 10_000
DIMENSIONS = 384


def real_texts():
    """Pieces of 100 to 3000 characters cut at line ends from licence texts, Chinese and English
    manual pages and Python source (the function itself cuts the longer ones at 2000)."""
    sources = [corpus.english(), corpus.chinese(), corpus.code()]
    for page in sorted(glob.glob("/usr/share/man/man1/*.gz")):
        with gzip.open(page, "rb") as handle:
            sources.append(corpus._strip_roff(handle.read().decode("utf-8", errors="replace")))
    lengths = random.Random(7)
    texts = []
    for source in sources:
        piece, target = [], lengths.randint(100, 3000)
        for line in source.splitlines():
            piece.append(line)
            if sum(map(len, piece)) >= target:
                texts.append("\n".join(piece))
                piece, target = [], lengths.randint(100, 3000)
    step = max(1, len(texts) // COUNT)
    return texts[::step][:COUNT]


def python_embed(keywords_of):
    def embed(texts, dimensions=DIMENSIONS):
        rows = []
        for text in texts:
            counts = [0] * dimensions
            for keyword in keywords_of(text[:2000]):
                counts[int.from_bytes(hashlib.sha256(keyword.encode()).digest(), "big") % dimensions] += 1
            row = np.array(counts, dtype=np.float32)
            total = np.cumsum(row * row, dtype=np.float32)[-1]
            if total > 0:
                row = row / np.sqrt(total)
            rows.append(row.tolist())
        return rows
    return embed


def peers():
    found = [("hashlib, native keywords", python_embed(N.split_text_into_keywords), None)]
    try:
        import Stemmer
        R.jieba()
    except ImportError as error:
        found.append(("Python all the way", None, f"{error.name} not installed"))
    else:
        stemmer = Stemmer.Stemmer("english")
        keywords = lambda text: R.split_text_into_keywords(text, stem_words=stemmer.stemWords)
        found.append(("Python all the way", python_embed(keywords), None))
    return found


def main():
    texts = real_texts()
    characters = sum(min(len(t), 2000) for t in texts)
    ours_rows = N.hash_embed(texts, DIMENSIONS)
    ours = best_time(lambda: N.hash_embed(texts, DIMENSIONS), repeat=5)
    keywords = best_time(lambda: [N.split_text_into_keywords(t[:2000]) for t in texts], repeat=5)
    rows = [["ours: hash_embed", f"{ours * 1e3:.1f} ms", f"{ours / len(texts) * 1e6:.2f} us", "1.0x"],
            ["(of which keywords)", f"{keywords * 1e3:.1f} ms", f"{keywords / len(texts) * 1e6:.2f} us", ""]]
    for name, embed, skipped in peers():
        if embed is None:
            rows.append([name, "skipped", skipped, ""])
            continue
        if embed(texts) != ours_rows:
            rows.append([name, "rows differ", "", ""])
            continue
        theirs = best_time(lambda: embed(texts), repeat=3)
        rows.append([name, f"{theirs * 1e3:.1f} ms", f"{theirs / len(texts) * 1e6:.2f} us", f"{theirs / ours:.1f}x"])
        if name.startswith("hashlib"):
            hashing = (theirs - keywords) / (ours - keywords)
            rows.append(["  hashing and scaling alone", "", "", f"{hashing:.1f}x"])
    print_table(f"hash_embed, {len(texts)} real texts ({characters} characters used), {DIMENSIONS} dimensions, "
                "one thread", ["implementation", "total", "per text", "ours faster by"], rows)


if __name__ == "__main__":
    main()
