"""The veltamore command: hash files, write a directory manifest, check one."""

import sys


def main(argv=None):
    print("veltamore: not built yet", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
