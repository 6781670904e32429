"""The subcommands: hash, manifest and check."""

from __future__ import annotations

import argparse
import concurrent.futures.process
import errno
import json
import os
import stat
import sys
from contextlib import nullcontext
from dataclasses import dataclass, field

import veltamore

from veltamore_cli import engine
from veltamore_cli.lines import Listed, ListFormat, ListReader, MalformedLine, shown_name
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


@dataclass(frozen=True)
class Base:
    """The directory that names are relative to (-C DIR), or none."""

    directory: bytes | None

    def resolve(self, name: bytes) -> bytes:
        """The path of `name` as seen from inside the directory."""
        if self.directory is None:
            return name
        if os.path.normpath(name) == b".":
            return self.directory
        return os.path.join(self.directory, name)

    def name(self, path: bytes) -> bytes:
        """A path found under a resolved one, named from inside the directory."""
        if self.directory is None:
            return path
        prefix = os.path.join(self.directory, b"")
        return path[len(prefix) :] if path.startswith(prefix) else path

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
    status = EXIT_OK
    for name, digest in zip(names, engine.hash_files([_readable_path(name) for name in names])):
        if isinstance(digest, str):
            output.write(style.line(name, digest))
        else:
            output.error(_failure_text(name, digest))
            status = EXIT_FAILED
    return status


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
    output = Output(progress=not arguments.quiet)
    with OutputFile(target) if target is not None else nullcontext() as written:
        try:
            manifest = engine.tree_manifest(top, arguments.jobs, output)
        except (OSError, ValueError) as error:
            raise Trouble(shown_name(top), reason(error)) from None
        except concurrent.futures.process.BrokenProcessPool:
            why = "a worker process ended before its part was done"
            raise Trouble(shown_name(top), why) from None
        if written is not None:
            # The output is inside the tree: its digest is about to change.
            for path in [path for path in manifest if written.is_this(path)]:
                del manifest[path]
        names = {base.name(path): digest for path, digest in manifest.items()}
        text = _manifest_text(names, arguments)
        if written is None:
            output.stdout.write(text)
        else:
            written.commit(text)
    return EXIT_OK


def _manifest_text(manifest: dict[bytes, str], arguments: argparse.Namespace) -> bytes:
    names = sorted(manifest)
    if arguments.json:
        ordered = {os.fsdecode(name): manifest[name] for name in names}
        return encoded(json.dumps(ordered, ensure_ascii=False, indent=2) + "\n")
    style = ListFormat(tag=arguments.tag, zero=arguments.zero)
    return b"".join(style.line(name, manifest[name]) for name in names)


# --- check --------------------------------------------------------------------


def _read_list(source: bytes) -> tuple[bytes, os.stat_result | None]:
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


@dataclass
class _Tally:
    listed: int = 0
    malformed: int = 0
    matched: int = 0
    mismatched: int = 0
    unreadable: int = 0
    moved: int = 0
    new: int = 0


@dataclass
class _Moves:
    """Listed files that are gone, each paired with an unlisted file that
    holds exactly what it held: one move."""

    old_to_new: dict[bytes, bytes] = field(default_factory=dict)
    new_to_old: dict[bytes, bytes] = field(default_factory=dict)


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
        data, list_status = _read_list(self.source)
        lines = self._read(data)
        entries = [listed for _, listed in lines if listed is not None]
        self.tally.listed = len(entries)
        # Listed before anything is checked, so that a directory that
        # cannot be walked stops the check before anything is reported.
        unlisted = self._unlisted(entries, list_status)
        moves = self._moves(entries, unlisted)

        to_hash = [listed for listed in entries if listed.name not in moves.old_to_new]
        paths = [_readable_path(listed.name, self.base) for listed in to_hash]
        digests = engine.hash_files(paths)
        done = 0
        for number, listed in lines:
            if listed is None:
                self.tally.malformed += 1
                if self.warns_each_line:
                    where = b"%s: %d" % (self.shown_source, number)
                    self.output.error(where + b": improperly formatted SHA256 checksum line")
            elif listed.name not in moves.old_to_new:
                self._verdict(listed, next(digests))
                done += 1
                self.output.show_progress(done, len(paths), "checked", final=done == len(paths))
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

    def _read(self, data: bytes) -> list[tuple[int, Listed | None]]:
        """The digest lines of the list with their numbers, and None for each
        line that is not one; blank lines and comments are left out."""
        reader = ListReader(zero=self.arguments.zero, from_standard_input=self.source == b"-")
        lines: list[tuple[int, Listed | None]] = []
        for number, line in reader.lines(data):
            try:
                listed = reader.read(line)
            except MalformedLine:
                lines.append((number, None))
            else:
                if listed is not None:
                    lines.append((number, listed))
        return lines

    def _unlisted(self, entries: list[Listed], list_status: os.stat_result | None) -> list[bytes]:
        """With --new DIR: the files under DIR that the list does not name,
        by name, the list itself left out."""
        if self.arguments.new is None:
            return []
        top = self.base.resolve(os.fsencode(self.arguments.new))
        try:
            found = engine.files_under(top)
        except (OSError, ValueError) as error:
            raise Trouble(shown_name(top), reason(error)) from None
        listed = {os.path.abspath(self.base.resolve(entry.name)) for entry in entries}
        return sorted(
            self.base.name(path)
            for path in found
            if os.path.abspath(path) not in listed and not _is_the_list(path, list_status)
        )

    def _moves(self, entries: list[Listed], unlisted: list[bytes]) -> _Moves:
        """Pairs each unlisted file, in name order, with the first listed file
        in list order that is gone and had the same digest."""
        moves = _Moves()
        gone: dict[str, list[bytes]] = {}
        for listed in entries if unlisted else []:
            if listed.name != b"-" and _is_missing(self.base.resolve(listed.name)):
                gone.setdefault(listed.digest, []).append(listed.name)
        if not gone:
            return moves
        digests = engine.hash_files([self.base.resolve(name) for name in unlisted])
        for name, digest in zip(unlisted, digests):
            candidates = gone.get(digest) if isinstance(digest, str) else None
            if candidates:
                old = candidates.pop(0)
                moves.old_to_new[old] = name
                moves.new_to_old[name] = old
        return moves

    def _verdict(self, listed: Listed, digest: str | OSError | ValueError) -> None:
        name = shown_name(listed.name)
        if isinstance(digest, str):
            if veltamore.compare_hashes(digest, listed.digest):
                self.tally.matched += 1
                if self.says_ok:
                    self.output.line(name + b": OK")
            else:
                self.tally.mismatched += 1
                self._failure(name + b": FAILED")
        elif not (self.arguments.ignore_missing and isinstance(digest, FileNotFoundError)):
            self.tally.unreadable += 1
            self.output.error(_failure_text(listed.name, digest))  # even with --status
            self._failure(name + b": FAILED open or read")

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
        failed = (
            tally.mismatched
            or tally.unreadable
            or tally.moved
            or tally.new
            or (arguments.strict and tally.malformed)
            or unverified
        )
        return EXIT_FAILED if failed else EXIT_OK


def _is_the_list(path: bytes, list_status: os.stat_result | None) -> bool:
    status = _stat(path)
    return list_status is not None and status is not None and os.path.samestat(status, list_status)
