"""Operating-system failures as Python sees them: the exception class that an
error code selects, the message "system text (os error N)", and every road
by which calculate_hash fails to open or read a file. The codes are each
platform's own: errno values on Linux, Windows error codes on Windows."""

import ctypes
import errno
import hashlib
import json
import os
import signal
import subprocess

import pytest

import veltamore
from helpers import (
    UNDER_WINE,
    WINDOWS,
    can_make_links,
    needs_links,
    posix_only,
    run_python,
    run_unprivileged,
)
from open_handles import open_handle_count

NUL_MESSAGE = "strings passed to WinAPI cannot contain NULs"
NATIVE_STATUS_BIT = 0x10000000


def system_text(code):
    """The system's own text for a code: the C library's on Linux; on
    Windows what FormatMessageW gives for a code without bit 28, trimmed
    at the end, or the text that names its failure."""
    if not WINDOWS:
        return os.strerror(code)
    assert not code & NATIVE_STATUS_BIT
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    buffer = ctypes.create_unicode_buffer(2048)
    from_system_ignoring_inserts = 0x1200
    length = kernel32.FormatMessageW(
        from_system_ignoring_inserts, None, code & 0xFFFFFFFF, 0, buffer, len(buffer), None)
    if not length:
        return f"OS Error {code} (FormatMessageW() returned error {ctypes.get_last_error()})"
    return buffer[:length].rstrip("\t\n\f\r ")


def os_message(code):
    return f"{system_text(code)} (os error {code})"


def assert_raised_as(exception, cls, message):
    """One argument, the message; nothing of the OSError(errno, ...) form."""
    assert type(exception) is cls
    assert exception.args == (message,)
    assert str(exception) == message
    if isinstance(exception, OSError):
        assert (exception.errno, exception.strerror, exception.filename) == (None, None, None)
    assert exception.__cause__ is None
    assert getattr(exception, "__notes__", None) is None  # not an argument failure


LINUX_CODES = [
    (errno.ENOENT, FileNotFoundError),
    (errno.EACCES, PermissionError),
    (errno.EPERM, PermissionError),
    (errno.EEXIST, FileExistsError),
    (errno.ENOTDIR, NotADirectoryError),
    (errno.EISDIR, IsADirectoryError),
    (errno.EPIPE, BrokenPipeError),
    (errno.EAGAIN, BlockingIOError),
    (errno.EINTR, InterruptedError),
    (errno.ETIMEDOUT, TimeoutError),
    (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.ECONNRESET, ConnectionResetError),
    (errno.ECONNABORTED, ConnectionAbortedError),
    (errno.ENOMEM, MemoryError),
    (errno.EINVAL, OSError),
    (errno.ELOOP, OSError),
    (errno.ENAMETOOLONG, OSError),
    # Python's own errno mapping would pick ProcessLookupError here.
    (errno.ESRCH, OSError),
    # Codes no kind lists, and the ends of the 32-bit range, which test the
    # signed decimal of the suffix.
    (0, OSError),
    (9999, OSError),
    (-1, OSError),
    (-5, OSError),
    (2**31 - 1, OSError),
    (-(2**31), OSError),
]

WINDOWS_CODES = [
    (2, FileNotFoundError),  # ERROR_FILE_NOT_FOUND
    (3, FileNotFoundError),  # ERROR_PATH_NOT_FOUND
    (5, PermissionError),  # ERROR_ACCESS_DENIED
    (10013, PermissionError),  # WSAEACCES
    (80, FileExistsError),  # ERROR_FILE_EXISTS
    (183, FileExistsError),  # ERROR_ALREADY_EXISTS
    (267, NotADirectoryError),  # ERROR_DIRECTORY
    (336, IsADirectoryError),  # ERROR_DIRECTORY_NOT_SUPPORTED
    (109, BrokenPipeError),  # ERROR_BROKEN_PIPE
    (232, BrokenPipeError),  # ERROR_NO_DATA
    (10035, BlockingIOError),  # WSAEWOULDBLOCK
    (121, TimeoutError),  # ERROR_SEM_TIMEOUT
    (1460, TimeoutError),  # ERROR_TIMEOUT
    (10061, ConnectionRefusedError),  # WSAECONNREFUSED
    (10054, ConnectionResetError),  # WSAECONNRESET
    (10053, ConnectionAbortedError),  # WSAECONNABORTED
    (8, MemoryError),  # ERROR_NOT_ENOUGH_MEMORY
    (14, MemoryError),  # ERROR_OUTOFMEMORY
    (87, OSError),  # ERROR_INVALID_PARAMETER
    (1921, OSError),  # ERROR_CANT_RESOLVE_FILENAME
    (123, OSError),  # ERROR_INVALID_NAME
    # No kind lists these: ERROR_INVALID_FUNCTION, ERROR_SHARING_VIOLATION.
    (1, OSError),
    (32, OSError),
    # Codes without a text, and the negative end of the range.
    (0, OSError),
    (65535, OSError),
    (-(2**31), OSError),
]
CODES = WINDOWS_CODES if WINDOWS else LINUX_CODES


