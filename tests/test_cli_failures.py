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


# --- 1. output cut short -----------------------------------------------------


def test_a_non_blocking_pipe_that_fills_is_waited_for(tree):
    """The reader makes the pipe non-blocking and reads only once it is
    full, so the command meets EAGAIN; every line still arrives."""
    folder, expected = tree
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
    capacity = fcntl.fcntl(writer, fcntl.F_GETPIPE_SZ)
    started = subprocess.Popen([*COMMAND, "manifest", "tree"], cwd=folder, stdout=writer,
                               stderr=subprocess.PIPE, env=command_environment())
    os.close(writer)
    try:
        buffered = bytearray(4)
        while True:  # until the pipe is full: the command's next write would block
            fcntl.ioctl(reader, 0x541B, buffered)  # FIONREAD
            if int.from_bytes(buffered, sys.byteorder) >= capacity or started.poll() is not None:
                break
            time.sleep(0.001)
        received = b""
        while chunk := os.read(reader, 65536):
            received += chunk
        assert started.wait(timeout=60) == 0, started.stderr.read()
    finally:
        started.kill()
        started.wait()
        os.close(reader)
    assert received == expected


def limit_file_size(size):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


@pytest.mark.parametrize("target", ["-o", "standard output"])
def test_an_output_cut_short_by_the_file_size_limit_fails_and_leaves_the_old_one(tree, target):
    folder, expected = tree
    assert len(expected) > 10_000
    before = entries(folder)
    if target == "-o":
        completed = run("manifest", "tree", "-o", "OUT", cwd=folder, preexec=limit_file_size(10_000))
        said = b"OUT"
    else:
        with open(folder / "SHORT", "wb") as short:
            completed = run("manifest", "tree", cwd=folder, stdout=short,
                            preexec=limit_file_size(10_000))
        before.append("SHORT")
        said = b"standard output"
    assert (completed.returncode, completed.stderr) == (2, b"veltamore: " + said +
                                                        b": File too large\n")
    assert (folder / "OUT").read_bytes() == b"the old manifest\n"
    assert entries(folder) == sorted(before)  # no temporary


@pytest.mark.parametrize("args", [["hash", "tree/f000"], ["manifest", "tree"], ["check", "LIST"],
                                  ["merge", "LIST"]])
def test_a_full_standard_output_is_said_with_status_2(tree, args):
    folder, expected = tree
    (folder / "LIST").write_bytes(expected)
    with open("/dev/full", "wb") as full:
        completed = run(*args, cwd=folder, stdout=full)
    assert completed.returncode == 2
    assert completed.stderr == b"veltamore: standard output: No space left on device\n"


# --- 2. shortages ------------------------------------------------------------


def limit_descriptors(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))


@pytest.mark.parametrize("jobs", ["1", "4"])
@pytest.mark.parametrize("limit", [6, 7, 8, 9])
def test_a_descriptor_shortage_ends_the_run_and_keeps_the_old_output(tree, limit, jobs):
    """It says nothing about any file: never status 1 and a manifest with
    files missing, but the whole manifest or status 2 and the old one."""
    folder, expected = tree
    before = entries(folder)
    completed = run("manifest", "tree", "-o", "OUT", "--jobs", jobs, cwd=folder,
                    preexec=limit_descriptors(limit))
    assert entries(folder) == before
    if completed.returncode == 0:
        assert (folder / "OUT").read_bytes() == expected
    else:
        assert (completed.returncode, completed.stderr) == (2, b"veltamore: Too many open files\n")
        assert (folder / "OUT").read_bytes() == b"the old manifest\n"
    if limit == 6:
        assert completed.returncode == 2


@pytest.mark.parametrize("limit", [5, 6])
def test_a_descriptor_shortage_fails_a_check_as_a_shortage(tree, limit):
    folder, expected = tree
    (folder / "LIST").write_bytes(expected)
    completed = run("check", "LIST", "--new", "tree", "--jobs", "2", cwd=folder,
                    preexec=limit_descriptors(limit))
    assert (completed.returncode, completed.stderr) == (2, b"veltamore: Too many open files\n")
    assert b"FAILED" not in completed.stdout


