"""_veltamore_engine, the command's own engine, called as the command calls
it: digests of lists and manifests of trees on worker threads, on paths as
bytes, with results, reports and progress handed to callbacks on the
calling thread. hashlib and find -L are the oracles."""

import hashlib
import os
import subprocess
import sys
import threading

import pytest

import _veltamore_engine as engine
from helpers import assert_no_leaks, found_by_find, make_tree
from test_stopping import stop_with_sigint

NOT_UTF8 = b"not \xff utf-8"


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def hashed(paths, jobs=3, expected=None):
    """The results of hash_files, and the starts of the portions they came in."""
    results, starts = [], []

    def deliver(start, portion):
        assert start == len(results)
        starts.append(start)
        results.extend(portion)

    engine.hash_files(paths, jobs, deliver, None, expected)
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


def test_hash_files_compares_with_expected_digests(files):
    _, paths = files
    expected = [sha256_of(path) for path in paths[:5]]
    expected[2] = "0" * 64
    results, _ = hashed(paths[:5], expected=expected)
    assert results == [True, True, False, True, True]


def test_progress_counts_files_and_bytes_and_knows_the_total(files):
    _, paths = files
    seen = []
    engine.hash_files(paths, 2, lambda start, portion: None,
                      lambda *progress: seen.append(progress), None)
    assert seen[-1] == (len(paths), sum(os.path.getsize(path) for path in paths), len(paths))
    assert seen == sorted(seen)


def test_a_callback_that_raises_stops_the_job(files):
    _, paths = files
    threads = threading.active_count()

    def refuse(start, portion):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        engine.hash_files(paths * 20, 4, refuse, None, None)
    assert threading.active_count() == threads
    assert len(os.listdir(f"/proc/{os.getpid()}/task")) == threads  # no worker left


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
        (lambda: engine.hash_files([b"a", "b"], 1, print, None, None),
         "'str' object is not an instance of 'bytes'"),
        (lambda: engine.hash_files([b"a"], 0, print, None, None), "jobs must be at least 1"),
        (lambda: engine.hash_files([b"a"], 1, 3, None, None), "'int' object is not callable"),
        (lambda: engine.hash_files([b"a"], 1, print, None, ["x", "y"]),
         "expected must hold one digest per path"),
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
        engine.hash_files([os.fsencode(tree / "plain"), b"missing"], 2, lambda *a: None, None, None)

    assert_no_leaks(call, repeat=200)


@pytest.mark.parametrize(
    "call",
    [
        "lambda: __import__('_veltamore_engine').hash_files([b'sparse'] * 4, 2, print, None, None)",
        "lambda: __import__('_veltamore_engine').manifest(b'.', 2, True, [], [], None, None)",
    ],
    ids=["list", "tree"],
)
def test_ctrl_c_stops_the_workers_at_once(tmp_path, call):
    with open(tmp_path / "sparse", "wb") as file:
        file.truncate(1 << 40)  # hours of reading
    ended, descriptors_closed, waited = stop_with_sigint(call, cwd=tmp_path)
    assert (ended, descriptors_closed) == ("KeyboardInterrupt", True)
    assert waited < 0.5


def test_the_module_does_not_import_the_engine():
    code = "import sys, veltamore; print('_veltamore_engine' in sys.modules)"
    completed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               check=True, timeout=60)
    assert completed.stdout == "False\n"
