"""What the command says: report lines, warnings, progress on a terminal,
and the one-line end of a command that cannot go on."""

from __future__ import annotations

import errno
import os
import stat
import sys
import tempfile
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
    line on standard error that is drawn only on a terminal."""

    def __init__(self, *, progress: bool) -> None:
        self.stdout = sys.stdout.buffer
        self.stderr = sys.stderr.buffer
        self.progress = progress and sys.stderr.isatty()
        self._drawn = False
        self._last_draw = float("-inf")

    def line(self, data: bytes) -> None:
        self.write(data + b"\n")

    def write(self, data: bytes) -> None:
        self._clear()
        self.stdout.write(data)
        if self.progress:
            self.stdout.flush()

    def error(self, text: bytes) -> None:
        self._clear()
        self.stdout.flush()
        self.stderr.write(b"%s: %s\n" % (PROG.encode(), text))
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
    before any work; it takes the name, with the old file's permissions,
    only once everything is written. Anything else (a link, such as
    /dev/stdout, a pipe, a device) is opened and written in place, as the
    shell's > does, when the text is ready."""

    def __init__(self, path: bytes) -> None:
        self.path = path
        self._temporary: bytes | None = None
        self._descriptor = -1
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
        folder, leaf = os.path.split(path)
        try:
            self._descriptor, self._temporary = tempfile.mkstemp(
                prefix=b"." + leaf + b".", dir=folder or b"."
            )
            os.fchmod(self._descriptor, _mode_for(self.before))
        except OSError as error:
            self.discard()
            raise Trouble(shown_name(path), reason(error)) from None

    def is_this(self, path: bytes) -> bool:
        """Whether `path`, met in a walk, is this output, old or new. Only a
        path under one of its own leaf names is looked at."""
        names = {os.path.basename(self.path), os.path.basename(os.path.realpath(self.path))}
        if self._temporary is not None:
            names.add(os.path.basename(self._temporary))
        if os.path.basename(path) not in names:
            return False
        try:
            status = os.stat(path)
        except (OSError, ValueError):
            return False
        if self.before is not None and os.path.samestat(status, self.before):
            return True
        return self._descriptor >= 0 and os.path.samestat(status, os.fstat(self._descriptor))

    def commit(self, data: bytes) -> None:
        try:
            if self._temporary is None:
                with open(self.path, "wb") as file:
                    file.write(data)
                return
            with open(self._descriptor, "wb", closefd=True) as file:
                self._descriptor = -1
                file.write(data)
            os.replace(self._temporary, self.path)
            self._temporary = None
        except OSError as error:
            self.discard()
            raise Trouble(shown_name(self.path), reason(error)) from None

    def discard(self) -> None:
        if self._descriptor >= 0:
            os.close(self._descriptor)
            self._descriptor = -1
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
