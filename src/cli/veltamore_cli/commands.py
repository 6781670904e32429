"""The subcommands: hash, manifest and check."""

from __future__ import annotations

import argparse
import errno
import os
import stat
import sys
from collections.abc import Callable
from contextlib import nullcontext

from veltamore_cli import engine
from veltamore_cli.lines import ListFormat, read_list, shown_name
from veltamore_cli.output import (
    EXIT_FAILED,
    EXIT_OK,
    Output,
    OutputFile,
    Trouble,
    UsageError,
    encoded,
    plural,
    reason,
)


def _stat(path: bytes) -> os.stat_result | None:
    try:
        return os.stat(path)
    except (OSError, ValueError):
        return None


def _argument(text: str | None) -> bytes | None:
    # Arguments reach Python as text; these are the bytes the user typed.
    return None if text is None else os.fsencode(text)


def _readable_path(name: bytes, base: Base | None = None) -> bytes:
    """Where the file that a list or the command line names is read: '-' is
    standard input, as in sha256sum."""
    if name == b"-":
        return engine.STANDARD_INPUT
    return name if base is None else base.resolve(name)


def _failure_text(name: bytes, error: BaseException) -> bytes:
    return b"%s: %s" % (shown_name(name), encoded(reason(error)))


def _require_directory(path: bytes) -> None:
    """Stops the command when `path` exists and is not a directory; a missing
    one is left to the walk, which says so in its own words."""
    status = _stat(path)
    if status is not None and not stat.S_ISDIR(status.st_mode):
        raise Trouble(shown_name(path), os.strerror(errno.ENOTDIR))


class Base:
    """The directory that names are relative to (-C DIR), or none."""

    def __init__(self, directory: bytes | None) -> None:
        self.directory = directory
        self._inside = b"" if directory is None else os.path.join(directory, b"")

    def resolve(self, name: bytes) -> bytes:
        """The path of `name` as seen from inside the directory: os.path.join,
        but the directory itself for a name that is "." once normalised.
        A check resolves every listed name, so normpath is asked only about
        the names that can be such: those made of '.' and '/' alone, and
        those that go up with '..'."""
        if self.directory is None or name.startswith(b"/"):
            return name
        if (b".." in name or not name.strip(b"./")) and os.path.normpath(name) == b".":
            return self.directory
        return self._inside + name

    def name(self, path: bytes) -> bytes:
        """A path found under a resolved one, named from inside the directory."""
        return path[self.name_offset(path) :]

    def name_offset(self, path: bytes) -> int:
        """Where the name of `path`, or of any path below it, begins."""
        if self.directory is None:
            return 0
        prefix = os.path.join(self.directory, b"")
        return len(prefix) if os.path.join(path, b"").startswith(prefix) else 0

    @staticmethod
    def given(directory: bytes | None) -> Base:
        """The directory of -C, which must exist: every name depends on it."""
        if directory is not None:
            try:
                os.stat(directory)
            except (OSError, ValueError) as error:
                raise Trouble(shown_name(directory), reason(error)) from None
            _require_directory(directory)
        return Base(directory)


# --- hash ---------------------------------------------------------------------


def run_hash(arguments: argparse.Namespace) -> int:
    output = Output(progress=False)
    style = ListFormat(tag=arguments.tag, zero=arguments.zero)
    names = [os.fsencode(name) for name in arguments.files] or [b"-"]
    failed = False

    def deliver(start: int, results: list[str | OSError]) -> None:
        nonlocal failed
        for name, digest in zip(names[start:], results):
            if isinstance(digest, str):
                output.write(style.line(name, digest))
            else:
                output.error(_failure_text(name, digest))
                failed = True

    engine.hash_files(
        [_readable_path(name) for name in names], jobs=_jobs(arguments), deliver=deliver
    )
    return EXIT_FAILED if failed else EXIT_OK


def _jobs(arguments: argparse.Namespace) -> int:
    return arguments.jobs if arguments.jobs is not None else engine.usable_cpus()


# --- what a walk did not read -------------------------------------------------


class NotRead:
    """What the command says of the entries that a walk did not read: a
    warning for each one that leaves the result incomplete (a file that
    could not be read, a directory that could not be listed, an entry that
    could not even be looked at), and, with --verbose, a line for each one
    left out by its nature or on request (special files, links not
    followed, links back to a directory being walked, broken links,
    exclusions)."""

    # Errors of an entry that is simply not there: nothing of it is missing.
    _ABSENT = (errno.ENOENT, errno.ENOTDIR, errno.ELOOP)

    def __init__(self, output: Output, *, verbose: bool, keep: bool = False) -> None:
        self.output = output
        self.verbose = verbose
        self.incomplete = 0
        # With keep, warnings are kept for later instead of said: (path, text).
        self.keep = keep
        self.kept: list[tuple[bytes, bytes]] = []

    def __call__(self, path: bytes, why: str, error: OSError | None) -> None:
        said = encoded(reason(error)) if error is not None else b""
        if why == "unreadable" or (why == "gone" and not self._absent(error)):
            self._warn(path, said)
        elif why == "unlistable":
            self._warn(path, b"cannot list: " + said)
        elif self.verbose:
            self.output.error(b"%s: %s" % (shown_name(path), self._left_out(path, why)))

    @classmethod
    def _absent(cls, error: OSError | None) -> bool:
        return error is None or error.errno in cls._ABSENT

    def _warn(self, path: bytes, text: bytes) -> None:
        self.incomplete += 1
        if self.keep:
            self.kept.append((path, text))
        else:
            self.output.error(b"%s: %s" % (shown_name(path), text))

    @staticmethod
    def _left_out(path: bytes, why: str) -> bytes:
        if why == "gone":
            return b"broken link, not followed" if os.path.islink(path) else b"gone meanwhile"
        return {
            "special": b"special file, not read",
            "link": b"link, not followed",
            "cycle": b"link back to a directory being walked, not followed",
            "excluded": b"excluded",
        }.get(why, why.encode())


def _walk_options(arguments: argparse.Namespace) -> dict:
    return {
        "jobs": _jobs(arguments),
        "follow_links": not arguments.no_follow,
        "exclude": [os.fsencode(pattern) for pattern in arguments.exclude],
    }


# --- manifest -----------------------------------------------------------------


def run_manifest(arguments: argparse.Namespace) -> int:
    directory = _argument(arguments.directory)
    base = Base.given(_argument(arguments.base))
    if directory is None and base.directory is None:
        raise UsageError("manifest", "the following arguments are required: DIR")
    if arguments.json and arguments.zero:
        raise UsageError("manifest", "--json and --zero cannot be combined")
    top = base.resolve(directory if directory is not None else b".")
    if arguments.relative:
        base = Base(top)
    _require_directory(top)
    target = _argument(arguments.output)
    with (
        Output(progress=not arguments.quiet) as output,
        OutputFile(target) if target is not None else nullcontext() as written,
    ):
        not_read = NotRead(output, verbose=arguments.verbose)
        try:
            found = engine.tree_manifest(
                top,
                **_walk_options(arguments),
                left_out=written.left_out() if written is not None else [],
                report=not_read,
                progress=output.progress,
            )
        except OSError as error:
            raise Trouble(shown_name(top), reason(error)) from None
        output.end_progress()
        write = written.write if written is not None else output.write
        offset = base.name_offset(top)
        if arguments.json:
            _write_json(found, offset, write)
        else:
            found.write_lines(write, arguments.tag, arguments.zero, offset)
        if written is not None:
            written.commit()
        if not_read.incomplete:
            counted = plural(not_read.incomplete, "entry", "entries")
            output.error(f"WARNING: {counted} could not be read: the manifest is incomplete".encode())
            return EXIT_FAILED
    return EXIT_OK


