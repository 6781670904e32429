"""The veltamore command beside coreutils sha256sum: on the same files and
the same lists, check gives every file the verdict that `sha256sum -c`
gives and ends with the same exit status, and each tool reads what the
other writes."""

import os
import pathlib
import random
import subprocess

import pytest

from helpers import (
    AWKWARD_NAMES,
    COMMAND,
    DIGEST_OF_X,
    WINDOWS_SHAPED,
    found_by_find,
    make_tree,
    oracle,
    posix_only,
    command_environment,
    run_command,
    sha256sum_of,
    start_under_wine_again,
    walked_here,
)

X = DIGEST_OF_X
NAMES = ["f", *AWKWARD_NAMES]
NOT_UTF8 = b"not \xff utf-8"


@pytest.fixture
def files(tmp_path):
    """f (b"x"), g (b"y"), a file of every awkward name and one whose name
    is not UTF-8 (but on Windows, whose names are UTF-16)."""
    (tmp_path / "f").write_bytes(b"x")
    (tmp_path / "g").write_bytes(b"y")
    for number, name in enumerate(AWKWARD_NAMES):
        (tmp_path / name).write_bytes(f"{number}\n".encode())
    if not WINDOWS_SHAPED:
        with open(os.fsencode(tmp_path) + b"/" + NOT_UTF8, "wb") as file:
            file.write(b"bytes")
    return tmp_path


names_are_bytes = posix_only("names are UTF-16 on Windows, never bytes that are not UTF-8")


def written_by_sha256sum(*flags, names=NAMES):
    """A list that sha256sum writes, made when the case runs."""
    return lambda cwd: sha256sum_of(cwd, names, *flags)


def with_crlf(*flags):
    return lambda cwd: sha256sum_of(cwd, NAMES, *flags).replace(b"\n", b"\r\n")


def about_the_list(stderr):
    """What a tool says about the list as a whole, without its own name.
    Each tool words the errors of single files its own way (sha256sum
    quotes names, veltamore adds the error number)."""
    said = []
    for line in stderr.split(b"\n")[:-1]:
        text = line.split(b": ", 1)[1]
        if any(word in text for word in (b"WARNING", b"formatted", b"no file was verified")):
            said.append(text.replace(b"'standard input'", b"standard input"))
    return said


MALFORMED = f"{X}  f\nnot a line\n  # indented, so not a comment\n{X}  g\n\\{X}  f\\x\n"
MISSING = f"{X}  missing\n{X}  f\n"


def cases():
    yield "escaped names", written_by_sha256sum(), []
    yield "binary marker", written_by_sha256sum("--binary"), ["--strict"]
    yield "tag lines", written_by_sha256sum("--tag"), ["--strict"]
    yield "tag lines with blanks", (
        f"SHA256 (f)  =  {X}\nSHA256 (f)\t=\t{X}\nSHA256(f)={X}\nSHA256 (f) ={X}\n"
    ), ["--strict"]
    yield "not tag lines", (
        f"SHA256  (f) = {X}\nSHA256 (f) = {X} \nsha256 (f) = {X}\n"
        f"SHA256 (f = {X}\nSHA256 f) = {X}\nSHA256 (f) = {X[:-1]}\n"
    ), ["--warn"]
    yield "tag names", f"SHA256 () = {X}\nSHA256 (f)) = {X}\n\\SHA256 (f\\\\) = {X}\n", []
    yield "CRLF lines", with_crlf(), ["--strict"]
    yield "CRLF tag lines", with_crlf("--tag"), ["--strict"]
    yield "one CR goes", f"{X}  f\r\r\n", []
    yield "comments and blank lines", f"# comment\n\n{X}  f\n\r\n#\n", ["--strict"]
    for flags in [
        [],
        ["--strict"],
        ["--warn"],
        ["--strict", "--warn"],
        ["--quiet"],
        ["--status"],
        ["--status", "--strict"],
        ["--warn", "--status"],
        ["--status", "--warn"],
        ["--warn", "--quiet"],
    ]:
        yield f"malformed {' '.join(flags)}", MALFORMED, flags
    for flags in [[], ["--ignore-missing"], ["--status"], ["--ignore-missing", "--quiet"]]:
        yield f"missing {' '.join(flags)}", MISSING, flags
    for flags in [["--ignore-missing"], ["--ignore-missing", "--status"]]:
        yield f"nothing verified {' '.join(flags)}", f"{X}  missing\n", flags
    yield "case and leading blanks", f"{X.upper()}  f\n  {X}  f\n\t\\{X}  f\n", ["--strict"]
    yield "single space", f"{X} f\n{X}\tf\n{X} *f\n", []
    yield "two spaces settle the form", f"{X}  f\n{X} f\n{X} *f\n{X}\tf\n", []
    yield "escapes", f"\\{X}  \\\\f\n\\{X}  f\\x\n\\{X}  f\\\n\\{X}  f\\n\n", []
    yield "not digest lines", (
        f"{X}0  f\n{X}\n{X[:-1]}  f\nMD5 (f) = {X[:32]}\nf\n{X}\vf\n   \n{X}  f\n"
    ), ["--warn"]
    yield "empty", "", []
    yield "blank lines only", "\n\n\r\n", []
    yield "comments only", "# a\n#\n", []
    yield "blanks only", "   \n\t\n", ["--warn"]
    yield "nothing properly formatted", "bad\n", ["--status"]


