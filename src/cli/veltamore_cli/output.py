"""What the command says: report lines, warnings, progress on a terminal,
and the one-line end of a command that cannot go on."""

from __future__ import annotations

import errno
import io
import os
import stat
import sys
import time
from contextlib import suppress
from types import TracebackType

from veltamore_cli.lines import shown_name

PROG = "veltamore"

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_TROUBLE = 2


def encoded(text: str) -> bytes:
    # Names that are not UTF-8 reach Python from the system as lone
    # surrogates; this gives back their original bytes.
    return text.encode("utf-8", "surrogateescape")


class Trouble(Exception):
    """Ends the command with one line `veltamore: SUBJECT: REASON` and status 2."""

    def __init__(self, subject: bytes, why: str) -> None:
        super().__init__(subject, why)
        self.text = b"%s: %s" % (subject, encoded(why))


class UsageError(Exception):
    """Ends the command like a wrong option does: one line and status 2."""

    def __init__(self, command: str, message: str) -> None:
        super().__init__(f"{message} (see '{PROG} {command} --help')")


def reason(error: BaseException) -> str:
    """The text of a failure to read or write, without a file name."""
    if isinstance(error, UnicodeError):
        return "The name is not valid UTF-8"
    if isinstance(error, OSError) and error.strerror:
        return error.strerror  # raised here, by Python: no file name in it
    return str(error)  # the module's own text


def plural(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


class Output:
    """Report lines on standard output and standard error, with a progress
    line on standard error that is drawn only on a terminal: at most ten
    times a second, on one line that report lines are written above, and
    gone when the command ends, however it ends (use it as a context)."""

    def __init__(self, *, progress: bool) -> None:
        self.stdout = sys.stdout.buffer
        self.stderr = sys.stderr.buffer
        self.shows_progress = progress and sys.stderr.isatty()
        self._drawn = False
        self._started = time.monotonic()
        self._last_draw = float("-inf")

    def __enter__(self) -> Output:
        return self

    def __exit__(self, *_: object) -> None:
        self.end_progress()

    def line(self, data: bytes) -> None:
        self.write(data + b"\n")

    def write(self, data: bytes) -> None:
        self._clear()
        self.stdout.write(data)
        if self.shows_progress:
            self.stdout.flush()

    def error(self, text: bytes) -> None:
        self._clear()
        self.stdout.flush()
        self.stderr.write(b"%s: %s\n" % (PROG.encode(), text))
        self.stderr.flush()

    def progress(self, files: int, done: int, total: int | None) -> None:
        """Files and bytes done so far, and the files in all when known."""
        if not self.shows_progress:
            return
        now = time.monotonic()
        if now - self._last_draw < 0.1:
            return  # a terminal need not be redrawn for every small file
        self._last_draw = now
        elapsed = max(now - self._started, 1e-3)
        counted = f"{files:,}" if total is None else f"{files:,}/{total:,}"
        text = f"{PROG}: {counted} files, {_size(done)}, {_size(done / elapsed)}/s"
        if total is not None and 0 < files < total:
            text += f", ETA {_duration(elapsed * (total - files) / files)}"
        self.stdout.flush()
        self.stderr.write(f"\r{text}\x1b[K".encode())
        self.stderr.flush()
        self._drawn = True

    def end_progress(self) -> None:
        self._clear()

    def _clear(self) -> None:
        if self._drawn:
            self.stderr.write(b"\r\x1b[K")
            self.stderr.flush()
            self._drawn = False


def _size(count: float) -> str:
    for unit in ("B", "KiB", "MiB", "GiB"):
        if count < 1024:
            return f"{count:.0f} {unit}" if unit == "B" else f"{count:.1f} {unit}"
        count /= 1024
    return f"{count:.1f} TiB"


def _duration(seconds: float) -> str:
    minutes, seconds = divmod(round(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02}:{seconds:02}" if hours else f"{minutes}:{seconds:02}"


def last_words(text: bytes) -> None:
    sys.stderr.buffer.write(b"%s: %s\n" % (PROG.encode(), text))


def silence_standard_output() -> None:
    """After the reader of standard output went away: nothing more can be
    said there, not even by the flush at exit."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


class OutputFile:
    """The file that -o names, written in full or not at all. A new file, or
    one that is a plain file already, is made at once as a temporary file
    beside it, so that an output that cannot be written stops the command
    before any work; it is written piece by piece and takes the name, with
    the old file's permissions, only once everything is written. Anything
    else (a link, such as /dev/stdout, a pipe, a device) is opened and
    written in place, as the shell's > does, when the first piece is
    ready."""

    def __init__(self, path: bytes) -> None:
        self.path = path
        self._temporary: bytes | None = None
        self._file: io.BufferedWriter | None = None
        try:
            self.before: os.stat_result | None = os.stat(path)
            in_place = not stat.S_ISREG(os.lstat(path).st_mode)
        except FileNotFoundError:
            self.before = None
            in_place = os.path.islink(path)  # a link to a file yet to be made
        except OSError as error:
            raise Trouble(shown_name(path), reason(error)) from None
        if self.before is not None and stat.S_ISDIR(self.before.st_mode):
            raise Trouble(shown_name(path), os.strerror(errno.EISDIR))
        if in_place:
            return
        import tempfile  # only here: the command starts faster without it

        folder, leaf = os.path.split(path)
        try:
            descriptor, self._temporary = tempfile.mkstemp(
                prefix=b"." + leaf + b".", dir=folder or b"."
            )
            self._file = open(descriptor, "wb")
            os.fchmod(descriptor, _mode_for(self.before))
        except OSError as error:
            self.discard()
            raise Trouble(shown_name(path), reason(error)) from None

    def left_out(self) -> list[os.stat_result]:
        """The files that a walk must not list: this output, old and new,
        whatever name the walk meets it under."""
        files = [] if self.before is None else [self.before]
        if self._temporary is not None and self._file is not None:
            files.append(os.fstat(self._file.fileno()))
        return files

    def write(self, data: bytes) -> None:
        try:
            if self._file is None:
                self._file = open(self.path, "wb")
            self._file.write(data)
        except OSError as error:
            self.discard()
            raise Trouble(shown_name(self.path), reason(error)) from None

    def commit(self) -> None:
        try:
            if self._file is None:
                self._file = open(self.path, "wb")  # nothing to write: still made, and empty
            self._file.close()
            self._file = None
            if self._temporary is not None:
                os.replace(self._temporary, self.path)
                self._temporary = None
        except OSError as error:
            self.discard()
            raise Trouble(shown_name(self.path), reason(error)) from None

    def discard(self) -> None:
        if self._file is not None:
            with suppress(OSError):
                self._file.close()
            self._file = None
        if self._temporary is not None:
            with suppress(OSError):  # its folder went away: nothing is left behind
                os.unlink(self._temporary)
            self._temporary = None

    def __enter__(self) -> OutputFile:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.discard()  # after commit, nothing is left to discard


def _mode_for(before: os.stat_result | None) -> int:
    if before is not None:
        return stat.S_IMODE(before.st_mode)
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask
