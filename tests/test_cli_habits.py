"""The command as users of sha256sum, rhash and find expect it to behave:
their spellings of options get a hint, exclusions take the forms of rsync
and .gitignore, a manifest can remember how it was made, and several DIRs
make one manifest. find -L and sha256sum -c are the oracles."""

import hashlib
import os

import pytest

from helpers import (
    DIGEST_OF_X,
    WINDOWS,
    WINDOWS_SHAPED,
    command_needs_links,
    named_here,
    oracle,
    run_command,
    sha256sum_of,
    system_text,
    walked_here,
)

X = DIGEST_OF_X


@pytest.fixture
def files(tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    (tmp_path / "g").write_bytes(b"y")
    return tmp_path


# sha256sum -c reads a name up to its first NUL. The first two lists were
# cases of the comparison table with sha256sum; it passes the last three,
# having checked "f" alone, whatever follows.
NUL_LISTS = {
    "a NUL ends a name": (f"{X}  f\0and more\n{X}  g\0\n", 1),
    "a NUL in an escaped name": (f"\\{X}  f\0and more\n{X}  f\n", 0),
    "a NUL-terminated list": (f"{X}  f\0{'0' * 64}  g\0", 0),
    "a NUL-terminated list ended by a line feed": (f"{X}  f\0{'0' * 64}  g\0\n", 0),
}


@pytest.mark.parametrize("listing, theirs", NUL_LISTS.values(), ids=NUL_LISTS.keys())
@pytest.mark.parametrize("source", ["SUMS", "-"])
def test_a_list_with_nul_bytes_needs_z(files, listing, theirs, source):
    (files / "SUMS").write_bytes(listing.encode())
    assert oracle("sha256sum", "-c", "SUMS", cwd=files).returncode == theirs
    ours = run_command("check", source, cwd=files, stdin=listing.encode())
    shown = "standard input" if source == "-" else "SUMS"
    assert (ours.returncode, ours.stdout, ours.stderr) == (
        2, b"", f"veltamore: {shown}: holds NUL bytes: use -z to read a NUL-terminated list\n"
        .encode())


def test_a_nul_terminated_list_is_checked_with_z(files):
    listing = f"{X}  f\0{'0' * 64}  g\0".encode()
    (files / "SUMS").write_bytes(listing)
    ours = run_command("check", "-z", "SUMS", cwd=files)
    assert (ours.returncode, ours.stdout) == (1, b"f: OK\ng: FAILED\n")


@pytest.mark.parametrize("args", [
    ["-c", "SUMS"], ["--check", "SUMS"], ["--strict", "-c", "SUMS"],
    ["-c", "SUMS", "--quiet"],
])
def test_sha256sum_c_runs_check(files, args):
    (files / "SUMS").write_bytes(sha256sum_of(files, ["f", "g"]))
    (files / "g").write_bytes(b"changed")
    theirs = oracle("sha256sum", *args, cwd=files)
    ours = run_command(*args, cwd=files)
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout) == (
        1, b"f: OK\ng: FAILED\n" if "--quiet" not in args else b"g: FAILED\n")


def see(command):
    return f" (see 'veltamore {command} --help')\n"


BYTES_ONLY = "files are always read as bytes, so there is no binary or text mode: leave it out"
CHECK_A_LIST = "to check a list, use 'veltamore check LIST' (or 'veltamore -c LIST')"
MANIFEST_INSTEAD = "to hash every file under a directory, use 'veltamore manifest DIR'"

