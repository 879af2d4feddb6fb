"""Native core of orvane: tokens, chunking, keywords and retrieval indexes."""

from orvane import _native

__version__ = _native.__version__
