"""The veltamore command: hash files, write a directory manifest, check one.

Digest lines are those of coreutils sha256sum: the digest, two spaces and
the name. A name that holds a backslash, a line feed or a carriage return is
written with those three escaped and the whole line starts with a backslash,
so that `sha256sum -c` reads every name back as it was. Manifests are sorted
by the UTF-8 bytes of their paths, so an unchanged tree always gives the
same file.

Exit status: 0 when everything matched, 1 when a file failed, could not be
read or was not listed, 2 for a usage error, a manifest that cannot be read
or a directory that cannot be walked.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import concurrent.futures.process
import json
import multiprocessing
import os
import re
import stat
import sys
import time
from collections.abc import Iterable, Sequence
from typing import NoReturn

import veltamore

PROG = "veltamore"

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_TROUBLE = 2


class Trouble(Exception):
    """Ends the command with one line `veltamore: SUBJECT: REASON` and status 2."""

    def __init__(self, subject: str, reason: str) -> None:
        super().__init__(f"{subject}: {reason}")


# --- names and lines ----------------------------------------------------------

_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r"}
_ESCAPED = re.compile(r"[\\\n\r]")
_UNESCAPES = {b"\\\\": b"\\", b"\\n": b"\n", b"\\r": b"\r"}
_ESCAPE_SEQUENCE = re.compile(rb"\\.?", re.DOTALL)


def _escape(name: str) -> str:
    return _ESCAPED.sub(lambda match: _ESCAPES[match.group()], name)


def digest_line(name: str, digest: str) -> str:
    """One line of a digest list, as sha256sum writes it (without the line feed)."""
    if _ESCAPED.search(name):
        return f"\\{digest}  {_escape(name)}"
    return f"{digest}  {name}"


def shown_name(name: str) -> str:
    """A name as a report line shows it: sha256sum -c escapes it only when it
    holds a line feed, which is also what keeps every report on one line."""
    if "\n" in name:
        return "\\" + _escape(name)
    return name


def _to_bytes(text: str) -> bytes:
    # Names that are not UTF-8 reach us from the system as lone surrogates;
    # this gives back their original bytes.
    return text.encode("utf-8", "surrogateescape")


def _from_bytes(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _path_bytes_order(path: str) -> bytes:
    return _to_bytes(path)


class MalformedLine(ValueError):
    pass


_TAGGED = re.compile(rb"SHA256 ?\((.*)\) ?= ?([0-9A-Fa-f]{64})", re.DOTALL)
_HEX = re.compile(rb"[0-9A-Fa-f]{64}")


def _unescape(name: bytes) -> bytes:
    def replace(match: re.Match[bytes]) -> bytes:
        sequence = _UNESCAPES.get(match.group())
        if sequence is None:
            raise MalformedLine
        return sequence

    return _ESCAPE_SEQUENCE.sub(replace, name)


class ManifestReader:
    """Reads manifest lines the way `sha256sum -c` does. It takes the forms
    sha256sum writes, `DIGEST  NAME`, `DIGEST *NAME` and
    `SHA256 (NAME) = DIGEST`, each optionally escaped, and the form with a
    single space, `DIGEST NAME`. Whether a list uses the single space is
    settled by its first line of either kind, and the two are never mixed:
    otherwise renaming a file to begin with a space or a star would change
    what a line means."""

    def __init__(self) -> None:
        self.single_space: bool | None = None

    def read(self, line: bytes) -> tuple[str, str] | None:
        """The name and lowercase digest of one line, or None for a blank
        line or a comment; MalformedLine for anything else."""
        if line.endswith(b"\r"):
            line = line[:-1]
        line = line.lstrip(b" \t")
        if not line or line.startswith(b"#"):
            return None
        escaped = line.startswith(b"\\")
        if escaped:
            line = line[1:]
        tagged = _TAGGED.fullmatch(line)
        if tagged:
            name, digest = tagged.group(1), tagged.group(2)
        else:
            digest = line[:64]
            if not _HEX.fullmatch(digest) or line[64:65] not in (b" ", b"\t"):
                raise MalformedLine
            name = self._name(line[65:])
        if escaped:
            name = _unescape(name)
        if not name:
            raise MalformedLine
        return _from_bytes(name), digest.decode("ascii").lower()

    def _name(self, rest: bytes) -> bytes:
        # After the separator: a mode mark (' ' text, '*' binary) and the
        # name, or the name alone.
        if len(rest) <= 1 or rest[:1] not in (b" ", b"*"):
            if self.single_space is False:
                raise MalformedLine
            self.single_space = True
        elif self.single_space is None:
            self.single_space = False
        return rest if self.single_space else rest[1:]


def parse_manifest(data: bytes, source: str) -> list[tuple[str, str]]:
    reader = ManifestReader()
    entries = []
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        try:
            entry = reader.read(line)
        except MalformedLine:
            raise Trouble(source, f"line {number} is improperly formatted") from None
        if entry is not None:
            entries.append(entry)
    return entries


# --- output and progress ------------------------------------------------------


class Output:
    """Report lines on standard output and standard error, with a progress
    line on standard error that is drawn only on a terminal."""

    def __init__(self, *, progress: bool) -> None:
        self.stdout = sys.stdout.buffer
        self.stderr = sys.stderr.buffer
        self.progress = progress and sys.stderr.isatty()
        self._drawn = False
        self._last_draw = float("-inf")

    def line(self, text: str) -> None:
        self._clear()
        self.stdout.write(_to_bytes(text) + b"\n")
        if self.progress:
            self.stdout.flush()

    def error(self, text: str) -> None:
        self._clear()
        self.stdout.flush()
        self.stderr.write(_to_bytes(f"{PROG}: {text}\n"))
        self.stderr.flush()

    def show_progress(self, done: int, total: int, what: str, *, final: bool = False) -> None:
        if not self.progress:
            return
        now = time.monotonic()
        if not final and now - self._last_draw < 0.1:
            return  # a terminal need not be redrawn for every small file
        self._last_draw = now
        self.stdout.flush()
        self.stderr.write(f"\r{PROG}: {what} {done}/{total}\x1b[K".encode())
        self.stderr.flush()
        self._drawn = True

    def end_progress(self) -> None:
        self._clear()

    def _clear(self) -> None:
        if self._drawn:
            self.stderr.write(b"\r\x1b[K")
            self.stderr.flush()
            self._drawn = False


def _reason(error: BaseException) -> str:
    if isinstance(error, UnicodeError):
        return "The name is not valid UTF-8"
    if isinstance(error, OSError) and error.strerror:
        return error.strerror  # raised here, by Python: no file name in it
    return str(error)  # the module's own text


# --- the directory walks ------------------------------------------------------


def _identity(status: os.stat_result) -> tuple[int, int]:
    return status.st_dev, status.st_ino


def _stat(path: str) -> os.stat_result | None:
    try:
        return os.stat(path)
    except (OSError, ValueError):
        return None


def _has_text(name: str) -> bool:
    try:
        name.encode("utf-8")
    except UnicodeError:
        return False
    return True


def _manifest_part(path: str, top: tuple[int, int]) -> list[tuple[str, str]] | OSError:
    """The manifest of one top-level subdirectory, keyed as the walk of the
    whole tree keys it. That walk does not enter the top directory again
    where a link leads back to it, but this one does not know about the top,
    so what it found below such a link is left out here. A failure comes
    back as a value, for the parent to raise as the single walk would."""
    try:
        part = veltamore.calculate_directory_manifest(path)
    except OSError as error:
        if isinstance(error, FileNotFoundError) and not os.path.isdir(path):
            return []  # gone since the top was listed, as a single walk would skip it
        return error
    is_top: dict[str, bool] = {}

    def below_top(key: str) -> bool:
        directory = path
        for name in key[len(path) :].split(os.sep)[1:-1]:
            directory = os.path.join(directory, name)
            if directory not in is_top:
                status = _stat(directory)
                is_top[directory] = status is not None and _identity(status) == top
            if is_top[directory]:
                return True
        return False

    return [(key, digest) for key, digest in part.items() if not below_top(key)]


def directory_manifest(directory: str, jobs: int, output: Output) -> dict[str, str]:
    """calculate_directory_manifest(directory), over `jobs` processes: one per
    top-level subdirectory at a time, while this one hashes the top-level
    files. Every path and error that the single walk would meet is met."""
    top = _stat(directory) if jobs > 1 and _has_text(directory) else None
    if top is None or not stat.S_ISDIR(top.st_mode):
        # Missing, not a directory, or one process: the module's own answer,
        # with its own error.
        return veltamore.calculate_directory_manifest(directory)
    try:
        with os.scandir(directory) as listing:
            names = [entry.name for entry in listing]
    except OSError:
        return veltamore.calculate_directory_manifest(directory)

    parts: list[str] = []
    files: list[str] = []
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

    manifest: dict[str, str] = {}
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


def _hash_top_files(files: Iterable[str], manifest: dict[str, str]) -> None:
    for path in files:
        try:
            manifest[path] = veltamore.calculate_hash(path)
        except (OSError, ValueError):
            pass  # left out, as the walk leaves out every file it cannot read


def _existing_directory(directory: str) -> os.stat_result | None:
    """Its metadata if it is a directory, None if it is something else; for
    a missing one, the module's own error."""
    status = _stat(directory)
    if status is None:
        veltamore.calculate_directory_manifest(directory)  # raises
        status = _stat(directory)
    if status is None or not stat.S_ISDIR(status.st_mode):
        return None
    return status