@pytest.mark.parametrize(
    "code, cls", CODES,
    ids=[str(code) if WINDOWS else errno.errorcode.get(code, str(code)) for code, _ in CODES],
)
def test_code_selects_class_and_message(testing, code, cls):
    with pytest.raises(BaseException) as info:
        testing.raise_os_error(code)
    assert_raised_as(info.value, cls, os_message(code))


# Codes with bit 28 set are native statuses, whose texts are ntdll's for the
# number without that bit; Wine's ntdll has none. The suffix names the code.
NATIVE_STATUSES = [
    (0xD0000034 - 2**32, "Object Name not found.",
     "OS Error -1073741772 (FormatMessageW() returned error 317)"),
    (0x1000FFFF, None, "OS Error 65535 (FormatMessageW() returned error 317)"),
    (-1, None, "OS Error -268435457 (FormatMessageW() returned error 317)"),
    (-5, None, "OS Error -268435461 (FormatMessageW() returned error 317)"),
    (2**31 - 1, None, "OS Error 1879048191 (FormatMessageW() returned error 317)"),
]


@pytest.mark.skipif(not WINDOWS, reason="native statuses are Windows codes")
@pytest.mark.parametrize(
    "code, on_windows, on_wine", NATIVE_STATUSES, ids=[str(row[0]) for row in NATIVE_STATUSES])
def test_native_status_texts_come_from_ntdll(testing, code, on_windows, on_wine):
    with pytest.raises(OSError) as info:
        testing.raise_os_error(code)
    text = on_wine if UNDER_WINE or on_windows is None else on_windows
    assert_raised_as(info.value, OSError, f"{text} (os error {code})")


@pytest.mark.skipif(not WINDOWS, reason="Windows texts")
@pytest.mark.parametrize(
    "code, on_windows, on_wine",
    [
        (2, "The system cannot find the file specified.", "File not found."),
        (3, "The system cannot find the path specified.", "Path not found."),
        (5, "Access is denied.", "Access denied."),
    ],
)
def test_windows_texts(testing, code, on_windows, on_wine):
    # Wine words them its own way.
    with pytest.raises(OSError) as info:
        testing.raise_os_error(code)
    assert str(info.value) == f"{on_wine if UNDER_WINE else on_windows} (os error {code})"


# Locales whose encodings are not all UTF-8, each with a translation of the
# C library's texts.
LOCALES = ["fr_FR.ISO-8859-1", "ru_RU.KOI8-R", "ja_JP.EUC-JP", "fr_FR.UTF-8"]


@pytest.fixture(scope="session")
def locale_dir(tmp_path_factory):
    """The locales above, compiled into a folder of their own (LOCPATH)."""
    folder = tmp_path_factory.mktemp("locales")
    for name in LOCALES:
        language, charset = name.split(".")
        subprocess.run(["localedef", "-i", language, "-f", charset, str(folder / name)],
                       check=True, capture_output=True)
    return folder


@posix_only("Windows gives its texts in the system's language, not in the C locale's")
@pytest.mark.parametrize("name", LOCALES)
def test_system_texts_in_the_locale_of_the_caller(locale_dir, name):
    # The C library translates its texts and writes them in the locale's
    # encoding; the message carries the same characters as os.strerror.
    completed = run_python(
        f"""
        import json, locale, os
        import _veltamore_testing as testing
        locale.setlocale(locale.LC_ALL, {name!r})
        messages = []
        for code in range(134):
            try:
                testing.raise_os_error(code)
            except BaseException as error:
                messages.append([str(error), f"{{os.strerror(code)}} (os error {{code}})"])
        print(json.dumps(messages))
        """,
        with_testing_module=True,
        env={"LOCPATH": str(locale_dir)},
    )
    assert completed.returncode == 0, completed.stderr
    messages = json.loads(completed.stdout)
    assert [got for got, expected in messages if got != expected] == []
    translated = [got for got, _ in messages if not got.isascii()]
    assert len(translated) > 50 and "\ufffd" not in "".join(translated)


