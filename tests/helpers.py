"""Helpers shared by the tests: the platform, child interpreters,
unprivileged runs, leaks, and the veltamore program run as a user runs it,
beside its oracles."""

import base64
import ctypes
import functools
import gc
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from open_handles import open_handle_count

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
TESTING_MODULE_DIR = os.environ.get(
    "VELTAMORE_TESTING_MODULE_DIR", str(ROOT / "build" / "tests" / "tests" / "python")
)
NOBODY = 65534

# Set by scripts/test for its run of the sanitized build, which is not
# installed and has the sanitizer's allocator in place of the C library's.
UNDER_SANITIZER = bool(os.environ.get("VELTAMORE_SANITIZER"))


def not_under_sanitizer(reason):
    return pytest.mark.skipif(UNDER_SANITIZER, reason=reason)


# The Windows module runs under CPython for Windows in Wine (scripts/test-windows).
WINDOWS = sys.platform == "win32"
# Wine's ntdll has an export that Windows's lacks. Where Wine differs from
# Windows, a test expects what each does, on the one it runs on.
UNDER_WINE = WINDOWS and hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


# Windows has no sha256sum and no find: a Linux run of the command's tests
# records their answers into the file this names (scripts/test-windows),
# and the run under Windows replays them. The recording run makes its trees
# as Windows can make them, so that both ask the same questions.
RECORDING = os.environ.get("VELTAMORE_RECORD_ORACLES")
WINDOWS_SHAPED = WINDOWS or bool(RECORDING)


def posix_only(reason):
    """For a test that needs what Windows lacks; `reason` names it."""
    return pytest.mark.skipif(WINDOWS_SHAPED, reason=reason)


def linux_tool(tool):
    return posix_only(f"{tool} is a Linux tool")


@functools.cache
def can_make_links():
    """Whether this process can make symbolic links: Windows asks for a
    privilege, and Wine 8's CreateSymbolicLinkW succeeds without making one."""
    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "link")
        try:
            os.symlink(folder, link, target_is_directory=True)
        except OSError:
            return False
        return os.path.islink(link)


def needs_links():
    return pytest.mark.skipif(
        bool(RECORDING) or not can_make_links(),
        reason="no symbolic links here: Wine 8 makes none, Windows needs a privilege for them",
    )


def system_text(code):
    """The system's own words for an error code: the C library's on Linux;
    on Windows what FormatMessageW gives for the code, trimmed at the end,
    as the command writes them."""
    if not WINDOWS:
        return os.strerror(code)
    buffer = ctypes.create_unicode_buffer(2048)
    from_system_ignoring_inserts = 0x1200
    length = ctypes.windll.kernel32.FormatMessageW(
        from_system_ignoring_inserts, None, code, 0, buffer, len(buffer), None)
    assert length, f"no text for error {code}"
    return buffer[:length].rstrip("\t\n\f\r ")


# A command test of a tree with links: under Windows the answers of its
# oracles come from a Linux run that makes its trees as Wine can.
command_needs_links = pytest.mark.skipif(
    WINDOWS_SHAPED, reason="no symbolic links here: Wine 8 makes none, so the trees have none")


# The longest path that the system takes as it is, in its own units: bytes
# on Linux (PATH_MAX), UTF-16 units on Windows (MAX_PATH).
PATH_LIMIT = 260 if WINDOWS else os.pathconf("/", "PC_PATH_MAX")


def path_length(path):
    path = os.fspath(path)
    return len(path.encode("utf-16-le")) // 2 if WINDOWS else len(os.fsencode(path))


def extended(path):
    """The path by which this side makes and removes files whose path may be
    longer than the limit: on Windows the extended-length form of the
    absolute path, on Linux the path itself (whose callers go through
    descriptors instead)."""
    path = os.fspath(path)
    return "\\\\?\\" + os.path.abspath(path) if WINDOWS else path


def child_environment(env=None, *, with_testing_module=False):
    """The environment of a child interpreter, with `env` added: the tests'
    folder, and on request the test-only module's, come first on its path."""
    env = dict(os.environ, **(env or {}))
    folders = [TESTING_MODULE_DIR] if with_testing_module else []
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [*folders, str(TESTS), env.get("PYTHONPATH")]))
    return env


def run_python(code, *, timeout=60, with_testing_module=False, env=None, cwd=None):
    """Runs `code` in a new interpreter, with `env` added to the environment;
    gives the CompletedProcess (text)."""
    return start_under_wine_again(
        subprocess.run,
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=child_environment(env, with_testing_module=with_testing_module),
        cwd=cwd,
    )


