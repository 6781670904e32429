"""The command's work on worker threads, as its output shows it: results in
the order given whatever the pool, a check that tells every line in the
order of the list, output that goes out in pieces, and an output that
fails, which stops the workers. sha256sum and hashlib are the oracles."""

import hashlib
import json
import os
import signal
import subprocess

import pytest

from helpers import (
    COMMAND,
    WINDOWS,
    WINDOWS_SHAPED,
    command_environment,
    oracle,
    posix_only,
    run_command,
    sha256sum_of,
    system_text,
    walked_here,
)

NOT_UTF8 = b"not \xff utf-8"


@pytest.fixture
def files(tmp_path):
    """2,000 files of every size from 0 to 299 bytes, and one whose name is
    not UTF-8 (but on Windows, whose names are UTF-16); their names, in a
    mixed order."""
    names = []
    for number in range(2000):
        name = b"f%04d" % ((number * 7919) % 2000)
        with open(os.fsencode(tmp_path) + b"/" + name, "wb") as file:
            file.write(bytes([number % 256]) * (number % 300))
        names.append(name)
    if WINDOWS_SHAPED:
        return tmp_path, names
    with open(os.fsencode(tmp_path) + b"/" + NOT_UTF8, "wb") as file:
        file.write(b"bytes")
    return tmp_path, names[:1000] + [NOT_UTF8] + names[1000:]


@pytest.mark.parametrize("jobs", ["1", "4", "16"])
def test_hash_gives_every_digest_in_the_order_given(files, jobs):
    root, names = files
    hashed = run_command("hash", "--jobs", jobs, *map(os.fsdecode, names), cwd=root)
    assert (hashed.returncode, hashed.stderr) == (0, b"")
    assert hashed.stdout == sha256sum_of(root, names)


@pytest.mark.parametrize("jobs", ["1", "4"])
def test_check_tells_every_line_in_the_order_of_the_list(files, jobs):
    root, names = files
    lines = []
    for number, name in enumerate(names, start=1):
        digest = hashlib.sha256((root / os.fsdecode(name)).read_bytes()).hexdigest().encode()
        if number % 97 == 0:
            lines.append(b"not a digest line")
        elif number % 89 == 0:
            lines.append(digest + b"  " + name + b"-missing")
        elif number % 83 == 0:
            lines.append(b"0" * 64 + b"  " + name)
        else:
            lines.append(digest.upper() + b"  " + name)
    (root / "SUMS").write_bytes(b"\n".join(lines) + b"\n# a comment\nlast, and no line feed")
    ours = run_command("check", "--warn", "--jobs", jobs, "SUMS", cwd=root)
    theirs = oracle("sha256sum", "-c", "--warn", "SUMS", cwd=root)
    assert ours.stdout == theirs.stdout
    assert ours.returncode == theirs.returncode == 1
    said = [line.split(b": ", 1)[1] for line in ours.stderr.splitlines()]
    their_said = [line.split(b": ", 1)[1] for line in theirs.stderr.splitlines()]
    # The same malformed lines by number and the same warnings, in order;
    # each tool words the errors of single files its own way.
    assert [text for text in said if b"formatted" in text or b"WARNING" in text] == [
        text for text in their_said if b"formatted" in text or b"WARNING" in text]
    missing = system_text(2).encode()  # ENOENT, or ERROR_FILE_NOT_FOUND
    assert sum(missing in text for text in said) == len(names) // 89


def test_output_longer_than_a_piece_is_whole(tmp_path):
    """More lines than one piece of output holds, on standard output, into a
    file and as JSON. Under Windows, whose files are slow to make, fewer
    files with longer names."""
    top = tmp_path / "many"
    top.mkdir()
    count, padding = (8_000, "-" + "x" * 180) if WINDOWS_SHAPED else (30_000, "")
    names = [f"file-with-a-long-name-{number:05}{padding}" for number in range(count)]
    for name in names:
        (top / name).write_bytes(b"")
    empty = hashlib.sha256(b"").hexdigest()
    expected = walked_here("".join(f"{empty}  many/{name}\n" for name in names).encode())
    written = run_command("manifest", "many", cwd=tmp_path)
    assert (written.returncode, written.stdout) == (0, expected)
    assert len(expected) > 2 << 20
    assert run_command("manifest", "many", "-o", "M", "--jobs", "3", cwd=tmp_path).returncode == 0
    assert (tmp_path / "M").read_bytes() == expected
    as_json = run_command("manifest", "many", "--json", cwd=tmp_path)
    separator = "\\" if WINDOWS else "/"
    assert as_json.stdout == json.dumps({f"many{separator}{name}": empty for name in names},
                                        indent=2, ensure_ascii=False).encode() + b"\n"


@posix_only("Windows has no endless file such as /dev/zero")
def test_a_closed_output_stops_the_workers(tmp_path):
    """Lines for more than one piece of output, then a file that never
    ends: once the reader has gone, the command dies of SIGPIPE, saying
    nothing, as a shell expects."""
    name = "n" * 200
    (tmp_path / name).write_bytes(b"x")
    reader, writer = os.pipe()
    os.close(reader)
    try:
        completed = subprocess.run(
            [*COMMAND, "hash", "--jobs", "2", *[name] * 6000, "/dev/zero"], cwd=tmp_path,
            stdout=writer, stderr=subprocess.PIPE, timeout=60, env=command_environment())
    finally:
        os.close(writer)
    assert (completed.returncode, completed.stderr) == (-signal.SIGPIPE, b"")


@posix_only("Windows has no full device such as /dev/full")
def test_a_full_output_is_an_error_that_names_it(tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    with open("/dev/full", "wb") as full:
        completed = subprocess.run([*COMMAND, "hash", "f"], cwd=tmp_path, stdout=full,
                                   stderr=subprocess.PIPE, timeout=60, env=command_environment())
    assert completed.returncode == 2
    assert completed.stderr == b"veltamore: standard output: No space left on device\n"
