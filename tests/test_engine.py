"""_veltamore_engine, the command's own engine, called as the command calls
it: digests of lists and manifests of trees on worker threads, on paths as
bytes, with results, reports and progress handed to callbacks on the
calling thread. hashlib and find -L are the oracles."""

import errno
import hashlib
import os
import subprocess
import sys

import pytest

import _veltamore_engine as engine
from helpers import assert_no_leaks, found_by_find, make_tree
from test_stopping import stop_with_sigint

NOT_UTF8 = b"not \xff utf-8"


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def hashed(paths, jobs=3):
    """The results of hash_files, and the starts of the portions they came in."""
    results, starts = [], []

    def deliver(start, portion):
        assert start == len(results)
        starts.append(start)
        results.extend(portion)

    engine.hash_files(paths, jobs, deliver, None)
    return results, starts


@pytest.fixture
def files(tmp_path):
    paths = []
    for number in range(2000):
        path = os.fsencode(tmp_path) + b"/f%04d" % number
        with open(path, "wb") as file:
            file.write(bytes([number % 256]) * (number % 300))
        paths.append(path)
    with open(os.fsencode(tmp_path) + b"/" + NOT_UTF8, "wb") as file:
        file.write(b"bytes")
    return tmp_path, paths + [os.fsencode(tmp_path) + b"/" + NOT_UTF8]


@pytest.mark.parametrize("jobs", [1, 4, 16])
def test_hash_files_gives_every_digest_in_order(files, jobs):
    _, paths = files
    results, starts = hashed(paths, jobs)
    assert results == [sha256_of(path) for path in paths]
    assert starts == sorted(starts) and starts[0] == 0


def test_hash_files_gives_the_error_of_each_file_it_cannot_read(files):
    root, paths = files
    wanted = [paths[0], os.fsencode(root) + b"/missing", os.fsencode(root), paths[1]]
    results, _ = hashed(wanted)
    assert results[0] == sha256_of(paths[0]) and results[3] == sha256_of(paths[1])
    missing, directory = results[1], results[2]
    assert isinstance(missing, FileNotFoundError)
    assert (missing.errno, missing.strerror) == (2, "No such file or directory")
    assert isinstance(directory, IsADirectoryError)
    assert (directory.errno, directory.strerror) == (21, "Is a directory")


def test_progress_counts_files_and_bytes_and_knows_the_total(files):
    _, paths = files
    seen = []
    engine.hash_files(paths, 2, lambda start, portion: None,
                      lambda *progress: seen.append(progress))
    assert seen[-1] == (len(paths), sum(os.path.getsize(path) for path in paths), len(paths))
    assert seen == sorted(seen)


def threads_in_user_space():
    """This process's threads that still run its code. A thread that has
    been joined may stay listed for a moment while the kernel ends it (on a
    busy processor, until it is scheduled again); by then it has given up
    the address space, which its status then no longer shows."""
    tasks = f"/proc/{os.getpid()}/task"
    alive = set()
    for task in os.listdir(tasks):
        try:
            with open(f"{tasks}/{task}/status") as status:
                if "\nVmRSS:" in status.read():
                    alive.add(int(task))
        except FileNotFoundError:
            pass  # ended while listed
    return alive


def test_a_callback_that_raises_stops_the_job_and_joins_its_workers(files):
    _, paths = files
    before = threads_in_user_space()

    def refuse(start, portion):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        engine.hash_files(paths * 20, 4, refuse, None)
    assert threads_in_user_space() == before


def joined(events):
    """The events with the texts that come one after another joined."""
    events_joined = []
    for event in events:
        if isinstance(event, bytes) and events_joined and isinstance(events_joined[-1], bytes):
            events_joined[-1] += event
        else:
            events_joined.append(event)
    return events_joined


def told_by_check(data, jobs=3, *, paths=None, skip=(), says_ok=True):
    """What check_list tells of a list, in order: the text of the OK lines
    (its pieces joined) and (number, name, result) for each other line, an
    OSError as its class and errno; and how many files matched."""
    told = []

    def line(number, name, result):
        if isinstance(result, OSError):
            result = (type(result), result.errno)
        told.append((number, name, result))

    listing = engine.read_list(data, False, False)
    on_ok = told.append if says_ok else None
    matched = engine.check_list(listing, paths, list(skip), jobs, on_ok, line, None)
    return joined(told), matched


