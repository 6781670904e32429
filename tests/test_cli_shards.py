"""Shards and their merge, as a user runs them: manifest --shard and
check --shard against the one unsharded run, hashlib as the oracle of each
file's shard, and merge against the unsharded manifest, byte for byte."""

import hashlib
import os
import re

import pytest

from helpers import (
    AWKWARD_NAMES,
    WINDOWS,
    make_tree,
    named_here,
    posix_only,
    run_command,
    run_unprivileged_command,
    system_text,
)

FORMS = {"plain": [], "tag": ["--tag"], "zero": ["-z"], "tag-zero": ["--tag", "-z"]}


def shard_of(key, count):
    """The documented hash: a file's path below DIR, as bytes, with / between
    its parts (a Windows backslash counts as one)."""
    if WINDOWS:
        key = key.replace(b"\\", b"/")
    return int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % count + 1


def unescaped(text):
    """A name of a line that begins with a backslash, read back."""
    escapes = {b"\\": b"\\", b"n": b"\n", b"r": b"\r"}
    parts = text[1:].split(b"\\\\")
    return b"\\".join(
        re.sub(rb"\\([nr])", lambda m: escapes[m.group(1)], part) for part in parts)


def lines_of(text):
    return text.split(b"\n")[:-1]


def names_of(manifest):
    """The names of a manifest's plain lines."""
    return [unescaped(line)[66:] if line.startswith(b"\\") else line[66:]
            for line in lines_of(manifest)]


def reported_name(line):
    """The name of a report line or message, as the list writes it."""
    name = line.removeprefix(b"veltamore: ").rsplit(b": ", 1)[0].removesuffix(b": cannot list")
    # Shown escaped only when it holds a line feed.
    return unescaped(name) if name.startswith(b"\\") and b"\\n" in name else name


def ok(*args, cwd):
    completed = run_command(*args, cwd=cwd)
    assert (completed.returncode, completed.stderr) == (0, b""), completed.stderr
    return completed.stdout


@pytest.fixture
def root(tmp_path):
    """The tree's folder, which its links reach: what is written goes beside
    it, into `parts`."""
    (tmp_path / "parts").mkdir()
    tree = make_tree(tmp_path / "in")
    (tree / "many").mkdir()
    for number in range(200):
        (tree / "many" / f"m{number}").write_bytes(b"m" * number)
    return tmp_path / "in"


@pytest.mark.parametrize("count", [1, 2, 5])
@pytest.mark.parametrize("naming", [[], ["--relative"], ["-C", "tree"]])
def test_each_file_is_in_the_shard_of_its_path_below_dir(root, count, naming):
    directory = [] if naming[:1] == ["-C"] else ["tree"]
    whole = ok("manifest", *directory, *naming, cwd=root)
    parts = [ok("manifest", *directory, *naming, "--shard", f"{i}/{count}", cwd=root)
             for i in range(1, count + 1)]
    prefix = b"" if naming else named_here(b"tree/")
    for number, part in enumerate(parts, 1):
        assert {shard_of(name.removeprefix(prefix), count) for name in names_of(part)} <= {number}
    assert sorted(line for part in parts for line in lines_of(part)) == sorted(
        lines_of(whole))


@pytest.mark.parametrize("form", FORMS)
def test_merged_shards_are_the_whole_manifest_byte_for_byte(root, form):
    whole = ok("manifest", "tree", *FORMS[form], cwd=root)
    parts = [f"../parts/{number}" for number in range(1, 5)]
    for number, part in enumerate(parts, 1):
        ok("manifest", "tree", *FORMS[form], "--shard", f"{number}/4", "-o", part, cwd=root)
    assert ok("merge", *parts, cwd=root) == whole  # the form found from the parts
    assert ok("merge", *parts, *FORMS[form], "-o", "../parts/MERGED", cwd=root) == b""
    assert (root.parent / "parts" / "MERGED").read_bytes() == whole


def test_merge_of_one_part_or_of_empty_parts(root):
    parts = root.parent / "parts"
    ok("manifest", "tree", "-o", parts / "WHOLE", cwd=root)
    (parts / "empty").write_bytes(b"")
    assert ok("merge", "empty", "WHOLE", "empty", cwd=parts) == (parts / "WHOLE").read_bytes()
    assert ok("merge", "empty", "--tag", "-o", "NOTHING", cwd=parts) == b""
    assert (parts / "NOTHING").read_bytes() == b""


def test_skewed_tree_spreads_evenly(tmp_path):
    """Nine tenths of the files in one folder; every shard within 10 % of
    the mean (the hash is fixed, so is the outcome)."""
    tree = tmp_path / "tree"
    (tree / "big").mkdir(parents=True)
    for number in range(2700):
        (tree / "big" / f"{number:05}").write_bytes(b"")
    for folder in range(30):
        (tree / f"small{folder}").mkdir()
        for number in range(10):
            (tree / f"small{folder}" / f"{number}").write_bytes(b"")
    counts = [len(lines_of(ok("manifest", "tree", "--shard", f"{i}/4", cwd=tmp_path)))
              for i in range(1, 5)]
    assert sum(counts) == 3000
    assert all(abs(count - 750) <= 75 for count in counts), counts


