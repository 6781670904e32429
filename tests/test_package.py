"""The package as a release: its metadata as pip shows it, the license in
the sdist and in the wheel built from that sdist, and the native command
that the wheel and an editable install put in the environment's scripts."""

import email
import os
import subprocess
import sys
import tarfile
import tomllib
import zipfile

import pytest

import veltamore
from helpers import COMMAND, ROOT, WINDOWS

pytestmark = pytest.mark.skipif(
    WINDOWS, reason="the package is built and installed on Linux: no pip or compiler here")

with open(ROOT / "pyproject.toml", "rb") as _file:
    PROJECT = tomllib.load(_file)["project"]
RELEASE = f"{PROJECT['name']}-{PROJECT['version']}"
LICENSE = (ROOT / "LICENSE").read_bytes()
ASKED_FOR = [
    "Programming Language :: Python :: 3.13",
    "Programming Language :: C++",
    "Operating System :: POSIX :: Linux",
    "Operating System :: Microsoft :: Windows",
    "Topic :: System :: Archiving",
    "Topic :: Security",
]


def pip(*args, timeout=120):
    completed = subprocess.run(
        [sys.executable, "-m", "pip", *args], capture_output=True, text=True, timeout=timeout
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_pip_shows_the_license_classifiers_and_version():
    shown = pip("show", "-v", "veltamore").splitlines()
    assert f"Version: {PROJECT['version']}" in shown
    assert "License-Expression: MIT" in shown
    assert f"Summary: {PROJECT['description']}" in shown
    classifiers = []
    for line in shown[shown.index("Classifiers:") + 1 :]:
        if not line.startswith("  "):
            break
        classifiers.append(line.strip())
    assert classifiers == PROJECT["classifiers"]
    assert set(ASKED_FOR) <= set(classifiers)


def libcrypto_loaded_for(path):
    """The libcrypto shared object that the dynamic loader maps for the
    program or module at the path (as ldd asks it), resolved, or None."""
    completed = subprocess.run(["ldd", path], capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    for line in completed.stdout.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith("libcrypto.so"):
            return os.path.realpath(rest.split(" (")[0])
    return None


def test_the_command_carries_its_sha256_and_the_module_shares_the_systems():
    # The command links libcrypto.a, for a short start; the module shares
    # the system's libcrypto.so with hashlib, and is updated with it.
    import _hashlib

    assert libcrypto_loaded_for(COMMAND[0]) is None
    systems = libcrypto_loaded_for(_hashlib.__file__)
    assert systems is not None
    assert libcrypto_loaded_for(veltamore.__file__) == systems


def build(hook, source, output, build_dir):
    """Runs a build hook of the project's backend in `source`; the name of
    what it made in `output`."""
    code = (
        "import sys\n"
        "from scikit_build_core import build\n"
        f"print(build.{hook}(sys.argv[1], {{'build-dir': sys.argv[2]}}))\n"
    )
    tools = os.path.dirname(sys.executable)  # cmake and ninja of this environment
    env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
    completed = subprocess.run(
        [sys.executable, "-c", code, str(output), str(build_dir)],
        cwd=source,
        env=env,
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return output / completed.stdout.splitlines()[-1]


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    """The sdist of this tree, unpacked, and the build folder its builds share."""
    work = tmp_path_factory.mktemp("release")
    sdist = build("build_sdist", ROOT, work, work / "unused")
    with tarfile.open(sdist) as archive:
        archive.extractall(work / "unpacked", filter="data")
    return sdist, work / "unpacked" / RELEASE, work / "build"


def test_sdist_carries_the_license(release):
    sdist, source, _ = release
    with tarfile.open(sdist) as archive:
        assert archive.extractfile(f"{RELEASE}/LICENSE").read() == LICENSE
        metadata = email.message_from_bytes(archive.extractfile(f"{RELEASE}/PKG-INFO").read())
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert (source / "src" / "command" / "main.cpp").is_file()


def installed_command(wheel, venv):
    """Installs the wheel into a new environment; the path of its command."""
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True, timeout=120)
    python = venv / "bin" / "python"
    pip("--python", str(python), "install", "--no-deps", "--no-index", str(wheel))
    return venv / "bin" / "veltamore"


def assert_native_command(command):
    with open(command, "rb") as program:
        assert program.read(4) == b"\x7fELF"  # the program itself, not a script that starts one
    completed = subprocess.run([command, "--version"], capture_output=True, text=True, timeout=60)
    assert (completed.returncode, completed.stdout) == (0, f"veltamore {PROJECT['version']}\n")


def test_wheel_from_the_sdist_carries_the_license_and_the_command(release, tmp_path):
    _, source, build_dir = release
    wheel = build("build_wheel", source, tmp_path, build_dir)
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        assert archive.read(f"{RELEASE}.dist-info/licenses/LICENSE") == LICENSE
        metadata = email.message_from_bytes(archive.read(f"{RELEASE}.dist-info/METADATA"))
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("Classifier") == PROJECT["classifiers"]
    assert f"{RELEASE}.data/scripts/veltamore" in names
    assert not [name for name in names if "__pycache__" in name]
    assert_native_command(installed_command(wheel, tmp_path / "venv"))


def test_editable_install_puts_the_native_command_on_the_path(release, tmp_path):
    _, source, build_dir = release
    wheel = build("build_editable", source, tmp_path, build_dir)
    assert_native_command(installed_command(wheel, tmp_path / "venv"))
