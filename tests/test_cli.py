"""The veltamore command, run as a user runs it: the installed program. GNU
sha256sum and find are the oracles for the reports of a check and the set
of files that a walk that follows links should find; test_cli_sha256sum.py
holds the line format."""

import hashlib
import importlib.metadata
import json
import os
import pathlib
import random
import re
import signal
import stat
import subprocess
import sys
import time
import tomllib
from contextlib import suppress

import pytest

try:
    import pty
except ImportError:  # Windows
    pty = None

from helpers import (
    AWKWARD_NAMES,
    DIGEST_OF_X,
    COMMAND,
    LONG_PATH_TREE,
    WINDOWS,
    WINDOWS_SHAPED,
    command_environment,
    ROOT,
    found_by_find,
    linux_tool,
    make_tree,
    command_needs_links,
    named_here,
    not_under_sanitizer,
    oracle,
    posix_only,
    run_command,
    run_unprivileged_command,
    sha256sum_of,
    start_under_wine_again,
    system_text,
    tree_under_a_long_path,
    walked_here,
    warnings,
)

needs_terminals = posix_only("pseudo-terminals are POSIX's (Windows has consoles)")
needs_setuid = posix_only("setuid and POSIX permissions: Windows has access control lists")


@pytest.fixture
def root(tmp_path):
    make_tree(tmp_path)
    return tmp_path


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
    if WINDOWS_SHAPED:  # no line break in a Windows name
        (tree / "other" / "slipped in").write_bytes(b"new")
        return "tree/other/slipped in: NEW"
    (tree / "other" / "line\nslipped in").write_bytes(b"new")
    return "\\tree/other/line\\nslipped in: NEW"


@pytest.mark.parametrize("change", [change_one_byte, delete_one, add_one])
def test_a_change_is_reported_like_sha256sum_reports_it(root, change):
    assert run_command("manifest", "tree", "-o", "MANIFEST", cwd=root).returncode == 0
    unchanged = run_command("check", "MANIFEST", "--new", "tree", cwd=root)
    assert (unchanged.returncode, unchanged.stderr) == (0, b"")

    report = named_here(change(root / "tree").encode())
    checked = run_command("check", "MANIFEST", "--new", "tree", cwd=root)
    assert checked.returncode == 1
    assert report + b"\n" in checked.stdout
    theirs = oracle("sha256sum", "-c", "MANIFEST", cwd=root)
    if change is add_one:
        assert checked.stdout == named_here(theirs.stdout) + report + b"\n"
        assert warnings(checked.stderr) == [b"WARNING: 1 file is not listed in the manifest"]
    else:
        assert checked.stdout == named_here(theirs.stdout)
        assert warnings(checked.stderr) == warnings(theirs.stderr)

    quiet = run_command("check", "--quiet", "MANIFEST", "--new", "tree", cwd=root)
    assert (quiet.returncode, quiet.stdout) == (1, report + b"\n")


def test_counts_of_several_failures_are_worded_like_sha256sum(root):
    assert run_command("manifest", "tree", "-o", "MANIFEST", cwd=root).returncode == 0
    changed, removed = ["plain", "back\\slash"], ["carriage\rreturn", "line\nbreak"]
    if WINDOWS_SHAPED:  # names that Windows allows
        changed, removed = ["plain", "paren) = x"], ["with space", " leading space"]
    for name in changed:
        (root / "tree" / "other" / name).write_bytes(b"changed")
    for name in removed:
        (root / "tree" / "other" / name).unlink()
    checked = run_command("check", "MANIFEST", cwd=root)
    theirs = oracle("sha256sum", "-c", "MANIFEST", cwd=root)
    assert checked.returncode == theirs.returncode == 1
    assert checked.stdout == named_here(theirs.stdout)
    assert warnings(checked.stderr) == warnings(theirs.stderr)
    assert len(warnings(checked.stderr)) == 2


def add_more_to(tree):
    """Names that are not UTF-8 (a file, and a folder with a file), one with
    control characters and a quote, a wide folder, and parts that each hold
    a link back to the top. Windows names are UTF-16 and hold no control
    character or quote, and Wine makes no links."""
    if not WINDOWS_SHAPED:
        os.mkdir(os.fsencode(tree) + b"/dir-\xff")
        with open(os.fsencode(tree) + b"/dir-\xff/f", "wb") as file:
            file.write(b"x")
        with open(os.fsencode(tree) + b"/file-\xfe\xff", "wb") as file:
            file.write(b"y")
        (tree / "controls \t\x1b\x7f\"").write_bytes(b"z")
    (tree / "wide").mkdir()
    for number in range(300):
        (tree / "wide" / f"w{number:03}").write_bytes(bytes([number % 256]) * number)
    for number in range(5):
        (tree / f"part{number}" / "inner").mkdir(parents=True)
        (tree / f"part{number}" / "inner" / "f").write_bytes(bytes([number]) * 70_000)
        if not WINDOWS_SHAPED:
            (tree / f"part{number}" / "back").symlink_to("..")