@posix_only("names are UTF-16 on Windows, never bytes that are not UTF-8")
def test_separators_of_a_key_are_slashes_and_names_are_bytes(tmp_path):
    """A name that is not UTF-8 and one with a backslash, deep below."""
    deep = os.fsencode(tmp_path) + b"/tree/a/b\xff"
    os.makedirs(deep)
    for name in [b"back\\slash", b"\xfe\xff", b"plain"]:
        with open(deep + b"/" + name, "wb") as file:
            file.write(name)
    for count in (2, 3, 7):
        for number in range(1, count + 1):
            part = ok("manifest", "tree", "--relative", "--shard", f"{number}/{count}",
                      cwd=tmp_path)
            assert all(shard_of(name, count) == number for name in names_of(part))


def unreadable_tree(shared_tmp):
    tree = make_tree(shared_tmp)
    (tree / "locked").mkdir()
    (tree / "locked" / "inside").write_bytes(b"x")
    (tree / "locked").chmod(0)
    for number in range(12):
        path = tree / "other" / f"unreadable{number}"
        path.write_bytes(b"u")
        path.chmod(0)
    return tree


@posix_only("setuid and POSIX permissions: Windows has access control lists")
def test_every_entry_not_read_is_reported_by_the_shard_of_its_path(shared_tmp):
    """Unreadable files, a folder that cannot be listed, a pipe, links not
    followed and exclusions: the shards' messages add up to the one run's."""
    unreadable_tree(shared_tmp)
    options = ["--verbose", "--exclude", "*.txt", "--exclude", "plain", "--no-follow"]
    whole = run_unprivileged_command("manifest", "tree", *options, cwd=shared_tmp)
    assert whole.returncode == 1
    *said, warning = lines_of(whole.stderr)
    assert warning == b"veltamore: WARNING: 13 entries could not be read: the manifest is incomplete"
    shards, incomplete = [], 0
    for number in range(1, 4):
        part = run_unprivileged_command("manifest", "tree", *options, "--shard", f"{number}/3",
                                        cwd=shared_tmp)
        *reported, last = lines_of(part.stderr)
        if b"WARNING" in last:
            assert part.returncode == 1
            incomplete += int(last.split()[2])
        else:
            assert part.returncode == 0
            reported.append(last)
        for line in reported:
            assert shard_of(reported_name(line).removeprefix(b"tree/"), 3) == number, line
        shards += reported
    assert sorted(shards) == sorted(said)
    assert incomplete == 13 and len(said) > incomplete


@pytest.fixture
def changed(root):
    """A manifest of the tree with one file changed, one gone, one moved,
    one new, and a line that is not a digest line."""
    tree = root / "tree"
    ok("manifest", "tree", "-o", "MANIFEST", cwd=root)  # inside, but not listed
    with open(root / "MANIFEST", "ab") as manifest:
        manifest.write(b"not a digest line\n")
    (tree / "many" / "m7").write_bytes(b"changed")
    (tree / "many" / "m8").unlink()
    (tree / "many" / "m9").rename(tree / "many" / "moved here")
    (tree / "many" / "new").write_bytes(b"new")
    return root


@pytest.mark.parametrize("options", [[], ["--new", "tree"], ["--new", "tree", "--warn"]])
def test_shards_of_a_check_add_up_to_the_whole_check(changed, options):
    whole = run_command("check", "MANIFEST", *options, cwd=changed)
    assert whole.returncode == 1
    lines, messages, statuses = [], [], []
    for number in range(1, 4):
        part = run_command("check", "MANIFEST", *options, "--shard", f"{number}/3", cwd=changed)
        statuses.append(part.returncode)
        for line in lines_of(part.stdout):
            assert shard_of(reported_name(line), 3) == number, line
        lines += lines_of(part.stdout)
        messages += [line for line in lines_of(part.stderr) if b"WARNING" not in line]
    assert sorted(lines) == sorted(lines_of(whole.stdout))
    assert sorted(messages) == sorted(
        line for line in lines_of(whole.stderr) if b"WARNING" not in line)
    assert 1 in statuses and set(statuses) <= {0, 1}


def test_lines_that_are_not_digest_lines_are_shard_ones(changed):
    for number, expected in [(1, 1), (2, 0), (3, 0)]:
        part = run_command("check", "MANIFEST", "--strict", "--shard", f"{number}/3",
                           "--ignore-missing", "--quiet", cwd=changed)
        malformed = b"veltamore: WARNING: 1 line is improperly formatted" in part.stderr
        assert malformed == (number == 1)
    (changed / "EMPTY").write_bytes(b"# nothing\n")
    said = [run_command("check", "EMPTY", "--shard", f"{number}/2", cwd=changed)
            for number in (1, 2)]
    assert [(part.returncode, part.stderr) for part in said] == [
        (1, b"veltamore: EMPTY: no properly formatted checksum lines found\n"), (0, b"")]


