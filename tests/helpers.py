"""Helpers shared by the tests: child interpreters, unprivileged runs, leaks."""

import gc
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTING_MODULE_DIR = os.environ.get(
    "VELTAMORE_TESTING_MODULE_DIR", str(ROOT / "build" / "tests" / "tests" / "python")
)
NOBODY = 65534

# Set by scripts/test for its run of the sanitized build, which is not
# installed and has the sanitizer's allocator in place of the C library's.
UNDER_SANITIZER = bool(os.environ.get("VELTAMORE_SANITIZER"))


def not_under_sanitizer(reason):
    return pytest.mark.skipif(UNDER_SANITIZER, reason=reason)


def run_python(code, *, timeout=60, with_testing_module=False, env=None):
    """Runs `code` in a new interpreter, with `env` added to the environment;
    gives the CompletedProcess (text)."""
    env = dict(os.environ, **(env or {}))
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


def run_unprivileged(code, *, timeout=60):
    """Runs `code` in a child that has imported veltamore and then dropped to
    an unprivileged user and group, so that permission checks are real even
    when the tests run as root. The interpreter may live where that user
    cannot read, so everything the code needs must be imported by then.
    `code` sets `result`, which comes back through JSON."""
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


def assert_no_leaks(call, *, repeat=3000, block_tolerance=50):
    """Calls `call()` `repeat` times and checks that neither memory blocks of
    the interpreter nor file descriptors stay behind. `call` must catch the
    exceptions it expects."""
    for _ in range(100):  # caches, interned strings and one-time values settle
        call()
    gc.collect()
    blocks = sys.getallocatedblocks()
    descriptors = open_descriptor_count()
    for _ in range(repeat):
        call()
    gc.collect()
    assert open_descriptor_count() == descriptors
    assert sys.getallocatedblocks() - blocks <= block_tolerance
