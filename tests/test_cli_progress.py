"""The progress line on a terminal, as a user sees it: the command runs on a
pseudo-terminal whose bytes feed a small terminal (helpers.Screen), and the
screen is compared while the check is held, after it ends, after Ctrl-C and
after a resize. A FIFO in the list holds the check at a known point: the
one worker reads it after three files and waits there until the test writes
to it, so nothing depends on timing."""

import hashlib
import os
import re
import signal

import pytest

from helpers import DIGEST_OF_X, OnTerminal, posix_only, run_command

pytestmark = posix_only("pseudo-terminals, FIFOs and SIGWINCH are POSIX's")

FIFO_DATA = b"held until the test writes"
EMPTY = hashlib.sha256(b"").hexdigest()
LIST = [
    (EMPTY, "tree/a"),
    (EMPTY, "tree/gone"),
    (DIGEST_OF_X, "tree/b"),  # but b is empty: FAILED
    (hashlib.sha256(FIFO_DATA).hexdigest(), "tree/fifo"),
    (EMPTY, "tree/c"),
]
CHECK = ["check", "LIST", "--jobs", "1"]

# What the check says before the FIFO, and after it, in the order said.
BEFORE_FIFO = [
    b"tree/a: OK",
    b"veltamore: tree/gone: No such file or directory",
    b"tree/gone: FAILED open or read",
    b"tree/b: FAILED",
]
AFTER_FIFO = [
    b"tree/fifo: OK",
    b"tree/c: OK",
    b"veltamore: WARNING: 1 listed file could not be read",
    b"veltamore: WARNING: 1 computed checksum did NOT match",
]
# Files done while it is held: a, gone and b. The whole line is 42
# characters; without room for all of it, the ETA goes.
HELD = re.compile(rb"veltamore: 3/5 files, 0 B, 0 B/s(, ETA \d+:\d\d)?")
HELD_IN_40_COLUMNS = b"veltamore: 3/5 files, 0 B, 0 B/s"


class Held:
    """The tree and its list, with the FIFO open for writing before the
    check starts: the worker's open of it succeeds, and its read waits."""

    def __init__(self, root):
        self.root = root
        tree = root / "tree"
        tree.mkdir()
        for name in "abc":
            (tree / name).write_bytes(b"")
        os.mkfifo(tree / "fifo")
        (root / "LIST").write_text("".join(f"{digest}  {name}\n" for digest, name in LIST))
        self.writer = os.open(tree / "fifo", os.O_RDWR)

    def release(self):
        os.write(self.writer, FIFO_DATA)
        self.close()

    def close(self):
        if self.writer >= 0:
            os.close(self.writer)
            self.writer = -1


@pytest.fixture
def held(tmp_path):
    fixture = Held(tmp_path)
    yield fixture
    fixture.close()


# How the report reaches the user: on the terminal, only its failures
# there, or into a file while the terminal shows the messages alone.
REPORTS = {
    "report on the terminal": ([], True),
    "failures on the terminal": (["--quiet"], True),
    "report to a file": ([], False),
}


def seen(lines, width, quiet=False, on_terminal=True):
    """The rows that the lines of the report take on the terminal: a long
    one wraps."""
    rows = []
    for line in lines:
        if (on_terminal or line.startswith(b"veltamore: ")) and not (quiet and line.endswith(b": OK")):
            rows += [line[at : at + width].rstrip(b" ") for at in range(0, len(line), width)]
    return rows


def start(held, width, options, on_terminal):
    output = None if on_terminal else open(held.root / "REPORT", "wb")
    try:
        return OnTerminal(*CHECK, *options, cwd=held.root, width=width, stdout=output)
    finally:
        if output is not None:
            output.close()


def wait_until_held(terminal, width):
    """Until the line shows the three files; where it has room for the ETA,
    until that is past 0:00, so that the line has been drawn for a while."""
    def shown(lines):
        return bool(lines) and HELD.fullmatch(lines[-1]) is not None and (
            width < 60 or not lines[-1].endswith(b"ETA 0:00"))
    terminal.wait_for(shown)


def assert_drawn_in_place(raw, width):
    """Every text drawn fits; none is drawn twice in a row; and the line is
    never erased only to be drawn again, which is what a user sees blink."""
    texts = re.findall(rb"\r([^\r\n\x1b]*)\x1b\[K", raw)
    assert texts, raw
    assert all(len(text) < width for text in texts), texts
    assert all(one != other for one, other in zip(texts, texts[1:])), texts
    assert b"\r\x1b[K\r" not in raw, raw