@pytest.mark.parametrize("jobs", [1, 4])
def test_check_list_tells_every_line_in_the_order_of_the_list(files, jobs):
    _, paths = files
    lines, expected = [], []
    for number, path in enumerate(paths, start=1):
        digest = sha256_of(path).encode()
        if number % 97 == 0:
            lines.append(b"not a digest line")
            expected.append((number, None, None))
        elif number % 89 == 0:
            lines.append(digest + b"  " + path + b"-missing")
            expected.append((number, path + b"-missing", (FileNotFoundError, errno.ENOENT)))
        elif number % 83 == 0:
            lines.append(b"0" * 64 + b"  " + path)
            expected.append((number, path, False))
        else:
            lines.append(digest.upper() + b"  " + path)
            expected.append(path + b": OK\n")
    data = b"\n".join(lines) + b"\n# a comment\nlast, and no line feed"
    expected.append((len(paths) + 2, None, None))
    told, matched = told_by_check(data, jobs)
    assert told == joined(expected)
    assert matched == sum(isinstance(event, bytes) for event in expected)


def test_check_list_reads_the_paths_given_and_leaves_out_the_skipped(files):
    _, paths = files
    names = [os.path.basename(path) for path in paths[:6]]
    data = b"".join(sha256_of(path).encode() + b"  " + name + b"\n"
                    for path, name in zip(paths, names))
    data += b"0" * 64 + b"  " + names[0] + b"\n"
    told, matched = told_by_check(data, paths=paths[:6] + paths[:1], skip=names[1:3])
    assert told == [b"%s: OK\n" % b": OK\n".join([names[0], *names[3:]]), (7, names[0], False)]
    assert matched == 4
    quiet, matched = told_by_check(data, paths=paths[:6] + paths[:1], skip=names[1:3],
                                   says_ok=False)
    assert (quiet, matched) == ([(7, names[0], False)], 4)


def test_a_listing_gives_names_digests_and_counts():
    digest = "2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881"
    listing = engine.read_list(f"{digest}  f\nbad\n{digest}  -\n{digest}  f\n".encode(), False,
                               False)
    assert len(listing) == 3
    assert listing.names() == [b"f", b"-", b"f"]
    assert listing.digests() == [digest.lower()] * 3
    assert (listing.count(b"f"), listing.count(b"-"), listing.count(b"g")) == (2, 1, 0)
    from_standard_input = engine.read_list(f"{digest}  -\n".encode(), False, True)
    assert len(from_standard_input) == 0


@pytest.mark.parametrize(
    "name, shown",
    [(b"f", b"f"), (b"back\\slash", b"back\\slash"), (b"line\nbreak", b"\\line\\nbreak"),
     (b"all\\\n\r", b"\\all\\\\\\n\\r"), (b"carriage\rreturn", b"carriage\rreturn")],
)
def test_shown_name_escapes_only_names_with_a_line_feed(name, shown):
    assert engine.shown_name(name) == shown


def test_manifest_is_what_find_finds_in_the_order_of_the_bytes(tmp_path):
    tree = make_tree(tmp_path)
    os.mkdir(os.fsencode(tree) + b"/" + NOT_UTF8)
    with open(os.fsencode(tree) + b"/" + NOT_UTF8 + b"/inside", "wb") as file:
        file.write(b"x")
    expected = [os.fsencode(tmp_path) + b"/" + name for name in found_by_find(tmp_path)]
    for jobs in [1, 2, 9]:
        reports = []
        found = engine.manifest(os.fsencode(tree), jobs, True, [], [],
                                lambda *report: reports.append(report), None)
        assert len(found) == len(expected)
        first = found.take(5, 0)
        rest = found.take(10**6, 0)
        assert found.take(5, 0) == []  # every file is handed over once
        assert [path for path, _ in first + rest] == expected
        assert [digest for _, digest in first + rest] == [sha256_of(path) for path in expected]
        why = {os.path.relpath(path, os.fsencode(tree)): (kind, error) for path, kind, error in reports}
        assert why[b"pipe"] == ("special", None)
        assert why[b"self"] == ("cycle", None)
        assert why[b"broken"][0] == "gone" and isinstance(why[b"broken"][1], FileNotFoundError)


def test_write_lines_hands_the_lines_over_in_pieces(tmp_path):
    top = tmp_path / "many"
    top.mkdir()
    for number in range(30_000):  # more than one piece of lines
        (top / f"file-with-a-long-name-{number:05}").write_bytes(b"")
    found = engine.manifest(os.fsencode(top), 4, True, [], [], None, None)
    pieces = []
    found.write_lines(pieces.append, False, False, len(os.fsencode(tmp_path)) + 1)
    assert len(pieces) > 1
    empty = hashlib.sha256(b"").hexdigest().encode()
    names = sorted(os.listdir(top))
    assert b"".join(pieces) == b"".join(b"%s  many/%s\n" % (empty, name.encode()) for name in names)


