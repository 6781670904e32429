"""Manifests and checks of one tree across the hosts of a Dask cluster.

One task per shard runs the veltamore program installed on the worker's
host, with all of that host's processors, on that shard of the files
(`veltamore manifest --shard I/N`, `veltamore check --shard I/N`). Each
attempt writes its part under a name of its own into a folder that the
workers share; only the parts of the attempts that Dask accepted are
merged, on the client, so a part of an attempt that failed is never used.
"""

from __future__ import annotations

import dataclasses
import os
import shutil
import signal
import stat
import subprocess
import sys
import sysconfig
import uuid
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, BinaryIO, cast

if TYPE_CHECKING:
    from distributed import Client, Future

# How often Dask runs a task again after it raised (the program ended by a
# signal, or could not be started); a task whose worker was lost is run
# again by the scheduler in any case, up to its allowed failures.
DEFAULT_RETRIES = 2

# The options of each command: keyword, the program's option, and whether
# it takes a value (several, for a list).
_MANIFEST_OPTIONS = {
    "base": "-C",
    "relative": "--relative",
    "tag": "--tag",
    "zero": "--zero",
    "jobs": "--jobs",
    "exclude": "--exclude",
    "no_follow": "--no-follow",
    "verbose": "--verbose",
}
_CHECK_OPTIONS = {
    "base": "-C",
    "new": "--new",
    "ignore_missing": "--ignore-missing",
    "quiet": "--quiet",
    "status": "--status",
    "warn": "--warn",
    "strict": "--strict",
    "allow_empty": "--allow-empty",
    "zero": "--zero",
    "jobs": "--jobs",
    "exclude": "--exclude",
    "no_follow": "--no-follow",
    "verbose": "--verbose",
}


@dataclasses.dataclass(frozen=True)
class ShardResult:
    """What one shard came to: the program's exit status (2 as well for a
    task that failed for good), what it said on standard error, and how
    many lines it wrote (the files of a manifest, the report of a check)."""

    number: int
    status: int
    messages: str
    lines: int = 0


@dataclasses.dataclass(frozen=True)
class Outcome:
    """The one result of a run: its exit status (2 when a shard failed for
    good, or the merge did; 1 when a file failed or could not be read; else
    0), every shard's result, in order, what the merge said when it failed,
    and for a check whose report went nowhere else, the report."""

    status: int
    shards: tuple[ShardResult, ...]
    messages: str = ""
    report: bytes | None = None

    @property
    def failures(self) -> tuple[ShardResult, ...]:
        """The shards that did not end with status 0."""
        return tuple(shard for shard in self.shards if shard.status != 0)


@dataclasses.dataclass(frozen=True)
class _Task:
    """One shard's work, as sent to a worker."""

    program: str | None  # none: the one installed beside the worker's interpreter
    arguments: tuple[str, ...]  # the command and its options
    cwd: str  # the client's, so that names are as the local command gives them
    number: int
    count: int
    folder: str
    writes_output: bool  # -o: the part is the command's output, not its report


@dataclasses.dataclass(frozen=True)
class _Attempt:
    result: ShardResult
    part: str | None  # the complete part, in the run's folder


class ShardEnded(Exception):
    """The program of a shard was ended by a signal: Dask runs it again."""


def installed_program() -> str:
    """The veltamore program of this interpreter's environment, or the one
    on the PATH."""
    name = "veltamore.exe" if sys.platform == "win32" else "veltamore"
    beside = os.path.join(sysconfig.get_path("scripts"), name)
    if os.path.isfile(beside):
        return beside
    found = shutil.which("veltamore")
    if found is None:
        raise FileNotFoundError("the veltamore program is not installed here")
    return found


def _ended_with_this_process(command: list[str]) -> list[str]:
    """On Linux, the program is ended when the worker that started it is
    (a lost worker's shard runs again elsewhere), through setpriv."""
    setpriv = shutil.which("setpriv") if sys.platform.startswith("linux") else None
    return [setpriv, "--pdeathsig", "KILL", *command] if setpriv else command


def _count_lines(path: str, zero: bool) -> int:
    terminator = b"\0" if zero else b"\n"
    count = 0
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            count += block.count(terminator)
    return count