def _write_json(found: engine.Found, offset: int, write: Callable[[bytes], object]) -> None:
    """The object of path to digest that json.dumps(indent=2) writes, a
    piece at a time."""
    import json  # only here: the command starts faster without it

    if len(found) == 0:
        write(b"{}\n")
        return
    opening = b"{\n"
    while pairs := found.take(4096, offset):
        items = (
            f"  {json.dumps(os.fsdecode(name), ensure_ascii=False)}: \"{digest}\""
            for name, digest in pairs
        )
        write(opening + encoded(",\n".join(items)))
        opening = b",\n"
    write(b"\n}\n")


# --- check --------------------------------------------------------------------


def _list_data(source: bytes) -> tuple[bytes, os.stat_result | None]:
    try:
        if source == b"-":
            return sys.stdin.buffer.read(), None
        with open(source, "rb") as file:
            return file.read(), os.fstat(file.fileno())
    except OSError as error:
        raise Trouble(shown_name(source), reason(error)) from None


def _is_missing(path: bytes) -> bool:
    try:
        os.stat(path)
    except FileNotFoundError:
        return True
    except (OSError, ValueError):
        return False
    return False


class _Tally:
    def __init__(self) -> None:
        self.listed = 0
        self.malformed = 0
        self.matched = 0
        self.mismatched = 0
        self.unreadable = 0
        self.unreadable_new = 0  # under the DIR of --new, and not listed
        self.moved = 0
        self.new = 0


class _Moves:
    """Listed files that are gone, each paired with an unlisted file that
    holds exactly what it held: one move."""

    def __init__(self) -> None:
        self.old_to_new: dict[bytes, bytes] = {}
        self.new_to_old: dict[bytes, bytes] = {}


def run_check(arguments: argparse.Namespace) -> int:
    return _Check(arguments).run()


