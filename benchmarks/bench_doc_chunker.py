"""split_doc_to_chunks on a real 300+ page document at 256 and 1,024 tokens against LangChain's
TokenTextSplitter and chonkie's TokenChunker (same o200k_base encoding and budget). MB/s side
by side, and our speed-up."""

from common import best_time, print_table

import corpus
import orvane._native as N
from reference_tokenizer import o200k

PAGE_CHARS = 1500


def document():
    """Pages of about 3,000 characters of real text, each a list of its paragraphs."""
    text = "\n\n".join([corpus.english(), corpus.code(), corpus.chinese()[:300_000]])
    paragraphs = [p.strip() for p in text.split("\n\n") if p.strip()]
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
    pages = document()
    whole_text = "\n\n".join(item["text"] for page in pages for item in page["content"])
    megabytes = len(whole_text.encode()) / 1e6
    rows, skipped = [], []
    for budget in (256, 1024):
        result = N.split_doc_to_chunks(pages, "doc.pdf", "A real document", budget, "\n\n")
        ours = best_time(lambda: N.split_doc_to_chunks(pages, "doc.pdf", "A real document", budget, "\n\n"),
                         repeat=3)
        row = [budget, len(pages), len(result), f"{megabytes / ours:.1f}"]
        found, skipped = peers(budget)
        for name, split in found.items():
            peer = best_time(lambda: split(whole_text), repeat=3)
            row += [f"{megabytes / peer:.1f}", f"{peer / ours:.1f}x"]
        rows.append(row)
    header = ["budget", "pages", "chunks", "ours MB/s"]
    for name in found:
        header += [f"{name} MB/s", "speed-up"]
    print_table(f"Chunking a {megabytes:.1f} MB document (real text) into o200k_base token budgets", header, rows)
    if skipped:
        print("skipped peers:", "; ".join(skipped))


if __name__ == "__main__":
    main()
