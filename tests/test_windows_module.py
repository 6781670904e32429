"""The Windows module. Its files, inspected on Linux: each exports only its
initialisation function and imports only from the interpreter, the system
and the C runtime (scripts/test-windows names the Windows build folders'
parent in VELTAMORE_WINDOWS_BUILDS). Under CPython for Windows: the roads
that only Windows has, the spellings of its paths, its share modes and
handles, and the seed from its random source."""

import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import veltamore
from helpers import UNDER_WINE, WINDOWS

WINDOWS_BUILDS = os.environ.get("VELTAMORE_WINDOWS_BUILDS")

MODULES = [
    pytest.param(architecture, module, suffix, file_format,
                 id=f"{pathlib.PurePath(module).name}-{architecture}")
    for architecture, suffix, file_format in [
        ("x86_64", "cp313-win_amd64", "pei-x86-64"),
        ("i686", "cp313-win32", "pei-i386"),
    ]
    # The module and the test-only module.
    for module in ["veltamore", "tests/python/_veltamore_testing"]
]


def objdump(architecture, path):
    result = subprocess.run(
        [f"{architecture}-w64-mingw32-objdump", "-p", str(path)],
        capture_output=True, text=True, check=True, timeout=60)
    return result.stdout


@pytest.mark.skipif(not WINDOWS_BUILDS, reason="no Windows build named (objdump is a Linux tool)")
@pytest.mark.parametrize(("architecture", "module", "suffix", "file_format"), MODULES)
def test_exports_and_imports(architecture, module, suffix, file_format):
    path = pathlib.Path(WINDOWS_BUILDS) / f"windows-{architecture}" / f"{module}.{suffix}.pyd"
    assert path.is_file(), f"{path} was not built"
    dump = objdump(architecture, path)
    assert f"file format {file_format}" in dump
    exports = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    assert re.findall(r"\[\s*\d+\] (\S+)", exports) == [f"PyInit_{path.name.split('.')[0]}"]
    # No MinGW runtime DLL (it is linked in) and no bcryptprimitives.dll
    # (ProcessPrng is looked up at run time).
    assert sorted(re.findall(r"DLL Name: (\S+)", dump)) == [
        "KERNEL32.dll", "bcrypt.dll", "msvcrt.dll", "ntdll.dll", "python313.dll"]


# ---------------------------------------------------------------- under Windows

windows_only = pytest.mark.skipif(not WINDOWS, reason="the roads of the Windows module")

OPEN_EXISTING = 3
BACKUP_SEMANTICS = 0x02000000  # what opens a folder
SHARING_VIOLATION = 32


def open_with_no_sharing(path):
    """A handle on the file or folder that shares it with nobody, or the
    error that the open gave: 32 while any other handle holds it."""
    import ctypes
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateFileW.restype = wintypes.HANDLE
    kernel32.CreateFileW.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD,
                                     ctypes.c_void_p, wintypes.DWORD, wintypes.DWORD,
                                     wintypes.HANDLE]
    generic_read = 0x80000000
    handle = kernel32.CreateFileW(str(path), generic_read, 0, None, OPEN_EXISTING,
                                  BACKUP_SEMANTICS, None)
    if handle in (None, wintypes.HANDLE(-1).value):
        return None, ctypes.get_last_error()
    return handle, 0


def close_handle(handle):
    import ctypes
    from ctypes import wintypes

    ctypes.windll.kernel32.CloseHandle(wintypes.HANDLE(handle))


def nobody_holds(path):
    handle, error = open_with_no_sharing(path)
    if handle is None:
        return error
    close_handle(handle)
    return 0


@pytest.fixture
def tree(tmp_path):
    """tmp_path/data with a.txt and sub/b.txt."""
    data = tmp_path / "data"
    (data / "sub").mkdir(parents=True)
    (data / "a.txt").write_bytes(b"a")
    (data / "sub" / "b.txt").write_bytes(b"bb")
    return data


DIGEST_OF_A = hashlib.sha256(b"a").hexdigest()
LONG_FOLDER = "é" * 100  # 100 UTF-16 units


# Each spelling of the path of data\a.txt; {data} is its absolute form with
# backslashes, and the current folder is that of data. Those that pass
# MAX_PATH name it through folders that lead out and back.
def spellings(data):
    drive, rest = os.path.splitdrive(data)
    detour = "\\".join([LONG_FOLDER] * 3 + [".."] * 3)
    return {
        "drive": f"{data}\\a.txt",
        "forward slashes": f"{data}/a.txt".replace("\\", "/"),
        "mixed": f"{data}/a.txt",
        "doubled": f"{data}\\\\a.txt",
        "relative": "a.txt",
        "relative with dots": ".\\sub\\..\\a.txt",
        "drive relative": f"{drive}a.txt",
        "rooted": f"{rest}\\a.txt",
        "verbatim": f"\\\\?\\{data}\\a.txt",
        "native": f"\\??\\{data}\\a.txt",
        "device namespace": f"\\\\.\\{data}\\a.txt",
        "device namespace with a slash": f"\\\\.\\{data}/a.txt",
        "long, drive": f"{data}\\{detour}\\a.txt",
        "long, forward slashes": f"{data}\\{detour}\\a.txt".replace("\\", "/"),
        "long, relative": f"{detour}\\a.txt",
        "long, device namespace": f"\\\\.\\{data}\\{detour}\\a.txt",
    }


@windows_only
def test_every_spelling_of_a_path_reaches_the_file(tree, monkeypatch):
    (tree / LONG_FOLDER / LONG_FOLDER / LONG_FOLDER).mkdir(parents=True)
    monkeypatch.chdir(tree)
    for name, path in spellings(str(tree)).items():
        assert veltamore.calculate_hash(path) == DIGEST_OF_A, name
        if name.startswith("long"):
            assert len(path) > 260, name