@pytest.mark.parametrize("jobs", [[], ["--jobs", "1"], ["--jobs", "2"], ["-j", "7"]])
def test_every_pool_writes_what_find_and_sha256sum_write(root, jobs):
    add_more_to(root / "tree")
    expected = walked_here(sha256sum_of(root, found_by_find(root)))
    written = run_command("manifest", "tree", *jobs, cwd=root)
    assert (written.returncode, written.stderr) == (0, b"")
    assert written.stdout == expected

    as_json = run_command("manifest", "tree", "--json", *jobs, cwd=root)
    assert as_json.returncode == 0
    names = sorted(named_here(name) for name in found_by_find(root))
    digests = {
        json_key(name): hashlib.sha256((root / os.fsdecode(name)).read_bytes()).hexdigest()
        for name in names  # in the order of the bytes
    }
    # What json.dumps writes.
    written = json.dumps(digests, indent=2, ensure_ascii=False) + "\n"
    assert as_json.stdout == written.encode("utf-8")


def json_key(name):
    """A name as --json writes it: as it is when UTF-8; else U+0000, then
    \\xHH for each byte of an ill-formed sequence and each backslash
    doubled."""
    try:
        return name.decode("utf-8")
    except UnicodeDecodeError:
        pass
    key = "\0"
    while name:
        try:
            step = next(length for length in (1, 2, 3, 4) if len(name) >= length and
                        _decodes(name[:length]))
        except StopIteration:
            key += f"\\x{name[0]:02x}"
            name = name[1:]
            continue
        key += name[:step].decode("utf-8").replace("\\", "\\\\")
        name = name[step:]
    return key


def _decodes(piece):
    try:
        piece.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


@pytest.mark.parametrize("jobs", ["1", "4"])
def test_a_dir_too_long_for_one_system_call_is_walked(tmp_path, jobs):
    top = tree_under_a_long_path(tmp_path)
    written = run_command("manifest", top, "--jobs", jobs, cwd=tmp_path)
    assert (written.returncode, written.stderr) == (0, b"")
    assert written.stdout == walked_here(b"".join(
        f"{hashlib.sha256(content).hexdigest()}  {top}/{name}\n".encode()
        for name, content in sorted(LONG_PATH_TREE.items())
    ))


def relative_names(manifest):
    return [line.split(b"  ", 1)[1] for line in manifest.splitlines()]


@pytest.fixture
def excludable(tmp_path):
    for path in ["top.log", "keep.txt", "a/x.log", "a/b/y.log", "a/b/keep.txt", "build/out.bin",
                 "build/sub/z", "logs.d/today", "c/[x]"]:
        (tmp_path / "tree" / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "tree" / path).write_bytes(path.encode())
    return tmp_path


ALL_OF_EXCLUDABLE = {"a/b/keep.txt", "a/b/y.log", "a/x.log", "build/out.bin", "build/sub/z",
                     "c/[x]", "keep.txt", "logs.d/today", "top.log"}


