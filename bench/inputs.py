"""The benchmark's inputs, made from a fixed seed in a scratch folder."""

from __future__ import annotations

import hashlib
import os
import random
import shutil
import sysconfig
from dataclasses import dataclass

MIB = 1 << 20


@dataclass
class Inputs:
    root: str
    large_file: str
    memory_file: str
    small_list: str  # one path a line
    small_count: int
    tree: str  # the many small files
    tree_count: int
    big_tree: str  # the 1 MiB files
    big_count: int
    source_tree: str  # a copy of the standard library
    source_count: int
    skewed_tree: str = ""  # as many small files, most of them in one folder
    tree_list: str = ""  # the digest list of the small files, as sha256sum writes it
    thousand_tree: str = ""  # 1,000 files of 1 KiB
    one_kib_file: str = ""
    hash_file: str = ""  # the large file of the hash table
    new_case: str = ""  # see routes.NEW_LIST
    new_count: int = 0


def write_random(path: str, size: int, rng: random.Random) -> None:
    with open(path, "wb") as file:
        while size > 0:
            piece = min(size, MIB)
            file.write(rng.randbytes(piece))
            size -= piece


def spread(count: int, buckets: int) -> list[int]:
    """count items over the buckets, as evenly as can be."""
    share, extra = divmod(count, buckets)
    return [share + (1 if i < extra else 0) for i in range(buckets)]


