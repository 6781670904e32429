"""The command line of the veltamore command: its parser and its main."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from typing import NoReturn

from veltamore_cli.commands import run_check, run_hash, run_manifest
from veltamore_cli.output import (
    EXIT_TROUBLE,
    PROG,
    Trouble,
    encoded,
    last_words,
    reason,
    silence_standard_output,
)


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
        last_words(trouble.text)
    except BrokenPipeError:
        silence_standard_output()
    except KeyboardInterrupt:
        return 130
    except OSError as error:  # writing the report itself failed
        last_words(encoded(reason(error)))
    except Exception as error:  # a fault of this command: still one line
        last_words(encoded(f"internal error: {type(error).__name__}: {error}"))
    return EXIT_TROUBLE
