"""The command line of the veltamore command: its parser and its main."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

# Seen by type checkers only: the command starts faster without typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NoReturn

from veltamore_cli.commands import run_check, run_hash, run_manifest
from veltamore_cli.output import (
    EXIT_TROUBLE,
    PROG,
    Trouble,
    UsageError,
    encoded,
    last_words,
    reason,
    silence_standard_output,
)


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_TROUBLE, f"{PROG}: {message} (see '{self.prog} --help')\n")


class _ShowVersion(argparse.Action):
    """--version, from the installed package's metadata: looked up only when
    asked for, since reading the metadata takes longer than a small check."""

    def __init__(self, option_strings: Sequence[str], dest: str, help: str) -> None:
        super().__init__(option_strings, dest, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, *_: object) -> NoReturn:
        from importlib.metadata import version

        sys.stdout.write(f"{PROG} {version(PROG)}\n")
        parser.exit()


def _jobs(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"invalid number of jobs: '{text}'")
    return value


def _add_jobs(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "-j",
        "--jobs",
        type=_jobs,
        metavar="N",
        help="read N files at a time (default: as many as there are usable processors)",
    )


def _add_walk(parser: argparse.ArgumentParser, what: str) -> None:
    """The options of a walk: what it reads and what it says."""
    parser.add_argument(
        "--exclude",
        action="append",
        default=[],
        metavar="PATTERN",
        help=f"leave out {what} the entries whose path below it, or whose name, matches the "
        "shell pattern (* and ? stop at /, ** does not); may be given again",
    )
    parser.add_argument(
        "--no-follow", action="store_true", help=f"do not follow links {what}; leave them out"
    )
    parser.add_argument(
        "-v",
        "--verbose",
        action="store_true",
        help="also name every entry left out on purpose: special files, links not followed, "
        "links back to a directory being walked, broken links, exclusions",
    )


_MAIN_EXAMPLES = """\
examples:
  veltamore hash release.tar.gz
  veltamore manifest some/dir -o MANIFEST
  veltamore check MANIFEST --new some/dir
"""

_HASH_EXAMPLES = """\
With no FILE, or when FILE is -, reads standard input.

example:
  veltamore hash *.tar.gz > SHA256SUMS && sha256sum -c SHA256SUMS
"""

_MANIFEST_EXAMPLES = """\
Each line is the SHA-256 digest of one file, two spaces and its path, which
begins with DIR as given; links are followed. The lines are sorted by path,
so an unchanged tree always gives the same file. When FILE lies inside DIR,
it is not listed; it is written only once the whole manifest is ready.

A file that cannot be read, or a directory that cannot be listed, is named
on standard error and the walk goes on; the exit status is then 1, since the
manifest is incomplete. Pipes, sockets, devices and links back to a
directory being walked are left out (named with --verbose). Exit status 2
when DIR cannot be walked at all.

examples:
  veltamore manifest some/dir -o MANIFEST --exclude '*.tmp' --exclude .git
  veltamore manifest -C some/dir -o MANIFEST   # names relative to some/dir
"""

_CHECK_EXAMPLES = """\
Reads lists written by this command or by sha256sum (MANIFEST '-', or none,
is standard input). Prints NAME: OK, NAME: FAILED or NAME: FAILED open or read
for every listed file and, with --new, NAME: NEW for every file under DIR that
is not listed, or NAME: MOVED from OLD for one that holds what a listed file
that is gone held. Lines that are not digest lines are counted and skipped.
Exit status 0 when every file matched; 1 when any failed, could not be read,
is new or has moved, or when the list holds no digest line at all; 2 when the
list cannot be read.

A list without any digest line fails, so that a list cut short to nothing
does not pass. The manifest of an empty directory is such a list: check it
with --new DIR, which then finds no new file, or with --allow-empty.

examples:
  veltamore check MANIFEST --quiet --new some/dir
  veltamore check -C moved/dir MANIFEST        # names relative to moved/dir
