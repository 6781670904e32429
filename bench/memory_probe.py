"""Runs one route once in this fresh interpreter and prints its peak memory.

    python memory_probe.py ROUTE ARGUMENT

Prints one JSON object: the resident size after the imports and the
route's preparation (`baseline_kib`), the peak resident size of the whole
process while the route ran and its result was still held (`peak_kib`),
and the difference (`added_kib`).

The peak is reset after the imports by writing 5 to /proc/self/clear_refs,
so that what the imports touched and gave back does not hide the route's
own growth. Where that is refused, the lifetime peak (VmHWM, or
ru_maxrss) is used and `reset` is false.
"""

import gc
import json
import os
import resource
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import routes  # noqa: E402


def status_kib(field: str):
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def peak_kib() -> int:
    value = status_kib("VmHWM")
    if value is None:
        value = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return value


def main() -> None:
    name, argument = sys.argv[1], sys.argv[2]
    run = routes.prepare(name, argument)
    gc.collect()
    reset = reset_peak()
    baseline = status_kib("VmRSS") if reset else peak_kib()
    if baseline is None:
        baseline = peak_kib()
    result = run()
    peak = peak_kib()
    del result
    json.dump(
        {"baseline_kib": baseline, "peak_kib": peak, "added_kib": peak - baseline, "reset": reset},
        sys.stdout,
    )


if __name__ == "__main__":
    main()