def regular_files_under(directory: str) -> list[str]:
    """Every regular file under `directory`, named the way a manifest of it
    names them. Links are followed and a directory already on the road from
    the top is not entered again, like the manifest walk; unlike it, files
    that cannot be read and names that are not UTF-8 are included."""
    top = _existing_directory(directory)
    if top is None:
        return []
    found = []
    pending: list[tuple[str, tuple[tuple[int, int], ...]]] = [(directory, (_identity(top),))]
    while pending:
        path, road = pending.pop()
        try:
            with os.scandir(path) as listing:
                names = [entry.name for entry in listing]
        except OSError as error:
            raise Trouble(shown_name(path), _reason(error)) from None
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


# --- the subcommands ----------------------------------------------------------


def run_hash(arguments: argparse.Namespace) -> int:
    output = Output(progress=False)
    status = EXIT_OK
    for name in arguments.files:
        try:
            digest = veltamore.calculate_hash(name)
        except (OSError, ValueError) as error:
            output.error(f"{shown_name(name)}: {_reason(error)}")
            status = EXIT_FAILED
            continue
        output.line(digest_line(name, digest))
    return status


def run_manifest(arguments: argparse.Namespace) -> int:
    directory: str = arguments.directory
    output = Output(progress=not arguments.quiet)
    target = arguments.output
    target_before = _stat(target) if target is not None else None
    try:
        manifest = directory_manifest(directory, arguments.jobs, output)
    except (OSError, ValueError) as error:
        raise Trouble(shown_name(directory), _reason(error)) from None
    except concurrent.futures.process.BrokenProcessPool:
        reason = "a worker process ended before its part was done"
        raise Trouble(shown_name(directory), reason) from None
    if target_before is not None:
        # The output file of an earlier run, inside the tree: its digest is
        # about to change.
        leaf = os.path.basename(target)
        for key in [key for key in manifest if os.path.basename(key) == leaf]:
            status = _stat(key)
            if status is not None and os.path.samestat(status, target_before):
                del manifest[key]

    keys = sorted(manifest, key=_path_bytes_order)
    if arguments.json:
        ordered = {key: manifest[key] for key in keys}
        text = _to_bytes(json.dumps(ordered, ensure_ascii=False, indent=2) + "\n")
    else:
        text = b"".join(_to_bytes(digest_line(key, manifest[key]) + "\n") for key in keys)
    if target is None:
        output.stdout.write(text)
        return EXIT_OK
    try:
        with open(target, "wb") as file:
            file.write(text)
    except OSError as error:
        raise Trouble(shown_name(target), _reason(error)) from None
    return EXIT_OK


