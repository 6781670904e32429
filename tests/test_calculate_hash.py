"""calculate_hash: digests against known answers and independent tools, the
way files are opened and read, paths, pipes and files that change while
they are read."""

import hashlib
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import textwrap

import pytest

import veltamore
from helpers import (
    PATH_LIMIT,
    ROOT,
    WINDOWS,
    assert_no_leaks,
    can_make_links,
    extended,
    linux_tool,
    needs_links,
    path_length,
    posix_only,
)

VECTORS = ROOT / "tests" / "data" / "nist-sha256"
CHUNK = 65536
PAGE = 4096
EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()


def read_vectors(name):
    """Len/Msg/MD records; Len is in bits, and the message of Len = 0 is
    written as one placeholder byte."""
    records, fields = [], {}
    for line in (VECTORS / name).read_text().splitlines():
        key, separator, value = line.strip().partition(" = ")
        if not separator or key not in ("Len", "Msg", "MD"):
            continue
        fields[key] = value
        if key == "MD":
            bits = int(fields["Len"])
            message = bytes.fromhex(fields["Msg"])[: bits // 8]
            records.append(pytest.param(message, value, id=f"{name[6:-4]}-{bits}"))
            fields = {}
    return records


KNOWN_ANSWERS = read_vectors("SHA256ShortMsg.rsp") + read_vectors("SHA256LongMsg.rsp")


def random_bytes(size, seed=20240):
    return random.Random(seed * 1_000_003 + size).randbytes(size)


def write_file(path, data):
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize("message, digest", KNOWN_ANSWERS)
def test_known_answers(tmp_path, message, digest):
    assert veltamore.calculate_hash(write_file(tmp_path / "message", message)) == digest


def test_published_checksums_of_the_vector_files():
    for line in (VECTORS / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split(maxsplit=1)
        assert veltamore.calculate_hash(str(VECTORS / name.lstrip("*"))) == digest, name


MIB = 1 << 20
SIZES = [
    0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128,
    8191, 8192, 8193,
    CHUNK - 1, CHUNK, CHUNK + 1, CHUNK + 55, CHUNK + 56,
    2 * CHUNK - 1, 2 * CHUNK, 2 * CHUNK + 1,
    4 * MIB, 5 * MIB + 12345,
]


@pytest.mark.parametrize("size", SIZES)
def test_matches_hashlib_around_block_and_chunk_boundaries(tmp_path, size):
    data = random_bytes(size)
    result = veltamore.calculate_hash(write_file(tmp_path / "data", data))
    assert type(result) is str
    assert re.fullmatch("[0-9a-f]{64}", result)
    assert result == hashlib.sha256(data).hexdigest()


def test_message_longer_than_two_to_the_32_bits(tmp_path):
    # A sparse file: the bit length in the padding no longer fits 32 bits.
    path = tmp_path / "sparse"
    size = (1 << 29) + 100
    with open(path, "wb") as file:
        file.write(b"head")
        file.truncate(size)
    expected = hashlib.sha256(b"head")
    zeros = bytes(MIB)
    remaining = size - 4
    while remaining:
        piece = min(remaining, len(zeros))
        expected.update(zeros[:piece])
        remaining -= piece
    assert veltamore.calculate_hash(str(path)) == expected.hexdigest()


@linux_tool("sha256sum")
def test_agrees_with_sha256sum(tmp_path):
    paths = [
        write_file(tmp_path / "empty", b""),
        write_file(tmp_path / "text", b"The quick brown fox jumps over the lazy dog\n"),
        write_file(tmp_path / "random", random_bytes(3 * MIB + 777)),
    ]
    listing = subprocess.run(
        ["sha256sum", "--", *paths], capture_output=True, text=True, check=True
    ).stdout
    expected = dict(reversed(line.split(maxsplit=1)) for line in listing.splitlines())
    assert {path: veltamore.calculate_hash(path) for path in paths} == expected


OPEN_CALL = re.compile(
    r'^open(?:at)?\((?:AT_FDCWD, )?"(?P<path>[^"]*)", (?P<flags>[\w|]+)\)\s+= (?P<fd>\d+)$'
)
CALL = re.compile(r"^(?P<name>\w+)\((?P<args>.*)\)\s+= (?P<result>-?\d+)")


def traced_calls_on(path):
    """Runs calculate_hash(path) under strace in a child and gives the digest,
    the open's flags, the descriptor and every call made on it up to and
    including its close, as (name, last argument, result)."""
    trace = path.parent / "strace.out"
    child = subprocess.run(
        [
            "strace", "-o", str(trace), "-s", "0", sys.executable, "-c",
            "import sys, veltamore; print(veltamore.calculate_hash(sys.argv[1]))",
            str(path),
        ],
        capture_output=True, text=True, check=True, timeout=120,
    )
    lines = trace.read_text().splitlines()
    opens = [(index, OPEN_CALL.match(line)) for index, line in enumerate(lines)]
    opens = [(index, match) for index, match in opens if match and match["path"] == str(path)]
    assert len(opens) == 1, "the file is opened once"
    start, opened = opens[0]
    descriptor = opened["fd"]
    calls = []
    for line in lines[start + 1:]:
        assert f'"{path}"' not in line, f"the path is used again: {line}"
        call = CALL.match(line)
        if call is None:
            continue
        args = call["args"].split(", ")
        mapped = call["name"].startswith("mmap") and args[4] == descriptor
        on_file = args[0] == descriptor or mapped
        if on_file:
            calls.append((call["name"], args[-1], int(call["result"])))
            if call["name"] == "close":
                break
    return child.stdout.strip(), set(opened["flags"].split("|")), descriptor, calls


@linux_tool("strace")
@pytest.mark.parametrize("size", [0, CHUNK, 4 * CHUNK, 2 * CHUNK + 1000])
def test_reading_pattern(tmp_path, size):
    data = random_bytes(size)
    path = pathlib.Path(write_file(tmp_path / "data", data))
    digest, flags, descriptor, calls = traced_calls_on(path)
    assert digest == hashlib.sha256(data).hexdigest()
    assert {"O_RDONLY", "O_CLOEXEC"} <= flags
    assert not flags & {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"}
    # Only reads of whole chunks, until the first one that gives nothing;
    # the size is never asked for (no fstat, statx or lseek on it).
    counts = [CHUNK] * (size // CHUNK) + ([size % CHUNK] if size % CHUNK else []) + [0]
    assert calls == [("read", str(CHUNK), count) for count in counts] + [("close", descriptor, 0)]


@posix_only("files of a reported size of 0 that hold more are Linux's (/proc)")
@pytest.mark.parametrize("path", ["/proc/version", "/proc/self/mounts", "/dev/null"])
def test_content_beyond_the_reported_size(path):
    # These report a size of 0; the content is what the reads give.
    assert os.stat(path).st_size == 0
    with open(path, "rb") as file:
        content = file.read()
    assert veltamore.calculate_hash(path) == hashlib.sha256(content).hexdigest()


NAMES = [
    "ünïcödé", "文件名", "emoji 🎉", "space and 'quote'", "a\\b", "new\nline", "-starts-with-dash",
]
if WINDOWS:  # where a backslash separates and a line feed is no part of a name
    NAMES = [name for name in NAMES if "\\" not in name and "\n" not in name]


@pytest.mark.parametrize("name", NAMES)
def test_names_are_passed_as_their_utf8_bytes(tmp_path, name):
    data = name.encode() * 3
    path = tmp_path / name
    path.write_bytes(data)
    assert os.listdir(tmp_path) == [name]
    assert veltamore.calculate_hash(str(path)) == hashlib.sha256(data).hexdigest()


def path_of_length(root, length):
    """A file whose path is `length` units long (bytes of UTF-8 on Linux,
    UTF-16 units on Windows): folders named with a character of two bytes
    and one unit, then a file name that makes up the rest."""
    path = str(root)
    while length - path_length(path) > 250:
        path += os.sep + "é" * 100
    rest = length - path_length(path) - 1
    assert 1 <= rest <= 255
    path += os.sep + "f" * rest
    os.makedirs(extended(os.path.dirname(path)), exist_ok=True)
    assert path_length(path) == length
    return path


# Around the system's limits: PATH_MAX and one name's 255 bytes on Linux;
# on Windows the length from which a path is made extended-length (247),
# and MAX_PATH.
LONG_PATH_LENGTHS = [246, 247, 259, 260, 261, 1000, 1500] if WINDOWS else [
    254, 255, 256, 257, 1000, 4095]


@pytest.mark.parametrize("length", LONG_PATH_LENGTHS)
def test_long_paths(tmp_path, length):
    path = path_of_length(tmp_path, length)
    data = random_bytes(length)
    pathlib.Path(extended(path)).write_bytes(data)
    assert veltamore.calculate_hash(path) == hashlib.sha256(data).hexdigest()


LEVEL = "é" * 100  # 200 bytes, 100 UTF-16 units
# More than twice PATH_MAX on Linux; on Windows more than five times
# MAX_PATH, and short enough for Wine, which hands Linux the whole path.
LEVELS = 15 if WINDOWS else 45


@pytest.fixture(scope="module")
def deep_tree(tmp_path_factory):
    """LEVELS nested directories named LEVEL, made through descriptors on
    Linux and by extended-length paths on Windows; each also holds a
    directory "x" and (where links can be made) a link "link" to the next
    level, and the last one a file. Gives the top and the file's content."""
    top = tmp_path_factory.mktemp("deep")
    data = b"at the bottom"
    if WINDOWS:
        level = extended(top)
        for _ in range(LEVELS):
            os.mkdir(os.path.join(level, LEVEL))
            os.mkdir(os.path.join(level, "x"))
            if can_make_links():
                os.symlink(LEVEL, os.path.join(level, "link"), target_is_directory=True)
            level = os.path.join(level, LEVEL)
        pathlib.Path(level, "file").write_bytes(data)
        return top, data
    descriptor = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(LEVELS):
        os.mkdir(LEVEL, dir_fd=descriptor)
        os.mkdir("x", dir_fd=descriptor)
        os.symlink(LEVEL, "link", dir_fd=descriptor)
        below = os.open(LEVEL, os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor = below
    file = os.open("file", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=descriptor)
    os.write(file, data)
    os.close(file)
    os.close(descriptor)
    return top, data


# Each spells the same road down, in pieces that fall differently on the
# boundaries where a long path is cut.
# (Windows resolves ".." by the text, Linux by the directories.)
ROADS = {
    "names": lambda level: LEVEL,
    "dot": lambda level: f"./{LEVEL}",
    "double slash": lambda level: f"{LEVEL}/",
    "up again": lambda level: f"x/../{LEVEL}",
    "link": lambda level: "link" if level % 2 else LEVEL,
    "up through a link": lambda level: f"link/../{LEVEL}" if level % 3 else LEVEL,
}
if WINDOWS:
    ROADS["backslashes"] = lambda level: f"{LEVEL}\\" if level % 2 else f".\\{LEVEL}"
LINK_ROADS = {"link", "up through a link"}


@pytest.mark.parametrize(
    "road", [pytest.param(road, marks=needs_links()) if road in LINK_ROADS else road
             for road in ROADS])
@pytest.mark.parametrize("shift", [0, 1, 2, 3])
def test_paths_longer_than_path_max_resolve_as_the_system_would(deep_tree, road, shift):
    top, data = deep_tree
    steps = [ROADS[road](level) for level in range(LEVELS)]
    path = "/".join([str(top) + "/." * shift, *steps, "file"])
    assert path_length(path) > PATH_LIMIT
    assert veltamore.calculate_hash(path) == hashlib.sha256(data).hexdigest()


def test_relative_paths_longer_than_path_max(deep_tree, monkeypatch):
    top, data = deep_tree
    monkeypatch.chdir(top)
    relative = "/".join([LEVEL] * LEVELS + ["file"])
    assert path_length(relative) > PATH_LIMIT
    assert veltamore.calculate_hash(relative) == (
        hashlib.sha256(data).hexdigest()
    )


def test_relative_paths_resolve_against_the_current_directory_of_each_call(
    tmp_path, monkeypatch
):
    for folder in ("one", "two"):
        (tmp_path / folder / "sub").mkdir(parents=True)
        (tmp_path / folder / "file").write_bytes(folder.encode())
    monkeypatch.chdir(tmp_path / "one")
    for form in ["file", "./file", "sub/../file", "sub//..//file", "../one/file"]:
        assert veltamore.calculate_hash(form) == hashlib.sha256(b"one").hexdigest(), form
    monkeypatch.chdir(tmp_path / "two")
    assert veltamore.calculate_hash("file") == hashlib.sha256(b"two").hexdigest()


@needs_links()
def test_links_are_followed_and_nothing_is_remembered(tmp_path):
    target = tmp_path / "target"
    target.write_bytes(b"first")
    (tmp_path / "link").symlink_to("target")
    (tmp_path / "link-to-link").symlink_to(tmp_path / "link")
    first, second = (hashlib.sha256(text).hexdigest() for text in (b"first", b"second"))
    for name in ("target", "link", "link-to-link"):
        assert veltamore.calculate_hash(str(tmp_path / name)) == first
    target.write_bytes(b"second")
    assert veltamore.calculate_hash(str(tmp_path / "link")) == second


class Expired(Exception):
    pass


def expire(*_):
    raise Expired("the call did not end in time")


@pytest.fixture
def deadline():
    """A call stuck on a pipe is stopped by a handler that raises, so it
    fails instead of hanging the run. (On Windows the writer ends itself.)"""
    if WINDOWS:
        yield
        return
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, 60)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


# Runs in a child: the interpreter lock stays taken while a file is hashed,
# so a writer in this process could never run. On Linux it writes into a
# FIFO; on Windows it serves a named pipe, says when the pipe exists, and
# ends itself after a minute, which breaks the pipe under a reader that hangs.
PIPE_WRITER = textwrap.dedent(
    """
    import itertools, os, sys, time
    pipe_path, source, pieces = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]
    data = open(source, "rb").read()
    if sys.platform == "win32":
        import ctypes, threading
        from ctypes import wintypes
        threading.Thread(target=lambda: (time.sleep(60), os._exit(1)), daemon=True).start()
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateNamedPipeW.restype = wintypes.HANDLE
        kernel32.ConnectNamedPipe.argtypes = [wintypes.HANDLE, ctypes.c_void_p]
        kernel32.WriteFile.argtypes = [wintypes.HANDLE, ctypes.c_char_p, wintypes.DWORD,
                                       ctypes.POINTER(wintypes.DWORD), ctypes.c_void_p]
        kernel32.FlushFileBuffers.argtypes = kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
        outbound, pipe_connected = 2, 535
        pipe = kernel32.CreateNamedPipeW(pipe_path, outbound, 0, 1, 65536, 65536, 0, None)
        print("ready", flush=True)
        if not kernel32.ConnectNamedPipe(pipe, None) and ctypes.get_last_error() != pipe_connected:
            sys.exit(f"no reader came: error {ctypes.get_last_error()}")

        def write(piece):
            written = wintypes.DWORD()
            assert kernel32.WriteFile(pipe, piece, len(piece), ctypes.byref(written), None)
            return written.value

        def close():
            kernel32.FlushFileBuffers(pipe)  # until the reader has had everything
            kernel32.CloseHandle(pipe)
    else:
        pipe = os.open(pipe_path, os.O_WRONLY)
        write = lambda piece: os.write(pipe, piece)
        close = lambda: os.close(pipe)
    offset = 0
    for size in itertools.cycle(pieces or [len(data) or 1]):
        if offset >= len(data):
            break
        offset += write(data[offset:offset + size])
        if pieces:
            time.sleep(0.001)  # so that the reader finds the pieces one by one
    close()
    """
)


def hash_of_a_fed_pipe(tmp_path, data, pieces):
    """calculate_hash of a named pipe (a FIFO on Linux) that a child writes
    `data` into, in writes of the sizes `pieces` (the rest in one)."""
    source = write_file(tmp_path / "source", data)
    if WINDOWS:
        pipe = rf"\\.\pipe\veltamore-test-{os.getpid()}-{tmp_path.name}"
    else:
        pipe = str(tmp_path / "fifo")
        os.mkfifo(pipe)
    writer = subprocess.Popen(
        [sys.executable, "-c", PIPE_WRITER, pipe, source, *map(str, pieces)],
        stdout=subprocess.PIPE, text=True,
    )
    try:
        if WINDOWS:
            assert writer.stdout.readline() == "ready\n"
        result = veltamore.calculate_hash(pipe)
    except BaseException:
        writer.kill()
        writer.wait()
        raise
    assert writer.wait(timeout=60) == 0
    return result


@pytest.mark.parametrize(
    "size, pieces",
    [
        (0, []),
        (300_000, []),
        (200_000, [1, 3, 55, 56, 63, 64, 65, 127, 4095, 8193]),
        (CHUNK, [CHUNK - 1, 1]),
    ],
    ids=["nothing sent", "one write", "small pieces", "chunk less one, then one"],
)
def test_named_pipe_gives_the_digest_of_what_was_sent(tmp_path, deadline, size, pieces):
    data = random_bytes(size)
    assert hash_of_a_fed_pipe(tmp_path, data, pieces) == hashlib.sha256(data).hexdigest()


@posix_only("no SIGALRM")
def test_signals_while_a_pipe_is_read_change_nothing(tmp_path, millisecond_timer):
    # The reads wait for the writer and are interrupted again and again;
    # each time the handler runs and the read is made again.
    data = random_bytes(300_000)
    before = len(millisecond_timer)
    result = hash_of_a_fed_pipe(tmp_path, data, [1000, 4095, 70000])
    assert len(millisecond_timer) - before > 10
    assert result == hashlib.sha256(data).hexdigest()


# In a child: the call waits for a writer of a named pipe, and the only
# writer is another thread of this process, which waits for a word from a
# signal handler. The handler runs during the call, says the word, and
# waits for the thread to answer: it can only answer if other threads run
# while a handler runs, since the call itself never lets the lock go.
WRITER_FREED_BY_A_HANDLER = textwrap.dedent(
    """
    import hashlib, json, os, signal, sys, threading, veltamore
    fifo = sys.argv[1]
    go, answered = threading.Event(), threading.Event()
    def writer():
        go.wait()
        answered.set()
        with open(fifo, "wb") as pipe:
            pipe.write(b"from another thread")
    threading.Thread(target=writer, daemon=True).start()
    in_call, heard = False, []
    def handler(*_):
        if in_call and not heard:
            go.set()
            heard.append(answered.wait(timeout=60))
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
    in_call = True
    digest = veltamore.calculate_hash(fifo)
    in_call = False
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(json.dumps([heard, digest == hashlib.sha256(b"from another thread").hexdigest()]))
    """
)


@posix_only("no FIFOs or SIGALRM")
def test_other_threads_run_while_a_signal_handler_runs_during_a_call(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    completed = subprocess.run(
        [sys.executable, "-c", WRITER_FREED_BY_A_HANDLER, str(tmp_path / "fifo")],
        capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == "[[true], true]"


def prefix_digests(data, step):
    """Digest of every prefix whose length is a multiple of `step`."""
    digests, running = {EMPTY_DIGEST: 0}, hashlib.sha256()
    for offset in range(0, len(data), step):
        running.update(data[offset:offset + step])
        digests[running.hexdigest()] = min(offset + step, len(data))
    return digests


# Appends one page per write, so the file only ever grows by whole pages.
GROWER = textwrap.dedent(
    f"""
    import os, sys, time
    data = open(sys.argv[1], "rb").read()
    target = os.open(sys.argv[2], os.O_WRONLY | os.O_APPEND | getattr(os, "O_BINARY", 0))
    for offset in range(0, len(data), {PAGE}):
        os.write(target, data[offset:offset + {PAGE}])
        if offset % {CHUNK} == 0:
            time.sleep(0.002)
    """
)

# Cuts the file's end off a chunk at a time.
SHRINKER = textwrap.dedent(
    f"""
    import os, sys, time
    target = os.open(sys.argv[2], os.O_WRONLY | getattr(os, "O_BINARY", 0))
    size = os.fstat(target).st_size
    while size:
        size = max(0, size - {CHUNK})
        os.ftruncate(target, size)
        time.sleep(0.002)
    """
)


def test_file_that_grows_while_it_is_hashed(tmp_path):
    data = random_bytes(8 * MIB)
    source = write_file(tmp_path / "source", data)
    target = write_file(tmp_path / "target", b"")
    # Pages are only ever appended, and a read never returns more than the
    # size the file had when it looked, so whatever the reads return is a
    # page-aligned prefix of the data.
    candidates = prefix_digests(data, PAGE)
    child = subprocess.Popen([sys.executable, "-c", GROWER, source, target])
    results = []
    while child.poll() is None:
        results.append(veltamore.calculate_hash(target))
    assert child.returncode == 0
    results.append(veltamore.calculate_hash(target))
    assert [r for r in results if r not in candidates] == []
    assert results[-1] == hashlib.sha256(data).hexdigest()


def misread(got, data):
    """What is wrong with bytes read from `data` while it was cut by whole
    chunks from its end, or None. Everything before the last chunk read is
    the data's own. A read that races a cut may return the length the file
    had before it, with part of the range being cut already zeroed (the
    system clears the cut part of a cached block before it lets go of it,
    while the read copies from it); no read comes after it, for the file is
    by then shorter than where the next would start."""
    if len(got) > len(data) or len(got) % PAGE:
        return f"{len(got)} bytes of {len(data)}"
    exact = max(0, len(got) - CHUNK)
    if got[:exact] != data[:exact]:
        first = next(o for o in range(0, exact, PAGE) if got[o:o + PAGE] != data[o:o + PAGE])
        return f"page {first // PAGE} of {len(got) // PAGE} is not the data's own"
    tail = data[exact:len(got)]
    if got[exact:] != tail and any(g not in (0, d) for g, d in zip(got[exact:], tail)):
        return f"the last chunk, at {exact}, is neither the data nor zeros"
    return None


def test_file_that_shrinks_while_it_is_hashed(tmp_path, testing):
    data = random_bytes(8 * MIB)
    target = write_file(tmp_path / "target", data)
    # The digest of such a read is of no prefix, so the test looks at the
    # bytes that the module's read loop would digest.
    child = subprocess.Popen([sys.executable, "-c", SHRINKER, "", target])
    faults = []
    while child.poll() is None:
        got = testing.bytes_as_digested(target)
        faults.append(misread(got, data))
    assert child.returncode == 0
    assert [f for f in faults if f is not None] == []
    assert testing.bytes_as_digested(target) == b""
    assert veltamore.calculate_hash(target) == EMPTY_DIGEST


# A configuration whose only provider offers no algorithm at all.
NULL_PROVIDER_ONLY = """\
openssl_conf = openssl_init
[openssl_init]
providers = provider_section
[provider_section]
null = null_section
[null_section]
activate = 1
"""

# Prints both digests; then, after the module has digested, whether OpenSSL
# still offers SHA-256 to hashlib in the same process.
OPENSSL_USER = textwrap.dedent(
    """
    import sys, veltamore
    print(veltamore.calculate_hash(sys.argv[1]))
    print(veltamore.calculate_directory_manifest(sys.argv[2]))
    if sys.argv[3] == "ask hashlib":
        import _hashlib
        try:
            _hashlib.openssl_sha256(b"")
            print("hashlib has SHA-256")
        except _hashlib.UnsupportedDigestmodError:
            print("hashlib has no SHA-256")
    """
)


@pytest.mark.parametrize(
    "config", [pytest.param("fifo", marks=posix_only("no mkfifo")), "null provider", "missing"])
def test_openssl_configuration_is_never_read(tmp_path, config):
    # OpenSSL reads the file that OPENSSL_CONF names on its first use: a FIFO
    # with no writer would block that read for good. The module's digests
    # leave it unread, and leave hashlib's OpenSSL to obey it.
    data = random_bytes(1000)
    (tmp_path / "tree").mkdir()
    path = write_file(tmp_path / "tree" / "file", data)
    conf = tmp_path / "openssl.cnf"
    if config == "fifo":
        os.mkfifo(conf)
    elif config == "null provider":
        conf.write_text(NULL_PROVIDER_ONLY)
    question = "leave hashlib alone" if config == "fifo" else "ask hashlib"
    child = subprocess.run(
        [sys.executable, "-c", OPENSSL_USER, path, str(tmp_path / "tree"), question],
        capture_output=True, text=True, timeout=60,
        env=dict(os.environ, OPENSSL_CONF=str(conf)),
    )
    assert child.returncode == 0, child.stderr
    digest = hashlib.sha256(data).hexdigest()
    lines = child.stdout.splitlines()
    assert lines[:2] == [digest, repr({path: digest})]
    if config == "null provider":
        assert lines[2:] == ["hashlib has no SHA-256"]
    elif config == "missing":
        assert lines[2:] == ["hashlib has SHA-256"]


@pytest.mark.parametrize("road", ["file", "missing", "nul", "directory"])
def test_no_leaks(tmp_path, road):
    path = {
        "file": write_file(tmp_path / "file", random_bytes(CHUNK + 100)),
        "missing": str(tmp_path / "missing"),
        "nul": str(tmp_path / "file") + "\0",
        "directory": str(tmp_path),
    }[road]

    def call():
        try:
            veltamore.calculate_hash(path)
        except OSError:
            pass

    assert_no_leaks(call)