class _Check:
    def __init__(self, arguments: argparse.Namespace) -> None:
        self.arguments = arguments
        self.source = os.fsencode(arguments.manifest)
        self.shown_source = b"standard input" if self.source == b"-" else shown_name(self.source)
        self.base = Base.given(_argument(arguments.base))
        report: str = arguments.report
        self.says_ok = report not in ("quiet", "status")
        self.says_failures = report != "status"
        self.warns_each_line = report == "warn"
        self.output = Output(progress=self.says_ok)
        self.tally = _Tally()

    def run(self) -> int:
        listing, list_status = self._read()
        self.tally.listed = len(listing)
        with self.output:
            # Listed before anything is checked, so that a directory that
            # cannot be walked stops the check before anything is reported.
            names = listing.names() if self.arguments.new is not None else []
            unlisted = self._unlisted(names, list_status)
            moves = self._moves(names, listing, unlisted)
            self.tally.matched = engine.check_list(
                listing,
                paths=self._paths(listing),
                skip=moves.old_to_new,
                jobs=_jobs(self.arguments),
                on_ok=self.output.write if self.says_ok else None,
                on_line=self._line,
                progress=self.output.progress,
            )
            self.output.end_progress()

            for name in unlisted:
                if name in moves.new_to_old:
                    self.tally.moved += 1
                    old = shown_name(moves.new_to_old[name])
                    self._failure(b"%s: MOVED from %s" % (shown_name(name), old))
                else:
                    self.tally.new += 1
                    self._failure(shown_name(name) + b": NEW")
            self.output.stdout.flush()
            return self._summary()

    def _read(self) -> tuple[engine.Listing, os.stat_result | None]:
        """The list, and the status of its file (None for standard input)."""
        data, status = _list_data(self.source)
        zero, from_standard_input = self.arguments.zero, self.source == b"-"
        return read_list(data, zero=zero, from_standard_input=from_standard_input), status

    def _paths(self, listing: engine.Listing) -> list[bytes] | None:
        """Where the listed files are read, unless that is their names."""
        if self.base.directory is None and listing.count(b"-") == 0:
            return None
        return [_readable_path(name, self.base) for name in listing.names()]

    def _line(self, number: int, name: bytes | None, result: bool | OSError | None) -> None:
        """A line that is not an OK: malformed (no name), or the digest line
        of a file that did not match (False) or could not be read."""
        if name is None:
            self._malformed(number)
        elif not isinstance(result, OSError):
            self.tally.mismatched += 1
            self._failure(shown_name(name) + b": FAILED")
        elif not (self.arguments.ignore_missing and isinstance(result, FileNotFoundError)):
            self.tally.unreadable += 1
            self.output.error(_failure_text(name, result))  # even with --status
            self._failure(shown_name(name) + b": FAILED open or read")

    def _malformed(self, number: int) -> None:
        self.tally.malformed += 1
        if self.warns_each_line:
            where = b"%s: %d" % (self.shown_source, number)
            self.output.error(where + b": improperly formatted SHA256 checksum line")

    def _unlisted(self, names: list[bytes], list_status: os.stat_result | None) -> list[bytes]:
        """With --new DIR: the files under DIR that the list does not name,
        by name, the list itself left out. An entry under DIR that could not
        be read or listed, and is not listed, is warned about."""
        if self.arguments.new is None:
            return []
        top = self.base.resolve(os.fsencode(self.arguments.new))
        not_read = NotRead(self.output, verbose=self.arguments.verbose, keep=True)
        try:
            found = engine.files_under(
                top,
                **_walk_options(self.arguments),
                left_out=[] if list_status is None else [list_status],
                report=not_read,
            )
        except OSError as error:
            raise Trouble(shown_name(top), reason(error)) from None
        listed = {os.path.abspath(self.base.resolve(name)) for name in names}
        for path, text in not_read.kept:
            if os.path.abspath(path) not in listed:
                self.tally.unreadable_new += 1
                self.output.error(b"%s: %s" % (shown_name(self.base.name(path)), text))
        return [self.base.name(path) for path in found if os.path.abspath(path) not in listed]

    def _moves(self, names: list[bytes], listing: engine.Listing, unlisted: list[bytes]) -> _Moves:
        """Pairs each unlisted file, in name order, with the first listed file
        in list order that is gone and had the same digest."""
        moves = _Moves()
        gone: dict[str, list[bytes]] = {}
        for name, digest in zip(names, listing.digests()) if unlisted else ():
            if name != b"-" and _is_missing(self.base.resolve(name)):
                gone.setdefault(digest, []).append(name)
        if not gone:
            return moves
        digests: list[str | OSError] = []
        engine.hash_files(
            [self.base.resolve(name) for name in unlisted],
            jobs=_jobs(self.arguments),
            deliver=lambda start, results: digests.extend(results),
        )
        for name, digest in zip(unlisted, digests):
            candidates = gone.get(digest) if isinstance(digest, str) else None
            if candidates:
                old = candidates.pop(0)
                moves.old_to_new[old] = name
                moves.new_to_old[name] = old
        return moves

    def _failure(self, line: bytes) -> None:
        if self.says_failures:
            self.output.line(line)

    def _warn(self, count: int, one: str, many: str, what: str) -> None:
        if count and self.says_failures:
            self.output.error(f"WARNING: {plural(count, one, many)} {what}".encode())

    def _summary(self) -> int:
        tally, arguments = self.tally, self.arguments
        if tally.listed == 0 and not (arguments.allow_empty or arguments.new is not None):
            self.output.error(self.shown_source + b": no properly formatted checksum lines found")
            return EXIT_FAILED
        self._warn(tally.malformed, "line is", "lines are", "improperly formatted")
        self._warn(tally.unreadable, "listed file", "listed files", "could not be read")
        self._warn(tally.mismatched, "computed checksum", "computed checksums", "did NOT match")
        unverified = arguments.ignore_missing and tally.listed > 0 and tally.matched == 0
        if unverified and self.says_failures:
            self.output.error(self.shown_source + b": no file was verified")
        self._warn(tally.moved, "listed file was", "listed files were", "moved")
        self._warn(tally.new, "file is", "files are", "not listed in the manifest")
        self._warn(tally.unreadable_new, "unlisted entry", "unlisted entries", "could not be read")
        failed = (
            tally.mismatched
            or tally.unreadable
            or tally.unreadable_new
            or tally.moved
            or tally.new
            or (arguments.strict and tally.malformed)
            or unverified
        )
        return EXIT_FAILED if failed else EXIT_OK
