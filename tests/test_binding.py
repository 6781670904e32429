"""Binding of call arguments, extraction of their text, and compare_hashes."""

import hashlib

import pytest

from helpers import assert_no_leaks
from veltamore import calculate_directory_manifest, calculate_hash, compare_hashes


class Shown(str):
    """A keyword name that prints as something else."""

    def __str__(self):
        return "shown"


class Unprintable(str):
    def __str__(self):
        raise ValueError("no text for you")


BINDING_FAILURES = [
    # missing
    (calculate_hash, (), {}, "calculate_hash() missing 1 required positional argument: 'path'"),
    (calculate_directory_manifest, (), {},
     "calculate_directory_manifest() missing 1 required positional argument: 'dir_path'"),
    (compare_hashes, (), {},
     "compare_hashes() missing 2 required positional arguments: 'hash_a' and 'hash_b'"),
    (compare_hashes, ("x",), {},
     "compare_hashes() missing 1 required positional argument: 'hash_b'"),
    (compare_hashes, (), {"hash_b": "x"},
     "compare_hashes() missing 1 required positional argument: 'hash_a'"),
    (compare_hashes, (), {"hash_a": "x"},
     "compare_hashes() missing 1 required positional argument: 'hash_b'"),
    # too many positional, checked before anything else
    (calculate_hash, ("a", "b"), {},
     "calculate_hash() takes 1 positional arguments but 2 were given"),
    (calculate_directory_manifest, (1, 2, 3), {},
     "calculate_directory_manifest() takes 1 positional arguments but 3 were given"),
    (compare_hashes, (1, 2, 3), {},
     "compare_hashes() takes 2 positional arguments but 3 were given"),
    (compare_hashes, ("a", "b", "c"), {"hash_a": "x"},
     "compare_hashes() takes 2 positional arguments but 3 were given"),
    (compare_hashes, ("a", "b", "c"), {"bogus": "x"},
     "compare_hashes() takes 2 positional arguments but 3 were given"),
    # multiple values
    (calculate_hash, ("a",), {"path": "b"},
     "calculate_hash() got multiple values for argument 'path'"),
    (calculate_directory_manifest, ("a",), {"dir_path": "b"},
     "calculate_directory_manifest() got multiple values for argument 'dir_path'"),
    (compare_hashes, ("a",), {"hash_a": "b"},
     "compare_hashes() got multiple values for argument 'hash_a'"),
    (compare_hashes, ("a",), {"hash_a": "b", "bogus": "c"},
     "compare_hashes() got multiple values for argument 'hash_a'"),
    (compare_hashes, ("a",), {Shown("hash_a"): "b"},
     "compare_hashes() got multiple values for argument 'hash_a'"),
    # unexpected keyword
    (calculate_directory_manifest, (), {"path": "x"},
     "calculate_directory_manifest() got an unexpected keyword argument 'path'"),
    (calculate_hash, ("a",), {"pat": "x"},
     "calculate_hash() got an unexpected keyword argument 'pat'"),
    (calculate_hash, ("a",), {"paths": "x"},
     "calculate_hash() got an unexpected keyword argument 'paths'"),
    (calculate_hash, ("a",), {"PATH": "x"},
     "calculate_hash() got an unexpected keyword argument 'PATH'"),
    (compare_hashes, (), {"hash_c": "x"},
     "compare_hashes() got an unexpected keyword argument 'hash_c'"),
    (compare_hashes, ("a", "a"), {"bogus": 1},
     "compare_hashes() got an unexpected keyword argument 'bogus'"),
    (compare_hashes, (), {"hash_a": "a", "bogus": "b"},
     "compare_hashes() got an unexpected keyword argument 'bogus'"),
    (compare_hashes, ("a",), {"bogus": "b", "hash_a": "c"},
     "compare_hashes() got an unexpected keyword argument 'bogus'"),
    (compare_hashes, (), {"zeta": 1, "alpha": 2},
     "compare_hashes() got an unexpected keyword argument 'zeta'"),
    (calculate_hash, (), {"\ud800": 1},
     "calculate_hash() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    (calculate_directory_manifest, (), {"a\udcffb": 1},
     "calculate_directory_manifest() got an unexpected keyword argument 'a\ufffd\ufffd\ufffdb'"),
    (calculate_hash, (), {Shown("bogus"): 1},
     "calculate_hash() got an unexpected keyword argument 'shown'"),
]


