"""The command as users of sha256sum, rhash and find expect it to behave:
their spellings of options get a hint, exclusions take the forms of rsync
and .gitignore, a manifest can remember how it was made, and several DIRs
make one manifest. find -L and sha256sum -c are the oracles."""

import os
import subprocess

import pytest

from helpers import DIGEST_OF_X, oracle, run_command, sha256sum_of

X = DIGEST_OF_X


@pytest.fixture
def files(tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    (tmp_path / "g").write_bytes(b"y")
    return tmp_path


# sha256sum -c reads a name up to its first NUL. The first two lists were
# cases of the comparison table with sha256sum; it passes the last three,
# having checked "f" alone, whatever follows.
NUL_LISTS = {
    "a NUL ends a name": (f"{X}  f\0and more\n{X}  g\0\n", 1),
    "a NUL in an escaped name": (f"\\{X}  f\0and more\n{X}  f\n", 0),
    "a NUL-terminated list": (f"{X}  f\0{'0' * 64}  g\0", 0),
    "a NUL-terminated list ended by a line feed": (f"{X}  f\0{'0' * 64}  g\0\n", 0),
}


@pytest.mark.parametrize("listing, theirs", NUL_LISTS.values(), ids=NUL_LISTS.keys())
@pytest.mark.parametrize("source", ["SUMS", "-"])
def test_a_list_with_nul_bytes_needs_z(files, listing, theirs, source):
    (files / "SUMS").write_bytes(listing.encode())
    assert oracle("sha256sum", "-c", "SUMS", cwd=files).returncode == theirs
    ours = run_command("check", source, cwd=files, stdin=listing.encode())
    shown = "standard input" if source == "-" else "SUMS"
    assert (ours.returncode, ours.stdout, ours.stderr) == (
        2, b"", f"veltamore: {shown}: holds NUL bytes: use -z to read a NUL-terminated list\n"
        .encode())


def test_a_nul_terminated_list_is_checked_with_z(files):
    listing = f"{X}  f\0{'0' * 64}  g\0".encode()
    (files / "SUMS").write_bytes(listing)
    ours = run_command("check", "-z", "SUMS", cwd=files)
    assert (ours.returncode, ours.stdout) == (1, b"f: OK\ng: FAILED\n")

