"""Fixtures that several test modules share."""

import pytest

from support.collection_tree import add_bad_files, good_tree


@pytest.fixture(scope="module")
def bad_tree(tmp_path_factory):
    """The collection tests' tree of real documents with files that fail (support.collection_tree)."""
    return add_bad_files(good_tree(tmp_path_factory.mktemp("bad-tree")))
