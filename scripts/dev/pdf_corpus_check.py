"""Compares parse_pdf_text with PyMuPDF's plain text over the Debian PDF corpus and prints,
per corpus, word recall, the documents we fail, glued-word counts and the worst documents.

    PYTHONPATH=tests python3 scripts/dev/pdf_corpus_check.py      (from the repository's root, with
                                                                  orvane installed or on PYTHONPATH)
"""

import os

import pymupdf

from orvane import _native as N
from support import pdf_compare, pdf_corpus


def main():
    for kind in ("latin", "chinese"):
        matched = total = glued = pages = 0
        failures, worst = [], []
        paths = pdf_corpus.documents(kind)
        for path in paths:
            try:
                ours = N.parse_pdf_text(path)
            except (OSError, RuntimeError) as error:
                failures.append((os.path.basename(path), str(error)))
                continue
            with pymupdf.open(path) as document:
                reference = "".join(page.get_text() for page in document)
            hit, count, glue = pdf_compare.compare("".join(text for _, text in ours), reference)
            matched, total, glued, pages = matched + hit, total + count, glued + glue, pages + len(ours)
            if count:
                worst.append((hit / count, count, glue, os.path.basename(path)))
        print(f"{kind}: {len(paths)} documents, {pages} pages, word recall {matched / max(total, 1):.2%} "
              f"({matched}/{total}), glued words {glued}, failed {len(failures)}")
        for name, message in failures:
            print(f"  failed {name}: {message}")
        for recall, count, glue, name in sorted(worst)[:8]:
            print(f"  {recall:6.1%} of {count:6d} words, {glue:5d} glued: {name}")


if __name__ == "__main__":
    main()