def _run_shard(task: _Task) -> _Attempt:
    """On a worker: one attempt at one shard."""
    name = f"shard-{task.number:05}-of-{task.count:05}.{uuid.uuid4().hex}"
    part = os.path.join(task.folder, name)
    command = [task.program or installed_program(), *task.arguments,
               "--shard", f"{task.number}/{task.count}"]
    if task.writes_output:
        command += ["-o", part]  # the program renames its output once complete
        report = None
    else:
        report = open(part + ".partial", "wb")
    try:
        completed = subprocess.run(
            _ended_with_this_process(command), cwd=task.cwd, stdin=subprocess.DEVNULL,
            stdout=report or subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    finally:
        if report is not None:
            report.close()
    if report is not None:
        if completed.returncode in (0, 1):
            os.replace(part + ".partial", part)
        else:
            os.remove(part + ".partial")
    if completed.returncode < 0:
        raise ShardEnded(f"veltamore was ended by {signal.Signals(-completed.returncode).name}: "
                         + os.fsdecode(completed.stderr))
    complete = completed.returncode in (0, 1)
    zero = task.writes_output and "--zero" in task.arguments  # reports end lines with LF
    result = ShardResult(task.number, completed.returncode, os.fsdecode(completed.stderr),
                         _count_lines(part, zero) if complete else 0)
    return _Attempt(result, part if complete else None)


def _arguments(table: Mapping[str, str], options: Mapping[str, object]) -> list[str]:
    arguments: list[str] = []
    for keyword, value in options.items():
        if keyword not in table:
            raise TypeError(f"unexpected option {keyword!r}")
        flag = table[keyword]
        if value is None or value is False:
            continue
        if value is True:
            arguments.append(flag)
        elif isinstance(value, (str, os.PathLike, int)):
            arguments += [flag, os.fspath(value) if not isinstance(value, int) else str(value)]
        elif isinstance(value, Sequence):
            for each in value:
                arguments += [flag, os.fspath(each)]
        else:
            raise TypeError(f"option {keyword!r}: {value!r} is not a value it takes")
    return arguments


def default_shards(client: Client) -> int:
    """Two shards per worker: a worker that is done early takes another,
    so a slow or busy host holds up the end less, and a lost worker's shard
    that runs again is half as long; each shard lists the whole tree, which
    argues against many more."""
    return max(1, 2 * len(_untyped(client).nthreads()))


def _untyped(value: object) -> Any:
    """Distributed's methods are not annotated: calling them through Any is
    what mypy --strict accepts."""
    return value


def _inside(path: str, directory: str) -> bool:
    real, top = os.path.realpath(path), os.path.realpath(directory)
    return real == top or real.startswith(top.rstrip(os.sep) + os.sep)


def _run(client: Client, command: str, arguments: list[str], shards: int | None,
         parts: str | os.PathLike[str], program: str | None, retries: int,
         writes_output: bool) -> tuple[list[_Attempt | ShardResult], str]:
    """Every shard's attempt, or the result of one that failed for good;
    and the run's folder in `parts`, which the caller removes."""
    count = default_shards(client) if shards is None else shards
    if count < 1:
        raise ValueError(f"shards must be at least 1, not {count}")
    run = uuid.uuid4().hex[:12]
    folder = os.path.join(os.path.abspath(parts), f".veltamore-{command}-{run}")
    os.mkdir(folder)
    # Whoever may write the parts folder may write the run's: the workers
    # need not be the client's user.
    os.chmod(folder, stat.S_IMODE(os.stat(parts).st_mode))
    tasks = [_Task(program, (command, *arguments), os.getcwd(), number, count, folder,
                   writes_output) for number in range(1, count + 1)]
    futures: list[Future[_Attempt]] = [
        client.submit(_run_shard, task, key=f"veltamore-{command}-shard-{task.number}-{run}",
                      retries=retries)
        for task in tasks]
    from distributed import wait

    try:
        _untyped(wait)(futures)
    except BaseException:
        _untyped(client).cancel(futures)
        shutil.rmtree(folder, ignore_errors=True)
        raise
    done: list[_Attempt | ShardResult] = []
    for task, future in zip(tasks, futures):
        if future.status == "finished":
            done.append(future.result())
        else:
            error = _untyped(future).exception()
            done.append(ShardResult(task.number, 2, f"{type(error).__name__}: {error}"))
    return done, folder


def _status(results: Sequence[ShardResult]) -> int:
    return max((min(result.status, 2) for result in results), default=0)


def _below_base(path: str, options: Mapping[str, object]) -> str:
    """Where a path of the command line is, given -C (`base`)."""
    base = options.get("base")
    return os.path.join(os.fspath(base), path) if isinstance(base, (str, os.PathLike)) else path


def manifest(client: Client, dir: str | os.PathLike[str], out: str | os.PathLike[str] | None,
             shards: int | None = None, *, parts: str | os.PathLike[str] | None = None,
             program: str | None = None, retries: int = DEFAULT_RETRIES,
             **options: object) -> Outcome:
    """Writes the manifest of `dir` to `out`, as `veltamore manifest DIR -o
    OUT` with the same options would (`base` is -C; `tag`, `zero`,
    `relative`, `jobs`, `exclude`, `no_follow`, `verbose`), one task per
    shard. `out` None is this process's standard output. `parts` is the
    folder, shared by the workers under the same path, where the shards
    write (by default the folder of `out`); it must not lie inside the
    tree, nor `out` either. `out` is written only when every shard ended
    with status 0 or 1."""
    directory = os.fspath(dir)
    arguments = [directory, *_arguments(_MANIFEST_OPTIONS, options)]
    top = _below_base(directory, options)
    output = None if out is None else os.fspath(out)
    if parts is not None:
        folder = os.fspath(parts)
    elif output is not None:
        folder = os.path.dirname(os.path.abspath(output))
    else:
        raise ValueError("name the folder for the parts (parts, --parts), shared by the workers: "
                         "there is no output file to put them beside")
    for path, what in [(folder, "the parts folder"), (output, "the output")]:
        if path is not None and _inside(path, top):
            raise ValueError(f"{what} {path!r} lies inside {top!r}, where the shards would list it")
    done, run_folder = _run(client, "manifest", arguments, shards, folder, program, retries, True)
    try:
        results = [each.result if isinstance(each, _Attempt) else each for each in done]
        status = _status(results)
        if status == 2:
            return Outcome(2, tuple(results))
        part_paths = [each.part for each in done if isinstance(each, _Attempt) and each.part]
        form = [flag for keyword, flag in [("tag", "--tag"), ("zero", "--zero")]
                if options.get(keyword)]
        merged = subprocess.run(
            [program or installed_program(), "merge", *part_paths, *form,
             *([] if output is None else ["-o", output])],
            stdin=subprocess.DEVNULL, stdout=None if output is None else subprocess.DEVNULL,
            stderr=subprocess.PIPE, check=False)
        if merged.returncode != 0:
            return Outcome(2, tuple(results), os.fsdecode(merged.stderr))
        return Outcome(status, tuple(results))
    finally:
        shutil.rmtree(run_folder, ignore_errors=True)


def check(client: Client, list: str | os.PathLike[str], shards: int | None = None, *,
          parts: str | os.PathLike[str] | None = None, report: BinaryIO | None = None,
          program: str | None = None, retries: int = DEFAULT_RETRIES,
          **options: object) -> Outcome:
    """Checks the files that the list names, as `veltamore check LIST`
    with the same options would (`base` is -C, `new` is --new DIR;
    `ignore_missing`, `quiet`, `status`, `warn`, `strict`, `allow_empty`,
    `zero`, `jobs`, `exclude`, `no_follow`, `verbose`), one task per shard
    of its lines. The report lines go to `report`, shard after shard (each
    in the order of the list), or else into the outcome. `parts` is the
    folder, shared by the workers, where the shards write their reports
    (by default the folder of the list)."""
    listed = os.fspath(list)
    arguments = [listed, *_arguments(_CHECK_OPTIONS, options)]
    folder = os.path.dirname(os.path.abspath(listed)) if parts is None else os.fspath(parts)
    new = options.get("new")
    if isinstance(new, (str, os.PathLike)) and _inside(folder, _below_base(os.fspath(new), options)):
        raise ValueError(f"the parts folder {folder!r} lies inside {os.fspath(new)!r}, "
                         "where the shards would find their reports as new files")
    done, run_folder = _run(client, "check", arguments, shards, folder, program, retries, False)
    try:
        results = [each.result if isinstance(each, _Attempt) else each for each in done]
        kept = []
        for each in done:
            if isinstance(each, _Attempt) and each.part:
                with open(each.part, "rb") as part:
                    if report is None:
                        kept.append(part.read())
                    else:
                        shutil.copyfileobj(part, report)
        return Outcome(_status(results), tuple(results),
                       report=b"".join(kept) if report is None else None)
    finally:
        shutil.rmtree(run_folder, ignore_errors=True)