CASES = [pytest.param(listing, flags, id=name) for name, listing, flags in cases()] + [
    # As os.fsdecode gives it on Linux (Windows's would refuse the bytes).
    pytest.param(written_by_sha256sum(names=[NOT_UTF8.decode("utf-8", "surrogateescape"), "f"]),
                 [], id="not UTF-8",
                 marks=names_are_bytes)
]


def write_list(files, listing):
    data = listing(files) if callable(listing) else listing.encode()
    (files / "SUMS").write_bytes(data)


@pytest.mark.parametrize("listing, flags", CASES)
def test_check_gives_the_verdicts_of_sha256sum(files, listing, flags):
    write_list(files, listing)
    theirs = oracle("sha256sum", "-c", *flags, "SUMS", cwd=files)
    ours = run_command("check", *flags, "SUMS", cwd=files)
    assert ours.stdout == theirs.stdout
    assert ours.returncode == theirs.returncode
    assert about_the_list(ours.stderr) == about_the_list(theirs.stderr)
    # Every file that cannot be read is named on standard error, --status or not.
    assert ours.stderr.count(b"\n") == theirs.stderr.count(b"\n")


@pytest.mark.parametrize(
    "listing, list_name",
    [
        (f"{X}  -\n{X}  f\n", "SUMS"),  # '-' in a list is standard input
        (f"{X}  -\n{X}  f\n", "-"),  # but not in a list that is standard input
        (f"{X}  -\n", "-"),
        (f"{X}  f\n", "-"),
    ],
)
def test_standard_input_as_sha256sum_takes_it(files, listing, list_name):
    data = listing.encode()
    (files / "SUMS").write_bytes(data)
    stdin = data if list_name == "-" else b"x"
    theirs = oracle("sha256sum", "-c", list_name, cwd=files, stdin=stdin)
    ours = run_command("check", list_name, cwd=files, stdin=stdin)
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout)
    assert about_the_list(ours.stderr) == about_the_list(theirs.stderr)
    if list_name == "-":
        bare = run_command("check", cwd=files, stdin=stdin)  # no list named: standard input
        assert (bare.returncode, bare.stdout) == (ours.returncode, ours.stdout)


@pytest.mark.parametrize("flags", [[], ["--tag"]], ids=["text", "tag"])
def test_check_reads_nul_terminated_lists(files, flags):
    """sha256sum 9.1 writes NUL-terminated lists but refuses to check one:
    its verdicts on the same list with line feeds are the oracle."""
    names = NAMES
    if not WINDOWS_SHAPED:  # no control character in a Windows name
        (files / "ends in CR\r").write_bytes(b"a name with a CR at its end")
        names = [*NAMES, "ends in CR\r"]
    (files / "f").write_bytes(b"changed")  # one FAILED among the OK
    zero = sha256sum_of(files, names, "-z", *flags) + b"not a line\0"
    if not WINDOWS_SHAPED:
        assert b"line\nbreak" in zero  # names in NUL-terminated lists are not escaped
    (files / "ZERO").write_bytes(zero)
    (files / "LINES").write_bytes(sha256sum_of(files, names, *flags) + b"not a line\n")
    (files / "f").write_bytes(b"x")
    theirs = oracle("sha256sum", "-c", "LINES", cwd=files)
    ours = run_command("check", "-z", "ZERO", cwd=files)
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout) != (0, b"")
    assert about_the_list(ours.stderr) == about_the_list(theirs.stderr)


