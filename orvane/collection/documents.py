"""One file into chunks: its pages read, each page cut into paragraphs, the chunker's chunks
with page markers, each chunk's real token count and its search keywords."""

from __future__ import annotations

import re
from dataclasses import dataclass

from orvane import _native
from orvane.collection.sources import PDF, SourceFile
from orvane.collection.storage import read_bounded

MAX_TEXT_BYTES = 64 * 1024 * 1024
JOINER = "\n"
_PAGE_MARKER = re.compile(r"\[page: (-?\d+)\]\n?")
_BLANK_LINES = re.compile(r"\n[ \t\r\v]*\n")


class FileFailure(Exception):
    """A file that cannot be indexed, and the stage where that showed."""

    def __init__(self, stage: str, message: str) -> None:
        super().__init__(f"{stage}: {message}")
        self.stage = stage
        self.message = message


@dataclass(frozen=True)
class ChunkRecord:
    page: int
    position: int          # the chunker's chunk_id within the file
    budget_tokens: int     # the chunker's "token": the budget the chunk consumed
    tokens: int            # o200k tokens of `text`, recounted
    text: str
    keywords: list[str]


@dataclass(frozen=True)
class FileChunks:
    pages: int
    chunks: list[ChunkRecord]


def chunk_file(source: SourceFile, chunk_tokens: int) -> FileChunks:
    """Raises FileFailure naming the stage that failed."""
    pages = read_pages(source)
    doc = [{"page_num": number, "content": [{"text": p} for p in paragraphs(text)]} for number, text in pages]
    try:
        chunks = _native.split_doc_to_chunks(doc, source.path, _title(source.path), chunk_tokens, JOINER)
    except (ValueError, TypeError, OverflowError) as error:
        raise FileFailure("chunk", str(error)) from None
    if not chunks:
        raise FileFailure("read", "no text found" + (" (scanned pages need OCR first)" if source.kind == PDF else ""))
    texts = [c["content"] for c in chunks]
    counts = _native.batch_count_mirel_tokens(texts)
    records = []
    page = pages[0][0]
    for chunk, text, tokens in zip(chunks, texts, counts):
        marker = _PAGE_MARKER.search(text)
        if marker:
            page = int(marker.group(1))
        plain = search_text(text)
        records.append(ChunkRecord(page, chunk["metadata"]["chunk_id"], chunk["token"], tokens, text,
                                   _native.split_text_into_keywords(plain)))
    return FileChunks(len(pages), records)


def read_pages(source: SourceFile) -> list[tuple[int, str]]:
    """(page number, text) of every page; a text file's pages are split at form feeds."""
    if source.kind == PDF:
        try:
            return _native.parse_pdf_text(source.path)
        except (OSError, RuntimeError) as error:
            raise FileFailure("parse", str(error)) from None
    try:
        data = read_bounded(source.path, MAX_TEXT_BYTES)
    except OSError as error:
        raise FileFailure("read", error.strerror or str(error)) from None
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise FileFailure("read", f"not UTF-8 text: invalid byte 0x{data[error.start]:02x} at offset {error.start}") from None
    if not text.strip():
        raise FileFailure("read", "empty file")
    return [(number, page) for number, page in enumerate(text.split("\f"), 1)]


def paragraphs(page: str) -> list[str]:
    """A page's paragraphs: its blocks between blank lines, each line of a block kept."""
    blocks = (block.strip() for block in _BLANK_LINES.split(page.replace("\r\n", "\n")))
    return [block for block in blocks if block]


def search_text(chunk_text: str) -> str:
    """A chunk's text without its page markers: what keywords and vectors are taken from."""
    return _PAGE_MARKER.sub("", chunk_text)


def _title(path: str) -> str:
    return path.rsplit("/", 1)[-1]
