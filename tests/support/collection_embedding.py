"""Embedding functions for the collection tests, importable by name in worker processes: a
small deterministic one, one that kills its process on a marked text, one that gives NaN."""

import hashlib
import os
import signal

DIMENSIONS = 16
CRASH_MARK = "kill-the-worker-now"
NAN_MARK = "give-me-not-a-number"


def embed(texts):
    """Counts of each word's hash bucket: similar texts get similar vectors."""
    vectors = []
    for text in texts:
        vector = [0.0] * DIMENSIONS
        for word in text.lower().split():
            vector[hashlib.blake2b(word.encode(), digest_size=2).digest()[0] % DIMENSIONS] += 1.0
        vector[0] += 0.5  # never all zeros
        vectors.append(vector)
    return vectors


def crashing(texts):
    if any(CRASH_MARK in text for text in texts):
        os.kill(os.getpid(), signal.SIGSEGV)
    return embed(texts)


def poisoned(texts):
    vectors = embed(texts)
    for text, vector in zip(texts, vectors):
        if NAN_MARK in text:
            vector[3] = float("nan")
    return vectors
