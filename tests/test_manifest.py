"""calculate_directory_manifest: the walk, its keys, its failures, and trees
built to make a naive walk loop, hang or run out of path length."""

import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

import pytest

import veltamore
from helpers import (
    DEEP_CHAIN,
    DESCRIPTOR_LIMIT,
    LONG_PATH_TREE,
    PATH_LIMIT,
    UNDER_WINE,
    WINDOWS,
    assert_no_leaks,
    can_make_links,
    chain_of_folders,
    extended,
    found_by_find,
    limit_descriptors,
    make_deep_tree,
    needs_links,
    not_under_sanitizer,
    path_length,
    posix_only,
    remove_chain,
    run_python,
    run_unprivileged,
    tree_under_a_long_path,
    write_at,
)

MISSING = ("The specified directory does not exist",)
NO_RESOURCE_LIMITS = "no limits on descriptors or address space to lower (resource)"


def sha256_of(path):
    with open(extended(path), "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def find_oracle(root):
    """Every file below root as GNU find sees it when it follows links; on
    Windows, where there is no find, as os.walk does (the trees given
    here have no cycles)."""
    if WINDOWS:
        paths = [os.path.join(folder, name)
                 for folder, _, names in os.walk(root, followlinks=True) for name in names]
        return {path: sha256_of(path) for path in paths if os.path.isfile(path)}
    listed = subprocess.run(
        ["find", "-L", os.fsencode(root), "-type", "f", "-print0"],
        capture_output=True,
        check=True,
    ).stdout
    paths = [path for path in listed.split(b"\0") if path]
    return {path.decode("utf-8"): sha256_of(path) for path in paths}


def keyed(prefix, relative_names):
    return {prefix + name for name in relative_names}


def below(path, relative):
    """The key of `relative` (written with slashes) below the key `path`."""
    return os.path.join(path, *relative.split("/"))


# ---------------------------------------------------------------- generated trees

NAMES = [
    "plain",
    "with spaces",
    "new\nline",
    "tab\there",
    "café",
    "日本語",
    "Ωμέγα",
    "emoji😀",
    "...",
    ".hidden",
    "-dash",
    "back\\slash",
    "n" * 200,
]
if WINDOWS:  # where these are no part of a name
    NAMES = [name for name in NAMES if not set(name) & set("\n\t\\")]
SIZES = [0, 0, 1, 63, 64, 1000, 65535, 65536, 65537, 150_000]


def reaches(graph, start, goal):
    seen, stack = set(), [start]
    while stack:
        node = stack.pop()
        if node == goal:
            return True
        if node not in seen:
            seen.add(node)
            stack.extend(graph.get(node, ()))
    return False


def build_tree(root, seed):
    """A random tree of directories, files and links of every kind, with no
    directory reachable from itself (so that find and the walk agree)."""
    rng = random.Random(seed)
    root.mkdir()
    outside = root.parent / f"outside-{seed}"
    outside.mkdir()
    (outside / "far file").write_bytes(b"far away")
    directories, files = [root], []
    graph = {root: [], outside: []}

    def fresh(directory):
        while True:
            name = f"{rng.choice(NAMES)}{rng.randrange(100)}"
            if not os.path.lexists(directory / name):
                return directory / name

    for _ in range(rng.randrange(6, 12)):
        parent = rng.choice([d for d in directories if len(d.relative_to(root).parts) < 4])
        child = fresh(parent)
        child.mkdir()
        directories.append(child)
        graph[parent].append(child)
        graph[child] = []
    for directory in directories:
        for _ in range(rng.randrange(0, 5)):
            path = fresh(directory)
            path.write_bytes(rng.randbytes(rng.choice(SIZES)))
            files.append(path)
    wide = rng.choice(directories)  # enough keys in one directory to make the table grow
    for index in range(150):
        path = wide / f"wide {index}"
        path.write_bytes(str(index).encode())
        files.append(path)
    (rng.choice(directories) / "empty").touch()

    if not can_make_links():
        return
    for _ in range(4):  # links to files, relative and absolute, and a link to a link
        target = rng.choice(files)
        link = fresh(rng.choice(directories))
        link.symlink_to(os.path.relpath(target, link.parent) if rng.random() < 0.5 else target)
        files.append(link)
    for _ in range(2):
        fresh(rng.choice(directories)).symlink_to("nowhere/at all")
    fresh(rng.choice(directories)).symlink_to(outside)

    links = 0
    while links < 3:  # links to directories elsewhere in the tree, never to an ancestor
        parent, target = rng.choice(directories), rng.choice(directories[1:])
        if reaches(graph, target, parent):
            continue
        fresh(parent).symlink_to(os.path.relpath(target, parent), target_is_directory=True)
        graph[parent].append(target)
        links += 1


@pytest.mark.parametrize("seed", range(4))
def test_matches_find_following_links(tmp_path, seed):
    root = tmp_path / "tree"
    build_tree(root, seed)
    manifest = veltamore.calculate_directory_manifest(str(root))
    oracle = find_oracle(root)
    if can_make_links():
        assert any(os.path.islink(key) for key in oracle)  # the tree really holds links
    assert manifest == oracle
    for key, value in manifest.items():
        assert type(key) is str and type(value) is str
        assert veltamore.calculate_hash(key) == value


def test_unchanged_tree_gives_equal_dicts(tmp_path):
    root = tmp_path / "tree"
    build_tree(root, 7)
    first = veltamore.calculate_directory_manifest(str(root))
    assert first and veltamore.calculate_directory_manifest(str(root)) == first


# ---------------------------------------------------------------- key texts

@pytest.fixture
def small_tree(tmp_path):
    data = tmp_path / "data"
    (data / "sub" / "deeper").mkdir(parents=True)
    (data / "a.txt").write_bytes(b"a")
    (data / "sub" / "b.txt").write_bytes(b"bb")
    (data / "sub" / "deeper" / "c.txt").write_bytes(b"")
    return data


# Names below the top, each platform's separator between them.
SMALL_TREE = {
    below("", name): content
    for name, content in {"a.txt": b"a", "sub/b.txt": b"bb", "sub/deeper/c.txt": b""}.items()
}

# Windows puts a backslash after the top unless it ends with a separator of
# either kind or is a bare drive; verbatim paths are rebuilt with one
# backslash between their parts. {drive} is that of the tree.
WINDOWS_DIR_PATHS = [
    (None, "{data}", "{data}\\"),
    (None, "{data}\\", "{data}\\"),
    (None, "{data}/", "{data}/"),
    (None, "{data_with_slashes}", "{data_with_slashes}\\"),
    (None, "{data_with_slashes}/", "{data_with_slashes}/"),
    (None, "\\\\?\\{data}", "\\\\?\\{data}\\"),
    (None, "\\\\?\\{data}\\", "\\\\?\\{data}\\"),
    (None, "\\\\.\\{data}", "\\\\.\\{data}\\"),
    ("", "{data_without_drive}", "{data_without_drive}\\"),  # on the current drive
    ("data", ".", ".\\"),
    ("data", "./", "./"),
    ("data", "{drive}", "{drive}"),
    ("data\\sub", "..", "..\\"),
    ("data\\sub", "{drive}..", "{drive}..\\"),
    ("", "data", "data\\"),
    ("", "data/", "data/"),
    ("", ".\\data", ".\\data\\"),
    ("data\\sub", "..\\../data", "..\\../data\\"),
]
LINUX_DIR_PATHS = [
    (None, "{data}", "{data}/"),
    (None, "{data}/", "{data}/"),
    (None, "{data}//", "{data}//"),
    ("data", ".", "./"),
    ("data", "./", "./"),
    ("data/sub", "..", "../"),
    ("", "data", "data/"),
    ("", "data/", "data/"),
    ("", "./data", "./data/"),
    ("data/sub", "../../data", "../../data/"),
]


@pytest.mark.parametrize(
    "cwd, dir_path, prefix", WINDOWS_DIR_PATHS if WINDOWS else LINUX_DIR_PATHS)
def test_keys_begin_with_dir_path_as_given(small_tree, monkeypatch, cwd, dir_path, prefix):
    if cwd is not None:
        monkeypatch.chdir(small_tree.parent / cwd)
    names = {
        "data": small_tree,
        "data_with_slashes": str(small_tree).replace("\\", "/"),
        "data_without_drive": os.path.splitdrive(small_tree)[1],
        "drive": os.path.splitdrive(small_tree)[0],
    }
    dir_path = dir_path.format(**names)
    prefix = prefix.format(**names)
    manifest = veltamore.calculate_directory_manifest(dir_path)
    assert manifest == {
        prefix + name: hashlib.sha256(content).hexdigest() for name, content in SMALL_TREE.items()
    }


@needs_links()
def test_link_as_dir_path_is_walked_under_its_own_name(small_tree):
    view = small_tree.parent / "view"
    view.symlink_to(small_tree, target_is_directory=True)
    manifest = veltamore.calculate_directory_manifest(str(view))
    assert set(manifest) == keyed(f"{view}{os.sep}", SMALL_TREE)


# ---------------------------------------------------------------- top of the walk

@pytest.mark.parametrize(
    "kind",
    ["missing", "empty", "nul", pytest.param("broken link", marks=needs_links()),
     "through a file", pytest.param("link loop", marks=needs_links())],
)
def test_unusable_dir_path_is_not_found(tmp_path, kind):
    (tmp_path / "file").write_bytes(b"x")
    if can_make_links():
        (tmp_path / "broken").symlink_to("nothing here")
        (tmp_path / "loop").symlink_to("loop")
    dir_path = {
        "missing": str(tmp_path / "missing"),
        "empty": "",
        "nul": f"{tmp_path}\0/file",
        "broken link": str(tmp_path / "broken"),
        "through a file": str(tmp_path / "file" / "x"),
        "link loop": str(tmp_path / "loop"),
    }[kind]
    with pytest.raises(FileNotFoundError) as raised:
        veltamore.calculate_directory_manifest(dir_path)
    assert type(raised.value) is FileNotFoundError
    assert raised.value.args == MISSING


@pytest.mark.parametrize(
    "kind",
    ["empty directory", "regular file", pytest.param("link to a file", marks=needs_links()),
     pytest.param("device", marks=posix_only("no device nodes in the file system"))],
)
def test_dir_path_with_nothing_to_walk_gives_empty_dict(tmp_path, kind):
    (tmp_path / "empty").mkdir()
    (tmp_path / "file").write_bytes(b"content")
    if can_make_links():
        (tmp_path / "link").symlink_to("file")
    dir_path = {
        "empty directory": str(tmp_path / "empty"),
        "regular file": str(tmp_path / "file"),
        "link to a file": str(tmp_path / "link"),
        "device": "/dev/null",
    }[kind]
    assert veltamore.calculate_directory_manifest(dir_path) == {}


# ---------------------------------------------------------------- names without text

# Windows names are UTF-16, which may hold unpaired surrogates; Python writes
# them as WTF-8 bytes, the form the module keeps them in. The other bytes
# that are not UTF-8 make no Windows name.
SURROGATES_MADE = pytest.mark.skipif(
    UNDER_WINE, reason="Wine cannot make names with unpaired surrogates")
POSIX_BYTES = posix_only("Windows names are UTF-16, not bytes")


@pytest.mark.parametrize(
    "name, has_text",
    [
        pytest.param(b"\xed\xa0\x80", False, id="high surrogate", marks=SURROGATES_MADE),
        pytest.param(b"\xed\xbf\xbf", False, id="low surrogate", marks=SURROGATES_MADE),
        pytest.param(b"a\xed\xb0\x80b", False, id="inner surrogate", marks=SURROGATES_MADE),
        (b"\xef\xbf\xbf", True),  # U+FFFF
        (b"\xf4\x8f\xbf\xbf", True),  # U+10FFFF
        (b"\xf0\x9f\x98\x80", True),
    ] + [
        pytest.param(name, False, marks=POSIX_BYTES) for name in [
            b"\xff",
            b"caf\xe9",  # Latin-1
            b"cut\xc3",  # sequence cut short
            b"\xc0\xaf",  # overlong
            b"\xf4\x90\x80\x80",  # beyond U+10FFFF
            b"eight---\xff",  # past a first word of ASCII
            b"seven--\xff",
        ]
    ],
)
def test_names_that_are_not_utf8_are_left_out(tmp_path, name, has_text):
    def made(path):
        return os.path.join(os.fsencode(tmp_path), *path.split(b"/"))

    os.mkdir(made(name))
    os.mkdir(made(name + b"/inner"))
    for path in [b"good.txt", name + b".txt", name + b"/below.txt", name + b"/inner/deep.txt"]:
        with open(made(path), "wb") as file:
            file.write(path)
    os.mkdir(made(b"zz"))
    with open(made(b"zz/sibling.txt"), "wb") as file:
        file.write(b"zz/sibling.txt")

    manifest = veltamore.calculate_directory_manifest(str(tmp_path))
    expected = {b"good.txt", b"zz/sibling.txt"}
    if has_text:
        expected |= {name + b".txt", name + b"/below.txt", name + b"/inner/deep.txt"}
    assert manifest == {
        below(str(tmp_path), path.decode()): hashlib.sha256(path).hexdigest() for path in expected
    }


# ---------------------------------------------------------------- hostile trees, in a child

def manifest_in_child(dir_path, *, timeout=30, before_call="", cwd=None):
    """The call's result or exception, from a fresh interpreter that is
    killed (failing the test) if the walk hangs. A first call on an empty
    folder lets what is made once per process settle (on Windows the
    system's libraries keep handles of their own) before the handles are
    counted."""
    code = "\n".join(
        [
            "import json, os, tempfile, veltamore",
            "from open_handles import open_handle_count",
            "veltamore.calculate_directory_manifest(tempfile.mkdtemp())",
            before_call,
            "descriptors = open_handle_count()",
            "try:",
            f"    result = {{'manifest': veltamore.calculate_directory_manifest({dir_path!r})}}",
            "except BaseException as error:",
            "    result = {'error': [type(error).__name__, list(error.args)]}",
            "result['descriptors back'] = open_handle_count() == descriptors",
            "print(json.dumps(result))",
        ]
    )
    completed = run_python(code, timeout=timeout, cwd=cwd)
    assert completed.returncode == 0, completed.stderr
    result = json.loads(completed.stdout)
    assert result.pop("descriptors back")
    return result


def write(path, content=None):
    path.write_bytes(path.name.encode() if content is None else content)


def ancestor_links(root):
    write(root / "f")
    (root / "a" / "b").mkdir(parents=True)
    write(root / "a" / "g")
    write(root / "a" / "b" / "h")
    (root / "a" / "b" / "up").symlink_to("../..")
    (root / "a" / "b" / "top").symlink_to(root)
    (root / "a" / "parent").symlink_to("..")
    return root, ["f", "a/g", "a/b/h"]


def self_links(root):
    (root / "d").mkdir()
    write(root / "d" / "x")
    (root / "d" / "me").symlink_to(".")
    (root / "itself").symlink_to("itself")  # a link that names itself: ELOOP
    return root, ["d/x"]


def linked_to_each_other(root):
    (root / "A").mkdir()
    (root / "B").mkdir()
    write(root / "A" / "a")
    write(root / "B" / "b")
    (root / "A" / "toB").symlink_to("../B")
    (root / "B" / "toA").symlink_to("../A")
    return root, ["A/a", "A/toB/b", "B/b", "B/toA/a"]


def chain_of_links(root):
    # The same directory reached along three roads, none of them a cycle.
    for name in "ABC":
        (root / name).mkdir()
    write(root / "A" / "x")
    (root / "B" / "l1").symlink_to("../A")
    (root / "C" / "l2").symlink_to("../B")
    return root, ["A/x", "B/l1/x", "C/l2/l1/x"]


def top_through_a_link(root):
    real = root / "real"
    real.mkdir()
    write(real / "x")
    (real / "back").symlink_to("../view")
    (real / "again").symlink_to(real)
    (root / "view").symlink_to("real")
    return root / "view", ["x"]


def fifos(root):
    write(root / "f")
    os.mkfifo(root / "fifo")
    (root / "to fifo").symlink_to("fifo")
    return root, ["f"]


def unix_socket(root):
    write(root / "f")
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(str(root / "sock"))
        server.listen()
    (root / "to sock").symlink_to("sock")
    return root, ["f"]


def devices(root):
    write(root / "f")
    (root / "zero").symlink_to("/dev/zero")
    (root / "null").symlink_to("/dev/null")  # would hash, if it were read
    (root / "random").symlink_to("/dev/urandom")
    os.mknod(root / "zero node", stat.S_IFCHR | 0o666, os.makedev(1, 5))
    return root, ["f"]


def fifo_at_the_top(root):
    os.mkfifo(root / "fifo")
    return root / "fifo", []


def dev_zero_at_the_top(root):
    return "/dev/zero", []


NO_SPECIAL_FILES = "no FIFOs, sockets or device nodes in the file system"


@pytest.mark.parametrize(
    "build",
    [pytest.param(build, marks=needs_links()) for build in [
        ancestor_links, self_links, linked_to_each_other, chain_of_links, top_through_a_link]]
    + [pytest.param(build, marks=posix_only(NO_SPECIAL_FILES)) for build in [
        fifos, unix_socket, devices, fifo_at_the_top, dev_zero_at_the_top]],
)
def test_hostile_trees_end_with_exact_keys(tmp_path, build):
    dir_path, names = build(tmp_path)
    result = manifest_in_child(str(dir_path), timeout=20)
    expected = {below(str(dir_path), name) for name in names}
    assert result == {"manifest": {key: sha256_of(key) for key in expected}}


# Enough levels to go past the limit; on Windows few enough for Wine, which
# hands Linux the whole path (and Linux takes no more than PATH_MAX).
LONG_NAMES = [f"{level:02}-" + "x" * 240 for level in range(4 if WINDOWS else 24)]


def test_file_below_path_max_is_keyed_by_its_full_path(tmp_path):
    root = tmp_path / "deep"
    root.mkdir()
    write(root / "top.txt")
    leaf = make_deep_tree(root, LONG_NAMES)
    write_at(leaf, "leaf.txt", b"at the bottom")
    if not WINDOWS:
        os.mkfifo("pipe", dir_fd=leaf)
        os.close(leaf)
    leaf_key = os.path.join(root, *LONG_NAMES, "leaf.txt")
    assert path_length(leaf_key) > PATH_LIMIT

    result = manifest_in_child(str(root), timeout=30)
    assert result == {
        "manifest": {
            below(str(root), "top.txt"): hashlib.sha256(b"top.txt").hexdigest(),
            leaf_key: hashlib.sha256(b"at the bottom").hexdigest(),
        }
    }
    assert veltamore.calculate_hash(leaf_key) == result["manifest"][leaf_key]
    shutil.rmtree(extended(root))


@pytest.mark.parametrize("ending", ["", "/"])
def test_dir_path_longer_than_path_max_is_walked_and_kept_as_given(tmp_path, ending):
    # Too long for one system call: the top is opened piece by piece, as
    # calculate_hash opens a long path, and the keys begin with it as given.
    top = tree_under_a_long_path(tmp_path)
    result = manifest_in_child(top + ending)
    assert result == {
        "manifest": {
            below(top, name).replace(top + os.sep, top + (ending or os.sep), 1):
                hashlib.sha256(content).hexdigest()
            for name, content in LONG_PATH_TREE.items()
        }
    }
    manifest = result["manifest"]
    assert all(veltamore.calculate_hash(key) == digest for key, digest in manifest.items())


def test_every_key_of_a_very_deep_tree_hashes_with_calculate_hash(tmp_path):
    # A file on each of DEEP_CHAIN levels, on Linux under the common limit
    # of 1,024 descriptors: the walk keeps few listings open, so every file
    # is there, as find finds them; most keys are far longer than the
    # system's limit, and each one is a path that calculate_hash can open.
    chain_of_folders(tmp_path, DEEP_CHAIN)
    try:
        before_call = "" if WINDOWS else limit_descriptors(DESCRIPTOR_LIMIT)
        result = manifest_in_child("d", timeout=120, cwd=tmp_path, before_call=before_call)
        manifest = result["manifest"]
        assert len(manifest) == DEEP_CHAIN
        if not WINDOWS:
            keys = sorted(key.encode() for key in manifest)
            assert keys == found_by_find(tmp_path, "d", follow_links=False)
        assert max(map(path_length, manifest)) > 2 * PATH_LIMIT
        assert {key: veltamore.calculate_hash(str(tmp_path / key)) for key in manifest} == manifest
    finally:
        remove_chain(tmp_path, "d")


@posix_only(NO_RESOURCE_LIMITS)
@pytest.mark.parametrize("depth", [30, 300])
def test_a_tree_deeper_than_the_descriptor_limit_is_whole(tmp_path, depth):
    # The walk keeps a bounded number of listings open, so 300 levels need
    # no more descriptors than 30 (a walk that held one per level failed
    # with "Too many open files" under 64).
    root = tmp_path / "nested"
    root.mkdir()
    leaf = make_deep_tree(root, ["d"] * depth)
    try:
        write_at(leaf, "leaf.txt", b"leaf")
    finally:
        os.close(leaf)
    result = manifest_in_child(str(root), before_call=limit_descriptors(64))
    leaf_key = "/".join([str(root), *["d"] * depth, "leaf.txt"])
    assert result == {"manifest": {leaf_key: hashlib.sha256(b"leaf").hexdigest()}}
    shutil.rmtree(root)


# Warms up on a small part of the tree, then limits the address space to
# what is mapped now and `extra` bytes more before the call.
SQUEEZED_ADDRESS_SPACE = """
import gc, resource, sys, veltamore
tree, extra = sys.argv[1], int(sys.argv[2])
veltamore.calculate_directory_manifest(tree + "/0")
gc.collect()
with open("/proc/self/status") as status:
    [size] = [int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:")]
resource.setrlimit(resource.RLIMIT_AS, (size + extra, resource.RLIM_INFINITY))
try:
    print(len(veltamore.calculate_directory_manifest(tree)))
except BaseException as caught:
    print(type(caught).__name__)
"""


@posix_only(NO_RESOURCE_LIMITS)
@not_under_sanitizer("the sanitizer reserves terabytes of address space")
def test_memory_runs_out_while_the_dict_is_made(tmp_path):
    # Each limit ends the call one way: the whole dict, the interpreter's
    # MemoryError, or the end of the process when the module's own memory
    # cannot be had. An InternalFault is never one of them.
    for folder in range(10):
        (tmp_path / str(folder)).mkdir()
        for name in range(500):
            (tmp_path / str(folder) / f"a file with a longer name {name}").write_bytes(b"")

    def outcome(extra):
        completed = subprocess.run(
            [sys.executable, "-c", SQUEEZED_ADDRESS_SPACE, str(tmp_path), str(extra)],
            capture_output=True, text=True, timeout=60,
        )
        if completed.returncode == -signal.SIGABRT:
            # Only the line of the abort: no fault report, no MemoryError
            # reported as unraisable on the way to one.
            assert re.fullmatch(r"memory allocation of \d+ bytes failed\n", completed.stderr)
            return "abort"
        assert completed.returncode == 0, completed.stderr
        return completed.stdout.strip()

    # The road through the dict is a narrow band of limits: a fine sweep.
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outcomes = set(pool.map(outcome, range(0, 2 << 20, 1 << 14)))
    assert outcomes <= {"5000", "MemoryError", "abort"}
    assert {"5000", "MemoryError"} <= outcomes


# Deletes and makes again, for ever, the directories it is given.
CHURNER = """
import os, sys
while True:
    for name in sys.argv[1:]:
        os.rmdir(name)
        os.mkdir(name)
"""


def test_directories_that_vanish_and_come_back_during_the_walk(tmp_path):
    # A listed directory that is gone when the walk opens it is left out,
    # even when it is back by the time the walk asks what went wrong: only
    # a directory that exists and cannot be listed fails the walk.
    stable = {}
    for i in range(20):
        write(tmp_path / f"stable {i}")
        stable[str(tmp_path / f"stable {i}")] = sha256_of(tmp_path / f"stable {i}")
    churning = [tmp_path / f"churning {i}" for i in range(20)]
    for directory in churning:
        directory.mkdir()
    churner = subprocess.Popen([sys.executable, "-c", CHURNER, *map(str, churning)])
    try:
        end, walks = time.monotonic() + 2, 0
        while time.monotonic() < end or walks < 100:
            assert veltamore.calculate_directory_manifest(str(tmp_path)) == stable
            walks += 1
    finally:
        churner.kill()
        churner.wait()


@posix_only("no SIGALRM")
def test_signals_during_the_walk_change_nothing(tmp_path, millisecond_timer):
    # A handler runs between reads and between entries, every millisecond,
    # and returns: the manifest is the one a quiet process makes.
    for folder in range(20):
        (tmp_path / str(folder)).mkdir()
        for name in range(50):
            write(tmp_path / str(folder) / str(name))
    write(tmp_path / "large", random.Random(7).randbytes(8 << 20))
    quiet = manifest_in_child(str(tmp_path))["manifest"]
    assert len(quiet) == 1001
    before = len(millisecond_timer)
    assert veltamore.calculate_directory_manifest(str(tmp_path)) == quiet
    assert len(millisecond_timer) > before, "no signal came during the walk"


# Walks the tree under every descriptor limit from what is open now to
# well past what the walk needs, and prints what each gave.
SQUEEZED_DESCRIPTORS = """
import json, os, resource, sys, veltamore
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
in_use = len(os.listdir("/proc/self/fd"))
outcomes = {}
for limit in range(in_use, in_use + 40):
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    try:
        outcomes[limit] = sorted(veltamore.calculate_directory_manifest(sys.argv[1]).items())
    except OSError as error:
        outcomes[limit] = [type(error).__name__, list(error.args)]
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
print(json.dumps(outcomes))
"""


@posix_only(NO_RESOURCE_LIMITS)
def test_never_fewer_files_at_any_descriptor_limit(tmp_path):
    # One file on every level of a deep tree: each level holds a listing
    # open, so at some limit the files further down cannot be opened. The
    # call then fails as a whole; a manifest that lacks files is never
    # the answer.
    expected = {}
    level = tmp_path
    for depth in range(14):
        level = level / f"level {depth}"
        level.mkdir()
        write(level / "file")
        expected[str(level / "file")] = sha256_of(level / "file")
    completed = subprocess.run(
        [sys.executable, "-c", SQUEEZED_DESCRIPTORS, str(tmp_path)],
        capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    too_many = ["OSError", ["Too many open files (os error 24)"]]
    outcomes = [
        "failed" if outcome == too_many
        else "complete" if dict(map(tuple, outcome)) == expected
        else f"{len(outcome)} of {len(expected)} files"
        for outcome in json.loads(completed.stdout).values()
    ]
    assert set(outcomes) == {"failed", "complete"}
    assert outcomes[0] == "failed" and outcomes[-1] == "complete"


# ---------------------------------------------------------------- permissions, unprivileged

def locked_files(root):
    write(root / "ok.txt")
    write(root / "locked.txt")
    (root / "sub").mkdir()
    write(root / "sub" / "ok2.txt")
    write(root / "sub" / "locked2.txt")
    (root / "locked.txt").chmod(0)
    (root / "sub" / "locked2.txt").chmod(0)
    return root, {"keys": ["ok.txt", "sub/ok2.txt"]}


def unsearchable_directory(root):
    # Readable, so it lists, but nothing in it can be looked at or opened.
    write(root / "ok.txt")
    (root / "noexec" / "sub").mkdir(parents=True)
    write(root / "noexec" / "inner.txt")
    (root / "noexec").chmod(0o444)
    return root, {"keys": ["ok.txt"]}


def refused_listing(root):
    write(root / "ok.txt")
    (root / "closed").mkdir()
    write(root / "closed" / "inside.txt")
    (root / "closed").chmod(0o311)
    return root, {"error": ["PermissionError", ["Permission denied (os error 13)"]]}


def refused_listing_below_a_name_without_text(root):
    closed = root / os.fsdecode(b"\xff") / "closed"
    closed.mkdir(parents=True)
    (root / "ok.txt").write_bytes(b"ok")
    closed.chmod(0)
    return root, {"error": ["PermissionError", ["Permission denied (os error 13)"]]}


def refused_listing_at_the_top(root):
    (root / "closed").mkdir()
    (root / "closed").chmod(0)
    return root / "closed", {"error": ["PermissionError", ["Permission denied (os error 13)"]]}


def top_behind_a_refused_directory(root):
    (root / "locked" / "inner").mkdir(parents=True)
    (root / "locked").chmod(0)
    return root / "locked" / "inner", {"error": ["FileNotFoundError", list(MISSING)]}


UNPRIVILEGED_CALL = """
dir_path = {dir_path!r}
try:
    result = {{"keys": sorted(veltamore.calculate_directory_manifest(dir_path))}}
except OSError as error:
    result = {{"error": [type(error).__name__, list(error.args)]}}
"""


@pytest.mark.parametrize(
    "build",
    [
        locked_files,
        unsearchable_directory,
        refused_listing,
        refused_listing_below_a_name_without_text,
        refused_listing_at_the_top,
        top_behind_a_refused_directory,
    ],
)
@posix_only("needs setuid and POSIX permissions")
def test_permissions(shared_tmp, build):
    dir_path, expected = build(shared_tmp)
    result = run_unprivileged(UNPRIVILEGED_CALL.format(dir_path=str(dir_path)))
    if "keys" in expected:
        expected = {"keys": sorted(f"{dir_path}/{name}" for name in expected["keys"])}
    assert result == expected


# ---------------------------------------------------------------- leaks

def test_no_leaks_on_a_small_tree(tmp_path):
    (tmp_path / "d").mkdir()
    write(tmp_path / "a")
    write(tmp_path / "d" / "b", b"")
    if can_make_links():
        (tmp_path / "broken").symlink_to("nothing")
        (tmp_path / "d" / "cycle").symlink_to("..", target_is_directory=True)
    if not WINDOWS:
        (tmp_path / "null").symlink_to("/dev/null")  # nothing here may block: this runs in-process
        open(os.fsencode(tmp_path) + b"/\xff", "wb").close()
    assert len(veltamore.calculate_directory_manifest(str(tmp_path))) == 2
    assert_no_leaks(lambda: veltamore.calculate_directory_manifest(str(tmp_path)))


def test_no_leaks_when_the_directory_is_missing(tmp_path):
    def call():
        try:
            veltamore.calculate_directory_manifest(str(tmp_path / "missing"))
        except FileNotFoundError:
            pass

    assert_no_leaks(call)


@posix_only("needs setuid and POSIX permissions")
def test_no_leaks_when_a_listing_is_refused(shared_tmp):
    refused_listing(shared_tmp)
    for name in range(20):  # files collected before the failure are released too
        write(shared_tmp / f"file {name}")
    code = f"""
import gc
def call():
    try:
        veltamore.calculate_directory_manifest({str(shared_tmp)!r})
    except PermissionError:
        pass
for _ in range(100):
    call()
gc.collect()
blocks, descriptors = sys.getallocatedblocks(), len(os.listdir("/proc/self/fd"))
for _ in range(2000):
    call()
gc.collect()
result = [sys.getallocatedblocks() - blocks, len(os.listdir("/proc/self/fd")) - descriptors]
"""
    grown_blocks, grown_descriptors = run_unprivileged(code)
    assert grown_descriptors == 0
    assert grown_blocks <= 50
