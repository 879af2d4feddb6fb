"""Folders of documents into sharded indexes, and searches over them."""

from orvane.collection.embedding import EmbeddingError
from orvane.collection.indexing import IndexBusyError, IndexReport, Progress, StrictStop, index_files
from orvane.collection.manifest import IndexFormatError
from orvane.collection.runners import ProcessRunner, Runner, SerialRunner
from orvane.collection.search import Collection, Hit, open_index
from orvane.collection.shard import FileError

__all__ = [
    "Collection", "EmbeddingError", "FileError", "Hit", "IndexBusyError", "IndexFormatError", "IndexReport",
    "ProcessRunner", "Progress", "Runner", "SerialRunner", "StrictStop", "index_files", "open_index",
]
