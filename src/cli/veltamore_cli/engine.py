"""Where the command hashes files and walks trees: the digests of a
sequence of files (hash_files), the manifest of a tree (tree_manifest) and
the list of a tree's files (files_under). The rest of the command works only
on what these three give back, so that they can be replaced without
touching the line format or the checks. Paths are bytes, as the system gives
them; a failure is an OSError, or a UnicodeError for a name that the module
cannot take.

Today they stand on the veltamore module, which takes names as text, so a
name that is not UTF-8 cannot be hashed and the manifest leaves it out.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import stat
from collections.abc import Iterable, Iterator, Sequence

import veltamore

from veltamore_cli.lines import shown_name
from veltamore_cli.output import Output, Trouble, reason

# The path that reads this process's standard input, for the name '-'.
STANDARD_INPUT = b"/dev/stdin"


def hash_file(path: bytes) -> str:
    """The lowercase hexadecimal SHA-256 digest of the file at `path`."""
    return veltamore.calculate_hash(os.fsdecode(path))


def hash_files(paths: Sequence[bytes]) -> Iterator[str | OSError | ValueError]:
    """The digest of each file in turn, or why it could not be read; the
    files may be read ahead of what has been taken, but the results come in
    the order of `paths`."""
    for path in paths:
        try:
            yield hash_file(path)
        except (OSError, ValueError) as error:
            yield error


def _identity(status: os.stat_result) -> tuple[int, int]:
    return status.st_dev, status.st_ino


def _stat(path: bytes) -> os.stat_result | None:
    try:
        return os.stat(path)
    except (OSError, ValueError):
        return None


def _has_text(name: bytes) -> bool:
    try:
        name.decode("utf-8")
    except UnicodeError:
        return False
    return True


def _module_manifest(directory: bytes) -> dict[bytes, str]:
    manifest = veltamore.calculate_directory_manifest(os.fsdecode(directory))
    return {os.fsencode(key): digest for key, digest in manifest.items()}


def _manifest_part(path: bytes, top: tuple[int, int]) -> list[tuple[bytes, str]] | OSError:
    """The manifest of one top-level subdirectory, keyed as the walk of the
    whole tree keys it. That walk does not enter the top directory again
    where a link leads back to it, but this one does not know about the top,
    so what it found below such a link is left out here. A failure comes
    back as a value, for the parent to raise as the single walk would."""
    try:
        part = _module_manifest(path)
    except OSError as error:
        if isinstance(error, FileNotFoundError) and not os.path.isdir(path):
            return []  # gone since the top was listed, as a single walk would skip it
        return error
    is_top: dict[bytes, bool] = {}

    def below_top(key: bytes) -> bool:
        directory = path
        for name in key[len(path) :].split(os.sep.encode())[1:-1]:
            directory = os.path.join(directory, name)
            if directory not in is_top:
                status = _stat(directory)
                is_top[directory] = status is not None and _identity(status) == top
            if is_top[directory]:
                return True
        return False

    return [(key, digest) for key, digest in part.items() if not below_top(key)]


def tree_manifest(directory: bytes, jobs: int, output: Output) -> dict[bytes, str]:
    """The path of every readable regular file under `directory` (links
    followed, each directory entered once per road from the top) mapped to
    its digest, over `jobs` processes: one per top-level subdirectory at a
    time, while this one hashes the top-level files. Every path and error
    that the single walk would meet is met."""
    top = _stat(directory) if jobs > 1 and _has_text(directory) else None
    if top is None or not stat.S_ISDIR(top.st_mode):
        # Missing, not a directory, or one process: the module's own answer,
        # with its own error.
        return _module_manifest(directory)
    try:
        with os.scandir(directory) as listing:
            names = [entry.name for entry in listing]
    except OSError:
        return _module_manifest(directory)

    parts: list[bytes] = []
    files: list[bytes] = []
    for name in names:
        if not _has_text(name):
            continue  # nothing under this name has path text: the walk leaves it out
        path = os.path.join(directory, name)
        status = _stat(path)
        if status is None:
            continue
        if stat.S_ISDIR(status.st_mode):
            if _identity(status) != _identity(top):
                parts.append(path)
        elif stat.S_ISREG(status.st_mode):
            files.append(path)

    manifest: dict[bytes, str] = {}
    if not parts:
        _hash_top_files(files, manifest)
        return manifest
    with concurrent.futures.ProcessPoolExecutor(
        max_workers=min(jobs, len(parts)), mp_context=_process_context()
    ) as pool:
        pending = [pool.submit(_manifest_part, path, _identity(top)) for path in parts]
        _hash_top_files(files, manifest)
        output.show_progress(0, len(parts), "parts", final=True)
        try:
            for done, future in enumerate(concurrent.futures.as_completed(pending), start=1):
                part = future.result()
                if isinstance(part, OSError):
                    raise part
                manifest.update(part)
                output.show_progress(done, len(parts), "parts", final=done == len(parts))
        except BaseException:
            for future in pending:
                future.cancel()
            raise
        finally:
            output.end_progress()
    return manifest


def _process_context() -> multiprocessing.context.BaseContext:
    # Forked workers start at once, with the module already loaded; the pool
    # forks them all before it starts its own thread.
    if "fork" in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("fork")
    return multiprocessing.get_context()


def _hash_top_files(files: Iterable[bytes], manifest: dict[bytes, str]) -> None:
    for path in files:
        try:
            manifest[path] = hash_file(path)
        except (OSError, ValueError):
            pass  # left out, as the walk leaves out every file it cannot read


def _existing_directory(directory: bytes) -> os.stat_result | None:
    """Its metadata if it is a directory, None if it is something else; for
    a missing one, the module's own error."""
    status = _stat(directory)
    if status is None:
        _module_manifest(directory)  # raises
        status = _stat(directory)
    if status is None or not stat.S_ISDIR(status.st_mode):
        return None
    return status


def files_under(directory: bytes) -> list[bytes]:
    """Every regular file under `directory`, named the way a manifest of it
    names them. Links are followed and a directory already on the road from
    the top is not entered again, like the manifest walk; unlike it, files
    that cannot be read and names that are not UTF-8 are included."""
    top = _existing_directory(directory)
    if top is None:
        return []
    found = []
    pending: list[tuple[bytes, tuple[tuple[int, int], ...]]] = [(directory, (_identity(top),))]
    while pending:
        path, road = pending.pop()
        try:
            with os.scandir(path) as listing:
                names = [entry.name for entry in listing]
        except OSError as error:
            raise Trouble(shown_name(path), reason(error)) from None
        for name in names:
            child = os.path.join(path, name)
            status = _stat(child)
            if status is None:
                continue
            if stat.S_ISDIR(status.st_mode):
                if _identity(status) not in road:
                    pending.append((child, road + (_identity(status),)))
            elif stat.S_ISREG(status.st_mode):
                found.append(child)
    return found