def limit_descriptors(limit):
    """Code that lowers the limit of open descriptors to `limit` (or to the
    hard limit, when that is lower)."""
    return textwrap.dedent(f"""
        import resource
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           ({limit} if hard == resource.RLIM_INFINITY else min({limit}, hard), hard))
    """)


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


def assert_no_leaks(call, *, repeat=3000, block_tolerance=50):
    """Calls `call()` `repeat` times and checks that neither memory blocks of
    the interpreter nor descriptors or handles stay behind. `call` must catch
    the exceptions it expects."""
    for _ in range(100):  # caches, interned strings and one-time values settle
        call()
    gc.collect()
    blocks = sys.getallocatedblocks()
    handles = open_handle_count()
    for _ in range(repeat):
        call()
    gc.collect()
    assert open_handle_count() == handles
    assert sys.getallocatedblocks() - blocks <= block_tolerance


# --- trees too deep for one system call ----------------------------------------


def make_deep_tree(root, names):
    """Directories nested along `names`, so that no path given to the system
    is long: through descriptors on Linux, by an extended-length path on
    Windows. Gives the place of the deepest one for write_at: its descriptor,
    which the caller closes, or its path."""
    if WINDOWS:
        deepest = extended(os.path.join(root, *names))
        os.makedirs(deepest)
        return deepest
    descriptor = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        os.mkdir(name, dir_fd=descriptor)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor = below
    return descriptor


def write_at(place, name, content):
    if WINDOWS:
        with open(os.path.join(place, name), "xb") as file:
            file.write(content)
        return
    file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=place)
    os.write(file, content)
    os.close(file)


# The folders of chain_of_folders (on Windows fewer: Wine hands Linux the
# whole path), and the common limit of descriptors under which every walk
# of it must be whole.
DEEP_CHAIN = 300 if WINDOWS_SHAPED else 5000
DESCRIPTOR_LIMIT = 1024


def chain_of_folders(root, depth):
    """root/d/d/.../d, `depth` folders, each holding a file f that says its
    level; made so that no path given to the system is long (see
    make_deep_tree). remove_chain(root, "d") removes it."""
    if WINDOWS:
        level = extended(root)
        for number in range(depth):
            level = os.path.join(level, "d")
            os.mkdir(level)
            write_at(level, "f", str(number).encode())
        return
    descriptor = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(depth):
        os.mkdir("d", dir_fd=descriptor)
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor = below
        write_at(descriptor, "f", str(level).encode())
    os.close(descriptor)


def remove_chain(top, name):
    """Removes a chain of directories all called `name` under `top` from the
    top down, moving the rest of the chain up a level each time, so that no
    path given to the system is long."""
    chain, rest = top / name, top / (name + ".rest")
    while chain.exists():
        if (chain / name).exists():
            os.rename(chain / name, rest)
        for entry in os.listdir(chain):
            os.unlink(chain / entry)
        os.rmdir(chain)
        if rest.exists():
            os.rename(rest, chain)


# The files of tree_under_a_long_path, by their path below its top.
LONG_PATH_TREE = {"a.txt": b"a", "sub/b.txt": b"b"}


def tree_under_a_long_path(root):
    """The files of LONG_PATH_TREE in a directory whose path no system call
    takes whole (on Linux more than 6,000 bytes; on Windows past MAX_PATH,
    and few enough levels for Wine, which hands Linux the whole path);
    gives that path."""
    names = [f"{level:02}-" + "x" * 240 for level in range(4 if WINDOWS else 25)]
    top = make_deep_tree(root, names)
    try:
        write_at(top, "a.txt", LONG_PATH_TREE["a.txt"])
        if WINDOWS:
            os.mkdir(os.path.join(top, "sub"))
            write_at(os.path.join(top, "sub"), "b.txt", LONG_PATH_TREE["sub/b.txt"])
        else:
            os.mkdir("sub", dir_fd=top)
            below = os.open("sub", os.O_RDONLY | os.O_DIRECTORY, dir_fd=top)
            write_at(below, "b.txt", LONG_PATH_TREE["sub/b.txt"])
            os.close(below)
    finally:
        if not WINDOWS:
            os.close(top)
    path = os.path.join(str(root), *names)
    assert path_length(path) > (PATH_LIMIT if WINDOWS else 6000)
    return path


# --- the command ----------------------------------------------------------------

# The installed program, as a user runs it; scripts/test names the build
# under the sanitizers instead.
COMMAND = [
    os.environ.get("VELTAMORE_COMMAND") or str(pathlib.Path(sys.executable).with_name("veltamore"))
]


