"""Fixtures shared by the tests; plain helpers live in helpers.py."""

import pathlib
import shutil
import signal
import sys
import tempfile
import time

import pytest

from helpers import TESTING_MODULE_DIR


@pytest.fixture(scope="session")
def testing():
    """_veltamore_testing: the boundary's internals, built beside the tests."""
    sys.path.insert(0, TESTING_MODULE_DIR)
    try:
        import _veltamore_testing
    finally:
        sys.path.remove(TESTING_MODULE_DIR)
    return _veltamore_testing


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


@pytest.fixture
def millisecond_timer():
    """A signal every millisecond, with a handler that counts and returns
    (and raises after a minute, so that a hung call fails the test)."""
    ticks = []
    end = time.monotonic() + 60

    def tick(*_):
        ticks.append(1)
        if time.monotonic() > end:
            raise TimeoutError("the call did not end in time")

    previous = signal.signal(signal.SIGALRM, tick)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    yield ticks
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)