USAGE_ERRORS = [
    # Options of sha256sum and rhash that a command lacks: what stands for them.
    (["hash", "--check", "SUMS"], f"hash: --check: {CHECK_A_LIST}"),
    (["hash", "-c", "SUMS"], f"hash: -c: {CHECK_A_LIST}"),
    (["hash", "-b", "f"], f"hash: -b: {BYTES_ONLY}"),
    (["hash", "--binary", "f"], f"hash: --binary: {BYTES_ONLY}"),
    (["hash", "-t", "f"], f"hash: -t: {BYTES_ONLY}"),
    (["hash", "f", "--text"], f"hash: --text: {BYTES_ONLY}"),
    (["check", "-b", "SUMS"], f"check: -b: {BYTES_ONLY}"),
    (["hash", "-r", "."], f"hash: -r: {MANIFEST_INSTEAD}"),
    (["hash", "--recursive", "."], f"hash: --recursive: {MANIFEST_INSTEAD}"),
    (["manifest", "-r", "."], "manifest: -r: manifest always walks the whole of DIR: leave it out"),
    (["check", "SUMS", "-r", "."], "check: -r: to report the files under DIR that the list "
                                   "does not name, use --new DIR"),
    (["check", "--skip-ok", "SUMS"],
     "check: --skip-ok: use --quiet, which prints only the files that failed"),
    (["manifest", "--check", "SUMS"],
     "manifest: --check: to check a manifest, use 'veltamore check LIST'"),
    # Near misses, and options of another command.
    (["manifst", "."], "argument COMMAND: invalid choice: 'manifst' (choose from 'hash', "
                       "'manifest', 'check', 'merge'); did you mean 'manifest'?"),
    (["chek", "SUMS"], "argument COMMAND: invalid choice: 'chek' (choose from 'hash', "
                       "'manifest', 'check', 'merge'); did you mean 'check'?"),
    (["verify", "SUMS"], "argument COMMAND: invalid choice: 'verify' (choose from 'hash', "
                         "'manifest', 'check', 'merge')"),
    (["manifest", ".", "--exlude", "x"],
     "manifest: unrecognized arguments: --exlude; did you mean '--exclude'?"),
    (["check", "SUMS", "--ignore-mising"],
     "check: unrecognized arguments: --ignore-mising; did you mean '--ignore-missing'?"),
    (["manifest", ".", "--no-folow"],
     "manifest: unrecognized arguments: --no-folow; did you mean '--no-follow'?"),
    (["manifest", ".", "--new", "."],
     "manifest: unrecognized arguments: --new (an option of 'veltamore check')"),
    (["hash", "--strict", "f"],
     "hash: unrecognized arguments: --strict (an option of 'veltamore check')"),
    (["check", "--bogus", "SUMS"], "check: unrecognized arguments: --bogus"),
    # The value of an option is not taken for an option.
    (["manifest", "--exclude", "--tex", "-o", "--binary", "missing"],
     f"missing: {system_text(2)}"),
]


@pytest.mark.parametrize("args, message", USAGE_ERRORS)
def test_usage_errors_name_the_command_and_what_stands_for_a_habit(files, args, message):
    completed = run_command(*args, cwd=files)
    command = args[0] if args[0] in ("hash", "manifest", "check", "merge") else None
    if message.startswith(f"{command}: "):
        message += see(command).rstrip("\n")
    elif command is None:
        message += see("").replace("veltamore  --help", "veltamore --help").rstrip("\n")
    assert (completed.returncode, completed.stdout, completed.stderr) == (
        2, b"", f"veltamore: {message}\n".encode())


@pytest.mark.parametrize("args", [
    ["hash", "-j", "0"], ["manifest", ".", "--jobs", "x"], ["check", "--tag"],
    ["merge"], ["manifest", "--json", "-z", "."], ["check", "SUMS", "extra"],
])
def test_every_usage_error_has_one_form(files, args):
    completed = run_command(*args, cwd=files)
    assert completed.returncode == 2
    assert completed.stderr.startswith(f"veltamore: {args[0]}: ".encode())
    assert completed.stderr.endswith(see(args[0]).encode())
    assert completed.stderr.count(b"\n") == 1


@pytest.fixture
def py(tmp_path):
    """py/json a folder, py/a/json a folder, py/b/json a file, py/la a
    link to py/a (not where Wine makes no links), and a file at the top."""
    for path in ["json/x", "a/json/y", "b/json", "k"]:
        (tmp_path / "py" / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "py" / path).write_bytes(path.encode())
    if not WINDOWS_SHAPED:
        (tmp_path / "py" / "la").symlink_to("a")
    return tmp_path


def found_by(cwd, *expression, follow_links=True):
    """What find lists of py with the expression for what is left out."""
    links = "-L" if follow_links else "-P"
    listing = oracle("find", links, "py", "(", *expression, ")", "-prune", "-o", "-type", "f",
                     "-print0",
                     cwd=cwd).stdout
    return sorted(listing.split(b"\0")[:-1])


EXCLUSION_FORMS = [
    # A trailing slash: directories only, and a link to one that is followed.
    (["json/"], ["-type", "d", "-name", "json"]),
    pytest.param(["la/"], ["-type", "d", "-name", "la"], marks=command_needs_links),
    (["a/json/"], ["-type", "d", "-path", "py/a/json"]),
    # Anchored at DIR: a leading slash, ./ or DIR itself.
    (["/json"], ["-path", "py/json"]),
    (["./json"], ["-path", "py/json"]),
    (["py/json"], ["-path", "py/json"]),
    (["/json/"], ["-type", "d", "-path", "py/json"]),
    (["/*/json"], ["-path", "py/*/json"]),
    # As before: a name at any depth.
    (["json"], ["-name", "json"]),
]


