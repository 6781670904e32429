import hashlib

import veltamore


def test_digest_of_a_small_file(tmp_path):
    path = tmp_path / "a"
    path.write_bytes(b"abc")
    assert veltamore.calculate_hash(str(path)) == hashlib.sha256(b"abc").hexdigest()