def limit_address_space(size):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


@no_address_limit
@pytest.mark.parametrize("jobs", ["4", "16", "64", "120"])
def test_an_address_space_limit_gives_fewer_workers_or_a_clean_end(tree, jobs):
    folder, expected = tree
    before = entries(folder)
    completed = run("manifest", "tree", "-o", "OUT", "--jobs", jobs, cwd=folder,
                    preexec=limit_address_space(200_000 << 10))
    assert completed.returncode in (0, 2), completed.stderr  # never SIGABRT
    assert entries(folder) == before
    if completed.returncode == 0:
        assert (folder / "OUT").read_bytes() == expected
    else:
        assert completed.stderr == b"veltamore: out of memory\n"
        assert (folder / "OUT").read_bytes() == b"the old manifest\n"


# --- 3. signals --------------------------------------------------------------

SPARSE = [f"tree/sparse{number}" for number in range(3)]


@pytest.fixture
def endless(tmp_path):
    """Files that take minutes to read, an old manifest and a list of them."""
    (tmp_path / "tree").mkdir()
    for path in SPARSE:
        with open(tmp_path / path, "wb") as file:
            file.truncate(64 << 30)
    (tmp_path / "OUT").write_bytes(b"the old manifest\n")
    (tmp_path / "LIST").write_bytes(b"".join(b"0" * 64 + b"  " + path.encode() + b"\n"
                                             for path in SPARSE))
    return tmp_path


def bytes_read_by(pid):
    with open(f"/proc/{pid}/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def wait_until_reading(pid):
    while bytes_read_by(pid) < 4 << 20:
        time.sleep(0.01)


def default_signals():
    # A program leaves a stop signal ignored when its parent ignores it, and
    # SIGQUIT's core would land in the folder.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT],
                         ids=lambda number: signal.Signals(number).name)
def test_a_stop_signal_cleans_up_and_then_kills_the_command(endless, stop):
    before = entries(endless)
    started = subprocess.Popen([*COMMAND, "manifest", "tree", "--jobs", "2", "-o", "OUT"],
                               cwd=endless, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=command_environment(), preexec_fn=default_signals)
    try:
        wait_until_reading(started.pid)
        started.send_signal(stop)
        assert started.wait(timeout=10) == -stop  # reading the files would take minutes
    finally:
        started.kill()
        started.wait()
    assert started.stderr.read() == b""
    assert entries(endless) == before  # the temporary is gone
    assert (endless / "OUT").read_bytes() == b"the old manifest\n"


def test_one_ctrl_c_ends_a_shell_loop(endless):
    """Ctrl-C goes to the whole foreground group; the shell ends its loop
    only when the command died of it."""
    script = f'for i in 1 2 3; do echo run >> RUNS; {COMMAND[0]} check LIST; done; echo after'
    started = subprocess.Popen(["bash", "-c", script], cwd=endless, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=command_environment(),
                               start_new_session=True, preexec_fn=default_signals)
    try:
        while not (endless / "RUNS").exists():
            time.sleep(0.01)
        children = []
        while not children:
            children = [int(pid) for pid in open(f"/proc/{started.pid}/task/{started.pid}/children")
                        .read().split()]
            time.sleep(0.01)
        wait_until_reading(children[0])
        os.killpg(started.pid, signal.SIGINT)
        started.wait(timeout=20)
    finally:
        with_group = started.poll() is None
        if with_group:
            os.killpg(started.pid, signal.SIGKILL)
        started.wait()
    assert not with_group
    assert (endless / "RUNS").read_text() == "run\n"
    assert b"after" not in started.stdout.read()


def hash_into_a_pipe_closed_early(folder, parent_ignores_pipe):
    name = "n" * 200
    (folder / name).write_bytes(b"x")

    def ignore():
        if parent_ignores_pipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run([*COMMAND, "hash", "--jobs", "2", *[name] * 6000, "/dev/zero"],
                              cwd=folder, stdout=writer, stderr=subprocess.PIPE, timeout=60,
                              env=command_environment(), preexec_fn=ignore)
    finally:
        os.close(writer)


