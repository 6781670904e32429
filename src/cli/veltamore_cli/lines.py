"""The line format of coreutils sha256sum, on bytes: names are the system's
bytes, and lists are written and read exactly as sha256sum writes and reads
them.

A line is `DIGEST  NAME`, or `SHA256 (NAME) = DIGEST` with --tag. A name
that holds a backslash, a line feed or a carriage return is written with
those three escaped, and the whole line then starts with a backslash, so
that every name reads back as it was. NUL-terminated lists (--zero) carry
names as they are, unescaped. The engine writes the lines, reads them
(the forms it takes are those of `sha256sum -c`: see read_digest_list in
the engine's core) and shows names in reports, so that the format has one
reading and one writing.
"""

from __future__ import annotations

from veltamore_cli import engine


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
    return engine.shown_name(name)


def read_list(data: bytes, *, zero: bool, from_standard_input: bool) -> engine.Listing:
    """The digest lines of a list and where its malformed lines are. Lines
    end with NUL given zero, where a CR at a name's end then belongs to the
    name; a list read from standard input cannot also name standard input
    ('-' is then a malformed line)."""
    return engine.read_list(data, zero=zero, from_standard_input=from_standard_input)