def test_list_files_names_the_regular_files(tmp_path):
    tree = make_tree(tmp_path)
    status = os.stat(tree / "plain")
    listed = engine.list_files(os.fsencode(tree), 3, False, [b"other"], [(status.st_dev, status.st_ino)],
                               None, None)
    found = subprocess.run(["find", "-P", tree, "-type", "f", "-not", "-path", "*/other/*",
                            "-not", "-name", "plain", "-print0"], capture_output=True, check=True)
    assert listed == sorted(found.stdout.split(b"\0")[:-1])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: engine.hash_file("text"), "'str' object is not an instance of 'bytes'"),
        (lambda: engine.hash_files([b"a", "b"], 1, print, None),
         "'str' object is not an instance of 'bytes'"),
        (lambda: engine.hash_files([b"a"], 0, print, None), "jobs must be at least 1"),
        (lambda: engine.hash_files([b"a"], 1, 3, None), "'int' object is not callable"),
        (lambda: engine.manifest(b".", 1, 1, [], [], None, None),
         "'int' object is not an instance of 'bool'"),
        (lambda: engine.manifest(b".", 1, True, [], [(1,)], None, None),
         "a file's identity is a (device, inode) pair"),
        (lambda: engine.digest_line(b"f", "ab", False, False),
         "a digest is 64 hexadecimal characters"),
    ],
)
def test_wrong_arguments(call, error):
    with pytest.raises((TypeError, ValueError)) as raised:
        call()
    assert str(raised.value) == error


LISTING = engine.read_list(b"", False, False)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: engine.read_list("text", False, False),
         "'str' object is not an instance of 'bytes'"),
        (lambda: engine.check_list([], None, [], 1, None, print, None),
         "'list' object is not an instance of 'Listing'"),
        (lambda: engine.check_list(LISTING, [b"a"], [], 1, None, print, None),
         "paths must hold one path per digest line"),
        (lambda: engine.check_list(LISTING, None, [], 1, None, None, None),
         "on_line must be callable"),
    ],
)
def test_wrong_arguments_of_lists(call, error):
    with pytest.raises((TypeError, ValueError)) as raised:
        call()
    assert str(raised.value) == error


def test_a_top_that_cannot_be_walked_raises(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(FileNotFoundError) as missing:
        engine.manifest(os.fsencode(tmp_path / "missing"), 2, True, [], [], None, None)
    assert missing.value.strerror == "No such file or directory"
    with pytest.raises(NotADirectoryError):
        engine.list_files(os.fsencode(tmp_path / "file"), 2, True, [], [], None, None)


def test_no_leaks(tmp_path):
    tree = make_tree(tmp_path)

    def call():
        found = engine.manifest(os.fsencode(tree), 2, True, [], [], lambda *report: None,
                                lambda *progress: None)
        found.write_lines(lambda piece: None, False, False, 0)
        engine.hash_files([os.fsencode(tree / "plain"), b"missing"], 2, lambda *a: None, None)

    assert_no_leaks(call, repeat=200)


def test_checks_leak_nothing(files):
    _, paths = files
    digest = sha256_of(paths[0]).encode()
    data = b"%s  %s\nbad\n%s  %s\n%s  missing\n" % (digest, paths[0], digest, paths[1], digest)

    def call():
        listing = engine.read_list(data, False, False)
        listing.names(), listing.digests(), listing.count(b"missing")
        engine.check_list(listing, None, [paths[0]], 2, lambda piece: None, lambda *line: None,
                          lambda *progress: None)
        engine.check_list(listing, [b"a", b"b", b"c"], [], 2, lambda piece: None,
                          lambda *line: None, None)
        engine.shown_name(b"line\nbreak")

    assert_no_leaks(call, repeat=200)


def test_ctrl_c_stops_a_check(tmp_path):
    with open(tmp_path / "sparse", "wb") as file:
        file.truncate(1 << 40)  # hours of reading
    call = (
        "lambda: (lambda engine: engine.check_list(engine.read_list((b'0' * 64 + b'  sparse\\n')"
        " * 4, False, False), None, [], 2, None, print, None))(__import__('_veltamore_engine'))"
    )
    ended, descriptors_closed = stop_with_sigint(call, cwd=tmp_path)
    assert (ended, descriptors_closed) == ("KeyboardInterrupt", True)


@pytest.mark.parametrize(
    "call",
    [
        "lambda: __import__('_veltamore_engine').hash_files([b'sparse'] * 4, 2, print, None)",
        "lambda: __import__('_veltamore_engine').manifest(b'.', 2, True, [], [], None, None)",
    ],
    ids=["list", "tree"],
)
def test_ctrl_c_stops_the_workers(tmp_path, call):
    with open(tmp_path / "sparse", "wb") as file:
        file.truncate(1 << 40)  # hours of reading
    ended, descriptors_closed = stop_with_sigint(call, cwd=tmp_path)
    assert (ended, descriptors_closed) == ("KeyboardInterrupt", True)


def test_the_module_does_not_import_the_engine():
    code = "import sys, veltamore; print('_veltamore_engine' in sys.modules)"
    completed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               check=True, timeout=60)
    assert completed.stdout == "False\n"