def test_a_reader_that_has_gone_ends_the_command_by_sigpipe(tree):
    folder, _ = tree
    completed = hash_into_a_pipe_closed_early(folder, False)
    assert (completed.returncode, completed.stderr) == (-signal.SIGPIPE, b"")
    for number in range(3000):
        (folder / "tree" / f"empty{number}").write_bytes(b"")
    shell = subprocess.run(["bash", "-c", f"{COMMAND[0]} manifest tree | head -c 1 >/dev/null;"
                            " echo ${PIPESTATUS[0]}"], cwd=folder, capture_output=True,
                           timeout=60, env=command_environment())
    assert (shell.stdout, shell.stderr) == (b"141\n", b"")


def test_sigpipe_that_the_parent_ignores_makes_a_broken_pipe_an_error(tmp_path):
    completed = hash_into_a_pipe_closed_early(tmp_path, True)
    assert (completed.returncode, completed.stderr) == (
        2, b"veltamore: standard output: Broken pipe\n")


# --- 4. standard input -------------------------------------------------------


@pytest.mark.parametrize("args", [["hash", "-"], ["hash"], ["hash", "-", "-"]])
def test_standard_input_is_read_from_where_its_reader_had_got_to(tmp_path, args):
    (tmp_path / "file").write_bytes(bytes(range(256)) * 100)

    def after_ten_bytes(program):
        script = f"{{ head -c 10 >/dev/null; {program} {' '.join(args[1:])}; }} < file"
        return subprocess.run(["bash", "-c", script], cwd=tmp_path, capture_output=True,
                              timeout=60, env=command_environment())

    ours = after_ten_bytes(f"{COMMAND[0]} hash")
    theirs = after_ten_bytes("sha256sum")
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert theirs.returncode == 0
    assert ours.stdout == theirs.stdout


def test_a_list_can_name_standard_input_read_where_it_stands(tmp_path):
    data = b"standard input, from its eleventh byte on"
    (tmp_path / "file").write_bytes(data)
    (tmp_path / "LIST").write_text(f"{hashlib.sha256(data[10:]).hexdigest()}  -\n")
    completed = subprocess.run(
        ["bash", "-c", f"{{ head -c 10 >/dev/null; {COMMAND[0]} check LIST; }} < file"],
        cwd=tmp_path, capture_output=True, timeout=60, env=command_environment())
    assert (completed.returncode, completed.stdout) == (0, b"-: OK\n")


def test_a_socket_on_standard_input_is_read(tmp_path):
    data = os.urandom(300_000)
    ours, theirs = socket.socketpair()

    def send():
        with theirs, suppress(OSError):  # a command that reads nothing makes it fail
            theirs.sendall(data)

    writer = threading.Thread(target=send)
    writer.start()
    try:
        completed = run("hash", "-", cwd=tmp_path, stdin=ours.fileno())
    finally:
        ours.close()
        writer.join()
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert completed.stdout == f"{hashlib.sha256(data).hexdigest()}  -\n".encode()


@pytest.mark.skipif(os.geteuid() != 0, reason="hands a descriptor to another user")
def test_standard_input_handed_down_by_a_privileged_parent_is_read(shared_tmp):
    tmp_path = shared_tmp
    secret = tmp_path / "secret"
    secret.write_bytes(b"only root may open this")
    secret.chmod(0o600)
    folder = tmp_path / "program"
    folder.mkdir(mode=0o755)
    shutil.copy(COMMAND[0], folder / "veltamore")

    def drop_privileges():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)

    with open(secret, "rb") as handed:
        completed = subprocess.run([folder / "veltamore", "hash", "-"], cwd=folder, stdin=handed,
                                   capture_output=True, timeout=60, env=command_environment(),
                                   preexec_fn=drop_privileges)
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert completed.stdout == f"{hashlib.sha256(secret.read_bytes()).hexdigest()}  -\n".encode()


# --- 5. closed standard streams ----------------------------------------------