@pytest.mark.parametrize(
    "patterns, left_out",
    [
        (["nothing"], set()),
        (["*.log"], {"top.log", "a/x.log", "a/b/y.log"}),  # a name, at any depth
        (["a/*.log"], {"a/x.log"}),  # a path below DIR: * stops at a slash
        (["a/**.log"], {"a/x.log", "a/b/y.log"}),
        (["a/**/*.log"], {"a/x.log", "a/b/y.log"}),  # **/ stands for no folder too
        (["build"], {"build/out.bin", "build/sub/z"}),  # a folder is not entered
        (["b"], {"a/b/keep.txt", "a/b/y.log"}),
        (["sub/z"], set()),  # paths start at DIR
        (["*.d"], {"logs.d/today"}),
        (["[ab]"], {"a/x.log", "a/b/y.log", "a/b/keep.txt"}),
        (["c/\\[x]"], {"c/[x]"}),  # the brackets themselves
        (["?eep.txt"], {"keep.txt", "a/b/keep.txt"}),
        (["*.log", "build"], {"top.log", "a/x.log", "a/b/y.log", "build/out.bin", "build/sub/z"}),
    ] + ([
        # On Windows a backslash separates the parts as a slash does.
        (["a\\*.log"], {"a/x.log"}),
        (["a\\**\\*.log"], {"a/x.log", "a/b/y.log"}),
        (["build\\sub"], {"build/sub/z"}),
        (["a/b\\y.log"], {"a/b/y.log"}),
    ] if WINDOWS_SHAPED else []),
)
def test_exclude(excludable, patterns, left_out):
    options = [option for pattern in patterns for option in ["--exclude", pattern]]
    escapes = any("\\[" in pattern for pattern in patterns)
    if escapes and WINDOWS_SHAPED:
        pytest.skip("a backslash separates on Windows, so it escapes nothing")
    kept = sorted(name.encode() for name in ALL_OF_EXCLUDABLE - left_out)
    expected = walked_here(sha256sum_of(excludable / "tree", kept))
    if "\\" in "".join(patterns) and not escapes and not WINDOWS:
        pytest.skip("a backslash separates the parts of a path only on Windows")
    written = run_command("manifest", "-C", "tree", *options, cwd=excludable)
    assert (written.returncode, written.stderr) == (0, b"")
    assert written.stdout == expected

    (excludable / "MANIFEST").write_bytes(written.stdout)
    checked = run_command("check", "-q", "-C", "tree", "MANIFEST", "--new", ".", *options,
                          cwd=excludable)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")
    if left_out:  # without the patterns, what they left out is new
        unexcluded = run_command("check", "-q", "-C", "tree", "MANIFEST", "--new", ".",
                                 cwd=excludable)
        assert unexcluded.returncode == 1
        assert unexcluded.stdout.count(b": NEW\n") == len(left_out)


@pytest.fixture
def linked(tmp_path):
    tree = tmp_path / "tree"
    (tree / "dir").mkdir(parents=True)
    (tree / "dir" / "f").write_bytes(b"f")
    (tree / "g").write_bytes(b"g")
    (tree / "to-g").symlink_to("g")
    (tree / "to-dir").symlink_to("dir")
    (tree / "broken").symlink_to("nowhere")
    (tree / "dir" / "up").symlink_to("..")
    (tmp_path / "top-link").symlink_to("tree")
    return tmp_path


@command_needs_links
@pytest.mark.parametrize(
    "args, find, verbose",
    [
        (["tree"], ["-L", "tree"], [
            "tree/broken: broken link, not followed",
            "tree/dir/up: link back to a directory being walked, not followed",
            "tree/to-dir/up: link back to a directory being walked, not followed",
        ]),
        (["tree", "--no-follow"], ["-P", "tree"], [
            "tree/broken: link, not followed",
            "tree/dir/up: link, not followed",
            "tree/to-dir: link, not followed",
            "tree/to-g: link, not followed",
        ]),
        # The top itself is followed, as find -H does.
        (["top-link", "--no-follow"], ["-H", "top-link"], [
            "top-link/broken: link, not followed",
            "top-link/dir/up: link, not followed",
            "top-link/to-dir: link, not followed",
            "top-link/to-g: link, not followed",
        ]),
    ],
)
def test_links_followed_or_not(linked, args, find, verbose):
    listing = oracle("find", *find, "-type", "f", "-print0", cwd=linked).stdout
    expected = sha256sum_of(linked, sorted(listing.split(b"\0")[:-1]))
    written = run_command("manifest", *args, cwd=linked)
    assert (written.returncode, written.stdout, written.stderr) == (0, expected, b"")
    said = run_command("manifest", *args, "--verbose", cwd=linked)
    assert (said.returncode, said.stdout) == (0, expected)
    assert sorted(said.stderr.decode().splitlines()) == [f"veltamore: {line}" for line in verbose]


def test_verbose_names_what_is_left_out_on_purpose(root):
    said = run_command("manifest", "tree", "--verbose", "--exclude", "other", cwd=root)
    assert said.returncode == 0
    assert said.stdout == walked_here(sha256sum_of(
        root, [name for name in found_by_find(root) if not name.startswith(b"tree/other/")]
    ))
    if WINDOWS_SHAPED:  # no links and no pipe
        assert said.stderr == named_here(b"veltamore: tree/other: excluded\n")
        return
    assert sorted(said.stderr.decode().splitlines()) == [
        "veltamore: tree/alias/above-top/tree: link back to a directory being walked, not followed",
        "veltamore: tree/alias/deep/to-top: link back to a directory being walked, not followed",
        "veltamore: tree/broken: broken link, not followed",
        "veltamore: tree/other: excluded",
        "veltamore: tree/pipe: special file, not read",
        "veltamore: tree/self: link back to a directory being walked, not followed",
        "veltamore: tree/sub/above-top/tree: link back to a directory being walked, not followed",
        "veltamore: tree/sub/deep/to-top: link back to a directory being walked, not followed",
    ]


