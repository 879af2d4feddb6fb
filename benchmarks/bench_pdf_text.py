"""PDF text extraction: pages per second, one thread, over real documents from Debian packages
(tests/support/pdf_corpus.py), ours against pypdf, pdfminer.six, PyMuPDF and pypdfium2 in one run.
Each peer reads every page of the same documents through its own plain-text API. Before timing,
our words are checked against PyMuPDF's (recall over the sample).

    PYTHONPATH=tests python benchmarks/bench_pdf_text.py [--every N]   (a sample: every N-th document, default 4)
"""

import argparse
import contextlib
import io
import time
import warnings

from common import print_table

import orvane._native as N
from support import pdf_compare, pdf_corpus


def ours(path):
    return [text for _, text in N.parse_pdf_text(path)]


def pymupdf_pages(path):
    import pymupdf
    with pymupdf.open(path) as document:
        return [page.get_text() for page in document]


def pypdfium2_pages(path):
    import pypdfium2
    document = pypdfium2.PdfDocument(path)
    try:
        texts = []
        for page in document:
            text_page = page.get_textpage()
            texts.append(text_page.get_text_range())
            text_page.close()
            page.close()
        return texts
    finally:
        document.close()


def pypdf_pages(path):
    import pypdf
    return [page.extract_text() for page in pypdf.PdfReader(path).pages]


def pdfminer_pages(path):
    from pdfminer.high_level import extract_text
    return [extract_text(path)]


PEERS = [("pymupdf", "PyMuPDF", pymupdf_pages), ("pypdfium2", "pypdfium2", pypdfium2_pages),
         ("pypdf", "pypdf", pypdf_pages), ("pdfminer", "pdfminer.six", pdfminer_pages)]


def seconds(function, paths, rounds):
    """Best total time over `rounds` passes; peers' warnings and prints are silenced."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        with warnings.catch_warnings(), contextlib.redirect_stderr(io.StringIO()):
            warnings.simplefilter("ignore")
            for path in paths:
                function(path)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--every", type=int, default=4)
    args = parser.parse_args()
    for kind in ("latin", "chinese"):
        paths = pdf_corpus.documents(kind)[:: args.every]
        if not paths:
            print(f"{kind}: corpus not available (apt-get download failed)")
            continue
        pages = sum(len(N.parse_pdf_text(path)) for path in paths)
        rows = []
        try:
            reference = "".join(text for path in paths for text in pymupdf_pages(path))
            hit, total, _ = pdf_compare.compare("".join(text for path in paths for text in ours(path)), reference)
            assert hit / total >= 0.95, f"word recall against PyMuPDF {hit / total:.2%}"
            check = f"word recall against PyMuPDF {hit / total:.2%}"
        except ImportError:
            check = "PyMuPDF not installed: outputs not checked"
        ours_time = seconds(ours, paths, 3)
        rows.append(["orvane", f"{ours_time:.3f}", f"{pages / ours_time:,.0f}", "1.0x"])
        for module, name, function in PEERS:
            try:
                __import__(module)
            except ImportError:
                rows.append([name, "skipped (not installed)", "", ""])
                continue
            slow = module in ("pypdf", "pdfminer")
            peer_time = seconds(function, paths, 1 if slow else 3)
            rows.append([name, f"{peer_time:.3f}", f"{pages / peer_time:,.0f}", f"{peer_time / ours_time:.1f}x"])
        print_table(f"{kind}: {len(paths)} documents, {pages} pages; {check}",
                    ["reader", "seconds", "pages/s", "time vs orvane"], rows)


if __name__ == "__main__":
    main()
