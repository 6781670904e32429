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


# --- counts per file ------------------------------------------------------------


def pytest_addoption(parser):
    parser.addoption(
        "--counts-per-file", action="store_true",
        help="end with the passed, skipped and failed tests of each file, and the skips by reason",
    )


def skip_reason(report):
    """A skip's reason, without pytest's "Skipped: " in front."""
    if isinstance(report.longrepr, tuple):
        return report.longrepr[2].removeprefix("Skipped: ")
    return str(report.longrepr)


def pytest_terminal_summary(terminalreporter, config):
    """What a run under another system did, file by file: a run whose log
    is all that comes back must say where its skips went and why."""
    if not config.getoption("counts_per_file"):
        return
    outcomes = ["passed", "skipped", "failed", "error", "xfailed", "xpassed"]
    per_file, reasons = {}, {}
    for outcome in outcomes:
        for report in terminalreporter.stats.get(outcome, []):
            if outcome == "passed" and report.when != "call":
                continue
            file = report.nodeid.split("::", 1)[0]
            counts = per_file.setdefault(file, dict.fromkeys(outcomes, 0))
            counts[outcome] += 1
            if outcome == "skipped":
                reason = skip_reason(report)
                reasons[reason] = reasons.get(reason, 0) + 1
    write = terminalreporter.write_line
    terminalreporter.section("counts per file")
    for file, counts in sorted(per_file.items()):
        write(f"{file}: " + ", ".join(f"{n} {outcome}" for outcome, n in counts.items() if n))
    terminalreporter.section("skips by reason")
    for reason, count in sorted(reasons.items(), key=lambda item: (-item[1], item[0])):
        write(f"{count:4} {reason}")
