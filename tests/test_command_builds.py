"""The veltamore program as each build runs it: the Linux one, and the
Windows builds under Wine (which shows / as Z:\\), on trees that this side
makes, with hashlib and sha256sum as the oracles. scripts/test-windows
names the Windows build folders' parent in VELTAMORE_WINDOWS_BUILDS; a
program named there must exist."""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from helpers import COMMAND, command_environment

WINDOWS_BUILDS = os.environ.get("VELTAMORE_WINDOWS_BUILDS")


def wine_loader(name):
    """Debian keeps each word size's loader under /usr/lib/wine."""
    path = pathlib.Path("/usr/lib/wine") / name
    return str(path) if path.exists() else shutil.which("wine")


def line(digest, name):
    """A line as sha256sum writes it: a name with a backslash, a line feed or
    a carriage return is escaped, and the line then begins with one."""
    if any(c in name for c in "\\\n\r"):
        escaped = name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
        return f"\\{digest}  {escaped}"
    return f"{digest}  {name}"


class Program:
    def __init__(self, loader, build):
        self.loader = loader
        self.build = build
        self.windows = build is not None
        self.command = [loader, str(build / "veltamore.exe")] if self.windows else COMMAND

    def path(self, path):
        """A path of this side as the program names it."""
        path = str(path)
        if self.windows and path.startswith("/"):
            return "Z:" + path.replace("/", "\\")
        return path

    def join(self, *parts):
        return ("\\" if self.windows else "/").join(parts)

    def run(self, *arguments, cwd=None):
        # Wine's programs get pipes, never this side's terminal.
        return subprocess.run(
            [*self.command, *arguments],
            capture_output=True,
            timeout=120,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            env=None if self.windows else command_environment(),
        )

    def error_text(self, code):
        """The system's words for a missing file (2) or path (3)."""
        if not self.windows:
            return "No such file or directory"
        return {2: "File not found.", 3: "Path not found."}[code]


def programs():
    found = [pytest.param((None, None), id="linux")]
    if WINDOWS_BUILDS:
        for architecture, loader in (("x86_64", "wine64"), ("i686", "wine")):
            build = pathlib.Path(WINDOWS_BUILDS) / f"windows-{architecture}"
            found.append(pytest.param((wine_loader(loader), build), id=architecture))
    return found


@pytest.fixture(params=programs())
def program(request):
    loader, build = request.param
    made = Program(loader, build)
    assert pathlib.Path(made.command[-1]).is_file(), f"{made.command[-1]} was not built"
    return made


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def manifest_lines(program, *arguments, cwd=None):
    result = program.run("manifest", *arguments, cwd=cwd)
    assert (result.returncode, result.stderr) == (0, b"")
    return result.stdout.decode().splitlines()


@pytest.fixture
def tree(tmp_path, program):
    """t/a.txt, t/sub/b.txt, t/sub/deeper/c.bin, and names that begin with
    dots. A name that ends in a full stop is listed on Windows, but a path
    that is not verbatim loses its trailing full stops on the way to the
    file, so Windows cannot open "..." by the path the walk makes (the
    command says so), and Windows's tree has none."""
    top = tmp_path / "t"
    (top / "sub" / "deeper").mkdir(parents=True)
    for name, data in tree_contents(program):
        (top / name).write_bytes(data)
    return top


def tree_contents(program):
    contents = [(".hidden", b"hidden"), ("a.txt", b"a\n"), ("sub/b.txt", b""),
                ("sub/deeper/c.bin", os.urandom(200_000))]
    return contents + ([] if program.windows else [("...", b"dots")])


def tree_files(program):
    """The tree's files as names below it, and as paths on this side, in
    the order of the names' bytes."""
    return sorted((program.join(*name.split("/")), name) for name, _ in tree_contents(program))


