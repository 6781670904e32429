"""Where the command hashes files and walks trees: its own engine, the
private module _veltamore_engine, which hashes on a pool of worker threads
while this thread watches, and walks trees with the veltamore module's
walk (links followed unless told otherwise, a directory already on the road
from the top never entered again, only regular files read), on paths as
bytes.

While the workers run, this thread wakes at least every 100 ms to run the
signal handlers (Ctrl-C's KeyboardInterrupt stops the workers and is raised
here) and to hand over progress, results and reports. A file that cannot be
read is an OSError with errno and strerror, like Python's own.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence

import _veltamore_engine as native

# The path that reads this process's standard input, for the name '-'.
STANDARD_INPUT = b"/dev/stdin"

# progress(files done, bytes done, files in all when known)
Progress = Callable[[int, int, "int | None"], object]
# report(path, why, the system's error or None), for every entry not read:
# why is "unreadable", "unlistable", "gone", "special", "cycle", "link" or
# "excluded".
Report = Callable[[bytes, str, "OSError | None"], object]

Found = native.Found


def usable_cpus() -> int:
    """How many processors this process may run on."""
    return os.process_cpu_count() or 1


def hash_files(
    paths: Sequence[bytes],
    *,
    jobs: int,
    deliver: Callable[[int, list], object],
    progress: Progress | None = None,
    expected: Sequence[str] | None = None,
) -> None:
    """Hands deliver(start, results) the results of the files in the order
    of `paths`, a portion at a time: each file's digest or, given the
    expected digests (lowercase), whether it matched; or the OSError that
    reading it gave. Standard input is read once, in its turn: a list that
    names it more than once is read by one worker."""
    if list(paths).count(STANDARD_INPUT) > 1:
        jobs = 1
    native.hash_files(
        list(paths), jobs, deliver, progress, None if expected is None else list(expected)
    )


def tree_manifest(
    top: bytes,
    *,
    jobs: int,
    follow_links: bool = True,
    exclude: Sequence[bytes] = (),
    left_out: Sequence[os.stat_result] = (),
    report: Report | None = None,
    progress: Progress | None = None,
) -> Found:
    """The regular files under `top` with their digests, in the order of
    their path bytes: a Found, which writes them out as digest lines
    (write_lines) or hands them over as (path, digest) pairs (take). Each
    path begins with `top` as given. Entries that match a pattern of
    `exclude` (see README) are not looked at; files that are one of
    `left_out` are not listed. A top that is missing, is no directory or
    cannot be listed raises its OSError."""
    return native.manifest(
        top, jobs, follow_links, list(exclude), _identities(left_out), report, progress
    )


def files_under(
    top: bytes,
    *,
    jobs: int,
    follow_links: bool = True,
    exclude: Sequence[bytes] = (),
    left_out: Sequence[os.stat_result] = (),
    report: Report | None = None,
) -> list[bytes]:
    """The regular files under `top` that could be opened, found and named
    as tree_manifest finds and names them, in the order of their path
    bytes; every other entry goes to `report`."""
    return native.list_files(
        top, jobs, follow_links, list(exclude), _identities(left_out), report, None
    )


def digest_line(name: bytes, digest: str, *, tag: bool, zero: bool) -> bytes:
    """One line of a list as sha256sum writes it, with its terminator."""
    return native.digest_line(name, digest, tag, zero)


def _identities(statuses: Sequence[os.stat_result]) -> list[tuple[int, int]]:
    return [(status.st_dev, status.st_ino) for status in statuses]
