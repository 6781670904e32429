"""Helpers shared by the tests: child interpreters, unprivileged runs, leaks,
and the veltamore command run as a user runs it, beside its oracles."""

import gc
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTING_MODULE_DIR = os.environ.get(
    "VELTAMORE_TESTING_MODULE_DIR", str(ROOT / "build" / "tests" / "tests" / "python")
)
NOBODY = 65534

# Set by scripts/test for its run of the sanitized build, which is not
# installed and has the sanitizer's allocator in place of the C library's.
UNDER_SANITIZER = bool(os.environ.get("VELTAMORE_SANITIZER"))


def not_under_sanitizer(reason):
    return pytest.mark.skipif(UNDER_SANITIZER, reason=reason)


def run_python(code, *, timeout=60, with_testing_module=False, env=None, cwd=None):
    """Runs `code` in a new interpreter, with `env` added to the environment;
    gives the CompletedProcess (text)."""
    env = dict(os.environ, **(env or {}))
    if with_testing_module:
        env["PYTHONPATH"] = os.pathsep.join(
            filter(None, [TESTING_MODULE_DIR, env.get("PYTHONPATH")])
        )
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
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


def open_descriptor_count():
    return len(os.listdir("/proc/self/fd"))


def assert_no_leaks(call, *, repeat=3000, block_tolerance=50):
    """Calls `call()` `repeat` times and checks that neither memory blocks of
    the interpreter nor file descriptors stay behind. `call` must catch the
    exceptions it expects."""
    for _ in range(100):  # caches, interned strings and one-time values settle
        call()
    gc.collect()
    blocks = sys.getallocatedblocks()
    descriptors = open_descriptor_count()
    for _ in range(repeat):
        call()
    gc.collect()
    assert open_descriptor_count() == descriptors
    assert sys.getallocatedblocks() - blocks <= block_tolerance


# --- trees too deep for one system call ----------------------------------------


def make_deep_tree(root, names):
    """Directories nested along `names` through descriptors, so that no path
    given to the system is long; gives the descriptor of the deepest one."""
    descriptor = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        os.mkdir(name, dir_fd=descriptor)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor = below
    return descriptor


def write_at(descriptor, name, content):
    file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=descriptor)
    os.write(file, content)
    os.close(file)



# The folders of chain_of_folders, and the common limit of descriptors
# under which every walk of it must be whole.
DEEP_CHAIN = 5000
DESCRIPTOR_LIMIT = 1024


def chain_of_folders(root, depth):
    """root/d/d/.../d, `depth` folders, each holding a file f that says its
    level; made through descriptors, so that no path given to the system is
    long. remove_chain(root, "d") removes it."""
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
    """The files of LONG_PATH_TREE in a directory whose path, more than
    6,000 bytes long, no system call takes whole; gives that path."""
    names = [f"{level:02}-" + "x" * 240 for level in range(25)]
    top = make_deep_tree(root, names)
    try:
        os.mkdir("sub", dir_fd=top)
        for name, content in LONG_PATH_TREE.items():
            directory, _, base = name.rpartition("/")
            below = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY, dir_fd=top)
            write_at(below, base, content)
            os.close(below)
    finally:
        os.close(top)
    path = "/".join([str(root), *names])
    assert len(path) >= 6000
    return path


# --- the command ----------------------------------------------------------------

LAUNCHERS = {
    "module": [sys.executable, "-m", "veltamore_cli"],
    "script": [str(pathlib.Path(sys.executable).with_name("veltamore"))],
}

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

DIGEST_OF_X = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"  # of b"x"


def run_command(*args, cwd, launcher="module", stdin=None, stderr=subprocess.PIPE,
                descriptors=None):
    """The command's run; `descriptors` lowers its limit of open descriptors."""
    return subprocess.run(
        LAUNCHERS[launcher] + list(args),
        cwd=cwd,
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=stderr,
        timeout=120,
        preexec_fn=None if descriptors is None else lambda: exec(limit_descriptors(descriptors)),
    )


def oracle(*command, cwd, stdin=None):
    return subprocess.run(list(command), cwd=cwd, input=stdin, capture_output=True, timeout=120)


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


def warnings(stderr):
    return [line.split(b": ", 1)[1] for line in stderr.splitlines() if b"WARNING" in line]


def make_tree(root):
    """root/tree: files with awkward names at the top and below, nested
    directories, a link to a file, a link to a directory, links back to the
    top (one at the top, one deeper), one to the directory above the top,
    a broken link, an empty file and a pipe."""
    tree = root / "tree"
    (tree / "sub" / "deep").mkdir(parents=True)
    (tree / "other").mkdir()
    for number, name in enumerate(AWKWARD_NAMES):
        (tree / name).write_bytes(f"top {number}\n".encode())
        (tree / "other" / name).write_bytes(f"other {number}\n".encode() * 1000)
    (tree / "sub" / "deep" / "leaf").write_bytes(b"leaf")
    (tree / "sub" / "empty").write_bytes(b"")
    (tree / "sub" / "to-file").symlink_to("../plain")
    (tree / "alias").symlink_to("sub")
    (tree / "self").symlink_to(".")
    (tree / "sub" / "deep" / "to-top").symlink_to("../..")
    (tree / "sub" / "above-top").symlink_to("../..")
    (tree / "broken").symlink_to("nowhere")
    os.mkfifo(tree / "pipe")
    return tree