@pytest.mark.parametrize("function, args, kwargs, message", BINDING_FAILURES)
def test_binding_failures(function, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message
    assert not hasattr(caught.value, "__notes__")
    assert caught.value.__context__ is None


def test_keyword_whose_text_cannot_be_made(monkeypatch):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    with pytest.raises(TypeError) as caught:
        calculate_hash(**{Unprintable("bogus"): 1})
    assert str(caught.value) == (
        "calculate_hash() got an unexpected keyword argument '<unprintable Unprintable object>'"
    )
    [report] = seen
    assert type(report.exc_value) is ValueError
    assert str(report.exc_value) == "no text for you"


def test_keywords_bind_in_any_order():
    assert compare_hashes(hash_b="x", hash_a="x") is True
    assert compare_hashes(hash_b="x", hash_a="y") is False
    assert compare_hashes("x", hash_b="x") is True
    # Which slot each keyword went to shows in the note of a bad value.
    with pytest.raises(TypeError) as caught:
        compare_hashes(hash_b=1, hash_a="x")
    assert caught.value.__notes__ == ["while processing 'hash_b'"]
    with pytest.raises(TypeError) as caught:
        compare_hashes(hash_b="x", hash_a=1)
    assert caught.value.__notes__ == ["while processing 'hash_a'"]


def test_keyword_matched_by_its_text_not_its_type(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b"abc")
    assert calculate_hash(**{Shown("path"): str(path)}) == hashlib.sha256(b"abc").hexdigest()


# Extraction of each argument's text.

class Outer:
    class Inner:
        pass


PARAMETERS = [
    pytest.param(lambda value: calculate_hash(value), "path", id="calculate_hash"),
    pytest.param(lambda value: compare_hashes(value, "x"), "hash_a", id="hash_a"),
    pytest.param(lambda value: compare_hashes("x", value), "hash_b", id="hash_b"),
    pytest.param(lambda value: compare_hashes(hash_a="x", hash_b=value), "hash_b",
                 id="hash_b-keyword"),
    pytest.param(lambda value: calculate_directory_manifest(dir_path=value), "dir_path",
                 id="calculate_directory_manifest"),
]

MISMATCHES = [
    pytest.param(5, "'int' object is not an instance of 'str'", id="int"),
    pytest.param(None, "'None' is not an instance of 'str'", id="None"),
    pytest.param(b"abc", "'bytes' object is not an instance of 'str'", id="bytes"),
    pytest.param(Outer.Inner(), "'Outer.Inner' object is not an instance of 'str'", id="nested"),
]


@pytest.mark.parametrize("call, parameter", PARAMETERS)
@pytest.mark.parametrize("value, message", MISMATCHES)
def test_argument_of_the_wrong_type(call, parameter, value, message):
    with pytest.raises(TypeError) as caught:
        call(value)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("call, parameter", PARAMETERS)
def test_argument_with_a_lone_surrogate(call, parameter):
    with pytest.raises(UnicodeEncodeError) as caught:
        call("a\ud800b")
    error = caught.value
    assert type(error) is UnicodeEncodeError
    assert (error.encoding, error.object, error.start, error.end) == ("utf-8", "a\ud800b", 1, 2)
    assert error.reason == "surrogates not allowed"
    assert error.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize(
    "hash_a, hash_b, exception",
    [(1, 2, TypeError), (1, "\ud800", TypeError), ("\ud800", 2, UnicodeEncodeError)],
)
def test_second_argument_not_examined_when_the_first_fails(hash_a, hash_b, exception):
    with pytest.raises(exception) as caught:
        compare_hashes(hash_a, hash_b)
    assert type(caught.value) is exception
    assert caught.value.__notes__ == ["while processing 'hash_a'"]


class Guarded(str):
    """A str whose own methods must never run."""

    def _refuse(self, *args, **kwargs):
        raise AssertionError("a method of the str subclass was called")

    __str__ = __repr__ = __eq__ = __ne__ = __hash__ = __len__ = _refuse
    __getitem__ = __iter__ = __bytes__ = __fspath__ = encode = _refuse


def test_str_subclass_read_by_its_value(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b"abc")
    digest = hashlib.sha256(b"abc").hexdigest()
    assert calculate_hash(Guarded(str(path))) == digest
    assert calculate_directory_manifest(Guarded(str(tmp_path))) == {str(path): digest}
    assert compare_hashes(Guarded("abc"), "abc") is True
    assert compare_hashes("abc", Guarded("abd")) is False


# The comparison itself.

DIGEST = hashlib.sha256(b"abc").hexdigest()


@pytest.mark.parametrize(
    "hash_a, hash_b, expected",
    [
        pytest.param("", "", True, id="both-empty"),
        pytest.param("", "a", False, id="empty-and-not"),
        pytest.param(DIGEST, DIGEST, True, id="same-digest"),
        pytest.param(DIGEST, DIGEST[:-1], False, id="prefix"),
        pytest.param(DIGEST[:-1], DIGEST, False, id="prefix-second"),
        pytest.param("x" + DIGEST[1:], DIGEST, False, id="first-byte"),
        pytest.param(DIGEST[:-1] + "x", DIGEST, False, id="last-byte"),
        pytest.param(DIGEST, DIGEST.upper(), False, id="upper-case"),
        pytest.param("not a digest!", "not a digest!", True, id="not-hex"),
        pytest.param(" abc", "abc", False, id="not-trimmed"),
        pytest.param("a\0b", "a\0b", True, id="inner-nul"),
        pytest.param("a\0b", "a\0c", False, id="after-nul"),
        pytest.param("é", "é", True, id="two-byte-char"),
        pytest.param("é", "e", False, id="e-acute-and-e"),
        pytest.param("é", "ab", False, id="e-acute-and-ab"),
        pytest.param("\U0001f600" * 1000, "\U0001f600" * 1000, True, id="long-astral"),
    ],
)
def test_compare_hashes(hash_a, hash_b, expected):
    assert compare_hashes(hash_a, hash_b) is expected
    assert compare_hashes(hash_b, hash_a) is expected


# Nothing stays behind on any road.

def expecting(exception, function, *args, **kwargs):
    def call():
        try:
            function(*args, **kwargs)
        except exception:
            return
        raise AssertionError("no exception")
    return call


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: compare_hashes(DIGEST, DIGEST), id="success"),
        pytest.param(expecting(TypeError, compare_hashes, "a", "b", "c"), id="too-many"),
        pytest.param(expecting(TypeError, compare_hashes, "a", bogus="b"), id="unexpected"),
        pytest.param(expecting(TypeError, compare_hashes, "a", hash_a="b"), id="multiple"),
        pytest.param(expecting(TypeError, compare_hashes), id="missing"),
        pytest.param(expecting(TypeError, compare_hashes, "a", 5), id="type-mismatch"),
        pytest.param(expecting(UnicodeEncodeError, compare_hashes, "a", "\ud800"),
                     id="surrogate"),
        pytest.param(expecting(TypeError, compare_hashes, **{"\ud800": "a"}),
                     id="surrogate-keyword"),
    ],
)
def test_no_leaks(call):
    assert_no_leaks(call)
