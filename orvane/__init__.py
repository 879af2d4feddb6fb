"""orvane: the fast text and retrieval steps of a retrieval-augmented generation pipeline.

Tokens (o200k_base), chat-history truncation, document chunking, PDF text, keywords, BM25,
hashed embeddings and an approximate nearest-neighbour vector index, all implemented in the
native extension ``orvane._native`` and re-exported here; and the collection tool on top of
them: ``index_files`` (folders of documents into a sharded index) and ``open_index`` (search
it), which load on first use so that ``import orvane`` stays light. ``DocPage``, ``Chunk`` and
``ChatMessage`` name the dict shapes that chunking and chat truncation take and return.
"""

from typing import TYPE_CHECKING, Any

from orvane._native import (
    WORDS_TO_IGNORE,
    RagIndex,
    VectorIndex,
    __version__,
    batch_count_mirel_tokens,
    clean_en_token,
    count_mirel_tokens,
    decode_mirel_tokens,
    encode_mirel_tokens,
    hash_embed,
    init_mirel_tokenizer,
    parse_pdf_text,
    split_doc_to_chunks,
    split_text_into_keywords,
    stem_words,
    string_tokenizer,
    tokenize_and_filter,
    truncate_messages,
    truncate_mirel_text,
)

__all__ = [
    "RagIndex",
    "VectorIndex",
    "parse_pdf_text",
    "string_tokenizer",
    "split_text_into_keywords",
    "tokenize_and_filter",
    "clean_en_token",
    "stem_words",
    "init_mirel_tokenizer",
    "count_mirel_tokens",
    "encode_mirel_tokens",
    "decode_mirel_tokens",
    "truncate_mirel_text",
    "batch_count_mirel_tokens",
    "hash_embed",
    "split_doc_to_chunks",
    "truncate_messages",
    "WORDS_TO_IGNORE",
    "DocPage",
    "Chunk",
    "ChatMessage",
    "index_files",
    "open_index",
]

if TYPE_CHECKING:
    from orvane._native import ChatMessage, Chunk, DocPage
    from orvane.collection import index_files, open_index
else:
    # The dict shapes are TypedDicts for type checkers; at run time a TypedDict is a plain dict
    # (calling one makes a dict), so the names stay importable outside TYPE_CHECKING too.
    ChatMessage = Chunk = DocPage = dict


def __getattr__(name: str) -> Any:
    if name in ("index_files", "open_index"):
        import orvane.collection

        return getattr(orvane.collection, name)
    raise AttributeError(f"module 'orvane' has no attribute {name!r}")
