"""veltamore-dask: the veltamore command's manifest and check, run on a Dask
cluster, one task per shard of the files; it reads like the local command."""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence
from importlib.metadata import version

from veltamore_dask.shards import Outcome, check, manifest

_EPILOG = """\
Every worker runs the veltamore program installed beside its interpreter,
with all of its host's processors, on one shard of the files (see
'veltamore manifest --help', --shard), in the current folder's path, which
the workers must see as it is here, as they must see DIR, LIST and the
parts folder. Exit status: 2 when a shard failed for good, 1 when a file
failed or could not be read, else 0.

examples:
  veltamore-dask manifest --scheduler tcp://head:8786 /shared/data -o /shared/MANIFEST
  veltamore-dask check --scheduler tcp://head:8786 /shared/MANIFEST --quiet
"""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="veltamore-dask", description=__doc__.split("\n\n")[0].replace("\n", " "),
        epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"veltamore-dask {version('veltamore')}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def common(command: argparse.ArgumentParser) -> None:
        command.add_argument("--scheduler", required=True, metavar="ADDRESS",
                             help="the address of the Dask scheduler")
        command.add_argument("--shards", type=int, metavar="N",
                             help="how many shards (default: two per worker)")
        command.add_argument("--parts", metavar="DIR",
                             help="the folder, shared by the workers, for the shards' parts "
                                  "(default: the folder of FILE, or of MANIFEST)")
        command.add_argument("--program", metavar="PATH",
                             help="the veltamore program, on the workers and here (default: "
                                  "the one installed beside each interpreter)")
        command.add_argument("-C", "--directory", dest="base", metavar="DIR",
                             help="take names from inside DIR, as the local command does")
        command.add_argument("-z", "--zero", action="store_true", help="lines end with NUL")
        command.add_argument("-j", "--jobs", type=int, metavar="N",
                             help="files each host reads at a time (default: all its processors)")
        command.add_argument("--exclude", action="append", metavar="PATTERN",
                             help="leave out matching entries; may be given again")
        command.add_argument("--no-follow", action="store_true", help="do not follow links")
        command.add_argument("-v", "--verbose", action="store_true",
                             help="also name every entry left out on purpose")

    made = commands.add_parser("manifest", help="write the manifest of a directory",
                               epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("dir", metavar="DIR", nargs="?", help="the directory (default with -C: all of it)")
    made.add_argument("-o", "--output", metavar="FILE", help="write to FILE, not standard output")
    made.add_argument("--relative", action="store_true", help="name files relative to DIR")
    made.add_argument("--tag", action="store_true", help="write tag lines")
    common(made)

    checked = commands.add_parser("check", help="hash every file a list names and compare",
                                  epilog=_EPILOG,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    checked.add_argument("list", metavar="MANIFEST", help="the list to check")
    checked.add_argument("--new", metavar="DIR", help="also report unlisted files under DIR")
    checked.add_argument("--ignore-missing", action="store_true",
                         help="say nothing of listed files that are gone")
    for flag, what in [("--quiet", "print only failures"), ("--status", "print nothing"),
                       ("--warn", "warn about lines that are not digest lines"),
                       ("--strict", "fail on lines that are not digest lines"),
                       ("--allow-empty", "pass a list without any digest line")]:
        checked.add_argument(flag, action="store_true", help=what)
    common(checked)
    return parser


def _say(text: str) -> None:
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(text))
    sys.stderr.buffer.flush()


def _report(outcome: Outcome) -> None:
    """Each failing shard's messages, named by its shard."""
    count = len(outcome.shards)
    for shard in outcome.failures:
        for line in shard.messages.splitlines():
            _say(f"veltamore-dask: shard {shard.number}/{count}: "
                 f"{line.removeprefix('veltamore: ')}\n")
    for line in outcome.messages.splitlines():
        _say(f"veltamore-dask: merge: {line.removeprefix('veltamore: ')}\n")


def _run(arguments: argparse.Namespace) -> Outcome:
    from distributed import Client

    given = vars(arguments)
    options = {key: given[key] for key in
               ["base", "zero", "jobs", "exclude", "no_follow", "verbose"]}
    connect: Callable[[str], Client] = Client  # not annotated
    with connect(arguments.scheduler) as client:
        if arguments.command == "manifest":
            if arguments.dir is None and arguments.base is None:
                raise ValueError("the following arguments are required: DIR")
            return manifest(client, arguments.dir or ".", arguments.output, arguments.shards,
                            parts=arguments.parts, program=arguments.program,
                            relative=arguments.relative,
                            tag=arguments.tag, **options)
        outcome = check(client, arguments.list, arguments.shards, parts=arguments.parts,
                        program=arguments.program, report=sys.stdout.buffer, new=arguments.new,
                        ignore_missing=arguments.ignore_missing, quiet=arguments.quiet,
                        status=arguments.status, warn=arguments.warn, strict=arguments.strict,
                        allow_empty=arguments.allow_empty, **options)
        sys.stdout.flush()
        return outcome


def main(argv: Sequence[str] | None = None) -> int:
    arguments = _parser().parse_args(argv)
    try:
        outcome = _run(arguments)
    except KeyboardInterrupt:
        return 130
    except ImportError as error:
        _say(f"veltamore-dask: {error}: install Dask with pip install 'veltamore[dask]'\n")
        return 2
    except (OSError, ValueError) as error:
        _say(f"veltamore-dask: {error}\n")
        return 2
    _report(outcome)
    return outcome.status


if __name__ == "__main__":
    sys.exit(main())
