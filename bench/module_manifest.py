"""What the veltamore command did before it had worker threads of its own:
the module's calculate_directory_manifest, then every line sorted by the
bytes of its path and written in sha256sum's format, all at once.

    python module_manifest.py DIR
"""

import re
import sys

import veltamore

_NEEDS_ESCAPE = re.compile(r"[\\\n\r]")
_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r"}


def line(name: str, digest: str) -> str:
    if _NEEDS_ESCAPE.search(name):
        return "\\%s  %s" % (digest, _NEEDS_ESCAPE.sub(lambda m: _ESCAPES[m.group()], name))
    return "%s  %s" % (digest, name)


def main() -> None:
    manifest = veltamore.calculate_directory_manifest(sys.argv[1])
    keys = sorted(manifest, key=lambda key: key.encode("utf-8", "surrogateescape"))
    text = "".join(line(key, manifest[key]) + "\n" for key in keys)
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
