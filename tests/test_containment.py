"""Internal faults: the InternalFault class, the reports on standard error,
faults that come back through Python, the roads that end the process, and
the conversions behind them, started through the test-only module."""

import ctypes
import json
import pathlib
import re
import signal
import subprocess
import sys
import threading

import pytest

import veltamore
from helpers import ROOT, WINDOWS, assert_no_leaks, not_under_sanitizer, run_python

REPORT_LINE = re.compile(r"thread '(?P<name>.*)' \((?P<id>\d+)\) .* at "
                         r"(?P<file>[^:]+):(?P<line>\d+):(?P<column>\d+):?")


def caught_fault(call, *args):
    """The InternalFault that `call` raises; it must slip past `except Exception`."""
    try:
        try:
            call(*args)
        except Exception as caught:
            pytest.fail(f"caught as an Exception: {caught!r}")
    except BaseException as caught:
        return caught
    pytest.fail("nothing was raised")


def source_line_of(text):
    lines = (ROOT / "tests" / "support" / "testing_module.cpp").read_text().splitlines()
    [number] = [i for i, line in enumerate(lines, 1) if text in line]
    return number


def is_backtrace_hint(line):
    return "backtrace" in line


@pytest.mark.parametrize("message", ["boom", "two words, and é ✓", "line one\nline two"])
def test_fault_raises_internal_fault_with_its_message(testing, message):
    fault = caught_fault(testing.fault, message)
    assert type(fault).__name__ == "InternalFault"
    assert str(fault) == message
    assert fault.args == (message,)


def test_fault_without_a_message_gets_a_fixed_text(testing):
    first = caught_fault(testing.fault, "")
    second = caught_fault(testing.fault, "")
    assert str(first) != ""
    assert str(first) == str(second)


def test_internal_fault_class(testing):
    first = caught_fault(testing.fault, "one")
    second = caught_fault(testing.fault, "two")
    fault_class = type(first)
    assert type(second) is fault_class
    assert fault_class.__module__ == "veltamore_runtime"
    assert fault_class.__name__ == "InternalFault"
    assert fault_class.__bases__ == (BaseException,)
    assert not isinstance(first, Exception)
    # Reachable only through a raised instance.
    assert "veltamore_runtime" not in sys.modules
    assert fault_class not in vars(veltamore).values()

    doc = fault_class.__doc__
    assert doc.startswith("\n") and doc.endswith("\n")
    paragraphs = doc.strip("\n").split("\n\n")
    assert len(paragraphs) == 2
    assert "internal fault" in paragraphs[0]
    assert "BaseException" in paragraphs[1] and "SystemExit" in paragraphs[1]


def name_this_thread(name):
    """The name that the system keeps for the calling thread."""
    if WINDOWS:
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.SetThreadDescription(ctypes.c_void_p(kernel32.GetCurrentThread()), name)
    else:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(15, name.encode(), 0, 0, 0)  # PR_SET_NAME


def test_fault_report_names_thread_and_source_location(testing, capfd):
    outcome = {}

    def worker():
        name_this_thread("fault-worker")
        outcome["id"] = threading.get_native_id()
        outcome["fault"] = caught_fault(testing.fault, "reported message")

    capfd.readouterr()
    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    lines = capfd.readouterr().err.split("\n")

    assert str(outcome["fault"]) == "reported message"
    assert lines[0] == ""
    where = REPORT_LINE.fullmatch(lines[1])
    assert where, lines[1]
    assert where["name"] == "fault-worker"
    assert int(where["id"]) == outcome["id"]
    assert pathlib.Path(where["file"]).name == "testing_module.cpp"
    assert int(where["line"]) == source_line_of("start_fault(*text);")
    assert int(where["column"]) > 0
    assert lines[2] == "reported message"
    # The hint comes with the first fault of the process only, which may
    # have been an earlier test's.
    rest = lines[3:]
    assert rest == [""] or (len(rest) == 2 and is_backtrace_hint(rest[0]) and rest[1] == "")


