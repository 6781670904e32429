"""What a shell user finds of the command: -V, the man page and the
completions for bash, zsh and fish, each held against the program's own
--help. An option added to the command and not to a completion fails here,
naming the command and the option."""

import os
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

from helpers import ROOT, linux_tool, posix_only, run_command

pytestmark = posix_only("man and the shells' completions are POSIX's")

COMMANDS = ["hash", "manifest", "check", "merge"]
# The program's data folder, where the package puts what is not Python's.
DATA = pathlib.Path(sysconfig.get_path("data"))
MAN_PAGE = DATA / "share" / "man" / "man1" / "veltamore.1"
COMPLETIONS = {
    "bash": ("share/bash-completion/completions/veltamore", "veltamore.bash"),
    "zsh": ("share/zsh/site-functions/_veltamore", "_veltamore"),
    "fish": ("share/fish/vendor_completions.d/veltamore.fish", "veltamore.fish"),
}


def tool_environment(**changes):
    """The environment of man and the shells: without the sanitizer's
    runtime, which the tests' run under it preloads and which finds faults
    in groff's troff."""
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return dict(environment, **changes)


def help_of(command):
    completed = run_command(*([command] if command else []), "--help", cwd=ROOT)
    assert completed.returncode == 0
    return completed.stdout.decode()


def section(help_text, title):
    """The names at the start of the lines of one section of the help
    ("options:", "commands:"): "-C,--directory DIR" gives -C and --directory."""
    names = set()
    inside = False
    for line in help_text.splitlines():
        if line and not line.startswith(" "):
            inside = line == title
        elif inside and line.startswith("  ") and not line.startswith("   "):
            names.update(line.split()[0].split(","))
    return names


def options_of(command):
    return section(help_of(command), "options:")


def examples_of(command):
    """The lines of the examples that end the help."""
    text = help_of(command)
    start = max(text.rfind("\nexamples:\n"), text.rfind("\nexample:\n"))
    return [line.strip() for line in text[start:].splitlines()[2:] if line.strip()]


def test_V_is_the_version():
    version = run_command("--version", cwd=ROOT)
    assert (version.returncode, version.stdout) == (0, run_command("-V", cwd=ROOT).stdout)
    assert version.stdout.startswith(b"veltamore ")


def test_the_package_installs_the_man_page_and_the_completions():
    assert MAN_PAGE.is_file(), "no man page: was help2man missing when the package was built?"
    for shell, (installed, source) in COMPLETIONS.items():
        assert (DATA / installed).read_bytes() == (ROOT / "completions" / source).read_bytes(), shell


@linux_tool("man")
def test_the_man_page_shows_every_command_and_its_options():
    completed = subprocess.run(
        ["man", "-l", str(MAN_PAGE)], capture_output=True, timeout=60, check=True,
        env=tool_environment(MANWIDTH="200", MANPAGER="cat", PAGER="cat", LC_ALL="C"),
    )
    assert completed.stderr == b""  # no warning from groff
    rendered = completed.stdout.decode()
    shown_lines = {line.strip() for line in rendered.splitlines()}
    titles = [f"VELTAMORE {command.upper()}" for command in COMMANDS]
    assert re.findall(r"^VELTAMORE [A-Z]+$", rendered, re.MULTILINE) == titles
    before, *sections = re.split(r"^VELTAMORE [A-Z]+$", rendered, flags=re.MULTILINE)
    words = set(re.findall(r"--?[A-Za-z][\w-]*", before))
    assert options_of("") <= words
    assert section(help_of(""), "commands:") <= set(before.split())
    for command, text in zip(COMMANDS, sections):
        missing = options_of(command) - set(re.findall(r"--?[A-Za-z][\w-]*", text))
        assert not missing, (command, missing)
    for command in ["", *COMMANDS]:  # each example on a line of its own, as in the help
        assert examples_of(command) and set(examples_of(command)) <= shown_lines, command


@linux_tool("man")
def test_man_finds_the_page_beside_the_program_on_path():
    folder = pathlib.Path(sysconfig.get_path("scripts"))
    found = subprocess.run(
        ["man", "-w", "veltamore"], capture_output=True, timeout=60, check=True,
        env=tool_environment(PATH=f"{folder}{os.pathsep}{os.environ['PATH']}", MANPATH=""),
    )
    assert pathlib.Path(found.stdout.decode().strip()) == MAN_PAGE