@pytest.mark.parametrize("patterns, find", EXCLUSION_FORMS)
def test_exclusion_forms_leave_out_what_find_prunes(py, patterns, find):
    options = [option for pattern in patterns for option in ["--exclude", pattern]]
    expected = sha256sum_of(py, found_by(py, *find))
    assert expected != sha256sum_of(py, found_by(py, "-false"))
    expected = walked_here(expected)
    written = run_command("manifest", "py", *options, cwd=py)
    assert (written.returncode, written.stdout, written.stderr) == (0, expected, b"")
    (py / "M").write_bytes(written.stdout)
    checked = run_command("check", "-q", "M", "--new", "py", *options, cwd=py)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")


@command_needs_links
def test_a_link_to_a_directory_is_none_when_not_followed(py):
    written = run_command("manifest", "py", "--no-follow", "--exclude", "la/", "-v", cwd=py)
    assert written.stdout == sha256sum_of(py, found_by(py, "-false", follow_links=False))
    assert written.stderr == (b"veltamore: py/la: link, not followed\n"
                              b"veltamore: exclusion 'la/' matched nothing\n")


@pytest.mark.parametrize("shard", [None, "1/3", "2/3", "3/3"])
def test_verbose_names_the_exclusions_that_matched_nothing(py, shard):
    sharded = ["--shard", shard] if shard else []
    options = ["--exclude", "nothing", "--exclude", "json/", "--exclude", "k/", "-v", *sharded]
    unmatched = (b"veltamore: exclusion 'nothing' matched nothing\n"
                 b"veltamore: exclusion 'k/' matched nothing\n")
    said = b"" if shard not in (None, "1/3") else unmatched
    written = run_command("manifest", "py", *options, cwd=py)
    assert written.returncode == 0
    assert written.stderr.endswith(said)
    assert written.stderr.count(b"matched nothing") == said.count(b"matched nothing")
    (py / "M").write_bytes(run_command("manifest", "py", "--exclude", "json/", cwd=py).stdout)
    checked = run_command("check", "M", "--new", "py", *options, cwd=py)
    assert checked.returncode == 0
    assert checked.stderr.endswith(said)
    assert checked.stderr.count(b"matched nothing") == said.count(b"matched nothing")


def test_exclude_from_reads_patterns_one_a_line(py):
    (py / "EXCLUDED").write_bytes(b"# what the build leaves\n\njson/\r\n  \n/k\n")
    expected = walked_here(sha256sum_of(py, found_by(
        py, "-type", "d", "-name", "json", "-o", "-path", "py/k", "-o", "-name", "  ")))
    written = run_command("manifest", "py", "--exclude-from", "EXCLUDED", cwd=py)
    assert (written.returncode, written.stdout, written.stderr) == (0, expected, b"")
    (py / "M").write_bytes(written.stdout)
    checked = run_command("check", "-q", "M", "--new", "py", "--exclude-from", "EXCLUDED", cwd=py)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")
    missing = run_command("manifest", "py", "--exclude-from", "missing", cwd=py)
    assert (missing.returncode, missing.stdout, missing.stderr) == (
        2, b"", f"veltamore: missing: {system_text(2)}\n".encode())


@pytest.fixture
def dirs(tmp_path):
    """Three folders side by side, one with a folder of its own, and a
    manifest of them all written by find and sha256sum."""
    for path in ["lib1/a", "lib1/sub/b", "lib2/a", "lib2/c", "lib1x/d"]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_bytes(path.encode())
    return tmp_path


@pytest.mark.parametrize("order", [["lib2", "lib1", "lib1x"], ["lib1x", "lib1", "lib2"]])
@pytest.mark.parametrize("style", [[], ["--tag"], ["-z"], ["--shard", "2/3"]])
def test_several_dirs_make_one_sorted_manifest(dirs, order, style):
    names = sorted(name for top in order for name in found_by_find_in(dirs, top))
    sharded = [name for name in names if "--shard" not in style
               or shard_of(name.split(b"/", 1)[1], 3) == 2]
    expected = walked_here(sha256sum_of(dirs, sharded, *[
        flag for flag in style if flag != "--shard" and "/" not in flag]), zero="-z" in style)
    written = run_command("manifest", *order, *style, cwd=dirs)
    assert (written.returncode, written.stdout, written.stderr) == (0, expected, b"")
    assert written.stdout == run_command("manifest", *sorted(order), *style, cwd=dirs).stdout


def found_by_find_in(cwd, top):
    listing = oracle("find", "-L", top, "-type", "f", "-print0", cwd=cwd).stdout
    return listing.split(b"\0")[:-1]


