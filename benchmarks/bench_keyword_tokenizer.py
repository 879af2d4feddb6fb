"""split_text_into_keywords on about 1 MB of real English and 1 MB of real Chinese text against
what a user would write in Python: the `regex` module with the same pattern, PyStemmer 2.2.0
and a stop-word set for English; jieba.lcut(text, HMM=False) with the same filters for
Chinese. Outputs are checked equal before timing. Also the segmenter's cold start in a fresh
process against jieba's initialisation. Prints times and our speed-up.

    PYTHONPATH=tests python benchmarks/bench_keyword_tokenizer.py
"""

import glob
import gzip
import os
import subprocess
import sys

from common import best_time, print_table, sized

import orvane._native as N
from support import corpus
from support import reference_keywords as R

SIZE = 1_000_000


def english_text():
    """Licence texts, then English manual pages, up to SIZE bytes (no repetition)."""
    parts, size = [corpus.english()], len(corpus.english().encode())
    for page in sorted(glob.glob("/usr/share/man/man1/*.gz"))[::3]:
        if size >= SIZE:
            break
        with gzip.open(page, "rb") as handle:
            text = corpus._strip_roff(handle.read().decode("utf-8", errors="replace"))
        parts.append(text)
        size += len(text.encode()) + 1
    return sized("\n".join(parts), SIZE)


def chinese_text():
    return sized(corpus.chinese(), SIZE)


def python_pipeline():
    """The user's Python version, or None with the reason when a peer is not installed."""
    try:
        import Stemmer
    except ImportError as error:
        return None, f"PyStemmer ({error.__class__.__name__})"
    stemmer = Stemmer.Stemmer("english")
    stop_words = R.STOP_WORDS

    def split_text_into_keywords(text):
        return R.split_text_into_keywords(text, stem_words=stemmer.stemWords)

    try:
        R.jieba()
    except ImportError as error:
        return None, f"jieba ({error.__class__.__name__})"
    assert stop_words
    return split_text_into_keywords, None


def cold_start():
    ours = ("import time; t0 = time.perf_counter(); import orvane._native as N; t1 = time.perf_counter(); "
            "N.split_text_into_keywords('中文分词的冷启动'); t2 = time.perf_counter(); print(t1 - t0, t2 - t1)")
    jieba = ("import time, logging, warnings; warnings.simplefilter('ignore'); t0 = time.perf_counter(); "
             "import jieba; jieba.setLogLevel(logging.WARNING); t1 = time.perf_counter(); jieba.initialize(); "
             "jieba.lcut('中文分词的冷启动', HMM=False); t2 = time.perf_counter(); print(t1 - t0, t2 - t1)")

    def run(script):
        # Started in benchmarks/, not the source tree, whose orvane/ has no module.
        runs = [tuple(map(float, subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                                check=True, cwd=os.path.dirname(os.path.abspath(__file__)))
                          .stdout.split())) for _ in range(5)]
        return min(r[0] for r in runs), min(r[1] for r in runs)

    return run(ours), run(jieba)


def main():
    peer, skipped = python_pipeline()
    rows = []
    for name, text in (("English", english_text()), ("Chinese", chinese_text())):
        megabytes = len(text.encode()) / 1e6
        keywords = N.split_text_into_keywords(text)
        ours = best_time(lambda: N.split_text_into_keywords(text), repeat=5)
        row = [name, f"{megabytes:.2f} MB", f"{len(keywords)}", f"{ours * 1e3:.1f} ms"]
        if peer is None:
            row += ["skipped", ""]
        elif peer(text) != keywords:
            row += ["keywords differ", ""]
        else:
            theirs = best_time(lambda: peer(text), repeat=3)
            row += [f"{theirs * 1e3:.1f} ms", f"{theirs / ours:.1f}x"]
        rows.append(row)
    print_table("split_text_into_keywords, one thread (peer: regex + PyStemmer 2.2.0 + stop set; "
                "jieba 0.42.1 HMM=False + the same filters)",
                ["text", "size", "keywords", "ours", "Python peer", "speed-up"], rows)
    if skipped:
        print("skipped peers:", skipped)
    (import_s, first_s), (jieba_import_s, jieba_init_s) = cold_start()
    print(f"\ncold start in a fresh process: import {import_s * 1e3:.1f} ms, first Chinese call "
          f"(segmenter ready) {first_s * 1e3:.2f} ms; jieba: import {jieba_import_s * 1e3:.0f} ms, "
          f"initialize + first cut {jieba_init_s * 1e3:.0f} ms "
          f"({jieba_init_s / first_s:.0f}x)")


if __name__ == "__main__":
    main()
