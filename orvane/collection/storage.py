"""Files of an index folder: written once through a fresh temporary and a rename, read with a
size bound, and one lock per folder for the process that writes it."""

from __future__ import annotations

import ctypes
import errno
import fcntl
import os
import secrets
import shutil
import stat
from collections.abc import Callable, Sequence
from typing import IO

# A manifest, a commit marker or a shard's term counts are small; a damaged or foreign folder
# must not make a reader take gigabytes.
MAX_SMALL_FILE = 256 * 1024 * 1024


def fresh_temporary(path: str) -> str:
    """A new, empty file beside `path`, created by this call (never a link, never a file that
    someone else made), for a write that a rename then publishes."""
    directory, name = os.path.split(path)
    while True:
        temporary = os.path.join(directory, f".{name}.{secrets.token_hex(6)}.tmp")
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        except FileExistsError:
            continue
        os.close(fd)
        return temporary


def publish(temporary: str, path: str) -> None:
    """Syncs `temporary` and renames it over `path` (a link at `path` is replaced, not followed)."""
    fd = os.open(temporary, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temporary, path)
    sync_directory(os.path.dirname(path) or ".")


def write_atomically(path: str, data: bytes) -> None:
    def fill(temporary: str) -> None:
        fd = os.open(temporary, os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)

    write_with(path, fill)


def write_many_atomically(files: Sequence[tuple[str, bytes]]) -> None:
    """`write_atomically` for many files of one file system with two flushes of it instead of
    two per file: all temporaries written and flushed, then all renamed and flushed."""
    temporaries = []
    try:
        for path, data in files:
            temporary = fresh_temporary(path)
            temporaries.append(temporary)
            fd = os.open(temporary, os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
            with os.fdopen(fd, "wb") as handle:
                handle.write(data)
        if temporaries:
            _sync_file_system(temporaries[0])
        for temporary, (path, _) in zip(temporaries, files):
            os.replace(temporary, path)
    except BaseException:
        for temporary in temporaries:
            remove_quietly(temporary)
        raise
    if files:
        _sync_file_system(files[0][0])


def _sync_file_system(path: str) -> None:
    """Flushes the file system holding `path` (Linux's syncfs; elsewhere everything)."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        if _libc is None or _libc.syncfs(fd) != 0:
            os.sync()
    finally:
        os.close(fd)


def _load_libc() -> ctypes.CDLL | None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.syncfs  # noqa: B018 - present on Linux
        return libc
    except (OSError, AttributeError):
        return None


_libc = _load_libc()


def write_with(path: str, write: Callable[[str], None]) -> None:
    """Lets `write` fill a fresh temporary (by its path), then publishes it as `path`."""
    temporary = fresh_temporary(path)
    try:
        write(temporary)
        publish(temporary, path)
    except BaseException:
        remove_quietly(temporary)
        raise


def sync_directory(path: str) -> None:
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def remove_quietly(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def remove_tree(path: str) -> None:
    """Removes a folder of the index (a link in its place is removed, never followed)."""
    if os.path.islink(path) or os.path.isfile(path):
        remove_quietly(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def open_regular(path: str, *, follow_links: bool = True) -> IO[bytes]:
    """Opens a regular file for reading without blocking on a FIFO or a device."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow_links else os.O_NOFOLLOW)
    fd = os.open(path, flags)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def read_bounded(path: str, limit: int, *, follow_links: bool = True) -> bytes:
    """The whole of a regular file of at most `limit` bytes."""
    with open_regular(path, follow_links=follow_links) as handle:
        size = os.fstat(handle.fileno()).st_size
        if size > limit:
            raise OSError(errno.EFBIG, f"file larger than {limit} bytes", path)
        # Sized by the file, not the limit: a file that grows meanwhile is caught below.
        data = handle.read(size + 1)
        if len(data) > size:
            data += handle.read(limit + 1 - len(data))
    if len(data) > limit:
        raise OSError(errno.EFBIG, f"file larger than {limit} bytes", path)
    return data


class FolderLock:
    """An exclusive lock on a folder's lock file, held while one run writes the folder; a second
    run finds it taken at once instead of waiting or mixing its files in."""

    def __init__(self, folder: str) -> None:
        self._path = os.path.join(folder, "lock")
        self._fd = -1

    def acquire(self) -> bool:
        fd = os.open(self._path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            return False
        self._fd = fd
        return True

    def release(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
