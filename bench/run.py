"""Benchmark of veltamore against the routes a user would take instead.

    python bench/run.py [options]

Run it with the interpreter that has veltamore installed. It makes its
inputs from a fixed seed in a scratch folder (removed at the end), warms the
page cache, and runs every route of a table once per round, the order
changing from round to round. For each table it prints the median time,
the median over the rounds of each route's time divided by veltamore's
time in the same round, and the peak memory measured in a fresh child.
Before anything is timed, every route of a table must have computed the
same digests (the same dict, for manifests).

The tables and the targets go to standard output as Markdown; progress
goes to standard error. See --help for the sizes.
"""

from __future__ import annotations

import argparse
import ctypes
import hashlib
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import veltamore
except ImportError:
    sys.exit("veltamore is not installed for this interpreter: pip install the project first")

import hmac  # noqa: E402

import inputs  # noqa: E402
import measure  # noqa: E402
import routes  # noqa: E402
from measure import Row  # noqa: E402

TABLES = ("file", "files", "manifest", "startup", "command", "hash", "compare", "memory", "dask")
# Run only when asked for with --only: it makes a tree of a million files.
EXTRA_TABLES = ("new",)


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add = parser.add_argument
    add("--rounds", type=int, default=7, help="timed rounds of every table (default 7)")
    add("--memory-rounds", type=int, default=3,
        help="fresh children per route for the memory targets (default 3)")
    add("--large-mib", type=int, default=256, help="size of the one large file (default 256)")
    add("--small-files", type=int, default=10_000,
        help="files of 1 KiB, and as many empty files, hashed one call each (default 10000)")
    add("--tree-files", type=int, default=100_000,
        help="files of 1 KiB in the large manifest (default 100000)")
    add("--tree-fanout", type=int, default=10,
        help="folders per level of that tree, three levels deep (default 10: 1000 leaves)")
    add("--big-files", type=int, default=1000, help="files of 1 MiB in a manifest (default 1000)")
    add("--memory-mib", type=int, default=1024,
        help="size of the file whose hashing memory is measured (default 1024)")
    add("--compare-calls", type=int, default=200_000,
        help="calls per route and round for the time per comparison (default 200000)")
    add("--startup-runs", type=int, default=100,
        help="hyperfine runs per command and round of the start-up table (default 100)")
    add("--hash-mib", type=int, default=2048,
        help="size of the file that the command hashes against openssl speed (default 2048)")
    add("--new-files", type=int, default=1_000_000,
        help="files of the tree that check --new walks (default 1000000; table new)")
    add("--seed", type=int, default=20240605, help="seed of the inputs")
    add("--only", default=",".join(TABLES),
        help=f"comma-separated tables to run, of {','.join(TABLES + EXTRA_TABLES)} "
             f"(default all but {','.join(EXTRA_TABLES)})")
    add("--tmpdir", default=None, help="where the scratch folder goes (default the system's)")
    add("--keep", action="store_true", help="keep the scratch folder and print its path")
    add("--output", help="also write the Markdown to this file")
    options = parser.parse_args(argv)
    options.only = [t for t in options.only.split(",") if t]
    unknown = set(options.only) - set(TABLES + EXTRA_TABLES)
    if unknown:
        parser.error(f"unknown tables: {', '.join(sorted(unknown))}")
    return options


def log(message: str) -> None:
    print(message.replace("`", "").replace("\\|", "|"), file=sys.stderr, flush=True)


# --- the machine ------------------------------------------------------------------


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def has_sha_instructions() -> bool | None:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("flags"):
                    return "sha_ni" in line.split()
    except OSError:
        pass
    return None