def test_out_of_memory_escapes_an_oserror_handler(testing):
    out_of_memory = 8 if WINDOWS else errno.ENOMEM  # ERROR_NOT_ENOUGH_MEMORY
    with pytest.raises(MemoryError):
        try:
            testing.raise_os_error(out_of_memory)
        except OSError:
            pytest.fail("MemoryError was caught as an OSError")


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "file").write_bytes(b"content")
    if not can_make_links():
        return tmp_path
    (tmp_path / "dangling").symlink_to("nowhere")
    (tmp_path / "self").symlink_to("self")
    (tmp_path / "ping").symlink_to("pong")
    (tmp_path / "pong").symlink_to("ping")
    return tmp_path


LINUX_OPEN_FAILURES = [
    ("missing", "{root}/missing", FileNotFoundError, errno.ENOENT),
    ("empty path", "", FileNotFoundError, errno.ENOENT),
    ("in missing folder", "{root}/nowhere/file", FileNotFoundError, errno.ENOENT),
    ("dangling link", "{root}/dangling", FileNotFoundError, errno.ENOENT),
    ("directory", "{root}", IsADirectoryError, errno.EISDIR),
    ("directory dot", "{root}/.", IsADirectoryError, errno.EISDIR),
    ("through a file", "{root}/file/x", NotADirectoryError, errno.ENOTDIR),
    ("file with slash", "{root}/file/", NotADirectoryError, errno.ENOTDIR),
    ("link to itself", "{root}/self", OSError, errno.ELOOP),
    ("link cycle", "{root}/ping", OSError, errno.ELOOP),
    ("name too long", "{root}/" + "n" * 256, OSError, errno.ENAMETOOLONG),
    # Beyond PATH_MAX the failure is still the one of the path's content.
    ("long path in missing folders", "{root}/" + "d/" * 2100 + "f", FileNotFoundError, errno.ENOENT),
    ("long path through a file", "{root}/file/" + "./" * 2100 + "f", NotADirectoryError,
     errno.ENOTDIR),
    ("long path to a name too long", "{root}/" + "./" * 2100 + "n" * 256, OSError,
     errno.ENAMETOOLONG),
    ("long path to a link cycle", "{root}/" + "./" * 2100 + "ping", OSError, errno.ELOOP),
    ("one name longer than PATH_MAX", "{root}/" + "n" * 5000, OSError, errno.ENAMETOOLONG),
]

# Windows refuses to open a directory as a file, and takes a name of more
# than 255 units for no name at all; Wine looks for such a name, and does
# not find it.
NAME_TOO_LONG = (FileNotFoundError, 2) if UNDER_WINE else (OSError, 123)
WINDOWS_OPEN_FAILURES = [
    ("missing", "{root}/missing", FileNotFoundError, 2),
    ("empty path", "", FileNotFoundError, 3),
    ("in missing folder", "{root}/nowhere/file", FileNotFoundError, 3),
    ("dangling link", "{root}/dangling", FileNotFoundError, 2),
    ("directory", "{root}", PermissionError, 5),
    ("directory dot", "{root}/.", PermissionError, 5),
    ("through a file", "{root}/file/x", FileNotFoundError, 3),
    ("file with slash", "{root}/file/", OSError, 123),
    ("file with backslash", "{root}\\file\\", OSError, 123),
    ("link to itself", "{root}/self", OSError, 1921),
    ("link cycle", "{root}/ping", OSError, 1921),
    ("name too long", "{root}/" + "n" * 256, *NAME_TOO_LONG),
    # Beyond MAX_PATH the failure is still the one of the path's content.
    ("long path in missing folders", "{root}/" + "d/" * 2100 + "f", FileNotFoundError, 3),
    ("long path through a file", "{root}/file/" + "./" * 2100 + "f", FileNotFoundError, 3),
    ("long path to a name too long", "{root}/" + "./" * 2100 + "n" * 256, *NAME_TOO_LONG),
    ("long path to a link cycle", "{root}/" + "./" * 2100 + "ping", OSError, 1921),
    ("one name longer than MAX_PATH", "{root}/" + "n" * 5000, *NAME_TOO_LONG),
]
OPEN_FAILURES = WINDOWS_OPEN_FAILURES if WINDOWS else LINUX_OPEN_FAILURES


