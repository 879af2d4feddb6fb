"""Native core of orvane: o200k_base tokens, chat truncation, document chunking, PDF text,
keywords, BM25, hashed embeddings and a USearch vector index.

Every function takes its arguments by position or by keyword. A ``str`` is never accepted
where a sequence is expected (TypeError "a 'str' cannot be taken as a sequence of items").
Where a sequence of numbers is taken, lists, tuples and numpy arrays all work.
"""

from collections.abc import Iterator, Sequence
from typing import (Any, Protocol, SupportsFloat, SupportsIndex, TypedDict, TypeVar, final,
                    type_check_only)

from typing_extensions import Required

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
    "__version__",
    "WORDS_TO_IGNORE",
]

_T_co = TypeVar("_T_co", covariant=True)

@type_check_only
class _Items(Protocol[_T_co]):
    """What the module takes as a sequence: sized, indexable and iterable. Lists, tuples and
    numpy arrays qualify; a set or a generator does not (the module refuses them too)."""

    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> Any: ...
    def __iter__(self) -> Iterator[_T_co]: ...

# A float or anything float() takes (int, numpy.float32, numpy.float64, ...); it is stored in
# single precision.
_Float = SupportsFloat | SupportsIndex
# An unsigned 64-bit integer: an int or anything with __index__ (numpy.uint64, ...).
_UInt = SupportsIndex

# The dictionaries that split_doc_to_chunks and truncate_messages take and return. They exist
# for type checkers only: import them under ``if typing.TYPE_CHECKING:``.

@type_check_only
class DocItem(TypedDict, total=False):
    """A paragraph of a parsed page: "text" (or "table" when "text" is absent) and its token
    count, counted when "token" is absent."""

    text: str
    table: str
    token: int

@type_check_only
class DocPage(TypedDict):
    """A page of a parsed document."""

    page_num: int
    content: list[DocItem]

@type_check_only
class ChunkMetadata(TypedDict):
    source: str
    title: str
    chunk_id: int

@type_check_only
class Chunk(TypedDict):
    """A chunk made by split_doc_to_chunks."""

    content: str
    metadata: ChunkMetadata
    token: int

@type_check_only
class ChatMessage(TypedDict, total=False):
    """A chat message as truncate_messages takes and returns it; its result always holds
    "text". The JSON-carried keys come back as their JSON round trip."""

    role: Required[str]
    text: str
    name: str
    text_baseline: str
    content: Any
    function_call: Any
    tool_calls: Any
    tool_call_id: str
    extra: Any
    reasoning_content: Any

__version__: str
WORDS_TO_IGNORE: list[str]
"""The 226 stop words, in their order, duplicates kept. Filtering uses the module's own copy:
changing this list changes nothing."""

@final
class RagIndex:
    """BM25 (Okapi, k1 1.5, b 0.75, epsilon 0.25) index over a fixed corpus of token lists,
    kept in a JSON file.

    ``RagIndex(corpus)``: ``corpus`` is a non-empty sequence of documents, each a sequence of
    tokens (``str``); tokens match only when equal. ValueError "corpus must contain at least
    one document" for an empty corpus. ``len()`` is the number of documents.
    """

    def __new__(cls, corpus: Sequence[Sequence[str]]) -> RagIndex: ...
    def scores(self, query: Sequence[str]) -> list[float]:
        """One BM25 score per document, in corpus order; a token given twice counts twice."""

    def save(self, path: str) -> None:
        """Writes the index as compact JSON to ``path`` (through ``path + ".tmp"``, created
        afresh and locked, and a rename). OSError "failed to save RAG index: {description} (os error
        {number})"."""

    @staticmethod
    def load(path: str) -> RagIndex:
        """Reads an index file. OSError "failed to read RAG index: ..." when the file cannot be
        read, "failed to deserialize RAG index: ..." when it is not an index."""

    def __len__(self) -> int: ...

@final
class VectorIndex:
    """Approximate nearest-neighbour index (USearch HNSW over f32 vectors) under unsigned 64-bit
    keys.

    ``VectorIndex(dimensions, metric="cos")``: ``metric`` is "cos"/"cosine", "l2"/"l2sq"
    (squared Euclidean) or "ip"/"dot", in any case. ValueError "dimensions must be greater than
    zero", "metric must be one of: cos, l2, ip". ``len()`` is the number of vectors.
    """

    def __new__(cls, dimensions: _UInt, metric: str = "cos") -> VectorIndex: ...
    def add(self, keys: _Items[_UInt], vectors: _Items[_Items[_Float]]) -> None:
        """Adds ``vectors[i]`` under ``keys[i]``, in order; a failure keeps the vectors added
        before it. ValueError "keys and vectors must have the same length", "vector dimension
        mismatch: expected {d}, got {n}", "failed to add vector: ..." (a key already present, or
        the reserved key 2**64 - 1)."""

    def search(self, query: _Items[_Float], k: _UInt) -> list[tuple[int, float]]:
        """At most ``k`` (key, distance) pairs, nearest first. ValueError "query dimension
        mismatch: expected {d}, got {n}", "search failed: ..."."""

    def save(self, path: str) -> None:
        """Writes USearch's own file format through ``path + ".tmp"`` and a rename. OSError
        "failed to save vector index: ...", "failed to finalize vector index save: ..."."""

    @staticmethod
    def load(path: str, dimensions: _UInt, metric: str = "cos") -> VectorIndex:
        """Opens a file written by ``save`` or by the usearch package (f32, one vector per key).
        Pass the file's ``dimensions``: they are not compared with the file's, the object checks
        queries and vectors against the given value and USearch against the file's, so with any
        other value (0 included) every query fails. ``metric`` must be a known name, but the
        file's metric is used. OSError "failed to load vector index: ..."."""

    def __len__(self) -> int: ...