def command_environment():
    """The environment of the command's runs. Under the sanitizers, the
    command is instrumented and so is checked for leaks at its exit; a
    finding ends it with a status of its own, which no test expects."""
    if not UNDER_SANITIZER:
        return None
    options = os.environ.get("ASAN_OPTIONS", "").replace("detect_leaks=0", "detect_leaks=1")
    return dict(os.environ, ASAN_OPTIONS=f"{options}:exitcode=99")


# Every kind of name that the line format has to carry through.
AWKWARD_NAMES = [
    "plain",
    "with space",
    " leading space",
    "back\\slash",
    "\\leading backslash",
    "line\nbreak",
    "carriage\rreturn",
    "both\\\nkinds",
    "*star",
    "paren) = x",
    "naïve é 日本",
]
# Windows names hold no backslash, line break, carriage return or star.
if WINDOWS_SHAPED:
    AWKWARD_NAMES = [name for name in AWKWARD_NAMES if not set(name) & set("\\\n\r*")]

DIGEST_OF_X = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"  # of b"x"


def run_command(*args, cwd, stdin=None, stderr=subprocess.PIPE, descriptors=None, **options):
    """The command's run; `descriptors` lowers its limit of open descriptors
    (on Linux: Windows has no such limit of handles to lower)."""
    if WINDOWS:
        descriptors = None
    return start_under_wine_again(
        subprocess.run,
        COMMAND + list(args),
        cwd=cwd,
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=stderr,
        timeout=120,
        env=command_environment(),
        preexec_fn=None if descriptors is None else lambda: exec(limit_descriptors(descriptors)),
        **options,
    )


# What Wine's CreateProcess sometimes fails with when several processes
# start at once (ERROR_INTERNAL_ERROR); Windows never does.
WINE_START_FAILURE = 1359


def start_under_wine_again(start, *args, **options):
    """start(*args, **options), made again up to three times under Wine when
    the process could not be created for Wine's own fault alone."""
    for attempt in range(4):
        try:
            return start(*args, **options)
        except OSError as error:
            if not UNDER_WINE or error.winerror != WINE_START_FAILURE or attempt == 3:
                raise
    raise AssertionError("unreachable")


def drop_privileges():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def run_unprivileged_command(*args, cwd):
    """The command as an unprivileged user. The program may live where that
    user cannot reach, so a copy of it is run, from a folder beside `cwd`."""
    folder = cwd.parent / f"{cwd.name}-program"
    folder.mkdir(mode=0o755, exist_ok=True)
    program = folder / "veltamore"
    if not program.exists():
        shutil.copy(COMMAND[0], program)
    return subprocess.run(
        [program, *args], cwd=cwd, capture_output=True, timeout=60, preexec_fn=drop_privileges,
        env=command_environment(),
    )


def current_test():
    return os.environ["PYTEST_CURRENT_TEST"].rsplit(" (", 1)[0]


class RecordedOracles:
    """The answers of the oracles, by test and in the order asked: each
    holds the arguments, a digest of standard input, the status and both
    outputs."""

    def __init__(self, path):
        self.path = path
        self.asked = {}
        self.answers = {}
        if WINDOWS:
            with open(path, encoding="utf-8") as file:
                for line in file:
                    answer = json.loads(line)
                    self.answers.setdefault(answer["test"], []).append(answer)

    def question(self, command, stdin):
        test = current_test()
        number = self.asked.get(test, 0)
        self.asked[test] = number + 1
        digest = None if stdin is None else hashlib.sha256(stdin).hexdigest()
        arguments = [os.fsdecode(os.fspath(argument)) for argument in command]
        return test, number, {"command": arguments, "stdin": digest}

    def record(self, command, stdin, completed):
        test, _, question = self.question(command, stdin)
        answer = {"test": test, **question, "status": completed.returncode,
                  "stdout": base64.b64encode(completed.stdout).decode(),
                  "stderr": base64.b64encode(completed.stderr).decode()}
        with open(self.path, "a", encoding="utf-8") as file:
            file.write(json.dumps(answer) + "\n")

    def replay(self, command, stdin):
        test, number, question = self.question(command, stdin)
        answers = self.answers.get(test, [])
        assert number < len(answers), f"no answer recorded for question {number + 1} of {test}"
        answer = answers[number]
        assert {key: answer[key] for key in question} == question, "another question was recorded"
        return subprocess.CompletedProcess(
            command, answer["status"], base64.b64decode(answer["stdout"]),
            base64.b64decode(answer["stderr"]))


@functools.cache
def recorded_oracles():
    path = os.environ.get("VELTAMORE_RECORDED_ORACLES") if WINDOWS else RECORDING
    return RecordedOracles(path) if path else None


