"""The routes to the same digests that the benchmark races against each other.

Every route is a factory: given its input (a file, a list of files, or a
directory) it does the preparation that is not timed and returns a
callable that does the work and returns the raw result. `comparable`
turns a raw result into the value that must be equal across the routes
of one table; it is never timed.

Routes that run inside this interpreter can also run in a fresh child
(memory_probe.py) to measure their peak memory; external tools report the
peak memory of their own processes instead.
"""

from __future__ import annotations

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Callable

import veltamore


@dataclass
class ToolRun:
    """What an external tool left behind: its standard output and, when it
    ran under GNU time, the peak resident size of its processes (each with
    the processes it waited for, such as sha256sum under xargs)."""

    output: bytes
    peak_kib: int | None = None


# --- one file ----------------------------------------------------------------


def file_veltamore(path: str):
    calculate_hash = veltamore.calculate_hash
    return lambda: calculate_hash(path)


def file_hashlib(path: str):
    def run():
        with open(path, "rb") as file:
            return hashlib.file_digest(file, "sha256").hexdigest()

    return run


def file_openssl(path: str, timed_peak: bool = False):
    return lambda: run_pipeline([["openssl", "dgst", "-sha256", path]], timed_peak)


def file_sha256sum(path: str, timed_peak: bool = False):
    return lambda: run_pipeline([["sha256sum", path]], timed_peak)


# --- many files, one call each -----------------------------------------------


def read_list(list_path: str) -> list[str]:
    with open(list_path, encoding="utf-8") as listing:
        return listing.read().splitlines()


def files_veltamore(list_path: str):
    paths = read_list(list_path)
    calculate_hash = veltamore.calculate_hash

    def run():
        return [calculate_hash(path) for path in paths]

    return run


def files_hashlib(list_path: str):
    paths = read_list(list_path)
    file_digest = hashlib.file_digest

    def run():
        digests = []
        for path in paths:
            with open(path, "rb") as file:
                digests.append(file_digest(file, "sha256").hexdigest())
        return digests

    return run


# --- a manifest of a tree ------------------------------------------------------


def tree_veltamore(top: str):
    calculate_directory_manifest = veltamore.calculate_directory_manifest
    return lambda: calculate_directory_manifest(top)


def tree_walk(top: str):
    join = os.path.join
    file_digest = hashlib.file_digest

    def run():
        manifest = {}
        for directory, _, names in os.walk(top, followlinks=True):
            for name in names:
                path = join(directory, name)
                with open(path, "rb") as file:
                    manifest[path] = file_digest(file, "sha256").hexdigest()
        return manifest

    return run


def tree_rhash(top: str, timed_peak: bool = False):
    return lambda: run_pipeline([["rhash", "-r", "--sha256", top]], timed_peak)


def tree_find(top: str, timed_peak: bool = False):
    return lambda: run_pipeline(
        [["find", "-L", top, "-type", "f", "-print0"], ["xargs", "-0", "sha256sum"]], timed_peak
    )


# --- the veltamore command ----------------------------------------------------

# The command as a user runs it: the program that the package installs
# beside this interpreter.
COMMAND = [str(pathlib.Path(sys.executable).with_name("veltamore"))]
HERE = os.path.dirname(os.path.abspath(__file__))


def usable_cpus() -> list[int]:
    return sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []


def two_cores() -> list[str]:
    """taskset pinning to the first two usable processors."""
    first_two = usable_cpus()[:2]
    return ["taskset", "-c", ",".join(map(str, first_two))]


def command_manifest(*options: str, pinned: bool = False):
    def factory(top: str, timed_peak: bool = False):
        prefix = two_cores() if pinned else []
        return lambda: run_pipeline([prefix + COMMAND + ["manifest", top, "-q", *options]],
                                    timed_peak)

    return factory


def module_manifest(top: str, timed_peak: bool = False):
    """What the command did before it had worker threads: the module's
    calculate_directory_manifest, then the lines sorted and written."""
    script = os.path.join(HERE, "module_manifest.py")
    return lambda: run_pipeline([[sys.executable, script, top]], timed_peak)


def parallel_find(processes: int | None = None, pinned: bool = False):
    """find -L | xargs -P N sha256sum, N the usable processors unless given."""

    def factory(top: str, timed_peak: bool = False):
        prefix = two_cores() if pinned else []
        count = str(processes or len(usable_cpus()) or os.cpu_count() or 1)
        return lambda: run_pipeline(
            [prefix + ["find", "-L", top, "-type", "f", "-print0"],
             prefix + ["xargs", "-0", "-P", count, "sha256sum"]],
            timed_peak,
        )

    return factory