def _read_manifest(source: str) -> tuple[bytes, os.stat_result | None]:
    try:
        if source == "-":
            return sys.stdin.buffer.read(), None
        with open(source, "rb") as file:
            return file.read(), os.fstat(file.fileno())
    except OSError as error:
        raise Trouble(shown_name(source), _reason(error)) from None


def _plural(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


def run_check(arguments: argparse.Namespace) -> int:
    source: str = arguments.manifest
    quiet: bool = arguments.quiet
    data, manifest_status = _read_manifest(source)
    entries = parse_manifest(data, shown_name(source))
    found: list[str] = []
    if arguments.new is not None:
        # Listed first, so that a directory that cannot be walked stops the
        # check before anything is reported.
        try:
            found = regular_files_under(arguments.new)
        except (OSError, ValueError) as error:
            raise Trouble(shown_name(arguments.new), _reason(error)) from None
    output = Output(progress=not quiet)

    unreadable = mismatched = 0
    for done, (name, expected) in enumerate(entries, start=1):
        try:
            actual = veltamore.calculate_hash(name)
        except (OSError, ValueError) as error:
            unreadable += 1
            output.error(f"{shown_name(name)}: {_reason(error)}")
            output.line(f"{shown_name(name)}: FAILED open or read")
        else:
            if veltamore.compare_hashes(actual, expected):
                if not quiet:
                    output.line(f"{shown_name(name)}: OK")
            else:
                mismatched += 1
                output.line(f"{shown_name(name)}: FAILED")
        output.show_progress(done, len(entries), "checked", final=done == len(entries))
    output.end_progress()

    listed = {os.path.abspath(name) for name, _ in entries}
    unlisted: list[str] = []
    for path in sorted(found, key=_path_bytes_order):
        if os.path.abspath(path) in listed:
            continue
        status = _stat(path)
        if manifest_status is not None and status is not None:
            if os.path.samestat(status, manifest_status):
                continue  # the manifest itself
        unlisted.append(path)
        output.line(f"{shown_name(path)}: NEW")

    output.stdout.flush()
    if unreadable:
        counted = _plural(unreadable, "listed file", "listed files")
        output.error(f"WARNING: {counted} could not be read")
    if mismatched:
        counted = _plural(mismatched, "computed checksum", "computed checksums")
        output.error(f"WARNING: {counted} did NOT match")
    if unlisted:
        counted = _plural(len(unlisted), "file is", "files are")
        output.error(f"WARNING: {counted} not listed in the manifest")
    return EXIT_FAILED if unreadable or mismatched or unlisted else EXIT_OK


# --- the command line ---------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_TROUBLE, f"{PROG}: {message} (see '{self.prog} --help')\n")


def _jobs(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"invalid number of processes: '{text}'")
    return value


_MAIN_EXAMPLES = """\
examples:
  veltamore hash release.tar.gz
  veltamore manifest some/dir -o MANIFEST
  veltamore check MANIFEST --new some/dir
"""

_HASH_EXAMPLES = """\
example:
  veltamore hash *.tar.gz > SHA256SUMS && sha256sum -c SHA256SUMS
"""

_MANIFEST_EXAMPLES = """\
Each line is the SHA-256 digest of one file, two spaces and its path, which
begins with DIR as given; links are followed. The lines are sorted by path,
so an unchanged tree always gives the same file. When FILE lies inside DIR,
it is not listed.

example:
  veltamore manifest some/dir --jobs 4 -o MANIFEST
"""

_CHECK_EXAMPLES = """\
Reads lists written by this command or by sha256sum (MANIFEST '-' is
standard input). Prints NAME: OK, NAME: FAILED or NAME: FAILED open or read
for every listed file and, with --new, NAME: NEW for every file under DIR that
is not listed. Exit status 0 when every file matched, 1 when any failed, could
not be read or is new, 2 when the manifest cannot be read.

example:
  veltamore check MANIFEST --quiet --new some/dir
"""


def build_parser() -> argparse.ArgumentParser:
    formatter = argparse.RawDescriptionHelpFormatter
    parser = _Parser(
        prog=PROG,
        description="Hash files, write the manifest of a directory, check one.",
        epilog=_MAIN_EXAMPLES,
        formatter_class=formatter,
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    hashing = commands.add_parser(
        "hash",
        help="print the SHA-256 digest of each file, as sha256sum does",
        description="Print the SHA-256 digest of each FILE, in the format of sha256sum.",
        epilog=_HASH_EXAMPLES,
        formatter_class=formatter,
    )
    hashing.add_argument("files", nargs="+", metavar="FILE")
    hashing.set_defaults(run=run_hash)

    manifest = commands.add_parser(
        "manifest",
        help="print the digest of every file under a directory",
        description="Print the manifest of DIR: the digest of every file under it.",
        epilog=_MANIFEST_EXAMPLES,
        formatter_class=formatter,
    )
    manifest.add_argument("directory", metavar="DIR")
    manifest.add_argument(
        "-o", "--output", metavar="FILE", help="write to FILE, not standard output"
    )
    manifest.add_argument(
        "--json", action="store_true", help="write a JSON object of path to digest"
    )
    manifest.add_argument(
        "--jobs",
        type=_jobs,
        default=1,
        metavar="N",
        help="spread the work over N processes, one top-level subdirectory at a time "
        "(default 1: parallel reads slow spinning disks down)",
    )
    manifest.add_argument("-q", "--quiet", action="store_true", help="show no progress")
    manifest.set_defaults(run=run_manifest)

    check = commands.add_parser(
        "check",
        help="hash every file a manifest lists and compare",
        description="Hash every file that MANIFEST lists and compare with its digest.",
        epilog=_CHECK_EXAMPLES,
        formatter_class=formatter,
    )
    check.add_argument("manifest", metavar="MANIFEST")
    check.add_argument(
        "-q", "--quiet", action="store_true", help="print only failures, show no progress"
    )
    check.add_argument(
        "--new", metavar="DIR", help="also report the files under DIR that are not listed"
    )
    check.set_defaults(run=run_check)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    arguments = build_parser().parse_args(argv)
    try:
        status: int = arguments.run(arguments)
        sys.stdout.flush()
        return status
    except Trouble as trouble:
        _last_words(f"{PROG}: {trouble}")
    except BrokenPipeError:
        # The reader went away: nothing more can be said on standard output.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except KeyboardInterrupt:
        return 130
    except OSError as error:  # writing the report itself failed
        _last_words(f"{PROG}: {_reason(error)}")
    except Exception as error:  # a fault of this command: still one line
        _last_words(f"{PROG}: internal error: {type(error).__name__}: {error}")
    return EXIT_TROUBLE


def _last_words(text: str) -> None:
    sys.stderr.buffer.write(_to_bytes(text + "\n"))


if __name__ == "__main__":
    sys.exit(main())