def oracle(*command, cwd, stdin=None):
    """A Linux tool's answer: run here, or on Windows the one a Linux run
    recorded for the same question."""
    recorded = recorded_oracles()
    if WINDOWS:
        if recorded is None:
            pytest.skip(f"{command[0]} is a Linux tool, and no Linux run recorded its answers")
        return recorded.replay(command, stdin)
    completed = subprocess.run(list(command), cwd=cwd, input=stdin, capture_output=True,
                               timeout=120)
    if recorded is not None:
        recorded.record(command, stdin, completed)
    return completed


def found_by_find(cwd, directory="tree", follow_links=True):
    """The regular files under `directory`, links followed, each directory
    entered once per road: GNU find -L, sorted by their bytes. Without
    following links, find -P: the only way for find to go deeper than
    PATH_MAX."""
    links = "-L" if follow_links else "-P"
    listing = oracle("find", links, directory, "-type", "f", "-print0", cwd=cwd).stdout
    return sorted(listing.split(b"\0")[:-1])


def sha256sum_of(cwd, names, *flags):
    completed = oracle("sha256sum", *flags, "--", *names, cwd=cwd)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def escaped(name):
    """A name as a digest line holds it, and whether the line begins with a
    backslash for it."""
    escaped = name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")
    return escaped, escaped != name


def unescaped(text):
    escapes = {b"\\": b"\\", b"n": b"\n", b"r": b"\r"}
    return re.sub(rb"\\(.)", lambda match: escapes.get(match.group(1), match.group(0)), text)


def walked_here(listing, zero=False):
    """sha256sum's lines of files that a walk found (names with / between
    their parts) as the command writes them here: on Windows the walk puts
    backslashes between the parts below DIR, which the lines escape, and
    the order of the names' bytes changes with them."""
    if not WINDOWS:
        return listing
    end = b"\0" if zero else b"\n"
    lines = []
    for line in listing.split(end)[:-1]:
        was_escaped = not zero and line.startswith(b"\\")
        body = line[1:] if was_escaped else line
        if body.startswith(b"SHA256 ("):
            name, digest = body[len(b"SHA256 ("):].rsplit(b") = ", 1)
            shape = (b"SHA256 (", b") = " + digest)
        else:
            name, shape = body[66:], (body[:66], b"")
        if was_escaped:
            name = unescaped(name)
        lines.append((name.replace(b"/", b"\\"), shape))
    written = b""
    for name, (before, after) in sorted(lines):
        text, escape = (name, False) if zero else escaped(name)
        written += (b"\\" if escape else b"") + before + text + after + end
    return written


def named_here(text):
    """Report lines or messages of a walk's names as they read here: on
    Windows with backslashes between the parts of a name."""
    return text.replace(b"/", b"\\") if WINDOWS else text


def warnings(stderr):
    return [line.split(b": ", 1)[1] for line in stderr.splitlines() if b"WARNING" in line]


def make_tree(root):
    """root/tree: files with awkward names at the top and below, nested
    directories, a link to a file, a link to a directory, links back to the
    top (one at the top, one deeper), one to the directory above the top,
    a broken link, an empty file and a pipe; shaped for Windows, neither
    the links nor the pipe."""
    tree = root / "tree"
    (tree / "sub" / "deep").mkdir(parents=True)
    (tree / "other").mkdir()
    for number, name in enumerate(AWKWARD_NAMES):
        (tree / name).write_bytes(f"top {number}\n".encode())
        (tree / "other" / name).write_bytes(f"other {number}\n".encode() * 1000)
    (tree / "sub" / "deep" / "leaf").write_bytes(b"leaf")
    (tree / "sub" / "empty").write_bytes(b"")
    if WINDOWS_SHAPED:  # no links under Wine, and no FIFOs on Windows
        return tree
    (tree / "sub" / "to-file").symlink_to("../plain")
    (tree / "alias").symlink_to("sub")
    (tree / "self").symlink_to(".")
    (tree / "sub" / "deep" / "to-top").symlink_to("../..")
    (tree / "sub" / "above-top").symlink_to("../..")
    (tree / "broken").symlink_to("nowhere")
    os.mkfifo(tree / "pipe")
    return tree


# --- a terminal --------------------------------------------------------------------