@pytest.mark.parametrize("target", ["tree/sub/MANIFEST", "tree/LINKED"])
def test_manifest_inside_its_tree_leaves_itself_out(root, target):
    if target == "tree/LINKED" and WINDOWS_SHAPED:
        pytest.skip("no symbolic links here: Wine 8 makes none, so the trees have none")
    if target == "tree/LINKED":  # written through the link, found under both names
        (root / "tree" / "LINKED").symlink_to("sub/MANIFEST")
    for _ in range(2):  # the second run finds the first one's file
        written = run_command("manifest", "tree", "--jobs", "2", "-o", target, cwd=root)
        assert (written.returncode, written.stdout, written.stderr) == (0, b"", b"")
    assert b"MANIFEST" not in (root / "tree" / "sub" / "MANIFEST").read_bytes()
    assert b"LINKED" not in (root / "tree" / "sub" / "MANIFEST").read_bytes()
    checked = run_command("check", "--quiet", "tree/sub/MANIFEST", "--new", "tree", cwd=root)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")


def test_moved_files_are_reported_once(tmp_path):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    for name, data in [("a", b"a"), ("b", b"b"), ("e1", b""), ("e2", b""), ("sub/c", b"c")]:
        (tree / name).write_bytes(data)
    assert run_command("manifest", "tree", "-o", "MANIFEST", cwd=tmp_path).returncode == 0
    (tree / "a").rename(tree / "sub" / "a2")
    (tree / "e1").rename(tree / "e3")  # e2, just as empty, is still there
    (tree / "sub" / "c").rename(tree / "c2")
    (tree / "c2").write_bytes(b"changed after the move")

    checked = run_command("check", "MANIFEST", "--new", "tree", cwd=tmp_path)
    assert checked.returncode == 1
    assert checked.stdout.splitlines() == [named_here(line) for line in [
        b"tree/b: OK",
        b"tree/e2: OK",
        b"tree/sub/c: FAILED open or read",
        b"tree/c2: NEW",
        b"tree/e3: MOVED from tree/e1",
        b"tree/sub/a2: MOVED from tree/a",
    ]]
    assert warnings(checked.stderr) == [
        b"WARNING: 1 listed file could not be read",
        b"WARNING: 2 listed files were moved",
        b"WARNING: 1 file is not listed in the manifest",
    ]
    # Without --new nothing is known of the new names: the verdicts of sha256sum.
    alone = run_command("check", "MANIFEST", cwd=tmp_path)
    theirs = oracle("sha256sum", "-c", "MANIFEST", cwd=tmp_path)
    assert (alone.returncode, alone.stdout) == (theirs.returncode, named_here(theirs.stdout))


def test_relative_names_survive_a_move_of_the_tree(root):
    inside = sorted(name[2:] for name in found_by_find(root / "tree", "."))
    expected = sha256sum_of(root / "tree", inside)
    for args in [["-C", "tree"], ["tree", "--relative"], ["-C", "tree", "."]]:
        written = run_command("manifest", *args, cwd=root)
        assert (written.returncode, written.stdout) == (0, walked_here(expected))
    below = run_command("manifest", "-C", "tree", "sub", cwd=root)
    assert below.stdout == walked_here(
        sha256sum_of(root / "tree", found_by_find(root / "tree", "sub")))

    # sha256sum's list, which the command reads on either system.
    (root / "MANIFEST").write_bytes(expected)
    (root / "tree").rename(root / "moved")
    checked = run_command("check", "-C", "moved", "MANIFEST", "--new", ".", cwd=root)
    theirs = oracle("sha256sum", "--strict", "-c", "../MANIFEST", cwd=root / "moved")
    assert (checked.returncode, checked.stderr) == (0, b"")
    assert checked.stdout == theirs.stdout
    (root / "moved" / "sub" / "late").write_bytes(b"late")
    checked = run_command("check", "-C", "moved", "MANIFEST", "--new", ".", "-q", cwd=root)
    new = named_here(b"sub/late: NEW\n")
    assert (checked.returncode, checked.stdout) == (1, new if WINDOWS_SHAPED else
                                                    b"alias/late: NEW\n" + new)