@windows_only
def test_verbatim_paths_are_taken_as_they_are(tree):
    # No "." is resolved in them, and only they reach a name that ends in a
    # full stop, which the system drops from every other path.
    with pytest.raises(OSError) as raised:
        veltamore.calculate_hash(f"\\\\?\\{tree}\\.\\a.txt")
    assert type(raised.value) is OSError
    assert raised.value.args[0].endswith("(os error 123)")  # ERROR_INVALID_NAME
    with open(f"\\\\?\\{tree}\\end.", "wb") as file:
        file.write(b"end")
    plain = veltamore.calculate_directory_manifest(str(tree))
    verbatim = veltamore.calculate_directory_manifest(f"\\\\?\\{tree}")
    assert sorted(plain) == [f"{tree}\\a.txt", f"{tree}\\sub\\b.txt"]
    assert sorted(verbatim) == [
        f"\\\\?\\{tree}\\{name}" for name in ["a.txt", "end.", "sub\\b.txt"]]
    assert verbatim[f"\\\\?\\{tree}\\end."] == hashlib.sha256(b"end").hexdigest()
    os.remove(f"\\\\?\\{tree}\\end.")


@windows_only
@pytest.mark.parametrize("path", [r"\\nohost\share\a.txt", r"\\?\UNC\nohost\share\a.txt"])
def test_a_share_that_cannot_be_reached_is_not_found(path):
    # Wine has no network: the path is not found (3); Windows cannot reach
    # the server (53) or the share (67), which are not found either.
    with pytest.raises(FileNotFoundError) as raised:
        veltamore.calculate_hash(path)
    assert re.fullmatch(r".* \(os error (3|53|67)\)", raised.value.args[0])
    if UNDER_WINE:
        assert raised.value.args == ("Path not found. (os error 3)",)
    with pytest.raises(FileNotFoundError):
        veltamore.calculate_directory_manifest(os.path.dirname(path))


@windows_only
def test_a_file_locked_by_another_handle(tree):
    # A file that another handle shares with nobody cannot be hashed, and a
    # manifest leaves it out; a folder so held cannot be listed, which
    # fails the manifest. The module's own handles share everything.
    locked, error = open_with_no_sharing(tree / "a.txt")
    assert error == 0
    try:
        with pytest.raises(OSError) as raised:
            veltamore.calculate_hash(str(tree / "a.txt"))
        assert type(raised.value) is OSError
        assert raised.value.args[0].endswith(f"(os error {SHARING_VIOLATION})")
        assert veltamore.calculate_directory_manifest(str(tree)) == {
            f"{tree}\\sub\\b.txt": hashlib.sha256(b"bb").hexdigest()}
    finally:
        close_handle(locked)
    locked, error = open_with_no_sharing(tree / "sub")
    assert error == 0
    try:
        with pytest.raises(OSError) as raised:
            veltamore.calculate_directory_manifest(str(tree))
        assert raised.value.args[0].endswith(f"(os error {SHARING_VIOLATION})")
    finally:
        close_handle(locked)


@windows_only
def test_a_file_open_for_writing_is_read(tree):
    with open(tree / "written", "wb") as file:
        file.write(b"so far")
        file.flush()
        assert veltamore.calculate_hash(str(tree / "written")) == hashlib.sha256(
            b"so far").hexdigest()


@windows_only
def test_no_handle_stays_on_what_a_call_read(tree):
    # While a handle holds a file, no other may open it without sharing:
    # so a file or folder that can be opened so after a call is held by
    # no handle of the call. Each road: read, refused, stopped half-way.
    with open(tree / "a.txt", "rb"):
        assert nobody_holds(tree / "a.txt") == SHARING_VIOLATION  # the check sees a handle
    assert veltamore.calculate_hash(str(tree / "a.txt")) == DIGEST_OF_A
    assert nobody_holds(tree / "a.txt") == 0
    with pytest.raises(PermissionError):
        veltamore.calculate_hash(str(tree))  # a folder cannot be read as a file
    assert nobody_holds(tree) == 0
    assert len(veltamore.calculate_directory_manifest(str(tree))) == 2
    for path in [tree, tree / "sub", tree / "a.txt", tree / "sub" / "b.txt"]:
        assert nobody_holds(path) == 0, path
    locked, _ = open_with_no_sharing(tree / "sub")
    try:
        with pytest.raises(OSError):
            veltamore.calculate_directory_manifest(str(tree))
    finally:
        close_handle(locked)
    for path in [tree, tree / "a.txt"]:
        assert nobody_holds(path) == 0, path


# Prints the order of the keys of three manifests of the folder.
KEY_ORDERS = """
import json, sys, veltamore
print(json.dumps([list(veltamore.calculate_directory_manifest(sys.argv[1])) for _ in range(3)]))
"""


@windows_only
def test_the_key_order_comes_from_the_random_seed(tmp_path):
    # Seeded from the system's random source (BCryptGenRandom under Wine,
    # which has no ProcessPrng): the order differs between calls and
    # between processes, and is not the sorted one.
    for name in range(200):
        (tmp_path / f"{name:03}").write_bytes(b"")
    orders = []
    for _ in range(2):
        completed = subprocess.run([sys.executable, "-c", KEY_ORDERS, str(tmp_path)],
                                   capture_output=True, text=True, timeout=60)
        assert completed.returncode == 0, completed.stderr
        orders += json.loads(completed.stdout)
    assert all(sorted(order) == sorted(orders[0]) for order in orders)
    assert len({tuple(order) for order in orders}) == len(orders)
    assert sorted(orders[0]) not in orders