def test_backtrace_hint_only_for_the_first_fault():
    completed = run_python(
        """
        import _veltamore_testing as testing
        for message in ("first", "second", "third"):
            try:
                testing.fault(message)
            except BaseException:
                pass
        """,
        with_testing_module=True,
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stderr.startswith("\n")
    reports = [report.split("\n") for report in completed.stderr[1:].rstrip("\n").split("\n\n")]
    assert [report[1] for report in reports] == ["first", "second", "third"]
    assert all(REPORT_LINE.fullmatch(report[0]) for report in reports)
    assert len(reports[0]) == 3 and is_backtrace_hint(reports[0][2])
    assert len(reports[1]) == len(reports[2]) == 2


def test_first_faults_of_many_threads_share_one_class():
    completed = run_python(
        """
        import json, threading
        import _veltamore_testing as testing

        count = 16
        barrier = threading.Barrier(count)
        caught = [None] * count

        def worker(index):
            barrier.wait()
            try:
                testing.fault(f"fault {index}")
            except BaseException as fault:
                caught[index] = fault

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(json.dumps({
            "classes": len({id(type(fault)) for fault in caught}),
            "name": type(caught[0]).__qualname__,
            "messages": [str(fault) for fault in caught],
        }))
        """,
        with_testing_module=True,
    )
    assert completed.returncode == 0, completed.stderr
    result = json.loads(completed.stdout)
    assert result == {
        "classes": 1,
        "name": "InternalFault",
        "messages": [f"fault {i}" for i in range(16)],
    }
    lines = completed.stderr.split("\n")
    assert sum(1 for line in lines if REPORT_LINE.fullmatch(line)) == 16
    assert sum(1 for line in lines if is_backtrace_hint(line)) == 1


# Faults that come back through Python code.

def test_fault_coming_back_through_python_resumes(testing, capfd):
    original = caught_fault(testing.fault, "came back")

    def reraise():
        raise original

    capfd.readouterr()
    resumed = caught_fault(testing.call_and_fetch, reraise)
    err = capfd.readouterr().err

    assert type(resumed) is type(original)
    assert resumed is not original
    assert str(resumed) == "came back"
    lines = err.split("\n")
    banner = lines.index("Python stack trace below:")
    assert lines[banner - 1].strip() != ""
    traceback = lines.index("Traceback (most recent call last):")
    assert traceback > banner
    assert any("reraise" in line for line in lines[traceback:])
    assert "veltamore_runtime.InternalFault: came back" in lines[traceback:]
    # Resumed, not started again: no second report.
    assert not any(REPORT_LINE.fullmatch(line) for line in lines)


def test_fault_from_str_of_an_object_resumes(testing, capfd, monkeypatch):
    # The road of an unexpected keyword name whose __str__ faults. The
    # test-only module has its own InternalFault class, so the fault must
    # be one of its own to be recognised.
    class FaultingText:
        def __str__(self):
            testing.fault("from __str__")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    capfd.readouterr()
    fault = caught_fault(testing.object_text, FaultingText())
    err = capfd.readouterr().err
    assert type(fault).__name__ == "InternalFault"
    assert str(fault) == "from __str__"
    assert "Python stack trace below:" in err.split("\n")
    assert seen == []


def test_subclass_of_internal_fault_comes_back_unchanged(testing, capfd):
    fault_class = type(caught_fault(testing.fault, "make the class"))
    subclass = type("Derived", (fault_class,), {})
    derived = subclass("not ours to resume")

    def reraise():
        raise derived

    capfd.readouterr()
    assert caught_fault(testing.call_and_fetch, reraise) is derived
    assert "Python stack trace below:" not in capfd.readouterr().err


def test_ordinary_exception_comes_back_unchanged(testing):
    error = ValueError("plain")

    def reraise():
        raise error

    with pytest.raises(ValueError) as caught:
        testing.call_and_fetch(reraise)
    assert caught.value is error


# The text of an object.

class Unprintable:
    def __str__(self):
        raise ValueError("cannot print")


class Shown:
    def __str__(self):
        return "shown"


@pytest.mark.parametrize(
    "value, text",
    [
        ("plain", "plain"),
        ("\ud800", "\ufffd\ufffd\ufffd"),
        ("a\udcffb\ud800\udc00", "a\ufffd\ufffd\ufffdb" + "\ufffd" * 6),
        (5, "5"),
        (Shown(), "shown"),
    ],
)
def test_object_text(testing, value, text):
    assert testing.object_text(value) == text


def test_object_text_of_unprintable_object(testing, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    value = Unprintable()
    assert testing.object_text(value) == "<unprintable Unprintable object>"
    [report] = seen
    assert type(report.exc_value) is ValueError
    assert str(report.exc_value) == "cannot print"
    assert report.object is value


# Failure values.

def test_fetch_with_nothing_pending(testing):
    with pytest.raises(SystemError) as caught:
        testing.fetch_with_nothing_pending()
    assert type(caught.value) is SystemError
    assert str(caught.value) == "attempted to fetch exception but none was set"


def test_failure_naming_a_class_that_is_no_exception(testing):
    with pytest.raises(TypeError) as caught:
        testing.raise_non_exception_class()
    assert type(caught.value) is TypeError
    assert str(caught.value) == "exceptions must derive from BaseException"


def test_constructor_failure_becomes_a_fault(testing, monkeypatch, capfd):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    capfd.readouterr()
    fault = caught_fault(testing.make_invalid_str)
    err = capfd.readouterr().err
    assert type(fault).__name__ == "InternalFault"
    assert str(fault) == "PyObject pointer is null"
    [report] = seen
    assert type(report.exc_value) is UnicodeDecodeError
    assert "\nPyObject pointer is null\n" in err


# Makes the n-th allocation of the interpreter during a call fail, for every
# n until the call makes no more; prints what each call gave.
ONE_ALLOCATION_FAILS = """
import json, sys, _testcapi, veltamore

def outcome(call, n):
    _testcapi.set_nomemory(n, n + 1)
    try:
        result = call()
    except BaseException as caught:
        result = caught
    finally:
        _testcapi.remove_mem_hooks()
    if type(result) is SystemError:
        return f"SystemError: {result}"
    return type(result).__name__

tree = sys.argv[1]
calls = {
    "manifest": lambda: veltamore.calculate_directory_manifest(tree),
    "digest": lambda: veltamore.calculate_hash(tree + "/0"),
    "os error": lambda: veltamore.calculate_hash(tree + "/missing"),
    "argument error": lambda: veltamore.calculate_hash(5),
    "keyword error": lambda: veltamore.calculate_hash(nothing=tree),
}
outcomes = {}
for name, call in calls.items():
    untouched = outcome(call, 1 << 30)
    kinds, n, streak = set(), 0, 0
    while streak < 200:  # well past the call's last allocation
        kind = outcome(call, n)
        kinds.add(kind)
        streak = streak + 1 if kind == untouched else 0
        n += 1
    outcomes[name] = [untouched, sorted(kinds - {untouched})]
print(json.dumps(outcomes))
"""

# The interpreter's own loop says this when an allocation fails while an
# exception is on its way out of a frame; a C function that returned null
# without an exception would be named in the message.
LOST_IN_THE_FRAME = "SystemError: error return without exception set"


def test_interpreter_out_of_memory_is_the_calls_exception(tmp_path):
    # Whichever object the interpreter cannot make (a key, a digest, the
    # dict, an exception's message), its MemoryError is what the caller
    # gets: never an InternalFault, and no report.
    pytest.importorskip(
        "_testcapi", reason="needs _testcapi to fail allocations; the Windows interpreter has none")
    for i in range(20):
        (tmp_path / str(i)).write_text(str(i))
    completed = subprocess.run(
        [sys.executable, "-c", ONE_ALLOCATION_FAILS, str(tmp_path)],
        capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    outcomes = json.loads(completed.stdout)
    assert {name: untouched for name, (untouched, _) in outcomes.items()} == {
        "manifest": "dict",
        "digest": "str",
        "os error": "FileNotFoundError",
        "argument error": "TypeError",
        "keyword error": "TypeError",
    }
    for name, (_, failed) in outcomes.items():
        assert "MemoryError" in failed and set(failed) <= {"MemoryError", LOST_IN_THE_FRAME}, name
    assert "PyObject pointer is null" not in completed.stderr


def test_annotate_adds_the_note(testing):
    error = ValueError("bad")
    error.add_note("earlier note")
    with pytest.raises(ValueError) as caught:
        testing.annotate(error, "x")
    assert caught.value is error
    assert str(error) == "bad"
    assert error.__notes__ == ["earlier note", "while processing 'x'"]


def test_annotate_when_the_note_cannot_be_added(testing):
    class Unnotable(Exception):
        def add_note(self, note):
            raise RuntimeError("no notes")

    error = Unnotable("kept")
    with pytest.raises(Unnotable) as caught:
        testing.annotate(error, "x")
    assert caught.value is error
    assert not hasattr(error, "__notes__")
    assert error.__context__ is None


# Roads that end the process.

# How a child that calls abort() ends: SIGABRT on Linux, status 3 on Windows.
ABORTED = 3 if WINDOWS else -signal.SIGABRT


def run_aborting(call):
    completed = run_python(
        f"""
        import sys
        if sys.platform != "win32":  # no core file
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        import _veltamore_testing as testing
        print("before", flush=True)
        try:
            testing.{call}()
        except BaseException as caught:
            print("raised", repr(caught), flush=True)
        print("after", flush=True)
        """,
        with_testing_module=True,
    )
    assert completed.returncode == ABORTED, completed.stderr
    assert completed.stdout == "before\n"
    return completed.stderr


def test_fault_outside_the_body_aborts():
    err = run_aborting("uncontained_fault")
    lines = err.split("\n")
    reports = [i for i, line in enumerate(lines) if REPORT_LINE.fullmatch(line)]
    assert len(reports) == 2, err
    first, second = reports
    assert lines[first - 1] == "" and lines[first + 1] == "PyObject pointer is null"
    assert lines[second - 1] == ""
    assert "not caught at the interpreter boundary" in lines[second + 1]


def test_foreign_exception_aborts():
    err = run_aborting("foreign_exception")
    assert re.search(r"^fatal runtime error: .+, aborting$", err, re.M), err
    assert not any(REPORT_LINE.fullmatch(line) for line in err.split("\n"))


@not_under_sanitizer("the sanitizer's allocator adds a warning of its own")
def test_exhausted_memory_aborts():
    err = run_aborting("exhaust_memory")
    requested = (2 * sys.maxsize + 1) // 4
    assert err == f"memory allocation of {requested} bytes failed\n"


def test_fault_leaves_nothing_behind(testing):
    def call():
        try:
            testing.fault("leak check")
        except BaseException:
            pass

    assert_no_leaks(call, repeat=1000)
