"""The veltamore command, run as a user runs it: `python -m veltamore_cli`
and the installed `veltamore` script. GNU sha256sum and find are the oracles
for the digest lines, the escaping of names, the reports of a check and the
set of files that a walk that follows links should find."""

import json
import os
import pathlib
import pty
import subprocess
import sys

import pytest

import veltamore
from helpers import NOBODY

LAUNCHERS = {
    "module": [sys.executable, "-m", "veltamore_cli"],
    "script": [str(pathlib.Path(sys.executable).with_name("veltamore"))],
}

# Every kind of name that the line format has to carry through.
AWKWARD_NAMES = [
    "plain",
    "with space",
    " leading space",
    "back\\slash",
    "\\leading backslash",
    "line\nbreak",
    "carriage\rreturn",
    "both\\\nkinds",
    "*star",
    "naïve é 日本",
]


def run(*args, cwd, launcher="module", stdin=None, stderr=subprocess.PIPE):
    return subprocess.run(
        LAUNCHERS[launcher] + list(args),
        cwd=cwd,
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=stderr,
        timeout=120,
    )


def oracle(*command, cwd, stdin=None):
    return subprocess.run(list(command), cwd=cwd, input=stdin, capture_output=True, timeout=120)


def found_by_find(cwd, directory="tree"):
    """The regular files under `directory`, links followed, each directory
    entered once per road: GNU find -L, sorted by their bytes."""
    listing = oracle("find", "-L", directory, "-type", "f", "-print0", cwd=cwd).stdout
    return sorted(listing.split(b"\0")[:-1])


def sha256sum_of(cwd, names, *flags):
    completed = oracle("sha256sum", *flags, "--", *names, cwd=cwd)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def warnings(stderr):
    return [line.split(b": ", 1)[1] for line in stderr.splitlines() if b"WARNING" in line]


def make_tree(root):
    """root/tree: files with awkward names at the top and below, nested
    directories, a link to a file, a link to a directory, links back to the
    top (one at the top, one deeper), one to the directory above the top,
    a broken link, an empty file and a pipe."""
    tree = root / "tree"
    (tree / "sub" / "deep").mkdir(parents=True)
    (tree / "other").mkdir()
    for number, name in enumerate(AWKWARD_NAMES):
        (tree / name).write_bytes(f"top {number}\n".encode())
        (tree / "other" / name).write_bytes(f"other {number}\n".encode() * 1000)
    (tree / "sub" / "deep" / "leaf").write_bytes(b"leaf")
    (tree / "sub" / "empty").write_bytes(b"")
    (tree / "sub" / "to-file").symlink_to("../plain")
    (tree / "alias").symlink_to("sub")
    (tree / "self").symlink_to(".")
    (tree / "sub" / "deep" / "to-top").symlink_to("../..")
    (tree / "sub" / "above-top").symlink_to("../..")
    (tree / "broken").symlink_to("nowhere")
    os.mkfifo(tree / "pipe")
    return tree


@pytest.fixture
def root(tmp_path):
    make_tree(tmp_path)
    return tmp_path


@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_manifest_and_hash_write_what_sha256sum_writes(root, launcher):
    names = found_by_find(root)
    assert len(names) > 2 * len(AWKWARD_NAMES)  # links were followed
    manifest = run("manifest", "tree", cwd=root, launcher=launcher)
    assert (manifest.returncode, manifest.stderr) == (0, b"")
    assert manifest.stdout == sha256sum_of(root, names)

    hashed = run("hash", *[f"tree/{name}" for name in AWKWARD_NAMES], cwd=root, launcher=launcher)
    assert (hashed.returncode, hashed.stderr) == (0, b"")
    assert hashed.stdout == sha256sum_of(root, [f"tree/{name}" for name in AWKWARD_NAMES])

    (root / "MANIFEST").write_bytes(manifest.stdout)
    checked = oracle("sha256sum", "--strict", "-c", "MANIFEST", cwd=root)
    assert (checked.returncode, checked.stderr) == (0, b"")
    assert checked.stdout.count(b": OK\n") == len(names)


@pytest.mark.parametrize("flags", [[], ["--binary"], ["--tag"]], ids=["text", "binary", "tag"])
def test_check_reads_what_sha256sum_writes(root, flags):
    (root / "SUMS").write_bytes(sha256sum_of(root, found_by_find(root), *flags))
    ours = run("check", "SUMS", cwd=root)
    theirs = oracle("sha256sum", "-c", "SUMS", cwd=root)
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert ours.stdout == theirs.stdout


