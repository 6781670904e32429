"""The line format of coreutils sha256sum, on bytes: names are the system's
bytes, and lists are written and read exactly as sha256sum writes and reads
them.

A line is `DIGEST  NAME`, or `SHA256 (NAME) = DIGEST` with --tag. A name
that holds a backslash, a line feed or a carriage return is written with
those three escaped, and the whole line then starts with a backslash, so
that every name reads back as it was. NUL-terminated lists (--zero) carry
names as they are, unescaped. The engine writes lines; this module reads
them.
"""

from __future__ import annotations

import re
from collections.abc import Iterator

from veltamore_cli import engine

_ESCAPES = {b"\\": b"\\\\", b"\n": b"\\n", b"\r": b"\\r"}
_NEEDS_ESCAPE = re.compile(rb"[\\\n\r]")
_UNESCAPES = {b"\\\\": b"\\", b"\\n": b"\n", b"\\r": b"\r"}
_ESCAPE_SEQUENCE = re.compile(rb"\\.?", re.DOTALL)


def _escape(name: bytes) -> bytes:
    return _NEEDS_ESCAPE.sub(lambda match: _ESCAPES[match.group()], name)


class ListFormat:
    """How a list is written: tag lines or not, NUL or line feed after each.
    The engine writes the lines, so that a manifest's many lines are made
    where its files are."""

    def __init__(self, *, tag: bool = False, zero: bool = False) -> None:
        self.tag = tag
        self.zero = zero

    def line(self, name: bytes, digest: str) -> bytes:
        """One line of a list, with its terminator."""
        return engine.digest_line(name, digest, tag=self.tag, zero=self.zero)


def shown_name(name: bytes) -> bytes:
    """A name as a report line shows it: sha256sum -c escapes it only when it
    holds a line feed, which is also what keeps every report on one line."""
    if b"\n" in name:
        return b"\\" + _escape(name)
    return name


class MalformedLine(ValueError):
    """A line that is neither a digest line, blank nor a comment."""


def _unescape(name: bytes) -> bytes:
    def replace(match: re.Match[bytes]) -> bytes:
        sequence = _UNESCAPES.get(match.group())
        if sequence is None:
            raise MalformedLine  # only \\, \n and \r are escapes, and a final \ escapes nothing
        return sequence

    if b"\0" in name:
        raise MalformedLine
    return _ESCAPE_SEQUENCE.sub(replace, name)


_BLANKS = b" \t"
_DIGEST = re.compile(rb"[0-9A-Fa-f]{64}")
_TAG = b"SHA256"
# After the tag and the opening parenthesis: the name up to the last closing
# one, blanks, '=', blanks and the digest, which ends the line.
_TAGGED_REST = re.compile(rb"(.*)\)[ \t]*=[ \t]*([0-9A-Fa-f]{64})", re.DOTALL)
# The shortest digest line: the digest, a separator and a name of one byte.
_SHORTEST = 64 + 2


class Listed:
    """One properly formatted line: a name and its digest in lowercase."""

    __slots__ = ("name", "digest")

    def __init__(self, name: bytes, digest: str) -> None:
        self.name = name
        self.digest = digest


class ListReader:
    """Reads lists the way `sha256sum -c` does. It takes the forms sha256sum
    writes, `DIGEST  NAME`, `DIGEST *NAME` and `SHA256 (NAME) = DIGEST`
    (blanks around '=' or not), each optionally escaped, and the form with a
    single space, `DIGEST NAME`. Whether a list uses the single space is
    settled by its first line of either kind, and the two are never mixed:
    otherwise renaming a file to begin with a space or a star would change
    what a line means. Blanks before a line are skipped; a line that starts
    with '#' is a comment; nothing else is trimmed, since every byte after
    the mode mark belongs to the name."""

    def __init__(self, *, zero: bool = False, from_standard_input: bool = False) -> None:
        self.zero = zero
        # A list read from standard input cannot also name standard input.
        self.from_standard_input = from_standard_input
        self.single_space: bool | None = None

    def lines(self, data: bytes) -> Iterator[tuple[int, bytes]]:
        """Each line of `data` with its number, without its terminator."""
        lines = data.split(b"\0" if self.zero else b"\n")
        if lines[-1] == b"":
            lines.pop()
        return enumerate(lines, start=1)

    def read(self, line: bytes) -> Listed | None:
        """The name and digest of one line, or None for a blank line or a
        comment; MalformedLine for anything else."""
        if line.startswith(b"#"):
            return None
        if not self.zero and line.endswith(b"\r"):
            line = line[:-1]  # written on Windows; a NUL-terminated list carries names as they are
        if not line:
            return None
        line = line.lstrip(_BLANKS)
        escaped = line.startswith(b"\\")
        if escaped:
            line = line[1:]
        if line.startswith(_TAG):
            name, digest = self._tagged(line[len(_TAG) :])
        else:
            name, digest = self._untagged(line)
        if escaped:
            name = _unescape(name)
        else:
            name = name.split(b"\0", 1)[0]  # where the name ends for the system
        if self.from_standard_input and name == b"-":
            raise MalformedLine
        return Listed(name, digest.decode("ascii").lower())

    @staticmethod
    def _tagged(rest: bytes) -> tuple[bytes, bytes]:
        if rest.startswith(b" "):
            rest = rest[1:]
        if not rest.startswith(b"("):
            raise MalformedLine
        tagged = _TAGGED_REST.fullmatch(rest, 1)
        if tagged is None:
            raise MalformedLine
        return tagged.group(1), tagged.group(2)

    def _untagged(self, line: bytes) -> tuple[bytes, bytes]:
        digest = line[:64]
        if len(line) < _SHORTEST or line[64] not in _BLANKS or not _DIGEST.fullmatch(digest):
            raise MalformedLine
        # After the separator: a mode mark (' ' text, '*' binary) and the
        # name, or the name alone.
        rest = line[65:]
        if len(rest) == 1 or rest[:1] not in (b" ", b"*"):
            if self.single_space is False:
                raise MalformedLine
            self.single_space = True
        elif self.single_space is None:
            self.single_space = False
        return (rest if self.single_space else rest[1:]), digest
