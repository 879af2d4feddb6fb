"""Which files of the given files and folders an index takes, and as what (PDF or text)."""

from __future__ import annotations

import fnmatch
import os
import stat
from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from orvane.collection.storage import open_regular

PDF = "pdf"
TEXT = "text"

# Prose and markup that read well as plain text; a file without a suffix (README, COPYING,
# /usr/share/common-licenses/GPL-3) is taken when its head is UTF-8 text.
TEXT_SUFFIXES = frozenset({
    ".txt", ".text", ".md", ".markdown", ".mdown", ".rst", ".adoc", ".asciidoc", ".org",
    ".tex", ".csv", ".tsv", ".log", ".textile", ".wiki",
})
SNIFF_BYTES = 4096


@dataclass(frozen=True)
class SourceFile:
    """A file to index, with what tells a later run whether it changed."""
    path: str
    kind: str
    size: int
    mtime_ns: int


@dataclass(frozen=True)
class WalkError:
    path: str
    message: str


@dataclass
class Selection:
    files: list[SourceFile]
    errors: list[WalkError]
    skipped: int


def select_files(sources: Sequence[str], include: Sequence[str] = (), exclude: Sequence[str] = (),
                 skip_folder: str | None = None) -> Selection:
    """The files of `sources` (files or folders, walked without following links to folders),
    sorted by path and each taken once. A file given by name is always taken; in a folder,
    `include` patterns choose files of any kind, otherwise PDFs and text files are taken.
    Patterns match a file's name or its path below the folder given."""
    selection = Selection([], [], 0)
    seen: set[str] = set()
    skip = os.path.abspath(skip_folder) if skip_folder else None
    for source in sources:
        root = os.path.abspath(source)
        try:
            info = os.stat(root)
        except OSError as error:
            selection.errors.append(WalkError(root, _describe(error)))
            continue
        if stat.S_ISDIR(info.st_mode):
            candidates: Iterable[tuple[str, str]] = _walk(root, selection, skip)
        else:
            candidates = [(root, os.path.basename(root))]
        for path, relative in candidates:
            if path in seen:
                continue
            seen.add(path)
            named = path == root
            if not named and (_matches(relative, exclude) or (include and not _matches(relative, include))):
                selection.skipped += 1
                continue
            _classify(path, named, bool(include), selection)
    selection.files.sort(key=lambda f: f.path)
    selection.errors.sort(key=lambda e: e.path)
    return selection


def _walk(root: str, selection: Selection, skip: str | None) -> Iterable[tuple[str, str]]:
    def record(error: OSError) -> None:
        selection.errors.append(WalkError(error.filename or root, _describe(error)))

    for folder, folders, names in os.walk(root, onerror=record):
        folders[:] = sorted(f for f in folders if not f.startswith(".") and os.path.join(folder, f) != skip)
        for name in sorted(names):
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            yield path, os.path.relpath(path, root)


def _matches(relative: str, patterns: Sequence[str]) -> bool:
    name = os.path.basename(relative)
    return any(fnmatch.fnmatchcase(relative, p) or fnmatch.fnmatchcase(name, p) for p in patterns)


def _classify(path: str, named: bool, included: bool, selection: Selection) -> None:
    try:
        link = os.lstat(path)
        info = os.stat(path) if stat.S_ISLNK(link.st_mode) else link
    except FileNotFoundError:
        selection.errors.append(WalkError(path, "dangling symbolic link"))
        return
    except OSError as error:
        selection.errors.append(WalkError(path, _describe(error)))
        return
    if stat.S_ISDIR(info.st_mode):
        selection.skipped += 1  # a link to a folder: not followed
        return
    if not stat.S_ISREG(info.st_mode):
        selection.errors.append(WalkError(path, "not a regular file"))
        return
    suffix = os.path.splitext(path)[1].lower()
    if suffix == ".pdf":
        kind: str | None = PDF
    elif suffix in TEXT_SUFFIXES:
        kind = TEXT
    else:
        try:
            kind = _sniff(path, named or included or not suffix)
        except OSError as error:
            selection.errors.append(WalkError(path, _describe(error)))
            return
    if kind is None and named:
        selection.errors.append(WalkError(path, "neither a PDF nor UTF-8 text"))
        return
    if kind is None:
        selection.skipped += 1
        return
    selection.files.append(SourceFile(path, kind, info.st_size, info.st_mtime_ns))


def _sniff(path: str, text_allowed: bool) -> str | None:
    """PDF when the header is near the start (readers allow up to 1 KiB of junk before it),
    text when allowed and the head is UTF-8 without NUL bytes."""
    with open_regular(path) as handle:
        head = handle.read(SNIFF_BYTES)
    if b"%PDF-" in head[:1024]:
        return PDF
    if not text_allowed or b"\0" in head:
        return None
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as error:
        # A character cut by the end of the head is not a fault.
        if error.start < len(head) - 3 or len(head) < SNIFF_BYTES:
            return None
    return TEXT


def _describe(error: OSError) -> str:
    return error.strerror or str(error)
