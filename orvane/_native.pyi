from typing import Sequence

__version__: str
WORDS_TO_IGNORE: list[str]

class RagIndex:
    """BM25 (Okapi) index over a fixed corpus of token lists, kept in a JSON file (saved through
    ``path + ".tmp"`` and a rename)."""

    def __new__(cls, corpus: Sequence[Sequence[str]]) -> RagIndex: ...
    def scores(self, query: Sequence[str]) -> list[float]: ...
    def save(self, path: str) -> None: ...
    @staticmethod
    def load(path: str) -> RagIndex: ...
    def __len__(self) -> int: ...

class VectorIndex:
    """Approximate nearest-neighbour index (USearch HNSW, f32) of vectors under 64-bit keys;
    metric "cos"/"cosine", "l2"/"l2sq" or "ip"/"dot". Saved through ``path + ".tmp"`` and a
    rename; ``load`` checks the file before USearch reads it."""

    def __new__(cls, dimensions: int, metric: str = "cos") -> VectorIndex: ...
    def add(self, keys: Sequence[int], vectors: Sequence[Sequence[float]]) -> None: ...
    def search(self, query: Sequence[float], k: int) -> list[tuple[int, float]]: ...
    def save(self, path: str) -> None: ...
    @staticmethod
    def load(path: str, dimensions: int, metric: str = "cos") -> VectorIndex: ...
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

def count_mirel_tokens(text: str) -> int: ...
def encode_mirel_tokens(text: str) -> list[int]: ...
def decode_mirel_tokens(token_ids: Sequence[int]) -> str: ...
def truncate_mirel_text(text: str, max_token: int, keep_both_sides: bool) -> str: ...
def batch_count_mirel_tokens(texts: Sequence[str]) -> list[int]: ...
def hash_embed(texts: Sequence[str], dimensions: int = 384) -> list[list[float]]:
    """Unit-length bag-of-keywords vectors: each keyword of the first 2000 characters of a
    text (``split_text_into_keywords``) adds 1 to the slot SHA-256 picks; zeros when a text
    has no keyword. Bit-identical in every process."""
