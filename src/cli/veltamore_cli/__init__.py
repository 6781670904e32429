"""The veltamore command: hash files, write a directory manifest, check one,
in the line format of coreutils sha256sum.

Exit status: 0 when everything matched, 1 when a file failed, could not be
read or was not listed, 2 for a usage error, a list that cannot be read or a
directory that cannot be walked.
"""

from veltamore_cli.program import build_parser, main

__all__ = ["build_parser", "main"]
