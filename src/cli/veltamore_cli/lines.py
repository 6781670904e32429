"""The line format of coreutils sha256sum, on bytes: names are the system's
bytes and lines are written and read exactly as sha256sum writes and reads
them.

A name that holds a backslash, a line feed or a carriage return is written
with those three escaped, and the whole line then starts with a backslash,
so that every name reads back as it was.
"""

from __future__ import annotations

import re

_ESCAPES = {b"\\": b"\\\\", b"\n": b"\\n", b"\r": b"\\r"}
_NEEDS_ESCAPE = re.compile(rb"[\\\n\r]")
_UNESCAPES = {b"\\\\": b"\\", b"\\n": b"\n", b"\\r": b"\r"}
_ESCAPE_SEQUENCE = re.compile(rb"\\.?", re.DOTALL)


def _escape(name: bytes) -> bytes:
    return _NEEDS_ESCAPE.sub(lambda match: _ESCAPES[match.group()], name)


def digest_line(name: bytes, digest: str) -> bytes:
    """One line of a digest list, as sha256sum writes it (without the line feed)."""
    if _NEEDS_ESCAPE.search(name):
        return b"\\%s  %s" % (digest.encode(), _escape(name))
    return b"%s  %s" % (digest.encode(), name)


def shown_name(name: bytes) -> bytes:
    """A name as a report line shows it: sha256sum -c escapes it only when it
    holds a line feed, which is also what keeps every report on one line."""
    if b"\n" in name:
        return b"\\" + _escape(name)
    return name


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


class ListReader:
    """Reads digest lines the way `sha256sum -c` does. It takes the forms
    sha256sum writes, `DIGEST  NAME`, `DIGEST *NAME` and
    `SHA256 (NAME) = DIGEST`, each optionally escaped, and the form with a
    single space, `DIGEST NAME`. Whether a list uses the single space is
    settled by its first line of either kind, and the two are never mixed:
    otherwise renaming a file to begin with a space or a star would change
    what a line means."""

    def __init__(self) -> None:
        self.single_space: bool | None = None

    def read(self, line: bytes) -> tuple[bytes, str] | None:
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
        return name, digest.decode("ascii").lower()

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


def read_list(data: bytes) -> list[tuple[bytes, str]]:
    """The names and digests of a list; MalformedLine, with its number, for
    the first line that is neither one of them, blank nor a comment."""
    reader = ListReader()
    entries = []
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        try:
            entry = reader.read(line)
        except MalformedLine:
            raise MalformedLine(number) from None
        if entry is not None:
            entries.append(entry)
    return entries