@pytest.mark.parametrize("target", ["OLD", "LINK"])  # replaced, or written through the link
def test_output_is_written_whole_or_not_at_all(tmp_path, target):
    if target == "LINK" and WINDOWS_SHAPED:
        pytest.skip("no symbolic links here: Wine 8 makes none, so the trees have none")
    root = tmp_path
    (root / "tree" / "sub").mkdir(parents=True)
    (root / "tree" / "sub" / "f").write_bytes(b"x")
    (root / "OLD").write_bytes(b"the manifest of an earlier run\n")
    (root / "OLD").chmod(0o640)
    mode = stat.S_IMODE((root / "OLD").stat().st_mode)  # on Windows only whether it is read-only
    if target == "LINK":
        (root / "LINK").symlink_to("OLD")
    before = sorted(os.listdir(root))
    failed = run_command("manifest", "missing", "-o", target, cwd=root)
    assert failed.returncode == 2
    assert (root / "OLD").read_bytes() == b"the manifest of an earlier run\n"
    assert sorted(os.listdir(root)) == before  # no temporary file left behind

    written = run_command("manifest", "tree", "-o", target, cwd=root)
    assert (written.returncode, written.stdout, written.stderr) == (0, b"", b"")
    assert target == "OLD" or (root / "LINK").is_symlink()
    expected = run_command("manifest", "tree", cwd=root).stdout
    assert (root / "OLD").read_bytes() == expected
    assert stat.S_IMODE((root / "OLD").stat().st_mode) == mode
    assert sorted(os.listdir(root)) == before

    if WINDOWS:  # no /dev/stdout
        return
    # Standard output, even when it is a file, is written where it points.
    with open(root / "OUT", "wb") as out:
        command = [*COMMAND, "manifest", "tree", "-o", "/dev/stdout"]
        subprocess.run(command, cwd=root, stdout=out, timeout=60, check=True,
                       env=command_environment())
    assert (root / "OUT").read_bytes() == expected


def test_an_empty_list_fails_unless_an_empty_tree_is_expected(tmp_path):
    (tmp_path / "empty").mkdir()
    assert run_command("manifest", "empty", "-o", "MANIFEST", cwd=tmp_path).returncode == 0
    assert (tmp_path / "MANIFEST").read_bytes() == b""
    refused = run_command("check", "MANIFEST", cwd=tmp_path)
    assert (refused.returncode, refused.stdout) == (1, b"")
    assert refused.stderr == b"veltamore: MANIFEST: no properly formatted checksum lines found\n"
    for args in [["--allow-empty"], ["--new", "empty"]]:
        passed = run_command("check", "MANIFEST", *args, cwd=tmp_path)
        assert (passed.returncode, passed.stdout, passed.stderr) == (0, b"", b"")
    (tmp_path / "empty" / "f").write_bytes(b"x")
    found = run_command("check", "MANIFEST", "--new", "empty", cwd=tmp_path)
    assert (found.returncode, found.stdout) == (1, named_here(b"empty/f: NEW\n"))
    assert b"--allow-empty" in run_command("check", "--help", cwd=tmp_path).stdout


def test_version_is_the_package_version(tmp_path):
    with open(ROOT / "pyproject.toml", "rb") as file:
        version = tomllib.load(file)["project"]["version"]
    if not WINDOWS:  # the Windows program is not installed by a wheel
        assert importlib.metadata.version("veltamore") == version
    completed = run_command("--version", cwd=tmp_path)
    assert (completed.returncode, completed.stdout) == (0, f"veltamore {version}\n".encode())
    with open(COMMAND[0], "rb") as program:
        # The program itself, not a script that starts one.
        assert program.read(4) == (b"MZ\x90\x00" if WINDOWS else b"\x7fELF")


# The messages that read otherwise on Windows than the C library's words
# say, by the arguments: a missing folder on the way is code 3, a folder
# opened as a file is refused (5), and the walk's own names have backslashes.
WINDOWS_WORDING = {
    ("check", "tree"): lambda: f"tree: {system_text(5)}",
    ("manifest", "tree", "-o", "missing/M"): lambda: f"missing/M: {system_text(3)}",
    ("manifest", "missing", "-o", "missing/M"): lambda: f"missing/M: {system_text(3)}",
    ("manifest", "-C", "tree", "plain"): lambda: "tree\\plain: Not a directory",
}


