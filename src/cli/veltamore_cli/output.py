"""What the command says: report lines, warnings, progress on a terminal,
and the one-line end of a command that cannot go on."""

from __future__ import annotations

import os
import sys
import time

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

    def __init__(self, subject: bytes, reason: str) -> None:
        super().__init__(subject, reason)
        self.text = b"%s: %s" % (subject, encoded(reason))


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
        self._clear()
        self.stdout.write(data + b"\n")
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