def parse_pdf_text(path: str) -> list[tuple[int, str]]:
    """(page number from 1, text) for every page of the PDF file at ``path``, in page order.
    OSError "failed to open PDF: ..." when the file cannot be read or parsed; RuntimeError
    "failed to extract text from PDF page {n}: ..." for the first page that fails."""

def string_tokenizer(text: str) -> list[str]:
    """Keywords of ``text``: lowercased and trimmed, cut by the English token pattern or, when it
    holds a CJK ideograph (U+4E00..U+9FFF), by the jieba segmenter (accurate mode, no HMM);
    stop words and punctuation-only pieces dropped, every token Snowball-stemmed."""

def split_text_into_keywords(text: str) -> list[str]:
    """``string_tokenizer(text)`` without the stems that are stop words."""

def tokenize_and_filter(input_text: str) -> list[str]:
    """English-style tokens of ``input_text`` as written: cleaned, lowercased, without stop
    words and punctuation-only tokens."""

def clean_en_token(token: str) -> str:
    """``token`` without leading and trailing punctuation, unless it is a special case
    (abbreviation, e-mail-like, percentage, all CJK), which comes back unchanged."""

def stem_words(words: Sequence[str]) -> list[str]:
    """The Snowball (2.2) English stem of each word, taken as given (no lowercasing)."""

def init_mirel_tokenizer(_vocab_path: str) -> None:
    """No-op kept for callers that still invoke init before count/truncate.
    ``vocab_path`` is ignored; encoding is the built-in ``o200k_base``."""

def count_mirel_tokens(text: str) -> int:
    """Number of ``o200k_base`` tokens of ``text`` (brought to NFC; "<|endoftext|>" and
    "<|endofprompt|>" count as one token each)."""

def encode_mirel_tokens(text: str) -> list[int]:
    """The ``o200k_base`` token ids of ``text`` (brought to NFC first)."""

def decode_mirel_tokens(token_ids: _Items[_UInt]) -> str:
    """The text of ``token_ids``, read as strict UTF-8. OverflowError "out of range integral
    type conversion attempted" for an id above 4294967295; OSError "failed to decode tokens:
    Invalid token for decoding: {id}" or "failed to decode tokens: Unable to decode into a
    valid UTF-8 string: ..."."""

def truncate_mirel_text(text: str, max_token: _UInt, keep_both_sides: bool) -> str:
    """At most ``max_token`` tokens of ``text``: the first ones, or with ``keep_both_sides`` a
    head, "..." and a tail. A cut inside a multi-token character drops that character."""

def batch_count_mirel_tokens(texts: Sequence[str]) -> list[int]:
    """``count_mirel_tokens`` of each text, in order."""

def hash_embed(texts: Sequence[str], dimensions: _UInt = 384) -> list[list[float]]:
    """Unit-length bag-of-keywords vectors: each keyword of the first 2000 characters of a
    text (``split_text_into_keywords``) adds 1 to the slot SHA-256 picks; zeros when a text
    has no keyword. Bit-identical in every process. ValueError "dimensions must be greater
    than zero"."""

def split_doc_to_chunks(
    doc: list[dict[str, Any]] | list[DocPage],
    path: str,
    title: str,
    parser_page_size: _UInt,
    paragraph_split_symbol: str,
) -> list[Chunk]:
    """Chunks of at most ``parser_page_size`` tokens from a parsed document.

    ``doc``: a list of pages ``{"page_num": int, "content": [{"text": str, "token": int}, ...]}``
    (an item may hold "table" instead of "text"; "token" is counted when absent). Returns
    ``[{"content": str, "metadata": {"source": path, "title": title, "chunk_id": int},
    "token": int}, ...]``; page markers "[page: N]" start each page's text. ValueError
    "page_num missing", "content missing"."""

def truncate_messages(
    messages: list[dict[str, Any]] | list[ChatMessage], max_tokens: _UInt
) -> list[ChatMessage]:
    """The chat history cut to ``max_tokens`` tokens of message "text": the system message
    kept, whole turns dropped oldest first, the straddling turn shortened (tool outputs first,
    then middle groups, then texts). Each message needs "role"; "text", "name",
    "text_baseline", "content", "function_call", "tool_calls", "tool_call_id", "extra" and
    "reasoning_content" are carried over. ValueError "The input messages must start with a
    user message.", "The input messages must contain no more than one system message.",
    "The input system has exceed the maximum input context length ({max_tokens} tokens)"."""