def change_one_byte(tree):
    path = tree / "other" / "naïve é 日本"
    data = bytearray(path.read_bytes())
    data[-2] ^= 1
    path.write_bytes(bytes(data))
    return "tree/other/naïve é 日本: FAILED"


def delete_one(tree):
    (tree / "with space").unlink()
    return "tree/with space: FAILED open or read"


def add_one(tree):
    (tree / "other" / "line\nslipped in").write_bytes(b"new")
    return "\\tree/other/line\\nslipped in: NEW"


@pytest.mark.parametrize("change", [change_one_byte, delete_one, add_one])
def test_a_change_is_reported_like_sha256sum_reports_it(root, change):
    assert run("manifest", "tree", "-o", "MANIFEST", cwd=root).returncode == 0
    unchanged = run("check", "MANIFEST", "--new", "tree", cwd=root)
    assert (unchanged.returncode, unchanged.stderr) == (0, b"")

    report = change(root / "tree").encode()
    checked = run("check", "MANIFEST", "--new", "tree", cwd=root)
    assert checked.returncode == 1
    assert report + b"\n" in checked.stdout
    theirs = oracle("sha256sum", "-c", "MANIFEST", cwd=root)
    if change is add_one:
        assert checked.stdout == theirs.stdout + report + b"\n"
        assert warnings(checked.stderr) == [b"WARNING: 1 file is not listed in the manifest"]
    else:
        assert checked.stdout == theirs.stdout
        assert warnings(checked.stderr) == warnings(theirs.stderr)

    quiet = run("check", "--quiet", "MANIFEST", "--new", "tree", cwd=root)
    assert (quiet.returncode, quiet.stdout) == (1, report + b"\n")


def test_counts_of_several_failures_are_worded_like_sha256sum(root):
    assert run("manifest", "tree", "-o", "MANIFEST", cwd=root).returncode == 0
    for name in ["plain", "back\\slash"]:
        (root / "tree" / "other" / name).write_bytes(b"changed")
    for name in ["carriage\rreturn", "line\nbreak"]:
        (root / "tree" / "other" / name).unlink()
    checked = run("check", "MANIFEST", cwd=root)
    theirs = oracle("sha256sum", "-c", "MANIFEST", cwd=root)
    assert checked.returncode == theirs.returncode == 1
    assert checked.stdout == theirs.stdout
    assert warnings(checked.stderr) == warnings(theirs.stderr)
    assert len(warnings(checked.stderr)) == 2


def test_parallel_manifest_is_identical_and_json_is_the_dict(root):
    tree = root / "tree"
    # Names that are not UTF-8 have no path text; the walk leaves out what lies under them.
    os.mkdir(os.fsencode(tree) + b"/dir-\xff")
    (pathlib.Path(os.fsdecode(os.fsencode(tree) + b"/dir-\xff")) / "f").write_bytes(b"x")
    pathlib.Path(os.fsdecode(os.fsencode(tree) + b"/file-\xff")).write_bytes(b"y")
    (tree / "sub" / "deep" / "more").mkdir()
    for number in range(5):
        (tree / f"part{number}" / "inner").mkdir(parents=True)
        (tree / f"part{number}" / "inner" / "f").write_bytes(bytes([number]) * 70_000)
        (tree / f"part{number}" / "back").symlink_to("..")

    single = run("manifest", "tree", "--jobs", "1", cwd=root)
    parallel = run("manifest", "tree", "--jobs", "4", cwd=root)
    assert (parallel.returncode, parallel.stderr) == (0, b"")
    assert parallel.stdout == single.stdout

    expected = veltamore.calculate_directory_manifest(str(tree))
    for jobs in ["1", "4"]:
        written = run("manifest", str(tree), "--json", "--jobs", jobs, cwd=root)
        assert written.returncode == 0
        assert json.loads(written.stdout) == expected
        assert list(json.loads(written.stdout)) == sorted(expected, key=str.encode)


def test_manifest_inside_its_tree_leaves_itself_out(root):
    for _ in range(2):  # the second run finds the first one's file
        written = run("manifest", "tree", "-o", "tree/sub/MANIFEST", cwd=root)
        assert (written.returncode, written.stdout, written.stderr) == (0, b"", b"")
    assert b"MANIFEST" not in (root / "tree" / "sub" / "MANIFEST").read_bytes()
    checked = run("check", "--quiet", "tree/sub/MANIFEST", "--new", "tree", cwd=root)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")


