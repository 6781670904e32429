"""veltamore_dask on a dask.distributed.LocalCluster of worker processes,
on the loopback interface only: the sharded manifest against the local
one, byte for byte, a worker killed during a run, a file that cannot be
read and a shard that fails for good. Each run is a child with a time
limit, since a cluster that loses its way could wait for ever; the
program of the shards is the command that the other tests run."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from helpers import (
    COMMAND,
    NOBODY,
    WINDOWS,
    command_environment,
    run_command,
    run_unprivileged_command,
)

pytestmark = pytest.mark.skipif(WINDOWS, reason="the driver is tested with Linux workers")

CLUSTER = """\
import json, os, signal, sys, threading, time
from distributed import Client, LocalCluster
import veltamore_dask

PROGRAM = {program!r}


def main():
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=50) as cluster, \\
            Client(cluster) as client:
{code}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
"""


def on_cluster(folder, code, program=COMMAND[0], timeout=240):
    """Runs `code` (which sets `result`) with `client` on a new cluster of
    two worker processes, in `folder`; gives `result`."""
    script = folder / "on_cluster.py"
    script.write_text(CLUSTER.format(program=str(program),
                                     code=textwrap.indent(textwrap.dedent(code), " " * 8)))
    # Under the sanitizers the program is instrumented, but the interpreter
    # and its workers need not be.
    env = dict(command_environment() or os.environ)
    for name in ("LD_PRELOAD", "PYTHONMALLOC"):
        env.pop(name, None)
    completed = subprocess.run([sys.executable, str(script)], cwd=folder, capture_output=True,
                               text=True, timeout=timeout, env=env)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout.splitlines()[-1])


def small_tree(tree):
    for folder in range(30):
        (tree / f"d{folder:02}").mkdir(parents=True)
        for number in range(100):
            (tree / f"d{folder:02}" / f"f{number}").write_bytes(b"%d.%d" % (folder, number))


def skewed_tree(tree):
    """Nine tenths of the files in one folder."""
    (tree / "one").mkdir(parents=True)
    for number in range(2700):
        (tree / "one" / f"{number:05}").write_bytes(b"%d" % number)
    for folder in range(30):
        (tree / "few" / f"{folder}").mkdir(parents=True)
        for number in range(10):
            (tree / "few" / f"{folder}" / f"{number}").write_bytes(b"")


def large_tree(tree):
    tree.mkdir()
    for number in range(8):
        (tree / f"large{number}").write_bytes(os.urandom((1 << 20) + 4099 * number))


def test_sharded_runs_are_the_local_runs_byte_for_byte(tmp_path):
    for make, name in [(small_tree, "small"), (skewed_tree, "skewed"), (large_tree, "large")]:
        make(tmp_path / name)
    (tmp_path / "parts").mkdir()
    runs = {"small": ([], None), "skewed": (["--tag"], 4), "large": (["-z", "--relative"], 3)}
    local = {name: run_command("manifest", name, *options, cwd=tmp_path).stdout
             for name, (options, _) in runs.items()}
    result = on_cluster(tmp_path, """
        result = {}
        runs = {"small": ({}, None), "skewed": ({"tag": True}, 4),
                "large": ({"zero": True, "relative": True}, 3)}
        for name, (options, shards) in runs.items():
            outcome = veltamore_dask.manifest(client, name, f"parts/{name}", shards,
                                              program=PROGRAM, **options)
            result[name] = [outcome.status, [shard.lines for shard in outcome.shards]]
        with open("small/d07/f3", "wb") as changed:
            changed.write(b"changed")
        checked = veltamore_dask.check(client, "parts/small", 3, program=PROGRAM, quiet=True)
        result["check"] = [checked.status, checked.report.decode(),
                           [shard.messages for shard in checked.failures]]
        result["parts"] = sorted(os.listdir("parts"))
    """)
    assert result["parts"] == ["large", "skewed", "small"]  # and nothing of the shards'
    for name, (options, shards) in runs.items():
        assert (tmp_path / "parts" / name).read_bytes() == local[name]
        status, lines = result[name]
        assert status == 0
        assert len(lines) == (shards or 4)  # two per worker by default
    skewed = result["skewed"][1]
    assert sum(skewed) == 3000 and all(abs(count - 750) <= 0.1 * 750 for count in skewed)
    assert result["check"] == [1, "small/d07/f3: FAILED\n", [
        "veltamore: WARNING: 1 computed checksum did NOT match\n"]]


WORKER_LOST = """\
#!/bin/sh
# The first attempt of any shard says which worker runs it and waits to be
# killed with it; every other one runs the program.
if mkdir "{marker}" 2>/dev/null; then
  echo "$PPID $$" > "{marker}/pids.tmp" && mv "{marker}/pids.tmp" "{marker}/pids"
  exec sleep 600
