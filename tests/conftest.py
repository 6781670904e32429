"""Shared fixtures: the test-only module, child processes, unprivileged runs."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTING_MODULE_DIR = os.environ.get(
    "VELTAMORE_TESTING_MODULE_DIR", str(ROOT / "build" / "tests" / "tests" / "python")
)
NOBODY = 65534


@pytest.fixture(scope="session")
def testing():
    """_veltamore_testing: the boundary's internals, built beside the tests."""
    sys.path.insert(0, TESTING_MODULE_DIR)
    try:
        import _veltamore_testing
    finally:
        sys.path.remove(TESTING_MODULE_DIR)
    return _veltamore_testing


def run_python(code, *, timeout=60, with_testing_module=False):
    """Runs `code` in a new interpreter; gives the CompletedProcess (text)."""
    env = dict(os.environ)
    if with_testing_module:
        env["PYTHONPATH"] = os.pathsep.join(
            filter(None, [TESTING_MODULE_DIR, env.get("PYTHONPATH")])
        )
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


@pytest.fixture
def shared_tmp():
    """A temporary folder that an unprivileged user can reach and read."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="veltamore-"))
    path.chmod(0o755)
    yield path
    for child in path.rglob("*"):  # give back what a test locked away
        if child.is_dir() and not child.is_symlink():
            child.chmod(0o755)
    shutil.rmtree(path, ignore_errors=True)


def run_unprivileged(code, *, timeout=60):
    """Runs `code` in a child that has imported veltamore and then dropped to
    an unprivileged user and group: permission checks are real even when the
    tests run as root. `code` sets `result`, which comes back through JSON."""
    prelude = f"""
        import json, os, sys
        import veltamore
        if os.getuid() == 0:
            os.setgroups([])
            os.setgid({NOBODY})
            os.setuid({NOBODY})
        result = None
    """
    epilogue = """
        sys.stdout.write(json.dumps(result))
    """
    program = textwrap.dedent(prelude) + textwrap.dedent(code) + textwrap.dedent(epilogue)
    completed = subprocess.run(
        [sys.executable, "-c", program], capture_output=True, text=True, timeout=timeout
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def open_descriptor_count():
    return len(os.listdir("/proc/self/fd"))