def test_check_hashes_the_name_as_the_list_writes_it(tmp_path):
    """With -C, the names of the list are below it: the same shards as the
    manifest of that folder, whose paths below DIR are those names."""
    tree = tmp_path / "tree"
    tree.mkdir()
    for name in AWKWARD_NAMES:
        (tree / name).write_bytes(name.encode())
    ok("manifest", "-C", "tree", "-o", "MANIFEST", cwd=tmp_path)
    for number in (1, 2, 3):
        part = ok("manifest", "-C", "tree", "--shard", f"{number}/3", cwd=tmp_path)
        checked = ok("check", "-C", "tree", "MANIFEST", "--shard", f"{number}/3", cwd=tmp_path)
        assert [reported_name(line) for line in lines_of(checked)] == names_of(part)


@pytest.mark.parametrize(
    "first, second, message",
    [
        ([b"b", b"a"], [], b"P1: line 2: a after b: not sorted by name"),
        ([b"a", b"a"], [], b"P1: line 2: a is listed twice"),
        ([b"a", b"b"], [b"b", b"c"], b"P2: line 1: b is in P1 as well"),
        ([b"b"], [b"a", b"b"], b"P2: line 2: b is in P1 as well"),
    ],
    ids=["unsorted", "twice", "in-two-parts", "in-two-parts-later"],
)
def test_merge_refuses_what_no_manifest_holds(tmp_path, first, second, message):
    for part, names in [("P1", first), ("P2", second)]:
        (tmp_path / part).write_bytes(b"".join(b"0" * 64 + b"  " + name + b"\n" for name in names))
    merged = run_command("merge", "P1", "P2", "-o", "OUT", cwd=tmp_path)
    assert (merged.returncode, merged.stderr) == (2, b"veltamore: " + message + b"\n")
    assert sorted(os.listdir(tmp_path)) == ["P1", "P2"]  # no output, nor a piece of it


DIGEST = b"ab" * 32


@pytest.mark.parametrize(
    "first, second, options, message",
    [
        (b"%s  a\n", b"SHA256 (b) = %s\n", [],
         b"P2: --tag lines, where P1 has plain lines"),
        (b"%s  a\n", b"%s  b\0", [], b"P2: -z lines, where P1 has plain lines"),
        (b"%s  a\n", b"%s  b\n", ["--tag"], b"P1: plain lines, where --tag lines are asked for"),
        (b"%s  a\n", b"%s  b", [], b"P2: line 1: not a manifest line (plain lines)"),
        (b"%s  a\n", b"%s  b\r\n", [], b"P2: line 1: not a manifest line (plain lines)"),
        (b"%s  a\n", b"%s *b\n", [], b"P2: line 1: not a manifest line (plain lines)"),
        (b"%s  a\n", b"%s b\n", [], b"P2: line 1: not a manifest line (plain lines)"),
        (b"%s  a\n", b"%s  back\\slash\n", [], b"P2: line 1: not a manifest line (plain lines)"),
        (b"%s  a\n", DIGEST.upper() + b"  b\n", [],
         b"P2: line 1: not a manifest line (plain lines)"),
    ],
    ids=["tag", "zero", "asked", "cut-short", "crlf", "binary-mark", "single-space",
         "unescaped", "uppercase"],
)
def test_merge_refuses_mixed_forms_and_lines_that_manifest_never_writes(
        tmp_path, first, second, options, message):
    for name, line in [("P1", first), ("P2", second)]:
        (tmp_path / name).write_bytes(line.replace(b"%s", DIGEST))
    merged = run_command("merge", *options, "P1", "P2", cwd=tmp_path)
    assert (merged.returncode, merged.stdout, merged.stderr) == (
        2, b"", b"veltamore: " + message + b"\n")


def test_merge_names_a_part_that_cannot_be_read(tmp_path):
    merged = run_command("merge", "missing", cwd=tmp_path)
    assert (merged.returncode, merged.stderr) == (
        2, f"veltamore: missing: {system_text(2)}\n".encode())


@pytest.mark.parametrize("value", ["0/4", "5/4", "4", "1/0", "a/b", "1/", "/2", "1/2/3"])
def test_a_shard_is_i_of_n(tmp_path, value):
    for command in (["manifest", "."], ["check", "-"]):
        completed = run_command(*command, "--shard", value, cwd=tmp_path)
        assert completed.returncode == 2
        assert completed.stderr == (
            f"veltamore: {command[0]}: --shard: invalid shard: '{value}' (give I/N, with I from 1 to N) "
            f"(see 'veltamore {command[0]} --help')\n").encode()