def parallel_rhash(top: str, timed_peak: bool = False):
    """find -L | xargs -P N rhash --sha256, N the usable processors."""
    count = str(len(usable_cpus()) or os.cpu_count() or 1)
    return lambda: run_pipeline(
        [["find", "-L", top, "-type", "f", "-print0"],
         ["xargs", "-0", "-P", count, "rhash", "--sha256"]],
        timed_peak,
    )


def command_hash(path: str, timed_peak: bool = False):
    return lambda: run_pipeline([COMMAND + ["hash", path]], timed_peak)


# --- check --new of a large tree, against a manifest and a check of it ---------
# The argument is a folder with the tree (one file moved and one added since
# its list was made) and that list, NEW_LIST, with absolute names.

NEW_LIST = "list.sha256"


def new_check(case: str, timed_peak: bool = False):
    tree = os.path.join(case, "tree")
    listed = os.path.join(case, NEW_LIST)
    return lambda: run_pipeline(
        [COMMAND + ["check", "--quiet", "--new", tree, listed]], timed_peak, statuses=(1,))


def new_manifest_and_check(case: str, timed_peak: bool = False):
    tree = os.path.join(case, "tree")
    listed = os.path.join(case, NEW_LIST)

    def run() -> ToolRun:
        manifest = run_pipeline([COMMAND + ["manifest", "-q", tree]], timed_peak)
        check = run_pipeline([COMMAND + ["check", "--quiet", listed]], timed_peak, statuses=(1,))
        peaks = [p for p in (manifest.peak_kib, check.peak_kib) if p is not None]
        return ToolRun(manifest.output + check.output, max(peaks) if peaks else None)

    return run


def new_outcome(run: ToolRun) -> str:
    """What both routes must have seen: one file gone from where the list
    has it (MOVED for --new, FAILED open or read for the check)."""
    lines = run.output.split(b"\n")
    moved = [line for line in lines
             if line.endswith(b": FAILED open or read") or b": MOVED from " in line]
    if len(moved) != 1:
        raise RuntimeError(f"expected one moved file, got {moved[:3]}")
    return "one moved"


def command_check(*options: str):
    def factory(manifest: str, timed_peak: bool = False):
        return lambda: run_pipeline([COMMAND + ["check", manifest, *options]], timed_peak)

    return factory


def sha256sum_check(manifest: str, timed_peak: bool = False):
    return lambda: run_pipeline([["sha256sum", "-c", manifest]], timed_peak)


# The client of the cluster that the dask table runs on, while it runs.
DASK: dict[str, Any] = {}


def dask_manifest(shards: int, jobs: int):
    """veltamore_dask.manifest on the benchmark's cluster, into a scratch
    folder (outside the tree) that also holds the parts; the manifest read
    back, as the command's output would be."""

    def factory(top: str, timed_peak: bool = False):
        import veltamore_dask

        scratch = tempfile.mkdtemp(prefix="veltamore-dask-", dir=os.path.dirname(top))
        out = os.path.join(scratch, "MANIFEST")

        def run() -> ToolRun:
            outcome = veltamore_dask.manifest(DASK["client"], top, out, shards, jobs=jobs,
                                              program=COMMAND[0])
            if outcome.status != 0:
                raise RuntimeError(f"veltamore_dask.manifest gave {outcome.status}: {outcome}")
            with open(out, "rb") as manifest:
                return ToolRun(manifest.read())

        return run

    return factory


def check_report(run: ToolRun) -> bytes:
    """The verdicts, line by line, as sha256sum -c prints them."""
    return run.output


# --- external tools ------------------------------------------------------------

_TOOL_ENV = dict(os.environ, LC_ALL="C")


# The peak resident size that wait4 reports for a child of this process
# counts this process's own peak, which the child had before it executed the
# tool. GNU time forks the tool from a small process of its own, so what it
# reports is the tool's.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_pipeline(commands: list[list[str]], timed_peak: bool = False,
                 statuses: tuple[int, ...] = ()) -> ToolRun:
    """Runs the commands with each one's output piped into the next and
    returns the last one's output; with timed_peak, each under GNU time, to
    learn the peak memory of the tools (not for runs whose time counts).
    An exit status other than 0 and `statuses` is an error."""
    peaks = []
    if timed_peak:
        if GNU_TIME is None:
            raise RuntimeError("GNU time is not installed")
        wrapped = []
        for command in commands:
            handle, peak_file = tempfile.mkstemp(prefix="peak-", suffix=".txt")
            os.close(handle)
            peaks.append(peak_file)
            wrapped.append([GNU_TIME, "-f", "%M", "-o", peak_file, *command])
        commands = wrapped
    processes = []
    previous = None
    for command in commands:
        process = subprocess.Popen(
            command, stdin=previous, stdout=subprocess.PIPE, env=_TOOL_ENV
        )
        if previous is not None:
            previous.close()  # the next process holds the only reading end
        previous = process.stdout
        processes.append(process)
    assert previous is not None
    output = previous.read()
    previous.close()
    for command, process in zip(commands, processes):
        if process.wait() not in (0, *statuses):
            raise RuntimeError(f"{' '.join(command)} exited with {process.returncode}")
    if not peaks:
        return ToolRun(output)
    peak_kib = 0
    for peak_file in peaks:
        with open(peak_file) as report:
            peak_kib = max(peak_kib, int(report.read().split()[-1]))
        os.unlink(peak_file)
    return ToolRun(output, peak_kib)


