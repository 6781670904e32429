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

from helpers import (
    COMMAND,
    WINDOWS,
    can_make_links,
    child_environment,
    command_environment,
    needs_links,
    posix_only,
)

# Says when it is in the call, then tells how the call ended and whether
# every descriptor or handle of the call was closed. A first call lets what
# is made once per process settle (on Windows the system's libraries keep
# handles of their own). On Windows, Ctrl-C is the C runtime's SIGINT
# handler run on a thread of the system's: here a timer's, every 300 ms,
# ignored until the call begins and once it has ended.
STOPPED_CALL = textwrap.dedent(
    """
    import ctypes, json, os, signal, sys, tempfile, veltamore
    from open_handles import open_handle_count
    call = {call}
    veltamore.calculate_directory_manifest(tempfile.mkdtemp())
    ignore = lambda *_: None
    if sys.platform == "win32":  # the timer's own handles are there before the count
        signal.signal(signal.SIGINT, ignore)
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.CreateTimerQueueTimer.argtypes = [
            ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
            ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        raise_signal = ctypes.cast(ctypes.CDLL("ucrtbase")["raise"], ctypes.c_void_p)
        timer = ctypes.c_void_p()
        assert kernel32.CreateTimerQueueTimer(
            ctypes.byref(timer), None, raise_signal, signal.SIGINT, 300, 300, 0)
    descriptors = open_handle_count()
    print("calling", flush=True)
    try:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        call()
        ended = "returned"
    except BaseException as caught:
        signal.signal(signal.SIGINT, ignore)
        ended = type(caught).__name__
    print(json.dumps([ended, open_handle_count() == descriptors]), flush=True)
    """
)


def stop_with_sigint(call, *, cwd=None):
    """Runs `call` in a child, sends SIGINT a moment after it has begun (on
    Windows the child does), and gives how the call ended and whether its
    descriptors or handles were all closed."""
    child = subprocess.Popen(
        [sys.executable, "-c", STOPPED_CALL.format(call=call)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
        env=child_environment(),
    )
    try:
        assert child.stdout.readline() == "calling\n", child.stderr.read()
        if not WINDOWS:
            time.sleep(0.3)  # well into the call
            child.send_signal(signal.SIGINT)
        answer, errors = child.communicate(timeout=60)
        assert child.returncode == 0, errors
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


def make_sparse(path, size):
    """A file of `size` zeros that takes no room on the disk. NTFS needs to be
    told, or it would reserve the whole size."""
    with open(path, "wb") as file:
        if WINDOWS:
            import ctypes
            import msvcrt

            set_sparse = 0x900C4  # FSCTL_SET_SPARSE
            returned = ctypes.c_ulong()
            ctypes.windll.kernel32.DeviceIoControl(
                ctypes.c_void_p(msvcrt.get_osfhandle(file.fileno())), set_sparse,
                None, 0, None, 0, ctypes.byref(returned), None)
        file.truncate(size)


# Windows reads block in the system, where no signal reaches them: a pipe
# that never speaks cannot be left there (and Windows has no FIFOs).
POSIX_FILES = posix_only("no FIFOs or device files; Ctrl-C does not end a waiting read")


@pytest.mark.parametrize(
    "call",
    [
        pytest.param('lambda: veltamore.calculate_hash("/dev/zero")', id="dev zero",
                     marks=POSIX_FILES),
        pytest.param('lambda: veltamore.calculate_hash("/proc/self/pagemap")', id="pagemap",
                     marks=POSIX_FILES),
        pytest.param('lambda: veltamore.calculate_hash("fifo")', id="fifo without a writer",
                     marks=POSIX_FILES),
        pytest.param('lambda: veltamore.calculate_hash("held fifo")',
                     id="fifo with a silent writer", marks=POSIX_FILES),
        pytest.param('lambda: veltamore.calculate_directory_manifest("siblings")',
                     id="sibling links", marks=needs_links()),
        pytest.param('lambda: veltamore.calculate_directory_manifest("sparse")',
                     id="tree with a file of a terabyte"),
        pytest.param('lambda: veltamore.calculate_hash(os.path.join("sparse", "terabyte"))',
                     id="file of a terabyte"),
    ],
)
def test_sigint_stops_the_call(tmp_path, call):
    if can_make_links():
        sibling_links(tmp_path / "siblings")
    (tmp_path / "sparse").mkdir()
    make_sparse(tmp_path / "sparse" / "terabyte", 1 << 40)  # read at the speed of the digest
    if WINDOWS:
        ended, descriptors_closed = stop_with_sigint(call, cwd=tmp_path)
    else:
        os.mkfifo(tmp_path / "fifo")  # the open waits for a writer
        os.mkfifo(tmp_path / "held fifo")
        # Holding both ends of the second FIFO lets the child open it at
        # once; its reads then wait for data that never comes.
        held = os.open(tmp_path / "held fifo", os.O_RDWR)
        try:
            ended, descriptors_closed = stop_with_sigint(call, cwd=tmp_path)
        finally:
            os.close(held)
    assert ended == "KeyboardInterrupt"
    assert descriptors_closed


def wait_until_it_reads(pid, path, limit=60):
    """Waits until a thread of the process has `path` open, so that a signal
    reaches it in its read rather than before it. (Each worker has a
    descriptor table of its own.)"""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for task in os.listdir(f"/proc/{pid}/task"):
            folder = f"/proc/{pid}/task/{task}/fd"
            try:
                if any(os.readlink(f"{folder}/{fd}") == path for fd in os.listdir(folder)):
                    return
            except OSError:
                pass  # a thread or descriptor gone while it was looked at
        time.sleep(0.01)
    raise AssertionError(f"{pid} never opened {path}")


@pytest.mark.skipif(WINDOWS, reason="Windows has no /dev/zero, nor SIGINT to send to a program")
def test_check_of_an_endless_file_stops(tmp_path):
    manifest = tmp_path / "manifest"
    manifest.write_text("0" * 64 + "  /dev/zero\n")
    child = subprocess.Popen(
        [*COMMAND, "check", str(manifest)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=command_environment(),
        # A run started in the background of a shell inherits SIGINT
        # ignored, and the program keeps an ignored signal ignored.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        wait_until_it_reads(child.pid, "/dev/zero")
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=10) == -signal.SIGINT  # it dies of it, once cleaned up
    finally:
        child.kill()
        child.wait()
