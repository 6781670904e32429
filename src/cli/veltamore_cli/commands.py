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
            for path in [path for path in manifest if _is_output(path, written)]:
                del manifest[path]
        names = {base.name(path): digest for path, digest in manifest.items()}
        text = _manifest_text(names, arguments)
        if written is None:
            output.stdout.write(text)
        else:
            written.commit(text)
    return EXIT_OK


def _is_output(path: bytes, written: OutputFile) -> bool:
    status = _stat(path)
    return status is not None and written.written_here(status)


def _manifest_text(manifest: dict[bytes, str], arguments: argparse.Namespace) -> bytes:
    names = sorted(manifest)
    if arguments.json:
        ordered = {os.fsdecode(name): manifest[name] for name in names}
        return encoded(json.dumps(ordered, ensure_ascii=False, indent=2) + "\n")
    style = ListFormat(tag=arguments.tag, zero=arguments.zero)
    return b"".join(style.line(name, manifest[name]) for name in names)


# --- check --------------------------------------------------------------------


@dataclass
class _Tally:
    malformed: int = 0
    listed: int = 0
    matched: int = 0
    mismatched: int = 0
    unreadable: int = 0
    new: int = 0
    moved: int = 0


@dataclass
class _Moves:
    """Listed files that are gone and unlisted files that hold their exact
    contents: each such pair is one move."""

    old_to_new: dict[bytes, bytes] = field(default_factory=dict)
    new_to_old: dict[bytes, bytes] = field(default_factory=dict)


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


def run_check(arguments: argparse.Namespace) -> int:
    source = os.fsencode(arguments.manifest)
    shown_source = b"standard input" if source == b"-" else shown_name(source)
    report: str = arguments.report
    base = Base.given(_argument(arguments.base))
    data, list_status = _read_list(source)
    reader = ListReader(zero=arguments.zero, from_standard_input=source == b"-")
    lines: list[tuple[int, Listed | None]] = []
    for number, line in reader.lines(data):
        try:
            listed = reader.read(line)
        except MalformedLine:
            lines.append((number, None))
        else:
            if listed is not None:
                lines.append((number, listed))
    entries = [listed for _, listed in lines if listed is not None]

    unlisted: list[bytes] = []
    if arguments.new is not None:
        # Listed first, so that a directory that cannot be walked stops the
        # check before anything is reported.
        top = base.resolve(os.fsencode(arguments.new))
        try:
            found = engine.files_under(top)
        except (OSError, ValueError) as error:
            raise Trouble(shown_name(top), reason(error)) from None
        listed_paths = {os.path.abspath(base.resolve(listed.name)) for listed in entries}
        unlisted = sorted(
            base.name(path)
            for path in found
            if os.path.abspath(path) not in listed_paths and not _is_the_list(path, list_status)
        )
    output = Output(progress=report not in ("quiet", "status"))
    tally = _Tally(listed=len(entries))
    moves = _find_moves(entries, unlisted, base)

    to_hash = [listed for listed in entries if listed.name not in moves.old_to_new]
    digests = engine.hash_files([_readable_path(listed.name, base) for listed in to_hash])
    done = 0
    for number, listed in lines:
        if listed is None:
            tally.malformed += 1
            if report == "warn":
                where = b"%s: %d" % (shown_source, number)
                output.error(where + b": improperly formatted SHA256 checksum line")
        elif listed.name not in moves.old_to_new:
            _verdict(listed, next(digests), arguments, output, tally)
            done += 1
            output.show_progress(done, len(to_hash), "checked", final=done == len(to_hash))
    output.end_progress()

    for name in unlisted:
        if name in moves.new_to_old:
            tally.moved += 1
            text = b"%s: MOVED from %s" % (shown_name(name), shown_name(moves.new_to_old[name]))
        else:
            tally.new += 1
            text = shown_name(name) + b": NEW"
        if report != "status":
            output.line(text)
    output.stdout.flush()
    return _summary(tally, arguments, shown_source, output)


def _is_the_list(path: bytes, list_status: os.stat_result | None) -> bool:
    status = _stat(path)
    return list_status is not None and status is not None and os.path.samestat(status, list_status)


def _find_moves(entries: list[Listed], unlisted: list[bytes], base: Base) -> _Moves:
    """Pairs each unlisted file, in name order, with the first listed file in
    list order that is gone and had the same digest."""
    moves = _Moves()
    gone: dict[str, list[bytes]] = {}
    for listed in entries if unlisted else []:
        if listed.name != b"-" and _is_missing(base.resolve(listed.name)):
            gone.setdefault(listed.digest, []).append(listed.name)
    if not gone:
        return moves
    for name, digest in zip(unlisted, engine.hash_files([base.resolve(name) for name in unlisted])):
        candidates = gone.get(digest) if isinstance(digest, str) else None
        if candidates:
            old = candidates.pop(0)
            moves.old_to_new[old] = name
            moves.new_to_old[name] = old
    return moves


def _verdict(
    listed: Listed,
    digest: str | OSError | ValueError,
    arguments: argparse.Namespace,
    output: Output,
    tally: _Tally,
) -> None:
    report: str = arguments.report
    name = shown_name(listed.name)
    if isinstance(digest, str):
        if veltamore.compare_hashes(digest, listed.digest):
            tally.matched += 1
            if report not in ("quiet", "status"):
                output.line(name + b": OK")
        else:
            tally.mismatched += 1
            if report != "status":
                output.line(name + b": FAILED")
    elif arguments.ignore_missing and isinstance(digest, FileNotFoundError):
        pass
    else:
        tally.unreadable += 1
        output.error(_failure_text(listed.name, digest))
        if report != "status":
            output.line(name + b": FAILED open or read")


def _summary(tally: _Tally, arguments: argparse.Namespace, source: bytes, output: Output) -> int:
    if tally.listed == 0 and not (arguments.allow_empty or arguments.new is not None):
        output.error(source + b": no properly formatted checksum lines found")
        return EXIT_FAILED
    unverified = arguments.ignore_missing and tally.listed > 0 and tally.matched == 0
    if arguments.report != "status":
        warnings = [
            (tally.malformed, "line is", "lines are", "improperly formatted"),
            (tally.unreadable, "listed file", "listed files", "could not be read"),
            (tally.mismatched, "computed checksum", "computed checksums", "did NOT match"),
        ]
        ours = [
            (tally.moved, "listed file was", "listed files were", "moved"),
            (tally.new, "file is", "files are", "not listed in the manifest"),
        ]
        for count, one, many, what in warnings:
            if count:
                output.error(f"WARNING: {plural(count, one, many)} {what}".encode())
        if unverified:
            output.error(source + b": no file was verified")
        for count, one, many, what in ours:
            if count:
                output.error(f"WARNING: {plural(count, one, many)} {what}".encode())
    failed = (
        tally.mismatched
        or tally.unreadable
        or tally.moved
        or tally.new
        or (arguments.strict and tally.malformed)
        or unverified
    )
    return EXIT_FAILED if failed else EXIT_OK
