"""The function that turns chunk texts (and queries) into vectors: `hash_embed` unless the user
brings one, named `module:function` so that worker processes and later searches find it."""

from __future__ import annotations

import importlib
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from orvane import _native

HASH_EMBED = "hash_embed"
HASH_DIMENSIONS = 384

EmbedFunction = Callable[[list[str]], Any]
"""Texts in, one vector per text out (a list of lists of floats or a 2-D numpy array)."""


class EmbeddingError(ValueError):
    pass


def _hash_embed(texts: list[str]) -> list[list[float]]:
    return _native.hash_embed(texts, HASH_DIMENSIONS)


@dataclass(frozen=True)
class Embedder:
    name: str
    function: EmbedFunction

    @property
    def trusted(self) -> bool:
        """Our own function gives finite vectors of one size: no need to check each one."""
        return self.name == HASH_EMBED

    def __reduce__(self) -> tuple[Callable[[str], Embedder], tuple[str]]:
        # Sent to a worker by name: it imports the function itself, and a worker that cannot
        # gets the clear error of embedder_for, not a failed unpickling deep inside a runtime.
        return embedder_for, (self.name,)

    def importable(self) -> bool:
        """Whether worker processes find the same function by its name."""
        if self.name == HASH_EMBED:
            return True
        try:
            return import_function(self.name) is self.function
        except EmbeddingError:
            return False

    def embed(self, texts: list[str]) -> Any:
        """The vectors of `texts`, checked: one per text, all of one size, every value finite.
        Raises EmbeddingError."""
        try:
            vectors = self.function(texts)
        except Exception as error:  # the user's code: any failure is that file's failure
            raise EmbeddingError(f"{self.name} failed: {type(error).__name__}: {error}") from None
        if self.trusted:
            return vectors
        check_vectors(vectors, len(texts))
        return vectors


def check_vectors(vectors: Any, expected: int) -> int:
    """The vectors' size, after checking their count, sizes and values."""
    try:
        count = len(vectors)
    except TypeError:
        raise EmbeddingError(f"the embedding function returned {type(vectors).__name__}, not a sequence of vectors") from None
    if count != expected:
        raise EmbeddingError(f"the embedding function returned {count} vectors for {expected} texts")
    shape = getattr(vectors, "shape", None)
    if shape is not None and len(shape) == 2:  # a numpy array: one check for the whole of it
        import numpy

        size = int(shape[1])
        if not bool(numpy.isfinite(vectors).all()):
            row = int(numpy.nonzero(~numpy.isfinite(vectors).all(axis=1))[0][0])
            raise EmbeddingError(f"vector {row} holds a NaN or infinite value")
    else:
        size = -1
        for row, vector in enumerate(vectors):
            if size < 0:
                size = len(vector)
            elif len(vector) != size:
                raise EmbeddingError(f"vector {row} has {len(vector)} dimensions, vector 0 has {size}")
            if not all(math.isfinite(value) for value in vector):
                raise EmbeddingError(f"vector {row} holds a NaN or infinite value")
    if size < 1:
        raise EmbeddingError("the embedding function returned empty vectors")
    return size


def hash_embedder() -> Embedder:
    return Embedder(HASH_EMBED, _hash_embed)


def embedder_for(function: EmbedFunction | str | None) -> Embedder:
    """`None` or "hash_embed": ours; "module:function": imported; a callable: named after its
    module and qualified name, which workers in other processes import."""
    if function is None or function == HASH_EMBED:
        return hash_embedder()
    if isinstance(function, str):
        return Embedder(function, import_function(function))
    module = getattr(function, "__module__", None)
    qualname = getattr(function, "__qualname__", None)
    name = f"{module}:{qualname}" if module and qualname else repr(function)
    return Embedder(name, function)


def import_function(spec: str) -> EmbedFunction:
    module_name, _, attribute = spec.partition(":")
    if not module_name or not attribute:
        raise EmbeddingError(f"embedding function {spec!r}: expected MODULE:FUNCTION")
    try:
        target: Any = importlib.import_module(module_name)
        for part in attribute.split("."):
            target = getattr(target, part)
    except Exception as error:
        raise EmbeddingError(f"cannot import embedding function {spec!r}: {type(error).__name__}: {error}") from None
    if not callable(target):
        raise EmbeddingError(f"embedding function {spec!r} is not callable")
    function: EmbedFunction = target
    return function