def linked_openssl() -> str:
    """The version of the libcrypto that veltamore was loaded with."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                if "/libcrypto" in path:
                    library = ctypes.CDLL(path)
                    library.OpenSSL_version.restype = ctypes.c_char_p
                    library.OpenSSL_version.argtypes = [ctypes.c_int]
                    return library.OpenSSL_version(0).decode()
    except (OSError, AttributeError, IndexError):
        pass
    import ssl

    return ssl.OPENSSL_VERSION


def machine_line() -> str:
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    sha = {True: ", SHA extensions", False: ", no SHA extensions", None: ""}[has_sha_instructions()]
    load = ""
    if hasattr(os, "getloadavg"):
        load = ", load average {:.1f} at the start".format(os.getloadavg()[0])
    return (
        f"{cpu_model()}{sha}; {os.cpu_count()} cores ({usable} usable){load}; "
        f"{platform.system()} {platform.release()}; "
        f"Python {platform.python_version()}; {linked_openssl()}"
    )


# --- formatting ---------------------------------------------------------------------


def seconds(value: float) -> str:
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.1f} µs"


def mib(kib: float) -> str:
    return f"{kib / 1024:.1f} MiB"


def size(kib: float) -> str:
    return f"{kib:,.0f} KiB" if abs(kib) < 10 * 1024 else mib(kib)


def peak_text(row: Row) -> str:
    if row.memory is not None:
        return f"{mib(row.memory['peak_kib'])} (+{size(row.memory['added_kib'])})"
    if row.tool_peak_kib is not None:
        return f"{mib(row.tool_peak_kib)} ¹"
    return "–"


def markdown_table(header: list[str], lines: list[list[str]]) -> str:
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(out)


PEAK_NOTE = (
    "Peak RSS: of a fresh interpreter that ran the route once, with (in parentheses) "
    "what the route added over the resident size after the imports; ¹ of the tool's "
    "own processes (GNU time, in a separate untimed run)."
)


# --- the tables ------------------------------------------------------------------------


class Report:
    def __init__(self) -> None:
        self.sections: list[str] = []
        self.targets: list[tuple[str, str, str, bool | None]] = []
        self.missing: list[str] = []

    def section(self, title: str, text: str) -> None:
        self.sections.append(f"### {title}\n\n{text}")

    def target(self, what: str, shown: str, wanted: str, passed: bool) -> None:
        self.targets.append((what, shown, wanted, passed))

    def not_measured(self, what: str, wanted: str) -> None:
        self.targets.append((what, "not measured", wanted, None))


def ratio_text(value: float) -> str:
    return f"{value:.3f}" if value < 2 else f"{value:.2f}"


def with_tools(rows: list[Row], report: Report) -> list[Row]:
    """The rows whose programs are installed; the others are noted."""
    kept = []
    for row in rows:
        if routes.available(row.route):
            kept.append(row)
        else:
            report.missing.append(f"{row.label} (needs {', '.join(routes.TOOLS[row.route])})")
    return kept


def timing_lines(rows: list[Row], extra) -> list[list[str]]:
    lines = []
    for i, row in enumerate(rows):
        ratio = "1.000 (reference)" if i == 0 else ratio_text(row.median_ratio)
        lines.append([row.label, seconds(row.median_time), extra(row), ratio, peak_text(row)])
    return lines


def file_table(data: inputs.Inputs, options, report: Report) -> None:
    path = data.large_file
    rows = with_tools([
        Row("`calculate_hash`", "file.veltamore", path),
        Row("`hashlib.file_digest`", "file.hashlib", path),
        Row("`openssl dgst -sha256`", "file.openssl", path),
        Row("`sha256sum`", "file.sha256sum", path),
    ], report)
    log(f"== one file of {options.large_mib} MiB")
    measure.run_table(rows, options.rounds, None, log)
    measure.attach_memory(rows)
    total_bytes = options.large_mib * inputs.MIB

    def throughput(row):
        return f"{total_bytes / row.median_time / 1e6:.0f} MB/s"

    report.section(
        f"One file of {options.large_mib} MiB, page cache warm",
        markdown_table(
            ["route", "median time", "throughput", "time ÷ `calculate_hash`'s", "peak RSS"],
            timing_lines(rows, throughput),
        ),
    )
    value = rows[1].median_ratio
    report.target("Large file: throughput ÷ `hashlib.file_digest`'s",
                  f"{value:.3f}", "≥ 0.98", value >= 0.98)


def files_table(data: inputs.Inputs, options, report: Report) -> None:
    rows = [
        Row("loop of `calculate_hash`", "files.veltamore", data.small_list),
        Row("loop of `hashlib.file_digest`", "files.hashlib", data.small_list),
    ]
    log(f"== {data.small_count} small files")
    measure.run_table(rows, options.rounds, data.small_count, log)
    measure.attach_memory(rows)

    def per_file(row):
        return f"{row.median_time / data.small_count * 1e6:.2f} µs"

    report.section(
        f"{options.small_files:,} files of 1 KiB and {options.small_files:,} empty files, "
        "one call each",
        markdown_table(
            ["route", "median time", "per file", "time ÷ `calculate_hash`'s", "peak RSS"],
            timing_lines(rows, per_file),
        ),
    )
    value = rows[1].median_ratio
    report.target("Small files: speed ÷ the `hashlib.file_digest` loop's",
                  f"{value:.2f}", "≥ 3.5", value >= 3.5)


def manifest_table(data: inputs.Inputs, options, report: Report) -> None:
    trees = [
        ("small", f"{data.tree_count:,} files of 1 KiB in {options.tree_fanout ** 3:,} folders",
         data.tree, data.tree_count),
        ("big", f"{data.big_count:,} files of 1 MiB", data.big_tree, data.big_count),
        ("source", f"the standard library ({data.source_count:,} files)", data.source_tree,
         data.source_count),
    ]
    lines = []
    found = {}
    for key, title, top, count in trees:
        rows = with_tools([
            Row("`calculate_directory_manifest`", "tree.veltamore", top),
            Row("`os.walk` + `hashlib.file_digest`", "tree.walk", top),
            Row("`find -L \u2026 -print0 \\| xargs -0 sha256sum`", "tree.find", top),
        ], report)
        log(f"== manifest of {title}")
        measure.run_table(rows, options.rounds, count, log)
        measure.attach_memory(rows)
        found[key] = rows
        for i, line in enumerate(timing_lines(rows, lambda r, n=count: seconds(r.median_time / n))):
            lines.append([title if i == 0 else ""] + line)
    report.section(
        "Manifests",
        markdown_table(
            ["tree", "route", "median time", "per file", "time ÷ veltamore's", "peak RSS"], lines
        ),
    )
    value = found["small"][1].median_ratio
    report.target("Manifest of the small files: speed ÷ `os.walk` + `hashlib`'s",
                  f"{value:.2f}", "≥ 3.5", value >= 3.5)
    what = "Manifest of the small files: speed ÷ `find \\| xargs sha256sum`'s"
    if len(found["small"]) > 2:
        value = found["small"][2].median_ratio
        report.target(what, f"{value:.2f}", "≥ 2", value >= 2)
    else:
        report.not_measured(what, "≥ 2")
    value = found["big"][1].median_ratio
    report.target("Manifest of the 1 MiB files: speed ÷ `os.walk` + `hashlib`'s",
                  f"{value:.3f}", "≥ 0.98", value >= 0.98)


def paired_ratio(a: Row, b: Row) -> float:
    """The median over the rounds of a's time divided by b's in the same round."""
    return measure.median([x / y for x, y in zip(a.times, b.times)])


def command_table(data: inputs.Inputs, options, report: Report) -> None:
    """The veltamore command against its own single worker, the module's
    manifest as the command wrote it before it had worker threads, find | xargs
    -P N sha256sum and sha256sum -c, each run as a program."""
    cpus = len(routes.usable_cpus()) or os.cpu_count() or 1
    small = f"{data.tree_count:,} files of 1 KiB in {options.tree_fanout ** 3:,} folders"
    command = "`veltamore manifest`"
    single = "`veltamore manifest --jobs 1`"
    finds = f"`find -L \u2026 -print0 \\| xargs -0 -P {cpus} sha256sum`"
    rhashes = f"`find -L \u2026 -print0 \\| xargs -0 -P {cpus} rhash --sha256`"
    tables = [
        ("thousand", "manifest of 1,000 files of 1 KiB", data.thousand_tree, 1000, [
            Row(command, "command", data.thousand_tree),
            Row("`rhash -r --sha256`", "tree.rhash", data.thousand_tree),
        ]),
        ("small", f"manifest of {small}", data.tree, data.tree_count, [
            Row(command, "command", data.tree),
            Row(single, "command.jobs1", data.tree),
            Row("the module's manifest, sorted and written", "command.module", data.tree),
            Row(finds, "command.find", data.tree),
            Row(rhashes, "command.rhash", data.tree),
        ]),
        ("skewed", f"manifest of {data.tree_count:,} files of 1 KiB, nine tenths in one folder",
         data.skewed_tree, data.tree_count, [
            Row(command, "command", data.skewed_tree),
            Row(single, "command.jobs1", data.skewed_tree),
            Row(finds, "command.find", data.skewed_tree),
        ]),
        ("big", f"manifest of {data.big_count:,} files of 1 MiB", data.big_tree, data.big_count, [
            Row(command, "command", data.big_tree),
            Row(single, "command.jobs1", data.big_tree),
            Row(finds, "command.find", data.big_tree),
        ]),
        ("pinned", f"manifest of {small}, pinned to two cores", data.tree, data.tree_count, [
            Row(f"`taskset` {command}", "command.pinned", data.tree),
            Row(f"`taskset` {single}", "command.pinned.jobs1", data.tree),
            Row("`taskset` `find -L \u2026 \\| xargs -0 -P 2 sha256sum`", "command.pinned.find",
                data.tree),
        ]),
        ("check", f"check of the list of {small}", data.tree_list, None, [
            Row("`veltamore check`", "check", data.tree_list),
            Row("`veltamore check --jobs 1`", "check.jobs1", data.tree_list),
            Row("`sha256sum -c`", "check.sha256sum", data.tree_list),
        ]),
    ]
    if cpus < 2:
        tables = [table for table in tables if table[0] != "pinned"]
    lines = []
    found: dict[str, dict[str, Row]] = {}
    for key, title, argument, count, rows in tables:
        rows = with_tools(rows, report)
        log(f"== {title}")
        measure.run_table(rows, options.rounds, count, log)
        measure.attach_memory(rows)
        found[key] = {row.route: row for row in rows}
        for i, line in enumerate(timing_lines(rows, lambda row: "")):
            lines.append([title if i == 0 else ""] + line[:2] + line[3:])
    report.section(
        f"The command ({cpus} usable processors)",
        markdown_table(["case", "route", "median time", "time ÷ the first route's", "peak RSS"],
                       lines),
    )

    def compare(key, what, faster, slower, wanted, passes, digits=2):
        rows = found.get(key, {})
        if faster in rows and slower in rows:
            value = paired_ratio(rows[faster], rows[slower])
            report.target(what, f"{value:.{digits}f}", wanted, passes(value))
        else:
            report.not_measured(what, wanted)

    compare("thousand", "`manifest` of 1,000 files of 1 KiB: time ÷ `rhash -r --sha256`'s",
            "command", "tree.rhash", "≤ 1", lambda v: v <= 1, 3)
    for key in ["small", "skewed"]:
        compare(key, f"`manifest`, {key} tree: time ÷ `find \\| xargs -P {cpus}`'s",
                "command", "command.find", "≤ 0.6", lambda v: v <= 0.6, 3)
    what = (f"`manifest` of {data.tree_count:,} files of 1 KiB: time ÷ the best "
            f"`xargs -P {cpus}` peer's (sha256sum, rhash)")
    rows = found.get("small", {})
    peers = [rows[name] for name in ("command.find", "command.rhash") if name in rows]
    if "command" in rows and peers:
        value = measure.median([ours / min(theirs) for ours, *theirs in
                                zip(rows["command"].times, *[peer.times for peer in peers])])
        report.target(what, f"{value:.3f}", "≤ 0.45", value <= 0.45)
    else:
        report.not_measured(what, "≤ 0.45")
    compare("big", f"`manifest`, 1 MiB files: speed-up over `--jobs 1` ({cpus} usable)",
            "command.jobs1", "command", f"≥ {0.8 * cpus:.1f}", lambda v: v >= 0.8 * cpus)
    compare("pinned", "`manifest`, two cores: speed-up over `--jobs 1`",
            "command.pinned.jobs1", "command.pinned", "≥ 1.7", lambda v: v >= 1.7)
    compare("pinned", "`manifest`, two cores: time ÷ `xargs -P 2`'s",
            "command.pinned", "command.pinned.find", "< 1", lambda v: v < 1, 3)
    compare("small", "`manifest --jobs 1`: time ÷ the module's manifest, sorted and written",
            "command.jobs1", "command.module", "≤ 1.0", lambda v: v <= 1.0, 3)
    compare("check", f"`check`: speed-up over `--jobs 1` ({cpus} usable)",
            "check.jobs1", "check", f"≥ {0.5 * cpus:.1f}", lambda v: v >= 0.5 * cpus)
    compare("check", "`check`: time ÷ `sha256sum -c`'s", "check", "check.sha256sum", "< 1",
            lambda v: v < 1, 3)
    what = f"`manifest` of {data.tree_count:,} files: peak RSS ÷ the bare module call's"
    command_row = found.get("small", {}).get("command")
    if command_row is not None and command_row.tool_peak_kib is not None:
        bare = measure.memory_of("tree.veltamore", data.tree, at_least=options.memory_rounds)
        value = command_row.tool_peak_kib / bare["peak_kib"]
        report.target(what, f"{value:.2f} ({mib(command_row.tool_peak_kib)} ÷ "
                      f"{mib(bare['peak_kib'])})", "≤ 1.20", value <= 1.2)
    else:
        report.not_measured(what, "≤ 1.20")


def hyperfine_medians(commands: list[list[str]], runs: int) -> list[float]:
    """One hyperfine run of the commands, each started straight from
    hyperfine (-N: no shell) and timed from its start to its exit; the
    median time of each."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "times.json")
        subprocess.run(
            ["hyperfine", "-N", "--warmup", "10", "--runs", str(runs), "--style", "none",
             "--export-json", out, *[shlex.join(command) for command in commands]],
            check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
        with open(out) as times:
            return [result["median"] for result in json.load(times)["results"]]


def startup_table(data: inputs.Inputs, options, report: Report) -> None:
    """The time from a process's start to its exit, where the start is most
    of it: veltamore against sha256sum, in alternating hyperfine runs."""
    if not shutil.which("hyperfine"):
        report.missing.append("the start-up table (needs hyperfine)")
        for what in ("`hash` of 1 KiB", "`--version`"):
            report.not_measured(f"{what}: time ÷ `sha256sum`'s", "≤ 2")
        return
    command = routes.COMMAND
    ours = subprocess.run(command + ["hash", data.one_kib_file], capture_output=True, check=True)
    theirs = subprocess.run(["sha256sum", data.one_kib_file], capture_output=True, check=True)
    if ours.stdout != theirs.stdout:
        raise measure.MismatchError(f"hash of 1 KiB: {ours.stdout!r} vs {theirs.stdout!r}")
    pairs = [
        ("`hash` of 1 KiB", [command + ["hash", data.one_kib_file], ["sha256sum", data.one_kib_file]],
         ["`veltamore hash` of a 1 KiB file", "`sha256sum` of the same file"]),
        ("`--version`", [command + ["--version"], ["sha256sum", "--version"]],
         ["`veltamore --version`", "`sha256sum --version`"]),
    ]
    lines = []
    for what, commands, labels in pairs:
        log(f"== start-up: {what}")
        times: list[list[float]] = [[], []]
        ratios = []
        for round_index in range(options.rounds):
            order = [0, 1] if round_index % 2 == 0 else [1, 0]
            medians = hyperfine_medians([commands[i] for i in order], options.startup_runs)
            for i, value in zip(order, medians):
                times[i].append(value)
            ratios.append(times[0][-1] / times[1][-1])
            log(f"  round {round_index + 1}/{options.rounds}: {times[0][-1] * 1e3:.2f} ms vs "
                f"{times[1][-1] * 1e3:.2f} ms")
        ratio = measure.median(ratios)
        lines.append([labels[0], seconds(measure.median(times[0])), "1.000 (reference)"])
        lines.append([labels[1], seconds(measure.median(times[1])), ratio_text(1 / ratio)])
        report.target(f"{what}: time ÷ `sha256sum`'s", f"{ratio:.2f}", "≤ 2", ratio <= 2)
    report.section(
        "Start-up",
        markdown_table(["route", "median time", "time ÷ veltamore's"], lines)
        + f"\n\nTimed by hyperfine from each process's start to its exit (`-N`, "
        f"{options.startup_runs} runs after 10 warm-ups, per command and round; the two "
        "commands alternate which goes first). Each ratio is the median over the rounds.")


OPENSSL_RATE = re.compile(r"^sha256\s+([\d.]+)k\s*$", re.MULTILINE)


def openssl_speed() -> float:
    """One core's SHA-256 rate in bytes a second, as `openssl speed` gives it
    for 64 KiB blocks that stay in its cache."""
    completed = subprocess.run(
        ["openssl", "speed", "-evp", "sha256", "-bytes", "65536", "-seconds", "2"],
        capture_output=True, text=True, check=True)
    return float(OPENSSL_RATE.search(completed.stdout)[1]) * 1000


def hash_table(data: inputs.Inputs, options, report: Report) -> None:
    """`veltamore hash` of one large file in the page cache against one
    core's SHA-256 ceiling, measured in alternation with it."""
    what = f"`hash` of {options.hash_mib:,} MiB cached ÷ `openssl speed -evp sha256 -bytes 65536`"
    if not shutil.which("openssl"):
        report.not_measured(what, "≥ 0.95")
        return
    log(f"== hash of {options.hash_mib:,} MiB against openssl speed")
    run = routes.prepare("hash", data.hash_file)
    with open(data.hash_file, "rb") as file:
        expected = hashlib.file_digest(file, "sha256").hexdigest()
    size = options.hash_mib * inputs.MIB
    rates: list[float] = []
    ceilings: list[float] = []
    for round_index in range(options.rounds):
        steps = ["hash", "openssl"] if round_index % 2 == 0 else ["openssl", "hash"]
        for step in steps:
            if step == "openssl":
                ceilings.append(openssl_speed())
                continue
            start = time.perf_counter()
            digest = routes.parse_one_sum(run())
            rates.append(size / (time.perf_counter() - start))
            if digest != expected:
                raise measure.MismatchError(f"hash of the large file: {digest} vs {expected}")
        log(f"  round {round_index + 1}/{options.rounds}: {rates[-1] / 1e9:.3f} GB/s vs "
            f"{ceilings[-1] / 1e9:.3f} GB/s")
    ratio = measure.median([rate / ceiling for rate, ceiling in zip(rates, ceilings)])
    peak = routes.tool_peak_kib("hash", data.hash_file)
    report.section(
        f"`hash` of one file of {options.hash_mib:,} MiB, page cache warm",
        markdown_table(
            ["route", "median rate", "rate ÷ `openssl speed`'s", "peak RSS"],
            [["`veltamore hash`", f"{measure.median(rates) / 1e6:.0f} MB/s", ratio_text(ratio),
              "–" if peak is None else f"{mib(peak)} ¹"],
             ["`openssl speed -evp sha256 -bytes 65536` (one core, 2 s)",
              f"{measure.median(ceilings) / 1e6:.0f} MB/s", "1.000", "–"]]))
    report.target(what, f"{ratio:.3f}", "≥ 0.95", ratio >= 0.95)


def new_table(data: inputs.Inputs, options, report: Report) -> None:
    """check --new of a large tree with one file moved and one new, against
    what it saves a user: a manifest of the tree and a check of the list."""
    title = f"check --new of {data.new_count:,} files, one moved and one new"
    rows = [
        Row("`veltamore check --new`", "new.check", data.new_case),
        Row("`veltamore manifest` + `veltamore check`", "new.both", data.new_case),
    ]
    rounds = min(options.rounds, 5)
    log(f"== {title}")
    measure.run_table(rows, rounds, None, log)
    measure.attach_memory(rows)
    report.section(title.capitalize(), markdown_table(
        ["route", "median time", "time ÷ `check --new`'s", "peak RSS"],
        [line[:2] + line[3:] for line in timing_lines(rows, lambda row: "")]))
    value = paired_ratio(rows[0], rows[1])
    report.target(f"`check --new` of {data.new_count:,} files ÷ (manifest + check)",
                  f"{value:.2f}", "≤ 1.5", value <= 1.5)


# Blocks and calls per block of the first-versus-last measurement, by length.
CONSTANT_TIME_CASES = ((64, "64 characters", 4000, 200), (65536, "65,536 characters", 400, 20))


def dask_table(data: inputs.Inputs, options, report: Report) -> None:
    """The manifest on a LocalCluster of 4 worker processes with 4 threads
    each, all on this host, against the local command with 16 jobs: what
    the scheduler, the tasks and the merge cost. Each shard's program reads
    4 files at a time, its worker's share of the host, as on 4 hosts of 4
    processors; so 4 shards against 1 is what 4 such hosts give over one."""
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        report.missing.append("the Dask table (needs dask[distributed])")
        return
    trees = [
        (f"{data.tree_count:,} files of 1 KiB in {options.tree_fanout ** 3:,} folders",
         data.tree, data.tree_count),
        (f"{data.big_count:,} files of 1 MiB", data.big_tree, data.big_count),
    ]
    lines = []
    found = []
    with LocalCluster(n_workers=4, threads_per_worker=4, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=50) as cluster, \
            Client(cluster) as client:
        routes.DASK["client"] = client
        try:
            for title, top, count in trees:
                rows = [
                    Row("`veltamore manifest --jobs 16`", "dask.local", top),
                    Row("`veltamore_dask.manifest`, 4 shards (4 workers × 4 threads)",
                        "dask.shards4", top),
                    Row("`veltamore_dask.manifest`, 1 shard", "dask.shards1", top),
                ]
                log(f"== on Dask: manifest of {title}")
                measure.run_table(rows, options.rounds, count, log)
                found.append((title, rows))
                for i, row in enumerate(rows):
                    ratio = "1.000 (reference)" if i == 0 else ratio_text(row.median_ratio)
                    lines.append([title if i == 0 else "", row.label, seconds(row.median_time),
                                  ratio])
        finally:
            routes.DASK.clear()
    speedups = "; ".join(
        f"{title}: {paired_ratio(rows[2], rows[1]):.2f}" for title, rows in found)
    report.section(
        "Manifests on Dask, one host",
        markdown_table(["tree", "route", "median time", "time ÷ the local command's"], lines)
        + f"\n\nTime of 1 shard ÷ time of 4 shards (the median over the rounds): {speedups}.")


def compare_table(options, report: Report) -> None:
    compare_hashes = veltamore.compare_hashes
    digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
    equal = measure.variants(digest)[0]
    strings = {}
    for length, _, _, _ in CONSTANT_TIME_CASES:
        text = (digest * (length // len(digest) + 1))[:length]
        _, first, last = measure.variants(text)
        measure.check_comparisons(compare_hashes, text, *measure.variants(text))
        strings[length] = (text, first, last)

    log("== compare_hashes")
    routes_compared = [("`compare_hashes`", compare_hashes),
                       ("`hmac.compare_digest`", hmac.compare_digest)]
    per_call: list[list[float]] = [[], []]
    ratios: list[float] = []
    first_times: dict[int, list[float]] = {length: [] for length in strings}
    last_times: dict[int, list[float]] = {length: [] for length in strings}
    first_ratios: dict[int, list[float]] = {length: [] for length in strings}
    for round_index in range(options.rounds):
        times = [0.0, 0.0]
        for i in measure.round_order(2, round_index):
            times[i] = measure.per_call(routes_compared[i][1], digest, equal, options.compare_calls)
            per_call[i].append(times[i])
        ratios.append(times[1] / times[0])
        for length, _, blocks, calls in CONSTANT_TIME_CASES:
            text, first, last = strings[length]
            t_first, t_last = measure.interleaved(compare_hashes, text, first, last, blocks, calls)
            first_times[length].append(t_first)
            last_times[length].append(t_last)
            first_ratios[length].append(t_first / t_last)
        log(f"  round {round_index + 1}/{options.rounds}: {times[0]:.1f} vs {times[1]:.1f} ns per "
            "call; first/last " + ", ".join(f"{first_ratios[n][-1]:.3f} ({n})" for n in strings))

    median = measure.median
    text = markdown_table(
        ["route", "median time per call", "time ÷ `compare_hashes`'s"],
        [[routes_compared[0][0], f"{median(per_call[0]):.1f} ns", "1.000 (reference)"],
         [routes_compared[1][0], f"{median(per_call[1]):.1f} ns", ratio_text(median(ratios))]],
    )
    lines = [[label, f"{median(first_times[length]):.1f} ns",
              f"{median(last_times[length]):.1f} ns", f"{median(first_ratios[length]):.3f}"]
             for length, label, _, _ in CONSTANT_TIME_CASES]
    text += (
        f"\n\nTwo equal 64-character digests (distinct objects), {options.compare_calls:,} "
        "calls a round in a loop. Below, `compare_hashes` on strings of equal length that "
        "differ in the first or in the last character, timed in alternating blocks:\n\n"
        + markdown_table(["length", "differ at the first", "differ at the last",
                          "first ÷ last (median of rounds)"], lines)
    )
    report.section("`compare_hashes`", text)
    value = median(ratios)
    report.target("`compare_hashes`: speed per call ÷ `hmac.compare_digest`'s",
                  f"{value:.2f}", "≥ 1.00", value >= 1.0)
    for length, label, _, _ in CONSTANT_TIME_CASES:
        value = median(first_ratios[length])
        report.target(f"`compare_hashes`, {label}: first ÷ last difference",
                      f"{value:.3f}", "0.97 – 1.03", abs(value - 1) <= 0.03)


def memory_table(data: inputs.Inputs, options, report: Report) -> None:
    one_mib_file = next(
        os.path.join(d, names[0]) for d, _, names in sorted(os.walk(data.big_tree)) if names
    )
    file_rows = [
        Row(f"`calculate_hash`, {options.memory_mib:,} MiB file", "file.veltamore",
            data.memory_file),
        Row(f"`hashlib.file_digest`, {options.memory_mib:,} MiB file", "file.hashlib",
            data.memory_file),
        Row("`calculate_hash`, 1 MiB file", "file.veltamore", one_mib_file),
    ]
    tree_rows = [
        Row(f"`calculate_directory_manifest`, {data.tree_count:,} files", "tree.veltamore",
            data.tree),
        Row(f"`os.walk` + `hashlib`, {data.tree_count:,} files", "tree.walk", data.tree),
    ]
    log("== peak memory in fresh children")
    measure.probe_rows(file_rows, options.memory_rounds, log)
    measure.probe_rows(tree_rows, options.memory_rounds, log)
    lines = []
    memory = {row.label: measure.memory_of(row.route, row.argument)
              for row in file_rows + tree_rows}
    for row in file_rows + tree_rows:
        m = memory[row.label]
        lines.append([row.label, mib(m["peak_kib"]), f"{m['added_kib']:,.0f} KiB",
                      f"{mib(m['baseline_kib'])}"])
    reset = all(m["reset"] for m in memory.values())
    note = (
        "the peak was reset after the imports" if reset
        else "the peak could not be reset: the lifetime peak was used"
    )
    report.section(
        "Peak memory",
        markdown_table(["run", "peak RSS", "added over the import", "RSS after the import"], lines)
        + f"\n\nMedian of {options.memory_rounds} fresh interpreters per row; {note}.",
    )
    value = memory[file_rows[0].label]["added_kib"]
    report.target(f"{options.memory_mib:,} MiB file: peak RSS added over the import",
                  f"{value:,.0f} KiB", "< 1,024 KiB", value < 1024)
    value = memory[tree_rows[0].label]["added_kib"] / memory[tree_rows[1].label]["added_kib"]
    report.target("Manifest of the small files: peak added ÷ `os.walk` + `hashlib`'s",
                  f"{value:.2f}", "≤ 1.20", value <= 1.2)


# --- main ---------------------------------------------------------------------------------


# Options that change where things go, not what is measured.
PLACE_OPTIONS = ("--output", "--tmpdir")


def measured_arguments(argv: list[str]) -> list[str]:
    """The arguments without those that do not change the measurement."""
    kept = []
    skip = False
    for argument in argv:
        if skip:
            skip = False
        elif argument in PLACE_OPTIONS:
            skip = True
        elif argument == "--keep" or argument.split("=", 1)[0] in PLACE_OPTIONS:
            pass
        else:
            kept.append(argument)
    return kept


def main(argv=None) -> int:
    options = parse_options(sys.argv[1:] if argv is None else argv)
    started = time.monotonic()
    machine = machine_line()
    needs_files = set(options.only) - {"compare"}
    root = tempfile.mkdtemp(prefix="veltamore-bench-", dir=options.tmpdir)
    report = Report()
    try:
        data = inputs.make_inputs(root, options, options.only, log)
        if needs_files:
            log("warming the page cache")
            total = inputs.warm_page_cache(root)
            log(f"  read {total / inputs.MIB:,.0f} MiB")
        if "file" in options.only:
            file_table(data, options, report)
        if "files" in options.only:
            files_table(data, options, report)
        if "manifest" in options.only:
            manifest_table(data, options, report)
        if "startup" in options.only:
            startup_table(data, options, report)
        if "command" in options.only:
            command_table(data, options, report)
        if "hash" in options.only:
            hash_table(data, options, report)
        if "new" in options.only:
            new_table(data, options, report)
        if "compare" in options.only:
            compare_table(options, report)
        if "memory" in options.only:
            memory_table(data, options, report)
        if "dask" in options.only:
            dask_table(data, options, report)
    except measure.MismatchError as error:
        log(f"MISMATCH: {error}")
        return 2
    finally:
        if options.keep:
            log(f"inputs kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)

    command = "python bench/run.py" + "".join(
        " " + shlex.quote(a) for a in measured_arguments(sys.argv[1:] if argv is None else argv)
    )
    parts = [
        f"Measured on: {machine}.",
        f"Command: `{command}`; {options.rounds} rounds; every route of a table computed the "
        "same digests. Times are medians over the rounds; each ratio is the median over the "
        "rounds of the route's time divided by veltamore's in the same round.",
    ]
    parts += report.sections
    if any(t in options.only for t in ("file", "files", "manifest", "command", "hash", "new")):
        parts.append(PEAK_NOTE)
    if report.missing:
        parts.append("Not run, for want of the programs: " + "; ".join(report.missing) + ".")
    verdicts = {True: "PASS", False: "MISS", None: "–"}
    target_lines = [[what, shown, wanted, verdicts[passed]]
                    for what, shown, wanted, passed in report.targets]
    parts.append("### Targets\n\n" + markdown_table(["target", "measured", "wanted", ""],
                                                     target_lines))
    markdown = "\n\n".join(parts) + "\n"
    sys.stdout.write(markdown)
    if options.output:
        with open(options.output, "w", encoding="utf-8") as out:
            out.write(markdown)
    log(f"done in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
