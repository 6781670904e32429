"""Trees that fight the command's walk: folders swapped for links while a
parallel walk that does not follow links runs, and a chain of folders
deeper than the descriptors a process may hold. The command is run as a
user runs it; find and hashlib are the oracles. (The module's walks of
such trees are in test_manifest.py.)"""

import hashlib
import os
import subprocess
import sys

import pytest

from helpers import (
    DEEP_CHAIN,
    DESCRIPTOR_LIMIT,
    chain_of_folders,
    command_needs_links,
    found_by_find,
    named_here,
    remove_chain,
    run_command,
)

# Swaps each folder named for a link to its namesake outside the tree and
# back, for ever.
SWAPPER = """
import os, sys
inside, outside, names = sys.argv[1], sys.argv[2], sys.argv[3:]
while True:
    for name in names:
        os.rename(f"{inside}/{name}", f"{inside}/.{name}")
        os.symlink(f"{outside}/{name}", f"{inside}/{name}")
        os.unlink(f"{inside}/{name}")
        os.rename(f"{inside}/.{name}", f"{inside}/{name}")
"""

SWAPPED_FOLDERS = 12
FILES_PER_FOLDER = 60
# Enough runs to catch a walk that reads through the links; a longer run
# is VELTAMORE_RACE_RUNS=100.
RACE_RUNS = int(os.environ.get("VELTAMORE_RACE_RUNS", "30"))


def folders_with_namesakes_outside(root):
    """root/tree/swap/dK and root/outside/dK, each with files of contents
    of their own; gives the digests of the tree's files and of the others."""
    digests = {"tree": set(), "outside": set()}
    for k in range(SWAPPED_FOLDERS):
        sides = {"tree": root / "tree" / "swap" / f"d{k}", "outside": root / "outside" / f"d{k}"}
        for side, folder in sides.items():
            folder.mkdir(parents=True)
            for i in range(FILES_PER_FOLDER):
                content = f"{side} {k} {i}\n".encode()
                (folder / f"f{i}").write_bytes(content)
                digests[side].add(hashlib.sha256(content).hexdigest().encode())
    return digests


@command_needs_links
def test_links_swapped_in_during_a_walk_that_does_not_follow_them_are_not_read(tmp_path):
    # Three processes keep putting links to folders outside the tree in
    # place of folders inside it, while workers hand those folders to one
    # another by path: no line may hold what lies outside. A folder found
    # replaced is gone meanwhile, which is no error.
    digests = folders_with_namesakes_outside(tmp_path)
    names = [f"d{k}" for k in range(SWAPPED_FOLDERS)]
    swappers = [
        subprocess.Popen([sys.executable, "-c", SWAPPER, str(tmp_path / "tree" / "swap"),
                          str(tmp_path / "outside"), *names[first::3]])
        for first in range(3)
    ]
    try:
        for _ in range(RACE_RUNS):
            written = run_command("manifest", "tree", "--jobs", "16", "--no-follow", cwd=tmp_path)
            found = {line[:64] for line in written.stdout.splitlines()}
            assert found <= digests["tree"], "read from outside the tree"
            assert (written.returncode, written.stderr) == (0, b"")
    finally:
        for swapper in swappers:
            swapper.kill()
            swapper.wait()


@pytest.fixture(scope="module")
def deep_chain(tmp_path_factory):
    root = tmp_path_factory.mktemp("deep")
    chain_of_folders(root, DEEP_CHAIN)
    yield root
    remove_chain(root, "d")


@pytest.mark.parametrize("jobs", ["1", "16"])
def test_a_chain_deeper_than_the_descriptor_limit_is_whole(deep_chain, jobs):
    # Each worker keeps a bounded number of listings open and comes back to
    # the others by path: under the common limit of 1,024 descriptors the
    # manifest of 5,000 levels has every file that find finds, and checks.
    written = run_command("manifest", "d", "--jobs", jobs, "-o", "MANIFEST", cwd=deep_chain,
                          descriptors=DESCRIPTOR_LIMIT)
    assert (written.returncode, written.stderr) == (0, b"")
    listed = (deep_chain / "MANIFEST").read_bytes().splitlines()
    names = [line.split(b"  ", 1)[1] for line in listed]
    # Windows's backslashes are escaped, and sort as the lines do.
    expected = found_by_find(deep_chain, "d", follow_links=False)
    assert names == sorted(named_here(name).replace(b"\\", b"\\\\") for name in expected)
    checked = run_command("check", "--quiet", "MANIFEST", "--jobs", jobs, cwd=deep_chain,
                          descriptors=DESCRIPTOR_LIMIT)
    assert (checked.returncode, checked.stderr) == (0, b"")