class Screen:
    """What a terminal of `width` columns shows after the bytes fed to it, as
    far as the command draws on one: characters, CR, LF and ESC [ K (erase to
    the end of the line). A character past the last column wraps to the next
    row first, as xterm's does. Any other control or escape sequence fails
    the test, so that nothing the command writes goes unseen."""

    def __init__(self, width):
        self.width = width
        self.rows = [bytearray()]
        self.row = 0
        self.column = 0
        self.unfinished = b""  # the start of a sequence that the next bytes end

    def feed(self, data):
        data = self.unfinished + data
        self.unfinished = b""
        at = 0
        while at < len(data):
            byte = data[at]
            if byte == 0x1B:
                if len(data) - at < 3:
                    self.unfinished = data[at:]
                    return
                assert data[at : at + 3] == b"\x1b[K", data[at : at + 16]
                del self.rows[self.row][self.column :]
                at += 3
                continue
            if byte == 0x0D:
                self.column = 0
            elif byte == 0x0A:
                self.row += 1
                if self.row == len(self.rows):
                    self.rows.append(bytearray())
            else:
                assert byte >= 0x20, f"control byte {byte:#x} in {data[at - 16 : at + 16]!r}"
                if self.column == self.width:
                    self.feed(b"\r\n")
                line = self.rows[self.row]
                line.extend(b" " * (self.column + 1 - len(line)))
                line[self.column] = byte
                self.column += 1
            at += 1

    def resize(self, width):
        """A terminal that does not reflow its lines: a narrower one cuts them."""
        self.width = width
        for line in self.rows:
            del line[width:]
        self.column = min(self.column, width)

    def lines(self):
        """The rows, without the blanks at their ends and the empty rows at the end."""
        shown = [bytes(line).rstrip(b" ") for line in self.rows]
        while shown and not shown[-1]:
            shown.pop()
        return shown


class OnTerminal:
    """The command with its standard error, and with `stdout=None` its
    standard output too, on a pseudo-terminal of `width` columns; what
    reaches the terminal is kept (`raw`) and fed to a Screen. Every wait is
    for what the terminal shows or for the program's end, within a time
    limit that only a hang reaches."""

    TIME_LIMIT = 60

    def __init__(self, *args, cwd, width, stdout=None):
        import pty

        self.controller, terminal = pty.openpty()
        self._set_width(terminal, width)
        self.screen = Screen(width)
        self.raw = b""
        try:
            self.process = subprocess.Popen(
                [*COMMAND, *args],
                cwd=cwd,
                stdin=subprocess.DEVNULL,
                stdout=terminal if stdout is None else stdout,
                stderr=terminal,
                env=command_environment(),
                # A program leaves a stop signal ignored when its parent ignores it.
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
            )
        finally:
            os.close(terminal)

    @staticmethod
    def _set_width(descriptor, width):
        import fcntl
        import struct
        import termios

        fcntl.ioctl(descriptor, termios.TIOCSWINSZ, struct.pack("HHHH", 24, width, 0, 0))

    def _take(self, timeout):
        """Feeds what the terminal has; False once the program has closed it."""
        import select

        if not select.select([self.controller], [], [], timeout)[0]:
            return True
        try:
            chunk = os.read(self.controller, 65536)
        except OSError:  # EIO: every end of the terminal is closed
            chunk = b""
        self.raw += chunk
        self.screen.feed(chunk)
        return bool(chunk)

    def wait_for(self, shown):
        """Reads until `shown(lines of the screen)` holds."""
        deadline = time.monotonic() + self.TIME_LIMIT
        while not shown(self.screen.lines()):
            left = deadline - time.monotonic()
            assert left > 0, f"not shown within the time limit: {self.screen.lines()}"
            assert self._take(left), f"the program ended first: {self.screen.lines()}"

    def resize(self, width):
        """Resizes the terminal, as a window does, and tells the program with
        SIGWINCH. The program is stopped meanwhile, so that every byte drawn
        before the resize is taken at the old width."""
        self.process.send_signal(signal.SIGSTOP)
        os.waitpid(self.process.pid, os.WUNTRACED)
        while select_ready(self.controller) and self._take(0):
            pass
        self._set_width(self.controller, width)
        self.screen.resize(width)
        self.process.send_signal(signal.SIGWINCH)
        self.process.send_signal(signal.SIGCONT)

    def finish(self):
        """Reads to the end and gives the exit status."""
        try:
            deadline = time.monotonic() + self.TIME_LIMIT
            while self._take(max(deadline - time.monotonic(), 0)):
                assert time.monotonic() < deadline, "the program did not end in time"
            return self.process.wait(timeout=self.TIME_LIMIT)
        finally:
            self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.controller >= 0:
            os.close(self.controller)
            self.controller = -1


def select_ready(descriptor):
    import select

    return bool(select.select([descriptor], [], [], 0)[0])