def lines_of_every_form(files):
    """Lines of every form, digest lines or not, each as a pair: the line in
    a list ended by line feeds, and in a NUL-terminated list (where names
    are not escaped), or None where that list cannot hold it. Then the two
    lines that settle a list on the single space."""
    forms = []
    for flags in [[], ["--binary"], ["--tag"]]:
        for name in NAMES + ([] if WINDOWS_SHAPED else [os.fsdecode(NOT_UTF8)]):
            with_line_feed = sha256sum_of(files, [name], *flags)
            with_nul = sha256sum_of(files, [name], "-z", *flags)
            forms.append((with_line_feed[:-1], with_nul[:-1]))
    settling = [f"{X} f", f"{X} *f"]
    same_in_both = [
        *settling, f"{X}  f", f"{X} g", f"{X.upper()}  f", f"  {X}  f", f"\t\\{X}  f",
        f"{X}\tf", f"{X}  g", f"{X}  missing", f"{X}  *star", f"{X}   leading space",
        f"SHA256 (f)  =  {X}", f"SHA256(f)={X}", f"SHA256 (f)\t=\t{X}", f"SHA256  (f) = {X}",
        "# comment", "", "   ", "not a line", f"{X[:-1]}  f", f"\\{X}  f\\x", f"\\{X}  f\\",
    ]
    forms += [(line.encode(), line.encode()) for line in same_in_both]
    return forms, [line.encode() for line in settling]


