"""Token counting, encoding and truncation against tiktoken and the fastest exact o200k
tokenizers on PyPI, one thread, on about 1 MB of each corpus. Prints MB/s and our speed-up."""

import subprocess
import sys
import unicodedata

from common import best_time, print_table, sized

import corpus
import orvane._native as N
from reference_tokenizer import o200k

SIZE = 1_000_000


def peers():
    """name -> (encode, count, truncate or None); peers that are not installed are skipped."""
    found, skipped = {}, []
    reference = o200k()
    found["tiktoken"] = (lambda t: reference.encode(t, allowed_special="all"),
                         lambda t: len(reference.encode(t, allowed_special="all")),
                         lambda t, m: reference.decode(reference.encode(t, allowed_special="all")[:m]))
    try:
        import toktok

        tok = toktok._encoding("o200k_base")
        found["toktok-rs"] = (lambda t: tok.encode(t, allowed_special="all"),
                              lambda t: len(tok.encode(t, allowed_special="all")), None)
    except Exception as error:  # noqa: BLE001 - report any failure as a skip
        skipped.append(f"toktok-rs ({error.__class__.__name__})")
    try:
        import riptoken

        rip = riptoken._build_encoding(reference)
        found["riptoken"] = (lambda t: rip.encode(t, allowed_special="all"),
                             lambda t: len(rip.encode(t, allowed_special="all")), None)
    except Exception as error:  # noqa: BLE001
        skipped.append(f"riptoken ({error.__class__.__name__})")
    try:
        import quicktok

        quick = quicktok.get_encoding("o200k_base")
        found["quicktok-v1"] = (lambda t: quick.encode(t, allowed_special="all"),
                                lambda t: len(quick.encode(t, allowed_special="all")), None)
    except Exception as error:  # noqa: BLE001
        skipped.append(f"quicktok-v1 ({error.__class__.__name__})")
    return found, skipped


def cold_start():
    script = ("import time; t0 = time.perf_counter(); import orvane._native as N; t1 = time.perf_counter(); "
              "N.count_mirel_tokens('hello world'); t2 = time.perf_counter(); print(t1 - t0, t2 - t1)")
    runs = [tuple(map(float, subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                            check=True).stdout.split())) for _ in range(5)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def main():
    found, skipped = peers()
    rows = []
    for name, text in corpus.all_corpora().items():
        text = unicodedata.normalize("NFC", sized(text, SIZE))
        megabytes = len(text.encode()) / 1e6
        ours_ids = N.encode_mirel_tokens(text)
        ours = {"count": best_time(lambda: N.count_mirel_tokens(text)),
                "encode": best_time(lambda: N.encode_mirel_tokens(text)),
                "truncate": best_time(lambda: N.truncate_mirel_text(text, 1000, True))}
        row = [name, f"{megabytes / ours['count']:.0f}", f"{megabytes / ours['encode']:.0f}"]
        for peer, (encode, count, _) in found.items():
            if encode(text) != ours_ids:
                row += ["ids differ", ""]
                continue
            peer_encode = best_time(lambda: encode(text))
            peer_count = best_time(lambda: count(text))
            row += [f"{megabytes / peer_encode:.0f} MB/s",
                    f"count {peer_count / ours['count']:.1f}x encode {peer_encode / ours['encode']:.1f}x"]
        truncate = found["tiktoken"][2]
        row.append(f"{best_time(lambda: truncate(text, 1000)) / ours['truncate']:.1f}x")
        rows.append(row)
    header = ["corpus", "count MB/s", "encode MB/s"]
    for peer in found:
        header += [f"{peer} encode", f"ours vs {peer}"]
    header.append("truncate vs tiktoken")
    print_table("o200k_base, one thread, ~1 MB per corpus (NFC input, all special tokens allowed)",
                header, rows)
    if skipped:
        print("skipped peers:", ", ".join(skipped))
    import_seconds, first_count_seconds = cold_start()
    print(f"\ncold start in a fresh process: import {import_seconds * 1e3:.1f} ms, "
          f"first count {first_count_seconds * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