def worded_here(args, message):
    """The message as the command words it on this system: on Windows with
    the system's texts (FormatMessageW's) for its own codes."""
    if not WINDOWS:
        return message
    if tuple(args) in WINDOWS_WORDING:
        return WINDOWS_WORDING[tuple(args)]()
    return message.replace("No such file or directory", system_text(2))


def in_windows_words(text):
    """The C library's words for a missing file and for a folder opened as a
    file, on Windows as the system words its codes 2 and 5."""
    if not WINDOWS:
        return text
    return text.replace(b"No such file or directory", system_text(2).encode()).replace(
        b"Is a directory", system_text(5).encode())


@pytest.mark.parametrize(
    "args, message",
    [
        (["manifest", "missing"], "missing: No such file or directory"),
        (["manifest", "missing", "--jobs", "4"], "missing: No such file or directory"),
        (["check", "missing"], "missing: No such file or directory"),
        (["check", "tree"], "tree: Is a directory"),
        (["check", "MANIFEST", "--new", "missing"], "missing: No such file or directory"),
        (["manifest", "tree", "-o", "missing/M"], "missing/M: No such file or directory"),
        # The output is made before the walk, which would complain of the folder.
        (["manifest", "missing", "-o", "missing/M"], "missing/M: No such file or directory"),
        (["manifest", "tree", "-o", "tree/sub"], "tree/sub: Is a directory"),
        (["manifest", "tree/plain"], "tree/plain: Not a directory"),
        (["manifest", "-C", "tree/plain"], "tree/plain: Not a directory"),
        (["manifest", "-C", "tree", "plain"], "tree/plain: Not a directory"),
        (["check", "-C", "missing", "MANIFEST"], "missing: No such file or directory"),
        (["manifest"], None),
        (["manifest", "tree", "--json", "-z"], None),
        (["manifest", "tree", "--json", "--tag"], None),
        (["check", "MANIFEST", "--tag"], None),
        (["manifest", "tree", "--jobs", "0"], None),
        (["verify", "MANIFEST"], None),
        ([], None),
    ],
)
def test_errors_are_one_line_with_status_2(root, args, message):
    (root / "MANIFEST").write_bytes(run_command("manifest", "tree", cwd=root).stdout)
    completed = run_command(*args, cwd=root)
    assert completed.returncode == 2
    assert completed.stderr.startswith(b"veltamore: ")
    assert completed.stderr.count(b"\n") == 1
    if message is not None:
        assert completed.stderr == f"veltamore: {worded_here(args, message)}\n".encode()
        assert completed.stdout == b""


@needs_setuid
def test_unreadable_manifest(shared_tmp):
    (shared_tmp / "MANIFEST").write_text(f"{DIGEST_OF_X}  f\n")
    (shared_tmp / "MANIFEST").chmod(0)
    completed = run_unprivileged_command("check", "MANIFEST", cwd=shared_tmp)
    assert (completed.returncode, completed.stdout) == (2, b"")
    assert completed.stderr == b"veltamore: MANIFEST: Permission denied\n"


@needs_setuid
def test_what_cannot_be_read_is_named_and_the_walk_goes_on(shared_tmp):
    make_tree(shared_tmp)
    tree = shared_tmp / "tree"
    (tree / "noexec" / "sub").mkdir(parents=True)
    (tree / "noexec" / "inner").write_bytes(b"inner")
    (tree / "other" / "plain").chmod(0)
    (tree / "sub" / "deep").chmod(0)
    (tree / "noexec").chmod(0o444)  # listed, but nothing in it can be reached
    # What the user can read: all that find finds, but the locked file and
    # what lies in the locked folders (one met twice, through the link).
    skipped = (b"tree/other/plain", b"tree/sub/deep/", b"tree/alias/deep/", b"tree/noexec/")
    readable = [name for name in found_by_find(shared_tmp) if not name.startswith(skipped)]
    named = [
        b"veltamore: tree/alias/deep: cannot list: Permission denied",
        b"veltamore: tree/noexec/inner: Permission denied",
        b"veltamore: tree/noexec/sub: Permission denied",
        b"veltamore: tree/other/plain: Permission denied",
        b"veltamore: tree/sub/deep: cannot list: Permission denied",
        b"veltamore: WARNING: 5 entries could not be read: the manifest is incomplete",
    ]
    for jobs in ["1", "4"]:
        completed = run_unprivileged_command("manifest", "tree", "--jobs", jobs, cwd=shared_tmp)
        assert completed.returncode == 1
        assert completed.stdout == sha256sum_of(shared_tmp, readable)
        lines = completed.stderr.splitlines()
        assert sorted(lines[:-1]) + lines[-1:] == named

    # A check that finds the locked file unlisted says it cannot read it:
    # it is not a new file, nor one that checks out.
    (shared_tmp / "MANIFEST").write_bytes(sha256sum_of(shared_tmp, readable))
    checked = run_unprivileged_command("check", "-q", "MANIFEST", "--new", "tree", cwd=shared_tmp)
    assert (checked.returncode, checked.stdout) == (1, b"")
    assert sorted(checked.stderr.splitlines()) == sorted(
        named[:-1] + [b"veltamore: WARNING: 5 unlisted entries could not be read"]
    )


