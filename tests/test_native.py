"""End-to-end tests of veltamore_native, the core as a program of its own:
on Linux, and the Windows builds under Wine (which shows / as Z:\\), on trees
that this side makes. scripts/test names the Linux program in
VELTAMORE_NATIVE_LINUX; scripts/test-windows the Windows build folders'
parent in VELTAMORE_NATIVE_WINDOWS. A program named there must exist."""

import hashlib
import os
import pathlib
import shutil
import subprocess

import pytest

LINUX_PROGRAM = os.environ.get("VELTAMORE_NATIVE_LINUX")
WINDOWS_BUILDS = os.environ.get("VELTAMORE_NATIVE_WINDOWS")


def wine_loader(name):
    """Debian keeps each word size's loader under /usr/lib/wine."""
    path = pathlib.Path("/usr/lib/wine") / name
    return str(path) if path.exists() else shutil.which("wine")


class Program:
    def __init__(self, command, windows):
        self.command = command
        self.windows = windows

    def path(self, path):
        """A path of this side as the program names it."""
        path = str(path)
        if self.windows and path.startswith("/"):
            return "Z:" + path.replace("/", "\\")
        return path

    def join(self, *parts):
        return ("\\" if self.windows else "/").join(parts)

    def run(self, *arguments, cwd=None):
        return subprocess.run(
            [*self.command, *arguments],
            capture_output=True,
            timeout=120,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
        )


def programs():
    found = []
    if LINUX_PROGRAM:
        found.append(pytest.param(([LINUX_PROGRAM], False), id="linux"))
    if WINDOWS_BUILDS:
        for architecture, loader in (("x86_64", "wine64"), ("i686", "wine")):
            exe = pathlib.Path(WINDOWS_BUILDS) / f"windows-{architecture}" / "veltamore_native.exe"
            found.append(pytest.param(([wine_loader(loader), str(exe)], True), id=architecture))
    if not found:
        found.append(pytest.param(None, marks=pytest.mark.skip(reason="no native program named")))
    return found


@pytest.fixture(params=programs())
def program(request):
    command, windows = request.param
    assert pathlib.Path(command[-1]).is_file(), f"{command[-1]} was not built"
    return Program(command, windows)


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def manifest_lines(program, dir_arg, cwd=None):
    result = program.run("manifest", dir_arg, cwd=cwd)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""
    lines = result.stdout.decode().splitlines()
    return [tuple(line.split("  ", 1)[::-1]) for line in lines]


@pytest.fixture
def tree(tmp_path):
    """t/a.txt, t/sub/b.txt, t/sub/deeper/c.bin, and names that begin with dots."""
    top = tmp_path / "t"
    (top / "sub" / "deeper").mkdir(parents=True)
    (top / "a.txt").write_bytes(b"a\n")
    (top / "sub" / "b.txt").write_bytes(b"")
    (top / "sub" / "deeper" / "c.bin").write_bytes(os.urandom(200_000))
    (top / "...").write_bytes(b"dots")
    (top / ".hidden").write_bytes(b"hidden")
    return top


def tree_files(program):
    """The tree's files as keys below it, and as paths on this side. A name
    that ends in a full stop is listed on Windows, but a path that is not
    verbatim loses its trailing full stops on the way to the file, so
    Windows cannot open "..." by such a path, and leaves it out."""
    on_disk = [".hidden", "a.txt", "sub/b.txt", "sub/deeper/c.bin"]
    if not program.windows:
        on_disk.append("...")
    return [(program.join(*name.split("/")), name) for name in on_disk]


def test_hash_agrees_with_sha256sum(program, tmp_path):
    sizes = [0, 1, 55, 56, 63, 64, 65, 65535, 65536, 65537, 300_000]
    paths = []
    for size in sizes:
        path = tmp_path / f"f{size}"
        path.write_bytes(os.urandom(size))
        paths.append(path)
    result = program.run("hash", *(program.path(p) for p in paths))
    assert result.returncode == 0, result.stderr.decode()
    reference = subprocess.run(
        ["sha256sum", *map(str, paths)], capture_output=True, text=True, check=True
    ).stdout.split()[::2]
    expected = [f"{d}  {program.path(p)}" for d, p in zip(reference, paths)]
    assert result.stdout.decode().splitlines() == expected


