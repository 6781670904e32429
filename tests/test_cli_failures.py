"""The command under attack from outside: outputs that fail or stall,
shortages of descriptors and memory, stop signals, standard streams that
are closed or odd, unbounded job counts, the rename of -o, names that JSON
cannot hold as bytes, entries that vanish and links to the old output. A
failure is never reported as success, and -o is whole or untouched. Each
run that could hang runs in a child with a time limit. These need Linux:
/dev/full, resource limits, FIFOs, sockets, strace and other users."""

import fcntl
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from contextlib import suppress

import pytest

from helpers import (
    COMMAND,
    NOBODY,
    UNDER_SANITIZER,
    command_environment,
    found_by_find,
    oracle,
    sha256sum_of,
)

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="Linux's limits, pipes and users")

no_address_limit = pytest.mark.skipif(
    UNDER_SANITIZER, reason="the sanitizer's shadow memory needs more address space than any limit")


def run(*args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec=None, timeout=60):
    return subprocess.run([*COMMAND, *args], cwd=cwd, stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=timeout, env=command_environment(),
                          preexec_fn=preexec)


@pytest.fixture
def tree(tmp_path):
    """300 small files in tree/, an old manifest OUT beside it, and the
    manifest that the tree should give."""
    (tmp_path / "tree" / "sub").mkdir(parents=True)
    for number in range(300):
        (tmp_path / "tree" / ("sub" if number % 3 else ".") / f"f{number:03}").write_bytes(
            b"%d" % number * number)
    (tmp_path / "OUT").write_bytes(b"the old manifest\n")
    return tmp_path, sha256sum_of(tmp_path, found_by_find(tmp_path))


def entries(folder):
    return sorted(os.listdir(folder))


# --- 9. entries that vanish --------------------------------------------------


@pytest.mark.parametrize("jobs", ["1", "8"])
def test_folders_that_vanish_during_the_walk_are_not_errors(tmp_path, jobs):
    """Folders removed and made again while the manifests run: one that is
    gone is no error, whichever worker meets it."""
    top = tmp_path / "tree"
    for number in range(40):
        (top / f"d{number}" / "inner").mkdir(parents=True)
        for leaf in range(20):
            (top / f"d{number}" / "inner" / f"f{leaf}").write_bytes(b"x")
    done = threading.Event()

    def churn():
        while not done.is_set():
            for number in range(40):
                shutil.rmtree(top / f"d{number}", ignore_errors=True)
                (top / f"d{number}" / "inner").mkdir(parents=True, exist_ok=True)
                (top / f"d{number}" / "inner" / "f0").write_bytes(b"x")

    churning = threading.Thread(target=churn)
    churning.start()
    try:
        statuses = [run("manifest", "tree", "--jobs", jobs, cwd=tmp_path) for _ in range(30)]
    finally:
        done.set()
        churning.join()
    assert [(status.returncode, status.stderr) for status in statuses
            if status.returncode != 0] == []