def test_hash_reports_each_file_it_cannot_read_and_goes_on(root):
    completed = run_command("hash", "tree/plain", "tree/missing", "tree/sub", "tree/with space", cwd=root)
    assert completed.returncode == 1
    assert completed.stdout == sha256sum_of(root, ["tree/plain", "tree/with space"])
    assert completed.stderr.splitlines() == [in_windows_words(line) for line in [
        b"veltamore: tree/missing: No such file or directory",
        b"veltamore: tree/sub: Is a directory",
    ]]
    theirs = oracle("sha256sum", "tree/plain", "tree/missing", "tree/sub", cwd=root)
    assert [in_windows_words(line.replace(b"sha256sum", b"veltamore"))
            for line in theirs.stderr.splitlines()] == completed.stderr.splitlines()


# One file is hashed on the main thread, and from 1 MiB on read ahead on a
# thread of its own: lengths on both sides, and ends of the reader's buffers.
@pytest.mark.parametrize("size", [0, 1024, (1 << 20) - 1, 1 << 20, (5 << 20) + 3])
def test_hash_of_one_file_is_sha256sums_whatever_its_length(tmp_path, size):
    # The same bytes on every run: under Windows, sha256sum's answer was
    # recorded by a Linux run.
    (tmp_path / "data").write_bytes(random.Random(size).randbytes(size))
    completed = run_command("hash", "data", cwd=tmp_path)
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert completed.stdout == sha256sum_of(tmp_path, ["data"])


@linux_tool("strace")
@not_under_sanitizer("the sanitizer's leak check at exit starts a thread of its own")
@pytest.mark.parametrize(
    "args, threads",
    [
        (["hash", "small"], 0),  # the main thread alone
        (["hash", "large"], 1),  # and one reader
        (["hash", "small", "small"], 2),  # a job of two workers
        (["hash", "--jobs", "3", "-"], 1),  # standard input may wait: a worker reads it
    ],
)
def test_hash_of_one_named_file_starts_no_job(tmp_path, args, threads):
    (tmp_path / "small").write_bytes(b"x" * 1024)
    (tmp_path / "large").write_bytes(b"y" * (3 << 20))
    trace = tmp_path / "trace"
    with open(tmp_path / "small", "rb") as standard_input:
        completed = subprocess.run(
            ["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", str(trace), *COMMAND, *args],
            cwd=tmp_path, stdin=standard_input, capture_output=True, timeout=60,
        )
    assert completed.returncode == 0, completed.stderr
    started = [line for line in trace.read_text().splitlines() if re.search(r"clone3?\(", line)]
    assert len(started) == threads, started


def run_on_terminal(*args, cwd):
    """Runs the command with standard error on a terminal; gives its
    standard output and what reached the terminal."""
    controller, terminal = pty.openpty()
    try:
        completed = run_command(*args, cwd=cwd, stderr=terminal)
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


# Files done (of how many, when known), bytes done and the rate.
PROGRESS = rb"veltamore: %s files, \d+ B, [\d.]+ (B|KiB|MiB|GiB)/s"


@needs_terminals
@pytest.mark.parametrize(
    "args, progress",
    [
        (["check", "MANIFEST"], PROGRESS % b"4/4"),
        (["check", "--quiet", "MANIFEST"], PROGRESS % b"4/4"),  # only failures, with progress
        (["check", "--no-progress", "MANIFEST"], None),
        (["manifest", "tree", "--jobs", "4"], PROGRESS % b"4"),
        (["manifest", "tree", "--jobs", "4", "--quiet"], None),
    ],
)
def test_progress_is_shown_only_on_a_terminal(tmp_path, args, progress):
    for path in ["tree/a/f", "tree/b/g", "tree/h", "tree/i"]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_bytes(path.encode())
    (tmp_path / "MANIFEST").write_bytes(run_command("manifest", "tree", cwd=tmp_path).stdout)
    on_pipe = run_command(*args, cwd=tmp_path)
    assert (on_pipe.returncode, on_pipe.stderr) == (0, b"")
    on_terminal, shown = run_on_terminal(*args, cwd=tmp_path)
    assert (on_terminal.returncode, on_terminal.stdout) == (0, on_pipe.stdout)
    if progress is None:
        assert shown == b""
    else:
        assert re.search(b"\r" + progress + rb"\x1b\[K", shown), shown
        assert shown.endswith(b"\r\x1b[K")  # the line is cleared at the end