def test_hash_agrees_with_sha256sum(program, tmp_path):
    sizes = [0, 1, 55, 56, 63, 64, 65, 65535, 65536, 65537, 300_000]
    paths = []
    for size in sizes:
        path = tmp_path / f"f{size}"
        path.write_bytes(os.urandom(size))
        paths.append(path)
    result = program.run("hash", *(program.path(p) for p in paths))
    assert (result.returncode, result.stderr) == (0, b"")
    reference = subprocess.run(
        ["sha256sum", *map(str, paths)], capture_output=True, text=True, check=True
    ).stdout.split()[::2]
    expected = [line(d, program.path(p)) for d, p in zip(reference, paths)]
    assert result.stdout.decode().splitlines() == expected


@pytest.mark.parametrize("form", ["plain", "separator", "forward", "relative"])
def test_manifest_key_forms(program, tree, form):
    """A trailing separator gives no second one; forward slashes are kept
    where the caller wrote them, and the program's own separator follows."""
    top = program.path(tree)
    cwd = None
    if form == "separator":
        given, prefix = top + ("\\" if program.windows else "/"), program.join(top, "")
    elif form == "forward":
        given = top.replace("\\", "/") + "/"
        prefix = given
    elif form == "relative":
        given, prefix, cwd = "t", program.join("t", ""), tree.parent
    else:
        given, prefix = top, program.join(top, "")
    expected = [line(digest(tree / name), prefix + key) for key, name in tree_files(program)]
    assert manifest_lines(program, given, cwd=cwd) == expected


def test_manifest_and_check_round_trip(program, tree):
    """The manifest, relative to the tree, checks out; after a change, the
    check says what changed."""
    top = program.path(tree)
    made = program.run("manifest", "-C", top, "-o", program.path(tree.parent / "M"))
    assert (made.returncode, made.stderr) == (0, b"")
    names = [key for key, _ in tree_files(program)]
    checked = program.run("check", "-C", top, program.path(tree.parent / "M"), "--new", ".")
    assert (checked.returncode, checked.stderr) == (0, b"")
    assert checked.stdout.decode().splitlines() == [f"{name}: OK" for name in names]

    (tree / "a.txt").write_bytes(b"changed")
    (tree / "sub" / "new").write_bytes(b"new")
    checked = program.run("check", "-C", top, program.path(tree.parent / "M"), "--new", ".", "-q")
    assert checked.returncode == 1
    assert checked.stdout.decode().splitlines() == [
        "a.txt: FAILED", f"{program.join('sub', 'new')}: NEW"]


def test_shards_hash_paths_with_slashes_and_merge_into_the_manifest(program, tree):
    """Each file is in the shard that hashlib gives for its path below DIR
    with / between its parts, on Windows as on Linux."""
    top = program.path(tree)
    whole = program.run("manifest", "-C", top)
    parts = [program.path(tree.parent / f"part{number}") for number in (1, 2, 3)]
    for number, part in enumerate(parts, 1):
        made = program.run("manifest", "-C", top, "--shard", f"{number}/3", "-o", part)
        assert (made.returncode, made.stderr) == (0, b"")
        with open(tree.parent / f"part{number}", "rb") as written:
            for entry in written.read().decode().splitlines():
                key = entry.split("  ", 1)[1].replace("\\\\", "\\").replace("\\", "/")
                hashed = int.from_bytes(hashlib.sha256(key.encode()).digest()[:8], "big")
                assert hashed % 3 + 1 == number, entry
    merged = program.run("merge", *parts)
    assert (merged.returncode, merged.stderr, merged.stdout) == (0, b"", whole.stdout)


@pytest.mark.parametrize("pattern", ["sub/deeper", "sub\\deeper", "*.bin", "deeper"])
def test_exclusions(program, tree, pattern):
    """Patterns see paths below the top; on Windows with either separator."""
    if "\\" in pattern and not program.windows:
        pytest.skip("a backslash separates nothing on Linux")
    kept = [key for key, name in tree_files(program) if not name.startswith("sub/deeper")]
    keys = [entry.split("  ", 1)[1] for entry in manifest_lines(program, "-C", program.path(tree),
                                                                 "--exclude", pattern)]
    assert [key.replace("\\\\", "\\") for key in keys] == kept


