"""Where the command hashes files, walks trees and reads and checks lists:
its own engine, the private module _veltamore_engine, which hashes on a
pool of worker threads while this thread watches, and walks trees with the
veltamore module's walk (links followed unless told otherwise, a directory
already on the road from the top never entered again, only regular files
read), on paths as bytes. A list stays on the engine's side (a Listing)
while it is checked, and only the lines that are not an OK come back one
by one.

While the workers run, this thread wakes at least every 100 ms to run the
signal handlers (Ctrl-C's KeyboardInterrupt stops the workers and is raised
here) and to hand over progress, results and reports. A file that cannot be
read is an OSError with errno and strerror, like Python's own.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Collection, Sequence

import _veltamore_engine as native

# The path that reads this process's standard input, for the name '-'.
STANDARD_INPUT = b"/dev/stdin"

# progress(files done, bytes done, files in all when known)
Progress = Callable[[int, int, "int | None"], object]
# report(path, why, the system's error or None), for every entry not read:
# why is "unreadable", "unlistable", "gone", "special", "cycle", "link" or
# "excluded".
Report = Callable[[bytes, str, "OSError | None"], object]

# on_line(line number, name, result) for a line of a check that is not an
# OK: result False for a file that did not match, the OSError of one that
# could not be read, and name and result None for a malformed line.
LineReport = Callable[[int, "bytes | None", "bool | OSError | None"], object]

Found = native.Found
Listing = native.Listing


def usable_cpus() -> int:
    """How many processors this process may run on."""
    return os.process_cpu_count() or 1


def _pool(jobs: int, standard_inputs: int) -> int:
    # Standard input is read once, in its turn: a list that names it more
    # than once is read by one worker.
    return 1 if standard_inputs > 1 else jobs


def hash_files(
    paths: Sequence[bytes],
    *,
    jobs: int,
    deliver: Callable[[int, list], object],
    progress: Progress | None = None,
) -> None:
    """Hands deliver(start, results) the results of the files in the order
    of `paths`, a portion at a time: each file's digest, or the OSError
    that reading it gave."""
    paths = list(paths)
    native.hash_files(paths, _pool(jobs, paths.count(STANDARD_INPUT)), deliver, progress)


def read_list(data: bytes, *, zero: bool, from_standard_input: bool) -> Listing:
    """The digest lines of a list in sha256sum's format, in order, with the
    numbers of its malformed lines: a Listing, which gives its names(),
    digests() (lowercase), count(name) and len()."""
    return native.read_list(data, zero, from_standard_input)


def check_list(
    listing: Listing,
    *,
    paths: list[bytes] | None,
    skip: Collection[bytes],
    jobs: int,
    on_ok: Callable[[bytes], object] | None,
    on_line: LineReport,
    progress: Progress | None = None,
) -> int:
    """Checks the file of each digest line of `listing` but those whose name
    is in `skip`, read from `paths` (one per digest line) when given, else
    from its name, and goes through the lines in the list's order: the line
    `NAME: OK` of each file that matched goes to on_ok, in pieces (unless
    it is None), and every other line to on_line, the OK lines before it
    handed over first. Gives how many matched."""
    standard_inputs = (paths if paths is not None else listing).count(STANDARD_INPUT)
    return native.check_list(
        listing, paths, list(skip), _pool(jobs, standard_inputs), on_ok, on_line, progress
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


def shown_name(name: bytes) -> bytes:
    """A name as the report lines of a check show it."""
    return native.shown_name(name)


def _identities(statuses: Sequence[os.stat_result]) -> list[tuple[int, int]]:
    return [(status.st_dev, status.st_ino) for status in statuses]