def shard_of(key, count):
    return int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % count + 1


# On Windows a DIR's files are named as the DIR was given, then backslashes:
# lib1/sub\b, which is not lib1's lib1\sub\b, so the two are not found to be
# one file there.
SLASHED_DIR = pytest.mark.skipif(WINDOWS, reason="the Windows command names lib1/sub's file "
                                 "lib1/sub\\b, lib1's lib1\\sub\\b: not seen as one name")


@pytest.mark.parametrize("args, twice, first, second", [
    pytest.param(["lib1", "lib1/sub"], "lib1/sub/b", "lib1", "lib1/sub", marks=SLASHED_DIR),
    pytest.param(["lib1/sub", "lib1"], "lib1/sub/b", "lib1/sub", "lib1", marks=SLASHED_DIR),
    (["lib2", "lib2"], "lib2/a", "lib2", "lib2"),
    (["--relative", "lib1", "lib2"], "a", "lib1", "lib2"),
    (["-C", "lib1", ".", "sub"], "sub/b", ".", "sub"),
])
@pytest.mark.parametrize("output", [[], ["-o", "OUT"]])
def test_a_name_that_two_dirs_give_is_a_usage_error(dirs, args, twice, first, second, output):
    (dirs / "OUT").write_bytes(b"as it was")
    completed = run_command("manifest", *args, *output, cwd=dirs)
    assert (completed.returncode, completed.stdout, completed.stderr) == (
        2, b"", named_here(twice.encode()).join([
            b"veltamore: manifest: ", f": given by both '{first}' and '{second}' "
            f"(see 'veltamore manifest --help')\n".encode()]))
    assert (dirs / "OUT").read_bytes() == b"as it was"
    assert sorted(os.listdir(dirs)) == ["OUT", "lib1", "lib1x", "lib2"]  # no temporary left


@SLASHED_DIR
def test_check_new_takes_several_dirs_and_says_each_new_file_once(dirs):
    (dirs / "M").write_bytes(run_command("manifest", "lib1", "lib2", cwd=dirs).stdout)
    (dirs / "lib1" / "sub" / "new").write_bytes(b"new")
    (dirs / "lib2" / "new").write_bytes(b"new too")
    checked = run_command("check", "-q", "M", "--new", "lib1", "--new", "lib1/sub",
                          "--new", "lib2", "--new", "lib1x", cwd=dirs)
    assert (checked.returncode, checked.stdout) == (
        1, b"lib1/sub/new: NEW\nlib1x/d: NEW\nlib2/new: NEW\n")
    assert checked.stderr == b"veltamore: WARNING: 3 files are not listed in the manifest\n"
    theirs = oracle("sha256sum", "-c", "M", cwd=dirs)
    plain = run_command("check", "M", "--new", "lib1", "--new", "lib2", cwd=dirs)
    assert plain.stdout == theirs.stdout + b"lib1/sub/new: NEW\nlib2/new: NEW\n"


def test_check_new_quiet_prints_only_the_changes(dirs):
    (dirs / "M").write_bytes(run_command("manifest", "lib1", "lib2", cwd=dirs).stdout)
    (dirs / "lib1" / "a").write_bytes(b"changed")
    (dirs / "lib2" / "a").unlink()
    (dirs / "lib2" / "c").rename(dirs / "lib2" / "moved")
    (dirs / "lib1" / "sub" / "new").write_bytes(b"new")
    checked = run_command("check", "--quiet", "M", "--new", "lib1", "--new", "lib2", cwd=dirs)
    assert checked.returncode == 1
    assert checked.stdout == named_here(b"lib1/a: FAILED\nlib2/a: FAILED open or read\n"
                                        b"lib1/sub/new: NEW\nlib2/moved: MOVED from lib2/c\n")
    theirs = oracle("sha256sum", "-c", "--quiet", "M", cwd=dirs)
    assert checked.stdout.startswith(named_here(
        theirs.stdout.replace(b"lib2/c: FAILED open or read\n", b"")))


@pytest.fixture
def project(tmp_path):
    """A Python project with caches, the issue's example."""
    for path in ["py/m.py", "py/__pycache__/m.pyc", "py/pkg/n.py", "py/pkg/__pycache__/n.pyc",
                 "py/it's"]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_bytes(path.encode())
    if not WINDOWS_SHAPED:  # no links under Wine
        (tmp_path / "py" / "link").symlink_to("pkg")
    (tmp_path / "EXCLUDED").write_bytes(b"# caches\n__pycache__/\n")
    return tmp_path


