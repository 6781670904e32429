"""The Windows module files, which cannot be imported here (no Windows
CPython): each exports only its initialisation function and imports only
from the interpreter, the system and the C runtime. scripts/test-windows
names the Windows build folders' parent in VELTAMORE_WINDOWS_BUILDS."""

import os
import pathlib
import re
import subprocess

import pytest

WINDOWS_BUILDS = os.environ.get("VELTAMORE_WINDOWS_BUILDS")

MODULES = [
    pytest.param(architecture, module, suffix, file_format, id=f"{module}-{architecture}")
    for architecture, suffix, file_format in [
        ("x86_64", "cp313-win_amd64", "pei-x86-64"),
        ("i686", "cp313-win32", "pei-i386"),
    ]
    for module in ["veltamore"]
]


def objdump(architecture, path):
    result = subprocess.run(
        [f"{architecture}-w64-mingw32-objdump", "-p", str(path)],
        capture_output=True, text=True, check=True, timeout=60)
    return result.stdout


@pytest.mark.skipif(not WINDOWS_BUILDS, reason="no Windows build named")
@pytest.mark.parametrize(("architecture", "module", "suffix", "file_format"), MODULES)
def test_exports_and_imports(architecture, module, suffix, file_format):
    path = pathlib.Path(WINDOWS_BUILDS) / f"windows-{architecture}" / f"{module}.{suffix}.pyd"
    assert path.is_file(), f"{path} was not built"
    dump = objdump(architecture, path)
    assert f"file format {file_format}" in dump
    exports = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    assert re.findall(r"\[\s*\d+\] (\S+)", exports) == [f"PyInit_{module}"]
    # No MinGW runtime DLL (it is linked in) and no bcryptprimitives.dll
    # (ProcessPrng is looked up at run time).
    assert sorted(re.findall(r"DLL Name: (\S+)", dump)) == [
        "KERNEL32.dll", "bcrypt.dll", "msvcrt.dll", "ntdll.dll", "python313.dll"]
