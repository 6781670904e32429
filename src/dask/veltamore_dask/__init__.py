"""veltamore on Dask: the manifest or the check of a tree too large for one
host, one task per shard of its files, on the workers of a Dask cluster.

    from distributed import Client
    import veltamore_dask

    with Client("tcp://scheduler:8786") as client:
        outcome = veltamore_dask.manifest(client, "/shared/data", "/shared/MANIFEST")
    print(outcome.status, [shard.messages for shard in outcome.failures])
"""

from veltamore_dask.shards import (
    DEFAULT_RETRIES,
    Outcome,
    ShardEnded,
    ShardResult,
    check,
    default_shards,
    installed_program,
    manifest,
)

__all__ = [
    "DEFAULT_RETRIES",
    "Outcome",
    "ShardEnded",
    "ShardResult",
    "check",
    "default_shards",
    "installed_program",
    "manifest",
]