def test_a_closed_standard_error_is_a_sink(tree):
    """Before, the -o temporary took descriptor 2, and the messages that
    --verbose writes landed in the manifest."""
    folder, expected = tree
    os.mkfifo(folder / "tree" / "fifo")
    (folder / "tree" / "broken").symlink_to("nowhere")
    completed = subprocess.run([*COMMAND, "manifest", "tree", "--verbose", "-o", "OUT"],
                               cwd=folder, stdout=subprocess.PIPE, timeout=60,
                               env=command_environment(), preexec_fn=lambda: os.close(2))
    assert completed.returncode == 0
    assert (folder / "OUT").read_bytes() == expected
    (folder / "LIST").write_bytes(expected)
    checked = subprocess.run([*COMMAND, "check", "LIST"], cwd=folder, stdout=subprocess.PIPE,
                             timeout=60, env=command_environment(), preexec_fn=lambda: os.close(2))
    assert checked.returncode == 0
    assert checked.stdout.count(b": OK\n") == 300


def closed_output():
    os.close(1)


def read_only_output():
    os.dup2(os.open("/dev/null", os.O_RDONLY), 1)


@pytest.mark.parametrize("stream", [closed_output, read_only_output], ids=["closed", "read-only"])
@pytest.mark.parametrize("args", [["hash", "tree/fifo"], ["manifest", "tree"],
                                  ["check", "LIST"], ["merge", "LIST"]])
def test_an_unwritable_standard_output_fails_before_any_work(tree, stream, args):
    """The FIFO has no writer: reading it would wait for ever."""
    folder, expected = tree
    os.mkfifo(folder / "tree" / "fifo")
    (folder / "LIST").write_bytes(b"0" * 64 + b"  tree/fifo\n")
    if args[0] == "merge":
        (folder / "LIST").write_bytes(expected)
    completed = run(*args, cwd=folder, stdout=None, preexec=stream, timeout=30)
    assert (completed.returncode, completed.stderr) == (
        2, b"veltamore: standard output: Bad file descriptor\n")


def test_a_command_that_writes_nothing_there_needs_no_standard_output(tree):
    folder, expected = tree
    completed = run("manifest", "tree", "-o", "OUT", cwd=folder, stdout=None, preexec=closed_output)
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert (folder / "OUT").read_bytes() == expected
    checked = run("check", "--status", "OUT", cwd=folder, stdout=None, preexec=closed_output)
    assert (checked.returncode, checked.stderr) == (0, b"")


# --- 6. --jobs ---------------------------------------------------------------


def on_two_processors_within(size):
    def limit():
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit


@no_address_limit
@pytest.mark.parametrize("args", [["manifest", "tree"], ["check", "LIST"]])
def test_an_enormous_job_count_starts_only_the_workers_that_can_have_work(tree, args):
    folder, expected = tree
    (folder / "LIST").write_bytes(expected)
    completed = run(*args, "--jobs", "100000000", cwd=folder,
                    preexec=on_two_processors_within(2 << 30))
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert completed.stdout == (expected if args[0] == "manifest" else
                                b"".join(line.split(b"  ", 1)[1].rstrip(b"\n") + b": OK\n"
                                         for line in expected.splitlines(keepends=True)))


def test_help_says_how_jobs_is_bounded(tmp_path):
    completed = run("manifest", "--help", cwd=tmp_path)
    assert b"at most 8 per usable processor" in re.sub(rb"\s+", b" ", completed.stdout)