@pytest.mark.parametrize("zero", [False, True], ids=["lines", "zero"])
@pytest.mark.parametrize("seed", range(6))
def test_lists_that_mix_every_form(files, seed, zero):
    """Long lists of lines of every form in random order, each read as
    sha256sum -c reads it: the same verdicts, and the same numbers for the
    lines that are not digest lines. The first untagged line settles whether
    the single space is the separator, so half the lists begin with one. A
    NUL-terminated list is checked against sha256sum's verdicts on the same
    lines ended by line feeds; a list with line feeds has some CR LF."""
    forms, settling = lines_of_every_form(files)
    chosen = random.Random(seed).choices(forms, k=120)
    if seed % 2:
        chosen.insert(0, (settling[seed // 2 % 2],) * 2)
    if zero:
        chosen = [(with_line_feed, with_nul) for with_line_feed, with_nul in chosen if with_nul]
        (files / "ZERO").write_bytes(b"".join(with_nul + b"\0" for _, with_nul in chosen))
    lines = [
        line + (b"\r" if not zero and number % 5 == 0 else b"")
        for number, (line, _) in enumerate(chosen)
    ]
    (files / "SUMS").write_bytes(b"".join(line + b"\n" for line in lines))
    listed = "ZERO" if zero else "SUMS"
    theirs = oracle("sha256sum", "-c", "--warn", "SUMS", cwd=files)
    ours = run_command("check", "--warn", *(["-z"] if zero else []), listed, cwd=files)
    assert theirs.stdout.count(b": OK\n") > 20
    assert b"improperly formatted SHA256 checksum line" in theirs.stderr
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout)
    said = about_the_list(theirs.stderr)
    assert about_the_list(ours.stderr) == [text.replace(b"SUMS", listed.encode()) for text in said]


STYLES = {"text": [], "tag": ["--tag"], "zero": ["-z"], "zero tag": ["-z", "--tag"]}


@pytest.mark.parametrize("style", STYLES.values(), ids=STYLES)
def test_manifest_and_hash_write_what_sha256sum_writes(tmp_path, style):
    make_tree(tmp_path)
    names = found_by_find(tmp_path)
    if not WINDOWS_SHAPED:
        assert len(names) > 2 * len(AWKWARD_NAMES)  # links were followed
    manifest = run_command("manifest", "tree", *style, cwd=tmp_path)
    assert (manifest.returncode, manifest.stderr) == (0, b"")
    assert manifest.stdout == walked_here(sha256sum_of(tmp_path, names, *style), "-z" in style)

    top = [f"tree/{name}" for name in AWKWARD_NAMES]
    hashed = run_command("hash", *style, *top, cwd=tmp_path)
    assert (hashed.returncode, hashed.stderr) == (0, b"")
    assert hashed.stdout == sha256sum_of(tmp_path, top, *style)

    if "-z" not in style:
        (tmp_path / "MANIFEST").write_bytes(manifest.stdout)
        checked = oracle("sha256sum", "--strict", "-c", "MANIFEST", cwd=tmp_path)
        assert (checked.returncode, checked.stderr) == (0, b"")
        assert checked.stdout.count(b": OK\n") == len(names)


@pytest.mark.parametrize(
    "flags, source",
    [
        ([], "SUMS"),
        (["--binary"], "SUMS"),
        (["--tag"], "SUMS"),
        ([], "-"),
        (["-z"], "SUMS"),
        (["-z", "--tag"], "-"),
    ],
)
def test_check_reads_what_sha256sum_writes(tmp_path, flags, source):
    make_tree(tmp_path)
    names = found_by_find(tmp_path)
    written = sha256sum_of(tmp_path, names, *flags)
    (tmp_path / "SUMS").write_bytes(written)
    zero = ["-z"] if "-z" in flags else []
    stdin = written if source == "-" else None
    ours = run_command("check", *zero, source, cwd=tmp_path, stdin=stdin)
    (tmp_path / "LINES").write_bytes(sha256sum_of(tmp_path, names))
    theirs = oracle("sha256sum", "-c", "LINES", cwd=tmp_path)
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert ours.stdout == theirs.stdout


@pytest.mark.parametrize("args", [[], ["-"], ["tree/plain", "-"]])
@pytest.mark.parametrize("style", STYLES.values(), ids=STYLES)
def test_hash_reads_standard_input(tmp_path, args, style):
    make_tree(tmp_path)
    theirs = oracle("sha256sum", *style, *args, cwd=tmp_path, stdin=b"from a pipe")
    ours = run_command("hash", *style, *args, cwd=tmp_path, stdin=b"from a pipe")
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert ours.stdout == theirs.stdout


@pytest.mark.parametrize("style", [[], ["--tag"]], ids=["text", "tag"])
def test_hash_reads_standard_input_that_is_a_file(tmp_path, style):
    data = bytes(range(256)) * 1000
    (tmp_path / "input").write_bytes(data)
    theirs = oracle("sha256sum", *style, "-", cwd=tmp_path, stdin=data)
    with open(tmp_path / "input", "rb") as given:
        ours = start_under_wine_again(
            subprocess.run, [*COMMAND, "hash", *style, "-"], stdin=given, capture_output=True,
            cwd=tmp_path, timeout=120, env=command_environment())
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert ours.stdout == theirs.stdout


@names_are_bytes
def test_names_that_are_not_utf8_as_sha256sum_writes_and_reads_them(files):
    name = NOT_UTF8.decode("utf-8", "surrogateescape")
    hashed = run_command("hash", name, cwd=files)
    assert (hashed.returncode, hashed.stdout) == (0, sha256sum_of(files, [name]))

    tree = pathlib.Path(os.fsdecode(os.fsencode(files) + b"/tree-" + NOT_UTF8))
    (tree / "sub").mkdir(parents=True)
    (tree / "sub" / name).write_bytes(b"deep")
    manifest = run_command("manifest", tree.name, cwd=files)
    assert manifest.stdout == sha256sum_of(files, found_by_find(files, tree.name))
    (files / "MANIFEST").write_bytes(manifest.stdout)
    assert oracle("sha256sum", "--strict", "-c", "MANIFEST", cwd=files).returncode == 0

    write_list(files, written_by_sha256sum(names=[name, "f"]))
    theirs = oracle("sha256sum", "-c", "SUMS", cwd=files)
    ours = run_command("check", "SUMS", cwd=files)
    assert theirs.returncode == 0
    assert (ours.returncode, ours.stdout) == (0, theirs.stdout)