"""


def _add_list_format(parser: argparse.ArgumentParser, *, json: bool = False) -> None:
    styles = parser.add_mutually_exclusive_group()
    styles.add_argument(
        "--tag", action="store_true", help="write tag lines: SHA256 (NAME) = DIGEST"
    )
    if json:
        styles.add_argument(
            "--json", action="store_true", help="write a JSON object of path to digest"
        )
    parser.add_argument(
        "-z",
        "--zero",
        action="store_true",
        help="end each line with NUL, not a line feed, and write names unescaped",
    )


def _add_base(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("-C", "--directory", dest="base", metavar="DIR", help=what)


def build_parser() -> argparse.ArgumentParser:
    formatter = argparse.RawDescriptionHelpFormatter
    parser = _Parser(
        prog=PROG,
        description="Hash files, write the manifest of a directory, check one.",
        epilog=_MAIN_EXAMPLES,
        formatter_class=formatter,
    )
    parser.add_argument("--version", action=_ShowVersion, help="show the version and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    hashing = commands.add_parser(
        "hash",
        help="print the SHA-256 digest of each file, as sha256sum does",
        description="Print the SHA-256 digest of each FILE, in the format of sha256sum.",
        epilog=_HASH_EXAMPLES,
        formatter_class=formatter,
    )
    hashing.add_argument("files", nargs="*", metavar="FILE")
    _add_list_format(hashing)
    _add_jobs(hashing)
    hashing.set_defaults(run=run_hash)

    manifest = commands.add_parser(
        "manifest",
        help="print the digest of every file under a directory",
        description="Print the manifest of DIR: the digest of every file under it.",
        epilog=_MANIFEST_EXAMPLES,
        formatter_class=formatter,
    )
    manifest.add_argument(
        "directory", nargs="?", metavar="DIR", help="the directory (default with -C: all of it)"
    )
    _add_base(manifest, "name files relative to DIR, and take the directory from inside it")
    manifest.add_argument(
        "--relative", action="store_true", help="name files relative to the directory"
    )
    manifest.add_argument(
        "-o", "--output", metavar="FILE", help="write to FILE, not standard output"
    )
    _add_list_format(manifest, json=True)
    _add_jobs(manifest)
    _add_walk(manifest, "under DIR")
    manifest.add_argument("-q", "--quiet", action="store_true", help="show no progress")
    manifest.set_defaults(run=run_manifest)

    check = commands.add_parser(
        "check",
        help="hash every file a list names and compare",
        description="Hash every file that MANIFEST lists and compare with its digest.",
        epilog=_CHECK_EXAMPLES,
        formatter_class=formatter,
    )
    check.add_argument("manifest", nargs="?", default="-", metavar="MANIFEST")
    _add_base(check, "take the names in the list, and the DIR of --new, from inside DIR")
    check.add_argument(
        "--new", metavar="DIR", help="also report the files under DIR that are not listed"
    )
    check.add_argument(
        "--ignore-missing", action="store_true", help="say nothing of listed files that are gone"
    )
    # One setting, as in sha256sum: the last of these options counts.
    check.set_defaults(report="all")
    for flags, report, what in [
        (["-q", "--quiet"], "quiet", "print only failures, show no progress"),
        (["--status"], "status", "print nothing but errors: the exit status tells"),
        (["-w", "--warn"], "warn", "warn about each line that is not a digest line"),
    ]:
        check.add_argument(*flags, dest="report", action="store_const", const=report, help=what)
    check.add_argument(
        "--strict", action="store_true", help="fail when a line is not a digest line"
    )
    check.add_argument(
        "--allow-empty", action="store_true", help="pass a list without any digest line"
    )
    check.add_argument(
        "-z", "--zero", action="store_true", help="read a list whose lines end with NUL"
    )
    _add_jobs(check)
    _add_walk(check, "under the DIR of --new")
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
    except UsageError as error:
        last_words(encoded(str(error)))
    except BrokenPipeError:
        silence_standard_output()
    except KeyboardInterrupt:
        return 130
    except OSError as error:  # writing the report itself failed
        last_words(encoded(reason(error)))
    except Exception as error:  # a fault of this command: still one line
        last_words(encoded(f"internal error: {type(error).__name__}: {error}"))
    return EXIT_TROUBLE