def test_manifest_keys_and_digests(program, tree):
    top = program.path(tree)
    expected = sorted((program.join(top, key), digest(tree / name))
                      for key, name in tree_files(program))
    assert manifest_lines(program, top) == expected


@pytest.mark.parametrize("form", ["plain", "separator", "forward"])
def test_manifest_key_forms(program, tree, form):
    """A trailing separator gives no second one; forward slashes are kept
    where the caller wrote them, and the program's own separator follows."""
    top = program.path(tree)
    if form == "separator":
        given, prefix = top + ("\\" if program.windows else "/"), program.join(top, "")
    elif form == "forward":
        given = top.replace("\\", "/") + "/"
        prefix = given
    else:
        given, prefix = top, program.join(top, "")
    keys = [key for key, _ in manifest_lines(program, given)]
    assert keys == sorted(prefix + key for key, _ in tree_files(program))


def test_manifest_of_a_relative_path(program, tree):
    keys = [key for key, _ in manifest_lines(program, "t", cwd=tree.parent)]
    assert program.join("t", "a.txt") in keys
    assert program.join("t", "sub", "deeper", "c.bin") in keys
    assert all(key.startswith(program.join("t", "")) for key in keys)


def test_paths_longer_than_260_units(program, tmp_path):
    deep = tmp_path / "t"
    parts = ["d" * 40] * 8
    leaf = deep.joinpath(*parts)
    leaf.mkdir(parents=True)
    (leaf / "deep.txt").write_bytes(b"deep")
    key = program.join(program.path(deep), *parts, "deep.txt")
    assert len(key) > 300
    assert manifest_lines(program, program.path(deep)) == [(key, digest(leaf / "deep.txt"))]
    result = program.run("hash", key)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == f"{digest(leaf / 'deep.txt')}  {key}\n"


def test_links_are_followed_and_cycles_and_special_files_left_out(program, tree):
    """Under Wine, Unix links are not reparse points: Wine shows their
    targets, so the walk meets them as plain files and folders, and the
    folder identity still stops a link back to an ancestor."""
    (tree / "to_sub").symlink_to("sub")
    (tree / "to_a").symlink_to("a.txt")
    (tree / "broken").symlink_to("nowhere")
    (tree / "sub" / "up").symlink_to("..")
    os.mkfifo(tree / "fifo")
    keys = dict(manifest_lines(program, program.path(tree)))
    top = program.path(tree)
    assert keys[program.join(top, "to_a")] == digest(tree / "a.txt")
    assert keys[program.join(top, "to_sub", "deeper", "c.bin")] == digest(
        tree / "sub" / "deeper" / "c.bin")
    assert program.join(top, "broken") not in keys
    assert program.join(top, "fifo") not in keys
    assert not any(program.join("up", "") in key for key in keys)
    assert len(keys) == len(tree_files(program)) + 1 + 2  # to_a, and to_sub's two files


def test_failures_name_the_path_the_kind_and_the_message(program, tmp_path):
    missing = program.path(tmp_path / "missing")
    result = program.run("hash", missing)
    assert result.returncode == 1
    assert result.stdout == b""
    text = "File not found." if program.windows else "No such file or directory"
    assert result.stderr.decode() == f"{missing}: EntityNotFound: {text} (os error 2)\n"

    result = program.run("manifest", missing)
    assert result.returncode == 1
    assert result.stderr.decode() == (
        f"{missing}: EntityNotFound: The specified directory does not exist\n")

    # A path through a missing folder is ERROR_PATH_NOT_FOUND on Windows.
    deeper = program.path(tmp_path / "missing" / "file")
    result = program.run("hash", deeper)
    code, text = (3, "Path not found.") if program.windows else (2, "No such file or directory")
    assert result.stderr.decode() == f"{deeper}: EntityNotFound: {text} (os error {code})\n"