def test_check_reads_standard_input(root):
    manifest = run("manifest", "tree", cwd=root).stdout
    checked = run("check", "-", cwd=root, stdin=manifest)
    assert (checked.returncode, checked.stderr) == (0, b"")
    assert checked.stdout == oracle("sha256sum", "-c", "-", cwd=root, stdin=manifest).stdout


DIGEST = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"  # of b"x"


@pytest.mark.parametrize(
    "manifest, verdict",
    [
        (f"{DIGEST}  f", "matches"),
        (f"{DIGEST} *f", "matches"),
        (f"{DIGEST.upper()}  f", "matches"),
        (f"{DIGEST}  f\r", "matches"),
        (f"  {DIGEST}  f", "matches"),
        (f"# a comment\n\n{DIGEST}  f", "matches"),
        (f"{DIGEST} f", "matches"),
        (f"{DIGEST}\tf", "matches"),
        (f"SHA256 (f) = {DIGEST}\nSHA256(f)= {DIGEST}\n{DIGEST} f", "matches"),
        (f"{DIGEST}   f", "unreadable"),  # the name is a space and f
        (f"{DIGEST} f\n{DIGEST}  f", "unreadable"),  # single spaces settled: the same
        (f"\\{DIGEST}  \\\\f", "unreadable"),  # the name is a backslash and f
        (f"{DIGEST}  f\n{DIGEST} f", 2),  # the two forms are never mixed
        (f"{DIGEST} *f\n{DIGEST}\tf", 2),
        (f"\\{DIGEST}  f\\x", 1),
        (f"\\{DIGEST}  f\\", 1),
        (f"{DIGEST}  f\n{DIGEST[:-1]}  f", 2),
        (f"{DIGEST}0  f", 1),
        (DIGEST, 1),
        (f"MD5 (f) = {DIGEST[:32]}", 1),
        ("f", 1),
    ],
)
def test_manifest_lines_are_read_as_sha256sum_reads_them(tmp_path, manifest, verdict):
    (tmp_path / "f").write_bytes(b"x")
    (tmp_path / "SUMS").write_bytes(f"{manifest}\n".encode())
    theirs = oracle("sha256sum", "--strict", "-c", "SUMS", cwd=tmp_path)
    ours = run("check", "SUMS", cwd=tmp_path)
    if isinstance(verdict, int):  # malformed at that line
        assert b"properly formatted" in theirs.stderr
        assert (ours.returncode, ours.stdout) == (2, b"")  # nothing is checked
        assert ours.stderr == f"veltamore: SUMS: line {verdict} is improperly formatted\n".encode()
    else:
        assert ours.stdout == theirs.stdout
        assert ours.returncode == theirs.returncode == (0 if verdict == "matches" else 1)


NO_DIRECTORY = "The specified directory does not exist"


def run_unprivileged_command(*args, cwd):
    """The command as an unprivileged user. The interpreter may live where
    that user cannot read, so the child first loads all that the command
    needs: it writes help and the (empty) manifest of a tree with one empty
    part, over two processes."""
    warm_up = cwd / "warm-up"
    (warm_up / "part").mkdir(parents=True, exist_ok=True)
    code = (
        "import os, sys, veltamore_cli\n"
        "veltamore_cli.build_parser().format_help()\n"
        "assert veltamore_cli.main(['manifest', sys.argv[1], '--jobs', '2']) == 0\n"
        f"os.setgroups([]); os.setgid({NOBODY}); os.setuid({NOBODY})\n"
        "sys.exit(veltamore_cli.main(sys.argv[2:]))\n"
    )
    return subprocess.run(
        [sys.executable, "-c", code, str(warm_up), *args], cwd=cwd, capture_output=True, timeout=60
    )