def parse_openssl(run: ToolRun) -> str:
    # SHA2-256(path)= digest
    return run.output.decode().strip().rsplit("= ", 1)[1]


def _unescape_sum_name(name: str) -> str:
    # A name holding a backslash or a line break is written escaped, and its
    # line starts with a backslash.
    out = []
    i = 0
    while i < len(name):
        if name[i] == "\\" and i + 1 < len(name):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(name[i + 1], name[i + 1]))
            i += 2
        else:
            out.append(name[i])
            i += 1
    return "".join(out)


def parse_sums(run: ToolRun) -> dict[str, str]:
    """The output of sha256sum as the same dict a manifest is."""
    manifest = {}
    for line in os.fsdecode(run.output).split("\n"):
        if not line:
            continue
        escaped = line.startswith("\\")
        if escaped:
            line = line[1:]
        digest, name = line[:64], line[66:]  # "digest  name" or "digest *name"
        manifest[_unescape_sum_name(name) if escaped else name] = digest
    return manifest


def parse_one_sum(run: ToolRun) -> str:
    (digest,) = parse_sums(run).values()
    return digest


# --- the registry ----------------------------------------------------------------

# The programs each external route needs.
TOOLS = {
    "file.openssl": ("openssl",),
    "file.sha256sum": ("sha256sum",),
    "tree.find": ("find", "xargs", "sha256sum"),
    "tree.rhash": ("rhash",),
    "command.rhash": ("find", "xargs", "rhash"),
    "command.find": ("find", "xargs", "sha256sum"),
    "command.pinned": ("taskset",),
    "command.pinned.jobs1": ("taskset",),
    "command.pinned.find": ("taskset", "find", "xargs", "sha256sum"),
    "check.sha256sum": ("sha256sum",),
}


def available(name: str) -> bool:
    return all(shutil.which(program) for program in TOOLS.get(name, ()))


# name: (factory, comparable, runs in this interpreter)
ROUTES: dict[str, tuple[Callable[..., Callable[[], Any]], Callable[[Any], Any] | None, bool]] = {
    "file.veltamore": (file_veltamore, None, True),
    "file.hashlib": (file_hashlib, None, True),
    "file.openssl": (file_openssl, parse_openssl, False),
    "file.sha256sum": (file_sha256sum, parse_one_sum, False),
    "files.veltamore": (files_veltamore, None, True),
    "files.hashlib": (files_hashlib, None, True),
    "tree.veltamore": (tree_veltamore, None, True),
    "tree.walk": (tree_walk, None, True),
    "tree.find": (tree_find, parse_sums, False),
    "tree.rhash": (tree_rhash, parse_sums, False),
    "command.rhash": (parallel_rhash, parse_sums, False),
    "hash": (command_hash, parse_one_sum, False),
    "new.check": (new_check, new_outcome, False),
    "new.both": (new_manifest_and_check, new_outcome, False),
    "command": (command_manifest(), parse_sums, False),
    "command.jobs1": (command_manifest("--jobs", "1"), parse_sums, False),
    "command.module": (module_manifest, parse_sums, False),
    "command.find": (parallel_find(), parse_sums, False),
    "command.pinned": (command_manifest(pinned=True), parse_sums, False),
    "command.pinned.jobs1": (command_manifest("--jobs", "1", pinned=True), parse_sums, False),
    "command.pinned.find": (parallel_find(2, pinned=True), parse_sums, False),
    "check": (command_check(), check_report, False),
    "check.jobs1": (command_check("--jobs", "1"), check_report, False),
    "check.sha256sum": (sha256sum_check, check_report, False),
    "dask.local": (command_manifest("--jobs", "16"), parse_sums, False),
    "dask.shards4": (dask_manifest(4, 4), parse_sums, False),
    "dask.shards1": (dask_manifest(1, 4), parse_sums, False),
}


def prepare(name: str, argument: str):
    return ROUTES[name][0](argument)


def tool_peak_kib(name: str, argument: str) -> int | None:
    """The peak memory of an external route's processes, from one run
    under GNU time, or None without it."""
    if GNU_TIME is None:
        return None
    return ROUTES[name][0](argument, timed_peak=True)().peak_kib


def comparable(name: str, raw):
    convert = ROUTES[name][1]
    return raw if convert is None else convert(raw)


def in_process(name: str) -> bool:
    return ROUTES[name][2]