def bash_completions(queries):
    """What the bash completion offers for each command line, the last word
    being completed: as bash calls the function that `complete -p` names."""
    script = [
        f"source {ROOT / 'completions' / 'veltamore.bash'}",
        "registered=$(complete -p veltamore) || exit 3",
        'function=${registered##*-F }; function=${function%% *}',
    ]
    for words in queries:
        quoted = " ".join(f"'{word}'" for word in words)
        script += [
            "echo '=='",
            f"COMP_WORDS=({quoted}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); COMPREPLY=()",
            f'"$function" veltamore "{words[-1]}" "{words[-2]}"',
            'printf "%s\\n" "${COMPREPLY[@]}"',
        ]
    completed = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)],
                               capture_output=True, text=True, timeout=60, cwd=ROOT,
                               env=tool_environment())
    assert completed.returncode == 0, completed.stderr
    return [set(filter(None, block.splitlines())) for block in completed.stdout.split("==\n")[1:]]


def test_bash_offers_the_commands_and_exactly_each_commands_options():
    queries = [["veltamore", ""], ["veltamore", "-"]] + [["veltamore", c, "-"] for c in COMMANDS]
    offered = bash_completions(queries)
    assert offered[0] == section(help_of(""), "commands:") == set(COMMANDS)
    assert offered[1] == options_of("")
    for command, options in zip(COMMANDS, offered[2:]):
        assert options == options_of(command), command


def zsh_options(text):
    """Each command's options in _veltamore: those of its branch, and those
    of the arrays that the branch names."""
    arrays = {name: names_in(body)
              for name, body in re.findall(r"local -a (\w+)=\((.*?)\)\n", text, re.DOTALL)}
    options = {}
    branches = rf"^\s+({'|'.join(COMMANDS)})\)\n(.*?);;"
    for command, body in re.findall(branches, text, re.MULTILINE | re.DOTALL):
        options[command] = names_in(body).union(*(arrays[name] for name in re.findall(r"\$(\w+)", body)))
    return options


def names_in(specifications):
    """The option names in _arguments specifications, not in their
    [descriptions]."""
    return set(re.findall(r"(?<![\w\[])--?[A-Za-z][\w-]*", re.sub(r"\[[^]]*\]", "", specifications)))


def test_zsh_names_each_commands_options():
    text = (ROOT / "completions" / "_veltamore").read_text()
    assert text.startswith("#compdef veltamore\n")
    options = zsh_options(text)
    for command in COMMANDS:
        assert options[command] == options_of(command), command
    top = re.search(r"_arguments -C(.*?)\n\s+case", text, re.DOTALL).group(1)
    assert names_in(top) == options_of("")
    assert {line.split(":")[0].strip(" '") for line in
            re.search(r"commands=\((.*?)\)", text, re.DOTALL).group(1).strip().splitlines()} == set(COMMANDS)
    if shutil.which("zsh"):
        subprocess.run(["zsh", "-n", ROOT / "completions" / "_veltamore"], check=True, timeout=60,
                       env=tool_environment())


def fish_options(text):
    """Each command's options (None: before any command) in veltamore.fish."""
    options = {}
    for line in text.splitlines():
        condition = re.search(r'-n "(not )?__fish_seen_subcommand_from (\S+)"', line)
        if not condition:
            continue
        command = None if condition.group(1) else condition.group(2)
        found = options.setdefault(command, set())
        found.update("-" + short for short in re.findall(r" -s (\S+)", line))
        found.update("--" + long for long in re.findall(r" -l (\S+)", line))
    return options


def test_fish_names_each_commands_options():
    text = (ROOT / "completions" / "veltamore.fish").read_text()
    options = fish_options(text)
    assert options[None] == options_of("")
    for command in COMMANDS:
        assert options[command] == options_of(command), command
    assert set(re.findall(r" -a (\w+) -d", text)) == set(COMMANDS)
    if shutil.which("fish"):
        subprocess.run(["fish", "--no-execute", ROOT / "completions" / "veltamore.fish"],
                       check=True, timeout=60, env=tool_environment())
