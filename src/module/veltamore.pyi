# Type information for the veltamore extension module.

__all__ = ["calculate_hash", "compare_hashes", "calculate_directory_manifest"]

def calculate_hash(path: str) -> str:
    """The SHA-256 digest of the file at `path`, as 64 lowercase hex digits."""

def compare_hashes(hash_a: str, hash_b: str) -> bool:
    """Whether the two strings are equal, in time that does not depend on where they differ."""

def calculate_directory_manifest(dir_path: str) -> dict[str, str]:
    """The digest of every readable file under `dir_path`, keyed by its path."""
