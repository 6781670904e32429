"""What the interpreter sees of veltamore: the module, its functions, the
exported symbol, the type stub, and the execution step that fills a module."""

import inspect
import json
import pathlib
import subprocess
import sys
import textwrap
import types

import pytest

import veltamore
from helpers import WINDOWS, linux_tool, not_under_sanitizer, run_python

NO_MYPY = pytest.mark.skipif(WINDOWS, reason="no mypy under the Windows interpreter here")

NAMES = ["calculate_hash", "compare_hashes", "calculate_directory_manifest"]

# What the import system itself puts on an extension module.
IMPORT_SYSTEM_ATTRIBUTES = {
    "__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__cached__",
}

FUNCTIONS = [
    ("calculate_hash", "(path)", ["path"]),
    ("compare_hashes", "(hash_a, hash_b)", ["hash_a", "hash_b"]),
    ("calculate_directory_manifest", "(dir_path)", ["dir_path"]),
]


def test_module_has_empty_docstring_and_all_in_order():
    assert veltamore.__name__ == "veltamore"
    assert veltamore.__doc__ == ""
    assert type(veltamore.__all__) is list
    assert veltamore.__all__ == NAMES


def test_module_has_only_the_functions_and_all():
    assert set(vars(veltamore)) - IMPORT_SYSTEM_ATTRIBUTES == {"__all__", *NAMES}


@pytest.mark.parametrize("name, signature, parameters", FUNCTIONS)
def test_function_objects(name, signature, parameters):
    function = getattr(veltamore, name)
    assert type(function) is types.BuiltinFunctionType
    assert inspect.isbuiltin(function)
    assert function.__name__ == function.__qualname__ == name
    assert function.__text_signature__ == signature
    assert function.__doc__ is None
    assert function.__self__ is None
    assert function.__module__ == "veltamore"

    found = inspect.signature(function)
    assert list(found.parameters) == parameters
    for parameter in found.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty
    assert found.return_annotation is inspect.Signature.empty


def test_importing_again_gives_a_new_module():
    completed = run_python(
        """
        import json, sys
        import veltamore as first
        functions = {name: getattr(first, name) for name in first.__all__}
        first_all = first.__all__
        del sys.modules["veltamore"]
        import veltamore as second
        print(json.dumps({
            "new module": second is not first,
            "new functions": [getattr(second, name) is not functions[name] for name in functions],
            "new list": second.__all__ is not first_all,
            "names": second.__all__,
            "modules": [getattr(second, name).__module__ for name in second.__all__],
            "old still works": first.compare_hashes("a", "a"),
            "new works": second.compare_hashes("a", "b"),
        }))
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stderr == ""
    assert json.loads(completed.stdout) == {
        "new module": True,
        "new functions": [True, True, True],
        "new list": True,
        "names": NAMES,
        "modules": ["veltamore"] * 3,
        "old still works": True,
        "new works": False,
    }


@linux_tool("nm")  # for the Windows files, see test_windows_module.py
def test_library_exports_only_the_initialisation_function():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", veltamore.__file__],
        capture_output=True, text=True, check=True,
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_veltamore"]


# Type information.

def site_directory():
    return pathlib.Path(veltamore.__file__).parent


@not_under_sanitizer("the sanitized build is not installed")
@pytest.mark.skipif(WINDOWS, reason="the Windows module is not installed here")
def test_stub_is_shipped_beside_the_module_and_as_a_stub_package():
    beside = site_directory() / "veltamore.pyi"
    package = site_directory() / "veltamore-stubs" / "__init__.pyi"
    assert beside.read_text() == package.read_text()


@NO_MYPY
def test_stub_matches_the_runtime_module(tmp_path):
    completed = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "veltamore"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr


@NO_MYPY
def test_type_checker_sees_the_function_types(tmp_path):
    (tmp_path / "use.py").write_text(textwrap.dedent(
        """
        import veltamore
        from veltamore import *
        reveal_type(veltamore.calculate_hash)
        reveal_type(compare_hashes)
        reveal_type(calculate_directory_manifest)
        reveal_type(veltamore.compare_hashes(hash_b="a", hash_a="b"))
        veltamore.calculate_hash(b"not text")
        """
    ))
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "use.py"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    report = completed.stdout.replace("builtins.", "")
    assert 'Revealed type is "def (path: str) -> str"' in report
    assert 'Revealed type is "def (hash_a: str, hash_b: str) -> bool"' in report
    assert 'Revealed type is "def (dir_path: str) -> dict[str, str]"' in report
    assert 'Revealed type is "bool"' in report
    errors = [line for line in report.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "[arg-type]" in errors[0], report
    assert completed.returncode == 1


# The execution step, run on module objects of the test's own making.

def test_exec_fills_a_fresh_module(testing):
    module = types.ModuleType("probe")
    testing.exec_module(module)
    assert type(module.__all__) is list
    assert module.__all__ == NAMES
    for name in NAMES:
        function = getattr(module, name)
        assert function is not getattr(veltamore, name)
        assert function.__module__ == "probe"
        assert function.__self__ is None
    assert module.compare_hashes("a", "a") is True


def test_exec_appends_to_an_existing_all_list(testing):
    module = types.ModuleType("probe")
    existing = module.__all__ = ["other"]
    testing.exec_module(module)
    assert module.__all__ is existing
    assert existing == ["other", *NAMES]


class AllRefused(types.ModuleType):
    @property
    def __all__(self):
        raise RuntimeError("no list here")


class AllReadOnly(types.ModuleType):
    # Reading fails as if absent, and the new list cannot be stored.
    @property
    def __all__(self):
        raise AttributeError("absent")


def module_with_all(value):
    module = types.ModuleType("probe")
    module.__all__ = value
    return module


def nameless_module():
    module = types.ModuleType("probe")
    del module.__name__
    return module


@pytest.mark.parametrize(
    "make, exception, message",
    [
        pytest.param(lambda: 5, TypeError, "'int' object is not an instance of 'module'",
                     id="not-a-module"),
        pytest.param(lambda: "veltamore", TypeError,
                     "'str' object is not an instance of 'module'", id="module-name"),
        pytest.param(lambda: module_with_all(("x",)), TypeError,
                     "'tuple' object is not an instance of 'list'", id="tuple-all"),
        pytest.param(lambda: module_with_all(None), TypeError,
                     "'None' is not an instance of 'list'", id="none-all"),
        pytest.param(lambda: AllRefused("probe"), RuntimeError, "no list here",
                     id="all-raises"),
        pytest.param(lambda: AllReadOnly("probe"), AttributeError,
                     "property '__all__' of 'AllReadOnly' object has no setter",
                     id="all-unsettable"),
        pytest.param(nameless_module, SystemError, "nameless module", id="nameless"),
    ],
)
def test_exec_failures(testing, make, exception, message):
    target = make()
    with pytest.raises(exception) as caught:
        testing.exec_module(target)
    assert type(caught.value) is exception
    assert str(caught.value) == message
    # The first function fails, so nothing is published.
    if isinstance(target, types.ModuleType):
        assert not any(name in vars(target) for name in NAMES)