RECORDED = [
    (["--exclude", "__pycache__"], "--exclude '__pycache__'"),
    (["--exclude-from", "EXCLUDED", "--exclude", "it's"], "--exclude 'it'\\''s' "
                                                          "--exclude '__pycache__/'"),
    (["--no-follow", "--exclude", "*.pyc"], "--no-follow --exclude '*.pyc'"),
    (["--no-follow"], "--no-follow"),
    ([], ""),
]


@pytest.mark.parametrize("style", [[], ["--tag"]])
@pytest.mark.parametrize("options, header", RECORDED)
def test_record_options_writes_a_header_that_sha256sum_skips(project, options, header, style):
    made = run_command("manifest", "py", "--record-options", *options, *style, "-o", "M",
                       cwd=project)
    assert (made.returncode, made.stderr) == (0, b"")
    first, rest = (project / "M").read_bytes().split(b"\n", 1)
    assert first == f"# veltamore manifest: {header}".rstrip().encode()
    assert rest == run_command("manifest", "py", *options, *style, cwd=project).stdout
    theirs = oracle("sha256sum", "-c", "--strict", "--warn", "M", cwd=project)
    assert (theirs.returncode, theirs.stderr) == (0, b"")
    ours = run_command("check", "--strict", "--warn", "M", cwd=project)
    assert (ours.returncode, ours.stdout, ours.stderr) == (0, named_here(theirs.stdout), b"")


@pytest.mark.parametrize("options, header", [
    *RECORDED[:3], pytest.param(*RECORDED[3], marks=command_needs_links)])
def test_check_new_walks_as_the_manifest_was_made(project, options, header):
    assert run_command("manifest", "py", "--record-options", *options, "-o", "M",
                       cwd=project).returncode == 0
    checked = run_command("check", "-q", "M", "--new", "py", cwd=project)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, b"", b"")
    said = run_command("check", "-q", "M", "--new", "py", "--verbose", cwd=project)
    assert said.stderr.startswith(f"veltamore: walking as M was made: {header}\n".encode())
    # Options on the command line are taken instead.
    own = run_command("check", "-q", "M", "--new", "py", "--exclude", "nothing", cwd=project)
    assert own.returncode == 1 and b": NEW\n" in own.stdout
    unrecorded = run_command("manifest", "py", *options, "-o", "PLAIN", cwd=project)
    assert unrecorded.returncode == 0
    plain = run_command("check", "-q", "PLAIN", "--new", "py", cwd=project)
    assert plain.returncode == 1 and b": NEW\n" in plain.stdout


@pytest.mark.parametrize("header, reason", [
    ("--bogus", "an option it does not know: --bogus"),
    ("--exclude", "--exclude without its pattern"),
    ("--exclude 'open", "a quote is not closed"),
    ("--exclude=x", "an option it does not know: --exclude=x"),
    ("--exclude 'a\rb'", "a pattern holds a line break"),
])
def test_an_unreadable_header_ends_the_check(project, header, reason):
    (project / "M").write_bytes(f"# veltamore manifest: {header}\n{X}  f\n".encode())
    checked = run_command("check", "M", cwd=project)
    assert (checked.returncode, checked.stdout, checked.stderr) == (
        2, b"", f"veltamore: M: line 1: cannot read the options it was made with: {reason}\n"
        .encode())


@pytest.mark.parametrize("options, message", [
    (["--json"], "--record-options and --json cannot be combined"),
    (["--exclude", "a\nb"], "--record-options: a pattern holds a line break"),
])
def test_record_options_refusals(project, options, message):
    made = run_command("manifest", "py", "--record-options", *options, cwd=project)
    assert (made.returncode, made.stdout, made.stderr) == (
        2, b"", f"veltamore: manifest: {message}{see('manifest')}".encode())


@pytest.mark.parametrize("style", [[], ["-z"]])
def test_merge_keeps_the_header_of_shards(project, style):
    options = ["--record-options", "--exclude", "__pycache__", *style]
    whole = run_command("manifest", "py", *options, cwd=project).stdout
    for number in (1, 2, 3):
        assert run_command("manifest", "py", *options, "--shard", f"{number}/3",
                           "-o", f"P{number}", cwd=project).returncode == 0
    merged = run_command("merge", "P1", "P2", "P3", cwd=project)
    assert (merged.returncode, merged.stdout, merged.stderr) == (0, whole, b"")
    (project / "P4").write_bytes(run_command("manifest", "py", "--shard", "1/3", *style,
                                             cwd=project).stdout)
    mixed = run_command("merge", "P1", "P4", cwd=project)
    assert (mixed.returncode, mixed.stderr) == (
        2, b"veltamore: P4: made with other options than P1\n")
