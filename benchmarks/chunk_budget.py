"""How far a chunk's text recounts above the token budget it was cut to, on real PDFs (the
corpus of tests/support/pdf_corpus.py), one paragraph per line as most PDF text comes out. The
budget counts the paragraphs and the carried overlap, not the joiners between pieces nor the
page markers, so a recount of the content can exceed it; this prints by how much, for a few
budgets.

    PYTHONPATH=tests python benchmarks/chunk_budget.py [--documents N] [budget ...]
"""

import argparse

import orvane
from support import pdf_corpus


def pages_as_doc(path):
    doc = []
    for number, text in orvane.parse_pdf_text(path):
        lines = [line for line in text.split("\n") if line.strip()]
        doc.append({"page_num": number, "content": [{"text": line} for line in lines]})
    return doc


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("budgets", nargs="*", type=int, default=[128, 256, 512])
    parser.add_argument("--documents", type=int, default=50, help="the first N documents of each corpus")
    args = parser.parse_args()
    print(f"{'corpus':<8}  {'budget':>6}  {'chunks':>6}  {'over budget':>11}  {'p50':>5}  {'p99':>5}  {'max':>5}  "
          f"{'max - budget':>12}")
    for kind in ("latin", "chinese"):
        docs = [(path, pages_as_doc(path)) for path in pdf_corpus.documents(kind)[: args.documents]]
        for budget in args.budgets:
            recounts = [orvane.count_mirel_tokens(chunk["content"])
                        for path, doc in docs for chunk in orvane.split_doc_to_chunks(doc, path, "", budget, "\n")]
            over = sum(1 for count in recounts if count > budget)
            print(f"{kind:<8}  {budget:>6}  {len(recounts):>6}  {over / len(recounts):>10.1%}  "
                  f"{percentile(recounts, 0.5):>5}  {percentile(recounts, 0.99):>5}  {max(recounts):>5}  "
                  f"{max(recounts) - budget:>12}")

if __name__ == "__main__":
    main()