# --- 7. -o on disk -----------------------------------------------------------


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.skipif(os.geteuid() != 0, reason="gives the old output to another user")
def test_the_output_is_synced_renamed_and_its_folder_synced_keeping_owner_and_mode(tree):
    folder, expected = tree
    os.chown(folder / "OUT", NOBODY, NOBODY)
    (folder / "OUT").chmod(0o640)
    trace = folder.parent / f"{folder.name}.trace"
    environment = command_environment()
    if environment is not None:  # the leak checker cannot run under ptrace
        environment["ASAN_OPTIONS"] += ":detect_leaks=0"
    # The main thread alone (no -f): it writes, syncs and renames.
    completed = subprocess.run(
        ["strace", "-o", trace, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
         *COMMAND, "manifest", "tree", "-o", "OUT"], cwd=folder, capture_output=True, timeout=120,
        env=environment)
    assert completed.returncode == 0, completed.stderr
    assert (folder / "OUT").read_bytes() == expected
    status = os.stat(folder / "OUT")
    assert (status.st_uid, status.st_gid, status.st_mode & 0o7777) == (NOBODY, NOBODY, 0o640)
    calls = [re.sub(r"\s+", " ", line) for line in trace.read_text().splitlines()]

    def first(condition, after=0):
        return next(number for number in range(after, len(calls)) if condition(calls[number]))

    made = first(lambda call: call.startswith("openat(") and '".OUT.' in call and "O_CREAT" in call)
    temporary = calls[made].rsplit("= ", 1)[1]
    synced = first(lambda call: call == f"fsync({temporary}) = 0", made)
    renamed = first(lambda call: call.startswith("rename") and '"OUT"' in call, made)
    opened = first(lambda call: call.startswith('openat(AT_FDCWD, ".", ') and "O_DIRECTORY" in call,
                   renamed)
    folder_synced = first(lambda call: call == f"fsync({calls[opened].rsplit('= ', 1)[1]}) = 0",
                          opened)
    assert made < synced < renamed < opened < folder_synced


# --- 8. --json ---------------------------------------------------------------

NAMES = [b"plain", "naïve".encode(), b"bad\xff", b"bad\xfe", b"back\\slash\xff", b"\\x41\xc3",
         b"line\nbreak\xff"]


def name_from_key(key):
    """The documented form: a key that starts with U+0000 holds a name that
    is not UTF-8, with \\xHH for each byte of an ill-formed sequence and
    each backslash doubled."""
    if not key.startswith("\0"):
        return key.encode()
    return re.sub(rb"\\(\\|x([0-9a-f]{2}))",
                  lambda found: bytes.fromhex(found[2].decode()) if found[2] else b"\\",
                  key[1:].encode())


def test_json_is_valid_utf8_and_gives_every_name_back(tmp_path):
    top = os.fsencode(tmp_path / "tree")
    os.mkdir(top)
    for name in NAMES:
        with open(top + b"/" + name, "wb") as file:
            file.write(name * 3)
    completed = run("manifest", "--relative", "tree", "--json", cwd=tmp_path)
    assert completed.returncode == 0
    manifest = json.loads(completed.stdout.decode("utf-8"))  # strict: valid UTF-8 only
    assert {name_from_key(key): digest for key, digest in manifest.items()} == {
        name: hashlib.sha256(name * 3).hexdigest() for name in NAMES}
    assert list(manifest) == sorted(manifest, key=name_from_key)  # in the order of the bytes
    # Valid UTF-8 names are written as json.dumps writes them.
    assert b'"na\xc3\xafve": ' in completed.stdout and b'"plain": ' in completed.stdout


def test_check_refuses_a_json_manifest_saying_what_it_reads(tmp_path):
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "f").write_bytes(b"x")
    (tmp_path / "M.json").write_bytes(run("manifest", "tree", "--json", cwd=tmp_path).stdout)
    completed = run("check", "M.json", cwd=tmp_path)
    assert (completed.returncode, completed.stdout) == (2, b"")
    assert completed.stderr == (b"veltamore: M.json: holds JSON: check reads digest lines, "
                                b"as manifest writes them without --json\n")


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


# --- 10. a hard link to the old output -----------------------------------------


def test_a_hard_link_to_the_old_output_is_listed_like_any_file(tree):
    folder, _ = tree
    (folder / "tree" / "OUT").write_bytes(b"the old manifest\n")
    os.link(folder / "tree" / "OUT", folder / "tree" / "sub" / "kept")
    expected = sha256sum_of(folder, [name for name in found_by_find(folder)
                                     if name != b"tree/OUT"])
    assert b"tree/sub/kept" in expected
    completed = run("manifest", "tree", "-o", "tree/OUT", cwd=folder)
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert (folder / "tree" / "OUT").read_bytes() == expected
    assert oracle("sha256sum", "-c", "--quiet", "tree/OUT", cwd=folder).returncode == 0
