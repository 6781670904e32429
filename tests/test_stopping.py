"""Calls that would run for ever, or wait for ever, end with the exception of
a signal handler that raises: Ctrl-C (SIGINT) stops them. Each runs in a
child, which is killed if it does not stop: none of them could end on its
own within the child's time limit."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from helpers import COMMAND, command_environment

# Says when it is in the call, then tells how the call ended and whether
# every descriptor of the call was closed.
STOPPED_CALL = textwrap.dedent(
    """
    import json, os, sys, veltamore
    call = {call}
    descriptors = len(os.listdir("/proc/self/fd"))
    print("calling", flush=True)
    try:
        call()
        ended = "returned"
    except BaseException as caught:
        ended = type(caught).__name__
    print(json.dumps([ended, len(os.listdir("/proc/self/fd")) == descriptors]), flush=True)
    """
)


def stop_with_sigint(call, *, cwd=None):
    """Runs `call` in a child, sends SIGINT a moment after it has begun, and
    gives how the call ended and whether its descriptors were all closed."""
    child = subprocess.Popen(
        [sys.executable, "-c", STOPPED_CALL.format(call=call)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
    )
    try:
        assert child.stdout.readline() == "calling\n", child.stderr.read()
        time.sleep(0.3)  # well into the call
        child.send_signal(signal.SIGINT)
        answer = child.stdout.readline()
        assert child.wait(timeout=10) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()
    ended, descriptors_closed = json.loads(answer)
    return ended, descriptors_closed


def sibling_links(root, count=12):
    """Directories that each hold a file and a link to every other one: the
    walk finds about count! paths, far more than it could ever finish."""
    for i in range(count):
        (root / f"d{i}").mkdir(parents=True)
        (root / f"d{i}" / "file").write_text(str(i))
    for i in range(count):
        for j in range(count):
            if i != j:
                (root / f"d{i}" / f"to{j}").symlink_to(f"../d{j}")


@pytest.mark.parametrize(
    "call",
    [
        'lambda: veltamore.calculate_hash("/dev/zero")',
        'lambda: veltamore.calculate_hash("/proc/self/pagemap")',
        'lambda: veltamore.calculate_hash("fifo")',
        'lambda: veltamore.calculate_hash("held fifo")',
        'lambda: veltamore.calculate_directory_manifest("siblings")',
        'lambda: veltamore.calculate_directory_manifest("sparse")',
    ],
    ids=["dev zero", "pagemap", "fifo without a writer", "fifo with a silent writer",
         "sibling links", "tree with a file of a terabyte"],
)
def test_sigint_stops_the_call(tmp_path, call):
    os.mkfifo(tmp_path / "fifo")  # the open waits for a writer
    os.mkfifo(tmp_path / "held fifo")
    sibling_links(tmp_path / "siblings")
    (tmp_path / "sparse").mkdir()
    with open(tmp_path / "sparse" / "terabyte", "wb") as sparse:
        sparse.truncate(1 << 40)  # zeros, read at the speed of the digest
    # Holding both ends of the second FIFO lets the child open it at once;
    # its reads then wait for data that never comes.
    held = os.open(tmp_path / "held fifo", os.O_RDWR)
    try:
        ended, descriptors_closed = stop_with_sigint(call, cwd=tmp_path)
    finally:
        os.close(held)
    assert ended == "KeyboardInterrupt"
    assert descriptors_closed


def test_check_of_an_endless_file_stops(tmp_path):
    manifest = tmp_path / "manifest"
    manifest.write_text("0" * 64 + "  /dev/zero\n")
    child = subprocess.Popen(
        [*COMMAND, "check", str(manifest)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=command_environment(),
    )
    try:
        time.sleep(1)  # the program starts, then reads /dev/zero
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=10) == 130
    finally:
        child.kill()
        child.wait()