@pytest.mark.parametrize("width", [40, 100])
@pytest.mark.parametrize("report", REPORTS)
def test_the_line_fits_is_redrawn_in_place_and_leaves_nothing(held, width, report):
    options, on_terminal = REPORTS[report]
    quiet = bool(options)
    terminal = start(held, width, options, on_terminal)
    try:
        wait_until_held(terminal, width)
        lines = terminal.screen.lines()
        assert lines[:-1] == seen(BEFORE_FIFO, width, quiet, on_terminal)
        assert len(lines[-1]) < width
        if width == 40:
            assert lines[-1] == HELD_IN_40_COLUMNS
        else:
            assert b", ETA " in lines[-1]
        held.release()
        assert terminal.finish() == 1
    finally:
        terminal.close()
    assert terminal.screen.lines() == seen(BEFORE_FIFO + AFTER_FIFO, width, quiet, on_terminal)
    assert_drawn_in_place(terminal.raw, width)
    if not on_terminal:
        report_lines = [line for line in BEFORE_FIFO + AFTER_FIFO if not line.startswith(b"veltamore: ")]
        assert (held.root / "REPORT").read_bytes() == b"".join(line + b"\n" for line in report_lines)


@pytest.mark.parametrize("width", [40, 100])
@pytest.mark.parametrize("report", REPORTS)
def test_ctrl_c_leaves_the_report_and_no_line(held, width, report):
    options, on_terminal = REPORTS[report]
    terminal = start(held, width, options, on_terminal)
    try:
        wait_until_held(terminal, width)
        terminal.process.send_signal(signal.SIGINT)
        assert terminal.finish() == -signal.SIGINT  # dies of it, once cleaned up
    finally:
        terminal.close()
    assert terminal.screen.lines() == seen(BEFORE_FIFO, width, bool(options), on_terminal)
    assert terminal.raw.endswith(b"\r\x1b[K")
    assert_drawn_in_place(terminal.raw, width)


@pytest.mark.parametrize("before, after", [(100, 40), (40, 100)])
def test_after_a_resize_the_line_fits_the_new_width(held, before, after):
    terminal = start(held, before, [], True)
    try:
        wait_until_held(terminal, before)
        terminal.resize(after)
        if after == 40:
            terminal.wait_for(lambda lines: lines[-1] == HELD_IN_40_COLUMNS)
        else:
            terminal.wait_for(lambda lines: b", ETA " in lines[-1])
        # What was written before the resize, in rows of the old width,
        # cut by a narrower terminal.
        above = [row[:after].rstrip(b" ") for row in seen(BEFORE_FIFO, before)]
        assert terminal.screen.lines()[:-1] == above
        held.release()
        assert terminal.finish() == 1
    finally:
        terminal.close()
    assert terminal.screen.lines() == above + seen(AFTER_FIFO, after)
    assert_drawn_in_place(terminal.raw, max(before, after))


@pytest.mark.parametrize(
    "args",
    [
        ["check", "LIST", "--no-progress"],
        ["check", "LIST", "--quiet", "--no-progress"],
        ["manifest", "tree", "--no-progress"],
        ["manifest", "tree", "--quiet"],
    ],
)
def test_no_progress_draws_nothing(tmp_path, args):
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "a").write_bytes(b"x")
    (tmp_path / "LIST").write_text(f"{DIGEST_OF_X}  tree/a\n")
    terminal = OnTerminal(*args, cwd=tmp_path, width=100)
    assert terminal.finish() == 0
    expected = run_command(*args, cwd=tmp_path).stdout
    assert terminal.raw == expected.replace(b"\n", b"\r\n")


def test_a_manifest_leaves_nothing_in_40_columns(tmp_path):
    """Its line, "veltamore: 2,000 files, 2.0 MiB, 31.2 MiB/s", is wider than
    40 columns, and it is drawn at least once, at the end."""
    tree = tmp_path / "tree"
    for folder in range(20):
        (tree / str(folder)).mkdir(parents=True)
        for number in range(100):
            (tree / str(folder) / str(number)).write_bytes(b"x" * 1024)
    with open(tmp_path / "MANIFEST", "wb") as output:
        terminal = OnTerminal("manifest", "tree", cwd=tmp_path, width=40, stdout=output)
        assert terminal.finish() == 0
    assert terminal.screen.lines() == []
    assert_drawn_in_place(terminal.raw, 40)
    assert (tmp_path / "MANIFEST").read_bytes() == run_command("manifest", "tree", cwd=tmp_path).stdout