def test_paths_longer_than_260_units(program, tmp_path):
    deep = tmp_path / "t"
    parts = ["d" * 40] * 8
    leaf = deep.joinpath(*parts)
    leaf.mkdir(parents=True)
    (leaf / "deep.txt").write_bytes(b"deep")
    key = program.join(program.path(deep), *parts, "deep.txt")
    assert len(key) > 300
    expected = line(digest(leaf / "deep.txt"), key)
    assert manifest_lines(program, program.path(deep)) == [expected]
    result = program.run("hash", key)
    assert (result.returncode, result.stdout.decode()) == (0, expected + "\n")


def test_links_are_followed_and_cycles_and_special_files_left_out(program, tree):
    """Under Wine, Unix links are not reparse points: Wine shows their
    targets, so the walk meets them as plain files and folders, and the
    folder identity still stops a link back to an ancestor."""
    (tree / "to_sub").symlink_to("sub")
    (tree / "to_a").symlink_to("a.txt")
    (tree / "broken").symlink_to("nowhere")
    (tree / "sub" / "up").symlink_to("..")
    os.mkfifo(tree / "fifo")
    top = program.path(tree)
    keys = {entry.split("  ", 1)[1].replace("\\\\", "\\"): entry
            for entry in manifest_lines(program, top)}
    assert program.join(top, "to_a") in keys
    assert program.join(top, "to_sub", "deeper", "c.bin") in keys
    assert program.join(top, "broken") not in keys
    assert program.join(top, "fifo") not in keys
    assert not any(program.join("up", "") in key for key in keys)
    assert len(keys) == len(tree_files(program)) + 1 + 2  # to_a, and to_sub's two files


def test_failures_name_the_path_and_the_reason(program, tmp_path):
    missing = program.path(tmp_path / "missing")
    result = program.run("hash", missing)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == f"veltamore: {missing}: {program.error_text(2)}\n"

    result = program.run("manifest", missing)
    assert result.returncode == 2
    assert result.stderr.decode() == f"veltamore: {missing}: {program.error_text(2)}\n"

    # A path through a missing folder is ERROR_PATH_NOT_FOUND on Windows.
    deeper = program.path(tmp_path / "missing" / "file")
    result = program.run("hash", deeper)
    assert result.stderr.decode() == f"veltamore: {deeper}: {program.error_text(3)}\n"


def test_ctrl_c_stops_the_workers_and_leaves_no_output(program, tmp_path):
    """Windows: Ctrl-C reaches the program's console control handler, sent
    with GenerateConsoleCtrlEvent by a helper on the same console once the
    program has made its temporary output."""
    if not program.windows:
        pytest.skip("on Linux, test_cli.py sends the signals")
    (tmp_path / "tree").mkdir()
    for number in range(4):  # far more than a second's reading each
        with open(tmp_path / "tree" / f"sparse{number}", "wb") as file:
            file.truncate(64 << 30)
    helper = str(program.build / "console_interrupt.exe")
    result = subprocess.run(
        [program.loader, helper, ".OUT.*", program.path(program.command[-1]), "manifest", "tree",
         "--jobs", "2",
         "-o", "OUT"],
        capture_output=True, timeout=120, cwd=tmp_path, stdin=subprocess.DEVNULL)
    assert result.returncode == 130, result.stderr
    assert os.listdir(tmp_path) == ["tree"]  # neither the output nor a piece of it


@pytest.mark.parametrize("architecture", ["x86_64", "i686"])
def test_the_windows_program_needs_only_the_system(architecture):
    """No MinGW runtime DLL (it is linked in): only the system's own."""
    if not WINDOWS_BUILDS:
        pytest.skip("no Windows build named")
    program = pathlib.Path(WINDOWS_BUILDS) / f"windows-{architecture}" / "veltamore.exe"
    dump = subprocess.run([f"{architecture}-w64-mingw32-objdump", "-p", str(program)],
                          capture_output=True, text=True, check=True, timeout=60).stdout
    assert sorted(re.findall(r"DLL Name: (\S+)", dump)) == [
        "KERNEL32.dll", "bcrypt.dll", "msvcrt.dll", "ntdll.dll"]