@pytest.mark.parametrize(
    "args, message",
    [
        (["manifest", "missing"], f"missing: {NO_DIRECTORY}"),
        (["manifest", "missing", "--jobs", "4"], f"missing: {NO_DIRECTORY}"),
        (["check", "missing"], "missing: No such file or directory"),
        (["check", "tree"], "tree: Is a directory"),
        (["check", "BROKEN"], "BROKEN: line 3 is improperly formatted"),
        (["check", "MANIFEST", "--new", "missing"], f"missing: {NO_DIRECTORY}"),
        (["manifest", "tree", "-o", "missing/M"], "missing/M: No such file or directory"),
        (["manifest", "tree", "--jobs", "0"], None),
        (["verify", "MANIFEST"], None),
        ([], None),
    ],
)
def test_errors_are_one_line_with_status_2(root, args, message):
    (root / "MANIFEST").write_bytes(run("manifest", "tree", cwd=root).stdout)
    lines = (root / "MANIFEST").read_bytes().splitlines(keepends=True)
    lines.insert(2, b"not a digest line\n")
    (root / "BROKEN").write_bytes(b"".join(lines))
    completed = run(*args, cwd=root)
    assert completed.returncode == 2
    assert completed.stderr.startswith(b"veltamore: ")
    assert completed.stderr.count(b"\n") == 1
    if message is not None:
        assert completed.stderr == f"veltamore: {message}\n".encode()
        assert completed.stdout == b""


def test_unreadable_manifest(shared_tmp):
    (shared_tmp / "MANIFEST").write_text(f"{DIGEST}  f\n")
    (shared_tmp / "MANIFEST").chmod(0)
    completed = run_unprivileged_command("check", "MANIFEST", cwd=shared_tmp)
    assert (completed.returncode, completed.stdout) == (2, b"")
    assert completed.stderr == b"veltamore: MANIFEST: Permission denied\n"


def test_unreadable_subdirectory_fails_the_whole_manifest(shared_tmp):
    make_tree(shared_tmp)
    (shared_tmp / "tree" / "other").chmod(0)
    for jobs in ["1", "4"]:
        completed = run_unprivileged_command("manifest", "tree", "--jobs", jobs, cwd=shared_tmp)
        assert (completed.returncode, completed.stdout) == (2, b"")
        assert completed.stderr.startswith(b"veltamore: tree: Permission denied")
        assert completed.stderr.count(b"\n") == 1


def test_hash_reports_each_file_it_cannot_read_and_goes_on(root):
    completed = run("hash", "tree/plain", "tree/missing", "tree/sub", "tree/with space", cwd=root)
    assert completed.returncode == 1
    assert completed.stdout == sha256sum_of(root, ["tree/plain", "tree/with space"])
    assert completed.stderr.splitlines() == [
        b"veltamore: tree/missing: No such file or directory (os error 2)",
        b"veltamore: tree/sub: Is a directory (os error 21)",
    ]


def run_on_terminal(*args, cwd):
    """Runs the command with standard error on a terminal; gives its
    standard output and what reached the terminal."""
    controller, terminal = pty.openpty()
    try:
        completed = run(*args, cwd=cwd, stderr=terminal)
    finally:
        os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal is gone once everything is read
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return completed, shown


@pytest.mark.parametrize(
    "args, progress",
    [
        (["check", "MANIFEST"], b"checked 4/4"),
        (["check", "--quiet", "MANIFEST"], None),
        (["manifest", "tree", "--jobs", "4"], b"parts 2/2"),
        (["manifest", "tree", "--jobs", "4", "--quiet"], None),
    ],
)
def test_progress_is_shown_only_on_a_terminal(tmp_path, args, progress):
    for path in ["tree/a/f", "tree/b/g", "tree/h", "tree/i"]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_bytes(path.encode())
    (tmp_path / "MANIFEST").write_bytes(run("manifest", "tree", cwd=tmp_path).stdout)
    on_pipe = run(*args, cwd=tmp_path)
    assert (on_pipe.returncode, on_pipe.stderr) == (0, b"")
    on_terminal, shown = run_on_terminal(*args, cwd=tmp_path)
    assert (on_terminal.returncode, on_terminal.stdout) == (0, on_pipe.stdout)
    if progress is None:
        assert shown == b""
    else:
        assert progress in shown
        assert shown.endswith(b"\r\x1b[K")  # the line is cleared at the end


@pytest.mark.parametrize("command", [[], ["hash"], ["manifest"], ["check"]])
def test_help_has_an_example(tmp_path, command):
    completed = run(*command, "--help", cwd=tmp_path)
    assert completed.returncode == 0
    assert b"example" in completed.stdout
    assert f"veltamore {' '.join(command)}".encode() in completed.stdout