fi
exec "{program}" "$@"
"""


def script(path, text):
    path.write_text(text)
    path.chmod(0o755)
    return path


def test_a_worker_killed_during_a_run_still_gives_the_same_manifest(tmp_path):
    small_tree(tmp_path / "tree")
    (tmp_path / "parts").mkdir()
    marker = tmp_path / "first-attempt"
    program = script(tmp_path / "program", WORKER_LOST.format(marker=marker, program=COMMAND[0]))
    result = on_cluster(tmp_path, f"""
        done = {{}}
        run = threading.Thread(target=lambda: done.update(outcome=veltamore_dask.manifest(
            client, "tree", "parts/OUT", 4, program=PROGRAM)))
        run.start()
        pids = "{marker}/pids"
        while not os.path.exists(pids):
            time.sleep(0.05)
        worker, waiting = map(int, open(pids).read().split())
        os.kill(worker, signal.SIGKILL)
        run.join()
        state = "gone"
        if os.path.exists(f"/proc/{{waiting}}/stat"):
            state = open(f"/proc/{{waiting}}/stat").read().rsplit(")", 1)[1].split()[0]
        result = [done["outcome"].status, state, sorted(os.listdir("parts"))]
    """, program=program)
    assert result[0] == 0
    assert result[1] in ("gone", "Z")  # ended with its worker, at most not yet reaped
    assert result[2] == ["OUT"]
    local = run_command("manifest", "tree", cwd=tmp_path).stdout
    assert (tmp_path / "parts" / "OUT").read_bytes() == local


def test_a_file_that_cannot_be_read_gives_status_1_and_is_named(shared_tmp):
    """The shards run as an unprivileged user (setpriv), through the
    command line."""
    small_tree(shared_tmp / "tree")
    (shared_tmp / "tree" / "d03" / "f5").chmod(0)
    (shared_tmp / "parts").mkdir(mode=0o777)
    (shared_tmp / "parts").chmod(0o777)
    copy = shutil.copy(COMMAND[0], shared_tmp / "veltamore")
    program = script(shared_tmp / "program", f"""#!/bin/sh
exec setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups "{copy}" "$@"
""")
    driver = pathlib.Path(sys.executable).with_name("veltamore-dask")
    result = on_cluster(shared_tmp, f"""
        completed = __import__("subprocess").run(
            [{str(driver)!r}, "manifest", "--scheduler", cluster.scheduler_address, "tree",
             "-o", "parts/OUT", "--shards", "3", "--program", PROGRAM],
            capture_output=True, text=True, timeout=120)
        result = [completed.returncode, completed.stdout, completed.stderr]
    """, program=program)
    local = run_unprivileged_command("manifest", "tree", cwd=shared_tmp)
    status, stdout, stderr = result
    assert (status, stdout) == (1, ""), stderr
    number = [line for line in stderr.splitlines() if "tree/d03/f5" in line][0].split()[2]
    assert stderr == (
        f"veltamore-dask: shard {number} tree/d03/f5: Permission denied\n"
        f"veltamore-dask: shard {number} WARNING: 1 entry could not be read: "
        "the manifest is incomplete\n")
    assert (shared_tmp / "parts" / "OUT").read_bytes() == local.stdout


def test_a_shard_that_fails_for_good_gives_status_2(tmp_path):
    """The program of shard 2 is ended by a signal at every attempt; and a
    tree that is not there fails every shard."""
    small_tree(tmp_path / "tree")
    (tmp_path / "parts").mkdir()
    program = script(tmp_path / "program", f"""#!/bin/sh
case "$*" in *"--shard 2/"*) kill -KILL $$ ;; esac
exec "{COMMAND[0]}" "$@"
""")
    result = on_cluster(tmp_path, """
        result = []
        for tree in ["tree", "missing"]:
            outcome = veltamore_dask.manifest(client, tree, "parts/OUT", 3, program=PROGRAM,
                                              retries=1)
            result.append([outcome.status, [[shard.number, shard.status, shard.messages]
                                            for shard in outcome.failures]])
        result.append(sorted(os.listdir("parts")))
    """, program=program)
    killed, missing, parts = result
    assert killed[0] == 2
    [[number, status, message]] = killed[1]
    assert (number, status) == (2, 2)
    assert message.startswith("ShardEnded: veltamore was ended by SIGKILL")
    assert missing[0] == 2
    assert [shard[:2] for shard in missing[1]] == [[1, 2], [2, 2], [3, 2]]
    assert missing[1][0][2] == missing[1][2][2] == "veltamore: missing: No such file or directory\n"
    assert parts == []  # neither the output nor any part


def test_the_driver_is_typed(tmp_path):
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "-p", "veltamore_dask"],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert completed.returncode == 0, completed.stdout + completed.stderr