@pytest.mark.parametrize(
    "template, cls, code",
    [pytest.param(*case[1:], marks=needs_links()) if "link" in case[0] else case[1:]
     for case in OPEN_FAILURES],
    ids=[case[0] for case in OPEN_FAILURES],
)
def test_open_and_read_failures(tree, template, cls, code):
    with pytest.raises(OSError) as info:
        veltamore.calculate_hash(template.format(root=tree))
    assert_raised_as(info.value, cls, os_message(code))


@pytest.mark.parametrize(
    "template",
    [
        "\0",
        "\0{root}/file",
        "{root}/file\0",
        "{root}/file\0/x",
        "{root}\0/file",
        "{root}/missing\0",
    ],
    ids=["alone", "first", "after a file", "before more", "inside", "after a missing name"],
)
def test_nul_is_refused_before_the_system_sees_the_path(tree, template):
    # Were the text cut at the NUL, most of these would name an existing file.
    with pytest.raises(OSError) as info:
        veltamore.calculate_hash(template.format(root=tree))
    assert_raised_as(info.value, OSError, NUL_MESSAGE)


@posix_only("needs setuid and POSIX permissions")
def test_permission_failures_for_an_unprivileged_user(shared_tmp):
    readable = shared_tmp / "readable"
    readable.write_bytes(b"open to all")
    readable.chmod(0o644)
    locked = shared_tmp / "locked"
    locked.write_bytes(b"secret")
    locked.chmod(0o000)
    write_only = shared_tmp / "write-only"
    write_only.write_bytes(b"secret")
    write_only.chmod(0o200)
    closed = shared_tmp / "closed"
    closed.mkdir()
    (closed / "inner").write_bytes(b"open, but behind a closed folder")
    (closed / "inner").chmod(0o644)
    closed.chmod(0o000)
    paths = {
        "readable": str(readable),
        "locked": str(locked),
        "write-only": str(write_only),
        "inner": str(closed / "inner"),
    }
    result = run_unprivileged(
        f"""
        def outcome(path):
            try:
                return ["digest", veltamore.calculate_hash(path)]
            except OSError as error:
                return [type(error).__name__, list(error.args),
                        error.errno, error.strerror, error.filename]
        result = {{name: outcome(path) for name, path in {paths!r}.items()}}
        """
    )
    denied = ["PermissionError", [os_message(errno.EACCES)], None, None, None]
    assert result == {
        "readable": ["digest", hashlib.sha256(b"open to all").hexdigest()],
        "locked": denied,
        "write-only": denied,
        "inner": denied,
    }


class Expired(Exception):
    pass


def expire(*_):
    raise Expired


@posix_only("no SIGALRM")
@pytest.mark.parametrize("handler", ["returns", "raises"])
def test_interrupted_read_runs_the_handler(tmp_path, handler):
    # The open succeeds at once and "abc" is read; the next read waits for
    # the writer and is interrupted. Its signal's handler runs: one that
    # returns lets the read be made again, which gets "def" (which the
    # handler has the writer send) and the end of the data; one that raises
    # ends the call with its exception.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # Holding both ends lets the writer below open without waiting.
    held = os.open(fifo, os.O_RDWR)
    writer = subprocess.Popen(
        ["sh", "-c", 'exec 3>"$1"; echo ready; read go; printf def >&3', "sh", str(fifo)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    calls = []

    def record(*_):
        calls.append("ran")
        writer.stdin.write("go\n")
        writer.stdin.flush()

    previous = signal.signal(signal.SIGALRM, record if handler == "returns" else expire)
    try:
        assert writer.stdout.readline() == "ready\n"
        os.write(held, b"abc")
        os.close(held)
        held = None
        descriptors = open_handle_count()
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        if handler == "returns":
            assert veltamore.calculate_hash(str(fifo)) == hashlib.sha256(b"abcdef").hexdigest()
            assert calls == ["ran"]
        else:
            with pytest.raises(Expired):
                veltamore.calculate_hash(str(fifo))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if held is not None:
            os.close(held)
        writer.kill()
        writer.wait()
    assert open_handle_count() == descriptors
