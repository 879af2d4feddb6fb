"""split_doc_to_chunks on real 300+ page documents (English and Chinese) at 256 and 1,024 tokens
against LangChain's TokenTextSplitter and chonkie's TokenChunker (same o200k_base encoding and
budget). MB/s side by side, and our speed-up.

    PYTHONPATH=tests python benchmarks/bench_doc_chunker.py
"""

from common import best_time, print_table

import orvane._native as N
from support import corpus
from support.reference_tokenizer import o200k

PAGE_CHARS = 1500


def paragraphs_of(text):
    """Blank-line paragraphs; one longer than 2,000 characters (a manual page without blank
    lines) is cut at line breaks into paragraphs of about 500 characters, as a PDF parser's
    paragraphs would be."""
    for block in text.split("\n\n"):
        if len(block) <= 2000:
            if block.strip():
                yield block.strip()
            continue
        current = ""
        for line in block.split("\n"):
            current = f"{current}\n{line}" if current else line
            if len(current) >= 500:
                yield current.strip()
                current = ""
        if current.strip():
            yield current.strip()


def document(text):
    """Pages of about 1,500 characters of real text, each a list of its paragraphs."""
    paragraphs = list(paragraphs_of(text))
    pages, current, size = [], [], 0
    for paragraph in paragraphs:
        current.append({"text": paragraph})
        size += len(paragraph)
        if size >= PAGE_CHARS:
            pages.append({"page_num": len(pages) + 1, "content": current})
            current, size = [], 0
    if current:
        pages.append({"page_num": len(pages) + 1, "content": current})
    return pages


DOCUMENTS = {
    "English manual pages": lambda: corpus.english_manuals(1_000_000),
    "English licences and Python source": lambda: corpus.english() + "\n\n" + corpus.code(),
    "Chinese manual pages": lambda: corpus.chinese()[:400_000],
}


def peers(budget):
    found, skipped = {}, []
    encoding = o200k()
    try:
        import tiktoken
        from langchain_text_splitters import TokenTextSplitter

        original = tiktoken.get_encoding
        tiktoken.get_encoding = lambda name: encoding  # no download: our local copy of the table
        try:
            splitter = TokenTextSplitter(encoding_name="o200k_base", chunk_size=budget, chunk_overlap=0,
                                         allowed_special="all")
        finally:
            tiktoken.get_encoding = original
        found["LangChain TokenTextSplitter"] = splitter.split_text
    except Exception as error:  # noqa: BLE001 - any failure is reported as a skip
        skipped.append(f"LangChain ({error.__class__.__name__}: {error})")
    try:
        from chonkie import TokenChunker

        chunker = TokenChunker(tokenizer=encoding, chunk_size=budget, chunk_overlap=0)
        found["chonkie TokenChunker"] = chunker.chunk
    except Exception as error:  # noqa: BLE001
        skipped.append(f"chonkie ({error.__class__.__name__}: {error})")
    return found, skipped


def main():
    rows, skipped, names = [], [], []
    for title, text in DOCUMENTS.items():
        pages = document(text())
        whole_text = "\n\n".join(item["text"] for page in pages for item in page["content"])
        megabytes = len(whole_text.encode()) / 1e6
        for budget in (256, 1024):
            result = N.split_doc_to_chunks(pages, "doc.pdf", title, budget, "\n\n")
            ours = best_time(lambda: N.split_doc_to_chunks(pages, "doc.pdf", title, budget, "\n\n"))
            row = [title, f"{megabytes:.1f}", len(pages), budget, len(result), f"{megabytes / ours:.1f}"]
            found, skipped = peers(budget)
            names = list(found)
            for name, split in found.items():
                peer = best_time(lambda: split(whole_text))
                row += [f"{megabytes / peer:.1f}", f"{peer / ours:.1f}x"]
            rows.append(row)
    header = ["document", "MB", "pages", "budget", "chunks", "ours MB/s"]
    for name in names:
        header += [f"{name} MB/s", "speed-up"]
    print_table("Chunking real documents into o200k_base token budgets", header, rows)
    if skipped:
        print("skipped peers:", "; ".join(skipped))


if __name__ == "__main__":
    main()
