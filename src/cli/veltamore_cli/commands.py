"""The subcommands: hash, manifest and check."""

from __future__ import annotations

import argparse
import concurrent.futures.process
import json
import os
import sys

import veltamore

from veltamore_cli import engine
from veltamore_cli.lines import MalformedLine, digest_line, read_list, shown_name
from veltamore_cli.output import (
    EXIT_FAILED,
    EXIT_OK,
    Output,
    Trouble,
    encoded,
    plural,
    reason,
)


def _stat(path: bytes) -> os.stat_result | None:
    try:
        return os.stat(path)
    except (OSError, ValueError):
        return None


def run_hash(arguments: argparse.Namespace) -> int:
    output = Output(progress=False)
    status = EXIT_OK
    for name in map(os.fsencode, arguments.files):
        try:
            digest = engine.hash_file(name)
        except (OSError, ValueError) as error:
            output.error(b"%s: %s" % (shown_name(name), encoded(reason(error))))
            status = EXIT_FAILED
            continue
        output.line(digest_line(name, digest))
    return status


def run_manifest(arguments: argparse.Namespace) -> int:
    directory = os.fsencode(arguments.directory)
    output = Output(progress=not arguments.quiet)
    target = os.fsencode(arguments.output) if arguments.output is not None else None
    target_before = _stat(target) if target is not None else None
    try:
        manifest = engine.tree_manifest(directory, arguments.jobs, output)
    except (OSError, ValueError) as error:
        raise Trouble(shown_name(directory), reason(error)) from None
    except concurrent.futures.process.BrokenProcessPool:
        why = "a worker process ended before its part was done"
        raise Trouble(shown_name(directory), why) from None
    if target is not None and target_before is not None:
        # The output file of an earlier run, inside the tree: its digest is
        # about to change.
        leaf = os.path.basename(target)
        for key in [key for key in manifest if os.path.basename(key) == leaf]:
            status = _stat(key)
            if status is not None and os.path.samestat(status, target_before):
                del manifest[key]

    keys = sorted(manifest)
    if arguments.json:
        ordered = {os.fsdecode(key): manifest[key] for key in keys}
        text = encoded(json.dumps(ordered, ensure_ascii=False, indent=2) + "\n")
    else:
        text = b"".join(digest_line(key, manifest[key]) + b"\n" for key in keys)
    if target is None:
        output.stdout.write(text)
        return EXIT_OK
    try:
        with open(target, "wb") as file:
            file.write(text)
    except OSError as error:
        raise Trouble(shown_name(target), reason(error)) from None
    return EXIT_OK


def _read_list(source: bytes) -> tuple[bytes, os.stat_result | None]:
    try:
        if source == b"-":
            return sys.stdin.buffer.read(), None
        with open(source, "rb") as file:
            return file.read(), os.fstat(file.fileno())
    except OSError as error:
        raise Trouble(shown_name(source), reason(error)) from None


def run_check(arguments: argparse.Namespace) -> int:
    source = os.fsencode(arguments.manifest)
    quiet: bool = arguments.quiet
    data, manifest_status = _read_list(source)
    try:
        entries = read_list(data)
    except MalformedLine as malformed:
        raise Trouble(shown_name(source), f"line {malformed} is improperly formatted") from None
    found: list[bytes] = []
    if arguments.new is not None:
        # Listed first, so that a directory that cannot be walked stops the
        # check before anything is reported.
        new = os.fsencode(arguments.new)
        try:
            found = engine.files_under(new)
        except (OSError, ValueError) as error:
            raise Trouble(shown_name(new), reason(error)) from None
    output = Output(progress=not quiet)

    unreadable = mismatched = 0
    for done, (name, expected) in enumerate(entries, start=1):
        try:
            actual = engine.hash_file(name)
        except (OSError, ValueError) as error:
            unreadable += 1
            output.error(b"%s: %s" % (shown_name(name), encoded(reason(error))))
            output.line(shown_name(name) + b": FAILED open or read")
        else:
            if veltamore.compare_hashes(actual, expected):
                if not quiet:
                    output.line(shown_name(name) + b": OK")
            else:
                mismatched += 1
                output.line(shown_name(name) + b": FAILED")
        output.show_progress(done, len(entries), "checked", final=done == len(entries))
    output.end_progress()

    listed = {os.path.abspath(name) for name, _ in entries}
    unlisted: list[bytes] = []
    for path in sorted(found):
        if os.path.abspath(path) in listed:
            continue
        status = _stat(path)
        if manifest_status is not None and status is not None:
            if os.path.samestat(status, manifest_status):
                continue  # the manifest itself
        unlisted.append(path)
        output.line(shown_name(path) + b": NEW")

    output.stdout.flush()
    if unreadable:
        counted = plural(unreadable, "listed file", "listed files")
        output.error(f"WARNING: {counted} could not be read".encode())
    if mismatched:
        counted = plural(mismatched, "computed checksum", "computed checksums")
        output.error(f"WARNING: {counted} did NOT match".encode())
    if unlisted:
        counted = plural(len(unlisted), "file is", "files are")
        output.error(f"WARNING: {counted} not listed in the manifest".encode())
    return EXIT_FAILED if unreadable or mismatched or unlisted else EXIT_OK
