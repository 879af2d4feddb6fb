"""Token counting, encoding and truncation against tiktoken and the fastest exact o200k
tokenizers on PyPI, one thread: English, code and Chinese (about 1 MB each), about 1.5 MB of
English manual pages, then about 1.5 MB of real text in each of fifteen languages and a real
document that mixes many scripts (none of these repeated). Ours and every peer's calls are
timed in turns, round by round. Prints our speed-ups over each peer, and our count speed per
byte against ours on English and on the English manual pages, and against English like for
like: about 100 KB of the corpus repeated to its size, as the English licences are, timed in
turns with them.

    PYTHONPATH=tests python benchmarks/bench_mirel_tokenizer.py [--only NAME ...]
"""

import argparse
import os
import subprocess
import sys
import unicodedata

from common import best_times, print_table, sized

import orvane._native as N
from support import corpus
from support.reference_tokenizer import o200k

SIZE = 1_000_000
REPEAT = 7
HERE = os.path.dirname(os.path.abspath(__file__))  # not the source tree, whose orvane/ has no module


def peers():
    """name -> (encode, count); peers that are not installed are skipped. A peer's count is its
    own count function where it has one (checked equal to ours before timing), else the length
    of its ids."""
    found, skipped = {}, []
    reference = o200k()
    found["tiktoken"] = (lambda t: reference.encode(t, allowed_special="all"), None)
    try:
        import toktok

        tok = toktok._encoding("o200k_base")
        found["toktok-rs"] = (lambda t: tok.encode(t, allowed_special="all"), tok.count)
    except Exception as error:  # noqa: BLE001 - report any failure as a skip
        skipped.append(f"toktok-rs ({error.__class__.__name__})")
    try:
        import quicktok

        quick = quicktok.get_encoding("o200k_base")
        found["quicktok-v1"] = (lambda t: quick.encode(t, allowed_special="all"), quick.count)
    except Exception as error:  # noqa: BLE001
        skipped.append(f"quicktok-v1 ({error.__class__.__name__})")
    try:
        import riptoken

        rip = riptoken._build_encoding(reference)
        found["riptoken"] = (lambda t: rip.encode(t, allowed_special="all"), None)
    except Exception as error:  # noqa: BLE001
        skipped.append(f"riptoken ({error.__class__.__name__})")
    return found, skipped


# The corpora that every run times: the speeds per byte of the others are given against theirs.
BASELINES = ["english", "english-manuals"]


def corpora(only):
    """name -> NFC text: English, code and Chinese as before (repeated or cut to SIZE), the
    English manual pages, the languages and the mixed document as collected. English is about
    100 KB of licences repeated: its few distinct words stay in the processor's nearest caches,
    which real prose in any language, English's too, does not."""
    texts = {name: sized(corpus.all_corpora()[name], SIZE) for name in ["english", "code", "chinese"]}
    texts["english-manuals"] = corpus.english_manuals()
    texts.update(corpus.languages())
    texts["multilingual"] = corpus.multilingual()
    order = BASELINES + [name for name in texts if name not in BASELINES]
    return {name: unicodedata.normalize("NFC", texts[name]) for name in order
            if not only or name in only or name in BASELINES}


def repeated_sample(text):
    """About 100 KB of `text` (ten stretches of whole lines spread over it) repeated to its size,
    as the English corpus is about 100 KB of licences repeated to 1 MB: the same words recur
    every 100 KB, so their lookups stay in the processor's nearest caches."""
    size = len(text)
    stretch_size = size * 10_000 // len(text.encode())  # characters in about 10 KB
    parts = []
    for i in range(10):
        stretch = text[i * size // 10:i * size // 10 + stretch_size]
        parts.append(stretch[stretch.find("\n") + 1:stretch.rfind("\n") + 1])
    sample = "".join(parts) or text[:stretch_size * 10]
    return (sample * (size // len(sample) + 1))[:size]


def cold_start():
    script = ("import time; t0 = time.perf_counter(); import orvane._native as N; t1 = time.perf_counter(); "
              "N.count_mirel_tokens('hello world'); t2 = time.perf_counter(); print(t1 - t0, t2 - t1)")
    runs = [tuple(map(float, subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                            check=True, cwd=HERE).stdout.split())) for _ in range(5)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", nargs="*", default=[],
                        help="corpora to run (English and the English manual pages always run)")
    args = parser.parse_args()
    found, skipped = peers()
    reference_truncate = o200k()
    rows, count_speeds = [], {}
    texts = corpora(args.only)
    for name, text in texts.items():
        megabytes = len(text.encode()) / 1e6
        ours_ids = N.encode_mirel_tokens(text)
        encoders, counters = [lambda: N.encode_mirel_tokens(text)], [lambda: N.count_mirel_tokens(text)]
        differing = set()
        for peer, (encode, count) in found.items():
            if encode(text) != ours_ids:
                differing.add(peer)
                continue
            if count is None or count(text) != len(ours_ids):
                count = lambda t, encode=encode: len(encode(t))  # noqa: E731
            encoders.append(lambda encode=encode: encode(text))
            counters.append(lambda count=count: count(text))
        # Ours and every peer's in turns, round by round.
        encode_times = best_times(encoders, REPEAT)
        count_times = best_times(counters, REPEAT)
        truncate_ids = lambda: reference_truncate.decode(  # noqa: E731
            reference_truncate.encode(text, allowed_special="all")[:1000])
        truncate_times = best_times([lambda: N.truncate_mirel_text(text, 1000, True), truncate_ids], REPEAT)
        count_speeds[name] = megabytes / count_times[0]
        sample = repeated_sample(text)
        english = texts["english"]
        like_for_like = best_times([lambda: N.count_mirel_tokens(sample), lambda: N.count_mirel_tokens(english)],
                                   REPEAT)
        like_for_like_ratio = (len(sample.encode()) / like_for_like[0]) / (len(english.encode()) / like_for_like[1])
        row = [name, f"{megabytes:.2f}", f"{megabytes / encode_times[0]:.0f}", f"{count_speeds[name]:.0f}",
               f"{like_for_like_ratio:.2f}"]
        timed = 1
        for peer in found:
            if peer in differing:
                row += ["ids differ", ""]
                continue
            row += [f"{encode_times[timed] / encode_times[0]:.2f}x", f"{count_times[timed] / count_times[0]:.2f}x"]
            timed += 1
        row.append(f"{truncate_times[1] / truncate_times[0]:.1f}x")
        rows.append(row)
    for row in rows:  # the count per byte against the baselines, once they are timed
        row[4:4] = [f"{count_speeds[row[0]] / count_speeds[baseline]:.2f}" for baseline in BASELINES]
    header = ["corpus", "MB", "encode MB/s", "count MB/s", "count vs English", "count vs English manuals",
              "count vs English, both repeated"]
    for peer in found:
        header += [f"encode vs {peer}", f"count vs {peer}"]
    header.append("truncate vs tiktoken")
    print_table("o200k_base, one thread (NFC input, all special tokens allowed); ratios are our speed "
                "over the peer's", header, rows)
    if skipped:
        print("skipped peers:", ", ".join(skipped))
    import_seconds, first_count_seconds = cold_start()
    print(f"\ncold start in a fresh process: import {import_seconds * 1e3:.1f} ms, "
          f"first count {first_count_seconds * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