def bytes_read_by(process):
    with open(f"/proc/{process.pid}/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


SPARSE = [f"tree/sparse{number}" for number in range(4)]


@needs_terminals
@pytest.mark.parametrize(
    "args, stop, status",
    [
        # Death by the signal, once cleaned up, as a shell expects.
        (["manifest", "tree", "--jobs", "2", "-o", "OUT"], signal.SIGINT, -signal.SIGINT),
        (["manifest", "tree", "--jobs", "2", "-o", "OUT"], signal.SIGTERM, -signal.SIGTERM),
        (["check", "LIST", "--jobs", "2"], signal.SIGINT, -signal.SIGINT),
        (["hash", "--jobs", "2", *SPARSE], signal.SIGINT, -signal.SIGINT),
        (["hash", SPARSE[0]], signal.SIGINT, -signal.SIGINT),
        (["hash", SPARSE[0]], signal.SIGTERM, -signal.SIGTERM),
    ],
    ids=["manifest", "manifest SIGTERM", "check", "hash", "hash of one file",
         "hash of one file SIGTERM"],
)
def test_a_stop_signal_stops_at_once_and_leaves_no_output(tmp_path, args, stop, status):
    (tmp_path / "tree").mkdir()
    for path in SPARSE:  # far more than a second's reading each
        with open(tmp_path / path, "wb") as file:
            file.truncate(64 << 30)
    (tmp_path / "LIST").write_bytes(b"".join(b"0" * 64 + b"  " + path.encode() + b"\n"
                                             for path in SPARSE))
    before = sorted(os.listdir(tmp_path))
    controller, terminal = pty.openpty()
    started = subprocess.Popen(
        [*COMMAND, *args],
        cwd=tmp_path,
        stdout=subprocess.DEVNULL,
        stderr=terminal,
        env=command_environment(),
        # A program leaves a stop signal ignored when its parent ignores it.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    os.close(terminal)
    shown = b""
    try:
        if args[0] == "hash":  # no progress: the workers read
            while bytes_read_by(started) < 1 << 20:
                time.sleep(0.01)
        else:
            while b" files, " not in shown:  # the workers read and the progress is drawn
                shown += os.read(controller, 65536)
        started.send_signal(stop)
        # Reading the files would take minutes.
        assert started.wait(timeout=10) == status
    finally:
        started.kill()
        started.wait()
    with suppress(OSError):
        while chunk := os.read(controller, 65536):
            shown += chunk
    os.close(controller)
    assert sorted(os.listdir(tmp_path)) == before  # neither the output nor a piece of it
    if args[0] != "hash":
        assert shown.endswith(b"\r\x1b[K")  # the progress line is gone


@pytest.mark.skipif(not WINDOWS, reason="Linux has no console: the test above sends the signals")
def test_ctrl_c_at_the_console_stops_at_once_and_leaves_no_output(tmp_path):
    """Ctrl-C reaches the program's console control handler: a helper on the
    same console sends it with GenerateConsoleCtrlEvent once the program has
    made its temporary output."""
    (tmp_path / "tree").mkdir()
    for path in SPARSE:  # far more than a second's reading each
        with open(tmp_path / path, "wb") as file:
            file.truncate(64 << 30)
    helper = str(pathlib.Path(COMMAND[0]).with_name("console_interrupt.exe"))
    completed = start_under_wine_again(
        subprocess.run, [helper, ".OUT.*", COMMAND[0], "manifest", "tree", "--jobs", "2", "-o", "OUT"],
        cwd=tmp_path, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    assert completed.returncode == 130, completed.stderr
    assert os.listdir(tmp_path) == ["tree"]  # neither the output nor a piece of it


@pytest.mark.parametrize("command", [[], ["hash"], ["manifest"], ["check"]])
def test_help_has_an_example(tmp_path, command):
    completed = run_command(*command, "--help", cwd=tmp_path)
    assert completed.returncode == 0
    assert b"example" in completed.stdout
    assert f"veltamore {' '.join(command)}".encode() in completed.stdout