def make_small_files(top: str, count: int, rng: random.Random) -> list[str]:
    """count files of 1 KiB and count empty ones, in folders of at most 1,000,
    listed alternately."""
    paths = []
    folders = max(1, (2 * count + 999) // 1000)
    for folder, share in enumerate(spread(count, folders)):
        directory = os.path.join(top, f"s{folder:03d}")
        os.makedirs(directory)
        for i in range(share):
            full = os.path.join(directory, f"k{i:04d}.bin")
            with open(full, "wb") as file:
                file.write(rng.randbytes(1024))
            empty = os.path.join(directory, f"e{i:04d}.bin")
            open(empty, "wb").close()
            paths += [full, empty]
    return paths


def make_tree(top: str, count: int, fanout: int, size: int, rng: random.Random) -> int:
    """count files of `size` bytes in fanout**3 leaf folders three levels
    below top."""
    leaves = [(a, b, c) for a in range(fanout) for b in range(fanout) for c in range(fanout)]
    for (a, b, c), share in zip(leaves, spread(count, len(leaves))):
        directory = os.path.join(top, f"a{a:02d}", f"b{b:02d}", f"c{c:02d}")
        os.makedirs(directory)
        for i in range(share):
            write_random(os.path.join(directory, f"f{i:04d}.bin"), size, rng)
    return count


def make_skewed_tree(top: str, count: int, rng: random.Random) -> int:
    """count files of 1 KiB: nine tenths in one folder of their own, the
    rest in nine folders beside it."""
    shares = [count - count // 10] + spread(count // 10, 9)
    for folder, share in enumerate(shares):
        directory = os.path.join(top, f"s{folder}")
        os.makedirs(directory)
        for i in range(share):
            with open(os.path.join(directory, f"f{i:05d}.bin"), "wb") as file:
                file.write(rng.randbytes(1024))
    return count


def write_digest_list(top: str, path: str) -> None:
    """The digest list of every file under top, sorted, in sha256sum's format
    (the names need no escapes)."""
    lines = []
    for directory, _, names in os.walk(top):
        for name in names:
            full = os.path.join(directory, name)
            with open(full, "rb") as file:
                lines.append(f"{hashlib.sha256(file.read()).hexdigest()}  {full}\n")
    with open(path, "w", encoding="utf-8") as listing:
        listing.write("".join(sorted(lines, key=lambda line: line[66:])))


def make_new_case(case: str, count: int, rng: random.Random) -> int:
    """count small files in folders of 1,000 under case/tree, and their
    digest list with absolute names, made before one file moved to another
    folder and one new file came."""
    top = os.path.join(case, "tree")
    folders = max(1, (count + 999) // 1000)
    lines = []
    for folder, share in enumerate(spread(count, folders)):
        directory = os.path.join(top, f"d{folder:04d}")
        os.makedirs(directory)
        for i in range(share):
            # Distinct contents, so that the moved file pairs with one file only.
            data = f"{folder} {i} ".encode() + rng.randbytes(16)
            path = os.path.join(directory, f"f{i:04d}")
            with open(path, "wb") as file:
                file.write(data)
            lines.append(f"{hashlib.sha256(data).hexdigest()}  {path}\n")
    import routes  # the list's name

    with open(os.path.join(case, routes.NEW_LIST), "w", encoding="utf-8") as listing:
        listing.write("".join(sorted(lines, key=lambda line: line[66:])))
    os.rename(os.path.join(top, "d0000", "f0000"), os.path.join(top, f"d{folders - 1:04d}", "moved"))
    with open(os.path.join(top, "d0000", "new"), "wb") as file:
        file.write(b"not listed")
    return count


def copy_source_tree(destination: str) -> int:
    """A copy of this interpreter's standard library, without compiled
    files and installed packages."""
    source = sysconfig.get_paths()["stdlib"]
    shutil.copytree(
        source,
        destination,
        ignore=shutil.ignore_patterns("__pycache__", "site-packages"),
    )
    return sum(len(names) for _, _, names in os.walk(destination, followlinks=True))


def make_inputs(root: str, options, tables, log) -> Inputs:
    """What the given tables need; the rest stays empty."""
    rng = random.Random(options.seed)
    data = Inputs(root, "", "", "", 0, "", 0, "", 0, "", 0)
    if "file" in tables:
        data.large_file = os.path.join(root, "large.bin")
        log(f"writing a {options.large_mib} MiB file")
        write_random(data.large_file, options.large_mib * MIB, rng)
    if "memory" in tables:
        if data.large_file and options.memory_mib == options.large_mib:
            data.memory_file = data.large_file
        else:
            data.memory_file = os.path.join(root, "memory.bin")
            log(f"writing a {options.memory_mib} MiB file")
            write_random(data.memory_file, options.memory_mib * MIB, rng)
    if "files" in tables:
        log(f"writing {options.small_files} files of 1 KiB and {options.small_files} empty ones")
        small = make_small_files(os.path.join(root, "small"), options.small_files, rng)
        data.small_list = os.path.join(root, "small.txt")
        data.small_count = len(small)
        with open(data.small_list, "w", encoding="utf-8") as listing:
            listing.write("\n".join(small) + "\n")
    if "manifest" in tables or "memory" in tables:
        data.tree = os.path.join(root, "tree")
        log(f"writing {options.tree_files} files of 1 KiB in {options.tree_fanout ** 3} folders")
        data.tree_count = make_tree(data.tree, options.tree_files, options.tree_fanout, 1024, rng)
        data.big_tree = os.path.join(root, "big")
        log(f"writing {options.big_files} files of 1 MiB")
        data.big_count = make_tree(data.big_tree, options.big_files, 2, MIB, rng)
    if ("command" in tables or "dask" in tables) and not data.tree:
        data.tree = os.path.join(root, "tree")
        log(f"writing {options.tree_files} files of 1 KiB in {options.tree_fanout ** 3} folders")
        data.tree_count = make_tree(data.tree, options.tree_files, options.tree_fanout, 1024, rng)
        data.big_tree = os.path.join(root, "big")
        log(f"writing {options.big_files} files of 1 MiB")
        data.big_count = make_tree(data.big_tree, options.big_files, 2, MIB, rng)
    if "command" in tables:
        data.skewed_tree = os.path.join(root, "skewed")
        log(f"writing {options.tree_files} files of 1 KiB, nine tenths in one folder")
        make_skewed_tree(data.skewed_tree, options.tree_files, rng)
        data.tree_list = os.path.join(root, "tree.sha256")
        log("writing the digest list of the small files")
        write_digest_list(data.tree, data.tree_list)
    if "command" in tables or "startup" in tables:
        data.thousand_tree = os.path.join(root, "thousand")
        log("writing 1,000 files of 1 KiB")
        make_tree(data.thousand_tree, 1000, 10, 1024, rng)
        data.one_kib_file = os.path.join(data.thousand_tree, "a00", "b00", "c00", "f0000.bin")
    if "hash" in tables:
        data.hash_file = os.path.join(root, "hash.bin")
        log(f"writing a {options.hash_mib} MiB file")
        write_random(data.hash_file, options.hash_mib * MIB, rng)
    if "new" in tables:
        data.new_case = os.path.join(root, "new")
        log(f"writing {options.new_files:,} small files and their list")
        data.new_count = make_new_case(data.new_case, options.new_files, rng)
    if "manifest" in tables:
        data.source_tree = os.path.join(root, "stdlib")
        log("copying the standard library")
        data.source_count = copy_source_tree(data.source_tree)
    return data


def warm_page_cache(root: str) -> int:
    """Writes back what was just written, so that no write-back runs while
    the clock does, then reads every file once. Returns the bytes read."""
    os.sync()
    buffer = bytearray(MIB)
    total = 0
    for directory, _, names in os.walk(root, followlinks=True):
        for name in names:
            with open(os.path.join(directory, name), "rb", buffering=0) as file:
                while count := file.readinto(buffer):
                    total += count
    return total
