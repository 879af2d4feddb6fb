"""tiktoken's o200k_base built from the committed rank table (no download)."""

import os
from functools import lru_cache

RANK_TABLE = os.path.join(os.path.dirname(__file__), "..", "..", "data", "o200k_base.tiktoken")

O200K_PATTERN = "|".join([
    r"""[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?""",
    r"""[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?""",
    r"""\p{N}{1,3}""",
    r""" ?[^\s\p{L}\p{N}]+[\r\n/]*""",
    r"""\s*[\r\n]+""",
    r"""\s+(?!\S)""",
    r"""\s+""",
])


@lru_cache(maxsize=None)
def o200k(rank_table=RANK_TABLE):
    import tiktoken
    import tiktoken.load

    return tiktoken.Encoding(
        name="o200k_base",
        pat_str=O200K_PATTERN,
        mergeable_ranks=tiktoken.load.load_tiktoken_bpe(os.path.abspath(rank_table)),
        special_tokens={"<|endoftext|>": 199999, "<|endofprompt|>": 200018},
    )
