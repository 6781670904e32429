"""Timing in rounds, equality of results, and peak memory in fresh children."""

from __future__ import annotations

import gc
import hmac
import json
import os
import subprocess
import sys
import time
from dataclasses import dataclass, field
from itertools import repeat
from statistics import median

import routes

HERE = os.path.dirname(os.path.abspath(__file__))


class MismatchError(Exception):
    """Two routes of one table computed different results."""


@dataclass
class Row:
    label: str
    route: str
    argument: str
    times: list[float] = field(default_factory=list)
    ratios: list[float] = field(default_factory=list)  # time / the reference's time, per round
    tool_peak_kib: int | None = None  # from an untimed run, for external tools
    memory: dict | None = None  # from a fresh child, for routes run in this interpreter

    @property
    def median_time(self) -> float:
        return median(self.times)

    @property
    def median_ratio(self) -> float:
        return median(self.ratios)


def describe_difference(expected, got) -> str:
    if isinstance(expected, dict) and isinstance(got, dict):
        missing = expected.keys() - got.keys()
        extra = got.keys() - expected.keys()
        changed = [k for k in expected.keys() & got.keys() if expected[k] != got[k]]
        parts = [f"{len(expected)} vs {len(got)} entries"]
        for what, keys in (("missing", missing), ("extra", extra), ("different", changed)):
            if keys:
                parts.append(f"{len(keys)} {what}, e.g. {sorted(keys)[0]!r}")
        return "; ".join(parts)
    if isinstance(expected, list) and isinstance(got, list):
        if len(expected) != len(got):
            return f"{len(expected)} vs {len(got)} digests"
        first = next(i for i, (a, b) in enumerate(zip(expected, got)) if a != b)
        return f"digest {first}: {expected[first]} vs {got[first]}"
    return f"{expected!r} vs {got!r}"


def round_order(count: int, round_index: int) -> list[int]:
    """The order of the rows in one round: rotated every other round, and
    reversed in every odd round, so that no row always follows the same
    other row (a row that runs right after an external tool can pay for
    that tool's run). Three rows go through all six orders."""
    shift = (round_index // 2) % count
    order = list(range(shift, count)) + list(range(shift))
    return order[::-1] if round_index % 2 else order


def run_table(rows: list[Row], rounds: int, expected_size: int | None, log) -> None:
    """Runs every row once untimed (warming it, and checking that all give the
    same result), then `rounds` rounds of one timed run each, the order of
    the rows changing from round to round. The first row is the reference
    of the ratios."""
    prepared = [routes.prepare(row.route, row.argument) for row in rows]

    def check(results: list) -> None:
        values = [routes.comparable(row.route, raw) for row, raw in zip(rows, results)]
        reference = values[0]
        if expected_size is not None and len(reference) != expected_size:
            raise MismatchError(
                f"{rows[0].label} gave {len(reference)} results for {expected_size} files"
            )
        for row, value in zip(rows[1:], values[1:]):
            if value != reference:
                raise MismatchError(
                    f"{row.label} differs from {rows[0].label}: "
                    + describe_difference(reference, value)
                )

    check([run() for run in prepared])
    for round_index in range(rounds):
        order = round_order(len(rows), round_index)
        times = [0.0] * len(rows)
        results = [None] * len(rows)
        for i in order:
            gc.collect()
            start = time.perf_counter()
            results[i] = prepared[i]()
            times[i] = time.perf_counter() - start
        check(results)
        for row, elapsed in zip(rows, times):
            row.times.append(elapsed)
            row.ratios.append(elapsed / times[0])
        del results
        log(
            f"  round {round_index + 1}/{rounds}: "
            + ", ".join(f"{row.label} {t:.3f} s" for row, t in zip(rows, times))
        )


# --- peak memory -----------------------------------------------------------------

_probes: dict[tuple[str, str], list[dict]] = {}


def probe(route: str, argument: str) -> dict:
    """One run of the route in a fresh interpreter; see memory_probe.py."""
    completed = subprocess.run(
        [sys.executable, os.path.join(HERE, "memory_probe.py"), route, argument],
        check=True,
        capture_output=True,
        text=True,
    )
    result = json.loads(completed.stdout)
    _probes.setdefault((route, argument), []).append(result)
    return result


def memory_of(route: str, argument: str, at_least: int = 1) -> dict:
    """The median of the probes of the route (running more as needed)."""
    known = _probes.setdefault((route, argument), [])
    while len(known) < at_least:
        probe(route, argument)
    return {
        key: median(p[key] for p in known) for key in ("baseline_kib", "peak_kib", "added_kib")
    } | {"reset": all(p["reset"] for p in known), "runs": len(known)}


def probe_rows(rows: list[Row], rounds: int, log) -> None:
    """`rounds` probes of every row, in the changing order of run_table."""
    for round_index in range(rounds):
        for row in (rows[i] for i in round_order(len(rows), round_index)):
            result = probe(row.route, row.argument)
            log(f"  memory {round_index + 1}/{rounds}: {row.label} +{result['added_kib']} KiB")
    for row in rows:
        row.memory = memory_of(row.route, row.argument)


def attach_memory(rows: list[Row]) -> None:
    for row in rows:
        if routes.in_process(row.route):
            row.memory = memory_of(row.route, row.argument)
        else:
            row.tool_peak_kib = routes.tool_peak_kib(row.route, row.argument)


# --- comparison of strings ---------------------------------------------------------


def per_call(function, a, b, calls: int) -> float:
    start = time.perf_counter_ns()
    for _ in repeat(None, calls):
        function(a, b)
    return (time.perf_counter_ns() - start) / calls


def interleaved(function, a, b_first, b_last, blocks: int, calls: int) -> tuple[float, float]:
    """Median time per call with the difference at the first and at the last
    character, measured in alternating blocks so that both see the same
    conditions."""
    first = []
    last = []
    for block in range(blocks):
        if block % 2:
            last.append(per_call(function, a, b_last, calls))
            first.append(per_call(function, a, b_first, calls))
        else:
            first.append(per_call(function, a, b_first, calls))
            last.append(per_call(function, a, b_last, calls))
    return median(first), median(last)


def variants(text: str) -> tuple[str, str, str]:
    """An equal copy (a distinct object), and copies that differ in the first
    and in the last character."""
    flip = {"0": "1"}
    equal = "".join(list(text))
    first = flip.get(text[0], "0") + text[1:]
    last = text[:-1] + flip.get(text[-1], "0")
    return equal, first, last


def check_comparisons(compare, a, equal, first, last) -> None:
    for function in (compare, hmac.compare_digest):
        got = [function(a, equal), function(a, first), function(a, last)]
        if got != [True, False, False]:
            raise MismatchError(f"{function.__qualname__} gave {got}")
